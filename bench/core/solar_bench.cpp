// Solar geometry: the per-cell sun-on-slope kernel over a grid sweep, and the
// per-call cost of the daily and per-step operations.
#include <benchmark/benchmark.h>

#include "core/memhandl.h"
#include "core/solar.h"

namespace {

class allocator : public tavro::memory_handling {};

// Cosine of the angle between the sun and each cell's slope normal, with the
// cell's own latitude and longitude: the inner loop of a radiation correction.
void BM_SunSlopeCosine(benchmark::State& state, long n) {
  allocator a;
  tavro::grid slope = a.matrix(1, n, 1, n, n);
  tavro::grid aspect = a.matrix(1, n, 1, n, n);
  tavro::grid cosine = a.matrix(1, n, 1, n, n);
  for (long r = 1; r <= n; ++r)
    for (long c = 1; c <= n; ++c) {
      slope[r][c] = 0.01 * ((r * 7 + c * 13) % 60) * tavro::kSolarPi / 180;
      aspect[r][c] = 0.01 * ((r * 11 + c * 3) % 628);
    }
  double hour = 6;
  for (auto _ : state) {
#pragma omp parallel for schedule(runtime)
    for (long r = 1; r <= n; ++r) {
      const double latitude = 46 + r * 1e-4;
      for (long c = 1; c <= n; ++c) {
        double azimuth, elevation;
        tavro::SunPosition(21, 6, azimuth, elevation, latitude, 8 + c * 1e-4, hour, 15);
        cosine[r][c] = tavro::CosAngleBetween(azimuth, tavro::kSolarPi / 2 - elevation,
                                              aspect[r][c], slope[r][c]);
      }
    }
    benchmark::ClobberMemory();
    hour = hour >= 18 ? 6 : hour + 1;
  }
  a.FreeMatrix(slope, 1, n, 1, n);
  a.FreeMatrix(aspect, 1, n, 1, n);
  a.FreeMatrix(cosine, 1, n, 1, n);
  state.SetItemsProcessed(state.iterations() * n * n);
}
BENCHMARK_CAPTURE(BM_SunSlopeCosine, 5000x5000, 5000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SunPosition(benchmark::State& state) {
  double hour = 0;
  for (auto _ : state) {
    double azimuth, elevation;
    tavro::SunPosition(21, 6, azimuth, elevation, 52.5, 13.4, hour, 15);
    benchmark::DoNotOptimize(azimuth);
    benchmark::DoNotOptimize(elevation);
    hour = hour >= 24 ? 0 : hour + 0.25;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SunPosition);

void BM_DaylightFraction(benchmark::State& state) {
  double hour = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tavro::DaylightFraction(21, 6, hour, 52.5, 13.4, 15, 60, 0));
    hour = hour >= 24 ? 1 : hour + 1;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DaylightFraction);

}  // namespace
