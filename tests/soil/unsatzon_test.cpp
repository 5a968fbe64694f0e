// The soil model's construction: "[unsatzon_model]" read by position with
// its checks and the subbasin table with its group rule (table of code
// rows), "[heat_transfer]", "[unsatzon_tuning]" and "[permafrost]"; the
// module switched off; the storage file name and the options text.
#include "soil/unsatzon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <sstream>
#include <regex>
#include <string>
#include <vector>

#include "core/diaglog.h"
#include "core/errcodes.h"
#include "core/gridstore.h"
#include "settings/irrigtab.h"
#include "support/diag_capture.h"
#include "support/module_world.h"
#include "support/test_support.h"
#include "tables/soiltab.h"

namespace tavro {
namespace {

using test::diag_capture;

constexpr double kNodata = -9999;

struct section_options {
  int flow = 1;
  int method = 2;
  int surface_water = 0;
  int pond = 0;
  int drainage = 0;
  double step = 60;  // minutes
  double ini_gw_level = 2;
  std::string control_point = "0 0";
  // Code row and parameter rows, one line each.
  std::string subbasins =
      "1 8 codes\n2 2 kelsqd\n1 1 kelsqi\n3 3 density\n50 50 kelsqlat\n0.4 0.4 Q0\n0.1 0.1 snow\n";
  int readgrid = 0;
  std::string storage = "storage.ftz";
  std::string method3 =
      "30 minimum step\nsubsteps.stat 2001 substeps statistics\nsubsteps.asc "
      "substeps grid\n0 writecode\n";
  std::string after = "";  // further sections
};

std::string SectionText(const section_options& o) {
  std::ostringstream s;
  s << "[unsatzon_model]\n" << o.flow << " flow control\n" << o.step << " time step\n";
  if (o.flow == 0) return s.str() + o.after;
  s << o.method << " method\n"
    << o.surface_water << " surface water\n"
    << o.pond << " pond\n"
    << o.drainage << " drainage\n0 clay\n1e-8 k_sat clay\n"
    << o.ini_gw_level << " ini_gw_level\n";
  const char* stats[16] = {"qdrain", "gwstand", "gwn", "sb1", "sb2",  "root", "infex", "pond",
                           "qd",     "qi",      "qb",  "qg",  "gwin", "gwex", "macro", "infilt"};
  for (int i = 0; i < 16; ++i) s << stats[i] << ".stat " << 2001 + i << " statistics\n";
  for (int i = 0; i < 24; ++i) s << "grid" << i << ".asc name\n" << i << " writecode\n";
  s << o.control_point << " control point\n";
  const char* points[6] = {"qbottom.txt", "theta.txt", "hhyd.txt",
                           "other.txt",   "etr.txt",   "qi.txt"};
  for (const char* p : points) s << p << " single point\n";
  s << o.subbasins << o.readgrid << " readgrid\n" << o.storage << " storage file\n";
  if (o.method == 3) s << o.method3;
  return s.str() + "\n" + o.after;
}

// A 2 x 4 grid whose cells carry the zone codes given (8 by default: 1..8).
class soil_setup : public ::testing::Test, protected test::module_world {
 protected:
  void SetUp() override {
    std::filesystem::current_path(cap.dir().path());
    Open(2, 4, cap.log(), cap.dir().path(), "unsatzon_model");
    zones = Grid(0);
    SetCodes({1, 2, 3, 4, 5, 6, 7, 8});
    Register(1, "zonegrid_soilmodel", zones);
    elevation = Grid(0);
    for (int r = 1; r <= 2; ++r)
      for (int c = 1; c <= 4; ++c) elevation[r][c] = 1000 + 10 * r + c;
    Register(2, "elevation", elevation);
    Register(3, "soil_types", Grid(1));
    // Miller et al. (1998) loam, ten layers of 0.1 m.
    soil.resize(2);
    soil[0].code = 1;
    soil[1].ReadBlockEntry(
        nullptr,
        "1 loam {\n method = MultipleHorizons;\n layers = 10;\n ksat = 2.9e-6;\n"
        " theta_sat = 0.43;\n theta_res = 0.078;\n alpha = 3.6;\n Par_n = 1.56;\n"
        " Par_tau = 0.5;\n thickness = 0.1;\n}");
    values.soil_table = soil.data();
    // What the land-use, evapotranspiration and terrain modules would give.
    for (const char* name :
         {"landuse1", "root_depth1", "vegetation_coverage_degree1", "leaf_area_index1",
          "SurfaceCanopyResistance1", "SurfaceIntercepResistance1", "RoughnessLength1",
          "pot_transpiration0", "pot_transpiration1", "real_transpiration0", "real_transpiration1",
          "SurfaceEvaporationResistance", "albedo", "potential_evaporation", "real_evaporation"})
      Register(store.FirstFreeIndex(), name, Grid(1));
    slope = Grid(45);
    Register(store.FirstFreeIndex(), "slope_angle", slope);
    max_ponding = Grid(0.02);  // m
    Register(store.FirstFreeIndex(), "max_ponding_storage", max_ponding);
    module_first = store.FirstFreeIndex();
  }
  void TearDown() override {
    if (model) model->ReleaseModule();
    model.reset();
    std::filesystem::current_path(old_cwd);
  }
  void SetCodes(const std::vector<double>& codes) {
    for (int i = 0; i < 8; ++i) zones[1 + i / 4][1 + i % 4] = codes[static_cast<std::size_t>(i)];
  }
  int Make(const section_options& o = {}) { return MakeFrom(SectionText(o)); }
  int MakeFrom(const std::string& text) {
    if (model) model->ReleaseModule();
    // The constructor turns the ponding grid into mm in place.
    for (int r = 1; r <= 2; ++r)
      for (int c = 1; c <= 4; ++c) max_ponding[r][c] = 0.02;
    model.reset();
    test::WriteFile(values.control_file_path, text);
    int error = -1;
    model = std::make_unique<unsatzonmodellklasse>(error, values, registry.data(),
                                                   kStatisticsRegistryCapacity, nullptr);
    return error;
  }
  std::string Log() const { return test::ReadFile(cap.dir() / "diag.xml"); }

