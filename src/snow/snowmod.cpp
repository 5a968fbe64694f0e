// schneemodellklasse (see snowmod.h): construction from "[snow_model]", the
// wiring operations, the seasonal factors and the elevation order. The time
// step is in snowmod_step.cpp.
#include "snow/snowmod.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "core/ctlread.h"
#include "core/diaglog.h"
#include "core/gridnames.h"
#include "core/gridstore.h"
#include "snow/snowmelt.h"
#include "tables/multilay.h"

namespace tavro {

namespace {

// Error codes of the snow section.
constexpr int kErrEnergyLine = 404;       // line 42 missing
// Codes 405 to 408 go to CheckBound, which throws them on the spot. The value_bound limits below
// go through ReadParameterLine, where a bad value is noted and the run ends later, at
// FailOnBadValues.
constexpr int kErrDepositionSlope = 405;  // maxDepositionSlope
constexpr int kErrDepositionFactor = 406;
constexpr int kErrSlideSlope = 407;
constexpr int kErrSlideFraction = 408;  // slideMassFrac, LWINcorr, LWOUTcorr
constexpr int kErrNoMemoryInModule = 81;

// Bounds of "[snow_model]" (docs/parameter-bounds.md).
constexpr value_bound kTranszoneBound{0, 10};
// Shared by T0R and T0, in degrees C. The order of the two is not part of this bound; the
// constructor settles it after reading.
constexpr value_bound kThresholdBound{-10, 10};
constexpr value_bound kFractionBound{0, 1};
constexpr value_bound kRefreezingBound{0, 10};
// Shared by C0, C1, C2, RMFMIN and RMFMAX, although their units differ.
constexpr value_bound kMeltFactorBound{0, 100};

// Radians per day of a 365-day year: 2 pi / 365.
constexpr double kSeasonRadiansPerDay = 0.017214206;
// The seasonal factors peak a quarter year after day 80 (about the spring
// equinox by their own day count).
constexpr long kSeasonStartDay = 80;

// Month lengths of the seasonal day count; February always 28.
constexpr int kSeasonMonthDays[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// MakeTable passes the title to the table's header and the precision to its constructor. Both are
// looked up by table index, so a new table needs its entry here at the same position as in
// snow_table.
struct table_definition {
  const char* title;
  int precision;
};

// Titles and decimals of the tables, in the order of snow_table.
constexpr table_definition kTables[kSnowTableCount] = {
    {"snow_melt_(effective_outflow_from_snow_cover)___", 4},
    {"snow_melt_only(effective_outflow_from_snow_cover)___", 4},
    {"snow_storage_in_mm___", 3},
    {"snow_days____", 3},
    {"snow_age____", 3},
    {"p_snow____", 3},
    {"p_rain____", 3},
    {"albedo____", 3},
    {"snowtemp____", 3},
    {"surftemp____", 3},
    {"input_mass____", 3},
    {"mobile_mass____", 3},
    {"deposition____", 3},
};

// Decides which tables CreateTables makes. The first eight exist for every method, the two
// temperature tables need an energy-balance method, and the slide tables need a slide method. A
// table refused here stays a null pointer in tables_.
bool TableExists(int table, int method) {
  if (table == kTablePackTemperature || table == kTableSurfaceTemperature)
    return IsEnergyBalanceSnowMethod(method);
  // Relies on the enum order: the slide tables must stay the last entries of snow_table, or an
  // unrelated table would be tied to the slide methods.
  if (table >= kTableSlideInput) return IsSlideSnowMethod(method);
  return true;
}

// Decides whether BindInputGrids requires "deposition_index". A method that starts to use the grid
// must be added here, or its pointer stays null.
bool IsDepositionIndexMethod(int method) {
  return method == 7 || method == 9 || method == 10 || method == 11 || method == 13 ||
         method == 14;
}

// Methods 1, 8, 9 and 10 run without "wind_speed", and wind_ stays null for them. The test names
// the exceptions, so a newly added method requires the wind grid by default.
bool UsesWind(int method) { return !(method == 1 || method == 8 || method == 9 || method == 10); }

}  // namespace

// Takes the length of the month itself for each month gone by, not the sum of the earlier months:
// 15 April gives 15 + 3 * 30 = 105.
long SeasonalDayCount(long day, long month) {
  if (month <= 1) return day;
  // Clamping protects the table lookup alone. The multiplier keeps the month as given, so a month
  // above 12 counts on with December's 31 days.
  const long m = std::clamp(month, 1L, 12L);
  return day + (month - 1) * kSeasonMonthDays[m];
}

// Example for the pair 2 and 6: amplitude 2, mean 4. 18 March counts 18 + 2 * 31 = 80, the sine is
// 0 and the factor 4. 21 June counts 171, the sine of 91 * 0.017214206 is almost 1 and the factor
// about 6. 12 December counts 353 and gives about 2. The result stays between the two values for
// any date, as the sine stays within -1 and 1.
double SeasonalFactor(double minimum, double maximum, long day, long month) {
  const double amplitude = (maximum - minimum) / 2.0;
  const double mean = minimum + amplitude;
  const long d = SeasonalDayCount(day, month);
  return mean + amplitude * std::sin(static_cast<double>(d - kSeasonStartDay) * kSeasonRadiansPerDay);
}

// Collects the catchment cells in row-major order, sorts them by rising elevation and deals them
// out from the end. What is stored at a cell is therefore the k-th highest cell, not a rank of the
// cell itself. Three cells in one row with elevations 500, 700 and 700 get the columns 3, 2 and 1.
void ComputeElevationOrder(grid zones, grid elevation, int nrows, int ncols, double nodata,
                           grid order_row, grid order_column) {
  struct node {
    int row;
    int column;
    double elevation;
  };
  std::vector<node> nodes;
  for (int r = 1; r <= nrows; ++r)
    for (int c = 1; c <= ncols; ++c)
      if (zones[r][c] != nodata) nodes.push_back({r, c, elevation[r][c]});
  // Stable: of equal elevations the earlier cell stays earlier, so taken
  // from the end the later one comes first.
  std::stable_sort(nodes.begin(), nodes.end(),
                   [](const node& a, const node& b) { return a.elevation < b.elevation; });
  // Cannot run past the list: the loop below advances it once for each cell whose zone is not
  // nodata, the same test that filled the list.
  auto next = nodes.rbegin();
  for (int r = 1; r <= nrows; ++r)
    for (int c = 1; c <= ncols; ++c) {
      // Nodata cells take no entry from the list, so the order has gaps wherever the catchment has
      // them. A pass over the order must skip these cells.
      if (zones[r][c] == nodata) {
        order_row[r][c] = order_column[r][c] = nodata;
        continue;
      }
      order_row[r][c] = next->row;
      order_column[r][c] = next->column;
      ++next;
    }
}

// ---------------------------------------------------------------------------
// Construction

schneemodellklasse::schneemodellklasse(int& error, const shared_run_values& values,
                                       statistics_registry* registry, int registry_capacity)
    : teilmodellklasse(error, values) {
  // The default row range of the module's grids. ReadSection widens it for slide methods, so
  // nothing may be sized by these two members before the section is read.
  first_grid_row_ = first_row_;
  last_grid_row_ = last_row_;
  ReadOwnParameters(error, [&] {
    if (diag_) *diag_ << "DEBUG: snow model " << __FILE__ << ", built " << __DATE__ << " " << __TIME__ << kEndEntry;
    elevation_ = GridOf(2);
    // The table and index filled here are owned by this object and given back in FreeOwnMemory.
    RankZones(subbasin_grid_, subbasin_table_, subbasin_index_, subbasin_count_,
              largest_subbasin_code_);
    if (!mpi_regions_) mpi_regions_ = GridOf(FindGrid(kGridMPIRegions, false));
    if (!mpi_helper_) mpi_helper_ = GridOf(FindGrid(kGridMPIHelper, false));
    // One layer is the fallback when there is no multilayer table or its first entry has no code
    // above 0. A layer count below 1 is raised to 1 as well, so BindInputGrids looks for at least
    // "landuse1".
    layers_ = 1;
    if (multilayer_table_ && multilayer_table_[0].GetCode() > 0)
      layers_ = std::max(1, multilayer_table_[1].GetLayerCount());
    // One slot more than there are layers, because layers are counted from 1; slot 0 stays null.
    landuse_.assign(static_cast<std::size_t>(layers_) + 1, nullptr);
    ReadSection();
  });
  // A module that is off ends its construction here, without tables, grids or balance. That is why
  // the later operations test flow_control before they touch these.
  if (error != 0 || header_.flow_control == 0) return;
  // The order of the steps matters. CreateTables needs the method from ReadSection, CreateGrids
  // needs the inputs found by BindInputGrids (max_deposition_input_, slope_), and the balance at
  // the end reads the state views that CreateGrids sets.
  CatchErrorCode(error, [&] {
    CreateTables(registry, registry_capacity);
    BindInputGrids(registry, registry_capacity);
    CreateGrids();
    SetUpPermafrost(registry, registry_capacity);
    // Contradicting thresholds do not stop the run: the conflict is logged and T0R is raised. With
    // T0 = 0.5 and T0R = 0.2, both are 0.5 from here on. Configuration() then shows the changed
    // value, not the one in the control file.
    if (config_.T0 > config_.T0R) {
      if (diag_)
        *diag_ << "ERROR: \n-----------------------------------------------------------------------\n"
               << "   T0R (threshold temperature rain/snow) < T0 (threshold temperature snow melt)  \n"
               << "   because these thresholds are contradicting each other, T0R was set to T0!                    \n"
               << "-----------------------------------------------------------------------"
               << kEndEntry;
      config_.T0R = config_.T0;
    }
    // Stays 0 at the end of construction; SetGlacierRunoffArray calls SetInitialised(1) once the
    // runoff array has been handed over.
    initialised_ = 0;
    if (response_units_ && !hru_) {
      hru_ = GridOf(RequireGrid(kGridHydrologicResponseUnits));
      hru_master_ = GridOf(RequireGrid(kGridMasterHydrologicResponseUnits));
    }
    // Must follow CreateGrids: the start storage is taken from the state grids, including states
    // read back from files, and the row range is the widened one for slide methods.
    balance_ = std::make_unique<water_balance>(*this, first_grid_row_, last_grid_row_, ncols_,
                                               column_ranges_, zone_grid_, nodata_value_);
    // With dynamic glaciers state_.total is not the cell's whole storage, so the start value comes
    // from GlacierCellStorage. Starting from the wrong one would show up as a balance error in the
    // first step.
    if (glacier_grid_ && glacier_.method > 10)
      balance_->Start([&](int r, int c) { return GlacierCellStorage(r, c); });
    else
      balance_->Start([&](int r, int c) { return state_.total[r][c]; });
  });
}

// Index 0, which FindGrid gives for an absent grid, becomes a null pointer. This lets optional
// grids be bound in one expression and tested for null later.
grid schneemodellklasse::GridOf(int index) const {
  const grid_record* record = index > 0 ? Record(index) : nullptr;
  return record ? record->data : nullptr;
}

// Takes two lines, the file name and then the write code, and stores them in the binding of this
// grid row. The binding exists whether or not the method activates the grid, so the lines can be
// read before that is decided.
void schneemodellklasse::ReadGridLines(int row, const char* name_description,
                                       const char* code_description) {
  grid_binding& b = grids_.Binding(row);
  ReadLineValues(control_file_, name_description, {&b.file_name});
  ReadLineValues(control_file_, code_description, {&b.writecode});
}

// File name and statcode stand on one line, unlike the two lines of a grid. They are kept by table
// index until CreateTables uses them.
void schneemodellklasse::ReadStatisticsLine(int table, const char* description) {
  const std::size_t t = static_cast<std::size_t>(table);
  ReadLineValues(control_file_, description, {&table_files_[t], &table_codes_[t]});
}

// A value outside its bound is still stored and reading goes on, so several bad values can be
// reported in one run. The caller has to reach FailOnBadValues before it relies on any of them.
void schneemodellklasse::ReadParameterLine(double& value, const char* description,
                                           const char* name, const value_bound& bound,
                                           const char* note) {
  ReadLineValues(control_file_, description, {&value});
  CheckValueBound(value, name, bound, note);
}

// The message must end where the value is to follow, since the value is appended directly. The
// code is thrown even when there is no diagnostic log.
void schneemodellklasse::CheckBound(bool ok, const char* message, double value, int code) {
  if (ok) return;
  if (diag_)
    *diag_ << "FATAL: " << ControlFilePlace(LastValueOffset()) << ": " << message << value
           << kEndEntry;
  throw code;
}

// The section has no keys: lines are recognised by their position alone, so the order of the calls
// is the file format. Adding, dropping or moving a call breaks existing control files. The
// descriptions passed along serve the messages.
void schneemodellklasse::ReadSection() {
  std::FILE* f = control_file_;
  snow_configuration& k = config_;
  ReadLineValues(f, "method for ", {&k.method});
  // Without a melt branch a mistyped method would run with an undefined melt.
  if (k.method < 1 || k.method > 14)
    RefuseValue(std::to_string(k.method), "method for ",
                "is no snow method: the methods are 1 to 14", false);
  ReadParameterLine(k.transzone, "transzone for ", "transzone", kTranszoneBound,
                    "K, half the width of the rain and snow mix");
  ReadParameterLine(k.T0R, "T0R for ", "T0R", kThresholdBound, "degrees C");
  ReadParameterLine(k.T0, "T0 for ", "T0", kThresholdBound, "degrees C");
  ReadParameterLine(k.CWH, "CWH for ", "CWH", kFractionBound,
                    "a fraction of the solid water equivalent");
  ReadParameterLine(k.CRFR, "CRFR for ", "CRFR", kRefreezingBound, "refreezing coefficient");
  ReadParameterLine(k.C0, "C0 for ", "C0", kMeltFactorBound, "mm per degree and day");
  ReadParameterLine(k.C1, "C1 for ", "C1", kMeltFactorBound, "mm per degree and day");
  ReadParameterLine(k.C2, "C2 for ", "C2", kMeltFactorBound, "mm per degree, day and m/s");
  // Read although nothing uses it, because leaving the line out would move each later value up by
  // one line.
  ReadParameterLine(k.z0, "z0 for ", "z0", value_bound{}, "no method uses it");
  ReadParameterLine(k.RMFMIN, "RMFMIN for ", "RMFMIN", kMeltFactorBound,
                    "radiation melt factor");
  ReadParameterLine(k.RMFMAX, "RMFMAX for ", "RMFMAX", kMeltFactorBound,
                    "radiation melt factor");
  // A smallest factor above the largest would turn the seasonal course
  // upside down.
  CheckValueBound(k.RMFMAX, "RMFMAX", value_bound{k.RMFMIN},
                  "the largest radiation melt factor, not below RMFMIN");
  ReadParameterLine(k.ALBsnow_min, "ALBsnow_min for ", "ALBsnow_min", kFractionBound,
                    "albedo of old snow");
  ReadParameterLine(k.ALBsnow_max, "ALBsnow_max for ", "ALBsnow_max", kFractionBound,
                    "albedo of fresh snow");
  CheckValueBound(k.ALBsnow_max, "ALBsnow_max", value_bound{k.ALBsnow_min, 1},
                  "fresh snow is not darker than old snow");
  // The order from here on is that of the section, not of snow_table: rain comes before snow and
  // the outflow tables come late. The table index puts each entry into its slot.
  ReadGridLines(kRainFraction, "Name of the rain-grid for ", "Writegrid of rain-grid for ");
  ReadStatisticsLine(kTableRain, "Name of the rain statistics for ");
  ReadGridLines(kSnowFraction, "Name of the snow grid for ", "Writegrid of the snow grid for ");
  ReadStatisticsLine(kTableSnow, "Name of the snow statistics for ");
  ReadGridLines(kSnowCoverDays, "Name of the snowdays grid for ",
                "Writegrid of the snowdays grid for ");
  ReadStatisticsLine(kTableCoverDays, "Name of the snowdays statistics for ");
  ReadGridLines(kSnowAge, "Name of the snow age grid for ", "Writegrid of the snow age grid for ");
  ReadStatisticsLine(kTableAge, "Name of the snow age statistics for ");
  // Only a statistics line: the albedo grid is an input that BindInputGrids requires, so no name
  // or write code is read for it.
  ReadStatisticsLine(kTableAlbedo, "name of the albedo statistics for ");
  ReadGridLines(kSnowCoverOutflow, "Name of the snow outflow grid for ",
                "Writegrid of the snow outflow grid for ");
  ReadStatisticsLine(kTableOutflow, "Name of the snow outflow statistics for ");
  ReadGridLines(kSnowMeltOutflow, "Name of the snow melt only outflow grid for ",
                "Writegrid of the snow melt only outflow grid for ");
  ReadStatisticsLine(kTableMeltOutflow, "Name of the snow melt only outflow statistics for ");
  ReadGridLines(kSnowSolid, "Name of the snow storage grids for ",
                "Writegrid of the snow storage grids for ");
  ReadGridLines(kSnowLiquid, "Name of the liquid storage grids for ",
                "Writegrid of the liquid storage grids for ");
  ReadStatisticsLine(kTableStorage, "Name of the total snow storage statistics for ");
  ReadGridLines(kSnowTotal, "name of the total snow storage grid for ",
                "Writegrid of the total snow storage grid for ");
  // Kept in a variable because it also tells ExpectSectionEnd which line was the last one for
  // methods 1 to 4.
  const char* readgrid = "readgrid forr storage grids for ";
  ReadLineValues(f, readgrid, {&k.readgrid});
  readgrid_ = k.readgrid;
  // Ends the run for bad parameters collected so far, before the method and the flags below steer
  // anything.
  FailOnBadValues();
  // Slides need the whole area, not just the rows first taken over from the base: CreateSlideGrids
  // writes rows 1 to nrows_, and Allocate sizes the grids by this range.
  if (IsSlideSnowMethod(k.method)) {
    first_grid_row_ = 1;
    last_grid_row_ = nrows_;
  }
  if (k.method >= 5)
    ReadEnergyAndSlideLines();
  else
    ExpectSectionEnd(f, readgrid);
}

// Runs for each method from 5 up, whether or not it slides snow or balances energy. All the lines
// must be present and within bounds, even those whose tables and grids the method never makes.
void schneemodellklasse::ReadEnergyAndSlideLines() {
  std::FILE* f = control_file_;
  snow_configuration& k = config_;
  // Line 42 is taken whole: its first word names the pack temperature grid.
  const long offset = std::ftell(f);
  char line[1201] = {0};
  // Fewer than three characters, line end included, count as a missing line. An empty line is
  // caught this way, but so is a grid name of a single letter.
  if (!std::fgets(line, sizeof line, f) || std::strlen(line) < 3) {
    if (diag_)
      *diag_ << "FATAL: cannot read additional parameters for snow model methods 5 to 11 from "
             << control_path_ << kEndEntry;
    throw kErrEnergyLine;
  }
  // A full buffer without a line end means that fgets stopped inside the line. The rest has to be
  // skipped, or the next read would take it for the write code. Of a line with 1500 characters,
  // 1200 are kept and 300 dropped together with the line end.
  if (std::strlen(line) == sizeof line - 1 && line[sizeof line - 2] != '\n') {
    int ch = 0;  // the rest of an over-long line is free text
    while ((ch = std::fgetc(f)) != EOF && ch != '\n') {
    }
  }
  std::istringstream words(line);
  std::string& name = grids_.Binding(kSnowPackTemperature).file_name;
  words >> name;
  // The section's end, or a number, where the grid's name is due: the lines
  // before were one short.
  const char* kPackName = "name of the snow pack temperature grid for ";
  // This line was not read by ReadLineValues, so its start is noted by hand as the place a refusal
  // refers to.
  value_offset_ = offset;
  if (!name.empty() && name.front() == '[')
    RefuseValue(name, kPackName, "is the next section's line where this line is due: a line "
                                 "missing?");
  if (IsNumberWord(name))
    RefuseValue(name, kPackName, "is a number where a name is due: a line missing or out of "
                                 "its place?");
  ReadLineValues(f, "Writegrid of the snow pack temperature grid for ",
                 {&grids_.Binding(kSnowPackTemperature).writecode});
  ReadStatisticsLine(kTablePackTemperature, "Name of the snow pack temperature statistics for ");
  ReadGridLines(kSnowSurfaceTemperature, "Name of the snow surface temperature grid for ",
                "Writegrid of the snow surface temperature grid for ");
  ReadStatisticsLine(kTableSurfaceTemperature,
                     "Name of the snow surface temperature statistics for ");
  ReadGridLines(kSnowSlideInput, "Name of the input mass grid for ",
                "Writegrid of the input mass grid for ");
  ReadStatisticsLine(kTableSlideInput, "Name of the input mass statistics for ");
  ReadGridLines(kSnowSlideMobile, "Name of the mobile mass grid for ",
                "Writegrid of the mobile mass grid for ");
  ReadStatisticsLine(kTableSlideMobile, "Name of the mobile mass statistics for ");
  ReadGridLines(kSnowSlideDeposition, "Name of the deposition grid for ",
                "Writegrid of the deposition grid for ");
  ReadStatisticsLine(kTableSlideDeposition, "Name of the deposition statistics for ");
  ReadLineValues(f, "maximum slope for deposition for ", {&k.maxDepositionSlope});
  // 0 would divide the deposition capacity by 0: the capacity needs a slope
  // at which it ends.
  CheckBound(k.maxDepositionSlope > 0 && k.maxDepositionSlope <= 90,
             "maxDepositionSlope not within parameter bounds of [0...90] (0 leaves no slope to "
             "deposit on) Here: ",
             k.maxDepositionSlope, kErrDepositionSlope);
  // The capacity on flat ground, before the slope reduces it; 0 is excluded because no cell could
  // then hold a deposit.
  ReadLineValues(f, "maximum deposition factor for ", {&k.maxDepositionFactor});
  CheckBound(k.maxDepositionFactor > 0,
             "maxDepositionFactor not within parameter bounds of (0...inf). Here: ",
             k.maxDepositionFactor, kErrDepositionFactor);
  ReadLineValues(f, "minimum slope for slides for ", {&k.minSlideSlope});
  // 0 is a valid threshold: snow then slides from every slope.
  CheckBound(k.minSlideSlope >= 0 && k.minSlideSlope <= 90,
             "minSlideSlope not within parameter bounds of [0...90]. Here: ", k.minSlideSlope,
             kErrSlideSlope);
  ReadLineValues(f, "slide mass fraction for ", {&k.slideMassFrac});
  CheckBound(k.slideMassFrac > 0 && k.slideMassFrac <= 1.0,
             "slideMassFrac not within parameter bounds of (0...1.0]. Here: ", k.slideMassFrac,
             kErrSlideFraction);
  ReadLineValues(f, "incoming long wave radiation correction factor for ", {&k.LWINcorr});
  CheckBound(k.LWINcorr > 0 && k.LWINcorr <= 3.0,
             "incoming long wave radiation correction factor LWINcorr not within parameter "
             "bounds of (0...3.0]. Here: ",
             k.LWINcorr, kErrSlideFraction);
  const char* lwout = "outgoing long wave radiation correction factor for ";
  ReadLineValues(f, lwout, {&k.LWOUTcorr});
  CheckBound(k.LWOUTcorr > 0 && k.LWOUTcorr <= 3.0,
             "outgoing long wave radiation correction factor LWOUTcorr not within parameter "
             "bounds of (0...3.0]. Here: ",
             k.LWOUTcorr, kErrSlideFraction);
  ExpectSectionEnd(f, lwout);
}

// The caller owns the zones vector, and the table gets a raw pointer into it. The vector must not
// be resized or destroyed while the table is in use.
std::unique_ptr<zonalstatistic> schneemodellklasse::MakeTable(
    const zone_record* source, int count, int statcode, int precision, const std::string& file,
    const char* title, std::vector<zone_record>& zones, statistics_registry* registry,
    int capacity) {
  // Each table sums into its own copy of the zone table: codes and shares.
  try {
    // Zones run from 0 to count inclusive, hence one element more. Fresh records also make sure
    // that no sums from the source table come along.
    zones.assign(static_cast<std::size_t>(count) + 1, zone_record{});
  } catch (const std::bad_alloc&) {
    ThrowMemoryError(1);
  }
  for (int z = 0; z <= count && source; ++z) {
    zones[static_cast<std::size_t>(z)].code = source[z].code;
    zones[static_cast<std::size_t>(z)].area_share = source[z].area_share;
  }
  int error = 0;
  auto table = std::make_unique<zonalstatistic>(
      error, diag_, rel_cell_area_, nrows_, ncols_, zones.data(), count, statcode, precision,
      file, output_directory_, output_list_count_, output_list_codes_, nodata_value_);
  // The table under construction is freed by its unique_ptr when this throws, and no header has
  // been written yet.
  if (error != 0) throw error;
  table->WriteHeader(title, module_name_, registry, capacity);
  return table;
}

// Tables that do not fit the method stay null, so users of tables_ must test the pointer first, as
// FlushBuffers and ReleaseModule do.
void schneemodellklasse::CreateTables(statistics_registry* registry, int capacity) {
  for (int t = 0; t < kSnowTableCount; ++t) {
    if (!TableExists(t, config_.method)) continue;
    const std::size_t i = static_cast<std::size_t>(t);
    tables_[i] = MakeTable(zone_table_, zone_count_, table_codes_[i], kTables[t].precision,
                           table_files_[i], kTables[t].title, table_zones_[i], registry, capacity);
  }
}

void schneemodellklasse::ReopenControlFile() {
  control_file_ = std::fopen(control_path_.c_str(), "r");
  if (!control_file_) {
    if (diag_) *diag_ << "FATAL: error opening " << control_path_ << kEndEntry;
    throw kErrFileNotOpened;
  }
}

// Grids looked up with FindGrid are optional here and stay null when absent; the RequireGrid ones
// are needed by the configured method. Code that uses a method-specific grid must be guarded by
// the same condition as its binding.
void schneemodellklasse::BindInputGrids(statistics_registry* registry, int capacity) {
  const int method = config_.method;
  albedo_ = GridOf(RequireGrid(kGridAlbedo));
  snow_evaporation_ = GridOf(FindGrid("snow_evaporation", false));
  for (int l = 1; l <= layers_; ++l)
    landuse_[static_cast<std::size_t>(l)] =
        GridOf(RequireGrid(std::string(kGridLanduse) + std::to_string(l)));
  SetUpGlacierModel(registry, capacity);
  if (method == 4) vapour_pressure_ = GridOf(RequireGrid("vapor_pressure"));
  if (UsesWind(method)) wind_ = GridOf(RequireGrid("wind_speed"));
  temperature_ = GridOf(RequireOneOfGrids("corr_temperature", kGridTemperature, "temperature_14"));
  // Above 720 minutes a step covers day and night, so a second temperature is needed: a daily step
  // of 1440 requires "temperature_night". Shorter steps let both pointers share one grid, which
  // spares the users a null test.
  temperature_night_ =
      header_.time_step > 720 ? GridOf(RequireGrid("temperature_night")) : temperature_;
  if (IsSlideSnowMethod(method)) {
    for (int n = 1; n <= 4; ++n)
      slide_fraction_[static_cast<std::size_t>(n)] =
          GridOf(RequireGrid("slidefraction" + std::to_string(n)));
    slope_ = GridOf(RequireGrid(kGridSlopeAngle));
    // Optional: without it CreateSlideGrids computes the capacity from the slope.
    max_deposition_input_ = GridOf(FindGrid("max_deposition", false));
  }
  if (IsDepositionIndexMethod(method)) deposition_index_ = GridOf(RequireGrid("deposition_index"));
  if (IsEnergyBalanceSnowMethod(method)) {
    cloudiness_ = GridOf(RequireGrid("cloudiness"));
    air_humidity_ = GridOf(RequireGrid("air_humidity"));
    global_radiation_ = GridOf(RequireGrid("AspectCorrectedGlobalRadiation"));
    surface_temperature_input_ = GridOf(FindGrid("surfacetemperature", false));
  }
}

// First the rows needed are activated, then Allocate makes them, then saved states are read, and
// only then are the views taken. Views taken earlier would not point to the allocated grids.
void schneemodellklasse::CreateGrids() {
  const int method = config_.method;
  ActivateSnowGrids(grids_, method, max_deposition_input_ != nullptr);
  // Both permafrost grids must be there; one alone leaves permafrost off and the day counters
  // null.
  const bool permafrost =
      FindGrid("ThawCoeffPermaFrost", false) > 0 && FindGrid("PermafrostThawDepth", false) > 0;
  snow_free_days_ = permafrost ? GridOf(FindGrid("SnowFreeDaysGrid", false)) : nullptr;
  snow_cover_days_ = permafrost ? GridOf(FindGrid("SnowCoverDaysGrid", false)) : nullptr;
  ActivateGlacierGrids(grids_, glacier_grid_ != nullptr, permafrost, snow_free_days_ != nullptr,
                       snow_cover_days_ != nullptr);
  const bool dynamic = glacier_grid_ && glacier_.method > 10;
  ActivateDynamicGlacierGrids(grids_, dynamic, IsEnergyBalanceSnowMethod(method));
  if (dynamic) PrepareFirnStack();
  grids_.Allocate(*this, first_grid_row_, last_grid_row_);
  // Only the value 1 reads saved states; with any other value the grids keep what Allocate gave
  // them.
  if (config_.readgrid == 1) grids_.ReadSaved(*this);
  if (dynamic) SetUpDynamicGlacierGrids();
  state_ = SnowStateViews(grids_);
  parameters_ = SnowParameterViews(grids_);
  fluxes_ = SnowFluxViews(grids_);
  // Needs parameters_, whose grids it fills or replaces, so it has to come after the views.
  if (IsSlideSnowMethod(method)) CreateSlideGrids();
  if (permafrost) {
    // Counters found in the grid store take precedence; the module's own grids step in only for
    // those that are absent.
    if (!snow_free_days_) snow_free_days_ = grids_.Grid(kPermafrostSnowFreeDays);
    if (!snow_cover_days_) snow_cover_days_ = grids_.Grid(kPermafrostSnowCoverDays);
  }
}

void schneemodellklasse::CreateSlideGrids() {
  if (max_deposition_input_) {
    // The view is pointed at the given grid, without a copy, so a change to that grid is seen by
    // the slides.
    parameters_.max_deposition = max_deposition_input_;
  } else {
    // With a factor of 1000 and a largest slope of 60, a cell of 30 degrees holds 1000 * (1 - 30 /
    // 60) = 500. A cell of 75 degrees gets -250, which is stored as it is and left to the slide
    // pass to treat as 0.
    grid capacity = parameters_.max_deposition;
    for (int r = 1; r <= nrows_; ++r)
      for (int c = 1; c <= ncols_; ++c)
        capacity[r][c] = zone_grid_[r][c] == nodata_value_
                             ? nodata_value_
                             : DepositionCapacity(config_.maxDepositionFactor, slope_[r][c],
                                                  config_.maxDepositionSlope);
  }
  ComputeElevationOrder(zone_grid_, elevation_, nrows_, ncols_, nodata_value_,
                        parameters_.elevation_order_row, parameters_.elevation_order_column);
}

// ---------------------------------------------------------------------------
// Wiring

void schneemodellklasse::SetRadiationCorrectionGrid(grid correction) {
  if (header_.flow_control != 0) radiation_correction_ = correction;
}

grid schneemodellklasse::GetSolidSnowStorageGrid() {
  return header_.flow_control != 0 ? state_.solid : nullptr;
}

int schneemodellklasse::GetSnowMethod() { return header_.flow_control > 0 ? config_.method : 0; }

// The array stays the caller's: the pointer is kept, not a copy, and FreeOwnMemory leaves it
// alone. It has to outlive its use by this module.
void schneemodellklasse::SetGlacierRunoffArray(double** qg) {
  if (header_.flow_control == 0) return;
  qg_ = qg;
  SetInitialised(1);
}

// This and the next two functions differ only in the parameter pair. They share SeasonalFactor, so
// the three factors rise and fall on the same days.
double schneemodellklasse::ComputeSeasonalMeltFactor(long day, long month) {
  return SeasonalFactor(config_.RMFMIN, config_.RMFMAX, day, month);
}

double schneemodellklasse::ComputeSeasonalIceFactor(long day, long month) {
  return SeasonalFactor(glacier_.Aice_min, glacier_.Aice_max, day, month);
}
double schneemodellklasse::ComputeSeasonalSnowFactor(long day, long month) {
  return SeasonalFactor(glacier_.Asnow_min, glacier_.Asnow_max, day, month);
}

double schneemodellklasse::ComputeIceVapourPressure(double temperature) {
  return IceVapourPressure(temperature);
}

void schneemodellklasse::SetInterceptionFirst(int interception_first) {
  if (header_.flow_control == 0) return;
  interception_first_ = interception_first;
  // A later call still updates the flag but no longer changes the bound grid, so the first call
  // decides where the water comes from.
  if (water_input_) return;
  // A result of 0 covers both cases, interception not first and "throughfall0" not found; either
  // way precipitation is bound instead.
  const int throughfall = interception_first ? FindGrid("throughfall0", true) : 0;
  water_input_ = GridOf(throughfall > 0 ? throughfall : RequireGrid(kGridPrecipitation));
}

// Reads a section of its own after construction, so the control file is opened again and closed
// here. Without lake codes it returns before opening anything, and lake_flow_control_ keeps its 0.
void schneemodellklasse::InitLakeModel(const char* section) {
  if (header_.flow_control == 0) return;
  if (FindGrid("lake_codes", false) == 0) {
    if (diag_)
      *diag_ << "INFO: no LAKE-grid was found in " << module_name_ << "\n"
             << "Lake modelling is switched off for " << module_name_ << "." << kEndEntry;
    return;
  }
  ReopenControlFile();
  FindSection(section, true);
  ReadLineValues(control_file_, "flow control parameter for ", {&lake_flow_control_});
  // Response units and lakes exclude each other: the flag that was read is overridden and no lake
  // grid is bound.
  if (response_units_) {
    lake_flow_control_ = 0;
  } else if (lake_flow_control_ != 0) {
    lake_codes_ = GridOf(FindGrid("lake_codes", false));
    int pond = FindGrid(kGridPondingStorage, false);
    // The second name is tried only when the first is absent; lakes cannot run without one of the
    // two.
    if (pond == 0) pond = FindGrid("ponding_storage_top", false);
    if (pond == 0) {
      if (diag_)
        *diag_ << "FATAL: \n\n=======================================\n"
               << "!!!! ERROR !!!! \n\n"
               << "\nLAKE-grid was found, but no POND-Grid. For using lakes,"
               << "\nboth grids as well as the MAXPOND grid must be present."
               << "\n\n=======================================\n"
               << kEndEntry;
      // Closed here because the throw bypasses the regular close below.
      std::fclose(control_file_);
      control_file_ = nullptr;
      throw kErrFileNotOpened;
    }
    ponding_ = GridOf(pond);
  }
  const int closed = std::fclose(control_file_);
  // Cleared before the result is tested: after fclose the stream must not be used again, even if
  // closing failed.
  control_file_ = nullptr;
  if (closed != 0) {
    if (diag_)
      *diag_ << "FATAL: error closing " << control_path_
             << " after reading initialization method for " << section << kEndEntry;
    throw kErrFileNotClosed;
  }
}

void schneemodellklasse::InitTracers(int& error, int tracer_count, tracer_entry* tracer_table,
                                     statistics_registry* registry, int registry_capacity) {
  error = 0;
  if (header_.flow_control == 0) return;
  // Has to come first, since the loop below depends on the tracer count and on the Tracer(n)
  // entries this sets up.
  teilmodellklasse::InitTracers(error, tracer_count, tracer_table, registry, registry_capacity);
  if (error != 0) return;
  try {
    // Any entries of an earlier call are replaced, and a negative count is taken as 0.
    cell_tracers_.assign(static_cast<std::size_t>(std::max(0, TracerCount())), snow_cell_tracer{});
    for (int n = 1; n <= TracerCount(); ++n) {
      const std::string irrigation = "concflux_tracer_" + std::to_string(n) + "_irrigation";
      const std::string input = "concflux_tracer_" + std::to_string(n) + "_input";
      snow_cell_tracer& t = cell_tracers_[static_cast<std::size_t>(n - 1)];
      // The irrigation and input grids are the two real candidates; the third name only fills the
      // third argument.
      t.input = GridOf(RequireOneOfGrids(irrigation, input, "!!_no_entry_!!"));
      t.radioactive = tracer_table[n].radioactive == 1;
      t.evaporating = tracer_table[n].evaporating == 1;
      t.decay_factor = Tracer(n).decay_factor;
      t.max_conc = tracer_table[n].max_conc;
      t.store = Tracer(n).store;
      t.output = Tracer(n).flux;
    }
  } catch (int code) {
    // Codes thrown while grids are looked up are returned through error, like those of the base
    // set-up, so callers have one place to check.
    error = code;
  }
}

void schneemodellklasse::ReleaseTracers() {
  if (header_.flow_control != 0) teilmodellklasse::ReleaseTracers();
}

schneemodellklasse::~schneemodellklasse() { FreeOwnMemory(); }

void schneemodellklasse::FreeOwnMemory() {
  // Clearing the pointer is what lets ReleaseModule and then the destructor both run this without
  // freeing the matrix twice.
  if (firn_read_) {
    FreeMatrix3D(firn_read_, 1, nrows_);
    firn_read_ = nullptr;
  }
  FreeZoneTable(subbasin_table_, subbasin_index_);
}

void schneemodellklasse::ReleaseModule() {
  // Tables exist only in a module that is on. The steps after this block also run when it is off,
  // where they meet empty members.
  if (header_.flow_control > 0) {
    for (auto& table : tables_)
      if (table) {
        table->Release();
        table.reset();
      }
    for (auto& table : glacier_tables_)
      if (table) {
        table->Release();
        table.reset();
      }
    if (thaw_table_) {
      thaw_table_->Release();
      thaw_table_.reset();
    }
  }
  balance_.reset();
  glaciers_.Clear();
  // Frees through this module, so the base release has to wait until the end.
  grids_.Free(*this);
  FreeOwnMemory();
  teilmodellklasse::ReleaseModule();
}

// Writes out buffered lines without closing anything, so it can be called repeatedly during a run.
// Tables the method does not have are null and are passed over.
void schneemodellklasse::FlushBuffers() {
  for (auto& table : tables_)
    if (table) table->FlushLines();
  for (auto& table : glacier_tables_)
    if (table) table->FlushLines();
  if (thaw_table_) thaw_table_->FlushLines();
  for (int n = 1; n <= TracerCount(); ++n)
    if (Tracer(n).statistics) Tracer(n).statistics->FlushLines();
}

}  // namespace tavro
