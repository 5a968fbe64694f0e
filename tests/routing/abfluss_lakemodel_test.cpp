// A lake in discharge routing, through the routing model's lifecycle on a
// basin of 2 x 3 cells of 1 km²: a lake of three cells of subbasin 3 whose
// bottoms lie at 100, 101 and 102 m and whose surface (elevation + maximum
// ponding) is 103 m. The test plays the soil model: the water on a cell
// serves the evapotranspiration demand first, the soil the rest; the
// step's water input stays on every lake cell, a dry one too, and the soil
// takes up to a given depth of the water on a cell. Checked against hand
// values: the level-volume table and its file, the levelling of the cells,
// and each step's balance (volume change = inflow + precipitation −
// evaporation of the water on the cells + exchange with the soil −
// outflow).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "abfluss_fixture.h"
#include "core/storefile.h"
#include "routing/abfluss_reservoir.h"

namespace tavro::testing_routing {
namespace {

constexpr double kNodata = -9999;

class lake_basin : public routing_basin {
 protected:
  // Zones     Elevation [m]   Lake
  // 1 2 3     110 110 100     - - 7
  // 1 3 3     110 101 102     - 7 7
  lake_basin() {
    values.nrows = 2;
    values.last_row = 2;
    ranges2[1] = ranges2[2] = {1, 3};
    values.column_ranges = ranges2;
    table[0].area_share = 6.0;
    table[1].area_share = 2.0 / 6;
    table[2].area_share = 1.0 / 6;
    table[3].area_share = 3.0 / 6;
    Add("zonegrid_soilmodel", {1, 2, 3, 1, 3, 3});  // record 1: the zone grid
    Add("[elevation_model]", {110, 110, 100, 110, 101, 102});
    lakes = Add("lake_codes", {kNodata, kNodata, 7, kNodata, 7, 7});
    Add("max_ponding_storage", {0, 0, 3000, 0, 2000, 1000});
    ponding = Add("ponding_storage", {0, 0, 0, 0, 0, 0});
    transpiration = Add("real_transpiration0", {0, 0, 0, 0, 0, 0});
    pond_evaporation = Add("ponding_evaporation", {0, 0, 0, 0, 0, 0});
    pond_exchange = Add("ponding_exchange", {0, 0, 0, 0, 0, 0});
    input = Add("throughfall0", {0, 0, 0, 0, 0, 0});
  }
  grid Add(const char* name, std::initializer_list<double> cells) {
    return AddStoreGrid(name, 2, cells);
  }
  // TG 3 (3 km², no channels) with lake 7; rule keys 0 and 1e7 m³, releases
  // 0 and 10 m³/s; 3600-s sub-steps.
  std::string Control(double v0, const std::string& readgrids = "0",
                      const std::string& rules = "0 0\n1e7 10\n") const {
    return RoutingSection({}, "TG 3 (AE = 3.0, AF = 1.0)\nSP 7 (file = lake7.txt V0 = " +
                                  RoundTripText(v0) +
                                  " C0 = 0 0 0 0 0 0 0 0 0 dTmin = 3600)\n") +
           "[abstraction_rule_reservoir_7]\n2 1\n" + rules +
           "\n[lake_model]\n1 on\n1 method\n0.08 albedo\n0.001 z0\n" + readgrids +
           " readgrids\n";
  }
  // One step as the soil model and routing make it: the water input p and
  // the evapotranspiration demand et (mm) on every cell, the soil taking up
  // to seep mm of the water on a lake cell, runoff q (mm). The
  // evapotranspiration and ponding grids sum since the start, as without
  // the evapotranspiration model.
  void LakeStep(int step, double p, double et, double q, double seep = 0) {
    const model_date date{(step - 1) % 24 + 1, 1 + (step - 1) / 24, 6, 2001};
    module->BeginTimeStep(date.hour, date.day, date.month, date.year);
    SetRunoff(3, q);
    for (int r = 1; r <= 2; ++r)
      for (int c = 1; c <= 3; ++c) {
        input[r][c] = p;
        transpiration[r][c] += et;
        if (lakes[r][c] == kNodata) continue;
        const double served = std::min(ponding[r][c], et);
        pond_evaporation[r][c] += served;
        ponding[r][c] += p - served;
        const double taken = std::min(ponding[r][c], seep);
        pond_exchange[r][c] -= taken;
        ponding[r][c] -= taken;
      }
    Step(date);
  }
  const SP_class& Lake() const { return module->Description(1).Reservoirs()[1]; }
  // Hand values: the volume below level L over the three cells, and its
  // inverse while the level lies above every bottom (L > 102 m).
  static double Volume(double level) {
    double v = 0;
    for (double bottom : {100.0, 101.0, 102.0}) v += level > bottom ? 1e6 * (level - bottom) : 0;
    return v;
  }
  static double LevelOfWetLake(double volume) { return (volume / 1e6 + 303.0) / 3.0; }

