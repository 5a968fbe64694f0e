// Dynamic glaciers of the snow model on the small test basin: the lines of
// "[ice_firn]" for glacier methods 11 to 13 with their errors, the checks of
// the glacier grids, the cold start of the firn layers, the firn layer pass,
// the mass-balance update and the water balance of glacier cells, and the
// yearly evaluation (firn shift, re-sizing, the warning of a date without
// an evaluation step).
#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "snow/snowcell.h"
#include "snow/snowmod.h"
#include "snow/snowmod_fixture.h"
#include "support/section_mutations.h"
#include "support/storage_mutation.h"
#include "support/waterbal_expect.h"

namespace tavro {
namespace {

using namespace testing_snow;

// "[ice_firn]" for a dynamic method: degree-day factors of 24 mm/(K d)
// (1 mm per hour and K), storage constants of one step; 3 firn layers with
// a base of 2000 m and 0.5 mm per layer and metre; evaluation on 30 June;
// three bands, the lowest weighing double.
std::map<int, std::string> DynamicLines(const char* method = "11") {
  const char* values[] = {
      method, "24", "24", "24", "2.4", "0.01", "0.01", "0.004", "0.004", "1", "1", "1", "0", "0",
      "0", "firn.asc", "0", "qfirn.stat 2001", "ice.asc", "0", "qice.stat 2001",
      "qglac.stat 2001", "qsnowglac.stat 2001", "0", "3 2000 0.5   firn", "30 6   date",
      "28.5 1.36 3 1   volume-area", "firnstack.bin", "0", "firnwe.stat 2001", "gmb.asc", "0",
      "gmbold.asc", "0", "gmb1.stat 2001", "gmb2.stat 2001", "1", "snowwithout.stat 2001",
      "solidg.asc", "0", "liquidg.asc", "0", "totalg.asc", "0", "meltg.asc", "0",
      "surftempg.asc", "0", "snowtempg.asc", "0", "evapg.asc", "0"};
  std::map<int, std::string> l;
  for (int i = 0; i < 52; ++i) l[i + 1] = values[i];
  return l;
}

std::string IceFirnSection(std::map<int, std::string> lines, int last_line = 52) {
  std::string s = "[ice_firn]\n";
  for (int i = 1; i <= last_line; ++i)
    s += lines[i] + (i >= 25 && i <= 27 ? "\n" : "   value of line\n");
  return s;
}

// Subbasin 2 (columns 3 and 4) holds glacier 5: (1, 3) and (1, 4) full,
// (2, 3) half glacierized. (1, 3) lies at 2400 m, (1, 4) at 1900 m.
class dynamic_basin : public snow_basin {
 public:
  dynamic_basin() {
    Grid("dem")[1][3] = 2400;
    Grid("dem")[1][4] = 1900;
  }
  void RegisterGlacier() {
    fraction = Register("GlacierizedCells", 0, [](int r, int c) {
      if (r == 1 && c >= 3) return 1.0;
      return r == 2 && c == 3 ? 0.5 : 0.0;
    });
    codes = Register("GlacierCodes", 0, [](int r, int c) {
      return (r == 1 && c >= 3) || (r == 2 && c == 3) ? 5.0 : kNodata;
    });
  }
  int MakeDynamic(const std::map<int, std::string>& ice, int last_line = 52) {
    return Make(Section(SectionLines(), 41) + IceFirnSection(ice, last_line));
  }
  void SetAll(const char* id, double v) { SetAllOf(id, v); }
  void SetAllOf(const std::string& id, double v) {
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) Grid(id)[r][c] = v;
  }
  void Step(int hour, int day, int month) {
    module->RunStep(hour, day, month, 2013);
    module->EndTimeStep(hour, day, month, 2013);
  }
  stack Firn() { return store[store.Find("firn_WE_stack", true)].layers; }

