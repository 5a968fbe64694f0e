// Vegetation parameters through the year: the monthly weights, the fixpoint
// days with altitude and year wrap against an independent periodic
// interpolation, the dynamic start, the cells' own fixpoint days, the
// vegetation period, the n-factor and the date forms on the Gregorian
// calendar, the failures 150..154, and calls from many threads at once.
#include "tables/vegpar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/calendar.h"
#include "tables/landuse.h"
#include "tables/periodic_interp.h"
#include "tables/table_harness.h"

namespace tavro {
namespace {

using test::Tables;
using test::table_harness;
using test::ThrownCode;
using test::PeriodicInterp;


// A meadow of method 2 with two fixpoints, days 100 and 300, both moving
// 0.025 days per metre.
const char* const kMeadow =
    "7 meadow method = VariableDayCount {\n"
    "  RootDist = 1; TReduWet = 0.95; HReduDry = 3.45;\n"
    "  StartVegetationPeriodForBalance = 1; StopVegetationPeriodForBalance = 2;\n"
    "  JulDays = 100 300; Albedo = 0.2 0.25; rsc = 1 3; LAI = 1 3; Z0 = 0.1 0.1;\n"
    "  VCF = 0.5 0.5; RootDepth = 1 3; AltDep = 0.025 0.025;\n"
    "  n-factor = 0.5 0.9; SR_ResidCovrg = 0.3 0.1;\n}\n";

// A one-line entry whose canopy resistance is 100 times the month number.
const char* const kMonthly =
    "5 grass 0.22 100 200 300 400 500 600 700 800 900 1000 1100 1200 100 160 240 290 "
    "1 2 3.5 1.2 0.02 0.04 0.08 0.03 0.5 0.8 0.9 0.6 0.1 0.2 0.25 0.15 1 3.45\n";

// A deciduous forest of method 3: its season starts at fixpoint 2 on the
// cell's start day and reaches full leaf 30 days later.
const char* const kForest =
    "3 forest method = DynamicPhenology_1 {\n"
    "  RootDist = 1.1; TReduWet = 0.9; HReduDry = 3.0;\n"
    "  F* = 150; DP1_t1_dorm = 60; DP1_T_Bf = 5.0; JDReset_TStart = 330; maxStartJDforDP1 = 170;\n"
    "  JulDays = 1 -1 30 280 366; Albedo = 0.15 0.15 0.18 0.18 0.15; rsc = 120 120 70 70 120;\n"
    "  LAI = 1 1 6 6 1; Z0 = 12 12 12 12 12; VCF = 0.6 0.6 0.95 0.95 0.6;\n"
    "  RootDepth = 1.5 1.5 1.5 1.5 1.5; AltDep = 0 0 0 0 0;\n}\n";

struct one_entry {
  table_harness h;
  explicit one_entry(const std::string& entry) : h(Tables("1\n" + entry)) {
    EXPECT_EQ(h.ReadTables(), 0) << h.First(kFatal);
  }
  landuse_entry& e() { return h.settings->LanduseTable()[1]; }
  diagnostics_log& log() { return h.diag.log(); }
};

// --- monthly values -----------------------------------------------------------

TEST(vegpar, MonthlyWeightsStayWithinTheTwoAnchors) {
  one_entry t(kMonthly);
  landuse_entry& e = t.e();
  // 14 February lies 29 of January's 31 days after 15 January.
  EXPECT_NEAR(e.GetRscForDate(t.log(), 14, 2, 2001, 1, 400, 1, 1), (100 * 2 + 200 * 29) / 31.0, 1e-12);
  EXPECT_NEAR(e.GetRscForDate(t.log(), 14, 2, 2001, 1, 400, 1, 1), 193.548387, 1e-6);
  EXPECT_DOUBLE_EQ(e.GetRscForDate(t.log(), 15, 2, 2001, 1, 400, 1, 1), 200);
  EXPECT_DOUBLE_EQ(e.GetRscForDate(t.log(), 15, 7, 2004, 1, 400, 1, 1), 700);
  EXPECT_NEAR(e.GetRscForDate(t.log(), 1, 1, 2001, 1, 400, 1, 1), 1200 * 15 / 31.0 + 100 * 16 / 31.0,
              1e-12);
  // The day form counts a common year: day 45 is 14 February.
  EXPECT_NEAR(e.GetRscForDay(t.log(), 45, 1, 1, 1, 400), 193.548387, 1e-6);
  // The evaporation resistance of one-line entries is the same list.
  EXPECT_NEAR(e.GetRsEvaporationForDate(t.log(), 14, 2, 2001, 1, 400, 1, 1), 193.548387, 1e-6);

  // Every day of a common and a leap year lies between its two anchors.
  for (long year : {2001L, 2004L}) {
    long y = year;
    int m = 1;
    int d = 1;
    while (y == year) {
      const int lower = d >= 15 ? m : (m == 1 ? 12 : m - 1);
      const int upper = d >= 15 ? (m == 12 ? 1 : m + 1) : m;
      const double value = e.GetRscForDate(t.log(), d, m, y, 1, 400, 1, 1);
      EXPECT_GE(value, std::min(lower, upper) * 100.0 - 1e-9) << d << "." << m << "." << y;
      EXPECT_LE(value, std::max(lower, upper) * 100.0 + 1e-9) << d << "." << m << "." << y;
      AddDays(y, m, d, 1);
    }
  }
}

TEST(vegpar, MonthlyFailuresNameTheDayAndTheLandUse) {
  one_entry t(kMonthly);
  landuse_entry& e = t.e();
  EXPECT_EQ(ThrownCode([&] { e.GetRscForDate(t.log(), 3, 13, 2001, 1, 400, 1, 1); }), 154);
  EXPECT_EQ(t.h.Count(kFatal, "FATAL: land use 5 (grass): the month 13 of the date 3.13.2001 lies "
                              "outside 1 to 12"),
            1u);
  EXPECT_EQ(ThrownCode([&] { e.GetRsInterceptionForDay(t.log(), -3, 1, 1, 1, 400); }), 153);
  EXPECT_EQ(t.h.Count(kFatal, "FATAL: land use 5 (grass): the day of year -3 gives no day of a "
                              "month"),
            1u);
  // Day 366 of the day form wraps to 1 January.
  EXPECT_DOUBLE_EQ(e.GetRscForDay(t.log(), 366, 1, 1, 1, 400), e.GetRscForDay(t.log(), 1, 1, 1, 1, 400));
}

// --- fixpoint days ------------------------------------------------------------

TEST(vegpar, FixpointDaysShiftWithAltitudeAndWrapOverTheYear) {
  one_entry t(kMeadow);
  landuse_entry& e = t.e();
  // Hand values: at 400 m day 350 lies 50 days after day 300 on the way to
  // day 100 + 366; at 0 m both fixpoints are 10 days earlier (90, 290) and
  // day 295 is 5 of 166 days past the second.
  EXPECT_NEAR(e.GetLAIForDay(t.log(), 350, 1, 1, 1, 400), 2.39759, 1e-5);
  EXPECT_NEAR(e.GetLAIForDay(t.log(), 295, 1, 1, 1, 0), 3 - 2 * 5 / 166.0, 1e-12);
  EXPECT_NEAR(e.GetLAIForDay(t.log(), 295, 1, 1, 1, 0), 2.9398, 1e-4);
  EXPECT_DOUBLE_EQ(e.GetLAIForDay(t.log(), 125, 1, 1, 1, 1400), 1);  // moved 25 days later
  std::vector<int> days;
  e.ComputeFixpointDays(t.log(), -1, 0, days);
  EXPECT_EQ(days, (std::vector<int>{290 - 366, 90, 290}));

  for (double z : {0.0, 400.0, 650.0, 1400.0}) {
    const double shift = std::trunc((z - 400) * 0.025);
    for (int day = 1; day <= 366; ++day)
      ASSERT_NEAR(e.GetLAIForDay(t.log(), day, 1, 1, 1, z),
                  PeriodicInterp(day, {100 + shift, 300 + shift}, {1, 3}, 366), 1e-12)
          << "day " << day << " at " << z << " m";
  }
}

TEST(vegpar, FixpointDayOutsideTheYearEndsWith152AndNamesTheCell) {
  one_entry t(kMeadow);
  landuse_entry& e = t.e();
  // 3100 m moves day 300 by trunc(67.5) = 67 days past the year's end;
  // -3700 m moves day 100 by -102 days to -2. Days 0 and -1 (at -3600 m
  // and -3640 m) still pass.
  EXPECT_EQ(ThrownCode([&] { e.GetRootDepthForDay(t.log(), 10, 1, 3, 4, 3100); }), 152);
  EXPECT_TRUE(t.h.diag.Has(kFatal, "\n---ERROR--\naltitude correction resulted in a Julian day of "
                                   "367 for fix point 2 (JD should be between 1 and 366)"));
  EXPECT_TRUE(t.h.diag.Has(kFatal, "Coordinates: i=3, j=4\nLayer=1\nAltitude=3100m\nJulday=10\n"
                                   "Landuse Code=7\nTStart=-1"));
  EXPECT_EQ(ThrownCode([&] { e.GetLAIForDay(t.log(), 10, 1, 3, 4, -3700); }), 152);
  EXPECT_EQ(t.h.Count(kFatal, "resulted in a Julian day of -2 for fix point 1"), 1u);
  EXPECT_EQ(t.h.Count(kFatal, "Coordinates:"), 1u);  // the root depth alone names the cell
  EXPECT_NO_THROW(e.GetLAIForDay(t.log(), 10, 1, 3, 4, -3600));
  EXPECT_NO_THROW(e.GetLAIForDay(t.log(), 10, 1, 3, 4, -3640));
}

TEST(vegpar, ReusedFixpointDaysGiveTheValuesOfFreshOnes) {
  one_entry a(kMeadow);
  std::string other = kMeadow;
  other.replace(other.find("JulDays = 100 300"), 17, "JulDays = 120 250");
  other.replace(other.find("AltDep = 0.025 0.025"), 20, "AltDep = -0.05 0.01");
  one_entry b(other);
  // Cells of either entry at changing altitudes, several parameters each, as
  // the daily recompute asks for them.
  struct ask {
    landuse_entry* e;
    double z;
  };
  const std::vector<ask> asks = {{&a.e(), 400}, {&a.e(), 400}, {&b.e(), 400}, {&a.e(), 650},
                                 {&b.e(), 650}, {&b.e(), 651}, {&a.e(), 0},   {&a.e(), 400}};
  const auto values = [&](int day) {
    std::vector<double> v;
    for (const ask& q : asks) {
      v.push_back(q.e->GetLAIForDay(a.log(), day, 1, 1, 1, q.z));
      v.push_back(q.e->GetRootDepthForDay(a.log(), day, 1, 1, 1, q.z));
      v.push_back(q.e->GetAlbedoForDay(a.log(), day, 1, 1, 1, q.z));
    }
    return v;
  };
  for (int day : {1, 95, 110, 200, 260, 310, 366}) {
    const std::vector<double> fresh = values(day);
    const fixpoint_days_reuse reuse;
    EXPECT_EQ(values(day), fresh) << "day " << day;
    // A fault found within the reuse is still reported, and later asks are
    // not disturbed by it.
    EXPECT_EQ(ThrownCode([&] { a.e().GetLAIForDay(a.log(), day, 1, 3, 4, 3100); }), 152);
    EXPECT_EQ(values(day), fresh) << "day " << day << " after a fault";
  }
}

TEST(vegpar, DynamicStartHoldsUntilTheCellsSeasonStarts) {
  one_entry t(kForest);
  landuse_entry& e = t.e();
  ASSERT_EQ(e.GetTStart(), 2);
  // Not linked to a start-day grid: the season has not started, and every
  // day after fixpoint 1 keeps fixpoint 1's value.
  for (int day : {2, 100, 200, 300, 366}) EXPECT_DOUBLE_EQ(e.GetLAIForDay(t.log(), day, 1, 1, 1, 400), 1);

  grid start = t.h.settings->matrix(1, 1, 1, 2, 1);
  start[1][1] = 100;  // cell (1, 1) started on day 100, cell (1, 2) not yet
  start[1][2] = -1;
  std::vector<grid> layers = {nullptr, start};
  e.SetStartDayGrids(layers.data());
  EXPECT_DOUBLE_EQ(e.GetLAIForDay(t.log(), 99, 1, 1, 1, 400), 1);
  EXPECT_DOUBLE_EQ(e.GetLAIForDay(t.log(), 115, 1, 1, 1, 400), 3.5);  // 15 of 30 days
  EXPECT_DOUBLE_EQ(e.GetLAIForDay(t.log(), 200, 1, 1, 1, 400), 6);
  EXPECT_DOUBLE_EQ(e.GetLAIForDay(t.log(), 115, 1, 1, 2, 400), 1);
  std::vector<int> days;
  e.ComputeFixpointDays(t.log(), 100, 400, days);
  EXPECT_EQ(days, (std::vector<int>{0, 1, 100, 130, 280, 366}));
  e.SetStartDayGrids(nullptr);
  t.h.settings->FreeMatrix(start, 1, 1, 1, 2);
}

TEST(vegpar, VegetationStartAndStopOnTheirFixpointDays) {
  one_entry t(kMeadow);
  landuse_entry& e = t.e();
  EXPECT_EQ(e.GetVegetationStartForDay(t.log(), 100, 1, 1, 1, 400), 100);
  EXPECT_EQ(e.GetVegetationStartForDay(t.log(), 101, 1, 1, 1, 400), -1);
  EXPECT_EQ(e.GetVegetationStartForDay(t.log(), 125, 1, 1, 1, 1400), 125);
  EXPECT_EQ(e.GetVegetationStopForDay(t.log(), 300, 1, 1, 1, 400), 300);
  EXPECT_EQ(e.GetVegetationStopForDay(t.log(), 299, 1, 1, 1, 400), -1);
  EXPECT_EQ(e.GetVegetationStopForDay(t.log(), 100, 1, 1, 1, 400), -1);

  one_entry no_period(kForest);  // names neither start nor stop
  EXPECT_EQ(no_period.e().GetVegetationStartForDay(no_period.log(), 100, 1, 1, 1, 400), 0);
  EXPECT_EQ(no_period.e().GetVegetationStopForDay(no_period.log(), 100, 1, 1, 1, 400), 0);
}

TEST(vegpar, DateFormsCountTheGregorianYear) {
  one_entry t(kMeadow);
  landuse_entry& e = t.e();
  diagnostics_log& log = t.log();
  // 31 December 2000 is day 366, 31 December 1900 day 365.
  EXPECT_DOUBLE_EQ(e.GetAlbedoForDate(log, 31, 12, 2000, 1, 400, 1, 1),
                   e.GetAlbedoForDay(log, 366, 1, 1, 1, 400));
  EXPECT_DOUBLE_EQ(e.GetAlbedoForDate(log, 31, 12, 1900, 1, 400, 1, 1),
                   e.GetAlbedoForDay(log, 365, 1, 1, 1, 400));
  EXPECT_NE(e.GetAlbedoForDay(log, 365, 1, 1, 1, 400), e.GetAlbedoForDay(log, 366, 1, 1, 1, 400));
  EXPECT_DOUBLE_EQ(e.GetRscForDate(log, 1, 3, 2000, 1, 400, 1, 1), e.GetRscForDay(log, 61, 1, 1, 1, 400));
  // 19 July 2001 is day 200, half-way between the fixpoints.
  EXPECT_NEAR(e.GetSRResidCovrgForDate(log, 19, 7, 2001, 1, 400, 1, 1), 0.2, 1e-12);
  EXPECT_NEAR(e.GetSRStemDiameterForDate(log, 19, 7, 2001, 1, 400, 1, 1), 0.01, 1e-12);  // default
  EXPECT_NEAR(e.GetNFactorForDate(log, 19, 7, 2001), 0.7, 1e-12);
  // The n-factor keeps its days as read at any altitude; it wraps too.
  EXPECT_NEAR(e.GetNFactorForDay(log, 350), PeriodicInterp(350, {100, 300}, {0.5, 0.9}, 366), 1e-12);
  EXPECT_EQ(ThrownCode([&] { e.GetRsInterceptionForDate(log, 33, 12, 2001, 1, 400, 1, 1); }), 150);
}

// --- the fault forms: the fault returned, nothing logged --------------------------

TEST(vegpar, FaultFormsReturnTheFaultWithoutLogging) {
  using call_form = std::function<bool(const landuse_entry&, double&, vegetation_fault&)>;
  struct fault_case {
    const char* name;
    const char* entry;
    call_form call;
    int code;
    const char* message;  // what LogFault writes afterwards, as the throwing form did
  };
  const std::vector<fault_case> cases = {
      {"date after the year's end (33.12.2001 is day 367)", kMeadow,
       [](const landuse_entry& e, double& v, vegetation_fault& f) {
         return e.TryGetAlbedoForDate(33, 12, 2001, 1, 400, 1, 1, v, f);
       },
       150, "the date 33.12.2001 gives the day of year 367, which lies outside 0 to 366"},
      {"n-factor of a bad date", kMeadow,
       [](const landuse_entry& e, double& v, vegetation_fault& f) {
         return e.TryGetNFactorForDate(-1, 1, 2004, v, f);
       },
       150, "the date -1.1.2004 gives the day of year -1"},
      {"root depth: fixpoint 2 moved to 367 at 3100 m", kMeadow,
       [](const landuse_entry& e, double& v, vegetation_fault& f) {
         return e.TryGetRootDepthForDay(10, 1, 3, 4, 3100, v, f);
       },
       152, "altitude correction resulted in a Julian day of 367 for fix point 2"},
      {"LAI: fixpoint 1 moved to -2 at -3700 m", kMeadow,
       [](const landuse_entry& e, double& v, vegetation_fault& f) {
         return e.TryGetLAIForDay(10, 1, 3, 4, -3700, v, f);
       },
       152, "resulted in a Julian day of -2 for fix point 1"},
      {"monthly resistance: month 13", kMonthly,
       [](const landuse_entry& e, double& v, vegetation_fault& f) {
         return e.TryGetRscForDate(3, 13, 2001, 1, 400, 1, 1, v, f);
       },
       154, "the month 13 of the date 3.13.2001 lies outside 1 to 12"},
      {"monthly resistance: day of year -3", kMonthly,
       [](const landuse_entry& e, double& v, vegetation_fault& f) {
         return e.TryGetRsInterceptionForDay(-3, 1, 1, 1, 400, v, f);
       },
       153, "the day of year -3 gives no day of a month"},
  };
  for (const fault_case& c : cases) {
    one_entry t(c.entry);
    double value = 0;
    vegetation_fault fault;
    EXPECT_FALSE(c.call(t.e(), value, fault)) << c.name;
    EXPECT_EQ(fault.code, c.code) << c.name;
    EXPECT_EQ(t.h.First(kFatal), "") << c.name;  // nothing logged by the lookup
    t.e().LogFault(t.log(), fault);
    EXPECT_EQ(t.h.Count(kFatal, c.message), 1u) << c.name << ": " << t.h.First(kFatal);
  }
  // The root depth names its cell; the LAI does not.
  one_entry t(kMeadow);
  double value = 0;
  vegetation_fault root;
  EXPECT_FALSE(t.e().TryGetRootDepthForDay(10, 1, 3, 4, 3100, value, root));
  EXPECT_TRUE(root.cell);
  EXPECT_EQ(root.row, 3);
  EXPECT_EQ(root.column, 4);
  vegetation_fault lai;
  EXPECT_FALSE(t.e().TryGetLAIForDay(10, 1, 3, 4, -3700, value, lai));
  EXPECT_FALSE(lai.cell);
  int day_of_year = 0;
  vegetation_fault date;
  EXPECT_FALSE(t.e().TryGetDayOfYear(32, 12, 2004, day_of_year, date));  // 2004 is a leap year
  EXPECT_EQ(date.code, 150);
  EXPECT_TRUE(t.e().TryGetDayOfYear(31, 12, 2004, day_of_year, date));
  EXPECT_EQ(day_of_year, 366);
  EXPECT_EQ(t.h.First(kFatal), "");
}

TEST(vegpar, CellLoopRecordsTheFaultAndLogsOnceAfterIt) {
  one_entry t(kMeadow);
  const landuse_entry& e = t.e();
  // Day 100 moves by trunc((z - 400) * 0.025): to -10 at -4000 m and -2 at
  // -3700 m, below -1; day 300 to 367 at 3100 m. Bad: -4000..-3700 m and
  // 3100..3900 m. Good cells give the throwing form's value; the first bad
  // cell in cell order is the one reported.
  constexpr int kCells = 80;
  std::vector<double> values(kCells);
  std::vector<vegetation_fault> faults(kCells);
#pragma omp parallel for schedule(dynamic, 3) num_threads(8)
  for (int i = 0; i < kCells; ++i) {
    const std::size_t k = static_cast<std::size_t>(i);
    e.TryGetLAIForDay(10, 1, 1, 1, -4000 + 100.0 * i, values[k], faults[k]);
  }
  EXPECT_EQ(t.h.First(kFatal), "");
  const vegetation_fault* first = nullptr;
  int bad = 0;
  for (int i = 0; i < kCells; ++i) {
    const std::size_t k = static_cast<std::size_t>(i);
    if (faults[k].code != 0) {
      ++bad;
      if (!first) first = &faults[k];
    } else {
      EXPECT_EQ(values[k], e.GetLAIForDay(t.log(), 10, 1, 1, 1, -4000 + 100.0 * i)) << i;
    }
  }
  EXPECT_EQ(bad, 4 + 9);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(t.h.First(kFatal), "");
  e.LogFault(t.log(), *first);
  EXPECT_EQ(t.h.Count(kFatal, "resulted in a Julian day of -10 for fix point 1"), 1u);
}

// --- the cells' own fixpoint days ---------------------------------------------------

TEST(vegpar, CellFixpointDaysHoldTowardsAFixpointNotReached) {
  const double list[] = {5, 1, 4, 5};  // list[0] = list[3]
  struct cell_case {
    const char* what;
    std::vector<double> q;  // q[0] threshold of the last fixpoint reached, q[1..3] days
    int day;
    double expected;
  };
  const cell_case cases[] = {
      {"between two reached fixpoints", {0, 60, 150, 300}, 100, 1 + 3 * 40 / 90.0},
      {"before the first: from the last of the year before", {0, 60, 150, 300}, 30,
       5 + (1 - 5) * (30 + 66) / 126.0},
      {"after the last fixpoint the value holds", {0, 60, 150, 300}, 320, 5},
      {"towards a fixpoint not reached the value holds", {0, 60, -1, 300}, 200, 1},
      {"first fixpoint not reached", {0, -1, -1, 300}, 200, 5},
  };
  for (const cell_case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NEAR(CellFixpointValue(list, c.q.data(), 3, c.day, nullptr, 0), c.expected, 1e-12);
  }
  // By forcing: from the last threshold reached (q[0] = 0) towards 200.
  const double thresholds[] = {0, 0, 200, 0};
  const std::vector<double> q = {0, 60, -1, 300};
  EXPECT_DOUBLE_EQ(CellFixpointValue(list, q.data(), 3, 200, thresholds, 100), 2.5);
  EXPECT_DOUBLE_EQ(CellFixpointValue(list, q.data(), 3, 200, thresholds, 300), 4);

  EXPECT_EQ(PassedCellFixpoint(q.data(), 3, 59), 0);
  EXPECT_EQ(PassedCellFixpoint(q.data(), 3, 60), 1);
  EXPECT_EQ(PassedCellFixpoint(q.data(), 3, 365), 1);  // fixpoint 2 not reached
  const std::vector<double> all = {0, 60, 150, 300};
  EXPECT_EQ(PassedCellFixpoint(all.data(), 3, 300), 3);
}

TEST(vegpar, KernelsAlone) {
  const int days[] = {-66, 100, 300};
  EXPECT_EQ(FindInterval(days, 2, 50), 1);
  EXPECT_EQ(FindInterval(days, 2, 100), 1);
  EXPECT_EQ(FindInterval(days, 2, 101), 2);
  EXPECT_EQ(FindInterval(days, 2, 301), 3);
  const int started[] = {0, 1, -1, 130};  // a season not started stops the search
  EXPECT_EQ(FindInterval(started, 3, 200), 2);

  EXPECT_EQ(ShiftedFixpointDay(100, 1400, 0.025), 125);
  EXPECT_EQ(ShiftedFixpointDay(100, 0, 0.025), 90);
  EXPECT_EQ(ShiftedFixpointDay(100, 650, 0.025), 106);  // 6.25 truncated
  EXPECT_EQ(ShiftedFixpointDay(100, 150, 0.025), 94);   // -6.25 truncated toward 0
  EXPECT_GT(ShiftedFixpointDay(100, 1e300, 1), 366);    // no overflow

  int month = 0;
  int day = 0;
  EXPECT_TRUE(MonthAndDayOfYearDay(60, month, day));
  EXPECT_EQ(month, 3);
  EXPECT_EQ(day, 1);
  EXPECT_TRUE(MonthAndDayOfYearDay(0, month, day));
  EXPECT_EQ(month, 1);
  EXPECT_EQ(day, 1);
  EXPECT_FALSE(MonthAndDayOfYearDay(-1, month, day));
}

TEST(vegpar, ManyThreadsAskOneEntryAtOnce) {
  one_entry t(kMeadow);
  const landuse_entry& e = t.e();
  constexpr int kCells = 4000;
  std::vector<double> sequential(kCells);
  std::vector<double> parallel(kCells);
  auto value = [&](int i) {
    return e.GetLAIForDay(t.log(), 1 + i % 366, 1, 1, 1, 200 + (i % 1000) * 1.3);
  };
  for (int i = 0; i < kCells; ++i) sequential[static_cast<std::size_t>(i)] = value(i);
#pragma omp parallel for schedule(dynamic, 7) num_threads(8)
  for (int i = 0; i < kCells; ++i) parallel[static_cast<std::size_t>(i)] = value(i);
  EXPECT_EQ(parallel, sequential);
}

}  // namespace
}  // namespace tavro
