#include "tables/soiltab_lookup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace tavro {
namespace {

// A van Genuchten–Mualem layer: m = 1 - 1/n, tau 0.5.
soil_layer_parameters MualemLayer(double theta_sat, double theta_res, double alpha, double n) {
  soil_layer_parameters p;
  p.theta_sat = theta_sat;
  p.theta_res = theta_res;
  p.alpha = alpha;
  p.Par_n = n;
  p.Par_m = 1 - 1 / n;
  p.Par_tau = 0.5;
  return p;
}

// The layer of the worked example: theta_sat 0.45, theta_res 0.05, alpha 2/m,
// n 1.5 (m = 1/3), tau 0.5.
soil_layer_parameters ExampleLayer() {
  soil_layer_parameters p = MualemLayer(0.45, 0.05, 2, 1.5);
  p.DryDensity = 1500;
  p.DryHeatCapacity = 800;
  return p;
}

// Closed-form van Genuchten–Mualem of the example layer, written out here.
double ClosedSe(double psi) { return std::pow(1 + std::pow(2 * psi, 1.5), -1.0 / 3); }
double ClosedTheta(double psi) { return 0.4 * ClosedSe(psi) + 0.05; }
double ClosedKr(double psi) {
  const double se = ClosedSe(psi);
  const double b = 1 - std::pow(1 - se * se * se, 1.0 / 3);
  return std::sqrt(se) * b * b;
}

const double kKnots[31] = {0,    0,    0.0005, 0.001, 0.002, 0.005, 0.007, 0.01, 0.02, 0.03, 0.05,
                           0.07, 0.1,  0.15,   0.2,   0.3,   0.4,   0.6,   0.8,  1.2,  1.6,  2.6,
                           3.45, 6.9,  20,     35,    50,    75,    100,   125,  150};

class HydraulicTables : public ::testing::Test {
 protected:
  void SetUp() override { BuildLayerTables(layer_, tables_); }
  soil_layer_parameters layer_ = ExampleLayer();
  soil_hydraulic_tables tables_;
};

TEST_F(HydraulicTables, WorkedExampleAtTheKnot) {
  EXPECT_NEAR(GetThetaFromSuction(tables_, 0.1), 0.438739, 1e-6);
  EXPECT_NEAR(GetKRelFromTheta(tables_, 0.438739368121182, 1), 0.315119, 1e-6);
  EXPECT_NEAR(GetSuctionFromTheta(tables_, 0.438739368121182), 0.1, 1e-9);
}

TEST_F(HydraulicTables, KnotsGiveTheClosedForm) {
  for (int i = 1; i <= 29; ++i) {
    const double psi = kKnots[i];
    const double theta = ClosedTheta(psi);
    EXPECT_NEAR(GetKRelFromTheta(tables_, theta, theta), ClosedKr(psi), 1e-12) << psi;
    if (i >= 2) {
      EXPECT_NEAR(GetSuctionFromTheta(tables_, theta), psi, 1e-9 * (1 + psi)) << psi;
    }
    // Below 0.001 m the suction lookup steps instead of interpolating (next test).
    if (i >= 4) {
      EXPECT_NEAR(GetThetaFromSuction(tables_, psi), theta, 1e-12) << psi;
    }
  }
}

TEST_F(HydraulicTables, InterpolatesLinearlyBetweenKnots) {
  // psi = 1 m lies between the knots 0.8 and 1.2 m.
  const double theta_08 = ClosedTheta(0.8), theta_12 = ClosedTheta(1.2);
  EXPECT_NEAR(ClosedTheta(1.0), 0.305694, 1e-6);
  EXPECT_NEAR(GetThetaFromSuction(tables_, 1.0), 0.307552, 1e-6);
  EXPECT_NEAR(GetThetaFromSuction(tables_, 1.0), (theta_08 + theta_12) / 2, 1e-12);

  const double theta = 0.305694;
  const double f = (theta - theta_12) / (theta_08 - theta_12);
  EXPECT_NEAR(GetKRelFromTheta(tables_, theta, theta), 8.3575e-3, 1e-7);
  EXPECT_NEAR(GetKRelFromTheta(tables_, theta, theta), ClosedKr(0.8) * f + ClosedKr(1.2) * (1 - f),
              1e-12);
  EXPECT_NEAR(GetSuctionFromTheta(tables_, theta), 0.8 * f + 1.2 * (1 - f), 1e-12);
}

TEST_F(HydraulicTables, SearchFindsEveryInterval) {
  // Midpoints of each interval of the tables (knot values checked above).
  for (int k = 1; k <= 29; ++k) {
    const double theta = (tables_.theta[k] + tables_.theta[k + 1]) / 2;
    const double kr_expected = k == 29 ? ClosedKr(kKnots[29]) / 2 : (ClosedKr(kKnots[k]) + ClosedKr(kKnots[k + 1])) / 2;
    EXPECT_NEAR(GetSuctionFromTheta(tables_, theta), (kKnots[k] + kKnots[k + 1]) / 2,
                1e-9 * (1 + kKnots[k + 1])) << k;
    EXPECT_NEAR(GetKRelFromTheta(tables_, theta, 1), kr_expected, 1e-12) << k;
    if (k >= 3) {
      EXPECT_NEAR(GetThetaFromSuction(tables_, (kKnots[k] + kKnots[k + 1]) / 2),
                  k == 29 ? (ClosedTheta(kKnots[29]) + 0.05) / 2
                          : (ClosedTheta(kKnots[k]) + ClosedTheta(kKnots[k + 1])) / 2,
                  1e-12) << k;
    }
  }
}

TEST_F(HydraulicTables, EndsAndSmallSuctions) {
  EXPECT_EQ(GetSuctionFromTheta(tables_, 0.45), 0);
  EXPECT_EQ(GetSuctionFromTheta(tables_, 0.5), 0);
  EXPECT_EQ(GetSuctionFromTheta(tables_, 0.05), 150);
  EXPECT_EQ(GetSuctionFromTheta(tables_, 0.01), 150);
  EXPECT_EQ(GetThetaFromSuction(tables_, 200), 0.05);
  EXPECT_EQ(GetThetaFromSuction(tables_, 150), 0.05);
  EXPECT_EQ(GetThetaFromSuction(tables_, 0), 0.45);
  EXPECT_EQ(GetThetaFromSuction(tables_, -3), 0.45);
  // The steps 0..0.0005 and 0.0005..0.001 are not interpolated.
  EXPECT_EQ(GetThetaFromSuction(tables_, 0.0003), 0.45);
  EXPECT_NEAR(GetThetaFromSuction(tables_, 0.0008), ClosedTheta(0.0005), 1e-15);
  EXPECT_EQ(GetThetaFromSuction(tables_, 0.0008), GetThetaFromSuction(tables_, 0.001));
  EXPECT_LT(GetThetaFromSuction(tables_, 0.0008), 0.45);

  // Conductivity at the smaller of the two water contents.
  const double theta = ClosedTheta(1.6);
  EXPECT_EQ(GetKRelFromTheta(tables_, 0.5, theta), GetKRelFromTheta(tables_, theta, theta));
  EXPECT_EQ(GetKRelFromTheta(tables_, theta, 0.5), GetKRelFromTheta(tables_, theta, theta));
  EXPECT_EQ(GetKRelFromTheta(tables_, 0.5, 0.46), 1);
  EXPECT_EQ(GetKRelFromTheta(tables_, 0.04, 0.3), 0);
  EXPECT_EQ(GetKRelFromTheta(tables_, 0.05, 0.3), 0);
}

// A caller's remembered segment only saves the search: right, wrong, near
// or far, or out of range, the suction and the relative conductivity are
// the searched ones to the last bit, and the segment then holds the water
// content. A table that rises between its ends (a negative n) has water
// contents in more than one segment: there the search alone decides.
TEST_F(HydraulicTables, RememberedSegmentGivesTheSearchedSuction) {
  soil_layer_parameters rising = layer_;
  rising.Par_n = -1.5;
  soil_hydraulic_tables rising_tables;
  BuildLayerTables(rising, rising_tables);
  EXPECT_TRUE(tables_.theta_nonincreasing);
  EXPECT_FALSE(rising_tables.theta_nonincreasing);
  for (const soil_hydraulic_tables* t : {&tables_, &rising_tables}) {
    std::vector<double> contents = {0.45, 0.5, 0.05, 0.01, 0.3, 0.449999, 0.050001};
    for (int k = 1; k <= 30; ++k) {
      contents.push_back(t->theta[k]);
      if (k < 30) contents.push_back((t->theta[k] + t->theta[k + 1]) / 2);
    }
    for (double theta : contents)
      for (int start : {-5, 0, 1, 2, 7, 14, 15, 16, 18, 28, 29, 30, 31, 40}) {
        int segment = start;
        const double remembered = GetSuctionFromTheta(*t, theta, segment);
        const double searched = GetSuctionFromTheta(*t, theta);
        EXPECT_EQ(std::memcmp(&remembered, &searched, sizeof searched), 0)
            << theta << " from segment " << start << ": " << remembered << " against " << searched;
        if (t == &tables_ && theta < t->theta[1] && theta > t->theta[30]) {
          ASSERT_TRUE(segment >= 1 && segment <= 29) << segment;
          EXPECT_TRUE(t->theta[segment] > theta && theta >= t->theta[segment + 1]) << theta;
          int found = start;
          EXPECT_EQ(FindThetaSegment(*t, theta, found), segment) << theta << " from " << start;
          EXPECT_EQ(found, segment);
        }
        int k_segment = start;
        const double k_remembered = GetKRelFromTheta(*t, theta, 1.0, k_segment);
        const double k_searched = GetKRelFromTheta(*t, theta, 1.0);
        EXPECT_EQ(std::memcmp(&k_remembered, &k_searched, sizeof k_searched), 0)
            << theta << " from segment " << start << ": " << k_remembered << " against "
            << k_searched;
      }
  }
}

TEST(HydraulicTablesNoPoreRange, ThetaSatEqualToThetaResIsSaturated) {
  soil_layer_parameters p = ExampleLayer();
  p.theta_sat = p.theta_res = 0.3;
  soil_hydraulic_tables t;
  BuildLayerTables(p, t);
  EXPECT_EQ(GetSuctionFromTheta(t, 0.3), 0);
  EXPECT_EQ(GetSuctionFromTheta(t, 0.2), 150);
  EXPECT_EQ(GetKRelFromTheta(t, 0.3, 0.3), 1);
  EXPECT_EQ(GetKRelFromTheta(t, 0.2, 0.3), 0);
  EXPECT_DOUBLE_EQ(GetThetaFromSuction(t, 5), 0.3);

  // The freezing curve reads the shift at relative saturation 1: the same as
  // a layer with pore range at full saturation.
  auto dry = std::make_unique<soil_freezing_curve>();
  auto wet = std::make_unique<soil_freezing_curve>();
  BuildFreezingCurve(p, 1, *dry);
  BuildFreezingCurve(ExampleLayer(), 1, *wet);
  for (double temp : {-0.1, -1.0, -5.0, -9.99}) {
    for (double theta : {0.3, 0.1, 0.45}) {
      const double f = GetUnfrozenFraction(p, *dry, temp, theta);
      ASSERT_TRUE(std::isfinite(f)) << temp << " " << theta;
      EXPECT_EQ(f, GetUnfrozenFraction(ExampleLayer(), *wet, temp, 0.45)) << temp;
      EXPECT_TRUE(std::isfinite(GetUnfrozenFractionSlope(p, *dry, temp, theta)));
    }
  }
}

// Freezing curve of the example layer with 1 m of suction per kelvin, so
// that the curve spans the table's range of -10..0 degrees C.
double ClosedU(double t) { return ClosedSe(std::fabs(t)); }
double ClosedS(double t) {
  const double a = 2 * std::fabs(t);
  return std::pow(1 + std::pow(a, 1.5), -4.0 / 3) * std::sqrt(a) * (1.0 / 3) * 1.5 * 2;
}

class FreezingCurve : public ::testing::Test {
 protected:
  void SetUp() override {
    BuildFreezingCurve(layer_, 1, *curve_);
    // Slope maximum over the knots, found here by plain search.
    for (int i = 1; i <= 1000; ++i) {
      if (ClosedS(-0.01 * i) > s_max_) {
        s_max_ = ClosedS(-0.01 * i);
        t_max_ = -0.01 * i;
      }
    }
  }
  // Shift for relative saturation i/1000: the temperature on the cold side
  // of the maximum where the slope is (i/1000) s_max, by bisection on the
  // closed form, then measured from 1 to 1.15 times t_max.
  double ExpectedShift(int i) const {
    const double target = i / 1000.0 * s_max_;
    double t_star = -10;
    if (ClosedS(-10) < target) {
      double cold = -10, warm = t_max_;
      for (int it = 0; it < 100; ++it) {
        const double mid = (cold + warm) / 2;
        (ClosedS(mid) < target ? cold : warm) = mid;
      }
      t_star = (cold + warm) / 2;
    }
    if (t_star >= t_max_) return 0;
    const double s = t_star < 1.3 * t_max_ ? 1.15 : 1 + 0.15 * (t_star - t_max_) / (0.3 * t_max_);
    return t_star - s * t_max_;
  }
  double ThetaAt(int i) const { return 0.05 + 0.4 * i / 1000.0; }