  diag_capture cap;
  std::filesystem::path old_cwd = std::filesystem::current_path();
  grid zones = nullptr;
  grid elevation = nullptr;
  grid slope = nullptr;
  grid max_ponding = nullptr;
  int module_first = 0;  // first grid store record of the module
  std::vector<soil_entry> soil;
  std::unique_ptr<unsatzonmodellklasse> model;
};

// --- off, and the whole section read ---------------------------------------------

TEST_F(soil_setup, OffReadsNothingRanksNothing) {
  const int free_before = store.FirstFreeIndex();
  ASSERT_EQ(MakeFrom("[unsatzon_model]\n0 off\n60 step\nnot a number at all\n"), 0);
  EXPECT_EQ(model->ZoneCount(), 0);
  EXPECT_EQ(model->GetStorageFileName(), "");
  EXPECT_EQ(model->GetQg(), nullptr);
  EXPECT_EQ(store.FirstFreeIndex(), free_before);
  int error = -1;
  model->InitTracers(error, 0, nullptr, registry.data(), kStatisticsRegistryCapacity);
  EXPECT_EQ(error, 0);
}

// The whole section is read and checked, in order.
TEST_F(soil_setup, ReadsEveryValueInOrder) {
  ASSERT_EQ(Make({.method = 3, .surface_water = 1, .pond = 1, .control_point = "2 4"}), 0) << Log();
  const unsatzon_section& s = model->Section();
  EXPECT_EQ(s.method, 3);
  EXPECT_EQ(s.pond, 1);
  EXPECT_EQ(s.clay_ksat, 1e-8);
  EXPECT_EQ(s.ini_gw_level, 2);
  EXPECT_EQ(s.statistics_file[kStatQdrain], "qdrain.stat");
  EXPECT_EQ(s.statcode[kStatInfilt], 2016);
  EXPECT_EQ(s.grid_file[kOutTheta], "grid3.asc");
  EXPECT_EQ(s.writecode[kOutIrrigation], 23);
  EXPECT_EQ(s.control_row, 2);
  EXPECT_EQ(s.control_column, 4);
  EXPECT_EQ(s.point_file[kPointQbottom], dir_text + "qbottom.txt");
  EXPECT_EQ(s.point_file[kPointInterflow], dir_text + "qi.txt");
  EXPECT_EQ(s.min_dynamic_step, 30);
  EXPECT_EQ(s.substeps_statistics, "substeps.stat");
  EXPECT_EQ(s.substeps_grid, "substeps.asc");
  EXPECT_EQ(s.storage_file, "storage.ftz_0");
  EXPECT_EQ(model->GetStorageFileName(), "storage.ftz_0");
  EXPECT_EQ(model->ReadGridParameter(), 0);
  EXPECT_EQ(model->ZoneCount(), 8);
  EXPECT_EQ(model->LargestZoneCode(), 8);
}

TEST_F(soil_setup, MethodTwoReadsNothingAfterTheStorageName) {
  section_options o;
  o.readgrid = 5;
  o.after = "[heat_transfer]\n0 off\n";
  ASSERT_EQ(Make(o), 0) << Log();
  EXPECT_EQ(model->Section().min_dynamic_step, 0);
  EXPECT_EQ(model->ReadGridParameter(), 5);
}

TEST_F(soil_setup, OptionsText) {
  struct option_case {
    soil_options options;
    const char* text;
  };
  const option_case cases[] = {
      {{}, ""},
      {{.flow_times = true}, "+ft,"},
      {{.irrigation = true}, "+ir,"},
      {{.surface_water_interaction = 1}, "+srf1"},  // the one without a comma
      {{.surface_water_interaction = 2}, "+srf2,"},
      {{.surface_water_interaction = 5}, "+srf2,"},
      {{.drainage = true}, "+dr,"},
      {{.clay = true}, "+cl,"},
      {{.pond = 1}, "+po,"},
      {{.pond = 2}, ""},  // only 1 switches ponding on
      {{.surface_water_interaction = 1, .pond = 1}, "+srf1+po,"},
      {{true, true, 2, true, true, 1}, "+ft,+ir,+srf2,+dr,+cl,+po,"},
      {{true, false, 1, false, true, 0}, "+ft,+srf1+cl,"},
  };
  for (const option_case& c : cases) {
    EXPECT_EQ(SoilOptionsText(c.options), c.text) << c.text;
    EXPECT_LE(SoilOptionsText(c.options).size(), 29U);
  }
}

// --- checks of the section --------------------------------------------------------

TEST_F(soil_setup, ControlPointAndMethodChecks) {
  struct check_case {
    section_options options;
    int code;
    std::string message;
  };
  const check_case cases[] = {
      {{.control_point = "-1 0"},
       kErrControlRow,
       "row index (-1) for output-cell must be between 1 and 2 (Input as row col) or 0 0 "},
      {{.control_point = "3 1"}, kErrControlRow, "row index (3) for output-cell"},
      {{.control_point = "1 5"},
       kErrControlColumn,
       "column index (5) for output-cell must be between 1 and 4 (Input as row col) "},
      {{.control_point = "1 -2"}, kErrControlColumn, "column index (-2)"},
      {{.method = 1}, kErrSoilMethod, "invalid method (1)\npossible values are:\n 2 for Finite"},
      {{.method = 4, .control_point = "9 9"}, kErrControlRow, "row index (9)"},
      {{.control_point = "0 5"}, kErrControlColumn, "column index (5)"},
  };
  for (const check_case& c : cases) {
    EXPECT_EQ(Make(c.options), c.code) << c.message;
    EXPECT_FALSE(cap.Find(kFatal, c.message).empty()) << c.message;
  }
  // Row 0 with a column: passes the checks.
  EXPECT_EQ(Make({.control_point = "0 4"}), 0);
}

TEST_F(soil_setup, MissingOrBadValueIsAControlFileError) {
  std::string text = SectionText({});
  text.replace(text.find("0 drainage"), 1, "x");
  EXPECT_EQ(MakeFrom(text), kErrControlFile);
  // A section that ends before the subbasin table.
  std::string cut = SectionText({});
  EXPECT_EQ(MakeFrom(cut.substr(0, cut.find("qbottom.txt"))), kErrControlFile);
}

// Every line of the section holds what it must: a line missing, repeated or
// out of its place, and a value nobody could mean, end with 17 and a FATAL
// that names the line.
TEST_F(soil_setup, PositionalLinesAndBoundsOfTheSection) {
  const test::text_mutation cases[] = {
      {"statistics line repeated", "qdrain.stat 2001 statistics\n",
       "qdrain.stat 2001 statistics\nqdrain.stat 2001 statistics\n",
       "holds a further number \"2016\" after its 1 value"},
      {"grid name line missing", "grid3.asc name\n", "",
       "(name of the Theta_stacks in) holds \"3\" where a name is due"},
      {"write code line missing", "5 writecode\n", "", "where a whole number is due"},
      {"control point of one value", "0 0 control point", "0 control point",
       "holds \"control\" where a whole number is due (value 2 of 2)"},
      {"storage file name missing", "storage.ftz storage file\n", "",
       "(name of the storage content file) where this line is due"},
      {"a line too many at the end", "storage.ftz storage file\n",
       "storage.ftz storage file\n0 readgrid\n", "stands where the section ends"},
      {"readgrid line repeated", "0 readgrid\n", "0 readgrid\n0 readgrid\n",
       "holds \"0\" where a name is due"},
      {"hexadecimal k_sat for clay", "1e-8 k_sat clay", "0x1p-20 k_sat clay",
       "is a hexadecimal number"},
      {"negative surface water interaction", "0 surface water", "-1 surface water",
       "the surface water interaction parameter -1 must be at least 0"},
      {"clay on with k_sat 0", "0 clay\n1e-8 k_sat clay", "1 clay\n0 k_sat clay",
       "k_sat for clay 0 must be above 0 and at most 1 (m/s)"},
  };
  for (const test::text_mutation& c : cases) {
    const std::string text = test::Mutated(SectionText({}), c);
    ASSERT_FALSE(text.empty()) << c.name;
    EXPECT_EQ(MakeFrom(text), kErrControlFile) << c.name;
    EXPECT_FALSE(cap.Find(kFatal, c.fatal).empty()) << c.name << "\n" << Log();
    EXPECT_FALSE(cap.Find(kFatal, "section [unsatzon_model]: ").empty()) << c.name;
  }
  // Method 2 passes over the four lines of method 3 behind the storage file
  // name, with a WARNING; method 3 reads them and ends there.
  section_options o;
  o.method3 = "";
  const std::string method3 = section_options{}.method3;
  std::string text = SectionText(o);
  text.insert(text.find("storage file\n") + 13, method3);
  ASSERT_EQ(MakeFrom(text), 0) << Log();
  EXPECT_FALSE(cap.Find(kWarning, "the four lines of method 3 behind the storage file name are "
                                  "not read with method 2")
                   .empty());
  EXPECT_EQ(Make({.method = 3, .method3 = method3 + "1 extra\n"}), kErrControlFile);
  EXPECT_EQ(Make({.method = 3, .method3 = "-1 minimum step\n" + method3.substr(method3.find('\n') + 1)}),
            kErrControlFile);
  EXPECT_FALSE(cap.Find(kFatal, "the minimum dynamic time step -1 must be at least 0 (s)").empty());
}

// --- the subbasin table -----------------------------------------------------------

struct table_case {
  const char* name;
  std::string rows;
  std::vector<double> kelsqd;  // per zone 1..8
  std::vector<double> inverse_kelsqlat;
  bool warning = false;
};

TEST_F(soil_setup, SubbasinTableGroupsAndTransformations) {
  const table_case cases[] = {
      {"first and last code: every zone takes subbasin 1",
       "1 8\n2 3\n1 1\n0 0\n50 -1\n0.4 0.5\n0.1 0.2\n",
       {120, 120, 120, 120, 120, 120, 120, 180},
       {0.02, 0.02, 0.02, 0.02, 0.02, 0.02, 0.02, 0}},
      {"storage constants below 0.001 h become 0.06 min",
       "1 4 8\n0.0005 0 0.001\n1 1 1\n0 0 0\n-3 50 100\n0 0 0\n0 0 0\n",
       {0.06, 0.06, 0.06, 0.06, 0.06, 0.06, 0.06, 0.06},
       {0, 0, 0, 0.02, 0.02, 0.02, 0.02, 0.01}},
      {"rows with their descriptions, the code row over two lines",
       "1 2 3 4\n5 6 7 8 codes\n1 2 3 4 5 6 7 8 kelsqd, h\n1 1 1 1 1 1 1 1 kelsqi\n"
       "0 0 0 0 0 0 0 0 density\n1 1 1 1 1 1 1 1 kelsqlat\n0 0 0 0 0 0 0 0 Q0\n"
       "0 0 0 0 0 0 0 0 snow\n",
       {60, 120, 180, 240, 300, 360, 420, 480},
       {1, 1, 1, 1, 1, 1, 1, 1}},
      {"3 8: zone 1 is listed too, three values per row",
       "3 8\n1 2 4\n1 1 1\n0 0 0\n10 20 40\n0 0 0\n0 0 0\n",
       {60, 60, 120, 120, 120, 120, 120, 240},
       {0.1, 0.1, 0.05, 0.05, 0.05, 0.05, 0.05, 0.025}},
      {"2 8: zone 1 takes the first listed code's values, two per row",
       "2 8\n2 4\n1 1\n0 0\n20 40\n0 0\n0 0\n",
       {120, 120, 120, 120, 120, 120, 120, 240},
       {0.05, 0.05, 0.05, 0.05, 0.05, 0.05, 0.05, 0.025},
       true},
      {"every code listed, rows across line ends",
       "1 2 3 4\n5 6 7 8\n1 2 3 4 5 6 7 8\n1 1 1 1 1 1 1 1\n0 0 0 0 0 0 0 0\n"
       "1 1 1 1 1 1 1 1\n0 0 0 0 0 0 0 0\n0 0 0 0 0 0 0 0\n",
       {60, 120, 180, 240, 300, 360, 420, 480},
       {1, 1, 1, 1, 1, 1, 1, 1}},
  };
  for (const table_case& c : cases) {
    const std::size_t warnings = cap.Find(kWarning, "subbasin table").size();
    ASSERT_EQ(Make({.subbasins = c.rows}), 0) << c.name << Log();
    EXPECT_EQ(cap.Find(kWarning, "subbasin table").size() - warnings, c.warning ? 1u : 0u)
        << c.name;
    const subbasin_parameters& p = model->Subbasins();
    for (int z = 1; z <= 8; ++z) {
      EXPECT_EQ(p.code[z], z) << c.name;
      EXPECT_NEAR(p.kelsqd[z], c.kelsqd[z - 1], 1e-12) << c.name << " zone " << z;
      EXPECT_EQ(p.inverse_kelsqlat[z], c.inverse_kelsqlat[z - 1]) << c.name << " zone " << z;
    }
  }
}

// Zone 1 of a "2 8" row gets the first listed values in every row: its
// runoff has a storage constant and a baseflow.
TEST_F(soil_setup, RowBeginningWithTheSecondZoneFillsZoneOne) {
  ASSERT_EQ(Make({.subbasins = "2 8\n2 4\n3 5\n0.5 0.7\n20 40\n0.3 0.6\n0.1 0.9\n"}), 0);
  const subbasin_parameters& p = model->Subbasins();
  EXPECT_EQ(p.kelsqd[1], 120);
  EXPECT_EQ(p.kelsqi[1], 180);
  EXPECT_EQ(p.flussdichte[1], 0.5);
  EXPECT_EQ(p.inverse_kelsqlat[1], 0.05);
  EXPECT_EQ(p.Q0[1], 0.3);
  EXPECT_EQ(p.SnowRunoff_fraction[1], 0.1);
  EXPECT_EQ(p.SnowRunoff_fraction[8], 0.9);
  EXPECT_FALSE(cap.Find(kWarning, "begins with the code 2, not with the smallest code 1").empty());
}

// Codes 2 4 6 9 11: a group rule over codes that are not consecutive.
TEST_F(soil_setup, GroupsFollowTheZoneOrderNotTheCodes) {
  SetCodes({2, 4, 6, 9, 11, 11, 11, 11});
  ASSERT_EQ(Make({.subbasins = "2 9 11\n1 2 3\n1 1 1\n0 0 0\n1 1 1\n0 0 0\n0 0 0\n"}), 0) << Log();
  const subbasin_parameters& p = model->Subbasins();
  ASSERT_EQ(model->ZoneCount(), 5);
  const double expected[6] = {0, 60, 60, 60, 120, 180};
  for (int z = 1; z <= 5; ++z) EXPECT_EQ(p.kelsqd[z], expected[z]) << z;
  EXPECT_EQ(p.code[4], 9);
}

TEST_F(soil_setup, SubbasinTableErrors) {
  struct error_case {
    std::string rows;
    std::string message;
  };
  const std::string hint = "\npossible error by using the same parameters\nfor groups";
  const error_case cases[] = {
      {"1 9\n", "error! there is no code 9 (from " + values.control_file_path +
                    ") for a subbasin in unsatzon_model" + hint},
      {"0 8\n", "error! there is no code 0"},
      {"1 x 8\n", "error reading code[2] for unsatzon_model" + hint},
      {"1 8\n2\n", "error reading kelsqi[1] for unsatzon_model"},
      {"1 8\n2 3\n1 1\n0 0\n1 1\n0.4 nan\n", "error reading QB-Red.Faktor[8] for"},
      {"1 8\n2 3\n1 1\n0 0\n1 inf\n", "error reading kelsqlat[8] for"},
      {"4 2 8\n", "error! the code 2"},
      {"1 8 9\n", "error! the code row goes on with \"9\" behind the largest code 8"},
      {"1 8\n2 3 4 kelsqd\n", "error! the kelsqd row holds \"4\" behind its 2 values"},
      {"1 8\n0x1p3 3\n", "error reading kelsqd[1] for"},
      // The kelsqi row missing: every later row reads one row down until the
      // last finds the readgrid line's text.
      {"1 8\n2 3\n0 0\n50 50\n0.4 0.4\n0.1 0.1\n", "error reading SnowRunoff_fraction[8]"},
  };
  for (const error_case& c : cases) {
    EXPECT_EQ(Make({.subbasins = c.rows}), kErrSubbasinTable) << c.message;
    EXPECT_FALSE(cap.Find(kFatal, c.message).empty()) << c.message << Log();
  }
  // The entry after the table's own names the line.
  ASSERT_EQ(Make({.subbasins = "1 8\n2 3 4 kelsqd\n"}), kErrSubbasinTable);
  EXPECT_FALSE(cap.Find(kFatal, ", section [unsatzon_model]: \"2 3 4 kelsqd\"").empty()) << Log();
  // Values nobody could mean are each named, and the run stops once.
  ASSERT_EQ(Make({.subbasins = "1 8\n2 3\n1 1\n-1e30 3\n0 50\n0.4 0.4\n0.1 1.5\n"}),
            kErrSubbasinTable);
  EXPECT_EQ(cap.Find(kFatal, "channel network density -1e+30 of subbasin 1 must be at least 0")
                .size(),
            1u);
  EXPECT_EQ(cap.Find(kFatal, "kelsqlat 0 of subbasin 1 must be at least 0.001 m").size(), 1u);
  EXPECT_EQ(cap.Find(kFatal, "SnowRunoff_fraction 1.5 of subbasin 8 must be at least 0 and at "
                             "most 1")
                .size(),
            1u);
  // A code that no cell carries.
  SetCodes({1, 2, 3, 4, 5, 6, 8, 8});
  EXPECT_EQ(Make({.subbasins = "1 7 8\n"}), kErrSubbasinTable);
  EXPECT_FALSE(cap.Find(kFatal, "error! there is no code 7").empty());
  // The hint after QB-Red.Faktor ends with one more line end.
  EXPECT_FALSE(cap.Find(kFatal, "will be assigned!\n").empty());
}

// Every row of the subbasin table has its bounds, and a value beyond them
// is named with the bound it breaks and why: a negative storage constant
// (no storage empties before it fills), a baseflow beyond twice the
// world's record rain over a step (2 x 422 mm for an hour, 2 x 422 x
// 24^0.475 = 3818.9 mm for a day), a fraction above 1.
TEST_F(soil_setup, SubbasinTableBounds) {
  const auto rows = [](const std::string& kelsqd, const std::string& kelsqi,
                       const std::string& q0) {
    return "1 8\n" + kelsqd + "\n" + kelsqi + "\n1 1\n50 50\n" + q0 + "\n0.1 0.1\n";
  };
  const std::string hour = "must be at least 0 and at most 844 mm per step of 60 min (the largest "
                           "baseflow of a step";
  const struct {
    const char* name;
    std::string rows;
    double step;
    std::string fatal;  // "" passes
  } cases[] = {
      {"negative kelsqd", rows("2 -2", "1 1", "0.4 0.4"), 60,
       "kelsqd -2 of subbasin 8 must be at least 0 h and at most 1e+06 h (a storage constant"},
      {"negative kelsqi", rows("2 2", "-0.5 1", "0.4 0.4"), 60,
       "kelsqi -0.5 of subbasin 1 must be at least 0 h"},
      {"kelsqd of 0", rows("0 2", "1 1", "0.4 0.4"), 60, ""},
      {"QB-Red.Faktor 1e30", rows("2 2", "1 1", "0.4 1e30"), 60,
       "QB-Red.Faktor 1e+30 of subbasin 8 " + hour},
      {"QB-Red.Faktor 1e6", rows("2 2", "1 1", "1e6 0.4"), 60,
       "QB-Red.Faktor 1e+06 of subbasin 1 " + hour},
      {"QB-Red.Faktor just above", rows("2 2", "1 1", "0.4 844.1"), 60,
       "QB-Red.Faktor 844.1 of subbasin 8 " + hour},
      {"QB-Red.Faktor at the bound", rows("2 2", "1 1", "0.4 844"), 60, ""},
      {"QB-Red.Faktor of a daily step", rows("2 2", "1 1", "0.4 3818.9"), 1440, ""},
      {"QB-Red.Faktor above the bound as written", rows("2 2", "1 1", "0.4 3818.93"), 1440,
       "QB-Red.Faktor 3818.93 of subbasin 8 must be at least 0 and at most 3818.9 mm"},
      {"QB-Red.Faktor above it", rows("2 2", "1 1", "0.4 3819"), 1440,
       "QB-Red.Faktor 3819 of subbasin 8 must be at least 0 and at most 3818.9 mm per step of "
       "1440 min"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int code = Make({.step = c.step, .subbasins = c.rows});
    EXPECT_EQ(code, c.fatal.empty() ? 0 : kErrSubbasinTable) << Log();
    if (!c.fatal.empty()) {
      EXPECT_EQ(cap.Find(kFatal, c.fatal).size(), 1u) << Log();
    }
  }
}

// A code row that stops before the zone grid's largest code (a subbasin
// left out, free text behind the codes) names the grid's codes, a cell of
// its largest and what the row listed, besides the line.
TEST_F(soil_setup, CodeRowShortOfTheLargestCodeNamesTheZoneGrid) {
  store[1].file_name = "zones.asc";
  const std::string grid = "the zone grid zonegrid_soilmodel (zones.asc) holds the codes 1, 2, "
                           "3, 4, 5, 6, 7, 8 (the largest, 8, at row 2, column 4); the code row "
                           "of the subbasin table lists ";
  const std::string must = ": it must list codes of the zone grid in rising order and end with "
                           "the largest, 8";
  const struct {
    const char* rows;
    const char* first;  // the table's own entry
    std::string second;  // behind the line's text
  } cases[] = {
      {"1 7 subbasin codes\n2 3\n", "error reading code[3] for unsatzon_model",
       "\"1 7 subbasin codes\": " + grid + "1, 7 before it fails" + must},
      {"1 7\n2 3\n", "error! the code 2", "\"2 3\": " + grid + "1, 7 before it fails" + must},
      {"x 8\n", "error reading code[1] for unsatzon_model", "\"x 8\": " + grid + "none of them" + must},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Make({.subbasins = c.rows}), kErrSubbasinTable) << c.rows;
    EXPECT_EQ(cap.Find(kFatal, c.first).size(), 1u) << c.rows << Log();
    EXPECT_EQ(cap.Find(kFatal, ", section [unsatzon_model]: " + c.second).size(), 1u)
        << c.rows << "\n" << c.second << "\n" << Log();
  }
}

// --- optional sections -------------------------------------------------------------

// Distinct values within the bounds of the 19 heat parameters, in order.
const char* const kHeatValues[19] = {"10",   "-0.006", "810",    "1510", "0.6",
                                     "2e-10", "0.56",  "2.3",    "4180", "1950",
                                     "2080",  "333000", "999",   "1.2",  "0.4",
                                     "70",    "1700",  "0.9",    "0.8"};

std::string HeatSection(int flag) {
  std::ostringstream s;
  s << "[heat_transfer]\n" << flag << "\n";
  if (flag <= 0) return s.str();
  s << "11 method of heat transfer modelling\n0\n0\n";
  for (const char* v : kHeatValues) s << v << " parameter\n";
  s << "temper.txt temperature file\nthaw.stat 2001 thaw statistics\ntemper.stk stack\n1 "
       "writecode\nthaw.asc grid\n2 writecode\n";
  return s.str();
}

TEST_F(soil_setup, HeatTransferSection) {
  // Absent, 0 or negative: off, nothing more read, the defaults stay.
  for (const std::string& after : {std::string(), HeatSection(0), HeatSection(-1) + "garbage\n"}) {
    ASSERT_EQ(Make({.after = after}), 0) << after;
    EXPECT_EQ(model->Heat().active, 0);
    EXPECT_EQ(model->Heat().dTModLowBoundBase, 12);
    EXPECT_EQ(model->Heat().dTModNFactorThawing, 1);
    EXPECT_EQ(model->Heat().thaw_statistics_file, "");
  }
  // On: read in full; the heat transfer then needs the air temperature (33).
  ASSERT_EQ(Make({.after = HeatSection(1)}), 33) << Log();
  const heat_settings& h = model->Heat();
  EXPECT_EQ(h.active, 1);
  EXPECT_EQ(h.method, 11);
  EXPECT_EQ(h.dTModLowBoundBase, 10);
  EXPECT_EQ(h.dTModKmin, 2e-10);
  EXPECT_EQ(h.dTModNFactorThawing, 0.8);
  EXPECT_EQ(h.temperature_point_file, dir_text + "temper.txt");
  EXPECT_EQ(h.thaw_statistics_file, "thaw.stat");
  EXPECT_EQ(h.thaw_statcode, 2001);
  EXPECT_EQ(h.temperature_stack_file, "temper.stk");
  EXPECT_EQ(h.thaw_depth_writecode, 2);
  EXPECT_FALSE(cap.Find(kFatal, "temperature").empty());
  // A value missing in the section.
  std::string cut = HeatSection(1);
  cut = cut.substr(0, cut.find("temper.txt"));
  EXPECT_EQ(Make({.after = cut}), kErrControlFile);

  // Lines out of their place and values nobody could mean: 17 naming the line.
  const test::text_mutation cases[] = {
      {"parameter line missing", "2080 parameter\n", "",
       "holds \"temper.txt\" where a number is due"},
      {"parameter line repeated", "2080 parameter\n", "2080 parameter\n2080 parameter\n",
       "holds \"0.8\" where a name is due"},
      {"lapse rate of 5 K/m", "-0.006 parameter", "5 parameter",
       "dTModLapseRate 5 must be at least -0.1 and at most 0.1 (K/m)"},
      {"water density 0", "999 parameter", "0 parameter",
       "dTModRhoWater 0 must be above 0 and at most 10000 (kg/m3)"},
      {"hexadecimal heat capacity", "810 parameter", "0x1p3 parameter",
       "is a hexadecimal number"},
      {"longest step below the shortest", "1700 parameter", "50 parameter",
       "dTModLongestStep 50 must be at least 70 (s, not below dTModShortestStep)"},
      {"a line too many at the end", "2 writecode\n", "2 writecode\n3 writecode\n",
       "stands where the section ends"},
  };
  for (const test::text_mutation& c : cases) {
    const std::string heat = test::Mutated(HeatSection(1), c);
    ASSERT_FALSE(heat.empty()) << c.name;
    EXPECT_EQ(Make({.after = heat}), kErrControlFile) << c.name;
    EXPECT_FALSE(cap.Find(kFatal, c.fatal).empty()) << c.name << "\n" << Log();
    EXPECT_FALSE(cap.Find(kFatal, "section [heat_transfer]: ").empty()) << c.name;
  }
}

TEST_F(soil_setup, TuningSection) {
  struct tuning_case {
    std::string section;
    double max_error;
    double max_iterations;
  };
  const tuning_case cases[] = {
      {"", 1e-5, 100},
      {"[unsatzon_tuning]\nmax_error = 1e-6\n  max_iterations = 250\n\n", 1e-6, 250},
      // Blank lines end no line of the section: the lines behind them are
      // read up to the next section.
      {"[unsatzon_tuning]\n\nmax_error = 1e-6\nmax_iterations = 250\n\n", 1e-6, 250},
      {"[unsatzon_tuning]\nmax_error = 1e-6\n \t\nmax_iterations = 250\n\n[other]\n", 1e-6, 250},
      {"[unsatzon_tuning]\nmax_error max_iterations = 0.0005\n\n", 0.0005, 100},
      {"[unsatzon_tuning]\n\tmax_iterations=12 iterations\nother = 3\n", 1e-5, 12},
      // Without a blank line in the section the scan runs on into the next
      // section up to its first blank line, as it always has (warned).
      {"[unsatzon_tuning]\nmax_error = 2e-6\n[other]\nmax_iterations = 40\n\n", 2e-6, 40},
      {"[unsatzon_tuning]\nmax_error = 2e-6\n\n[other]\nmax_iterations = 40\n\n", 2e-6, 100},
      // The file's last line is read without its line end, a line of any
      // length whole.
      {"[unsatzon_tuning]\nmax_iterations = 40", 1e-5, 40},
      {"[unsatzon_tuning]\nmax_iterations = 40\nmax_error = 3e-6", 3e-6, 40},
      {"[unsatzon_tuning]\nmax_iterations = 40 " + std::string(1300, '-') + "\nmax_error = 3e-6\n",
       3e-6, 40},
      {"[unsatzon_tuning]\n" + std::string(1300, ' ') + "max_iterations = 40\n", 1e-5, 40},
  };
  for (const tuning_case& c : cases) {
    ASSERT_EQ(Make({.after = c.section}), 0) << c.section;
    EXPECT_EQ(model->Tuning().max_error, c.max_error) << c.section;
    EXPECT_EQ(model->Tuning().max_iterations, c.max_iterations) << c.section;
  }
  // A bound never met or met at the first iteration, no iteration or no
  // end, or no number: 17 naming the line, the key, the value and the bound.
  const std::string error_bound = "must be at least 1e-15 and at most 0.01";
  const std::string iterations_bound = "must be at least 2 and at most 1e+09";
  const std::pair<std::string, std::string> bad[] = {
      {"max_error = 0", "max_error 0 " + error_bound},
      {"max_error = -1e-5", "max_error -1e-05 " + error_bound},
      {"max_error = 1e-17", "max_error 1e-17 " + error_bound},
      {"max_error = 9.9e-16", "max_error 9.9e-16 " + error_bound},
      {"max_error = 5e-324", "max_error 5e-324 " + error_bound},
      {"max_error = 1", "max_error 1 " + error_bound},
      {"max_error = 1e300", "max_error 1e+300 " + error_bound},
      // Values at which the column no longer iterates: every step of the
      // examples ends after its first iteration from 0.1.
      {"max_error = 0.5", "max_error 0.5 " + error_bound},
      {"max_error = 0.1", "max_error 0.1 " + error_bound},
      {"max_error = 0.0100001", "max_error 0.0100001 " + error_bound},
      {"max_iterations = 0", "max_iterations 0 " + iterations_bound},
      // One iteration alone is the zero-flux start: no step is solved.
      {"max_iterations = 1", "max_iterations 1 " + iterations_bound},
      {"max_iterations = 1.5", "max_iterations 1.5 must be a whole number, " + iterations_bound},
      {"max_iterations = 1000000001", "max_iterations 1000000001 " + iterations_bound},
      {"max_iterations = 2147483648", "max_iterations 2147483648 " + iterations_bound},
      {"max_iterations = nan", "the value of max_iterations is no finite number"},
      {"max_error = 0x1p-20", "the value of max_error is a hexadecimal number"},
      {"max_iterations =", "the value of max_iterations is not a number"},
      // The value written before its key, as in the positional sections.
      {"1e-6 max_error", "has no \"=\" before the value of max_error (\"max_error = value\")"},
      {"5000 max_iterations",
       "has no \"=\" before the value of max_iterations (\"max_iterations = value\")"},
  };
  for (const auto& [line, why] : bad) {
    // Behind a blank line and as the file's last line without its line end
    // alike.
    for (const std::string& section :
         {std::string("[unsatzon_tuning]\n") + line + "\n\n", "[unsatzon_tuning]\n\n" + line}) {
      EXPECT_EQ(Make({.after = section}), kErrControlFile) << line;
      EXPECT_FALSE(cap.Find(kFatal, ", section [unsatzon_tuning]: \"" + line + "\": " + why).empty())
          << line << Log();
    }
  }
  // A line naming neither key is passed over with a WARNING at its line (a
  // misspelt key would leave its default unnoticed); the lines of a
  // section the scan runs on into are that section's.
  ASSERT_EQ(Make({.after = "[unsatzon_tuning]\nmax_eror = 1e-6\nmax_iterations = 250\n[other]\n"
                           "x = 1\n\n"}),
            0);
  EXPECT_EQ(model->Tuning().max_error, 1e-5);
  EXPECT_EQ(model->Tuning().max_iterations, 250);
  EXPECT_FALSE(cap.Find(kWarning, ", section [unsatzon_tuning]: \"max_eror = 1e-6\": names "
                                  "neither max_error nor max_iterations").empty())
      << Log();
  EXPECT_TRUE(cap.Find(kWarning, "\"x = 1\"").empty()) << Log();
  // A key the scan takes from the next section is warned about at its line.
  ASSERT_EQ(Make({.after = "[unsatzon_tuning]\nmax_error = 2e-6\n[other]\nmax_iterations = 40\n\n"}),
            0);
  EXPECT_FALSE(cap.Find(kWarning, ", section [unsatzon_tuning]: \"max_iterations = 40\": a line of "
                                  "the section after [unsatzon_tuning], which has no blank line "
                                  "before it, sets max_iterations 40")
                   .empty())
      << Log();
  // The ends of both ranges are limits a run may set.
  for (const char* line : {"max_error = 1e-15\nmax_iterations = 1e9",
                           "max_error = 0.01\nmax_iterations = 2"}) {
    ASSERT_EQ(Make({.after = std::string("[unsatzon_tuning]\n") + line + "\n\n"}), 0) << line;
  }
  EXPECT_EQ(model->Tuning().max_error, 0.01);
  EXPECT_EQ(model->Tuning().max_iterations, 2);
}

// Tuning limits a run may set but that do not do what a user expects are
// set and warned about at set-up, naming the line and the values; the
// shipped values and those of the examples pass without a word.
TEST_F(soil_setup, TuningLimitsThatDoNotSolveAreWarned) {
  const auto tuning_warnings = [&] {
    return cap.Find(kWarning, "section [unsatzon_tuning]: ");
  };
  struct limits_case {
    const char* lines;
    double max_error;
    double max_iterations;
    // Fragments of the one WARNING, none if empty; "max_error line" stands
    // for the control file's line of max_error.
    std::vector<std::string> warning;
  };
  const limits_case cases[] = {
      {"", 1e-5, 100, {}},
      {"max_error = 1e-5\nmax_iterations = 100", 1e-5, 100, {}},
      {"max_error = 0.001\nmax_iterations = 250", 0.001, 250, {}},
      // Most steps of a storm are accepted as their first iteration.
      {"max_error = 0.005\nmax_iterations = 100", 0.005, 100,
       {"max_error line",
        "\"max_error = 0.005\": max_error 0.005 lets most column steps of a storm end after "
        "their first iteration",
        "the run goes on with it"}},
      {"max_error = 0.01", 0.01, 100, {"max_error 0.01 lets most column steps"}},
      // Below the rounding of the fluxes many steps run to max_iterations:
      // 1e9 of them take at least 200 s in a column of these 10 layers
      // (5e7 layer iterations a second at most), so a time step of the 8
      // cells 1600 s, 27 minutes.
      {"max_error = 1e-15\nmax_iterations = 1e9", 1e-15, 1e9,
       {"max_error line", "max_error 1e-15 lies below 1e-12", "max_iterations 1e+09 lets each such",
        "of this run's 8 soil columns, if all of them do, at least 27 minutes of one processor",
        "The run goes on with these limits", "a max_iterations of at most 37500000 keeps"}},
      {"max_iterations = 1e8\nmax_error = 1e-13", 1e-13, 1e8,
       {"max_error line", "max_error 1e-13 lies below 1e-12", "at least 2.7 minutes"}},
      // A minute of one processor per time step is allowed: 3.75e7
      // iterations of 8 columns of 10 layers.
      {"max_error = 1e-15\nmax_iterations = 37500000", 1e-15, 37500000, {}},
      {"max_error = 1e-15\nmax_iterations = 37500001", 1e-15, 37500001,
       {"at most 37500000 keeps"}},
      // Above the rounding most steps converge, but the few that settle at
      // no max_error still run to max_iterations: at least one a time step,
      // 200 s for 1e9 iterations of these 10 layers.
      {"max_error = 1e-12\nmax_iterations = 1e9", 1e-12, 1e9,
       {"max_error line", "max_iterations 1e+09 lets a column step that does not settle run on",
        "with 1 such step, at least 3.3 minutes of one processor",
        "a max_iterations of at most 3e+08 keeps"}},
      {"max_iterations = 1e9", 1e-5, 1e9, {"with 1 such step, at least 3.3 minutes"}},
      {"max_iterations = 300000000", 1e-5, 3e8, {}},
      {"max_iterations = 300000001", 1e-5, 300000001, {"at most 3e+08 keeps"}},
      // Too few iterations stop many steps unsolved.
      {"max_iterations = 5", 1e-5, 5,
       {"max_iterations 5 stops many column steps before they are solved",
        "the run goes on with it"}},
      {"max_iterations = 10", 1e-5, 10, {}},
      // A key given twice: the later value holds, both lines named.
      {"max_error = 1e-6\nmax_error = 2e-6", 2e-6, 100,
       {"max_error is given a second time: this value, 2e-06, holds, not that of control file"}},
  };
  for (const limits_case& c : cases) {
    const std::size_t before = tuning_warnings().size();
    const std::string section =
        *c.lines ? std::string("[unsatzon_tuning]\n") + c.lines + "\n\n" : std::string();
    ASSERT_EQ(Make({.after = section}), 0) << c.lines << Log();
    EXPECT_EQ(model->Tuning().max_error, c.max_error) << c.lines;
    EXPECT_EQ(model->Tuning().max_iterations, c.max_iterations) << c.lines;
    const std::vector<test::diag_entry> found = tuning_warnings();
    ASSERT_EQ(found.size(), before + (c.warning.empty() ? 0 : 1)) << c.lines << Log();
    const std::string text = SectionText({.after = section});
    const std::size_t key = text.find("max_error =");
    const std::string line =
        key == std::string::npos
            ? std::string()
            : ", line " + std::to_string(1 + std::count(text.begin(), text.begin() + key, '\n')) +
                  ", section [unsatzon_tuning]: ";
    for (const std::string& fragment : c.warning) {
      const std::string wanted = fragment == "max_error line" ? line : fragment;
      EXPECT_NE(found.back().text.find(EscapeXmlText(wanted)), std::string::npos)
          << c.lines << "\n" << found.back().text;
    }
  }
}

TEST_F(soil_setup, PermafrostSectionOnlyWithItsThreeGrids) {
  const std::string permafrost = "[permafrost]\n1\n0.5\n0.3\npf.stat 2001\n2e-8 reduced k_sat\n";
  ASSERT_EQ(Make({.after = permafrost}), 0);
  EXPECT_FALSE(model->PermafrostRead());
  EXPECT_EQ(model->PermafrostKsat(), 1e-9);
  Register(store.FirstFreeIndex(), "PermafrostThawDepth", Grid(0));
  Register(store.FirstFreeIndex(), "SnowFreeDaysGrid", Grid(0));
  ASSERT_EQ(Make({.after = permafrost}), 0);
  EXPECT_FALSE(model->PermafrostRead());
  Register(store.FirstFreeIndex(), "ThawCoeffPermaFrost", Grid(0));
  ASSERT_EQ(Make({.after = permafrost}), 0) << Log();
  EXPECT_TRUE(model->PermafrostRead());
  EXPECT_EQ(model->PermafrostKsat(), 2e-8);
  // Its grids without the section: 17.
  EXPECT_EQ(Make({}), kErrControlFile);
  // With heat transfer on, the section is not read.
  EXPECT_EQ(Make({.after = HeatSection(1)}), 33);
  EXPECT_FALSE(model->PermafrostRead());
}

// --- the initial state ----------------------------------------------------------------

// theta(psi) of the loam, closed form (van Genuchten 1980).
double LoamTheta(double psi) {
  const double n = 1.56;
  return 0.078 + (0.43 - 0.078) * std::pow(1 + std::pow(3.6 * psi, n), -(1 - 1 / n));
}

// Water of the cold-started column (m): layers 1..5 at suctions 0.5 (between
// the knots 0.4 and 0.6 of the lookup) to 0.1 m, layers 6..10 saturated.
double LoamColumnWater() {
  const double at05 = LoamTheta(0.4) + (LoamTheta(0.6) - LoamTheta(0.4)) / 2;
  return 0.1 *
         (at05 + LoamTheta(0.4) + LoamTheta(0.3) + LoamTheta(0.2) + LoamTheta(0.1) + 5 * 0.43);
}

// In a run grid store record 1 is the run's own zone grid; the soil model's
// catchment is "zonegrid_soilmodel". Cells outside it start as nodata even
// where record 1 holds a zone.
TEST_F(soil_setup, StateStartsOnTheSoilModelsOwnZones) {
  grid run_zones = Grid(1);
  Register(1, "[zone_grid]", run_zones);
  zones[2][4] = kNodata;
  zones[1][3] = kNodata;
  Register(store.FirstFreeIndex(), "zonegrid_soilmodel", zones);
  module_first = store.FirstFreeIndex();
  ASSERT_EQ(Make({.pond = 1, .subbasins = "1 7\n2 2\n1 1\n3 3\n50 50\n0.4 0.4\n0.1 0.1\n"}), 0)
      << Log();
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= 4; ++c) {
      const bool outside = zones[r][c] == kNodata;
      for (soil_state_grid g : {kStateBaseflow, kStatePonding, kStateGwDistance}) {
        const double v = model->StateGrid(g)[r][c];
        EXPECT_EQ(v == kNodata, outside) << g << " " << r << " " << c << " " << v;
      }
      for (soil_state_grid g : {kStateTheta, kStateQdown})
        for (int l = 1; l <= 10; ++l) {
          const double v = model->StateStack(g)[r][c][l];
          EXPECT_EQ(v == kNodata, outside) << g << " " << r << " " << c << " " << l;
        }
      const double direct = model->ExchangeGrid(kExchangeDirect)[r][c];
      EXPECT_EQ(direct, outside ? kNodata : 0.0) << r << " " << c;
      if (!outside) {
        EXPECT_EQ(model->StateGrid(kStateBaseflow)[r][c], 0);
        EXPECT_EQ(model->StateStack(kStateQdown)[r][c][7], 0);
      }
    }
}

TEST_F(soil_setup, ColdStartRegistersAndDerivesTheState) {
  zones[2][4] = kNodata;  // outside the soil model's catchment
  const int first = module_first;
  ASSERT_EQ(Make({.pond = 1,
                  .control_point = "1 2",
                  .subbasins = "1 7\n2 2\n1 1\n3 3\n50 50\n0.4 0.4\n0.1 0.1\n"}),
            0)
      << Log();
  const char* order[] = {"groundwater_distance",
                         "ponding_storage",
                         "geodetic_heads",
                         "theta",
                         "hydraulic_heads",
                         "baseflow",
                         "groundwater_level",
                         "Theta_in_GWLEVEL",
                         "q_down",
                         "q_downext"};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(store[first + i].identifier, order[i]) << i;
  EXPECT_EQ(store[first + 3].file_name, "grid3.asc");
  EXPECT_EQ(store[first + 3].current_output_code, 3);
  EXPECT_EQ(store[first + 3].levels, 10);
  EXPECT_EQ(store[first + 9].file_name, "q_downext");
  EXPECT_EQ(store[first + 9].levels, 10);
  ASSERT_EQ(model->LayerCount(), 10);
  EXPECT_EQ(soil[0].layer_count, 10);

  stack theta = model->StateStack(kStateTheta);
  stack heads = model->StateStack(kStateHeads);
  stack geodetic = model->StateStack(kStateGeodetic);
  const double at05 = LoamTheta(0.4) + (LoamTheta(0.6) - LoamTheta(0.4)) / 2;
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= 4; ++c) {
      if (r == 2 && c == 4) continue;
      const double z = elevation[r][c];
      EXPECT_NEAR(theta[r][c][1], at05, 1e-12);
      EXPECT_NEAR(theta[r][c][5], 0.407389, 5e-7);
      EXPECT_EQ(theta[r][c][6], 0.43);
      EXPECT_NEAR(geodetic[r][c][10], z - 1.0, 1e-9);
      EXPECT_NEAR(heads[r][c][3], z - 0.55, 1e-9);
      EXPECT_EQ(model->StateGrid(kStateGwLevel)[r][c], 6);
      EXPECT_NEAR(model->StateGrid(kStateGwDistance)[r][c], -0.5, 1e-12);
      EXPECT_NEAR(model->StateGrid(kStateThetaGw)[r][c], 0.407389, 5e-7);
      EXPECT_EQ(model->StateGrid(kStateBaseflow)[r][c], 0);
      EXPECT_EQ(model->StateGrid(kStatePonding)[r][c], 0);
      EXPECT_EQ(model->StateStack(kStateQdown)[r][c][7], 0);
    }
  for (soil_state_grid g : {kStateTheta, kStateGeodetic, kStateHeads, kStateQdown})
    for (int l = 0; l <= 10; ++l)
      EXPECT_EQ(model->StateStack(g)[2][4][l], kNodata) << g << " " << l;
  EXPECT_EQ(model->StateGrid(kStateGwDistance)[2][4], kNodata);

