// Soil heat operators of one column against closed forms: the conductivity
// and heat capacity of a saturated loam, the steady conduction profile, the
// damping and lag of a periodic surface temperature (Carslaw and Jaeger
// 1959, 2.6), Stefan's freezing front, energy conservation of the implicit
// step, the limiter, the heat step count, thaw depth and TTOP.
#include "soil/unsatzon_heat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <vector>

#include "core/waterbal.h"
#include "soil/unsatzon_column_harness.h"
#include "tables/soiltab.h"

namespace tavro {
namespace {

constexpr double kDay = 86400;

// A saturated loam column of n layers of thickness dz (m) with the thermal
// defaults and its freezing curves, and its geodetic heads from 0 m.
struct heat_fixture {
  heat_fixture(int layers, double thickness, double ksat = 2.8935e-6)
      : n(layers), work(MakeHeatWork(layers)) {
    soil.ReadBlockEntry(nullptr, test::SoilBlock(1, layers, thickness, ksat, 0.43, 0.078, 3.6,
                                                 1.56));
    CompleteThermalParameters(soil, thermal_defaults{});
    theta.assign(static_cast<std::size_t>(n) + 1, 0.43);
    T.assign(static_cast<std::size_t>(n) + 1, 0);
    z.assign(static_cast<std::size_t>(n) + 1, 0);
    for (int j = 1; j <= n; ++j)
      z[static_cast<std::size_t>(j)] = z[static_cast<std::size_t>(j) - 1] - soil.thickness[j];
    col.n = n;
    col.soil = &soil;
    col.dz = soil.thickness.data();
    col.theta = theta.data();
  }
  // One step of dt_step seconds as the column computation takes it: the
  // trial sets the heat step count, then that many heat steps.
  int Step(double dt_step, double shortest = 60, double longest = 1800) {
    const double dT1 = TrialTopChange(col, k, dt_step, T.data(), work);
    const int steps = HeatStepCount(dT1, col.T_air, T[1], dt_step, shortest, longest);
    for (int i = 0; i < steps; ++i) HeatStep(col, k, dt_step / steps, T.data(), work, true);
    return steps;
  }
  double Centre(int j) const {
    return -(z[static_cast<std::size_t>(j) - 1] + z[static_cast<std::size_t>(j)]) / 2;
  }
  int n;
  soil_entry soil;
  soil_heat_work work;
  std::vector<double> theta, T, z;
  heat_column col;
  heat_constants k;
};

TEST(soil_heat, SaturatedLoamConductivityAndCapacity) {
  heat_fixture f(1, 0.1);
  const soil_layer_parameters& layer = f.soil.layers[1];
  EXPECT_NEAR(ThermalConductivity(layer, 1, 0.43, 0.5562, 2.33), 0.569644, 1e-6);
  EXPECT_NEAR(ThermalConductivity(layer, 0, 0.43, 0.5562, 2.33), 1.054671, 1e-6);
  // Saturated and thawed, the conductivity does not follow small changes of
  // the water content.
  EXPECT_EQ(ThermalConductivity(layer, 1, 0.425, 0.5562, 2.33),
            ThermalConductivity(layer, 1, 0.43, 0.5562, 2.33));
  f.T[1] = 5;
  ComputeHeatProperties(f.col, f.k, f.T.data(), f.work, true);
  EXPECT_NEAR(f.work.C[1], 3.000410e6, 1);
  EXPECT_EQ(f.work.s[1], 0);
  EXPECT_NEAR(f.work.lambda[1] / f.work.C[1], 1.89855e-7, 1e-11);
  // At the residual water content nothing freezes or thaws: no latent term.
  f.theta[1] = 0.078;
  f.T[1] = -1;
  ComputeHeatProperties(f.col, f.k, f.T.data(), f.work, true);
  EXPECT_EQ(f.work.s[1], 0);
  // In the freezing range the latent term dominates the capacity.
  f.theta[1] = 0.43;
  ComputeHeatProperties(f.col, f.k, f.T.data(), f.work, true);
  EXPECT_GT(f.work.s[1], 1e6);
}

// The saturated thawed conductivity a worker keeps for the soil of the
// column before is that soil's: columns of two soils in turn (and another
// water conductivity) get the conductivity computed afresh for each.
TEST(soil_heat, KeptSaturatedConductivityFollowsTheSoil) {
  heat_fixture loam(3, 0.1);
  heat_fixture peat(3, 0.1);
  peat.soil = soil_entry{};
  peat.soil.ReadBlockEntry(nullptr, test::SoilBlock(1, 3, 0.1, 1e-5, 0.8, 0.1, 1.3, 1.4,
                                                    "DryThermalConduct = 0.25;\n"));
  CompleteThermalParameters(peat.soil, thermal_defaults{});
  for (heat_fixture* f : {&loam, &peat}) {
    f->theta = {0, 0.43, 0.30, 0.43};  // saturated, unsaturated, saturated
    if (f == &peat) f->theta = {0, 0.8, 0.5, 0.8};
    f->T = {0, 5, 5, -3};               // thawed, thawed, frozen
  }
  soil_heat_work shared = MakeHeatWork(3);
  for (double lambda_water : {0.5562, 0.6}) {
    for (heat_fixture* f : {&loam, &peat, &loam}) {
      f->k.lambda_water = lambda_water;
      ComputeHeatProperties(f->col, f->k, f->T.data(), shared, true);
      for (int j = 1; j <= 3; ++j)
        EXPECT_EQ(shared.lambda[j],
                  ThermalConductivity(f->soil.layers[j], shared.q[j], f->theta[j], lambda_water,
                                      f->k.lambda_ice))
            << (f == &loam ? "loam" : "peat") << " layer " << j << ", lambda_water "
            << lambda_water;
    }
  }
}

// The heat step before a step of the water model hands it the unfrozen
// fraction the water flows with, never less water than a drier content
// holds at the layer's temperature; the heat steps between leave it. Layer 4
// of the Ammer's soil 5, saturated at -4.7 degC: the freezing curve alone
// leaves it 0.329 of unfrozen water, where a content of 0.387 holds 0.337.
TEST(soil_heat, WaterFlowsWithTheUnfrozenWaterOfADrierContent) {
  heat_fixture f(1, 0.1);
  f.soil = soil_entry{};
  f.soil.ReadBlockEntry(nullptr, test::SoilBlock(1, 1, 0.1, 2.8935e-6, 0.42, 0.09, 0.141, 1.91));
  CompleteThermalParameters(f.soil, thermal_defaults{});
  // The column reads the layer thickness of the soil it now has.
  f.col.dz = f.soil.thickness.data();
  const soil_layer_parameters& layer = f.soil.layers[1];
  const soil_freezing_curve& curve = f.soil.freezing[1];
  f.theta[1] = 0.42;
  f.T[1] = -4.7;
  f.col.T_air = -4.7;
  f.col.T_lb = -4.7;
  TrialTopChange(f.col, f.k, 3600, f.T.data(), f.work);
  const double drier = 0.387 * GetUnfrozenFraction(layer, curve, -4.7, 0.387);
  EXPECT_GT(drier, 0.42 * f.work.q[1] + 0.005);
  EXPECT_GE(0.42 * f.work.q_flow[1], drier);
  EXPECT_LT(f.work.q_flow[1], 1);
  // A heat step that the water model does not follow keeps the fraction of
  // the trial; the one it follows takes it at the temperature it starts from.
  const double handed = f.work.q_flow[1];
  f.col.T_air = 0;
  f.T[1] = -3;
  HeatStep(f.col, f.k, 1800, f.T.data(), f.work, false);
  EXPECT_EQ(f.work.q_flow[1], handed);
  const double start = f.T[1];
  ASSERT_NE(start, -3);
  HeatStep(f.col, f.k, 1800, f.T.data(), f.work, true);
  EXPECT_EQ(f.work.q_flow[1],
            GetUnfrozenFractionForFlow(layer, curve, start, 0.42,
                                       GetUnfrozenFraction(layer, curve, start, 0.42)));
}

TEST(soil_heat, UnsetThermalValuesTakeTheDefaults) {
  soil_entry soil;
  soil.ReadBlockEntry(nullptr, test::LoamBlock(1, 2, "DryDensity = 1300;\n"));
  ASSERT_EQ(soil.layers[1].DryHeatCapacity, kSoilValueNotGiven);
  CompleteThermalParameters(soil, thermal_defaults{});
  EXPECT_EQ(soil.layers[2].DryHeatCapacity, 800);
  EXPECT_EQ(soil.layers[2].DryDensity, 1300);
  EXPECT_EQ(soil.layers[2].DryThermalConduct, 0.58);
  EXPECT_EQ(soil.KMinFrozenSoil, 1e-10);
  // The freezing curves are built with the factor 1.22 m/K: at -10 degC the
  // retention curve at a suction of 12.2 m.
  EXPECT_EQ(soil.freezing[2].unfrozen[0], 1);
  const double m = 1 - 1 / 1.56;
  EXPECT_NEAR(soil.freezing[2].unfrozen[1000],
              std::pow(1 / (1 + std::pow(12.2 * 3.6, 1.56)), m), 1e-12);
}

// 20 layers of 0.1 m between air at 10 degC and a lower boundary at 2 degC:
// the steady profile is the straight line from the surface to the bottom.
TEST(soil_heat, SteadyConductionProfile) {
  for (int method : {1, 11}) {
    SCOPED_TRACE(method);
    heat_fixture f(20, 0.1);
    f.k.method = method;
    f.col.T_air = 10;
    f.col.T_lb = 2;
    LinearInitialProfile(f.n, f.z.data(), 10, 2, f.T.data());
    EXPECT_NEAR(f.T[1], 9.8, 1e-12);
    EXPECT_NEAR(f.T[10], 6.2, 1e-12);
    EXPECT_NEAR(f.T[20], 2.2, 1e-12);
    for (int h = 0; h < 48; ++h) f.Step(3600);
    for (int j = 1; j <= f.n; ++j) EXPECT_NEAR(f.T[j], 10 - 4 * f.Centre(j), 1e-9) << j;
    // From 0 degC everywhere the line is reached within 400 days.
    std::fill(f.T.begin(), f.T.end(), 0);
    for (int h = 0; h < 400 * 24; ++h) f.Step(3600);
    for (int j = 1; j <= f.n; ++j) EXPECT_NEAR(f.T[j], 10 - 4 * f.Centre(j), 1e-6) << j;
  }
}

// Amplitude ratio and lag (h) of layer j over the last week of a run with a
// weekly sine of 10 K about 15 degC at the surface, fitted by least squares.
struct sine_fit {
  double ratio, lag_hours;
};
std::vector<sine_fit> RunWeeklySine(int method, const std::vector<int>& layers) {
  heat_fixture f(40, 0.05);
  f.k.method = method;
  f.col.T_lb = 15;
  std::fill(f.T.begin(), f.T.end(), 15);
  const double omega = 2 * std::numbers::pi / (7 * kDay);
  std::vector<double> sa(layers.size()), ca(layers.size());
  double ss = 0, cc = 0, sc = 0;
  for (int h = 0; h < 4 * 168; ++h) {
    const double t = h * 3600.0;
    f.col.T_air = 15 + 10 * std::sin(omega * (t + 1800));
    f.Step(3600);
    if (h < 3 * 168) continue;
    const double s = std::sin(omega * (t + 3600)), c = std::cos(omega * (t + 3600));
    ss += s * s;
    cc += c * c;
    sc += s * c;
    for (std::size_t i = 0; i < layers.size(); ++i) {
      sa[i] += (f.T[layers[i]] - 15) * s;
      ca[i] += (f.T[layers[i]] - 15) * c;
    }
  }
  std::vector<sine_fit> fits;
  for (std::size_t i = 0; i < layers.size(); ++i) {
    const double det = ss * cc - sc * sc;
    const double A = (sa[i] * cc - ca[i] * sc) / det;
    const double B = (ca[i] * ss - sa[i] * sc) / det;
    fits.push_back({std::hypot(A, B) / 10, -std::atan2(B, A) / omega / 3600});
  }
  return fits;
}

TEST(soil_heat, WeeklySineDampingAndLag) {
  const double kappa = 0.569644 / 3.000410e6;
  const double depth = std::sqrt(2 * kappa / (2 * std::numbers::pi / (7 * kDay)));
  EXPECT_NEAR(depth, 0.1912, 1e-4);
  const std::vector<int> layers = {2, 4, 6};  // centres at 0.075, 0.175, 0.275 m
  for (int method : {1, 11}) {
    SCOPED_TRACE(method);
    const std::vector<sine_fit> fits = RunWeeklySine(method, layers);
    for (std::size_t i = 0; i < layers.size(); ++i) {
      const double zc = 0.05 * layers[i] - 0.025;
      const double ratio = std::exp(-zc / depth);
      const double lag = zc / depth / (2 * std::numbers::pi) * 168;
      EXPECT_NEAR(fits[i].ratio, ratio, 0.03 * ratio) << zc;
      EXPECT_NEAR(fits[i].lag_hours, lag, 1.0) << zc;
    }
  }
}

// Saturated loam at 0 degC under air at -10 degC for 30 days: the front
// where the profile crosses the layers' freezing threshold follows Stefan's
// X = sqrt(2 lambda_f dT t / (L rho_w (theta_s - theta_r))).
TEST(soil_heat, StefanFreezingFront) {
  heat_fixture f(40, 0.05, 1e-9);
  f.col.T_air = -10;
  f.col.T_lb = 0;
  const double threshold = FreezingThreshold(f.soil, 1, 0.5);
  EXPECT_NEAR(threshold, -0.71, 1e-12);
  for (int h = 0; h < 30 * 24; ++h) f.Step(3600);
  const double stefan =
      std::sqrt(2 * 1.054671 * 10 * 30 * kDay / (334000.0 * 1000 * (0.43 - 0.078)));
  EXPECT_NEAR(stefan, 0.682, 1e-3);
  double front = 0;
  for (int j = 1; j < f.n; ++j)
    if (f.T[j] <= threshold && f.T[j + 1] > threshold)
      front = f.Centre(j) + (threshold - f.T[j]) / (f.T[j + 1] - f.T[j]) * 0.05;
  EXPECT_NEAR(front, stefan, 0.1 * stefan);
  // Frozen over thawed is no thaw depth.
  std::vector<double> thresholds(static_cast<std::size_t>(f.n) + 1, threshold);
  EXPECT_EQ(ThawDepth(f.n, f.T.data(), thresholds.data(), f.z.data(), 0), 0);
}

// The implicit conduction step conserves energy: the heat gained by the
// column equals what crossed its two boundaries at the new temperatures,
// for one layer (both boundaries in one row) and for uneven columns.
TEST(soil_heat, ImplicitStepConservesEnergy) {
  struct energy_case {
    const char* name;
    std::vector<double> dz, lambda, C, T;
    double nf, T_air, T_lb, dt;
  };
  for (const energy_case& t : {
           energy_case{"one layer", {0, 0.3}, {0, 0.8}, {0, 2.5e6}, {0, 4}, 1, 12, -1, 3600},
           energy_case{"two layers", {0, 0.05, 0.4}, {0, 0.6, 1.4}, {0, 3e6, 1.8e6}, {0, 1, 7},
                       0.7, -8, 3, 1800},
           energy_case{"five layers",
                       {0, 0.02, 0.05, 0.1, 0.3, 1.0},
                       {0, 0.3, 0.5, 0.9, 1.2, 2.0},
                       {0, 1.5e6, 2e6, 2.5e6, 3e6, 2.2e6},
                       {0, -3, -1, 0.5, 2, 6},
                       1.2, 15, 8, 3600 / 7.0},
       }) {
    SCOPED_TRACE(t.name);
    const int n = static_cast<int>(t.dz.size()) - 1;
    std::vector<double> a(t.dz.size()), b(a), c(a), d(a), x(a);
    SolveHeatImplicit(n, t.lambda.data(), t.C.data(), t.dz.data(), t.dt, t.nf, t.T_air, t.T_lb,
                      t.T.data(), a.data(), b.data(), c.data(), d.data(), x.data());
    double gained = 0;
    for (int i = 1; i <= n; ++i) gained += t.C[i] * t.dz[i] * (x[i] - t.T[i]);
    const double top = 2 * t.lambda[1] / t.dz[1] * (t.nf * t.T_air - x[1]) * t.dt;
    const double bottom = 2 * t.lambda[n] / t.dz[n] * (x[n] - t.T_lb) * t.dt;
    EXPECT_NEAR(gained, top - bottom, 1e-9 * std::max(std::fabs(top), std::fabs(bottom)));
    EXPECT_NE(x[1], t.T[1]);
  }
}

// With a heat flux G at the lower boundary the implicit steps settle on the
// geothermal gradient G / lambda below the air temperature.
TEST(soil_heat, FluxLowerBoundary) {
  EXPECT_DOUBLE_EQ(FluxBoundaryTemperature(3, 0.06, 0.2, 1.5), 3 + 0.06 * 0.2 / 3.0);
  heat_fixture f(10, 0.2);
  f.col.T_air = 4;
  f.col.flux_boundary = true;
  f.col.G = 0.5;  // W/m2 upward: the soil warms with depth
  f.col.T_lb = -100;  // not used with a flux
  std::fill(f.T.begin(), f.T.end(), 4);
  for (int h = 0; h < 5000 * 24; h += 24) f.Step(kDay, 60, kDay);
  for (int j = 1; j <= f.n; ++j) EXPECT_NEAR(f.T[j], 4 + 0.5 * f.Centre(j) / 0.569644, 1e-6) << j;
}

// Heat carried by water (method 12). A uniform column with one flux q
// through it: the water entering at one end brings its temperature, the
// water leaving at the other takes the last layer's, so the heat gained
// is the conduction across both boundaries plus 4.187e6 q dt (T_in -
// T_out), whatever the profile; water from the sources mixes in the same
// way. Without any water it is method 11.
TEST(soil_heat, WaterCarriedHeatClosesTheEnergyBalance) {
  constexpr double kCw = 4.187e6;
  struct water_case {
    const char* name;
    int n;
    double q;           // m/s, positive upward, the same at every boundary
    double source;      // m/s into layer 2 from the surface
    double rising;      // m/s into the last layer from the groundwater
    double Tw, T_lb;
  };
  for (const water_case& t : {
           water_case{"still", 4, 0, 0, 0, 20, 5},
           water_case{"rain through", 4, -2e-6, 0, 0, 20, 5},
           water_case{"rising water", 4, 3e-6, 0, 0, 20, 11},
           water_case{"one layer, rain", 1, -2e-6, 0, 0, 14, 3},
           water_case{"macropores and groundwater", 5, -1e-6, 4e-6, 2e-6, 0, 9},
       }) {
    SCOPED_TRACE(t.name);
    const int n = t.n;
    const std::size_t size = static_cast<std::size_t>(n) + 1;
    std::vector<double> dz(size, 0.1), lambda(size, 0.8), C(size, 2.5e6), T(size, 0);
    for (int i = 1; i <= n; ++i) T[static_cast<std::size_t>(i)] = 2 + i;
    std::vector<double> q(size, t.q), surface(size, 0), ground(size, 0);
    if (n >= 2) surface[2] = t.source;
    ground[size - 1] = t.rising;
    std::vector<double> a(size), b(size), c(size), d(size), x(size), x11(size);
    const double dt = 1800, nf = 0.8, T_air = 12;
    const heat_water_transport water{q.data(), surface.data(), ground.data(), t.Tw};
    SolveHeatImplicit(n, lambda.data(), C.data(), dz.data(), dt, nf, T_air, t.T_lb, T.data(),
                      a.data(), b.data(), c.data(), d.data(), x.data(), &water);
    SolveHeatImplicit(n, lambda.data(), C.data(), dz.data(), dt, nf, T_air, t.T_lb, T.data(),
                      a.data(), b.data(), c.data(), d.data(), x11.data());
    double gained = 0;
    for (int i = 1; i <= n; ++i) gained += C[i] * dz[i] * (x[i] - T[i]);
    const double top = 2 * lambda[1] / dz[1] * (nf * T_air - x[1]) * dt;
    const double bottom = 2 * lambda[n] / dz[n] * (x[n] - t.T_lb) * dt;
    // Through the column: in at the upstream end, out at the other.
    double carried = t.q < 0 ? kCw * -t.q * dt * (t.Tw - x[n]) : kCw * t.q * dt * (t.T_lb - x[1]);
    // A source stays in its layer, its water leaves with the flux below.
    if (n >= 2) carried += kCw * t.source * dt * (t.Tw - x[2]);
    carried += kCw * t.rising * dt * (t.T_lb - x[n]);
    EXPECT_NEAR(gained, top - bottom + carried,
                1e-9 * std::max({std::fabs(top), std::fabs(bottom), std::fabs(carried)}));
    if (t.q == 0 && t.source == 0 && t.rising == 0) {
      for (int i = 1; i <= n; ++i) EXPECT_EQ(x[i], x11[i]) << i;
    } else {
      EXPECT_NE(x[1], x11[1]);
    }
  }
}

// A step of 10 K carried down by a uniform flux through a column that
// hardly conducts moves at 4.187e6 q / C: after 10 days of 1e-6 m/s in
// C = 3e6 J/(m3 K) its heat, with the little that left at the bottom,
// reaches down to 1.2058 m, and the profile crosses 5 degC within a layer
// of it. Melt water at 0 degC under snow would not warm the column at all.
TEST(soil_heat, WaterCarriesATemperatureStepDown) {
  const int n = 100;
  const std::size_t size = n + 1;
  std::vector<double> dz(size, 0.02), lambda(size, 1e-6), C(size, 3e6), T(size, 0);
  std::vector<double> q(size, -1e-6), a(size), b(size), c(size), d(size), x(size);
  const double Tw = SurfaceWaterTemperature(0, 10);
  EXPECT_EQ(SurfaceWaterTemperature(0.5, 10), 0);
  const heat_water_transport water{q.data(), nullptr, nullptr, Tw};
  const double speed = 4.187e6 * 1e-6 / 3e6;  // m/s
  double left = 0;  // m of the step that left through the bottom
  for (int h = 0; h < 240; ++h) {
    SolveHeatImplicit(n, lambda.data(), C.data(), dz.data(), 3600, 1, 10, 0, T.data(), a.data(),
                      b.data(), c.data(), d.data(), x.data(), &water);
    for (std::size_t i = 1; i <= size - 1; ++i) T[i] = x[i];
    left += speed * 3600 * T[size - 1] / 10;
  }
  const double front = speed * 240 * 3600;
  EXPECT_NEAR(front, 1.2058, 1e-4);
  double heat_depth = 0;
  for (std::size_t i = 1; i <= size - 1; ++i) heat_depth += dz[i] * T[i] / 10;
  EXPECT_LT(T[size - 1], 1e-3);
  EXPECT_NEAR(heat_depth + left, front, 1e-6);
  double crossing = 0;
  for (std::size_t i = 1; i < size - 1; ++i)
    if (T[i] >= 5 && T[i + 1] < 5)
      crossing = 0.02 * (static_cast<double>(i) - 0.5) + 0.02 * (T[i] - 5) / (T[i] - T[i + 1]);
  EXPECT_NEAR(crossing, front, 0.02);
}

// A layer heated from both sides never ends above the warmer neighbour's old
// temperature; one losing to both sides never below the colder one.
TEST(soil_heat, ExplicitLimiter) {
  struct limiter_case {
    const char* name;
    double F_top, F_bottom, dT, expected;
  };
  // Layer 2 of three, old temperatures 4 (above), 0 (itself), 1 (below).
  for (const limiter_case& t : {
           limiter_case{"heated from below only", 1, 2, 3, 1},
           limiter_case{"heated from above only", -1, -2, 9, 4},
           limiter_case{"heated from both sides", -1, 1, 9, 4},
           limiter_case{"cooled to both sides", 1, -1, -9, 1},
           limiter_case{"within the bounds", -1, -2, 0.5, 0.5},
       }) {
    SCOPED_TRACE(t.name);
    const double T_old[4] = {0, 4, 0, 1};
    double T_work[4] = {0, 4, 0, 1};
    const double F[4] = {0, t.F_top, t.F_bottom, 0};
    const double dT[4] = {0, 0, t.dT, 0};
    ApplyTemperatureChange(T_work, 3, T_old, dT, F, true, -5, 20);
    EXPECT_EQ(T_work[2], t.expected);
    double free_work[4] = {0, 4, 0, 1};
    ApplyTemperatureChange(free_work, 3, T_old, dT, F, false, -5, 20);
    EXPECT_EQ(free_work[2], t.dT);
  }
  // Layer 1 is bounded by the air, the last layer by the lower boundary.
  const double T_old[3] = {0, 0, 0};
  double T_work[3] = {0, 0, 0};
  const double F[3] = {-1, 0.5, 1};
  const double dT[3] = {0, 50, 50};
  ApplyTemperatureChange(T_work, 2, T_old, dT, F, true, 3, 20);
  EXPECT_EQ(T_work[1], 20);
  EXPECT_EQ(T_work[2], 3);
}

TEST(soil_heat, HeatStepsAndInnerSteps) {
  // The trial's top change against a quarter of the air-soil difference.
  EXPECT_EQ(HeatStepCount(0.1, 10, 9, 3600, 60, 1800), 2);     // the longest step
  EXPECT_EQ(HeatStepCount(0.1, 10, 9, 1200, 60, 1800), 1);
  EXPECT_EQ(HeatStepCount(2.0, 10, 9, 1200, 60, 1800), 8);     // |2| <= |1 * 0.25 * 8|
  EXPECT_EQ(HeatStepCount(50.0, 10, 9, 600, 60, 1800), 10);    // down to the shortest step
  EXPECT_EQ(HeatStepCount(1.0, 5, 5, 3600, 0, 1800), 3600);  // nothing bounds it: 1-s steps
  struct plan_case {
    int inner, heat, U, N_h, h;
  };
  for (const plan_case& t : {plan_case{1, 1, 1, 1, 1}, plan_case{1, 2, 2, 2, 1},
                             plan_case{1, 3, 1, 4, 4}, plan_case{3, 2, 3, 3, 1},
                             plan_case{2, 5, 2, 6, 3}, plan_case{4, 8, 8, 8, 1}}) {
    const heat_step_plan p = ReconcileHeatSteps(t.inner, t.heat);
    EXPECT_EQ(p.inner, t.U) << t.inner << " " << t.heat;
    EXPECT_EQ(p.heat_steps, t.N_h) << t.inner << " " << t.heat;
    EXPECT_EQ(p.per_inner, t.h) << t.inner << " " << t.heat;
  }
  // Seven heat steps of an hour change the temperature as one of the whole
  // hour: the step length keeps its fraction of a second.
  const double F[3] = {-3, 1, 2}, dz[3] = {0, 0.1, 0.2}, C[3] = {0, 2e6, 2.5e6};
  double whole[3], part[3];
  ComputeTemperatureChange(whole, 2, F, dz, C, 3600);
  ComputeTemperatureChange(part, 2, F, dz, C, 3600 / 7.0);
  for (int i = 1; i <= 2; ++i) EXPECT_NEAR(7 * part[i], whole[i], 1e-15 * std::fabs(whole[i]));
}

TEST(soil_heat, NFactorChoice) {
  EXPECT_EQ(SelectNFactor(0.8, 0.5, 1.2, -3, 1, 1), 0.8);
  EXPECT_EQ(SelectNFactor(-1, 0.5, 1.2, -3, 1, 1), 0.5);
  EXPECT_EQ(SelectNFactor(-1, 0.5, 1.2, 0, 1, 1), 1.2);
  EXPECT_EQ(SelectNFactor(-1, -1, -1, -3, 0.9, 1.1), 0.9);
  EXPECT_EQ(SelectNFactor(-1, -1, -1, 3, 0.9, 1.1), 1.1);
}

TEST(soil_heat, ThawDepthAndFrozenThickness) {
  // 0.1-m layers at 5, 1, -1, -5 degC, threshold -0.71 everywhere.
  const double T[5] = {0, 5, 1, -1, -5};
  const double f[5] = {-0.71, -0.71, -0.71, -0.71, -0.71};
  const double z[5] = {100, 99.9, 99.8, 99.7, 99.6};
  const double thaw = ThawDepth(4, T, f, z, -6);
  EXPECT_NEAR(thaw, -0.2355, 1e-12);
  // Frozen below it: layers 3 and 4 (layer 2 is not frozen).
  EXPECT_NEAR(FrozenBelowTable(4, T, f, z, thaw, 1), 0.2, 1e-12);
  EXPECT_NEAR(FrozenBelowTable(4, T, f, z, thaw, 4), 0.1, 1e-12);
  // A thawed column over a frozen lower boundary thaws to the bottom.
  const double warm[5] = {0, 5, 4, 3, 2};
  EXPECT_NEAR(ThawDepth(4, warm, f, z, -1), -0.4, 1e-12);
  EXPECT_EQ(ThawDepth(4, warm, f, z, 1), 0);
}

TEST(soil_heat, PermafrostTopTemperature) {
  // One year of daily means -2 + 10 sin(2 pi d / 365) gives these degree days.
  EXPECT_NEAR(Ttop(0.569644, 1.054671, 1, 1, 820.149, 1550.149, 1), -3.0334, 1e-4);
  heat_fixture f(12, 0.25);
  pre_spin_up_cell cell;
  cell.thawing_degree_days = 820.149;
  cell.freezing_degree_days = 1550.149;
  cell.mean_temperature = -2;
  std::vector<double> T(13, 99);
  const double ttop =
      InitColumnTemperatures(f.soil, f.n, f.z.data(), f.theta.data(), cell, 0.5562, 2.33, T.data());
  EXPECT_NEAR(ttop, -3.0334, 1e-4);
  // Layer 4 is the first reaching 1 m: TTOP there, the geothermal gradient
  // of frozen soil below (still frozen all the way), linear in height above.
  EXPECT_EQ(T[4], ttop);
  for (int j = 5; j <= 12; ++j) EXPECT_NEAR(T[j] - T[j - 1], 0.25 * 0.06 / 1.054671, 1e-6);
  EXPECT_NEAR(T[0], -2, 1e-12);
  EXPECT_NEAR(T[2], -2 + (ttop + 2) * 0.5, 1e-12);
  // Without permafrost the profile starts at the mean air temperature.
  cell.freezing_degree_days = 100;
  cell.mean_temperature = 6;
  std::fill(T.begin(), T.end(), 99);
  EXPECT_GT(InitColumnTemperatures(f.soil, f.n, f.z.data(), f.theta.data(), cell, 0.5562, 2.33,
                                   T.data()),
            0);
  EXPECT_EQ(T[0], 99);
  EXPECT_EQ(T[1], 6);
  EXPECT_NEAR(T[12], 6 + 11 * 0.25 * 0.06 / 0.569644, 1e-6);
  // A column thinner than 1 m takes its last layer as the reference.
  heat_fixture thin(3, 0.2);
  cell.freezing_degree_days = 1550.149;
  cell.mean_temperature = -2;
  std::vector<double> Tt(4, 99);
  const double t3 = InitColumnTemperatures(thin.soil, 3, thin.z.data(), thin.theta.data(), cell,
                                           0.5562, 2.33, Tt.data());
  EXPECT_EQ(Tt[3], t3);
}

// --- the soil model with heat transfer ------------------------------------------------

// "[heat_transfer]" on with the given method and the default parameters.
std::string HeatSection(int method, double shortest = 60, double longest = 1800) {
  std::ostringstream s;
  s << "[heat_transfer]\n1\n" << method << " method of heat transfer modelling\n0\n0\n";
  const double values[19] = {12,   -0.007, 800,  1500,   0.58, 1e-10,    0.5562,
                             2.33, 4187,   1940, 2090,   334000, 1000, 1.22,
                             0.5,  shortest, longest, 1, 1};
  for (double v : values) s << v << " value\n";
  s << "temper.txt Name of the temperature-file in\nthaw.stat 0 name of the temperstatfiles in\n"
       "temper.stack name of the temper-stacks in\n0 Writecode temper in\n"
       "thaw.bin name of the thawdepth-grid (heat-tr.mod.) in\n0 Writecode thawdepth\n\n";
  return s.str();
}

// A loam that hardly drains (ksat 1e-9 m/s): its layers stay saturated.
std::string TightLoam(int layers, double thickness = 0.1) {
  return test::SoilBlock(1, layers, thickness, 1e-9, 0.43, 0.078, 3.6, 1.56);
}

void Saturate(test::column_harness& h, int r, int c) {
  double* theta = h.model->StateStack(kStateTheta)[r][c];
  for (int j = 1; j <= h.model->LayerCount(); ++j) theta[j] = 0.43;
  h.model->StateGrid(kStateGwLevel)[r][c] = 1;
  h.model->StateGrid(kStateThetaGw)[r][c] = 0.43;
}

TEST(soil_heat_model, ConstructionPreparesTheHeatGrids) {
  test::harness_options o;
  o.after = HeatSection(11);
  o.soils = {test::LoamBlock(1, 10, "DryDensity = 1300;\n")};
  test::column_harness h(o);
  h.Fill(h.elevation, 1000);
  // Without the air temperature the heat model cannot run.
  EXPECT_EQ(h.Make(), 33);
  grid air = h.Add("temperature", 4);
  ASSERT_EQ(h.Make(), 0);
  unsatzonmodellklasse& m = *h.model;
  // The lower boundary from the elevation: 12 - 0.007 * 1000, also as a file.
  EXPECT_NEAR(h.Named("T_Lower_Boundary_Condition")[1][1], 5, 1e-12);
  EXPECT_TRUE(std::filesystem::exists(h.cap.dir().path() / "T_Lower_Boundary_Condition"));
  EXPECT_EQ(h.soil[1].layers[3].DryDensity, 1300);
  EXPECT_EQ(h.soil[1].layers[3].DryHeatCapacity, 800);
  ASSERT_NE(m.SoilTemperatures(), nullptr);
  EXPECT_TRUE(m.TemperatureProfilePending());
  EXPECT_EQ(m.ExchangeGrid(kExchangeThawDepth)[1][1], 0);
  // The first sub-step sets the line from the air to the lower boundary.
  air[1][1] = 10;
  h.SubStep();
  EXPECT_FALSE(m.TemperatureProfilePending());
  EXPECT_EQ(m.SoilTemperatures()[1][1][0], 5);
  // A heat step length of 0 would divide by zero: 17 naming the key.
  h.o_.after = HeatSection(11, 0);
  EXPECT_EQ(h.Make(), 17);
  EXPECT_EQ(h.cap.Find(kFatal, "section [heat_transfer]: dTModShortestStep 0 must be above 0 (s)")
                .size(),
            1u);
  // With a control point, the soil temperatures get their single-point file.
  h.o_.after = HeatSection(11);
  h.o_.control_point = "1 1";
  ASSERT_EQ(h.Make(), 0);
  ASSERT_EQ(h.model->PointBuffers().size(), static_cast<std::size_t>(kPointTemperature) + 1);
  EXPECT_EQ(h.model->PointBuffers()[kPointTemperature].last_value, 10);
  EXPECT_EQ(test::ReadFile(h.cap.dir() / "temper.txt"),
            "YY\tMM\tDD\tHH\ttemper[1][1][1]\t[2]\t[3]\t[4]\t[5]\t[6]\t[7]\t[8]\t[9]\t[10]\t\n");
  // A section whose flag is 0 makes no heat grid.
  test::harness_options off;
  off.after = "[heat_transfer]\n0\n\n";
  test::column_harness plain(off);
  ASSERT_EQ(plain.Make(), 0);
  EXPECT_EQ(plain.model->SoilTemperatures(), nullptr);
  EXPECT_EQ(plain.store.Find("T_Lower_Boundary_Condition", true), 0);
}

// 20 saturated layers of 0.1 m between air at 10 degC and a lower boundary
// at 2 degC start on the steady line and stay on it.
TEST(soil_heat_model, InitialProfileIsTheSteadyLine) {
  for (int method : {1, 11}) {
    SCOPED_TRACE(method);
    test::harness_options o;
    o.after = HeatSection(method);
    o.soils = {TightLoam(20)};
    test::column_harness h(o);
    h.Fill(h.coverage, 0);
    h.Add("temperature", 10);
    h.Add("T_Lower_Boundary_Condition", 2);
    ASSERT_EQ(h.Make(), 0);
    Saturate(h, 1, 1);
    for (int step = 0; step < 48; ++step) h.SubStep();
    const double* T = h.model->SoilTemperatures()[1][1];
    for (int j = 1; j <= 20; ++j) EXPECT_NEAR(T[j], 10 - 4 * (0.1 * j - 0.05), 1e-9) << j;
    EXPECT_EQ(T[0], 2);
    // Thawed all the way down to a thawed boundary: no thaw depth.
    EXPECT_EQ(h.model->ExchangeGrid(kExchangeThawDepth)[1][1], 0);
  }
}

// A few cells of loam under rain with air temperatures that cross 0 degC.
class frost_grid {
 public:
  static constexpr int kRows = 3, kCols = 4;
  frost_grid(int method, int heat_method) : h(Options(method, heat_method)) {
    air_ = h.Add("temperature", 0);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) {
        h.elevation[r][c] = 300 + 400 * r + 150 * c;
        h.pot_transpiration[r][c] = h.pot_transpiration0[r][c] = 0.05 * (c % 3);
        h.potential_evaporation[r][c] = 0.02 * (r % 2);
      }
    EXPECT_EQ(h.Make(), 0);
  }
  static test::harness_options Options(int method, int heat_method) {
    test::harness_options o;
    o.nrows = kRows;
    o.ncols = kCols;
    o.method = method;
    o.min_step = 3600;
    o.q0 = 1;
    o.after = HeatSection(heat_method);
    return o;
  }
  void Step(int step, int threads = 0) {
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) {
        air_[r][c] = 6 * std::sin(step / 5.0 + r) - 3 * c + 4;
        h.input[r][c] = step % 6 < 3 ? 1.5 * c : 0;
      }
    h.ResetEvapotranspiration();
    h.SubStep(threads);
  }
  std::vector<double> Snapshot() const {
    std::vector<double> v;
    const unsatzonmodellklasse& m = *h.model;
    for (stack s : {m.StateStack(kStateTheta), m.StateStack(kStateHeads), m.SoilTemperatures()})
      for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c)
          for (int j = 0; j <= 10; ++j) v.push_back(s[r][c][j]);
    for (grid g : {m.ExchangeGrid(kExchangeDirect), m.ExchangeGrid(kExchangeThawDepth),
                   m.StateGrid(kStateBaseflow), m.StateGrid(kStateGwDistance)})
      for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) v.push_back(g[r][c]);
    return v;
  }
  test::column_harness h;

 private:
  grid air_ = nullptr;
};

