// The settings object's per-step grid outputs and statistics tables: zone
// means weighted by "RelCellArea" against a hand calculation and against an
// independent Python computation on a Huagrahuma cut, header lines,
// aggregation over several steps, a table larger than its line buffer, and
// every grid written once per step.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "settings/grid_fixture.h"
#include "settings/settings_run.h"

namespace tavro {
namespace {

using test::AsciiGrid;
using test::kNodata;
using test::NextHour;
using test::ReadAsciiGrid;
using test::RunControl;
using test::settings_run;

std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(test::ReadFile(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::size_t LineCount(const std::string& path) {
  std::ifstream in(path);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

// 4 columns x 3 rows. Zone 3 is one cell holding nodata; the zone grid has
// a nodata cell inside row 2's catchment columns, where the values hold
// 1000; zone 2 has a nodata hole.
const std::vector<double> kZones = {3, 1, 1, 2,  //
                                    1, kNodata, 2, 2,  //
                                    1, 1, 2, 2};
const std::vector<double> kValues = {kNodata, 2, 4, 10,  //
                                     1, 1000, 20, kNodata,  //
                                     3, 5, 40, 50};
const std::vector<double> kRelArea = {1, 1, 2, 1,  //
                                      1, kNodata, 1, 2,  //
                                      2, 1, 1, 1};

std::map<std::string, std::string> SmallFiles() {
  return {{"zones.asc", AsciiGrid(4, 3, kZones)},
          {"dem.asc", AsciiGrid(4, 3, std::vector<double>(12, 100))},
          {"vals.asc", AsciiGrid(4, 3, kValues)},
          {"rca.asc", AsciiGrid(4, 3, kRelArea)}};
}

std::string SmallGrids(const std::string& standard_grids) {
  return "[zone_grid]\nzones.asc\n[elevation_model]\ndem.asc\n[standard_grids]\n" +
         standard_grids;
}

const model_date kStart{1, 1, 1, 2001};
const model_date kEnd{24, 31, 12, 2010};

// Adds delta to every cell of g that is not nodata, as a module would change
// a grid it shares.
void AddToValidCells(grid g, int nrows, int ncols, double delta) {
  for (int r = 1; r <= nrows; ++r)
    for (int c = 1; c <= ncols; ++c)
      if (g[r][c] != kNodata) g[r][c] += delta;
}

// Hand calculation, value × relative area over the zone's valid cells:
//   zone 1: (2·1 + 4·2 + 1·1 + 3·2 + 5·1) / (1 + 2 + 1 + 2 + 1) = 22 / 7
//   zone 2: (10·1 + 20·1 + 40·1 + 50·1) / 4 = 30 (the hole does not count)
//   zone 3: no valid cell: 0
//   total:  (22 + 120) / (7 + 4) = 142 / 11
// The zone-nodata cell holding 1000 never counts. Area shares are cell
// shares: 5, 5 and 1 of 11 cells.
TEST(defaultini_output, ZoneMeansHeaderAndRegistryOfAStandardGrid) {
  settings_run<> run(RunControl(SmallGrids("4\n"
                                         "vals.asc values fillcode=0 statfile=values.stat "
                                         "statcode=2001\n"
                                         "rca.asc RelCellArea fillcode=0\n"
                                         "vals.asc quiet fillcode=0 statfile=quiet.stat\n"
                                         "vals.asc nofile fillcode=0 statcode=2001\n"),
                              "0\n", kStart, kEnd),
                   SmallFiles());
  ASSERT_EQ(run.StartUp(), 0) << run.diag.Entries().back().text;
  defaultini& s = *run.settings;

  // "statfile" without "statcode": an inactive table and no file; "statcode"
  // without "statfile": no table.
  ASSERT_NE(run.Grid("quiet").statistics, nullptr);
  EXPECT_FALSE(run.Grid("quiet").statistics->Active());
  EXPECT_FALSE(std::filesystem::exists(run.Path("quiet.stat")));
  EXPECT_EQ(run.Grid("nofile").statistics, nullptr);

  // One registered table, with its title, zone codes and area shares.
  const statistics_registry& entry = run.registry[0];
  ASSERT_NE(entry.current_values, nullptr);
  EXPECT_STREQ(entry.title, "values_submodel:(default)");
  EXPECT_EQ(entry.column_count, 4);
  EXPECT_EQ(entry.zone_codes[1], 1);
  EXPECT_EQ(entry.zone_codes[3], 3);
  EXPECT_EQ(entry.zone_codes[4], 0);
  EXPECT_DOUBLE_EQ(entry.area_shares[2], 5.0 / 11);
  EXPECT_EQ(run.registry[1].current_values, nullptr);

  model_date d = kStart;
  run.Step(d);
  EXPECT_NEAR(entry.current_values[1], 22.0 / 7, 1e-12);
  EXPECT_NEAR(entry.current_values[4], 142.0 / 11, 1e-12);
  AddToValidCells(run.Grid("values").data, 3, 4, 10);
  run.Step(d = NextHour(d));
  s.FlushStatistics();

  const std::vector<std::string> expected = {
      "YY\tMM\tDD\tHH\t\"1\"\t\"2\"\t\"3\"\ttot_average",
      "values_submodel:(default)",
      "--\t--\t--\t--\t0.4545455\t0.4545455\t0.0909091\t1.0000",
      "2001\t 1\t 1\t 1\t3.14286\t30.00000\t0.00000\t12.90909",
      "2001\t 1\t 1\t 2\t13.14286\t40.00000\t0.00000\t22.90909",
  };
  EXPECT_EQ(Lines(run.Path("values.stat")), expected);

  s.ReleaseModule();
  EXPECT_EQ(run.registry[0].current_values, nullptr);  // no pointer into freed arrays
}

// A huagra_dem cut with nodata holes, a relative cell area that varies from
// cell to cell, three tables over seven steps; zone_means.py recomputes every
// line from the same grid files.
TEST(defaultini_output, TablesOverSeveralStepsMatchAnIndependentComputation) {
  if (!test::HaveProgram("python3")) GTEST_SKIP() << "python3 not installed";
  const test::ascii_grid zones = ReadAsciiGrid(test::DataPath("settings/huagra_zones.asc"));
  const test::ascii_grid dem = ReadAsciiGrid(test::DataPath("settings/huagra_dem.asc"));
  const int nrows = zones.nrows, ncols = zones.ncols;
  std::vector<double> base(dem.values), rel(zones.values.size(), kNodata);
  int catchment = 0;
  for (int r = 1; r <= nrows; ++r)
    for (int c = 1; c <= ncols; ++c) {
      const std::size_t k = static_cast<std::size_t>((r - 1) * ncols + c - 1);
      if (zones.values[k] == kNodata) continue;
      if (++catchment % 97 == 0) base[k] = kNodata;
      rel[k] = 0.9 + 0.02 * ((7 * r + 3 * c) % 11);
    }
  const auto grid_text = [&](const std::vector<double>& v) {
    return AsciiGrid(ncols, nrows, v, zones.xll, zones.yll, zones.cellsize);
  };
  const std::vector<int> statcodes = {2003, 4002, 1001};
  std::string grids = "[zone_grid]\nzones.asc\n[elevation_model]\nzones.asc\n[standard_grids]\n4\n"
                      "rca.asc RelCellArea fillcode=0\n";
  for (int code : statcodes)
    grids += "base.asc g" + std::to_string(code) + " fillcode=0 statfile=g" +
             std::to_string(code) + ".stat statcode=" + std::to_string(code) + "\n";
  settings_run<> run(RunControl(grids, "0\n", kStart, kEnd),
                   {{"zones.asc", grid_text(zones.values)},
                    {"base.asc", grid_text(base)},
                    {"rca.asc", grid_text(rel)}});
  ASSERT_EQ(run.StartUp(), 0) << run.diag.Entries().back().text;

  // Step s: every valid cell holds its base value + 10 s.
  const int steps = 7;
  model_date d = kStart;
  for (int step = 1; step <= steps; ++step, d = NextHour(d)) {
    for (int code : statcodes)
      AddToValidCells(run.Grid(("g" + std::to_string(code)).c_str()).data, nrows, ncols, 10);
    run.Step(d);
  }
  run.settings->FlushStatistics();

  for (int code : statcodes) {
    SCOPED_TRACE("statcode " + std::to_string(code));
    const std::string name = "g" + std::to_string(code);
    const auto check = test::RunShell(
        "python3 '" + test::DataPath("core/zonestat/zone_means.py") + "' --table '" +
        run.Path(name + ".stat") + "' --zones '" + run.Path("zones.asc") + "' --values '" +
        run.Path("base.asc") + "' --relarea '" + run.Path("rca.asc") + "' --rel-rows " +
        std::to_string(nrows) + " --statcode " + std::to_string(code) +
        " --precision 5 --steps " + std::to_string(steps) + " --title '" + name +
        "_submodel:(default)'");
    EXPECT_EQ(check.output, "ok " + std::to_string(steps / (code % 1000)) + "\n");
  }
  run.settings->ReleaseModule();
}

// A total-only table buffers 43690 lines: it is appended to its file when
// the buffer is full and the rest at the end of the run, every line once.
TEST(defaultini_output, TableLargerThanItsBufferIsCompleteAfterTheRun) {
  settings_run<> run(RunControl(SmallGrids("2\nvals.asc total fillcode=0 statfile=total.stat "
                                         "statcode=1001\nrca.asc RelCellArea fillcode=0\n"),
                              "0\n", kStart, kEnd),
                   SmallFiles());
  ASSERT_EQ(run.StartUp(), 0) << run.diag.Entries().back().text;
  grid values = run.Grid("total").data;
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 4; ++c)
      if (values[r][c] != kNodata) values[r][c] = 0;

  const int capacity = 43690;
  const int steps = capacity + 7;
  std::vector<std::string> expected;
  model_date d = kStart;
  for (int step = 1; step <= steps; ++step, d = NextHour(d)) {
    AddToValidCells(values, 3, 4, 1);  // every valid cell holds step
    run.Step(d);
    char line[96];
    std::snprintf(line, sizeof line, "%2ld\t%2ld\t%2ld\t%2ld\t%.5f", d.year, d.month, d.day,
                  d.hour, static_cast<double>(step));
    expected.push_back(line);
    if (step == capacity) {
      EXPECT_EQ(LineCount(run.Path("total.stat")), 3u + capacity);
    }
  }
  EXPECT_EQ(LineCount(run.Path("total.stat")), 3u + capacity);
  run.settings->FlushStatistics();  // the end of the run

  const std::vector<std::string> lines = Lines(run.Path("total.stat"));
  ASSERT_EQ(lines.size(), 3u + steps);
  EXPECT_EQ(lines[0], "YY\tMM\tDD\tHH\ttot_average");
  EXPECT_EQ(lines[2], "--\t--\t--\t--\t1.0000");
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), lines.begin() + 3));
  EXPECT_EQ(lines.back(), expected.back());
  int flushes = 0;  // one entry per append, naming the file and the buffer bytes
  for (const auto& e : run.diag.Entries()) flushes += e.text.find("total.stat(") != std::string::npos;
  EXPECT_EQ(flushes, 2);
  run.settings->ReleaseModule();
}

// A standard and a variable grid summed over the run: each step counts once
// (a variable grid lies in the range of the standard grids too).
TEST(defaultini_output, EveryGridIsWrittenOncePerStep) {
  settings_run<> run(RunControl(SmallGrids("1\nnone ssum fillcode=0 readcode=0 defaultValue=3 "
                                         "writecode=10\n"),
                              "1\nvsum var_sum 0 2.0\n10\n0\n", kStart, kEnd),
                   SmallFiles());
  ASSERT_EQ(run.StartUp(), 0) << run.diag.Entries().back().text;
  model_date d = kStart;
  for (int step = 1; step <= 3; ++step, d = NextHour(d)) {
    if (step == 3) run.settings->SetLastPass(true);
    run.Step(d);
  }
  const test::ascii_grid standard = ReadAsciiGrid(run.Path("none.sum"));
  const test::ascii_grid variable = ReadAsciiGrid(run.Path("vsum.sum"));
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 4; ++c) {
      const bool zone = kZones[static_cast<std::size_t>((r - 1) * 4 + c - 1)] != kNodata;
      EXPECT_EQ(standard.at(r, c), zone ? 9 : kNodata) << r << "," << c;
      EXPECT_EQ(variable.at(r, c), zone ? 6 : kNodata) << r << "," << c;
    }
  run.settings->ReleaseModule();
}

}  // namespace
}  // namespace tavro
