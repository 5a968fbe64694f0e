// Richards equation operators of one soil column: one plain iteration of
// the layered finite-difference scheme (heads from the water content,
// fluxes at the layer boundaries, corrections against over- and
// under-saturation, the new water content), and the solve of the column's
// equations: a Newton iteration whose steps are checked by that plain
// iteration until what it would change lies within the tolerance
// (unsatzon_newton.cpp).
//
// Layers 1..n, index 0 the surface. z: "geodetic_heads" (z[0] the surface,
// z[j] the bottom of layer j, m); dz = soil thickness (m); fluxes q_down[j]
// across the bottom of layer j in m/s, positive upward (q_down[0] < 0 is
// infiltration). Water balance of layer j over the inner step dt:
//   theta(j) = theta_start(j) + (q_down(j) - q_down(j-1) - lateral_outflow(j)
//              - river_outflow(j) + river_inflow(j)) dt / dz(j).
// The bottom of the profile is closed (q_down[n] stays as the caller set it,
// 0): water leaves a column only through the surface, the lateral outflow and
// the withdrawals the caller books (uptake, baseflow).
//
// Plain functions on the column's vectors (the worker's own); they allocate
// nothing, lock nothing and call only the soil entry's lookups.
#pragma once

#include <algorithm>
#include <cmath>

#include "soil/unsatzon_state.h"
#include "tables/soiltab.h"

