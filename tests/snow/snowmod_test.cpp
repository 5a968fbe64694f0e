// Tests of the snow model: the section "[snow_model]" and its checks, the
// grids and tables a method makes, the seasonal factors, the elevation
// order and deposition capacity, and time steps on a small basin checked by
// hand and by the water balance (slides included), on 1 and 8 threads.
#include "snow/snowmod.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/gridstore.h"
#include "core/waterbal.h"
#include "settings/spinup.h"
#include "support/diag_capture.h"
#include "support/test_support.h"
#include "support/waterbal_expect.h"
#include "snow/snowmod_fixture.h"
#include "support/section_mutations.h"
#include "tables/landuse.h"

namespace tavro {
namespace {

using namespace testing_snow;
using test::diag_capture;

// --- the section -----------------------------------------------------------------

TEST_F(snow_basin, SectionErrorsEndWithTheirCodes) {
  const struct {
    const char* name;
    std::map<int, std::string> change;
    int code;
    const char* message;  // a FATAL entry containing this, "" for none
  } cases[] = {
      {"method 0", {{1, "0"}}, 17, "\"0\" is no snow method: the methods are 1 to 14"},
      {"method 15", {{1, "15"}}, 17, "\"15\" is no snow method"},
      {"line 42 of one character", {{1, "5"}, {42, "x"}}, 404,
       "cannot read additional parameters for snow model methods 5 to 11 from"},
      {"line 42 of two characters", {{1, "5"}, {42, "xy"}}, 0, ""},
      {"maxDepositionSlope 0", {{1, "8"}, {57, "0"}}, 405,
       "maxDepositionSlope not within parameter bounds of [0...90]"},
      {"maxDepositionSlope 90", {{1, "8"}, {57, "90"}}, 0, ""},
      {"maxDepositionSlope 90.5", {{1, "8"}, {57, "90.5"}}, 405, "Here: 90.5"},
      {"maxDepositionFactor 0", {{1, "8"}, {58, "0"}}, 406,
       "maxDepositionFactor not within parameter bounds of (0...inf). Here: 0"},
      {"minSlideSlope -1", {{1, "8"}, {59, "-1"}}, 407,
       "minSlideSlope not within parameter bounds of [0...90]. Here: -1"},
      {"minSlideSlope 0", {{1, "8"}, {59, "0"}}, 0, ""},
      {"slideMassFrac 0", {{1, "8"}, {60, "0"}}, 408, "slideMassFrac not within"},
      {"slideMassFrac 1", {{1, "8"}, {60, "1.0"}}, 0, ""},
      {"LWINcorr 3.5", {{1, "6"}, {61, "3.5"}}, 408, "LWINcorr not within"},
      {"LWOUTcorr 0", {{1, "6"}, {62, "0"}}, 408,
       "outgoing long wave radiation correction factor LWOUTcorr not within parameter bounds "
       "of (0...3.0]. Here: 0"},
      {"T0 not a number", {{4, "warm"}}, 17,
       "(T0 for) holds \"warm\" where a number is due (value 1 of 1): it is not a number"},
      {"negative transzone", {{2, "-1"}}, 17, "transzone -1 must be at least 0 and at most 10"},
      {"CWH above 1", {{5, "1.5"}}, 17, "CWH 1.5 must be at least 0 and at most 1"},
      {"RMFMAX below RMFMIN", {{11, "3"}, {12, "1"}}, 17, "RMFMAX 1 must be at least 3"},
      {"fresh snow darker than old", {{13, "0.8"}, {14, "0.4"}}, 17,
       "ALBsnow_max 0.4 must be at least 0.8 and at most 1"},
      {"two values on the C0 line", {{7, "3 2"}}, 17, "holds a further number \"2\""},
      {"a number for the rain grid's name", {{15, "0"}}, 17,
       "holds \"0\" where a name is due"},
      {"a number for the pack temperature grid's name", {{1, "5"}, {42, "17"}}, 17,
       "is a number where a name is due"},
  };
  for (const auto& k : cases) {
    std::map<int, std::string> lines = SectionLines();
    for (const auto& [line, text] : k.change) lines[line] = text;
    const int method = std::stoi(lines[1]);
    // Energy-balance methods need their grids; give them where asked.
    if (method == 5 || method == 6) {
      for (const char* id : {"cloudiness", "air_humidity", "AspectCorrectedGlobalRadiation"})
        if (store.Find(id, true) == 0) Register(id, 0, [](int, int) { return 0.5; });
    }
    EXPECT_EQ(Make(Section(lines, method >= 5 && method <= 14 ? 62 : 41)), k.code) << k.name;
    if (*k.message) {
      EXPECT_FALSE(cap.Find(kFatal, k.message).empty()) << k.name;
    }
    if (module && k.code == 0) module->ReleaseModule();
    module.reset();
  }
}

// A line of "[snow_model]" missing or repeated shifts every later line by
// one: each such section ends the run, naming a line at or after the change.
// Where the shift lets a slide parameter of methods 5 to 14 read its
// neighbour's value first, that value's own code ends it.
TEST_F(snow_basin, EveryMissingOrRepeatedLineEndsTheRun) {
  for (const char* id : {"cloudiness", "air_humidity", "AspectCorrectedGlobalRadiation"})
    Register(id, 0, [](int, int) { return 0.5; });
  const auto make = [&](const std::string& text) {
    const int error = Make(text);
    if (module && error == 0) module->ReleaseModule();
    module.reset();
    return error;
  };
  for (const char* method : {"1", "5"}) {
    std::map<int, std::string> lines = SectionLines();
    lines[1] = method;
    const int count = lines[1] == "1" ? 41 : 62;
    // Text lines: 1 the section line, 2 and 3 the module header, then the
    // section's lines 1..count.
    std::map<std::string, int> codes;
    if (count == 62) {
      codes["line 60 deleted"] = 405;   // maxDepositionSlope takes the factor 100
      codes["line 60 repeated"] = 407;  // minSlideSlope takes the factor 100
      codes["line 61 repeated"] = 407;  // minSlideSlope takes the factor 100
      codes["line 62 repeated"] = 408;  // slideMassFrac takes the slope 30
    }
    test::ExpectEveryLineMutationRefused(cap, Section(lines, count), 2, count + 3, "[snow_model]",
                                         make, codes);
  }
}

TEST_F(snow_basin, MethodsOneToFourReadFortyOneLines) {
  // Line 42 on would be "[lake_model]": methods 1 to 4 stop before it.
  ASSERT_EQ(Make(SectionLines()), 0);
  EXPECT_EQ(module->Configuration().readgrid, 0);
  EXPECT_EQ(module->GetSnowMethod(), 1);
  EXPECT_EQ(module->Configuration().C0, 3);
  // A cut section is a control-file error naming the missing line.
  module->ReleaseModule();
  module.reset();
  std::string cut = Section(SectionLines(), 40);
  EXPECT_EQ(Make(cut), 17);
  EXPECT_FALSE(cap.Find(kFatal, "readgrid forr storage grids for").empty())
      << test::ReadFile(cap.dir() / "diag.xml");
}

// The grids a restart reads back ("readgrid" 1) hold what a snow pack can:
// no more than 10 km of water on a cell, day counts of at most a thousand
// years, a pack temperature between 100 K and boiling. Beyond, the set-up
// ends (22) naming the file, the cell and the bound; the bounds are taken.
TEST_F(snow_basin, StoredSnowGridsBeyondWhatAPackHoldsAreRefused) {
  // The inputs of the energy balance (method 5), whose grids hold the
  // pack's temperatures.
  Register("cloudiness", 0, [](int, int) { return 0.3; });
  Register("air_humidity", 0, [](int, int) { return 0.5; });
  Register("AspectCorrectedGlobalRadiation", 0, [](int, int) { return 0.0; });
  std::map<int, std::string> lines = SectionLines();
  lines[41] = "1";
  const auto write = [&](const std::string& spoiled, double value) {
    for (const char* name :
         {"solid.asc", "liquid.asc", "total.asc", "days.asc", "age.asc", "snowtemp.asc",
          "surftemp.asc"}) {
      const double sound = std::string(name).find("temp") != std::string::npos ? 270 : 2;
      WriteAsciiGrid(name, [&](int r, int c) {
        if (r == 1 && c == 1) return kNodata;
        return name == spoiled && r == 2 && c == 3 ? value : sound;
      });
    }
  };
  const struct {
    const char* file;
    int method;
    double value;
    const char* why;  // in the refusal; empty: taken
  } cases[] = {
      {"solid.asc", 1, 1e7, ""},
      {"solid.asc", 1, 2e7, "holds 2e+07 at row 2, column 3, where snowstorage_solid"},
      {"total.asc", 1, -1, "holds -1 at row 2, column 3, where snow_storage_total"},
      {"age.asc", 1, 1e300, "holds 1e+300 at row 2, column 3, where snow_age"},
      {"snowtemp.asc", 5, 373.15, ""},
      {"snowtemp.asc", 5, 50, "holds 50 at row 2, column 3, where snowtemp"},
      {"surftemp.asc", 5, 1e4, "holds 10000 at row 2, column 3, where surftemp"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.file) + " " + RoundTripText(k.value));
    write(k.file, k.value);
    lines[1] = std::to_string(k.method);
    ExpectStoredGridRead(Make(lines), k.file, k.why);
  }
}

TEST_F(snow_basin, RainSnowThresholdBelowMeltThresholdIsRaised) {
  std::map<int, std::string> lines = SectionLines();
  lines[3] = "0.5";  // T0R
  lines[4] = "1";    // T0
  ASSERT_EQ(Make(lines), 0);
  EXPECT_EQ(module->Configuration().T0R, 1.0);
  EXPECT_EQ(cap.Find(kError, "T0R was set to T0!").size(), 1u);
  module->ReleaseModule();
  module.reset();
  lines[3] = "1";
  ASSERT_EQ(Make(lines), 0);
  EXPECT_EQ(cap.Find(kError, "T0R was set to T0!").size(), 1u);  // none more
}

TEST_F(snow_basin, MissingInputGridsAndUnbuiltPartsEndTheRun) {
  std::map<int, std::string> lines = SectionLines();
  lines[1] = "2";
  store[store.Find("wind_speed", true)].identifier = "no_wind";
  EXPECT_EQ(Make(lines), 33);
  EXPECT_FALSE(cap.Find(kFatal, "wind_speed").empty());
  module.reset();

  lines[1] = "1";  // needs no wind
  EXPECT_EQ(Make(lines), 0);
  module->ReleaseModule();
  module.reset();

  EXPECT_EQ(Make(Section(lines, 41, 1440)), 33);  // daily steps need the night temperature
  EXPECT_FALSE(cap.Find(kFatal, "temperature_night").empty());
  module.reset();
  Register("temperature_night", 0, [](int, int) { return -5.0; });
  EXPECT_EQ(Make(Section(lines, 41, 1440)), 0);
  module->ReleaseModule();
  module.reset();

  // Dynamic glaciers need the glacier codes as well.
  Register("GlacierizedCells", 0, [](int, int) { return 0.0; });
  EXPECT_EQ(Make(Section(lines, 41) + "[ice_firn]\n12   Glacier-Method\n"), 33);
  EXPECT_FALSE(cap.Find(kFatal, "GlacierCodes").empty());
  module.reset();
}

TEST_F(snow_basin, SwitchedOffModuleMakesNothing) {
  test::WriteFile(values.control_file_path, "[snow_model]\n0\n60\n");
  int error = -1;
  module = std::make_unique<schneemodellklasse>(error, values, registry.data(),
                                                kStatisticsRegistryCapacity);
  ASSERT_EQ(error, 0);
  const int free_before = store.FirstFreeIndex();
  EXPECT_EQ(module->GetSolidSnowStorageGrid(), nullptr);
  EXPECT_EQ(module->GetSnowMethod(), 0);
  tracer_entry tracers[2];
  tracers[1].statcode = 2001;
  tracers[1].path = "t_";
  module->InitTracers(error, 1, tracers, registry.data(), kStatisticsRegistryCapacity);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(module->TracerCount(), 0);
  EXPECT_EQ(store.FirstFreeIndex(), free_before);
  module->RunStep(1, 1, 1, 2013);
}

// --- grids and tables --------------------------------------------------------------

TEST_F(snow_basin, GridsAndTablesOfTheMethod) {
  const struct {
    int method;
    int tables;
  } cases[] = {{1, 8}, {5, 10}, {8, 11}, {7, 13}};
  for (const auto& k : cases) {
    for (const char* id : {"cloudiness", "air_humidity", "AspectCorrectedGlobalRadiation",
                           "deposition_index"})
      if (store.Find(id, true) == 0) Register(id, 0, [](int, int) { return 0.5; });
    std::map<int, std::string> lines = SectionLines();
    lines[1] = std::to_string(k.method);
    ASSERT_EQ(Make(lines), 0) << k.method;
    int tables = 0;
    for (int t = 0; t < kSnowTableCount; ++t) tables += module->Table(t) != nullptr;
    EXPECT_EQ(tables, k.tables) << k.method;
    // Cold start: 0 on catchment cells, nodata outside; temperatures nodata.
    grid solid = module->GetSolidSnowStorageGrid();
    EXPECT_EQ(solid[1][1], kNodata);
    EXPECT_EQ(solid[2][2], 0.0);
    if (k.method == 5) {
      EXPECT_EQ(Grid("snowtemp")[2][2], kNodata);
    }
    module->ReleaseModule();
    module.reset();
  }
}

TEST_F(snow_basin, DepositionCapacityAndElevationOrder) {
  std::map<int, std::string> lines = SectionLines();
  lines[1] = "8";
  ASSERT_EQ(Make(lines), 0);
  grid capacity = Grid("max_deposition");
  // 100 (1 - 35/45) on rows 1 and 3, 100 (1 - 60/45) on row 2: kept as the
  // formula gives it (the slide pass reads it as 0).
  EXPECT_NEAR(capacity[1][2], 100.0 * 10.0 / 45.0, 1e-12);
  EXPECT_NEAR(capacity[2][2], -100.0 / 3.0, 1e-12);
  EXPECT_EQ(capacity[1][1], kNodata);
  // Elevations 2000 - 100 r + 10 c: the k-th catchment cell in row-major
  // order names the k-th highest, (1, 4), (1, 3), (1, 2), (2, 4) ... (3, 1).
  grid row = Grid("elev_order_row");
  grid col = Grid("elev_order_col");
  EXPECT_EQ(row[1][1], kNodata);
  const int expected[kRows + 1][kCols + 1][2] = {
      {},
      {{}, {0, 0}, {1, 4}, {1, 3}, {1, 2}},
      {{}, {2, 4}, {2, 3}, {2, 2}, {2, 1}},
      {{}, {3, 4}, {3, 3}, {3, 2}, {3, 1}}};
  for (int r = 1; r <= kRows; ++r)
    for (int c = (r == 1 ? 2 : 1); c <= kCols; ++c) {
      EXPECT_EQ(row[r][c], expected[r][c][0]) << r << "," << c;
      EXPECT_EQ(col[r][c], expected[r][c][1]) << r << "," << c;
    }
}

TEST(SnowElevationOrder, EqualElevationsLaterCellFirst) {
  memory_handling memory;
  grid zones = memory.matrix(1, 2, 1, 2, 2);
  grid dem = memory.matrix(1, 2, 1, 2, 2);
  grid row = memory.matrix(1, 2, 1, 2, 2);
  grid col = memory.matrix(1, 2, 1, 2, 2);
  const double elevation[2][2] = {{5, 7}, {7, 3}};
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= 2; ++c) {
      zones[r][c] = 1;
      dem[r][c] = elevation[r - 1][c - 1];
    }
  ComputeElevationOrder(zones, dem, 2, 2, kNodata, row, col);
  // Descending: (2, 1) and (1, 2) both at 7, the later (2, 1) first; then
  // (1, 1) at 5 and (2, 2) at 3.
  EXPECT_EQ(row[1][1], 2);
  EXPECT_EQ(col[1][1], 1);
  EXPECT_EQ(row[1][2], 1);
  EXPECT_EQ(col[1][2], 2);
  EXPECT_EQ(row[2][1], 1);
  EXPECT_EQ(col[2][1], 1);
  EXPECT_EQ(row[2][2], 2);
  EXPECT_EQ(col[2][2], 2);
  for (grid g : {zones, dem, row, col}) memory.FreeMatrix(g, 1, 2, 1, 2);
}

