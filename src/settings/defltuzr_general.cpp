// defaultini: compilation of the control file and the general sections
// "[output_interval]" (with its key lines), "[output_list]", "[coordinates]",
// "[meteo_data_count]", "[meteo_names]", "[model_time]",
// "[radiation_correction]" and "[soil_surface_groundwater_substeps]".
//
// Units: output interval in hours, min_to_int_end in minutes, coordinates in
// degrees, time shift in hours; dates as hour, day, month, year.
#include <algorithm>
#include <cctype>
#include <climits>
#include <type_traits>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "core/diaglog.h"
#include "core/ctlread.h"
#include "core/errcodes.h"
#include "core/modelobj.h"
#include "settings/defltuzr.h"
#include "core/calendar.h"
#include "settings/gensect.h"

namespace tavro {

namespace {

constexpr int kOutputListOrder = 97;
constexpr long kMinutesOfLeapYear = 366L * 1440L;

// The rest of the current line, line end excluded (any length).
std::string RestOfLine(std::FILE* file) {
  std::string rest;
  ReadRestOfLine(file, rest);
  if (!rest.empty() && rest.back() == '\n') rest.pop_back();
  return rest;
}

// The line numbers of rising byte offsets of file (-1 gives 0), counted in
// one pass: ControlLineAt reads from the file's start for each, which makes
// a long list quadratic in the file's size.
std::vector<long> LinesAtRisingOffsets(std::FILE* file, const std::vector<long>& offsets) {
  std::vector<long> lines(offsets.size(), 0);
  const long kept = std::ftell(file);
  std::rewind(file);
  long line = 1;
  long at = 0;
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    if (offsets[i] < 0) continue;
    for (; at < offsets[i]; ++at) {
      const int ch = std::fgetc(file);
      if (ch == EOF) break;
      if (ch == '\n') ++line;
    }
    lines[i] = line;
  }
  std::clearerr(file);
  std::fseek(file, kept, SEEK_SET);
  return lines;
}

}  // namespace

// ---------------------------------------------------------------------------
// Compilation

std::string defaultini::CompileSymbols(const std::string& source) {
  return CompileControlFile(*diag_, source, process_number_);
}

std::string& defaultini::SubstituteSymbols(std::string& text, long line_number,
                                           const control_symbols& symbols, std::size_t usable) {
  return tavro::SubstituteSymbols(*diag_, text, line_number, symbols, usable);
}

// ---------------------------------------------------------------------------
// "[output_interval]" ... "[meteo_names]"