  soil_layer_parameters layer_ = ExampleLayer();
  std::unique_ptr<soil_freezing_curve> curve_ = std::make_unique<soil_freezing_curve>();
  double s_max_ = 0, t_max_ = 0;
};

TEST_F(FreezingCurve, KnotsGiveTheClosedForm) {
  EXPECT_EQ(curve_->unfrozen[0], 1);
  EXPECT_EQ(curve_->slope[0], 0);
  for (int i : {1, 7, 24, 100, 555, 1000}) {
    const double t = -0.01 * i;
    EXPECT_NEAR(curve_->unfrozen[i], ClosedU(t), 1e-12) << t;
    EXPECT_NEAR(curve_->slope[i], ClosedS(t), 1e-12) << t;
    // The slope is the temperature derivative of the fraction.
    const double h = 1e-6;
    EXPECT_NEAR(curve_->slope[i], (ClosedU(t + h) - ClosedU(t - h)) / (2 * h), 1e-6) << t;
  }
  EXPECT_NEAR(t_max_, -0.24, 1e-12);
}

TEST_F(FreezingCurve, ShiftTable) {
  // 0 and 10: colder than the curve (Tmin); 500: on the cold flank; 990:
  // within 1.3 t_max, where the scale rises. 1000 is the maximum itself,
  // shift 0 (the continuous maximum lies between knots, so the bisection
  // would not find the knot's temperature there).
  for (int i : {0, 10, 100, 500, 990})
    EXPECT_NEAR(curve_->shift[i], ExpectedShift(i), 2e-4) << i;
  EXPECT_DOUBLE_EQ(curve_->shift[0], -10 - 1.15 * t_max_);
  EXPECT_EQ(curve_->shift[1000], 0);
  EXPECT_LT(ExpectedShift(990), -1e-3);  // the case really lies on the ramp
  EXPECT_GT(ExpectedShift(990), 0.15 * t_max_);
}

TEST_F(FreezingCurve, FractionIsTheShiftedCurve) {
  for (int i : {0, 500, 990, 1000}) {
    const double shift = i == 1000 ? 0 : std::fabs(ExpectedShift(i));
    for (double t : {-0.05, -0.3, -1.0, -4.0, -9.9}) {
      const double moved = t + shift;
      const double expected = moved >= 0 ? 1 : ClosedU(moved);
      // Linear interpolation between knots 0.01 K apart.
      EXPECT_NEAR(GetUnfrozenFraction(layer_, *curve_, t, ThetaAt(i)), expected, 5e-4)
          << i << " " << t;
    }
  }
  // Drier soil holds more liquid water at the same temperature.
  EXPECT_GT(GetUnfrozenFraction(layer_, *curve_, -3, 0.2), GetUnfrozenFraction(layer_, *curve_, -3, 0.4));
  // Beyond the table's saturation range the end shifts hold.
  EXPECT_EQ(GetUnfrozenFraction(layer_, *curve_, -9.9, 0.01), GetUnfrozenFraction(layer_, *curve_, -9.9, 0.0));
  EXPECT_EQ(GetUnfrozenFraction(layer_, *curve_, -2, 0.5), GetUnfrozenFraction(layer_, *curve_, -2, 0.45));
}

TEST_F(FreezingCurve, SlopeAgreesWithFiniteDifference) {
  for (double theta : {0.45, 0.3, 0.25}) {
    for (double t : {-0.123, -0.5, -1.337, -3.0, -7.25}) {
      const double slope = GetUnfrozenFractionSlope(layer_, *curve_, t, theta);
      const double f_plus = GetUnfrozenFraction(layer_, *curve_, t + 0.004, theta);
      const double f_minus = GetUnfrozenFraction(layer_, *curve_, t - 0.004, theta);
      if (f_plus == 1) continue;  // the shifted curve has thawed here
      const double fd = (f_plus - f_minus) / 0.008;
      EXPECT_GT(slope, 0) << theta << " " << t;
      EXPECT_NEAR(slope, fd, 0.02 * fd) << theta << " " << t;
    }
  }
}

TEST_F(FreezingCurve, EndsOfTheTemperatureRange) {
  const double theta = 0.45;
  EXPECT_EQ(GetUnfrozenFraction(layer_, *curve_, 0.5, theta), 1);
  EXPECT_EQ(GetUnfrozenFractionSlope(layer_, *curve_, 0.5, theta), 0);
  // At the curve's coldest point a fifth of the water is still unfrozen
  // (the closed form's (1 + 20^1.5)^(-1/3)); colder, that share holds.
  EXPECT_NEAR(GetUnfrozenFraction(layer_, *curve_, -10, theta), 0.2228, 1e-4);
  EXPECT_NEAR(GetUnfrozenFraction(layer_, *curve_, -10, theta), ClosedU(-10), 1e-12);
  EXPECT_NEAR(GetUnfrozenFractionSlope(layer_, *curve_, -10, theta), ClosedS(-10), 1e-12);
  EXPECT_EQ(GetUnfrozenFraction(layer_, *curve_, -10.5, theta), curve_->unfrozen[1000]);
  EXPECT_EQ(GetUnfrozenFraction(layer_, *curve_, -40, theta), curve_->unfrozen[1000]);
  EXPECT_EQ(GetUnfrozenFractionSlope(layer_, *curve_, -10.5, theta), 0);
  // A temperature that is no number counts as the coldest, never giving a
  // fraction or slope that is no number.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(GetUnfrozenFraction(layer_, *curve_, nan, theta), curve_->unfrozen[1000]);
  EXPECT_EQ(GetUnfrozenFractionSlope(layer_, *curve_, nan, theta), 0);
  // Dry soil at -5: shifted past 0, unfrozen, no slope.
  EXPECT_EQ(GetUnfrozenFraction(layer_, *curve_, -5, 0.05), 1);
  EXPECT_EQ(GetUnfrozenFractionSlope(layer_, *curve_, -5, 0.05), 0);
}

// Past the curve's coldest point the fraction goes on from where the curve
// ends, for a wet layer and for a dry one whose curve the shift moves by
// kelvins, and the fraction's change over any range of temperature is the
// integral of its slope: the latent heat the slope books is the water's
// that freezes. (Cut to nothing at t_min, the unfrozen water froze in a
// jump whose heat no slope held.)
TEST_F(FreezingCurve, FractionGoesOnPastTheColdestPointAndItsSlopeHoldsItsChange) {
  for (const double theta : {0.45, 0.3, 0.2}) {
    SCOPED_TRACE(theta);
    for (const double t : {-10.0, -10 - 1e-9, -10.3, -12.0}) {
      const double u = GetUnfrozenFraction(layer_, *curve_, t, theta);
      EXPECT_GT(u, 0.2) << t;
      EXPECT_NEAR(GetUnfrozenFraction(layer_, *curve_, t + 1e-9, theta), u, 1e-8) << t;
    }
    // The trapezoid rule over 0.1 mK steps, from -14 to -6 degrees C.
    const double h = 1e-4;
    double integral = 0;
    for (double t = -14; t < -6 - h / 2; t += h)
      integral += (GetUnfrozenFractionSlope(layer_, *curve_, t, theta) +
                   GetUnfrozenFractionSlope(layer_, *curve_, t + h, theta)) * h / 2;
    const double change = GetUnfrozenFraction(layer_, *curve_, -6, theta) -
                          GetUnfrozenFraction(layer_, *curve_, -14, theta);
    EXPECT_GT(change, 0);
    EXPECT_NEAR(integral, change, 1e-3 * change);
  }
}

TEST_F(FreezingCurve, SignOfTheSuctionFactorDoesNotFlipTheSlope) {
  auto negative = std::make_unique<soil_freezing_curve>();
  BuildFreezingCurve(layer_, -1, *negative);
  for (int i = 0; i <= 1000; ++i) {
    ASSERT_EQ(negative->slope[i], curve_->slope[i]) << i;
    ASSERT_EQ(negative->shift[i], curve_->shift[i]) << i;
  }
}

TEST_F(FreezingCurve, RealisticSuctionFactorStaysFinite) {
  // About 124.6 m of suction per kelvin below 0 degrees C: the slope peaks
  // at the first knot.
  auto steep = std::make_unique<soil_freezing_curve>();
  BuildFreezingCurve(layer_, 124.6, *steep);
  for (double theta : {0.05, 0.2, 0.45})
    for (double t : {-0.001, -0.01, -0.5, -9.999}) {
      const double f = GetUnfrozenFraction(layer_, *steep, t, theta);
      const double s = GetUnfrozenFractionSlope(layer_, *steep, t, theta);
      EXPECT_TRUE(f >= 0 && f <= 1) << t << " " << theta;
      EXPECT_TRUE(std::isfinite(s) && s >= 0) << t << " " << theta;
    }
}

// A layer of the Ammer example's soil 5 (layer 4) and its freezing curve at
// the soil model's 1.22 m of suction per kelvin. Between about 0.39 and its
// saturated content of 0.42 the freezing curve alone leaves it less unfrozen
// water the wetter it is (at -4.7 degrees C 0.337 at 0.387, 0.329 at 0.42):
// a frozen layer's head then fell as water entered it, so that it drew more
// the more it held, and two columns a hundredth of a kelvin apart ended one
// with such a layer filled to saturation, the other not.
class UnfrozenWaterForFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    curve_ = std::make_unique<soil_freezing_curve>();
    BuildFreezingCurve(layer_, 1.22, *curve_);
  }
  double Flow(double t, double theta) const {
    return GetUnfrozenFractionForFlow(layer_, *curve_, t, theta,
                                      GetUnfrozenFraction(layer_, *curve_, t, theta));
  }
  // The most unfrozen water of any content up to theta, scanned at twenty
  // contents within each segment of the shift table and at theta itself.
  double MostBelow(double t, double theta) const {
    double most = theta * GetUnfrozenFraction(layer_, *curve_, t, theta);
    for (int i = 0; i <= 20000; ++i) {
      const double content = 0.09 + 0.33 * i / 20000;
      if (content < theta)
        most = std::max(most, content * GetUnfrozenFraction(layer_, *curve_, t, content));
    }
    return most;
  }
  soil_layer_parameters layer_ = MualemLayer(0.42, 0.09, 0.141, 1.91);
  std::unique_ptr<soil_freezing_curve> curve_;
};

