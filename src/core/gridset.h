// grid_set: the declared per-cell data of a module — one table of rows, each
// one grid (or stack) per quantity, made, registered, saved, restored and
// freed by one service.
//
// A module declares its grids once as a constant table of grid_declaration
// rows (identifier, unit, kind, levels, saved), sets the run-time part of
// each row (whether its condition holds, file name and writecode from the
// control file) in the row's grid_binding, and lets the set:
//   Allocate     make every active row over the module's rows with the
//                module's memory_handling, give it its start content and
//                register it in the grid_store under its identifier;
//   ReadSaved    replace the start content of the saved rows by the grids
//                read from their files (a warm start);
//   WriteSaved   write the saved rows to their files (the state the next
//                run starts from);
//   Free         release the store records and free every grid with the
//                row range it was made with.
// The module keeps plain records of grid views (e.g. snow_state) filled from
// Grid(row) after Allocate; nothing is made per cell.
//
// Cells: a grid covers rows first_row..last_row (other rows are null) and
// columns 1..ncols. A catchment cell lies within its row's column range and
// its value in the owner's zone grid (CatchmentZoneGrid: a sub-model's own, else
// grid store record 1, when present) is not nodata.
//
// The table is referred to, not copied: declare it as a constant with static
// storage (kSnowGridTable). Units are the declaration's; the set never
// converts.
#pragma once

#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/memhandl.h"

namespace tavro {

class modelobject;

// What a grid holds: input values constant over a step, state carried from
// step to step, or amounts of the current step.
enum class grid_kind { kParameter, kState, kFlux };

// Start content of a made grid (and the cold-start content of a saved one).
enum class grid_start {
  kZeroInCatchment,  // 0 on catchment cells, nodata elsewhere
  kNodata,           // nodata everywhere
};

// Levels value of a stack whose last level is only known at run time
// (grid_binding::levels).
inline constexpr int kLevelsAtRunTime = -1;

// One row of a module's grid table.
struct grid_declaration {
  std::string_view identifier;  // grid store identifier; empty: not registered
  std::string_view unit;        // unit of the values, e.g. "mm", "K", "d"
  grid_kind kind = grid_kind::kFlux;
  // 0: a plain grid. L >= 1: a stack of levels 0..L per cell (L layers, level
  // 0 free for the module, e.g. a column total), registered with L as its
  // level count. kLevelsAtRunTime: a stack whose L is set in the binding.
  int levels = 0;
  // Written at the run end and read back for a warm start; its store record
  // is a restart state (grid_record::restart_state).
  bool saved = false;
  grid_start start = grid_start::kZeroInCatchment;
  // Holes (nodata on catchment cells) in a saved grid read back: with
  // restore_from_neighbours a hole takes the value of a valid neighbour and a
  // hole too big to fill ends the run (25); without, it takes restore_fill.
  bool restore_from_neighbours = true;
  double restore_fill = 0;
  // What a saved value read back may be on a catchment cell, in the row's
  // unit: beyond it lies no state a run leaves (a file edited, or of another
  // quantity), and ReadSaved ends the run (22).
  double restore_low = -std::numeric_limits<double>::infinity();
  double restore_high = std::numeric_limits<double>::infinity();
  // The nodata value is a state too (cells beside a glacier hold no firn).
  bool restore_nodata = false;
};

// The run-time part of one row, set by the module before Allocate.
struct grid_binding {
  bool active = true;     // the row's condition holds; inactive rows are not made
  std::string file_name;  // outputs by writecode and the saved grid's file
  int writecode = 0;      // output by write code (see modelobject::RegisterGrid)
  int levels = 0;         // last level of a kLevelsAtRunTime stack (>= 1)
  // Bounds of a saved value read back that the run derives from its own
  // tables and grids (set before the grid is read), in place of the
  // declaration's; restore_basis says where they come from.
  bool restore_bounds_set = false;
  double restore_low = -std::numeric_limits<double>::infinity();
  double restore_high = std::numeric_limits<double>::infinity();
  std::string restore_basis;
  void RestoreWithin(double low, double high, std::string basis) {
    restore_bounds_set = true;
    restore_low = low;
    restore_high = high;
    restore_basis = std::move(basis);
  }
  // Within the restore bounds, where today's tables hold the value more
  // tightly (table_basis names the table and its bound): a value beyond was
  // left by a run of other tables, warned about once per row, not refused.
  double table_low = -std::numeric_limits<double>::infinity();
  double table_high = std::numeric_limits<double>::infinity();
  std::string table_basis;
  void WithinTables(double low, double high, std::string basis) {
    table_low = low;
    table_high = high;
    table_basis = std::move(basis);
  }
};

// What the set made for one row.
struct grid_set_entry {
  grid data = nullptr;    // plain grid rows
  stack layers = nullptr;  // stack rows
  int last_level = 0;     // of a stack
  int store_index = 0;    // grid store record; 0: not registered
};

class grid_set {
 public:
  explicit grid_set(std::span<const grid_declaration> rows);
  // Frees what Free has not freed yet (memory only: the store may be gone);
  // a module calls Free in its ReleaseModule.
  ~grid_set();
  grid_set(const grid_set&) = delete;
  grid_set& operator=(const grid_set&) = delete;

