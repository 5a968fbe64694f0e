// routstatistic: routed discharge per subbasin and the goodness of fit of
// the simulation (see routstat.h).
//
// The step sums of a subbasin live in the zone table copy as in
// zonalstatistic: weighted_cells holds the weight sum, cell_count the
// weighted value sum and second_weighted_cells the area weight sum.
#include "core/routstat.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

#include "core/diaglog.h"
#include "core/outclaim.h"
#include "core/outfail.h"
#include "core/sigguard.h"
#include "core/zonerec.h"

namespace tavro {

namespace {

constexpr std::size_t kObservedTitleBytes = 500;
constexpr const char* kObservedTitle = "observed Runoff";
constexpr const char* kFitSeparator = "----------------------\n";

// Relative size below which the spread of the observations is taken for
// round-off: constant observations (a gauge that reads one value all run)
// leave Q_o - S_o²/n_o at some 1e-16..1e-13 of Q_o (growing with the run's
// length), positive or negative, rather than exactly 0. Real discharge
// varies by far more: this flags only a coefficient of variation below 1e-5.
constexpr double kVarianceRoundOff = 1e-10;

// The labels of the four tables, for every shift and for shift 0.
struct fit_table {
  const char* label;
  const char* label_shift0;
  bool logarithmic;
  bool r_square;
};
constexpr fit_table kFitTables[] = {
    {"lin. R-square", "LIN. R-SQUARE", false, true},
    {"log. R-square", "LOG. R-SQUARE", true, true},
    {"coeff.var.lin", "COEFF.VAR.LIN", false, false},
    {"coeff.var.log", "COEFF.VAR.LOG", true, false},
};

}  // namespace

fit_measures FitMeasures(const fit_sums& s) {
  fit_measures m;
  const double n_p = s.pairs;
  const double n_o = s.observations;
  if (n_p <= 2 || n_o <= 2) return m;
  const double spread = s.observed_squares - s.observed_sum * s.observed_sum / n_o;
  if (!(spread > kVarianceRoundOff * s.observed_squares)) return m;
  const double observed_variance = spread / (n_o - 1);
  const double difference_variance =
      (s.difference_squares - s.difference_sum * s.difference_sum / n_p) / (n_p - 1);
  m.r_square = 1.0 - (s.difference_squares / (n_p - 1)) / observed_variance;
  m.variation_coeff = 1.0 - difference_variance / observed_variance;
  return m;
}

routstatistic::routstatistic(int& error, diagnostics_log* diag, grid rel_cell_area, int rel_rows,
                             int rel_cols, zone_record* zone_table, const double* area_shares,
                             int zone_count, int statcode, int precision,
                             const std::string& file_name, const char* output_directory,
                             int output_list_length, const int* output_list_codes,
                             double value_nodata)
    : zonalstatistic(error, diag, rel_cell_area, rel_rows, rel_cols, zone_table, zone_count,
                     statcode, precision, file_name, output_directory, output_list_length,
                     output_list_codes, value_nodata),
      creator_shares_(area_shares) {
  if (error != 0 || !Active()) return;
  // No total column: a line holds the zone columns alone (none in the
  // total-only modes). The line buffer keeps the width the base sized it for.
  columns_ -= 1;
  descriptor_.column_count = columns_;
  descriptor_.total_column = 0;

  const std::int64_t observed_columns =
      (mode_ == 1 || mode_ == 3) ? 1 : AllZonesMode() ? zone_count_ : output_list_length_;
  try {
    const std::size_t width = static_cast<std::size_t>(observed_columns) + 2;
    observed_values_.assign(width, 0.0);
    observed_exchange_sums_.assign(width, 0.0);
    observed_area_shares_.assign(width, 0.0);
    observed_zone_codes_.assign(width, 0);
    observed_title_.assign(kObservedTitleBytes, '\0');
  } catch (const std::bad_alloc&) {
    if (diag_) *diag_ << "FATAL: no free memory in routstatistic::routstatistic " << kEndEntry;
    error = 1;
    initialised_ = 0;
    FreeBuffers();
    mode_ = -1;
    return;
  }
  std::snprintf(observed_title_.data(), observed_title_.size(), "%s", kObservedTitle);
  observed_.column_count = observed_columns;
  observed_.current_values = observed_values_.data();
  observed_.exchange_sums = observed_exchange_sums_.data();
  observed_.area_shares = observed_area_shares_.data();
  observed_.title = observed_title_.data();
  observed_.zone_codes = observed_zone_codes_.data();
  observed_.total_column = 0;
}

int routstatistic::WriteHeader(const std::string& name, const std::string& module_name,
                               statistics_registry* registry, int capacity) {
  if (!Active()) return 0;
  sigint_guard guard(sigint_after::kDefaultAction);
  ClaimOutputFile(file_name_, "the statistics table \"" + name + "\" of " + module_name);
  OpenFile("w");

  int observed_record = 0;
  if (registry && !current_values_.empty())
    for (int i = 0; i < capacity; ++i)
      if (!registry[i].current_values) {
        registry[i] = descriptor_;
        const int next = i + 1;
        if (next < capacity && !registry[next].current_values && !observed_values_.empty()) {
          registry[next] = observed_;
          observed_record = next;
        }
        break;
      }

  // No total column: the routed discharge of subbasins does not add up.
  WriteHeaderLines(name, module_name, false,
                   [&](int zone) { return creator_shares_ ? creator_shares_[zone] : 0.0; });
  // The observed discharge shares the layout of the routed one.
  for (int k = 1; k <= ZoneColumns(); ++k) {
    observed_values_[k] = 0;
    observed_exchange_sums_[k] = 0;
    observed_zone_codes_[k] = zone_codes_[k];
    observed_area_shares_[k] = area_shares_[k];
  }
  CloseFile();

  if (observed_record == 0 && diag_)
    *diag_ << "WARNING: no room in the statistics registry for the observed discharge of "
           << file_name_ << "; the external coupling cannot read it" << kEndEntry;
  return observed_record;
}

void routstatistic::EndRoutingStep(long year, long month, long day, long hour) {
  if (!Active()) return;
  const int n = steps_per_line_;
  if (n <= 1 && step_counter_ != n) return;
  const bool interval = n > 1;
  // Fold the interval so far into the step sums. The mean modes divide the
  // interval's discharge sum by its weight sum; the sum modes by the weight
  // of this step alone, which turns the quotient into a sum over the steps.
  if (interval) {
    for (int i = 1; i <= zone_count_; ++i) {
      zone_record& e = zone_table_[i];
      e.cell_count += interval_values_[i];
      if (MeanMode()) {
        e.weighted_cells += interval_weights_[i];
        e.second_weighted_cells += interval_areas_[i];
      }
    }
    if (step_counter_ != n) {
      for (int i = 0; i <= zone_count_; ++i) {
        interval_weights_[i] = zone_table_[i].weighted_cells;
        interval_values_[i] = zone_table_[i].cell_count;
        interval_areas_[i] = zone_table_[i].second_weighted_cells;
      }
      return;
    }
  }

  double* const line = BeginLine(year, month, day, hour);
  observed_.year = year;
  observed_.month = month;
  observed_.day = day;
  observed_.hour = hour;

  for (int i = 1; i <= zone_count_; ++i) {
    const zone_record& e = zone_table_[i];
    const bool written =
        AllZonesMode() ||
        (ListedZonesMode() && values_in_line_ < static_cast<std::uint64_t>(output_list_length_) &&
         output_list_map_[values_in_line_ + 1] == i);
    if (!written) continue;
    // The mean over the area weights; 0 for a subbasin that got no value.
    const double value = e.weighted_cells > 0 && e.second_weighted_cells != 0
                             ? e.cell_count / e.second_weighted_cells
                             : 0.0;
    const std::uint64_t column = ++values_in_line_;
    line[column] = current_values_[column] = value;
  }

  if (interval) {
    std::fill(interval_weights_.begin(), interval_weights_.end(), 0.0);
    std::fill(interval_values_.begin(), interval_values_.end(), 0.0);
    std::fill(interval_areas_.begin(), interval_areas_.end(), 0.0);
  }
  step_counter_ = 0;
  if (lines_.Full()) FlushLines();
}

void routstatistic::WriteGoodnessOfFit(const fit_sums* const* linear,
                                       const fit_sums* const* logarithmic) {
  if (!Active()) return;
  FlushLines();
  WriteOutputFile(file_name_, [&] {
    sigint_guard guard(sigint_after::kDefaultAction);
    OpenFile("a+");
    const int zone_columns = ZoneColumns();
    const int decimals = std::max(0, precision_ - 1);
    for (const fit_table& table : kFitTables) {
      std::fputs(kFitSeparator, file_);
      const fit_sums* const* sums = table.logarithmic ? logarithmic : linear;
      for (int shift = -kMaxFitShift; shift <= kMaxFitShift; ++shift) {
        std::fprintf(file_, "%s\t%d", shift == 0 ? table.label_shift0 : table.label, shift);
        const fit_sums* entry = sums ? sums[shift + kMaxFitShift] : nullptr;
        for (int k = 1; k <= zone_columns; ++k) {
          const fit_measures m = entry ? FitMeasures(entry[ZoneOfColumn(k)]) : fit_measures{};
          std::fprintf(file_, "\t%.*lf", decimals, table.r_square ? m.r_square : m.variation_coeff);
        }
        std::fputc('\n', file_);
      }
    }
    std::fputs(kFitSeparator, file_);
    CloseFile();
  });
}

void routstatistic::Release() {
  if (!Active()) return;
  observed_values_ = {};
  observed_exchange_sums_ = {};
  observed_area_shares_ = {};
  observed_title_ = {};
  observed_zone_codes_ = {};
  observed_ = statistics_registry{};
  zonalstatistic::Release();
}

}  // namespace tavro
