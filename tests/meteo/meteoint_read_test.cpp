// Tests of the input-file readers: the record line kernels, the block line
// reader, and every malformed station file, grid list and regression file,
// which must end the run with its code and a FATAL entry naming file and
// line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "meteo/meteoint.h"
#include "meteo/meteoint_fixture.h"

namespace tavro {
namespace {

using test::meteo_fixture;
using test::section_text;

// --- kernels -------------------------------------------------------------------------------

TEST(StationRecordKernel, ValuesDatesAndFaults) {
  // Each row gives the kernel one line and the fault it must report. The third station value is
  // the last one a line may hold, so field 4 in the expectations stands for whatever follows it.
  struct kernel_case {
    const char* name;
    const char* line;
    // Number of columns between the date and the first value. They may hold anything: with 2, "id7
    // x 1 2 3" behind the date gives the values 1, 2, 3.
    int additional;
    // Longest part of the line accepted behind the date. In the refused row " 1 2 3 0123456789"
    // has 17 characters against a limit of 16, although its three values alone would be readable.
    std::size_t limit;
    record_fault fault;
    // Counts from 1, within the date for kDate and within the values for the value faults. Too few
    // values name the first one absent, so "1 2" gives 3. It is 0 when the line ends within the
    // additional columns, before any value is due.
    int field;
    std::vector<double> values;  // 1..3 when there is no fault
  };
  // What stands behind the last value decides the fault: a whole number such as 7 or -9999 is
  // kExtraValue, a token that starts as a number but isn't one, such as 1.2.3, is kValue, and any
  // other word is kTrailingText.
  const std::vector<kernel_case> cases = {
      {"plain", "2001 1 2 3 1.5 -2 3e1", 0, 1199, record_fault::kNone, 0, {1.5, -2, 30}},
      {"tabs and CR", "2001\t1 2 3\t1.5 -2 3e1 \t\r", 0, 1199, record_fault::kNone, 0,
       {1.5, -2, 30}},
      // Nothing follows the last value, as in every table of dated records:
      // a note, a unit or a comment there is refused at its field.
      {"a note behind", "2001\t1 2 3\t1.5 -2 0.486 x\r", 0, 1199, record_fault::kTrailingText,
       4, {}},
      {"a comment behind", "2001 1 2 3 1.5 -2 3e1 # gauge", 0, 1199, record_fault::kTrailingText,
       4, {}},
      {"a unit behind", "2001 1 2 3 1.5 -2 3e1 UTC", 0, 1199, record_fault::kTrailingText, 4, {}},
      {"a note behind additional columns", "2001 1 2 3 id7 1 2 3 x", 1, 1199,
       record_fault::kTrailingText, 4, {}},
      {"a number begun behind", "2001 1 2 3 1.5 -2 3e1 1.2.3", 0, 1199, record_fault::kValue, 4,
       {}},
      // A number behind the last station: a column too many, every value
      // perhaps under the wrong station.
      {"a value too many", "2001 1 2 3 1.5 -2 3e1 7", 0, 1199, record_fault::kExtraValue, 4, {}},
      {"a missing value too many", "2001 1 2 3 1 2 3 -9999\r", 0, 1199, record_fault::kExtraValue,
       4, {}},
      {"a value too many behind additional columns", "2001 1 2 3 id7 1 2 3 4", 1, 1199,
       record_fault::kExtraValue, 4, {}},
      {"bound is valid, beyond missing", "2001 1 2 3 -9999 -10000 10000", 0, 1199,
       record_fault::kNone, 0, {-9999, -10000, -10000}},
      {"additional columns skipped", "2001 1 2 3 id7 x 1 2 3", 2, 1199, record_fault::kNone, 0,
       {1, 2, 3}},
      {"plus sign", "+2001 1 2 3 +1 2 3", 0, 1199, record_fault::kNone, 0, {1, 2, 3}},
      {"NA value", "2001 1 2 3 1 NA 3", 0, 1199, record_fault::kValue, 2, {}},
      {"number glued to text", "2001 1 2 3 1 2mm 3", 0, 1199, record_fault::kValue, 2, {}},
      {"decimal comma", "2001 1 2 3 1,5 2 3", 0, 1199, record_fault::kValue, 1, {}},
      {"nan", "2001 1 2 3 1 2 nan", 0, 1199, record_fault::kValue, 3, {}},
      {"too few values", "2001 1 2 3 1 2", 0, 1199, record_fault::kMissingValues, 3, {}},
      {"additional columns missing", "2001 1 2 3 a", 2, 1199, record_fault::kMissingValues, 0, {}},
      {"date with a point", "2001 1 2 3.5 1 2 3", 0, 1199, record_fault::kDate, 4, {}},
      {"date as one token", "2001-01-02 3 1 2 3", 0, 1199, record_fault::kDate, 1, {}},
      {"too long behind the date", "2001 1 2 3 1 2 3 0123456789", 0, 16, record_fault::kTooLong,
       1, {}},
      {"at the limit", "2001 1 2 3 1 2 3        ", 0, 16, record_fault::kNone, 0, {1, 2, 3}},
  };
  for (const kernel_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::int64_t date[4] = {};
    // Stations count from 1 here, so three values need four elements and element 0 stays out of
    // the comparison below.
    double values[4] = {0, 0, 0, 0};
    // The 9999 is the bound for missing values. A magnitude up to it is kept, so -9999 stays a
    // value, while -10000 and 10000 both come out as -(9999 + 1) = -10000.
    const record_check check =
        ParseStationRecord(c.line, c.additional, 3, 9999, c.limit, date, values);
    EXPECT_EQ(check.fault, c.fault);
    EXPECT_EQ(check.field, c.field);
    // A faulty line has no defined values to compare, and its row leaves the list empty, so the
    // checks below would fail for it.
    if (c.fault != record_fault::kNone) continue;
    // The fault-free lines all carry the date 2001 1 2 3, so the same two checks serve each of
    // them, including the line with "+2001".
    EXPECT_EQ(date[0], 2001);
    EXPECT_EQ(date[3], 3);
    EXPECT_EQ(std::vector<double>(values + 1, values + 4), c.values);
  }
}

// Zeros for year, month and day mark the end of the data. Such a line passes without fault
// although one additional column and three values are asked for, and neither an absent hour nor
// text behind it matters.
TEST(StationRecordKernel, EndMarkerNeedsNoValues) {
  // The nines make sure that the zeros seen after the first line were written by the kernel and
  // weren't there before.
  std::int64_t date[4] = {9, 9, 9, 9};
  double values[4] = {};
  for (const char* line : {"0 0 0 0", "0 0 0", "0 0 0 5 whatever"}) {
    EXPECT_EQ(ParseStationRecord(line, 1, 3, 99, 1199, date, values).fault, record_fault::kNone);
    EXPECT_TRUE(IsEndMarker(date[0], date[1], date[2])) << line;
  }
  // The last line of the loop was "0 0 0 5 whatever": its hour is stored, but the end marker
  // doesn't depend on it.
  EXPECT_EQ(date[3], 5);
}

// Both rules add 1900, but up to different years. Station files do so below 100, so 99 becomes
// 1999 and 100 stays; regression files also turn 100 and 105 into 2000 and 2005.
TEST(StationRecordKernel, YearRules) {
  EXPECT_EQ(StationYear(99, 1, 1), 1999);
  EXPECT_EQ(StationYear(100, 1, 1), 100);
  // A year 0 with a month is 1900, but 0 0 0 has to stay 0, or the end marker could no longer be
  // told from a date.
  EXPECT_EQ(StationYear(0, 3, 0), 1900);
  EXPECT_EQ(StationYear(0, 0, 0), 0);
  EXPECT_EQ(RegressionYear(100, 1, 1), 2000);
  EXPECT_EQ(RegressionYear(105, 1, 1), 2005);
  EXPECT_EQ(RegressionYear(1000, 1, 1), 1000);
}

// The flag is 1 when no two valid values differ, which includes a single valid value and none at
// all. With the bound 999 a missing value is -1000, and element 0 belongs to no station, so the 0
// there must not count as a different value.
TEST(StationRecordKernel, EqualValuesFlag) {
  const double all_missing[] = {0, -1000, -1000};
  const double equal[] = {0, 3.5, -1000, 3.5};
  const double differ[] = {0, 3.5, 3.6};
  const double one[] = {0, -1000, 7};
  EXPECT_EQ(AllValidValuesEqual(all_missing, 2, 999), 1);
  EXPECT_EQ(AllValidValuesEqual(equal, 3, 999), 1);
  EXPECT_EQ(AllValidValuesEqual(differ, 2, 999), 0);
  EXPECT_EQ(AllValidValuesEqual(one, 2, 999), 1);
}

// The capacity is 2097152 bytes divided by the size of a record, 8 * (stations + 1) + 32. One
// station gives 48 bytes, 200 stations give 1640 and so 1278 records.
TEST(StationRecordKernel, BufferAndLineLimits) {
  EXPECT_EQ(StationBufferCapacity(1), 2097152 / 48);
  EXPECT_EQ(StationBufferCapacity(200), 2097152 / (8 * 201 + 32));
  // A record of a million stations is larger than the whole budget and the division would give 0.
  // The capacity stays at 1, since a buffer without room for a record could deliver nothing.
  EXPECT_EQ(StationBufferCapacity(1000000), 1);
  // The limit grows with the number of stations, so that a long row of values isn't refused for
  // its length; 1199 is the figure the station file messages below quote for two stations.
  EXPECT_EQ(StationSegmentLimit(1), 1199u);
  EXPECT_EQ(StationSegmentLimit(100), 1999u);
}

// A regression record is four date fields and eleven coefficients, from a1 to cy. Unlike a station
// record it may carry a word behind the last number ("free"), but a twelfth number is a fault,
// because the coefficients may then have shifted.
TEST(RegressionRecordKernel, TextAndBinaryRecords) {
  regression_record r;
  EXPECT_EQ(ParseRegressionRecord("105 2 3 4 1 2 3 4 5 6 7 8 9 10 -11.5 free", r).fault,
            record_fault::kNone);
  EXPECT_EQ(r.year, 105);  // corrected by the reader, not the kernel
  EXPECT_DOUBLE_EQ(r.cy, -11.5);
  EXPECT_EQ(ParseRegressionRecord("2001 2 3 4 1 2 3 4 5 6 7 8 9 10", r).fault,
            record_fault::kMissingValues);
  const record_check bad = ParseRegressionRecord("2001 2 3 4 1 2 x 4 5 6 7 8 9 10 11", r);
  EXPECT_EQ(bad.fault, record_fault::kValue);
  // Fields count within the coefficients and not from the start of the line, so the x behind "1 2"
  // is field 3.
  EXPECT_EQ(bad.field, 3);
  const record_check twelve = ParseRegressionRecord("2001 2 3 4 1 2 3 4 5 6 7 8 9 10 11 12", r);
  EXPECT_EQ(twelve.fault, record_fault::kExtraValue);
  EXPECT_EQ(twelve.field, 12);

  // The binary layout has no separators: four 8-byte integers fill bytes 0 to 31 and the
  // coefficients follow as 8-byte doubles.
  unsigned char bytes[kRegressionRecordBytes];
  const std::int64_t date[4] = {105, 2, 3, 4};
  std::memcpy(bytes, date, sizeof date);  // the test hosts are little-endian
  // Each coefficient gets its own value, 0.5 times its index, so that a swapped or shifted field
  // shows: h_up is the sixth and must read 0.5 * 5 = 2.5, cy the eleventh and must read 5.0.
  for (int k = 0; k < kRegressionCoefficients; ++k) {
    const double v = 0.5 * k;
    std::memcpy(bytes + 32 + 8 * k, &v, 8);
  }
  const regression_record d = DecodeRegressionRecord(bytes);
  // The decoder also hands the year on as stored; 105 becomes 2005 only through RegressionYear.
  EXPECT_EQ(d.year, 105);
  EXPECT_EQ(d.hour, 4);
  EXPECT_DOUBLE_EQ(d.a1, 0.0);
  EXPECT_DOUBLE_EQ(d.h_up, 2.5);
  EXPECT_DOUBLE_EQ(d.cy, 5.0);
}

TEST(GridListKernel, NameAndFaults) {
  std::int64_t date[4];
  // A view owns no characters. The name compared below comes from a string literal and outlives
  // the call, whereas the temporary string of the over-long case is gone after its statement, so
  // the name must not be looked at there.
  std::string_view name;
  // One additional column ("extra") is skipped, and the name ends at the next blank, so "rest"
  // isn't part of it. File names with blanks can therefore not be given in a grid list.
  EXPECT_EQ(ParseGridListRecord("2001 1 2 3 extra grids/a.asc rest", 1, date, name).fault,
            record_fault::kNone);
  EXPECT_EQ(name, "grids/a.asc");
  EXPECT_EQ(ParseGridListRecord("2001 1 2 3", 0, date, name).fault, record_fault::kMissingName);
  // Here the whole line counts, not just the part behind the date: 11 characters of date and
  // blanks plus 1190 make 1201, over the limit of 1199, although the name alone would fit.
  EXPECT_EQ(ParseGridListRecord("2001 1 2 3 " + std::string(1190, 'a'), 0, date, name).fault,
            record_fault::kTooLong);
}

// --- malformed files -----------------------------------------------------------------------

class malformed : public ::testing::Test, public meteo_fixture {
 protected:
  // A variable of the given method whose file is text (written to the
  // scratch directory), constructed and advanced through all its data;
  // returns the code that ended it (0 when none did).
  // before: sections of the control file in front of the variable's.
  int Construct(const std::string& method, const std::string& text, const std::string& before = "") {
    test::WriteFile(Path("bad.txt"), text);
    section_text s;
    s.method = method;
    // Method 2 takes its data from the regression file named in the method line, so the tested
    // file goes there and the station line is a mere filler. The other methods get the file as
    // their station line.
    s.station_lines = {method == "2" ? std::string("unused") : Path("bad.txt")};
    s.method_line = method == "9" ? "1 1 127 1 1" : method == "2" ? Path("bad.txt") : "regression";
    Control(before + s.Text());
    // The constructor is told the section by name, so this has to be the name used in the control
    // text just written.
    values.section_name = s.name;
    int error = -1;
    // The readers end a run by throwing an int, the exit code. An exception of another type isn't
    // caught here and fails the test instead of passing for a code.
    try {
      meteointerpol v(error, values, start, registry.data(), kStatisticsRegistryCapacity,
                      store.FirstFreeIndex());
      // Reading on to the end matters because construction stops at the start record, so faults
      // behind it show only in later reads. The bound keeps a reader that never reports its end
      // from hanging the test.
      for (int i = 0; i < 100000 && !v.IsEndOfData(); ++i) v.ReadNextRecord();
    } catch (int code) {
      return code;
    }
    return 0;
  }
};

const std::string kHeader2 =
    "title\nYYYY MM DD HH 500 600\nYYYY MM DD HH 1 2\nYYYY MM DD HH 3 4\nnames\n";

TEST_F(malformed, StationFilesEndWithCodeAndFatalNamingFileAndLine) {
  // Lines behind the start record are met by the refills of ReadNextRecord.
  struct bad_case {
    const char* name;
    std::string text;
    // 49 stands for a fault in the file's content; 51 means that the file was readable but holds
    // no record for the start date, which is why those cases have no line to name.
    int code;
    int line;  // 0: the message names no line
    // Compared with the logged message as it is written, so a change of wording there, even of the
    // spelling "dosnt", has to be made here too.
    std::string fragment;
  };
  // This record has the start date of the fixture, 1.1.2001 hour 1. Placed in front of a damaged
  // line it lets construction succeed, so that the fault is met by a later read.
  const std::string good = "2001 1 1 1 1 2\n";
  const std::vector<bad_case> cases = {
      {"non-numeric value at the start record", kHeader2 + "2001 1 1 1 1 NA\n", 49, 6,
       "value 2 is not a number: \"NA\""},
      {"non-numeric value later", kHeader2 + good + "2001 1 1 2 1 2\n2001 1 1 3 x 2\n", 49, 8,
       "value 1 is not a number: \"x\""},
      {"too few values", kHeader2 + good + "2001 1 1 2 1\n2001 1 1 3 1 2\n", 49, 7,
       "the line holds 1 of its 2 values"},
      {"a value too many", kHeader2 + good + "2001 1 1 2 1 2 3\n2001 1 1 3 1 2\n", 49, 7,
       "the line holds a value more than its 2: value 3 \"3\""},
      // Text behind the values, as the observed discharge file refuses it.
      {"a note behind the values", kHeader2 + good + "2001 1 1 2 1 0.486 x\n", 49, 7,
       "text follows the line's 2 value(s): \"x\""},
      {"a comment behind the start record", kHeader2 + "2001 1 1 1 1 2 # gauge\n", 49, 6,
       "text follows the line's 2 value(s): \"#\""},
      {"a unit behind the values", kHeader2 + good + "2001 1 1 2 1 2\n2001 1 1 3 1 2 UTC\n", 49, 8,
       "text follows the line's 2 value(s): \"UTC\""},
      {"over-long line", kHeader2 + good + "2001 1 1 2 1 2 " + std::string(1200, 'z') + "\n", 49,
       7, "the part behind its date and additional columns is longer than 1199 characters"},
      {"bad date", kHeader2 + good + "2001 1 1 2h 1 2\n", 49, 7,
       "the date (year month day hour) is not four whole numbers: field 4 is \"2h\""},
      {"bad date before the start", kHeader2 + "2000 12 31 x 1 2\n" + good, 49, 6,
       "is not four whole numbers"},
      {"no station", "title\nYYYY MM DD HH NA 600\nYYYY MM DD HH 1\nYYYY MM DD HH 3\nn\n" + good,
       49, 2, "no station"},
      {"empty file", "", 49, 1, "the file is empty"},
      {"header ends early", "title\nYYYY MM DD HH 500 600\nYYYY MM DD HH 1 2\n", 49, 4,
       "the file ends before its header line 4"},
      {"too few x coordinates", "t\nYYYY MM DD HH 500 600\nYYYY MM DD HH 1\nYYYY MM DD HH 3 4\nn\n" +
                                    good,
       49, 3, "the line holds 1 x coordinates for 2 stations"},
      {"more y coordinates than stations",
       "t\nYYYY MM DD HH 500 600\nYYYY MM DD HH 1 2\nYYYY MM DD HH 3 4 5\nn\n" + good, 49, 4,
       "the line holds more y coordinates than line 2 has stations (2)"},
      // Header lines 2 to 4 end with their values, as records do: text
      // behind them is refused at its line, naming the text.
      {"a unit behind the altitudes",
       "t\nYYYY MM DD HH 500 600 m\nYYYY MM DD HH 1 2\nYYYY MM DD HH 3 4\nn\n" + good, 49, 2,
       "text follows the line's 2 altitudes: \"m\""},
      {"a word among the altitudes ends the stations",
       "t\nYYYY MM DD HH 500 n/a 600\nYYYY MM DD HH 1 2 3\nYYYY MM DD HH 3 4 5\nn\n" + good,
       49, 2, "text follows the line's 1 altitudes: \"n/a\""},
      {"a comment behind the x coordinates",
       "t\nYYYY MM DD HH 500 600\nYYYY MM DD HH 1 2 # Gauss-Krueger\nYYYY MM DD HH 3 4\nn\n" +
           good,
       49, 3, "text follows the line's 2 x coordinates: \"#\""},
      {"a note behind the y coordinates",
       "t\nYYYY MM DD HH 500 600\nYYYY MM DD HH 1 2\nYYYY MM DD HH 3 4 north\nn\n" + good, 49,
       4, "text follows the line's 2 y coordinates: \"north\""},
      {"coordinate without number", "t\nYYYY MM DD HH 500 600\nYYYY MM DD HH 1 east\nYY MM DD HH 3 4\nn\n" +
                                        good,
       49, 3, "x coordinates: value 2 is not a number: \"east\""},
      // Hexadecimal and non-finite numbers are no station values nor coordinates.
      {"hexadecimal value", kHeader2 + "2001 1 1 1 0x1p3 2\n", 49, 6,
       "value 1 is not a number: \"0x1p3\""},
      {"nan value", kHeader2 + "2001 1 1 1 1 nan\n", 49, 6, "value 2 is not a number: \"nan\""},
      {"hexadecimal coordinate",
       "t\nYYYY MM DD HH 500 600\nYYYY MM DD HH 1 0x2\nYYYY MM DD HH 3 4\nn\n" + good, 49, 3,
       "x coordinates: value 2 is not a number: \"0x2\""},
      {"start date missing", kHeader2 + "2001 1 1 2 1 2\n", 51, 0,
       "dosnt contain date 1.1.2001, hour 1(feof)!"},
      {"start date one hour after the last line", kHeader2 + "2000 12 31 24 1 2\n", 51, 0,
       "dosnt contain date"},
      {"start date behind a 0 0 0 line", kHeader2 + "0 0 0 0\n" + good, 51, 0, "dosnt contain date"},
  };
  // A file saved with CR line ends is refused at the same line, for the
  // same reason.
  for (const char* line_end : {"\n", "\r"}) {
    for (const bad_case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (line_end[0] == '\r' ? ", CR line ends" : ""));
      std::string text = c.text;
      // Each line feed becomes a lone CR, not a CR LF pair, so the reader has to end and count
      // lines at a CR as well.
      std::replace(text.begin(), text.end(), '\n', line_end[0]);
      std::vector<std::string> names = {Path("bad.txt"), c.fragment};
      if (c.line > 0) names.push_back(", line " + std::to_string(c.line) + ":");
      // The log lives as long as the test, and the pass with CR line ends expects the same
      // messages as the one before it. Only the growth of the count by exactly one shows that this
      // case wrote its own entry, and wrote it once.
      const int before = FatalCount(names);
      EXPECT_EQ(Construct("1", text), c.code);
      EXPECT_EQ(FatalCount(names), before + 1) << test::ReadFile(cap.dir() / "diag.xml");
    }
  }
}

// The records of a file follow each other in time, each a date of the
// calendar: a repeated or earlier record, or a month, day or hour that is
// no date, ends with 49 naming file, line (binary: record) and the date as
// read, before a date behind the end could end the data early.
TEST_F(malformed, RecordDatesFollowTheCalendarAndEachOther) {
  // This text hides the fixture's start date of the same name within this test only; Construct is
  // a member function and still uses the date.
  const std::string start = "2001 1 1 1 1 2\n";
  const std::string reg_head = "jr mo dy hr coefficients\n";
  const std::string reg_line = " 1 2 3 4 5 6 7 8 9 10 11\n";
  const std::string list_head = "t\nYY MM DD HH 25\nYY MM DD HH 0\nYY MM DD HH 0\nn\n";
  const std::string binary = test::ReadFile(Data("regression.bin"));  // hours 1, 2, ... of 2001
  // Two records, hours 1 and 2, to which the first is appended again as record 3. A binary file
  // has no lines, so the message counts records. It shows the year as stored, 101, while the
  // record before it appears with the corrected 2001.
  const std::string by_record = binary.substr(0, 2 * kRegressionRecordBytes);
  const std::string first_record = binary.substr(0, kRegressionRecordBytes);
  struct order_case {
    const char* name;
    const char* method;
    std::string text;
    std::string fault;  // behind "<kind> <file>, "; empty: the data are read to their end
  };
  const std::string calendar = " (year month day hour) is no date of the calendar";
  // The order is checked on the corrected year: 99 becomes 1999 and so lies before 2001, though
  // the message quotes the 99 as read. Hour 24 of one day followed by hour 0 of the next counts as
  // going forward, and gaps between records are allowed.
  const std::vector<order_case> cases = {
      {"start record repeated", "1", kHeader2 + start + start,
       "line 7: the date 2001 1 1 1 (year month day hour) repeats the date 1.1.2001 1 h of the "
       "record before it"},
      {"record repeated later", "1", kHeader2 + start + "2001 1 1 2 1 2\n2001 1 1 2 3 4\n",
       "line 8: the date 2001 1 1 2 (year month day hour) repeats the date 1.1.2001 2 h"},
      {"hour before the one before", "1", kHeader2 + start + "2001 1 1 3 1 2\n2001 1 1 2 1 2\n",
       "line 8: the date 2001 1 1 2 (year month day hour) lies before the date 1.1.2001 3 h"},
      {"day before the one before", "1", kHeader2 + start + "2001 1 2 1 1 2\n2001 1 1 24 1 2\n",
       "line 8: the date 2001 1 1 24 (year month day hour) lies before the date 2.1.2001 1 h"},
      {"two-digit year of another century", "1", kHeader2 + start + "99 1 1 2 1 2\n",
       "line 7: the date 99 1 1 2 (year month day hour) lies before the date 1.1.2001 1 h"},
      {"month 13", "1", kHeader2 + start + "2001 13 1 1 1 2\n",
       "line 7: the date 2001 13 1 1" + calendar},
      {"day 32", "1", kHeader2 + start + "2001 1 32 1 1 2\n",
       "line 7: the date 2001 1 32 1" + calendar},
      {"hour 25", "1", kHeader2 + start + "2001 1 1 25 1 2\n",
       "line 7: the date 2001 1 1 25" + calendar},
      {"hour -1", "1", kHeader2 + start + "2001 1 1 -1 1 2\n",
       "line 7: the date 2001 1 1 -1" + calendar},
      {"29 February of 2001", "1", kHeader2 + start + "2001 2 29 1 1 2\n",
       "line 7: the date 2001 2 29 1" + calendar},
      {"31 April", "1", kHeader2 + start + "2001 4 31 1 1 2\n",
       "line 7: the date 2001 4 31 1" + calendar},
      {"hours 0 to 24 and gaps", "1",
       kHeader2 + start + "2001 1 1 24 1 2\n2001 1 2 0 1 2\n2001 1 2 24 1 2\n", ""},
      {"text regression repeated", "2",
       reg_head + "2001 1 1 1" + reg_line + "2001 1 1 2" + reg_line + "2001 1 1 2" + reg_line,
       "line 4: the date 2001 1 1 2 (year month day hour) repeats the date 1.1.2001 2 h"},
      {"text regression hour 25", "2",
       reg_head + "2001 1 1 1" + reg_line + "2001 1 1 25" + reg_line,
       "line 3: the date 2001 1 1 25" + calendar},
      {"binary regression back at its first record", "2", by_record + first_record,
       "record 3: the date 101 1 1 1 (year month day hour) lies before the date 1.1.2001 2 h"},
      {"grid list repeated", "9", list_head + "2001 1 1 1 g.asc\n2001 1 1 1 g.asc\n",
       "line 7: the date 2001 1 1 1 (year month day hour) repeats the date 1.1.2001 1 h"},
      {"grid list day 0", "9", list_head + "2001 1 1 1 g.asc\n2001 1 0 1 g.asc\n",
       "line 7: the date 2001 1 0 1" + calendar},
  };
  for (const order_case& c : cases) {
    SCOPED_TRACE(c.name);
    const int code = Construct(c.method, c.text);
    if (c.fault.empty()) {
      EXPECT_EQ(code, 0) << test::ReadFile(cap.dir() / "diag.xml");
      continue;
    }
    EXPECT_EQ(code, kMeteoFileError);
    // The table uses the methods 1, 2 and 9 alone, so the last branch means method 9. A new method
    // in the table needs its own word here.
    const char* kind = c.method[0] == '1'   ? "station data file "
                       : c.method[0] == '2' ? "regression file "
                                            : "grid list file ";
    EXPECT_TRUE(
        FatalNames({kind + Path("bad.txt") + ", " + c.fault, "(input variable precipitation)"}))
        << test::ReadFile(cap.dir() / "diag.xml");
  }
}

TEST_F(malformed, StartDateOnTheLastDataLineIsFound) {
  // The record before the start is passed over, and the start record ends the file without a line
  // end. It must still be taken as a whole line, and the end of the data behind it is no error.
  EXPECT_EQ(Construct("1", kHeader2 + "2000 12 31 24 1 2\n2001 1 1 1 5 6"), 0);
}

TEST_F(malformed, DamagedLineFoundByARefillEndsTheRunThere) {
  // Construction reads only the start record; the damaged line is met when
  // the records behind it are buffered.
  test::WriteFile(Path("bad.txt"), kHeader2 + "2001 1 1 1 1 2\n2001 1 1 2 3 4\n2001 1 1 3 5\n");
  section_text s;
  s.station_lines = {Path("bad.txt")};
  Control(s.Text());
  auto v = Make();
  ASSERT_TRUE(v);
  EXPECT_EQ(test::ThrownCode([&] { v->ReadNextRecord(); }), kMeteoFileError);
  EXPECT_TRUE(FatalNames({"station data file " + Path("bad.txt") + ", line 8:",
                          "the line holds 1 of its 2 values", "input variable precipitation"}));
}

TEST_F(malformed, LinesBehindTheEndDateAreNeverRead) {
  values.end = model_date{2, 1, 1, 2001};
  test::WriteFile(Path("tail.txt"),
                  kHeader2 + "2001 1 1 1 1 2\n2001 1 1 2 3 4\n--- comments of the observer ---\n");
  section_text s;
  s.station_lines = {Path("tail.txt")};
  Control(s.Text());
  auto v = Make();
  ASSERT_TRUE(v);
  // Hours 1 and 2 are delivered; the record of the end date itself still belongs to the data.
  EXPECT_EQ(test::Deliver(*v).size(), 2u);
}

TEST_F(malformed, StationFileThatCannotBeOpened) {
  section_text s;
  s.station_lines = {Path("absent.txt")};
  Control(s.Text());
  EXPECT_EQ(ConstructionCode(), kMeteoFileError);
  EXPECT_TRUE(FatalNames({"error opening " + Path("absent.txt")}));
}

// Line 5 names the stations and is not read: names as many as the stations
// or a short note pass; more names than stations (a name with a blank, a
// note) and a line that reads as a record are warned about, naming the
// file and the line, and the run goes on.
TEST_F(malformed, NameLineIsWarnedAboutWhenItNamesMoreThanTheStations) {
  // The header without its fifth line, which each case supplies. With two stations the third name
  // is the first one too many, so "Hohen Peissenberg Kohlgrub" is warned about at "Kohlgrub".
  const std::string head = "t\nYYYY MM DD HH 500 600\nYYYY MM DD HH 1 2\nYYYY MM DD HH 3 4\n";
  const std::string records = "2001 1 1 1 1 2\n2001 1 1 2 3 4\n";
  const struct {
    const char* name;
    std::string line5;
    std::string warning;  // empty: none
  } cases[] = {
      {"one name per station", "YYYY MM DD HH Fendt Kohlgrub", ""},
      {"a short note", "names", ""},
      {"fewer names than stations", "YYYY MM DD HH Fendt", ""},
      {"a comment behind the names", "YYYY MM DD HH Fendt Kohlgrub # two gauges",
       "line 5: text follows the names of its 2 station(s): \"# two gauges\""},
      {"a name with a blank", "YYYY MM DD HH Hohen Peissenberg Kohlgrub",
       "line 5: text follows the names of its 2 station(s): \"Kohlgrub\""},
      {"the first record on line 5", "2000 12 31 24 5 6",
       "line 5: the line reads as a record, but line 5 holds the station names"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = EntryCount(kWarning, {"line 5: "});
    EXPECT_EQ(Construct("1", head + c.line5 + "\n" + records), 0);
    EXPECT_EQ(EntryCount(kWarning, {"line 5: "}), before + (c.warning.empty() ? 0 : 1));
    if (!c.warning.empty()) {
      EXPECT_EQ(EntryCount(kWarning, {"station data file " + Path("bad.txt"), c.warning}), 1)
          << test::ReadFile(cap.dir() / "diag.xml");
    }
  }
}

// A header value begun as a number with a slip in it is no number: its
// leading digits ("3792" of "3792,57") are not the value meant, so the run
// ends at its line. Letters glued behind a number are a unit: the number
// is read, with a WARNING once a line.
TEST_F(malformed, HeaderValuesAreWholeNumbersOrNumbersWithAUnit) {
  const std::string good = "2001 1 1 1 1 2\n";
  const auto file = [&](const std::string& z, const std::string& x, const std::string& y) {
    return "t\nYYYY MM DD HH " + z + "\nYYYY MM DD HH " + x + "\nYYYY MM DD HH " + y + "\nn\n" +
           good;
  };
  // A token that begins like a number is refused at its own position. That holds for 0x10 too,
  // which must not pass as 0 with a unit behind it.
  const struct {
    const char* name;
    std::string text;
    int line;
    std::string fragment;
  } slips[] = {
      {"decimal comma in an altitude", file("3792,57 600", "1 2", "3 4"), 2,
       "altitudes: value 1 is not a number: \"3792,57\""},
      {"second point in an altitude", file("500 1.5.3", "1 2", "3 4"), 2,
       "altitudes: value 2 is not a number: \"1.5.3\""},
      {"hexadecimal altitude", file("500 0x10", "1 2", "3 4"), 2,
       "altitudes: value 2 is not a number: \"0x10\""},
      {"exponent without digits", file("500 600", "1e 2", "3 4"), 3,
       "x coordinates: value 1 is not a number: \"1e\""},
      {"decimal comma in a y coordinate", file("500 600", "1 2", "3 1387,5"), 4,
       "y coordinates: value 2 is not a number: \"1387,5\""},
      {"a lone minus", file("500 600", "1 2", "- 4"), 4,
       "y coordinates: value 1 is not a number: \"-\""},
  };
  for (const auto& c : slips) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Construct("1", c.text), 49);
    EXPECT_TRUE(FatalNames({Path("bad.txt") + ", line " + std::to_string(c.line) + ": ",
                            c.fragment}))
        << test::ReadFile(cap.dir() / "diag.xml");
  }
  const int before = EntryCount(kWarning, {"taken for a unit"});
  EXPECT_EQ(Construct("1", file("598m 12abc", "654239 650577.5m", "3 4")), 0);
  // Three values carry letters, but the warnings go by line: one for the two altitudes, naming the
  // first, and one for the x coordinate, hence 2 and not 3. The y coordinates have none.
  EXPECT_EQ(EntryCount(kWarning, {"taken for a unit"}), before + 2);
  EXPECT_EQ(EntryCount(kWarning, {Path("bad.txt") + ", line 2: 2 of its altitudes carry letters",
                                  "(the first: \"598m\", read as 598)"}),
            1)
      << test::ReadFile(cap.dir() / "diag.xml");
  EXPECT_EQ(EntryCount(kWarning, {Path("bad.txt") + ", line 3: 1 of its x coordinates carries",
                                  "(the first: \"650577.5m\", read as 650577.5)"}),
            1)
      << test::ReadFile(cap.dir() / "diag.xml");
}