  const double water = LoamColumnWater();
  char expected[400];
  std::snprintf(expected, sizeof expected,
                "soil water content (for control point r=1 c=2) at model-start: %lf mm\n"
                "mean soil water content for all cells at model-start: %lf m^3/m^2\n"
                "mean soil water content for unglacierized or only partly unglacierized cells at "
                "model-start: %lf m^3/m^2\n"
                "mean soil water content for partly or completely glacierized cells at "
                "model-start: %lf m^3/m^2\n",
                water * 1000, water, water, 0.0);
  EXPECT_EQ(test::ReadFile(cap.dir() / "modell_0.log"), expected);
}

// ini_gw_level 1 or less would put the reference layer below the profile:
// the table starts in the bottom layer, with one WARNING.
TEST_F(soil_setup, ColdStartLevelAtOrBelowOne) {
  for (double ini : {1.0, 0.0}) {
    ASSERT_EQ(Make({.ini_gw_level = ini}), 0) << Log();
    stack theta = model->StateStack(kStateTheta);
    EXPECT_NEAR(theta[1][1][9], LoamTheta(0.1), 1e-12);
    EXPECT_EQ(theta[1][1][10], 0.43);
    EXPECT_NEAR(model->StateGrid(kStateGwDistance)[1][1], -1.0, 1e-12);
    EXPECT_EQ(model->StateGrid(kStateGwLevel)[1][1], 0);
  }
  EXPECT_EQ(cap.Find(kWarning, "puts the initial groundwater table at or below").size(), 2u);
  EXPECT_FALSE(cap.Find(kWarning, "ini_gw_level 0 of unsatzon_model").empty());
}

