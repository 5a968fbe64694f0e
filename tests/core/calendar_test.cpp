/*
 * Checks the calendar functions against fixed dates, from leap-year rules through day-of-year and
 * record validity to day numbers, with day stepping checked last against day-number differences.
 */
#include "core/calendar.h"

#include <gtest/gtest.h>

namespace tavro {
namespace {

TEST(Calendar, LeapYears) {
  // Century years are leap only when divisible by 400, so 1900 and 2100 fail where 1600 and 2000
  // pass.
  const struct {
    long year;
    bool leap;
  } cases[] = {{2000, true}, {1900, false}, {2100, false}, {2004, true}, {2013, false}, {1600, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(IsLeapYear(c.year), c.leap) << c.year;
    EXPECT_EQ(DaysInMonth(c.year, 2), c.leap ? 29 : 28) << c.year;
    EXPECT_EQ(DaysInYear(c.year), c.leap ? 366 : 365) << c.year;
  }
}

TEST(Calendar, DayOfYearAndValidity) {
  EXPECT_EQ(DayOfYear(2001, 1, 1), 1);
  EXPECT_EQ(DayOfYear(2001, 3, 1), 60);
  EXPECT_EQ(DayOfYear(2000, 3, 1), 61);
  EXPECT_EQ(DayOfYear(2000, 12, 31), 366);
  EXPECT_EQ(DayOfYear(1900, 12, 31), 365);
  EXPECT_TRUE(IsValidDate(2000, 2, 29));
  EXPECT_FALSE(IsValidDate(1900, 2, 29));
  EXPECT_FALSE(IsValidDate(2001, 4, 31));
  EXPECT_FALSE(IsValidDate(2001, 13, 1));
}

TEST(Calendar, RecordDates) {
  // Hours 0 and 24 are both valid. Month 4294967297 is 2^32 + 1, which would pass as January if
  // narrowed to 32 bits before the range check.
  const struct {
    long year, month, day, hour;
    bool valid;
  } cases[] = {
      {2000, 2, 29, 24, true},  {1900, 2, 29, 1, false}, {2001, 4, 30, 0, true},
      {2001, 4, 31, 1, false},  {2001, 13, 1, 1, false}, {2001, 0, 1, 1, false},
      {2001, 1, 32, 1, false},  {2001, 1, 0, 1, false},  {2001, 1, 1, 25, false},
      {2001, 1, 1, -1, false},  {1, 1, 1, 1, true},      {0, 1, 1, 1, false},
      {9999, 12, 31, 24, true}, {10000, 1, 1, 1, false}, {2001, 4294967297L, 1, 1, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsValidRecordDate(c.year, c.month, c.day, c.hour), c.valid)
        << c.year << " " << c.month << " " << c.day << " " << c.hour;
}

TEST(Calendar, DayNumbersAndAddDays) {
  // 1 January 1970 is day 719162 after 1 January of year 1 (Unix epoch offset).
  EXPECT_EQ(DayNumber(1970, 1, 1), 719162);
  EXPECT_EQ(DayNumber(2000, 3, 1) - DayNumber(2000, 2, 28), 2);
  EXPECT_EQ(DayNumber(1900, 3, 1) - DayNumber(1900, 2, 28), 1);
  // AddDays changes its arguments in place, so each call starts from the previous result: 31 days
  // of January plus 29 of February make 60.
  long y = 1999;
  int m = 12, d = 31;
  AddDays(y, m, d, 60);
  EXPECT_EQ((std::tuple{y, m, d}), (std::tuple{2000L, 2, 29}));
  AddDays(y, m, d, -60);
  EXPECT_EQ((std::tuple{y, m, d}), (std::tuple{1999L, 12, 31}));
  // The century 2000 to 2099 has 25 leap years: 100 * 365 + 25 = 36525.
  AddDays(y, m, d, 36525);
  EXPECT_EQ(DayNumber(y, m, d) - DayNumber(1999, 12, 31), 36525);
}

}  // namespace
}  // namespace tavro