  grid fraction = nullptr;
  grid codes = nullptr;
};

TEST_F(dynamic_basin, ColdStartOfTheFirnLayersAndTheGlacierGrids) {
  RegisterGlacier();
  ASSERT_EQ(MakeDynamic(DynamicLines()), 0);
  const stack firn = Firn();
  ASSERT_NE(firn, nullptr);
  EXPECT_EQ(store[store.Find("firn_WE_stack", true)].levels, 3);
  // 400 m above the base: 200 mm in each layer, 600 in level 0 and the grid.
  for (int l = 1; l <= 3; ++l) EXPECT_DOUBLE_EQ(firn[1][3][l], 200);
  EXPECT_DOUBLE_EQ(firn[1][3][0], 600);
  EXPECT_DOUBLE_EQ(Grid("firn_WE_stack")[1][3], 600);
  // Below the base: no firn; a catchment cell without glacier: nodata.
  EXPECT_DOUBLE_EQ(firn[1][4][0], 0);
  EXPECT_DOUBLE_EQ(firn[1][4][2], 0);
  EXPECT_EQ(firn[3][1][0], kNodata);
  EXPECT_EQ(firn[3][1][2], kNodata);
  EXPECT_EQ(Grid("GlacierizedCellsOld")[2][3], 0.5);
  EXPECT_EQ(Grid("GlacierCodesOld")[1][4], 5.0);
  EXPECT_EQ(Grid("GlacierMassBalance")[2][2], 0.0);
  ASSERT_EQ(module->Glaciers().Size(), 1);
  const glacier_record& g = module->Glaciers().Record(0);
  EXPECT_EQ(g.code, 5);
  EXPECT_EQ(g.subbasin, 2);
  EXPECT_NEAR(g.area, 0.025, 1e-12);  // 2.5 cells of 1 ha
  EXPECT_NEAR(g.volume, 28.5 * std::pow(0.025, 1.36), 1e-12);
}

TEST_F(dynamic_basin, SectionAndGridErrors) {
  RegisterGlacier();
  const struct {
    const char* name;
    std::map<int, std::string> change;
    int code;
    const char* message;
  } cases[] = {
      {"line 25 short", {{25, "3 2000"}}, 80,
       "Could not read the three parameters firn_levels (int),\nfirn_base (double), and "
       "deltafirnper100m (double)"},
      {"line 25 not a whole number", {{25, "3.5 2000 0.5"}}, 80, "Could not read the three"},
      {"line 26 short", {{26, "30"}}, 80, "Could not read the two parameters GMBEvalDay (int 1...31)"},
      {"line 27 short", {{27, "28.5 1.36 3"}}, 80, "Could not read the four parameters VAscaling"},
      {"no firn layer", {{25, "0 2000 0.5"}}, 80, "firn_levels = 0 is outside the allowed range"},
      {"no scaling", {{27, "0 1.36 3 1"}}, 80, "VAscaling = 0 is outside the allowed range"},
      {"negative exponent", {{27, "28.5 -1 3 1"}}, 80,
       "VAexponent = -1 is outside the allowed range"},
      {"negative extra weight", {{27, "28.5 1.36 3 -2"}}, 80,
       "extraWeightFactorBand0 = -2 is outside the allowed range"},
      {"a described line unreadable", {{29, "x"}}, 17,
       "(write code for the firn stack in) holds \"x\" where a whole number is due"},
      {"no elevation band", {{27, "28.5 1.36 0 1"}}, 80,
       "numElevBands = 0 is outside the allowed range"},
      {"negative firn per metre", {{25, "3 2000 -0.5"}}, 80,
       "deltafirnper100m = -0.5 is outside the allowed range"},
      {"a third value on line 26", {{26, "30 6 7"}}, 17, "holds a number after its 2 values"},
      {"negative debris factor", {{37, "-1"}}, 17,
       "debris_scaling_factor -1 must be at least 0 and at most 10"},
  };
  for (const auto& k : cases) {
    std::map<int, std::string> lines = DynamicLines();
    for (const auto& [line, text] : k.change) lines[line] = text;
    EXPECT_EQ(MakeDynamic(lines), k.code) << k.name;
    EXPECT_FALSE(cap.Find(kFatal, k.message).empty()) << k.name;
    module.reset();
  }
  // The FATAL of a value out of range names the control file's line.
  std::map<int, std::string> lines = DynamicLines();
  lines[25] = "0 2000 0.5";
  EXPECT_EQ(MakeDynamic(lines), 80);
  EXPECT_FALSE(cap.Find(kFatal, "line 72, section [ice_firn]: firn_levels").empty());
  module.reset();
}

// A line of the dynamic "[ice_firn]" missing or repeated shifts the later
// lines: each such section ends the run, naming a line at or after the
// change. A shift onto the method line or into lines 25 to 27 ends it with
// the glacier code 80.
TEST_F(dynamic_basin, EveryMissingOrRepeatedLineEndsTheRun) {
  RegisterGlacier();
  const std::string snow = Section(SectionLines(), 41);
  const int at = static_cast<int>(std::count(snow.begin(), snow.end(), '\n')) + 1;
  const auto line = [&](int n, const char* what) {
    return "line " + std::to_string(at + n) + " " + what;
  };
  test::ExpectEveryLineMutationRefused(
      cap, snow + IceFirnSection(DynamicLines()), at + 1, at + 52, "[ice_firn]",
      [&](const std::string& text) {
        const int error = Make(text);
        if (module && error == 0) module->ReleaseModule();
        module.reset();
        return error;
      },
      {{line(1, "deleted"), 80},
       {line(25, "deleted"), 80},
       {line(27, "deleted"), 80},
       {line(24, "repeated"), 80},
       {line(26, "repeated"), 80}});
}

TEST_F(dynamic_basin, GlacierGridChecks) {
  RegisterGlacier();
  codes[2][3] = kNodata;  // glacierized, no code
  EXPECT_EQ(MakeDynamic(DynamicLines()), 80);
  EXPECT_FALSE(cap.Find(kFatal, "There is a cell in the GlacierizedCells-grid having no valid "
                                "value in \nGlacierCodes (must be an integer ID for each separate "
                                "glacier) at row 2 and col 3")
                   .empty());
  module.reset();
  codes[2][3] = 5;
  codes[2][4] = 5;  // the glacier reaches into subbasin 1
  codes[2][2] = 5;
  fraction[2][2] = 0.2;
  EXPECT_EQ(MakeDynamic(DynamicLines()), 84);
  EXPECT_FALSE(cap.Find(kFatal, "glacier 5 is located in more than one subbasin:\nFirst cell was "
                                "found in subbasin 2,\nwhereas the cell in row 2 and col 2 "
                                "belongs to subbasin 1.")
                   .empty());
  module.reset();
  fraction[2][2] = 0;
  // Codes only outside "zonegrid_soilmodel".
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) codes[r][c] = r == 1 && c == 1 ? 7.0 : -1.0;
  codes[1][3] = codes[1][4] = codes[2][3] = 0;
  EXPECT_EQ(MakeDynamic(DynamicLines()), 80);
  EXPECT_FALSE(cap.Find(kFatal, "GlacierCodes.asc) contains nodata values only.").empty());
  module.reset();
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) fraction[r][c] = 0;
  EXPECT_EQ(MakeDynamic(DynamicLines()), 80);
  EXPECT_FALSE(cap.Find(kFatal, "There are no glacierized cells in GlacierizedCells-grid").empty());
  module.reset();
}