// What the model writes in double binary it reads back identically (flags 1
// and 3); a stored stack whose level count is not L stops with 13.
TEST_F(soil_setup, StoredStateReadsBackIdentically) {
  values.write_double_grids = true;
  ASSERT_EQ(Make({.pond = 1}), 0) << Log();
  // Not a derived state, so that reading it back is seen.
  stack theta0 = model->StateStack(kStateTheta);
  theta0[1][1][1] = 0.1234567890123456;
  model->StateGrid(kStateBaseflow)[1][2] = 1.0 / 3.0;
  model->StateGrid(kStatePonding)[2][1] = 2.0 / 7.0;
  model->WriteStateGrids();
  std::vector<double> theta_written, heads_written;
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= 4; ++c)
      for (int l = 0; l <= 10; ++l) {
        theta_written.push_back(theta0[r][c][l]);
        heads_written.push_back(model->StateStack(kStateHeads)[r][c][l]);
      }
  for (int flag : {1, 3}) {
    const int first = module_first;
    ASSERT_EQ(Make({.pond = 1, .readgrid = flag}), 0) << Log();
    const char* order[] = {"theta",
                           "geodetic_heads",
                           "hydraulic_heads",
                           "groundwater_distance",
                           "groundwater_level",
                           "Theta_in_GWLEVEL",
                           "baseflow",
                           "ponding_storage",
                           "q_down",
                           "q_downext"};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(store[first + i].identifier, order[i]) << i;
    std::size_t i = 0;
    for (int r = 1; r <= 2; ++r)
      for (int c = 1; c <= 4; ++c)
        for (int l = 0; l <= 10; ++l, ++i) {
          EXPECT_EQ(model->StateStack(kStateTheta)[r][c][l], theta_written[i]);
          EXPECT_EQ(model->StateStack(kStateHeads)[r][c][l], heads_written[i]);
        }
    EXPECT_EQ(model->StateGrid(kStateBaseflow)[1][2], 1.0 / 3.0);
    EXPECT_EQ(model->StateGrid(kStatePonding)[2][1], 2.0 / 7.0);
    EXPECT_EQ(model->StateGrid(kStateGwLevel)[1][1], 6);
    EXPECT_NEAR(model->StateStack(kStateGeodetic)[2][3][10], elevation[2][3] - 1.0, 1e-9);
  }
  // The soil table now has 9 layers; the stored stacks hold 10.
  soil[1] = soil_entry{};
  soil[1].ReadBlockEntry(nullptr,
                         "1 loam {\n method = MultipleHorizons;\n layers = 9;\n ksat = 2.9e-6;\n"
                         " theta_sat = 0.43;\n theta_res = 0.078;\n alpha = 3.6;\n Par_n = 1.56;\n"
                         " thickness = 0.1;\n}");
  EXPECT_EQ(Make({.pond = 1, .readgrid = 3}), kErrStorageContent);
  EXPECT_FALSE(cap.Find(kFatal, "wrong number of levels in stack grid3.asc (there are 10 level, "
                                "it must be 9): the soil table (or the grid \"soil_types\") "
                                "changed since the state was left")
                   .empty());
}

