// Vegetation parameters through the year: the kernels of vegpar.h and the
// day and date forms of landuse_entry (declared in landuse.h).
//
// Input: an entry's value lists over its fixpoints (or twelve monthly values
// of the resistances of one-line entries), the day or date, the cell's
// elevation (m) and, for the dynamic methods, the cell's phenology state
// linked into the entry. Output: the parameter in the unit of its list.
#include "tables/vegpar.h"

#include <cmath>

#include "core/calendar.h"
#include "core/diaglog.h"
#include "core/modelobj.h"
#include "tables/landuse.h"

namespace tavro {

namespace {

// Day forms do not know the year: their months are those of a common year.
constexpr long kCommonYear = 2001;

// Far outside any day of the year, for shifts that would not fit an int.
constexpr long kShiftLimit = 100000;

// The interval i of day a; after the last fixpoint (i = n + 1) the day
// moves back a year, towards the first fixpoint.
struct wrapped_day {
  // Interval i runs from fixpoint i - 1 to fixpoint i, where fixpoint 0 is the last one of the
  // year before.
  int i;
  int a;
};
// With fixpoint days 60 to 300 and n = 4, day 330 falls into interval 5 and becomes interval 1,
// day -36. That lies between day 0 of the list, 300 - 366 = -66, and day 60, so the first fixpoint
// has a weight of 30/126.
wrapped_day Wrap(int i, int a, int n) { return i > n ? wrapped_day{1, a - 366} : wrapped_day{i, a}; }

// Records a fixpoint day outside -1..366; kept out of line so that the loop
// over the fixpoints stays as small as before.
[[gnu::cold, gnu::noinline]] bool FixpointDayFault(vegetation_fault& fault, long day, int source,
                                                   int fixpoint) {
  // The result is always false, so that FixpointDays can record the fault and leave in one return
  // statement.
  fault = {.result = day, .code = kFixpointDayError, .source = source, .fixpoint = fixpoint};
  return false;
}

// Working fixpoint days of the calling thread: reused, never shared.
std::vector<int>& WorkingDays() {
  // The next call on the same thread overwrites the contents, so a caller must be done with the
  // days before it asks for another value.
  thread_local std::vector<int> days;
  return days;
}

// The calling thread's last fixpoint days and what they were computed for,
// kept while a fixpoint_days_reuse lives (scopes > 0).
struct fixpoint_memo {
  // A count rather than a flag, because the lifetimes of several fixpoint_days_reuse objects on
  // one thread may nest.
  int scopes = 0;
  bool valid = false;
  // Serves as an identity only: the address is compared with this in FixpointInterval and not
  // dereferenced.
  const void* entry = nullptr;
  int start_day = 0;
  double altitude = 0;
  std::vector<int> days;
};
fixpoint_memo& Memo() {
  // One memo per thread means no locking, but also that a fixpoint_days_reuse must be destroyed on
  // the thread that made it, or the scope counts of two threads go wrong.
  thread_local fixpoint_memo memo;
  return memo;
}

}  // namespace

// ---------------------------------------------------------------------------
// Kernels

long ShiftedFixpointDay(int jul_day, double altitude, double days_per_m) {
  // Truncation drops part days towards zero on both sides: at 0.025 days per m, a cell 250 m above
  // the reference altitude is shifted by 6.25, so 6 days, and one 250 m below it by -6.
  const double shift = std::trunc((altitude - kFixpointReferenceAltitude) * days_per_m);
  // Tested before the cast, which is undefined for a value that long cannot hold. The negated form
  // also catches NaN, which gives the upper limit. Both limits lie outside -1..366, so
  // FixpointDays reports them as a fault.
  if (!(std::fabs(shift) < kShiftLimit)) return shift < 0 ? -kShiftLimit : kShiftLimit;
  return jul_day + static_cast<long>(shift);
}

// Finds the first fixpoint that day a has not gone beyond. For days 60, 120 and 300, day 60 gives
// 1, day 61 gives 2, and day 301 gives 4, that is n + 1, which callers pass through Wrap before
// they index a list.
int FindInterval(const int* days, int n, int a) {
  if (n <= 0 || a <= days[1] || days[1] < 0) return 1;
  // A negative day marks a fixpoint whose date is not known yet, such as the start day -1 of a
  // season not started. The search stops there, as the days behind it depend on that start.
  for (int i = 2; i <= n; ++i)
    if (days[i] >= a || days[i] < 0) return i;
  return n + 1;
}

double InterpolateMonthly(const double* values, int day, int month, int lower_length,
                          int month_length) {
  // The anchor of a month is its 15th. From that day on the span runs to the next month, so
  // December reads values[13], and the first half of January reads values[0]: the list needs slots
  // 0 to 13.
  int k = month;
  int a = day;
  int length = month_length;
  if (day <= 14) {
    // Before the 15th the day lies between the anchors of the month before
    // and this month: a span of the month before's length.
    k = month - 1;
    a = day + lower_length - 1;
    length = lower_length;
  }
  // A month length of 0 would divide by zero below; the value of the span's first month is
  // returned instead.
  if (length == 0) return values[k];
  // The two weights add up to 1. On day 25 of a month of 30 days they are 20/30 for this month and
  // 10/30 for the next; on the 15th this month has the full weight.
  return values[k] * (length + 15 - a) / length + values[k + 1] * (a - 15) / length;
}

// Day 60 loses the 31 days of January, then the 28 of February, and ends as March 1. Day 0 counts
// as January 1.
bool MonthAndDayOfYearDay(int day_of_year, int& month, int& day) {
  // Day 366 becomes day 1, so the last day of a leap year takes the value of January 1.
  int a = day_of_year > 365 ? day_of_year % 365 : day_of_year;
  // month and day are left as they were, so the caller must not use them after false.
  if (a < 0) return false;
  int m = 1;
  // The limit on m keeps the search within December whatever is left of a.
  while (m < 12 && a > DaysInMonth(kCommonYear, m)) {
    a -= DaysInMonth(kCommonYear, m);
    ++m;
  }
  month = m;
  day = a == 0 ? 1 : a;
  return day <= DaysInMonth(kCommonYear, m);
}

// Counts the fixpoints the cell has passed by day a. A day of 0 or less in q means not reached,
// and the count ends at the first such fixpoint: q = {-, 90, 130, 0} on day 140 gives 2. A
// fixpoint counts as passed on its own day.
int PassedCellFixpoint(const double* q, int n, int a) {
  // With fewer than two fixpoints the answer is 0 whatever q holds; CellFixpointValue deals with
  // that case before it calls.
  if (n <= 1 || q[1] <= 0 || a < q[1]) return 0;
  for (int i = 2; i <= n; ++i)
    if (q[i] <= 0 || a < q[i]) return i - 1;
  return n;
}

// The value comes from the interval behind the last passed fixpoint k. After the last fixpoint it
// stays constant; otherwise a positive threshold of the next fixpoint selects weighting by forcing
// sum, and without one the days in q are interpolated.
double CellFixpointValue(const double* list, const double* q, int n, int a,
                         const double* thresholds, double forcing_sum) {
  // One fixpoint means one constant value, list[1]; without fixpoints list[0] is used, so the list
  // must never be empty.
  if (n <= 1) return list[n > 0 ? n : 0];
  const int k = PassedCellFixpoint(q, n, a);
  if (k == n) return list[n];
  const int i = k + 1;
  // This has to come before the test of q[i]: the date of the next fixpoint is still unknown while
  // the forcing sum is growing towards it, and that test would hold the value constant.
  if (thresholds && thresholds[i] > 0) {
    const double g = thresholds[i];
    // Slot 0 of q is no day but the forcing sum from which the current phase counts. With g0 =
    // 100, g = 300 and a sum of 150, w is 0.25, and values 2 and 4 give 2.5.
    const double g0 = q[0];
    // Equal sums would divide by zero.
    if (g == g0) return list[i - 1];
    // The forcing sum passes the next threshold only as the fixpoint is
    // reached, so the weight stays within the two values.
    double w = (forcing_sum - g0) / (g - g0);
    // The clamp holds the result between the two list values even when the sum lies below g0 or
    // above g.
    w = w < 0 ? 0 : (w > 1 ? 1 : w);
    return list[i - 1] * (1 - w) + list[i] * w;
  }
  if (q[i] <= 0) return list[i - 1];  // not reached yet: hold
  double d1 = q[k];
  if (k == 0) {
    // Before the first fixpoint: from the last one of the year before.
    if (q[n] <= 0) return list[0];
    // The last fixpoint is moved back a year to get a falling-free time axis: with q[n] = 300 and
    // q[1] = 90, day 12 lies 78 days into a span of 156, halfway between list[0] and list[1].
    d1 = q[n] - 366;
  }
  return InterpolateLinear(d1, list[i - 1], q[i], list[i], a);
}

// ---------------------------------------------------------------------------
// landuse_entry: fixpoint days and the cell's phenology state

int landuse_entry::CellStartDay(int layer, int row, int column) const {
  // For the other methods FixpointDays does not use the start day. The constant -1 then keeps the
  // key of the memo equal for all cells of the same altitude.
  if (!UsesDynamicStart(method_) || !start_day_grids_) return -1;
  return static_cast<int>(start_day_grids_[layer][row][column]);
}

const double* landuse_entry::CellFixpointDays(int layer, int row, int column) const {
  // A null result tells the value functions to work with the entry's own fixpoint days; any other
  // result puts the cell's state in their place.
  if (!UsesCellFixpointDays(method_) || !cell_fixpoint_days_) return nullptr;
  return cell_fixpoint_days_[layer][row][column];
}

// Fills days[1..n] with the fixpoint days for one start day and altitude, and days[0] with the
// last one moved back a year. After false, days is only partly filled and must not be used.
bool landuse_entry::FixpointDays(int start_day, double altitude, std::vector<int>& days,
                                 vegetation_fault& fault) const {
  const int n = fixpoint_count_;
  // One slot more than there are fixpoints, since slot 0 belongs to the year before. A negative
  // count is treated as 0. A vector used again keeps its memory, so repeated calls need no
  // allocation.
  days.resize(static_cast<std::size_t>(n > 0 ? n : 0) + 1);
  const bool dynamic = UsesDynamicStart(method_);
  for (int i = 1; i <= n; ++i) {
    const std::size_t k = static_cast<std::size_t>(i);
    // Held as long until the range test, so that the limit values of ShiftedFixpointDay arrive
    // there unchanged; the cast to int comes after it.
    long day = 0;
    int source = 0;
    // The altitude shift applies to neither the start nor the fixpoint after it. With start day 95
    // and a listed 30, the next fixpoint falls on day 125. With start day -1 it would be 29, but
    // FindInterval stops at the negative start before reading it.
    if (dynamic && i == t_start_) {
      day = start_day;
      source = 1;
    } else if (dynamic && i == t_start_ + 1) {
      // The day after the start is given as days after the start.
      day = static_cast<long>(jul_days_[k]) + start_day;
      source = 2;
    } else {
      day = ShiftedFixpointDay(jul_days_[k], altitude, alt_dep_[k]);
    }
    // -1 and 0 pass: -1 is the start day of a cell whose season has not
    // started.
    if (day < -1 || day > 366) return FixpointDayFault(fault, day, source, i);
    days[k] = static_cast<int>(day);
  }
  // The year before ends with the same shifted last fixpoint, so the wrap
  // over the turn of the year neither jumps nor extrapolates.
  days[0] = n > 0 ? days[static_cast<std::size_t>(n)] - 366 : 0;
  return true;
}

bool landuse_entry::FixpointInterval(int day, int start_day, double altitude,
                                     std::vector<int>& days, int& interval,
                                     vegetation_fault& fault) const {
  // The result may be n + 1, for a day after the last fixpoint. The days are delivered with it
  // because callers need both ends of the interval.
  const int n = fixpoint_count_;
  // An entry without fixpoints has no days[1] to compare with, and Wrap would lead to an index
  // that is not there.
  if (n < 1) {
    fault = {.code = kFixpointIntervalError, .fixpoint = 1};
    return false;
  }
  fixpoint_memo& memo = Memo();
  // Start day and altitude are the only inputs besides the entry that change the days, so equal
  // keys mean equal days. The altitude is compared exactly; a NaN never matches and is computed
  // anew.
  if (memo.scopes > 0 && memo.valid && memo.entry == this && memo.start_day == start_day &&
      memo.altitude == altitude) {
    // A copy, so what the caller does with days does not reach the memo. Values of several lists
    // for one cell thus share a single computation.
    days = memo.days;
  } else {
    // A failed computation returns before the memo is touched, so an earlier result kept there
    // remains usable.
    if (!FixpointDays(start_day, altitude, days, fault)) return false;
    if (memo.scopes > 0) {
      memo.valid = true;
      memo.entry = this;
      memo.start_day = start_day;
      memo.altitude = altitude;
      memo.days = days;
    }
  }
  interval = FindInterval(days.data(), n, day);
  return true;
}

void landuse_entry::ComputeFixpointDays(diagnostics_log& diag, int start_day, double altitude,
                                        std::vector<int>& days) const {
  vegetation_fault fault;
  if (!FixpointDays(start_day, altitude, days, fault)) Throw(diag, fault);
}

// Hands back the interval as found, without the wrap: a caller that gets n + 1 has to move the day
// back by 366 and use interval 1 itself.
int landuse_entry::FindFixpointInterval(diagnostics_log& diag, int day, int start_day,
                                        double altitude, std::vector<int>& days) const {
  int interval = 0;
  vegetation_fault fault;
  if (!FixpointInterval(day, start_day, altitude, days, interval, fault)) Throw(diag, fault);
  return interval;
}

// ---------------------------------------------------------------------------
// landuse_entry: faults

void landuse_entry::LogFault(diagnostics_log& diag, const vegetation_fault& f) const {
  // Indexed by the source of the fault, which FixpointDays sets: 0 for the altitude shift, 1 for
  // the start fixpoint, 2 for the one after it. A new source needs a message here.
  static constexpr const char* kFixpointDayMessages[] = {
      "altitude correction resulted in a Julian day of ",
      "dynamic phenology (method 1 or 2 at TStart) resulted in a Julian day of ",
      "dynamic phenology (method 1 or 2 after TStart) resulted in a Julian day of "};
  const int n = fixpoint_count_;
  // The two fixpoint faults leave the switch by break and may go on to the lines about the cell.
  // The others return, as they stem from the date alone.
  switch (f.code) {
    case kDayOfYearError:
      if (diag_)
        *diag_ << "FATAL: land use " << code_ << " (" << name_ << "): the date " << f.day << "."
               << f.month << "." << f.year << " gives the day of year " << f.result
               << ", which lies outside 0 to 366" << kEndEntry;
      return;
    case kFixpointIntervalError:
      diag << "FATAL: Julian-day-fixpoint " << (f.source == 1 ? "for n-factor " : "") << "at "
           << f.fixpoint << " is outside of the allowed range of " << 1 << " to " << n + 1
           << kEndEntry;
      break;
    case kFixpointDayError:
      diag << "FATAL: \n---ERROR--\n" << kFixpointDayMessages[f.source] << f.result
           << " for fix point " << f.fixpoint << " (JD should be between 1 and 366)" << kEndEntry;
      break;
    case kDayToDateError:
      diag << "FATAL: land use " << code_ << " (" << name_ << "): the day of year " << f.day
           << " gives no day of a month for the monthly values" << kEndEntry;
      return;
    case kMonthError:
      diag << "FATAL: land use " << code_ << " (" << name_ << "): the month " << f.month
           << " of the date " << f.day << "." << f.month << "." << f.year
           << " lies outside 1 to 12, no monthly value can be interpolated" << kEndEntry;
      return;
    default:  // 0: no fault
      return;
  }
  // Set by TryGetRootDepthForDay, which knows the cell; without it row, column, layer and altitude
  // would hold no meaningful values.
  if (f.cell)
    diag << "FATAL: Coordinates: i=" << f.row << ", j=" << f.column << "\nLayer=" << f.layer
         << "\nAltitude=" << f.altitude << "m\nJulday=" << f.day << "\nLanduse Code=" << code_
         << "\nTStart=" << default_start_day_ << kEndEntry;
}

// What is thrown is the plain int code, so a handler has to catch int. Logging first keeps the
// details, which the code alone does not carry.
void landuse_entry::Throw(diagnostics_log& diag, const vegetation_fault& fault) const {
  LogFault(diag, fault);
  throw fault.code;
}

// While the object lives, FixpointInterval may reuse the calling thread's last days. Dropping the
// old result first matters: a changed entry, or a new one at the same address, would otherwise
// match days computed earlier. An entry must not be changed during the object's life.
fixpoint_days_reuse::fixpoint_days_reuse() {
  ++Memo().scopes;
  Memo().valid = false;
}

// The end of an inner scope also drops the result for the outer one, which costs one new
// computation and nothing else.
fixpoint_days_reuse::~fixpoint_days_reuse() {
  --Memo().scopes;
  Memo().valid = false;
}

// ---------------------------------------------------------------------------
// landuse_entry: the generic forms

bool landuse_entry::ValueForDay(const std::vector<double>& list, int day, int layer, int row,
                                int column, double altitude, double& value,
                                vegetation_fault& fault) const {
  const int n = fixpoint_count_;
  // The cell's own phenology days take precedence; altitude has no effect on this path, and no
  // fault can arise.
  if (const double* q = CellFixpointDays(layer, row, column)) {
    // Weighting by forcing sum needs both the method and a list of thresholds. If either is
    // missing, a null list is passed and the value is interpolated over the days.
    const bool by_forcing = method_ == kMethodDynamicPhenology3 && !forcing_threshold_.empty();
    const double forcing =
        by_forcing && forcing_sum_grids_ ? forcing_sum_grids_[layer][row][column] : 0;
    value = CellFixpointValue(list.data(), q, n, day,
                              by_forcing ? forcing_threshold_.data() : nullptr, forcing);
    return true;
  }
  std::vector<int>& days = WorkingDays();
  int found = 0;
  // The fault is filled by FixpointInterval, and value is left untouched.
  if (!FixpointInterval(day, CellStartDay(layer, row, column), altitude, days, found, fault))
    return false;
  // After the wrap i lies in 1..n, so both i - 1 and i are valid in days and in the list.
  const auto [i, a] = Wrap(found, day, n);
  // Until the cell's season starts the value stays at the fixpoint before.
  if ((method_ == kMethodDynamicPhenology1 || method_ == kMethodDynamicPhenology2) &&
      i == t_start_) {
    value = list[static_cast<std::size_t>(i - 1)];
    return true;
  }
  const std::size_t k = static_cast<std::size_t>(i);
  value = InterpolateLinear(days[k - 1], list[k - 1], days[k], list[k], a);
  return true;
}

bool landuse_entry::ValueForDate(const std::vector<double>& list, long day, long month, long year,
                                 int layer, double altitude, int row, int column, double& value,
                                 vegetation_fault& fault) const {
  int day_of_year = 0;
  // The && keeps the order: with a bad date, ValueForDay does not run and the fault of
  // TryGetDayOfYear stays in place.
  return TryGetDayOfYear(day, month, year, day_of_year, fault) &&
         ValueForDay(list, day_of_year, layer, row, column, altitude, value, fault);
}

bool landuse_entry::MonthlyValue(const std::vector<double>& list, long day, long month, long year,
                                 double& value, vegetation_fault& fault) const {
  // Tested before the cast to int and before the month serves as an index or is handed to
  // DaysInMonth.
  if (month < 1 || month > 12) {
    fault = {.day = day, .month = month, .year = year, .code = kMonthError};
    return false;
  }
  const int m = static_cast<int>(month);
  // The month before January is December of the previous year. In March the length of February,
  // and so the weights of the first 14 days, depends on the year.
  const int lower = m == 1 ? DaysInMonth(year - 1, 12) : DaysInMonth(year, m - 1);
  value = InterpolateMonthly(list.data(), static_cast<int>(day), m, lower, DaysInMonth(year, m));
  return true;
}

bool landuse_entry::ResistanceForDay(const std::vector<double>& list, int day, int layer, int row,
                                     int column, double altitude, double& value,
                                     vegetation_fault& fault) const {
  // Entries of the higher methods have their resistances listed by fixpoint; those up to
  // kMethodOneLine have them by month and need no fixpoints.
  if (method_ > kMethodOneLine)
    return ValueForDay(list, day, layer, row, column, altitude, value, fault);
  int month = 0;
  int month_day = 0;
  if (!MonthAndDayOfYearDay(day, month, month_day)) {
    fault = {.day = day, .code = kDayToDateError};
    return false;
  }
  // With the year fixed, day 60 is March 1 even in a leap year, where the date form sees February
  // 29. The two forms can therefore differ slightly after February.
  return MonthlyValue(list, month_day, month, kCommonYear, value, fault);
}

bool landuse_entry::ResistanceForDate(const std::vector<double>& list, long day, long month,
                                      long year, int layer, double altitude, int row, int column,
                                      double& value, vegetation_fault& fault) const {
  // Here the real year is passed on, so the month lengths of leap years count.
  if (method_ <= kMethodOneLine) return MonthlyValue(list, day, month, year, value, fault);
  return ValueForDate(list, day, month, year, layer, altitude, row, column, value, fault);
}

// ---------------------------------------------------------------------------
// landuse_entry: the family, fault forms

bool landuse_entry::TryGetRscForDay(int day, int layer, int row, int column, double altitude,
                                    double& value, vegetation_fault& fault) const {
  // The resistances (rsc_, rs_interception_, rs_evaporation_) go through ResistanceForDay and
  // ResistanceForDate, which choose between monthly and fixpoint lists.
  return ResistanceForDay(rsc_, day, layer, row, column, altitude, value, fault);
}
bool landuse_entry::TryGetRscForDate(long day, long month, long year, int layer, double altitude,
                                     int row, int column, double& value,
                                     vegetation_fault& fault) const {
  return ResistanceForDate(rsc_, day, month, year, layer, altitude, row, column, value, fault);
}
bool landuse_entry::TryGetRsInterceptionForDay(int day, int layer, int row, int column,
                                               double altitude, double& value,
                                               vegetation_fault& fault) const {
  return ResistanceForDay(rs_interception_, day, layer, row, column, altitude, value, fault);
}
bool landuse_entry::TryGetRsInterceptionForDate(long day, long month, long year, int layer,
                                                double altitude, int row, int column, double& value,
                                                vegetation_fault& fault) const {
  return ResistanceForDate(rs_interception_, day, month, year, layer, altitude, row, column, value,
                           fault);
}
bool landuse_entry::TryGetRsEvaporationForDay(int day, int layer, int row, int column,
                                              double altitude, double& value,
                                              vegetation_fault& fault) const {
  return ResistanceForDay(rs_evaporation_, day, layer, row, column, altitude, value, fault);
}
bool landuse_entry::TryGetRsEvaporationForDate(long day, long month, long year, int layer,
                                               double altitude, int row, int column, double& value,
                                               vegetation_fault& fault) const {
  return ResistanceForDate(rs_evaporation_, day, month, year, layer, altitude, row, column, value,
                           fault);
}
bool landuse_entry::TryGetAlbedoForDay(int day, int layer, int row, int column, double altitude,
                                       double& value, vegetation_fault& fault) const {
  // Albedo and the lists below have no monthly form. For a cell without fixpoint days of its own,
  // an entry without fixpoints ends in kFixpointIntervalError here, while its monthly resistances
  // can still be read.
  return ValueForDay(albedo_, day, layer, row, column, altitude, value, fault);
}
bool landuse_entry::TryGetAlbedoForDate(long day, long month, long year, int layer, double altitude,
                                        int row, int column, double& value,
                                        vegetation_fault& fault) const {
  return ValueForDate(albedo_, day, month, year, layer, altitude, row, column, value, fault);
}
bool landuse_entry::TryGetLAIForDay(int day, int layer, int row, int column, double altitude,
                                    double& value, vegetation_fault& fault) const {
  return ValueForDay(lai_, day, layer, row, column, altitude, value, fault);
}
bool landuse_entry::TryGetVCFForDay(int day, int layer, int row, int column, double altitude,
                                    double& value, vegetation_fault& fault) const {
  return ValueForDay(vcf_, day, layer, row, column, altitude, value, fault);
}
bool landuse_entry::TryGetZ0ForDay(int day, int layer, int row, int column, double altitude,
                                   double& value, vegetation_fault& fault) const {
  return ValueForDay(z0_, day, layer, row, column, altitude, value, fault);
}
bool landuse_entry::TryGetSRStemDiameterForDay(int day, int layer, int row, int column,
                                               double altitude, double& value,
                                               vegetation_fault& fault) const {
  return ValueForDay(sr_stem_diameter_, day, layer, row, column, altitude, value, fault);
}
bool landuse_entry::TryGetSRStemDiameterForDate(long day, long month, long year, int layer,
                                                double altitude, int row, int column, double& value,
                                                vegetation_fault& fault) const {
  return ValueForDate(sr_stem_diameter_, day, month, year, layer, altitude, row, column, value,
                      fault);
}
bool landuse_entry::TryGetSRResidCovrgForDay(int day, int layer, int row, int column,
                                             double altitude, double& value,
                                             vegetation_fault& fault) const {
  return ValueForDay(sr_resid_covrg_, day, layer, row, column, altitude, value, fault);
}
bool landuse_entry::TryGetSRResidCovrgForDate(long day, long month, long year, int layer,
                                              double altitude, int row, int column, double& value,
                                              vegetation_fault& fault) const {
  return ValueForDate(sr_resid_covrg_, day, month, year, layer, altitude, row, column, value,
                      fault);
}
bool landuse_entry::TryGetRootDepthForDay(int day, int layer, int row, int column, double altitude,
                                          double& value, vegetation_fault& fault) const {
  // Root depth alone adds the cell to a failure, so that LogFault can name its coordinates; a
  // fault of another kind is passed on unchanged.
  if (ValueForDay(root_depth_, day, layer, row, column, altitude, value, fault)) return true;
  // The copy keeps result, code, source and fixpoint while fault is built anew from them and the
  // cell's data.
  const vegetation_fault f = fault;
  if (f.code == kFixpointIntervalError || f.code == kFixpointDayError)
    fault = {.day = day, .result = f.result, .altitude = altitude, .code = f.code,
             .source = f.source, .fixpoint = f.fixpoint, .layer = layer, .row = row,
             .column = column, .cell = true};
  return false;
}

// ---------------------------------------------------------------------------
// landuse_entry: the family, logging forms

// Each logging form runs its fault form and throws the fault it returns.
template <auto Attempt, class... Args>
double landuse_entry::ValueOrThrow(diagnostics_log& diag, Args... args) const {
  double value = 0;
  vegetation_fault fault;
  // The arguments go on in the order given, with value and fault added at the end. A logging form
  // must therefore list them exactly as its fault form does; a row and an altitude swapped would
  // still compile, as int and double convert silently.
  if (!(this->*Attempt)(args..., value, fault)) Throw(diag, fault);
  return value;
}

double landuse_entry::GetRscForDay(diagnostics_log& diag, int day, int layer, int row, int column,
                                   double altitude) const {
  return ValueOrThrow<&landuse_entry::TryGetRscForDay>(diag, day, layer, row, column, altitude);
}
double landuse_entry::GetRscForDate(diagnostics_log& diag, long day, long month, long year,
                                    int layer, double altitude, int row, int column) const {
  // Date forms take the altitude before row and column, day forms after them.
  return ValueOrThrow<&landuse_entry::TryGetRscForDate>(diag, day, month, year, layer, altitude,
                                                        row, column);
}
double landuse_entry::GetRsInterceptionForDay(diagnostics_log& diag, int day, int layer, int row,
                                              int column, double altitude) const {
  return ValueOrThrow<&landuse_entry::TryGetRsInterceptionForDay>(diag, day, layer, row, column,
                                                                  altitude);
}
double landuse_entry::GetRsInterceptionForDate(diagnostics_log& diag, long day, long month,
                                               long year, int layer, double altitude, int row,
                                               int column) const {
  return ValueOrThrow<&landuse_entry::TryGetRsInterceptionForDate>(diag, day, month, year, layer,
                                                                   altitude, row, column);
}
double landuse_entry::GetRsEvaporationForDay(diagnostics_log& diag, int day, int layer, int row,
                                             int column, double altitude) const {
  return ValueOrThrow<&landuse_entry::TryGetRsEvaporationForDay>(diag, day, layer, row, column,
                                                                 altitude);
}
double landuse_entry::GetRsEvaporationForDate(diagnostics_log& diag, long day, long month,
                                              long year, int layer, double altitude, int row,
                                              int column) const {
  return ValueOrThrow<&landuse_entry::TryGetRsEvaporationForDate>(diag, day, month, year, layer,
                                                                  altitude, row, column);
}
double landuse_entry::GetAlbedoForDay(diagnostics_log& diag, int day, int layer, int row,
                                      int column, double altitude) const {
  return ValueOrThrow<&landuse_entry::TryGetAlbedoForDay>(diag, day, layer, row, column, altitude);
}
double landuse_entry::GetAlbedoForDate(diagnostics_log& diag, long day, long month, long year,
                                       int layer, double altitude, int row, int column) const {
  return ValueOrThrow<&landuse_entry::TryGetAlbedoForDate>(diag, day, month, year, layer, altitude,
                                                           row, column);
}
double landuse_entry::GetLAIForDay(diagnostics_log& diag, int day, int layer, int row, int column,
                                   double altitude) const {
  return ValueOrThrow<&landuse_entry::TryGetLAIForDay>(diag, day, layer, row, column, altitude);
}
double landuse_entry::GetVCFForDay(diagnostics_log& diag, int day, int layer, int row, int column,
                                   double altitude) const {
  return ValueOrThrow<&landuse_entry::TryGetVCFForDay>(diag, day, layer, row, column, altitude);
}
double landuse_entry::GetZ0ForDay(diagnostics_log& diag, int day, int layer, int row, int column,
                                  double altitude) const {
  return ValueOrThrow<&landuse_entry::TryGetZ0ForDay>(diag, day, layer, row, column, altitude);
}
double landuse_entry::GetSRStemDiameterForDay(diagnostics_log& diag, int day, int layer, int row,
                                              int column, double altitude) const {
  return ValueOrThrow<&landuse_entry::TryGetSRStemDiameterForDay>(diag, day, layer, row, column,
                                                                  altitude);
}
double landuse_entry::GetSRStemDiameterForDate(diagnostics_log& diag, long day, long month,
                                               long year, int layer, double altitude, int row,
                                               int column) const {
  return ValueOrThrow<&landuse_entry::TryGetSRStemDiameterForDate>(diag, day, month, year, layer,
                                                                   altitude, row, column);
}
double landuse_entry::GetSRResidCovrgForDay(diagnostics_log& diag, int day, int layer, int row,
                                            int column, double altitude) const {
  return ValueOrThrow<&landuse_entry::TryGetSRResidCovrgForDay>(diag, day, layer, row, column,
                                                                altitude);
}
double landuse_entry::GetSRResidCovrgForDate(diagnostics_log& diag, long day, long month, long year,
                                             int layer, double altitude, int row,
                                             int column) const {
  return ValueOrThrow<&landuse_entry::TryGetSRResidCovrgForDate>(diag, day, month, year, layer,
                                                                 altitude, row, column);
}
double landuse_entry::GetRootDepthForDay(diagnostics_log& diag, int day, int layer, int row,
                                         int column, double altitude) const {
  return ValueOrThrow<&landuse_entry::TryGetRootDepthForDay>(diag, day, layer, row, column,
                                                             altitude);
}
double landuse_entry::GetVegetationStartForDay(diagnostics_log& diag, int day, int layer, int row,
                                               int column, double altitude) const {
  // The results 0 and -1 are ordinary answers here, not failures; only a recorded fault is thrown.
  return ValueOrThrow<&landuse_entry::TryGetVegetationStartForDay>(diag, day, layer, row, column,
                                                                   altitude);
}
double landuse_entry::GetVegetationStopForDay(diagnostics_log& diag, int day, int layer, int row,
                                              int column, double altitude) const {
  return ValueOrThrow<&landuse_entry::TryGetVegetationStopForDay>(diag, day, layer, row, column,
                                                                  altitude);
}

// ---------------------------------------------------------------------------
// landuse_entry: vegetation period and n-factor

bool landuse_entry::TryGetVegetationStartForDay(int day, int layer, int row, int column,
                                                double altitude, double& value,
                                                vegetation_fault& fault) const {
  const int s = start_vegetation_period_;
  const int e = stop_vegetation_period_;
  // Answers: 0 when the entry has no vegetation period, -1 when the day does not count as a start,
  // and otherwise the day itself. The 0 is set first, so it also stands in value after a fault.
  value = 0;
  if (s == 0) return true;
  // Phases s..e - 1 belong to the period; a stop before the start wraps.
  auto opens = [&](int k) { return k >= s && (k < e || e < s); };
  if (const double* q = CellFixpointDays(layer, row, column)) {
    // Here k is the phase the cell is in. A k of 0 means that no fixpoint has been passed this
    // year, so there is no start to report.
    const int k = PassedCellFixpoint(q, fixpoint_count_, day);
    value = k > 0 && opens(k) && day >= q[k] ? day : -1;
    return true;
  }
  std::vector<int>& days = WorkingDays();
  int found = 0;
  if (!FixpointInterval(day, CellStartDay(layer, row, column), altitude, days, found, fault))
    return false;
  const auto [i, a] = Wrap(found, day, fixpoint_count_);
  const int u = days[static_cast<std::size_t>(i)];
  // The test u > 0 keeps an unset start day of -1 from being taken as reached; without it any
  // later day would satisfy a >= u.
  value = opens(i) && a >= u && u > 0 ? a : -1;
  return true;
}

bool landuse_entry::TryGetVegetationStopForDay(int day, int layer, int row, int column,
                                               double altitude, double& value,
                                               vegetation_fault& fault) const {
  const int e = stop_vegetation_period_;
  // As with the start, 0 means that the entry has no stop, and -1 that this is not the day.
  value = 0;
  if (e == 0) return true;
  if (const double* q = CellFixpointDays(layer, row, column)) {
    const int k = PassedCellFixpoint(q, fixpoint_count_, day);
    // The stop is reported on its one day only: with q[e] = 280, day 280 gives 280 and day 281
    // gives -1. A caller that steps over that day does not see it.
    value = k > 0 && k == e && day == q[e] ? day : -1;
    return true;
  }
  std::vector<int>& days = WorkingDays();
  int found = 0;
  if (!FixpointInterval(day, CellStartDay(layer, row, column), altitude, days, found, fault))
    return false;
  const auto [i, a] = Wrap(found, day, fixpoint_count_);
  // Interval e ends at fixpoint e, so the day matches only when both the interval and the day
  // agree.
  value = i == e && days[static_cast<std::size_t>(e)] == a ? a : -1;
  return true;
}

// The n-factor uses the listed days as they are, without altitude shift, start day or cell state.
// It is thus the same for all cells of a land use, and neither the memo nor the working days are
// involved.
bool landuse_entry::TryGetNFactorForDay(int day, double& value, vegetation_fault& fault) const {
  const int n = fixpoint_count_;
  // FindInterval returns at most n + 1, so n + 2 can only mean an entry without fixpoints. It is
  // chosen to fail the range test that follows.
  const int found = n < 1 ? n + 2 : FindInterval(jul_days_.data(), n, day);
  if (found > n + 1) {
    // Source 1 makes LogFault name the n-factor in its message.
    fault = {.code = kFixpointIntervalError, .source = 1, .fixpoint = found};
    return false;
  }
  const auto [i, a] = Wrap(found, day, n);
  const std::size_t k = static_cast<std::size_t>(i);
  // Up to the first fixpoint k is 1 and slot 0 of both lists is read, so slot 0 has to hold the
  // last fixpoint's day moved back a year and its value, or the curve breaks at the turn of the
  // year.
  value = InterpolateLinear(jul_days_[k - 1], n_factor_[k - 1], jul_days_[k], n_factor_[k], a);
  return true;
}

bool landuse_entry::TryGetNFactorForDate(long day, long month, long year, double& value,
                                         vegetation_fault& fault) const {
  int day_of_year = 0;
  // The date only supplies the day of the year; a fault in it ends the call before the lists are
  // read.
  return TryGetDayOfYear(day, month, year, day_of_year, fault) &&
         TryGetNFactorForDay(day_of_year, value, fault);
}

double landuse_entry::GetNFactorForDay(diagnostics_log& diag, int day) const {
  // No cell is passed, so a fault logged from here carries no coordinates.
  return ValueOrThrow<&landuse_entry::TryGetNFactorForDay>(diag, day);
}

double landuse_entry::GetNFactorForDate(diagnostics_log& diag, long day, long month,
                                        long year) const {
  return ValueOrThrow<&landuse_entry::TryGetNFactorForDate>(diag, day, month, year);
}

}  // namespace tavro
