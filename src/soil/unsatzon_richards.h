// Richards equation operators of one soil column: one fixed-point iteration
// of the layered finite-difference scheme (heads from the water content,
// fluxes at the layer boundaries, corrections against over- and
// under-saturation, the new water content), and the iteration that mixes
// its successive states (Anderson mixing, unsatzon_mixing.h) until the
// water content settles.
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

namespace tavro {

struct soil_entry;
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

// The limited flux across interface k (between layers k and k+1): capped so
// that layer k does not pass saturation by an upward flux; when it would
// reverse the head order by more than 1 mm, it and lateral_outflow[k] are
// scaled by the factor at which the two heads meet (to 1e-9 m), or halved
// 51 times when the heads stay reversed with the flux cut to nothing. Layer
// k + 1 is judged by q_down[k + 1] as it stands (the flux last settled).
double LimitInterlayerFlux(richards_column& col, int k, double dt);

// Flux corrections (at most `passes` passes, bottom to top) so that no layer
// of the range ends above saturation or below its residual content.
void RedistributeOversaturation(richards_column& col, int passes, double dt,
                                richards_rates& rates);

// New water content of the active layers from the fluxes and the largest
// change of any layer since the previous iteration.
double UpdateThetaAndError(richards_column& col, double dt);

// The Richards iteration of one inner step from theta_start (and the fluxes
// q_down the caller set, 0): heads, fluxes, corrections and the new content
// until the largest change is within max_error (five times that from the
// 21st iteration) or max_iterations are made. The state an iteration starts
// from (theta_iterate of the updated layers and the settled fluxes the
// limiter judges the layers below by) is relaxed towards the state the
// iteration before left (its weight 1/2 in iterations 1 to 3, then
// 1 / (iteration - 2)) and mixed with the secant information of the last
// few iterations (Anderson mixing, unsatzon_mixing.h); when the change of
// the state grows by more than a quarter, that history is dropped and the
// relaxed step taken.
// Near saturation a Darcy flux changes by more than the whole flux the
// limiter allows when the water content changes by 1e-5, and the relaxed
// iteration alone swung between limited and unlimited fluxes for hundreds
// of iterations; the fixed points are those of the plain iteration. Layers
// below the updated range that the corrections reached take the content
// their fluxes give, so the content is always what the fluxes moved,
// converged or not.
struct richards_result {
  int iterations = 0;
  double error = 0;        // largest change of the last iteration
  double tolerance = 0;    // the tolerance the last iteration was held to
  bool converged = false;  // error within tolerance (else max_iterations stopped it)
};
richards_result SolveRichardsStep(richards_column& col, double infiltration_rate, double dt,
                                  double max_error, double max_iterations, richards_rates& rates);

}  // namespace tavro
