// expokorrklasse (see expokorr.h): the switched-off module.
#include "meteo/expokorr.h"

#include "core/unbuilt.h"

namespace tavro {

expokorrklasse::expokorrklasse(int& error, const shared_run_values& values,
                               statistics_registry* /*registry*/, int /*registry_capacity*/)
    : teilmodellklasse(error, values) {
  ReadOwnParameters(error, [&] { ThrowModuleNotInThisBuild(diag_, module_name_); });
}

// Off: no correction grid exists.
grid expokorrklasse::GetRadiationCorrectionGrid() { return nullptr; }

void expokorrklasse::RunStep(long, long, long, long) {}

}  // namespace tavro
