// AL_class: element text and modes, the step's abstraction, the two rule
// evaluators and the abstraction output file.
#include "routing/abfluss_abstraction.h"

#include <algorithm>
#include <array>

#include "core/gridfile.h"
#include "core/diaglog.h"
#include "core/modelobj.h"

namespace tavro {
namespace {

// Works out how much water an abstraction element takes at a subbasin outlet in a step: a share
// above a threshold, a time series value, or a lookup in a rule table. Bind comes first, because
// ParseDescription needs its area, step length, log and output directory; ReadRules in turn needs
// the mode and number that ParseDescription sets. ComputeAbstraction then runs step by step and
// adds its result to the caller's running sum, which reduces what the next call with that sum can
// take. The reservoir mode gets 0 there and goes through EvaluateRuleTable instead. StoreOutputRow
// and FlushOutput carry results to the file for the modes that write one.
struct mode_word {
  std::string_view word;
  int mode;
};
constexpr std::array<mode_word, 6> kModes = {{{"intern", kModeIntern},
                                              {"extern", kModeExtern},
                                              {"from_file", kModeFromFile},
                                              {"intern_with_rule", kModeInternWithRule},
                                              {"extern_with_rule", kModeExternWithRule},
                                              {"intern_with_rule_from_reservoir",
                                               kModeInternFromReservoir}}};

// Series values of -9998 and below are missing values: nothing is taken.
constexpr double kMissingSeriesValue = -9998.0;

// A substring search, so a unit in brackets such as "[m3/s]" matches too. Whatever does not match,
// including a missing unit, leaves the limits in mm per step.
bool IsCubicMetresPerSecond(const std::string& unit) {
  return unit.find("m^3/s") != std::string::npos || unit.find("m3/s") != std::string::npos ||
         unit.find("m3s") != std::string::npos;
}

}  // namespace

// The factor 0.06 is 60 s per minute times 1000 mm per m, over 1,000,000 m² per km². For example,
// 10 m³/s for 60 minutes over 36 km² gives 10 * 0.06 * 60 / 36 = 1 mm. The area must not be 0.
double M3sToMm(double value, double area_km2, double dt_minutes) {
  return value * 0.06 * dt_minutes / area_km2;
}

// Inverse of M3sToMm, with 16.6666667 as the rounded 1 / 0.06: 1 mm over 36 km² in 60 minutes
// gives back about 10 m³/s. The step length must not be 0.
double MmToM3s(double value, double area_km2, double dt_minutes) {
  return value * area_km2 * 16.6666667 / dt_minutes;
}

void AL_class::Bind(diagnostics_log* log, tracer_entry* tracer_table, int tracers, int tg,
                    double tg_area_km2, double factor, double time_step_minutes,
                    const std::string& output_directory) {
  // The log and the tracer table are kept as bare pointers and not owned, so both must outlive
  // this element.
  log_ = log;
  tracer_table_ = tracer_table;
  tracer_count = tracers;
  tg_code = tg;
  tg_area = tg_area_km2;
  tg_factor = factor;
  time_step = time_step_minutes;
  output_directory_ = output_directory;
  abstraction.assign(tracer_count + 1, 0.0);
}

void AL_class::FailText(const std::string& what, const std::string& where) const {
  *log_ << "FATAL: abstraction " << number << ": " << what;
  if (!where.empty()) *log_ << " (" << where << ")";
  *log_ << kEndEntry;
  // The entry is closed before the throw, so the log holds the full reason when the caller catches
  // the code.
  throw kErrElementText;
}

void AL_class::ParseDescription(int element_number, std::string_view text, long start_year,
                                int start_month, int start_day, int start_hour,
                                const element_place& place) {
  number = element_number;
  // A fault is named at its value, a missing key at the element's start.
  const auto where = [&](std::size_t at) { return place ? place(at) : std::string(); };
  std::size_t pos = text.find('=');
  if (pos == std::string_view::npos) FailText("no \"=\" with the mode found", where(0));
  ++pos;
  const std::string word = ReadElementWord(text, pos);
  // 0 is no valid mode, so it marks a word that matched nothing. Words are compared whole, so
  // "intern" does not match "intern_with_rule".
  mode = 0;
  for (const mode_word& m : kModes)
    if (word == m.word) mode = m.mode;
  if (mode == 0) {
    *log_ << "FATAL: the modus \"" << word << "\" is not supported for abstraction " << number;
    if (place) *log_ << " (" << where(pos) << ")";
    *log_ << kEndEntry;
    throw kErrAbstractionMode;
  }
  if (mode == kModeFromFile) {
    pos = FindKeyValue(text, "input_file");
    if (pos == std::string_view::npos) FailText("no \"input_file =\" found", where(0));
    series_file_name = ReadElementWord(text, pos);
    double column = 0.0;
    // The column is the value behind the next "=" after the series name. Without one, pos moves to
    // the end of the text, so no earlier number is read as the column.
    std::size_t equals = text.find('=', pos);
    pos = equals == std::string_view::npos ? text.size() : equals + 1;
    // The comparison with the truncated value rejects fractions: 2.5 differs from 2 and fails,
    // while 0 is valid and means the first value column.
    if (!ReadElementNumber(text, pos, column) || column < 0.0 || column != static_cast<int>(column))
      FailText("the series column must be a whole number of 0 or more", where(pos));
    series_column = static_cast<int>(column);
  }
  if (WritesFile()) {
    // For a series the output name stands behind one more "=", after the column. For the extern
    // modes it follows the mode word directly, so pos is already right.
    if (mode == kModeFromFile) {
      std::size_t equals = text.find('=', pos);
      pos = equals == std::string_view::npos ? text.size() : equals + 1;
    }
    file_name = ReadElementWord(text, pos);
    if (file_name.empty()) FailText("no output file name found", where(pos));
    file_name = PrefixDirectory(output_directory_.c_str(), file_name);
  }
  if (mode == kModeIntern || mode == kModeExtern) {
    // The three reads share pos, so their order is the order in the text: threshold, fraction,
    // maximum. The unit read below relies on pos standing behind the maximum.
    if (!ReadElementNumber(text, pos, q_min) || !ReadElementNumber(text, pos, fraction) ||
        !ReadElementNumber(text, pos, q_max))
      FailText("threshold, fraction and maximum must be three numbers", where(pos));
    // A share of the water above the threshold, up to the maximum.
    if (q_min < 0.0 || fraction < 0.0 || fraction > 1.0 || q_max < 0.0)
      FailText("threshold " + RoundTripText(q_min) + ", fraction " + RoundTripText(fraction) +
                   " and maximum " + RoundTripText(q_max) +
                   ": the threshold and the maximum must be 0 or more, the fraction 0 to 1",
               where(pos));
    const std::string unit = ReadElementWord(text, pos);
    limits_in_m3s_ = IsCubicMetresPerSecond(unit);
    // A limit beyond any river may be meant as none: it is kept, and said
    // to be one.
    const auto warn_beyond_rivers = [&](const char* name, double value, const char* effect) {
      const double m3s = limits_in_m3s_ ? value : MmToM3s(value, Area(), time_step);
      if (m3s <= kMaxRiverDischarge) return;
      const std::string at = where(pos);
      *log_ << "WARNING: abstraction " << number << ": the " << name << " " << RoundTripText(value)
            << (limits_in_m3s_ ? " m3/s" : " mm per step (" + RoundTripText(m3s) + " m3/s)")
            << " lies above " << RoundTripText(kMaxRiverDischarge)
            << " m3/s, which no river carries: " << effect;
      if (!at.empty()) *log_ << " (" << at << ")";
      *log_ << kEndEntry;
    };
    warn_beyond_rivers("threshold", q_min, "the abstraction never takes water");
    warn_beyond_rivers("maximum", q_max, "it limits nothing");
    // Converted only after the warnings, which read and print the limits in the unit of the text.
    // From here on q_min and q_max are in mm per step.
    if (limits_in_m3s_) {
      q_min = M3sToMm(q_min, Area(), time_step);
      q_max = M3sToMm(q_max, Area(), time_step);
    }
  }
  if (mode == kModeFromFile) {
    series_ = std::make_unique<table_file>(log_);
    const int opened = series_->Open(series_file_name, 1000000);
    if (opened == kTableNotFound) {
      *log_ << "FATAL: error opening " << series_file_name << " for abstraction " << number
            << InputOpenFailure(series_file_name) << kEndEntry;
      throw kErrElementFile;
    }
    const std::string which = " (abstraction " + std::to_string(number) + ")";
    if (series_->State() == kTableReadError)
      FailSeriesLine(*log_, "abstraction series", *series_, which, "as -9999", kErrSeriesStart);
    // Columns count from 0, so a series with 3 value columns accepts 0 to 2.
    if (series_column >= series_->ValueCount()) {
      *log_ << "FATAL: abstraction " << number << ": the series " << series_file_name << " has "
            << static_cast<long>(series_->ValueCount()) << " value columns, column "
            << series_column << " (counted from 0) does not exist" << kEndEntry;
      throw kErrSeriesStart;
    }
    // Skips records until one matches the model start to the hour. This is the only date
    // comparison: afterwards ComputeAbstraction uses one record after another, so the records must
    // follow the model's steps without gaps.
    for (;;) {
      if (series_->State() == kTableReadError)
        FailSeriesLine(*log_, "abstraction series", *series_, which, "as -9999", kErrSeriesStart);
      std::int32_t y = 0, m = 0, d = 0, h = 0;
      series_->GetDate(y, m, d, h);
      // Two-digit years count from 1900, so 97 becomes 1997 and can match the four-digit start
      // year.
      if (y < 1000) y += 1900;
      if (series_->State() >= kTablePastEnd || series_->State() == kTableNotFound) break;
      if (y == start_year && m == start_month && d == start_day && h == start_hour) break;
      series_->NextRecord();
    }
    if (series_->State() >= kTablePastEnd) {
      *log_ << "FATAL: starting date " << start_day << "." << start_month << "." << start_year
            << ", " << start_hour << ". h in " << series_file_name << " not found." << kEndEntry;
      throw kErrSeriesStart;
    }
  }
  if (WritesFile()) {
    // A row is charged 8 per value plus 32 against the budget: 3 tracers make 4 values and 64 per
    // row. More tracers therefore mean fewer rows.
    output.Reserve(tracer_count + 1, kElementOutputBudget / ((tracer_count + 1) * 8 + 32));
    std::string header = "YY\tMM\tDD\tHH\tm^3/s";
    // Tracers are numbered from 1 in the table; column 0 of a row is the discharge.
    for (int k = 1; k <= tracer_count; ++k) header += std::string("\t") + tracer_table_[k].id;
    output.Create(*log_, file_name, header, "abstraction_" + std::to_string(number),
                  "FATAL: error opening " + file_name + " for abstraction " + std::to_string(number));
  }
}

// The section name holds the element number and the key type depends on the mode, so
// ParseDescription must have run before.
void AL_class::ReadRules(std::FILE* control, const std::string& control_name) {
  if (!UsesRules()) return;
  ReadRuleSection(control, control_name,
                  "[abstraction_rule_abstraction_" + std::to_string(number) + "]", *log_, rules,
                  mode == kModeInternFromReservoir ? rule_argument::kVolume
                                                   : rule_argument::kDischarge);
}

void AL_class::ConnectInflow(int index, int channel, double area_km2) {
  target_index = index;
  target_channel = channel;
  target_area = area_km2;
}

void AL_class::SetArea(double tg_area_km2) {
  // A fixed m³/s is fewer mm on a larger area: when the area goes from 50 to 100 km², a limit of 2
  // mm becomes 1 mm. The old tg_area is needed for this, so it is replaced last. Limits given in
  // mm stay as they are.
  if (limits_in_m3s_ && tg_area_km2 > 0.0) {
    q_min *= tg_area / tg_area_km2;
    q_max *= tg_area / tg_area_km2;
  }
  tg_area = tg_area_km2;
}

double AL_class::ComputeAbstraction(double& running_sum, double available,
                                    double target_channel_water, long year, int month, int day,
                                    int hour) {
  const double w = available;
  // What earlier abstractions left of the step's water; it goes negative if they took more than w.
  const double r = w - running_sum;
  double amount = 0.0;
  switch (mode) {
    case kModeIntern:
    case kModeExtern: {
      // The remaining water decides whether anything is taken, but the share is computed from the
      // full w: with w 10, threshold 2 and fraction 0.5, b is 4.
      double b = r >= q_min ? (w - q_min) * fraction : 0.0;
      // Keeps the threshold in the channel after earlier abstractions. With w 10, running sum 4,
      // threshold 2 and fraction 0.8, b would be 6.4 out of the 6 left, so it is cut to 4. Below
      // the threshold b turns negative and the next line makes it 0.
      if (q_min > r - b) b = r - q_min;
      amount = std::min(q_max, std::max(0.0, b));
      break;
    }
    case kModeFromFile: {
      double value = series_->GetValue(series_column);
      if (value <= kMissingSeriesValue) value = 0.0;
      if (value > kMaxRiverDischarge) WarnSeriesBeyondRivers(value);
      amount = std::min(r, M3sToMm(value, Area(), time_step));
      // With month 0 or less the series stays on its record, so the same value serves the next
      // call.
      if (month > 0) series_->NextRecord();
      // The next record is read now: a line that is no record would leave
      // every later step without a value, taken as 0.
      if (series_->State() == kTableReadError)
        FailSeriesLine(*log_, "abstraction series", *series_, " (abstraction " +
                       std::to_string(number) + ")", "as -9999", kErrSeriesStart);
      break;
    }
    case kModeInternWithRule:
    case kModeExternWithRule:
      // The table is entered with the full outlet discharge, not with what is left; only the
      // result is limited to the remainder.
      amount = std::min(r, EvaluateRule(MmToM3s(w, Area(), time_step), target_channel_water, year,
                                        month, day, hour));
      break;
    default:
      break;
  }
  // Catches a negative remainder, so the running sum can only grow.
  amount = std::max(amount, 0.0);
  running_sum += amount;
  return amount;
}

// A series value beyond any river may be meant as "all there is", which is
// what it takes: the first one is named, the later ones are not.
void AL_class::WarnSeriesBeyondRivers(double value) {
  if (series_warned_) return;
  series_warned_ = true;
  *log_ << "WARNING: abstraction " << number << ": " << series_file_name << ", line "
        << static_cast<long long>(series_->RecordLine()) << ", column " << series_column
        << " (counted from 0): " << RoundTripText(value) << " m3/s lies above "
        << RoundTripText(kMaxRiverDischarge)
        << " m3/s, which no river carries: the abstraction takes all the water there is"
           " (later such values are not named)"
        << kEndEntry;
}

double AL_class::TableValue(double x, rule_column col) const {
  if (rules.flow_indexed) return RuleLookupFlowIndexed(rules, col, x);
  // Above the last key the last row's value holds, so the lookup is not asked beyond the table's
  // end.
  if (x > rules.rule_key[rules.rule_rows]) return RuleLastRowValue(rules, col.g);
  return RuleLookup(rules, col, x);
}

// Lets the target channel fill only up to the cap of column g: with cap 20 and 15 already there, a
// value of 8 becomes 5. A channel already above its cap gets 0.
double AL_class::CapToTarget(double value, double target_water_m3s, int g) const {
  if (value + target_water_m3s > rules.target_cap[g])
    value = std::max(0.0, rules.target_cap[g] - target_water_m3s);
  return value;
}

// The table and the cap work in m³/s, so the target's water is converted with the target's area
// and the result with this element's own area. Without a connected target no cap applies.
double AL_class::EvaluateRule(double q, double target_channel_water, long year, int month, int day,
                              int /*hour: modes 6 and 7 act at every hour*/) {
  const rule_column col = SelectRuleColumn(rules, RuleDayOfYear(year, month, day));
  double value = TableValue(q, col);
  if (target_index > 0 && target_channel > 0)
    value = CapToTarget(value, MmToM3s(target_channel_water, target_area, time_step), col.g);
  return std::max(0.0, M3sToMm(value, Area(), time_step));
}

// Unlike EvaluateRule, this works in m³/s throughout and returns 0 when the column is not active
// at this month, weekday and hour. A month below 1 returns 0 before the weekday is worked out.
double AL_class::EvaluateRuleTable(double v, double channel_water, long year, int month, int day,
                                   int hour) {
  const rule_column col = SelectRuleColumn(rules, RuleDayOfYear(year, month, day));
  if (month < 1 ||
      !RuleColumnActive(rules, col.g, month, RuleWeekday(year, month, day, hour), hour, false))
    return 0.0;
  double value = TableValue(v, col);
  // A negative channel_water means there is no water value to compare, so the cap is skipped.
  if (target_index > 0 && target_channel > 0 && channel_water >= 0.0)
    value = CapToTarget(value, channel_water, col.g);
  return std::max(0.0, value);
}

// The caller's array must hold tracer_count + 1 values, matching the row width reserved in
// ParseDescription.
void AL_class::StoreOutputRow(long year, int month, int day, int hour, const double* values) {
  if (!WritesFile()) return;
  double* row = output.NewRow(*log_, year, month, day, hour);
  for (int k = 0; k <= tracer_count; ++k) row[k] = values[k];
}

void AL_class::FlushOutput(int flag) {
  if (flag > 0 && WritesFile()) output.Flush(*log_);
}

}  // namespace tavro
