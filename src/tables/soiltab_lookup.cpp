// Soil hydraulic and thermal lookup tables (see soiltab_lookup.h).
// Van Genuchten (1980) retention curve with the Mualem (1976) conductivity
// model; the freezing curve applies the retention curve to the suction that
// a temperature below 0 degrees C induces (generalised Clapeyron equation).
#include "tables/soiltab_lookup.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace tavro {

namespace {

constexpr int kN = kFreezingCurvePoints;

// Relative saturation at suction psi (m).
double VanGenuchtenSaturation(const soil_layer_parameters& p, double psi) {
  return std::pow(1 / (1 + std::pow(p.alpha * psi, p.Par_n)), p.Par_m);
}

double MualemRelativeConductivity(const soil_layer_parameters& p, double se) {
  const double inner = 1 - std::pow(1 - std::pow(se, 1 / p.Par_m), p.Par_m);
  // Where Se^(1/m) is lost in rounding (steep curves at large suctions, Se
  // underflowed to 0) the conductivity is 0: Se^tau of a negative tau may
  // be infinite there, and 0 * inf no number.
  if (inner == 0) return 0;
  return std::pow(se, p.Par_tau) * inner * inner;
}

// Binary search over elements 1..30 of a monotone table: the largest index
// k whose element is not yet at or past the sought value, where
// at_or_past(i) tells whether element i is. Callers have excluded values at
// or beyond the table's ends, so k lies in 1..29; the clamp only keeps an
// unordered value (NaN) inside the table.
template <typename AtOrPast>
int FindKnot(AtOrPast at_or_past) {
  int lo = 1;
  int hi = kSoilTableSize;
  int mid = (hi - 1) / 2 + 1;
  while (lo <= hi) {
    if (at_or_past(mid))
      hi = mid - 1;
    else
      lo = mid + 1;
    mid = lo + (hi - lo) / 2;
  }
  return hi < 1 ? 1 : (hi > kSoilTableSize - 1 ? kSoilTableSize - 1 : hi);
}

// k with theta_k > theta >= theta_(k+1) in the decreasing water content table.
int FindThetaKnot(const double* wc, double theta) {
  return FindKnot([wc, theta](int i) { return theta >= wc[i]; });
}

// The same k in a table that never rises, found without a branch that
// depends on theta (a remembered segment that fails is a hard guess for the
// processor's branch prediction): the last knot above theta, by steps that
// halve, in the knots 1..29 (knot 1 lies above theta).
int FindSegmentWithoutBranches(const double* wc, double theta) {
  constexpr int last = kSoilTableSize - 1;
  int k = 1;
  const auto step = [&](int size) {
    const int i = std::min(k + size, last);
    k = wc[i] > theta ? i : k;
  };
  step(16);
  step(8);
  step(4);
  step(2);
  step(1);
  return k;
}

// k with psi_k < psi <= psi_(k+1) in the increasing suction table.
int FindSuctionKnot(const double* psi_table, double psi) {
  return FindKnot([psi_table, psi](int i) { return psi_table[i] >= psi; });
}

// Linear interpolation in a freezing table at the fractional index a
// (0 <= a <= N in use; outside, the end pair is extended).
double InterpolateFreezingTable(const double* table, double a) {
  int i;
  if (!(a < kN))
    i = kN - 1;
  else if (!(a >= 0))
    i = 0;
  else
    i = static_cast<int>(a);
  const double g = a - i;
  return table[i] * (1 - g) + table[i + 1] * g;
}

// The unfrozen fraction U at a shifted temperature below 0 degrees C, of
// index a into the freezing table. Colder than the table's coldest point
// (t_min), U stays that point's: the unfrozen water of a fine-pored layer
// there is still a good part of its water (0.6 in some of the Ammer's
// layers), and cut to nothing at t_min that water froze in an instant,
// its latent heat never taken from the layer, and came back as suddenly
// (a drier layer, whose curve is shifted by several kelvin, lost all its
// unfrozen water far above its own coldest point).
// (A temperature that is no number counts as the coldest.)
double UnfrozenAtIndex(const soil_freezing_curve& curve, double a) {
  return InterpolateFreezingTable(curve.unfrozen, a < kN ? a : kN);
}

// Temperature shift (K, positive) read at the layer's relative saturation.
// A layer without pore-water range (theta_sat <= theta_res) counts as
// saturated.
double FreezingShift(const soil_layer_parameters& p, const soil_freezing_curve& c,
                     double theta) {
  const double range = p.theta_sat - p.theta_res;
  const double r = range > 0 ? (theta - p.theta_res) / range * kN : kN;
  if (!(r > -1)) return std::fabs(c.shift[0]);
  if (r >= kN) return std::fabs(c.shift[kN]);
  const int k = static_cast<int>(r);
  const double f = r - k;
  return std::fabs(c.shift[k + 1] * f + c.shift[k] * (1 - f));
}

using least_steps = float[soil_freezing_curve::kFreezingLevels]
                         [soil_freezing_curve::kFreezingBlocks];

// The least of step(i) (i = 0..N-1, a step below 0 counted as 0) over
// each block, then over runs of 2^L blocks, stored as the float next below.
template <typename Step>
void FillLeastSteps(least_steps& least, Step step) {
  constexpr int block = soil_freezing_curve::kFreezingBlock;
  constexpr int blocks = soil_freezing_curve::kFreezingBlocks;
  for (int b = 0; b < blocks; ++b) {
    double m = HUGE_VAL;
    for (int i = b * block; i < std::min(kN, (b + 1) * block); ++i)
      m = std::min(m, std::max(0.0, step(i)));
    float f = static_cast<float>(m);
    if (static_cast<double>(f) > m) f = std::nextafter(f, 0.0f);
    least[0][b] = f;
  }
  for (int level = 1; level < soil_freezing_curve::kFreezingLevels; ++level)
    for (int b = 0; b + (1 << level) <= blocks; ++b)
      least[level][b] = std::min(least[level - 1][b], least[level - 1][b + (1 << (level - 1))]);
}

// The least step of elements first..last from such a table: the least of
// the blocks that hold them (a bound that may lie below the elements' own).
double LeastStep(const least_steps& least, int first, int last) {
  const int a = first / soil_freezing_curve::kFreezingBlock;
  const int b = last / soil_freezing_curve::kFreezingBlock;
  const int level = std::bit_width(static_cast<unsigned>(b - a + 1)) - 1;
  return std::min(least[level][a], least[level][b - (1 << level) + 1]);
}

}  // namespace

