// SpinUp settings and hydrologic response units (see spinup.h).
#include "settings/spinup.h"

#include <cmath>
#include <cstdio>
#include <string_view>
#include <unordered_map>

#include "core/ctlread.h"
#include "core/diaglog.h"
#include "core/errcodes.h"
#include "core/gridnames.h"
#include "core/gridstore.h"
#include "settings/defltuzr.h"

namespace tavro {

namespace {

// Thrown when numGrids is 0 and the store has no grid of units to fall back on.
constexpr int kNoStandardUnitGrid = 1030;
constexpr int kTooManyClasses = 1031;
// Four key digits per classifying grid.
constexpr double kLargestClass = 9999;
constexpr char kUnitGridFile[] = "All_HydrologicResponseUnits";

// The compiled control file, lent to the settings object so that its
// section and value readers work on it; closed and the settings object's own
// file restored on every way out.
class control_file_lease {
 public:
  // Remembers the settings object's current file before replacing it. If the open fails, the
  // constructor throws before anything was replaced, so there is nothing to restore; the
  // destructor does not run in that case.
  explicit control_file_lease(defaultini& settings)
      : settings_(settings), saved_(settings.ControlFile()) {
    file_ = std::fopen(settings.ControlFilePath().c_str(), "r");
    if (!file_) {
      *settings.Log() << "FATAL: Error opening " << settings.ControlFilePath() << kEndEntry;
      throw kErrFileNotOpened;
    }
    settings.SetControlFile(file_);
  }
  // Covers the ways out that skip Close(), such as an exception from a value reader. The result of
  // fclose is ignored here because a destructor must not throw; only Close() reports it.
  ~control_file_lease() {
    if (!file_) return;
    settings_.SetControlFile(saved_);
    std::fclose(file_);
  }
  // A copy would close the same FILE a second time.
  control_file_lease(const control_file_lease&) = delete;
  control_file_lease& operator=(const control_file_lease&) = delete;

  std::FILE* file() const { return file_; }

  // Ends the lease early and turns a failing close into an error. A second call does nothing.
  void Close() {
    if (!file_) return;
    settings_.SetControlFile(saved_);
    std::FILE* file = file_;
    // Cleared before fclose, so that the destructor, which also runs when the throw below unwinds,
    // does not close the file again.
    file_ = nullptr;
    if (std::fclose(file) != 0) {
      *settings_.Log() << "FATAL: error closing " << settings_.ControlFilePath() << kEndEntry;
      throw kErrFileNotClosed;
    }
  }

