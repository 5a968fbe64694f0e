// Interpolation kernels, elevation regression and splines alone, against
// hand calculations, closed forms and an exact-arithmetic Python fit.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <tuple>
#include <vector>

#include "core/diaglog.h"
#include "core/memhandl.h"
#include "meteo/meteoint_kernels.h"
#include "meteo/meteoint_regress.h"
#include "meteo/splines.h"
#include "support/diag_capture.h"
#include "support/test_support.h"

namespace tavro {
namespace {

struct stations {
  std::vector<double> x{0}, y{0}, v{0}, z{0};
  void Add(double xi, double yi, double vi, double zi = 0) {
    x.push_back(xi);
    y.push_back(yi);
    v.push_back(vi);
    z.push_back(zi);
  }
  station_view View() const { return {x.data(), y.data(), v.data(), static_cast<int>(v.size()) - 1}; }
};

TEST(idw, HandCalculatedCases) {
  struct idw_case {
    const char* name;
    std::vector<std::array<double, 3>> s;  // x, y, value
    double w, max_distance, expected;
  };
  const std::vector<idw_case> cases = {
      {"10 at 100 m, 20 at 200 m, w 2", {{100, 0, 10}, {-200, 0, 20}}, 2, 1e6, 12.0},
      {"equidistant: the mean", {{100, 0, 10}, {0, 100, 20}, {-100, 0, 60}}, 2, 1e6, 30.0},
      {"station on the point has distance 1", {{0, 0, 10}, {100, 0, 20}}, 2, 1e6, (10 + 20 * 1e-4) / 1.0001},
      {"w 1: 1/d", {{100, 0, 10}, {-300, 0, 20}}, 1, 1e6, (10 / 100.0 + 20 / 300.0) / (1 / 100.0 + 1 / 300.0)},
      {"w 3: power", {{100, 0, 10}, {-200, 0, 20}}, 3, 1e6, (10 * 1e-6 + 20 / 8e6) / (1e-6 + 1 / 8e6)},
      {"a station exactly at D counts", {{100, 0, 10}, {-200, 0, 20}}, 2, 200, 12.0},
      {"beyond D takes no part", {{100, 0, 10}, {-200, 0, 20}}, 2, 199.9, 10.0},
      {"missing values take no part", {{100, 0, 10}, {-200, 0, -1000}}, 2, 1e6, 10.0},
      {"none within D: missing", {{100, 0, 10}}, 2, 50, -1000.0},
      {"all missing: missing", {{100, 0, -1000}}, 2, 1e6, -1000.0},
  };
  for (const auto& c : cases) {
    stations s;
    for (const auto& p : c.s) s.Add(p[0], p[1], p[2]);
    EXPECT_NEAR(IdwValue(s.View(), 0, 0, 1, static_cast<int>(std::floor(1000 * c.w)), c.w,
                         c.max_distance, 999),
                c.expected, 1e-12)
        << c.name;
  }
  stations none;
  EXPECT_EQ(IdwValue(none.View(), 0, 0, 1, 2000, 2, 1e6, 999), -1000.0);
}

TEST(idw, AnisotropyShrinksTheMainAxis) {
  // rho 0.5: a station 200 m along x weighs as one 100 m away.
  stations s;
  s.Add(200, 0, 10);
  s.Add(0, -200, 20);
  EXPECT_NEAR(IdwValue(s.View(), 0, 0, 0.5, 2000, 2, 1e6, 999),
              (10 / 1e4 + 20 / 4e4) / (1 / 1e4 + 1 / 4e4), 1e-12);
}

TEST(nearest, TiesAndLapseRates) {
  stations s;
  s.Add(100, 0, 5, 1500);
  s.Add(-100, 0, 7, 500);
  // Equal distances: the plain kernel takes the later, the lapse kernel the
  // earlier station.
  EXPECT_EQ(NearestValue(s.View(), 0, 0, 999), 7);
  EXPECT_EQ(NearestStationEarliest(s.View(), 0, 0, 999), 1);
  // Inversion at 1000 m: station at 1500 above it, cell at 500 below.
  EXPECT_DOUBLE_EQ(NearestLapseValue(s.View(), s.z.data(), 0, 0, 500, -0.006, 1000, 0.002, false, 999),
                   5 + (1000 - 1500) * 0.002 + (500 - 1000) * -0.006);
  EXPECT_DOUBLE_EQ(LapseCorrectedValue(5, 500, 1500, -0.006, 1000, 0.002), 5 + 500 * -0.006 + 500 * 0.002);
  EXPECT_DOUBLE_EQ(LapseCorrectedValue(5, 500, 800, -0.006, -9999, -9999), 5 + 300 * -0.006);
  // P-type: zero stays zero at every elevation.
  s.v[1] = 0;
  EXPECT_EQ(NearestLapseValue(s.View(), s.z.data(), 99, 0, 3000, 0.001, -9999, -9999, true, 999), 0);
  EXPECT_NE(NearestLapseValue(s.View(), s.z.data(), 99, 0, 3000, 0.001, -9999, -9999, false, 999), 0);
}

TEST(bilinear, ReproducesALinearFieldAndFallsBack) {
  const auto field = [](double x, double y) { return 3 + 0.01 * x - 0.02 * y; };
  // UR, UL, LL, LR of a 1000 m mesh cell.
  std::vector<double> x{0, 1000, 0, 0, 1000}, y{0, 1000, 1000, 0, 0}, v(5);
  for (int i = 1; i <= 4; ++i) v[i] = field(x[i], y[i]);
  for (const auto& p : {std::array<double, 2>{250, 700}, {0, 0}, {1000, 1000}, {1500, -300}}) {
    const bilinear_result b = BilinearValue(x.data(), y.data(), v.data(), 1, 2, 3, 4, p[0], p[1], 999);
    ASSERT_TRUE(b.ok);
    EXPECT_NEAR(b.value, field(p[0], p[1]), 1e-12);
  }
  v[3] = -1000;  // a missing corner
  EXPECT_FALSE(BilinearValue(x.data(), y.data(), v.data(), 1, 2, 3, 4, 1, 1, 999).ok);
  x[1] = x[2];  // upper corners share x
  v[3] = 1;
  EXPECT_FALSE(BilinearValue(x.data(), y.data(), v.data(), 1, 2, 3, 4, 1, 1, 999).ok);
  const bilinear_result same = BilinearValue(x.data(), y.data(), v.data(), 2, 2, 2, 2, 1, 1, 999);
  EXPECT_TRUE(same.ok);
  EXPECT_EQ(same.value, v[2]);
}

TEST(mesh, OrientationOfRotatedAndPlainMeshesAndOfTwoStations) {
  for (double degrees : {30.0, 0.0, -20.0}) {
    std::vector<double> x{0}, y{0};
    const double a = degrees * M_PI / 180;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 4; ++c) {
        x.push_back(5000 + 1000 * c * std::cos(a) - 1000 * r * std::sin(a));
        y.push_back(5000 + 1000 * c * std::sin(a) + 1000 * r * std::cos(a));
      }
    const mesh_orientation o = ComputeMeshOrientationOf(x.data(), y.data(), 12);
    // A square mesh looks the same from both axes: -20 degrees is 70.
    const double want = degrees < 0 ? degrees + 90 : degrees;
    EXPECT_NEAR(o.slope_degrees, want, 1e-6) << degrees;
    EXPECT_EQ(o.ratio, degrees == 0 ? 1.0 : 0.995) << degrees;
  }
  // The second of two stations finds no neighbour: it gives no direction
  // instead of reading outside the arrays.
  std::vector<double> x{0, 0, 1000}, y{0, 0, 577.35};
  const mesh_orientation two = ComputeMeshOrientationOf(x.data(), y.data(), 2);
  EXPECT_NEAR(two.slope_degrees, 30, 1e-3);
  std::vector<double> x1{0, 5}, y1{0, 5};
  EXPECT_EQ(ComputeMeshOrientationOf(x1.data(), y1.data(), 1).ratio, 1.0);
}

TEST(mesh, SpacingAndRectangleSearch) {
  std::vector<double> x{0, 0, 1000, 2000, 0}, y{0, 0, 0, 0, 500};
  const station_spacing s = AverageStationSpacing(x.data(), y.data(), 4);
  // Right neighbours: 1 and 2 at 1000 m, 4 (lower right) station 2 at
  // hypot(1000, 500); only station 1 has one above.
  EXPECT_DOUBLE_EQ(s.x, (2000 + std::hypot(1000, 500)) / 3);
  EXPECT_DOUBLE_EQ(s.y, 500);
  EXPECT_EQ(StationInRectangle(x.data(), y.data(), 4, 0, 0, 750, 1250, -250, 250), 2);
  EXPECT_EQ(StationInRectangle(x.data(), y.data(), 4, 0, 0, 1000, 1250, -250, 250), 0);  // strict
}

TEST(post_processing, LimitsAndScenarioDays) {
  EXPECT_EQ(ScaleAndLimit(-2, 1, 0, 0, 50, 50), 0);
  EXPECT_EQ(ScaleAndLimit(60, 1, 0, 0, 50, 50), 50);
  EXPECT_EQ(ScaleAndLimit(20, 2, 0, 0, 50, 50), 40);
  std::vector<double> m(13, 0);
  m[12] = 1;
  m[1] = 1;
  m[2] = 3;
  EXPECT_DOUBLE_EQ(ScenarioChangeOfDay(m.data(), 10, 1, 2001), 1);
  EXPECT_DOUBLE_EQ(ScenarioChangeOfDay(m.data(), 31, 1, 2001), 16.0 / 31 * 3 + 15.0 / 31 * 1);
  // February of a leap year has 29 days.
  EXPECT_DOUBLE_EQ(ScenarioChangeOfDay(m.data(), 29, 2, 2000), 14.0 / 29 * 0 + 15.0 / 29 * 3);
}

// --- elevation regression ---------------------------------------------------------------

TEST(regression, EvaluationAtTheLayerBoundsAndWithTrend) {
  regression_record r;
  r.a1 = 1; r.b1 = 0.01; r.h_low = 100; r.a2 = 2; r.b2 = 0.001; r.h_up = 500; r.a3 = 3; r.b3 = -0.002;
  r.c0 = -1000; r.cx = r.cy = 0;
  EXPECT_DOUBLE_EQ(EvaluateRegressionRecord(r, 999, -9999, 0, 0, 100), 2 + 0.1);
  EXPECT_DOUBLE_EQ(EvaluateRegressionRecord(r, 999, -9999, 0, 0, 500), 2 + 0.5);
  EXPECT_DOUBLE_EQ(EvaluateRegressionRecord(r, 999, -9999, 0, 0, 600), 3 - 1.2);
  r.c0 = 5; r.cx = 0.001; r.cy = 0.002;
  EXPECT_DOUBLE_EQ(EvaluateRegressionRecord(r, 999, -9999, 1000, 100, 50), 5 + 1 + 0.2 + 0.5);
  EXPECT_DOUBLE_EQ(EvaluateRegressionRecord(r, 999, -9999, -9999, 100, 50), 1 + 0.5);
  r.a1 = -1000;
  EXPECT_EQ(EvaluateRegressionRecord(r, 999, -9999, 0, 0, 50), -1000);
  const double p[3] = {1, 2, 3}, q[3] = {0, 1, 4}, s[3] = {5, 6, 0};
  EXPECT_DOUBLE_EQ(Determinant3x3(p, q, s), 1);
}

regression_fit_parameters Params(double L, double U, double t, int o, double c, double lambda = -9999) {
  regression_fit_parameters p;
  p.lower_inversion = L;
  p.upper_inversion = U;
  p.tolerance = t;
  p.overlap = o;
  p.cluster_range = c;
  p.upper_lapse = lambda;
  return p;
}

TEST(regression, FitOfFourStationsByHand) {
  // Lower line through (400, 10), (600, 9): b1 -0.005, a1 12. Upper line
  // through (1200, 6), (1500, 3.9): b2 -0.007, a2 14.4. Crossing at 1200 m,
  // inside 900..2100: two layers, a1 alone below 0 m.
  std::vector<double> v{0, 10, 9, 6, 3.9}, z{0, 400, 600, 1200, 1500}, x{0, 0, 0, 0, 0}, y(5, 0);
  regression_record r = FitRegression(v.data(), z.data(), x.data(), y.data(), 3 + 1, 999,
                                      Params(1000, 2000, 100, 0, 50));
  EXPECT_NEAR(r.h_up, 1200, 1e-9);
  EXPECT_EQ(r.h_low, 0);
  EXPECT_NEAR(r.a2, 12, 1e-12);
  EXPECT_NEAR(r.b2, -0.005, 1e-15);
  EXPECT_NEAR(r.b3, -0.007, 1e-15);
  EXPECT_EQ(r.b1, 0);
  EXPECT_EQ(r.c0, -1000);  // all at one place: no trend plane
  // A fixed lapse rate above h_up keeps the value there.
  r = FitRegression(v.data(), z.data(), x.data(), y.data(), 4, 999, Params(1000, 2000, 100, 0, 50, -0.004));
  EXPECT_NEAR(r.a3 + r.b3 * 1200, 14.4 - 0.007 * 1200, 1e-9);
  EXPECT_EQ(r.b3, -0.004);
  // Crossing far outside the band: three layers joined at L and U.
  // Upper line through (1200, 8), (1500, 7.9): crossing at 771 m.
  std::vector<double> v2{0, 10, 9, 8, 7.9};
  r = FitRegression(v2.data(), z.data(), x.data(), y.data(), 4, 999, Params(1000, 2000, 100, 0, 50));
  EXPECT_EQ(r.h_low, 1000);
  EXPECT_EQ(r.h_up, 2000);
  EXPECT_NEAR(r.a2 + r.b2 * 1000, 12 - 0.005 * 1000, 1e-9);
  EXPECT_NEAR(r.a2 + r.b2 * 2000, r.a3 + r.b3 * 2000, 1e-9);
}

TEST(regression, StationsBelowTheInversionWithTheStandardLapseRateAbove) {
  // Two valley stations (600 m, 10 degC) and (800 m, 9 degC): b1 -0.005,
  // a1 13, 8 degC at L = 1000 m. Nothing lies above L, so h_up = L, and with
  // lambda = -0.0065 the value falls from 8 degC there: 1.5 at 2000 m,
  // -5 at 3000 m. Without lambda the line goes on: 3 and -2.
  std::vector<double> v{0, 10, 9}, z{0, 600, 800}, x(3, 0), y(3, 0);
  for (double upper : {1000.0, 2200.0}) {
    regression_record r = FitRegression(v.data(), z.data(), x.data(), y.data(), 2, 999,
                                        Params(1000, upper, 100, 0, 50, -0.0065));
    EXPECT_EQ(r.h_up, 1000);
    EXPECT_NEAR(EvaluateRegressionRecord(r, 999, -9999, 0, 0, 700), 9.5, 1e-12);
    EXPECT_NEAR(EvaluateRegressionRecord(r, 999, -9999, 0, 0, 1000), 8, 1e-12);
    EXPECT_NEAR(EvaluateRegressionRecord(r, 999, -9999, 0, 0, 2000), 1.5, 1e-12);
    EXPECT_NEAR(EvaluateRegressionRecord(r, 999, -9999, 0, 0, 3000), -5, 1e-12);
    r = FitRegression(v.data(), z.data(), x.data(), y.data(), 2, 999, Params(1000, upper, 100, 0, 50));
    EXPECT_NEAR(EvaluateRegressionRecord(r, 999, -9999, 0, 0, 2000), 3, 1e-12);
  }
  // An inversion night (warmer above): the standard rate still takes over
  // at L, from the line's 9 degC there (b1 0.01, a1 -1).
  std::vector<double> warm{0, 5, 7};
  const regression_record r = FitRegression(warm.data(), z.data(), x.data(), y.data(), 2, 999,
                                            Params(1000, 1000, 100, 0, 50, -0.0065));
  EXPECT_NEAR(EvaluateRegressionRecord(r, 999, -9999, 0, 0, 1000), 9, 1e-12);
  EXPECT_NEAR(EvaluateRegressionRecord(r, 999, -9999, 0, 0, 2129), 9 - 0.0065 * 1129, 1e-12);
}

TEST(regression, TrendPlaneIsNotExtrapolatedBeyondTheStations) {
  // Four stations on the corners of a 1 km square, values 10 - 0.005 z plus
  // a trend 0.001 (x - 500): the trend has no share in z (the sums of t and
  // of t (z - 150) are 0), so the line is exactly a1 10, slope -0.005, and
  // the plane of the residuals 9.5 + 0.001 x, between -0.5 and +0.5 at the
  // stations.
  std::vector<double> x{0, 0, 1000, 0, 1000}, y{0, 0, 0, 1000, 1000}, z{0, 100, 200, 200, 100};
  std::vector<double> v(5);
  for (int i = 1; i <= 4; ++i) v[i] = 10 - 0.005 * z[i] + 0.001 * (x[i] - 500);
  const regression_record r = FitRegression(v.data(), z.data(), x.data(), y.data(), 4, 999,
                                            Params(1000, 1000, 100, 0, 50, -0.0065));
  EXPECT_NEAR(r.cx, 0.001, 1e-12);
  EXPECT_NEAR(r.cy, 0, 1e-12);
  EXPECT_NEAR(r.trend_low, -0.5, 1e-9);
  EXPECT_NEAR(r.trend_high, 0.5, 1e-9);
  struct point_case {
    double x, y, z, want;
  };
  for (const point_case& c : {point_case{1000, 0, 200, 9.5},   // station 2 itself
                              point_case{500, 500, 150, 9.25},  // the middle: no trend
                              point_case{5000, 0, 200, 9.5},    // 4 km east: +0.5, not +4.5
                              point_case{-3000, 0, 200, 8.5},   // 3 km west: -0.5, not -3.5
                              point_case{5000, 0, 2000, 10 - 5 - 6.5 + 0.5}}) {
    EXPECT_NEAR(EvaluateRegressionRecord(r, 999, -9999, c.x, c.y, c.z), c.want, 1e-9)
        << c.x << " " << c.y << " " << c.z;
  }
}

TEST(regression, DegenerateStationsGiveDefinedCoefficients) {
  // One lower station exactly at L with two upper ones: the lower line
  // would divide by L - z = 0.
  std::vector<double> v{0, 8, 6, 3}, z{0, 1000, 1200, 1500}, x{0, 0, 10, 20}, y{0, 0, 10, 20};
  regression_record r = FitRegression(v.data(), z.data(), x.data(), y.data(), 3, 999, Params(1000, 2000, 100, 0, 50));
  for (int k = 0; k < kRegressionCoefficients; ++k) EXPECT_TRUE(std::isfinite(RegressionCoefficient(r, k))) << k;
  EXPECT_NEAR(EvaluateRegressionRecord(r, 999, -9999, 0, 0, 1000), 8, 1e-9);
  // Five stations on one straight line: no trend plane, no inf or NaN.
  std::vector<double> v5{0, 8, 7, 6, 5, 4}, z5{0, 200, 400, 600, 800, 900}, x5{0, 0, 100, 200, 300, 400}, y5{0, 0, 50, 100, 150, 200};
  r = FitRegression(v5.data(), z5.data(), x5.data(), y5.data(), 5, 999, Params(1000, 2000, 100, 0, 50));
  EXPECT_EQ(r.c0, -1000);
  for (int k = 0; k < kRegressionCoefficients; ++k) EXPECT_TRUE(std::isfinite(RegressionCoefficient(r, k))) << k;
  // One valid station: a constant.
  std::vector<double> v1{0, -1000, 4.5, -1000};
  r = FitRegression(v1.data(), z.data(), x.data(), y.data(), 3, 999, Params(1000, 2000, 100, 0, 50));
  EXPECT_EQ(EvaluateRegressionRecord(r, 999, -9999, 0, 0, 3000), 4.5);
  EXPECT_EQ(EvaluateRegressionRecord(r, 999, -9999, 0, 0, 10), 4.5);
  // None valid: missing.
  v1[2] = -1000;
  r = FitRegression(v1.data(), z.data(), x.data(), y.data(), 3, 999, Params(1000, 2000, 100, 0, 50));
  EXPECT_EQ(EvaluateRegressionRecord(r, 999, -9999, 0, 0, 10), -1000);
}

TEST(regression, TwoLowerStationsWithinTheClusterRangeCollapse) {
  // 400 and 420 m collapse to (410, 9.5); with the two upper stations the
  // lower line runs through that point and the upper line's value at L.
  std::vector<double> v{0, 10, 9, 6, 3.9}, z{0, 400, 420, 1200, 1500}, x(5, 0), y(5, 0);
  const regression_record r = FitRegression(v.data(), z.data(), x.data(), y.data(), 4, 999, Params(1000, 2000, 100, 0, 50));
  const double upper_at_L = 14.4 - 0.007 * 1000;
  const double b1 = (upper_at_L - 9.5) / (1000 - 410);
  const double crossing = 1000;  // the lines meet at L by construction
  EXPECT_NEAR(r.h_up, crossing, 1e-6);
  EXPECT_NEAR(r.b2, b1, 1e-12);
}

// --- splines ---------------------------------------------------------------------------

TEST(splines, NaturalSplineClosedForm) {
  // Natural spline through (0,0), (1,1), (2,0): y2 at the middle node is -3,
  // the value at 0.5 is 0.6875.
  const double x[4] = {0, 0, 1, 2}, y[4] = {0, 0, 1, 0};
  double y2[4], u[4];
  NaturalSplineSecondDerivatives(x, y, 1, 3, y2, u);
  EXPECT_DOUBLE_EQ(y2[1], 0);
  EXPECT_DOUBLE_EQ(y2[2], -3);
  EXPECT_DOUBLE_EQ(y2[3], 0);
  EXPECT_DOUBLE_EQ(SplinePieceValue(0, 1, 0, 1, 0, -3, 0.5), 0.6875);
}


// Two stations of one mesh column at the same height leave the column spline
// no interval between them: a FATAL entry and 82, not a division by zero.
TEST(splines, EqualHeightsInAMeshColumnEndWith82) {
  test::diag_capture cap;
  memory_handling memory;
  grid g[7];
  for (grid& m : g) m = memory.matrix(1, 2, 1, 2, 2);
  const auto [mx, my, cx, cy, zones, values, second] = std::tuple{g[0], g[1], g[2], g[3], g[4], g[5], g[6]};
  // Column 1 at x = 0 from y = 100 down to 0; column 2 at x = 100 with both at y = 100.
  const double node[2][2][2] = {{{0, 100}, {100, 100}}, {{0, 0}, {100, 100}}};
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= 2; ++c) {
      mx[r][c] = node[r - 1][c - 1][0];
      my[r][c] = node[r - 1][c - 1][1];
      values[r][c] = r + c;
      cx[r][c] = 50 * c;
      cy[r][c] = 50 * r;
      zones[r][c] = 1;
    }
  TSplines splines(&cap.log(), mx, my, cx, cy, 2, 0, 0, 100, 100, -9999, 0, 0, 100, 2, 1, 2, 2, -9999,
                   0, 1.0, zones);
  EXPECT_EQ(test::ThrownCode([&] { splines.SetupColumnSplines(values, second); }), kEqualSplineAbscissae);
  EXPECT_EQ(cap.Find(kFatal, "for the 1-D-Splineevaluation are the same!").size(), 1u);
  for (grid& m : g) memory.FreeMatrix(m, 1, 2, 1, 2);
}

