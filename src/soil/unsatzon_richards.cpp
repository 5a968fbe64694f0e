// Richards equation operators of one soil column (see unsatzon_richards.h).
#include "soil/unsatzon_richards.h"

#include <algorithm>
#include <cmath>
#include <limits>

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

// By how much (m) the new heads pass the 1 mm reversal limit; negative when
// they do not, and for equal old heads.
double ReversalExcess(double hk, double hk1, double new_k, double new_k1) {
  if (hk > hk1) return new_k1 - new_k - 0.001;
  if (hk < hk1) return new_k - new_k1 - 0.001;
  return -1;
}

// Trials of the flux limiter's bisection.
constexpr int kLimiterTrials = 51;

// A head reversal the limiter's shortcut accepts must pass the 1 mm limit by
// this much (m): far above the rounding of heads, contents and knot factors
// (heads of 10 km elevation are rounded to 2e-12 m), far below the limit.
constexpr double kReversalMargin = 1e-6;

// One layer's head in the limiter's trials as a line in the bisection's
// scale t: the content is content + content_slope t, and between two knots
// of the table the suction is linear in the content. The line holds for
// contents from `low` to `high`: one segment of the table (or the saturated
// or residual end), kept away from its knots by the content's rounding, so
// that a lookup of the trial's content would use the same segment.
// `margin` bounds how far the line's head may lie from the looked-up one
// there (m).
struct trial_head {
  const soil_hydraulic_tables* table = nullptr;
  double content = 0, content_slope = 0;
  double content_error = 0;  // bound of the content's rounding in the trials
  double centre = 0;
  double low = 0, high = -1;  // no segment yet
  double knot_suction = 0, knot_content = 0, suction_slope = 0;
  double margin = HUGE_VAL;

  double ContentAt(double t) const { return content + content_slope * t; }
  bool Holds(double c) const { return c >= low && c <= high; }
  double SuctionAt(double c) const { return knot_suction + suction_slope * (c - knot_content); }

  // Moves the line to the segment of content c, starting the search at
  // `segment`; false when c lies too near a knot to tell the segment (the
  // trial is then looked up).
  bool Follow(double c, int& segment) {
    const double* wc = table->theta;
    const double* psi = table->suction;
    constexpr int n = kSoilTableSize;
    const double e = content_error;
    if (c >= wc[1] + e) {  // saturated: suction 0
      low = wc[1] + e;
      high = HUGE_VAL;
      knot_suction = knot_content = suction_slope = 0;
    } else if (c <= wc[n] - e) {  // at or below residual: the largest suction
      low = -HUGE_VAL;
      high = wc[n] - e;
      knot_suction = psi[n];
      knot_content = suction_slope = 0;
    } else {
      if (!(c > wc[n] && c < wc[1])) return false;
      const int j = FindThetaSegment(*table, c, segment);
      if (!(c >= wc[j + 1] + e && c <= wc[j] - e)) return false;
      low = wc[j + 1] + e;
      high = wc[j] - e;
      knot_suction = psi[j + 1];
      knot_content = wc[j + 1];
      suction_slope = (psi[j] - psi[j + 1]) / (wc[j] - wc[j + 1]);
    }
    // The line's own rounding and the content's error carried by its slope,
    // then the rounding of the looked-up suction and head; twice over.
    constexpr double eps = std::numeric_limits<double>::epsilon();
    margin = 2 * std::fabs(suction_slope) *
                 (e + 2 * eps * (std::fabs(content) + std::fabs(content_slope) + 2)) +
             32 * eps * (psi[n] + std::fabs(centre));
    return true;
  }
};

