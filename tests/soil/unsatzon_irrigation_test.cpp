// The soil's side of irrigation: "Max_Pumping" against van Genuchten's
// closed form, the walk that drains layers to field capacity by hand, and
// on small grids the water a column gives up for groundwater irrigation
// (equal to the irrigation, from the layers or off the baseflow), the
// ratio of real to potential transpiration, and equal grids on 1 and 8
// threads.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/waterbal.h"
#include "settings/irrigtab.h"
#include "soil/unsatzon_column_harness.h"
#include "soil/unsatzon_irrigation.h"

namespace tavro {
namespace {

using test::column_harness;
using test::harness_options;

// van Genuchten (1980): water content at suction h (m), m = 1 - 1/n.
double VanGenuchtenTheta(double theta_sat, double theta_res, double alpha, double n, double h) {
  return theta_res + (theta_sat - theta_res) / std::pow(1 + std::pow(alpha * h, n), 1 - 1 / n);
}

// Loam of the harness (0.1 m layers) and a sand of 0.25 m layers.
const std::vector<std::string> kSoils = {
    test::LoamBlock(1, 10), test::SoilBlock(2, 6, 0.25, 1e-4, 0.41, 0.065, 7.5, 1.89)};

double FieldCapacity(int soil) {
  return soil == 1 ? VanGenuchtenTheta(0.43, 0.078, 3.6, 1.56, 3.45)
                   : VanGenuchtenTheta(0.41, 0.065, 7.5, 1.89, 3.45);
}

// --- Max_Pumping ---------------------------------------------------------------------

TEST(soil_irrigation, MaxPumpingIsTheDrainableWaterBelowTheTable) {
  harness_options o;
  o.soils = kSoils;
  column_harness h(o);
  struct max_case {
    int soil, g, counted;  // layers g..n-1 counted
  };
  const double per_layer[3] = {0, 1000 * 0.1 * (0.43 - FieldCapacity(1)),
                               1000 * 0.25 * (0.41 - FieldCapacity(2))};
  for (const max_case& k : {max_case{1, 1, 9}, max_case{1, 4, 6}, max_case{1, 9, 1},
                            max_case{1, 10, 0}, max_case{1, 0, 9}, max_case{2, 2, 4},
                            max_case{2, 6, 0}}) {
    const soil_entry& s = h.soil[static_cast<std::size_t>(k.soil)];
    const int n = k.soil == 1 ? 10 : 6;
    // The soil table's lookup of field capacity is within 1e-4 of the
    // closed form.
    EXPECT_NEAR(MaxPumpingOfColumn(s, n, k.g), k.counted * per_layer[k.soil],
                1e-3 * per_layer[k.soil])
        << "soil " << k.soil << " g " << k.g;
  }
}

// --- draining to field capacity --------------------------------------------------------

TEST(soil_irrigation, DrainWalksDownFromTheTableLayer) {
  harness_options o;
  column_harness h(o);
  const soil_entry& s = h.soil[1];
  const double fc = s.GetThetaFromSuction(3, 3.45);
  const double dt = 100;
  // 3 mm asked of layer 3 (1 mm above field capacity) and layer 4 (10 mm).
  {
    std::vector<double> theta(11, 0.3), withdrawal(11, 0);
    theta[3] = fc + 0.01;
    theta[4] = fc + 0.1;
    int g = 3;
    EXPECT_EQ(DrainToFieldCapacity(s, 10, g, 3e-5, dt, theta.data(), withdrawal.data()), 0);
    EXPECT_EQ(g, 4);
    EXPECT_NEAR(theta[3], fc, 1e-15);
    EXPECT_NEAR(theta[4], fc + 0.08, 1e-15);
    EXPECT_NEAR(withdrawal[3], 1e-5, 1e-18);
    EXPECT_NEAR(withdrawal[4], 2e-5, 1e-18);
    EXPECT_EQ(theta[2], 0.3);
  }
  // Asked more than the column holds above field capacity: a layer below it
  // gives nothing, the table moves to the bottom and the rest comes back.
  {
    std::vector<double> theta(11, fc - 0.01), withdrawal(11, 0);
    theta[9] = fc + 0.02;  // 2 mm
    int g = 7;
    const double rest = DrainToFieldCapacity(s, 10, g, 5e-5, dt, theta.data(), withdrawal.data());
    EXPECT_NEAR(rest, 3e-5, 1e-18);
    EXPECT_EQ(g, 10);
    EXPECT_EQ(withdrawal[7], 0);
    EXPECT_NEAR(withdrawal[9], 2e-5, 1e-18);
    EXPECT_EQ(theta[10], fc - 0.01);
  }
}

// --- the column gives up the groundwater irrigation ---------------------------------

// Rule 1 takes groundwater, rule 2 river water.
std::vector<irrigation_entry> Rules() {
  std::vector<irrigation_entry> rules(3);
  rules[0].code = 2;
  for (int t = 1; t <= 2; ++t) {
    rules[static_cast<std::size_t>(t)].code = t;
    rules[static_cast<std::size_t>(t)].method = 1;
    rules[static_cast<std::size_t>(t)].origin = t;
  }
  return rules;
}

// A grid of columns with rules, run step by step as the application does:
// the irrigation model's amounts (and its addition to the input), the
// sub-steps, then ComputeMaxPumping.
struct irrigated_grid {
  explicit irrigated_grid(int rows, int cols, int sub_steps, int method = 2)
      : rules(Rules()), h(Options(rows, cols, sub_steps, method, rules.data())) {
    codes = h.Add("irrigation_codes", test::kHarnessNodata);
  }
  static harness_options Options(int rows, int cols, int sub_steps, int method,
                                 irrigation_entry* table) {
    harness_options o;
    o.nrows = rows;
    o.ncols = cols;
    o.sub_steps = sub_steps;
    o.method = method;
    o.irrigation = table;
    return o;
  }
  // Layers 1..wet_from-1 at field capacity + above, layers from wet_from
  // saturated (wet_from > n: none).
  void SetColumn(int r, int c, double above, int wet_from) {
    unsatzonmodellklasse& m = *h.model;
    const soil_entry& s = h.soil[1];
    double* theta = m.StateStack(kStateTheta)[r][c];
    const double fc = s.GetThetaFromSuction(1, 3.45);
    for (int j = 1; j <= 10; ++j) theta[j] = j >= wet_from ? s.layers[j].theta_sat : fc + above;
    const int g = std::min(10, wet_from);
    m.StateGrid(kStateGwLevel)[r][c] = g;
    m.StateGrid(kStateGwDistance)[r][c] = -0.1 * (wet_from - 1);
    m.StateGrid(kStateThetaGw)[r][c] = fc;
  }
  // One step: amounts[r][c] (mm) put on the rule cells and added to rain.
  void Step(const std::vector<std::vector<double>>& amounts, double rain, int threads = 0) {
    grid given = h.model->ExchangeGrid(kExchangeIrrigation);
    for (int r = 1; r <= h.o_.nrows; ++r)
      for (int c = 1; c <= h.o_.ncols; ++c) {
        const double a = amounts[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c - 1)];
        given[r][c] = a;
        h.input[r][c] = rain + a;
      }
    h.ResetEvapotranspiration();
    for (int s = 0; s < h.o_.sub_steps; ++s) {
      h.SubStep(threads);
      AddOutflows();
    }
    h.model->ComputeMaxPumping();
  }
  // Per cell: what left it in the sub-step (mm), added to the step's sums.
  void AddOutflows() {
    unsatzonmodellklasse& m = *h.model;
    for (int r = 1; r <= h.o_.nrows; ++r)
      for (int c = 1; c <= h.o_.ncols; ++c) {
        const std::size_t i = static_cast<std::size_t>((r - 1) * h.o_.ncols + c - 1);
        if (out.size() <= i) out.resize(i + 1, 0), baseflow.resize(i + 1, 0);
        out[i] += m.ExchangeGrid(kExchangeDirect)[r][c] + m.ExchangeGrid(kExchangeInterflow)[r][c] +
                  m.StateGrid(kStateBaseflow)[r][c];
        baseflow[i] += m.StateGrid(kStateBaseflow)[r][c];
      }
  }

