// The irrigation table's calendars (see irrigtab.h); defaultini reads the
// table with them in defltuzr_irrigation.cpp.
#include "settings/irrigtab.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <climits>
#include <cstring>
#include <limits>
#include <sstream>
#include <type_traits>

#include "core/calendar.h"
#include "core/ctlread.h"
#include "core/storefile.h"
#include "core/strutil.h"

namespace tavro {

namespace {

// Irrigation calendars repeat every year: month lengths of a common year.
constexpr long kCommonYear = 2001;
// A leap year, for the dates a calendar may name: 29 February is one.
constexpr long kLeapYear = 2000;

long MonthLength(long month) { return DaysInMonth(kCommonYear, static_cast<int>(month)); }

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

std::string Text(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// Why a calendar date is none, or "" for a date of the calendar (29
// February included: a list irrigates on it in leap years; a schedule,
// built on 365 days, on 28 February).
std::string DateFault(long month, long day) {
  if (month < 1 || month > 12)
    return "names the month " + std::to_string(month) + ", which lies outside 1 to 12";
  const long days = DaysInMonth(kLeapYear, static_cast<int>(month));
  if (day < 1 || day > days)
    return "names the day " + std::to_string(day) + ", which month " + std::to_string(month) +
           " does not have (1 to " + std::to_string(days) + ")";
  return {};
}

// Why an amount is none a field takes in a day, or "".
std::string AmountFault(double mm) {
  if (mm >= 0 && mm <= MaxIrrigationMmPerDay()) return {};
  char bound[32];
  std::snprintf(bound, sizeof bound, "%.1f", MaxIrrigationMmPerDay());
  return "lies outside 0 to " + std::string(bound) +
         " mm per day (no irrigation takes water out of a field, and none brings more in a day "
         "than the world's record rain of a day)";
}

// The words of text (single blanks between them) from byte from on.
std::vector<std::string> WordsFrom(const std::string& text, std::size_t from) {
  std::vector<std::string> words;
  std::istringstream in(from < text.size() ? text.substr(from) : std::string());
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// Position of the word or phrase within [from, text's end) standing as
// whole words (a blank or the text's end on both sides), else npos: the
// "to" of "stop" or "tomatoes" is no keyword.
std::size_t FindWord(const std::string& text, std::string_view word, std::size_t from) {
  for (std::size_t at = text.find(word, from); at != std::string::npos;
       at = text.find(word, at + 1)) {
    const bool before = at == 0 || text[at - 1] == ' ';
    const std::size_t behind = at + word.size();
    if (before && (behind == text.size() || text[behind] == ' ')) return at;
  }
  return std::string::npos;
}

struct clause {
  long start_month = 0, start_day = 0, end_month = 0, end_day = 0;
  double first_amount = 0, last_amount = 0;
  long interval = 0;  // days
  int count = 0;      // form 2: number of items; 0 for form 1
};

// Reads one clause (the words between two ';'), naming in error the word
// at fault and why.
class clause_parser {
 public:
  clause_parser(const std::string& segment, schedule_error* error) : text_(segment), error_(error) {}

  schedule_fault Parse(clause& c) {
    const std::size_t start = FindWord(text_, "starting from", 0);
    if (start == std::string::npos)
      return Fail(text_, "holds no \"starting from\", with which every rule of a schedule begins");
    std::size_t at = start + std::strlen("starting from");
    if (!Date(at, c.start_month, c.start_day, "its start date")) return schedule_fault::kMalformed;
    const std::size_t with = WithAmount(at, "the start date", "the amount", c.first_amount);
    if (with == std::string::npos) return schedule_fault::kMalformed;
    if (const std::size_t to = FindWord(text_, "to", with); to != std::string::npos) {
      at = to + 2;
      if (!Date(at, c.end_month, c.end_day, "its end date") ||
          WithAmount(at, "the end date", "the last amount", c.last_amount) == std::string::npos)
        return schedule_fault::kMalformed;
    } else if (const std::size_t times = FindWord(text_, "times", with); times != std::string::npos) {
      const std::size_t mm = text_.find("mm ", with);
      if (mm == std::string::npos || mm > times)
        return Fail(Rest(with), "gives its amount without \"mm\" before the count");
      at = mm + 3;
      const std::vector<std::string> count = WordsFrom(text_.substr(0, times), at);
      long long n = 0;
      if (count.size() != 1 || ParseWholeInteger(count[0], 1, INT_MAX, n) != number_fault::kNone)
        return Fail(count.empty() ? std::string("times") : count[0],
                    "is no count of irrigations (a whole number, 1 or more)");
      c.count = static_cast<int>(n);
      c.last_amount = c.first_amount;
      at = times + 5;
    } else {
      if (error_) *error_ = {Rest(with), "holds neither \"to\" nor \"times\" behind its amount"};
      return schedule_fault::kNoToOrTimes;
    }
    const std::size_t every = FindWord(text_, "every", at);
    if (every == std::string::npos)
      return Fail(Rest(at), "holds no \"every\" with the days between two irrigations");
    if (!Interval(every + 5, c)) return schedule_fault::kMalformed;
    return schedule_fault::kNone;
  }

 private:
  schedule_fault Fail(std::string word, std::string why) {
    if (error_) *error_ = {word.empty() ? text_ : std::move(word), std::move(why)};
    return schedule_fault::kMalformed;
  }
  std::string Rest(std::size_t from) const {
    std::string rest = from < text_.size() ? text_.substr(from) : std::string();
    while (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
    return rest.empty() ? text_ : rest;
  }

  // Month and day behind at; at moves behind them.
  bool Date(std::size_t& at, long& month, long& day, const char* what) {
    const std::vector<std::string> w = WordsFrom(text_, at);
    long long m = 0, d = 0;
    if (w.size() < 2 || ParseWholeInteger(w[0], LONG_MIN, LONG_MAX, m) != number_fault::kNone ||
        ParseWholeInteger(w[1], LONG_MIN, LONG_MAX, d) != number_fault::kNone) {
      Fail(w.empty() ? std::string() : w.size() < 2 ? w[0] : w[0] + " " + w[1],
           std::string("is not ") + what + ", a month and a day (MM DD)");
      return false;
    }
    if (const std::string fault = DateFault(static_cast<long>(m), static_cast<long>(d));
        !fault.empty()) {
      Fail(w[0] + " " + w[1], std::string("as ") + what + " " + fault);
      return false;
    }
    month = static_cast<long>(m);
    // A schedule is built on 365 days: 29 February is taken as 28 February.
    day = std::min(static_cast<long>(d), MonthLength(month));
    at = text_.find(w[1], text_.find(w[0], at) + w[0].size()) + w[1].size();
    return true;
  }

  // "with" at or behind at (which ends the date before it) and the amount
  // behind it: the position of "with", or npos when either is missing.
  std::size_t WithAmount(std::size_t at, const char* date, const char* amount, double& value) {
    const std::size_t with = FindWord(text_, "with", at);
    if (with == std::string::npos) {
      Fail(Rest(at), std::string("follows ") + date + " where \"with\" and " + amount + " are due");
      return std::string::npos;
    }
    return Amount(with + 4, value) ? with : std::string::npos;
  }

  // The amount behind at (its unit "mm" may stand right behind it).
  bool Amount(std::size_t at, double& value) {
    const std::vector<std::string> w = WordsFrom(text_, at);
    std::string word = w.empty() ? std::string() : w[0];
    CutAttachedUnit(word, {"mm"});
    if (w.empty() || ParseWholeNumber(word, value) != number_fault::kNone) {
      Fail(w.empty() ? std::string() : w[0], "is no amount in mm (a decimal number with a point)");
      return false;
    }
    if (const std::string fault = AmountFault(value); !fault.empty()) {
      Fail(w[0], "as an amount " + fault);
      return false;
    }
    return true;
  }

  // The interval behind at, then nothing but its unit.
  bool Interval(std::size_t at, clause& c) {
    const std::vector<std::string> w = WordsFrom(text_, at);
    std::string word = w.empty() ? std::string() : w[0];
    const bool unit_attached = !CutAttachedUnit(word, {"days", "day"}).empty();
    long long days = 0;
    const number_fault fault = w.empty() ? number_fault::kNotANumber
                                         : ParseWholeInteger(word, LLONG_MIN, LLONG_MAX, days);
    if (fault != number_fault::kNone || days < 1 || days > 365) {
      Fail(w.empty() ? std::string("every") : w[0],
           "is no interval of 1 to 365 days (the calendar repeats every year)");
      return false;
    }
    c.interval = static_cast<long>(days);
    // Items beyond a year would fall among the year's first ones again.
    if (c.count > 1 && (static_cast<long long>(c.count) - 1) * days > 365) {
      Fail(std::to_string(c.count) + " times every " + std::to_string(days) + " days",
           "runs over more than a year, and the calendar repeats every year: its later "
           "irrigations would fall among its first ones");
      return false;
    }
    std::size_t next = 1;
    if (!unit_attached && w.size() > 1 && (w[1] == "day" || w[1] == "days")) next = 2;
    if (w.size() > next) {
      std::string rest;
      for (std::size_t k = next; k < w.size(); ++k) rest += (rest.empty() ? "" : " ") + w[k];
      Fail(rest, "follows the interval, which ends a rule (rules are separated by \";\")");
      return false;
    }
    return true;
  }

  const std::string& text_;
  schedule_error* error_;
};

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

// To 0.1 mm, as the messages write it: an amount refused lies beyond the
// bound they show, not within its last digit.
double MaxIrrigationMmPerDay() { return std::round(RecordRainMm(24) * 10) / 10; }

void AdvanceCalendarDay(long& month, long& day, long days) {
  day += days;
  while (day > MonthLength(month)) {
    day -= MonthLength(month);
    month = month % 12 + 1;
  }
}

schedule_fault ParseIrrigationSchedule(const std::string& written, irrigation_entry& e,
                                       schedule_error* error) {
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
  if (!text.empty() && text.back() == ' ') text.pop_back();
  if (e.month.empty()) {
    e.month.assign(1, 0);
    e.day.assign(1, 0);
    e.amount.assign(1, 0.0);
  }
  // Each clause is read within its own part of the text, so that a keyword
  // of the next clause never completes the one before.
  std::size_t begin = 0;
  bool any = false;
  while (begin <= text.size()) {
    std::size_t end = text.find(';', begin);
    if (end == std::string::npos) end = text.size();
    std::string segment = text.substr(begin, end - begin);
    while (!segment.empty() && segment.front() == ' ') segment.erase(0, 1);
    while (!segment.empty() && segment.back() == ' ') segment.pop_back();
    if (!segment.empty()) {
      clause c;
      const schedule_fault fault = clause_parser(segment, error).Parse(c);
      if (fault != schedule_fault::kNone) return fault;
      BuildClause(c, e);
      any = true;
    }
    begin = end + 1;
  }
  if (!any) {
    if (error) *error = {text, "holds no \"starting from\", with which every rule of a schedule begins"};
    return schedule_fault::kMalformed;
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
  // A value read but outside what its field can mean: the refused word is
  // the one read last.
  const auto beyond = [&](const std::string& what, const std::string& why) {
    refused.why = why;
    return failed(": " + what + "\n");
  };
  const std::string unread_head = ": code, name, method, or origin could not be read correctly\n";
  std::string name;
  if (!whole(e.code)) return failed(unread_head);
  refused.start = refused.offset;
  // "irrigation_codes" marks cells without irrigation with codes of 0 and
  // below, so such a rule could never be applied.
  if (e.code < 1) return beyond("its code is no code of irrigation", "is below 1");
  if (!word(name) || !whole(e.method)) return failed(unread_head);
  if (e.method < 1 || e.method > 4)
    return beyond("its method is none of those defined",
                  "is no method: 1 (a list of dates), 2 (a schedule), 3 (demand by suction) or 4 "
                  "(demand by the ratio of real to potential evapotranspiration)");
  if (!whole(e.origin)) return failed(unread_head);
  if (e.origin != 1 && e.origin != 2)
    return beyond("the origin of its water is none of those defined",
                  "is no origin of water: 1 (groundwater) or 2 (a river or reservoir)");
  e.name = name;
  if (e.method == 4) {
    if (!real(e.min_etr_etp)) return failed(": min(ETR/ETP) could not be read correctly\n");
    if (!(e.min_etr_etp >= 0 && e.min_etr_etp <= 1))
      return beyond("its min(ETR/ETP) lies outside its bounds",
                    "lies outside 0 to 1 (a ratio of real to potential evapotranspiration)");
    e.psi_dry = 20;
    e.psi_wet = 3.45;
  } else {
    for (double* psi : {&e.psi_dry, &e.psi_wet}) {
      if (!real(*psi)) return failed(": psi_dry or psi_wet could not be read correctly\n");
      if (!(*psi >= 0 && *psi <= kMaxSuctionM))
        return beyond("its psi_dry or psi_wet lies outside its bounds",
                      "lies outside 0 to 1e+05 m (a suction: 0 in a saturated soil, 1e+05 m, "
                      "pF 7, in an oven-dry one)");
    }
    // Demand by suction starts at psi_dry and fills the root zone up to
    // psi_wet: a psi_wet above psi_dry would take water out of a dry soil.
    if (e.method == 3 && e.psi_wet > e.psi_dry)
      return beyond("its psi_wet lies above its psi_dry",
                    "lies above psi_dry " + Text(e.psi_dry) +
                        " m (irrigation starts when the soil dries to psi_dry and fills it up "
                        "to psi_wet, a wetter state)");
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
    // The list is sized by the count: no typo allocates it beyond the file.
    if (count > BytesLeft(file) / 6) {
      refused.why = "is more items (of three numbers each) than the rest of the file holds";
      return failed(": tabcnt could not be read correctly\n");
    }
    for (int k = 1; k <= count; ++k) {
      long month = 0, day = 0;
      double amount = 0;
      const std::string i = std::to_string(k);
      const std::string unread_item =
          " month[" + i + "] or day[" + i + "] or amount[" + i + "] could not be read\n";
      if (!whole(month) || !whole(day)) return failed(unread_item);
      if (const std::string fault = DateFault(month, day); !fault.empty()) {
        refused.text = std::to_string(month) + " " + std::to_string(day);
        return beyond("month[" + i + "] and day[" + i + "] are no date of the calendar", fault);
      }
      if (!real(amount)) return failed(unread_item);
      if (const std::string fault = AmountFault(amount); !fault.empty())
        return beyond("amount[" + i + "] lies outside its bounds", fault);
      AppendItem(e, month, day, amount);
    }
  } else if (e.method == 2) {
    // The schedule is the rest of the line, however long: clauses cut off
    // at a fixed length would be lost without a word.
    const long line_start = std::ftell(file);
    std::string line;
    ReadRestOfLine(file, line);
    schedule_error fault;
    rule_read schedule;
    schedule.start = refused.start;
    schedule.status = ParseIrrigationSchedule(line, e, &fault);
    if (schedule.status != schedule_fault::kNone) {
      schedule.text = fault.text;
      schedule.why = fault.why;
      schedule.offset = line.empty() ? -1 : line_start;
    }
    return schedule;
  }
  rule_read read;
  read.start = refused.start;
  return read;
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