// A stored state no run leaves (a water content outside 0..1, a table in
// no layer of the 10, a head or a groundwater distance of kilometres beyond
// any soil, negative ponding) ends the start with 22, the FATAL entry
// naming the file, the cell, the value and the bound, instead of going into
// the run. A content within 0..1 beyond its layer's theta_res..theta_sat
// was left by a run of another soil table: today's layer cannot hold it,
// and the start ends with the restart's 71, saying that the soil table
// changed.
TEST_F(soil_setup, StoredStateNoRunLeavesIsRefused) {
  values.write_double_grids = true;
  struct bad_state {
    soil_state_grid g;
    int level;  // -1: a grid
    double value;
    const char* fatal;
    int code = kErrGridFormat;
  };
  const bad_state cases[] = {
      {kStateTheta, 3, -1, "holds -1 at row 2, column 3, level 3, where it must be a water content"},
      {kStateTheta, 1, 5e9, "holds 5e+09 at row 2, column 3, level 1"},
      {kStateTheta, 0, -1, "holds -1 at row 2, column 3, level 0, where it must be a water content"},
      {kStateGwLevel, -1, 5e9, "holds 5e+09 at row 2, column 3, where it must be the layer of"},
      {kStateGwLevel, -1, 11, "holds 11 at row 2, column 3"},
      {kStateGwLevel, -1, 2.5, "holds 2.5 at row 2, column 3"},
      {kStateThetaGw, -1, -1e30, "holds -1e+30 at row 2, column 3"},
      {kStatePonding, -1, -0.5, "where it must be ponding water of at least 0 m"},
      {kStateHeads, 2, 1e30, "holds 1e+30 at row 2, column 3, level 2, where it must be a hydraulic"},
      {kStateHeads, 10, -3.9e12, "holds -3.9e+12 at row 2, column 3, level 10"},
      {kStateGwDistance, -1, -1e30, "holds -1e+30 at row 2, column 3, where it must be a groundwater"},
      {kStateGwDistance, -1, 2147483648, "holds 2147483648 at row 2, column 3"},
      {kStateTheta, 2, 1.001, "holds 1.001 at row 2, column 3, level 2, where it must be a water "
                              "content within 0..1"},
      {kStateThetaGw, -1, -0.01, "holds -0.01 at row 2, column 3, where it must be a water content "
                                 "within 0..1"},
      // Within 0..1, but beyond what the layer's soil holds.
      {kStateTheta, 2, 0.6,
       "holds 0.6 at row 2, column 3, level 2, where today's soil table allows at most theta_sat "
       "0.43 (give or take 1e-06) of layer 2 of its soil type 1: the soil table (or the grid "
       "\"soil_types\") changed since the state was left",
       kErrStorageContent},
      {kStateTheta, 5, 0.05,
       "holds 0.05 at row 2, column 3, level 5, where today's soil table allows at least "
       "theta_res 0.078",
       kErrStorageContent},
      {kStateTheta, 2, 0.43001,
       "holds 0.43001 at row 2, column 3, level 2, where today's soil table allows at most",
       kErrStorageContent},
      {kStateThetaGw, -1, 0.9,
       "holds 0.9 at row 2, column 3, where today's soil table allows a water content of a layer "
       "of its soil type 1, within 0.078..0.43: the soil table",
       kErrStorageContent},
  };
  for (const bad_state& b : cases) {
    SCOPED_TRACE(b.fatal);
    ASSERT_EQ(Make({.pond = 1}), 0) << Log();
    if (b.level >= 0)
      model->StateStack(b.g)[2][3][b.level] = b.value;
    else
      model->StateGrid(b.g)[2][3] = b.value;
    model->WriteStateGrids();
    EXPECT_EQ(Make({.pond = 1, .readgrid = 1}), b.code);
    EXPECT_FALSE(cap.Find(kFatal, b.fatal).empty()) << Log();
  }
  // What a run leaves reads back, contents its fluxes leave a little
  // beyond their layer's range too.
  ASSERT_EQ(Make({.pond = 1}), 0) << Log();
  model->StateStack(kStateTheta)[2][3][2] = 0.43 + 5e-7;
  model->WriteStateGrids();
  EXPECT_EQ(Make({.pond = 1, .readgrid = 1}), 0) << Log();
  EXPECT_EQ(model->StateStack(kStateTheta)[2][3][2], 0.43 + 5e-7);
}

