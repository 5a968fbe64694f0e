// The land-use parameter grids through the settings object: the grids made
// at start-up with their start values, links to existing grids, the
// cells' own fixpoint days, the daily update with its day end, the weekly
// mean temperature, the vegetation period and its table-wide requests, the
// end state written at the release, and the upper Ammer cut through the
// start-up and a spring of daily updates against an independent periodic
// interpolation.
#include "tables/vegrids.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/calendar.h"
#include "core/errcodes.h"
#include "core/gridstore.h"
#include "settings/grid_fixture.h"
#include "support/storage_mutation.h"
#include "tables/periodic_interp.h"
#include "tables/tableset.h"
#include "tables/table_harness.h"

namespace tavro {
namespace {

using test::Tables;
using test::table_harness;
using test::ThrownCode;
using test::PeriodicInterp;

constexpr double N = -9999;


// 3 x 4 cells; the first cell and the last column lie outside.
const std::vector<double> kZones = {N, 1, 1, N,  //
                                    1, 1, 1, N,  //
                                    1, 1, 1, N};
const std::vector<double> kElevation = {N,   400, 1400, N,  //
                                        0,   600, 400,  N,  //
                                        400, 400, 400,  N};

// Land use 1 of method 2: fixpoint days 100 and 300 move 0.025 days per m.
std::string Meadow(int code, const std::string& extra = "") {
  return std::to_string(code) +
         " meadow method = VariableDayCount {\n"
         "  RootDist = 1; TReduWet = 0.95; HReduDry = 3.45;\n"
         "  StartVegetationPeriodForBalance = 1; StopVegetationPeriodForBalance = 2;\n"
         "  JulDays = 100 300; Albedo = 0.2 0.25; rsc = 40 80; LAI = 1 3; Z0 = 0.1 0.3;\n"
         "  VCF = 0.5 0.7; RootDepth = 1 3; AltDep = 0.025 0.025; rs_evaporation = 100 300;\n" +
         extra + "}\n";
}

std::string Forest(int code, const std::string& extra = "") {
  return std::to_string(code) +
         " forest method = DynamicPhenology_1 {\n"
         "  RootDist = 1.1; TReduWet = 0.9; HReduDry = 3.0;\n"
         "  F* = 150; DP1_t1_dorm = 60; DP1_T_Bf = 5.0; JDReset_TStart = 330; maxStartJDforDP1 = 120;\n"
         "  JulDays = 1 -1 30 280 366; Albedo = 0.15 0.15 0.18 0.18 0.15; rsc = 120 120 70 70 120;\n"
         "  LAI = 1 1 6 6 1; Z0 = 12 12 12 12 12; VCF = 0.6 0.6 0.95 0.95 0.6;\n"
         "  RootDepth = 1.5 1.5 1.5 1.5 1.5; AltDep = 0 0 0 0 0;\n" +
         extra + "}\n";
}

// Land use of method 5: fixpoint 2 (day 150) is reached by 200 degree days
// or on its day; only it moves with elevation.
std::string Maize(int code, const char* days_per_m = "0.01") {
  return std::to_string(code) +
         " maize method = DynamicPhenology_3 {\n"
         "  RootDist = 0.8; TReduWet = 0.95; HReduDry = 3.45;\n"
         "  DP1_t1_dorm = 70; DP1_T_Bf = 8; JDReset_TStart = 300; maxStartJDforDP1 = 180;\n"
         "  JulDays = 1 150 366; ForcingThreshold = 0 200 0;\n"
         "  Albedo = 0.25 0.2 0.25; rsc = 200 60 200; LAI = 0.1 4.5 0.1; Z0 = 0.01 0.25 0.01;\n"
         "  VCF = 0.05 0.9 0.05; RootDepth = 0.1 0.9 0.1; AltDep = 0 " + days_per_m + " 0;\n}\n";
}

struct veg_fixture {
  std::string out_dir;  // outlives the settings object, which keeps a pointer to it
  table_harness h;
  grid landuse = nullptr;

