// Potential evapotranspiration of one hourly step over a 1000 x 1000 grid by
// Penman-Monteith with global radiation (clear-sky sum, relative sunshine,
// layers top-down, statistics), with 1 and 3 vegetation layers, in cells per
// second.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/diaglog.h"
#include "core/gridstore.h"
#include "core/zonerec.h"
#include "core/zonestat.h"
#include "meteo/etpetr.h"
#include "support/module_world.h"
#include "tables/multilay.h"

namespace {

using namespace tavro;

// Sets up the evapotranspiration module on synthetic grids and times its potential
// evapotranspiration call. bench_world writes the control text, fills the zone tables and, for
// several layers, the multilayer table, then registers the input grids, some of them once per
// layer, before it constructs the module. Set adds a small pattern to each constant so that the
// cells differ. The benchmark repeats the same hour, so grids and module are built once, outside
// the timing.
constexpr int kSide = 1000;

std::string Section(int layers) {
  std::ostringstream s;
  s << "[evapotranspiration]\n1 on\n60 step\n1 method\n1 1 1 1 1 1 1 1 1 1 1 1\n"
       "0.26 0.26 0.26 0.26 0.26 0.26 0.26 0.26 0.26 0.26 0.26 0.26\n1.0 fk\n"
       "etp.asc\n0\netp.stat 0\netr.asc\n0\netr.stat 0\nevap.asc\n0\nevap.stat 0\n"
       "evar.asc\n0\nevar.stat 0\nsnowev.asc\n0\nsnowev.stat 0\neip.asc\n0\neip.stat 0\n"
       "rgex.stat 0\n0.25 0.25 0.25 0.25\n0.072 -0.808 1.749 -0.239\n0.7 0.05\n1000\n"
       "8 8 8 8 8 8 8 8 8 8 8 8\n0.5 0\ncloud.stat 0\n";
  (void)layers;
  return s.str();
}

struct bench_world : test::module_world {
  explicit bench_world(int layers) {
    OpenScratch(kSide, kSide, "tavro_etp_bench_" + std::to_string(layers), "evapotranspiration", 25,
                kFatal);
    values.control_file_path = dir_text + "control.$$$";
    {
      std::FILE* f = std::fopen(values.control_file_path.c_str(), "w");
      const std::string text = Section(layers);
      std::fwrite(text.data(), 1, text.size(), f);
      // Closed before the module is built, so that the buffered text is in the file when the
      // module needs it.
      std::fclose(f);
    }
    values.latitude = 47.6;
    values.longitude = 11;
    values.reference_meridian = 15;
    values.end = model_date{24, 31, 12, 2013};
    zones[0] = zone_record{1e6, 1e6, 0, 625, 0};
    zones[1] = zone_record{1e6, 1e6, 1, 1, 0};
    code_index[1] = 1;
    SetZones(zones, code_index, 1, 1);
    if (layers > 1) {
      multilayer.resize(2);
      multilayer[0].SetCode(1);
      // Lists three layers, which fits the run with layers = 3; another count above 1 would need a
      // different list.
      std::string block = "1 mixed_forest Landuse_Layers = 1, 1, 1; k_extinct = 0.4; LAI_scale = 8; }";
      multilayer[1].ReadBlockEntry(Log(), block);
      values.multilayer_table = multilayer.data();
    }
    Set("zonegrid_soilmodel", 1);
    Set("elevation", 800);
    if (layers > 1) Set("landuse", 1);
    // Layer n gets n as name suffix. Before the pattern of Set, the leaf area index is 3, 4, 5 and
    // the roughness length 0.3, 0.15, 0.1 from layer 1 to 3.
    for (int n = 1; n <= layers; ++n) {
      const std::string k = std::to_string(n);
      Set("landuse" + k, 1);
      Set("leaf_area_index" + k, 2 + n);
      Set("root_depth" + k, 0.5);
      Set("vegetation_coverage_degree" + k, 0.8);
      Set("SurfaceCanopyResistance" + k, 60);
      Set("SurfaceIntercepResistance" + k, 5);
      Set("RoughnessLength" + k, 0.3 / n);
    }
    Set("SurfaceEvaporationResistance", 150);
    Set("albedo", 0.2);
    Set("wind_speed", 2);
    Set("temperature", 18);
    Set("air_humidity", 0.6);
    Set("global_radiation", 450);
    // Starts at -1, so ok becomes true only if the constructor itself sets the error to 0.
    int error = -1;
    module = std::make_unique<verdunstungsmodellklasse>(error, values, registry.data(),
                                                        kStatisticsRegistryCapacity);
    ok = error == 0;
  }
  ~bench_world() {
    if (module) module->ReleaseModule();
  }
  // Adds 0 to 0.099 depending on the cell: row 1, column 1 gives 7 + 3 = 10 and thus 0.01. A code
  // of 1 therefore keeps its integer part.
  void Set(const std::string& id, double value) {
    const int index = store.FirstFreeIndex();
    Register(index, id,
             Grid([value](int r, int c) { return value + 0.001 * ((r * 7 + c * 3) % 100); }));
    store[index].file_name = id;
  }

  zone_record zones[2];
  int code_index[2] = {0, 0};
  std::vector<multilayer_landuse_entry> multilayer;
  // Declared after the tables whose pointers it is given through values, so it is destroyed before
  // them.
  std::unique_ptr<verdunstungsmodellklasse> module;
  bool ok = false;
};

void BM_PotentialEvapotranspiration(benchmark::State& state) {
  const int layers = static_cast<int>(state.range(0));
  bench_world world(layers);
  if (!world.ok) {
    state.SkipWithError("evapotranspiration module could not be set up");
    return;
  }
  for (auto _ : state) world.module->ComputePotentialEvapotranspiration(12, 15, 6, 2013);
  // Counts cells, not cells times layers, so the extra cost of three layers shows directly as a
  // lower rate.
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

BENCHMARK(BM_PotentialEvapotranspiration)
    ->Name("BM_PotentialEvapotranspiration/1000x1000")
    ->Arg(1)
    ->Arg(3)
    ->ArgName("layers")
    ->Unit(benchmark::kMillisecond);

}  // namespace