// The heat steps and the frozen share leave the water balance closed: input
// - (transpiration + evaporation + runoff + interflow + baseflow) = change
// of soil water, per cell and sub-step.
TEST(soil_heat_model, WaterBalanceClosesWithFrost) {
  for (int heat_method : {1, 11, 12}) {
    for (int method : {2, 3}) {
      SCOPED_TRACE(testing::Message() << "heat " << heat_method << " water " << method);
      frost_grid g(method, heat_method);
      unsatzonmodellklasse& m = *g.h.model;
      bool frozen = false;
      long doubled = 0;
      for (int step = 0; step < 48; ++step) {
        std::vector<double> before(frost_grid::kRows * frost_grid::kCols);
        const auto water = [&](int r, int c) { return g.h.ColumnWater(r, c); };
        for (int r = 1; r <= frost_grid::kRows; ++r)
          for (int c = 1; c <= frost_grid::kCols; ++c)
            before[static_cast<std::size_t>((r - 1) * frost_grid::kCols + c - 1)] = water(r, c);
        g.Step(step);
        for (int r = 1; r <= frost_grid::kRows; ++r)
          for (int c = 1; c <= frost_grid::kCols; ++c) {
            const double change =
                water(r, c) - before[static_cast<std::size_t>((r - 1) * frost_grid::kCols + c - 1)];
            const double in = g.h.input[r][c];
            const double out = g.h.Named("real_transpiration1")[r][c] +
                               g.h.Named("real_evaporation")[r][c] +
                               m.ExchangeGrid(kExchangeDirect)[r][c] +
                               m.ExchangeGrid(kExchangeInterflow)[r][c] +
                               m.StateGrid(kStateBaseflow)[r][c];
            EXPECT_LE(RelativeBalanceError(in, out, change), 1e-9)
                << "step " << step << " cell " << r << "," << c;
            frozen = frozen || m.SoilTemperatures()[r][c][1] < -1;
            if (method == 3 && m.ExchangeGrid(kExchangeSubsteps)[r][c] == 2) ++doubled;
          }
      }
      EXPECT_TRUE(frozen);
      // The dynamic method asks for one inner step of the hour; two heat
      // steps (of at most 1800 s) make it two.
      if (method == 3) {
        EXPECT_GT(doubled, 0);
      }
    }
  }
}

