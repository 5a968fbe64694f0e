// Richards operators of one column: the interface conductivity, the head
// reversal limit, the redistribution of a saturated top layer, the new
// water content, and the iteration of a near-saturated column.
#include "soil/unsatzon_richards.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "soil/unsatzon_column_harness.h"
#include "support/ammer_column.h"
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
  // Every layer at content, a drain 10 m apart in layer 1 of a 100 m cell.
  void DrainedAt(double content) {
    for (int j = 1; j <= n; ++j) theta[static_cast<std::size_t>(j)] = content;
    Start();
    col.drainage_level = 1;
    col.drainage_distance = 10;
    col.cellsize = 100;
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

// The new water content is the balance of the fluxes; the error is the
// largest change since the previous iteration; the iterate the fluxes were
// taken at is left to the iteration.
TEST(richards_operators, NewContentFromTheFluxes) {
  column_fixture f;
  f.Start();
  f.theta[1] = 0.31;               // the previous iteration's content
  f.work.theta_iterate[1] = 0.29;  // the iterate the fluxes were taken at
  // 1 mm of water into layer 1 over 1000 s, 0.5 mm of it on into layer 2.
  const double dt = 1000;
  f.q_down[0] = -1e-6;
  f.q_down[1] = -5e-7;
  const double error = UpdateThetaAndError(f.col, dt);
  EXPECT_NEAR(f.theta[1], 0.3 + 0.5e-3 / 0.1, 1e-15);
  EXPECT_NEAR(f.theta[2], 0.3 + 0.5e-3 / 0.1, 1e-15);
  EXPECT_NEAR(error, 0.005, 1e-15);  // layer 2, from 0.3
  EXPECT_EQ(f.work.theta_iterate[1], 0.29);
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

// What the limiter gives for a random column, checked against the heads it
// leaves: the flux unchanged where the heads do not reverse beyond 1 mm;
// else the flux scaled by a factor in (0, 1] at which the heads stand
// reversed by just that 1 mm (or would, but for a jump of the suction); or,
// where the heads stay reversed beyond it with the flux cut to nothing, the
// flux halved 51 times. The lateral outflow is never scaled. Over columns
// of every kind: fluxes up and down, with and without lateral outflow (also
// larger than an upward flux), wet and dry layers, a loam, a sand and a
// clay, thin and thick layers, long and short steps.
TEST(richards_operators, FluxLimiterHoldsTheHeadsAtItsBand) {
  struct soil_case {
    const char* name;
    double theta_sat, theta_res, alpha, n, thickness;
  };
  int unchanged = 0, limited = 0, cut = 0;
  for (const soil_case& s : {soil_case{"loam", 0.43, 0.078, 3.6, 1.56, 0.1},
                             soil_case{"sand", 0.43, 0.045, 14.5, 2.68, 0.02},
                             soil_case{"clay", 0.38, 0.068, 0.8, 1.09, 0.5}}) {
    test::loam_column f(4, 0.3);
    f.soil = soil_entry{};
    f.soil.ReadBlockEntry(nullptr, test::SoilBlock(1, 4, s.thickness, 1e-5, s.theta_sat,
                                                   s.theta_res, s.alpha, s.n));
    f.col.dz = f.soil.thickness.data();
    f.col.ksat = f.soil.ksat.data();
    for (int j = 1; j <= 4; ++j) f.z[static_cast<std::size_t>(j)] = 100 - s.thickness * j;
    std::mt19937_64 random(2024);
    const auto uniform = [&random](double low, double high) {
      return std::uniform_real_distribution<double>(low, high)(random);
    };
    const auto centre = [&](int j) {
      return (f.z[static_cast<std::size_t>(j) - 1] + f.z[static_cast<std::size_t>(j)]) / 2;
    };
    for (int sample = 0; sample < 20000; ++sample) {
      // Kinds of sample: no lateral outflow; some; an upward flux below a
      // larger lateral outflow of its layer.
      const int kind = sample % 3;
      const int k = 1 + (sample / 3) % 2;
      const std::size_t ki = static_cast<std::size_t>(k);
      const double dt = sample % 5 == 0 ? 60 : 3600;
      const double range = s.theta_sat - s.theta_res;
      for (int j = 1; j <= 4; ++j) {
        f.work.theta_start[j] = s.theta_res + range * uniform(0, 1);
        f.work.lateral_outflow[j] = f.work.lateral_settled[j] =
            kind == 0 ? 0 : uniform(0, kind == 1 ? 3e-6 : 3e-5);
        f.heads[static_cast<std::size_t>(j)] =
            centre(j) - f.soil.GetSuctionFromTheta(j, f.work.theta_start[j]);
      }
      for (int j = 0; j <= 3; ++j) f.q_down[static_cast<std::size_t>(j)] = uniform(-1e-5, 1e-5);
      if (kind == 2) f.q_down[ki] = uniform(0, 3e-6);
      const double q0 = f.q_down[ki];
      const double l0 = f.work.lateral_outflow[k];
      const double q_above = f.q_down[ki - 1], q_below = f.q_down[ki + 1];
      const double l_below = f.work.lateral_outflow[k + 1];
      const double dz1 = f.soil.thickness[k], dz2 = f.soil.thickness[k + 1];
      // The heads the step leaves with flux q: the lower minus the upper
      // one, signed so that a reversal of the heads' order is positive.
      const double order = f.heads[ki] - f.heads[ki + 1];
      const double orientation = order > 0 ? 1 : -1;
      const auto reversal = [&](double q) {
        const double upper = f.work.theta_start[k] + (q - l0 - q_above) * dt / dz1;
        const double lower = f.work.theta_start[k + 1] + (q_below - l_below - q) * dt / dz2;
        return orientation * ((centre(k + 1) - f.soil.GetSuctionFromTheta(k + 1, lower)) -
                              (centre(k) - f.soil.GetSuctionFromTheta(k, upper)));
      };
      // An upward flux that would fill layer k past saturation rises no
      // more than the space the layer held free.
      double q1 = q0;
      if (q0 > 0 && f.work.theta_start[k] + (q0 - l0 - q_above) * dt / dz1 > s.theta_sat)
        q1 = std::min(q0, std::fabs(s.theta_sat - f.work.theta_start[k]) * dz1 / dt);
      const double flux = LimitInterlayerFlux(f.col, k, dt);
      ASSERT_EQ(f.work.lateral_outflow[k], l0) << s.name << " sample " << sample;
      if (order == 0 || !(reversal(q1) > 0.001)) {
        ++unchanged;
        ASSERT_EQ(flux, q1) << s.name << " sample " << sample;
        continue;
      }
      const double t_end = std::ldexp(1.0, -51);
      if (reversal(q1 * t_end) > 0.001) {
        ++cut;
        ASSERT_EQ(flux, q1 * t_end) << s.name << " sample " << sample;
        continue;
      }
      ++limited;
      const double t = flux / q1;
      ASSERT_GT(t, 0) << s.name << " sample " << sample;
      ASSERT_LE(t, 1) << s.name << " sample " << sample;
      // The heads reverse by no more than the band, and a factor larger by
      // a billionth would reverse them by it (to the nanometre the search
      // asks; a suction table jumps to 0 at its first knot: there the flux
      // stops at the jump).
      ASSERT_LE(reversal(flux), 0.001 + 2e-9) << s.name << " sample " << sample;
      ASSERT_GE(reversal(q1 * t * (1 + 1e-9)), 0.001 - 2e-9) << s.name << " sample " << sample;
    }
  }
  // The samples reach every way through the limiter.
  EXPECT_GT(unchanged, 1000);
  EXPECT_GT(limited, 1000);
  EXPECT_GT(cut, 1000);
}

// Layer 2 nearly full (0.42 of 0.43) under a dry layer 1, layer 3 full:
// layer 3 receives far more from below than it can give, so it stays full
// (suction 0) with its head above that of layer 2's water, which the limiter
// then never cuts; 1e-6 m/s leaves layer 2 upward.
void DrawUpIntoANearlyFullLayer(column_fixture& f) {
  f.theta = {0.3, 0.3, 0.42, 0.43};
  f.Start();
  f.heads[2] = 90;
  f.heads[3] = 99;
  f.q_down[3] = 1e-3;
  f.q_down[1] = 1e-6;
}

// That column over an hour, with the layers' unfrozen fractions: the space
// layer 2 held free at the start as a flux, and the flux rising into it
// that leaves it just full.
struct nearly_full_layer {
  explicit nearly_full_layer(std::vector<double> fractions) : unfrozen(std::move(fractions)) {
    DrawUpIntoANearlyFullLayer(f);
    f.col.unfrozen = unfrozen.data();
    fills = space + f.q_down[1];
  }
  column_fixture f{3};
  double dt = 3600;
  std::vector<double> unfrozen;
  double space = (0.43 - 0.42) * 0.1 / dt;
  double fills = 0;
};

// Where a frozen layer fills up from below while water leaves it through
// its top, the flux rising into it grows with its Darcy flux until the
// layer would end full, and then stays at the flux that leaves it full: it
// never falls. (Cut to the space the layer held free at the start once
// the layer would overflow, it fell there from the flux that fills the
// layer to that space, and the equations of a column drawn upward by the
// suction of frozen layers had two solutions.)
TEST(richards_operators, FrozenLayerFillsWithoutAJumpOfItsInflow) {
  nearly_full_layer c({1, 1, 0.5, 1});
  column_fixture& f = c.f;
  const double dt = c.dt, fills = c.fills;
  double previous = 0;
  for (int i = 1; i <= 400; ++i) {
    const double darcy = i * 1e-8;
    f.q_down[2] = darcy;
    const double flux = LimitInterlayerFlux(f.col, 2, dt);
    EXPECT_GE(flux, previous) << "Darcy flux " << darcy;
    EXPECT_NEAR(flux, std::min(darcy, fills), 1e-20) << "Darcy flux " << darcy;
    previous = flux;
  }
  // Layer 2 ends just full.
  EXPECT_NEAR(0.42 + (previous - f.q_down[1]) * dt / 0.1, 0.43, 1e-12);
}

// The saturation cap does not jump where a layer freezes: a layer that
// thaws takes the free space it held at the start, as an unfrozen layer
// does, and a frozen one the flux that leaves it full; the first hundredth
// of frozen water moves the cap from the one to the other in proportion.
// (The frozen cap once applied to the first trace of ice whole: a layer a
// billionth frozen took the water of its outflow through the top in full,
// a thawed one none of it.)
TEST(richards_operators, SaturationCapDoesNotJumpWhereALayerFreezes) {
  nearly_full_layer c({1, 1, 1, 1});
  column_fixture& f = c.f;
  const double dt = c.dt, space = c.space, fills = c.fills;
  const auto capped = [&](double fraction) {
    c.unfrozen[2] = fraction;
    f.q_down[2] = 10 * fills;
    return LimitInterlayerFlux(f.col, 2, dt);
  };
  EXPECT_NEAR(capped(1), space, 1e-20);
  EXPECT_NEAR(capped(1 - 1e-9), space, 1e-6 * fills);
  // Until the limiter guards the heads of layer 2's unfrozen water (from
  // about 0.996 on here) the cap is the share of the frozen one; the flux
  // never moves by more than that share's step.
  double previous = space;
  for (int i = 1; i <= 200; ++i) {
    const double fraction = 1 - i * 1e-4;
    const double flux = capped(fraction);
    if (fraction > 0.997) {
      EXPECT_NEAR(flux, space + (1 - fraction) / 0.01 * (fills - space), 1e-9 * fills) << fraction;
    }
    EXPECT_GE(flux, previous) << fraction;
    EXPECT_LE(flux - previous, 1e-4 / 0.01 * (fills - space) * (1 + 1e-9)) << fraction;
    previous = flux;
  }
}

// Ice does not drain: a frozen layer whose unfrozen water stands at field
// capacity gives no lateral outflow, however much ice it holds, and above
// it only what its unfrozen water holds beyond field capacity. (Drained of
// all its water, a frozen layer's outflow jumped from nothing to much
// where its head, which is that of its unfrozen water, passed field
// capacity.)
TEST(richards_operators, FrozenLayerDrainsOnlyItsUnfrozenWater) {
  column_fixture f(3);
  const double dt = 3600;
  f.soil = soil_entry{};
  f.soil.ReadBlockEntry(nullptr, "1 layered {\n method = MultipleHorizons;\n layers = 1 1 1;\n"
                                 " ksat = 1e-3 1e-5 1e-5;\n theta_sat = 0.43 0.43 0.43;\n"
                                 " theta_res = 0.078 0.078 0.078;\n alpha = 3.6 3.6 3.6;\n"
                                 " Par_n = 1.56 1.56 1.56;\n Par_tau = 0.5;\n thickness = 0.1 0.1 0.1;\n}");
  f.col.dz = f.soil.thickness.data();
  f.col.ksat = f.soil.ksat.data();
  f.col.flussdichte = 1;
  f.col.tan_beta = 1;
  const double capacity = f.soil.GetThetaFromSuction(1, kFieldCapacitySuction);
  std::vector<double> unfrozen = {1, 0.6, 1, 1};
  f.col.unfrozen = unfrozen.data();
  double drainage;
  // Its water lies two thirds above field capacity, its unfrozen share
  // (0.6 of it) at or just below it.
  EXPECT_EQ(LateralOutflow(f.col, 1, (capacity - 1e-9) / 0.6, dt, drainage), 0);
  EXPECT_NEAR(LateralOutflow(f.col, 1, capacity / 0.6, dt, drainage), 0, 1e-18);
  const double wetter = (capacity + 1e-4) / 0.6;
  const double lateral = LateralOutflow(f.col, 1, wetter, dt, drainage);
  EXPECT_GT(lateral, 0);
  EXPECT_LE(lateral, 1e-4 * 0.1 / dt * (1 + 1e-12));
  unfrozen[1] = 1;
  EXPECT_GT(LateralOutflow(f.col, 1, wetter, dt, drainage), 1e-4 * 0.1 / dt);
}

// The segments a column's work remembers between lookups, and the field
// capacities it is handed, only save work: a whole inner step (heads,
// fluxes, interflow from a layer above a less permeable one, the limiter
// and its bisections, frozen layers) from remembered segments that are
// wrong or out of range ends bit for bit where one from fresh work ends.
TEST(richards_operators, RememberedSegmentsChangeNoResult) {
  const auto solve = [](bool garbage_hints, bool field_capacity) {
    test::loam_column f(8, 0.3);
    f.soil = soil_entry{};
    f.soil.ReadBlockEntry(
        nullptr, "1 layered {\n method = MultipleHorizons;\n layers = 1 1 1 1 1 1 1 1;\n"
                 " ksat = 1e-3 4e-4 1e-4 1e-4 1.2e-4 1e-4 1e-4 1e-4;\n"
                 " theta_sat = 0.55 0.45 0.41 0.42 0.4 0.41 0.45 0.45;\n"
                 " theta_res = 0.05 0.05 0.09 0.09 0.08 0.08 0.06 0.06;\n"
                 " alpha = 0.96 0.24 0.24 0.14 0.12 0.12 0.16 0.16;\n"
                 " Par_n = 1.9 1.94 1.94 1.91 1.91 1.83 1.89 1.89;\n Par_tau = 0.5;\n"
                 " thickness = 0.1 0.1 0.1 0.1 0.2 0.2 0.3 0.5;\n}");
    f.col.dz = f.soil.thickness.data();
    f.col.ksat = f.soil.ksat.data();
    f.z[0] = 100;
    for (int j = 1; j <= f.n; ++j)
      f.z[static_cast<std::size_t>(j)] = f.z[static_cast<std::size_t>(j) - 1] - f.soil.thickness[j];
    const double table = f.z[5];
    for (int j = 1; j <= f.n; ++j) {
      const std::size_t i = static_cast<std::size_t>(j);
      const double centre = (f.z[i - 1] + f.z[i]) / 2;
      f.theta[i] = centre > table ? f.soil.GetThetaFromSuction(j, centre - table)
                                  : f.soil.layers[j].theta_sat;
      f.heads[i] = table;
      f.work.theta_start[j] = f.work.theta_iterate[j] = f.work.theta_trial[j] = f.theta[i];
    }
    f.col.g = 6;
    f.col.gw_distance = table - 100;
    f.col.flussdichte = 1;
    f.col.tan_beta = 0.2;
    std::vector<double> unfrozen(static_cast<std::size_t>(f.n) + 1, 1.0);
    unfrozen[1] = 0.6;
    f.col.unfrozen = unfrozen.data();
    std::vector<double> capacity(static_cast<std::size_t>(f.n) + 1, 0.0);
    for (int j = 1; j <= f.n; ++j)
      capacity[static_cast<std::size_t>(j)] = f.soil.GetThetaFromSuction(j, kFieldCapacitySuction);
    if (field_capacity) f.col.field_capacity = capacity.data();
    if (garbage_hints)
      for (std::vector<int>* v : {&f.work.head_segment, &f.work.centred_segment,
                                  &f.work.limiter_upper_segment, &f.work.limiter_lower_segment,
                                  &f.work.cut_upper_segment, &f.work.cut_lower_segment})
        for (std::size_t j = 0; j < v->size(); ++j) (*v)[j] = static_cast<int>(j * 7 % 40) - 5;
    richards_rates rates;
    // 20 mm in half an hour on the top layer.
    const richards_result r = SolveRichardsStep(f.col, 20.0 / 1000 / 1800, 1800, 1e-5, 100, rates);
    std::vector<double> out = {static_cast<double>(r.iterations), r.error,
                               rates.drainage_rate};
    for (int j = 0; j <= f.n; ++j)
      for (double v : {f.theta[static_cast<std::size_t>(j)], f.q_down[static_cast<std::size_t>(j)],
                       f.heads[static_cast<std::size_t>(j)], f.work.lateral_outflow[j]})
        out.push_back(v);
    return out;
  };
  const std::vector<double> fresh = solve(false, false);
  ASSERT_GT(fresh[0], 3);  // a step that takes iterations
  test::ExpectBitwiseEqual(solve(true, false), fresh, "wrong remembered segments");
  test::ExpectBitwiseEqual(solve(true, true), fresh, "given field capacities");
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

// The first six horizons of an Ammer soil profile (soil_2 of
// examples/ammer/ammer.ctl, from the source's soil_2.csv): a coarse top
// layer over fine-pored layers whose air entry lies metres above the table,
// so that they stay within a few per cent of saturation while their heads
// differ by metres.
std::string AmmerTopSoil() {
  return "1 soil_2 {\n method = MultipleHorizons;\n layers = 1 1 1 1 1 1;\n"
         " thickness = 0.1 0.1 0.1 0.1 0.2 0.2;\n"
         " ksat = 0.001 0.000464 0.000142 0.000142 0.00011 0.00011;\n"
         " theta_res = 0.05 0.05 0.09 0.09 0.08 0.08;\n"
         " theta_sat = 0.55 0.52 0.41 0.42 0.4 0.41;\n"
         " alpha = 0.958 0.239 0.241 0.141 0.121 0.121;\n"
         " Par_n = 1.9 1.94 1.94 1.91 1.91 1.83;\n}";
}

// Over an hour such a column moves water down the head gradient and keeps
// it: light rain on a column at rest passes the top layer, and a saturated
// layer gives water to the drier top layer above it. (The limit of each
// interface once judged the layer below by its neighbour's unlimited flux,
// metres of water in an hour, and cut these fluxes to nothing: rain piled
// up in the top layer until it ran off as infiltration excess.)
TEST(richards_operators, FinePoredLayersPassWaterAlongTheirHeads) {
  struct flow_case {
    const char* name;
    std::vector<double> theta;  // layers 1..6; empty: at rest above a table 1.1 m deep
    int g;
    double table;  // m, below the surface
    double rain;   // mm/h
    std::vector<int> gaining;  // layers that must gain at least 0.01 mm
  };
  for (const flow_case& t : {
           flow_case{"light rain on a column at rest", {}, 6, 1.1, 0.3, {2}},
           flow_case{"wetted layers between drier ones",
                     {0.4476, 0.5199, 0.41, 0.4117, 0.40, 0.41}, 4, 0.3, 0, {1}},
       }) {
    test::loam_column f(6, 0.3);
    f.soil = soil_entry{};
    f.soil.ReadBlockEntry(nullptr, AmmerTopSoil());
    f.col.dz = f.soil.thickness.data();
    f.col.ksat = f.soil.ksat.data();
    for (int j = 1; j <= 6; ++j)
      f.z[static_cast<std::size_t>(j)] = f.z[static_cast<std::size_t>(j) - 1] - f.soil.thickness[j];
    f.col.g = t.g;
    f.col.gw_distance = -t.table;
    double before = 0;
    std::vector<double> start(7);
    for (int j = 1; j <= 6; ++j) {
      const std::size_t k = static_cast<std::size_t>(j);
      const double height = (f.z[k - 1] + f.z[k]) / 2 - (f.z[0] - t.table);
      f.theta[k] = t.theta.empty() ? f.soil.GetThetaFromSuction(j, height) : t.theta[k - 1];
      start[k] = f.theta[k];
      f.work.theta_start[j] = f.work.theta_iterate[j] = f.theta[k];
      f.heads[k] = (f.z[k - 1] + f.z[k]) / 2 - f.soil.GetSuctionFromTheta(j, f.theta[k]);
      before += f.theta[k] * f.soil.thickness[j] * 1000;
    }
    richards_rates rates;
    const double rain = t.rain / 3.6e6;
    SolveRichardsStep(f.col, rain, 3600, 1e-5, 100, rates);
    double after = 0;
    for (int j = 1; j <= 6; ++j)
      after += f.theta[static_cast<std::size_t>(j)] * f.soil.thickness[j] * 1000;
    // All the rain entered; the closed column kept its water.
    EXPECT_NEAR(-f.q_down[0], rain, 1e-15) << t.name;
    EXPECT_NEAR(after - before, t.rain, 1e-9) << t.name;
    for (int j : t.gaining) {
      const std::size_t k = static_cast<std::size_t>(j);
      EXPECT_GT((f.theta[k] - start[k]) * f.soil.thickness[j] * 1000, 0.01)
          << t.name << ": layer " << j;
    }
  }
}

// The near-saturated Ammer column of support/ammer_column.h on the
// operators' vectors, its contents at the start of the step.
void MakeAmmerColumn(test::loam_column& f) {
  const std::vector<double> start = test::AmmerColumnContents();
  f.soil = soil_entry{};
  f.soil.ReadBlockEntry(nullptr, test::AmmerSoil6());
  f.col.dz = f.soil.thickness.data();
  f.col.ksat = f.soil.ksat.data();
  f.z[0] = test::kAmmerColumnSurface;
  for (int j = 1; j <= 13; ++j)
    f.z[static_cast<std::size_t>(j)] = f.z[static_cast<std::size_t>(j) - 1] - f.soil.thickness[j];
  for (int j = 1; j <= 13; ++j) {
    f.theta[static_cast<std::size_t>(j)] = start[static_cast<std::size_t>(j) - 1];
    f.work.theta_start[j] = f.work.theta_iterate[j] = f.work.theta_trial[j] =
        start[static_cast<std::size_t>(j) - 1];
  }
  f.col.g = test::kAmmerColumnTableLayer;
  f.col.gw_distance = test::kAmmerColumnTable;
  f.col.flussdichte = 1;
  f.col.tan_beta = test::kAmmerColumnSlope;
  f.col.cellsize = test::kAmmerColumnCellSize;
}

// The near-saturated Ammer column of support/ammer_column.h: near
// saturation a change of the water content by 1e-5 changes a Darcy flux by
// more than the whole flux the limiter allows, and an iteration that took
// each new state as it came swung between limited and unlimited fluxes
// until max_iterations stopped it (100 iterations, still changing by
// 4e-4). The column settles, keeps its water (it loses only its
// interflow), and more iterations change nothing.
TEST(richards_operators, NearSaturatedColumnSettles) {
  const std::vector<double> start = test::AmmerColumnContents();
  const auto solve = [&](double max_iterations, richards_result& result) {
    test::loam_column f(13, 0.3);
    MakeAmmerColumn(f);
    richards_rates rates;
    result = SolveRichardsStep(f.col, 0, 1800, 1e-5, max_iterations, rates);
    double water = 0, interflow = 0;
    for (int j = 1; j <= 13; ++j) {
      water += (f.theta[static_cast<std::size_t>(j)] - start[static_cast<std::size_t>(j) - 1]) *
               f.soil.thickness[j];
      interflow += f.work.lateral_outflow[j] * 1800;
    }
    EXPECT_NEAR(water, -interflow, 1e-15);
    return std::vector<double>(f.theta.begin(), f.theta.end());
  };
  richards_result shipped, long_run;
  const std::vector<double> theta = solve(100, shipped);
  EXPECT_TRUE(shipped.converged) << shipped.iterations << " iterations, change " << shipped.error;
  EXPECT_LE(shipped.iterations, 30);
  test::ExpectBitwiseEqual(solve(2000, long_run), theta, "with max_iterations 2000");
}

// The column's equations have one solution, and the iteration finds it
// wherever it starts: the Ammer column under no rain, light rain and 20
// mm/h, from the fluxes the caller sets (0), from every interface at
// -ksat and at +ksat. (The limiter once scaled a layer's interflow with its
// flux: from those starts the column ended with interflows between 0.25
// and 65 mm at 20 mm/h.) The answer of the shipped tolerance lies within
// it of the solution.
TEST(richards_operators, ColumnStartedElsewhereReachesTheSameSolution) {
  for (const double rain : {0.0, 2.0, 20.0}) {
    const auto solve = [&](double start_share, double max_error, double& interflow) {
      test::loam_column f(13, 0.3);
      MakeAmmerColumn(f);
      for (int k = 1; k < 13; ++k) f.q_down[static_cast<std::size_t>(k)] = start_share * f.col.ksat[k];
      richards_rates rates;
      const richards_result result =
          SolveRichardsStep(f.col, rain / 3.6e6, 1800, max_error, 200, rates);
      EXPECT_TRUE(result.converged) << "rain " << rain << ", start " << start_share;
      interflow = 0;
      for (int j = 1; j <= 13; ++j) interflow += f.work.lateral_outflow[j] * 1800 * 1000;
      std::vector<double> state(f.theta.begin(), f.theta.end());
      state.insert(state.end(), f.q_down.begin(), f.q_down.end());
      return state;
    };
    double interflow0, interflow;
    const std::vector<double> solution = solve(0, 1e-12, interflow0);
    for (const double start_share : {-1.0, 1.0}) {
      const std::vector<double> other = solve(start_share, 1e-12, interflow);
      for (std::size_t i = 0; i <= 13; ++i)
        EXPECT_NEAR(other[i], solution[i], 1e-9) << "rain " << rain << ", layer " << i;
      EXPECT_NEAR(interflow, interflow0, 1e-6) << "rain " << rain << ", start " << start_share;
    }
    const std::vector<double> shipped = solve(0, 1e-5, interflow);
    for (std::size_t i = 0; i <= 13; ++i)
      EXPECT_NEAR(shipped[i], solution[i], 1e-5) << "rain " << rain << ", layer " << i;
    EXPECT_NEAR(interflow, interflow0, 0.01) << "rain " << rain;
  }
}

// A column of the Ammer example in a night of frost, read from
// tests/data/soil/<file> (its README tells where it comes from).
struct frozen_column {
  int n = 13;
  soil_entry soil;
  soil_column_work work = MakeColumnWork(13, 1);
  std::vector<double> z, ksat, unfrozen, start, theta, heads, q_down, field_capacity;
  double dt = 0, infiltration = 0;
  richards_column col;

  explicit frozen_column(const std::string& file) {
    std::istringstream in(test::ReadFile(test::DataPath("soil/" + file)));
    std::string line, block;
    std::map<std::string, double> value;
    bool in_block = false;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      if (line == "soil" || line == "end") {
        in_block = line == "soil";
        continue;
      }
      if (in_block) {
        block += line + "\n";
        continue;
      }
      std::istringstream fields(line);
      if (std::isdigit(static_cast<unsigned char>(line[0]))) {
        int j;
        double zj, kj, fj, tj, hj, temperature;
        fields >> j >> zj >> kj >> fj >> tj >> hj >> temperature;
        z.push_back(zj);
        ksat.push_back(kj);
        unfrozen.push_back(fj);
        start.push_back(tj);
        heads.push_back(hj);
      } else {
        std::string key;
        fields >> key >> value[key];
      }
    }
    soil.ReadBlockEntry(nullptr, block);
    EXPECT_EQ(z.size(), static_cast<std::size_t>(n) + 1);
    theta = start;
    q_down.assign(static_cast<std::size_t>(n) + 1, 0);
    field_capacity.assign(static_cast<std::size_t>(n) + 1, 0);
    for (int j = 1; j <= n; ++j)
      field_capacity[static_cast<std::size_t>(j)] = soil.GetThetaFromSuction(j, kFieldCapacitySuction);
    for (int j = 0; j <= n; ++j)
      work.theta_start[j] = work.theta_iterate[j] = work.theta_trial[j] = start[static_cast<std::size_t>(j)];
    dt = value["inner_step_seconds"];
    infiltration = value["infiltration_rate"];
    col.n = n;
    col.soil = &soil;
    col.z = z.data();
    col.dz = soil.thickness.data();
    col.ksat = ksat.data();
    col.unfrozen = unfrozen.data();
    col.field_capacity = field_capacity.data();
    col.theta = theta.data();
    col.heads = heads.data();
    col.q_down = q_down.data();
    col.work = &work;
    col.g = static_cast<int>(value["groundwater_layer"]);
    col.gw_distance = value["groundwater_distance"];
    col.lowest_active_layer = static_cast<int>(value["lowest_active_layer"]);
    col.flussdichte = value["drainage_density"];
    col.tan_beta = value["slope"];
    col.cellsize = value["cellsize"];
  }

  // After a step: each layer holds its start plus what the step's fluxes
  // moved, and the column the water it started with less what left it
  // sideways.
  void ExpectBalances(const std::string& label) const {
    double water = 0, lateral = 0;
    for (int j = 1; j <= n; ++j) {
      const auto i = static_cast<std::size_t>(j);
      water += (theta[i] - start[i]) * soil.thickness[j];
      lateral += work.lateral_outflow[j] * dt;
      EXPECT_NEAR(theta[i], LayerBalance(col, j, dt), 1e-12) << label << ", layer " << j;
    }
    EXPECT_NEAR(water, -lateral, 1e-12) << label;
  }

  // The first of several solves of one step keeps its contents in answer;
  // each later one must end within tolerance of them.
  void ExpectSameAnswer(std::vector<double>& answer, double tolerance,
                        const std::string& label) const {
    if (answer.empty()) {
      answer = theta;
      return;
    }
    for (std::size_t j = 1; j < answer.size(); ++j)
      EXPECT_NEAR(theta[j], answer[j], tolerance) << label << ", layer " << j;
  }
};

// Solves the dumped column's step from fluxes of start_share * ksat at
// every interface, for each share: it settles whole (within the 40
// iterations before pieces), each layer holding what its fluxes moved, to
// the answer of the first start. From the shares of `via_pieces` the step
// may go to pieces, but it ends at the same answer, settled whole from
// where they ended.
void ExpectSettlesWholeFrom(const std::string& file, std::initializer_list<double> shares,
                            std::initializer_list<double> via_pieces = {}) {
  std::vector<double> answer;
  std::vector<double> starts(shares);
  starts.insert(starts.end(), via_pieces);
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const double start_share = starts[i];
    frozen_column c(file);
    for (int k = 1; k < c.n; ++k)
      c.q_down[static_cast<std::size_t>(k)] = start_share * c.col.ksat[k];
    richards_rates rates;
    const richards_result result =
        SolveRichardsStep(c.col, c.infiltration, c.dt, 1e-5, 100, rates);
    EXPECT_TRUE(result.converged) << start_share;
    if (i < shares.size()) {
      EXPECT_FALSE(result.in_pieces) << start_share << ": " << result.iterations << " iterations";
    }
    EXPECT_FALSE(result.pieces_kept) << start_share;
    const std::string label = "start " + std::to_string(start_share);
    c.ExpectBalances(label);
    c.ExpectSameAnswer(answer, 1e-6, label);
  }
}

// frozen_ammer_column.txt: 47 % of the top layer's water unfrozen, 89 to
// 98 % of the layers' below, the column otherwise at rest. The limiter once
// guarded the heads of all of a frozen layer's water while its flux follows
// those of the unfrozen share, centimetres apart where the limiter's band
// is 1 mm: every interface of this column at rest stood at that band, the
// iteration circled (a change of 1.4e-4 left after 100 iterations, as after
// 1,000) and its answer moved with where it started, by up to 6e-3 of
// water content.
// frozen_ammer_column_stiff.txt: a colder cell, 25 % of the top layer's
// water unfrozen and 67 % of the second's. Over the whole step its
// equations are too stiff for the search from the step's start, which
// stopped at max_iterations 100 as at 1,000 with the answer 2e-3 apart;
// the step is taken in shorter pieces, which settle.
// Each column settles: the same contents and fluxes (to 1e-6) from fluxes
// of 0, of +ksat and of -ksat at every interface, at max_iterations 100 and
// 1,000; each layer's content is what the step's fluxes moved, and the
// water the column ends with is the water it started with less what left
// it sideways.
TEST(richards_operators, FrozenColumnSettlesWhereverItStarts) {
  for (const std::string file : {"frozen_ammer_column.txt", "frozen_ammer_column_stiff.txt"}) {
    const auto solve = [&](double start_share, double max_iterations) {
      frozen_column c(file);
      for (int k = 1; k < c.n; ++k)
        c.q_down[static_cast<std::size_t>(k)] = start_share * c.col.ksat[k];
      richards_rates rates;
      const richards_result result =
          SolveRichardsStep(c.col, c.infiltration, c.dt, 1e-5, max_iterations, rates);
      EXPECT_TRUE(result.converged) << file << ", start " << start_share << ", max_iterations "
                                    << max_iterations << ": " << result.iterations
                                    << " iterations, change " << result.error;
      c.ExpectBalances(file);
      std::vector<double> state(c.theta.begin(), c.theta.end());
      for (int k = 1; k < c.n; ++k)
        state.push_back(c.q_down[static_cast<std::size_t>(k)] * c.dt / c.soil.thickness[k]);
      return state;
    };
    const std::vector<double> answer = solve(0, 100);
    for (const auto& [share, cap] : {std::pair{0.0, 1000.0}, std::pair{1.0, 100.0},
                                     std::pair{-1.0, 100.0}, std::pair{1.0, 1000.0}}) {
      const std::vector<double> other = solve(share, cap);
      for (std::size_t i = 0; i < answer.size(); ++i)
        EXPECT_NEAR(other[i], answer[i], 1e-6) << file << ", start " << share
                                               << ", max_iterations " << cap << ", value " << i;
    }
  }
}

// frozen_ammer_column_tolerance.txt: a frozen column whose search over the
// whole step converges slowly (each iteration moving the iterate a little
// way towards the solution). Held to max_error 1e-5 it stopped after 21
// iterations, at a change of 1.9e-5 within the five-fold tolerance of the
// 21st iteration, 6e-3 of water content from the step's solution, while at
// 1e-6 the step went to its pieces and the whole step settled from their
// end: the answer moved with the tolerance by far more than the tolerance.
// Solved to the rounding of its state, the step has one answer, whatever
// max_error: here that of the whole step, which the search from no flux
// does not reach within its budget and the search from another start does,
// so that the step is not taken in pieces.
TEST(richards_operators, FrozenColumnAnswerDoesNotMoveWithTheTolerance) {
  std::vector<double> answer;
  for (const double max_error : {1e-5, 1e-6, 1e-7, 1e-9}) {
    frozen_column c("frozen_ammer_column_tolerance.txt");
    richards_rates rates;
    const richards_result result =
        SolveRichardsStep(c.col, c.infiltration, c.dt, max_error, 100, rates);
    EXPECT_TRUE(result.converged) << max_error;
    EXPECT_FALSE(result.in_pieces) << max_error;
    const std::string label = "max_error " + std::to_string(max_error);
    c.ExpectBalances(label);
    c.ExpectSameAnswer(answer, 1e-8, label);
  }
}

// Two columns, each at one step of two runs whose air differed by 1e-6 K, so
// that their contents, unfrozen fractions and temperatures differ by at
// most 6.5e-7 (heads by 3e-6 m); each step has one answer, which the two
// must reach as near as their inputs are.
// frozen_ammer_column_nearby_a.txt and _b.txt: the whole step of b settled
// within 19 iterations; that of a, its Newton system singular, took plain
// steps that swung between two states 1e-3 apart for ever, so its step went
// to pieces and kept their answer, 0.011 of water content from b's, though
// b's answer solves a's equations too.
// frozen_ammer_column_after_pieces_a.txt and _b.txt: both steps go to
// pieces; from the pieces' end a's whole search settled within its 40
// iterations, b's needed 145, so b kept its pieces' answer, 0.002 from a's.
TEST(richards_operators, FrozenColumnAnswerMovesInProportionWithItsInput) {
  for (const std::string pair : {"nearby", "after_pieces"}) {
    for (const double cap : {100.0, 1000.0}) {
      std::vector<double> answer;
      for (const std::string run : {"a", "b"}) {
        const std::string file = "frozen_ammer_column_" + pair + "_" + run + ".txt";
        frozen_column c(file);
        richards_rates rates;
        const richards_result result =
            SolveRichardsStep(c.col, c.infiltration, c.dt, 1e-5, cap, rates);
        EXPECT_TRUE(result.converged) << file;
        EXPECT_FALSE(result.pieces_kept) << file;
        c.ExpectBalances(file);
        c.ExpectSameAnswer(answer, 1e-5, file + ", max_iterations " + std::to_string(cap));
      }
    }
  }
}

// frozen_ammer_column_singular.txt: a column at the first hour of deep
// frost, some of whose upward fluxes are capped to fill their layers just
// to saturation (layers 2 to 5 where it went wrong). Such a flux's row
// fixes the content of the layer it fills, not the flux; as the active sets
// change the other rows, one content can come to be fixed twice and the
// fluxes about it by no row. On the search's path from zero fluxes a
// Newton system was singular so; the half plain steps the search took from
// there did not settle within its 40 iterations, and the step went to
// pieces (91 iterations). Wherever it starts, the whole step settles now,
// each layer holding what its fluxes moved, to one answer.
TEST(richards_operators, FrozenColumnWithFilledLayersSettlesWhole) {
  ExpectSettlesWholeFrom("frozen_ammer_column_singular.txt", {0.0, 1.0, -1.0});
}

// frozen_ammer_column_flat_heads.txt: a column at the second hour of deep
// frost (air 16 K colder), frozen down to layer 12, whose layers 12 and 13
// lie saturated below its water table, the upper one frozen, their heads
// 0.44 m apart. The limiter cuts the flux between them to where their heads
// meet, but neither head moves with its content (a saturated layer's head
// is the one at saturation as it fills), so that flux had a row of zeros
// and every Newton system of the step was singular: the search took half
// plain steps only, and the step went to pieces down to 1/1024 of its
// length, 41,522 iterations, and kept the pieces' answer. From no flux
// and from fluxes of -ksat the whole step settles now, to one answer.
// From fluxes of +ksat or half of it the search of the whole step stood
// still: layer 2, saturated and frozen, filled through a flux that rose
// against its Darcy flux and was held full there (the plain iteration
// leaving that state by 0.013), and the step kept its pieces' answer,
// layer 2 at 0.470 where the whole step leaves it at 0.457. It still goes
// to pieces from there, but settles whole from their end.
TEST(richards_operators, FrozenColumnWithFlatHeadsSettlesWhole) {
  ExpectSettlesWholeFrom("frozen_ammer_column_flat_heads.txt", {0.0, -1.0}, {1.0, 0.5});
}

// frozen_ammer_column_other_start_a.txt and _b.txt: two columns at the
// first hours of deep frost whose search over the whole step from no flux
// wanders (its Newton steps do not lower the model's residual) where from
// other starts it settles within a few iterations. They went to pieces,
// the whole step did not settle from their end either, and they kept the
// pieces' answer, up to 0.023 (a) and 0.005 (b) of water content from the
// whole step's. The whole step is now also searched from fluxes of half the
// saturated conductivity, rising and falling, before it goes to pieces:
// from no flux and from +-ksat each settles whole, to one answer.
TEST(richards_operators, FrozenColumnSettlesWholeFromAnotherStart) {
  for (const std::string run : {"a", "b"})
    ExpectSettlesWholeFrom("frozen_ammer_column_other_start_" + run + ".txt", {0.0, 1.0, -1.0});
}

// Why the limiter leaves the lateral outflow unscaled even where the flux
// leaves the layer downward, though one factor for both has one answer
// there: a layer lying on a less permeable one (layer 4 of the Ammer
// column over layer 5), nearly saturated, whose interflow alone drains it
// below the head of the layer beneath within the step. Where the flux
// turns, the two heads meet. A flux leaving downward, however small, is
// limited; cut by one factor with the flux, the interflow must then fall
// to the share that leaves the heads at the band, a share the vanishing
// flux does not change. A flux rising into the layer is never limited
// there (the interflow only moves the heads further the way that flux
// already runs), so the interflow is whole. Any rule that cuts the
// interflow with every downward flux jumps where the flux turns; the
// limiter's own rule, which leaves it whole, does not.
TEST(richards_operators, InterflowCutWithADownwardFluxWouldJumpWhereTheFluxTurns) {
  test::loam_column f(13, 0.3);
  MakeAmmerColumn(f);
  const int k = 4;
  const double dt = 1800;
  const double dz1 = f.soil.thickness[k], dz2 = f.soil.thickness[k + 1];
  ASSERT_GT(f.soil.ksat[k], f.soil.ksat[k + 1]);
  const auto centre = [&](int j) {
    return (f.z[static_cast<std::size_t>(j) - 1] + f.z[static_cast<std::size_t>(j)]) / 2;
  };
  // Layer 5 as in the column; layer 4 at the content whose head is layer
  // 5's: the heads meet, as they do where the flux turns.
  const double theta_k1 = f.work.theta_start[k + 1];
  const double meet = centre(k + 1) - f.soil.GetSuctionFromTheta(k + 1, theta_k1);
  const double theta_k = f.soil.GetThetaFromSuction(k, centre(k) - meet);
  ASSERT_LT(centre(k) - meet, kFieldCapacitySuction);
  f.work.theta_start[k] = f.work.theta_iterate[k] = theta_k;
  double drainage;
  const double lateral = LateralOutflow(f.col, k, theta_k, dt, drainage);
  ASSERT_GT(lateral, 0);
  for (int j = 0; j <= 13; ++j) f.q_down[static_cast<std::size_t>(j)] = 0;
  f.work.lateral_settled[k + 1] = 0;
  // The end heads of a flux q and an interflow l: the lower minus the upper.
  const auto lower_minus_upper = [&](double q, double l) {
    const double upper = centre(k) - f.soil.GetSuctionFromTheta(k, theta_k + (q - l) * dt / dz1);
    const double lower = centre(k + 1) - f.soil.GetSuctionFromTheta(k + 1, theta_k1 - q * dt / dz2);
    return lower - upper;
  };
  // The interflow alone drains the layer below the one beneath by far more
  // than the 1 mm the limiter allows.
  ASSERT_GT(lower_minus_upper(0, lateral), 0.05);
  // The scheme's joint cut of a downward flux q0: flux and interflow scaled
  // by the factor at which the end heads stand reversed by the band.
  const auto joint_cut_interflow = [&](double q0) {
    double low = std::ldexp(1.0, -51), high = 1;
    if (lower_minus_upper(q0 * low, lateral * low) > 0.001) return lateral * low;
    for (int step = 0; step < 200; ++step) {
      const double t = (low + high) / 2;
      (lower_minus_upper(q0 * t, lateral * t) > 0.001 ? high : low) = t;
    }
    return lateral * low;
  };
  for (const double flux : {1e-9, 1e-12, 1e-15}) {
    SCOPED_TRACE(flux);
    // Downward: the upper head a hair above the lower one.
    f.heads[k] = meet + 1e-12;
    f.heads[k + 1] = meet;
    f.q_down[k] = -flux;
    f.work.lateral_outflow[k] = lateral;
    const double down = LimitInterlayerFlux(f.col, k, dt);
    EXPECT_EQ(f.work.lateral_outflow[k], lateral);
    EXPECT_LE(std::fabs(down), flux);
    const double cut = joint_cut_interflow(-flux);
    EXPECT_LT(cut, 0.5 * lateral) << "the joint cut leaves " << cut / lateral << " of the interflow";
    EXPECT_NEAR(lower_minus_upper(-flux * cut / lateral, cut), 0.001, 1e-6);
    // Upward: the lower head a hair above the upper one.
    f.heads[k] = meet - 1e-12;
    f.q_down[k] = flux;
    f.work.lateral_outflow[k] = lateral;
    const double up = LimitInterlayerFlux(f.col, k, dt);
    EXPECT_EQ(up, flux);
    EXPECT_EQ(f.work.lateral_outflow[k], lateral);
  }
}

// A column of the same soil in the first night of a cold start that put the
// table 2.6 m deep (in layer 9): no rain, the fine-pored layers 3 to 8
// within a few per cent of saturation, and water rising from layer 5 into
// layer 4 and from layer 9 into layer 8 far faster than those layers'
// interflow. The contents, layers 1..13, as that run left them at the start
// of a step, to the last digit: near saturation 1e-4 of content moves a
// head by decimetres.
void MakeColdStartNightColumn(test::loam_column& f) {
  MakeAmmerColumn(f);
  const double contents[13] = {
      0.19966712029503028, 0.33441709884995358, 0.42270588106629542, 0.42786946884768495,
      0.42918676810386647, 0.47898035611445772, 0.46075041834205804, 0.46986273363100339,
      0.67838700544661923, 0.7, 0.7, 0.3, 0.3};
  f.z[0] = 906;
  for (int j = 1; j <= 13; ++j) {
    const std::size_t i = static_cast<std::size_t>(j);
    f.z[i] = f.z[i - 1] - f.soil.thickness[j];
    f.theta[i] = contents[i - 1];
    f.work.theta_start[j] = f.work.theta_iterate[j] = f.work.theta_trial[j] = contents[i - 1];
  }
  f.col.tan_beta = 0.10162904801667885;
}

// The reversal (m) of the end heads of interface k beyond the limiter's
// 1 mm band with the flux q and layer k's lateral outflow l both scaled by
// t: positive while they stand reversed beyond the band.
double JointCutReversal(const richards_column& col, int k, double dt, double q, double l, double t) {
  const soil_column_work& w = *col.work;
  const soil_entry& soil = *col.soil;
  const double upper = w.theta_start[k] + (q * t - l * t - col.q_down[k - 1]) * dt / col.dz[k];
  const double lower = w.theta_start[k + 1] +
                       (col.q_down[k + 1] - w.lateral_settled[k + 1] - q * t) * dt / col.dz[k + 1];
  const double centre_k = (col.z[k - 1] + col.z[k]) / 2;
  const double centre_k1 = (col.z[k] + col.z[k + 1]) / 2;
  const double orientation = col.heads[k] > col.heads[k + 1] ? 1 : -1;
  return orientation * ((centre_k1 - soil.GetSuctionFromTheta(k + 1, lower)) -
                        (centre_k - soil.GetSuctionFromTheta(k, upper))) -
         0.001;
}

// The calls of JointCutLimit that cut, and those among them whose reversal
// fell anywhere as the factor grew (where more than one factor could meet
// the band).
struct joint_cut_tally {
  int cuts = 0;
  int falling = 0;
};
joint_cut_tally joint_cuts;

// The scheme's limit with the joint cut (flux and lateral outflow scaled by
// the one factor at which the end heads stand reversed by the band, or by
// the model's smallest factor 2^-51 where they stay reversed), kept where
// that factor has one answer: for a flux leaving layer k downward (Down),
// which lowers the upper content and raises the lower one the more the
// larger the factor, and for one rising into it faster than its lateral
// outflow (Rising), which raises the upper and lowers the lower one; in
// both the reversal moves one way with the factor. Elsewhere the model's
// limit, which leaves the lateral outflow whole. Each cut is tallied, with
// the reversal checked along 510 factors from 2^-51 to 1.
template <bool Down, bool Rising>
double JointCutLimit(richards_column& col, int k, double dt) {
  soil_column_work& w = *col.work;
  const double lateral = w.lateral_outflow[k];
  // An upward flux that would fill the layer past saturation rises no more
  // than the space it held free, as under the model's limit.
  double q = col.q_down[k];
  const double sat = col.soil->layers[k].theta_sat;
  if (q > 0 && w.theta_start[k] + (q - lateral - col.q_down[k - 1]) * dt / col.dz[k] > sat)
    q = std::min(q, std::fabs(sat - w.theta_start[k]) * col.dz[k] / dt);
  const bool cut = (Down && q < 0) || (Rising && q > lateral);
  if (!cut || col.heads[k] == col.heads[k + 1]) return LimitInterlayerFlux(col, k, dt);
  const auto reversal = [&](double t) { return JointCutReversal(col, k, dt, q, lateral, t); };
  if (!(reversal(1) > 0)) return q;
  ++joint_cuts.cuts;
  double last = -HUGE_VAL;
  for (int i = 0; i < 510; ++i) {
    const double r = reversal(std::ldexp(1.0, -51 + i / 10) * (1 + (i % 10) / 10.0));
    if (r < last - 1e-12) {
      ++joint_cuts.falling;
      break;
    }
    last = r;
  }
  double low = std::ldexp(1.0, -51), high = 1;
  if (!(reversal(low) > 0)) {
    for (;;) {
      const double t = (low + high) / 2;
      if (!(t > low && t < high)) break;
      (reversal(t) > 0 ? high : low) = t;
    }
  }
  w.lateral_outflow[k] = lateral * low;
  return q * low;
}

// Why the limiter leaves a layer's interflow whole even where one factor
// for flux and interflow has one answer, and what that joint cut does.
// On the column above, from three starts (every interface's flux at 0, at
// -ksat and at +ksat), the column's equations solved to 1e-12 under four
// rules: the model's, and the joint cut kept for downward fluxes, for
// fluxes rising faster than the interflow, and for both.
// - The joint cut of a flux rising into a layer faster than its interflow
//   cuts the interflow by the factor that limits the Darcy flux, which in
//   a near-saturated layer moves far more water than the step can (into
//   layer 8 145 mm in half an hour, 26 times its interflow): the interflow
//   falls to a few per cent of the model's. The downward cut alone moves it
//   by less than 1 %.
// - Every call that cuts has one answer (its reversal never falls as the
//   factor grows), and each cut alone leaves the column one solution; with
//   both its equations have two: water running down from layer 3 into 4,
//   with layer 3's interflow cut to nothing, or rising slowly, with it
//   whole.
TEST(richards_operators, JointCutWithOneFactorPerCallStillGivesTheColumnSeveralSolutions) {
  const double dt = 1800;
  struct rule_case {
    const char* name;
    double (*limit)(richards_column&, int, double);
  };
  const rule_case model{"the model's", nullptr};
  const rule_case down{"downward cut", &JointCutLimit<true, false>};
  const rule_case rising{"cut of a faster rising flux", &JointCutLimit<false, true>};
  const rule_case both{"both cuts", &JointCutLimit<true, true>};
  struct solution {
    std::unique_ptr<test::loam_column> column;
    double interflow = 0;  // mm
  };
  const auto solve = [&](const rule_case& rule, double start_share) {
    solution s{std::make_unique<test::loam_column>(13, 0.3)};
    test::loam_column& f = *s.column;
    MakeColdStartNightColumn(f);
    f.col.limit_interface = rule.limit;
    for (int k = 1; k < 13; ++k) f.q_down[static_cast<std::size_t>(k)] = start_share * f.col.ksat[k];
    richards_rates rates;
    const richards_result result = SolveRichardsStep(f.col, 0, dt, 1e-12, 200, rates);
    EXPECT_TRUE(result.converged) << rule.name << ", start " << start_share << ": change "
                                  << result.error << " after " << result.iterations;
    // No rain and a closed bottom: the column loses its interflow, no more.
    double water = 0;
    for (int j = 1; j <= 13; ++j) {
      water += (f.theta[static_cast<std::size_t>(j)] - f.work.theta_start[j]) * f.soil.thickness[j];
      s.interflow += f.work.lateral_outflow[j] * dt * 1000;
    }
    EXPECT_NEAR(water * 1000, -s.interflow, 1e-9) << rule.name << ", start " << start_share;
    return s;
  };
  const double model_interflow = solve(model, 0).interflow;
  ASSERT_GT(model_interflow, 1.0);
  // Each cut alone: one solution from every start.
  for (const rule_case& rule : {model, down, rising}) {
    joint_cuts = {};
    const double first = solve(rule, 0).interflow;
    for (const double start : {-1.0, 1.0})
      EXPECT_NEAR(solve(rule, start).interflow, first, 1e-6) << rule.name << ", start " << start;
    EXPECT_EQ(joint_cuts.falling, 0) << rule.name;
    std::cout << rule.name << ": " << first << " mm of interflow\n";
    if (rule.limit == down.limit) {
      EXPECT_NEAR(first, model_interflow, 0.01 * model_interflow);
    }
    if (rule.limit == rising.limit) {
      EXPECT_GT(joint_cuts.cuts, 0);
      EXPECT_LT(first, 0.05 * model_interflow);
    }
  }
  // Both cuts: two solutions, every call with one answer.
  joint_cuts = {};
  const solution from_rest = solve(both, 0);
  const solution from_below = solve(both, -1);
  EXPECT_GT(joint_cuts.cuts, 0);
  EXPECT_EQ(joint_cuts.falling, 0);
  std::cout << both.name << ": " << from_rest.interflow << " mm from rest, "
            << from_below.interflow << " mm from below\n";
  EXPECT_GT(std::fabs(from_rest.interflow - from_below.interflow), 0.1)
      << from_rest.interflow << " and " << from_below.interflow << " mm";
  for (const solution* s : {&from_rest, &from_below}) {
    const soil_column_work& w = s->column->work;
    EXPECT_LT(s->interflow, 0.05 * model_interflow);
    // Water rises into layers 4 and 8 faster than their interflow, which
    // the cut takes down with it.
    for (const int k : {4, 8}) {
      EXPECT_GT(w.darcy_flux[k], 5 * w.lateral_free[k]) << "layer " << k;
      EXPECT_LT(w.lateral_outflow[k], 0.1 * w.lateral_free[k]) << "layer " << k;
    }
  }
  // Where the two part: from rest water runs down from layer 3 into layer
  // 4 and layer 3's interflow is cut to nothing; from below it rises there,
  // more slowly than that interflow, which stays whole.
  const soil_column_work& a = from_rest.column->work;
  const soil_column_work& b = from_below.column->work;
  EXPECT_LT(from_rest.column->q_down[3], 0);
  EXPECT_LT(a.lateral_outflow[3], 1e-9 * a.lateral_free[3]);
  EXPECT_GT(from_below.column->q_down[3], 0);
  EXPECT_LT(from_below.column->q_down[3], b.lateral_free[3]);
  EXPECT_EQ(b.lateral_outflow[3], b.lateral_free[3]);
}

// A drain runs in an iteration only while its layer lies above the table
// and is wetter than field capacity at its bottom: an iteration that finds
// the layer dried out reports no drainage, not the rate an earlier
// iteration of the same inner step left ("drainage_flow" reported water
// that never left the layer).
TEST(richards_operators, DrainageRateIsThatOfTheLastIteration) {
  column_fixture f;
  f.DrainedAt(0.40);
  const double dt = 3600;
  richards_rates rates;
  ComputeLayerConductivities(f.col, true);
  AssembleFluxes(f.col, 0, dt, rates);
  const double field_capacity = f.soil.GetThetaFromSuction(1, kFieldCapacitySuction);
  const double drainable = (0.40 - field_capacity) * 0.1 / dt;
  const double kr = f.soil.GetKRelFromTheta(1, 0.40, 1.0);
  EXPECT_NEAR(rates.drainage_rate,
              std::min(drainable, 2 * kr * f.soil.ksat[1] * 0.1 / 10 * 100 / 10), 1e-18);
  EXPECT_GT(rates.drainage_rate, 0);
  // The next iteration finds layer 1 dry: about 20 m of mean suction.
  f.theta[1] = f.work.theta_iterate[1] = 0.1;
  ComputeLayerConductivities(f.col, false);
  ASSERT_GT(f.z[1] - f.heads[1], kFieldCapacitySuction);
  AssembleFluxes(f.col, 0, dt, rates);
  EXPECT_EQ(rates.drainage_rate, 0.0);
  EXPECT_EQ(f.work.lateral_outflow[1], 0.0);
}

// The fluxes judge a layer's outflow by the suction of its content as it is
// when they are called: what an earlier step's iteration looked up for its
// own contents is not taken for it.
TEST(richards_operators, FluxesAfterAStepLookUpTheirOwnContents) {
  column_fixture f;
  f.DrainedAt(0.1);
  const double dt = 3600;
  richards_rates rates;
  SolveRichardsStep(f.col, 0, dt, 1e-5, 100, rates);
  ASSERT_EQ(rates.drainage_rate, 0.0);  // the step ends dry
  // The layer wetted: its drain runs.
  f.Start();
  f.work.theta_iterate[1] = 0.40;
  AssembleFluxes(f.col, 0, dt, rates);
  EXPECT_GT(rates.drainage_rate, 0.0);
  EXPECT_GT(f.work.lateral_outflow[1], 0.0);
}

tridiagonal_system SystemOf(int n) {
  tridiagonal_system t;
  for (std::vector<double>* v :
       {&t.lower, &t.diag, &t.upper, &t.rhs, &t.step_diag, &t.step_upper, &t.step_rhs,
        &t.eliminated_diag, &t.eliminated_upper, &t.eliminated_rhs, &t.fill, &t.solution})
    v->assign(static_cast<std::size_t>(n), 0);
  return t;
}

// Row i of a random system: every third row without its diagonal (as a
// limited flux's row has none), so that the elimination interchanges rows.
void RandomRow(tridiagonal_system& t, int n, int i, std::mt19937& random) {
  std::uniform_real_distribution<double> u(-1, 1);
  const std::size_t k = static_cast<std::size_t>(i);
  t.diag[k] = i % 3 == 2 ? 0 : u(random);
  if (i > 0) t.lower[k - 1] = u(random) * 3;
  if (i + 1 < n) t.upper[k] = u(random);
  t.rhs[k] = u(random);
}

// A system solved again from its first changed row gives, bit for bit, what
// a solve of the changed system from scratch gives, and both solve it.
TEST(richards_operators, TridiagonalSolvedAgainFromAChangedRow) {
  constexpr int n = 41;
  std::mt19937 random(7);
  tridiagonal_system kept = SystemOf(n);
  for (int i = 0; i < n; ++i) RandomRow(kept, n, i, random);
  ASSERT_TRUE(SolveTridiagonal(kept, n, 0));
  // Rows changed in turn, down and up the system, each solved again from it.
  for (const int row : {n - 1, 30, 31, 1, 0, 17, 2, n - 2}) {
    RandomRow(kept, n, row, random);
    tridiagonal_system fresh = kept;
    ASSERT_TRUE(SolveTridiagonal(kept, n, row)) << row;
    ASSERT_TRUE(SolveTridiagonal(fresh, n, 0)) << row;
    EXPECT_EQ(std::memcmp(kept.solution.data(), fresh.solution.data(), n * sizeof(double)), 0)
        << row;
    // Each row holds to the rounding of its terms.
    for (int i = 0; i < n; ++i) {
      const std::size_t k = static_cast<std::size_t>(i);
      double r = kept.diag[k] * kept.solution[k] - kept.rhs[k];
      double size = std::fabs(kept.diag[k] * kept.solution[k]) + std::fabs(kept.rhs[k]);
      if (i > 0) {
        r += kept.lower[k - 1] * kept.solution[k - 1];
        size += std::fabs(kept.lower[k - 1] * kept.solution[k - 1]);
      }
      if (i + 1 < n) {
        r += kept.upper[k] * kept.solution[k + 1];
        size += std::fabs(kept.upper[k] * kept.solution[k + 1]);
      }
      EXPECT_LE(std::fabs(r), 1e-12 * size) << "row " << i << " after changing " << row;
    }
  }
  // A singular system (its last row is the second less the first): a pivot
  // vanishes.
  tridiagonal_system singular = SystemOf(3);
  singular.diag = {1, 1, 1};
  singular.upper = {1, 1, 0};
  singular.lower = {1, 0, 0};
  singular.rhs = {1, 1, 1};
  EXPECT_FALSE(SolveTridiagonal(singular, 3, 0));
}

}  // namespace
}  // namespace tavro
