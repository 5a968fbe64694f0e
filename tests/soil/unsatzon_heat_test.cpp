// Soil heat operators of one column against closed forms: the conductivity
// and heat capacity of a saturated loam, the steady conduction profile, the
// damping and lag of a periodic surface temperature (Carslaw and Jaeger
// 1959, 2.6), Stefan's freezing front, energy conservation of the implicit
// step, the limiter, the heat step count, thaw depth and TTOP.
#include "soil/unsatzon_heat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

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
    for (int i = 0; i < steps; ++i) HeatStep(col, k, dt_step / steps, T.data(), work);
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
  ComputeHeatProperties(f.col, f.k, f.T.data(), f.work);
  EXPECT_NEAR(f.work.C[1], 3.000410e6, 1);
  EXPECT_EQ(f.work.s[1], 0);
  EXPECT_NEAR(f.work.lambda[1] / f.work.C[1], 1.89855e-7, 1e-11);
  // At the residual water content nothing freezes or thaws: no latent term.
  f.theta[1] = 0.078;
  f.T[1] = -1;
  ComputeHeatProperties(f.col, f.k, f.T.data(), f.work);
  EXPECT_EQ(f.work.s[1], 0);
  // In the freezing range the latent term dominates the capacity.
  f.theta[1] = 0.43;
  ComputeHeatProperties(f.col, f.k, f.T.data(), f.work);
  EXPECT_GT(f.work.s[1], 1e6);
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

// Heat carried by water (method 12): without water exchange it is method 11;
// water entering at the surface brings its own temperature.
TEST(soil_heat, WaterCarriedHeat) {
  const std::vector<double> dz = {0, 0.1, 0.1, 0.1}, lambda = {0, 1, 1, 1},
                            C = {0, 3e6, 3e6, 3e6}, T = {0, 5, 5, 5};
  std::vector<double> a(4), b(4), c(4), d(4), x11(4), x12(4), still(5, 0), W(4, 0);
  SolveHeatImplicit(3, lambda.data(), C.data(), dz.data(), 3600, 1, 5, 5, T.data(), a.data(),
                    b.data(), c.data(), d.data(), x11.data());
  heat_water_transport none{W.data(), still.data(), 20};
  SolveHeatImplicit(3, lambda.data(), C.data(), dz.data(), 3600, 1, 5, 5, T.data(), a.data(),
                    b.data(), c.data(), d.data(), x12.data(), &none);
  for (int i = 1; i <= 3; ++i) EXPECT_DOUBLE_EQ(x12[i], x11[i]);
  // Water taken up by the layers (W < 0) carries Tw: 0 degC under snow
  // cools a column at 5 degC, water at the column's temperature does not.
  std::vector<double> taken(4, 0);
  taken[1] = -1e-6;
  for (double Tw : {0.0, 5.0}) {
    heat_water_transport water{taken.data(), still.data(), Tw};
    SolveHeatImplicit(3, lambda.data(), C.data(), dz.data(), 3600, 1, 5, 5, T.data(), a.data(),
                      b.data(), c.data(), d.data(), x12.data(), &water);
    if (Tw == 0)
      EXPECT_LT(x12[1], 5);
    else
      EXPECT_DOUBLE_EQ(x12[1], 5);
  }
  // A one-layer column reads nothing beyond its layer.
  std::vector<double> one_dz = {0, 0.5}, one_l = {0, 1}, one_c = {0, 2e6}, one_t = {0, 0};
  std::vector<double> v1 = {0, 0, 0}, w1 = {0, 0};
  heat_water_transport one{w1.data(), v1.data(), 0};
  SolveHeatImplicit(1, one_l.data(), one_c.data(), one_dz.data(), 3600, 1, 10, 10, one_t.data(),
                    a.data(), b.data(), c.data(), d.data(), x12.data(), &one);
  const double k = 2 * 3600 * 1.0 / (0.25 * 2e6);
  EXPECT_DOUBLE_EQ(x12[1], 2 * k * 10 / (1 + 2 * k));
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

}  // namespace
}  // namespace tavro