// Warm start (glacier readgrid parameter 1): the firn stack's own two
// layers replace the three of line 25, and either mass balance fills the
// other's holes. A stack without a firn layer ends the run with 80.
TEST_F(dynamic_basin, WarmStartReadsTheFirnStackAndCompletesTheMassBalances) {
  RegisterGlacier();
  ASSERT_EQ(MakeDynamic(DynamicLines()), 0);
  memory_handling m;
  stack two = m.AllocateMatrix3D(1, kRows, 1, kCols, 2, kRows);
  stack none = m.AllocateMatrix3D(1, kRows, 1, kCols, 0, kRows);
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) {
      two[r][c][1] = r;
      two[r][c][2] = c;
      two[r][c][0] = r + c;
      none[r][c][0] = 0;
    }
  module->WriteStack("firnstack.bin", two, 2, false, false);
  module->WriteStack("nofirn.bin", none, 0, false, false);
  m.FreeMatrix3D(two, 1, kRows);
  m.FreeMatrix3D(none, 1, kRows);
  module->ReleaseModule();
  module.reset();
  auto inside = [](int r, int c) { return !(r == 1 && c == 1); };
  WriteAsciiGrid("gmb.asc", [&](int r, int c) { return inside(r, c) ? (r == 2 && c == 2 ? kNodata : 1.0 * r) : kNodata; });
  WriteAsciiGrid("gmbold.asc", [&](int r, int c) { return inside(r, c) ? (r == 2 && c == 2 ? 12.5 : 0.5) : kNodata; });
  for (const char* name : {"solidg.asc", "liquidg.asc", "totalg.asc"})
    WriteAsciiGrid(name, [&](int r, int c) { return inside(r, c) ? 2.0 : kNodata; });
  std::map<int, std::string> lines = DynamicLines();
  lines[24] = "1";
  ASSERT_EQ(MakeDynamic(lines), 0);
  EXPECT_EQ(store[store.Find("firn_WE_stack", true)].levels, 2);
  const stack firn = Firn();
  EXPECT_DOUBLE_EQ(firn[2][3][1], 2);
  EXPECT_DOUBLE_EQ(firn[2][3][2], 3);
  EXPECT_DOUBLE_EQ(Grid("firn_WE_stack")[2][3], 5);
  EXPECT_DOUBLE_EQ(Grid("GlacierMassBalance")[2][2], 12.5);
  EXPECT_DOUBLE_EQ(Grid("GlacierMassBalance")[3][4], 3);
  EXPECT_DOUBLE_EQ(Grid("OldGlacierMassBalance")[3][4], 0.5);
  EXPECT_DOUBLE_EQ(Grid("TotalSnowStorage_onGlacier")[1][3], 2);
  module->ReleaseModule();
  module.reset();
  lines[28] = "nofirn.bin";
  EXPECT_EQ(MakeDynamic(lines), 80);
  EXPECT_FALSE(cap.Find(kFatal, "firn_levels is outside the allowed range").empty());
}