// A frozen column's step that does not settle within its budget (here
// max_iterations 2) is taken in pieces; each time step that took one says
// so, with a WARNING where a step keeps its pieces' answer, and the run's
// end counts them. The water the pieces move still closes each column's
// balance.
TEST(soil_heat_model, StepsTakenInPiecesAreCounted) {
  test::harness_options o = frost_grid::Options(2, 11);
  o.after += "[unsatzon_tuning]\nmax_iterations = 2\n\n";
  test::column_harness h(o);
  grid air = h.Add("temperature", 0);
  for (int r = 1; r <= frost_grid::kRows; ++r)
    for (int c = 1; c <= frost_grid::kCols; ++c) h.elevation[r][c] = 300 + 400 * r + 150 * c;
  ASSERT_EQ(h.Make(), 0);
  ASSERT_EQ(h.InitTracers(), 0);
  unsatzonmodellklasse& m = *h.model;
  long long reported = 0;
  for (int step = 0; step < 24; ++step) {
    std::vector<double> before;
    for (int r = 1; r <= frost_grid::kRows; ++r)
      for (int c = 1; c <= frost_grid::kCols; ++c) before.push_back(h.ColumnWater(r, c));
    for (int r = 1; r <= frost_grid::kRows; ++r)
      for (int c = 1; c <= frost_grid::kCols; ++c) {
        air[r][c] = -12 + 2 * std::sin(step / 4.0 + c);
        h.input[r][c] = step % 6 < 3 ? 1.5 * c : 0;
      }
    h.ResetEvapotranspiration();
    const long long pieces_before = m.RunIterations().in_pieces;
    h.TimeStep({step % 24 + 1, 15, 4, 2013});
    std::size_t i = 0;
    for (int r = 1; r <= frost_grid::kRows; ++r)
      for (int c = 1; c <= frost_grid::kCols; ++c) {
        const double out = h.Named("real_transpiration1")[r][c] + h.Named("real_evaporation")[r][c] +
                           m.ExchangeGrid(kExchangeDirect)[r][c] +
                           m.ExchangeGrid(kExchangeInterflow)[r][c] + m.StateGrid(kStateBaseflow)[r][c];
        EXPECT_LE(RelativeBalanceError(h.input[r][c], out, h.ColumnWater(r, c) - before[i++]), 1e-9)
            << "step " << step << " cell " << r << "," << c;
      }
    if (m.RunIterations().in_pieces > pieces_before) {
      ++reported;
      const auto info = h.cap.Find(kInfo, " column steps (of frozen columns that did not settle "
                                          "whole within 40 iterations) w");
      const auto warning = h.cap.Find(kWarning, "keep the pieces' answer, that of shorter steps");
      EXPECT_EQ(info.size() + warning.size(), static_cast<std::size_t>(reported)) << step;
    }
  }
  const auto& run = m.RunIterations();
  ASSERT_GT(run.in_pieces, 0);
  ASSERT_GT(reported, 0);
  EXPECT_LE(run.pieces_kept, run.in_pieces);
  const long long in_pieces = run.in_pieces, column_steps = run.column_steps;
  h.model->ReleaseModule();
  h.model.reset();
  std::ostringstream count;
  count << "; " << in_pieces << " of the " << column_steps << " column steps (of frozen";
  EXPECT_EQ(h.cap.Find(kWarning, count.str()).size() + h.cap.Find(kInfo, count.str()).size(), 1u)
      << test::ReadFile(h.cap.dir() / "diag.xml");
}

