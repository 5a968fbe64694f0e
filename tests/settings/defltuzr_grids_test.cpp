// The grid steps of the settings object's start-up on real grid files: the
// standard and variable grids, the zone and region ranking and the derived
// work grids, each checked against an independent computation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

#include "core/errcodes.h"
#include "core/gridstore.h"
#include "settings/defltuzr.h"
#include "support/diag_capture.h"
#include "settings/grid_fixture.h"

namespace tavro {
namespace {

using test::diag_capture;
using test::ThrownCode;
using test::AsciiGrid;
using test::ascii_grid;
using test::kNodata;
using test::ReadAsciiGrid;
using test::WriteFile;

// The settings object with the table steps, which belong to the tables
// above it, left out.
class grid_settings : public defaultini {
 public:
  using defaultini::defaultini;
  void ReadLanduseTable() override {}
  void ReadSoilTable() override {}
  void check_SOIL_Codes(int) override {}
  grid ZoneGrid() const { return zone_grid_; }
};

// General sections, followed by the grid sections given.
std::string Control(const std::string& grids, const std::string& variable = "0\n",
                    const std::string& distance = "30\n") {
  return "[output_interval]\n24\n0\n0\n0\nWriteAsciiGrids = 1\n\n[output_list]\n0\n"
         "[coordinates]\n47\n8\n15\n0\n[meteo_data_count]\n0\n[meteo_names]\n"
         "[model_time]\n1\n1\n1\n2001\n24\n31\n1\n2001\n[radiation_correction]\n1\n"
         "[irrigation]\n0\n" +
         grids + "\n[variable_grids]\n" + variable + "\n[region_transition_distance]\n" +
         distance;
}

// Zone grid 3 rows x 4 columns (cell 10), nodata in the top-left cell.
const std::vector<double> kZones = {kNodata, 1, 1, 2, 1, 1, 2, 2, 1, 1, 2, 2};

// A settings object in a scratch directory that is also the working
// directory, holding the given files.
struct harness {
  diag_capture diag;
  std::filesystem::path old_cwd = std::filesystem::current_path();
  grid_store store;
  grid_store* store_pointer = &store;
  int error = -1;
  std::unique_ptr<grid_settings> settings;

