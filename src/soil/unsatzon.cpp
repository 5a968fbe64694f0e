// unsatzonmodellklasse (see unsatzon.h): the switched-off module.
#include "soil/unsatzon.h"

#include "core/diaglog.h"
#include "core/unbuilt.h"

namespace tavro {

unsatzonmodellklasse::unsatzonmodellklasse(int& error, const shared_run_values& values,
                                           statistics_registry* /*registry*/,
                                           int /*registry_capacity*/,
                                           irrigation_entry* /*irrigation_table*/)
    : teilmodellklasse(error, values) {
  ReadOwnParameters(error, [&] { ThrowModuleNotInThisBuild(diag_, module_name_); });
}

void unsatzonmodellklasse::ComputeMaxPumping() {}
void unsatzonmodellklasse::SetInterceptionFirst(int) {}

void unsatzonmodellklasse::SetDumpMode(bool dump_mode, bool close_after_dump) {
  dump_mode_ = dump_mode;
  close_after_dump_ = close_after_dump;
}

void unsatzonmodellklasse::SetGroundwaterActive(bool active) { groundwater_active_ = active; }

void unsatzonmodellklasse::SetRoutedBySurfaceRouting(int) {}

// Off: none of the arrays exists.
double** unsatzonmodellklasse::GetQBb() { return nullptr; }
double* unsatzonmodellklasse::GetKelsqd() { return nullptr; }
double* unsatzonmodellklasse::GetKelsqi() { return nullptr; }
double** unsatzonmodellklasse::GetQg() { return nullptr; }
riverflow_table* unsatzonmodellklasse::GetRiverflowTable() { return nullptr; }
std::string unsatzonmodellklasse::GetStorageFileName() { return std::string(); }

void unsatzonmodellklasse::RunStep(long, long, long, long) {}
void unsatzonmodellklasse::ApplyExternalGroundwaterTable(int) {}

// The pre-run sets the initial soil temperatures, which only the heat
// transfer of a module that is on has.
void unsatzonmodellklasse::PreSpinUpStep(long, long, long, long) {
  *diag_ << "FATAL: heat transfer model not active in unsatzon_model. This is required for "
            "pre-SpinUp!"
         << kEndEntry;
  throw kPreSpinUpNeedsHeatTransfer;
}

void unsatzonmodellklasse::FinishPreSpinUp() {}

void unsatzonmodellklasse::InitTracers(int& error, int tracer_count, tracer_entry* /*tracer_table*/,
                          statistics_registry* /*registry*/, int /*registry_capacity*/) {
  InitOwnTracers(error, tracer_count);
}

}  // namespace tavro
