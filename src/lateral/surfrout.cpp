// surfaceroutingclass (see surfrout.h): the switched-off module.
#include "lateral/surfrout.h"

#include "core/unbuilt.h"

namespace tavro {

surfaceroutingclass::surfaceroutingclass(int& error, const shared_run_values& values,
                                         statistics_registry* /*registry*/,
                                         int /*registry_capacity*/)
    : teilmodellklasse(error, values) {
  ReadOwnParameters(error, [&] { ThrowModuleNotInThisBuild(diag_, module_name_); });
}

void surfaceroutingclass::SetQBb(double**) {}
void surfaceroutingclass::SetKelsqd(double*) {}
void surfaceroutingclass::SetKelsqi(double*) {}
double** surfaceroutingclass::GetQg() { return nullptr; }

void surfaceroutingclass::RunStep(long, long, long, long) {}

// Off: no data to release but what the tracer set-up made.
void surfaceroutingclass::ReleaseModule() {
  ReleaseTracers();
  teilmodellklasse::ReleaseModule();
}

}  // namespace tavro