namespace tavro {

struct river_cell;

// Suction (m) at which a layer holds its field-capacity water content.
inline constexpr double kFieldCapacitySuction = 3.45;

// What the operators of one column see.
struct richards_column {
  int n = 0;                           // layers
  const soil_entry* soil = nullptr;    // theta_sat, theta_res, lookups, maxratio
  const double* z = nullptr;           // geodetic heads 0..n, m
  const double* dz = nullptr;          // thickness 0..n, m
  const double* ksat = nullptr;        // effective saturated conductivity 0..n, m/s
  const double* unfrozen = nullptr;    // unfrozen fraction per layer; null: unfrozen
  const double* field_capacity = nullptr;  // content at 3.45 m suction per layer; null: looked up
  double* theta = nullptr;             // water content 0..n (the current iterate)
  double* heads = nullptr;             // hydraulic heads 0..n, m
  double* q_down = nullptr;            // 0..n, m/s
  soil_column_work* work = nullptr;    // theta_start, theta_iterate, lateral_outflow ...
  int g = 1;                           // groundwater layer
  double gw_distance = 0;              // table elevation - surface, m (negative below)
  int lowest_active_layer = 1;
  int clay_layer = 0;                  // 0: none
  double clay_ksat = 0;                // m/s
  double flussdichte = 0;              // drainage density of the subbasin
  double tan_beta = 0;                 // slope, "tangens_beta"
  int drainage_level = 0;              // layer of the drain; 0: no drainage
  double drainage_distance = 0;        // m
  double cellsize = 0;                 // m
  double max_infiltration = HUGE_VAL;  // m/s; the reduced k_sat when layer 1 is frozen
  river_cell* river = nullptr;         // the cell's river (groundwater model on); null: none
  // The limit AssembleFluxes applies at each interface; null:
  // LimitInterlayerFlux, the model's. Another rule put here solves the
  // same column under it, for comparing rules on one column.
  double (*limit_interface)(richards_column& col, int k, double dt) = nullptr;
};

// Rates the flux assembly and the corrections set (m/s).
struct richards_rates {
  double drainage_rate = 0;
  double river_infiltration_rate = 0;
  double exfiltration_rate = 0;
};

// Unfrozen fraction of layer j (1 when the column is not frozen).
inline double UnfrozenFactor(const richards_column& col, int j) {
  return col.unfrozen ? col.unfrozen[j] : 1.0;
}

// A layer's saturated and residual water content, and the elevation of its
// centre (m).
inline double ThetaSat(const richards_column& col, int j) { return col.soil->layers[j].theta_sat; }
inline double ThetaRes(const richards_column& col, int j) { return col.soil->layers[j].theta_res; }
inline double Centre(const richards_column& col, int j) { return (col.z[j - 1] + col.z[j]) / 2; }

// The water content a layer's suction is looked up at: its unfrozen share,
// of no more than the saturated content. Beyond saturation the head stays
// that of the saturated layer, as an unfrozen layer's does (its suction is
// 0 there): a frozen layer's head went on rising with the water a trial
// flux would push into a full layer, and the limiter judged that water.
inline double SuctionContent(const richards_column& col, int j, double theta) {
  return UnfrozenFactor(col, j) * std::min(theta, ThetaSat(col, j));
}

// Trials of the flux limiter: a limited flux cut to nothing is its unlimited
// value halved this many times (exact for normal numbers), the smallest
// flux the limiter gives.
inline constexpr int kLimiterTrials = 51;

// The reversal (m) of the two heads the limiter accepts, and the one a
// limited flux leaves: the edge of that band, so that a flux limited
// joins the unlimited one where the limit sets in. A limited flux at which
// the heads met would jump there by up to 1 mm of head: the column's
// equations would not be continuous, and near that edge had no solution
// (the iteration swung between the two) or two.
inline constexpr double kReversalAllowed = 0.001;
inline constexpr double kLimitedReversal = kReversalAllowed;

// Start layer i extended downward while the next layer exchanges water with
// a river.
int ExtendByRiverLayers(const richards_column& col, int start);

// Last layer whose head ComputeLayerConductivities computes (never n: the
// head of the bottom layer is kept from the state).
int ConductivityRangeEnd(const richards_column& col);
// Last interface AssembleFluxes computes (interface j between j and j+1).
int FluxRangeEnd(const richards_column& col);
// Lowest layer RedistributeOversaturation corrects.
int OversaturationRangeEnd(const richards_column& col);
// Last layer UpdateThetaAndError updates.
int UpdateRangeEnd(const richards_column& col);

// Water content layer j would have with the current fluxes.
inline double LayerBalance(const richards_column& col, int j, double dt) {
  const soil_column_work& w = *col.work;
  return w.theta_start[j] + (col.q_down[j] - col.q_down[j - 1] - w.lateral_outflow[j] -
                             w.river_outflow[j] + w.river_inflow[j]) *
                                dt / col.dz[j];
}

// Heads of the active layers from the water content (first_iteration: also
// the suction at theta_start).
void ComputeLayerConductivities(richards_column& col, bool first_iteration);

// Darcy flux between a layer with head h1 and the layer below with head h2,
// conductivity K, thicknesses dz1 and dz2: K (h1 - h2) / (-(dz1 + dz2) / 2).
inline double ComputeDarcyFlux(double k, double h1, double h2, double dz1, double dz2) {
  return k * (h1 - h2) / (-(dz1 + dz2) / 2);
}

// Conductivity (m/s) at interface j from the relative conductivities k1, k2
// of the two layers: the smaller raised to 1/maxratio of the larger, a zero
// one taking the other's; above interface g - 1 the larger of the two
// conductivities, from g - 1 on their thickness-weighted harmonic mean.
inline double InterfaceConductivity(double k1, double k2, double maxratio, double ksat1,
                                    double ksat2, double dz1, double dz2, bool above_table) {
  if (k1 > k2 * maxratio)
    k2 = k1 / maxratio;
  else if (k2 > k1 * maxratio)
    k1 = k2 / maxratio;
  if (k1 == 0) k1 = k2;
  if (k2 == 0) k2 = k1;
  const double c1 = k1 * ksat1;
  const double c2 = k2 * ksat2;
  if (above_table) return std::max(c1, c2);
  const double denominator = c2 * dz1 + c1 * dz2;
  if (denominator == 0) return 0;
  return c1 * c2 * (dz1 + dz2) / denominator;
}

// All fluxes of the column: q_down[0] = -infiltration_rate (at most
// max_infiltration), the Darcy fluxes
// of the active interfaces, interflow and drainage per layer, then the limit
// against head reversal at each interface.
void AssembleFluxes(richards_column& col, double infiltration_rate, double dt,
                    richards_rates& rates);

// Interflow and drainage (m/s) of layer j at water content theta, at most
// what drains its unfrozen water to field capacity over dt; drainage: the
// drain's share.
double LateralOutflow(const richards_column& col, int j, double theta, double dt,
                      double& drainage);

// The limited flux across interface k (between layers k and k+1): an
// upward flux that would fill layer k past saturation is cut to the space
// the layer held free at the start (a frozen layer's to the flux that
// leaves it just saturated, where that is more); a flux that reverses the
// order of the two heads by more than 1 mm is scaled by the factor at
// which they stay reversed by just that 1 mm (to 1e-9 m), or halved 51
// times when they stay reversed with the flux cut to nothing. The heads
// are those the Darcy flux follows: of each layer's unfrozen share, of no
// more than the saturated content. The lateral outflows are not scaled.
// Layer k + 1 is judged by q_down[k + 1] and its lateral outflow as last
// settled.
double LimitInterlayerFlux(richards_column& col, int k, double dt);

// Flux corrections (at most `passes` passes, bottom to top) so that no layer
// of the range ends above saturation or below its residual content.
void RedistributeOversaturation(richards_column& col, int passes, double dt,
                                richards_rates& rates);

// New water content of the active layers from the fluxes and the largest
// change of any layer since the previous iteration.
double UpdateThetaAndError(richards_column& col, double dt);

// Solves the tridiagonal system t (lower[i] at row i + 1, column i; upper[i]
// at row i, column i + 1) of n unknowns into t.solution by Gaussian
// elimination with row interchanges (fill: the second upper diagonal they
// make). Rows before `first` must be those of the last solve: their
// elimination steps are kept (each step records the row it started from),
// so that a system changed in a few rows near its end costs little more
// than the back substitution. False when a pivot vanishes.
bool SolveTridiagonal(tridiagonal_system& t, int n, int first);

// The Richards iteration of one inner step from theta_start (and the fluxes
// q_down the caller set, 0): until the plain iteration (heads, fluxes,
// corrections and the new content) changes its state (the contents of the
// updated layers and the settled fluxes and lateral outflows, as contents)
// by no more than max_error (five times that from the 21st iteration), or
// max_iterations are made. The state each plain iteration starts from is
// the solution of the column's equations linearised at the last one: the
// layers' balances, the Darcy fluxes (in the suction of each unsaturated
// layer, the content of a saturated one) and, at each interface, the
// limiter's rule as a complementarity (the flux the Darcy flux, or cut to
// where the end heads stand at the limit, or cut to nothing), solved by
// active sets on the tridiagonal system; a step that does not lower the
// equations' residual is shortened. The answer is what the last plain
// iteration left, so that the content is always what the fluxes moved,
// converged or not; layers below the updated range that the corrections
// reached take the content their fluxes give. The step of a column with a
// frozen layer is solved by SolveFrozenStep (unsatzon_frozen.h): to a
// change of 1e-10 (max_error where less), whole where it settles within 40
// iterations, else in pieces; iterations then counts them all.
struct richards_result {
  int iterations = 0;
  double error = 0;        // largest change of the state in the last iteration
  double tolerance = 0;    // the tolerance the last iteration was held to
  bool converged = false;  // error within tolerance (else max_iterations stopped it)
  bool in_pieces = false;  // a frozen column's step taken in pieces
  bool pieces_kept = false;  // ... and answered by them: the whole step did not settle
};
richards_result SolveRichardsStep(richards_column& col, double infiltration_rate, double dt,
                                  double max_error, double max_iterations, richards_rates& rates);

// One search of the step's equations from theta_start as SolveRichardsStep
// describes it, held to the change `settle` (five times that from the 21st
// iteration) or max_iterations; converged: the last change within that.
richards_result IterateStep(richards_column& col, double infiltration_rate, double dt,
                            double settle, double max_iterations, richards_rates& rates);

// How an iteration settled the flux of an interface (soil_column_work's
// flux_role), for the Newton step.
enum richards_flux_role : int {
  kFluxDarcy = 0,   // the Darcy flux of the heads
  kFluxHeld = 1,    // a value of its own (the rain, the saturation cap, a flux not computed)
  kFluxMet = 2,     // limited: the end heads of its two layers stand at the limiter's edge
  kFluxPinned = 3,  // corrected so that layer role_layer holds the content role_value
};

}  // namespace tavro
