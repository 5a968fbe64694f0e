// A small basin for the snow model's tests: a 3 x 4 grid (or any R x C) of
// two subbasins with every input grid a snow method may ask for, the lines
// of "[snow_model]" and a scratch directory.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/errcodes.h"
#include "core/gridstore.h"
#include "core/tracerrec.h"
#include "snow/snowmod.h"
#include "support/diag_capture.h"
#include "support/module_world.h"
#include "support/test_support.h"
#include "tables/landuse.h"

namespace tavro::testing_snow {

using test::diag_capture;

constexpr double kNodata = -9999.0;
constexpr int kRows = 3;
constexpr int kCols = 4;

// The lines of "[snow_model]" after the module header, by line number
// (1..62); method 1 unless replaced.
inline std::map<int, std::string> SectionLines() {
  std::map<int, std::string> l;
  const char* values[] = {
      "1", "1", "1", "0", "0.1", "0.5", "3", "2", "0.5", "0.01", "1", "3", "0.4", "0.8",
      "rain.asc", "0", "prain.tab 2001", "snow.asc", "0", "psnow.tab 2001", "days.asc", "0",
      "days.tab 0", "age.asc", "0", "age.tab 0", "albedo.tab 0", "outflow.asc", "0",
      "outflow.tab 2001", "melt.asc", "0", "melt.tab 0", "solid.asc", "0", "liquid.asc", "0",
      "storage.tab 2001", "total.asc", "0", "0",
      // line 42 and on: methods 5 to 14
      "snowtemp.asc  pack temperature", "0", "snowtemp.tab 0", "surftemp.asc", "0",
      "surftemp.tab 0", "input.asc", "0", "input.tab 0", "mobile.asc", "0", "mobile.tab 0",
      "deposition.asc", "0", "deposition.tab 0", "45", "100", "30", "0.5", "1", "1"};
  for (int i = 0; i < 62; ++i) l[i + 1] = values[i];
  return l;
}

inline std::string Section(std::map<int, std::string> lines, int last_line, double step = 60) {
  std::string s = "[snow_model]\n1   flow control\n" + std::to_string(static_cast<int>(step)) + "   time step\n";
  for (int i = 1; i <= last_line; ++i) s += lines[i] + (i == 42 ? "\n" : "   value of line\n");
  return s + "[lake_model]\n0\n";
}

// A stable tracer "sal" with a table of zone means every step ("t_salsnow_.tab").
inline tracer_entry SaltTracer() {
  tracer_entry t;
  std::memcpy(t.id, "sal", 3);
  t.statcode = 2001;
  t.path = "t_";
  t.statext = "tab";
  t.gridext = "asc";
  return t;
}

// An R x C basin (3 x 4 for most tests) of two subbasins (codes 1 and 2; (1, 1) outside), with
// every input grid a method may ask for, in a scratch directory.
template <int R, int C>
class basin : public ::testing::Test, public test::module_world {
 public:
  basin() {
    std::filesystem::current_path(cap.dir().path());
    Open(R, C, cap.log(), cap.dir().path(), "snow_model");
    // No directories: the tests see the file names the section gives.
    values.input_directory = values.output_directory = nullptr;
    Register("zonegrid_soilmodel", 1, [](int r, int c) {
      return r == 1 && c == 1 ? kNodata : (c <= 2 ? 1.0 : 2.0);
    });
    Register("dem", 2, [](int r, int c) { return 2000.0 - (300.0 / R) * r + 10.0 * c; });
    zone_index[1] = 1;
    zone_index[2] = 2;
    table[0].area_share = 0.01;
    table[1] = {0, 0, 1, 0.5, 0};
    table[2] = {0, 0, 2, 0.5, 0};
    landuse.resize(2);
    // A one-line land-use entry: albedo 0.2 all year.
    landuse[1].ReadOneLineEntry(
        cap.log(),
        "30 crop 0.2 70 70 70 70 70 70 70 70 70 70 70 70 1 120 240 366 1 3 3 1 0.1 0.1 0.1 0.1 "
        "0.8 0.9 0.9 0.8 0.3 0.3 0.3 0.3 1.0 3.45");
    SetZones(table, zone_index, 2, 2);
    values.landuse_table = landuse.data();
    values.latitude = 47;
    values.end = model_date{24, 31, 12, 2013};
    Register("albedo", 0, [](int, int) { return 0.2; });
    Register("landuse1", 0, [](int, int) { return 1.0; });
    Register("temperature", 0, [](int, int) { return -3.0; });
    Register("precipitation", 0, [](int, int) { return 0.0; });
    Register("wind_speed", 0, [](int, int) { return 2.0; });
    Register("slope_angle", 0, [](int r, int) { return r == 2 ? 60.0 : 35.0; });
    for (int n = 1; n <= 4; ++n) Register("slidefraction" + std::to_string(n), 0, [](int, int) { return 0.25; });
  }
  ~basin() override {
    if (module) module->ReleaseModule();
    module.reset();
    std::filesystem::current_path(old_cwd);
  }

  // A grid of value(row, column) registered at index (0: the first free
  // record), read from "<id>.asc".
  template <typename Value>
  grid Register(const std::string& id, int index, Value value) {
    grid g = module_world::Grid(value);
    if (index == 0) index = store.FirstFreeIndex();
    module_world::Register(index, id, g);
    store[index].file_name = id + ".asc";
    return g;
  }
  grid Grid(const std::string& id) { return store[store.Find(id, true)].data; }
  template <typename Value>
  void WriteAsciiGrid(const std::string& name, Value value) {
    std::string text = "ncols " + std::to_string(C) + "\nnrows " + std::to_string(R) +
                       "\nxllcorner 0\nyllcorner 0\ncellsize 100\nNODATA_value -9999\n";
    for (int r = 1; r <= R; ++r) {
      for (int c = 1; c <= C; ++c) text += RoundTripText(value(r, c)) + " ";
      text += "\n";
    }
    test::WriteFile(name, text);
  }

  // The end of a set-up that read a restart's stored grids (code, the
  // error it reported): taken when why is empty, else refused (22) with a
  // FATAL entry naming file and holding why. The module is released.
  void ExpectStoredGridRead(int code, const std::string& file, const std::string& why) {
    if (module) {
      module->ReleaseModule();
      module.reset();
    }
    if (why.empty()) {
      EXPECT_EQ(code, 0) << test::ReadFile(cap.dir() / "diag.xml");
      return;
    }
    EXPECT_EQ(code, kErrGridFormat);
    EXPECT_FALSE(cap.Find(kFatal, "the stored state " + file).empty());
    EXPECT_FALSE(cap.Find(kFatal, why).empty()) << test::ReadFile(cap.dir() / "diag.xml");
  }

  // Constructs the module from the section; the error it reports.
  int Make(const std::string& section) {
    test::WriteFile(values.control_file_path, section);
    int error = -1;
    module = std::make_unique<schneemodellklasse>(error, values, registry.data(),
                                                  kStatisticsRegistryCapacity);
    if (error == 0) module->SetInterceptionFirst(0);
    return error;
  }
  int Make(const std::map<int, std::string>& lines, double step = 60) {
    return Make(Section(lines, std::stoi(lines.at(1)) >= 5 ? 62 : 41, step));
  }

  diag_capture cap;
  std::filesystem::path old_cwd = std::filesystem::current_path();
  int zone_index[3] = {0, 1, 2};
  zone_record table[3];
  std::vector<landuse_entry> landuse;
  std::unique_ptr<schneemodellklasse> module;
};
using snow_basin = basin<kRows, kCols>;

}  // namespace tavro::testing_snow