// Flag 2: the distance is read, the rest derived about it; a distance at or
// below the profile bottom starts in the bottom layer, one WARNING for all.
TEST_F(soil_setup, ReadDistanceDerivesTheRest) {
  values.write_double_grids = true;
  ASSERT_EQ(Make({}), 0);
  grid distance = model->StateGrid(kStateGwDistance);
  for (int c = 1; c <= 4; ++c) distance[1][c] = -0.35;
  distance[2][1] = -0.05;
  distance[2][2] = -3;
  distance[2][3] = -1.5;
  distance[2][4] = -0.95;
  model->WriteStateGrids();
  ASSERT_EQ(Make({.readgrid = 2}), 0) << Log();
  grid read = model->StateGrid(kStateGwDistance);
  grid level = model->StateGrid(kStateGwLevel);
  stack theta = model->StateStack(kStateTheta);
  EXPECT_EQ(read[1][1], -0.35);
  EXPECT_EQ(level[1][1], 4);
  EXPECT_NEAR(theta[1][1][3], LoamTheta(0.1), 1e-12);
  EXPECT_EQ(level[2][1], 1);  // within layer 1: k_gw 0, every layer saturated
  EXPECT_EQ(theta[2][1][1], 0.43);
  EXPECT_EQ(read[2][2], -3);
  EXPECT_NEAR(theta[2][2][9], LoamTheta(0.1), 1e-12);
  EXPECT_EQ(level[2][4], 0);  // k_gw 9: only the bottom layer saturated
  EXPECT_EQ(
      cap.Find(kWarning, "2 cells of unsatzon_model start with a groundwater distance").size(), 1u);
  EXPECT_FALSE(cap.Find(kWarning, "(deepest -3 m)").empty());
  // A distance no table lies at is refused here too.
  read[2][2] = -1e30;
  model->WriteStateGrids();
  EXPECT_EQ(Make({.readgrid = 2}), kErrGridFormat);
  EXPECT_FALSE(cap.Find(kFatal, "holds -1e+30 at row 2, column 2, where it must be a groundwater "
                                "distance within -10000..10000 m").empty()) << Log();
}

TEST_F(soil_setup, SoilTypeOutsideTheTable) {
  store[3].data[1][3] = 2;
  EXPECT_EQ(Make({}), kErrCodeNotInTable);
  EXPECT_FALSE(cap.Find(kFatal, "the cell row 1, column 3 of \"soil_types\" holds 2").empty());
}

// --- exchange grids, statistics, single-point files, lakes ------------------------------

TEST_F(soil_setup, ExchangeGridsAndTheirStart) {
  zones[2][4] = kNodata;
  const std::string subbasins = "1 7\n2 2\n1 1\n3 3\n50 50\n0.4 0.4\n0.1 0.1\n";
  ASSERT_EQ(Make({.pond = 1, .subbasins = subbasins}), 0) << Log();
  const char* order[] = {"SB_1_grid",
                         "MeanThetaInRootZone",
                         "GWTableExtern",
                         "Balance",
                         "tangens_beta",
                         "SB_2_grid",
                         "macropore_infiltration",
                         "ROOTgrid",
                         "groundwater_recharge",
                         "Capillar_Uprise",
                         "Percolation",
                         "directflow",
                         "interflow",
                         "infiltration_excess",
                         "total_infiltration",
                         "infiltration_saturation",
                         "ponding_evaporation",
                         "ponding_exchange"};
  const int first = module_first + 10;  // behind the state with ponding
  for (int i = 0; i < 18; ++i) EXPECT_EQ(store[first + i].identifier, order[i]) << i;
  EXPECT_EQ(store[first + 18].identifier, "");
  EXPECT_EQ(store[first].file_name, "grid0.asc");        // SB05 line
  EXPECT_EQ(store[first + 11].file_name, "grid14.asc");  // QD line
  EXPECT_EQ(store[first + 2].file_name, "GWTableExtern");
  grid tangens = model->ExchangeGrid(kExchangeTangensBeta);
  EXPECT_NEAR(tangens[1][1], 0.78539816325, 1e-15);
  EXPECT_EQ(tangens[2][4], kNodata);
  EXPECT_EQ(model->ExchangeGrid(kExchangeGwTableExtern)[2][4], 0);
  EXPECT_EQ(model->ExchangeGrid(kExchangeBalance)[2][4], 0);
  EXPECT_EQ(model->ExchangeGrid(kExchangeSb1)[1][1], 0);  // no irrigation table
  EXPECT_EQ(model->ExchangeGrid(kExchangeIrrigation), nullptr);
  EXPECT_EQ(model->ExchangeGrid(kExchangeDrainageLevel), nullptr);
  EXPECT_EQ(max_ponding[1][1], 20);  // 0.02 m
  EXPECT_EQ(max_ponding[2][4], 0.02);
  EXPECT_EQ(model->OptionsText(), "+po,");
  EXPECT_FALSE(cap.Find(kInfo, "There was no flow travel time grid").empty());
}

TEST_F(soil_setup, DrainLayerAndDrainsBelowTheProfile) {
  grid depth = Grid(0.5);
  depth[2][3] = 2.0;  // below the 1 m profile
  Register(store.FirstFreeIndex(), "drainage_depth", depth);
  Register(store.FirstFreeIndex(), "drainage_distance", Grid(10));
  module_first = store.FirstFreeIndex();
  ASSERT_EQ(Make({.drainage = 1}), 0) << Log();
  grid drain = model->ExchangeGrid(kExchangeDrainageLevel);
  EXPECT_EQ(drain[1][1], 5);  // 0.49 m reaches the bottom of layer 5
  EXPECT_EQ(drain[2][3], 0);
  EXPECT_EQ(model->DrainBelowProfileCells(), 1);
  EXPECT_FALSE(cap.Find(kWarning, "1 cells of unsatzon_model have a drainage depth below").empty());
  ASSERT_NE(model->ExchangeGrid(kExchangeDrainageFlow), nullptr);
  EXPECT_NE(model->Statistic(kTableQdrain), nullptr);
  EXPECT_EQ(model->OptionsText(), "+dr,");
  // Without its grids drainage cannot be on.
  store[store.Find("drainage_distance", true)] = grid_record{};
  EXPECT_EQ(Make({.drainage = 1}), kErrGridMissing);
}

