// Evapotranspiration kernels (see etp_kernels.h).
#include "meteo/etp_kernels.h"

#include <algorithm>
#include <cmath>

namespace tavro {

int SolveQuadraticRoots(double a, double b, double& first, double& second) {
  // The polynomial must already be divided by its leading coefficient. For a = -0.6 and b = 0.08,
  // d is 0.09 - 0.08 = 0.01 and the roots are 0.2 and 0.4.
  const double d = a * a / 4.0 - b;
  if (d > 0) {
    const double s = std::sqrt(d);
    first = -a / 2.0 - s;
    second = -a / 2.0 + s;
    return 2;
  }
  if (d == 0) {
    first = second = -a / 2.0;
    return 1;
  }
  first = second = 0;
  return 0;
}

namespace {

bool InUnitRange(double x) { return x >= 0 && x <= 1; }

// The larger of two roots when it lies in [0, 1], else the smaller when it
// does; a double root when it does.
sunshine_threshold ChooseRoot(int count, double first, double second) {
  sunshine_threshold r;
  if (count == 2) {
    const double larger = std::max(first, second);
    const double smaller = std::min(first, second);
    // Both ends of the range count as inside. Roots 0.3 and 1.2 give 0.3, because 1.2 fails the
    // first test.
    if (InUnitRange(larger)) r.b0 = larger;
    else if (InUnitRange(smaller)) r.b0 = smaller;
    else r.fault = sunshine_fit_fault::kNoRoot;
  } else if (count == 1 && InUnitRange(first)) {
    r.b0 = first;
  } else {
    r.fault = sunshine_fit_fault::kNoRoot;
  }
  return r;
}

}  // namespace

sunshine_threshold SunshineRatioThreshold(const double cs[4]) {
  double x1 = 0;
  double x2 = 0;
  // The highest non-zero coefficient picks the case, so each division below has a non-zero
  // divisor.
  if (cs[3] != 0) {
    // Stationary points of the cubic: 3 CS3 B^2 + 2 CS2 B + CS1 = 0.
    const int n = SolveQuadraticRoots(2 * cs[2] / (3 * cs[3]), cs[1] / (3 * cs[3]), x1, x2);
    // For CS1 = 0.24, CS2 = -0.9 and CS3 = 1 the stationary points are 0.2 and 0.4, and 0.4
    // becomes the threshold.
    return ChooseRoot(n, x1, x2);
  }
  if (cs[2] != 0) {
    const int n = SolveQuadraticRoots(cs[1] / cs[2], cs[0] / cs[2], x1, x2);
    return ChooseRoot(n, x1, x2);
  }
  sunshine_threshold r;
  if (cs[1] != 0) {
    r.b0 = -cs[0] / cs[1];
    // Here b0 keeps the out-of-range root beside the fault, while ChooseRoot leaves it at 0, so
    // read fault before b0.
    if (!InUnitRange(r.b0)) r.fault = sunshine_fit_fault::kNoRoot;
    return r;
  }
  r.fault = sunshine_fit_fault::kNotLinear;
  return r;
}

double RelativeSunshineFromRatio(double b, double b0, const double cs[4]) {
  // This test must precede the polynomial, which can be positive below b0. A cubic need not be 0
  // at its stationary point, so the result may jump just above b0.
  if (b <= b0) return 0;
  const double s = cs[0] + cs[1] * b + cs[2] * b * b + cs[3] * b * b * b;
  return std::clamp(s, 0.0, 1.0);
}

double CloudinessFromRatio(double b) {
  // The parabola turns negative just above b = 1.016; this exit keeps such ratios at 0.
  if (b > 1) return 0;
  return std::min(1.0, 0.997 + 0.4473 * b - 1.4059 * b * b);
}

double SaturationVapourPressure(double t) { return 6.1078 * std::exp(17.269 * t / (t + 237.3)); }

double BarometricPressure(double z, double t) {
  return 1013.0 * std::exp(-z / (29.33 * t + 7991.0));
}

double ClearSkyRadiation(const double* sin_elevation, int k, double dt_hours, double tau,
                         double pressure) {
  double sum = 0;
  // Element 0 is not read, so the array needs k + 1 entries; k = 0 gives 0.
  for (int i = 1; i <= k; ++i) {
    const double s = sin_elevation[i];
    // The sine must be positive. At sine 0.5 and 1013 hPa the exponent is 2, so tau = 0.7 lets
    // 0.49 through.
    sum += 1367.0 * dt_hours * s * std::pow(tau, (pressure / 1013.0) / s);
  }
  return sum;
}

double HamonEvapotranspiration(double t, double pec, double daylight_fraction) {
  return SaturationVapourPressure(t) * 2.0 * 0.1651 * pec * daylight_fraction * 216.7 /
         (t + 273.3);
}

double WendlingEvapotranspiration(double g, double albedo, double fk, double t) {
  return (0.36 * g * (1.1 - albedo) + 93.0 * fk) * (t + 22.0) / ((t + 123.0) * 150.0);
}

double HaudeSaturationVapourPressure(double t14) {
  // Both branches give 6.11 at 0 degrees, so the change of formula causes no jump.
  return t14 < 0 ? 6.11 * std::exp(22.46 * t14 / (t14 + 272.46))
                 : 6.11 * std::exp(17.62 * t14 / (t14 + 243.12));
}

double HaudeEvapotranspiration(double t14, double fh, double deficit) {
  return std::min(7.0, HaudeSaturationVapourPressure(t14) * fh * deficit);
}

double HaudeDeficitFromRatio(double r) {
  if (r < 0) return 1;
  if (r > 1) return 0;
  return 1 - r;
}

// Call this from the top layer downwards: layer 1 sets ra_top and the remaining radiation that
// lower layers read. Day and night keep separate radiation but share ra_top, which holds the value
// of the latest top-layer call.
penman_monteith_result PenmanMonteithLayer(const penman_monteith_input& in,
                                           penman_monteith_state& state) {
  penman_monteith_result out;
  const double t = in.t;
  const double p = in.pressure_given ? in.pressure : BarometricPressure(in.elevation, t);
  const double es = SaturationVapourPressure(t);
  const double e = in.vapour_given ? in.vapour_pressure : in.relative_humidity * es;
  // Humidity above saturation counts as no deficit, so the aerodynamic term cannot turn negative.
  const double vpd = std::max(0.0, es - e);
  // Latent heat of vaporisation as Wh/m^2 per mm of water.
  const double lambda = 694.67 - 0.6589 * t;

  // Radiation absorbed by the layer (Beer's law over the leaf area) and the
  // rest passed on to the layer below.
  double& remaining = in.day ? state.remaining_day : state.remaining_night;
  double energy = 0;
  if (in.top_layer) {
    if (in.net_radiation_given) {
      energy = in.net_radiation / lambda;
    } else {
      // Net long-wave loss (Brunt 1932 emissivity, cloud factor from the
      // relative sunshine), Wh/m^2 for the part.
      const double tk = t + 273.15;
      const double longwave = (0.48 - 0.065 * std::sqrt(std::max(0.0, e))) *
                              (in.diffuse_fraction + (1 - in.diffuse_fraction) *
                                                         in.relative_sunshine) *
                              in.fraction * (in.step_minutes / 60.0 * 5.67e-8) * tk * tk * tk *
                              tk;
      // The short-wave radiation of the whole step goes to the day part. The night part has only
      // the loss, so its energy is normally negative.
      energy = in.day ? (in.net_shortwave - longwave) * 0.9 / lambda : -longwave / lambda;
    }
  } else {
    energy = remaining;
  }
  // With vcf = 0.9, lai = 4 and k_extinct = 0.3 the layer takes 0.9 x (1 - exp(-1.2)), about 63 %
  // of the energy.
  const double absorbed = in.vcf * energy * (1 - std::exp(-in.k_extinct * in.lai));
  // This writes through the reference into state. A negative balance is not handed down; lower
  // layers then start from 0.
  remaining = std::max(0.0, energy - absorbed);

  const double tp = t + 237.3;
  out.q = 25029.0 * std::exp(17.26 * t / tp) / (tp * tp) / (p * 1.6158 / (2500.8 - 2.372 * t));

  if (in.top_layer) {
    const double wind_factor = 0.54 * in.wind + 1;
    // At z0 = 2 the logarithmic form gives 4.72 x ln(10)^2, about 25, so it meets the constant
    // used for rougher surfaces. Continued further, it would fall to 0 at z0 = 20.
    if (in.z0 <= 2) {
      const double l = std::log(20.0 / in.z0);
      out.ra = 4.72 * l * l / wind_factor;
    } else {
      out.ra = 25.0 / wind_factor;
    }
    state.ra_top = out.ra;
  } else {
    out.ra = in.lai_scale * in.lai_above + state.ra_top;
  }

  // Without leaves the exponent below would be 0 and 1 - 0.6^0 would divide by zero.
  const bool leaves = in.lai > 0 && in.vcf > 0;
  if (leaves && in.rsc > 0) {
    // For rsc = 60 and lai x vcf = 3 the day value is 60 / 0.784, about 77 s/m; the night value, 1
    // / 0.0012 or about 833 s/m, does not depend on rsc.
    out.rs = (in.day || in.open_water) ? in.rsc / (1 - std::pow(0.6, in.lai * in.vcf))
                                       : 1.0 / (0.0004 * in.lai * in.vcf);
  } else {
    out.rs = leaves ? 0.0 : (in.rsc > 0 ? 2500.0 : 0.0);
  }

  out.k = in.fraction * in.step_minutes * 60.0 * 0.216876 * vpd / (t + 273.15) / out.ra;

  double ground_energy = 0;
  out.w = absorbed;
  if (in.lowest_layer) {
    if (in.open_water) {
      // Open water has vcf = 0 and absorbs nothing above, so its energy comes back here from
      // remaining and its evaporation is reported as transpiration.
      out.w = absorbed + remaining;
    } else {
      ground_energy = remaining;
    }
  }
  // Transpiration and interception share this numerator and differ only in the surface resistance.
  // It can be negative at night, and neither result is limited to 0 here.
  const double n = out.w * out.q + out.k;
  out.transpiration = n / (out.q + 1 + out.rs / out.ra);
  out.interception = in.open_water ? 0.0 : n / (1 + out.q + in.ri / out.ra);
  out.ground = (in.lowest_layer && !in.open_water)
                   ? (ground_energy * out.q + out.k) / (1 + out.q + in.rse / out.ra)
                   : 0.0;
  return out;
}

}  // namespace tavro