void BuildLayerTables(const soil_layer_parameters& layer, soil_hydraulic_tables& tables) {
  const double range = layer.theta_sat - layer.theta_res;
  for (int i = 0; i <= kSoilTableSize; ++i) tables.suction[i] = kFixedSuctions[i];
  tables.theta[0] = layer.theta_sat;
  tables.k_rel[0] = 1;
  for (int i = 1; i < kSoilTableSize; ++i) {
    const double se = VanGenuchtenSaturation(layer, kFixedSuctions[i]);
    tables.theta[i] = range * se + layer.theta_res;
    tables.k_rel[i] = MualemRelativeConductivity(layer, se);
  }
  // At suction 0 the soil is saturated: keep theta_sat to the last bit, so
  // that the lookups' end tests and the table agree.
  tables.theta[1] = layer.theta_sat;
  tables.theta[kSoilTableSize] = layer.theta_res;
  tables.k_rel[kSoilTableSize] = 0;
  tables.theta_nonincreasing = true;
  for (int i = 1; i < kSoilTableSize; ++i)
    if (!(tables.theta[i] >= tables.theta[i + 1])) tables.theta_nonincreasing = false;
  // The slopes over each segment, for the lookups' derivatives. A segment
  // of no width (a layer without pore range) holds no content strictly
  // inside it, so no lookup reads its slope.
  tables.suction_slope[0] = tables.suction_slope[kSoilTableSize] = 0;
  tables.k_rel_slope[0] = tables.k_rel_slope[kSoilTableSize] = 0;
  for (int k = 1; k < kSoilTableSize; ++k) {
    const double width = tables.theta[k] - tables.theta[k + 1];
    const bool open = width != 0;
    tables.suction_slope[k] = open ? (tables.suction[k] - tables.suction[k + 1]) / width : 0;
    tables.k_rel_slope[k] = open ? (tables.k_rel[k] - tables.k_rel[k + 1]) / width : 0;
  }
}