// --- seasonal factors ------------------------------------------------------------

TEST(SnowSeasonalFactor, DayCountAndValues) {
  // The count multiplies by the month's own length, not the calendar's.
  EXPECT_EQ(SeasonalDayCount(1, 3), 63);
  EXPECT_EQ(SeasonalDayCount(31, 12), 372);
  EXPECT_EQ(SeasonalDayCount(15, 1), 15);
  EXPECT_EQ(SeasonalDayCount(18, 3), 80);
  EXPECT_EQ(SeasonalDayCount(21, 6), 171);
  // Mean 2 and amplitude 1 for RMFMIN 1, RMFMAX 3: sin(91 x 0.017214206)
  // = cos(0.0043036) = 0.9999907 on 21 June.
  EXPECT_DOUBLE_EQ(SeasonalFactor(1, 3, 18, 3), 2.0);
  EXPECT_NEAR(SeasonalFactor(1, 3, 21, 6), 2.9999907, 1e-7);
  EXPECT_DOUBLE_EQ(SeasonalFactor(2, 2, 5, 9), 2.0);
}

TEST_F(snow_basin, MeltFactorAndIceVapourPressureOfTheModule) {
  ASSERT_EQ(Make(SectionLines()), 0);
  EXPECT_DOUBLE_EQ(module->ComputeSeasonalMeltFactor(18, 3), 2.0);
  EXPECT_NEAR(module->ComputeIceVapourPressure(-5.0), 4.0137, 5e-5);
  EXPECT_EQ(module->ComputeSeasonalIceFactor(21, 6), 0.0);  // no glacier model
}

