// irrigationclass (see irrigate.h): rules, river-water sharing and the
// addition to the water input.
#include "soil/irrigate.h"

#include <algorithm>
#include <string>

#include "core/diaglog.h"
#include "core/errcodes.h"
#include "core/gridstore.h"
#include "core/rowloop.h"
#include "soil/riverflow.h"
#include "tables/landuse.h"

namespace tavro {

namespace {
// Works out for every time step how much irrigation water each cell gets and adds it to the
// precipitation grid. Demand rules set a wanted amount per cell from groundwater or river. River
// demand is averaged per subbasin and met from reservoirs first, then from the channel, and the
// cell amounts are cut to what was granted. What is left is added to the water input, mixing
// tracer concentrations on the way. The routing arrays have to be handed over before the first
// step, because the sharing reads and overwrites them in place.
constexpr char kRoutingNeeded[] = "FATAL: if irrigation is modelled, also routing has to be modelled!";

// Statistics tables are written with four decimals.
constexpr int kTablePrecision = 4;

// A river-water demand below this [mm] counts as met.
constexpr double kMetDemand = 1e-8;

// Compared with the origin column of a rule. A rule with another value still waters its cell, but
// counts neither as groundwater nor as river water.
enum irrigation_origin : int { kFromGroundwater = 1, kFromRiver = 2 };

}  // namespace

// Stops after reading the parameters when the module is switched off or response units are in use,
// so grids and tables exist only in an active run. Later methods therefore test the flow control,
// the response units or the pointers before touching them.
irrigationclass::irrigationclass(int& error, const shared_run_values& values,
                                 statistics_registry* registry, int registry_capacity,
                                 irrigation_entry* irrigation_table)
    : teilmodellklasse(error, values) {
  if (response_units_ != 0) {
    // Response units share one cell's computation among many: irrigating
    // cell by cell has no place there.
    if (error == 0 && header_.flow_control != 0)
      *diag_ << "WARNING: irrigation does nothing in a run with response units (\"[SpinUp]\")"
             << kEndEntry;
    // The section is still passed through the common reader, but with an empty callback, so no
    // file names or statistic codes are taken from it.
    ReadOwnParameters(error, [] {});
    return;
  }
  ReadOwnParameters(error, [&] { ReadSection(); });
  if (error != 0 || header_.flow_control == 0) return;
  CatchErrorCode(error, [&] {
    table_ = irrigation_table;
    // Entry 0 of the table holds the rule count in its code field; the rules themselves are
    // entries 1 to rule_count_.
    rule_count_ = table_ ? table_[0].code : 0;
    BindGrids();
    MakeTables(registry, registry_capacity);
  });
}

irrigationclass::~irrigationclass() { FreeWorkGrids(); }

// Upper bound of the water one step can apply, taken over the rules and not over the cells. It
// returns 0 with an empty basis when no rule can give water; otherwise basis explains in words
// where the bound comes from.
double irrigationclass::MostWaterOfAStep(bool river_only, std::string& basis) const {
  basis.clear();
  if (header_.flow_control == 0 || response_units_ != 0 || !table_) return 0;
  const double day_share = TimeStepMinutes() / 1440.0;
  // Rules by demand fill the root zone from dry to its upper content over
  // a day: at most the deepest roots of the land-use table (or of any
  // vegetation) filled with water.
  double roots = kDeepestRoots;
  double least = 0;
  const bool from_table = TableValueRange(landuse_table_, landuse_table_ ? landuse_table_[0].GetCode() : 0,
                                          kBitRootDepth, least, roots);
  // Sets the general bound again, in case the failed table lookup has changed roots.
  if (!from_table) roots = kDeepestRoots;
  double most = 0;
  bool listed = false, by_demand = false;
  for (int t = 1; t <= rule_count_; ++t) {
    const irrigation_entry& rule = table_[t];
    if (river_only && rule.origin != kFromRiver) continue;
    if (rule.method == 1 || rule.method == 2) {
      // Calendar amounts are mm a day: 24 mm with a 60 minute step gives 24 * 60 / 1440 = 1 mm.
      for (int m = 1; m <= rule.item_count; ++m) most = std::max(most, rule.amount[m] * day_share);
      listed = true;
    } else if (rule.method == 3 || rule.method == 4) {
      // Metres of root zone times 1000 give mm: 2 m of roots bound a 60 minute step at 2000 / 24,
      // about 83 mm.
      most = std::max(most, roots * 1000.0 * day_share);
      by_demand = true;
    }
  }
  if (most <= 0) return 0;
  basis = std::string(river_only ? "the most the river-water rules of the irrigation table apply "
                                   "in a step"
                                 : "the irrigation table's rules apply in a step") +
          std::string(listed ? " (the largest amount of their calendars over the step's share of "
                               "a day)"
                             : "") +
          (by_demand ? " (a root zone of " + RoundTripText(roots) + " m, the deepest roots of " +
                           (from_table ? "the land-use table" : "any vegetation") +
                           ", filled with water over the step's share of a day)"
                     : "") +
          (river_only ? ", which a tributary's demand takes from its channel" : "");
  return most;
}

// Frees with the same bounds BindGrids allocated with. Clearing the pointers lets both
// ReleaseModule and the destructor call it without freeing twice.
void irrigationclass::FreeWorkGrids() {
  for (grid* g : {&from_groundwater_, &from_river_}) {
    if (*g) FreeMatrix(*g, first_row_, last_row_, 1, ncols_);
    *g = nullptr;
  }
}

// The reads follow the order of the control file: name and statistic code for groundwater, then
// the same pair for surface water. Swapping them would shift every later value.
void irrigationclass::ReadSection() {
  std::FILE* f = control_file_;
  const char* what = "Name des GWSTANDstatfiles fuer ";
  ReadValueWord(f, &groundwater_file_, what);
  ReadValue(f, "%d", &groundwater_statcode_, what, line_a_);
  ReadValueWord(f, &surface_file_, what);
  ReadValue(f, "%d", &surface_statcode_, what, line_a_);
}

// Apart from the two work grids allocated at the end, these are borrowed pointers into grids of
// the shared store, so they must not be freed here. "MPIRegions" is optional; the others are
// required.
void irrigationclass::BindGrids() {
  const auto data = [&](const char* name) { return Record(RequireGrid(name))->data; };
  if (const int index = FindGrid("MPIRegions", true); index > 0) regions_ = Record(index)->data;
  precipitation_ = data("precipitation");
  codes_ = data("irrigation_codes");
  max_pumping_ = data("Max_Pumping");
  amounts_ = data("irrigation_amounts");
  sb1_ = data("SB_1_grid");
  sblow_ = data("SBLOW_grid");
  sbhigh_ = data("SBHIGH_grid");
  etr2etp_ = data("ETR2ETP");
  root_depth_ = data("root_depth1");
  from_groundwater_ = matrix(first_row_, last_row_, 1, ncols_, nrows_);
  from_river_ = matrix(first_row_, last_row_, 1, ncols_, nrows_);
}

// Gives each table its own copy of the zone records, with entry 0 for the whole area and 1 to n
// for the subbasins. The tables work on the vectors' memory, so these vectors must not be resized
// while a table lives.
void irrigationclass::MakeTables(statistics_registry* registry, int registry_capacity) {
  const auto copy = [&](std::vector<zone_record>& zones) {
    if (zone_table_)
      zones.assign(zone_table_, zone_table_ + zone_count_ + 1);
    else
      zones.assign(1, zone_record{});
  };
  copy(groundwater_zones_);
  copy(surface_zones_);
  copy(demand_);
  const auto make = [&](std::vector<zone_record>& zones, int statcode, const std::string& file,
                        const char* title) {
    int error = 0;
    auto table = std::make_unique<zonalstatistic>(
        error, diag_, rel_cell_area_, nrows_, ncols_, zones.data(), zone_count_, statcode,
        kTablePrecision, file, output_directory_, output_list_count_, output_list_codes_,
        nodata_value_);
    // Thrown as a plain code, which CatchErrorCode in the constructor turns into its error
    // argument.
    if (error != 0) throw error;
    table->WriteHeader(title, module_name_, registry, registry_capacity);
    return table;
  };
  groundwater_table_ = make(groundwater_zones_, groundwater_statcode_, groundwater_file_,
                            "irrigation water amount from groundwater [mm]");
  surface_table_ = make(surface_zones_, surface_statcode_, surface_file_,
                        "irrigation water amount from  surface water [mm]");
  const std::size_t n = static_cast<std::size_t>(zone_count_) + 1;
  supply_.assign(n, 0.0);
  withdrawal_.assign(n, 0.0);
  // A factor of 1 means the demand is fully met.
  factor_.assign(n, 1.0);
}

// Hands out the live records, not a copy: after ApplyRules they hold the wanted river water, and
// after a shortage in ShareRiverWater the amounts actually granted.
zone_record* irrigationclass::GetSurfaceWaterDemand() {
  return GetFlowControl() && response_units_ == 0 ? demand_.data() : nullptr;
}

// The table may be null; LowerChannel then leaves the channels alone.
void irrigationclass::SetRiverflowTable(riverflow_table* table) {
  if (GetFlowControl()) riverflow_ = table;
}

void irrigationclass::SetQg(double** qg) {
  if (GetFlowControl()) qg_ = qg;
}

// Borrows the soil concentration grids that AddToInput uses for groundwater irrigation. It has to
// run before the first step with tracers. Slot 0 stays empty, as tracers count from 1.
void irrigationclass::LinkSoilTracerStores() {
  if (!GetFlowControl() || response_units_ != 0 || TracerCount() == 0) return;
  soil_tracer_.assign(static_cast<std::size_t>(TracerCount()) + 1, nullptr);
  for (int i = 1; i <= TracerCount(); ++i)
    soil_tracer_[static_cast<std::size_t>(i)] =
        Record(RequireGrid("concstor_tracer_" + std::to_string(i) + "_unsatzon_model"))->data;
}

// Row 0 of both arrays holds the available water per subbasin in mm; rows from 1 of max_irrig hold
// the river concentration of that tracer. Both are needed, since ShareRiverWater reads and
// overwrites them without a further test.
void irrigationclass::SetMaxIrrig(double** max_irrig, double** max_irrig_from_reservoirs) {
  if (!GetFlowControl()) return;
  if (!max_irrig) {
    *diag_ << kRoutingNeeded << "\n(Adress of array maxirrig[] is NULL\n" << kEndEntry;
    throw kIrrigationNeedsRouting;
  }
  if (!max_irrig_from_reservoirs) {
    *diag_ << kRoutingNeeded << "\n(Adress of array maxirrigFromReservoirs[] is NULL\n"
           << kEndEntry;
    throw kIrrigationNeedsRouting;
  }
  max_irrig_ = max_irrig;
  max_irrig_from_reservoirs_ = max_irrig_from_reservoirs;
}

// Row 1 gives for each subbasin the index of the next one downstream; 0 or less ends the path.
void irrigationclass::SetRoutingTarget(int** routing_target) {
  if (!GetFlowControl()) return;
  if (!routing_target) {
    *diag_ << kRoutingNeeded << " \n(Adress of array routing-target is NULL)\n" << kEndEntry;
    throw kIrrigationNeedsRouting;
  }
  routing_target_ = routing_target;
}

void irrigationclass::SetAbfrel(double** abfrel) {
  if (!GetFlowControl()) return;
  if (!abfrel) {
    *diag_ << kRoutingNeeded << " \n(Adress of array abfrel is NULL)\n" << kEndEntry;
    throw kIrrigationNeedsRouting;
  }
  abfrel_ = abfrel;
}

// The input grids are linked only after the base class has set up the tracers without error.
void irrigationclass::InitTracers(int& error, int tracer_count, tracer_entry* tracer_table,
                                  statistics_registry* registry, int registry_capacity) {
  error = 0;
  if (!GetFlowControl() || response_units_ != 0) return;
  teilmodellklasse::InitTracers(error, tracer_count, tracer_table, registry, registry_capacity);
  if (error != 0) return;
  CatchErrorCode(error, [&] { tracer_input_ = LinkTracerInputs({"input"}); });
}

// The order matters: ApplyRules sets the demand, ShareRiverWater cuts it to the supply, and only
// then may AddToInput add it. The tables close their step last, because a shortage restarts the
// surface sums.
void irrigationclass::RunStep(long hour, long day, long month, long year) {
  if (!GetFlowControl() || response_units_ != 0) return;
  teilmodellklasse::RunStep(hour, day, month, year);
  BeginTracerStatistics();
  groundwater_table_->BeginStep();
  surface_table_->BeginStep();
  ApplyRules(static_cast<int>(month), static_cast<int>(day));
  ShareRiverWater();
  AddToInput();
  WriteGridOutput(FindGrid("irrigation_amounts", true));
  groundwater_table_->EndStep(year, month, day, hour);
  surface_table_->EndStep(year, month, day, hour);
  for (int i = 1; i <= TracerCount(); ++i) {
    if (Tracer(i).statistics) Tracer(i).statistics->EndStep(year, month, day, hour);
    WriteGridOutput(Tracer(i).flux_index);
  }
}

// Sets amounts_ and splits it by origin into the two work grids, before any limit on river water.
// The statistics and the subbasin demand are then summed from those grids.
void irrigationclass::ApplyRules(int month, int day) {
  const double dt = TimeStepMinutes();
  ForEachRow(first_row_, last_row_, ncols_, [&](int r) {
    const column_range range = column_ranges_[r];
    for (int c = range.first; c <= range.last; ++c) {
      if (!(zone_grid_[r][c] > nodata_value_)) {
        amounts_[r][c] = nodata_value_;
        from_groundwater_[r][c] = from_river_[r][c] = nodata_value_;
        continue;
      }
      const int t = static_cast<int>(codes_[r][c]);
      // Starts from the amount of the last step, which the demand rules may carry on; calendar
      // rules begin again at 0.
      double a = amounts_[r][c];
      if (t < 1 || t > rule_count_ || table_[t].method < 1) {
        amounts_[r][c] = 0.0;
        from_groundwater_[r][c] = from_river_[r][c] = 0.0;
        continue;
      }
      const irrigation_entry& rule = table_[t];
      if (rule.method == 1 || rule.method == 2) {
        a = 0.0;
        // The first entry for this date wins, and every step of the day gets its share. A date
        // without an entry gives no water.
        for (int m = 1; m <= rule.item_count; ++m)
          if (rule.month[m] == month && rule.day[m] == day) {
            a = rule.amount[m] * dt / 1440.0;
            break;
          }
      } else if (rule.method == 3 || rule.method == 4) {
        // Method 3 starts when the soil water falls below its lower limit, method 4 when the ratio
        // of real to potential evapotranspiration falls below the rule's minimum.
        const bool dry = rule.method == 3 ? sblow_[r][c] > sb1_[r][c]
                                          : rule.min_etr_etp > etr2etp_[r][c];
        if (dry) {
          // The deficit is worked out only when no watering is under way, so the rate then stays
          // constant. With contents of 0.35 and 0.20 and 1 m of roots, 150 mm are missing, which
          // is 6.25 mm per 60 minute step.
          if (a == 0.0) a = (sbhigh_[r][c] - sb1_[r][c]) * root_depth_[r][c] * 1000.0 * dt / 1440.0;
        } else if (dt >= 1440.0 || sb1_[r][c] >= sbhigh_[r][c]) {
          a = 0.0;
        }
      }
      // Stays nodata for a rule of neither origin, so SumDemand skips the cell.
      from_groundwater_[r][c] = from_river_[r][c] = nodata_value_;
      if (rule.origin == kFromGroundwater) {
        // Groundwater is limited here, cell by cell; river water is limited later by subbasin.
        a = std::min(a, max_pumping_[r][c]);
        from_groundwater_[r][c] = a;
        from_river_[r][c] = 0.0;
      } else if (rule.origin == kFromRiver) {
        from_groundwater_[r][c] = 0.0;
        from_river_[r][c] = a;
      }
      amounts_[r][c] = a;
    }
  });
  groundwater_table_->AddGrid(from_groundwater_, zone_grid_, nodata_value_, zone_code_index_,
                              column_ranges_, first_row_, last_row_, 1.0, regions_, ProcessNumber());
  surface_table_->AddGrid(from_river_, zone_grid_, nodata_value_, zone_code_index_, column_ranges_,
                          first_row_, last_row_, 1.0, regions_, ProcessNumber());
  SumDemand(from_river_, demand_);
}

// Sums a grid by subbasin so that cell_count over second_weighted_cells gives the mean in mm.
// Cells with 0 count too: 10 of 100 equal cells asking for 5 mm make a demand of 0.5 mm.
void irrigationclass::SumDemand(grid values, std::vector<zone_record>& zones) const {
  for (zone_record& z : zones) z.weighted_cells = z.cell_count = z.second_weighted_cells = 0.0;
  for (int r = first_row_; r <= last_row_; ++r)
    for (int c = column_ranges_[r].first; c <= column_ranges_[r].last; ++c) {
      const double v = values[r][c];
      if (v == nodata_value_ || zone_grid_[r][c] == nodata_value_) continue;
      const int code = ZoneCodeOf(zone_grid_[r][c]);
      // A negative code must not reach the index array.
      if (code < 0) continue;
      zone_record& z = zones[static_cast<std::size_t>(zone_code_index_[code])];
      AddCellToSums(z.weighted_cells, z.cell_count, z.second_weighted_cells, v, 1.0,
                    RelativeAreaFactor(rel_cell_area_, nrows_, ncols_, r, c, nodata_value_));
    }
}

// Takes a volume of 1000 m3 out of a subbasin's channel flow and keeps the flow in m3/s and in mm
// consistent. Flow never ends below 0.
void irrigationclass::LowerChannel(int subbasin, double volume_1000m3) {
  if (!riverflow_) return;
  riverflow_table& rec = riverflow_[subbasin];
  if (rec.description == 0) return;
  const double dt = TimeStepMinutes();
  // 1000 m3 over dt minutes are 1 / (0.06 dt) m3/s: 36 in 60 minutes lower the flow by 10 m3/s.
  rec.flowm3s -= volume_1000m3 / (0.06 * dt);
  rec.flow_mm[0] = rec.area > 0.0 ? rec.flowm3s / rec.area * dt * 0.06 : 0.0;
  if (rec.flowm3s < 0.0 || rec.flow_mm[0] < 0.0) rec.flowm3s = rec.flow_mm[0] = 0.0;
}

// Grants river water by subbasin, then scales the cells to it. On return row 0 of max_irrig_ holds
// supply factors and that of the reservoir array the amounts taken, no longer the availability, so
// both need fresh values before the next step.
void irrigationclass::ShareRiverWater() {
  const int n = zone_count_;
  const double total_area = zone_table_ ? zone_table_[0].area_share : 0.0;
  const auto demand = [&](int i) {
    const zone_record& z = demand_[static_cast<std::size_t>(i)];
    return z.second_weighted_cells > 0.0 ? z.cell_count / z.second_weighted_cells : 0.0;
  };
  const auto share = [&](int i) { return zone_table_[i].area_share; };
  bool shortage = false;
  for (int v = 1; v <= n; ++v) {
    const double d = demand(v);
    const double r = max_irrig_from_reservoirs_[0][v];
    supply_[v] = r <= 0.0 ? 0.0 : std::min(d, r);
    // Set even if the river can cover the rest; the scaling below then gives the full amount back.
    if (r < d) shortage = true;
  }
  // Subbasins withdraw in ascending index order; each lowers its own channel
  // and every channel and availability downstream of it.
  for (int v = 1; v <= n; ++v) {
    const double unmet = demand(v) - supply_[v];
    const double d = std::max(0.0, std::min(max_irrig_[0][v], unmet));
    withdrawal_[v] = d;
    // Area in km2 times mm gives 1000 m3, the unit LowerChannel expects.
    const double volume = total_area * share(v) * d;
    LowerChannel(v, volume);
    // The guard ends the walk after n + 1 subbasins, so a loop in the routing cannot hang the run.
    for (int g = routing_target_[1][v], guard = 0; g > 0 && guard <= n; g = routing_target_[1][g], ++guard) {
      // The same volume is a different depth on another area: 2 mm from a share of 0.1 are 0.5 mm
      // on a share of 0.4.
      max_irrig_[0][g] = std::max(0.0, max_irrig_[0][g] - d * share(v) / share(g));
      LowerChannel(g, volume);
    }
  }
  for (int i = 1; i <= n; ++i) {
    const double unmet = demand(i) - supply_[i];
    const zone_record& z = demand_[static_cast<std::size_t>(i)];
    double f = 1.0;
    // With 4 mm unmet and 3 mm available the factor is 0.75. A rest below kMetDemand keeps 1,
    // which avoids dividing by almost nothing.
    if (z.cell_count > 0.0 && unmet > kMetDemand) f = std::min(1.0, max_irrig_[0][i] / unmet);
    factor_[i] = f;
    if (f < 1.0) shortage = true;
  }
  std::vector<double> demand_before(static_cast<std::size_t>(n) + 1, 0.0);
  for (int i = 1; i <= n; ++i) demand_before[i] = demand(i);
  for (int i = 1; i <= n; ++i) max_irrig_[0][i] = factor_[i];
  if (shortage) {
    // Each river-water cell gets its share of what its subbasin received:
    // the river supply factor alone, or with reservoir water the reservoir
    // supply and the withdrawal over the demand.
    ForEachRow(first_row_, last_row_, ncols_, [&](int r) {
      for (int c = column_ranges_[r].first; c <= column_ranges_[r].last; ++c) {
        const double a = from_river_[r][c];
        if (a == nodata_value_ || a == 0.0 || !(zone_grid_[r][c] > nodata_value_)) continue;
        const int t = static_cast<int>(codes_[r][c]);
        if (t < 1 || t > rule_count_ || table_[t].origin != kFromRiver) continue;
        const int i = zone_code_index_[ZoneCodeOf(zone_grid_[r][c])];
        const double d = demand_before[static_cast<std::size_t>(i)];
        // With reservoir water, a demand of 4 mm met by 1 mm supply and 2 mm withdrawal leaves a
        // cell asking for 8 mm with 8 * 3 / 4 = 6 mm.
        const double scaled = max_irrig_from_reservoirs_[0][i] <= 0.0
                                  ? a * factor_[i]
                                  : (d > 0.0 ? a * (supply_[i] + withdrawal_[i]) / d : 0.0);
        from_river_[r][c] = scaled;
        amounts_[r][c] = scaled;
      }
    });
    // The table keeps its sums in surface_zones_: start them again.
    for (int i = 1; i <= n; ++i) {
      zone_record& z = surface_zones_[static_cast<std::size_t>(i)];
      z.weighted_cells = z.cell_count = z.second_weighted_cells = 0.0;
    }
    surface_table_->AddGrid(from_river_, zone_grid_, nodata_value_, zone_code_index_,
                            column_ranges_, first_row_, last_row_, 1.0, regions_, ProcessNumber());
    // From here demand_ holds the granted water, matching the scaled cells.
    SumDemand(from_river_, demand_);
  }
  for (int i = 1; i <= n; ++i) max_irrig_from_reservoirs_[0][i] = supply_[i];
}

// Raises the shared precipitation grid in place, so it may run only once a step: a second call
// would add the water again.
void irrigationclass::AddToInput() {
  const int tracers = TracerCount();
  for (int r = first_row_; r <= last_row_; ++r)
    for (int c = column_ranges_[r].first; c <= column_ranges_[r].last; ++c) {
      if (!(zone_grid_[r][c] > 0.0)) continue;
      const int t = static_cast<int>(codes_[r][c]);
      // Code 0 passes, with an amount of 0, so that unirrigated cells still get their tracer
      // concentration and statistics.
      if (t < 0 || t > rule_count_) continue;
      const double p = precipitation_[r][c];
      const double a = amounts_[r][c];
      if (tracers > 0) {
        const int i = zone_code_index_[ZoneCodeOf(zone_grid_[r][c])];
        // Entry 0 of the table is no rule, so code 0 must not look up an origin there.
        const int origin = t >= 1 ? table_[t].origin : 0;
        for (int k = 1; k <= tracers; ++k) {
          const tracer_record& rec = Tracer(k);
          const double c_in = tracer_input_[static_cast<std::size_t>(k)][r][c];
          double conc = rec.flux[r][c];
          if (a > 0.0) {
            // Rain and irrigation mix by their amounts: 3 mm at 1 and 1 mm at 5 give (3 + 5) / 4 =
            // 2.
            if (origin == kFromGroundwater)
              conc = WeightedMean(c_in, soil_tracer_[static_cast<std::size_t>(k)][r][c], p, a);
            else if (origin == kFromRiver)
              conc = WeightedMean(c_in, max_irrig_[k][i], p, a);
          } else {
            conc = p > 0.0 ? c_in : 0.0;
          }
          rec.flux[r][c] = conc;
          // Weighted with the total water, so a wet cell counts for more than a dry one.
          if (rec.statistics) rec.statistics->AddValue(r, c, i, conc, p + a);
        }
      }
      precipitation_[r][c] = p + a;
    }
}

void irrigationclass::FlushBuffers() {
  if (!GetFlowControl() || response_units_ != 0) return;
  if (groundwater_table_) groundwater_table_->FlushLines();
  if (surface_table_) surface_table_->FlushLines();
  FlushTracerStatistics();
}

// The soil grids are borrowed, so only the pointers are dropped.
void irrigationclass::ReleaseTracers() {
  if (!GetFlowControl() || response_units_ != 0) return;
  teilmodellklasse::ReleaseTracers();
  soil_tracer_.clear();
}

// The table pointers are tested because a switched-off module never made them. Routing arrays and
// the channel table belong to others and are only forgotten.
void irrigationclass::ReleaseModule() {
  if (response_units_ != 0) return;
  if (groundwater_table_) groundwater_table_->Release();
  if (surface_table_) surface_table_->Release();
  groundwater_table_.reset();
  surface_table_.reset();
  FreeWorkGrids();
  riverflow_ = nullptr;
  qg_ = max_irrig_ = max_irrig_from_reservoirs_ = abfrel_ = nullptr;
  routing_target_ = nullptr;
  tracer_input_.clear();
  teilmodellklasse::ReleaseModule();
}

}  // namespace tavro
