// Interpolating 100 stations onto a 1000 x 1000 grid: the IDW kernel (w = 2,
// w = 1 and w = 2.5) and nearest station swept over the rows as the
// interpolation step does (rows through the row loop helper), on one thread
// and on the threads the helper takes; in cells per second.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <vector>

#include "core/rowloop.h"
#include "meteo/meteoint_kernels.h"

namespace {

using namespace tavro;

constexpr int kSide = 1000;
constexpr int kStations = 100;

struct bench_stations {
  std::vector<double> x, y, v;
  bench_stations() : x(kStations + 1), y(kStations + 1), v(kStations + 1) {
    for (int i = 1; i <= kStations; ++i) {
      x[i] = (i * 7919 % 1000) * 100.0;
      y[i] = (i * 104729 % 1000) * 100.0;
      v[i] = (i % 13) - 3.0 + (i % 17 == 0 ? -1000 : 0);
    }
  }
  station_view View() const { return {x.data(), y.data(), v.data(), kStations}; }
};

template <int kind>
void BM_InterpolationSweep(benchmark::State& state) {
  omp_set_num_threads(state.range(0) == 0 ? omp_get_num_procs() : 1);
  const bench_stations s;
  const station_view view = s.View();
  std::vector<double> out(static_cast<std::size_t>(kSide) * kSide);
  for (auto _ : state) {
    ForEachRow(0, kSide - 1, kSide * kStations, [&](int r) {
      for (int c = 0; c < kSide; ++c) {
        const double x = c * 100.0, y = r * 100.0;
        double v;
        if (kind == 0) v = IdwValue(view, x, y, 1, 2000, 2, 1e9, 999);
        else if (kind == 1) v = IdwValue(view, x, y, 1, 2500, 2.5, 1e9, 999);
        else if (kind == 2) v = NearestValue(view, x, y, 999);
        else v = IdwValue(view, x, y, 1, 1000, 1, 1e9, 999);
        out[static_cast<std::size_t>(r) * kSide + c] = v;
      }
    });
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
  state.counters["threads"] = RowLoopThreads();
}

BENCHMARK(BM_InterpolationSweep<0>)->Name("BM_Idw2/100stations/1000x1000")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InterpolationSweep<1>)->Name("BM_IdwPower/100stations/1000x1000")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InterpolationSweep<3>)->Name("BM_Idw1/100stations/1000x1000")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InterpolationSweep<2>)->Name("BM_Nearest/100stations/1000x1000")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
