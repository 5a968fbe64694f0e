// The irrigation table of "[irrigation_table]": the rules that the grid
// "irrigation_codes" refers to — how much water a cell gets (a calendar of
// amounts, given as a list or built from schedule phrases, or demand by soil
// suction or by the ratio of real to potential evapotranspiration) and
// where the water comes from.
//
// Input: the control file, after "[irrigation]" switched irrigation on:
//   [irrigation_table]
//   3
//   1 maize 1 2 2.5 0.5  2  5 1 10.0  6 15 12.5
//   2 wheat 2 1 2.5 0.5 starting from 05 01 with 10 mm to 05 31 with 20 mm every 10 day
//   3 drip  3 1 1.5 0.3
// (code, name, method, origin, then per method: psi_dry psi_wet and the
// calendar; method 4 reads min ETR/ETP alone). Output: entries 0..n, entry 0
// holding n in its code field. Units: suction as given, amounts in mm/day.
//
// A calendar item applies on its month and day in every year of the run, so
// calendars are built on a common year: February has 28 days.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace tavro {

struct irrigation_entry {
  int code = 0;  // entry 0: the number of rules
  std::string name;
  int method = 0;  // 1 list, 2 schedule phrases, 3 suction, 4 ETR/ETP ratio
  int origin = 0;  // 1 groundwater, 2 river
  double psi_dry = 0;  // suction at which irrigation starts (method 4: 20)
  double psi_wet = 0;  // suction at which it stops (method 4: 3.45)
  double min_etr_etp = 0;  // method 4: ratio below which irrigation starts
  int item_count = 0;
  std::vector<long> month;      // 1-based calendar
  std::vector<long> day;
  std::vector<double> amount;   // mm per day
};

// Adds days to a calendar date of the common year, carrying over as many
// month ends as needed (December is followed by January).
void AdvanceCalendarDay(long& month, long& day, long days);

// How parsing a schedule text ended.
enum class schedule_fault {
  kNone,
  kMalformed,  // the help text is due
  kNoToOrTimes,  // neither "to" nor "times": one more line, then the help text
};

// The largest amount a calendar item may give, mm per day: the world's
// record rain of a day (RecordRainMm, core/storefile.h) to 0.1 mm, 1909.5.
// No field takes more water in a day, and none gives any back.
double MaxIrrigationMmPerDay();
// The largest suction psi_dry and psi_wet may name, m: an oven-dry soil
// (pF 7).
inline constexpr double kMaxSuctionM = 1e5;

// The word of a schedule text at fault and why, for the entry that names
// the line.
struct schedule_error {
  std::string text;
  std::string why;
};

// Appends the items of every clause of text (clauses separated by ';') to
// the entry's calendar. Each clause reads
//   "starting from MM DD with XX mm to MM DD with YY mm every ZZ day"  or
//   "starting from MM DD with XX mm AA times every ZZ days";
// amounts between the first (XX) and the last item (YY, or XX in the
// second form) are interpolated by item index. Keywords count as whole
// words ("to" is no part of "stop"). A date that is no date of the
// calendar (29 February is one, and is read as 28 February: the calendar
// is built on 365 days), an amount outside 0..MaxIrrigationMmPerDay(), an
// interval outside 1..365 days, a count below 1, items that run over more
// than a year, words behind the interval or an unreadable number (each
// number is a word of its own, wholly a number and finite) are malformed,
// and error (when given) says which word and why. Words are separated by
// any white space (tabs too).
schedule_fault ParseIrrigationSchedule(const std::string& text, irrigation_entry& entry,
                                       schedule_error* error = nullptr);

// How reading one rule from the control file ended: status kNone, a FATAL
// message of its own (kMalformed with message set) or the help text
// (kMalformed with an empty message; kNoToOrTimes: after the line about the
// missing keywords).
struct rule_read {
  schedule_fault status = schedule_fault::kNone;
  std::string message;  // without "FATAL: "
  // The word refused (empty at the end of the file), the byte offset of its
  // line's place in the file (-1 at the end: with message set the word's own
  // offset, else the schedule line's) and why ("is not a number").
  std::string text;
  long offset = -1;
  std::string why;
  long start = -1;  // offset of the rule's first word (its code)
};

// Reads rule number entry_number (1-based) at the file's position: code,
// name, method, origin, then by method min ETR/ETP or psi_dry and psi_wet,
// and the calendar (a method 1 list may run over several lines; a method 2
// schedule is the rest of the line). Every value is checked as it is read:
// a code of 1 or more (cells without irrigation carry codes of 0 and
// below), a method of 1..4, an origin of 1 (groundwater) or 2 (a river or
// reservoir), suctions within 0..kMaxSuctionM m (with method 3 psi_dry not
// below psi_wet), a min ETR/ETP within 0..1, list dates of the calendar
// and amounts within 0..MaxIrrigationMmPerDay().
rule_read ReadIrrigationRule(std::FILE* file, int entry_number, irrigation_entry& entry);

// The help text logged for a malformed rule (after "FATAL: ").
std::string IrrigationRuleHelp(int entry_number);

}  // namespace tavro