TEST_F(soil_setup, IrrigationThresholdsAndRootZone) {
  std::vector<irrigation_entry> rules(2);
  rules[0].code = 1;
  rules[1].code = 1;
  rules[1].method = 3;
  rules[1].psi_dry = 2.6;  // knots of the lookup tables
  rules[1].psi_wet = 0.3;
  grid codes = Grid(1);
  codes[1][3] = kNodata;
  Register(store.FirstFreeIndex(), "irrigation_codes", codes);
  module_first = store.FirstFreeIndex();
  test::WriteFile(values.control_file_path, SectionText({}));
  int error = -1;
  model = std::make_unique<unsatzonmodellklasse>(error, values, registry.data(),
                                                 kStatisticsRegistryCapacity, rules.data());
  ASSERT_EQ(error, 0) << Log();
  EXPECT_NEAR(model->ExchangeGrid(kExchangeSbLow)[1][1], LoamTheta(2.6), 1e-12);
  EXPECT_NEAR(model->ExchangeGrid(kExchangeSbHigh)[1][1], LoamTheta(0.3), 1e-12);
  EXPECT_EQ(model->ExchangeGrid(kExchangeSbLow)[1][3], kNodata);
  // Root depth 1 m over the whole 1 m profile (less 1e-8 m): the column's
  // water over 1 m.
  EXPECT_NEAR(model->ExchangeGrid(kExchangeSb1)[1][1], LoamColumnWater(), 1e-8);
  EXPECT_EQ(model->ExchangeGrid(kExchangeEtr2Etp)[1][1], 1);
  EXPECT_EQ(store[store.Find("ETR2ETP", true)].file_name, "");
  ASSERT_NE(model->ExchangeGrid(kExchangeIrrigation), nullptr);
  ASSERT_NE(model->ExchangeGrid(kExchangeMaxPumping), nullptr);
  EXPECT_EQ(model->OptionsText(), "+ir,");
}

TEST_F(soil_setup, StatisticsTables) {
  std::string text = SectionText({});
  text.replace(text.find("qd.stat 2009"), 12, "qd.stat 0");
  Register(store.FirstFreeIndex(), "GlacierizedCells", Grid(0));
  Register(store.FirstFreeIndex(), "GlacierMassBalance", Grid(0));
  module_first = store.FirstFreeIndex();
  // The previous glacier fraction is required with these two.
  EXPECT_EQ(MakeFrom(text), kErrGridMissing);
  Register(store.FirstFreeIndex(), "GlacierizedCellsOld", Grid(0));
  module_first = store.FirstFreeIndex();
  ASSERT_EQ(MakeFrom(text), 0) << Log();
  namespace fs = std::filesystem;
  for (const char* file : {"gwstand.stat", "sb2.stat", "qi.stat", "infilt.stat", "sb2_immo.stat"})
    EXPECT_TRUE(fs::exists(cap.dir() / file)) << file;
  EXPECT_FALSE(fs::exists(cap.dir() / "qd.stat"));
  EXPECT_FALSE(fs::exists(cap.dir() / "qdrain.stat"));  // drainage off
  EXPECT_FALSE(fs::exists(cap.dir() / "pond.stat"));    // ponding off
  EXPECT_NE(test::ReadFile(cap.dir() / "gwstand.stat")
                .find("groundwater level [m below surface] (GWSTAND)"),
            std::string::npos);
  EXPECT_NE(test::ReadFile(cap.dir() / "sb2_immo.stat")
                .find("immobilised or mobilised soil water by glacier resizing"),
            std::string::npos);
}

TEST_F(soil_setup, SinglePointFiles) {
  ASSERT_EQ(Make({}), 0);
  EXPECT_EQ(model->PointCapacity(), 0);
  EXPECT_FALSE(std::filesystem::exists(cap.dir() / "theta.txt"));
  ASSERT_EQ(Make({.control_point = "1 2"}), 0) << Log();
  EXPECT_EQ(model->PointCapacity(), 17476);
  EXPECT_EQ(model->OtherdataCapacity(), 9039);
  const std::vector<soil_point_buffer>& buffers = model->PointBuffers();
  ASSERT_EQ(buffers.size(), 6u);
  EXPECT_EQ(buffers[kPointTheta].file_name, dir_text + "theta.txt");
  EXPECT_EQ(buffers[kPointTheta].records.Capacity(), 17476);
  EXPECT_EQ(buffers[kPointTheta].records.Width(), 11u);
  EXPECT_EQ(buffers[kPointEtr].first_value, 0);
  EXPECT_EQ(buffers[kPointOtherdata].last_value, 24);  // 18 + 6 V
  EXPECT_EQ(buffers[kPointOtherdata].records.Capacity(), 9039);
  EXPECT_EQ(buffers[kPointOtherdata].records.Count(), 0);
  // No record memory before the first record.
  for (const soil_point_buffer& b : buffers) EXPECT_EQ(b.records.HeldBytes(), 0u) << b.file_name;
  std::string layers;
  for (int l = 1; l <= 10; ++l) layers += "[" + std::to_string(l) + "]\t";
  EXPECT_EQ(test::ReadFile(cap.dir() / "theta.txt"), "YY\tMM\tDD\tHH\ttheta[1][2]" + layers + "\n");
  EXPECT_EQ(test::ReadFile(cap.dir() / "qbottom.txt"),
            "YY\tMM\tDD\tHH\tq_bottom[1][2]" + layers + "\n");
  EXPECT_EQ(
      test::ReadFile(cap.dir() / "etr.txt"),
      "YY\tMM\tDD\tHH\tetr[1][2](etr[0] is evaporation from first layer)[0]\t" + layers + "\n");
  const std::string other = test::ReadFile(cap.dir() / "other.txt");
  EXPECT_EQ(other,
            "YY\tMM\tDD\tHH\totherdata[1][2]QD\tQI\tDELTAGW/QB\tQINF\tGWIN\tGWEX\tGWN\tUPRISE\t"
            "PERCOL\tMACR\tQDRAIN\tACT_POND\tINFEX\tGWST\tGWLEVEL\tROOT\tAlbedo\tRSE\tLAI_1\t"
            "VCF_1\tRSC_1\tRSI_1\tROOT_1\tZ0_1\n");
  // A file that cannot be created: 62.
  std::string text = SectionText({.control_point = "1 2"});
  text.replace(text.find("hhyd.txt"), 8, "/nonexistent_tavro_dir/hhyd.txt");
  EXPECT_EQ(MakeFrom(text), kErrPointFile);
  EXPECT_FALSE(cap.Find(kFatal, "error opening file for hydraulic head (single point)").empty());
}

TEST_F(soil_setup, LakesSaturateTheirSoil) {
  const std::string lake =
      "[lake_model]\n1 flow control\n2 method\n0.1 albedo\n0.001 z0\n0 readgrids\n";
  ASSERT_EQ(Make({.pond = 1, .after = lake}), 0);
  EXPECT_FALSE(cap.Find(kInfo,
                        "no LAKE-grid was found in unsatzon_model\nLake modelling is "
                        "switched off for unsatzon_model.")
                   .empty());
  EXPECT_EQ(model->LakeFlowControl(), 0);
  grid lakes = Grid(kNodata);
  lakes[1][1] = 0;
  lakes[1][2] = 3;
  Register(store.FirstFreeIndex(), "lake_codes", lakes);
  module_first = store.FirstFreeIndex();
  const double z11 = elevation[1][1];
  ASSERT_EQ(Make({.pond = 1, .after = lake}), 0) << Log();
  EXPECT_EQ(model->LakeFlowControl(), 1);
  stack theta = model->StateStack(kStateTheta);
  for (int k = 1; k <= 9; ++k) EXPECT_EQ(theta[1][1][k], 0.43) << k;
  EXPECT_EQ(model->StateGrid(kStateGwDistance)[1][1], 0);
  EXPECT_EQ(model->StateGrid(kStateGwLevel)[1][2], 1);
  EXPECT_NEAR(elevation[1][1], z11 - 0.02, 1e-12);  // 20 mm of ponding depth
  EXPECT_EQ(slope[1][1], 0);
  EXPECT_EQ(slope[1][3], 45);
  EXPECT_NEAR(theta[1][3][1], 0.304193, 5e-7);  // no lake: the cold start
  EXPECT_EQ(model->StateGrid(kStateGwLevel)[1][3], 6);

  // Lakes need ponding; the method is 1 or 2.
  EXPECT_EQ(Make({.pond = 0, .after = lake}), kErrLakeSetting);
  EXPECT_FALSE(cap.Find(kError, "pond_use must be set in unsatzon_model").empty());
  // A pond parameter of 2 is ponding off too.
  EXPECT_EQ(Make({.pond = 2, .after = lake}), kErrLakeSetting);
  // Any other method, 0 too, is refused at its line with its value.
  for (const char* method : {"3", "0", "-1"}) {
    std::string bad = lake;
    bad.replace(bad.find("2 method"), 1, method);
    const std::string why = std::string(": the initialization method ") + method +
                            " of the lakes is neither 1 (the grids as they are) nor 2";
    const std::size_t before = cap.Find(kFatal, why).size();
    EXPECT_EQ(Make({.pond = 1, .after = bad}), kErrLakeSetting) << method;
    EXPECT_FALSE(cap.Find(kFatal, "Allowed values are 1 (no change of grids) or 2").empty());
    // The method's line of the file as written.
    const std::string written = test::ReadFile(values.control_file_path);
    const std::string head = written.substr(0, written.find(std::string(method) + " method"));
    const long line = 1 + std::count(head.begin(), head.end(), '\n');
    const std::vector<test::diag_entry> named = cap.Find(
        kFatal, "control file " + values.control_file_path + ", line " + std::to_string(line) +
                    ", section [lake_model]" + why);
    EXPECT_EQ(named.size(), 1u) << method << "\n" << Log();
    // One entry: the format's text and the place together.
    if (!named.empty()) {
      EXPECT_NE(named[0].text.find("Allowed values are 1"), std::string::npos) << method;
    }
    EXPECT_EQ(cap.Find(kFatal, why).size(), before + 1) << method;
  }
  // The section is required once the lake grid exists.
  EXPECT_EQ(Make({.pond = 1}), kErrControlFile);
}

// A glacier share holds saturated soil: the start lines count it apart,
// and the share table sums the fractions per subbasin.
TEST_F(soil_setup, GlacierSharesAndStartWater) {
  grid ice = Grid(0);
  ice[1][1] = 0.5;
  ice[1][2] = 1.0;
  ice[2][1] = -3;  // not a share
  Register(store.FirstFreeIndex(), "ice_firn", ice);
  module_first = store.FirstFreeIndex();
  ASSERT_EQ(Make({}), 0) << Log();
  const std::vector<glacier_share_record>& shares = model->GlacierShares();
  ASSERT_EQ(shares.size(), 9u);
  EXPECT_EQ(shares[1].has_glacier, 1);
  EXPECT_EQ(shares[1].glacier, 0.5);
  EXPECT_EQ(shares[1].non_glacier, 0.5);
  EXPECT_EQ(shares[2].glacier, 1);
  EXPECT_EQ(shares[2].non_glacier, 0);
  EXPECT_EQ(shares[5].has_glacier, 0);
  EXPECT_EQ(shares[5].non_glacier, 1);
  const double water = LoamColumnWater();
  // Soil shares 0.5 + 0 + six whole cells; glacier shares 1.5 of 1 m at 0.43.
  const double soil_part = 6.5 * water / 8;
  const double glacier_part = 1.5 * 0.43 / 8;
  char expected[300];
  std::snprintf(expected, sizeof expected,
                "mean soil water content for all cells at model-start: %lf m^3/m^2\n",
                soil_part + glacier_part);
  const std::string log = test::ReadFile(cap.dir() / "modell_0.log");
  EXPECT_NE(log.find(expected), std::string::npos) << log;
  std::snprintf(expected, sizeof expected, "glacierized cells at model-start: %lf m^3/m^2\n",
                glacier_part);
  EXPECT_NE(log.find(expected), std::string::npos) << log;
}

