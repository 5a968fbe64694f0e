#include "core/solar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace tavro {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kRad = kPi / 180;

TEST(SolarDayOfYear, CountsA365DayYear) {
  const struct {
    int day, month, expected;
  } cases[] = {{1, 1, 1},    {31, 1, 31}, {1, 2, 32},   {28, 2, 59},  {29, 2, 60},  {1, 3, 60},
               {21, 6, 172}, {31, 12, 365}, {1, 13, 366}, {5, 0, 5}};
  for (const auto& c : cases)
    EXPECT_EQ(SolarDayOfYear(c.day, c.month), c.expected) << c.day << "." << c.month;
}

TEST(SolarDeclination, HandValues) {
  // -23.4 cos((doy + 10) / 58.09155423), evaluated by hand.
  EXPECT_NEAR(SolarDeclination(1, 1), -22.98, 0.005);
  EXPECT_NEAR(SolarDeclination(21, 6), 23.40, 0.005);
  EXPECT_NEAR(SolarDeclination(21, 12), -23.4, 1e-9);
  EXPECT_EQ(SolarDeclination(29, 2), SolarDeclination(1, 3));
}

TEST(EquationOfTime, InterpolatesTheMonthlyTable) {
  const struct {
    int day, month;
    double minutes;
  } cases[] = {
      {1, 3, -12.6},
      {1, 1, -3.2},
      {15, 2, -13.6 * 14.0 / 28 + -12.6 * 14.0 / 28},
      {29, 2, -12.6},                                  // weights 0 and 1: the value of 1 March
      {31, 12, 11.3 * 1.0 / 31 + -3.2 * 30.0 / 31},    // towards the next 1 January
      {16, 6, 2.5 * 15.0 / 30 + -3.5 * 15.0 / 30},
      {1, 13, -3.2},                                   // a month past December wraps
  };
  for (const auto& c : cases)
    EXPECT_NEAR(EquationOfTime(c.day, c.month), c.minutes / 60, 1e-12) << c.day << "." << c.month;
}

// Independent sunrise: cos w0 = -tan(phi) tan(delta), sunrise at 12 - w0/15 deg
// true solar time, then clock time = solar time + (ref - lon)/15 - EoT.
struct sun_case {
  const char* name;
  int day, month;
  double latitude, longitude, reference_meridian;
  double eot_minutes;  // equation of time by hand from the monthly table
};

TEST(SunriseSunset, MatchesHourAngleOfSunset) {
  const sun_case cases[] = {
      {"Berlin midsummer", 21, 6, 52.5, 13.4, 15, 2.5 * 10.0 / 30 - 3.5 * 20.0 / 30},
      {"Sydney midsummer", 21, 12, -33.9, 151.2, 150, 11.3 * 11.0 / 31 - 3.2 * 20.0 / 31},
      {"Oslo early March", 1, 3, 59.9, 10.7, 15, -12.6},
      {"Quito November", 10, 11, -0.2, -78.5, -75, 16.4 * 21.0 / 30 + 11.3 * 9.0 / 30},
  };
  for (const auto& c : cases) {
    const int doy = SolarDayOfYear(c.day, c.month);
    const double delta = -23.4 * std::cos((doy + 10) / (365 / (2 * kPi))) * kRad;
    const double w0 = std::acos(-std::tan(c.latitude * kRad) * std::tan(delta)) / kRad;
    const double shift = (c.reference_meridian - c.longitude) / 15 - c.eot_minutes / 60;
    double sunrise = 0, sunset = 0;
    SunriseSunset(c.day, c.month, sunrise, sunset, c.latitude, c.longitude, c.reference_meridian);
    // The model's pi has nine decimals and its year constant ten digits:
    // agreement to 1e-6 h (4 ms).
    EXPECT_NEAR(sunrise, 12 - w0 / 15 + shift, 1e-6) << c.name;
    EXPECT_NEAR(sunset, 12 + w0 / 15 + shift, 1e-6) << c.name;
  }
}

