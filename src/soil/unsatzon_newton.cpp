// The search of a soil column's equations in one step (IterateStep, see
// unsatzon_richards.h): plain iterations of the operators, each started
// from the solution of the equations linearised at the last one (the
// Newton step, its active sets for the limiter's rule at each interface,
// and the search along it).
#include <algorithm>
#include <cmath>

#include "core/ctrlc.h"
#include "soil/unsatzon_frozen.h"
#include "soil/unsatzon_richards.h"
#include "tables/soiltab.h"
#include "tables/soiltab_lookup.h"

namespace tavro {

namespace {

// A state of the iteration in water-content units: the contents of the
// updated layers 1..layers, then the fluxes of interfaces 1..interfaces,
// each as the content it moves in layer k over the step, then the lateral
// outflows of layers 1..interfaces.
void ReadState(const richards_column& col, double dt, int layers, int interfaces,
               const double* contents, const double* laterals, double* x) {
  for (int j = 1; j <= layers; ++j) x[j - 1] = contents[j];
  for (int k = 1; k <= interfaces; ++k) {
    x[layers + k - 1] = col.q_down[k] * dt / col.dz[k];
    x[layers + interfaces + k - 1] = laterals[k] * dt / col.dz[k];
  }
}

// The state an iteration starts from: the iterate, the fluxes as they were
// last settled (the limiter judges each interface by the flux below its
// lower layer) and the lateral outflows as last settled (the limiter
// judges the lower layer by them too).
void ReadIterationState(const richards_column& col, double dt, int layers, int interfaces,
                        double* x) {
  const soil_column_work& w = *col.work;
  ReadState(col, dt, layers, interfaces, w.theta_iterate.data(), w.lateral_settled.data(), x);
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
  ReadState(col, dt, layers, interfaces, col.theta, col.work->lateral_outflow.data(), g);
}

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

// The first pass of a Newton step from which the interfaces' rules are
// watched for a cycle.
constexpr int kCycleWatchFrom = 4;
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

// The Newton system of one step as it is assembled: the state y it starts
// from (the unknowns of layers 1..U and the fluxes of interfaces 0..U in
// content units), the rows of its tridiagonal matrix and, once solved, the
// step from y. cs[j] is the change of layer j's content per unit of its
// unknown, ps[j] its suction where the unknown is the suction (else -1).
struct newton_rows {
  int U = 0;  // layers
  int N = 0;  // unknowns, 2 U + 1
  double* lower = nullptr;
  double* diag = nullptr;
  double* upper = nullptr;
  double* rhs = nullptr;
  const double* step = nullptr;
  double* y = nullptr;
  const double* scale = nullptr;  // content per flux of each interface
  double* cs = nullptr;
  double* ps = nullptr;
  // The capped fluxes that fill their layer are held at their values at y
  // (see NewtonStep).
  bool fills_as_values = false;
  bool frozen = false;  // a layer of the column holds ice
};

// The flux of interface k (m/s) at y, and as the solved step leaves it.
double StateFlux(const newton_rows& r, int k) { return r.y[FluxUnknown(k)] / r.scale[k]; }
double SolvedFlux(const newton_rows& r, int k) {
  return (r.y[FluxUnknown(k)] - r.step[FluxUnknown(k)]) / r.scale[k];
}
// The change of layer j's content the solved step makes.
double ContentChange(const newton_rows& r, int j) { return -r.step[ContentUnknown(j)] * r.cs[j]; }

// The share the limiter leaves a flux it holds.
constexpr double kHeldShare = 1.0 / static_cast<double>(1ULL << kLimiterTrials);

// The coefficient of a row for an unknown given per unit of content (a
// layer's unknown is taken per unit of itself).
void SetCoefficient(newton_rows& r, int row, int column, double value) {
  if (column % 2 == 1) value *= r.cs[(column + 1) / 2];
  if (column == row)
    r.diag[row] = value;
  else if (column == row + 1)
    r.upper[row] = value;
  else
    r.lower[column] = value;  // column == row - 1
}

void ClearRow(newton_rows& r, int i) {
  if (i > 0) r.lower[i - 1] = 0;
  r.diag[i] = r.upper[i] = r.rhs[i] = 0;
}

// Each row is scaled to its largest coefficient, so that the pivots
// compare rows of heads and of contents alike. False for a row of zeros.
bool ScaleRow(newton_rows& r, int i) {
  double largest = std::fabs(r.diag[i]);
  if (i > 0) largest = std::max(largest, std::fabs(r.lower[i - 1]));
  if (i + 1 < r.N) largest = std::max(largest, std::fabs(r.upper[i]));
  if (largest == 0) return false;
  // Most rows are of that size already (a flux's own coefficient, a
  // balance's fluxes): dividing by 1 would change nothing.
  if (largest == 1) return true;
  r.diag[i] /= largest;
  if (i > 0) r.lower[i - 1] /= largest;
  if (i + 1 < r.N) r.upper[i] /= largest;
  r.rhs[i] /= largest;
  return true;
}

// The state x (contents of layers 1..layers, then the settled fluxes and
// lateral outflows of interfaces 1..interfaces in content units) as the
// system's unknowns; the other fluxes as the column carries them.
newton_rows LoadNewtonState(richards_column& col, int layers, int interfaces, const double* x) {
  soil_column_work& w = *col.work;
  tridiagonal_system& system = w.newton_system;
  newton_rows r;
  r.U = layers;
  r.N = 2 * layers + 1;
  r.frozen = ColumnFrozen(col);
  r.lower = system.lower.data();
  r.diag = system.diag.data();
  r.upper = system.upper.data();
  r.rhs = system.rhs.data();
  r.step = system.solution.data();
  r.y = w.newton_x.data();
  // Set for the whole step by IterateStep.
  r.scale = w.flux_scale.data();
  r.cs = w.unknown_slope.data();
  r.ps = w.unknown_suction.data();
  const int U = layers;
  for (int j = 1; j <= U; ++j) r.y[ContentUnknown(j)] = x[j - 1];
  for (int k = 0; k <= U; ++k)
    r.y[FluxUnknown(k)] = k >= 1 && k <= interfaces ? x[U + k - 1] : col.q_down[k] * r.scale[k];
  // Each unsaturated layer's unknown is its suction: the heads, and with
  // them the Darcy fluxes and the limiter's reversal, are linear in it,
  // while near saturation a step in the content of 1e-6 can move the head
  // by centimetres across many knots of the table. A saturated (or dry)
  // layer's unknown is its content.
  for (int j = 1; j <= U; ++j) {
    double slope;
    const double suction = IterateSuction(col, j, r.y[ContentUnknown(j)], slope);
    r.cs[j] = slope < 0 ? 1 / slope : 1;
    r.ps[j] = slope < 0 ? suction : -1;
  }
  return r;
}

// The linear model of every interface at the state, with the role it
// starts the step in.
void ModelInterfaces(richards_column& col, const newton_rows& r) {
  soil_column_work& w = *col.work;
  const bool frozen = r.frozen;
  const int U = r.U;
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
      m.value = k == 0 ? w.offered_flux : StateFlux(r, k);
      if (!m.pin) m.value = col.q_down[k];
      continue;
    }
    m.limited = true;
    m.darcy = w.darcy_flux[k];
    m.base = LimiterBase(col, k, m.darcy, StateFlux(r, k - 1), m.capped, &m.fills);
    DarcySlopes(col, k, conductivity_end, carry, m.d_upper, m.d_lower);
    m.head_upper = w.end_head[k];
    m.head_lower = w.end_head[k + 1];
    m.slope_upper = w.end_slope[k];
    m.slope_lower = w.end_slope[k + 1];
    m.flat_heads = frozen && m.slope_upper == 0 && m.slope_lower == 0;
    m.stiffness = w.end_head_per_flux[k] + w.end_head_per_flux[k + 1];
    GuardedOrder(col, k, m.base, m);
    m.role = m.always_darcy ? kFluxDarcy : w.newton_role[k];
  }
}