// --- time steps ------------------------------------------------------------------

// Steps hourly from 1 March 2013, hour 1.
void RunSteps(schneemodellklasse& m, int steps, int first_hour = 1) {
  for (int h = first_hour; h < first_hour + steps; ++h) {
    const long hour = (h - 1) % 24 + 1;
    const long day = 1 + (h - 1) / 24;
    m.RunStep(hour, day, 3, 2013);
    m.EndTimeStep(hour, day, 3, 2013);
  }
}

TEST_F(snow_basin, SlidesPassSnowDownAndNeverMakeNegativeSnow) {
  // Method 8: degree-day melt with slides; -3 °C and no precipitation, so
  // only the slide moves snow. Snow slides straight down (share 4 only).
  for (int n = 1; n <= 3; ++n) {
    grid f = Grid("slidefraction" + std::to_string(n));
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) f[r][c] = 0;
  }
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) Grid("slidefraction4")[r][c] = 1;
  // A warm start: 10 mm of dry snow on (1, 2) only.
  auto pack = [](int r, int c) { return r == 1 && c == 1 ? kNodata : (r == 1 && c == 2 ? 10.0 : 0.0); };
  auto zero = [](int r, int c) { return r == 1 && c == 1 ? kNodata : 0.0; };
  WriteAsciiGrid("solid.asc", pack);
  WriteAsciiGrid("total.asc", pack);
  for (const char* name : {"liquid.asc", "days.asc", "age.asc"}) WriteAsciiGrid(name, zero);
  std::map<int, std::string> lines = SectionLines();
  lines[1] = "8";
  lines[41] = "1";
  ASSERT_EQ(Make(lines), 0);
  grid total = Grid("snow_storage_total");
  ASSERT_EQ(total[1][2], 10);
  RunSteps(*module, 1);
  // (1, 2) at 35 degrees releases half its 10 mm. (2, 2) at 60 degrees
  // (steeper than the 45 at which deposition ends: capacity
  // 100 (1 - 60/45) = -33.3) holds nothing and passes the 5 mm on; (3, 2)
  // at 35 degrees holds up to 22.2 mm and keeps them.
  EXPECT_NEAR(total[1][2], 5, 1e-12);
  EXPECT_EQ(Grid("input_mass")[1][2], 5);
  EXPECT_EQ(total[2][2], 0);
  EXPECT_EQ(Grid("deposition")[2][2], 0);
  EXPECT_EQ(Grid("mobile_mass")[2][2], 0);
  EXPECT_NEAR(total[3][2], 5, 1e-12);
  EXPECT_NEAR(Grid("deposition")[3][2], 5, 1e-12);
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c)
      if (!(r == 1 && c == 1)) {
        EXPECT_GE(total[r][c], 0) << r << "," << c;
      }
  test::ExpectBalanceCloses(*module->Balance(), 1e-9);
}