  veg_fixture(const std::string& landuse_table, const std::vector<double>& codes,
              const std::string& multilayer = "", model_date start = {1, 15, 4, 2013})
      : h(Tables(landuse_table, multilayer)) {
    out_dir = h.diag.dir().path().string() + "/";
    defaultini& s = *h.settings;
    s.SetGridMeasures(4, 3, 0, 0, 10, N);
    s.SetOwnRows(1, 3);
    s.SetStartDate(start);
    s.SetMinToIntEnd(0);
    s.SetProgressInterval(1);
    s.SetDirectories(nullptr, out_dir.c_str());
    h.AddGrid(1, "zones", kZones);
    h.AddGrid(2, "dem", kElevation);
    EXPECT_EQ(h.ReadTables(), 0) << h.First(kFatal);
    landuse = h.AddGrid(3, "landuse", codes);
    EXPECT_EQ(ThrownCode([&] {
                s.CheckLanduseCodes(3);
                throw 0;
              }),
              0);
    if (multilayer.empty()) {
      s.MutableLanduseLayers().assign(2, landuse);
      s.SetLanduseLayerCount(1);
    } else {
      s.MakeLanduseLayerGrids();
    }
  }
  // A grid at the first free record.
  grid Add(const std::string& identifier, const std::vector<double>& values) {
    return h.AddGrid(h.store.FirstFreeIndex(), identifier, values);
  }
  grid Add(const std::string& identifier, double value) {
    return Add(identifier, std::vector<double>(12, value));
  }
  int Generate() {
    return ThrownCode([&] {
      h.settings->generateMultiLayerParameterGrids(h.settings->LanduseLayerCount());
      throw 0;
    });
  }
  int Step(long hour, long day, long month, long year, int minutes) {
    return ThrownCode([&] {
      h.settings->UpdateLanduseParameters(hour, day, month, year, minutes);
      throw 0;
    });
  }
  grid Grid(const std::string& identifier) const {
    const int index = h.store.Find(identifier, false);
    return index ? h.store[index].data : nullptr;
  }
  double At(const std::string& identifier, int r, int c) const {
    const grid g = Grid(identifier);
    EXPECT_NE(g, nullptr) << identifier;
    return g ? g[r][c] : -1e300;
  }
  double Elevation(int r, int c) const { return kElevation[static_cast<std::size_t>((r - 1) * 4 + c - 1)]; }
};

// --- start-up ----------------------------------------------------------------------

TEST(vegetation_grids, MethodTwoTableMakesTheNineFamiliesWithStartValues) {
  veg_fixture f(std::string("1\n") + Meadow(1), {N, 1, 1, N,  //
                                                 1, 1, 1, N,  //
                                                 1, 1, 1, N});
  f.landuse[3][2] = N;  // no land use inside the catchment
  f.Add("albedo", 0.5);
  const int counted = f.h.settings->GridCounter();
  ASSERT_EQ(f.Generate(), 0) << f.h.First(kFatal);
  EXPECT_TRUE(f.h.diag.Has(kDebug, "1"));
  for (const char* name : {"SurfaceEvaporationResistance", "root_depth1", "vegetation_coverage_degree1",
                           "leaf_area_index1", "SurfaceCanopyResistance1", "SurfaceIntercepResistance1",
                           "RoughnessLength1", "VegetationStart1", "VegetationStop1", "VegetationDuration1"})
    EXPECT_NE(f.Grid(name), nullptr) << name;
  for (const char* name : {"TemperatureAVG", "TemperatureMOVAVG7", "StartDayOfLeaveFall",
                           "SumOfForcingUnits1", "Pheno_start1", "MultipleStartTimes1"})
    EXPECT_EQ(f.h.store.Find(name, true), 0) << name;
  EXPECT_EQ(f.h.settings->GridCounter(), counted + 10);

  // 15 April 2013 is day 105; each cell's fixpoints move with its elevation.
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 4; ++c) {
      SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
      const bool inside = kZones[static_cast<std::size_t>((r - 1) * 4 + c - 1)] != N;
      if (!inside || (r == 3 && c == 2)) {
        for (const char* name : {"SurfaceEvaporationResistance", "root_depth1", "leaf_area_index1",
                                 "VegetationStart1", "VegetationDuration1"})
          EXPECT_EQ(f.At(name, r, c), N) << name;
        // "albedo" outside the catchment is left alone.
        EXPECT_EQ(f.At("albedo", r, c), inside ? N : 0.5);
        continue;
      }
      const double shift = std::trunc((f.Elevation(r, c) - 400) * 0.025);
      auto expected = [&](double a, double b) {
        return PeriodicInterp(105, {100 + shift, 300 + shift}, {a, b}, 366);
      };
      EXPECT_NEAR(f.At("leaf_area_index1", r, c), expected(1, 3), 1e-12);
      EXPECT_NEAR(f.At("root_depth1", r, c), expected(1, 3), 1e-12);
      EXPECT_NEAR(f.At("vegetation_coverage_degree1", r, c), expected(0.5, 0.7), 1e-12);
      EXPECT_NEAR(f.At("RoughnessLength1", r, c), expected(0.1, 0.3), 1e-12);
      EXPECT_NEAR(f.At("SurfaceCanopyResistance1", r, c), expected(40, 80), 1e-12);
      EXPECT_NEAR(f.At("SurfaceIntercepResistance1", r, c), 20, 1e-12);  // the block default
      EXPECT_NEAR(f.At("SurfaceEvaporationResistance", r, c), expected(100, 300), 1e-12);
      EXPECT_NEAR(f.At("albedo", r, c), expected(0.2, 0.25), 1e-12);
      // At 600 m the first fixpoint lies on day 105: the period starts.
      EXPECT_EQ(f.At("VegetationStart1", r, c), f.Elevation(r, c) == 600 ? 105 : -1);
      EXPECT_EQ(f.At("VegetationStop1", r, c), -1);
      EXPECT_EQ(f.At("VegetationDuration1", r, c), 0);
    }
}

TEST(vegetation_grids, WithoutAlbedoTheStartUpEndsWith12) {
  veg_fixture f(std::string("1\n") + Meadow(1), std::vector<double>(12, 1));
  EXPECT_EQ(f.Generate(), 12);
  EXPECT_TRUE(f.h.diag.Has(kFatal, "Albedo Grid not found for use within Landuse-Table.\n This grid "
                                   "must be read in as standard or variable grid (there, it can be "
                                   "created automatically)"));
}

TEST(vegetation_grids, ExistingGridsKeepTheValuesTheirMaskLeaves) {
  // Land use 2 lets root depth (bit 6) and LAI (bit 4) alone; land use 3 has
  // mask 0 and a root depth of 0 read from the grid.
  veg_fixture f("3\n" + Meadow(1) + Meadow(2, "useInternalParameters = 10101111;\n") +
                    Meadow(3, "useInternalParameters = 00000000;\n"),
                {N, 1, 2, N,  //
                 2, 3, 1, N,  //
                 1, 1, 1, N});
  f.Add("albedo", 0.5);
  f.Add("root_depth1", {N, 0.7, 0.7, N, 0.7, 0, 0.7, N, 0.7, 0.7, 0.7, N});
  f.Add("leaf_area_index1", 9);
  ASSERT_EQ(f.Generate(), 0) << f.h.First(kFatal);
  EXPECT_EQ(f.h.store.Find("root_depth1", false), 5);  // the existing record
  EXPECT_EQ(f.At("root_depth1", 1, 3), 0.7);
  EXPECT_EQ(f.At("leaf_area_index1", 1, 3), 9);
  EXPECT_NE(f.At("root_depth1", 1, 2), 0.7);  // land use 1 sets its own
  EXPECT_NE(f.At("leaf_area_index1", 1, 2), 9);
  EXPECT_EQ(f.At("root_depth1", 2, 2), 0.01);  // mask 0: only the limit
  EXPECT_EQ(f.At("albedo", 2, 2), 0.5);
  EXPECT_EQ(f.At("RoughnessLength1", 2, 2), 0.01);  // a new grid's 0, limited
}

TEST(vegetation_grids, TwoLayersTakeAlbedoFromTheFirst) {
  // Multilayer type 7: meadow (1) over forest (2); type 5: forest alone.
  veg_fixture f("2\n" + Meadow(1) + Forest(2),
                {N, 7, 5, N,  //
                 7, 7, 5, N,  //
                 5, 7, 7, N},
                "2\n7 mixed Landuse_Layers = 1, 2; }\n5 wood Landuse_Layers = 2, -9999; }\n");
  f.Add("albedo", 0.5);
  f.Add("temperature", 10);
  ASSERT_EQ(f.h.settings->LanduseLayerCount(), 2);
  ASSERT_EQ(f.Generate(), 0) << f.h.First(kFatal);
  for (const char* name : {"root_depth1", "root_depth2", "VegetationDuration2", "Pheno_start2"})
    EXPECT_NE(f.Grid(name), nullptr) << name;
  EXPECT_EQ(f.h.store.Find("MultipleStartTimes1", true), 0);  // no entry of method 5 or 6
  // Layer 1 of (1, 2) is the meadow: its albedo of day 105 at 400 m.
  EXPECT_NEAR(f.At("albedo", 1, 2), 0.2 + 0.05 * 5 / 200, 1e-12);
  // The forest alone: a new "Pheno_start1" holds 0, a season started on day 0.
  EXPECT_NEAR(f.At("albedo", 1, 3), 0.18, 1e-12);
  EXPECT_EQ(f.At("root_depth2", 1, 3), N);         // no second layer
  EXPECT_EQ(f.At("root_depth2", 1, 2), 1.5);

  // A cell without land use in layer 2 keeps its duration (nodata) while
  // the first layer counts.
  for (int d = 16; d <= 18; ++d) ASSERT_EQ(f.Step(24, d, 4, 2013, 1440), 0) << f.h.First(kFatal);
  EXPECT_EQ(f.At("VegetationDuration2", 1, 3), N);
  EXPECT_EQ(f.At("leaf_area_index2", 1, 3), N);
  EXPECT_EQ(f.At("VegetationDuration1", 1, 3), 3);  // the forest names no period: every step
}

TEST(vegetation_grids, DefaultStartDayOfALateRun) {
  // maxStartJDforDP1 120 and JulDays[TStart + 1] 30: a run from 1 June 2013
  // (day 152) starts its seasons on day 90.
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "existing Pheno_start1 of -1" : "new Pheno_start1");
    veg_fixture f("1\n" + Forest(1), std::vector<double>(12, 1), "", {24, 1, 6, 2013});
    f.Add("albedo", 0.5);
    if (existing)
      for (const char* name : {"SumOfForcingUnits1", "Pheno_start1", "SumOfChillingUnits1",
                               "FStar_ForcingThreshold1"})
        f.Add(name, -1);
    ASSERT_EQ(f.Generate(), 0) << f.h.First(kFatal);
    const landuse_entry& e = f.h.Landuse(1);
    EXPECT_EQ(e.GetDefaultStartDay(), 90);
    EXPECT_EQ(f.At("Pheno_start1", 2, 2), existing ? 90 : 0);
    EXPECT_EQ(f.At("SumOfForcingUnits1", 2, 2), 0);
    EXPECT_EQ(f.At("FStar_ForcingThreshold1", 2, 2), existing ? 150 : 0);
    // A chilling sum carried over ends the forced start; a cold start keeps it.
    EXPECT_EQ(e.IsStartForced(), existing);
    // Full leaf 30 days after the start on day 90: day 152 has LAI 6 either way.
    EXPECT_DOUBLE_EQ(f.At("leaf_area_index1", 2, 2), existing ? 6.0 : 6.0);
    EXPECT_EQ(f.At("Pheno_start1", 1, 1), N);
  }
}