// The glacier state a restart reads holds what a glacier can: firn layers,
// snow packs and mass balances within 10 km of water (of either sign for a
// balance), the list's areas within the grid's 0.12 km2 and volumes within
// 10 km of ice over it. A grid beyond ends the set-up (22) naming the file,
// the cell and the bound; a list value beyond ends it (71) naming the
// file, the section and the line. The bounds themselves are taken.
TEST_F(dynamic_basin, StoredGlacierStateNoGlacierHoldsIsRefused) {
  RegisterGlacier();
  const auto inside = [](int r, int c) { return !(r == 1 && c == 1); };
  const auto write_grids = [&](const std::string& spoiled, double value) {
    const auto grid_of = [&](const std::string& name, double sound) {
      WriteAsciiGrid(name, [&](int r, int c) {
        if (!inside(r, c)) return kNodata;
        return name == spoiled && r == 2 && c == 3 ? value : sound;
      });
    };
    grid_of("gmb.asc", -50);
    grid_of("gmbold.asc", -20);
    for (const char* name : {"solidg.asc", "liquidg.asc", "totalg.asc"}) grid_of(name, 2);
    memory_handling m;
    stack firn = m.AllocateMatrix3D(1, kRows, 1, kCols, 3, kRows);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c)
        for (int l = 0; l <= 3; ++l)
          firn[r][c][l] = spoiled == "firnstack.bin" && r == 2 && c == 3 && l == 2 ? value : 1;
    ASSERT_EQ(MakeDynamic(DynamicLines()), 0);
    module->WriteStack("firnstack.bin", firn, 3, false, false);
    module->ReleaseModule();
    module.reset();
    m.FreeMatrix3D(firn, 1, kRows);
  };
  std::map<int, std::string> lines = DynamicLines();
  lines[24] = "1";
  const struct {
    const char* file;
    double value;
    const char* why;  // in the refusal; empty: taken
  } grid_cases[] = {
      {"gmb.asc", -1e7, ""},
      {"gmb.asc", 2e7, "holds 2e+07 at row 2, column 3, where GlacierMassBalance"},
      {"gmbold.asc", -2e7, "holds -2e+07 at row 2, column 3, where OldGlacierMassBalance"},
      {"totalg.asc", -1, "holds -1 at row 2, column 3, where TotalSnowStorage_onGlacier"},
      {"solidg.asc", 1e300, "holds 1e+300 at row 2, column 3, where SolidSnowStorage_onGlacier"},
      {"firnstack.bin", 1e7, ""},
      {"firnstack.bin", 1.5e7, "holds 1.5e+07 at row 2, column 3, level 2, where firn_WE_stack must be at least 0 and at most 1e+07 mm"},
  };
  for (const auto& k : grid_cases) {
    SCOPED_TRACE(std::string(k.file) + " " + RoundTripText(k.value));
    write_grids(k.file, k.value);
    ExpectStoredGridRead(MakeDynamic(lines), k.file, k.why);
  }

  // The list's areas and volumes in the section "[snow_state]".
  write_grids("", 0);
  ASSERT_EQ(MakeDynamic(lines), 0);
  module->ReadStorageSection("store.txt", 0);  // flag 0: the name, for the writer
  std::FILE* f = std::fopen("store.txt", "w");
  module->WriteStorageSection(f);
  std::fclose(f);
  module->ReleaseModule();
  module.reset();
  const std::string text = test::ReadFile("store.txt");
  const long glacier = test::LineOf(text, "(glaciers: code, area") + 1;
  ASSERT_GT(glacier, 1) << text;
  const struct {
    int word;  // 1 area, 2 volume, 3 and 4 at the last evaluation
    const char* value;
    const char* why;
  } list_cases[] = {
      {1, "0.12", ""},
      {1, "0.13", "lies outside 0 to 0.12 (the 0.12 km2 of all the grid's cells)"},
      {2, "1200", ""},
      {2, "1e12", "lies outside 0 to 1200 (10 km of ice over the 0.12 km2 of all the grid's "
                  "cells, in 10^6 m3)"},
      {4, "-1", "lies outside 0 to 1200"},
  };
  for (const auto& k : list_cases) {
    SCOPED_TRACE(std::to_string(k.word) + " " + k.value);
    const test::storage_mutation m = test::SpoilWord(text, glacier, k.word, {k.value}).front();
    test::WriteFile("store.txt", m.text);
    ASSERT_EQ(MakeDynamic(lines), 0);
    const int code = test::ThrownCode([&] {
      module->ReadStorageSection("store.txt", 1);
      throw 0;
    });
    module->ReleaseModule();
    module.reset();
    if (std::string(k.why).empty()) {
      EXPECT_EQ(code, 0) << test::ReadFile(cap.dir() / "diag.xml");
      continue;
    }
    EXPECT_EQ(code, kErrStorageContent);
    EXPECT_TRUE(test::NamesThePlace(cap, "store.txt", "snow_state", m));
    EXPECT_FALSE(cap.Find(kFatal, k.why).empty()) << test::ReadFile(cap.dir() / "diag.xml");
  }
}

TEST_F(dynamic_basin, AnImpossibleEvaluationDateWarns) {
  RegisterGlacier();
  std::map<int, std::string> lines = DynamicLines();
  lines[26] = "31 6   date";
  EXPECT_EQ(MakeDynamic(lines), 0);
  EXPECT_EQ(cap.Find(kWarning, "never occurs: the glaciers of").size(), 1u);
}

// Snow method 8 (slides) on glacier method 11; snow slides straight down
// only. Column 3 of subbasin 2: (1, 3) fully glacierized at 35 degrees,
// (2, 3) half glacierized at 60 degrees (deposition capacity 0), (3, 3)
// without glacier at 35 degrees (capacity 22.2 mm). 4 mm of snow at -5 C
// on every pack, then half of each pack slides (slideMassFrac 0.5):
//   (1, 3): 2 mm from the glacier's pack, all mobile on (2, 3);
//   (2, 3): 0.5 * 2 from each pack, plus the 2 passing: 4 mm to (3, 3);
//   (3, 3): 2 mm released with nowhere to go, 4 deposited: 2 + 6 = 8 mm.
TEST_F(dynamic_basin, SlidesTakeFromAndDepositOnBothPacksOfAGlacierCell) {
  RegisterGlacier();
  for (int n = 1; n <= 3; ++n) SetAllOf("slidefraction" + std::to_string(n), 0);
  SetAllOf("slidefraction4", 1);
  std::map<int, std::string> snow = SectionLines();
  snow[1] = "8";
  ASSERT_EQ(Make(Section(snow, 62) + IceFirnSection(DynamicLines())), 0);
  SetAll("temperature", -5);
  SetAll("precipitation", 4);
  Step(1, 1, 7);
  grid input = Grid("input_mass");
  grid total = Grid("snow_storage_total");
  grid on_glacier = Grid("TotalSnowStorage_onGlacier");
  EXPECT_DOUBLE_EQ(input[1][3], 2);
  EXPECT_DOUBLE_EQ(on_glacier[1][3], 2);
  EXPECT_DOUBLE_EQ(input[2][3], 2);
  EXPECT_DOUBLE_EQ(total[2][3], 2);
  EXPECT_DOUBLE_EQ(on_glacier[2][3], 2);
  EXPECT_DOUBLE_EQ(Grid("mobile_mass")[2][3], 0);
  EXPECT_DOUBLE_EQ(Grid("deposition")[3][3], 4);
  EXPECT_DOUBLE_EQ(Grid("mobile_mass")[3][3], 2);
  EXPECT_DOUBLE_EQ(total[3][3], 8);
  // The liquid share stays that of the pack (dry snow here).
  EXPECT_DOUBLE_EQ(Grid("SolidSnowStorage_onGlacier")[2][3], 2);
  EXPECT_DOUBLE_EQ(Grid("LiquidSnowStorage_onGlacier")[2][3], 0);
  // The glacier's mass balance gains what was deposited and loses what slid.
  EXPECT_DOUBLE_EQ(Grid("GlacierMassBalance")[1][3], 4 - 2);
  // The column's water (mm over the cells) stays 12.
  EXPECT_DOUBLE_EQ(on_glacier[1][3] + 0.5 * (total[2][3] + on_glacier[2][3]) + total[3][3], 12);
  // More snow, then thaw: snow slides, melts, and firn and ice melt on and
  // beside the glaciers; every cell's balance closes.
  SetAll("precipitation", 2);
  for (int h = 2; h <= 6; ++h) Step(h, 1, 7);
  SetAll("temperature", 3);
  SetAll("precipitation", 0.5);
  for (int h = 7; h <= 14; ++h) Step(h, 1, 7);
  EXPECT_GT(Grid("melt_from_firn")[1][3] + Grid("SnowMelt_onGlacier")[1][3], 0);
  test::ExpectBalanceCloses(*module->Balance(), 1e-9);
}

