// Control-rule tables: reading, day columns, activity and row lookups.
#include "routing/abfluss_rules.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>
#include <utility>

#include "core/calendar.h"
#include "core/ctlread.h"
#include "core/diaglog.h"
#include "core/modelobj.h"
#include "routing/abfluss_element.h"

namespace tavro {
namespace {

std::vector<std::string> SplitWords(std::string_view text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

// Reads one line and remembers where it stood, for the messages.
struct section_reader {
  std::FILE* file;
  const std::string& control_name;
  const std::string& section;
  diagnostics_log& log;
  long line_offset = -1;

  bool Next(std::string& line) {
    line_offset = std::ftell(file);
    return ReadControlLine(file, line);
  }
  // "<section>, control file F, line N" of the line read at offset.
  std::string Where(long offset) const {
    return section + ", " +
           (offset >= 0 ? ControlLineName(control_name, ControlLineAt(file, offset))
                        : "control file " + control_name);
  }
  // "control file F, line N" of the line read at offset.
  std::string Line(long offset) const {
    return ControlLineName(control_name, ControlLineAt(file, offset));
  }
  void Refuse(long offset, const std::string& what) const {
    log << "FATAL: " << Where(offset) << ": " << what << "\n" << kEndEntry;
  }
  [[noreturn]] void Fail(const std::string& what) const {
    Refuse(line_offset, what);
    throw kErrRuleSection;
  }
};

bool IsBlankText(std::string_view line) {
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

// The next section's header: a line whose first word begins with '['. A
// '[' further on ("TargetCap [m3/s] = 5") does not end the table.
bool IsSectionStart(std::string_view line) {
  const std::string_view word = FirstWord(line);
  return !word.empty() && word.front() == '[';
}

double WordNumber(const section_reader& reader, const std::string& word, const char* what) {
  double value = 0.0;
  if (ParseWholeNumber(word, value) != number_fault::kNone)
    reader.Fail(std::string(what) + " \"" + word + "\" is not a number");
  return value;
}

// A table number: a volume [m³], a discharge or a release [m³/s], whichever
// way round the table is indexed; none of them is ever below 0.
double TableNumber(const section_reader& reader, const std::string& word, const std::string& what) {
  const double value = WordNumber(reader, word, what.c_str());
  if (value < 0.0)
    reader.Fail(what + " \"" + word +
                "\" is below 0: the table holds volumes (m3), discharges and releases (m3/s), "
                "none of them negative");
  return value;
}

long long WordInteger(const section_reader& reader, const std::string& word, long long low,
                      long long high, const char* what) {
  long long value = 0;
  number_fault fault = ParseWholeInteger(word, low, high, value);
  if (fault != number_fault::kNone)
    reader.Fail(std::string(what) + " \"" + word + "\" " + NumberFaultText(fault, true, low, high));
  return value;
}

void ReadColumnLine(section_reader& reader, control_rule_table& table) {
  std::string line;
  if (!reader.Next(line)) reader.Fail("the line with the number of rows and the days is missing");
  std::vector<std::string> words = SplitWords(line);
  if (words.empty()) reader.Fail("the line with the number of rows and the days is empty");
  table.rule_rows = static_cast<int>(WordInteger(reader, words[0], 2, 1000000, "number of rows"));
  table.rule_columns = words.size() > 1 ? static_cast<int>(words.size()) - 1 : 1;
  table.column_days.assign(table.rule_columns + 1, 1);
  // One column acts all year, whatever its day; a day that is none ("1,5",
  // "1.5") may be two columns' days written with a slip.
  long long day = 0;
  if (words.size() == 2 && ParseWholeInteger(words[1], 1, 366, day) != number_fault::kNone)
    reader.log << "WARNING: " << reader.Where(reader.line_offset) << ": the day \"" << words[1]
               << "\" of the table's one day column is no day of the year (a whole number from "
                  "1 to 366); a table of one day column acts all year whatever its day, so the "
                  "day is passed over (days of more columns are separated by blanks)"
               << kEndEntry;
  if (words.size() <= 2) return;
  for (int c = 1; c <= table.rule_columns; ++c) {
    table.column_days[c] = static_cast<int>(WordInteger(reader, words[c], 1, 366, "day of the year"));
    if (c > 1 && table.column_days[c] <= table.column_days[c - 1])
      reader.Fail("the days of the year must rise from column to column (" +
                  std::to_string(table.column_days[c - 1]) + ", then " + words[c] + ")");
  }
}

// row_offsets[j]: where row j stands, for the messages.
void ReadRows(section_reader& reader, control_rule_table& table, std::vector<long>& row_offsets) {
  const int rows = table.rule_rows;
  const int columns = table.rule_columns;
  table.rule_key.assign(rows + 1, 0.0);
  table.rule_values.assign(columns + 1, std::vector<double>(rows + 1, 0.0));
  row_offsets.assign(rows + 1, -1);
  std::string line;
  for (int j = 1; j <= rows; ++j) {
    if (!reader.Next(line))
      reader.Fail("the table ends after " + std::to_string(j - 1) + " of " + std::to_string(rows) +
                  " rows");
    row_offsets[j] = reader.line_offset;
    std::vector<std::string> words = SplitWords(line);
    if (static_cast<int>(words.size()) != columns + 1)
      reader.Fail("row " + std::to_string(j) + " holds " + std::to_string(words.size()) +
                  " values, not the key and " + std::to_string(columns) + " day columns");
    table.rule_key[j] = TableNumber(reader, words[0], "the key of row " + std::to_string(j));
    if (j > 1 && table.rule_key[j] < table.rule_key[j - 1])
      reader.Fail("the key " + words[0] + " of row " + std::to_string(j) +
                  " is below the key of the row before");
    for (int c = 1; c <= columns; ++c)
      table.rule_values[c][j] = TableNumber(
          reader, words[c], "the value of row " + std::to_string(j) + ", day column " + std::to_string(c));
  }
}

enum class rule_keyword { kTargetCap, kWeekDays, kStartHour, kStopHour, kTableIndex, kNone };

constexpr std::array<std::string_view, 5> kKeywords = {"TargetCap", "WeekDays", "start_hour",
                                                       "stop_hour", "TableIndex"};
constexpr const char* kKeyList =
    "TargetCap, WeekDays, start_hour, stop_hour, TableIndex (case matters)";

// A name's characters: a key stands in a line as a word of its own, between
// characters that are none of these ("TargetCap=3", "TargetCap [m3/s]").
bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// The names of text: runs of letters, digits and '_'.
std::vector<std::string_view> NameWords(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && !IsNameChar(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && IsNameChar(text[i])) ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

// The keys of the list that line holds as words of their own, wherever
// they stand, in the list's order.
std::vector<rule_keyword> KeysOf(std::string_view line) {
  const std::vector<std::string_view> words = NameWords(line);
  std::vector<rule_keyword> held;
  for (std::size_t k = 0; k < kKeywords.size(); ++k)
    if (std::find(words.begin(), words.end(), kKeywords[k]) != words.end())
      held.push_back(static_cast<rule_keyword>(k));
  return held;
}

// The key a line is a line of, as the table's format finds it: the first
// key of the list whose letters the line holds anywhere, in a longer word
// or behind the "=" too, in this case. A line holding none is passed over.
rule_keyword FormatKeyOf(std::string_view line) {
  for (std::size_t k = 0; k < kKeywords.size(); ++k)
    if (line.find(kKeywords[k]) != std::string_view::npos) return static_cast<rule_keyword>(k);
  return rule_keyword::kNone;
}

std::string_view KeyName(rule_keyword key) { return kKeywords[static_cast<std::size_t>(key)]; }

// The first longer word of text that holds key as written ("TargetCapacity",
// "MyTargetCap" for TargetCap); empty when there is none.
std::string LongerWordHolding(std::string_view text, std::string_view key) {
  for (std::string_view word : NameWords(text))
    if (word != key && word.find(key) != std::string_view::npos) return std::string(word);
  return {};
}

// A word without case, blanks, '_' and '-': "Target_Cap", "target cap" and
// "TARGETCAP" all fold to "targetcap".
std::string Folded(std::string_view text) {
  std::string folded;
  for (char c : text)
    if (c != '_' && c != '-' && c != ' ' && c != '\t')
      folded.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return folded;
}

std::string TrimmedText(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

// A key in another case or spelling, which the format would pass over: a
// word of line that folds to a key, or the text before its "=" that folds
// to one or lies one typing slip from one ("WeekDay", "stop hours",
// "Target-Cpa"). Empty when there is none.
std::string NearMissOf(std::string_view line) {
  for (const std::string& word : SplitWords(line)) {
    const std::string folded = Folded(word.substr(0, word.find('=')));
    for (std::string_view key : kKeywords)
      if (!folded.empty() && folded == Folded(key)) return word.substr(0, word.find('='));
  }
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return {};
  const std::string head = TrimmedText(line.substr(0, equals));
  const std::string folded = Folded(head);
  for (std::string_view key : kKeywords)
    if (!folded.empty() && EditDistance(folded, Folded(key)) <= 1) return head;
  return {};
}

// A longer word that holds a key names another setting than the key: it is
// refused as an unknown key where it stands in text.
void RefuseKeyInLongerWord(const section_reader& reader, std::string_view text) {
  for (std::string_view key : kKeywords) {
    const std::string word = LongerWordHolding(text, key);
    if (!word.empty())
      reader.Fail("\"" + word + "\" is not a key of this table (the key " + std::string(key) +
                  " is only a part of it); its keys are " + kKeyList);
  }
}

// The key of a line that holds a key's letters, or a refusal where the
// format would take the line for another key than the one written, or for
// a key where none is written. The format takes a line for the first key
// of the list whose letters it holds anywhere, and its values from behind
// the line's first "=": so the key must stand as a word of its own before
// that "=", and no other key's letters may stand in the line, but for a
// longer word behind the "=" holding the line's own key or one after it in
// the list ("TargetCap = 1 2 (TargetCapacity of the spillway)").
rule_keyword KeyOfLine(const section_reader& reader, const std::string& line,
                       rule_keyword format_key) {
  const std::size_t equals = line.find('=');
  const std::string_view head = std::string_view(line).substr(0, equals);
  RefuseKeyInLongerWord(reader, head);
  const std::vector<rule_keyword> keys = KeysOf(line);
  if (keys.size() > 1)
    reader.Fail("\"" + line + "\" holds the keys " + std::string(KeyName(keys[0])) + " and " +
                std::string(KeyName(keys[1])) + ": give one key per line");
  // Without a key of its own the line holds format_key's letters in a
  // longer word behind its "=" ("MaxRelease = 3 (TargetCapacity)").
  if (keys.empty()) RefuseKeyInLongerWord(reader, line);
  const rule_keyword key = keys.empty() ? format_key : keys.front();
  if (key != format_key)
    reader.Fail("\"" + line + "\" holds the letters of the key " +
                std::string(KeyName(format_key)) + " in \"" +
                LongerWordHolding(line, KeyName(format_key)) +
                "\": a line is taken for the first of the keys " + kKeyList +
                " whose letters it holds, wherever they stand, which here is " +
                std::string(KeyName(format_key)) + ", not " + std::string(KeyName(key)) +
                "; keep the other key's letters out of the line");
  if (equals == std::string::npos)
    reader.Fail("a keyword line without \"=\": \"" + line + "\"");
  if (KeysOf(head).empty()) {
    const std::string written = TrimmedText(head);
    reader.Fail("\"" + (written.empty() ? line : written) +
                "\" is not a key of this table, yet the line holds the key " +
                std::string(KeyName(key)) +
                " behind its \"=\", for which it would be taken; its keys are " + kKeyList);
  }
  return key;
}

void ReadKeywordLine(const section_reader& reader, rule_keyword keyword, const std::string& line,
                     control_rule_table& table) {
  std::size_t equals = line.find('=');
  if (equals == std::string::npos) reader.Fail("a keyword line without \"=\": \"" + line + "\"");
  std::string_view rest = std::string_view(line).substr(equals + 1);
  if (keyword == rule_keyword::kTableIndex) {
    // "Flow" makes the table flow-indexed; any other text leaves it keyed
    // by the state ("TableIndex = Volume"). "flow" or "FLOW" was meant as
    // Flow but would key the table by the state: refused.
    table.flow_indexed = rest.find("Flow") != std::string_view::npos;
    if (!table.flow_indexed && Folded(rest).find("flow") != std::string::npos)
      reader.Fail("\"" + line +
                  "\": a table is flow-indexed by the text \"Flow\" after \"=\" (case "
                  "matters); any text without \"flow\" keys it by the state");
    if (SplitWords(rest).empty())
      reader.Fail("\"" + line + "\" gives no text after \"=\" (\"Flow\" for a flow-indexed table)");
    return;
  }
  std::vector<std::string> words = SplitWords(rest);
  const auto is_number = [](const std::string& w) { return IsNumberWord(w); };
  const int given = static_cast<int>(std::count_if(words.begin(), words.end(), is_number));
  const int written = static_cast<int>(words.size());
  if (written < table.rule_columns || given > table.rule_columns)
    reader.Fail("\"" + line + "\" gives " +
                std::to_string(given > table.rule_columns ? given : written) + " values for " +
                std::to_string(table.rule_columns) + " day columns");
  for (int c = 1; c <= table.rule_columns; ++c) {
    const std::string& word = words[c - 1];
    switch (keyword) {
      case rule_keyword::kTargetCap:
        table.target_cap[c] = WordNumber(reader, word, "TargetCap");
        // A cap may be meant as "none": it is kept, but said to cap nothing.
        if (table.target_cap[c] > kMaxRiverDischarge)
          reader.log << "WARNING: " << reader.Where(reader.line_offset) << ": TargetCap "
                     << word << " of day column " << c << " lies above "
                     << RoundTripText(kMaxRiverDischarge)
                     << " m3/s, which no river carries: it caps nothing" << kEndEntry;
        break;
      case rule_keyword::kWeekDays:
        if (word != "-1" && word.find_first_not_of("1234567") != std::string::npos)
          reader.Fail("WeekDays \"" + word + "\" is neither -1 nor a list of the digits 1 to 7");
        table.week_days[c] = WordInteger(reader, word, -1, 7654321, "WeekDays");
        break;
      case rule_keyword::kStartHour:
        table.start_hour[c] = static_cast<int>(WordInteger(reader, word, -1, 24, "start_hour"));
        break;
      case rule_keyword::kStopHour:
        table.stop_hour[c] = static_cast<int>(WordInteger(reader, word, -1, 24, "stop_hour"));
        break;
      default:
        break;
    }
  }
}

// A line of the keyword part that holds no key's letters: the format
// passes over it. A key written in another case or spelling was meant for
// the table and would be lost: refused. Anything else (free text, a key the
// table does not know, "MaxRelease = 3", a row beyond the declared count)
// is not read, which a WARNING at its line says, and the run goes on.
// Returns whether the line sets something ("key = values"), which may have
// been meant as one of the table's keys.
bool PassOverLine(const section_reader& reader, const std::string& line,
                  const control_rule_table& table, long column_line_offset) {
  const std::string near_miss = NearMissOf(line);
  if (!near_miss.empty())
    reader.Fail("\"" + near_miss + "\" is not a key of this table; its keys are " + kKeyList);
  const std::vector<std::string> words = SplitWords(line);
  const auto numbers = std::count_if(words.begin(), words.end(),
                                     [](const std::string& w) { return IsNumberWord(w); });
  const std::size_t equals = line.find('=');
  const std::string key = equals == std::string::npos ? std::string()
                                                      : TrimmedText(line.substr(0, equals));
  std::string what;
  if (numbers > 0 && numbers == static_cast<long>(words.size()))
    what = "the table declares " + std::to_string(table.rule_rows) + " rows (" +
           reader.Line(column_line_offset) + "), but this line holds one more: \"" + line +
           "\"; it is not read (count it on the first line to use it)";
  else if (!key.empty())
    what = "the line \"" + line + "\" is skipped: \"" + key +
           "\" is not a key of this table, whose keys are " + kKeyList;
  else
    what = "\"" + line + "\" holds none of the keys " + kKeyList + ": the line is skipped";
  reader.log << "WARNING: " << reader.Where(reader.line_offset) << ": " << what << kEndEntry;
  return equals != std::string::npos;
}

// What a table runs with for each key it was not given, where the default
// changes what the element does: the rule of a reservoir or lake acts at
// every hour while "WeekDays" is -1, an abstraction's does not (its -1
// lists the digit 1, Monday, and stop_hour -1 closes every day), and one
// by the available discharge acts at every hour whatever its days and
// hours.
std::vector<std::string> MissingKeyEffects(const control_rule_table& table, bool reservoir,
                                           rule_argument argument,
                                           const std::array<long, kKeywords.size()>& key_offsets) {
  const auto given = [&](rule_keyword k) { return key_offsets[static_cast<std::size_t>(k)] >= 0; };
  const bool by_discharge = argument == rule_argument::kDischarge;
  const bool days_listed = std::any_of(table.week_days.begin() + 1, table.week_days.end(),
                                       [](std::int64_t d) { return d != -1; });
  const bool window_matters = !by_discharge && (!reservoir || days_listed);
  std::vector<std::string> effects;
  if (!given(rule_keyword::kTargetCap))
    effects.push_back(reservoir ? "no TargetCap: the release is not capped"
                                : "no TargetCap (-1): an abstraction that feeds a channel takes "
                                  "nothing, any other is not capped");
  if (!given(rule_keyword::kWeekDays) && !by_discharge)
    effects.push_back(reservoir ? "no WeekDays: the rule acts on every day at every hour"
                                : "no WeekDays (-1): the rule acts on Mondays only (the digit 1 "
                                  "of -1), from start_hour to stop_hour");
  if (!given(rule_keyword::kStartHour) && window_matters)
    effects.push_back("no start_hour (-1): the rule acts from the day's first hour");
  if (!given(rule_keyword::kStopHour) && window_matters)
    effects.push_back(std::string("no stop_hour (-1): the rule never acts, ") +
                      (reservoir ? "so below the table's last key the reservoir releases nothing "
                                   "by it"
                                 : "so the abstraction takes nothing"));
  if (!given(rule_keyword::kTableIndex))
    effects.push_back(std::string("no TableIndex: the day columns hold the ") +
                      (reservoir ? "release" : "abstraction") + " by the " +
                      (by_discharge ? "available discharge" : "stored volume") +
                      " in the first column (the table is not flow-indexed)");
  return effects;
}

// A skipped "key = values" line may have been a key the table needed: the
// table then runs with that key's default, which is said once, after the
// table is read, for every key it was not given.
void WarnAboutMissingKeys(const section_reader& reader, const control_rule_table& table,
                          bool reservoir, rule_argument argument,
                          const std::array<long, kKeywords.size()>& key_offsets,
                          long first_skipped, int skipped) {
  if (skipped == 0) return;
  const std::vector<std::string> effects =
      MissingKeyEffects(table, reservoir, argument, key_offsets);
  if (effects.empty()) return;
  std::string text;
  for (const std::string& effect : effects) text += (text.empty() ? "" : "; ") + effect;
  reader.log << "WARNING: " << reader.Where(first_skipped) << ": with this line"
             << (skipped > 1 ? " and " + std::to_string(skipped - 1) + " further line(s)" : "")
             << " of the form \"key = values\" skipped, the table runs without the keys it "
                "was not given: "
             << text << ". A skipped line meant as one of these keys must name it as written: "
             << kKeyList << kEndEntry;
}

// The table ends at its first empty line: what stands behind it, up to the
// next section, is not read. A key or a row left there after a stray empty
// line would change nothing, so it is named (once, with the count).
void WarnAboutLinesBehindTheTable(section_reader& reader) {
  const long empty_line = reader.line_offset;
  std::string line;
  long first = -1;
  std::string first_text;
  int count = 0;
  while (reader.Next(line) && !IsSectionStart(line)) {
    if (IsBlankText(line)) continue;
    if (count++ == 0) {
      first = reader.line_offset;
      first_text = line;
    }
  }
  if (count == 0) return;
  reader.log << "WARNING: " << reader.Where(first) << ": \"" << first_text << "\""
             << (count > 1 ? " and " + std::to_string(count - 1) + " further line(s)" : "")
             << " stand behind the empty line that ends the table ("
             << reader.Line(empty_line) << ") and are not read" << kEndEntry;
}

// Refuses every discharge and release of the table that no river carries,
// each at its row's line, then fails once. Volumes have no such bound: the
// table's last one is where a reservoir is full.
void RefuseImpossibleFlows(const section_reader& reader, const control_rule_table& table,
                           rule_argument argument, const std::vector<long>& row_offsets) {
  const bool key_is_flow = table.flow_indexed || argument == rule_argument::kDischarge;
  const bool values_are_flows = !table.flow_indexed || argument == rule_argument::kDischarge;
  const auto refuse = [&](int j, const std::string& what, double value) {
    reader.Refuse(row_offsets[j], what + " " + RoundTripText(value) + " m3/s lies above " +
                                      RoundTripText(kMaxRiverDischarge) +
                                      " m3/s, which no river carries");
  };
  bool refused = false;
  for (int j = 1; j <= table.rule_rows; ++j) {
    if (key_is_flow && table.rule_key[j] > kMaxRiverDischarge) {
      refuse(j, "the key of row " + std::to_string(j), table.rule_key[j]);
      refused = true;
    }
    for (int c = 1; c <= table.rule_columns && values_are_flows; ++c)
      if (table.rule_values[c][j] > kMaxRiverDischarge) {
        refuse(j, "the value of row " + std::to_string(j) + ", day column " + std::to_string(c),
               table.rule_values[c][j]);
        refused = true;
      }
  }
  if (refused) throw kErrRuleSection;
}

// A table is looked up by what rises from row to row: the key column, or in
// a flow-indexed table each day column. Where two neighbouring rows hold the
// same argument, the interval between them has no width, and the table's
// value jumps there from one row's to the other's: a volume of 50000 m3
// given twice turns a release of 0.05 m3/s into 0.3 at once. Each such row
// is refused at its line, then the section fails once. Equal keys of a
// flow-indexed table are a release (or an abstraction) that stays while the
// volume rises: they are kept. Falling keys were refused as the rows were
// read.
void RefuseArgumentsThatDoNotRise(const section_reader& reader, const control_rule_table& table,
                                  rule_argument argument, const std::vector<long>& row_offsets) {
  bool refused = false;
  for (int j = 2; j <= table.rule_rows; ++j) {
    const std::string row = "row " + std::to_string(j);
    const std::string before = "row " + std::to_string(j - 1);
    if (!table.flow_indexed) {
      if (table.rule_key[j] != table.rule_key[j - 1]) continue;
      reader.Refuse(row_offsets[j],
                    "the key " + RoundTripText(table.rule_key[j]) + " of " + row +
                        " equals the key of " + before +
                        ": the keys must rise from row to row (between equal keys the table "
                        "jumps from one row's value to the other's)");
      refused = true;
      continue;
    }
    for (int c = 1; c <= table.rule_columns; ++c) {
      const double value = table.rule_values[c][j];
      const double previous = table.rule_values[c][j - 1];
      if (value > previous) continue;
      reader.Refuse(row_offsets[j],
                    "the value " + RoundTripText(value) + " of " + row + ", day column " +
                        std::to_string(c) + (value == previous ? " equals" : " lies below") +
                        " the value " + RoundTripText(previous) + " of " + before +
                        ": a flow-indexed table is looked up by its day columns' " +
                        (argument == rule_argument::kVolume ? "volumes" : "discharges") +
                        ", which must rise from row to row");
      refused = true;
    }
  }
  if (refused) throw kErrRuleSection;
}

// A column whose "WeekDays" lists days acts only from start_hour to
// stop_hour; both stay -1 unless given, so days given without their hours
// (or a stop before the start) open no hour and the column's rule never
// acts. Told once, at the WeekDays line, for the columns it concerns. A
// table keyed by the available discharge (an abstraction "intern_with_rule"
// or "extern_with_rule") acts at every hour: its WeekDays and hour lines
// are read and not used, which is told at the first of them.
void WarnAboutActivityWindow(const section_reader& reader, const control_rule_table& table,
                             rule_argument argument,
                             const std::array<long, kKeywords.size()>& key_offsets) {
  const auto offset = [&](rule_keyword k) { return key_offsets[static_cast<std::size_t>(k)]; };
  if (argument == rule_argument::kDischarge) {
    long first = -1;
    for (rule_keyword k : {rule_keyword::kWeekDays, rule_keyword::kStartHour,
                           rule_keyword::kStopHour})
      if (offset(k) >= 0 && (first < 0 || offset(k) < first)) first = offset(k);
    if (first >= 0)
      reader.log << "WARNING: " << reader.Where(first)
                 << ": WeekDays, start_hour and stop_hour do not act on the rule of an "
                    "abstraction by the available discharge (\"intern_with_rule\", "
                    "\"extern_with_rule\"): it acts at every hour"
                 << kEndEntry;
    return;
  }
  if (offset(rule_keyword::kWeekDays) < 0) return;
  std::string columns;
  for (int c = 1; c <= table.rule_columns; ++c) {
    if (table.week_days[c] == -1) continue;
    const int start = table.start_hour[c];
    const int stop = table.stop_hour[c];
    if (stop >= std::max(start, 0)) continue;
    if (!columns.empty()) columns += ", ";
    columns += std::to_string(c) + " (WeekDays " + std::to_string(table.week_days[c]) +
               ", start_hour " + std::to_string(start) + ", stop_hour " + std::to_string(stop) +
               ")";
  }
  if (columns.empty()) return;
  reader.log << "WARNING: " << reader.Where(offset(rule_keyword::kWeekDays))
             << ": WeekDays lists days, but start_hour and stop_hour (-1 where not given) open "
                "no hour of them in day column(s) "
             << columns
             << ": the rule of such a column never acts, so below the table's last key a "
                "reservoir releases nothing by it and an abstraction takes nothing; give "
                "start_hour and stop_hour (0 and 24 for whole days)"
             << kEndEntry;
}

// The day-column mix of an array of values indexed by column.
double Mix(const std::vector<std::vector<double>>& columns, rule_column col, int row) {
  if (col.g == 1) return columns[1][row];
  return col.w * columns[col.g][row] + (1.0 - col.w) * columns[col.g - 1][row];
}

}  // namespace

void ComputeRuleSlopes(control_rule_table& table) {
  const int rows = table.rule_rows;
  table.rule_slopes.assign(table.rule_columns + 1, std::vector<double>(rows + 1, 0.0));
  for (int c = 1; c <= table.rule_columns; ++c) {
    const std::vector<double>& v = table.rule_values[c];
    for (int j = 1; j < rows; ++j) {
      const double dk = table.rule_key[j + 1] - table.rule_key[j];
      const double dv = v[j + 1] - v[j];
      if (table.flow_indexed)
        table.rule_slopes[c][j] = dv != 0.0 ? dk / dv : 0.0;
      else
        table.rule_slopes[c][j] = dk != 0.0 ? dv / dk : 0.0;
    }
  }
}

void ReadRuleSection(std::FILE* control, const std::string& control_name,
                     const std::string& section_name, diagnostics_log& log,
                     control_rule_table& table, rule_argument argument) {
  if (!FindControlSection(control, section_name)) {
    log << "FATAL: section " << section_name << " not found in control file"
        << NearSectionHint(control, control_name, section_name) << kEndEntry;
    throw kErrRuleSection;
  }
  section_reader reader{control, control_name, section_name, log};
  table = control_rule_table{};
  ReadColumnLine(reader, table);
  const long column_line_offset = reader.line_offset;
  std::vector<long> row_offsets;
  ReadRows(reader, table, row_offsets);
  const int columns = table.rule_columns;
  table.target_cap.assign(columns + 1, -1.0);
  table.week_days.assign(columns + 1, -1);
  table.start_hour.assign(columns + 1, -1);
  table.stop_hour.assign(columns + 1, -1);
  std::array<long, kKeywords.size()> key_offsets;
  key_offsets.fill(-1);
  long first_skipped = -1;  // the first skipped "key = values" line, and their count
  int skipped = 0;
  std::string line;
  bool ended_by_empty_line = false;
  while (reader.Next(line)) {
    if (IsSectionStart(line)) break;
    // Only an empty line ends the table; a line of blanks (a comment that
    // stood behind them) holds nothing, and the lines after it are read.
    if (line.empty()) {
      ended_by_empty_line = true;
      break;
    }
    if (IsBlankText(line)) continue;
    const rule_keyword format_key = FormatKeyOf(line);
    if (format_key == rule_keyword::kNone) {
      if (PassOverLine(reader, line, table, column_line_offset) && skipped++ == 0)
        first_skipped = reader.line_offset;
      continue;
    }
    const rule_keyword keyword = KeyOfLine(reader, line, format_key);
    ReadKeywordLine(reader, keyword, line, table);
    const auto k = static_cast<std::size_t>(keyword);
    long& first = key_offsets[k];
    if (first >= 0)
      reader.log << "WARNING: " << reader.Where(reader.line_offset) << ": "
                 << std::string(kKeywords[k]) << " is given again (first in "
                 << reader.Line(first) << "); this later line is the one used" << kEndEntry;
    first = reader.line_offset;
  }
  if (ended_by_empty_line) WarnAboutLinesBehindTheTable(reader);
  WarnAboutActivityWindow(reader, table, argument, key_offsets);
  // The two sections' names are fixed: one of a reservoir (or lake), one of
  // an abstraction.
  WarnAboutMissingKeys(reader, table, section_name.starts_with("[abstraction_rule_reservoir_"),
                       argument, key_offsets, first_skipped, skipped);
  RefuseArgumentsThatDoNotRise(reader, table, argument, row_offsets);
  RefuseImpossibleFlows(reader, table, argument, row_offsets);
  ComputeRuleSlopes(table);
}

int RuleDayOfYear(long year, int month, int day) {
  if (month < 1 || month > 12) return day;
  return DayOfYear(year, month, day);
}

int RuleWeekday(long year, int month, int day, int hour) {
  long number = DayNumber(year, month, day);  // 1 January of year 1 was a Monday
  if (hour - 1 < 0) --number;
  long weekday = number % 7;
  if (weekday < 0) weekday += 7;
  return static_cast<int>(weekday) + 1;
}

rule_column SelectRuleColumn(const control_rule_table& table, int day_of_year) {
  const int n = table.rule_columns;
  if (n <= 1 || day_of_year <= table.column_days[1]) return {1, 1.0};
  int g = n;
  for (int c = 2; c <= n; ++c) {
    if (table.column_days[c] >= day_of_year) {
      g = c;
      break;
    }
  }
  const double w = static_cast<double>(day_of_year - table.column_days[g - 1]) /
                   static_cast<double>(table.column_days[g] - table.column_days[g - 1]);
  return {g, w};
}

bool RuleColumnActive(const control_rule_table& table, int g, int month, int weekday, int hour,
                      bool minus_one_always) {
  if (month < 1) return false;
  const std::int64_t days = table.week_days[g];
  if (days == -1 && minus_one_always) return true;
  const std::string digits = std::to_string(days);
  if (digits.find(static_cast<char>('0' + weekday)) == std::string::npos) return false;
  return table.start_hour[g] <= hour && hour <= table.stop_hour[g];
}

double RuleLookup(const control_rule_table& table, rule_column col, double x) {
  for (int i = table.rule_rows - 1; i >= 1; --i) {
    if (x > table.rule_key[i])
      return Mix(table.rule_values, col, i) + Mix(table.rule_slopes, col, i) * (x - table.rule_key[i]);
  }
  return 0.0;
}

double RuleLookupFlowIndexed(const control_rule_table& table, rule_column col, double x) {
  for (int i = table.rule_rows - 1; i >= 1; --i) {
    const double e = Mix(table.rule_values, col, i);
    if (x > e) return table.rule_key[i] + (x - e) * Mix(table.rule_slopes, col, i);
  }
  return 0.0;
}

double RuleLastRowValue(const control_rule_table& table, int g) {
  return table.rule_values[g][table.rule_rows];
}

}  // namespace tavro