void defaultini::ReadOutputSettings(const std::string& path, output_settings& s) {
  s = output_settings{};
  control_path_ = path;
  OpenControlFile("Error opening ");
  std::FILE* file = control_file_;

  FindSection("[output_interval]", true);
  // The settings and the routing model (its unit of routed discharge) take
  // the values by one rule, so that both read each value from the same line.
  const output_interval_values values = ReadOutputIntervalValues(file);
  const long keys_at = std::ftell(file);
  const auto place = [&](long offset) {
    return ControlLineName(path, ControlLineAt(file, offset));
  };

  // The output interval is required: read as every value is, from its line.
  const long interval_at = values[kOutputIntervalHours].offset;
  std::fseek(file, interval_at < 0 ? 0 : interval_at,
             interval_at < 0 ? SEEK_END : SEEK_SET);
  ReadValueWord(file, &s.output_interval, "output control");

  // The three values behind it are optional: unreadable or missing, they
  // stay 0, which is said naming the line.
  bool missing_told = false;
  const auto optional_value = [&](const output_interval_value& v, auto* value, const char* what) {
    const std::string& word = v.word;
    if (word.empty()) {
      if (!missing_told)
        *diag_ << "WARNING: " << (v.offset < 0 ? "control file " + path : place(v.offset))
               << ", section [output_interval]: "
               << (v.offset < 0 ? std::string("the file ends")
                                : "the line \"" + ReadableText(v.line) + "\" stands")
               << " where the " << what
               << " is due: it and the values after it are missing, 0 is used" << kEndEntry;
      missing_told = true;
      return false;
    }
    long long whole = 0;
    double real = 0;
    number_fault fault = number_fault::kNotANumber;
    if constexpr (std::is_same_v<decltype(*value), int&>) {
      fault = ParseWholeInteger(word, INT_MIN, INT_MAX, whole);
      if (fault == number_fault::kNone) *value = static_cast<int>(whole);
    } else {
      fault = ParseWholeNumber(word, real);
      if (fault == number_fault::kNone) *value = real;
    }
    if (fault == number_fault::kNone) {
      RestoreValueOffset(v.offset);
      return true;
    }
    // A word that starts with a digit or sign was meant as the value: a
    // number that is not wholly one is an error, not a 0.
    RestoreValueOffset(v.offset);
    if (std::isdigit(static_cast<unsigned char>(word[0])) || word[0] == '-' || word[0] == '+' ||
        word[0] == '.' || word == "nan" || word == "inf")
      RefuseValue(word, what, NumberFaultText(fault, std::is_same_v<decltype(*value), int&>,
                                              INT_MIN, INT_MAX));
    *diag_ << "WARNING: " << place(v.offset) << ", section [output_interval]: the " << what
           << " could not be read from the line \"" << ReadableText(v.line) << "\"; 0 is used"
           << kEndEntry;
    return false;
  };
  int flag = 0;
  if (optional_value(values[kStationWarningFlag], &flag, "station warning flag")) {
    s.station_warning = flag == 0 ? 0 : 1;
    // Every flag but 0 switches the warnings on, as it always has; a value
    // that is neither switch may have been meant for another line.
    if (flag != 0 && flag != 1)
      *diag_ << "WARNING: " << place(values[kStationWarningFlag].offset)
             << ", section [output_interval]: the station warning flag \"" << flag
             << "\" is neither 0 (no warnings) nor 1 (a warning for each cell without a station "
                "within the search radius); it is read as 1"
             << kEndEntry;
  }
  flag = 0;
  if (optional_value(values[kRoutedDischargeUnit], &flag, "unit code of routed discharge"))
    s.second_flag = flag == 1 ? 1 : 0;
  double minutes = 0;
  if (optional_value(values[kShiftToStepEnd], &minutes,
                     "shift to the end of the time step (minutes)")) {
    // The shift is at most one step, and no step is longer than a year.
    if (minutes > kMinutesOfLeapYear)
      RefuseValue(RoundTripText(minutes), "shift to the end of the time step (minutes)",
                  "lies above " + std::to_string(kMinutesOfLeapYear) + " (one year)");
    // A shift before the hour stamp has no meaning; the format reads it as 0.
    if (minutes < 0)
      *diag_ << "WARNING: " << place(values[kShiftToStepEnd].offset)
             << ", section [output_interval]: the shift to the end of the time step (minutes) \""
             << values[kShiftToStepEnd].word << "\" is negative; 0 is used (the hour stamp of "
             << "the data marks the end of the time step)" << kEndEntry;
    s.min_to_int_end = minutes < 0 ? 0 : minutes;
  }

  // Key lines, to the next section (ReadKeyLines): a key written in a
  // following section before its first blank line counts, as it always
  // has, and is warned about.
  std::fseek(file, keys_at, SEEK_SET);
  int bad_lines = 0;
  std::vector<std::pair<output_key, long>> seen;  // each key given, with its line
  for (const key_line& k : ReadKeyLines(file)) {
    const std::string& line = k.text;
    const long at = k.offset;
    // A number where a key line is due is a value too many, or one of the
    // four values out of its line: read on, it would shift the unit of
    // routed discharge or the shift to the step's end unseen.
    if (k.own && IsNumberWord(FirstWord(line))) {
      *diag_ << "FATAL: " << place(at) << ", section [output_interval]: the line \""
             << ReadableText(line) << "\" holds a number where a key line (key = value) is due: "
             << "the section holds four values, one a line (output interval, station warning "
                "flag, unit of routed discharge, shift to the end of the time step), then key "
                "lines; a value too many, or a line out of its place?"
             << kEndEntry;
      ++bad_lines;
      continue;
    }
    const output_key_line key = ParseOutputKeyLine(line);
    const auto earlier = std::find_if(seen.begin(), seen.end(),
                                      [&](const auto& e) { return e.first == key.key; });
    if (key.key != output_key::kNone && earlier != seen.end()) {
      // The later line wins, as the format has it; unseen, a folder given
      // twice writes where the user did not look.
      *diag_ << "WARNING: " << place(at) << ", section [output_interval]: the key "
             << OutputKeyName(key.key) << " is given again (first in "
             << ControlLineName(path, earlier->second) << "); this later line \"" << line
             << "\" is the one used" << kEndEntry;
    } else if (key.key != output_key::kNone) {
      seen.emplace_back(key.key, ControlLineAt(file, at));
    }
    if (key.key != output_key::kNone && !k.own && key.error.empty())
      *diag_ << "WARNING: " << place(at) << ": the line \"" << line << "\" of the section after "
             << "[output_interval], which has no blank line before it, sets "
             << OutputKeyName(key.key) << ": the key lines are read on up to the first blank line"
             << kEndEntry;
    if (!key.error.empty()) {
      *diag_ << "FATAL: error in control file " << path << ", section [output_interval], key "
             << OutputKeyName(key.key) << ": " << key.error << " in the line \"" << line << "\""
             << kEndEntry;
      ++bad_lines;
    } else if (key.key == output_key::kWriteAsciiGrids) {
      s.write_ascii_grids = key.value == "1";
    } else if (key.key == output_key::kWriteDoubleGrids) {
      s.write_double_grids = key.value == "1";
    } else if (key.key != output_key::kNone) {
      if (key.value.back() != '/')
        *diag_ << "WARNING: control file " << path << ", section [output_interval]: the "
               << OutputKeyName(key.key) << " \"" << key.value
               << "\" does not end with '/'; file names are appended to it directly" << kEndEntry;
      (key.key == output_key::kInitialStateDirectory ? s.input_directory : s.output_directory) =
          key.value;
    } else if (k.own && line.find('=') != std::string::npos) {
      *diag_ << "WARNING: " << place(at) << ", section [output_interval]: no known key "
             << "(WriteAsciiGrids, WriteDoubleGrids, InitialStateDirectory, "
                "DefaultOutputDirectory) in the line \""
             << line << "\"; the line is ignored" << kEndEntry;
    }
  }
  if (bad_lines > 0) throw kErrControlFile;

  FindSection("[output_list]", true);
  int length = 0;
  ReadValueWord(file, &length, "number of subbasins in output list");
  const long length_offset = LastValueOffset();
  // A count the rest of the file cannot hold is a typo, not a reason to
  // allocate gigabytes.
  CheckCountFitsFile(file, "[output_list]", "number of subbasins", length);
  // The first code may stand on the line of the length.
  std::vector<long> code_offsets;  // where each code stands, for the message
  if (length >= 1) {
    s.output_list.assign(static_cast<std::size_t>(length) + 1, 0);
    code_offsets.assign(s.output_list.size(), -1);
    for (int i = 1; i <= length; ++i) {
      ReadValue(file, "%d", &s.output_list[i], "codes in output-list", line_a_);
      code_offsets[static_cast<std::size_t>(i)] = LastValueOffset();
    }
    // Kept for the check against the zones, made after the file is closed.
    const std::vector<long> lines = LinesAtRisingOffsets(file, code_offsets);
    s.output_list_places.assign(s.output_list.size(), std::string());
    for (std::size_t i = 1; i < lines.size(); ++i)
      s.output_list_places[i] =
          ControlLineName(control_path_, lines[i]) + ", section " + CurrentSection();
  }
  // A code behind the count would give no output: the statistics of the
  // subbasins it names would silently lack it.
  if (length < 1) RestOfLine(file);  // the count's line holds its description
  long behind_offset = -1;
  if (const std::string behind = ReadControlWord(file, &behind_offset);
      !behind.empty() && behind[0] != '[') {
    const bool code = IsNumberWord(behind);
    *diag_ << (code ? "FATAL: " : "WARNING: ") << place(behind_offset)
           << ": section [output_list] holds " << (code ? "the code \"" : "\"")
           << ReadableText(behind) << "\" behind the " << std::max(length, 0) << " code"
           << (length == 1 ? "" : "s") << " that its count gives (" << place(length_offset) << ")"
           << (code ? ": its number must count every code of the list"
                    : "; it is not read")
           << kEndEntry;
    if (code) throw kErrControlFile;
  }
  if (const int k = FirstUnorderedCode(s.output_list); k > 0) {
    *diag_ << "FATAL: \nError in control file: order of subbasin codes in output_list!\n"
              "if output should be written for a specified set of subbasins,\n"
              "(specified by a statcode of 5 for averaging in time or 6 for summing in time)\n"
              "than the codes has to be arranged in ascendend order\n.look in [output_list]\n"
           << kEndEntry;
    const auto at = static_cast<std::size_t>(k);
    *diag_ << "FATAL: " << ControlFilePlace(code_offsets[at]) << ": the code " << s.output_list[at]
           << " (number " << k << " of the list) is not above the code " << s.output_list[at - 1]
           << " before it (" << ControlFilePlace(code_offsets[at - 1])
           << "): the codes must rise" << kEndEntry;
    throw kOutputListOrder;
  }

  FindSection("[coordinates]", true);
  const struct {
    double* value;
    const char* description;
  } coordinates[] = {
      {&s.latitude, "geographic latitude"},
      {&s.longitude, "geographic longitude"},
      {&s.reference_meridian, "reference meridian"},
      {&s.time_shift, "time shift of data time to lokal time"},
  };
  for (const auto& c : coordinates) ReadValue(file, "%lf", c.value, c.description, line_a_);

  FindSection("[meteo_data_count]", true);
  ReadValueWord(file, &s.meteo_count, "number of meteorological variables");
  const long count_offset = LastValueOffset();
  if (s.meteo_count < 0) {
    *diag_ << "FATAL: error in control file " << path << ", section [meteo_data_count]: the "
           << "number of meteorological variables is " << s.meteo_count << ", it must not be negative"
           << kEndEntry;
    throw kErrControlFile;
  }

  CheckCountFitsFile(file, "[meteo_data_count]", "number of meteorological variables",
                     s.meteo_count);
  FindSection("[meteo_names]", true);
  s.meteo_names.assign(static_cast<std::size_t>(s.meteo_count) + 1, std::string());
  std::vector<long> starts(s.meteo_names.size(), -1);
  for (int i = 1; i <= s.meteo_count; ++i) {
    std::string& name = s.meteo_names[i];
    name = ReadControlWord(file, &starts[i]);
    const std::string what = "name " + std::to_string(i) + " of " +
                             std::to_string(s.meteo_count) + " meteorological variables";
    if (name.empty()) ThrowControlFileError(what, "[meteo_names] ");
    if (name[0] == '[') {
      *diag_ << "FATAL: error in control file " << path << ", section [meteo_names]: the section "
             << "line " << name << " stands where the " << what << " was expected" << kEndEntry;
      throw kErrControlFile;
    }
    // A name given twice would be read and written twice and leave another
    // variable without its data.
    for (int earlier = 1; earlier < i; ++earlier) {
      if (s.meteo_names[earlier] != name) continue;
      *diag_ << "FATAL: error in control file " << path << ", section [meteo_names]: the "
             << "meteorological variable \"" << name << "\" is given twice, in "
             << ControlLineName(path, ControlLineAt(file, starts[earlier])) << " and in "
             << ControlLineName(path, ControlLineAt(file, starts[i])) << kEndEntry;
      throw kErrControlFile;
    }
    RestOfLine(file);
  }
  // A name behind the count would make no input variable: a module that
  // needs its data would then stop far from here ("not found in memory").
  long extra_offset = -1;
  if (const std::string extra = ReadControlWord(file, &extra_offset);
      !extra.empty() && extra[0] != '[') {
    *diag_ << "FATAL: " << place(extra_offset) << ": section [meteo_names] holds the name \""
           << ReadableText(extra) << "\" behind the " << s.meteo_count << " name"
           << (s.meteo_count == 1 ? "" : "s") << " that [meteo_data_count] gives ("
           << place(count_offset) << "): its number must count every name of [meteo_names], "
           << "each an input variable whose grid the modules find by its name" << kEndEntry;
    throw kErrControlFile;
  }

  CloseControlFile();
}