TEST(SunriseSunset, EquatorAndPolarDays) {
  double sunrise = 0, sunset = 0;
  // Latitude 0, reference meridian = longitude: 6 and 18 true solar time,
  // shifted only by the equation of time.
  SunriseSunset(1, 3, sunrise, sunset, 0, 15, 15);
  EXPECT_DOUBLE_EQ(sunrise, 6 + 12.6 / 60);
  EXPECT_DOUBLE_EQ(sunset, 18 + 12.6 / 60);

  SunriseSunset(21, 6, sunrise, sunset, 80, 15, 15);
  EXPECT_EQ(sunrise, 24);
  EXPECT_EQ(sunset, 0);
  EXPECT_EQ(PolarDayState(21, 6, 80), 1);
  EXPECT_EQ(PolarDayState(21, 12, 80), -1);
  EXPECT_EQ(PolarDayState(21, 6, -80), -1);
  EXPECT_EQ(PolarDayState(21, 6, 52), 0);
}

// Independent sun vector: sin(el) = sin(phi) sin(delta) + cos(phi) cos(delta)
// cos(H), azimuth by atan2 of the east and north components.
TEST(SunPosition, MatchesHorizontalCoordinates) {
  const struct {
    int day, month;
    double latitude, longitude, hour;
  } cases[] = {{21, 6, 47.4, 8.5, 9.5},  {21, 6, 47.4, 8.5, 15.25}, {5, 1, -37.8, 15, 7},
               {5, 1, -37.8, 15, 17},    {20, 3, 5, 15, 13},        {1, 10, 69.6, 18.9, 11}};
  for (const auto& c : cases) {
    const double reference = 15;
    const double delta = SolarDeclination(c.day, c.month) * kRad;
    const double phi = c.latitude * kRad;
    const double solar_time =
        c.hour + EquationOfTime(c.day, c.month) - (reference - c.longitude) / 15;
    const double h = (solar_time - 12) * 15 * kRad;  // hour angle, afternoon positive
    const double el =
        std::asin(std::sin(phi) * std::sin(delta) + std::cos(phi) * std::cos(delta) * std::cos(h));
    const double east = -std::cos(delta) * std::sin(h);
    const double north = std::sin(delta) * std::cos(phi) - std::cos(delta) * std::sin(phi) * std::cos(h);
    double az = std::atan2(east, north);
    if (az < 0) az += 2 * kPi;

    double azimuth = 0, elevation = 0;
    SunPosition(c.day, c.month, azimuth, elevation, c.latitude, c.longitude, c.hour, reference);
    EXPECT_NEAR(elevation, el, 1e-8) << c.latitude << " " << c.hour;
    EXPECT_NEAR(azimuth, az, 1e-8) << c.latitude << " " << c.hour;
    EXPECT_NEAR(SolarElevation(c.day, c.month, c.latitude, c.longitude, c.hour, reference),
                el / kRad, 1e-6);
  }
}

TEST(SunPosition, SolarNoonStandsOnTheMeridian) {
  // Hour of true solar noon at longitude = reference meridian: 12 - EoT.
  const int day = 21, month = 12;
  const double noon = 12 - EquationOfTime(day, month);
  const double delta = SolarDeclination(day, month);
  double azimuth = 0, elevation = 0;

  SunPosition(day, month, azimuth, elevation, 50, 15, noon, 15);
  EXPECT_NEAR(azimuth, kPi, 1e-6);  // north of the tropics: due south
  EXPECT_NEAR(elevation, (90 - (50 - delta)) * kRad, 1e-6);

  // South of the sun (December, latitude -10 with the sun at -23.4): the sun
  // stands south of the zenith.
  SunPosition(day, month, azimuth, elevation, -10, 15, noon, 15);
  EXPECT_NEAR(azimuth, kPi, 1e-6);
  // Southern mid-latitudes in June: the sun at noon is due north, not south.
  const double june_noon = 12 - EquationOfTime(21, 6);
  SunPosition(21, 6, azimuth, elevation, -40, 15, june_noon, 15);
  EXPECT_TRUE(azimuth < 1e-3 || azimuth > 2 * kPi - 1e-3) << azimuth;
  EXPECT_NEAR(elevation, (90 - (40 + SolarDeclination(21, 6))) * kRad, 1e-6);
}

