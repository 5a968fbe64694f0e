// The surroundings of one sub-model for its tests and benchmarks: the grids
// it finds in a grid store (made, owned and freed here), the catchment's
// column ranges, the run values its constructor takes and the statistics
// registry. What differs between modules (section, zones, tables, the
// grids themselves) the test or benchmark adds after Open.
//
// Header only and without GoogleTest, so that benchmarks use it too.
#pragma once

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/diaglog.h"
#include "core/gridstore.h"
#include "core/memhandl.h"
#include "core/teilmod.h"
#include "core/zonestat.h"

namespace tavro::test {

class module_world {
 public:
  // The binary nodata value, used by every module world.
  static constexpr double kNodata = -9999;

  module_world() = default;
  module_world(const module_world&) = delete;
  module_world& operator=(const module_world&) = delete;
  // Release the module before: it may still hold the grids.
  ~module_world() {
    FreeGrids();
    log_.reset();
    std::error_code ignored;
    if (!scratch_.empty()) std::filesystem::remove_all(scratch_, ignored);
  }

  // A model grid of nrows x ncols cells of cellsize metres, every row
  // wholly in the catchment; the run values of the module of section
  // (without brackets), whose control file is dir/"c.ctl" and whose input
  // and output directory is dir, to the end of 2001. Grids are made only
  // after Open.
  void Open(int nrows, int ncols, diagnostics_log& diag, const std::filesystem::path& dir,
            const std::string& section, double cellsize = 100) {
    nrows_ = nrows;
    ncols_ = ncols;
    dir_text = dir.string() + "/";
    ranges.assign(static_cast<std::size_t>(nrows) + 1, column_range{});
    for (int r = 1; r <= nrows; ++r) ranges[static_cast<std::size_t>(r)] = {1, ncols};
    values.diag = &diag;
    values.control_file_path = (dir / "c.ctl").string();
    values.section_name = section;
    values.nodata_value = kNodata;
    values.cellsize = cellsize;
    values.store = &store;
    values.ncols = ncols;
    values.nrows = nrows;
    values.first_row = 1;
    values.last_row = nrows;
    values.column_ranges = ranges.data();
    values.input_directory = dir_text.c_str();
    values.output_directory = dir_text.c_str();
    values.end = model_date{24, 31, 12, 2001};
  }

  // As Open, in a fresh directory of the system's temp directory named
  // name_<process id> (removed with the world), with a log of its own that
  // keeps entries of level up to threshold (Log()).
  void OpenScratch(int nrows, int ncols, const std::string& name, const std::string& section,
                   double cellsize = 100, int threshold = kWarning) {
    scratch_ = std::filesystem::temp_directory_path() / (name + "_" + std::to_string(::getpid()));
    std::filesystem::create_directories(scratch_);
    log_ = std::make_unique<diagnostics_log>((scratch_ / "diag.xml").string(), threshold, console_);
    Open(nrows, ncols, *log_, scratch_, section, cellsize);
  }
  diagnostics_log& Log() { return *log_; }
  const std::filesystem::path& ScratchDir() const { return scratch_; }

  // The zone table (entries 0..count) and code index the module ranks by.
  void SetZones(zone_record* table, int* code_index, int count, int largest_code) {
    values.zone_table = table;
    values.zone_code_index = code_index;
    values.zone_count = count;
    values.largest_zone_code = largest_code;
  }

  // A grid of the model's size, owned: every cell value, or f(row, column).
  grid Grid(double value) {
    return Grid([value](int, int) { return value; });
  }
  grid Grid(const std::function<double(int, int)>& f) {
    grid g = memory.matrix(1, nrows_, 1, ncols_, nrows_);
    for (int r = 1; r <= nrows_; ++r)
      for (int c = 1; c <= ncols_; ++c) g[r][c] = f(r, c);
    owned.push_back(g);
    return g;
  }
  // Puts g into the store under name: at record index, or the first free.
  void Register(int index, const std::string& name, grid g) {
    store[index].in_use = true;
    store[index].identifier = name;
    store[index].data = g;
  }
  grid Register(const std::string& name, grid g) {
    Register(store.FirstFreeIndex(), name, g);
    return g;
  }
  // A registered grid of value plus a smooth ripple of the given amplitude:
  // a field that differs from cell to cell, for the benchmarks.
  grid Rippled(const std::string& name, double value, double ripple) {
    return Register(
        name, Grid([&](int r, int c) { return value + ripple * std::sin(0.37 * r + 0.11 * c); }));
  }
  // Frees every grid made here (the store keeps its records).
  void FreeGrids() {
    for (grid& g : owned) memory.FreeMatrix(g, 1, nrows_, 1, ncols_);
    owned.clear();
  }

  int nrows_ = 0;
  int ncols_ = 0;
  std::string dir_text;  // dir with a closing "/", the run values point into it
  memory_handling memory;
  grid_store store;
  std::vector<grid> owned;
  std::vector<column_range> ranges;
  shared_run_values values;
  std::vector<statistics_registry> registry{kStatisticsRegistryRecords};

 private:
  std::filesystem::path scratch_;  // made by OpenScratch, else empty
  std::ostringstream console_;
  std::unique_ptr<diagnostics_log> log_;
};

}  // namespace tavro::test
