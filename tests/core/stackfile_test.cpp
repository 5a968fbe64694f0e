/*
 * Writes stacks (grids with several levels per cell) through a model, reads them back, and checks
 * values, bytes, error codes and log texts. A file is twelve header values followed by the cells,
 * row by row, then column by column, with the levels of a cell together; it comes as ASCII lines,
 * floats or doubles. Rows and columns count from 1 and levels from 0, and the header's twelfth
 * value is the last level's number, so a 3 there means four levels per cell. Stacks that the model
 * allocates or the reader hands back must be freed by the test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "core/gridfile.h"
#include "core/modelobj_fixture.h"

namespace tavro {
namespace {

using test::ErrorCode;
using test::model_fixture;
using test::model_measures;

using test::BinaryFile;
using test::Bytes;
using test::Float;
using test::G6;
using test::ValueAt;
using test::WriteBytes;

// Order: columns, rows, lower left x and y, cell size, nodata. The cell size has no exact float
// form, so the single-precision header check compares against the rounded number.
const model_measures kLarge{3, 2, 612345.25, 5234567.5, 0.0083333333, -9999};

// Gives each index triple its own value, so a swapped row, column or level shows up. Odd levels
// are divided by three and even ones turned negative with many digits: cell 1/2 gives 121 / 3 =
// 40.33... at level 1 and 120 * -1234.5678 at level 0. Cell 2/2 level 1 is the one nodata value.
double LevelValue(int r, int c, int l) {
  if (r == 2 && c == 2 && l == 1) return -9999;
  return (r * 100 + c * 10 + l) * (l % 2 ? 1.0 / 3.0 : -1234.5678);
}

// Builds a stack over the whole grid of the fixture's model and fills it from LevelValue. The
// bound last_level is inclusive: 3 makes four levels. The caller owns the result and has to free
// it.
stack MakeStack(model_fixture& f, long last_level) {
  stack s = f.model->AllocateMatrix3D(1, f.model->Nrows(), 1, f.model->Ncols(), last_level,
                                      f.model->Nrows());
  // The level loop includes 0 and last_level, while rows and columns start at 1; this must match
  // the bounds given to the allocation above.
  for (int r = 1; r <= f.model->Nrows(); ++r)
    for (int c = 1; c <= f.model->Ncols(); ++c)
      for (int l = 0; l <= last_level; ++l) s[r][c][l] = LevelValue(r, c, l);
  return s;
}

// The three file formats, which WriteStack takes as two flags, ascii and double: kAscii sets the
// first, kDouble the second, kSingle neither.
enum class width { kAscii, kSingle, kDouble };

// Writes and reads the same stack once in each format, with a new fixture each time. The expected
// value is the original after the loss its format brings, so the comparison can be exact instead
// of using a tolerance.
TEST(StackFile, RoundTrip) {
  for (width w : {width::kAscii, width::kSingle, width::kDouble}) {
    SCOPED_TRACE(static_cast<int>(w));
    model_fixture f(kLarge);
    stack s = MakeStack(f, 3);
    f.model->WriteStack("round.stk", s, 3, w == width::kAscii, w == width::kDouble);
    // Starts as null because the reader allocates the stack itself and hands it back through this
    // argument.
    stack back = nullptr;
    // The result is the number of the last level, not how many there are: 3 for the four levels 0
    // to 3.
    EXPECT_EQ(f.model->ReadStack("round.stk", back), 3);
    for (int r = 1; r <= 2; ++r)
      for (int c = 1; c <= 3; ++c)
        for (int l = 0; l <= 3; ++l) {
          const double v = LevelValue(r, c, l);
          // Only the double file brings back the value itself; ASCII and single are compared with
          // the value reduced by the same helper that stands for that format.
          const double expected = w == width::kAscii ? G6(v) : w == width::kSingle ? Float(v) : v;
          // Nodata has to survive each format unchanged, since readers compare with it exactly; it
          // is therefore kept out of the rounding.
          EXPECT_EQ(back[r][c][l], v == -9999 ? -9999 : expected) << r << "/" << c << "/" << l;
        }
    // The header of the file read last stays with the model, so it can be inspected after
    // ReadStack has returned.
    const binary_grid_header& h = f.model->LastFileHeader();
    EXPECT_EQ(h.last, 3);
    EXPECT_EQ(h.xllcorner, w == width::kSingle ? Float(612345.25) : 612345.25);
    f.Free(back);
    f.Free(s);
  }
}

// Checks the binary files byte by byte, with a model whose nodata is -1 and not the -9999 that
// binary files hold. The writer translates one into the other and the reader translates it back.
TEST(StackFile, BinaryLayoutAndNodata) {
  model_measures m = kLarge;
  m.nodata = -1;
  model_fixture f(m);
  stack s = MakeStack(f, 3);
  // Marks this cell with the model's own nodata, so that the translation has something to work on.
  s[1][2][0] = -1;
  f.model->WriteStack("d.stk", s, 3, false, true);
  f.model->WriteStack("s.stk", s, 3, false, false);
  const auto d = Bytes(f.Path("d.stk"));
  const auto single = Bytes(f.Path("s.stk"));
  // Twelve header values of 8 bytes, then 4 levels * 2 rows * 3 columns: 96 + 192 = 288 bytes. The
  // float file has the same count at 4 bytes each: 48 + 96 = 144.
  EXPECT_EQ(d.size(), 96u + 8 * 4 * 2 * 3);
  EXPECT_EQ(single.size(), 48u + 4 * 4 * 2 * 3);
  // The sixth value is -9999 although the model uses -1. The five zeros are the statistics places,
  // and the last 3 is the last level's number.
  const double header[12] = {3, 2, 612345.25, 5234567.5, 0.0083333333, -9999, 0, 0, 0, 0, 0, 3};
  // ValueAt counts in values of its type, so the same k finds the same header place in both files.
  for (int k = 0; k < 12; ++k) {
    EXPECT_EQ(ValueAt<double>(d, k), header[k]) << k;
    EXPECT_EQ(ValueAt<float>(single, k), Float(header[k])) << k;
  }
  // Cell 1/2 level 0 is value 12 + 4 = 16 of the file: nodata written as -9999.
  EXPECT_EQ(ValueAt<double>(d, 12 + 4), -9999);
  // The next value is level 1 of the same cell, which shows that the level runs fastest.
  EXPECT_EQ(ValueAt<double>(d, 12 + 5), LevelValue(1, 2, 1));
  stack back = nullptr;
  f.model->ReadStack("d.stk", back);
  // Reading gives the model's own nodata again, not the -9999 in the file.
  EXPECT_EQ(back[1][2][0], -1);
  f.Free(back);
  f.Free(s);
}

// Pins the text layout: one header key and value per line, separated by a tab, then one cell value
// per line.
TEST(StackFile, AsciiLayout) {
  model_measures m;
  m.ncols = 2;
  m.nrows = 2;
  // Eight significant digits, so a header written with fewer would fail the check of the yll line.
  m.yllcorner = 5234567.5;
  model_fixture f(m);
  stack s = MakeStack(f, 1);
  f.model->WriteStack("a.stk", s, 1, true, false);
  const std::string text = test::ReadFile(f.Path("a.stk"));
  std::istringstream in(text);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // 12 header lines and 2 rows * 2 columns * 2 levels = 8 values. This is an ASSERT because the
  // lines below are indexed without a further check.
  ASSERT_EQ(lines.size(), 12u + 8);
  EXPECT_EQ(lines[0], "stack_ncols\t2");
  EXPECT_EQ(lines[3], "yll\t5234567.5");
  EXPECT_EQ(lines[5], "nodata\t-9999");
  // Two levels per cell, but the last level's number, 1, is what the header gives.
  EXPECT_EQ(lines[11], "numlevels\t1");
  // Cell 1/1 levels 0 and 1, then cell 1/2.
  EXPECT_EQ(std::strtod(lines[12].c_str(), nullptr), G6(LevelValue(1, 1, 0)));
  EXPECT_EQ(std::strtod(lines[13].c_str(), nullptr), G6(LevelValue(1, 1, 1)));
  EXPECT_EQ(std::strtod(lines[14].c_str(), nullptr), G6(LevelValue(1, 2, 0)));
  f.Free(s);
}

// The smallest float stack is shorter than a double header, so the reader has to tell the format
// without counting on 96 bytes being there.
TEST(StackFile, SmallSingleStackIsRecognised) {
  // 1 x 1 cell, level 0 only: 52 bytes, fewer than twelve doubles.
  model_fixture f(model_measures{1, 1, 0, 0, 1, -9999});
  stack s = f.model->AllocateMatrix3D(1, 1, 1, 1, 0, 1);
  // 2.5 has an exact float form, so the value read back can be compared without rounding.
  s[1][1][0] = 2.5;
  f.model->WriteStack("small.stk", s, 0, false, false);
  // A header of 12 * 4 = 48 bytes and one value of 4 bytes.
  EXPECT_EQ(Bytes(f.Path("small.stk")).size(), 52u);
  stack back = nullptr;
  EXPECT_EQ(f.model->ReadStack("small.stk", back), 0);
  EXPECT_EQ(back[1][1][0], 2.5);
  f.model->FreeMatrix3D(back, 1, 1);
  f.model->FreeMatrix3D(s, 1, 1);
}

// Writes a file with fixed measures and reads it with models that differ in one measure at a time.
// A difference as small as 0.0000001 in the cell size ends with code 24; 0 means that the read
// went through.
TEST(StackFile, MeasureCheckIsExact) {
  const struct {
    const char* name;
    model_measures reader;
    // Separate codes for the two formats because nodata is compared for ASCII only; a binary
    // file's value is translated instead.
    int ascii_code, binary_code;
  } cases[] = {
      {"same measures", {3, 2, 100.5, 200, 25, -9999}, 0, 0},
      {"xllcorner 0.5 off", {3, 2, 100.0, 200, 25, -9999}, 24, 24},
      // A binary file's -9999 stands for the model's nodata, whatever it is.
      {"nodata -99999", {3, 2, 100.5, 200, 25, -99999}, 24, 0},
      {"cellsize", {3, 2, 100.5, 200, 25.0000001, -9999}, 24, 24},
      {"ncols", {4, 2, 100.5, 200, 25, -9999}, 24, 24},
  };
  for (const auto& c : cases) {
    for (bool ascii : {true, false}) {
      const int code = ascii ? c.ascii_code : c.binary_code;
      model_fixture writer(model_measures{3, 2, 100.5, 200, 25, -9999});
      stack s = MakeStack(writer, 2);
      // The binary variant is written in double.
      writer.model->WriteStack(writer.Path("m.stk"), s, 2, ascii, true);
      writer.model->WriteGrid(writer.Path("m.grd"), nullptr, ascii, true);
      writer.Free(s);

      // This second fixture is the reader. It opens the file through writer.Path, because a plain
      // name would be looked up in its own directory.
      model_fixture f(c.reader);
      stack back = nullptr;
      EXPECT_EQ(ErrorCode([&] { f.model->ReadStack(writer.Path("m.stk"), back); }), code)
          << c.name << " " << ascii;
      if (code == 24) {
        EXPECT_TRUE(f.HasEntry(kFatal, writer.Path("m.stk") +
                                           " has not the specified grid measures (in testmodule)\n"))
            << f.Log();
      }
      // A refused file leaves nothing to free; only a successful read hands over a stack.
      if (back) f.Free(back);
    }
  }
  // The grid reader takes a corner within the same map unit.
  model_fixture writer(model_measures{3, 2, 100.5, 200, 25, -9999});
  writer.model->WriteGrid("m.grd", nullptr, true, true);
  // Half a map unit off in x, the same difference that makes the stack reader above refuse its
  // file.
  model_fixture f(model_measures{3, 2, 100.0, 200, 25, -9999});
  grid g = nullptr;
  EXPECT_EQ(ErrorCode([&] { f.model->ReadGrid(writer.Path("m.grd"), g, 0, true, false, 0, false); }),
            0);
  f.Free(g);
}

// A stack's header is read by places as a grid's: another program's
// wording of a key is read as its place's, a centre as a centre; another
// place's key is refused (the swapped corners in BadFiles).
TEST(StackFile, HeaderWordingIsReadByPlace) {
  // Both headers describe the same grid. In the second, the centre lies half a cell from the
  // corner: 112.5 - 25 / 2 = 100 and 212.5 - 25 / 2 = 200, which are the model's corners.
  const struct {
    const char* name;
    std::string header;
  } cases[] = {
      {"long keys in capitals",
       "stack_ncols 3\nNROWS 2\nXLLCORNER 100\nYLLCORNER 200\nCELLSIZE 25\nNODATA_VALUE -9999\n"
       "count 0\nminimum 0\nmaximum 0\nsum 0\nmean 0\nlevels 1\n"},
      {"centres", "stack_ncols 3\nnrows 2\nxllcenter 112.5\nyllcenter 212.5\ncs 25\nnodata -9999\n"
                  "cnt 0\nmin 0\nmax 0\nsum 0\naverage 0\nnumlevels 1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    model_fixture f(model_measures{3, 2, 100, 200, 25, -9999});
    // Twelve values for 2 rows * 3 columns * 2 levels, numbered in file order, so a value read
    // tells its own place.
    test::WriteFile(f.Path("w.stk"), c.header + "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n");
    stack s = nullptr;
    // Starts at a number that no successful read gives, so an assignment that did not happen
    // cannot pass as 1.
    long levels = -1;
    ASSERT_EQ(ErrorCode([&] { levels = f.model->ReadStack("w.stk", s); }), 0) << f.Log();
    EXPECT_EQ(levels, 1);
    EXPECT_EQ(s[1][1][0], 1);
    // The last cell's last level takes the last value: 6 for row 1, 4 for the two cells before it,
    // then the second of its own two.
    EXPECT_EQ(s[2][3][1], 12);
    EXPECT_FALSE(f.HasEntry(kWarning, "")) << f.Log();
    f.model->FreeMatrix3D(s, 1, 2);
  }
}

// Feeds damaged files to the reader, each of which must end with code 22, a message naming the
// spot, and no stack left allocated. The binary cases start from one good header and change one
// value or the data behind it.
TEST(StackFile, BadFiles) {
  auto binary = [](const std::vector<double>& values) { return BinaryFile<double>(values, {}); };
  auto text = [](const std::string& s) { return std::vector<unsigned char>(s.begin(), s.end()); };
  const std::string header =
      "stack_ncols\t3\nnrows\t2\nxll\t0\nyll\t0\ncs\t1\nnodata\t-9999\ncnt\t0\nmin\t0\nmax\t0\n"
      "sum\t0\naverage\t0\nnumlevels\t1\n";
  // Same places as the text header: index 0 holds the columns, index 4 the cell size and index 11
  // the last level.
  std::vector<double> good = {3, 2, 0, 0, 1, -9999, 0, 0, 0, 0, 0, 1};
  std::vector<double> truncated = good;
  // Four full cells of two levels and one value more, so the file stops between the two levels of
  // the fifth cell.
  for (int i = 0; i < 2 * 4 + 1; ++i) truncated.push_back(1);  // row 2 column 2 is short
  std::vector<double> huge = good;
  // No cell data follows, so the read has to fail at the first cell, however many levels the
  // header claims.
  huge[11] = 1e8;  // claims 10^8 levels
  std::vector<double> negative = good;
  negative[11] = -1;
  std::vector<double> half_level = good;
  half_level[11] = 1.5;
  std::vector<double> half_column = good;
  half_column[0] = 3.5;
  std::vector<double> infinite = good;  // row 2, column 1, level 1 holds inf
  // The eighth value is infinite: row 1 takes six, then cell 2/1 takes the seventh for level 0 and
  // the eighth for level 1.
  for (double v : {1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, HUGE_VAL, 1.0, 1.0, 1.0, 1.0})
    infinite.push_back(v);
  const struct {
    const char* name;
    std::vector<unsigned char> bytes;
    // Part of the expected log text; an @ stands for the file's path, which is known only once the
    // fixture exists.
    const char* message;
  } cases[] = {
      {"short", text("abc"),
       "bad.stk: it holds 3 bytes, fewer than a binary stack's header, and does not begin with "
       "\"stack\""},
      {"unknown", text(std::string(100, 'x')), "could not recognise file format (ascii, double or double) for stack"},
      {"double data cut", binary(truncated), "error reading double stack "},
      {"huge level count", binary(huge), "error reading double stack "},
      {"negative level count", binary(negative),
       "bad.stk: numlevels (header value 12) -1 is no level count (0 or more)"},
      {"fractional level count", binary(half_level),
       "bad.stk: numlevels (header value 12) 1.5 is no whole number (it numbers the stack's last "
       "level)"},
      {"fractional column count", binary(half_column),
       "bad.stk: stack_ncols (header value 1) 3.5 is no whole number (it counts the columns)"},
      {"ascii fractional level count",
       text(header.substr(0, header.rfind("numlevels")) + "numlevels\t1.5\n"),
       "bad.stk: line 12, \"numlevels\": 1.5 is no whole number (it numbers the stack's last "
       "level)"},
      {"ascii first word in capitals", text("STACK" + header.substr(5)),
       "could not recognise file format (ascii, double or double) for stack @: line 1 begins with "
       "the header key \"STACK_ncols\", but an ASCII stack begins with \"stack\" (in lower case)"},
      {"ascii thirteenth header line", text(header + "numlevels\t1\n1\n"),
       "bad.stk at row 1, column 1, level 0: line 13 begins with \"numlevels\" where the first "
       "cell's value is due: a header line beyond the twelve (an ASCII stack's header gives"},
      {"ascii nan", text(header + "1\n2\n3\nnan\n"),
       "bad.stk at row 1, column 2, level 1: \"nan\" (line 16) is no finite decimal number"},
      {"ascii hexadecimal", text(header + "1\n0x1p3\n"), " at row 1, column 1, level 1"},
      {"ascii nan level count", text(header.substr(0, header.rfind("numlevels")) + "numlevels\tnan\n"),
       "bad.stk: line 12, \"numlevels\": \"nan\" is no finite decimal number"},
      {"ascii corners swapped",
       text("stack_ncols\t3\nnrows\t2\nyll\t0\nxll\t0\n" + header.substr(header.find("cs"))),
       "bad.stk: line 3 gives the header key \"yll\" where \"xll\" or \"xllcenter\" is due (an "
       "ASCII stack's "
       "header gives stack_ncols, nrows, xll, yll, cs, nodata, cnt, min, max, sum, average and "
       "numlevels in this order"},
      {"double nan cell size", binary({3, 2, 0, 0, std::nan(""), -9999, 0, 0, 0, 0, 0, 1}),
       "bad.stk: cs (header value 5) is no finite number (nan)"},
      {"double inf", binary(infinite),
       "bad.stk: the value of row 2, column 1, level 1 is no finite number (inf)"},
      {"ascii cut", text(header + "1\n2\n3\n"),
       "bad.stk at row 1, column 2, level 1: the file ends after 3 of its 12 values (2 rows of 3 "
       "cells of 2 levels), in row 1 at column 2, level 1"},
      {"ascii header cut", text("stack_ncols\t3\nnrows\t2\nxll"),
       "bad.stk: the file ends at line 3 behind the header key \"xll\", before its value"},
  };
  for (const auto& c : cases) {
    model_fixture f(model_measures{3, 2, 0, 0, 1, -9999});
    WriteBytes(f.Path("bad.stk"), c.bytes);
    stack s = nullptr;
    EXPECT_EQ(ErrorCode([&] { f.model->ReadStack("bad.stk", s); }), 22) << c.name;
    std::string message = c.message;
    // Most messages hold no @, and replacing at npos would throw, so the position is tested first.
    if (const auto at = message.find('@'); at != std::string::npos)
      message.replace(at, 1, f.Path("bad.stk"));
    EXPECT_NE(f.Log().find(message), std::string::npos) << c.name << "\n" << f.Log();
    // The reader frees the stack it made: the caller is handed nothing.
    EXPECT_EQ(s, nullptr) << c.name;
    // Covers allocations that the null pointer cannot show, such as a stack made and then dropped
    // halfway through the read.
    EXPECT_TRUE(f.AllFreed()) << c.name;
    if (s) f.model->FreeMatrix3D(s, 1, 2);
  }
  // The failing cell of a cut double stack: row 2, column 2, where 9 of
  // its 12 values were read.
  model_fixture f(model_measures{3, 2, 0, 0, 1, -9999});
  WriteBytes(f.Path("cut.stk"), binary(truncated));
  stack s = nullptr;
  // The returned code is ignored here because the loop above has checked it for the same bytes;
  // only the full text is of interest.
  ErrorCode([&] { f.model->ReadStack("cut.stk", s); });
  EXPECT_TRUE(f.HasEntry(kFatal, "error reading double stack " + f.Path("cut.stk") +
                                     " at row 2, column 2: the file ends after 9 of its 12 values "
                                     "(2 rows of 3 cells of 2 levels), in row 2 at column 2, "
                                     "level 1"))
      << f.Log();
  if (s) f.model->FreeMatrix3D(s, 1, 2);
  // Uses the same fixture and log as the cut file; the path in the expected entry keeps the two
  // apart.
  WriteBytes(f.Path("huge.stk"), binary(huge));
  ErrorCode([&] { f.model->ReadStack("huge.stk", s); });
  EXPECT_TRUE(f.HasEntry(kFatal, "error reading double stack " + f.Path("huge.stk") +
                                     " at row 1, column 1: the file ends after 0 of its"))
      << f.Log();
}

// A stack holds exactly its values: anything but white space behind the
// last level of the last cell ends with 22 naming the file.
TEST(StackFile, HoldsExactlyItsCells) {
  auto text = [](const std::string& s) { return std::vector<unsigned char>(s.begin(), s.end()); };
  const std::string header =
      "stack_ncols\t3\nnrows\t2\nxll\t0\nyll\t0\ncs\t1\nnodata\t-9999\ncnt\t0\nmin\t0\nmax\t0\n"
      "sum\t0\naverage\t0\nnumlevels\t1\n";
  std::string values;  // 2 rows x 3 cells x 2 levels
  std::vector<double> cells;
  for (int i = 1; i <= 12; ++i) {
    values += std::to_string(i) + "\n";
    cells.push_back(i);
  }
  const std::vector<double> head = {3, 2, 0, 0, 1, -9999, 0, 0, 0, 0, 0, 1};
  std::vector<double> thirteen = cells;
  // One double too many is 8 bytes in the message.
  thirteen.push_back(13);
  std::vector<double> two_rows_more = cells;
  // 24 values where 12 are due leave 12 * 8 = 96 bytes over.
  two_rows_more.insert(two_rows_more.end(), cells.begin(), cells.end());
  const struct {
    const char* name;
    std::vector<unsigned char> bytes;
    std::string message;  // the FATAL entry's start; empty: the file is read
  } cases[] = {
      {"ascii value more", text(header + values + "13\n"),
       "error reading ascii stack @: 1 value follows its 2 rows of 3 cells of 2 levels"},
      {"ascii cell written twice", text(header + "1\n2\n1\n2\n" + values.substr(4)),
       "error reading ascii stack @: 2 values follow its 2 rows of 3 cells of 2 levels"},
      {"ascii trailing blank lines and spaces", text(header + values + "\n \t\n\n"), ""},
      {"double value more", BinaryFile<double>(head, thirteen),
       "error reading double stack @: 8 bytes follow its 2 rows of 3 cells of 2 levels (a "
       "96-byte header and 8 bytes per value)"},
      {"double twice its cells", BinaryFile<double>(head, two_rows_more),
       "error reading double stack @: 96 bytes follow its 2 rows of 3 cells of 2 levels"},
      {"single byte more",
       [&] {
         // The intact float file is 48 + 12 * 4 = 96 bytes, exactly as long as a double header
         // alone, so its length does not settle the format. One more byte makes a rest that is not
         // even a whole value.
         auto bytes = BinaryFile<float>(head, cells);
         bytes.push_back(0);
         return bytes;
       }(),
       "error reading float stack @: 1 byte follows its 2 rows of 3 cells of 2 levels (a "
       "48-byte header and 4 bytes per value)"},
      {"single exact", BinaryFile<float>(head, cells), ""},
      {"double exact", BinaryFile<double>(head, cells), ""},
  };
  for (const auto& c : cases) {
    model_fixture f(model_measures{3, 2, 0, 0, 1, -9999});
    WriteBytes(f.Path("cells.stk"), c.bytes);
    stack s = nullptr;
    const int code = ErrorCode([&] { f.model->ReadStack("cells.stk", s); });
    if (!c.message.empty()) {
      EXPECT_EQ(code, 22) << c.name;
      std::string message = c.message;
      // Each non-empty message in this table has to contain an @; without one, find gives npos and
      // replace throws.
      message.replace(message.find('@'), 1, f.Path("cells.stk"));
      EXPECT_TRUE(f.HasEntry(kFatal, message)) << c.name << "\n" << f.Log();
      EXPECT_EQ(s, nullptr) << c.name;
      EXPECT_TRUE(f.AllFreed()) << c.name;
    } else {
      // An ASSERT, because the loops below read through s, which stays null after a failed read.
      ASSERT_EQ(code, 0) << c.name << "\n" << f.Log();
      // Works out each value from its place in file order: cell 2/1 level 1 gives 6 + 0 + 1 + 1 =
      // 8. Whole numbers this small are exact in float too, so one formula serves all formats.
      for (int r = 1; r <= 2; ++r)
        for (int col = 1; col <= 3; ++col)
          for (int l = 0; l <= 1; ++l) EXPECT_EQ(s[r][col][l], (r - 1) * 6 + (col - 1) * 2 + l + 1);
    }
    if (s) f.model->FreeMatrix3D(s, 1, 2);
  }
}

// A file that cannot be opened gives 21 when reading and 26 when writing. The null stacks passed
// to WriteStack do not matter here, since the calls fail on opening the file.
TEST(StackFile, OpenFailures) {
  model_fixture f;
  stack s = nullptr;
  // No retries for stacks: a missing file fails at once.
  EXPECT_EQ(ErrorCode([&] { f.model->ReadStack("absent.stk", s); }), 21);
  EXPECT_TRUE(f.HasEntry(kFatal, "error opening " + f.Path("absent.stk")));
  EXPECT_EQ(ErrorCode([&] { f.model->WriteStack("no/dir/x.stk", nullptr, 1, true, false); }), 26);
  // The message gives the directory in normalised form but the file's path as it was put together,
  // so the two are built differently here.
  EXPECT_TRUE(f.HasEntry(kFatal, "output directory " +
                                     std::filesystem::path(f.Path("no/dir")).lexically_normal().string() +
                                     " does not exist (creating " + f.Path("no/dir/x.stk") + ")"));
  // A directory that already bears the file's name makes opening fail although the parent
  // directory exists, which leads to the other message with the same code.
  std::filesystem::create_directory(f.Path("taken.stk"));
  EXPECT_EQ(ErrorCode([&] { f.model->WriteStack("taken.stk", nullptr, 1, true, false); }), 26);
  EXPECT_TRUE(f.HasEntry(kFatal, "error opening " + f.Path("taken.stk")));
}

// A null stack is valid input for the writer: the file still gets its full header and size, with
// nodata in the cells.
TEST(StackFile, MissingRowsAreWrittenAsNodata) {
  model_fixture f(kLarge);
  f.model->WriteStack("empty.stk", nullptr, 2, false, true);
  stack back = nullptr;
  EXPECT_EQ(f.model->ReadStack("empty.stk", back), 2);
  // The very last value of the file, so the writer must have filled it to the end.
  EXPECT_EQ(back[2][3][2], -9999);
  f.Free(back);
}

}  // namespace
}  // namespace tavro