// Method 12 through the column: warm rain on soil at 5 degC warms the top
// layer beyond what conduction alone does; the same rain on a snow pack
// comes as melt water at 0 degC and cools it.
TEST(soil_heat_model, RainCarriesItsHeatIntoTheSoil) {
  double top[2][2] = {};  // [method 11, 12][bare, snow]
  for (int m12 = 0; m12 <= 1; ++m12) {
    test::harness_options o;
    o.ncols = 2;
    o.after = HeatSection(m12 ? 12 : 11);
    test::column_harness h(o);
    grid air = h.Add("temperature", 5);
    h.Add("T_Lower_Boundary_Condition", 5);
    grid snow = h.Add("snowstorage_solid", 0);
    ASSERT_EQ(h.Make(), 0);
    // The profile: 5 degC throughout (to the rounding of the water the
    // column moves between its layers at 5 degC).
    h.SubStep();
    EXPECT_NEAR(h.model->SoilTemperatures()[1][2][1], 5, 1e-12);
    snow[1][2] = 5;  // below the 10 mm that divert rain to runoff
    h.Fill(air, 20);
    h.Fill(h.input, 15);
    h.SubStep();
    for (int c = 1; c <= 2; ++c) top[m12][c - 1] = h.model->SoilTemperatures()[1][c][1];
    EXPECT_GT(h.model->ExchangeGrid(kExchangeTotalInfiltration)[1][1], 5);
  }
  EXPECT_EQ(top[0][0], top[0][1]);  // conduction alone knows no snow
  EXPECT_GT(top[1][0], top[0][0] + 0.1);
  EXPECT_LT(top[1][1], top[0][1] - 0.1);
}