  explicit harness(const std::string& control,
                   const std::map<std::string, std::string>& files = {}) {
    std::filesystem::current_path(diag.dir().path());
    for (const auto& [name, content] : files) WriteFile(diag.dir() / name, content);
    WriteFile(diag.dir() / "run.ctl", control);
    settings = std::make_unique<grid_settings>(error, diag.log(), diag.dir() / "run.ctl", nullptr,
                                               200, 2, store_pointer);
  }
  ~harness() {
    settings.reset();
    std::error_code ignored;
    std::filesystem::current_path(old_cwd, ignored);
  }
  // Runs the steps up to last; the thrown code or 0.
  int RunTo(int last) {
    return ThrownCode([&] {
      bool done = false;
      while (!done && settings->InitStep() <= last) settings->RunInitStep(done);
      throw 0;
    });
  }
  grid_record* Grid(const char* identifier) {
    const int index = store.Find(identifier, true);
    return index > 0 ? &store[index] : nullptr;
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(diag.dir() / name); }
};

std::map<std::string, std::string> HuagraFiles() {
  std::map<std::string, std::string> files;
  for (const char* name : {"huagra_zones.asc", "huagra_dem.asc", "huagra.ctl"})
    files[name] = test::ReadFile(test::DataPath(std::string("settings/") + name));
  return files;
}

// The small basin through every start-up step: zone table, catchment ranges,
// standard and variable grids, derived grids written and checked against
// independent computations.
TEST(defaultini_grids, HuagrahumaBasinThroughTheStartUp) {
  harness h(test::ReadFile(test::DataPath("settings/huagra.ctl")), HuagraFiles());
  ASSERT_EQ(h.RunTo(defaultini::kLastInitStep), 0) << h.diag.Entries().back().text;
  defaultini& s = *h.settings;
  const ascii_grid zones = ReadAsciiGrid(test::DataPath("settings/huagra_zones.asc"));
  const ascii_grid dem = ReadAsciiGrid(test::DataPath("settings/huagra_dem.asc"));

  // Zone table: cell counts and areas counted here from the file.
  std::map<int, int> counts;
  int total = 0;
  for (double v : zones.values)
    if (v != kNodata) {
      ++counts[static_cast<int>(v)];
      ++total;
    }
  ASSERT_EQ(counts.size(), 3u);
  const settings_export e = s.ExportSettings();
  ASSERT_EQ(e.zone_count, 3);
  EXPECT_EQ(e.largest_zone_code, 3);
  EXPECT_NEAR(e.zone_table[0].area_share, total * 25.0 * 25.0 / 1e6, 1e-12);
  int k = 1;
  for (const auto& [code, n] : counts) {
    EXPECT_EQ(e.zone_table[k].code, code);
    EXPECT_EQ(e.zone_table[k].cell_count, n);
    EXPECT_EQ(e.zone_table[k].weighted_cells, n);  // step 7 weighs every cell 1
    EXPECT_NEAR(e.zone_table[k].area_share, static_cast<double>(n) / total, 1e-15);
    EXPECT_EQ(e.zone_code_index[code], k);
    ++k;
  }
  EXPECT_EQ(e.zone_code_index[0], 0);
  EXPECT_NEAR(e.zone_table[0].area_share, 0.75, 1e-12);  // 1200 cells of 625 m²
  EXPECT_EQ(e.ncols, 46);
  EXPECT_EQ(e.nrows, 35);
  EXPECT_EQ(e.first_row, 1);
  EXPECT_EQ(e.last_row, 35);
  EXPECT_EQ(e.xllcorner, 1225);
  EXPECT_EQ(e.cellsize, 25);
  ASSERT_NE(e.region_cell_counts, nullptr);
  EXPECT_EQ(e.region_cell_counts[0], total);

  // Catchment column ranges.
  for (int r = 1; r <= zones.nrows; ++r) {
    int first = 0, last = -1;
    for (int c = 1; c <= zones.ncols; ++c)
      if (zones.at(r, c) != kNodata) {
        if (!first) first = c;
        last = c;
      }
    EXPECT_EQ(e.column_ranges[r].first, first) << r;
    EXPECT_EQ(e.column_ranges[r].last, last) << r;
  }

  // Standard and variable grids.
  grid_record* albedo = h.Grid("albedo");
  ASSERT_NE(albedo, nullptr);
  for (int r = 1; r <= zones.nrows; ++r)
    for (int c = 1; c <= zones.ncols; ++c) {
      EXPECT_EQ(albedo->data[r][c], zones.at(r, c) == kNodata ? kNodata : 0.18);
      EXPECT_EQ(h.Grid("soil_depth")->data[r][c], dem.at(r, c));
      EXPECT_EQ(h.Grid("snow_depth")->data[r][c], zones.at(r, c) == kNodata ? kNodata : 0.0);
    }
  EXPECT_EQ(s.VariableGridCount(), 1);
  EXPECT_EQ(h.store[s.FirstVariableGridIndex()].identifier, "snow_depth");

  // Maximum elevation over the catchment.
  double highest = kNodata;
  for (int i = 0; i < static_cast<int>(dem.values.size()); ++i)
    if (zones.values[static_cast<std::size_t>(i)] != kNodata)
      highest = std::max(highest, dem.values[static_cast<std::size_t>(i)]);
  EXPECT_EQ(s.MaxElevation(), highest);
  EXPECT_EQ(s.GetMaxElevation(), highest);

  // The derived grids, written once as ASCII under their extension names.
  for (const char* name :
       {"huagra_zones.$rca", "huagra_zones.$csx", "huagra_zones.$csy", "huagra_zones.$cx",
        "huagra_zones.$cy", "huagra_dem.$sl", "huagra_dem.$ex", "huagra_zones.$w1",
        "huagra_zones.$r2", "huagra_zones.$w2", "huagra_zones.$r3", "huagra_zones.$w3"})
    EXPECT_TRUE(h.Exists(name)) << name;
  EXPECT_FALSE(h.Exists("huagra_zones.$r1"));
  const ascii_grid cx = ReadAsciiGrid(h.diag.dir() / "huagra_zones.$cx");
  const ascii_grid cy = ReadAsciiGrid(h.diag.dir() / "huagra_zones.$cy");
  const ascii_grid rca = ReadAsciiGrid(h.diag.dir() / "huagra_zones.$rca");
  const ascii_grid csx = ReadAsciiGrid(h.diag.dir() / "huagra_zones.$csx");
  for (int r = 1; r <= zones.nrows; ++r)
    for (int c = 1; c <= zones.ncols; ++c) {
      const bool inside = zones.at(r, c) != kNodata;
      // Lower-left corners of the cells; row 1 is the northern row.
      EXPECT_EQ(cx.at(r, c), inside ? 1225 + 25.0 * (c - 1) : kNodata);
      EXPECT_EQ(cy.at(r, c), inside ? 1725 + 25.0 * (35 - r) : kNodata);
      EXPECT_EQ(rca.at(r, c), inside ? 1 : kNodata);
      EXPECT_EQ(csx.at(r, c), inside ? 25 : kNodata);
    }

  // Region weights of the three subbasins: weights add up to 1 on the
  // catchment; a cell deep inside its subbasin keeps weight 1.
  const ascii_grid w1 = ReadAsciiGrid(h.diag.dir() / "huagra_zones.$w1");
  const ascii_grid w2 = ReadAsciiGrid(h.diag.dir() / "huagra_zones.$w2");
  const ascii_grid w3 = ReadAsciiGrid(h.diag.dir() / "huagra_zones.$w3");
  for (int r = 1; r <= zones.nrows; ++r)
    for (int c = 1; c <= zones.ncols; ++c)
      if (zones.at(r, c) != kNodata) {
        EXPECT_NEAR(w1.at(r, c) + w2.at(r, c) + w3.at(r, c), 1, 2e-5) << r << "," << c;
      }
  EXPECT_EQ(w1.at(35, 40), 1);
  EXPECT_EQ(e.region_count, 3);
  EXPECT_EQ(s.TransitionDistance(), 75);

  // The slope and aspect files open in GDAL and agree with gdaldem on the
  // interior cells (to the six digits of the ASCII file).
  if (test::HaveProgram("gdaldem")) {
    const auto info = test::RunShell("gdalinfo '" + (h.diag.dir() / "huagra_dem.$sl") + "'");
    EXPECT_EQ(info.exit_code, 0) << info.output;
    EXPECT_NE(info.output.find("Size is 46, 35"), std::string::npos) << info.output;
    for (const char* mode : {"slope", "aspect"}) {
      const auto run = test::RunShell(std::string("gdaldem ") + mode +
                                      " -q -alg ZevenbergenThorne -of AAIGrid huagra_dem.asc " +
                                      mode + ".asc");
      ASSERT_EQ(run.exit_code, 0) << run.output;
    }
    const ascii_grid sl = ReadAsciiGrid(h.diag.dir() / "huagra_dem.$sl");
    const ascii_grid ex = ReadAsciiGrid(h.diag.dir() / "huagra_dem.$ex");
    const ascii_grid gdal_slope = ReadAsciiGrid(h.diag.dir() / "slope.asc");
    const ascii_grid gdal_aspect = ReadAsciiGrid(h.diag.dir() / "aspect.asc");
    // GDAL computes from the elevations rounded to Float32 (by up to 1.3e-4 m
    // between 2048 and 4096 m): each gradient component may differ by
    // 2 * 1.3e-4 / 50; an angle by that over the gradient's length. The
    // model's files carry six digits.
    const double gradient_error = std::sqrt(2.0) * 2 * 1.3e-4 / 50;
    const double degrees = 57.29577951307855;
    for (int r = 2; r < dem.nrows; ++r)
      for (int c = 2; c < dem.ncols; ++c) {
        if (dem.at(r, c - 1) == dem.at(r, c + 1) || dem.at(r - 1, c) == dem.at(r + 1, c)) continue;
        const double gradient = std::hypot(dem.at(r, c + 1) - dem.at(r, c - 1),
                                           dem.at(r - 1, c) - dem.at(r + 1, c)) / 50;
        EXPECT_NEAR(sl.at(r, c), gdal_slope.at(r, c), gradient_error * degrees + 1e-4)
            << r << "," << c;
        const double diff = std::fabs(ex.at(r, c) - gdal_aspect.at(r, c));
        EXPECT_LT(std::min(diff, 360 - diff), gradient_error / gradient * degrees + 6e-4)
            << r << "," << c;
      }
    // Border cells, which GDAL leaves empty, hold the mean of their
    // neighbours here.
    for (int c = 1; c <= dem.ncols; ++c) {
      EXPECT_NE(sl.at(1, c), kNodata);
      EXPECT_NE(sl.at(dem.nrows, c), kNodata);
    }
  }

  // Step messages.
  EXPECT_TRUE(h.diag.Has(kDebug, "ranking zones from huagra_zones.asc for defaults"));
  EXPECT_TRUE(h.diag.Has(kDebug, "ranking regions from huagra_zones.asc for defaults"));
  EXPECT_TRUE(h.diag.Has(kDebug, "MPI regular cells: " + std::to_string(total) + "\nMPI river cells: 0"));
  // Records 1..16 are in use at step 19: the three standard grids, the region
  // split, the variable grid, cell sizes, coordinates, slope and aspect.
  EXPECT_TRUE(h.diag.Has(kInfo, "ice-grid not found in memory (at position 17)"));
  s.ReleaseModule();
}

// Fill codes, read codes, "river_links" and the persistence copy.
TEST(defaultini_grids, StandardGridsReadWithTheirFillModes) {
  // A hole in row 2, column 3; above it 20.
  const std::vector<double> holes = {kNodata, 10, 20, 30, 1, 2, kNodata, 4, 5, 6, 7, 8};
  const std::string grids =
      "[zone_grid]\nzones.asc\n[elevation_model]\ndem.asc\n[standard_grids]\n6\n"
      "holes.asc filled_1 1\n"
      "holes.asc filled_2 fillcode=2 defaultValue=7\n"
      "holes.asc kept fillcode = 0\n"
      "none constant fillcode=0 readcode=0 defaultValue=3.5 writecode = 1321 statcode=2001 "
      "outname=out/c.asc statfile=c.stat\n"
      "holes.asc river_links fillcode = 1\n"
      "holes.asc periodic fillcode=0 periodicity = 1 M 1 persistent = 0 24\n";
  harness h(Control(grids), {{"zones.asc", AsciiGrid(4, 3, kZones)},
                             {"dem.asc", AsciiGrid(4, 3, std::vector<double>(12, 100))},
                             {"holes.asc", AsciiGrid(4, 3, holes)}});
  ASSERT_EQ(h.RunTo(6), 0);
  // "river_links" is read at step 6, without filling whatever its fill code.
  ASSERT_NE(h.Grid("river_links")->data, nullptr);
  EXPECT_EQ(h.Grid("river_links")->data[2][3], kNodata);
  EXPECT_EQ(h.Grid("filled_1")->data, nullptr);
  ASSERT_EQ(h.RunTo(8), 0);

  EXPECT_EQ(h.Grid("filled_1")->data[2][3], 20);  // the upper neighbour
  EXPECT_EQ(h.Grid("filled_2")->data[2][3], 7);
  EXPECT_EQ(h.Grid("kept")->data[2][3], kNodata);
  EXPECT_EQ(h.Grid("kept")->data[1][1], kNodata);
  EXPECT_EQ(h.Grid("river_links")->data[2][3], kNodata);
  const grid_record& constant = *h.Grid("constant");
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 4; ++c)
      EXPECT_EQ(constant.data[r][c], r == 1 && c == 1 ? kNodata : 3.5);
  EXPECT_EQ(constant.current_output_code, 1);
  EXPECT_EQ(constant.sum_code, 2);
  EXPECT_EQ(constant.min_flag, 1);
  EXPECT_EQ(constant.max_flag, 1);
  EXPECT_EQ(constant.vegper_code, 1);
  EXPECT_EQ(constant.statcode, 2001);
  EXPECT_EQ(constant.output_name, "out/c.asc");
  EXPECT_EQ(constant.stat_file_name, "c.stat");
  const grid_record& filled_1 = *h.Grid("filled_1");
  EXPECT_EQ(filled_1.fill_code, 1);
  EXPECT_EQ(filled_1.output_name, "holes.asc");
  EXPECT_EQ(filled_1.period_count, -1);
  EXPECT_EQ(filled_1.read_position, -1);
  EXPECT_TRUE(filled_1.persistent);
  const grid_record& periodic = *h.Grid("periodic");
  EXPECT_EQ(periodic.period_count, 1);
  EXPECT_EQ(periodic.period_unit, "M");
  EXPECT_EQ(periodic.read_position, 1);
  EXPECT_FALSE(periodic.persistent);
  EXPECT_EQ(periodic.hold_length, 24);
  EXPECT_EQ(periodic.last_subunit, 9999);
  EXPECT_EQ(periodic.periods_counted, 0);
  ASSERT_NE(periodic.saved_copy, nullptr);
  EXPECT_EQ(periodic.saved_copy[2][4], 4);
  EXPECT_EQ(filled_1.saved_copy, nullptr);
  // Records in line order: zone grid 1, elevation 2, the six grids 3..8.
  EXPECT_EQ(h.store[3].identifier, "filled_1");
  EXPECT_EQ(h.store[8].identifier, "periodic");
  EXPECT_EQ(h.store[2].data[3][4], 100);
}

TEST(defaultini_grids, WithoutStandardGridsTheElevationModelIsStillRead) {
  harness h(Control("[zone_grid]\nzones.asc\n[elevation_model]\ndem.asc\n[standard_grids]\n0\n"),
            {{"zones.asc", AsciiGrid(4, 3, kZones)},
             {"dem.asc", AsciiGrid(4, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, kNodata})}});
  ASSERT_EQ(h.RunTo(12), 0);
  EXPECT_EQ(h.store[2].identifier, "[elevation_model]");
  EXPECT_EQ(h.store[2].data[3][4], kNodata);  // fill mode 0: the hole stays
  EXPECT_EQ(h.settings->MaxElevation(), 11);
  EXPECT_EQ(h.store[3].identifier, "MPIRegions");
}