TEST(vegetation_grids, CellFixpointDaysStartFromTheModelStart) {
  struct start_case {
    model_date start;
    double q0, q2;  // element 0 and fixpoint 2 of a cell at 1400 m
  };
  // Day 100: fixpoint 2 (day 150, threshold 200) is still to be reached by
  // forcing. Day 200: it lies behind, at 150 + 10, and passes its threshold.
  // 29 May 2000 is day 150 of a leap year: fixpoint 2's own day, passed.
  for (const start_case& c : {start_case{{24, 10, 4, 2013}, 0, -1}, start_case{{24, 19, 7, 2013}, 200, 160},
                              start_case{{24, 29, 5, 2000}, 200, 160}}) {
    veg_fixture f("2\n" + Maize(1) + Meadow(2), {N, 1, 1, N,  //
                                                 1, 1, 2, N,  //
                                                 1, 1, 1, N},
                  "", c.start);
    f.landuse[3][2] = N;
    f.Add("albedo", 0.5);
    ASSERT_EQ(f.Generate(), 0) << f.h.First(kFatal);
    const int index = f.h.store.Find("MultipleStartTimes1", false);
    ASSERT_GT(index, 0);
    const grid_record& r = f.h.store[index];
    EXPECT_EQ(r.levels, 4);  // largest fixpoint count 3, plus 1
    EXPECT_EQ(r.current_output_code, 3);
    const stack q = r.layers;
    EXPECT_EQ(q[1][3][0], c.q0);
    EXPECT_EQ(q[1][3][1], 1);
    EXPECT_EQ(q[1][3][2], c.q2);
    EXPECT_EQ(q[1][3][3], -1);  // a threshold of 0 after the start is reached by forcing too
    EXPECT_EQ(q[2][1][2], c.q2 < 0 ? -1 : 146);  // at 0 m four days earlier
    EXPECT_EQ(q[2][3][1], 100);  // the meadow's two fixpoints, then nodata
    EXPECT_EQ(q[2][3][2], 300);
    EXPECT_EQ(q[2][3][3], N);
    for (int m = 1; m <= 3; ++m) EXPECT_EQ(q[3][2][m], N);  // no land use
    for (int m = 1; m <= 3; ++m) EXPECT_EQ(q[1][1][m], N);  // outside
  }
}

TEST(vegetation_grids, CellFixpointDayFromANodataElevationEndsWith152) {
  veg_fixture f("1\n" + Maize(1, "0.025"), {N, 1, 1, N,  //
                                            1, 1, 1, N,  //
                                            1, 1, 1, N},
                "", {24, 19, 7, 2013});  // fixpoint 2 passed: its day is computed
  f.Add("albedo", 0.5);
  f.h.store[2].data[2][2] = N;  // a hole in the elevation model inside the catchment
  EXPECT_EQ(f.Generate(), 152);
  EXPECT_EQ(f.h.Count(kFatal, "altitude correction resulted in a Julian day of"), 1u);
  EXPECT_EQ(f.h.Count(kFatal, "land use 1, row 2, column 2, elevation -9999 m"), 1u);
}

// --- the update ----------------------------------------------------------------------

TEST(vegetation_grids, DayEndIsTheStepWhoseHourEndsTheDay) {
  struct end_case {
    const char* what;
    double min_to_int_end;
    int step_minutes;
    std::vector<long> hours;
    long day_end_hour;
  };
  const end_case cases[] = {
      {"hourly, no shift", 0, 60, {22, 23, 24}, 24},
      {"hourly, shift of one hour", 60, 60, {22, 23, 24}, 23},
      {"daily", 0, 1440, {24}, 24},
  };
  for (const end_case& c : cases) {
    SCOPED_TRACE(c.what);
    veg_fixture f(std::string("1\n") + Meadow(1), std::vector<double>(12, 1));
    f.Add("albedo", 0.5);
    f.h.settings->SetMinToIntEnd(c.min_to_int_end);
    ASSERT_EQ(f.Generate(), 0);
    const double before = f.At("leaf_area_index1", 2, 3);
    for (long hour : c.hours) {
      ASSERT_EQ(f.Step(hour, 20, 6, 2013, c.step_minutes), 0);
      const bool recomputed = f.At("leaf_area_index1", 2, 3) != before;
      EXPECT_EQ(recomputed, hour >= c.day_end_hour) << hour;
    }
    EXPECT_EQ(f.h.Count(kInfo, "actual parameters 20.6.2013 " + std::to_string(c.day_end_hour) + ". h"), 1u);
    EXPECT_EQ(f.h.Count(kInfo, "actual parameters"), 1u);
    // 20 June 2013 is day 171.
    EXPECT_NEAR(f.At("leaf_area_index1", 2, 3), PeriodicInterp(171, {100, 300}, {1, 3}, 366), 1e-12);
  }
}

TEST(vegetation_grids, DailyMeanAndWeeklyMeanTemperature) {
  veg_fixture f("1\n" + Forest(1), std::vector<double>(12, 1));
  f.Add("albedo", 0.5);
  grid t = f.Add("temperature", 0);
  ASSERT_EQ(f.Generate(), 0) << f.h.First(kFatal);
  const grid avg = f.Grid("TemperatureAVG");
  const grid weekly = f.Grid("TemperatureMOVAVG7");
  const stack history = f.h.store[f.h.store.Find("TemperatureMOVAVG7", false)].layers;
  EXPECT_EQ(weekly[1][1], N);
  EXPECT_EQ(history[1][1][3], N);
  // Three days of 24 hourly steps at 10, 13 and 19 degrees.
  const double days[] = {10, 13, 19};
  for (int d = 0; d < 3; ++d) {
    for (int r = 1; r <= 3; ++r)
      for (int c = 1; c <= 4; ++c) t[r][c] = days[d];
    for (long hour = 1; hour <= 24; ++hour) {
      ASSERT_EQ(f.Step(hour, 16 + d, 4, 2013, 60), 0) << f.h.First(kFatal);
      if (hour == 23) {
        EXPECT_NEAR(avg[2][2], days[d] * 23 / 24, 1e-12);
      }
    }
    EXPECT_EQ(avg[2][2], 0);  // cleared at the day end
    EXPECT_NEAR(history[2][2][1], days[d], 1e-12);
  }
  EXPECT_NEAR(weekly[2][2], (10 + 13 + 19) / 3.0, 1e-12);
  EXPECT_EQ(f.h.tables.Vegetation().DaysInMean(), 3);
  EXPECT_NEAR(history[2][2][3], 10, 1e-12);
  EXPECT_EQ(weekly[1][1], N);

  // A step length the update does not know counts as a day.
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 4; ++c) t[r][c] = 7;
  ASSERT_EQ(f.Step(24, 19, 4, 2013, 0), 0);
  EXPECT_NEAR(history[2][2][1], 7, 1e-12);
}