TEST(FirnLayers, MeltTakesTheTopLayerFirstAndTheRestFromTheIce) {
  const struct {
    const char* name;
    double levels[3];  // 0..2
    double melt;
    double firn_melted;
    double rest;
    double after[3];
  } cases[] = {
      {"within the top layer", {10, 4, 6}, 3, 3, 0, {7, 1, 6}},
      {"into the second layer", {10, 4, 6}, 7, 7, 0, {3, 0, 3}},
      // More melt than firn: only the firn counts as firn melt, the rest
      // is ice melt (not 15 + 5).
      {"more than all firn", {10, 4, 6}, 15, 10, 5, {0, 0, 0}},
      {"nodata layer counts empty", {kNodata, kNodata, 6}, 2, 2, 0, {4, 0, 4}},
  };
  for (const auto& k : cases) {
    double levels[3] = {k.levels[0], k.levels[1], k.levels[2]};
    double firn_melted = -1;
    const double rest = MeltFirnLayers(levels, 2, k.melt, kNodata, firn_melted);
    EXPECT_DOUBLE_EQ(firn_melted, k.firn_melted) << k.name;
    EXPECT_DOUBLE_EQ(rest, k.rest) << k.name;
    for (int l = 0; l < 3; ++l) EXPECT_DOUBLE_EQ(levels[l], k.after[l]) << k.name << " " << l;
  }
}

// Two firn layers of 5 mm (10 m above the base) on the bare full glacier
// cell (1, 3), 15 mm of melt in the step (15 K above T0 at 1 mm per K and
// hour): 10 mm firn melt, 5 mm ice melt; the mass balance loses 15 mm; the
// module's water balance closes (it would not with 15 mm of firn melt).
TEST_F(dynamic_basin, FirnMeltBeyondAllFirnBecomesIceMeltOnce) {
  RegisterGlacier();
  Grid("dem")[1][3] = 2010;
  std::map<int, std::string> lines = DynamicLines();
  lines[25] = "2 2000 0.5";
  ASSERT_EQ(MakeDynamic(lines), 0);
  stack firn = Firn();
  ASSERT_DOUBLE_EQ(firn[1][3][1], 5);
  ASSERT_DOUBLE_EQ(firn[1][3][0], 10);
  SetAll("temperature", 15);
  Step(12, 1, 7);
  EXPECT_DOUBLE_EQ(Grid("melt_from_firn")[1][3], 10);
  EXPECT_DOUBLE_EQ(Grid("melt_from_ice")[1][3], 5);
  EXPECT_DOUBLE_EQ(firn[1][3][0], 0);
  EXPECT_DOUBLE_EQ(Grid("firn_WE_stack")[1][3], 0);
  EXPECT_DOUBLE_EQ(Grid("GlacierMassBalance")[1][3], -15);
  // Bare ice below the firn base: the ice melts, 15 mm.
  EXPECT_DOUBLE_EQ(Grid("melt_from_ice")[1][4], 15);
  EXPECT_DOUBLE_EQ(Grid("melt_from_firn")[1][4], 0);
  // Snow falls at -5 degrees C, then melts at +4: the packs on and beside
  // the glacier, firn and ice all move water; the balance closes per cell.
  SetAll("temperature", -5);
  SetAll("precipitation", 3);
  Step(13, 1, 7);
  EXPECT_DOUBLE_EQ(Grid("TotalSnowStorage_onGlacier")[2][3], 3);
  EXPECT_DOUBLE_EQ(Grid("GlacierMassBalance")[2][3], -15 + 3);
  SetAll("temperature", 4);
  SetAll("precipitation", 0.5);
  for (int h = 14; h <= 20; ++h) Step(h, 1, 7);
  test::ExpectBalanceCloses(*module->Balance(), 1e-9);
}