// A catchment cell without elevation would be interpolated and lit as a
// cell 9999 m below the sea: the hole is allowed (slope and aspect are
// filled around it) and one WARNING names the cells (rows and columns from 1
// at the top left); holes outside the catchment are no concern.
TEST(defaultini_grids, ElevationHoleOnTheCatchmentIsNamed) {
  const std::string grids = "[zone_grid]\nzones.asc\n[elevation_model]\ndem.asc\n[standard_grids]\n0\n";
  const auto holes_named = [&](const std::vector<double>& dem) {
    harness h(Control(grids), {{"zones.asc", AsciiGrid(4, 3, kZones)}, {"dem.asc", AsciiGrid(4, 3, dem)}});
    EXPECT_EQ(h.RunTo(8), 0);
    return h.diag.Find(kWarning, "the elevation model dem.asc holds its nodata value -9999 on ");
  };
  const auto two = holes_named({kNodata, 2, 3, 4, 5, 6, kNodata, 8, 9, 10, 11, kNodata});
  ASSERT_EQ(two.size(), 1u);
  EXPECT_NE(two[0].text.find("on 2 cells of the catchment (row 2, column 3; row 3, column 4; rows "
                             "and columns count from 1 at the top left)"),
            std::string::npos)
      << two[0].text;
  EXPECT_TRUE(holes_named({kNodata, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}).empty());
}

