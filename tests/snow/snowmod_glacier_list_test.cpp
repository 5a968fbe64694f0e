// Glacier list and yearly re-sizing: the volume-area relation and the band
// weights against hand calculations, the invariants of the re-sizing (the
// placed area equals the target change, zero mass balance moves nothing,
// the mass-balance evaluation keeps each glacier's fraction-weighted sum),
// growth into neighbour cells with their firn, and the failures (a glacier
// in two subbasins, a band that cannot place its share).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "core/diaglog.h"
#include "snow/snowmod_glacier_list.h"
#include "support/diag_capture.h"

namespace tavro {
namespace {

constexpr double kNodata = -9999;

// A small basin: every grid over rows 1..n, columns 1..m; the zone and
// subbasin grids cover the whole rectangle (subbasin 1) unless a test
// changes them.
struct glacier_basin {
  glacier_basin(int rows, int columns, int firn_levels = 2)
      : nrows(rows), ncols(columns), levels(firn_levels) {
    for (grid* g : {&fraction, &code, &fraction_old, &code_old, &balance, &balance_old,
                    &firn_total, &zone, &subbasin, &elevation})
      *g = memory.matrix(1, nrows, 1, ncols, nrows);
    firn = memory.AllocateMatrix3D(1, nrows, 1, ncols, levels, nrows);
    Fill(zone, [](int, int) { return 1.0; });
    Fill(subbasin, [](int, int) { return 1.0; });
    Fill(code, [](int, int) { return kNodata; });
    Fill(firn_total, [](int, int) { return kNodata; });
  }
  ~glacier_basin() {
    for (grid g : {fraction, code, fraction_old, code_old, balance, balance_old, firn_total, zone,
                   subbasin, elevation})
      memory.FreeMatrix(g, 1, nrows, 1, ncols);
    memory.FreeMatrix3D(firn, 1, nrows);
  }
  void Fill(grid g, const std::function<double(int, int)>& f) {
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c) g[r][c] = f(r, c);
  }
  // A glacier of the given code on rows r0..r1, columns c0..c1.
  void Glacier(int code_value, int r0, int r1, int c0, int c1, double f) {
    for (int r = r0; r <= r1; ++r)
      for (int c = c0; c <= c1; ++c) {
        fraction[r][c] = f;
        code[r][c] = code_value;
        firn_total[r][c] = 0;
        for (int l = 0; l <= levels; ++l) firn[r][c][l] = 0;
      }
  }
  glacier_grid_views Views() {
    glacier_grid_views v;
    v.fraction = fraction;
    v.code = code;
    v.fraction_old = fraction_old;
    v.code_old = code_old;
    v.mass_balance = balance;
    v.mass_balance_old = balance_old;
    v.firn = firn;
    v.firn_total = firn_total;
    v.firn_levels = levels;
    v.zone = zone;
    v.subbasin = subbasin;
    v.elevation = elevation;
    v.nrows = nrows;
    v.ncols = ncols;
    v.nodata = kNodata;
    v.cell_size = 100;
    return v;
  }
  void SetUp(glacier_list& list, const glacier_list_parameters& p, diagnostics_log* diag) {
    list.Bind(Views(), p, diag);
    list.SetUp();
  }
  // Before the yearly re-sizing: the old fractions and codes.
  void KeepOld() {
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c) {
        fraction_old[r][c] = fraction[r][c];
        code_old[r][c] = code[r][c];
      }
  }
  double FractionSum(int code_value) const {
    double s = 0;
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c)
        if (code[r][c] == code_value) s += fraction[r][c];
    return s;
  }
  double WeightedBalance(int code_value, grid codes, grid fractions) const {
    double s = 0;
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c)
        if (codes[r][c] == code_value) s += fractions[r][c] * balance[r][c];
    return s;
  }

  memory_handling memory;
  int nrows;
  int ncols;
  int levels;
  grid fraction, code, fraction_old, code_old, balance, balance_old, firn_total, zone, subbasin,
      elevation;
  stack firn;
};

glacier_list_parameters Parameters(int bands, int extra) {
  glacier_list_parameters p;
  p.numElevBands = bands;
  p.extraWeightFactorBand0 = extra;
  return p;
}

