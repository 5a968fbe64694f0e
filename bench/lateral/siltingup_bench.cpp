// Silting-up: the expression evaluator alone (expressions per second) and
// one time step of the silting-up model over a 1000 x 1000 catchment by
// the built-in formulas (method 1) and by the statements of method 3 that
// compute the same formulas, each parsed anew for every cell (cells per
// second, on 1 and 8 threads).
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/diaglog.h"
#include "core/gridstore.h"
#include "lateral/expression.h"
#include "lateral/siltingup.h"
#include "support/module_world.h"
#include "tables/landuse.h"
#include "tables/soiltab.h"

namespace {

using tavro::grid;

// BM_Evaluate times single expressions on fixed variables; BM_SiltingUpStep builds a
// silting_world, which prepares grids, tables and a control file before constructing the model,
// and then times RunStep. These statements go into the control file for method 3 only. They use
// comparisons as factors of 1 or 0 in place of branches, and terms such as O + (O <= 0) keep the
// power and the logarithm defined: at O = 0 the base becomes 1 while the factor (O > 0) makes Z
// zero. V comes last because it uses X, Y and Z.
const char* kStatements =
    "SiltingUpExpressions\n{\n"
    "X = 65;\n"
    "Y = 12.2 * K ^ 0.52 * (100 * L) ^ -0.64;\n"
    "Z = (O > 0) * 0.013 * (100 * L) ^ -1.03 * K ^ 0.7 * (O + (O <= 0)) ^ -0.19;\n"
    "W = (P > 0.05) * (P < 76.2) * (11.89 + 8.73 * LOG10(P + (P <= 0))) + (P >= 76.2) * 28.33;\n"
    "V = (Y + (X - Y) * EXP(-Z * Q)) * R / 60;\n}\n";

void BM_Evaluate(benchmark::State& state) {
  tavro::parser_variable_list variables;
  tavro::expression_parser parser(variables);
  // With each variable at 10.4 the bases and the logarithm's argument are positive, so the shorter
  // expressions below need no guards: W is 11.89 + 8.73 * LOG10(10.4), about 20.77.
  for (const char* name : {"K", "L", "O", "P", "Q", "R"}) variables.Set(name, 10.4);
  const char* expressions[] = {"Y = 12.2 * K ^ 0.52 * (100 * L) ^ -0.64",
                               "V = (Y + (65 - Y) * EXP(-0.001 * Q)) * R / 60",
                               "W = (P > 0.05) * (11.89 + 8.73 * LOG10(P))"};
  std::size_t i = 0;
  for (auto _ : state) {
    // The text is passed anew on each call, and the three expressions take turns, so the rate is
    // an average over them.
    benchmark::DoNotOptimize(parser.Evaluate(expressions[i % 3]).size());
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Evaluate);

// A catchment of n x n cells with two zones, tilled land use on the
// default soil, rain with a ripple, and the model built from its section.
struct silting_world : tavro::test::module_world {
  silting_world(int n, int method) : n(n) {
    // The method number in the scratch name keeps the worlds of method 1 and method 3 apart.
    OpenScratch(n, n, "siltingup_bench_" + std::to_string(method), "SiltingUpModel");
    for (int r = 1; r <= n; ++r) ranges[static_cast<std::size_t>(r)] = {1 + r % 13, n - r % 7};
    // The loop below overwrites each cell: nodata outside the row's column range, zone 1 up to
    // column n / 2 and zone 2 beyond it, so columns 501 and up for n = 1000.
    grid zones = Rippled("zonegrid_soilmodel", 0, 0);
    for (int r = 1; r <= n; ++r)
      for (int c = 1; c <= n; ++c)
        zones[r][c] = c < ranges[r].first || c > ranges[r].last ? kNodata : 1 + (c > n / 2);
    Rippled("elevation_model", 500, 10);
    // Zone entries count from 1, in step with code_index, which maps code 1 to entry 1 and code 2
    // to entry 2.
    table[1] = {0, 0, 1, 0.5, 0};
    table[2] = {0, 0, 2, 0.5, 0};
    landuse.resize(2);
    landuse[0].SetCode(1);
    landuse[1].ReadBlockEntry(
        Log(),
        "1 crop method = VariableDayCount {\nRootDist = 1; TReduWet = 0.9; HReduDry = 3;\n"
        "JulDays = 1 120 240 366;\nAlbedo = 0.2 0.2 0.2 0.2; rsc = 70 60 60 70; LAI = 1 3 3 1; "
        "Z0 = 0.1 0.1 0.1 0.1;\nVCF = 0.8 0.9 0.9 0.8; RootDepth = 0.3 0.3 0.3 0.3; AltDep = 0 0 0 "
        "0; SoilTillage = 1;\n}\n",
        "VariableDayCount");
    soils.resize(2);
    soils[0].code = soils[1].code = 1;
    Rippled("landuse1", 1, 0);
    Rippled("vegetation_coverage_degree1", 0.4, 0.3);
    Rippled("soil_types", 1, 0);
    Rippled("SurfStorSiltingUp", 0, 0);
    precipitation = Rippled("precipitation", 20, 15);

    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before the model is constructed below.
    std::ofstream(values.control_file_path) << "[SiltingUpModel]\n1\n60\n"
                                            << method << "\nsdisp.tab 1001\nqdsu.tab 1001\n"
                                            << "a.asc\n0\nb.asc\n0\nc.asc\n0\nd.asc\n0\ne.asc\n0\n"
                                            << "1 2\n1.0 1.0\n0\n"
                                            << (method == 3 ? kStatements : "");
    SetZones(table, code_index, 2, 2);
    // values holds raw pointers into the two vectors; resizing either one after this would leave
    // its pointer dangling.
    values.landuse_table = landuse.data();
    values.soil_table = soils.data();
    int error = 0;
    model = std::make_unique<tavro::siltingupclass>(error, values, registry.data(),
                                                    tavro::kStatisticsRegistryCapacity);
    if (error != 0) std::fprintf(stderr, "silting-up set-up failed: %d\n", error);
    model->SetInterceptionFirst(0);
  }
  ~silting_world() {
    // The model is released and destroyed here, while the tables and the base class's registry it
    // was given still exist.
    if (model) model->ReleaseModule();
    model.reset();
  }

  int n;
  tavro::zone_record table[3];
  int code_index[3] = {0, 1, 2};
  std::vector<tavro::landuse_entry> landuse;
  std::vector<tavro::soil_entry> soils;
  grid precipitation = nullptr;
  std::unique_ptr<tavro::siltingupclass> model;
};

void BM_SiltingUpStep(benchmark::State& state, int n, int method) {
  const int threads = static_cast<int>(state.range(0));
  silting_world w(n, method);
  // The world is built before the thread count changes, so its set-up runs with the default count
  // in each variant.
  const int saved = omp_get_max_threads();
  omp_set_num_threads(threads);
  long hour = 0;
  for (auto _ : state) {
    // The first argument runs from 1 to 24 and starts again at 1, while the rest of the date stays
    // fixed.
    w.model->RunStep(hour % 24 + 1, 11, 1, 2001);
    ++hour;
  }
  omp_set_num_threads(saved);
  benchmark::DoNotOptimize(w.model->Grid(tavro::siltingupclass::kDirectRunoff)[n / 2][n / 2]);
  state.SetItemsProcessed(state.iterations() * static_cast<long>(n) * n);
  state.SetLabel(std::to_string(threads) + (threads == 1 ? " thread" : " threads"));
}
// The captured values are n and the method; Arg gives the thread count. Real time is used because
// the default CPU time covers only the main thread.
BENCHMARK_CAPTURE(BM_SiltingUpStep, method1/1000x1000, 1000, 1)
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_SiltingUpStep, method3/1000x1000, 1000, 3)
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
