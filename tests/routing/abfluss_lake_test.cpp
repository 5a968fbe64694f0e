// Lakes: set-up checks, the level-volume table, levelling on the cells and
// the lake's step balance, against hand-computed geometry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "routing/abfluss_reservoir.h"
#include "routing/rule_fixture.h"
#include "support/diag_capture.h"

namespace tavro {
namespace {

using test::diag_capture;
using test::ThrownCode;

// A 1-based grid of rows × cols cells, all value.
class test_grid {
 public:
  test_grid(int rows, int cols, double value)
      : cells_(static_cast<std::size_t>(rows + 1) * (cols + 1), value), rows_(rows + 1) {
    for (int r = 0; r <= rows; ++r) rows_[r] = cells_.data() + static_cast<std::size_t>(r) * (cols + 1);
  }
  grid get() { return rows_.data(); }
  double* operator[](int r) { return rows_[r]; }

 private:
  std::vector<double> cells_;
  std::vector<double*> rows_;
};

// A 1-based stack of rows × cols cells with levels 0..levels, all 0.
class test_stack {
 public:
  test_stack(int rows, int cols, int levels)
      : values_(static_cast<std::size_t>(rows + 1) * (cols + 1) * (levels + 1), 0.0),
        cells_(static_cast<std::size_t>(rows + 1) * (cols + 1)),
        rows_(rows + 1) {
    for (int r = 0; r <= rows; ++r) {
      rows_[r] = cells_.data() + static_cast<std::size_t>(r) * (cols + 1);
      for (int c = 0; c <= cols; ++c)
        rows_[r][c] = values_.data() + (static_cast<std::size_t>(r) * (cols + 1) + c) * (levels + 1);
    }
  }
  stack get() { return rows_.data(); }
  double** operator[](int r) { return rows_[r]; }

