// Soil hydraulic and thermal lookup tables of one soil layer.
//
// Inputs: the van Genuchten–Mualem parameters and dry thermal values of a
// layer (soil_layer_parameters), filled by the soil-table reader.
// Outputs: per-layer lookup tables built once (soil_hydraulic_tables,
// soil_freezing_curve) and the lookups the soil model calls for every layer
// of every cell: suction, water content and relative conductivity at 30 fixed
// suctions, the unfrozen water fraction over temperature with its slope, and
// the volumetric heat capacity.
// Units: suction in m of water, water content in m3/m3, alpha in 1/m,
// temperatures in degrees C; conductivities relative (0..1).
//
// The lookups read only their arguments, allocate nothing and take no lock:
// they are safe in parallel cell loops. The builders run single-threaded.
#pragma once

namespace tavro {

// Number of fixed suctions of the hydraulic tables (elements 1..30).
inline constexpr int kSoilTableSize = 30;

// The fixed suctions in m, elements 1..30 (element 0 is never read).
inline constexpr double kFixedSuctions[kSoilTableSize + 1] = {
    0,    0,   0.0005, 0.001, 0.002, 0.005, 0.007, 0.01, 0.02, 0.03, 0.05,
    0.07, 0.1, 0.15,   0.2,   0.3,   0.4,   0.6,   0.8,  1.2,  1.6,  2.6,
    3.45, 6.9, 20,     35,    50,    75,    100,   125,  150};

// Points of the freezing curve (elements 0..N) and its coldest temperature.
inline constexpr int kFreezingCurvePoints = 1000;
inline constexpr double kFreezingCurveTMin = -10;  // degrees C

// Parameters of one soil layer as the soil table gives them.
struct soil_layer_parameters {
  double theta_sat = 0;            // saturated water content, m3/m3
  double theta_res = 0;            // residual water content, m3/m3
  double alpha = 0;                // van Genuchten alpha, 1/m
  double Par_n = 0;                // van Genuchten n
  double Par_m = 0;                // van Genuchten m, normally 1 - 1/n
  double Par_tau = 0.5;            // Mualem tortuosity exponent
  double ksat = 0;                 // saturated conductivity (soil-table unit)
  double DryHeatCapacity = -1;     // of the dry soil; -1 = not given
  double DryDensity = -1;          // of the dry soil; -1 = not given
  double DryThermalConduct = -1;   // of the dry soil; -1 = not given
};

// Hydraulic lookup tables of one layer, indexed like the fixed suctions.
// One water content table serves both the suction and the conductivity
// lookups (their contents are the same).
struct soil_hydraulic_tables {
  double suction[kSoilTableSize + 1];  // m, the fixed suctions (1..30)
  double theta[kSoilTableSize + 1];    // 0: theta_sat, 1..29: theta(suction), 30: theta_res
  double k_rel[kSoilTableSize + 1];    // 1..29: Mualem Kr(suction), 30: 0
  // Water contents 1..30 never rise (the van Genuchten curve of a sound
  // parameter set): a water content then lies in exactly one segment.
  bool theta_nonincreasing = false;
  // Slopes in theta of the suction and of Kr over segment k (1..29, from
  // knot k to k + 1), taken once from the tables above by BuildLayerTables
  // for the lookups' derivatives.
  double suction_slope[kSoilTableSize + 1] = {};
  double k_rel_slope[kSoilTableSize + 1] = {};
};

// Freezing curve of one layer: unfrozen fraction U and its temperature slope
// S at T_i = i * t_min / N, and the temperature shift H at relative
// saturation i / N.
struct soil_freezing_curve {
  double t_min = kFreezingCurveTMin;                 // degrees C
  double unfrozen[kFreezingCurvePoints + 1] = {};    // U, 0..1
  double slope[kFreezingCurvePoints + 1] = {};       // S = dU/dT, 1/K
  double shift[kFreezingCurvePoints + 1] = {};       // H, K (negative or 0)
  // |H| never grows with the relative saturation (a wetter layer never
  // freezes at a colder temperature): set by BuildFreezingCurve.
  bool shift_nonincreasing = false;
  // Lower bounds, for GetUnfrozenFractionForFlow's search, on how fast U
  // falls per table step (fall) and |H| per step of relative saturation
  // (rise) over runs of elements: level L, block b holds the least over the
  // blocks b .. b + 2^L - 1 of kFreezingBlock steps each (as float, rounded
  // towards 0). Set by BuildFreezingCurve.
  static constexpr int kFreezingBlock = 8;
  static constexpr int kFreezingBlocks =
      (kFreezingCurvePoints + kFreezingBlock - 1) / kFreezingBlock;
  static constexpr int kFreezingLevels = 7;
  static_assert((1 << kFreezingLevels) >= kFreezingBlocks, "the levels must span the table");
  float least_fall[kFreezingLevels][kFreezingBlocks] = {};
  float least_rise[kFreezingLevels][kFreezingBlocks] = {};
};

// Fills the hydraulic tables of a layer from its van Genuchten–Mualem
// parameters: Se = (1 + (alpha psi)^n)^-m, theta = (theta_sat - theta_res) Se
// + theta_res, Kr = Se^tau (1 - (1 - Se^(1/m))^m)^2.
void BuildLayerTables(const soil_layer_parameters& layer, soil_hydraulic_tables& tables);

// Fills the freezing curve of a layer. suction_per_kelvin turns a temperature
// below 0 degrees C into a suction, psi = |suction_per_kelvin * T| (m/K).
void BuildFreezingCurve(const soil_layer_parameters& layer, double suction_per_kelvin,
                        soil_freezing_curve& curve, double t_min = kFreezingCurveTMin);

// Suction (m) at water content theta: 0 at or above theta_sat, 150 at or
// below theta_res, linear in theta between the table's knots.
double GetSuctionFromTheta(const soil_hydraulic_tables& tables, double theta);

// The segment k (1..29, theta_k > theta >= theta_(k+1)) of a water content
// between the table's ends that the lookups interpolate in, found by search.
int SearchThetaSegment(const soil_hydraulic_tables& tables, double theta);

// The same segment, trying `segment` first: taken when it holds theta in a
// table that never rises (there only one segment does), else the searched
// one, which is then kept in `segment`. Inline, as the soil model's inner
// loops call it for every layer and iteration.
inline int FindThetaSegment(const soil_hydraulic_tables& tables, double theta, int& segment) {
  const double* wc = tables.theta;
  const int k = segment;
  if (tables.theta_nonincreasing && k >= 1 && k < kSoilTableSize && wc[k] > theta &&
      theta >= wc[k + 1])
    return k;
  return segment = SearchThetaSegment(tables, theta);
}

// The same suction for a caller that asks about nearby water contents in
// turn: `segment` (start with 0) remembers the segment of the last answer
// and is tried first.
inline double GetSuctionFromTheta(const soil_hydraulic_tables& tables, double theta,
                                  int& segment) {
  const double* wc = tables.theta;
  // Saturation is tested first: a layer with theta_sat = theta_res is
  // saturated (suction 0) at its one water content.
  if (theta >= wc[1]) return 0;
  if (theta <= wc[kSoilTableSize]) return tables.suction[kSoilTableSize];
  const int k = FindThetaSegment(tables, theta, segment);
  const double f = (theta - wc[k + 1]) / (wc[k] - wc[k + 1]);
  return tables.suction[k] * f + tables.suction[k + 1] * (1 - f);
}

// The same suction with its slope dpsi/dtheta (m per unit of water
// content, negative) into `slope`, from one search of the table: the slope
// of the segment theta lies in, 0 at or above saturation and at or below
// the residual content, where the lookup is constant. The Newton iteration
// of the soil column takes its heads' derivatives from it.
inline double GetSuctionAndSlope(const soil_hydraulic_tables& tables, double theta, int& segment,
                                 double& slope) {
  const double* wc = tables.theta;
  const double suction = GetSuctionFromTheta(tables, theta, segment);
  slope = 0;
  if (theta >= wc[1] || theta <= wc[kSoilTableSize]) return suction;
  // The lookup left the segment it interpolated in `segment`.
  slope = tables.suction_slope[segment];
  return suction;
}

// The water content at which GetSuctionFromTheta gives psi: its exact
// inverse, linear in psi between the knots (unlike GetThetaFromSuction,
// which takes the knots as steps below 0.001 m); theta_sat at or below 0,
// theta_res at or above the last suction.
// `knot` (1..29) is tried first as the interval s[knot] <= psi < s[knot + 1]
// of the answer (the fixed suctions rise from knot 1 on, so that only one
// interval holds psi): a hint, any value gives the same answer.
inline double InvertSuctionLookup(const soil_hydraulic_tables& tables, double psi, int knot = 0) {
  const double* wc = tables.theta;
  const double* s = tables.suction;
  if (!(psi > 0)) return wc[1];
  if (psi >= s[kSoilTableSize]) return wc[kSoilTableSize];
  int lo = 1, hi = kSoilTableSize;  // s[lo] <= psi < s[hi]
  if (knot >= 1 && knot < kSoilTableSize && s[knot] <= psi && psi < s[knot + 1]) {
    lo = knot;
    hi = knot + 1;
  }
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    (s[mid] <= psi ? lo : hi) = mid;
  }
  return wc[hi] + (wc[lo] - wc[hi]) * (s[hi] - psi) / (s[hi] - s[lo]);
}

