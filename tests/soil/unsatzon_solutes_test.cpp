// Solute transport kernels of the soil column: outflow limits, mass and
// concentration transport checked against a uniform concentration (every
// flow must then carry exactly that concentration), mass closure, decay
// against the half-life, the centre of mass of a pulse against the piston
// displacement, the saturated-zone mixing and the surface water's tracer.
#include "soil/unsatzon_solutes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "core/tracerrec.h"

namespace tavro {
namespace {

// A column of n layers with its fluxes; theta at the end of the step is
// derived from the fluxes by the water balance of each layer, so the
// fixture's water is conserved independently of the transport.
struct column_fixture {
  int n;
  double dt = 900;
  std::vector<double> q_down, theta, theta_start, theta_sat, dz, baseflow_inflow, river_inflow,
      river_outflow, lateral_outflow, baseflow_withdrawal;
  double direct_runoff_rate = 0;
  double ponded_rate = 0;
  solute_work work;

  explicit column_fixture(int layers, double content = 0.3, double thickness = 0.1)
      : n(layers), work(MakeSoluteWork(layers)) {
    const std::size_t size = static_cast<std::size_t>(n) + 1;
    for (std::vector<double>* v : {&q_down, &baseflow_inflow, &river_inflow, &river_outflow,
                                   &lateral_outflow, &baseflow_withdrawal})
      v->assign(size, 0);
    theta_start.assign(size, content);
    theta_sat.assign(size, 0.43);
    dz.assign(size, thickness);
    dz[0] = 0;
  }
  // theta at the end: start plus what entered minus what left.
  void Balance() {
    theta = theta_start;
    for (int i = 1; i <= n; ++i) {
      const std::size_t k = static_cast<std::size_t>(i);
      const double net = -q_down[k - 1] + q_down[k] - lateral_outflow[k] -
                         baseflow_withdrawal[k] - river_outflow[k] + river_inflow[k] +
                         baseflow_inflow[k];
      theta[k] = theta_start[k] + net * dt / dz[k];
    }
  }
  solute_column Column(int g) const {
    solute_column c;
    c.n = n;
    c.g = g;
    c.dt = dt;
    c.q_down = q_down.data();
    c.theta = theta.data();
    c.theta_start = theta_start.data();
    c.theta_sat = theta_sat.data();
    c.dz = dz.data();
    c.baseflow_inflow = baseflow_inflow.data();
    c.river_inflow = river_inflow.data();
    c.river_outflow = river_outflow.data();
    c.lateral_outflow = lateral_outflow.data();
    c.baseflow_withdrawal = baseflow_withdrawal.data();
    c.direct_runoff_rate = direct_runoff_rate;
    c.ponded_rate = ponded_rate;
    return c;
  }
  // Masses of concentration c in every layer (theta_start) and mass
  // `surface` on the surface.
  std::vector<double> UniformMass(double c, double surface) const {
    std::vector<double> m(static_cast<std::size_t>(n) + 1, surface);
    for (int i = 1; i <= n; ++i) {
      const std::size_t k = static_cast<std::size_t>(i);
      m[k] = TracerMass(c, theta_start[k], dz[k]);
    }
    return m;
  }
  double Water(int i) const { return theta[static_cast<std::size_t>(i)] * 1000 * dz[static_cast<std::size_t>(i)]; }
};

double Sum(const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0); }

constexpr double kRate = 1e-6;  // m/s, 0.9 mm per 900-s step

TEST(OutflowLimits, FactorLimitedRatesAndLowestLayer) {
  struct limit_case {
    std::string name;
    int g;
    double lateral2, content2;  // layer 2's interflow (m/s) and start content
    int baseflow_inflow_layer, river_layer;
    int expected_L;
    double expected_factor2;
  } cases[] = {
      // 0.3 x 0.1 m / 900 s = 3.33e-5 m/s available.
      {"within the water held", 2, 1e-5, 0.3, 0, 0, 3, 1},
      {"more than held", 2, 1e-4, 0.3, 0, 0, 3, (0.3 * 0.1 / 900) / (1e-4 + kRate)},
      {"dry layer is not limited", 2, 1e-4, 0.0, 0, 0, 3, 1},
      {"table in the deepest layer", 5, 0, 0.3, 0, 0, 5, 1},
      {"baseflow inflow below extends", 1, 0, 0.3, 3, 0, 3, 1},
      {"river exchange below extends", 1, 0, 0.3, 0, 3, 3, 1},
  };
  for (const limit_case& t : cases) {
    column_fixture f(5);
    f.q_down[2] = -kRate;
    f.lateral_outflow[2] = t.lateral2;
    f.theta_start[2] = t.content2;
    if (t.baseflow_inflow_layer) f.baseflow_inflow[static_cast<std::size_t>(t.baseflow_inflow_layer)] = kRate;
    if (t.river_layer) f.river_inflow[static_cast<std::size_t>(t.river_layer)] = kRate;
    f.Balance();
    const solute_column col = f.Column(t.g);
    const int L = ComputeOutflowLimits(col, f.work);
    EXPECT_EQ(L, t.expected_L) << t.name;
    EXPECT_NEAR(f.work.outflow_factor[2], t.expected_factor2, 1e-12) << t.name;
    EXPECT_NEAR(f.work.limited_lateral_outflow[2], t.expected_factor2 * t.lateral2, 1e-18) << t.name;
    EXPECT_NEAR(f.work.limited_q_down[2], -t.expected_factor2 * kRate, 1e-18) << t.name;
  }
}

// With concentration 1 everywhere (surface included), every flow carries
// concentration 1: each load equals its water in mm. The non-evaporating
// tracer's stores plus loads equal what the column held; the evaporating
// tracer keeps concentration 1 in every layer.
TEST(TransportTracer, UniformConcentrationTravelsWithTheWater) {
  struct flow_case {
    std::string name;
    void (*set)(column_fixture&);
    bool groundwater = false;  // baseflow inflow brings groundwater of concentration 1
    int g = 4;                 // groundwater layer: every layer transported
  } cases[] = {
      {"infiltration and interflow",
       [](column_fixture& f) {
         f.q_down[0] = -2 * kRate;
         f.q_down[1] = -kRate;
         f.lateral_outflow[1] = kRate;
         f.direct_runoff_rate = kRate;
       }},
      {"upward flux through the surface",
       [](column_fixture& f) {
         f.q_down[0] = kRate;
         f.q_down[1] = kRate;
         f.q_down[2] = kRate;
         f.baseflow_inflow[3] = kRate;
       },
       true},
      {"baseflow, exfiltration, river inflow",
       [](column_fixture& f) {
         f.q_down[0] = -kRate;
         f.q_down[1] = -kRate;
         f.q_down[2] = -kRate;
         f.baseflow_withdrawal[3] = kRate;
         f.river_outflow[2] = 0.5 * kRate;
         f.river_inflow[2] = 0.5 * kRate;
         f.direct_runoff_rate = kRate;
       }},
      // Layer 2 holds 0.2 mm of water; interflow and percolation cut to it
      // pass the rest straight from layer 1 (the bypass).
      {"limited layer bypass below the first",
       [](column_fixture& f) {
         f.theta_start[2] = 0.002;
         f.q_down[0] = -4 * kRate;
         f.q_down[1] = -4 * kRate;
         f.lateral_outflow[2] = 2 * kRate;
         f.q_down[2] = -2 * kRate;
         f.direct_runoff_rate = 0;
       }},
      // Table in layer 1: layers 1 and 2 are transported, what leaves
      // layer 2 downward enters layer 3, and the saturated zone 1..4 mixes.
      {"percolation into the saturated zone",
       [](column_fixture& f) {
         for (int i = 0; i <= 3; ++i) f.q_down[static_cast<std::size_t>(i)] = -kRate;
         f.lateral_outflow[1] = 0.5 * kRate;
         f.q_down[0] = -1.5 * kRate;
       },
       false, 1},
      // A pond of nine times the step's infiltration: the infiltrating
      // water takes its share of the surface tracer, the pond keeps the
      // rest (the whole of it into layer 1 would give it concentration 10).
      {"infiltration from a pond",
       [](column_fixture& f) {
         f.q_down[0] = -kRate;
         f.q_down[1] = -kRate;
         f.lateral_outflow[2] = kRate;
         f.ponded_rate = 9 * kRate;
       }},
      // Layer 1 nearly dry: its outflows are cut and come from the surface
      // water directly.
      {"limited first layer bypass from the surface",
       [](column_fixture& f) {
         f.theta_start[1] = 0.002;
         f.q_down[0] = -3 * kRate;
         f.lateral_outflow[1] = 2 * kRate;
         f.q_down[1] = -kRate;
         f.direct_runoff_rate = kRate;
       }},
  };
  for (const flow_case& t : cases) {
    const int g = t.g;
    for (const bool evaporating : {false, true}) {
      column_fixture f(4);
      t.set(f);
      f.Balance();
      solute_tracer tracer;
      tracer.evaporating = evaporating;
      tracer.max_conc = 1e6;
      tracer.river_concentration = 1;
      double c_gw = 1;
      solute_column col = f.Column(g);
      if (t.groundwater) {
        col.groundwater_active = true;
        tracer.groundwater_concentration = &c_gw;
      }
      const int L = ComputeOutflowLimits(col, f.work);
      // The surface water of the step: runoff, infiltration and what stays
      // ponded, concentration 1.
      const double surface_mm =
          (std::max(0.0, f.direct_runoff_rate - f.q_down[0]) + f.ponded_rate) * 1000 * f.dt;
      std::vector<double> store =
          evaporating ? std::vector<double>(5, 1.0) : f.UniformMass(1, surface_mm);
      const double before = Sum(store);
      const solute_loads loads = TransportTracer(col, f.work, L, tracer, store.data());
      double lateral = 0, withdrawal = 0, river = 0;
      for (int i = 1; i <= 4; ++i) {
        const std::size_t k = static_cast<std::size_t>(i);
        lateral += f.lateral_outflow[k];
        withdrawal += f.baseflow_withdrawal[k] - (t.groundwater ? f.baseflow_inflow[k] : 0);
        river += f.river_outflow[k];
      }
      const std::string label =
          t.name + (evaporating ? " (evaporating)" : "") + " g " + std::to_string(g);
      const double F = 1000 * f.dt;
      if (evaporating) {
        EXPECT_NEAR(LoadConcentration(loads.interflow, lateral), lateral > 0 ? 1 : 0, 1e-9) << label;
        EXPECT_NEAR(LoadConcentration(loads.baseflow, withdrawal), withdrawal > 0 ? 1 : 0, 1e-9) << label;
        for (int i = 1; i <= 4; ++i) EXPECT_NEAR(store[static_cast<std::size_t>(i)], 1, 1e-9) << label << " layer " << i;
      } else {
        EXPECT_NEAR(loads.interflow, lateral * F, 1e-9) << label;
        EXPECT_NEAR(loads.baseflow, withdrawal * F, 1e-9) << label;
        EXPECT_NEAR(loads.exfiltration, river * F, 1e-9) << label;
        const double river_in = Sum(f.river_inflow) * F;
        EXPECT_NEAR(Sum(store) + loads.interflow + loads.baseflow + loads.exfiltration,
                    before + river_in, 1e-9 * before)
            << label;
        for (int i = 1; i <= 4; ++i)
          EXPECT_NEAR(TracerConcentration(store[static_cast<std::size_t>(i)], f.theta[static_cast<std::size_t>(i)],
                                          f.dz[static_cast<std::size_t>(i)]),
                      1, 1e-9)
              << label << " layer " << i;
        // The pond keeps its water's tracer, at concentration 1.
        if (f.ponded_rate > 0) {
          EXPECT_NEAR(store[0], f.ponded_rate * F, 1e-9) << label;
        }
      }
    }
  }
}

// A load never carries more than max_conc times its water.
TEST(TransportTracer, MaxConcBoundsEveryLoad) {
  column_fixture f(3);
  f.q_down[0] = -kRate;
  f.q_down[1] = -kRate;
  f.lateral_outflow[1] = kRate;
  f.lateral_outflow[2] = kRate;
  f.direct_runoff_rate = kRate;
  f.Balance();
  const solute_column col = f.Column(3);
  const int L = ComputeOutflowLimits(col, f.work);
  solute_tracer tracer;
  tracer.max_conc = 2;
  std::vector<double> store = f.UniformMass(10, 100);  // concentration 10 everywhere
  const double before = Sum(store);
  const solute_loads loads = TransportTracer(col, f.work, L, tracer, store.data());
  const double F = 1000 * f.dt;
  EXPECT_NEAR(loads.interflow, 2 * 2 * kRate * F, 1e-9);
  // Infiltration limited to concentration 2 as well: the surface keeps the rest.
  EXPECT_NEAR(store[0], 100 - 2 * kRate * F, 1e-9);
  EXPECT_NEAR(Sum(store) + loads.interflow, before, 1e-9);
}

// A pulse moves with the pore-water velocity: its centre of mass lies at
// the cumulative infiltration / theta below where it started, exactly,
// while none of it has reached the deepest layer; once there it stays in
// the column (the deepest layer has no bottom flux).
TEST(TransportTracer, PistonPulseAndTheDeepestLayer) {
  const int n = 12;
  const double rate = 1e-5;  // m/s: 0.036 of a layer's pore water per step
  column_fixture f(n, 0.25);
  for (int i = 0; i < n; ++i) f.q_down[static_cast<std::size_t>(i)] = -rate;
  // Everything ends in the deepest layer, a thick one that fills.
  f.dz[static_cast<std::size_t>(n)] = 10;
  solute_tracer tracer;
  tracer.max_conc = 1e9;
  std::vector<double> store(static_cast<std::size_t>(n) + 1, 0.0);
  store[1] = 5;
  const auto centre = [&] {
    double moment = 0;
    for (int i = 1; i <= n; ++i) moment += store[static_cast<std::size_t>(i)] * (0.1 * i - 0.05);
    return moment / Sum(store);
  };
  const double start = centre();
  double infiltrated = 0;  // m
  for (int step = 1; step <= 120; ++step) {
    f.Balance();
    const solute_column col = f.Column(n);
    const int L = ComputeOutflowLimits(col, f.work);
    TransportTracer(col, f.work, L, tracer, store.data());
    infiltrated += rate * f.dt;
    f.theta_start = f.theta;
    if (store[static_cast<std::size_t>(n)] < 1e-12 * 5) {
      EXPECT_NEAR(centre(), start + infiltrated / 0.25, 1e-9) << "step " << step;
    }
  }
  EXPECT_GT(store[static_cast<std::size_t>(n)], 0.5);
  EXPECT_NEAR(Sum(store), 5, 1e-9);

  // A one-layer column keeps what infiltrates.
  column_fixture one(1, 0.25);
  one.q_down[0] = -kRate;
  one.Balance();
  std::vector<double> s1 = {10, 0};
  const solute_column col1 = one.Column(1);
  const int L1 = ComputeOutflowLimits(col1, one.work);
  TransportTracer(col1, one.work, L1, tracer, s1.data());
  EXPECT_NEAR(s1[0] + s1[1], 10, 1e-12);
  EXPECT_NEAR(s1[1], 10, 1e-9);  // all surface water infiltrated
}

// Half-life 1 d, 60-min step: the inner-step factor of 4 inner steps is
// 0.9928057, that of the whole step 0.9715319; decaying every level once
// per inner step halves the mass after 24 steps with 1 and with 4 inner
// steps alike, the surface level included, and reports what it removed.
TEST(TransportTracer, DecayHalvesTheMassAfterOneHalfLife) {
  EXPECT_NEAR(TracerDecayFactor(15, 1), 0.9928057, 5e-8);
  EXPECT_NEAR(TracerDecayFactor(60, 1), 0.9715319, 5e-8);
  for (const int inner : {1, 4}) {
    column_fixture f(3);
    f.dt = 3600.0 / inner;
    f.Balance();
    solute_tracer tracer;
    tracer.max_conc = 1e9;
    tracer.decay_factor = TracerDecayFactor(60.0 / inner, 1);
    std::vector<double> store = {4, 1, 2, 3};
    double decayed = 0;
    for (int k = 0; k < 24 * inner; ++k) {
      const solute_column col = f.Column(3);
      const int L = ComputeOutflowLimits(col, f.work);
      decayed += TransportTracer(col, f.work, L, tracer, store.data()).decayed;
    }
    EXPECT_NEAR(store[0], 2, 1e-9) << inner;
    EXPECT_NEAR(store[1], 0.5, 1e-9) << inner;
    EXPECT_NEAR(Sum(store), 5, 1e-9) << inner;
    EXPECT_NEAR(decayed, 5, 1e-9) << inner;
  }
}

// The saturated zone g..n holds one concentration: mass is spread by water;
// with the groundwater model it mixes with the aquifer below the column and
// writes the mixed concentration back; a zone without water empties.
TEST(TransportTracer, SaturatedZoneMixing) {
  solute_tracer tracer;
  tracer.max_conc = 1e9;
  {
    column_fixture f(3, 0.4);
    f.Balance();
    std::vector<double> store = {0, 7, 10, 0};
    const solute_column col = f.Column(2);
    TransportTracer(col, f.work, ComputeOutflowLimits(col, f.work), tracer, store.data());
    EXPECT_DOUBLE_EQ(store[1], 7);
    EXPECT_NEAR(store[2], 5, 1e-12);
    EXPECT_NEAR(store[3], 5, 1e-12);
  }
  {
    column_fixture f(2, 0.4);
    f.Balance();
    std::vector<double> store = {0, 10, 0};
    double c_gw = 0;
    solute_tracer with_gw = tracer;
    with_gw.groundwater_concentration = &c_gw;
    solute_column col = f.Column(1);
    col.groundwater_active = true;
    col.aquifer_below = 0.5;
    TransportTracer(col, f.work, ComputeOutflowLimits(col, f.work), with_gw, store.data());
    // 0.08 m of water in the column, 0.5 x 0.43 m in the aquifer.
    const double Ws = 0.08 + 0.5 * 0.43;
    EXPECT_NEAR(store[1], 0.04 * 10 / Ws, 1e-12);
    EXPECT_NEAR(c_gw, 10 / Ws / 1000, 1e-15);
    EXPECT_NEAR(store[1] + store[2] + c_gw * 0.43 * 1000 * 0.5, 10, 1e-12);
  }
  {
    column_fixture f(2, 0.0);
    f.Balance();
    std::vector<double> store = {0, 3, 4};
    const solute_column col = f.Column(1);
    TransportTracer(col, f.work, ComputeOutflowLimits(col, f.work), tracer, store.data());
    EXPECT_EQ(store[1], 0);
    EXPECT_EQ(store[2], 0);
  }
}

TEST(SurfaceTracer, InputAndDirectRunoff) {
  solute_tracer mass;
  mass.max_conc = 100;
  solute_tracer conc = mass;
  conc.evaporating = true;
  double m = 2;
  AddSurfaceInput(mass, m, 3, 4, false, 0);
  EXPECT_DOUBLE_EQ(m, 14);
  double c = 2;
  AddSurfaceInput(conc, c, 3, 4, true, 1);  // 1 mm at 2, 4 mm at 3
  EXPECT_DOUBLE_EQ(c, 2.8);
  AddSurfaceInput(conc, c, 5, 4, false, 0);
  EXPECT_DOUBLE_EQ(c, 5);

  struct runoff_case {
    std::string name;
    double max_conc, store, runoff, ponded, taken;
  } cases[] = {
      {"all of it without ponding", 100, 10, 4, 0, 10},
      {"its part of the surface water", 100, 10, 4, 1, 8},
      {"within max_conc", 1, 10, 4, 0, 4},
      {"no runoff keeps the store", 100, 10, 0, 2, 0},
  };
  for (const runoff_case& t : cases) {
    solute_tracer tr = mass;
    tr.max_conc = t.max_conc;
    double store = t.store;
    EXPECT_DOUBLE_EQ(TakeDirectRunoffTracer(tr, store, t.runoff, t.ponded), t.taken) << t.name;
    EXPECT_DOUBLE_EQ(store, t.store - t.taken) << t.name;
  }
  double surface = 0.7;
  EXPECT_DOUBLE_EQ(TakeDirectRunoffTracer(conc, surface, 3, 0), 0.7);
  EXPECT_DOUBLE_EQ(surface, 0.7);

  // Macropores take 4 of 10 mm of surface water into layers 2 (1 mm) and
  // 3 (3 mm, now 30 mm of water): 4/10 of the surface mass goes along, by
  // water; an evaporating tracer's layer 3 mixes 27 mm at 0.5 with 3 mm at 1.
  const double inflow[] = {0, 0, 1, 3};
  const double theta[] = {0, 0.3, 0.3, 0.3};
  const double dz[] = {0, 0.1, 0.1, 0.1};
  double masses[] = {10, 0, 0, 0};
  MoveMacroporeTracer(mass, masses, 3, inflow, theta, dz, 4, 10);
  EXPECT_DOUBLE_EQ(masses[0], 6);
  EXPECT_DOUBLE_EQ(masses[2], 1);
  EXPECT_DOUBLE_EQ(masses[3], 3);
  double concentrations[] = {1, 0.2, 0.2, 0.5};
  MoveMacroporeTracer(conc, concentrations, 3, inflow, theta, dz, 4, 10);
  EXPECT_DOUBLE_EQ(concentrations[0], 1);
  EXPECT_DOUBLE_EQ(concentrations[1], 0.2);
  EXPECT_NEAR(concentrations[3], (27 * 0.5 + 3) / 30, 1e-15);
}

// A sub-step's booking weights water and tracer alike: the table's
// quotient is the step's concentration for one and for two sub-steps (rain
// of concentration 1 running off as 1 mm per sub-step), and the baseflow's
// tracer is taken as a concentration for masses too.
TEST(TracerBooking, QuotientIsTheConcentrationForAnySubStepCount) {
  for (const double S : {1.0, 2.0}) {
    for (const bool evaporating : {false, true}) {
      tracer_booking sum;
      for (int k = 0; k < S; ++k) {
        // 1 mm at concentration 1: a mass of 1, or the concentration 1.
        const tracer_booking b = RunoffTracerBooking(evaporating, 1.0, 1.0, 0.8, 0.75, S);
        sum.sum += b.sum;
        sum.area += b.area;
        sum.weight += b.weight;
      }
      EXPECT_NEAR(sum.sum / sum.area, 1, 1e-15) << S << evaporating;
      EXPECT_NEAR(sum.weight, 0.75 * S * S, 1e-15);
      // The groundwater layer: 0.4 x 0.1 m of water at concentration 2.5.
      const double store = evaporating ? 2.5 : TracerMass(2.5, 0.4, 0.1);
      const tracer_booking q = BaseflowTracerBooking(evaporating, store, 0.4, 0.1, 3, 0.8, 0.75, S);
      EXPECT_NEAR(q.sum / q.area, 2.5, 1e-12) << S << evaporating;
    }
  }
}

}  // namespace
}  // namespace tavro
