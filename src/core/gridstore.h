// grid_store: the shared table of grid_records through which modules exchange
// grids by identifier.
//
// Records 1..999 hold grids (record 1 the zone grid, record 2 the elevation
// model); index 1000 stands for "no free record" and is rejected by
// RegisterGrid. A record is in use while `in_use` is set (it was registered
// and not released). Data grids and stacks belong to the registering module;
// the accumulator grids (sum, minimum, maximum, vegetation period) belong to
// the store and are freed by ReleaseGrid, or by the store itself when it is
// destroyed with records still registered.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/memhandl.h"

namespace tavro {

struct zone_record;
class zonalstatistic;

struct grid_record {
  grid data = nullptr;     // current values; owned by the registering module
  grid sum = nullptr;      // sums and means (write-code digit 2); owned by the store
  grid minimum = nullptr;  // running minimum (digit 3 = 1 or 3); owned by the store
  grid maximum = nullptr;  // running maximum (digit 3 = 2 or 3); owned by the store
  stack layers = nullptr;  // multi-layer data; owned by the registering module
  int levels = 1;          // number of levels of the stack (1 for plain grids)

  bool in_use = false;            // registered and not released
  std::string file_name;          // file read from, or base name of the outputs
  std::string sum_file_name;      // base of the sum and mean outputs
  std::string min_file_name;      // base of ".min"
  std::string max_file_name;      // base of ".max"
  std::string identifier;         // lookup key, e.g. "precipitation"

  int current_output_code = 0;  // write-code digit 1
  int sum_code = 0;             // write-code digit 2
  int min_flag = 0;             // from write-code digit 3
  int max_flag = 0;
  int minmax_started = 0;    // 0 until the first output call initialised min/max
  int fill_code = 0;         // nodata fill mode used when the grid is read
  int owner_keeps_data = 0;  // 1: output does not copy stack level 1 into data
  // A state that a restarted run reads back: its current values are written
  // to the last bit, and once more at the run end whenever its writecode
  // writes it at all, so the file never lags behind the storage content file.
  bool restart_state = false;
  double step_counter = 1.0;  // output calls since the last sum or mean was written

  int vegper_code = 0;           // write-code digit 4
  grid vegper = nullptr;         // vegetation-period sum; owned by the store
  std::string vegper_file_name;  // base of the vegetation-period output
  int write_vegper = 0;          // requests set by the land-use update
  int reset_vegper = 0;
  grid veg_start = nullptr;  // "VegetationStart/Stop/Duration" of the layer, found at first use
  grid veg_stop = nullptr;
  grid veg_duration = nullptr;

  // Periodic re-reading of standard grids.
  int period_count = -1;      // "periodicity" count N; -1: not periodic
  int periods_counted = -1;   // run-time counter
  int read_position = 0;      // "periodicity" third item P
  int positions_counted = 0;
  int last_subunit = 0;
  std::string period_unit;      // "H", "D", "M" or "Y"
  std::string dated_file_name;  // "%s_%04ld%02ld%02ld%02ld"
  bool persistent = true;
  bool hold_pending = false;
  grid saved_copy = nullptr;  // restored after the hold of a non-persistent grid
  int hold_length = 0;
  int hold_counter = 0;
  double default_value = 0;

  std::string output_name;  // name of the current-value outputs
  bool output_name_owned = false;  // the store made it from the file name
  int statcode = 0;
  std::string stat_file_name;
  zone_record* zone_table_copy = nullptr;  // entries 0..number of zones
  zonalstatistic* statistics = nullptr;
  grid stat_zone_grid = nullptr;  // statistics context: zone grid and code index
  int* stat_zone_index = nullptr;
  int read_code = 1;  // "readcode" (1 = read the file)

  long repeat_counter = 0;  // dated outputs already written for the same date
  long last_year = 0;       // date of the last dated output
  long last_month = 0;
  long last_day = 0;
  long last_hour = 0;

  long first_row = 0;  // rows and last column of the accumulator grids
  long last_row = 0;
  long last_column = 0;
};

// A grid or stack file: its name as the control file gives it and the path
// it was read from or written to.
struct state_file {
  std::string name;
  std::string path;
};

class grid_store {
 public:
  static constexpr int kSize = 1000;  // records 1..999 usable; 1000 = no free record

  grid_store();
  ~grid_store();
  grid_store(const grid_store&) = delete;
  grid_store& operator=(const grid_store&) = delete;

  // Records 0..1000 (record 0 is never used).
  grid_record& operator[](int index) { return records_[index]; }
  const grid_record& operator[](int index) const { return records_[index]; }

  // First index 1..999 whose record is free, else 1000.
  int FirstFreeIndex() const;

  // Index 1..999 of the first record in use with this identifier (exact,
  // case-sensitive), 0 when absent. Every record is looked at: a free,
  // stack-only or data-less record never hides the ones behind it. With
  // names_only false a record without data grid is skipped.
  int Find(std::string_view identifier, bool names_only) const;

  // The grid and stack files read during the set-up, in their order: a
  // start from a stored state compares the state files among them with the
  // storage content file's record (storefile.h). The set-up's end stops the
  // list, which the grids read in the steps would only lengthen.
  void NoteFileRead(std::string_view name, const std::string& path) {
    if (noting_reads_) files_read_.push_back({std::string(name), path});
  }
  void StopNotingReads() {
    noting_reads_ = false;
    files_read_.clear();
    files_read_.shrink_to_fit();
  }
  const std::vector<state_file>& FilesRead() const { return files_read_; }
  // The restart states written under their plain names (the last write of
  // each name counts), for the storage content file's record.
  void NoteStateWritten(std::string_view name, const std::string& path) {
    for (state_file& f : states_written_)
      if (f.name == name) {
        f.path = path;
        return;
      }
    states_written_.push_back({std::string(name), path});
  }
  const std::vector<state_file>& StatesWritten() const { return states_written_; }
  // The names under which the records in use that are restart states go out
  // (a grid's output name, a stack's file name): the state files of the run,
  // whether it reads them at its start or not.
  std::vector<std::string> StateFileNames() const;

  // Frees the store-owned accumulators of a record (with their names) using
  // the given allocator.
  static void FreeAccumulators(grid_record& record, memory_handling& memory);

 private:
  std::unique_ptr<grid_record[]> records_;
  std::vector<state_file> files_read_;
  bool noting_reads_ = true;
  std::vector<state_file> states_written_;
};

}  // namespace tavro