TEST_F(UnfrozenWaterForFlow, NeverLessInAWetterLayer) {
  ASSERT_TRUE(curve_->shift_nonincreasing);
  // The fault: the freezing curve alone gives the wetter layer less.
  EXPECT_LT(0.42 * GetUnfrozenFraction(layer_, *curve_, -4.7, 0.42),
            0.387 * GetUnfrozenFraction(layer_, *curve_, -4.7, 0.387) - 0.005);
  for (double t : {-0.3, -1.0, -2.55, -4.7, -7.0, -9.5, -10.0, -11.5}) {
    double previous = -1;
    for (int i = 0; i <= 1200; ++i) {
      const double theta = 0.08 + 0.35 * i / 1200;
      const double flow = Flow(t, theta);
      EXPECT_GE(flow, GetUnfrozenFraction(layer_, *curve_, t, theta)) << t << " " << theta;
      // The scan may pass between the contents where the water peaks.
      if (i % 8 == 0) {
        const double most = MostBelow(t, theta);
        EXPECT_GE(flow * theta, most - 1e-15) << t << " " << theta;
        EXPECT_LE(flow * theta, most + 1e-9) << t << " " << theta;
      }
      EXPECT_GE(flow * theta, previous - 1e-15) << t << " " << theta;
      previous = flow * theta;
      // Continuous in the content and the temperature.
      EXPECT_NEAR(Flow(t, theta + 1e-9) * (theta + 1e-9), flow * theta, 1e-8) << t << " " << theta;
      EXPECT_NEAR(Flow(t - 1e-9, theta) * theta, flow * theta, 1e-8) << t << " " << theta;
    }
  }
  // Where the wetter layer holds no less, the freezing curve's own fraction.
  EXPECT_EQ(Flow(-4.7, 0.3), GetUnfrozenFraction(layer_, *curve_, -4.7, 0.3));
  EXPECT_EQ(Flow(0.5, 0.42), 1);
  EXPECT_EQ(Flow(-40, 0.42), curve_->unfrozen[1000]);
  // Judged without the bound a shift that never grows gives, the answer is
  // the same.
  soil_freezing_curve plain = *curve_;
  plain.shift_nonincreasing = false;
  for (double theta : {0.2, 0.39, 0.42})
    EXPECT_EQ(GetUnfrozenFractionForFlow(layer_, plain, -4.7, theta,
                                         GetUnfrozenFraction(layer_, plain, -4.7, theta)),
              Flow(-4.7, theta))
        << theta;
}