// The line of one layer: content = content + content_slope t; flux_scale
// bounds the terms of the content's flux sum times dt / dz, whose rounding
// over at most kLimiterTrials trials (each adds one term to the flux and the
// lateral outflow) the content error covers, with that of theta_start.
trial_head TrialHead(const soil_hydraulic_tables& table, double content, double content_slope,
                     double flux_scale, double theta_start, double centre) {
  constexpr double eps = std::numeric_limits<double>::epsilon();
  trial_head h;
  h.table = &table;
  h.content = content;
  h.content_slope = content_slope;
  h.content_error = 64 * eps * flux_scale + 16 * eps * (std::fabs(theta_start) + 1);
  h.centre = centre;
  return h;
}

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
  double new_k =
      ck - soil.GetSuctionFromTheta(k, content_k(q, w.lateral_outflow[k]), w.limiter_upper_segment[k]);
  double new_k1 =
      ck1 - soil.GetSuctionFromTheta(k + 1, content_k1(q), w.limiter_lower_segment[k + 1]);
  if (!Reversed(hk, hk1, new_k, new_k1)) return q;

  // Bisection of flux and lateral outflow together towards the flux at
  // which the two heads meet: both are scaled by a factor t that starts at 1;
  // each trial moves t by half the previous move, down while the heads are
  // still reversed, up while they are apart by more than 1 mm the right way
  // round (the direction is kept as a flag).
  const double q0 = q;
  const double l0 = w.lateral_outflow[k];

  // Most limited fluxes reverse the heads even when cut to nothing (the
  // other fluxes of the two layers alone reverse them). Then every trial
  // moves down, and the last one leaves t = 2^-51: q0 and l0 halved 51
  // times, which is exact for normal numbers. Whether every trial moves down
  // is decided without making them: the water contents are linear in t and
  // the suction is linear in the water content between the table's knots,
  // so the head difference is linear in t between the factors at which a
  // layer passes a knot, and its smallest value on [2^-51, 1] lies at an end
  // or at such a factor. When the heads are reversed there by a margin, no
  // trial can find them otherwise. When flux and net outflow of layer k have
  // the same sign, one layer gains what the other loses as t grows and the
  // head difference is monotone in t: the two ends decide alone.
  const double t_end = std::ldexp(1.0, -kLimiterTrials);
  const auto halves_exactly = [t_end](double x) {
    return (x == 0) | (std::fabs(x) * t_end >= std::numeric_limits<double>::min());
  };
  // The decision looks up contents away from those of the trials, above
  // all those with the flux cut to nothing, which change little from one
  // iteration to the next.
  struct head_pair {
    double k, k1;
  };
  const auto heads_at = [&](double t, int& segment_upper, int& segment_lower) {
    return head_pair{ck - soil.GetSuctionFromTheta(k, content_k(q0 * t, l0 * t), segment_upper),
                     ck1 - soil.GetSuctionFromTheta(k + 1, content_k1(q0 * t), segment_lower)};
  };
  const auto excess = [&](head_pair h) {
    return Reversed(hk, hk1, h.k, h.k1) ? ReversalExcess(hk, hk1, h.k, h.k1) : -1.0;
  };
  // Every factor in (t_end, 1) at which a content that runs linearly from
  // `from` (at t_end) to `to` (at 1) passes a knot of `knots` keeps the
  // heads reversed by the margin.
  int knot_k = w.cut_upper_segment[k], knot_k1 = w.cut_lower_segment[k + 1];
  const auto knots_pass = [&](const double* knots, double from, double to) {
    const double low = std::min(from, to), high = std::max(from, to);
    for (int i = 1; i <= kSoilTableSize; ++i)
      if (knots[i] > low && knots[i] < high &&
          !(excess(heads_at(t_end + (1 - t_end) * (knots[i] - from) / (to - from), knot_k,
                            knot_k1)) > kReversalMargin))
        return false;
    return true;
  };
  const double net = q0 - l0;
  const bool monotone = q0 == 0 || net == 0 || (q0 > 0) == (net > 0);
  // Where the suction never rises with the water content each layer's head
  // alone is monotone in t: it lies between its values at the two ends, and
  // the heads stay reversed when the ends' least reversed pairing is.
  const bool heads_monotone =
      soil.tables[k].theta_nonincreasing && soil.tables[k + 1].theta_nonincreasing;
  const auto apart_throughout = [&](head_pair end) {
    if (!heads_monotone) return false;
    const double upper_low = std::min(new_k, end.k), upper_high = std::max(new_k, end.k);
    const double lower_low = std::min(new_k1, end.k1), lower_high = std::max(new_k1, end.k1);
    return hk > hk1 ? ReversalExcess(hk, hk1, upper_high, lower_low) > kReversalMargin
                    : ReversalExcess(hk, hk1, upper_low, lower_high) > kReversalMargin;
  };
  if (halves_exactly(q0) && halves_exactly(l0) &&
      ReversalExcess(hk, hk1, new_k, new_k1) > kReversalMargin) {
    const head_pair cut = heads_at(t_end, w.cut_upper_segment[k], w.cut_lower_segment[k + 1]);
    if (excess(cut) > kReversalMargin &&
        (monotone || apart_throughout(cut) ||
         (knots_pass(soil.tables[k].theta, content_k(q0 * t_end, l0 * t_end), content_k(q0, l0)) &&
          knots_pass(soil.tables[k + 1].theta, content_k1(q0 * t_end), content_k1(q0))))) {
      w.lateral_outflow[k] = l0 * t_end;
      return q0 * t_end;
    }
  }

  // The trials close in on one water content per layer. A trial's heads
  // decide only whether it moves down, moves up or ends; between the knots
  // of a layer's table its head is a line in t, so a trial whose line head
  // difference lies clearly inside or outside the 1 mm band is decided
  // without a lookup. A trial near the band's edge, or one whose content
  // leaves the segment of its line, is looked up as it stands (and the line
  // moves to the new segment), so every decision is the looked-up one.
  // Flux and lateral outflow are accumulated trial by trial as they always
  // were.
  const int orientation = hk > hk1 ? 1 : (hk < hk1 ? -1 : 0);
  const bool lines = soil.tables[k].theta_nonincreasing &&
                     soil.tables[k + 1].theta_nonincreasing && halves_exactly(q0) &&
                     halves_exactly(l0);
  const double upper_scale = dt / dz1;
  const double lower_scale = dt / dz2;
  const double q_above = col.q_down[k - 1];
  const double lower_net = col.q_down[k + 1] - w.lateral_outflow[k + 1];
  trial_head upper = TrialHead(soil.tables[k], w.theta_start[k] - q_above * upper_scale,
                               (q0 - l0) * upper_scale,
                               upper_scale * (std::fabs(q0) + std::fabs(l0) + std::fabs(q_above)),
                               w.theta_start[k], ck);
  trial_head lower = TrialHead(soil.tables[k + 1], w.theta_start[k + 1] + lower_net * lower_scale,
                               -q0 * lower_scale,
                               lower_scale * (std::fabs(q0) + std::fabs(lower_net)),
                               w.theta_start[k + 1], ck1);
  // The trials' contents wander: they keep their own segments.
  int segment_k = w.limiter_upper_segment[k];
  int segment_k1 = w.limiter_lower_segment[k + 1];
  double lateral = l0;
  double t = 1;
  double step = 0.5;
  double direction = -1;
  for (int trial = 0; trial < kLimiterTrials; ++trial) {
    q += direction * step * q0;
    lateral += direction * step * l0;
    t += direction * step;
    bool reversed = false, met = false, decided = false;
    if (lines) {
      const double content_upper = upper.ContentAt(t);
      const double content_lower = lower.ContentAt(t);
      if ((upper.Holds(content_upper) || upper.Follow(content_upper, segment_k)) &&
          (lower.Holds(content_lower) || lower.Follow(content_lower, segment_k1))) {
        const double difference = (ck1 - lower.SuctionAt(content_lower)) -
                                  (ck - upper.SuctionAt(content_upper));
        const double size = std::fabs(difference);
        const double margin = upper.margin + lower.margin;
        if (size < 0.001 - margin) {
          met = decided = true;
        } else if (size > 0.001 + margin) {
          reversed = orientation * difference > 0;
          decided = true;
        }
      }
    }
    if (!decided) {
      new_k = ck - soil.GetSuctionFromTheta(k, content_k(q, lateral), segment_k);
      new_k1 = ck1 - soil.GetSuctionFromTheta(k + 1, content_k1(q), segment_k1);
      reversed = Reversed(hk, hk1, new_k, new_k1);
      met = !reversed && std::fabs(new_k1 - new_k) <= 0.001;
    }
    if (met) break;
    // Down while reversed, up while apart.
    direction = reversed ? -1 : 1;
    step /= 2;
  }
  w.lateral_outflow[k] = lateral;
  return q;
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

