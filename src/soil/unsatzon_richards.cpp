// Richards equation operators of one soil column (see unsatzon_richards.h).
#include "soil/unsatzon_richards.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "soil/unsatzon_frozen.h"
#include "soil/unsatzon_river.h"
#include "tables/soiltab.h"
#include "tables/soiltab_lookup.h"

namespace tavro {

namespace {

// Heads meet when they differ by less than this (m): a millionth of the
// 1 mm the limiter allows a reversal, far above the rounding of heads of
// mountain elevations (2e-12 m at 10 km).
constexpr double kHeadsMeet = 1e-9;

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

richards_result SolveRichardsStep(richards_column& col, double infiltration_rate, double dt,
                                  double max_error, double max_iterations, richards_rates& rates) {
  if (!ColumnFrozen(col))
    return IterateStep(col, infiltration_rate, dt, max_error, max_iterations, rates);
  return SolveFrozenStep(col, infiltration_rate, dt, max_error, max_iterations, rates);
}

}  // namespace tavro
