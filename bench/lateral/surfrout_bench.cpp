// Surface routing: one sub-step (its sub-time steps, both passes, the zone
// booking) of a 1000 x 1000 plane of 20-m cells at slope 0.05 draining to a
// river row, method 2, cultivation "other", 60-s sub-steps of 20-s sub-time
// steps, after the water has spread over the plane; in cells x sub-time
// steps per second, on 1 and 8 threads.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/diaglog.h"
#include "core/gridstore.h"
#include "core/teilmod.h"
#include "lateral/surfrout.h"
#include "support/module_world.h"
#include "tables/landuse.h"

namespace {

using namespace tavro;

// Builds a tilted plane in a scratch directory and times the routing model on it. plane_basin
// writes the control text, registers the input grids, ranks the zones and only then constructs the
// model; ok tells whether that worked. SubStep feeds the water left on each cell back in with the
// new runoff before it runs the model, so the calls build on one another. SurfaceRoutingSubstep
// sets the thread count, wets the plane and counts the passes the model reports.
std::string Section() {
  return "[SurfaceRoutingModel]\n1\n15\n2\nqd.tab 0\nqi.tab 0\nqb.tab 0\nqg.tab 0\nv.stk\n0\n"
         "f.stk\n0\n0.0001\n10\n0.000001\n20\n5\n20\n0\n1\n0\nstor.tab 0\nstorage.ftz\n";
}

struct plane_basin : test::module_world {
  explicit plane_basin(int n) : n(n) {
    OpenScratch(n, n, "tavro_surfrout_bench", "SurfaceRoutingModel", 20, 1);
    std::ofstream(values.control_file_path) << Section();
    landuse.resize(2);
    landuse[0].SetCode(1);
    landuse[1].ReadBlockEntry(
        Log(),
        "1 plane method = VariableDayCount {\nRootDist = 0; TReduWet = 1; HReduDry = 3.45; "
        "LimitReduWet = 0; SR_cultivation = other; SR_K_ST = 66.667;\nJulDays = 1 120 240 "
        "366;\nAlbedo = 0.2 0.2 0.2 0.2; rsc = 70 60 60 70; LAI = 1 3 3 1; Z0 = 0.1 0.1 0.1 "
        "0.1;\nVCF = 0.8 0.9 0.9 0.8; RootDepth = 0.3 0.3 0.3 0.3; AltDep = 0 0 0 0;\n}\n",
        "VariableDayCount");
    zones = Add("zonegrid_soilmodel", [](int, int) { return 1.0; }, 1);
    // Each row lies 0.05 * 20 = 1 m below the one before: with n = 1000, row 1 is at 999 m and the
    // river row at 0.
    Add("elevation", [&](int r, int) { return (n - r) * 0.05 * 20; }, 2);
    Add("landuse1", [](int, int) { return 1.0; });
    Add("vegetation_coverage_degree1", [](int, int) { return 1.0; });
    Add("soil_types", [](int, int) { return 1.0; });
    storage = Add("SurfStorSiltingUp", [](int, int) { return 0.0; });
    directflow = Add("directflow", [](int, int) { return 0.0; });
    Add("interflow", [](int, int) { return 0.0; });
    auto river = [&](int r, int) { return r == n ? 1.0 : 0.0; };
    Add("river_depth", river);
    Add("river_width", river);
    Add("river_links", [](int, int) { return 1.0; });
    ranking = RankZoneGrid(zones, n, n, ranges.data(), kNodata, nullptr, 20);
    // A raw pointer into the vector; resizing landuse after this would leave it dangling.
    values.landuse_table = landuse.data();
    values.sub_steps = 15;
    SetZones(ranking.table.data(), ranking.code_index.data(), ranking.zone_count,
             ranking.largest_code);
    kelsqd.assign(2, 60.0);
    int error = 0;
    model = std::make_unique<surfaceroutingclass>(error, values, registry.data(),
                                                  kStatisticsRegistryCapacity);
    if (error == 0) {
      model->SetKelsqd(kelsqd.data());
      model->SetKelsqi(kelsqd.data());
      model->InitTracers(error, 0, nullptr, registry.data(), kStatisticsRegistryCapacity);
    }
    ok = error == 0;
  }
  ~plane_basin() {
    if (model) model->ReleaseModule();
    model.reset();
  }

  // Index 0 stands for the next free store entry; only the zone grid and the elevation ask for a
  // fixed one.
  grid Add(const std::string& name, const std::function<double(int, int)>& f, int index = 0) {
    grid g = Grid(f);
    Register(index ? index : store.FirstFreeIndex(), name, g);
    return g;
  }

  // One sub-step of 0.18 mm of runoff on every cell plus what stayed.
  void SubStep() {
    // The river row gets no new runoff, only its own storage; a plane cell still holding 0.5 mm
    // gets 0.68 mm.
    for (int r = 1; r <= n; ++r)
      for (int c = 1; c <= n; ++c) directflow[r][c] = (r < n ? 0.18 : 0.0) + storage[r][c];
    model->RunStep(1, 1, 6, 2000);
  }

  int n;
  bool ok = false;
  std::vector<landuse_entry> landuse;
  zone_ranking ranking;
  grid zones = nullptr, storage = nullptr, directflow = nullptr;
  std::vector<double> kelsqd;
  std::unique_ptr<surfaceroutingclass> model;
};

void SurfaceRoutingSubstep(benchmark::State& state, int n, int threads) {
  const int saved = omp_get_max_threads();
  // Set before the basin is built and put back on both ways out, since the setting would carry
  // over into the next benchmark.
  omp_set_num_threads(threads);
  plane_basin basin(n);
  if (!basin.ok) {
    omp_set_num_threads(saved);
    state.SkipWithError("set-up failed");
    return;
  }
  basin.model->BeginTimeStep(1, 1, 6, 2000);
  for (int k = 0; k < 5; ++k) basin.SubStep();  // water on every cell
  long passes = 0;
  for (auto _ : state) {
    // The serial refill of directflow is timed too, so the 8-thread rate includes a part that does
    // not scale.
    basin.SubStep();
    passes += basin.model->LastPassCount();
  }
  // With 3 passes in a sub-step, 1000 x 1000 cells count as 3 million items.
  state.SetItemsProcessed(passes * static_cast<long>(n) * n);
  omp_set_num_threads(saved);
}

// The initialiser runs before main and registers both variants. threads is captured by value
// because the loop variable is gone when the benchmark runs.
const bool registered = [] {
  for (int threads : {1, 8})
    benchmark::RegisterBenchmark(
        ("BM_SurfaceRoutingSubstep/1000x1000/threads:" + std::to_string(threads)).c_str(),
        [threads](benchmark::State& s) { SurfaceRoutingSubstep(s, 1000, threads); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  return true;
}();

}  // namespace