TEST(vegetation_grids, DynamicPhenologyWithoutTemperatureEndsWith33) {
  veg_fixture f("1\n" + Forest(1), std::vector<double>(12, 1));
  f.Add("albedo", 0.5);
  ASSERT_EQ(f.Generate(), 0);
  EXPECT_EQ(f.Step(1, 16, 4, 2013, 60), 33);
  EXPECT_TRUE(f.h.diag.Has(kFatal, "could not find grid with label \"temperature\". \nThis grid must "
                                   "be present (either by interpolating or by reading or as standard "
                                   "grid) for using dynamic phenology"));
}

TEST(vegetation_grids, UpdateKeepsTheStartUpLimits) {
  // Negative resistances in the table become 0 in the update as at start-up.
  veg_fixture f("1\n1 sealed method = VariableDayCount {\n"
                "  RootDist = 1; TReduWet = 0.95; HReduDry = 3.45; JulDays = 100 300;\n"
                "  Albedo = 0.2 0.25; rsc = -40 -80; LAI = 1 3; Z0 = 0.001 0.001; VCF = 0.5 0.7;\n"
                "  RootDepth = 1 3; AltDep = 0 0; rs_evaporation = -100 -300;\n}\n",
                std::vector<double>(12, 1));
  f.Add("albedo", 0.5);
  ASSERT_EQ(f.Generate(), 0) << f.h.First(kFatal);
  EXPECT_EQ(f.At("SurfaceCanopyResistance1", 2, 2), 0);
  f.Grid("SurfaceCanopyResistance1")[2][2] = 55;
  ASSERT_EQ(f.Step(24, 16, 4, 2013, 1440), 0);
  EXPECT_EQ(f.At("SurfaceCanopyResistance1", 2, 2), 0);
  EXPECT_EQ(f.At("SurfaceEvaporationResistance", 2, 2), 0);
  EXPECT_EQ(f.At("RoughnessLength1", 2, 2), 0.01);
}

TEST(vegetation_grids, VegetationPeriodFromResetToStop) {
  // The reset day 110 is the first fixpoint's day at 800 m: the start is
  // found in the reset step itself. The stop comes on day 310.
  veg_fixture f("1\n" + Meadow(1, "JDVegetationResetForBalance = 110; JDVegetationWriteForBalance = 310;\n"),
                std::vector<double>(12, 1));
  f.Add("albedo", 0.5);
  f.h.store[2].data[2][2] = 800;
  ASSERT_EQ(f.Generate(), 0) << f.h.First(kFatal);
  // A record beyond a free one still gets the table-wide requests.
  const int far = 900;
  f.h.AddGrid(far, "far", std::vector<double>(12, 0));
  long y = 2013;
  int m = 4;
  int d = 15;
  for (int step = 0; step < 220; ++step) {
    AddDays(y, m, d, 1);
    ASSERT_EQ(f.Step(24, d, m, y, 1440), 0) << f.h.First(kFatal);
    const int doy = DayOfYear(y, m, d);
    if (doy == 110) {
      EXPECT_EQ(f.At("VegetationStart1", 2, 2), 110);
      EXPECT_EQ(f.At("VegetationDuration1", 2, 2), 1);
      EXPECT_EQ(f.h.store[far].reset_vegper, 1);
      EXPECT_EQ(f.At("VegetationStart1", 2, 3), -1);  // at 400 m the period starts on day 100
    }
    if (doy == 310) {
      EXPECT_EQ(f.At("VegetationStop1", 2, 2), 310);
      EXPECT_EQ(f.At("VegetationDuration1", 2, 2), 200);  // steps of days 110..309
      EXPECT_EQ(f.h.store[far].write_vegper, 1);
      EXPECT_EQ(f.h.store[1].write_vegper, 1);
    }
  }
  EXPECT_EQ(f.At("VegetationDuration1", 2, 2), 200);  // kept until the next reset
  EXPECT_EQ(f.At("VegetationDuration1", 1, 1), N);
}

TEST(vegetation_grids, DaysWithoutADayEndAreReportedOnce) {
  veg_fixture f(std::string("1\n") + Meadow(1), std::vector<double>(12, 1));
  f.Add("albedo", 0.5);
  ASSERT_EQ(f.Generate(), 0);
  // Three-hourly steps at hours 1, 4, .. 22 never reach hour 24.
  for (int d = 16; d <= 19; ++d)
    for (long hour = 1; hour <= 22; hour += 3) ASSERT_EQ(f.Step(hour, d, 4, 2013, 180), 0);
  EXPECT_EQ(f.h.Count(kWarning, "the land-use parameter grids are recomputed only in the step that "
                                "ends a day"),
            1u);
  EXPECT_EQ(f.h.Count(kWarning, "no time step of the day before 17.4.2013 ended the day"), 1u);
  EXPECT_EQ(f.h.Count(kInfo, "actual parameters"), 0u);
}

TEST(vegetation_grids, ReleaseWritesTheEndStateOfEveryLayer) {
  veg_fixture f("2\n" + Maize(1) + Meadow(2),
                {N, 7, 7, N,  //
                 7, 7, 7, N,  //
                 7, 7, 7, N},
                "1\n7 mixed Landuse_Layers = 1, 1; }\n");
  f.Add("albedo", 0.5);
  f.Add("temperature", 20);
  f.h.settings->SetGridFormat(true, false);
  ASSERT_EQ(f.Generate(), 0) << f.h.First(kFatal);
  for (int d = 16; d <= 20; ++d) ASSERT_EQ(f.Step(24, d, 4, 2013, 1440), 0) << f.h.First(kFatal);
  std::vector<std::vector<double>> expected;
  for (int n = 1; n <= 2; ++n) {
    const stack q = f.h.store[f.h.store.Find("MultipleStartTimes" + std::to_string(n), false)].layers;
    std::vector<double> cells;
    for (int r = 1; r <= 3; ++r)
      for (int c = 1; c <= 4; ++c)
        for (int l = 0; l <= 4; ++l) cells.push_back(q[r][c][l]);
    expected.push_back(cells);
  }
  f.h.tables.Release(*f.h.settings);
  for (int n = 1; n <= 2; ++n) {
    const std::string name = f.out_dir + "MultipleStartTimes" + std::to_string(n) + "_End";
    ASSERT_TRUE(std::filesystem::exists(name)) << name;
    stack back = nullptr;
    EXPECT_EQ(f.h.settings->ReadStack(name, back), 4);
    std::vector<double> cells;
    for (int r = 1; r <= 3; ++r)
      for (int c = 1; c <= 4; ++c)
        for (int l = 0; l <= 4; ++l) cells.push_back(back[r][c][l]);
    EXPECT_EQ(cells, expected[static_cast<std::size_t>(n - 1)]);
    f.h.settings->FreeMatrix3D(back, 1, 3);
  }
}