void BuildFreezingCurve(const soil_layer_parameters& layer, double suction_per_kelvin,
                        soil_freezing_curve& curve, double t_min) {
  const double dt = t_min / kN;
  const double n = layer.Par_n;
  const double m = layer.Par_m;
  const double alpha = layer.alpha;
  const double x = std::fabs(suction_per_kelvin);
  double* u = curve.unfrozen;
  double* s = curve.slope;
  double* h = curve.shift;

  curve.t_min = t_min;
  u[0] = 1;
  s[0] = 0;
  double s_max = 0;
  double t_max = 0;
  for (int i = 1; i <= kN; ++i) {
    const double a = std::fabs(x * (i * dt)) * alpha;
    const double an = std::pow(a, n);
    u[i] = std::pow(1 / (1 + an), m);
    // dU/dT: with a = -x alpha T for T < 0, dU/dT = m n alpha x a^(n-1)
    // (1 + a^n)^(-m-1), positive (ice melts as the soil warms). The factor is
    // |x| so that the sign of the caller's factor cannot flip the slope.
    s[i] = std::pow(1 + an, -m - 1) * std::pow(a, n - 1) * m * n * alpha * x;
    if (s[i] > s_max) {
      s_max = s[i];
      t_max = i * dt;
    }
  }

  // The shift of relative saturation i/N: the temperature on the cold side of
  // the slope maximum where the slope has fallen to i/N of its maximum,
  // measured from a point 1 to 1.15 times the maximum's temperature. The
  // constants are the double values of 1.15 + 0.15, 1.15, 1.15 - 1 and
  // (1.15 + 0.15) - 1, as the curves were calibrated with them.
  constexpr double kColdLimit = 1.15 + 0.15;
  constexpr double kScaleCold = 1.15;
  constexpr double kScaleRise = 1.15 - 1;
  constexpr double kScaleSpan = (1.15 + 0.15) - 1;
  // The coldest knot with slope >= target moves warmer as the target grows,
  // so the scan resumes where the previous one stopped.
  int k = kN - 1;
  for (int i = 0; i <= kN; ++i) {
    const double target = i * (1.0 / kN) * s_max;
    double t_star;
    if (s[kN] >= target) {
      t_star = t_min;
    } else {
      while (k >= 1 && s[k] < target) --k;
      if (k < 1) k = 0;
      const double f = (target - s[k + 1]) / (s[k] - s[k + 1]);
      t_star = (k * f + (k + 1) * (1 - f)) * dt;
    }
    if (t_star >= t_max) {
      h[i] = 0;
    } else {
      const double scale = t_star < kColdLimit * t_max
                               ? kScaleCold
                               : 1 + (t_star - t_max) * kScaleRise / (t_max * kScaleSpan);
      h[i] = t_star - scale * t_max;
    }
  }
  curve.shift_nonincreasing = true;
  for (int i = 0; i < kN; ++i)
    if (!(std::fabs(h[i + 1]) <= std::fabs(h[i]))) curve.shift_nonincreasing = false;
  FillLeastSteps(curve.least_fall, [u](int i) { return u[i] - u[i + 1]; });
  FillLeastSteps(curve.least_rise, [h](int i) { return std::fabs(h[i]) - std::fabs(h[i + 1]); });
}

double GetSuctionFromTheta(const soil_hydraulic_tables& tables, double theta) {
  int segment = 0;
  return GetSuctionFromTheta(tables, theta, segment);
}

int SearchThetaSegment(const soil_hydraulic_tables& tables, double theta) {
  const double* wc = tables.theta;
  return tables.theta_nonincreasing ? FindSegmentWithoutBranches(wc, theta)
                                    : FindThetaKnot(wc, theta);
}

double GetThetaFromSuction(const soil_hydraulic_tables& tables, double psi) {
  const double* wc = tables.theta;
  if (psi >= tables.suction[kSoilTableSize]) return wc[kSoilTableSize];
  if (psi <= 0) return wc[0];
  const int k = FindSuctionKnot(tables.suction, psi);
  const double d = tables.suction[k + 1] - tables.suction[k];
  // The two steps below 0.001 m are taken as steps of the curve.
  if (d < 0.001) return wc[k];
  const double f = (psi - tables.suction[k]) / d;
  return wc[k + 1] * f + wc[k] * (1 - f);
}

