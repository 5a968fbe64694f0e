// The one calendar of the program: Gregorian leap years (2000 is a leap
// year, 1900 and 2100 are not), month lengths and day counts. Every date
// computation goes through here; only the solar geometry keeps its own
// deliberate 365-day count.
#pragma once

namespace tavro {

bool IsLeapYear(long year);

// Days in month (1..12) of year; 0 for a month outside 1..12.
int DaysInMonth(long year, int month);

// Day of the year, 1 on 1 January (29 February is day 60 in leap years).
int DayOfYear(long year, int month, int day);

int DaysInYear(long year);

// Days since 1 January of year 1 (proleptic Gregorian), 1 January 1 = 0.
long DayNumber(long year, int month, int day);

// True when year/month/day is a real date.
bool IsValidDate(long year, int month, int day);

// True when year/month/day hour is a date of a record: year 1..9999, a real
// day, and hour 0..24 (data are stamped at the start of an hour, 0..23, or
// at its end, 1..24).
bool IsValidRecordDate(long year, long month, long day, long hour);

// Moves a date by whole days (negative goes back).
void AddDays(long& year, int& month, int& day, long days);

}  // namespace tavro
