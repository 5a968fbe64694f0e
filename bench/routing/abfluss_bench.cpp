// Discharge routing: one time step of the routing model over a binary tree
// of 1000 subbasins (subbasin j drains through OL channels into the outlet
// of j / 2), routing descriptions ordered from the leaves to the root; in
// steps per second. The step allocates nothing: every array is made at
// set-up.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/diaglog.h"
#include "core/gridstore.h"
#include "core/zonestat.h"
#include "routing/abfluss.h"

namespace {

using namespace tavro;

// Writes a control file for a binary tree of n subbasins, builds the routing object from it and
// times single RunStep calls. The zone tables and the runoff array count subbasins from 1 and so
// have n + 1 slots. The runoff is handed over before InitRouting, and the object is marked
// initialised before the first step. Each step raises the runoff of one subbasin and moves the
// clock on by an hour.
void BM_RoutingStep(benchmark::State& state, int n) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tavro_routing_bench_" + std::to_string(n));
  std::filesystem::create_directories(dir);
  const std::filesystem::path old = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  const std::string directory = dir.string() + "/";
  {
    // The enclosing block ends the life of the log and the routing object before the directory is
    // removed.
    std::ostringstream console;
    diagnostics_log diag(dir / "diag.xml", kError, console);
    std::ostringstream c;
    c << "[routing_model]\n1\n60\n1 2000 30 1\nQsim.stat 0\nnone\n0\n0\n";
    // Counting down puts each subbasin after its children, whose numbers are larger. For n = 1000
    // the first line is TG 500 with child 1000 alone, since 1001 exceeds n; subbasins above 500
    // are leaves and get no line.
    for (int tg = n / 2; tg >= 1; --tg) {
      c << "TG " << tg << " (AE = 1, AF = 1)";
      for (int child : {2 * tg, 2 * tg + 1})
        if (child <= n)
          c << " OL " << child
            << " (kh = 2, kv = 10, Bh = 5, Bv = 20, Th = 0.5, Mh = 25, Mv = 10, I = 0.01, "
               "L = 3000, A = 1)";
      c << "\n";
    }
    c << "\n[output_interval]\n24\n0\n1\n";
    std::ofstream(dir / "c.ctl") << c.str();

    std::vector<zone_record> table(static_cast<std::size_t>(n + 1));
    std::vector<int> code_index(static_cast<std::size_t>(n + 1));
    table[0].area_share = n;
    for (int i = 1; i <= n; ++i) {
      table[static_cast<std::size_t>(i)] = {0, 0, static_cast<double>(i), 1.0 / n, 0};
      code_index[static_cast<std::size_t>(i)] = i;
    }
    // One cell is enough here, since the runoff comes in per subbasin through qg and not as a
    // grid.
    column_range ranges[2] = {{}, {1, 1}};
    grid_store store;
    shared_run_values values;
    values.diag = &diag;
    values.section_name = "routing_model";
    values.control_file_path = (dir / "c.ctl").string();
    values.nodata_value = -9999;
    values.cellsize = 1000;
    values.store = &store;
    values.ncols = 1;
    values.nrows = 1;
    values.first_row = 1;
    values.last_row = 1;
    values.zone_table = table.data();
    values.zone_count = n;
    values.zone_code_index = code_index.data();
    values.column_ranges = ranges;
    values.largest_zone_code = n;
    values.input_directory = directory.c_str();
    values.output_directory = directory.c_str();
    values.end = model_date{24, 31, 12, 2100};
    std::vector<statistics_registry> registry(kStatisticsRegistryRecords);
    std::vector<double> runoff(static_cast<std::size_t>(n + 1), 0.5);
    double* qg[1] = {runoff.data()};
    int error = 0;
    abflussmodellklasse routing(error, values, registry.data(), kStatisticsRegistryCapacity,
                                model_date{1, 1, 1, 2001}, 0, nullptr, 0);
    if (error) {
      state.SkipWithError("routing set-up failed");
    } else {
      routing.SetDischargeArrays(qg);
      routing.InitRouting();
      routing.SetInitialised(1);
      long step = 0;
      for (auto _ : state) {
        // The increase is not taken back: steps 0 and 1000 both hit subbasin 1, whose runoff is
        // then 0.5 + 2 = 2.5.
        runoff[static_cast<std::size_t>(1 + step % n)] += 1.0;  // a moving storm cell
        // Hours run from 1 to 24 and days from 1 to 28, always in January: step 25 is hour 2 of
        // day 2, and step 672 starts over at hour 1 of day 1.
        const long hour = step % 24 + 1;
        const long day = step / 24 % 28 + 1;
        routing.RunStep(hour, day, 1, 2001);
        benchmark::DoNotOptimize(routing.Discharge(0, 1));
        ++step;
      }
      state.SetItemsProcessed(state.iterations());
      state.counters["steps/s"] =
          benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    }
    // Reached after a failed set-up too, as that branch does not return.
    routing.ReleaseModule();
  }
  // The scratch directory is left before it is removed, since some systems refuse to delete the
  // current directory.
  std::filesystem::current_path(old);
  std::filesystem::remove_all(dir);
}

// The pointer itself is not needed; its initialiser registers the benchmark before main and binds
// 1000 to n.
[[maybe_unused]] benchmark::internal::Benchmark* const kRoutingStep =
    benchmark::RegisterBenchmark("BM_RoutingStep/1000subbasins", BM_RoutingStep, 1000)
        ->Unit(benchmark::kMicrosecond);

}  // namespace
