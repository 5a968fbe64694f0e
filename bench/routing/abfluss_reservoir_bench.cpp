// Reservoir elements: one routing step's rule outflow, 60 sub-steps of 60 s
// through a 100-row control-rule table of two day columns (steps per second).
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

#include "core/diaglog.h"
#include "routing/abfluss_reservoir.h"

namespace {

// Times one reservoir step against a control-rule table filled in by hand. The reservoir is bound
// to the log first, then given its description, its rules and their slopes, and stepped only after
// that. Nothing is reset between iterations, so a step carries on from the state the last one
// left.
void BM_ReservoirStep(benchmark::State& state) {
  std::ostringstream console;
  tavro::diagnostics_log log("/dev/null", tavro::kFatal, console);
  tavro::SP_class sp;
  sp.Bind(&log, nullptr, 0, 1, 3600.0, "", {});
  sp.ParseDescription(1, "file = /dev/null V0 = 5e6 C0 = 0 0 0 0 0 0 0 0 0 dTmin = 60");
  const int rows = 100;
  tavro::control_rule_table& t = sp.rules;
  t.rule_rows = rows;
  t.rule_columns = 2;
  t.column_days = {0, 1, 200};
  t.rule_key.assign(rows + 1, 0.0);
  t.rule_values.assign(3, std::vector<double>(rows + 1, 0.0));
  for (int j = 1; j <= rows; ++j) {
    // Row 0 is padding, as rows count from 1. Row 51 gets the key 1e5 * 50 = 5e6, the same number
    // as V0, with the values 5 and 7.5.
    t.rule_key[j] = 1e5 * (j - 1);
    t.rule_values[1][j] = 0.1 * (j - 1);
    t.rule_values[2][j] = 0.15 * (j - 1);
  }
  t.target_cap = {0, -1, -1};
  t.week_days = {0, -1, -1};
  t.start_hour = {0, -1, -1};
  t.stop_hour = {0, -1, -1};
  tavro::ComputeRuleSlopes(t);
  const double inflow[1] = {20.0};
  int hour = 0;
  for (auto _ : state) {
    sp.WaterBalanceStep(inflow, 0.0, 0.0, 2024, 5, 1, 1 + hour++ % 24);
    benchmark::DoNotOptimize(sp.outflow);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReservoirStep)->Name("BM_ReservoirStep/60substeps/100rows");

}  // namespace