// A layer's freezing curve, built with the soil model's 1.22 m of suction
// per kelvin, and a copy judged without the bound that a shift that never
// grows gives.
struct curve_and_plain {
  std::unique_ptr<soil_freezing_curve> curve, plain;
};
curve_and_plain CurveAndPlain(const soil_layer_parameters& layer) {
  auto curve = std::make_unique<soil_freezing_curve>();
  BuildFreezingCurve(layer, 1.22, *curve);
  auto plain = std::make_unique<soil_freezing_curve>(*curve);
  plain->shift_nonincreasing = false;
  return {std::move(curve), std::move(plain)};
}

// Deep frost on two more of the Ammer's layers, where the unfrozen water of
// the contents below theta is nearly flat over the widest range: at every
// content the flow fraction's water is no less than the most of a fine scan
// of the contents up to it (twenty a segment of the shift table), and no
// more than the scan allows between its contents; also when the shift is
// judged without the bound that it never grows.
TEST(UnfrozenWaterForFlowDeepFrost, MostOfAFineScanBelow) {
  for (const soil_layer_parameters& layer :
       {MualemLayer(0.55, 0.05, 0.958, 1.9), MualemLayer(0.45, 0.09, 0.121, 1.91)}) {
    const auto [curve, plain] = CurveAndPlain(layer);
    ASSERT_TRUE(curve->shift_nonincreasing);
    const double range = layer.theta_sat - layer.theta_res;
    const int samples = 20000;
    for (double t : {-8.0, -8.7, -9.3, -9.9}) {
      // most_below[i]: the most water of the scanned contents 0..i.
      std::vector<double> most_below(samples + 1);
      double most = 0;
      for (int i = 0; i <= samples; ++i) {
        const double content = layer.theta_res + range * i / samples;
        most = std::max(most, content * GetUnfrozenFraction(layer, *curve, t, content));
        most_below[i] = most;
      }
      for (int j = 0; j <= 700; ++j) {
        const double theta = layer.theta_res + range * (0.3 + 0.7 * j / 700);
        const double f = GetUnfrozenFraction(layer, *curve, t, theta);
        const int below = static_cast<int>((theta - layer.theta_res) / range * samples);
        const double scanned = std::max(theta * f, most_below[below]);
        for (const soil_freezing_curve* c : {curve.get(), plain.get()}) {
          const double water = theta * GetUnfrozenFractionForFlow(layer, *c, t, theta, f);
          EXPECT_GE(water, scanned - 1e-15) << layer.alpha << " " << t << " " << theta;
          // Between two scanned contents U does not rise, so the water
          // exceeds the drier one's by at most their distance (the water
          // peaks sharply where the shift changes fast).
          EXPECT_LE(water, scanned + range / samples) << layer.alpha << " " << t << " " << theta;
        }
      }
    }
  }
}

