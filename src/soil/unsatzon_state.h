// Soil column state of unsatzonmodellklasse: the per-layer work vectors of a
// computing worker and the kernels that derive a column's initial state.
//
// A column has L layers, numbered 1 (top) to L; index 0 of every per-layer
// vector belongs to the soil surface. The geodetic heads hold the surface
// elevation at index 0 and the elevation of the bottom of layer k at index
// k (m). Water contents in m3/m3, suctions and heads in m, depths positive
// downwards in m unless the name says "distance" (a vertical position
// relative to the surface, negative below it).
//
// The kernels read only their arguments and the soil entry's lookups
// (thread-safe, no allocation); they are called once per cell at set-up.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/gridset.h"
#include "core/linebuf.h"
#include "soil/unsatzon_dump.h"
#include "soil/unsatzon_heat.h"
#include "soil/unsatzon_solutes.h"

namespace tavro {

struct soil_entry;

// The work vectors of one worker, made afresh for every row (never per cell)
// and reused for each cell of the row; contents are per cell. Per-layer
// vectors have L + 1 elements (index 0 the surface), the transpiration
// vectors V + 1 (index 0 the total of the vegetation layers).
// The linear model of one interface that the Newton step of the soil
// column's Richards iteration builds at its current state.
struct richards_interface {
  int role = 0;          // richards_flux_role in the linear model
  bool limited = false;  // the limiter decides its flux (a complementarity)
  bool capped = false;   // the limiter's saturation cap gives its upper flux
  bool fills = false;    // that cap is the flux that leaves the layer above just saturated
  bool fixed_order = false;   // the guarded order is that of the start heads
  bool always_darcy = false;  // start heads too close for any limit
  bool flat_heads = false;    // frozen column: neither end head moves with its content
  double darcy = 0;      // m/s, the Darcy flux at the state
  double base = 0;       // m/s, the flux the limiter starts from (capped)
  double d_upper = 0, d_lower = 0;          // slopes of the Darcy flux in the two contents
  double head_upper = 0, head_lower = 0;    // m, the end heads at the state
  double slope_upper = 0, slope_lower = 0;  // dH/dtheta of the two end heads
  double stiffness = 0;    // m per m/s: growth of the heads' reversal with the flux
  double orientation = 1;  // the guarded order: 1 while the upper head is to be the higher
  double value = 0;        // m/s, the flux of a held role
  int pin = 0;             // layer the flux holds at pin_content (0: none)
  double pin_content = 0;
  bool row_changed = false;  // its rule changed since its row of the system was assembled
};

// The largest number of changes of the interfaces' roles in one Newton
// step (each a solve of the tridiagonal system).
inline constexpr int kRolePasses = 60;

// What a pass over the active sets may change of an interface: its role,
// its pin and the guarded order.
struct interface_rule {
  int role = 0;
  int pin = 0;
  double pin_content = 0;
  double orientation = 1;
  bool operator==(const interface_rule&) const = default;
};

// A tridiagonal system as assembled (lower[i] at row i + 1, column i;
// upper[i] at row i, column i + 1) and what its elimination with row
// interchanges made of it: each row as its elimination step started from
// it, the eliminated rows, the fill of the interchanges and the solution.
struct tridiagonal_system {
  std::vector<double> lower, diag, upper, rhs;
  std::vector<double> step_diag, step_upper, step_rhs;
  std::vector<double> eliminated_diag, eliminated_upper, eliminated_rhs, fill;
  std::vector<double> solution;
};

struct soil_column_work {
  std::vector<double> theta_start;          // water content at the start of the iteration
  std::vector<double> theta_iterate;        // iterate the fluxes are taken at (mixed)
  std::vector<double> theta_trial;          // scratch content of the oversaturation pass
  std::vector<double> suction_start;        // m, suction at theta_start
  std::vector<double> lateral_outflow;      // m/s, interflow plus drainage per layer
  std::vector<double> darcy_flux;           // m/s, unlimited flux of each interface
  std::vector<double> river_inflow;         // m/s, infiltration from a river
  std::vector<double> river_outflow;        // m/s, exfiltration into a river
  std::vector<double> baseflow_inflow;      // m/s, from a negative baseflow; 0: to the surface
  std::vector<double> baseflow_withdrawal;  // m/s, taken by a positive baseflow
  std::vector<double> root_density;
  std::vector<double> root_part;
  std::vector<double> transpiration;            // m/s
  std::vector<double> evaporation;              // m/s
  std::vector<double> uptake_sum;               // m/s; index 0 the soil evaporation
  std::vector<double> macropore_capacity;       // m/s
  std::vector<double> macropore_inflow;         // m/s
  std::vector<double> potential_transpiration;  // mm per inner step, per vegetation layer
  std::vector<double> real_transpiration_step;  // mm per inner step, per vegetation layer
  std::vector<double> ksat_effective;           // m/s, reduced below a permafrost thaw depth
  std::vector<double> field_capacity;           // m3/m3 at 3.45 m suction, set per cell sub-step
  // Table segments of each layer's last lookups of one kind, tried first by
  // the next lookup of the kind, whose water content is nearly the same (the
  // iterations of a step close in on one content): the heads (and the
  // conductivity at the same content), the conductivity at the time-centred
  // content, the flux limiter's contents of the layer above and below an
  // interface, and those with the interface flux cut to nothing. Only hints:
  // any value gives the same answers.
  std::vector<int> head_segment;
  std::vector<int> centred_segment;
  std::vector<int> limiter_upper_segment;
  std::vector<int> limiter_lower_segment;
  std::vector<int> cut_upper_segment;
  std::vector<int> cut_lower_segment;
  // The Richards iteration's state (contents of the updated layers, then
  // settled interface fluxes and lateral outflows as contents) going in and
  // coming out of an iteration, 3 L elements each; the state a Newton step
  // started from and the step, for the search along it.
  std::vector<double> iterate_input;
  std::vector<double> iterate_output;
  std::vector<double> search_base, search_step;
  std::vector<double> best_state;  // the state whose iteration changed least
  // How the last iteration settled each interface 0..L (richards_flux_role:
  // a flux the corrections changed is pinned to a layer's bound or held),
  // the layer and content it pins, each layer's lateral outflow before the
  // corrections and as last settled (m/s).
  std::vector<int> flux_role;
  std::vector<int> role_layer;
  std::vector<double> role_value;
  std::vector<double> lateral_free;
  std::vector<double> lateral_settled;
  double offered_flux = 0;  // m/s, the surface flux before the corrections
  // The Newton step: each interface's linear model and its role in the last
  // step (0..L); the tridiagonal system over 2 L + 1 unknowns (interface
  // fluxes and layer unknowns, interleaved) and the state; per layer 0..L d theta / d unknown (1
  // where the unknown is the content, d theta / d psi where it is the
  // suction), the suction at the state (-1: the unknown is the content) and
  // the unknown's step.
  std::vector<richards_interface> interfaces;
  // The interfaces' rules at the start of the passes of one Newton step
  // that are watched for a cycle (up to kRolePasses rows of L + 1).
  std::vector<interface_rule> rule_history;
  std::vector<int> newton_role;
  tridiagonal_system newton_system;
  std::vector<double> newton_x;
  std::vector<double> unknown_slope, unknown_suction, unknown_step;
  // Per interface 0..L, its flux's unknown per m/s (dt / dz of the layer
  // above it, layer 1 for the surface), set once per step.
  std::vector<double> flux_scale;
  // Per layer 0..L: the end head (m) of the state's content and its slope
  // in the content, that slope times dt / dz (the head's change per m/s of
  // flux into the layer over the step); the balance's residual and its
  // slope in the content.
  std::vector<double> end_head, end_slope, end_head_per_flux, balance_residual, balance_slope;
  // Per layer 0..L, as the iteration's conductivities found them: the
  // suction of the unfrozen share of the iterate and its slope in that
  // content (layers 1..iterate_suction_end), and the relative conductivity
  // at the time-centred content (where AssembleFluxes looked it up).
  std::vector<double> iterate_suction, iterate_suction_slope, centred_k_rel;
  int iterate_suction_end = 0;
  // A frozen column's step taken in pieces (0..L): the state a piece
  // starts from (contents and heads; it starts with no flux), the contents
  // the step started from and the time-weighted sums of the pieces' fluxes,
  // lateral outflows and river exchange.
  std::vector<double> piece_theta, piece_heads;
  std::vector<double> step_theta_start, step_q_down, step_lateral, step_river_inflow,
      step_river_outflow;
  soil_heat_work heat;                          // arrays of the heat steps
  soil_dump_copy dump;                          // the column before an inner step (dump mode)
  solute_work solutes;                          // tracer transport of the column
};

// Work vectors for L layers and V vegetation layers, all zero.
soil_column_work MakeColumnWork(int layers, int vegetation_layers);

// The scalars of one inner step of a cell.
struct soil_inner_step {
  double infiltration_rate = 0;        // m/s offered to the soil surface
  double snow_direct_rate = 0;         // m/s
  double silting_up_water = 0;         // mm
  double macropore_water = 0;          // mm
  double river_infiltration_rate = 0;  // m/s
  double exfiltration_rate = 0;        // m/s
  double drainage_rate = 0;            // m/s
  double direct_runoff_rate = 0;       // m/s
  // Surface water the cell keeps ponded past the infiltration (m/s), spill
  // above the maximum ponding included: the pond's share of the tracers.
  double ponded_rate = 0;
  double interflow_rate = 0;           // m/s
  int lowest_active_layer = 0;
  int clay_layer = 0;
  int root_layer_count = 0;
};

// --- initial state ----------------------------------------------------------------

// The number k_gw of layers wholly above the layer that holds the initial
// groundwater table, and whether it had to be bounded: the table must lie
// inside the profile (k_gw + 1 <= L), since layer k_gw + 1 is the reference
// of the hydrostatic profile.
struct groundwater_layer {
  int k_gw = 0;
  bool bounded = false;  // the input put the table at or below the profile bottom
};

// Cold start: k_gw = floor((L - 1) / ini_gw_level) + 1, bounded to L - 1.
// ini_gw_level <= 1 (0 would divide by zero) puts the table at the bottom.
groundwater_layer ColdStartGroundwaterLayer(int layers, double ini_gw_level);
// Read distance (flag 2): D = -distance; 0 when D lies within layer 1,
// else the smallest c >= 1 with D <= depth of the bottom of layer c + 1,
// bounded to L - 1 (a table at or below the profile bottom).
groundwater_layer GroundwaterLayerFromDistance(const double* geodetic, int layers, double distance);

// The derived state of one column (indices 0..L).
struct soil_column_start {
  std::vector<double> geodetic;     // m
  std::vector<double> theta;        // m3/m3; index 0 the saturated content of layer 1
  std::vector<double> heads;        // m; index 0 the surface elevation
  double groundwater_distance = 0;  // m, negative below the surface
  double groundwater_level = 0;     // layer index of the table (0: none found)
  double theta_in_gwlevel = 0;
};

// Geodetic heads of a column: index 0 the surface, index k the bottom of
// layer k (elevation minus the thicknesses of layers 1..k).
std::vector<double> GeodeticHeads(const soil_entry& soil, int layers, double elevation);

// Hydrostatic start of a column about the middle of layer k_gw + 1: layers
// 1..k_gw hold the content at the suction equal to their middle's height
// above that middle, layers k_gw + 1..L are saturated; heads are the layer
// middles minus the suction at the content. The groundwater table is then
// found from the profile by a scan from layer L - 1 upwards (the first
// saturated run below an unsaturated layer). cold_start: the distance is
// the profile bottom unless the scan finds a table; otherwise (a read
// distance) the distance is left to the caller (returned as 0).
soil_column_start DeriveColumnStart(const soil_entry& soil, int layers, double elevation, int k_gw,
                                    bool cold_start);

// A stored column against today's soil: the layers its stored geodetic
// heads (stored[0..L]) give, the first layer whose thickness differs from
// today's (0: none; beyond what a stack written in single precision keeps
// of the heads, and at least half a millimetre), its stored and today's
// thickness (m), and the water the stored contents theta[1..L] gain taken
// into today's thicknesses (mm; negative a loss). unknown: a stored head
// that is no finite number or is nodata, so that nothing is compared.
struct stored_layers_change {
  int layer = 0;
  double stored_thickness = 0, thickness = 0;
  double water_mm = 0;
  bool unknown = false;
};
stored_layers_change CompareStoredLayers(const double* stored, const double* theta,
                                         const soil_entry& soil, int layers, double nodata);

// --- other set-up kernels -----------------------------------------------------------

// Layer of a drain at depth drain_depth (m): 0 when the drain lies within 1
// cm of the surface; else the smallest k whose bottom lies at least
// drain_depth - 0.01 below the surface; below_profile (and 0) when no layer
// reaches that deep, so the cell has no drainage.
struct drain_layer {
  int layer = 0;
  bool below_profile = false;
};
drain_layer DrainLayer(const double* geodetic, int layers, double drain_depth);

// Mean water content of the root zone, "SB_1_grid" at set-up: R = root depth
// (m; 9999 = the whole profile), water column of the top min(R, profile)
// metres divided by R; theta[1] when R <= 0.
double RootZoneWaterContent(const soil_entry& soil, int layers, const double* theta,
                            double root_depth);

// Layer whose water content sets the irrigation thresholds: layer 2, or the
// only layer of a one-layer soil.
inline int IrrigationThresholdLayer(int layers) { return layers < 2 ? layers : 2; }

// Baseflow depth factor exp(distance / kelsqlat), given the stored inverse
// of kelsqlat. A kelsqlat of 0 (inverse infinite) gives 0 below the surface
// and 1 at the surface, not the NaN of 0 times infinity.
double BaseflowDepthFactor(double distance, double inverse_kelsqlat);

// Records a single-point buffer holds in its 2 MiB: floor(2097152 /
// (values * 8 + 32)), at least 1.
long PointBufferCapacity(int values);

// Records of one single-point file kept in memory until the buffer is full
// or flushed: per record year, month, day, hour and values first..last. The
// memory grows with the records held (none before the first).
struct soil_point_buffer {
  std::string file_name;
  int first_value = 0;  // index range of the values per record
  int last_value = 0;
  line_buffer records;  // last_value + 1 values per record; width 0: no file
};

// A buffer for values first..last_value, written when capacity records are held.
soil_point_buffer MakePointBuffer(std::string file_name, long capacity, int first_value,
                                  int last_value);

// The glacier-water statistic's file: "_immo" before the last '.' of the
// file part of the SB_2 table's name, or at its end without one.
std::string ImmobilisedWaterFileName(std::string_view sb2_name);

// "slope_angle" in degrees to the value of "tangens_beta" (radians, with the
// 3.141592653 the stored grids have always used).
inline double SlopeRadians(double degrees) { return degrees * 3.141592653 / 180.0; }

// --- the state grids -----------------------------------------------------------------

// The soil model's state grids and stacks. Stacks hold levels 0..L.
//   "theta"                 stack, water content per layer, m3/m3 (saved)
//   "geodetic_heads"        stack, surface and layer-bottom elevations, m (saved)
//   "hydraulic_heads"       stack, surface elevation and head per layer, m (saved)
//   "groundwater_distance"  table relative to the surface, m, negative below (saved)
//   "groundwater_level"     layer holding the table (saved)
//   "Theta_in_GWLEVEL"      content of the layer above it, m3/m3 (saved)
//   "baseflow"              baseflow of the cell (saved)
//   "ponding_storage"       ponded water, mm; ponding on only (saved)
//   "q_down"                stack, flux below each layer, m/s
//   "q_downext"             the surface flux, m/s
enum soil_state_grid : int {
  kStateTheta,
  kStateGeodetic,
  kStateHeads,
  kStateGwDistance,
  kStateGwLevel,
  kStateThetaGw,
  kStateBaseflow,
  kStatePonding,
  kStateQdown,
  kStateQdownext,
  kSoilStateGrids
};

// The exchange and output grids registered after the state, in this order.
enum soil_exchange_grid : int {
  kExchangeSb1,
  kExchangeMeanThetaRoot,
  kExchangeIrrigation,
  kExchangeMaxPumping,
  kExchangeSbLow,
  kExchangeSbHigh,
  kExchangeEtr2Etp,
  kExchangeGwTableExtern,
  kExchangeBalance,
  kExchangeTangensBeta,
  kExchangeSb2,
  kExchangeMacropore,
  kExchangeSubsteps,
  kExchangeRoot,
  kExchangeGwRecharge,
  kExchangeUprise,
  kExchangePercolation,
  kExchangeDirect,
  kExchangeInterflow,
  kExchangeInfex,
  kExchangeTotalInfiltration,
  kExchangeSaturation,
  kExchangeFrozenInGw,
  kExchangeThawDepth,
  kExchangeDrainageFlow,
  kExchangeDrainageLevel,
  kExchangePondEvaporation,
  kExchangePondExchange,
  kSoilExchangeGrids
};
extern const std::array<grid_declaration, kSoilExchangeGrids> kSoilExchangeTable;

// Two registration orders: a start from stored grids (readgrid 1 or 3)
// registers the stacks first, a derived start the groundwater distance and
// ponding first. Row r of a table holds the grid SoilStateRowGrid(...)[r].
extern const std::array<grid_declaration, kSoilStateGrids> kSoilStateStoredOrder;
extern const std::array<grid_declaration, kSoilStateGrids> kSoilStateDerivedOrder;
// The grid of each row of the table, and the row of each grid.
const std::array<soil_state_grid, kSoilStateGrids>& SoilStateRowGrid(bool stored_order);
int SoilStateRow(bool stored_order, soil_state_grid g);

}  // namespace tavro
