// grid_set: making, registering, saving, restoring and freeing a module's
// declared grids (see gridset.h).
#include "core/gridset.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <string>

#include "core/diaglog.h"
#include "core/errcodes.h"
#include "core/gridstore.h"
#include "core/modelobj.h"

namespace tavro {

namespace {

// kLevelsAtRunTime is -1, so a row whose depth is still open counts as a stack too; only 0 means a
// plain grid.
bool IsStack(const grid_declaration& d) { return d.levels != 0; }

}  // namespace

// Bindings and entries get one default element per table row here, so a module can fill in its
// bindings before Allocate and row numbers index all three alike.
grid_set::grid_set(std::span<const grid_declaration> rows)
    : rows_(rows), bindings_(rows.size()), entries_(rows.size()) {}

grid_set::~grid_set() {
  // The owner (and its store) may already be gone: free the memory with a
  // plain allocator, as the grid store does with its accumulators.
  memory_handling memory;
  FreeMemory(memory);
}

// Each active row is made, filled and then registered before the next one is begun. The row range
// and column count are stored first because Make, FillStart and the freeing on failure all read
// them from the members.
void grid_set::Allocate(modelobject& owner, int first_row, int last_row) {
  assert(!owner_ && "a grid set is made once until it is freed");
  owner_ = &owner;
  first_row_ = first_row;
  last_row_ = last_row;
  ncols_ = owner.Ncols();
  try {
    for (int row = 0; row < Size(); ++row) {
      if (!Binding(row).active) continue;
      Make(owner, row);
      FillStart(owner, row);
      const grid_declaration& d = Declaration(row);
      if (d.identifier.empty()) continue;
      grid_store* store = owner.GridStore();
      // Looked up afresh for each row, since the registration before it has taken a record.
      // Without a store the index is kGridStoreSize, the same value a full store gives, so both
      // cases end in RegisterGrid's refusal.
      const int index = store ? store->FirstFreeIndex() : kGridStoreSize;
      grid_set_entry& e = entries_[static_cast<std::size_t>(row)];
      // RegisterGrid ends the run (12) when no record is free.
      owner.RegisterGrid(index, Binding(row).file_name, e.data, e.layers,
                         IsStack(d) ? e.last_level : 1, d.identifier, Binding(row).writecode,
                         first_row_, last_row_);
      // Set only once RegisterGrid has returned: if it throws, the entry keeps 0 and Free below
      // does not release a record this row never got.
      e.store_index = index;
      if (d.saved) owner.MarkRestartState(index);
    }
  } catch (...) {
    // Also undoes the rows completed before the failing one and clears owner_, so the set can be
    // allocated again.
    Free(owner);
    throw;
  }
}

void grid_set::Make(modelobject& owner, int row) {
  const grid_declaration& d = Declaration(row);
  grid_set_entry& e = entries_[static_cast<std::size_t>(row)];
  // The capacity is the row count of the whole grid, although only first_row_..last_row_ hold
  // cells.
  const long capacity = owner.Nrows();
  if (!IsStack(d)) {
    e.data = owner.matrix(first_row_, last_row_, 1, ncols_, capacity);
    return;
  }
  // A declared 3 gives last level 3 whatever the binding says; a declared -1 takes the binding's
  // levels, which is 0 and refused below if the module never set it.
  const int last_level = d.levels == kLevelsAtRunTime ? Binding(row).levels : d.levels;
  if (last_level < 1) {
    if (owner.Log())
      *owner.Log() << "FATAL: no levels given for the stack " << std::string(d.identifier) << " of "
                   << owner.ModuleName() << kEndEntry;
    throw kErrControlFile;
  }
  // last_level is the highest index, not a count: with 3 each cell holds the four values 0..3.
  e.layers = owner.AllocateMatrix3D(first_row_, last_row_, 1, ncols_, last_level, capacity);
  e.last_level = last_level;
}

void grid_set::FillStart(modelobject& owner, int row) {
  const grid_declaration& d = Declaration(row);
  const grid_set_entry& e = entries_[static_cast<std::size_t>(row)];
  const double nodata = owner.NodataValue();
  const column_range* ranges = owner.ColumnRanges();
  const grid zone = owner.CatchmentZoneGrid();
  const bool zero_in_catchment = d.start == grid_start::kZeroInCatchment;
  for (int r = first_row_; r <= last_row_; ++r) {
    const int first = ranges ? ranges[r].first : 1;
    const int last = ranges ? ranges[r].last : ncols_;
    for (int c = 1; c <= ncols_; ++c) {
      // Without column ranges every column counts as inside, and without a zone grid, or with a
      // null zone row, no cell is excluded by its zone.
      const bool catchment =
          c >= first && c <= last && !(zone && zone[r] && zone[r][c] == nodata);
      // With kNodata the catchment test has no effect and every cell gets nodata.
      const double value = zero_in_catchment && catchment ? 0.0 : nodata;
      if (e.data) e.data[r][c] = value;
      // Level 0 is filled as well, so a module that keeps a column total there starts from the
      // same value as the layers.
      if (e.layers)
        for (int l = 0; l <= e.last_level; ++l) e.layers[r][c][l] = value;
    }
  }
}

// Scans catchment cells row by row, level by level. A value outside the restore bounds stops the
// scan with true; values inside them but outside the table bounds are only counted, for one
// warning after the scan.
bool grid_set::NameRestoredBeyondBounds(modelobject& owner, int row) const {
  const grid_declaration& d = Declaration(row);
  const grid_binding& b = Binding(row);
  const grid_set_entry& e = Entry(row);
  // The binding's bounds replace the declared pair as a whole: once restore_bounds_set is true, an
  // infinite side there stays open even if the declaration limits it.
  const double low = b.restore_bounds_set ? b.restore_low : d.restore_low;
  const double high = b.restore_bounds_set ? b.restore_high : d.restore_high;
  const bool table_bounds = b.table_low > -std::numeric_limits<double>::infinity() ||
                            b.table_high < std::numeric_limits<double>::infinity();
  if (!(low > -std::numeric_limits<double>::infinity()) &&
      !(high < std::numeric_limits<double>::infinity()) && !table_bounds)
    return false;  // any finite value: the reader refuses the others
  if (!e.data && !e.layers) return false;
  // Values beyond today's tables: the first and how many.
  long beyond = 0;
  std::string first_beyond;
  const double nodata = owner.NodataValue();
  const column_range* ranges = owner.ColumnRanges();
  const grid zone = owner.CatchmentZoneGrid();
  for (int r = first_row_; r <= last_row_; ++r) {
    const int first = ranges ? ranges[r].first : 1;
    const int last = ranges ? ranges[r].last : ncols_;
    // Starts at column 1 even if a row's range begins lower, and a range whose last column lies
    // below its first checks nothing.
    for (int c = std::max(first, 1); c <= last; ++c) {
      if (zone && zone[r] && zone[r][c] == nodata) continue;
      // A plain grid makes one pass with l = 0, and l is then not used as an index.
      for (int l = 0; l <= (e.layers ? e.last_level : 0); ++l) {
        const double v = e.layers ? e.layers[r][c][l] : e.data[r][c];
        // Comes before the bounds test because a nodata value would usually lie outside the bounds
        // and be refused.
        if (d.restore_nodata && v == nodata) continue;
        // The table bounds get a relative slack: an upper bound of 200 tolerates up to
        // 200.0000002, a bound of 0 tolerates nothing. A NaN fails both comparisons here and is
        // therefore refused.
        if (v >= low && v <= high) {
          // (sums of layers may miss the bound in the last bits)
          if (table_bounds &&
              (v < b.table_low - 1e-9 * std::fabs(b.table_low) ||
               v > b.table_high + 1e-9 * std::fabs(b.table_high)) &&
              beyond++ == 0)
            first_beyond = RoundTripText(v) + " at row " + std::to_string(r) + ", column " +
                           std::to_string(c) +
                           (e.layers ? ", level " + std::to_string(l) : std::string()) +
                           (v > b.table_high ? ", above " + RoundTripText(b.table_high)
                                             : ", below " + RoundTripText(b.table_low));
          continue;
        }
        // Only the message depends on the log; the row is reported as beyond its bounds without
        // one too.
        if (owner.Log()) {
          *owner.Log() << "FATAL: the stored state " << b.file_name << " read by "
                       << owner.ModuleName() << " holds " << RoundTripText(v) << " at row " << r
                       << ", column " << c;
          if (e.layers) *owner.Log() << ", level " << l;
          *owner.Log() << ", where " << std::string(d.identifier) << " "
                       << BoundText(value_bound{low, high}) << " " << std::string(d.unit);
          if (d.restore_nodata) *owner.Log() << " or holds the nodata value";
          if (b.restore_bounds_set && !b.restore_basis.empty())
            *owner.Log() << " (" << b.restore_basis << ")";
          *owner.Log() << ": no run leaves such a state (the file was edited, or holds another "
                          "quantity)"
                       << kEndEntry;
        }
        // Leaves before the warning below, so a refused row does not also report its table
        // deviations.
        return true;
      }
    }
  }
  // With 5 values beyond the tables, the text names the first and adds "and 4 more values beyond
  // it".
  if (beyond > 0 && owner.Log())
    *owner.Log() << "WARNING: the stored state " << b.file_name << " read by "
                 << owner.ModuleName() << " holds " << first_beyond << " (" << b.table_basis
                 << ")"
                 << (beyond > 1 ? ", and " + std::to_string(beyond - 1) + " more values beyond it"
                                : std::string())
                 << ": the state was left by a run whose tables gave "
                 << (beyond > 1 ? "them" : "it")
                 << ", so they changed since; the run goes on from the stored state"
                 << kEndEntry;
  return false;
}

// Needs the entries made by Allocate, as the values are read into the existing grids. A missing
// name or a wrong level count throws at once, while bounds violations are collected over the rows.
void grid_set::ReadSaved(modelobject& owner) {
  bool beyond = false;
  for (int row = 0; row < Size(); ++row) {
    const grid_declaration& d = Declaration(row);
    const grid_binding& b = Binding(row);
    grid_set_entry& e = entries_[static_cast<std::size_t>(row)];
    if (!d.saved || !b.active) continue;
    if (b.file_name.empty()) {
      if (owner.Log())
        *owner.Log() << "FATAL: no file name to read the saved grid " << std::string(d.identifier) << " of "
                     << owner.ModuleName() << " from" << kEndEntry;
      throw kErrGridOpen;
    }
    if (e.data) {
      owner.ReadGrid(b.file_name, e.data, kFillNeighbours, false, true, d.restore_fill,
                     d.restore_from_neighbours);
      // The call stands left of the || on purpose: the other way round, one bad row would
      // short-circuit the check and later rows would go unnamed.
      beyond = NameRestoredBeyondBounds(owner, row) || beyond;
      continue;
    }
    // The reader makes a whole-grid stack of its own: copy the own rows over
    // and free it, so that the set's stack keeps the rows it was made with.
    stack raw = nullptr;
    const long last_level = owner.ReadStack(b.file_name, raw);
    // Takes over the stack just read, so it is freed at the end of this pass and also when the
    // level mismatch below throws.
    const owned_stack read(owner, raw, 1, owner.Nrows());
    // Must precede the copy, which indexes the read stack up to the row's own last level.
    if (last_level != e.last_level) {
      if (owner.Log())
        *owner.Log() << "FATAL: " << b.file_name << " holds levels 0.." << last_level
                     << ", the stack " << std::string(d.identifier) << " of " << owner.ModuleName()
                     << " levels 0.." << e.last_level << kEndEntry;
      throw kErrGridMismatch;
    }
    for (int r = first_row_; r <= last_row_; ++r)
      for (int c = 1; c <= ncols_; ++c)
        for (int l = 0; l <= e.last_level; ++l) e.layers[r][c][l] = read.get()[r][c][l];
    beyond = NameRestoredBeyondBounds(owner, row) || beyond;
  }
  // Thrown after the loop so that one run names the first bad value of every faulty row.
  if (beyond) throw kErrGridFormat;
}

void grid_set::WriteSaved(modelobject& owner) const {
  for (int row = 0; row < Size(); ++row) {
    const grid_declaration& d = Declaration(row);
    const grid_binding& b = Binding(row);
    const grid_set_entry& e = Entry(row);
    if (!d.saved || !b.active || b.file_name.empty()) continue;
    if (e.data)
      owner.WriteStateGrid(b.file_name, e.data);
    else if (e.layers)
      owner.WriteStateStack(b.file_name, e.layers, e.last_level);
  }
}

// Records are released while the grids still exist, so the store does not hold pointers to freed
// memory. Zeroing the index makes a second call skip the release.
void grid_set::Free(modelobject& owner) {
  for (grid_set_entry& e : entries_)
    if (e.store_index > 0) {
      owner.ReleaseGrid(e.store_index);
      e.store_index = 0;
    }
  FreeMemory(owner);
}

// Uses the row and column range stored by Allocate, which must stay unchanged while grids exist.
void grid_set::FreeMemory(memory_handling& memory) {
  for (grid_set_entry& e : entries_) {
    if (e.data) memory.FreeMatrix(e.data, first_row_, last_row_, 1, ncols_);
    if (e.layers) memory.FreeMatrix3D(e.layers, first_row_, last_row_);
    // Also wipes store_index, which is why Free has to release the records before it calls this.
    e = grid_set_entry{};
  }
  owner_ = nullptr;
}

}  // namespace tavro
