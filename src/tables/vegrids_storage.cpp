// vegetation_grids (see vegrids.h): the section "[landuse_parameter_grids]"
// of the storage content file.
//
// A running model recomputes the land-use parameter grids at each day end
// for that day, so the steps of a day use the parameters of the day before;
// a new run makes them for its start day at set-up. The vegetation-period
// grids and the dynamic phenology carry state over many days. The section
// keeps all of it, so that a run started from the file continues exactly as
// an unbroken one.
//
// Format:
//   [landuse_parameter_grids]
//   L dynamic cell_days M (vegetation layers, dynamic phenology, cell fixpoint days, largest fixpoint count)
//   with dynamic phenology:
//     D (daily means in the weekly temperature history)
//     E (land-use entries: start forced, default start day)
//     one line per entry "i forced default_start_day"
//   per-cell blocks (storefile.h) of the catchment cells: "albedo",
//   "SurfaceEvaporationResistance", per layer n the nine parameter and
//   vegetation-period grids, and with dynamic phenology "TemperatureAVG",
//   "StartDayOfLeaveFall", "TemperatureMOVAVG7", its history stack (8
//   levels: the cold-day count, the last seven daily means), per layer the
//   four phenology grids and, with cell fixpoint days, the stack
//   "MultipleStartTimes" n (levels 0..M: the threshold passed, the days);
//   an empty line.
// Units as in vegrids.h.
#include <algorithm>
#include <string>

#include "core/diaglog.h"
#include "core/errcodes.h"
#include "core/gridnames.h"
#include "core/storefile.h"
#include "settings/defltuzr.h"
#include "tables/landuse.h"
#include "tables/vegrids.h"

