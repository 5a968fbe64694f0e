// RegionalSuperposition (see regsuper.h): the switched-off module.
#include "meteo/regsuper.h"

#include "core/unbuilt.h"

namespace tavro {

RegionalSuperposition::RegionalSuperposition(int& error, const shared_run_values& values,
                                             statistics_registry* /*registry*/,
                                             int /*registry_capacity*/)
    : teilmodellklasse(error, values) {
  ReadOwnParameters(error, [&] { ThrowModuleNotInThisBuild(diag_, module_name_); });
}

// A module that is off has no blocks: nothing to combine or write.
void RegionalSuperposition::RunStep(long, long, long, long) {}
void RegionalSuperposition::WriteOutputs() {}

}  // namespace tavro
