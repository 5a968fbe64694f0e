// The land-use code check and replacement over a whole grid, in cells/s.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/memhandl.h"
#include "settings/codecheck.h"

namespace tavro {
namespace {

constexpr double kNodata = -9999;

// A grid of n x n cells holding codes 10..130 of a 13-entry table.
struct code_grids {
  memory_handling memory;
  int n;
  grid zones, codes;
  std::vector<int> table{0};
  explicit code_grids(int size) : n(size) {
    zones = memory.matrix(1, n, 1, n, n);
    codes = memory.matrix(1, n, 1, n, n);
    for (int k = 1; k <= 13; ++k) table.push_back(10 * (14 - k));
    Fill();
  }
  void Fill() {
    for (int r = 1; r <= n; ++r)
      for (int c = 1; c <= n; ++c) {
        zones[r][c] = (r + c) % 9 ? 1 : kNodata;
        codes[r][c] = 10 * ((r * 7 + c) % 13 + 1);
      }
  }
  ~code_grids() {
    memory.FreeMatrix(zones, 1, n, 1, n);
    memory.FreeMatrix(codes, 1, n, 1, n);
  }
};

void BM_CheckAndReplaceCodes(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  code_grids g(n);
  for (auto _ : state) {
    state.PauseTiming();
    g.Fill();
    state.ResumeTiming();
    benchmark::DoNotOptimize(FindUnknownCode(g.codes, g.zones, n, n, kNodata, g.table, false));
    ReplaceCodesByPositions(g.codes, n, n, g.table, false);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long>(n) * n);
}
BENCHMARK(BM_CheckAndReplaceCodes)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tavro
