/*
 * Checks the grid calculations for slope and aspect, averages of neighbouring cells, cell sizes
 * and corner coordinates against results worked out by hand, and slope and aspect also against
 * gdaldem. Grids are built as test_grid objects, addressed by row and column from 1 with row 1 in
 * the north, and handed to the functions through g(). Output grids are filled beforehand, so a
 * cell that was not written shows up. The thread test changes the OpenMP thread count, which is
 * shared with later tests, and therefore puts it back.
 */
#include "settings/workgrid.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "settings/grid_fixture.h"
#include "support/test_support.h"

namespace tavro {
namespace {

using test::ascii_grid;
using test::kNodata;
using test::ReadAsciiGrid;
using test::test_grid;

// Slope and aspect of analytic planes z = a x + b y (x east, y north).
TEST(SlopeAndAspect, AnalyticPlanes) {
  const double cs = 25;
  const struct {
    const char* name;
    // Aspect is the compass direction in which the plane falls, clockwise from north, so the signs
    // are opposite to the gradient. With a = 0.2 and b = -0.1 it falls 0.2 to the west and 0.1 to
    // the north: atan(2) = 63.4 degrees west of north, or 296.6.
    double a, b;  // dz/dx east, dz/dy north
    double slope, aspect;
  } cases[] = {
      {"falling to the east, gradient 1", -1, 0, 45, 90},
      {"falling to the north", 0, -1, 45, 0},
      {"falling to the south", 0, 1, 45, 180},
      {"falling to the west", 1, 0, 45, 270},
      {"flat", 0, 0, 0, 0},
      {"falling to the north-east", -0.3, -0.3, std::atan(0.3 * std::sqrt(2.0)) * kDegreesPerRadian, 45},
      {"falling to the south-west, steep", 2, 2, std::atan(2 * std::sqrt(2.0)) * kDegreesPerRadian, 225},
      {"falling to the south-east", -0.5, 0.5 * std::sqrt(3.0), std::atan(1.0) * kDegreesPerRadian, 150},
      {"falling to the north-west", 0.2, -0.1, std::atan(std::sqrt(0.05)) * kDegreesPerRadian,
       360 - std::atan(2.0) * kDegreesPerRadian},
  };
  // The degrees per radian are 57.29577951307855, 4e-12 short of 180 / pi.
  for (const auto& c : cases) {
    // Neighbours of a cell at the origin; north is +y.
    const slope_aspect v = SlopeAndAspect(c.b * cs, -c.b * cs, -c.a * cs, c.a * cs, cs);
    EXPECT_NEAR(v.slope, c.slope, 1e-10) << c.name;
    EXPECT_NEAR(v.aspect, c.aspect, 1e-10) << c.name;
  }
}

TEST(SlopeAndAspect, BordersAndGapsAreNodata) {
  test_grid dem(4, 5, 0);
  for (int r = 1; r <= 4; ++r)
    for (int c = 1; c <= 5; ++c) dem.at(r, c) = 10.0 * c;  // rises to the east
  // The hole spoils its four direct neighbours. (1,4) and (2,5) are border cells anyway, so (2,3)
  // and (3,4) are the ones that only the hole turns to nodata.
  dem.at(2, 4) = kNodata;
  test_grid slope(4, 5, 1), aspect(4, 5, 1);
  ComputeSlopeAndAspect(dem.g(), 4, 5, 10, kNodata, slope.g(), aspect.g());
  for (int r = 1; r <= 4; ++r) {
    for (int c = 1; c <= 5; ++c) {
      const bool border = r == 1 || r == 4 || c == 1 || c == 5;
      // Cells whose four neighbours include (2,4); the cell itself is not tested.
      const bool gap = (r == 2 && (c == 3 || c == 5)) || (r == 3 && c == 4) || (r == 1 && c == 4);
      if (border || gap) {
        EXPECT_EQ(slope.at(r, c), kNodata) << r << "," << c;
        EXPECT_EQ(aspect.at(r, c), kNodata) << r << "," << c;
      } else {
        // The ground rises by 10 per column at a cell size of 10, a gradient of 1 and thus 45
        // degrees; it falls to the west, hence 270.
        EXPECT_NEAR(slope.at(r, c), 45, 1e-10) << r << "," << c;
        EXPECT_NEAR(aspect.at(r, c), 270, 1e-10) << r << "," << c;
      }
    }
  }
  // Its neighbours to the west and east hold 30 and 50, and (50 - 30) / 20 is again 1.
  EXPECT_NEAR(slope.at(2, 4), 45, 1e-10);  // the nodata centre cell itself is computed
}

// GDAL's Zevenbergen-Thorne slope and aspect use the same four neighbours:
// on interior cells with four valid, non-flat neighbours they agree to the
// Float32 precision of GDAL's output. GDAL reads the ASCII elevations as
// Float32, so they are compared on the elevations rounded alike.
TEST(SlopeAndAspect, AgreesWithGdaldemOnTheHuagrahumaDem) {
  if (!test::HaveProgram("gdaldem")) GTEST_SKIP() << "gdaldem is not installed";
  test::scratch_dir dir;
  const std::string dem_path = test::DataPath("settings/huagra_dem.asc");
  for (const char* mode : {"slope", "aspect"}) {
    const auto run = test::RunShell(std::string("gdaldem ") + mode + " -q -alg ZevenbergenThorne -of EHdr '" +
                                    dem_path + "' '" + (dir / (std::string(mode) + ".bil")) + "'");
    ASSERT_EQ(run.exit_code, 0) << run.output;
  }
  const ascii_grid file = ReadAsciiGrid(dem_path);
  test_grid dem(file.nrows, file.ncols, 0);
  for (int r = 1; r <= file.nrows; ++r)
    for (int c = 1; c <= file.ncols; ++c) dem.at(r, c) = static_cast<float>(file.at(r, c));
  test_grid slope(file.nrows, file.ncols, 0), aspect(file.nrows, file.ncols, 0);
  ComputeSlopeAndAspect(dem.g(), file.nrows, file.ncols, file.cellsize, file.nodata, slope.g(),
                        aspect.g());

  // The .bil file is read as bare 4-byte floats, row after row without a header. A file that is
  // too short makes the read fail, which good() then reports.
  const auto read_bil = [&](const std::string& name) {
    std::vector<float> values(static_cast<std::size_t>(file.nrows * file.ncols));
    std::ifstream in(dir / name, std::ios::binary);
    in.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(values.size() * 4));
    EXPECT_TRUE(in.good()) << name;
    return values;
  };
  const std::vector<float> gdal_slope = read_bil("slope.bil");
  const std::vector<float> gdal_aspect = read_bil("aspect.bil");
  int compared = 0;
  for (int r = 2; r < file.nrows; ++r) {
    for (int c = 2; c < file.ncols; ++c) {
      // This skips a cell as soon as one of the two pairs is equal, so cells falling exactly along
      // a row or column are left out as well as flat ones.
      if (dem.at(r, c - 1) == dem.at(r, c + 1) || dem.at(r - 1, c) == dem.at(r + 1, c)) continue;
      // Cells count from 1 but the vector from 0: with 5 columns, cell (2,2) is element 6.
      const std::size_t i = static_cast<std::size_t>((r - 1) * file.ncols + c - 1);
      EXPECT_NEAR(slope.at(r, c), gdal_slope[i], 1e-4) << r << "," << c;
      double diff = std::fabs(aspect.at(r, c) - gdal_aspect[i]);
      // Directions wrap at 360: 359.99996 and 0.00001 differ by 0.00005, not by nearly 360.
      diff = std::min(diff, 360 - diff);
      EXPECT_LT(diff, 1e-4) << r << "," << c << ": " << aspect.at(r, c) << " " << gdal_aspect[i];
      ++compared;
    }
  }
  // Guards against a loop that skips nearly everything and so passes without having compared much.
  EXPECT_GT(compared, 1000);
}

TEST(SlopeAndAspect, ThreadCountDoesNotMatter) {
  const ascii_grid file = ReadAsciiGrid(test::DataPath("settings/huagra_dem.asc"));
  test_grid dem(file.nrows, file.ncols, 0);
  for (int r = 1; r <= file.nrows; ++r)
    for (int c = 1; c <= file.ncols; ++c) dem.at(r, c) = file.at(r, c);
  test_grid s1(file.nrows, file.ncols, 0), a1 = s1, s8 = s1, a8 = s1;
  const int threads = omp_get_max_threads();
  omp_set_num_threads(1);
  ComputeSlopeAndAspect(dem.g(), file.nrows, file.ncols, 25, kNodata, s1.g(), a1.g());
  omp_set_num_threads(8);
  ComputeSlopeAndAspect(dem.g(), file.nrows, file.ncols, 25, kNodata, s8.g(), a8.g());
  // Restored before the checks, so that later tests run with the former number of threads whatever
  // the outcome.
  omp_set_num_threads(threads);
  // The cells are compared exactly, without a tolerance: each cell's result must not depend on how
  // the rows are shared out.
  EXPECT_EQ(s1.cells, s8.cells);
  EXPECT_EQ(a1.cells, a8.cells);
}

TEST(MeanOfValidNeighbours, ValuesAndDirections) {
  const auto mean = [](std::vector<double> ring, bool directions, bool& found) {
    // The eight neighbours of (2,2) in reading order, centre excluded.
    test_grid g(3, 3, kNodata);
    int k = 0;
    for (int r = 1; r <= 3; ++r)
      for (int c = 1; c <= 3; ++c)
        if (!(r == 2 && c == 2)) g.at(r, c) = ring[static_cast<std::size_t>(k++)];
    return MeanOfValidNeighbours(g.g(), 3, 3, 2, 2, kNodata, directions, found);
  };
  const double n = kNodata;
  const struct {
    const char* name;
    // With directions set, the angles are averaged as directions on a circle. 350 and 10 give 0,
    // where the arithmetic mean would be 180; 90 and 270 cancel, which gives 0 with found still
    // true.
    std::vector<double> ring;
    bool directions;
    double expected;
    bool found;
  } cases[] = {
      {"arithmetic mean of the valid ones", {1, 2, n, n, 6, n, n, n}, false, 3, true},
      {"none valid", {n, n, n, n, n, n, n, n}, false, n, false},
      {"350 and 10 point north", {350, n, n, n, n, n, n, 10}, true, 0, true},
      {"90 and 270 cancel: flat", {90, 270, n, n, n, n, n, n}, true, 0, true},
      {"four opposite pairs cancel", {0, 90, 180, 270, n, n, n, n}, true, 0, true},
      {"a cluster around west", {260, 280, 270, n, n, n, n, n}, true, 270, true},
      {"three directions", {0, 90, n, n, n, n, n, n}, true, 45, true},
      {"just west of north", {355, 350, 345, n, n, n, n, n}, true, 350, true},
  };
  for (const auto& c : cases) {
    // Starts as the opposite of the expected flag, so the case fails if the function leaves it
    // unset.
    bool found = !c.found;
    const double value = mean(c.ring, c.directions, found);
    EXPECT_EQ(found, c.found) << c.name;
    EXPECT_NEAR(value, c.expected, 1e-9) << c.name;
    if (c.directions) {
      // The tolerance above would let a tiny negative angle pass for 0; the range 0 to below 360
      // is therefore checked separately.
      EXPECT_GE(value, 0) << c.name;
      EXPECT_LT(value, 360) << c.name;
    }
  }
  // At a corner only the neighbours inside the grid count.
  test_grid g(2, 2, 4);
  g.at(1, 2) = 8;
  bool found = false;
  // The neighbours are 8, 4 and 4, which gives 16 / 3. With the centre cell included it would be
  // 20 / 4 = 5.
  EXPECT_DOUBLE_EQ(MeanOfValidNeighbours(g.g(), 2, 2, 1, 1, kNodata, false, found), 16.0 / 3);
}

TEST(DeriveCellSizes, GivenAndDerivedSizes) {
  const double cs = 25;
  const auto F = cell_size_fault::kNone;
  const struct {
    const char* name;
    bool x_given;
    double x;
    bool y_given;
    double y;
    bool area_given;
    double area;
    // The values are x, y, relative_area, product_ratio and fault. The ratio is x * y / cs², here
    // 20 * 50 / 625 = 1.6, and stays 0 unless both sizes are given. A missing size follows from
    // the area: 625 * 0.8 / 20 = 25. With neither size given, both are cs * sqrt(area), as 25 *
    // sqrt(0.25) = 12.5.
    cell_sizes expected;
  } cases[] = {
      {"nothing given", false, 0, false, 0, false, 1, {25, 25, 1, 0, F}},
      {"only a relative area", false, 0, false, 0, true, 0.25, {12.5, 12.5, 0.25, 0, F}},
      {"both sizes", true, 20, true, 50, false, 0, {20, 50, 1.6, 1.6, F}},
      // One size alone: the relative area assumed is 1, never 0.
      {"x alone", true, 20, false, 0, false, 1, {20, 31.25, 1, 0, F}},
      {"y alone", false, 0, true, 50, false, 1, {12.5, 50, 1, 0, F}},
      {"x with a relative area", true, 20, false, 0, true, 0.8, {20, 25, 0.8, 0, F}},
      {"all three agree", true, 20, true, 50, true, 1.6 + 0.9e-5, {20, 50, 1.6 + 0.9e-5, 1.6, F}},
      {"area too large", true, 20, true, 50, true, 1.6 + 2e-5,
       {20, 50, 1.6 + 2e-5, 1.6, cell_size_fault::kAreaMismatch}},
      // The difference counts in both directions.
      {"area too small", true, 20, true, 50, true, 1.6 - 2e-5,
       {20, 50, 1.6 - 2e-5, 1.6, cell_size_fault::kAreaMismatch}},
      {"zero x", true, 0, true, 50, false, 0, {0, 50, 0, 0, cell_size_fault::kZeroX}},
      {"zero y", false, 0, true, 0, false, 1, {0, 0, 1, 0, cell_size_fault::kZeroY}},
  };
  for (const auto& c : cases) {
    const cell_sizes s = DeriveCellSizes(c.x_given, c.x, c.y_given, c.y, c.area_given, c.area, cs);
    EXPECT_EQ(s.fault, c.expected.fault) << c.name;
    // For a faulty case only the kind of fault is compared; the other numbers in its table row are
    // not.
    if (s.fault != cell_size_fault::kNone) continue;
    EXPECT_NEAR(s.x, c.expected.x, 1e-12) << c.name;
    EXPECT_NEAR(s.y, c.expected.y, 1e-12) << c.name;
    EXPECT_NEAR(s.relative_area, c.expected.relative_area, 1e-12) << c.name;
    EXPECT_NEAR(s.product_ratio, c.expected.product_ratio, 1e-12) << c.name;
    // Looser than the checks above, because a given area may differ slightly from the product: in
    // "all three agree" it is off by 0.9e-5 and still accepted.
    EXPECT_NEAR(s.x * s.y / (cs * cs), s.relative_area, 1e-4) << c.name;
  }
}

TEST(ComputeCoordinates, UniformLowerLeftCorners) {
  test_grid zones(3, 4, 1);
  zones.at(1, 1) = kNodata;
  // Element 0 is a placeholder, as rows count from 1. Row 1 starts at column 2, yet cell (1,1) is
  // expected to be nodata, so cells outside the range have to be written too.
  std::vector<column_range> ranges = {{}, {2, 4}, {1, 4}, {1, 4}};
  test_grid x(3, 4, 0), y(3, 4, 0);
  // Null pointers in place of the two size grids select the uniform cell size of 25.
  ComputeCoordinates(zones.g(), ranges.data(), 3, 4, 1000, 2000, 25, kNodata, nullptr, nullptr,
                     x.g(), y.g());
  for (int r = 1; r <= 3; ++r) {
    for (int c = 1; c <= 4; ++c) {
      if (r == 1 && c == 1) {
        EXPECT_EQ(x.at(r, c), kNodata);
        EXPECT_EQ(y.at(r, c), kNodata);
        continue;
      }
      EXPECT_EQ(x.at(r, c), 1000 + 25.0 * (c - 1));
      EXPECT_EQ(y.at(r, c), 2000 + 25.0 * (3 - r));  // row 3 is the bottom row
    }
  }
}

TEST(ComputeCoordinates, AccumulatedFromCellSizes) {
  // Columns 10, 20, 30, 40 wide in every row; rows 5 (top), 6, 7 (bottom)
  // high. Bottom row: catchment from column 2 on.
  const double n = kNodata;
  test_grid zones(3, 4, 1);
  zones.at(3, 1) = n;
  test_grid sx(3, 4, 0), sy(3, 4, 0);
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 4; ++c) {
      sx.at(r, c) = 10.0 * c;
      sy.at(r, c) = 4.0 + r;
    }
  sx.at(3, 1) = sy.at(3, 1) = n;  // outside the catchment: the model cell size counts
  std::vector<column_range> ranges = {{}, {1, 4}, {1, 4}, {2, 4}};
  test_grid x(3, 4, 0), y(3, 4, 0);
  ComputeCoordinates(zones.g(), ranges.data(), 3, 4, 100, 200, 25, n, sx.g(), sy.g(), x.g(),
                     y.g());
  // Bottom row: column 2 keeps 100 + 25, then +20, +30.
  EXPECT_EQ(x.at(3, 1), n);
  EXPECT_EQ(x.at(3, 2), 125);
  // Each corner adds the width of the column to its left: 125 + 20 = 145, then 145 + 30 = 175. The
  // 40 of the last column enters no corner, just as the height 5 of the top row enters no y.
  EXPECT_EQ(x.at(3, 3), 145);
  EXPECT_EQ(x.at(3, 4), 175);
  for (int c = 2; c <= 4; ++c) EXPECT_EQ(y.at(3, c), 200);
  // Upper rows: x from 100 at column 1, adding 10, 20, 30.
  for (int r = 1; r <= 2; ++r) {
    EXPECT_EQ(x.at(r, 1), 100);
    EXPECT_EQ(x.at(r, 2), 110);
    EXPECT_EQ(x.at(r, 3), 130);
    EXPECT_EQ(x.at(r, 4), 160);
  }
  // y adds the height of the cell below: 7 under row 2, then 6.
  for (int c = 2; c <= 4; ++c) {
    EXPECT_EQ(y.at(2, c), 207);
    EXPECT_EQ(y.at(1, c), 213);
  }
  // Column 1 accumulates as well; below (2,1) lies a cell outside the
  // catchment, which counts with the model cell size 25.
  EXPECT_EQ(y.at(2, 1), 225);
  EXPECT_EQ(y.at(1, 1), 231);
}

}  // namespace
}  // namespace tavro
