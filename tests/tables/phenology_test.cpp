// Dynamic phenology: the forcing, chilling and stress kernels against hand
// values, and each method's season day by day on one cell.
#include "tables/phenology.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tables/landuse.h"
#include "tables/table_harness.h"

namespace tavro {
namespace {

using test::Tables;
using test::table_harness;

const std::string kCommon = "RootDist = 1; TReduWet = 0.95; HReduDry = 3.45;\n";
const std::string kLists =
    "Albedo = 0.2 0.2 0.2 0.2 0.2; rsc = 70 70 70 70 70; LAI = 1 1 1 1 1; Z0 = 1 1 1 1 1;\n"
    "VCF = 1 1 1 1 1; RootDepth = 1 1 1 1 1; AltDep = 0 0 0 0 0;\n}\n";

struct one_entry {
  table_harness h;
  explicit one_entry(const std::string& entry) : h(Tables("1\n" + entry)) {
    EXPECT_EQ(h.ReadTables(), 0) << h.First(kFatal);
  }
  landuse_entry& e() { return h.settings->LanduseTable()[1]; }
};

TEST(phenology, ForcingChillingAndStressKernels) {
  EXPECT_DOUBLE_EQ(SigmoidForcingRate(5 + 18.4, 5), 14.2);
  // 28.4 / (1 + exp(0.185 * 3.4)), by hand 9.87574.
  EXPECT_NEAR(SigmoidForcingRate(20, 5), 9.87574, 1e-5);
  EXPECT_EQ(SigmoidForcingRate(5, 5), 0);
  EXPECT_LT(SigmoidForcingRate(200, 5), 28.4 + 1e-12);
  EXPECT_GT(SigmoidForcingRate(200, 5), 28.39);

  EXPECT_EQ(DegreeDayRate(12, 8, false), 4);
  EXPECT_EQ(DegreeDayRate(8, 8, false), 0);
  EXPECT_EQ(DegreeDayRate(7, 8, true), 0);

  // The triangle of -3.4 .. 5 .. 12.
  EXPECT_EQ(ChillingRate(-3.4, -3.4, 5, 12), 0);
  EXPECT_DOUBLE_EQ(ChillingRate(0.8, -3.4, 5, 12), 0.5);
  EXPECT_DOUBLE_EQ(ChillingRate(5, -3.4, 5, 12), 1);
  EXPECT_DOUBLE_EQ(ChillingRate(8.5, -3.4, 5, 12), 0.5);
  EXPECT_EQ(ChillingRate(12, -3.4, 5, 12), 0);

  // s = 2 and x = 150 triple the rate; no factor, no change.
  EXPECT_DOUBLE_EQ(StressedRate(10, DroughtStress(150, 3.45), 2), 30);
  EXPECT_DOUBLE_EQ(StressedRate(10, DroughtStress(150, 3.45), 0), 10);
  EXPECT_DOUBLE_EQ(DroughtStress(76.725, 3.45), 0.5);
  EXPECT_EQ(DroughtStress(2, 3.45), 0);
  // No range to scale, or a value beyond it: the stress stays within 0..1.
  for (const auto& [x, h, g] : std::vector<std::tuple<double, double, double>>{
           {150, 150, 0}, {200, 150, 0}, {170, 160, 0}, {300, 100, 1}})
    EXPECT_EQ(DroughtStress(x, h), g) << x << " " << h;
}

TEST(phenology, Method3StartsWhenForcingPassesFStar) {
  one_entry t("3 forest method = DynamicPhenology_1 {\n" + kCommon +
              "F* = 50; DP1_t1_dorm = 1; DP1_T_Bf = 5; JDReset_TStart = 330; maxStartJDforDP1 = 170;\n"
              "JulDays = 1 -1 30 280 366;\n" + kLists);
  phenology_state s;
  const phenology_weather warm{20, 20, 0};
  for (int d = 1; d <= 5; ++d) StepPhenology(t.e(), d, warm, s);
  EXPECT_NEAR(s.forcing, 5 * 9.87574, 1e-4);
  EXPECT_EQ(s.start_day, -1);
  StepPhenology(t.e(), 6, warm, s);
  EXPECT_EQ(s.start_day, 6);  // F* = 50 passed on day 6
  for (int d = 7; d < 330; ++d) StepPhenology(t.e(), d, warm, s);
  EXPECT_EQ(s.start_day, 6);
  EXPECT_NEAR(s.forcing, 6 * 9.87574, 1e-4);  // no forcing once started
  StepPhenology(t.e(), 330, warm, s);
  EXPECT_EQ(s.start_day, -1);
  EXPECT_EQ(s.forcing, 0);
}

TEST(phenology, Method4ChillsOverTheTurnOfTheYear) {
  one_entry t("4 mixed method = DynamicPhenology_2 {\n" + kCommon +
              "F* = 200; DP1_t1_dorm = 50; DP1_T_Bf = 4.5; JDReset_TStart = 320; maxStartJDforDP1 = 160;\n"
              "DP2_t0_dorm = 300; DP2_t1_dorm = 60; DP2_T_Bf = 5; DP2_T_Bc = 5; DP2_Par_a = 200;\n"
              "DP2_Par_b = -0.02; DP2_Offset_1 = -3.4; DP2_Offset_2 = 12;\n"
              "JulDays = 1 -5 40 290 366;\n" + kLists);
  ASSERT_FALSE(t.e().IsStartForced());
  phenology_state s;
  s.chilling = 0;
  const phenology_weather optimum{5, 5, 0};  // one chilling unit a day, no forcing
  std::vector<double> chilling(367);
  std::vector<double> threshold(367);
  for (int d = 1; d <= 366; ++d) {
    StepPhenology(t.e(), d, optimum, s);
    chilling[static_cast<std::size_t>(d)] = s.chilling;
    threshold[static_cast<std::size_t>(d)] = s.threshold;
  }
  EXPECT_EQ(chilling[59], 59);  // days 1..59
  EXPECT_EQ(chilling[60], 59);
  EXPECT_EQ(chilling[298], 59);
  EXPECT_EQ(chilling[299], 0);  // cleared the day before the dormancy
  EXPECT_EQ(chilling[300], 1);
  EXPECT_EQ(chilling[366], 67);  // days 300..366
  EXPECT_EQ(threshold[58], 0);
  EXPECT_DOUBLE_EQ(threshold[59], 200 * std::exp(-0.02 * 59));
  EXPECT_DOUBLE_EQ(threshold[366], threshold[59]);
}

TEST(phenology, Method5ReachesAFixpointByForcingOrOnItsDay) {
  one_entry t("8 maize method = DynamicPhenology_3 {\n" + kCommon +
              "DP1_t1_dorm = 70; DP1_T_Bf = 5; JDReset_TStart = 300; maxStartJDforDP1 = 180;\n"
              "JulDays = 1 150 366; ForcingThreshold = 0 200 0;\n"
              "Albedo = 0.2 0.2 0.2; rsc = 70 70 70; LAI = 1 1 1; Z0 = 1 1 1;\n"
              "VCF = 1 1 1; RootDepth = 1 1 1; AltDep = 0 0 0;\n}\n");
  struct run {
    double t;
    int reached_on;
  };
  // 10 degree days a day from day 2 pass 200 on day 21; 1 a day never do,
  // and the fixpoint is reached on its own day 150.
  for (const run& r : {run{15, 21}, run{6, 150}}) {
    std::vector<double> q = {0, 1, -1, 366, 0};
    phenology_state s;
    s.fixpoint_days = q.data();
    int reached = 0;
    for (int d = 1; d <= 200 && !reached; ++d) {
      StepPhenology(t.e(), d, phenology_weather{r.t, r.t, 0}, s);
      if (q[2] > 0) reached = d;
    }
    EXPECT_EQ(reached, r.reached_on) << r.t;
    EXPECT_EQ(q[2], r.reached_on);
    EXPECT_EQ(q[0], 200);
    EXPECT_EQ(s.forcing, (r.t - 5) * (r.reached_on - 1));  // not cleared at the fixpoint
  }
}

TEST(phenology, Method6LeafFallAfterFiveColdDays) {
  one_entry t("9 larch method = DynamicPhenology_4 {\n" + kCommon +
              "F* = 250; DP1_t1_dorm = 30; DP1_T_Bf = 3; JDReset_TStart = 350; maxStartJDforDP1 = 140;\n"
              "DP4_t0_dorm = 280; DP4_t1_dorm = 20; DP4_T0 = 2.5; DP4_T1 = 9.5; DP4_Par_a = 0.05;\n"
              "DP4_Par_b = 2.0; DP4_T_xylstop = 12.5; DP4_t_xs1 = 230; DP4_SPSLF = 4;\n"
              "JulDays = 1 -1 60 300 366;\n" + kLists);
  // The cold spell begins on day 240; without it the leaf would fall on
  // day 300, the leaf-fall fixpoint's own day.
  for (const int cold_from : {240, 1000}) {
    std::vector<double> q = {0, 1, 100, 160, 300, 366, 0};
    phenology_state s;
    s.start_day = 100;
    s.threshold = 1e9;
    s.fixpoint_days = q.data();
    for (int d = 200; d <= 340 && s.leaf_fall_day <= 0; ++d)
      StepPhenology(t.e(), d, phenology_weather{15, d >= cold_from ? 10.0 : 15.0, 0}, s);
    const int fall = cold_from == 240 ? 244 : 300;
    EXPECT_EQ(s.leaf_fall_day, fall);
    EXPECT_EQ(q[4], fall);
    EXPECT_EQ(q[5], 366 + fall - 300);  // the next fixpoint keeps its distance
    EXPECT_EQ(q[3], 160);
  }
}

TEST(phenology, Method6StartAdvancesTheCellsFixpoints) {
  one_entry t("9 larch method = DynamicPhenology_4 {\n" + kCommon +
              "F* = 250; DP1_t1_dorm = 30; DP1_T_Bf = 3; JDReset_TStart = 350; maxStartJDforDP1 = 140;\n"
              "DP4_t0_dorm = 280; DP4_t1_dorm = 20; DP4_T0 = 2.5; DP4_T1 = 9.5; DP4_Par_a = 30;\n"
              "DP4_Par_b = 0; DP4_T_xylstop = 12.5; DP4_t_xs1 = 230; DP4_SPSLF = 4;\n"
              "JulDays = 1 -1 60 300 366;\n" + kLists);
  std::vector<double> q = {0, 1, -1, 60, 300, 366, 0};
  phenology_state s;
  s.fixpoint_days = q.data();
  // 10.5 degree days a day from day 20 pass Fc = 30 on day 22.
  for (int d = 15; d <= 25; ++d) StepPhenology(t.e(), d, phenology_weather{20, 20, 0}, s);
  EXPECT_EQ(s.start_day, 22);
  EXPECT_EQ(q[2], 22);
  EXPECT_EQ(q[3], 60 + 22);  // the next fixpoint counts from the start
  // The reset day puts the fixpoints back.
  for (int d = 26; d <= 350; ++d) StepPhenology(t.e(), d, phenology_weather{20, 20, 0}, s);
  EXPECT_EQ(s.start_day, -1);
  EXPECT_EQ(q[2], -1);
  EXPECT_EQ(q[3], 60);
}

}  // namespace
}  // namespace tavro
