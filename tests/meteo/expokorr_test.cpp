// Tests of the radiation and temperature correction module on a few cells:
// its section and errors, the grids it registers, the radiation ratio on
// flat ground and on a slope turned toward the sun (against the geometry of
// the sun's position), shadows of a wall, dark and daily steps, the run
// interval with "corr_temperature" changed in place in between, the night
// temperature of a switched-off module, and one result for any thread count.
#include "meteo/expokorr.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/diaglog.h"
#include "core/gridstore.h"
#include "core/solar.h"
#include "support/diag_capture.h"
#include "support/module_world.h"
#include "support/section_mutations.h"
#include "support/storage_mutation.h"
#include "support/test_support.h"

namespace tavro {
namespace {

using test::diag_capture;

constexpr double kNodata = -9999;

// The section: flow control, time step, then the module's ten values.
struct section_values {
  int flow_control = 1;
  int time_step = 60;
  std::string method = "2";
  double tkorr = 3;
  int run_interval = 1;
  std::string splittings = "1";
  bool cut_last = false;  // the file ends before the tenth value
};

std::string SectionText(const section_values& s) {
  std::string t = "[other]\n1\n60\n[radiation_correction]\n" + std::to_string(s.flow_control) +
                  " flow control\n" + std::to_string(s.time_step) + " time step\n";
  if (s.flow_control == 0) return t;
  t += s.method + " method\ntkorr.grd name\n0 writecode\n" + std::to_string(s.tkorr) +
       " Tkorr\nexkorr.grd name\n0 writecode\nshadow.grd name\n0 writecode\n" +
       std::to_string(s.run_interval) + " run interval\n";
  if (!s.cut_last) t += s.splittings + " splittings\n";
  return t;
}

class expokorr_fixture : public ::testing::Test, protected test::module_world {
 protected:
  void SetUpGrid(int nrows, int ncols) {
    Open(nrows, ncols, cap.log(), cap.dir().path(), "radiation_correction", 25.0);
    values.control_file_path = cap.dir() / "control.$$$";
    values.latitude = 47.6;
    values.longitude = 11.0;
    values.reference_meridian = 15.0;
    values.end = model_date{24, 31, 12, 2013};
    zone = Add(1, "zonegrid", 1.0);
    dem = Add(2, "[elevation_model]", 500.0);
    aspect = Add(3, "slope_aspect", 180.0);
    slope = Add(4, "slope_angle", 0.0);
    temperature = Add(5, "temperature", 15.0);
  }
  ~expokorr_fixture() override {
    if (module) module->ReleaseModule();
    module.reset();
  }

  grid Add(int index, const std::string& identifier, double value) {
    grid g = Grid(value);
    Register(index, identifier, g);
    store[index].file_name = identifier;
    return g;
  }

  int Make(const section_values& s) {
    test::WriteFile(values.control_file_path, SectionText(s));
    int error = -1;
    module = std::make_unique<expokorrklasse>(error, values, nullptr, 0);
    return error;
  }
  grid Of(expokorr_grid_row row) const { return module->Grid(row); }

