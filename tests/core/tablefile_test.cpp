#include "core/tablefile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "core/diaglog.h"
#include "core/gridfile.h"
#include "support/test_support.h"

namespace tavro {
namespace {

using test::DataPath;
using test::HaveProgram;
using test::ReadFile;
using test::RunShell;
using test::scratch_dir;
using test::WriteFile;

struct seen_record {
  std::int32_t year, month, day, hour;
  std::vector<double> values;
  int state;                // state while the cursor stood on the record
  std::int64_t cursor;      // its index in its chunk
};

seen_record Current(const table_file& table) {
  seen_record r{};
  table.GetDate(r.year, r.month, r.day, r.hour);
  for (std::int64_t k = 0; k < table.ValueCount(); ++k) r.values.push_back(table.GetValue(k));
  r.state = table.State();
  r.cursor = table.Cursor();
  return r;
}

// Every record the cursor visits, from the one after Open to the state-4
// step, which must leave the cursor where it was.
std::vector<seen_record> ReadAll(table_file& table) {
  std::vector<seen_record> seen;
  while (table.State() == kTableMoreChunks || table.State() == kTableLastChunk) {
    const seen_record r = Current(table);
    seen.push_back(r);
    table.NextRecord();
    if (table.State() == kTablePastEnd) {
      EXPECT_EQ(table.Cursor(), r.cursor);
    }
  }
  return seen;
}

// The hourly fixture against awk summing the quarter-hour source lines
// itself; a budget of 10 records gives chunks of 10.
TEST(TableFile, HourlySeriesMatchesAwk) {
  if (!HaveProgram("awk")) GTEST_SKIP() << "awk not installed";
  const auto awk = RunShell(
      "awk -F'\\t' 'NR > 1 { h = int((NR - 2) / 4); r[h] += $2; e[h] += $3;"
      " if ($4 == \"NA\") na[h] = 1; else q[h] += $4; n = h + 1 }"
      " END { for (h = 0; h < n; h++) printf \"%d %d %d %d %.17g %.17g %.17g\\n\","
      " 2001, 1, 1 + int(h / 24), h % 24, r[h], e[h], (h in na) ? -9999 : q[h] }' '" +
      DataPath("core/table/series_part.tsv") + "'");
  ASSERT_EQ(awk.exit_code, 0) << awk.output;

  table_file table(nullptr, DataPath("core/table/hourly_series.txt"), 10 * (8 * 3 + 16));
  EXPECT_EQ(table.ValueCount(), 3);
  EXPECT_EQ(table.RecordsInChunk(), 10);
  const std::vector<seen_record> seen = ReadAll(table);
  EXPECT_EQ(table.State(), kTablePastEnd);

  std::istringstream expected(awk.output);
  size_t k = 0;
  long missing = 0;
  for (std::string line; std::getline(expected, line); ++k) {
    ASSERT_LT(k, seen.size());
    std::istringstream fields(line);
    std::int32_t y, m, d, h;
    double rain, etp, q;
    fields >> y >> m >> d >> h >> rain >> etp >> q;
    const seen_record& r = seen[k];
    EXPECT_EQ((std::vector<std::int32_t>{r.year, r.month, r.day, r.hour}),
              (std::vector<std::int32_t>{y, m, d, h})) << "record " << k;
    ASSERT_EQ(r.values.size(), 3u);
    EXPECT_NEAR(r.values[0], rain, 1e-9) << "record " << k;
    EXPECT_NEAR(r.values[1], etp, 1e-9) << "record " << k;
    EXPECT_NEAR(r.values[2], q, 1e-9) << "record " << k;
    missing += q == -9999;
    EXPECT_EQ(r.cursor, static_cast<std::int64_t>(k % 10)) << "record " << k;
    EXPECT_EQ(r.state, k < 90 ? kTableMoreChunks : kTableLastChunk) << "record " << k;
  }
  EXPECT_EQ(k, 100u);
  EXPECT_EQ(seen.size(), 100u);
  EXPECT_GT(missing, 0);  // the fixture does hold missing discharge hours
  // After the end the last record stays readable.
  std::int32_t y, m, d, h;
  table.GetDate(y, m, d, h);
  EXPECT_EQ(d * 100 + h, 5 * 100 + 3);
}

// --- lines of text files ----------------------------------------------------------------------

TEST(LineReader, LinesOffsetsAndLongLinesAcrossBlocks) {
  scratch_dir dir;
  const std::string path = dir / "lines.txt";
  // Lines longer than the 1024-byte block, a CR LF line, a too long line and a
  // last line without a line end.
  const std::string a(1500, 'a');
  const std::string text = "first\r\n" + a + "\n" + std::string(5000, 'b') + "\nlast";
  WriteFile(path, text);
  std::FILE* file = std::fopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  text_line_reader reader(file, 0, 0, 1024);
  std::string_view line;
  ASSERT_EQ(reader.Next(line, 2000), text_line_reader::kLine);
  EXPECT_EQ(line, "first");
  EXPECT_EQ(reader.Offset(), 7);
  ASSERT_EQ(reader.Next(line, 2000), text_line_reader::kLine);
  EXPECT_EQ(line, a);
  EXPECT_EQ(reader.LineStart(), 7);
  EXPECT_EQ(reader.Next(line, 2000), text_line_reader::kTooLong);
  EXPECT_EQ(reader.LineNumber(), 3);
  ASSERT_EQ(reader.Next(line, 2000), text_line_reader::kLine);
  EXPECT_EQ(line, "last");
  EXPECT_FALSE(reader.LastHadLineEnd());
  EXPECT_EQ(reader.Offset(), static_cast<std::int64_t>(text.size()));
  EXPECT_EQ(reader.Next(line, 2000), text_line_reader::kEnd);
  std::fclose(file);

  // Starting in the middle, counting lines from there; Skip passes any length.
  file = std::fopen(path.c_str(), "rb");
  ASSERT_EQ(fseeko(file, 7, SEEK_SET), 0);
  text_line_reader middle(file, 7, 1, 1024);
  EXPECT_TRUE(middle.Skip());
  EXPECT_TRUE(middle.Skip());
  ASSERT_EQ(middle.Next(line, 10), text_line_reader::kLine);
  EXPECT_EQ(line, "last");
  EXPECT_EQ(middle.LineNumber(), 4);
  EXPECT_FALSE(middle.Skip());
  std::fclose(file);
}


// A line ends at "\n", "\r\n" or a lone "\r", wherever the block ends: a
// file saved with any of them, or with a mix, gives the same lines, and a
// reader started behind any line (the next chunk of a table) goes on with
// the line after it.
TEST(LineReader, EveryLineEndAcrossBlocks) {
  scratch_dir dir;
  const std::string path = dir / "lines.txt";
  const std::string a(1022, 'a');  // "\r\n" behind it splits at the 1024-byte block
  const std::string b(1023, 'b');  // a lone '\r' as the block's last byte
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"LF", "x\ny\n\nz\n", {"x", "y", "", "z"}},
      {"CR LF", "x\r\ny\r\n\r\nz\r\n", {"x", "y", "", "z"}},
      {"CR", "x\ry\r\rz\r", {"x", "y", "", "z"}},
      {"mixed", "x\ry\r\n\nz", {"x", "y", "", "z"}},
      {"CR LF split between blocks", "x\n" + a + "\r\ny\r\n", {"x", a, "y"}},
      {"CR at a block's end", "x\n" + b + "\ry\rz", {"x", b, "y", "z"}},
      {"CR as the last byte", "x\r", {"x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(path, c.text);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    text_line_reader reader(file, 0, 0, 1024);
    std::vector<std::string> lines;
    std::vector<std::int64_t> behind;  // Offset() behind each line
    std::string_view line;
    while (reader.Next(line, 5000) == text_line_reader::kLine) {
      lines.emplace_back(line);
      behind.push_back(reader.Offset());
      EXPECT_EQ(reader.LineNumber(), static_cast<std::int64_t>(lines.size()));
    }
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(behind.back(), static_cast<std::int64_t>(c.text.size()));
    std::fclose(file);
    // Skip counts the same lines.
    file = std::fopen(path.c_str(), "rb");
    text_line_reader skipping(file, 0, 0, 1024);
    std::size_t skipped = 0;
    while (skipping.Skip()) ++skipped;
    EXPECT_EQ(skipped, c.lines.size());
    std::fclose(file);
    // A reader that starts behind a line reads the rest as the first did.
    for (std::size_t k = 0; k + 1 < behind.size(); ++k) {
      file = std::fopen(path.c_str(), "rb");
      ASSERT_EQ(fseeko(file, behind[k], SEEK_SET), 0);
      text_line_reader rest(file, behind[k], static_cast<std::int64_t>(k) + 1, 1024);
      ASSERT_EQ(rest.Next(line, 5000), text_line_reader::kLine) << k;
      EXPECT_EQ(line, c.lines[k + 1]) << k;
      EXPECT_EQ(rest.LineNumber(), static_cast<std::int64_t>(k) + 2);
      std::fclose(file);
    }
  }
}

// A file written to a scratch directory and opened with a chunk budget of
// `records` records of `values` values.
struct opened_table {
  scratch_dir dir;
  table_file table;
  int open_result = -1;
  opened_table(const std::string& content, std::uint64_t records, std::uint64_t values = 1) {
    WriteFile(dir / "t.txt", content);
    open_result = table.Open(dir / "t.txt", records * (8 * values + 16));
  }
};

struct table_case {
  const char* name;
  std::string content;
  int open_result;
  std::vector<std::vector<double>> records;  // year month day hour values...
  int final_state;
  std::int64_t error_line = 0;
};

std::vector<double> Row(const seen_record& r) {
  std::vector<double> row{double(r.year), double(r.month), double(r.day), double(r.hour)};
  row.insert(row.end(), r.values.begin(), r.values.end());
  return row;
}

// Reads every record and compares them and the final state; chunks of 2.
// A chunk in which a record fails is in state 5 as soon as it is read, with
// the cursor on the failed record; the records before it stay in the chunk.
void CheckCases(const std::vector<table_case>& cases) {
  for (const auto& c : cases) {
    opened_table t(c.content, 2, 2);
    EXPECT_EQ(t.open_result, c.open_result) << c.name;
    std::vector<std::vector<double>> got;
    for (const seen_record& r : ReadAll(t.table)) got.push_back(Row(r));
    if (t.table.State() == kTableReadError) {
      EXPECT_EQ(t.table.Cursor(), t.table.RecordsInChunk()) << c.name;
      for (std::int64_t k = 0; k < t.table.RecordsInChunk(); ++k) {
        t.table.SetCursor(k);
        got.push_back(Row(Current(t.table)));
      }
    }
    EXPECT_EQ(got, c.records) << c.name;
    EXPECT_EQ(t.table.State(), c.final_state) << c.name;
    EXPECT_EQ(t.table.ErrorLine(), c.error_line) << c.name;
  }
}

TEST(TableFile, HeadersEndsAndRecordLines) {
  const std::string ws(30, ' ');
  CheckCases({
      {"no header", "2001 1 1 0 1 2\n2001 1 1 1 3 4\n", 0,
       {{2001, 1, 1, 0, 1, 2}, {2001, 1, 1, 1, 3, 4}}, kTablePastEnd},
      {"headers: text, blank, leading blank, minus", "Q\n\n 2001 1 1 0 9 9\n-1\n2001 1 1 0 1 2\n",
       4, {{2001, 1, 1, 0, 1, 2}}, kTablePastEnd},
      {"only header lines", "title\ncolumns\n", 5, {}, kTableReadError, 3},
      {"empty file", "", 5, {}, kTableReadError, 1},
      // Trailing white space of 10 bytes or more is no record.
      {"long trailing white space", "h\n2001 1 1 0 1 2\n\n\n" + ws + "\n\t\t\n", 1,
       {{2001, 1, 1, 0, 1, 2}}, kTablePastEnd},
      // A last record shorter than 10 bytes and without a line end is read.
      {"short last record", "h\n2001 1 1 0 1 2\n1 2 3 4 5 6", 1,
       {{2001, 1, 1, 0, 1, 2}, {1, 2, 3, 4, 5, 6}}, kTablePastEnd},
      {"white space lines between records", "h\n2001 1 1 0 1 2\n  \n\n2001 1 1 1 3 4\n", 1,
       {{2001, 1, 1, 0, 1, 2}, {2001, 1, 1, 1, 3, 4}}, kTablePastEnd},
      {"CRLF line ends and signs", "h\r\n2001 1 1 0 -1.5 +2e3\r\n2001 1 1 1 .5 4\r\n", 1,
       {{2001, 1, 1, 0, -1.5, 2000}, {2001, 1, 1, 1, 0.5, 4}}, kTablePastEnd},
      // CR line ends, over several chunks; a refused line is named by its
      // number as with any other line end.
      {"CR line ends", "h\r2001 1 1 0 1 2\r2001 1 1 1 3 4\r\r2001 1 1 2 5 6\r", 1,
       {{2001, 1, 1, 0, 1, 2}, {2001, 1, 1, 1, 3, 4}, {2001, 1, 1, 2, 5, 6}}, kTablePastEnd},
      {"CR line ends, a line refused", "h\rh2\r2001 1 1 0 1 2\r2001 1 1 1 3 4\r2001 1 1 2 x 6\r",
       2, {{2001, 1, 1, 0, 1, 2}, {2001, 1, 1, 1, 3, 4}}, kTableReadError, 5},
      {"only header lines, CR", "title\rcolumns\r", 5, {}, kTableReadError, 3},
      // A record is one line: a missing or an extra number stops reading at
      // that record instead of shifting every later one.
      {"value missing", "h\n2001 1 1 0 1 2\n2001 1 1 1 3\n2001 1 1 2 5 6\n", 1,
       {{2001, 1, 1, 0, 1, 2}}, kTableReadError, 3},
      {"value too many", "h\n2001 1 1 0 1 2\n2001 1 1 1 3 4 5\n2001 1 1 2 5 6\n", 1,
       {{2001, 1, 1, 0, 1, 2}}, kTableReadError, 3},
      {"leftover NA", "h\n2001 1 1 0 1 2\n2001 1 1 1 NA 4\n", 1, {{2001, 1, 1, 0, 1, 2}},
       kTableReadError, 3},
      {"decimal comma", "h\n2001 1 1 0 1 2\n2001 1 1 1 3,5 4\n", 1, {{2001, 1, 1, 0, 1, 2}},
       kTableReadError, 3},
      {"nan is no number", "h\n2001 1 1 0 1 2\n2001 1 1 1 nan 4\n", 1, {{2001, 1, 1, 0, 1, 2}},
       kTableReadError, 3},
      {"letter in a later chunk", "h\n1 1 1 0 1 1\n1 1 1 1 2 2\n1 1 1 2 3 3\n1 1 1 3 x 4\n", 1,
       {{1, 1, 1, 0, 1, 1}, {1, 1, 1, 1, 2, 2}, {1, 1, 1, 2, 3, 3}}, kTableReadError, 5},
      {"first data line with a comment", "h\n2001 1 1 0 1 2 # gauge\n", 1, {}, kTableReadError, 2},
      // An exact multiple of the chunk size ends without an extra record.
      {"exact multiple", "1 1 1 0 1 1\n1 1 1 1 2 2\n1 1 1 2 3 3\n1 1 1 3 4 4\n", 0,
       {{1, 1, 1, 0, 1, 1}, {1, 1, 1, 1, 2, 2}, {1, 1, 1, 2, 3, 3}, {1, 1, 1, 3, 4, 4}},
       kTablePastEnd},
  });
}

// A line that is no record is named by its field and text, so that a
// user can mend it: a decimal comma, a comment among the records, a value
// missing or one more, words behind the values; a file without a record
// names the indented line that was meant as one.
TEST(TableFile, RefusedLinesNameTheirFieldAndText) {
  struct reason_case {
    const char* name;
    std::string content;
    std::int64_t line;
    const char* reason;
  };
  const reason_case cases[] = {
      {"decimal comma", "h\n2001 1 1 0 1 2\n2001 1 1 1 3,5 4\n", 3,
       "value 1 is not a number: \"3,5\" (numbers take a decimal point, not a comma)"},
      {"decimal comma in the first record", "h\n2001 1 1 0 0,5\n", 2,
       "value 1 is not a number: \"0,5\" (numbers take a decimal point, not a comma)"},
      {"word for a missing value", "h\n2001 1 1 0 1 2\n2001 1 1 1 NA 4\n", 3,
       "value 1 is not a number: \"NA\" (a missing value is written as -9999)"},
      {"comment among the records", "h\n2001 1 1 0 1 2\n# gauge cleaned\n", 3,
       "the date (year month day hour) is not four whole numbers: field 1 is \"#\""},
      {"hour with a point", "h\n2001 1 1 0.5 1 2\n", 2,
       "the date (year month day hour) is not four whole numbers: field 4 is \"0.5\""},
      {"value missing", "h\n2001 1 1 0 1 2\n2001 1 1 1 3\n", 3, "the line holds 1 of its 2 values"},
      {"value too many", "h\n2001 1 1 0 1 2\n2001 1 1 1 3 4 5\n", 3,
       "the line holds a value more than its 2: value 3 \"5\" (every record holds the 2 value(s) "
       "of the file's first record, line 2)"},
      {"words behind the values", "h\n2001 1 1 0 1 2\n2001 1 1 1 3 4 m3/s\n", 3,
       "text follows the line's 2 value(s): \"m3/s\" (every record holds the 2 value(s)"},
      {"comment behind the first record", "h\n2001 1 1 0 1 2 # gauge\n", 2,
       "text follows the line's 2 value(s): \"#\""},
      {"no record", "title\ncolumns\n", 3,
       "the file holds no record: no line begins with a digit (a record is a line of year"},
      {"records indented", "YYYY MM DD HH Q\n  2001  1  1  0  1.5\n  2001  1  1  1  1.5\n", 4,
       "the file holds no record: no line begins with a digit; line 2 \"  2001  1  1  0  1.5\" "
       "begins with a blank, which makes it a header line"},
  };
  for (const reason_case& c : cases) {
    SCOPED_TRACE(c.name);
    opened_table t(c.content, 2, 2);
    ReadAll(t.table);
    EXPECT_EQ(t.table.State(), kTableReadError);
    EXPECT_EQ(t.table.ErrorLine(), c.line);
    EXPECT_NE(t.table.ErrorReason("as -9999").find(c.reason), std::string::npos)
        << t.table.ErrorReason("as -9999");
  }
  // An indented line before the records is a header line, and said to be.
  opened_table t("h\n 2001 1 1 0 9\n\t2001 1 1 1 9\n2001 1 1 2 1\n", 2, 1);
  EXPECT_EQ(t.table.State(), kTableLastChunk);
  EXPECT_EQ(t.table.IndentedHeaderLines(), 2);
  EXPECT_EQ(t.table.IndentedHeaderLine(), 2);
  EXPECT_EQ(t.table.IndentedHeaderText(), " 2001 1 1 0 9");
  EXPECT_EQ(t.table.RecordLine(), 4);
}

TEST(TableFile, StateAfterOpenAndLoadedChunks) {
  {
    opened_table t("h\n1 1 1 0 1 1\n1 1 1 1 2 2\n1 1 1 2 3 3\n", 2, 2);
    EXPECT_EQ(t.table.State(), kTableMoreChunks);
    EXPECT_EQ(t.table.RecordsInChunk(), 2);
    t.table.NextRecord();
    t.table.NextRecord();  // past the second record: the next chunk
    EXPECT_EQ(t.table.State(), kTableLastChunk);
    EXPECT_EQ(t.table.RecordsInChunk(), 1);
    EXPECT_EQ(t.table.Cursor(), 0);
    EXPECT_EQ(t.table.GetValue(0), 3);
  }
  {  // the failing record's chunk keeps the records before it
    opened_table t("h\n1 1 1 0 1 1\n1 1 1 1 2 2\n1 1 1 2 x 3\n", 5, 2);
    EXPECT_EQ(t.table.State(), kTableReadError);
    EXPECT_EQ(t.table.RecordsInChunk(), 2);
    EXPECT_EQ(t.table.Cursor(), 2);
    EXPECT_EQ(t.table.GetValue(0), -9999.0);  // the cursor is on no record
    t.table.SetCursor(1);
    EXPECT_EQ(t.table.GetValue(1), 2);
    t.table.NextRecord();
    EXPECT_EQ(t.table.State(), kTableReadError);  // final
  }
}

// Each record knows its line, blank lines and header lines counted, also in
// a later chunk.
TEST(TableFile, RecordLinesCountEveryLine) {
  opened_table t("title\n\n1 1 1 0 1\n  \n1 1 1 1 2\r\n\n1 1 1 2 3\n", 2, 1);
  EXPECT_EQ(t.table.RecordLine(), 3);
  t.table.NextRecord();
  EXPECT_EQ(t.table.RecordLine(), 5);
  t.table.NextRecord();  // the next chunk
  EXPECT_EQ(t.table.RecordLine(), 7);
  t.table.NextRecord();
  EXPECT_EQ(t.table.State(), kTablePastEnd);
  t.table.SetCursor(-1);
  EXPECT_EQ(t.table.RecordLine(), 0);  // on no record
}

// With a budget of 1000000 bytes and 3 values a chunk holds 25000 records;
// the step past the 25000th loads the next chunk.
TEST(TableFile, BudgetGivesChunkSize) {
  std::string content = "year month day hour a b c\n";
  for (int k = 0; k < 25001; ++k) content += "2001 1 1 0 " + std::to_string(k) + " 0 0\n";
  scratch_dir dir;
  WriteFile(dir / "t.txt", content);
  table_file table(nullptr, dir / "t.txt", 1000000);
  EXPECT_EQ(table.RecordsInChunk(), 25000);
  EXPECT_EQ(table.State(), kTableMoreChunks);
  table.SetCursor(24999);
  EXPECT_EQ(table.GetValue(0), 24999);
  table.NextRecord();
  EXPECT_EQ(table.RecordsInChunk(), 1);
  EXPECT_EQ(table.GetValue(0), 25000);
  EXPECT_EQ(table.State(), kTableLastChunk);
}

// A budget below one record still reads one record per chunk.
TEST(TableFile, TinyBudgetReadsOneRecordPerChunk) {
  opened_table t("1 1 1 0 5\n1 1 1 1 6\n", 0, 1);
  EXPECT_EQ(t.table.RecordsInChunk(), 1);
  const auto seen = ReadAll(t.table);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].values, std::vector<double>{6});
  EXPECT_EQ(t.table.State(), kTablePastEnd);
}

