// Irrigation: one step over a 1000 x 1000 catchment of two subbasins, every
// cell under a river-water suction rule (rule pass, demand sums, sharing
// with a shortage, input pass), in cells per second.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/diaglog.h"
#include "core/gridstore.h"
#include "soil/irrigate.h"
#include "soil/riverflow.h"

namespace {

using tavro::grid;

constexpr double kNodata = -9999.0;

struct irrigation_world {
  explicit irrigation_world(int n) : n(n), ranges(static_cast<std::size_t>(n) + 1, {1, n}) {
    dir = std::filesystem::temp_directory_path() / ("irrigate_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    dir_text = dir.string() + "/";
    diag = std::make_unique<tavro::diagnostics_log>(dir / "diag.xml", tavro::kWarning, console);
    grid zones = Add("zonegrid_soilmodel", 0, 0);
    for (int r = 1; r <= n; ++r)
      for (int c = 1; c <= n; ++c) zones[r][c] = 1 + (c > n / 2);
    table[0].area_share = n * n * 0.01;
    table[1] = {0, 0, 1, 0.5, 0};
    table[2] = {0, 0, 2, 0.5, 0};
    Add("precipitation", 0.5, 0.2);
    Add("irrigation_codes", 1, 0);
    Add("Max_Pumping", 0, 0);
    Add("irrigation_amounts", 0, 0);
    Add("SB_1_grid", 0.22, 0.05);
    Add("SBLOW_grid", 0.25, 0);
    Add("SBHIGH_grid", 0.3, 0);
    Add("ETR2ETP", 1.0, 0);
    Add("root_depth1", 0.5, 0.1);
    rules.resize(2);
    rules[0].code = 1;
    rules[1] = {1, "suction", 3, 2, 20, 3.45, 0, 0, {}, {}, {}};
    std::ofstream(dir / "c.ctl") << "[irrigation]\n1\n60\ngw.tab 2001\nsw.tab 2001\n";
    tavro::shared_run_values v;
    v.diag = diag.get();
    v.control_file_path = (dir / "c.ctl").string();
    v.section_name = "irrigation";
    v.nodata_value = kNodata;
    v.cellsize = 100;
    v.store = &store;
    v.ncols = v.nrows = n;
    v.first_row = 1;
    v.last_row = n;
    v.zone_table = table;
    v.zone_code_index = code_index;
    v.zone_count = 2;
    v.largest_zone_code = 2;
    v.column_ranges = ranges.data();
    v.input_directory = dir_text.c_str();
    v.output_directory = dir_text.c_str();
    v.end = tavro::model_date{24, 31, 12, 2001};
    int error = 0;
    model = std::make_unique<tavro::irrigationclass>(error, v, registry.data(),
                                                     tavro::kStatisticsRegistryCapacity, rules.data());
    if (error != 0) std::fprintf(stderr, "irrigation set-up failed: %d\n", error);
    for (int i = 1; i <= 2; ++i) channels[i] = {{}, 1000.0, 0, 10.0, 0, 0, 1, 1};
    max_irrig_ptr = {max_irrig};
    reservoir_ptr = {reservoir};
    target_ptr = {targets[0], targets[1], targets[2]};
    abfrel_ptr = {abfrel};
    model->SetRiverflowTable(channels);
    model->SetMaxIrrig(max_irrig_ptr.data(), reservoir_ptr.data());
    model->SetRoutingTarget(target_ptr.data());
    model->SetAbfrel(abfrel_ptr.data());
  }
  ~irrigation_world() {
    if (model) model->ReleaseModule();
    model.reset();
    for (grid& g : owned) memory.FreeMatrix(g, 1, n, 1, n);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  grid Add(const std::string& name, double value, double ripple) {
    grid g = memory.matrix(1, n, 1, n, n);
    for (int r = 1; r <= n; ++r)
      for (int c = 1; c <= n; ++c) g[r][c] = value + ripple * std::sin(0.37 * r + 0.11 * c);
    owned.push_back(g);
    const int index = store.FirstFreeIndex();
    store[index].in_use = true;
    store[index].identifier = name;
    store[index].data = g;
    return g;
  }

  int n;
  std::filesystem::path dir;
  std::string dir_text;
  std::ostringstream console;
  std::unique_ptr<tavro::diagnostics_log> diag;
  tavro::memory_handling memory;
  tavro::grid_store store;
  std::vector<grid> owned;
  std::vector<tavro::column_range> ranges;
  tavro::zone_record table[3];
  int code_index[3] = {0, 1, 2};
  std::vector<tavro::irrigation_entry> rules;
  std::vector<tavro::statistics_registry> registry{tavro::kStatisticsRegistryRecords};
  double max_irrig[3] = {0, 0.5, 5.0};
  double reservoir[3] = {0, 0, 0};
  int targets[3][3] = {{0, 0, 0}, {0, 2, 0}, {0, 1, 1}};
  double abfrel[3] = {0, 1, 1};
  std::vector<double*> max_irrig_ptr, reservoir_ptr, abfrel_ptr;
  std::vector<int*> target_ptr;
  tavro::riverflow_table channels[3];
  std::unique_ptr<tavro::irrigationclass> model;
};

void BM_IrrigationStep(benchmark::State& state) {
  constexpr int n = 1000;
  irrigation_world world(n);
  long hour = 0;
  for (auto _ : state) {
    world.max_irrig[1] = 0.5;  // routing fills the availability every step
    world.max_irrig[2] = 5.0;
    world.model->RunStep(1 + hour % 24, 1 + hour / 24 % 28, 5, 2001);
    ++hour;
  }
  state.SetItemsProcessed(state.iterations() * n * n);
}
BENCHMARK(BM_IrrigationStep)->Name("BM_IrrigationStep/1000x1000")->Unit(benchmark::kMillisecond);

}  // namespace
