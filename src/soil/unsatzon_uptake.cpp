// Macropores, root water uptake, recharge and depth averages of a soil
// column (see unsatzon_uptake.h).
#include "soil/unsatzon_uptake.h"

#include <algorithm>
#include <cmath>

#include "core/modelobj.h"
#include "soil/unsatzon_richards.h"
#include "tables/soiltab.h"

namespace tavro {

// Moves water into and out of a layered soil column apart from the flow between layers, on the
// caller's theta and the shared work vectors. Macropore water goes straight into deeper layers,
// and the surface rate drops by the same amount. Root uptake takes two calls:
// ComputeRootWaterUptake spreads the potential rates over the layers and books them in uptake_sum
// without touching theta, then WithdrawUptake removes the water and corrects those bookings, so it
// needs the root layer count and the work vectors of the first. The other two functions only read
// the column, for recharge and for water over a depth interval.
double ComputeMacroporeInfiltration(const soil_entry& soil, int n, double F,
                                    double& infiltration_rate, double* theta,
                                    soil_column_work& work) {
  const double input = infiltration_rate;
  if (input <= soil.PMacroThresh || n < 1) return 0;
  const double* dz = soil.thickness.data();
  int layers = 0;
  if (soil.MacroDepth - dz[1] / 2 > 0) {
    double bottom = 0;
    for (int j = 1; j <= n; ++j) {
      bottom += dz[j];
      work.macropore_capacity[j] =
          soil.MacroCapacity * std::pow(soil.CapacityRedu, bottom - dz[j] / 2);
      layers = j;
      // The next layer joins only if its centre lies above MacroDepth. With layers of 0.3 m and a
      // MacroDepth of 1 m the centres are 0.15, 0.45, 0.75 and 1.05 m, so three layers take
      // macropore water.
      if (j >= n || !(bottom < soil.MacroDepth - dz[j + 1] / 2)) break;
    }
  }
  double flow = std::min(soil.MacroCapacity, input - soil.PMacroThresh);
  double sum = 0;
  if (layers >= 1 && flow > 0) {
    for (int j = layers; j >= 1 && flow > 0; --j) {
      const double theta_sat = soil.layers[j].theta_sat;
      const double free_mm = (theta_sat - theta[j]) * dz[j] * 1000;
      const double offered = flow * F;
      const double capacity = work.macropore_capacity[j];
      // A full layer takes nothing and leaves the whole flow to the layer above it.
      if (free_mm <= 0) continue;
      if (offered > free_mm && free_mm < capacity * F) {
        theta[j] = theta_sat;
        work.macropore_inflow[j] = free_mm / F;
        sum += free_mm;
        flow -= free_mm / F;
      } else if (flow <= capacity) {
        // The layer has room for all that is left of the flow, so the loop ends here.
        theta[j] += offered / (1000 * dz[j]);
        work.macropore_inflow[j] = offered / F;
        sum += offered;
        break;
      } else {
        theta[j] += capacity * F / (1000 * dz[j]);
        work.macropore_inflow[j] = capacity;
        sum += capacity * F;
        flow -= capacity;
      }
    }
  }
  // Water the layers could not take stays in the surface rate, together with the part below the
  // threshold.
  infiltration_rate = input - sum / F;
  return sum;
}

int ComputeRootWaterUptake(const soil_entry& soil, int n, const double* z, const double* theta,
                           int g, const root_stress& stress, double root_depth, double cover,
                           double potential_transpiration_rate, double potential_evaporation_rate,
                           double dt, soil_column_work& work) {
  const double* dz = soil.thickness.data();
  // The two rates start anew on each call while uptake_sum is added to, so a second vegetation
  // layer adds to the first one's sum.
  for (int k = 1; k <= n; ++k) work.transpiration[k] = work.evaporation[k] = 0;
  const double depth = std::max(root_depth, dz[1]);
  // The limit lies 1e-5 m deeper so that rounding does not cut a layer ending right at the root
  // depth; the last layer's part takes the 1e-5 m off again.
  const double root_bottom = z[0] - depth - 1e-5;
  int root_layers = 0;
  double density_sum = 0;
  for (int k = 1; k <= n; ++k) {
    const bool above = z[k] > root_bottom;
    double part;
    double centre;
    if (above) {
      part = dz[k];
      centre = z[0] - z[k] - part / 2;
    } else {
      part = z[k - 1] - root_bottom - 1e-5;
      centre = depth - part / 2;
    }
    work.root_part[k] = part / depth;
    const double x = centre / depth;
    // The density falls from the surface to zero at the root bottom. With root_dist 0, a depth of
    // 1 m and two layers of 0.5 m, x is 0.25 and 0.75, the raw values are 0.375 and 0.125, and
    // dividing by their sum gives 0.75 and 0.25.
    work.root_density[k] = (1 - x) * (1 + stress.root_dist * x) * part / depth;
    density_sum += work.root_density[k];
    root_layers = k;
    if (!above) break;
  }
  if (density_sum > 0)
    for (int k = 1; k <= root_layers; ++k) work.root_density[k] /= density_sum;

  // Water and oxygen stress: the share a stressed layer cannot take moves to
  // the next root layer (at most twice that layer's own density) or is lost.
  double lost = 0;
  for (int j = 1; j <= root_layers; ++j) {
    const double th = theta[j];
    const double ts = soil.layers[j].theta_sat;
    const double tr = soil.layers[j].theta_res;
    double dry_point = soil.GetThetaFromSuction(j, stress.h_redu_dry);
    // A dry point at or below the residual content would make the divisor of the dry factor zero
    // or negative, so a point one third of the way from residual to saturated content replaces it.
    if (tr >= dry_point) dry_point = (2 * tr + ts) / 3;
    double factor = 1;
    if (th > stress.t_redu_wet * ts)
      factor = InterpolateLinear(stress.t_redu_wet * ts, 1, ts, stress.limit_redu_wet,
                                 std::min(ts, th));
    else if (dry_point > th)
      factor = th > tr ? (th - tr) / (dry_point - tr) : 0;
    if (factor >= 1) continue;
    const double moved = (1 - factor) * work.root_density[j];
    if (j < g && j < root_layers) {
      // A density of 0.4 with factor 0.5 has 0.2 to move; a next layer of 0.05 takes 0.1 and the
      // other 0.1 is lost. The share taken then meets that layer's own stress, which is why the
      // loop runs downward.
      const double taken = std::min(moved, 2 * work.root_density[j + 1]);
      work.root_density[j + 1] += taken;
      lost += moved - taken;
    } else {
      lost += moved;
    }
    work.root_density[j] -= moved;
  }

  for (int k = 1; k <= root_layers; ++k) {
    work.transpiration[k] = cover * potential_transpiration_rate * work.root_density[k];
    work.uptake_sum[k] += work.transpiration[k];
  }

  // Soil evaporation, offered the transpiration lost to stress.
  double demand = lost * potential_transpiration_rate * cover + potential_evaporation_rate;
  double used_depth = 0;
  // The first layer takes part whatever EvapMaxDepth is; a deeper one only while the layers above
  // it have not used up that depth.
  for (int k = 1; k <= n && (k == 1 || used_depth < soil.EvapMaxDepth); ++k) {
    const double ts = soil.layers[k].theta_sat;
    const double a = (ts - theta[k]) / ts;
    // A saturated layer can meet the whole demand, a half saturated one (a = 0.5) three quarters
    // of it; the rest is offered to the layer below.
    double rate = (1 - a * a) * demand;
    if (theta[k] <= (work.transpiration[k] * cover + rate) * dt / dz[k])
      rate = (1 - cover) * theta[k] * dz[k] / dt;
    work.evaporation[k] = std::min(demand, rate);
    work.uptake_sum[0] += work.evaporation[k];
    demand -= work.evaporation[k];
    used_depth += dz[k];
  }
  return root_layers;
}

// Each correction adds the rate taken minus the rate booked to uptake_sum, which holds only if
// ComputeRootWaterUptake has booked these same rates before and nothing has reset them since.
uptake_taken WithdrawUptake(const soil_entry& soil, int n, int g, int root_layers, double dt,
                            double* theta, soil_column_work& work) {
  const double* dz = soil.thickness.data();
  uptake_taken taken;
  root_layers = std::min(root_layers, n);
  // Layers at or above the table give their own transpiration, down to their
  // residual content: the water below it is held in the finest pores and
  // films, where no suction of roots or of the air reaches it, and the
  // retention curve has no suction for a content below it.
  for (int j = 1; j <= std::min(g, root_layers); ++j) {
    const double floor = soil.layers[j].theta_res;
    const double after = theta[j] - work.transpiration[j] * dt / dz[j];
    if (after >= floor) {
      theta[j] = after;
      continue;
    }
    const double rate = theta[j] > floor ? (theta[j] - floor) * dz[j] / dt : 0;
    work.uptake_sum[j] += rate - work.transpiration[j];
    work.transpiration[j] = rate;
    // A layer already below its residual content gives nothing and keeps its theta.
    if (theta[j] > floor) theta[j] = floor;
  }
  // Roots below the table draw from the table layer downward, each layer
  // down to its field capacity; the demand is first taken off every such
  // layer so that water handed to one is not asked for a second time.
  for (int j = g + 1; j <= root_layers; ++j) {
    // root_part held the layer's share of the root depth until now; for layers below the table it
    // serves as scratch space and ends at zero.
    work.root_part[j] = work.transpiration[j] * dt;  // demand, m of water
    work.uptake_sum[j] -= work.transpiration[j];
    work.transpiration[j] = 0;
  }
  for (int j = g + 1; j <= root_layers; ++j) {
    double demand = work.root_part[j];
    work.root_part[j] = 0;
    // All demands draw on the same theta, so a later one finds only what earlier ones left. With g
    // = 0 the search starts at layer 1, since index 0 is the surface.
    for (int k = std::max(g, 1); k <= root_layers && demand > 0; ++k) {
      const double field_capacity = soil.GetThetaFromSuction(k, kFieldCapacitySuction);
      const double available = std::max(0.0, (theta[k] - field_capacity) * dz[k]);
      const double give = std::min(available, demand);
      if (give <= 0) continue;
      theta[k] -= give / dz[k];
      work.transpiration[k] += give / dt;
      work.uptake_sum[k] += give / dt;
      demand -= give;
    }
  }
  for (int j = 1; j <= root_layers; ++j) taken.transpiration += work.transpiration[j] * dt * 1000;

  // Soil evaporation from the root layers, from the top down, each layer
  // down to its residual content as well.
  int j = 1;
  for (; j <= root_layers && work.evaporation[j] > 0; ++j) {
    const double floor = soil.layers[j].theta_res;
    const double loss = work.evaporation[j] * dt / dz[j];
    if (theta[j] - loss < floor) {
      const double rate = std::max(0.0, theta[j] - floor) * dz[j] / dt;
      work.uptake_sum[0] += rate - work.evaporation[j];
      work.evaporation[j] = rate;
      theta[j] = std::min(theta[j], floor);
    } else {
      theta[j] -= loss;
    }
    taken.evaporation += work.evaporation[j] * dt * 1000;
  }
  taken.evaporation_layers = j - 1;
  // Evaporation computed below the layers it leaves is not taken.
  for (; j <= n; ++j) {
    work.uptake_sum[0] -= work.evaporation[j];
    work.evaporation[j] = 0;
  }
  return taken;
}

double ComputeRechargeFromLevelChange(const soil_entry& soil, const double* z, int g,
                                      double z_old, double z_new, double F, const double* theta,
                                      const double* theta_start, double baseflow,
                                      double surface_inflow, const double* q_down,
                                      bool external_table) {
  // The flux across the upper edge of layer g is the recharge; the minus sign makes downward flow
  // positive. For g below 2 there is no layer above to deliver it.
  if (external_table) return g >= 2 ? -F * q_down[g - 1] : 0;
  const double* dz = soil.thickness.data();
  const double ts = soil.layers[g].theta_sat;
  double storage = 0;
  if (z_new <= z_old && z[g - 1] != z_new) {
    // The layer's water less its saturated part, spread over the thickness above the table. With a
    // 1 m layer, theta 0.35, saturation 0.4 and a table falling from 0.6 to 0.5 m above its lower
    // edge, this is (0.35 - 0.2) / 0.5 = 0.3 and storage is -0.1 * 0.1 * 1000 = -10 mm.
    const double unsaturated = (dz[g] * theta[g] - (z_new - z[g]) * ts) / (z[g - 1] - z_new);
    storage = (z_new - z_old) * (ts - unsaturated) * 1000;
  } else if (z_new > z_old && z[g - 1] != z_old) {
    // A rising table wets soil as it was at the start of the step, hence theta_start and the old
    // level. A table at the layer's upper edge is kept out, as the divisor would be zero.
    const double unsaturated = (dz[g] * theta_start[g] - (z_old - z[g]) * ts) / (z[g - 1] - z_old);
    storage = (z_new - z_old) * (ts - unsaturated) * 1000;
  }
  return (baseflow + surface_inflow) * F + storage;
}

double ComputeDepthFractions(const soil_entry& soil, int n, const double* theta, int mode,
                             double top, double bottom, double nodata) {
  if (bottom <= 0 || top < -1e-4) return nodata;
  double total = 0;
  for (int j = 1; j <= n; ++j) total += soil.thickness[j];
  total -= 1e-8;
  const double end = (bottom > total || bottom == 9999) ? total : bottom;
  if (end - top <= 1e-8) return 1;
  const double begin = top < 1e-8 ? 0 : top;
  double sum = 0;
  double upper = 0;
  for (int j = 1; j <= n && upper < end; ++j) {
    const double lower = upper + soil.thickness[j];
    // The overlap of layer and interval. For 0.2 to 0.5 m in layers of 0.3 m the parts are 0.1 and
    // 0.2 m; with theta 0.3 and 0.2, mode 1 gives 0.03 + 0.04 = 0.07 m.
    const double part = std::min(lower, end) - std::max(upper, begin);
    if (part > 0)
      sum += mode == 1 ? theta[j] * part : theta[j] / soil.layers[j].theta_sat * part / (end - begin);
    upper = lower;
  }
  return sum;
}

}  // namespace tavro
