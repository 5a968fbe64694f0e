// Tests of the irrigation table: calendars built from schedule phrases (both
// forms, several clauses, clamps, interpolated amounts, long intervals), the
// rule lines of every method, the table read at start-up with its errors,
// and the code check of "irrigation_codes".
#include "settings/irrigtab.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/diaglog.h"
#include "settings/grid_fixture.h"
#include "settings/settings_run.h"

namespace tavro {
namespace {

// One irrigation of the yearly calendar. It carries no year, so a calendar that starts in December
// may go on with dates in January.
struct item {
  long month, day;
  double amount;
};

// Copies the calendar of an entry into a plain list, so that the tests can compare its size and
// its items without touching the entry's arrays.
std::vector<item> Items(const irrigation_entry& e) {
  std::vector<item> items;
  // The arrays of an entry count from 1 and item_count is the last index in use, hence the "<=".
  // In the returned list the same items start at 0: items[0] is month[1], day[1] and amount[1].
  for (int k = 1; k <= e.item_count; ++k)
    items.push_back({e.month[static_cast<std::size_t>(k)], e.day[static_cast<std::size_t>(k)],
                     e.amount[static_cast<std::size_t>(k)]});
  return items;
}

// Between the two amounts of the "to" form the steps are equal per item, not per day: 4 to 6 mm
// over three items gives 4, 5 and 6, although 9 January lies one day before the end date. Four
// items from 10 to 20 mm give 10, 40/3, 50/3 and 20. When only one item fits, it takes the last
// amount, as in the clause from 05 01 to 05 05.
TEST(IrrigationSchedule, Clauses) {
  // The expected items are in calendar order of the clauses, not sorted by date. The 37 items at
  // 10 days reach day 1 + 36 * 10 = 361, which is 27 December, and leave room for the clause of 31
  // December.
  const struct {
    std::string text;
    std::vector<item> items;
  } cases[] = {
      {"starting from 05 01 with 10 mm to 05 31 with 20 mm every 10 day",
       {{5, 1, 10}, {5, 11, 40.0 / 3}, {5, 21, 50.0 / 3}, {5, 31, 20}}},
      {"starting from 05 21 with 10 mm to 06 15 with 10 mm every 7 day",
       {{5, 21, 10}, {5, 28, 10}, {6, 4, 10}, {6, 11, 10}}},
      {"starting from 12 20 with 5 mm 3 times every 10 days", {{12, 20, 5}, {12, 30, 5}, {1, 9, 5}}},
      {"starting from 02 25 with 10 mm 2 times every 5 days", {{2, 25, 10}, {3, 2, 10}}},
      {"starting from 05 01 with 10 mm to 05 05 with 20 mm every 10 day", {{5, 1, 20}}},
      // 29 February is a date; the calendar is built on 365 days.
      {"starting from 02 29 with 1 mm 2 times every 1 days", {{2, 28, 1}, {3, 1, 1}}},
      // Items up to a year apart.
      {"starting from 01 01 with 2 mm 37 times every 10 days; starting from 12 31 with 3 mm 1 "
       "times every 365 days",
       {{1, 1, 2},   {1, 11, 2},  {1, 21, 2},  {1, 31, 2},  {2, 10, 2},  {2, 20, 2},  {3, 2, 2},
        {3, 12, 2},  {3, 22, 2},  {4, 1, 2},   {4, 11, 2},  {4, 21, 2},  {5, 1, 2},   {5, 11, 2},
        {5, 21, 2},  {5, 31, 2},  {6, 10, 2},  {6, 20, 2},  {6, 30, 2},  {7, 10, 2},  {7, 20, 2},
        {7, 30, 2},  {8, 9, 2},   {8, 19, 2},  {8, 29, 2},  {9, 8, 2},   {9, 18, 2},  {9, 28, 2},
        {10, 8, 2},  {10, 18, 2}, {10, 28, 2}, {11, 7, 2},  {11, 17, 2}, {11, 27, 2}, {12, 7, 2},
        {12, 17, 2}, {12, 27, 2}, {12, 31, 3}}},
      {"starting from 05 20 with 1 mm to 05 10 with 2 mm every 3 day", {{5, 20, 2}}},
      {"starting from 12 20 with 4 mm to 01 10 with 6 mm every 10 day",
       {{12, 20, 4}, {12, 30, 5}, {1, 9, 6}}},
      // Two clauses fill one calendar in order.
      {"starting from 04 01 with 1 mm 2 times every 1 days; "
       "starting from 04 10 with 2 mm 1 times every 1 days",
       {{4, 1, 1}, {4, 2, 1}, {4, 10, 2}}},
      // Intervals over 28 days carry over as many months as needed.
      {"starting from 01 31 with 5 mm 2 times every 29 days", {{1, 31, 5}, {3, 1, 5}}},
      {"starting from 10 30 with 5 mm 2 times every 40 days", {{10, 30, 5}, {12, 9, 5}}},
      {"starting from 01 15 with 5 mm 2 times every 365 days", {{1, 15, 5}, {1, 15, 5}}},
      // A clause that jumps over its end month ends there.
      {"starting from 05 25 with 5 mm to 06 05 with 5 mm every 40 day", {{5, 25, 5}}},
      // Units written right behind the amount or the interval.
      {"starting from 05 21 with 10mm to 06 15 with 10mm every 7day",
       {{5, 21, 10}, {5, 28, 10}, {6, 4, 10}, {6, 11, 10}}},
      {"starting from 02 25 with 10mm 2 times every 5days", {{2, 25, 10}, {3, 2, 10}}},
  };
  for (const auto& c : cases) {
    irrigation_entry e;
    // A refused phrase ends the test here, because the calendar of an entry whose schedule was
    // refused says nothing worth comparing.
    ASSERT_EQ(ParseIrrigationSchedule(c.text, e), schedule_fault::kNone) << c.text;
    const auto items = Items(e);
    // The sizes must agree before the loop, which indexes c.items by the positions of items; a
    // fatal check keeps it from reading past the end.
    ASSERT_EQ(items.size(), c.items.size()) << c.text;
    for (std::size_t k = 0; k < items.size(); ++k) {
      EXPECT_EQ(items[k].month, c.items[k].month) << c.text << " item " << k + 1;
      EXPECT_EQ(items[k].day, c.items[k].day) << c.text << " item " << k + 1;
      // Interpolated amounts such as 40/3 have no exact binary form, and the parser may round
      // differently from the constant in the table, so a tiny tolerance is allowed. Month and day
      // are compared exactly.
      EXPECT_NEAR(items[k].amount, c.items[k].amount, 1e-12) << c.text << " item " << k + 1;
    }
  }
}

// Two faults are told apart. A clause that has a start and an amount but neither "to" nor "times"
// gives kNoToOrTimes, as with "until 06 01"; the other faults in this table give kMalformed. One
// bad clause refuses the whole schedule, even behind a good one, as "; rain" shows.
TEST(IrrigationSchedule, MalformedClausesNeedTheHelpText) {
  const struct {
    std::string text;
    schedule_fault fault;
  } cases[] = {
      {"from 05 01 with 10 mm to 05 31 with 20 mm every 10 day", schedule_fault::kMalformed},
      {"starting from 05 with 10 mm 2 times every 3 days", schedule_fault::kMalformed},
      {"starting from 05 01 10 mm 2 times every 3 days", schedule_fault::kMalformed},
      {"starting from 05 01 with 10 mm until 06 01", schedule_fault::kNoToOrTimes},
      {"starting from 05 01 with 10 mm to 05 31 with x mm every 10 day",
       schedule_fault::kMalformed},
      {"starting from 05 01 with 10 mm to 05 31 with 20 mm every x day",
       schedule_fault::kMalformed},
      {"starting from 05 01 with 10 mm to 05 31 with 20 mm every 0 day",
       schedule_fault::kMalformed},
      {"starting from 05 01 with 10 mm to 05 31 with 20 mm every -2 day",
       schedule_fault::kMalformed},
      {"starting from 05 01 with 10 mm 0 times every 3 days", schedule_fault::kMalformed},
      {"starting from 05 01 with 10 mm x times every 3 days", schedule_fault::kMalformed},
      {"starting from 05 01 with 10 mm 2 times every 3 days; rain", schedule_fault::kMalformed},
      // Numbers are whole words, wholly numbers and finite: read by their
      // leading characters these gave every 1 day, 10 mm, May and 3 times.
      {"starting from 05 01 with 10 mm to 05 31 with 20 mm every 1e10 day",
       schedule_fault::kMalformed},
      {"starting from 05 01 with 10x mm 2 times every 3 days", schedule_fault::kMalformed},
      {"starting from 05 01 with 10xmm 2 times every 3 days", schedule_fault::kMalformed},
      {"starting from 05 01 with 10 mm 2 times every 1e10days", schedule_fault::kMalformed},
      {"starting from 05x 01 with 10 mm 2 times every 3 days", schedule_fault::kMalformed},
      {"starting from 05 01 with nan mm 2 times every 3 days", schedule_fault::kMalformed},
      {"starting from 05 01 with 10 mm to 05 31 with inf mm every 10 day",
       schedule_fault::kMalformed},
      {"starting from 05 01 with 10 mm 3.5 times every 3 days", schedule_fault::kMalformed},
      {"starting from 05 01 with 10 mm to 05 31 with 20 mm every 99999999999999999999 day",
       schedule_fault::kMalformed},
  };
  // The error argument is left out here, so the parser has to work for a caller that wants only
  // the fault. A fresh entry per row keeps one case from leaning on what another left behind.
  for (const auto& c : cases) {
    irrigation_entry e;
    EXPECT_EQ(ParseIrrigationSchedule(c.text, e), c.fault) << c.text;
  }
}

// Every value of a schedule is checked as it is read, and the word at
// fault comes back with the reason: a date that is none of the calendar, an
// amount no field takes, an interval or count the yearly calendar cannot
// hold, words behind a rule.
TEST(IrrigationSchedule, ValuesBeyondTheirBoundsNameTheWord) {
  // The word returned is the smallest piece that explains the refusal. A bad date gives month and
  // day together ("31 02"), a unit written onto its number stays with it ("1e9mm"), and a missing
  // "with" gives the rest of the clause from where it was expected. 38 times every 10 days has two
  // sound numbers, but 37 * 10 = 370 days exceed 365, so the whole phrase is named.
  const struct {
    std::string text;
    schedule_fault fault;
    std::string word;
    std::string why;  // the reason begins so
  } cases[] = {
      {"starting from 31 02 with 4 mm 35 times every 3 days", schedule_fault::kMalformed, "31 02",
       "as its start date names the month 31, which lies outside 1 to 12"},
      {"starting from 02 30 with 4 mm 2 times every 3 days", schedule_fault::kMalformed, "02 30",
       "as its start date names the day 30, which month 2 does not have (1 to 29)"},
      {"starting from 04 31 with 4 mm 2 times every 3 days", schedule_fault::kMalformed, "04 31",
       "as its start date names the day 31"},
      {"starting from 05 01 with 10 mm to 00 01 with 20 mm every 10 day",
       schedule_fault::kMalformed, "00 01", "as its end date names the month 0"},
      {"starting from 01 02 with -4 mm 35 times every 3 days", schedule_fault::kMalformed, "-4",
       "as an amount lies outside 0 to 1909.5 mm per day"},
      {"starting from 01 02 with 1e9mm 35 times every 3 days", schedule_fault::kMalformed, "1e9mm",
       "as an amount lies outside"},
      {"starting from 05 01 with 10 mm to 05 31 with 2000 mm every 10 day",
       schedule_fault::kMalformed, "2000", "as an amount lies outside"},
      {"starting from 01 02 with 4,5 mm 35 times every 3 days", schedule_fault::kMalformed, "4,5",
       "is no amount in mm"},
      {"starting from 01 02 with 4 mm 2 times every 400 days", schedule_fault::kMalformed, "400",
       "is no interval of 1 to 365 days"},
      {"starting from 01 02 with 4 mm 2 times every 100000000 days", schedule_fault::kMalformed,
       "100000000", "is no interval of 1 to 365 days"},
      {"starting from 01 02 with 4 mm 38 times every 10 days", schedule_fault::kMalformed,
       "38 times every 10 days", "runs over more than a year"},
      {"starting from 01 02 with 4 mm 9000000000 times every 1 days", schedule_fault::kMalformed,
       "9000000000", "is no count of irrigations"},
      {"starting from 01 02 with 4 mm 35 times every 3 days and then stop",
       schedule_fault::kMalformed, "and then stop", "follows the interval"},
      {"starting from 01 02 with 4 mm 35 times every 3 day please", schedule_fault::kMalformed,
       "please", "follows the interval"},
      {"starting form 01 02 with 4 mm 35 times every 3 days", schedule_fault::kMalformed,
       "starting form 01 02 with 4 mm 35 times every 3 days", "holds no \"starting from\""},
      {"starting from 01 02 4 mm 35 times every 3 days", schedule_fault::kMalformed,
       "4 mm 35 times every 3 days", "follows the start date where \"with\" and the amount"},
      {"starting from 05 01 with 10 mm to 05 31 20 mm every 10 day", schedule_fault::kMalformed,
       "20 mm every 10 day", "follows the end date where \"with\" and the last amount"},
      {"starting from 01 02 with 4 mm 35 every 3 days", schedule_fault::kNoToOrTimes,
       "with 4 mm 35 every 3 days", "holds neither \"to\" nor \"times\""},
      {"starting from 01 02 with 4 mm 2 times every 3 days; rain", schedule_fault::kMalformed,
       "rain", "holds no \"starting from\""},
      {"   ", schedule_fault::kMalformed, "", "holds no \"starting from\""},
  };
  // A new entry and a new schedule_error for each row make sure that the word and the reason
  // checked come from this call.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    irrigation_entry e;
    schedule_error error;
    EXPECT_EQ(ParseIrrigationSchedule(c.text, e, &error), c.fault);
    EXPECT_EQ(error.text, c.word);
    // Only the beginning of the reason is compared, so the table may leave out its tail. A reason
    // shorter than expected fails the check, since substr then returns the shorter text.
    EXPECT_EQ(error.why.substr(0, c.why.size()), c.why) << error.why;
  }
}

// Rule lines read from a file.
rule_read ReadRule(const std::string& text, irrigation_entry& e) {
  // The rule reader takes an open file, so the text goes through a temporary one that vanishes
  // when it is closed. The rewind is needed both to start at the first character and to switch the
  // stream from writing to reading.
  std::FILE* file = std::tmpfile();
  std::fputs(text.c_str(), file);
  std::rewind(file);
  // The 2 is the number of the rule, not its code. It is what the messages print: a line that
  // begins with code 4 is still reported as "for irrigation code 2".
  const rule_read r = ReadIrrigationRule(file, 2, e);
  std::fclose(file);
  return r;
}

// The leading fields are code, name, method and origin, and the method decides what follows: both
// suctions for 3, the ratio alone for 4, suctions with a counted list for 1, suctions with a
// schedule phrase for 2. One entry is reused throughout, so values left by an earlier rule would
// show up in the later checks.
TEST(IrrigationRule, EveryMethod) {
  irrigation_entry e;
  ASSERT_EQ(ReadRule("3 drip 3 1 1.5 0.3\n", e).status, schedule_fault::kNone);
  EXPECT_EQ(e.code, 3);
  EXPECT_EQ(e.name, "drip");
  EXPECT_EQ(e.origin, 1);
  EXPECT_EQ(e.psi_dry, 1.5);
  EXPECT_EQ(e.psi_wet, 0.3);
  // A rule of method 3 gives no dates, so its calendar has to be empty.
  EXPECT_EQ(e.item_count, 0);

  ASSERT_EQ(ReadRule("4 ratio 4 2 0.7\n", e).status, schedule_fault::kNone);
  EXPECT_EQ(e.min_etr_etp, 0.7);
  // The ratio line holds no suctions, yet both fields are set by the reader. The rule read before
  // left 1.5 and 0.3 in the same entry, so these checks also show that old values do not stay.
  EXPECT_EQ(e.psi_dry, 20);
  EXPECT_EQ(e.psi_wet, 3.45);

  // A list may run over several lines; its dates are taken as read, 29
  // February too (it irrigates in leap years).
  ASSERT_EQ(ReadRule("1 maize 1 2 2.5 0.5 2 5 1 10.0\n 2 29 12.5\n", e).status,
            schedule_fault::kNone);
  const auto items = Items(e);
  // The count of 2 joins the pair on the rule's own line with the one on the next line. The check
  // is fatal because items[1] is read below.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].month, 2);
  EXPECT_EQ(items[1].day, 29);
  EXPECT_EQ(items[1].amount, 12.5);

  ASSERT_EQ(ReadRule("2 wheat 2 1 2.5 0.5 starting from 05 01 with 10 mm 2 times every 3 days\n"
                     "9 next",
                     e)
                .status,
            schedule_fault::kNone);
  // The schedule ends with its line: were "9 next" taken into it, the rule would be refused for
  // words behind the interval. The calendar also starts anew, since the list rule before left two
  // items in this entry and the count is 2, not 4.
  EXPECT_EQ(e.item_count, 2);
}

// Tabs separate the words of a rule as blanks do, in the fields and in the
// schedule phrases alike (a rule copied from a spreadsheet): the calendar
// is the one of the same rule written with blanks.
TEST(IrrigationRule, TabsSeparateWordsAsBlanksDo) {
  // One rule for each form of the phrase, "to" and "times", because both have to split their words
  // at tabs.
  const std::string rules[] = {
      "2 wheat 2 1 2.5 0.5 starting from 05 01 with 10 mm to 05 31 with 20 mm every 10 day\n",
      "2 wheat 2 1 2.5 0.5 starting from 12 20 with 5 mm 3 times every 10 days\n",
  };
  for (const std::string& blanks : rules) {
    std::string tabs = blanks;
    std::replace(tabs.begin(), tabs.end(), ' ', '\t');
    std::string mixed = blanks;  // runs of blanks and tabs
    // The search resumes three characters further on, which is the length of the inserted " \t ".
    // Resuming at the same place would find the inserted blank again and the loop would not end.
    for (std::size_t at = mixed.find(' '); at != std::string::npos; at = mixed.find(' ', at + 3))
      mixed.replace(at, 1, " \t ");
    // The rule written with blanks supplies the expected calendar, so this test compares two
    // readings with each other; the dates and amounts themselves are fixed by the Clauses test.
    irrigation_entry expected;
    ASSERT_EQ(ReadRule(blanks, expected).status, schedule_fault::kNone) << blanks;
    for (const std::string& text : {tabs, mixed}) {
      irrigation_entry e;
      ASSERT_EQ(ReadRule(text, e).status, schedule_fault::kNone) << text;
      EXPECT_EQ(e.code, 2);
      EXPECT_EQ(e.psi_wet, 0.5);
      const auto got = Items(e);
      const auto want = Items(expected);
      // Fatal, because the loop below indexes both lists with the same k.
      ASSERT_EQ(got.size(), want.size()) << text;
      for (std::size_t k = 0; k < got.size(); ++k) {
        EXPECT_EQ(got[k].month, want[k].month) << text;
        EXPECT_EQ(got[k].day, want[k].day) << text;
        // Exact equality is right here, unlike in the Clauses test: both texts hold the same
        // numbers and pass through the same arithmetic.
        EXPECT_EQ(got[k].amount, want[k].amount) << text;
      }
    }
  }
}

// A schedule is the rest of its line, however long: a line cut at a fixed
// length would lose the clauses behind the cut without a word. Here the
// first clause and blanks fill 1300 characters; the clause behind them
// counts, and a word behind that is still refused.
TEST(IrrigationRule, LongScheduleLineIsReadWhole) {
  // The semicolon at the end closes the first clause, so the padding that follows stands between
  // two clauses and not inside one.
  std::string first = "4 maize 2 1 2.5 0.5 starting from 05 01 with 10 mm 2 times every 10 days;";
  // Pads with blanks only because the text is shorter than 1300 characters; a longer one would be
  // cut by resize.
  first.resize(1300, ' ');
  const std::string second = "starting from 07 01 with 5 mm 1 times every 1 days";
  irrigation_entry e;
  ASSERT_EQ(ReadRule(first + second + "\n", e).status, schedule_fault::kNone);
  const auto items = Items(e);
  // Two items come from the first clause, 1 and 11 May, so the third is the one from the clause
  // behind the padding. Without it the count would be 2.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[2].month, 7);
  EXPECT_EQ(items[2].day, 1);
  EXPECT_EQ(items[2].amount, 5);
  // The same line with one word more must fail, and the word comes back by itself. A reader that
  // stopped early would accept this line without noticing it.
  const rule_read r = ReadRule(first + second + " please\n", e);
  EXPECT_EQ(r.status, schedule_fault::kMalformed);
  EXPECT_EQ(r.text, "please");
}

// Each message names a group of fields instead of the single one at fault; only the list message
// narrows it down to an item. In the last case the first item, 5 1 10, is read, and the x in the
// day of the second gives month[2], day[2] and amount[2].
TEST(IrrigationRule, UnreadableFieldsName29Messages) {
  // The messages are compared whole, line break included. The one for list items has no colon
  // behind the rule's number, unlike the others here.
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"x drip 3 1 1 1", "for irrigation code 2: code, name, method, or origin could not be read "
                         "correctly\n"},
      {"4 ratio 4 2 high", "for irrigation code 2: min(ETR/ETP) could not be read correctly\n"},
      {"3 drip 3 1 dry wet", "for irrigation code 2: psi_dry or psi_wet could not be read "
                             "correctly\n"},
      {"1 maize 1 2 2.5 0.5 many", "for irrigation code 2: tabcnt could not be read correctly\n"},
      {"1 maize 1 2 2.5 0.5 2 5 1 10 6 x 3",
       "for irrigation code 2 month[2] or day[2] or amount[2] could not be read\n"},
  };
  for (const auto& c : cases) {
    irrigation_entry e;
    const rule_read r = ReadRule(c.text, e);
    EXPECT_EQ(r.status, schedule_fault::kMalformed) << c.text;
    EXPECT_EQ(r.message, c.message) << c.text;
  }
  irrigation_entry e;
  const rule_read help = ReadRule("2 wheat 2 1 2.5 0.5 every 0 day\n", e);
  EXPECT_EQ(help.status, schedule_fault::kMalformed);
  // A fault inside a schedule phrase leaves the message empty, which sets it apart from an
  // unreadable field. The start-up logs the help text in that case, as the table tests check
  // further down.
  EXPECT_TRUE(help.message.empty());
}

