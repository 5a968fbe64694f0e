// SpinUp settings and hydrologic response units on a tiny basin: the keys,
// unit ids and master cells worked out by hand, the grids read back from
// their files, and every failure of "[SpinUp]".
#include "settings/spinup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <sstream>
#include <vector>

#include "core/gridstore.h"
#include "settings/defltuzr.h"
#include "support/diag_capture.h"

namespace tavro {
namespace {

using test::diag_capture;
using test::ThrownCode;
using test::WriteFile;

constexpr double N = -9999;  // nodata

// The settings object with the table steps, which belong to the tables
// above it, left out.
class grid_settings : public defaultini {
 public:
  using defaultini::defaultini;
  void ReadLanduseTable() override {}
  void ReadSoilTable() override {}
  void check_SOIL_Codes(int) override {}
};

std::string Grid(const std::vector<double>& values) { return test::TinyGrid(values); }

std::vector<double> ReadGridValues(const std::string& path) {
  std::istringstream in(test::ReadFile(path));
  std::string word;
  double header = 0;
  for (int i = 0; i < 6; ++i) in >> word >> header;
  std::vector<double> values(12);
  for (double& v : values) in >> v;
  return values;
}

// Zones 1 and 2; the top-left cell lies outside the catchment.
const std::vector<double> kZones = {N, 1, 1, 2, 1, 1, 2, 2, 1, 1, 2, 2};
const std::vector<double> kVegetation = {N, 3, 3, 5, 3, N, 5, 5, 3, 3, 5, 5};
const std::vector<double> kHeight = {N, 1234, 1250, 1299, 1300, 1234, 1299, N, 1234, 1399, 1200, 1201};
// Units given by the user: 5 in the cell outside the catchment.
const std::vector<double> kUserUnits = {5, 7, 7, 3, 7, N, 7, 3, 3, 7, 7, 7};

// A settings object through its start-up over the tiny basin, with the
// standard grids "vegetation_class", "height" and "HydrologicResponseUnits"
// (none filled) and the given "[SpinUp]" text.
struct spinup_harness {
  diag_capture diag;
  std::filesystem::path old_cwd = std::filesystem::current_path();
  grid_store store;
  grid_store* store_pointer = &store;
  int error = -1;
  std::unique_ptr<grid_settings> settings;
  hru_list units;
  int spinup_switch = 7, pre_spinup = 7, repeat_count = 7;