  diag_capture cap;
  std::unique_ptr<expokorrklasse> module;
  grid zone = nullptr, dem = nullptr, aspect = nullptr, slope = nullptr, temperature = nullptr;
};

// Sun of the sub-interval 12 to 13 h (data time) on 15 June at the fixture's
// place.
void NoonSun(double& azimuth, double& elevation) {
  SunPosition(15, 6, azimuth, elevation, 47.6, 11.0, 12.5, 15.0);
}

TEST_F(expokorr_fixture, FlatGroundGetsOneAndASlopeTurnedToTheSunItsGeometricRatio) {
  SetUpGrid(3, 4);
  double azimuth = 0, elevation = 0;
  NoonSun(azimuth, elevation);
  aspect[2][2] = azimuth * 180 / kSolarPi;
  slope[2][2] = 20;
  aspect[2][3] = azimuth * 180 / kSolarPi + 180;  // turned away, 20° less steep than the sun
  slope[2][3] = 20;
  ASSERT_EQ(Make({}), 0);
  module->RunStep(13, 15, 6, 2013);

  const double zenith = kSolarPi / 2 - elevation;
  const double h = module->HorizontalSum();
  EXPECT_NEAR(h, std::pow(0.86, 0.9 / std::cos(zenith)) * 1367 * std::cos(zenith), 1e-6);
  const double toward = std::cos(zenith - 20 * kSolarPi / 180) / std::cos(zenith);
  const double away = std::cos(zenith + 20 * kSolarPi / 180) / std::cos(zenith);
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 4; ++c) {
      const double expected = r == 2 && c == 2 ? toward : r == 2 && c == 3 ? away : 1.0;
      EXPECT_NEAR(Of(kExpokorrCorrection)[r][c], expected, 1e-9) << r << "," << c;
      EXPECT_NEAR(Of(kExpokorrIeffMax)[r][c], expected * h, 1e-6) << r << "," << c;
      // No sunshine grid: q = 0.5.
      EXPECT_NEAR(Of(kExpokorrCorrTemperature)[r][c], 15 + 3 * 0.5 * std::log(expected), 1e-9);
      EXPECT_EQ(Of(kExpokorrShadow)[r][c], 0.0);
    }
  EXPECT_GT(toward, 1.05);  // cos 4° / cos 24°
}

// With a sunshine grid an overcast cell (relative sunshine below 0.1) is lit
// like the horizontal, and the temperature correction scales with the
// cell's sunshine instead of 0.5.
TEST_F(expokorr_fixture, SunshineDecidesOvercastSlopesAndScalesTheTemperature) {
  SetUpGrid(1, 3);
  grid sunshine = Add(6, "sunshine_duration", 0.8);
  double azimuth = 0, elevation = 0;
  NoonSun(azimuth, elevation);
  for (int c = 1; c <= 2; ++c) {
    aspect[1][c] = azimuth * 180 / kSolarPi;
    slope[1][c] = 30;
  }
  sunshine[1][1] = 0.05;
  ASSERT_EQ(Make({}), 0);
  module->RunStep(13, 15, 6, 2013);
  const double zenith = kSolarPi / 2 - elevation;
  const double toward = std::cos(zenith - 30 * kSolarPi / 180) / std::cos(zenith);
  EXPECT_NEAR(Of(kExpokorrCorrection)[1][1], 1.0, 1e-12);
  EXPECT_NEAR(Of(kExpokorrCorrTemperature)[1][1], 15.0, 1e-12);
  EXPECT_NEAR(Of(kExpokorrCorrection)[1][2], toward, 1e-9);
  EXPECT_NEAR(Of(kExpokorrCorrTemperature)[1][2], 15 + 3 * 0.8 * std::log(toward), 1e-9);
  EXPECT_NEAR(Of(kExpokorrCorrection)[1][3], 1.0, 1e-12);
}

TEST_F(expokorr_fixture, GridsAreRegisteredInOrderAndHandedOnOnlyWithFlowControlOne) {
  for (const int flow : {1, 2}) {
    SetUpGrid(2, 2);
    section_values s;
    s.flow_control = flow;
    ASSERT_EQ(Make(s), 0) << flow;
    const int first = store.Find("radiation_correction", false);
    EXPECT_EQ(first, 6) << flow;  // the first free record
    EXPECT_EQ(store.Find("Shadow", false), first + 1);
    EXPECT_EQ(store.Find("Ieff_max", false), first + 2);
    EXPECT_EQ(store.Find("corr_temperature", false), first + 3);
    EXPECT_EQ(store.Find("temperature_night", true), 0);  // hourly step
    EXPECT_EQ(store[first].data, Of(kExpokorrCorrection));
    EXPECT_EQ(module->GetRadiationCorrectionGrid(), flow == 1 ? Of(kExpokorrCorrection) : nullptr);
    module->ReleaseModule();
    EXPECT_EQ(store.Find("radiation_correction", true), 0);
    module.reset();
  }
}

TEST_F(expokorr_fixture, MethodsDecideShadowsAndTemperature) {
  const struct {
    const char* method;
    int runs_as;
    bool corr_temperature;
    bool shadows;
  } cases[] = {{"1", 1, false, true}, {"2", 2, true, true}, {"3", 3, false, false},
               {"4", 4, true, false}, {"5", 2, true, true},  {"0", 2, true, true}};
  for (const auto& c : cases) {
    SetUpGrid(6, 5);
    // A 1000 m wall along the south edge: at noon in June (the sun about
    // 65° high, nearly south) its shadow reaches 1000 / tan 65° = 466 m,
    // farther than the five rows north of it.
    for (int col = 1; col <= 5; ++col) dem[6][col] = 1500;
    section_values s;
    s.method = c.method;
    const std::size_t warnings = cap.Find(kWarning, "is not 1..4").size();
    ASSERT_EQ(Make(s), 0) << c.method;
    EXPECT_EQ(module->Settings().method, c.runs_as) << c.method;
    EXPECT_EQ(store.Find("corr_temperature", true) > 0, c.corr_temperature) << c.method;
    EXPECT_EQ(cap.Find(kWarning, "is not 1..4").size() - warnings,
              c.runs_as != std::stoi(c.method) ? 1u : 0u)
        << c.method;
    module->RunStep(13, 15, 6, 2013);
    for (int r = 1; r <= 5; ++r)
      for (int col = 1; col <= 5; ++col) {
        EXPECT_EQ(Of(kExpokorrShadow)[r][col], c.shadows ? 1.0 : 0.0) << c.method;
        EXPECT_NEAR(Of(kExpokorrCorrection)[r][col], c.shadows ? 0.0 : 1.0, 1e-12) << c.method;
      }
    for (int col = 1; col <= 5; ++col) EXPECT_NEAR(Of(kExpokorrCorrection)[6][col], 1.0, 1e-12);
    if (c.corr_temperature && c.shadows) {  // shadowed: ratio 0 with sun in the step
      EXPECT_NEAR(Of(kExpokorrCorrTemperature)[1][1], 15 + 3 * 0.5 * std::log(0.2), 1e-12);
    }
    module->ReleaseModule();
    module.reset();
  }
}

// One-minute sub-intervals of an hour around noon sum to what one sub-interval
// gives (the beam changes little within the hour): exactly the sixty minutes
// of the step, none beyond its end.
TEST_F(expokorr_fixture, ShortSubIntervalsCoverTheStepExactly) {
  double sums[2] = {0, 0};
  const char* splittings[2] = {"1", "60"};
  for (int i = 0; i < 2; ++i) {
    SetUpGrid(1, 1);
    section_values s;
    s.splittings = splittings[i];
    ASSERT_EQ(Make(s), 0);
    module->RunStep(13, 15, 6, 2013);
    sums[i] = module->HorizontalSum();
    module->ReleaseModule();
    module.reset();
  }
  EXPECT_NEAR(sums[1], sums[0], 0.005 * sums[0]);  // one minute more would add 1.7 %
}

TEST_F(expokorr_fixture, StepWithoutSunGivesZeroAndLeavesTheTemperature) {
  SetUpGrid(2, 3);
  slope[1][1] = 30;
  section_values s;
  s.splittings = "3";
  ASSERT_EQ(Make(s), 0);
  module->RunStep(2, 15, 6, 2013);  // 1 to 2 h
  EXPECT_EQ(module->HorizontalSum(), 0.0);
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= 3; ++c) {
      EXPECT_EQ(Of(kExpokorrCorrection)[r][c], 0.0);
      EXPECT_EQ(Of(kExpokorrCorrTemperature)[r][c], 15.0);
    }
}