// The rows of the layers' balances: each layer's residual and the slope of
// its content through the lateral outflow, the same in every pass.
bool AssembleBalanceRows(richards_column& col, double dt, newton_rows& r) {
  soil_column_work& w = *col.work;
  const int U = r.U;
  double* balance = w.balance_residual.data();
  double* balance_slope = w.balance_slope.data();
  double flux_above = StateFlux(r, 0);  // flux of interface j - 1
  for (int j = 1; j <= U; ++j) {
    const double share = r.scale[j];
    double lateral_slope;
    const double lateral = ModelLateral(col, j, dt, lateral_slope);
    const double flux_j = StateFlux(r, j);
    balance[j] = r.y[ContentUnknown(j)] - (w.theta_start[j] + (flux_j - flux_above - lateral -
                                                               w.river_outflow[j] + w.river_inflow[j]) * share);
    balance_slope[j] = 1 + lateral_slope * share;
    flux_above = flux_j;
  }
  for (int j = 1; j <= U; ++j) {
    const int row = ContentUnknown(j);
    ClearRow(r, row);
    r.rhs[row] = balance[j];
    SetCoefficient(r, row, row, balance_slope[j]);
    SetCoefficient(r, row, FluxUnknown(j), -1);
    SetCoefficient(r, row, FluxUnknown(j - 1), r.scale[j] / r.scale[j - 1]);
    if (!ScaleRow(r, row)) return false;
  }
  return true;
}

