// Irrigation: rule amounts by hand, river water shared out of the routing
// model's availability along the channel chain, shortage cuts, the water
// added to the input, and what stays refused.
#include "soil/irrigate.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/gridstore.h"
#include "soil/riverflow.h"
#include "support/diag_capture.h"
#include "support/module_world.h"

namespace tavro {
namespace {

using test::diag_capture;

constexpr double kNodata = -9999;

// A 2 × 4 catchment: subbasin 1 in columns 1–2, subbasin 2 in columns 3–4,
// each half of a 1 km² catchment; subbasin 1 drains to subbasin 2.
class irrigation_setup : public ::testing::Test, protected test::module_world {
 protected:
  irrigation_setup() {
    std::filesystem::current_path(cap.dir().path());
    Open(kRows, kCols, cap.log(), cap.dir().path(), "irrigation", 500);
    zones = Grid(0);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) zones[r][c] = c <= 2 ? 1 : 2;
    Register("zonegrid_soilmodel", zones);
    table[0].area_share = 1.0;
    table[1] = {0, 0, 1, 0.5, 0};
    table[2] = {0, 0, 2, 0.5, 0};
    precipitation = Input("precipitation", 0.5);
    codes = Input("irrigation_codes", 0);
    Input("Max_Pumping", 0);
    amounts = Input("irrigation_amounts", 0);
    sb1 = Input("SB_1_grid", 0.2);
    sblow = Input("SBLOW_grid", 0.25);
    sbhigh = Input("SBHIGH_grid", 0.3);
    Input("ETR2ETP", 1.0);
    Input("root_depth1", 0.5);

    rules.resize(4);
    rules[0].code = 3;
    rules[1] = {1, "list", 1, 2, 0, 0, 0, 2, {0, 5, 5}, {0, 1, 1}, {0, 24.0, 48.0}};
    rules[2] = {2, "suction", 3, 2, 20, 3.45, 0, 0, {}, {}, {}};
    rules[3] = {3, "none", 0, 2, 0, 0, 0, 0, {}, {}, {}};

    SetZones(table, code_index, 2, 2);

    // What routing hands over: availability [mm] per subbasin, no reservoir.
    max_irrig_rows = {{0, 0, 0}};
    reservoir_rows = {{0, 0, 0}};
    max_irrig_ptr = {max_irrig_rows[0].data()};
    reservoir_ptr = {reservoir_rows[0].data()};
    target_rows = {{0}, {0, 2, 0}, {0, 1, 1}};
    for (auto& row : target_rows) target_ptr.push_back(row.data());
    abfrel_row = {0, 1, 1};
    abfrel_ptr = {abfrel_row.data()};
    for (int i = 1; i <= 2; ++i) {
      channels[i].description = 1;
      channels[i].area = 1.0;
      channels[i].flowm3s = 1.0;
    }
  }
  ~irrigation_setup() override {
    if (model) model->ReleaseModule();
    model.reset();
    std::filesystem::current_path(old_cwd);
  }

  grid Input(const std::string& name, double value) { return Register(name, Grid(value)); }

  int Make(int response_units = 0) {
    test::WriteFile(values.control_file_path,
                    "[irrigation]\n1 flow control\n60 time step\ngw.tab 2001\nsw.tab 2001\n");
    values.response_units = response_units;
    int error = -1;
    model = std::make_unique<irrigationclass>(error, values, registry.data(),
                                              kStatisticsRegistryCapacity, rules.data());
    if (error == 0 && response_units == 0) {
      model->SetRiverflowTable(channels);
      model->SetMaxIrrig(max_irrig_ptr.data(), reservoir_ptr.data());
      model->SetRoutingTarget(target_ptr.data());
      model->SetAbfrel(abfrel_ptr.data());
    }
    return error;
  }
  double SumPrecipitation() const {
    double sum = 0.0;
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) sum += precipitation[r][c];
    return sum;
  }

  static constexpr int kRows = 2;
  static constexpr int kCols = 4;
  diag_capture cap;
  std::filesystem::path old_cwd = std::filesystem::current_path();
  grid zones = nullptr, precipitation = nullptr, codes = nullptr, amounts = nullptr;
  grid sb1 = nullptr, sblow = nullptr, sbhigh = nullptr;
  zone_record table[3];
  int code_index[3] = {0, 1, 2};
  std::vector<irrigation_entry> rules;
  std::vector<std::vector<double>> max_irrig_rows, reservoir_rows;
  std::vector<double*> max_irrig_ptr, reservoir_ptr;
  std::vector<std::vector<int>> target_rows;
  std::vector<int*> target_ptr;
  std::vector<double> abfrel_row;
  std::vector<double*> abfrel_ptr;
  riverflow_table channels[3];
  std::unique_ptr<irrigationclass> model;
};

