// Soil column state (see unsatzon_state.h): work vectors and the kernels of
// the initial state.
#include "soil/unsatzon_state.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>

#include "settings/stdgrids.h"
#include "tables/soiltab.h"

namespace tavro {

namespace {

// Sizes a worker's work vectors, derives the start state of a soil column and lists the grids that
// hold it. The number of layers above the groundwater table, k_gw, comes from
// ColdStartGroundwaterLayer or from GroundwaterLayerFromDistance and then goes into
// DeriveColumnStart. The distance variant reads geodetic heads, so GeodeticHeads has to run before
// it, as it does before DrainLayer and CompareStoredLayers' counterpart of today's thicknesses is
// the soil entry itself. Layers count from 1 throughout, hence vectors with one element more than
// there are layers. The grid tables at the end keep one declaration per state grid and arrange
// them in two row orders.
std::vector<double> Zeros(int last) {
  return std::vector<double>(static_cast<std::size_t>(last) + 1, 0.0);
}

// A layer counts as saturated within 0.05 % of its saturated content.
constexpr double kSaturatedShare = 0.9995;

}  // namespace

// Collects the addresses of members that share a length, so that one loop sizes them. A new work
// vector has to join the list with its length, or it stays empty and indexing it is out of bounds.
soil_column_work MakeColumnWork(int layers, int vegetation_layers) {
  soil_column_work w;
  for (std::vector<double>* v :
       {&w.theta_start, &w.theta_iterate, &w.theta_trial, &w.suction_start, &w.lateral_outflow,
        &w.darcy_flux, &w.river_inflow, &w.river_outflow, &w.baseflow_inflow,
        &w.baseflow_withdrawal, &w.root_density, &w.root_part, &w.transpiration, &w.evaporation,
        &w.uptake_sum, &w.macropore_capacity, &w.macropore_inflow, &w.ksat_effective,
        &w.field_capacity})
    *v = Zeros(layers);
  for (std::vector<int>* v : {&w.head_segment, &w.centred_segment, &w.limiter_upper_segment,
                              &w.limiter_lower_segment, &w.cut_upper_segment,
                              &w.cut_lower_segment})
    v->assign(static_cast<std::size_t>(layers) + 1, 0);
  for (std::vector<double>* v : {&w.role_value, &w.lateral_free, &w.lateral_settled,
                                 &w.unknown_slope, &w.unknown_suction, &w.unknown_step,
                                 &w.flux_scale, &w.end_head, &w.end_slope,
                                 &w.end_head_per_flux, &w.balance_residual, &w.balance_slope,
                                 &w.iterate_suction, &w.iterate_suction_slope, &w.centred_k_rel,
                                 &w.piece_theta, &w.piece_heads, &w.step_theta_start, &w.step_q_down,
                                 &w.step_lateral, &w.step_river_inflow, &w.step_river_outflow})
    *v = Zeros(layers);
  const std::size_t slots = static_cast<std::size_t>(layers) + 1;
  w.flux_role.assign(slots, 0);
  w.role_layer.assign(slots, 0);
  w.newton_role.assign(slots, 0);
  w.interfaces.assign(slots, richards_interface{});
  // One block of kRolePasses rows with a rule per interface in each: 60 * 31 = 1860 rules for 30
  // layers.
  w.rule_history.assign(kRolePasses * slots, interface_rule{});
  tridiagonal_system& t = w.newton_system;
  // The system has 2 L + 1 unknowns, interface fluxes and layer unknowns interleaved; 2 * slots
  // leaves one element spare (61 unknowns in 62 elements for 30 layers).
  for (std::vector<double>* v :
       {&t.lower, &t.diag, &t.upper, &t.rhs, &t.step_diag, &t.step_upper, &t.step_rhs,
        &t.eliminated_diag, &t.eliminated_upper, &t.eliminated_rhs, &t.fill, &t.solution,
        &w.newton_x})
    v->assign(2 * slots, 0);
  // The iteration state needs 3 L elements; 3 * slots gives three more than that.
  for (std::vector<double>* v :
       {&w.iterate_input, &w.iterate_output, &w.search_base, &w.search_step, &w.best_state})
    v->assign(3 * slots, 0);
  w.heat = MakeHeatWork(layers);
  w.potential_transpiration = Zeros(vegetation_layers);
  w.real_transpiration_step = Zeros(vegetation_layers);
  w.solutes = MakeSoluteWork(layers);
  return w;
}

// A larger ini_gw_level puts the table higher: with 30 layers, 3 gives floor(29 / 3) + 1 = 10
// layers above the reference layer 11. A value of 1 would give 30, past the last usable 29, and is
// bounded. A one-layer soil ends at k_gw = 0 with bounded set, whatever the input.
groundwater_layer ColdStartGroundwaterLayer(int layers, double ini_gw_level) {
  const int deepest = layers - 1;
  if (ini_gw_level <= 1) return {deepest > 0 ? deepest : 0, true};
  const int k = static_cast<int>(std::floor((layers - 1) / ini_gw_level)) + 1;
  if (k > deepest) return {deepest > 0 ? deepest : 0, true};
  return {k, false};
}

// With layers 0.3 m thick and a distance of -0.75 m, the bottoms at 0.3 and 0.6 m are too shallow
// and the one at 0.9 m is not, so c = 2 and the table lies in layer 3. A table exactly on a
// layer's bottom counts as inside that layer.
groundwater_layer GroundwaterLayerFromDistance(const double* geodetic, int layers,
                                               double distance) {
  const double depth = -distance;
  // The layer count is tested first, so geodetic[1] is not read for an empty column. A distance at
  // or above the surface gives a depth of zero or less and also ends here.
  if (layers < 1 || depth <= geodetic[0] - geodetic[1]) return {0, false};
  for (int c = 1; c + 1 <= layers; ++c)
    if (depth <= geodetic[0] - geodetic[c + 1]) return {c, false};
  return {layers - 1, true};
}

// Each bottom is taken from the one above it, so the loop must run downwards: 500 m with layers of
// 0.3 and 0.5 m gives 500, 499.7, 499.2.
std::vector<double> GeodeticHeads(const soil_entry& soil, int layers, double elevation) {
  std::vector<double> g = Zeros(layers);
  g[0] = elevation;
  for (int k = 1; k <= layers; ++k)
    g[static_cast<std::size_t>(k)] =
        g[static_cast<std::size_t>(k) - 1] - soil.thickness[static_cast<std::size_t>(k)];
  return g;
}

// Thicknesses are recovered as differences of neighbouring stored heads, so one unusable head
// spoils two layers; all L + 1 heads are therefore checked before any is compared.
stored_layers_change CompareStoredLayers(const double* stored, const double* theta,
                                         const soil_entry& soil, int layers, double nodata) {
  stored_layers_change change;
  for (int k = 0; k <= layers; ++k)
    if (!std::isfinite(stored[k]) || stored[k] == nodata) {
      change.unknown = true;
      return change;
    }
  // A head kept in single precision is off by half its last bit: a
  // thickness, the difference of two, by up to one.
  constexpr double kFloatKept = 2 * std::numeric_limits<float>::epsilon();
  constexpr double kLeastChange = 0.0005;  // m
  for (int k = 1; k <= layers; ++k) {
    const double before = stored[k - 1] - stored[k];
    const double now = soil.thickness[static_cast<std::size_t>(k)];
    // The relative part takes over above roughly 2100 m: at 3000 m it is about 0.0007 m, more than
    // the fixed 0.0005 m, so rounding of high-lying heads is not taken for a changed soil.
    const double tolerance =
        std::max(kLeastChange, kFloatKept * std::max(std::fabs(stored[k - 1]), std::fabs(stored[k])));
    if (std::fabs(now - before) <= tolerance) continue;
    // Layer 0 means that nothing was found yet, so only the topmost changed layer is described.
    // The water sum is still zero here, and the aggregate assignment loses nothing.
    if (change.layer == 0) change = {k, before, now, 0, false};
    // Sums over all changed layers, not just the reported one. A layer grown from 0.30 to 0.35 m
    // at a content of 0.2 adds 0.2 * 0.05 * 1000 = 10 mm.
    change.water_mm += theta[k] * (now - before) * 1000;
  }
  return change;
}

// Works in a fixed order: elevations, contents from the hydrostatic suctions, heads from those
// contents, then the table from the contents. The table found may therefore differ from the k_gw
// passed in.
soil_column_start DeriveColumnStart(const soil_entry& soil, int layers, double elevation, int k_gw,
                                    bool cold_start) {
  soil_column_start s;
  s.geodetic = GeodeticHeads(soil, layers, elevation);
  s.theta = Zeros(layers);
  s.heads = Zeros(layers);
  const auto d = [&](int k) { return soil.thickness[static_cast<std::size_t>(k)]; };
  const auto geo = [&](int k) { return s.geodetic[static_cast<std::size_t>(k)]; };
  const auto theta_sat = [&](int k) { return soil.layers[static_cast<std::size_t>(k)].theta_sat; };
  // Hydrostatic about the middle of the reference layer k_gw + 1.
  const double reference = k_gw + 1 <= layers ? geo(k_gw + 1) + d(k_gw + 1) / 2 : geo(layers);
  // The surface slot takes the saturated content of layer 1; the scan below reads it as the layer
  // above when the saturated run reaches layer 1.
  s.theta[0] = theta_sat(1);
  for (int k = 1; k <= layers; ++k) {
    // With a surface at 100 m, layers of 0.5 m and k_gw = 2, the reference is 98.75 m; the middle
    // of layer 1 at 99.75 m gets a suction of 1 m.
    const double middle = geo(k) + d(k) / 2;
    s.theta[static_cast<std::size_t>(k)] =
        k <= k_gw ? soil.GetThetaFromSuction(k, middle - reference) : theta_sat(k);
  }
  s.heads[0] = elevation;
  // The suction is looked up again from the content instead of reusing middle - reference, so head
  // and content agree by the table. Where the two lookups invert each other, the unsaturated
  // layers all have the reference as their head, and no flow is driven between them.
  for (int k = 1; k <= layers; ++k)
    s.heads[static_cast<std::size_t>(k)] =
        (geo(k - 1) + geo(k)) / 2 -
        soil.GetSuctionFromTheta(k, s.theta[static_cast<std::size_t>(k)]);

  // The table from the profile: the saturated run that ends, going up, at
  // the first unsaturated layer; layers as wet as the deepest one do not end
  // the search before a saturated layer is met.
  const auto theta = [&](int k) { return s.theta[static_cast<std::size_t>(k)]; };
  // These values stand if the scan finds no table: level 0, the content of layer 1 and, on a cold
  // start, the distance of the profile bottom.
  s.theta_in_gwlevel = theta(1);
  if (cold_start) s.groundwater_distance = geo(layers) - geo(0);
  enum { kNone, kFound, kEnded } state = kNone;
  // Layer L itself is not examined. With k_gw = L - 1 just that layer is set saturated, and unless
  // the layer above it is almost saturated too, the level stays 0.
  for (int c = layers - 1; c >= 1; --c) {
    const bool saturated = theta(c) > kSaturatedShare * theta_sat(c);
    // Each further saturated layer moves the table up. With five layers of 0.5 m and k_gw = 2,
    // layers 4 and 3 match and layer 2 ends the run: level 3, distance -1 m, content of layer 2.
    // Once kEnded is set, no higher wet layer can change the result.
    if (saturated && state != kEnded) {
      if (cold_start) s.groundwater_distance = geo(c - 1) - geo(0);
      s.groundwater_level = c;
      s.theta_in_gwlevel = theta(c - 1);
      state = kFound;
    } else if (!saturated && state == kFound) {
      state = kEnded;
    } else if (!saturated && state == kNone && theta_sat(c) != theta(layers)) {
      // Reached before any saturated layer was met. In a profile of one soil type with a saturated
      // layer L, the two contents compared are equal and the search stays open; a layer with
      // another saturated content closes it.
      state = kEnded;
    }
  }
  return s;
}

// The 1 cm allowance keeps a drain on a layer boundary in the upper layer: with 0.5 m layers, a
// depth of 1.005 m becomes 0.995 m and gives layer 2, whose bottom is at 1 m.
drain_layer DrainLayer(const double* geodetic, int layers, double drain_depth) {
  const double depth = drain_depth - 0.01;
  if (depth <= 0) return {0, false};
  for (int k = 1; k <= layers; ++k)
    if (geodetic[0] - geodetic[k] >= depth) return {k, false};
  return {0, true};
}

double RootZoneWaterContent(const soil_entry& soil, int layers, const double* theta,
                            double root_depth) {
  if (root_depth <= 0) return theta[1];
  double profile = 0;
  for (int k = 1; k <= layers; ++k) profile += soil.thickness[static_cast<std::size_t>(k)];
  // Kept just short of the profile, so that the last layer fails the whole-layer test below and is
  // added as a partial one.
  double depth = profile - 1e-8;
  // 9999 stands for "the whole profile".
  if (root_depth < depth && root_depth != 9999) depth = root_depth;
  if (depth <= 1e-8) return 1 / root_depth;
  double water = 0;
  double top = 0;
  for (int k = 1; k <= layers; ++k) {
    const double d = soil.thickness[static_cast<std::size_t>(k)];
    // With 0.3 m layers, a root depth of 0.5 m and contents 0.2 and 0.3, layer 1 gives 0.06 m and
    // the upper 0.2 m of layer 2 another 0.06 m; 0.12 / 0.5 is 0.24.
    if (top + d < depth) {
      water += theta[k] * d;
    } else {
      if (depth - top > 1e-8) water += theta[k] * (depth - top);
      break;
    }
    top += d;
  }
  // Divided by the root depth, not by the depth summed over: a root zone
  // deeper than the profile reads as drier.
  return water / root_depth;
}

// The factor falls with depth: a distance of -2 m and an inverse of 0.5 per m give exp(-1), about
// 0.37. It is not capped, so a finite inverse above zero with a positive distance gives more than
// 1.
double BaseflowDepthFactor(double distance, double inverse_kelsqlat) {
  if (std::isinf(inverse_kelsqlat)) return distance < 0 ? 0.0 : 1.0;
  return std::exp(distance * inverse_kelsqlat);
}

long PointBufferCapacity(int values) {
  // For 30 values a record counts 272 bytes and 7710 fit. The cast comes before the
  // multiplication, which is thus done in long.
  const long capacity = 2097152L / (static_cast<long>(values) * 8 + 32);
  return capacity < 1 ? 1 : capacity;
}

soil_point_buffer MakePointBuffer(std::string file_name, long capacity, int first_value,
                                  int last_value) {
  soil_point_buffer b;
  b.file_name = std::move(file_name);
  b.first_value = first_value;
  b.last_value = last_value;
  // The width runs from index 0, not from first_value: values 1..30 take 31 slots per record.
  b.records.Shape(static_cast<std::size_t>(last_value) + 1, capacity);
  return b;
}

// Relies on NameBeforeLastDot returning a leading part of the name, since its length marks where
// the rest starts: "sb2.grd" becomes "sb2_immo.grd".
std::string ImmobilisedWaterFileName(std::string_view sb2_name) {
  const std::string base = NameBeforeLastDot(sb2_name);
  return base + "_immo" + std::string(sb2_name.substr(base.size()));
}

// --- the state grids -----------------------------------------------------------------

namespace {

// The single place for a state grid's name, unit and flags. Stacks take their level count at run
// time; the others have 0 there. The fifth field is true for the grids that are saved.
constexpr grid_declaration Declare(soil_state_grid g) {
  switch (g) {
    case kStateTheta:
      return {"theta", "m3/m3", grid_kind::kState, kLevelsAtRunTime, true};
    case kStateGeodetic:
      return {"geodetic_heads", "m", grid_kind::kState, kLevelsAtRunTime, true};
    case kStateHeads:
      return {"hydraulic_heads", "m", grid_kind::kState, kLevelsAtRunTime, true};
    case kStateGwDistance:
      return {"groundwater_distance", "m", grid_kind::kState, 0, true};
    case kStateGwLevel:
      return {"groundwater_level", "-", grid_kind::kState, 0, true};
    case kStateThetaGw:
      return {"Theta_in_GWLEVEL", "m3/m3", grid_kind::kState, 0, true};
    case kStateBaseflow:
      return {"baseflow", "m/s", grid_kind::kState, 0, true};
    case kStatePonding:
      return {"ponding_storage", "mm", grid_kind::kState, 0, true};
    case kStateQdown:
      return {"q_down", "m/s", grid_kind::kFlux, kLevelsAtRunTime, false};
    case kStateQdownext:
      return {"q_downext", "m/s", grid_kind::kFlux, 0, false};
    default:
      return {};
  }
}

// Both row lists must name every state grid exactly once. An entry left out still compiles: the
// array's tail is filled with value 0, which is kStateTheta, and SoilStateRow returns -1 for the
// missing grid.
constexpr std::array<soil_state_grid, kSoilStateGrids> kStoredRows = {
    kStateTheta,   kStateGeodetic, kStateHeads,   kStateGwDistance, kStateGwLevel,
    kStateThetaGw, kStateBaseflow, kStatePonding, kStateQdown,      kStateQdownext};
constexpr std::array<soil_state_grid, kSoilStateGrids> kDerivedRows = {
    kStateGwDistance, kStatePonding, kStateGeodetic, kStateTheta, kStateHeads,
    kStateBaseflow,   kStateGwLevel, kStateThetaGw,  kStateQdown, kStateQdownext};

// Both orders draw on Declare, so they can differ in row position but not in what they declare.
constexpr std::array<grid_declaration, kSoilStateGrids> Table(
    const std::array<soil_state_grid, kSoilStateGrids>& rows) {
  std::array<grid_declaration, kSoilStateGrids> t{};
  for (int i = 0; i < kSoilStateGrids; ++i)
    t[static_cast<std::size_t>(i)] = Declare(rows[static_cast<std::size_t>(i)]);
  return t;
}

}  // namespace

// Rows must follow the order of soil_exchange_grid, whose values are the row indices. Too many
// rows fail to compile, but a missing one leaves an empty declaration at the end and shifts those
// after the gap.
const std::array<grid_declaration, kSoilExchangeGrids> kSoilExchangeTable = {{
    {"SB_1_grid", "m3/m3", grid_kind::kFlux},
    {"MeanThetaInRootZone", "m", grid_kind::kFlux},
    {"irrigation_amounts", "mm", grid_kind::kFlux},
    {"Max_Pumping", "mm", grid_kind::kFlux},
    {"SBLOW_grid", "m3/m3", grid_kind::kParameter, 0, false, grid_start::kNodata},
    {"SBHIGH_grid", "m3/m3", grid_kind::kParameter, 0, false, grid_start::kNodata},
    {"ETR2ETP", "-", grid_kind::kFlux},
    {"GWTableExtern", "m", grid_kind::kFlux},
    {"Balance", "mm", grid_kind::kFlux},
    {"tangens_beta", "rad", grid_kind::kParameter},
    {"SB_2_grid", "mm", grid_kind::kFlux},
    {"macropore_infiltration", "mm", grid_kind::kFlux},
    {"number_of_substeps", "-", grid_kind::kFlux},
    {"ROOTgrid", "mm", grid_kind::kFlux},
    {"groundwater_recharge", "mm", grid_kind::kFlux},
    {"Capillar_Uprise", "mm", grid_kind::kFlux},
    {"Percolation", "mm", grid_kind::kFlux},
    {"directflow", "mm", grid_kind::kFlux},
    {"interflow", "mm", grid_kind::kFlux},
    {"infiltration_excess", "mm", grid_kind::kFlux},
    {"total_infiltration", "mm", grid_kind::kFlux},
    {"infiltration_saturation", "-", grid_kind::kFlux},
    {"frozenSoilInGroundwater", "m", grid_kind::kState},
    {"ThawDepthTMod", "m", grid_kind::kState},
    {"drainage_flow", "mm", grid_kind::kFlux},
    {"drainage_level", "-", grid_kind::kParameter},
    // What the ponded water gave to evapotranspiration, and what it gained
    // from the soil column below (negative: what it gave to it), summed since
    // the run's start (nothing resets them): a lake takes their differences
    // over its step as its evaporation and its exchange with the ground.
    {"ponding_evaporation", "mm", grid_kind::kState},
    {"ponding_exchange", "mm", grid_kind::kState},
}};

const std::array<grid_declaration, kSoilStateGrids> kSoilStateStoredOrder = Table(kStoredRows);
const std::array<grid_declaration, kSoilStateGrids> kSoilStateDerivedOrder = Table(kDerivedRows);

const std::array<soil_state_grid, kSoilStateGrids>& SoilStateRowGrid(bool stored_order) {
  return stored_order ? kStoredRows : kDerivedRows;
}

// The row depends on the order registered: kStateTheta is row 0 in the stored order and row 3 in
// the derived one, so callers must pass the flag used at registration. A value that is no grid,
// such as kSoilStateGrids, gives -1.
int SoilStateRow(bool stored_order, soil_state_grid g) {
  const auto& rows = SoilStateRowGrid(stored_order);
  for (int i = 0; i < kSoilStateGrids; ++i)
    if (rows[static_cast<std::size_t>(i)] == g) return i;
  return -1;
}

}  // namespace tavro
