// Control-rule tables of reservoir and abstraction elements.
//
// A table gives, per day column of the year, a release (reservoir) or an
// abstraction as a function of a state quantity: the stored volume [m³] or
// the available discharge [m³/s]. A flow-indexed table ("TableIndex = Flow")
// is the same table turned round: its first column holds the flow, its day
// columns the state. Values between the day columns are mixed linearly by
// the day of the year, beyond the last column they are extrapolated.
//
// Section format, read by ReadRuleSection:
//   [abstraction_rule_reservoir_N]          (or ..._abstraction_N)
//   R day_1 ... day_N                       rows, days of the year rising
//   key value_1 ... value_N                 R rows, keys rising
//   TargetCap = c_1 ... c_N                 optional keyword lines
//   WeekDays = 12345 ... ; start_hour = ...; stop_hour = ...; TableIndex = Flow
// The keyword lines end at an empty line, at the next section's header (a
// line whose first word begins with '['), or at the end of the file. A line
// holding a key as written (case matters) as a word of its own (between
// characters other than letters, digits and '_') is that key's line,
// wherever the key stands in it; one key per line, its N values after the
// first "=", free text may follow them. Every other line is refused when it
// would be read otherwise than meant (a key in another case or spelling or
// one typing slip from it, a longer word holding a key such as
// "TargetCapacity") and skipped with a WARNING otherwise (free text, an
// unknown "key = values", a row beyond the declared count). After a skipped
// "key = values" line one further WARNING names the keys the table was not
// given and what their defaults make the element do (no cap, every hour).
// "TableIndex" makes the table flow-indexed when its text holds "Flow";
// "flow" in another case is refused.
//
// Arrays are 1-based as in the tables' text: index 0 holds nothing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tavro {

class diagnostics_log;

// Code of a rule section that is missing or malformed.
inline constexpr int kErrRuleSection = 34;

struct control_rule_table {
  int rule_rows = 0;
  int rule_columns = 0;
  std::vector<int> column_days;                   // [1..N]
  std::vector<double> rule_key;                   // [1..R]
  std::vector<std::vector<double>> rule_values;   // [1..N][1..R]
  std::vector<std::vector<double>> rule_slopes;   // [1..N][1..R], row R: 0
  std::vector<double> target_cap;                 // [1..N], -1: none
  std::vector<std::int64_t> week_days;            // [1..N], -1: every day
  std::vector<int> start_hour;                    // [1..N], -1: not given
  std::vector<int> stop_hour;                     // [1..N]
  bool flow_indexed = false;
};

// The day column g of a date and the weight w of column g; with g = 1 the
// column stands alone, otherwise a value is w·(column g) + (1 − w)·(column
// g − 1), w > 1 past the last column's day.
struct rule_column {
  int g = 1;
  double w = 1.0;
};

// What the key column of a table holds when the table is not flow-indexed:
// the stored volume [m³] (reservoirs, abstractions from a reservoir) or the
// available discharge [m³/s] (the other rule abstractions). Its day columns
// hold a release or an abstraction [m³/s]; a flow-indexed table holds them
// the other way round.
enum class rule_argument { kVolume, kDischarge };

// Reads section_name (e.g. "[abstraction_rule_reservoir_1]") of the compiled
// control file into table. A missing section, or a table that cannot be used
// (fewer than two rows, a row without N + 1 numbers, a number below 0, a
// discharge or release above kMaxRiverDischarge, a key below the one before,
// a key equal to the one before where the keys are the lookup's argument,
// a day column's value not above the one before in a flow-indexed table,
// days of the year not rising within 1..366, a keyword value that is not of
// its kind, a line of the keyword part that is no key's line but was meant
// as one or as a row), logs a FATAL entry naming the section and the line
// (every discharge too large and every row that does not rise gets its
// own) and throws kErrRuleSection. A "TargetCap" above kMaxRiverDischarge
// caps nothing, a key given twice keeps its later line, free text is
// skipped (after a skipped "key = values" line, the keys the table runs
// without are named once), lines behind the empty line that ends the table
// are not read, "WeekDays" without the hours that open its days leaves a
// column that never acts, and a table keyed by discharge acts at every hour
// whatever its "WeekDays" and hour lines: each gets a WARNING naming its
// line.
// control_name names the file in the messages.
void ReadRuleSection(std::FILE* control, const std::string& control_name,
                     const std::string& section_name, diagnostics_log& log,
                     control_rule_table& table, rule_argument argument);

// Slopes of every column between the rows (row R: 0); a zero denominator
// gives slope 0.
void ComputeRuleSlopes(control_rule_table& table);

// Day of the year of a step's date, leap days counted; a month below 1 (the
// initial routing passes) counts the day alone.
int RuleDayOfYear(long year, int month, int day);

// Weekday 1 (Monday) to 7 (Sunday) of a step's date, taking hour − 1 as the
// hour of the day: a step stamped hour 0 belongs to the day before.
int RuleWeekday(long year, int month, int day, int hour);

rule_column SelectRuleColumn(const control_rule_table& table, int day_of_year);

// Whether column g acts at the step: never for a month below 1; with
// minus_one_always, "WeekDays" -1 acts at every hour (reservoirs); otherwise
// the weekday digit must be listed and start_hour <= hour <= stop_hour.
bool RuleColumnActive(const control_rule_table& table, int g, int month, int weekday, int hour,
                      bool minus_one_always);

// Table value at x for a table that is not flow-indexed: 0 at or below the
// first key, linear within the rows, and above the last key the last
// interval extrapolated, mixed between the columns of col.
double RuleLookup(const control_rule_table& table, rule_column col, double x);

// Flow-indexed lookup: the first row i from R − 1 down whose mixed day value
// E_i lies below x gives key_i + (x − E_i)·S_i; 0 when none does.
double RuleLookupFlowIndexed(const control_rule_table& table, rule_column col, double x);

// The value of row R in column g alone.
double RuleLastRowValue(const control_rule_table& table, int g);

}  // namespace tavro