// An elevation no terrain has on a catchment cell (another program's
// nodata marker, or the file's own nodata value kept by fill mode 0) is
// refused naming the cells; outside the catchment it is no concern.
TEST(defaultini_grids, ElevationNoTerrainHasIsRefused) {
  const std::string grids = "[zone_grid]\nzones.asc\n[elevation_model]\ndem.asc\n[standard_grids]\n0\n";
  const std::string other_nodata =
      "ncols 4\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 10\nNODATA_value -99999\n"
      "-99999 2 3 4\n5 6 -99999 8\n9 10 11 12\n";
  const struct {
    const char* name;
    std::string dem;
    int code;
    std::string fatal;
  } cases[] = {
      {"-1e30 on the catchment", AsciiGrid(4, 3, {1, 2, 3, 4, 5, 6, -1e30, 8, 9, 10, 11, 12}), 22,
       "the elevation model dem.asc holds on 1 cell of the catchment an elevation no terrain "
       "has, outside -11000..9000 m (row 2, column 3: -1e+30; rows and columns count from 1 at "
       "the top left); a missing elevation is written as the nodata value -9999"},
      {"the file's own nodata", other_nodata, 22,
       "the elevation model dem.asc holds on 1 cell of the catchment an elevation no terrain "
       "has, outside -11000..9000 m (row 2, column 3: -99999;"},
      {"9500 m and -12000 m", AsciiGrid(4, 3, {1, 9500, 3, 4, 5, 6, 7, 8, 9, 10, 11, -12000}), 22,
       "on 2 cells of the catchment an elevation no terrain has, outside -11000..9000 m (row 1, "
       "column 2: 9500; row 3, column 4: -12000;"},
      {"-1e30 outside the catchment", AsciiGrid(4, 3, {-1e30, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}),
       0, ""},
      {"the deepest and the highest", AsciiGrid(4, 3, {1, -11000, 3, 4, 5, 6, 7, 8, 9, 10, 11, 9000}),
       0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    harness h(Control(grids), {{"zones.asc", AsciiGrid(4, 3, kZones)}, {"dem.asc", c.dem}});
    EXPECT_EQ(h.RunTo(8), c.code);
    if (c.code != 0) {
      EXPECT_FALSE(h.diag.Find(kFatal, c.fatal).empty())
          << test::ReadFile(h.diag.dir() / "diag.xml");
    }
  }
}

// A malformed body of any grid the settings read (a value that is no finite
// number, a value missing or one too many) ends with 22 naming the file, row
// and column; the grid made for it is freed (the sanitizer build finds a
// leak of the grid otherwise).
TEST(defaultini_grids, MalformedGridBodiesAreRefused) {
  std::vector<double> good(12, 1);
  const std::string body = AsciiGrid(4, 3, good);
  const std::string nan_cell = AsciiGrid(4, 3, good).replace(body.rfind("1 1 1 1"), 3, "1 nan");
  const std::string missing = body.substr(0, body.rfind("1 \n"));
  const std::string extra = body + "1\n";
  const std::string grids =
      "[zone_grid]\nzones.asc\n[elevation_model]\ndem.asc\n[standard_grids]\n2\n"
      "std.asc soil_depth 0\nlinks.asc river_links fillcode = 0\n";
  const struct {
    const char* name;
    std::string file;  // the file given the body
    std::string body;
    std::string fatal;
  } cases[] = {
      {"zone grid nan", "zones.asc", nan_cell, "error reading ascii grid zones.asc in ASCII-Format in row 3, col 2"},
      {"elevation model inf", "dem.asc", AsciiGrid(4, 3, good).replace(body.rfind("1 1 1 1"), 3, "1 inf"),
       "error reading ascii grid dem.asc in ASCII-Format in row 3, col 2"},
      {"standard grid value missing", "std.asc", missing,
       "error reading ascii grid std.asc in ASCII-Format in row 3, col 4"},
      {"standard grid value too many", "std.asc", extra,
       "error reading ascii grid std.asc in ASCII-Format: 1 value follows its 3 rows of 4 values"},
      {"river links nan", "links.asc", nan_cell,
       "error reading ascii grid links.asc in ASCII-Format in row 3, col 2"},
      {"variable grid nan", "var.asc", nan_cell,
       "error reading ascii grid var.asc in ASCII-Format in row 3, col 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> files = {{"zones.asc", AsciiGrid(4, 3, kZones)},
                                                {"dem.asc", body},
                                                {"std.asc", body},
                                                {"links.asc", body},
                                                {"var.asc", body}};
    files[c.file] = c.body;
    harness h(Control(grids, "1\nvar.asc soil_storage 0 0\n0\n1\n"), files);
    EXPECT_EQ(h.RunTo(8), 22);
    EXPECT_FALSE(h.diag.Find(kFatal, c.fatal).empty())
        << test::ReadFile(h.diag.dir() / "diag.xml");
  }
}

// Every malformed grid definition ends with its message and code 17; the
// bad lines of "[standard_grids]" are all reported.
TEST(defaultini_grids, MalformedDefinitions) {
  const std::string zone = "[zone_grid]\nzones.asc\n";
  const std::string dem = "[elevation_model]\ndem.asc\n";
  const struct {
    const char* name;
    std::string grids;
    std::vector<std::string> messages;
  } cases[] = {
      {"no [zone_grid]", dem + "[standard_grids]\n0\n",
       {"error in control file, [zone_grid]; (EOF)not found!"}},
      {"no [elevation_model]", zone + "[standard_grids]\n0\n",
       {"error in control file, [elevation_model]; (EOF)not found!"}},
      {"no [standard_grids]", zone + dem,
       {"error in control file, [standard_grids]; (EOF)not found!"}},
      // A line that is no definition: one entry, at its line, says what it
      // lacks.
      {"no count", zone + dem + "[standard_grids]\nsome\n",
       {"section [standard_grids]: the couner/number of grids \"some\" is not a whole number"}},
      {"a line with one word", zone + dem + "[standard_grids]\n2\nsoil.asc\nlu.asc landuse 0\n",
       {"section [standard_grids]: the line of standard grid 1: \"soil.asc\": error reading a "
        "grid name or identifier 1"}},
      {"fewer lines than grids", zone + dem + "[standard_grids]\n2\nlu.asc landuse 0\n",
       {"the line of standard grid 2: \"[variable_grids]\": error reading a grid name or "
        "identifier 2"}},
      {"new style without fillcode", zone + dem + "[standard_grids]\n1\nlu.asc landuse readcode = 0\n",
       {"the line of standard grid 1: \"lu.asc landuse readcode = 0\": error reading the fillcode "
        "for standard grid 1 (found neither in old nor in new style standard grid definition)"}},
      {"unreadable value", zone + dem + "[standard_grids]\n1\nlu.asc landuse 1 writecode = x\n",
       {"the line of standard grid 1: \"lu.asc landuse 1 writecode = x\": error reading the value "
        "of \"writecode\" (\"x\") for standard grid 1"}},
      {"default no grid value reaches", zone + dem +
       "[standard_grids]\n1\nq.asc gw_boundary_fix_q_1 fillcode = 0 readcode = 0 defaultValue = 1e30\n",
       {"section [standard_grids]: the line of standard grid 1: \"q.asc gw_boundary_fix_q_1 "
        "fillcode = 0 readcode = 0 defaultValue = 1e30\": the value of \"defaultValue\" (1e+30) "
        "lies beyond -2147483647..2147483647, which no grid value reaches"}},
      {"a key twice", zone + dem + "[standard_grids]\n1\nlu.asc landuse 1 writecode = 0 writecode = 2\n",
       {"section [standard_grids]: the line of standard grid 1: \"lu.asc landuse 1 writecode = 0 "
        "writecode = 2\": the key \"writecode\" is given more than once (only its first value "
        "would count)"}},
      {"two bad lines, both reported",
       zone + dem + "[standard_grids]\n3\na.asc a fillcode=1\nb.asc\nc.asc c readcode = 1\n",
       {"the line of standard grid 2: \"b.asc\": error reading a grid name or identifier 2",
        "the line of standard grid 3: \"c.asc c readcode = 1\": error reading the fillcode for "
        "standard grid 3"}},
  };
  for (const auto& c : cases) {
    harness h(Control(c.grids));
    EXPECT_EQ(h.RunTo(1), 17) << c.name;
    EXPECT_EQ(h.settings->InitStep(), 1) << c.name;
    for (const std::string& message : c.messages)
      EXPECT_FALSE(h.diag.Find(kFatal, message).empty()) << c.name << ": " << message;
    // One entry for each fault: the reader's "error in control file" entry
    // only for a section that is not there.
    const auto unread = std::count_if(c.messages.begin(), c.messages.end(), [](const std::string& m) {
      return m.starts_with("error in control file");
    });
    EXPECT_EQ(h.diag.Find(kFatal, "error in control file").size(), static_cast<std::size_t>(unread))
        << c.name;
  }
}

// A malformed line costs only itself: the next line is still its own grid
// (read across line ends, "soil.asc" and the next line's file name would
// have become one definition).
// A negative count would read no grid and write no land-use output; a grid
// given twice would leave a later grid without its record. Both end with 17,
// naming the line (both lines of a duplicate).
TEST(defaultini_grids, NegativeCountsAndDuplicatesAreRefused) {
  const std::string head = "[zone_grid]\nzones.asc\n[elevation_model]\ndem.asc\n[standard_grids]\n";
  const struct {
    const char* name;
    std::string grids;
    std::string fragment;
  } cases[] = {
      {"count -1", head + "-1\n",
       "section [standard_grids]: the couner/number of grids \"-1\" is below 0"},
      {"count 1e10", head + "1e10\n",
       "section [standard_grids]: the couner/number of grids \"1e10\" is not a whole number"},
      // A bad line is named with its line number and text.
      {"unreadable value", head + "1\nlu.asc landuse 1 writecode = x\n",
       ", line 37 (line 37 of "},
      {"unreadable value, its text", head + "1\nlu.asc landuse 1 writecode = x\n",
       "section [standard_grids]: the line of standard grid 1: \"lu.asc landuse 1 writecode = x\""},
      {"fewer lines than grids", head + "2\nlu.asc landuse 0\n",
       "section [standard_grids]: the line of standard grid 2: \"[variable_grids]\""},
      {"grid line twice",
       head + "3\nlu.asc root_depth 1\nsoil.asc soil 1\nlu.asc root_depth 1\n",
       "section [standard_grids]: the grid \"root_depth\" is given twice, in control file "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    harness h(Control(c.grids));
    EXPECT_EQ(h.RunTo(1), 17);
    const auto found = h.diag.Find(kFatal, c.fragment);
    ASSERT_EQ(found.size(), 1u) << test::ReadFile(h.diag.dir() / "diag.xml");
  }
  // The duplicate names the lines of both, counted here in the text written.
  const std::string control = Control(cases[5].grids);
  std::vector<int> lines;
  int number = 1;
  for (std::size_t at = 0; at < control.size(); ++at) {
    if (control.compare(at, 19, "lu.asc root_depth 1") == 0) lines.push_back(number);
    if (control[at] == '\n') ++number;
  }
  ASSERT_EQ(lines.size(), 2u);
  harness h(control);
  EXPECT_EQ(h.RunTo(1), 17);
  const std::string text = h.diag.Find(kFatal, "is given twice")[0].text;
  for (int line : lines) {
    const std::string named = "line " + std::to_string(line) + " (line " + std::to_string(line);
    EXPECT_NE(text.find(named), std::string::npos) << named << "\n" << text;
  }
}

TEST(defaultini_grids, AMalformedLineDoesNotSwallowTheNext) {
  harness h(Control("[zone_grid]\nzones.asc\n[elevation_model]\ndem.asc\n[standard_grids]\n2\n"
                    "soil.asc\nlu.asc landuse 0\n"));
  EXPECT_EQ(h.RunTo(1), 17);
  EXPECT_EQ(h.diag.Find(kFatal, "error reading a grid name or identifier").size(), 1u);
  EXPECT_EQ(h.store[4].file_name, "lu.asc");
  EXPECT_EQ(h.store[4].identifier, "landuse");
}

TEST(defaultini_grids, MisspeltKeysAreNamed) {
  const std::string control = Control(
      "[zone_grid]\nzones.asc\n[elevation_model]\ndem.asc\n[standard_grids]\n1\n"
      "lu.asc landuse 0 wirtecode = 1\n");
  const std::string line = std::to_string(
      1 + std::count(control.begin(), control.begin() + static_cast<long>(control.find("lu.asc")),
                     '\n'));
  harness h(control);
  ASSERT_EQ(h.RunTo(1), 0);
  EXPECT_EQ(h.diag.Find(kWarning, "section [standard_grids], grid 1 (lu.asc): the key "
                                  "\"wirtecode\" is not known and is ignored")
                .size(),
            1u);
  // The WARNING names the line of the grid.
  EXPECT_EQ(h.diag.Find(kWarning, ", line " + line + " (line " + line + " of ").size(), 1u)
      << test::ReadFile(h.diag.dir() / "diag.xml");
}

// A grid filled with its default (readcode 0) without a "defaultValue"
// holds 0 everywhere, as the table says; a line cut before its default looks
// alike, so one WARNING names the line and the grid.
TEST(defaultini_grids, FilledGridWithoutItsDefaultIsNamed) {
  harness h(Control("[zone_grid]\nzones.asc\n[elevation_model]\ndem.asc\n[standard_grids]\n3\n"
                    "k.asc gw_k_x_1 fillcode = 0 readcode = 0 defaultV\n"
                    "s.asc gw_storage_coeff_1 fillcode = 0 readcode = 0 defaultValue = 0.1\n"
                    "lu.asc landuse 0\n"));
  ASSERT_EQ(h.RunTo(1), 0);
  EXPECT_EQ(h.diag.Find(kWarning, "section [standard_grids], grid 1 (\"gw_k_x_1\"): readcode 0 "
                                  "fills the grid with its defaultValue, which the line does not "
                                  "give: every catchment cell holds 0").size(),
            1u) << test::ReadFile(h.diag.dir() / "diag.xml");
  EXPECT_EQ(h.diag.Find(kWarning, "fills the grid with its defaultValue").size(), 1u);
}

// A binary grid of the given width, row 1 first.
template <typename T>
std::string BinaryGrid(int ncols, int nrows, const std::vector<double>& cells, std::size_t header = 12) {
  std::vector<T> values = {static_cast<T>(ncols), static_cast<T>(nrows), 0, 0, 10, -9999, 0, 0, 0, 0, 0, 0};
  values.resize(header);
  for (double v : cells) values.push_back(static_cast<T>(v));
  return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
}

TEST(defaultini_grids, ZoneGridHeaderInEveryFormat) {
  const std::string grids = "[zone_grid]\nzones.bin\n[elevation_model]\ndem.asc\n[standard_grids]\n0\n";
  const std::string dem = AsciiGrid(4, 3, std::vector<double>(12, 1));
  for (const std::string& zones : {BinaryGrid<double>(4, 3, kZones), BinaryGrid<float>(4, 3, kZones),
                                   AsciiGrid(4, 3, kZones)}) {
    harness h(Control(grids), {{"zones.bin", zones}, {"dem.asc", dem}});
    ASSERT_EQ(h.RunTo(7), 0);
    EXPECT_EQ(h.settings->Ncols(), 4);
    EXPECT_EQ(h.settings->Nrows(), 3);
    EXPECT_EQ(h.settings->Cellsize(), 10);
    EXPECT_EQ(h.settings->NodataValue(), -9999);
    EXPECT_EQ(h.settings->ZoneGrid()[3][4], 2);
  }
}

TEST(defaultini_grids, ZoneGridFaults) {
  const std::string dem = AsciiGrid(4, 3, std::vector<double>(12, 1));
  const std::string grids = "[zone_grid]\nzones.bin\n[elevation_model]\ndem.asc\n[standard_grids]\n0\n";
  std::vector<double> wide(16001);
  for (int i = 0; i < 16001; ++i) wide[static_cast<std::size_t>(i)] = i;
  const std::string zones = AsciiGrid(4, 3, kZones);
  const auto replaced = [](std::string text, const std::string& from, const std::string& to) {
    return text.replace(text.find(from), from.size(), to);
  };
  const std::string sets = "; its header sets the model grid that every grid must match";
  const std::string cell_bound =
      " is no cell size of a basin grid, which lies within 0.01..500000 m (a centimetre to 500 "
      "km; a grid in degrees must be projected to metres)" + sets;
  const std::string order =
      " (an ASCII grid's header gives ncols, nrows, xllcorner, yllcorner, cellsize and "
      "nodata_value in this order, each followed by its value)";
  const std::string counted = " (rows and columns count from 1 at the top left)";
  const struct {
    const char* name;
    std::string zones;  // empty: no file
    int code;
    std::vector<std::string> messages;  // every FATAL entry expected
  } cases[] = {
      {"no zone grid file", "", 21, {"error opening zones.bin: no such file or directory"}},
      {"a GIF image", "GIF89a" + std::string(100, '\0'), 22,
       {"could not recognise file format (ascii, double or double) for zones.bin: a GIF image "
        "carries no grid measures to set the model grid"}},
      {"five header pairs", "ncols 4\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 10\n", 22,
       {"error reading ascii value #6 from zones.bin: the file ends at line 6, before the "
        "header's \"nodata_value\" and its value"}},
      {"short double header", BinaryGrid<double>(4, 3, {}, 7), 22,
       {"error reading double value from the header of zones.bin: the file ends within its "
        "header, after 7 of its 12 values"}},
      {"short single header", BinaryGrid<float>(4, 3, {}, 9), 22,
       {"error reading double value #10 from the header of zones.bin: the file ends within its "
        "header, after 9 of its 12 values"}},
      {"no columns", AsciiGrid(0, 3, {}), 22,
       {"the zone grid zones.bin, ncols (line 1): 0 is no count of columns of a grid "
        "(1..1000000000)" + sets}},
      // Cell sizes and corners no basin grid has, in every grid alike, would
      // pass every later check.
      {"cell size 1e-300", AsciiGrid(4, 3, kZones, 0, 0, 1e-300), 22,
       {"the zone grid zones.bin, cellsize (line 5): 1e-300" + cell_bound}},
      {"cell size 1e30", AsciiGrid(4, 3, kZones, 0, 0, 1e30), 22,
       {"the zone grid zones.bin, cellsize (line 5): 1e+30" + cell_bound}},
      {"cell size 0 and a corner far off", AsciiGrid(4, 3, kZones, 0, -1e30, 0), 22,
       {"the zone grid zones.bin, yllcorner (line 4): -1e+30 lies beyond "
        "-100000000..100000000 m, farther from the origin than any map coordinate on Earth" + sets,
        "the zone grid zones.bin, cellsize (line 5): 0" + cell_bound}},
      {"nan cell size", replaced(zones, "cellsize 10", "cellsize nan"), 22,
       {"error reading ascii value #5 from zones.bin: line 5, \"cellsize\": \"nan\" is no finite "
        "decimal number"}},
      {"-inf corner", replaced(zones, "xllcorner 0", "xllcorner -inf"), 22,
       {"error reading ascii value #3 from zones.bin: line 3, \"xllcorner\": \"-inf\" is no "
        "finite decimal number"}},
      {"rows before columns", replaced(zones, "ncols 4\nnrows 3", "nrows 3\nncols 4"), 22,
       {"could not recognise file format (ascii, double or double) for zones.bin: line 1 begins "
        "with the header key \"nrows\", but an ASCII grid begins with \"ncols\" (in lower case); "
        "an ASCII grid's header gives ncols, nrows, xllcorner, yllcorner, cellsize and "
        "nodata_value in this order, each followed by its value"}},
      {"corners swapped", replaced(zones, "xllcorner 0\nyllcorner 0", "yllcorner 0\nxllcorner 0"),
       22,
       {"error reading ascii value #3 from zones.bin: line 3 gives the header key \"yllcorner\" "
        "where \"xllcorner\" or \"xllcenter\" is due" + order}},
      {"code 32768", AsciiGrid(4, 3, {kNodata, 1, 1, 2, 1, 1, 2, 2, 1, 1, 2, 32768}), 3,
       {"invalid zone code in zones.bin!\n (codes has to be between 0 and 32767)!\n row 3, "
        "column 4 holds 32768, which is no zone code and not the nodata value -9999 of the model "
        "grid, which the zone grid's header gives" + counted}},
      {"code -1", AsciiGrid(4, 3, {kNodata, 1, 1, 2, 1, 1, -1, 2, 1, 1, 2, 2}), 3,
       {"invalid zone code in zones.bin!\n (codes has to be between 0 and 32767)!\n row 2, "
        "column 3 holds -1, which is no zone code and not the nodata value -9999 of the model "
        "grid, which the zone grid's header gives" + counted}},
      // Another nodata value in the header leaves the empty cells as codes.
      {"nodata -1 in the header", replaced(zones, "NODATA_value -9999", "NODATA_value -1"), 3,
       {"invalid zone code in zones.bin!\n (codes has to be between 0 and 32767)!\n row 1, "
        "column 1 holds -9999, which is no zone code and not the nodata value -1 of the model "
        "grid, which the zone grid's header gives" + counted}},
      {"all nodata", AsciiGrid(4, 3, std::vector<double>(12, kNodata)), 7,
       {"all cells in the zone grid zones.bin are NODATA!"}},
      {"16001 zones", AsciiGrid(16001, 1, wide), 4, {"too much zones in zones.bin, (max. 16000)!"}},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> files = {{"dem.asc", dem}};
    if (!c.zones.empty()) files["zones.bin"] = c.zones;
    harness h(Control(grids), files);
    EXPECT_EQ(h.RunTo(7), c.code) << c.name;
    for (const std::string& message : c.messages)
      EXPECT_TRUE(h.diag.Has(kFatal, message))
          << c.name << "\n" << message << "\n" << test::ReadFile(h.diag.dir() / "diag.xml");
  }
}

// A zone grid that gives the centre of its lower-left cell ("xllcenter",
// "yllcenter") sets the model grid's corner half a cell west and south of
// it: cells of 10 m centred at (5, 5) have their corner at (0, 0). Every
// other grid, given with corners or centres, is compared with that corner,
// and the grids the run writes carry the corner.
TEST(defaultini_grids, ZoneGridWithCellCentresSetsTheCorner) {
  const auto centred = [](std::string text) {
    const std::string corners = "xllcorner 0\nyllcorner 0";
    return text.replace(text.find(corners), corners.size(), "xllcenter 5\nyllcenter 5");
  };
  const std::string dem = AsciiGrid(4, 3, std::vector<double>(12, 1));
  for (const bool dem_centred : {false, true}) {
    harness h(Control("[zone_grid]\nzones.asc\n[elevation_model]\ndem.asc\n[standard_grids]\n0\n"),
              {{"zones.asc", centred(AsciiGrid(4, 3, kZones))},
               {"dem.asc", dem_centred ? centred(dem) : dem}});
    ASSERT_EQ(h.RunTo(7), 0) << test::ReadFile(h.diag.dir() / "diag.xml");
    EXPECT_EQ(h.settings->Xllcorner(), 0);
    EXPECT_EQ(h.settings->Yllcorner(), 0);
    EXPECT_EQ(h.settings->ZoneGrid()[3][4], 2);
    h.settings->WriteGrid("written.asc", h.settings->ZoneGrid(), true, false);
    const std::string written = test::ReadFile(h.diag.dir() / "written.asc");
    EXPECT_NE(written.find("\nxllcorner\t0\nyllcorner\t0\n"), std::string::npos) << written;
  }
}

// Every statistics table looks the codes of "[output_list]" up in its zone
// table, made from the zone grid (codes 1, 2) or from "zonegrid_soilmodel"
// (here codes 1, 5): a code of neither is refused at its line with the
// codes there are, not later by a table that cannot say where it stands.
TEST(defaultini_grids, OutputListCodesAreZones) {
  const std::vector<double> soil_zones = {kNodata, 1, 1, 5, 1, 1, 5, 5, 1, 1, 5, 5};
  const auto control = [](const std::string& list, bool soil_grid) {
    std::string text = Control(std::string("[zone_grid]\nzones.asc\n[elevation_model]\ndem.asc\n"
                                           "[standard_grids]\n") +
                               (soil_grid ? "1\nsoil.asc zonegrid_soilmodel fillcode = 0\n" : "0\n"));
    return text.replace(text.find("[output_list]\n0\n"), 16, "[output_list]\n" + list);
  };
  const struct {
    const char* name;
    std::string list;
    bool soil_grid;
    std::vector<std::string> fatal;  // behind "FATAL: control file <copy>, "
  } cases[] = {
      {"codes of the zone grid", "2\n1\n2\n", false, {}},
      {"a code of zonegrid_soilmodel only", "2\n1\n5\n", true, {}},
      {"a code of no zone grid", "3\n1\n2\n99\n", false,
       {"line 12 (line 12 of @), section [output_list]: the code 99 (number 3 of the list) is no "
        "zone of the zone grid zones.asc, whose codes are 1, 2"}},
      {"two codes of neither grid", "3\n1\n3\n7\n", true,
       {"line 11 (line 11 of @), section [output_list]: the code 3 (number 2 of the list) is no "
        "zone of the zone grid zones.asc nor of \"zonegrid_soilmodel\" soil.asc, whose codes are "
        "1, 2, 5",
        "line 12 (line 12 of @), section [output_list]: the code 7 (number 3 of the list)"}},
  };
  for (const auto& c : cases) {
    harness h(control(c.list, c.soil_grid),
              {{"zones.asc", AsciiGrid(4, 3, kZones)},
               {"dem.asc", AsciiGrid(4, 3, std::vector<double>(12, 1))},
               {"soil.asc", AsciiGrid(4, 3, soil_zones)}});
    EXPECT_EQ(h.RunTo(8), c.fatal.empty() ? 0 : 1) << c.name;
    EXPECT_EQ(h.diag.Find(kFatal, "").size(), c.fatal.size()) << c.name;
    const std::string control_file = (h.diag.dir() / "run.ctl");
    for (std::string text : c.fatal) {
      text.replace(text.find('@'), 1, control_file);
      EXPECT_EQ(h.diag.Find(kFatal, "control file " + control_file + "_0.$$$, " + text).size(), 1u)
          << c.name << "\n" << text << "\n" << test::ReadFile(h.diag.dir() / "diag.xml");
    }
  }
}

// A count of columns or rows with a fraction is no grid's own: cut off, it
// would set a model grid that reads the cells of another.
TEST(defaultini_grids, FractionalZoneGridCountIsRefused) {
  harness h(Control("[zone_grid]\nzones.asc\n[elevation_model]\ndem.asc\n[standard_grids]\n0\n"),
            {{"zones.asc", AsciiGrid(4, 3, kZones).replace(6, 1, "4.5")},
             {"dem.asc", AsciiGrid(4, 3, std::vector<double>(12, 1))}});
  EXPECT_EQ(h.RunTo(7), 22);
  EXPECT_TRUE(h.diag.Has(kFatal, "error reading ascii value #1 from zones.asc: line 1, \"ncols\": "
                                 "4.5 is no whole number (it counts the columns)"))
      << test::ReadFile(h.diag.dir() / "diag.xml");
}

TEST(defaultini_grids, ZoneCodesTruncatedTowardZero) {
  // 2.7 is zone 2; -0.5 is zone 0; 0 and 32767 are valid codes.
  harness h(Control("[zone_grid]\nzones.asc\n[elevation_model]\ndem.asc\n[standard_grids]\n0\n"),
            {{"zones.asc", AsciiGrid(4, 3, {kNodata, 32767, 1, 2, 1, 1, 2.7, 2, 0, -0.5, 2, 2})},
             {"dem.asc", AsciiGrid(4, 3, std::vector<double>(12, 1))}});
  ASSERT_EQ(h.RunTo(7), 0);
  const settings_export e = h.settings->ExportSettings();
  ASSERT_EQ(e.zone_count, 4);
  const double codes[] = {0, 1, 2, 32767};
  const double cells[] = {2, 3, 5, 1};
  for (int k = 1; k <= 4; ++k) {
    EXPECT_EQ(e.zone_table[k].code, codes[k - 1]) << k;
    EXPECT_EQ(e.zone_table[k].cell_count, cells[k - 1]) << k;
    EXPECT_EQ(e.zone_code_index[static_cast<int>(codes[k - 1])], k);
  }
  EXPECT_EQ(e.largest_zone_code, 32767);
  EXPECT_NEAR(e.zone_table[0].area_share, 11 * 100 / 1e6, 1e-15);
}

// A row of separate catchment pieces, [0, nodata, 0, ...], needs more
// "MPIHelper" entries than a grid row has.
TEST(defaultini_grids, RegionSplitOfAFragmentedRow) {
  const std::vector<double> zones = {0, kNodata, 0, kNodata, 0, kNodata, 0, kNodata, 0, 0};
  harness h(Control("[zone_grid]\nzones.asc\n[elevation_model]\ndem.asc\n[standard_grids]\n1\n"
                    "links.asc river_links 0\n"),
            {{"zones.asc", AsciiGrid(5, 2, zones)},
             {"dem.asc", AsciiGrid(5, 2, std::vector<double>(10, 1))},
             {"links.asc", AsciiGrid(5, 2, {1, 0, 0, 0, 3, 0, 0, 0, 0, 2})}});
  ASSERT_EQ(h.RunTo(6), 0);
  const grid regions = h.Grid("MPIRegions")->data;
  const grid helper = h.Grid("MPIHelper")->data;
  const grid halo = h.Grid("MPIHalo")->data;
  for (int c = 1; c <= 5; ++c) EXPECT_EQ(regions[1][c], c % 2 ? 0 : kNodata);
  const std::vector<double> row1 = {0, 0, 1, kNodata, 1, 0, 1, kNodata, 1, 0, 1};
  for (int k = 0; k <= 10; ++k) EXPECT_EQ(helper[1][k], row1[static_cast<std::size_t>(k)]) << k;
  const std::vector<double> row2 = {1, 0, 1, kNodata, 1, 0, 2};
  for (int k = 0; k <= 6; ++k) EXPECT_EQ(helper[2][k], row2[static_cast<std::size_t>(k)]) << k;
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= 5; ++c) EXPECT_EQ(halo[r][c], kNodata);
  EXPECT_TRUE(h.diag.Has(kDebug, "MPI regular cells: 3\nMPI river cells: 3"));
  EXPECT_TRUE(h.diag.Has(kDebug, "MPI num cells: 6 for instance: 0"));
  EXPECT_EQ(h.settings->ExportSettings().region_cell_counts[0], 6);
  EXPECT_EQ(h.settings->GridCounter(), 1 + 3);
  h.settings->ReleaseModule();  // the wide helper rows are freed with their own width
}

TEST(defaultini_grids, VariableGrids) {
  const std::string grids = "[zone_grid]\nzones.asc\n[elevation_model]\ndem.asc\n[standard_grids]\n0\n";
  const std::map<std::string, std::string> files = {
      {"zones.asc", AsciiGrid(4, 3, kZones)},
      {"dem.asc", AsciiGrid(4, 3, std::vector<double>(12, 1))},
      {"moist.asc", AsciiGrid(4, 3, {9, 9, 9, 9, 9, kNodata, 9, 9, 9, 9, 9, 8})}};
  {
    harness h(Control(grids, "0\n"), files);
    ASSERT_EQ(h.RunTo(8), 0);
    EXPECT_EQ(h.settings->VariableGridCount(), 0);
    EXPECT_EQ(h.settings->GridCounter(), 3);  // the region split grids only
  }
  {
    harness h(Control(grids, "2\nnone.asc snow 0 5 no file is opened\n1\n0\n"
                             "moist.asc soil_storage 1 0.0\n0\n1\n"),
              files);
    ASSERT_EQ(h.RunTo(8), 0);
    EXPECT_EQ(h.settings->VariableGridCount(), 2);
    EXPECT_EQ(h.settings->FirstVariableGridIndex(), 6);
    EXPECT_EQ(h.settings->VariableReadFlags(), (std::vector<int>{0, 0, 1}));
    EXPECT_EQ(h.settings->GridCounter(), 5);
    const grid_record& snow = h.store[6];
    EXPECT_EQ(snow.identifier, "snow");
    EXPECT_EQ(snow.current_output_code, 1);
    for (int r = 1; r <= 3; ++r)
      for (int c = 1; c <= 4; ++c) EXPECT_EQ(snow.data[r][c], r == 1 && c == 1 ? kNodata : 5);
    const grid_record& moist = h.store[7];
    EXPECT_EQ(moist.identifier, "soil_storage");
    EXPECT_EQ(moist.data[2][2], 9);  // filled from the upper neighbour
    EXPECT_EQ(moist.data[3][4], 8);
  }
  const struct {
    const char* name;
    std::string section;
    std::string message;
  } faults[] = {
      {"three items", "1\nmoist.asc soil_storage 1\n0\n1\n",
       "error in control file, file name, identifier, fillcode and default value of variable "
       "grid 1; defaultsnot found!"},
      // A line missing: the next section's line stands where it is due.
      {"no writecode", "1\nmoist.asc soil_storage 1 0\n",
       "section [variable_grids]: the Writegrid for a variable grid "
       "\"[region_transition_distance]\" is not a whole number"},
      {"no read flag", "1\nmoist.asc soil_storage 1 0\n0\n",
       "section [variable_grids]: the Readgrid for a variable grid "
       "\"[region_transition_distance]\" is not a whole number"},
      {"no count", "many\n",
       "section [variable_grids]: the number of variable grids \"many\" is not a whole number"},
      // Beyond the 32-bit integers a code grid's cells are taken as.
      {"default -2147483649", "1\nnone.asc snow 0 -2147483649\n0\n0\n",
       "the default value of variable grid 1 \"-2147483649\" lies beyond "
       "-2147483647..2147483647, which no grid value reaches"},
      {"default 1e30", "2\nnone.asc snow 0 5\n0\n0\nnone.asc rain 0 1e30\n0\n0\n",
       "the default value of variable grid 2 \"1e30\" lies beyond"},
      // The value named, not a word counted from a quoted name with blanks.
      {"default 1e30 behind a quoted name", "1\n\"no ne.asc\" snow 1 1e30\n0\n0\n",
       "the default value of variable grid 1 \"1e30\" lies beyond"},
  };
  for (const auto& f : faults) {
    harness h(Control(grids, f.section), files);
    EXPECT_EQ(h.RunTo(8), 17) << f.name;
    EXPECT_EQ(h.diag.Find(kFatal, f.message).size(), 1u) << f.name << test::ReadFile(h.diag.dir() / "diag.xml");
    // The release after the failure frees every grid made before it, the
    // variable grids ahead of the refused one included.
    h.settings->ReleaseModule();
    for (int i = 1; i < kGridStoreSize; ++i)
      EXPECT_EQ(h.store[i].data, nullptr) << f.name << ", record " << i;
  }
}

TEST(defaultini_grids, OutputOverTheInputFileIsWarnedAbout) {
  const std::string grids =
      "[zone_grid]\nzones.asc\n[elevation_model]\ndem.asc\n[standard_grids]\n3\n"
      "a.asc a fillcode=0 writecode=1\n"
      "a.asc b fillcode=0 writecode=1 outname=b_out.asc\n"
      "a.asc c fillcode=0 writecode=10\n";
  harness h(Control(grids, "1\na.asc v 0 0\n2\n1\n"),
            {{"zones.asc", AsciiGrid(4, 3, kZones)},
             {"dem.asc", AsciiGrid(4, 3, std::vector<double>(12, 1))},
             {"a.asc", AsciiGrid(4, 3, std::vector<double>(12, 1))}});
  ASSERT_EQ(h.RunTo(8), 0);
  const auto warnings = h.diag.Find(kWarning, "is read from a.asc");
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_TRUE(h.diag.Has(kWarning, "the grid a is read from a.asc and its current values "
                                   "(writecode digit 1) are written to a.asc, the same file: the "
                                   "input file will be overwritten during the run"));
  EXPECT_TRUE(h.diag.Has(kWarning, "the grid v is read from a.asc and its current values "
                                   "(writecode digit 2) are written to a.asc, the same file: the "
                                   "input file will be overwritten during the run"));
}

// Cell sizes: which grids are made and written, and the checks.
TEST(defaultini_grids, CellSizes) {
  const std::string head = "[zone_grid]\nzones.asc\n[elevation_model]\ndem.asc\n[standard_grids]\n";
  const std::map<std::string, std::string> base_files = {
      {"zones.asc", AsciiGrid(4, 3, kZones)},
      {"dem.asc", AsciiGrid(4, 3, std::vector<double>(12, 1))},
      {"sx.asc", AsciiGrid(4, 3, std::vector<double>(12, 8))},
      {"sy.asc", AsciiGrid(4, 3, std::vector<double>(12, 5))},
      {"ra.asc", AsciiGrid(4, 3, std::vector<double>(12, 0.4))},
      {"ra_bad.asc", AsciiGrid(4, 3, {1, 0.4, 0.4, 0.4, 0.4, 0.4, 0.4, 0.4, 0.4, 0.4, 0.4, 0.39998})},
      {"sx_zero.asc", AsciiGrid(4, 3, {8, 8, 8, 8, 8, 0, 8, 8, 8, 8, 8, 8})}};
  const struct {
    const char* name;
    std::string grids;
    int code;
    double x, y, area;  // on catchment cells
    std::vector<std::string> written;
  } cases[] = {
      {"nothing given", "0\n", 0, 10, 10, 1, {"zones.$rca", "zones.$csx", "zones.$csy"}},
      {"both sizes", "2\nsx.asc CellSizeX 0\nsy.asc CellSizeY 0\n", 0, 8, 5, 0.4, {"zones.$rca"}},
      {"all three, consistent", "3\nsx.asc CellSizeX 0\nsy.asc CellSizeY 0\nra.asc RelCellArea 0\n", 0,
       8, 5, 0.4, {}},
      {"x alone: the area is taken as 1", "1\nsx.asc CellSizeX 0\n", 0, 8, 12.5, 1,
       {"zones.$rca", "zones.$csy"}},
      {"y alone", "1\nsy.asc CellSizeY 0\n", 0, 20, 5, 1, {"zones.$rca", "zones.$csx"}},
      {"relative area alone", "1\nra.asc RelCellArea 0\n", 0, std::sqrt(40.0), std::sqrt(40.0), 0.4,
       {"zones.$csx", "zones.$csy"}},
      {"area smaller than the product", "3\nsx.asc CellSizeX 0\nsy.asc CellSizeY 0\nra_bad.asc RelCellArea 0\n",
       66, 0, 0, 0, {}},
      {"a zero size", "1\nsx_zero.asc CellSizeX 0\n", 66, 0, 0, 0, {}},
  };
  for (const auto& c : cases) {
    harness h(Control(head + c.grids), base_files);
    EXPECT_EQ(h.RunTo(10), c.code) << c.name;
    for (const char* name : {"zones.$rca", "zones.$csx", "zones.$csy"})
      EXPECT_EQ(h.Exists(name), std::count(c.written.begin(), c.written.end(), name) > 0)
          << c.name << " " << name;
    if (c.code != 0) continue;
    const grid x = h.Grid("CellSizeX")->data;
    const grid y = h.Grid("CellSizeY")->data;
    const grid area = h.Grid("RelCellArea")->data;
    EXPECT_EQ(h.settings->RelCellArea(), area) << c.name;
    for (int r = 1; r <= 3; ++r)
      for (int col = 1; col <= 4; ++col) {
        const bool inside = !(r == 1 && col == 1);
        EXPECT_NEAR(x[r][col], inside ? c.x : kNodata, 1e-12) << c.name;
        EXPECT_NEAR(y[r][col], inside ? c.y : kNodata, 1e-12) << c.name;
        EXPECT_NEAR(area[r][col], inside ? c.area : kNodata, 1e-12) << c.name;
      }
  }
  {
    harness h(Control(head + "3\nsx.asc CellSizeX 0\nsy.asc CellSizeY 0\nra_bad.asc RelCellArea 0\n"),
              base_files);
    EXPECT_EQ(h.RunTo(10), 66);
    EXPECT_TRUE(h.diag.Has(kFatal,
                           "Cell size Y (5, from sy.asc) times\ncell size X (8, from sx.asc) "
                           "\ndivided by the mean cell area is 0.4 and differs from \nthe relative "
                           "grid cell size 0.39998 (from ra_bad.asc) by more than 0.001%\n"));
  }
  {
    harness h(Control(head + "1\nsx_zero.asc CellSizeX 0\n"), base_files);
    EXPECT_EQ(h.RunTo(10), 66);
    EXPECT_TRUE(h.diag.Has(kFatal, "cell size in x direction is zero at row 2, column 2,\n"
                                   "read from file sx_zero.asc\n"));
  }
}

// Coordinates follow variable cell sizes; a zone grid named without '.'
// gives its derived files the plain extensions.
TEST(defaultini_grids, CoordinatesFromCellSizesAndNamesWithoutDot) {
  harness h(Control("[zone_grid]\nzones\n[elevation_model]\ndem.asc\n[standard_grids]\n1\n"
                    "sx.asc CellSizeX 0\n"),
            {{"zones", AsciiGrid(4, 3, kZones, 100, 200)},
             {"dem.asc", AsciiGrid(4, 3, std::vector<double>(12, 1), 100, 200)},
             {"sx.asc", AsciiGrid(4, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 100, 200)}});
  ASSERT_EQ(h.RunTo(11), 0);
  for (const char* name : {"zones.$cx", "zones.$cy", "zones.$rca", "zones.$csy"}) EXPECT_TRUE(h.Exists(name)) << name;
  const grid x = h.Grid("CoordX")->data;
  const grid y = h.Grid("CoordY")->data;
  // Row 3 (bottom): from its first catchment column 1 at 100: +9, +10, +11.
  EXPECT_EQ(x[3][1], 100);
  EXPECT_EQ(x[3][2], 109);
  EXPECT_EQ(x[3][4], 130);
  // Row 2: 100, +5, +6, +7; row 1: (1,1) outside.
  EXPECT_EQ(x[2][4], 118);
  EXPECT_EQ(x[1][1], kNodata);
  EXPECT_EQ(x[1][4], 115);  // (1,1) lies outside: it counts 10
  // CellSizeY = 100 / CellSizeX; y adds the height of the cell below.
  EXPECT_EQ(y[3][2], 200);
  EXPECT_NEAR(y[2][2], 200 + 100.0 / 10, 1e-12);
  EXPECT_NEAR(y[1][2], 200 + 100.0 / 10 + 100.0 / 6, 1e-12);
}

TEST(defaultini_grids, SlopeAndAspectGivenOrMade) {
  // A plane falling to the north (rising 10 per row southwards), one gap.
  std::vector<double> dem(20);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 5; ++c) dem[static_cast<std::size_t>(r * 5 + c)] = 100 + 10.0 * r;
  dem[7] = kNodata;  // row 2, column 3
  const std::vector<double> zones(20, 1);
  const std::string head = "[zone_grid]\nzones.asc\n[elevation_model]\ndem.asc\n[standard_grids]\n";
  const std::map<std::string, std::string> files = {
      {"zones.asc", AsciiGrid(5, 4, zones)},
      {"dem.asc", AsciiGrid(5, 4, dem)},
      {"slope.asc", AsciiGrid(5, 4, std::vector<double>(20, 3))}};
  {
    harness h(Control(head + "0\n"), files);
    ASSERT_EQ(h.RunTo(18), 0);
    EXPECT_TRUE(h.Exists("dem.$sl"));
    EXPECT_TRUE(h.Exists("dem.$ex"));
    const grid slope = h.Grid("slope_angle")->data;
    const grid aspect = h.Grid("slope_aspect")->data;
    // 20 m over two cells of 10 m: gradient 1. Borders and the gap's
    // neighbours take their neighbours' means; the gap itself has four valid
    // neighbours and is computed.
    for (int r = 1; r <= 4; ++r)
      for (int c = 1; c <= 5; ++c) {
        EXPECT_NEAR(slope[r][c], 45, 1e-10) << r << "," << c;
        EXPECT_NEAR(aspect[r][c], 0, 1e-9) << r << "," << c;
      }
    EXPECT_EQ(h.settings->SlopeIndex(), h.store.Find("slope_angle", false));
    EXPECT_EQ(h.settings->AspectIndex(), h.store.Find("slope_aspect", false));
  }
  {
    harness h(Control(head + "1\nslope.asc slope_angle 0\n"), files);
    ASSERT_EQ(h.RunTo(18), 0);
    EXPECT_FALSE(h.Exists("dem.$sl"));
    EXPECT_TRUE(h.Exists("dem.$ex"));
    EXPECT_EQ(h.Grid("slope_angle")->data[2][2], 3);  // as read
    EXPECT_NEAR(h.Grid("slope_aspect")->data[3][3], 0, 1e-9);
  }
}

