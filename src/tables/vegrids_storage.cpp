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
// Units as in vegrids.h. A restart reads nodata only in the cells where a
// run leaves it (nodata_cells); M shapes the data only where cells keep
// their own fixpoint days, so another M (a "JulDays" list of another
// length) is warned about, and refused only where such an entry's count
// changed.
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

// The catchment cells in which a run leaves nodata in a stored grid.
enum nodata_cells : int {
  // The cells without a land use in the grid's layer: every other cell
  // gets the table's values, held to the grids' limits.
  kNodataWithoutLanduse,
  // The same and the cells whose entry leaves the albedo to its grid (the
  // "albedo" read as a grid, which may hold nodata).
  kNodataWithoutTableAlbedo,
  // The same and the cells whose entry does not start its season by the
  // phenology: their phenology grids stay as they were made.
  kNodataWithoutDynamicStart,
  // Anywhere: sums and means of the interpolated temperature, which is
  // nodata in cells no station reaches.
  kNodataAnywhere,
  // The cells' own fixpoint days: nodata in cells without a land use or
  // whose entry keeps no days of its own, and on the levels beyond their
  // entry's fixpoint count (StartTimesRanges).
  kNodataBeyondFixpoints,
};

// A vegetation period of a century of minute steps: more than any run
// counts, even one that never reaches its reset day.
constexpr double kMostVegetationSteps = 100.0 * 366 * 24 * 60;