// The 1 km² glacier of 100 cells of 100 m in a 12 x 12 basin, elevation
// rising by 10 m a row.
struct square_glacier : ::testing::Test {
  square_glacier() : basin(12, 12) {
    basin.Fill(basin.elevation, [](int r, int) { return 3000.0 - 10 * r; });
    basin.Fill(basin.fraction, [](int, int) { return 0.0; });
    basin.Fill(basin.balance, [](int, int) { return 0.0; });
    basin.Fill(basin.balance_old, [](int, int) { return 0.0; });
    basin.Glacier(7, 2, 11, 2, 11, 1.0);
  }
  glacier_basin basin;
  test::diag_capture diag;
  glacier_list list;
};

TEST_F(square_glacier, SetUpGivesTheVolumeOfTheAreaAndBandsOverTheCells) {
  basin.SetUp(list, Parameters(3, 1), &diag.log());
  ASSERT_EQ(list.Size(), 1);
  const glacier_record& g = list.Record(0);
  EXPECT_EQ(g.code, 7);
  EXPECT_EQ(g.cell_count, 100);
  EXPECT_NEAR(g.area, 1.0, 1e-12);
  EXPECT_NEAR(g.volume, 28.5, 1e-12);  // 28.5 * 1^1.36
  EXPECT_NEAR(g.old_area, 1.0, 1e-12);
  EXPECT_DOUBLE_EQ(g.min_elevation, 2890);
  EXPECT_DOUBLE_EQ(g.max_elevation, 2980);
  ASSERT_EQ(g.bands.size(), 3u);
  // Edge cells of a full square: its border ring, 36 cells.
  EXPECT_EQ(g.cells_in_bands, 36);
}

TEST(glacier_record_test, VolumeAreaRelationAndItsFloors) {
  glacier_record g(1, 1, 0, 1, 100, 28.5, 1.36, 0.0, 0.0);
  g.ComputeVolume();  // area 0 is floored at 0.01 km²
  EXPECT_NEAR(g.volume, 28.5 * std::pow(0.01, 1.36), 1e-12);
  EXPECT_NEAR(g.volume, 0.0543, 5e-5);
  g.volume = -3;  // a negative volume is floored at 0.0543
  g.ComputeArea();
  EXPECT_NEAR(g.area, 0.01, 1e-5);
  g.volume = 27.5;
  g.ComputeArea();
  EXPECT_NEAR(g.area, 0.97408, 1e-5);
  g.old_area = 1;
  g.ComputeCellsToChange();
  EXPECT_NEAR(g.cells_to_change, -2.5921, 1e-4);
}

// Three bands of ten changeable cells and an extra weight of 1: the bands
// weigh 6, 2 and 1, so each cell takes -2.5921 / 90; distributing it for
// H = 0, 1, 2 places the whole change, band by band in that ratio.
TEST(glacier_record_test, BandWeightsSixTwoOne) {
  glacier_record g(1, 3, 1, 1, 100, 28.5, 1.36, 1, 28.5);
  g.min_elevation = 0;
  g.max_elevation = 300;
  g.CreateBands();
  std::vector<double> fractions(30, 0.5);
  std::vector<double> codes(30, 1.0);
  for (int i = 0; i < 30; ++i) g.AddCellToBand(&fractions[i], &codes[i], 10.0 * i + 5);
  ASSERT_EQ(g.bands[0].cell_count, 10);
  ASSERT_EQ(g.bands[2].cell_count, 10);
  const double d = g.ComputeChangePerCellFor(true, -2.5921);
  EXPECT_NEAR(d, -0.028802, 1e-6);
  for (int h = 0; h < 3; ++h) g.DistributeChange(h, d);
  double band[3] = {0, 0, 0};
  for (int i = 0; i < 30; ++i) band[i / 10] += fractions[i] - 0.5;
  EXPECT_NEAR(band[0], 60 * d, 1e-12);
  EXPECT_NEAR(band[1], 20 * d, 1e-12);
  EXPECT_NEAR(band[2], 10 * d, 1e-12);
  EXPECT_NEAR(band[0] + band[1] + band[2], -2.5921, 1e-4);
}

struct band_case {
  const char* name;
  std::vector<double> fractions;
  double change_per_cell;
  std::vector<double> expected;  // fractions after
  std::vector<double> codes;     // codes after
  double rest;
  bool unplaced;
};

