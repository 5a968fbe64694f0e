/*
 * Checks how raster grids are read and written as ASCII, single, double and GIF files, from the
 * number and format kernels up to whole files passed through a model. The tests on whole files
 * make a model_fixture with the model's measures, put a file into its folder, call ReadGrid or
 * WriteGrid, and then look at cells, header, log entries and freed memory. Failures are told apart
 * by number: 18 writing, 21 opening, 22 unreadable content, 24 other measures than the model's, 25
 * a hole too big to fill, 26 creating a file. Weights, column ranges, the zone grid and the GIF
 * georeference are set on the model before the call that uses them. Grid rows and columns count
 * from 1, the values of a binary header from 0.
 */
#include "core/gridfile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "core/gifread.h"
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

// --- kernels -------------------------------------------------------------------

// Input files are opened in one place, which refuses a directory (fopen
// would open it and the first read fail, read as "empty") and says why.
TEST(OpenInputFile, DirectoriesAndMissingFilesSayWhy) {
  test::scratch_dir dir;
  test::WriteFile(dir / "file.txt", "x\n");
  std::filesystem::create_directory(dir / "folder");
  const std::string file = dir / "file.txt";
  const std::string folder = dir / "folder";
  const std::string missing = dir / "none.txt";
  // The good file is opened first, so that a nullptr further down is known to come from the path
  // and not from the mode. The caller owns the handle and closes it.
  std::FILE* f = OpenInputFile(file, "rb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  // A directory and a missing file both give nullptr, so the return value alone cannot tell them
  // apart: InputOpenFailure looks at the path again and gives the reason, with the leading ": "
  // that lets it follow a file name in a message.
  EXPECT_EQ(OpenInputFile(folder, "rb"), nullptr);
  EXPECT_TRUE(IsDirectoryPath(folder));
  EXPECT_FALSE(IsDirectoryPath(file));
  EXPECT_EQ(InputOpenFailure(folder), ": it is a directory, not a file");
  EXPECT_EQ(OpenInputFile(missing, "rb"), nullptr);
  EXPECT_EQ(InputOpenFailure(missing), ": no such file or directory");
}

// The same bytes go through both detectors, since a grid and a stack are told apart by their first
// bytes alone. The answers differ for short input: five bytes "ncols" are a complete ASCII grid
// mark, but too short for a stack, where six bytes "stack_" suffice. No bytes at all are kUnknown
// to the one and kTooShort to the other.
TEST(DetectGridFormat, Table) {
  // Twelve values as a binary header holds them, with nodata at index 5. That value is the mark of
  // a binary grid: the copy changes nothing but -9999 to -9998, and both widths turn from
  // recognised to kUnknown.
  const std::vector<double> header = {4, 3, 0, 0, 25, -9999, 0, 0, 0, 0, 0, 0};
  std::vector<double> header_9998 = header;
  header_9998[5] = -9998;
  const struct {
    const char* name;
    std::vector<unsigned char> bytes;
    grid_file_format grid, stack;
  } cases[] = {
      {"ascii grid", {'n', 'c', 'o', 'l', 's'}, grid_file_format::kAscii, grid_file_format::kTooShort},
      {"ascii stack", {'s', 't', 'a', 'c', 'k', '_'}, grid_file_format::kUnknown,
       grid_file_format::kAsciiStack},
      {"double", BinaryFile<double>(header, {}), grid_file_format::kDouble, grid_file_format::kDouble},
      {"single", BinaryFile<float>(header, {}), grid_file_format::kSingle, grid_file_format::kSingle},
      {"double with nodata -9998", BinaryFile<double>(header_9998, {}), grid_file_format::kUnknown,
       grid_file_format::kUnknown},
      {"single with nodata -9998", BinaryFile<float>(header_9998, {}), grid_file_format::kUnknown,
       grid_file_format::kUnknown},
      {"gif", {'G', 'I', 'F', '8', '9', 'a'}, grid_file_format::kGif, grid_file_format::kTooShort},
      {"empty", {}, grid_file_format::kUnknown, grid_file_format::kTooShort},
      {"NCOLS in capitals", {'N', 'C', 'O', 'L', 'S'}, grid_file_format::kUnknown,
       grid_file_format::kTooShort},
      {"ascii grid behind a UTF-8 byte-order mark", {0xEF, 0xBB, 0xBF, 'n', 'c', 'o', 'l', 's'},
       grid_file_format::kAscii, grid_file_format::kTooShort},
      {"a byte-order mark before other text", {0xEF, 0xBB, 0xBF, 'x', 'c', 'o', 'l', 's'},
       grid_file_format::kUnknown, grid_file_format::kTooShort},
  };
  for (const auto& c : cases) {
    // For the empty case data() may be a null pointer, so a detector has to look at the size
    // before it reads a byte.
    EXPECT_EQ(DetectGridFormat(c.bytes.data(), c.bytes.size()), c.grid) << c.name;
    EXPECT_EQ(DetectStackFormat(c.bytes.data(), c.bytes.size()), c.stack) << c.name;
  }
}

// The whole text must be one finite decimal number. Too small a value is accepted as 0 ("1e-400"),
// too large a one is refused ("1e999"), and so are hexadecimal forms, a second sign, a decimal
// comma and anything left behind the digits. A leading "+" is accepted, which some number parsers
// refuse.
TEST(ParseGridNumber, Table) {
  const struct {
    const char* text;
    bool ok;
    double value;
  } cases[] = {
      {"42", true, 42},          {"-3.5", true, -3.5},      {"+2.5", true, 2.5},
      {"1E+05", true, 1e5},      {"1e-3", true, 1e-3},      {".5", true, 0.5},
      {"5.", true, 5},           {"-.25", true, -0.25},     {"-9999", true, -9999},
      {"1e-400", true, 0},       {"nan", false, 0},         {"NaN", false, 0},
      {"inf", false, 0},         {"-inf", false, 0},        {"+inf", false, 0},
      {"infinity", false, 0},    {"1e999", false, 0},       {"1.5abc", false, 0},
      {"+-1", false, 0},         {"--1", false, 0},         {"", false, 0},
      {"+", false, 0},           {".", false, 0},           {"abc", false, 0},
      {"1,5", false, 0},         {"0x1p3", false, 0},       {"-0X10", false, 0},
  };
  for (const auto& c : cases) {
    // The start value -1 is none of the expected results, so a call that reports success without
    // storing a number shows up.
    double value = -1;
    const bool ok = ParseGridNumber(c.text, c.text + std::strlen(c.text), value);
    EXPECT_EQ(ok, c.ok) << c.text;
    // After a refusal the content of value is left open; callers may rely on it only when the call
    // returned true.
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

TEST(FormatG6, MatchesPrintf) {
  for (double v : {0.0, -0.0, 0.1, 1234567.8, 123456.0, 1e6, -3.25e-7, 1e-5, 1e-4, 42.0, -9999.0,
                   5234567.5, 0.0083333333, 1.0 / 3.0, 999999.5, 1e300, 4.9e-324}) {
    char expected[64];
    std::snprintf(expected, sizeof expected, "%g", v);
    // FormatG6 returns the position behind the last character it wrote; the terminator is set
    // there by the caller. Without that step the comparison would run on into uninitialised bytes.
    char out[64];
    *FormatG6(out, v) = '\0';
    EXPECT_STREQ(out, expected);
  }
}

TEST(AsciiNumberScanner, TokensAcrossBlockEnds) {
  // A tiny block forces every token to straddle refills.
  test::scratch_dir dir;
  // Blanks, empty lines and a tab stand between the tokens, since the scanner takes any run of
  // white space as one separator and knows no lines.
  std::string text = "ncols  +12.5\n\n\t-3e2 ";
  // A token of 100 digits is longer than twelve blocks of 8 bytes, so it has to be gathered over
  // many refills; a scanner that kept no more than one block would cut it into several numbers.
  text += std::string(100, '7') + "\n1.5abc 8";
  test::WriteFile(dir / "t.txt", text);
  std::FILE* file = std::fopen((dir / "t.txt").c_str(), "rb");
  ascii_number_scanner scanner(file, 8);
  double v = 0;
  // Words and numbers come from the same position in the file: after the word "ncols" the next
  // call goes on with "+12.5".
  EXPECT_EQ(scanner.NextWord(), "ncols");
  ASSERT_TRUE(scanner.NextNumber(v));
  EXPECT_EQ(v, 12.5);
  ASSERT_TRUE(scanner.NextNumber(v));
  EXPECT_EQ(v, -300);
  ASSERT_TRUE(scanner.NextNumber(v));
  // The expected value comes from strtod on the same digits, so equality asks for the correctly
  // rounded double and not just a close one.
  EXPECT_EQ(v, std::strtod(std::string(100, '7').c_str(), nullptr));
  EXPECT_FALSE(scanner.NextNumber(v));  // "1.5abc" is one token, not 1.5
  // The refused token was passed over as a whole, so the next call gives 8. A bad token and the
  // end of the file both return false, and the caller has to tell them apart by other means.
  ASSERT_TRUE(scanner.NextNumber(v));
  EXPECT_EQ(v, 8);
  EXPECT_FALSE(scanner.NextNumber(v));  // end of file
  // The file belongs to the caller. The scanner object still exists at this point and is destroyed
  // later, so its end must not touch the handle.
  std::fclose(file);
}

// --- round trips ------------------------------------------------------------------

// Large coordinates that printf's "%g" would spoil.
const model_measures kLarge{7, 5, 612345.25, 5234567.5, 0.0083333333, -9999};

// Cell values of all magnitudes, some of them nodata.
double CellValue(int r, int c) {
  // The row and column pick the value: cell 1/1 takes index (3 + 1) % 8 = 4, that is 5234567.5,
  // and cell 2/1 takes index 7, 17.125 times -1.5 = -25.6875. In the 7 x 5 grid the nodata rule
  // hits the cells 1/2, 2/4, 3/6 and 5/1, for instance 1 * 7 + 2 = 9.
  const double values[] = {1234567.8, 0.1, -3.25e-7, 42, 5234567.5, -0.0, 1.0 / 3.0, 17.125};
  if ((r * 7 + c) % 9 == 0) return -9999;
  return values[(r * 3 + c) % 8] * (r % 2 ? 1 : -1.5);
}

// Stands for the two flags of WriteGrid: kAscii sets the first, kDouble the second, and kSingle
// leaves both false.
enum class width { kAscii, kSingle, kDouble };

// Writes a grid, reads the header from the raw bytes without the reader under test, and then reads
// the file back. Reading back alone would miss an error that the writer and the reader share.
TEST(GridFile, RoundTripKeepsHeaderAndValues) {
  for (width w : {width::kAscii, width::kSingle, width::kDouble}) {
    SCOPED_TRACE(static_cast<int>(w));
    model_fixture f(kLarge);
    grid g = f.NewGrid();
    for (int r = 1; r <= 5; ++r)
      for (int c = 1; c <= 7; ++c) g[r][c] = CellValue(r, c);
    f.model->WriteGrid("round.grd", g, w == width::kAscii, w == width::kDouble);

    // The header as written, read independently.
    const auto bytes = Bytes(f.Path("round.grd"));
    double header[6];
    // The six values are taken by their order and the key words are dropped, so this part says
    // nothing about the spelling of the keys.
    if (w == width::kAscii) {
      std::istringstream in(std::string(bytes.begin(), bytes.end()));
      std::string name;
      for (double& v : header) {
        std::string text;
        in >> name >> text;
        v = std::strtod(text.c_str(), nullptr);
      }
    } else {
      for (int k = 0; k < 6; ++k)
        header[k] = w == width::kSingle ? ValueAt<float>(bytes, k) : ValueAt<double>(bytes, k);
    }
    // What a value becomes in the file: a single file rounds it to float, the others keep it. This
    // holds for the ASCII header too, although ASCII cells go through six digits: with "%g" the
    // corner 612345.25 would come out as 612345 and 5234567.5 as 5.23457e+06.
    const auto exact = [&](double v) { return w == width::kSingle ? Float(v) : v; };
    EXPECT_EQ(header[0], 7);
    EXPECT_EQ(header[1], 5);
    EXPECT_EQ(header[2], exact(612345.25));
    EXPECT_EQ(header[3], exact(5234567.5));
    EXPECT_EQ(header[4], exact(0.0083333333));
    EXPECT_EQ(header[5], -9999);

    // The arguments behind the grid are the fill mode (0 fills nothing), whether the reader makes
    // the grid, a flag, the fill value, and whether holes are filled from their neighbours. The
    // grid made here belongs to the caller, who frees it.
    grid back = nullptr;
    f.model->ReadGrid("round.grd", back, 0, true, false, 0, false);
    for (int r = 1; r <= 5; ++r)
      for (int c = 1; c <= 7; ++c) {
        const double v = CellValue(r, c);
        // ASCII cells come back with six significant digits, binary ones with the precision of
        // their width. The nodata value -9999 survives all three forms unchanged, so it needs no
        // case of its own.
        const double expected = w == width::kAscii ? G6(v) : exact(v);
        EXPECT_EQ(back[r][c], expected) << r << "/" << c;
      }
    EXPECT_EQ(f.model->LastFileHeader().cellsize, exact(0.0083333333));
    f.Free(back);
    f.Free(g);
  }
}

TEST(GridFile, BinaryFilesCarryNodataAsMinus9999) {
  for (bool as_double : {false, true}) {
    model_measures m;
    m.nodata = -1;  // the model's nodata differs from the files'
    model_fixture f(m);
    grid g = f.NewGrid(3.5);
    g[2][2] = -1;
    f.model->WriteGrid("nd.bin", g, false, as_double);
    const auto bytes = Bytes(f.Path("nd.bin"));
    // Counts in values, not bytes, so the same index serves both widths. The header takes the
    // indices 0 to 11 and the cells follow row by row: cell 2/2 of the four-column grid is 12 + 1
    // * 4 + 1 = 17.
    const auto at = [&](std::size_t i) {
      return as_double ? ValueAt<double>(bytes, i) : ValueAt<float>(bytes, i);
    };
    EXPECT_EQ(at(5), -9999);                  // header nodata
    EXPECT_EQ(at(12 + (2 - 1) * 4 + 1), -9999);  // cell 2/2
    EXPECT_EQ(at(12), 3.5);
    grid back = nullptr;
    f.model->ReadGrid("nd.bin", back, 0, true, false, 0, false);
    // Even with fill mode 0 the -9999 of a binary file arrives as the model's own nodata value,
    // here -1. An ASCII file behaves differently: its lower nodata value stays in the cells as
    // written.
    EXPECT_EQ(back[2][2], -1);
    EXPECT_EQ(back[1][1], 3.5);
    f.Free(back);
    f.Free(g);
  }
}

TEST(GridFile, BinarySizesAndHeaderStatistics) {
  model_measures m;
  m.ncols = 3;
  m.nrows = 2;
  model_fixture f(m);
  grid g = f.NewGrid(-9999);
  g[1][1] = 1;
  g[1][2] = 2;
  g[2][3] = 3;
  f.model->WriteGrid("s.bin", g, false, false);
  f.model->WriteGrid("d.bin", g, false, true);
  const auto single = Bytes(f.Path("s.bin"));
  const auto dbl = Bytes(f.Path("d.bin"));
  // The header is twelve values of the file's width, 12 * 4 = 48 or 12 * 8 = 96 bytes, and the 3 x
  // 2 cells follow without padding.
  EXPECT_EQ(single.size(), 48u + 4 * 6);
  EXPECT_EQ(dbl.size(), 96u + 8 * 6);
  // Hand calculation: count 3, min 1, max 3, sum 6, mean 2, deviation 1.
  const double expected[6] = {3, 1, 3, 6, 2, 1};
  // The second half of the header, indices 6 to 11, holds the statistics over the cells that are
  // not nodata. The deviation divides by the count less one: (1 + 0 + 1) / 2 = 1; dividing by 3
  // would give about 0.816.
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(ValueAt<float>(single, 6 + k), expected[k]) << k;
    EXPECT_EQ(ValueAt<double>(dbl, 6 + k), expected[k]) << k;
  }

  // With catchment columns and "RelCellArea" weights only the catchment cells
  // count, each with its weight: row 1 columns 2..3 (2 with weight 0.5, 3 is
  // nodata), row 2 column 3 (3 with weight 2): weight 2.5, sum 7, mean 2.8.
  grid area = f.NewGrid(0.5);
  area[2][3] = 2;
  // Indexed by row, so entry 0 is a filler. Both bounds belong to the range: {3, 3} is the single
  // column 3.
  column_range ranges[3] = {{}, {2, 3}, {3, 3}};
  f.model->SetColumnRanges(ranges);
  f.model->SetRelCellArea(area);
  // The cells themselves are written as before; the ranges and weights change just the statistics.
  // Cell 1/1 holds 1 but lies outside its row's range, so the minimum becomes 2.
  f.model->WriteGrid("w.bin", g, false, true);
  const auto weighted = Bytes(f.Path("w.bin"));
  // variance: (0.5*4 + 2*9 - 49/2.5) / 1.5
  const double expected_w[6] = {2.5, 2, 3, 7, 2.8, std::sqrt((20 - 49 / 2.5) / 1.5)};
  // Minimum and maximum stay unweighted, while count, sum and squares carry the weights: 0.5 * 2 +
  // 2 * 3 = 7, 7 / 2.5 = 2.8. The divisor of the variance is the weight less one, 1.5, which gives
  // (20 - 19.6) / 1.5 = 0.267 and a deviation of about 0.516.
  for (int k = 0; k < 6; ++k) EXPECT_DOUBLE_EQ(ValueAt<double>(weighted, 6 + k), expected_w[k]) << k;
  f.Free(area);
  f.Free(g);
}

TEST(GridFile, AsciiCellsAndHeaderText) {
  model_measures m;
  m.ncols = 2;
  m.nrows = 1;
  model_fixture f(m);
  grid g = f.NewGrid();
  g[1][1] = 1234567.8;
  g[1][2] = 0.1;
  f.model->WriteGrid("t.asc", g, true, false);
  // Compares the complete text, so tabs as separators, the lower-case keys, their order, and a
  // last line that ends with a newline and no trailing tab are all part of the format. The cell
  // 1234567.8 shows the six digits of the cells, the corners show whole numbers without a decimal
  // point.
  EXPECT_EQ(test::ReadFile(f.Path("t.asc")),
            "ncols\t2\nnrows\t1\nxllcorner\t1000\nyllcorner\t2000\ncellsize\t25\n"
            "nodata_value\t-9999\n1.23457e+06\t0.1\n");
  f.Free(g);
}

TEST(GridFile, RowsOutsideTheGridAreWrittenAsNodataAndSkippedOnReading) {
  model_fixture f;  // 4 x 3
  // Row 1 has no memory behind it, so neither the writer nor the reader may touch it. The file
  // still has to hold all three rows of the model grid.
  grid part = f.model->matrix(2, 3, 1, 4, 3);  // rows 2..3 only
  for (int r = 2; r <= 3; ++r)
    for (int c = 1; c <= 4; ++c) part[r][c] = r * 10 + c;
  for (bool ascii : {true, false}) {
    f.model->WriteGrid("part.grd", part, ascii, true);
    grid whole = nullptr;
    f.model->ReadGrid("part.grd", whole, 0, true, false, 0, false);
    EXPECT_EQ(whole[1][1], -9999);
    // Row 3, column 4 was set to 3 * 10 + 4 = 34: the rows that exist keep their places behind the
    // row that was filled in.
    EXPECT_EQ(whole[3][4], 34);
    // Reading into the partial grid passes over its missing row.
    f.model->ReadGrid("part.grd", part, 0, false, false, 0, false);
    // The file's first row must be read and dropped, not skipped without reading: if it went into
    // the first existing row, cell 2/1 would hold -9999 instead of 21.
    EXPECT_EQ(part[2][1], 21);
    f.Free(whole);
  }
  // Freed with the bounds it was made with, since the fixture's Free takes no bounds.
  f.model->FreeMatrix(part, 2, 3, 1, 4);
}

TEST(GridFile, WriteGridClippedSetsCellsOutsideTheCatchmentToNodata) {
  model_fixture f;  // 4 x 3
  grid g = f.NewGrid(5);
  // Row 2 has the empty range {0, -1}: its last column lies before its first, so a loop over it
  // does nothing and the whole row counts as outside. Row 3 covers all four columns and stays as
  // it is.
  column_range ranges[4] = {{}, {2, 3}, {0, -1}, {1, 4}};
  f.model->SetColumnRanges(ranges);
  // Clipping works on the caller's grid and not on a copy: the cells outside their row's range are
  // lost in memory as well, which is why both the grid and the file are compared below.
  f.model->WriteGridClipped("clip.asc", g, true, false);
  const double expected[4][5] = {
      {}, {0, -9999, 5, 5, -9999}, {0, -9999, -9999, -9999, -9999}, {0, 5, 5, 5, 5}};
  grid back = nullptr;
  f.model->ReadGrid("clip.asc", back, 0, true, false, 0, false);
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 4; ++c) {
      EXPECT_EQ(g[r][c], expected[r][c]) << "in place " << r << "/" << c;
      EXPECT_EQ(back[r][c], expected[r][c]) << "file " << r << "/" << c;
    }
  f.Free(back);
  f.Free(g);
}

// An independent reader checks the file, which finds errors that a round trip through the
// project's own reader would hide. The measures are the large ones, so a header with too few
// digits would move the origin.
TEST(GridFile, AsciiOutputOpensInGdal) {
  if (!test::HaveProgram("gdalinfo") || !test::HaveProgram("gdal_translate"))
    GTEST_SKIP() << "gdalinfo not installed";
  model_fixture f(kLarge);
  grid g = f.NewGrid();
  for (int r = 1; r <= 5; ++r)
    for (int c = 1; c <= 7; ++c) g[r][c] = CellValue(r, c);
  f.model->WriteGrid("gdal.asc", g, true, false);

  const auto info = test::RunShell("gdalinfo '" + f.Path("gdal.asc") + "'");
  ASSERT_EQ(info.exit_code, 0) << info.output;
  EXPECT_NE(info.output.find("Driver: AAIGrid"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find("Size is 7, 5"), std::string::npos) << info.output;
  double x0 = 0, y0 = 0, px = 0, py = 0;
  const auto origin = info.output.find("Origin = (");
  const auto pixel = info.output.find("Pixel Size = (");
  ASSERT_NE(origin, std::string::npos);
  ASSERT_NE(pixel, std::string::npos);
  std::sscanf(info.output.c_str() + origin, "Origin = (%lf,%lf)", &x0, &y0);
  std::sscanf(info.output.c_str() + pixel, "Pixel Size = (%lf,%lf)", &px, &py);
  // GDAL gives the upper-left corner: yllcorner + nrows * cellsize.
  EXPECT_NEAR(x0, 612345.25, 1e-9);
  // Five rows of 0.0083333333 above the lower edge: 5234567.5 + 0.0416666665 = 5234567.5416666665.
  // The tolerance is wider than for x because GDAL computes this edge, while x is taken over from
  // the header.
  EXPECT_NEAR(y0, 5234567.5 + 5 * 0.0083333333, 1e-8);
  EXPECT_NEAR(px, 0.0083333333, 1e-15);
  // The pixel height is negative since the rows run from north to south while y grows to the
  // north.
  EXPECT_NEAR(py, -0.0083333333, 1e-15);

  // Values in row-major order, as GDAL reads them (its ASCII grid reader
  // keeps fractional values in single precision).
  const auto xyz = test::RunShell("gdal_translate -q -of XYZ '" + f.Path("gdal.asc") + "' '" +
                                  f.Path("gdal.xyz") + "'");
  ASSERT_EQ(xyz.exit_code, 0) << xyz.output;
  std::istringstream in(test::ReadFile(f.Path("gdal.xyz")));
  for (int r = 1; r <= 5; ++r)
    for (int c = 1; c <= 7; ++c) {
      double x, y, v;
      ASSERT_TRUE(in >> x >> y >> v) << r << "/" << c;
      EXPECT_EQ(v, Float(G6(CellValue(r, c)))) << r << "/" << c;
      // The XYZ output gives cell centres, so column 1 lies half a cell east of the corner, at
      // 612345.25 + 0.5 * 0.0083333333.
      EXPECT_NEAR(x, 612345.25 + (c - 0.5) * 0.0083333333, 1e-8);
    }
  f.Free(g);
}

// --- measure check ----------------------------------------------------------------

std::string AsciiGrid(const std::string& header, int ncols, int nrows) {
  // The header must end with a newline, or the first cell would run into its last value. The cells
  // are all 1, and the blank left at the end of a line does no harm, as line structure is free.
  std::string text = header;
  for (int r = 0; r < nrows; ++r) {
    for (int c = 0; c < ncols; ++c) text += "1 ";
    text += "\n";
  }
  return text;
}

// Three rules are at work: counts and cell size must agree exactly, the corners agree when their
// whole parts do (500.2 and 500.7 both count as 500, while 1999.9 counts as 1999 and not 2000),
// and the file's nodata value may be lower than the model's but not higher. A value that cannot be
// read ends with 22, a readable one that differs with 24.
TEST(GridFile, MeasureCheck) {
  // Model: 4 x 3, xll 500.2, yll 2000, cellsize 25, nodata -9999.
  const struct {
    const char* name;
    std::string header;
    int code;
    const char* shows;  // text the message must hold
  } cases[] = {
      {"corners within the same unit",
       "ncols 4\nnrows 3\nxllcorner 500.7\nyllcorner 2000.9\ncellsize 25\nNODATA_value -9999\n", 0,
       ""},
      {"keys in any case",
       "ncols 4\nNROWS 3\nxllCorner 500\nYLLCORNER 2000\nCellSize 25\nnodata_VALUE -9999\n", 0, ""},
      {"smaller nodata", "ncols 4\nnrows 3\nxllcorner 500\nyllcorner 2000\ncellsize 25\nNODATA_value -99999\n", 0, ""},
      // No writer gives a count a fraction: it is refused, not cut off.
      {"ncols as 4.9", "ncols 4.9\nnrows 3\nxllcorner 500\nyllcorner 2000\ncellsize 25\nNODATA_value -9999\n", 22,
       "error reading ascii value #1 from @: line 1, \"ncols\": 4.9 is no whole number (it counts "
       "the columns)"},
      // Each differing measure is named with its line, the expected value
      // and the file's.
      {"cellsize off in the 7th digit",
       "ncols 4\nnrows 3\nxllcorner 500\nyllcorner 2000\ncellsize 25.0000001\nNODATA_value -9999\n", 24,
       "\ncellsize (line 5): expected 25, this file 25.0000001  <- differs\n"},
      {"nodata 0", "ncols 4\nnrows 3\nxllcorner 500\nyllcorner 2000\ncellsize 25\nNODATA_value 0\n", 24,
       "\nnodata_value (line 6): expected -9999 or less, this file 0  <- differs\n"},
      {"ncols", "ncols 5\nnrows 3\nxllcorner 500\nyllcorner 2000\ncellsize 25\nNODATA_value -9999\n", 24,
       "\nncols (line 1): expected 4, this file 5  <- differs\n"
       "nrows (line 2): expected 3, this file 3\n"},
      {"nrows", "ncols 4\nnrows 2\nxllcorner 500\nyllcorner 2000\ncellsize 25\nNODATA_value -9999\n", 24,
       "\nnrows (line 2): expected 3, this file 2  <- differs\n"},
      {"yllcorner below", "ncols 4\nnrows 3\nxllcorner 500\nyllcorner 1999.9\ncellsize 25\nNODATA_value -9999\n", 24,
       "\nyllcorner (line 4): expected 2000 (compared as whole numbers), this file 1999.9  "
       "<- differs\n"},
      {"five pairs, no data", "ncols 4\nnrows 3\nxllcorner 500\nyllcorner 2000\ncellsize 25\n", 22,
       "error reading ascii value #6 from @: the file ends at line 6, before the header's "
       "\"nodata_value\" and its value"},
      {"nan measure", "ncols 4\nnrows 3\nxllcorner nan\nyllcorner 2000\ncellsize 25\nNODATA_value -9999\n", 22,
       "error reading ascii value #3 from @: line 3, \"xllcorner\": \"nan\" is no finite "
       "decimal number"},
  };
  for (const auto& c : cases) {
    model_measures m;
    m.xllcorner = 500.2;
    model_fixture f(m);
    // The case's name steers the file: "no data" with a blank in it leaves the cells away. Names
    // such as "nodata 0" or "smaller nodata" do not match, so a new case has to mind its wording.
    const bool no_data = std::string(c.name).find("no data") != std::string::npos;
    // The cells are 4 x 3 whatever the header claims. The cases with 5 columns or 2 rows still
    // expect 24, so the measures are compared before the cells are counted.
    test::WriteFile(f.Path("m.asc"), no_data ? c.header : AsciiGrid(c.header, 4, 3));
    grid g = nullptr;
    EXPECT_EQ(ErrorCode([&] { f.model->ReadGrid("m.asc", g, 0, true, false, 0, false); }), c.code)
        << c.name;
    std::string shows = c.shows;
    // The path is known only at run time, so the table writes @ for it. A case without @ is left
    // as it is, and an empty text is found in any log.
    if (const auto at = shows.find('@'); at != std::string::npos) shows.replace(at, 1, f.Path("m.asc"));
    EXPECT_NE(f.Log().find(shows), std::string::npos) << c.name << "\n" << f.Log();
    if (c.code == 24) {
      EXPECT_TRUE(f.HasEntry(kFatal, f.Path("m.asc") +
                                         " has not the specified grid measures (in testmodule)!\n"))
          << f.Log();
      // Only the measure that differs is marked.
      const std::string log = f.Log();
      std::size_t marks = 0;
      for (auto at = log.find("<- differs"); at != std::string::npos;
           at = log.find("<- differs", at + 1))
        ++marks;
      // The message lists the measures side by side and marks those that differ. Each case with 24
      // changes a single measure, so a second mark would mean that a matching measure was taken
      // for a wrong one.
      EXPECT_EQ(marks, 1u) << c.name << "\n" << log;
    }
    f.Free(g);
  }
}

// A header fault names the file, the line (a binary file: the value's
// number), the key and the value. One of the header's own keys at another's
// place would read its value into the wrong measure (with both corners 0 it
// would pass unseen).
TEST(GridFile, HeaderFaultsNameLineKeyAndValue) {
  const std::string tail = "1 1 1 1\n1 1 1 1\n1 1 1 1\n";
  // Turns text into bytes, so that ASCII and binary files can stand in one table.
  auto text = [](const std::string& s) { return std::vector<unsigned char>(s.begin(), s.end()); };
  std::vector<double> nan_cellsize = {4, 3, 1000, 2000, std::nan(""), -9999, 0, 0, 0, 0, 0, 0};
  // The values are held as double and written in the width of the case; infinity stays infinity
  // when it is narrowed to float, so the same header serves a single file.
  std::vector<double> inf_corner = {4, 3, HUGE_VAL, 2000, 25, -9999, 0, 0, 0, 0, 0, 0};
  const struct {
    const char* name;
    std::vector<unsigned char> bytes;
    const char* message;  // behind "FATAL: "; @ stands for the file; nullptr: read
  } cases[] = {
      {"rows before columns",
       text("nrows 3\nncols 4\nxllcorner 1000\nyllcorner 2000\ncellsize 25\nnodata_value -9999\n" +
            tail),
       "could not recognise file format (neither ascii, nor single, double, or GIF) for @: line 1 "
       "begins with the header key \"nrows\", but an ASCII grid begins with \"ncols\" (in lower "
       "case); an ASCII grid's header gives ncols, nrows, xllcorner, yllcorner, cellsize and "
       "nodata_value in this order"},
      {"NCOLS in capitals",
       text("NCOLS 4\nNROWS 3\nXLLCORNER 1000\nYLLCORNER 2000\nCELLSIZE 25\nNODATA_VALUE -9999\n" +
            tail),
       "could not recognise file format (neither ascii, nor single, double, or GIF) for @: line 1 "
       "begins with the header key \"NCOLS\", but an ASCII grid begins with \"ncols\""},
      // Any other first word, and blanks before "ncols", are named with
      // their line and what is expected.
      {"cols", text("cols 4\nnrows 3\nxllcorner 1000\nyllcorner 2000\ncellsize 25\n" + tail),
       "could not recognise file format (neither ascii, nor single, double, or GIF) for @: line 1 "
       "begins with \"cols\", no header key, but an ASCII grid begins with \"ncols\" (in lower "
       "case); an ASCII grid's header gives ncols, nrows"},
      {"columns", text("columns 4\nrows 3\nxllcorner 1000\nyllcorner 2000\ncellsize 25\n" + tail),
       "could not recognise file format (neither ascii, nor single, double, or GIF) for @: line 1 "
       "begins with \"columns\", no header key, but an ASCII grid begins with "
       "\"ncols\""},
      {"a blank line before ncols",
       text("\n  ncols 4\nnrows 3\nxllcorner 1000\nyllcorner 2000\ncellsize 25\n" + tail),
       "could not recognise file format (neither ascii, nor single, double, or GIF) for @: "
       "blanks or blank lines stand before \"ncols\" (line 2), but an ASCII grid begins "
       "with \"ncols\" (in lower case) as its very first characters"},
      // A line more than the six: it stands where the first cell is due.
      {"a seventh header line",
       text("ncols 4\nnrows 3\nxllcorner 1000\nyllcorner 2000\ncellsize 25\nnodata_value "
            "-9999\nNODATA_value -9999\n" + tail),
       "error reading ascii grid @ in ASCII-Format in row 1, col 1: line 7 begins with "
       "\"NODATA_value\" where the first cell's value is due: a header line beyond the six (an "
       "ASCII grid's header gives ncols"},
      {"zunit behind the header",
       text("ncols 4\nnrows 3\nxllcorner 1000\nyllcorner 2000\ncellsize 25\nnodata_value "
            "-9999\nzunit 1\n" + tail),
       "error reading ascii grid @ in ASCII-Format in row 1, col 1: line 7 begins with \"zunit\" "
       "where the first cell's value is due"},
      // Counts are whole in every format.
      {"nrows 3.25",
       text("ncols 4\nnrows 3.25\nxllcorner 1000\nyllcorner 2000\ncellsize 25\nnodata_value "
            "-9999\n" + tail),
       "error reading ascii value #2 from @: line 2, \"nrows\": 3.25 is no whole number (it "
       "counts the rows)"},
      {"single ncols 4.5",
       BinaryFile<float>({4.5, 3, 1000, 2000, 25, -9999, 0, 0, 0, 0, 0, 0}, std::vector<double>(12, 1)),
       "error reading double value #1 from the header of @: ncols (header value 1) 4.5 is no whole "
       "number (it counts the columns)"},
      {"double nrows 3.000001",
       BinaryFile<double>({4, 3.000001, 1000, 2000, 25, -9999, 0, 0, 0, 0, 0, 0},
                          std::vector<double>(12, 1)),
       "error reading double value #2 from the header of @: nrows (header value 2) 3.000001 is no "
       "whole number (it counts the rows)"},
      {"corners swapped",
       text("ncols 4\nnrows 3\nyllcorner 2000\nxllcorner 1000\ncellsize 25\nnodata_value -9999\n" +
            tail),
       "error reading ascii value #3 from @: line 3 gives the header key \"yllcorner\" where "
       "\"xllcorner\" or \"xllcenter\" is due"},
      {"cellsize at the place of nodata_value",
       text("ncols 4\nnrows 3\nxllcorner 1000\nyllcorner 2000\nnodata_value -9999\ncellsize 25\n" +
            tail),
       "error reading ascii value #5 from @: line 5 gives the header key \"nodata_value\" where "
       "\"cellsize\" is due"},
      // A number where a key is due: a line is missing (here the first
      // cell would be read as nodata).
      {"no nodata_value line",
       text("ncols 4\nnrows 3\nxllcorner 1000\nyllcorner 2000\ncellsize 25\n" + tail),
       "error reading ascii value #6 from @: line 6 holds the value \"1\" where the header key "
       "\"nodata_value\" is due"},
      {"a centre at the place of the other corner",
       text("ncols 4\nnrows 3\nxllcorner 1000\nxllcenter 2012.5\ncellsize 25\nnodata_value "
            "-9999\n" + tail),
       "error reading ascii value #4 from @: line 4 gives the header key \"xllcenter\" where "
       "\"yllcorner\" or \"yllcenter\" is due"},
      {"keys in capitals at their places",
       text("ncols 4\nNROWS 3\nXllCorner 1000\nYLLCORNER 2000\nCellSize 25\nNODATA_value -9999\n" +
            tail),
       nullptr},
      {"inf cellsize",
       text("ncols 4\nnrows 3\nxllcorner 1000\nyllcorner 2000\ncellsize inf\nnodata_value -9999\n" +
            tail),
       "error reading ascii value #5 from @: line 5, \"cellsize\": \"inf\" is no finite decimal "
       "number"},
      {"value missing",
       text("ncols 4\nnrows 3\nxllcorner 1000\nyllcorner 2000\ncellsize 25\nNODATA_value\n"),
       "error reading ascii value #6 from @: the file ends at line 7 behind the header key "
       "\"NODATA_value\", before its value"},
      {"double nan cellsize", BinaryFile<double>(nan_cellsize, std::vector<double>(12, 1)),
       "error reading double value #5 from the header of @: cellsize (header value 5) is no "
       "finite number (nan)"},
      {"single inf xllcorner", BinaryFile<float>(inf_corner, std::vector<double>(12, 1)),
       "error reading double value #3 from the header of @: xllcorner (header value 3) is no "
       "finite number (inf)"},
  };
  for (const auto& c : cases) {
    model_fixture f;
    WriteBytes(f.Path("h.grd"), c.bytes);
    grid g = nullptr;
    const int code = ErrorCode([&] { f.model->ReadGrid("h.grd", g, 0, true, false, 0, false); });
    if (!c.message) {
      EXPECT_EQ(code, 0) << c.name << "\n" << f.Log();
    } else {
      EXPECT_EQ(code, 22) << c.name;
      std::string message = c.message;
      // Replaces without asking whether @ was found, so a message in this table has to contain it:
      // std::string::replace throws when the position is npos.
      message.replace(message.find('@'), 1, f.Path("h.grd"));
      // The expected texts may stop in the middle of the message: an entry needs to contain the
      // text, not to equal it. Both binary widths are reported as "double value", so the wording
      // does not tell which one was read.
      EXPECT_TRUE(f.HasEntry(kFatal, message)) << c.name << "\n" << f.Log();
      // The header is refused before a grid reaches the caller, whose pointer stays null.
      EXPECT_EQ(g, nullptr) << c.name;
    }
    f.Free(g);
  }
}

// The format reads the six values by their places, whatever their keys
// say: another program's wording ("NODATA", "cell_size", capitals) is read
// as the key of its place, one the format does not know with a WARNING.
// Refused: a number where a key is due (a line missing), another place's
// key (its value would go into the wrong measure), and a cell size along
// one axis but as a pair of one value in the cell size's place (the
// model's cells are square). The file's nodata value -99999
// stands in the last cell, so that its place is seen in the cells too.
TEST(GridFile, HeaderWordingIsReadByPlace) {
  // The cells count upwards, so a header line read as a cell, or a cell read as a header value,
  // would shift them and show in the first or the last cell.
  const std::string cells = "1 2 3 4\n5 6 7 8\n9 10 11 -99999\n";
  const std::string corners = "xllcorner 1000\nyllcorner 2000\n";
  const struct {
    const char* name;
    std::string header;   // behind "ncols 4\nnrows 3\n"
    const char* problem;  // behind "FATAL: " (@: the file) or, for a read file, a WARNING's text; "" none
  } cases[] = {
      {"NODATA", corners + "cellsize 25\nNODATA -99999\n", ""},
      {"NODATA_VALUE", corners + "cellsize 25\nNODATA_VALUE -99999\n", ""},
      {"nodata", corners + "cellsize 25\nnodata -99999\n", ""},
      {"NoDataValue", corners + "cellsize 25\nNoDataValue -99999\n", ""},
      {"capitals", "XLLCORNER 1000\nYLLCORNER 2000\nCELLSIZE 25\nNODATA_VALUE -99999\n", ""},
      {"cell_size", corners + "cell_size 25\nnodata_value -99999\n", ""},
      {"CS, XLL and YLL of a stack", "XLL 1000\nYLL 2000\nCS 25\nnodata_value -99999\n", ""},
      {"xllcorne", "xllcorne 1000\nyllcorner 2000\ncellsize 25\nnodata_value -99999\n", ""},
      {"centres, British spelling",
       "XLLCENTRE 1012.5\nyll_centre 2012.5\ncellsize 25\nnodata_value -99999\n", ""},
      {"a word the format does not know", corners + "cellsize 25\nmissing -99999\n",
       "@, line 6: the header word \"missing\" is read as nodata_value, the key of its place (an "
       "ASCII grid's header gives ncols, nrows, xllcorner, yllcorner, cellsize and nodata_value "
       "in this order, each followed by its value)"},

      {"no cellsize line", corners + "NODATA -99999\n",
       "error reading ascii value #5 from @: line 5 gives the header key \"NODATA\" where "
       "\"cellsize\" is due"},
      {"no nodata line", corners + "cellsize 25\n",
       "error reading ascii value #6 from @: line 6 holds the value \"1\" where the header key "
       "\"nodata_value\" is due"},
      {"cellsize twice", corners + "cellsize 25\ncell_size 25\n",
       "error reading ascii value #6 from @: line 6 gives the header key \"cell_size\" where "
       "\"nodata_value\" is due"},
      {"no yllcorner line", "xllcorner 1000\ncellsize 25\nNODATA -99999\n",
       "error reading ascii value #4 from @: line 4 gives the header key \"cellsize\" where "
       "\"yllcorner\" or \"yllcenter\" is due"},
      {"xllcorner twice", "xllcorner 1000\nXLLCORNER 2000\ncellsize 25\nNODATA -99999\n",
       "error reading ascii value #4 from @: line 4 gives the header key \"XLLCORNER\" where "
       "\"yllcorner\" or \"yllcenter\" is due"},
      // A pair of one value along both axes is a square cell (GDAL writes
      // dx and dy); the header then has seven lines.
      {"dx and dy", corners + "dx 25\ndy 25\nNODATA -99999\n", ""},
      {"YDIM and XDIM", corners + "YDIM 25.0\nXDIM 25\nNODATA -99999\n", ""},
      {"dx and dy of two values", corners + "dx 25\ndy 30\nNODATA -99999\n",
       "error reading ascii value #5 from @: the cells are not square: line 5 gives \"dx\" 25, "
       "line 6 \"dy\" 30; the cell size is given as \"cellsize\", or as a pair \"dx\" and \"dy\" "
       "of one value on two lines: the model's cells are square"},
      {"dx without dy", corners + "dx 25\nNODATA -99999\n",
       "error reading ascii value #5 from @: line 5 gives \"dx\", the cell size along x, and line "
       "6 holds \"NODATA\" where the cell size along y (\"dy\") is due"},
      {"dx twice", corners + "dx 25\ndx 25\nNODATA -99999\n",
       "error reading ascii value #5 from @: line 5 gives \"dx\", the cell size along x, and line "
       "6 holds \"dx\" where the cell size along y (\"dy\") is due"},
      {"DY behind cellsize", corners + "cellsize 25\nDY 25\nNODATA -99999\n",
       "error reading ascii value #6 from @: line 6 gives \"DY\", the cell size along y, where the "
       "header key \"nodata_value\" is due"},
      {"count of a binary header", corners + "cellsize 25\ncount -99999\n",
       "error reading ascii value #6 from @: line 6 gives the header key \"count\" where "
       "\"nodata_value\" is due"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    model_fixture f;
    test::WriteFile(f.Path("w.asc"), "ncols 4\nnrows 3\n" + c.header + cells);
    std::string problem = c.problem;
    // Texts for refusals and for the warning name the file, the empty ones do not, so the
    // replacement depends on whether @ occurs.
    if (const std::size_t at = problem.find('@'); at != std::string::npos)
      problem.replace(at, 1, f.Path("w.asc"));
    grid g = nullptr;
    const int code = ErrorCode([&] { f.model->ReadGrid("w.asc", g, 0, true, false, 0, false); });
    // One text field serves three outcomes: starting with "error reading" the file must be
    // refused, empty it must be read in silence, and any other text is the WARNING that goes with
    // a file that is read. A new refusal has to keep that beginning.
    const bool refused = problem.rfind("error reading", 0) == 0;
    if (refused) {
      EXPECT_EQ(code, 22) << f.Log();
      EXPECT_TRUE(f.HasEntry(kFatal, problem)) << f.Log();
      EXPECT_EQ(g, nullptr);
      f.Free(g);
      continue;
    }
    ASSERT_EQ(code, 0) << f.Log();
    // The corners come out the same whichever way they were given: a centre of 1012.5 less half of
    // 25 is 1000. Likewise the pair dx 25 and dy 25 is stored as the one cell size 25.
    EXPECT_EQ(f.model->LastFileHeader().xllcorner, 1000);
    EXPECT_EQ(f.model->LastFileHeader().yllcorner, 2000);
    EXPECT_EQ(f.model->LastFileHeader().cellsize, 25);
    // The file's own value is kept in the header, not the model's -9999. It passes the measure
    // check because it is lower.
    EXPECT_EQ(f.model->LastFileHeader().nodata, -99999);
    EXPECT_EQ(g[1][1], 1);
    EXPECT_EQ(g[3][4], -99999);  // fill mode 0 keeps the file's nodata
    if (problem.empty())
      EXPECT_FALSE(f.HasEntry(kWarning, "")) << f.Log();
    else
      EXPECT_TRUE(f.HasEntry(kWarning, problem)) << f.Log();
    f.Free(g);
  }
}

// "xllcenter"/"yllcenter" give the centre of the lower-left cell: its
// corner lies half a cell west and south. Model grid: corner (1000, 2000),
// cells of 25 m, so the centre of its lower-left cell is (1012.5, 2012.5).
TEST(GridFile, CellCentresAreReadAsCorners) {
  const std::string cells = "1 2 3 4\n5 6 7 8\n9 10 11 12\n";
  const struct {
    const char* name;
    std::string header;
    int code;
    const char* shows;  // behind "FATAL: ", in the entry of the measures
    bool marked = false;  // a UTF-8 byte-order mark before "ncols"
  } cases[] = {
      {"both centres", "xllcenter 1012.5\nyllcenter 2012.5\n", 0, nullptr},
      // A text editor's UTF-8 byte-order mark before "ncols" is passed over.
      {"corners behind a byte-order mark", "xllcorner 1000\nyllcorner 2000\n", 0, nullptr,
       true},
      {"centres in capitals", "XLLCENTER 1012.5\nYllCenter 2012.5\n", 0, nullptr},
      {"a corner and a centre", "xllcorner 1000\nyllcenter 2012.5\n", 0, nullptr},
      // The corner's values given as centres lie half a cell off: read as
      // corners they would pass (and shift every cell by half a cell).
      {"corner values under centre keys", "xllcenter 1000\nyllcenter 2000\n", 24,
       "\nxllcorner (line 3, from xllcenter 1000 less half a cell): expected 1000 (compared as "
       "whole numbers), this file 987.5  <- differs\nyllcorner (line 4, from yllcenter 2000 less "
       "half a cell): expected 2000 (compared as whole numbers), this file 1987.5  <- differs\n"},
  };
  for (const auto& c : cases) {
    model_fixture f;
    // The mark is put directly before "ncols", with nothing between them. It is three bytes long,
    // and the key has to be looked for behind it.
    test::WriteFile(f.Path("c.asc"), std::string(c.marked ? "\xEF\xBB\xBF" : "") +
                                         "ncols 4\nnrows 3\n" + c.header +
                                         "cellsize 25\nNODATA_value -9999\n" + cells);
    grid g = nullptr;
    const int code = ErrorCode([&] { f.model->ReadGrid("c.asc", g, 0, true, false, 0, false); });
    EXPECT_EQ(code, c.code) << c.name << "\n" << f.Log();
    // With an unexpected result the grid may be null or the log may lack the entry, so the
    // remaining checks are left out and the loop goes on with the next case.
    if (code != c.code) {
      f.Free(g);
      continue;
    }
    if (c.code == 0) {
      EXPECT_EQ(g[1][1], 1) << c.name;
      EXPECT_EQ(g[3][4], 12) << c.name;
      // The header keeps corners, not centres: 1012.5 - 25 / 2 = 1000 and 2012.5 - 12.5 = 2000.
      // Code that uses the header afterwards need not know which key the file had.
      EXPECT_EQ(f.model->LastFileHeader().xllcorner, 1000) << c.name;
      EXPECT_EQ(f.model->LastFileHeader().yllcorner, 2000) << c.name;
    } else {
      EXPECT_NE(f.Log().find(c.shows), std::string::npos) << c.name << "\n" << f.Log();
    }
    f.Free(g);
  }
}

// The comparison depends on the width of the file: the model's measure is rounded to float before
// it is compared with a single file, but taken as it is for a double file.
TEST(GridFile, SingleWidthComparesWithFloatRoundedMeasures) {
  // 0.1 has no exact float: a single file holds 0.1f, which must match.
  model_measures m;
  m.cellsize = 0.1;
  model_fixture f(m);
  WriteBytes(f.Path("s.bin"),
             BinaryFile<float>({4, 3, 1000, 2000, 0.1, -9999, 0, 0, 0, 0, 0, 0},
                               std::vector<double>(12, 2.0)));
  grid g = nullptr;
  EXPECT_EQ(ErrorCode([&] { f.model->ReadGrid("s.bin", g, 0, true, false, 0, false); }), 0)
      << f.Log();
  // The cells 2.0 have an exact float, so no rounding has to be allowed for here.
  EXPECT_EQ(g[3][4], 2.0);
  f.Free(g);
  // The same cell size in a double file must be exactly 0.1.
  WriteBytes(f.Path("d.bin"),
             BinaryFile<double>({4, 3, 1000, 2000, Float(0.1), -9999, 0, 0, 0, 0, 0, 0},
                                std::vector<double>(12, 2.0)));
  // Float(0.1) is about 0.1000000015 as a double. That is the value accepted above, but a double
  // file could have held 0.1 itself, so here it counts as another cell size.
  EXPECT_EQ(ErrorCode([&] { f.model->ReadGrid("d.bin", g, 0, true, false, 0, false); }), 24);
  f.Free(g);
}

// --- bad files ----------------------------------------------------------------------

TEST(GridFile, BadFilesEndWithCode22) {
  const std::string header = "ncols 4\nnrows 3\nxllcorner 1000\nyllcorner 2000\ncellsize 25\n"
                             "nodata_value -9999\n";
  const std::vector<double> bin_header = {4, 3, 1000, 2000, 25, -9999, 0, 0, 0, 0, 0, 0};
  // Shortens a file to n bytes. A single header cut at 30 bytes holds seven whole values of four
  // bytes and half of the eighth, hence the "#8" in its message. Behind the header the position
  // follows from the count: seven of twelve values in rows of four means that the next one is row
  // 2, column 4.
  auto cut = [](std::vector<unsigned char> bytes, std::size_t n) {
    bytes.resize(n);
    return bytes;
  };
  auto text = [](const std::string& s) { return std::vector<unsigned char>(s.begin(), s.end()); };
  const struct {
    const char* name;
    std::vector<unsigned char> bytes;
    const char* message;
  } cases[] = {
      {"nan cell", text(header + "1 2 3 4\n5 6 nan 8\n9 10 11 12\n"),
       "in ASCII-Format in row 2, col 3: \"nan\" (line 8) is no finite decimal number"},
      {"inf cell", text(header + "1 2 3 4\n5 6 7 8\n9 10 11 inf\n"),
       "in ASCII-Format in row 3, col 4"},
      {"-inf cell", text(header + "-inf 2 3 4\n5 6 7 8\n9 10 11 12\n"),
       "in ASCII-Format in row 1, col 1"},
      {"number with tail", text(header + "1 2 3 4\n5 6 7 8\n9 10 1.5abc 12\n"),
       "in ASCII-Format in row 3, col 3"},
      {"truncated data", text(header + "1 2 3 4\n5 6 7 8\n9 10\n"),
       "in ASCII-Format in row 3, col 3: the file ends after 10 of its 12 values (3 rows of 4 "
       "values), in row 3 at column 3"},
      {"binary bytes in ascii", text(header + "1 2 3 4\n5 \x01\x02 7 8\n"),
       "in ASCII-Format in row 2, col 2"},
      {"header word only", text("ncols 4\nnrows"),
       "bad.grd: the file ends at line 2 behind the header key \"nrows\", before its value"},
      {"double header cut", cut(BinaryFile<double>(bin_header, {}), 60),
       "error reading double value from the header of"},
      {"single header cut", cut(BinaryFile<float>(bin_header, {}), 30),
       "error reading double value #8 from the header of"},
      {"double data cut", cut(BinaryFile<double>(bin_header, std::vector<double>(12, 1)), 96 + 8 * 7),
       "bad.grd: the file ends after 7 of its 12 values (3 rows of 4 values), in row 2 at column 4 "
       "(a 96-byte header and 8 bytes per value)"},
      {"single data cut", cut(BinaryFile<float>(bin_header, std::vector<double>(12, 1)), 48 + 4 * 11),
       "bad.grd: the file ends after 11 of its 12 values (3 rows of 4 values), in row 3 at column 4 "
       "(a 48-byte header and 4 bytes per value)"},
      {"hexadecimal cell", text(header + "1 2 3 4\n5 6 7 0x1p3\n9 10 11 12\n"),
       "in ASCII-Format in row 2, col 4"},
      {"double nan cell",
       BinaryFile<double>(bin_header, {1, 2, 3, 4, 5, std::nan(""), 7, 8, 9, 10, 11, 12}),
       "bad.grd: the value of row 2, column 2 is no finite number"},
      {"single inf cell",
       BinaryFile<float>(bin_header, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, -HUGE_VAL}),
       "bad.grd: the value of row 3, column 4 is no finite number"},
      {"empty file", {}, "could not recognise file format (neither ascii, nor single, double, or GIF) for"},
      {"garbage", text("\x7f" "ELF\x02\x01\x01 this is no grid at all, not even close......"),
       "could not recognise file format"},
      {"gif without georeference", text("GIF89a\x04\x00\x03\x00"), "error reading GIF"},
  };
  for (const auto& c : cases) {
    model_fixture f;
    WriteBytes(f.Path("bad.grd"), c.bytes);
    grid g = nullptr;
    // The measures in these headers agree with the fixture's default model, so the refusal comes
    // from the damage and not from the measure check, which would give 24.
    EXPECT_EQ(ErrorCode([&] { f.model->ReadGrid("bad.grd", g, 0, true, false, 0, false); }), 22)
        << c.name;
    EXPECT_NE(f.Log().find(c.message), std::string::npos) << c.name << "\n" << f.Log();
    // The path is checked apart from the message because several of the table's texts stop before
    // the name, such as "error reading GIF".
    EXPECT_NE(f.Log().find(f.Path("bad.grd")), std::string::npos) << c.name;
    // The reader frees the grid it made: a caller whose pointer the refusal
    // skips holds nothing.
    EXPECT_EQ(g, nullptr) << c.name;
    EXPECT_TRUE(f.AllFreed()) << c.name;
    f.Free(g);
  }
}

// A grid holds exactly its cells. Line structure is free, so a row written
// twice is found only by the count: the values behind the last cell end with
// 22, white space behind it is allowed, and the cells read are the file's.
TEST(GridFile, HoldsExactlyItsCells) {
  const std::string header =
      "ncols 4\nnrows 3\nxllcorner 1000\nyllcorner 2000\ncellsize 25\n"
      "nodata_value -9999\n";
  const std::string rows = "1 2 3 4\n5 6 7 8\n9 10 11 12\n";
  const std::vector<double> bin_header = {4, 3, 1000, 2000, 25, -9999, 0, 0, 0, 0, 0, 0};
  // The cells hold 1 to 12 in reading order, so a value's place can be computed from it, and a
  // shift by one cell changes all of them.
  std::vector<double> cells(12);
  for (int i = 0; i < 12; ++i) cells[i] = i + 1;
  std::vector<double> thirteen = cells;
  thirteen.push_back(13);
  auto text = [](const std::string& s) { return std::vector<unsigned char>(s.begin(), s.end()); };
  // Adds n zero bytes. With one byte the surplus is no whole value, which is why the binary
  // messages count bytes while the ASCII ones count values.
  auto plus = [](std::vector<unsigned char> bytes, std::size_t n) {
    bytes.resize(bytes.size() + n, 0);
    return bytes;
  };
  const struct {
    const char* name;
    std::vector<unsigned char> bytes;
    const char* message;  // the FATAL text behind the file name; nullptr: the file is read
  } cases[] = {
      {"row 2 written twice", text(header + "1 2 3 4\n5 6 7 8\n5 6 7 8\n9 10 11 12\n"),
       " in ASCII-Format: 4 values follow its 3 rows of 4 values"},
      {"one value behind the last row", text(header + rows + "13\n"),
       " in ASCII-Format: 1 value follows its 3 rows of 4 values"},
      {"a word behind the last row", text(header + rows + "\n\nend"),
       " in ASCII-Format: 1 value follows its 3 rows of 4 values"},
      {"trailing blank lines", text(header + rows + "\n\n\n"), nullptr},
      {"trailing spaces and tabs", text(header + rows + "  \t \n \t"), nullptr},
      {"CRLF line ends",
       text("ncols 4\r\nnrows 3\r\nxllcorner 1000\r\nyllcorner 2000\r\n"
            "cellsize 25\r\nnodata_value -9999\r\n1 2 3 4\r\n5 6 7 8\r\n"
            "9 10 11 12\r\n\r\n"),
       nullptr},
      {"no line structure", text(header + "1 2 3 4 5 6\n7 8 9 10 11 12"), nullptr},
      {"double with one value more", BinaryFile<double>(bin_header, thirteen),
       ": 8 bytes follow its 3 rows of 4 values (a 96-byte header and 8 bytes per value)"},
      {"double with one byte more", plus(BinaryFile<double>(bin_header, cells), 1),
       ": 1 byte follows its 3 rows of 4 values (a 96-byte header and 8 bytes per value)"},
      {"single with one value more", BinaryFile<float>(bin_header, thirteen),
       ": 4 bytes follow its 3 rows of 4 values (a 48-byte header and 4 bytes per value)"},
      {"single read as exact", BinaryFile<float>(bin_header, cells), nullptr},
      {"double read as exact", BinaryFile<double>(bin_header, cells), nullptr},
  };
  for (const auto& c : cases) {
    model_fixture f;
    WriteBytes(f.Path("cells.grd"), c.bytes);
    grid g = nullptr;
    const int code =
        ErrorCode([&] { f.model->ReadGrid("cells.grd", g, 0, true, false, 0, false); });
    if (c.message) {
      EXPECT_EQ(code, 22) << c.name;
      EXPECT_EQ(g, nullptr) << c.name;
      EXPECT_TRUE(f.AllFreed()) << c.name;
      // The text's beginning picks the first half of the expected message. A single file shares
      // the words "double grid" with a double file; the header size and the bytes per value tell
      // which one it was.
      const bool ascii = std::string(c.message).starts_with(" in ASCII");
      EXPECT_TRUE(
          f.HasEntry(kFatal, (ascii ? "error reading ascii grid " : "error reading double grid ") +
                                 f.Path("cells.grd") + c.message))
          << c.name << "\n"
          << f.Log();
    } else {
      // ASSERT and not EXPECT: after a refusal the grid is null and the loop below would read
      // through it.
      ASSERT_EQ(code, 0) << c.name << "\n" << f.Log();
      // Row r, column col holds (r - 1) * 4 + col, for instance 2 * 4 + 4 = 12 in the last cell.
      for (int r = 1; r <= 3; ++r)
        for (int col = 1; col <= 4; ++col) EXPECT_EQ(g[r][col], (r - 1) * 4 + col) << c.name;
    }
    f.Free(g);
  }
}

// Asks whether a file of so many bytes could hold the cells at all. A width of 0 stands for ASCII,
// where a cell takes at least one digit and a separator lies between two cells: 2 x 2 cells need 4
// + 3 = 7 bytes. For binary files the header of twelve values is added, 12 * 8 + 12 * 8 for 3 x 4
// doubles.
TEST(GridFileCanHoldCells, Table) {
  const struct {
    const char* name;
    // 64-bit counts, since the product of two large 32-bit counts is tested: (2^31 - 1) squared is
    // about 4.6e18 and just below the 2^62 bytes of the last case. Only the factor 8 makes the
    // file too short, and that product no longer fits into 64 bits, so it must not be formed
    // unguarded.
    std::uint64_t bytes, rows, columns, width;
    bool fits;
  } cases[] = {
      {"ascii 2 x 2 in \"1 2 3 4\"", 7, 2, 2, 0, true},
      {"ascii 2 x 2 in \"1 2 3\"", 6, 2, 2, 0, false},
      {"ascii 1 x 1 in one digit", 1, 1, 1, 0, true},
      {"ascii without bytes", 0, 1, 1, 0, false},
      {"no cells", 0, 0, 5, 0, true},
      {"double 3 x 4 exact", 96 + 8 * 12, 3, 4, 8, true},
      {"double 3 x 4 one byte short", 96 + 8 * 12 - 1, 3, 4, 8, false},
      {"single 3 x 4 exact", 48 + 4 * 12, 3, 4, 4, true},
      {"single shorter than its header", 40, 1, 1, 4, false},
      {"ascii 2^31 - 1 squared", 1000, 2147483647, 2147483647, 0, false},
      {"double 2^31 - 1 squared", std::uint64_t(1) << 62, 2147483647, 2147483647, 8, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(GridFileCanHoldCells(c.bytes, c.rows, c.columns, c.width), c.fits) << c.name;
}

// A few bytes whose header claims a huge grid (the zone grid sets the model
// grid from its own header, so the measure check passes) end with 22 before
// anything is allocated, instead of asking for terabytes.
TEST(GridFile, HeaderClaimingMoreCellsThanTheFileHoldsFailsBeforeAllocating) {
  // The model gets the same huge measures as the files. With the default model the header would be
  // refused with 24 and the size test would not be reached.
  model_measures huge;
  huge.ncols = 1000000;
  huge.nrows = 1000000;
  const std::vector<double> bin_header = {1e6, 1e6, 1000, 2000, 25, -9999, 0, 0, 0, 0, 0, 0};
  const std::string ascii = "ncols 1000000\nnrows 1000000\nxllcorner 1000\nyllcorner 2000\n"
                            "cellsize 25\nnodata_value -9999\n1 2 3 4\n";
  const struct {
    const char* name;
    std::vector<unsigned char> bytes;
    std::string message;
  } cases[] = {
      {"ascii", std::vector<unsigned char>(ascii.begin(), ascii.end()),
       "in ASCII-Format: the file ends after 4 of its 1000000000000 values (1000000 rows of "
       "1000000 values), in row 1 at column 5 (its " +
           std::to_string(ascii.size()) + " bytes cannot hold them)"},
      {"double", BinaryFile<double>(bin_header, {1, 2, 3}), "error reading double grid"},
      {"single", BinaryFile<float>(bin_header, {1, 2, 3}), "error reading double grid"},
  };
  for (const auto& c : cases) {
    // No grid is made through the fixture here: NewGrid would itself ask for the 10^12 cells,
    // eight terabytes as doubles.
    model_fixture f(huge);
    WriteBytes(f.Path("huge.grd"), c.bytes);
    grid g = nullptr;
    EXPECT_EQ(ErrorCode([&] { f.model->ReadGrid("huge.grd", g, 0, true, false, 0, false); }), 22)
        << c.name;
    EXPECT_EQ(g, nullptr) << c.name;
    // The ASCII text holds the size of the file, put together at run time, which is why the
    // messages of this table are strings and not literals.
    EXPECT_NE(f.Log().find(c.message), std::string::npos) << c.name << "\n" << f.Log();
  }
}

TEST(GridFile, EveryTruncationOfAGoodFileFailsCleanly) {
  // Each prefix of a good file ends with 22, never a crash. Only ASCII
  // prefixes can be readable files of their own: cut inside the header a
  // measure changes (24), cut inside the last number the rest still reads.
  for (width w : {width::kAscii, width::kSingle, width::kDouble}) {
    model_fixture f;
    // The value 12.75 still reads as a number after any cut behind its first digit: "1", "12",
    // "12." and "12.7" are all valid. The ASCII rule below rests on this.
    grid g = f.NewGrid(12.75);
    f.model->WriteGrid("good.grd", g, w == width::kAscii, w == width::kDouble);
    const auto bytes = Bytes(f.Path("good.grd"));
    const std::string text(bytes.begin(), bytes.end());
    std::size_t header_end = 0;
    // Each pass moves behind one more newline, so after six passes header_end is the position of
    // the first cell.
    for (int k = 0; k < 6; ++k) header_end = text.find('\n', header_end) + 1;
    // Cells in a row are separated by tabs, so the last cell starts behind the last tab of the
    // file.
    const std::size_t last_number = text.rfind('\t') + 1;
    // Runs from the empty file to the one that lacks just its last byte, in ASCII the final
    // newline.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
      WriteBytes(f.Path("cut.grd"), std::vector<unsigned char>(bytes.begin(), bytes.begin() + n));
      grid back = nullptr;
      const int code =
          ErrorCode([&] { f.model->ReadGrid("cut.grd", back, 0, true, false, 0, false); });
      // A binary file tells from its size that something is missing, so even a single lost byte is
      // refused. For ASCII a cut behind the start of the last number leaves twelve readable
      // values. Before that, 24 is allowed within the header, as when "-9999" is cut to "-99",
      // which is higher than the model's nodata value. A cut exactly at the start of the last
      // number leaves eleven values and gives 22.
      if (w != width::kAscii)
        EXPECT_EQ(code, 22) << n;
      else if (n > last_number)
        EXPECT_EQ(code, 0) << n;
      else if (n < header_end && code == 24)
        SUCCEED();
      else
        EXPECT_EQ(code, 22) << n;
      f.Free(back);
    }
    f.Free(g);
  }
}

// With the allocation flag false the caller has to bring the grid. The file is a good one, so the
// 22 can come only from the null pointer.
TEST(GridFile, ReadingIntoNoGridWithoutAllocation) {
  model_fixture f;
  grid g = f.NewGrid(1);
  f.model->WriteGrid("x.asc", g, true, false);
  grid none = nullptr;
  EXPECT_EQ(ErrorCode([&] { f.model->ReadGrid("x.asc", none, 0, false, false, 0, false); }), 22);
  EXPECT_TRUE(f.HasEntry(kFatal, "error reading grid " + f.Path("x.asc") +
                                     " no memory allocated (pointer given to function is NULL)"));
  f.Free(g);
}

// --- opening, retries, writing errors --------------------------------------------------

TEST(GridFile, MissingFileIsRetriedThenFatal) {
  model_fixture f;
  grid g = nullptr;
  // 21 stands for a file that cannot be opened, as against 22 for one that opens but cannot be
  // read.
  EXPECT_EQ(ErrorCode([&] { f.model->ReadGrid("absent.asc", g, 0, true, false, 0, false); }), 21);
  const std::string name = f.Path("absent.asc");
  // The warnings count down from 5 to 1, one before each further attempt, so a missing file costs
  // about five waits of 200 ms before the call gives up.
  for (int n = 5; n >= 1; --n)
    EXPECT_TRUE(f.HasEntry(kWarning, "error opening " + name + ". Will try again in 200 ms... "
                                     "(retriesleft = " + std::to_string(n) + ")"))
        << n;
  EXPECT_TRUE(f.HasEntry(kFatal, "still error opening " + name + " - no retry."));
  // The retry text must appear as a WARNING alone; a FATAL entry on a try that may still succeed
  // would report a failure that did not happen.
  EXPECT_FALSE(f.HasEntry(kFatal, "error opening " + name + ". Will"));
}

TEST(GridFile, FileAppearingDuringTheRetriesIsRead) {
  model_fixture f;
  grid g = f.NewGrid(6);
  // The file is completed under another name first. Renaming it then shows the reader the whole
  // file in one step; writing it under its final name could let an attempt meet a half-written
  // one.
  f.model->WriteGrid("soon.tmp", g, true, false);
  std::thread mover([&] {
    // 300 ms lies between the first retry at about 200 ms and the second at about 400 ms, so at
    // least one attempt fails and there are still several left.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::filesystem::rename(f.Path("soon.tmp"), f.Path("soon.asc"));
  });
  grid back = nullptr;
  const int code = ErrorCode([&] { f.model->ReadGrid("soon.asc", back, 0, true, false, 0, false); });
  // The thread has to be joined on every way out, since destroying a joinable std::thread ends the
  // program. ErrorCode keeps a failed read from jumping past this line.
  mover.join();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(back[3][4], 6);
  EXPECT_TRUE(f.HasEntry(kWarning, "error opening " + f.Path("soon.asc")));
  EXPECT_EQ(test::ReadFile(f.dir / "diag.xml").find("level=\"0\""), std::string::npos);
  f.Free(back);
  f.Free(g);
}

TEST(GridFile, WriteFailures) {
  model_fixture f;
  grid g = f.NewGrid(1);
  // A missing folder is named as such; any other failure (here a folder
  // in the file's place) names the file.
  const std::string folder = std::filesystem::path(f.Path("no/such/dir")).lexically_normal().string();
  EXPECT_EQ(ErrorCode([&] { f.model->WriteGrid("no/such/dir/x.asc", g, true, false); }), 26);
  EXPECT_TRUE(f.HasEntry(kFatal, "output directory " + folder + " does not exist (creating " +
                                     f.Path("no/such/dir/x.asc") + ")"));
  // A folder in the file's place makes the opening fail for any user. File permissions would not
  // do, as they do not stop the superuser.
  std::filesystem::create_directory(f.Path("taken.asc"));
  std::filesystem::create_directory(f.Path("taken.bin"));
  EXPECT_EQ(ErrorCode([&] { f.model->WriteGrid("taken.asc", g, true, false); }), 26);
  EXPECT_TRUE(f.HasEntry(kFatal, "error creating " + f.Path("taken.asc") + " for writing in text mode."));
  EXPECT_EQ(ErrorCode([&] { f.model->WriteGrid("taken.bin", g, false, false); }), 26);
  EXPECT_TRUE(f.HasEntry(kFatal, "error creating " + f.Path("taken.bin") + " for writing in binary mode."));
  // The device is opened without complaint and refuses the data later, so it reaches the check of
  // the writing and not that of the opening: the code is 18 instead of 26. The case is left out on
  // systems that have no such device.
  if (std::filesystem::exists("/dev/full")) {
    // A full disk: the text block cannot be written; a binary file fails
    // at the latest when the statistics are written back into its header.
    for (bool ascii : {true, false}) {
      EXPECT_EQ(ErrorCode([&] { f.model->WriteGrid("/dev/full", g, ascii, false); }), 18) << ascii;
    }
    EXPECT_TRUE(f.HasEntry(kFatal, "write error /dev/full ! (18)"));
  }
  f.Free(g);
}

// --- nodata filling ---------------------------------------------------------------------

// tests/data/core/grid/holes.asc (5 x 5, holes at 1/1, 3/3 and 5/5) and
// zone.asc (outside the zone at 1/5 and 5/1).
class HoleFilling : public ::testing::Test {
 protected:
  // The files are copied because the model looks up names in the fixture's own folder. The zone
  // grid is read without filling and then registered as "zonegrid", the name under which the
  // filling finds the cells outside the zone; both must be done before a test reads holes.asc.
  HoleFilling() : f(model_measures{5, 5, 0, 0, 100, -9999}) {
    std::filesystem::copy_file(test::DataPath("core/grid/holes.asc"), f.Path("holes.asc"));
    std::filesystem::copy_file(test::DataPath("core/grid/zone.asc"), f.Path("zone.asc"));
    f.model->ReadGrid("zone.asc", zone, 0, true, false, 0, false);
    f.model->RegisterGrid(1, "zone.asc", zone, nullptr, 1, "zonegrid", 0, 1, 5);
  }
  // The body of the destructor runs before the members are destroyed, so the fixture is still
  // there to take the grids back. A test that reads no grid leaves g null.
  ~HoleFilling() override {
    f.Free(zone);
    f.Free(g);
  }
  // The table counts from 0 and the grid from 1, hence the shift. The type of the parameter fixes
  // the size at 5 x 5, so a table with more rows or columns does not compile.
  void Expect(const double (&expected)[5][5]) {
    for (int r = 1; r <= 5; ++r)
      for (int c = 1; c <= 5; ++c) EXPECT_EQ(g[r][c], expected[r - 1][c - 1]) << r << "/" << c;
  }
  // The model's nodata value, under a short name that keeps the tables readable.
  static constexpr double N = -9999;
  model_fixture f;
  grid zone = nullptr;
  grid g = nullptr;
};

TEST_F(HoleFilling, FromTheNeighbourhood) {
  f.model->ReadGrid("holes.asc", g, kFillNeighbours, true, true, 0.5, true);
  // 1/1 (corner): the search stays inside the grid and finds 1/2 = 2;
  // 3/3: the upper neighbour (8) comes before the left one (12), rows are
  // searched from the top; 5/5: the upper neighbour 20. With holes filled,
  // the cells outside the zone grid become nodata.
  const double expected[5][5] = {{2, 2, 3, 4, N},
                                 {6, 7, 8, 9, 10},
                                 {11, 12, 8, 14, 15},
                                 {16, 17, 18, 19, 20},
                                 {N, 22, 23, 24, 20}};
  Expect(expected);
  // The replacements are reported twice: in the run log, with six decimals as "%f" prints them,
  // and as DEBUG entries of the diagnostics in short form.
  const std::string run_log = test::ReadFile(f.Path("modell_0.log"));
  const std::string name = f.Path("holes.asc");
  EXPECT_NE(run_log.find("y: 3 x: 3  in " + name + " -9999.000000 replaced by 8.000000!\n"),
            std::string::npos)
      << run_log;
  // The count covers the three filled holes. The cells 1/5 and 5/1, which are set to nodata for
  // lying outside the zone, are not among them.
  EXPECT_NE(run_log.find("in " + name + ": 3 nodata values replaced!\n\n"), std::string::npos);
  EXPECT_TRUE(f.HasEntry(kDebug, "In " + name + ": 3 nodata values replaced!"));
  EXPECT_TRUE(f.HasEntry(kDebug, "y: 3 x: 3 in " + name + ": -9999 replaced by 8"));
}

TEST_F(HoleFilling, WithTheFillValue) {
  // Fill mode 1 without neighbour fill behaves like fill mode 2.
  for (int mode : {kFillNeighbours, kFillValue}) {
    // Each pass lets the reader make a new grid, so the one from the pass before is given back
    // first; on the first pass g is null.
    f.Free(g);
    // The last argument decides: without it even kFillNeighbours puts 0.5 into the holes instead
    // of searching. The cells outside the zone become nodata here too.
    f.model->ReadGrid("holes.asc", g, mode, true, false, 0.5, false);
    const double expected[5][5] = {{0.5, 2, 3, 4, N},
                                   {6, 7, 8, 9, 10},
                                   {11, 12, 0.5, 14, 15},
                                   {16, 17, 18, 19, 20},
                                   {N, 22, 23, 24, 0.5}};
    Expect(expected);
  }
}

// Clearing the cells outside the zone is a part of the filling and not of the reading: without a
// hole to fill it does not take place, and 1/5 and 5/1 keep the 1 of the file.
TEST_F(HoleFilling, WithoutHolesTheGridStaysAsRead) {
  test::WriteFile(f.Path("full.asc"), AsciiGrid("ncols 5\nnrows 5\nxllcorner 0\nyllcorner 0\ncellsize 100\nNODATA_value -9999\n", 5, 5));
  f.model->ReadGrid("full.asc", g, kFillNeighbours, true, false, 0.5, true);
  EXPECT_EQ(g[1][5], 1);  // outside the zone, kept
  EXPECT_EQ(g[5][1], 1);
}

// The hole is marked with the file's nodata value -99999 while the model uses -9999. kFillNone
// leaves it in the cell, so code behind such a read must allow for values below the model's
// nodata; kFillValue recognises it as a hole and puts 0.5 there.
TEST_F(HoleFilling, FileNodataIsConvertedOnlyByTheFillModes) {
  std::string text = "ncols 5\nnrows 5\nxllcorner 0\nyllcorner 0\ncellsize 100\nNODATA_value -99999\n";
  for (int r = 1; r <= 5; ++r) text += r == 3 ? "1 1 -99999 1 1\n" : "1 1 1 1 1\n";
  test::WriteFile(f.Path("nd.asc"), text);
  f.model->ReadGrid("nd.asc", g, kFillNone, true, false, 0.5, false);
  EXPECT_EQ(g[3][3], -99999);
  f.Free(g);
  f.model->ReadGrid("nd.asc", g, kFillValue, true, false, 0.5, false);
  EXPECT_EQ(g[3][3], 0.5);
}

// One row: holes in columns 1..n-1, the only value 3 in column n.
std::string HoleRow(int n) {
  // For n = 13 this gives twelve nodata values and the 3 in column 13, so the hole in column 1
  // lies n - 1 = 12 columns from the nearest value. With one row there is nothing to find above or
  // below.
  std::string text = "ncols " + std::to_string(n) + "\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -9999\n";
  for (int c = 1; c < n; ++c) text += "-9999 ";
  return text + "3\n";
}

TEST(HoleFillingLimits, TooBigHole) {
  // The value lies 12 columns from the hole in column 1.
  model_fixture f(model_measures{13, 1, 0, 0, 1, -9999});
  test::WriteFile(f.Path("big.asc"), HoleRow(13));
  grid g = nullptr;
  // Column 1 is the first cell the filling meets, so the search gives up there and the whole read
  // ends with 25, although the holes nearer to column 13 could have been filled.
  EXPECT_EQ(ErrorCode([&] { f.model->ReadGrid("big.asc", g, kFillNeighbours, true, false, 0, true); }),
            25);
  const std::string name = f.Path("big.asc");
  EXPECT_TRUE(f.HasEntry(kFatal, "In " + name + " is a too big hole at x/y = 1/1!")) << f.Log();
  // The run log breaks the line before the "!", unlike the FATAL entry; programs that search
  // either text have to mind the difference.
  EXPECT_NE(test::ReadFile(f.Path("modell_0.log"))
                .find("In " + name + " is a too big hole at x/y = 1/1\n!\n"),
            std::string::npos);
  // The grid made for the file and the work copy of the filling are freed.
  EXPECT_EQ(g, nullptr);
  EXPECT_TRUE(f.AllFreed());
  f.Free(g);
}

// The counterpart of the refusal above: from column 1 to column 11 it is ten columns, and the
// search still finds the 3. The holes between are nearer and take the same value.
TEST(HoleFillingLimits, TenCellsAwayIsWithinReach) {
  model_fixture f(model_measures{11, 1, 0, 0, 1, -9999});
  test::WriteFile(f.Path("near.asc"), HoleRow(11));
  grid g = nullptr;
  f.model->ReadGrid("near.asc", g, kFillNeighbours, true, false, 0, true);
  for (int c = 1; c <= 11; ++c) EXPECT_EQ(g[1][c], 3) << c;
  f.Free(g);
}

// A GIF read as a grid: decoded, placed on the model grid and mapped index by
// index. Cells are sampled at their lower-left corner, so an image shifted by
// half a cell puts each corner on one pixel centre. The
// mapping 2^index tells every index apart; index 0 stays 0.
// The model grid of the GIF tests: 9 x 6 cells of 10 m from the origin.
model_measures GifModelGrid() {
  // Six rows of nine columns, the size of the image's screen, so model cells and pixels pair up
  // one to one.
  model_measures m;
  m.ncols = 9;
  m.nrows = 6;
  m.xllcorner = 0;
  m.yllcorner = 0;
  m.cellsize = 10;
  return m;
}

TEST(GridFile, GifGridsAreDecodedPlacedAndMapped) {
  model_fixture f(GifModelGrid());
  const std::string source = test::DataPath("core/gif/four_colour.gif");
  const auto bytes = Bytes(source);
  std::filesystem::copy_file(source, f.Path("radar.gif"));

  grid raster = f.model->matrix(1, 6, 1, 9, 6);
  // Decoded directly, without placing or mapping, to get the plain palette indices as the expected
  // values. The raster counts rows and columns from 1, as the decoder writes it.
  DecodeGif(std::span<const std::uint8_t>(bytes.data(), bytes.size()), raster);

  // The image's corner lies half a cell southwest of the model's: the centre of its first column
  // is at -5 + 5 = 0, the corner of model cell column 1. The bilinear sample then falls on one
  // pixel, and no neighbour blends into it. A GIF read without a georeference is refused, so this
  // comes before ReadGrid.
  f.model->SetGifGeoreference(nullptr, -5, -5, 10);
  // Below the limit of 250 the value is 1 * exp(ln 2 * index), so index 3 gives 8. The second pair
  // of factors, for indices above the limit, is 0.
  f.model->SetGifMapping(1.0, std::log(2.0), 250, 0.0, 0.0);
  grid g = nullptr;
  f.model->ReadGrid("radar.gif", g, 0, true, false, 0, false);
  for (int r = 1; r <= 6; ++r)
    for (int c = 1; c <= 9; ++c) {
      const double index = raster[r][c];
      // Index 0 needs its own case, as 2^0 would be 1. The tolerance allows for the rounding of ln
      // 2, since exp gives the powers of two only nearly.
      EXPECT_NEAR(g[r][c], index == 0 ? 0.0 : std::pow(2.0, index), 1e-12) << r << "," << c;
    }
  f.model->FreeMatrix(raster, 1, 6, 1, 9);
  f.Free(g);
}

// A GIF cut within its image data is refused after both the model grid and
// the image raster were made: the reader frees both.
TEST(GridFile, BrokenGifFreesItsGrids) {
  model_fixture f(GifModelGrid());
  auto bytes = Bytes(test::DataPath("core/gif/four_colour.gif"));
  // Two thirds of the file keep the header with the screen size, so the reader can make its grids
  // before it meets the missing data. A cut within the first bytes would fail earlier and leave
  // nothing to free.
  bytes.resize(bytes.size() * 2 / 3);
  WriteBytes(f.Path("cut.gif"), bytes);
  // Set although nothing will be placed: without it the read would end with 22 for the missing
  // georeference, and the cut would not be tested.
  f.model->SetGifGeoreference(nullptr, -5, -5, 10);
  grid g = nullptr;
  EXPECT_EQ(ErrorCode([&] { f.model->ReadGrid("cut.gif", g, 0, true, false, 0, false); }), 22);
  EXPECT_TRUE(f.HasEntry(kFatal, "error reading GIF " + f.Path("cut.gif"))) << f.Log();
  EXPECT_EQ(g, nullptr);
  // Makes sure that the failure came late enough: with fewer than two grids made, the check that
  // all are freed would prove little.
  EXPECT_EQ(f.counts->grids_made, 2);  // the model grid and the raster
  EXPECT_TRUE(f.AllFreed());
  f.Free(g);
}

}  // namespace
}  // namespace tavro