// Frozen ground takes less of the same rain.
TEST(soil_heat_model, FrozenGroundTakesLessWater) {
  test::harness_options o;
  o.ncols = 2;
  o.after = HeatSection(11);
  test::column_harness h(o);
  grid air = h.Add("temperature", 0);
  grid boundary = h.Add("T_Lower_Boundary_Condition", 0);
  air[1][1] = boundary[1][1] = -8;
  air[1][2] = boundary[1][2] = 8;
  h.Add("gw_k_x_1", 1e-4);
  h.Add("gw_k_y_1", 1e-4);
  ASSERT_EQ(h.Make(), 0);
  // The frozen thickness below the table starts at the profile depth.
  grid frozen = h.model->ExchangeGrid(kExchangeFrozenInGw);
  ASSERT_NE(frozen, nullptr);
  EXPECT_NEAR(frozen[1][1], 1.0, 1e-12);
  h.model->SetGroundwaterActive(true);
  h.Fill(h.input, 20);
  double infiltrated[3] = {};
  for (int step = 0; step < 6; ++step) {
    h.SubStep();
    for (int c = 1; c <= 2; ++c) infiltrated[c] += h.model->ExchangeGrid(kExchangeTotalInfiltration)[1][c];
  }
  EXPECT_LT(h.model->SoilTemperatures()[1][1][1], -5);
  EXPECT_LT(infiltrated[1], 0.5 * infiltrated[2]);
  // Below the table: all frozen in the cold cell, nothing in the warm one.
  const int g = static_cast<int>(h.model->StateGrid(kStateGwLevel)[1][1]);
  EXPECT_NEAR(frozen[1][1], 0.1 * (10 - g + 1), 1e-9);
  EXPECT_EQ(frozen[1][2], 0);
}

