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

#include "core/ctlread.h"
#include "core/diaglog.h"
#include "routing/abfluss.h"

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
  std::string line;
  for (int k = 0; k < 2; ++k)
    if (!ReadControlLine(control_file_, line))
      ThrowControlFileError("unit of routed discharge", "[output_interval]");
  ReadValue(control_file_, "%d", &unit_code_, "unit of routed discharge in ", line_a_);
  const char* title = unit_code_ == 0   ? "routed discharge [mm per subbasin] "
                      : unit_code_ == 1 ? "routed discharge [ m3 per sec ] "
                                        : "routed discharge (unknown measure)";
  observed_record_ = table_->WriteHeader(title, module_name_, registry, capacity);
}

void abflussmodellklasse::OpenObserved() {
  observed_ = std::make_unique<table_file>(diag_);
  table_file& r = *observed_;
  r.Open(observed_name_, 1000000);
  if (r.State() == kTableNotFound) {
    *diag_ << "INFO: error opening " << observed_name_
           << "\nRouting will be done without comparison to observed discharge data!"
           << kEndEntry;
    end_counter_ = 10;
    observed_substitution_ = 0;
    observed_.reset();
    return;
  }
  if (r.State() == kTableReadError) {
    *diag_ << "FATAL: error analysing or reading " << observed_name_ << " at row "
           << r.ErrorLine()
           << " or before \n(e.g. due to wrong formatting or wrong number of columns or start "
              "date not found)"
           << kEndEntry;
    throw kObservedUnreadable;
  }
  observed_open_ = true;
  observed_columns_ = static_cast<int>(r.ValueCount());
  for (int& c : observed_column_)
    if (c > observed_columns_) c = 0;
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
