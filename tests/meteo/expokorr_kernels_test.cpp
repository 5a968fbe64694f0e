// Tests of the radiation correction kernels against hand calculations: the
// length of a cast shadow, self-shadowing slopes, the radiation on a slope
// turned toward the sun, the temperature correction and the sun of a
// sub-interval.
#include "meteo/expokorr_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/memhandl.h"
#include "core/solar.h"

namespace tavro {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180;

// A grid of nrows x ncols holding value, freed with the test.
class test_grid {
 public:
  test_grid(int nrows, int ncols, double value) : nrows_(nrows), ncols_(ncols) {
    g_ = memory_.matrix(1, nrows, 1, ncols, nrows);
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c) g_[r][c] = value;
  }
  ~test_grid() { memory_.FreeMatrix(g_, 1, nrows_, 1, ncols_); }
  test_grid(const test_grid&) = delete;
  test_grid& operator=(const test_grid&) = delete;
  grid get() const { return g_; }
  double* operator[](int r) const { return g_[r]; }
  int Count(double value) const {
    int n = 0;
    for (int r = 1; r <= nrows_; ++r)
      for (int c = 1; c <= ncols_; ++c) n += g_[r][c] == value;
    return n;
  }

 private:
  memory_handling memory_;
  int nrows_;
  int ncols_;
  grid g_ = nullptr;
};

// A 100 m tower on flat ground, 25 m cells, the sun 30° high: the shadow
// reaches 100 / tan 30° = 173.2 m = 6.93 cells, so 6 whole cells behind the
// tower lie below the sun line, on the side away from the sun.
TEST(CastShadows, TowerCastsSixCellsAwayFromTheSun) {
  const struct {
    const char* name;
    double azimuth;
    int dr, dc;  // direction of the shadow from the tower (rows count southward)
  } cases[] = {
      {"sun due east", kPi / 2, 0, -1},
      {"sun due west", 3 * kPi / 2, 0, 1},
      {"sun due south", kSolarPi, -1, 0},
      {"sun due north", 0, 1, 0},
  };
  for (const auto& c : cases) {
    const int n = 21, tr = 11, tc = 11;
    test_grid z(n, n, 0.0);
    test_grid shadow(n, n, -1.0);
    z[tr][tc] = 100;
    CastShadows(z.get(), nullptr, -9999, n, n, 25, c.azimuth, 30 * kDeg, shadow.get());
    EXPECT_EQ(shadow.Count(1.0), 6) << c.name;
    for (int k = 1; k <= 6; ++k)
      EXPECT_EQ(shadow[tr + k * c.dr][tc + k * c.dc], 1.0) << c.name << " cell " << k;
    EXPECT_EQ(shadow[tr + 7 * c.dr][tc + 7 * c.dc], 0.0) << c.name;
    EXPECT_EQ(shadow[tr - c.dr][tc - c.dc], 0.0) << c.name << ": the sun side is lit";
  }
}

// A plane falling away from the sun by 25 m per 25 m cell (45°): with the
// sun 30° high (the sun line falls 14.4 m per cell) the whole slope lies in
// its own shadow; with the sun 60° high (43.3 m per cell) it is lit. Cells
// of nodata in the zone grid are left alone.
TEST(CastShadows, SlopeAwayFromTheSunShadowsItselfWhenTheSunIsLow) {
  const int nrows = 5, ncols = 12;
  for (const double elevation_deg : {30.0, 60.0}) {
    test_grid z(nrows, ncols, 0.0);
    test_grid zone(nrows, ncols, 1.0);
    test_grid shadow(nrows, ncols, -1.0);
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c) z[r][c] = 25.0 * c;  // rises to the east
    zone[3][4] = -9999;
    CastShadows(z.get(), zone.get(), -9999, nrows, ncols, 25, kPi / 2, elevation_deg * kDeg,
                shadow.get());
    const double expected = elevation_deg < 45 ? 1.0 : 0.0;
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c < ncols; ++c) {  // column ncols starts the rays: not classified
        if (r == 3 && c == 4)
          EXPECT_EQ(shadow[r][c], -1.0);
        else
          EXPECT_EQ(shadow[r][c], expected) << elevation_deg << "° row " << r << " col " << c;
      }
  }
}

TEST(CastShadows, FlatGroundIsLitForAnySun) {
  const int n = 9;
  for (double azimuth = 0.1; azimuth < 2 * kPi; azimuth += 0.37) {
    test_grid z(n, n, 500.0);
    test_grid shadow(n, n, 1.0);
    CastShadows(z.get(), nullptr, -9999, n, n, 25, azimuth, 10 * kDeg, shadow.get());
    // Every cell but the start cell of the rays' corner is classified lit.
    EXPECT_GE(shadow.Count(0.0), n * n - 2 * n) << azimuth;
    int lit_interior = 0;
    for (int r = 2; r < n; ++r)
      for (int c = 2; c < n; ++c) lit_interior += shadow[r][c] == 0.0;
    EXPECT_EQ(lit_interior, (n - 2) * (n - 2)) << azimuth;
  }
}

