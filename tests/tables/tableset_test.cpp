// The table set behind the settings object: the land-use code check with and
// without a multilayer table, the land-use layer grids, the release, and the
// upper Ammer cut through the settings object's start-up up to the land-use
// parameter grids.
#include "tables/tableset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/calendar.h"
#include "core/errcodes.h"
#include "settings/grid_fixture.h"
#include "tables/periodic_interp.h"
#include "tables/table_harness.h"

namespace tavro {
namespace {

using test::Tables;
using test::table_harness;
using test::ThrownCode;
using test::PeriodicInterp;

constexpr double N = -9999;  // nodata

// The parameter values are the same in each row, so entries built here differ by their code and
// name only, and the check tests turn on the codes and their order.
std::string OneLine(int code, const char* name) {
  return std::to_string(code) + " " + name +
         " 0.2 70 70 70 70 70 70 70 70 70 70 70 70 1 120 240 366 1 3 3 1 0.1 0.1 0.1 0.1 0.8 0.9 "
         "0.9 0.8 0.3 0.3 0.3 0.3 1.0 3.45\n";
}

// The count line comes first, then one row per code in the given order. That order sets the
// positions, counted from 1: {2, 1, 3} puts code 2 at position 1 and code 1 at position 2.
std::string LanduseTable(const std::vector<int>& codes) {
  std::string text = std::to_string(codes.size()) + "\n";
  for (int code : codes) text += OneLine(code, "type");
  return text;
}

// A 3 x 4 model grid whose last column and first cell lie outside the
// catchment.
const std::vector<double> kZones = {N, 1, 1, N,  //
                                    1, 1, 1, N,  //
                                    1, 1, 1, N};

// Holds a harness with the zones grid at index 1 and the land-use grid at index 2. The landuse
// pointer is the matrix registered in the store, so it shows replacements made in place, and the
// harness destructor frees it, not this struct.
struct check_fixture {
  table_harness h;
  grid landuse = nullptr;

