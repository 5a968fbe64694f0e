// Abstraction elements: modes, limits and units, series, rule evaluation,
// the reservoir's mode 8 water and the output file, against hand values.
#include "routing/abfluss_abstraction.h"

#include <gtest/gtest.h>

#include <cmath>

#include "routing/abfluss_reservoir.h"
#include "routing/rule_fixture.h"
#include "support/diag_capture.h"

namespace tavro {
namespace {

using test::diag_capture;
using test::ThrownCode;

// An element of a 10 km² description (factor 1) with hourly steps.
AL_class Element(diag_capture& diag, const std::string& text, int number = 1) {
  AL_class al;
  al.Bind(&diag.log(), nullptr, 0, 3, 10.0, 1.0, 60.0, diag.dir().path().string() + "/");
  al.ParseDescription(number, text, 2024, 5, 1, 1);
  return al;
}

TEST(Abstraction, ThresholdFractionMaximumChain) {
  diag_capture diag;
  AL_class al = Element(diag, "(= intern 2 0.5 5 mm)");
  EXPECT_EQ(al.mode, kModeIntern);
  double sum = 0.0;
  // W = 10: each element takes (10 − 2)·0.5 = 4 while 2 stay above the threshold.
  EXPECT_DOUBLE_EQ(al.ComputeAbstraction(sum, 10.0, 0.0, 2024, 5, 1, 1), 4.0);
  EXPECT_DOUBLE_EQ(al.ComputeAbstraction(sum, 10.0, 0.0, 2024, 5, 1, 1), 4.0);
  EXPECT_DOUBLE_EQ(al.ComputeAbstraction(sum, 10.0, 0.0, 2024, 5, 1, 1), 0.0);
  EXPECT_DOUBLE_EQ(sum, 8.0);
  sum = 0.0;
  EXPECT_DOUBLE_EQ(al.ComputeAbstraction(sum, 1.5, 0.0, 2024, 5, 1, 1), 0.0);
  // The maximum bounds it.
  sum = 0.0;
  EXPECT_DOUBLE_EQ(al.ComputeAbstraction(sum, 100.0, 0.0, 2024, 5, 1, 1), 5.0);
}

TEST(Abstraction, LimitsInCubicMetresPerSecondAreConverted) {
  diag_capture diag;
  // 1 m³/s over 10 km² in 60 min is 0.36 mm per step.
  AL_class al = Element(diag, "= extern out.txt 1 0.5 2 m3s)");
  EXPECT_NEAR(al.q_min, 0.36, 1e-12);
  EXPECT_NEAR(al.q_max, 0.72, 1e-12);
  EXPECT_DOUBLE_EQ(al.fraction, 0.5);
  EXPECT_NEAR(MmToM3s(M3sToMm(3.0, 10.0, 60.0), 10.0, 60.0), 3.0, 1e-7);
  AL_class plain = Element(diag, "= extern out2.txt 1 0.5 2 mm", 2);
  EXPECT_DOUBLE_EQ(plain.q_min, 1.0);
}

// A threshold or maximum beyond any river may be meant as "never" or
// "none": it is kept, with a WARNING. Given in mm per step it is judged in
// m³/s over the description's 10 km² and 60 min (1 mm = 2.78 m³/s).
TEST(Abstraction, LimitsNoRiverReachesAreKeptAndWarned) {
  struct limit_case {
    const char* text;
    const char* warned;  // nullptr: no warning
    double taken;        // from W = 100 mm
  };
  const limit_case cases[] = {
      {"= intern 0 1 1e12 m3s", "the maximum 1e+12 m3/s lies above 1e+06 m3/s, which no river "
                                "carries: it limits nothing", 100.0},
      {"= intern 0 1 4e5 mm", "the maximum 4e+05 mm per step (1111111", 100.0},
      {"= intern 0 1 3e5 mm", nullptr, 100.0},
      {"= intern 2e6 1 5 m3s", "the threshold 2e+06 m3/s lies above 1e+06 m3/s, which no river "
                               "carries: the abstraction never takes water", 0.0},
  };
  for (const limit_case& c : cases) {
    SCOPED_TRACE(c.text);
    diag_capture diag;
    AL_class al = Element(diag, c.text);
    EXPECT_EQ(diag.Find(kWarning, "").size(), c.warned ? 1u : 0u);
    if (c.warned) {
      EXPECT_EQ(diag.Find(kWarning, c.warned).size(), 1u);
    }
    double sum = 0.0;
    EXPECT_NEAR(al.ComputeAbstraction(sum, 100.0, 0.0, 2024, 5, 1, 1), c.taken, 1e-9);
  }
}

TEST(Abstraction, SeriesStartsAtTheModelStartAndMissingValuesTakeNothing) {
  diag_capture diag;
  test::WriteFile(diag.dir() / "series.txt",
                  "header\n2024 4 30 24 9 9\n2024 5 1 1 1 2\n2024 5 1 2 -9999 3\n2024 5 1 3 1 -4\n");
  AL_class al = Element(diag, "= from_file input_file = " + (diag.dir() / "series.txt") +
                                  " column = 1 file = ab.txt");
  double sum = 0.0;
  // 2 m³/s over 10 km² hourly: 0.72 mm; at most what is there.
  EXPECT_NEAR(al.ComputeAbstraction(sum, 10.0, 0.0, 2024, 5, 1, 1), 0.72, 1e-12);
  sum = 0.0;
  EXPECT_NEAR(al.ComputeAbstraction(sum, 0.5, 0.0, 2024, 5, 1, 2), 0.5, 1e-12);
  sum = 0.0;
  // A negative series value adds no water.
  EXPECT_DOUBLE_EQ(al.ComputeAbstraction(sum, 10.0, 0.0, 2024, 5, 1, 3), 0.0);
  // The initial routing (month 0) does not advance the series.
  AL_class first = Element(diag, "= from_file input_file = " + (diag.dir() / "series.txt") +
                                     " column = 0 file = ab2.txt", 2);
  sum = 0.0;
  first.ComputeAbstraction(sum, 10.0, 0.0, 0, 0, 0, 0);
  sum = 0.0;
  EXPECT_NEAR(first.ComputeAbstraction(sum, 10.0, 0.0, 2024, 5, 1, 1), 0.36, 1e-12);
  sum = 0.0;
  EXPECT_DOUBLE_EQ(first.ComputeAbstraction(sum, 10.0, 0.0, 2024, 5, 1, 2), 0.0);  // -9999
}

// A series value beyond any river takes all the water there is; the first
// such value is named with its line, the later ones are not.
TEST(Abstraction, SeriesValuesNoRiverReachesTakeAllAndTheFirstIsNamed) {
  diag_capture diag;
  test::WriteFile(diag.dir() / "series.txt",
                  "header\n2024 5 1 1 1e6\n2024 5 1 2 2e6\n2024 5 1 3 1e12\n");
  AL_class al = Element(diag, "= from_file input_file = " + (diag.dir() / "series.txt") +
                                  " column = 0 file = ab.txt");
  double sum = 0.0;
  EXPECT_NEAR(al.ComputeAbstraction(sum, 5.0, 0.0, 2024, 5, 1, 1), 5.0, 1e-12);
  EXPECT_TRUE(diag.Find(kWarning, "").empty());
  sum = 0.0;
  EXPECT_NEAR(al.ComputeAbstraction(sum, 5.0, 0.0, 2024, 5, 1, 2), 5.0, 1e-12);
  sum = 0.0;
  EXPECT_NEAR(al.ComputeAbstraction(sum, 5.0, 0.0, 2024, 5, 1, 3), 5.0, 1e-12);
  EXPECT_EQ(diag.Find(kWarning, "").size(), 1u);
  EXPECT_EQ(diag.Find(kWarning, "series.txt, line 3, column 0 (counted from 0): 2e+06 m3/s lies "
                                "above 1e+06 m3/s, which no river carries")
                .size(),
            1u);
}

// A series line that is no record ends the run naming its line, field and
// text: at set-up, and in a later chunk during the run, where the steps
// after it would otherwise take nothing, unseen.
TEST(Abstraction, SeriesLineThatIsNoRecordIsNamed) {
  {
    diag_capture diag;
    const std::string series = diag.dir() / "comma.txt";
    test::WriteFile(series, "header\n2024 5 1 1 1\n2024 5 1 2 1,5\n");
    EXPECT_EQ(ThrownCode([&] {
                Element(diag, "= from_file input_file = " + series + " column = 0 file = a.txt", 7);
              }),
              kErrSeriesStart);
    EXPECT_EQ(diag.Find(kFatal, "abstraction series " + series +
                                    ", line 3 (abstraction 7): value 1 is not a number: \"1,5\" "
                                    "(numbers take a decimal point, not a comma)")
                  .size(),
              1u);
  }
  diag_capture diag;
  const std::string series = diag.dir() / "long.txt";
  // A chunk of the series holds 1000000 / (8 + 16) = 41666 records: the
  // bad line is the first of the second chunk.
  std::string text = "header\n2024 5 1 1 1\n";
  for (int k = 1; k < 41666; ++k) text += "2024 5 1 2 1\n";
  test::WriteFile(series, text + "2024 5 1 3 x\n2024 5 1 4 1\n");
  AL_class al = Element(diag, "= from_file input_file = " + series + " column = 0 file = a.txt", 7);
  int steps = 0;
  const int code = ThrownCode([&] {
    for (; steps < 41668; ++steps) {
      double sum = 0.0;
      EXPECT_NEAR(al.ComputeAbstraction(sum, 10.0, 0.0, 2024, 5, 1, 2), 0.36, 1e-12);
    }
  });
  EXPECT_EQ(code, kErrSeriesStart);
  EXPECT_EQ(steps, 41665);  // the step that read the bad line ahead ends the run
  EXPECT_EQ(diag.Find(kFatal, "abstraction series " + series +
                                  ", line 41668 (abstraction 7): value 1 is not a number: \"x\"")
                .size(),
            1u);
}

TEST(Abstraction, BadElementsEndWithTheirCodes) {
  diag_capture seed;
  test::WriteFile(seed.dir() / "late.txt", "2024 6 1 1 1\n");
  const std::string late = seed.dir() / "late.txt";
  struct bad_case {
    std::string text;
    int code;
    std::string fragment;
  };
  const bad_case cases[] = {
      {"= sideways 1 1 1 mm", kErrAbstractionMode, "the modus \"sideways\" is not supported for abstraction 7"},
      {"= intern 1 x 1 mm", kErrElementText, "three numbers"},
      {"= from_file input_file = " + late + " column = 0 file = a.txt", kErrSeriesStart,
       "starting date 1.5.2024, 1. h in " + late + " not found."},
      {"= from_file input_file = " + late + " column = 1 file = a.txt", kErrSeriesStart,
       "column 1 (counted from 0) does not exist"},
      {"= from_file input_file = /nonexistent/s.txt column = 0 file = a.txt", kErrElementFile,
       "error opening /nonexistent/s.txt for abstraction 7"},
      {"= extern /nonexistent/o.txt 1 1 1 mm", kErrElementFile,
       "error opening /nonexistent/o.txt for abstraction 7"},
  };
  for (const bad_case& c : cases) {
    diag_capture diag;
    EXPECT_EQ(ThrownCode([&] { Element(diag, c.text, 7); }), c.code) << c.text;
    EXPECT_EQ(diag.Find(kFatal, c.fragment).size(), 1u) << c.text;
  }
}

TEST(Abstraction, RuleFeedingAChannelNeedsATargetCap) {
  diag_capture diag;
  AL_class al = Element(diag, "= intern_with_rule)");
  test::OneColumnRules(al.rules, 10.0, 10.0);  // abstraction = discharge, up to 10 m³/s
  // Not connected to a channel: the table value, in mm.
  EXPECT_NEAR(al.EvaluateRule(4.0, 0.0, 2024, 5, 1, 1), M3sToMm(4.0, 10.0, 60.0), 1e-12);
  // Above the last key: row R alone.
  EXPECT_NEAR(al.EvaluateRule(40.0, 0.0, 2024, 5, 1, 1), M3sToMm(10.0, 10.0, 60.0), 1e-12);
  // Feeding a channel without a TargetCap: nothing.
  al.ConnectInflow(2, 5, 20.0);
  EXPECT_DOUBLE_EQ(al.EvaluateRule(4.0, 0.0, 2024, 5, 1, 1), 0.0);
  // Cap 6 with 2 m³/s in the channel (as mm over its 20 km²): 4 m³/s.
  al.rules.target_cap[1] = 6.0;
  EXPECT_NEAR(al.EvaluateRule(5.0, M3sToMm(2.0, 20.0, 60.0), 2024, 5, 1, 1),
              M3sToMm(4.0, 10.0, 60.0), 1e-6);
}

TEST(Abstraction, ReservoirRuleActsInItsHoursAndOnlyTheLastReservoirGivesItsWater) {
  diag_capture diag;
  std::vector<AL_class> abstractions(1);
  abstractions[0].Bind(&diag.log(), nullptr, 0, 3, 10.0, 1.0, 60.0, "");
  abstractions[0].ParseDescription(1, "= intern_with_rule_from_reservoir)", 2024, 5, 1, 1);
  control_rule_table& t = abstractions[0].rules;
  test::OneColumnRules(t, 1e6, 1.0);  // 1 m³/s at 1e6 m³
  // Without weekday and hour lines a column never acts for this mode.
  EXPECT_DOUBLE_EQ(abstractions[0].EvaluateRuleTable(5e5, -1.0, 2024, 5, 1, 12), 0.0);
  t.week_days[1] = 1234567;
  t.start_hour[1] = 8;
  t.stop_hour[1] = 18;
  EXPECT_DOUBLE_EQ(abstractions[0].EvaluateRuleTable(5e5, -1.0, 2024, 5, 1, 12), 0.5);
  EXPECT_DOUBLE_EQ(abstractions[0].EvaluateRuleTable(5e5, -1.0, 2024, 5, 1, 20), 0.0);

  SP_class sp;
  sp.Bind(&diag.log(), nullptr, 0, 3, 3600.0, "", {});
  sp.ParseDescription(1, "file = a V0 = 5e5 C0 = 0 0 0 0 0 0 0 0 0 dTmin = 3600");
  test::OneColumnRules(sp.rules, 1e6, 0.0);  // the reservoir itself releases nothing
  const double inflow[1] = {0.0};
  // Not the last reservoir: no mode 8 water.
  sp.WaterBalanceStep(inflow, 0.0, 0.0, 2024, 5, 1, 12, abstractions, false);
  EXPECT_DOUBLE_EQ(sp.state[0], 5e5);
  // The last: 0.5 m³/s for an hour, booked as abstraction.
  sp.WaterBalanceStep(inflow, 0.0, 0.0, 2024, 5, 1, 12, abstractions, true);
  EXPECT_NEAR(abstractions[0].abstraction[0], 0.5, 1e-12);
  EXPECT_NEAR(sp.state[0], 5e5 - 1800.0, 1e-6);
  EXPECT_NEAR(sp.balance.values[kResAbstraction].m3, 1800.0, 1e-9);
}

TEST(Abstraction, OutputFileOnlyForExternalModes) {
  diag_capture diag;
  AL_class intern = Element(diag, "= intern 0 1 1 mm");
  const double values[1] = {2.5};
  intern.StoreOutputRow(2024, 5, 1, 1, values);
  intern.FlushOutput(1);
  EXPECT_FALSE(std::filesystem::exists(diag.dir() / "ab.txt"));
  AL_class ext = Element(diag, "= extern ab.txt 0 1 1 mm", 2);
  ext.StoreOutputRow(2024, 5, 1, 1, values);
  ext.FlushOutput(1);
  EXPECT_EQ(test::ReadFile(diag.dir() / "ab.txt"),
            "YY\tMM\tDD\tHH\tm^3/s\nabstraction_2\nYY\tMM\tDD\tHH\tm^3/s\n2024\t 5\t 1\t 1\t2.5\n");
}

}  // namespace
}  // namespace tavro
