// Soil heat transfer and frost of unsatzonmodellklasse: the operators of one
// heat sub-step of one soil column, the heat step count of a sub-step, the
// thaw depth, the temperature pre-spin-up kernels and the completion of the
// soil table's thermal values.
//
// A column has n layers, 1 (top) to n; every per-layer array is 1-based
// (element 0 unused, except F[0], the flux at the surface).
// Units: temperatures in degC, thicknesses in m, conductivities lambda in
// W/(m K), volumetric heat capacities C in J/(m3 K), heat fluxes F in W/m2
// (positive upward), time steps in s.
// Inputs of a heat step: the air temperature of the step (grid
// "temperature") scaled by the n-factor of the cell's land use, the lower
// boundary temperature ("T_Lower_Boundary_Condition") or, for the implicit
// methods, the heat flux "HeatFlux_Lower_Boundary_Condition". Output: the
// new temperature profile (stack "Soil_Temperature_Stack").
//
// Methods: 10 and below explicit (forward Euler with a limiter), 11
// implicit conduction (backward Euler, tridiagonal), 12 and above implicit
// with heat carried by the water moving through the column.
//
// The kernels read only their arguments and the soil entry's lookups; they
// allocate nothing: the work arrays come from the caller, made once per row.
#pragma once

#include <vector>

