// Richards operators of one column: the interface conductivity, the head
// reversal limit, the redistribution of a saturated top layer and the
// relaxation of the iterate.
#include "soil/unsatzon_richards.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "soil/unsatzon_column_harness.h"
#include "tables/soiltab.h"

namespace tavro {
namespace {

// A loam column of n layers of 0.1 m with its surface at 100 m.
struct column_fixture : test::loam_column {
  explicit column_fixture(int layers = 4) : loam_column(layers, 0.3) {
    col.g = n;
    col.gw_distance = -0.1 * n;
  }
  void Start() {
    for (int j = 0; j <= n; ++j)
      work.theta_start[j] = work.theta_iterate[j] = work.theta_trial[j] = theta[static_cast<std::size_t>(j)];
  }
};

// The smaller relative conductivity is raised to 1/maxratio of the larger;
// above the table the larger conductivity counts, from the layer above the
// table on their thickness-weighted harmonic mean.
TEST(richards_operators, InterfaceConductivity) {
  struct conductivity_case {
    const char* name;
    double k1, k2, dz1, dz2;
    bool above;
    double expected;
  };
  const double h = 2 * 1e-3 / (1 + 1e-3);  // harmonic mean of 1e-3 and 1
  for (const conductivity_case& t : {
           conductivity_case{"raised, above the table", 1e-6, 1, 0.1, 0.1, true, 1},
           conductivity_case{"raised, harmonic", 1e-6, 1, 0.1, 0.1, false, h},
           conductivity_case{"raised the other way", 1, 1e-6, 0.1, 0.1, false, h},
           conductivity_case{"weighted by thickness", 0.2, 0.1, 0.1, 0.3, false,
                             0.2 * 0.1 * 0.4 / (0.1 * 0.1 + 0.2 * 0.3)},
           conductivity_case{"both zero", 0, 0, 0.1, 0.1, false, 0},
           conductivity_case{"both zero above", 0, 0, 0.1, 0.1, true, 0},
       })
    EXPECT_NEAR(InterfaceConductivity(t.k1, t.k2, 1000, 1, 1, t.dz1, t.dz2, t.above), t.expected,
                1e-15)
        << t.name;
  // The layer's own saturated conductivities scale the two sides.
  EXPECT_NEAR(InterfaceConductivity(0.5, 0.5, 1000, 2e-6, 1e-6, 0.1, 0.1, true), 1e-6, 1e-21);
}

// The new iterate: the mean of the previous and new content in iterations
// 1 to 3; from iteration 4 on the new content weighs 1 / (iteration - 2).
TEST(richards_operators, RelaxationOfTheIterate) {
  struct relax_case {
    int iteration;
    double weight;  // of the new content
    bool from_previous_content;
  };
  for (const relax_case& t : {relax_case{1, 0.5, true}, relax_case{3, 0.5, true},
                              relax_case{4, 0.5, false}, relax_case{10, 1.0 / 8, false}}) {
    column_fixture f;
    f.Start();
    f.theta[1] = 0.31;            // the previous iterate
    f.work.theta_iterate[1] = 0.29;  // the previous relaxed iterate
    // 1 mm of water into layer 1 over 1000 s: theta 0.3 -> 0.31 from the start.
    const double dt = 1000;
    f.q_down[0] = -1e-6;
    const double error = UpdateThetaAndError(f.col, t.iteration, dt);
    const double fresh = 0.3 + 1e-6 * dt / 0.1;
    EXPECT_NEAR(f.theta[1], fresh, 1e-15);
    const double base = t.from_previous_content ? 0.31 : 0.29;
    EXPECT_NEAR(f.work.theta_iterate[1], base + t.weight * (fresh - base), 1e-15) << t.iteration;
    EXPECT_NEAR(error, std::fabs(0.31 - fresh), 1e-15);
  }
}

// A flux that reverses the head order by less than 1 mm passes unchanged;
// a larger one is cut back until the heads meet within 1 mm.
TEST(richards_operators, FluxLimitedAgainstHeadReversal) {
  column_fixture f;
  f.Start();
  const double dt = 3600;
  // Layer 1 wetter (higher head) than layer 2: the flux runs downward.
  f.work.theta_start[1] = 0.35;
  f.work.theta_start[2] = 0.25;
  const auto head = [&](int k, double content) {
    return (f.z[static_cast<std::size_t>(k) - 1] + f.z[static_cast<std::size_t>(k)]) / 2 -
           f.soil.GetSuctionFromTheta(k, content);
  };
  f.heads[1] = head(1, 0.35);
  f.heads[2] = head(2, 0.25);
  ASSERT_GT(f.heads[1], f.heads[2]);
  f.q_down[1] = -1e-9;  // small: the order holds
  EXPECT_EQ(LimitInterlayerFlux(f.col, 1, dt), -1e-9);
  f.q_down[1] = -1e-5;  // 36 mm in an hour would reverse the heads
  const double limited = LimitInterlayerFlux(f.col, 1, dt);
  EXPECT_GT(limited, -1e-5);
  EXPECT_LT(limited, 0);
  const double new1 = head(1, 0.35 + limited * dt / 0.1);
  const double new2 = head(2, 0.25 - limited * dt / 0.1);
  EXPECT_LE(std::fabs(new1 - new2), 0.001 + 1e-12);
}

// Rain on a saturated top layer: the surface flux is raised until layer 1
// holds exactly its saturated content; the rest stays at the surface.
TEST(richards_operators, SaturatedTopLayerSendsRainBack) {
  column_fixture f;
  f.theta[1] = 0.43;
  f.Start();
  for (int j = 1; j <= f.n; ++j)
    f.heads[j] = (f.z[static_cast<std::size_t>(j) - 1] + f.z[static_cast<std::size_t>(j)]) / 2 -
                 f.soil.GetSuctionFromTheta(j, f.theta[static_cast<std::size_t>(j)]);
  const double dt = 3600;
  const double rain = 2e-5;  // 72 mm/h, far above what the loam takes
  richards_rates rates;
  AssembleFluxes(f.col, rain, dt, rates);
  RedistributeOversaturation(f.col, 10, dt, rates);
  EXPECT_GT(f.q_down[0], -rain);
  EXPECT_NEAR(LayerBalance(f.col, 1, dt), 0.43, 1e-12);
}

// Below the groundwater layer the interface takes the saturated
// conductivity, whatever the water content.
TEST(richards_operators, BelowTheTableSaturatedConductivity) {
  column_fixture f;
  f.col.g = 1;
  f.theta[2] = 0.43;  // layers 3 and 4 stay at 0.3, far below saturation
  f.Start();
  f.heads[1] = f.heads[2] = 99.6005;  // 0.5 mm above the heads below: a small
  f.heads[3] = f.heads[4] = 99.6;     // downward flux across interface 2
  richards_rates rates;
  AssembleFluxes(f.col, 0, 60, rates);
  EXPECT_NEAR(f.q_down[2], -f.soil.ksat[2] * 0.0005 / 0.1, 1e-18);
  EXPECT_LT(f.soil.GetKRelFromTheta(3, 0.3, 1.0), 0.1);
}

}  // namespace
}  // namespace tavro
