// Interception model: one time step over a 1000 x 1000 catchment with one
// and with three vegetation layers (cell loop, statistics tables of every
// layer, water balance), in cells per second.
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
#include "snow/interzep.h"
#include "tables/landuse.h"
#include "tables/multilay.h"

namespace {

using tavro::grid;

constexpr double kNodata = -9999.0;

// A catchment of n x n cells with two zones, the input grids of `layers`
// vegetation layers and the model built from its section.
struct interception_world {
  interception_world(int n, int layers) : n(n), ranges(static_cast<std::size_t>(n) + 1) {
    dir = std::filesystem::temp_directory_path() /
          ("interzep_bench_" + std::to_string(::getpid()) + "_" + std::to_string(layers));
    std::filesystem::create_directories(dir);
    dir_text = dir.string() + "/";
    diag = std::make_unique<tavro::diagnostics_log>(dir / "diag.xml", tavro::kWarning, console);
    for (int r = 1; r <= n; ++r) ranges[static_cast<std::size_t>(r)] = {1 + r % 13, n - r % 7};
    grid zones = Add("zonegrid_soilmodel", 0, 1);
    for (int r = 1; r <= n; ++r)
      for (int c = 1; c <= n; ++c)
        zones[r][c] = c < ranges[r].first || c > ranges[r].last ? kNodata : 1 + (c > n / 2);
    table[1] = {0, 0, 1, 0.5, 0};
    table[2] = {0, 0, 2, 0.5, 0};

    landuse.resize(2);
    landuse[0].SetCode(1);
    landuse[1].ReadBlockEntry(
        *diag,
        "1 forest method = VariableDayCount {\nRootDist = 1; TReduWet = 0.9; HReduDry = 3;\n"
        "JulDays = 1 120 240 366;\nAlbedo = 0.2 0.2 0.2 0.2; rsc = 70 60 60 70; LAI = 1 3 3 1; "
        "Z0 = 0.1 0.1 0.1 0.1;\nVCF = 0.8 0.9 0.9 0.8; RootDepth = 0.3 0.3 0.3 0.3; AltDep = 0 0 0 "
        "0;\n}\n",
        "VariableDayCount");
    if (layers > 1) {
      multilayer.resize(2);
      multilayer[0].SetCode(1);
      std::string codes = "1";
      for (int k = 2; k <= layers; ++k) codes += ", 1";
      multilayer[1].ReadBlockEntry(*diag, "1 stand Landuse_Layers = " + codes + "; }");
    }
    for (int k = 1; k <= layers; ++k) {
      Add("landuse" + std::to_string(k), 1, 0);
      Add("leaf_area_index" + std::to_string(k), 3.0 / k, 0.2);
      Add("vegetation_coverage_degree" + std::to_string(k), 0.8, 0.01);
    }
    for (int k = 0; k <= layers; ++k) {
      pt.push_back(Add("pot_transpiration" + std::to_string(k), 0.1, 0.01));
      pie.push_back(Add("potential_InterceptionEvap" + std::to_string(k), 0.08, 0.01));
      Add("real_transpiration" + std::to_string(k), 0, 0);
    }
    precipitation = Add("precipitation", 1.5, 0.5);

    std::ofstream(dir / "c.ctl") << "[interception_model]\n1\n60\n1\n"
                                 << "tf.asc\n0\ntf.tab 2001\nei.asc\n0\nei.tab 2001\n"
                                 << "si.asc\n0\nsi.tab 2001\n0.5\n0\n";
    tavro::shared_run_values v;
    v.diag = diag.get();
    v.control_file_path = (dir / "c.ctl").string();
    v.section_name = "interception_model";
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
    v.landuse_table = landuse.data();
    v.multilayer_table = layers > 1 ? multilayer.data() : nullptr;
    v.input_directory = dir_text.c_str();
    v.output_directory = dir_text.c_str();
    v.end = tavro::model_date{24, 31, 12, 2001};
    int error = 0;
    model = std::make_unique<tavro::interzeptionsmodellklasse>(error, v, registry.data(),
                                                               tavro::kStatisticsRegistryCapacity);
    if (error != 0) std::fprintf(stderr, "interception set-up failed: %d\n", error);
  }
  ~interception_world() {
    if (model) model->ReleaseModule();
    model.reset();
    for (grid& g : owned) memory.FreeMatrix(g, 1, n, 1, n);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  // A grid of value plus a ripple of the given amplitude, registered.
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
  std::vector<tavro::landuse_entry> landuse;
  std::vector<tavro::multilayer_landuse_entry> multilayer;
  std::vector<grid> pt, pie;
  grid precipitation = nullptr;
  std::vector<tavro::statistics_registry> registry{tavro::kStatisticsRegistryRecords};
  std::unique_ptr<tavro::interzeptionsmodellklasse> model;
};

void BM_InterceptionRunStep(benchmark::State& state, int n) {
  const int layers = static_cast<int>(state.range(0));
  interception_world w(n, layers);
  long hour = 0;
  for (auto _ : state) {
    w.model->RunStep(hour % 24 + 1, 1 + hour / 24 % 28, 1, 2001);
    ++hour;
  }
  benchmark::DoNotOptimize(w.model->Throughfall(0)[n / 2][n / 2]);
  state.SetItemsProcessed(state.iterations() * static_cast<long>(n) * n);
  state.SetLabel(std::to_string(layers) + (layers == 1 ? " layer" : " layers"));
}
BENCHMARK_CAPTURE(BM_InterceptionRunStep, 1000x1000, 1000)
    ->Arg(1)
    ->Arg(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
