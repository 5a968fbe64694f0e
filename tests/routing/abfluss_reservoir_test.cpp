// Reservoir elements: element text, rule outflow in sub-steps against the
// closed-form recession, the step balance and the output file.
#include "routing/abfluss_reservoir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "routing/rule_fixture.h"
#include "support/diag_capture.h"

namespace tavro {
namespace {

using test::diag_capture;
using test::ThrownCode;

// A reservoir with the linear table of keys 0 and 1e6 m³ and releases 0 and
// 10 m³/s, hourly steps.
SP_class LinearReservoir(diag_capture& diag, const std::string& text, int tracers = 0,
                         tracer_entry* table = nullptr, const std::vector<double>& decay = {}) {
  SP_class sp;
  sp.Bind(&diag.log(), table, tracers, 3, 3600.0, diag.dir().path().string() + "/", decay);
  sp.ParseDescription(1, text);
  test::OneColumnRules(sp.rules, 1e6, 10.0);
  return sp;
}

TEST(Reservoir, RecessionFollowsTheClosedFormForBothSubSteps) {
  struct recession_case {
    const char* text;
    double factor;
  };
  // One 3600-s sub-step keeps 1 − 1e-5·3600 per step; 60 sub-steps of 60 s
  // keep (1 − 6e-4)^60.
  const recession_case cases[] = {
      {"file = sp1.txt V0 = 5e5 C0 = 0 0 0 0 0 0 0 0 0 dTmin = 3600", 0.964},
      {"file = sp1.txt V0 = 5e5 C0 = 0 0 0 0 0 0 0 0 0 dTmin = 60", std::pow(1.0 - 6e-4, 60)},
      {"file = sp1.txt V0 = 5e5 C0 = 0 0 0 0 0 0 0 0 0", std::pow(1.0 - 6e-4, 60)},
  };
  EXPECT_NEAR(std::pow(1.0 - 6e-4, 60), 0.9646299, 1e-7);
  for (const recession_case& c : cases) {
    diag_capture diag;
    SP_class sp = LinearReservoir(diag, c.text);
    const double inflow[1] = {0.0};
    for (int n = 1; n <= 24; ++n) {
      sp.WaterBalanceStep(inflow, 0.0, 0.0, 2024, 5, 1, n);
      EXPECT_NEAR(sp.state[0], 5e5 * std::pow(c.factor, n), 1e-6) << c.text << " step " << n;
    }
  }
}

TEST(Reservoir, FullReservoirPassesItsInflowAndCapsHold) {
  diag_capture diag;
  SP_class sp = LinearReservoir(diag, "file = a V0 = 2e6 C0 = 0 0 0 0 0 0 0 0 0");
  // Above the last key: the inflow, also outside an activity window.
  sp.rules.week_days[1] = 1;
  sp.rules.start_hour[1] = sp.rules.stop_hour[1] = 3;
  EXPECT_NEAR(sp.RuleOutflow(2024, 5, 4, 12, 7.0), 7.0, 1e-12);
  // Within the table but inactive (a Saturday): nothing.
  sp.state[0] = 5e5;
  EXPECT_DOUBLE_EQ(sp.RuleOutflow(2024, 5, 4, 12, 0.0), 0.0);
  // A positive TargetCap bounds the table's release: 8 m³/s at 8e5 m³, capped at 5.
  sp.rules.week_days[1] = -1;
  sp.rules.target_cap[1] = 5.0;
  sp.state[0] = 8e5 + 5.0 * 60.0;
  EXPECT_NEAR(sp.RuleOutflow(2024, 5, 4, 12, 5.0), 5.0, 1e-12);
  sp.rules.target_cap[1] = 0.0;
  EXPECT_GT(sp.RuleOutflow(2024, 5, 4, 12, 5.0), 7.9);
}

TEST(Reservoir, ReleaseNeverExceedsTheWaterAndTheBalanceCloses) {
  diag_capture diag;
  SP_class sp = LinearReservoir(diag, "file = a V0 = 1e3 C0 = 0 0 0 0 0 0 0 0 0 dTmin = 3600");
  sp.rules.rule_values[1][2] = 1e6;  // a table that would empty it many times over
  ComputeRuleSlopes(sp.rules);
  const double inflow[1] = {0.1};
  double before = sp.state[0];
  sp.WaterBalanceStep(inflow, 0.0, 0.0, 2024, 5, 1, 1);
  EXPECT_GE(sp.state[0], 0.0);
  EXPECT_NEAR(sp.outflow * 3600.0, before + 360.0, 1e-9);
  // Withdrawals beyond the store: the record shows what was taken (fix for a
  // record that reported the full demand).
  sp.state[0] = 1000.0;
  before = sp.state[0];
  sp.WaterBalanceStep(inflow, 600.0, 800.0, 2024, 5, 1, 2);
  const auto& v = sp.balance.values;
  EXPECT_DOUBLE_EQ(v[kResIrrigation].m3, 600.0);
  EXPECT_DOUBLE_EQ(v[kResAbstraction].m3, 400.0);
  EXPECT_NEAR(sp.state[0] - before,
              v[kResInflow].m3 - v[kResOutflow].m3 - v[kResIrrigation].m3 - v[kResAbstraction].m3,
              1e-9);
  EXPECT_DOUBLE_EQ(v[kResInflow].m3s, 0.1);
}

TEST(Reservoir, InitialRoutingKeepsTheVolumeAndTracersMixAndDecay) {
  diag_capture diag;
  tracer_entry tracers[3];
  std::snprintf(tracers[1].id, 4, "cl_");
  std::snprintf(tracers[2].id, 4, "o18");
  // Tracer 1 halves in a step, tracer 2 is stable.
  SP_class sp = LinearReservoir(diag, "file = a V0 = 3600 C0 = 2 4 0 0 0 0 0 0 0", 2, tracers,
                                {1.0, 0.5, 1.0});
  EXPECT_DOUBLE_EQ(sp.state[1], 2.0);
  EXPECT_DOUBLE_EQ(sp.state[2], 4.0);
  const double inflow[3] = {1.0, 10.0, 10.0};
  sp.WaterBalanceStep(inflow, 0.0, 0.0, 0, 0, 0, 0);
  EXPECT_DOUBLE_EQ(sp.state[0], 3600.0);
  EXPECT_DOUBLE_EQ(sp.state[1], 2.0);
  sp.WaterBalanceStep(inflow, 0.0, 0.0, 2024, 5, 1, 1);
  // Equal volumes stored and flowing in: tracer 1 decays to 1, then mixes to 5.5.
  EXPECT_DOUBLE_EQ(sp.state[1], 5.5);
  EXPECT_DOUBLE_EQ(sp.state[2], 7.0);
}

TEST(Reservoir, ElementTextErrorsAndTheSubStepLength) {
  struct text_case {
    const char* text;
    int code;
    const char* fragment;
  };
  const text_case cases[] = {
      {"V0 = 1 C0 = 0 0 0 0 0 0 0 0 0", kErrElementText, "for reservoir 4: no \"file =\" found!"},
      {"file = a C0 = 0 0 0 0 0 0 0 0 0", kErrElementText, "for reservoir 4: no \"V0 =\" found!"},
      {"file = a V0 = 1", kErrElementText, "for reservoir 4: no \"C0 =\" found!"},
      {"file = a V0 = 1 C0 = 0 0 0", kErrElementText, "nine concentrations"},
      {"file = a V0 = 1 C0 = 0 0 0 0 0 0 0 0 0 dTmin = 0", kErrElementText, "dTmin"},
      {"file = a V0 = 1 C0 = 0 0 0 0 0 0 0 0 0 dTmin = -5", kErrElementText, "dTmin"},
  };
  for (const text_case& c : cases) {
    diag_capture diag;
    SP_class sp;
    sp.Bind(&diag.log(), nullptr, 0, 3, 3600.0, "", {});
    EXPECT_EQ(ThrownCode([&] { sp.ParseDescription(4, c.text); }), c.code) << c.text;
    EXPECT_EQ(diag.Find(kFatal, c.fragment).size(), 1u) << c.text;
  }
  // A dTmin longer than the step integrates the step in one sub-step and says so.
  diag_capture diag;
  SP_class sp = LinearReservoir(diag, "file = a V0 = 5e5 C0 = 0 0 0 0 0 0 0 0 0 dTmin = 7200");
  EXPECT_EQ(diag.Find(kWarning, "longer than the routing time step").size(), 1u);
  const double inflow[1] = {0.0};
  sp.WaterBalanceStep(inflow, 0.0, 0.0, 2024, 5, 1, 1);
  EXPECT_NEAR(sp.state[0], 5e5 * 0.964, 1e-6);
}

TEST(Reservoir, KeysAreSearchedWithinTheirElementOnly) {
  const std::string description = "SP 1 (file = a V0 = 1 C0 = 0 0 0 0 0 0 0 0 0) SP 2 (file = b dTmin = 30)";
  std::string_view first = ElementText(description, 4);
  EXPECT_EQ(first.find("SP 2"), std::string_view::npos);
  diag_capture diag;
  SP_class sp;
  sp.Bind(&diag.log(), nullptr, 0, 3, 3600.0, "", {});
  sp.ParseDescription(1, first);
  EXPECT_DOUBLE_EQ(sp.dTmin, 60.0);
  // A keyword inside a word is no element start.
  EXPECT_EQ(ElementText("file = SPILL.txt V0 = 1 ZL 2", 0), "file = SPILL.txt V0 = 1 ");
}

TEST(Reservoir, OutputFileHasTheHeaderAndRightAlignedDates) {
  diag_capture diag;
  tracer_entry tracers[3];
  std::snprintf(tracers[1].id, 4, "cl_");
  std::snprintf(tracers[2].id, 4, "o18");
  SP_class sp = LinearReservoir(diag, "file = sp1.txt V0 = 5e5 C0 = 0 0 0 0 0 0 0 0 0", 2, tracers);
  EXPECT_EQ(sp.output.BufferRows(), 2097152 / (37 * 8));
  sp.CreateOutputFile();
  const double inflow[3] = {0.0, 0.0, 0.0};
  sp.WaterBalanceStep(inflow, 0.0, 0.0, 2005, 3, 1, 6);
  sp.StoreOutputRow(2005, 3, 1, 6);
  sp.FlushOutput(1);
  sp.FlushOutput(1);  // nothing buffered: nothing written
  std::istringstream in(test::ReadFile(diag.dir() / "sp1.txt"));
  std::string header, name, header2, row, extra;
  std::getline(in, header);
  std::getline(in, name);
  std::getline(in, header2);
  std::getline(in, row);
  EXPECT_FALSE(std::getline(in, extra));
  EXPECT_EQ(header.substr(0, 17), "YY\tMM\tDD\tHH\tW[m]\t");
  EXPECT_TRUE(header.ends_with("\tErr[m3]\tErr[mm]\tErr[m3s]\tcl_\to18")) << header;
  EXPECT_EQ(name, "reservoir_1");
  EXPECT_EQ(header2, header);
  EXPECT_EQ(row.substr(0, 14), "2005\t 3\t 1\t 6\t");
  EXPECT_EQ(std::count(row.begin(), row.end(), '\t'), 4 + 30 + 2 - 1);
  int flushes = 0;
  for (const auto& e : diag.Entries()) flushes += e.text.find("flushing to disk: ") != std::string::npos;
  EXPECT_EQ(flushes, 1);
}

TEST(Reservoir, UnwritableOutputEndsWith37) {
  diag_capture diag;
  SP_class sp;
  sp.Bind(&diag.log(), nullptr, 0, 3, 3600.0, "", {});
  sp.ParseDescription(2, "file = /nonexistent-dir/x.txt V0 = 1 C0 = 0 0 0 0 0 0 0 0 0");
  EXPECT_EQ(ThrownCode([&] { sp.CreateOutputFile(); }), kErrElementFile);
  EXPECT_EQ(diag.Find(kFatal, "error opening /nonexistent-dir/x.txt for reservoir 2").size(), 1u);
}

}  // namespace
}  // namespace tavro
