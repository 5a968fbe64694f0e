// Elevation regression: evaluation and fit (see meteoint_regress.h).
#include "meteo/meteoint_regress.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavro {

namespace {

// Sums of one group of stations (value v over elevation z).
struct group_sums {
  int n = 0;
  double z = 0, v = 0, zz = 0, zv = 0;
  double z_min = 0, z_max = 0;

  void Add(double zi, double vi) {
    if (n == 0) {
      z_min = z_max = zi;
    } else if (zi < z_min) {
      z_min = zi;
    } else if (zi > z_max) {
      z_max = zi;
    }
    ++n;
    z += zi;
    v += vi;
    zz += zi * zi;
    zv += zi * vi;
  }
  void Collapse() {
    const double mz = z / n;
    const double mv = v / n;
    n = 1;
    z = mz;
    v = mv;
    zz = mz * mz;
    zv = mv * mz;
  }
  void Clear() { *this = group_sums{}; }
  // Least-squares line; false for one point or a zero denominator.
  bool Line(double& intercept, double& slope) const {
    if (n <= 1) return false;
    const double denominator = zz - z * z / n;
    if (denominator == 0) return false;
    slope = (zv - z * v / n) / denominator;
    intercept = (v - z * slope) / n;
    return true;
  }
};

double LayerValue(const regression_record& r, double z) {
  if (z > r.h_up) return r.a3 + r.b3 * z;
  if (z < r.h_low) return r.a1 + r.b1 * z;
  return r.a2 + r.b2 * z;
}

// The constant a1 below 0 m, the lower line up to h_up, the upper above.
void TwoLayers(regression_record& r) {
  r.a3 = r.a2;
  r.b3 = r.b2;
  r.a2 = r.a1;
  r.b2 = r.b1;
  r.b1 = 0;
}

}  // namespace

double EvaluateRegressionRecord(const regression_record& r, double bound, double grid_nodata,
                                double x, double y, double z) {
  if (r.a1 < -bound) return -bound - 1;
  const double layer = LayerValue(r, z);
  if (r.c0 >= -bound && x != grid_nodata && y != grid_nodata)
    return std::clamp(r.c0 + r.cx * x + r.cy * y - r.a1, r.trend_low, r.trend_high) + layer;
  return layer;
}

double Determinant3x3(const double p[3], const double q[3], const double r[3]) {
  return p[0] * q[1] * r[2] + q[0] * r[1] * p[2] + r[0] * p[1] * q[2] - p[2] * q[1] * r[0] -
         q[2] * r[1] * p[0] - p[1] * r[2] * q[0];
}