// Every field is wholly a number of its kind: a value read by its leading
// characters would give method 12 for "12abc" or suction 9 for "9,5". The
// refused word, its offset and the reason come back for the pointing entry.
TEST(IrrigationRule, FieldsAreWholeNumbers) {
  // The messages are shared by several rows; what differs from row to row is the refused word and
  // the reason.
  const std::string fields = "for irrigation code 2: code, name, method, or origin could not be "
                             "read correctly\n";
  const std::string psi = "for irrigation code 2: psi_dry or psi_wet could not be read correctly\n";
  const std::string count = "for irrigation code 2: tabcnt could not be read correctly\n";
  // The code 4294967298 is 2^32 + 2, so cut to 32 bits it would pass as code 2; it has to be
  // refused by range before it is stored. Likewise a count of 1e10 read by its leading digit would
  // be 1. In the last row the line stops before psi_wet, so there is no word to name.
  const struct {
    const char* name;
    std::string text;
    std::string message;
    std::string word;
    std::string why;
  } cases[] = {
      {"method 12abc", "3 drip 12abc 1 1 1", fields, "12abc", "is not a whole number"},
      {"code beyond int", "4294967298 drip 3 1 1 1", fields, "4294967298",
       "lies outside -2147483648 to 2147483647"},
      {"origin 1.0", "3 drip 3 1.0 1 1", fields, "1.0", "is not a whole number"},
      {"psi 9,5", "3 drip 3 1 9,5 1", psi, "9,5", "is not a number"},
      {"psi nan", "3 drip 3 1 1 nan", psi, "nan", "is no finite number"},
      {"psi inf", "3 drip 3 1 inf 1", psi, "inf", "is no finite number"},
      {"psi 1.0e+400", "3 drip 3 1 1.0e+400 1", psi, "1.0e+400",
       "lies beyond the range of a number"},
      {"ratio 0.7x", "4 ratio 4 2 0.7x", "for irrigation code 2: min(ETR/ETP) could not be read "
       "correctly\n", "0.7x", "is not a number"},
      {"count 1e10", "1 maize 1 2 2.5 0.5 1e10", count, "1e10", "is not a whole number"},
      {"count -1", "1 maize 1 2 2.5 0.5 -1", count, "-1", "is below 0"},
      {"day 5x", "1 maize 1 2 2.5 0.5 1 6 5x 3",
       "for irrigation code 2 month[1] or day[1] or amount[1] could not be read\n", "5x",
       "is not a whole number"},
      {"amount inf", "1 maize 1 2 2.5 0.5 1 6 5 inf",
       "for irrigation code 2 month[1] or day[1] or amount[1] could not be read\n", "inf",
       "is no finite number"},
      {"file ends", "3 drip 3 1 1", psi, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    irrigation_entry e;
    // The file holds nothing but c.text, so the offset in the file equals the index in the string.
    // The expected offset is the first place where the word occurs, so a new row needs a word that
    // does not appear earlier in its line.
    const rule_read r = ReadRule(c.text, e);
    EXPECT_EQ(r.status, schedule_fault::kMalformed);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.text, c.word);
    // The word's own place in the text (-1: the file ended).
    EXPECT_EQ(r.offset, c.word.empty() ? -1L : static_cast<long>(c.text.find(c.word)));
    // When the file ends before the field, no word was read; the checks above then expect an empty
    // text and offset -1, and the reason is left open.
    if (!c.word.empty()) {
      EXPECT_EQ(r.why, c.why);
    }
  }
}