// The search passes over ranges of contents by bounds on their water.
// Judged without the bounds a shift that never grows gives (a search that
// passes over only what holds no more than the content's own water), the
// answer is the same within rounding (the plain search meets more of the
// contents whose water rounds alike, and may keep one a bit higher): over
// the Ammer's layers and the test layers, in light frost, in deep frost,
// at and past the table's coldest point, at contents over the whole pore
// range.
TEST(UnfrozenWaterForFlowDeepFrost, BoundsPassOverNoWetterWater) {
  for (const soil_layer_parameters& layer :
       {MualemLayer(0.55, 0.05, 0.958, 1.9), MualemLayer(0.45, 0.09, 0.121, 1.91),
        MualemLayer(0.42, 0.09, 0.141, 1.91), MualemLayer(0.40, 0.05, 3.5, 1.3),
        MualemLayer(0.40, 0.02, 8, 2.7), ExampleLayer()}) {
    const auto [curve, plain] = CurveAndPlain(layer);
    ASSERT_TRUE(curve->shift_nonincreasing);
    const double range = layer.theta_sat - layer.theta_res;
    int frozen_below = 0;
    // Also where the driest contents' shifted temperature is the table's
    // coldest point itself.
    const double at_coldest = curve->t_min - std::fabs(curve->shift[0]);
    for (double t : {-0.05, -0.3, -1.0, -2.5, -4.7, -7.0, -9.3, -9.99, -12.0, -18.0, at_coldest}) {
      for (int j = 1; j <= 400; ++j) {
        const double theta = layer.theta_res + range * j / 400;
        const double f = GetUnfrozenFraction(layer, *curve, t, theta);
        const double flow = GetUnfrozenFractionForFlow(layer, *curve, t, theta, f);
        ASSERT_NEAR(flow, GetUnfrozenFractionForFlow(layer, *plain, t, theta, f), 1e-14 * flow)
            << layer.alpha << " " << t << " " << theta;
        if (flow > f) ++frozen_below;
      }
    }
    // The cases include many where a drier content holds more.
    EXPECT_GT(frozen_below, 100) << layer.alpha;
  }
}