  std::vector<irrigation_entry> rules;
  column_harness h;
  grid codes = nullptr;
  std::vector<double> out, baseflow;  // per cell, summed over sub-steps
};

// Each column's balance over a step of two sub-steps: input (rain and
// irrigation) - (evapotranspiration + direct runoff + interflow + booked
// baseflow) - groundwater irrigation = the change of its water. The
// groundwater irrigation comes from the layers below the table while they
// hold water above field capacity, the rest off the baseflow; river water
// is not taken from the soil.
TEST(soil_irrigation, ColumnGivesUpTheGroundwaterIrrigation) {
  irrigated_grid ig(2, 3, 2);
  column_harness& h = ig.h;
  // Cells: (1,1) saturated from layer 4; (1,2) below field capacity
  // throughout; (1,3) below it but layer 10 (1 mm above); (2,1) saturated
  // from layer 8; (2,2) river water; (2,3) no rule.
  ig.codes[1][1] = ig.codes[1][2] = ig.codes[1][3] = ig.codes[2][1] = 1;
  ig.codes[2][2] = 2;
  ASSERT_EQ(h.Make(), 0);
  unsatzonmodellklasse& m = *h.model;
  ig.SetColumn(1, 1, 0.05, 4);
  ig.SetColumn(1, 2, -0.02, 11);
  ig.SetColumn(1, 3, -0.02, 11);
  m.StateStack(kStateTheta)[1][3][10] = h.soil[1].GetThetaFromSuction(10, 3.45) + 0.01;
  ig.SetColumn(2, 1, 0.02, 8);
  ig.SetColumn(2, 2, 0.02, 8);
  ig.SetColumn(2, 3, 0.02, 8);
  const std::vector<std::vector<double>> amounts = {{4, 4, 4}, {6, 3, 0}};
  const double pumped[2][3] = {{4, 4, 4}, {6, 0, 0}};
  std::vector<double> before;
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= 3; ++c) before.push_back(h.ColumnWater(r, c));
  ig.Step(amounts, 0.5);
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= 3; ++c) {
      const std::size_t i = static_cast<std::size_t>((r - 1) * 3 + c - 1);
      const double P = pumped[r - 1][c - 1];
      EXPECT_EQ(m.GroundwaterIrrigationGrid()[r][c], P) << r << "," << c;
      EXPECT_EQ(m.ExchangeGrid(kExchangeIrrigation)[r][c], 0) << r << "," << c;
      const double in = 0.5 + amounts[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c - 1)];
      const double et = h.Named("real_transpiration1")[r][c] + h.Named("real_evaporation")[r][c];
      const double change = h.ColumnWater(r, c) - before[i];
      EXPECT_NEAR(BalanceResidual(in, et + ig.out[i] + P, change), 0, 1e-9)
          << r << "," << c << ": in " << in << " out " << ig.out[i] << " change " << change;
    }
  // Wet columns give it all from their layers: no baseflow is taken.
  EXPECT_NEAR(ig.baseflow[0], 0, 1e-12);
  EXPECT_NEAR(ig.baseflow[3], 0, 1e-12);
  // A column below field capacity gives nothing: it all comes off the
  // baseflow.
  EXPECT_NEAR(ig.baseflow[1], -4, 1e-12);
  // One with 1 mm above field capacity gives that mm.
  EXPECT_NEAR(ig.baseflow[2], -3, 1e-6);
  // "Max_Pumping" follows the tables the step left: a column without
  // saturated layers has its table in the last layer.
  EXPECT_EQ(m.ExchangeGrid(kExchangeMaxPumping)[1][2], 0);
  EXPECT_GT(m.ExchangeGrid(kExchangeMaxPumping)[1][1], 100);

  // The next step reads its own amounts: none pumped where none is given.
  ig.out.assign(6, 0);
  ig.baseflow.assign(6, 0);
  ig.Step({{0, 2, 0}, {0, 0, 0}}, 0);
  EXPECT_EQ(m.GroundwaterIrrigationGrid()[1][1], 0);
  EXPECT_EQ(m.GroundwaterIrrigationGrid()[1][2], 2);
  EXPECT_NEAR(ig.baseflow[1], -2, 1e-12);
}

