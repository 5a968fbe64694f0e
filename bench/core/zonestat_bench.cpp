// Zonal statistics: one step of a table's accumulation over a 5000 x 5000
// catchment of 100 zones (area-weighted by a relative cell area grid), as
// the OpenMP sweep and as the driver-thread pass cell by cell.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/memhandl.h"
#include "core/modelobj.h"
#include "core/zonerec.h"
#include "core/zonestat.h"

namespace {

using tavro::grid;

class allocator : public tavro::memory_handling {};

constexpr double kNodata = -9999.0;

struct catchment {
  explicit catchment(long n) : n(n) {
    zones = a.matrix(1, n, 1, n, n);
    values = a.matrix(1, n, 1, n, n);
    rel = a.matrix(1, n, 1, n, n);
    ranges.assign(n + 1, tavro::column_range{});
    code_index.assign(tavro::kMaxZoneCode + 1, 0);
    table.assign(101, tavro::zone_record{});
    for (int i = 1; i <= 100; ++i) {
      table[i].code = 10 * i;
      table[i].area_share = 0.01;
      code_index[10 * i] = i;
    }
    // Ten by ten blocks of zones; a ragged catchment edge of nodata.
    for (long r = 1; r <= n; ++r) {
      ranges[r] = {static_cast<int>(1 + r % 13), static_cast<int>(n - r % 7)};
      for (long c = 1; c <= n; ++c) {
        const bool inside = c >= ranges[r].first && c <= ranges[r].last;
        zones[r][c] = inside ? 10.0 * (1 + (r - 1) * 10 / n * 10 + (c - 1) * 10 / n) : kNodata;
        values[r][c] = 0.5 * ((r * 31 + c * 17) % 997);
        rel[r][c] = 0.95 + 1e-5 * ((r + c) % 1000);
      }
    }
  }
  ~catchment() {
    a.FreeMatrix(zones, 1, n, 1, n);
    a.FreeMatrix(values, 1, n, 1, n);
    a.FreeMatrix(rel, 1, n, 1, n);
  }
  allocator a;
  long n;
  grid zones = nullptr;
  grid values = nullptr;
  grid rel = nullptr;
  std::vector<tavro::column_range> ranges;
  std::vector<int> code_index;
  std::vector<tavro::zone_record> table;
};

std::string ScratchFile() {
  return (std::filesystem::temp_directory_path() / "tavro_zonestat_bench.txt").string();
}

// One step: the OpenMP sweep over the grid (grid_sweep) or AddValue cell by
// cell on the driver thread.
void BM_ZoneMeans(benchmark::State& state, long n, bool grid_sweep) {
  catchment k(n);
  int error = 0;
  const std::string file = ScratchFile();
  tavro::zonalstatistic s(error, nullptr, k.rel, n, n, k.table.data(), 100, 2001, 3, file, nullptr,
                          0, nullptr);
  long step = 0;
  for (auto _ : state) {
    s.BeginStep();
    if (grid_sweep) {
      s.AddGrid(k.values, k.zones, kNodata, k.code_index.data(), k.ranges.data(), 1,
                static_cast<int>(n));
    } else {
      for (long r = 1; r <= n; ++r)
        for (int c = k.ranges[r].first; c <= k.ranges[r].last; ++c) {
          const double code = k.zones[r][c];
          if (code == kNodata) continue;
          s.AddValue(static_cast<int>(r), c, k.code_index[static_cast<int>(code)], k.values[r][c],
                     1.0);
        }
    }
    s.EndStep(2001, 1, 1 + step / 24, step % 24 + 1);
    ++step;
  }
  benchmark::DoNotOptimize(s.Descriptor().current_values[1]);
  s.Release();
  std::filesystem::remove(file);
  state.SetItemsProcessed(state.iterations() * n * n);
}
BENCHMARK_CAPTURE(BM_ZoneMeans, GridSweep/5000x5000, 5000, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ZoneMeans, Cellwise/5000x5000, 5000, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
