// Allocation and release of model grids and a full sweep over their cells.
#include <benchmark/benchmark.h>

#include "core/memhandl.h"

namespace {

// Times two uses of a square grid whose rows and columns count from 1: allocating and freeing it
// as one pair, and adding 1 to each cell of a grid allocated once before the timing.
class allocator : public tavro::memory_handling {};

void BM_MatrixAllocateFree(benchmark::State& state) {
  const long n = state.range(0);
  allocator a;
  for (auto _ : state) {
    tavro::grid g = a.matrix(1, n, 1, n, n);
    benchmark::DoNotOptimize(g);
    a.FreeMatrix(g, 1, n, 1, n);
  }
  state.SetItemsProcessed(state.iterations() * n * n);
}
BENCHMARK(BM_MatrixAllocateFree)->Arg(1000)->Arg(5000);

void BM_GridSweep(benchmark::State& state) {
  const long n = state.range(0);
  allocator a;
  tavro::grid g = a.matrix(1, n, 1, n, n);
  // schedule(runtime) takes the loop schedule from the OpenMP settings, such as OMP_SCHEDULE, so
  // timings depend on it.
  for (auto _ : state) {
#pragma omp parallel for schedule(runtime)
    for (long r = 1; r <= n; ++r)
      for (long c = 1; c <= n; ++c) g[r][c] += 1.0;
    benchmark::ClobberMemory();
  }
  a.FreeMatrix(g, 1, n, 1, n);
  state.SetItemsProcessed(state.iterations() * n * n);
}
BENCHMARK(BM_GridSweep)->Arg(5000);

}  // namespace
