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

  const auto walk = [&](int r, int c) {
    double h = elevation[r][c];
    int error = -(n / 2);
    for (;;) {
      h -= drop;
      error += m;
      if (along_rows) {
        r += dr;
        if (error >= 0) {
          error -= n;
          c += dc;
        }
      } else {
        c += dc;
        if (error >= 0) {
          error -= n;
          r += dr;
        }
      }
      if (r < 1 || r > nrows || c < 1 || c > ncols) return;
      if (zone && zone[r][c] == nodata) continue;
      const double z = elevation[r][c];
      if (h > z) {
        shadow[r][c] = 1;
      } else {
        shadow[r][c] = 0;
        h = z;
      }
    }
  };

  // One ray from the sun-side column of every row but the sun-side edge
  // row, from the far edge toward it; then one from every cell of that row.
  for (int i = 0; i < nrows - 1; ++i) walk(sun_north ? nrows - i : 1 + i, sun_column);
  if (!along_rows) {
    for (int j = 0; j < ncols; ++j) walk(sun_row, sun_east ? 1 + j : ncols - j);
    return;
  }
  // Walking along the rows, one ray at a time would touch a new grid row
  // with every cell. The rays from the sun-side row are shifted copies of
  // one another (same start of the error term, same steps), so in every step
  // all of them stand in the same grid row and no two share a cell: walked
  // side by side, row after row, they give what walking them one after
  // another gives, with the cells of a row read in order.
  std::vector<double> h(static_cast<std::size_t>(ncols) + 1);
  for (int j = 1; j <= ncols; ++j) h[static_cast<std::size_t>(j)] = elevation[sun_row][j];
  int error = -(n / 2);
  int shift = 0;  // columns every ray has moved
  for (int r = sun_row + dr; r >= 1 && r <= nrows; r += dr) {
    error += m;
    if (error >= 0) {
      error -= n;
      ++shift;
    }
    if (shift >= ncols) return;
    // The ray started in column j now stands in column j + dc x shift.
    const int first = dc < 0 ? 1 : 1 + shift;
    const int last = dc < 0 ? ncols - shift : ncols;
    const int start_offset = dc < 0 ? shift : -shift;  // j = c + start_offset
    const double* zr = elevation[r];
    double* sr = shadow[r];
    const double* zone_row = zone ? zone[r] : nullptr;
    for (int c = first; c <= last; ++c) {
      double& line = h[static_cast<std::size_t>(c + start_offset)];
      line -= drop;
      if (zone_row && zone_row[c] == nodata) continue;
      if (line > zr[c]) {
        sr[c] = 1;
      } else {
        sr[c] = 0;
        line = zr[c];
      }
    }
  }
}

}  // namespace tavro
