// River exchange of one soil column: exfiltration drawn from the saturated
// zone down to the bed and the water table it leaves, infiltration limited
// by the cell's allowance and placed below and above the bed, the channel
// shared out by the cells' demands whatever the threads, its water taken
// once per step (step-mean shares), a river link checked whatever the
// river's size, and river water returned from an over-full layer without
// ever turning negative.
#include "soil/unsatzon_river.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "core/tracerrec.h"
#include "soil/unsatzon.h"
#include "soil/unsatzon_column_harness.h"
#include "tables/soiltab.h"

namespace tavro {
namespace {

// A loam column (theta_sat 0.43) of ten layers of 0.1 m below a surface at
// 100 m, everything at theta, a river 5 m wide in a 100 m cell.
struct river_fixture : test::loam_column {
  explicit river_fixture(double theta_all = 0.40) : loam_column(kLayers, theta_all) {
    river.interaction = 2;
    river.width = 5;
    river.cellsize = 100;
    river.link = 1;
    river.step_share = 1;
    col.river = &river;
  }
  double Drainable(int j) const {
    return theta[static_cast<std::size_t>(j)] - soil.GetThetaFromSuction(j, kFieldCapacitySuction);
  }
  static constexpr int kLayers = 10;
  river_cell river;
};

constexpr double kDt = 3600;

TEST(river_exchange, ExfiltrationDrainsFromTheTableDownToTheBed) {
  // Table at 0.25 m (layer 3), bed at 0.55 m (layer 6): X = k (T - B) w / a.
  struct exfiltration_case {
    const char* name;
    double kolmation;
  };
  for (const auto& t : {exfiltration_case{"table layer supplies all", 1e-6},
                        exfiltration_case{"layers down to the bed run short", 1e-3}}) {
    river_fixture f;
    f.col.g = 3;
    f.col.gw_distance = -0.25;
    f.river.depth = 0.55;
    f.river.kolmation = t.kolmation;
    richards_rates rates;
    ComputeRiverExchange(f.col, f.river, kDt, rates);
    const double wanted = t.kolmation * 0.30 * 5 / 100;
    const double h = f.Drainable(3) / kDt;  // every layer drains by layer g's water
    const double supply[] = {0, 0, 0, 0.05 * h, 0.1 * h, 0.1 * h, 0.05 * h};
    double left = wanted, sum = 0;
    for (int j = 1; j <= 10; ++j) {
      const double expected = j <= 6 ? std::min(left, supply[j]) : 0.0;
      left -= expected;
      sum += expected;
      EXPECT_NEAR(f.work.river_outflow[j], expected, 1e-18) << t.name << " layer " << j;
    }
    EXPECT_NEAR(rates.exfiltration_rate, sum, 1e-18) << t.name;
    EXPECT_EQ(rates.river_infiltration_rate, 0.0);
  }
}

TEST(river_exchange, InfiltrationFillsFromTheBedDownThenUpToTheWaterSurface) {
  // Table at 0.75 m (layer 8), bed at 0.35 m (layer 4), water 0.3 m deep
  // (1.5 m³/s at 1 m/s over 5 m): its surface at 0.05 m lies in layer 1, so
  // after layers 4..8 layers 3 and 2 may take the rest, layer 1 not.
  river_fixture f(0.429);
  f.col.g = 8;
  f.col.gw_distance = -0.75;
  f.river.depth = 0.35;
  f.river.kolmation = 1e-4;
  riverflow_table channel;
  channel.flowm3s = 1.5;
  channel.speed = 1;
  f.river.channel = &channel;
  richards_rates rates;
  ComputeRiverExchange(f.col, f.river, kDt, rates);
  // Head of the saturated zone: the table (g >= c uses layer c's head, 0 here).
  const double wanted = std::max(0.0, (100 - 0.35 + 0.3 - f.heads[4]) * 1e-4 * 5 * 100) / 1e4;
  const double room = (0.43 - 0.429) * 0.1 / kDt;
  for (int j = 4; j <= 8; ++j) EXPECT_NEAR(f.work.river_inflow[j], room, 1e-18) << j;
  for (int j : {3, 2}) EXPECT_NEAR(f.work.river_inflow[j], room, 1e-18) << j;
  for (int j : {1, 9, 10}) EXPECT_EQ(f.work.river_inflow[j], 0.0) << j;
  EXPECT_GT(wanted, 7 * room);  // more offered than the layers take
  EXPECT_NEAR(rates.river_infiltration_rate, 7 * room, 1e-18);

  // With the water surface in layer 2 (0.2 m deep, surface at 0.15 m) the
  // layers above the bed take nothing: the next layer down is the bed's
  // neighbour itself.
  river_fixture shallow(0.429);
  shallow.col.g = 8;
  shallow.col.gw_distance = -0.75;
  shallow.river = f.river;
  shallow.col.river = &shallow.river;
  channel.flowm3s = 1.0;
  richards_rates r2;
  ComputeRiverExchange(shallow.col, shallow.river, kDt, r2);
  EXPECT_EQ(shallow.work.river_inflow[3], 0.0);
  EXPECT_NEAR(r2.river_infiltration_rate, 5 * room, 1e-18);
  EXPECT_EQ(rates.exfiltration_rate, 0.0);
}

// A bed 0.35 m deep (layer 4) with the head of layer 4 0.35 m below it and
// the table below the profile: the leakance is set so that the channel
// offers `demand` m³/s.
void BelowTheBed(river_fixture& f, const riverflow_table& channel, double demand) {
  f.col.g = 10;
  f.col.gw_distance = -1.0;
  f.river.depth = 0.35;
  f.river.kolmation = demand / (0.35 * 5 * 100);
  f.river.channel = &channel;
  f.heads[4] = 100 - 0.35 - 0.35;
}

// A cell that could take 8e-4 m³/s through its bed takes its allowance at
// most; the channel record is only read while the cells run.
TEST(river_exchange, CellTakesAtMostItsAllowance) {
  riverflow_table channel;
  channel.flowm3s = 1e-3;
  river_fixture f(0.2);
  BelowTheBed(f, channel, 8e-4);
  struct allowance_case {
    double allowance, expected;  // m³/s
  };
  for (const allowance_case& t : {allowance_case{HUGE_VAL, 8e-4}, allowance_case{2e-4, 2e-4},
                                  allowance_case{8e-4, 8e-4}, allowance_case{0, 0}}) {
    f.river.allowance = t.allowance;
    richards_rates rates;
    for (int iteration = 0; iteration < 3; ++iteration)
      ComputeRiverExchange(f.col, f.river, kDt, rates);
    EXPECT_NEAR(rates.river_infiltration_rate * 1e4, t.expected, 1e-15) << t.allowance;
    EXPECT_EQ(channel.river_taken, 0.0);
    EXPECT_NEAR(SettleRiverTaken(f.river, rates.river_infiltration_rate), t.expected, 1e-15);
  }

  // Without routing there is no channel record: nothing infiltrates.
  f.river.allowance = HUGE_VAL;
  f.river.channel = nullptr;
  richards_rates rc;
  ComputeRiverExchange(f.col, f.river, kDt, rc);
  EXPECT_EQ(rc.river_infiltration_rate, 0.0);
  EXPECT_EQ(SettleRiverTaken(f.river, 1e-8), 0.0);
  // A river only for exfiltration (interaction 1) takes nothing either.
  f.river.channel = &channel;
  f.river.interaction = 1;
  ComputeRiverExchange(f.col, f.river, kDt, rc);
  EXPECT_EQ(rc.river_infiltration_rate, 0.0);
}

// The channel's water left is shared by the demands: in proportion when it
// runs short, else every demand met and the rest split evenly; the
// allowances add up to the water left.
TEST(river_exchange, ChannelAllowanceSharesTheWaterLeft) {
  struct share_case {
    const char* name;
    double available;
    std::vector<double> demand, expected;
  };
  for (const share_case& t : {
           share_case{"short", 6e-4, {1e-3, 2e-3, 3e-3}, {1e-4, 2e-4, 3e-4}},
           share_case{"ample", 1e-2, {1e-3, 0, 3e-3}, {3e-3, 2e-3, 5e-3}},
           share_case{"exactly enough", 4e-3, {1e-3, 3e-3}, {1e-3, 3e-3}},
           share_case{"no demand", 3e-4, {0, 0, 0}, {1e-4, 1e-4, 1e-4}},
           share_case{"dry channel", 0, {1e-3, 2e-3}, {0, 0}},
           share_case{"overdrawn channel", -1e-3, {1e-3}, {0}},
       }) {
    double sum = 0;
    for (double d : t.demand) sum += d;
    double total = 0;
    const int cells = static_cast<int>(t.demand.size());
    for (std::size_t i = 0; i < t.demand.size(); ++i) {
      const double a = ChannelAllowance(t.available, t.demand[i], sum, cells);
      EXPECT_NEAR(a, t.expected[i], 1e-18) << t.name << " cell " << i;
      total += a;
    }
    EXPECT_NEAR(total, std::max(0.0, t.available), 1e-18) << t.name;
  }
}

TEST(river_exchange, StepTotalIsTheMeanRateNotOneRatePerInnerStep) {
  // Two sub-steps of three inner steps, each taking 1e-4 m³/s in three
  // iterations: routing subtracts the mean rate once, 1e-4 m³/s, where
  // adding the rate in every inner step booked six times the water.
  riverflow_table channel;
  channel.flowm3s = 1.0;
  river_fixture f(0.2);
  BelowTheBed(f, channel, 1e-4);
  f.river.step_share = 1.0 / 6;
  double booked = 0;
  for (int inner = 0; inner < 6; ++inner) {
    richards_rates rates;
    for (int iteration = 0; iteration < 3; ++iteration) ComputeRiverExchange(f.col, f.river, kDt, rates);
    booked += SettleRiverTaken(f.river, rates.river_infiltration_rate);
  }
  EXPECT_NEAR(booked, 1e-4, 1e-15);
}

TEST(river_exchange, OverFullLayerReturnsAtMostItsRiverInflow) {
  // Layer 2 over-full at the start (0.44 > 0.43), filled from above, below
  // and the river; the excess turns the bottom flux downward by more than
  // the river inflow. The inflow stops at 0 and the bottom flux keeps the
  // rest (before, the inflow went negative: soil water left the column as
  // negative river infiltration).
  river_fixture f(0.43);
  f.col.g = 10;
  f.work.theta_start[2] = 0.44;
  const double dt = 1000;
  f.q_down[1] = -1e-6;
  f.q_down[2] = 0.5e-6;
  f.work.river_inflow[2] = 0.05e-6;
  richards_rates rates;
  rates.river_infiltration_rate = 0.05e-6;
  RedistributeOversaturation(f.col, 1, dt, rates);
  EXPECT_EQ(f.work.river_inflow[2], 0.0);
  EXPECT_NEAR(rates.river_infiltration_rate, 0.0, 1e-21);
  EXPECT_NEAR(f.q_down[2], -1.0e-6, 1e-18);
  EXPECT_EQ(f.q_down[1], 0.0);
  EXPECT_NEAR(LayerBalance(f.col, 2, dt), 0.43, 1e-15);  // exactly full, nothing made
}

TEST(river_exchange, RiverLinkIndexRejectsCodesWithoutASubbasin) {
  const int code_index[] = {0, 1, 0, 2};
  EXPECT_EQ(RiverLinkIndex(1, 2, code_index, 3), 1);
  EXPECT_EQ(RiverLinkIndex(2, 2, code_index, 3), -1);  // no zone with code 2
  EXPECT_EQ(RiverLinkIndex(3, 2, code_index, 3), -1);  // above the subbasin count
  EXPECT_EQ(RiverLinkIndex(0, 2, code_index, 3), -1);
}

// Three cells in a row over one river 0.35 m deep and 5 m wide, linked to
// subbasin 1, with the groundwater model's grids; returns the soil model's
// harness options.
test::harness_options RiverRow() {
  test::harness_options o;
  o.ncols = 3;
  o.surface_water = 2;
  return o;
}
void AddRiverGrids(test::column_harness& h, double kolmation) {
  h.Add("river_depth", 0.35);
  h.Add("river_width", 5);
  h.Add("river_links", 1);
  h.Add("kolmation", kolmation);
  h.Add("aquifer_thickness_1", 2);
  h.Add("gw_storage_coeff_1", 0.5);
}

// The soil model's side: the riverflow table exists only with the
// groundwater model on; the channel totals after a sub-step are the start
// value plus the cells' shares in cell order, whatever order the cells
// settled in.
TEST(river_exchange, ChannelTotalsDoNotDependOnTheOrderCellsSettleIn) {
  test::column_harness h(RiverRow());
  AddRiverGrids(h, 1e-6);
  grid links = h.Named("river_links");
  ASSERT_EQ(h.Make(), 0);
  h.model->SetUpRiverExchange(0);
  EXPECT_EQ(h.model->GetRiverflowTable(), nullptr);  // groundwater model off
  h.model->SetGroundwaterActive(true);
  h.model->SetUpRiverExchange(0);
  riverflow_table* table = h.model->GetRiverflowTable();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(h.Named("river_infiltration")[1][2], 0.0);
  EXPECT_EQ(h.Named("river_exfiltration")[1][3], 0.0);

  // Shares 0.2 and 0.6 m³/s of cells 1 and 2 on a channel that held 0.1:
  // added in the order they came, 0.1 + 0.6 + 0.2 differs in the last bit
  // from 0.1 + 0.2 + 0.6.
  const double area = 100.0 * 100.0;
  std::vector<double> totals;
  for (const std::vector<int>& order : {std::vector<int>{1, 2}, std::vector<int>{2, 1}}) {
    table[1].river_taken = 0.1;
    h.model->BeginRiverSubStep();
    for (int c : order) {
      river_cell river;
      ASSERT_TRUE(h.model->BindCellRiver(1, c, 1.0, river));
      EXPECT_EQ(river.channel, &table[1]);
      h.model->SettleCellRiver(1, c, river, (c == 1 ? 0.2 : 0.6) / area);
    }
    h.model->EndRiverSubStep();
    totals.push_back(table[1].river_taken);
  }
  EXPECT_EQ(totals[0], totals[1]);
  EXPECT_EQ(totals[0], (0.1 + 0.2) + 0.6);
  EXPECT_NE((0.1 + 0.2) + 0.6, (0.1 + 0.6) + 0.2);

  // A link naming no subbasin is refused (the caller ends the run with 199).
  links[1][3] = 7;
  river_cell river;
  ASSERT_TRUE(h.model->BindCellRiver(1, 3, 1.0, river));
  EXPECT_EQ(river.channel, nullptr);
  EXPECT_FALSE(RiverLinkValid(river));
}

// Through the column computation: three cells of one row on one channel that
// carries far less than they could take, their bed leakances 1 : 2 : 3.
// Their demands stand in that ratio too, so each takes that share of the
// channel's flow; what the cells booked as river infiltration is the water
// the channel lost over the step, all it carried.
TEST(river_exchange, CellsOfAChannelThatRunsShortShareItByTheirDemands) {
  test::column_harness h(RiverRow());
  AddRiverGrids(h, 1e-3);
  grid kolmation = h.Named("kolmation");
  for (int c = 1; c <= 3; ++c) kolmation[1][c] = 1e-3 * c;
  grid storage = h.Named("gw_storage_coeff_1");
  ASSERT_EQ(h.Make(), 0);
  h.model->SetGroundwaterActive(true);
  h.model->SetUpRiverExchange(0);
  riverflow_table* table = h.model->GetRiverflowTable();
  ASSERT_NE(table, nullptr);
  const double flow = 2e-4;  // m³/s
  table[1].flowm3s = flow;
  h.SubStep(1);
  grid gwin = h.Named("river_infiltration");
  const double area = 100.0 * 100.0;
  const double carried_mm = flow * 3600 / area * 1000;
  for (int c = 1; c <= 3; ++c)
    EXPECT_NEAR(gwin[1][c], carried_mm * c / 6, 1e-9 * carried_mm) << c;
  EXPECT_NEAR(table[1].river_taken, flow, 1e-12 * flow);
  const double booked_m3 = (gwin[1][1] + gwin[1][2] + gwin[1][3]) / 1000 * area;
  EXPECT_NEAR(booked_m3, table[1].river_taken * 3600, 1e-9 * booked_m3);
  // The top layer's storage coefficient for the groundwater model.
  EXPECT_GE(storage[1][1], 0.01);
  EXPECT_LT(storage[1][1], 0.43);
}

// Forty rows of three cells with leakances and tables of their own on one
// channel that runs short, over four sub-steps: what each cell takes, and
// so every state of the columns and the channel's total, is the same bit
// for bit on 1, 2 and 8 threads and in repeated runs.
TEST(river_exchange, ChannelSharesDoNotDependOnTheThreads) {
  constexpr int kRows = 40;
  const auto run = [](int threads) {
    test::harness_options o = RiverRow();
    o.nrows = kRows;
    test::column_harness h(o);
    AddRiverGrids(h, 1e-3);
    grid kolmation = h.Named("kolmation");
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= 3; ++c) kolmation[r][c] = 1e-4 * (1 + (7 * r + 3 * c) % 11);
    EXPECT_EQ(h.Make(), 0);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= 3; ++c) test::SetHydrostatic(h, r, c, 0.45 + 0.05 * ((r + c) % 6));
    h.model->SetGroundwaterActive(true);
    h.model->SetUpRiverExchange(0);
    riverflow_table* table = h.model->GetRiverflowTable();
    std::vector<double> state;
    for (int step = 0; step < 4; ++step) {
      table[1].flowm3s = 2e-3;
      table[1].river_taken = 0;
      h.SubStep(threads);
      state.push_back(table[1].river_taken);
      EXPECT_GT(table[1].river_taken, 0.5 * 2e-3) << "the channel did not run short";
      EXPECT_LE(table[1].river_taken, 2e-3 * (1 + 1e-12));
    }
    grid gwin = h.Named("river_infiltration");
    const int n = h.model->LayerCount();
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= 3; ++c) {
        state.push_back(gwin[r][c]);
        state.push_back(h.model->StateGrid(kStateGwDistance)[r][c]);
        for (int j = 1; j <= n; ++j) state.push_back(h.model->StateStack(kStateTheta)[r][c][j]);
      }
    return state;
  };
  const std::vector<double> one = run(1);
  for (int threads : {2, 8, 8, 2, 8}) {
    SCOPED_TRACE(threads);
    test::ExpectBitwiseEqual(run(threads), one, "state");
  }
}

