// unsatzonmodellklasse (see unsatzon.h): the time step — the second set-up
// phase (flow-time zones, runoff arrays and their first values), the getters
// of the runoff arrays, the sub-step driver with its booking into the
// flow-time zones, statistics and single-point buffers, the response-unit
// copy, and the step start and end with the linear storages.
//
// Units: cell results in mm per sub-step; every flux booked into a zone or a
// statistic is multiplied by the sub-step count S, states enter as they are,
// so that the mean over the S sub-steps of a step is the flux per time step
// and the mean state. Runoff arrays in mm per time step, storage constants
// and the time step in minutes.
#include <algorithm>
#include <cmath>
#include <string>

#include "core/diaglog.h"
#include "core/errcodes.h"
#include "core/gridnames.h"
#include "core/gridstore.h"
#include "core/rowloop.h"
#include "settings/spinup.h"
#include "soil/unsatzon.h"
#include "soil/unsatzon_river.h"

namespace tavro {

namespace {

constexpr const char* kRunoffName[kSoilRunoffArrays] = {"Qg",  "QD",  "QI",
                                                         "QDd", "QIi", "QBb", "glacier runoff"};

// An absent grid counts as 0, so BookCells can book a grid this run does not hold without testing
// for it first.
double ValueOf(grid g, int r, int c) { return g ? g[r][c] : 0; }

}  // namespace

// Callers test this before they turn the zone code into an index, because a nodata code has no
// subbasin. Without a region grid each cell with a zone code belongs to this process.
bool unsatzonmodellklasse::IsOwnCell(int r, int c) const {
  return zone_grid_[r][c] != nodata_value_ && (!regions_ || regions_[r][c] == ProcessNumber());
}

std::string unsatzonmodellklasse::RunLogName() const {
  return iteration_log_.empty() ? "modell_" + std::to_string(ProcessNumber()) + ".log"
                                : iteration_log_;
}

// --- set-up ----------------------------------------------------------------------------

void unsatzonmodellklasse::InitTracers(int& error, int tracer_count, tracer_entry* tracer_table,
                                       statistics_registry* registry, int registry_capacity) {
  // With the module switched off the caller gets error 0 and nothing is set up; the later entry
  // points repeat the same flow_control test and return early.
  error = 0;
  if (header_.flow_control == 0) return;
  try {
    // The tracers first: the flow-time zones and runoff arrays hold a
    // queue and an array for each.
    SetUpSoilTracers(tracer_count, tracer_table, registry, registry_capacity);
    SetUpRiverExchange(SoilTracerCount());
    // Bound before StartBaseflow, whose loop asks IsOwnCell. BeginTimeStep tries again if the grid
    // was not there yet.
    regions_ = Bound(kGridMPIRegions, false);
    InitFlowTimeZones();
    // Has to precede StartBaseflow, which sums into baseflow_sum_ and writes the first Qg into the
    // arrays made here.
    MakeRunoffArrays(SoilTracerCount());
    StartBaseflow();
    StartTracerBaseflow();
    // Comes last because the stored zones, QDd and QIi replace the start values set above; read
    // any earlier, they would be overwritten by the set-up.
    if (section_.readgrid == 1) ReadStorageSection(section_.storage_file, section_.readgrid);
  } catch (int code) {
    // A thrown int code goes back to the caller unchanged, any other exception becomes
    // kErrUncaughtException. What was set up before the throw stays as it is.
    error = code;
  } catch (...) {
    error = kErrUncaughtException;
  }
}

// Arrays are indexed [tracer][subbasin]: tracer 0 is the runoff itself and subbasins count from 1,
// hence the extra element in both directions. The pointer tables refer straight into the vectors,
// so code that replaces a vector must renew its pointers, as ReadStorageSection does for QDd and
// QIi.
void unsatzonmodellklasse::MakeRunoffArrays(int tracers) {
  const std::size_t n = static_cast<std::size_t>(zone_count_) + 1;
  for (int a = 0; a < kSoilRunoffArrays; ++a) {
    runoff_[a].assign(static_cast<std::size_t>(tracers) + 1, std::vector<double>(n, 0.0));
    runoff_pointers_[a].clear();
    for (auto& tracer : runoff_[a]) runoff_pointers_[a].push_back(tracer.data());
  }
  baseflow_sum_.assign(n, 0.0);
  baseflow_area_.assign(n, 0.0);
}

// The baseflow of the initial groundwater table and the first total runoff:
// routing's first passes see the subbasins' baseflow before any step ran.
void unsatzonmodellklasse::StartBaseflow() {
  grid baseflow = StateGrid(kStateBaseflow);
  grid distance = StateGrid(kStateGwDistance);
  for (int r = first_row_; r <= last_row_; ++r)
    for (int c = column_ranges_[r].first; c <= column_ranges_[r].last; ++c) {
      if (!IsOwnCell(r, c)) continue;
      const std::size_t s = static_cast<std::size_t>(zone_code_index_[ZoneCodeOf(zone_grid_[r][c])]);
      // Without a groundwater model the start value follows from Q0 and the depth of the
      // groundwater table. With one, the values already in the baseflow grid are averaged as they
      // stand.
      if (!groundwater_active_)
        baseflow[r][c] =
            subbasins_.Q0[s] * BaseflowDepthFactor(distance[r][c], subbasins_.inverse_kelsqlat[s]);
      const double w = RelativeAreaFactor(rel_cell_area_, nrows_, ncols_, r, c, nodata_value_);
      // Builds an area-weighted mean. Two cells with 1 and 3 mm and area factors 1 and 0.5 give a
      // sum of 2.5 over an area of 1.5, so Qg starts at about 1.67 mm.
      baseflow_sum_[s] += baseflow[r][c] * w;
      baseflow_area_[s] += w;
    }
  for (int s = 1; s <= zone_count_; ++s) {
    const std::size_t si = static_cast<std::size_t>(s);
    runoff_[kRunoffQg][0][si] = baseflow_area_[si] > 0 ? baseflow_sum_[si] / baseflow_area_[si] : 0;
    // BookCells adds into these same two arrays, so the set-up's share is cleared once the mean is
    // taken.
    baseflow_sum_[si] = baseflow_area_[si] = 0;
  }
}

// --- getters -----------------------------------------------------------------------------

double** unsatzonmodellklasse::RunoffPointers(soil_runoff which, const char* name) {
  // Callers receive the module's own arrays, not copies: row t is tracer t, the column is the
  // subbasin index from 1. Values change with each step, and writes through the pointer reach the
  // module. Null means the module is off, whereas a call before MakeRunoffArrays throws.
  if (header_.flow_control == 0) return nullptr;
  const std::vector<double*>& p = runoff_pointers_[which];
  if (p.empty() || !p[0]) {
    *diag_ << "FATAL: " << name << (p.empty() ? "" : "[0]")
           << " not initialized (may be, tracer module not linked? -> programmers error!)"
           << kEndEntry;
    throw kErrRunoffMissing;
  }
  return const_cast<double**>(p.data());
}

double** unsatzonmodellklasse::GetQg() { return RunoffPointers(kRunoffQg, "Qg"); }
double** unsatzonmodellklasse::GetQBb() { return RunoffPointers(kRunoffQBb, "QBb"); }
// Handed out to be filled from outside: EndTimeStep adds its tracer 0 row to the total runoff Qg.
double** unsatzonmodellklasse::GetGlacierRunoff() {
  return RunoffPointers(kRunoffGlacier, "glacier runoff");
}
double** unsatzonmodellklasse::GetQD() { return RunoffPointers(kRunoffQD, "QD"); }
double** unsatzonmodellklasse::GetQI() { return RunoffPointers(kRunoffQI, "QI"); }

double* unsatzonmodellklasse::GetKelsqd() {
  return header_.flow_control != 0 ? subbasins_.kelsqd.data() : nullptr;
}
double* unsatzonmodellklasse::GetKelsqi() {
  return header_.flow_control != 0 ? subbasins_.kelsqi.data() : nullptr;
}

// Changes two things at once: both linear storages get recession 0, and BookCells puts the runoff
// of each cell into flow-time zone 1 instead of the cell's own zone.
void unsatzonmodellklasse::SetRoutedBySurfaceRouting(int routed) {
  routed_by_surface_routing_ = routed != 0;
}

void unsatzonmodellklasse::SetInterceptionFirst(int interception_first) {
  if (header_.flow_control != 0) SelectInputGrid(interception_first);
}

// The first successful choice stays for the whole run; a later call with the other order returns
// at once. With interception first, the snow cover lies behind the canopy, so its outflow is named
// before the throughfall. Precipitation is named last in both orders.
void unsatzonmodellklasse::SelectInputGrid(int interception_first) {
  if (input_selected_ || water_input_) return;
  const char* snow = "snowcover_outflow";
  const char* throughfall = "throughfall0";
  const int index = interception_first
                        ? RequireOneOfGrids(snow, throughfall, kGridPrecipitation)
                        : RequireOneOfGrids(throughfall, snow, kGridPrecipitation);
  water_input_ = Record(index)->data;
  input_selected_ = true;
}

// Gives the factor with which EndTimeStep passes the subbasin's direct runoff through its linear
// storage. Time step and storage constant are both in minutes, so their ratio has no unit.
double unsatzonmodellklasse::DirectRecession(int s) const {
  return routed_by_surface_routing_
             ? 0.0
             : LinearStorageRecession(header_.time_step,
                                      subbasins_.kelsqd[static_cast<std::size_t>(s)]);
}

double unsatzonmodellklasse::InterflowRecession(int s) const {
  return routed_by_surface_routing_
             ? 0.0
             : LinearStorageRecession(header_.time_step,
                                      subbasins_.kelsqi[static_cast<std::size_t>(s)]);
}

// --- sub-step ------------------------------------------------------------------------------

void unsatzonmodellklasse::RunStep(long hour, long day, long month, long year) {
  if (header_.flow_control == 0) return;
  // AppendPointRecord stamps its records with this date, so it is set before any booking of the
  // sub-step.
  step_date_ = model_date{hour, day, month, year};
  ComputeCells(hour, day, month, year);
  if (response_units_ != 0) CopyHRUMasterCells();
  BookCells();
  BookControlPoint();
  WriteFullPointBuffers();
}

void unsatzonmodellklasse::CopyHRUMasterCells() {
  if (header_.flow_control == 0 || !response_unit_list_) return;
  // The lists are gathered on the first call only. A grid created or an input selected after that
  // is not copied, so both have to exist before the first sub-step with response units.
  if (!hru_bound_) {
    hru_ids_ = Bound(kGridHydrologicResponseUnits, true);
    hru_master_ = Bound(kGridMasterHydrologicResponseUnits, true);
    // Optional grids that are absent are dropped here, which lets the copy loop use its entries
    // without a null test.
    const auto add = [&](grid g) {
      if (g) hru_grids_.push_back(g);
    };
    for (const char* name :
         {"ponding_storage", "drainage_level", "irrigation_amounts", "PermafrostThawDepth",
          "Max_Pumping", "ThawDepthTMod", "frozenSoilInGroundwater", "ETR2ETP"})
      add(Bound(name, false));
    add(water_input_);
    add(Bound("real_evaporation", false));
    add(silting_up_);
    add(Bound("drainage_flow", false));
    for (int v = 0; v <= vegetation_layers_; ++v)
      add(Bound("real_transpiration" + std::to_string(v), false));
    for (const char* name :
         {"groundwater_distance", "groundwater_level", "baseflow", "directflow", "interflow",
          "macropore_infiltration", "groundwater_recharge", "Percolation", "Capillar_Uprise",
          "infiltration_excess", "total_infiltration", "Theta_in_GWLEVEL", "SB_1_grid",
          "SB_2_grid", "ROOTgrid", "number_of_substeps"})
      add(Bound(name, false));
    for (soil_state_grid g : {kStateTheta, kStateGeodetic, kStateHeads, kStateQdown})
      if (StateStack(g)) hru_stacks_.push_back(StateStack(g));
    if (SoilTemperatures()) hru_stacks_.push_back(SoilTemperatures());
    // One slot a row, holding the column of the first faulty cell; 0 stands for no fault, which
    // relies on columns counting from 1.
    hru_faults_.assign(static_cast<std::size_t>(nrows_) + 1, 0);
    hru_bound_ = true;
  }
  const std::vector<hru_record*>& units = *response_unit_list_;
  // Element 0 of the list is not a unit, so a list of 41 elements holds units 1 to 40.
  const long unit_count = static_cast<long>(units.size()) - 1;
  const int levels = layers_;
  std::fill(hru_faults_.begin(), hru_faults_.end(), 0);
  // Each row writes its own cells and its own fault slot, so rows do not get in each other's way.
  // Faults are noted here and thrown after the loop, outside the row function.
  ForEachRow(first_row_, last_row_, ncols_, [&](int r) {
    for (int c = column_ranges_[r].first; c <= column_ranges_[r].last; ++c) {
      // A cell with a value in the master grid is a source: it keeps its computed results, and the
      // other cells read from it.
      if (!IsOwnCell(r, c) || hru_master_[r][c] != nodata_value_) continue;
      const double id = hru_ids_[r][c];
      const long u = static_cast<long>(id);
      // With 40 units, an id of 40 is accepted, while 0, 41, nodata or a unit without a record is
      // a fault. The range test must come before the list is indexed.
      if (id == nodata_value_ || u < 1 || u > unit_count || !units[static_cast<std::size_t>(u)]) {
        if (hru_faults_[static_cast<std::size_t>(r)] == 0)
          hru_faults_[static_cast<std::size_t>(r)] = c;
        continue;
      }
      const hru_record& unit = *units[static_cast<std::size_t>(u)];
      for (grid g : hru_grids_) g[r][c] = g[unit.row][unit.column];
      // Layer index 0 is copied as well as 1 to the last layer, so the copied profile is complete.
      for (stack s : hru_stacks_)
        for (int k = 0; k <= levels; ++k) s[r][c][k] = s[unit.row][unit.column][k];
    }
  });
  // Reports the lowest faulty row and ends the run step there; cells with a valid id have been
  // copied by then.
  for (int r = first_row_; r <= last_row_; ++r) {
    const int c = hru_faults_[static_cast<std::size_t>(r)];
    if (c == 0) continue;
    *diag_ << "FATAL: the cell row " << r << ", column " << c << " of \""
           << kGridHydrologicResponseUnits << "\" holds " << hru_ids_[r][c]
           << ", which is no response unit of the run (" << unit_count << " units)" << kEndEntry;
    throw kErrCodeNotInTable;
  }
}

// The cells' runoff into the flow-time zones of their subbasins and their
// values into the statistics: one pass over the own rows on the calling
// thread, so the sums never depend on the thread count.
void unsatzonmodellklasse::BookCells() {
  // Shows in an example with S = 4: a cell yielding 0.5 mm in each sub-step books 2 mm four times
  // with weight 1. The quotient 8 / 4 is 2 mm, the flux of the whole time step. A count of 0 is
  // taken as 1 so that fluxes are not wiped out.
  const double S = sub_steps_ > 0 ? sub_steps_ : 1;
  const auto out = [&](int row) { return exchange_->Grid(row); };
  const grid direct = out(kExchangeDirect), interflow = out(kExchangeInterflow);
  const grid sb1 = out(kExchangeSb1), sb2 = out(kExchangeSb2), root = out(kExchangeRoot);
  const grid infex = out(kExchangeInfex), recharge = out(kExchangeGwRecharge);
  const grid macro = out(kExchangeMacropore), substeps = out(kExchangeSubsteps);
  const grid infilt = out(kExchangeTotalInfiltration), drain = out(kExchangeDrainageFlow);
  const grid distance = StateGrid(kStateGwDistance), baseflow = StateGrid(kStateBaseflow);
  const grid pond = StateGrid(kStatePonding);
  const grid thaw = HeatOn() ? out(kExchangeThawDepth) : nullptr;
  // With the groundwater model the baseflow is the exfiltration into the
  // rivers: "baseflow" then holds the water the column exchanged with the
  // aquifer, which the groundwater model keeps; booked as runoff it would
  // reach the rivers twice, and the exfiltration not at all.
  const grid exfiltration = river_ ? river_->exfiltration : nullptr;
  // A statistic that is not kept has a null entry and is skipped, so the calls below need no test
  // of their own.
  const auto add = [&](int which, int r, int c, int z, double value, double weight) {
    if (zonalstatistic* t = statistics_[static_cast<std::size_t>(which)].get())
      t->AddValue(r, c, z, value, weight);
  };
  for (int r = first_row_; r <= last_row_; ++r)
    for (int c = column_ranges_[r].first; c <= column_ranges_[r].last; ++c) {
      if (!IsOwnCell(r, c)) continue;
      const int z = zone_code_index_[ZoneCodeOf(zone_grid_[r][c])];
      const std::size_t zi = static_cast<std::size_t>(z);
      const double A = RelativeAreaFactor(rel_cell_area_, nrows_, ncols_, r, c, nodata_value_);
      const double g = GlacierShare(r, c);
      const int last_zone = static_cast<int>(zones_.maxzeit[zi]);
      const int cell_zone = flow_times_ ? static_cast<int>(flow_times_[r][c]) : 1;
      // A flow time outside the subbasin's queue falls back to zone 1. With maxzeit 5, a cell
      // value of 3 stays 3, while 0 or 7 becomes 1; this keeps the index inside the queue.
      const int f_glacier = cell_zone >= 1 && cell_zone <= last_zone ? cell_zone : 1;
      double glacier_water = 0;
      if (glacier_fraction_old_) {
        const double old = glacier_fraction_old_[r][c], now = glacier_fraction_[r][c];
        // Water tied to a change of the glacier share: a share falling from 0.5 to 0.4 over a
        // storage sb2 of 200 mm gives 20 mm, a growing glacier a negative amount. A negative share
        // on either side counts as no value and books nothing.
        if (old != now && old >= 0 && now >= 0) glacier_water = (old - now) * ValueOf(sb2, r, c);
      }
      // A cell is booked in two parts, w = 1 - g here and g below. With a glacier share of 0.25
      // the weights are 0.75 and 0.25, so together the cell counts once. A wholly glacierized cell
      // skips this part.
      if (g < 1) {
        const double w = 1 - g;
        const int f = routed_by_surface_routing_ ? 1 : f_glacier;
        flow_time_zone& qd = zones_.zoneFZT_QD[0][zi][static_cast<std::size_t>(f)];
        flow_time_zone& qi = zones_.zoneFZT_QI[0][zi][static_cast<std::size_t>(f)];
        qd.sx += A * direct[r][c] * w * S;
        qd.n += w;
        // RelCellSum, not n, is the divisor at the step end, so it must take the same factors A
        // and w as sx. Leaving A out of one of them would skew the mean wherever cell areas
        // differ.
        qd.RelCellSum += A * w;
        qi.sx += A * interflow[r][c] * w * S;
        qi.n += w;
        qi.RelCellSum += A * w;
        // The column books its baseflow net of the groundwater pumped for
        // irrigation (rules of origin 1): nothing more comes off here.
        const double qb = S * (exfiltration ? exfiltration[r][c] : baseflow[r][c]);
        // Area factor and share enter both sums alike. The statistics below receive the share w
        // alone as weight.
        baseflow_sum_[zi] += A * w * qb;
        baseflow_area_[zi] += A * w;
        add(kTableSb1, r, c, z, ValueOf(sb1, r, c), w);
        add(kTableSb2, r, c, z, ValueOf(sb2, r, c), w);
        add(kTableGlacierWater, r, c, z, glacier_water, w);
        add(kTableRoot, r, c, z, ValueOf(root, r, c), w);
        add(kTableInfex, r, c, z, S * ValueOf(infex, r, c), w);
        add(kTableGwn, r, c, z, S * ValueOf(recharge, r, c), w);
        add(kTableMacro, r, c, z, S * ValueOf(macro, r, c), w);
        add(kTableSubsteps, r, c, z, ValueOf(substeps, r, c), w);
        add(kTableInfilt, r, c, z, S * ValueOf(infilt, r, c), w);
        add(kTableGwstand, r, c, z, distance[r][c], w);
        add(kTableQb, r, c, z, qb, w);
        add(kTablePond, r, c, z, ValueOf(pond, r, c), w);
        add(kTableQdrain, r, c, z, S * ValueOf(drain, r, c), w);
        if (river_) {
          add(kTableGwin, r, c, z, S * river_->infiltration[r][c], w);
          add(kTableGwex, r, c, z, S * river_->exfiltration[r][c], w);
        }
        // Tracers go into the same zone f with the same weights as the water, which keeps load and
        // runoff together on their way through the queue.
        BookCellTracers(r, c, zi, f, A, w, S);
        // The thaw depth is a depth of the whole cell: weight 1.
        if (thaw) add(kTableThaw, r, c, z, thaw[r][c], 1.0);
      }
      if (g > 0) {
        // The glacierized part adds its weight without runoff: the quotients
        // at the step end are means over the whole subbasin.
        for (flow_time_queue* queue : {&zones_.zoneFZT_QD, &zones_.zoneFZT_QI}) {
          flow_time_zone& q = (*queue)[0][zi][static_cast<std::size_t>(f_glacier)];
          q.n += g;
          q.RelCellSum += A * g;
        }
        baseflow_area_[zi] += A * g;
        for (int which : {kTableSb1, kTableSb2, kTableRoot, kTableInfex, kTableGwn, kTableMacro,
                          kTableSubsteps, kTableInfilt, kTableGwstand, kTableQb, kTablePond,
                          kTableQdrain, kTableGwin, kTableGwex})
          add(which, r, c, z, 0.0, g);
        // Booked with its value in both parts, unlike the tables above that get 0 here: the amount
        // already refers to the whole cell, and the weights w and g add up to 1.
        add(kTableGlacierWater, r, c, z, glacier_water, g);
      }
    }
}

// A full buffer is written out first, so the new record finds room. Values are read and stored at
// the same index from first_value to last_value, so the source array must reach last_value.
void unsatzonmodellklasse::AppendPointRecord(soil_point_buffer& b, const double* values) {
  if (b.records.Full()) WritePointBuffer(b);
  double* record = b.records.Append(step_date_.year, step_date_.month, step_date_.day,
                                    step_date_.hour);
  for (int i = b.first_value; i <= b.last_value; ++i) record[i] = values[i];
}

void unsatzonmodellklasse::BookControlPoint() {
  // No point buffers or a control row of 0 or less means that no control point is recorded.
  if (point_buffers_.empty() || section_.control_row <= 0) return;
  const int r = section_.control_row, c = section_.control_column;
  AppendPointRecord(point_buffers_[kPointQbottom], StateStack(kStateQdown)[r][c]);
  AppendPointRecord(point_buffers_[kPointTheta], StateStack(kStateTheta)[r][c]);
  AppendPointRecord(point_buffers_[kPointHhyd], StateStack(kStateHeads)[r][c]);
  // The temperature buffer may not exist at all, so the size is tested before it is indexed.
  if (HeatOn() && heat_.method > 0 && point_buffers_.size() > kPointTemperature)
    AppendPointRecord(point_buffers_[kPointTemperature], SoilTemperatures()[r][c]);
  BookTracerPoints();
  // State profiles are recorded in each sub-step, but the three derived records only if the
  // control point was really computed; otherwise old values would be written under a new date.
  if (!control_values_.computed) return;
  AppendPointRecord(point_buffers_[kPointOtherdata], control_values_.other.data());
  AppendPointRecord(point_buffers_[kPointEtr], control_values_.etr.data());
  AppendPointRecord(point_buffers_[kPointInterflow], control_values_.interflow.data());
}

// Empties buffers as soon as they are full instead of waiting for the next append.
void unsatzonmodellklasse::WriteFullPointBuffers() {
  for (soil_point_buffer& b : point_buffers_)
    if (b.records.Full()) WritePointBuffer(b);
}

// --- step start and end ----------------------------------------------------------------------

void unsatzonmodellklasse::BeginTimeStep(long hour, long day, long month, long year) {
  if (header_.flow_control == 0) return;
  if (!regions_) regions_ = Bound(kGridMPIRegions, false);
  step_date_ = model_date{hour, day, month, year};
  step_iterations_ = iteration_count{};
  SetCurrentDate(step_date_);
  WriteProgressLine(hour, day, month, year, options_);
  SetInitialTemperatureProfile();
  // Belongs to the time step, not the sub-step, and comes before the first booking: moved once per
  // sub-step, the water would reach zone 1 too early, and moved after a booking, that water would
  // lose a step.
  ShiftFlowTimeZones(zones_);
  std::fill(baseflow_sum_.begin(), baseflow_sum_.end(), 0.0);
  std::fill(baseflow_area_.begin(), baseflow_area_.end(), 0.0);
  // The tables opened here are the same set that EndTimeStep closes. A new table has to be entered
  // in both lists.
  for (int which : {kTableQdrain, kTableGwstand, kTableGwn, kTableSb1, kTableSb2, kTableRoot,
                    kTableInfex, kTablePond, kTableQd, kTableQi, kTableQb, kTableQg, kTableMacro,
                    kTableGwin, kTableGwex, kTableInfilt, kTableSubsteps, kTableGlacierWater,
                    kTableThaw})
    if (zonalstatistic* t = statistics_[static_cast<std::size_t>(which)].get()) t->BeginStep();
  BeginTracerStep();
}

// The date arguments are ignored; the records carry step_date_, as set by BeginTimeStep and the
// last sub-step.
void unsatzonmodellklasse::EndTimeStep(long, long, long, long) {
  if (header_.flow_control == 0) return;
  const model_date& d = step_date_;
  const auto table = [&](int which) { return statistics_[static_cast<std::size_t>(which)].get(); };
  // A subbasin's value into its zone of a table whose values are per
  // subbasin: weight and area weight its area share.
  const auto set_zone = [&](int which, int s, double value) {
    zonalstatistic* t = table(which);
    if (!t) return;
    zone_record& e = statistics_zones_[static_cast<std::size_t>(which)][static_cast<std::size_t>(s)];
    // The quotient of the two sums must return the value: a share of 0.25 and a value of 4 store 1
    // and 0.25, and 1 / 0.25 is 4 again. The assignment replaces what was booked before, so for
    // the baseflow table the cells' sums give way to QBb.
    e.weighted_cells = e.second_weighted_cells = e.area_share;
    e.cell_count = e.area_share * value;
  };
  // Called while QDd and QIi of the runoff still hold the previous step's outflows; the loop below
  // overwrites them.
  EndTracerRunoff();
  if (ProcessNumber() == 0) {
    std::vector<double>& Qg = runoff_[kRunoffQg][0];
    for (int s = 1; s <= zone_count_; ++s) {
      const std::size_t si = static_cast<std::size_t>(s);
      // Zone 1 holds the weight of every cell of the subbasin: each books its
      // whole weight every sub-step, and the queue starts filled.
      const flow_time_zone& qd = zones_.zoneFZT_QD[0][si][1];
      const flow_time_zone& qi = zones_.zoneFZT_QI[0][si][1];
      double& QD = runoff_[kRunoffQD][0][si];
      double& QI = runoff_[kRunoffQI][0][si];
      double& QDd = runoff_[kRunoffQDd][0][si];
      double& QIi = runoff_[kRunoffQIi][0][si];
      double& QBb = runoff_[kRunoffQBb][0][si];
      QD = qd.RelCellSum > 0 ? qd.sx / qd.RelCellSum : 0;
      // QDd goes in as the last step's outflow and comes out as this step's. The value therefore
      // has to last between steps, is kept in the storage file, and a second call in one step
      // would apply the recession twice.
      QDd = LinearStorageOutflow(QD, QDd, DirectRecession(s));
      set_zone(kTableQd, s, QDd);
      // A subbasin whose cells on average take up more than they give would have a negative
      // baseflow; it is set to 0 here, and so is the value in the table.
      QBb = baseflow_area_[si] > 0 ? std::max(0.0, baseflow_sum_[si] / baseflow_area_[si]) : 0;
      set_zone(kTableQb, s, QBb);
      QI = qi.RelCellSum > 0 ? qi.sx / qi.RelCellSum : 0;
      QIi = LinearStorageOutflow(QI, QIi, InterflowRecession(s));
      set_zone(kTableQi, s, QIi);
      // The glacier runoff is 0 where the snow model wrote none (no glacier,
      // or no snow model): adding it never carries an earlier step's value.
      Qg[si] = runoff_[kRunoffGlacier][0][si] + (QDd + QIi + QBb);
      set_zone(kTableQg, s, Qg[si]);
    }
  }
  // Follows the loop above because closing a table needs the subbasin values that set_zone puts
  // in.
  for (int which : {kTableGwstand, kTableGwn, kTableInfilt, kTableMacro, kTableSubsteps, kTableSb1,
                    kTableSb2, kTableGlacierWater, kTableRoot, kTableInfex, kTableQd, kTableQi,
                    kTableQb, kTableGwin, kTableGwex, kTableQg, kTableQdrain, kTablePond,
                    kTableThaw})
    if (zonalstatistic* t = table(which)) t->EndStep(d.year, d.month, d.day, d.hour);
  WriteStepGrids();
  EndTracerStep(d);
  WarnUnconvergedColumns();
}

void unsatzonmodellklasse::WriteStepGrids() {
  // A grid this run does not hold is passed over, here and in the lambda for the state grids, so
  // each output call can stand without a condition.
  const auto grid_out = [&](int row) {
    if (exchange_->Grid(row)) WriteGridOutput(exchange_->StoreIndex(row));
  };
  const auto state_out = [&](soil_state_grid g) {
    if (StateGrid(g)) WriteGridOutput(StateStoreIndex(g));
  };
  grid_out(kExchangeSb1);
  grid_out(kExchangeSb2);
  grid_out(kExchangeRoot);
  for (soil_state_grid g : {kStateTheta, kStateHeads, kStateGeodetic, kStateQdown})
    if (StateStack(g)) WriteStackOutput(StateStoreIndex(g));
  state_out(kStateGwDistance);
  state_out(kStateThetaGw);
  grid_out(kExchangeGwRecharge);
  grid_out(kExchangeMacropore);
  grid_out(kExchangeSubsteps);
  grid_out(kExchangeUprise);
  grid_out(kExchangePercolation);
  state_out(kStateGwLevel);
  grid_out(kExchangeInfex);
  grid_out(kExchangeSaturation);
  grid_out(kExchangeDirect);
  grid_out(kExchangeInterflow);
  state_out(kStateBaseflow);
  if (river_) {
    WriteGridOutput(river_->infiltration_index);
    WriteGridOutput(river_->exfiltration_index);
  }
  state_out(kStatePonding);
  grid_out(kExchangeDrainageFlow);
  if (HeatOn() && heat_.method > 0) {
    // The temperature stack is looked up by name, and an index of 0 or less means there is nothing
    // to write.
    const int temperatures = FindGrid("Soil_Temperature_Stack", true);
    if (temperatures > 0) WriteStackOutput(temperatures);
    grid_out(kExchangeThawDepth);
  }
}

}  // namespace tavro