// Methods 1 and 2 cast the shadows of every catchment cell, whatever
// instance owns it, so every such cell starts a sub-interval lit; methods 3
// and 4 clear only the cells of this instance. A cell of another instance
// (MPIRegions 1) shadowed before a dark step shows whether it was cleared.
TEST_F(expokorr_fixture, ShadowsOfOtherInstancesClearedOnlyWhereTheyAreCast) {
  const struct {
    const char* method;
    double other_cell;
  } cases[] = {{"1", 0.0}, {"2", 0.0}, {"3", 1.0}, {"4", 1.0}};
  for (const auto& k : cases) {
    SetUpGrid(2, 3);
    grid regions = Add(6, "MPIRegions", 0.0);
    regions[1][2] = 1;
    section_values s;
    s.method = k.method;
    ASSERT_EQ(Make(s), 0) << k.method;
    for (int r = 1; r <= 2; ++r)
      for (int c = 1; c <= 3; ++c) Of(kExpokorrShadow)[r][c] = 1;
    module->RunStep(2, 15, 6, 2013);  // 1 to 2 h: dark, nothing cast
    EXPECT_EQ(Of(kExpokorrShadow)[1][2], k.other_cell) << k.method;
    EXPECT_EQ(Of(kExpokorrShadow)[2][2], 0.0) << k.method;
    module->ReleaseModule();
    module.reset();
  }
}