TEST_F(malformed, LeadingBlanksOfLine2DoNotLoseAStation) {
  EXPECT_EQ(Construct("1", "title\n  YYYY MM DD HH 500 600\nYYYY MM DD HH 1 2\nYYYY MM DD HH 3 4\n"
                           "n\n2001 1 1 1 1 2\n"),
            0);
}

TEST_F(malformed, GridListsAndRegressionFiles) {
  const std::string list_head = "t\nYY MM DD HH 25\nYY MM DD HH 0\nYY MM DD HH 0\nn\n";
  const std::string reg_head = "jr mo dy hr coefficients\n";
  const std::string reg_line = " 1 2 3 4 5 6 7 8 9 10 11\n";
  struct bad_case {
    const char* name;
    const char* method;
    std::string text;
    int code;
    std::string fragment;
  };
  const std::vector<bad_case> cases = {
      {"grid list without station value", "9",
       "t\nYY MM DD HH\nYY MM DD HH\nYY MM DD HH\nn\n2001 1 1 1 g.asc\n", 49, "line 2: no station"},
      {"grid list with a unit behind its cell size", "9",
       "t\nYY MM DD HH 25 m\nYY MM DD HH 0\nYY MM DD HH 0\nn\n2001 1 1 1 g.asc\n", 49,
       "line 2: text follows the line's 1 values: \"m\""},
      {"grid list line without name", "9", list_head + "2001 1 1 1\n", 49,
       "line 6: no grid file name follows the date"},
      {"grid list line too long", "9", list_head + "2001 1 1 1 " + std::string(1200, 'g') + "\n", 49,
       "line 6: the line is longer than 1199 characters"},
      {"grid list without start date", "9", list_head + "2001 1 1 2 g.asc\n", 51,
       "dosnt contain date 1.1.2001, hour 1(feof)!"},
      {"regression coefficient not a number", "2", reg_head + "2001 1 1 1 1 2 3 4 5 6 7 8 9 10 x\n",
       49, "line 2: value 11 is not a number"},
      {"regression line too short", "2", reg_head + "2001 1 1 1 1 2 3\n", 49,
       "line 2: the line holds 3 of its 11 values"},
      {"regression without start date", "2", reg_head + "2001 1 1 2" + reg_line, 51,
       "EOF reached: " + Path("bad.txt") + ", date 1.1.2001, 1. h not found!"},
  };
  for (const bad_case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Construct(c.method, c.text), c.code);
    EXPECT_TRUE(FatalNames({Path("bad.txt"), c.fragment})) << test::ReadFile(cap.dir() / "diag.xml");
  }
}