// A run split by the stored state (the temperature stack in double binary)
// equals one run through, bit for bit, and so do one and four threads.
TEST(soil_heat_model, RestartAndThreadsAreExact) {
  for (int heat_method : {1, 11, 12}) {
    std::vector<double> straight;
    {
      frost_grid g(2, heat_method);
      for (int step = 0; step < 24; ++step) g.Step(step, 1);
      straight = g.Snapshot();
    }
    frost_grid g(2, heat_method);
    for (int step = 0; step < 12; ++step) g.Step(step, 4);
    g.h.model->WriteStateGrids();
    ASSERT_EQ(g.h.Make(3), 0);
    EXPECT_FALSE(g.h.model->TemperatureProfilePending());
    for (int step = 12; step < 24; ++step) g.Step(step, 4);
    test::ExpectBitwiseEqual(g.Snapshot(), straight, ("method " + std::to_string(heat_method)).c_str());
  }
}

// With response units only the master cell is computed: the other cells of
// its unit take its temperature profile with its water.
TEST(soil_heat_model, ResponseUnitMembersTakeTheMastersTemperatures) {
  test::harness_options o;
  o.ncols = 3;
  o.after = HeatSection(11);
  test::column_harness h(o);
  h.OneResponseUnit();
  grid air = h.Add("temperature", 0);
  ASSERT_EQ(h.Make(), 0);
  ASSERT_EQ(h.InitTracers(), 0);
  air[1][1] = -12;  // only the master's air counts
  air[1][2] = air[1][3] = 15;
  for (int step = 0; step < 3; ++step) h.TimeStep();
  const stack T = h.model->SoilTemperatures();
  EXPECT_LT(T[1][1][1], 0);
  for (int c = 2; c <= 3; ++c)
    for (int k = 0; k <= h.model->LayerCount(); ++k) EXPECT_EQ(T[1][c][k], T[1][1][k]) << c << " " << k;
}