// A daily record stamped hour 0 without offset ends at midnight: the day
// before it is lit as the day stamped 24 is.
TEST_F(expokorr_fixture, DailyStepStampedZeroSeesTheSunOfItsDay) {
  double sums[2] = {0, 0};
  const long hours[2] = {0, 24};
  for (int i = 0; i < 2; ++i) {
    SetUpGrid(2, 2);
    section_values s;
    s.time_step = 1440;
    s.splittings = "24";
    ASSERT_EQ(Make(s), 0);
    module->RunStep(hours[i], 15, 6, 2013);
    sums[i] = module->HorizontalSum();
    EXPECT_NEAR(Of(kExpokorrCorrection)[1][1], 1.0, 1e-12) << hours[i];
    module->ReleaseModule();
    module.reset();
  }
  // A clear June day at 47.6° N: several kWh/m² on the horizontal.
  EXPECT_GT(sums[1], 5000);
  EXPECT_NEAR(sums[0], sums[1], 1e-9 * sums[1]);
}

// N = 3: computed in steps 1 and 4; in between every grid keeps the values
// of step 1, "corr_temperature" too, even when another module raises it in
// place in each step (as the daily evapotranspiration does).
TEST_F(expokorr_fixture, RunIntervalKeepsTheComputedValuesAndRestoresTheTemperature) {
  SetUpGrid(2, 2);
  slope[1][2] = 25;
  section_values s;
  s.run_interval = 3;
  ASSERT_EQ(Make(s), 0);
  const long hours[] = {10, 11, 12, 13};
  double computed_t = 0, computed_exkorr = 0;
  for (int step = 0; step < 4; ++step) {
    for (int r = 1; r <= 2; ++r)
      for (int c = 1; c <= 2; ++c) temperature[r][c] = 10.0 + step;
    module->RunStep(hours[step], 15, 6, 2013);
    const double t = Of(kExpokorrCorrTemperature)[1][2];
    const double e = Of(kExpokorrCorrection)[1][2];
    if (step == 0 || step == 3) {
      EXPECT_NEAR(t, 10.0 + step + 1.5 * std::log(e), 1e-12) << step;
      EXPECT_NEAR(Of(kExpokorrCorrTemperature)[1][1], 10.0 + step, 1e-12) << step;
      computed_t = t;
      computed_exkorr = e;
    } else {
      EXPECT_EQ(t, computed_t) << step;
      EXPECT_EQ(e, computed_exkorr) << step;
      EXPECT_EQ(Of(kExpokorrCorrTemperature)[1][1], 10.0) << step;
    }
    // Another module raises the grid in place after this module's step.
    for (int r = 1; r <= 2; ++r)
      for (int c = 1; c <= 2; ++c) Of(kExpokorrCorrTemperature)[r][c] += 2;
  }
  EXPECT_NE(Of(kExpokorrCorrection)[1][2], 0.0);
}

