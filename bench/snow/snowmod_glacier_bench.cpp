// Yearly glacier re-sizing: 200 square glaciers of 30 x 30 cells spread over
// a 2000 x 2000 grid, each with a mass balance of -500 mm over the year, so
// every glacier shrinks at its edge. Each iteration re-sizes them once from
// the same start; the scans of one glacier stay within its bounding box.
#include <benchmark/benchmark.h>

#include "core/memhandl.h"
#include "snow/snowmod_glacier_list.h"

namespace {

using tavro::grid;

// Times the yearly glacier re-sizing from an identical start in each iteration. The struct owns
// the grids; Reset restores the glaciers and their old copies, Year books a year's loss on the
// ice, and Views exposes the grids to the glacier list. With the clock paused, the benchmark
// resets the field, binds and sets up the list, and then applies the loss. Only AdjustAreas runs
// on the clock.
struct glacier_field {
  explicit glacier_field(int n) : n(n) {
    // The loop goes over the addresses of the members so that each assignment reaches the member
    // itself; the destructor needs only the values.
    for (grid* g : {&fraction, &code, &fraction_old, &code_old, &balance, &balance_old,
                    &firn_total, &zone, &subbasin, &elevation})
      *g = memory.matrix(1, n, 1, n, n);
    firn = memory.AllocateMatrix3D(1, n, 1, n, 1, n);
    Reset();
  }
  ~glacier_field() {
    for (grid g : {fraction, code, fraction_old, code_old, balance, balance_old, firn_total, zone,
                   subbasin, elevation})
      memory.FreeMatrix(g, 1, n, 1, n);
    memory.FreeMatrix3D(firn, 1, n);
  }
  void Reset() {
    constexpr int kSide = 30;
    constexpr int kSpacing = 140;  // 14 x 14 slots, the first 200 used
    for (int r = 1; r <= n; ++r)
      for (int c = 1; c <= n; ++c) {
        zone[r][c] = 1;
        subbasin[r][c] = 1;
        // Falls by 0.5 per row with a small ripple along the columns: row 100, column 10 gives
        // 3000 - 50 + 3 = 2953.
        elevation[r][c] = 3000.0 - r * 0.5 + (c % 7);
        fraction[r][c] = 0;
        code[r][c] = -9999;
        firn_total[r][c] = -9999;
        balance[r][c] = 0;
        balance_old[r][c] = 0;
        const int slot_r = (r - 1) / kSpacing;
        const int slot_c = (c - 1) / kSpacing;
        const int slot = slot_r * 14 + slot_c;
        if (slot < 200 && (r - 1) % kSpacing < kSide && (c - 1) % kSpacing < kSide) {
          fraction[r][c] = 1;
          code[r][c] = slot + 1;
          firn_total[r][c] = 0;
          firn[r][c][0] = firn[r][c][1] = 0;
        }
        // The old grids start equal to the current ones, so the year begins with no area change on
        // record.
        fraction_old[r][c] = fraction[r][c];
        code_old[r][c] = code[r][c];
      }
  }
  // Writes the balance only where a glacier code is set; the other cells keep the 0 from Reset.
  void Year() {
    for (int r = 1; r <= n; ++r)
      for (int c = 1; c <= n; ++c)
        if (code[r][c] > 0) balance[r][c] = -500;
  }
  // The views share the field's grids rather than copying them, so changes made through the list
  // land in this field, and Reset is needed before the next iteration.
  tavro::glacier_grid_views Views() {
    tavro::glacier_grid_views v;
    v.fraction = fraction;
    v.code = code;
    v.fraction_old = fraction_old;
    v.code_old = code_old;
    v.mass_balance = balance;
    v.mass_balance_old = balance_old;
    v.firn = firn;
    v.firn_total = firn_total;
    v.firn_levels = 1;
    v.zone = zone;
    v.subbasin = subbasin;
    v.elevation = elevation;
    v.nrows = n;
    v.ncols = n;
    return v;
  }
  tavro::memory_handling memory;
  int n;
  grid fraction, code, fraction_old, code_old, balance, balance_old, firn_total, zone, subbasin,
      elevation;
  tavro::stack firn;
};

void BM_AdjustGlacierAreas(benchmark::State& state) {
  glacier_field field(2000);
  tavro::glacier_list_parameters p;
  p.numElevBands = 3;
  p.extraWeightFactorBand0 = 1;
  tavro::glacier_list list;
  for (auto _ : state) {
    state.PauseTiming();
    field.Reset();
    list.Bind(field.Views(), p, nullptr);
    list.SetUp();
    field.Year();
    state.ResumeTiming();
    list.AdjustAreas();
    benchmark::DoNotOptimize(list.Record(0).area);
  }
  state.SetItemsProcessed(state.iterations() * 2000LL * 2000LL);
}
BENCHMARK(BM_AdjustGlacierAreas)->Name("BM_AdjustGlacierAreas/200glaciers/2000x2000")->Unit(benchmark::kMillisecond);

}  // namespace