// ---------------------------------------------------------------------------
// "[model_time]", "[radiation_correction]", sub-steps

void defaultini::ReadModelTime() {
  FindSection("[model_time]", true);
  model_time time;
  const struct {
    long* value;
    const char* description;
  } values[] = {
      {&time.start.hour, "starting hour in "}, {&time.start.day, "starting day in "},
      {&time.start.month, "starting month in "}, {&time.start.year, "starting year in "},
      {&time.end.hour, "end hour in "},         {&time.end.day, "and day in "},
      {&time.end.month, "end month in "},       {&time.end.year, "end year in "},
  };
  // Every value must make a date of the calendar: a month 13 or a 31 April
  // is a typing error, and a year 0 would run a search for 1900. Hours run
  // 0..24 (records stamped at the start or the end of their hour); a year
  // below 1000 is read as 1900 + year.
  long offsets[8] = {};
  for (std::size_t i = 0; i < 8; ++i) {
    const auto& v = values[i];
    ReadValue(control_file_, "%ld", v.value, v.description, line_a_);
    offsets[i] = LastValueOffset();
    const bool hour = v.value == &time.start.hour || v.value == &time.end.hour;
    const bool month = v.value == &time.start.month || v.value == &time.end.month;
    const bool day = v.value == &time.start.day || v.value == &time.end.day;
    const bool year = !hour && !month && !day;
    const long low = hour ? 0 : 1;
    const long high = hour ? 24 : (month ? 12 : (day ? 31 : 9999));
    if (*v.value < low || *v.value > high)
      RefuseValue(std::to_string(*v.value), v.description,
                  "lies outside " + std::to_string(low) + " to " + std::to_string(high) +
                      (year ? " (give the year in full; one below 1000 is read as 1900 + year)"
                            : ""));
  }
  // The day within its month, once month and year are known.
  for (const auto& [date, day_value] : {std::pair{&time.start, 1}, {&time.end, 5}}) {
    const long year = date->year <= 999 ? date->year + 1900 : date->year;
    const int length = DaysInMonth(year, static_cast<int>(date->month));
    if (date->day <= length) continue;
    RestoreValueOffset(offsets[day_value]);
    RefuseValue(std::to_string(date->day), values[day_value].description,
                "is no day of month " + std::to_string(date->month) + " of " +
                    std::to_string(year) + ", which has " + std::to_string(length) + " days");
  }
  time = NormalizeModelTime(time);
  // A start after the end would make the run one silent pass: most likely a
  // typing error in one of the years.
  if (StartsAfterEnd(time.start, time.end)) {
    *diag_ << "FATAL: " << ModelTimePlace(control_path_, false) << ": the start date "
           << DateText(time.start) << " lies after the end date " << DateText(time.end) << " ("
           << ModelTimePlace(control_path_, true) << ")" << kEndEntry;
    throw kErrControlFile;
  }
  start_date_ = time.start;
  end_date_ = time.end;
}

void defaultini::ReadRadiationCorrection() {
  FindSection("[radiation_correction]", true);
  ReadValue(control_file_, "%d", &radiation_correction_, "radiation correction flow control ",
            line_a_);
}

int defaultini::ReadSubSteps() {
  OpenControlFile("Error opening ");
  int count = 1;
  if (FindSection("[soil_surface_groundwater_substeps]", false) &&
      ReadIntegers(ReadControlWord(control_file_), &count, 1) != 1)
    ThrowControlFileError("sub step counter from [soil_surface_groundwater_substeps] not found", "");
  CloseControlFile();
  sub_steps_ = count;
  return count;
}

}  // namespace tavro