// N = 3, restarted after step 2 from the storage content file: step 3
// keeps step 1's values and step 4 computes, as in the unbroken run; a cold
// start would compute in step 3. A file of another run interval, or one
// without the section, warns once each and starts cold; a value the state
// cannot hold ends the set-up with 71.
TEST_F(expokorr_fixture, StorageSectionKeepsTheRunIntervalAcrossARestart) {
  SetUpGrid(2, 2);
  slope[1][2] = 25;
  section_values s;
  s.run_interval = 3;
  const long hours[] = {10, 11, 12, 13};
  const auto step = [&](int k) {
    for (int r = 1; r <= 2; ++r)
      for (int c = 1; c <= 2; ++c) temperature[r][c] = 10.0 + k;
    module->RunStep(hours[k], 15, 6, 2013);
    return std::vector<double>{Of(kExpokorrCorrection)[1][2], Of(kExpokorrIeffMax)[1][2],
                               Of(kExpokorrCorrTemperature)[1][2]};
  };
  const std::string file = cap.dir() / "storage.ftz_0";
  const auto remake = [&] {
    module->ReleaseModule();
    module.reset();
    EXPECT_EQ(Make(s), 0);
  };
  ASSERT_EQ(Make(s), 0);
  step(0);
  step(1);
  std::FILE* f = std::fopen(file.c_str(), "w");
  module->WriteStorageSection(f);
  std::fclose(f);
  const std::vector<double> third = step(2), fourth = step(3);
  ASSERT_NE(third, fourth);

  remake();
  module->ReadStorageSection("storage.ftz_0", 1);
  EXPECT_EQ(step(2), third);
  EXPECT_EQ(step(3), fourth);
  remake();
  EXPECT_NE(step(2), third);  // a cold start computes at once

  // Another run interval, no section: a WARNING each, a cold start.
  const std::string text = test::ReadFile(file);
  std::string other = text;
  other.replace(other.find(" 3 (steps"), 9, " 4 (steps");
  test::WriteFile(cap.dir() / "other.ftz", other);
  test::WriteFile(cap.dir() / "old.ftz", "[routing_model]\n0\n\n");
  for (const char* name : {"other.ftz", "old.ftz"}) {
    remake();
    module->ReadStorageSection(name, 1);
    EXPECT_NE(step(2), third) << name;
  }
  EXPECT_EQ(cap.Find(kWarning, "was written with a run interval of 4 steps").size(), 1u);
  EXPECT_EQ(cap.Find(kWarning, "holds no section [radiation_correction]").size(), 1u);

  std::vector<test::storage_mutation> cases = test::SpoilWord(text, 2, 0, {"0", "4", "1.5"});
  // A ratio of a slope's to a horizontal surface's beam above its cap of
  // 5; a sum of beam above five times the solar constant over the hour.
  for (const auto& more : {test::SpoilWord(text, 4, 0, test::RefusedNumbers(true)),
                           test::SpoilWord(text, 4, 0, {"5.01", "1e30"}),
                           test::SpoilWord(text, test::LineOf(text, "Ieff_max ") + 1, 0,
                                           {"6835.01"}),
                           test::SpoilWord(text, test::LineOf(text, "Shadow ") + 1, 0, {"2"})})
    cases.insert(cases.end(), more.begin(), more.end());
  for (const test::storage_mutation& m : cases) {
    SCOPED_TRACE(m.name);
    test::WriteFile(cap.dir() / "bad.ftz", m.text);
    remake();
    EXPECT_EQ(test::ThrownCode([&] { module->ReadStorageSection("bad.ftz", 1); }), 71);
    EXPECT_TRUE(test::NamesThePlace(cap, cap.dir() / "bad.ftz", "radiation_correction", m));
  }
}

TEST_F(expokorr_fixture, SwitchedOffKeepsOnlyTheNightTemperatureOfLongSteps) {
  for (const int step_minutes : {1440, 60}) {
    SetUpGrid(2, 3);
    section_values s;
    s.flow_control = 0;
    s.time_step = step_minutes;
    ASSERT_EQ(Make(s), 0);
    EXPECT_EQ(store.Find("radiation_correction", true), 0);
    EXPECT_EQ(module->GetRadiationCorrectionGrid(), nullptr);
    const int night = store.Find("temperature_night", true);
    EXPECT_EQ(night > 0, step_minutes > 720);
    for (const double t : {4.0, -3.5}) {
      for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 3; ++c) temperature[r][c] = t + c;
      module->RunStep(24, 15, 6, 2013);
      if (night == 0) continue;
      for (int c = 1; c <= 3; ++c) EXPECT_EQ(store[night].data[2][c], t + c);
    }
    module->ReleaseModule();
    EXPECT_EQ(store.Find("temperature_night", true), 0);
    module.reset();
  }
}

// With response units only the master cell of a unit is computed (the
// others take its values later), and no shadows are cast: a unit's cells
// lie anywhere in the grid.
TEST_F(expokorr_fixture, ResponseUnitsComputeMasterCellsOnlyAndCastNoShadows) {
  SetUpGrid(4, 2);
  values.response_units = 1;
  for (int c = 1; c <= 2; ++c) dem[4][c] = 1500;  // a wall on the south edge
  Add(6, "HydrologicResponseUnits", 1.0);
  grid master = Add(7, "MasterHydrologicResponseUnits", 1.0);
  master[2][2] = kNodata;
  ASSERT_EQ(Make({}), 0);
  module->RunStep(13, 15, 6, 2013);
  for (int r = 1; r <= 4; ++r)
    for (int c = 1; c <= 2; ++c) {
      const bool computed = !(r == 2 && c == 2);
      EXPECT_NEAR(Of(kExpokorrCorrection)[r][c], computed ? 1.0 : 0.0, 1e-12) << r << "," << c;
      EXPECT_EQ(Of(kExpokorrShadow)[r][c], 0.0);
    }
  EXPECT_EQ(Of(kExpokorrCorrTemperature)[2][2], kNodata);
  module->ReleaseModule();
  module.reset();

  // The unit grids are required then.
  store[7].identifier = "not_the_master_grid";
  EXPECT_EQ(Make({}), 33);
}

