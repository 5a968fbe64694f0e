// Richards operators of one column: the interface conductivity, the head
// reversal limit, the redistribution of a saturated top layer and the
// relaxation of the iterate.
#include "soil/unsatzon_richards.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <tuple>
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

// The limiter's bisection made trial by trial, as a reference: the flux and
// the lateral outflow of layer k scaled together, 51 trials at most, each
// moving by half the previous move, down while the heads are reversed.
struct limiter_reference {
  double flux = 0;
  double lateral = 0;
  bool reversed_at_start = false;  // the bisection ran
  bool met_tolerance = false;      // a trial met the 1 mm tolerance
  int trials = 0;
  double scale = 1;  // of the last trial: the path of moves down and up
};

limiter_reference ReferenceLimit(const richards_column& col, int k, double dt) {
  const soil_column_work& w = *col.work;
  const soil_entry& soil = *col.soil;
  const double dz1 = col.dz[k], dz2 = col.dz[k + 1];
  limiter_reference r;
  r.lateral = w.lateral_outflow[k];
  double q = col.q_down[k];
  const auto content_k = [&](double flux) {
    return w.theta_start[k] + (flux - r.lateral - col.q_down[k - 1]) * dt / dz1;
  };
  const auto content_k1 = [&](double flux) {
    return w.theta_start[k + 1] + (col.q_down[k + 1] - w.lateral_outflow[k + 1] - flux) * dt / dz2;
  };
  const double sat = soil.layers[k].theta_sat;
  if (content_k(q) > sat && q > 0) {
    const double a = std::fabs((sat - w.theta_start[k]) * dz1 / dt) / q;
    q = a < 1 ? a * q : 0;
  }
  const double ck = (col.z[k - 1] + col.z[k]) / 2, ck1 = (col.z[k] + col.z[k + 1]) / 2;
  const double hk = col.heads[k], hk1 = col.heads[k + 1];
  const auto reversed = [&](double a, double b) {
    return (hk > hk1 && b > a + 0.001) || (hk < hk1 && b < a - 0.001);
  };
  double a = ck - soil.GetSuctionFromTheta(k, content_k(q));
  double b = ck1 - soil.GetSuctionFromTheta(k + 1, content_k1(q));
  r.flux = q;
  if (!reversed(a, b)) return r;
  r.reversed_at_start = true;
  const double q0 = q, l0 = r.lateral;
  double step = 0.5;
  for (int trial = 0; trial < 51; ++trial) {
    const double direction = reversed(a, b) ? -1 : 1;
    ++r.trials;
    r.scale += direction * step;
    q += direction * step * q0;
    r.lateral += direction * step * l0;
    a = ck - soil.GetSuctionFromTheta(k, content_k(q));
    b = ck1 - soil.GetSuctionFromTheta(k + 1, content_k1(q));
    if (!reversed(a, b) && std::fabs(b - a) <= 0.001) {
      r.met_tolerance = true;
      break;
    }
    step /= 2;
  }
  r.flux = q;
  return r;
}

// The limiter decides most reversals without making the 51 trials; its flux
// and lateral outflow equal those of the trials bit for bit, over columns of
// every kind: fluxes up and down, with and without lateral outflow (also
// larger than an upward flux, where the heads need not be monotone in the
// scale), wet and dry layers, a sandy and a loamy soil, long and short steps.
TEST(richards_operators, FluxLimiterEqualsTheTrialByTrialBisection) {
  struct soil_case {
    const char* name;
    double theta_sat, theta_res, alpha, n;
  };
  int bisected = 0, met = 0, not_met = 0, lateral_above_upward = 0;
  for (const soil_case& s : {soil_case{"loam", 0.43, 0.078, 3.6, 1.56},
                             soil_case{"sand", 0.43, 0.045, 14.5, 2.68},
                             soil_case{"clay", 0.38, 0.068, 0.8, 1.09}}) {
    test::loam_column f(4, 0.3);
    f.soil = soil_entry{};
    f.soil.ReadBlockEntry(nullptr, test::SoilBlock(1, 4, 0.1, 1e-5, s.theta_sat, s.theta_res,
                                                   s.alpha, s.n));
    f.col.dz = f.soil.thickness.data();
    f.col.ksat = f.soil.ksat.data();
    std::mt19937_64 random(2024);
    const auto uniform = [&random](double low, double high) {
      return std::uniform_real_distribution<double>(low, high)(random);
    };
    for (int sample = 0; sample < 20000; ++sample) {
      // Kinds of sample: no lateral outflow; some; an upward flux below a
      // larger lateral outflow of its layer.
      const int kind = sample % 3;
      const int k = 1 + (sample / 3) % 2;
      const double dt = sample % 5 == 0 ? 60 : 3600;
      const double range = s.theta_sat - s.theta_res;
      for (int j = 1; j <= 4; ++j) {
        f.work.theta_start[j] = s.theta_res + range * uniform(0, 1);
        f.work.lateral_outflow[j] = kind == 0 ? 0 : uniform(0, kind == 1 ? 3e-6 : 3e-5);
        f.heads[static_cast<std::size_t>(j)] =
            (f.z[static_cast<std::size_t>(j) - 1] + f.z[static_cast<std::size_t>(j)]) / 2 -
            f.soil.GetSuctionFromTheta(j, f.work.theta_start[j]);
      }
      for (int j = 0; j <= 3; ++j) f.q_down[static_cast<std::size_t>(j)] = uniform(-1e-5, 1e-5);
      if (kind == 2) f.q_down[static_cast<std::size_t>(k)] = uniform(0, 3e-6);
      const limiter_reference expected = ReferenceLimit(f.col, k, dt);
      const double l0 = f.work.lateral_outflow[k];
      const double q0 = f.q_down[static_cast<std::size_t>(k)];
      const double flux = LimitInterlayerFlux(f.col, k, dt);
      ASSERT_EQ(std::memcmp(&flux, &expected.flux, sizeof flux), 0)
          << s.name << " sample " << sample << ": " << flux << " against " << expected.flux;
      ASSERT_EQ(std::memcmp(&f.work.lateral_outflow[k], &expected.lateral, sizeof flux), 0)
          << s.name << " sample " << sample;
      if (expected.reversed_at_start) {
        ++bisected;
        ++(expected.met_tolerance ? met : not_met);
        if (q0 > 0 && l0 > q0 && !expected.met_tolerance) ++lateral_above_upward;
      }
    }
  }
  // The samples reach every way through the bisection.
  EXPECT_GT(met, 100);
  EXPECT_GT(not_met, 100);
  EXPECT_GT(lateral_above_upward, 10);
  EXPECT_GT(bisected, 1000);
}