TEST(defaultini_grids, RegionWeightGrids) {
  // Two regions side by side on 2 x 8 cells of 10 m; transition 30 m.
  const std::string head = "[zone_grid]\nzones.asc\n[elevation_model]\ndem.asc\n[standard_grids]\n";
  std::vector<double> regions(16, 1);
  for (int r = 0; r < 2; ++r)
    for (int c = 4; c < 8; ++c) regions[static_cast<std::size_t>(r * 8 + c)] = 2;
  std::vector<double> bad = regions;
  bad[3] = kNodata;
  const std::map<std::string, std::string> files = {
      {"zones.asc", AsciiGrid(8, 2, std::vector<double>(16, 1))},
      {"dem.asc", AsciiGrid(8, 2, std::vector<double>(16, 1))},
      {"regions.asc", AsciiGrid(8, 2, regions)},
      {"regions", AsciiGrid(8, 2, regions)},
      {"bad.asc", AsciiGrid(8, 2, bad)}};
  {
    harness h(Control(head + "1\nregions.asc regression_regions 0\n"), files);
    ASSERT_EQ(h.RunTo(20), 0);
    EXPECT_TRUE(h.diag.Has(kDebug, "MakeRegionWeightGrids..."));
    for (const char* name : {"regions.$w1", "regions.$r2", "regions.$w2"}) EXPECT_TRUE(h.Exists(name)) << name;
    EXPECT_FALSE(h.Exists("regions.$r3"));
    EXPECT_EQ(h.Grid("regression_weights3"), nullptr);
    const ascii_grid w1 = ReadAsciiGrid(h.diag.dir() / "regions.$w1");
    const double own[8] = {1, 1, 5.0 / 6, 4.0 / 6, 4.0 / 6, 5.0 / 6, 1, 1};
    for (int c = 1; c <= 8; ++c) EXPECT_NEAR(w1.at(2, c), own[c - 1], 1e-5) << c;
    const settings_export e = h.settings->ExportSettings();
    EXPECT_EQ(e.region_count, 2);
    EXPECT_EQ(e.largest_region_code, 2);
    EXPECT_EQ(e.region_code_index[2], 2);
    EXPECT_EQ(e.region_table[1].code, 1.5);        // mean row of region 1
    EXPECT_EQ(e.region_table[1].area_share, 2.5);  // mean column of region 1
  }
  {
    // A region file named without '.': the first weight grid is ".$rw1".
    harness h(Control(head + "1\nregions regression_regions 0\n"), files);
    ASSERT_EQ(h.RunTo(20), 0);
    EXPECT_TRUE(h.Exists("regions.$rw1"));
    EXPECT_TRUE(h.Exists("regions.$w2"));
  }
  {
    // Without a region grid: one region, weight 1, only ".$w1" is written.
    harness h(Control(head + "0\n", "0\n", "-5\n"), files);
    ASSERT_EQ(h.RunTo(20), 0);
    EXPECT_EQ(h.Grid("regression_regions")->file_name, "zones.$r1");
    EXPECT_FALSE(h.Exists("zones.$r1"));
    EXPECT_TRUE(h.Exists("zones.$w1"));
    EXPECT_FALSE(h.Exists("zones.$r2"));
    EXPECT_EQ(h.settings->TransitionDistance(), 0.01);
    const grid w1 = h.Grid("regression_weights1")->data;
    for (int c = 1; c <= 8; ++c) EXPECT_EQ(w1[1][c], 1);
  }
  {
    harness h(Control(head + "1\nbad.asc regression_regions 0\n"), files);
    EXPECT_EQ(h.RunTo(20), 3);
    // A nodata region on a catchment cell, named with its cell.
    EXPECT_TRUE(h.diag.Has(kFatal, "invalid region code in bad.asc!\n (codes has to be "
                                   "between 1 and 32767)!\n row 1, column 4 holds the nodata "
                                   "value -9999, but every catchment cell needs a region code "
                                   "(rows and columns count from 1 at the top left)"));
  }
  {
    std::string control = Control(head + "0\n");
    control.erase(control.find("[region_transition_distance]"));
    harness h(control, files);
    EXPECT_EQ(h.RunTo(20), 17);
    EXPECT_TRUE(h.diag.HasLine(kFatal, "error in control file, [region_transition_distance]; "
                                   "(EOF)not found!"));
  }
}

TEST(defaultini_grids, IceFirnGridAndGridMaximum) {
  const std::string head = "[zone_grid]\nzones.asc\n[elevation_model]\ndem.asc\n[standard_grids]\n";
  const std::map<std::string, std::string> files = {
      {"zones.asc", AsciiGrid(4, 3, kZones)},
      {"dem.asc", AsciiGrid(4, 3, {500, kNodata, kNodata, kNodata, kNodata, kNodata, kNodata,
                                   kNodata, kNodata, kNodata, kNodata, kNodata})},
      {"ice.asc", AsciiGrid(4, 3, std::vector<double>(12, 1))}};
  {
    harness h(Control(head + "1\nice.asc ice_firn 0\n"), files);
    ASSERT_EQ(h.RunTo(19), 0);
    EXPECT_EQ(h.settings->IceFirnGrid(), h.Grid("ice_firn")->data);
    EXPECT_TRUE(h.diag.Find(kInfo, "ice-grid not found").empty());
    // Only the outside cell holds an elevation: the catchment maximum is nodata.
    EXPECT_EQ(h.settings->MaxElevation(), kNodata);
  }
}

}  // namespace
}  // namespace tavro
