// The external groundwater table on soil columns: rise and fall within a
// layer and across layers by hand calculation on a loam (theta_sat 0.43,
// field capacity 0.163271), a table below the profile held at its bottom,
// "Balance" always the water the layers gained; on the model, cells
// without a value, the clamp in "GWTableExtern" and the external-table flag.
#include "soil/unsatzon_gwextern.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "soil/unsatzon_column_harness.h"
#include "soil/unsatzon_richards.h"

namespace tavro {
namespace {

constexpr double kThetaSat = 0.43;
constexpr double kFieldCapacity = 0.163271;

struct column_case {
  std::string name;
  std::vector<double> thickness;  // layers 1..n
  double theta;                   // every layer
  int g;
  double T, E;  // m above the bottom of the profile
  double balance_mm;
  int new_g;
  double table;  // applied, m above the bottom
};

TEST(ExternalTable, RiseFallClampAndBalance) {
  const column_case cases[] = {
      // 0.5-m layer at 0.39: a rise of 0.3 m fills 0.04 x 0.3 m.
      {"rise within the layer", {0.5}, 0.39, 1, 0.1, 0.4, 12.0, 1, 0.4},
      // A fall of 0.3 m drains (0.43 - 0.163271) x 0.3 m.
      {"fall within the layer", {0.5}, 0.39, 1, 0.4, 0.1, -1000 * 0.266729 * 0.3, 1, 0.1},
      // 0.1-m layers, table 0.05 m above the bottom of layer 3 rising to
      // 0.25 m above it (into layer 1): layer 3 fills 0.04 x 0.1 m (4 mm,
      // not 0.04 x 0.2 m), layer 2 4 mm, layer 1 0.05 m of it, 2 mm.
      {"rise across layers", {0.1, 0.1, 0.1}, 0.39, 3, 0.05, 0.25, 10.0, 1, 0.25},
      // Falling from layer 1 into layer 3: 0.02 m of layer 1, all of layer
      // 2, 0.05 m of layer 3.
      {"fall across layers", {0.1, 0.1, 0.1}, 0.39, 1, 0.28, 0.05,
       -1000 * 0.266729 * (0.08 + 0.1 + 0.05), 3, 0.05},
      // Below the profile: held at its bottom, the whole of layer 2 drains.
      {"below the bottom", {0.1, 0.1}, 0.43, 2, 0.1, -0.5, -1000 * 0.266729 * 0.1, 2, 0.0},
      // Above the surface of a one-layer column: at most saturation.
      {"above the surface", {0.2}, 0.40, 1, 0.1, 0.5, 1000 * 0.03 * 0.2, 1, 0.5},
  };
  for (const column_case& t : cases) {
    const int n = static_cast<int>(t.thickness.size());
    std::vector<double> dz(1, 0), b(static_cast<std::size_t>(n) + 1), theta(1, 0);
    std::vector<double> sat(static_cast<std::size_t>(n) + 1, kThetaSat);
    std::vector<double> fc(static_cast<std::size_t>(n) + 1, kFieldCapacity);
    dz.insert(dz.end(), t.thickness.begin(), t.thickness.end());
    theta.resize(static_cast<std::size_t>(n) + 1, t.theta);
    double depth = 0;
    for (double d : t.thickness) depth += d;
    b[0] = depth;
    for (int k = 1; k <= n; ++k) b[static_cast<std::size_t>(k)] = b[static_cast<std::size_t>(k) - 1] - dz[static_cast<std::size_t>(k)];
    const std::vector<double> before = theta;
    const external_table_column col{n, b.data(), theta.data(), sat.data(), fc.data(), dz.data()};
    const external_table_result r = ApplyExternalTableToColumn(col, t.g, t.T, t.E);
    EXPECT_NEAR(r.balance_mm, t.balance_mm, 1e-3) << t.name;
    EXPECT_EQ(r.g, t.new_g) << t.name;
    EXPECT_NEAR(r.table, t.table, 1e-12) << t.name;
    double change = 0;
    for (int k = 1; k <= n; ++k) {
      const std::size_t i = static_cast<std::size_t>(k);
      change += (theta[i] - before[i]) * dz[i];
      EXPECT_LE(theta[i], kThetaSat + 1e-12) << t.name << " layer " << k;
    }
    EXPECT_NEAR(r.balance_mm, 1000 * change, 1e-9) << t.name;
  }
}

// On the model: a cell without an external value keeps its state with
// "Balance" 0, a cell outside the zones gets nodata, a table below the
// profile is written back as the profile bottom; "Balance" is the change
// of the "theta" stack and the flag is set.
TEST(ExternalTable, AppliedToTheModelGrids) {
  test::harness_options o;
  o.ncols = 3;
  test::column_harness h(o);
  h.zones[1][3] = test::kHarnessNodata;
  ASSERT_EQ(h.Make(), 0) << test::ReadFile(h.cap.dir() / "diag.xml");
  unsatzonmodellklasse& m = *h.model;
  const int n = m.LayerCount();
  grid external = h.Named("GWTableExtern");
  grid balance = h.Named("Balance");
  external[1][1] = test::kHarnessNodata;
  const double* z = m.StateStack(kStateGeodetic)[1][2];
  external[1][2] = z[n] - 3;  // 3 m below the bottom
  std::vector<double> before(m.StateStack(kStateTheta)[1][1], m.StateStack(kStateTheta)[1][1] + n + 1);
  const double water_before = h.ColumnWater(1, 2);
  EXPECT_FALSE(m.ExternalTableApplied());
  m.ApplyExternalGroundwaterTable(60);
  EXPECT_TRUE(m.ExternalTableApplied());

  EXPECT_EQ(balance[1][1], 0);
  for (int k = 1; k <= n; ++k) EXPECT_EQ(m.StateStack(kStateTheta)[1][1][k], before[static_cast<std::size_t>(k)]);
  EXPECT_NEAR(balance[1][2], h.ColumnWater(1, 2) - water_before, 1e-9);
  EXPECT_LT(balance[1][2], 0);
  EXPECT_DOUBLE_EQ(external[1][2], z[n]);
  EXPECT_EQ(m.StateGrid(kStateGwLevel)[1][2], n);
  EXPECT_DOUBLE_EQ(m.StateGrid(kStateGwDistance)[1][2], z[n] - z[0]);
  EXPECT_EQ(m.StateGrid(kStateBaseflow)[1][2], 0);
  for (soil_state_grid g : {kStateGwDistance, kStateBaseflow})
    EXPECT_EQ(m.StateGrid(g)[1][3], test::kHarnessNodata);
  EXPECT_EQ(balance[1][3], test::kHarnessNodata);
}

}  // namespace
}  // namespace tavro
