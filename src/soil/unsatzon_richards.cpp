// Richards equation operators of one soil column (see unsatzon_richards.h).
#include "soil/unsatzon_richards.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/ctrlc.h"
#include "soil/unsatzon_frozen.h"
#include "soil/unsatzon_river.h"
#include "tables/soiltab.h"
#include "tables/soiltab_lookup.h"

namespace tavro {

namespace {

double ThetaSat(const richards_column& col, int j) { return col.soil->layers[j].theta_sat; }
double ThetaRes(const richards_column& col, int j) { return col.soil->layers[j].theta_res; }
double Centre(const richards_column& col, int j) { return (col.z[j - 1] + col.z[j]) / 2; }

// The water content a layer's suction is looked up at: its unfrozen share,
// of no more than the saturated content. Beyond saturation the head stays
// that of the saturated layer, as an unfrozen layer's does (its suction is
// 0 there): a frozen layer's head went on rising with the water a trial
// flux would push into a full layer, and the limiter judged that water.
double SuctionContent(const richards_column& col, int j, double theta) {
  return UnfrozenFactor(col, j) * std::min(theta, ThetaSat(col, j));
}

// Trials of the flux limiter: a limited flux cut to nothing is its unlimited
// value halved this many times (exact for normal numbers), the smallest
// flux the limiter gives.
constexpr int kLimiterTrials = 51;

// Heads meet when they differ by less than this (m): a millionth of the
// 1 mm the limiter allows a reversal, far above the rounding of heads of
// mountain elevations (2e-12 m at 10 km).
constexpr double kHeadsMeet = 1e-9;

// The reversal (m) of the two heads the limiter accepts, and the one a
// limited flux leaves: the edge of that band, so that a flux limited
// joins the unlimited one where the limit sets in. A limited flux at which
// the heads met would jump there by up to 1 mm of head: the column's
// equations would not be continuous, and near that edge had no solution
// (the iteration swung between the two) or two.
constexpr double kReversalAllowed = 0.001;
constexpr double kLimitedReversal = kReversalAllowed;

// The head order of interface k is reversed beyond 1 mm by the new heads.
bool Reversed(double hk, double hk1, double new_k, double new_k1) {
  return (hk > hk1 && new_k1 > new_k + kReversalAllowed) ||
         (hk < hk1 && new_k1 < new_k - kReversalAllowed);
}

// Steps of the limiter's search for the meeting flux: a regula falsi on the
// head difference, which is linear in the flux between two knots of the
// layers' suction tables, so that a step within one pair of segments lands
// on the root; every third step halves the bracket where the secant stalls
// (156 steps hold 52 halvings, which close any bracket in (0, 1]).
constexpr int kMeetSearchSteps = 156;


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
  // The suctions and their slopes are kept for the fluxes and the Newton
  // step, down to the last layer either takes.
  w.iterate_suction_end = std::max(UpdateRangeEnd(col), FluxRangeEnd(col));
  for (int j = 1; j <= w.iterate_suction_end; ++j) {
    int& segment = w.head_segment[j];
    const double content = SuctionContent(col, j, w.theta_iterate[j]);
    const double suction =
        soil.GetSuctionAndSlope(j, content, segment, w.iterate_suction_slope[j]);
    // A saturated layer's suction is flat towards more water (frozen or not).
    if (!(w.theta_iterate[j] < ThetaSat(col, j))) w.iterate_suction_slope[j] = 0;
    w.iterate_suction[j] = suction;
    if (j > last) continue;
    if (first_iteration) {
      // The iteration starts from theta_start: the same content, the same suction.
      const double start = SuctionContent(col, j, w.theta_start[j]);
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
  col.q_down[0] = w.offered_flux = -std::min(infiltration_rate, col.max_infiltration);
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
    return w.centred_k_rel[j] =
               soil.GetKRelFromTheta(j, m, UnfrozenFactor(col, j), w.centred_segment[j]);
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
    // wetter than field capacity at their bottom, judged by the head the
    // layer ends the step with: with the mean of the start and end heads,
    // a layer that started dry and ends wet switched its outflow on and
    // off with the smallest change of its content (and the column's
    // equations had no solution there).
    double drainage = 0;
    const double end_suction =
        j <= w.iterate_suction_end
            ? w.iterate_suction[j]
            : soil.GetSuctionFromTheta(j, SuctionContent(col, j, w.theta_iterate[j]),
                                       w.head_segment[j]);
    const double lateral = j < col.g && col.z[j] - (Centre(col, j) - end_suction) < kFieldCapacitySuction
                               ? LateralOutflow(col, j, w.theta_iterate[j], dt, drainage)
                               : 0;
    if (drainage > 0) rates.drainage_rate = drainage;
    w.lateral_outflow[j] = w.lateral_free[j] = lateral;
  }
  // Each interface is limited with the flux and lateral outflow of its
  // lower layer as they were last settled (the previous iteration's limited
  // and corrected values), not that interface's new unlimited Darcy flux:
  // over an hour a near-saturated layer's unlimited flux can move metres of
  // water, and judging the layer above by it would cut a flux to nothing
  // that the heads call for. At a solution the limiter so judges both
  // layers by the contents they end with.
  for (int k = 0; k <= col.n; ++k) w.flux_role[k] = kFluxHeld;
  for (int k = 1; k <= last; ++k) {
    col.q_down[k] = w.darcy_flux[k];
    w.flux_role[k] = kFluxDarcy;
    if (k < col.n)
      col.q_down[k] = col.limit_interface ? col.limit_interface(col, k, dt)
                                          : LimitInterlayerFlux(col, k, dt);
  }
}

double LateralOutflow(const richards_column& col, int j, double theta, double dt,
                      double& drainage) {
  const soil_entry& soil = *col.soil;
  soil_column_work& w = *col.work;
  const bool interflow = col.ksat[j] > col.ksat[j + 1];
  const bool drained =
      col.drainage_level > 0 && j == col.drainage_level && col.drainage_distance > 0;
  drainage = 0;
  if (!interflow && !drained) return 0;
  const double field_capacity = col.field_capacity
                                    ? col.field_capacity[j]
                                    : soil.GetThetaFromSuction(j, kFieldCapacitySuction);
  // Ice does not drain: the water above field capacity is that of the
  // unfrozen share, the content the layer's head (and so the switch of its
  // lateral outflow) is taken at. Of all the layer's water, a frozen
  // layer's outflow jumped from nothing to much where its head passed
  // field capacity.
  const double drainable =
      std::max(0.0, (UnfrozenFactor(col, j) * theta - field_capacity) * col.dz[j] / dt);
  // Unfrozen, the content of the layer's head lookup.
  const double kr = soil.GetKRelFromTheta(j, theta, UnfrozenFactor(col, j), w.head_segment[j]);
  double lateral = 0;
  if (interflow)
    lateral = kr * col.ksat[j] * col.dz[j] * col.flussdichte * std::min(1.0, col.tan_beta);
  if (drained) {
    const double d = col.drainage_distance;
    drainage = std::min(drainable, 2 * kr * col.ksat[j] * col.dz[j] / d * col.cellsize / d);
    lateral += drainage;
  }
  return std::min(lateral, drainable);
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
    return w.theta_start[k + 1] + (col.q_down[k + 1] - w.lateral_settled[k + 1] - flux) * dt / dz2;
  };
  // An upward flux that would fill layer k past saturation rises no more
  // than the layer held free at the start of the step. (A flux smaller
  // than that space is left as it is: cut to nothing, as it once was, the
  // water rising into a nearly full layer dropped from that space to
  // nothing as the flux fell below it.)
  if (content_k(q, w.lateral_outflow[k]) > ThetaSat(col, k) && q > 0)
    q = std::min(q, SaturationCap(col, k, std::fabs(ThetaSat(col, k) - w.theta_start[k]) * dz1 / dt,
                                  col.q_down[k - 1]));
  const double ck = Centre(col, k);
  const double ck1 = Centre(col, k + 1);
  const double hk = col.heads[k];
  const double hk1 = col.heads[k + 1];
  // The contents are nearly those of the iteration before. Their suctions
  // are those of the heads the Darcy flux follows, of the unfrozen share:
  // guarding the heads of all the water, the limiter judged a frozen layer
  // by other heads than those its flux follows, centimetres apart where
  // its 1 mm band is the measure. A column at rest was then at that band
  // at every interface, and its equations had no solution there: the
  // iteration circled until max_iterations.
  const double new_k =
      ck - soil.GetSuctionFromTheta(k, SuctionContent(col, k, content_k(q, w.lateral_outflow[k])),
                                    w.limiter_upper_segment[k]);
  const double new_k1 =
      ck1 - soil.GetSuctionFromTheta(k + 1, SuctionContent(col, k + 1, content_k1(q)),
                                     w.limiter_lower_segment[k + 1]);
  if (!Reversed(hk, hk1, new_k, new_k1)) return q;