TEST(elevation_band_test, DistributeChangeCases) {
  const double x = kNoGlacierCode;
  const band_case cases[] = {
      {"even share", {0.5, 0.5}, 0.1, {0.6, 0.6}, {1, 1}, 0, false},
      {"a full cell passes its share on", {1.0, 0.2}, 0.2, {1.0, 0.6}, {1, 1}, 0, false},
      {"a melted cell leaves the glacier", {0.1, 0.8}, -0.3, {0, 0.3}, {x, 1}, 0, false},
      {"more loss than the band holds",
       {0.77, 0.34, 0.88, 0.57, 0.59, 0.1, 0.93, 0.26},
       -0.56,
       {0, 0, 0, 0, 0, 0, 0, 0},
       {x, x, x, x, x, x, x, x},
       -0.04,
       true},
  };
  for (const band_case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<double> f = k.fractions;
    std::vector<double> codes(f.size(), 1.0);
    elevation_band b;
    for (std::size_t i = 0; i < f.size(); ++i) b.AddCell(&f[i], &codes[i]);
    bool unplaced = false;
    const double rest = b.DistributeChange(k.change_per_cell, &unplaced);
    EXPECT_NEAR(rest, k.rest, 1e-9);
    EXPECT_EQ(unplaced, k.unplaced);
    for (std::size_t i = 0; i < f.size(); ++i) {
      EXPECT_NEAR(f[i], k.expected[i], 1e-12) << i;
      EXPECT_EQ(codes[i], k.codes[i]) << i;
    }
  }
}

TEST(elevation_band_test, CountingFlagsCellsThatCannotChange) {
  std::vector<double> f = {0.0, 0.5, 1.0};
  std::vector<double> codes(3, 1.0);
  elevation_band b;
  for (std::size_t i = 0; i < f.size(); ++i) b.AddCell(&f[i], &codes[i]);
  EXPECT_EQ(b.CountChangeableCells(0), 0);
  EXPECT_EQ(b.fixed, (std::vector<std::int32_t>{0, 0, 0}));
  EXPECT_EQ(b.CountChangeableCells(-1), 2);  // shrinking: not the empty cell
  EXPECT_EQ(b.fixed, (std::vector<std::int32_t>{1, 0, 0}));
  EXPECT_EQ(b.CountChangeableCells(std::nan("")), 0);
  EXPECT_EQ(b.fixed, (std::vector<std::int32_t>{1, 1, 1}));
}

// -850 mm of mass balance over the 1 km² glacier: 28.5 -> 27.5 (10^6 m³),
// 0.97408 km², 2.5921 cells to give up; the fractions lose exactly that.
TEST_F(square_glacier, ShrinkingPlacesTheTargetChange) {
  basin.SetUp(list, Parameters(3, 1), &diag.log());
  basin.Fill(basin.balance, [&](int r, int c) { return basin.code[r][c] == 7 ? -850.0 : 0.0; });
  basin.KeepOld();
  const double before = basin.FractionSum(7);
  list.AdjustAreas();
  const glacier_record& g = list.Record(0);
  EXPECT_NEAR(g.volume, 27.5, 1e-9);
  EXPECT_NEAR(g.cells_to_change, -2.5921, 1e-4);
  EXPECT_TRUE(diag.Find(kWarning, "too many iterations").empty());
  EXPECT_NEAR(basin.FractionSum(7) - before, g.cells_to_change, 1e-5);
  // Only edge cells lost area; the inner 8 x 8 cells are still full.
  for (int r = 3; r <= 10; ++r)
    for (int c = 3; c <= 10; ++c) ASSERT_EQ(basin.fraction[r][c], 1.0) << r << " " << c;
  // The lowest band (the bottom rows, weight 6) lost most.
  double bottom = 0;
  double top = 0;
  for (int c = 2; c <= 11; ++c) {
    bottom += 1 - basin.fraction[11][c];
    top += 1 - basin.fraction[2][c];
  }
  EXPECT_GT(bottom, top);

  // The mass balance of the area that changed hands stays with the glacier.
  const double weighted = basin.WeightedBalance(7, basin.code_old, basin.fraction_old);
  list.EvaluateMassBalance(-1);
  EXPECT_NEAR(basin.WeightedBalance(7, basin.code, basin.fraction), weighted, 1e-9);
}

