// Kernels of the radiation and temperature correction (see expokorr_kernels.h).
#include "meteo/expokorr_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/solar.h"

namespace tavro {

double ClearSkyBeam(double cos_zenith, double hours, double daylight_fraction) {
  return std::pow(kClearSkyTransmissivity, 0.9 / cos_zenith) * hours * daylight_fraction *
         kSolarConstant;
}

sub_interval_sun SubIntervalSun(int day, int month, double latitude, double longitude,
                                double reference_meridian, double sunrise, double sunset,
                                double midpoint_hour, double length_hours) {
  sub_interval_sun s;
  const daylight_record d =
      StepDaylight(sunrise, sunset, midpoint_hour + 0.5 * length_hours, length_hours * 60, 0);
  s.daylight_fraction = d.daylight_fraction;
  if (d.dark_step) return s;
  s.dark = 0;
  // The middle of the lit part: after a sunrise within the sub-interval the
  // lit part starts late, before a sunset it ends early.
  const double when = midpoint_hour + d.dark_before_sunrise - 0.5 * length_hours * d.night_fraction;
  SunPosition(day, month, s.azimuth, s.elevation, latitude, longitude, when, reference_meridian);
  s.zenith = kSolarPi / 2 - s.elevation;
  s.cos_zenith = std::cos(s.zenith);
  if (s.elevation > kLowestSunElevation) {
    s.beam = ClearSkyBeam(s.cos_zenith, length_hours, d.daylight_fraction);
    s.horizontal = s.beam * s.cos_zenith;
  }
  return s;
}

double SlopeIncidence(double aspect, double slope, double azimuth, double zenith,
                      double cos_zenith, bool has_sunshine, double sunshine) {
  double c = CosAngleBetween(aspect, slope, azimuth, zenith);
  if (c <= 0)
    c = 0;
  else if (has_sunshine && sunshine < kOvercastSunshine)
    c = cos_zenith;
  return std::min(c, kSlopeRadiationCap * cos_zenith);
}

double CorrectedTemperature(double t, double tkorr, double q, double exkorr,
                            double horizontal_sum) {
  if (exkorr > kLowestCorrectionRatio) return t + tkorr * q * std::log(exkorr);
  if (horizontal_sum > 0) return t + tkorr * q * std::log(kLowestCorrectionRatio);
  return t;
}

namespace {

// The cell at main-axis position p and cross-axis position x.
template <bool kAlongRows>
inline double& CellAt(grid g, int p, int x) {
  if constexpr (kAlongRows)
    return g[p][x];
  else
    return g[x][p];
}

// The rays, walked together: every ray steps once along the main axis per
// step (rows when kAlongRows, else columns), and in the same step moves on
// the cross axis by the same line drawing, so after j steps a ray has moved
// off[j] cells across. Two kinds start at the sun-side edges: lanes from
// every cell of the sun-side main edge (all take their j-th step in the
// same main position) and side rays from every cell of the sun-side cross
// edge (each in its own step). Sweeping the main positions away from the
// sun, each one handles all rays that stand in it, the later ray of the
// plain order (side rays from the far edge in, then the whole sun-side
// row) after the earlier, so that a cell keeps what the last ray gives it.
template <bool kAlongRows>
void SweepShadows(grid z, grid zone, double nodata, int main_len, int cross_len, int main_sun,
                  int main_step, int cross_sun, int cross_step, int n, int m, double drop,
                  grid shadow) {
  std::vector<int> off(static_cast<std::size_t>(main_len) + 1, 0);
  int error = -(n / 2);
  for (int j = 1; j <= main_len; ++j) {
    error += m;
    off[static_cast<std::size_t>(j)] = off[static_cast<std::size_t>(j) - 1];
    if (error >= 0) {
      error -= n;
      ++off[static_cast<std::size_t>(j)];
    }
  }
  // The sun-side corner starts one ray: a lane when walking along the rows
  // (it belongs to the sun-side row, walked last), else a side ray.
  std::vector<double> lane_h(static_cast<std::size_t>(cross_len) + 1);
  std::vector<double> side_h(static_cast<std::size_t>(main_len) + 1);
  for (int x = 1; x <= cross_len; ++x)
    lane_h[static_cast<std::size_t>(x)] = CellAt<kAlongRows>(z, main_sun, x);
  for (int p = 1; p <= main_len; ++p)
    side_h[static_cast<std::size_t>(p)] = CellAt<kAlongRows>(z, p, cross_sun);

  const auto classify = [&](double& h, int p, int x) {
    h -= drop;
    if (zone && CellAt<kAlongRows>(zone, p, x) == nodata) return;
    const double height = CellAt<kAlongRows>(z, p, x);
    if (h > height) {
      CellAt<kAlongRows>(shadow, p, x) = 1;
    } else {
      CellAt<kAlongRows>(shadow, p, x) = 0;
      h = height;
    }
  };
  const auto lanes = [&](int p, int k) {
    const int shift = off[static_cast<std::size_t>(k)];
    if (shift >= cross_len) return;
    // The lane started at x stands at x + cross_step x shift.
    const int first = cross_step > 0 ? 1 + shift : 1;
    const int last = cross_step > 0 ? cross_len : cross_len - shift;
    const int back = cross_step > 0 ? -shift : shift;
    for (int x = first; x <= last; ++x) {
      if (!kAlongRows && x + back == cross_sun) continue;  // the corner: a side ray
      classify(lane_h[static_cast<std::size_t>(x + back)], p, x);
    }
  };
  const auto sides = [&](int p, int k) {
    // The side ray started j steps before p; the corner's (j = k) only
    // when it is a side ray. Later rays of the plain order have more steps.
    const int last = kAlongRows ? k - 1 : k;
    for (int j = 1; j <= last; ++j) {
      const int x = cross_sun + cross_step * off[static_cast<std::size_t>(j)];
      if (x < 1 || x > cross_len) return;  // this ray and all longer ones have left
      classify(side_h[static_cast<std::size_t>(p - main_step * j)], p, x);
    }
  };
  int k = 1;
  for (int p = main_sun + main_step; p >= 1 && p <= main_len; p += main_step, ++k) {
    if (kAlongRows) {
      sides(p, k);
      lanes(p, k);
    } else {
      lanes(p, k);
      sides(p, k);
    }
  }
}

}  // namespace

void CastShadows(grid elevation, grid zone, double nodata, int nrows, int ncols, double cellsize,
                 double azimuth, double sun_elevation, grid shadow) {
  if (nrows < 1 || ncols < 1) return;
  // Rays leave the edges facing the sun: the east edge for a sun in the east
  // half, the north edge for a sun in the north half (rows count from north).
  const bool sun_east = azimuth <= kSolarPi;
  const bool sun_north = azimuth <= kSolarPi / 2 || azimuth > 3 * kSolarPi / 2;
  const int dc = sun_east ? -1 : 1;
  const int dr = sun_north ? 1 : -1;
  const int sun_column = sun_east ? ncols : 1;
  const int sun_row = sun_north ? 1 : nrows;

  const double sin_a = std::sin(azimuth);
  const double cos_a = std::cos(azimuth);
  const double tan_e = std::tan(sun_elevation);
  // Walk along the axis the ray is closer to, one cell a step, and move on
  // the other axis when the error term turns non-negative (a line drawing
  // with the slope m / n cells per step, m < n).
  const bool along_rows = std::fabs(cos_a) > 0.707106781;
  const int n = along_rows ? nrows : ncols;
  const int m = along_rows ? static_cast<int>(std::fabs(nrows * sin_a / cos_a))
                           : static_cast<int>(std::fabs(ncols * cos_a / sin_a));
  // Horizontal distance of one step times the rise of the sun line per metre.
  const double drop = std::fabs(cellsize / (along_rows ? cos_a : sin_a)) * tan_e;
  if (along_rows)
    SweepShadows<true>(elevation, zone, nodata, nrows, ncols, sun_row, dr, sun_column, dc, n, m,
                       drop, shadow);
  else
    SweepShadows<false>(elevation, zone, nodata, ncols, nrows, sun_column, dc, sun_row, dr, n, m,
                        drop, shadow);
}

}  // namespace tavro
