// The per-step cell pass of the output by write code on a 5000 x 5000 grid
// with a catchment of about three quarters of the cells: run mean, minimum
// and maximum kept (writecode 350), nothing written (the run end is far).
// In cells per second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/diaglog.h"
#include "core/gridout.h"
#include "core/gridstore.h"
#include "core/modelobj.h"

namespace tavro {
namespace {

constexpr int kSide = 5000;

struct bench_model {
  bench_model() {
    dir = (std::filesystem::temp_directory_path() / "tavro_gridout_bench").string() + "/";
    std::filesystem::create_directories(dir);
    diag = std::make_unique<diagnostics_log>(dir + "diag.xml", kFatal, console);
    modelobject_args args;
    args.diag = diag.get();
    args.output_directory = dir.c_str();
    model = std::make_unique<modelobject>(args);
    model->SetGridMeasures(kSide, kSide, 0, 0, 25, -9999);
    model->SetOwnRows(1, kSide);
    model->SetGridStore(&store);
    zone = model->matrix(1, kSide, 1, kSide, kSide);
    data = model->matrix(1, kSide, 1, kSide, kSide);
    ranges.resize(kSide + 1);
    // A round catchment: each row spans the chord of a circle.
    for (int r = 1; r <= kSide; ++r) {
      const double y = (r - kSide / 2.0) / (kSide / 2.0);
      const int half = y * y < 1 ? static_cast<int>(kSide / 2.0 * std::sqrt(1 - y * y)) : -1;
      ranges[r] = half < 0 ? column_range{0, -1}
                           : column_range{kSide / 2 - half + 1, kSide / 2 + half};
      for (int c = 1; c <= kSide; ++c) {
        zone[r][c] = c >= ranges[r].first && c <= ranges[r].last ? 1 + (r + c) % 7 : -9999;
        data[r][c] = 0.001 * ((r * 37 + c * 11) % 9973);
      }
    }
    model->SetColumnRanges(ranges.data());
    model->RegisterGrid(1, "zone.asc", zone, nullptr, 1, "zonegrid", 0, 1, kSide);
    model->RegisterGrid(2, "etp.asc", data, nullptr, 1, "etp", 350, 1, kSide);
    model->SetEndDate(2100, 1, 1, 1);
    model->SetCurrentDate({1, 15, 3, 2016});
    // The first call touches the accumulators' pages: not part of a step.
    model->WriteGridOutput(2);
  }
  ~bench_model() {
    model->ReleaseGrid(2);
    model->ReleaseGrid(1);
    model->FreeMatrix(zone, 1, kSide, 1, kSide);
    model->FreeMatrix(data, 1, kSide, 1, kSide);
  }

  std::string dir;
  std::ostringstream console;
  std::unique_ptr<diagnostics_log> diag;
  grid_store store;
  std::unique_ptr<modelobject> model;
  std::vector<column_range> ranges;
  grid zone = nullptr;
  grid data = nullptr;
};

void BM_WriteGridOutputAccumulate(benchmark::State& state) {
  static bench_model m;
  long cells = 0;
  for (int r = 1; r <= kSide; ++r) cells += m.ranges[r].last - m.ranges[r].first + 1;
  for (auto _ : state) {
    m.model->WriteGridOutput(2);
    benchmark::DoNotOptimize(m.store[2].sum[kSide / 2][kSide / 2]);
  }
  state.SetItemsProcessed(state.iterations() * cells);
}
BENCHMARK(BM_WriteGridOutputAccumulate)->Name("BM_WriteGridOutputAccumulate/5000x5000")
    ->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tavro
