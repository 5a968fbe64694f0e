// Vegetation parameters through the year: the kernels behind the day and
// date forms of landuse_entry (defined in vegpar.cpp).
//
// Days are days of the year (1..366); a fixpoint day moves with elevation
// by trunc((altitude_m - 400) * days_per_m). Monthly values are anchored at
// the 15th of each month. Every kernel takes plain values and keeps nothing.
#pragma once

#include <vector>

namespace tavro {

// Error codes of the values through the year.
inline constexpr int kFixpointIntervalError = 151;
inline constexpr int kFixpointDayError = 152;
inline constexpr int kDayToDateError = 153;
inline constexpr int kMonthError = 154;

// Reference elevation of the fixpoint days of the land-use table, m.
inline constexpr double kFixpointReferenceAltitude = 400;

// A fixpoint day shifted to altitude: jul_day + trunc((altitude - 400) *
// days_per_m), the product truncated toward zero. A shift beyond any year
// (a nodata elevation) is kept far outside 1..366 rather than overflowing.
long ShiftedFixpointDay(int jul_day, double altitude, double days_per_m);

// The fixpoint interval of day a in days[0..n]: 1 when n <= 0, a <= days[1]
// or days[1] < 0; else the smallest i in 2..n with days[i] >= a or days[i]
// < 0; else n + 1 (after the last fixpoint).
int FindInterval(const int* days, int n, int a);

// Monthly interpolation of values[0..13] (0 December, 1..12, 13 January),
// anchored on the 15th: from the 15th of the lower month to the 15th of the
// next the weights run over the lower month's length, so they stay within
// 0..1 (day 15 gives the month's value; 1 January gives December 15/31 and
// January 16/31). lower_length is the length of the month before month
// (December: 31), month_length that of month.
double InterpolateMonthly(const double* values, int day, int month, int lower_length,
                          int month_length);

// Month and day of a day of year for the monthly values, counted on a
// common year (the year is not known to the day forms): days above 365
// become day mod 365, a remaining day 0 becomes 1. False when the day is
// negative.
bool MonthAndDayOfYearDay(int day_of_year, int& month, int& day);

// Last fixpoint k (0..n) that a cell with its own fixpoint days q[1..n] has
// passed on day a: 0 when n <= 1, q[1] <= 0 or a < q[1]; else the last k
// with q[1..k] all reached (above 0) and a >= q[k].
int PassedCellFixpoint(const double* q, int n, int a);

// Value on day a of a cell with its own fixpoint days q (see
// PassedCellFixpoint) for list[0..n]. Before the first fixpoint the line
// runs from the last one of the year before (q[n] - 366); towards a
// fixpoint not yet reached (q <= 0) the value holds; after the last one it
// holds list[n]. With forcing thresholds (method 5, threshold of the next
// fixpoint above 0) the value follows the forcing sum from the threshold of
// the last fixpoint reached (q[0]) to the next threshold instead of the days.
double CellFixpointValue(const double* list, const double* q, int n, int a,
                         const double* thresholds, double forcing_sum);

// While an object of this kind lives, the calling thread reuses the
// altitude-shifted fixpoint days of the last land-use entry, start day and
// altitude it computed them for: the parameters of one cell (root depth,
// LAI, coverage, resistances, roughness, albedo, vegetation start and
// stop) all ask for the same days in a row. Create it around a pass over
// the cells in which the land-use table does not change.
class fixpoint_days_reuse {
 public:
  fixpoint_days_reuse();
  ~fixpoint_days_reuse();
  fixpoint_days_reuse(const fixpoint_days_reuse&) = delete;
  fixpoint_days_reuse& operator=(const fixpoint_days_reuse&) = delete;
};

}  // namespace tavro