// A river link that names no subbasin ends the run with 199 whether or not
// the cell's river has a depth and a width; a valid link, or none, passes.
TEST(river_exchange, InvalidLinkEndsTheRunWhateverTheRiversSize) {
  struct link_case {
    const char* name;
    double depth, width, link;
    int code;
  };
  for (const link_case& t : {
           link_case{"river", 0.35, 5, 7, kErrRiverLink},
           link_case{"no depth", 0, 5, 7, kErrRiverLink},
           link_case{"negative depth", -1, 5, 7, kErrRiverLink},
           link_case{"no width", 0.35, 0, 7, kErrRiverLink},
           link_case{"valid link, no depth", 0, 5, 1, 0},
           link_case{"no link", 0, 0, 0, 0},
       }) {
    test::column_harness h(RiverRow());
    AddRiverGrids(h, 1e-6);
    ASSERT_EQ(h.Make(), 0);
    h.model->SetGroundwaterActive(true);
    h.model->SetUpRiverExchange(0);
    h.Named("river_depth")[1][2] = t.depth;
    h.Named("river_width")[1][2] = t.width;
    h.Named("river_links")[1][2] = t.link;
    int code = 0;
    try {
      h.model->ComputeCells(1, 1, 1, 2000);
    } catch (int thrown) {
      code = thrown;
    }
    EXPECT_EQ(code, t.code) << t.name;
    EXPECT_EQ(h.cap.Find(kFatal, "There is a river link \"7\" from the river link grid").empty(),
              t.code == 0)
        << t.name;
  }
}