namespace tavro {

namespace {

constexpr const char* kSection = "landuse_parameter_grids";
constexpr int kWeeklyHistoryLevels = 8;  // the cold-day count, seven daily means

// What the values of a stored grid may be; every kind admits the nodata
// value, which cells without a land use hold.
enum stored_kind : int {
  kAnyValue,       // temperatures, day numbers of the phenology, its sums
  kShare,          // albedo, vegetation cover: 0..1
  kNotNegative,    // resistances
  kAtLeastMinimum, // roughness length: at least 0.01 m
  kRootDepth,      // 0 (permafrost holds the roots to a frozen surface) up to the
                   // deepest roots any vegetation has
  kDayOrUnset,     // vegetation start and stop: a day of the year, 0 or -1 (not yet found)
  kLeafArea,       // leaf area index: 0 up to the largest any vegetation has
  kStepCount,      // the vegetation period's step count
};

// A vegetation period of a century of minute steps: more than any run
// counts, even one that never reaches its reset day.
constexpr double kMostVegetationSteps = 100.0 * 366 * 24 * 60;

value_range RangeOf(int kind, double nodata) {
  switch (kind) {
    case kShare: return OrNodata(Between(0, 1), nodata);
    case kNotNegative: return OrNodata(NotBelow(0), nodata);
    case kAtLeastMinimum: return OrNodata(NotBelow(0.01), nodata);
    case kRootDepth: return OrNodata(Between(0, kDeepestRoots), nodata);
    case kDayOrUnset: return OrNodata(Between(-1, 366), nodata);
    case kLeafArea: return OrNodata(Between(0, kLargestLeafAreaIndex), nodata);
    case kStepCount: return OrNodata(Between(0, kMostVegetationSteps), nodata);
    default: return kAnyFinite;
  }
}

std::string Layered(const char* base, int layer) { return base + std::to_string(layer); }

// A parameter the land-use table sets runs linearly between its list's
// values through the year, then the grids' limits hold it (at least 0, a
// share at most 1, a least root depth and roughness): the run's own state
// lies within what the table's entries give for it; a root depth may be 0
// where permafrost holds the roots to a frozen surface. A state left before
// the table was edited (a land use changed after a spin-up) lies beyond it:
// warned about, naming the bound today's table gives, and the grids take
// the table's values at the next day end. Only the bound of the quantity
// itself (its kind) refuses. A parameter that some entry leaves to its grid
// ("useInternalParameters") has no table bound.
value_range TableRange(const std::vector<landuse_entry>& table, int bit, int kind, double nodata,
                       const std::string& label) {
  const value_range generic = RangeOf(kind, nodata);
  double low = 0, high = 0;
  if (bit == 0 ||
      !TableValueRange(table.data(), static_cast<int>(table.size()) - 1, bit, low, high))
    return generic;
  const double least = bit == kBitRoughness ? kMinRoughness : bit == kBitRootDepth ? kMinRootDepth : 0;
  low = std::max(low, least);
  high = std::max(high, least);
  if (bit == kBitCoverage) {
    low = std::min(low, 1.0);
    high = std::min(high, 1.0);
  }
  if (bit == kBitRootDepth) low = 0;
  return WithinTables(generic, low, high,
                      "today's land-use table gives " + label + " " + RoundTripText(low) +
                          " to " + RoundTripText(high));
}

}  // namespace

std::vector<vegetation_grids::stored_grid> vegetation_grids::StoredGrids() const {
  std::vector<stored_grid> list;
  const auto add = [&](std::string label, grid data, int kind, int bit = 0) {
    list.push_back(stored_grid{std::move(label), data, nullptr, 1, kind, bit});
  };
  // The snow model sets the albedo of snow-covered cells: a share only.
  add(kGridAlbedo, albedo_, kShare);
  add(kGridSurfaceEvaporationResistance, evaporation_resistance_, kNotNegative, kBitEvaporation);
  for (int n = 1; n <= layer_count_; ++n) {
    const std::size_t k = static_cast<std::size_t>(n);
    add(Layered(kGridRootDepth, n), root_depth_.grids[k], kRootDepth, kBitRootDepth);
    add(Layered(kGridVegetationCoverage, n), coverage_.grids[k], kShare, kBitCoverage);
    add(Layered(kGridLeafAreaIndex, n), lai_.grids[k], kLeafArea, kBitLAI);
    add(Layered(kGridSurfaceCanopyResistance, n), canopy_resistance_.grids[k], kNotNegative,
        kBitCanopy);
    add(Layered(kGridSurfaceIntercepResistance, n), interception_resistance_.grids[k],
        kNotNegative, kBitInterception);
    add(Layered(kGridRoughnessLength, n), roughness_.grids[k], kAtLeastMinimum, kBitRoughness);
    add(Layered(kGridVegetationStart, n), veg_start_.grids[k], kDayOrUnset);
    add(Layered(kGridVegetationStop, n), veg_stop_.grids[k], kDayOrUnset);
    add(Layered(kGridVegetationDuration, n), veg_duration_.grids[k], kStepCount);
  }
  if (!dynamic_) return list;
  add(kGridTemperatureAverage, temperature_avg_, kAnyValue);
  add(kGridStartDayOfLeafFall, leaf_fall_, kAnyValue);
  add(kGridTemperatureWeeklyMean, weekly_mean_, kAnyValue);
  list.push_back(stored_grid{std::string(kGridTemperatureWeeklyMean) + "_history", nullptr,
                             weekly_history_, kWeeklyHistoryLevels, kAnyValue});
  for (int n = 1; n <= layer_count_; ++n) {
    const std::size_t k = static_cast<std::size_t>(n);
    add(Layered(kGridSumOfForcingUnits, n), forcing_sum_.grids[k], kAnyValue);
    add(Layered(kGridPhenoStart, n), start_day_.grids[k], kAnyValue);
    add(Layered(kGridSumOfChillingUnits, n), chilling_sum_.grids[k], kAnyValue);
    add(Layered(kGridFStarForcingThreshold, n), threshold_.grids[k], kAnyValue);
    if (cell_days_)
      list.push_back(stored_grid{Layered(kGridMultipleStartTimes, n), nullptr, start_times_[k],
                                 largest_fixpoints_ + 1, kAnyValue});
  }
  return list;
}

void vegetation_grids::WriteStorageSection(defaultini& settings,
                                           const std::vector<landuse_entry>& table,
                                           std::FILE* file) const {
  if (!Made() || !file) return;
  std::fprintf(file, "[%s]\n", kSection);
  std::fprintf(file,
               "%d %d %d %d (vegetation layers, dynamic phenology, cell fixpoint days, largest "
               "fixpoint count)\n",
               layer_count_, dynamic_ ? 1 : 0, cell_days_ ? 1 : 0, largest_fixpoints_);
  if (dynamic_) {
    std::fprintf(file, "%d (daily means in the weekly temperature history)\n", days_in_mean_);
    const int entries = static_cast<int>(table.size()) - 1;
    std::fprintf(file, "%d (land-use entries: start forced, default start day)\n", entries);
    for (int i = 1; i <= entries; ++i) {
      const landuse_entry& e = table[static_cast<std::size_t>(i)];
      std::fprintf(file, "%d %d %d\n", i, e.IsStartForced() ? 1 : 0, e.GetDefaultStartDay());
    }
  }
  const storage_cells cells = StorageCells(settings);
  for (const stored_grid& g : StoredGrids())
    WriteCellBlock(file, g.label, "per catchment cell", cells, g.level_count,
                   [&](int r, int c, int l) { return g.data ? g.data[r][c] : g.levels[r][c][l]; });
  std::fprintf(file, "\n");
}

void vegetation_grids::ReadStorageSection(defaultini& settings, std::vector<landuse_entry>& table,
                                          const std::string& path) {
  if (!Made()) return;
  diagnostics_log& diag = *settings.Log();
  storage_section_reader in(&diag, path, kSection);
  const char* cold =
      ": the land-use parameter grids start with the values of the start day, the vegetation "
      "period and the phenology from their start values";
  if (!in.OpenSectionOrWarn(cold)) return;
  // The section must have been written for grids like these.
  const auto expect = [&](const char* what, int value, int run) {
    if (value != run)
      in.Refuse(what, std::to_string(value),
                "differs from this run's " + std::to_string(run) +
                    " (the section was written for another land-use table)");
  };
  expect("the vegetation layer count", in.Int("the vegetation layer count", 0), layer_count_);
  expect("the dynamic phenology flag", in.Int("the dynamic phenology flag", 0, 1), dynamic_ ? 1 : 0);
  expect("the cell fixpoint days flag", in.Int("the cell fixpoint days flag", 0, 1),
         cell_days_ ? 1 : 0);
  expect("the largest fixpoint count", in.Int("the largest fixpoint count", 0), largest_fixpoints_);
  in.RestOfLine();
  int days_in_mean = days_in_mean_;
  std::vector<std::pair<bool, int>> entry_state;
  if (dynamic_) {
    days_in_mean = in.Int("the daily means in the weekly history", 0, kWeeklyHistoryLevels - 1);
    in.RestOfLine();
    const int entries = static_cast<int>(table.size()) - 1;
    expect("the land-use entry count", in.Int("the land-use entry count", 0), entries);
    in.RestOfLine();
    for (int i = 1; i <= entries; ++i) {
      expect("the land-use entry number", in.Int("the land-use entry number", 0), i);
      const bool forced = in.Int("the start-forced flag of entry " + std::to_string(i), 0, 1) == 1;
      const int start = in.Int("the default start day of entry " + std::to_string(i));
      entry_state.emplace_back(forced, start);
      in.RestOfLine();
    }
  }
  const storage_cells cells = StorageCells(settings);
  const double nodata = settings.NodataValue();
  const std::vector<stored_grid> grids = StoredGrids();
  std::vector<std::vector<double>> values;
  for (const stored_grid& g : grids)
    values.push_back(ReadCellBlock(in, g.label, cells, g.level_count,
                                   TableRange(table, g.table_bit, g.kind, nodata, g.label)));

  // The whole section fits: put it in.
  days_in_mean_ = days_in_mean;
  for (std::size_t i = 0; i < entry_state.size(); ++i) {
    landuse_entry& e = table[i + 1];
    e.SetStartForced(entry_state[i].first);
    e.SetDefaultStartDay(entry_state[i].second);
  }
  for (std::size_t i = 0; i < grids.size(); ++i) {
    const stored_grid& g = grids[i];
    PutCellBlock(values[i], cells, g.level_count, [&](int r, int c, int l, double v) {
      if (g.data)
        g.data[r][c] = v;
      else
        g.levels[r][c][l] = v;
    });
  }
}

}  // namespace tavro