// --- the section of the storage content file ------------------------------------

// Every value the section keeps, over every cell of the 3 x 4 grid.
std::vector<double> KeptValues(const veg_fixture& f) {
  std::vector<double> v;
  for (const char* name :
       {"albedo", "SurfaceEvaporationResistance", "root_depth1", "vegetation_coverage_degree1",
        "leaf_area_index1", "SurfaceCanopyResistance1", "SurfaceIntercepResistance1",
        "RoughnessLength1", "VegetationStart1", "VegetationStop1", "VegetationDuration1",
        "TemperatureAVG", "StartDayOfLeaveFall", "TemperatureMOVAVG7", "SumOfForcingUnits1",
        "Pheno_start1", "SumOfChillingUnits1", "FStar_ForcingThreshold1"}) {
    const grid g = f.Grid(name);
    EXPECT_NE(g, nullptr) << name;
    for (int r = 1; g && r <= 3; ++r)
      for (int c = 1; c <= 4; ++c) v.push_back(g[r][c]);
  }
  for (const auto& [name, levels] :
       {std::pair<const char*, int>{"TemperatureMOVAVG7", 8}, {"MultipleStartTimes1", 4}}) {
    const stack q = f.h.store[f.h.store.Find(name, false)].layers;
    for (int r = 1; r <= 3; ++r)
      for (int c = 1; c <= 4; ++c)
        for (int l = 0; l < levels; ++l) v.push_back(q[r][c][l]);
  }
  return v;
}

// A run of hourly steps with the air warming over the days, a daily cycle
// on top; the land use mixes the dynamic maize (its own fixpoint days) and
// the meadow.
struct restart_run {
  veg_fixture f;
  grid temperature;
  // table: the land-use table; bare_cell: the cell (3, 2) of the catchment
  // without a land use.
  explicit restart_run(model_date start, const std::string& table = "2\n" + Maize(1) + Meadow(2),
                       bool bare_cell = false)
      : f(table, {N, 1, 1, N, 1, 2, 2, N, 2, 2, 1, N}, "", start) {
    if (bare_cell) f.landuse[3][2] = N;
    f.Add("albedo", 0.5);
    temperature = f.Add("temperature", 0);
    EXPECT_EQ(f.Generate(), 0) << f.h.First(kFatal);
  }
  void Hours(long day, long first, long last) {
    for (long hour = first; hour <= last; ++hour) {
      for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c)
          temperature[r][c] = 2.0 * day - 20 + 6 * std::sin((hour - 9) * 3.14159265 / 12) + c;
      ASSERT_EQ(f.Step(hour, day, 4, 2013, 60), 0) << f.h.First(kFatal);
    }
  }
  void Write(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    std::fputs("[routing_model]\n0\n\n", file);  // a section before it
    f.h.tables.WriteStorageSection(*f.h.settings, file);
    std::fclose(file);
  }
  int Read(const std::string& path) {
    return ThrownCode([&] {
      f.h.tables.ReadStorageSection(*f.h.settings, path);
      throw 0;
    });
  }
};

// The grids travel with the storage content file: days 15 to 18 of April
// at once equal days 15 and 16 and a run started on day 17 from the section
// written at the end of day 16, in the middle of day 17 (when the running
// grids hold day 16's parameters, and a new run would make day 17's) and at
// the end; the phenology, the weekly history and the vegetation period
// come along. A file without the section (an older one) warns once and
// leaves the start values.
TEST(vegetation_grids, StorageSectionContinuesTheRunExactly) {
  restart_run whole({1, 15, 4, 2013});
  whole.Hours(15, 1, 24);
  whole.Hours(16, 1, 24);
  const std::string file = whole.f.out_dir + "storage.ftz_0";
  whole.Write(file);
  whole.Hours(17, 1, 12);
  const std::vector<double> noon = KeptValues(whole.f);
  whole.Hours(17, 13, 24);
  whole.Hours(18, 1, 24);
  const std::vector<double> end = KeptValues(whole.f);

  restart_run second({1, 17, 4, 2013});
  ASSERT_EQ(second.Read(file), 0) << second.f.h.First(kFatal);
  second.Hours(17, 1, 12);
  EXPECT_EQ(KeptValues(second.f), noon);
  second.Hours(17, 13, 24);
  second.Hours(18, 1, 24);
  EXPECT_EQ(KeptValues(second.f), end);

  restart_run cold({1, 17, 4, 2013});
  test::WriteFile(cold.f.out_dir + "old.ftz", "[routing_model]\n0\n\n[snow_model]\n0\n\n");
  ASSERT_EQ(cold.Read(cold.f.out_dir + "old.ftz"), 0);
  EXPECT_EQ(cold.f.h.Count(kWarning, "holds no section [landuse_parameter_grids]"), 1u);
  cold.Hours(17, 1, 12);
  EXPECT_NE(KeptValues(cold.f), noon);
}

// A section that does not fit the run, or a value the state cannot hold,
// ends the set-up with 71 before anything of it is used; the FATAL entry
// names the file, the section, the line and the word.
// The section a run of 15 April leaves in `file` (returned), and the line
// of the first values of a block.
std::string FirstDaySection(restart_run& first, const std::string& file) {
  first.Hours(15, 1, 24);
  first.Write(file);
  return test::ReadFile(file);
}
long BlockLine(const std::string& text, const std::string& label) {
  return test::LineOf(text, label + " ") + 1;
}

// The header's largest fixpoint count 3 spoilt to 5: the cells' own
// fixpoint days were written with 4 levels, not 6, and are refused at the
// head of their stack.
test::storage_mutation FixpointCountSpoilt(const std::string& text, long head, long stack_head) {
  test::storage_mutation m = test::SpoilWord(text, head, 3, {"5"}).front();
  m.line = stack_head;
  m.value = "4";
  return m;
}

