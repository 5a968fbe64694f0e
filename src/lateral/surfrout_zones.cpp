// surfaceroutingclass (see surfrout.h): flow-time zones per subbasin, the
// linear storages of direct runoff and interflow and the runoff arrays Qg
// handed to discharge routing (mm per time step).
//
// A cell's water enters the zone of its "flow_times" value (zone 1 without
// the grid) every sub-step, weighted by its "RelCellArea"; every step the
// zones move one step toward the outlet, and zone 1 empties into the
// storage: QDd = QD (1 - e) + QDd_old e with e = exp(-dt / kelsqd).
#include <cmath>

#include "core/diaglog.h"
#include "core/gridstore.h"
#include "lateral/surfrout.h"

namespace tavro {

// Index 0 of the first dimension is the water and 1..tracers are the tracers; the second dimension
// runs over subbasins from 1, so its element 0 stays unused. Two tracers and five subbasins give 3
// rows of 6 zeros.
std::vector<std::vector<double>> surfaceroutingclass::RunoffArray(int tracers, int n) {
  return std::vector<std::vector<double>>(static_cast<std::size_t>(tracers) + 1,
                                          std::vector<double>(static_cast<std::size_t>(n) + 1, 0.0));
}

// Must run before a storage section is read: ReadStorageSection copies qdd_ and qii_ as the tables
// to fill and indexes nothing by itself.
void surfaceroutingclass::AllocateRunoffArrays() {
  const int T = TracerCount();
  qd_ = RunoffArray(T, zone_count_);
  qdd_ = RunoffArray(T, zone_count_);
  qi_ = RunoffArray(T, zone_count_);
  qii_ = RunoffArray(T, zone_count_);
  qg_ = RunoffArray(T, zone_count_);
  qg_pointers_.assign(static_cast<std::size_t>(T) + 1, nullptr);
  // These raw pointers look into the rows of qg_. Resizing or reassigning qg_ later would leave
  // them dangling, so EndTimeStep writes its elements in place.
  for (int t = 0; t <= T; ++t) qg_pointers_[static_cast<std::size_t>(t)] = qg_[static_cast<std::size_t>(t)].data();
}

// Finds the longest flow time of each subbasin, allocates the zones, seeds their weights and lets
// DistributeFlowTimeZones work out the distribution. Without a flow time grid each subbasin gets a
// single zone and the method returns early.
void surfaceroutingclass::InitFlowTimeZones() {
  *diag_ << "INFO: looking for longest flow travel time" << kEndEntry;
  const int n = zone_count_;
  const int T = TracerCount();
  const double S = sub_steps_;
  zones_.maxzeit.assign(static_cast<std::size_t>(n) + 1, 0.0);
  auto subbasin = [&](int r, int c) { return zone_code_index_[ZoneCodeOf(zone_grid_[r][c])]; };
  if (flow_times_) {
    for (int r = first_row_; r <= last_row_; ++r)
      for (int c = column_ranges_[r].first; c <= column_ranges_[r].last; ++c) {
        if (!IsActive(r, c)) continue;
        double& m = zones_.maxzeit[static_cast<std::size_t>(subbasin(r, c))];
        // The maximum starts at 0, so a subbasin without active cells on the rows first_row_ to
        // last_row_ keeps 0 here.
        m = std::max(m, flow_times_[r][c]);
      }
  } else {
    for (int s = 1; s <= n; ++s) zones_.maxzeit[static_cast<std::size_t>(s)] = 1;
  }
  AllocateFlowTimeZones(zones_, T);
  if (!flow_times_) {
    for (int t = 0; t <= T; ++t)
      for (int s = 1; s <= n; ++s) {
        // The single zone carries the whole share, for the water and for each tracer. BookZones
        // matches this by booking into zone 1 when there is no grid.
        zones_.zoneFZT_QD[static_cast<std::size_t>(t)][static_cast<std::size_t>(s)][1].rel = 1;
        zones_.zoneFZT_QI[static_cast<std::size_t>(t)][static_cast<std::size_t>(s)][1].rel = 1;
      }
    AppendToLogFile(0, "flow time distribution will not be calculated (no flow time grid provided)\n");
    return;
  }

  // Every zone starts as if its cells had already delivered S sub-steps of
  // no water, so the first steps divide by the same weight as all later ones.
  auto& qd0 = zones_.zoneFZT_QD[0];
  auto& qi0 = zones_.zoneFZT_QI[0];
  for (int r = first_row_; r <= last_row_; ++r)
    for (int c = column_ranges_[r].first; c <= column_ranges_[r].last; ++c) {
      if (!IsActive(r, c)) continue;
      const int z = static_cast<int>(flow_times_[r][c]);
      // Only skipped here, because a zone below 1 has no valid place in the tables; the check at
      // the end of the method refuses such a cell. The cast cuts off fractions, so 2.7 counts as
      // zone 2.
      if (z < 1) continue;
      const double w = rel_cell_area_ ? rel_cell_area_[r][c] : 1.0;
      const int s = subbasin(r, c);
      qd0[static_cast<std::size_t>(s)][static_cast<std::size_t>(z)].n += S * w;
      // BookZones adds w in each of the S sub-steps, so a full step adds S * w. With S = 4 and w =
      // 0.5 the seed is 2.
      qd0[static_cast<std::size_t>(s)][static_cast<std::size_t>(z)].RelCellSum += S * w;
      qi0[static_cast<std::size_t>(s)][static_cast<std::size_t>(z)].n += S * w;
      qi0[static_cast<std::size_t>(s)][static_cast<std::size_t>(z)].RelCellSum += S * w;
    }
  char log_name[32];
  std::snprintf(log_name, sizeof log_name, "modell_%d.log", ProcessNumber());
  // Only process 0 writes the distribution; on the others log stays null and is passed on as such.
  std::FILE* log = ProcessNumber() == 0 ? std::fopen(log_name, "a") : nullptr;
  if (ProcessNumber() == 0 && !log)
    *diag_ << "WARNING:warning: error opening log-file " << log_name << kEndEntry;
  if (log) std::fputs("Flow time distribution:\n", log);
  const flow_time_fault fault = DistributeFlowTimeZones(zones_, zone_table_, log);
  // Closed before the fault is raised, so that a throw does not leave the file open.
  if (log) std::fclose(log);
  ThrowFlowTimeFault(*diag_, fault, flow_times_file_, zone_table_);
  // A catchment cell without a zone of its own would lose its water.
  for (int r = first_row_; r <= last_row_; ++r)
    for (int c = column_ranges_[r].first; c <= column_ranges_[r].last; ++c) {
      if (!IsActive(r, c) || flow_times_[r][c] >= 1) continue;
      *diag_ << "FATAL: " << flow_times_file_ << ": the flow travel time zone " << flow_times_[r][c]
             << " of the catchment cell in row " << r << ", column " << c
             << " is below 1; surface routing needs a zone for every cell" << kEndEntry;
      throw kErrFlowTimeZones;
    }
}

// Books one sub-step of every active cell into its zone, hands the tracer concentrations over to
// the silting-up grids and sums the water delivered, left and taken. It has to run once per
// sub-step, as it changes the tracer stores and conc_qd_ in place.
void surfaceroutingclass::BookZones() {
  const double S = sub_steps_;
  zonalstatistic* storage = tables_[kTableSurfaceStorage].get();
  auto& qd0 = zones_.zoneFZT_QD[0];
  auto& qi0 = zones_.zoneFZT_QI[0];
  sub_step_sums sums;
  for (int r = first_row_; r <= last_row_; ++r)
    for (int c = column_ranges_[r].first; c <= column_ranges_[r].last; ++c) {
      if (!IsActive(r, c)) continue;
      const int s = zone_code_index_[ZoneCodeOf(zone_grid_[r][c])];
      const int z = flow_times_ ? static_cast<int>(flow_times_[r][c]) : 1;
      const double w = rel_cell_area_ ? rel_cell_area_[r][c] : 1.0;
      const bool river = river_depth_[r][c] > 0 && river_width_[r][c] > 0;
      if (storage && storage->Active()) storage->AddValue(r, c, s, surface_storage_[r][c], 1);
      flow_time_zone& d = qd0[static_cast<std::size_t>(s)][static_cast<std::size_t>(z)];
      d.n += 1;
      d.RelCellSum += w;
      // EndTimeStep divides sx by RelCellSum, which averages over sub-steps; the factor S turns
      // that mean into the step's sum. One river cell with w = 1, S = 4 and 0.5 mm per sub-step
      // gives sx = 8 and weight 4, hence 2 mm. Other cells add weight but no direct runoff, so the
      // result is a depth over the whole zone.
      if (river) d.sx += w * directflow_[r][c] * S;
      flow_time_zone& i = qi0[static_cast<std::size_t>(s)][static_cast<std::size_t>(z)];
      i.n += 1;
      i.RelCellSum += w;
      // The soil's interflow is a depth over its share 1 - g of the cell.
      i.sx += w * (1 - GlacierShare(r, c)) * interflow_[r][c] * S;
      for (int t = 1; t <= TracerCount(); ++t) {
        const std::size_t u = static_cast<std::size_t>(t);
        // The copy has to come before the store is cleared, or the concentration of the water left
        // on the cell would be lost.
        silt_[u][r][c] = Tracer(t).store[r][c];
        Tracer(t).store[r][c] = 0;
        const double df = directflow_[r][c];
        double& c_qd = conc_qd_[u][r][c];
        // A mass of 6 in 2 mm becomes 3. The grid is overwritten, so a second pass over the same
        // values would divide twice; a cell without flow gets 0 instead of a division by zero.
        if (river) c_qd = df > 0 ? c_qd / df : 0.0;  // mass to concentration
        // A zone's tracer value is the concentration of its water: mass over
        // water, both summed over the sub-steps (neither scaled by S, which
        // would give S times the concentration).
        flow_time_zone& td = zones_.zoneFZT_QD[u][static_cast<std::size_t>(s)][static_cast<std::size_t>(z)];
        td.n += df;
        td.RelCellSum += w * df;
        if (river) td.sx += w * c_qd * df;
        const double qi = (1 - GlacierShare(r, c)) * interflow_[r][c];
        flow_time_zone& ti = zones_.zoneFZT_QI[u][static_cast<std::size_t>(s)][static_cast<std::size_t>(z)];
        ti.n += qi;
        ti.RelCellSum += w * qi;
        // Weighting by water makes the zone value a mixture: 1 mm at 10 and 3 mm at 2, both with w
        // = 1, give sx = 16 over 4, a concentration of 4.
        ti.sx += w * conc_qi_[u][r][c] * qi;
      }
      // A river cell's water counts as delivered, any other cell's as still lying on the surface,
      // so no cell enters both sums.
      if (river)
        sums.delivered += w * directflow_[r][c];
      else
        sums.left += w * surface_storage_[r][c];
    }
  for (int r = first_row_; r <= last_row_; ++r) sums.taken += row_taken_[static_cast<std::size_t>(r)];
  last_sums_ = sums;
}

void surfaceroutingclass::BeginTimeStep(long hour, long day, long month, long year) {
  teilmodellklasse::RunStep(hour, day, month, year);
  if (header_.flow_control == 0) return;
  sub_step_of_step_ = 0;
  // Looked up in the first step only and then remembered; a grid registered under this name later
  // goes unnoticed.
  if (!silting_up_known_) {
    silting_up_runoff_ = FindGrid("DirectRunoffSiltingUp", false) > 0;
    silting_up_known_ = true;
  }
  for (auto& t : tables_)
    if (t) t->BeginStep();
  BeginTracerStatistics();
  // The shift precedes the step's bookings. Water booked into zone 1 therefore leaves in the same
  // step's EndTimeStep, and water booked into zone 3 two steps later.
  ShiftFlowTimeZones(zones_);
}

// Empties zone 1 of each subbasin through the linear storages, forms the total runoff and its
// tracer concentrations, then closes statistics, balance and grid outputs. All sub-steps must have
// been booked before.
void surfaceroutingclass::EndTimeStep(long hour, long day, long month, long year) {
  if (header_.flow_control == 0) return;
  const double dt = header_.time_step;
  auto set_record = [&](int table, int s, double value) {
    zone_record& e = statistics_zones_[static_cast<std::size_t>(table)][static_cast<std::size_t>(s)];
    e.weighted_cells = e.area_share;
    e.second_weighted_cells = e.area_share;
    // Despite its name the field takes value times area share; divided by weighted_cells it gives
    // the value back.
    e.cell_count = value * e.area_share;
  };
  const int T = TracerCount();
  for (int s = 1; s <= zone_count_; ++s) {
    const std::size_t u = static_cast<std::size_t>(s);
    // Without a recession constant e is 0 and the storage passes its inflow straight on. With dt =
    // 1 and a constant of 2, e is about 0.607: an inflow of 10 and an old outflow of 4 give about
    // 6.36.
    const double e_d = kelsqd_ ? LinearStorageRecession(dt, kelsqd_[s]) : 0.0;
    const double e_i = kelsqi_ ? LinearStorageRecession(dt, kelsqi_[s]) : 0.0;
    // Kept because drain overwrites both outflows, while the tracer mixing still needs the
    // previous step's water.
    const double old_qdd = qdd_[0][u];
    const double old_qii = qii_[0][u];
    // Zone 1 empties into one linear storage per component.
    auto drain = [&](const flow_time_zone& z1, double& q, double& out, double e) {
      // A zone that gathered no weight yields 0 rather than a division by zero.
      q = z1.RelCellSum > 0 ? z1.sx / z1.RelCellSum : 0.0;
      out = LinearStorageOutflow(q, out, e);
    };
    drain(zones_.zoneFZT_QD[0][u][1], qd_[0][u], qdd_[0][u], e_d);
    drain(zones_.zoneFZT_QI[0][u][1], qi_[0][u], qii_[0][u], e_i);
    const double qb = qbb_ && qbb_[0] ? qbb_[0][s] : 0.0;
    // The glacier runoff bypasses the soil and the cells: routing receives
    // it here or nowhere.
    const double glacier = glacier_runoff_ && glacier_runoff_[0] ? glacier_runoff_[0][s] : 0.0;
    qg_[0][u] = glacier + (qdd_[0][u] + qii_[0][u] + qb);
    set_record(kTableQDSR, s, qdd_[0][u]);
    set_record(kTableQISR, s, qii_[0][u]);
    set_record(kTableQBSR, s, qb);
    set_record(kTableQGSR, s, qg_[0][u]);
    // Comes after both drains, since it reads this step's water from row 0 of qd_, qdd_, qi_ and
    // qii_.
    if (T > 0) EndTracerStep(s, old_qdd, old_qii, e_d, e_i);
  }
  for (int t : {kTableQDSR, kTableQISR, kTableQGSR, kTableQBSR, kTableSurfaceStorage})
    if (tables_[static_cast<std::size_t>(t)]) tables_[static_cast<std::size_t>(t)]->EndStep(year, month, day, hour);
  for (int t = 1; t <= T; ++t) {
    const std::size_t ut = static_cast<std::size_t>(t);
    zonalstatistic* table = Tracer(t).statistics.get();
    for (int s = 1; s <= zone_count_; ++s) {
      const std::size_t u = static_cast<std::size_t>(s);
      const double qb0 = qbb_ && qbb_[0] ? qbb_[0][s] : 0.0;
      const double qbt = qbb_ && qbb_[ut] ? qbb_[ut][s] : 0.0;
      const double sum = qb0 + qii_[0][u] + qdd_[0][u];
      // Mean of the component concentrations weighted by their water: base flow 1 mm at 4,
      // interflow 1 mm at 2 and direct runoff 2 mm at 1 give 8 / 4 = 2. No water gives 0.
      qg_[ut][u] = sum > 0 ? (qb0 * qbt + qii_[0][u] * qii_[ut][u] + qdd_[0][u] * qdd_[ut][u]) / sum
                           : 0.0;
      if (table && table->Active()) table->AddValue(0, 0, s, qg_[ut][u], 1);
    }
    if (table) table->EndStep(year, month, day, hour);
    // An index above 0 marks a grid that BindTracerGrids made itself; one found in the store keeps
    // -1 and is not written here.
    if (silt_index_[ut] > 0) WriteGridOutput(silt_index_[ut]);
  }

  // The cells' balance of the step: taken from the soil model, given back
  // to it or to the rivers, passed between cells, left on the cells.
  balance_->AddStep([&](int r, int c) {
    return balance_cell_step{.in = step_in_[r][c],
                             .out = step_out_[r][c],
                             .lateral_in = step_lateral_in_[r][c],
                             .lateral_out = step_lateral_out_[r][c],
                             .storage = surface_storage_[r][c]};
  });
  // Cleared only after AddStep has read them, so the next step's sums start from 0. The storage is
  // left alone because it carries over.
  for (grid g : {step_in_, step_out_, step_lateral_in_, step_lateral_out_})
    for (int r = first_row_; r <= last_row_; ++r)
      for (int c = column_ranges_[r].first; c <= column_ranges_[r].last; ++c)
        if (IsActive(r, c)) g[r][c] = 0;

  WriteStackOutput(grids_->StoreIndex(kSrVelocity));
  WriteStackOutput(grids_->StoreIndex(kSrFluxes));
}

// For tracers the tables hold concentrations, not depths. Each storage mixes the inflow's
// concentration with the one it had, using the water before and after the step from row 0.
void surfaceroutingclass::EndTracerStep(int s, double old_qdd, double old_qii, double e_d,
                                        double e_i) {
  const std::size_t u = static_cast<std::size_t>(s);
  for (int t = 1; t <= TracerCount(); ++t) {
    const std::size_t ut = static_cast<std::size_t>(t);
    auto mix = [&](const flow_time_zone& z1, double& q, double& out, double water_in,
                   double water_out, double old_water, double e) {
      // Mass over water, as BookZones summed them, so the quotient is already a concentration; a
      // zone without water gives 0.
      q = z1.RelCellSum > 0 ? z1.sx / z1.RelCellSum : 0.0;
      // On entry out is still the previous step's concentration, read as an argument before the
      // result replaces it.
      out = LinearStorageConcentration(water_in, q, old_water, out, e, water_out);
    };
    mix(zones_.zoneFZT_QD[ut][u][1], qd_[ut][u], qdd_[ut][u], qd_[0][u], qdd_[0][u], old_qdd, e_d);
    mix(zones_.zoneFZT_QI[ut][u][1], qi_[ut][u], qii_[ut][u], qi_[0][u], qii_[0][u], old_qii, e_i);
  }
}

}  // namespace tavro
