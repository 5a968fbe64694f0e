// Vegetation parameters through the year: the day form of one parameter as
// the sub-models' cell loops call it (items are calls), alone and as a row
// sweep over a grid from several threads, and the settings object's daily
// recomputation of the land-use parameter grids (items are cells).
#include <benchmark/benchmark.h>

#include <omp.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/diaglog.h"
#include "core/gridstore.h"
#include "settings/defltuzr.h"
#include "tables/landuse.h"
#include "tables/tableset.h"

namespace {

// JulDays lists six days and each list from Albedo to AltDep has six values, one per day in the
// same order: LAI 4 stands under days 130 and 250. A day added to one list needs a value in all of
// them. BM_DailyUpdate writes this same text into its control file.
const char* const kMeadow =
    "7 meadow method = VariableDayCount {\n"
    "  RootDist = 1; TReduWet = 0.95; HReduDry = 3.45;\n"
    "  StartVegetationPeriodForBalance = 2; StopVegetationPeriodForBalance = 4;\n"
    "  JulDays = 1 90 130 250 300 366; Albedo = 0.2 0.2 0.22 0.22 0.2 0.2;\n"
    "  rsc = 80 80 50 50 80 80; LAI = 1 1 4 4 1 1; Z0 = 0.05 0.05 0.2 0.2 0.05 0.05;\n"
    "  VCF = 0.6 0.6 0.95 0.95 0.6 0.6; RootDepth = 0.3 0.3 0.6 0.6 0.3 0.3;\n"
    "  AltDep = 0 0.025 0.025 -0.025 -0.025 0;\n}\n";

std::string ScratchPath(const char* name) {
  return (std::filesystem::temp_directory_path() / name).string();
}

// The member order matters: log is constructed with console, so console has to come first, and it
// also outlives log on destruction. The entry is read in the constructor body, once log exists.
struct entry_fixture {
  std::ostringstream console;
  tavro::diagnostics_log log{ScratchPath("vegpar_bench_diag.xml"), 0, console};
  tavro::landuse_entry entry;
  entry_fixture() { entry.ReadBlockEntry(log, kMeadow, "VariableDayCount"); }
};

void BM_LAIForDay(benchmark::State& state) {
  entry_fixture f;
  int day = 1;
  double altitude = 500;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.entry.GetLAIForDay(f.log, day, 1, 1, 1, altitude));
    // Cycles through 1 to 366: 365 gives 366, and 366 gives 1 again.
    day = day % 366 + 1;
    // Climbs by 0.7 per call and drops back to 500 after the first value above 1500, about 1430
    // calls later. That period differs from the 366 days, so day and altitude keep meeting in new
    // pairs.
    altitude = altitude > 1500 ? 500 : altitude + 0.7;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LAIForDay);

// A sweep of 1000 x 1000 cells as a sub-model's parallel row loop would make it.
void BM_LAIForDaySweep(benchmark::State& state) {
  entry_fixture f;
  constexpr int kSide = 1000;
  std::vector<double> out(static_cast<std::size_t>(kSide) * kSide);
  omp_set_num_threads(static_cast<int>(state.range(0)));
  for (auto _ : state) {
#pragma omp parallel for schedule(static)
    // Each row belongs to one thread, so the writes to out need no lock, while the entry and the
    // log are shared by all threads. The day stays at 170 and only the altitude varies, from 400
    // to 1898.5.
    for (int r = 0; r < kSide; ++r)
      for (int c = 0; c < kSide; ++c)
        out[static_cast<std::size_t>(r) * kSide + c] =
            f.entry.GetLAIForDay(f.log, 170, 1, r, c, 400 + r + 0.5 * c);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
// Wall-clock time is what counts here, since the main thread's CPU time would leave out the work
// of the other threads.
BENCHMARK(BM_LAIForDaySweep)->Arg(1)->Arg(4)->Arg(8)->UseRealTime();

// The daily recomputation of every parameter grid of one layer.
void BM_DailyUpdate(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  const std::string control = ScratchPath("vegpar_bench.ctl");
  {
    std::FILE* file = std::fopen(control.c_str(), "w");
    std::fprintf(file, "[landuse_table]\n1\n%s", kMeadow);
    // Closing flushes the text to disk, which must happen before the file is opened again for
    // reading below.
    std::fclose(file);
  }
  std::ostringstream console;
  tavro::diagnostics_log log(ScratchPath("vegpar_bench_update.xml"), 0, console);
  tavro::grid_store store;
  tavro::grid_store* store_pointer = &store;
  int error = 0;
  auto settings = std::make_unique<tavro::defaultini>(error, log, control, nullptr, 200, 2,
                                                      store_pointer);
  tavro::table_set tables;
  settings->SetControlFile(std::fopen(control.c_str(), "r"));
  settings->SetTableServices(&tables);
  settings->SetGridMeasures(side, side, 0, 0, 100, -9999);
  settings->SetOwnRows(1, side);
  settings->SetStartDate(tavro::model_date{24, 1, 3, 2013});
  settings->SetProgressInterval(24);
  settings->ReadLanduseTable();
  // Allocates a grid with rows and columns from 1 to side, fills it and registers it under index.
  // Only index 2 varies by cell: with 500 as value, cell (1, 1) gets 501.3.
  auto add = [&](int index, const char* name, double value) {
    tavro::grid g = settings->matrix(1, side, 1, side, side);
    for (int r = 1; r <= side; ++r)
      for (int c = 1; c <= side; ++c) g[r][c] = value + (index == 2 ? r + 0.3 * c : 0);
    settings->RegisterGrid(index, name, g, nullptr, 1, name, 0, 1, side);
    return g;
  };
  add(1, "zones", 1);
  add(2, "dem", 500);
  tavro::grid landuse = add(3, "landuse1", 1);
  add(4, "albedo", 0.2);
  settings->MutableLanduseLayers().assign(2, landuse);
  settings->SetLanduseLayerCount(1);
  settings->generateMultiLayerParameterGrids(1);
  long day = 1;
  for (auto _ : state) {
    settings->UpdateLanduseParameters(24, day, 4, 2013, 1440);
    day = day % 30 + 1;
  }
  state.SetItemsProcessed(state.iterations() * side * side);
  tables.Release(*settings);
  for (int index = 1; index < tavro::grid_store::kSize; ++index) {
    tavro::grid_record& record = store[index];
    if (!record.in_use) continue;
    // The bounds come from the record, so they must be read before ReleaseGrid. Clearing data in
    // between keeps the record from pointing at freed memory.
    if (record.data) settings->FreeMatrix(record.data, record.first_row, record.last_row, 1, side);
    record.data = nullptr;
    settings->ReleaseGrid(index);
  }
}
BENCHMARK(BM_DailyUpdate)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