// Bare ice and bare firn at 3 K above T0 in an hour, by glacier method:
// 11 degree-day (24 mm/(K d) for ice and firn), 12 and 13 MF / 24 plus
// the seasonal factor (Aice 0.01, Asnow 0.004) times R = 100. The ice of
// (1, 4) lies under debris of factor 2.
TEST_F(dynamic_basin, BareIceAndFirnMeltByMethod) {
  RegisterGlacier();
  Register("global_radiation", 0, [](int, int) { return 100.0; });
  Register("debris_on_glaciers", 0, [](int r, int c) { return r == 1 && c == 4 ? 2.0 : kNodata; });
  const struct {
    const char* method;
    double ice;   // (1, 4), without the debris factor
    double firn;  // (1, 3)
  } cases[] = {{"11", 3.0, 3.0}, {"12", 3.3, 1.5}, {"13", 3.3, 1.5}};
  for (const auto& k : cases) {
    ASSERT_EQ(MakeDynamic(DynamicLines(k.method)), 0) << k.method;
    SetAll("temperature", 3);
    Step(12, 1, 7);
    EXPECT_NEAR(Grid("melt_from_ice")[1][4], 2 * k.ice, 1e-12) << k.method;
    EXPECT_NEAR(Grid("melt_from_firn")[1][3], k.firn, 1e-12) << k.method;
    EXPECT_NEAR(Firn()[1][3][0], 600 - k.firn, 1e-12) << k.method;
    EXPECT_EQ(Grid("melt_from_ice")[1][3], 0) << k.method;
    module->ReleaseModule();
    module.reset();
  }
}

// Method 13: the snow on the glacier melts by the snow method (method 1:
// C0 3 mm/(K d)), like the snow beside it; method 11 by DDFsnow (24).
TEST_F(dynamic_basin, SnowOnTheGlacierMeltsByTheSnowMethodWithMethod13) {
  RegisterGlacier();
  Register("global_radiation", 0, [](int, int) { return 100.0; });
  for (const char* method : {"11", "13"}) {
    ASSERT_EQ(MakeDynamic(DynamicLines(method)), 0);
    SetAll("temperature", -5);
    SetAll("precipitation", 10);
    Step(1, 1, 7);
    SetAll("temperature", 4);
    SetAll("precipitation", 0);
    Step(2, 1, 7);
    const double melt = std::string(method) == "13" ? 3.0 * 4 / 24 : 24.0 * 4 / 24;
    // Melt becomes liquid water; what exceeds CWH 0.1 of the solid runs off.
    const double solid = 10 - melt;
    EXPECT_NEAR(Grid("SnowMelt_onGlacier")[1][3], std::max(0.0, melt - 0.1 * solid), 1e-12)
        << method;
    EXPECT_NEAR(Grid("SolidSnowStorage_onGlacier")[1][3], solid, 1e-12) << method;
    EXPECT_EQ(Grid("melt_from_firn")[1][3], 0) << method;  // snow left on the glacier
    module->ReleaseModule();
    module.reset();
  }
}

// Hourly stamps 1..24: the hour-24 step of 30 June evaluates the year. The
// on-glacier snow becomes the top firn layer, the others shift down, the
// deepest is dropped; the old mass balance takes the new one.
TEST_F(dynamic_basin, TheLastStepOfTheEvaluationDateShiftsTheFirn) {
  RegisterGlacier();
  ASSERT_EQ(MakeDynamic(DynamicLines()), 0);
  SetAll("temperature", -5);
  SetAll("precipitation", 2);
  for (int h = 1; h <= 23; ++h) Step(h, 30, 6);
  stack firn = Firn();
  EXPECT_DOUBLE_EQ(firn[1][3][1], 200);  // not yet
  EXPECT_DOUBLE_EQ(Grid("OldGlacierMassBalance")[1][3], 0);
  Step(24, 30, 6);
  // 24 steps of 2 mm on top; the deepest 200 mm turned to ice.
  EXPECT_DOUBLE_EQ(firn[1][3][1], 48);
  EXPECT_DOUBLE_EQ(firn[1][3][2], 200);
  EXPECT_DOUBLE_EQ(firn[1][3][3], 200);
  EXPECT_DOUBLE_EQ(firn[1][3][0], 448);
  EXPECT_DOUBLE_EQ(Grid("firn_WE_stack")[1][3], 448);
  EXPECT_DOUBLE_EQ(Grid("TotalSnowStorage_onGlacier")[1][3], 0);
  EXPECT_DOUBLE_EQ(Grid("SolidSnowStorage_onGlacier")[1][3], 0);
  EXPECT_FALSE(cap.Find(kDebug, "glaciers changed, updating glaicerlist now...").empty());
  EXPECT_FALSE(cap.Find(kDebug, "Glacierbalance").empty());
  EXPECT_EQ(module->MissedEvaluations(), 0);
  // The glacier cells' mass balance is the new reference; beside the glacier both are 0.
  EXPECT_DOUBLE_EQ(Grid("OldGlacierMassBalance")[1][3], Grid("GlacierMassBalance")[1][3]);
  EXPECT_DOUBLE_EQ(Grid("GlacierMassBalance")[3][1], 0);
  // The balance of the evaluation step counts the firn turned to ice.
  Step(1, 1, 7);
  test::ExpectBalanceCloses(*module->Balance(), 1e-9);
  EXPECT_TRUE(cap.Find(kWarning, "were not re-sized").empty());
}

