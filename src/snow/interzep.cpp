// interzeptionsmodellklasse (see interzep.h): the switched-off module.
#include "snow/interzep.h"

#include "core/unbuilt.h"

namespace tavro {

interzeptionsmodellklasse::interzeptionsmodellklasse(int& error,
                                                     const shared_run_values& values,
                                                     statistics_registry* /*registry*/,
                                                     int /*registry_capacity*/)
    : teilmodellklasse(error, values) {
  ReadOwnParameters(error, [&] { ThrowModuleNotInThisBuild(diag_, module_name_); });
}

int interzeptionsmodellklasse::GetInterceptionMethod() { return 0; }

void interzeptionsmodellklasse::RunStep(long, long, long, long) {}

}  // namespace tavro
