// Derived work grids of the start-up: the slope/aspect sweep over an
// elevation model and the region weight sweep (a disc search per cell).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "core/memhandl.h"
#include "settings/workgrid.h"
#include "settings/zoneregn.h"

namespace {

// Times two start-up sweeps over square grids made up in memory: slope and aspect from a wavy,
// tilted elevation model, and region weights from a zone grid and a region grid. Both benchmarks
// take 1-based matrices from the same small allocator type, fill them before the timed loop and
// free them with the bounds they were taken with.
class allocator : public tavro::memory_handling {};

constexpr double kNodata = -9999;

void BM_SlopeAndAspect(benchmark::State& state, long n) {
  allocator a;
  tavro::grid dem = a.matrix(1, n, 1, n, n);
  tavro::grid slope = a.matrix(1, n, 1, n, n);
  tavro::grid aspect = a.matrix(1, n, 1, n, n);
  for (long r = 1; r <= n; ++r)
    for (long c = 1; c <= n; ++c) dem[r][c] = 3000 + 40 * std::sin(0.01 * r) * std::cos(0.013 * c) + 0.2 * r;
  for (auto _ : state) {
    tavro::ComputeSlopeAndAspect(dem, static_cast<int>(n), static_cast<int>(n), 25, kNodata, slope,
                                 aspect);
    // No result is read back here, so this barrier makes the compiler treat the grids as used and
    // keep the writes.
    benchmark::ClobberMemory();
  }
  a.FreeMatrix(dem, 1, n, 1, n);
  a.FreeMatrix(slope, 1, n, 1, n);
  a.FreeMatrix(aspect, 1, n, 1, n);
  state.SetItemsProcessed(state.iterations() * n * n);
}
BENCHMARK_CAPTURE(BM_SlopeAndAspect, 5000x5000, 5000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Three regions in bands, a transition distance of five cells.
void BM_RegionWeights(benchmark::State& state, long n) {
  allocator a;
  tavro::grid zones = a.matrix(1, n, 1, n, n);
  tavro::grid regions = a.matrix(1, n, 1, n, n);
  std::vector<tavro::grid> out;
  for (int k = 0; k < 5; ++k) out.push_back(a.matrix(1, n, 1, n, n));
  std::vector<tavro::column_range> ranges(static_cast<std::size_t>(n) + 1);
  for (long r = 1; r <= n; ++r)
    for (long c = 1; c <= n; ++c) {
      zones[r][c] = 1;
      // Integer division makes the bands. With n = 2000, cell (1000, 1000) gives 1 + (1 + 1) % 3 =
      // 3; the remainder keeps codes within 1 to 3, the region count passed below.
      regions[r][c] = 1 + (r * 3 / n + c * 2 / n) % 3;
    }
  // Runs once ahead of the loop because the weight sweep takes these ranges as input. Entry 0 is
  // padding for 1-based rows.
  tavro::FindColumnRanges(zones, static_cast<int>(n), static_cast<int>(n), kNodata, ranges.data());
  for (auto _ : state) {
    tavro::ComputeRegionWeightGrids(zones, ranges.data(), static_cast<int>(n), static_cast<int>(n),
                                    kNodata, 5.0, 3,
                                    {regions, out[0], out[1], out[2], out[3], out[4]});
    benchmark::ClobberMemory();
  }
  a.FreeMatrix(zones, 1, n, 1, n);
  a.FreeMatrix(regions, 1, n, 1, n);
  for (tavro::grid g : out) a.FreeMatrix(g, 1, n, 1, n);
  state.SetItemsProcessed(state.iterations() * n * n);
}
BENCHMARK_CAPTURE(BM_RegionWeights, 2000x2000, 2000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