double GetKRelFromTheta(const soil_hydraulic_tables& tables, double theta_a, double theta_b) {
  int segment = 0;
  return GetKRelFromTheta(tables, theta_a, theta_b, segment);
}

double GetUnfrozenFraction(const soil_layer_parameters& layer, const soil_freezing_curve& curve,
                           double temperature, double theta) {
  if (temperature > 0) return 1;
  const double t = temperature + FreezingShift(layer, curve, theta);
  if (t >= 0) return 1;
  return UnfrozenAtIndex(curve, t * kN / curve.t_min);
}

namespace {

// A content's shifted temperature as an index into the freezing table,
// and its unfrozen fraction there.
struct freezing_point {
  double index;
  double unfrozen;
};

// The point of shifted temperature t (degrees C): unfrozen at or above 0.
freezing_point AtShiftedTemperature(const soil_freezing_curve& curve, double t) {
  const double a = t * kN / curve.t_min;
  return {a, t >= 0 ? 1 : UnfrozenAtIndex(curve, a)};
}

// The most water theta U along a stretch on which both the content and U
// are linear, from (theta_a, u_a) to (theta_b, u_b), where it lies strictly
// inside the stretch (its ends are judged as points), else 0. The water is
// a quadratic there, so its slope along the stretch is linear: rising at
// the start and falling at the end puts the vertex between.
double StretchVertexWater(double theta_a, double u_a, double theta_b, double u_b) {
  const double d_theta = theta_b - theta_a;
  const double d_u = u_b - u_a;
  const double slope_a = d_theta * u_a + d_u * theta_a;
  const double slope_b = d_theta * u_b + d_u * theta_b;
  if (!(slope_a > 0 && slope_b < 0)) return 0;
  const double x = slope_a / (slope_a - slope_b);
  return (theta_a + d_theta * x) * (u_a + d_u * x);
}

// The most unfrozen water, theta U(T + shift(theta)), of the contents of
// segment i of the shift table (relative saturations i / N to (i + 1) / N)
// from its driest content, at `bottom`, up to the fraction g_end of the
// segment, at `top`; or `most` where none holds more. Within the segment
// the shift is linear in the content, and between two knots of the
// freezing table U is linear in the shifted temperature, so on each stretch
// between the temperatures of those knots the water is a quadratic in the
// content: its most lies at a stretch's end, where U is the knot's own
// value, or at the quadratic's vertex.
double SegmentMostUnfrozen(const soil_freezing_curve& curve, double theta0, double width,
                           double g_end, freezing_point bottom, freezing_point top, double most) {
  const double theta_top = theta0 + width * g_end;
  most = std::max({most, theta0 * bottom.unfrozen, theta_top * top.unfrozen});
  // Where the shifted temperature does not fall along the segment, U does
  // not fall as the content grows: the water is most at the ends.
  const double a0 = bottom.index, a1 = top.index;
  if (!(a1 > a0)) return most;
  // The stretches end where the index passes a whole number (and where the
  // shifted temperature passes 0, index 0, above which U is 1); past the
  // table's last knot U is constant.
  double theta_from = theta0, u_from = bottom.unfrozen;
  const double per_index = width * g_end / (a1 - a0);
  const int first = a0 < 0 ? 0 : a0 < kN ? static_cast<int>(a0) + 1 : kN + 1;
  for (int m = first; m < a1 && m <= kN; ++m) {
    const double theta = theta0 + per_index * (m - a0);
    const double u = curve.unfrozen[m];
    most = std::max({most, theta * u, StretchVertexWater(theta_from, u_from, theta, u)});
    theta_from = theta;
    u_from = u;
  }
  return std::max(most, StretchVertexWater(theta_from, u_from, theta_top, top.unfrozen));
}

// The point of knot k of the shift table at temperature T.
freezing_point AtShiftKnot(const soil_freezing_curve& curve, double temperature, int k) {
  return AtShiftedTemperature(curve, temperature + std::fabs(curve.shift[k]));
}

// Whether a content between shift knots lo and hi (contents c_lo, c_hi) may
// hold more unfrozen water than `most`, with a shift that never grows. U
// does not rise along the range, so c_hi U(lo) bounds its water. Where the
// range lies inside the freezing table, U falls at least by the least fall
// of the table steps it spans per step, and the index by the least rise of
// the shift per content (per_rise turns a rise into table steps per unit
// of content): U(c) <= U(lo) - beta (c - c_lo), and the water c U(c) lies
// below a parabola whose top is the closer bound. Near the most water,
// where the plain bound passes every segment, this one passes only the
// few whose water comes close. (The margin of 1e-12 keeps every content
// whose water rounds to within it of `most`.)
bool RangeMayHoldMore(const soil_freezing_curve& curve, int lo, int hi, double c_lo, double c_hi,
                      freezing_point at_lo, freezing_point at_hi, double per_rise,
                      double most) {
  const double u = at_lo.unfrozen;
  if (!(c_hi * u > most)) return false;
  if (!(at_lo.index >= 0 && at_hi.index <= kN)) return true;
  // The table steps the range spans. A range at the table's coldest point
  // spans none, and its shift rises there by no more than rounding hides
  // in the index (beta is then far below what the margin covers).
  const int first_step = std::min(kN - 1, static_cast<int>(at_lo.index));
  const int last_step = std::min(kN - 1, static_cast<int>(at_hi.index));
  const double beta = LeastStep(curve.least_fall, first_step, last_step) *
                      LeastStep(curve.least_rise, lo, hi - 1) * per_rise;
  if (!(beta > 0)) return true;
  const double limit = most / (1 + 1e-12);
  const double a = u + beta * c_lo;
  // The parabola c (a - beta c) is highest at a / (2 beta).
  if (a >= 2 * beta * c_hi) return c_hi * (u - beta * (c_hi - c_lo)) > limit;
  if (a <= 2 * beta * c_lo) return c_lo * u > limit;
  return a * a > 4 * beta * limit;
}

}  // namespace

