// The table set under a periodic "landuse" grid: the upper Ammer land cover
// re-read from a dated file with other codes is checked and turned into
// table positions again, its land-use layer grids follow, and 24 steps later
// the start-up positions and layers come back.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "settings/grid_fixture.h"
#include "settings/settings_run.h"
#include "tables/tableset.h"

namespace tavro {
namespace {

using test::NextHour;
using test::ThrownCode;

constexpr double N = -9999;  // nodata

// The land-use parameter grids are not made in these runs, and the soil
// table is not in this control file: both steps are left out.
class landuse_settings : public defaultini {
 public:
  using defaultini::defaultini;
  void ReadSoilTable() override {}
  void check_SOIL_Codes(int) override {}
  void generateMultiLayerParameterGrids(int) override {}
};

// Table position of each land-cover code in the fixture's "[landuse_table]".
const std::map<int, int> kPositions = {{2, 1}, {3, 2},   {4, 3},   {12, 4}, {5, 5},
                                       {1, 6}, {7, 7},   {8, 8},   {9, 9},  {10, 10},
                                       {11, 11}, {6, 12}, {13, 13}};
// The dated file's code of a cell of code c: another code of the table.
int OtherCode(int c) { return c % 13 + 1; }
bool Forest(int code) { return code >= 2 && code <= 4; }

TEST(table_set_periodic, ReReadLandCoverHoldsTablePositionsAndItsLayers) {
  const test::ascii_grid cover =
      test::ReadAsciiGrid(test::DataPath("tables/landuse/ammer_landcover.asc"));
  const test::ascii_grid zones =
      test::ReadAsciiGrid(test::DataPath("tables/landuse/ammer_subbasins.asc"));
  std::vector<double> dated = cover.values;
  for (std::size_t k = 0; k < dated.size(); ++k)
    if (zones.values[k] != N) dated[k] = OtherCode(static_cast<int>(cover.values[k]));

  for (const bool multilayer : {false, true}) {
    SCOPED_TRACE(multilayer ? "multilayer types" : "one layer");
    std::string control = test::ReadFile(test::DataPath("tables/landuse/ammer_landuse.ctl"));
    const std::string line = "ammer_landcover.asc  landuse  writecode = 0 fillcode = 0 statcode = 0";
    ASSERT_NE(control.find(line), std::string::npos);
    control.replace(control.find(line), line.size(),
                    line + " periodicity = 1 M 1 persistent = 0 24");
    if (multilayer) {
      // Types in descending code order; forests carry pasture (12) below
      // their trees, every other type one layer.
      std::string section = "[multilayer_landuse]\n13\n";
      for (int code = 13; code >= 1; --code)
        section += std::to_string(code) + " type" + std::to_string(code) + " Landuse_Layers = " +
                   std::to_string(code) + (Forest(code) ? ", 12" : ", -9999") + "; k_extinct = 0.4; }\n";
      control.insert(control.find("[landuse_table]"), section + "\n");
    }
    std::map<std::string, std::string> files;
    for (const char* name : {"ammer_landcover.asc", "ammer_subbasins.asc", "ammer_dem.asc"})
      files[name] = test::ReadFile(test::DataPath(std::string("tables/landuse/") + name));
    // The first step of the run, 15 April 2013, hour 1.
    files["ammer_landcover.asc_2013041501"] =
        test::AsciiGrid(cover.ncols, cover.nrows, dated, cover.xll, cover.yll, cover.cellsize);

    table_set tables;
    test::settings_run<landuse_settings> run(control, files, &tables);
    ASSERT_EQ(run.StartUp(), 0) << run.diag.Entries().back().text;
    defaultini& s = *run.settings;
    const int layer_count = multilayer ? 2 : 1;
    ASSERT_EQ(s.LanduseLayerCount(), layer_count);
    const std::vector<grid>& layers = s.LanduseLayers();

    // Every catchment cell: the grid holds the position of its code (of
    // the type in the multilayer table), each layer the land-use position.
    const auto check = [&](bool reread, const char* when) {
      int cells = 0;
      for (int r = 1; r <= cover.nrows; ++r)
        for (int c = 1; c <= cover.ncols; ++c) {
          const std::size_t k = static_cast<std::size_t>((r - 1) * cover.ncols + c - 1);
          if (zones.values[k] == N) continue;
          ++cells;
          const int code = static_cast<int>(reread ? dated[k] : cover.values[k]);
          ASSERT_EQ(layers[0][r][c], multilayer ? 14 - code : kPositions.at(code))
              << when << " " << r << "," << c;
          ASSERT_EQ(layers[1][r][c], kPositions.at(code)) << when << " " << r << "," << c;
          if (multilayer) {
            ASSERT_EQ(layers[2][r][c], Forest(code) ? kPositions.at(12) : -9999)
                << when << " " << r << "," << c;
          }
        }
      EXPECT_EQ(cells, 166);
    };
    check(false, "after the start-up");
    model_date d{1, 15, 4, 2013};
    ASSERT_EQ(ThrownCode([&] { run.Step(d); }), -1) << run.diag.Entries().back().text;
    check(true, "after the re-read");
    for (int step = 2; step <= 24; ++step) run.Step(d = NextHour(d));
    check(true, "during the hold");
    run.Step(d = NextHour(d));
    check(false, "after the restore");
    s.ReleaseModule();
  }
}

}  // namespace
}  // namespace tavro
