// abflussmodellklasse (see abfluss.h): the switched-off module and the check
// of the runoff arrays it is given.
#include "routing/abfluss.h"

#include "core/diaglog.h"
#include "core/unbuilt.h"

namespace tavro {

abflussmodellklasse::abflussmodellklasse(int& error, const shared_run_values& values,
                                         statistics_registry* /*registry*/,
                                         int /*registry_capacity*/, const model_date& start,
                                         int /*tracer_count*/, tracer_entry* /*tracer_table*/,
                                         int /*readgrid*/)
    : teilmodellklasse(error, values), routing_start_(start) {
  ReadOwnParameters(error, [&] { ThrowModuleNotInThisBuild(diag_, module_name_); });
}

void abflussmodellklasse::SetDischargeArrays(double** qg) {
  if (!GetFlowControl()) return;
  if (!qg) {
    *diag_ << "FATAL: No valid discharges for discharge routing!\nYou have to run the model "
              "including at least precipitation interpolation and soil model\nif discharges "
              "are wished."
           << kEndEntry;
    throw kNoDischargesForRouting;
  }
  qg_ = qg;
}

void abflussmodellklasse::InitLakeModel(int) {}
void abflussmodellklasse::InitRouting() {}
void abflussmodellklasse::SetIrrigationDemand(zone_record*) {}
void abflussmodellklasse::SetRiverflowTable(riverflow_table*) {}

void abflussmodellklasse::ReadStorageSection(const std::string& storage_file_name,
                                             int /*readgrid*/) {
  storage_file_name_ = storage_file_name;
}

// Off: none of the arrays exists.
double** abflussmodellklasse::GetMaxIrrig() { return nullptr; }
double** abflussmodellklasse::GetMaxIrrigFromReservoirs() { return nullptr; }
int** abflussmodellklasse::GetRoutingTarget() { return nullptr; }
double** abflussmodellklasse::GetAbfrel() { return nullptr; }

void abflussmodellklasse::RunStep(long, long, long, long) {}

void abflussmodellklasse::ReleaseModule() {
  qg_ = nullptr;
  teilmodellklasse::ReleaseModule();
}

}  // namespace tavro
