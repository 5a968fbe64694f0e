// Solar geometry kernels (see solar.h). Angles given in degrees are converted
// with kSolarPi / 180; times are hours.
#include "core/solar.h"

#include <algorithm>
#include <cmath>

#include "core/calendar.h"

namespace tavro {

namespace {

// Any year without 29 February: the solar formulas count 365 days.
constexpr long kCommonYear = 2001;

constexpr double kRadiansPerDegree = kSolarPi / 180.0;

// Remainder in [0, period), also for negative values (fmod keeps the sign).
// fmod is exact, so an hour already in range comes back unchanged; adding a
// whole period first would round it (18.05 + 24 - 24 != 18.05).
double PositiveModulo(double value, double period) {
  const double r = std::fmod(value, period);
  return r < 0 ? r + period : r;
}

// tan(latitude) * tan(declination), the negative cosine of the sunset hour
// angle. The latitude is taken modulo 360 with the sign of the dividend.
double TanLatitudeTanDeclination(int day, int month, double latitude) {
  const double phi = std::fmod(latitude, 360.0) * kRadiansPerDegree;
  const double delta = SolarDeclination(day, month) * kRadiansPerDegree;
  return (std::sin(phi) / std::cos(phi)) * (std::sin(delta) / std::cos(delta));
}

// Sunrise and sunset as SunriseSunset; returns tan(latitude) tan(declination),
// whose magnitude above 1 marks a day without sunrise or sunset.
double ComputeSunTimes(int day, int month, double& sunrise, double& sunset, double latitude,
                       double longitude, double reference_meridian) {
  const double e = EquationOfTime(day, month);
  const double lambda = std::fmod(longitude, 360.0);
  const double x = TanLatitudeTanDeclination(day, month, latitude);
  if (std::fabs(x) > 1) {
    sunrise = 24;
    sunset = 0;
    return x;
  }
  if (x == 0) {
    // Exactly 6 and 18: the short pi would put arccos(0) a few 1e-9 h off.
    sunrise = 6;
    sunset = 18;
  } else {
    const double omega = std::acos(x);
    sunrise = 12 / kSolarPi * omega;
    sunset = 24 - 12 / kSolarPi * omega;
  }
  const double shift = (reference_meridian - lambda) / 15 - e;
  sunrise += shift;
  sunset += shift;
  return x;
}

}  // namespace

int SolarDayOfYear(int day, int month) {
  if (month > 12) return DaysInYear(kCommonYear) + day;
  return DayOfYear(kCommonYear, month, day);
}

double SolarDeclination(int day, int month) {
  // 58.09155423 is 365 / (2 pi): one cosine period per 365-day year; the
  // shift by 10 days puts the minimum, -23.4 degrees, on day 355 (21 December).
  return -23.4 * std::cos((SolarDayOfYear(day, month) + 10) / 58.09155423);
}

double EquationOfTime(int day, int month) {
  int m = (month - 1) % 12;
  if (m < 0) m += 12;
  ++m;
  const double length = DaysInMonth(kCommonYear, m);
  return ((length - day + 1) / length) * kEquationOfTimeTable[m] / 60.0 +
         ((day - 1) / length) * kEquationOfTimeTable[m + 1] / 60.0;
}

int PolarDayState(int day, int month, double latitude) {
  const double x = TanLatitudeTanDeclination(day, month, latitude);
  if (x > 1) return 1;
  if (x < -1) return -1;
  return 0;
}

void SunriseSunset(int day, int month, double& sunrise, double& sunset, double latitude,
                   double longitude, double reference_meridian) {
  ComputeSunTimes(day, month, sunrise, sunset, latitude, longitude, reference_meridian);
}

void SunPosition(int day, int month, double& azimuth, double& elevation, double latitude,
                 double longitude, double hour, double reference_meridian) {
  const double phi = std::fmod(latitude, 360.0) * kRadiansPerDegree;
  const double lambda = std::fmod(longitude, 360.0);
  const double e = EquationOfTime(day, month);
  const double delta = SolarDeclination(day, month) * kRadiansPerDegree;
  const double t = PositiveModulo(e + hour - (reference_meridian - lambda) / 15, 24);

  const double c = std::cos((12 - t) / 12 * kSolarPi);
  // Round-off can carry the cosine just past +-1 with the sun near the
  // zenith; clamped, arccos and the square root stay real.
  const double cos_z = std::clamp(
      std::sin(phi) * std::sin(delta) + std::cos(phi) * std::cos(delta) * c, -1.0, 1.0);
  const double sin_z = std::sqrt(1 - cos_z * cos_z);
  const double x = (std::cos(phi) * std::sin(delta) - std::sin(phi) * std::cos(delta) * c) / sin_z;

  elevation = kSolarPi / 2 - std::acos(cos_z);
  // x is the cosine of the azimuth. At solar noon it is exactly +1 where the
  // sun stands north of the zenith (tropics, southern hemisphere) and -1
  // where it stands south: those are azimuths 0 and pi, not both pi. A zero
  // sin_z (sun in the zenith or nadir) leaves x undefined: azimuth pi.
  if (x > -1 && x < 1)
    azimuth = std::acos(x);
  else if (x >= 1)
    azimuth = 0;
  else
    azimuth = 3.14159265359;
  if (t > 12) azimuth = 6.28318530718 - azimuth;
}

double SolarElevation(int day, int month, double latitude, double longitude, double hour,
                      double reference_meridian) {
  double azimuth = 0;
  double elevation = 0;
  SunPosition(day, month, azimuth, elevation, latitude, longitude, hour, reference_meridian);
  return elevation * kDegreesPerRadian;
}

double CosAngleBetween(double azimuth1, double zenith1, double azimuth2, double zenith2) {
  return std::cos(zenith1) * std::cos(zenith2) +
         std::sin(zenith1) * std::sin(zenith2) * std::cos(azimuth2 - azimuth1);
}

daylight_record StepDaylight(double sunrise, double sunset, double hour, double time_step_minutes,
                             double min_to_int_end_hours) {
  daylight_record d;
  const double step_hours = time_step_minutes / 60;
  // The step end in hours of the day, shifted by whole days into (0, 24] as
  // sunrise and sunset are brought into [0, 24): a daily record stamped 0
  // with no offset ends at 24, and an hour pushed past midnight by a time
  // shift lies in the next day's hours. Left unshifted, such a step would
  // never meet the sun and count as all dark.
  double end = hour + min_to_int_end_hours;
  if (end <= 0 || end > 24) end -= 24 * (std::ceil(end / 24) - 1);
  const double start = time_step_minutes <= 1440 ? end - step_hours : end - 24;
  sunrise = PositiveModulo(sunrise, 24);
  sunset = PositiveModulo(sunset, 24);

  const double before = (start <= sunrise && sunrise < end) ? sunrise - start : 0;
  double after = 0;
  if (sunset > sunrise) {
    if (sunrise < end && end < sunset)
      after = 0;
    else if (start < sunset && sunset < end)
      after = end - sunset;
    else
      after = step_hours;
  } else {
    // Sunset shifted past midnight: the day runs from sunrise over midnight.
    if (sunset > end)
      after = 0;
    else if (sunset > start)
      after = end - sunset;
    else if (sunrise > end)
      after = step_hours;
    else
      after = 0;
  }

  const double length = time_step_minutes > 1440 ? 24 : step_hours;
  double w = (before + after) / length;
  // A daily step counts the night before sunrise and after sunset; when the
  // sunset lies past midnight the two overlap by one whole day.
  if (w > 1) w -= 1;

  if (w > 0.95) {
    d.night_fraction = 1;
    d.daylight_fraction = 0;
    d.dark_step = 1;
  } else {
    d.night_fraction = w;
    d.daylight_fraction = 1 - w;
    d.dark_step = d.daylight_fraction < 0.05 ? 1 : 0;
  }
  d.dark_before_sunrise = before;
  d.dark_after_sunset = after;
  d.sunrise = sunrise;
  d.sunset = sunset;
  return d;
}

daylight_record DaylightFraction(int day, int month, double hour, double latitude,
                                 double longitude, double reference_meridian,
                                 double time_step_minutes, double min_to_int_end_hours) {
  double sunrise = 0;
  double sunset = 0;
  const double x =
      ComputeSunTimes(day, month, sunrise, sunset, latitude, longitude, reference_meridian);
  if (std::fabs(x) <= 1)
    return StepDaylight(sunrise, sunset, hour, time_step_minutes, min_to_int_end_hours);

  // No sunrise that day: the step is all day or all night. The sunrise and
  // sunset of such a day (24 and 0) both become 0.
  daylight_record d;
  d.sunrise = PositiveModulo(sunrise, 24);
  d.sunset = PositiveModulo(sunset, 24);
  if (x > 1) {
    d.daylight_fraction = 1;
  } else {
    d.night_fraction = 1;
    d.dark_step = 1;
    d.dark_after_sunset = time_step_minutes > 1440 ? 24 : time_step_minutes / 60;
  }
  return d;
}

}  // namespace tavro