// The ray walk written down plainly, one ray after another in their order:
// the truth for the walk of the kernel, whichever way it walks its rays.
void ShadowsRayByRay(grid z, grid zone, int nrows, int ncols, double cs, double a, double e,
                     grid shadow) {
  const double pi = kSolarPi;
  const int dc = a <= pi ? -1 : 1;
  const int start_col = a <= pi ? ncols : 1;
  const bool north = a <= pi / 2 || a > 3 * pi / 2;
  const int dr = north ? 1 : -1;
  const int start_row = north ? 1 : nrows;
  const bool steep = std::fabs(std::cos(a)) > 0.707106781;
  const auto ray = [&](int r, int c) {
    double h = z[r][c];
    int m, err, n;
    double drop;
    if (steep) {
      n = nrows;
      m = static_cast<int>(std::fabs(nrows * std::sin(a) / std::cos(a)));
      drop = std::fabs(cs / std::cos(a)) * std::tan(e);
    } else {
      n = ncols;
      m = static_cast<int>(std::fabs(ncols * std::cos(a) / std::sin(a)));
      drop = std::fabs(cs / std::sin(a)) * std::tan(e);
    }
    err = -(n / 2);
    while (true) {
      h -= drop;
      if (steep) {
        r += dr;
        err += m;
        if (err >= 0) err -= n, c += dc;
      } else {
        c += dc;
        err += m;
        if (err >= 0) err -= n, r += dr;
      }
      if (r < 1 || r > nrows || (dc < 0 ? c < 1 : c > ncols)) return;
      if (zone[r][c] == -9999) continue;
      if (h > z[r][c]) shadow[r][c] = 1; else shadow[r][c] = 0, h = z[r][c];
    }
  };
  if (north)
    for (int r = nrows; r >= 2; --r) ray(r, start_col);
  else
    for (int r = 1; r <= nrows - 1; ++r) ray(r, start_col);
  if (a <= pi)
    for (int c = 1; c <= ncols; ++c) ray(start_row, c);
  else
    for (int c = ncols; c >= 1; --c) ray(start_row, c);
}

TEST(CastShadows, SameAsTheRaysWalkedOneAfterAnother) {
  const int nrows = 37, ncols = 53;
  test_grid z(nrows, ncols, 0.0);
  test_grid zone(nrows, ncols, 1.0);
  for (int r = 1; r <= nrows; ++r)
    for (int c = 1; c <= ncols; ++c)
      z[r][c] = 300 * std::sin(r / 4.0) * std::cos(c / 6.0) + 7.0 * ((r * 31 + c * 17) % 11);
  zone[10][20] = zone[11][20] = zone[30][5] = -9999;
  int shadowed = 0;
  for (double azimuth = 0.05; azimuth < 2 * kPi; azimuth += 0.11) {
    for (const double elevation : {5 * kDeg, 25 * kDeg}) {
      test_grid kernel(nrows, ncols, -1.0);
      test_grid truth(nrows, ncols, -1.0);
      CastShadows(z.get(), zone.get(), -9999, nrows, ncols, 25, azimuth, elevation, kernel.get());
      ShadowsRayByRay(z.get(), zone.get(), nrows, ncols, 25, azimuth, elevation, truth.get());
      for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c)
          ASSERT_EQ(kernel[r][c], truth[r][c]) << azimuth << " " << elevation << " " << r << "," << c;
      shadowed += kernel.Count(1.0);
    }
  }
  EXPECT_GT(shadowed, 0);
}

// The slope's normal and the sun as unit vectors (east, north, up).
double IncidenceByVectors(double aspect, double slope, double azimuth, double zenith) {
  const double n[3] = {std::sin(slope) * std::sin(aspect), std::sin(slope) * std::cos(aspect),
                       std::cos(slope)};
  const double s[3] = {std::sin(zenith) * std::sin(azimuth), std::sin(zenith) * std::cos(azimuth),
                       std::cos(zenith)};
  return n[0] * s[0] + n[1] * s[1] + n[2] * s[2];
}