double GetUnfrozenFractionForFlow(const soil_layer_parameters& layer,
                                  const soil_freezing_curve& curve, double temperature,
                                  double theta, double f) {
  // Unfrozen at theta, every drier content is too: its water, all unfrozen,
  // is less.
  if (!(f < 1) || !(f > 0)) return f;
  const double range = layer.theta_sat - layer.theta_res;
  if (!(range > 0) || !(theta > layer.theta_res)) return f;
  const double at_theta = f * theta;
  const double width = range / kN;
  const auto content = [&](int k) { return layer.theta_res + range * k / kN; };
  // The segment theta lies in first, up to theta.
  const double r = (theta - layer.theta_res) / range * kN;
  int hi = r < kN ? static_cast<int>(r) : kN - 1;
  const double g_end = std::min(1.0, r - hi);
  const double s0 = curve.shift[hi], s1 = curve.shift[hi + 1];
  const freezing_point at_top =
      AtShiftedTemperature(curve, temperature + std::fabs(s1 * g_end + s0 * (1 - g_end)));
  freezing_point at_hi = AtShiftKnot(curve, temperature, hi);
  double most = SegmentMostUnfrozen(curve, content(hi), width, g_end, at_hi, at_top, at_theta);
  // Then the segments below it, as ranges of knots lo..hi. No content holds
  // more unfrozen water than itself, and with a shift that never grows with
  // the water none holds more than the range's wettest content at the
  // fraction of its driest knot, nor more than the closer bound of
  // RangeMayHoldMore: a range whose bound is not above the most found is
  // passed over whole, any other is halved, its middle knot's water
  // counted (deep frost leaves the water nearly flat over many segments,
  // and the middles find its most early) and its wetter half judged first.
  // The ranges still to judge are kept by their driest knots, the wettest
  // range's on top; halving N knots stacks at most log2(N) + 1 of them.
  constexpr int kRanges = 16;
  static_assert((1 << (kRanges - 1)) >= kN, "the ranges of the halving must fit");
  int low[kRanges];
  freezing_point at_low[kRanges];
  int count = 0;
  if (hi > 0) {
    low[0] = 0;
    at_low[0] = AtShiftKnot(curve, temperature, 0);
    count = 1;
  }
  double wettest = content(hi);
  const double per_rise = kN / std::fabs(curve.t_min) / width;
  while (count > 0) {
    const int lo = low[count - 1];
    const freezing_point at_lo = at_low[count - 1];
    const bool more = curve.shift_nonincreasing
                          ? RangeMayHoldMore(curve, lo, hi, content(lo), wettest, at_lo, at_hi,
                                             per_rise, most)
                          : wettest > most;
    if (more && hi - lo > 1) {
      const int mid = lo + (hi - lo) / 2;
      low[count] = mid;
      at_low[count] = AtShiftKnot(curve, temperature, mid);
      most = std::max(most, content(mid) * at_low[count].unfrozen);
      ++count;
      continue;
    }
    const double driest = content(lo);
    if (more) most = SegmentMostUnfrozen(curve, driest, width, 1, at_lo, at_hi, most);
    --count;
    hi = lo;
    wettest = driest;
    at_hi = at_lo;
  }
  // Within rounding of the water at theta itself, the fraction at theta.
  return most > at_theta * (1 + 1e-14) ? most / theta : f;
}

