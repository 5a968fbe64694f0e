// Evapotranspiration kernels against published worked examples (FAO-56,
// Allen et al. 1998, examples 18 and 19) and hand calculations.
#include "meteo/etp_kernels.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tavro {
namespace {

// One layer, one part covering the whole step, full cover and a leaf area
// large enough to absorb all radiation: the Penman-Monteith form of the
// grass reference, with z0 chosen so that ra = 208 / u2.
penman_monteith_input ReferenceGrass(double step_minutes, double t, double wind, double z0,
                                     double vapour, double pressure, double net_wh) {
  penman_monteith_input in;
  in.day = true;
  in.t = t;
  in.fraction = 1;
  in.step_minutes = step_minutes;
  in.vcf = 1;
  in.lai = 40;
  in.rsc = 70;
  in.z0 = z0;
  in.wind = wind;
  in.vapour_given = true;
  in.vapour_pressure = vapour;
  in.pressure_given = true;
  in.pressure = pressure;
  in.net_radiation_given = true;
  in.net_radiation = net_wh;
  return in;
}

// FAO-56 eq. 6 (daily) and eq. 53 (hourly, 0.34 u2 by day), kPa and MJ/m2.
double FaoReferenceEt(double delta, double gamma, double rn_minus_g, double t, double u2,
                      double vpd, double cn, double cd) {
  return (0.408 * delta * rn_minus_g + gamma * cn / (t + 273) * u2 * vpd) /
         (delta + gamma * (1 + cd * u2));
}

TEST(PenmanMonteithLayer, HourlyFaoExample19) {
  // 38 degrees C, RH 52 %, u2 3.3 m/s, Rn 1.749 and G 0.175 MJ/m2 per hour
  // (437.22 Wh/m2 of Rn - G), 8 m a.s.l.
  const double es38 = SaturationVapourPressure(38.0);
  EXPECT_NEAR(es38 * 0.52, 34.45, 0.01);
  penman_monteith_state state;
  const auto r = PenmanMonteithLayer(
      ReferenceGrass(60, 38.0, 3.3, 0.045077, 34.45, 1012.1, 437.22), state);
  EXPECT_NEAR(r.ra, 208.0 / 3.3, 0.01);
  EXPECT_NEAR(r.q, 5.2726, 5e-4);
  EXPECT_NEAR(r.k, 1.2654, 5e-4);
  EXPECT_NEAR(r.transpiration, 0.6377, 5e-4);
  // Within 2 % of the published 0.627 mm/h (eq. 53 with FAO's own Delta and
  // gamma).
  const double fao = FaoReferenceEt(0.358, 0.0673, 1.749 - 0.175, 38, 3.3, 6.625 - 3.445, 37, 0.34);
  EXPECT_NEAR(fao, 0.627, 0.002);
  EXPECT_NEAR(r.transpiration, fao, 0.02 * fao);
  // One layer, not open water: what the cover leaves for the ground is
  // essentially nothing, so the ground gets the aerodynamic term only.
  EXPECT_NEAR(r.ground, r.k / (1 + r.q), 1e-5);
}

TEST(PenmanMonteithLayer, DailyFaoExample18) {
  // Tmean 16.9 degrees C, u2 2.078 m/s, Rn 13.28 MJ/m2/d, 100 m a.s.l.,
  // es - ea = 0.588 kPa.
  const double t = 16.9;
  const double e = SaturationVapourPressure(t) - 5.88;
  EXPECT_NEAR(e, 13.373, 0.01);
  penman_monteith_state state;
  const auto r =
      PenmanMonteithLayer(ReferenceGrass(1440, t, 2.078, 0.02441, e, 1001.2, 3688.9), state);
  EXPECT_NEAR(r.ra, 208.0 / 2.078, 0.05);
  EXPECT_NEAR(r.transpiration, 3.885, 2e-3);
  const double fao = FaoReferenceEt(0.1221, 0.06658, 13.28, t, 2.078, 1.997 - 1.409, 900, 0.34);
  EXPECT_NEAR(fao, 3.88, 0.01);
  EXPECT_NEAR(r.transpiration, fao, 0.02 * fao);
}

TEST(PenmanMonteithLayer, ResistancesByHand) {
  struct resistance_case {
    const char* name;
    bool day;
    double lai, vcf, rsc, z0;
    double rs, ra;  // expected
  } cases[] = {
      // z0 2 m keeps the logarithmic form, 2.5 m the constant one (u 1 m/s).
      {"log form at z0 2", true, 1, 1, 100, 2.0, 100 / (1 - std::pow(0.6, 1)),
       4.72 * std::log(10.0) * std::log(10.0) / 1.54},
      {"constant form above 2", true, 1, 1, 100, 2.5, 100 / 0.4, 25 / 1.54},
      {"no leaves, rsc > 0", true, 0, 1, 100, 0.1, 2500, 0},
      {"no leaves at night", false, 0, 1, 100, 0.1, 2500, 0},
      {"leaves, rsc 0", true, 2, 1, 0, 0.1, 0, 0},
      {"LAI x VCF 1 at night", false, 2, 0.5, 80, 0.1, 2500, 0},
      {"LAI x VCF 1 by day", true, 2, 0.5, 80, 0.1, 80 / 0.4, 0},
  };
  for (const auto& c : cases) {
    penman_monteith_input in;
    in.day = c.day;
    in.t = 10;
    in.lai = c.lai;
    in.vcf = c.vcf;
    in.rsc = c.rsc;
    in.z0 = c.z0;
    in.wind = 1;
    penman_monteith_state state;
    const auto r = PenmanMonteithLayer(in, state);
    EXPECT_NEAR(r.rs, c.rs, 1e-9) << c.name;
    if (c.ra > 0) {
      EXPECT_NEAR(r.ra, c.ra, 1e-9) << c.name;
    }
    EXPECT_EQ(state.ra_top, r.ra) << c.name;
  }
}

TEST(PenmanMonteithLayer, RadiationPassesThroughLayers) {
  // A top layer with VCF 0 absorbs nothing: all net radiation reaches layer
  // 2, whose ra grows by LAI_scale x the leaf area above.
  penman_monteith_input top;
  top.t = 15;
  top.vcf = 0;
  top.lai = 3;
  top.rsc = 50;
  top.z0 = 0.5;
  top.wind = 2;
  top.lowest_layer = false;
  top.net_radiation_given = true;
  top.net_radiation = 500;
  top.vapour_given = true;
  top.vapour_pressure = 10;
  penman_monteith_state state;
  const auto r1 = PenmanMonteithLayer(top, state);
  const double lambda = 694.67 - 0.6589 * 15;
  EXPECT_DOUBLE_EQ(state.remaining_day, 500 / lambda);
  EXPECT_EQ(r1.w, 0);
  EXPECT_EQ(r1.ground, 0);
  // Transpiration is the aerodynamic term alone over (Q + 1 + rs/ra).
  EXPECT_NEAR(r1.transpiration, r1.k / (r1.q + 1 + r1.rs / r1.ra), 1e-12);

  penman_monteith_input low = top;
  low.top_layer = false;
  low.lowest_layer = true;
  low.vcf = 1;
  low.lai = 2;
  low.k_extinct = 0.5;
  low.lai_scale = 7;
  low.lai_above = 3;
  const auto r2 = PenmanMonteithLayer(low, state);
  EXPECT_DOUBLE_EQ(r2.ra, 7 * 3 + r1.ra);
  const double absorbed = 500 / lambda * (1 - std::exp(-1.0));
  EXPECT_NEAR(r2.w, absorbed, 1e-12);
  EXPECT_NEAR(state.remaining_day, 500 / lambda - absorbed, 1e-12);
  // The ground gets the rest: (M Q + K) / (1 + Q + rse / ra), rse 0 here.
  EXPECT_NEAR(r2.ground, (state.remaining_day * r2.q + r2.k) / (1 + r2.q), 1e-12);
  // The night state is untouched by day calls.
  EXPECT_EQ(state.remaining_night, 0);
}

TEST(PenmanMonteithLayer, OpenWaterTakesAllRadiation) {
  penman_monteith_input in;
  in.t = 20;
  in.vcf = 0;
  in.lai = 0;
  in.rsc = 0;
  in.z0 = 0.001;
  in.wind = 3;
  in.open_water = true;
  in.net_radiation_given = true;
  in.net_radiation = 300;
  in.vapour_given = true;
  in.vapour_pressure = 12;
  penman_monteith_state state;
  const auto r = PenmanMonteithLayer(in, state);
  const double lambda = 694.67 - 0.6589 * 20;
  EXPECT_NEAR(r.w, 300 / lambda, 1e-12);
  EXPECT_EQ(r.rs, 0);
  EXPECT_EQ(r.interception, 0);
  EXPECT_EQ(r.ground, 0);
  EXPECT_NEAR(r.transpiration, (r.w * r.q + r.k) / (r.q + 1), 1e-12);
}

TEST(PenmanMonteithLayer, LongWaveBalanceWithoutNetRadiation) {
  // Night: E = -LW / lambda with LW = (0.48 - 0.065 sqrt e) (a0 + (1-a0) S)
  // b (step/60 5.67e-8) T^4; a bare layer (VCF 1, LAI 0) absorbs nothing.
  penman_monteith_input in;
  in.day = false;
  in.t = 10;
  in.fraction = 0.5;
  in.step_minutes = 1440;
  in.vcf = 1;
  in.lai = 1;
  in.k_extinct = 100;  // absorbs everything
  in.vapour_given = true;
  in.vapour_pressure = 9;
  in.diffuse_fraction = 0.25;
  in.relative_sunshine = 0.4;
  in.lowest_layer = false;
  penman_monteith_state state;
  const auto r = PenmanMonteithLayer(in, state);
  const double lw = (0.48 - 0.065 * 3) * (0.25 + 0.75 * 0.4) * 0.5 * (24 * 5.67e-8) *
                    std::pow(283.15, 4);
  EXPECT_NEAR(r.w, -lw / (694.67 - 6.589), 1e-9);
  EXPECT_EQ(state.remaining_night, 0);
}

TEST(SingleLayerMethods, HandCalculations) {
  // HAMON at 20 degrees C, PEC 1, daylight half the day.
  EXPECT_NEAR(HamonEvapotranspiration(20, 1, 0.5), 2.8520, 5e-4);
  // HAUDE at 20 degrees C, RH 0.5, fh 0.26; cap 7 mm; negative deficit kept.
  EXPECT_NEAR(HaudeEvapotranspiration(20, 0.26, 0.5), 3.0314, 5e-4);
  EXPECT_EQ(HaudeEvapotranspiration(35, 0.5, 1), 7.0);
  EXPECT_LT(HaudeEvapotranspiration(20, 0.26, 1 - 1.2), 0);
  EXPECT_NEAR(HaudeSaturationVapourPressure(-5), 6.11 * std::exp(22.46 * -5 / 267.46), 1e-12);
  EXPECT_EQ(HaudeDeficitFromRatio(-0.1), 1);
  EXPECT_EQ(HaudeDeficitFromRatio(1.1), 0);
  EXPECT_DOUBLE_EQ(HaudeDeficitFromRatio(0.3), 0.7);
  // WENDLING, G 5000 Wh/m2, albedo 0.2, coast factor 1, 15 degrees C.
  EXPECT_NEAR(WendlingEvapotranspiration(5000, 0.2, 1, 15), 3.0619, 5e-4);
}

TEST(Sunshine, ThresholdAndCloudiness) {
  struct quad_case {
    double a, b;
    int count;
    double first, second;
  } quads[] = {{-3, 2, 2, 1, 2}, {-2, 1, 1, 1, 1}, {0, 1, 0, 0, 0}};
  for (const auto& q : quads) {
    double x1 = -7;
    double x2 = -7;
    EXPECT_EQ(SolveQuadraticRoots(q.a, q.b, x1, x2), q.count);
    EXPECT_DOUBLE_EQ(x1, q.first);
    EXPECT_DOUBLE_EQ(x2, q.second);
  }
  // The cubic's stationary points are about 0.2431 and 4.64: the smaller one.
  const double cs[4] = {0.072, -0.808, 1.749, -0.239};
  const auto t = SunshineRatioThreshold(cs);
  EXPECT_EQ(t.fault, sunshine_fit_fault::kNone);
  EXPECT_NEAR(t.b0, 0.2431, 1e-4);
  const double slope = cs[1] + 2 * cs[2] * t.b0 + 3 * cs[3] * t.b0 * t.b0;
  EXPECT_NEAR(slope, 0, 1e-12);
  const double line[4] = {-0.3, 1.2, 0, 0};
  EXPECT_DOUBLE_EQ(SunshineRatioThreshold(line).b0, 0.25);
  const double flat[4] = {0.5, 0, 0, 0};
  EXPECT_EQ(SunshineRatioThreshold(flat).fault, sunshine_fit_fault::kNotLinear);
  const double far[4] = {-3, 1, 0, 0};
  EXPECT_EQ(SunshineRatioThreshold(far).fault, sunshine_fit_fault::kNoRoot);
  const double parabola[4] = {-0.25, 0, 1, 0};  // roots -0.5 and 0.5
  EXPECT_DOUBLE_EQ(SunshineRatioThreshold(parabola).b0, 0.5);

  EXPECT_EQ(RelativeSunshineFromRatio(0.2, t.b0, cs), 0);
  EXPECT_EQ(RelativeSunshineFromRatio(1.0, t.b0, cs), 0.072 - 0.808 + 1.749 - 0.239);

  EXPECT_NEAR(CloudinessFromRatio(1), 0.0384, 1e-12);
  EXPECT_DOUBLE_EQ(CloudinessFromRatio(0), 0.997);
  EXPECT_EQ(CloudinessFromRatio(0.1), 1);
  EXPECT_EQ(CloudinessFromRatio(1.01), 0);
}

TEST(ClearSky, OneSubIntervalByHand) {
  double sin_e[3] = {0, 0.5, 1.0};
  EXPECT_NEAR(ClearSkyRadiation(sin_e, 2, 0.5, 0.7, 1013),
              1367 * 0.5 * (0.5 * 0.49 + 1 * 0.7), 1e-9);
  EXPECT_NEAR(BarometricPressure(0, 10), 1013, 1e-12);
  EXPECT_NEAR(BarometricPressure(1000, 0), 1013 * std::exp(-1000 / 7991.0), 1e-9);
}

}  // namespace
}  // namespace tavro
