// Snow model: one whole time step (cell loop, slides, eight statistics
// tables, output without writecodes) of a 1000 x 1000 basin of two
// subbasins, temperature-wind index with slides (method 12), hourly, with
// snow falling at the top and melting at the bottom of the basin; and the
// same with static glaciers (method 1, a tenth of the cells ice) and the
// permafrost thaw on every cell.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/diaglog.h"
#include "core/gridstore.h"
#include "core/teilmod.h"
#include "snow/snowmod.h"
#include "tables/landuse.h"

namespace {

using namespace tavro;

// Times whole snow model steps on a synthetic basin, with or without glaciers and permafrost. Two
// text builders supply the control file, and the basin struct writes it to a scratch directory,
// registers its input grids in the store, fills the shared values and constructs the model from
// them. The benchmark stops with an error if that set-up failed; otherwise it calls RunStep and
// then EndTimeStep for each simulated hour. Model state carries over from one iteration to the
// next. Tear-down runs in the opposite direction, from the model to the grids to the directory.
constexpr double kNodata = -9999.0;

// The section of method 12: slides, no energy balance, no written grids.
std::string SnowSection() {
  // The entries are positional, one per line of the section, so adding or dropping one shifts the
  // meaning of those after it.
  const char* lines[] = {
      "12", "1", "1", "0", "0.1", "0.5", "3", "2", "0.5", "0.01", "1", "3", "0.4", "0.8",
      "rain.asc", "0", "prain.tab 0", "snow.asc", "0", "psnow.tab 0", "days.asc", "0",
      "days.tab 0", "age.asc", "0", "age.tab 0", "albedo.tab 0", "outflow.asc", "0",
      "outflow.tab 0", "melt.asc", "0", "melt.tab 0", "solid.asc", "0", "liquid.asc", "0",
      "storage.tab 2001", "total.asc", "0", "0", "snowtemp.asc", "0", "snowtemp.tab 0",
      "surftemp.asc", "0", "surftemp.tab 0", "input.asc", "0", "input.tab 0", "mobile.asc",
      "0", "mobile.tab 0", "deposition.asc", "0", "deposition.tab 0", "45", "100", "30", "0.2",
      "1", "1"};
  std::string s = "[snow_model]\n1\n60\n";
  for (const char* line : lines) s += std::string(line) + "\n";
  return s;
}

// "[ice_firn]" of glacier method 1 and "[permafrost]", tables on.
std::string GlacierSections() {
  return "[ice_firn]\n1\n8\n6\n4\n2\n0.01\n0.02\n0.01\n0.02\n5\n20\n10\n0.1\n0.1\n0.1\n"
         "firn.asc\n0\nqfirn.tab 2001\nice.asc\n0\nqice.tab 2001\nqglac.tab 2001\n"
         "[permafrost]\n1\n10\n5\nthaw.tab 2001\n1e-8\n";
}

struct snow_basin {
  snow_basin(int n, bool glacier) : n(n) {
    // The process id keeps two runs at the same time from sharing a directory, which matters
    // because the destructor deletes it whole.
    dir = std::filesystem::temp_directory_path() / ("tavro_snow_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    log = std::make_unique<diagnostics_log>((dir / "diag.xml").string(), 1, console);
    // The temporary stream closes at the end of this statement, so the control file is complete on
    // disk before the model is constructed. The glacier sections are left out entirely when
    // glacier is false.
    std::ofstream((dir / "c.ctl").string()) << SnowSection() << (glacier ? GlacierSections() : "");
    if (glacier) {
      // Every tenth row is ice and the rest is nodata, which gives the tenth of the cells named
      // above.
      Add("ice_firn", 0, [](int r, int) { return r % 10 == 0 ? 1.0 : kNodata; });
      Add("ThawCoeffPermaFrost", 0, [](int, int) { return 0.1; });
      Add("PermafrostThawDepth", 0, [](int, int) { return 0.0; });
      Add("root_depth1", 0, [](int, int) { return 1.0; });
    }
    Add("zonegrid_soilmodel", 1, [&](int, int c) { return c <= n / 2 ? 1.0 : 2.0; });
    Add("dem", 2, [&](int r, int c) { return 2500.0 - 1.5 * r + 0.1 * c; });
    Add("albedo", 0, [](int, int) { return 0.2; });
    Add("landuse1", 0, [](int, int) { return 1.0; });
    // Rises with the row number: for n = 1000 it is about -4 in row 1, 0 in row 500 and 4 in row
    // 1000. The elevation falls with the row, so the warm end is the low one.
    Add("temperature", 0, [&](int r, int) { return -4.0 + 8.0 * r / n; });
    Add("precipitation", 0, [](int r, int c) { return 0.1 * ((r + c) % 7); });
    Add("wind_speed", 0, [](int, int c) { return 1.0 + 0.001 * c; });
    Add("slope_angle", 0, [](int r, int c) { return 20.0 + (r * 3 + c) % 40; });
    // The four fractions of 0.25 add up to 1 in each cell.
    for (int k = 1; k <= 4; ++k) Add("slidefraction" + std::to_string(k), 0, [](int, int) { return 0.25; });
    landuse.resize(2);
    landuse[1].ReadOneLineEntry(
        *log,
        "30 crop 0.2 70 70 70 70 70 70 70 70 70 70 70 70 1 120 240 366 1 3 3 1 0.1 0.1 0.1 0.1 "
        "0.8 0.9 0.9 0.8 0.3 0.3 0.3 0.3 1.0 3.45");
    table[1] = {0, 0, 1, 0.5, 0};
    table[2] = {0, 0, 2, 0.5, 0};
    values.diag = log.get();
    values.section_name = "snow_model";
    values.control_file_path = (dir / "c.ctl").string();
    values.nodata_value = kNodata;
    values.cellsize = 100;
    values.store = &store;
    values.ncols = n;
    values.nrows = n;
    values.first_row = 1;
    values.last_row = n;
    values.zone_table = table;
    values.zone_count = 2;
    values.zone_code_index = zone_index;
    values.largest_zone_code = 2;
    values.landuse_table = landuse.data();
    values.latitude = 47;
    output = dir.string() + "/";
    // The pointer refers to the buffer of the member output, so that string must not change while
    // the model is in use; a local string would leave it dangling.
    values.output_directory = output.c_str();
    int error = 0;
    model = std::make_unique<schneemodellklasse>(error, values, registry.data(),
                                                 kStatisticsRegistryCapacity);
    // Further calls on the model are made only after a set-up without error; ok passes the outcome
    // on to the benchmark.
    if (error == 0) model->SetInterceptionFirst(0);
    ok = error == 0;
  }
  // The model goes first because it was given the store, tables and log. The grids are freed next
  // with the bounds they were allocated with. The error code overload keeps a failed directory
  // removal from throwing out of the destructor.
  ~snow_basin() {
    if (model) model->ReleaseModule();
    model.reset();
    for (auto& [index, g] : grids) memory.FreeMatrix(g, 1, n, 1, n);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  // Allocates and fills a grid, then registers it under its identifier. A positive index picks a
  // fixed store slot, and 0 asks the store for a free one. The pointer is also kept in grids,
  // which is what the destructor frees.
  template <typename Value>
  void Add(const std::string& id, int index, Value value) {
    grid g = memory.matrix(1, n, 1, n, n);
    for (int r = 1; r <= n; ++r)
      for (int c = 1; c <= n; ++c) g[r][c] = value(r, c);
    if (index == 0) index = store.FirstFreeIndex();
    store[index].in_use = true;
    store[index].identifier = id;
    store[index].file_name = id + ".asc";
    store[index].data = g;
    grids.emplace_back(index, g);
  }

  int n;
  bool ok = false;
  std::filesystem::path dir;
  std::string output;
  // Declared ahead of log so that it is destroyed after it: the log was constructed with this
  // stream.
  std::ostringstream console;
  std::unique_ptr<diagnostics_log> log;
  grid_store store;
  memory_handling memory;
  std::vector<std::pair<int, grid>> grids;
  int zone_index[3] = {0, 1, 2};
  zone_record table[3];
  std::vector<landuse_entry> landuse;
  shared_run_values values;
  std::vector<statistics_registry> registry{kStatisticsRegistryRecords};
  std::unique_ptr<schneemodellklasse> model;
};

void BM_SnowRunStep(benchmark::State& state, int n, bool glacier) {
  snow_basin basin(n, glacier);
  if (!basin.ok) {
    state.SkipWithError("the snow model could not be set up");
    return;
  }
  long hour = 0;
  for (auto _ : state) {
    ++hour;
    // The counter is raised before use, hence the hour - 1: counter 24 is hour 24 of day 1 and
    // counter 25 is hour 1 of day 2. The day wraps after 28, so the date stays valid in March.
    basin.model->RunStep((hour - 1) % 24 + 1, 1 + ((hour - 1) / 24) % 28, 3, 2013);
    basin.model->EndTimeStep((hour - 1) % 24 + 1, 1 + ((hour - 1) / 24) % 28, 3, 2013);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long>(n) * n);
}
BENCHMARK_CAPTURE(BM_SnowRunStep, 1000x1000, 1000, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SnowRunStep, glacier1/1000x1000, 1000, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
