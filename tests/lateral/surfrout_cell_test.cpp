// Cell kernels of surface routing: slopes and cell types, flow weights,
// velocities and discharges, flow resistance, sub-time-step choice and plan
// curvature, against hand calculations.
#include "lateral/surfrout_cell.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace tavro {
namespace {

constexpr double kCell = 20.0;

// A 3 x 3 window over the terrain function z(dr, dc) (row offset, column
// offset from the cell), every neighbour inside and in a zone above 0.
cell_neighbourhood Window(const std::function<double(int, int)>& z, double depth = 0) {
  cell_neighbourhood nb;
  nb.elevation = z(0, 0);
  nb.surface = z(0, 0);
  nb.depth = depth;
  for (int k = 1; k <= 8; ++k) {
    nb.n_elevation[k] = z(kDirectionRow[k], kDirectionColumn[k]);
    nb.n_surface[k] = nb.n_elevation[k];
    nb.n_target[k] = nb.n_zone[k] = true;
  }
  return nb;
}

TEST(SurfaceRoutingWeights, AspectRuleSplitsOverThreeDirectionsOnConcaveTerrain) {
  // A peak: every neighbour lies lower, so the uphill test removes nothing.
  const cell_neighbourhood nb = Window([](int dr, int dc) { return dr == 0 && dc == 0 ? 1.0 : 0.0; });
  const flow_weights w = ComputeFlowWeights(nb, kInteriorCell, 1, 0.5, 45.0, -0.1);
  EXPECT_EQ(w.main_direction, 2);
  EXPECT_NEAR(w.weight[2], 0.414214, 1e-6);
  EXPECT_NEAR(w.weight[1], 0.292889, 1e-6);
  EXPECT_NEAR(w.weight[3], 0.292897, 1e-6);
  for (int k : {4, 5, 6, 7, 8}) EXPECT_EQ(w.weight[k], 0.0) << k;

  // Convex across the flow: the flow stays in its main direction.
  const flow_weights convex = ComputeFlowWeights(nb, kInteriorCell, 1, 0.5, 45.0, 0.1);
  EXPECT_DOUBLE_EQ(convex.weight[2], 1.0);
  EXPECT_EQ(convex.weight[1] + convex.weight[3], 0.0);
  // Single-direction methods never split.
  const flow_weights single = ComputeFlowWeights(nb, kInteriorCell, 2, 0.5, 100.0, -0.1);
  EXPECT_EQ(single.main_direction, 3);
  EXPECT_DOUBLE_EQ(single.weight[3], 1.0);
}

TEST(SurfaceRoutingWeights, PlanesDrainTowardTheirFallLine) {
  struct plane_case {
    const char* name;
    double dzdr, dzdc;  // rise per row and per column
    int main;
  };
  // Rows grow southward: a terrain rising with the row falls to the north.
  const plane_case cases[] = {{"north", 0.1, 0, 1}, {"east", 0, -0.1, 3},
                              {"south", -0.1, 0, 5}, {"west", 0, 0.1, 7}};
  for (const auto& pc : cases) {
    for (int method : {1, 2}) {
      const cell_neighbourhood nb = Window([&](int dr, int dc) {
        return 10 + pc.dzdr * dr * kCell + pc.dzdc * dc * kCell;
      });
      const slope_result s = ComputeSlopes(nb, kCell);
      EXPECT_EQ(s.type, kInteriorCell) << pc.name;
      EXPECT_NEAR(s.slope, 0.1, 1e-12) << pc.name;
      const flow_weights w = ComputeFlowWeights(nb, s.type, method, s.slope, s.aspect, 0.0);
      EXPECT_EQ(w.main_direction, pc.main) << pc.name << " method " << method;
      for (int k = 1; k <= 8; ++k) EXPECT_LE(w.weight[k], w.weight[pc.main]) << pc.name;
      if (method == 2) {
        EXPECT_EQ(w.weight[pc.main], 1.0) << pc.name;
      }
    }
  }
}

TEST(SurfaceRoutingWeights, UphillMainDirectionFallsBackToTheDropRule) {
  // Aspect 100 points east, but the east neighbour is higher: the drop rule
  // sends the water to the lowest neighbour instead (south, drop 2).
  cell_neighbourhood nb = Window([](int, int) { return 5.0; });
  nb.n_surface[3] = nb.n_elevation[3] = 6.0;
  nb.n_surface[5] = nb.n_elevation[5] = 3.0;
  nb.n_surface[4] = nb.n_elevation[4] = 4.0;  // drop 1 / 1.4142135
  const flow_weights w2 = ComputeFlowWeights(nb, kInteriorCell, 2, 0.1, 100.0, 0.0);
  EXPECT_EQ(w2.type, kOtherCell);
  EXPECT_EQ(w2.main_direction, 5);
  EXPECT_DOUBLE_EQ(w2.weight[5], 1.0);
  // Method 1 on convex terrain (no side shares) shares by drop per distance.
  const flow_weights w1 = ComputeFlowWeights(nb, kInteriorCell, 1, 0.1, 100.0, 0.1);
  const double r5 = 2.0, r4 = 1.0 / 1.4142135;
  EXPECT_NEAR(w1.weight[5], r5 / (r4 + r5), 1e-15);
  EXPECT_NEAR(w1.weight[4], r4 / (r4 + r5), 1e-15);
}

TEST(SurfaceRoutingWeights, FlatCellsAndRiverCellsSendNothing) {
  const cell_neighbourhood flat = Window([](int, int) { return 2.0; });
  const slope_result s = ComputeSlopes(flat, kCell);
  EXPECT_EQ(s.slope, 0.0);
  for (int method = 1; method <= 5; ++method) {
    const flow_weights w = ComputeFlowWeights(flat, s.type, method, s.slope, s.aspect, 0.0);
    EXPECT_EQ(w.main_direction, 0);
    for (int k = 1; k <= 8; ++k) EXPECT_EQ(w.weight[k], 0.0);
  }
  cell_neighbourhood river = Window([](int dr, int) { return 1.0 + dr; });
  river.river = true;
  EXPECT_EQ(ComputeSlopes(river, kCell).type, kRiverCell);
  EXPECT_EQ(ComputeFlowWeights(river, kRiverCell, 1, 0, 0, 0).main_direction, 0);
}

TEST(SurfaceRoutingSlopes, BorderCellsAndZoneZeroNeighbours) {
  // A neighbour in zone 0 makes the cell a border cell and is no slope
  // neighbour, yet a target of the drop rule.
  cell_neighbourhood nb = Window([](int dr, int) { return 10.0 + dr; });  // falls north
  nb.n_zone[1] = false;
  const slope_result s = ComputeSlopes(nb, kCell);
  EXPECT_EQ(s.type, kOtherCell);
  const flow_weights w = ComputeFlowWeights(nb, s.type, 2, s.slope, s.aspect, 0.0);
  EXPECT_EQ(w.main_direction, 1);
  // Without the north row, the north-east and north-west drops tie with the
  // central difference taken from a mirrored north neighbour.
  nb.n_zone[2] = nb.n_zone[8] = false;
  const slope_result tie = ComputeSlopes(nb, kCell);
  EXPECT_NEAR(tie.slope, std::atan(1.0 / kCell) * kSlopeDegreesPerRadian, 1e-9);
  EXPECT_NEAR(tie.aspect, 0.0, 1e-9);
  // A cell on the edge of the grid is never interior.
  cell_neighbourhood edge = Window([](int, int) { return 1.0; });
  edge.border = true;
  EXPECT_EQ(ComputeSlopes(edge, kCell).type, kOtherCell);
}

TEST(SurfaceRoutingWeights, SteadyWeightCount) {
  direction_values a{}, b{};
  a[1] = 0.5;
  a[2] = 0.5;
  b[1] = 0.505;
  b[2] = 0.495;
  EXPECT_EQ(CountSteadyWeights(a, b), 8);
  b[1] = 0.52;
  EXPECT_EQ(CountSteadyWeights(a, b), 7);
}

surfrout_controls Controls(int method) {
  surfrout_controls c;
  c.method = method;
  c.velocity_tolerance = 1e-9;
  c.velocity_steps = 50;
  c.wake_tolerance = 1e-6;
  c.wake_steps = 50;
  c.min_sub_step = 10;
  c.max_sub_step = 20;
  c.min_crop_depth = 0.0;
  c.concentration = 1;
  return c;
}

// A cell draining north over a plane of the given slope, depth h.
cell_neighbourhood NorthPlane(double slope, double h, double cellsize) {
  cell_neighbourhood nb = Window([&](int dr, int) { return 100 + slope * dr * cellsize; }, h);
  return nb;
}

velocity_input NorthOnly() {
  velocity_input in;
  in.type = kOtherCell;
  in.main_direction = 1;
  in.weight[1] = 1;
  in.critical_shear = 0.9;
  return in;
}

TEST(SurfaceRoutingVelocity, FixedCoefficientOfMethodFive) {
  surfrout_controls ctl = Controls(5);
  ctl.min_sub_step = 10;
  cell_neighbourhood nb = NorthPlane(0.04, 0.01, 100);
  // The slope counts from the water surface: drop = 4 m + h, so take a
  // terrain whose drop with the depth is exactly 4 m.
  nb.n_surface[1] = nb.n_elevation[1] = nb.elevation + 0.01 - 4.0;
  resistance_parameters p;
  const velocity_result r = ComputeVelocityAndFlux(nb, NorthOnly(), p, ctl, 100, {});
  EXPECT_NEAR(r.velocity[1], 0.092830, 1e-6);
  EXPECT_NEAR(r.discharge[1], r.velocity[1] * 100 * 0.01, 1e-15);
  EXPECT_EQ(r.discharge[0], r.discharge[1]);
  // The velocity cap W / (20 minimum sub step).
  nb.n_surface[1] = nb.n_elevation[1] = nb.elevation - 1000;
  EXPECT_DOUBLE_EQ(ComputeVelocityAndFlux(nb, NorthOnly(), p, ctl, 100, {}).velocity[1], 0.5);
}

TEST(SurfaceRoutingVelocity, ManningVelocityWhenTheDepthLimitBinds) {
  // Cultivation "other": k = SR_K_ST; the depth limit holds D at the water
  // depth, so v = k sqrt(S) h^(2/3) with S = (terrain drop + h) / W.
  resistance_parameters p;
  p.cultivation = 3;
  p.k_st = 66.667;
  const double h = 0.004;
  const cell_neighbourhood nb = NorthPlane(0.05, h, kCell);
  const velocity_result r = ComputeVelocityAndFlux(nb, NorthOnly(), p, Controls(2), kCell, {});
  const double S = (0.05 * kCell + h) / kCell;
  const double v = 66.667 * std::sqrt(S) * std::pow(h, 0.66667);
  EXPECT_NEAR(r.velocity[1], v, 1e-12);
  EXPECT_NEAR(r.discharge[1], v * kCell * h, 1e-14);

  // Concentrated into rills by a factor 2 (critical shear 0): the depth
  // doubles, the velocity grows by 2^(2/3), the discharge stays per depth.
  surfrout_controls rills = Controls(2);
  rills.concentration = 2;
  velocity_input in = NorthOnly();
  in.critical_shear = 0;
  const velocity_result rc = ComputeVelocityAndFlux(nb, in, p, rills, kCell, {});
  EXPECT_NEAR(rc.velocity[1], v * std::pow(2.0, 0.66667), 1e-12);
  EXPECT_NEAR(rc.discharge[1], rc.velocity[1] * kCell * h, 1e-14);
  // A factor of 1 switches concentrated flow off.
  rills.concentration = 1;
  EXPECT_NEAR(ComputeVelocityAndFlux(nb, in, p, rills, kCell, {}).velocity[1], v, 1e-12);
}

TEST(SurfaceRoutingVelocity, NoWaterNoWeightOrThinFilmGivesNoFlow) {
  resistance_parameters p;
  p.k_st = 20;
  for (double h : {0.0, 5e-5}) {
    const cell_neighbourhood nb = NorthPlane(0.5, h, kCell);
    const velocity_result r = ComputeVelocityAndFlux(nb, NorthOnly(), p, Controls(1), kCell, {});
    EXPECT_EQ(r.velocity[1], 0.0) << h;
    EXPECT_EQ(r.discharge[0], 0.0) << h;
  }
  velocity_input east = NorthOnly();
  east.weight[1] = 0;
  east.weight[3] = 1;
  const velocity_result r =
      ComputeVelocityAndFlux(NorthPlane(0.5, 0.01, kCell), east, p, Controls(1), kCell, {});
  EXPECT_EQ(r.velocity[1], 0.0);
}

TEST(SurfaceRoutingResistance, CultivationTypes) {
  surfrout_controls ctl = Controls(1);
  resistance_parameters p;
  p.k_st = 25;
  p.cultivation = 3;
  EXPECT_EQ(FlowResistance(p, ctl, 0.1, 0.01, 0.2), 25.0);
  // Conserving: Re = 0.1 * 4e6 * 0.001 = 400 takes the first coefficients;
  // k = 400^0.3 / (2 * 25^0.5) = 6.03418 / 10.
  p.cultivation = 1;
  p.rough1 = {2, 0.5, 0.3};
  p.rough2 = {9, 9, 9};
  p.residue_cover = 0.25;
  EXPECT_NEAR(FlowResistance(p, ctl, 0.1, 0.001, 0.2), 0.603418, 1e-6);
  // Nonconserving with stems thinner than 1 mm: bed roughness only.
  p.cultivation = 2;
  p.stem_diameter = 0.0009;
  p.crop_dist_x = p.crop_dist_y = 0.1;
  p.c_wr = 1;
  EXPECT_EQ(FlowResistance(p, ctl, 0.1, 0.01, 0.2), 25.0);
  // Real stems slow the flow, the more the denser they stand; below the
  // crop roughness depth they do not count.
  p.stem_diameter = 0.005;
  const double sparse = FlowResistance(p, ctl, 0.1, 0.01, 0.2);
  p.crop_dist_x = p.crop_dist_y = 0.05;
  const double dense = FlowResistance(p, ctl, 0.1, 0.01, 0.2);
  EXPECT_LT(sparse, 25.0);
  EXPECT_GT(sparse, 0.0);
  EXPECT_LT(dense, sparse);
  ctl.min_crop_depth = 0.02;
  EXPECT_EQ(FlowResistance(p, ctl, 0.1, 0.01, 0.2), 25.0);
}

TEST(SurfaceRoutingSubSteps, BoundsAndPassSchedule) {
  // 60-minute step, one sub-step: a 700-s maximum becomes 3600 / 5 = 720 s.
  EXPECT_DOUBLE_EQ(FitSubStepBound(3600, 700), 720.0);
  EXPECT_DOUBLE_EQ(FitSubStepBound(3600, 600), 600.0);
  EXPECT_DOUBLE_EQ(FitSubStepBound(3600, 5000), 5000.0);  // above dt_sub: as read

  // Stable 700 s, bounds 60 and 1200 s: L = 600, M = 7; six passes with full
  // updates at 0, 2 and 4.
  const sub_step_choice c = ChooseSubStep(3600, 700, 60, 1200);
  EXPECT_DOUBLE_EQ(c.length, 600.0);
  EXPECT_EQ(c.passes, 7);
  std::vector<int> full;
  int G = 0, passes = 0;
  for (double elapsed = 0; elapsed < 3600 - 0.5 * 60; elapsed += c.length, ++passes) {
    if (passes == G) {
      full.push_back(passes);
      G = NextFullUpdate(G, c.passes, 3600, 1200);
    }
  }
  EXPECT_EQ(passes, 6);
  EXPECT_EQ(full, (std::vector<int>{0, 2, 4}));
  EXPECT_EQ(NextFullUpdate(0, 7, 3600, 3600), 7);
  // Nothing flows: the longest step allowed.
  EXPECT_DOUBLE_EQ(ChooseSubStep(3600, kNoFlowStep, 60, 1200).length, 1200.0);
  EXPECT_DOUBLE_EQ(ChooseSubStep(3600, 1.0, 60, 1200).length, 60.0);

  direction_values w{}, v{};
  EXPECT_EQ(CellStableStep(w, v, kCell), kNoFlowStep);
  w[3] = 0.5;
  v[3] = 0.4;
  w[5] = 0.5;
  v[5] = 2e-6;  // too slow to count
  EXPECT_DOUBLE_EQ(CellStableStep(w, v, kCell), kCell / 0.4);
}

TEST(SurfaceRoutingCurvature, PlanCurvatureOfSimpleSurfaces) {
  auto window = [](const std::function<double(double, double)>& z) {
    std::array<double, 9> w{};
    for (int i = 0; i < 9; ++i) w[i] = z(i % 3 - 1, 1 - i / 3);  // x east, y north
    return w;
  };
  const double c = 10;
  // A plane has none; a flat cell none.
  EXPECT_EQ(PlanCurvature(window([&](double x, double y) { return 2 * x * c + 3 * y * c; }), c), 0.0);
  EXPECT_EQ(PlanCurvature(window([](double, double) { return 1.0; }), c), 0.0);
  // z = a x + b y^2: the contours bend, curvature 2b.
  const double b = 0.003;
  EXPECT_NEAR(PlanCurvature(window([&](double x, double y) { return 0.2 * x * c + b * y * y * c * c; }), c),
              2 * b, 1e-12);
}

}  // namespace
}  // namespace tavro