TEST(TableFile, CursorAndColumns) {
  opened_table t("h\n2001 1 1 0 1.5 2.5\n2001 1 1 1 3 4\n2001 1 1 2 5 6\n", 10, 2);
  table_file& table = t.table;
  EXPECT_EQ(table.ValueCount(), 2);
  EXPECT_EQ(table.GetValue(1), 2.5);
  EXPECT_EQ(table.GetValue(2), -9999.0);
  EXPECT_EQ(table.GetValue(-1), -9999.0);
  table.SetCursor(-1);
  EXPECT_EQ(table.Cursor(), -1);
  EXPECT_EQ(table.GetValue(0), -9999.0);
  std::int32_t y, m, d, h;
  table.GetDate(y, m, d, h);
  EXPECT_EQ(y, 0);
  table.NextRecord();
  EXPECT_EQ(table.Cursor(), 0);
  table.SetCursor(4);  // records in chunk + 1
  EXPECT_EQ(table.Cursor(), 0);
  table.SetCursor(3);  // records in chunk: accepted, on no record
  EXPECT_EQ(table.Cursor(), 3);
  table.MoveCursor(-2);
  EXPECT_EQ(table.Cursor(), 1);
  table.GetDate(y, m, d, h);
  EXPECT_EQ(h, 1);
  table.MoveCursor(-3);
  EXPECT_EQ(table.Cursor(), 1);
  table.MoveCursor(3);
  EXPECT_EQ(table.Cursor(), 1);
  table.FreeRecords();
  EXPECT_EQ(table.GetValue(0), -9999.0);
  EXPECT_EQ(table.State(), kTableLastChunk);
}

