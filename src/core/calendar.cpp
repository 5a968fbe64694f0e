// Gregorian calendar (see calendar.h).
#include "core/calendar.h"

namespace tavro {

namespace {
// Slot 0 is filler so that a month number indexes both tables directly; February stands at its
// common-year length, and the functions add the leap day.
constexpr int kMonthDays[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr int kDaysBeforeMonth[13] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// C++ division rounds towards zero, so a negative inexact quotient is lowered by one: FloorDiv(-1,
// 4) is -1, which lets DayNumber count leap days before year 1 too.
long FloorDiv(long a, long b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
}  // namespace

bool IsLeapYear(long year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(long year, int month) {
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kMonthDays[month];
}

int DaysInYear(long year) { return IsLeapYear(year) ? 366 : 365; }

int DayOfYear(long year, int month, int day) {
  if (month < 1 || month > 12) return day;
  return kDaysBeforeMonth[month] + day + (month > 2 && IsLeapYear(year) ? 1 : 0);
}

long DayNumber(long year, int month, int day) {
  const long y = year - 1;
  return 365 * y + FloorDiv(y, 4) - FloorDiv(y, 100) + FloorDiv(y, 400) +
         DayOfYear(year, month, day) - 1;
}

bool IsValidDate(long year, int month, int day) {
  return month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month);
}

bool IsValidRecordDate(long year, long month, long day, long hour) {
  return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
         day <= DaysInMonth(year, static_cast<int>(month)) && hour >= 0 && hour <= 24;
}

void AddDays(long& year, int& month, int& day, long days) {
  // Walk via the day number: exact for any distance and direction.
  long n = DayNumber(year, month, day) + days;
  // Estimate the year, then correct.
  long y = FloorDiv(n * 400, 146097) + 1;
  while (DayNumber(y, 1, 1) > n) --y;
  while (DayNumber(y + 1, 1, 1) <= n) ++y;
  // The loops above left the year that holds n, so rest is the 0-based day within it. Adding 1 day
  // to 31 January leaves rest 31; January takes 31 off, giving month 2 and day 1.
  long rest = n - DayNumber(y, 1, 1);
  int m = 1;
  while (rest >= DaysInMonth(y, m)) {
    rest -= DaysInMonth(y, m);
    ++m;
  }
  year = y;
  month = m;
  day = static_cast<int>(rest) + 1;
}

}  // namespace tavro