double UpdateThetaAndError(richards_column& col, int iteration, double dt) {
  soil_column_work& w = *col.work;
  const int last = UpdateRangeEnd(col);
  double error = 0;
  for (int j = 1; j <= last; ++j) {
    const double previous = col.theta[j];
    col.theta[j] = LayerBalance(col, j, dt);
    error = std::max(error, std::fabs(previous - col.theta[j]));
    if (iteration <= 3) {
      w.theta_iterate[j] = (previous + col.theta[j]) / 2;
    } else {
      const double nu = iteration - 3;
      w.theta_iterate[j] = (nu * w.theta_iterate[j] + col.theta[j]) / (nu + 1);
    }
  }
  return error;
}

richards_result SolveRichardsStep(richards_column& col, double infiltration_rate, double dt,
                                  double max_error, double max_iterations, richards_rates& rates) {
  richards_result result;
  double tolerance = max_error;
  do {
    ComputeLayerConductivities(col, result.iterations == 0);
    ++result.iterations;
    AssembleFluxes(col, infiltration_rate, dt, rates);
    RedistributeOversaturation(col, 10, dt, rates);
    if (result.iterations == 21) tolerance = 5 * max_error;
    result.error = UpdateThetaAndError(col, result.iterations, dt);
  } while (result.error > tolerance && result.iterations < max_iterations);
  result.tolerance = tolerance;
  result.converged = !(result.error > tolerance);
  for (int j = UpdateRangeEnd(col) + 1; j <= OversaturationRangeEnd(col); ++j)
    col.theta[j] = LayerBalance(col, j, dt);
  return result;
}

}  // namespace tavro