TEST_F(soil_setup, SiltingUpGrid) {
  ASSERT_EQ(Make({}), 0);
  EXPECT_EQ(model->SiltingUpGrid(), nullptr);
  grid storage = Grid(0);
  Register(store.FirstFreeIndex(), "SurfStorSiltingUp", storage);
  module_first = store.FirstFreeIndex();
  ASSERT_EQ(Make({}), 0);
  EXPECT_EQ(model->SiltingUpGrid(), storage);
  EXPECT_TRUE(model->SiltingUpIsStorage());
  grid direct = Grid(0);
  Register(store.FirstFreeIndex(), "DirectRunoffSiltingUp", direct);
  module_first = store.FirstFreeIndex();
  ASSERT_EQ(Make({}), 0);
  EXPECT_EQ(model->SiltingUpGrid(), direct);
  EXPECT_FALSE(model->SiltingUpIsStorage());
}

// A full store stops the set-up (12) and leaves no record of the module
// behind: with 12 free records the nine state grids fit, the exchange grids
// do not.
TEST_F(soil_setup, FullGridStoreIs12) {
  for (int i = store.FirstFreeIndex(); i <= 987; ++i) {
    store[i].in_use = true;
    store[i].identifier = "taken" + std::to_string(i);
  }
  EXPECT_EQ(Make({}), kErrGridStoreFull);
  EXPECT_EQ(store.FirstFreeIndex(), 988);
  EXPECT_EQ(store[988].identifier, "");
}

// With a stored state, only lakes holding ponded water above the method's
// threshold (1 mm, method 2: 0.3 mm) start saturated, when the lakes start
// anew ("readgrids for " 0). When they continue from their stored volume
// too, the run continues the one that left the state: the soil under a lake
// stays as stored, and method 2 makes every lake cell flat and drained, the
// dry one too, as the cold start of that run did.
TEST_F(soil_setup, LakesOverAStoredStateNeedPondedWater) {
  values.write_double_grids = true;
  ASSERT_EQ(Make({.pond = 1}), 0);
  model->StateGrid(kStatePonding)[1][1] = 0.5;
  model->StateGrid(kStatePonding)[2][1] = 2.0;
  model->WriteStateGrids();
  grid lakes = Grid(kNodata);
  lakes[1][1] = 1;
  lakes[1][2] = 1;  // dry
  lakes[2][1] = 1;
  Register(store.FirstFreeIndex(), "lake_codes", lakes);
  module_first = store.FirstFreeIndex();
  for (int readgrids : {0, 1})
    for (int method : {1, 2}) {
      const std::string lake = "[lake_model]\n1 flow control\n" + std::to_string(method) +
                               " method\n0.1 albedo\n0.001 z0\n" + std::to_string(readgrids) +
                               " readgrids\n";
      for (int c = 1; c <= 4; ++c) slope[1][c] = 45;
      ASSERT_EQ(Make({.pond = 1, .readgrid = 1, .after = lake}), 0) << Log();
      const std::string name = "method " + std::to_string(method) + ", readgrids " +
                               std::to_string(readgrids);
      const bool saturated = method == 2 && readgrids == 0;
      const double top = model->StateStack(kStateTheta)[1][1][1];
      if (saturated)
        EXPECT_EQ(top, 0.43) << name;
      else
        EXPECT_NEAR(top, 0.304193, 5e-7) << name;
      EXPECT_NEAR(model->StateGrid(kStateGwDistance)[1][1], saturated ? 0 : -0.5, 1e-12) << name;
      EXPECT_EQ(slope[1][1], method == 2 ? 0 : 45) << name;
      EXPECT_EQ(slope[1][2], method == 2 && readgrids == 1 ? 0 : 45) << name;
      EXPECT_NEAR(model->StateGrid(kStateGwDistance)[1][2], -0.5, 1e-12) << name;
      // 2 mm of water: above either threshold.
      const double deep = model->StateStack(kStateTheta)[2][1][1];
      if (readgrids == 0)
        EXPECT_EQ(deep, 0.43) << name;
      else
        EXPECT_NEAR(deep, 0.304193, 5e-7) << name;
    }
}

TEST_F(soil_setup, ZoneGridMissingIs33) {
  store[1] = grid_record{};
  EXPECT_EQ(Make({}), kErrGridMissing);
}

}  // namespace
}  // namespace tavro

// --- the program with the soil model on -------------------------------------------------

namespace tavro {
namespace {

using test::TinyGrid;

// A tiny basin of two subbasins whose land-use, evapotranspiration,
// terrain and precipitation grids are constant standard grids (no file:
// readcode 0), one loam soil type, and the soil model switched on: the run
// passes once without input data and ends with the soil water lines of its
// start and end and the storage section.
TEST(soil_program, TinyBasinRunsThroughItsEnd) {
  test::scratch_dir dir;
  const std::vector<double> zones = {-9999, 1, 1, 2, 1, 1, 2, 2, 1, 1, 2, 2};
  test::WriteFile(dir / "zones.asc", TinyGrid(zones));
  test::WriteFile(dir / "dem.asc", TinyGrid({-9999, 3000, 3010, 3020, 3005, 3015, 3025, 3035, 3010,
                                             3020, 3030, 3040}));
  const std::vector<std::pair<std::string, double>> constants = {
      {"soil_types", 1},
      {"slope_angle", 10},
      {"landuse1", 1},
      {"root_depth1", 0.5},
      {"vegetation_coverage_degree1", 0.8},
      {"leaf_area_index1", 2},
      {"SurfaceCanopyResistance1", 70},
      {"SurfaceIntercepResistance1", 100},
      {"RoughnessLength1", 0.1},
      {"pot_transpiration0", 0},
      {"pot_transpiration1", 0},
      {"real_transpiration0", 0},
      {"real_transpiration1", 0},
      {"SurfaceEvaporationResistance", 100},
      {"albedo", 0.2},
      {"potential_evaporation", 0},
      {"real_evaporation", 0},
      {"precipitation", 0}};
  std::ostringstream grids;
  grids << "[standard_grids]\n"
        << constants.size() + 1 << "\n"
        << "zones.asc  zonegrid_soilmodel  fillcode = 0  writecode = 0\n";
  for (const auto& [name, value] : constants)
    grids << name << ".asc  " << name << "  fillcode = 0  readcode = 0  defaultValue = " << value
          << "  writecode = 0\n";
  section_options o;
  o.control_point = "2 2";
  o.subbasins = "1 2\n2 3\n1 1\n0 0\n50 50\n0.4 0.4\n0.1 0.1\n";
  std::string soil_section = SectionText(o);
  std::ostringstream control;
  control << "[output_interval]\n24\n0\n0\n0\nWriteAsciiGrids = 1\n\n"
             "[output_list]\n0\n"
             "[coordinates]\n47\n8\n15\n0\n"
             "[meteo_data_count]\n0\n[meteo_names]\n"
             "[model_time]\n1\n1\n1\n2001\n24\n31\n1\n2001\n"
             "[radiation_correction]\n0\n60\n"
             "[irrigation]\n0\n60\n"
             "[zone_grid]\nzones.asc\n[elevation_model]\ndem.asc\n"
          << grids.str()
          << "[variable_grids]\n0\n[region_transition_distance]\n30\n"
             "[landuse_table]\n0\n"
             "[soil_table]\n1\n1 loam {\n method = MultipleHorizons;\n layers = 10;\n"
             " ksat = 2.9e-6;\n theta_sat = 0.43;\n theta_res = 0.078;\n alpha = 3.6;\n"
             " Par_n = 1.56;\n thickness = 0.1;\n}\n"
             "[substance_transport]\n0\n"
             "[precipitation_correction]\n0\n0\n1\n0\n1\n0\n";
  for (const char* section : {"RegionalSuperposition", "evapotranspiration", "snow_model",
                              "interception_model", "SiltingUpModel"})
    control << "[" << section << "]\n0   flow control\n60   time step\n";
  control << soil_section;
  for (const char* section : {"SurfaceRoutingModel", "groundwater_flow", "routing_model"})
    control << "[" << section << "]\n0   flow control\n60   time step\n";
  test::WriteFile(dir / "run.ctl", control.str());
  const test::process_result r = test::RunTavro({"run.ctl", "-diagfile:d.xml"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.output << test::ReadFile(dir / "d.xml");
  const std::string log = test::ReadFile(dir / "modell_0.log");
  for (const char* line :
       {"soil water content (for control point r=2 c=2) at model-start:",
        "mean soil water content for all cells at model-start: 0.390",
        "flow time distribution will not be calculated since no flow time grid",
        "(mpi_rank 0) soil water content (control point r=2 c=2) at model-end:"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  EXPECT_NE(test::ReadFile(dir / "storage.ftz_0").find("[unsatzon_model]\n2 (number of subasins)"),
            std::string::npos);
}

}  // namespace
}  // namespace tavro

namespace tavro {
namespace {

// The examples over their first days: the soil model runs and writes its
// start and end lines and its runoff table. Ammer's own evapotranspiration
// module registers the six evapotranspiration grids; Huagrahuma's is off,
// so there the potential transpiration is an input variable and the others
// are variable grids.
TEST(soil_program, ExamplesRunTheSoilModel) {
  for (const std::string basin : {"huagrahuma", "ammer"}) {
    SCOPED_TRACE(basin);
    test::scratch_dir dir;
    std::filesystem::copy(test::DataPath("../../examples/" + basin), dir.path(),
                          std::filesystem::copy_options::recursive);
    std::filesystem::create_directories(dir / "output");
    const std::string file = basin + ".ctl";
    std::string control = test::ReadFile(dir / file);
    // Two days from the start (1 January), one for the larger Ammer (15 April).
    const std::string end_day = basin == "huagrahuma" ? "2" : "15";
    const std::string end_month = basin == "huagrahuma" ? "1" : "4";
    control = std::regex_replace(control, std::regex(R"(\n\d+(\s+end hour))"), "\n24$1");
    control = std::regex_replace(control, std::regex(R"(\n\d+(\s+end day))"), "\n" + end_day + "$1");
    control =
        std::regex_replace(control, std::regex(R"(\n\d+(\s+end month))"), "\n" + end_month + "$1");
    test::WriteFile(dir / file, control);
    const test::process_result r = test::RunTavro({file}, dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.output;
    const std::string log = test::ReadFile(dir / "modell_0.log");
    for (const char* line : {"mean soil water content for all cells at model-start: ",
                             "mean soil water content for all cells at model-end: "})
      EXPECT_NE(log.find(line), std::string::npos) << log;
    // Three header lines and a line per hour.
    std::istringstream qg(test::ReadFile(dir / "output/soil_qg.stat"));
    int lines = 0;
    for (std::string line; std::getline(qg, line);) ++lines;
    EXPECT_EQ(lines, 3 + (basin == "huagrahuma" ? 48 : 24));
  }
}

}  // namespace
}  // namespace tavro
