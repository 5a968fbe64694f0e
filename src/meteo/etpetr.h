// verdunstungsmodellklasse: potential and real evapotranspiration, snow
// evaporation and the evaporation of lakes.
//
// Input: the control-file section "[evapotranspiration]", beginning with the
// module header (flow control, time step in minutes); from the other modules
// the radiation correction grid, the solid snow storage grid
// "snowstorage_solid" and the snow method; the "[lake_model]" section when
// the grid "lake_codes" exists. Outputs when on: the potential and real
// evapotranspiration grids of every vegetation layer (mm per step).
//
// This build holds the module switched off only: a section that switches it
// on ends the set-up with 990 ("not part of this build"). A module that is
// off exists and its operations do nothing; the time loop then refreshes the
// vegetation grids with a step of 1440 minutes.
#pragma once

#include "core/teilmod.h"

namespace tavro {

class verdunstungsmodellklasse : public teilmodellklasse {
 public:
  verdunstungsmodellklasse(int& error, const shared_run_values& values,
                           statistics_registry* registry, int registry_capacity);

  // --- set-up: what the other modules hand over ---------------------------------
  virtual void SetRadiationCorrectionGrid(grid correction);
  virtual void SetSolidSnowStorageGrid(grid snow_storage);
  virtual void SetSnowMethod(int method);
  // Reads the lake-model settings of section (e.g. "[lake_model]") when the
  // grid "lake_codes" exists.
  virtual void InitLakeModel(const char* section);
  // The soil, surface-routing and groundwater sub-step count.
  void SetSubSteps(int count) override;

  // --- step ------------------------------------------------------------------------
  virtual void ComputePotentialEvapotranspiration(long hour, long day, long month, long year);
  virtual void ComputeSnowEvaporation(long hour, long day, long month, long year);
  virtual void BeginRealEvapotranspiration(long hour, long day, long month, long year);
  virtual void RunSubStep(long hour, long day, long month, long year);
  virtual void FinishRealEvapotranspiration(long hour, long day, long month, long year);

  void ReleaseModule() override;

 private:
  grid radiation_correction_ = nullptr;  // not owned
  grid solid_snow_storage_ = nullptr;    // not owned
  int snow_method_ = 0;
};

}  // namespace tavro
