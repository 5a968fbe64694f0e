// Snow cell step (see snowcell.h).
#include "snow/snowcell.h"

#include <algorithm>
#include <cmath>

#include "snow/snowmelt.h"

namespace tavro {

double SnowAlbedo(const snow_cell_context& context, double age_days, double temperature) {
  // Fresh snow darkens within days; warm air ages the grains faster.
  const double k = temperature > 0 ? -0.05 : -0.12;
  return context.ALBsnow_min +
         (context.ALBsnow_max - context.ALBsnow_min) * std::exp(k * age_days);
}

double DrainSnowPack(double potential_melt, double holding_capacity, double& solid, double& liquid,
                     double& melted) {
  melted = std::min(solid, potential_melt);
  liquid += melted;
  solid -= melted;
  const double capacity = holding_capacity * solid;
  if (liquid > capacity) {
    const double excess = liquid - capacity;
    liquid = capacity;
    return excess;
  }
  return 0;
}

}  // namespace tavro
