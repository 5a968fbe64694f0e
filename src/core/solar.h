// Solar geometry kernels: day of year, declination, equation of time, sunrise
// and sunset, sun position, the angle between two directions and the daylight
// fraction of a time step.
//
// Inputs: calendar day and month, latitude and longitude of the place and the
// reference meridian of the data's clock time (degrees, east and north
// positive), the hour of the data and the time step (minutes).
// Outputs: declination (degrees), equation of time and sunrise/sunset (hours
// of the data's clock time), azimuth (radians from north through east) and
// elevation (radians), cosines, and the daylight record of a step.
//
// All functions are pure: they read only their arguments and the constant
// tables below, so they may be called from any thread and any cell loop.
#pragma once

namespace tavro {

// The model's value of pi. Deliberately this short literal: every angle
// conversion of the solar geometry uses it, and results are reproduced with it.
inline constexpr double kSolarPi = 3.141592653;

inline constexpr double kDegreesPerRadian = 57.29577952383886;

// Equation of time (apparent minus mean solar time, minutes) on the first day
// of each month: entry m (1..12) is 1st of month m, entry 13 the following
// 1 January, entry 0 the preceding 1 December.
inline constexpr double kEquationOfTimeTable[14] = {11.3, -3.2, -13.6, -12.6, -4.2, 2.8, 2.5,
                                                    -3.5, -6.3, -0.3,  10,   16.4, 11.3, -3.2};

// Day of the year for the solar formulas: always a 365-day year, so
// 29 February is day 60 like 1 March. A month above 12 adds a whole year;
// a month below 1 adds nothing.
int SolarDayOfYear(int day, int month);

// Declination of the sun in degrees, -23.4 cos((day of year + 10) / (365 / 2 pi)).
double SolarDeclination(int day, int month);

// Equation of time in hours, interpolated linearly between the month's first
// day and the next month's (February with 28 days, so 29 February gives the
// value of 1 March). Months outside 1..12 are taken modulo 12.
double EquationOfTime(int day, int month);

// Sunrise and sunset in hours of the data's clock time: the true solar times
// of the sunset hour angle, shifted by (reference meridian - longitude) / 15
// and by the equation of time. Where the sun does not cross the horizon that
// day (polar day or night) sunrise is 24 and sunset 0, unshifted; use
// PolarDayState to tell which.
void SunriseSunset(int day, int month, double& sunrise, double& sunset, double latitude,
                   double longitude, double reference_meridian);

// +1 when the sun stays above the horizon all day (polar day), -1 when it
// stays below (polar night), 0 when it rises and sets.
int PolarDayState(int day, int month, double latitude);

// Azimuth (radians clockwise from north, 0..2 pi) and elevation (radians,
// negative below the horizon) of the sun at the hour of the data's clock time.
// The cosine of the zenith angle is clamped to [-1, 1]; with the sun exactly
// in the zenith or nadir (azimuth undefined) the azimuth is pi.
void SunPosition(int day, int month, double& azimuth, double& elevation, double latitude,
                 double longitude, double hour, double reference_meridian);

// Elevation of the sun in degrees (that of SunPosition).
double SolarElevation(int day, int month, double latitude, double longitude, double hour,
                      double reference_meridian);

// Cosine of the angle between two directions given by azimuth and zenith
// angle (radians), e.g. the sun and the normal of a slope.
double CosAngleBetween(double azimuth1, double zenith1, double azimuth2, double zenith2);

// Daylight of one time step.
struct daylight_record {
  double daylight_fraction = 0;    // share of the step with the sun up, 0..1
  double night_fraction = 0;       // 1 - daylight_fraction
  double dark_before_sunrise = 0;  // hours of the step before sunrise
  double dark_after_sunset = 0;    // hours of the step after sunset
  int dark_step = 0;               // 1 when the step counts as dark
  double sunrise = 0;              // hour of the day, 0..24
  double sunset = 0;               // hour of the day, 0..24
};

// Daylight of the step that ends at hour + min_to_int_end_hours, for given
// sunrise and sunset (any hours; they are brought into 0..24). The end is
// shifted by whole days into (0, 24], so an end at 0, below 0 or past 24
// means the same hour of the day. A step that is dark for more than 95 % of
// its length counts as entirely dark.
daylight_record StepDaylight(double sunrise, double sunset, double hour, double time_step_minutes,
                             double min_to_int_end_hours);

// Daylight of the step at the place and date: sunrise and sunset by
// SunriseSunset, then StepDaylight. A polar night gives daylight fraction 0
// and a dark step, a polar day daylight fraction 1.
daylight_record DaylightFraction(int day, int month, double hour, double latitude,
                                 double longitude, double reference_meridian,
                                 double time_step_minutes, double min_to_int_end_hours);

}  // namespace tavro
