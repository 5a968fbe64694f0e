// verdunstungsmodellklasse (see etpetr.h): the switched-off module.
#include "meteo/etpetr.h"

#include "core/unbuilt.h"

namespace tavro {

verdunstungsmodellklasse::verdunstungsmodellklasse(int& error, const shared_run_values& values,
                                                   statistics_registry* /*registry*/,
                                                   int /*registry_capacity*/)
    : teilmodellklasse(error, values) {
  ReadOwnParameters(error, [&] { ThrowModuleNotInThisBuild(diag_, module_name_); });
}

// The grids and the snow method are kept only by a module that is on.
void verdunstungsmodellklasse::SetRadiationCorrectionGrid(grid correction) {
  if (GetFlowControl()) radiation_correction_ = correction;
}

void verdunstungsmodellklasse::SetSolidSnowStorageGrid(grid snow_storage) {
  if (GetFlowControl()) solid_snow_storage_ = snow_storage;
}

void verdunstungsmodellklasse::SetSnowMethod(int method) { snow_method_ = method; }

// Off: no lake settings are read.
void verdunstungsmodellklasse::InitLakeModel(const char* /*section*/) {}

void verdunstungsmodellklasse::SetSubSteps(int count) { teilmodellklasse::SetSubSteps(count); }

void verdunstungsmodellklasse::ComputePotentialEvapotranspiration(long, long, long, long) {}
void verdunstungsmodellklasse::ComputeSnowEvaporation(long, long, long, long) {}
void verdunstungsmodellklasse::BeginRealEvapotranspiration(long, long, long, long) {}
void verdunstungsmodellklasse::RunSubStep(long, long, long, long) {}
void verdunstungsmodellklasse::FinishRealEvapotranspiration(long, long, long, long) {}

void verdunstungsmodellklasse::ReleaseModule() {
  radiation_correction_ = solid_snow_storage_ = nullptr;
  teilmodellklasse::ReleaseModule();
}

}  // namespace tavro