  check_fixture(const std::string& control, const std::vector<double>& codes) : h(control) {
    // Columns come before rows here: 4 columns, 3 rows. The measures must be set before AddGrid,
    // which sizes its matrix and reads its values by Nrows() and Ncols().
    h.settings->SetGridMeasures(4, 3, 0, 0, 10, N);
    h.AddGrid(1, "zones", kZones);
    landuse = h.AddGrid(2, "landuse", codes);
  }
  // Flattens the matrix, whose rows and columns count from 1, into the same row-by-row order that
  // AddGrid reads, so a result can be compared directly with a grid literal.
  std::vector<double> Cells(grid g) const {
    std::vector<double> cells;
    for (int r = 1; r <= 3; ++r)
      for (int c = 1; c <= 4; ++c) cells.push_back(g[r][c]);
    return cells;
  }
  // The final throw 0 is reached only when the read and the check have both gone through; a code
  // thrown by the check, such as 31, leaves the lambda earlier and is returned instead. The lambda
  // has to return void, because ASSERT_EQ leaves it with a plain return.
  int Check() {
    return ThrownCode([&] {
      ASSERT_EQ(h.ReadTables(), 0) << h.First(kFatal);
      h.settings->CheckLanduseCodes(2);
      throw 0;
    });
  }
  // Collects the replacement lines in the order they were logged, so a comparison covers their
  // order as well. Messages about changed layer codes are worded "changed Layer-Code" and are not
  // picked up.
  std::vector<std::string> Replacements() const {
    std::vector<std::string> lines;
    for (const auto& e : h.diag.Find(kDebug, "replaced by")) lines.push_back(e.text);
    return lines;
  }
};

TEST(table_set, LanduseCodesBecomeTablePositions) {
  struct replace_case {
    const char* what;
    std::vector<int> table;  // codes in table order
    std::vector<double> grid, expected;
    std::vector<std::string> replaced;
  };
  // The swapped table is the critical case for replacing in place: turning each 2 into 1 and
  // afterwards each 1 into 2 on the same cells would leave no 1 at all. Expected is a true
  // exchange, so the first row N, 1, 2, N becomes N, 2, 1, N.
  const replace_case cases[] = {
      {"codes 10, 20, 30",
       {10, 20, 30},
       {N, 10, 20, 99,  //
        30, 20, 10, 30,  //
        10, 10, 20, N},
       {N, 1, 2, 99,  // 99 lies outside: not checked, and not a table code
        3, 2, 1, 3,   // outside, yet a table code: replaced
        1, 1, 2, N},
       {"10 replaced by 1 ...", "20 replaced by 2 ...", "30 replaced by 3 ..."}},
      {"swapped codes",
       {2, 1, 3},
       {N, 1, 2, N,  //
        3, 2, 1, N,  //
        1, 1, 2, N},
       {N, 2, 1, N,  //
        3, 1, 2, N,  //
        2, 2, 1, N},
       {"2 replaced by 1 ...", "1 replaced by 2 ..."}},
      {"codes already positions",
       {1, 2, 3},
       {N, 1, 2, N,  //
        3, 2, 1, N,  //
        1, 3, 2, N},
       {N, 1, 2, N,  //
        3, 2, 1, N,  //
        1, 3, 2, N},
       {}},
      // A fractional code is its truncated code in the check and in the
      // replacement alike.
      {"fractional codes",
       {10, 20, 30},
       {N, 10.5, 20.9, N,  //
        30, 20, 10, N,     //
        10, 20.99, 20, N},  // truncated, not rounded
       {N, 1, 2, N,  //
        3, 2, 1, N,  //
        1, 2, 2, N},
       {"10 replaced by 1 ...", "20 replaced by 2 ...", "30 replaced by 3 ..."}},
  };
  for (const replace_case& c : cases) {
    SCOPED_TRACE(c.what);
    check_fixture f(Tables(LanduseTable(c.table)), c.grid);
    ASSERT_EQ(f.Check(), 0) << f.h.First(kFatal);
    EXPECT_EQ(f.Cells(f.landuse), c.expected);
    // The lines follow table order, not grid order: with the table {2, 1, 3} the grid's first code
    // is 1, yet the line for 2 comes first. A code that equals its position, such as 3 there, gets
    // no line.
    EXPECT_EQ(f.Replacements(), c.replaced);
    // Both step messages are expected once in each case, including the one whose codes are already
    // positions and where no replacement is logged.
    EXPECT_EQ(f.h.Count(kDebug, "1.: checking codes in land use grid"), 1u);
    EXPECT_EQ(f.h.Count(kDebug, "2.:replacing codes in land use grid landuse.asc"), 1u);
    // A code with a fraction is read as its whole part, and warned about
    // once, naming how many catchment cells hold one and the first.
    const bool fractions = std::string(c.what) == "fractional codes";
    EXPECT_EQ(f.h.Count(kWarning, "a code with a fraction"), fractions ? 1u : 0u);
    // The three cells are 10.5, 20.9 and 20.99, all inside the catchment. The first in row order
    // is 10.5 in the second column of the first row.
    if (fractions) {
      EXPECT_EQ(f.h.Count(kWarning, "grid landuse.asc (landuse): 3 catchment cells hold a code "
                                    "with a fraction (the first 10.5, at row 1, column 2), read "
                                    "as its whole part"),
                1u)
          << f.h.First(kWarning);
    }
  }
}

// The message names the first cell of the code too (row, column).
std::string UnknownCodeMessage(const std::string& code, const std::string& table, int row,
                               int column) {
  // The expected text includes the rules, the line breaks and the blank before one of them, so it
  // has to follow the logged message character by character. The table name is a parameter because
  // the checks with and without a multilayer table share this wording.
  const std::string rule(71, '-');
  return "\n" + rule + "\nland use " + code + " in grid landuse.asc (landuse)\nis not present in the " +
         table + " in the control file \n(first at row " + std::to_string(row) + ", column " +
         std::to_string(column) + " of the grid, rows and columns counted from 1 at the top left)\n" +
         rule + "\n\n";
}

TEST(table_set, UnknownCodeStopsAtTheFirstCatchmentCell) {
  // 50 and 40 are unknown; 50 comes first in row order. 77 lies outside.
  check_fixture f(Tables(LanduseTable({10, 20})), {77, 10, 50, N,  //
                                                   40, 20, 10, N,  //
                                                   10, 10, 20, N});
  EXPECT_EQ(f.Check(), 31);
  EXPECT_TRUE(f.h.diag.Has(kFatal, UnknownCodeMessage("50", "land use table", 1, 3)));
  // An empty search text counts every fatal entry, so this shows that the check ends at 50 and
  // does not go on to report 40.
  EXPECT_EQ(f.h.Count(kFatal, ""), 1u);
  // Codes 10 and 20 are known and present, yet no replacement is logged for them: the whole check
  // comes before the first replacement.
  EXPECT_TRUE(f.Replacements().empty());
}

// Land use 10, 20, 30; multilayer type 7 (layers 20, 10) and 5 (10 and no
// second layer).
const std::string kLayered = Tables(LanduseTable({10, 20, 30}),
                                    "2\n7 forest Landuse_Layers = 20, 10; }\n"
                                    "5 meadow Landuse_Layers = 10, -9999; }\n");

// Two replacements are chained here. Grid codes become positions in the multilayer table (7 to 1,
// 5 to 2), and the layer codes inside its entries become positions in the land-use table (10 to 1,
// 20 to 2).
TEST(table_set, MultilayerCodesAndLayerCodesBecomePositions) {
  check_fixture f(kLayered, {N, 7, 5, N,  //
                             5, 7, 7, 5,  //
                             7, 5, 5, N});
  ASSERT_EQ(f.Check(), 0) << f.h.First(kFatal);
  EXPECT_EQ(f.Cells(f.landuse), (std::vector<double>{N, 1, 2, N,  //
                                                     2, 1, 1, 2,  //
                                                     1, 2, 2, N}));
  EXPECT_EQ(f.Replacements(), (std::vector<std::string>{"7 replaced by 1 ...", "5 replaced by 2 ..."}));
  const multilayer_landuse_entry& forest = f.h.Multilayer(1);
  const multilayer_landuse_entry& meadow = f.h.Multilayer(2);
  // Element 0 holds the number of layers and the layers start at 1, so forest's {2, 20, 10}
  // becomes {2, 2, 1}. Meadow also counts 2 layers, since its -9999 takes up a place and stays as
  // it is.
  EXPECT_EQ(std::vector<int>(forest.GetLanduseLayers(), forest.GetLanduseLayers() + 3),
            (std::vector<int>{2, 2, 1}));
  EXPECT_EQ(std::vector<int>(meadow.GetLanduseLayers(), meadow.GetLanduseLayers() + 3),
            (std::vector<int>{2, 1, -9999}));
  EXPECT_EQ(std::vector<int>(forest.GetLayerCodesAsRead(), forest.GetLayerCodesAsRead() + 3),
            (std::vector<int>{2, 20, 10}));  // the codes as given stay
  // One line is expected for each layer code that changes. Meadow's second layer has none in this
  // list because -9999 is not replaced.
  for (const char* line : {"Code replacement in MultiLayer-Landuse 7: changed Layer-Code #2 from 10 to 1",
                           "Code replacement in MultiLayer-Landuse 5: changed Layer-Code #1 from 10 to 1",
                           "Code replacement in MultiLayer-Landuse 7: changed Layer-Code #1 from 20 to 2"})
    EXPECT_EQ(f.h.Count(kDebug, line), 1u) << line;

  // The layer grids: per cell the layer's land-use position, -9999 for no
  // land use, nodata outside the catchment.
  const int counted = f.h.settings->GridCounter();
  // This must follow the check, since the layers are looked up by the positions the check has left
  // in the grid and in the entries. The cell at row 1, column 2 holds 1, forest, whose layers 2
  // and 1 go to the first and second layer grid.
  f.h.settings->MakeLanduseLayerGrids();
  ASSERT_EQ(f.h.settings->LanduseLayerCount(), 2);
  const std::vector<grid>& layers = f.h.settings->LanduseLayers();
  // Element 0 is the land-use grid itself, so that layer n is found at index n; two layers
  // therefore make three elements.
  ASSERT_EQ(layers.size(), 3u);
  EXPECT_EQ(layers[0], f.landuse);
  EXPECT_EQ(f.h.settings->GridCounter(), counted + 2);
  for (int n = 1; n <= 2; ++n) {
    const std::string name = "landuse" + std::to_string(n);
    const int index = f.h.store.Find(name, false);
    // The new grids take the next indices after zones (1) and landuse (2), which gives 3 and 4.
    ASSERT_EQ(index, 2 + n);
    EXPECT_EQ(f.h.store[index].file_name, name);
    // The store record and the layer list share one matrix, so it must be freed once only; the
    // harness frees it through the record.
    EXPECT_EQ(f.h.store[index].data, layers[static_cast<std::size_t>(n)]);
  }
  // The cell at row 2, column 4 holds position 2 in the land-use grid but nodata here, because
  // layers are filled only inside the catchment.
  EXPECT_EQ(f.Cells(layers[1]), (std::vector<double>{N, 2, 1, N,  //
                                                     1, 2, 2, N,  //
                                                     2, 1, 1, N}));
  EXPECT_EQ(f.Cells(layers[2]), (std::vector<double>{N, 1, -9999, N,  //
                                                     -9999, 1, 1, N,  //
                                                     1, -9999, -9999, N}));
}

TEST(table_set, MultilayerCheckFailures) {
  const std::string rule(71, '-');
  struct bad_case {
    const char* what;
    std::string multilayer;
    int code;
    std::string message;
  };
  // The grid and the land-use table are the same in all cases, so the multilayer section alone
  // decides the failure. A grid code without a multilayer entry gives 311, a fault in an entry's
  // layer codes gives 312.
  const bad_case cases[] = {
      {"grid code not a multilayer code", "1\n7 forest Landuse_Layers = 20, 10; }\n", 311,
       UnknownCodeMessage("5", "multilayer-landuse-table", 1, 3)},
      {"layer code not a land-use code",
       "2\n7 forest Landuse_Layers = 20, 40; }\n5 meadow Landuse_Layers = 10, 20; }\n", 312,
       "\n" + rule + "\nError: not all layer codes from landuse 7 from MultiLayer_Landuse-Table\n"
       "are present in the landuse-table in the control file: Here, code 40 is missing.\n" + rule + "\n\n"},
      {"no land use in the first layer",
       "2\n7 forest Landuse_Layers = 20, 10; }\n5 meadow Landuse_Layers = -9999, 10; }\n", 312,
       "\n\n" + rule + "\nError: the first Layer code of each MultiLayer-Landuse Entry \nmust be a valid "
       "entry (not -9999 or smaller):\nHere, line 2 contains -9999 as first layer code.\n" + rule + "\n\n"},
  };
  for (const bad_case& c : cases) {
    SCOPED_TRACE(c.what);
    check_fixture f(Tables(LanduseTable({10, 20, 30}), c.multilayer), {N, 7, 5, N,  //
                                                                       5, 7, 7, 5,  //
                                                                       7, 5, 5, N});
    EXPECT_EQ(f.Check(), c.code);
    // Two of the cases share code 312, so only the message tells which rule was broken.
    EXPECT_TRUE(f.h.diag.Has(kFatal, c.message)) << f.h.First(kFatal);
  }
}

TEST(table_set, WithoutLanduseGridNothingIsChecked) {
  table_harness h(Tables(LanduseTable({10})));
  ASSERT_EQ(h.ReadTables(), 0);
  // Index 0 stands for no grid, the value Find also returns for a name the store does not hold.
  // The call has to return before it logs its first step.
  h.settings->CheckLanduseCodes(0);
  EXPECT_EQ(h.Count(kDebug, "checking codes"), 0u);
}

TEST(table_set, ReleaseFreesTheTablesAndClearsThePointers) {
  table_harness h(kLayered);
  ASSERT_EQ(h.ReadTables(), 0);
  ASSERT_NE(h.settings->LanduseTable(), nullptr);
  // The settings object points to entries held by the table set, so its pointers must be cleared
  // together with them. The harness destructor calls Release once more, which means it must also
  // work on tables already released.
  h.tables.Release(*h.settings);
  EXPECT_EQ(h.settings->LanduseTable(), nullptr);
  EXPECT_EQ(h.settings->MultilayerTable(), nullptr);
  EXPECT_TRUE(h.tables.LanduseEntries().empty());
  EXPECT_TRUE(h.tables.MultilayerEntries().empty());
}

// --- the upper Ammer cut through the start-up ----------------------------------

// The settings object with the soil table, which is checked elsewhere, left
// out.
class landuse_settings : public defaultini {
 public:
  using defaultini::defaultini;
  void ReadSoilTable() override {}
  void check_SOIL_Codes(int) override {}
};

// Runs the real start-up on copies of the fixture files. The store and the tables are declared
// before the settings object, which holds pointers to both, and so outlive it.
struct startup {
  test::diag_capture diag;
  grid_store store;
  grid_store* store_pointer = &store;
  int error = -1;
  table_set tables;
  std::unique_ptr<landuse_settings> settings;
  std::filesystem::path old_cwd = std::filesystem::current_path();