regression_record FitRegression(const double* value, const double* altitude, const double* x,
                                const double* y, int n, double bound,
                                const regression_fit_parameters& p) {
  const double missing = -bound - 1;
  const double L = p.lower_inversion;
  const auto valid = [&](int i) { return value[i] > -bound; };

  group_sums lower, upper;
  for (int i = 1; i <= n; ++i) {
    if (!valid(i)) continue;
    (altitude[i] <= L ? lower : upper).Add(altitude[i], value[i]);
  }
  double z_above = 1e9;   // lowest altitude above L
  double z_below = -1e8;  // highest altitude below L
  for (int i = 1; i <= n; ++i) {
    if (altitude[i] > L && altitude[i] < z_above) z_above = altitude[i];
    if (altitude[i] < L && altitude[i] > z_below) z_below = altitude[i];
  }
  for (int i = 1; i <= n; ++i) {
    if (!valid(i)) continue;
    const double z = altitude[i];
    if (z == z_below && (p.overlap > 0 || upper.n == 1)) upper.Add(z, value[i]);
    if (z == z_above && (p.overlap > 0 || lower.n == 1)) lower.Add(z, value[i]);
  }
  if (lower.n > 1 && lower.z_max - lower.z_min < p.cluster_range) {
    lower.Collapse();
    lower.z_min = lower.z;
  }
  if (upper.n > 1 && upper.z_max - upper.z_min < p.cluster_range) {
    upper.Collapse();
    upper.z_max = upper.z;
  }
  if (lower.n == 1 && upper.n == 1) {
    if (upper.z_max - lower.z_min < p.cluster_range) {
      upper.Clear();
    } else {
      group_sums both = lower;
      both.n = 2;
      both.z += upper.z;
      both.v += upper.v;
      both.zz += upper.zz;
      both.zv += upper.zv;
      lower = upper = both;
    }
  }

  regression_record r;
  r.a1 = r.b1 = r.a2 = r.b2 = r.h_low = r.h_up = missing;
  r.a3 = r.b3 = missing;
  r.c0 = r.cx = r.cy = missing;
  bool three_layers = true;
  if (lower.n == 0 && upper.n == 0) {
    // No valid station: a1 stays missing, every evaluation is missing.
  } else {
    lower.Line(r.a1, r.b1);
    upper.Line(r.a2, r.b2);
    if (lower.n == 0) {
      if (upper.n == 1) {
        r.a1 = r.a2 = upper.v;
        r.b1 = r.b2 = 0;
      } else {
        r.a1 = r.a2;
        r.b1 = r.b2;
      }
    } else if (lower.n == 1) {
      if (upper.n == 0) {
        r.a1 = r.a2 = lower.v;
        r.b1 = r.b2 = 0;
      } else if (upper.n > 1 && r.a2 >= -bound) {
        // The lower line runs through the lower point and the upper line's
        // value at L; a point exactly at L takes the upper slope.
        r.b1 = L != lower.z ? (L * r.b2 + r.a2 - lower.v) / (L - lower.z) : r.b2;
        r.a1 = L != lower.z ? L * (r.b2 - r.b1) + r.a2 : lower.v - r.b1 * lower.z;
      }
    } else {
      if (upper.n == 0) {
        r.a2 = r.a1;
        r.b2 = r.b1;
      } else if (upper.n == 1 && r.a1 >= -bound) {
        r.b2 = L != upper.z ? (L * r.b1 + r.a1 - upper.v) / (L - upper.z) : r.b1;
        r.a2 = L != upper.z ? (r.b1 - r.b2) * L + r.a1 : upper.v - r.b2 * upper.z;
      }
    }
    if (r.a2 <= -bound || r.b2 - r.b1 == 0) r.h_up = L;
    else r.h_up = (r.a2 - r.a1) / (r.b1 - r.b2);
    r.h_low = 0;
    three_layers = r.h_up < L - p.tolerance || r.h_up > p.upper_inversion + p.tolerance;
    if (three_layers) {
      r.h_up = p.upper_inversion;
      r.h_low = L;
    }
  }
  if (three_layers && r.h_low > 0) {
    r.a3 = r.a2;
    r.b3 = r.b2;
    if (r.h_up != r.h_low) {
      r.b2 = (r.b3 * r.h_up + r.a3 - r.a1 - r.b1 * r.h_low) / (r.h_up - r.h_low);
      r.a2 = r.h_low * (r.b1 - r.b2) + r.a1;
    } else {
      // An inversion layer of no thickness: the lower line up to it.
      r.a2 = r.a1;
      r.b2 = r.b1;
    }
  } else {
    TwoLayers(r);
  }
  if (p.upper_lapse > -9998) {
    r.a3 = r.b3 * r.h_up + r.a3 - p.upper_lapse * r.h_up;
    r.b3 = p.upper_lapse;
  }
  if (r.a1 < -bound) return r;

  // Trend plane of the residuals G = a1 + (v - layer value). Solved about the
  // stations' mean position: the same plane as from the raw sums, without
  // losing the digits of map coordinates in the squares.
  int count = 0;
  double mx = 0, my = 0;
  for (int i = 1; i <= n; ++i)
    if (valid(i)) {
      ++count;
      mx += x[i];
      my += y[i];
    }
  if (count <= 3) return r;
  mx /= count;
  my /= count;
  double sx = 0, sy = 0, sxx = 0, sxy = 0, syy = 0, sg = 0, sxg = 0, syg = 0;
  for (int i = 1; i <= n; ++i) {
    if (!valid(i)) continue;
    const double g = r.a1 + (value[i] - LayerValue(r, altitude[i]));
    const double u = x[i] - mx;
    const double w = y[i] - my;
    sx += u;
    sy += w;
    sxx += u * u;
    sxy += u * w;
    syy += w * w;
    sg += g;
    sxg += u * g;
    syg += w * g;
  }
  const double c1[3] = {static_cast<double>(count), sx, sy};
  const double c2[3] = {sx, sxx, sxy};
  const double c3[3] = {sy, sxy, syy};
  const double rhs[3] = {sg, sxg, syg};
  const double det = Determinant3x3(c1, c2, c3);
  // Stations on one straight line (or at one point) leave the plane
  // undefined: no trend rather than an arbitrary tilt.
  if (!(std::fabs(det) > 1e-9 * count * sxx * syy)) return r;
  const double cx = Determinant3x3(c1, rhs, c3) / det;
  const double cy = Determinant3x3(c1, c2, rhs) / det;
  const double c0_centred = (sg - cx * sx - cy * sy) / count;
  r.cx = cx;
  r.cy = cy;
  r.c0 = c0_centred - cx * mx - cy * my;
  // A plane through four or five stations says nothing beyond them: over a
  // basin larger than the stations' area its tilt would add kelvins where
  // no station stands. The trend stays within the values it takes at the
  // stations (inside their area the plane already does).
  r.trend_low = std::numeric_limits<double>::infinity();
  r.trend_high = -std::numeric_limits<double>::infinity();
  for (int i = 1; i <= n; ++i) {
    if (!valid(i)) continue;
    const double trend = r.c0 + r.cx * x[i] + r.cy * y[i] - r.a1;
    r.trend_low = std::min(r.trend_low, trend);
    r.trend_high = std::max(r.trend_high, trend);
  }
  return r;
}

}  // namespace tavro
