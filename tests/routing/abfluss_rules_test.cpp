// Control-rule tables: reading and refusing sections, day columns, activity
// windows and row lookups, checked against hand calculations.
#include "routing/abfluss_rules.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "core/calendar.h"
#include "support/diag_capture.h"

namespace tavro {
namespace {

using test::diag_capture;
using test::ThrownCode;

// Reads section of text as a compiled control file.
int ReadText(diag_capture& diag, const std::string& text, const std::string& section,
             control_rule_table& table, rule_argument argument = rule_argument::kVolume) {
  const std::string path = diag.dir() / "control.ctl";
  test::WriteFile(path, text);
  std::FILE* file = std::fopen(path.c_str(), "rb");
  int code = ThrownCode([&] { ReadRuleSection(file, path, section, diag.log(), table, argument); });
  std::fclose(file);
  return code;
}

// A rule section "[abstraction_rule_reservoir_1]" from its line 2 on (rows)
// and what refusing it names: one FATAL entry for each fragment, at the
// place the fragment begins with ("line N: ..."); none: the table is read.
struct refusal_case {
  const char* name;
  std::string rows;
  rule_argument argument;
  std::vector<std::string> refused;
};

void ExpectRefusals(const std::vector<refusal_case>& cases) {
  for (const refusal_case& c : cases) {
    SCOPED_TRACE(c.name);
    diag_capture diag;
    control_rule_table t;
    EXPECT_EQ(ReadText(diag, "[abstraction_rule_reservoir_1]\n" + c.rows,
                       "[abstraction_rule_reservoir_1]", t, c.argument),
              c.refused.empty() ? -1 : kErrRuleSection);
    EXPECT_EQ(diag.Find(kFatal, "").size(), c.refused.size())
        << test::ReadFile(diag.dir() / "diag.xml");
    for (const std::string& fragment : c.refused)
      EXPECT_EQ(diag.Find(kFatal, "[abstraction_rule_reservoir_1], control file " +
                                      std::string(diag.dir() / "control.ctl") + ", " + fragment)
                    .size(),
                1u)
          << fragment << "\n" << test::ReadFile(diag.dir() / "diag.xml");
  }
}

TEST(RuleTable, ReadsRowsDaysKeywordsAndSlopes) {
  diag_capture diag;
  control_rule_table t;
  const std::string text =
      "[other]\n1 2\n[abstraction_rule_reservoir_2] comment\n"
      "3 1 182 366\n0 0 0 0\n1e6 10 20 30\n2e6 10 20 40\n"
      "TargetCap = 5 -1 0\nWeekDays = 67 -1 12345\nstart_hour = 8 -1 0\nstop_hour = 18 -1 24\n"
      "TableIndex = none\n\n[next]\n";
  ASSERT_EQ(ReadText(diag, text, "[abstraction_rule_reservoir_2]", t), -1);
  EXPECT_EQ(t.rule_rows, 3);
  ASSERT_EQ(t.rule_columns, 3);
  EXPECT_EQ(t.column_days[2], 182);
  EXPECT_DOUBLE_EQ(t.rule_values[3][3], 40.0);
  EXPECT_DOUBLE_EQ(t.rule_slopes[1][1], 1e-5);
  EXPECT_DOUBLE_EQ(t.rule_slopes[3][2], 1e-5);
  EXPECT_DOUBLE_EQ(t.rule_slopes[2][2], 0.0);
  EXPECT_DOUBLE_EQ(t.rule_slopes[1][3], 0.0);  // row R
  EXPECT_DOUBLE_EQ(t.target_cap[1], 5.0);
  EXPECT_EQ(t.week_days[1], 67);
  EXPECT_EQ(t.week_days[2], -1);
  EXPECT_EQ(t.stop_hour[3], 24);
  EXPECT_FALSE(t.flow_indexed);
}

TEST(RuleTable, OneColumnActsAllYearAndDefaultsStay) {
  diag_capture diag;
  control_rule_table t;
  // The last row ends the file without a line end and must still be read.
  ASSERT_EQ(ReadText(diag, "[abstraction_rule_abstraction_1]\n2 200\n0 1\n10 3", "[abstraction_rule_abstraction_1]", t), -1);
  EXPECT_EQ(t.rule_columns, 1);
  EXPECT_EQ(t.column_days[1], 1);
  EXPECT_DOUBLE_EQ(t.target_cap[1], -1.0);
  EXPECT_EQ(t.week_days[1], -1);
  EXPECT_EQ(SelectRuleColumn(t, 300).g, 1);
  EXPECT_DOUBLE_EQ(RuleLookup(t, SelectRuleColumn(t, 300), 5.0), 2.0);
}

// The one column's day is passed over, but a day that is none may be the
// days of two columns written with a slip: warned at its line, the table
// still read.
TEST(RuleTable, OneColumnsDayThatIsNoDayIsWarnedAbout) {
  for (const char* day : {"1,5", "182.5", "0x10", "400", "x"}) {
    SCOPED_TRACE(day);
    diag_capture diag;
    control_rule_table t;
    ASSERT_EQ(ReadText(diag, "[abstraction_rule_reservoir_1]\n2 " + std::string(day) + "\n0 1\n10 3\n",
                       "[abstraction_rule_reservoir_1]", t),
              -1);
    EXPECT_EQ(t.rule_columns, 1);
    EXPECT_EQ(diag.Find(kWarning, "control.ctl, line 2: the day \"" + std::string(day) +
                                      "\" of the table's one day column is no day of the year")
                  .size(),
              1u)
        << test::ReadFile(diag.dir() / "diag.xml");
  }
  diag_capture diag;
  control_rule_table t;
  ASSERT_EQ(ReadText(diag, "[abstraction_rule_reservoir_1]\n2 366\n0 1\n10 3\n",
                     "[abstraction_rule_reservoir_1]", t),
            -1);
  EXPECT_TRUE(diag.Find(kWarning, "").empty());
}

TEST(RuleTable, FlowIndexedTableIsLookedUpTurnedRound) {
  diag_capture diag;
  control_rule_table t;
  ASSERT_EQ(ReadText(diag, "[abstraction_rule_reservoir_1]\n3\n0 0\n5 1e5\n10 3e5\nTableIndex = Flow\n",
                     "[abstraction_rule_reservoir_1]", t),
            -1);
  ASSERT_TRUE(t.flow_indexed);
  // Volume 2e5 lies in the second interval: 5 + (2e5 − 1e5)·5/2e5 = 7.5.
  EXPECT_DOUBLE_EQ(RuleLookupFlowIndexed(t, {1, 1.0}, 2e5), 7.5);
  EXPECT_DOUBLE_EQ(RuleLookupFlowIndexed(t, {1, 1.0}, 5e4), 2.5);
  EXPECT_DOUBLE_EQ(RuleLookupFlowIndexed(t, {1, 1.0}, 0.0), 0.0);
  // Above the last row the last interval goes on.
  EXPECT_DOUBLE_EQ(RuleLookupFlowIndexed(t, {1, 1.0}, 5e5), 15.0);
}

TEST(RuleTable, MissingAndMalformedSectionsEndWith34NamingTheLine) {
  struct bad_case {
    const char* text;
    const char* fragment;
  };
  const bad_case cases[] = {
      {"[abstraction_rule_reservoir_9]\n2 1\n0 0\n1 1\n", "not found in control file"},
      {"[x]\n[abstraction_rule_reservoir_1]", "not found in control file"},  // header without line end
      {"[abstraction_rule_reservoir_1]\n1 1\n0 0\n", "number of rows"},
      {"[abstraction_rule_reservoir_1]\n2 1 200\n0 0\n1 1\n", "holds 2 values"},
      {"[abstraction_rule_reservoir_1]\n2 200 100\n0 0 0\n1 1 1\n", "must rise"},
      {"[abstraction_rule_reservoir_1]\n2 1 400\n0 0 0\n1 1 1\n", "day of the year"},
      {"[abstraction_rule_reservoir_1]\n3\n0 0\n5 1\n4 2\n", "below the key"},
      {"[abstraction_rule_reservoir_1]\n2\n0 0\n1 x\n", "\"x\" is not a number"},
      {"[abstraction_rule_reservoir_1]\n3\n0 0\n1 1\n", "ends after 2 of 3 rows"},
      {"[abstraction_rule_reservoir_1]\n2\n0 0\n1 1\nWeekDays = 60\n", "digits 1 to 7"},
      {"[abstraction_rule_reservoir_1]\n2 1 9\n0 0 0\n1 1 1\nTargetCap = 5\n", "gives 1 values"},
      // Volumes, discharges and releases are never negative.
      {"[abstraction_rule_reservoir_1]\n2 1 9\n0 0 0\n1e6 4 -4\n",
       "the value of row 2, day column 2 \"-4\" is below 0"},
      {"[abstraction_rule_reservoir_1]\n2\n-1e6 0\n1e6 4\n", "the key of row 1 \"-1e6\" is below 0"},
      {"[abstraction_rule_reservoir_1]\n2\n0 0\n1e6 nan\n", "\"nan\" is not a number"},
  };
  for (const bad_case& c : cases) {
    diag_capture diag;
    control_rule_table t;
    EXPECT_EQ(ReadText(diag, c.text, "[abstraction_rule_reservoir_1]", t), kErrRuleSection) << c.text;
    EXPECT_EQ(diag.Find(kFatal, c.fragment).size(), 1u) << c.text;
  }
  diag_capture diag;
  control_rule_table t;
  ReadText(diag, "[abstraction_rule_reservoir_1]\n2\n0 0\n1 x\n", "[abstraction_rule_reservoir_1]", t);
  EXPECT_EQ(diag.Find(kFatal, "line 4").size(), 1u);
}

// A line that would be read otherwise than written is refused at its line,
// naming what the table expects. Keys are found by their letters, in this
// case, anywhere in a line, the first of TargetCap, WeekDays, start_hour,
// stop_hour, TableIndex that a line holds being its key, with its values
// behind the line's first "=": a key in another case or spelling would be
// passed over and lost; a longer word holding a key ("TargetCapacity"), a
// key standing only behind the "=", or another key's letters before the
// written one in that list would make the line a line of that key; a second
// key on a line would be lost.
TEST(RuleTable, LinesTheFormatWouldMisreadAreRefusedAtTheirLine) {
  const std::string head = "[abstraction_rule_reservoir_1]\n2 1 200\n0 0 0\n1e6 4 5\n";
  struct refused_case {
    const char* name;
    const char* line;  // line 5 of the file
    const char* why;
  };
  const std::string keys = "its keys are TargetCap, WeekDays, start_hour, stop_hour, TableIndex "
                           "(case matters)";
  const refused_case cases[] = {
      {"key in lower case", "targetcap = 3 3", "\"targetcap\" is not a key of this table"},
      {"key with an underscore", "Target_Cap = 3 3", "\"Target_Cap\" is not a key of this table"},
      {"key in two words", "Week days = 67 67", "\"Week days\" is not a key of this table"},
      {"hour key in capitals", "START_HOUR = 8 8", "\"START_HOUR\" is not a key of this table"},
      {"key one letter short", "WeekDay = 67 67", "\"WeekDay\" is not a key of this table"},
      {"key with a letter more", "stop hours = 18 18", "\"stop hours\" is not a key of this table"},
      {"key with two letters swapped", "TragetCap = 3 3",
       "\"TragetCap\" is not a key of this table"},
      {"key inside a longer word", "TargetCapacity = 3 3",
       "\"TargetCapacity\" is not a key of this table (the key TargetCap is only a part of it)"},
      {"key behind a prefix", "MyTargetCap = 3 3",
       "\"MyTargetCap\" is not a key of this table (the key TargetCap is only a part of it)"},
      {"key with a digit after it", "WeekDays2 = 67 67",
       "\"WeekDays2\" is not a key of this table (the key WeekDays is only a part of it)"},
      {"key with a suffix before a key's \"=\"", "stop_hour_max stop_hour = 20 20",
       "\"stop_hour_max\" is not a key of this table (the key stop_hour is only a part of it)"},
      {"longer word in a line without \"=\"", "TargetCapacity of the spillway",
       "\"TargetCapacity\" is not a key of this table (the key TargetCap is only a part of it)"},
      {"longer word behind the \"=\" of an unknown key", "MaxRelease = 3 3 (TargetCapacity)",
       "\"TargetCapacity\" is not a key of this table (the key TargetCap is only a part of it)"},
      {"key only behind the \"=\"", "MaxRelease = 3 3 (not TargetCap)",
       "\"MaxRelease\" is not a key of this table, yet the line holds the key TargetCap behind "
       "its \"=\", for which it would be taken"},
      {"earlier key's letters behind the values", "WeekDays = 67 67 (TargetCapacity)",
       "\"WeekDays = 67 67 (TargetCapacity)\" holds the letters of the key TargetCap in "
       "\"TargetCapacity\": a line is taken for the first of the keys TargetCap, WeekDays, "
       "start_hour, stop_hour, TableIndex (case matters) whose letters it holds, wherever they "
       "stand, which here is TargetCap, not WeekDays"},
      {"key without \"=\"", "TargetCap 3 3", "a keyword line without \"=\": \"TargetCap 3 3\""},
      {"flow-indexed in lower case", "TableIndex = flow",
       "\"TableIndex = flow\": a table is flow-indexed by the text \"Flow\" after \"=\" (case "
       "matters)"},
      {"flow-indexed in capitals", "TableIndex = FLOW", "\"TableIndex = FLOW\": a table is"},
      {"table index key in lower case", "tableindex = Flow",
       "\"tableindex\" is not a key of this table"},
      {"no text after the table index", "TableIndex =",
       "\"TableIndex =\" gives no text after \"=\""},
      {"two keys on one line", "start_hour = 8 8 stop_hour = 18 18",
       "\"start_hour = 8 8 stop_hour = 18 18\" holds the keys start_hour and stop_hour: give one "
       "key per line"},
      {"a value more than the day columns", "TargetCap = 3 3 3",
       "\"TargetCap = 3 3 3\" gives 3 values for 2 day columns"},
  };
  for (const refused_case& c : cases) {
    SCOPED_TRACE(c.name);
    diag_capture diag;
    control_rule_table t;
    EXPECT_EQ(ReadText(diag, head + c.line + "\nTargetCap = 1 1\n", "[abstraction_rule_reservoir_1]",
                       t),
              kErrRuleSection);
    const std::string place = "[abstraction_rule_reservoir_1], control file " +
                              std::string(diag.dir() / "control.ctl") + ", line 5: ";
    EXPECT_EQ(diag.Find(kFatal, place + c.why).size(), 1u) << test::ReadFile(diag.dir() / "diag.xml");
    if (std::string(c.why).find("is not a key") != std::string::npos) {
      EXPECT_EQ(diag.Find(kFatal, keys).size(), 1u);
    }
  }
}

// What the table's format passes over (a line holding none of its keys'
// letters) is skipped as before, but never unseen: free text, a key the
// table does not know and a row beyond the declared count are skipped with
// a WARNING at their line, and the lines after them are read. A key given
// twice keeps its later line with a WARNING, and lines left behind the
// empty line that ends the table are named. A line of blanks does not end
// the table, nor does a '[' within a line; only an empty line or the next
// section's header does.
TEST(RuleTable, LinesTheFormatPassesOverAreNamed) {
  const std::string head = "[abstraction_rule_reservoir_1]\n2 1 200\n0 0 0\n1e6 4 5\n";
  struct kept_case {
    const char* name;
    std::string rest;  // from line 5 on
    double cap2;       // TargetCap of day column 2 as read
    bool flow_indexed;
    std::vector<std::string> warnings;
    rule_argument argument = rule_argument::kVolume;
  };
  const kept_case cases[] = {
      {"free text", "summer releases after the dam study\nTargetCap = 1 2\n", 2.0, false,
       {"line 5: \"summer releases after the dam study\" holds none of the keys TargetCap, "
        "WeekDays, start_hour, stop_hour, TableIndex (case matters): the line is skipped"}},
      // A skipped "key = values" line is followed by what the table runs
      // without (ASkippedKeyLineSaysWhatTheTableRunsWithout).
      {"key the table does not know", "MaxRelease = 5\nTargetCap = 1 2\n", 2.0, false,
       {"line 5: the line \"MaxRelease = 5\" is skipped: \"MaxRelease\" is not a key of this "
        "table, whose keys are TargetCap, WeekDays, start_hour, stop_hour, TableIndex (case "
        "matters)",
        "line 5: with this line of the form \"key = values\" skipped, the table runs without"}},
      {"unknown key after a key's line", "TargetCap = 1 2\nMaxTarget = 7 7\n", 2.0, false,
       {"line 6: the line \"MaxTarget = 7 7\" is skipped: \"MaxTarget\" is not a key",
        "line 6: with this line of the form"}},
      {"row beyond the declared count", "2e6 8 9\nTargetCap = 1 2\n", 2.0, false,
       {"line 5: the table declares 2 rows (control file "}},
      {"numbers that are neither row nor key", "cap 3 3\nTargetCap = 1 2\n", 2.0, false,
       {"line 5: \"cap 3 3\" holds none of the keys"}},
      {"a value without a key", "= 5\nTargetCap = 1 2\n", 2.0, false,
       {"line 5: \"= 5\" holds none of the keys", "line 5: with this line of the form"}},
      {"a line of blanks", "  \t\nTargetCap = 1 2\n", 2.0, false, {}},
      {"key given twice", "TargetCap = 1 2\nTargetCap = 3 4\n", 4.0, false,
       {"line 6: TargetCap is given again (first in control file "}},
      {"lines behind the empty line", "TargetCap = 1 2\n\nTargetCap = 3 4\n2e6 1 1\n[next]\n9 9\n",
       2.0, false,
       {"line 7: \"TargetCap = 3 4\" and 1 further line(s) stand behind the empty line that "
        "ends the table (control file "}},
      {"unit in brackets", "TargetCap [m3/s] = 1 2\n", 2.0, false, {}},
      {"key right before its \"=\"", "TargetCap=1 2\n", 2.0, false, {}},
      {"longer word in the free text behind the values",
       "TargetCap = 1 2 (TargetCapacity of the spillway)\n", 2.0, false, {}},
      {"days without their hours", "WeekDays = 67 12345\n", -1.0, false,
       {"line 5: WeekDays lists days, but start_hour and stop_hour (-1 where not given) open no "
        "hour of them in day column(s) 1 (WeekDays 67, start_hour -1, stop_hour -1), 2 (WeekDays "
        "12345, start_hour -1, stop_hour -1): the rule of such a column never acts"}},
      {"days with a stop before the start",
       "WeekDays = 67 -1\nstart_hour = 18 -1\nstop_hour = 8 -1\n", -1.0, false,
       {"line 5: WeekDays lists days, but start_hour and stop_hour (-1 where not given) open no "
        "hour of them in day column(s) 1 (WeekDays 67, start_hour 18, stop_hour 8): "}},
      {"days with their hours", "WeekDays = 67 -1\nstart_hour = 8 -1\nstop_hour = 18 -1\n",
       -1.0, false, {}},
      {"days up to a stop hour", "WeekDays = 67 67\nstop_hour = 18 18\n", -1.0, false, {}},
      {"days and hours of a rule by discharge",
       "TargetCap = 1 2\nstop_hour = 18 18\nWeekDays = 67 67\n", 2.0, false,
       {"line 6: WeekDays, start_hour and stop_hour do not act on the rule of an abstraction by "
        "the available discharge (\"intern_with_rule\", \"extern_with_rule\"): it acts at every "
        "hour"},
       rule_argument::kDischarge},
      {"table keyed by the state in words", "TableIndex = Volume\n", -1.0, false, {}},
      {"flow-indexed", "TableIndex = Flow\n", -1.0, true, {}},
      {"next section ends the table", "[next]\nTargetCap = 1 2\n", -1.0, false, {}},
  };
  for (const kept_case& c : cases) {
    SCOPED_TRACE(c.name);
    diag_capture diag;
    control_rule_table t;
    ASSERT_EQ(ReadText(diag, head + c.rest, "[abstraction_rule_reservoir_1]", t, c.argument), -1)
        << test::ReadFile(diag.dir() / "diag.xml");
    EXPECT_DOUBLE_EQ(t.target_cap[2], c.cap2);
    EXPECT_EQ(t.flow_indexed, c.flow_indexed);
    EXPECT_EQ(diag.Find(kWarning, "").size(), c.warnings.size());
    for (const std::string& w : c.warnings)
      EXPECT_EQ(diag.Find(kWarning, "[abstraction_rule_reservoir_1], control file " +
                                        std::string(diag.dir() / "control.ctl") + ", " + w)
                    .size(),
                1u)
          << test::ReadFile(diag.dir() / "diag.xml");
  }
}

// A "key = values" line whose key lies further from a key than one typing
// slip is skipped (as the format has it), and the table then runs with the
// defaults of the keys it was not given: said once per table, after its
// line's WARNING, naming each key it lacks and what the element does
// instead, and only the keys whose default acts on that element. A table
// given every key it uses gets no such WARNING.
TEST(RuleTable, ASkippedKeyLineSaysWhatTheTableRunsWithout) {
  const std::string rows = "2 1 200\n0 0 0\n1e6 4 5\n";
  const std::string reservoir = "[abstraction_rule_reservoir_1]";
  const std::string abstraction = "[abstraction_rule_abstraction_1]";
  const std::string window = "WeekDays = 12345 12345\nstart_hour = 8 8\nstop_hour = 18 18\n";
  struct missing_case {
    const char* name;
    std::string section;
    rule_argument argument;
    std::string rest;                 // from line 5 on
    std::vector<std::string> lacks;   // fragments of the one follow-up WARNING; none: no WARNING
    std::vector<std::string> absent;  // fragments it must not hold
  };
  const missing_case cases[] = {
      {"a reservoir's cap two slips away", reservoir, rule_argument::kVolume, "TargtCp = 5 5\n",
       {"line 5: with this line of the form \"key = values\" skipped, the table runs without the "
        "keys it was not given: no TargetCap: the release is not capped; no WeekDays: the rule "
        "acts on every day at every hour; no TableIndex: the day columns hold the release by the "
        "stored volume in the first column (the table is not flow-indexed). A skipped line meant "
        "as one of these keys must name it as written: TargetCap, WeekDays"},
       {"no start_hour", "no stop_hour"}},
      {"the cap alone missing", reservoir, rule_argument::kVolume,
       "TarjetKap = 5 5\n" + window + "TableIndex = Volume\n",
       {"line 5: with this line of the form", "the keys it was not given: no TargetCap: the "
        "release is not capped. A skipped line"},
       {"no WeekDays", "no TableIndex"}},
      {"a start hour three slips away", reservoir, rule_argument::kVolume,
       "TargetCap = 5 5\nWeekDays = 67 67\nstrt_hr = 8 8\nstop_hour = 18 18\nTableIndex = Volume\n",
       {"line 7: with this line of the form", "the keys it was not given: no start_hour (-1): the "
        "rule acts from the day's first hour. A skipped"},
       {"no TargetCap", "no stop_hour"}},
      {"two lines skipped", reservoir, rule_argument::kVolume,
       "TargetCap = 5 5\nTablIdx = Flow\n" + window + "MaxRelease = 3\n",
       {"line 6: with this line and 1 further line(s) of the form \"key = values\" skipped",
        "no TableIndex: the day columns hold the release by the stored volume"},
       {"no TargetCap", "no WeekDays"}},
      {"every key given", reservoir, rule_argument::kVolume,
       "TargetCap = 5 5\nMaxRelease = 3\n" + window + "TableIndex = Volume\n", {}, {}},
      {"an abstraction by discharge", abstraction, rule_argument::kDischarge,
       "TargtCp = 5 5\nWeekDays = 67 67\n",
       {"line 5: with this line of the form", "no TargetCap (-1): an abstraction that feeds a "
        "channel takes nothing, any other is not capped; no TableIndex: the day columns hold the "
        "abstraction by the available discharge in the first column"},
       {"no WeekDays", "no start_hour", "no stop_hour"}},
      {"an abstraction from a reservoir", abstraction, rule_argument::kVolume,
       "TargetCap = 5 5\nTableIndex = Volume\nWeekDays = 67 67\nstart_hour = 0 0\nStop_hr = 18 18\n",
       {"line 9: with this line of the form", "the keys it was not given: no stop_hour (-1): the "
        "rule never acts, so the abstraction takes nothing. A skipped"},
       {"no TargetCap", "no WeekDays"}},
      {"an abstraction from a reservoir without days", abstraction, rule_argument::kVolume,
       "TargetCap = 5 5\nTableIndex = Volume\nWochentage = 12345 12345\nstart_hour = 0 0\n"
       "stop_hour = 24 24\n",
       {"no WeekDays (-1): the rule acts on Mondays only (the digit 1 of -1), from start_hour to "
        "stop_hour. A skipped"},
       {"no TargetCap"}},
  };
  for (const missing_case& c : cases) {
    SCOPED_TRACE(c.name);
    diag_capture diag;
    control_rule_table t;
    ASSERT_EQ(ReadText(diag, c.section + "\n" + rows + c.rest, c.section, t, c.argument), -1)
        << test::ReadFile(diag.dir() / "diag.xml");
    const auto follow_up = diag.Find(kWarning, "the table runs without the keys it was not given");
    ASSERT_EQ(follow_up.size(), c.lacks.empty() ? 0u : 1u) << test::ReadFile(diag.dir() / "diag.xml");
    for (const std::string& fragment : c.lacks)
      EXPECT_EQ(diag.Find(kWarning, fragment).size(), 1u)
          << fragment << "\n" << test::ReadFile(diag.dir() / "diag.xml");
    for (const std::string& fragment : c.absent)
      EXPECT_EQ(follow_up.front().text.find(fragment), std::string::npos) << fragment;
  }

  // What the WARNINGs say the defaults do: a reservoir's table without
  // TargetCap and WeekDays caps nothing and acts at every hour; an
  // abstraction from a reservoir without WeekDays acts on Mondays only.
  diag_capture diag;
  control_rule_table t;
  ASSERT_EQ(ReadText(diag, reservoir + "\n" + rows + "TargtCp = 5 5\n", reservoir, t), -1);
  EXPECT_EQ(t.target_cap, (std::vector<double>{-1.0, -1.0, -1.0}));
  EXPECT_FALSE(t.flow_indexed);
  for (int weekday = 1; weekday <= 7; ++weekday)
    EXPECT_TRUE(RuleColumnActive(t, 1, 5, weekday, 3, true)) << weekday;
  t.start_hour = {0, 0, 0};
  t.stop_hour = {0, 24, 24};
  EXPECT_TRUE(RuleColumnActive(t, 1, 5, 1, 12, false));
  for (int weekday = 2; weekday <= 7; ++weekday)
    EXPECT_FALSE(RuleColumnActive(t, 1, 5, weekday, 12, false)) << weekday;
}

// Discharges, releases and abstractions (m³/s) above what any river carries
// are refused, each at its row's line; volumes (m³) are not flows. Which
// column holds flows depends on what the table is keyed by and whether it
// is flow-indexed. A cap no river reaches caps nothing: it is warned about.
TEST(RuleTable, FlowsNoRiverCarriesAreRefusedEachAtItsLine) {
  const std::string head = "[abstraction_rule_reservoir_1]\n";
  ExpectRefusals({
      {"release of a volume-keyed table", "2 1 200\n0 0 0\n1e6 4 1e12\n", rule_argument::kVolume,
       {"line 4: the value of row 2, day column 2 1e+12 m3/s lies above 1e+06 m3/s"}},
      {"volume key of a volume-keyed table", "2\n0 0\n1e12 4\n", rule_argument::kVolume, {}},
      {"released flow of a flow-indexed table", "2\n0 0\n2e6 1e12\nTableIndex = Flow\n",
       rule_argument::kVolume, {"line 4: the key of row 2 2e+06 m3/s lies above 1e+06 m3/s"}},
      {"every discharge of a discharge-keyed table", "3\n0 0\n5e6 1\n6e6 1e9\n",
       rule_argument::kDischarge,
       {"line 4: the key of row 2 5e+06 m3/s", "line 5: the key of row 3 6e+06 m3/s",
        "line 5: the value of row 3, day column 1 1e+09 m3/s"}},
      {"bound itself", "2\n0 0\n1e6 1e6\n", rule_argument::kDischarge, {}},
  });
  diag_capture diag;
  control_rule_table t;
  ASSERT_EQ(ReadText(diag, head + "2 1 200\n0 0 0\n1e6 4 4\nTargetCap = 3 1e12\n",
                     "[abstraction_rule_reservoir_1]", t),
            -1);
  EXPECT_DOUBLE_EQ(t.target_cap[2], 1e12);
  EXPECT_EQ(diag.Find(kWarning, "line 5: TargetCap 1e12 of day column 2 lies above 1e+06 m3/s")
                .size(),
            1u);
}

// A table is looked up by its keys, or when flow-indexed by its day
// columns: where two neighbouring rows hold the same argument, the table
// jumps from one row's value to the other's. Each such row is refused at
// its line; equal keys of a flow-indexed table (a release that stays while
// the volume rises) are read.
TEST(RuleTable, ArgumentsOfTheLookupMustRiseFromRowToRow) {
  ExpectRefusals({
      {"a volume given twice", "4\n0 0\n50000 0.05\n50000 0.3\n500000 2\n",
       rule_argument::kVolume,
       {"line 5: the key 50000 of row 3 equals the key of row 2: the keys must rise from row to "
        "row"}},
      {"a discharge given twice, in two places", "5 1 200\n0 0 0\n2 1 1\n2 1 2\n4 3 3\n4 3 4\n",
       rule_argument::kDischarge,
       {"line 5: the key 2 of row 3 equals the key of row 2",
        "line 7: the key 4 of row 5 equals the key of row 4"}},
      {"a flow-indexed day column's volume given twice",
       "3 1 200\n0 0 0\n5 1e5 1e5\n10 1e5 3e5\nTableIndex = Flow\n", rule_argument::kVolume,
       {"line 5: the value 1e+05 of row 3, day column 1 equals the value 1e+05 of row 2: a "
        "flow-indexed table is looked up by its day columns' volumes, which must rise"}},
      {"a flow-indexed day column's discharge falling",
       "3\n0 0\n5 8\n10 6\nTableIndex = Flow\n", rule_argument::kDischarge,
       {"line 5: the value 6 of row 3, day column 1 lies below the value 8 of row 2: a "
        "flow-indexed table is looked up by its day columns' discharges"}},
      {"a flow-indexed release that stays while the volume rises",
       "3\n0 0\n5 1e5\n5 3e5\nTableIndex = Flow\n", rule_argument::kVolume, {}},
      {"keys that rise", "3\n0 0\n50000 0.05\n50001 0.3\n", rule_argument::kVolume, {}},
  });
  // The plateau as read: 5 m3/s from 1e5 to 3e5 m3, by hand.
  diag_capture diag;
  control_rule_table t;
  ASSERT_EQ(ReadText(diag,
                     "[abstraction_rule_reservoir_1]\n3\n0 0\n5 1e5\n5 3e5\nTableIndex = Flow\n",
                     "[abstraction_rule_reservoir_1]", t),
            -1);
  EXPECT_DOUBLE_EQ(RuleLookupFlowIndexed(t, {1, 1.0}, 2e5), 5.0);
  EXPECT_DOUBLE_EQ(RuleLookupFlowIndexed(t, {1, 1.0}, 5e4), 2.5);
}

TEST(RuleTable, EqualKeysGiveSlopeZero) {
  control_rule_table t;
  t.rule_rows = 3;
  t.rule_columns = 1;
  t.rule_key = {0, 0, 5, 5};
  t.rule_values = {{}, {0, 1, 2, 9}};
  ComputeRuleSlopes(t);
  EXPECT_DOUBLE_EQ(t.rule_slopes[1][1], 0.2);
  EXPECT_DOUBLE_EQ(t.rule_slopes[1][2], 0.0);
}

TEST(RuleTable, DayColumnsMixAndExtrapolate) {
  control_rule_table t;
  t.rule_columns = 3;
  t.column_days = {0, 1, 182, 366};
  rule_column c = SelectRuleColumn(t, 91);
  EXPECT_EQ(c.g, 2);
  EXPECT_DOUBLE_EQ(c.w, 90.0 / 181.0);
  EXPECT_EQ(SelectRuleColumn(t, 1).g, 1);

  t.rule_columns = 2;
  t.column_days = {0, 100, 200};
  EXPECT_EQ(SelectRuleColumn(t, 50).g, 1);
  EXPECT_DOUBLE_EQ(SelectRuleColumn(t, 50).w, 1.0);
  c = SelectRuleColumn(t, 300);
  EXPECT_EQ(c.g, 2);
  EXPECT_DOUBLE_EQ(c.w, 2.0);  // column 2 weighs 2, column 1 −1

  t.rule_rows = 2;
  t.rule_key = {0, 0, 10};
  t.rule_values = {{}, {0, 0, 10}, {0, 0, 20}};
  ComputeRuleSlopes(t);
  // Day 300 at x = 5: 2·10 − 1·5 = 15.
  EXPECT_DOUBLE_EQ(RuleLookup(t, c, 5.0), 15.0);
  // The first key gives 0; between the keys linear; above the last the last interval goes on.
  EXPECT_DOUBLE_EQ(RuleLookup(t, {1, 1.0}, 0.0), 0.0);
  EXPECT_DOUBLE_EQ(RuleLookup(t, {1, 1.0}, 2.5), 2.5);
  EXPECT_DOUBLE_EQ(RuleLookup(t, {1, 1.0}, 12.0), 12.0);
  EXPECT_DOUBLE_EQ(RuleLastRowValue(t, 2), 20.0);
}

TEST(RuleTable, DayOfYearCountsLeapDaysAndWeekdaysFollowTheCalendar) {
  EXPECT_EQ(RuleDayOfYear(2024, 3, 1), 61);
  EXPECT_EQ(RuleDayOfYear(2023, 3, 1), 60);
  EXPECT_EQ(RuleDayOfYear(0, 0, 0), 0);
  // 1 January 2024 was a Monday, 6 January 2024 a Saturday; hour 0 is still
  // the day before.
  EXPECT_EQ(RuleWeekday(2024, 1, 1, 12), 1);
  EXPECT_EQ(RuleWeekday(2024, 1, 6, 12), 6);
  EXPECT_EQ(RuleWeekday(2024, 1, 8, 0), 7);
  EXPECT_EQ(RuleWeekday(2026, 12, 12, 10), 6);
}

TEST(RuleTable, WeekDaysAndHoursMakeAColumnActive) {
  control_rule_table t;
  t.rule_columns = 1;
  t.week_days = {0, 67};
  t.start_hour = {0, 8};
  t.stop_hour = {0, 18};
  struct active_case {
    int weekday, hour, month;
    bool active;
  };
  const active_case cases[] = {{6, 8, 5, true}, {7, 18, 5, true}, {6, 19, 5, false},
                               {5, 12, 5, false}, {6, 7, 5, false}, {6, 12, 0, false}};
  for (const active_case& c : cases)
    EXPECT_EQ(RuleColumnActive(t, 1, c.month, c.weekday, c.hour, true), c.active)
        << c.weekday << " " << c.hour;
  // Without hour lines (both -1) the weekdays never act.
  t.start_hour[1] = t.stop_hour[1] = -1;
  EXPECT_FALSE(RuleColumnActive(t, 1, 5, 6, 12, true));
  // -1 acts always for a reservoir, never for an abstraction from one.
  t.week_days[1] = -1;
  EXPECT_TRUE(RuleColumnActive(t, 1, 5, 3, 12, true));
  EXPECT_FALSE(RuleColumnActive(t, 1, 5, 3, 12, false));
}

}  // namespace
}  // namespace tavro