// A value read but outside what its field can mean is refused with the
// word: a code that marks cells without irrigation, a method or an origin
// that is none, a suction or ratio out of its range, psi_wet above psi_dry
// where demand by suction would take water out of the soil, a list date
// that is none of the calendar, an amount no field takes.
TEST(IrrigationRule, ValuesBeyondTheirBoundsAreRefused) {
  // These words are well-formed numbers, so they pass the kind of check in FieldsAreWholeNumbers
  // and fail on their range. The edges are drawn closely: 1909.51 mm is refused while 1909.5
  // passes below. The count of 2000000000 is in range for an int, but the three words left in the
  // text cannot supply that many items.
  const struct {
    const char* name;
    std::string text;
    std::string message;  // behind "for irrigation code 2: "
    std::string word;
    std::string why;  // begins so
  } cases[] = {
      {"code 0", "0 none 3 1 1 1", "its code is no code of irrigation", "0", "is below 1"},
      {"method 5", "3 drip 5 1 1 1", "its method is none of those defined", "5", "is no method"},
      {"method 0", "3 drip 0 1 1 1", "its method is none of those defined", "0", "is no method"},
      {"origin 3", "1 pump 2 3 2.5 0.5 starting from 01 02 with 4 mm 35 times every 3 days",
       "the origin of its water is none of those defined", "3", "is no origin of water"},
      {"origin 0", "3 drip 3 0 1 1", "the origin of its water is none of those defined", "0",
       "is no origin of water"},
      {"psi below 0", "3 drip 3 1 -1 0.3", "its psi_dry or psi_wet lies outside its bounds", "-1",
       "lies outside 0 to 1e+05 m"},
      {"psi 1e6", "3 drip 3 1 1.5 1e6", "its psi_dry or psi_wet lies outside its bounds", "1e6",
       "lies outside 0 to 1e+05 m"},
      {"psi_wet above psi_dry", "3 drip 3 1 0.3 1.5", "its psi_wet lies above its psi_dry", "1.5",
       "lies above psi_dry 0.3 m"},
      {"ratio 1.5", "4 ratio 4 2 1.5", "its min(ETR/ETP) lies outside its bounds", "1.5",
       "lies outside 0 to 1"},
      {"list month 13", "1 maize 1 2 2.5 0.5 2 5 1 10 13 1 5",
       "month[2] and day[2] are no date of the calendar", "13 1", "names the month 13"},
      {"list 30 February", "1 maize 1 2 2.5 0.5 1 2 30 10",
       "month[1] and day[1] are no date of the calendar", "2 30", "names the day 30"},
      {"list amount -4", "1 maize 1 2 2.5 0.5 1 6 1 -4", "amount[1] lies outside its bounds", "-4",
       "lies outside 0 to 1909.5 mm per day"},
      {"list amount 1e9", "1 maize 1 2 2.5 0.5 1 6 1 1e9", "amount[1] lies outside its bounds",
       "1e9", "lies outside 0 to 1909.5 mm per day"},
      {"list amount just above", "1 maize 1 2 2.5 0.5 1 6 1 1909.51",
       "amount[1] lies outside its bounds", "1909.51", "lies outside 0 to 1909.5 mm per day"},
      {"list count beyond the file", "1 maize 1 2 2.5 0.5 2000000000 6 1 1",
       "tabcnt could not be read correctly", "2000000000", "is more items"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    irrigation_entry e;
    const rule_read r = ReadRule(c.text, e);
    EXPECT_EQ(r.status, schedule_fault::kMalformed);
    // The common beginning and the line break are added here, so the table holds only the part
    // that differs.
    EXPECT_EQ(r.message, "for irrigation code 2: " + c.message + "\n");
    EXPECT_EQ(r.text, c.word);
    // Comparing the beginning is enough, as some reasons go on with an explanation that the table
    // does not repeat.
    EXPECT_EQ(r.why.substr(0, c.why.size()), c.why) << r.why;
  }
  // Equal suctions, method 3, pass; so do the edges of every range.
  for (const std::string text : {"3 drip 3 1 1 1", "3 drip 3 1 1e5 0", "4 ratio 4 2 0",
                                 "4 ratio 4 2 1", "1 maize 1 1 2.5 0.5 1 12 31 1909.5"}) {
    // The pair 1e5 and 0 tests both ends of the suction range at once, and the last text joins the
    // largest amount with the last day of the year.
    irrigation_entry e;
    EXPECT_EQ(ReadRule(text, e).status, schedule_fault::kNone) << text;
  }
}

// The table read in the start-up, then "irrigation_codes" checked and turned
// into table positions.
using test::AsciiGrid;
using test::kNodata;

// Builds a control file for a short run whose grid list includes "irrigation_codes", read from
// codes.asc. The argument replaces the whole irrigation section and may bring further sections
// such as [irrigation_table] with it.
std::string IrrigationControl(const std::string& irrigation) {
  std::string control = test::RunControl(
      "[zone_grid]\nzones.asc\n[elevation_model]\nzones.asc\n[standard_grids]\n1\n"
      "codes.asc irrigation_codes fillcode=0\n",
      "0\n", model_date{1, 1, 1, 2001}, model_date{24, 31, 1, 2001});
  // This text must match what RunControl writes, character by character. If it were not found,
  // find would return npos and replace would throw std::out_of_range, so a change there shows up
  // in the tests that build their control file here.
  const std::string off = "[irrigation]\n0\n";
  control.replace(control.find(off), off.size(), irrigation);
  return control;
}

// True when an entry's text equals the given one in full; a part of it does not count. The
// severity of the entry is not looked at, which suits progress lines, while fatal entries are
// searched with run.diag.
bool Logged(const test::settings_run<>& run, const std::string& text) {
  for (const auto& e : run.diag.Entries())
    if (e.text == text) return true;
  return false;
}

// The codes run row by row from the top left. The lower right cell of the zones is nodata, so the
// fourth code lies outside the catchment.
std::map<std::string, std::string> IrrigationFiles(const std::vector<double>& codes) {
  return {{"zones.asc", AsciiGrid(2, 2, {1, 1, 2, kNodata})},
          {"codes.asc", AsciiGrid(2, 2, codes)}};
}

// The codes 30 and 10 stand in the table in falling order, so the test tells a position from a
// rank: 30 becomes 1 because its rule comes first, not because of its size.
TEST(IrrigationTable, ReadAndCodesReplacedByPositions) {
  test::settings_run<> run(
      IrrigationControl("[irrigation]\n1\n60\n[irrigation_table]\n2\n"
                        "30 drip 3 1 1.5 0.3\n"
                        "10 wheat 2 2 2 1 starting from 05 01 with 10 mm to 05 31 with 20 mm "
                        "every 10 day\n"),
      IrrigationFiles({10, 30, 0, 77}), nullptr, 2);
  ASSERT_EQ(run.StartUp(), 0) << run.diag.Entries().back().text;
  const irrigation_entry* table = run.settings->IrrigationTable();
  ASSERT_NE(table, nullptr);
  // Element 0 is no rule: its code field holds the number of rules, here 2, and the rules
  // themselves start at table[1].
  EXPECT_EQ(table[0].code, 2);
  // Rule 2 is the wheat schedule; from 1 to 31 May every 10 days it irrigates on the 1st, 11th,
  // 21st and 31st.
  EXPECT_EQ(table[2].item_count, 4);
  // The exported settings hand out the very same table, so the pointers are compared and not the
  // contents.
  EXPECT_EQ(run.settings->ExportSettings().irrigation_table, table);
  // 10 -> 2, 30 -> 1; 0 (no irrigation) stays; 77 lies outside the catchment.
  const grid g = run.Grid("irrigation_codes").data;
  // Grids count rows and columns from 1, so this is the upper left cell, which held code 10.
  EXPECT_EQ(g[1][1], 2);
  EXPECT_EQ(g[1][2], 1);
  EXPECT_EQ(g[2][1], 0);
  EXPECT_EQ(g[2][2], 77);
  // Together with the next line this shows that the replacement is logged; the test with
  // irrigation off relies on the same line being absent.
  EXPECT_TRUE(Logged(run, "check_irrig_Codes"));
  EXPECT_TRUE(Logged(run, "30 replaced by 1 ..."));
}

// The start-up returns 31 for a code in the grid that has no rule, 17 for a missing table and 29
// for a rule that is refused.
TEST(IrrigationTable, Failures) {
  // The last block of this test takes a row by its index, cases[3], so a row inserted before
  // "neither to nor times" would make it run another control file.
  const struct {
    std::string name;
    std::string irrigation;
    std::vector<double> codes;
    int code;
    std::string fatal;
  } cases[] = {
      {"unknown code", "[irrigation]\n1\n60\n[irrigation_table]\n1\n30 drip 3 1 1.5 0.3\n",
       {30, 5, 0, 0}, 31,
       "\n" + std::string(71, '-') +
           "\nirrigation type 5 in grid codes.asc (irrigation_codes)\nis not present in the "
           "irrigation table in the control file \n(first at row 1, column 2 of the grid, rows and columns counted from 1 at the top left)\n" +
           std::string(71, '-') + "\n\n"},
      {"table missing", "[irrigation]\n1\n60\n", {0, 0, 0, 0}, 17, ""},
      {"every 0 day",
       "[irrigation]\n1\n60\n[irrigation_table]\n1\n1 a 2 1 1 1 starting from 05 01 with 1 mm "
       "to 06 01 with 2 mm every 0 day\n",
       {0, 0, 0, 0}, 29, IrrigationRuleHelp(1)},
      {"neither to nor times",
       "[irrigation]\n1\n60\n[irrigation_table]\n1\n1 a 2 1 1 1 starting from 05 01 with 1 mm\n",
       {0, 0, 0, 0}, 29, "none of the keywords \"to\" or \"times\" could be found!\n"},
      {"rule line", "[irrigation]\n1\n60\n[irrigation_table]\n1\n1 a 3 1 dry\n", {0, 0, 0, 0},
       29, "for irrigation code 1: psi_dry or psi_wet could not be read correctly\n"},
  };
  for (const auto& c : cases) {
    test::settings_run<> run(IrrigationControl(c.irrigation), IrrigationFiles(c.codes), nullptr, 2);
    EXPECT_EQ(run.StartUp(), c.code) << c.name;
    // An empty text stands for a row that checks only the return code, as with the missing table.
    if (!c.fatal.empty()) {
      EXPECT_TRUE(run.diag.Has(kFatal, c.fatal)) << c.name;
    }
  }
  // A refused field is named with its line and the text read.
  {
    // The first rule is sound and the second holds a decimal comma. Its code is 4, yet the message
    // below says "irrigation code 2", since the number counts the rules of the table.
    const std::string control = IrrigationControl(
        "[irrigation]\n1\n60\n[irrigation_table]\n2\n3 drip 3 1 1.5 0.3\n4 flood 3 1 9,5 1\n");
    // The line number is one more than the number of line breaks before the rule. Computing it
    // keeps the test valid when the sections written by RunControl change.
    const auto source_line = 1 + std::count(control.begin(),
                                            control.begin() + static_cast<long>(control.find("4 flood")), '\n');
    test::settings_run<> run(control, IrrigationFiles({0, 0, 0, 0}), nullptr, 2);
    EXPECT_EQ(run.StartUp(), 29);
    EXPECT_TRUE(run.diag.Has(kFatal, "for irrigation code 2: psi_dry or psi_wet could not be read "
                                     "correctly\n"));
    // The start-up logs this entry besides the message above: one says which rule and field
    // failed, the other points to the word in the control file.
    const auto pointed = run.diag.Find(kFatal, ", section [irrigation_table]: \"9,5\" is not a number");
    ASSERT_EQ(pointed.size(), 1u);
    EXPECT_NE(pointed[0].text.find("(line " + std::to_string(source_line) + " of "),
              std::string::npos)
        << pointed[0].text;
  }
  // A count that the rest of the file cannot hold allocates no table.
  {
    // One rule follows a count of two thousand million. The run ends with 17, the code of a
    // missing table, and not with 29, so the count is refused before a rule is judged.
    test::settings_run<> run(
        IrrigationControl("[irrigation]\n1\n60\n[irrigation_table]\n2000000000\n3 a 3 1 1 1\n"),
        IrrigationFiles({0, 0, 0, 0}), nullptr, 2);
    EXPECT_EQ(run.StartUp(), 17);
    EXPECT_EQ(run.diag.Find(kFatal, "section [irrigation_table]: the number of irrigation rules is "
                                    "2000000000, but only").size(),
              1u);
  }
  // The help text follows the keyword line.
  test::settings_run<> run(IrrigationControl(cases[3].irrigation), IrrigationFiles(cases[3].codes),
                           nullptr, 2);
  // The return code was already checked in the loop, so it is ignored here; this run looks only
  // for the help text that comes in addition to the "to" or "times" message.
  run.StartUp();
  EXPECT_TRUE(run.diag.Has(kFatal, IrrigationRuleHelp(1)));
}

// Every refusal of the table names the control file's line and the value
// as written: a schedule's word at fault (before the help text), a code
// given to two rules (both lines), a rule behind the count (its line and
// the count's).
TEST(IrrigationTable, RefusalsNameLineAndValue) {
  // A sound first rule with code 1 and its own line break. Put before another rule, it lets the
  // fault fall on a later line or gives a second rule something to collide with.
  const std::string schedule = "1 pump 2 1 2.5 0.5 starting from 01 02 with 4 mm 3 times every 3 days\n";
  // Where two lines matter, both are given: a code used twice names the line of the rule that had
  // it first. With the code used three times, rule 3 is named with rule 1 although rule 2 stands
  // between them, so the comparison reaches beyond neighbours.
  const struct {
    const char* name;
    std::string table;    // behind "[irrigation_table]\n"
    // Both texts are looked up by their first occurrence in the whole control file, so they must
    // not appear earlier. The second text "1\n1 pump" starts on the line above the rule on
    // purpose: that is where the count stands.
    std::string at;       // the text whose line is named
    std::string entry;    // behind "section [irrigation_table]"
    std::string second;   // the text of a second line named ("" none)
    bool help;            // the help text follows
  } cases[] = {
      {"schedule date", "2\n" + schedule + "2 ditch 2 2 2.5 0.5 starting from 31 02 with 6 mm 3 times every 3 days\n",
       "2 ditch", ": \"31 02\" as its start date names the month 31, which lies outside 1 to 12", "", true},
      {"schedule amount", "1\n1 pump 2 1 2.5 0.5 starting from 01 02 with 1e9 mm 3 times every 3 days\n",
       "1 pump", ": \"1e9\" as an amount lies outside 0 to 1909.5 mm per day", "", true},
      {"schedule text", "1\n1 pump 2 1 2.5 0.5 starting from 01 02 with 4 mm 3 times every 3 days then stop\n",
       "1 pump", ": \"then stop\" follows the interval", "", true},
      {"origin", "1\n1 pump 2 3 2.5 0.5 starting from 01 02 with 4 mm 3 times every 3 days\n", "1 pump",
       ": \"3\" is no origin of water: 1 (groundwater) or 2 (a river or reservoir)", "", false},
      {"a code twice", "2\n" + schedule + "1 ditch 2 2 2.5 0.5 starting from 01 02 with 6 mm 3 times every 3 days\n",
       "1 ditch", ": the code 1 of rule 2 is the code of rule 1 (control file ", "1 pump", false},
      {"a code thrice, a rule between", "4\n" + schedule +
           "2 ditch 2 2 2.5 0.5 starting from 01 02 with 6 mm 3 times every 3 days\n"
           "1 canal 2 2 2.5 0.5 starting from 01 05 with 6 mm 3 times every 3 days\n"
           "1 well 2 2 2.5 0.5 starting from 01 09 with 6 mm 3 times every 3 days\n",
       "1 canal", ": the code 1 of rule 3 is the code of rule 1 (control file ", "1 pump", false},
      {"a rule behind the count", "1\n" + schedule + "2 ditch 3 2 2.5 0.5\n", "2 ditch",
       ": \"2 ditch 3 2 2.5 0.5\" stands behind the 1 rule that its count gives (control file ", "1\n1 pump",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string control = IrrigationControl("[irrigation]\n1\n60\n[irrigation_table]\n" + c.table);
    // Turns a text of the control file into its line number as a string, counting from 1. A text
    // that runs over a line break gives the line on which it starts.
    const auto line_of = [&](const std::string& text) {
      return std::to_string(1 + std::count(control.begin(),
                                           control.begin() + static_cast<long>(control.find(text)), '\n'));
    };
    test::settings_run<> run(control, IrrigationFiles({0, 0, 0, 0}), nullptr, 2);
    EXPECT_EQ(run.StartUp(), 29);
    const std::string line = line_of(c.at);
    // The entry must give the line twice in this form, and exactly one fatal entry may do so; a
    // refusal reported twice for the same line would fail the size check.
    const auto named = run.diag.Find(kFatal, ", line " + line + " (line " + line + " of ");
    EXPECT_EQ(named.size(), 1u);
    // The check above does not stop the test, so the row is left here before named[0] would read
    // from an empty list.
    if (named.size() != 1) continue;
    // The expected words pass through EscapeXmlText so that they match the form in which the entry
    // holds its text; the quotation marks around the refused value are the ones to mind.
    EXPECT_NE(named[0].text.find(EscapeXmlText("section [irrigation_table]" + c.entry)),
              std::string::npos)
        << named[0].text;
    // The second line is looked for in the same entry, so a reader of the log finds both places in
    // one message.
    if (!c.second.empty()) {
      const std::string other = line_of(c.second) ;
      EXPECT_NE(named[0].text.find(", line " + other + " (line " + other + " of "), std::string::npos)
          << named[0].text;
    }
    // Checks absence as well as presence: the help belongs to faults in the schedule phrase, and a
    // wrong origin or a repeated code must not bring it. Among the rows with help, the table of
    // two rules fails at rule 2 and the others at rule 1, which matches the number passed here.
    EXPECT_EQ(run.diag.Has(kFatal, IrrigationRuleHelp(c.table.starts_with("2\n") ? 2 : 1)), c.help);
  }
}

// With the switch at 0 the table section is not interpreted, so even the word "broken" in it does
// no harm to the start-up.
TEST(IrrigationTable, OffReadsNoTable) {
  // The grid is filled with code 5, for which no rule exists. With irrigation on, such a code ends
  // the start-up with 31, so a return of 0 shows that the check was passed over.
  test::settings_run<> run(IrrigationControl("[irrigation]\n0\n[irrigation_table]\nbroken\n"),
                           IrrigationFiles({5, 5, 5, 5}), nullptr, 2);
  ASSERT_EQ(run.StartUp(), 0);
  EXPECT_EQ(run.settings->IrrigationTable(), nullptr);
  // The grid keeps the code as read, as there are no table positions to replace it with.
  EXPECT_EQ(run.Grid("irrigation_codes").data[1][1], 5);
  EXPECT_FALSE(Logged(run, "check_irrig_Codes"));
}

}  // namespace
}  // namespace tavro