TEST(SlopeIncidence, CasesAgainstTheGeometry) {
  const double zenith = 40 * kDeg;
  const double cos_z = std::cos(zenith);
  const double azimuth = 150 * kDeg;
  // A 20° slope turned toward the sun: cos 20° / cos 40° = 1.22668.
  EXPECT_NEAR(SlopeIncidence(azimuth, 20 * kDeg, azimuth, zenith, cos_z, false, 0) / cos_z,
              1.22668, 5e-6);
  // Any other aspect: the angle between the vectors.
  for (double aspect = 0; aspect < 360; aspect += 45) {
    const double expected = IncidenceByVectors(aspect * kDeg, 20 * kDeg, azimuth, zenith);
    EXPECT_NEAR(SlopeIncidence(aspect * kDeg, 20 * kDeg, azimuth, zenith, cos_z, false, 0),
                std::max(expected, 0.0), 1e-12)
        << aspect;
  }
  // A steep slope turned away receives nothing, overcast or not.
  EXPECT_EQ(SlopeIncidence(azimuth + kPi, 60 * kDeg, azimuth, zenith, cos_z, false, 0), 0.0);
  EXPECT_EQ(SlopeIncidence(azimuth + kPi, 60 * kDeg, azimuth, zenith, cos_z, true, 0.0), 0.0);
  // Overcast (relative sunshine below 0.1): lit like the horizontal.
  EXPECT_DOUBLE_EQ(SlopeIncidence(azimuth, 20 * kDeg, azimuth, zenith, cos_z, true, 0.05), cos_z);
  EXPECT_GT(SlopeIncidence(azimuth, 20 * kDeg, azimuth, zenith, cos_z, true, 0.1), cos_z);
  // The sun 5° above the horizon on an 80° slope facing it: cos 5° would be
  // 11.5 times the horizontal; capped at 5 times.
  const double low = 85 * kDeg;
  EXPECT_DOUBLE_EQ(SlopeIncidence(azimuth, 80 * kDeg, azimuth, low, std::cos(low), false, 0),
                   5 * std::cos(low));
}

TEST(CorrectedTemperature, CasesByHand) {
  const double t = 12.5, tkorr = 4;
  // Per kelvin of Tkorr: 0.5 ln 2 = 0.34657; ln 0.2 = -1.6094.
  EXPECT_NEAR((CorrectedTemperature(t, tkorr, 0.5, 2.0, 100) - t) / tkorr, 0.34657, 5e-6);
  EXPECT_EQ(CorrectedTemperature(t, tkorr, 0.7, 1.0, 100), t);
  // Below a ratio of 0.2 the correction stays at its value at 0.2.
  EXPECT_NEAR((CorrectedTemperature(t, tkorr, 1.0, 0.1, 100) - t) / tkorr, -1.6094, 5e-5);
  EXPECT_NEAR((CorrectedTemperature(t, tkorr, 1.0, 0.0, 100) - t) / tkorr, -1.6094, 5e-5);
  // No sun in the whole step: no correction.
  EXPECT_EQ(CorrectedTemperature(t, tkorr, 1.0, 0.0, 0), t);
}

TEST(SubIntervalSun, DarkLitAndPartlyLitSubIntervals) {
  const double lat = 47.6, lon = 11.0, meridian = 15;
  const double sunrise = 6.5, sunset = 19.25;
  // Before sunrise: dark, nothing received.
  const sub_interval_sun night = SubIntervalSun(15, 6, lat, lon, meridian, sunrise, sunset, 3, 1);
  EXPECT_EQ(night.dark, 1);
  EXPECT_EQ(night.beam, 0.0);
  EXPECT_EQ(night.horizontal, 0.0);
  EXPECT_EQ(night.cos_zenith, 1.0);
  // Around noon: the sun of the midpoint, the whole hour lit.
  const sub_interval_sun noon = SubIntervalSun(15, 6, lat, lon, meridian, sunrise, sunset, 12.5, 1);
  double azimuth = 0, elevation = 0;
  SunPosition(15, 6, azimuth, elevation, lat, lon, 12.5, meridian);
  EXPECT_EQ(noon.dark, 0);
  EXPECT_DOUBLE_EQ(noon.azimuth, azimuth);
  EXPECT_DOUBLE_EQ(noon.elevation, elevation);
  // (The model's pi is 3.141592653: cos of the zenith differs from the sine
  // of the elevation by a few 1e-10.)
  EXPECT_NEAR(noon.cos_zenith, std::sin(elevation), 1e-9);
  EXPECT_NEAR(noon.beam, std::pow(0.86, 0.9 / std::sin(elevation)) * 1367, 1e-5);
  EXPECT_NEAR(noon.horizontal, noon.beam * std::sin(elevation), 1e-5);
  // The sun rises half way through 6 to 7 h: half the hour lit, the sun
  // taken at 6.75 h, the middle of the lit part.
  const sub_interval_sun dawn = SubIntervalSun(15, 6, lat, lon, meridian, sunrise, sunset, 6.5, 1);
  SunPosition(15, 6, azimuth, elevation, lat, lon, 6.75, meridian);
  EXPECT_EQ(dawn.dark, 0);
  EXPECT_NEAR(dawn.daylight_fraction, 0.5, 1e-12);
  EXPECT_NEAR(dawn.elevation, elevation, 1e-12);
  // The same hours a day later or earlier are the same sun.
  const sub_interval_sun later = SubIntervalSun(15, 6, lat, lon, meridian, sunrise, sunset, 36.5, 1);
  EXPECT_EQ(later.dark, 0);
  EXPECT_NEAR(later.horizontal, noon.horizontal, 1e-9);
  const sub_interval_sun earlier =
      SubIntervalSun(15, 6, lat, lon, meridian, sunrise, sunset, -11.5, 1);
  EXPECT_NEAR(earlier.horizontal, noon.horizontal, 1e-9);
}

}  // namespace
}  // namespace tavro