TEST(vegetation_grids, StorageValuesTheStateCannotHoldAreRefused) {
  restart_run first({1, 15, 4, 2013});
  const std::string file = first.f.out_dir + "storage.ftz_0";
  const std::string text = FirstDaySection(first, file);
  const long head = test::LineOf(text, "(vegetation layers");
  const auto block = [&](const std::string& label) { return BlockLine(text, label); };
  ASSERT_GT(head, 0) << text;
  std::vector<test::storage_mutation> cases;
  for (const auto& more : {
           test::SpoilWord(text, head, 0, {"2", "0", "-1", "99999999999"}),  // layers
           test::SpoilWord(text, head, 1, {"0", "2"}),                        // dynamic
           std::vector<test::storage_mutation>{
               FixpointCountSpoilt(text, head, block("MultipleStartTimes1") - 1)},
           test::SpoilWord(text, head + 1, 0, {"8", "-1"}),                   // days in the mean
           test::SpoilWord(text, head + 3, 1, {"2", "0.5"}),                  // a start-forced flag
           test::SpoilWord(text, block("albedo") - 1, 0, {"albedo2"}),        // another block
           test::SpoilWord(text, block("albedo") - 1, 2, {"12"}),             // another catchment
           test::SpoilWord(text, block("albedo"), 0, {"1.5", "-9998"}),
           test::SpoilWord(text, block("root_depth1"), 0, {"-0.01", "inf", "101"}),
           test::SpoilWord(text, block("leaf_area_index1"), 0, test::RefusedNumbers(true)),
           test::SpoilWord(text, block("leaf_area_index1"), 0, {"101", "1e308"}),
           test::SpoilWord(text, block("RoughnessLength1"), 0, {"0"}),
           test::SpoilWord(text, block("VegetationStart1"), 0, {"-2", "367", "1e30"}),
           test::SpoilWord(text, block("VegetationStop1"), 0, {"367"}),
           test::SpoilWord(text, block("VegetationDuration1"), 0, {"-1", "nan", "1e30"}),
           test::SpoilWord(text, block("TemperatureAVG"), 0, {"inf", "1e400", "x"}),
           std::vector<test::storage_mutation>{test::CutInside(text, block("Pheno_start1"), 2)}})
    cases.insert(cases.end(), more.begin(), more.end());
  for (const test::storage_mutation& m : cases) {
    SCOPED_TRACE(m.name);
    test::WriteFile(file, m.text);
    restart_run next({1, 16, 4, 2013});
    const std::vector<double> start = KeptValues(next.f);
    EXPECT_EQ(next.Read(file), kErrStorageContent);
    EXPECT_TRUE(test::NamesThePlace(next.f.h.diag, file, "landuse_parameter_grids", m));
    EXPECT_EQ(KeptValues(next.f), start);  // nothing of it was taken
  }
}

// A parameter the land-use table sets lies within what its entries give for
// it through the year (meadow and maize: leaf area 0.1 to 4.5, roughness
// 0.01 to 0.3, root depth 0.1 to 3, canopy resistance 40 to 200, cover
// 0.05 to 0.9). A stored value beyond (a run of a table edited since left
// it) is taken with one WARNING naming the grid, the value, its line and
// the bound today's table gives; one within, or a root depth of 0 where
// permafrost held the roots, without a word. Only what no vegetation has
// is refused (the quantity's bounds, above).
TEST(vegetation_grids, StoredParametersBeyondWhatTheTableGivesAreWarned) {
  restart_run first({1, 15, 4, 2013});
  const std::string file = first.f.out_dir + "storage.ftz_0";
  const std::string text = FirstDaySection(first, file);
  const struct {
    const char* label;
    const char* value;
    const char* bound;  // in the WARNING; empty: taken without one
  } cases[] = {
      {"leaf_area_index1", "9.5",
       "lies above 4.5 (today's land-use table gives leaf_area_index1 0.1 to 4.5)"},
      {"leaf_area_index1", "0.04", "lies below 0.1 (today's land-use table gives"},
      {"leaf_area_index1", "4.5", ""},
      {"RoughnessLength1", "0.61", "lies above 0.3"},
      {"RoughnessLength1", "30", "lies above 0.3"},
      {"root_depth1", "6.5", "lies above 3"},
      {"root_depth1", "0", ""},
      {"SurfaceCanopyResistance1", "401", "lies above 200"},
      {"SurfaceCanopyResistance1", "0", "lies below 40"},
      {"vegetation_coverage_degree1", "0.02", "lies below 0.05"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " " + c.value);
    const test::storage_mutation m =
        test::SpoilWord(text, BlockLine(text, c.label), 0, {c.value}).front();
    test::WriteFile(file, m.text);
    restart_run next({1, 16, 4, 2013});
    EXPECT_EQ(next.Read(file), 0) << next.f.h.First(kFatal);
    const std::vector<test::diag_entry> warned =
        next.f.h.diag.Find(kWarning, "section [landuse_parameter_grids], line " +
                                         std::to_string(m.line) + ": " + c.label + " \"" +
                                         c.value + "\" ");
    if (std::string(c.bound).empty()) {
      EXPECT_TRUE(next.f.h.diag.Find(kWarning, "landuse_parameter_grids").empty());
      continue;
    }
    ASSERT_EQ(warned.size(), 1u) << next.f.h.First(kWarning);
    EXPECT_NE(warned[0].text.find(EscapeXmlText(c.bound)), std::string::npos) << warned[0].text;
    EXPECT_NE(warned[0].text.find("so they changed since; the run goes on from the stored state"),
              std::string::npos)
        << warned[0].text;
  }
}

// A run leaves nodata in the stored grids only where a catchment cell has
// no land use (3, 2), in the temperature sums of cells no station reaches,
// in the phenology of a land use that does not start its season by it, and
// in the cells' own fixpoint days beyond their entry's fixpoints or where
// the entry keeps none: its own state reads back, and so does nodata in
// such places. Nodata where the cell needs a value is refused (71), the
// entry naming the line and the cell.
TEST(vegetation_grids, StoredNodataIsReadOnlyWhereARunLeavesIt) {
  const std::string table = "2\n" + Maize(1) + Meadow(2);
  restart_run first({1, 15, 4, 2013}, table, true);
  const std::string file = first.f.out_dir + "storage.ftz_0";
  const std::string text = FirstDaySection(first, file);
  {
    restart_run next({1, 16, 4, 2013}, table, true);
    ASSERT_EQ(next.Read(file), 0) << next.f.h.First(kFatal);
    EXPECT_EQ(next.f.At("leaf_area_index1", 3, 2), N);
  }
  // Word `word` of the block's line `row` (its first, 1-based) set to
  // -9999; levels: the block's levels per cell.
  const struct {
    const char* label;
    int row, word;
    const char* cell;  // named in the refusal; empty: taken
  } cases[] = {
      {"albedo", 1, 0, "row 1, column 2"},
      {"SurfaceEvaporationResistance", 2, 1, "row 2, column 2"},
      {"root_depth1", 1, 1, "row 1, column 3"},
      {"vegetation_coverage_degree1", 3, 0, "row 3, column 1"},
      {"leaf_area_index1", 1, 0, "row 1, column 2"},
      {"leaf_area_index1", 3, 2, "row 3, column 3"},
      {"SurfaceCanopyResistance1", 2, 0, "row 2, column 1"},
      {"SurfaceIntercepResistance1", 2, 2, "row 2, column 3"},
      {"RoughnessLength1", 1, 0, "row 1, column 2"},
      {"VegetationStart1", 1, 0, "row 1, column 2"},
      {"VegetationStop1", 2, 1, "row 2, column 2"},
      {"VegetationDuration1", 3, 0, "row 3, column 1"},
      // Maize keeps its own days on levels 0..3, meadow keeps none.
      {"MultipleStartTimes1", 1, 2, "row 1, column 2, level 2"},
      {"MultipleStartTimes1", 2, 5, ""},
      {"TemperatureAVG", 1, 0, ""},
      {"SumOfForcingUnits1", 1, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " " + std::to_string(c.row) + "/" + std::to_string(c.word));
    const long line = BlockLine(text, c.label) + c.row - 1;
    const test::storage_mutation m = test::SpoilWord(text, line, c.word, {"-9999"}).front();
    test::WriteFile(file, m.text);
    restart_run next({1, 16, 4, 2013}, table, true);
    if (std::strlen(c.cell) == 0) {
      EXPECT_EQ(next.Read(file), 0) << next.f.h.First(kFatal);
      continue;
    }
    EXPECT_EQ(next.Read(file), kErrStorageContent);
    ASSERT_TRUE(test::NamesThePlace(next.f.h.diag, file, "landuse_parameter_grids", m));
    EXPECT_EQ(next.f.h.diag.Find(kFatal, "is the nodata value, in a cell of the catchment").size(),
              1u);
    EXPECT_EQ(next.f.h.diag.Find(kFatal, std::string("(the cell at ") + c.cell + ")").size(), 1u)
        << next.f.h.First(kFatal);
  }
}

