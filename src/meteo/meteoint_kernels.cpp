// Spatial interpolation kernels of the input variables (see
// meteoint_kernels.h).
#include "meteo/meteoint_kernels.h"

#include <cmath>
#include <vector>

#include "core/calendar.h"

namespace tavro {

namespace {

// Rounded up in the last digit, so this lies just above the double atan2 returns for a vertical
// line; the folding in ComputeMeshOrientationOf leaves +90 and -90 degrees as they are, and both
// end in bin 9.
constexpr double kHalfPi = 1.570796326795;
constexpr double kPi = 3.14159265359;

}  // namespace

// The sweep over the stations is written without branches so that the
// compiler can vectorise it: a station that takes no part (invalid value,
// beyond the maximum distance) gets weight 0 and adds nothing. The sums run
// in the lanes of the vector and are added up at the end, in the same order
// for every cell and every thread count.
namespace {

struct weight_sums {
  double weights = 0;
  double weighted = 0;
};

// The distance measure of a station whose inverse is its weight: d^2 for
// 1/d^2 (squared), d for 1/d. A station at the point itself counts as 1
// distance unit away: weight 1, never an infinite one.
template <bool squared>
inline double DistanceMeasure(double sx, double sy, double x, double y, double rho) {
  // Only the x difference is scaled, so with rho other than 1 the distance limit bounds an ellipse
  // around the point instead of a circle.
  const double dx = (sx - x) * rho;
  const double dy = sy - y;
  double d2 = dx * dx + dy * dy;
  // Also keeps 1 / m finite in the sweep, which divides for every station before it knows whether
  // the station is used.
  d2 = d2 <= 0 ? 1.0 : d2;
  if constexpr (squared) return d2;
  else return std::sqrt(d2);
}

// Stations 0..n-1 (arrays from 0) with weight 1 / measure, measure <= limit.
template <bool squared>
weight_sums InverseMeasureSums(const double* sx, const double* sy, const double* sv, int n,
                               double x, double y, double rho, double limit, double bound) {
  double weights = 0;
  double weighted = 0;
#pragma omp simd reduction(+ : weights, weighted)
  for (int i = 0; i < n; ++i) {
    const double m = DistanceMeasure<squared>(sx[i], sy[i], x, y, rho);
    const double inverse = 1.0 / m;  // computed for every station: no branch
    // The single & evaluates both comparisons, where && could bring a branch back into the loop.
    const bool used = (sv[i] >= -bound) & (m <= limit);
    const double w = used ? inverse : 0.0;
    weights += w;
    // The value is replaced as well as the weight, because 0 times a NaN or infinite value would
    // still spoil the sum.
    weighted += w * (used ? sv[i] : 0.0);
  }
  return {weights, weighted};
}

}  // namespace

double IdwValue(const station_view& s, double x, double y, double rho, int exponent_code,
                double weight_exponent, double max_distance, double bound) {
  if (s.count <= 0) return MissingValue(bound);
  // Skips the unused element 0, so the loops below run over 0..n-1.
  const double* const sx = s.x + 1;
  const double* const sy = s.y + 1;
  const double* const sv = s.value + 1;
  const int n = s.count;
  weight_sums sums;
  if (exponent_code == 2000) {
    // The limit has to be in the unit of the measure, here d^2. Example: values 10 at distance 1
    // and 20 at distance 2 get weights 1 and 0.25, giving 15 / 1.25 = 12.
    sums = InverseMeasureSums<true>(sx, sy, sv, n, x, y, rho, max_distance * max_distance, bound);
  } else if (exponent_code == 1000) {
    sums = InverseMeasureSums<false>(sx, sy, sv, n, x, y, rho, max_distance, bound);
  } else {
    for (int i = 0; i < n; ++i) {
      if (sv[i] < -bound) continue;
      const double d = DistanceMeasure<false>(sx[i], sy[i], x, y, rho);
      if (d > max_distance) continue;
      const double w = std::pow(d, -weight_exponent);
      sums.weights += w;
      sums.weighted += w * sv[i];
    }
  }
  // No station took part; the check also prevents 0 / 0.
  if (sums.weights == 0) return MissingValue(bound);
  return sums.weighted / sums.weights;
}

double NearestValue(const station_view& s, double x, double y, double bound) {
  double best = 1e20;
  double result = MissingValue(bound);
  for (int i = 1; i <= s.count; ++i) {
    if (s.value[i] < -bound) continue;
    const double dx = s.x[i] - x;
    const double dy = s.y[i] - y;
    const double d2 = dx * dx + dy * dy;
    // <= lets a later station at the same distance replace the earlier one; NearestStationEarliest
    // uses < for the opposite rule, so the two must not be merged.
    if (d2 <= best) {
      best = d2;
      result = s.value[i];
    }
  }
  return result;
}

// Returns the number and not the value, because NearestLapseValue needs it to look up the altitude
// too.
int NearestStationEarliest(const station_view& s, double x, double y, double bound) {
  double best = 1e20;
  int nearest = 0;
  for (int i = 1; i <= s.count; ++i) {
    if (s.value[i] < -bound) continue;
    const double dx = s.x[i] - x;
    const double dy = s.y[i] - y;
    const double d2 = dx * dx + dy * dy;
    if (d2 < best) {
      best = d2;
      nearest = i;
    }
  }
  return nearest;
}

double LapseCorrectedValue(double v, double z_station, double z, double lapse, double inversion,
                           double upper_lapse) {
  // Without an inversion height one lapse rate applies to the whole height difference.
  if (inversion <= -9998) return v + (z - z_station) * lapse;
  const double h = inversion;
  if (z_station > h && z > h) return v + (z - z_station) * upper_lapse;
  // Station above the inversion, target at or below it: the path is split at h and each part uses
  // its own rate.
  if (z_station > h) return v + (h - z_station) * upper_lapse + (z - h) * lapse;
  // The reverse path. Example: station at 500, target at 1500, h = 1000, lapse -0.006, upper_lapse
  // 0.002: v - 3 + 1 = v - 2.
  if (z > h) return v + (h - z_station) * lapse + (z - h) * upper_lapse;
  return v + (z - z_station) * lapse;
}

double NearestLapseValue(const station_view& s, const double* altitude, double x, double y,
                         double z, double lapse, double inversion, double upper_lapse, bool p_type,
                         double bound) {
  const int i = NearestStationEarliest(s, x, y, bound);
  if (i == 0) return MissingValue(bound);
  const double v = s.value[i];
  // Zero precipitation stays zero at every elevation.
  if (p_type && v == 0) return 0;
  return LapseCorrectedValue(v, altitude[i], z, lapse, inversion, upper_lapse);
}

bilinear_result BilinearValue(const double* xr, const double* yr, const double* value, int ur,
                              int ul, int ll, int lr, double x, double y, double bound) {
  // An invalid corner becomes 0, the same as a missing one, so the tests below need to look at
  // station numbers only.
  const auto valid = [&](int k) { return k > 0 && value[k] >= -bound ? k : 0; };
  ur = valid(ur);
  ul = valid(ul);
  ll = valid(ll);
  lr = valid(lr);
  // Four equal numbers mean either one station serving as every corner, whose value is taken
  // directly, or no usable corner at all.
  if (ur == ul && ul == ll && ll == lr) {
    if (ur != 0) return {value[ur], true};
    return {};
  }
  if (ur == 0 || ul == 0 || ll == 0 || lr == 0) return {};
  const double width = xr[ur] - xr[ul];
  // Measured from UL towards LL, so it is negative when LL lies below; the sign cancels in s.
  // Example: UL at 100, LL at 0, y = 75 gives s = -25 / -100 = 0.25. The position of LR is never
  // read: the cell is taken as a rectangle parallel to the frame.
  const double height = yr[ll] - yr[ul];
  if (width == 0 || height == 0) return {};
  const double u = (x - xr[ul]) / width;
  const double s = (y - yr[ul]) / height;
  return {(1 - u) * (1 - s) * value[ul] + u * (1 - s) * value[ur] + (1 - u) * s * value[ll] +
              u * s * value[lr],
          true};
}

point2 RotateAboutCorner(double x, double y, double x0, double y0, double slope) {
  const double px = x - x0;
  const double py = y - y0;
  const double r = std::sqrt(px * px + py * py);
  double phi;
  // At the corner itself r is 0, so the angle chosen here has no effect and the corner maps to
  // itself.
  if (px == 0) phi = py > 0 ? kHalfPi : -kHalfPi;
  else phi = std::atan2(py, px);
  // Subtracting turns a mesh direction of angle slope onto the x axis. slope is in radians, while
  // ComputeMeshOrientationOf returns degrees.
  phi -= slope;
  return {std::cos(phi) * r + x0, std::sin(phi) * r + y0};
}

// Works in three steps: pick a neighbour for each station, count the directions in 10 degree bins
// over a half circle, then average the directions in the fullest bin.
mesh_orientation ComputeMeshOrientationOf(const double* x, const double* y, int n) {
  constexpr int kNone = -9999;
  std::vector<int> neighbour(static_cast<std::size_t>(n) + 1, 0);
  // The ascending order matters: stations after i still hold 0, which never equals i, so only an
  // earlier station's choice can rule out a pair.
  for (int i = 1; i <= n; ++i) {
    neighbour[i] = kNone;
    double best = kNone;
    double last_d2 = 0;
    int last_j = kNone;
    for (int j = 1; j <= n; ++j) {
      if (j == i) continue;
      const double dx = x[j] - x[i];
      const double dy = y[j] - y[i];
      const double d2 = dx * dx + dy * dy;
      if (!(best < 0 || d2 < best)) continue;
      // Recorded even when the candidate is refused below, so that the check after the loop can
      // return to it.
      last_d2 = d2;
      last_j = j;
      // Mutual pairs would give every direction twice; a station already
      // chosen by its neighbour looks further.
      if (neighbour[j] != i) {
        best = d2;
        neighbour[i] = j;
      }
    }
    // If the last recorded candidate was refused and its squared distance is clearly smaller than
    // the accepted one, it is taken after all: 400 against 100 switches, 100.5 against 100 does
    // not.
    if (best > 0 && best > 1.01 * last_d2) neighbour[i] = last_j;
  }

  int histogram[18] = {};
  std::vector<double> direction(static_cast<std::size_t>(n) + 1, 0);
  std::vector<int> bin_of(static_cast<std::size_t>(n) + 1, -1);
  for (int i = 1; i <= n; ++i) {
    const int j = neighbour[i];
    // A station without a neighbour (both candidates of a pair taken) gives
    // no direction.
    if (j < 1 || j > n) continue;
    double a = std::atan2(y[j] - y[i], x[j] - x[i]);
    // A line between two stations has no sense of direction, so the angle is folded into the half
    // circle: 170 degrees becomes -10.
    if (a > kHalfPi) a -= kPi;
    if (a < -kHalfPi) a += kPi;
    const double g = a * 180 / kPi;
    // The 5 extra degrees centre the bins on multiples of 10, and % 18 joins opposite directions.
    // Example: -3 gives 362, then 2, bin 0; -12 gives 353, 35, bin 17 (around 170).
    const int b = static_cast<int>(std::fmod(g + 365, 360) / 10) % 18;
    direction[i] = g;
    bin_of[i] = b;
    ++histogram[b];
  }
  int winner = 0;
  // On equal counts the lowest bin wins.
  for (int b = 1; b < 18; ++b)
    if (histogram[b] > histogram[winner]) winner = b;

  double sum = 0;
  int count = 0;
  for (int i = 1; i <= n; ++i) {
    if (bin_of[i] != winner) continue;
    double e = std::fmod(direction[i] + 360, 180);
    // Bin 0 straddles zero: -3 arrives here as 177 and must return to -3, or it would fail the
    // range test and be left out of the mean.
    if (winner == 0 && e > 5) e -= 180;
    if (e >= 10.0 * winner - 5 && e <= 10.0 * winner + 5) {
      sum += e;
      ++count;
    }
  }
  if (count > 0) {
    double mean = sum / count;
    // The two mesh axes are perpendicular, so a mean of 80 degrees describes the same mesh as -10.
    if (mean > 45) mean -= 90;
    if (std::fabs(mean) > 0.001) return {mean, 0.995};
  }
  return {0, 1};
}

station_spacing AverageStationSpacing(const double* xr, const double* yr, int n) {
  constexpr double kUnset = -9999;
  double sum_x = 0, sum_y = 0;
  int count_x = 0, count_y = 0;
  for (int i = 1; i <= n; ++i) {
    double near_x = kUnset;
    double near_y = kUnset;
    for (int j = 1; j <= n; ++j) {
      if (j == i) continue;
      const double dx = xr[j] - xr[i];
      const double dy = yr[j] - yr[i];
      const double d = std::sqrt(dx * dx + dy * dy);
      // Each other station counts for one axis at most: above if it is more vertical than
      // horizontal, otherwise to the right, diagonals included. Stations to the left or below are
      // covered from their own side. d is the full distance: an offset of (3, 4) counts as 5
      // above.
      if (std::fabs(dy) > std::fabs(dx) && dy > 0) {
        if (near_y < -1000 || d < near_y) near_y = d;
      } else if (std::fabs(dy) <= std::fabs(dx) && dx > 0) {
        if (near_x < -1000 || d < near_x) near_x = d;
      }
    }
    // Stations on the right edge of the mesh have no such neighbour and must not enter the mean.
    if (near_x > -1000) {
      sum_x += near_x;
      ++count_x;
    }
    if (near_y > -1000) {
      sum_y += near_y;
      ++count_y;
    }
  }
  station_spacing s;
  if (count_x > 0) s.x = sum_x / count_x;
  if (count_y > 0) s.y = sum_y / count_y;
  return s;
}

// Returns the lowest station number that fits, not the station closest to (x0, y0).
int StationInRectangle(const double* xr, const double* yr, int n, double x0, double y0,
                       double dx_min, double dx_max, double dy_min, double dy_max) {
  for (int i = 1; i <= n; ++i)
    if (x0 + dx_min < xr[i] && xr[i] < x0 + dx_max && y0 + dy_min < yr[i] && yr[i] < y0 + dy_max)
      return i;
  return 0;
}

double ScenarioChangeOfDay(const double* monthly, int day, int month, long year) {
  // A double, so that the divisions below are not integer divisions, which would drop the
  // fractions.
  const double len = DaysInMonth(year, month);
  if (day > 15) {
    const int next = month == 12 ? 1 : month + 1;
    // The two weights add up to 1. Example: day 30 of a 30-day month takes 15/30 of each month.
    return (day - 15) / len * monthly[next] + (len - day + 15) / len * monthly[month];
  }
  const int previous = month == 1 ? 12 : month - 1;
  // The blend up to day 15 spans the previous month's length, and for January that is December of
  // the year before. Example: March 1 after a 28-day February takes 13/28 of March and 15/28 of
  // February.
  const double len_p = DaysInMonth(month == 1 ? year - 1 : year, previous);
  return (day + len_p - 16) / len_p * monthly[month] + (16 - day) / len_p * monthly[previous];
}

}  // namespace tavro