// One year of hourly steps holding the daily means -2 + 10 sin(2 pi d / 365):
// the degree days, the mean and, for saturated loam, TTOP at the first layer
// reaching 1 m. A "FreezingDegreeDays" grid already in the store is taken,
// the other three are made all the same and only those are released.
TEST(soil_heat_model, PreSpinUpFromDegreeDays) {
  for (bool given : {false, true}) {
    SCOPED_TRACE(given);
    test::harness_options o;
    o.after = HeatSection(11);
    o.soils = {TightLoam(20)};  // 0.1 m: layer 10 reaches 1 m
    test::column_harness h(o);
    grid air = h.Add("temperature", 0);
    grid freezing_given = given ? h.Add("FreezingDegreeDays", 0) : nullptr;
    ASSERT_EQ(h.Make(), 0);
    Saturate(h, 1, 1);
    unsatzonmodellklasse& m = *h.model;
    double tdd = 0, fdd = 0;
    for (int d = 1; d <= 365; ++d) {
      const double mean = -2 + 10 * std::sin(2 * std::numbers::pi * d / 365);
      (mean >= 0 ? tdd : fdd) += std::fabs(mean);
      air[1][1] = mean;
      for (int hour = 1; hour <= 24; ++hour) m.PreSpinUpStep(hour, 1, 1, 2001);
    }
    EXPECT_NEAR(tdd, 820.149, 1e-3);
    EXPECT_NEAR(fdd, 1550.149, 1e-3);
    const int freezing = h.store.Find("FreezingDegreeDays", true);
    const int annual = h.store.Find("AnnualTemperature", true);
    ASSERT_GT(freezing, 0);
    ASSERT_GT(annual, 0);
    EXPECT_NEAR(h.store[freezing].data[1][1], fdd, 1e-9);
    EXPECT_NEAR(h.store[h.store.Find("thawingDegreeDays", true)].data[1][1], tdd, 1e-9);
    if (given) {
      EXPECT_EQ(h.store[freezing].data, freezing_given);
    }
    EXPECT_EQ(m.PreSpinUpSteps(), 8760);
    m.FinishPreSpinUp();
    const double* T = m.SoilTemperatures()[1][1];
    EXPECT_NEAR(T[10], -3.0334, 1e-4);
    EXPECT_NEAR(T[0], -2.0, 1e-9);  // the mean air temperature at the surface
    EXPECT_FALSE(m.TemperatureProfilePending());
    for (const char* name : {"FreezingDegreeDays", "thawingDegreeDays", "AnnualTemperature"})
      EXPECT_TRUE(std::filesystem::exists(h.cap.dir().path() / name)) << name;
    EXPECT_EQ(h.store.Find("AnnualTemperature", true), 0);
    EXPECT_EQ(h.store.Find("DailyTemperature", true), 0);
    EXPECT_EQ(h.store.Find("FreezingDegreeDays", true) > 0, given);
  }
}