TEST_F(dynamic_basin, AnEvaluationDateWithoutItsLastStepWarnsOnce) {
  RegisterGlacier();
  ASSERT_EQ(MakeDynamic(DynamicLines()), 0);
  SetAll("temperature", -5);
  // Stamps 0..23 with no shift: no step of 30 June ends the day.
  for (int h = 0; h <= 23; ++h) Step(h, 30, 6);
  EXPECT_EQ(Firn()[1][3][1], 200);
  EXPECT_EQ(module->MissedEvaluations(), 0);
  for (int h = 0; h <= 23; ++h) Step(h, 1, 7);
  EXPECT_EQ(module->MissedEvaluations(), 1);
  EXPECT_EQ(cap.Find(kWarning, "were not re-sized this year").size(), 1u);
  EXPECT_EQ(Firn()[1][3][1], 200);
}

// A restart between two yearly evaluations: the second re-sizing starts
// from the area and volume the first one left, carried in the storage
// content file, not from those a list built again from the re-sized grids
// would take from the volume-area relation. Two years of melt at 8 K on
// the small basin: 30 June (the first evaluation after one step), a warm
// 1 July, then 30 June again (the second); the restart comes after 1 July
// and reads the glacier state grids and the storage content file the first
// part left, the glacier grids being the re-sized ones.
TEST_F(dynamic_basin, ARestartBetweenTwoEvaluationsResizesAsTheUnbrokenRun) {
  RegisterGlacier();
  const std::vector<double> start_fraction = {fraction[1][3], fraction[1][4], fraction[2][3]};
  const auto first_year = [&] {
    SetAll("temperature", 8);
    Step(24, 30, 6);
    for (int h = 1; h <= 24; ++h) Step(h, 1, 7);
  };
  const auto second_year = [&] {
    for (int h = 1; h <= 24; ++h) Step(h, 30, 6);
  };
  // What the second evaluation leaves: the glacier grids, the firn and the
  // list's areas and volumes.
  const auto fingerprint = [&] {
    std::vector<double> v;
    for (const char* id : {"GlacierizedCells", "GlacierCodes", "GlacierMassBalance",
                           "OldGlacierMassBalance", "firn_WE_stack"})
      for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) v.push_back(Grid(id)[r][c]);
    for (int i = 0; i < module->Glaciers().Size(); ++i) {
      const glacier_record& g = module->Glaciers().Record(i);
      v.insert(v.end(), {g.area, g.volume, g.old_area, g.old_volume});
    }
    return v;
  };
  const auto restore_start = [&] {
    fraction[1][3] = start_fraction[0];
    fraction[1][4] = start_fraction[1];
    fraction[2][3] = start_fraction[2];
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) codes[r][c] = kNodata;
    codes[1][3] = codes[1][4] = codes[2][3] = 5;
  };

  ASSERT_EQ(MakeDynamic(DynamicLines()), 0);
  first_year();
  const std::vector<double> after_first = {fraction[1][3], fraction[1][4], fraction[2][3]};
  second_year();
  const std::vector<double> unbroken = fingerprint();
  // Both evaluations moved the glacier's edge.
  EXPECT_NE(after_first, start_fraction);
  EXPECT_NE(std::vector<double>({fraction[1][3], fraction[1][4], fraction[2][3]}), after_first);
  module->ReleaseModule();
  module.reset();

  restore_start();
  ASSERT_EQ(MakeDynamic(DynamicLines()), 0);
  module->ReadStorageSection("store.txt", 0);  // flag 0: the name, for the writer
  first_year();
  ASSERT_EQ(std::vector<double>({fraction[1][3], fraction[1][4], fraction[2][3]}), after_first);
  std::FILE* f = std::fopen("store.txt", "w");
  module->WriteStorageSection(f);
  std::fclose(f);
  for (const auto& [name, id] : std::map<std::string, std::string>{
           {"gmb.asc", "GlacierMassBalance"},
           {"gmbold.asc", "OldGlacierMassBalance"},
           {"solidg.asc", "SolidSnowStorage_onGlacier"},
           {"liquidg.asc", "LiquidSnowStorage_onGlacier"},
           {"totalg.asc", "TotalSnowStorage_onGlacier"}})
    module->WriteGrid(name, Grid(id), false, true);
  module->WriteStack("firnstack.bin", Firn(), 3, false, true);
  module->ReleaseModule();
  module.reset();

  std::map<int, std::string> lines = DynamicLines();
  lines[24] = "1";  // the glacier state grids read back
  ASSERT_EQ(MakeDynamic(lines), 0);
  module->ReadStorageSection("store.txt", 1);
  second_year();
  EXPECT_EQ(fingerprint(), unbroken);
  EXPECT_TRUE(cap.Find(kWarning, "snow_state").empty());
}

TEST(GlacierEvaluationHour, OnlyTheStepThatEndsTheDayPasses) {
  EXPECT_TRUE(IsLastStepOfDay(24, 60, 0));
  EXPECT_FALSE(IsLastStepOfDay(23, 60, 0));
  EXPECT_FALSE(IsLastStepOfDay(23, 60, 0.0));  // stamps 0..23 never pass
  EXPECT_TRUE(IsLastStepOfDay(23, 60, 1.0));   // unless shifted to the step end
  EXPECT_TRUE(IsPossibleDayOfYear(29, 2));
  EXPECT_FALSE(IsPossibleDayOfYear(31, 6));
  EXPECT_FALSE(IsPossibleDayOfYear(1, 13));
  EXPECT_FALSE(IsPossibleDayOfYear(0, 5));
}

}  // namespace
}  // namespace tavro

