// The precipitation correction of a whole grid (the row loop around the cell
// kernel, with temperature and wind grids and a share of cells without a
// value), in cells per second.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/diaglog.h"
#include "core/gridstore.h"
#include "meteo/precicorr.h"

namespace {

using namespace tavro;

// Holds what one precipitation correction object needs, for a benchmark that times its
// CorrectGrid. The constructor writes the control text, fills synthetic grids, enters three of
// them in the store and builds the correction from the shared values. The correction changes the
// precipitation grid in place, so a second copy, original, stays out of the store and Restore
// writes it back between iterations.
struct grid_setup {
  explicit grid_setup(int n) : n(n) {
    dir = std::filesystem::temp_directory_path() / ("tavro_precicorr_bench_" + std::to_string(n));
    std::filesystem::create_directories(dir);
    const std::string prefix = dir.string() + "/";
    std::ofstream(prefix + "control") << "[precipitation_correction]\n1\n0\n1.05\n0.02\n1.2\n0.1\n";
    log = std::make_unique<diagnostics_log>(prefix + "diag.xml", kFatal, console);
    // One diagonal in 40 has no value; the other cells run from 0 to 9.6. original is copied from
    // this grid, so this one has to be filled first.
    precipitation = Make([](int r, int c) { return (r + c) % 40 == 0 ? -9999 : 0.1 * ((r * 31 + c * 17) % 97); });
    original = Make([&](int r, int c) { return precipitation[r][c]; });
    temperature = Make([](int r, int c) { return (r * 13 + c * 7) % 21 - 10.0; });
    // The gaps follow another pattern than those of the precipitation, so a cell can lack one
    // value and have the other.
    wind = Make([](int r, int c) { return (r + 3 * c) % 50 == 0 ? -9999 : ((r * 7 + c) % 11) * 0.7; });
    const char* names[] = {"precipitation", "temperature", "wind_speed"};
    const grid grids[] = {precipitation, temperature, wind};
    for (int i = 0; i < 3; ++i) {
      store[i + 1].in_use = true;
      store[i + 1].identifier = names[i];
      store[i + 1].data = grids[i];
    }
    // Rows count from 1, so slot 0 is padding; each row spans the full width.
    ranges.assign(static_cast<std::size_t>(n) + 1, column_range{1, n});
    values.diag = log.get();
    values.section_name = "precipitation_correction";
    values.control_file_path = prefix + "control";
    values.cellsize = 100;
    values.nodata_value = -9999;
    values.store = &store;
    values.ncols = values.nrows = values.last_row = n;
    values.first_row = 1;
    values.column_ranges = ranges.data();
    int error = 0;
    correction = std::make_unique<precicorrclass>(error, values, nullptr, nullptr, 0, 1);
  }
  ~grid_setup() {
    // As a member it would be destroyed only after this body, when the grids are already freed,
    // hence the explicit reset first.
    correction.reset();
    for (grid g : {precipitation, original, temperature, wind}) memory.FreeMatrix(g, 1, n, 1, n);
    std::filesystem::remove_all(dir);
  }
  // The bounds 1 to n given to matrix must match those given to FreeMatrix in the destructor.
  template <typename F>
  grid Make(F value) {
    grid g = memory.matrix(1, n, 1, n, n);
    for (int r = 1; r <= n; ++r)
      for (int c = 1; c <= n; ++c) g[r][c] = value(r, c);
    return g;
  }
  // Copies cell by cell into the same memory because the store entry points at that grid; swapping
  // the two pointers would leave the store on the corrected one.
  void Restore() {
    for (int r = 1; r <= n; ++r)
      for (int c = 1; c <= n; ++c) precipitation[r][c] = original[r][c];
  }

  int n;
  std::filesystem::path dir;
  std::ostringstream console;
  std::unique_ptr<diagnostics_log> log;
  memory_handling memory;
  grid precipitation = nullptr, original = nullptr, temperature = nullptr, wind = nullptr;
  grid_store store;
  std::vector<column_range> ranges;
  shared_run_values values;
  std::unique_ptr<precicorrclass> correction;
};

// One correction of the whole grid per iteration; the grid is restored
// outside the timing so that the values stay those of one step.
void BM_CorrectGrid(benchmark::State& state) {
  const int n = 1000;
  grid_setup setup(n);
  for (auto _ : state) {
    setup.correction->CorrectGrid(1, 1, 1, 2001);
    benchmark::DoNotOptimize(setup.precipitation[1][1]);
    state.PauseTiming();
    setup.Restore();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n * n);
}
BENCHMARK(BM_CorrectGrid)->Name("BM_CorrectGrid/1000x1000")->Unit(benchmark::kMillisecond);

}  // namespace