// Mesh columns that cross: at the height of the lower row column 2 stands
// left of column 1, so the row spline's abscissae turn. A FATAL entry and
// 82, not a spline through the columns in the wrong order.
TEST(splines, CrossingMeshColumnsEndWith82) {
  test::diag_capture cap;
  memory_handling memory;
  grid g[7];
  for (grid& m : g) m = memory.matrix(1, 3, 1, 3, 3);
  const auto [mx, my, cx, cy, zones, values, second] = std::tuple{g[0], g[1], g[2], g[3], g[4], g[5], g[6]};
  // Three columns, rows at y = 200, 100, 0; column 2 leans over column 1 at
  // the bottom (x 50 at the top, 30 in the middle, -50 at the bottom).
  const double x[3][3] = {{0, 50, 200}, {0, 30, 200}, {0, -50, 200}};
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 3; ++c) {
      mx[r][c] = x[r - 1][c - 1];
      my[r][c] = 200 - 100 * (r - 1);
      values[r][c] = r + c;
      cx[r][c] = 50 * c;
      cy[r][c] = 50 * r;
      zones[r][c] = 1;
    }
  TSplines splines(&cap.log(), mx, my, cx, cy, 3, 0, 0, 100, 100, -9999, 0, 0, 50, 3, 1, 3, 3, -9999,
                   0, 1.0, zones);
  splines.SetupColumnSplines(values, second);  // every column runs one way
  EXPECT_EQ(test::ThrownCode([&] { splines.EvaluateGrid(values, second, values); }),
            kEqualSplineAbscissae);
  EXPECT_EQ(cap.Find(kFatal, "for the 1-D-Splineevaluation are out of order!").size(), 1u);
  for (grid& m : g) memory.FreeMatrix(m, 1, 3, 1, 3);
}

}  // namespace
}  // namespace tavro
