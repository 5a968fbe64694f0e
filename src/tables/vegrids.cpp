// The land-use parameter grids and their update through the run (see
// vegrids.h).
//
// Input: the land-use layer grids (table positions), the zone grid, the
// elevation model (m), "MPIRegions", "albedo", and with dynamic phenology
// "temperature" (degrees C, each step) and optionally "MeanThetaInRootZone".
// Output: the grids listed in vegrids.h.
#include "tables/vegrids.h"

#include <cmath>
#include <iomanip>
#include <string>

#include "core/calendar.h"
#include "core/diaglog.h"
#include "core/errcodes.h"
#include "core/gridnames.h"
#include "core/gridstore.h"
#include "core/rowloop.h"
#include "core/storefile.h"
#include "settings/defltuzr.h"
#include "tables/landuse.h"
#include "tables/phenology.h"
#include "tables/vegpar.h"

namespace tavro {

// Maps a land-use cell to its place in the table. Fractions are cut, so with count 5 a value of
// 3.7 gives 3, while 0.9 and 6 give 0. Callers treat 0 as a cell without land use and use any
// other result as a table index unchecked.
int EntryPosition(double landuse, double nodata, int count) {
  // Written as a negated comparison so that NaN ends here with 0 as well. A plain test for landuse
  // <= nodata would let it through.
  if (!(landuse > nodata)) return 0;
  const double position = std::trunc(landuse);
  // The range is tested on the double before the cast, because converting a double too large for
  // int is undefined behaviour.
  return position >= 1 && position <= count ? static_cast<int>(position) : 0;
}

namespace {

constexpr int kDaysInWeeklyMean = 7;
constexpr int kWeeklyLevels = kDaysInWeeklyMean + 1;  // 0 cold-day count, 1..7 means
// Writecode of "MultipleStartTimes": its grid at the run end.
constexpr int kStartTimesWritecode = 3;


// NaN comes back unchanged, since its comparison with the limit is false.
double AtLeast(double value, double lowest) { return value < lowest ? lowest : value; }

// The cells of the own region: rows of the own row range, columns of the
// row's catchment range (every column without ranges); inside is true for
// catchment cells of the own region.
struct cell_view {
  // The grids and ranges are borrowed pointers into the settings' store. A copy of the view is
  // cheap and shares the same data, but it must not outlive those grids.
  grid zone = nullptr;
  grid regions = nullptr;
  double own_region = 0;
  const column_range* ranges = nullptr;
  int first_row = 1;
  int last_row = 0;
  int ncols = 0;
  double nodata = 0;

