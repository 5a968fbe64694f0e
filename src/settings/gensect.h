// gensect: the checks of the general control-file sections, as plain
// functions on values: the model time ("[model_time]"), the order of the
// output list ("[output_list]"), and the values and key lines of
// "[output_interval]", whose one reader of the values both the settings and
// the routing model use.
//
// Dates are hour, day, month, year (hours 0..24 as given); days and months
// follow the Gregorian calendar of core/calendar.h for the real years.
#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/modelobj.h"

namespace tavro {

// The span of a run as read from "[model_time]".
struct model_time {
  model_date start;
  model_date end;
};

// Two-digit years (999 or less) get 1900 added; months are clamped to 1..12;
// days to 1..length of their month in their own year. Hours stay as given.
model_time NormalizeModelTime(model_time time);

// True when the start lies after the end (hours counted from the start of a
// day, so 24:00 equals 0:00 of the next day).
bool StartsAfterEnd(const model_date& start, const model_date& end);

// "1.1.2005 0:00"-style text of a date for messages: day.month.year hour:00.
std::string DateText(const model_date& date);

// Where the start date (end_date: the end date) of "[model_time]" stands in
// the compiled control file, for a message about that date: "control file
// C, lines 24 to 27 (lines 30 to 33 of S), section [model_time]"; without
// the lines when the section cannot be read.
std::string ModelTimePlace(const std::string& compiled_path, bool end_date);

// Position (1-based) of the first output-list code that is not greater than
// the one before it, 0 when the list is strictly ascending. codes[0] is not a
// code.
int FirstUnorderedCode(const std::vector<int>& codes);

// The keys of "[output_interval]" key lines, in the order they are tried.
enum class output_key {
  kNone,
  kWriteAsciiGrids,
  kWriteDoubleGrids,
  kInitialStateDirectory,
  kDefaultOutputDirectory,
};

const char* OutputKeyName(output_key key);

// One examined key line. For the two flags value is "0" or "1"; for the
// directories the first word after the first '='. error describes what is
// wrong with a line that names a key (no '=', no value, a flag other than 0
// or 1); it is empty for a good line and for a line without a key.
struct output_key_line {
  output_key key = output_key::kNone;
  std::string value;
  std::string error;
};

// Examines one line (leading blanks already removed): the first key the line
// contains, searched case-sensitively as a substring in the order of
// output_key.
output_key_line ParseOutputKeyLine(std::string_view line);

// The values of "[output_interval]", in their order: the output interval
// (hours), the station warning flag, the unit of routed discharge (0 mm per
// time step, 1 m³/s; the settings keep it as their second flag) and
// min_to_int_end (minutes).
enum output_interval_index {
  kOutputIntervalHours,
  kStationWarningFlag,
  kRoutedDischargeUnit,
  kShiftToStepEnd,
  kOutputIntervalValues
};

// One value of "[output_interval]" as ReadOutputIntervalValues finds it.
struct output_interval_value {
  std::string word;  // the first word of its line; empty: the value is missing
  long offset = -1;  // byte offset of the word; missing: of the line standing
                     // in its place, -1 where the file ends
  std::string line;  // that line's text
};
using output_interval_values = std::array<output_interval_value, kOutputIntervalValues>;

// The one rule by which "[output_interval]" gives its values, from the file
// position behind its section line: each value is the first word of the
// next line that holds a word, whatever the word is (blank lines are passed
// over, as in every positional section, so that no blank line moves a value
// to another line). A section line, a key line (its first word no number,
// the line holding '=' or a key of output_key) or the end of the file where
// a value is due ends the values: that one and all after it are missing,
// and the file is left at the start of that line. Otherwise the file is left
// behind the last value's line, where the key lines begin.
output_interval_values ReadOutputIntervalValues(std::FILE* file);

}  // namespace tavro
