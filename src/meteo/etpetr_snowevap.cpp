// verdunstungsmodellklasse (see etpetr.h): snow evaporation. This build has
// no snow model, so no solid snow storage is ever handed over and the step
// returns at once; a snow storage handed over by a later build without this
// operation ends the run instead of leaving the snow untouched.
#include "core/unbuilt.h"
#include "meteo/etpetr.h"

namespace tavro {

void verdunstungsmodellklasse::ComputeSnowEvaporation(long, long, long, long) {
  if (!GetFlowControl() || !solid_snow_storage_) return;
  ThrowNotInThisBuild(diag_, "snow evaporation of the evapotranspiration model");
}

}  // namespace tavro