TEST(TableFile, OpenOnceAndMissingFile) {
  scratch_dir dir;
  table_file missing;
  EXPECT_EQ(missing.State(), kTableNotOpened);
  missing.ReadChunk();
  missing.NextRecord();
  EXPECT_EQ(missing.State(), kTableNotOpened);
  EXPECT_EQ(missing.GetValue(0), -9999.0);
  EXPECT_EQ(missing.Open(dir / "none.txt", 1000), 3);
  EXPECT_EQ(missing.State(), kTableNotFound);
  WriteFile(dir / "t.txt", "h\n2001 1 1 0 1\n");
  EXPECT_EQ(missing.Open(dir / "t.txt", 1000), 0);  // already opened: nothing happens
  EXPECT_EQ(missing.State(), kTableNotFound);
  table_file later;
  EXPECT_EQ(later.Open(dir / "t.txt", 1000), 1);
  EXPECT_EQ(later.GetValue(0), 1);
}

// Records appended after opening are not read: the size is taken at opening.
TEST(TableFile, GrowthAfterOpeningIsNotRead) {
  scratch_dir dir;
  WriteFile(dir / "t.txt", "1 1 1 0 1\n1 1 1 1 2\n");
  table_file table(nullptr, dir / "t.txt", 1 * (8 + 16));
  WriteFile(dir / "t.txt", "1 1 1 0 1\n1 1 1 1 2\n1 1 1 2 3\n1 1 1 3 4\n");
  const auto seen = ReadAll(table);
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(table.State(), kTablePastEnd);
}