TEST_F(snow_basin, SnowFallsMeltsSlidesAndBalances) {
  // Method 8 with every neighbour a slide target; a day of snow at -3 °C,
  // then 6 warm hours.
  std::map<int, std::string> lines = SectionLines();
  lines[1] = "8";
  lines[5] = "0.1";  // CWH
  ASSERT_EQ(Make(lines), 0);
  grid p = Grid("precipitation");
  grid t = Grid("temperature");
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) p[r][c] = 0.5 + 0.1 * r + 0.05 * c;
  RunSteps(*module, 24);
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) {
      p[r][c] = 0.2;
      t[r][c] = 4 + r;
    }
  RunSteps(*module, 6, 25);
  const balance_report report = module->Balance()->Report();
  EXPECT_EQ(report.cells, kRows * kCols - 1);
  EXPECT_EQ(report.steps, 30);
  EXPECT_GT(report.run.in, 0);
  EXPECT_GT(report.run.out, 0);  // it melted
  EXPECT_GT(report.run.storage_end, 0);
  test::ExpectBalanceCloses(*module->Balance(), 1e-9);
  // The basin's snow is what fell less what left: the slides keep it.
  double snow = 0;
  grid total = Grid("snow_storage_total");
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c)
      if (!(r == 1 && c == 1)) snow += total[r][c];
  EXPECT_NEAR(snow, report.run.in - report.run.out, 1e-9 * report.run.in);
}