  explicit cell_view(defaultini& s) {
    zone = s.Record(1)->data;
    // FindGrid gives 0 when the grid is not there. The null pointer then makes OwnRegion accept
    // every cell, so a run without regions needs no separate path.
    const int regions_index = s.FindGrid(kGridMPIRegions, false);
    regions = regions_index ? s.Record(regions_index)->data : nullptr;
    own_region = s.ProcessNumber();
    ranges = s.ColumnRanges();
    // Rows count from 1. A first or last row that is not above 0 falls back to the edge of the
    // whole grid, so a run without a row range covers 1 to Nrows.
    first_row = s.FirstRow() > 0 ? s.FirstRow() : 1;
    last_row = s.LastRow() > 0 ? s.LastRow() : s.Nrows();
    ncols = s.Ncols();
    nodata = s.NodataValue();
  }
  bool OwnRegion(int r, int c) const { return !regions || regions[r][c] == own_region; }
  bool Inside(int r, int c) const { return zone[r][c] > nodata && OwnRegion(r, c); }
  // visit(r, c) for every catchment cell of the own region, rows shared
  // among the threads: a visit touches only its own cell and neither logs
  // nor throws. cell_cost: simple updates per cell.
  template <typename Visit>
  void ForInsideRows(long cell_cost, Visit&& visit) const {
    // The cost handed on is per row, hence the factor ncols. The same visit object is used for all
    // rows, so whatever it captures is shared between threads.
    ForEachRow(first_row, last_row, cell_cost * ncols, [&](int r) { VisitRow(r, visit); });
  }
  template <typename Visit>
  void VisitRow(int r, Visit& visit) const {
    const int first = ranges ? ranges[r].first : 1;
    const int last = ranges ? ranges[r].last : ncols;
    // A range that begins below 1 is raised to 1 because columns count from 1. A range whose last
    // column lies before its first visits nothing.
    for (int c = first < 1 ? 1 : first; c <= last; ++c)
      if (Inside(r, c)) visit(r, c);
  }
};

// The day of year of a date on the Gregorian calendar; outside 0..366 it
// ends with 150 (logged by the entry).
int CheckedDayOfYear(const std::vector<landuse_entry>& table, long day, long month, long year) {
  // Position 0 is the header and not a land use, so an entry that can convert the date exists only
  // from size 2 on. With a smaller table the date is converted and checked here, and a bad one is
  // thrown without a log line.
  if (table.size() > 1) return table[1].GetDayOfYear(day, month, year);
  const long d = LanduseDayOfYear(day, month, year);
  if (d < 0 || d > 366) throw kDayOfYearError;
  return static_cast<int>(d);
}

}  // namespace

// ---------------------------------------------------------------------------
// Start-up

grid vegetation_grids::TakeGrid(defaultini& settings, const std::string& identifier, int& index,
                                bool& made) {
  // An existing grid is taken over with its values, which is how states of an earlier run reach
  // SetStartValues. Only a missing one is added, in the first free slot. index and made are
  // outputs, and made is overwritten by each call.
  index = settings.FindGrid(identifier, false);
  made = index == 0;
  if (!made) return settings.Record(index)->data;
  index = settings.GridStore()->FirstFreeIndex();
  // Slots are valid below kGridStoreSize, so an index at or above it means the store is full.
  if (index >= kGridStoreSize) {
    *settings.Log() << "FATAL: no free grid found in memory (at position " << kGridStoreSize
                    << ")\n" << kEndEntry;
    throw kErrGridStoreFull;
  }
  return settings.AddTableGrid(index, identifier, identifier.c_str(), 0);
}

// The layer number is appended to the base name, so layer 2 looks for the name ending in 2. The
// family's vectors must already have layer + 1 slots, which Generate assigns before it takes the
// first grid.
void vegetation_grids::TakeFamily(defaultini& settings, family& f, const char* base, int layer) {
  bool made = false;
  const std::size_t k = static_cast<std::size_t>(layer);
  f.grids[k] = TakeGrid(settings, base + std::to_string(layer), f.indices[k], made);
}

void vegetation_grids::Generate(defaultini& settings, std::vector<landuse_entry>& table,
                                int layer_count) {
  diagnostics_log& diag = *settings.Log();
  diag << "1" << kEndEntry;
  if (settings.LanduseLayers().empty() || layer_count < 1) return;
  const model_date start = settings.StartDate();
  // Layers count from 1, so one slot more than the layers is needed. Slot 0 stays null and must
  // not be read.
  const std::size_t slots = static_cast<std::size_t>(layer_count) + 1;
  for (family* f : {&root_depth_, &coverage_, &lai_, &canopy_resistance_,
                    &interception_resistance_, &roughness_, &veg_start_, &veg_stop_,
                    &veg_duration_}) {
    f->grids.assign(slots, nullptr);
    f->indices.assign(slots, 0);
  }

  // These three values decide which grids exist and how deep the stacks are, so the scan has to
  // finish before anything is assigned or taken. Entry 0 is the header and is skipped here and in
  // the loops below.
  largest_fixpoints_ = 0;
  dynamic_ = cell_days_ = false;
  for (std::size_t i = 1; i < table.size(); ++i) {
    const landuse_entry& e = table[i];
    if (e.GetFixpointCount() > largest_fixpoints_) largest_fixpoints_ = e.GetFixpointCount();
    if (e.GetMethod() >= kMethodDynamicPhenology1) dynamic_ = true;
    if (UsesCellFixpointDays(e.GetMethod())) cell_days_ = true;
  }
  for (std::size_t i = 1; i < table.size(); ++i) {
    landuse_entry& e = table[i];
    if (!UsesDynamicStart(e.GetMethod())) continue;
    // The start is forced first and released later: by SetStartValues when a chilling sum is
    // carried over, or by UpdateDynamicPhenology on the dormancy day. This loop therefore has to
    // run before the start values are set.
    e.SetStartForced(true);
    const int d0 = e.GetDayOfYear(start.day, start.month, start.year);
    // A run that starts after the latest start day begins with the season
    // already started on a day before.
    if (e.GetMaxStartJDforDP1() < d0 && e.GetTStart() >= 1)
      e.SetDefaultStartDay(e.GetMaxStartJDforDP1() - e.GetJulDays()[e.GetTStart() + 1]);
  }
  for (family* f : {&forcing_sum_, &start_day_, &chilling_sum_, &threshold_}) {
    // Without dynamic phenology these vectors are empty, not filled with null. Every access to
    // them must therefore stay behind a test of dynamic_.
    f->grids.assign(dynamic_ ? slots : 0, nullptr);
    f->indices.assign(dynamic_ ? slots : 0, 0);
  }
  start_times_.assign(cell_days_ ? slots : 0, nullptr);
  start_times_indices_.assign(cell_days_ ? slots : 0, 0);

  // Albedo is the one grid of the table that is not added here when it is missing, because it has
  // to exist as a standard or variable grid.
  const int albedo_index = settings.FindGrid(kGridAlbedo, false);
  if (!albedo_index) {
    diag << "FATAL: Albedo Grid not found for use within Landuse-Table.\n This grid must be read "
            "in as standard or variable grid (there, it can be created automatically)"
         << kEndEntry;
    throw kErrGridStoreFull;
  }
  albedo_ = settings.Record(albedo_index)->data;
  if (settings.GridStore()->FirstFreeIndex() >= kGridStoreSize) {
    diag << "FATAL: no free grid found in memory (at position " << kGridStoreSize << ")\n"
         << kEndEntry;
    throw kErrGridStoreFull;
  }

  bool made = false;
  evaporation_resistance_ =
      TakeGrid(settings, kGridSurfaceEvaporationResistance, evaporation_resistance_index_, made);
  if (dynamic_) {
    temperature_avg_ = TakeGrid(settings, kGridTemperatureAverage, temperature_avg_index_, made);
    // Kept aside because the next TakeGrid call overwrites made, while the write code of the
    // weekly mean still depends on whether the average was new.
    const bool avg_made = made;
    int leaf_index = 0;
    leaf_fall_ = TakeGrid(settings, kGridStartDayOfLeafFall, leaf_index, made);
    weekly_mean_index_ = settings.FindGrid(kGridTemperatureWeeklyMean, false);
    if (weekly_mean_index_) {
      const grid_record& r = *settings.Record(weekly_mean_index_);
      // A stack taken over needs levels 0 to 7, that is eight: the daily means in 1 to 7 and the
      // cold-day count in 0. With fewer, UpdateWeeklyMean would write past the end of a cell's
      // stack.
      if (!r.layers || r.levels < kWeeklyLevels) {
        diag << "FATAL: the grid \"TemperatureMOVAVG7\" exists without the stack of the last "
                "seven daily mean temperatures (levels 0.."
             << kDaysInWeeklyMean << ") that the dynamic phenology keeps with it" << kEndEntry;
        throw kErrGridFormat;
      }
      weekly_mean_ = r.data;
      weekly_history_ = r.layers;
    } else {
      weekly_mean_index_ = settings.GridStore()->FirstFreeIndex();
      if (weekly_mean_index_ >= kGridStoreSize) {
        diag << "FATAL: no free grid found in memory (at position " << kGridStoreSize << ")\n"
             << kEndEntry;
        throw kErrGridStoreFull;
      }
      // A new weekly mean takes over the output code of an average temperature grid that already
      // existed. If that grid was itself just made, the weekly mean is not given a code other than
      // 0.
      const int writecode =
          avg_made ? 0 : settings.Record(temperature_avg_index_)->current_output_code;
      weekly_history_ = settings.AddTableStack(weekly_mean_index_, kGridTemperatureWeeklyMean,
                                               kDaysInWeeklyMean, kWeeklyLevels, writecode);
      grid_record& r = *settings.Record(weekly_mean_index_);
      // The grid holds the weekly mean itself, not the stack's first level.
      r.owner_keeps_data = 1;
      weekly_mean_ = r.data;
      const double nodata = settings.NodataValue();
      const grid zone = settings.Record(1)->data;
      for (int row = 1; row <= settings.Nrows(); ++row)
        for (int c = 1; c <= settings.Ncols(); ++c) {
          // The history starts with zeros, so days not yet simulated add nothing to the sum.
          // UpdateWeeklyMean relies on this when it divides by the number of days seen so far.
          const double v = zone[row][c] == nodata ? nodata : 0;
          weekly_mean_[row][c] = v;
          for (int l = 0; l < kWeeklyLevels; ++l) weekly_history_[row][c][l] = v;
        }
    }
  } else {
    temperature_avg_ = leaf_fall_ = weekly_mean_ = nullptr;
    weekly_history_ = nullptr;
  }

  layer_count_ = layer_count;
  for (int n = 1; n <= layer_count; ++n) {
    TakeFamily(settings, root_depth_, kGridRootDepth, n);
    TakeFamily(settings, coverage_, kGridVegetationCoverage, n);
    TakeFamily(settings, lai_, kGridLeafAreaIndex, n);
    TakeFamily(settings, canopy_resistance_, kGridSurfaceCanopyResistance, n);
    TakeFamily(settings, interception_resistance_, kGridSurfaceIntercepResistance, n);
    TakeFamily(settings, roughness_, kGridRoughnessLength, n);
    TakeFamily(settings, veg_start_, kGridVegetationStart, n);
    TakeFamily(settings, veg_stop_, kGridVegetationStop, n);
    TakeFamily(settings, veg_duration_, kGridVegetationDuration, n);
    if (dynamic_) {
      TakeFamily(settings, forcing_sum_, kGridSumOfForcingUnits, n);
      TakeFamily(settings, start_day_, kGridPhenoStart, n);
      TakeFamily(settings, chilling_sum_, kGridSumOfChillingUnits, n);
      TakeFamily(settings, threshold_, kGridFStarForcingThreshold, n);
      if (cell_days_) TakeMultipleStartTimes(settings, table, n, start);
    }
    // The entries get pointers to the vectors' storage, not to single grids. One binding at layer
    // 1 is enough, since the vectors keep their size while later layers fill their slots. It must
    // come before SetStartValues, which evaluates the entries. Resizing the vectors later would
    // leave the entries with dangling pointers.
    if (n == 1 && dynamic_) {
      for (std::size_t i = 1; i < table.size(); ++i) {
        landuse_entry& e = table[i];
        if (e.GetMethod() < kMethodDynamicPhenology1) continue;
        e.SetStartDayGrids(start_day_.grids.data());
        e.SetThresholdGrids(threshold_.grids.data());
        e.SetForcingSumGrids(forcing_sum_.grids.data());
        e.SetCellFixpointDays(cell_days_ ? start_times_.data() : nullptr);
        e.SetLargestFixpointCount(largest_fixpoints_);
      }
    }
    SetStartValues(settings, table, n, start);
  }
}

// Gives each cell its own fixpoint days for one layer. Levels 1 to m_max hold the days, with -1
// for one still to be reached by forcing and nodata beyond the entry's own fixpoints. Level 0
// holds the forcing threshold of the last fixpoint already passed.
void vegetation_grids::TakeMultipleStartTimes(defaultini& settings,
                                              std::vector<landuse_entry>& table, int layer,
                                              const model_date& start) {
  diagnostics_log& diag = *settings.Log();
  const std::size_t k = static_cast<std::size_t>(layer);
  const std::string name = kGridMultipleStartTimes + std::to_string(layer);
  const int m_max = largest_fixpoints_;
  int index = settings.FindGrid(name, false);
  if (index) {
    // An existing stack carries the cells' days of an earlier run.
    const grid_record& r = *settings.Record(index);
    // With at most 4 fixpoints in the table the stack needs 5 levels, 0 to 4. A deeper one is
    // accepted, a shallower one would be overrun.
    if (!r.layers || r.levels < m_max + 1) {
      diag << "FATAL: the grid \"" << name << "\" exists without a stack of the cells' fixpoint "
           << "days (levels 0.." << m_max + 1 << ")" << kEndEntry;
      throw kErrGridFormat;
    }
    start_times_indices_[k] = index;
    start_times_[k] = r.layers;
    // Returning here keeps the carried days as they are; computing them anew would discard the
    // fixpoints the earlier run reached by forcing.
    return;
  }
  index = settings.GridStore()->FirstFreeIndex();
  if (index >= kGridStoreSize) {
    diag << "FATAL: no free grid found in memory (at position " << kGridStoreSize << ")\n"
         << kEndEntry;
    throw kErrGridStoreFull;
  }
  stack q = settings.AddTableStack(index, name, m_max + 1, m_max + 1, kStartTimesWritecode);
  start_times_indices_[k] = index;
  start_times_[k] = q;

  const double nodata = settings.NodataValue();
  const grid zone = settings.Record(1)->data;
  const grid landuse = settings.LanduseLayers()[k];
  const grid elevation = settings.Record(2)->data;
  const cell_view view(settings);
  const int d0 = DayOfYear(start.year, static_cast<int>(start.month), static_cast<int>(start.day));
  const int count = static_cast<int>(table.size()) - 1;
  for (int r = 1; r <= settings.Nrows(); ++r)
    for (int c = 1; c <= settings.Ncols(); ++c) {
      double* days = q[r][c];
      const int position = EntryPosition(landuse[r][c], nodata, count);
      if (!(zone[r][c] > nodata) || position == 0 || !view.OwnRegion(r, c)) {
        for (int m = 1; m <= m_max; ++m) days[m] = nodata;
        continue;
      }
      const landuse_entry& e = table[static_cast<std::size_t>(position)];
      const bool by_forcing = e.GetMethod() == kMethodDynamicPhenology3;
      const bool own_days = UsesCellFixpointDays(e.GetMethod());
      days[0] = 0;
      for (int m = 1; m <= m_max; ++m) {
        if (m > e.GetFixpointCount()) {
          days[m] = nodata;
          continue;
        }
        const int jul_day = e.GetJulDays()[m];
        const double threshold = e.GetForcingThreshold(m);
        // Take a forcing entry with days 60 and 120, thresholds 50 and 150, and a run start on day
        // 100. Fixpoint 1 has passed, so level 0 becomes 50 and level 1 gets its shifted day.
        // Fixpoint 2 lies ahead and becomes -1. A later passed fixpoint overwrites level 0, so the
        // last one counts.
        if (by_forcing && threshold > 0 && jul_day <= d0) days[0] = threshold;
        // A negative threshold fails this test, so such a fixpoint keeps its calendar day even
        // when the entry works by forcing.
        if (by_forcing && threshold >= 0 && jul_day > d0) {
          days[m] = -1;  // to be reached by forcing
          continue;
        }
        // Day 100 with 0.05 days per m at 910 m gives 510 * 0.05 = 25.5, cut to 25, so the cell's
        // day is 125.
        const long day = ShiftedFixpointDay(jul_day, elevation[r][c], e.GetAltDep()[m]);
        // A negative day as read marks the dynamic start; any other day in
        // use must stay a day of the year (a nodata elevation would not).
        if (own_days && jul_day >= 0 && (day < -1 || day > 366)) {
          diag << "FATAL: \n---ERROR--\naltitude correction resulted in a Julian day of " << day
               << " for fix point " << m << " (JD should be between 1 and 366)\nland use "
               << e.GetCode() << ", row " << r << ", column " << c << ", elevation "
               << elevation[r][c] << " m" << kEndEntry;
          throw kFixpointDayError;
        }
        days[m] = static_cast<double>(day);
      }
    }
}

// Fills the grids of layer k in one cell from the entry and then applies the limits. It returns
// false at the first failing parameter, with the cause in fault. It must not log or throw itself,
// because RecomputeParameters calls it from several threads. It writes to the given cell alone, so
// calls for different cells do not collide.
bool vegetation_grids::SetCellParameters(const landuse_entry& e, int k, int r, int c, long day,
                                         long month, long year, int day_of_year, double z,
                                         vegetation_fault& fault) {
  const std::size_t l = static_cast<std::size_t>(k);
  // A parameter whose bit is not set is not computed and keeps the value its grid already holds,
  // though the limits below still apply to it.
  const int mask = e.GetParameterMask();
  const int d = day_of_year;
  // The first fault ends the cell (the caller logs it; the run ends, so a
  // value left half-set does not matter).
  if ((mask & kBitRootDepth) &&
      !e.TryGetRootDepthForDay(d, k, r, c, z, root_depth_.grids[l][r][c], fault))
    return false;
  if ((mask & kBitLAI) && !e.TryGetLAIForDay(d, k, r, c, z, lai_.grids[l][r][c], fault))
    return false;
  if ((mask & kBitCoverage) && !e.TryGetVCFForDay(d, k, r, c, z, coverage_.grids[l][r][c], fault))
    return false;
  if ((mask & kBitCanopy) &&
      !e.TryGetRscForDate(day, month, year, k, z, r, c, canopy_resistance_.grids[l][r][c], fault))
    return false;
  if ((mask & kBitInterception) &&
      !e.TryGetRsInterceptionForDate(day, month, year, k, z, r, c,
                                     interception_resistance_.grids[l][r][c], fault))
    return false;
  if ((mask & kBitRoughness) && !e.TryGetZ0ForDay(d, k, r, c, z, roughness_.grids[l][r][c], fault))
    return false;
  // Evaporation resistance and albedo have a single grid for all layers, so only layer 1 sets
  // them. Without this test the last layer would overwrite the first.
  if (k == 1) {
    if ((mask & kBitEvaporation) &&
        !e.TryGetRsEvaporationForDate(day, month, year, k, z, r, c, evaporation_resistance_[r][c],
                                      fault))
      return false;
    if ((mask & kBitAlbedo) &&
        !e.TryGetAlbedoForDate(day, month, year, k, z, r, c, albedo_[r][c], fault))
      return false;
  }

  // The same limits at start-up and in every update, whatever the mask.
  double& root = root_depth_.grids[l][r][c];
  root = AtLeast(root, kMinRootDepth);
  double& coverage = coverage_.grids[l][r][c];
  // Coverage is a fraction and is held within 0 to 1, so 1.2 becomes 1 and -0.1 becomes 0.
  coverage = coverage < 0 ? 0 : (coverage > 1 ? 1 : coverage);
  lai_.grids[l][r][c] = AtLeast(lai_.grids[l][r][c], 0);
  canopy_resistance_.grids[l][r][c] = AtLeast(canopy_resistance_.grids[l][r][c], 0);
  interception_resistance_.grids[l][r][c] = AtLeast(interception_resistance_.grids[l][r][c], 0);
  roughness_.grids[l][r][c] = AtLeast(roughness_.grids[l][r][c], kMinRoughness);
  if (k == 1) evaporation_resistance_[r][c] = AtLeast(evaporation_resistance_[r][c], 0);
  return true;
}

// Sets the first values of one layer for the whole grid, not just the own rows, so cells of other
// regions get nodata. It runs in a single thread, which is why it may log, throw and change the
// entries, unlike the row loops of the daily update.
void vegetation_grids::SetStartValues(defaultini& settings, std::vector<landuse_entry>& table,
                                      int layer, const model_date& start) {
  diagnostics_log& diag = *settings.Log();
  const std::size_t k = static_cast<std::size_t>(layer);
  const double nodata = settings.NodataValue();
  const grid landuse = settings.LanduseLayers()[k];
  const grid elevation = settings.Record(2)->data;
  const cell_view view(settings);
  const int count = static_cast<int>(table.size()) - 1;
  const int start_day = CheckedDayOfYear(table, start.day, start.month, start.year);
  const fixpoint_days_reuse reuse;
  family* per_layer[] = {&root_depth_, &coverage_, &lai_, &canopy_resistance_,
                         &interception_resistance_, &roughness_, &veg_start_, &veg_stop_,
                         &veg_duration_};
  family* phenology[] = {&forcing_sum_, &start_day_, &chilling_sum_, &threshold_};

  for (int r = 1; r <= settings.Nrows(); ++r)
    for (int c = 1; c <= settings.Ncols(); ++c) {
      const bool inside = view.Inside(r, c);
      // The land use is looked up only inside, so outside cells and inside cells without an entry
      // share the nodata branch below.
      const int position = inside ? EntryPosition(landuse[r][c], nodata, count) : 0;
      if (position == 0) {
        for (family* f : per_layer) f->grids[k][r][c] = nodata;
        if (dynamic_)
          for (family* f : phenology) f->grids[k][r][c] = nodata;
        if (layer == 1) {
          evaporation_resistance_[r][c] = nodata;
          if (inside) albedo_[r][c] = nodata;  // "albedo" outside is left alone
        }
        continue;
      }
      landuse_entry& e = table[static_cast<std::size_t>(position)];
      if (UsesDynamicStart(e.GetMethod())) {
        double& forcing = forcing_sum_.grids[k][r][c];
        double& started = start_day_.grids[k][r][c];
        double& chilling = chilling_sum_.grids[k][r][c];
        double& threshold = threshold_.grids[k][r][c];
        // A negative state counts as not carried over and gets its start value; zero or more is
        // kept from the existing grid.
        if (forcing < 0) forcing = 0;
        if (started < 0) started = e.GetDefaultStartDay();
        // A chilling sum carried over (not negative) ends the forced start.
        if (chilling < 0)
          chilling = 0;
        else
          e.SetStartForced(false);
        if (threshold < 0) threshold = e.GetFStar();
      }
      vegetation_fault fault;
      if (!SetCellParameters(e, layer, r, c, start.day, start.month, start.year, start_day,
                             elevation[r][c], fault)) {
        e.LogFault(diag, fault);
        throw fault.code;
      }
      double& veg_start = veg_start_.grids[k][r][c];
      // A positive start day from an earlier run is kept. Anything else, NaN included, is searched
      // anew.
      if (!(veg_start > 0))
        veg_start = e.GetVegetationStartForDay(diag, start_day, layer, r, c, elevation[r][c]);
      veg_duration_.grids[k][r][c] = 0;
      // -1 marks a stop not found yet, which makes RecomputeParameters search for it at the next
      // day end.
      veg_stop_.grids[k][r][c] = -1;
    }
}

// ---------------------------------------------------------------------------
// Every step

void vegetation_grids::Update(defaultini& settings, std::vector<landuse_entry>& table, long hour,
                              long day, long month, long year, int step_minutes) {
  // A step length that is not given counts as a whole day of 1440 minutes, so its temperature gets
  // the full weight 1.
  if (step_minutes <= 0) step_minutes = 1440;
  // Steps may be labelled by their start. With 60 minutes to the interval end, the step of hour 23
  // gives 23 + 1 = 24 and ends the day. Part hours are cut, so 90 minutes shift by 1.
  const int shift = static_cast<int>(settings.MinToIntEnd() / 60);
  const bool day_end = hour + shift == 24;
  WatchDayEnds(settings, day, month, year, day_end);

  if (dynamic_) {
    // Looked up once, in the first step, and then kept as raw pointers, so both grids must stay in
    // place for the rest of the run.
    if (!temperature_bound_) {
      const int index = settings.FindGrid(kGridTemperature, false);
      if (!index) {
        *settings.Log() << "FATAL: could not find grid with label \"" << "temperature"
                        << "\". \nThis grid must be present (either by interpolating "
                        << "or by reading or as standard grid) for using dynamic phenology"
                        << kEndEntry;
        throw kErrGridMissing;
      }
      temperature_ = settings.Record(index)->data;
      const int theta = settings.FindGrid(kGridMeanThetaInRootZone, false);
      // The soil moisture grid is optional. A null pointer here makes the phenology run with a
      // drought stress of 0.
      root_zone_theta_ = theta ? settings.Record(theta)->data : nullptr;
      temperature_bound_ = true;
    }
    // Has to come before the day-end block, so that the last step of the day is part of the daily
    // mean used there.
    SumDailyTemperature(settings, step_minutes);
  }

  if (day_end) {
    LogDayEnd(settings, hour, day, month, year, shift);
    // The order within the day end matters: the weekly mean needs the finished daily mean, the
    // phenology needs the weekly mean, and the parameters need the start days and thresholds the
    // phenology has just moved.
    if (dynamic_) UpdateWeeklyMean(settings);
    if (Made()) {
      settings.SetCurrentDate(model_date{hour, day, month, year});
      const int d = CheckedDayOfYear(table, day, month, year);
      if (dynamic_) UpdateDynamicPhenology(settings, table, d, layer_count_);
      RecomputeParameters(settings, table, day, month, year);
    }
    if (dynamic_) {
      const cell_view view(settings);
      // The sum is cleared only after the phenology has read it. Clearing it earlier would enter a
      // daily mean of 0 in the weekly history.
      view.ForInsideRows(1, [&](int r, int c) { temperature_avg_[r][c] = 0; });
    }
    if (!table.empty()) RaiseTableRequests(settings, table[0], CheckedDayOfYear(table, day, month, year));
  }
  // Runs in every step, not just at the day end, so the duration grows by steps: with hourly steps
  // one day adds 24.
  if (Made()) CountVegetationPeriod(settings);
}

// Notices a change of date and checks whether the day just left had a step that ended it. The
// warning comes once per object. The last day of a run is not checked, since no further date
// follows it.
void vegetation_grids::WatchDayEnds(defaultini& settings, long day, long month, long year,
                                    bool day_end) {
  if (!Made()) return;
  const date_key key = MakeDateKey(year, month, day, 0);
  if (key != watched_day_) {
    // -1 stands for no day watched yet, so the first step of a run cannot raise the warning.
    if (watched_day_ != -1 && !day_end_seen_ && !missing_day_end_reported_) {
      *settings.Log() << "WARNING: no time step of the day before " << day << "." << month << "."
                      << year << " ended the day (hour + min_to_int_end / 60 = 24): the "
                         "land-use parameter grids are recomputed only in the step that ends a "
                         "day and keep their values until then"
                      << kEndEntry;
      missing_day_end_reported_ = true;
    }
    watched_day_ = key;
    day_end_seen_ = false;
  }
  // Set after the change of date has been handled, since that resets the flag for the new day.
  if (day_end) day_end_seen_ = true;
}

void vegetation_grids::SumDailyTemperature(defaultini& settings, int step_minutes) {
  const cell_view view(settings);
  // The weights of a full day add up to 1: an hourly step counts 60 / 1440 = 1/24, so after 24
  // steps the sum is the daily mean.
  const double weight = step_minutes / 1440.0;
  view.ForInsideRows(1, [&](int r, int c) { temperature_avg_[r][c] += weight * temperature_[r][c]; });
}

void vegetation_grids::UpdateWeeklyMean(defaultini& settings) {
  // The divisor grows from 1 to 7 and then stays. On the third day, means of 6, 9 and 12 give 27 /
  // 3 = 9, where a fixed 7 would pull the mean towards 0.
  if (days_in_mean_ < kDaysInWeeklyMean) ++days_in_mean_;
  const double count = days_in_mean_;
  const cell_view view(settings);
  view.ForInsideRows(kDaysInWeeklyMean, [&](int r, int c) {
    double* history = weekly_history_[r][c];
    // Runs from the oldest level down, so each value is copied before it is overwritten; level 7
    // drops out. It stops at 2 and leaves level 0 alone, which holds the cold-day count.
    for (int l = kDaysInWeeklyMean; l > 1; --l) history[l] = history[l - 1];
    history[1] = temperature_avg_[r][c];
    double sum = 0;
    for (int l = 1; l <= kDaysInWeeklyMean; ++l) sum += history[l];
    weekly_mean_[r][c] = sum / count;
  });
}

void vegetation_grids::UpdateDynamicPhenology(defaultini& settings,
                                              std::vector<landuse_entry>& table, int d,
                                              int layer_count) {
  if (!dynamic_) return;
  for (std::size_t i = 1; i < table.size(); ++i) {
    landuse_entry& e = table[i];
    // The forced start ends on exactly the dormancy day. This happens before the row loop because
    // the threads share the entries there and only read them.
    if ((e.GetMethod() == kMethodDynamicPhenology2 && d == e.GetDP2_t0_dorm()) ||
        (e.GetMethod() == kMethodDynamicPhenology4 && d == e.GetDP4_t0_dorm()))
      e.SetStartForced(false);
  }
  const double nodata = settings.NodataValue();
  const int count = static_cast<int>(table.size()) - 1;
  const cell_view view(settings);
  // The phenology of a cell neither logs nor throws.
  view.ForInsideRows(32L * layer_count, [&](int r, int c) {
    // The layers of a cell run one after another in the same thread, and must: leaf-fall day and
    // cold-day count exist once per cell, so layer 2 starts from what layer 1 left.
    for (int k = 1; k <= layer_count; ++k) {
      const std::size_t l = static_cast<std::size_t>(k);
      const int position = EntryPosition(settings.LanduseLayers()[l][r][c], nodata, count);
      if (position == 0) continue;
      const landuse_entry& e = table[static_cast<std::size_t>(position)];
      phenology_weather weather;
      weather.t = temperature_avg_[r][c];
      weather.t7 = weekly_mean_[r][c];
      weather.stress = root_zone_theta_ ? DroughtStress(root_zone_theta_[r][c], e.GetHReduDry()) : 0;
      phenology_state s;
      s.forcing = forcing_sum_.grids[l][r][c];
      s.start_day = start_day_.grids[l][r][c];
      s.chilling = chilling_sum_.grids[l][r][c];
      s.threshold = threshold_.grids[l][r][c];
      s.leaf_fall_day = leaf_fall_[r][c];
      s.cold_days = weekly_history_[r][c][0];
      // Points into the cell's own stack, so a change made through it lands there directly. The
      // other states are copies and have to be written back after the step.
      s.fixpoint_days = cell_days_ ? start_times_[l][r][c] : nullptr;
      StepPhenology(e, d, weather, s);
      forcing_sum_.grids[l][r][c] = s.forcing;
      start_day_.grids[l][r][c] = s.start_day;
      chilling_sum_.grids[l][r][c] = s.chilling;
      threshold_.grids[l][r][c] = s.threshold;
      leaf_fall_[r][c] = s.leaf_fall_day;
      weekly_history_[r][c][0] = s.cold_days;
    }
  });
}

// Recomputes the parameters of all layers at the day end and looks for the start and stop of the
// vegetation period. Rows run in parallel, so faults are collected per row and raised after the
// loop.
void vegetation_grids::RecomputeParameters(defaultini& settings,
                                           std::vector<landuse_entry>& table, long day,
                                           long month, long year) {
  const double nodata = settings.NodataValue();
  const int count = static_cast<int>(table.size()) - 1;
  // Computed before the loop because a bad date throws, which must not happen inside the threads.
  const int d = CheckedDayOfYear(table, day, month, year);
  const grid elevation = settings.Record(2)->data;
  const std::vector<grid>& landuse = settings.LanduseLayers();
  const cell_view view(settings);
  // A row stops at its first fault; after the loop the fault of the first
  // such row is logged and ends the run, the one a cell-by-cell pass in row
  // order would meet first.
  struct row_fault {
    vegetation_fault fault;
    const landuse_entry* entry = nullptr;
  };
  const int rows = view.last_row - view.first_row + 1;
  // One slot per own row, so each thread writes to its own element and no lock is needed. An empty
  // row range gives an empty vector.
  std::vector<row_fault> faults(static_cast<std::size_t>(rows > 0 ? rows : 0));
  // About a dozen fixpoint searches and interpolations per cell and layer.
  ForEachRow(view.first_row, view.last_row, 64L * view.ncols * layer_count_, [&](int r) {
    // The cell's parameters ask for the same fixpoint days in a row; the
    // reuse is per thread.
    const fixpoint_days_reuse reuse;
    row_fault& row = faults[static_cast<std::size_t>(r - view.first_row)];
    const int first = view.ranges ? view.ranges[r].first : 1;
    const int last = view.ranges ? view.ranges[r].last : view.ncols;
    for (int c = first < 1 ? 1 : first; c <= last && !row.entry; ++c) {
      if (!view.Inside(r, c)) continue;
      for (int k = 1; k <= layer_count_; ++k) {
        const std::size_t l = static_cast<std::size_t>(k);
        const int position = EntryPosition(landuse[l][r][c], nodata, count);
        if (position == 0) {
          if (k == 1) albedo_[r][c] = evaporation_resistance_[r][c] = nodata;
          for (family* f : {&root_depth_, &lai_, &coverage_, &interception_resistance_,
                            &canopy_resistance_, &roughness_, &veg_start_, &veg_stop_})
            f->grids[l][r][c] = nodata;
          continue;
        }
        const landuse_entry& e = table[static_cast<std::size_t>(position)];
        const double z = elevation[r][c];
        double& start = veg_start_.grids[l][r][c];
        double& stop = veg_stop_.grids[l][r][c];
        bool ok = SetCellParameters(e, k, r, c, day, month, year, d, z, row.fault);
        // The reset comes before the searches below, so on the reset day itself start and stop are
        // looked up again straight away.
        if (ok && d == e.GetJDVegetationResetForBalance()) {
          start = stop = -1;
          veg_duration_.grids[l][r][c] = 0;
        }
        // A start or stop once found is kept until the next reset day.
        double found = 0;
        // The two tests differ at 0: a start of 0 is searched again every day, while a stop of 0
        // is kept.
        if (ok && !(start > 0)) {
          ok = e.TryGetVegetationStartForDay(d, k, r, c, z, found, row.fault);
          if (ok) start = found;
        }
        if (ok && stop < 0) {
          ok = e.TryGetVegetationStopForDay(d, k, r, c, z, found, row.fault);
          if (ok) stop = found;
        }
        if (!ok) {
          // The entry pointer doubles as the fault flag: it ends the column loop and tells the
          // pass after the loop which entry logs the fault.
          row.entry = &e;
          break;
        }
      }
    }
  });
  for (const row_fault& row : faults)
    if (row.entry) {
      row.entry->LogFault(*settings.Log(), row.fault);
      throw row.fault.code;
    }
}

// Adds 1 per call to the duration of each cell and layer whose vegetation period is open: a start
// of 0 or more and no stop above 0. It reads what RecomputeParameters left, so a stop found at the
// day end already counts in that same step.
void vegetation_grids::CountVegetationPeriod(defaultini& settings) {
  const cell_view view(settings);
  ForEachRow(view.first_row, view.last_row, static_cast<long>(view.ncols) * layer_count_, [&](int r) {
    const int first = view.ranges ? view.ranges[r].first : 1;
    const int last = view.ranges ? view.ranges[r].last : view.ncols;
    for (int c = first < 1 ? 1 : first; c <= last; ++c) {
      // Cells of other regions are left untouched, whereas own-region cells outside the catchment
      // are set to nodata below.
      if (!view.OwnRegion(r, c)) continue;
      const bool inside = view.zone[r][c] > view.nodata;
      for (int k = 1; k <= layer_count_; ++k) {
        const std::size_t l = static_cast<std::size_t>(k);
        double& duration = veg_duration_.grids[l][r][c];
        if (!inside)
          duration = view.nodata;
        else if (veg_start_.grids[l][r][c] >= 0 && veg_stop_.grids[l][r][c] <= 0)
          duration += 1;
      }
    }
  });
}

// Raises the reset and write flags of the records on the two balance days of the table header.
// Both can fall on the same day, and then both are set. The flags are only raised here, not
// cleared.
void vegetation_grids::RaiseTableRequests(defaultini& settings, const landuse_entry& header,
                                          int day_of_year) {
  const bool reset = header.GetJDVegetationResetForBalance() == day_of_year;
  const bool write = header.GetJDVegetationWriteForBalance() == day_of_year;
  if (!reset && !write) return;
  // Every record in use, wherever it lies in the store.
  grid_store& store = *settings.GridStore();
  // Starts at 1 because index 0 means that no grid was found.
  for (int index = 1; index < kGridStoreSize; ++index) {
    grid_record& record = store[index];
    if (!record.in_use) continue;
    if (reset) record.reset_vegper = 1;
    if (write) record.write_vegper = 1;
  }
}

void vegetation_grids::LogDayEnd(defaultini& settings, long hour, long day, long month,
                                 long year, int shift) {
  const int interval = settings.GetProgressInterval();
  diagnostics_log& diag = *settings.Log();
  // An interval of 1 logs every day end. With 6, a current hour of 23 and a shift of 1 give 24,
  // which 6 divides, so it logs; with 5 it stays silent. An interval of 0 or less logs nothing.
  if (interval == 1) {
    diag << "INFO: " << std::setw(20) << "actual parameters" << " " << day << "." << month << "."
         << year << " " << hour << ". h" << kEndEntry;
  } else if (interval > 0 && (shift + settings.CurrentDate().hour) % interval == 0) {
    diag << "INFO: " << std::setw(20) << "actual parameters" << " " << day << "." << month << "."
         << year << " " << hour << ". h " << "(time of meteo data)" << kEndEntry;
  }
}

storage_cells vegetation_grids::StorageCells(defaultini& settings) const {
  const cell_view view(settings);
  storage_cells cells;
  cells.first_row = view.first_row;
  cells.last_row = view.last_row;
  cells.ranges = view.ranges;
  cells.ncols = view.ncols;
  // The view is captured by value because the local one ends with this function. The copy still
  // points to the store's grids, so the result may be used only while they exist.
  cells.holds = [view](int r, int c) { return view.Inside(r, c); };
  cells.nodata = view.nodata;
  return cells;
}

// ---------------------------------------------------------------------------
// Release

void vegetation_grids::Release(defaultini& settings, std::vector<landuse_entry>& table) {
  // The entries hold pointers into this object's vectors, so they are cleared before the
  // assignment below frees that storage.
  for (std::size_t i = 1; i < table.size(); ++i) {
    landuse_entry& e = table[i];
    e.SetStartDayGrids(nullptr);
    e.SetThresholdGrids(nullptr);
    e.SetForcingSumGrids(nullptr);
    e.SetCellFixpointDays(nullptr);
  }
  // Copied first, since the reset below empties the member while the indices are still needed for
  // writing.
  const std::vector<int> indices = start_times_indices_;
  *this = vegetation_grids();  // a failed write leaves nothing to write twice
  // The cells' fixpoint days of every layer, for a later run to start from.
  for (std::size_t k = 1; k < indices.size(); ++k) {
    // An index of 0 marks a layer without a stack. Without cell fixpoint days the vector is empty
    // and nothing is written.
    const grid_record* record = indices[k] > 0 ? settings.Record(indices[k]) : nullptr;
    if (record && record->layers)
      settings.WriteStack(record->file_name + "_End", record->layers, record->levels,
                          settings.WriteAsciiGrids(), settings.WriteDoubleGrids());
  }
}

}  // namespace tavro
