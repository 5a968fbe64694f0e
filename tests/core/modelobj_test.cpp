/*
 * Exercises the model object base from outside: date keys, weighted statistics, interpolation and
 * text helpers, the control-file readers, error codes, the run log and the masked grid copy. The
 * control-file tests write a small text into the fixture's scratch directory, hand the open handle
 * to the model, usually position it with FindSection and then read line by line, so the order of
 * calls must follow the order of the lines. A refusal shows as a thrown int, which ErrorCode turns
 * into a return value, and where the wording matters also as an entry in the captured log or
 * diagnostics file. Bounds work differently: CheckValueBound only notes a bad value, and
 * FailOnBadValues throws later.
 */
#include "core/modelobj.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>

#include "core/ctlread.h"
#include "core/modelobj_fixture.h"

namespace tavro {
namespace {

using test::ErrorCode;
using test::model_fixture;

// The weights nest: a day counts 250, a month 31 * 250 = 7750 and a year 12 * 7750 = 93000. Keys
// therefore order dates correctly but their differences are no durations, since hours fill only 24
// of the 250 steps of a day.
TEST(DateKey, WeightsAndYearEnd) {
  EXPECT_EQ(MakeDateKey(2016, 3, 15, 24), 93000L * 2016 + 7750 * 3 + 250 * 15 + 24);
  // The braces list hour, day, month, year, the reverse of the argument order of the four-number
  // overload; both must give one key.
  EXPECT_EQ(MakeDateKey(model_date{24, 15, 3, 2016}), MakeDateKey(2016, 3, 15, 24));
  // Hour 24 of 31 December stays below hour 1 of the next year.
  EXPECT_LT(MakeDateKey(2015, 12, 31, 24), MakeDateKey(2016, 1, 1, 1));
  // The same check at a month's end: without the common year part the keys are 7750 + 7750 + 24 =
  // 15524 and 15500 + 250 + 1 = 15751, so the later hour stays 227 ahead.
  EXPECT_LT(MakeDateKey(2016, 1, 31, 24), MakeDateKey(2016, 2, 1, 1));
}

// Date and key are read back separately because one call has to set both; a key left behind would
// disagree with the date the model reports.
TEST(ModelObject, SetEndDateStoresDateAndKey) {
  model_fixture f;
  f.model->SetEndDate(2016, 12, 31, 24);
  EXPECT_EQ(f.model->EndDate().year, 2016);
  EXPECT_EQ(f.model->EndDate().hour, 24);
  EXPECT_EQ(f.model->EndDateKey(), 93000L * 2016 + 7750 * 12 + 250 * 31 + 24);
}

TEST(Statistics, Cases) {
  struct value {
    double v, w;
  };
  // The expected numbers stand in the order count, minimum, maximum, sum, average, standard
  // deviation. The count is the sum of the weights, not the number of calls, so one value of
  // weight 2 counts 2. A total weight of 2 still gives nodata as deviation, while 3 and 4 give a
  // real one. With nothing counted the average is nodata too, but minimum, maximum and sum are 0.
  const struct {
    const char* name;
    std::vector<value> values;
    statistics_summary expected;
  } cases[] = {
      // Hand calculation: mean 2, variance ((1)^2 + 0 + 1^2) / 2 = 1.
      {"three unit values", {{1, 1}, {2, 1}, {3, 1}}, {3, 1, 3, 6, 2, 1}},
      // The first counted value sets minimum and maximum, whatever its weight.
      {"first value with half weight", {{7, 0.5}}, {0.5, 7, 7, 3.5, 7, -9999}},
      // Nodata and everything up to threshold + 1 leave the accumulator alone.
      {"nodata ignored", {{-9999, 1}, {-9998, 1}, {5, 2}}, {2, 5, 5, 10, 5, -9999}},
      {"two values: no deviation", {{2, 1}, {4, 1}}, {2, 2, 4, 6, 3, -9999}},
      {"nothing counted", {}, {0, 0, 0, 0, -9999, -9999}},
      // Weighted: sum 1*2 + 3*2 = 8, weight 4, mean 2; squares 2 + 18 = 20,
      // variance (20 - 64/4) / 3 = 4/3.
      {"weighted", {{1, 2}, {3, 2}}, {4, 1, 3, 8, 2, std::sqrt(4.0 / 3.0)}},
  };
  // The accumulator is reset for each case with -9999 as nodata, which is both the value to skip
  // and the mark for a result that can't be given. The comparisons allow a few units of rounding,
  // as the weighted case expects the square root of 4/3.
  for (const auto& c : cases) {
    running_statistics s;
    ResetStatistics(s, -9999);
    for (const auto& v : c.values) AddToStatistics(s, v.v, v.w);
    const statistics_summary r = GetStatistics(s);
    EXPECT_DOUBLE_EQ(r.count, c.expected.count) << c.name;
    EXPECT_DOUBLE_EQ(r.minimum, c.expected.minimum) << c.name;
    EXPECT_DOUBLE_EQ(r.maximum, c.expected.maximum) << c.name;
    EXPECT_DOUBLE_EQ(r.sum, c.expected.sum) << c.name;
    EXPECT_DOUBLE_EQ(r.average, c.expected.average) << c.name;
    EXPECT_DOUBLE_EQ(r.standard_deviation, c.expected.standard_deviation) << c.name;
  }
}

TEST(Statistics, RoundOffNegativeVarianceGivesZero) {
  // Three times 0.1: the textbook formula gives a variance just below zero.
  double sum = 0, squares = 0;
  for (int i = 0; i < 3; ++i) {
    sum += 0.1;
    squares += 0.1 * 0.1;
  }
  // Guards the premise: if the arithmetic rounded to zero or above here, the check below would
  // pass without testing the negative case.
  ASSERT_LT((squares - sum * sum / 3) / 2, 0.0) << "the case must really round below zero";
  running_statistics s;
  ResetStatistics(s, -9999);
  // A total weight of 3 is enough for a deviation to be calculated. The root of a negative
  // variance would be NaN, which never equals 0.0, so the last check fails unless the variance is
  // held at zero first.
  for (int i = 0; i < 3; ++i) AddToStatistics(s, 0.1, 1);
  EXPECT_EQ(GetStatistics(s).standard_deviation, 0.0);
}

// Uses the model's own accumulator through the member functions. Had the first value survived the
// second reset, the maximum would still be 100 and the count 1 + 0.5 = 1.5.
TEST(Statistics, ResetForgetsEarlierValues) {
  model_fixture f;
  f.model->ResetStatistics(-9999);
  f.model->AddToStatistics(100, 1);
  f.model->ResetStatistics(-9999);
  f.model->AddToStatistics(7, 0.5);
  const statistics_summary r = f.model->GetStatistics();
  EXPECT_EQ(r.minimum, 7);
  EXPECT_EQ(r.maximum, 7);
  EXPECT_EQ(r.count, 0.5);
}

// The arguments are x1, y1, x2, y2 and the x asked for. In the second case the slope is (20 - 10)
// / (3 - 1) = 5, so x = 5 gives 10 + 5 * 4 = 30, beyond both points. Equal x values would divide
// by zero, hence the fixed answer y1.
TEST(InterpolateLinear, Cases) {
  EXPECT_DOUBLE_EQ(InterpolateLinear(0, 0, 10, 100, 2.5), 25);
  EXPECT_DOUBLE_EQ(InterpolateLinear(1, 10, 3, 20, 5), 30);  // extrapolates
  EXPECT_DOUBLE_EQ(InterpolateLinear(1, 10, 1, 20, 5), 10);  // equal x: y1
}

// Joining is plain concatenation: "in" and "x.asc" give "inx.asc", so a directory has to bring its
// own trailing slash. Names that start with "/" or "~" stay as they are, a null directory adds
// nothing, and an empty name yields the directory alone.
TEST(PrefixDirectory, Cases) {
  const struct {
    const char* directory;
    const char* name;
    const char* expected;
  } cases[] = {
      {"in/", "/data/x.asc", "/data/x.asc"}, {"in/", "~/x.asc", "~/x.asc"},
      {"in/", "sub/x.asc", "in/sub/x.asc"},  {"in", "x.asc", "inx.asc"},
      {nullptr, "x.asc", "x.asc"},            {"in/", "", "in/"},
  };
  model_fixture f;
  for (const auto& c : cases) {
    // The free function returns the joined name while the member rewrites its argument in place;
    // both run on the same table so that they can't drift apart.
    EXPECT_EQ(PrefixDirectory(c.directory, c.name), c.expected) << c.name;
    std::string name = c.name;
    f.model->PrefixDirectory(c.directory, name);
    EXPECT_EQ(name, c.expected);
  }
}

// Equality is exact on purpose: coordinates and cell sizes written as text must come back as the
// same double. Six significant digits would turn 5234567.5 into 5.23457e+06 and shift a grid by
// metres. The fixed texts also demand that no needless digits or decimals are added.
TEST(RoundTripText, ReadsBackExactly) {
  for (double v : {5234567.5, 0.0083333333, 1.0 / 3.0, -9999.0, 1e-300, 612345.25, 25.0000001}) {
    const std::string text = RoundTripText(v);
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
  }
  EXPECT_EQ(RoundTripText(-9999), "-9999");
  EXPECT_EQ(RoundTripText(5234567.5), "5234567.5");
}

// --- control-file primitives -------------------------------------------------

class ControlFile : public ::testing::Test {
 protected:
  // The name matches the control file path the fixture gives the model, because the messages quote
  // that path. Binary mode keeps line ends and file offsets as written. The handle is lent to the
  // model; this class closes it.
  void Open(const std::string& text) {
    test::WriteFile(f.Path("control.$$$"), text);
    file = std::fopen(f.Path("control.$$$").c_str(), "rb");
    ASSERT_NE(file, nullptr);
    f.model->SetControlFile(file);
  }
  // Runs before the fixture member is destroyed, so the file is closed while the scratch directory
  // still exists. The pointer is null when a test never got a file open.
  void TearDown() override {
    if (file) std::fclose(file);
  }
  model_fixture f;
  std::FILE* file = nullptr;
  std::string line;
};

// Blanks before the section name and words after it don't hinder the match. The search starts at
// the top on each call: after the value in [b] is read, the next [a] downwards is the second one,
// yet the value found is 1 and not 3.
TEST_F(ControlFile, FindSectionPositionsAfterTheSectionLine) {
  Open("[a]\n1 first a\n\n  [b]  trailing words\n2 in b\n[a]\n3 second a\n");
  int value = 0;
  ASSERT_TRUE(f.model->FindSection("[b]", true));
  f.model->ReadValue(file, "%d", &value, "value in b", line);
  EXPECT_EQ(value, 2);
  // Two sections of one name: the first from the top, whatever was read.
  ASSERT_TRUE(f.model->FindSection("[a]", true));
  f.model->ReadValue(file, "%d", &value, "value in a", line);
  EXPECT_EQ(value, 1);
  EXPECT_FALSE(f.model->FindSection("[A]", false));  // case-sensitive
}

// The second argument decides what a missing section means: with false the caller gets false and a
// handle at the end of the file, with true the call logs a FATAL and throws 17.
TEST_F(ControlFile, MissingSection) {
  Open("[a]\n1\n");
  EXPECT_FALSE(f.model->FindSection("[missing]", false));
  EXPECT_TRUE(std::feof(file));
  EXPECT_EQ(ErrorCode([&] { f.model->FindSection("[missing]", true); }), 17);
  EXPECT_TRUE(f.HasEntry(kFatal, "error in control file, [missing]; (EOF)not found!")) << f.Log();
}

TEST_F(ControlFile, SectionOnLastLineWithoutLineEndCountsAsAbsent) {
  Open("[a]\n1\n[last]");
  EXPECT_FALSE(f.model->FindSection("[last]", false));
  // The failed search before this left the handle at the end of the file, so finding [a] also
  // shows that a new search starts over from there.
  EXPECT_TRUE(f.model->FindSection("[a]", false));
}

// A section that is missing but written nearly (another case, blanks in
// the brackets, or on the last line without a line end) is named with its
// line: as a FATAL's second entry when required, as a WARNING when
// optional (its settings would otherwise silently not apply).
TEST_F(ControlFile, NearlyWrittenSectionIsNamed) {
  Open("[a]\n1\n[ SpinUp ]\n2\n[CASE]\n3\n[last]");
  // The path changes with each scratch directory, so the start common to the messages is built
  // here once.
  const std::string c = "control file " + f.Path("control.$$$");
  EXPECT_FALSE(f.model->FindSection("[SpinUp]", false));
  EXPECT_TRUE(std::feof(file));
  EXPECT_TRUE(f.HasEntry(kWarning, c + ": no section [SpinUp], so it is not read; " + c +
                                       ", line 3 holds \"[ SpinUp ]\": section names are matched "
                                       "exactly, as [SpinUp]"))
      << f.Log();
  EXPECT_FALSE(f.model->FindSection("[last]", false));
  EXPECT_TRUE(f.HasEntry(kWarning, c + ": no section [last], so it is not read; " + c +
                                       ", line 7 holds \"[last]\" as the file's last line, "
                                       "without a line end"))
      << f.Log();
  // For a required section the hint is part of the same FATAL: the generic text comes first, then
  // a line break and the near match with its line number.
  EXPECT_EQ(ErrorCode([&] { f.model->FindSection("[case]", true); }), 17);
  EXPECT_TRUE(f.HasEntry(kFatal, "error in control file, [case]; (EOF)not found!\n" + c +
                                     ": section [case] not found; " + c +
                                     ", line 5 holds \"[CASE]\": section names are matched "
                                     "exactly, as [case]"))
      << f.Log();
  // Nothing near: no hint, no warning.
  EXPECT_FALSE(f.model->FindSection("[b]", false));
  EXPECT_FALSE(f.HasEntry(kWarning, c + ": no section [b]")) << f.Log();
}

// ReadValue takes one value and leaves the rest of that line in the last argument, with its
// leading blank and line end untouched. The next call starts on the following line, so the
// trailing words are never taken for values.
TEST_F(ControlFile, ReadValueKeepsTheRestOfTheLine) {
  Open("5 time step in minutes\n+2.5e1 sign and exponent\nname_token rest\n");
  int step = 0;
  double x = 0;
  std::string word;
  EXPECT_EQ(f.model->ReadValue(file, "%d", &step, "time step", line), 1);
  EXPECT_EQ(step, 5);
  EXPECT_EQ(line, " time step in minutes\n");
  f.model->ReadValue(file, "%lf", &x, "x", line);
  EXPECT_EQ(x, 25.0);
  f.model->ReadValue(file, "%s", &word, "word", line);
  EXPECT_EQ(word, "name_token");
  EXPECT_EQ(line, " rest\n");
}

TEST_F(ControlFile, UnreadableValueEchoesTheTokenAndFails) {
  Open("abc def\n");
  int value = 0;
  EXPECT_EQ(ErrorCode([&] { f.model->ReadValue(file, "%d", &value, "time step", line); }), 17);
  const std::string log = f.Log();
  const auto echo = log.find("--> In .\n  Next line in Tavro control file: ");
  const auto token = log.find("abc\n", echo);
  const auto fatal = log.find("line 1: the time step \"abc\" is not a whole number");
  ASSERT_NE(echo, std::string::npos) << log;
  ASSERT_NE(token, std::string::npos) << log;
  ASSERT_NE(fatal, std::string::npos) << log;
  EXPECT_LT(token, fatal);
  EXPECT_EQ(f.CountEntries(kFatal), 1u) << log;
}

// A value refused gets one FATAL entry, the one naming line, text and
// fault: a word where a number is due, a number refused for its kind,
// finiteness or range, a value too many and a line too many alike. The
// reader's generic "error in control file, ...not found!" entry is not
// logged before it.
TEST(ControlFileRefusals, OneEntryNamesTheFault) {
  // Each row brings its own reader call, since the same rule has to hold for ReadValue,
  // ReadLineValues and ExpectSectionEnd. The last field says whether the generic "not found!" text
  // may appear, and it is false throughout.
  const struct {
    const char* name;
    std::string text;
    std::function<void(modelobject&, std::FILE*)> read;
    bool not_found;
  } cases[] = {
      {"a word for a whole number", "abc\n",
       [](modelobject& m, std::FILE* f) { int v; std::string l; m.ReadValue(f, "%d", &v, "v", l); },
       false},
      {"a fraction for a whole number", "1.5\n",
       [](modelobject& m, std::FILE* f) { int v; std::string l; m.ReadValue(f, "%d", &v, "v", l); },
       false},
      {"nan for a number", "nan\n",
       [](modelobject& m, std::FILE* f) { double v; std::string l; m.ReadValue(f, "%lf", &v, "v", l); },
       false},
      {"a word on a line", "x\n", [](modelobject& m, std::FILE* f) { int v; m.ReadLineValues(f, "v", {&v}); },
       false},
      {"a number where a name is due", "7\n",
       [](modelobject& m, std::FILE* f) { std::string v; m.ReadLineValues(f, "v", {&v}); }, false},
      {"a number beyond a whole number on a line", "1e10\n",
       [](modelobject& m, std::FILE* f) { int v; m.ReadLineValues(f, "v", {&v}); }, false},
      {"a value too many", "5 6\n", [](modelobject& m, std::FILE* f) { int v; m.ReadLineValues(f, "v", {&v}); },
       false},
      {"a line too many", "7\n", [](modelobject& m, std::FILE* f) { m.ExpectSectionEnd(f, "v"); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    model_fixture f;
    test::WriteFile(f.Path("control.$$$"), "[s]\n" + c.text);
    std::FILE* file = std::fopen(f.Path("control.$$$").c_str(), "rb");
    f.model->SetControlFile(file);
    ASSERT_TRUE(f.model->FindSection("[s]", true));
    EXPECT_EQ(ErrorCode([&] { c.read(*f.model, file); }), 17);
    std::fclose(file);
    const std::string log = f.Log();
    EXPECT_EQ(log.find("not found!") != std::string::npos, c.not_found) << log;
    EXPECT_NE(log.find(", line 2, section [s]: the "), std::string::npos) << log;
    EXPECT_EQ(f.CountEntries(kFatal), 1u) << log;
  }
}

TEST_F(ControlFile, LongLineIsConsumedWhole) {
  // A comment longer than the line buffer must not be read as the next value.
  Open("1 " + std::string(5000, 'x') + " 99\n2\n");
  int a = 0, b = 0;
  f.model->ReadValue(file, "%d", &a, "a", line);
  f.model->ReadValue(file, "%d", &b, "b", line);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  // The rest of the line is cut to at most 1199 characters for the caller, although the reader
  // moves past all of it.
  EXPECT_LE(line.size(), 1199u);
}

// Both values have to come from one line. On "7 only one" the second conversion meets a word, so
// the call throws 17 instead of fetching a number from further down.
TEST_F(ControlFile, ReadTwoValues) {
  Open("3 4.5 pair\n7 only one\n");
  double a = 0, b = 0;
  EXPECT_EQ(f.model->ReadTwoValues(file, "%lf%lf", &a, &b, "pair", line), 2);
  EXPECT_EQ(a, 3);
  EXPECT_EQ(b, 4.5);
  EXPECT_EQ(line, " pair\n");
  EXPECT_EQ(ErrorCode([&] { f.model->ReadTwoValues(file, "%lf%lf", &a, &b, "pair", line); }), 17);
  EXPECT_EQ(f.Log().find("--> In ."), std::string::npos);  // no echo for pairs
}

// A positional line holds exactly its values, each of its kind, then free
// text that is no number; what it holds lands in the destinations.
TEST_F(ControlFile, PositionalLinesHoldTheirValues) {
  Open("[s]\n\n7 stat.txt 2.5e-3  a description\n  1 2 3   kelsqd, h\n4\n[t]\n");
  ASSERT_TRUE(f.model->FindSection("[s]", true));
  int code = 0;
  std::string name;
  double x = 0;
  EXPECT_EQ(f.model->ReadLineValues(file, "three values", {&code, &name, &x}),
            "a description");
  EXPECT_EQ(code, 7);
  EXPECT_EQ(name, "stat.txt");
  EXPECT_EQ(x, 2.5e-3);
  EXPECT_EQ(ControlLineAt(file, f.model->LastValueOffset()), 3);
  double row[3] = {};
  EXPECT_EQ(f.model->ReadNumberLine(file, "kelsqd", row), "kelsqd, h");
  // Weighting the elements by 1, 10 and 100 gives 1 + 20 + 300 = 321 only if each number landed in
  // its own place.
  EXPECT_EQ(row[0] + 10 * row[1] + 100 * row[2], 321);
  long last = 0;
  EXPECT_EQ(f.model->ReadLineValues(file, "last", {&last}), "");
  EXPECT_EQ(last, 4);
  f.model->ExpectSectionEnd(file, "last");  // "[t]" follows: no fault
}

// Every way a line can be out of its place ends with 17 and a FATAL that
// names the line (number and text) and the description. Each case reads
// either a row of three numbers or a line of a name and a whole number.
TEST(ModelObject, PositionalLineFaultsNameTheLine) {
  struct fault_case {
    const char* name;
    bool row;           // a row of three numbers, else a name and a whole number
    const char* lines;  // after "[s]\n"
    const char* why;    // part of the FATAL
  };
  // The number of values is checked before their kind: "3" alone is reported as 1 value where 2
  // are due, not as a number in a name's place, while "0 3" has enough values and gets the kind
  // message. Hexadecimal needs a refusal of its own because strtod would accept 0x1p3 as 8. The
  // value 2147483648 is one above the largest int.
  const fault_case cases[] = {
      {"value missing", true, "2 2 kelsqd\n",
       "holds \"kelsqd\" where a number is due (value 3 of 3)"},
      {"short line", true, "2 2\n", "holds 2 values where 3 are due"},
      {"value too many", true, "2 2 2 2 kelsqd\n",
       "holds a further number \"2\" after its 3 values"},
      {"nan where a number is due", true, "2 nan 2\n", "is no finite number"},
      {"hexadecimal where a number is due", true, "2 0x1p3 2\n",
       "holds \"0x1p3\" where a number is due (value 2 of 3): it is a hexadecimal number"},
      {"next section", true, "[t]\n2 2 2\n", "\"[t]\" (row) is the next section's line"},
      {"end of file", true, "\n  \n", "the control file ends (row) where this line is due"},
      {"number where a name is due", false, "0 3\n",
       "holds \"0\" where a name is due (value 1 of 2)"},
      {"word where a whole number is due", false, "a.stat b.stat\n",
       "holds \"b.stat\" where a whole number is due (value 2 of 2): it is not a whole number"},
      {"real where a whole number is due", false, "a.stat 2.5\n",
       "\"2.5\" where a whole number is due"},
      {"beyond an int", false, "a.stat 2147483648\n", "lies outside -2147483648 to 2147483647"},
      {"name missing", false, "3\n", "holds 1 value where 2 are due"},
      {"name line with a value too many", false, "a.stat 3 4\n",
       "holds a further number \"4\" after its 2 values"},
  };
  for (const auto& c : cases) {
    model_fixture f;
    test::WriteFile(f.Path("control.$$$"), std::string("[s]\n") + c.lines);
    std::FILE* file = std::fopen(f.Path("control.$$$").c_str(), "rb");
    f.model->SetControlFile(file);
    ASSERT_TRUE(f.model->FindSection("[s]", true));
    double row[3] = {};
    std::string name;
    int code = 0;
    EXPECT_EQ(ErrorCode([&] {
                if (c.row)
                  f.model->ReadNumberLine(file, "row", row);
                else
                  f.model->ReadLineValues(file, "name and code", {&name, &code});
              }),
              17)
        << c.name;
    std::fclose(file);
    const std::string log = f.Log();
    EXPECT_NE(log.find(c.why), std::string::npos) << c.name << "\n" << log;
    // The case at the end of the file holds only blank lines after the section, so there is no
    // line whose text could be quoted.
    if (std::string(c.name) != "end of file") {
      EXPECT_NE(log.find(", line 2, section [s]: the line \""), std::string::npos)
          << c.name << "\n" << log;
    }
  }
}

// By default a number right after the expected values is refused as one value too many. With kAny
// the caller accepts it as text, so the same line "5 10 minutes" passes once and fails once.
TEST_F(ControlFile, FreeTextMayBeAnythingWhenAsked) {
  Open("5 10 minutes\n5 10 minutes\n");
  int step = 0;
  EXPECT_EQ(f.model->ReadLineValues(file, "step", {&step}, free_text::kAny), "10 minutes");
  EXPECT_EQ(ErrorCode([&] { f.model->ReadLineValues(file, "step", {&step}); }), 17);
}

TEST_F(ControlFile, SectionEndsWhereItMust) {
  Open("1 last value\n\n2 repeated\n");
  int value = 0;
  f.model->ReadLineValues(file, "last value", {&value});
  EXPECT_EQ(ErrorCode([&] { f.model->ExpectSectionEnd(file, "last value"); }), 17);
  EXPECT_NE(f.Log().find("line 3: the line \"2 repeated\" (last value) stands where the section "
                         "ends after that line"),
            std::string::npos)
      << f.Log();
  // The end of the file ends a section too.
  model_fixture g;
  // The second fixture makes its own scratch directory the working directory. It is destroyed at
  // the end of this test, before the member fixture, so the working directories are restored in
  // reverse order.
  test::WriteFile(g.Path("control.$$$"), "1 last\n\n");
  std::FILE* other = std::fopen(g.Path("control.$$$").c_str(), "rb");
  g.model->SetControlFile(other);
  g.model->ReadLineValues(other, "last", {&value});
  EXPECT_EQ(ErrorCode([&] { g.model->ExpectSectionEnd(other, "last"); }), 0);
  std::fclose(other);
}

// Bounds: every value outside is named with its line, and the run stops
// once, after all were checked.
TEST_F(ControlFile, BoundsNameEveryBadValueThenFailOnce) {
  Open("[s]\n0 kelsqlat\n2147483648 relaxation\n1 fine\n");
  ASSERT_TRUE(f.model->FindSection("[s]", true));
  double v = 0;
  f.model->ReadLineValues(file, "kelsqlat", {&v});
  EXPECT_FALSE(f.model->CheckValueBound(v, "kelsqlat", {.low = 0, .low_excluded = true}, "h"));
  f.model->ReadLineValues(file, "relaxation", {&v});
  EXPECT_FALSE(f.model->CheckValueBound(
      v, "relaxation", {.low = 0, .high = 2, .low_excluded = true, .high_excluded = true}));
  f.model->ReadLineValues(file, "fine", {&v});
  EXPECT_TRUE(f.model->CheckValueBound(v, "fine", {.low = 0, .high = 1}));
  EXPECT_EQ(ErrorCode([&] { f.model->FailOnBadValues(); }), 17);
  EXPECT_EQ(ErrorCode([&] { f.model->FailOnBadValues(); }), 0);  // reported once
  const std::string log = f.Log();
  EXPECT_NE(log.find("line 2, section [s]: kelsqlat 0 must be above 0 (h)"), std::string::npos)
      << log;
  // The value is written out as 2147483648; six significant digits would show 2.14748e+09, which
  // can't be found in the control file.
  EXPECT_NE(log.find("line 3, section [s]: relaxation 2147483648 must be above 0 and below 2"),
            std::string::npos)
      << log;
}

// A value that must be above 0 must have a size: a subnormal number (the
// smallest is 5e-324) passes a plain comparison with 0, but no physical
// quantity is that small, and divided into a value it overflows. The
// smallest normal number is accepted, a subnormal one under a bound that
// admits 0 too.
TEST_F(ControlFile, AboveZeroRefusesSubnormalNumbers) {
  Open("[s]\n5e-324 k_sat\n2e-308 k_min\n");
  ASSERT_TRUE(f.model->FindSection("[s]", true));
  double v = 0;
  f.model->ReadLineValues(file, "k_sat", {&v});
  EXPECT_FALSE(f.model->CheckValueBound(v, "k_sat", {.low = 0, .high = 1, .low_excluded = true}));
  // The same 5e-324 is accepted once 0 itself is allowed, so the size rule belongs to the excluded
  // lower end and not to the number.
  EXPECT_TRUE(f.model->CheckValueBound(v, "share", {.low = 0, .high = 1}));
  f.model->ReadLineValues(file, "k_min", {&v});
  EXPECT_FALSE(f.model->CheckValueBound(v, "k_min", {.low = 0, .low_excluded = true}));
  // Pins the limit from both sides: the smallest normal double passes, and its neighbour towards
  // zero, the largest subnormal one, does not. The 2e-308 above lies just under this limit of
  // about 2.2e-308.
  const double smallest = std::numeric_limits<double>::min();
  EXPECT_TRUE(WithinBound(smallest, {.low = 0, .low_excluded = true}));
  EXPECT_FALSE(WithinBound(std::nextafter(smallest, 0.0), {.low = 0, .low_excluded = true}));
  EXPECT_EQ(ErrorCode([&] { f.model->FailOnBadValues(); }), 17);
  const std::string log = f.Log();
  EXPECT_NE(log.find("line 2, section [s]: k_sat 5e-324 must be above 0 and at "
                     "most 1, a number of normal size (this one is subnormal)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("line 3, section [s]: k_min 2e-308 must be above 0, a "
                     "number of normal size"),
            std::string::npos)
      << log;
}

// An end left at its default is not mentioned in the text and doesn't limit the value, as -1e300
// shows. Infinity and NaN are refused even by the empty bound, so a caller needs no finiteness
// check of its own.
TEST(ModelObject, BoundTexts) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(BoundText({}), "must be a finite number");
  EXPECT_EQ(BoundText({.low = 1}), "must be at least 1");
  EXPECT_EQ(BoundText({.high = 0.5, .high_excluded = true}), "must be below 0.5");
  EXPECT_EQ(BoundText({.low = 0, .high = 1}), "must be at least 0 and at most 1");
  EXPECT_TRUE(WithinBound(0, {.low = 0, .high = 1}));
  EXPECT_FALSE(WithinBound(0, {.low = 0, .low_excluded = true}));
  EXPECT_FALSE(WithinBound(inf, {}));
  EXPECT_FALSE(WithinBound(std::nan(""), {}));
  EXPECT_TRUE(WithinBound(-1e300, {}));
}

// The number passed in is only quoted in the message; the thrown code belongs to the kind of
// error. The read case shows it: 7 goes into the text and 19 is thrown.
TEST(ModelObject, ErrorMessagesAndCodes) {
  model_fixture f;
  EXPECT_EQ(ErrorCode([&] { f.model->ThrowWriteError("out.asc", 18); }), 18);
  EXPECT_EQ(ErrorCode([&] { f.model->ThrowReadError("in.asc", 7); }), 19);
  EXPECT_EQ(ErrorCode([&] { f.model->ThrowControlFileError("what", "where "); }), 17);
  EXPECT_TRUE(f.HasEntry(kFatal, "write error out.asc ! (18)")) << f.Log();
  EXPECT_TRUE(f.HasEntry(kFatal, "read error in.asc ! (7)"));
  EXPECT_TRUE(f.HasEntry(kFatal, "error in control file, what; where not found!"));
}

// The log name is relative, so it lands in the scratch directory only because the fixture changed
// the working directory. The second call must add to the file rather than start it anew.
TEST(ModelObject, AppendToLogFile) {
  model_fixture f;
  f.model->AppendToLogFile(0, "first message");
  f.model->AppendToLogFile(0, "second message");
  const std::string text = test::ReadFile(f.Path("modell_0.log"));
  // ctime's text ends with its own line end, then ": " and the message.
  EXPECT_NE(text.find("\n: first message\n"), std::string::npos) << text;
  EXPECT_LT(text.find("first message"), text.find("second message"));
}

// Releasing is not destruction: the object still answers afterwards, with its control file path
// emptied, and the fixture destroys it later.
TEST(ModelObject, ReleaseModuleLogsAndKeepsWorking) {
  model_fixture f;
  f.model->ReleaseModule();
  EXPECT_TRUE(f.HasEntry(kDebug, "deleting module testmodule")) << f.Log();
  EXPECT_TRUE(f.model->ControlFilePath().empty());
}

// Minutes are set and hours are returned, so 90 gives 90 / 60 = 1.5. A module name of 300
// characters is cut to 100 rather than refused.
TEST(ModelObject, SimpleSettersAndGetters) {
  model_fixture f;
  f.model->SetMinToIntEnd(90);
  EXPECT_DOUBLE_EQ(f.model->GetMinToIntEndHours(), 1.5);
  f.model->SetProgressInterval(24);
  EXPECT_EQ(f.model->GetProgressInterval(), 24);
  EXPECT_EQ(f.model->Initialised(), 0);
  f.model->SetInitialised(1);
  EXPECT_EQ(f.model->Initialised(), 1);
  f.model->SetModuleName(std::string(300, 'm'));
  EXPECT_EQ(f.model->ModuleName().size(), 100u);
}

TEST(ModelObject, CopyGridWhereValid) {
  model_fixture f;  // 4 x 3
  grid source = f.NewGrid(5);
  grid mask = f.NewGrid(1);
  mask[2][2] = -9999;
  f.model->RegisterGrid(1, "src.asc", source, nullptr, 1, "source", 0, 1, 3);
  f.model->RegisterGrid(2, "mask.asc", mask, nullptr, 1, "mask", 0, 1, 3);
  // Index 0 is a filler, as rows count from 1. Row 1 covers all four columns, row 2 only columns 2
  // to 3, and row 3 has its last column before its first, which means no cells at all.
  column_range ranges[4] = {{}, {1, 4}, {2, 3}, {0, -1}};
  f.model->SetColumnRanges(ranges);
  grid dest = f.NewGrid(0);
  f.model->CopyGridWhereValid(1, 2, nullptr, dest);
  // In row 2 the range leaves columns 2 and 3, and the mask's nodata removes column 2, so only
  // column 3 receives 5. Cells that are not copied keep the 0 they had. The extra row and column
  // let the table use the same indices as the grid.
  const double expected[4][5] = {{}, {0, 5, 5, 5, 5}, {0, 0, 0, 5, 0}, {0, 0, 0, 0, 0}};
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 4; ++c) EXPECT_EQ(dest[r][c], expected[r][c]) << r << "/" << c;
  f.model->CopyGridWhereValid(1, 2, nullptr, nullptr);  // no destination: nothing
  f.Free(source);
  f.Free(mask);
  f.Free(dest);
}

}  // namespace
}  // namespace tavro