TEST_F(irrigation_setup, ListAndSuctionRulesGiveTheirAmounts) {
  ASSERT_EQ(Make(), 0) << test::ReadFile(cap.dir() / "diag.xml");
  max_irrig_rows[0] = {0, 100, 100};
  codes[1][1] = 1;   // 24 mm on 1 May: 1 mm in an hourly step
  codes[1][2] = 2;   // dry root zone: (0.3 − 0.2)·0.5 m·1000/24
  codes[1][3] = 3;   // method 0: nothing
  codes[1][4] = -1;  // no rule
  codes[2][1] = 9;   // beyond the table
  model->RunStep(1, 1, 5, 2001);
  EXPECT_DOUBLE_EQ(amounts[1][1], 1.0);
  EXPECT_NEAR(amounts[1][2], 0.1 * 0.5 * 1000.0 / 24.0, 1e-12);
  EXPECT_DOUBLE_EQ(amounts[1][3], 0.0);
  EXPECT_DOUBLE_EQ(amounts[1][4], 0.0);
  EXPECT_DOUBLE_EQ(amounts[2][1], 0.0);
  // The water is added to the input and nowhere else.
  EXPECT_NEAR(SumPrecipitation(), 8 * 0.5 + 1.0 + 0.1 * 0.5 * 1000.0 / 24.0, 1e-12);
  // The next day the list has no entry; a root zone between its limits
  // keeps the amount the step starts with.
  sb1[1][2] = 0.27;
  model->RunStep(1, 2, 5, 2001);
  EXPECT_DOUBLE_EQ(amounts[1][1], 0.0);
  EXPECT_NEAR(amounts[1][2], 0.1 * 0.5 * 1000.0 / 24.0, 1e-12);
  // Wet enough: nothing.
  sb1[1][2] = 0.31;
  model->RunStep(2, 2, 5, 2001);
  EXPECT_DOUBLE_EQ(amounts[1][2], 0.0);
}

TEST_F(irrigation_setup, RiverWaterLowersTheChainAndShortageCutsTheCells) {
  ASSERT_EQ(Make(), 0) << test::ReadFile(cap.dir() / "diag.xml");
  // Subbasin 1 asks a mean 1 mm (two of its four cells get 2 mm), subbasin 2
  // nothing; 0.8 mm is available in subbasin 1.
  codes[1][1] = codes[2][1] = 1;
  rules[1].amount[1] = 48.0;
  max_irrig_rows[0] = {0, 0.8, 5.0};
  model->RunStep(1, 1, 5, 2001);
  const zone_record* demand = model->GetSurfaceWaterDemand();
  ASSERT_NE(demand, nullptr);
  // Withdrawal 0.8 mm over 0.5 km²: 400 m³ a step, 0.4/(0.06·60) m³/s from
  // the channel of subbasin 1 and of subbasin 2 below it.
  const double lost = 0.5 * 0.8 / (0.06 * 60.0);
  EXPECT_NEAR(channels[1].flowm3s, 1.0 - lost, 1e-12);
  EXPECT_NEAR(channels[2].flowm3s, 1.0 - lost, 1e-12);
  EXPECT_NEAR(channels[2].flow_mm[0], (1.0 - lost) * 60.0 * 0.06, 1e-12);
  // The supply factor left for routing: 0.8 mm available for 1 mm asked;
  // subbasin 2 asks nothing (its availability fell to 5 − 0.8·0.5/0.5).
  EXPECT_DOUBLE_EQ(max_irrig_rows[0][1], 0.8);
  EXPECT_DOUBLE_EQ(max_irrig_rows[0][2], 1.0);
  // The cells get their share of what was taken: 2 mm · 0.8, and the
  // demand routing sees is what they got.
  EXPECT_DOUBLE_EQ(amounts[1][1], 1.6);
  EXPECT_DOUBLE_EQ(amounts[2][1], 1.6);
  EXPECT_NEAR(demand[1].cell_count / demand[1].second_weighted_cells, 0.8, 1e-12);
  EXPECT_NEAR(SumPrecipitation(), 8 * 0.5 + 2 * 1.6, 1e-12);
}