namespace tavro {

struct soil_entry;
struct soil_layer_parameters;

// Conductivity of air in the pores, W/(m K).
inline constexpr double kAirConductivity = 0.0262;
// Heat capacity of water used for the heat carried by water, J/(m3 K).
inline constexpr double kWaterCarriedHeatCapacity = 4.187e6;
// Geothermal heat flux of the initial profiles without a flux grid, W/m2.
inline constexpr double kDefaultGeothermalFlux = 0.06;

// The physical constants of "[heat_transfer]" a heat step needs.
struct heat_constants {
  int method = 11;
  double lambda_water = 0.5562;
  double lambda_ice = 2.33;
  double c_water = 4187;
  double c_ice0 = 2090;
  double c_ice20 = 1940;
  double latent_heat = 334000;
  double rho_water = 1000;
};

// Work arrays of one worker for columns of up to n layers (elements 0..n),
// made once per row and reused for every cell.
struct soil_heat_work {
  std::vector<double> q;       // unfrozen fraction
  // The unfrozen fraction the water model takes (GetUnfrozenFractionForFlow):
  // never less unfrozen water in a wetter layer at the same temperature.
  std::vector<double> q_flow;
  std::vector<double> s;       // slope of q, then the latent term, J/(m3 K)
  std::vector<double> lambda;  // W/(m K)
  std::vector<double> C;       // J/(m3 K), latent term included
  std::vector<double> F;       // W/m2 at the layer bottoms, F[0] the surface
  std::vector<double> dT;      // K
  std::vector<double> T_work;  // working profile
  std::vector<double> T_copy;  // profile at the start of a trial or inner step
  std::vector<double> water_in;  // m/s reaching each layer beside the matrix flow
  std::vector<double> a, b, c, d, x;  // tridiagonal system
  // W/(m K): the conductivity of each layer when saturated and thawed, which
  // depends on the layer's soil alone; kept for the soil (its layers) and
  // the water conductivity it was computed for, so that the cells of a row
  // that share a soil compute it once.
  std::vector<double> lambda_saturated;
  const soil_layer_parameters* lambda_saturated_layers = nullptr;
  double lambda_saturated_water = 0;
};
soil_heat_work MakeHeatWork(int layers);

// --- the operators of one heat step --------------------------------------------

// Conductivity of every layer (Johansen-type geometric mean of solids,
// water and ice, plus the air of the unsaturated pores). saturated_thawed:
// SaturatedThawedConductivity of each layer, taken for the saturated and
// thawed layers instead of computing it again; null computes it.
void ComputeThermalConductivity(double* lambda, int n, const soil_layer_parameters* layers,
                                const double* q, const double* theta, double lambda_water,
                                double lambda_ice, const double* saturated_thawed = nullptr);
// The one-layer form (q = 1 or 0 gives the thawed or the frozen value).
double ThermalConductivity(const soil_layer_parameters& layer, double q, double theta,
                           double lambda_water, double lambda_ice);
// The conductivity of a saturated thawed layer: solids and pore water only.
double SaturatedThawedConductivity(const soil_layer_parameters& layer, double lambda_water);

// Turns the slope s of the unfrozen fraction (1/K) into the latent part of
// the apparent heat capacity: L rho_w (theta - theta_res) s, 0 at or below
// the residual water content.
void ComputeLatentHeat(int n, const soil_layer_parameters* layers, const double* theta,
                       double latent_heat, double rho_water, double* s);

// Fluxes at the layer boundaries: F[0] to the air (nf * T_air), F[i]
// between layers i and i+1 with the upper layer's conductivity, F[n] to the
// lower boundary half a layer below the last node.
void ComputeHeatFluxes(double* F, int n, const double* lambda, const double* dz, const double* T,
                       double T_lb, double T_air, double nf);

// dT[i] = dt / (dz[i] C[i]) (F[i] - F[i-1]); dt in s, fractions kept.
void ComputeTemperatureChange(double* dT, int n, const double* F, const double* dz,
                              const double* C, double dt);

// T_work[i] += dT[i]; with `limit`, a layer ends no further than its
// neighbours' old temperatures allow by the direction of its two fluxes
// (T_air above layer 1, T_lb below layer n).
void ApplyTemperatureChange(double* T_work, int n, const double* T_old, const double* dT,
                            const double* F, bool limit, double T_lb, double T_air);

// Water moving through the column (methods 12 and above), all rates in m/s
// over the inner step: q the interface fluxes 0..n of the column (q[0] at
// the surface, q[i] at the bottom of layer i, positive upward, as
// "q_down"); from_surface[1..n] water reaching a layer beside the matrix
// flow from the surface or a river (macropores, river infiltration) at the
// temperature Tw; from_ground[1..n] water rising into a layer from the
// groundwater (a negative baseflow) at the lower boundary temperature. A
// null source array means none. Water entering a layer mixes with it
// (upwind): across its top when q[i-1] < 0 at the temperature above (Tw at
// the surface), across its bottom when q[i] > 0 at the temperature below
// (T_lb under layer n). Water leaving a layer leaves at its temperature and
// changes it not.
struct heat_water_transport {
  const double* q = nullptr;
  const double* from_surface = nullptr;
  const double* from_ground = nullptr;
  double Tw = 0;
};

// Temperature of the water reaching the soil from above: melt water at 0
// degC under a snow pack, else the air temperature.
inline double SurfaceWaterTemperature(double snow_solid, double T_air) {
  return snow_solid > 0 ? 0.0 : T_air;
}

// One backward-Euler step of the conduction equation, new temperatures in
// x[1..n] (x[0] untouched). a, b, c, d are work arrays of n + 1 elements.
// A one-layer column takes both boundaries in its one row. With water
// transport (method >= 12, transport non-null) the heat the water carries
// in enters as well (kw = 4.187e6 dt / (dz C) per m/s of water).
void SolveHeatImplicit(int n, const double* lambda, const double* C, const double* dz, double dt,
                       double nf, double T_air, double T_lb, const double* T, double* a,
                       double* b, double* c, double* d, double* x,
                       const heat_water_transport* transport = nullptr);

// The lower boundary temperature of a heat flux G (W/m2, positive upward):
// half a layer below the last node.
inline double FluxBoundaryTemperature(double T_n, double G, double dz_n, double lambda_n) {
  return T_n + G * dz_n / (2 * lambda_n);
}

// The n-factor of a cell: the land use's value for the date; when negative
// its freezing (T_air < 0) or thawing value; when that is negative too the
// section's default.
double SelectNFactor(double nf_date, double nf_freezing, double nf_thawing, double T_air,
                     double default_freezing, double default_thawing);

// --- one heat step of a column ---------------------------------------------------

struct heat_column {
  int n = 0;
  const soil_entry* soil = nullptr;
  const double* dz = nullptr;     // m, 1..n
  const double* theta = nullptr;  // 1..n
  double T_air = 0;
  double T_lb = 0;              // lower boundary temperature
  bool flux_boundary = false;   // implicit methods: lower boundary from G
  double G = 0;                 // W/m2
  double nf = 1;
  const heat_water_transport* transport = nullptr;  // methods >= 12
};

// Unfrozen fraction, conductivity, latent term and heat capacity of every
// layer at the profile T (into work.q, lambda, s, C); with for_water also
// the fraction the water model takes (work.q_flow). The heat model does not
// read q_flow, and its scan of the drier contents costs more than the rest,
// so only the heat step before the water model's next step computes it.
void ComputeHeatProperties(const heat_column& col, const heat_constants& k, const double* T,
                           soil_heat_work& work, bool for_water);

// One heat step of length dt (s) on T (1..n, changed in place): the
// properties at T (q_flow with for_water), then the explicit step with the
// limiter (method <= 10) or the implicit solver.
void HeatStep(const heat_column& col, const heat_constants& k, double dt, double* T,
              soil_heat_work& work, bool for_water);

// The trial of a sub-step: the explicit change of layer 1 over the whole
// step dt_step without limiter, from which HeatStepCount finds the number of
// heat steps, and q_flow at T for the water model's first step. T is left
// unchanged.
double TrialTopChange(const heat_column& col, const heat_constants& k, double dt_step,
                      const double* T, soil_heat_work& work);

// Smallest N_h >= 1 with neither |dT1| > |(T_air - T1) 0.25 N_h| while
// dt_step / N_h > shortest, nor dt_step / N_h > longest.
int HeatStepCount(double dT1, double T_air, double T1, double dt_step, double shortest,
                  double longest);

// Inner steps U and heat steps N_h of a sub-step made to agree, with h heat
// steps per inner step: many heat steps (N_h > 2U) are rounded up to the
// next multiple of U above; otherwise each inner step takes one heat step
// and the larger of the two counts wins.
struct heat_step_plan {
  int inner = 1;       // U
  int heat_steps = 1;  // N_h
  int per_inner = 1;   // h
};
heat_step_plan ReconcileHeatSteps(int inner, int heat_steps);

// --- frost statistics --------------------------------------------------------------

// Freezing threshold of a layer (degC): the temperature of the last leading
// point of its freezing curve whose unfrozen fraction exceeds `level`.
double FreezingThreshold(const soil_entry& soil, int layer, double level);

// Thaw depth (m, negative below the surface; 0 when no thawed layer lies on
// a frozen one): the deepest crossing of the layer threshold f(j) from a
// thawed layer j to a frozen layer j + 1, interpolated between the layer
// centres; a thawed last layer over a frozen lower boundary gives the
// profile bottom. z: the geodetic heads (0 the surface, j the bottom of
// layer j); f: thresholds 1..n.
double ThawDepth(int n, const double* T, const double* f, const double* z, double T_lb);

// Frozen thickness (m) below the water table: layers from gw_layer down whose
// bottom lies below the thaw depth and which are frozen (f >= T).
double FrozenBelowTable(int n, const double* T, const double* f, const double* z,
                        double thaw_depth, int gw_layer);

// --- initial profiles ---------------------------------------------------------------

// Linear profile between the air at the surface and the lower boundary at
// the profile bottom, each layer at its centre: T[k] = T_lb A + T_air (1 -
// A), A = (z0 - (z[k-1] + z[k]) / 2) / (z0 - z[n]).
void LinearInitialProfile(int n, const double* z, double T_air, double T_lb, double* T);

// Temperature at the top of permafrost (Smith and Riseborough 2002), from
// thawing and freezing degree days (degC d) over `years`.
double Ttop(double lambda_thawed, double lambda_frozen, double nf_thawing, double nf_freezing,
            double thawing_degree_days, double freezing_degree_days, double years);

// The pre-spin-up's profile of one column (T[0..n]; T[0] left unchanged
// unless the permafrost branch interpolates it): from TTOP at the reference
// layer (the first reaching 1 m depth) downward along the geothermal
// gradient G / lambda, and above it linear in height to the mean air
// temperature at the surface; without permafrost (TTOP >= 0) from the mean
// air temperature in layer 1 downward.
struct pre_spin_up_cell {
  double freezing_degree_days = 0;
  double thawing_degree_days = 0;
  double mean_temperature = 0;
  double years = 1;
  double nf_freezing = 1;
  double nf_thawing = 1;
  double G = kDefaultGeothermalFlux;
};
// Returns TTOP.
double InitColumnTemperatures(const soil_entry& soil, int n, const double* z,
                              const double* theta, const pre_spin_up_cell& cell,
                              double lambda_water, double lambda_ice, double* T);

// --- soil table -----------------------------------------------------------------------

// Puts the section's thermal defaults in place of the values the table left
// unset (negative) and builds the freezing curves of layers 1..n.
struct thermal_defaults {
  double dry_heat_capacity = 800;
  double dry_density = 1500;
  double dry_conductivity = 0.58;
  double k_min_frozen = 1e-10;
  double freezing_factor = 1.22;
};
void CompleteThermalParameters(soil_entry& soil, const thermal_defaults& defaults);

}  // namespace tavro