TEST(SunPosition, NeverNaNNearZenithOrAtPoles) {
  // Sun in or next to the zenith (latitude equal to the declination) and at
  // the poles: the clamped cosine keeps everything real. (On 22 January, for
  // one, the unclamped cosine at noon is 1 + 2e-16.)
  for (int doy = 0; doy < 12 * 28; ++doy) {
    const int month = doy / 28 + 1, day = doy % 28 + 1;
    const double delta = SolarDeclination(day, month);
    const double noon = 12 - EquationOfTime(day, month);
    for (double lat : {delta, delta + 1e-9, delta - 1e-9, 90.0, -90.0, 0.0}) {
      for (double hour : {noon, noon + 1e-7, 0.0, 6.0, 24.0}) {
        double azimuth = -1, elevation = -1;
        SunPosition(day, month, azimuth, elevation, lat, 15, hour, 15);
        ASSERT_TRUE(std::isfinite(azimuth) && std::isfinite(elevation))
            << day << "." << month << " " << lat << " " << hour;
        EXPECT_GE(azimuth, 0);
        EXPECT_LE(azimuth, 2 * kPi + 1e-9);
        EXPECT_LE(std::fabs(elevation), kPi / 2 + 1e-9);
      }
    }
  }
}

TEST(CosAngleBetween, DotProductOfUnitVectors) {
  const struct {
    double a1, z1, a2, z2;
  } cases[] = {{0, 0, 1, 0.7}, {1, 0.5, 1, 0.5}, {0, kPi / 4, kPi, kPi / 4}, {0.3, 1.2, 4.0, 0.4}};
  for (const auto& c : cases) {
    const double v1[3] = {std::sin(c.z1) * std::sin(c.a1), std::sin(c.z1) * std::cos(c.a1), std::cos(c.z1)};
    const double v2[3] = {std::sin(c.z2) * std::sin(c.a2), std::sin(c.z2) * std::cos(c.a2), std::cos(c.z2)};
    EXPECT_NEAR(CosAngleBetween(c.a1, c.z1, c.a2, c.z2), v1[0] * v2[0] + v1[1] * v2[1] + v1[2] * v2[2],
                1e-14);
  }
}

TEST(StepDaylight, CasesOfOneStep) {
  const struct {
    const char* name;
    double sunrise, sunset, hour, step_minutes, min_to_int_end_hours;
    double daylight;
    int dark;
  } cases[] = {
      {"noon hour at equinox", 6, 18, 12, 60, 0, 1, 0},
      {"first hour of the night", 6, 18, 1, 60, 0, 0, 1},
      {"half an hour after sunrise", 5.5, 18, 6, 60, 0, 0.5, 0},
      {"half an hour before sunset", 6, 18.5, 19, 60, 0, 0.5, 0},
      {"57 minutes after sunset: not dark", 6, 18 + 3.0 / 60, 19, 60, 0, 0.05, 0},
      {"58 minutes after sunset: dark", 6, 18 + 2.0 / 60, 19, 60, 0, 0, 1},
      {"step ending at the sunrise", 6, 18, 6, 60, 0, 0, 1},
      {"hour given at the step start", 6, 18, 11, 60, 1, 1, 0},
      {"sunset past midnight, last half hour", 8, 0.5, 1, 60, 0, 0.5, 0},
      {"sunset past midnight, noon", 8, 0.5, 13, 60, 0, 1, 0},
      {"sunset past midnight, before sunrise", 8, 0.5, 4, 60, 0, 0, 1},
  };
  for (const auto& c : cases) {
    const daylight_record d =
        StepDaylight(c.sunrise, c.sunset, c.hour, c.step_minutes, c.min_to_int_end_hours);
    EXPECT_NEAR(d.daylight_fraction, c.daylight, 1e-9) << c.name;
    EXPECT_EQ(d.dark_step, c.dark) << c.name;
    EXPECT_NEAR(d.daylight_fraction + d.night_fraction, 1, 1e-12) << c.name;
  }
}

TEST(StepDaylight, DailyStepCountsBothNights) {
  const daylight_record d = StepDaylight(5.25, 19.5, 24, 1440, 0);
  EXPECT_DOUBLE_EQ(d.dark_before_sunrise, 5.25);
  EXPECT_DOUBLE_EQ(d.dark_after_sunset, 24 - 19.5);
  EXPECT_DOUBLE_EQ(d.night_fraction, (5.25 + 24 - 19.5) / 24);
  // The same day with the hour at the step start.
  const daylight_record s = StepDaylight(5.25, 19.5, 0, 1440, 24);
  EXPECT_DOUBLE_EQ(s.night_fraction, d.night_fraction);
  // Sunset after midnight: the two dark spans overlap by a day; the night is
  // 00:30 to 08:00.
  const daylight_record w = StepDaylight(8, 24.5, 24, 1440, 0);
  EXPECT_NEAR(w.night_fraction, 7.5 / 24, 1e-12);
  // Two-day step: fractions refer to a day.
  const daylight_record two = StepDaylight(6, 18, 24, 2880, 0);
  EXPECT_DOUBLE_EQ(two.night_fraction, 0.5);
}