// A stream whose position cannot be taken (a pipe) ends the run with a FATAL
// entry naming the file; a directory is no table at all: it is not opened,
// and its caller names it as such.
TEST(TableFile, StreamFailuresAreLogged) {
  scratch_dir dir;
  std::ostringstream console;
  diagnostics_log log(dir / "diag.xml", 4, console);
  const std::string pipe = dir / "pipe.txt";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // The writer runs in the background; opening the pipe for reading waits for it.
  ASSERT_EQ(RunShell("(timeout 20 sh -c \"printf 'h\\n2001 1 1 0 5\\n' > '" + pipe +
                     "'\") >/dev/null 2>&1 &").exit_code, 0);
  const struct {
    std::string name;
    int code;
    std::string message;
  } cases[] = {
      {pipe, 202, "error reading time-series table " + pipe + ": the position of its first data line cannot be taken"},
  };
  for (const auto& c : cases) {
    console.str("");
    table_file table(&log);
    int code = 0;
    try {
      table.Open(c.name, 1000);
    } catch (int thrown) {
      code = thrown;
    }
    EXPECT_EQ(code, c.code) << c.name;
    EXPECT_NE(console.str().find(c.message), std::string::npos) << console.str();
  }
  table_file folder(&log);
  EXPECT_EQ(folder.Open(dir.path().string(), 1000), kTableNotFound);
  EXPECT_EQ(InputOpenFailure(dir.path().string()), ": it is a directory, not a file");
}

}  // namespace
}  // namespace tavro
