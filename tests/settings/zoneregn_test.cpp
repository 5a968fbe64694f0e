#include "settings/zoneregn.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <random>
#include <vector>

#include "settings/grid_fixture.h"

namespace tavro {
namespace {

using test::kNodata;
using test::test_grid;

TEST(FindColumnRanges, FirstAndLastCatchmentColumnPerRow) {
  test_grid z({{kNodata, 1, kNodata, 2}, {kNodata, kNodata, kNodata, kNodata}, {0, 0, 0, kNodata}});
  std::vector<column_range> ranges(4);
  FindColumnRanges(z.g(), 3, 4, kNodata, ranges.data());
  EXPECT_EQ(ranges[1].first, 2);
  EXPECT_EQ(ranges[1].last, 4);
  EXPECT_EQ(ranges[2].first, 0);  // no loop enters this row
  EXPECT_EQ(ranges[2].last, -1);
  EXPECT_EQ(ranges[3].first, 1);
  EXPECT_EQ(ranges[3].last, 3);
}

// Decodes a helper row back into the cells it describes.
std::vector<double> DecodeHelperRow(const std::vector<double>& entries, int used) {
  std::vector<double> cells(static_cast<std::size_t>(entries[0]), kNodata);
  for (int k = 1; 2 * k < used; ++k) cells.insert(cells.end(), static_cast<std::size_t>(entries[2 * k]), entries[2 * k - 1]);
  return cells;
}

TEST(HelperRunLengths, PiecesOfARowNeverOverflowIt) {
  // [0, nodata, 0]: three runs need seven entries, more than the row's four.
  {
    const double row[] = {0, 0, kNodata, 0};
    std::vector<double> out(HelperRowEntries(3) + 1, 12345);
    const int used = HelperRunLengths(row, 3, kNodata, out.data());
    EXPECT_EQ(used, 7);
    EXPECT_EQ(std::vector<double>(out.begin(), out.begin() + 7),
              (std::vector<double>{0, 0, 1, kNodata, 1, 0, 1}));
    EXPECT_EQ(out[7], 12345);  // nothing written behind the row's entries
  }
  {
    const double row[] = {0, kNodata, kNodata, 0, 0, 0};
    std::vector<double> out(HelperRowEntries(5));
    EXPECT_EQ(HelperRunLengths(row, 5, kNodata, out.data()), 3);
    EXPECT_EQ(out, (std::vector<double>{2, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0}));
  }
  // Random rows, alternating at every cell in the worst case: the entries fit
  // and describe the row again.
  std::mt19937 random(7);
  for (int trial = 0; trial < 200; ++trial) {
    const int ncols = 1 + static_cast<int>(random() % 40);
    std::vector<double> row(ncols + 1, 0);
    for (int c = 1; c <= ncols; ++c) row[c] = (random() % 2) ? 0 : kNodata;
    if (trial == 0)
      for (int c = 1; c <= ncols; ++c) row[c] = c % 2 ? 0 : kNodata;
    std::vector<double> out(HelperRowEntries(ncols) + 1, 777);
    const int used = HelperRunLengths(row.data(), ncols, kNodata, out.data());
    ASSERT_LE(used, HelperRowEntries(ncols));
    EXPECT_EQ(out[HelperRowEntries(ncols)], 777);
    EXPECT_EQ(DecodeHelperRow(out, used), std::vector<double>(row.begin() + 1, row.end()));
  }
}

TEST(RankRegionGrid, AscendingCodesMeansAndFaults) {
  test_grid zones({{1, 1, 1}, {1, kNodata, 1}});
  test_grid regions({{7, 7, 3.9}, {7, 5, 3}});  // 3.9 is region 3; (2,2) lies outside
  const region_ranking r = RankRegionGrid(zones.g(), regions.g(), 2, 3, kNodata);
  ASSERT_EQ(r.fault, region_ranking_fault::kNone);
  EXPECT_EQ(r.count, 2);
  EXPECT_EQ(r.codes, (std::vector<int>{3, 7}));
  EXPECT_EQ(r.largest_code, 7);
  EXPECT_EQ(r.code_index[3], 1);
  EXPECT_EQ(r.code_index[7], 2);
  EXPECT_EQ(r.code_index[5], 0);
  // Region 3: cells (1,3), (2,3); region 7: (1,1), (1,2), (2,1).
  EXPECT_EQ(r.table[1].code, 1.5);        // mean row
  EXPECT_EQ(r.table[1].weighted_cells, 1);  // mean row truncated
  EXPECT_EQ(r.table[1].area_share, 3.0);  // mean column
  EXPECT_EQ(r.table[1].second_weighted_cells, 2.0);
  EXPECT_NEAR(r.table[2].code, 4.0 / 3, 1e-15);
  EXPECT_NEAR(r.table[2].area_share, 4.0 / 3, 1e-15);
  EXPECT_EQ(r.table[2].cell_count, 1);  // mean column truncated
  EXPECT_EQ(r.table[2].second_weighted_cells, 3.0);

  test_grid hole({{7, kNodata, 3}, {7, 5, 3}});
  EXPECT_EQ(RankRegionGrid(zones.g(), hole.g(), 2, 3, kNodata).fault,
            region_ranking_fault::kCodeOutOfRange);
  test_grid zero({{7, 0, 3}, {7, 5, 3}});
  EXPECT_EQ(RankRegionGrid(zones.g(), zero.g(), 2, 3, kNodata).fault,
            region_ranking_fault::kCodeOutOfRange);
  test_grid many({{1, 2, 3}, {4, 5, 6}});
  EXPECT_EQ(RankRegionGrid(zones.g(), many.g(), 2, 3, kNodata, 4).fault,
            region_ranking_fault::kTooManyRegions);
  EXPECT_EQ(RegionCodeOf(32767.9), 32767);
  EXPECT_EQ(RegionCodeOf(32768), -1);
  EXPECT_EQ(RegionCodeOf(0.99), -1);
}

// The weights of a grid, with every grid of the region count.
struct weight_run {
  test_grid r2, r3, w1, w2, w3;
  weight_run(test_grid& zones, test_grid& regions, double m, int count,
             std::vector<column_range>& ranges)
      : r2(zones.nrows, zones.ncols, -1), r3(zones.nrows, zones.ncols, -1),
        w1(zones.nrows, zones.ncols, -1), w2(zones.nrows, zones.ncols, -1),
        w3(zones.nrows, zones.ncols, -1) {
    FindColumnRanges(zones.g(), zones.nrows, zones.ncols, kNodata, ranges.data());
    ComputeRegionWeightGrids(zones.g(), ranges.data(), zones.nrows, zones.ncols, kNodata, m,
                             count, {regions.g(), r2.g(), r3.g(), w1.g(), w2.g(), w3.g()});
  }
};

// Two regions side by side, a transition distance of three cells: a cell d
// cells from the other region weighs its own region d / 6 + 0.5 (1 from
// three cells on), the other region the rest.
TEST(RegionWeights, TwoRegionStripByHand) {
  const int ncols = 10;
  for (int nrows : {1, 4}) {
    test_grid zones(nrows, ncols, 1);
    test_grid regions(nrows, ncols, 1);
    for (int r = 1; r <= nrows; ++r)
      for (int c = 6; c <= ncols; ++c) regions.at(r, c) = 2;
    std::vector<column_range> ranges(nrows + 1);
    weight_run w(zones, regions, 3.0, 2, ranges);
    //                      column: 1  2  3    4        5        6        7        8  9  10
    const double own[ncols] = {1, 1, 1, 5.0 / 6, 4.0 / 6, 4.0 / 6, 5.0 / 6, 1, 1, 1};
    const int other[ncols] = {0, 0, 2, 2, 2, 1, 1, 1, 0, 0};
    for (int r = 1; r <= nrows; ++r) {
      for (int c = 1; c <= ncols; ++c) {
        EXPECT_NEAR(w.w1.at(r, c), own[c - 1], 1e-15) << r << "," << c;
        EXPECT_NEAR(w.w2.at(r, c), 1 - own[c - 1], 1e-15) << r << "," << c;
        EXPECT_EQ(w.r2.at(r, c), other[c - 1]) << r << "," << c;
      }
    }
  }
}

TEST(RegionWeights, OutsideTheCatchmentAndOneRegion) {
  test_grid zones({{1, 1, kNodata}, {1, 1, 1}});
  test_grid regions({{4, 4, 4}, {4, 4, 4}});
  std::vector<column_range> ranges(3);
  weight_run w(zones, regions, 2.0, 1, ranges);
  EXPECT_EQ(regions.at(1, 3), kNodata);  // the region grid follows the catchment
  EXPECT_EQ(w.w1.at(1, 3), -1);          // outside the ranges: untouched
  for (auto [r, c] : {std::pair{1, 1}, {1, 2}, {2, 1}, {2, 3}}) EXPECT_EQ(w.w1.at(r, c), 1.0);
  // A zone cell inside a row's range but outside the catchment gets nodata.
  test_grid gap({{1, kNodata, 1}});
  test_grid gap_regions({{1, 1, 2}});
  std::vector<column_range> gap_ranges(2);
  weight_run g(gap, gap_regions, 3.0, 2, gap_ranges);
  EXPECT_EQ(g.w1.at(1, 2), kNodata);
  EXPECT_EQ(g.w2.at(1, 2), kNodata);
  EXPECT_EQ(g.r2.at(1, 2), kNodata);
  // Region 2 at distance 2 from (1,1): 2/6 + 0.5.
  EXPECT_NEAR(g.w1.at(1, 1), 2.0 / 6 + 0.5, 1e-15);
}

// Three regions meeting at a cell: the weights follow the distances to the
// nearest cell of each other region, worked out by hand.
TEST(RegionWeights, ThreeRegionsByHand) {
  // Region 1 everywhere, region 2 one cell east of (3,3), region 3 two cells
  // north of it.
  test_grid zones(5, 5, 1);
  test_grid regions(5, 5, 1);
  regions.at(3, 4) = 2;
  regions.at(1, 3) = 3;
  std::vector<column_range> ranges(6);
  const double m = 3;
  weight_run w(zones, regions, m, 3, ranges);
  // Row 1 is searched first, so region 3 (2 cells north) becomes the cell's
  // second region and region 2 (1 cell east) its third: F = 2, G = 1,
  // h0 = m - min(F, G) = 2, c = (0.9 - 0.5 cos(min(h0, F + m, G + m) / m * pi/2)) / 2m
  // = (0.9 - 0.5 cos 60°) / 6, and the weights are 1/h0 - c, 1/(F + m) - c,
  // 1/(G + m) - c over their sum.
  const double c = (0.9 - 0.5 * std::cos(2.0 / 3 * 1.5707963)) / 6;
  EXPECT_NEAR(c, 0.65 / 6, 1e-8);
  const double t1 = 1.0 / 2 - c, t2 = 1.0 / 5 - c, t3 = 1.0 / 4 - c;
  const double s = t1 + t2 + t3;
  EXPECT_EQ(w.r2.at(3, 3), 3);
  EXPECT_EQ(w.r3.at(3, 3), 2);
  EXPECT_NEAR(w.w1.at(3, 3), t1 / s, 1e-12);
  EXPECT_NEAR(w.w2.at(3, 3), t2 / s, 1e-12);
  EXPECT_NEAR(w.w3.at(3, 3), t3 / s, 1e-12);
  // Every cell's weights add up to 1 and lie within 0..1.
  for (int r = 1; r <= 5; ++r) {
    for (int col = 1; col <= 5; ++col) {
      const double sum = w.w1.at(r, col) + w.w2.at(r, col) + w.w3.at(r, col);
      EXPECT_NEAR(sum, 1, 1e-12) << r << "," << col;
      for (double v : {w.w1.at(r, col), w.w2.at(r, col), w.w3.at(r, col)}) {
        EXPECT_GE(v, 0);
        EXPECT_LE(v, 1);
      }
    }
  }
}

TEST(RegionWeights, ThreadCountDoesNotMatter) {
  test_grid zones(60, 50, 1);
  test_grid regions(60, 50, 1);
  std::mt19937 random(3);
  for (int r = 1; r <= 60; ++r)
    for (int c = 1; c <= 50; ++c) {
      regions.at(r, c) = 1 + (r / 15 + c / 17) % 4;
      if (random() % 13 == 0) zones.at(r, c) = kNodata;
    }
  std::vector<column_range> ranges(61);
  const int threads = omp_get_max_threads();
  omp_set_num_threads(1);
  test_grid regions_copy = regions;
  weight_run one(zones, regions_copy, 4.5, 4, ranges);
  omp_set_num_threads(8);
  weight_run eight(zones, regions, 4.5, 4, ranges);
  omp_set_num_threads(threads);
  EXPECT_EQ(one.w1.cells, eight.w1.cells);
  EXPECT_EQ(one.w2.cells, eight.w2.cells);
  EXPECT_EQ(one.w3.cells, eight.w3.cells);
  EXPECT_EQ(one.r2.cells, eight.r2.cells);
  EXPECT_EQ(one.r3.cells, eight.r3.cells);
}

}  // namespace
}  // namespace tavro