// A step end outside (0, 24] is the same hour of another day: a daily record
// stamped 0 without offset, or an hour carried past midnight by a time shift,
// must see the sun as the step ending at that hour of the day does.
TEST(StepDaylight, EndOutsideTheDayMeansTheSameHourOfTheDay) {
  const struct {
    const char* name;
    double hour, step_minutes, min_to_int_end_hours;
    double same_hour;  // the end within (0, 24]
  } cases[] = {
      {"daily record stamped 0", 0, 1440, 0, 24},
      {"daily record stamped 48", 48, 1440, 0, 24},
      {"noon a day later", 36, 60, 0, 12},
      {"hour carried past midnight", 23, 60, 3.5, 2.5},
      {"afternoon a day earlier", -11, 60, 0, 13},
      {"end at -24 exactly", -24, 60, 0, 24},
  };
  for (const auto& c : cases) {
    const daylight_record d = StepDaylight(5.25, 19.5, c.hour, c.step_minutes, c.min_to_int_end_hours);
    const daylight_record e = StepDaylight(5.25, 19.5, c.same_hour, c.step_minutes, 0);
    EXPECT_DOUBLE_EQ(d.daylight_fraction, e.daylight_fraction) << c.name;
    EXPECT_EQ(d.dark_step, e.dark_step) << c.name;
    EXPECT_DOUBLE_EQ(d.dark_before_sunrise, e.dark_before_sunrise) << c.name;
    EXPECT_DOUBLE_EQ(d.dark_after_sunset, e.dark_after_sunset) << c.name;
  }
  // By hand: the daily step stamped 0 is lit from 5.25 to 19.5 h.
  EXPECT_DOUBLE_EQ(StepDaylight(5.25, 19.5, 0, 1440, 0).daylight_fraction, (19.5 - 5.25) / 24);
  EXPECT_EQ(StepDaylight(5.25, 19.5, 36, 60, 0).daylight_fraction, 1.0);
}

TEST(DaylightFraction, PolarNightIsDarkAndPolarDayIsLight) {
  for (double hour : {1.0, 12.0, 24.0}) {
    const daylight_record night = DaylightFraction(21, 12, hour, 80, 15, 15, 60, 0);
    EXPECT_EQ(night.daylight_fraction, 0) << hour;
    EXPECT_EQ(night.night_fraction, 1) << hour;
    EXPECT_EQ(night.dark_step, 1) << hour;
    const daylight_record day = DaylightFraction(21, 6, hour, 80, 15, 15, 60, 0);
    EXPECT_EQ(day.daylight_fraction, 1) << hour;
    EXPECT_EQ(day.dark_step, 0) << hour;
  }
  // Southern polar night in June, daily step.
  const daylight_record south = DaylightFraction(21, 6, 24, -75, 0, 0, 1440, 0);
  EXPECT_EQ(south.daylight_fraction, 0);
  EXPECT_EQ(south.dark_step, 1);
}

TEST(DaylightFraction, DailyStepAgreesWithSunriseSunset) {
  // Berlin, midsummer, daily step: the night is sunrise + 24 - sunset.
  double sunrise = 0, sunset = 0;
  SunriseSunset(21, 6, sunrise, sunset, 52.5, 13.4, 15);
  const daylight_record d = DaylightFraction(21, 6, 24, 52.5, 13.4, 15, 1440, 0);
  EXPECT_DOUBLE_EQ(d.sunrise, sunrise);
  EXPECT_DOUBLE_EQ(d.sunset, sunset);
  EXPECT_NEAR(d.night_fraction, (sunrise + 24 - sunset) / 24, 1e-12);
  EXPECT_NEAR(d.daylight_fraction, (sunset - sunrise) / 24, 1e-12);
}

}  // namespace
}  // namespace tavro