TEST_F(expokorr_fixture, BadSectionsEndWithTheirCodes) {
  const struct {
    const char* name;
    std::function<void(section_values&)> change;
    bool without_aspect;
    int code;
    const char* fatal;
  } cases[] = {
      {"no sub-interval", [](section_values& s) { s.splittings = "0"; }, false, 17,
       "the number of splittings Z 0 must be at least 1 and at most 1440"},
      {"negative sub-intervals", [](section_values& s) { s.splittings = "-2"; }, false, 17,
       "the number of splittings Z -2 must be at least 1"},
      {"sub-intervals not a number", [](section_values& s) { s.splittings = "two"; }, false, 17,
       "number of splittings for"},
      {"tenth value missing", [](section_values& s) { s.cut_last = true; }, false, 17,
       "number of splittings for"},
      {"negative Tkorr", [](section_values& s) { s.tkorr = -1; }, false, 17,
       "Tkorr -1 must be at least 0 and at most 20"},
      {"run interval 0", [](section_values& s) { s.run_interval = 0; }, false, 17,
       "the run interval N 0 must be at least 1"},
      {"no slope aspect grid", [](section_values&) {}, true, 33, "slope_aspect"},
  };
  for (const auto& c : cases) {
    SetUpGrid(2, 2);
    if (c.without_aspect) store[3].identifier = "something_else";
    section_values s;
    c.change(s);
    EXPECT_EQ(Make(s), c.code) << c.name;
    EXPECT_FALSE(cap.Find(kFatal, c.fatal).empty()) << c.name;
    EXPECT_EQ(store.Find("radiation_correction", true), 0) << c.name;
    module.reset();
  }
}

// A line missing or repeated shifts the later lines: each such section
// ends the run with 17, naming a line at or after the change. Text lines:
// 4 the section line, 5 and 6 the module header, 7 to 16 the values.
TEST_F(expokorr_fixture, EveryMissingOrRepeatedLineEndsTheRun) {
  test::ExpectEveryLineMutationRefused(
      cap, SectionText({}), 5, 16, "[radiation_correction]", [&](const std::string& text) {
        SetUpGrid(2, 2);
        test::WriteFile(values.control_file_path, text);
        int error = -1;
        module = std::make_unique<expokorrklasse>(error, values, nullptr, 0);
        module.reset();
        return error;
      });
}

// The two cell loops and the shadows on a rough terrain give the same bits
// on one thread and on eight.
TEST_F(expokorr_fixture, ResultsDoNotDependOnTheThreadCount) {
  const int threads = omp_get_max_threads();
  std::vector<std::vector<double>> results[2];
  for (int run = 0; run < 2; ++run) {
    SetUpGrid(160, 180);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> u(0, 1);
    for (int r = 1; r <= nrows_; ++r)
      for (int c = 1; c <= ncols_; ++c) {
        dem[r][c] = 800 + 300 * std::sin(r / 9.0) * std::cos(c / 13.0) + 20 * u(random);
        aspect[r][c] = 360 * u(random);
        slope[r][c] = 40 * u(random);
        temperature[r][c] = 10 + u(random);
      }
    zone[5][7] = kNodata;
    section_values s;
    s.splittings = "3";
    s.time_step = 180;
    ASSERT_EQ(Make(s), 0);
    omp_set_num_threads(run == 0 ? 1 : 8);
    module->RunStep(9, 15, 6, 2013);
    module->RunStep(18, 15, 6, 2013);
    omp_set_num_threads(threads);
    for (const auto row : {kExpokorrCorrection, kExpokorrShadow, kExpokorrIeffMax,
                           kExpokorrCorrTemperature}) {
      std::vector<double> cells;
      for (int r = 1; r <= nrows_; ++r) cells.insert(cells.end(), Of(row)[r] + 1, Of(row)[r] + 1 + ncols_);
      results[run].push_back(cells);
    }
    module->ReleaseModule();
    module.reset();
  }
  for (std::size_t k = 0; k < results[0].size(); ++k)
    EXPECT_EQ(std::memcmp(results[0][k].data(), results[1][k].data(),
                          results[0][k].size() * sizeof(double)),
              0)
        << k;
  // The terrain casts shadows in the evening sun.
  double shadowed = 0;
  for (double v : results[0][1]) shadowed += v == 1.0;
  EXPECT_GT(shadowed, 0);
}

}  // namespace
}  // namespace tavro