// A table in layer 6, 0.58 m deep, above the bed of a river 0.595 m deep in
// the same layer: the layer drains into the river. Without transpiration,
// evaporation, baseflow or lateral outflow of that layer, its content at the
// table ("Theta_in_GWLEVEL") loses what entered from above plus what the
// river took, and the new table follows from it; leaving the river's water
// out kept the table where the layer's own water put it.
TEST(river_exchange, ExfiltrationLowersTheWaterTable) {
  test::harness_options o = RiverRow();
  o.ncols = 1;
  test::column_harness h(o);
  AddRiverGrids(h, 1e-3);
  h.Named("river_depth")[1][1] = 0.595;
  h.Fill(h.coverage, 0);
  ASSERT_EQ(h.Make(), 0);
  test::SetHydrostatic(h, 1, 1, 0.58);
  h.model->SetGroundwaterActive(true);
  h.model->SetUpRiverExchange(0);
  unsatzonmodellklasse& m = *h.model;
  m.StateGrid(kStateBaseflow)[1][1] = 0;  // the groundwater model's rate, m/s
  const int g = 6;
  ASSERT_EQ(m.StateGrid(kStateGwLevel)[1][1], g);
  const double theta_gw = m.StateGrid(kStateThetaGw)[1][1];
  h.SubStep();
  ASSERT_EQ(m.StateGrid(kStateGwLevel)[1][1], g);
  const double F = 1000 * 3600.0, dt = 3600, dz = 0.1;
  const double exfiltration = h.Named("river_exfiltration")[1][1] / F;  // m/s
  ASSERT_GT(exfiltration, 1e-7);
  const double* q = m.StateStack(kStateQdown)[1][1];
  const double net = q[g - 1] + exfiltration;
  ASSERT_GT(net, 0);
  const double field_capacity = h.soil[1].GetThetaFromSuction(g, kFieldCapacitySuction);
  const double expected_gw = std::max(field_capacity, theta_gw - net * dt / dz);
  EXPECT_NEAR(m.StateGrid(kStateThetaGw)[1][1], expected_gw, 1e-12);
  // The table from the layer's content.
  const double* z = m.StateStack(kStateGeodetic)[1][1];
  const double theta_g = m.StateStack(kStateTheta)[1][1][g];
  const double b = z[g] + (theta_g - expected_gw) * dz / (0.43 - expected_gw);
  const double table = z[g] > b ? z[g] : std::min(z[g - 1], b);
  EXPECT_NEAR(m.StateGrid(kStateGwDistance)[1][1], table - z[0], 1e-12);
  EXPECT_LT(table, z[0] - 0.58);
}