value_range RangeOf(int kind) {
  switch (kind) {
    case kShare: return Between(0, 1);
    case kNotNegative: return NotBelow(0);
    case kAtLeastMinimum: return NotBelow(0.01);
    case kRootDepth: return Between(0, kDeepestRoots);
    case kDayOrUnset: return Between(-1, 366);
    case kLeafArea: return Between(0, kLargestLeafAreaIndex);
    case kStepCount: return Between(0, kMostVegetationSteps);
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
value_range TableRange(const std::vector<landuse_entry>& table, int bit, int kind,
                       const std::string& label) {
  const value_range generic = RangeOf(kind);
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

// Why a stored grid's nodata is refused in a cell of the kind nodata_cells
// does not name (storage_section_reader::BlockNumber).
std::string NodataRefusal(int nodata_cells, int layer) {
  const std::string landuse = "a land use in layer " + std::to_string(layer);
  std::string why = "that has " + landuse + " today, whose entry ";
  if (nodata_cells == kNodataWithoutTableAlbedo)
    why += "sets the albedo";
  else if (nodata_cells == kNodataWithoutDynamicStart)
    why += "starts its season by the phenology, which keeps a value there";
  else
    why += "gives a value there (a run leaves nodata only in cells without " + landuse + ")";
  return why + ": the file was broken or edited, or the land-use grid or table changed since "
               "the state was left";
}

// The ranges of the cells' own fixpoint days ("MultipleStartTimes"): any
// number or nodata in a cell whose land use keeps no days of its own; a
// number on the levels up to its entry's fixpoint count, and nodata
// beyond (by_entry[position]) where it keeps them.
struct start_times_ranges {
  value_range elsewhere = OrNodata(kAnyFinite, -9999);
  value_range day;
  std::vector<value_range> beyond;  // by table position
};
start_times_ranges StartTimesRanges(const std::vector<landuse_entry>& table, double nodata) {
  start_times_ranges r;
  r.elsewhere = OrNodata(kAnyFinite, nodata);
  r.day.nodata_refusal =
      "whose land use keeps its own fixpoint days: a run leaves a day (or -1) on each level up "
      "to the entry's fixpoint count; the file was broken or edited, or the entry's \"JulDays\" "
      "changed since the state was left";
  r.beyond.resize(table.size());
  for (std::size_t i = 1; i < table.size(); ++i)
    r.beyond[i] = OrNodata(
        BasedOn(Between(nodata, nodata),
                "the cell's land-use entry " + std::to_string(table[i].GetCode()) +
                    " keeps its own days for its " + std::to_string(table[i].GetFixpointCount()) +
                    " fixpoints and nodata beyond them: the entry's \"JulDays\" changed since "
                    "the state was left, or the file was edited"),
        nodata);
  return r;
}

// A stored largest fixpoint count other than today's: the cells that keep
// their own fixpoint days were kept for their entries' counts, so an entry
// of such cells with more fixpoints than the state holds changed (71,
// naming the entry and its first cell); the other cells' days are checked
// level by level (StartTimesRanges).
void RefuseOtherFixpointDays(storage_section_reader& in, const storage_cells& cells,
                             const std::vector<grid>& landuse_layers, int layer_count,
                             const std::vector<landuse_entry>& table, double nodata,
                             int stored_fixpoints) {
  const int count = static_cast<int>(table.size()) - 1;
  for (int k = 1; k <= layer_count; ++k)
    cells.ForEach([&](int r, int c) {
      const int position = EntryPosition(landuse_layers[static_cast<std::size_t>(k)][r][c],
                                         nodata, count);
      if (position == 0) return;
      const landuse_entry& e = table[static_cast<std::size_t>(position)];
      if (!UsesCellFixpointDays(e.GetMethod()) || e.GetFixpointCount() <= stored_fixpoints)
        return;
      in.Refuse("the largest fixpoint count", std::to_string(stored_fixpoints),
                "lies below the " + std::to_string(e.GetFixpointCount()) +
                    " fixpoints of land-use entry " + std::to_string(e.GetCode()) +
                    ", whose cells keep their own fixpoint days (the first at row " +
                    std::to_string(r) + ", column " + std::to_string(c) + ", layer " +
                    std::to_string(k) +
                    "): the entry's \"JulDays\" changed since the state was left, and its "
                    "cells' days were kept for fewer fixpoints");
    });
}

}  // namespace

std::vector<vegetation_grids::stored_grid> vegetation_grids::StoredGrids() const {
  std::vector<stored_grid> list;
  const auto add = [&](std::string label, grid data, int kind, int bit, int layer,
                       int nodata_cells) {
    list.push_back(stored_grid{std::move(label), data, nullptr, 1, kind, bit, layer, nodata_cells});
  };
  // The snow model sets the albedo of snow-covered cells: a share only.
  add(kGridAlbedo, albedo_, kShare, 0, 1, kNodataWithoutTableAlbedo);
  add(kGridSurfaceEvaporationResistance, evaporation_resistance_, kNotNegative, kBitEvaporation,
      1, kNodataWithoutLanduse);
  for (int n = 1; n <= layer_count_; ++n) {
    const std::size_t k = static_cast<std::size_t>(n);
    const auto layered = [&](const char* base, const family& f, int kind, int bit) {
      add(Layered(base, n), f.grids[k], kind, bit, n, kNodataWithoutLanduse);
    };
    layered(kGridRootDepth, root_depth_, kRootDepth, kBitRootDepth);
    layered(kGridVegetationCoverage, coverage_, kShare, kBitCoverage);
    layered(kGridLeafAreaIndex, lai_, kLeafArea, kBitLAI);
    layered(kGridSurfaceCanopyResistance, canopy_resistance_, kNotNegative, kBitCanopy);
    layered(kGridSurfaceIntercepResistance, interception_resistance_, kNotNegative,
            kBitInterception);
    layered(kGridRoughnessLength, roughness_, kAtLeastMinimum, kBitRoughness);
    layered(kGridVegetationStart, veg_start_, kDayOrUnset, 0);
    layered(kGridVegetationStop, veg_stop_, kDayOrUnset, 0);
    layered(kGridVegetationDuration, veg_duration_, kStepCount, 0);
  }
  if (!dynamic_) return list;
  add(kGridTemperatureAverage, temperature_avg_, kAnyValue, 0, 0, kNodataAnywhere);
  add(kGridStartDayOfLeafFall, leaf_fall_, kAnyValue, 0, 0, kNodataAnywhere);
  add(kGridTemperatureWeeklyMean, weekly_mean_, kAnyValue, 0, 0, kNodataAnywhere);
  list.push_back(stored_grid{std::string(kGridTemperatureWeeklyMean) + "_history", nullptr,
                             weekly_history_, kWeeklyHistoryLevels, kAnyValue, 0, 0,
                             kNodataAnywhere});
  for (int n = 1; n <= layer_count_; ++n) {
    const std::size_t k = static_cast<std::size_t>(n);
    const auto phenology = [&](const char* base, const family& f) {
      add(Layered(base, n), f.grids[k], kAnyValue, 0, n, kNodataWithoutDynamicStart);
    };
    phenology(kGridSumOfForcingUnits, forcing_sum_);
    phenology(kGridPhenoStart, start_day_);
    phenology(kGridSumOfChillingUnits, chilling_sum_);
    phenology(kGridFStarForcingThreshold, threshold_);
    // Its nodata cells follow the land-use entries' fixpoint counts
    // (StartTimesRange).
    if (cell_days_)
      list.push_back(stored_grid{Layered(kGridMultipleStartTimes, n), nullptr, start_times_[k],
                                 largest_fixpoints_ + 1, kAnyValue, 0, n,
                                 kNodataBeyondFixpoints});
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
  const storage_cells cells = StorageCells(settings);
  const double nodata = settings.NodataValue();
  // The count shapes the stored data only where cells keep their own
  // fixpoint days: elsewhere a count changed since is warned about below.
  const int stored_fixpoints = in.Int("the largest fixpoint count", 0);
  if (stored_fixpoints != largest_fixpoints_ && cell_days_)
    RefuseOtherFixpointDays(in, cells, settings.LanduseLayers(), layer_count_, table, nodata,
                            stored_fixpoints);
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
  const int count = static_cast<int>(table.size()) - 1;
  // The land-use entry of a cell's layer, null for none.
  const auto entry_of = [&](int layer, int r, int c) -> const landuse_entry* {
    const int position = EntryPosition(settings.LanduseLayers()[static_cast<std::size_t>(layer)][r][c],
                                       nodata, count);
    return position > 0 ? &table[static_cast<std::size_t>(position)] : nullptr;
  };
  const std::vector<stored_grid> grids = StoredGrids();
  std::vector<std::vector<double>> values;
  for (const stored_grid& g : grids) {
    if (g.nodata_cells == kNodataBeyondFixpoints) {
      // Written with the stored count's levels, which only the entries'
      // counts decide (RefuseOtherFixpointDays).
      const start_times_ranges ranges = StartTimesRanges(table, nodata);
      values.push_back(ReadCellBlock(
          in, g.label, cells, stored_fixpoints + 1,
          [&](int r, int c, int level) -> const value_range& {
            const landuse_entry* e = entry_of(g.layer, r, c);
            if (!e || !UsesCellFixpointDays(e->GetMethod())) return ranges.elsewhere;
            if (level > e->GetFixpointCount())
              return ranges.beyond[static_cast<std::size_t>(e - table.data())];
            return ranges.day;
          },
          "of the section's largest fixpoint count " + std::to_string(stored_fixpoints) +
              " and one"));
      continue;
    }
    const value_range range = TableRange(table, g.table_bit, g.kind, g.label);
    const value_range admitted = OrNodata(range, nodata);
    value_range refused = range;
    refused.nodata_refusal = NodataRefusal(g.nodata_cells, g.layer);
    values.push_back(ReadCellBlock(
        in, g.label, cells, g.level_count, [&](int r, int c, int) -> const value_range& {
          if (g.nodata_cells == kNodataAnywhere) return admitted;
          const landuse_entry* e = entry_of(g.layer, r, c);
          const bool nodata_left =
              !e || (g.nodata_cells == kNodataWithoutTableAlbedo &&
                     !(e->GetParameterMask() & kBitAlbedo)) ||
              (g.nodata_cells == kNodataWithoutDynamicStart && !UsesDynamicStart(e->GetMethod()));
          return nodata_left ? admitted : refused;
        }));
  }
  if (stored_fixpoints != largest_fixpoints_)
    diag << "WARNING: storage content file " << path << ", section [" << kSection
         << "]: the largest fixpoint count " << stored_fixpoints << " differs from this run's "
         << largest_fixpoints_
         << ": the land-use table's \"JulDays\" changed since the state was left"
         << (cell_days_ ? ", but not those of the entries whose cells keep their own fixpoint "
                          "days, which go on from theirs"
                        : "")
         << "; the parameters follow today's table from the next day end" << kEndEntry;

  // The whole section fits: put it in.
  days_in_mean_ = days_in_mean;
  for (std::size_t i = 0; i < entry_state.size(); ++i) {
    landuse_entry& e = table[i + 1];
    e.SetStartForced(entry_state[i].first);
    e.SetDefaultStartDay(entry_state[i].second);
  }
  for (std::size_t i = 0; i < grids.size(); ++i) {
    const stored_grid& g = grids[i];
    if (g.nodata_cells == kNodataBeyondFixpoints) {
      // The levels beyond the stored count hold nodata, as beyond every
      // entry's count; those beyond today's held it (StartTimesRanges).
      PutCellBlock(values[i], cells, stored_fixpoints + 1, [&](int r, int c, int l, double v) {
        if (l == 0)
          for (int m = stored_fixpoints + 1; m < g.level_count; ++m) g.levels[r][c][m] = nodata;
        if (l < g.level_count) g.levels[r][c][l] = v;
      });
      continue;
    }
    PutCellBlock(values[i], cells, g.level_count, [&](int r, int c, int l, double v) {
      if (g.data)
        g.data[r][c] = v;
      else
        g.levels[r][c][l] = v;
    });
  }
}

}  // namespace tavro