// A fully glacierized cell is not computed: the groundwater pumped onto it
// comes off its baseflow, share by share over the sub-steps.
TEST(soil_irrigation, GlacierizedCellGivesItOffItsBaseflow) {
  irrigated_grid ig(1, 2, 2);
  column_harness& h = ig.h;
  grid ice = h.Add("ice_firn", 1);
  ice[1][2] = 0;
  ig.codes[1][1] = ig.codes[1][2] = 1;
  ASSERT_EQ(h.Make(), 0);
  ig.SetColumn(1, 2, 0.05, 4);
  ig.Step({{3, 3}}, 0);
  EXPECT_NEAR(ig.baseflow[0], -3, 1e-12);
  EXPECT_NEAR(ig.baseflow[1], 0, 1e-12);
}

// Without irrigation the soil keeps no copy; "ETR2ETP" is the ratio of real
// to potential transpiration of a cell drier than its upper content, else 1.
TEST(soil_irrigation, TranspirationRatioForDemandRules) {
  {
    harness_options o;
    column_harness h(o);
    ASSERT_EQ(h.Make(), 0);
    EXPECT_EQ(h.model->GroundwaterIrrigationGrid(), nullptr);
    EXPECT_EQ(h.model->ExchangeGrid(kExchangeMaxPumping), nullptr);
  }
  irrigated_grid ig(1, 2, 1);
  column_harness& h = ig.h;
  ig.codes[1][1] = ig.codes[1][2] = 2;
  ASSERT_EQ(h.Make(), 0);
  unsatzonmodellklasse& m = *h.model;
  ig.SetColumn(1, 1, -0.03, 11);
  ig.SetColumn(1, 2, 0.2, 3);
  h.Fill(h.pot_transpiration, 2);
  h.Fill(h.pot_transpiration0, 2);
  // Cell 2 is wetter than its upper content.
  m.ExchangeGrid(kExchangeSbHigh)[1][1] = 0.4;
  m.ExchangeGrid(kExchangeSbHigh)[1][2] = 0.1;
  ig.Step({{0, 0}}, 0);
  const double real = h.Named("real_transpiration1")[1][1];
  EXPECT_GT(real, 0);
  EXPECT_LT(real, 2);
  EXPECT_DOUBLE_EQ(h.Named("ETR2ETP")[1][1], real / 2);
  EXPECT_EQ(h.Named("ETR2ETP")[1][2], 1);
}