// Far colder than the table's coldest point every content keeps that
// point's fraction, so the wettest holds the most: the flow fraction is
// the fraction itself, however cold (also where the table index of the
// temperature no longer fits an int).
TEST(UnfrozenWaterForFlowDeepFrost, FarPastTheTable) {
  const soil_layer_parameters layer = MualemLayer(0.45, 0.09, 0.121, 1.91);
  const auto [curve, plain] = CurveAndPlain(layer);
  const double coldest = curve->unfrozen[1000];
  for (double t : {-50.0, -1e4, -3e7, -1e12, -1e300}) {
    for (double theta : {0.1, 0.3, 0.45}) {
      const double f = GetUnfrozenFraction(layer, *curve, t, theta);
      EXPECT_EQ(f, coldest) << t << " " << theta;
      for (const soil_freezing_curve* c : {curve.get(), plain.get()})
        EXPECT_EQ(GetUnfrozenFractionForFlow(layer, *c, t, theta, f), f) << t << " " << theta;
    }
  }
  // Nor does a content far past saturation (no layer holds it; the scan
  // reads its table no further than saturation) read past the tables.
  const double f = GetUnfrozenFraction(layer, *curve, -5, 1e12);
  EXPECT_EQ(GetUnfrozenFractionForFlow(layer, *curve, -5, 1e12, f), f);
}

