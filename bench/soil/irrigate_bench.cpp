// Irrigation: one step over a 1000 x 1000 catchment of two subbasins, every
// cell under a river-water suction rule (rule pass, demand sums, sharing
// with a shortage, input pass), in cells per second.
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
#include "soil/irrigate.h"
#include "soil/riverflow.h"
#include "support/module_world.h"

namespace {

using tavro::grid;

// Times one irrigation step on a synthetic basin split into two subbasins. The constructor writes
// the control file, registers the input grids, builds the model with its rule table and then
// connects the routing arrays through setters. Those arrays belong to this struct, and the
// benchmark refills the available water in them before each step. The destructor releases the
// model while all of them still exist.
struct irrigation_world : tavro::test::module_world {
  explicit irrigation_world(int n) : n(n) {
    OpenScratch(n, n, "irrigate_bench", "irrigation");
    grid zones = Rippled("zonegrid_soilmodel", 0, 0);
    // The comparison adds 0 or 1, so for n = 1000 columns 1 to 500 are zone 1 and columns 501 to
    // 1000 are zone 2.
    for (int r = 1; r <= n; ++r)
      for (int c = 1; c <= n; ++c) zones[r][c] = 1 + (c > n / 2);
    table[0].area_share = n * n * 0.01;
    table[1] = {0, 0, 1, 0.5, 0};
    table[2] = {0, 0, 2, 0.5, 0};
    Rippled("precipitation", 0.5, 0.2);
    Rippled("irrigation_codes", 1, 0);
    Rippled("Max_Pumping", 0, 0);
    Rippled("irrigation_amounts", 0, 0);
    Rippled("SB_1_grid", 0.22, 0.05);
    Rippled("SBLOW_grid", 0.25, 0);
    Rippled("SBHIGH_grid", 0.3, 0);
    Rippled("ETR2ETP", 1.0, 0);
    Rippled("root_depth1", 0.5, 0.1);
    rules.resize(2);
    rules[0].code = 1;
    rules[1] = {1, "suction", 3, 2, 20, 3.45, 0, 0, {}, {}, {}};
    // The temporary stream is closed when this statement ends, so the model's constructor finds a
    // complete file.
    std::ofstream(values.control_file_path) << "[irrigation]\n1\n60\ngw.tab 2001\nsw.tab 2001\n";
    SetZones(table, code_index, 2, 2);
    int error = 0;
    model = std::make_unique<tavro::irrigationclass>(error, values, registry.data(),
                                                     tavro::kStatisticsRegistryCapacity, rules.data());
    if (error != 0) std::fprintf(stderr, "irrigation set-up failed: %d\n", error);
    for (int i = 1; i <= 2; ++i) channels[i] = {{}, 1000.0, 0, 10.0, 0, 0, 1, 1};
    // The setters take arrays of row pointers, so each plain array is wrapped in a small vector of
    // pointers. The vectors are members because the model is handed their data; resizing one later
    // could leave it with a stale pointer.
    max_irrig_ptr = {max_irrig};
    reservoir_ptr = {reservoir};
    target_ptr = {targets[0], targets[1], targets[2]};
    abfrel_ptr = {abfrel};
    // These calls need a constructed model and come before the first RunStep.
    model->SetRiverflowTable(channels);
    model->SetMaxIrrig(max_irrig_ptr.data(), reservoir_ptr.data());
    model->SetRoutingTarget(target_ptr.data());
    model->SetAbfrel(abfrel_ptr.data());
  }
  ~irrigation_world() {
    if (model) model->ReleaseModule();
    model.reset();
  }

  int n;
  tavro::zone_record table[3];
  int code_index[3] = {0, 1, 2};
  std::vector<tavro::irrigation_entry> rules;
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
    // Both values repeat the initial contents of max_irrig, so the first step and the later ones
    // start with the same supply.
    world.max_irrig[2] = 5.0;
    // Hours run from 1 to 24 and days from 1 to 28: counter 24 gives hour 1 of day 2, and counter
    // 672 is back at hour 1 of day 1.
    world.model->RunStep(1 + hour % 24, 1 + hour / 24 % 28, 5, 2001);
    ++hour;
  }
  state.SetItemsProcessed(state.iterations() * n * n);
}
BENCHMARK(BM_IrrigationStep)->Name("BM_IrrigationStep/1000x1000")->Unit(benchmark::kMillisecond);

}  // namespace