// The river exchange per subbasin: the GWIN and GWEX tables exist only with
// the groundwater model on and report each step the cells' mean exchange in
// mm, which for the channel that ran short is the water it lost.
TEST(river_exchange, SubbasinTablesReportTheStepsExchange) {
  const auto data_line = [](const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  };
  for (const bool groundwater : {false, true}) {
    test::harness_options o = RiverRow();
    o.statcode = 1001;
    test::column_harness h(o);
    AddRiverGrids(h, 1e-3);
    ASSERT_EQ(h.Make(), 0);
    h.model->SetGroundwaterActive(groundwater);
    ASSERT_EQ(h.InitTracers(), 0) << test::ReadFile(h.cap.dir() / "diag.xml");
    const std::filesystem::path gwin_file = h.cap.dir() / ("stat" + std::to_string(kStatGwin) + ".stat");
    const std::filesystem::path gwex_file = h.cap.dir() / ("stat" + std::to_string(kStatGwex) + ".stat");
    if (!groundwater) {
      EXPECT_EQ(h.model->Statistic(kTableGwin), nullptr);
      EXPECT_FALSE(std::filesystem::exists(gwin_file));
      EXPECT_FALSE(std::filesystem::exists(gwex_file));
      continue;
    }
    riverflow_table* table = h.model->GetRiverflowTable();
    ASSERT_NE(table, nullptr);
    table[1].flowm3s = 2e-4;
    h.TimeStep({5, 2, 3, 2001});
    grid gwin = h.Named("river_infiltration");
    grid gwex = h.Named("river_exfiltration");
    const double lost_mm = table[1].river_taken * 3600 / (3 * 100.0 * 100.0) * 1000;
    const double mean_in = (gwin[1][1] + gwin[1][2] + gwin[1][3]) / 3;
    const double mean_ex = (gwex[1][1] + gwex[1][2] + gwex[1][3]) / 3;
    ASSERT_GT(lost_mm, 1e-3);
    EXPECT_NEAR(mean_in, lost_mm, 1e-9 * lost_mm);
    h.model->FlushBuffers();
    for (const auto& [file, title, expected] :
         {std::tuple{gwin_file, "re-infiltration from rivers [mm per Zone]", mean_in},
          std::tuple{gwex_file,
                     "base flow (exfiltration into rivers, only with gw-module active) [mm per Zone]",
                     mean_ex}}) {
      const std::vector<std::string> lines = data_line(test::ReadFile(file));
      ASSERT_EQ(lines.size(), 4u) << file;
      EXPECT_EQ(lines[1].rfind(title, 0), 0u) << lines[1];
      double year = 0, month = 0, day = 0, hour = 0, value = -1;
      std::istringstream in(lines[3]);
      in >> year >> month >> day >> hour >> value;
      EXPECT_EQ(year * 1e6 + month * 1e4 + day * 1e2 + hour, 2001030205.0) << lines[3];
      EXPECT_NEAR(value, expected, 1e-7) << lines[3];  // written with 7 decimals
    }
  }
}