double GetUnfrozenFractionSlope(const soil_layer_parameters& layer,
                                const soil_freezing_curve& curve, double temperature,
                                double theta) {
  if (temperature > 0) return 0;
  const double t = temperature + FreezingShift(layer, curve, theta);
  // Beyond the table's coldest point U stays as it is there.
  if (!(t < 0 && t >= curve.t_min)) return 0;
  return InterpolateFreezingTable(curve.slope, t * kN / curve.t_min);
}

double GetHeatCapacity(const soil_layer_parameters& layer, double temperature,
                       double unfrozen_fraction, double additional_term, double theta,
                       double rho, double cw, double ci0, double ci20) {
  double ci;
  if (temperature >= 0)
    ci = ci0;
  else if (temperature < -20)
    ci = ci20;
  else
    ci = (temperature / -20) * ci20 + (temperature / 20 + 1) * ci0;
  return theta * rho * (unfrozen_fraction * cw + (1 - unfrozen_fraction) * ci) +
         layer.DryDensity * layer.DryHeatCapacity + additional_term;
}

void GetUnfrozenFraction(int layer_count, const soil_layer_parameters* layers,
                         const soil_freezing_curve* curves, double* fraction,
                         const double* temperature, const double* theta) {
  if (temperature == nullptr || layer_count < 1) return;
  for (int j = 1; j <= layer_count; ++j)
    fraction[j] = GetUnfrozenFraction(layers[j], curves[j], temperature[j], theta[j]);
}

void GetUnfrozenFractionForFlow(int layer_count, const soil_layer_parameters* layers,
                                const soil_freezing_curve* curves, double* flow,
                                const double* fraction, const double* temperature,
                                const double* theta) {
  if (temperature == nullptr || layer_count < 1) return;
  for (int j = 1; j <= layer_count; ++j)
    flow[j] = GetUnfrozenFractionForFlow(layers[j], curves[j], temperature[j], theta[j],
                                         fraction[j]);
}

void GetUnfrozenFractionSlope(int layer_count, const soil_layer_parameters* layers,
                              const soil_freezing_curve* curves, double* slope,
                              const double* temperature, const double* theta) {
  if (temperature == nullptr || layer_count < 1) return;
  for (int j = 1; j <= layer_count; ++j)
    slope[j] = GetUnfrozenFractionSlope(layers[j], curves[j], temperature[j], theta[j]);
}

void GetHeatCapacity(int layer_count, const soil_layer_parameters* layers,
                     const double* temperature, double* heat_capacity,
                     const double* unfrozen_fraction, const double* additional_term,
                     const double* theta, double rho, double cw, double ci0, double ci20) {
  for (int j = 1; j <= layer_count; ++j)
    heat_capacity[j] = GetHeatCapacity(layers[j], temperature[j], unfrozen_fraction[j],
                                       additional_term[j], theta[j], rho, cw, ci0, ci20);
}

}  // namespace tavro