// The largest fixpoint count of the land-use table shapes the stored data
// only where cells keep their own fixpoint days (maize, method 5, 3
// fixpoints). A "JulDays" of another count in an entry whose cells keep
// none (meadow, 2 fixpoints, made 5) is warned about once and the run goes
// on, the cells' own days kept; the maize cells' days were kept for 3
// fixpoints, so maize with 4 (the largest count grows) or with 2 (hidden
// under an unchanged largest count of 3) is refused (71).
TEST(vegetation_grids, AnotherFixpointCountRefusesOnlyWhereCellsKeepTheirOwnDays) {
  restart_run first({1, 15, 4, 2013});
  const std::string file = first.f.out_dir + "storage.ftz_0";
  FirstDaySection(first, file);
  const stack stored_days = first.f.h.store[first.f.h.store.Find("MultipleStartTimes1", true)].layers;
  const std::string meadow_of_five =
      "2 meadow method = VariableDayCount {\n"
      "  RootDist = 1; TReduWet = 0.95; HReduDry = 3.45;\n"
      "  StartVegetationPeriodForBalance = 1; StopVegetationPeriodForBalance = 2;\n"
      "  JulDays = 60 100 200 300 330; Albedo = 0.2 0.2 0.25 0.25 0.2; rsc = 40 40 80 80 40;\n"
      "  LAI = 1 1 3 3 1; Z0 = 0.1 0.1 0.3 0.3 0.1; VCF = 0.5 0.5 0.7 0.7 0.5;\n"
      "  RootDepth = 1 1 3 3 1; AltDep = 0 0 0 0 0; rs_evaporation = 100 100 300 300 100;\n}\n";
  {
    restart_run next({1, 16, 4, 2013}, "2\n" + Maize(1) + meadow_of_five);
    ASSERT_EQ(next.Read(file), 0) << next.f.h.First(kFatal);
    EXPECT_EQ(next.f.h.diag.Find(kWarning, "the largest fixpoint count 3 differs from this "
                                           "run's 5: the land-use table's")
                  .size(),
              1u)
        << next.f.h.First(kWarning);
    const stack days = next.f.h.store[next.f.h.store.Find("MultipleStartTimes1", true)].layers;
    for (int level = 0; level <= 3; ++level) EXPECT_EQ(days[1][2][level], stored_days[1][2][level]);
    EXPECT_EQ(days[1][2][5], N);
    next.Hours(16, 1, 24);
  }
  // A meadow of 3 fixpoints keeps the largest count at 3 beside a maize of 2.
  const std::string meadow_of_three =
      "2 meadow method = VariableDayCount {\n"
      "  RootDist = 1; TReduWet = 0.95; HReduDry = 3.45;\n"
      "  JulDays = 100 200 300; Albedo = 0.2 0.2 0.25; rsc = 40 40 80; LAI = 1 1 3;\n"
      "  Z0 = 0.1 0.1 0.3; VCF = 0.5 0.5 0.7; RootDepth = 1 1 3; AltDep = 0 0 0;\n}\n";
  const std::string maize_head =
      "1 maize method = DynamicPhenology_3 {\n"
      "  RootDist = 0.8; TReduWet = 0.95; HReduDry = 3.45;\n"
      "  DP1_t1_dorm = 70; DP1_T_Bf = 8; JDReset_TStart = 300; maxStartJDforDP1 = 180;\n";
  const struct {
    const char* lists;
    const char* refused;
  } maize[] = {
      {"  JulDays = 1 150 200 366; ForcingThreshold = 0 200 0 0; Albedo = 0.25 0.2 0.2 0.25;\n"
       "  rsc = 200 60 60 200; LAI = 0.1 4.5 4.5 0.1; Z0 = 0.01 0.25 0.25 0.01;\n"
       "  VCF = 0.05 0.9 0.9 0.05; RootDepth = 0.1 0.9 0.9 0.1; AltDep = 0 0.01 0 0;\n}\n",
       "lies below the 4 fixpoints of land-use entry 1, whose cells keep their own fixpoint days"},
      {"  JulDays = 1 366; ForcingThreshold = 0 0; Albedo = 0.25 0.25; rsc = 200 200;\n"
       "  LAI = 0.1 0.1; Z0 = 0.01 0.01; VCF = 0.05 0.05; RootDepth = 0.1 0.1; AltDep = 0 0;\n}\n",
       "is not -9999 (the cell's land-use entry 1 keeps its own days for its 2 fixpoints"},
  };
  for (const auto& c : maize) {
    SCOPED_TRACE(c.refused);
    restart_run next({1, 16, 4, 2013}, "2\n" + maize_head + c.lists + meadow_of_three);
    EXPECT_EQ(next.Read(file), kErrStorageContent);
    EXPECT_EQ(next.f.h.diag.Find(kFatal, c.refused).size(), 1u)
        << next.f.h.First(kFatal);
  }
}

// --- the example basin ----------------------------------------------------------

// The settings object of the example without the soil table.
class landuse_only_settings : public defaultini {
 public:
  using defaultini::defaultini;
  void ReadSoilTable() override {}
  void check_SOIL_Codes(int) override {}
};

// The example's land use, elevation and subbasins, set up to the first step.
struct ammer_landuse {
  test::diag_capture diag;
  grid_store store;
  grid_store* store_pointer = &store;
  int error = 0;
  table_set tables;
  std::unique_ptr<landuse_only_settings> settings;

  ammer_landuse() {
    const std::filesystem::path dir = diag.dir().path();
    for (const char* name : {"landcover.asc", "subbasins.asc", "dem.asc"})
      std::filesystem::copy_file(test::DataPath(std::string("../../examples/ammer/") + name), dir / name);
    const std::string control =
        "[output_interval]\n24\n0\n0\n0\nWriteAsciiGrids = 1\n\n[output_list]\n0\n"
        "[coordinates]\n47.6\n11.0\n15\n0\n[meteo_data_count]\n0\n[meteo_names]\n"
        "[model_time]\n1\n15\n4\n2013\n24\n31\n7\n2013\n[radiation_correction]\n0\n[irrigation]\n0\n"
        "[zone_grid]\n" + (dir / "subbasins.asc").string() + "\n[elevation_model]\n" +
        (dir / "dem.asc").string() + "\n[standard_grids]\n2\n" + (dir / "landcover.asc").string() +
        " landuse fillcode = 1 writecode = 0\n" + (dir / "albedo.asc").string() +
        " albedo fillcode = 0 readcode = 0 defaultValue = 0.2\n"
        "[variable_grids]\n0\n[region_transition_distance]\n300\n\n" +
        test::ReadFile(test::DataPath("../../examples/ammer/landuse_table.txt"));
    test::WriteFile(dir / "run.ctl", control);
    settings = std::make_unique<landuse_only_settings>(error, diag.log(), (dir / "run.ctl").string(),
                                                       nullptr, 200, 2, store_pointer);
    settings->SetTableServices(&tables);
    settings->SetDirectories(nullptr, nullptr);
    EXPECT_EQ(ThrownCode([&] {
                bool done = false;
                while (!done) settings->RunInitStep(done);
                throw 0;
              }),
              0)
        << diag.Entries().back().text;
  }
  ~ammer_landuse() { settings->ReleaseModule(); }
  // The daily update of the day after y-m-d (advanced), 0 or the error code.
  int NextDay(long& y, int& m, int& d) {
    AddDays(y, m, d, 1);
    return ThrownCode([&] {
      settings->UpdateLanduseParameters(24, d, m, y, 1440);
      throw 0;
    });
  }
};