  column_range ranges2[3];
  grid lakes = nullptr, ponding = nullptr, transpiration = nullptr, pond_evaporation = nullptr;
  grid pond_exchange = nullptr, input = nullptr;
};

// A lake's cells hold its number, a whole number of 0 or more, and the
// description names it so: a negative or fractional code on a catchment
// cell would count as lake water for the soil but belong to no lake (or to
// another), and "SP -7" hid the lake inside the element before it. Each is
// refused naming its cell, or its description's line.
TEST_F(lake_basin, CodesThatNameNoLakeAreRefusedAtTheirCell) {
  struct code_case {
    const char* name;
    double cell;  // lake code of row 2, column 2
    const char* lake;
    int code;
    const char* message;
  };
  const code_case cases[] = {
      {"negative code on a cell", -7, "SP 7", kErrLakeSubbasin,
       "(\"lake_codes\"), row 2, column 2: -7 is no lake code: a lake's cells hold its number, a "
       "whole number of 0 or more, and every other cell the nodata value -9999"},
      {"fractional code on a cell", 7.5, "SP 7", kErrLakeSubbasin,
       "(\"lake_codes\"), row 2, column 2: 7.5 is no lake code"},
      {"negative lake number", 7, "SP -7", kRoutingBadCode,
       "routing description 1: the keyword \"SP\" (at character 26, control file "},
  };
  for (const code_case& c : cases) {
    SCOPED_TRACE(c.name);
    lakes[2][2] = c.cell;
    std::string control = Control(1e6);
    control.replace(control.find("SP 7"), 4, c.lake);
    EXPECT_EQ(MakeAndWire(control), c.code) << Log();
    EXPECT_EQ(cap.Find(kFatal, c.message).size(), 1u) << Log();
    Release();
  }
  EXPECT_EQ(cap.Find(kFatal, "line 10, section [routing_model]) is followed by -7: subbasin codes "
                             "and element numbers (a lake's number is its code in \"lake_codes\") "
                             "are whole numbers of 0 or more")
                .size(),
            1u);
  lakes[2][2] = 7;
  EXPECT_EQ(MakeAndWire(Control(1e6)), 0) << Log();
}

// A code that no lake element names is a cell of no lake, which the soil
// would keep as lake water: a slip (6 or 99 where the routing description
// holds SP 7), or 0 filled in where no lake is. Each such code is refused
// at its first cell, with its count, in one run.
TEST_F(lake_basin, CodesWithoutTheirLakeAreRefusedAtTheirFirstCell) {
  struct stray_case {
    const char* name;
    std::vector<std::pair<int, double>> cells;  // (cell 1..6 row by row, code)
    std::vector<std::string> refused;
  };
  const std::string held = "names no lake: no routing description holds the element \"SP ";
  const stray_case cases[] = {
      {"a slip on a lake cell", {{5, 6}},
       {"(\"lake_codes\"), row 2, column 2: the lake code 6 " + held +
        "6\" (the lakes of the routing descriptions: SP 7), and a lake's cells hold its number, "
        "every other cell the nodata value -9999 (1 catchment cell(s) hold 6; rows and columns "
        "count from 1 at the top left)"}},
      {"a code far from any lake", {{6, 99}}, {"row 2, column 3: the lake code 99 " + held}},
      {"0 filled in where no lake is", {{1, 0}, {2, 0}, {4, 0}},
       {"row 1, column 1: the lake code 0 " + held + "0\" (the lakes of the routing "
        "descriptions: SP 7), and a lake's cells hold its number, every other cell the nodata "
        "value -9999 (3 catchment cell(s) hold 0;"}},
      {"two codes, each named", {{1, 0}, {5, 6}},
       {"row 1, column 1: the lake code 0 " + held, "row 2, column 2: the lake code 6 " + held}},
  };
  for (const stray_case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [cell, code] : c.cells) lakes[1 + (cell - 1) / 3][1 + (cell - 1) % 3] = code;
    // The log holds the cases before: each case adds its own entries.
    const std::size_t before = cap.Find(kFatal, "names no lake").size();
    std::vector<std::size_t> each;
    for (const std::string& fragment : c.refused) each.push_back(cap.Find(kFatal, fragment).size());
    EXPECT_EQ(MakeAndWire(Control(1e6)), kErrLakeSubbasin) << Log();
    EXPECT_EQ(cap.Find(kFatal, "names no lake").size() - before, c.refused.size()) << Log();
    for (std::size_t k = 0; k < c.refused.size(); ++k)
      EXPECT_EQ(cap.Find(kFatal, c.refused[k]).size() - each[k], 1u) << c.refused[k] << "\n"
                                                                       << Log();
    Release();
    for (int cell = 1; cell <= 6; ++cell)
      lakes[1 + (cell - 1) / 3][1 + (cell - 1) % 3] = cell == 3 || cell >= 5 ? 7 : kNodata;
  }
  const std::size_t fatal = cap.Find(kFatal, "").size();
  EXPECT_EQ(MakeAndWire(Control(1e6)), 0) << Log();
  EXPECT_EQ(cap.Find(kFatal, "").size(), fatal) << Log();
}

TEST_F(lake_basin, TableAndLevellingFollowTheCells) {
  ASSERT_EQ(MakeAndWire(Control(Volume(101.5))), 0) << Log();
  ASSERT_EQ(module->LakeModelFlag(), 1);
  const SP_class& lake = Lake();
  ASSERT_TRUE(lake.IsLake());
  // 3 m deep: 300 entries 1 cm apart and the bottom.
  ASSERT_EQ(lake.LevelTable().size(), 301u);
  EXPECT_DOUBLE_EQ(lake.LevelTable()[0], 103.0);
  EXPECT_DOUBLE_EQ(lake.LevelTable()[300], 100.0);
  EXPECT_DOUBLE_EQ(lake.VolumeTable()[0], Volume(103.0));
  for (double level : {100.25, 101.0, 101.5, 102.73, 103.4})
    EXPECT_NEAR(lake.VolumeFromLevel(level), Volume(level), 1e-6) << level;
  for (double level : {100.25, 101.5, 102.73})
    EXPECT_NEAR(lake.LevelFromVolume(Volume(level)), level, 1e-9) << level;
  // The initial volume is levelled onto the cells: 1.5 m and 0.5 m of water
  // on the two lower bottoms, the highest one dry.
  EXPECT_NEAR(ponding[1][3], 1500.0, 1e-6);
  EXPECT_NEAR(ponding[2][2], 500.0, 1e-6);
  EXPECT_EQ(ponding[2][3], 0.0);
  EXPECT_EQ(ponding[1][1], 0.0);
  // The table file, in the working directory, six significant digits.
  std::ifstream file("W_V_Table_07.dat");
  std::string line;
  std::getline(file, line);
  EXPECT_EQ(line, "waterlevel-volume-table lake 7");
  std::getline(file, line);
  EXPECT_EQ(line, "Level[m a.s.l.]\tVolume[m^3]");
  int entries = 0;
  for (double level = 0, volume = 0; file >> level >> volume; ++entries)
    EXPECT_NEAR(volume, Volume(level), 1e-5 * std::max(1.0, volume)) << level;
  EXPECT_EQ(entries, 301);
}

// Each step the lake's volume changes by its inflow (subbasin 3's runoff),
// the water input on its cells less their evapotranspiration, and its
// outflow; the cells then stand at the level of the new volume.
TEST_F(lake_basin, LakeClosesItsBalanceEveryStep) {
  const double v0 = Volume(102.5);  // every cell wet
  ASSERT_EQ(MakeAndWire(Control(v0)), 0) << Log();
  double volume = v0;
  for (int step = 1; step <= 24; ++step) {
    const double p = step < 12 ? 2.0 + step : 0.0;  // mm on each lake cell
    const double et = 0.3;
    const double q = 0.5 * step;                    // mm over 3 km²
    LakeStep(step, p, et, q);
    const SP_class& lake = Lake();
    const auto& b = lake.balance.values;
    // Routing's mm-to-m³/s factor 16.6666667 is 2e-9 above 50/3.
    const double inflow = q / 1000 * 3e6;
    EXPECT_NEAR(b[kResInflow].m3, inflow, 1e-8 * inflow) << step;
    EXPECT_NEAR(b[kResPrecipitation].m3, 3 * p / 1000 * 1e6, 1e-6) << step;
    EXPECT_NEAR(b[kResEvapotranspiration].m3, 3 * et / 1000 * 1e6, 1e-6) << step;
    const double expected = volume + inflow + 3e3 * (p - et) - b[kResOutflow].m3;
    EXPECT_NEAR(lake.state[0], expected, 1e-9 * expected) << step;
    EXPECT_NEAR(b[kResError].m3, 0.0, 1e-9 * expected) << step;
    EXPECT_GT(b[kResOutflow].m3, 0.0) << step;
    // The cells carry the level of the new volume, wherever they are wet.
    const double level = LevelOfWetLake(lake.state[0]);
    EXPECT_NEAR(ponding[1][3], (level - 100) * 1000, 1e-6) << step;
    EXPECT_NEAR(ponding[2][2], (level - 101) * 1000, 1e-6) << step;
    EXPECT_NEAR(ponding[2][3], (level - 102) * 1000, 1e-6) << step;
    EXPECT_NEAR(b[kResPrecipitation].mm, p, 1e-12) << step;
    volume = lake.state[0];
  }
  Release();
  // The output rows report the same balance, at the written precision.
  std::istringstream rows(test::ReadFile("lake7.txt"));
  std::string line;
  for (int h = 0; h < 3; ++h) std::getline(rows, line);
  int n = 0;
  double before = v0;
  while (std::getline(rows, line)) {
    std::istringstream fields(line);
    std::vector<double> v;
    for (double x; fields >> x;) v.push_back(x);
    ASSERT_GE(v.size(), 34u);
    // Date, level, area, volume, then m³, mm, m³/s of Qin, Qout, Irrig,
    // QGW, ETR, PREC, dV, Abstr, Err.
    // Six significant digits: the level to 1 mm.
    EXPECT_NEAR(v[4], LevelOfWetLake(v[6]), 0.5e-3 + 1e-5) << n;
    EXPECT_EQ(v[5], 3e6) << n;
    const double largest = std::max({v[6], before, v[7], v[10], v[19], v[22]});
    EXPECT_NEAR(v[6] - before, v[7] - v[10] + v[22] - v[19], 2e-5 * largest) << n;
    before = v[6];
    ++n;
  }
  EXPECT_EQ(n, 24);
}

// A lake that wets and dries its cells: its terms are what the water on
// them did, so its balance closes in every step. It evaporates the water on
// its cells, at most the demand over the cells that hold water, never the
// soil's evapotranspiration of a dry cell on which rain stands at the
// step's end; a cell whose water runs out within a step (to evaporation or
// into its soil) keeps its terms in that step. At 101.0002 m the lowest
// cell holds 1000.2 mm, the middle one 0.2 mm, the highest none; the demand
// is 0.5 mm, the soil takes 0.1 mm of the water on a cell, and 2 mm of rain
// fall in the first step: 0.5 + 0.2 mm evaporate (the middle cell's soil
// gives the rest), the rain on all three cells is the lake's, the highest
// one's included, and 0.3 mm go into the ground.
TEST_F(lake_basin, LakeTermsAreWhatTheWaterOnItsCellsDid) {
  const double v0 = Volume(101.0002);
  ASSERT_EQ(MakeAndWire(Control(v0)), 0) << Log();
  ASSERT_NEAR(ponding[2][2], 0.2, 1e-6);
  ASSERT_EQ(ponding[2][3], 0.0);
  LakeStep(1, 2.0, 0.5, 0.0, 0.1);
  const auto& b = Lake().balance.values;
  EXPECT_NEAR(b[kResEvapotranspiration].m3, (0.5 + 0.2) * 1e3, 1e-6);
  EXPECT_NEAR(b[kResPrecipitation].m3, 3 * 2.0 * 1e3, 1e-6);
  EXPECT_NEAR(b[kResGroundwater].m3, -3 * 0.1 * 1e3, 1e-6);
  EXPECT_NEAR(b[kResError].m3, 0.0, 1e-9 * v0);
  EXPECT_NEAR(Lake().state[0], v0 + (6.0 - 0.7 - 0.3) * 1e3 - b[kResOutflow].m3, 1e-9 * v0);
  // Dry steps, the soil taking 0.3 mm, the inflow (1 m³/s) about the
  // release: the lake shrinks below the middle cell, whose water runs out
  // within a step; the highest cell's soil never gives the lake anything.
  bool ran_out = false;
  for (int step = 2; step <= 12; ++step) {
    const double before = Lake().state[0];
    const double middle = ponding[2][2];
    const int wet = (ponding[1][3] > 0) + (ponding[2][2] > 0) + (ponding[2][3] > 0);
    LakeStep(step, 0.0, 0.05, 1.2, 0.3);
    ran_out = ran_out || (middle > 0 && middle < 0.35);
    EXPECT_LE(b[kResEvapotranspiration].m3, wet * 0.05 * 1e3 + 1e-6) << step;
    EXPECT_NEAR(b[kResError].m3, 0.0, 1e-9 * before) << step;
  }
  EXPECT_TRUE(ran_out) << "the middle cell's water ran out within a step";
  EXPECT_EQ(ponding[2][2], 0.0) << "the middle cell fell dry";
}

// Restarting from the cells' stored ponding: the lake takes its volume from
// its cells, not from V0, and the initial routing runs only when "readgrids
// for" says so.
TEST_F(lake_basin, RestartTakesTheVolumeFromTheCells) {
  ponding[1][3] = 2700;  // level 102.7 m
  ponding[2][2] = 1700;
  ponding[2][3] = 700;
  ASSERT_EQ(Make(Control(1.0, "1"), 1), 0) << Log();
  module->SetDischargeArrays(qg.data());
  module->InitLakeModel(0);
  module->InitRouting();
  EXPECT_EQ(module->RoutingReadgrid(), 1);
  EXPECT_NEAR(Lake().state[0], Volume(102.7), 1e-6);
  EXPECT_TRUE(cap.Find(kDebug, "routing the initialization discharges (").empty());
}

// A lake above its rule table releases the table's extrapolated value, and
// at least its inflow once its level is 0.5 m above the level of the
// table's last key (here 1e6 m³: 101 m). A table of zero releases shows it.
TEST_F(lake_basin, AboveItsTableALakePassesItsInflowHalfAMetreAboveTheLastKey) {
  const std::string zero_table = "0 0\n1e6 0\n";
  struct level_case {
    double level;     // at the start [m]
    bool passes;      // releases its inflow
  };
  for (const level_case& c : {level_case{101.3, false}, level_case{102.5, true}}) {
    ASSERT_EQ(MakeAndWire(Control(Volume(c.level), "0", zero_table)), 0) << Log();
    EXPECT_NEAR(Lake().LakeReferenceLevel(), 101.0, 1e-9);
    const double q = 1.2;  // mm over 3 km²: 1 m³/s
    LakeStep(1, 0, 0, q);
    const auto& b = Lake().balance.values;
    EXPECT_NEAR(b[kResOutflow].m3s, c.passes ? b[kResInflow].m3s : 0.0, 1e-9) << c.level;
    EXPECT_NEAR(b[kResInflow].m3s, 1.0, 1e-8) << c.level;
    Release();
  }
}

// The lake's state travels with routing's storage section and its cells'
// ponding with the soil model's: 24 steps run as 12 + 12 give the same
// volumes, levels and outflows, bit for bit.
TEST_F(lake_basin, SplitRunEqualsTheContinuousOne) {
  const double v0 = Volume(102.2);
  const auto run = [&](int first, int last, std::vector<double>& out) {
    for (int step = first; step <= last; ++step) {
      LakeStep(step, step % 5 == 0 ? 20.0 : 0.5, 0.2, 0.1 * step);
      out.push_back(Lake().state[0]);
      out.push_back(Lake().outflow);
      out.push_back(ponding[2][3]);
    }
  };
  std::vector<double> whole, split;
  ASSERT_EQ(MakeAndWire(Control(v0)), 0) << Log();
  const double set_up[3] = {ponding[1][3], ponding[2][2], ponding[2][3]};
  run(1, 24, whole);
  Release();
  ponding[1][3] = set_up[0];
  ponding[2][2] = set_up[1];
  ponding[2][3] = set_up[2];
  ASSERT_EQ(MakeAndWire(Control(v0)), 0) << Log();
  run(1, 12, split);
  std::FILE* f = std::fopen("state.ftz", "w");
  module->WriteStorageSection(f);
  std::fclose(f);
  Release();
  // The soil model restores the ponding; the lake reads its cells and the
  // section (V0 no longer counts).
  ASSERT_EQ(MakeAndWire(Control(1.0, "1"), 1, "state.ftz"), 0) << Log();
  run(13, 24, split);
  ASSERT_EQ(split.size(), whole.size());
  for (std::size_t i = 0; i < whole.size(); ++i) EXPECT_EQ(split[i], whole[i]) << i;
}

// A lake restarted from the storage section above its level-volume table
// at its surface (103 m: 3 + 2 + 1 m over 1 km² each, 6e6 m³) goes on from
// it with a WARNING, as a flood may leave it, ten times that volume too; a
// volume beyond all the water its area gathers in a century is refused at
// its line, naming the table's volume.
TEST_F(lake_basin, RestartFarAboveTheSurfaceIsRefused) {
  ASSERT_EQ(MakeAndWire(Control(Volume(102.2))), 0) << Log();
  std::FILE* f = std::fopen("state.ftz", "w");
  module->WriteStorageSection(f);
  std::fclose(f);
  Release();
  const std::string text = test::ReadFile("state.ftz");
  const long line = test::LineOf(text, "(reservoir 1)");
  ExpectRestartRefused(Control(1.0, "1"), test::SpoilWord(text, line, 0, {"1e15", "1e300"}),
                       "lies above " + RoundTripText(6e6 + 3.0 * 1e6 * CenturyWaterMm() / 1000) +
                           " m3 (the largest volume of its level-volume table");
  EXPECT_EQ(cap.Find(kFatal, "the volume (m3) of reservoir 1 (SP 7, a lake) \"1e15\"").size(), 1u);
  test::WriteFile("state.ftz", test::SpoilWord(text, line, 0, {"6e6"}).front().text);
  ASSERT_EQ(MakeAndWire(Control(1.0, "1"), 1, "state.ftz"), 0) << Log();
  EXPECT_NEAR(ponding[1][3], 3000, 1e-6);  // the lake stands at its surface
  EXPECT_EQ(Lake().state[0], 6e6);
  EXPECT_TRUE(cap.Find(kWarning, "lies above").empty());
  Release();
  for (const char* volume : {"6600000", "60000001"}) {
    Release();
    test::WriteFile("state.ftz", test::SpoilWord(text, line, 0, {volume}).front().text);
    ASSERT_EQ(MakeAndWire(Control(1.0, "1"), 1, "state.ftz"), 0) << Log();
    EXPECT_EQ(Lake().state[0], std::stod(volume));
    EXPECT_EQ(cap.Find(kWarning, "the volume (m3) of reservoir 1 (SP 7, a lake) \"" +
                                     std::string(volume) +
                                     "\" lies above 6e+06 m3, the largest volume of its "
                                     "level-volume table")
                  .size(),
              1u);
  }
}

}  // namespace
}  // namespace tavro::testing_routing
