// Tests of the coupling's exchange outputs: the interval logic of 'D' on
// hourly steps, sums, means and running totals with their end-of-day files,
// statistics files, and the names and columns they use.
#include "settings/coupling.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/grid_fixture.h"
#include "settings/settings_run.h"

namespace tavro {
namespace {

using test::AsciiGrid;
using test::kNodata;

TEST(CouplingKernels, NamesColumnsAndFileText) {
  EXPECT_EQ(EndOfDayName("out/x.asc", 2001, 1, 2), "out/SumTotal_EndOf_Day_2001_01_02_x.asc");
  EXPECT_EQ(EndOfMonthName("x.asc", 2001, 3), "SumTotal_EndOf_Month_2001_03_x.asc");
  EXPECT_EQ(EndOfYearName("a\\b.asc", 1999), "a\\SumTotal_EndOf_Year_1999_b.asc");
  EXPECT_TRUE(WritesEndOfDay("SumTotal_DM") && WritesEndOfMonth("SumTotal_DM"));
  EXPECT_FALSE(WritesEndOfYear("SumTotal_DM"));
  statistics_registry r;
  r.column_count = 3;
  r.total_column = 1;
  EXPECT_EQ(ExchangedColumns(r), 2);
  r.total_column = 0;  // a routing table: every column is a gauge
  EXPECT_EQ(ExchangedColumns(r), 3);
  EXPECT_EQ(StatisticsFileText("t", 2, {3, 7}, {1.5, 2}), "t; 2 zones\n3\t1.5\n7\t2\n");
  EXPECT_EQ(StatisticsFileText(std::string(101, 'a'), 1, {}, {}),
            std::string(100, 'a') + "...; 1 Gebiete\n");
}

// 'D' on hourly steps: one wait at the first step of each day, one end at
// its last step; the first step always waits.
TEST(CouplingKernels, DailyIntervalOnHourlySteps) {
  model_date last{-1, -1, -1, -1};
  model_date d{1, 1, 1, 2001};
  int begins = 0, ends = 0;
  for (int k = 1; k <= 48; ++k) {
    if (ExchangeIntervalBegins('D', d, last)) {
      ++begins;
      last = d;
    }
    const model_date next = test::NextHour(d);
    if (ExchangeIntervalEnds('D', k == 48, next, last)) {
      ++ends;
      EXPECT_EQ(d.hour, 24) << k;
    }
    d = next;
  }
  EXPECT_EQ(begins, 2);
  EXPECT_EQ(ends, 2);
  EXPECT_TRUE(ExchangeIntervalBegins('H', {24, 1, 1, 2001}, {-1, -1, -1, -1}));
  EXPECT_FALSE(ExchangeIntervalBegins('H', {24, 2, 1, 2001}, {24, 1, 1, 2001}));
  EXPECT_FALSE(ExchangeIntervalBegins('X', {24, 2, 1, 2001}, {-1, -1, -1, -1}));
}

// Two days of hourly steps in which the grid "v" holds the step number k on
// the catchment: the day sums are 300 and 876, their means 12.5 and 36.5,
// and the running total's end-of-day files 300 and 1176 (hand sums).
TEST(CouplingOutputs, SumsMeansAndDayTotalsOverHourlySteps) {
  const std::string grids =
      "[zone_grid]\nzones.asc\n[elevation_model]\nzones.asc\n[standard_grids]\n1\n"
      "vals.asc vals fillcode=0 statfile=vals.stat statcode=2001\n";
  const std::string coupling =
      "[ExternalCoupling]\n1\np.sem\n100\nD\n60\n0\n3\ns.asc v Sum\nm.asc v Mean\n"
      "t.asc v SumTotal_D\n1\nq.txt vals_submodel Sum\nt.sem\nok\n";
  test::settings_run<> run(
      test::RunControl(grids, "1\nnone.asc v 0 0\n0\n0\n", {1, 1, 1, 2001}, {24, 2, 1, 2001},
                       coupling),
      {{"zones.asc", AsciiGrid(2, 2, {1, 1, 2, kNodata})},
       {"vals.asc", AsciiGrid(2, 2, {1, 2, 4, 8})}});
  ASSERT_EQ(run.StartUp(), 0) << run.diag.Entries().back().text;
  defaultini& s = *run.settings;
  ASSERT_TRUE(s.IsExternalCouplingOn());
  EXPECT_EQ(s.GetExchangeInterval(), 'D');
  s.LinkExternalNames(run.registry.data(), kStatisticsRegistryCapacity);
  grid v = run.Grid("v").data;

  model_date last{-1, -1, -1, -1};
  model_date d{1, 1, 1, 2001};
  std::vector<std::string> day_sums, day_means;
  for (int k = 1; k <= 48; ++k) {
    if (ExchangeIntervalBegins('D', d, last)) last = d;
    for (int r = 1; r <= 2; ++r)
      for (int c = 1; c <= 2; ++c)
        if (v[r][c] != kNodata) v[r][c] = k;
    run.Step(d);
    const model_date next = test::NextHour(d);
    const bool done = k == 48;
    if (ExchangeIntervalEnds('D', done, next, last)) {
      s.WriteExternalOutputs(last.day, last.month, last.year, done || next.day != last.day,
                             done || next.month != last.month, done || next.year != last.year);
      day_sums.push_back(test::ReadFile(run.Path("s.asc")));
      day_means.push_back(test::ReadFile(run.Path("m.asc")));
      const auto stat = test::ReadFile(run.Path("q.txt"));
      // Header and one line per zone: zones 1 and 2 hold 1+2 and 4 weighted
      // by cells (1.5 and 4, 24 hours of constant values).
      EXPECT_EQ(stat, "vals_submodel:(default); 2 zones\n1\t36\n2\t96\n") << k;
    } else {
      s.AccumulateExternalOutputs();
    }
    d = next;
  }
  ASSERT_EQ(day_sums.size(), 2u);
  const auto sums = test::ReadAsciiGrid(run.Path("s.asc"));
  EXPECT_EQ(sums.at(1, 1), 876);
  EXPECT_EQ(sums.at(2, 2), kNodata);
  EXPECT_EQ(test::ReadAsciiGrid(run.Path("m.asc")).at(1, 2), 36.5);
  EXPECT_NE(day_means[0].find("12.5"), std::string::npos);
  EXPECT_NE(day_sums[0].find("300"), std::string::npos);
  EXPECT_EQ(test::ReadAsciiGrid(run.Path("SumTotal_EndOf_Day_2001_01_01_t.asc")).at(1, 1), 300);
  EXPECT_EQ(test::ReadAsciiGrid(run.Path("SumTotal_EndOf_Day_2001_01_02_t.asc")).at(2, 1), 1176);
}

// A fill or rename code that is not wholly a whole number ends the section
// (code 10) with the generic entry and a second naming the line read.
TEST(CouplingSection, ReadCodesAreWholeNumbers) {
  const std::string grids =
      "[zone_grid]\nzones.asc\n[elevation_model]\nzones.asc\n[standard_grids]\n0\n";
  for (const char* codes : {"1x 0", "1 0.5", "1e10 0"}) {
    SCOPED_TRACE(codes);
    const std::string coupling = "[ExternalCoupling]\n1\np.sem\n100\nD\n60\n1\nin.asc v " +
                                 std::string(codes) + "\n0\nt.sem\nok\n";
    test::settings_run<> run(
        test::RunControl(grids, "0\n", {1, 1, 1, 2001}, {24, 2, 1, 2001}, coupling),
        {{"zones.asc", AsciiGrid(2, 2, {1, 1, 2, kNodata})}});
    EXPECT_EQ(run.StartUp(), 10);
    EXPECT_EQ(run.diag.Find(kFatal, "error reading external (read) grid name/entity/fill code").size(),
              1u);
    EXPECT_EQ(run.diag.Find(kFatal, ", section [ExternalCoupling]: external (read) grid 1: \"in.asc v " +
                                        std::string(codes) + "\"")
                  .size(),
              1u);
  }
}

}  // namespace
}  // namespace tavro
