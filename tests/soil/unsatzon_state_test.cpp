// Soil column state kernels: the hydrostatic cold start of a Miller et al.
// (1998) loam checked against the van Genuchten closed form, the bounds of
// the groundwater layer, the drain layer, the root-zone water content, the
// baseflow depth factor, the single-point capacities and the work vectors.
#include "soil/unsatzon_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tables/soiltab.h"

namespace tavro {
namespace {

// Miller et al. (1998), loam: theta_r 0.078, theta_s 0.43, alpha 3.6 1/m,
// n 1.56, tau 0.5; L layers of thickness d.
soil_entry Loam(int layers, double d) {
  soil_entry e;
  e.ReadBlockEntry(nullptr,
                   "1 loam {\n method = MultipleHorizons;\n layers = " + std::to_string(layers) +
                       ";\n ksat = 2.9e-6;\n theta_sat = 0.43;\n"
                       " theta_res = 0.078;\n alpha = 3.6;\n Par_n = 1.56;\n Par_tau = 0.5;\n"
                       " thickness = " +
                       std::to_string(d) + ";\n}");
  return e;
}

// theta(psi) = theta_r + (theta_s - theta_r) (1 + (alpha psi)^n)^-(1 - 1/n).
double VanGenuchten(double psi) {
  const double n = 1.56;
  return 0.078 + (0.43 - 0.078) * std::pow(1 + std::pow(3.6 * psi, n), -(1 - 1 / n));
}

TEST(SoilColdStart, LoamTenLayersHydrostaticAboutLayerSix) {
  const soil_entry loam = Loam(10, 0.1);
  ASSERT_EQ(loam.layer_count, 10);
  const groundwater_layer g = ColdStartGroundwaterLayer(10, 2);
  EXPECT_EQ(g.k_gw, 5);
  EXPECT_FALSE(g.bounded);
  const double z = 1000;
  const soil_column_start s = DeriveColumnStart(loam, 10, z, g.k_gw, true);

  // Suctions 0.5 .. 0.1 m above the middle of layer 6; 0.1, 0.2, 0.3 and
  // 0.4 are knots of the lookup tables, 0.5 lies between 0.4 and 0.6 and
  // is interpolated linearly in suction.
  const double at05 = VanGenuchten(0.4) + (VanGenuchten(0.6) - VanGenuchten(0.4)) * 0.5;
  const double expected[6] = {
      0, at05, VanGenuchten(0.4), VanGenuchten(0.3), VanGenuchten(0.2), VanGenuchten(0.1)};
  const double published[6] = {0, 0.304193, 0.322296, 0.346436, 0.375416, 0.407389};
  for (int k = 1; k <= 5; ++k) {
    EXPECT_NEAR(s.theta[k], expected[k], 1e-12) << k;
    EXPECT_NEAR(s.theta[k], published[k], 5e-7) << k;
  }
  for (int k = 6; k <= 10; ++k) EXPECT_EQ(s.theta[k], 0.43) << k;
  EXPECT_EQ(s.theta[0], 0.43);

  EXPECT_EQ(s.groundwater_level, 6);
  EXPECT_NEAR(s.groundwater_distance, -0.5, 1e-12);
  EXPECT_NEAR(s.theta_in_gwlevel, VanGenuchten(0.1), 1e-12);
  EXPECT_NEAR(s.theta_in_gwlevel, 0.407389, 5e-7);

  // Geodetic heads: surface, then the layer bottoms.
  for (int k = 0; k <= 10; ++k) EXPECT_NEAR(s.geodetic[k], z - 0.1 * k, 1e-9) << k;
  // Hydrostatic: the total head of layers 1..6 is the middle of layer 6; the
  // saturated layers below hold their middles (no suction).
  EXPECT_EQ(s.heads[0], z);
  for (int k = 1; k <= 6; ++k) EXPECT_NEAR(s.heads[k], z - 0.55, 1e-9) << k;
  for (int k = 7; k <= 10; ++k) EXPECT_NEAR(s.heads[k], z - 0.1 * k + 0.05, 1e-9) << k;
}

// Flag 2: the distance read decides the layer; the scan still sets the
// groundwater layer but leaves the distance to the grid read.
TEST(SoilColdStart, ReadDistanceKeepsTheDistance) {
  const soil_entry loam = Loam(10, 0.1);
  const std::vector<double> geo = GeodeticHeads(loam, 10, 0);
  const groundwater_layer g = GroundwaterLayerFromDistance(geo.data(), 10, -0.35);
  EXPECT_EQ(g.k_gw, 3);  // 0.35 m lies within layer 4
  const soil_column_start s = DeriveColumnStart(loam, 10, 0, g.k_gw, false);
  EXPECT_EQ(s.groundwater_level, 4);
  EXPECT_EQ(s.groundwater_distance, 0);
  EXPECT_NEAR(s.theta[3], VanGenuchten(0.1), 1e-12);
}

// A table within layer 1 gives 0; a table at or below the profile bottom, a
// level parameter of 1 or less (0 would divide by zero) or a one-layer soil
// bound k_gw to L - 1 and say so.
TEST(SoilColdStart, GroundwaterLayerBounds) {
  struct cold_case {
    int layers;
    double ini;
    int k_gw;
    bool bounded;
  };
  const cold_case cold[] = {{10, 2, 5, false},  {10, 1, 9, true},    {10, 0, 9, true},
                            {10, -3, 9, true},  {10, 1.2, 8, false}, {1, 2, 0, true},
                            {10, 100, 1, false}};
  for (const cold_case& c : cold) {
    const groundwater_layer g = ColdStartGroundwaterLayer(c.layers, c.ini);
    EXPECT_EQ(g.k_gw, c.k_gw) << c.layers << " " << c.ini;
    EXPECT_EQ(g.bounded, c.bounded) << c.layers << " " << c.ini;
  }
  const soil_entry loam = Loam(10, 0.1);
  const std::vector<double> geo = GeodeticHeads(loam, 10, 500);
  struct read_case {
    double distance;
    int k_gw;
    bool bounded;
  };
  const read_case read[] = {{0, 0, false},     {0.3, 0, false},   {-0.1, 0, false},
                            {-0.15, 1, false}, {-0.95, 9, false}, {-1.0, 9, false},
                            {-1.2, 9, true},   {-50, 9, true}};
  for (const read_case& c : read) {
    const groundwater_layer g = GroundwaterLayerFromDistance(geo.data(), 10, c.distance);
    EXPECT_EQ(g.k_gw, c.k_gw) << c.distance;
    EXPECT_EQ(g.bounded, c.bounded) << c.distance;
  }
  // The bounded start is still a sound profile: the bottom layer saturated.
  const soil_column_start s = DeriveColumnStart(loam, 10, 0, 9, true);
  EXPECT_EQ(s.theta[10], 0.43);
  EXPECT_NEAR(s.theta[9], VanGenuchten(0.1), 1e-12);
  for (double t : s.theta) EXPECT_TRUE(std::isfinite(t));
}

// Uniform soil with k_gw = L - 1: layer L - 1 holds less than theta_s, the
// bottom layer theta_s; the scan starts at L - 1, meets an unsaturated layer
// whose theta_s equals the bottom's content and goes on; no layer above is
// saturated, so the level stays 0 and the distance is the profile bottom.
TEST(SoilColdStart, NoSaturatedLayerAboveTheBottomLeavesLevelZero) {
  const soil_entry loam = Loam(4, 0.25);
  const soil_column_start s = DeriveColumnStart(loam, 4, 10, 3, true);
  EXPECT_EQ(s.groundwater_level, 0);
  EXPECT_NEAR(s.groundwater_distance, -1.0, 1e-12);
  EXPECT_EQ(s.theta_in_gwlevel, s.theta[1]);
}

TEST(SoilSetUpKernels, DrainLayer) {
  const soil_entry soil = Loam(5, 0.2);  // bottoms at 0.2 .. 1.0 m
  const std::vector<double> geo = GeodeticHeads(soil, 5, 0);
  struct drain_case {
    double depth;
    int layer;
    bool below;
  };
  const drain_case cases[] = {{0.5, 3, false},  {0.01, 0, false},  {0, 0, false},
                              {0.15, 1, false}, {1.005, 5, false}, {1.5, 0, true}};
  for (const drain_case& c : cases) {
    const drain_layer d = DrainLayer(geo.data(), 5, c.depth);
    EXPECT_EQ(d.layer, c.layer) << c.depth;
    EXPECT_EQ(d.below_profile, c.below) << c.depth;
  }
}

TEST(SoilSetUpKernels, RootZoneWaterContent) {
  const soil_entry soil = Loam(4, 0.5);  // 2 m profile
  const double theta[5] = {0.43, 0.1, 0.2, 0.3, 0.4};
  // Whole profile (9999): the top 2 m - 1e-8 m, (0.5 (0.1 + 0.2 + 0.3 +
  // 0.4) - 0.4e-8) / 9999.
  EXPECT_NEAR(RootZoneWaterContent(soil, 4, theta, 9999), (0.5 - 0.4e-8) / 9999, 1e-17);
  // 0.75 m: layer 1 whole, half of layer 2: (0.05 + 0.05) / 0.75.
  EXPECT_NEAR(RootZoneWaterContent(soil, 4, theta, 0.75), 0.1 / 0.75, 1e-12);
  // Deeper than the profile: the profile's water over the root depth.
  EXPECT_NEAR(RootZoneWaterContent(soil, 4, theta, 4), (0.5 - 0.4e-8) / 4, 1e-15);
  EXPECT_EQ(RootZoneWaterContent(soil, 4, theta, 0), 0.1);
  EXPECT_EQ(RootZoneWaterContent(soil, 4, theta, -1), 0.1);
  EXPECT_NEAR(RootZoneWaterContent(soil, 4, theta, 1e-9), 1e9, 1e-3);
}

// A column stored with other layer thicknesses than today's loam of 4
// layers of 0.5 m: the first layer that differs, its stored thickness and
// the water its stored contents gain in today's (by hand: 0.3 x (0.5 - 0.4)
// m in layer 2 and 0.4 x (0.5 - 0.6) m in layer 4, 30 - 40 mm). Heads as a
// stack in single precision keeps them, at 3745 m, differ from today's by
// less than their last bit and change nothing; a nodata head leaves the
// column unknown.
TEST(SoilSetUpKernels, StoredLayersAgainstTodaysSoil) {
  const soil_entry soil = Loam(4, 0.5);
  const double theta[5] = {0.43, 0.1, 0.3, 0.2, 0.4};
  const double other[5] = {3745.79, 3745.29, 3744.89, 3744.39, 3743.79};
  const stored_layers_change d = CompareStoredLayers(other, theta, soil, 4, -9999);
  EXPECT_FALSE(d.unknown);
  EXPECT_EQ(d.layer, 2);
  EXPECT_NEAR(d.stored_thickness, 0.4, 1e-9);
  EXPECT_EQ(d.thickness, 0.5);
  EXPECT_NEAR(d.water_mm, 30 - 40, 1e-8);

  double same[5] = {3745.79};
  for (int k = 1; k <= 4; ++k) same[k] = same[k - 1] - 0.5;
  for (double& head : same) head = static_cast<float>(head);
  EXPECT_EQ(CompareStoredLayers(same, theta, soil, 4, -9999).layer, 0);
  same[3] = -9999;
  EXPECT_TRUE(CompareStoredLayers(same, theta, soil, 4, -9999).unknown);
  same[3] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(CompareStoredLayers(same, theta, soil, 4, -9999).unknown);
}

TEST(SoilSetUpKernels, IrrigationLayerOfAOneLayerSoil) {
  EXPECT_EQ(IrrigationThresholdLayer(1), 1);
  EXPECT_EQ(IrrigationThresholdLayer(2), 2);
  EXPECT_EQ(IrrigationThresholdLayer(10), 2);
}

// exp(d / kelsqlat): kelsqlat 50 at 2 m depth gives e^-0.04; kelsqlat 0
// (infinite inverse) shuts baseflow below the surface and gives 1 at it.
TEST(SoilSetUpKernels, BaseflowDepthFactor) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_NEAR(BaseflowDepthFactor(-2, 0.02), std::exp(-0.04), 1e-15);
  EXPECT_EQ(BaseflowDepthFactor(-2, 0), 1);
  EXPECT_EQ(BaseflowDepthFactor(0, inf), 1);
  EXPECT_EQ(BaseflowDepthFactor(-0.5, inf), 0);
  EXPECT_FALSE(std::isnan(BaseflowDepthFactor(0, inf)));
}

TEST(SoilSetUpKernels, PointCapacitiesNamesAndSlope) {
  EXPECT_EQ(PointBufferCapacity(11), 17476);     // L = 10: 2097152 / 120
  EXPECT_EQ(PointBufferCapacity(6 + 19), 9039);  // V = 1: 2097152 / 232
  EXPECT_EQ(PointBufferCapacity(1000000), 1);
  EXPECT_EQ(ImmobilisedWaterFileName("soil_sb2.stat"), "soil_sb2_immo.stat");
  EXPECT_EQ(ImmobilisedWaterFileName("../out/sb2"), "../out/sb2_immo");
  EXPECT_EQ(ImmobilisedWaterFileName("out.d/sb2"), "out.d/sb2_immo");
  EXPECT_EQ(ImmobilisedWaterFileName("out/a.b.stat"), "out/a.b_immo.stat");
  EXPECT_NEAR(SlopeRadians(45), 0.78539816325, 1e-15);
}

TEST(SoilColumnWork, SizedPerLayerAndVegetationLayer) {
  const soil_column_work w = MakeColumnWork(10, 3);
  for (const std::vector<double>* v :
       {&w.theta_start, &w.theta_iterate, &w.theta_trial, &w.suction_start, &w.lateral_outflow,
        &w.river_inflow, &w.river_outflow, &w.baseflow_inflow, &w.baseflow_withdrawal,
        &w.root_density, &w.root_part, &w.transpiration, &w.evaporation, &w.uptake_sum,
        &w.macropore_capacity, &w.macropore_inflow}) {
    ASSERT_EQ(v->size(), 11u);
    for (double x : *v) EXPECT_EQ(x, 0);
  }
  EXPECT_EQ(w.potential_transpiration.size(), 4u);
  EXPECT_EQ(w.real_transpiration_step.size(), 4u);
}

}  // namespace
}  // namespace tavro