// A code of 0 or below marks a cell without irrigation (the settings' code
// check lets it through), so it gets no rule contents; a code beyond the
// table ends the set-up with 31.
TEST(soil_irrigation, CodesOutsideTheTable) {
  struct code_case {
    double code;
    int error;
  };
  for (const code_case k : {code_case{0, 0}, code_case{-1, 0}, code_case{3, kErrCodeNotInTable}}) {
    irrigated_grid ig(1, 2, 1);
    ig.codes[1][1] = k.code;
    ig.codes[1][2] = 1;
    ASSERT_EQ(ig.h.Make(), k.error) << k.code;
    if (k.error != 0) continue;
    const grid low = ig.h.model->ExchangeGrid(kExchangeSbLow);
    EXPECT_LE(low[1][1], 0) << k.code;  // left as it was: no threshold
    EXPECT_GT(low[1][2], 0) << k.code;
  }
}

// The withdrawal runs in the soil's row loop: 1 and 8 threads give the same
// grids, bit for bit.
TEST(soil_irrigation, OneAndEightThreadsGiveTheSameGrids) {
  const int rows = 10, cols = 12;
  const auto run = [&](int threads) {
    irrigated_grid ig(rows, cols, 2, 3);
    for (int r = 1; r <= rows; ++r)
      for (int c = 1; c <= cols; ++c) ig.codes[r][c] = (r + c) % 3 == 0 ? 2 : 1;
    EXPECT_EQ(ig.h.Make(), 0);
    for (int r = 1; r <= rows; ++r)
      for (int c = 1; c <= cols; ++c) ig.SetColumn(r, c, 0.01 * ((r * c) % 7) - 0.02, 3 + (r + 2 * c) % 9);
    for (int step = 0; step < 6; ++step) {
      std::vector<std::vector<double>> a(rows, std::vector<double>(cols));
      for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) a[r][c] = ((r + c + step) % 5) * 1.5;
      ig.Step(a, step % 2 ? 1.0 : 0.0, threads);
    }
    unsatzonmodellklasse& m = *ig.h.model;
    std::vector<double> v;
    for (int r = 1; r <= rows; ++r)
      for (int c = 1; c <= cols; ++c) {
        for (int j = 1; j <= 10; ++j) v.push_back(m.StateStack(kStateTheta)[r][c][j]);
        for (grid g : {m.StateGrid(kStateBaseflow), m.StateGrid(kStateGwLevel),
                       m.GroundwaterIrrigationGrid(), m.ExchangeGrid(kExchangeMaxPumping),
                       ig.h.Named("ETR2ETP")})
          v.push_back(g[r][c]);
      }
    return v;
  };
  const std::vector<double> one = run(1);
  test::ExpectBitwiseEqual(run(8), one, "groundwater irrigation");
}

}  // namespace
}  // namespace tavro
