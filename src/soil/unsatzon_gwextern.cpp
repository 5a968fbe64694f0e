// unsatzonmodellklasse (see unsatzon.h): the groundwater table of an
// externally coupled groundwater model imposed on every soil column.
//
// Input: "GWTableExtern" (m, elevation of the partner's table in the
// vertical reference of "geodetic_heads"; nodata where the partner gives
// none). State changed: "theta", "groundwater_level", "groundwater_distance"
// (m, negative below the surface), "baseflow" (0: the partner's model
// carries it). Output: "Balance" (mm, water the columns gained, negative
// when drained). A table below a column's bottom is held there, also in
// "GWTableExtern".
#include "soil/unsatzon_gwextern.h"

#include <algorithm>

#include "core/rowloop.h"
#include "soil/unsatzon.h"
#include "soil/unsatzon_richards.h"
#include "tables/soiltab.h"

namespace tavro {

external_table_result ApplyExternalTableToColumn(const external_table_column& col, int g, double T,
                                                 double E) {
  const int n = col.n;
  const double* b = col.b;
  double* theta = col.theta;
  g = std::clamp(g, 1, n);
  external_table_result result;
  double before = 0;
  for (int k = 1; k <= n; ++k) before += theta[k] * col.thickness[k];

  if (T > E) {
    // The table falls: from layer g down to the layer L that holds E.
    int L = g;
    while (L < n && b[L] > E) ++L;
    if (b[L] > E) E = b[L];  // below the profile: held at its bottom
    const auto drain = [&](int k, double height) {
      const double f = col.theta_sat[k] - col.field_capacity[k];
      theta[k] = std::max(0.0, theta[k] - f * height / col.thickness[k]);
    };
    if (L == g) {
      drain(g, T - E);
    } else {
      drain(g, T - b[g]);
      for (int k = g + 1; k < L; ++k) drain(k, col.thickness[k]);
      drain(L, b[L - 1] - E);
    }
    g = L;
  } else if (g > 1 && E > b[g - 1]) {
    // The table rises into a higher layer v: the layers from g up to below
    // v are saturated, v fills up to E.
    int v = 1;
    for (int k = g - 1; k >= 1; --k)
      if (b[k] < E && E <= b[k - 1]) {
        v = k;
        break;
      }
    for (int k = g; k > v; --k) theta[k] = std::max(theta[k], col.theta_sat[k]);
    const double gained = (E - b[v]) * (col.theta_sat[v] - theta[v]);
    theta[v] = std::min(col.theta_sat[v], theta[v] + std::max(0.0, gained) / col.thickness[v]);
    g = v;
  } else {
    // The table rises within layer g (above the surface of a saturated
    // first layer nothing more fits).
    const double gained = (col.theta_sat[g] - theta[g]) * (E - T);
    theta[g] = std::min(col.theta_sat[g], theta[g] + std::max(0.0, gained) / col.thickness[g]);
  }

  double after = 0;
  for (int k = 1; k <= n; ++k) after += theta[k] * col.thickness[k];
  result.balance_mm = 1000 * (after - before);
  result.g = g;
  result.table = E;
  return result;
}

void unsatzonmodellklasse::ApplyExternalGroundwaterTable(int /*partner_step_minutes*/) {
  if (header_.flow_control == 0 || !state_ || !exchange_) return;
  grid external = exchange_->Grid(kExchangeGwTableExtern);
  grid balance = exchange_->Grid(kExchangeBalance);
  grid baseflow = StateGrid(kStateBaseflow);
  grid distance = StateGrid(kStateGwDistance);
  grid level = StateGrid(kStateGwLevel);
  stack theta = StateStack(kStateTheta);
  stack heights = StateStack(kStateGeodetic);
  if (!external || !balance || !baseflow || !distance || !level || !theta || !heights) return;
  const int n = layers_;
  const double nodata = nodata_value_;
  ForEachRow(first_row_, last_row_, static_cast<long>(ncols_) * n * 4, [&](int r) {
    // Per-layer field capacities and saturations of the cell's soil.
    std::vector<double> theta_sat(static_cast<std::size_t>(n) + 1, 0);
    std::vector<double> field_capacity(static_cast<std::size_t>(n) + 1, 0);
    for (int c = 1; c <= ncols_; ++c) {
      if (!(zone_grid_[r][c] > nodata)) {
        balance[r][c] = baseflow[r][c] = distance[r][c] = nodata;
        continue;
      }
      const double E = external[r][c];
      if (!(E > nodata)) {
        balance[r][c] = 0;
        continue;
      }
      const soil_entry& soil = SoilOf(r, c);
      for (int k = 1; k <= n; ++k) {
        theta_sat[static_cast<std::size_t>(k)] = soil.layers[static_cast<std::size_t>(k)].theta_sat;
        field_capacity[static_cast<std::size_t>(k)] =
            soil.GetThetaFromSuction(k, kFieldCapacitySuction);
      }
      const double* b = heights[r][c];
      const external_table_column col{n, b, theta[r][c], theta_sat.data(), field_capacity.data(),
                                      soil.thickness.data()};
      const external_table_result moved = ApplyExternalTableToColumn(
          col, static_cast<int>(level[r][c]), distance[r][c] + b[0], E);
      balance[r][c] = moved.balance_mm;
      external[r][c] = moved.table;
      level[r][c] = moved.g;
      baseflow[r][c] = 0;
      distance[r][c] = moved.table - b[0];
    }
  });
  SetExternalTableApplied(true);
}

}  // namespace tavro
