// unsatzonmodellklasse (see unsatzon.h): the column computation of one
// sub-step, cell by cell.
//
// Per computed cell: the water reaching the surface (snow-covered share
// running off directly, ponding, silting-up water), macropores, uptake by
// the roots and soil evaporation, baseflow from the depth of the water
// table, the Richards iteration in U inner steps, the new water table, the
// recharge, infiltration excess, ponding overflow and direct runoff,
// interflow and drainage, and the depth averages of the root zone.
//
// Inputs: the water input grid (mm per step), "pot_transpiration"k and
// "potential_evaporation" (mm per step), "snowstorage_solid" (mm),
// "max_ponding_storage" (mm), the silting-up grid, "vegetation_coverage_degree"k,
// "root_depth"k (m), "landuse"k, "tangens_beta", "clay_depth" and
// "drainage_distance" (m). State: "theta", "hydraulic_heads", "q_down",
// "groundwater_level", "groundwater_distance" (m), "Theta_in_GWLEVEL",
// "ponding_storage" (mm). Results per sub-step in mm: "directflow",
// "interflow", "baseflow", "drainage_flow", "macropore_infiltration",
// "groundwater_recharge", "Percolation", "Capillar_Uprise",
// "infiltration_excess", "total_infiltration"; added to
// "real_transpiration"k, "real_evaporation" and, with ponding, to
// "ponding_evaporation" (the part the ponded water gave) and
// "ponding_exchange" (what it gained from the column, negative what it gave
// to it); both sum since the run's start.
//
// With "[heat_transfer]" on, the heat steps of each inner step (operators in
// unsatzon_heat.cpp) follow the iteration, the frozen share of the water
// slows it, and "ThawDepthTMod" is set at the end; in dump mode an
// implausible inner step leaves its dump file (unsatzon_dump.cpp). The
// tracers of the column travel with its water through the hooks of
// unsatzon_tracers.cpp. With the groundwater model on, the river exchange
// (unsatzon_river.cpp) is part of every Richards iteration and groundwater
// pumped for irrigation (unsatzon_irrigation.cpp) leaves the layers below
// the table; both are called from here. Column steps whose Richards
// iteration stops at max_iterations are counted and reported after the
// cell loop, at the step end and at the run end. An end signal (SIGTERM,
// SIGHUP) stops the iteration and the cell loop within moments: the
// sub-step is then abandoned (step_abandoned), not finished.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "core/ctrlc.h"
#include "core/diaglog.h"
#include "core/gridnames.h"
#include "core/gridstore.h"
#include "core/rowloop.h"
#include "core/strutil.h"
#include "soil/unsatzon.h"
#include "soil/unsatzon_dump.h"
#include "soil/unsatzon_heat.h"
#include "soil/unsatzon_irrigation.h"
#include "soil/unsatzon_river.h"
#include "soil/unsatzon_richards.h"
#include "soil/unsatzon_uptake.h"
#include "tables/landuse.h"
#include "tables/soiltab.h"

