// Output by write code: the kernels of modelobject::WriteGridOutput and
// modelobject::WriteStackOutput (gridout.cpp).
//
// A writecode c says which outputs of a registered grid are written and when:
//   c % 10          current values: 1 every step, 2 every step date-stamped,
//                   3 at the run end, 4 at day ends, 5 at day ends stamped,
//                   6 at month ends stamped, 7 at the year end stamped,
//                   8 every step as "<output name>.filled";
//   (c / 10) % 10   sum (1-4) or mean (5-8) over run, year, month, day;
//   (c / 100) % 10  1 minimum, 2 maximum, 3 both, over the run;
//   (c / 1000) % 10 2 mean, other values above 0 sum over the vegetation period.
// Times come from the step's model_date; the day ends when hour plus the
// whole hours of min_to_int_end make 24; month ends follow the Gregorian
// calendar (core/calendar.h).
//
// Names: the "base" of a file name is its directory part followed by the
// file part cut before its first '.', e.g. "out/etp.asc" -> "out/etp".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/modelobj.h"

namespace tavro {

// --- times ---------------------------------------------------------------------

// The day ends when hour + the whole hours of the shift from the data's hour
// stamp to the end of the step make 24 (hourly steps with a 60-minute shift
// end the day at hour 23).
bool IsDayEnd(const model_date& d, double min_to_int_end_hours);
// Day end on the last day of the month (29 February in Gregorian leap years).
bool IsMonthEnd(const model_date& d, double min_to_int_end_hours);
// Day end on 31 December.
bool IsYearEnd(const model_date& d, double min_to_int_end_hours);
// Whether the buffered table and point lines are written after the step
// (step): it ends a simulated day, or, for data whose steps never end one
// (hour stamps 0..23 with no shift), its date differs from that of the step
// before (before) while that step's lines are still held (lines_held).
bool DayLinesDue(const model_date& step, const model_date& before, bool lines_held,
                 double min_to_int_end_hours);

struct output_times {
  bool day_end = false;
  bool month_end = false;
  bool year_end = false;
  bool run_end = false;
};
output_times OutputTimes(const model_date& d, double min_to_int_end_hours, bool run_end);

// Whether the current-output code writes the data grid at these times.
bool CurrentOutputDue(int current_code, const output_times& t);
// Codes that write under a date-stamped name (2, 5, 6, 7) or as ".filled"
// (8) write the plain name once more at the run end; a restart's state
// (restart_state) of any code but 0 too, unless the step wrote it already:
// a day-end code in a run that ends within a day would leave the last day
// end's state for the restart to read.
bool IsDateStampedCode(int current_code);
bool WritesPlainAtRunEnd(int current_code, bool restart_state = false);
// Whether a stack with this current-output code writes at these times
// (1, 2 always; 3 at the run end; 4, 5 at day ends; others never).
// WriteStackOutput writes a restart's state stack of any code but 0 once
// more at a run end that writes it otherwise not.
bool StackOutputDue(int current_code, const output_times& t);
// Whether the sum/mean of this code is due: 1, 5 run end; 2, 6 year end;
// 3, 7 month end; 4, 8 day end.
bool SumOutputDue(int sum_code, const output_times& t);
inline bool IsMeanCode(int sum_code) { return sum_code >= 5 && sum_code <= 8; }

// --- names -----------------------------------------------------------------------

// Directory part (through the last '/') and the file part cut before its
// first '.'.
std::string OutputFileBase(std::string_view name);
// "<dir><base>_YYYYMMDD.HHH" with the file part's base cut to at most
// max_base_chars characters; a repeat above 0 appends "_NNN".
std::string DateStampedName(std::string_view name, const model_date& d, long repeat,
                            std::size_t max_base_chars = std::string_view::npos);
// Name of a sum or mean output from the base of the sum file name:
// ".sum"/".mit" (run), "_YY00" (year), "_YYMM" (month), "_YYMM.DDs"/"m" (day).
std::string SumOutputName(std::string_view base, int sum_code, const model_date& d);
// "<base>_00YY_vegper.mit" (code 2) or ".sum" (any other code), YY = year % 100.
std::string VegetationPeriodName(std::string_view base, int vegper_code, long year);
// The layer number of the vegetation grids of an output: the text after
// "_Layer_" up to the first '.', or "1" without "_Layer_".
std::string VegetationLayerSuffix(std::string_view output_name);

// The files a registered record writes by its codes, without the output
// directory: names as they are, and for the names that carry the step's date
// one pattern with the date as "<date>" ("<yy>", "<yymm>", "<dd>", "<yyyy>"),
// so that two records whose outputs share names share a pattern. A record
// with a stack gets the names of its stack output (its current values under
// its file name), any other those of its grid output.
std::vector<std::string> OutputFilePatterns(const grid_record& record);

// --- cell kernels ------------------------------------------------------------------

// A cell of the catchment that this instance owns: zone cell above nodata and
// region cell (when there is a region grid) equal to the process number.
inline bool IsOwnCatchmentCell(double zone, double nodata, const double* region_cell,
                               int process) {
  return zone > nodata && (!region_cell || *region_cell == static_cast<double>(process));
}
inline double AccumulateSum(double sum, double value, bool catchment, double nodata) {
  return catchment ? sum + value : nodata;
}
// Inside the vegetation period (start reached, stop not yet) a valid value is
// added.
inline double AccumulateVegetationPeriod(double sum, double value, double start, double stop,
                                         double nodata) {
  return (start >= 0 && stop <= 0 && value != nodata) ? sum + value : sum;
}
// Mean of a vegetation-period sum over its duration in steps; a cell whose
// period has not begun has no mean.
inline double VegetationPeriodMean(double sum, double duration, double nodata) {
  return duration > 0 ? sum / duration : nodata;
}

}  // namespace tavro