// The tracer table of one tracer "cl_" (entry 1).
std::vector<tracer_entry> OneTracer(double soilini, double gwini, int evaporating) {
  std::vector<tracer_entry> table(2);
  std::snprintf(table[1].id, sizeof table[1].id, "cl_");
  table[1].max_conc = 1e6;
  table[1].soilini = soilini;
  table[1].gwini = gwini;
  table[1].evaporating = evaporating;
  table[1].statext = "tab";
  table[1].gridext = "stk";
  return table;
}

// The stores below the groundwater layer take the groundwater model's
// layer-1 concentration: as it is for an evaporating tracer (its store holds
// concentrations), times the layer's water in mm otherwise; the groundwater
// layer keeps its own.
TEST(river_exchange, StoresBelowTheTableTakeTheGroundwatersConcentration) {
  for (const int evaporating : {0, 1}) {
    test::column_harness h(RiverRow());
    AddRiverGrids(h, 1e-6);
    h.Add("concflux_tracer_1_input", 1);
    h.Add("concstor_tracer_1_layer_1_groundwater_flow", 7);
    std::vector<tracer_entry> table = OneTracer(2, 0, evaporating);
    ASSERT_EQ(h.Make(), 0);
    h.model->SetUpSoilTracers(1, table.data(), h.registry.data(), kStatisticsRegistryCapacity);
    h.model->SetGroundwaterActive(true);
    h.model->SetUpRiverExchange(1);
    const double* theta = h.model->StateStack(kStateTheta)[1][2];
    const soil_entry& soil = h.soil[1];
    double* store = h.model->SoilTracer(1).store[1][2];
    const double at_table = store[4];
    h.model->TakeGroundwaterTracers(1, 2, soil, theta, 4);
    EXPECT_EQ(store[4], at_table) << evaporating;
    for (int j = 5; j <= h.model->LayerCount(); ++j)
      EXPECT_NEAR(store[j], evaporating ? 7.0 : 7.0 * theta[j] * soil.thickness[j] * 1000, 1e-12)
          << evaporating << " layer " << j;
  }
}

