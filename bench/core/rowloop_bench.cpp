// Row loops: the cost of a loop through the helper against the plain serial
// loop, for square grids from 64 x 64 to 2048 x 2048 cells with a simple
// update per cell (the kind of loop that decides the helper's size below
// which a loop stays on one thread), on one thread and on the threads the
// policy gives; in cells per second.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <vector>

#include "core/rowloop.h"

namespace {

void Sweep(benchmark::State& state, bool helper) {
  const int side = static_cast<int>(state.range(0));
  const int threads = state.range(1) == 0 ? omp_get_num_procs() : 1;
  omp_set_num_threads(threads);
  std::vector<std::vector<double>> a(side, std::vector<double>(side, 1.0));
  std::vector<std::vector<double>> b(side, std::vector<double>(side, 2.0));
  const auto row = [&](int r) {
    double* x = a[r].data();
    const double* y = b[r].data();
    for (int c = 0; c < side; ++c) x[c] = 0.5 * x[c] + 0.25 * y[c];
  };
  for (auto _ : state) {
    if (helper) {
      tavro::ForEachRow(0, side - 1, side, row);
    } else {
      for (int r = 0; r < side; ++r) row(r);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * side * side);
  state.counters["team"] = tavro::RowLoopTeam(static_cast<long>(side) * side);
}

void BM_SerialSweep(benchmark::State& state) { Sweep(state, false); }
void BM_ForEachRow(benchmark::State& state) { Sweep(state, true); }

void Sizes(benchmark::internal::Benchmark* b) {
  for (const int side : {64, 128, 181, 256, 362, 512, 1024, 2048})
    for (const int threads : {1, 0}) b->Args({side, threads});
  b->ArgNames({"side", "all"})->UseRealTime();
}

BENCHMARK(BM_SerialSweep)->Apply(Sizes);
BENCHMARK(BM_ForEachRow)->Apply(Sizes);

// A team woken for nothing: the fixed cost of one parallel region.
void BM_EmptyTeam(benchmark::State& state) {
  const int threads = omp_get_num_procs();
  for (auto _ : state) {
#pragma omp parallel num_threads(threads)
    benchmark::ClobberMemory();
  }
  state.counters["team"] = threads;
}
BENCHMARK(BM_EmptyTeam)->UseRealTime();

}  // namespace
