// Radiation correction: the shadow ray walk over a whole grid (one pass per
// sub-interval, on the driver thread) and the per-cell slope radiation sum.
#include <benchmark/benchmark.h>

#include <cmath>

#include "core/memhandl.h"
#include "core/solar.h"
#include "meteo/expokorr_kernels.h"

namespace {

class allocator : public tavro::memory_handling {};

// A rolling terrain of n x n 25 m cells, the sun moving through the day
// (azimuth east to west, 15 to 60 degrees high), so that the rays run in
// every octant.
void BM_CastShadows(benchmark::State& state, long n) {
  allocator a;
  tavro::grid z = a.matrix(1, n, 1, n, n);
  tavro::grid shadow = a.matrix(1, n, 1, n, n);
  for (long r = 1; r <= n; ++r)
    for (long c = 1; c <= n; ++c)
      z[r][c] = 1000 + 400 * std::sin(r / 40.0) * std::cos(c / 55.0) + 0.5 * ((r * 7 + c) % 13);
  const int ni = static_cast<int>(n);
  int k = 0;
  for (auto _ : state) {
    const double azimuth = (70 + 22 * k) * tavro::kSolarPi / 180;
    const double elevation = (15 + 5 * (k % 10)) * tavro::kSolarPi / 180;
    tavro::CastShadows(z, nullptr, -9999, ni, ni, 25, azimuth, elevation, shadow);
    benchmark::ClobberMemory();
    k = (k + 1) % 10;
  }
  a.FreeMatrix(z, 1, n, 1, n);
  a.FreeMatrix(shadow, 1, n, 1, n);
  state.SetItemsProcessed(state.iterations() * n * n);
}
BENCHMARK_CAPTURE(BM_CastShadows, 5000x5000, 5000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_CastShadows, 1000x1000, 1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The inclined radiation of every cell in one sub-interval.
void BM_SlopeIncidence(benchmark::State& state, long n) {
  allocator a;
  tavro::grid slope = a.matrix(1, n, 1, n, n);
  tavro::grid aspect = a.matrix(1, n, 1, n, n);
  tavro::grid sum = a.matrix(1, n, 1, n, n);
  for (long r = 1; r <= n; ++r)
    for (long c = 1; c <= n; ++c) {
      slope[r][c] = 0.01 * ((r * 7 + c * 13) % 60) * tavro::kSolarPi / 180;
      aspect[r][c] = 0.01 * ((r * 11 + c * 3) % 628);
    }
  const double zenith = 0.6;
  const double cos_z = std::cos(zenith);
  for (auto _ : state) {
#pragma omp parallel for schedule(runtime)
    for (long r = 1; r <= n; ++r)
      for (long c = 1; c <= n; ++c)
        sum[r][c] += tavro::SlopeIncidence(aspect[r][c], slope[r][c], 2.5, zenith, cos_z, false,
                                           0) * 800;
    benchmark::ClobberMemory();
  }
  a.FreeMatrix(slope, 1, n, 1, n);
  a.FreeMatrix(aspect, 1, n, 1, n);
  a.FreeMatrix(sum, 1, n, 1, n);
  state.SetItemsProcessed(state.iterations() * n * n);
}
BENCHMARK_CAPTURE(BM_SlopeIncidence, 5000x5000, 5000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