  int Size() const { return static_cast<int>(rows_.size()); }
  const grid_declaration& Declaration(int row) const { return rows_[static_cast<std::size_t>(row)]; }
  grid_binding& Binding(int row) { return bindings_[static_cast<std::size_t>(row)]; }
  const grid_binding& Binding(int row) const { return bindings_[static_cast<std::size_t>(row)]; }

  // Makes every active row over rows first_row..last_row of the owner's grid
  // (columns 1..ncols), fills it with its start content and registers it
  // when it has an identifier, at the owner's first free store records in
  // table order. A failure (memory 1 or 81, no free record 12, a stack
  // without levels 17) frees what was made so far and rethrows. A set is
  // allocated once until it is freed.
  void Allocate(modelobject& owner, int first_row, int last_row);
  // Reads every active saved row from its file (input directory): grids
  // with ReadGrid and the row's hole filling, stacks with ReadStack, whose
  // last level must equal the row's (else 24). A saved row without a file
  // name ends the run (21); a catchment cell (any level) outside the row's
  // restore bounds is named, the first of each row, and ends it (22) once
  // every row is read; one beyond the binding's table bounds costs one
  // WARNING per row.
  void ReadSaved(modelobject& owner);
  // Writes every active saved row to its file (output directory) in the
  // owner's grid format, to the last bit (modelobject::WriteStateGrid);
  // rows without a file name are skipped.
  void WriteSaved(modelobject& owner) const;
  // The first catchment value (any level) of a row read back that lies
  // beyond its restore bounds (the binding's, else the declaration's) is
  // named, with the bound and where it comes from; true when there is one.
  // For rows a module reads itself; the caller ends the run (22). Values
  // beyond the binding's table bounds get one WARNING, naming the first
  // and the count.
  bool NameRestoredBeyondBounds(modelobject& owner, int row) const;
  // Releases the rows' store records and frees every grid with the rows it
  // was made with. Safe to call twice.
  void Free(modelobject& owner);

  bool Allocated() const { return owner_ != nullptr; }
  int FirstRow() const { return first_row_; }
  int LastRow() const { return last_row_; }
  const grid_set_entry& Entry(int row) const { return entries_[static_cast<std::size_t>(row)]; }
  grid Grid(int row) const { return Entry(row).data; }
  stack Stack(int row) const { return Entry(row).layers; }
  int StoreIndex(int row) const { return Entry(row).store_index; }

 private:
  void Make(modelobject& owner, int row);
  void FillStart(modelobject& owner, int row);
  void FreeMemory(memory_handling& memory);

  std::span<const grid_declaration> rows_;
  std::vector<grid_binding> bindings_;   // one per row, not per cell
  std::vector<grid_set_entry> entries_;  // one per row
  modelobject* owner_ = nullptr;         // set while allocated
  int first_row_ = 0;
  int last_row_ = -1;
  int ncols_ = 0;
};

}  // namespace tavro