// A file without the model's start date is named with the lines of
// "[model_time]" that give the date: the fault may be either's.
TEST_F(malformed, StartDateMissingNamesTheModelTimeLines) {
  const std::string model_time = "[model_time]\n1 start hour\n\n1\n1\n2001\n24\n31\n12\n2001\n\n";
  const std::string place = "the start date of the model time (control file " +
                            values.control_file_path + ", lines 2 to 6, section [model_time])";
  const struct {
    const char* method;
    std::string text;
  } cases[] = {
      {"1", kHeader2 + "2001 1 1 2 1 2\n"},
      {"2", "jr mo dy hr coefficients\n2001 1 1 2 1 2 3 4 5 6 7 8 9 10 11\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    EXPECT_EQ(Construct(c.method, c.text, model_time), 51);
    EXPECT_TRUE(FatalNames({Path("bad.txt"), place + " must be one of its record dates"}))
        << test::ReadFile(cap.dir() / "diag.xml");
  }
}

TEST_F(malformed, BinaryRegressionFileEndingWithinARecord) {
  // Two whole records (from python's struct module: the fixture), dated
  // 1 January 2001 hour 1 and 2, and 60 more bytes: the start is found, the
  // first refill meets the broken third record.
  const std::string bytes =
      test::ReadFile(Data("regression.bin")).substr(0, 2 * kRegressionRecordBytes + 60);
  // The 60 extra bytes are less than the 32 + 8 * 11 = 120 of a record, so the third one can't be
  // completed.
  test::WriteFile(Path("broken.bin"), bytes);
  section_text s;
  s.method = "2";
  s.station_lines = {"unused"};
  s.method_line = Path("broken.bin");
  Control(s.Text());
  auto v = Make();
  ASSERT_TRUE(v);
  EXPECT_EQ(test::ThrownCode([&] { v->ReadNextRecord(); }), kMeteoFileError);
  EXPECT_TRUE(FatalNames({"regression file " + Path("broken.bin") + " ends within record 3"}));
}

TEST_F(malformed, StationFilesOfOneVariableMustAgree) {
  const std::string other_height =
      "title\nYYYY MM DD HH 500 601\nYYYY MM DD HH 1 2\nYYYY MM DD HH 3 4\nnames\n2001 1 1 1 1 2\n";
  const std::string three_stations =
      "title\nYYYY MM DD HH 500 600 700\nYYYY MM DD HH 1 2 3\nYYYY MM DD HH 3 4 5\nnames\n"
      "2001 1 1 1 1 2 3\n";
  const std::string other_date = kHeader2 + "2001 1 1 1 1 2\n2001 1 1 3 1 2\n";
  // The reference file that stays the same for all cases; b.txt is rewritten for each one and
  // differs from it in a single respect.
  test::WriteFile(Path("a.txt"), kHeader2 + "2001 1 1 1 1 2\n2001 1 1 2 1 2\n");
  struct pair_case {
    const char* name;
    std::string second;
    // Headers are compared while the variable is constructed. The dates differ only in the second
    // record, hour 3 against hour 2, so that case passes construction and fails at the first read.
    bool at_construction;
    std::string fragment;
  };
  const std::vector<pair_case> cases = {
      {"station count", three_stations, true,
       "contain a different number of stations \n(3 and 2, resp.)"},
      {"altitude", other_height, true, "Altitude and/or coordinates of station 2 are different"},
      {"record date", other_date, false, "file " + Path("b.txt") + ": YYYY=2001, MM=1, DD=1, HH=3"},
  };
  for (const pair_case& c : cases) {
    SCOPED_TRACE(c.name);
    test::WriteFile(Path("b.txt"), c.second);
    section_text s;
    s.method = "8";
    s.station_lines = {Path("a.txt"), Path("b.txt")};
    Control(s.Text());
    if (c.at_construction) {
      EXPECT_EQ(ConstructionCode(), kStationFilesDiffer);
    } else {
      auto v = Make();
      ASSERT_TRUE(v);
      EXPECT_EQ(test::ThrownCode([&] { v->ReadNextRecord(); }), kStationFilesDiffer);
      EXPECT_TRUE(FatalNames({"error reading date from stationfiles:",
                              "file " + Path("a.txt") + ": YYYY=2001, MM=1, DD=1, HH=2"}));
    }
    EXPECT_TRUE(FatalNames({c.fragment}));
  }
}

TEST_F(malformed, RegressionDatesOfMethod3MustFollowItsStationFile) {
  // Method 3 reads a station file and a regression file side by side. Both begin with the start
  // date, so construction succeeds, and the mismatch comes with the second records, hour 2 against
  // hour 3.
  test::WriteFile(Path("st.txt"), kHeader2 + "2001 1 1 1 1 2\n2001 1 1 2 1 2\n");
  test::WriteFile(Path("reg.txt"), "jrXmo\n2001 1 1 1 1 2 3 4 5 6 7 8 9 10 11\n"
                                   "2001 1 1 3 1 2 3 4 5 6 7 8 9 10 11\n");
  section_text s;
  s.method = "3";
  s.station_lines = {Path("st.txt")};
  s.method_line = Path("reg.txt");
  Control(s.Text());
  auto v = Make();
  ASSERT_TRUE(v);
  EXPECT_EQ(test::ThrownCode([&] { v->ReadNextRecord(); }), kRecordDateMismatch);
  // The line breaks are part of the logged message. Both files and both dates must appear, since
  // the fault may lie in either file.
  EXPECT_TRUE(FatalNames({"error in date column of precipitation for IDW*Regress",
                          "Date from station/regress file " + Path("st.txt") + ":\n1.1.2001 2 h",
                          "but date from regres file " + Path("reg.txt") + ":\n1.1.2001 3 h"}));
}

TEST_F(malformed, Method3EndsWithItsStationFile) {
  // Both files end together before the end date: the data end normally.
  test::WriteFile(Path("st.txt"), kHeader2 + "2001 1 1 1 1 2\n2001 1 1 2 1 2\n");
  test::WriteFile(Path("reg.txt"), "jrXmo\n2001 1 1 1 1 2 3 4 5 6 7 8 9 10 11\n"
                                   "2001 1 1 2 1 2 3 4 5 6 7 8 9 10 11\n");
  section_text s;
  s.method = "3";
  s.station_lines = {Path("st.txt")};
  s.method_line = Path("reg.txt");
  Control(s.Text());
  auto v = Make();
  ASSERT_TRUE(v);
  EXPECT_EQ(test::Deliver(*v).size(), 2u);
  // The reason tells a file that ran out from a run that reached its end date; the fixture's end
  // lies behind hour 2, so it must be the file here.
  EXPECT_EQ(v->EndReason(), data_end::kEndOfFile);
}

}  // namespace
}  // namespace tavro
