// abflussmodellklasse (see abfluss.h): the routed-discharge table, the
// observed discharge file with its window of 21 records (the current step
// in row 10, ten past and ten coming), and the goodness-of-fit sums for the
// time shifts -10..10 steps.
//
// Observed discharge file: header lines, then "year month day hour" and one
// value column per gauge, one record per time step from the model start on,
// in the unit of the table (mm per step or m³/s). Values of 0 or below are
// missing.
#include <cmath>
#include <cstring>

#include "core/gridfile.h"
#include "core/calendar.h"
#include "core/ctlread.h"
#include "core/diaglog.h"
#include "core/errcodes.h"
#include "routing/abfluss.h"
#include "settings/gensect.h"

namespace tavro {

namespace {
std::size_t At(int i) { return static_cast<std::size_t>(i); }
int Year4(std::int32_t year) { return year <= 999 ? year + 1900 : year; }

void AddPair(fit_sums& s, double simulated, double observed) {
  const double d = simulated - observed;
  s.pairs += 1;
  s.difference_sum += d;
  s.difference_squares += d * d;
  s.observations += 1;
  s.observed_sum += observed;
  s.observed_squares += observed * observed;
}
}  // namespace

void abflussmodellklasse::SetUpStatistics(statistics_registry* registry, int capacity) {
  registry_ = registry;
  table_zones_.assign(zone_table_, zone_table_ + zone_count_ + 1);
  int error = 0;
  table_ = std::make_unique<routstatistic>(error, diag_, nullptr, 1, 1, table_zones_.data(),
                                           abfrel_[0], zone_count_, table_code_, 5, table_name_,
                                           output_directory_, output_list_count_,
                                           output_list_codes_);
  if (error) throw error;
  FindSection("[output_interval]", true);
  // The third value, found by the rule the settings read the section by:
  // read by a rule of its own, a blank line would give another line's value.
  const output_interval_value unit =
      ReadOutputIntervalValues(control_file_)[kRoutedDischargeUnit];
  if (unit.word.empty() && unit.offset >= 0) {
    *diag_ << "FATAL: " << ControlFilePlace(unit.offset) << ": the line \""
           << ReadableText(unit.line)
           << "\" stands where the unit of routed discharge is due (the third value of the "
              "section: 0 mm per time step, 1 m3/s): a line missing?"
           << kEndEntry;
    throw kErrControlFile;
  }
  std::fseek(control_file_, unit.offset < 0 ? 0 : unit.offset,
             unit.offset < 0 ? SEEK_END : SEEK_SET);
  ReadValueWord(control_file_, &unit_code_, "unit of routed discharge in ");
  // Any other code would write mm under a header that names no unit, and
  // compare them with observations that may be in m3/s.
  if (unit_code_ != 0 && unit_code_ != 1)
    RefuseValue(std::to_string(unit_code_), "unit code of routed discharge",
                "is none of the codes 0 (mm per time step over the subbasin) and 1 (m3/s)");
  const char* title = unit_code_ == 0 ? "routed discharge [mm per subbasin] "
                                      : "routed discharge [ m3 per sec ] ";
  observed_record_ = table_->WriteHeader(title, module_name_, registry, capacity);
}

void abflussmodellklasse::OpenObserved() {
  // Only the word "none" means no file: any other name that cannot be
  // opened is a typo or a missing file, not a run without comparison.
  if (observed_name_ == kNoObservedFile) {
    *diag_ << "INFO: no observed discharge file (\"none\")\nRouting will be done without "
              "comparison to observed discharge data!"
           << kEndEntry;
    if (observed_substitution_ != 0)
      *diag_ << "WARNING: " << observed_name_place_
             << ": flow control 2 substitutes observed discharge, but there is no observed "
                "discharge file (\"none\"): the routing runs as with flow control 1"
             << kEndEntry;
    end_counter_ = 10;
    observed_substitution_ = 0;
    return;
  }
  observed_ = std::make_unique<table_file>(diag_);
  table_file& r = *observed_;
  r.Open(observed_name_, 1000000);
  if (r.State() == kTableNotFound) {
    *diag_ << "FATAL: " << observed_name_place_
           << ": error opening the observed discharge file " << observed_name_ << " (give \"none\" for a run without observed discharge)" << InputOpenFailure(observed_name_)
           << kEndEntry;
    throw kObservedNotOpened;
  }
  if (r.State() == kTableReadError) FailObservedUnreadable(r);
  // Records written right-aligned before the first one at the line's start
  // are header lines: the comparison would start later, or never.
  if (r.IndentedHeaderLines() > 0)
    *diag_ << "WARNING: observed discharge file " << observed_name_ << ", line "
           << static_cast<long long>(r.IndentedHeaderLine()) << ": \"" << r.IndentedHeaderText()
           << "\""
           << (r.IndentedHeaderLines() > 1
                   ? " and " + std::to_string(r.IndentedHeaderLines() - 1) + " further line(s)"
                   : std::string())
           << " begin with a blank before their digits, which makes them header lines, not "
              "records: a record's year stands at the start of its line"
           << kEndEntry;
  CheckObservedDates();
  observed_open_ = true;
  observed_columns_ = static_cast<int>(r.ValueCount());
  for (std::size_t i = 1; i < observed_column_.size(); ++i) {
    int& c = observed_column_[i];
    if (c <= observed_columns_) continue;
    *diag_ << "WARNING: " << observed_name_place_ << ": subbasin "
           << static_cast<int>(zone_table_[i].code) << " is given column " << c << " of "
           << observed_name_ << ", which has " << observed_columns_
           << " value column(s): the subbasin is not compared" << kEndEntry;
    c = 0;
  }
  window_.assign(At(kFitShifts), std::vector<double>(At(observed_columns_ + 1), 0.0));
  end_counter_ = 0;
  r.SetCursor(-1);
  while (true) {
    r.NextRecord();
    if (r.State() == kTablePastEnd) {
      ++end_counter_;
      break;
    }
    std::int32_t y, m, d, h;
    r.GetDate(y, m, d, h);
    if (Year4(y) == routing_start_.year && m == routing_start_.month &&
        d == routing_start_.day && h == routing_start_.hour)
      break;
  }
  for (int row = kMaxFitShift; row < kFitShifts; ++row) {
    if (r.State() == kTablePastEnd) ++end_counter_;
    for (int c = 1; c <= observed_columns_; ++c) window_[At(row)][At(c)] = r.GetValue(c - 1);
    r.NextRecord();
  }
  for (int row = 0; row < kMaxFitShift; ++row) window_[At(row)] = window_[At(kMaxFitShift)];
  observed_current_ = window_[At(kMaxFitShift)];
  std::int32_t y, m, d, h;
  r.GetDate(y, m, d, h);
  observed_date_ = {h, d, m, Year4(y)};
}

void abflussmodellklasse::FailObservedUnreadable(const table_file& reader) const {
  FailSeriesLine(*diag_, "error analysing or reading observed discharge file", reader, "",
                 "as 0 or below", kObservedUnreadable);
}

// Every record is a date of the calendar, later than the one before, and
// from the model start date on one time step after it: a record moved,
// swapped or missing would pair every later observation with another step
// and shift every lagged fit unseen. The whole file is read once here,
// before anything is routed, so that a bad line late in it ends the run at
// its start.
void abflussmodellklasse::CheckObservedDates() const {
  table_file scan(diag_);
  scan.Open(observed_name_, 1000000);
  const model_date& s = routing_start_;
  bool started = false;
  long long previous = 0;
  long long previous_gap = -1;  // minutes between the two records before
  std::int64_t previous_line = 0;
  std::string previous_date;
  // A file that keeps a pace of its own was written for another step: then
  // the section's time step is at fault, not the record. The pace is that
  // of the records before, or, at the file's first interval, that of the
  // next one: until then the record's fault is held.
  long long held_gap = -1;
  std::string held_fault;
  const auto fail_step = [&](long long gap, const std::string& pair) {
    *diag_ << "FATAL: " << step_place_ << ": the time step " << RoundTripText(header_.time_step)
           << " min of " << module_name_ << " is not the step of its observed discharge file "
           << observed_name_ << ", whose records follow each other every " << gap << " min ("
           << pair << "); the step must be that of the input data" << kEndEntry;
    throw kErrControlFile;
  };
  const auto fail_held = [&] {
    *diag_ << held_fault << kEndEntry;
    throw kObservedDateFault;
  };
  for (; scan.State() == kTableMoreChunks || scan.State() == kTableLastChunk; scan.NextRecord()) {
    std::int32_t y, m, d, h;
    scan.GetDate(y, m, d, h);
    const long year = Year4(y);
    const std::string date = std::to_string(y) + " " + std::to_string(m) + " " +
                             std::to_string(d) + " " + std::to_string(h);
    const auto fault = [&](const std::string& why) {
      return "FATAL: observed discharge file " + observed_name_ + ", line " +
             std::to_string(static_cast<long long>(scan.RecordLine())) + ": the date " + date +
             " (year month day hour) " + why;
    };
    const auto fail = [&](const std::string& why) {
      *diag_ << fault(why) << kEndEntry;
      throw kObservedDateFault;
    };
    if (!IsValidRecordDate(year, m, d, h))
      fail("is no date of the calendar (year 1..9999, month 1..12, a day of the month, hour "
           "0..24)");
    const long long minutes = static_cast<long long>(DayNumber(year, m, d)) * 1440 + h * 60LL;
    const long long gap = minutes - previous;
    const std::string pair = previous_date + ", line " + std::to_string(previous_line) + ", and " +
                             date + ", line " +
                             std::to_string(static_cast<long long>(scan.RecordLine()));
    if (!held_fault.empty()) {
      if (gap == held_gap) fail_step(gap, pair);
      fail_held();
    }
    const std::string before =
        "the record before it (" + previous_date + ", line " + std::to_string(previous_line) + ")";
    if (previous_line > 0 && minutes <= previous)
      fail(std::string(minutes == previous ? "repeats" : "lies before") + " the date of " +
           before + ": records must follow each other in time");
    if (started && static_cast<double>(gap) != header_.time_step) {
      if (gap == previous_gap) fail_step(gap, pair);
      const std::string why = "follows " + before + " after " + std::to_string(gap) +
                              " min, not after one time step of " +
                              std::to_string(std::lround(header_.time_step)) +
                              " min: from the model start date on, each time step has its "
                              "record (is one missing, moved or out of order?)";
      if (previous_gap >= 0) fail(why);
      held_gap = gap;
      held_fault = fault(why);
    }
    if (previous_line > 0) previous_gap = gap;
    if (!started) started = year == s.year && m == s.month && d == s.day && h == s.hour;
    // A value no river reaches is a typo (a lost decimal point, a code), not
    // a flood: it would outweigh every other pair of the fit. Missing values
    // are written as 0 or below. The bound holds in either unit of the
    // table: in mm per step it is a kilometre of water.
    for (std::int64_t c = 0; c < scan.ValueCount(); ++c) {
      const double q = scan.GetValue(c);
      if (q <= kMaxRiverDischarge) continue;
      *diag_ << "FATAL: observed discharge file " << observed_name_ << ", line "
             << static_cast<long long>(scan.RecordLine()) << " (" << date << "), value column "
             << c + 1 << ": " << q << " lies above " << kMaxRiverDischarge
             << ", which no river carries (m3/s, or mm per step); a missing value is written "
                "as 0 or below"
             << kEndEntry;
      throw kObservedDateFault;
    }
    previous = minutes;
    previous_line = scan.RecordLine();
    previous_date = date;
  }
  if (scan.State() == kTableReadError) FailObservedUnreadable(scan);
  if (!held_fault.empty()) fail_held();
  // A file that ends before the run does (cut short, or the rest not yet
  // copied) leaves the last steps out of every fit: say so once, here.
  const model_date& e = EndDate();
  if (started && e.year > 0 && IsValidRecordDate(e.year, e.month, e.day, e.hour) &&
      previous < static_cast<long long>(DayNumber(e.year, e.month, e.day)) * 1440 + e.hour * 60LL)
    *diag_ << "WARNING: observed discharge file " << observed_name_ << " ends with the record of "
           << previous_date << " (line " << static_cast<long long>(previous_line)
           << "), before the model end " << e.day << "." << e.month << "." << e.year << ", "
           << e.hour << " h: the steps after it are not compared with observed discharge"
           << kEndEntry;
  if (!started)
    *diag_ << "WARNING: observed discharge file " << observed_name_
           << " holds no record of the model start date " << s.day << "." << s.month << "."
           << s.year << ", " << s.hour << " h: no step is compared with observed discharge"
           << kEndEntry;
}

// Routed discharge of subbasin i in the unit of the table.
double abflussmodellklasse::TableValue(int i) const {
  const double q = discharge_[0][At(i)];
  if (unit_code_ != 1) return q;
  double value = q * abfrel_[0][0] * abfrel_[0][i] * 16.6666667 / header_.time_step;
  const int d = target_[2][i];
  if (d > 0) value /= Description(d).TgFactor();
  return value;
}

void abflussmodellklasse::CompareObserved(long, long, long, long) {
  if (end_counter_ > 9) return;
  ++comparison_steps_;
  const bool all = (table_code_ >= 2000 && table_code_ <= 2999) ||
                   (table_code_ >= 4000 && table_code_ <= 4999);
  const bool listed = table_code_ >= 5000 && table_code_ <= 6999;
  const int listed_index =
      listed && output_list_count_ > 0 && output_list_codes_[1] >= 0 &&
              output_list_codes_[1] <= largest_zone_code_
          ? zone_code_index_[output_list_codes_[1]]
          : 0;
  double* observed_values =
      observed_record_ > 0 && registry_ ? registry_[observed_record_].current_values : nullptr;
  for (int i = 1; i <= zone_count_; ++i) {
    const int column = observed_column_[At(i)];
    if (observed_values && (all || (listed && i == listed_index)))
      observed_values[i] = column > 0 ? window_[At(kMaxFitShift + 1)][At(column)] : 0.0;
    if (column < 1 || comparison_steps_ <= r_offset_) continue;
    const double simulated = TableValue(i);
    for (int k = 0; k < kFitShifts; ++k) {
      const double observed = window_[At(k)][At(column)];
      if (observed <= 0) continue;
      AddPair(fit_linear_[At(k)][At(i)], simulated, observed);
      if (simulated > 0)
        AddPair(fit_log_[At(k)][At(i)], std::log(simulated), std::log(observed));
    }
  }
}

void abflussmodellklasse::MoveObservedWindow(long year, long month, long day, long hour) {
  if (end_counter_ > 9)
    *diag_ << "INFO: observed runoff: actual date " << day << "." << month << "." << year << " "
           << hour << "h not found (end of discharge file at " << observed_date_.day << "."
           << observed_date_.month << "." << observed_date_.year << ", " << observed_date_.hour
           << "h)" << kEndEntry;
  std::vector<double> oldest = std::move(window_[0]);
  for (int k = 0; k + 1 < kFitShifts; ++k) window_[At(k)] = std::move(window_[At(k + 1)]);
  window_[At(kFitShifts - 1)] = std::move(oldest);
  std::vector<double>& last = window_[At(kFitShifts - 1)];
  if (end_counter_ <= 9) {
    table_file& r = *observed_;
    for (int c = 1; c <= observed_columns_; ++c) last[At(c)] = r.GetValue(c - 1);
    r.NextRecord();
    if (r.State() == kTablePastEnd) {
      *diag_ << "INFO: end of discharge file reached!" << kEndEntry;
      ++end_counter_;
    } else {
      std::int32_t y, m, d, h;
      r.GetDate(y, m, d, h);
      observed_date_ = {h, d, m, Year4(y)};
    }
  } else {
    std::fill(last.begin(), last.end(), 0.0);
  }
  std::copy(window_[At(kMaxFitShift)].begin(), window_[At(kMaxFitShift)].end(),
            observed_current_.begin());
}

void abflussmodellklasse::WriteRoutedStatistics(long year, long month, long day, long hour) {
  if (!table_) return;
  table_->BeginStep();
  for (int i = 1; i <= zone_count_; ++i) table_->AddValue(0, 0, i, TableValue(i), 1.0);
  table_->EndRoutingStep(year, month, day, hour);
}

void abflussmodellklasse::WriteTracerStatistics(long year, long month, long day, long hour) {
  for (int t = 1; t <= tracer_count_; ++t) {
    zonalstatistic& s = *tracer_tables_[At(t)];
    s.BeginStep();
    for (int i = 1; i <= zone_count_; ++i) s.AddValue(0, 0, i, discharge_[At(t)][At(i)], 1.0);
    s.EndStep(year, month, day, hour);
  }
}

}  // namespace tavro