// Slope dKr/dtheta of the relative conductivity lookup at the smaller of
// theta_a and theta_b, with respect to theta_a: 0 where theta_b is the
// smaller one or the lookup is constant (at or above saturation, below the
// residual content).
inline double GetKRelSlope(const soil_hydraulic_tables& tables, double theta_a, double theta_b,
                           int& segment) {
  const double* wc = tables.theta;
  if (theta_b < theta_a || wc[kSoilTableSize] > theta_a || theta_a >= wc[1]) return 0;
  return tables.k_rel_slope[FindThetaSegment(tables, theta_a, segment)];
}

// Water content at suction psi (m): theta_sat at or below 0, theta_res at or
// above 150, linear in psi between knots; below a suction of 0.001 m the
// knots are used without interpolation.
double GetThetaFromSuction(const soil_hydraulic_tables& tables, double psi);

// Relative conductivity at the smaller of theta_a and theta_b: 1 at or above
// theta_sat, 0 below theta_res, linear in theta between knots.
double GetKRelFromTheta(const soil_hydraulic_tables& tables, double theta_a, double theta_b);

// The same conductivity, trying the remembered `segment` first (as the
// suction lookup above does).
inline double GetKRelFromTheta(const soil_hydraulic_tables& tables, double theta_a,
                               double theta_b, int& segment) {
  const double theta = theta_a < theta_b ? theta_a : theta_b;
  const double* wc = tables.theta;
  if (wc[kSoilTableSize] > theta) return tables.k_rel[kSoilTableSize];
  if (theta >= wc[1]) return 1;
  const int k = FindThetaSegment(tables, theta, segment);
  const double f = (theta - wc[k + 1]) / (wc[k] - wc[k + 1]);
  return tables.k_rel[k] * f + tables.k_rel[k + 1] * (1 - f);
}

