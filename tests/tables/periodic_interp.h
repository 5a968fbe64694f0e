// An independent periodic interpolation for the vegetation tests, with the
// semantics of numpy.interp(x, xp, fp, period): x and the points are taken
// modulo the period, sorted, and closed over the turn by one point on each
// side.
#pragma once

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace tavro::test {

inline double PeriodicInterp(double x, const std::vector<double>& xp, const std::vector<double>& fp,
                             double period) {
  auto modulo = [&](double v) { return v - period * std::floor(v / period); };
  std::vector<std::pair<double, double>> points;
  for (std::size_t i = 0; i < xp.size(); ++i) points.emplace_back(modulo(xp[i]), fp[i]);
  std::sort(points.begin(), points.end());
  points.insert(points.begin(), {points.back().first - period, points.back().second});
  points.emplace_back(points[1].first + period, points[1].second);
  x = modulo(x);
  for (std::size_t i = 1; i < points.size(); ++i)
    if (x <= points[i].first) {
      const auto [x0, y0] = points[i - 1];
      const auto [x1, y1] = points[i];
      return y0 + (y1 - y0) * (x - x0) / (x1 - x0);
    }
  return points.back().second;
}

}  // namespace tavro::test
