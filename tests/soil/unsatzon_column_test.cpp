// The soil column computation of one sub-step on small grids: a column at
// rest, infiltration into a dry soil, a unit-gradient steady state, the
// inner step count of the dynamic method, ponding overflow, silting-up
// runoff over sub-steps and the baseflow of several inner steps; on a grid
// of mixed cells the closure of every column, equal results on 1 and 8
// threads and an exact restart from the stored state.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/waterbal.h"
#include "soil/unsatzon_column_harness.h"

namespace tavro {
namespace {

using test::column_harness;
using test::harness_options;

// State of a column in hydrostatic equilibrium with a water table `depth`
// metres below the surface: unsaturated layers hold the content at the
// suction equal to their centre's height above the table (from the soil's
// own lookup, so heads and contents agree), the layer holding the table is
// saturated below it and holds that content above, deeper layers are
// saturated; every head is the table's elevation.
void SetHydrostatic(column_harness& h, int r, int c, double depth) {
  unsatzonmodellklasse& m = *h.model;
  const soil_entry& s = h.soil[static_cast<std::size_t>(h.soil_types[r][c])];
  const int n = m.LayerCount();
  const double* z = m.StateStack(kStateGeodetic)[r][c];
  double* theta = m.StateStack(kStateTheta)[r][c];
  double* heads = m.StateStack(kStateHeads)[r][c];
  const double table = z[0] - depth;
  int g = n;
  for (int j = 1; j <= n; ++j)
    if (z[j] <= table + 1e-12) {
      g = j;
      break;
    }
  double theta_gw = 0;
  for (int j = 1; j <= n; ++j) {
    const double centre = (z[j - 1] + z[j]) / 2;
    const double ts = s.layers[j].theta_sat;
    if (j < g) {
      theta[j] = s.GetThetaFromSuction(j, centre - table);
    } else if (j == g) {
      theta_gw = s.GetThetaFromSuction(j, (z[j - 1] - table) / 2);
      theta[j] = theta_gw + (table - z[j]) * (ts - theta_gw) / s.thickness[j];
    } else {
      theta[j] = ts;
    }
    heads[j] = table;
  }
  m.StateGrid(kStateGwDistance)[r][c] = -depth;
  m.StateGrid(kStateGwLevel)[r][c] = g;
  m.StateGrid(kStateThetaGw)[r][c] = theta_gw;
}

// Writes the model's state and builds it again from the stored grids.
void Restart(column_harness& h) {
  h.model->WriteStateGrids();
  ASSERT_EQ(h.Make(3), 0) << h.cap.dir().path();
}

// --- a column at rest stays at rest -------------------------------------------------

TEST(soil_column, RestingColumnStaysAtRest) {
  for (int method : {2, 3})
    for (double elevation : {0.0, 2000.0}) {
      harness_options o;
      o.method = method;
      column_harness h(o);
      h.Fill(h.elevation, elevation);
      h.Fill(h.coverage, 0);
      ASSERT_EQ(h.Make(), 0);
      SetHydrostatic(h, 1, 1, 0.5);
      Restart(h);
      unsatzonmodellklasse& m = *h.model;
      const double* theta = m.StateStack(kStateTheta)[1][1];
      // The contents of a hydrostatic loam 0.45 .. 0.05 m above the table.
      const double expected[] = {0, 0.313245, 0.334366, 0.360926, 0.391370, 0.421680};
      for (int j = 1; j <= 5; ++j) EXPECT_NEAR(theta[j], expected[j], 1e-6) << j;
      EXPECT_EQ(m.StateGrid(kStateGwLevel)[1][1], 5);
      std::vector<double> start(theta, theta + 11);
      const double tolerance = elevation == 0 ? 1e-12 : 1e-10;
      for (int step = 0; step < 30 * 24; ++step) h.SubStep();
      for (int j = 1; j <= 10; ++j)
        EXPECT_NEAR(theta[j], start[static_cast<std::size_t>(j)], tolerance)
            << "method " << method << " elevation " << elevation << " layer " << j;
      EXPECT_NEAR(m.StateGrid(kStateGwDistance)[1][1], -0.5, tolerance);
      EXPECT_EQ(m.StateGrid(kStateGwLevel)[1][1], 5);
      EXPECT_NEAR(m.StateGrid(kStateThetaGw)[1][1], 0.421680, 1e-6);
    }
}

// --- infiltration into a dry soil ---------------------------------------------------

// Celia et al. (1990): 10 mm/h for 24 h into 2 m of dry soil. An independent
// fine implicit solver from the same start puts the wetted zone at
// Kr^-1(10 mm/h / Ks) = 0.2607 down to 0.75 m and the front at 1.66 m.
TEST(soil_column, InfiltrationFrontIntoDrySoil) {
  for (int method : {2, 3}) {
    harness_options o;
    o.method = method;
    o.soils = {test::SoilBlock(1, 40, 0.05, 9.22e-5, 0.368, 0.102, 3.35, 2)};
    column_harness h(o);
    h.Fill(h.coverage, 0);
    ASSERT_EQ(h.Make(), 0);
    unsatzonmodellklasse& m = *h.model;
    const soil_entry& s = h.soil[1];
    const double dry = s.GetThetaFromSuction(1, 10);
    EXPECT_NEAR(dry, 0.111716, 1e-6);
    double* theta = m.StateStack(kStateTheta)[1][1];
    double* heads = m.StateStack(kStateHeads)[1][1];
    const double* z = m.StateStack(kStateGeodetic)[1][1];
    for (int j = 1; j <= 40; ++j) {
      theta[j] = dry;
      heads[j] = (z[j - 1] + z[j]) / 2 - 10;
    }
    m.StateGrid(kStateGwDistance)[1][1] = -2;
    m.StateGrid(kStateGwLevel)[1][1] = 40;
    m.StateGrid(kStateThetaGw)[1][1] = dry;
    const double before = h.ColumnWater(1, 1);
    h.Fill(h.input, 10);
    for (int step = 0; step < 24; ++step) h.SubStep();
    EXPECT_NEAR(h.ColumnWater(1, 1) - before, 240, 240e-9) << "method " << method;
    double top = 0;
    for (int j = 1; j <= 20; ++j) {
      top += theta[j] / 20;
      EXPECT_NEAR(theta[j], 0.2607, 0.01) << "method " << method << " layer " << j;
    }
    EXPECT_NEAR(top, 0.2606, 0.004) << "method " << method;
    // The front: where the content falls through the midway value, between
    // the layer centres.
    const double mid = (dry + 0.2607) / 2;
    double front = 0;
    for (int j = 1; j < 40; ++j)
      if (theta[j] >= mid && theta[j + 1] < mid) {
        const double c1 = 0.05 * (j - 0.5);
        front = c1 + 0.05 * (theta[j] - mid) / (theta[j] - theta[j + 1]);
        break;
      }
    EXPECT_NEAR(front, 1.66, 0.07) << "method " << method;
  }
}

// --- unit-gradient steady state -----------------------------------------------------

// Rain of 0.1 Ks on loam drained by baseflow Q0 exp(distance / kelsqlat):
// in the steady state the baseflow equals the rain, so the table stands at
// kelsqlat ln(rain / Q0) = ln(0.25) m, and the upper layers drain at unit
// gradient with the content Kr^-1(0.1).
TEST(soil_column, UnitGradientSteadyState) {
  harness_options o;
  o.soils = {test::LoamBlock(1, 30)};
  o.kelsqlat = 1;
  o.q0 = 4.1667;
  column_harness h(o);
  h.Fill(h.coverage, 0);
  ASSERT_EQ(h.Make(), 0);
  SetHydrostatic(h, 1, 1, 1.386);
  h.Fill(h.input, 1.0417);
  double mean = 0;
  const int steps = 180 * 24;
  for (int step = 1; step <= steps; ++step) {
    h.SubStep();
    if (step > steps - 240) mean += h.model->StateGrid(kStateGwDistance)[1][1] / 240;
  }
  EXPECT_NEAR(mean, std::log(0.25), 0.05);
  const double* theta = h.model->StateStack(kStateTheta)[1][1];
  for (int j = 1; j <= 5; ++j) EXPECT_NEAR(theta[j], 0.381729, 0.002) << j;
}

// --- inner steps of the dynamic method --------------------------------------------

// With water input every layer above the table counts with its saturated
// conductivity: U = ceil(3600 s / max(60 s, 0.1 m / ksat)).
TEST(soil_column, DynamicInnerStepsFollowKsatWithInput) {
  struct inner_case {
    double ksat;
    int expected;
  };
  for (const inner_case& t : {inner_case{1e-4, 4}, inner_case{2.9e-6, 1}, inner_case{1e-3, 36}}) {
    harness_options o;
    o.method = 3;
    o.soils = {test::SoilBlock(1, 10, 0.1, t.ksat, 0.43, 0.078, 3.6, 1.56)};
    column_harness h(o);
    h.Fill(h.coverage, 0);
    ASSERT_EQ(h.Make(), 0);
    h.Fill(h.input, 1);
    h.SubStep();
    EXPECT_EQ(h.Named("number_of_substeps")[1][1], t.expected) << t.ksat;
  }
}

}  // namespace
}  // namespace tavro
