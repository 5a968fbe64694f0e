// Richards equation operators of one soil column (see unsatzon_richards.h).
#include "soil/unsatzon_richards.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "soil/unsatzon_mixing.h"
#include "soil/unsatzon_river.h"
#include "tables/soiltab.h"

namespace tavro {

namespace {

double ThetaSat(const richards_column& col, int j) { return col.soil->layers[j].theta_sat; }
double ThetaRes(const richards_column& col, int j) { return col.soil->layers[j].theta_res; }
double Centre(const richards_column& col, int j) { return (col.z[j - 1] + col.z[j]) / 2; }

// The head order of interface k is reversed beyond 1 mm by the new heads.
bool Reversed(double hk, double hk1, double new_k, double new_k1) {
  return (hk > hk1 && new_k1 > new_k + 0.001) || (hk < hk1 && new_k1 < new_k - 0.001);
}

// Trials of the flux limiter: a limited flux cut to nothing is its unlimited
// value halved this many times (exact for normal numbers), the smallest
// flux the limiter gives.
constexpr int kLimiterTrials = 51;

// Heads meet when they differ by less than this (m): a millionth of the
// 1 mm the limiter allows a reversal, far above the rounding of heads of
// mountain elevations (2e-12 m at 10 km).
constexpr double kHeadsMeet = 1e-9;

// Steps of the limiter's search for the meeting flux: a regula falsi on the
// head difference, which is linear in the flux between two knots of the
// layers' suction tables, so that a step within one pair of segments lands
// on the root; every third step halves the bracket where the secant stalls
// (156 steps hold 52 halvings, which close any bracket in (0, 1]).
constexpr int kMeetSearchSteps = 156;

// The mixing's history is dropped when the change of the iteration's state
// grows by more than this factor from one iteration to the next. A history
// dropped at every growth could not follow a column whose fluxes swing
// while it settles (rain on fine-pored layers near saturation: 11 % of the
// Ammer's column steps of 31 May to 2 June 2013 stopped at max_iterations,
// 2 % with this factor); much more lets a mixture that runs away go on.
constexpr double kResidualGrowth = 1.25;

}  // namespace

int ExtendByRiverLayers(const richards_column& col, int start) {
  const soil_column_work& w = *col.work;
  int i = start;
  while (i < col.n && (w.river_inflow[i + 1] > 0 || w.river_outflow[i + 1] > 0)) ++i;
  return i;
}

int ConductivityRangeEnd(const richards_column& col) {
  const int i = ExtendByRiverLayers(col, std::max(col.g, col.lowest_active_layer));
  return std::min(col.n - 1, i + 2);
}

int FluxRangeEnd(const richards_column& col) {
  const int i = ExtendByRiverLayers(col, std::max(col.g + 1, col.lowest_active_layer));
  return std::min(i, col.n - 1);
}

int OversaturationRangeEnd(const richards_column& col) {
  const int i = ExtendByRiverLayers(col, std::max(col.g + 3, col.lowest_active_layer));
  return std::min(col.n, i + 2);
}

int UpdateRangeEnd(const richards_column& col) {
  const int i = ExtendByRiverLayers(col, std::max(col.g, col.lowest_active_layer));
  return std::min(col.n, i + 2);
}

void ComputeLayerConductivities(richards_column& col, bool first_iteration) {
  soil_column_work& w = *col.work;
  const soil_entry& soil = *col.soil;
  const int last = ConductivityRangeEnd(col);
  const double table = col.z[0] + col.gw_distance;
  for (int j = 1; j <= last; ++j) {
    const double f = UnfrozenFactor(col, j);
    int& segment = w.head_segment[j];
    const double content = f * w.theta_iterate[j];
    const double suction = soil.GetSuctionFromTheta(j, content, segment);
    if (first_iteration) {
      // The iteration starts from theta_start: the same content, the same suction.
      const double start = f * w.theta_start[j];
      w.suction_start[j] = start == content ? suction : soil.GetSuctionFromTheta(j, start, segment);
    }
    const double mean_suction = (suction + w.suction_start[j]) / 2;
    const double centre = Centre(col, j);
    double h = centre - mean_suction;
    if (j == col.g) {
      if (col.z[j - 1] >= table && table >= col.z[j]) h = table;
    } else if (j > col.g && col.g >= 1) {
      // Hydrostatic below the table.
      if (col.heads[col.g] > centre) h = col.heads[col.g];
    }
    col.heads[j] = h;
  }
}

void AssembleFluxes(richards_column& col, double infiltration_rate, double dt,
                    richards_rates& rates) {
  soil_column_work& w = *col.work;
  const soil_entry& soil = *col.soil;
  col.q_down[0] = -std::min(infiltration_rate, col.max_infiltration);
  // The drain runs only while its layer is above the table and wetter than
  // field capacity in this iteration: a rate of an earlier one is stale.
  rates.drainage_rate = 0;
  // The river exchange of a groundwater-coupled column fills river_inflow and
  // river_outflow here, before the interfaces.
  if (col.river) ComputeRiverExchange(col, *col.river, dt, rates);
  const int last = FluxRangeEnd(col);
  const int lc = col.clay_layer;
  // Relative conductivity of layer j at its time-centred content.
  const auto centred_k_rel = [&](int j) {
    const double m = (w.theta_start[j] + w.theta_iterate[j]) / 2;
    return soil.GetKRelFromTheta(j, m, UnfrozenFactor(col, j), w.centred_segment[j]);
  };
  // The lower layer's conductivity of one interface is the upper one's of
  // the next.
  int carried_layer = 0;
  double carried_k_rel = 0;
  for (int j = 1; j <= last; ++j) {
    double k;
    if (lc > 0 && (j == lc || j + 1 == lc)) {
      const double mc = (w.theta_start[lc] + w.theta_iterate[lc]) / 2;
      k = soil.GetKRelFromTheta(j, mc, UnfrozenFactor(col, j)) * col.clay_ksat;
    } else if (j > col.g) {
      k = col.ksat[j];
    } else {
      const double k1 = carried_layer == j ? carried_k_rel : centred_k_rel(j);
      const double k2 = centred_k_rel(j + 1);
      carried_layer = j + 1;
      carried_k_rel = k2;
      k = InterfaceConductivity(k1, k2, soil.maxratio, col.ksat[j], col.ksat[j + 1], col.dz[j],
                                col.dz[j + 1], j < col.g - 1);
    }
    w.darcy_flux[j] = ComputeDarcyFlux(k, col.heads[j], col.heads[j + 1], col.dz[j], col.dz[j + 1]);

    // Interflow and drainage leave only layers above the table that are
    // wetter than field capacity at their bottom.
    double lateral = 0;
    if (j < col.g && col.z[j] - col.heads[j] < kFieldCapacitySuction) {
      const double field_capacity = col.field_capacity
                                        ? col.field_capacity[j]
                                        : soil.GetThetaFromSuction(j, kFieldCapacitySuction);
      const double drainable =
          std::max(0.0, (w.theta_iterate[j] - field_capacity) * col.dz[j] / dt);
      // Unfrozen, the content of the layer's head lookup.
      const double kr = soil.GetKRelFromTheta(j, w.theta_iterate[j], UnfrozenFactor(col, j),
                                              w.head_segment[j]);
      if (col.ksat[j] > col.ksat[j + 1])
        lateral = kr * col.ksat[j] * col.dz[j] * col.flussdichte * std::min(1.0, col.tan_beta);
      if (col.drainage_level > 0 && j == col.drainage_level && col.drainage_distance > 0) {
        const double d = col.drainage_distance;
        rates.drainage_rate =
            std::min(drainable, 2 * kr * col.ksat[j] * col.dz[j] / d * col.cellsize / d);
        lateral += rates.drainage_rate;
      }
      lateral = std::min(lateral, drainable);
    }
    w.lateral_outflow[j] = lateral;
  }
  // Each interface is limited with the flux below its lower layer as it was
  // last settled (the previous iteration's limited and corrected flux), not
  // that interface's new unlimited Darcy flux: over an hour a near-saturated
  // layer's unlimited flux can move metres of water, and judging the layer
  // above by it would cut a flux to nothing that the heads call for.
  for (int k = 1; k <= last; ++k) {
    col.q_down[k] = w.darcy_flux[k];
    if (k < col.n) col.q_down[k] = LimitInterlayerFlux(col, k, dt);
  }
}

double LimitInterlayerFlux(richards_column& col, int k, double dt) {
  soil_column_work& w = *col.work;
  const soil_entry& soil = *col.soil;
  double q = col.q_down[k];
  const double dz1 = col.dz[k];
  const double dz2 = col.dz[k + 1];
  const auto content_k = [&](double flux, double lateral) {
    return w.theta_start[k] + (flux - lateral - col.q_down[k - 1]) * dt / dz1;
  };
  const auto content_k1 = [&](double flux) {
    return w.theta_start[k + 1] + (col.q_down[k + 1] - w.lateral_outflow[k + 1] - flux) * dt / dz2;
  };
  if (content_k(q, w.lateral_outflow[k]) > ThetaSat(col, k) && q > 0) {
    const double a = std::fabs((ThetaSat(col, k) - w.theta_start[k]) * dz1 / dt) / q;
    q = a < 1 ? a * q : 0;
  }
  const double ck = Centre(col, k);
  const double ck1 = Centre(col, k + 1);
  const double hk = col.heads[k];
  const double hk1 = col.heads[k + 1];
  // The contents are nearly those of the iteration before.
  const double new_k =
      ck - soil.GetSuctionFromTheta(k, content_k(q, w.lateral_outflow[k]), w.limiter_upper_segment[k]);
  const double new_k1 =
      ck1 - soil.GetSuctionFromTheta(k + 1, content_k1(q), w.limiter_lower_segment[k + 1]);
  if (!Reversed(hk, hk1, new_k, new_k1)) return q;

  // Flux and lateral outflow of layer k are scaled together by a factor t
  // in (0, 1] to the flux at which the two heads meet: the layer's outflows
  // are cut together, so that it is not drained past the layer below. The
  // meeting flux is found to within a nanometre of head (kHeadsMeet), not
  // to the first flux within the 1 mm the acceptance allows: where that
  // first flux lies jumps with the smallest change of the column (by up to
  // 1 mm of head, 1e-5 of water content in fine-pored layers near
  // saturation, the size of the iteration's tolerance), and the iteration
  // could not settle.
  const double q0 = q;
  const double l0 = w.lateral_outflow[k];
  // The reversal (m) the heads keep with the factor t: positive while the
  // lower head is still above the upper one where it was below (or below
  // where it was above).
  const double orientation = hk > hk1 ? 1 : -1;
  const auto reversal = [&](double t, int& segment_upper, int& segment_lower) {
    const double upper = ck - soil.GetSuctionFromTheta(k, content_k(q0 * t, l0 * t), segment_upper);
    const double lower = ck1 - soil.GetSuctionFromTheta(k + 1, content_k1(q0 * t), segment_lower);
    return orientation * (lower - upper);
  };
  // With the flux cut to nothing the other fluxes of the two layers alone
  // may reverse the heads: the flux is then its unlimited value halved
  // kLimiterTrials times.
  const double t_end = std::ldexp(1.0, -kLimiterTrials);
  double low = t_end;
  double at_low = reversal(low, w.cut_upper_segment[k], w.cut_lower_segment[k + 1]);
  if (at_low > 0) {
    w.lateral_outflow[k] = l0 * t_end;
    return q0 * t_end;
  }
  double high = 1;
  double at_high = orientation * (new_k1 - new_k);
  // Regula falsi (Illinois variant) between a factor that keeps the order
  // and one that reverses it; the factor kept is one that does not reverse.
  int segment_k = w.limiter_upper_segment[k];
  int segment_k1 = w.limiter_lower_segment[k + 1];
  int kept_side = 0;
  double width = high - low;
  for (int step = 0; step < kMeetSearchSteps; ++step) {
    double t = low - at_low * (high - low) / (at_high - at_low);
    // A head difference that jumps (a suction table drops to 0 at its
    // first knot) can hold the secant at one end: every third step that
    // has not halved the bracket since the last check halves it.
    if (step % 3 == 2) {
      if (high - low > width / 2) t = (low + high) / 2;
      width = high - low;
    }
    if (!(t > low && t < high)) t = (low + high) / 2;
    const double at_t = reversal(t, segment_k, segment_k1);
    if (std::fabs(at_t) <= kHeadsMeet) {
      low = t;
      break;
    }
    if (at_t > 0) {
      high = t;
      at_high = at_t;
      if (kept_side == 1) at_low /= 2;
      kept_side = 1;
    } else {
      low = t;
      at_low = at_t;
      if (kept_side == -1) at_high /= 2;
      kept_side = -1;
    }
    if (!(high - low > 4 * std::numeric_limits<double>::epsilon() * high)) break;
  }
  w.lateral_outflow[k] = l0 * low;
  return q0 * low;
}

void RedistributeOversaturation(richards_column& col, int passes, double dt,
                                richards_rates& rates) {
  soil_column_work& w = *col.work;
  const int lowest = OversaturationRangeEnd(col);
  // River infiltration may be taken back from an over-full layer (interaction
  // above 1); river exfiltration may be cut for a layer below residual
  // (interaction above 0).
  const int interaction = col.river ? col.river->interaction : 0;
  // A bottom flux turned downward out of an over-full layer is first
  // returned to the river inflow, but never more than that inflow: the rest
  // stays in the flux.
  const auto return_to_river = [&](double& q_bot, double& inflow) {
    if (q_bot >= 0 || interaction <= 1 || inflow <= 0) return;
    const double back = std::min(inflow, -q_bot);
    inflow -= back;
    rates.river_infiltration_rate -= back;
    q_bot += back;
  };
  for (int pass = 0; pass < passes; ++pass) {
    bool changed = false;
    for (int k = lowest; k >= 1; --k) {
      double& q_top = col.q_down[k - 1];
      double& q_bot = col.q_down[k];
      double& lateral = w.lateral_outflow[k];
      w.theta_trial[k] = LayerBalance(col, k, dt);
      const double sat = ThetaSat(col, k);
      const double res = ThetaRes(col, k);
      if (w.theta_trial[k] > sat) {
        // The excess moves up through the top, or back down through a
        // bottom that took water upward.
        const double excess = (w.theta_trial[k] - sat) * col.dz[k] / dt;
        double& inflow = w.river_inflow[k];
        if (q_top <= 0 && q_bot <= 0) {
          q_top += excess;
          if (q_top > 0 && interaction > 1 && inflow > 0) {
            const double back = std::min(inflow, q_top);
            q_top -= back;
            inflow -= back;
            rates.river_infiltration_rate -= back;
          }
          changed = true;
        } else if (q_top <= 0 && q_bot > 0) {
          q_top += excess;
          if (q_top > 0) {
            q_bot -= q_top;
            q_top = 0;
          }
          return_to_river(q_bot, inflow);
          changed = true;
        } else if (q_top > 0 && q_bot >= 0) {
          q_bot -= excess;
          return_to_river(q_bot, inflow);
          changed = true;
        } else if (interaction > 1 && inflow > 0) {
          // Both fluxes leaving the layer: only a river inflow can over-fill it.
          const double back = std::min(inflow, excess);
          inflow -= back;
          rates.river_infiltration_rate -= back;
          changed = true;
        }
        continue;
      }
      if (w.theta_trial[k] < res) {
        const double top_before = q_top, bottom_before = q_bot, lateral_before = lateral;
        const double outflow_before = w.river_outflow[k];
        double deficit;
        if (w.theta_start[k] > res)
          deficit = (res - w.theta_trial[k]) * col.dz[k] / dt;
        else if (w.theta_start[k] - w.theta_trial[k] > 0)
          deficit = (w.theta_start[k] - w.theta_trial[k]) * col.dz[k] / dt;
        else
          deficit = -q_bot;
        // A bottom flux turned upward is taken from the lateral outflow
        // first; without lateral outflow the bottom is closed.
        double& outflow = w.river_outflow[k];
        const bool exfiltrating = interaction > 0 && outflow > 0;
        const auto cut_outflow = [&](double amount) {
          const double cut = std::min(outflow, amount);
          outflow -= cut;
          rates.exfiltration_rate -= cut;
          return cut;
        };
        const auto settle_bottom = [&] {
          if (q_bot <= 0) return;
          if (lateral > 0) {
            const double take = std::min(lateral, q_bot);
            lateral -= take;
            q_bot -= take;
          } else if (exfiltrating) {
            q_bot -= cut_outflow(q_bot);
          } else {
            q_bot = 0;
          }
        };
        if (q_top <= 0 && q_bot <= 0) {
          q_bot += deficit;
          settle_bottom();
        } else if (q_top > 0 && q_bot <= 0) {
          q_top -= deficit;
          if (q_top < 0) {
            q_bot += -q_top;
            q_top = 0;
          }
          settle_bottom();
        } else if (q_top <= 0 && q_bot > 0) {
          if (lateral > 0 || !exfiltrating) {
            lateral -= deficit;
            if (lateral <= 0) lateral = 0;
          } else {
            cut_outflow(deficit);
          }
        } else {
          q_top -= deficit;
          if (q_top < 0) {
            const double shortfall = -q_top;
            if (lateral > 0 || !exfiltrating) {
              if (lateral >= shortfall) {
                lateral -= shortfall;
                q_top = 0;
              } else {
                q_top += lateral;
                lateral = 0;
              }
            } else {
              q_top += cut_outflow(shortfall);
            }
          }
        }
        changed = changed || q_top != top_before || q_bot != bottom_before ||
                  lateral != lateral_before || outflow != outflow_before;
      }
      if (lateral < 0) lateral = 0;
    }
    if (!changed) break;
  }
}

double UpdateThetaAndError(richards_column& col, double dt) {
  const int last = UpdateRangeEnd(col);
  double error = 0;
  for (int j = 1; j <= last; ++j) {
    const double previous = col.theta[j];
    col.theta[j] = LayerBalance(col, j, dt);
    error = std::max(error, std::fabs(previous - col.theta[j]));
  }
  return error;
}

namespace {

// The state an iteration starts from, in water-content units: the iterate
// of the updated layers 1..layers, then the fluxes of interfaces
// 1..interfaces as they were last settled (the limiter judges each interface
// by the flux below its lower layer), each as the content it moves in layer
// k over the step.
void ReadIterationState(const richards_column& col, double dt, int layers, int interfaces,
                        double* x) {
  const soil_column_work& w = *col.work;
  for (int j = 1; j <= layers; ++j) x[j - 1] = w.theta_iterate[j];
  for (int k = 1; k <= interfaces; ++k) x[layers + k - 1] = col.q_down[k] * dt / col.dz[k];
}

void WriteIterationState(richards_column& col, double dt, int layers, int interfaces,
                         const double* x) {
  soil_column_work& w = *col.work;
  for (int j = 1; j <= layers; ++j) w.theta_iterate[j] = x[j - 1];
  for (int k = 1; k <= interfaces; ++k) col.q_down[k] = x[layers + k - 1] * col.dz[k] / dt;
}

// The same state as an iteration left it: the new contents and the settled
// fluxes.
void ReadIterationResult(const richards_column& col, double dt, int layers, int interfaces,
                         double* g) {
  for (int j = 1; j <= layers; ++j) g[j - 1] = col.theta[j];
  for (int k = 1; k <= interfaces; ++k) g[layers + k - 1] = col.q_down[k] * dt / col.dz[k];
}

}  // namespace

richards_result SolveRichardsStep(richards_column& col, double infiltration_rate, double dt,
                                  double max_error, double max_iterations, richards_rates& rates) {
  soil_column_work& w = *col.work;
  double* x = w.iterate_input.data();
  double* g = w.iterate_output.data();
  richards_result result;
  double tolerance = max_error;
  int layers = -1, interfaces = -1;
  double previous_residual = HUGE_VAL;
  for (;;) {
    // The ranges change only when a river exchange reaches further down;
    // the mixing then starts afresh.
    const int U = UpdateRangeEnd(col);
    const int Q = std::min(OversaturationRangeEnd(col), col.n - 1);
    if (U != layers || Q != interfaces) {
      layers = U;
      interfaces = Q;
      ResetMixing(w.mixing, U + Q);
    }
    ReadIterationState(col, dt, layers, interfaces, x);
    ComputeLayerConductivities(col, result.iterations == 0);
    ++result.iterations;
    AssembleFluxes(col, infiltration_rate, dt, rates);
    RedistributeOversaturation(col, 10, dt, rates);
    if (result.iterations == 21) tolerance = 5 * max_error;
    result.error = UpdateThetaAndError(col, dt);
    if (!(result.error > tolerance) || result.iterations >= max_iterations) break;
    ReadIterationResult(col, dt, layers, interfaces, g);
    // The relaxation: the new state weighs 1/2 in iterations 1 to 3, from
    // the 4th on 1 / (iteration - 2).
    const double weight = result.iterations <= 3 ? 0.5 : 1.0 / (result.iterations - 2);
    double residual = 0;
    for (int i = 0; i < layers + interfaces; ++i) residual = std::max(residual, std::fabs(g[i] - x[i]));
    if (residual > kResidualGrowth * previous_residual) {
      // The iteration moved away: the history is dropped and the relaxed
      // step taken (the settled fluxes as they are).
      ResetMixing(w.mixing, layers + interfaces);
      for (int i = 0; i < layers; ++i) x[i] += weight * (g[i] - x[i]);
      for (int i = layers; i < layers + interfaces; ++i) x[i] = g[i];
    } else {
      w.mixing.beta = weight;
      Mix(w.mixing, x, g);
    }
    previous_residual = residual;
    WriteIterationState(col, dt, layers, interfaces, x);
  }
  result.tolerance = tolerance;
  result.converged = !(result.error > tolerance);
  for (int j = UpdateRangeEnd(col) + 1; j <= OversaturationRangeEnd(col); ++j)
    col.theta[j] = LayerBalance(col, j, dt);
  return result;
}

}  // namespace tavro
