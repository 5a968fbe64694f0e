// Dynamic phenology of one cell (see phenology.h).
//
// The sigmoid forcing is the growing-degree function of Sarvas (1972) in
// the form of Hänninen (1990); the chilling triangle and the exponential
// threshold follow the sequential model of Kramer (1994); degree days with
// a log-chilling threshold and a cold-spell leaf fall serve larch-like
// stands.
#include "tables/phenology.h"

#include <cmath>

#include "tables/landuse.h"

namespace tavro {

namespace {

// Days in a row with a cold 7-day mean that make the leaf fall.
constexpr int kColdDaysForLeafFall = 5;

double ForcedRate(const landuse_entry& e, const phenology_weather& w, double rate) {
  return StressedRate(rate, w.stress, e.GetStressFactorDynPhen());
}

void ResetFixpointDays(const landuse_entry& e, double* q) {
  if (!q) return;
  for (int m = 1; m <= e.GetFixpointCount(); ++m) q[m] = e.GetJulDays()[m];
}

// Method 3, and methods 4 and 6 while their start is forced: F* of the entry.
void StepForced(const landuse_entry& e, int d, const phenology_weather& w, phenology_state& s) {
  if (s.start_day < 0 && d >= e.GetDP1_t1_dorm()) {
    s.forcing += ForcedRate(e, w, SigmoidForcingRate(w.t, e.GetDP1_T_Bf()));
    if (s.forcing > e.GetFStar()) {
      s.start_day = d;
      if (e.GetMethod() == kMethodDynamicPhenology4 && s.fixpoint_days)
        AdvanceCellFixpointDays(e, s.fixpoint_days, d);
    }
  }
  if (d == e.GetJDReset_TStart()) {
    s.forcing = 0;
    s.start_day = -1;
    s.leaf_fall_day = 0;
    ResetFixpointDays(e, s.fixpoint_days);
  }
}

void StepMethod4(const landuse_entry& e, int d, const phenology_weather& w, phenology_state& s) {
  const int t0 = e.GetDP2_t0_dorm();
  const int t1 = e.GetDP2_t1_dorm();
  if (s.start_day < 0 && d >= t1) {
    s.forcing += ForcedRate(e, w, SigmoidForcingRate(w.t, e.GetDP2_T_Bf()));
    if (s.forcing > s.threshold) s.start_day = d;
  }
  // The dormancy period runs over the turn of the year.
  if (d >= t0 || d < t1)
    s.chilling += ChillingRate(w.t, e.GetDP2_Offset_1(), e.GetDP2_T_Bc(), e.GetDP2_Offset_2());
  if (d == e.GetJDReset_TStart()) {
    s.forcing = 0;
    s.start_day = -1;
  }
  if (d == t0 - 1) s.chilling = 0;
  if (d == t1 - 1) s.threshold = e.GetDP2_Par_a() * std::exp(s.chilling * e.GetDP2_Par_b());
}

void StepMethod5(const landuse_entry& e, int d, const phenology_weather& w, phenology_state& s) {
  const int n = e.GetFixpointCount();
  const int* days = e.GetJulDays();
  double* q = s.fixpoint_days;
  const int m = q ? CellPhase(q, n, d) : 0;
  // A fixpoint not reached by forcing is reached on its own day.
  if (q && q[m] < 0 && d >= days[m] && e.GetForcingThreshold(m) > 0) {
    q[m] = days[m];
    q[0] = e.GetForcingThreshold(m);
  }
  s.forcing += ForcedRate(e, w, DegreeDayRate(w.t, e.GetDP1_T_Bf(), false));
  if (q) {
    if (q[m] < 0) {
      const double g = m > n ? -1 : e.GetForcingThreshold(m);
      if (s.forcing >= g) {
        q[m] = d;
        q[0] = g;
      }
    }
  }
  if (d == 1) {
    s.forcing = 0;
    if (q) {
      q[0] = 0;
      for (int k = 1; k <= n; ++k)
        q[k] = e.GetForcingThreshold(k) >= 0 && days[k] > 1 ? -1 : days[k];
    }
  }
}

void StepMethod6(const landuse_entry& e, int d, const phenology_weather& w, phenology_state& s) {
  const int t0 = e.GetDP4_t0_dorm();
  const int t1 = e.GetDP4_t1_dorm();
  double* q = s.fixpoint_days;
  if (s.start_day < 0 && d >= t1) {
    s.forcing += ForcedRate(e, w, DegreeDayRate(w.t, e.GetDP4_T1(), true));
    if (s.forcing > s.threshold) {
      s.start_day = d;
      if (q) AdvanceCellFixpointDays(e, q, d);
    }
  }
  if ((d >= t0 || s.start_day < 0) && w.t <= e.GetDP4_T0()) s.chilling += 1;
  if (d == e.GetJDReset_TStart()) {
    s.forcing = 0;
    s.start_day = -1;
    s.leaf_fall_day = 0;
    ResetFixpointDays(e, q);
  }
  if (d == t0 - 1) s.chilling = 0;
  if (d >= t1 - 1 && s.start_day < 0)
    s.threshold = s.chilling > 0 ? e.GetDP4_Par_a() + e.GetDP4_Par_b() * std::log(s.chilling)
                                 : e.GetDP4_Par_a();

  // Leaf fall: five cold days in a row after the earliest day, or the day of
  // the leaf-fall fixpoint at the latest.
  if (d >= e.GetDP4_t_xs1() && s.leaf_fall_day <= 0 && s.start_day > 0) {
    s.cold_days = w.t7 < e.GetDP4_T_xylstop() ? s.cold_days + 1 : 0;
    const int j = e.GetDP4_SPSLF();  // 1..n, checked when the table is read
    if (s.cold_days >= kColdDaysForLeafFall || d >= e.GetJulDays()[j]) {
      if (q) {
        q[j + 1] += d - q[j];
        q[j] = d;
        // Earlier fixpoints still open or out of order close the day before.
        for (int p = 1; p < j; ++p)
          if (q[p] > d || q[p] < 0 || q[p - 1] > q[p]) q[p] = d - 1;
      }
      s.leaf_fall_day = d;
    }
  }
}

}  // namespace

double SigmoidForcingRate(double t, double base) {
  if (!(t > base)) return 0;
  return 28.4 / (1 + std::exp(-0.185 * (t - base - 18.4)));
}

double DegreeDayRate(double t, double base, bool inclusive) {
  return (t > base || (inclusive && t == base)) ? t - base : 0;
}

double ChillingRate(double t, double offset_1, double optimum, double offset_2) {
  if (t <= offset_1 || t >= offset_2) return 0;
  if (t <= optimum) return (t - offset_1) / (optimum - offset_1);
  return (t - offset_2) / (optimum - offset_2);
}

double DroughtStress(double x, double h_redu_dry) {
  if (!(h_redu_dry < 150) || !(x >= h_redu_dry)) return 0;
  const double g = (x - h_redu_dry) / (150 - h_redu_dry);
  return g > 1 ? 1 : g;
}

double StressedRate(double rate, double stress, double stress_factor) {
  return stress_factor > 0 ? (stress * stress_factor + 1) * rate : rate;
}

int CellPhase(const double* q, int n, int d) {
  if (n < 1 || d <= q[1] || q[1] <= 0) return 1;
  for (int m = 2; m <= n; ++m)
    if (q[m] >= d || q[m] <= 0) return m;
  return n;
}

void AdvanceCellFixpointDays(const landuse_entry& entry, double* q, int d) {
  const int n = entry.GetFixpointCount();
  const int m = CellPhase(q, n, d);
  q[m] = d;
  if (m < n) q[m + 1] = entry.GetJulDays()[m + 1] + d;
}

void StepPhenology(const landuse_entry& entry, int d, const phenology_weather& weather,
                   phenology_state& state) {
  const int method = entry.GetMethod();
  if (method == kMethodDynamicPhenology1 || entry.IsStartForced()) {
    StepForced(entry, d, weather, state);
    return;
  }
  switch (method) {
    case kMethodDynamicPhenology2:
      StepMethod4(entry, d, weather, state);
      break;
    case kMethodDynamicPhenology3:
      StepMethod5(entry, d, weather, state);
      break;
    case kMethodDynamicPhenology4:
      StepMethod6(entry, d, weather, state);
      break;
    default:
      break;
  }
}

}  // namespace tavro