// The row of interface k's flux: the rule of its role.
bool AssembleFluxRow(richards_column& col, newton_rows& r, int k) {
  const richards_interface& m = col.work->interfaces[k];
  const int row = FluxUnknown(k);
  ClearRow(r, row);
  if (m.pin) {
    r.rhs[row] = r.y[ContentUnknown(m.pin)] - m.pin_content;
    SetCoefficient(r, row, ContentUnknown(m.pin), 1);
  } else if (m.role == kFluxDarcy && m.limited && m.capped && m.fills && !r.fills_as_values) {
    // Capped so that the layer above ends just saturated.
    r.rhs[row] = r.y[ContentUnknown(k)] - ThetaSat(col, k);
    SetCoefficient(r, row, ContentUnknown(k), 1);
  } else if (m.role == kFluxDarcy && m.limited && !m.capped) {
    r.rhs[row] = r.y[row] - m.darcy * r.scale[k];
    SetCoefficient(r, row, row, 1);
    SetCoefficient(r, row, ContentUnknown(k), -m.d_upper * r.scale[k]);
    SetCoefficient(r, row, ContentUnknown(k + 1), -m.d_lower * r.scale[k]);
  } else if (m.role == kFluxMet && !m.flat_heads) {
    r.rhs[row] = m.orientation * (m.head_lower - m.head_upper) - kLimitedReversal;
    SetCoefficient(r, row, ContentUnknown(k), -m.orientation * m.slope_upper);
    SetCoefficient(r, row, ContentUnknown(k + 1), m.orientation * m.slope_lower);
  } else {
    // A met flux of a frozen column whose two end heads are flat (saturated
    // layers, each one's head the one at saturation as it fills) has no row
    // of its heads: it would be a row of zeros, and the system singular. The
    // search then took only half plain steps: a column of the Ammer at -16 K
    // (two saturated layers below its water table, the upper one frozen)
    // took 41,522 iterations in pieces for one inner step. Its flux is held
    // at the limiter's base instead, as a capped flux is, and the model's
    // residual judges the step.
    const double value = !m.limited ? m.value : (m.role == kFluxHeld ? m.base * kHeldShare : m.base);
    r.rhs[row] = r.y[row] - value * r.scale[k];
    SetCoefficient(r, row, row, 1);
  }
  return ScaleRow(r, row);
}

// Interface k's rule changed: its row, and those after it, are assembled
// and solved again.
void MarkRowChanged(richards_column& col, int k, int& first_changed) {
  first_changed = std::min(first_changed, FluxUnknown(k));
  col.work->interfaces[k].row_changed = true;
}

