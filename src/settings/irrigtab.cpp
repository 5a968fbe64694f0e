// The irrigation table's calendars (see irrigtab.h); defaultini reads the
// table with them in defltuzr_irrigation.cpp.
#include "settings/irrigtab.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <climits>
#include <cstring>
#include <limits>
#include <sstream>
#include <type_traits>

#include "core/calendar.h"
#include "core/ctlread.h"

namespace tavro {

namespace {

// Irrigation calendars repeat every year: month lengths of a common year.
constexpr long kCommonYear = 2001;

long MonthLength(long month) { return DaysInMonth(kCommonYear, static_cast<int>(month)); }

void ClampDate(long& month, long& day) {
  month = std::clamp(month, 1L, 12L);
  day = std::clamp(day, 1L, MonthLength(month));
}

// Offset of month/day from start, days forward on the common year (0..364).
long DaysFrom(long start_month, long start_day, long month, long day) {
  const auto doy = [](long m, long d) { return DayOfYear(kCommonYear, static_cast<int>(m), static_cast<int>(d)); };
  return (doy(month, day) - doy(start_month, start_day) + 365) % 365;
}

void AppendItem(irrigation_entry& e, long month, long day, double amount) {
  e.month.push_back(month);
  e.day.push_back(day);
  e.amount.push_back(amount);
  ++e.item_count;
}

// Position of word at or after from within [from, end), else npos.
std::size_t FindIn(const std::string& text, const char* word, std::size_t from, std::size_t end) {
  const std::size_t at = text.find(word, from);
  return at != std::string::npos && at < end ? at : std::string::npos;
}

// The words at text, each wholly a number of its value's kind: a schedule
// read by leading characters would take "every 1e10 day" for every day.
bool NumberWord(std::istringstream& in, long& value) {
  std::string word;
  long long v = 0;
  if (!(in >> word) ||
      ParseWholeInteger(word, std::numeric_limits<long>::min(), std::numeric_limits<long>::max(),
                        v) != number_fault::kNone)
    return false;
  value = static_cast<long>(v);
  return true;
}
bool NumberWord(std::istringstream& in, int& value) {
  long v = 0;
  if (!NumberWord(in, v) || v < INT_MIN || v > INT_MAX) return false;
  value = static_cast<int>(v);
  return true;
}
bool NumberWord(std::istringstream& in, double& value) {
  std::string word;
  return in >> word && ParseWholeNumber(word, value) == number_fault::kNone;
}
// An amount or interval whose unit follows without a blank ("with 10mm",
// "every 7days") was read so before and stays readable; the rest of the
// word must still be wholly the number.
template <typename T>
bool NumberWordWithUnit(const char* text, T& value, std::initializer_list<std::string_view> units) {
  std::istringstream in{std::string(text)};
  std::string word;
  if (!(in >> word)) return false;
  CutAttachedUnit(word, units);
  std::istringstream one(word);
  return NumberWord(one, value);
}
template <typename... T>
bool NumberWords(const char* text, T&... values) {
  std::istringstream in{std::string(text)};
  return (NumberWord(in, values) && ...);
}

struct clause {
  long start_month = 0, start_day = 0, end_month = 0, end_day = 0;
  double first_amount = 0, last_amount = 0;
  long interval = 0;  // days
  int count = 0;      // form 2: number of items; 0 for form 1
};

schedule_fault ParseClause(const std::string& text, std::size_t begin, std::size_t end,
                           clause& c) {
  const std::string segment = text.substr(begin, end - begin);
  const char* s = segment.c_str();
  const auto at = [&](const char* word, std::size_t from) {
    return FindIn(segment, word, from, segment.size());
  };
  const std::size_t start = at("starting from", 0);
  if (start == std::string::npos) return schedule_fault::kMalformed;
  if (!NumberWords(s + start + std::strlen("starting from"), c.start_month, c.start_day))
    return schedule_fault::kMalformed;
  const std::size_t with = at("with", start);
  if (with == std::string::npos || !NumberWordWithUnit(s + with + 4, c.first_amount, {"mm"}))
    return schedule_fault::kMalformed;
  if (const std::size_t to = at("to", with); to != std::string::npos) {
    if (!NumberWords(s + to + 2, c.end_month, c.end_day))
      return schedule_fault::kMalformed;
    const std::size_t with2 = at("with", to);
    if (with2 == std::string::npos || !NumberWordWithUnit(s + with2 + 4, c.last_amount, {"mm"}))
      return schedule_fault::kMalformed;
    const std::size_t every = at("every", with2);
    if (every == std::string::npos || !NumberWordWithUnit(s + every + 5, c.interval, {"days", "day"}))
      return schedule_fault::kMalformed;
  } else if (at("times", with) != std::string::npos) {
    const std::size_t mm = at("mm ", with);
    if (mm == std::string::npos || !NumberWords(s + mm + 3, c.count))
      return schedule_fault::kMalformed;
    const std::size_t every = at("every", mm);
    if (every == std::string::npos || !NumberWordWithUnit(s + every + 5, c.interval, {"days", "day"}))
      return schedule_fault::kMalformed;
    if (c.count < 1) return schedule_fault::kMalformed;
    c.last_amount = c.first_amount;
  } else {
    return schedule_fault::kNoToOrTimes;
  }
  if (c.interval < 1) return schedule_fault::kMalformed;
  ClampDate(c.start_month, c.start_day);
  if (c.count == 0) ClampDate(c.end_month, c.end_day);
  return schedule_fault::kNone;
}

void BuildClause(const clause& c, irrigation_entry& e) {
  const int first = e.item_count + 1;
  long month = c.start_month;
  long day = c.start_day;
  AppendItem(e, month, day, c.first_amount);
  if (c.count > 0) {
    for (int k = 2; k <= c.count; ++k) {
      AdvanceCalendarDay(month, day, c.interval);
      AppendItem(e, month, day, c.first_amount);
    }
  } else if (!(c.start_month == c.end_month && c.start_day > c.end_day)) {
    // Items follow while they do not pass the end date; the clause may run
    // over the turn of the year (12 20 to 01 10).
    const long last_offset = DaysFrom(c.start_month, c.start_day, c.end_month, c.end_day);
    for (long offset = c.interval; offset <= last_offset; offset += c.interval) {
      AdvanceCalendarDay(month, day, c.interval);
      AppendItem(e, month, day, c.first_amount);
    }
  }
  const int last = e.item_count;
  e.amount[static_cast<std::size_t>(last)] = c.last_amount;
  for (int l = first + 1; l < last; ++l)
    e.amount[static_cast<std::size_t>(l)] =
        static_cast<double>(l - first) / (last - first) * c.last_amount +
        static_cast<double>(last - l) / (last - first) * c.first_amount;
}

}  // namespace

void AdvanceCalendarDay(long& month, long& day, long days) {
  day += days;
  while (day > MonthLength(month)) {
    day -= MonthLength(month);
    month = month % 12 + 1;
  }
}

schedule_fault ParseIrrigationSchedule(const std::string& written, irrigation_entry& e) {
  // The keywords are found as phrases ("starting from", "mm "): white space
  // between the words of a rule is any run of blanks and tabs, as between
  // the fields before it, so it is read as one blank.
  std::string text;
  for (const char ch : written) {
    if (!std::isspace(static_cast<unsigned char>(ch)))
      text.push_back(ch);
    else if (!text.empty() && text.back() != ' ')
      text.push_back(' ');
  }
  if (e.month.empty()) {
    e.month.assign(1, 0);
    e.day.assign(1, 0);
    e.amount.assign(1, 0.0);
  }
  if (text.find("starting from") == std::string::npos) return schedule_fault::kMalformed;
  // Each clause is read within its own part of the text, so that a keyword
  // of the next clause never completes the one before.
  std::size_t begin = 0;
  while (begin <= text.size()) {
    std::size_t end = text.find(';', begin);
    if (end == std::string::npos) end = text.size();
    const bool blank = text.find_first_not_of(" \t\r\n", begin) >= end;
    if (!blank) {
      clause c;
      const schedule_fault fault = ParseClause(text, begin, end, c);
      if (fault != schedule_fault::kNone) return fault;
      BuildClause(c, e);
    }
    begin = end + 1;
  }
  return schedule_fault::kNone;
}

rule_read ReadIrrigationRule(std::FILE* file, int n, irrigation_entry& e) {
  const std::string head = "for irrigation code " + std::to_string(n);
  rule_read refused;
  const auto failed = [&](const std::string& what) {
    refused.status = schedule_fault::kMalformed;
    refused.message = head + what;
    return refused;
  };
  // Every field is one word that must be wholly a number of its kind: "12abc"
  // is no method 12, "9,5" no suction of 9. The refused word and its offset
  // go back with the message, for the entry that points at the line.
  const auto word = [&](std::string& text) {
    text = ReadControlWord(file, &refused.offset);
    refused.text = text;
    return !text.empty();
  };
  const auto whole = [&](auto& value) {
    using value_type = std::remove_reference_t<decltype(value)>;
    std::string text;
    long long v = 0;
    if (!word(text)) return false;
    const number_fault fault =
        ParseWholeInteger(text, std::numeric_limits<value_type>::min(),
                          std::numeric_limits<value_type>::max(), v);
    refused.why = NumberFaultText(fault, true, std::numeric_limits<value_type>::min(),
                                  std::numeric_limits<value_type>::max());
    if (fault != number_fault::kNone) return false;
    value = static_cast<value_type>(v);
    return true;
  };
  const auto real = [&](double& value) {
    std::string text;
    if (!word(text)) return false;
    const number_fault fault = ParseWholeNumber(text, value);
    refused.why = NumberFaultText(fault, false, 0, 0);
    return fault == number_fault::kNone;
  };
  std::string name;
  if (!whole(e.code) || !word(name) || !whole(e.method) || !whole(e.origin))
    return failed(": code, name, method, or origin could not be read correctly\n");
  e.name = name;
  if (e.method == 4) {
    if (!real(e.min_etr_etp)) return failed(": min(ETR/ETP) could not be read correctly\n");
    e.psi_dry = 20;
    e.psi_wet = 3.45;
  } else if (!real(e.psi_dry) || !real(e.psi_wet)) {
    return failed(": psi_dry or psi_wet could not be read correctly\n");
  }
  e.item_count = 0;
  e.month.assign(1, 0);
  e.day.assign(1, 0);
  e.amount.assign(1, 0.0);
  if (e.method == 1) {
    int count = 0;
    if (!whole(count)) return failed(": tabcnt could not be read correctly\n");
    if (count < 0) {
      refused.why = "is below 0";
      return failed(": tabcnt could not be read correctly\n");
    }
    for (int k = 1; k <= count; ++k) {
      long month = 0, day = 0;
      double amount = 0;
      if (!whole(month) || !whole(day) || !real(amount)) {
        const std::string i = std::to_string(k);
        return failed(" month[" + i + "] or day[" + i + "] or amount[" + i +
                      "] could not be read\n");
      }
      AppendItem(e, month, day, amount);
    }
  } else if (e.method == 2) {
    char line[1200] = {};
    if (!std::fgets(line, sizeof line, file)) line[0] = '\0';
    const std::size_t length = std::strlen(line);
    if (length > 0 && line[length - 1] != '\n')
      for (int ch = std::fgetc(file); ch != EOF && ch != '\n';) ch = std::fgetc(file);
    rule_read schedule;
    schedule.status = ParseIrrigationSchedule(line, e);
    return schedule;
  }
  return {};
}

std::string IrrigationRuleHelp(int entry_number) {
  return "irrigation description for irrigation type " + std::to_string(entry_number) +
         " is wrong "
         "there are 4 possible ways to define irrigation rules:\ntwo schedule variants:\n1.: "
         "\"starting from MM DD with XX mm to MM DD with YY mm every ZZ day\"\n2.: \"starting "
         "from MM DD with XX mm AA times every ZZ days\"\n where MM and DD are Month and day, "
         "XX is the first irrigation amount \n per irrigation event in mm/day, ZZ is the time "
         "step (e.g. every 4 days..),\n YY is the last irrigation amount in mm/day (it is "
         "linearly interpolated)\n and AA is a repeat counter (only in the secound format).\n "
         "The model recognises both formats by the different formats by analysing the\n "
         "key-words \"starting from\", \"to\" and \"times\"\n note: there may be defined "
         "multiple irrigation schemes in one row,\n but they have to be of the same type (1. "
         "or 2.) \n and they have to be seperated by a semicolon (;)\n 3.: irrigation control "
         "by demand (1): suction (psi) for start and end of irrigation must be provided\n 4.: "
         "irrigation control by demand (2): ratio between ETR and ETP for irrigation start "
         "must be provided\n";
}

}  // namespace tavro