// Unfrozen water fraction of a layer at temperature T and water content theta:
// the freezing curve shifted towards colder temperatures by the shift read at
// the layer's relative saturation. 1 above 0 degrees C; where the shifted
// temperature lies below t_min, the curve's value at t_min (continuous in T
// and theta).
// theta_sat <= theta_res counts as relative saturation 1.
double GetUnfrozenFraction(const soil_layer_parameters& layer, const soil_freezing_curve& curve,
                           double temperature, double theta);

// The unfrozen fraction the layer's water flows with at temperature T and
// water content theta, given f = GetUnfrozenFraction there: the fraction
// whose share of theta is the most unfrozen water the layer holds at T at
// any water content up to theta (segment by segment of the shift table,
// each one's most found exactly: at its ends, where its shifted temperature
// passes a knot of the freezing table, and at the vertices between). Where
// more water leaves the layer more unfrozen water, it is f; where the
// freezing curve alone has each increment of water frozen with more than
// the whole of it (up to a tenth of the pore range below saturation at a few
// degrees of frost), the unfrozen water stays as much as the drier content
// held, and the rest is ice. Continuous in T and theta and never below f.
// Where frost is deep the unfrozen water of the contents above the one that
// just thaws is nearly flat, so that many segments between the two are
// judged one by one; ranges of segments that cannot hold more than the most
// found are passed over whole.
double GetUnfrozenFractionForFlow(const soil_layer_parameters& layer,
                                  const soil_freezing_curve& curve, double temperature,
                                  double theta, double f);

// dU/dT (1/K) for the same arguments: 0 where the shifted temperature lies
// at or above 0 degrees C or below t_min, computed at t_min itself.
double GetUnfrozenFractionSlope(const soil_layer_parameters& layer,
                                const soil_freezing_curve& curve, double temperature,
                                double theta);

// Volumetric heat capacity of a layer: theta rho (fu cw + (1 - fu) ci(T)) +
// DryDensity DryHeatCapacity + additional_term, with the ice term ci linear
// from ci0 at 0 degrees C to ci20 at -20 degrees C and constant beyond.
double GetHeatCapacity(const soil_layer_parameters& layer, double temperature,
                       double unfrozen_fraction, double additional_term, double theta,
                       double rho, double cw, double ci0, double ci20);

// Column forms over layers 1..layer_count; every array is indexed by layer
// (element 0 is not read). The two freezing forms do nothing when
// temperature is null or layer_count < 1; the heat capacity form does nothing
// when layer_count < 1.
void GetUnfrozenFraction(int layer_count, const soil_layer_parameters* layers,
                         const soil_freezing_curve* curves, double* fraction,
                         const double* temperature, const double* theta);
// flow: GetUnfrozenFractionForFlow of each layer, given its unfrozen fraction.
void GetUnfrozenFractionForFlow(int layer_count, const soil_layer_parameters* layers,
                                const soil_freezing_curve* curves, double* flow,
                                const double* fraction, const double* temperature,
                                const double* theta);
void GetUnfrozenFractionSlope(int layer_count, const soil_layer_parameters* layers,
                              const soil_freezing_curve* curves, double* slope,
                              const double* temperature, const double* theta);
void GetHeatCapacity(int layer_count, const soil_layer_parameters* layers,
                     const double* temperature, double* heat_capacity,
                     const double* unfrozen_fraction, const double* additional_term,
                     const double* theta, double rho, double cw, double ci0, double ci20);

}  // namespace tavro
