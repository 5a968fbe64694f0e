// gwflowclass (see gwflow.h): the switched-off module.
#include "lateral/gwflow.h"

#include "core/unbuilt.h"

namespace tavro {

gwflowclass::gwflowclass(int& error, const shared_run_values& values,
                         statistics_registry* /*registry*/, int /*registry_capacity*/,
                         irrigation_entry* /*irrigation_table*/)
    : teilmodellklasse(error, values) {
  ReadOwnParameters(error, [&] { ThrowModuleNotInThisBuild(diag_, module_name_); });
}

void gwflowclass::SetRiverflowTable(riverflow_table*) {}
void gwflowclass::SetQg(double**) {}
void gwflowclass::RunStep(long, long, long, long) {}

void gwflowclass::InitTracers(int& error, int tracer_count, tracer_entry* /*tracer_table*/,
                          statistics_registry* /*registry*/, int /*registry_capacity*/) {
  InitOwnTracers(error, tracer_count);
}

}  // namespace tavro