// A series that starts at 13 h: its first day's mean is over its 12 records.
TEST(soil_heat_model, PreSpinUpDayStartedLate) {
  test::harness_options o;
  o.after = HeatSection(11);
  test::column_harness h(o);
  grid air = h.Add("temperature", 0);
  ASSERT_EQ(h.Make(), 0);
  for (int hour = 13; hour <= 24; ++hour) {
    air[1][1] = hour <= 18 ? 4 : 8;  // mean 6
    h.model->PreSpinUpStep(hour, 1, 1, 2001);
  }
  air[1][1] = -3;
  for (int hour = 1; hour <= 24; ++hour) h.model->PreSpinUpStep(hour, 2, 1, 2001);
  EXPECT_NEAR(h.Named("thawingDegreeDays")[1][1], 6, 1e-12);
  EXPECT_NEAR(h.Named("FreezingDegreeDays")[1][1], 3, 1e-12);
  EXPECT_EQ(h.Named("DailyTemperature")[1][1], 0);
  h.model->FinishPreSpinUp();
  EXPECT_EQ(h.store.Find("thawingDegreeDays", true), 0);
}

TEST(soil_heat_model, PreSpinUpNeedsTheHeatTransfer) {
  test::harness_options o;
  test::column_harness h(o);
  h.Add("temperature", 0);
  ASSERT_EQ(h.Make(), 0);
  EXPECT_EQ(test::ThrownCode([&] { h.model->PreSpinUpStep(1, 1, 1, 2001); }),
            kPreSpinUpNeedsHeatTransfer);
  EXPECT_EQ(h.cap
                .Find(kFatal, "heat transfer model not active in unsatzon_model. This is required "
                              "for pre-SpinUp!")
                .size(),
            1u);
}

// "-dumpmode": a temperature above 50 degC and a baseflow below -10 leave
// one file whose name carries both prefixes, 268 + 16 m + 168 n bytes long;
// "-closeAfterDump" ends the run after the loop with 199, also when the file
// could not be written, which an ERROR names.
TEST(soil_heat_model, DumpFiles) {
  for (bool writable : {true, false}) {
    SCOPED_TRACE(writable);
    test::harness_options o;
    o.after = HeatSection(11);
    test::column_harness h(o);
    h.Add("temperature", 5);
    ASSERT_EQ(h.Make(), 0);
    unsatzonmodellklasse& m = *h.model;
    h.SubStep();  // sets the profile
    m.SetDumpMode(true, true);
    m.SetGroundwaterActive(true);
    m.SoilTemperatures()[1][1][4] = 80;
    m.StateGrid(kStateBaseflow)[1][1] = -20;
    const std::string name = "h_dgw_dump_row_1_col_1_substep_1_2000010102.dmp";
    if (!writable) std::filesystem::create_directory(h.cap.dir().path() / name);
    EXPECT_EQ(test::ThrownCode([&] { m.ComputeCells(2, 1, 1, 2000); }), 199);
    if (writable) {
      EXPECT_EQ(std::filesystem::file_size(h.cap.dir().path() / name), 268u + 16 + 168 * 10);
      EXPECT_EQ(h.cap.Find(kFatal, " a dumpfile has been written and Tavro aborts now.").size(),
                1u);
    } else {
      EXPECT_EQ(h.cap.Find(kError, "the soil dump file \"" + name + "\" could not be written")
                    .size(),
                1u);
      EXPECT_EQ(h.cap.Find(kFatal, name + " could not be written and Tavro aborts now.").size(),
                1u);
      EXPECT_TRUE(h.cap.Find(kFatal, "a dumpfile has been written").empty());
    }
  }
}

}  // namespace
}  // namespace tavro
