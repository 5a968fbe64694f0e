// One superposition block of three input grids over three regions and three
// region layers on a 1000 x 1000 grid: the whole Compute sweep (rank lookup,
// layer weights, mixture, nodata count), in cells per second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/diaglog.h"
#include "core/gridstore.h"
#include "core/rowloop.h"
#include "core/zonerec.h"
#include "core/zonestat.h"
#include "meteo/regsuper.h"

namespace {

using namespace tavro;

// Times the superposition of the grids a, b and c into one output grid. bench_basin owns the
// grids, the zone tables, the control text and the shared values, which hold raw pointers into it.
// The benchmark builds the module on these, runs the same time step over and over and releases the
// module before the basin goes out of scope.
constexpr int kSide = 1000;

struct bench_basin {
  std::filesystem::path dir;
  std::unique_ptr<diagnostics_log> log;
  grid_store store;
  shared_run_values values;
  statistics_registry registry[kStatisticsRegistryRecords];
  zone_record zones[2];
  int zone_index[2] = {0, 1};
  std::vector<column_range> ranges = std::vector<column_range>(kSide + 1, column_range{1, kSide});
  // Identity table: the region codes 1 to 3 keep their number.
  std::vector<int> ranks{0, 1, 2, 3};
  memory_handling memory;
  std::vector<grid> grids;
  std::string dir_text;

  bench_basin() {
    dir = std::filesystem::temp_directory_path() / "tavro_regsuper_bench";
    std::filesystem::create_directories(dir);
    dir_text = dir.string() + "/";
    log = std::make_unique<diagnostics_log>(dir_text + "diag.xml", kFatal);
    Add("zonegrid", [](int, int) { return 1.0; });
    // Integer division makes blocks of 300 rows by 400 columns: row 650, column 850 gives 1 + (2 +
    // 2) % 3 = region 2.
    Add("regression_regions", [](int r, int c) { return 1.0 + (r / 300 + c / 400) % 3; });
    // Layers 2 and 3 are 0 except on every 7th and every 11th diagonal. Cells with r + c = 14 have
    // a region in two layers, those with r + c = 77 in all three, so the number of filled layers
    // varies over the grid.
    Add("regression_regions2", [](int r, int c) { return (r + c) % 7 == 0 ? 2.0 : 0.0; });
    Add("regression_regions3", [](int r, int c) { return (r + c) % 11 == 0 ? 3.0 : 0.0; });
    // The weights of the three layers add up to 1.
    Add("regression_weights1", [](int, int) { return 0.6; });
    Add("regression_weights2", [](int, int) { return 0.3; });
    Add("regression_weights3", [](int, int) { return 0.1; });
    Add("a", [](int r, int c) { return 0.001 * r + c; });
    Add("b", [](int r, int c) { return 0.002 * c + r; });
    Add("c", [](int r, int c) { return (r * c) % 17; });
    zones[0] = zone_record{0, 0, 0, 1.0, 0};
    zones[1] = zone_record{0, 0, 1, 1.0, 0};
    std::FILE* f = std::fopen((dir_text + "control.$$$").c_str(), "w");
    // For each region the weights of a, b and c add up to 1: 0.5 + 0.3 + 0.2 for region 1, 0.2 +
    // 0.4 + 0.4 for region 2 and 0.1 + 0.1 + 0.8 for region 3. Changing one means adjusting the
    // others to keep that sum.
    std::fputs(
        "[RegionalSuperposition]\n1\n60\nNumberOfEntities = 1;\nmix {\n"
        "entityinputgrid = a; regions = 1 2 3; weights = 0.5 0.2 0.1;\n"
        "entityinputgrid = b; regions = 1 2 3; weights = 0.3 0.4 0.1;\n"
        "entityinputgrid = c; regions = 1 2 3; weights = 0.2 0.4 0.8;\n"
        "outputgrid = mix.asc; writecode = 0; outputtable = mix.stat; statcode = 0;\n}\n",
        f);
    std::fclose(f);
    values.diag = log.get();
    values.section_name = "RegionalSuperposition";
    values.control_file_path = dir_text + "control.$$$";
    values.nodata_value = -9999;
    // Points at this object's own member, so a copied or moved bench_basin would still refer to
    // the old one.
    values.store = &store;
    values.ncols = values.nrows = kSide;
    values.first_row = 1;
    values.last_row = kSide;
    values.column_ranges = ranges.data();
    values.zone_table = zones;
    values.zone_code_index = zone_index;
    values.zone_count = 1;
    values.largest_zone_code = 1;
    values.output_directory = dir_text.c_str();
  }
  ~bench_basin() {
    for (grid g : grids) memory.FreeMatrix(g, 1, kSide, 1, kSide);
    log.reset();
    std::filesystem::remove_all(dir);
  }
  template <typename F>
  void Add(const std::string& identifier, F value) {
    grid g = memory.matrix(1, kSide, 1, kSide, kSide);
    for (int r = 1; r <= kSide; ++r)
      for (int c = 1; c <= kSide; ++c) g[r][c] = value(r, c);
    grids.push_back(g);
    const int index = store.FirstFreeIndex();
    store[index].in_use = true;
    store[index].identifier = identifier;
    store[index].data = g;
  }
};

void BM_SuperpositionCompute(benchmark::State& state) {
  // Declared before module and so destroyed after it, also on the early return.
  bench_basin basin;
  int error = 0;
  RegionalSuperposition module(error, basin.values, basin.registry, kStatisticsRegistryCapacity,
                               3, basin.ranks.data(), 3);
  if (error != 0) {
    state.SkipWithError("the block could not be set up");
    return;
  }
  for (auto _ : state) {
    module.RunStep(1, 2, 1, 2001);
    benchmark::DoNotOptimize(module.Blocks()[0]->OutputGrid()[kSide / 2]);
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
  state.counters["threads"] = RowLoopThreads();
  module.ReleaseModule();
}

BENCHMARK(BM_SuperpositionCompute)
    ->Name("BM_SuperpositionCompute/3entities/3layers/1000x1000")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