TEST_F(square_glacier, ZeroMassBalanceInTheFirstYearMovesNoCell) {
  basin.SetUp(list, Parameters(3, 1), &diag.log());
  basin.KeepOld();
  list.AdjustAreas();
  for (int r = 1; r <= 12; ++r)
    for (int c = 1; c <= 12; ++c) {
      ASSERT_EQ(basin.fraction[r][c], basin.fraction_old[r][c]);
      ASSERT_EQ(basin.code[r][c], basin.code_old[r][c]);
    }
}

// A full glacier under firn grows: its edge cells are full, so the growth
// search takes neighbours. Pass 1 wants a neighbour without firn and finds
// none; pass 2 takes every empty neighbour, which gets the neighbour's firn
// total in level 0 and a third of it in each of the three layers.
TEST(glacier_growth_test, GrowthTakesNeighboursWithTheirFirn) {
  glacier_basin basin(7, 7, 3);
  basin.Fill(basin.elevation, [](int r, int c) { return 2000.0 + r + c; });
  basin.Fill(basin.fraction, [](int, int) { return 0.0; });
  basin.Fill(basin.balance, [](int, int) { return 0.0; });
  basin.Fill(basin.balance_old, [](int, int) { return 0.0; });
  basin.Glacier(3, 3, 5, 3, 5, 1.0);
  for (int r = 3; r <= 5; ++r)
    for (int c = 3; c <= 5; ++c) {
      basin.firn_total[r][c] = 90;
      basin.firn[r][c][0] = 90;
      for (int l = 1; l <= 3; ++l) basin.firn[r][c][l] = 30;
      basin.balance[r][c] = 2000;
    }
  test::diag_capture diag;
  glacier_list list;
  basin.SetUp(list, Parameters(1, 0), &diag.log());
  basin.KeepOld();
  const double before = basin.FractionSum(3);
  list.AdjustAreas();
  const glacier_record& g = list.Record(0);
  ASSERT_GT(g.cells_to_change, 0);
  EXPECT_TRUE(diag.Find(kWarning, "too many iterations").empty());
  EXPECT_NEAR(basin.FractionSum(3) - before, g.cells_to_change, 1e-5);
  // The north neighbour of the top row was taken with firn.
  EXPECT_EQ(basin.code[2][4], 3);
  EXPECT_GT(basin.fraction[2][4], 0);
  EXPECT_DOUBLE_EQ(basin.firn[2][4][0], 90);
  EXPECT_DOUBLE_EQ(basin.firn[2][4][1], 30);
  EXPECT_DOUBLE_EQ(basin.firn[2][4][3], 30);
  // Diagonal corners border no glacier cell and stay outside.
  EXPECT_EQ(basin.code[2][2], kNodata);
  EXPECT_FALSE(diag.Find(kDebug, "growing the glacier").empty());
}

TEST(glacier_growth_test, AGlacierWithoutRoomEndsWithTheWarning) {
  // The glacier fills the whole basin: nothing to take, nothing to fill.
  glacier_basin basin(3, 3);
  basin.Fill(basin.elevation, [](int r, int) { return 2000.0 + r; });
  basin.Fill(basin.balance_old, [](int, int) { return 0.0; });
  basin.Glacier(5, 1, 3, 1, 3, 1.0);
  basin.Fill(basin.balance, [](int, int) { return 3000.0; });
  test::diag_capture diag;
  glacier_list list;
  basin.SetUp(list, Parameters(2, 0), &diag.log());
  basin.KeepOld();
  list.AdjustAreas();
  EXPECT_EQ(diag.Find(kWarning, "There were too many iterations when trying to remove or add "
                                "glacier areas for glacier0")
                .size(),
            1u);
  EXPECT_DOUBLE_EQ(basin.FractionSum(5), 9.0);
}

