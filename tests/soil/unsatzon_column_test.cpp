// The soil column computation of one sub-step on small grids: a column at
// rest, infiltration into a dry soil, a unit-gradient steady state, the
// inner step count of the dynamic method, ponding overflow, silting-up
// runoff over sub-steps and the baseflow of several inner steps; on a grid
// of mixed cells the closure of every column, equal results on 1 and 8
// threads and an exact restart from the stored state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <limits>
#include <sstream>
#include <vector>

#include "core/waterbal.h"
#include "soil/unsatzon_column_harness.h"

namespace tavro {
namespace {

using test::column_harness;
using test::harness_options;
using test::SetHydrostatic;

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
      // The roots (0.3 m) stand 0.2 .. 0.5 m above the table: the suction at
      // the root zone's mean water content lies between.
      const double suction = m.ExchangeGrid(kExchangeMeanThetaRoot)[1][1];
      EXPECT_GT(suction, 0.2);
      EXPECT_LT(suction, 0.5);
    }
}

// A column saturated up to layer 1 has its table in layer 1 at the surface.
TEST(soil_column, SaturatedColumnHasItsTableAtTheSurface) {
  harness_options o;
  column_harness h(o);
  h.Fill(h.coverage, 0);
  ASSERT_EQ(h.Make(), 0);
  double* theta = h.model->StateStack(kStateTheta)[1][1];
  for (int j = 1; j <= 10; ++j) theta[j] = 0.43;
  h.model->StateGrid(kStateGwLevel)[1][1] = 1;
  h.model->StateGrid(kStateThetaGw)[1][1] = 0.43;
  h.SubStep();
  EXPECT_EQ(h.model->StateGrid(kStateGwLevel)[1][1], 1);
  EXPECT_EQ(h.model->StateGrid(kStateGwDistance)[1][1], 0);
}

// --- infiltration into a dry soil ---------------------------------------------------

// The sand of Celia et al. (1990): 40 layers of 5 cm.
std::string CeliaSand() { return test::SoilBlock(1, 40, 0.05, 9.22e-5, 0.368, 0.102, 3.35, 2); }

// Puts cell (1, 1) of a model on CeliaSand at 10 m of suction throughout,
// its table at the bottom; returns that water content.
double DryCeliaColumn(unsatzonmodellklasse& m, const soil_entry& s) {
  const double dry = s.GetThetaFromSuction(1, 10);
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
  return dry;
}