 private:
  std::vector<double> values_;
  std::vector<double*> cells_;
  std::vector<double**> rows_;
};

// A 3 × 3 catchment of 10-m cells in subbasin 1; lake 4 on the middle row,
// bottoms at 100, 101 and 102 m, surface (elevation + maximum ponding) at
// 100 + depth.
struct lake_fixture {
  explicit lake_fixture(double depth)
      : codes(3, 3, 0), max_pond(3, 3, 0), pond(3, 3, 0), zones(3, 3, 1), elevation(3, 3, 110),
        zero(3, 3, 0) {
    for (int c = 1; c <= 3; ++c) {
      codes[2][c] = 4;
      elevation[2][c] = 99.0 + c;
      max_pond[2][c] = (100.0 + depth - elevation[2][c]) * 1000.0;
    }
    grids.lake_codes = codes.get();
    grids.max_ponding = max_pond.get();
    grids.ponding = pond.get();
    grids.zones = zones.get();
    grids.elevation = elevation.get();
    grids.ponding_evaporation = zero.get();
    grids.ponding_exchange = zero.get();
    grids.prec_on_lakes = zero.get();
    grids.tracer_conc = {nullptr};
    grids.nrows = grids.ncols = 3;
    grids.cellsize = 10.0;
    grids.subbasin_index = [](int code) { return code; };
    grids.lake_codes_file = "lakes.asc";
    grids.max_ponding_file = "maxpond.asc";
    grids.zones_file = "zones.asc";
    grids.elevation_file = "dem.asc";
  }
  SP_class Lake(diag_capture& diag, const std::string& v0 = "0", tracer_entry* tracers = nullptr,
               int tracer_count = 0, const std::vector<double>& decay = {}) {
    SP_class sp;
    sp.Bind(&diag.log(), tracers, tracer_count, 1, 3600.0, "", decay);
    sp.ParseDescription(4, "file = " + (diag.dir() / "lake.txt") + " V0 = " + v0 +
                               " C0 = 0 0 0 0 0 0 0 0 0",
                        [](std::size_t) { return std::string("control file c.ctl, line 9"); });
    sp.InitLake(grids, diag.dir().path().string() + "/");
    return sp;
  }
  test_grid codes, max_pond, pond, zones, elevation, zero;
  lake_grids grids;
};

TEST(Lake, TableSpacingFollowsTheDepth) {
  struct depth_case {
    double depth;
    std::size_t entries;
  };
  // 2.5 m: 250 cm steps and the bottom; 20 m: 400 + 500 + 120 and the bottom.
  for (const depth_case& c : {depth_case{2.5, 251}, depth_case{20.0, 1021}}) {
    diag_capture diag;
    lake_fixture f(c.depth);
    SP_class sp = f.Lake(diag);
    EXPECT_EQ(sp.LevelTable().size(), c.entries) << c.depth;
    EXPECT_DOUBLE_EQ(sp.LevelTable().front(), 100.0 + c.depth);
    EXPECT_DOUBLE_EQ(sp.LevelTable().back(), 100.0);
    EXPECT_DOUBLE_EQ(sp.VolumeTable().back(), 0.0);
    // The top volume by hand: three cells of 100 m² under depth, depth − 1, depth − 2.
    EXPECT_NEAR(sp.VolumeTable().front(), 100.0 * (3.0 * c.depth - 3.0), 1e-6);
    for (double level : {100.37, 101.5, 100.0 + c.depth - 0.013})
      EXPECT_NEAR(sp.LevelFromVolume(sp.VolumeFromLevel(level)), level, 1e-9) << level;
    EXPECT_EQ(test::ReadFile(diag.dir() / "W_V_Table_04.dat").rfind("waterlevel-volume-table lake 4\nLevel[m a.s.l.]\tVolume[m^3]\n", 0), 0u);
  }
}

TEST(Lake, LevellingWetsTheCellsBelowTheLevelOnly) {
  diag_capture diag;
  lake_fixture f(2.5);
  SP_class sp = f.Lake(diag);
  // 200 m³: the first cell holds 100·(L − 100), the second 100·(L − 101);
  // L = 101.5 gives 150 + 50 = 200, the third cell (bottom 102) stays dry.
  const double level = sp.WriteLakeLevelToCells(200.0);
  EXPECT_NEAR(level, 101.5, 1e-9);
  EXPECT_NEAR(f.pond[2][1], 1500.0, 1e-6);
  EXPECT_NEAR(f.pond[2][2], 500.0, 1e-6);
  EXPECT_DOUBLE_EQ(f.pond[2][3], 0.0);
  std::vector<double> out;
  EXPECT_NEAR(sp.LakeVolumeFromCells(out), 200.0, 1e-6);
  sp.ReadLakeLevelFromCells();
  EXPECT_NEAR(sp.state[0], 200.0, 1e-6);
  // A negative volume lies below the bottom: every cell dry.
  EXPECT_LT(sp.WriteLakeLevelToCells(-10.0), 100.0);
  EXPECT_DOUBLE_EQ(f.pond[2][1], 0.0);
  sp.ReadLakeLevelFromCells();
  EXPECT_DOUBLE_EQ(sp.state[0], 0.0);
}

// The cells levelled at the level of a volume hold that volume, also where
// a cell's bottom lies between two entries of the table (101.0037 m, 0.37
// of the way from 101.00 to 101.01 m): the volume there grows by the second
// cell's area from its bottom on, which a straight line between the two
// entries misses by up to 100 m² · 0.0037 m · 0.0063 m / 0.01 m = 0.23 m³.
// By hand, 100 m² cells under 2.5 m of lake: V(L) = Σ 100 · max(0, L − bottom).
TEST(Lake, LevelledCellsHoldTheVolumeBetweenTheTableLevels) {
  diag_capture diag;
  lake_fixture f(2.5);
  f.elevation[2][2] = 101.0037;
  f.max_pond[2][2] = (102.5 - 101.0037) * 1000.0;
  SP_class sp = f.Lake(diag);
  const auto hand_volume = [](double level) {
    double v = 0;
    for (double bottom : {100.0, 101.0037, 102.0}) v += 100.0 * std::max(0.0, level - bottom);
    return v;
  };
  for (double level : {100.5, 101.002, 101.0037, 101.006, 101.5, 102.004, 102.37}) {
    const double volume = hand_volume(level);
    EXPECT_NEAR(sp.VolumeFromLevel(level), volume, 1e-12 * volume) << level;
    EXPECT_NEAR(sp.WriteLakeLevelToCells(volume), level, 1e-12 * level) << level;
    std::vector<double> out;
    EXPECT_NEAR(sp.LakeVolumeFromCells(out), volume, 1e-12 * volume) << level;
    sp.ReadLakeLevelFromCells();
    EXPECT_NEAR(sp.state[0], volume, 1e-12 * volume) << level;
  }
  // The table file keeps its entries: one each centimetre and the bottom.
  EXPECT_EQ(sp.LevelTable().size(), 251u);
}

// Above its surface a lake covers all its cells: levelled at the level of a
// volume 1.5 or 10 times the table's, its cells hold exactly that volume,
// and read back from them it is that volume again. By hand, with every
// cell wet, the cells of 100 m² hold 100 · (N·L − Σ bottoms). A cell whose
// bottom lies within the top centimetre (4 mm of maximum ponding) or just
// above the surface (a maximum ponding of −10 mm, within the 0.01 m the
// set-up allows) is wet above the surface although the two top entries of
// the table do not show all of it.
TEST(Lake, AboveItsSurfaceItsCellsHoldTheVolume) {
  struct fourth_cell {
    const char* name;
    double bottom;    // m, none: NaN
    double max_pond;  // mm
  };
  for (const fourth_cell& extra : {fourth_cell{"three cells", std::nan(""), 0.0},
                                   fourth_cell{"a bottom in the top cm", 102.496, 4.0},
                                   fourth_cell{"a bottom above the surface", 102.505, -10.0}}) {
    diag_capture diag;
    lake_fixture f(2.5);
    std::vector<double> bottoms = {100.0, 101.0, 102.0};
    if (!std::isnan(extra.bottom)) {
      f.codes[1][1] = 4;
      f.elevation[1][1] = extra.bottom;
      f.max_pond[1][1] = extra.max_pond;
      bottoms.push_back(extra.bottom);
    }
    SP_class sp = f.Lake(diag);
    const double top_volume = sp.VolumeTable().front();
    for (double times : {1.5, 10.0}) {
      const double volume = times * top_volume;
      double sum = 0;
      for (double b : bottoms) sum += b;
      const double hand_level = (volume / 100.0 + sum) / static_cast<double>(bottoms.size());
      const double level = sp.WriteLakeLevelToCells(volume);
      EXPECT_NEAR(level, hand_level, 1e-12 * hand_level) << extra.name << " x" << times;
      std::vector<double> out;
      EXPECT_NEAR(sp.LakeVolumeFromCells(out), volume, 1e-12 * volume) << extra.name << " x" << times;
      EXPECT_NEAR(sp.VolumeFromLevel(level), volume, 1e-12 * volume) << extra.name << " x" << times;
      EXPECT_NEAR(sp.LevelFromVolume(volume), level, 1e-12 * level) << extra.name << " x" << times;
      sp.ReadLakeLevelFromCells();
      EXPECT_NEAR(sp.state[0], volume, 1e-12 * volume) << extra.name << " x" << times;
    }
    // Just above the surface the relation goes on from the table's top,
    // over the cells whose bottom lies below it.
    const double wet = static_cast<double>(std::count_if(
        bottoms.begin(), bottoms.end(), [](double b) { return b <= 102.5; }));
    EXPECT_NEAR(sp.VolumeFromLevel(102.5 + 1e-6), top_volume + 100.0 * 1e-6 * wet, 1e-9)
        << extra.name;
  }
}

TEST(Lake, SetUpErrors) {
  {  // surfaces 0.02 m apart: 213; 0.005 m: accepted
    diag_capture diag;
    lake_fixture f(2.5);
    f.max_pond[2][3] += 20.0;
    EXPECT_EQ(ThrownCode([&] { f.Lake(diag); }), kErrLakeSurface);
    EXPECT_EQ(diag.Find(kFatal, "Value at row 2, col 3 is 102").size(), 1u);
    // The cell's place in its files, the values that make its surface.
    const auto named = diag.Find(kFatal,
                                 "the cells of lake 4 in lakes.asc have no common surface: row 2, "
                                 "column 3 lies at 102 m in dem.asc plus 520 mm of maximum "
                                 "ponding in maxpond.asc, 102.52");
    ASSERT_EQ(named.size(), 1u);
    EXPECT_NE(named[0].text.find("its first cell, row 2, column 1, at 102.5 m"), std::string::npos);
    diag_capture ok;
    lake_fixture g(2.5);
    g.max_pond[2][3] += 5.0;
    EXPECT_EQ(ThrownCode([&] { g.Lake(ok); }), -1);
  }
  {  // a lake cell in another subbasin
    diag_capture diag;
    lake_fixture f(2.5);
    f.zones[2][2] = 2;
    EXPECT_EQ(ThrownCode([&] { f.Lake(diag); }), kErrLakeSubbasin);
    EXPECT_EQ(diag.Find(kFatal, "Lake 4 must be located completely within subbasin 1.").size(), 1u);
    EXPECT_EQ(diag.Find(kFatal, "the cell at row 2, column 2 of lake 4 in lakes.asc lies in "
                                "subbasin 2 of zones.asc, not in subbasin 1")
                  .size(),
              1u);
  }
  {  // a start volume above what the lake holds at its surface: 3 cells of
     // 100 m² under 2.5, 1.5 and 0.5 m hold 450 m³
    diag_capture diag;
    lake_fixture f(2.5);
    EXPECT_EQ(ThrownCode([&] { f.Lake(diag, "451"); }), kErrElementText);
    EXPECT_EQ(diag.Find(kFatal, "for reservoir 4: \"V0 =\" 451 m3 lies above 450 m3, the largest "
                                "volume of its level-volume table")
                  .size(),
              1u);
    EXPECT_EQ(diag.Find(kFatal, "(the volume at its surface, 102.5 m) (control file c.ctl, line 9)")
                  .size(),
              1u);
    diag_capture ok;
    lake_fixture g(2.5);
    EXPECT_EQ(ThrownCode([&] { g.Lake(ok, "450"); }), -1);
  }
  {  // a lake number without cells
    diag_capture diag;
    lake_fixture f(2.5);
    for (int c = 1; c <= 3; ++c) f.codes[2][c] = 5;
    EXPECT_EQ(ThrownCode([&] { f.Lake(diag); }), kErrLakeSubbasin);
    EXPECT_EQ(diag.Find(kFatal, "Lake 4 has no cell").size(), 1u);
  }
  {  // the table file cannot be written
    diag_capture diag;
    lake_fixture f(2.5);
    SP_class sp;
    sp.Bind(&diag.log(), nullptr, 0, 1, 3600.0, "", {});
    sp.ParseDescription(4, "file = a V0 = 0 C0 = 0 0 0 0 0 0 0 0 0");
    EXPECT_EQ(ThrownCode([&] { sp.InitLake(f.grids, "/nonexistent-dir/"); }), kErrLakeTable);
    EXPECT_EQ(diag.Find(kFatal, "for writing the waterlevel-volume-relation to disk.").size(), 1u);
  }
}

TEST(Lake, StepBalanceClosesWithItsOwnTerms) {
  diag_capture diag;
  lake_fixture f(2.5);
  test_grid rain(3, 3, 0.0), et(3, 3, 0.0);
  for (int c = 1; c <= 3; ++c) rain[2][c] = 10.0;  // mm on the lake cells this step
  // The water on the two wet cells gives 2 mm to evaporation; the dry
  // cell has none to give.
  et[2][1] = et[2][2] = 2.0;
  f.grids.prec_on_lakes = rain.get();
  f.grids.ponding_evaporation = et.get();
  SP_class sp = f.Lake(diag);
  test::OneColumnRules(sp.rules, 1e3, 0.01);
  sp.state[0] = 200.0;
  sp.WriteLakeLevelToCells(200.0);
  // The soil model adds the step's rain less evaporation to the wet cells'
  // ponding: 8 mm on the two wet cells.
  f.pond[2][1] += 8.0;
  f.pond[2][2] += 8.0;
  const double inflow[1] = {0.01};
  sp.WaterBalanceStep(inflow, 0.0, 0.0, 2024, 5, 1, 1);
  const auto& v = sp.balance.values;
  EXPECT_NEAR(v[kResPrecipitation].m3, 2.0 * 100.0 * 0.010, 1e-9);
  EXPECT_NEAR(v[kResEvapotranspiration].m3, 2.0 * 100.0 * 0.002, 1e-9);
  EXPECT_NEAR(v[kResError].m3, 0.0, 1e-6);
  EXPECT_GT(v[kResOutflow].m3, 0.0);
  // The cells hold the new volume at one level.
  std::vector<double> out;
  EXPECT_NEAR(sp.LakeVolumeFromCells(out), sp.state[0], 1e-6);
  EXPECT_NEAR(sp.balance.area_m2, 200.0, 1e-9);
  EXPECT_NEAR(v[kResPrecipitation].mm, 10.0, 1e-9);
}

// A lake's tracer through a flood, hour by hour, with the soil model's part
// played by hand on the cells: rain of concentration 1 on every cell (also
// the dry one), seepage at the water's concentration, and later the
// evaporation of all the water left; then the lake's step with its
// inflow. The cells hold a non-evaporating tracer as a mass
// (concentration × mm), an evaporating one as a concentration. In every
// hour the tracer on the cells grows by the
// inflow's and loses the outflow's, c_in · Qin − c · Qout, where c is the
// lake's concentration after the step (the outflow's); and while no water
// evaporates no concentration exceeds 1, the highest of the water reaching
// the lake. The second tracer decays: the soil model decays it on the
// cells (by hand here, 0.9 an hour), so the lake's step must not decay it
// again. The lake, 450 m³ at its surface, rises to 1,135 m³ in the flood,
// drains until two of its cells are dry, dries up with its tracer left on
// its bed, and that tracer dissolves in the next inflow.
TEST(Lake, TracerMassBalancesInEveryHour) {
  diag_capture diag;
  lake_fixture f(2.5);
  std::vector<tracer_entry> table(4);
  table[2].radioactive = 1;
  table[3].evaporating = 1;
  const double decay = 0.9;
  test_stack stores[4] = {{3, 3, 0}, {3, 3, 0}, {3, 3, 0}, {3, 3, 0}};
  f.grids.tracer_conc = {nullptr, stores[1].get(), stores[2].get(), stores[3].get()};
  SP_class sp = f.Lake(diag, "0", table.data(), 3, {1.0, 1.0, decay, 1.0});
  test::OneColumnRules(sp.rules, 1e3, 0.2);
  sp.state = {200.0, 0.3, 0.3, 0.3};
  sp.WriteLakeLevelToCells(200.0);
  const double area = 100.0;  // m² a cell
  const auto mass = [&](int k) {
    double m = 0;
    for (int c = 1; c <= 3; ++c) {
      const double value = stores[k][2][c][0];
      m += table[k].evaporating ? std::max(0.0, f.pond[2][c]) / 1000.0 * area * value
                                : value / 1000.0 * area;
    }
    return m;  // concentration × m³
  };
  struct hour {
    double rain_mm, seep_mm;
    bool dry_up;  // all the water left evaporates
    double inflow_m3s, c_in;
  } hours[] = {
      {2, 1, false, 0.05, 0.5},  {10, 1, false, 0.3, 0.8}, {10, 1, false, 0.3, 0.8},
      {0, 1, false, 0.01, 0.5},  {0, 2, false, 0, 0},      {0, 2, false, 0, 0},
      {0, 2, false, 0, 0},       {0, 0, true, 0, 0},       {0, 0, false, 0.001, 0.5},
  };
  double highest = 0;
  int hour_number = 0;
  for (const hour& h : hours) {
    ++hour_number;
    for (int c = 1; c <= 3; ++c) {
      double& p = f.pond[2][c];
      for (int k = 1; k <= 3; ++k) {
        double& v = stores[k][2][c][0];
        if (table[k].evaporating) {
          v = p + h.rain_mm > 0 ? (v * p + 1.0 * h.rain_mm) / (p + h.rain_mm) : v;
        } else {
          v += 1.0 * h.rain_mm;
          if (table[k].radioactive) v *= decay;
        }
      }
      p += h.rain_mm;
      const double seep = std::min(p, h.seep_mm);
      for (int k = 1; k <= 3; ++k)
        if (!table[k].evaporating && p > 0) stores[k][2][c][0] *= 1.0 - seep / p;
      p -= seep;
      if (h.dry_up) p = 0;
    }
    double before[4];
    for (int k = 1; k <= 3; ++k) before[k] = mass(k);
    const double inflow[4] = {h.inflow_m3s, h.c_in, h.c_in, h.c_in};
    sp.WaterBalanceStep(inflow, 0.0, 0.0, 2024, 5, 1, hour_number);
    const auto& v = sp.balance.values;
    if (hour_number == 3) {
      EXPECT_GT(sp.state[0], 2.0 * sp.VolumeTable().front());
    }
    if (hour_number == 7) {
      EXPECT_DOUBLE_EQ(f.pond[2][3], 0.0);
    }
    for (int k = 1; k <= 3; ++k) {
      const double in = h.c_in * v[kResInflow].m3;
      const double out = sp.state[k] * v[kResOutflow].m3;
      const double after = mass(k);
      EXPECT_NEAR(after - before[k], in - out, 1e-9 * std::max({before[k], after, in, 1.0}))
          << "hour " << hour_number << ", tracer " << k << ": " << before[k] << " + " << in
          << " - " << out << " on the cells, " << after << " after";
      // The lake's own state says what its cells hold.
      if (sp.state[0] > 0) {
        EXPECT_NEAR(sp.state[k] * sp.state[0], after, 1e-9 * std::max(after, 1.0))
            << "hour " << hour_number << ", tracer " << k;
      }
      if (hour_number < 8) highest = std::max(highest, sp.state[k]);
    }
  }
  EXPECT_GT(highest, 0.5);
  EXPECT_LE(highest, 1.0 + 1e-12);
  // The bed's tracer stayed on the cells while the lake was dry, and the
  // last hour's water took it up.
  EXPECT_GT(sp.state[0], 0);
  EXPECT_GT(sp.state[1], 1.0);
}

}  // namespace
}  // namespace tavro
