// Macropore infiltration, root water uptake with stress, its withdrawal
// from the layers and water over a depth interval, on a loam column of
// 0.1-m layers.
#include "soil/unsatzon_uptake.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "soil/unsatzon_column_harness.h"
#include "soil/unsatzon_richards.h"
#include "tables/soiltab.h"

namespace tavro {
namespace {

constexpr double kPerHour = 1.0 / 3.6e6;  // mm/h in m/s

struct uptake_fixture {
  explicit uptake_fixture(const std::string& extra = "", double content = 0.3)
      : work(MakeColumnWork(10, 1)) {
    soil.ReadBlockEntry(nullptr, test::LoamBlock(1, 10, extra));
    z.assign(11, 100);
    for (int j = 1; j <= 10; ++j) z[static_cast<std::size_t>(j)] = 100 - 0.1 * j;
    theta.assign(11, content);
  }
  double Water() const {
    double sum = 0;
    for (int j = 1; j <= 10; ++j) sum += theta[static_cast<std::size_t>(j)] * 100;
    return sum;
  }
  soil_entry soil;
  soil_column_work work;
  std::vector<double> z, theta;
};

// The input above the threshold, at most the capacity, fills the deepest
// macropore layer first; a layer is one while its bottom lies above the
// macropore depth less half the next layer.
TEST(macropores, FillTheDeepestLayerFirst) {
  struct macro_case {
    const char* name;
    double depth;       // m
    double input;       // mm/h
    double layer3;      // content of layer 3 before
    double into[4];     // mm/h into layers 1..3 (index 0 unused)
    double remaining;   // mm/h left to infiltrate
  };
  for (const macro_case& t : {
           macro_case{"input at the threshold", 0.32, 5, 0.2, {0, 0, 0, 0}, 5},
           macro_case{"not deeper than half of layer 1", 0.05, 30, 0.2, {0, 0, 0, 0}, 30},
           macro_case{"capacity into layer 3", 0.32, 30, 0.2, {0, 0, 0, 20}, 10},
           macro_case{"input below capacity", 0.32, 12, 0.2, {0, 0, 0, 7}, 5},
           // 1 mm of pore space left in layer 3: it saturates, the rest goes up.
           macro_case{"layer 3 nearly full", 0.32, 30, 0.42, {0, 0, 19, 1}, 10},
       }) {
    uptake_fixture f(" PMacroThresh = 5;\n MacroCapacity = 20;\n MacroDepth = " +
                     std::to_string(t.depth) + ";\n CapacityRedu = 1;\n");
    for (int j = 1; j <= 10; ++j) f.theta[static_cast<std::size_t>(j)] = 0.2;
    f.theta[3] = t.layer3;
    const double F = 3.6e6;  // one hour
    double rate = t.input * kPerHour;
    const double water = f.Water();
    const double mm = ComputeMacroporeInfiltration(f.soil, 10, F, rate, f.theta.data(), f.work);
    EXPECT_NEAR(rate / kPerHour, t.remaining, 1e-9) << t.name;
    EXPECT_NEAR(mm, t.input - t.remaining, 1e-9) << t.name;
    EXPECT_NEAR(f.Water() - water, mm, 1e-9) << t.name;
    for (int j = 1; j <= 3; ++j)
      EXPECT_NEAR(f.work.macropore_inflow[j] / kPerHour, t.into[j], 1e-9) << t.name << " " << j;
    EXPECT_LE(f.theta[3], 0.43 + 1e-15) << t.name;
  }
}

// Root density with RootDist 0 falls linearly to 0 at the root depth; an
// unstressed column transpires cover times the potential rate.
TEST(root_uptake, LinearDensityUnstressed) {
  uptake_fixture f;
  const root_stress stress{0, 3.45, 1, 0};
  const double cover = 0.7, potential = 1e-7;
  const int roots = ComputeRootWaterUptake(f.soil, 10, f.z.data(), f.theta.data(), 10, stress, 0.3,
                                           cover, potential, 0, 3600, f.work);
  EXPECT_GE(roots, 3);
  const double expected[] = {0, 5.0 / 9, 3.0 / 9, 1.0 / 9};
  for (int k = 1; k <= 3; ++k) EXPECT_NEAR(f.work.root_density[k], expected[k], 1e-12) << k;
  double total = 0;
  for (int k = 1; k <= roots; ++k) total += f.work.transpiration[k];
  EXPECT_NEAR(total, cover * potential, 1e-12 * cover * potential);

  // A root depth shallower than layer 1 counts as layer 1.
  const int shallow = ComputeRootWaterUptake(f.soil, 10, f.z.data(), f.theta.data(), 10, stress,
                                             0.02, 1, potential, 0, 3600, f.work);
  // (Layer 2 reaches the root zone bottom only by the 10 micrometres of
  // tolerance, with a density of about 0.)
  EXPECT_LE(shallow, 2);
  EXPECT_NEAR(f.work.transpiration[1], potential, 1e-12 * potential);
}

// Wetness: no reduction at exactly TReduWet times saturation, LimitReduWet
// at saturation. Dryness: a dry layer passes its share to the next root
// layer, at most twice that layer's own density; the rest becomes soil
// evaporation demand.
TEST(root_uptake, StressReducesAndMovesTheDemand) {
  const double potential = 1e-7;
  {
    const root_stress wet{0, 3.45, 0.9, 0.4};
    for (double content : {0.9 * 0.43, 0.43}) {
      uptake_fixture f("", content);
      ComputeRootWaterUptake(f.soil, 10, f.z.data(), f.theta.data(), 10, wet, 0.1, 1, potential,
                             0, 3600, f.work);
      EXPECT_NEAR(f.work.transpiration[1], content < 0.43 ? potential : 0.4 * potential, 1e-20)
          << content;
    }
  }
  uptake_fixture f;
  f.theta[1] = 0.05;  // below theta_res: takes nothing
  // Root depth 0.2 m: densities 3/4 and 1/4; layer 2 may take 2/4 more.
  const int roots = ComputeRootWaterUptake(f.soil, 10, f.z.data(), f.theta.data(), 10,
                                           root_stress{0, 3.45, 1, 0}, 0.2, 1, potential, 0, 3600,
                                           f.work);
  EXPECT_EQ(f.work.transpiration[1], 0);
  EXPECT_NEAR(f.work.transpiration[2], 0.75 * potential, 1e-18);
  double total = 0;
  for (int k = 1; k <= roots; ++k) total += f.work.transpiration[k];
  EXPECT_NEAR(total, 0.75 * potential, 1e-18);
}

// Roots below the table ask the table layer and the layers below it, each
// down to field capacity; what the last root layer cannot give is not
// taken. The booked uptake is the water removed.
TEST(root_uptake, BelowTheTableTheRemainderWalksDown) {
  uptake_fixture f;
  const double fc = f.soil.GetThetaFromSuction(3, kFieldCapacitySuction);
  struct walk_case {
    const char* name;
    double above_fc;  // mm above field capacity in each of layers 2..4
    double demand;    // mm of the roots in layers 3 and 4 each
  };
  for (const walk_case& t : {walk_case{"all supplied", 5, 2}, walk_case{"remainder dropped", 1, 4}}) {
    uptake_fixture u;
    for (int j = 2; j <= 4; ++j) u.theta[static_cast<std::size_t>(j)] = fc + t.above_fc / 100;
    const int g = 2, roots = 4;
    const double dt = 3600;
    for (int j = 1; j <= 4; ++j) u.work.transpiration[j] = u.work.uptake_sum[j] = 0;
    u.work.transpiration[3] = u.work.transpiration[4] = t.demand / 1000 / dt;
    const double water = u.Water();
    const uptake_taken taken = WithdrawUptake(u.soil, 10, g, roots, dt, u.theta.data(), u.work);
    const double removed = water - u.Water();
    EXPECT_NEAR(taken.transpiration, removed, 1e-9) << t.name;
    EXPECT_NEAR(removed, std::min(2 * t.demand, 3 * t.above_fc), 1e-9) << t.name;
    for (int j = 2; j <= 4; ++j)
      EXPECT_GE(u.theta[static_cast<std::size_t>(j)], fc - 1e-15) << t.name << " " << j;
  }
}

// Water over a depth interval: partial layers at both ends, the whole
// profile for 9999, 1 for an empty interval, nodata for no bottom.
TEST(depth_fractions, PartialLayersAndWholeProfile) {
  uptake_fixture f;
  for (int j = 1; j <= 10; ++j) f.theta[static_cast<std::size_t>(j)] = 0.1 + 0.02 * j;
  EXPECT_NEAR(ComputeDepthFractions(f.soil, 10, f.theta.data(), 1, 0.05, 0.25, -9999),
              0.05 * 0.12 + 0.1 * 0.14 + 0.05 * 0.16, 1e-12);
  double whole = 0, saturation = 0;
  for (int j = 1; j <= 10; ++j) {
    whole += f.theta[static_cast<std::size_t>(j)] * 0.1;
    saturation += f.theta[static_cast<std::size_t>(j)] / 0.43 / 10;
  }
  EXPECT_NEAR(ComputeDepthFractions(f.soil, 10, f.theta.data(), 1, 0, 9999, -9999), whole, 1e-8);
  EXPECT_NEAR(ComputeDepthFractions(f.soil, 10, f.theta.data(), 0, 0, 9999, -9999), saturation,
              1e-8);
  EXPECT_EQ(ComputeDepthFractions(f.soil, 10, f.theta.data(), 0, 0.3, 0.3, -9999), 1);
  EXPECT_EQ(ComputeDepthFractions(f.soil, 10, f.theta.data(), 1, 0, 0, -9999), -9999);
  EXPECT_EQ(ComputeDepthFractions(f.soil, 10, f.theta.data(), 1, -0.01, 0.5, -9999), -9999);
}

}  // namespace
}  // namespace tavro