// Celia et al. (1990): 10 mm/h for 24 h into 2 m of dry soil. An independent
// fine implicit solver from the same start puts the wetted zone at
// Kr^-1(10 mm/h / Ks) = 0.2607 down to 0.75 m and the front at 1.66 m.
TEST(soil_column, InfiltrationFrontIntoDrySoil) {
  for (int method : {2, 3}) {
    harness_options o;
    o.method = method;
    o.soils = {CeliaSand()};
    column_harness h(o);
    h.Fill(h.coverage, 0);
    ASSERT_EQ(h.Make(), 0);
    unsatzonmodellklasse& m = *h.model;
    const double dry = DryCeliaColumn(m, h.soil[1]);
    EXPECT_NEAR(dry, 0.111716, 1e-6);
    double* theta = m.StateStack(kStateTheta)[1][1];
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

// --- the column step is a solution of its equations --------------------------------

// Hourly infiltration (mm) of the cells of one row, each under its own rain,
// and the column steps of the run and those stopped at max_iterations.
struct solution_run {
  std::vector<std::vector<double>> infiltration;  // [hour][cell]
  long long column_steps = 0, capped = 0;
};

// A row of columns of `soil` started at uniform suction `suction` (m) above a
// table at the bottom, or hydrostatic over a table `table` m deep when
// `table` > 0; `rain` (mm/h) per cell for `wet_hours`, then `dry_hours`
// without; "[unsatzon_tuning]" from `tuning`.
solution_run RunColumns(const std::string& soil, double suction, double table,
                        const std::vector<double>& rain, int wet_hours, int dry_hours,
                        const std::string& tuning) {
  harness_options o;
  o.ncols = static_cast<int>(rain.size());
  o.soils = {soil};
  o.after = tuning;
  column_harness h(o);
  h.Fill(h.coverage, 0);
  solution_run run;
  EXPECT_EQ(h.Make(), 0);
  if (!h.model) return run;
  unsatzonmodellklasse& m = *h.model;
  const soil_entry& s = h.soil[1];
  const int n = m.LayerCount();
  for (int c = 1; c <= o.ncols; ++c) {
    if (table > 0) {
      SetHydrostatic(h, 1, c, table);
      continue;
    }
    const double content = s.GetThetaFromSuction(1, suction);
    double* theta = m.StateStack(kStateTheta)[1][c];
    double* heads = m.StateStack(kStateHeads)[1][c];
    const double* z = m.StateStack(kStateGeodetic)[1][c];
    for (int j = 1; j <= n; ++j) {
      theta[j] = content;
      heads[j] = (z[j - 1] + z[j]) / 2 - suction;
    }
    m.StateGrid(kStateGwDistance)[1][c] = z[n] - z[0];
    m.StateGrid(kStateGwLevel)[1][c] = n;
    m.StateGrid(kStateThetaGw)[1][c] = content;
  }
  for (int hour = 0; hour < wet_hours + dry_hours; ++hour) {
    for (int c = 1; c <= o.ncols; ++c)
      h.input[1][c] = hour < wet_hours ? rain[static_cast<std::size_t>(c) - 1] : 0;
    h.SubStep();
    std::vector<double> row;
    for (int c = 1; c <= o.ncols; ++c) row.push_back(h.Named("total_infiltration")[1][c]);
    run.infiltration.push_back(row);
  }
  run.column_steps = m.RunIterations().column_steps;
  run.capped = m.RunIterations().unconverged;
  return run;
}

std::string Tuning(double max_error, int max_iterations) {
  std::ostringstream s;
  s << "[unsatzon_tuning]\nmax_error = " << max_error << "\nmax_iterations = " << max_iterations
    << "\n\n";
  return s.str();
}

// Ponding rain on a dry loam (2 m of 5 cm layers at 3 m of suction, 30 mm/h
// for 6 h, then dry): the infiltration of each hour is that of the column's
// equations, so it moves neither with the last bit of the rain nor with the
// tolerance. An iteration that stopped once its steps were small put the
// ponding hour's infiltration anywhere between 4.2 and 8.8 mm for rains
// 1e-8 apart.
TEST(soil_column, PondingLoamInfiltratesTheSolution) {
  const std::string loam =
      test::SoilBlock(1, 40, 0.05, 2.889e-6, 0.43, 0.078, 3.6, 1.56, " maxratio = 1e12;\n");
  const double rain = 30;
  const std::vector<double> rains = {rain, std::nextafter(rain, 100.0), rain * (1 - 1e-8)};
  const solution_run shipped = RunColumns(loam, 3, 0, rains, 6, 6, "");
  const solution_run tight = RunColumns(loam, 3, 0, rains, 6, 6, Tuning(1e-7, 5000));
  ASSERT_EQ(shipped.infiltration.size(), 12u);
  ASSERT_EQ(tight.infiltration.size(), 12u);
  double total = 0;
  for (std::size_t hour = 0; hour < 12; ++hour) {
    const std::vector<double>& a = shipped.infiltration[hour];
    const std::vector<double>& b = tight.infiltration[hour];
    total += a[0];
    for (std::size_t c = 1; c < 3; ++c) {
      EXPECT_NEAR(a[c], a[0], 0.01) << "hour " << hour + 1 << ", rain " << rains[c];
      EXPECT_NEAR(b[c], b[0], 0.01) << "hour " << hour + 1 << ", rain " << rains[c];
    }
    EXPECT_NEAR(a[0], b[0], 0.05) << "hour " << hour + 1;
    std::cout << "hour " << hour + 1 << ": " << a[0] << " mm (" << b[0] << " at 1e-7)\n";
  }
  // Never more than the rain, and about the saturated conductivity (10.4
  // mm/h) once the surface ponds.
  EXPECT_LT(total, 6 * rain);
  EXPECT_NEAR(shipped.infiltration[5][0], 10.4, 1.0);
  EXPECT_EQ(shipped.capped, 0);
}

// A deep column flooded above its conductivity (7 m of 10 cm layers, table
// 5 m deep, 50 mm/h for 4 days against 36 mm/h of saturated conductivity):
// nearly every column step reaches its solution within max_iterations.
TEST(soil_column, FloodedColumnReachesItsSolution) {
  const std::string soil = test::SoilBlock(1, 70, 0.1, 1e-5, 0.6, 0.1, 1.0, 1.8);
  const solution_run run = RunColumns(soil, 0, 5, {50}, 96, 0, "");
  ASSERT_GT(run.column_steps, 0);
  std::cout << run.capped << " of " << run.column_steps << " column steps at max_iterations\n";
  EXPECT_LE(static_cast<double>(run.capped), 0.03 * static_cast<double>(run.column_steps));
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
  // Without input the layers count with their own relative conductivity: a
  // column dry down to its table (residual content, Kr 0) takes one inner
  // step even in the fastest soil.
  harness_options o;
  o.method = 3;
  o.soils = {test::SoilBlock(1, 10, 0.1, 1e-3, 0.43, 0.078, 3.6, 1.56)};
  column_harness h(o);
  h.Fill(h.coverage, 0);
  ASSERT_EQ(h.Make(), 0);
  double* theta = h.model->StateStack(kStateTheta)[1][1];
  for (int j = 1; j <= 5; ++j) theta[j] = 0.078;
  for (int j = 6; j <= 10; ++j) theta[j] = 0.43;
  h.model->StateGrid(kStateGwLevel)[1][1] = 6;
  h.SubStep();
  EXPECT_EQ(h.Named("number_of_substeps")[1][1], 1);
}

// --- ponding, silting-up, snow and glaciers ------------------------------------------

// A pond that overflows holds its maximum; the overflow is the water left
// after infiltration above it, so pond, infiltration and runoff add up to the
// water that was there. The water on a lake's cell is the lake's: a cell of
// a lake that a routing element keeps (SetKeptLakes) holds all of it, above
// its maximum too, and none runs off; a cell of a code no lake element keeps
// overflows like any other.
TEST(soil_column, PondOverflowIsTheWaterLeftAboveTheMaximum) {
  struct pond_case {
    double pond_before;  // mm
    double input;        // mm
    double limit;        // m, the cell's maximum ponding
    double lake_code;    // of the cell in "lake_codes" (nodata: no lake cell)
    bool overflows;
  };
  const double none = test::kHarnessNodata;
  for (const pond_case& t : {pond_case{3, 60, 0.005, none, true}, pond_case{1, 2, 0.005, none, false},
                             pond_case{3, 60, 0.005, 5, false}, pond_case{3, 60, 0, 5, false},
                             pond_case{3, 60, 0.005, 6, true}}) {
    harness_options o;
    o.pond = 1;
    if (t.lake_code != none)
      o.after = "[lake_model]\n1 on\n1 method\n0.08 albedo\n0.001 z0\n0 readgrids\n";
    column_harness h(o);
    h.Fill(h.coverage, 0);
    h.Fill(h.pond_limit, t.limit);
    if (t.lake_code != none) h.Add("lake_codes", t.lake_code);
    ASSERT_EQ(h.Make(), 0) << test::ReadFile(h.cap.dir() / "diag.xml");
    h.model->SetKeptLakes({5});
    SetHydrostatic(h, 1, 1, 0.6);
    h.model->StateGrid(kStatePonding)[1][1] = t.pond_before;
    h.Fill(h.input, t.input);
    h.SubStep();
    const unsatzonmodellklasse& m = *h.model;
    const double infiltrated = m.ExchangeGrid(kExchangeTotalInfiltration)[1][1] +
                               m.ExchangeGrid(kExchangeMacropore)[1][1];
    const double pond = m.StateGrid(kStatePonding)[1][1];
    const double direct = m.ExchangeGrid(kExchangeDirect)[1][1];
    const std::string name = std::to_string(t.input) + " mm on lake " + std::to_string(t.lake_code);
    EXPECT_GT(infiltrated, 1) << name;
    const double left = t.pond_before + t.input - infiltrated;
    EXPECT_NEAR(pond, t.overflows ? 5 : left, 1e-9) << name;
    EXPECT_NEAR(direct, t.overflows ? left - 5 : 0, 1e-9) << name;
  }
}


// Ponded water serves the vegetation's demand first, and "ponding_evaporation"
// keeps that share apart from the water the soil supplies: all of the
// demand from a deep pond, the whole of a shallow one, nothing on a dry cell
// that rain wets only after the demand is served. "ponding_exchange" keeps
// what the surface water gave to the column: what the matrix and the
// macropores took in, so that the water on the surface closes with the rain,
// the evaporation and that exchange. Both grids sum the steps.
TEST(soil_column, PondedWaterServesTheDemandAndKeepsItsShare) {
  struct pond_case {
    double pond_before;  // mm
    double input;        // mm in the step
    double from_pond;    // mm per step
  };
  const double demand = 1.0;  // mm per step
  for (const pond_case& t : {pond_case{50, 0, 1.0}, pond_case{0.4, 0, 0.4}, pond_case{0, 30, 0}}) {
    harness_options o;
    o.pond = 1;
    column_harness h(o);
    h.Fill(h.pond_limit, 0.1);  // 100 mm
    h.Fill(h.pot_transpiration, demand);
    ASSERT_EQ(h.Make(), 0);
    SetHydrostatic(h, 1, 1, 0.3);
    grid pond = h.model->StateGrid(kStatePonding);
    grid served = h.Named("ponding_evaporation");
    grid exchanged = h.Named("ponding_exchange");
    grid transpired = h.Named("real_transpiration1");
    double sum = 0;
    for (int step = 1; step <= 2; ++step) {
      pond[1][1] = t.pond_before;
      h.Fill(h.input, t.input);
      const double before = transpired[1][1];
      const double exchanged_before = exchanged[1][1];
      h.SubStep();
      sum += t.from_pond;
      EXPECT_NEAR(served[1][1], sum, 1e-12) << t.pond_before << " step " << step;
      // The soil gives the rest: the vegetation transpires its whole demand.
      EXPECT_NEAR(transpired[1][1] - before, demand, 1e-9) << t.pond_before;
      const double exchange = exchanged[1][1] - exchanged_before;
      const double infiltrated = h.model->ExchangeGrid(kExchangeTotalInfiltration)[1][1] +
                                 h.model->ExchangeGrid(kExchangeMacropore)[1][1];
      EXPECT_NEAR(exchange, -infiltrated, 1e-9) << t.pond_before;
      EXPECT_NEAR(pond[1][1], t.pond_before - t.from_pond + t.input + exchange, 1e-9)
          << t.pond_before;
    }
    if (t.input > 0) {
      EXPECT_GT(pond[1][1], 0) << "the rain stands on the cell";
    }
  }
}
// "DirectRunoffSiltingUp" holds the amount of a time step: over its S
// sub-steps it runs off once.
TEST(soil_column, SiltingUpRunoffCountsOncePerTimeStep) {
  for (int sub_steps : {1, 4}) {
    harness_options o;
    o.sub_steps = sub_steps;
    column_harness h(o);
    h.Fill(h.coverage, 0);
    h.Add("DirectRunoffSiltingUp", 10);
    ASSERT_EQ(h.Make(), 0);
    double direct = 0;
    for (int s = 0; s < sub_steps; ++s) {
      h.SubStep();
      direct += h.model->ExchangeGrid(kExchangeDirect)[1][1];
    }
    EXPECT_NEAR(direct, 10, 1e-12) << sub_steps;
  }
}

// On more than 10 mm of snow the subbasin's share of the input runs off
// directly; on exactly 10 mm none does.
TEST(soil_column, SnowAboveTenMillimetresDivertsItsShare) {
  for (double snow : {10.0, 10.5}) {
    harness_options o;
    o.snow_fraction = 0.25;
    column_harness h(o);
    h.Fill(h.coverage, 0);
    h.Add("snowstorage_solid", snow);
    ASSERT_EQ(h.Make(), 0);
    h.Fill(h.input, 4);
    h.SubStep();
    EXPECT_NEAR(h.model->ExchangeGrid(kExchangeDirect)[1][1], snow > 10 ? 1 : 0, 1e-12) << snow;
    EXPECT_NEAR(h.model->ExchangeGrid(kExchangeTotalInfiltration)[1][1], snow > 10 ? 3 : 4,
                1e-12)
        << snow;
  }
}

// A fully glacierized cell is not computed: zero results, its soil as it
// was; a cell just below full glacier cover is computed.
TEST(soil_column, FullyGlacierizedCellKeepsItsSoil) {
  harness_options o;
  o.ncols = 2;
  column_harness h(o);
  h.Fill(h.coverage, 0);
  grid ice = h.Add("ice_firn", 1);
  ice[1][2] = 0.999;
  ASSERT_EQ(h.Make(), 0);
  unsatzonmodellklasse& m = *h.model;
  m.ExchangeGrid(kExchangeDirect)[1][1] = 7;
  const std::vector<double> before(m.StateStack(kStateTheta)[1][1],
                                   m.StateStack(kStateTheta)[1][1] + 11);
  const double water2 = h.ColumnWater(1, 2);
  h.Fill(h.input, 5);
  h.SubStep();
  for (int j = 0; j <= 10; ++j) EXPECT_EQ(m.StateStack(kStateTheta)[1][1][j], before[j]) << j;
  EXPECT_EQ(m.ExchangeGrid(kExchangeDirect)[1][1], 0);
  EXPECT_EQ(m.ExchangeGrid(kExchangeTotalInfiltration)[1][1], 0);
  EXPECT_NEAR(h.ColumnWater(1, 2) - water2, 5 - m.StateGrid(kStateBaseflow)[1][2], 1e-9);
}

// --- baseflow of several inner steps ---------------------------------------------------

// With U inner steps and a table that moves, the sub-step's baseflow is the
// sum of what each inner step withdrew: it closes the column's balance.
TEST(soil_column, BaseflowOfInnerStepsIsTheWaterWithdrawn) {
  harness_options o;
  o.method = 3;
  o.soils = {test::SoilBlock(1, 10, 0.1, 1e-4, 0.41, 0.065, 7.5, 1.89)};
  o.q0 = 20;
  o.kelsqlat = 0.3;
  column_harness h(o);
  h.Fill(h.coverage, 0);
  ASSERT_EQ(h.Make(), 0);
  SetHydrostatic(h, 1, 1, 0.25);
  h.Fill(h.input, 0.5);
  unsatzonmodellklasse& m = *h.model;
  for (int step = 0; step < 6; ++step) {
    const double water = h.ColumnWater(1, 1);
    const double table = m.StateGrid(kStateGwDistance)[1][1];
    h.SubStep();
    const double withdrawn = 0.5 - m.ExchangeGrid(kExchangeDirect)[1][1] -
                             m.ExchangeGrid(kExchangeInterflow)[1][1] -
                             (h.ColumnWater(1, 1) - water);
    EXPECT_GT(m.ExchangeGrid(kExchangeSubsteps)[1][1], 1) << step;
    EXPECT_NE(m.StateGrid(kStateGwDistance)[1][1], table) << step;
    EXPECT_NEAR(m.StateGrid(kStateBaseflow)[1][1], withdrawn, 1e-9) << step;
  }
}

// --- a demand the column cannot meet ------------------------------------------------

// Potential transpiration and soil evaporation far above what a drying loam
// holds (50 mm/h each, for two days): no layer goes below its residual
// content, and what the column booked as transpiration and evaporation is
// the water it lost, step by step.
TEST(soil_column, DemandFarAboveTheWaterNeverEmptiesALayerBelowResidual) {
  for (double cover : {1.0, 0.6}) {
    harness_options o;
    o.method = 3;
    o.landuse_items = "RootDist = 1; TReduWet = 1; HReduDry = 100; LimitReduWet = 0;";
    column_harness h(o);
    h.Fill(h.coverage, cover);
    h.Fill(h.root_depth, 0.45);
    ASSERT_EQ(h.Make(), 0);
    SetHydrostatic(h, 1, 1, 0.8);
    unsatzonmodellklasse& m = *h.model;
    const soil_entry& s = h.soil[1];
    for (int step = 0; step < 48; ++step) {
      h.Fill(h.pot_transpiration, 50);
      h.Fill(h.potential_evaporation, 50);
      h.ResetEvapotranspiration();
      const double water = h.ColumnWater(1, 1);
      h.SubStep();
      const double out = h.Named("real_transpiration1")[1][1] + h.Named("real_evaporation")[1][1] +
                         m.ExchangeGrid(kExchangeDirect)[1][1] +
                         m.ExchangeGrid(kExchangeInterflow)[1][1] +
                         m.StateGrid(kStateBaseflow)[1][1];
      EXPECT_NEAR(BalanceResidual(0, out, h.ColumnWater(1, 1) - water), 0, 1e-9)
          << "cover " << cover << " step " << step;
      for (int j = 1; j <= m.LayerCount(); ++j)
        EXPECT_GE(m.StateStack(kStateTheta)[1][1][j], s.layers[j].theta_res - 1e-12)
            << "cover " << cover << " step " << step << " layer " << j;
    }
  }
}

// --- the water table under alternating wetting and drying --------------------------

// The rule the column is built on (docs/known-limitations.md): the
// unsaturated part of the table's layer follows the layer's net loss, the
// baseflow included, so the table need not stand where a hydrostatic
// profile holding the column's water would put it. A loam column of 2 m
// (20 layers), starting hydrostatic with its table 0.5 m deep, no
// evapotranspiration, baseflow Q0 exp(-d / kelsqlat) with Q0 = 0.5 mm per
// hour and kelsqlat = 1 m, 8 mm of rain in one hour every 2 days for 90
// days. The figures of the documentation are those this test prints.
TEST(soil_column, WaterTableUnderAlternatingWettingAndDrying) {
  harness_options o;
  o.ncols = 2;  // cell (1, 2) holds the hydrostatic profiles compared with
  o.soils = {test::LoamBlock(1, 20)};
  o.kelsqlat = 1;
  o.q0 = 0.5;
  column_harness h(o);
  h.Fill(h.coverage, 0);
  ASSERT_EQ(h.Make(), 0);
  SetHydrostatic(h, 1, 1, 0.5);
  // The depth of the table of a hydrostatic profile holding `water` mm.
  const auto hydrostatic_depth = [&](double water) {
    double shallow = 0.01, deep = 1.99;
    for (int i = 0; i < 60; ++i) {
      const double mid = (shallow + deep) / 2;
      SetHydrostatic(h, 1, 2, mid);
      (h.ColumnWater(1, 2) > water ? shallow : deep) = mid;
    }
    return (shallow + deep) / 2;
  };
  const double water_start = h.ColumnWater(1, 1);
  double table_start = 0.5;
  int rises_while_losing = 0;
  double water_before = water_start, table_before = table_start;
  for (int day = 1; day <= 90; ++day)
    for (int hour = 1; hour <= 24; ++hour) {
      h.input[1][1] = day % 2 == 1 && hour == 1 ? 8 : 0;
      h.input[1][2] = 0;
      h.SubStep();
      if (hour == 24 && day % 2 == 0) {
        const double water = h.ColumnWater(1, 1);
        const double table = -h.model->StateGrid(kStateGwDistance)[1][1];
        if (table < table_before && water < water_before) ++rises_while_losing;
        water_before = water;
        table_before = table;
      }
    }
  const double water_end = h.ColumnWater(1, 1);
  const double table_end = -h.model->StateGrid(kStateGwDistance)[1][1];
  const double hydrostatic = hydrostatic_depth(water_end);
  std::cout << "after 90 days: water " << water_start << " -> " << water_end << " mm, table "
            << table_end << " m deep, a hydrostatic profile holding the same water "
            << hydrostatic << " m; periods of 2 days whose table rose while the column lost "
            << "water: " << rises_while_losing << "\n";
  // The column loses water, its table rises in some dry-and-wet periods
  // all the same, and it ends 0.1 m or more away from where the
  // hydrostatic profile of its water would put it.
  EXPECT_LT(water_end, water_start);
  EXPECT_GT(rises_while_losing, 0);
  EXPECT_GT(std::fabs(table_end - hydrostatic), 0.1);
}

// --- the iteration log -------------------------------------------------------------

// A cell that needs more than 100 iterations appends one line per inner
// step to the run log; a log that cannot be opened ends the run with 5.
TEST(soil_column, IterationsAboveHundredAreLogged) {
  harness_options o;
  o.after = "[unsatzon_tuning]\nmax_error = 1e-15\nmax_iterations = 101\n\n";
  // Rain on a dry sandy column in one inner step an hour (the front of
  // InfiltrationFrontIntoDrySoil), 4000 m above the sea: its heads round at
  // some 5e-13 m, so its iteration never meets max_error 1e-15, the least a
  // run may set.
  o.soils = {CeliaSand()};
  column_harness h(o);
  h.Fill(h.coverage, 0);
  h.Fill(h.elevation, 4000);
  ASSERT_EQ(h.Make(), 0);
  EXPECT_EQ(h.model->Tuning().max_iterations, 101);
  DryCeliaColumn(*h.model, h.soil[1]);
  h.Fill(h.input, 10);
  const std::string log = h.cap.dir() / "modell_0.log";
  // The first hours of rain wet the top layers and settle; the front then
  // moves down through the dry sand.
  h.SubStep(0, {4, 7, 3, 2001});
  h.SubStep(0, {5, 7, 3, 2001});
  std::filesystem::remove(log);
  h.SubStep(0, {6, 7, 3, 2001});
  h.SubStep(0, {7, 7, 3, 2001});
  const std::string text = test::ReadFile(log);
  EXPECT_NE(text.find(" 7. 3.,  6 h r=  1, c=  1 : ziter=101, max_err = "), std::string::npos)
      << text;
  EXPECT_NE(text.find(" 7. 3.,  7 h r=  1, c=  1 : ziter=101"), std::string::npos) << text;
  std::size_t lines = 0;
  for (std::size_t at = text.find("ziter="); at != std::string::npos; at = text.find("ziter=", at + 1))
    ++lines;
  EXPECT_EQ(lines, 2u) << text;

  h.model->SetIterationLogName(h.cap.dir() / "no_such_dir/modell_0.log");
  int code = 0;
  try {
    h.model->ComputeCells(8, 7, 3, 2001);
  } catch (int thrown) {
    code = thrown;
  }
  EXPECT_EQ(code, 5);
  EXPECT_FALSE(h.cap.Find(kFatal, "error opening log-file").empty());
}

// Column steps that stop at max_iterations above the tolerance are not
// passed over: the run log takes a "ziter" line for each, at most ten per
// sub-step (those with the largest change, in cell order) and a line
// counting the rest; every time step ends with a WARNING counting them and
// naming the worst cell; the run ends with their share. A run whose columns
// all converge says so.
TEST(soil_column, UnconvergedColumnStepsAreReported) {
  harness_options o;
  o.nrows = 3;
  o.ncols = 5;
  o.after = "[unsatzon_tuning]\nmax_error = 1e-15\nmax_iterations = 3\n\n";
  column_harness h(o);
  ASSERT_EQ(h.Make(), 0);
  ASSERT_EQ(h.InitTracers(), 0) << test::ReadFile(h.cap.dir() / "diag.xml");
  h.Fill(h.input, 2);
  h.input[2][4] = 50;  // the cloudburst cell changes most
  h.TimeStep({5, 7, 3, 2001});
  h.TimeStep({6, 7, 3, 2001});
  const std::string text = test::ReadFile(h.cap.dir() / "modell_0.log");
  std::size_t lines = 0;
  for (std::size_t at = text.find("ziter=  3"); at != std::string::npos;
       at = text.find("ziter=  3", at + 1))
    ++lines;
  EXPECT_EQ(lines, 20u) << text;
  for (const char* hour : {" 7. 3.,  5 h", " 7. 3.,  6 h"}) {
    EXPECT_NE(text.find(std::string(hour) + " r=  2, c=  4 : ziter=  3, max_err = "),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(std::string(hour) +
                        " : 5 further column steps not listed, none with a larger max_err"),
              std::string::npos)
        << text;
  }
  for (const char* hour : {"7.3.2001 5 h", "7.3.2001 6 h"}) {
    const auto found = h.cap.Find(
        kWarning, std::string("unsatzon_model, ") + hour +
                      ": the Richards iteration of 15 of 15 column steps stopped at "
                      "max_iterations (3)");
    ASSERT_EQ(found.size(), 1u) << hour;
    EXPECT_NE(found[0].text.find("was in row 2, column 4"), std::string::npos) << found[0].text;
  }
  EXPECT_EQ(h.model->RunIterations().column_steps, 30);
  EXPECT_EQ(h.model->RunIterations().unconverged, 30);
  h.model->ReleaseModule();
  h.model.reset();
  EXPECT_EQ(h.cap.Find(kWarning, "unsatzon_model: 30 of 30 column steps of the run (100 %) "
                                 "stopped at max_iterations (3)")
                .size(),
            1u);

  // Default tuning and a column at rest: every step converges.
  harness_options quiet;
  column_harness r(quiet);
  ASSERT_EQ(r.Make(), 0);
  ASSERT_EQ(r.InitTracers(), 0);
  SetHydrostatic(r, 1, 1, 0.5);
  r.TimeStep({5, 7, 3, 2001});
  r.TimeStep({6, 7, 3, 2001});
  r.model->ReleaseModule();
  r.model.reset();
  EXPECT_TRUE(r.cap.Find(kWarning, "max_iterations").empty());
  EXPECT_EQ(r.cap.Find(kInfo, "unsatzon_model: all 2 column steps of the run met the tolerance")
                .size(),
            1u);
  const std::filesystem::path quiet_log = r.cap.dir() / "modell_0.log";
  if (std::filesystem::exists(quiet_log)) {
    EXPECT_EQ(test::ReadFile(quiet_log).find("ziter"), std::string::npos);
  }
}

// The run's end gives the share of unsettled column steps with the digits
// that tell it from none: one cloudburst column of 25,000 that cannot
// settle in two iterations is 0.004 %, not 0 %.
TEST(soil_column, SmallShareOfUnsettledStepsIsNotZero) {
  constexpr int kRows = 100, kColumns = 250;
  column_harness h({.nrows = kRows,
                    .ncols = kColumns,
                    .after = "[unsatzon_tuning]\nmax_error = 1e-5\nmax_iterations = 2\n\n"});
  h.Fill(h.coverage, 0);
  ASSERT_EQ(h.Make(), 0);
  ASSERT_EQ(h.InitTracers(), 0);
  // Columns at rest settle in their first iteration.
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kColumns; ++c) SetHydrostatic(h, r, c, 0.5);
  h.Fill(h.input, 0);
  h.input[40][120] = 50;
  h.SubStep();
  ASSERT_EQ(h.model->RunIterations().column_steps, 25000);
  ASSERT_EQ(h.model->RunIterations().unconverged, 1);
  h.model->ReleaseModule();
  h.model.reset();
  const auto found = h.cap.Find(kWarning, "unsatzon_model: 1 of 25000 column steps of the run "
                                          "(0.004 %) stopped at max_iterations (2)");
  ASSERT_EQ(found.size(), 1u) << test::ReadFile(h.cap.dir() / "diag.xml");
  // Its 2 of the 24,999 + 2 iterations.
  EXPECT_NE(found[0].text.find("they made 0.008 % of the Richards iterations"), std::string::npos)
      << found[0].text;
}

// --- permafrost ---------------------------------------------------------------------

// Layers below the thaw depth conduct with the reduced k_sat of
// "[permafrost]"; with layer 1 frozen the soil takes rain at that rate and
// the rest runs off.
TEST(soil_column, FrozenGroundBelowTheThawDepth) {
  struct thaw_case {
    double thaw_depth;  // m
    double infiltrated;  // mm of the 10 mm, or below 0: compared with unfrozen soil
  };
  double unfrozen_deep = 0;
  for (const thaw_case& t : {thaw_case{-9999, -1}, thaw_case{0.05, 1e-9 * 3600 * 1000},
                             thaw_case{0.25, -1}}) {
    harness_options o;
    o.after = "[permafrost]\n1 flag\n10 a\n5 b\nthaw.tab 0\n1e-9 reduced k_sat (in m/s)\n";
    o.soils = {test::SoilBlock(1, 10, 0.1, 1e-5, 0.41, 0.065, 7.5, 1.89)};
    column_harness h(o);
    h.Fill(h.coverage, 0);
    h.Add("PermafrostThawDepth", t.thaw_depth);
    h.Add("SnowFreeDaysGrid", 0);
    h.Add("ThawCoeffPermaFrost", 0.1);
    ASSERT_EQ(h.Make(), 0);
    ASSERT_TRUE(h.model->PermafrostRead());
    SetHydrostatic(h, 1, 1, 0.9);
    const double deep_before = h.model->StateStack(kStateTheta)[1][1][4];
    h.Fill(h.input, 10);
    h.SubStep();
    const unsatzonmodellklasse& m = *h.model;
    const double infiltrated = m.ExchangeGrid(kExchangeTotalInfiltration)[1][1];
    EXPECT_NEAR(infiltrated + m.ExchangeGrid(kExchangeDirect)[1][1], 10, 1e-9) << t.thaw_depth;
    const double deep_gain = m.StateStack(kStateTheta)[1][1][4] - deep_before;
    if (t.thaw_depth < 0) {
      EXPECT_NEAR(infiltrated, 10, 1e-9);  // no valid thaw depth: unfrozen
      unfrozen_deep = deep_gain;
    } else if (t.infiltrated >= 0) {
      EXPECT_NEAR(infiltrated, t.infiltrated, 1e-12) << t.thaw_depth;
    } else {
      // Layer 4 lies below the frozen interface at 0.3 m: it gains far less.
      EXPECT_LT(std::fabs(deep_gain), 1e-3 * std::fabs(unfrozen_deep)) << t.thaw_depth;
    }
  }
  EXPECT_GT(unfrozen_deep, 0);
}

// --- the control point --------------------------------------------------------------

// The control cell's records: uptake and lateral outflow per layer of the
// inner step (one inner step here, so they add up to the sub-step's
// results) and the Otherdata values in the order of their header.
TEST(soil_column, ControlPointRecords) {
  harness_options o;
  o.ncols = 2;
  o.control_point = "1 2";
  o.density = 3;
  o.soils = {test::SoilBlock(1, 10, 0.1, 1e-5, 0.41, 0.065, 7.5, 1.89, " k_recession = 0.3;\n")};
  column_harness h(o);
  h.Fill(h.slope, 30);
  ASSERT_EQ(h.Make(), 0);
  SetHydrostatic(h, 1, 2, 0.35);
  h.Fill(h.input, 6);
  h.Fill(h.pot_transpiration, 0.3);
  h.Fill(h.potential_evaporation, 0.1);
  h.Fill(h.coverage, 0.6);
  h.ResetEvapotranspiration();
  h.SubStep();
  const unsatzonmodellklasse& m = *h.model;
  const auto& p = m.ControlPointValues();
  ASSERT_TRUE(p.computed);
  ASSERT_EQ(p.etr.size(), 11u);
  double etr = 0, lateral = 0;
  for (int j = 0; j <= 10; ++j) etr += p.etr[static_cast<std::size_t>(j)];
  for (int j = 1; j <= 10; ++j) lateral += p.interflow[static_cast<std::size_t>(j)];
  EXPECT_GT(etr, 0);
  EXPECT_NEAR(etr, h.Named("real_transpiration0")[1][2], 1e-12);
  EXPECT_GT(lateral, 0);
  EXPECT_NEAR(lateral, m.ExchangeGrid(kExchangeInterflow)[1][2], 1e-12);
  ASSERT_EQ(p.other.size(), 1u + 18 + 6);
  EXPECT_EQ(p.other[1], m.ExchangeGrid(kExchangeDirect)[1][2]);
  EXPECT_EQ(p.other[3], m.StateGrid(kStateBaseflow)[1][2]);
  EXPECT_NEAR(p.other[4], m.ExchangeGrid(kExchangeTotalInfiltration)[1][2], 1e-12);
  EXPECT_EQ(p.other[5], test::kHarnessNodata);  // no river grids
  EXPECT_EQ(p.other[14], m.StateGrid(kStateGwDistance)[1][2]);
  EXPECT_EQ(p.other[15], m.StateGrid(kStateGwLevel)[1][2]);
  EXPECT_EQ(p.other[16], 300);  // ROOTgrid, mm
  EXPECT_EQ(p.other[20], 0.6);  // vegetation cover of layer 1
  EXPECT_EQ(p.other[23], 0.3);  // root depth of layer 1

  // Without a control point there is no record.
  harness_options none;
  column_harness plain(none);
  ASSERT_EQ(plain.Make(), 0);
  plain.SubStep();
  EXPECT_FALSE(plain.model->ControlPointValues().computed);
}

// --- a grid of mixed cells ------------------------------------------------------------

constexpr int kRows = 12;
constexpr int kCols = 25;

harness_options MixedOptions(int method) {
  harness_options o;
  o.nrows = kRows;
  o.ncols = kCols;
  o.method = method;
  o.pond = 1;
  o.sub_steps = 2;
  o.kelsqlat = 2;
  o.q0 = 2;
  o.snow_fraction = 0.3;
  o.density = 2;
  // Loam; a sand whose conductivity halves per metre (interflow); a silt
  // with macropores.
  o.soils = {test::LoamBlock(1),
             test::SoilBlock(2, 10, 0.1, 1e-4, 0.41, 0.065, 7.5, 1.89, " k_recession = 0.5;\n"),
             test::SoilBlock(3, 10, 0.1, 1e-6, 0.46, 0.034, 1.6, 1.37,
                             " PMacroThresh = 2;\n MacroCapacity = 20;\n MacroDepth = 0.45;\n"
                             " CapacityRedu = 0.8;\n")};
  return o;
}

// Soils, slopes, roots, demands, ponding limits, snow and tables differ from
// cell to cell; rain comes in bursts.
class mixed_grid {
 public:
  explicit mixed_grid(int method) : h(MixedOptions(method)) {
    snow_ = h.Add("snowstorage_solid", 0);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) {
        const int i = Index(r, c);
        h.soil_types[r][c] = 1 + i % 3;
        h.elevation[r][c] = 400 + 7 * r + 3 * c;
        h.slope[r][c] = (i * 7) % 40;
        h.root_depth[r][c] = 0.05 + 0.1 * (i % 12);
        h.coverage[r][c] = 0.2 + 0.1 * (i % 9);
        h.pot_transpiration[r][c] = 0.05 * (i % 7);
        h.pot_transpiration0[r][c] = h.pot_transpiration[r][c];
        h.potential_evaporation[r][c] = 0.02 * (i % 5);
        h.pond_limit[r][c] = 0.005 * (i % 4);  // 0: no ponding
        snow_[r][c] = i % 11 == 0 ? 25 : (i % 13 == 0 ? 10 : 0);
      }
    EXPECT_EQ(h.Make(), 0);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) SetHydrostatic(h, r, c, 0.15 + 0.07 * (Index(r, c) % 12));
  }
  static int Index(int r, int c) { return (r - 1) * kCols + c - 1; }
  // Sub-step `step` (from 0) on `threads` threads (0: as set).
  void Step(int step, int threads = 0) {
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) {
        const int i = Index(r, c);
        h.input[r][c] = (step % 8 < 4 ? 4.0 : 0.0) * ((i + step) % 5) * (i % 3 + 1);
      }
    h.ResetEvapotranspiration();
    h.SubStep(threads);
  }
  // Every state value and result of the grid, in a fixed order.
  std::vector<double> Snapshot() {
    std::vector<double> v;
    unsatzonmodellklasse& m = *h.model;
    for (soil_state_grid g : {kStateTheta, kStateHeads, kStateQdown})
      for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c)
          for (int j = 0; j <= 10; ++j) v.push_back(m.StateStack(g)[r][c][j]);
    std::vector<grid> grids;
    for (soil_state_grid g : {kStateGwDistance, kStateGwLevel, kStateThetaGw, kStateBaseflow,
                              kStatePonding, kStateQdownext})
      grids.push_back(m.StateGrid(g));
    for (int row : {kExchangeDirect, kExchangeInterflow, kExchangeInfex,
                    kExchangeTotalInfiltration, kExchangeMacropore, kExchangeGwRecharge,
                    kExchangeSb1, kExchangeSb2, kExchangeSubsteps})
      grids.push_back(m.ExchangeGrid(row));
    for (const char* name : {"real_transpiration0", "real_transpiration1", "real_evaporation"})
      grids.push_back(h.Named(name));
    for (grid g : grids)
      for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) v.push_back(g ? g[r][c] : 0);
    return v;
  }

  column_harness h;

 private:
  grid snow_ = nullptr;
};