TEST_F(snow_basin, TablesHoldTheZoneMeansOfTheStep) {
  // -3 degrees C: all precipitation falls as snow and stays. p = r + c mm:
  // zone 1 (columns 1, 2 but (1, 1)) 3, 3, 4, 4, 5: mean 3.8; zone 2
  // (columns 3, 4) 4, 5, 5, 6, 6, 7: mean 5.5; all 52 / 11.
  grid p = Grid("precipitation");
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) p[r][c] = r + c;
  ASSERT_EQ(Make(SectionLines()), 0);
  RunSteps(*module, 1);
  for (int t : {kTableSnow, kTableStorage}) {
    const statistics_registry& d = module->Table(t)->Descriptor();
    EXPECT_NEAR(d.current_values[1], 3.8, 1e-12) << t;
    EXPECT_NEAR(d.current_values[2], 5.5, 1e-12) << t;
    EXPECT_NEAR(d.current_values[3], 52.0 / 11.0, 1e-12) << t;
  }
  EXPECT_EQ(module->Table(kTableRain)->Descriptor().current_values[3], 0.0);
}

TEST_F(snow_basin, EnergyBalanceRunClosesWithSublimation) {
  // Method 5 through the module: a snowy day at -3 degrees C, then a dry
  // sunny day at +4 degrees C; dry air (humidity 0.5) makes the pack
  // sublimate, so the balance needs the pack's loss to the air.
  Register("cloudiness", 0, [](int, int) { return 0.3; });
  Register("air_humidity", 0, [](int, int) { return 0.5; });
  grid radiation = Register("AspectCorrectedGlobalRadiation", 0, [](int, int) { return 0.0; });
  std::map<int, std::string> lines = SectionLines();
  lines[1] = "5";
  ASSERT_EQ(Make(lines), 0);
  grid p = Grid("precipitation");
  grid t = Grid("temperature");
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) p[r][c] = 1.0 + 0.1 * c;
  RunSteps(*module, 24);
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) {
      p[r][c] = 0;
      t[r][c] = 4;
      radiation[r][c] = 300;
    }
  RunSteps(*module, 24, 25);
  const balance_report report = module->Balance()->Report();
  EXPECT_GT(report.run.out, 0);
  // The last step sublimated from every cell that still has snow.
  const grid evaporated = module->Grids().Grid(kSnowStepEvaporation);
  int sublimating = 0;
  grid temperature = Grid("snowtemp");
  grid surface = Grid("surftemp");
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) {
      if (r == 1 && c == 1) continue;
      if (Grid("snow_storage_total")[r][c] > 0) sublimating += evaporated[r][c] > 0;
      EXPECT_TRUE(std::isfinite(temperature[r][c]) && std::isfinite(surface[r][c]));
      if (Grid("snow_storage_total")[r][c] > 0) {
        EXPECT_LE(temperature[r][c], 273.16) << r << "," << c;
      }
    }
  EXPECT_EQ(sublimating, kRows * kCols - 1);
  test::ExpectBalanceCloses(*module->Balance(), 1e-9);
}

