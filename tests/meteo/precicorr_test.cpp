// Precipitation correction: the factor by hand (10 mm at 5 °C, -2 °C and
// 0 °C with 3 m/s), cells without temperature or wind, the grid correction
// through the module (also 1 against 8 threads), the station correction with
// input variables (two stations at different temperatures; real hourly
// records of an Ammer station against factors computed in Python), the refit
// of the elevation regression against numpy.polyfit, and the Huagrahuma
// example's rain sum.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "core/diaglog.h"
#include "core/gridstore.h"
#include "meteo/meteoint.h"
#include "meteo/meteoint_fixture.h"
#include "meteo/precicorr.h"
#include "support/section_mutations.h"

namespace tavro {
namespace {

using test::meteo_fixture;
using test::section_text;

// Limit 0 °C, rain 1.05 + 0.02 u, snow 1.2 + 0.1 u.
const char kSection[] = "[precipitation_correction]\n1  do_it\n0  limit\n1.05 rain constant\n"
                        "0.02 rain slope\n1.2 snow constant\n0.1 snow slope\n";

precipitation_correction_settings Pairs() {
  precipitation_correction_settings s;
  s.do_it = 1;
  s.limit_temperature = 0;
  s.rain_constant = 1.05;
  s.rain_slope = 0.02;
  s.snow_constant = 1.2;
  s.snow_slope = 0.1;
  return s;
}

// By hand: rain 1.05 + 0.02 * 3 = 1.11; snow 1.2 + 0.1 * 3 = 1.5; 0 °C is
// not above the limit. A missing temperature counts as rain, a missing wind
// as calm; a missing precipitation stays missing. Before, a wind cell of
// -9999 made the factor -198.93 and 10 mm became -1989.3 mm.
TEST(precicorr_kernel, CellsByHand) {
  const precipitation_correction_settings s = Pairs();
  const struct {
    const char* name;
    double p, t, u, expected;
  } cases[] = {
      {"rain", 10, 5, 3, 11.1},
      {"snow", 10, -2, 3, 15.0},
      {"at the limit: snow", 10, 0, 3, 15.0},
      {"calm rain", 10, 5, 0, 10.5},
      {"wind missing", 10, 5, -9999, 10.5},
      {"temperature missing", 10, -9999, 3, 11.1},
      {"both missing", 10, -9999, -9999, 10.5},
      {"precipitation missing (grid nodata)", -9999, 5, 3, -9999},
      {"precipitation missing (below -N)", -1000, 5, 3, -1000},
      {"zero", 0, -5, 3, 0},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(CorrectPrecipitationCell(s, c.p, c.t, c.u, -9999, 999), c.expected, 1e-12) << c.name;
}

// --- the refit of the regression ------------------------------------------------------------

// Temperature 10 °C at sea level falling by 6.5 K/km (snow above 1384.6 m
// with a limit of 1 °C), wind 2 m/s plus 1 m/s per km.
double LapseFactor(double z) {
  precipitation_correction_settings s = Pairs();
  s.limit_temperature = 1;
  return PrecipitationCorrectionFactor(s, 10 - 0.0065 * z, 2 + 0.001 * z);
}

// Expected values from numpy.polyfit(z, f(z) * (a + b z), 1) over the sample
// elevations (lower line 0, 50, ..., 500 m; upper line 1500, 1600, ...,
// 3000 m, i.e. up to 2 h_up; middle line 0, 100, ..., 1000 m; upper line
// 1000, ..., 2000 m), f as LapseFactor, then the joins and crossings by the
// same formulas in Python (numpy 1.24.2).
TEST(precicorr_kernel, RefitMatchesPolyfit) {
  {
    // Three layers: lower and upper refitted, the middle joins them.
    regression_lines in;
    in.h_low = 500;
    in.h_up = 1500;
    in.a1 = 2;
    in.b1 = 0.004;
    in.a3 = 1;
    in.b3 = 0.002;
    const regression_lines out = CorrectRegressionLines(in, 2500, LapseFactor);
    EXPECT_NEAR(out.a1, 2.1770000000000014, 1e-10);
    EXPECT_NEAR(out.b1, 0.004440000000000002, 1e-13);
    EXPECT_NEAR(out.a2, 3.530500000000005, 1e-10);
    EXPECT_NEAR(out.b2, 0.0017329999999999952, 1e-13);
    EXPECT_NEAR(out.a3, 0.4299999999999953, 1e-10);
    EXPECT_NEAR(out.b3, 0.0038000000000000013, 1e-13);
    EXPECT_EQ(out.h_low, 500);
    EXPECT_EQ(out.h_up, 1500);
  }
  {
    // h_low 0: the middle and upper lines, h_up moves to their crossing.
    regression_lines in;
    in.h_low = 0;
    in.h_up = 1000;
    in.a1 = 5;
    in.a2 = 2;
    in.b2 = 0.006;
    in.a3 = 8;
    in.b3 = 0;
    const regression_lines out = CorrectRegressionLines(in, 2000, LapseFactor);
    EXPECT_EQ(out.a1, 5);
    EXPECT_EQ(out.b1, 0);
    EXPECT_NEAR(out.a2, 2.1620000000000013, 1e-10);
    EXPECT_NEAR(out.b2, 0.006700000000000001, 1e-13);
    EXPECT_NEAR(out.a3, 3.934545454545463, 1e-10);
    EXPECT_NEAR(out.b3, 0.004863999999999999, 1e-13);
    EXPECT_NEAR(out.h_up, 965.4387007328214, 1e-7);
  }
}

// Flat lines are refitted too (a constant regression is what one station
// gives), the middle line is sampled only over a positive height, and the
// upper line takes at most 1000 samples however close max_elevation lies to
// h_up. Before, h_up 0 never ended and h_up 2000 with 2000.001 m took 2e7
// samples; flat lines stayed uncorrected.
TEST(precicorr_kernel, DegenerateHeightsEndAndFlatLinesAreCorrected) {
  const auto constant = [](double) { return 1.05; };
  {
    regression_lines in;  // one station: 10 everywhere, h_up at L = 1000
    in.h_up = 1000;
    in.a1 = in.a2 = in.a3 = 10;
    const regression_lines out = CorrectRegressionLines(in, 2000, constant);
    EXPECT_NEAR(out.a2, 10.5, 1e-12);
    EXPECT_NEAR(out.b2, 0, 1e-15);
    EXPECT_NEAR(out.a3, 10.5, 1e-12);
    EXPECT_NEAR(out.b3, 0, 1e-15);
    EXPECT_EQ(out.h_up, 1000);
  }
  {
    regression_lines in;  // h_up 0: only the upper line
    in.a1 = in.a2 = in.a3 = 4;
    const regression_lines out = CorrectRegressionLines(in, 1500, constant);
    EXPECT_EQ(out.a2, 4);
    EXPECT_NEAR(out.a3, 4.2, 1e-12);
    EXPECT_EQ(out.h_up, 0);
  }
  {
    regression_lines in;  // negative h_up with h_low 0: a2, b2 and h_up kept
    in.h_up = -50;
    in.a2 = 3;
    in.b2 = 0.01;
    in.a3 = 2;
    in.b3 = 0.001;
    const regression_lines out = CorrectRegressionLines(in, 1000, LapseFactor);
    EXPECT_EQ(out.a2, 3);
    EXPECT_EQ(out.b2, 0.01);
    EXPECT_EQ(out.h_up, -50);
    EXPECT_NE(out.a3, 2);
  }
  const std::vector<double> z = UpperSampleElevations(2000, 2000.001);
  ASSERT_EQ(z.size(), static_cast<std::size_t>(kMaxUpperSamples));
  EXPECT_EQ(z.front(), 2000);
  EXPECT_NEAR(z.back(), 4000, 1e-9);
  EXPECT_EQ(UpperSampleElevations(1500, 2500).size(), 16u);  // 1500 .. 3000 by 100
  EXPECT_EQ(UpperSampleElevations(1000, 2000).size(), 11u);
  EXPECT_TRUE(UpperSampleElevations(2000, 2000).empty());
  EXPECT_EQ(LowerSampleElevations(500).size(), 11u);
  EXPECT_NEAR(LowerSampleElevations(500).back(), 500, 1e-12);
  EXPECT_TRUE(LowerSampleElevations(0).empty());
}

// --- the module --------------------------------------------------------------------------------

class precicorr : public ::testing::Test, public meteo_fixture {
 protected:
  // A station file of one record per row of values, dated hours 1, 2, ...
  // of 1 January 2001; stations (x, y, altitude).
  std::string Stations(const std::vector<std::vector<double>>& stations,
                       const std::vector<std::vector<double>>& values,
                       const std::vector<model_date>& dates = {}) {
    std::ostringstream out;
    out << std::setprecision(17) << "test stations\nYYYY MM DD HH";
    for (const auto& s : stations) out << " " << s[2];
    out << "\nYYYY MM DD HH";
    for (const auto& s : stations) out << " " << s[0];
    out << "\nYYYY MM DD HH";
    for (const auto& s : stations) out << " " << s[1];
    out << "\nnames\n";
    for (std::size_t i = 0; i < values.size(); ++i) {
      const model_date d = dates.empty() ? model_date{static_cast<long>(i + 1), 1, 1, 2001} : dates[i];
      out << d.year << " " << d.month << " " << d.day << " " << d.hour;
      for (double v : values[i]) out << " " << v;
      out << "\n";
    }
    const std::string path = Path("st" + std::to_string(files_++) + ".txt");
    std::ofstream(path) << out.str();
    return path;
  }
  void AddVariable(const std::string& name, const std::string& method, const std::string& file,
                   const std::string& method_line = "none") {
    section_text s;
    s.name = name;
    s.method = method;
    s.station_lines = {file};
    s.method_line = method_line;
    s.result = name + ".asc";
    control_ += s.Text();
  }
  // Writes the control file and builds the variables in the order added.
  void Build(const std::vector<std::string>& names, const std::string& section = kSection) {
    Control(control_ + section);
    names_ = {""};
    pointers_ = {nullptr};
    for (const auto& n : names) {
      variables_.push_back(Make(n));
      ASSERT_TRUE(variables_.back());
      names_.push_back(n);
      pointers_.push_back(variables_.back().get());
    }
  }
  std::unique_ptr<precicorrclass> Correction(int& error) {
    values.section_name = "precipitation_correction";
    auto c = std::make_unique<precicorrclass>(error, values, pointers_.data(), &names_,
                                              static_cast<int>(names_.size()) - 1, 1);
    c->SetMaxElevation(3000);
    return c;
  }
  meteointerpol& Variable(std::size_t i) { return *variables_[i]; }
  void TearDown() override {
    for (auto& v : variables_) v->ReleaseModule();
  }

  std::string control_;
  std::vector<std::unique_ptr<meteointerpol>> variables_;
  std::vector<meteointerpol*> pointers_;
  std::vector<std::string> names_;
  int files_ = 0;
};

// Two stations with 2 mm, one at 5 °C and one at -2 °C, 3 m/s everywhere:
// 2.22 and 3.0 mm. The nearest-station grid must then show both: before,
// the record's "all values equal" flag stayed set and every cell got 2.22.
TEST_F(precicorr, StationsAtDifferentTemperaturesGiveDifferentCells) {
  const std::vector<std::vector<double>> at{{50, 250, 100}, {350, 50, 300}};  // cells (1,1), (3,4)
  AddVariable("precipitation", "4", Stations(at, {{2, 2}}));
  AddVariable("temperature", "4", Stations(at, {{5, -2}}));
  AddVariable("wind_speed", "4", Stations({{200, 150, 200}}, {{3}}));
  Build({"precipitation", "temperature", "wind_speed"});
  int error = -1;
  auto c = Correction(error);
  ASSERT_EQ(error, 0);
  EXPECT_FALSE(c->GridInputsOnly());
  c->CorrectStationData();
  const station_file_state& f = Variable(0).StationFile(0);
  EXPECT_NEAR(f.values[1], 2.22, 1e-12);
  EXPECT_NEAR(f.values[2], 3.0, 1e-12);
  EXPECT_EQ(f.all_values_equal, 0);
  Variable(0).InterpolateStep(1, 1, 1, 2001);
  EXPECT_NEAR(Variable(0).ResultGrid()[1][1], 2.22, 1e-12);
  EXPECT_NEAR(Variable(0).ResultGrid()[3][4], 3.0, 1e-12);
}

// Without "temperature" and "wind_speed" the rain constant alone applies;
// a missing station value stays missing; do_it 0 changes nothing.
TEST_F(precicorr, WithoutTemperatureAndWindTheRainConstantApplies) {
  AddVariable("precipitation", "1", Stations({{50, 250, 100}, {350, 50, 300}}, {{4, -9999}}));
  Build({"precipitation"});
  int error = -1;
  auto c = Correction(error);
  ASSERT_EQ(error, 0);
  c->CorrectStationData();
  EXPECT_NEAR(Variable(0).StationFile(0).values[1], 4.2, 1e-12);
  EXPECT_EQ(Variable(0).StationFile(0).values[2], -1000);  // -N - 1 with N 999

  Control(control_ + "[precipitation_correction]\n0\n0\n2\n0\n2\n0\n");
  auto off = Correction(error);
  ASSERT_EQ(error, 0);
  off->CorrectStationData();
  EXPECT_NEAR(Variable(0).StationFile(0).values[1], 4.2, 1e-12);
}

// One method-10 station (10 mm) with L = 1000 m: the fitted regression is
// 10 mm at every elevation. Corrected by 1.05 it must be 10.5 mm below and
// above h_up; before, the flat upper line stayed at 10 mm.
TEST_F(precicorr, OneStationRegressionIsCorrectedAtEveryElevation) {
  AddVariable("precipitation", "10", Stations({{200, 150, 800}}, {{10}}),
              "1000 2500 100 0 50   lower, upper inversion, tolerance, overlap, cluster range");
  Build({"precipitation"});
  Variable(0).FitRegressionFromStations(0);
  int error = -1;
  auto c = Correction(error);
  ASSERT_EQ(error, 0);
  c->CorrectStationData();
  for (double z : {0.0, 500.0, 1000.0, 1500.0, 2800.0})
    EXPECT_NEAR(Variable(0).InterpolateAtPoint(-9999, -9999, z), 10.5, 1e-9) << z;
}

// A regression whose upper limit h_up (800 m) is not above its lower limit
// h_low (1000 m): the lower and upper lines are corrected, no middle line
// can join them, so it keeps its values; one WARNING says so, not one per
// step.
TEST_F(precicorr, MiddleLineOfInvertedLimitsIsKeptWithOneWarning) {
  const std::string file = Path("inverted.txt");
  std::ofstream(file) << "jr mo dy hr a1 b1 h_low a2 b2 h_up a3 b3 c0 cx cy\n"
                         "2001 1 1 1 2 0.001 1000 3 0.002 800 5 0.0005 0 0 0\n"
                         "2001 1 1 2 2 0.001 1000 3 0.002 800 5 0.0005 0 0 0\n";
  AddVariable("precipitation", "2", "unused", file);
  Build({"precipitation"});
  int error = -1;
  auto c = Correction(error);
  ASSERT_EQ(error, 0);
  for (int step = 1; step <= 2; ++step) {
    c->CorrectStationData();
    const regression_record& r = Variable(0).CurrentRegression();
    EXPECT_NEAR(r.a1, 2.1, 1e-9) << step;
    EXPECT_NEAR(r.b1, 0.00105, 1e-12) << step;
    EXPECT_EQ(r.a2, 3) << step;
    EXPECT_EQ(r.b2, 0.002) << step;
    EXPECT_NEAR(r.a3 + r.b3 * 2000, 1.05 * (5 + 0.0005 * 2000), 1e-9) << step;
    Variable(0).ReadNextRecord();
  }
  EXPECT_EQ(cap.Find(kWarning, "has its upper limit h_up 800 m not above its lower limit h_low "
                               "1000 m, so the middle line between them is not corrected")
                .size(),
            1u);
}

// With one factor everywhere (no temperature, no wind: 1.05) method 11's
// value at any point, regression and IDW alike, is 1.05 times that of the
// same, uncorrected stations, in every step: the correction does not
// accumulate. Three stations give no trend plane, which the factor would not
// scale.
TEST_F(precicorr, ConstantFactorScalesRegressionAndStationsInEveryStep) {
  const std::string file =
      Stations({{0, 0, 400}, {400, 300, 600}, {-300, 800, 1200}}, {{2, 3, 5}, {1, 4, 9}});
  const std::string fit = "1000 2000 100 0 50";
  AddVariable("precipitation", "11", file, fit);
  AddVariable("reference", "11", file, fit);
  Build({"precipitation", "reference"});
  int error = -1;
  auto c = Correction(error);
  ASSERT_EQ(error, 0);
  for (int step = 1; step <= 2; ++step) {
    for (auto& v : variables_) v->FitRegressionFromStations(0);
    c->CorrectStationData();
    for (const auto& point : std::vector<std::vector<double>>{
             {50, 250, 100}, {350, 50, 800}, {200, 150, 1500}, {-9999, -9999, 2500}})
      EXPECT_NEAR(Variable(0).InterpolateAtPoint(point[0], point[1], point[2]),
                  1.05 * Variable(1).InterpolateAtPoint(point[0], point[1], point[2]), 1e-9)
          << "step " << step << " z " << point[2];
    for (auto& v : variables_) v->ReadNextRecord();
  }
}

// "temperature" only as a grid: the station values cannot be corrected and
// are not (superposition off); one WARNING says why at construction. The
// grid correction still works then.
TEST_F(precicorr, TemperatureOnlyAsGridWarnsAndLeavesStations) {
  AddVariable("precipitation", "1", Stations({{50, 250, 100}}, {{4}}));
  Build({"precipitation"});
  Register(20, "temperature", Grid([](int, int c) { return c <= 2 ? 5.0 : -2.0; }), "t.asc");
  int error = -1;
  auto c = Correction(error);
  ASSERT_EQ(error, 0);
  EXPECT_TRUE(c->GridInputsOnly());
  EXPECT_TRUE(cap.Has(kWarning,
                      "precipitation_correction: \"temperature\" exists only as a grid, not "
                      "as an input variable, so the station values of the precipitation are not "
                      "corrected; the precipitation is corrected only when the regional "
                      "superposition is switched on"));
  c->CorrectStationData();
  EXPECT_EQ(Variable(0).StationFile(0).values[1], 4);
  Variable(0).InterpolateStep(1, 1, 1, 2001);
  c->CorrectGrid(1, 1, 1, 2001);
  EXPECT_NEAR(Variable(0).ResultGrid()[2][1], 4 * 1.05, 1e-12);
  EXPECT_NEAR(Variable(0).ResultGrid()[2][4], 4 * 1.2, 1e-12);
}

TEST_F(precicorr, NoPrecipitationGridEndsWith33) {
  Build({});
  int error = -1;
  Correction(error);
  EXPECT_EQ(error, 33);
  EXPECT_TRUE(FatalNames({"precipitation not found in memory"}));
}

// The factors and the limit temperature have their bounds when the
// correction is on; a switched-off section may hold any numbers. A line
// missing or repeated ends the run, naming a line at or after the change.
TEST_F(precicorr, SectionLinesAndBounds) {
  Build({});
  const auto make = [&](const std::string& text) {
    Control(text);
    int error = -1;
    Correction(error);
    return error;
  };
  const std::string on = kSection;
  const struct {
    const char* name;
    std::string from, to;
    int code;
    const char* fatal;
  } cases[] = {
      {"rain factor 0", "1.05 rain constant", "0 rain constant", 17,
       "the rain factor at wind speed 0 0 must be above 0 and at most 10"},
      {"negative snow slope", "0.1 snow slope", "-0.1 snow slope", 17,
       "the snow factor increase per m/s -0.1 must be at least 0 and at most 1"},
      {"limit temperature of 30", "0  limit", "30  limit", 17,
       "the limit temperature 30 must be at least -10 and at most 10"},
      {"off with a factor 0", "1  do_it\n0  limit\n1.05", "0  do_it\n0  limit\n0", 0, ""},
  };
  for (const auto& c : cases) {
    std::string text = on;
    text.replace(text.find(c.from), c.from.size(), c.to);
    EXPECT_EQ(make(text), c.code) << c.name;
    if (*c.fatal) {
      EXPECT_TRUE(FatalNames({c.fatal})) << c.name;
    }
  }
  test::ExpectEveryLineMutationRefused(cap, on, 2, 7, "[precipitation_correction]", make);
}

// Grid mode on the fixture's cells: hand values per cell, nodata cells,
// a cell of another instance ("MPIRegions") and the catchment columns.
TEST_F(precicorr, GridCellsByHand) {
  Build({});
  grid p = Grid([](int, int) { return 10.0; });
  p[1][4] = -9999;
  grid t = Grid([](int, int c) { return c == 1 ? 5.0 : c == 2 ? -2.0 : 0.0; });
  t[3][3] = -9999;
  grid u = Grid([](int, int) { return 3.0; });
  u[2][3] = -9999;
  grid mpi = Grid([](int, int) { return 0.0; });
  mpi[3][1] = 1;
  Register(20, "precipitation", p, "p.asc");
  Register(21, "temperature", t, "t.asc");
  Register(22, "wind_speed", u, "u.asc");
  Register(23, "MPIRegions", mpi, "mpi.asc");
  ranges[2] = column_range{1, 3};  // column 4 of row 2 lies outside the catchment
  int error = -1;
  Control("[precipitation_correction]\n0\n0\n2\n0\n2\n0\n");
  Correction(error)->CorrectGrid(1, 1, 1, 2001);  // switched off
  ASSERT_EQ(error, 0);
  EXPECT_EQ(p[1][1], 10);
  Control(kSection);
  auto c = Correction(error);
  ASSERT_EQ(error, 0);
  c->CorrectGrid(1, 1, 1, 2001);
  const double expected[4][5] = {{},
                                 {0, 11.1, 15.0, 15.0, -9999},
                                 {0, 11.1, 15.0, 12.0 /* calm snow */, 10},
                                 {0, 10 /* other instance */, 15.0, 11.1 /* rain */, 15.0}};
  for (int r = 1; r <= kRows; ++r)
    for (int col = 1; col <= kCols; ++col)
      EXPECT_NEAR(p[r][col], expected[r][col], 1e-12) << r << "," << col;
}

// The grid correction on 1 and on 8 threads: bitwise the same grid.
TEST_F(precicorr, GridIsTheSameOnOneAndEightThreads) {
  Build({});
  const int n = 400;
  memory_handling memory;
  values.nrows = values.ncols = n;
  values.last_row = n;
  std::vector<column_range> wide(n + 1, column_range{1, n});
  values.column_ranges = wide.data();
  const auto make = [&](auto value) {
    grid g = memory.matrix(1, n, 1, n, n);
    for (int r = 1; r <= n; ++r)
      for (int col = 1; col <= n; ++col) g[r][col] = value(r, col);
    return g;
  };
  grid t = make([](int r, int c) { return std::sin(0.05 * r) * 5 + 0.001 * c; });
  grid u = make([](int r, int c) { return (r * 7 + c * 13) % 11 * 0.7; });
  std::vector<double> results[2];
  for (int run = 0; run < 2; ++run) {
    omp_set_num_threads(run == 0 ? 1 : 8);
    grid p = make([](int r, int c) { return 0.1 * ((r * 31 + c * 17) % 97); });
    Register(20, "precipitation", p, "p.asc");
    Register(21, "temperature", t, "t.asc");
    Register(22, "wind_speed", u, "u.asc");
    int error = -1;
    auto c = Correction(error);
    ASSERT_EQ(error, 0);
    c->CorrectGrid(1, 1, 1, 2001);
    for (int r = 1; r <= n; ++r) results[run].insert(results[run].end(), &p[r][1], &p[r][1] + n);
    memory.FreeMatrix(p, 1, n, 1, n);
  }
  omp_set_num_threads(omp_get_num_procs());
  memory.FreeMatrix(t, 1, n, 1, n);
  memory.FreeMatrix(u, 1, n, 1, n);
  EXPECT_EQ(results[0], results[1]);
}

// Station 2 of the Upper Ammer data (Hohenpeissenberg, 977 m), 23-25 May
// 2013: its precipitation, temperature and wind as one-station input
// variables, limit 1 °C, the pairs above. Expected: every wet hour's f P,
// computed in Python from the same rows (f = 1.05 + 0.02 u above 1 °C, else
// 1.2 + 0.1 u); 8.8 mm become 10.563 mm. The seven wet hours from 24 May
// 13:00 to 25 May 00:00 at 0.4-0.9 °C take the snow pair.
TEST_F(precicorr, AmmerStationTwoOverThreeDays) {
  std::ifstream in(test::DataPath("meteo/ammer_station2_may2013.csv"));
  ASSERT_TRUE(in);
  std::string line;
  std::getline(in, line);  // header: Date,Prec,WindS,AirT
  std::vector<model_date> dates;
  std::vector<std::vector<double>> p, t, u;
  while (std::getline(in, line)) {
    int day = 0, month = 0, year = 0, hour = 0, minute = 0;
    double prec = 0, wind = 0, air = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "%d/%d/%d %d:%d,%lf,%lf,%lf", &day, &month, &year, &hour,
                          &minute, &prec, &wind, &air),
              8)
        << line;
    // Stamps mark the start of the hour; the files take its end (1..24).
    dates.push_back(model_date{hour + 1, day, month, year});
    p.push_back({prec});
    t.push_back({air});
    u.push_back({wind});
  }
  ASSERT_EQ(dates.size(), 72u);
  const std::vector<std::vector<double>> at{{650577, 5296129, 977}};
  start = dates.front();
  values.end = dates.back();
  AddVariable("precipitation", "4", Stations(at, p, dates));
  AddVariable("temperature", "4", Stations(at, t, dates));
  AddVariable("wind_speed", "4", Stations(at, u, dates));
  Build({"precipitation", "temperature", "wind_speed"},
        "[precipitation_correction]\n1\n1\n1.05\n0.02\n1.2\n0.1\n");
  int error = -1;
  auto c = Correction(error);
  ASSERT_EQ(error, 0);
  // (day, source hour) -> f P from Python.
  const struct {
    int day, hour;
    double corrected;
  } wet[] = {{23, 0, 0.1114},  {23, 13, 0.1102}, {23, 18, 0.444},  {23, 19, 1.254},
             {23, 20, 0.3432}, {24, 13, 0.441},  {24, 14, 0.9008}, {24, 15, 1.3152},
             {24, 16, 1.5708}, {24, 17, 0.7574}, {24, 18, 0.532},  {24, 19, 0.556},
             {24, 20, 0.423},  {24, 21, 0.852},  {24, 22, 0.7},    {24, 23, 0.11},
             {25, 0, 0.142}};
  double total = 0, raw = 0;
  std::size_t matched = 0;
  for (std::size_t i = 0; i < dates.size(); ++i) {
    const model_date d = test::RecordDate(Variable(0));
    ASSERT_EQ(MakeDateKey(d), MakeDateKey(dates[i]));
    raw += Variable(0).StationFile(0).values[1];
    c->CorrectStationData();
    const double v = Variable(0).StationFile(0).values[1];
    total += v;
    double expected = 0;
    for (const auto& w : wet)
      if (w.day == d.day && w.hour + 1 == d.hour) {
        expected = w.corrected;
        ++matched;
      }
    EXPECT_NEAR(v, expected, 1e-12) << d.day << "." << d.month << " " << d.hour;
    for (auto& var : variables_) var->ReadNextRecord();
  }
  EXPECT_EQ(matched, std::size(wet));
  EXPECT_NEAR(raw, 8.8, 1e-9);
  EXPECT_NEAR(total, 10.563, 1e-9);
}

// The Huagrahuma example corrects its one gauge (no temperature, no wind:
// factor 1.05): the run's rain sum is 1.05 times the sum of the station
// file, summed by awk, on every catchment cell: 543.78 mm instead of
// 517.88 mm.
TEST(precicorr_example, HuagrahumaRainSumIsCorrected) {
  const std::filesystem::path source = test::DataPath("../../examples/huagrahuma");
  test::scratch_dir dir;
  std::filesystem::copy(source, dir.path(), std::filesystem::copy_options::recursive);
  std::filesystem::remove_all(dir.path() / "output");
  std::filesystem::create_directories(dir.path() / "output");
  // Without the soil model, which this check does not need, and the
  // discharge routing of its runoff.
  std::string control = test::ReadFile(dir / "huagrahuma.ctl");
  for (const std::string module : {"unsatzon_model", "routing_model"}) {
    const std::string on = "[" + module + "]\n1 ";
    ASSERT_NE(control.find(on), std::string::npos) << module;
    control.replace(control.find(on), on.size(), "[" + module + "]\n0 ");
  }
  test::WriteFile(dir / "huagrahuma.ctl", control);
  const auto run = test::RunTavro({"huagrahuma.ctl", "-diagfile:output/diag.xml"}, dir.path());
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const auto sum = test::RunShell("awk 'NR > 5 && $5 > -9999 { s += $5 } END { printf \"%.10f\", s }' '" +
                                  (dir / "rain_station.txt") + "'");
  const double gauge = std::stod(sum.output);
  EXPECT_NEAR(gauge, 517.88, 0.005);
  EXPECT_NEAR(1.05 * gauge, 543.78, 0.005);
  std::ifstream grid(dir / "output/precipitation.sum");
  ASSERT_TRUE(grid) << "no output/precipitation.sum";
  std::string key;
  double nodata = -9999;
  for (int i = 0; i < 6; ++i) {
    double value = 0;
    grid >> key >> value;
    if (key == "NODATA_value" || key == "nodata_value") nodata = value;
  }
  long cells = 0;
  for (double v = 0; grid >> v;) {
    if (v == nodata) continue;
    ++cells;
    // The sum is written with three decimals: 543.775 for 543.77526.
    EXPECT_NEAR(v, 1.05 * gauge, 0.0006);
    if (std::fabs(v - 1.05 * gauge) > 0.0006) break;
  }
  EXPECT_GT(cells, 100);
}

}  // namespace
}  // namespace tavro