namespace tavro {

namespace {

// Error code of a run log that cannot be opened for the iteration lines.
constexpr int kErrIterationLog = 5;
// A column step with more iterations than this gets its "ziter" line even
// when it met the tolerance.
constexpr int kSlowIterations = 100;
// Error code of "-closeAfterDump" once a dump file has been written.
constexpr int kErrCloseAfterDump = 199;
// A layer counts as saturated above this share of theta_sat.
constexpr double kSaturatedShare = 0.9995;
// Cost of one column in simple cell updates, for the row loop's team size.
constexpr long kColumnCost = 2000;

double Value(grid g, int r, int c) { return g ? g[r][c] : 0; }

void Add(grid g, int r, int c, double v) {
  if (g) g[r][c] += v;
}

void Set(grid g, int r, int c, double v) {
  if (g) g[r][c] = v;
}

// Lowest layer (from the bottom) whose content is below saturation; 0 when
// every layer is saturated.
int LowestUnsaturatedLayer(const soil_entry& soil, int n, const double* theta) {
  for (int j = n; j >= 1; --j)
    if (theta[j] <= kSaturatedShare * soil.layers[j].theta_sat) return j;
  return 0;
}

// Water (mm) the layers lost from `before` to `after`, summed layer by
// layer (a gain counts negative).
double RemovedWater(const soil_entry& soil, int n, const double* before, const double* after) {
  double sum = 0;
  for (int j = 1; j <= n; ++j) sum += (before[j] - after[j]) * soil.thickness[j] * 1000;
  return sum;
}

}  // namespace

void unsatzonmodellklasse::BindColumnGrids() {
  column_grids& g = column_;
  g.regions = Bound(kGridMPIRegions, false);
  g.master = response_units_ != 0 ? Bound(kGridMasterHydrologicResponseUnits, false) : nullptr;
  g.snow_solid = Bound("snowstorage_solid", false);
  g.clay_depth = section_.clay == 1 ? Bound("clay_depth", false) : nullptr;
  g.drainage_distance = drainage_depth_ ? Bound("drainage_distance", false) : nullptr;
  g.lake_codes = Bound("lake_codes", false);
  g.potential_evaporation = Bound("potential_evaporation", false);
  g.real_evaporation = Bound("real_evaporation", false);
  const int v_count = vegetation_layers_;
  g.pot_transpiration.assign(static_cast<std::size_t>(v_count) + 1, nullptr);
  g.real_transpiration.assign(static_cast<std::size_t>(v_count) + 1, nullptr);
  g.coverage.assign(static_cast<std::size_t>(v_count) + 1, nullptr);
  for (int v = 0; v <= v_count; ++v) {
    const std::string k = std::to_string(v);
    g.pot_transpiration[static_cast<std::size_t>(v)] = Bound("pot_transpiration" + k, false);
    g.real_transpiration[static_cast<std::size_t>(v)] = Bound("real_transpiration" + k, false);
    if (v >= 1)
      g.coverage[static_cast<std::size_t>(v)] = Bound("vegetation_coverage_degree" + k, false);
  }
  g.bound = true;
}

unsatzonmodellklasse::column_role unsatzonmodellklasse::ColumnRole(int r, int c) const {
  if (zone_grid_[r][c] == nodata_value_) return column_role::kNone;
  if (column_.regions && column_.regions[r][c] != ProcessNumber()) return column_role::kNone;
  // A member of a response unit takes its master's results.
  if (response_units_ != 0 && column_.master && column_.master[r][c] == nodata_value_)
    return column_role::kNone;
  return GlacierShare(r, c) < 1 ? column_role::kComputed : column_role::kGlacierized;
}

void unsatzonmodellklasse::ComputeCells(long hour, long day, long month, long year) {
  if (header_.flow_control == 0 || !state_) return;
  if (!column_.bound) BindColumnGrids();
  if (iteration_log_.empty()) iteration_log_ = "modell_" + std::to_string(ProcessNumber()) + ".log";
  const model_date date{hour, day, month, year};
  row_faults_.assign(static_cast<std::size_t>(nrows_) + 1, column_fault{});
  row_iterations_.assign(static_cast<std::size_t>(nrows_) + 1, row_iterations{});
  row_dumps_.assign(static_cast<std::size_t>(nrows_) + 1, row_dump{});
  control_values_.computed = false;
  if (HeatOn()) {
    SetInitialTemperatureProfile();
    // The land uses' n-factors of the date: their lookup may log and throw,
    // so it runs here, once per step, and not in the loop.
    if (nf_date_.empty() || nf_date_of_.day != date.day || nf_date_of_.month != date.month ||
        nf_date_of_.year != date.year)
      PrepareNFactors(date);
  }
  const int layers = layers_;
  const int v_count = vegetation_layers_;
  stack q_down = StateStack(kStateQdown);
  BeginGroundwaterIrrigation();
  grid q_downext = StateGrid(kStateQdownext);
  grid baseflow = StateGrid(kStateBaseflow);
  grid pond = StateGrid(kStatePonding);
  BeginRiverSubStep();
  ForEachRow(first_row_, last_row_, static_cast<long>(ncols_) * kColumnCost, [&](int r) {
    // The work vectors of this row, reused by each of its cells.
    soil_column_work work = MakeColumnWork(layers, v_count);
    if (dump_mode_) work.dump = MakeSoilDumpCopy(layers, v_count, HeatOn());
    column_fault& fault = row_faults_[static_cast<std::size_t>(r)];
    for (int c = column_ranges_[r].first; c <= column_ranges_[r].last; ++c) {
      if (TerminationRequested()) return;  // the sub-step is abandoned below
      const column_role role = ColumnRole(r, c);
      if (role == column_role::kComputed) {
        const column_fault f = ComputeColumn(r, c, work, date);
        if (f.code != 0 && fault.code == 0) fault = f;
      } else if (role == column_role::kGlacierized) {
        // A fully glacierized cell is not computed: its results are 0.
        for (int row : {kExchangeDrainageFlow, kExchangeDirect, kExchangeInterflow,
                        kExchangeInfex, kExchangeTotalInfiltration, kExchangeMacropore,
                        kExchangeGwRecharge, kExchangeUprise, kExchangePercolation,
                        kExchangeSubsteps})
          Set(exchange_->Grid(row), r, c, 0);
        for (int v = 0; v <= v_count; ++v)
          Set(column_.real_transpiration[static_cast<std::size_t>(v)], r, c, 0);
        Set(column_.real_evaporation, r, c, 0);
        Set(pond, r, c, 0);
        // Groundwater pumped onto it comes off the cell's baseflow.
        Set(baseflow, r, c, -GroundwaterIrrigationOf(r, c) / (sub_steps_ > 0 ? sub_steps_ : 1));
        ResetCellRiver(r, c);
        ResetCellTracers(r, c);
      }
      if (q_downext) q_downext[r][c] = q_down[r][c][0];
    }
  });
  // Column steps cut short by an end signal leave no result of a sub-step.
  if (TerminationRequested()) throw step_abandoned{};
  EndRiverSubStep();
  LogPendingFpeReport();
  AddRowTracerBudgets();
  FinishControlPoint();
  ReportIterations(date);
  bool dumped = false;
  std::string unwritten;
  for (int r = first_row_; r <= last_row_; ++r) {
    const row_dump& d = row_dumps_[static_cast<std::size_t>(r)];
    dumped = dumped || d.written;
    if (d.failed.empty()) continue;
    *diag_ << "ERROR: the soil dump file \"" << d.failed << "\" could not be written"
           << kEndEntry;
    if (unwritten.empty()) unwritten = d.failed;
  }
  for (int r = first_row_; r <= last_row_; ++r) {
    const column_fault& f = row_faults_[static_cast<std::size_t>(r)];
    if (f.code == 0) continue;
    *diag_ << f.message << kEndEntry;
    throw f.code;
  }
  if (close_after_dump_ && dumped) {
    *diag_ << "FATAL: \n\n -------- command line option -closeAfterDump active! "
              "---------------------------------------------\n\n";
    if (unwritten.empty())
      *diag_ << " a dumpfile has been written and Tavro aborts now.\n";
    else
      *diag_ << " the dumpfile " << unwritten << " could not be written and Tavro aborts now.\n";
    *diag_ << "-------------------------------------------------------------\n\n" << kEndEntry;
    throw kErrCloseAfterDump;
  }
}

unsatzonmodellklasse::column_fault unsatzonmodellklasse::ComputeColumn(int r, int c,
                                                                       soil_column_work& w,
                                                                       const model_date& date) {
  column_fault fault;
  const soil_entry& soil = SoilOf(r, c);
  const int n = layers_;
  const int v_count = vegetation_layers_;
  const double* dz = soil.thickness.data();
  double* theta = StateStack(kStateTheta)[r][c];
  const double* z = StateStack(kStateGeodetic)[r][c];
  double* heads = StateStack(kStateHeads)[r][c];
  double* q_down = StateStack(kStateQdown)[r][c];
  grid gw_level = StateGrid(kStateGwLevel);
  grid gw_distance = StateGrid(kStateGwDistance);
  grid theta_gw = StateGrid(kStateThetaGw);
  grid baseflow_grid = StateGrid(kStateBaseflow);
  grid pond_grid = StateGrid(kStatePonding);
  const auto out = [&](int row) { return exchange_->Grid(row); };

  // B. Start of the sub-step. Groundwater irrigation is read before its
  // grid is cleared.
  const double pumped = GroundwaterIrrigationOf(r, c);
  for (int row : {kExchangeDrainageFlow, kExchangeDirect, kExchangeInterflow, kExchangeMacropore,
                  kExchangeGwRecharge, kExchangePercolation, kExchangeUprise,
                  kExchangeIrrigation, kExchangeInfex, kExchangeTotalInfiltration})
    Set(out(row), r, c, 0);
  ResetCellRiver(r, c);
  for (int j = 0; j <= n; ++j) w.transpiration[j] = w.evaporation[j] = w.uptake_sum[j] = 0;
  ResetCellTracers(r, c);
  const int s = zone_code_index_[ZoneCodeOf(zone_grid_[r][c])];

  // C. Heat step trial: the explicit change of layer 1 over the whole time
  // step decides how many heat steps the sub-step takes.
  const bool heat = HeatOn();
  const heat_constants heat_k = heat ? HeatConstants() : heat_constants{};
  heat_column hc;
  double* T = nullptr;
  int heat_steps = 1;
  if (heat) {
    hc = HeatColumnOf(r, c, soil, theta);
    T = SoilTemperatures()[r][c];
    const double dt_step = header_.time_step * 60;
    const double dT1 = TrialTopChange(hc, heat_k, dt_step, T, w.heat);
    heat_steps = HeatStepCount(dT1, hc.T_air, T[1], dt_step, heat_.dTModShortestStep,
                               heat_.dTModLongestStep);
  }
  // Frozen water does not flow: the water model sees the unfrozen share,
  // never less in a wetter layer at the same temperature.
  const double* unfrozen = heat ? w.heat.q_flow.data() : nullptr;

  // D. Inner steps of the sub-step.
  const double sub_steps = sub_steps_ > 0 ? sub_steps_ : 1;
  const double dt_sub = header_.time_step / sub_steps * 60;
  const double input = Value(water_input_, r, c);
  int inner = 1;
  if (section_.method == 3) {
    double t_min = dt_sub;
    const int table_layer = static_cast<int>(gw_level[r][c]);
    for (int j = 1; j == 1 || j < table_layer; ++j) {
      if (j > n) break;
      const double k = input != 0 ? 1
                       : soil.GetKRelFromTheta(j, theta[j],
                                               unfrozen ? std::max(0.5, unfrozen[j]) : 1.0);
      if (k <= 0) continue;
      t_min = std::min(t_min, dz[j] / (k * soil.ksat[static_cast<std::size_t>(j)]));
    }
    inner = static_cast<int>(std::ceil(dt_sub / std::max(section_.min_dynamic_step, t_min)));
  }
  heat_step_plan plan{inner, inner, 1};
  if (heat) plan = ReconcileHeatSteps(inner, heat_steps);
  inner = plan.inner;
  Set(out(kExchangeSubsteps), r, c, inner);
  if (inner < 1) return fault;
  const double U = inner;
  const double dt = dt_sub / U;
  const double F = 1000 * dt;
  const double heat_dt = dt_sub / plan.heat_steps;

  // Water on a lake's cell is the lake's at any depth: a lake standing above
  // its cells' maximum ponding (a flood above its table) keeps it, and its
  // rule releases it. Other cells spill above their maximum.
  const bool lake_keeps = max_ponding_ && pond_grid && LakeKeepsWater(r, c);
  const bool ponding = max_ponding_ && pond_grid && (max_ponding_[r][c] > 0 || lake_keeps);
  const double max_pond = ponding ? max_ponding_[r][c] : 0;
  const bool table_from_depth = !groundwater_active_ && !external_table_applied_;
  double baseflow_booked = 0;
  // With the groundwater model, "baseflow" holds its rate (m/s) at the start
  // of the sub-step; the sub-step leaves the amount withdrawn there (mm).
  const double groundwater_baseflow = Value(baseflow_grid, r, c);
  row_iterations& iterations_of_row = row_iterations_[static_cast<std::size_t>(r)];

  richards_column col;
  col.n = n;
  col.soil = &soil;
  col.z = z;
  col.dz = dz;
  col.ksat = soil.ksat.data();
  col.theta = theta;
  col.heads = heads;
  col.q_down = q_down;
  col.work = &w;
  col.unfrozen = unfrozen;
  // Field capacity does not change with the water content: looked up once.
  for (int j = 1; j <= n; ++j)
    w.field_capacity[j] = soil.GetThetaFromSuction(j, kFieldCapacitySuction);
  col.field_capacity = w.field_capacity.data();
  col.clay_ksat = section_.clay_ksat;
  col.flussdichte = subbasins_.flussdichte[static_cast<std::size_t>(s)];
  col.tan_beta = Value(out(kExchangeTangensBeta), r, c);
  col.cellsize = cellsize_;
  // Below a permafrost thaw depth the layers conduct with the reduced
  // k_sat; a frozen first layer takes at most that much rain.
  if (permafrost_thaw_depth_ && permafrost_thaw_depth_[r][c] != nodata_value_) {
    const double thaw = permafrost_thaw_depth_[r][c];
    for (int j = 0; j <= n; ++j)
      w.ksat_effective[j] = j >= 1 && z[0] - z[j] > thaw ? permafrost_ksat_ : soil.ksat[j];
    w.ksat_effective[0] = w.ksat_effective[1];
    col.ksat = w.ksat_effective.data();
    if (z[0] - z[1] > thaw) col.max_infiltration = permafrost_ksat_;
  }
  if (drainage_depth_ && column_.drainage_distance) {
    col.drainage_level = static_cast<int>(Value(out(kExchangeDrainageLevel), r, c));
    col.drainage_distance = column_.drainage_distance[r][c];
  }

  // The cell's river (groundwater model on): its exchange is part of the
  // fluxes of every Richards iteration.
  river_cell river;
  if (BindCellRiver(r, c, dt / (header_.time_step * 60), river)) col.river = &river;
  // E.18 A river link must name a subbasin whether or not the cell's river
  // has a depth and width: the cell is not computed with a broken routing.
  if (!RiverLinkValid(river)) return {kErrRiverLink, r, c, RiverLinkMessage(river.link)};

  for (int step = 1; step <= inner; ++step) {
    // E.1 Inputs of the inner step.
    for (int v = 0; v <= v_count; ++v) {
      w.potential_transpiration[v] =
          Value(column_.pot_transpiration[static_cast<std::size_t>(v)], r, c) / sub_steps / U;
      w.real_transpiration_step[v] = 0;
    }
    double X = input / sub_steps / U;
    const double potential_evaporation =
        Value(column_.potential_evaporation, r, c) / sub_steps / U;
    // The surface storage left by silting-up is an amount per sub-step; its
    // direct runoff is an amount per time step, shared by the sub-steps.
    soil_inner_step st;
    if (silting_up_)
      st.silting_up_water = silting_up_is_storage_ ? silting_up_[r][c] / U
                                                   : silting_up_[r][c] / (sub_steps * U);

    // E.2 Fluxes from zero.
    for (int j = 0; j <= n; ++j) {
      q_down[j] = 0;
      w.lateral_outflow[j] = w.baseflow_inflow[j] = w.transpiration[j] = w.evaporation[j] = 0;
      w.uptake_sum[j] = w.river_outflow[j] = w.river_inflow[j] = w.baseflow_withdrawal[j] = 0;
      w.macropore_inflow[j] = 0;
      w.theta_start[j] = w.theta_iterate[j] = w.theta_trial[j] = theta[j];
    }

    // E.3 With the groundwater model and tracers, the stores below the table
    // take the groundwater's concentration.
    TakeGroundwaterTracers(r, c, soil, theta, std::max(1, static_cast<int>(gw_level[r][c])));

    // E.4 Clay layer.
    if (column_.clay_depth && column_.clay_depth[r][c] > 0) {
      double depth = 0;
      st.clay_layer = n;
      for (int j = 1; j <= n; ++j) {
        depth += dz[j];
        if (depth >= column_.clay_depth[r][c]) {
          st.clay_layer = j;
          break;
        }
      }
    }

    // E.5 Snow: on a snow pack the subbasin's share of the input runs off.
    double W = 0;
    if (column_.snow_solid && column_.snow_solid[r][c] > 10 && X > 0) {
      W = subbasins_.SnowRunoff_fraction[static_cast<std::size_t>(s)] * X;
      X -= W;
    }

    // E.6 Ponding and surface storage: water standing on the surface first
    // serves the vegetation layers' remaining demand.
    const auto serve_demand = [&](double& water) {
      for (int v = 1; v <= v_count; ++v) {
        if (!(landuse_[static_cast<std::size_t>(v)][r][c] > nodata_value_)) continue;
        double& demand = w.potential_transpiration[v];
        if (water <= demand) {
          w.real_transpiration_step[v] += water;
          demand -= water;
          water = 0;
        } else {
          w.real_transpiration_step[v] += demand;
          water -= demand;
          demand = 0;
        }
      }
    };
    // The tracers of the water reaching the surface join its tracer store.
    AddCellSurfaceTracers(r, c, X + W, st.silting_up_water, ponding,
                          ponding ? pond_grid[r][c] : 0);
    if (ponding) {
      double P = pond_grid[r][c] + W + st.silting_up_water;
      const double surface_water = P;
      serve_demand(P);
      // A lake's evaporation is what its water gave, not the cell's whole
      // evapotranspiration, part of which the soil below supplies.
      Add(out(kExchangePondEvaporation), r, c, surface_water - P);
      st.silting_up_water = 0;
      X += P;
      pond_grid[r][c] = X;
      W = 0;
    } else if (silting_up_ && silting_up_is_storage_) {
      serve_demand(st.silting_up_water);
      X += st.silting_up_water;
      st.silting_up_water = 0;
    }

    // E.7, E.8 Rates; macropores outside lakes.
    st.snow_direct_rate = W / F;
    st.infiltration_rate = X / F;
    const bool lake_cell = column_.lake_codes && column_.lake_codes[r][c] != nodata_value_;
    if (lake_flow_control_ == 0 ||
        (lake_flow_control_ == 1 && (!lake_cell || Value(pond_grid, r, c) < 1)))
      st.macropore_water = ComputeMacroporeInfiltration(soil, n, F, st.infiltration_rate, theta, w);
    MoveCellMacroporeTracers(r, c, w, soil, theta, st.macropore_water, X + W, F);
    st.lowest_active_layer = 1;

    // E.9 Transpiration and soil evaporation per vegetation layer.
    int g = std::max(1, static_cast<int>(gw_level[r][c]));
    double deepest_root = 0;
    double soil_evaporation = 0;
    for (int v = 1; v <= v_count; ++v) {
      const double code = landuse_[static_cast<std::size_t>(v)][r][c];
      if (!(code > nodata_value_)) continue;
      const landuse_entry& use = landuse_table_[static_cast<int>(code)];
      const double cover = Value(column_.coverage[static_cast<std::size_t>(v)], r, c);
      const double root_depth = root_depth_[static_cast<std::size_t>(v)][r][c];
      deepest_root = std::max(deepest_root, root_depth);
      const bool last_valid =
          v == v_count || !(landuse_[static_cast<std::size_t>(v) + 1][r][c] > nodata_value_);
      const root_stress stress{use.GetRootDist(), use.GetHReduDry(), use.GetTReduWet(),
                               use.GetLimitReduWet()};
      st.root_layer_count = ComputeRootWaterUptake(
          soil, n, z, theta, g, stress, root_depth, cover, w.potential_transpiration[v] / F,
          last_valid ? potential_evaporation / F : 0, dt, w);
      for (int j = 1; j <= n; ++j) w.theta_trial[j] = theta[j];
      const uptake_taken taken = WithdrawUptake(soil, n, g, st.root_layer_count, dt, theta, w);
      st.lowest_active_layer = std::max(st.lowest_active_layer, taken.evaporation_layers);
      // Booked is what left the layers: the rounding of the contents goes to
      // the soil evaporation, so the column's water and its uptake agree.
      const double removed = RemovedWater(soil, n, w.theta_trial.data(), theta);
      w.real_transpiration_step[v] += taken.transpiration;
      soil_evaporation += removed - taken.transpiration;
    }
    w.real_transpiration_step[0] = soil_evaporation;
    for (int v = 1; v <= v_count; ++v)
      if (landuse_[static_cast<std::size_t>(v)][r][c] > nodata_value_)
        w.real_transpiration_step[0] += w.real_transpiration_step[v];
    // The tracers' water at the start of their transport: the baseflow
    // exchange below moves water the transport books as its own outflow
    // (withdrawal) or inflow, so it must not be gone from, or in, this
    // water already.
    for (int j = 0; j <= n; ++j) w.solutes.theta_start[static_cast<std::size_t>(j)] = theta[j];

    // E.10 Baseflow from the depth of the water table (m/s).
    double baseflow = groundwater_baseflow;
    if (table_from_depth)
      baseflow = BaseflowDepthFactor(gw_distance[r][c],
                                     subbasins_.inverse_kelsqlat[static_cast<std::size_t>(s)]) *
                 subbasins_.Q0[static_cast<std::size_t>(s)] / (sub_steps * F * U);

    // E.11 A negative baseflow fills the column from its lowest unsaturated
    // layer upward; what does not fit reaches the surface.
    for (int j = 1; j <= n; ++j) w.theta_trial[j] = theta[j];
    if (baseflow < 0) {
      double rest = -baseflow;
      for (int j = LowestUnsaturatedLayer(soil, n, theta); j >= 1 && rest > 0; --j) {
        const double fill = std::min(rest, (soil.layers[j].theta_sat - theta[j]) * dz[j] / dt);
        if (fill <= 0) continue;
        w.baseflow_inflow[j] = fill;
        theta[j] += fill * dt / dz[j];
        rest -= fill;
      }
      w.baseflow_inflow[0] = std::max(0.0, rest);
      // What reached the surface plus what the layers took.
      baseflow = -(w.baseflow_inflow[0] - RemovedWater(soil, n, w.theta_trial.data(), theta) / F);
    }

    // E.12 Groundwater layer.
    g = std::max(1, LowestUnsaturatedLayer(soil, n, theta));

    // E.13 A positive baseflow drains the layers from the table down to
    // field capacity; what they cannot give is not withdrawn.
    if (baseflow > 0) {
      DrainToFieldCapacity(soil, n, g, baseflow, dt, theta, w.baseflow_withdrawal.data());
      // The baseflow is the water the layers gave.
      baseflow = RemovedWater(soil, n, w.theta_trial.data(), theta) / F;
    }
    // F.4 Groundwater irrigation leaves the layers below the table the same
    // way; what they cannot give is taken off the baseflow.
    double pumped_step = 0;
    if (pumped > 0) {
      pumped_step = pumped / sub_steps / U;
      for (int j = 1; j <= n; ++j) w.theta_iterate[j] = theta[j];
      DrainToFieldCapacity(soil, n, g, pumped_step / F, dt, theta, w.baseflow_withdrawal.data());
      baseflow += RemovedWater(soil, n, w.theta_iterate.data(), theta) / F;
    }
    gw_level[r][c] = g;
    baseflow_booked += baseflow * F - pumped_step;

    // E.14, E.15 Richards iteration.
    for (int j = 1; j <= n; ++j) w.theta_start[j] = w.theta_trial[j] = w.theta_iterate[j] = theta[j];
    if (dump_mode_) CopyColumnForDump(r, c, soil, st, baseflow, T, w);
    col.g = g;
    col.gw_distance = gw_distance[r][c];
    col.lowest_active_layer = st.lowest_active_layer;
    col.clay_layer = st.clay_layer;
    richards_rates rates;
    const richards_result solved = SolveRichardsStep(col, st.infiltration_rate, dt,
                                                     tuning_.max_error, tuning_.max_iterations,
                                                     rates);
    NoteIterations(iterations_of_row, r, c, step, solved);
    st.drainage_rate = rates.drainage_rate;

    // E.16 Heat steps of the inner step, with the water contents it left.
    if (heat) {
      hc.theta = theta;
      heat_water_transport water;
      if (heat_k.method >= 12) {
        // The water of the inner step carries its heat: the fluxes between
        // the layers, the water reaching layers from the surface or a river
        // and the groundwater rising into them.
        for (int j = 1; j <= n; ++j) w.heat.water_in[j] = w.macropore_inflow[j] + w.river_inflow[j];
        water.q = q_down;
        water.from_surface = w.heat.water_in.data();
        water.from_ground = w.baseflow_inflow.data();
        water.Tw = SurfaceWaterTemperature(Value(column_.snow_solid, r, c), hc.T_air);
        hc.transport = &water;
      }
      // The water model's next inner step flows with the fractions of the
      // last heat step; after the last inner step the next time step's
      // trial computes them afresh.
      const bool next_inner = step < inner;
      for (int i = 0; i < plan.per_inner; ++i)
        HeatStep(hc, heat_k, heat_dt, T, w.heat, next_inner && i + 1 == plan.per_inner);
      hc.transport = nullptr;
    }

    // E.17 Dump mode: an implausible column is written as it stood before
    // the iteration.
    if (dump_mode_) {
      soil_dump_copy& d = w.dump;
      const unsigned triggers =
          SoilDumpChecks(n, theta, d.Vector(9), baseflow, heat ? T : nullptr,
                         heat ? d.Vector(kDumpWaterVectors + 1) : nullptr, hc.T_air * hc.nf);
      if (triggers != 0) {
        d.date = date;
        d.inner_steps = U;
        d.dt = dt;
        d.heat_step = heat_dt;
        d.heat_steps = plan.heat_steps;
        d.heat_per_inner = plan.per_inner;
        d.air_temperature = hc.T_air;
        const std::string name = SoilDumpFileName(triggers, r, c, step, date);
        row_dump& rd = row_dumps_[static_cast<std::size_t>(r)];
        rd.written = true;
        if (!WriteSoilDumpFile(name, d) && rd.failed.empty()) rd.failed = name;
      }
    }

    // E.18 The river water the cell took, settled to its final rate.
    if (col.river) {
      SettleCellRiver(r, c, river, rates.river_infiltration_rate);
      st.river_infiltration_rate = rates.river_infiltration_rate;
      st.exfiltration_rate = rates.exfiltration_rate;
    }

    // E.19 The step's iteration line is written after the cell loop.

    // E.20 Water table.
    const double z_old = gw_distance[r][c] + z[0];
    for (int j = 1; j <= n; ++j) st.interflow_rate += w.lateral_outflow[j];
    const double field_capacity_g = w.field_capacity[g];
    // What the layer of the table lost in the inner step, the water it gave
    // the river included (0 without the groundwater model).
    const double net = q_down[g - 1] + w.transpiration[g] + w.evaporation[g] + baseflow +
                       w.lateral_outflow[g] + w.river_outflow[g] - w.river_inflow[g];
    if (net > 0 && theta_gw[r][c] > field_capacity_g)
      theta_gw[r][c] = std::max(field_capacity_g, theta_gw[r][c] - net * dt / dz[g]);
    const double ts_g = soil.layers[g].theta_sat;
    double z_new;
    if (g == 1 && theta[1] > kSaturatedShare * ts_g) {
      z_new = z[0];
    } else {
      const double b = ts_g - theta_gw[r][c] > 1e-4
                           ? z[g] + (theta[g] - theta_gw[r][c]) * dz[g] / (ts_g - theta_gw[r][c])
                           : z[g - 1];
      if (z[g] > b)
        z_new = z[g];
      else
        z_new = g == 1 ? b : std::min(z[g - 1], b);
    }
    gw_distance[r][c] = z_new - z[0];

    // E.21 Recharge (>= 0) or capillary rise (< 0).
    const double recharge =
        ComputeRechargeFromLevelChange(soil, z, g, z_old, z_new, F, theta, w.theta_start.data(),
                                       baseflow + st.exfiltration_rate - st.river_infiltration_rate,
                                       w.baseflow_inflow[0], q_down,
                                       external_table_applied_);

    // E.22 Infiltration and infiltration excess. Water the column pushed
    // back through the surface (q0 > 0, an over-full top layer) joins the
    // excess and so the direct runoff: left out, it would have left the
    // soil for no store at all, and the column's balance would not close.
    const double q0 = q_down[0];
    const double infiltration = q0 < 0 ? -q0 * F : 0;
    double excess = (st.infiltration_rate + q0 + st.snow_direct_rate) * F;
    if (ponding) excess -= pond_grid[r][c] - st.macropore_water;
    excess = std::max(0.0, excess);
    st.direct_runoff_rate = excess / F + w.baseflow_inflow[0];
    // The pond keeps the water the soil did not take and what rose from it
    // (what spills above its maximum leaves later with its share).
    if (ponding) st.ponded_rate = std::max(0.0, st.infiltration_rate + q0);

    // E.23 Tracers move with the fluxes of the inner step.
    TransportCellSolutes(r, c, w, st, soil, g, dt, col.river ? river.channel : nullptr);

    // E.25 Direct runoff of silting-up.
    if (silting_up_ && !silting_up_is_storage_) st.direct_runoff_rate += st.silting_up_water / F;

    // E.26 Ponding limit: the water left on the surface after infiltration
    // is what the pond holds; above its maximum it runs off.
    if (ponding) {
      const double left = (w.baseflow_inflow[0] + st.infiltration_rate + q0) * F;
      // What the surface water gained from the column (negative: what it
      // gave to it, through the matrix and the macropores), for the lakes.
      Add(out(kExchangePondExchange), r, c, std::max(0.0, left) - pond_grid[r][c]);
      if (left > max_pond && !lake_keeps) {
        st.direct_runoff_rate = (left - max_pond) / F;
        pond_grid[r][c] = max_pond;
        excess = 0;
      } else {
        pond_grid[r][c] = std::max(0.0, left);
        st.direct_runoff_rate = 0;
      }
    }
    // E.24 The direct runoff takes its share of the surface water's tracers.
    TakeCellDirectRunoffTracers(r, c, st.direct_runoff_rate * F, ponding ? pond_grid[r][c] : 0);

    // E.27 Depth averages.
    const double R = deepest_root;
    const double sb1 =
        R > 0 ? ComputeDepthFractions(soil, n, theta, 1, 0, R, nodata_value_) / R : theta[1];
    Set(out(kExchangeSb1), r, c, sb1);
    Set(out(kExchangeMeanThetaRoot), r, c, soil.GetSuctionFromTheta(1, sb1));
    Set(out(kExchangeSb2), r, c, 1000 * ComputeDepthFractions(soil, n, theta, 1, 0, 9999, 0));
    Set(out(kExchangeRoot), r, c, 1000 * R);

    // E.28, E.29 Amounts of the inner step into the sub-step's results.
    if (drainage_depth_) Add(out(kExchangeDrainageFlow), r, c, st.drainage_rate * F);
    Add(out(kExchangeDirect), r, c, st.direct_runoff_rate * F);
    Add(out(kExchangeInterflow), r, c, st.interflow_rate * F);
    Add(out(kExchangeMacropore), r, c, st.macropore_water);
    for (int v = 0; v <= v_count; ++v)
      Add(column_.real_transpiration[static_cast<std::size_t>(v)], r, c,
          w.real_transpiration_step[v]);
    Add(out(kExchangeGwRecharge), r, c, recharge);
    Add(out(recharge >= 0 ? kExchangePercolation : kExchangeUprise), r, c, recharge);
    Add(column_.real_evaporation, r, c, soil_evaporation);
    Add(out(kExchangeInfex), r, c, excess);
    Add(out(kExchangeTotalInfiltration), r, c, infiltration);
    BookCellRiver(r, c, st.river_infiltration_rate * F, st.exfiltration_rate * F);
  }
  // F.1 The groundwater model's top-layer storage coefficient.
  SetGroundwaterStorageCoefficient(r, c, soil, std::max(1, static_cast<int>(gw_level[r][c])));
  // F.2 Thaw depth and frozen ground below the table.
  if (heat) FrostStatistics(r, c, static_cast<int>(soil_types_[r][c]));
  // F.4 The ratio of real to potential transpiration for demand rules.
  SetTranspirationRatio(r, c);
  // G. The control point keeps the uptake and lateral flows of the last
  // inner step.
  if (r == section_.control_row && c == section_.control_column && response_units_ == 0)
    CollectControlPoint(r, c, w, F);
  // F.3 The baseflow of the sub-step: what each inner step withdrew.
  Set(baseflow_grid, r, c, baseflow_booked);
  FinishCellTracers(r, c, Value(out(kExchangeInterflow), r, c));
  return fault;
}

namespace {

// What the frozen column steps of a count taken in pieces did.
std::string PiecesText(const unsatzonmodellklasse::iteration_count& n) {
  std::ostringstream text;
  const bool one = n.in_pieces == 1;
  text << n.in_pieces << " of the " << n.column_steps
       << " column steps (of frozen columns that did not settle whole within 40 iterations) "
       << (one ? "was" : "were") << " taken in pieces; ";
  if (n.pieces_kept == 0)
    text << (one ? "it" : "each") << " then settled whole from where its pieces ended";
  else
    text << n.pieces_kept << " of them did not settle whole from where their pieces ended "
         << "and keep the pieces' answer, that of shorter steps";
  return text.str();
}

}  // namespace

void unsatzonmodellklasse::iteration_count::Add(const iteration_count& other) {
  column_steps += other.column_steps;
  unconverged += other.unconverged;
  iterations += other.iterations;
  unconverged_iterations += other.unconverged_iterations;
  largest_accepted = std::max(largest_accepted, other.largest_accepted);
  in_pieces += other.in_pieces;
  pieces_kept += other.pieces_kept;
  if (other.worst.error > worst.error) worst = other.worst;
}

void unsatzonmodellklasse::NoteIterations(row_iterations& row, int r, int c, int step,
                                          const richards_result& solved) {
  const int iterations = solved.iterations;
  const double error = solved.error, tolerance = solved.tolerance;
  const bool converged = solved.converged;
  row.most = std::max(row.most, iterations);
  iteration_count& n = row.count;
  ++n.column_steps;
  n.iterations += iterations;
  n.in_pieces += solved.in_pieces;
  n.pieces_kept += solved.pieces_kept;
  const iteration_note note{r, c, step, iterations, error, tolerance};
  if (converged) n.largest_accepted = std::max(n.largest_accepted, error);
  if (!converged) {
    ++n.unconverged;
    n.unconverged_iterations += iterations;
    if (note.error > n.worst.error) n.worst = note;
  }
  if (converged && iterations <= kSlowIterations) return;
  ++row.noted;
  if (row.lines.size() < kIterationLinesPerSubStep) {
    row.lines.push_back(note);
    return;
  }
  const auto least = std::min_element(
      row.lines.begin(), row.lines.end(),
      [](const iteration_note& a, const iteration_note& b) { return a.error < b.error; });
  if (note.error > least->error) *least = note;
}

void unsatzonmodellklasse::ReportIterations(const model_date& date) {
  iteration_count sub_step;
  long long noted = 0;
  std::vector<iteration_note> lines;
  last_max_iterations_ = 0;
  for (int r = first_row_; r <= last_row_; ++r) {
    const row_iterations& row = row_iterations_[static_cast<std::size_t>(r)];
    last_max_iterations_ = std::max(last_max_iterations_, row.most);
    sub_step.Add(row.count);
    noted += row.noted;
    lines.insert(lines.end(), row.lines.begin(), row.lines.end());
  }
  step_iterations_.Add(sub_step);
  run_iterations_.Add(sub_step);
  if (lines.empty() || ProcessNumber() != 0) return;
  // The largest changes (ties in cell order), written in cell order.
  const auto cell_order = [](const iteration_note& a, const iteration_note& b) {
    return std::tie(a.row, a.column, a.step) < std::tie(b.row, b.column, b.step);
  };
  if (lines.size() > kIterationLinesPerSubStep) {
    std::sort(lines.begin(), lines.end(), [&](const iteration_note& a, const iteration_note& b) {
      return a.error != b.error ? a.error > b.error : cell_order(a, b);
    });
    lines.resize(kIterationLinesPerSubStep);
  }
  std::sort(lines.begin(), lines.end(), cell_order);
  std::FILE* log = std::fopen(iteration_log_.c_str(), "a");
  if (!log) {
    *diag_ << "FATAL: error opening log-file " << iteration_log_ << kEndEntry;
    throw kErrIterationLog;
  }
  const int day = static_cast<int>(date.day), month = static_cast<int>(date.month),
            hour = static_cast<int>(date.hour);
  for (const iteration_note& n : lines)
    std::fprintf(log, "%2d.%2d., %2d h r=%3d, c=%3d : ziter=%3d, max_err = %lg \n", day, month,
                 hour, n.row, n.column, n.iterations, n.error);
  const long long unlisted = noted - static_cast<long long>(lines.size());
  if (unlisted > 0)
    std::fprintf(log,
                 "%2d.%2d., %2d h : %lld further column steps not listed, none with a larger "
                 "max_err\n",
                 day, month, hour, unlisted);
  std::fclose(log);
}

void unsatzonmodellklasse::WarnUnconvergedColumns() {
  const iteration_count& n = step_iterations_;
  if (n.unconverged > 0) {
    const model_date& d = step_date_;
    *diag_ << "WARNING: " << module_name_ << ", " << static_cast<int>(d.day) << "."
           << static_cast<int>(d.month) << "." << static_cast<int>(d.year) << " "
           << static_cast<int>(d.hour) << " h: the Richards iteration of " << n.unconverged
           << " of " << n.column_steps << " column steps stopped at max_iterations ("
           << tuning_.max_iterations << ") with the column still changing by more than "
           << "the tolerance; the largest change left, " << n.worst.error << " (tolerance "
           << n.worst.tolerance << "), was in row " << n.worst.row << ", column "
           << n.worst.column << kEndEntry;
  }
  if (n.in_pieces > 0) {
    const model_date& d = step_date_;
    *diag_ << (n.pieces_kept > 0 ? "WARNING: " : "INFO: ") << module_name_ << ", "
           << static_cast<int>(d.day) << "." << static_cast<int>(d.month) << "."
           << static_cast<int>(d.year) << " " << static_cast<int>(d.hour) << " h: "
           << PiecesText(n) << kEndEntry;
  }
  step_iterations_ = iteration_count{};
}

void unsatzonmodellklasse::SummarizeIterations() {
  const iteration_count& n = run_iterations_;
  if (n.column_steps == 0) return;
  // The largest change one more iteration would have made to a step the
  // iteration accepted (contents, and fluxes as the contents they move).
  std::ostringstream accepted;
  accepted << "; the largest change left in an accepted column step was "
           << n.largest_accepted;
  if (n.in_pieces > 0) accepted << "; " << PiecesText(n);
  if (n.unconverged == 0) {
    *diag_ << "INFO: " << module_name_ << ": all " << n.column_steps
           << " column steps of the run met the tolerance of the Richards iteration within "
              "max_iterations ("
           << tuning_.max_iterations << ")" << accepted.str() << kEndEntry;
    return;
  }
  *diag_ << "WARNING: " << module_name_ << ": " << n.unconverged << " of " << n.column_steps
         << " column steps of the run (" << PercentText(n.unconverged, n.column_steps)
         << " %) stopped at max_iterations (" << tuning_.max_iterations
         << ") with the column still changing by more than the tolerance (max_error "
         << tuning_.max_error << ", five times that from the 21st iteration); they made "
         << PercentText(n.unconverged_iterations, n.iterations)
         << " % of the Richards iterations" << accepted.str()
         << ". The WARNING of each time step names its worst "
            "cell; \"[unsatzon_tuning]\" sets both limits"
         << kEndEntry;
}

void unsatzonmodellklasse::CollectControlPoint(int, int, const soil_column_work& work, double F) {
  // Called by the one worker that computes the control cell.
  control_values_.etr.assign(static_cast<std::size_t>(layers_) + 1, 0);
  control_values_.interflow.assign(static_cast<std::size_t>(layers_) + 1, 0);
  for (int j = 0; j <= layers_; ++j) {
    control_values_.etr[static_cast<std::size_t>(j)] = F * work.uptake_sum[j];
    if (j >= 1) control_values_.interflow[static_cast<std::size_t>(j)] = F * work.lateral_outflow[j];
  }
  control_values_.computed = true;
}

void unsatzonmodellklasse::FinishControlPoint() {
  if (!control_values_.computed) return;
  const int r = section_.control_row;
  const int c = section_.control_column;
  std::vector<double>& v = control_values_.other;
  v.assign(1, 0);
  const auto value = [&](grid g) { v.push_back(g ? g[r][c] : nodata_value_); };
  const auto named = [&](const std::string& identifier) {
    const int index = FindGrid(identifier, true);
    value(index > 0 ? Record(index)->data : nullptr);
  };
  const auto out = [&](int row) { return exchange_->Grid(row); };
  value(out(kExchangeDirect));
  value(out(kExchangeInterflow));
  value(StateGrid(kStateBaseflow));
  const double q0 = StateStack(kStateQdown)[r][c][0];
  const double dt_sub = header_.time_step / (sub_steps_ > 0 ? sub_steps_ : 1) * 60;
  const double inner = std::max(1.0, Value(out(kExchangeSubsteps), r, c));
  v.push_back(-q0 * 1000 * dt_sub / inner);
  named("river_infiltration");
  named("river_exfiltration");
  value(out(kExchangeGwRecharge));
  value(out(kExchangeUprise));
  value(out(kExchangePercolation));
  value(out(kExchangeMacropore));
  value(out(kExchangeDrainageFlow));
  value(StateGrid(kStatePonding));
  value(out(kExchangeInfex));
  value(StateGrid(kStateGwDistance));
  value(StateGrid(kStateGwLevel));
  value(out(kExchangeRoot));
  named("albedo");
  named("SurfaceEvaporationResistance");
  for (int k = 1; k <= vegetation_layers_; ++k)
    for (const char* base : {"leaf_area_index", "vegetation_coverage_degree",
                             "SurfaceCanopyResistance", "SurfaceIntercepResistance", "root_depth",
                             "RoughnessLength"})
      named(base + std::to_string(k));
}

}  // namespace tavro