TEST(vegetation_grids, AmmerExampleGreensUpInSpring) {
  ammer_landuse a;
  ASSERT_FALSE(HasFailure());
  landuse_only_settings& settings = *a.settings;
  grid_store& store = a.store;
  test::diag_capture& diag = a.diag;

  // Classes of method 2 and their fixpoints (position = code in this table).
  struct vegetation {
    std::vector<double> days, days_per_m, lai;
  };
  const std::map<int, vegetation> classes = {
      {2, {{1, 105, 165, 270, 366}, {0, 0.025, 0.025, -0.02, 0}, {9, 9, 11, 11, 9}}},
      {3, {{1, 110, 150, 280, 320, 366}, {0, 0.025, 0.025, -0.02, -0.02, 0}, {0.5, 0.5, 5.5, 5.5, 0.5, 0.5}}},
      {12, {{1, 100, 160, 280, 366}, {0, 0.025, 0.025, -0.02, 0}, {1, 1, 4.5, 3, 1}}},
  };
  const grid landuse = settings.LanduseLayers()[1];
  const grid elevation = store[2].data;
  const grid zones = store[1].data;
  const grid lai = store[store.Find("leaf_area_index1", false)].data;
  auto mean_lai = [&](int code) {
    double sum = 0;
    int count = 0;
    for (int r = 1; r <= settings.Nrows(); ++r)
      for (int c = 1; c <= settings.Ncols(); ++c)
        if (zones[r][c] != N && static_cast<int>(landuse[r][c]) == code) {
          sum += lai[r][c];
          ++count;
        }
    return sum / count;
  };
  const double deciduous_april = mean_lai(3);

  long y = 2013;
  int m = 4;
  int d = 15;
  int checked = 0;
  for (int step = 1; step <= 107; ++step) {
    ASSERT_EQ(a.NextDay(y, m, d), 0) << diag.Entries().back().text;
    if (step % 15 != 0 && step != 107) continue;
    const int day = DayOfYear(y, m, d);
    for (int r = 1; r <= settings.Nrows(); ++r)
      for (int c = 1; c <= settings.Ncols(); ++c) {
        if (zones[r][c] == N) continue;
        const auto it = classes.find(static_cast<int>(landuse[r][c]));
        if (it == classes.end()) continue;
        const vegetation& v = it->second;
        std::vector<double> u;
        for (std::size_t i = 0; i < v.days.size(); ++i)
          u.push_back(v.days[i] + std::trunc((elevation[r][c] - 400) * v.days_per_m[i]));
        // The cyclic copy of the last fixpoint closes the year.
        u.pop_back();
        std::vector<double> values(v.lai.begin(), v.lai.end() - 1);
        ASSERT_NEAR(lai[r][c], PeriodicInterp(day, u, values, 366), 1e-9) << r << "," << c << " day " << day;
        ++checked;
      }
  }
  EXPECT_GT(checked, 8 * 25000);
  EXPECT_EQ(m, 7);
  EXPECT_EQ(d, 31);
  EXPECT_LT(deciduous_april, 1);
  EXPECT_GT(mean_lai(3), 5);  // full leaf by the end of July
}

// The daily recompute shares the rows among the threads: every parameter
// grid is the same, bit for bit, for one thread and for eight.
TEST(vegetation_grids, AmmerUpdateIsTheSameForOneAndEightThreads) {
  const int saved = omp_get_max_threads();
  std::vector<std::vector<double>> runs;
  for (const int threads : {1, 8}) {
    omp_set_num_threads(threads);
    ammer_landuse a;
    ASSERT_FALSE(HasFailure());
    long y = 2013;
    int m = 4;
    int d = 15;
    // Into the green-up of May.
    for (int step = 1; step <= 25; ++step) ASSERT_EQ(a.NextDay(y, m, d), 0) << step;
    std::vector<double> cells;
    for (const char* name : {"root_depth1", "vegetation_coverage_degree1", "leaf_area_index1",
                             "SurfaceCanopyResistance1", "SurfaceIntercepResistance1",
                             "RoughnessLength1", "VegetationStart1", "VegetationStop1",
                             "VegetationDuration1", "SurfaceEvaporationResistance", "albedo"}) {
      const int index = a.store.Find(name, false);
      ASSERT_GT(index, 0) << name;
      const grid g = a.store[index].data;
      for (int r = 1; r <= a.settings->Nrows(); ++r)
        for (int c = 1; c <= a.settings->Ncols(); ++c) cells.push_back(g[r][c]);
    }
    runs.push_back(std::move(cells));
  }
  omp_set_num_threads(saved);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0], runs[1]);
}

// A fault in a row loop ends the run after the loop with the fault that the
// first of the faulty cells in row order gives, whatever the thread count.
TEST(vegetation_grids, AmmerUpdateFaultNamesTheFirstFaultyCellForAnyThreadCount) {
  const int saved = omp_get_max_threads();
  for (const int threads : {1, 8}) {
    omp_set_num_threads(threads);
    ammer_landuse a;
    ASSERT_FALSE(HasFailure());
    // Holes in the elevation model under two cells of the catchment far
    // apart: the altitude shift of their fixpoint days leaves the year.
    const grid zones = a.store[1].data;
    const grid landuse = a.settings->LanduseLayers()[1];
    std::vector<std::pair<int, int>> holes;
    for (int r = 1; r <= a.settings->Nrows() && holes.size() < 1; ++r)
      for (int c = 1; c <= a.settings->Ncols(); ++c)
        if (zones[r][c] != N && r > 100 && static_cast<int>(landuse[r][c]) == 3) {
          holes.emplace_back(r, c);
          break;
        }
    for (int r = a.settings->Nrows(); r >= 1 && holes.size() < 2; --r)
      for (int c = 1; c <= a.settings->Ncols(); ++c)
        if (zones[r][c] != N && r > holes[0].first + 100 && static_cast<int>(landuse[r][c]) == 3) {
          holes.emplace_back(r, c);
          break;
        }
    ASSERT_EQ(holes.size(), 2u);
    for (const auto& [r, c] : holes) a.store[2].data[r][c] = N;
    long y = 2013;
    int m = 4;
    int d = 15;
    EXPECT_EQ(a.NextDay(y, m, d), 152) << threads;
    const std::string first = "Coordinates: i=" + std::to_string(holes[0].first) +
                              ", j=" + std::to_string(holes[0].second) + "\n";
    EXPECT_EQ(a.diag.Find(kFatal, first).size(), 1u) << threads;
    EXPECT_EQ(a.diag.Find(kFatal, "Coordinates: i=" + std::to_string(holes[1].first)).size(), 0u)
        << threads;
  }
  omp_set_num_threads(saved);
}

}  // namespace
}  // namespace tavro