  // The flux is scaled by a factor t in (0, 1] to the flux that leaves the
  // two heads reversed by the 1 mm the limiter accepts, found to within a
  // nanometre of head (kHeadsMeet): the first flux within that band would
  // jump with the smallest change of the column (by up to 1 mm of head,
  // 1e-5 of water content in fine-pored layers near saturation), and the
  // iteration could not settle. The layer's lateral outflow is not scaled
  // with it: it is that of the layer's content. (Scaled with the flux, a
  // lateral outflow larger than a flux rising into the layer drained the
  // layer the more the more water rose into it, and a cut flux that turned
  // direction switched the outflow between nothing and all of it: the
  // column's equations had several solutions, or none.)
  const double q0 = q;
  const double lateral = w.lateral_outflow[k];
  // The reversal (m) the heads keep with the factor t beyond the band:
  // positive while the lower head is still above the upper one where it
  // was below (or below where it was above) by more than kLimitedReversal.
  const double orientation = hk > hk1 ? 1 : -1;
  const auto reversal = [&](double t, int& segment_upper, int& segment_lower) {
    const double upper =
        ck - soil.GetSuctionFromTheta(k, SuctionContent(col, k, content_k(q0 * t, lateral)), segment_upper);
    const double lower =
        ck1 - soil.GetSuctionFromTheta(k + 1, SuctionContent(col, k + 1, content_k1(q0 * t)), segment_lower);
    return orientation * (lower - upper) - kLimitedReversal;
  };
  // With the flux cut to nothing the other fluxes of the two layers alone
  // may reverse the heads: the flux is then its unlimited value halved
  // kLimiterTrials times.
  const double t_end = std::ldexp(1.0, -kLimiterTrials);
  double low = t_end;
  double at_low = reversal(low, w.cut_upper_segment[k], w.cut_lower_segment[k + 1]);
  if (at_low > 0) return q0 * t_end;
  double high = 1;
  double at_high = orientation * (new_k1 - new_k) - kLimitedReversal;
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
  // The role each corrected flux takes for the Newton step: it holds a
  // layer at its bound, or (the rarer corrections towards the residual
  // content) it is held at its value.
  const auto pin = [&](int i, int layer, double content) {
    w.flux_role[i] = kFluxPinned;
    w.role_layer[i] = layer;
    w.role_value[i] = content;
  };
  const auto hold = [&](int i) {
    w.flux_role[i] = kFluxHeld;
    w.role_value[i] = col.q_down[i];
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
          pin(k - 1, k, sat);
          changed = true;
        } else if (q_top <= 0 && q_bot > 0) {
          q_top += excess;
          if (q_top > 0) {
            q_bot -= q_top;
            q_top = 0;
            hold(k - 1);
            pin(k, k, sat);
          } else {
            pin(k - 1, k, sat);
          }
          return_to_river(q_bot, inflow);
          changed = true;
        } else if (q_top > 0 && q_bot >= 0) {
          q_bot -= excess;
          return_to_river(q_bot, inflow);
          pin(k, k, sat);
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
        if (q_top != top_before) hold(k - 1);
        if (q_bot != bottom_before) hold(k);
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
// k over the step, then the lateral outflows of layers 1..interfaces as
// last settled (the limiter judges the lower layer by it too).
void ReadIterationState(const richards_column& col, double dt, int layers, int interfaces,
                        double* x) {
  const soil_column_work& w = *col.work;
  for (int j = 1; j <= layers; ++j) x[j - 1] = w.theta_iterate[j];
  for (int k = 1; k <= interfaces; ++k) {
    x[layers + k - 1] = col.q_down[k] * dt / col.dz[k];
    x[layers + interfaces + k - 1] = w.lateral_settled[k] * dt / col.dz[k];
  }
}

void WriteIterationState(richards_column& col, double dt, int layers, int interfaces,
                         const double* x) {
  soil_column_work& w = *col.work;
  for (int j = 1; j <= layers; ++j) w.theta_iterate[j] = x[j - 1];
  for (int k = 1; k <= interfaces; ++k) {
    col.q_down[k] = x[layers + k - 1] * col.dz[k] / dt;
    w.lateral_settled[k] = x[layers + interfaces + k - 1] * col.dz[k] / dt;
  }
}

// The same state as an iteration left it: the new contents, the settled
// fluxes and lateral outflows.
void ReadIterationResult(const richards_column& col, double dt, int layers, int interfaces,
                         double* g) {
  const soil_column_work& w = *col.work;
  for (int j = 1; j <= layers; ++j) g[j - 1] = col.theta[j];
  for (int k = 1; k <= interfaces; ++k) {
    g[layers + k - 1] = col.q_down[k] * dt / col.dz[k];
    g[layers + interfaces + k - 1] = w.lateral_outflow[k] * dt / col.dz[k];
  }
}

}  // namespace

bool SolveTridiagonal(tridiagonal_system& t, int n, int first) {
  const double* lower = t.lower.data();
  double* diag = t.eliminated_diag.data();
  double* upper = t.eliminated_upper.data();
  double* rhs = t.eliminated_rhs.data();
  double* fill = t.fill.data();
  // Step i works on row i as the steps before left it and on row i + 1 as
  // assembled. The row being eliminated travels in registers: each step
  // waits on the one before through a division, and a round trip through
  // memory would lengthen that chain.
  const int start = std::max(first - 1, 0);
  const bool kept = start > 0;
  double d = kept ? t.step_diag[start] : t.diag[start];
  double u = kept ? t.step_upper[start] : t.upper[start];
  double r = kept ? t.step_rhs[start] : t.rhs[start];
  for (int i = start; i + 1 < n; ++i) {
    t.step_diag[i] = d;
    t.step_upper[i] = u;
    t.step_rhs[i] = r;
    const double l = lower[i];
    double d_next = t.diag[i + 1];
    double u_next = t.upper[i + 1];
    double r_next = t.rhs[i + 1];
    fill[i] = 0;
    if (std::fabs(d) >= std::fabs(l)) {
      if (d == 0) return false;
      const double factor = l / d;
      d_next -= factor * u;
      r_next -= factor * r;
      diag[i] = d;
      upper[i] = u;
      rhs[i] = r;
    } else {
      const double factor = d / l;
      diag[i] = l;
      const double below = d_next;
      d_next = u - factor * below;
      if (i + 2 < n) {
        fill[i] = u_next;
        u_next = -factor * u_next;
      }
      upper[i] = below;
      rhs[i] = r_next;
      r_next = r - factor * r_next;
    }
    d = d_next;
    u = u_next;
    r = r_next;
  }
  diag[n - 1] = d;
  upper[n - 1] = u;
  rhs[n - 1] = r;
  double* x = t.solution.data();
  if (d == 0) return false;
  double x1 = r / d;  // x[i + 1]
  x[n - 1] = x1;
  bool finite = std::isfinite(x1);
  if (n > 1) {
    double x2 = x1;  // x[i + 2]
    x1 = (rhs[n - 2] - upper[n - 2] * x2) / diag[n - 2];
    x[n - 2] = x1;
    finite = finite && std::isfinite(x1);
    for (int i = n - 3; i >= 0; --i) {
      double ri = rhs[i] - upper[i] * x1;
      // Without fill the product is a zero that changes nothing but the sign
      // of a zero (a row that is not finite fails the check all the same).
      if (fill[i] != 0 || ri == 0) ri -= fill[i] * x2;
      x2 = x1;
      x1 = ri / diag[i];
      x[i] = x1;
      finite = finite && std::isfinite(x1);
    }
  }
  return finite;
}

namespace {

// Unknowns of the Newton system: the flux of interface k (0..L) at 2k, the
// unknown of layer j (1..L) at 2j - 1; a flux as the content it moves in
// the layer above it (layer 1 for the surface), so that both kinds are of
// one size.
int FluxUnknown(int k) { return 2 * k; }
int ContentUnknown(int j) { return 2 * j - 1; }
double FluxScale(const richards_column& col, int k, double dt) {
  return dt / col.dz[std::max(k, 1)];
}

// An interface's model before the Newton step sets it, copied from a
// constant: a temporary built in place was zero-filled and read back per
// interface.
constexpr richards_interface kFreshInterface{};

// The largest number of changes of the interfaces' roles in one Newton
// step (each a solve of the tridiagonal system).
constexpr int kRolePasses = 60;
// A step that does not lower the model's residual is halved, down to this
// share; the step is then taken all the same (the iteration's own change
// decides when to stop).
constexpr double kSmallestShare = 1.0 / 16;
// Iterations without a new smallest change after which the search starts
// afresh.
constexpr int kStallIterations = 12;
// The share of a plain step a frozen column takes where its Newton system
// is singular.
constexpr double kFrozenPlainShare = 0.5;
// dh_j/dtheta_j of the head ComputeLayerConductivities gives layer j: 0
// where the head is the table's or that of the groundwater layer.
double HeadSlope(richards_column& col, int j, int conductivity_end) {
  if (j > conductivity_end) return 0;
  const double centre = Centre(col, j);
  const double table = col.z[0] + col.gw_distance;
  if (j == col.g && col.z[j - 1] >= table && table >= col.z[j]) return 0;
  if (j > col.g && col.g >= 1 && col.heads[col.g] > centre) return 0;
  return -UnfrozenFactor(col, j) * col.work->iterate_suction_slope[j] / 2;
}

// The suction of layer j at theta (its iterate), that of its unfrozen
// share, and its slope in theta into `slope` (0 from saturation on): those
// the conductivities found for the layers they computed.
double IterateSuction(richards_column& col, int j, double theta, double& slope) {
  soil_column_work& w = *col.work;
  const double f = UnfrozenFactor(col, j);
  if (j <= w.iterate_suction_end) {
    slope = f * w.iterate_suction_slope[j];
    return w.iterate_suction[j];
  }
  const double suction =
      col.soil->GetSuctionAndSlope(j, SuctionContent(col, j, theta), w.limiter_upper_segment[j], slope);
  slope = theta < ThetaSat(col, j) ? f * slope : 0;
  return suction;
}

// The slope of a layer's relative conductivity at its time-centred
// content, kept from the interface above, where it was the lower layer's.
struct k_rel_slope_carry {
  int layer = 0;  // 0: none kept
  double slope = 0;
};

// Slopes of the Darcy flux of interface k (as AssembleFluxes takes it) in
// the contents of its upper and lower layer.
void DarcySlopes(richards_column& col, int k, int conductivity_end, k_rel_slope_carry& carry,
                 double& upper, double& lower) {
  soil_column_work& w = *col.work;
  const soil_entry& soil = *col.soil;
  const double A = -2 / (col.dz[k] + col.dz[k + 1]);
  const double dh = col.heads[k] - col.heads[k + 1];
  double K, dK_upper = 0, dK_lower = 0;
  const int lc = col.clay_layer;
  if (lc > 0 && (k == lc || k + 1 == lc)) {
    const double mc = (w.theta_start[lc] + w.theta_iterate[lc]) / 2;
    int segment = 0;
    K = soil.GetKRelFromTheta(k, mc, UnfrozenFactor(col, k)) * col.clay_ksat;
    const double slope =
        soil.GetKRelSlope(k, mc, UnfrozenFactor(col, k), segment) * col.clay_ksat / 2;
    (lc == k ? dK_upper : dK_lower) = slope;
  } else if (k > col.g) {
    K = col.ksat[k];
  } else {
    const double m1 = (w.theta_start[k] + w.theta_iterate[k]) / 2;
    const double m2 = (w.theta_start[k + 1] + w.theta_iterate[k + 1]) / 2;
    const double f1 = UnfrozenFactor(col, k), f2 = UnfrozenFactor(col, k + 1);
    double k1 = w.centred_k_rel[k];
    double k2 = w.centred_k_rel[k + 1];
    // a_ij: d k_i / d theta_j through the time-centred contents, the
    // conductivity ratio and the zero rules of InterfaceConductivity.
    double a11 = (carry.layer == k ? carry.slope
                                   : soil.GetKRelSlope(k, m1, f1, w.centred_segment[k])) / 2;
    const double slope_lower = soil.GetKRelSlope(k + 1, m2, f2, w.centred_segment[k + 1]);
    carry.layer = k + 1;
    carry.slope = slope_lower;
    double a12 = 0, a21 = 0, a22 = slope_lower / 2;
    const double ratio = soil.maxratio;
    if (k1 > k2 * ratio) {
      k2 = k1 / ratio;
      a21 = a11 / ratio;
      a22 = 0;
    } else if (k2 > k1 * ratio) {
      k1 = k2 / ratio;
      a11 = 0;
      a12 = a22 / ratio;
    }
    if (k1 == 0) {
      k1 = k2;
      a11 = a21;
      a12 = a22;
    }
    if (k2 == 0) {
      k2 = k1;
      a21 = a11;
      a22 = a12;
    }
    const double c1 = k1 * col.ksat[k], c2 = k2 * col.ksat[k + 1];
    double dc1, dc2;
    if (k < col.g - 1) {
      K = std::max(c1, c2);
      dc1 = c1 >= c2 ? 1 : 0;
      dc2 = 1 - dc1;
    } else {
      const double dz1 = col.dz[k], dz2 = col.dz[k + 1];
      const double den = c2 * dz1 + c1 * dz2;
      if (den == 0) {
        K = 0;
        dc1 = dc2 = 0;
      } else {
        K = c1 * c2 * (dz1 + dz2) / den;
        dc1 = c2 * c2 * dz1 * (dz1 + dz2) / (den * den);
        dc2 = c1 * c1 * dz2 * (dz1 + dz2) / (den * den);
      }
    }
    dK_upper = dc1 * col.ksat[k] * a11 + dc2 * col.ksat[k + 1] * a21;
    dK_lower = dc1 * col.ksat[k] * a12 + dc2 * col.ksat[k + 1] * a22;
  }
  upper = dK_upper * dh * A + K * A * HeadSlope(col, k, conductivity_end);
  lower = dK_lower * dh * A - K * A * HeadSlope(col, k + 1, conductivity_end);
}

// The flux the limiter starts from at interface k: the Darcy flux, an
// upward one cut to the space the layer held free at the start where it
// would fill the layer past saturation (content_above: the flux through
// the layer's top). capped tells whether that cut applies.
double LimiterBase(const richards_column& col, int k, double darcy, double flux_above,
                   bool& capped, bool* fills = nullptr) {
  const soil_column_work& w = *col.work;
  const double share = w.flux_scale[k];
  capped = false;
  if (!(darcy > 0)) return darcy;
  if (!(w.theta_start[k] + (darcy - w.lateral_outflow[k] - flux_above) * share > ThetaSat(col, k)))
    return darcy;
  const double space =
      SaturationCap(col, k, std::fabs(ThetaSat(col, k) - w.theta_start[k]) / share, flux_above, fills);
  if (!(space < darcy)) return darcy;
  capped = true;
  return space;
}

// The order of the two heads the limiter guards at interface k, and
// whether no flux there can be limited. Where both heads are the means of
// the start and end heads (above the groundwater layer, frozen or not: the
// limiter guards the heads the flux follows), at a
// solution it is the order of the start heads (a flux limited or cut keeps
// the end heads reversed by the band, so that the means keep the start's
// order), and start heads no further apart than the band leave the flux
// to Darcy (the end heads can reverse the means only by more than the
// start heads are apart). Elsewhere it is the order of the mean heads.
void GuardedOrder(const richards_column& col, int k, double darcy, richards_interface& m) {
  const soil_column_work& w = *col.work;
  m.fixed_order = k + 1 < col.g;
  m.always_darcy = false;
  if (!m.fixed_order) {
    m.orientation = darcy < 0 ? 1 : -1;
    return;
  }
  const double start_difference = (Centre(col, k) - w.suction_start[k]) -
                                  (Centre(col, k + 1) - w.suction_start[k + 1]);
  m.orientation = start_difference > 0 ? 1 : -1;
  m.always_darcy = std::fabs(start_difference) <= kReversalAllowed;
}

// The role a limited interface takes with the flux q, Darcy (or capped)
// flux b and end heads hu, hl of a linear solution, from its role in it.
int CheckedRole(const richards_interface& m, double q, double b, double hu, double hl) {
  if (m.always_darcy) return kFluxDarcy;
  if (m.fixed_order) {
    // In the guarded order: s the flux, s_d the Darcy flux, excess the end
    // heads' reversal beyond the band. Darcy holds while excess <= 0 or
    // the Darcy flux turned (s_d <= 0); a limited flux lies between 0 and
    // s_d where excess is 0; a cut one where excess >= 0.
    const double o = m.orientation;
    const double s = -o * q, s_d = -o * b;
    const double excess = o * (hl - hu) - kLimitedReversal;
    if (m.role == kFluxDarcy) return excess > 0 && s_d > 0 ? kFluxMet : kFluxDarcy;
    if (m.role == kFluxMet) return s > s_d ? kFluxDarcy : (s < 0 ? kFluxHeld : kFluxMet);
    return s_d <= 0 ? kFluxDarcy : (excess < 0 ? kFluxMet : kFluxHeld);
  }
  if (b == 0) return kFluxDarcy;
  // The order of the mean heads: the flux a Newton step on the reversal
  // would take, against the range [0, |b|].
  const double sigma = b > 0 ? 1 : -1;
  const double reversal = -sigma * (hl - hu) - kLimitedReversal;
  const double s = sigma * q;
  const double v = m.stiffness > 0 ? s - reversal / m.stiffness
                                   : (reversal > 0 ? -HUGE_VAL : HUGE_VAL);
  return v >= std::fabs(b) ? kFluxDarcy : (v <= 0 ? kFluxHeld : kFluxMet);
}

// The lateral outflow of layer j (1..layers) in the model and its slope in
// the layer's content: as the iteration left it, with its slope where the
// corrections did not change it.
double ModelLateral(richards_column& col, int j, double dt, double& slope) {
  soil_column_work& w = *col.work;
  slope = 0;
  const double lateral = w.lateral_outflow[j];
  if (lateral > 0 && lateral == w.lateral_free[j]) {
    double drainage;
    constexpr double h = 1e-7;
    slope = (LateralOutflow(col, j, w.theta_iterate[j] + h, dt, drainage) - lateral) / h;
  }
  return lateral;
}

// One Newton step for the column's equations from the state x (contents of
// layers 1..layers, then the settled fluxes and lateral outflows of
// interfaces 1..interfaces in content units) the last iteration started
// from, with the Darcy fluxes, heads and corrections it found there: the
// solution of the linear model, the limiter's complementarity at each
// interface solved by active sets. Writes the next state into
// theta_iterate, q_down and lateral_settled, and the step of each layer's
// unknown into unknown_step. False when the system is singular.
bool NewtonStep(richards_column& col, double dt, int layers, int interfaces, const double* x) {
  soil_column_work& w = *col.work;
  const soil_entry& soil = *col.soil;
  const bool frozen = ColumnFrozen(col);
  const int U = layers;
  const int N = 2 * U + 1;
  tridiagonal_system& system = w.newton_system;
  double* lower = system.lower.data();
  double* diag = system.diag.data();
  double* upper = system.upper.data();
  double* rhs = system.rhs.data();
  // The solution: the step from y.
  const double* step = system.solution.data();
  double* y = w.newton_x.data();
  // Set for the whole step by SolveRichardsStep.
  const double* scale = w.flux_scale.data();
  for (int j = 1; j <= U; ++j) y[ContentUnknown(j)] = x[j - 1];
  for (int k = 0; k <= U; ++k)
    y[FluxUnknown(k)] = k >= 1 && k <= interfaces ? x[U + k - 1] : col.q_down[k] * scale[k];
  const auto flux = [&](int k) { return y[FluxUnknown(k)] / scale[k]; };
  const double cut = std::ldexp(1.0, -kLimiterTrials);
  // Each unsaturated layer's unknown is its suction: the heads, and with
  // them the Darcy fluxes and the limiter's reversal, are linear in it,
  // while near saturation a step in the content of 1e-6 can move the head
  // by centimetres across many knots of the table. A saturated (or dry)
  // layer's unknown is its content.
  double* cs = w.unknown_slope.data();
  double* ps = w.unknown_suction.data();
  for (int j = 1; j <= U; ++j) {
    double slope;
    const double suction = IterateSuction(col, j, y[ContentUnknown(j)], slope);
    cs[j] = slope < 0 ? 1 / slope : 1;
    ps[j] = slope < 0 ? suction : -1;
  }

  // The linear model of every interface at x.
  const int assembled = std::min(FluxRangeEnd(col), col.n - 1);
  const int conductivity_end = ConductivityRangeEnd(col);
  k_rel_slope_carry carry;
  for (int k = 0; k <= U; ++k) {
    richards_interface& m = w.interfaces[k];
    m = kFreshInterface;
    const bool lower_known = k + 1 <= U;
    // A flux the corrections set to hold a layer at a bound keeps doing so
    // (while the model agrees); its own rule is kept for when it stops.
    if (w.flux_role[k] == kFluxPinned &&
        (w.role_layer[k] == k || (w.role_layer[k] == k + 1 && lower_known))) {
      m.pin = w.role_layer[k];
      m.pin_content = w.role_value[k];
    }
    if (k == 0 || k > assembled || !lower_known || HeldByCorrection(col, frozen, k)) {
      m.role = kFluxHeld;
      // The flux the rule gives it: the water offered at the surface, else
      // the flux the state carries.
      m.value = k == 0 ? w.offered_flux : flux(k);
      if (!m.pin) m.value = col.q_down[k];
      continue;
    }
    m.limited = true;
    m.darcy = w.darcy_flux[k];
    m.base = LimiterBase(col, k, m.darcy, flux(k - 1), m.capped, &m.fills);
    DarcySlopes(col, k, conductivity_end, carry, m.d_upper, m.d_lower);
    m.head_upper = w.end_head[k];
    m.head_lower = w.end_head[k + 1];
    m.slope_upper = w.end_slope[k];
    m.slope_lower = w.end_slope[k + 1];
    m.stiffness = w.end_head_per_flux[k] + w.end_head_per_flux[k + 1];
    GuardedOrder(col, k, m.base, m);
    m.role = m.always_darcy ? kFluxDarcy : w.newton_role[k];
  }
  const auto set = [&](int row, int column, double value) {
    if (column % 2 == 1) value *= cs[(column + 1) / 2];
    if (column == row)
      diag[row] = value;
    else if (column == row + 1)
      upper[row] = value;
    else
      lower[column] = value;  // column == row - 1
  };

  // The balance of each layer, the same in every pass: its residual and
  // the slope of its content through the lateral outflow.
  double* balance = w.balance_residual.data();
  double* balance_slope = w.balance_slope.data();
  double flux_above = flux(0);  // flux(j - 1)
  for (int j = 1; j <= U; ++j) {
    const double share = scale[j];
    double lateral_slope;
    const double lateral = ModelLateral(col, j, dt, lateral_slope);
    const double flux_j = flux(j);
    balance[j] = y[ContentUnknown(j)] - (w.theta_start[j] + (flux_j - flux_above - lateral -
                                                             w.river_outflow[j] + w.river_inflow[j]) * share);
    balance_slope[j] = 1 + lateral_slope * share;
    flux_above = flux_j;
  }
  // Each row is scaled to its largest coefficient, so that the pivots
  // compare rows of heads and of contents alike.
  const auto scale_row = [&](int i) {
    double largest = std::fabs(diag[i]);
    if (i > 0) largest = std::max(largest, std::fabs(lower[i - 1]));
    if (i + 1 < N) largest = std::max(largest, std::fabs(upper[i]));
    if (largest == 0) return false;
    // Most rows are of that size already (a flux's own coefficient, a
    // balance's fluxes): dividing by 1 would change nothing.
    if (largest == 1) return true;
    diag[i] /= largest;
    if (i > 0) lower[i - 1] /= largest;
    if (i + 1 < N) upper[i] /= largest;
    rhs[i] /= largest;
    return true;
  };
  const auto clear_row = [&](int i) {
    if (i > 0) lower[i - 1] = 0;
    diag[i] = upper[i] = rhs[i] = 0;
  };
  for (int j = 1; j <= U; ++j) {
    const int row = ContentUnknown(j);
    clear_row(row);
    rhs[row] = balance[j];
    set(row, row, balance_slope[j]);
    set(row, FluxUnknown(j), -1);
    set(row, FluxUnknown(j - 1), scale[j] / scale[j - 1]);
    if (!scale_row(row)) return false;
  }
  // The rule of interface k's flux.
  const auto flux_row = [&](int k) {
    const int row = FluxUnknown(k);
    const richards_interface& m = w.interfaces[k];
    clear_row(row);
    if (m.pin) {
      rhs[row] = y[ContentUnknown(m.pin)] - m.pin_content;
      set(row, ContentUnknown(m.pin), 1);
    } else if (m.role == kFluxDarcy && m.limited && m.capped && m.fills) {
      // Capped so that the layer above ends just saturated.
      rhs[row] = y[ContentUnknown(k)] - ThetaSat(col, k);
      set(row, ContentUnknown(k), 1);
    } else if (m.role == kFluxDarcy && m.limited && !m.capped) {
      rhs[row] = y[row] - m.darcy * scale[k];
      set(row, row, 1);
      set(row, ContentUnknown(k), -m.d_upper * scale[k]);
      set(row, ContentUnknown(k + 1), -m.d_lower * scale[k]);
    } else if (m.role == kFluxMet) {
      rhs[row] = m.orientation * (m.head_lower - m.head_upper) - kLimitedReversal;
      set(row, ContentUnknown(k), -m.orientation * m.slope_upper);
      set(row, ContentUnknown(k + 1), m.orientation * m.slope_lower);
    } else {
      const double value = !m.limited ? m.value : (m.role == kFluxHeld ? m.base * cut : m.base);
      rhs[row] = y[row] - value * scale[k];
      set(row, row, 1);
    }
    return scale_row(row);
  };
  // A pass changes the rule of one interface (and may turn the orientation
  // of others); the system is assembled and solved again from the first
  // row changed.
  int first_changed = 0;
  const auto changed_row = [&](int k) {
    first_changed = std::min(first_changed, FluxUnknown(k));
    w.interfaces[k].row_changed = true;
  };
  for (int pass = 0; pass < kRolePasses; ++pass) {
    // A row whose rule did not change is as the last pass left it.
    for (int k = first_changed / 2; k <= U; ++k) {
      richards_interface& m = w.interfaces[k];
      if (pass > 0 && !m.row_changed) continue;
      m.row_changed = false;
      if (!flux_row(k)) return false;
    }
    if (!SolveTridiagonal(system, N, first_changed)) return false;
    first_changed = N;
    // step holds the solution; the first limited interface whose role the
    // solution contradicts changes it (one at a time: changed all at once,
    // the roles of neighbouring interfaces can swing for ever).
    bool changed = false;
    const auto solved_flux = [&](int k) {
      return (y[FluxUnknown(k)] - step[FluxUnknown(k)]) / scale[k];
    };
    // The change of layer j's content the solution makes.
    const auto content_change = [&](int j) { return -step[ContentUnknown(j)] * cs[j]; };
    const auto solved_content = [&](int j) { return y[ContentUnknown(j)] + content_change(j); };
    // A layer held at saturation through a flux whose correction turns
    // (the flux through its top would have to push water down, through its
    // bottom to draw it up) is released; a free layer the solution fills
    // past saturation is held, through its top unless water leaves it
    // upward there (the corrections' order).
    for (int k = 0; k <= U && !changed; ++k) {
      richards_interface& m = w.interfaces[k];
      if (!m.pin || m.pin_content != ThetaSat(col, m.pin)) continue;
      double natural = m.value;
      if (m.limited) {
        const double d1 = content_change(k);
        const double d2 = content_change(k + 1);
        if (m.role == kFluxMet) continue;
        natural = m.role == kFluxHeld ? m.base * cut
                                       : (m.capped ? m.base : m.darcy + m.d_upper * d1 + m.d_lower * d2);
      }
      const double q = solved_flux(k);
      const bool through_top = m.pin == k + 1;
      if (through_top ? q < natural : q > natural) {
        m.pin = 0;
        changed = true;
        changed_row(k);
        continue;
      }
      // Where the limiter would cut the flux further than the pin, it is
      // the limiter's.
      if (m.limited && !m.always_darcy) {
        const double d1 = content_change(k);
        const double d2 = content_change(k + 1);
        const double hu = m.head_upper + m.slope_upper * d1;
        const double hl = m.head_lower + m.slope_lower * d2;
        const double o = m.fixed_order ? m.orientation : (natural < 0 ? 1 : -1);
        if (o * (hl - hu) - kLimitedReversal > 0 && -o * natural > 0) {
          m.pin = 0;
          m.role = kFluxMet;
          m.orientation = o;
          changed = true;
          changed_row(k);
        }
      }
    }
    for (int j = 1; j <= U && !changed; ++j) {
      if (w.interfaces[j - 1].pin == j || (j <= U && w.interfaces[j].pin == j)) continue;
      if (!(solved_content(j) > ThetaSat(col, j) * (1 + 1e-12))) continue;
      const double q_top = solved_flux(j - 1), q_bot = j < U ? solved_flux(j) : 0;
      const int through = q_top <= 0 ? j - 1 : (q_bot >= 0 && j < U ? j : -1);
      if (through < 0 || w.interfaces[through].pin) continue;
      w.interfaces[through].pin = j;
      w.interfaces[through].pin_content = ThetaSat(col, j);
      changed = true;
      changed_row(through);
    }
    for (int k = 1; k <= U && !changed; ++k) {
      richards_interface& m = w.interfaces[k];
      if (!m.limited || m.pin) continue;
      const double d1 = content_change(k);
      const double d2 = content_change(k + 1);
      const double q = (y[FluxUnknown(k)] - step[FluxUnknown(k)]) / scale[k];
      const double b = m.capped ? m.base : m.darcy + m.d_upper * d1 + m.d_lower * d2;
      const int role = CheckedRole(m, q, b, m.head_upper + m.slope_upper * d1,
                                   m.head_lower + m.slope_lower * d2);
      if (role == kFluxMet && !m.fixed_order && m.orientation != (b < 0 ? 1 : -1)) {
        m.orientation = b < 0 ? 1 : -1;
        changed_row(k);
      }
      if (role != m.role) {
        m.role = role;
        changed = true;
        changed_row(k);
      }
    }
    if (!changed) break;
  }
  for (int k = 0; k <= U; ++k)
    if (w.interfaces[k].limited) w.newton_role[k] = w.interfaces[k].role;
  for (int j = 1; j <= U; ++j) {
    w.unknown_step[j] = -step[ContentUnknown(j)];
    const double content =
        ps[j] >= 0 ? InvertSuctionLookup(soil.tables[j], ps[j] + w.unknown_step[j],
                                         w.head_segment[j]) / UnfrozenFactor(col, j)
                   : y[ContentUnknown(j)] + w.unknown_step[j];
    w.theta_iterate[j] = std::clamp(content, ThetaRes(col, j), ThetaSat(col, j));
  }
  // The lateral outflows stay as the iteration left them at x: moved along
  // their slopes, which the kinks of the drainable water make unreliable,
  // they set the state off more than they bring it on.
  for (int k = 1; k <= std::min(interfaces, U); ++k) {
    col.q_down[k] = (y[FluxUnknown(k)] - step[FluxUnknown(k)]) / scale[k];
    w.lateral_settled[k] = w.lateral_outflow[k];
  }
  return true;
}

// The size of the column's equations at x (the state the last iteration
// started from, with the Darcy fluxes, lateral outflows and mean heads it
// found there): the balance of each layer, each limited flux's distance
// from the limiter's rule (the natural residual of its complementarity, as
// a flux), each other flux's distance from the value the iteration gave
// it; all in water-content units. The Newton steps are searched along it:
// unlike the plain iteration's change, it is continuous in x.
double ModelResidual(richards_column& col, double dt, int layers, int interfaces,
                     const double* x) {
  soil_column_work& w = *col.work;
  const bool frozen = ColumnFrozen(col);
  const int U = layers;
  const int assembled = std::min(FluxRangeEnd(col), col.n - 1);
  const auto flux = [&](int k) {
    return k >= 1 && k <= interfaces ? x[U + k - 1] * col.dz[k] / dt : col.q_down[k];
  };
  double sum = 0;
  // GuardedOrder sets every field of m the residual reads.
  richards_interface m;
  double flux_above = 0;  // flux(k - 1)
  for (int k = 0; k <= U; ++k) {
    const double scale = w.flux_scale[k];
    const double flux_k = flux(k);
    const bool lower_known = k + 1 <= U;
    double r;
    if (w.flux_role[k] == kFluxPinned &&
        (w.role_layer[k] == k || (w.role_layer[k] == k + 1 && lower_known))) {
      r = x[w.role_layer[k] - 1] - w.role_value[k];
    } else if (k == 0 || k > assembled || !lower_known || HeldByCorrection(col, frozen, k)) {
      r = (flux_k - col.q_down[k]) * scale;
    } else {
      bool capped;
      const double base = LimiterBase(col, k, w.darcy_flux[k], flux_above, capped);
      GuardedOrder(col, k, base, m);
      const double hu = w.end_head[k], hl = w.end_head[k + 1];
      const double stiffness = w.end_head_per_flux[k] + w.end_head_per_flux[k + 1];
      const double s = -m.orientation * flux_k, s_d = -m.orientation * base;
      const double excess = m.orientation * (hl - hu) - kLimitedReversal;
      double limited = s_d;
      if (!m.always_darcy && s_d > 0) {
        const double v = stiffness > 0 ? s - excess / stiffness : (excess > 0 ? 0 : s_d);
        limited = std::clamp(v, 0.0, s_d);
      }
      r = (s - limited) * scale;
    }
    sum += r * r;
    if (k >= 1) {
      const double share = w.flux_scale[k];
      const double balance = w.theta_start[k] + (flux_k - flux_above - w.lateral_outflow[k] -
                                                 w.river_outflow[k] + w.river_inflow[k]) * share;
      const double b = x[k - 1] - balance;
      sum += b * b;
    }
    flux_above = flux_k;
  }
  return std::sqrt(sum);
}

}  // namespace

richards_result IterateStep(richards_column& col, double infiltration_rate, double dt,
                            double settle, double max_iterations, richards_rates& rates) {
  soil_column_work& w = *col.work;
  double* x = w.iterate_input.data();
  double* g = w.iterate_output.data();
  double* base = w.search_base.data();
  double* step = w.search_step.data();
  richards_result result;
  double tolerance = settle;
  // The search along the last Newton step: its base state, the model's
  // residual there and the share of the step taken.
  bool searching = false;
  int search_size = 0;
  double base_residual = 0, share = 1;
  // The smallest change since the search last started afresh and the
  // iteration that made it; the smallest change of the whole iteration and
  // the size of the state that made it (kept in best_state).
  double best_residual = HUGE_VAL;
  int best_at = 0;
  double least_change = HUGE_VAL;
  int best_size = 0;
  // Whether g holds the state the next iteration starts from, as read
  // over held_layers and held_interfaces: a Newton step taken whole leaves
  // it there.
  bool held = false;
  int held_layers = 0, held_interfaces = 0;
  for (int j = 0; j <= col.n; ++j) {
    w.lateral_settled[j] = w.lateral_outflow[j];
    w.newton_role[j] = kFluxDarcy;
    w.flux_scale[j] = FluxScale(col, j, dt);
  }
  for (;;) {
    // The ranges change only when a river exchange reaches further down;
    // a search then starts afresh.
    const int U = UpdateRangeEnd(col);
    const int Q = std::min(OversaturationRangeEnd(col), col.n - 1);
    const int M = U + 2 * Q;
    // The last iteration allowed starts from the state that changed least,
    // so that a step stopped unsettled ends as near a solution as the
    // iteration came.
    if (result.iterations > 0 && result.iterations + 1 >= max_iterations && best_size == M &&
        result.error > least_change) {
      WriteIterationState(col, dt, U, Q, w.best_state.data());
      held = false;
    }
    if (held && held_layers == U && held_interfaces == Q)
      std::copy(g, g + M, x);
    else
      ReadIterationState(col, dt, U, Q, x);
    held = false;
    ComputeLayerConductivities(col, result.iterations == 0);
    ++result.iterations;
    AssembleFluxes(col, infiltration_rate, dt, rates);
    RedistributeOversaturation(col, 10, dt, rates);
    if (result.iterations == 21) tolerance = 5 * settle;
    UpdateThetaAndError(col, dt);
    ReadIterationResult(col, dt, U, Q, g);
    // The residual: what this plain iteration changed of the state it
    // started from.
    double residual = 0;
    for (int i = 0; i < M; ++i) residual = std::max(residual, std::fabs(g[i] - x[i]));
    result.error = residual;
    if (residual < least_change) {
      least_change = residual;
      best_size = M;
      std::copy(x, x + M, w.best_state.begin());
    }
    if (!(residual > tolerance) || result.iterations >= max_iterations) break;
    // An end signal cuts a long step short (a look after the first and
    // then every 4096 iterations costs nothing); the caller abandons it.
    if (result.iterations % 4096 == 1 && TerminationRequested()) break;
    // A search that has not lowered the smallest change for a while has
    // got caught (the roles of the interfaces or the corrections swinging
    // between two sets): it starts afresh from what this plain iteration
    // left, with every limited flux taken as the Darcy flux.
    if (residual < best_residual) {
      best_residual = residual;
      best_at = result.iterations;
    } else if (result.iterations - best_at >= kStallIterations) {
      best_at = result.iterations;
      best_residual = residual;
      for (int j = 1; j <= U; ++j) w.theta_iterate[j] = col.theta[j];
      for (int k = 1; k <= Q; ++k) w.lateral_settled[k] = w.lateral_outflow[k];
      for (int k = 0; k <= col.n; ++k) w.newton_role[k] = kFluxDarcy;
      searching = false;
      continue;
    }
    // The end heads of the state's contents and their slopes, which the
    // model's residual and the Newton step share.
    for (int j = 1; j <= U; ++j) {
      double slope;
      w.end_head[j] = Centre(col, j) - IterateSuction(col, j, x[j - 1], slope);
      w.end_slope[j] = -slope;
      w.end_head_per_flux[j] = w.end_slope[j] * dt / col.dz[j];
    }
    const double model_residual = ModelResidual(col, dt, U, Q, x);
    // The state a share of the Newton step leads to: along the step in
    // each layer's unknown (its suction or its content).
    const auto place = [&](double s) {
      for (int i = 0; i < M; ++i) x[i] = base[i] + s * step[i];
      for (int j = 1; j <= U; ++j) {
        const double psi = w.unknown_suction[j];
        const double content =
            psi >= 0 ? InvertSuctionLookup(col.soil->tables[j], psi + s * w.unknown_step[j],
                                          w.head_segment[j]) /
                         UnfrozenFactor(col, j)
                     : base[j - 1] + s * w.unknown_step[j];
        x[j - 1] = std::clamp(content, ThetaRes(col, j), ThetaSat(col, j));
      }
      WriteIterationState(col, dt, U, Q, x);
    };
    if (searching && M == search_size &&
        !(model_residual < (1 - 1e-4 * share) * base_residual) && share > kSmallestShare) {
      share /= 2;
      place(share);
      continue;
    }
    if (!NewtonStep(col, dt, U, Q, x)) {
      // A singular system: the plain step. In a frozen column the plain
      // steps can swing between two states for ever, each the other's
      // iterate, around a solution that is there; half of each step
      // settles on it.
      searching = false;
      if (ColumnFrozen(col)) {
        for (int i = 0; i < M; ++i) x[i] += kFrozenPlainShare * (g[i] - x[i]);
        WriteIterationState(col, dt, U, Q, x);
        continue;
      }
      for (int j = 1; j <= U; ++j) w.theta_iterate[j] = col.theta[j];
      for (int k = 1; k <= Q; ++k) w.lateral_settled[k] = w.lateral_outflow[k];
      continue;
    }
    ReadIterationState(col, dt, U, Q, g);
    for (int i = 0; i < M; ++i) {
      base[i] = x[i];
      step[i] = g[i] - x[i];
    }
    searching = true;
    search_size = M;
    base_residual = model_residual;
    share = 1;
    // A layer whose unknown is its content moves at most into the
    // neighbouring segment of its suction table, where the model holds (the
    // table of a frozen layer is read at its unfrozen share). A frozen layer
    // whose unknown is its suction moves at most two segments of the table:
    // its unfrozen share often lies in the dry end, where the suction's slope
    // grows many times from one knot to the next, and a step over more
    // knots, taken along the slope of the first, overshot the content that
    // the balances had asked for many times (it was the steps of these
    // layers that kept the search of a frozen column from settling).
    for (int j = 1; j <= U; ++j) {
      const double f = UnfrozenFactor(col, j);
      const soil_hydraulic_tables& t = col.soil->tables[j];
      if (w.unknown_suction[j] >= 0) {
        if (f < 1) share = std::min(share, FrozenSuctionReach(t, w.unknown_suction[j], w.unknown_step[j]));
        continue;
      }
      const double d = f * w.unknown_step[j];
      const double th = f * base[j - 1];
      if (d == 0 || th >= t.theta[1] || th <= t.theta[kSoilTableSize]) continue;
      int segment = 0;
      const int k = FindThetaSegment(t, th, segment);
      const double bound =
          d > 0 ? t.theta[std::max(k - 1, 0)] : t.theta[std::min(k + 2, kSoilTableSize)];
      const double reach = (bound - th) / d;
      if (reach > 0) share = std::min(share, reach);
    }
    if (share < 1) {
      place(share);
    } else {
      held = true;
      held_layers = U;
      held_interfaces = Q;
    }
  }
  // The kept suctions are those of this step's last iterate only.
  w.iterate_suction_end = 0;
  result.tolerance = tolerance;
  result.converged = !(result.error > tolerance);
  for (int j = UpdateRangeEnd(col) + 1; j <= OversaturationRangeEnd(col); ++j)
    col.theta[j] = LayerBalance(col, j, dt);
  return result;
}

richards_result SolveRichardsStep(richards_column& col, double infiltration_rate, double dt,
                                  double max_error, double max_iterations, richards_rates& rates) {
  if (!ColumnFrozen(col))
    return IterateStep(col, infiltration_rate, dt, max_error, max_iterations, rates);
  return SolveFrozenStep(col, infiltration_rate, dt, max_error, max_iterations, rates);
}

}  // namespace tavro