  explicit startup(const std::string& control) {
    // The control file names its grids without a directory, so they are found only from the
    // working directory. That directory belongs to the whole process; old_cwd has saved the former
    // one before this body runs.
    std::filesystem::current_path(diag.dir().path());
    for (const char* name : {"ammer_landcover.asc", "ammer_subbasins.asc", "ammer_dem.asc"})
      test::WriteFile(diag.dir() / name, test::ReadFile(test::DataPath(std::string("tables/landuse/") + name)));
    test::WriteFile(diag.dir() / "run.ctl", control);
    settings = std::make_unique<landuse_settings>(error, diag.log(), diag.dir() / "run.ctl", nullptr,
                                                  200, 2, store_pointer);
    settings->SetTableServices(&tables);
  }
  ~startup() {
    settings->ReleaseModule();
    settings.reset();
    // The overload with an error code is used because an exception must not leave a destructor.
    std::error_code ignored;
    std::filesystem::current_path(old_cwd, ignored);
  }
  // Continues from the step the settings object has reached, so RunTo(14) after RunTo(13) runs
  // step 14 alone. Returns 0 when the steps go through, otherwise the code thrown by the failing
  // one.
  int RunTo(int last) {
    return ThrownCode([&] {
      bool done = false;
      while (!done && settings->InitStep() <= last) settings->RunInitStep(done);
      throw 0;
    });
  }
};

// The cut's cells as the file gives them, read here without the model.
std::vector<double> AsciiCells(const std::string& file) {
  return test::ReadAsciiGrid(test::DataPath("tables/landuse/" + file)).values;
}

// Table position of each land-cover code in the fixture's "[landuse_table]".
const std::map<int, int> kAmmerPositions = {{2, 1}, {3, 2},  {4, 3},   {12, 4}, {5, 5},
                                            {1, 6}, {7, 7},  {8, 8},   {9, 9},  {10, 10},
                                            {11, 11}, {6, 12}, {13, 13}};

TEST(table_set, AmmerLandCoverThroughTheStartUp) {
  startup s(test::ReadFile(test::DataPath("tables/landuse/ammer_landuse.ctl")));
  ASSERT_EQ(s.RunTo(13), 0) << s.diag.Entries().back().text;
  const std::vector<double> cover = AsciiCells("ammer_landcover.asc");
  const std::vector<double> zones = AsciiCells("ammer_subbasins.asc");
  ASSERT_EQ(cover.size(), 16u * 12u);

  const int index = s.store.Find("landuse1", false);  // the one layer of a table without layers
  ASSERT_GT(index, 0);
  // Without a multilayer table the grid is no longer found under "landuse": its only layer is
  // stored as "landuse1".
  EXPECT_EQ(s.store.Find("landuse", false), 0);
  EXPECT_EQ(s.settings->LanduseLayerCount(), 1);
  ASSERT_EQ(s.settings->LanduseLayers().size(), 2u);
  const grid landuse = s.store[index].data;
  EXPECT_EQ(s.settings->LanduseLayers()[1], landuse);
  int replaced = 0;
  for (int r = 1; r <= 12; ++r)
    for (int c = 1; c <= 16; ++c) {
      // Rows and columns count from 1 in the model grid and cells from 0 in the file's list: row
      // 2, column 1 is element 16.
      const std::size_t i = static_cast<std::size_t>((r - 1) * 16 + c - 1);
      if (zones[i] == N) continue;
      const int code = static_cast<int>(cover[i]);
      EXPECT_EQ(landuse[r][c], kAmmerPositions.at(code)) << r << "," << c;
      replaced += kAmmerPositions.at(code) != code;
    }
  // Codes such as 5 or 13 equal their position and would pass without any replacement. This makes
  // sure that enough cells hold codes that really change, such as 2 or 12.
  EXPECT_GT(replaced, 100);

  // Step 14 needs the grid "albedo", which this control file does not give.
  EXPECT_EQ(s.RunTo(14), 12);
  EXPECT_EQ(s.diag.Find(kFatal, "Albedo Grid not found for use within Landuse-Table.\n This grid "
                                "must be read in as standard or variable grid (there, it can be "
                                "created automatically)").size(),
            1u);
}

TEST(table_set, AmmerMultilayerTypesThroughTheStartUp) {
  // Multilayer types in descending code order: forests carry pasture (code
  // 12) below their trees, every other type has one layer of land use.
  std::string section = "[multilayer_landuse]\n13\n";
  // The descending order makes a type's position differ from its land-use position: code 13 is
  // type 1 and code 2 is type 12, in general 14 - code, while code 2 is land use 1.
  for (int code = 13; code >= 1; --code) {
    const bool forest = code >= 2 && code <= 4;
    section += std::to_string(code) + " type" + std::to_string(code) + " Landuse_Layers = " +
               std::to_string(code) + (forest ? ", 12" : ", -9999") + "; k_extinct = 0.4; }\n";
  }
  std::string control = test::ReadFile(test::DataPath("tables/landuse/ammer_landuse.ctl"));
  control.insert(control.find("[landuse_table]"), section + "\n");
  startup s(control);
  ASSERT_EQ(s.RunTo(13), 0) << s.diag.Entries().back().text;
  const std::vector<double> cover = AsciiCells("ammer_landcover.asc");
  const std::vector<double> zones = AsciiCells("ammer_subbasins.asc");

  ASSERT_EQ(s.settings->LanduseLayerCount(), 2);
  const std::vector<grid>& layers = s.settings->LanduseLayers();
  ASSERT_EQ(layers.size(), 3u);
  // With a multilayer table "landuse" stays in the store beside its layers and holds the type
  // positions.
  const grid types = s.store[s.store.Find("landuse", false)].data;
  EXPECT_EQ(layers[0], types);
  EXPECT_EQ(layers[1], s.store[s.store.Find("landuse1", false)].data);
  EXPECT_EQ(layers[2], s.store[s.store.Find("landuse2", false)].data);
  for (int r = 1; r <= 12; ++r)
    for (int c = 1; c <= 16; ++c) {
      const std::size_t i = static_cast<std::size_t>((r - 1) * 16 + c - 1);
      if (zones[i] == N) {
        EXPECT_EQ(layers[1][r][c], N);
        EXPECT_EQ(layers[2][r][c], N);
        continue;
      }
      const int code = static_cast<int>(cover[i]);
      const bool forest = code >= 2 && code <= 4;
      EXPECT_EQ(types[r][c], 14 - code) << r << "," << c;
      EXPECT_EQ(layers[1][r][c], kAmmerPositions.at(code)) << r << "," << c;
      // Inside the catchment -9999 means that the type has no second layer. It is the same number
      // as nodata, so cells outside are told apart by the zones grid above.
      EXPECT_EQ(layers[2][r][c], forest ? kAmmerPositions.at(12) : -9999) << r << "," << c;
    }
}



TEST(table_set, AmmerParameterGridsThroughASpring) {
  std::string control = test::ReadFile(test::DataPath("tables/landuse/ammer_landuse.ctl"));
  const std::string one = "1    grid\nammer_landcover.asc  landuse  writecode = 0 fillcode = 0 statcode = 0\n";
  ASSERT_NE(control.find(one), std::string::npos);
  // The count line is replaced together with the grid line, since it must match the number of
  // lines below it. The added albedo grid is the one step 14 asks for; startup copies no file for
  // it or for temperature, so both lines carry a default value.
  control.replace(control.find(one), one.size(),
                  "3    grids\nammer_landcover.asc  landuse  writecode = 0 fillcode = 0 statcode = 0\n"
                  "albedo.asc albedo fillcode = 0 readcode = 0 defaultValue = 0.2\n"
                  "temperature.asc temperature fillcode = 0 readcode = 0 defaultValue = 12\n");
  startup s(control);
  ASSERT_EQ(s.RunTo(defaultini::kLastInitStep), 0) << s.diag.Entries().back().text;
  EXPECT_TRUE(s.tables.Vegetation().HasDynamicPhenology());
  EXPECT_TRUE(s.tables.Vegetation().HasCellFixpointDays());
  const std::vector<double> cover = AsciiCells("ammer_landcover.asc");
  const std::vector<double> zones = AsciiCells("ammer_subbasins.asc");
  const std::vector<double> dem = AsciiCells("ammer_dem.asc");
  // The pointer is fetched once and read after each update, so the updates must write into this
  // same matrix.
  const grid lai = s.store[s.store.Find("leaf_area_index1", false)].data;

  // Daily steps at hour 23: with min_to_int_end 60 each ends its day. The
  // pine forest (code 2, method 2) follows its fixpoints 1, 110, 250, 366
  // moved by +-0.025 days per metre above 400 m.
  long y = 2013;
  int m = 4;
  int d = 15;
  int checked = 0;
  while (!(m == 7 && d == 31)) {
    // The date moves on before the update, so the first day checked is 16 April and the last 31
    // July: 15 + 31 + 30 + 31 = 107 days.
    AddDays(y, m, d, 1);
    ASSERT_EQ(ThrownCode([&] {
                s.settings->UpdateLanduseParameters(23, d, m, y, 1440);
                throw 0;
              }),
              0)
        << s.diag.Entries().back().text;
    const int day = DayOfYear(y, m, d);
    for (int r = 1; r <= 12; ++r)
      for (int c = 1; c <= 16; ++c) {
        const std::size_t i = static_cast<std::size_t>((r - 1) * 16 + c - 1);
        if (zones[i] == N) {
          EXPECT_EQ(lai[r][c], N);
          continue;
        }
        // Nodata is negative, so this also shows that each catchment cell, whatever its land
        // cover, has been given a value.
        EXPECT_GE(lai[r][c], 0);
        if (static_cast<int>(cover[i]) != 2) continue;
        // The shift is cut to whole days towards zero. At 700 m, 300 * 0.025 = 7.5 gives 7, so the
        // spring fixpoints move later, to 8 and 117, and the autumn ones earlier, to 243 and 359.
        const double up = std::trunc((dem[i] - 400) * 0.025);
        const double expected =
            PeriodicInterp(day, {1 + up, 110 + up, 250 - up, 366 - up}, {10, 11, 11, 10}, 366);
        ASSERT_NEAR(lai[r][c], expected, 1e-12) << r << "," << c << " day " << day;
        ++checked;
      }
  }
  // The cut has 15 pine cells, each compared on all 107 days; the count guards against a loop that
  // skips them.
  EXPECT_EQ(checked, 15 * 107);
  EXPECT_EQ(s.diag.Find(kInfo, "actual parameters").size(), 107u);
}

}  // namespace
}  // namespace tavro