TEST(HeatCapacity, IceTermAndDrySoil) {
  const soil_layer_parameters p = ExampleLayer();  // dry: 1500 * 800
  const double rho = 1000, cw = 4180, ci0 = 2100, ci20 = 1900;
  const double theta = 0.3, fu = 0.4, extra = 10;
  const struct {
    double t, ice;
  } cases[] = {{5, ci0}, {0, ci0}, {-10, (ci0 + ci20) / 2}, {-5, 0.75 * ci0 + 0.25 * ci20},
               {-20, ci20}, {-25, ci20}};
  for (const auto& c : cases)
    EXPECT_NEAR(GetHeatCapacity(p, c.t, fu, extra, theta, rho, cw, ci0, ci20),
                theta * rho * (fu * cw + (1 - fu) * c.ice) + 1500.0 * 800 + extra, 1e-6) << c.t;
}

TEST(ColumnForms, LayerLoopsAndNullTemperature) {
  const int layers = 3;
  std::vector<soil_layer_parameters> p(layers + 1, ExampleLayer());
  p[2].theta_res = 0.1;
  std::vector<soil_freezing_curve> curves(layers + 1);
  for (int j = 1; j <= layers; ++j) BuildFreezingCurve(p[j], 1, curves[j]);
  const double temp[] = {99, -0.5, -2, 3};
  const double theta[] = {99, 0.3, 0.2, 0.4};
  const double fu_in[] = {99, 0.5, 0.6, 1};
  const double extra[] = {99, 1, 2, 3};

  double out[] = {-7, -7, -7, -7};
  GetUnfrozenFraction(layers, p.data(), curves.data(), out, nullptr, theta);
  GetUnfrozenFractionSlope(0, p.data(), curves.data(), out, temp, theta);
  GetHeatCapacity(0, p.data(), temp, out, fu_in, extra, theta, 1000, 4180, 2100, 1900);
  for (double v : out) EXPECT_EQ(v, -7);

  double slope[4] = {-7, -7, -7, -7}, heat[4] = {-7, -7, -7, -7};
  GetUnfrozenFraction(layers, p.data(), curves.data(), out, temp, theta);
  GetUnfrozenFractionSlope(layers, p.data(), curves.data(), slope, temp, theta);
  GetHeatCapacity(layers, p.data(), temp, heat, fu_in, extra, theta, 1000, 4180, 2100, 1900);
  EXPECT_EQ(out[0], -7);
  for (int j = 1; j <= layers; ++j) {
    EXPECT_EQ(out[j], GetUnfrozenFraction(p[j], curves[j], temp[j], theta[j])) << j;
    EXPECT_EQ(slope[j], GetUnfrozenFractionSlope(p[j], curves[j], temp[j], theta[j])) << j;
    EXPECT_EQ(heat[j], GetHeatCapacity(p[j], temp[j], fu_in[j], extra[j], theta[j], 1000, 4180,
                                       2100, 1900)) << j;
  }
  EXPECT_EQ(out[3], 1);  // above 0 degrees C
}

TEST(Lookups, ParallelCallsMatchSerial) {
  const soil_layer_parameters p = ExampleLayer();
  soil_hydraulic_tables t;
  BuildLayerTables(p, t);
  auto curve = std::make_unique<soil_freezing_curve>();
  BuildFreezingCurve(p, 1, *curve);
  const int n = 20000;
  std::vector<double> serial(4 * n), parallel(4 * n);
  auto eval = [&](int i, double* out) {
    const double theta = 0.04 + 0.42 * i / n;
    const double psi = 160.0 * i / n;
    out[0] = GetSuctionFromTheta(t, theta);
    out[1] = GetThetaFromSuction(t, psi);
    out[2] = GetKRelFromTheta(t, theta, 0.4);
    out[3] = GetUnfrozenFraction(p, *curve, -10.0 * i / n, theta);
  };
  for (int i = 0; i < n; ++i) eval(i, &serial[4 * i]);
#pragma omp parallel for num_threads(8) schedule(dynamic, 7)
  for (int i = 0; i < n; ++i) eval(i, &parallel[4 * i]);
  EXPECT_EQ(serial, parallel);
}

}  // namespace
}  // namespace tavro