// A layer held at saturation through a flux whose correction turns (the
// flux through its top would have to push water down, through its bottom
// to draw it up) is released; where the limiter would cut the flux
// further than the hold, the flux is the limiter's. True where one
// interface changed.
bool ReleaseHeldLayer(richards_column& col, const newton_rows& r, int& first_changed) {
  soil_column_work& w = *col.work;
  for (int k = 0; k <= r.U; ++k) {
    richards_interface& m = w.interfaces[k];
    if (!m.pin || m.pin_content != ThetaSat(col, m.pin)) continue;
    double natural = m.value;
    if (m.limited) {
      const double d1 = ContentChange(r, k);
      const double d2 = ContentChange(r, k + 1);
      if (m.role == kFluxMet) continue;
      natural = m.role == kFluxHeld
                    ? m.base * kHeldShare
                    : (m.capped ? m.base : m.darcy + m.d_upper * d1 + m.d_lower * d2);
    }
    const double q = SolvedFlux(r, k);
    const bool through_top = m.pin == k + 1;
    if (through_top ? q < natural : q > natural) {
      m.pin = 0;
      MarkRowChanged(col, k, first_changed);
      return true;
    }
    if (m.limited && !m.always_darcy) {
      const double d1 = ContentChange(r, k);
      const double d2 = ContentChange(r, k + 1);
      const double hu = m.head_upper + m.slope_upper * d1;
      const double hl = m.head_lower + m.slope_lower * d2;
      const double o = m.fixed_order ? m.orientation : (natural < 0 ? 1 : -1);
      if (o * (hl - hu) - kLimitedReversal > 0 && -o * natural > 0) {
        m.pin = 0;
        m.role = kFluxMet;
        m.orientation = o;
        MarkRowChanged(col, k, first_changed);
        return true;
      }
    }
  }
  return false;
}

// The role the solution gives limited interface k, with its Darcy (or
// capped) flux b at the solution.
int SolvedRole(const richards_interface& m, const newton_rows& r, int k, double& b) {
  const double d1 = ContentChange(r, k);
  const double d2 = ContentChange(r, k + 1);
  b = m.capped ? m.base : m.darcy + m.d_upper * d1 + m.d_lower * d2;
  return CheckedRole(m, SolvedFlux(r, k), b, m.head_upper + m.slope_upper * d1,
                     m.head_lower + m.slope_lower * d2);
}

// A free layer the solution fills past saturation is held there, through
// its top unless water leaves it upward there (the corrections' order).
// In a frozen column not through a met flux that the solution turns
// against its Darcy flux (the limiter never does): its role is revised
// first. A met flux into a saturated, frozen layer (its head flat as it
// fills) could rise against its Darcy flux, fill the layer and hold it
// full, and a flux that holds a layer is never revised: the search stood
// still at a state that the plain iteration left by 0.013 of water
// content, and the step kept the answer of its pieces, the layer full
// where the whole step leaves it at 0.457. (Skipping the hold also where
// the solution takes a met flux past its Darcy flux kept other steps'
// searches from settling.)
// True where one interface changed.
bool HoldFilledLayer(richards_column& col, const newton_rows& r, int& first_changed) {
  soil_column_work& w = *col.work;
  const int U = r.U;
  for (int j = 1; j <= U; ++j) {
    if (w.interfaces[j - 1].pin == j || (j <= U && w.interfaces[j].pin == j)) continue;
    if (!(r.y[ContentUnknown(j)] + ContentChange(r, j) > ThetaSat(col, j) * (1 + 1e-12))) continue;
    const double q_top = SolvedFlux(r, j - 1), q_bot = j < U ? SolvedFlux(r, j) : 0;
    const int through = q_top <= 0 ? j - 1 : (q_bot >= 0 && j < U ? j : -1);
    if (through < 0 || w.interfaces[through].pin) continue;
    richards_interface& m = w.interfaces[through];
    double b;
    if (r.frozen && m.limited && m.role == kFluxMet && SolvedRole(m, r, through, b) == kFluxHeld)
      continue;
    m.pin = j;
    m.pin_content = ThetaSat(col, j);
    MarkRowChanged(col, through, first_changed);
    return true;
  }
  return false;
}

// The first limited interface whose role the solution contradicts takes
// the role the solution gives it. True where one changed.
bool ReviseLimitedRole(richards_column& col, const newton_rows& r, int& first_changed) {
  soil_column_work& w = *col.work;
  for (int k = 1; k <= r.U; ++k) {
    richards_interface& m = w.interfaces[k];
    if (!m.limited || m.pin) continue;
    double b;
    const int role = SolvedRole(m, r, k, b);
    if (role == kFluxMet && !m.fixed_order && m.orientation != (b < 0 ? 1 : -1)) {
      m.orientation = b < 0 ? 1 : -1;
      MarkRowChanged(col, k, first_changed);
    }
    if (role != m.role) {
      m.role = role;
      MarkRowChanged(col, k, first_changed);
      return true;
    }
  }
  return false;
}

