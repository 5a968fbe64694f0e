// Snow evaporation of one cell (see etpetr_snowevap_kernel.h).
#include "meteo/etpetr_snowevap_kernel.h"

#include <algorithm>

namespace tavro {

namespace {

// Meets demand from store as far as it goes; returns what was taken.
double Take(double& demand, double& store) {
  const double taken = std::min(demand, store);
  demand -= taken;
  store -= taken;
  return taken;
}

}  // namespace

bool SnowModelEvaporates(int snow_method) {
  return snow_method == 5 || snow_method == 6 || snow_method == 7 || snow_method == 11;
}

void TakeSnowEvaporation(const snow_evaporation_grids& g, int snow_method, double nodata, int r,
                         int c) {
  auto has_layer = [&](int n) { return g.landuse[n][r][c] > nodata; };

  if (SnowModelEvaporates(snow_method)) {
    // The snow model's energy balance takes the vapour from the snow; the
    // snow cover leaves nothing for the vegetation and the ground.
    if (g.solid[r][c] > 0) {
      for (int n = 1; n <= g.layers; ++n) {
        if (has_layer(n)) g.transpiration[n][r][c] = 0;
      }
      g.potential_evaporation[r][c] = 0;
    }
    return;
  }

  const bool glacier_pack = g.glacier_fraction && g.solid_glacier && g.evaporation_glacier;
  const double fraction =
      glacier_pack ? std::clamp(g.glacier_fraction[r][c], 0.0, 1.0) : 0.0;
  g.evaporation[r][c] = 0;
  if (g.evaporation_glacier) g.evaporation_glacier[r][c] = 0;

  // The glacierized part first: it reads the demands as they stand and
  // leaves them, so the part without glacier below sees the same demands.
  if (fraction > 0 && g.solid_glacier[r][c] > 0) {
    double& store = g.solid_glacier[r][c];
    double& taken = g.evaporation_glacier[r][c];
    for (int n = 1; n <= g.layers; ++n) {
      double demand = g.transpiration[n][r][c];
      if (has_layer(n)) taken += Take(demand, store);
    }
    double demand = g.potential_evaporation[r][c];
    taken += Take(demand, store);
  }

  if (fraction < 1 && g.solid[r][c] > 0) {
    double& store = g.solid[r][c];
    double& taken = g.evaporation[r][c];
    for (int n = 1; n <= g.layers; ++n) {
      if (has_layer(n)) taken += Take(g.transpiration[n][r][c], store);
    }
    taken += Take(g.potential_evaporation[r][c], store);
  }
}

}  // namespace tavro