TEST_F(irrigation_setup, EnoughRiverWaterIsTakenInFull) {
  ASSERT_EQ(Make(), 0);
  codes[1][1] = 1;
  max_irrig_rows[0] = {0, 10.0, 10.0};
  model->RunStep(1, 1, 5, 2001);
  // The demand of subbasin 1 is 1 mm on one of four cells: a mean 0.25 mm.
  const zone_record& d = model->GetSurfaceWaterDemand()[1];
  EXPECT_NEAR(d.cell_count / d.second_weighted_cells, 0.25, 1e-12);
  EXPECT_DOUBLE_EQ(amounts[1][1], 1.0);
  EXPECT_NEAR(channels[1].flowm3s, 1.0 - 0.5 * 0.25 / 3.6, 1e-12);
  EXPECT_DOUBLE_EQ(max_irrig_rows[0][1], 1.0);
}

// Groundwater rules give at most "Max_Pumping" and ask nothing of the rivers.
TEST_F(irrigation_setup, GroundwaterRulesAreCappedByMaxPumping) {
  rules[1].origin = 1;
  ASSERT_EQ(Make(), 0) << test::ReadFile(cap.dir() / "diag.xml");
  grid max_pumping = store[store.Find("Max_Pumping", true)].data;
  max_pumping[1][1] = 0.4;  // below the rule's 1 mm
  max_pumping[1][2] = 5;
  codes[1][1] = codes[1][2] = 1;
  max_irrig_rows[0] = {0, 0, 0};
  channels[1].flowm3s = 1.0;
  model->RunStep(1, 1, 5, 2001);
  EXPECT_DOUBLE_EQ(amounts[1][1], 0.4);
  EXPECT_DOUBLE_EQ(amounts[1][2], 1.0);
  EXPECT_NEAR(SumPrecipitation(), 8 * 0.5 + 1.4, 1e-12);
  const zone_record& d = model->GetSurfaceWaterDemand()[1];
  EXPECT_EQ(d.cell_count, 0.0);
  EXPECT_EQ(channels[1].flowm3s, 1.0);
}

TEST_F(irrigation_setup, RefusalsAndResponseUnits) {
  // Routing's arrays are required.
  ASSERT_EQ(Make(), 0);
  EXPECT_EQ(test::ThrownCode([&] { model->SetMaxIrrig(nullptr, reservoir_ptr.data()); }),
            kIrrigationNeedsRouting);
  // In a run with response units the module does nothing.
  ASSERT_EQ(Make(1), 0);
  EXPECT_EQ(cap.Find(kWarning, "\"[SpinUp]\"").size(), 1u);
  EXPECT_EQ(model->GetSurfaceWaterDemand(), nullptr);
  codes[1][1] = 1;
  model->RunStep(1, 1, 5, 2001);
  EXPECT_DOUBLE_EQ(amounts[1][1], 0.0);
}

// The most water the rules can put on a cell in an hourly step, by hand:
// the list rule's largest amount, 48 mm a day, is 2 mm; a rule by suction
// fills at most the deepest roots of any vegetation (no land-use table:
// 100 m) over the step's 1/24 of a day, 100,000 / 24 mm. River water only
// counts the rules that take it; the basis says where the bound comes from.
TEST_F(irrigation_setup, MostWaterOfAStepByHand) {
  struct most_case {
    int suction_origin;  // of rule 2: 1 groundwater, 2 river, 0 rule 2 takes nothing (method 0)
    bool river_only;
    double most;        // mm
    const char* basis;  // a fragment of it
  };
  const double roots = 100.0 * 1000 / 24;
  const most_case cases[] = {
      {2, true, roots, "a root zone of 100 m, the deepest roots of any vegetation"},
      {2, false, roots, "the irrigation table's rules apply in a step"},
      {1, true, 2.0, "the largest amount of their calendars"},
      {1, false, roots, "the deepest roots of any vegetation"},
      {0, false, 2.0, "calendars"},
  };
  for (const most_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.suction_origin) + (c.river_only ? " river" : " all"));
    rules[2].origin = c.suction_origin == 0 ? 2 : c.suction_origin;
    rules[2].method = c.suction_origin == 0 ? 0 : 3;
    ASSERT_EQ(Make(), 0);
    std::string basis;
    EXPECT_NEAR(model->MostWaterOfAStep(c.river_only, basis), c.most, 1e-9 * c.most);
    EXPECT_NE(basis.find(c.basis), std::string::npos) << basis;
    EXPECT_EQ(basis.find("root zone") != std::string::npos, c.most == roots) << basis;
    EXPECT_EQ(basis.find("tributary") != std::string::npos, c.river_only) << basis;
  }
  // In a run with response units the rules put nothing on the grid's cells.
  ASSERT_EQ(Make(1), 0);
  std::string basis = "old";
  EXPECT_EQ(model->MostWaterOfAStep(false, basis), 0.0);
  EXPECT_TRUE(basis.empty()) << basis;
}

}  // namespace
}  // namespace tavro
