// Snow cell step: one hourly step of every cell of a 1000 x 1000 grid,
// through the project's row loop, for the degree-day method (1) and the
// energy balance with its iterated surface temperature (5). Half the cells
// are above the melt threshold, so both branches of each method run.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/memhandl.h"
#include "core/rowloop.h"
#include "snow/snowcell.h"

namespace {

using tavro::grid;

// Times the snow cell step on synthetic grids for one chosen method. The constructor sets the
// parameters and lets Make allocate, fill and record each grid, and the context then carries those
// grids into the cell step. The benchmark builds one field and steps it again and again without a
// refill, so the snow state develops from iteration to iteration. The destructor frees whatever
// Make has recorded.
struct snow_field {
  snow_field(int n, int method) : n(n) {
    tavro::snow_cell_context& x = context;
    x.method = method;
    x.T0R = 0.5;
    x.transzone = 1;
    x.C0 = 4;
    x.CWH = 0.1;
    x.LWINcorr = 1;
    x.LWOUTcorr = 1;
    x.ALBsnow_min = 0.45;
    x.ALBsnow_max = 0.9;
    tavro::snow_cell_grids& g = x.grids;
    g.temperature = Make([](int r, int c) { return ((r + c) % 20) - 10.0; });
    // One cell in five along a row gets water: in row 1, column 3 gives (7 + 3) % 5 = 0 and so
    // 1.5, while columns 4 to 7 stay dry.
    g.water_input = Make([](int r, int c) { return (r * 7 + c) % 5 == 0 ? 1.5 : 0.0; });
    g.solid = Make([](int r, int c) { return 50.0 + (r * c) % 100; });
    g.liquid = Make([](int, int) { return 0.0; });
    g.total = Make([](int, int) { return 0.0; });
    g.snow_fraction = Make([](int, int) { return 0.0; });
    g.rain_fraction = Make([](int, int) { return 0.0; });
    g.outflow = Make([](int, int) { return 0.0; });
    g.melt_outflow = Make([](int, int) { return 0.0; });
    g.albedo = Make([](int, int) { return 0.8; });
    g.cover_days = Make([](int, int) { return 0.0; });
    g.age = Make([](int r, int) { return r % 30; });
    // Only method 5 gets these grids; for method 1 the context members keep their defaults, and no
    // memory is spent on them.
    if (method == 5) {
      g.wind_speed = Make([](int r, int) { return 0.5 + r % 6; });
      g.air_humidity = Make([](int, int c) { return 0.4 + 0.05 * (c % 11); });
      // Runs from 0 to 0.9 in tenths: row 2, column 4 gives 14 % 10 = 4 and so 0.4.
      g.cloudiness = Make([](int r, int c) { return ((r + 3 * c) % 10) / 10.0; });
      g.global_radiation = Make([](int r, int) { return 10.0 * (r % 50); });
      g.elevation = Make([](int r, int) { return 500.0 + r; });
      g.pack_temperature = Make([](int, int) { return -9999.0; });
      g.surface_temperature = Make([](int, int) { return -9999.0; });
      g.evaporation = Make([](int, int) { return 0.0; });
    }
  }
  ~snow_field() {
    for (grid g : made) memory.FreeMatrix(g, 1, n, 1, n);
  }
  // Calls the given function with the 1-based row and column of each cell. It relies on n, which
  // the constructor sets in its initializer list before any call.
  template <typename Value>
  grid Make(Value value) {
    grid g = memory.matrix(1, n, 1, n, n);
    for (int r = 1; r <= n; ++r)
      for (int c = 1; c <= n; ++c) g[r][c] = value(r, c);
    made.push_back(g);
    return g;
  }
  tavro::memory_handling memory;
  int n;
  std::vector<grid> made;
  tavro::snow_cell_context context;
};

void BM_UpdateSnowCell(benchmark::State& state, int method, int n) {
  snow_field field(n, method);
  for (auto _ : state) {
    tavro::ForEachRow(1, n, 20L * n, [&](int r) {
      for (int c = 1; c <= n; ++c) tavro::ComputeSnowCell(field.context, r, c);
    });
  }
  // Reading one cell after the loop keeps the compiler from dropping the computed snow state as
  // unused.
  benchmark::DoNotOptimize(field.context.grids.solid[n / 2][n / 2]);
  state.SetItemsProcessed(state.iterations() * static_cast<long>(n) * n);
}
BENCHMARK_CAPTURE(BM_UpdateSnowCell, method1/1000x1000, 1, 1000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_UpdateSnowCell, method5/1000x1000, 5, 1000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