  explicit spinup_harness(const std::string& spinup, bool user_units = true) {
    std::filesystem::current_path(diag.dir().path());
    WriteFile(diag.dir() / "zones.asc", Grid(kZones));
    WriteFile(diag.dir() / "dem.asc", Grid({N, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    WriteFile(diag.dir() / "veg.asc", Grid(kVegetation));
    WriteFile(diag.dir() / "height.asc", Grid(kHeight));
    WriteFile(diag.dir() / "hru.asc", Grid(kUserUnits));
    const std::string grids = user_units ? "3\n" : "2\n";
    WriteFile(diag.dir() / "run.ctl",
              "[output_interval]\n24\n0\n0\n0\nWriteAsciiGrids = 1\n\n[output_list]\n0\n"
              "[coordinates]\n47\n8\n15\n0\n[meteo_data_count]\n0\n[meteo_names]\n"
              "[model_time]\n1\n1\n1\n2001\n24\n31\n1\n2001\n[radiation_correction]\n0\n"
              "[irrigation]\n0\n[zone_grid]\nzones.asc\n[elevation_model]\ndem.asc\n"
              "[standard_grids]\n" +
                  grids +
                  "veg.asc vegetation_class 0\nheight.asc height 0\n" +
                  (user_units ? "hru.asc HydrologicResponseUnits 0\n" : "") +
                  "[variable_grids]\n0\n[region_transition_distance]\n30\n" + spinup);
    settings = std::make_unique<grid_settings>(error, diag.log(), diag.dir() / "run.ctl",
                                               nullptr, 200, 2, store_pointer);
    bool done = false;
    while (!done) settings->RunInitStep(done);
  }
  ~spinup_harness() {
    // The unit grids are the caller's to release, as the run end does.
    if (settings) ReleaseSpinUp(*settings, units);
    settings.reset();
    std::error_code ignored;
    std::filesystem::current_path(old_cwd, ignored);
  }
  int Init() {
    return ThrownCode([&] {
      InitSpinUp(*settings, spinup_switch, pre_spinup, repeat_count, units);
      throw 0;
    });
  }
  // Cells 1..12 of a registered grid in row order.
  std::vector<double> Cells(const char* identifier) {
    const int index = store.Find(identifier, false);
    EXPECT_GT(index, 0) << identifier;
    std::vector<double> cells;
    if (index > 0)
      for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c) cells.push_back(store[index].data[r][c]);
    return cells;
  }
  std::vector<std::string> Keys() {
    std::vector<std::string> keys;
    for (const hru_record* u : units.Units()) keys.push_back(u->key);
    return keys;
  }
};

TEST(ResponseUnitKernels, ClassesAndKeys) {
  EXPECT_EQ(ResponseUnitClass(1234, 100, false), 12);
  EXPECT_EQ(ResponseUnitClass(1234, 1, true), 35);  // √1234 = 35.128…
  EXPECT_EQ(ResponseUnitClass(-1234, 1, true), 35);
  EXPECT_EQ(ResponseUnitClass(-5, 2, false), -3);
  std::string key;
  AppendClassToKey(key, 3);
  AppendClassToKey(key, 12);
  EXPECT_EQ(key, "0003'0012'");
  EXPECT_EQ(KeyOfGridValue(7), "7");
  EXPECT_EQ(KeyOfGridValue(-9999), "-9999");
}

TEST(InitSpinUp, WithoutSectionEverythingIsZeroAndNoGridIsMade) {
  spinup_harness h("");
  EXPECT_EQ(h.Init(), 0);
  EXPECT_EQ(h.spinup_switch, 0);
  EXPECT_EQ(h.pre_spinup, 0);
  EXPECT_EQ(h.repeat_count, 0);
  ASSERT_EQ(h.units.Units().size(), 1u);
  EXPECT_EQ(h.units.Units()[0]->id, 0);
  EXPECT_EQ(h.store.Find("MasterHydrologicResponseUnits", true), 0);
  EXPECT_FALSE(std::filesystem::exists(h.diag.dir() / "All_HydrologicResponseUnits"));
}

TEST(InitSpinUp, SwitchZeroLeavesTheOtherValuesAlone) {
  spinup_harness h("[SpinUp]\n0   SpinUp-switch\n1\n3\n0\n");
  EXPECT_EQ(h.Init(), 0);
  EXPECT_EQ(h.spinup_switch, 0);
  EXPECT_EQ(h.pre_spinup, 7);
  EXPECT_EQ(h.repeat_count, 7);
  EXPECT_EQ(h.units.Count(), 0);
}

// Two classifying grids: keys, ids, master cells and both grids worked out by
// hand (see the cell comments), and the files read back.
TEST(InitSpinUp, ClassifiesCellsByTheirGrids) {
  spinup_harness h(
      "[SpinUp]\n1  switch\n0  no pre-run\n4  repetitions\n2  grids\n"
      "vegetation_class 1 none\nheight 100 linear\n",
      false);
  ASSERT_EQ(h.Init(), 0);
  EXPECT_EQ(h.spinup_switch, 1);
  EXPECT_EQ(h.pre_spinup, 0);
  EXPECT_EQ(h.repeat_count, 4);
  // Row 1: 3|1234 -> 0003'0012' (unit 1), 3|1250 same, 5|1299 -> 0005'0012'
  // (unit 2). Row 2: 3|1300 -> 0003'0013' (unit 3), vegetation nodata (no
  // unit), 5|1299 (unit 2), height nodata -> 0005' (unit 4). Row 3: units 1,
  // 3 (3|1399), 2, 2.
  EXPECT_EQ(h.Keys(), (std::vector<std::string>{"", "0003'0012'", "0005'0012'", "0003'0013'",
                                                "0005'"}));
  const int rows[] = {0, 1, 1, 2, 2}, columns[] = {0, 2, 4, 1, 4};
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(h.units.Units()[static_cast<std::size_t>(i)]->id, i);
    EXPECT_EQ(h.units.Units()[static_cast<std::size_t>(i)]->row, rows[i]);
    EXPECT_EQ(h.units.Units()[static_cast<std::size_t>(i)]->column, columns[i]);
  }
  const std::vector<double> unit_grid = {0, 1, 1, 2, 3, N, 2, 4, 1, 3, 2, 2};
  const std::vector<double> master_grid = {0, 1, N, 2, 3, N, N, 4, N, N, N, N};
  EXPECT_EQ(h.Cells("HydrologicResponseUnits"), unit_grid);
  EXPECT_EQ(h.Cells("MasterHydrologicResponseUnits"), master_grid);
  EXPECT_EQ(ReadGridValues(h.diag.dir() / "All_HydrologicResponseUnits"), unit_grid);
  EXPECT_EQ(ReadGridValues(h.diag.dir() / "Master_HydrologicResponseUnits"), master_grid);

  // The grids made here are freed and their records released.
  ReleaseSpinUp(*h.settings, h.units);
  EXPECT_EQ(h.store.Find("HydrologicResponseUnits", true), 0);
  EXPECT_EQ(h.store.Find("MasterHydrologicResponseUnits", true), 0);
  EXPECT_EQ(h.units.Count(), 0);
}

TEST(InitSpinUp, SquareRootOption) {
  spinup_harness h("[SpinUp]\n1\n0\n1\n1\nheight 1 sqrt\n", false);
  ASSERT_EQ(h.Init(), 0);
  ASSERT_GE(h.units.Count(), 1);
  EXPECT_EQ(h.units.Units()[1]->key, "0035'");  // √1234 = 35.1
}

// Units numbered from the user's standard grid in order of first appearance;
// a nodata value inside the catchment forms a unit too. The user's grid file
// keeps its values: the ids go to a file of their own.
TEST(InitSpinUp, UnitsFromTheStandardGrid) {
  spinup_harness h("[SpinUp]\n1\n0\n2\n0  units from the standard grid\n");
  const std::string user_file = test::ReadFile(h.diag.dir() / "hru.asc");
  ASSERT_EQ(h.Init(), 0);
  EXPECT_EQ(h.Keys(), (std::vector<std::string>{"", "7", "3", "-9999"}));
  // The cell outside the catchment keeps the user's 5.
  const std::vector<double> unit_grid = {5, 1, 1, 2, 1, 3, 1, 2, 2, 1, 1, 1};
  const std::vector<double> master_grid = {0, 1, N, 2, N, 3, N, N, N, N, N, N};
  EXPECT_EQ(h.Cells("HydrologicResponseUnits"), unit_grid);
  EXPECT_EQ(h.Cells("MasterHydrologicResponseUnits"), master_grid);
  EXPECT_EQ(test::ReadFile(h.diag.dir() / "hru.asc"), user_file);
  EXPECT_EQ(ReadGridValues(h.diag.dir() / "All_HydrologicResponseUnits"), unit_grid);
  EXPECT_EQ(ReadGridValues(h.diag.dir() / "MasterHydrologicResponseUnits"), master_grid);
  ReleaseSpinUp(*h.settings, h.units);
  // The unit grid is the settings object's standard grid: it stays.
  EXPECT_GT(h.store.Find("HydrologicResponseUnits", false), 0);
  EXPECT_EQ(h.store.Find("MasterHydrologicResponseUnits", true), 0);
}

TEST(InitSpinUp, Failures) {
  const struct {
    const char* name;
    std::string spinup;
    bool user_units;
    int code;
    std::string fatal;
  } cases[] = {
      {"switch unreadable", "[SpinUp]\nyes\n", true, 17,
       "section [SpinUp]: the SpinUp-switch \"yes\" is not a whole number"},
      {"repeat count missing", "[SpinUp]\n1\n0\n", true, 17,
       "error in control file, repeatCnt not found; defaultsnot found!"},
      {"short grid line", "[SpinUp]\n1\n0\n1\n1\nheight 100\n", true, 17,
       "error in control file,  error reading HRU defintions ; defaultsnot found!"},
      {"unknown grid", "[SpinUp]\n1\n0\n1\n1\nslope_class 1 none\n", true, 33, ""},
      {"class too large", "[SpinUp]\n1\n0\n1\n1\nheight 0.0625 none\n", true, 1031,
       "Creating HRUs resulted in a re-classify result of 19744 for grid height at row=1 and "
       "col=2. Only 10'000 Classes are allowed for each grid. Choose a larger class width or "
       "use lg2 spacing to reduce the amount of HRUs."},
      {"no standard grid", "[SpinUp]\n1\n0\n1\n0\n", false, 1030,
       "standard grid with identifier HydrologicResponseUnits not found (Hydrologic Respond "
       "Units, HRU; used for SpinUp mode)"},
  };
  for (const auto& c : cases) {
    spinup_harness h(c.spinup, c.user_units);
    EXPECT_EQ(h.Init(), c.code) << c.name;
    if (!c.fatal.empty()) {
      EXPECT_EQ(h.diag.Find(0, c.fatal).size(), 1u) << c.name;
    }
    // Whatever was made is released.
    ReleaseSpinUp(*h.settings, h.units);
  }
}

// Numbers of "[SpinUp]" are wholly numbers, class widths finite and above 0,
// counts not negative: each ends with 17 and a FATAL naming the control
// file's line, the section and the text read.
TEST(InitSpinUp, ValuesAreWholeFiniteNumbersInRange) {
  const struct {
    const char* name;
    std::string spinup;
    int line;           // of the value in the control file
    std::string fatal;  // the FATAL behind "section [SpinUp]: the "
  } cases[] = {
      {"count with letters", "[SpinUp]\n1\n0\n1\n2x\n",
       48, "numGrids \"2x\" is not a whole number"},
      {"count beyond int", "[SpinUp]\n1\n0\n4294967298\n0\n",
       47, "repeatCnt \"4294967298\" lies outside"},
      {"negative repeat count", "[SpinUp]\n1\n0\n-1\n0\n",
       47, "repeatCnt \"-1\" is below 0"},
      {"negative grid count", "[SpinUp]\n1\n0\n1\n-1\n",
       48, "numGrids \"-1\" is below 0"},
      {"width with a comma", "[SpinUp]\n1\n0\n1\n1\nheight 9,5 none\n",
       49, "class width of grid height \"9,5\" is not a number"},
      {"width nan", "[SpinUp]\n1\n0\n1\n1\nheight nan none\n",
       49, "class width of grid height \"nan\" is no finite number"},
      {"width inf", "[SpinUp]\n1\n0\n1\n1\nheight inf none\n",
       49, "class width of grid height \"inf\" is no finite number"},
      {"width beyond a double", "[SpinUp]\n1\n0\n1\n1\nheight 1.0e+400 none\n",
       49, "class width of grid height \"1.0e+400\" lies beyond the range of a number"},
      {"width 0", "[SpinUp]\n1\n0\n1\n1\nheight 0 none\n",
       49, "class width of grid height \"0\" is not above 0"},
      {"negative width", "[SpinUp]\n1\n0\n1\n1\nheight -100 none\n",
       49, "class width of grid height \"-100\" is not above 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    spinup_harness h(c.spinup);
    EXPECT_EQ(h.Init(), 17);
    const std::string line = std::to_string(c.line);
    const std::string fatal = "line " + line + " (line " + line + " of " +
                              h.diag.dir() / "run.ctl" +
                              "), section [SpinUp]: the " + c.fatal;
    EXPECT_EQ(h.diag.Find(0, fatal).size(), 1u) << test::ReadFile(h.diag.dir() / "diag.xml");
    EXPECT_EQ(h.store.Find("MasterHydrologicResponseUnits", true), 0);
    ReleaseSpinUp(*h.settings, h.units);
  }
}

}  // namespace
}  // namespace tavro