namespace tavro {
namespace {

using namespace testing_snow;
using dynamic_large_basin = basin<96, 120>;

// A day of glacier method 11 on the 96 x 120 basin ending with the yearly
// evaluation, then a step of the next day, with the given threads: the
// glacier grids, the firn stack and the glacier tables.
std::string DynamicRunFingerprint(dynamic_large_basin& b, int threads,
                                  const char* snow_method = "1") {
  omp_set_num_threads(threads);
  for (int r = 1; r <= 96; ++r)
    for (int c = 1; c <= 120; ++c) {
      b.Grid("GlacierizedCells")[r][c] = (r + c) % 7 == 0 ? 0.0 : 0.1 * ((r * c) % 11);
      b.Grid("GlacierCodes")[r][c] = b.Grid("GlacierizedCells")[r][c] > 0 ? (c <= 2 ? 1.0 : 2.0)
                                                                          : kNodata;
    }
  std::map<int, std::string> snow = SectionLines();
  snow[1] = snow_method;
  const bool slides = IsSlideSnowMethod(std::stoi(snow_method));
  EXPECT_EQ(b.Make(Section(snow, slides ? 62 : 41) + IceFirnSection(DynamicLines())), 0);
  double water[3] = {0, 0, 0};
  double* qg[1] = {water};
  b.module->SetGlacierRunoffArray(qg);
  std::string out;
  for (int step = 1; step <= 25; ++step) {
    for (int r = 1; r <= 96; ++r)
      for (int c = 1; c <= 120; ++c) {
        b.Grid("precipitation")[r][c] = 0.3 * ((r * 7 + c * 3 + step) % 11);
        b.Grid("temperature")[r][c] = -4.0 + 0.1 * ((r + 2 * c + 5 * step) % 120);
      }
    if (step <= 24)
      b.module->RunStep(step, 30, 6, 2013);
    else
      b.module->RunStep(1, 1, 7, 2013);
    out.append(reinterpret_cast<const char*>(water), sizeof water);
  }
  for (const char* id : {"GlacierizedCells", "GlacierCodes", "GlacierMassBalance",
                         "OldGlacierMassBalance", "firn_WE_stack", "TotalSnowStorage_onGlacier",
                         "melt_from_ice", "melt_from_firn", "SnowMelt_onGlacier",
                         "snowcover_outflow"}) {
    grid g = b.Grid(id);
    for (int r = 1; r <= 96; ++r)
      out.append(reinterpret_cast<const char*>(&g[r][1]), 120 * sizeof(double));
  }
  if (slides)
    for (const char* id : {"input_mass", "mobile_mass", "deposition"}) {
      grid g = b.Grid(id);
      for (int r = 1; r <= 96; ++r)
        out.append(reinterpret_cast<const char*>(&g[r][1]), 120 * sizeof(double));
    }
  stack firn = b.store[b.store.Find("firn_WE_stack", true)].layers;
  for (int r = 1; r <= 96; ++r)
    for (int c = 1; c <= 120; ++c)
      out.append(reinterpret_cast<const char*>(firn[r][c]), 4 * sizeof(double));
  b.module->FlushBuffers();
  b.module->ReleaseModule();
  b.module.reset();
  for (const char* file : {"qglac.stat", "qice.stat", "qfirn.stat", "firnwe.stat", "gmb1.stat",
                           "gmb2.stat", "qsnowglac.stat"}) {
    out += test::ReadFile(file);
    std::filesystem::remove(file);
  }
  return out;
}

TEST_F(dynamic_large_basin, DynamicGlaciersAlikeOnOneAndEightThreads) {
  Register("GlacierizedCells", 0, [](int, int) { return 0.0; });
  Register("GlacierCodes", 0, [](int, int) { return kNodata; });
  const int before = omp_get_max_threads();
  const std::string one = DynamicRunFingerprint(*this, 1);
  for (int r = 1; r <= 96; ++r)
    for (int c = 1; c <= 120; ++c) Grid("albedo")[r][c] = 0.2;
  const std::string eight = DynamicRunFingerprint(*this, 8);
  omp_set_num_threads(before);
  EXPECT_EQ(one.size(), eight.size());
  EXPECT_TRUE(one == eight);
  EXPECT_NE(one.find("WE_in_firn_[mm_per_subbasin]"), std::string::npos);  // tables written
  EXPECT_FALSE(cap.Find(kDebug, "glaciers changed").empty());
}

// Snow method 8: the slides move snow between rows on the driver thread,
// over glacier and non-glacier cells alike.
TEST_F(dynamic_large_basin, SlidesOnDynamicGlaciersAlikeOnOneAndEightThreads) {
  Register("GlacierizedCells", 0, [](int, int) { return 0.0; });
  Register("GlacierCodes", 0, [](int, int) { return kNodata; });
  const int before = omp_get_max_threads();
  const std::string one = DynamicRunFingerprint(*this, 1, "8");
  for (int r = 1; r <= 96; ++r)
    for (int c = 1; c <= 120; ++c) Grid("albedo")[r][c] = 0.2;
  const std::string eight = DynamicRunFingerprint(*this, 8, "8");
  omp_set_num_threads(before);
  EXPECT_EQ(one.size(), eight.size());
  EXPECT_TRUE(one == eight);
  EXPECT_NE(one.find("glacier_mass_balance_[mm_per_subbasin]"), std::string::npos);
}

}  // namespace
}  // namespace tavro