// A band asked for more than its cells can take within five passes: the
// glacier's eight cells (one band) can take 3.82 cells of area, the year's
// growth asks 3.84. The band gives up with a rest; the log names the
// glacier and the band, and the next iteration places the rest elsewhere.
TEST(glacier_list_test, ABandThatCannotPlaceItsShareIsLogged) {
  glacier_basin basin(3, 10);
  basin.Fill(basin.elevation, [](int, int) { return 2500.0; });
  basin.Fill(basin.fraction, [](int, int) { return 0.0; });
  basin.Fill(basin.balance, [](int, int) { return 0.0; });
  basin.Fill(basin.balance_old, [](int, int) { return 0.0; });
  const double f[8] = {0.73, 0.68, 0.2, 0.47, 0.9, 0.23, 0.68, 0.29};
  basin.Glacier(6, 2, 2, 2, 9, 1.0);
  double sum = 0;
  for (int i = 0; i < 8; ++i) sum += basin.fraction[2][2 + i] = f[i];
  test::diag_capture diag;
  glacier_list list;
  basin.SetUp(list, Parameters(1, 0), &diag.log());
  // The mass balance that turns the volume into an area 3.84 cells larger.
  const glacier_record& g = list.Record(0);
  const double target_area = g.old_area + 3.84 * 1e4 / 1e6;
  const double dv = 28.5 * std::pow(target_area, 1.36) - g.old_volume;
  for (int c = 2; c <= 9; ++c) basin.balance[2][c] = dv / (sum * 1e4 / 1e6 / 1000 / kIceDensityRatio);
  basin.KeepOld();
  list.AdjustAreas();
  EXPECT_NEAR(list.Record(0).cells_to_change, 3.84, 1e-9);
  EXPECT_EQ(diag.Find(kWarning, "glacier 6 (list position 0): elevation band 0 could not place "
                                "its share of the area change within 5 passes")
                .size(),
            1u);
  EXPECT_NEAR(basin.FractionSum(6) - sum, 3.84, 1e-5);
}

TEST(glacier_list_test, AGlacierInTwoSubbasinsEndsWith84NamingTheCell) {
  glacier_basin basin(4, 4);
  basin.Fill(basin.elevation, [](int, int) { return 2500.0; });
  basin.Fill(basin.fraction, [](int, int) { return 0.0; });
  basin.Glacier(9, 2, 3, 2, 3, 0.5);
  basin.subbasin[3][3] = 2;
  test::diag_capture diag;
  glacier_list list;
  list.Bind(basin.Views(), Parameters(1, 0), &diag.log());
  try {
    list.Build();
    FAIL() << "no error";
  } catch (int code) {
    EXPECT_EQ(code, 84);
  }
  EXPECT_EQ(diag.Find(kFatal, "glacier 9 is located in more than one subbasin:\nFirst cell was "
                              "found in subbasin 1,\nwhereas the cell in row 3 and col 3 belongs "
                              "to subbasin 2.")
                .size(),
            1u);
}

// Mass-balance evaluation by hand: a glacier of two cells; the first left
// the glacier (0.5 of 40 mm), the second lost 0.25 of its 1.0 (at 20 mm).
// Shifted: 0.5 * 40 + 0.25 * 20 = 25 over the remaining 0.75: +33.33 mm.
TEST(glacier_list_test, MassBalanceOfLostAreaGoesToTheRemainingCells) {
  glacier_basin basin(1, 3);
  basin.Fill(basin.elevation, [](int, int c) { return 2000.0 + c; });
  basin.Fill(basin.fraction, [](int, int) { return 0.0; });
  basin.Glacier(4, 1, 1, 1, 2, 1.0);
  basin.fraction[1][1] = 0.5;
  glacier_list list;
  basin.SetUp(list, Parameters(1, 0), nullptr);
  basin.KeepOld();
  basin.balance[1][1] = 40;
  basin.balance[1][2] = 20;
  basin.balance[1][3] = 0;
  basin.fraction[1][1] = 0;
  basin.code[1][1] = kNoGlacierCode;
  basin.fraction[1][2] = 0.75;
  list.EvaluateMassBalance(-1);
  EXPECT_DOUBLE_EQ(basin.balance[1][1], 40);
  EXPECT_NEAR(basin.balance[1][2], 20 + 25 / 0.75, 1e-12);
  EXPECT_NEAR(list.Record(0).balance_shift, 25 / 0.75, 1e-12);
}

}  // namespace
}  // namespace tavro