TEST_F(snow_basin, ResponseUnitCellsTakeTheirMastersValues) {
  // One unit over the whole basin, master (2, 3); precipitation differs
  // per cell, but every cell ends with the master's snow.
  Register("HydrologicResponseUnits", 0, [](int, int) { return 1.0; });
  Register("MasterHydrologicResponseUnits", 0,
           [](int r, int c) { return r == 2 && c == 3 ? 1.0 : kNodata; });
  hru_record placeholder;
  hru_record unit;
  unit.id = 1;
  unit.row = 2;
  unit.column = 3;
  std::vector<hru_record*> units = {&placeholder, &unit};
  values.response_units = 1;
  values.response_unit_list = &units;
  grid p = Grid("precipitation");
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) p[r][c] = r + c;
  std::map<int, std::string> lines = SectionLines();
  lines[1] = "8";  // a slide method: response units turn the slides off
  ASSERT_EQ(Make(lines), 0);
  RunSteps(*module, 2);
  grid total = Grid("snow_storage_total");
  EXPECT_EQ(total[2][3], 2 * 5.0);
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c)
      if (!(r == 1 && c == 1)) {
        EXPECT_EQ(total[r][c], total[2][3]) << r << "," << c;
        EXPECT_EQ(Grid("snow_fraction")[r][c], 5.0) << r << "," << c;
        EXPECT_EQ(Grid("input_mass")[r][c], 0.0) << r << "," << c;
      }
  test::ExpectBalanceCloses(*module->Balance(), 1e-9);
}

