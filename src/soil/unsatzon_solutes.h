// Solute transport in a soil column (unsatzonmodellklasse::TransportSolutes):
// up to nine tracers carried with the water of one inner step through the
// layers of one cell, out with interflow, baseflow withdrawal and river
// exfiltration, in with river infiltration, mixed through the saturated zone
// below the groundwater table, and decayed.
//
// Stores: per tracer one value per level 0..n of the cell (level 0 the water
// standing on the surface, levels 1..n the layers). An evaporating tracer
// (one that stays behind when water evaporates) stores concentrations; any
// other tracer stores masses, concentration x water in mm
// (c x theta x 1000 x dz). Rates in m/s, positive as the column defines them
// (q_down positive upward, so a negative q_down(0) is infiltration);
// dz in m; F = 1000 x dt turns a rate into mm per inner step.
//
// The kernels read only their arguments (thread-safe, no allocation).
#pragma once

#include <vector>

namespace tavro {

// The water of one inner step of one column, 1-based per-layer arrays with
// element 0 the surface where stated.
struct solute_column {
  int n = 0;    // layers
  int g = 1;    // groundwater layer (highest saturated layer of the table)
  double dt = 0;  // s, the inner step
  const double* q_down = nullptr;       // 0..n, flux at the bottom of each layer
  const double* theta = nullptr;        // 1..n, at the end of the step
  const double* theta_start = nullptr;  // 0..n, at its start
  const double* theta_sat = nullptr;    // 1..n
  const double* dz = nullptr;           // 1..n, m
  const double* baseflow_inflow = nullptr;      // 1..n
  const double* river_inflow = nullptr;         // 1..n
  const double* river_outflow = nullptr;        // 1..n
  const double* lateral_outflow = nullptr;      // 1..n, interflow plus drainage
  const double* baseflow_withdrawal = nullptr;  // 1..n
  double direct_runoff_rate = 0;  // surface water leaving as direct runoff
  // Surface water that stays ponded after the step's infiltration: it
  // keeps its share of the surface tracer, which the infiltrating water
  // shares with it.
  double ponded_rate = 0;
  double interflow_rate = 0;
  double baseflow_rate = 0;     // the cell's baseflow of the step
  double exfiltration_rate = 0;
  // With the groundwater model: the part of its first aquifer layer below
  // the column (m) that the saturated zone mixes with.
  bool groundwater_active = false;
  double aquifer_below = 0;
};

// Per-layer work of one worker (n + 1 elements each), made once per row.
struct solute_work {
  std::vector<double> available_rate;
  std::vector<double> outflow_factor;
  std::vector<double> limited_lateral_outflow;
  std::vector<double> limited_baseflow_withdrawal;
  std::vector<double> limited_river_outflow;
  std::vector<double> limited_q_down;
  std::vector<double> old_store;  // the store at entry, levels 0..n
  std::vector<double> theta_sat;  // the caller's per-layer saturation
  // The caller's water contents that the stores refer to at the start of
  // the transport (after the root uptake, before the baseflow exchange).
  std::vector<double> theta_start;
};
solute_work MakeSoluteWork(int layers);

// Lowest transported layer L and the outflow limits of layers 1..L: a layer
// whose outflows (lateral, baseflow withdrawal, river, downward flux) would
// take more water than it held at the start of the step has them scaled by
// outflow_factor = available / outflow; the scaled rates are the limited
// ones. L is n when g >= n; otherwise g + 1, extended downward past layers
// that receive baseflow and then past layers with river exchange.
int ComputeOutflowLimits(const solute_column& col, solute_work& work);

// One tracer as the transport sees it.
struct solute_tracer {
  bool evaporating = false;
  double max_conc = 0;        // no transported concentration exceeds it
  double decay_factor = 1;    // of the inner step; 1 for a stable tracer
  double river_concentration = 0;  // of river water entering the cell
  // The groundwater model's layer-1 concentration of the cell (read and
  // rewritten by the mixing); null without the groundwater model.
  double* groundwater_concentration = nullptr;
};

// Loads of one tracer and one inner step. Non-evaporating tracers: masses
// (concentration x mm). Evaporating tracers: concentration x rate, summed
// over the layers (divide by the rate of the same flow for the
// concentration, LoadConcentration). decayed: the mass decay removed from
// levels 0..n, river_input: the mass river infiltration brought
// (non-evaporating tracers only; 0 otherwise).
struct solute_loads {
  double interflow = 0;
  double baseflow = 0;
  double exfiltration = 0;
  double decayed = 0;
  double river_input = 0;
};

// Moves one tracer through layers 1..L (L from ComputeOutflowLimits, the
// work's limits filled by it), mixes the saturated zone g..n and decays
// every level 0..n once by the inner step's factor. store: levels 0..n,
// updated; work.old_store receives the store at entry.
//
// The mass of a non-evaporating tracer that crosses the bottom of layer
// L < n enters layer L + 1, which the mixing then spreads over the
// saturated zone. The deepest layer passes
// mass downward by the same rule as the others, with its own bottom flux
// (none in a closed column). A layer's bypass of the cut part of an
// outflow is measured against the water of the layer above, as every other
// share is.
solute_loads TransportTracer(const solute_column& col, solute_work& work, int L,
                             const solute_tracer& tracer, double* store);

// Concentration of a flow from its load (concentration x rate, summed) and
// its rate; 0 when the rate is not positive.
inline double LoadConcentration(double load, double rate) { return rate > 0 ? load / rate : 0; }

// Direct runoff of the surface store of one tracer, after the infiltrated
// share left with TransportTracer: a non-evaporating tracer's direct runoff
// takes the surface mass in proportion to its part of the surface water
// (direct runoff plus what stays ponded; all of it without ponding), at
// most max_conc x the water; the surface store loses it. Returns that mass
// (0 without direct runoff). An evaporating tracer's surface concentration
// is the direct runoff's; the store is kept and the concentration returned.
double TakeDirectRunoffTracer(const solute_tracer& tracer, double& surface_store,
                              double direct_runoff_mm, double ponded_mm);

// The tracer of the macropore water of an inner step: macropore_mm of the
// surface water surface_mm went straight into the layers, inflow_mm(j) into
// layer j (1..n), whose contents theta(j) already hold it. A
// non-evaporating tracer's surface mass goes along in proportion to the
// water (at most max_conc x macropore_mm); an evaporating tracer's layers
// mix their water with the surface concentration.
void MoveMacroporeTracer(const solute_tracer& tracer, double* store, int n,
                         const double* inflow_mm, const double* theta, const double* dz,
                         double macropore_mm, double surface_mm);

// Surface store of one tracer after the water input of an inner step:
// input_mm of concentration input_concentration joins the surface water.
// Evaporating: with ponding the weighted mean of the ponded water
// (ponded_mm at the store's concentration) and the input; without ponding
// the input's concentration. Otherwise the mass grows by the input's.
void AddSurfaceInput(const solute_tracer& tracer, double& surface_store, double input_concentration,
                     double input_mm, bool ponding, double ponded_mm);

// What one cell adds to the tracer table of its subbasin in one sub-step
// (S sub-steps a step, cell weight A, soil share w): the table's quotient
// sum / area is then the flow-weighted concentration of the step, the
// same for any S.
struct tracer_booking {
  double sum = 0;     // weighted tracer
  double weight = 0;  // water booked
  double area = 0;    // weighted water, what sum is divided by
};
// Direct runoff or interflow (water_mm of the sub-step): value is the
// tracer grid's mass (non-evaporating) or concentration (evaporating).
tracer_booking RunoffTracerBooking(bool evaporating, double value, double water_mm, double A,
                                   double w, double S);
// Baseflow Q of the sub-step from the groundwater layer, whose store holds
// a concentration (evaporating) or a mass of water theta x dz.
tracer_booking BaseflowTracerBooking(bool evaporating, double store, double theta, double dz,
                                     double Q, double A, double w, double S);

// Mass of a non-evaporating tracer per layer from a concentration, and
// back: c x theta x 1000 x dz; 1e9 as concentration where theta <= 1e-5.
inline double TracerMass(double concentration, double theta, double dz) {
  return concentration * theta * 1000 * dz;
}
inline double TracerConcentration(double mass, double theta, double dz) {
  return theta > 1e-5 ? mass / (dz * 1000 * theta) : 1e9;
}

}  // namespace tavro
