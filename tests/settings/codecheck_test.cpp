// The code-check kernels on plain grids: which cells are checked, which are
// replaced, and the same result on 1 and 8 threads.
#include "settings/codecheck.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <limits>
#include <vector>

#include "settings/grid_fixture.h"

namespace tavro {
namespace {

constexpr double N = -9999;

// A test grid of rows x cols from values row by row.
struct small_grid : test::test_grid {
  small_grid(int rows, int cols, const std::vector<double>& values) : test_grid(rows, cols, 0) {
    for (int r = 1; r <= rows; ++r)
      for (int c = 1; c <= cols; ++c) at(r, c) = values[static_cast<std::size_t>((r - 1) * cols + c - 1)];
  }
  std::vector<double> Cells() {
    std::vector<double> out;
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c) out.push_back(at(r, c));
    return out;
  }
};

TEST(codecheck, IrrigationCellsWithoutCodePassAndKeepTheirValue) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  small_grid zones(2, 3, {1, 1, 1, 1, 1, N});
  small_grid codes(2, 3, {0, -3, 7, 4, 7.5, nan});  // the NaN lies outside the catchment
  const std::vector<int> table = {0, 7, 4};  // positions 1 and 2
  EXPECT_EQ(FindUnknownCode(codes.g(), zones.g(), 2, 3, N, table, true).row, 0);
  ReplaceCodesByPositions(codes.g(), 2, 3, table, true);
  const std::vector<double> cells = codes.Cells();
  EXPECT_EQ(std::vector<double>(cells.begin(), cells.begin() + 5), (std::vector<double>{0, -3, 1, 2, 1}));
  EXPECT_TRUE(std::isnan(cells[5]));

  // Without the irrigation rule 0 is a code like any other.
  const code_cell bad = FindUnknownCode(codes.g(), zones.g(), 2, 3, N, table, false);
  EXPECT_EQ(bad.row, 1);
  EXPECT_EQ(bad.column, 1);
  EXPECT_EQ(bad.value, 0);
}

TEST(codecheck, EmptyTableFailsOnTheFirstCheckedCellAndNaNIsNoCode) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  small_grid zones(2, 2, {N, 1, 1, 1});
  small_grid codes(2, 2, {5, 3, 3, 3});
  const code_cell empty = FindUnknownCode(codes.g(), zones.g(), 2, 2, N, {0}, false);
  EXPECT_EQ(empty.row, 1);
  EXPECT_EQ(empty.column, 2);
  codes.at(2, 1) = nan;
  const code_cell not_a_code = FindUnknownCode(codes.g(), zones.g(), 2, 2, N, {0, 3}, false);
  EXPECT_EQ(not_a_code.row, 2);
  EXPECT_EQ(not_a_code.column, 1);
  int code = 0;
  EXPECT_FALSE(TruncatedCode(1e12, code));
  EXPECT_TRUE(TruncatedCode(-3.7, code));
  EXPECT_EQ(code, -3);
}

// Codes with a fraction in the catchment, counted, the first in row order;
// with positive_only cells of 0 or less hold no code.
TEST(codecheck, FractionalCodesAreCountedInTheCatchmentOnly) {
  small_grid zones(3, 3, {1, 1, N, 1, 1, 1, 1, 1, 1});
  small_grid codes(3, 3, {2, 4, 2.5,  // outside the catchment
                          -0.5, 3, 7.25, 1, 1e9 + 0.5, 6});
  long count = 0;
  code_cell first = FindFractionalCode(codes.g(), zones.g(), 3, 3, N, false, count);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(first.row, 2);
  EXPECT_EQ(first.column, 1);
  EXPECT_EQ(first.value, -0.5);
  first = FindFractionalCode(codes.g(), zones.g(), 3, 3, N, true, count);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(first.column, 3);
  codes.at(2, 3) = 7;
  codes.at(3, 2) = 1e9;
  first = FindFractionalCode(codes.g(), zones.g(), 3, 3, N, true, count);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(first.row, 0);
}

TEST(codecheck, SameResultOnOneAndEightThreads) {
  const int rows = 300, cols = 200;
  std::vector<double> values, zone_values;
  for (int i = 0; i < rows * cols; ++i) {
    values.push_back(10 * (i % 7 + 1) + (i % 3) * 0.25);
    zone_values.push_back(i % 11 == 0 ? N : 1);
  }
  values[static_cast<std::size_t>(250 * cols + 18)] = 99;  // the only unknown catchment code
  ASSERT_EQ(zone_values[static_cast<std::size_t>(250 * cols + 18)], 1);
  values[static_cast<std::size_t>(120 * cols + 2)] = 98;   // unknown, but outside the catchment
  ASSERT_EQ(zone_values[static_cast<std::size_t>(120 * cols + 2)], N);
  const std::vector<int> table = {0, 70, 60, 50, 40, 30, 20, 10};
  std::vector<double> results[2];
  code_cell bad[2];
  const int threads[2] = {1, 8};
  for (int t = 0; t < 2; ++t) {
    omp_set_num_threads(threads[t]);
    small_grid zones(rows, cols, zone_values);
    small_grid codes(rows, cols, values);
    bad[t] = FindUnknownCode(codes.g(), zones.g(), rows, cols, N, table, false);
    ReplaceCodesByPositions(codes.g(), rows, cols, table, false);
    results[t] = codes.Cells();
  }
  EXPECT_EQ(bad[0].row, 251);
  EXPECT_EQ(bad[0].column, 19);
  EXPECT_EQ(bad[1].row, bad[0].row);
  EXPECT_EQ(bad[1].column, bad[0].column);
  EXPECT_EQ(results[0], results[1]);
  EXPECT_EQ(results[0][1], 6);  // 20.25: code 20, at position 6
}

}  // namespace
}  // namespace tavro