 private:
  defaultini& settings_;
  std::FILE* saved_;
  std::FILE* file_ = nullptr;
};

// One numGrids line after checking. Its place in the vector decides the place of its class in the
// unit key.
struct classifying_grid {
  std::string identifier;
  double width = 1;
  bool take_sqrt = false;
  // Borrowed from the grid store record; copies of this struct share the same cells and none of
  // them frees them.
  grid data = nullptr;
};

constexpr char kUnitLineError[] = " error reading HRU defintions ";

// Reads count lines in file order. Each width is checked as soon as it is read, and the grid is
// looked up only once its whole line is read.
std::vector<classifying_grid> ReadClassifyingGrids(defaultini& settings, std::FILE* file,
                                                   int count) {
  std::vector<classifying_grid> grids;
  for (int i = 0; i < count; ++i) {
    std::string identifier;
    std::string width_text;
    std::string option;
    std::string rest;
    settings.ReadValueWord(file, &identifier, kUnitLineError);
    settings.ReadValueWord(file, &width_text, kUnitLineError);
    // The class width divides every value: it must be wholly a number,
    // finite and above 0, or every cell would fall into one class or none.
    double width = 0;
    // Kept in a named string because the refusals below take its c_str().
    const std::string what = "class width of grid " + identifier;
    const number_fault fault = ParseWholeNumber(width_text, width);
    if (fault != number_fault::kNone)
      settings.RefuseValue(width_text, what.c_str(), NumberFaultText(fault, false, 0, 0));
    if (!(width > 0)) settings.RefuseValue(width_text, what.c_str(), "is not above 0");
    settings.ReadValue(file, "%s", &option, kUnitLineError, rest);
    classifying_grid g;
    g.identifier = identifier;
    g.width = width;
    // A substring test: the option counts wherever "sqrt" stands in the word, and any other text
    // means plain classes.
    g.take_sqrt = std::string_view(option).find("sqrt") != std::string_view::npos;
    // The zone grid and the elevation model may be named by their bracketed
    // section names as well.
    const int index = settings.RequireOneOfGrids(g.identifier, "[" + g.identifier + "]",
                                                 g.identifier);
    g.data = settings.Record(index)->data;
    grids.push_back(g);
  }
  return grids;
}

// A new zeroed grid registered under identifier at the first free record.
int RegisterNewGrid(defaultini& settings, const char* file_name, const char* identifier,
                    const char* what) {
  // Checked before the matrix is allocated, so a full store throws without leaving memory behind.
  const int index = settings.GridStore()->FirstFreeIndex();
  if (index >= grid_store::kSize) {
    *settings.Log() << "FATAL: when trying to create " << what
                    << " grid: no free grid found in memory (max position "
                    << grid_store::kSize << ")" << kEndEntry;
    throw kErrGridStoreFull;
  }
  grid data = settings.matrix(1, settings.Nrows(), 1, settings.Ncols(), settings.Nrows());
  settings.RegisterGrid(index, file_name, data, nullptr, 1, identifier, 0, 1, settings.Nrows());
  return index;
}

// Builds one key per cell from its classes in all grids and numbers the distinct keys in row
// order. Needs at least one grid, since the first one decides whether a cell takes part, and both
// index fields of units must already name registered grids.
void ClassifyCells(defaultini& settings, const std::vector<classifying_grid>& grids,
                   hru_list& units) {
  const double nodata = settings.NodataValue();
  const column_range* ranges = settings.ColumnRanges();
  grid zones = settings.Record(1)->data;
  // Index 0 means there is no region grid; every cell inside the zones then belongs to this
  // process.
  const int mpi_index = settings.FindGrid(kGridMPIRegions, false);
  grid mpi_regions = mpi_index ? settings.Record(mpi_index)->data : nullptr;
  grid unit_grid = settings.Record(units.unit_grid_index)->data;
  grid master_grid = settings.Record(units.master_grid_index)->data;

  std::unordered_map<std::string, long> known;
  std::string key;
  for (int r = 1; r <= settings.Nrows(); ++r) {
    for (int c = ranges[r].first; c <= ranges[r].last; ++c) {
      unit_grid[r][c] = nodata;
      master_grid[r][c] = nodata;
      key.clear();
      // A cell without a value in the first grid joins no unit and keeps nodata in both grids.
      // Gaps in later grids only shorten the key.
      if (grids.front().data[r][c] == nodata) continue;
      const bool own = zones[r][c] != nodata &&
                       (!mpi_regions || mpi_regions[r][c] == settings.ProcessNumber());
      if (!own) continue;
      unit_grid[r][c] = 0;
      for (const classifying_grid& g : grids) {
        const double value = g.data[r][c];
        if (value == nodata) break;  // the key holds the classes so far
        const double unit_class = ResponseUnitClass(value, g.width, g.take_sqrt);
        // Class 9999 still passes, 10000 does not: a fifth digit would break the four-digit layout
        // of the key.
        if (unit_class > kLargestClass) {
          *settings.Log() << "FATAL: Creating HRUs resulted in a re-classify result of "
                          << unit_class << " for grid " << g.identifier << " at row=" << r
                          << " and col=" << c
                          << ". Only 10'000 Classes are allowed for each grid. Choose a larger "
                             "class width or use lg2 spacing to reduce the amount of HRUs."
                          << kEndEntry;
          throw kTooManyClasses;
        }
        AppendClassToKey(key, unit_class);
      }
      // emplace leaves a known key's number untouched, so keys A, B, A give units 1, 2, 1. The
      // candidate Count() + 1 is taken before Add and equals the id that Add then assigns.
      const auto [entry, is_new] = known.emplace(key, units.Count() + 1);
      if (is_new) {
        units.Add(key, r, c);
        // Only the cell that creates a unit gets here, which makes it the unit's master cell.
        master_grid[r][c] = static_cast<double>(entry->second);
      }
      unit_grid[r][c] = static_cast<double>(entry->second);
    }
  }
}

// Replaces the values of the standard grid in place by unit numbers 1..n in order of first
// appearance: values 7, 7, 3 become 1, 1, 2. The input values are gone afterwards, so running it
// again would number the numbers.
void NumberStandardGridUnits(defaultini& settings, hru_list& units) {
  const double nodata = settings.NodataValue();
  const column_range* ranges = settings.ColumnRanges();
  grid unit_grid = settings.Record(units.unit_grid_index)->data;
  grid master_grid = settings.Record(units.master_grid_index)->data;
  std::unordered_map<std::string, long> known;
  for (int r = 1; r <= settings.Nrows(); ++r) {
    for (int c = ranges[r].first; c <= ranges[r].last; ++c) {
      master_grid[r][c] = nodata;
      // Every cell of the ranges forms a unit, a nodata value included.
      const auto [entry, is_new] = known.emplace(KeyOfGridValue(unit_grid[r][c]),
                                                 units.Count() + 1);
      if (is_new) {
        units.Add(entry->first, r, c);
        master_grid[r][c] = static_cast<double>(entry->second);
      }
      // Must follow the key lookup above, which still needs the cell's original value.
      unit_grid[r][c] = static_cast<double>(entry->second);
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// hru_list

hru_list::hru_list() { Reset(); }

// The id is taken before the record is appended, so it equals the record's index in Units(). The
// reference stays valid until Reset(), because each record has its own allocation and growing the
// vectors does not move it.
hru_record& hru_list::Add(const std::string& key, int row, int column) {
  auto record = std::make_unique<hru_record>();
  record->id = Count() + 1;
  record->key = key;
  record->row = row;
  record->column = column;
  pointers_.push_back(record.get());
  records_.push_back(std::move(record));
  return *records_.back();
}

// Destroys all records, so pointers and references obtained earlier become invalid. The
// placeholder put back keeps Count() at 0 and lets the next unit start at index 1.
void hru_list::Reset() {
  records_.clear();
  pointers_.clear();
  records_.push_back(std::make_unique<hru_record>());
  pointers_.push_back(records_.back().get());
}

// ---------------------------------------------------------------------------
// Kernels

double ResponseUnitClass(double value, double width, bool take_sqrt) {
  // The magnitude is taken first because the root of a negative number is NaN. As a result -16 and
  // 16 both give 4 and share a class.
  const double v = take_sqrt ? std::sqrt(std::fabs(value)) : value;
  // Rounds down, not towards zero: with width 10, a value of 25 gives class 2 and -5 gives -1, so
  // values on both sides of zero stay apart.
  return std::floor(v / width);
}

// Four digits are a minimum width and a minus sign counts as one of them: 25 gives "0025'" and -1
// gives "-001'". The apostrophe marks where one class ends and the next begins.
void AppendClassToKey(std::string& key, double unit_class) {
  char text[64];
  std::snprintf(text, sizeof text, "%04.0lf'", unit_class);
  key += text;
}

// Rounds to a whole number, so 2.9 and 3.1 both give "3" and fall into one unit.
std::string KeyOfGridValue(double value) {
  // Room for the longest finite double, which has 309 digits before the point.
  char text[512];
  std::snprintf(text, sizeof text, "%0.lf", value);
  return text;
}

// ---------------------------------------------------------------------------
// Set-up and release

void InitSpinUp(defaultini& settings, int& spinup_switch, int& pre_spinup, int& repeat_count,
                hru_list& units) {
  *settings.Log() << "DEBUG: Creating HRUs" << kEndEntry;
  units.Reset();

  // From here the settings readers work on the compiled control file; each normal path below calls
  // Close() itself so that a failing close is reported.
  control_file_lease control(settings);
  if (!settings.FindSection("[SpinUp]", false)) {
    spinup_switch = pre_spinup = repeat_count = 0;
    control.Close();
    return;
  }
  std::string rest;
  settings.ReadValue(control.file(), "%d", &spinup_switch, "SpinUp-switch not found", rest);
  if (spinup_switch == 0) {
    control.Close();
    return;
  }
  int grid_count = 0;
  settings.ReadValue(control.file(), "%d", &pre_spinup, "doTemperaturePreSpinUp not found", rest);
  // Negative counts would silently run no repetition or take the units from
  // the standard grid.
  settings.ReadValue(control.file(), "%d", &repeat_count, "repeatCnt not found", rest);
  if (repeat_count < 0)
    settings.RefuseValue(std::to_string(repeat_count), "repeatCnt", "is below 0");
  settings.ReadValue(control.file(), "%d", &grid_count, "numGrids not found", rest);
  if (grid_count < 0)
    settings.RefuseValue(std::to_string(grid_count), "numGrids", "is below 0");

  if (grid_count > 0) {
    const std::vector<classifying_grid> grids =
        ReadClassifyingGrids(settings, control.file(), grid_count);
    // All lines are read by now; building the units needs only the grids in memory.
    control.Close();
    // Both indices are stored in units as soon as the grids exist, so ReleaseSpinUp can still free
    // them if classification throws.
    units.unit_grid_index =
        RegisterNewGrid(settings, kUnitGridFile, kGridHydrologicResponseUnits, "HRU");
    units.unit_grid_owned = true;
    units.master_grid_index = RegisterNewGrid(settings, "Master_HydrologicResponseUnits",
                                              kGridMasterHydrologicResponseUnits, "HRU");
    ClassifyCells(settings, grids, units);
  } else {
    control.Close();
    // The grid belongs to the standard grids, so unit_grid_owned is not set on this path and
    // ReleaseSpinUp leaves the grid alone.
    units.unit_grid_index = settings.FindGrid(kGridHydrologicResponseUnits, false);
    if (!units.unit_grid_index) {
      *settings.Log() << "FATAL: standard grid with identifier "
                      << "HydrologicResponseUnits"
                      << " not found (Hydrologic Respond Units, HRU; used for SpinUp mode)"
                      << kEndEntry;
      throw kNoStandardUnitGrid;
    }
    if (settings.GridStore()->FirstFreeIndex() >= grid_store::kSize) {
      *settings.Log() << "FATAL: when trying to create HRUMaster grid: no free grid found in "
                         "memory (max position "
                      << units.unit_grid_index << ")" << kEndEntry;
      throw kErrGridStoreFull;
    }
    units.master_grid_index = RegisterNewGrid(settings, "MasterHydrologicResponseUnits",
                                              kGridMasterHydrologicResponseUnits, "HRUMaster");
    NumberStandardGridUnits(settings, units);
  }

  // The unit grid always goes out under its own name: for units taken from
  // a standard grid, its file name is the user's input grid, which the unit
  // ids must not overwrite.
  settings.WriteGrid(kUnitGridFile, settings.Record(units.unit_grid_index)->data,
                     settings.WriteAsciiGrids(), settings.WriteDoubleGrids());
  // The master grid is written under the file name it was registered with, which differs between
  // the two branches above.
  const grid_record& master = *settings.Record(units.master_grid_index);
  settings.WriteGrid(master.file_name, master.data, settings.WriteAsciiGrids(),
                     settings.WriteDoubleGrids());
}

// Also fits a run without units, where both indices are 0 and only the list is reset. Afterwards
// the indices are 0 again, so a second call frees nothing twice.
void ReleaseSpinUp(defaultini& settings, hru_list& units) {
  const auto release = [&](int index) {
    grid_record* record = settings.Record(index);
    // A record that is absent or has already lost its cells is skipped.
    if (!record || !record->data) return;
    settings.FreeMatrix(record->data, record->first_row, record->last_row, 1, settings.Ncols());
    // Cleared so that the record does not keep pointing at freed cells.
    record->data = nullptr;
    settings.ReleaseGrid(index);
  };
  if (units.master_grid_index) release(units.master_grid_index);
  if (units.unit_grid_index && units.unit_grid_owned) release(units.unit_grid_index);
  units.unit_grid_index = units.master_grid_index = 0;
  units.unit_grid_owned = false;
  units.Reset();
}

}  // namespace tavro