using test::ExpectBitwiseEqual;

TEST(soil_column_grid, OneAndEightThreadsGiveTheSameGrids) {
  for (int method : {2, 3}) {
    std::vector<double> one;
    {
      mixed_grid m(method);
      for (int step = 0; step < 48; ++step) m.Step(step, 1);
      one = m.Snapshot();
    }
    mixed_grid m(method);
    for (int step = 0; step < 48; ++step) m.Step(step, 8);
    ExpectBitwiseEqual(m.Snapshot(), one, method == 2 ? "method 2" : "method 3");
  }
}

// Water input - (transpiration + soil evaporation + direct runoff +
// interflow with drainage + baseflow) = the change of soil water and
// ponding, for every column and sub-step and summed over all of them.
TEST(soil_column_grid, EveryColumnClosesItsBalance) {
  for (int method : {2, 3}) {
    mixed_grid m(method);
    unsatzonmodellklasse& model = *m.h.model;
    const int n = 10;
    std::vector<double> before(static_cast<std::size_t>(kRows * kCols * (n + 1)));
    std::vector<double> pond_before(static_cast<std::size_t>(kRows * kCols));
    double in_sum = 0, out_sum = 0, change_sum = 0;
    long moved = 0;
    for (int step = 0; step < 48; ++step) {
      stack theta = model.StateStack(kStateTheta);
      grid pond = model.StateGrid(kStatePonding);
      for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) {
          const int i = mixed_grid::Index(r, c);
          for (int j = 0; j <= n; ++j) before[static_cast<std::size_t>(i * (n + 1) + j)] = theta[r][c][j];
          pond_before[static_cast<std::size_t>(i)] = pond[r][c];
        }
      m.Step(step);
      for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) {
          const int i = mixed_grid::Index(r, c);
          const soil_entry& s = m.h.soil[static_cast<std::size_t>(m.h.soil_types[r][c])];
          // The change summed layer by layer, free of the rounding of two
          // large totals.
          double change = pond[r][c] - pond_before[static_cast<std::size_t>(i)];
          double level = 0;
          for (int j = 1; j <= n; ++j) {
            change += (theta[r][c][j] - before[static_cast<std::size_t>(i * (n + 1) + j)]) *
                      s.thickness[j] * 1000;
            level += theta[r][c][j] * s.thickness[j] * 1000;
          }
          const double in = m.h.input[r][c] / 2;
          const double out = m.h.Named("real_transpiration1")[r][c] +
                             m.h.Named("real_evaporation")[r][c] +
                             model.ExchangeGrid(kExchangeDirect)[r][c] +
                             model.ExchangeGrid(kExchangeInterflow)[r][c] +
                             model.StateGrid(kStateBaseflow)[r][c];
          // Closed to 1e-12 of the flows, beyond the few units in the last
          // place with which the contents themselves are stored.
          const double residual = std::fabs(BalanceResidual(in, out, change));
          const double allowed = 1e-12 * std::max({std::fabs(in), std::fabs(out),
                                                   std::fabs(change)}) +
                                 64 * std::numeric_limits<double>::epsilon() * level;
          EXPECT_LE(residual, allowed)
              << "method " << method << " step " << step << " cell " << r << "," << c << ": in "
              << in << " out " << out << " change " << change << " (storage " << level << ")";
          if (std::fabs(change) > 1e-3) ++moved;
          in_sum += in;
          out_sum += out;
          change_sum += change;
        }
    }
    EXPECT_LE(RelativeBalanceError(in_sum, out_sum, change_sum), 1e-9) << method;
    // The grid is no trivial case: water moved in most columns and steps.
    EXPECT_GT(moved, kRows * kCols * 48 / 2) << method;
  }
}

// 24 sub-steps, the state written in double binary and read back as stored
// state, 24 more: the same as 48 in one run, bit for bit.
TEST(soil_column_grid, RestartFromStoredStateIsExact) {
  for (int method : {2, 3}) {
    std::vector<double> straight;
    {
      mixed_grid m(method);
      for (int step = 0; step < 48; ++step) m.Step(step);
      straight = m.Snapshot();
    }
    mixed_grid m(method);
    for (int step = 0; step < 24; ++step) m.Step(step);
    Restart(m.h);
    for (int step = 24; step < 48; ++step) m.Step(step);
    ExpectBitwiseEqual(m.Snapshot(), straight, method == 2 ? "method 2" : "method 3");
  }
}

}  // namespace
}  // namespace tavro