// A pass over the active sets follows from the interfaces' rules alone.
// Where the rules pass `pass` starts from are those of an earlier pass, the
// passes go round that cycle up to the last one (in deep frost a tenth of
// the Newton steps, mostly two rules taking turns): the pass of the same
// place in the cycle's last round, and `cycling` set; else `pass`, its
// rules kept. The rules are watched from pass kCycleWatchFrom on, which
// most steps never reach (a cycle entered before goes on past it).
int PassOverCycleRounds(soil_column_work& w, int slots, int pass, bool& cycling) {
  if (pass < kCycleWatchFrom) return pass;
  const int watched = pass - kCycleWatchFrom;
  interface_rule* rules = w.rule_history.data() + watched * slots;
  for (int k = 0; k < slots; ++k) {
    const richards_interface& m = w.interfaces[k];
    rules[k] = {m.role, m.pin, m.pin_content, m.orientation};
  }
  for (int earlier = 0; earlier < watched; ++earlier) {
    if (!std::equal(rules, rules + slots, w.rule_history.data() + earlier * slots)) continue;
    const int period = watched - earlier;
    cycling = true;
    return pass + (kRolePasses - 1 - pass) / period * period;
  }
  return pass;
}

// Whether the flux of an interface 1..U is capped to fill its layer (its
// row may then fix that layer's content).
bool AnyFillsRow(const richards_interface* interfaces, int U) {
  for (int k = 1; k <= U; ++k)
    if (interfaces[k].limited && interfaces[k].capped && interfaces[k].fills) return true;
  return false;
}

// The linear model solved with the limiter's complementarity at each
// interface by active sets: a pass changes the rule of one interface (and
// may turn the orientation of others); the system is assembled and solved
// again from the first row changed. False when the system is singular.
bool SolveWithActiveSets(richards_column& col, newton_rows& r) {
  soil_column_work& w = *col.work;
  int first_changed = 0;
  bool cycling = false;
  for (int pass = 0; pass < kRolePasses; ++pass) {
    // The whole rounds of a cycle are passed over: the last passes are
    // those the cycle would have reached.
    if (!cycling) pass = PassOverCycleRounds(w, r.U + 1, pass, cycling);
    // A row whose rule did not change is as the last pass left it.
    for (int k = first_changed / 2; k <= r.U; ++k) {
      richards_interface& m = w.interfaces[k];
      if (pass > 0 && !m.row_changed) continue;
      m.row_changed = false;
      if (!AssembleFluxRow(col, r, k)) return false;
    }
    if (!SolveTridiagonal(w.newton_system, r.N, first_changed)) return false;
    first_changed = r.N;
    // One interface at a time: changed all at once, the roles of
    // neighbouring interfaces can swing for ever.
    if (!ReleaseHeldLayer(col, r, first_changed) && !HoldFilledLayer(col, r, first_changed) &&
        !ReviseLimitedRole(col, r, first_changed))
      break;
  }
  return true;
}

