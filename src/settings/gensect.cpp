// Checks of the general control-file sections (see gensect.h).
#include "settings/gensect.h"

#include <cstdio>

#include "core/ctlread.h"
#include "core/calendar.h"
#include "core/gridfile.h"

namespace tavro {

namespace {

long ClampLong(long value, long low, long high) {
  return value < low ? low : (value > high ? high : value);
}

// The order matters: the year fixes the length of February, and the month must lie in 1..12 before
// it is used to look up a length. For example, 31.2.100 becomes year 2000, a leap year, and so day
// 29.
void NormalizeDate(model_date& d) {
  if (d.year <= 999) d.year += 1900;
  d.month = ClampLong(d.month, 1, 12);
  d.day = ClampLong(d.day, 1, DaysInMonth(d.year, static_cast<int>(d.month)));
}

// The hour is added unclamped, so hour 30 counts as 6:00 of the next day.
long HourNumber(const model_date& d) {
  return DayNumber(d.year, static_cast<int>(d.month), static_cast<int>(d.day)) * 24 + d.hour;
}


// The order decides which key wins when a line contains more than one. ParseOutputKeyLine tries
// only the keys listed here, so a new key needs an entry here as well as a name in OutputKeyName.
constexpr output_key kKeysInOrder[] = {
    output_key::kWriteAsciiGrids,
    output_key::kWriteDoubleGrids,
    output_key::kInitialStateDirectory,
    output_key::kDefaultOutputDirectory,
};

}  // namespace

model_time NormalizeModelTime(model_time time) {
  // The end first: its clamping never depends on the start.
  NormalizeDate(time.end);
  NormalizeDate(time.start);
  return time;
}

bool StartsAfterEnd(const model_date& start, const model_date& end) {
  return HourNumber(start) > HourNumber(end);
}

std::string DateText(const model_date& date) {
  char text[64];
  std::snprintf(text, sizeof text, "%02ld.%02ld.%04ld hour %ld", date.day, date.month, date.year,
                date.hour);
  return text;
}

std::string ModelTimePlace(const std::string& compiled_path, bool end_date) {
  // This place without line numbers stands whenever the file, the section or enough of its values
  // cannot be read.
  std::string place = ControlLineName(compiled_path, 0);
  open_file file(std::fopen(compiled_path.c_str(), "rb"));
  if (file && FindControlSection(file.get(), "[model_time]")) {
    // The eight values, one a line: start hour, day, month, year, then the end's.
    long offsets[8] = {};
    int read = 0;
    control_line line;
    while (read < 8 && ReadWordLine(file.get(), line) && !IsSectionLine(line))
      offsets[read++] = line.offset;
    // The start needs four lines read, the end all eight: a section that breaks off after five
    // values still gives lines for its start date.
    const int first = end_date ? 4 : 0;
    if (read >= first + 4)
      place = ControlLinesName(compiled_path, ControlLineAt(file.get(), offsets[first]),
                               ControlLineAt(file.get(), offsets[first + 3]));
  }
  return place + ", section [model_time]";
}

int FirstUnorderedCode(const std::vector<int>& codes) {
  // Index 1 has no code before it, so comparing begins at 2. An equal code also counts as
  // unordered: 3, 5, 5 at positions 1 to 3 returns 3.
  for (std::size_t i = 2; i < codes.size(); ++i)
    if (codes[i] <= codes[i - 1]) return static_cast<int>(i);
  return 0;
}

const char* OutputKeyName(output_key key) {
  switch (key) {
    case output_key::kWriteAsciiGrids: return "WriteAsciiGrids";
    case output_key::kWriteDoubleGrids: return "WriteDoubleGrids";
    case output_key::kInitialStateDirectory: return "InitialStateDirectory";
    case output_key::kDefaultOutputDirectory: return "DefaultOutputDirectory";
    case output_key::kNone: break;
  }
  return "";
}

output_key_line ParseOutputKeyLine(std::string_view line) {
  output_key_line result;
  for (output_key key : kKeysInOrder)
    if (line.find(OutputKeyName(key)) != std::string_view::npos) {
      result.key = key;
      break;
    }
  if (result.key == output_key::kNone) return result;

  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) {
    result.error = "no '=' after the key";
    return result;
  }
  // With '=' as the last character, substr starts at the line's end, which is allowed and gives an
  // empty text.
  result.value = std::string(FirstWord(line.substr(equals + 1)));
  const bool is_flag =
      result.key == output_key::kWriteAsciiGrids || result.key == output_key::kWriteDoubleGrids;
  if (result.value.empty())
    result.error = "no value after '='";
  else if (is_flag && result.value != "0" && result.value != "1")
    result.error = "the value must be 0 or 1";
  return result;
}

output_interval_values ReadOutputIntervalValues(std::FILE* file) {
  output_interval_values values;
  control_line line;
  for (output_interval_value& v : values) {
    const bool read = ReadWordLine(file, line);
    // Set before the checks below, so that a missing value still tells which line stands in its
    // place.
    v.offset = line.offset;
    v.line = line.text;
    if (!read) break;
    const std::string_view first = line.words.front();
    const std::string_view text = std::string_view(line.text).substr(line.word_at.front());
    // A line that begins with a number is taken as a value even if it holds '=': "24 = x" gives
    // 24.
    const bool key_line = !IsNumberWord(first) &&
                          (text.find('=') != std::string_view::npos ||
                           ParseOutputKeyLine(text).key != output_key::kNone);
    if (IsSectionLine(line) || key_line) {
      // Going back lets the next reader see this section or key line again.
      std::fseek(file, line.offset, SEEK_SET);
      break;
    }
    // The word is filled only here; the loop below takes an empty one as missing.
    v.word = std::string(first);
    v.offset = line.offset + static_cast<long>(line.word_at.front());
  }
  // The values after the first missing one are missing at the same place.
  for (std::size_t i = 1; i < values.size(); ++i)
    if (values[i - 1].word.empty()) values[i] = values[i - 1];
  return values;
}

}  // namespace tavro
