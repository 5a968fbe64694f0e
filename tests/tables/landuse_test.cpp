// The land-use entry and the land-use table reader: every entry format read
// back field by field from a realistic table, the day of year on the
// Gregorian calendar, the parameter mask, and every malformed entry ending
// with a FATAL that names the entry and the item.
#include "tables/landuse.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "tables/table_harness.h"

namespace tavro {
namespace {

using test::Tables;
using test::table_harness;
using test::ThrownCode;

// Copies elements 0 to last inclusive, that is last + 1 values, because the lists of an entry keep
// an extra element 0 before fixpoint 1. With last = 4 the result has five elements. A null pointer
// gives an empty vector, so a list that was never set fails the comparison instead of being
// dereferenced.
template <typename T>
std::vector<T> Elements(const T* values, int last) {
  return values ? std::vector<T>(values, values + last + 1) : std::vector<T>{};
}

// The parentheses matter: they select the constructor that makes count copies, so Repeat(5, 3) is
// {5, 5, 5}. Braces would take the two arguments as the elements of the list.
std::vector<double> Repeat(double value, int count) { return std::vector<double>(count, value); }

// --- day of year ---------------------------------------------------------------

TEST(landuse_entry, DayOfYearOnTheGregorianCalendar) {
  // The fields are long to match calls with dates that no calendar has. The last four cases pin
  // down how such dates are taken: day 0 passes as day of year 0, month 13 or 20 counts as
  // December (334 + 15 = 349 in 2001, 335 + 15 = 350 in 2004), and month 0 counts as January.
  struct day_case {
    long day, month, year;
    int expected;
  };
  // 2000 is a leap year and 1900 is not: 1 March is day 61 in 2000 and day
  // 60 in 1900 (the day count of the real calendar).
  const day_case cases[] = {
      {1, 3, 2004, 61},  {1, 3, 2000, 61},   {1, 3, 1900, 60},   {31, 12, 2001, 365},
      {31, 12, 2000, 366}, {31, 12, 1900, 365}, {29, 2, 2000, 60}, {1, 1, 2001, 1},
      {0, 1, 2001, 0},   {15, 13, 2001, 349}, {15, 20, 2004, 350}, {10, 0, 2001, 10},
  };
  // A default entry is enough here, since the cases that stay inside the year need nothing read
  // from a table.
  landuse_entry entry;
  for (const auto& c : cases)
    EXPECT_EQ(entry.GetDayOfYear(c.day, c.month, c.year), c.expected)
        << c.day << "." << c.month << "." << c.year;
}

// The accepted range is 0 to 366 in any year, so the date must be pushed past the end of a leap
// year to fail: 335 days before December 2004 plus 32 gives 367. The lower end fails at -1,
// because 0 is still accepted.
TEST(landuse_entry, DayOfYearOutsideTheYearNamesEntryAndDate) {
  // The entry is read from a table because the message has to name its code and name. In this
  // one-line format the fields are code, name, one albedo, twelve monthly resistances, four days,
  // four values each of LAI, Z0, VCF and root depth, then RootDist and HReduDry: 37 fields.
  table_harness h(Tables("1\n5 grass 0.22 90 90 80 70 60 60 60 60 65 75 90 90 100 160 240 290 "
                         "1 2 3.5 1.2 0.02 0.04 0.08 0.03 0.5 0.8 0.9 0.6 0.1 0.2 0.25 0.15 1 "
                         "3.45\n"));
  ASSERT_EQ(h.ReadTables(), 0);
  // Positions count from 1 for the entries of the table; position 0 is an extra element that
  // carries the table-wide balance days.
  const landuse_entry& grass = h.Landuse(1);
  EXPECT_EQ(ThrownCode([&] { grass.GetDayOfYear(32, 12, 2004); }), 150);
  EXPECT_EQ(h.Count(kFatal, "FATAL: land use 5 (grass): the date 32.12.2004 gives the day of "
                            "year 367, which lies outside 0 to 366"),
            1u);
  EXPECT_EQ(ThrownCode([&] { grass.GetDayOfYear(-1, 1, 2004); }), 150);
  EXPECT_EQ(h.Count(kFatal, "the date -1.1.2004 gives the day of year -1"), 1u);
}

// --- defaults and mask ---------------------------------------------------------

TEST(landuse_entry, NewEntryReportsNothingGiven) {
  // Values not given are reported as -1, which callers must tell apart from a real 0. The stop day
  // 1000 lies beyond any day of the year, and the write day 0 is no day at all, so neither can
  // match a date.
  const landuse_entry entry;
  EXPECT_EQ(entry.GetIntercepCap(), -1);
  EXPECT_EQ(entry.GetNfFreezing(), -1);
  EXPECT_EQ(entry.GetNfThawing(), -1);
  // All eight bits set, the same state as the text of eight ones on the next line.
  EXPECT_EQ(entry.GetParameterMask(), 255);
  EXPECT_EQ(entry.GetUseInternalParameters(), "11111111");
  EXPECT_EQ(entry.GetStopVegetationPeriodForBalance(), 1000);
  EXPECT_EQ(entry.GetJDVegetationResetForBalance(), 1);
  EXPECT_EQ(entry.GetJDVegetationWriteForBalance(), 0);
  // The thresholds can be asked for although none were ever read: the index getter answers -1 for
  // them.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(entry.GetForcingThreshold(i), -1);
}

// The leftmost character is bit 7 (128) and each following one halves the weight. "110111" gives
// 128 + 64 + 16 + 8 + 4 = 220. A blank still uses up its place, so "1 0 1" sets bits 7 and 3: 128
// + 8 = 136. Characters after the eighth have no effect.
TEST(landuse_entry, ParameterMaskBitsFromTheText) {
  const std::pair<const char*, int> cases[] = {
      {"11111111", 255}, {"10000001", 129},  // roughness length and albedo only
      {"11011111", 223}, {"110111", 220},    // missing characters leave the low bits clear
      {"1 0 1", 136},                        // a blank leaves its bit clear
      {"111111110000", 255}, {"", 0},
  };
  for (const auto& [text, mask] : cases) EXPECT_EQ(ParameterMask(text), mask) << text;
}

// --- the realistic table ------------------------------------------------------

struct entry_case {
  // Index into the table, not the land-use code: pasture stands at position 4 with code 12, water
  // at position 6 with code 1.
  int position;
  int code;
  const char* name;
  // 1 is the one-line format, 2 is VariableDayCount, and 3 to 6 are DynamicPhenology_1 to
  // DynamicPhenology_4. The number decides how long the resistance lists are and which parameters
  // the entry holds.
  int method;
  // Its length also sets the expected number of fixpoints: five elements mean four fixpoints.
  // Negative days in the middle, as -1 or -5 in the dynamic methods, are kept as read and are not
  // shifted into the year.
  std::vector<int> jul_days;  // 0..n
  std::vector<double> albedo;
  // The one-line format gives resistances by month and not by fixpoint, hence 14 elements: twelve
  // months with one more at either end. The other methods have one value per fixpoint plus element
  // 0.
  std::vector<double> rsc;  // 0..n, or 0..13 for method 1
  // A one-line entry has only one set of resistances, so its rs_interception is a fixed 20 and its
  // rs_evaporation equals rsc in the three cases of method 1 below.
  std::vector<double> rs_interception;
  std::vector<double> rs_evaporation;
  std::vector<double> lai;
  std::vector<double> z0;
  std::vector<double> vcf;
  std::vector<double> root_depth;
  // The one-line format has no field for these values either; its entries get the fixed pattern
  // -0.025, 0.025, 0.025, -0.025, -0.025, with element 0 repeating the last as in the other lists.
  std::vector<double> alt_dep;
  // Of these four, a one-line entry gives only root_dist and h_redu_dry. The other two then take
  // the fixed values 0.95 and 0.
  double root_dist, t_redu_wet, limit_redu_wet, h_redu_dry;
  // Worked from the mask text: rapeseed's 162 is 128 + 32 + 2, the text "10100010", and
  // pineforest's 223 has only the third character clear.
  int mask;
  // 2 for methods 3, 4 and 6 and 0 for the rest. In the cases with 2, element 2 of jul_days is the
  // one with the negative day.
  int t_start;
  // What an absent value looks like depends on the format: one-line entries report 0, 1000, 1 and
  // 0, while a block without these keys reports 0, 0, -1 and -1. Both must be kept apart from days
  // that were really given, such as pineforest's reset day 32.
  int start_balance, stop_balance, reset_day, write_day;
  double intercep_cap;
};

// Read back from the fixture by hand: element 0 of every list repeats the
// last fixpoint, and of JulDays it is the last day - 366.
const std::vector<entry_case>& AmmerCases() {
  // Built once, at the first call, and kept until the program ends, so the returned reference
  // stays valid for the loops of the tests.
  static const std::vector<entry_case> cases = {
      {1, 2, "pineforest", 2, {0, 1, 110, 250, 366}, {0.11, 0.11, 0.11, 0.12, 0.11},
       {95, 95, 80, 80, 95}, Repeat(5, 5), Repeat(650, 5), {10, 10, 11, 11, 10}, Repeat(15, 5),
       {0.90, 0.90, 0.95, 0.95, 0.90}, Repeat(1.2, 5), {-0.025, 0.025, 0.025, -0.025, -0.025},
       1.0, 0.95, 0.5, 3.45, 223, 0, 2, 3, 32, -1, 0.35},
      {2, 3, "deciduousforest", 3, {0, 1, -1, 30, 280, 366}, {0.15, 0.15, 0.15, 0.18, 0.18, 0.15},
       {120, 120, 120, 70, 70, 120}, Repeat(20, 6), Repeat(200, 6), {1, 1, 1, 6, 6, 1},
       Repeat(12, 6), {0.6, 0.6, 0.6, 0.95, 0.95, 0.6}, Repeat(1.5, 6), Repeat(0, 6), 1.1, 0.9, 0,
       3.0, 255, 2, 0, 0, -1, 300, -1},
      {3, 4, "mixedforest", 4, {0, 1, -5, 40, 290, 366}, {0.13, 0.13, 0.13, 0.15, 0.15, 0.13},
       {100, 100, 100, 75, 75, 100}, Repeat(20, 6), Repeat(200, 6), {5, 5, 5, 8, 8, 5},
       Repeat(14, 6), {0.8, 0.8, 0.8, 0.95, 0.95, 0.8}, Repeat(1.3, 6), Repeat(0, 6), 1.0, 0.95, 0,
       3.2, 255, 2, 0, 0, -1, -1, -1},
      {4, 12, "pasture", 1, {-86, 110, 170, 250, 280}, Repeat(0.20, 5),
       {80, 80, 80, 75, 65, 55, 55, 55, 55, 60, 70, 80, 80, 80}, Repeat(20, 14),
       {80, 80, 80, 75, 65, 55, 55, 55, 55, 60, 70, 80, 80, 80}, {1.5, 1.0, 2.5, 4.0, 1.5},
       {0.03, 0.02, 0.05, 0.10, 0.03}, {0.7, 0.6, 0.8, 0.95, 0.7}, {0.20, 0.15, 0.25, 0.30, 0.20},
       {-0.025, 0.025, 0.025, -0.025, -0.025}, 1.0, 0.95, 0, 3.45, 255, 0, 0, 1000, 1, 0, -1},
      {6, 1, "water", 1, {0, 1, 100, 250, 366}, Repeat(0.08, 5), Repeat(0, 14), Repeat(20, 14),
       Repeat(0, 14), Repeat(0, 5), Repeat(0.001, 5), Repeat(0, 5), Repeat(0, 5),
       {-0.025, 0.025, 0.025, -0.025, -0.025}, 0, 0.95, 0, 0, 255, 0, 0, 1000, 1, 0, -1},
      {8, 8, "silagemaize", 5, {0, 1, 130, 200, 260, 366}, {0.25, 0.25, 0.25, 0.20, 0.20, 0.25},
       {200, 200, 200, 60, 60, 200}, Repeat(20, 6), Repeat(200, 6), {0.1, 0.1, 0.1, 4.5, 3.0, 0.1},
       {0.01, 0.01, 0.01, 0.25, 0.25, 0.01}, {0.05, 0.05, 0.05, 0.9, 0.8, 0.05},
       {0.1, 0.1, 0.1, 0.9, 0.9, 0.1}, Repeat(0, 6), 0.8, 0.95, 0, 3.45, 255, 0, 0, 0, -1, -1, -1},
      {9, 9, "winterwheat", 6, {0, 1, -1, 60, 200, 366}, {0.2, 0.2, 0.2, 0.22, 0.22, 0.2},
       {150, 150, 150, 60, 60, 150}, Repeat(20, 6), Repeat(200, 6), {1, 1, 1, 5, 2, 1},
       {0.05, 0.05, 0.05, 0.15, 0.15, 0.05}, {0.3, 0.3, 0.3, 0.9, 0.7, 0.3},
       {0.3, 0.3, 0.3, 1.0, 1.0, 0.3}, Repeat(0, 6), 0.9, 0.95, 0, 3.45, 255, 2, 0, 0, -1, -1, -1},
      {11, 11, "rapeseed", 2, {0, 1, 90, 180, 250, 366}, {0.2, 0.2, 0.2, 0.2, 0.22, 0.2},
       {100, 100, 70, 70, 100, 100}, Repeat(20, 6), Repeat(200, 6), {1, 1, 3, 5, 1, 1},
       {0.05, 0.05, 0.1, 0.2, 0.05, 0.05}, {0.4, 0.4, 0.8, 0.95, 0.3, 0.4},
       {0.4, 0.4, 0.8, 1.0, 0.4, 0.4}, {0, 0.02, 0.02, -0.02, -0.02, 0}, 0.9, 0.95, 0, 3.45,
       162, 0, 0, 0, -1, -1, -1},
      {13, 13, "rock", 1, {0, 1, 100, 250, 366}, Repeat(0.3, 5), Repeat(1000, 14), Repeat(20, 14),
       Repeat(1000, 14), Repeat(0, 5), Repeat(0.05, 5), Repeat(0, 5), Repeat(0, 5),
       {-0.025, 0.025, 0.025, -0.025, -0.025}, 0, 0.95, 0, 3.45, 255, 0, 0, 1000, 1, 0, -1},
  };
  return cases;
}

// Google Test builds a new fixture object for each test, so each one reads the table afresh and
// cannot see changes made by another.
class ammer_table : public ::testing::Test {
 protected:
  // A failing ASSERT in SetUp keeps the test body from running on a half-read table. The streamed
  // text is evaluated only on failure, so the last log entry is looked up only when reading went
  // wrong.
  void SetUp() override { ASSERT_EQ(h.ReadTables(), 0) << h.diag.Entries().back().text; }
  // The file's text is loaded when the fixture is constructed; parsing waits for ReadTables in
  // SetUp, where its return code can be checked.
  table_harness h{test::ReadFile(test::DataPath("tables/landuse/ammer_landuse.ctl"))};
};

TEST_F(ammer_table, EveryEntryFormatReadBackFieldByField) {
  // The settings hold a pointer to the vector's own storage, element 0 included, and no copy.
  // Anything that makes the vector reallocate after reading would leave that pointer dangling.
  ASSERT_EQ(h.settings->LanduseTable(), h.tables.LanduseEntries().data());
  EXPECT_EQ(h.settings->MultilayerTable(), nullptr);  // no "[multilayer_landuse]"
  // Element 0 reports the code of rock, the entry at position 13, while its balance days are set
  // for the table as a whole, as checked at the end of this test.
  EXPECT_EQ(h.Landuse(0).GetCode(), 13);
  for (const entry_case& c : AmmerCases()) {
    SCOPED_TRACE(c.name);
    const landuse_entry& e = h.Landuse(c.position);
    const int n = static_cast<int>(c.jul_days.size()) - 1;
    // 13 for method 1 with its monthly resistances, otherwise equal to n. The three resistance
    // lists share this length.
    const int r = static_cast<int>(c.rsc.size()) - 1;
    EXPECT_EQ(e.GetCode(), c.code);
    EXPECT_EQ(e.GetName(), c.name);
    EXPECT_EQ(e.GetMethod(), c.method);
    EXPECT_EQ(e.GetFixpointCount(), n);
    EXPECT_EQ(Elements(e.GetJulDays(), n), c.jul_days);
    // Directly after reading, the days in use equal the days of the table, also for the dynamic
    // methods, and no start is forced yet.
    EXPECT_EQ(Elements(e.GetDaysInUse(), n), c.jul_days);
    // The doubles here and below are compared exactly. That holds because the values are only
    // parsed and stored: any arithmetic or a detour through float in the reader would show up as a
    // mismatch.
    EXPECT_EQ(Elements(e.GetAlbedo(), n), c.albedo);
    EXPECT_EQ(Elements(e.GetRsc(), r), c.rsc);
    EXPECT_EQ(Elements(e.GetRsInterception(), r), c.rs_interception);
    EXPECT_EQ(Elements(e.GetRsEvaporation(), r), c.rs_evaporation);
    EXPECT_EQ(Elements(e.GetLAI(), n), c.lai);
    EXPECT_EQ(Elements(e.GetZ0(), n), c.z0);
    EXPECT_EQ(Elements(e.GetVCF(), n), c.vcf);
    EXPECT_EQ(Elements(e.GetRootDepth(), n), c.root_depth);
    EXPECT_EQ(Elements(e.GetAltDep(), n), c.alt_dep);
    EXPECT_EQ(e.GetRootDist(), c.root_dist);
    EXPECT_EQ(e.GetTReduWet(), c.t_redu_wet);
    EXPECT_EQ(e.GetLimitReduWet(), c.limit_redu_wet);
    EXPECT_EQ(e.GetHReduDry(), c.h_redu_dry);
    EXPECT_EQ(e.GetParameterMask(), c.mask);
    EXPECT_EQ(e.GetTStart(), c.t_start);
    EXPECT_EQ(e.GetStartVegetationPeriodForBalance(), c.start_balance);
    EXPECT_EQ(e.GetStopVegetationPeriodForBalance(), c.stop_balance);
    EXPECT_EQ(e.GetJDVegetationResetForBalance(), c.reset_day);
    EXPECT_EQ(e.GetJDVegetationWriteForBalance(), c.write_day);
    EXPECT_EQ(e.GetIntercepCap(), c.intercep_cap);
    // One-line entries report start day 0, entries read from a block -1.
    EXPECT_EQ(e.GetDefaultStartDay(), c.method == 1 ? 0 : -1);
    EXPECT_FALSE(e.IsStartForced());
    // Only DynamicPhenology_3 has a threshold list; the others must return null and not an array
    // of zeros. The values of the one entry that has them are checked in
    // DynamicPhenologyParameters.
    if (c.method != 5) {
      EXPECT_EQ(e.GetForcingThresholds(), nullptr);
    }
  }
  // Table-wide balance days: the first positive value in table order.
  EXPECT_EQ(h.Landuse(0).GetJDVegetationResetForBalance(), 32);
  // Pineforest comes first in the table but reports -1 as its write day, so it is passed over and
  // deciduousforest's 300 is taken. The reset day above comes from pineforest itself. The two days
  // are thus chosen independently and may stem from different entries.
  EXPECT_EQ(h.Landuse(0).GetJDVegetationWriteForBalance(), 300);
  // A table read without problems logs only the INFO of the missing offset.
  EXPECT_TRUE(h.diag.Find(kFatal, "").empty());
  EXPECT_TRUE(h.diag.Find(kWarning, "").empty());
  // The single INFO is the one about DP2_Offset_2 of land use 4. A further value filled in by a
  // logged default would raise this count.
  EXPECT_EQ(h.diag.Find(kInfo, "").size(), 1u);
}

// Each method has its own set of parameters, so one entry per dynamic method is checked. The
// values differ between entries and mostly within an entry, which lets a swapped getter or key
// show.
TEST_F(ammer_table, DynamicPhenologyParameters) {
  const landuse_entry& decid = h.Landuse(2);  // DynamicPhenology_1
  EXPECT_EQ(decid.GetFStar(), 150);
  EXPECT_EQ(decid.GetDP1_t1_dorm(), 60);
  EXPECT_EQ(decid.GetDP1_T_Bf(), 5.0);
  EXPECT_EQ(decid.GetJDReset_TStart(), 330);
  EXPECT_EQ(decid.GetMaxStartJDforDP1(), 170);

  const landuse_entry& mixed = h.Landuse(3);  // DynamicPhenology_2
  EXPECT_EQ(mixed.GetFStar(), 200);
  EXPECT_EQ(mixed.GetDP2_t0_dorm(), 305);
  EXPECT_EQ(mixed.GetDP2_t1_dorm(), 45);
  EXPECT_EQ(mixed.GetDP2_T_Bf(), 5);
  EXPECT_EQ(mixed.GetDP2_T_Bc(), 7.5);
  EXPECT_EQ(mixed.GetDP2_Par_a(), 0.02);
  EXPECT_EQ(mixed.GetDP2_Par_b(), 1.5);
  EXPECT_EQ(mixed.GetDP2_Offset_1(), -2.5);
  EXPECT_EQ(mixed.GetDP2_Offset_2(), 12);  // not given: the default, with an INFO
  EXPECT_EQ(h.Count(kInfo, "INFO: parameter \"DP2_Offset_2\" not found for land use 4; "
                           "Using default of 12"),
            1u);

  const landuse_entry& maize = h.Landuse(8);  // DynamicPhenology_3
  // One threshold per fixpoint, with element 0 in front. For the days 1, 130, 200, 260 and 366
  // only fixpoints 3 and 4 carry a sum here, 300 and 800; the first and the last day stay at 0.
  EXPECT_EQ(Elements(maize.GetForcingThresholds(), 5), (std::vector<double>{0, 0, 0, 300, 800, 0}));
  EXPECT_EQ(maize.GetForcingThreshold(3), 300);
  // 0 is a stored value here. An entry without thresholds answers -1 instead, as the wheat entry
  // below does.
  EXPECT_EQ(maize.GetForcingThreshold(0), 0);
  // DynamicPhenology_3 shares the DP1 keys and getters with DynamicPhenology_1, so a change to one
  // of them reaches both methods.
  EXPECT_EQ(maize.GetDP1_t1_dorm(), 70);
  EXPECT_EQ(maize.GetDP1_T_Bf(), 8);
  EXPECT_EQ(maize.GetJDReset_TStart(), 300);
  EXPECT_EQ(maize.GetMaxStartJDforDP1(), 180);
  EXPECT_EQ(maize.GetStressFactorDynPhen(), 0.5);

  const landuse_entry& wheat = h.Landuse(9);  // DynamicPhenology_4
  EXPECT_EQ(wheat.GetFStar(), 250);
  EXPECT_EQ(wheat.GetDP4_t0_dorm(), 280);
  EXPECT_EQ(wheat.GetDP4_t1_dorm(), 20);
  EXPECT_EQ(wheat.GetDP4_T0(), 2.5);
  EXPECT_EQ(wheat.GetDP4_T1(), 9.5);
  EXPECT_EQ(wheat.GetDP4_Par_a(), 0.05);
  EXPECT_EQ(wheat.GetDP4_Par_b(), 2.0);
  EXPECT_EQ(wheat.GetDP4_T_xylstop(), 12.5);
  EXPECT_EQ(wheat.GetDP4_t_xs1(), 230);
  // The number of a fixpoint of this entry and not a day: 3 names the fixpoint with day 60. A
  // number beyond the entry's fixpoints is refused when the table is read.
  EXPECT_EQ(wheat.GetDP4_SPSLF(), 3);
  EXPECT_EQ(wheat.GetForcingThreshold(2), -1);  // only method 5 has thresholds
}

// Covers the optional keys, each given in some entry and absent in another, so both the reading
// and the default are checked.
TEST_F(ammer_table, TillageSurfaceRoutingAndSoilHeat) {
  struct routing_case {
    int position;
    // Built like the day lists: element 0 is the last tillage day minus 366, so 110 and 290 give
    // -76, 110, 290. Without tillage the list is the single element -9999 and the count is 0.
    std::vector<int> tillage;  // 0..count
    int cultivation;
    double dist_x, dist_y, k_st, c_wr;
    // Four values each, of which GetSRRoughCoeff1 hands out only elements 1 to 3.
    std::array<double, 4> rough1, rough2;
    // One value per fixpoint plus element 0, which repeats the last. Stem diameter and residue
    // cover fall back to 0.01, while an n-factor not given is -1.
    std::vector<double> stem, residue, n_factor;
    double nf_freezing, nf_thawing;
  };
  // The default for both coefficient lists. Maize replaces only the first list, which shows that
  // the two are set independently.
  const std::array<double, 4> standard = {0, 0.0198, 0.712, 0.142};
  const routing_case cases[] = {
      // Block without any of these keys: the block defaults.
      {2, {-9999}, 3, 0.3, 0.3, 10, 1.5, standard, standard, Repeat(0.01, 6), Repeat(0.01, 6),
       Repeat(-1, 6), -1, -1},
      {1, {-9999}, 3, 0.3, 0.3, 10, 1.5, standard, standard, Repeat(0.01, 5), Repeat(0.01, 5),
       {0.6, 0.6, 0.9, 0.9, 0.6}, 0.5, 0.8},
      {8, {-76, 110, 290}, 1, 0.75, 0.15, 8, 1.2, {0.2, 0.01, 0.6, 0.2}, standard,
       {0.001, 0.001, 0.001, 0.02, 0.02, 0.001}, {0.3, 0.3, 0.3, 0.05, 0.05, 0.3}, Repeat(-1, 6),
       -1, -1},
      {9, {-86, 280}, 3, 0.3, 0.3, 10, 1.5, standard, standard, Repeat(0.01, 6), Repeat(0.01, 6),
       Repeat(-1, 6), -1, -1},
      {11, {-126, 240}, 2, 0.3, 0.3, 10, 1.5, standard, standard, Repeat(0.01, 6),
       Repeat(0.01, 6), Repeat(-1, 6), -1, -1},
      // One-line entries get the block defaults, so no user reads an unset value.
      {4, {-9999}, 3, 0.3, 0.3, 10, 1.5, standard, standard, Repeat(0.01, 5), Repeat(0.01, 5),
       Repeat(-1, 5), -1, -1},
  };
  for (const routing_case& c : cases) {
    const landuse_entry& e = h.Landuse(c.position);
    SCOPED_TRACE(e.GetName());
    // Starting values that no case expects: a call that left the outputs alone would give count
    // -1, and the null pointer would turn into an empty list.
    int count = -1;
    const int* days = nullptr;
    e.GetSoilTillageDays(count, days);
    EXPECT_EQ(count, static_cast<int>(c.tillage.size()) - 1);
    // Also valid for a count of 0, where exactly one element, the -9999, is read.
    EXPECT_EQ(Elements(days, count), c.tillage);
    EXPECT_EQ(e.GetSRCultivation(), c.cultivation);
    EXPECT_EQ(e.GetSRCropDistX(), c.dist_x);
    EXPECT_EQ(e.GetSRCropDistY(), c.dist_y);
    EXPECT_EQ(e.GetSRKST(), c.k_st);
    EXPECT_EQ(e.GetSRCWR(), c.c_wr);
    EXPECT_EQ(e.GetSRRoughCoeff1List(), c.rough1);
    EXPECT_EQ(e.GetSRRoughCoeff2List(), c.rough2);
    // The three-value getter must agree with the list checked above from element 1 on; element 0
    // is left out, which matters for maize, where it is 0.2 and not 0.
    double a = 0, b = 0, d = 0;
    e.GetSRRoughCoeff1(a, b, d);
    EXPECT_EQ((std::array<double, 3>{a, b, d}), (std::array<double, 3>{c.rough1[1], c.rough1[2], c.rough1[3]}));
    // The cases hold no days, so the length comes from the entry itself. A wrong fixpoint count
    // would still fail, as the expected lists have a fixed length: six elements mean five
    // fixpoints.
    const int n = e.GetFixpointCount();
    EXPECT_EQ(Elements(e.GetSRStemDiameter(), n), c.stem);
    EXPECT_EQ(Elements(e.GetSRResidCovrg(), n), c.residue);
    EXPECT_EQ(Elements(e.GetNFactor(), n), c.n_factor);
    EXPECT_EQ(e.GetNfFreezing(), c.nf_freezing);
    EXPECT_EQ(e.GetNfThawing(), c.nf_thawing);
  }
}

// --- table shapes ------------------------------------------------------------------

TEST(landuse_table, ShapesOfTablesAndBlocks) {
  {
    table_harness h(Tables("0\n"));  // an empty table: the header alone
    ASSERT_EQ(h.ReadTables(), 0);
    // Element 0 exists even without entries, so the table-wide values can always be asked for.
    // With no entry to supply a day they are 1 for the reset and 365 for the write.
    EXPECT_EQ(h.tables.LanduseEntries().size(), 1u);
    EXPECT_EQ(h.Landuse(0).GetCode(), 0);
    EXPECT_EQ(h.Landuse(0).GetJDVegetationResetForBalance(), 1);
    EXPECT_EQ(h.Landuse(0).GetJDVegetationWriteForBalance(), 365);
  }
  {
    // A whole block on its first line; a key given twice counts once, first.
    table_harness h(Tables(
        "2\n"
        "20 meadow method = VariableDayCount { RootDist = 1; TReduWet = 0.9; HReduDry = 3; "
        "JulDays = 1 120 240 366; Albedo = 0.2 0.2 0.2 0.2; rsc = 70 60 60 70; LAI = 1 3 3 1; "
        "Z0 = 0.1 0.1 0.1 0.1; VCF = 0.8 0.9 0.9 0.8; RootDepth = 0.3 0.3 0.3 0.3; "
        "AltDep = 0 0 0 0; LAI = 9 9 9 9; JDVegetationWriteForBalance = 0; }\n"
        "21 field method = VariableDayCount {\n"
        "RootDist = 1; TReduWet = 0.9; HReduDry = 3; JulDays = 1 366;\n"
        "Albedo = 0.2 0.3; rsc = 70 60; LAI = 1 3; Z0 = 0.1 0.1; VCF = 0.8 0.9;\n"
        "RootDepth = 0.3 0.3; AltDep = 0 0; JDVegetationWriteForBalance = 280;\n"
        "}\n"));
    ASSERT_EQ(h.ReadTables(), 0) << h.diag.Entries().back().text;
    // The number of fixpoints is not stated in the table; it follows from the number of values in
    // JulDays. The other lists must then hold as many.
    EXPECT_EQ(h.Landuse(1).GetFixpointCount(), 4);
    EXPECT_EQ(Elements(h.Landuse(1).GetJulDays(), 4), (std::vector<int>{0, 1, 120, 240, 366}));
    // The second LAI list with its nines leaves no trace. Element 0 is 1, the value of the fourth
    // fixpoint.
    EXPECT_EQ(Elements(h.Landuse(1).GetLAI(), 4), (std::vector<double>{1, 1, 3, 3, 1}));
    EXPECT_EQ(h.Landuse(2).GetCode(), 21);
    // With two fixpoints the list is short enough to see the rule: the last value 0.3 is put in
    // front of 0.2 and 0.3.
    EXPECT_EQ(Elements(h.Landuse(2).GetAlbedo(), 2), (std::vector<double>{0.3, 0.2, 0.3}));
    EXPECT_EQ(h.Landuse(0).GetJDVegetationWriteForBalance(), 280);  // 0 is not a day
  }
}

// --- malformed tables ---------------------------------------------------------------

// A block of method 2 with the given items (n = 4 unless JulDays is replaced).
std::string Block(const std::string& head, const std::string& items) {
  return head + " {\nRootDist = 1; TReduWet = 0.9; HReduDry = 3;\n" + items + "\n}\n";
}
// Four values per list, matching the four days of kDays. A case that changes the number of days
// cannot reuse these lists unless it is meant to fail before they are read.
const char* const kLists =
    "Albedo = 0.2 0.2 0.2 0.2; rsc = 70 60 60 70; LAI = 1 3 3 1; Z0 = 0.1 0.1 0.1 0.1;\n"
    "VCF = 0.8 0.9 0.9 0.8; RootDepth = 0.3 0.3 0.3 0.3; AltDep = 0 0 0 0;";
const char* const kDays = "JulDays = 1 120 240 366;\n";
// All 37 fields of a one-line entry, without a line break at the end; the callers add it. The code
// 30 tells its messages apart from those of the blocks with code 20.
const char* const kOneLine =
    "30 crop 0.2 70 70 70 70 70 70 70 70 70 70 70 70 1 120 240 366 1 3 3 1 0.1 0.1 0.1 0.1 0.8 "
    "0.9 0.9 0.8 0.3 0.3 0.3 0.3 1.0 3.45";

// Values are wholly one finite number, and Albedo, VCF, LAI and RootDepth stay
// within their bounds: else 29 with a FATAL naming control file, line,
// section, entry, item and the text read.
TEST(landuse_table, ValuesAreFiniteNumbersInTheirBounds) {
  const std::string m2 = "20 meadow method = VariableDayCount";
  // Changes the first occurrence only, so of a list just the first value is altered. The searched
  // text must occur: otherwise find returns npos and std::string::replace throws, which keeps a
  // mistyped case from testing an unchanged table.
  const auto replace = [](std::string text, const std::string& from, const std::string& to) {
    return text.replace(text.find(from), from.size(), to);
  };
  // Numbers that a lenient parser would take are refused too: 0x1p3 is 8 in C notation, and 0x14
  // is 20, the code of the other blocks. Text after a number, as in 0.3abc, is refused as well and
  // not cut off.
  const struct {
    const char* what;
    std::string table;
    int code;
    // The quoted value has two forms. A list value out of bounds is printed as a number, so 1e10
    // appears as 1e+10; a single item or a one-line field is quoted as it was written, so 1e30
    // stays 1e30.
    std::string fragment;
  } cases[] = {
      {"LAI nan", "1\n" + Block(m2, kDays + replace(kLists, "LAI = 1 3", "LAI = nan 3")), 29,
       ", line 6, section [landuse_table]: landuse table code 20: \"LAI\" = \"nan\" is no finite "
       "number"},
      {"RootDepth 1e10",
       "1\n" + Block(m2, kDays + replace(kLists, "RootDepth = 0.3", "RootDepth = 1e10")), 29,
       "landuse table code 20: \"RootDepth\" = \"1e+10\" lies outside 0 to 100"},
      {"Albedo 2", "1\n" + Block(m2, kDays + replace(kLists, "Albedo = 0.2", "Albedo = 2")), 29,
       "landuse table code 20: \"Albedo\" = \"2\" lies outside 0 to 1"},
      {"Albedo inf", "1\n" + Block(m2, kDays + replace(kLists, "Albedo = 0.2", "Albedo = inf")), 29,
       "landuse table code 20: \"Albedo\" = \"inf\" is no finite number"},
      {"RootDist 0.3abc", "1\n" + replace(Block(m2, kDays + std::string(kLists)), "RootDist = 1;",
                                           "RootDist = 0.3abc;"),
       29, "landuse table code 20: \"RootDist\" = \"0.3abc\" is not a number"},
      {"JDVegetationWriteForBalance 12abc",
       "1\n" + Block(m2, kDays + std::string(kLists) + " JDVegetationWriteForBalance = 12abc;"), 29,
       "\"JDVegetationWriteForBalance\" = \"12abc\" is not a whole number"},
      {"one-line albedo nan", "1\n" + replace(kOneLine, "crop 0.2", "crop nan") + "\n", 29,
       ", line 3, section [landuse_table]: landuse table code 30: field 3 (albedo) \"nan\" is no "
       "finite number"},
      {"LAI hexadecimal", "1\n" + Block(m2, kDays + replace(kLists, "LAI = 1 3", "LAI = 0x1p3 3")),
       29, "landuse table code 20: \"LAI\" = \"0x1p3\" is a hexadecimal number"},
      {"block code hexadecimal",
       "1\n" + Block("0x14 meadow method = VariableDayCount", kDays + std::string(kLists)), 29,
       "the block does not begin with its code"},
      {"one-line LAI 1e10", "1\n" + replace(kOneLine, "366 1 3", "366 1e10 3") + "\n", 29,
       "landuse table code 30: field 20 (LAI of fixpoint 1) \"1e10\" lies outside 0 to 100"},
      // Resistances, roughness, residue cover, stem diameters and the stress
      // parameters have physical ranges too.
      {"Z0 3e7", "1\n" + Block(m2, kDays + replace(kLists, "Z0 = 0.1", "Z0 = 3e+07")), 29,
       "landuse table code 20: \"Z0\" = \"3e+07\" lies outside -100 to 100"},
      {"rsc 2147483648",
       "1\n" + Block(m2, kDays + replace(kLists, "rsc = 70", "rsc = 2147483648")), 29,
       "\"rsc\" = \"2147483648\" lies outside -1e+06 to 1e+06"},
      {"rs_interception -1e30",
       "1\n" + Block(m2, kDays + std::string(kLists) + " rs_interception = 5 5 -1e30 5;"), 29,
       "\"rs_interception\" = \"-1e+30\" lies outside -1e+06 to 1e+06"},
      {"SR_ResidCovrg -0.1",
       "1\n" + Block(m2, kDays + std::string(kLists) + " SR_ResidCovrg = -0.1 0.1 0.1 0.1;"), 29,
       "\"SR_ResidCovrg\" = \"-0.1\" lies outside 0 to 1"},
      {"SR_StemDiameter 1e30",
       "1\n" + Block(m2, kDays + std::string(kLists) + " SR_StemDiameter = 1e30 0 0 0;"), 29,
       "\"SR_StemDiameter\" = \"1e+30\" lies outside 0 to 10"},
      {"RootDist 2147483648",
       "1\n" + replace(Block(m2, kDays + std::string(kLists)), "RootDist = 1;",
                       "RootDist = 2147483648;"),
       29, ", line 4, section [landuse_table]: landuse table code 20: \"RootDist\" = "
           "\"2147483648\" lies outside -1 to 100"},
      {"TReduWet 1.5",
       "1\n" + replace(Block(m2, kDays + std::string(kLists)), "TReduWet = 0.9;", "TReduWet = 1.5;"),
       29, "\"TReduWet\" = \"1.5\" lies outside 0 to 1"},
      {"HReduDry -3",
       "1\n" + replace(Block(m2, kDays + std::string(kLists)), "HReduDry = 3;", "HReduDry = -3;"),
       29, "\"HReduDry\" = \"-3\" lies outside 0 to 1e+05"},
      {"IntercepCap 1e30",
       "1\n" + Block(m2, kDays + std::string(kLists) + " IntercepCap = 1e30;"), 29,
       "\"IntercepCap\" = \"1e30\" lies outside -1e+30 to 100"},
      {"one-line rsc 1e30", "1\n" + replace(kOneLine, "crop 0.2 70", "crop 0.2 1e30") + "\n", 29,
       "landuse table code 30: field 4 (rsc of month 1) \"1e30\" lies outside -1e+06 to 1e+06"},
      {"one-line HReduDry -1", "1\n" + replace(kOneLine, "1.0 3.45", "1.0 -1") + "\n", 29,
       "landuse table code 30: field 37 (HReduDry) \"-1\" lies outside 0 to 1e+05"},
      // An item moved behind the last entry's "}" belongs to no entry.
      {"item after the last entry",
       "1\n" + Block(m2, kDays + std::string(kLists)) + "  SR_ResidCovrg = 0.1 0.1 0.1 0.1;\n", 29,
       "section [landuse_table]: \"SR_ResidCovrg = 0.1 0.1 0.1 0.1;\" stands after the last of "
       "the table's 1 entries"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new harness per case keeps the log entries apart, so the count of exactly one below
    // concerns this table only.
    table_harness h(Tables(c.table));
    EXPECT_EQ(h.ReadTables(), c.code);
    EXPECT_EQ(h.diag.Find(kFatal, c.fragment).size(), 1u)
        << c.fragment << "\n" << test::ReadFile(h.diag.dir() / "diag.xml");
  }
  // The multilayer table's values too.
  table_harness h(Tables("1\n" + std::string(kOneLine) + "\n",
                         "1\n9 hedge Landuse_Layers = 30; LAI_scale = none; }\n"));
  // The land-use table is valid and defines code 30, so reading gets as far as the multilayer
  // table. Its errors have their own code, 110 instead of 29. The quoted " none" keeps the blank
  // after the equals sign.
  EXPECT_EQ(h.ReadTables(), 110);
  EXPECT_EQ(h.diag.Find(kFatal, "\"LAI_scale\" = \" none\" is not one finite number").size(), 1u);
}

// Keys are whole keys, and an unknown or misspelt key costs a WARNING naming
// file, line, section, entry and key; the entry is read as without it.
TEST(landuse_table, UnknownKeysAreWarnedAboutAndNeverMatchedAsSubstrings) {
  const std::string m2 = "20 meadow method = VariableDayCount";
  // "LAI_max" must not be taken for "LAI", "RootDepht" is misspelt.
  const std::string items = std::string(kDays) + "LAI_max = 50 50 50 50;\n" + kLists +
                            "\nIntercepCap = 0.3; RootDepht = 9;";
  table_harness h(Tables("1\n" + Block(m2, items)));
  ASSERT_EQ(h.ReadTables(), 0) << test::ReadFile(h.diag.dir() / "diag.xml");
  // LAI_max stands before LAI in the block, so a search for the bare text "LAI" would have found
  // the fifties first.
  EXPECT_EQ(Elements(h.Landuse(1).GetLAI(), 4), (std::vector<double>{1, 1, 3, 3, 1}));
  EXPECT_EQ(h.diag.Find(kWarning, ", line 6, section [landuse_table], land use 20: unknown key "
                                  "\"LAI_max\" is ignored")
                .size(),
            1u);
  EXPECT_EQ(h.diag.Find(kWarning, ", line 9, section [landuse_table], land use 20: unknown key "
                                  "\"RootDepht\" is ignored")
                .size(),
            1u);
  // Two in total, so known keys, among them IntercepCap on the same line as the misspelt one,
  // raise no such warning.
  EXPECT_EQ(h.diag.Find(kWarning, "unknown key").size(), 2u);
}

TEST(landuse_table, MalformedEntriesEndWithAFatalNamingEntryAndItem) {
  const std::string m2 = "20 meadow method = VariableDayCount";
  // The methods differ in what they require and in which order it is checked. The cases leave out
  // or spoil one item and rely on that item being reported before anything else that is absent.
  const std::string dp1 = "20 beech method = DynamicPhenology_1";
  const std::string dp3 = "20 maize method = DynamicPhenology_3";
  // Leaves out "F*" on purpose: the case for the missing F* needs it absent, and the
  // DynamicPhenology_4 case adds it by hand.
  const std::string dp_keys = "DP1_t1_dorm = 60; DP1_T_Bf = 5; JDReset_TStart = 330; maxStartJDforDP1 = 170;\n";
  struct bad_case {
    const char* what;
    std::string table;
    int code;
    std::string specific;  // the first FATAL entry (a fragment of it)
    // True where the error lies within an entry, which adds a second, closing FATAL. False where
    // the table itself is at fault, by its count or an early end, and one FATAL is all.
    bool block_message;    // followed by "landuse table code 20: some values could not be read"
  };
  // Lists are separated by blanks, and a comma spoils the whole list: for "100, 200" none of the
  // two fields counts as read, not even the 200. A bad first Albedo is not rescued by the good one
  // in kLists. A head without "method =" is read as a one-line entry, so its keyword is taken for
  // the albedo.
  const bad_case cases[] = {
      {"short value list", "1\n" + Block(m2, kDays + std::string(kLists) + " n-factor = 1 1 1;"), 29,
       "FATAL: landuse table code 20: \"n-factor\" holds 3 of its 4 numbers", true},
      {"value list separated by commas",
       "1\n" + Block(m2, kDays + std::string("Albedo = 0.2,0.2,0.2,0.2;") + kLists), 29,
       "FATAL: landuse table code 20: \"Albedo\" holds 0 of its 4 numbers", true},
      {"days separated by commas", "1\n" + Block(m2, "JulDays = 1,120,240,366;\n" + std::string(kLists)),
       29, "FATAL: landuse table code 20: \"JulDays\" holds 4 fields, of which 0 read as whole days",
       true},
      {"empty day list", "1\n" + Block(m2, "JulDays = ;\n" + std::string(kLists)), 29,
       "FATAL: landuse table code 20: \"JulDays\" holds no day", true},
      {"tillage days separated by commas",
       "1\n" + Block(m2, kDays + std::string(kLists) + " SoilTillage = 100, 200;"), 29,
       "FATAL: landuse table code 20: \"SoilTillage\" holds 2 fields, of which 0 read", true},
      {"empty tillage list", "1\n" + Block(m2, kDays + std::string(kLists) + " SoilTillage = ;"), 29,
       "FATAL: landuse table code 20: \"SoilTillage\" holds no day", true},
      {"item without =", "1\n" + Block(m2, kDays + std::string(kLists) + " IntercepCap 0.3;"), 29,
       "FATAL: landuse table code 20: item \"IntercepCap\" has no value of the form", true},
      {"missing RootDist", "1\n20 meadow method = VariableDayCount { TReduWet = 0.9; HReduDry = 3;\n" +
                               std::string(kDays) + kLists + "}\n",
       29, "FATAL: parameter \"RootDist\" not found for land use 20", true},
      {"missing list", "1\n" + Block(m2, kDays + std::string("Albedo = 0.2 0.2 0.2 0.2;")), 29,
       "FATAL: parameter \"rsc\" not found for land use 20", true},
      {"missing F*", "1\n" + Block(dp1, kDays + dp_keys + kLists), 29,
       "FATAL: parameter \"F*\" not found for land use 20", true},
      {"missing DP1_T_Bf", "1\n" + Block(dp3, "JulDays = 1 366; DP1_t1_dorm = 60;\n"), 29,
       "FATAL: parameter \"DP1_T_Bf\" not found for land use 20", true},
      {"method 5 first day", "1\n" + Block(dp3, "JulDays = 2 100 366;\n" + dp_keys), 29,
       "FATAL: Error in Landuse Table (Code: 20): for Method DynamicPhenology_3 the first sample "
       "day (JulDay) must be 1 and not 2",
       true},
      {"method 5 last day", "1\n" + Block(dp3, "JulDays = 1 100 365;\n" + dp_keys), 29,
       "FATAL: Error in Landuse Table (Code: 20): for Method DynamicPhenology_3 the last sample "
       "day (JulDay) must be 366 and not 365",
       true},
      {"leaf-fall fixpoint beyond the entry's",
       "1\n" + Block("20 larch method = DynamicPhenology_4",
                     kDays + dp_keys + kLists +
                         " F* = 250; DP4_t0_dorm = 280; DP4_t1_dorm = 20; DP4_T0 = 2.5; DP4_T1 = 9.5;"
                         " DP4_Par_a = 0.05; DP4_Par_b = 2; DP4_T_xylstop = 12.5; DP4_t_xs1 = 230;"
                         " DP4_SPSLF = 5;"),
       29, "FATAL: landuse table code 20: \"DP4_SPSLF\" = 5 names no fixpoint (the entry has fixpoints 1 to 4)",
       true},
      {"cultivation word", "1\n" + Block(m2, kDays + std::string(kLists) + " SR_cultivation = ploughed;"),
       29, "FATAL: no valid value for parameter \"SR_cultivation\" for land use 20", true},
      {"mask without digits",
       "1\n" + Block(m2, kDays + std::string(kLists) + " useInternalParameters = all;"), 29,
       "FATAL: no valid value for parameter \"useInternalParameters\" for land use 20", true},
      {"end of file inside a block", "1\n20 meadow method = VariableDayCount {\nRootDist = 1;\n", 29,
       "FATAL: landuse table code 20: the control file ends inside the entry's block", true},
      {"end of file before the last entry", "2\n" + std::string(kOneLine) + "\n", 29,
       "FATAL: landuse table: the control file ends before entry 2 of 2", false},
      {"negative count", "-2\n", 29, ", section [landuse_table]: landuse table: the number of entries is -2", false},
      {"one-line entry cut short", "1\n20 crop 0.2 70 70 70\n", 29,
       "FATAL: landuse table code 20: field 7 (rsc of month 4) is missing", true},
      {"one-line entry with a word among its numbers",
       "1\n20 crop 0.2 70 70 70 70 70 70 70 70 70 70 70 70 1 120 240 366 1 3 3 1 0.1 0.1 0.1 0.1 "
       "0.8 0.9 x 0.8 0.3 0.3 0.3 0.3 1.0 3.45\n",
       29, "FATAL: landuse table code 20: field 30 (VCF of fixpoint 3) \"x\" is not a number", true},
      {"keyword without method", "1\n20 beech DynamicPhenology_2 {\nRootDist = 1;\n}\n", 29,
       "FATAL: landuse table code 20: field 3 (albedo) \"DynamicPhenology_2\" is not a number", true},
  };
  for (const bad_case& c : cases) {
    SCOPED_TRACE(c.what);
    table_harness h(Tables(c.table));
    EXPECT_EQ(h.ReadTables(), c.code);
    const auto fatal = h.diag.Find(kFatal, "");
    // Must be an ASSERT: fatal[0] is read below, and a continued run would index an empty vector.
    ASSERT_FALSE(fatal.empty());
    // Every entry names the control file line (the item's, else the entry's).
    const std::string place = ", section [landuse_table]: ";
    // The log keeps its text escaped for XML, so the quotes in the expected message have to be
    // escaped in the same way. The level is cut off because the place stands between it and the
    // message.
    const std::string specific = EscapeXmlText(test::WithoutLevel(c.specific));
    if (c.block_message) {
      // rfind with start position 0 can match only at the very beginning, so this tests for a
      // prefix.
      EXPECT_EQ(fatal[0].text.rfind("control file ", 0), 0u) << fatal[0].text;
      // Equal positions mean that the specific message follows directly after the first place and
      // not somewhere later in the text.
      EXPECT_EQ(fatal[0].text.find(place + specific), fatal[0].text.find(place)) << fatal[0].text;
      // Needed beside the line above: if neither text were found, both searches would return npos
      // and compare equal.
      EXPECT_NE(fatal[0].text.find(place + specific), std::string::npos) << fatal[0].text;
      // Exactly the item's message and the closing one, so reading stops at the first error of an
      // entry. As an ASSERT it also guards the access to fatal[1].
      ASSERT_EQ(fatal.size(), 2u);
      EXPECT_EQ(fatal[1].text.rfind("control file ", 0), 0u) << fatal[1].text;
      EXPECT_NE(fatal[1].text.find(place + "landuse table code 20: some values could not be read;"),
                std::string::npos)
          << fatal[1].text;
    } else {
      // These fragments may already contain the section or begin after the place, so they are
      // searched for anywhere in the text.
      EXPECT_NE(fatal[0].text.find(specific), std::string::npos) << fatal[0].text;
      EXPECT_EQ(fatal.size(), 1u);
    }
  }
}

TEST(landuse_table, UnreadableCodeIsNamedByItsPositionAndMissingSectionIsAControlFileError) {
  {
    // The count promises two entries and the second is an empty line. Its code cannot be read, so
    // the messages use its position, 2, instead. The line does exist, which sets this apart from a
    // file that ends before entry 2.
    table_harness h(Tables("2\n" + std::string(kOneLine) + "\n\n"));  // a blank line as entry 2
    EXPECT_EQ(h.ReadTables(), 29);
    EXPECT_EQ(h.Count(kFatal, "FATAL: landuse table code 2: field 1 (code) is missing"), 1u);
    EXPECT_EQ(h.Count(kFatal, "FATAL: landuse table code 2: some values could not be read"), 1u);
    EXPECT_EQ(h.Landuse(1).GetCode(), 30);  // read so far, and kept
  }
  {
    table_harness h("[soil_table]\n0\n");
    // A section that is not there ends with 17 and not with the 29 of a malformed land-use table.
    EXPECT_EQ(h.ReadTables(), 17);
  }
  {
    table_harness h(Tables("1\n" + Block("20 meadow method = VariableDayCount", kDays + std::string(kLists)) ));
    // The unknown-keyword path is reached only through ReadBlockEntry itself.
    landuse_entry entry;
    // The keyword is passed separately from the line and matches none of the known methods.
    // ReadTables is not called here; the harness only supplies the log that receives the FATAL.
    EXPECT_EQ(ThrownCode([&] { entry.ReadBlockEntry(h.diag.log(), "20 x method = Static {}", "Static"); }),
              29);
    EXPECT_EQ(h.Count(kFatal, "FATAL: landuse table method unknown 20 x method = Static {}"), 1u);
  }
}

}  // namespace
}  // namespace tavro
