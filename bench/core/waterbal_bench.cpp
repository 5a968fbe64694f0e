// Water balance: one step of the per-cell accumulation over a 2000 x 2000
// catchment (a linear store per cell), and the run report that sums every
// cell on the driver thread.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/memhandl.h"
#include "core/modelobj.h"
#include "core/waterbal.h"

namespace {

using tavro::grid;

// Both benchmarks build a catchment, hand its memory handler and column ranges to a water_balance,
// and call Start with the initial storages before the timed loop. The step benchmark then gives
// AddStep a callback that both advances a cell's storage and returns its flows. The report
// benchmark calls Report on the started balance with no step added.
constexpr double kNodata = -9999.0;

struct catchment {
  explicit catchment(int n) : n(n), ranges(static_cast<std::size_t>(n) + 1) {
    storage = memory.matrix(1, n, 1, n, n);
    for (int r = 1; r <= n; ++r) {
      // First and last column of the row, a ragged edge: row 1 runs from 2 to n - 1, row 13 from 1
      // to n - 6.
      ranges[static_cast<std::size_t>(r)] = {1 + r % 13, n - r % 7};
      for (int c = 1; c <= n; ++c) storage[r][c] = 0.5 * ((r * 31 + c * 17) % 997);
    }
  }
  ~catchment() { memory.FreeMatrix(storage, 1, n, 1, n); }
  tavro::memory_handling memory;
  int n;
  std::vector<tavro::column_range> ranges;
  grid storage = nullptr;
};

void BM_BalanceAddStep(benchmark::State& state, int n) {
  catchment k(n);
  tavro::water_balance balance(k.memory, 1, n, n, k.ranges.data(), nullptr, kNodata);
  balance.Start([&](int r, int c) { return k.storage[r][c]; });
  for (auto _ : state) {
    // The callback returns the storage after the update, so in minus out equals its change: 32.5
    // in cell (1, 2) loses 0.325, gains 1 and becomes 33.175.
    balance.AddStep([&](int r, int c) {
      const double out = 0.01 * k.storage[r][c];
      k.storage[r][c] += 1.0 - out;
      return tavro::balance_cell_step{.in = 1.0, .out = out, .storage = k.storage[r][c]};
    });
  }
  benchmark::DoNotOptimize(balance.Cell(n / 2, n / 2).in);
  state.SetItemsProcessed(state.iterations() * static_cast<long>(n) * n);
}
BENCHMARK_CAPTURE(BM_BalanceAddStep, 2000x2000, 2000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BalanceReport(benchmark::State& state, int n) {
  catchment k(n);
  tavro::water_balance balance(k.memory, 1, n, n, k.ranges.data(), nullptr, kNodata);
  balance.Start([&](int r, int c) { return k.storage[r][c]; });
  for (auto _ : state) benchmark::DoNotOptimize(balance.Report().run_error);
  state.SetItemsProcessed(state.iterations() * static_cast<long>(n) * n);
}
BENCHMARK_CAPTURE(BM_BalanceReport, 2000x2000, 2000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