// A non-evaporating tracer with the groundwater model on, over three cells
// on a channel: rain at concentration 1, river water at 3 entering with
// river infiltration, the aquifer's layer 1 at 2 and reaching 1 m below the
// 1-m profile, the groundwater model's baseflow rate positive in one cell
// and negative in another. The saturated zone mixes with that aquifer part
// and writes the mixed concentration back, so the mass in the soil stores
// (levels 0..n) and in the aquifer part below the columns plus what left
// with interflow, baseflow and exfiltration equals the start plus what the
// rain and the river brought.
TEST(river_exchange, TracerMassClosesWithTheAquiferBelowTheColumn) {
  test::harness_options o = RiverRow();
  o.method = 3;
  o.min_step = 600;
  test::column_harness h(o);
  AddRiverGrids(h, 1e-4);
  h.Add("concflux_tracer_1_input", 1);
  grid aquifer = h.Add("concstor_tracer_1_layer_1_groundwater_flow", 2);
  std::vector<tracer_entry> table = OneTracer(0.5, 2, 0);
  ASSERT_EQ(h.Make(), 0) << test::ReadFile(h.cap.dir() / "diag.xml");
  h.model->SetUpSoilTracers(1, table.data(), h.registry.data(), kStatisticsRegistryCapacity);
  h.model->SetGroundwaterActive(true);
  h.model->SetUpRiverExchange(1);
  riverflow_table* channel = h.model->GetRiverflowTable();
  ASSERT_NE(channel, nullptr);
  channel[1].flow_mm[1] = 3;
  const int n = h.model->LayerCount();
  // 1 m of aquifer below each column, at theta_sat 0.43.
  const auto total = [&] {
    double sum = 0;
    for (int c = 1; c <= 3; ++c) {
      for (int l = 0; l <= n; ++l) sum += h.model->SoilTracer(1).store[1][c][l];
      sum += aquifer[1][c] * 0.43 * 1000 * 1.0;
    }
    return sum;
  };
  const double start = total();
  grid baseflow = h.model->StateGrid(kStateBaseflow);
  for (int step = 0; step < 12; ++step) {
    channel[1].flowm3s = 2e-4;
    h.Fill(h.input, step < 4 ? 6 : 0);
    baseflow[1][1] = 2e-8;  // m/s, the groundwater model's rate
    baseflow[1][2] = -2e-8;
    baseflow[1][3] = 0;
    h.SubStep();
  }
  const auto& b = h.model->TracerBudget(1);
  EXPECT_GT(b.input, 0);
  EXPECT_GT(b.river_input, 0);
  EXPECT_GT(b.exfiltration + b.baseflow, 0);
  for (int c = 1; c <= 3; ++c) EXPECT_NE(aquifer[1][c], 2.0) << c;  // mixed and written back
  const double out = b.interflow + b.baseflow + b.exfiltration + b.direct_runoff + b.decayed;
  const double in = start + b.input + b.river_input;
  EXPECT_NEAR(total() + out, in, 1e-9 * in);
}

}  // namespace
}  // namespace tavro
