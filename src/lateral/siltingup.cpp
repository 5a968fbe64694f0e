// siltingupclass (see siltingup.h): the switched-off module.
#include "lateral/siltingup.h"

#include "core/unbuilt.h"

namespace tavro {

siltingupclass::siltingupclass(int& error, const shared_run_values& values,
                               statistics_registry* /*registry*/, int /*registry_capacity*/)
    : teilmodellklasse(error, values) {
  ReadOwnParameters(error, [&] { ThrowModuleNotInThisBuild(diag_, module_name_); });
}

void siltingupclass::SetInterceptionFirst(int) {}
void siltingupclass::RunStep(long, long, long, long) {}

void siltingupclass::InitTracers(int& error, int tracer_count, tracer_entry* /*tracer_table*/,
                          statistics_registry* /*registry*/, int /*registry_capacity*/) {
  InitOwnTracers(error, tracer_count);
}

}  // namespace tavro