// The next state from the solved step: the contents into theta_iterate,
// the fluxes of interfaces 1..interfaces into q_down.
void WriteNewtonResult(richards_column& col, const newton_rows& r, int interfaces) {
  soil_column_work& w = *col.work;
  const soil_entry& soil = *col.soil;
  const int U = r.U;
  for (int k = 0; k <= U; ++k)
    if (w.interfaces[k].limited) w.newton_role[k] = w.interfaces[k].role;
  for (int j = 1; j <= U; ++j) {
    w.unknown_step[j] = -r.step[ContentUnknown(j)];
    const double content =
        r.ps[j] >= 0 ? InvertSuctionLookup(soil.tables[j], r.ps[j] + w.unknown_step[j],
                                           w.head_segment[j]) / UnfrozenFactor(col, j)
                     : r.y[ContentUnknown(j)] + w.unknown_step[j];
    w.theta_iterate[j] = std::clamp(content, ThetaRes(col, j), ThetaSat(col, j));
  }
  // The lateral outflows stay as the iteration left them at x: moved along
  // their slopes, which the kinks of the drainable water make unreliable,
  // they set the state off more than they bring it on.
  for (int k = 1; k <= std::min(interfaces, U); ++k) {
    col.q_down[k] = SolvedFlux(r, k);
    w.lateral_settled[k] = w.lateral_outflow[k];
  }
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
  newton_rows r = LoadNewtonState(col, layers, interfaces, x);
  ModelInterfaces(col, r);
  if (!AssembleBalanceRows(col, dt, r)) return false;
  if (!SolveWithActiveSets(col, r)) {
    // The row of a capped flux that fills its layer fixes that layer's
    // content, not the flux. Another row may fix the same content: that of
    // the flux through the layer's top where it holds the layer, or that of
    // a limited flux above whose heads meet where the upper head is flat.
    // The system is then singular, the fluxes about the layer fixed by no
    // row; in deep frost most of the frozen columns' singular systems were
    // such. The Newton step is then taken with the capped fluxes held at
    // their caps at the state (the model's residual judges it all the same).
    if (!AnyFillsRow(col.work->interfaces.data(), r.U)) return false;
    r.fills_as_values = true;
    ModelInterfaces(col, r);
    if (!SolveWithActiveSets(col, r)) return false;
  }
  WriteNewtonResult(col, r, interfaces);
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

// The end heads of the state's contents and their slopes, which the
// model's residual and the Newton step share.
void SetEndHeads(richards_column& col, double dt, int layers, const double* x) {
  soil_column_work& w = *col.work;
  for (int j = 1; j <= layers; ++j) {
    double slope;
    w.end_head[j] = Centre(col, j) - IterateSuction(col, j, x[j - 1], slope);
    w.end_slope[j] = -slope;
    w.end_head_per_flux[j] = w.end_slope[j] * dt / col.dz[j];
  }
}

// The state (into x and the column) a share s of the Newton step from
// search_base leads to: along the step in each layer's unknown (its suction
// or its content).
void PlaceAlongStep(richards_column& col, double dt, int layers, int interfaces, double s,
                    double* x) {
  soil_column_work& w = *col.work;
  const double* base = w.search_base.data();
  const double* step = w.search_step.data();
  const int M = layers + 2 * interfaces;
  for (int i = 0; i < M; ++i) x[i] = base[i] + s * step[i];
  for (int j = 1; j <= layers; ++j) {
    const double psi = w.unknown_suction[j];
    const double content =
        psi >= 0 ? InvertSuctionLookup(col.soil->tables[j], psi + s * w.unknown_step[j],
                                      w.head_segment[j]) /
                     UnfrozenFactor(col, j)
                 : base[j - 1] + s * w.unknown_step[j];
    x[j - 1] = std::clamp(content, ThetaRes(col, j), ThetaSat(col, j));
  }
  WriteIterationState(col, dt, layers, interfaces, x);
}

// The share of the Newton step from search_base (at most 1) within which
// the linear model holds for every layer. A layer whose unknown is its
// content moves at most into the neighbouring segment of its suction
// table, where the model holds (the table of a frozen layer is read at its
// unfrozen share). A frozen layer whose unknown is its suction moves at
// most two segments of the table: its unfrozen share often lies in the dry
// end, where the suction's slope grows many times from one knot to the
// next, and a step over more knots, taken along the slope of the first,
// overshot the content that the balances had asked for many times (it was
// the steps of these layers that kept the search of a frozen column from
// settling).
double NewtonStepReach(const richards_column& col, int layers) {
  const soil_column_work& w = *col.work;
  const double* base = w.search_base.data();
  double share = 1;
  for (int j = 1; j <= layers; ++j) {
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
  return share;
}

// The next iteration starts from what the last plain iteration left: its
// contents and lateral outflows.
void StartFromPlainIterate(richards_column& col, int layers, int interfaces) {
  soil_column_work& w = *col.work;
  for (int j = 1; j <= layers; ++j) w.theta_iterate[j] = col.theta[j];
  for (int k = 1; k <= interfaces; ++k) w.lateral_settled[k] = w.lateral_outflow[k];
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
      StartFromPlainIterate(col, U, Q);
      for (int k = 0; k <= col.n; ++k) w.newton_role[k] = kFluxDarcy;
      searching = false;
      continue;
    }
    SetEndHeads(col, dt, U, x);
    const double model_residual = ModelResidual(col, dt, U, Q, x);
    if (searching && M == search_size &&
        !(model_residual < (1 - 1e-4 * share) * base_residual) && share > kSmallestShare) {
      share /= 2;
      PlaceAlongStep(col, dt, U, Q, share, x);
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
      StartFromPlainIterate(col, U, Q);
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
    share = NewtonStepReach(col, U);
    if (share < 1) {
      PlaceAlongStep(col, dt, U, Q, share, x);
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

}  // namespace tavro