TEST_F(snow_basin, TracersNeedTheirInputConcentration) {
  ASSERT_EQ(Make(SectionLines()), 0);
  tracer_entry tracers[2] = {tracer_entry{}, SaltTracer()};
  int error = -1;
  module->InitTracers(error, 1, tracers, registry.data(), kStatisticsRegistryCapacity);
  EXPECT_EQ(error, 33);
  EXPECT_FALSE(cap.Find(kFatal, "concflux_tracer_1_irrigation").empty());
  module->ReleaseTracers();
  Register("concflux_tracer_1_input", 0, [](int, int) { return 2.0; });
  module->InitTracers(error, 1, tracers, registry.data(), kStatisticsRegistryCapacity);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(module->TracerCount(), 1);
  RunSteps(*module, 1);
  module->ReleaseTracers();
}

TEST_F(snow_basin, AlbedoFaultOfACellIsLoggedAfterTheLoop) {
  // The land-use albedo of a snow-free cell fails below the elevations the
  // table can serve; the step ends with the fault's code and its FATAL entry.
  Grid("dem")[2][3] = -7000;
  ASSERT_EQ(Make(SectionLines()), 0);
  int code = 0;
  try {
    RunSteps(*module, 1);
  } catch (int thrown) {
    code = thrown;
  }
  EXPECT_EQ(code, 152);
  EXPECT_FALSE(cap.Find(kFatal, "(JD should be between 1 and 366)").empty());
}

