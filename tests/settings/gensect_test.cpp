/*
 * Pins how a model period is normalized and compared, how a date prints, where a list of codes
 * stops rising, and how an output option line splits into key, value and error. Apart from the
 * DateText checks, the cases stand in tables, and the loop behind each table calls the function
 * once per row and attaches the row's name or input to a failed check. Dates are built by Date and
 * compared as strings through Text, so the normalization checks lean on the format that the
 * DateText test fixes.
 */
#include "settings/gensect.h"

#include <gtest/gtest.h>

namespace tavro {
namespace {

// The hour comes first, then day, month and year: Date(24, 31, 12, 99) is hour 24 of 31 December
// 99. Swapped arguments still compile, as the four share one type.
model_date Date(long hour, long day, long month, long year) { return {hour, day, month, year}; }

// Comparing the printed form covers hour, day, month and year in one check, and a failure shows
// both dates in readable form.
std::string Text(const model_date& d) { return DateText(d); }

TEST(NormalizeModelTime, Table) {
  const struct {
    const char* name;
    model_date start, end;        // as read
    model_date start_out, end_out;  // after the clamps
  } cases[] = {
      {"two-digit years", Date(0, 1, 1, 99), Date(24, 31, 12, 99), Date(0, 1, 1, 1999),
       Date(24, 31, 12, 1999)},
      {"29 February 2000 exists", Date(0, 1, 1, 2000), Date(24, 29, 2, 2000), Date(0, 1, 1, 2000),
       Date(24, 29, 2, 2000)},
      {"29 February 1900 does not", Date(0, 1, 1, 1900), Date(24, 29, 2, 1900),
       Date(0, 1, 1, 1900), Date(24, 28, 2, 1900)},
      {"2100 is no leap year", Date(0, 1, 1, 2100), Date(24, 30, 2, 2100), Date(0, 1, 1, 2100),
       Date(24, 28, 2, 2100)},
      {"29 February 2004 stays", Date(0, 1, 1, 2003), Date(24, 29, 2, 2004), Date(0, 1, 1, 2003),
       Date(24, 29, 2, 2004)},
      // The start's month follows the start's own year, not the end year.
      {"30 February 2003 with end in 2004", Date(0, 30, 2, 2003), Date(24, 31, 12, 2004),
       Date(0, 28, 2, 2003), Date(24, 31, 12, 2004)},
      {"30 February 2004 with end in 2005", Date(0, 30, 2, 2004), Date(24, 31, 12, 2005),
       Date(0, 29, 2, 2004), Date(24, 31, 12, 2005)},
      {"months clamped before the days", Date(0, 31, 0, 2001), Date(24, 35, 13, 2001),
       Date(0, 31, 1, 2001), Date(24, 31, 12, 2001)},
      {"day 0 and 31 April", Date(3, 0, 4, 2001), Date(24, 31, 4, 2001), Date(3, 1, 4, 2001),
       Date(24, 30, 4, 2001)},
      {"hours are left alone", Date(-1, 1, 6, 2001), Date(30, 30, 6, 2001), Date(-1, 1, 6, 2001),
       Date(30, 30, 6, 2001)},
      {"month ends", Date(0, 31, 6, 2001), Date(24, 32, 11, 2001), Date(0, 30, 6, 2001),
       Date(24, 30, 11, 2001)},
  };
  for (const auto& c : cases) {
    const model_time t = NormalizeModelTime({c.start, c.end});
    EXPECT_EQ(Text(t.start), Text(c.start_out)) << c.name;
    EXPECT_EQ(Text(t.end), Text(c.end_out)) << c.name;
  }
}

// Hour 24 of one day and hour 0 of the next are the same instant, so a start at 0:00 on 1 January
// 2005 is not after an end at 24:00 on 31 December 2004; hour 1 is.
TEST(StartsAfterEnd, Table) {
  const struct {
    const char* name;
    model_date start, end;
    bool after;
  } cases[] = {
      {"same instant, 24:00 and 0:00", Date(0, 1, 1, 2005), Date(24, 31, 12, 2004), false},
      {"one hour after", Date(1, 1, 1, 2005), Date(24, 31, 12, 2004), true},
      {"equal dates", Date(5, 3, 3, 2001), Date(5, 3, 3, 2001), false},
      {"year typed wrong", Date(0, 1, 1, 2015), Date(24, 31, 12, 2013), true},
      {"ordinary run", Date(0, 1, 1, 2000), Date(24, 31, 12, 2001), false},
      {"across the leap day", Date(0, 1, 3, 2000), Date(24, 29, 2, 2000), false},
      {"one day across the leap day", Date(1, 1, 3, 2000), Date(24, 29, 2, 2000), true},
      {"start a month late", Date(0, 1, 2, 2001), Date(24, 31, 1, 2001), false},
      {"start a month and an hour late", Date(1, 1, 2, 2001), Date(24, 31, 1, 2001), true},
  };
  for (const auto& c : cases) EXPECT_EQ(StartsAfterEnd(c.start, c.end), c.after) << c.name;
}

TEST(DateText, DayMonthYearHour) {
  EXPECT_EQ(DateText(Date(24, 29, 2, 2004)), "29.02.2004 hour 24");
  EXPECT_EQ(DateText(Date(0, 1, 12, 1999)), "01.12.1999 hour 0");
}

// The result is an index into the vector, and 0 means the codes rise strictly. Element 0 is a
// placeholder that is not compared: {0, -3, -1, 4} passes. In {0, 2, 5, 5} the repeated 5 at index
// 3 is reported.
TEST(FirstUnorderedCode, Table) {
  const struct {
    std::vector<int> codes;
    int position;
  } cases[] = {
      {{0}, 0},           {{0, 7}, 0},          {{0, 2, 5, 5}, 3}, {{0, 5, 2}, 2},
      {{0, 1, 2, 3}, 0},  {{0, -3, -1, 4}, 0},  {{0, 1, 9, 4, 2}, 3},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FirstUnorderedCode(c.codes), c.position) << ::testing::PrintToString(c.codes);
}

// The value is the first word behind "=", so trailing remarks drop off. A key without "=" or with
// an unusable value still returns its key along with an error, while a line without a known key is
// no error.
TEST(ParseOutputKeyLine, Table) {
  const struct {
    std::string line;
    output_key key;
    std::string value;
    bool error;
  } cases[] = {
      {"WriteAsciiGrids = 1", output_key::kWriteAsciiGrids, "1", false},
      {"WriteAsciiGrids=0   binary grids", output_key::kWriteAsciiGrids, "0", false},
      {"WriteDoubleGrids = 1", output_key::kWriteDoubleGrids, "1", false},
      {"DefaultOutputDirectory = /out/ results", output_key::kDefaultOutputDirectory, "/out/",
       false},
      {"InitialStateDirectory =\t/state/", output_key::kInitialStateDirectory, "/state/", false},
      // The first key of the fixed order wins, wherever it stands.
      {"DefaultOutputDirectory = /WriteAsciiGrids/", output_key::kWriteAsciiGrids,
       "/WriteAsciiGrids/", true},
      {"WriteAsciiGrids 1", output_key::kWriteAsciiGrids, "", true},
      {"WriteAsciiGrids =", output_key::kWriteAsciiGrids, "", true},
      {"WriteAsciiGrids = yes", output_key::kWriteAsciiGrids, "yes", true},
      {"WriteAsciiGrids = 2", output_key::kWriteAsciiGrids, "2", true},
      {"DefaultOutputDirectory =   ", output_key::kDefaultOutputDirectory, "", true},
      {"writeasciigrids = 1", output_key::kNone, "", false},  // keys are case-sensitive
      {"[output_list]", output_key::kNone, "", false},
  };
  for (const auto& c : cases) {
    const output_key_line k = ParseOutputKeyLine(c.line);
    EXPECT_EQ(k.key, c.key) << c.line;
    EXPECT_EQ(k.value, c.value) << c.line;
    // Only the presence of an error text is fixed, not its wording; the text is printed when the
    // check fails.
    EXPECT_EQ(!k.error.empty(), c.error) << c.line << ": " << k.error;
  }
}

}  // namespace
}  // namespace tavro
