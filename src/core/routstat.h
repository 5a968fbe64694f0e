// routstatistic: the statistics table of routed discharge per subbasin
// (gauge), with the goodness of fit of the simulation appended at the end of
// the run.
//
// Inputs: per step the routed discharge of every subbasin, added into the
// subbasin's zone entry between BeginStep and EndRoutingStep (AddValue(0, 0,
// zone index, discharge, 1.0) adds exactly that); at the end of the run the
// routing model's goodness-of-fit sums, linear and of natural logarithms,
// for the time shifts -10..10 steps. Output: the table file
//   line 1  "YY\tMM\tDD\tHH" + per zone column "\t\"<code>\""   (no total)
//   line 2  "<name>_submodel:<module name>"
//   line 3  "--\t--\t--\t--" + per zone column "\t<creator's area share %.7f>"
//   then one line per completed interval (date and zone values), then four
//   tables of 21 rows: linear and logarithmic R-square, linear and
//   logarithmic coefficient of variation, with one decimal fewer than the
//   table's precision; "----------------------" before each and after the
//   last. Discharge keeps the routing model's unit (mm or m³/s).
//
// Besides its own registry record the table registers a second one, titled
// "observed Runoff", right after it: the routing model writes the observed
// discharge of gauge k into element k of that record's current values every
// step, so that the external coupling can read observed discharge by title.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/zonestat.h"

namespace tavro {

// The six running sums of one gauge and one time shift from which the
// goodness of fit follows; the routing model accumulates them over the run
// (for the logarithmic measures over the natural logarithms of discharge).
struct fit_sums {
  double pairs = 0;               // n_p: compared pairs of observation and simulation
  double difference_sum = 0;      // S_d: sum of the differences
  double difference_squares = 0;  // Q_d: sum of the squared differences
  double observations = 0;        // n_o: number of observations
  double observed_sum = 0;        // S_o: sum of the observations
  double observed_squares = 0;    // Q_o: sum of the squared observations
};

// Time shifts of the goodness-of-fit tables: -10..10 steps; the sums of
// shift s are entry s + kMaxFitShift.
inline constexpr int kMaxFitShift = 10;
inline constexpr int kFitShifts = 2 * kMaxFitShift + 1;

// Written for a measure that the sums cannot give.
inline constexpr double kNoFit = -9999.0;

struct fit_measures {
  double r_square = kNoFit;        // 1 - mean squared difference / observed variance
  double variation_coeff = kNoFit;  // 1 - variance of the differences / observed variance
};

// The two measures of one gauge and shift. Both are kNoFit when fewer than
// three pairs were compared or the observations do not vary (fewer than
// three of them, or all equal to round-off): a gauge without data must not
// show a perfect fit. A perfect simulation gives 1 for both, a simulation off
// by a constant gives coefficient of variation 1.
fit_measures FitMeasures(const fit_sums& s);

class routstatistic : public zonalstatistic {
 public:
  // The arguments of zonalstatistic, with area_shares (indices 1..zone
  // count, the creator's, not owned; read when the header is written)
  // after the zone table. error is 0, or 1 when construction fails.
  routstatistic(int& error, diagnostics_log* diag, grid rel_cell_area, int rel_rows, int rel_cols,
                zone_record* zone_table, const double* area_shares, int zone_count, int statcode,
                int precision, const std::string& file_name, const char* output_directory,
                int output_list_length, const int* output_list_codes,
                double value_nodata = -9999.0);

  // Creates the file, writes the three header lines, registers the table in
  // the first free record below capacity and the observed discharge in the
  // record right after it. Returns the index of the observed-discharge
  // record, or 0 when there is none: the table is inactive, or (with a
  // WARNING) the record after the table's own is taken or beyond capacity.
  // Record 0 can never hold observed discharge, since it always follows the
  // table's own record, so 0 is unambiguous; the caller must not write
  // observed values through it. (zonalstatistic::WriteHeader gives the
  // table's own record or -1 instead.)
  int WriteHeader(const std::string& name, const std::string& module_name,
                  statistics_registry* registry, int capacity) override;
  // Frees the observed-discharge record's arrays, then everything
  // zonalstatistic::Release frees (writing what is buffered first).
  void Release() override;

  // Appends the four goodness-of-fit tables, after the buffered lines.
  // linear and logarithmic hold kFitShifts pointers each (shift + 10), each
  // to the sums of zone indices 1..zone count (index 0 unused). A missing
  // array (nullptr) counts as sums without pairs. Called once, before
  // Release.
  virtual void WriteGoodnessOfFit(const fit_sums* const* linear,
                                  const fit_sums* const* logarithmic);
  // The routing model's end of step, in place of EndStep: completes a line
  // after every N steps, without a total column.
  virtual void EndRoutingStep(long year, long month, long day, long hour);

  // --- read access ---------------------------------------------------------------
  const statistics_registry& ObservedDescriptor() const { return observed_; }

 private:
  const double* creator_shares_ = nullptr;  // 1..zone count, not owned

  // The observed-discharge record: columns 1..column count of each array.
  statistics_registry observed_;
  std::vector<double> observed_values_;
  std::vector<double> observed_exchange_sums_;
  std::vector<double> observed_area_shares_;
  std::vector<char> observed_title_;  // 500 bytes, "observed Runoff"
  std::vector<std::int64_t> observed_zone_codes_;
};

}  // namespace tavro