using snow_large_basin = basin<96, 120>;

// Every grid of the module and every table line after some steps, for a
// thread count.
std::string SnowRunFingerprint(snow_large_basin& b, int threads) {
  omp_set_num_threads(threads);
  std::map<int, std::string> lines = SectionLines();
  lines[1] = "12";  // temperature-wind index with slides
  lines[17] = "prain.tab 2001";
  lines[38] = "storage.tab 2002";
  EXPECT_EQ(b.Make(Section(lines, 62)), 0);
  grid p = b.Grid("precipitation");
  grid t = b.Grid("temperature");
  for (int step = 0; step < 6; ++step) {
    for (int r = 1; r <= 96; ++r)
      for (int c = 1; c <= 120; ++c) {
        p[r][c] = 0.3 * ((r * 7 + c * 3 + step) % 11);
        t[r][c] = -4.0 + 0.07 * ((r + 2 * c + 5 * step) % 120);
      }
    RunSteps(*b.module, 1, step + 1);
  }
  std::string out;
  for (const char* id : {"snowstorage_solid", "snowstorage_liquid", "snow_storage_total",
                         "snow_age", "days_snow", "snowcover_outflow", "melt_from_snowcover",
                         "snow_fraction", "rain_fraction", "input_mass", "mobile_mass",
                         "deposition", "albedo"}) {
    grid g = b.Grid(id);
    for (int r = 1; r <= 96; ++r) out.append(reinterpret_cast<const char*>(&g[r][1]), 120 * sizeof(double));
  }
  b.module->FlushBuffers();
  b.module->ReleaseModule();
  b.module.reset();
  out += test::ReadFile("prain.tab") + test::ReadFile("storage.tab");
  return out;
}

TEST_F(snow_large_basin, GridsAndTablesAlikeOnOneAndEightThreads) {
  const int before = omp_get_max_threads();
  const std::string one = SnowRunFingerprint(*this, 1);
  std::filesystem::remove("prain.tab");
  std::filesystem::remove("storage.tab");
  // The albedo is the land-use grid: start the second run from the same.
  for (int r = 1; r <= 96; ++r)
    for (int c = 1; c <= 120; ++c) Grid("albedo")[r][c] = 0.2;
  const std::string eight = SnowRunFingerprint(*this, 8);
  omp_set_num_threads(before);
  EXPECT_EQ(one.size(), eight.size());
  EXPECT_TRUE(one == eight);
}

}  // namespace
}  // namespace tavro
