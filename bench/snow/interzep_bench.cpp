// Interception model: one time step over a 1000 x 1000 catchment with one
// and with three vegetation layers (cell loop, statistics tables of every
// layer, water balance), in cells per second.
#include <benchmark/benchmark.h>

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
#include "support/module_world.h"
#include "tables/landuse.h"
#include "tables/multilay.h"

namespace {

using tavro::grid;

// A catchment of n x n cells with two zones, the input grids of `layers`
// vegetation layers and the model built from its section.
struct interception_world : tavro::test::module_world {
  // The control file, grids and tables must all be in place before the model is built at the end,
  // because its constructor gets them through the shared values.
  interception_world(int n, int layers) : n(n) {
    OpenScratch(n, n, "interzep_bench_" + std::to_string(layers), "interception_model");
    for (int r = 1; r <= n; ++r) ranges[static_cast<std::size_t>(r)] = {1 + r % 13, n - r % 7};
    grid zones = Rippled("zonegrid_soilmodel", 0, 1);
    // Cells outside their row's column range become nodata; the others are zone 1 in the left half
    // and zone 2 in the right. For n = 1000, row 20 has the range 8 to 994, so columns 1 to 7 and
    // 995 to 1000 are nodata.
    for (int r = 1; r <= n; ++r)
      for (int c = 1; c <= n; ++c)
        zones[r][c] = c < ranges[r].first || c > ranges[r].last ? kNodata : 1 + (c > n / 2);
    table[1] = {0, 0, 1, 0.5, 0};
    table[2] = {0, 0, 2, 0.5, 0};

    landuse.resize(2);
    landuse[0].SetCode(1);
    landuse[1].ReadBlockEntry(
        Log(),
        "1 forest method = VariableDayCount {\nRootDist = 1; TReduWet = 0.9; HReduDry = 3;\n"
        "JulDays = 1 120 240 366;\nAlbedo = 0.2 0.2 0.2 0.2; rsc = 70 60 60 70; LAI = 1 3 3 1; "
        "Z0 = 0.1 0.1 0.1 0.1;\nVCF = 0.8 0.9 0.9 0.8; RootDepth = 0.3 0.3 0.3 0.3; AltDep = 0 0 0 "
        "0;\n}\n",
        "VariableDayCount");
    if (layers > 1) {
      multilayer.resize(2);
      multilayer[0].SetCode(1);
      std::string codes = "1";
      // Each layer refers to land-use code 1, so three layers give the list 1, 1, 1.
      for (int k = 2; k <= layers; ++k) codes += ", 1";
      multilayer[1].ReadBlockEntry(Log(), "1 stand Landuse_Layers = " + codes + "; }");
    }
    for (int k = 1; k <= layers; ++k) {
      Rippled("landuse" + std::to_string(k), 1, 0);
      Rippled("leaf_area_index" + std::to_string(k), 3.0 / k, 0.2);
      Rippled("vegetation_coverage_degree" + std::to_string(k), 0.8, 0.01);
    }
    // Starts at 0, unlike the loop above, so there is one grid more than there are layers, and the
    // index into pt and pie equals the number in the grid's name.
    for (int k = 0; k <= layers; ++k) {
      pt.push_back(Rippled("pot_transpiration" + std::to_string(k), 0.1, 0.01));
      pie.push_back(Rippled("potential_InterceptionEvap" + std::to_string(k), 0.08, 0.01));
      Rippled("real_transpiration" + std::to_string(k), 0, 0);
    }
    precipitation = Rippled("precipitation", 1.5, 0.5);

    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the model is constructed.
    std::ofstream(values.control_file_path) << "[interception_model]\n1\n60\n1\n"
                                            << "tf.asc\n0\ntf.tab 2001\nei.asc\n0\nei.tab 2001\n"
                                            << "si.asc\n0\nsi.tab 2001\n0.5\n0\n";
    SetZones(table, code_index, 2, 2);
    // These are raw pointers into the vectors, which must not be resized from here on. With a
    // single layer the multilayer table is null.
    values.landuse_table = landuse.data();
    values.multilayer_table = layers > 1 ? multilayer.data() : nullptr;
    int error = 0;
    model = std::make_unique<tavro::interzeptionsmodellklasse>(error, values, registry.data(),
                                                               tavro::kStatisticsRegistryCapacity);
    if (error != 0) std::fprintf(stderr, "interception set-up failed: %d\n", error);
  }
  // The model is released first, while the tables and grids it was given still exist. The check
  // covers a model that was never built.
  ~interception_world() {
    if (model) model->ReleaseModule();
    model.reset();
  }

  int n;
  tavro::zone_record table[3];
  int code_index[3] = {0, 1, 2};
  std::vector<tavro::landuse_entry> landuse;
  std::vector<tavro::multilayer_landuse_entry> multilayer;
  std::vector<grid> pt, pie;
  grid precipitation = nullptr;
  std::unique_ptr<tavro::interzeptionsmodellklasse> model;
};

void BM_InterceptionRunStep(benchmark::State& state, int n) {
  const int layers = static_cast<int>(state.range(0));
  interception_world w(n, layers);
  long hour = 0;
  for (auto _ : state) {
    // The counter becomes a date that stays valid: hour 23 is hour 24 of day 1, hour 24 is hour 1
    // of day 2, and after 28 days the day returns to 1 in the same month.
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