// Trials whose heads meet the 1 mm limit to the last bit: between two
// neighbouring floating-point fluxes one trial of the bisection decides
// otherwise (found by halving the flux interval between two fluxes whose
// trials differ). The limiter decides such trials as the looked-up heads
// do, on both sides of the edge, for a loam, a sand and a clay (steep
// suction curves), thin and thick layers, short and long steps.
TEST(richards_operators, FluxLimiterDecidesEdgeTrialsAsTheLookups) {
  struct soil_case {
    const char* name;
    double theta_sat, theta_res, alpha, n, thickness;
  };
  int edges = 0;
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
    std::mt19937_64 random(77);
    const auto uniform = [&random](double low, double high) {
      return std::uniform_real_distribution<double>(low, high)(random);
    };
    for (int sample = 0; sample < 3000; ++sample) {
      const int k = 1 + sample % 2;
      const double dt = sample % 3 == 0 ? 60 : 1800;
      const double range = s.theta_sat - s.theta_res;
      for (int j = 1; j <= 4; ++j) {
        f.work.theta_start[j] = s.theta_res + range * uniform(0, 1);
        f.work.lateral_outflow[j] = sample % 4 == 0 ? 0 : uniform(0, 3e-6);
        f.heads[static_cast<std::size_t>(j)] =
            (f.z[static_cast<std::size_t>(j) - 1] + f.z[static_cast<std::size_t>(j)]) / 2 -
            f.soil.GetSuctionFromTheta(j, f.work.theta_start[j]);
      }
      for (int j = 0; j <= 3; ++j) f.q_down[static_cast<std::size_t>(j)] = uniform(-1e-5, 1e-5);
      const double l0 = f.work.lateral_outflow[k];
      // The reference's trials at flux q: moves, count and whether it ran.
      const auto path = [&](double q) {
        f.q_down[static_cast<std::size_t>(k)] = q;
        f.work.lateral_outflow[k] = l0;
        const limiter_reference r = ReferenceLimit(f.col, k, dt);
        return std::make_tuple(r.reversed_at_start, r.trials, r.scale);
      };
      double low = uniform(-1e-5, 1e-5), high = uniform(-1e-5, 1e-5);
      if (path(low) == path(high)) continue;
      while (std::nextafter(low, high) != high) {
        const double middle = low + (high - low) / 2;
        if (middle == low || middle == high) break;
        (path(middle) == path(low) ? low : high) = middle;
      }
      ASSERT_EQ(std::nextafter(low, high), high);
      ++edges;
      for (double q : {low, high}) {
        f.q_down[static_cast<std::size_t>(k)] = q;
        f.work.lateral_outflow[k] = l0;
        const limiter_reference expected = ReferenceLimit(f.col, k, dt);
        f.work.lateral_outflow[k] = l0;
        const double flux = LimitInterlayerFlux(f.col, k, dt);
        ASSERT_EQ(std::memcmp(&flux, &expected.flux, sizeof flux), 0)
            << s.name << " sample " << sample << ", flux " << q << ": " << flux << " against "
            << expected.flux;
        ASSERT_EQ(std::memcmp(&f.work.lateral_outflow[k], &expected.lateral, sizeof flux), 0)
            << s.name << " sample " << sample << ", flux " << q;
      }
    }
  }
  EXPECT_GT(edges, 600);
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

// A drain runs in an iteration only while its layer lies above the table
// and is wetter than field capacity at its bottom: an iteration that finds
// the layer dried out reports no drainage, not the rate an earlier
// iteration of the same inner step left ("drainage_flow" reported water
// that never left the layer).
TEST(richards_operators, DrainageRateIsThatOfTheLastIteration) {
  column_fixture f;
  for (int j = 1; j <= f.n; ++j) f.theta[static_cast<std::size_t>(j)] = 0.40;
  f.Start();
  f.col.drainage_level = 1;
  f.col.drainage_distance = 10;
  f.col.cellsize = 100;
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

}  // namespace
}  // namespace tavro
