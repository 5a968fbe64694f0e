// Periodic standard grids: the steps at which dated files are read, checked
// against a hand table over hourly steps across month ends; the hold and
// restore of a non-persistent grid; re-read and restored code grids that
// hold table positions again, with the land-use layer grids rebuilt.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/errcodes.h"
#include "settings/grid_fixture.h"
#include "settings/settings_run.h"

namespace tavro {
namespace {

using test::AsciiGrid;
using test::kNodata;
using test::NextHour;
using test::RunControl;
using test::settings_run;
using test::ThrownCode;

// 4 columns x 3 rows; zone 3 is the top-left cell, the cell in row 2,
// column 2 lies outside the catchment.
const std::vector<double> kZones = {3, 1, 1, 2,  //
                                    1, kNodata, 2, 2,  //
                                    1, 1, 2, 2};
bool InCatchment(int r, int c) { return kZones[static_cast<std::size_t>((r - 1) * 4 + c - 1)] != kNodata; }

// A grid of the zone fixture: value(zone) on catchment cells, nodata elsewhere.
template <typename Value>
std::string ZoneGridFile(Value value) {
  std::vector<double> cells(kZones.size(), kNodata);
  for (std::size_t k = 0; k < kZones.size(); ++k)
    if (kZones[k] != kNodata) cells[k] = value(kZones[k]);
  return AsciiGrid(4, 3, cells);
}

std::string Grids(const std::string& standard_grids) {
  return "[zone_grid]\nzones.asc\n[elevation_model]\nzones.asc\n[standard_grids]\n" +
         standard_grids;
}

// What a grid holds after the step of date: the value of the last read or
// restore at or before it (0, the start-up value, before any).
struct periodic_event {
  const char* grid;
  model_date date;  // hour, day, month, year
  double value;     // month * 100 + day of the file read; 0 after a restore
};

// Hourly steps from 30 January, hour 1, to 1 April 2010, hour 24:
//   pa  1 M 1            the first step of the run and of every month
//   pb  2 M 1            the first step of every second month
//   pc  1 M 31           31 January does not complete a month's 31
//                        positions (the run began on the 30th), February has
//                        none: the count restarts on 1 February and 1 March
//                        with a warning, and 31 March is read
//   pk  1 M 1, hold 24   as pa, and back to the start-up values 24 steps
//                        after each read
const std::vector<periodic_event> kEvents = {
    {"pa", {1, 30, 1, 2010}, 130}, {"pa", {1, 1, 2, 2010}, 201},
    {"pa", {1, 1, 3, 2010}, 301},  {"pa", {1, 1, 4, 2010}, 401},
    {"pb", {1, 1, 2, 2010}, 201},  {"pb", {1, 1, 4, 2010}, 401},
    {"pc", {1, 31, 3, 2010}, 331},
    {"pk", {1, 30, 1, 2010}, 130}, {"pk", {1, 31, 1, 2010}, 0},
    {"pk", {1, 1, 2, 2010}, 201},  {"pk", {1, 2, 2, 2010}, 0},
    {"pk", {1, 1, 3, 2010}, 301},  {"pk", {1, 2, 3, 2010}, 0},
    {"pk", {1, 1, 4, 2010}, 401},
};

std::string DatedName(const std::string& file, const model_date& d) {
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, "_%04ld%02ld%02ld%02ld", d.year, d.month, d.day, d.hour);
  return file + suffix;
}

TEST(defaultini_periodic, GridsAreReadAtTheStepsOfTheHandTable) {
  std::map<std::string, std::string> files = {{"zones.asc", AsciiGrid(4, 3, kZones)}};
  for (const char* name : {"pa", "pb", "pc", "pk"})
    files[std::string(name) + ".asc"] = ZoneGridFile([](double) { return 0.0; });
  // Only the files of the table exist: a read at any other step fails.
  for (const periodic_event& e : kEvents)
    if (e.value != 0)
      files[DatedName(std::string(e.grid) + ".asc", e.date)] =
          ZoneGridFile([&](double) { return e.value; });

  const std::string grids = Grids(
      "4\n"
      "pa.asc pa fillcode=0 periodicity = 1 M 1\n"
      "pb.asc pb fillcode=0 periodicity = 2 M 1\n"
      "pc.asc pc fillcode=0 periodicity = 1 M 31\n"
      "pk.asc pk fillcode=0 periodicity = 1 M 1 persistent = 0 24\n");
  const model_date start{1, 30, 1, 2010}, end{24, 1, 4, 2010};
  settings_run<> run(RunControl(grids, "0\n", start, end), files);
  ASSERT_EQ(run.StartUp(), 0) << run.diag.Entries().back().text;

  int steps = 0;
  for (model_date d = start; MakeDateKey(d.year, d.month, d.day, d.hour) <=
                             MakeDateKey(end.year, end.month, end.day, end.hour);
       d = NextHour(d), ++steps) {
    ASSERT_EQ(ThrownCode([&] { run.Step(d); }), -1)
        << d.day << "." << d.month << " " << d.hour << ": " << run.diag.Entries().back().text;
    const date_key now = MakeDateKey(d.year, d.month, d.day, d.hour);
    for (const char* name : {"pa", "pb", "pc", "pk"}) {
      double expected = 0;
      for (const periodic_event& e : kEvents)
        if (std::string(e.grid) == name &&
            MakeDateKey(e.date.year, e.date.month, e.date.day, e.date.hour) <= now)
          expected = e.value;
      const grid g = run.Grid(name).data;
      for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c)
          if (InCatchment(r, c)) {
            ASSERT_EQ(g[r][c], expected)
                << name << " on " << d.day << "." << d.month << " hour " << d.hour;
          }
    }
  }
  EXPECT_EQ(steps, 62 * 24);
  EXPECT_EQ(run.diag.Find(kWarning, "periodic grid pc (pc.asc): position 31 did not occur").size(),
            2u);
  EXPECT_EQ(run.Grid("pk").dated_file_name, "pk.asc_2010040101");
  run.settings->ReleaseModule();
}

// Tables of a test run: land-use, multilayer and soil codes by position.
// The checks work as the table services do: a catchment cell whose code is
// not in the table ends the run with the table's code, then every code
// becomes its 1-based position.
class code_tables : public test::no_tables {
 public:
  std::vector<int> landuse_codes{0, 10, 20};
  std::vector<int> multilayer_codes;  // empty: no multilayer table
  // Per multilayer position, the land-use positions of its layers.
  std::vector<std::vector<int>> multilayer_layers;
  std::vector<int> soil_codes{0, 10, 20};
  bool offer_layer_lists = true;

  void ReadMultilayerLanduseTable(defaultini& s) override {
    // The settings object only asks whether a multilayer table exists.
    if (!multilayer_codes.empty())
      s.SetMultilayerTable(reinterpret_cast<multilayer_landuse_entry*>(this));
  }
  void CheckLanduseCodes(defaultini& s, int index) override {
    Replace(s, index, multilayer_codes.empty() ? landuse_codes : multilayer_codes,
            multilayer_codes.empty() ? 31 : 311);
  }
  void check_SOIL_Codes(defaultini& s, int index) override { Replace(s, index, soil_codes, 32); }
  void MakeLanduseLayerGrids(defaultini& s) override {
    const int count = static_cast<int>(multilayer_layers[1].size());
    std::vector<grid>& layers = s.MutableLanduseLayers();
    layers.assign(static_cast<std::size_t>(count) + 1, nullptr);
    layers[0] = s.Record(s.FindGrid("landuse", false))->data;
    s.SetLanduseLayerCount(count);
    for (int n = 1; n <= count; ++n) {
      const std::string name = "landuse" + std::to_string(n);
      layers[static_cast<std::size_t>(n)] =
          s.AddTableGrid(s.GridStore()->FirstFreeIndex(), name, name.c_str(), kNodata);
      for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c)
          if (InCatchment(r, c)) layers[static_cast<std::size_t>(n)][r][c] = Layer(layers[0][r][c], n);
    }
  }
  int MultilayerLayers(int position, const int*& layers) override {
    if (!offer_layer_lists) return table_services::MultilayerLayers(position, layers);
    if (position < 1 || position >= static_cast<int>(multilayer_layers.size())) return -1;
    layers = multilayer_layers[static_cast<std::size_t>(position)].data() - 1;  // 1-based
    return static_cast<int>(multilayer_layers[static_cast<std::size_t>(position)].size());
  }
  void Release(defaultini& s) override { s.SetMultilayerTable(nullptr); }

  // Layer n of a cell holding multilayer position p.
  double Layer(double p, int n) const {
    const std::vector<int>& list = multilayer_layers[static_cast<std::size_t>(p)];
    return n <= static_cast<int>(list.size()) ? list[static_cast<std::size_t>(n - 1)] : -9999;
  }

 private:
  static void Replace(defaultini& s, int index, const std::vector<int>& codes, int error) {
    if (index == 0) return;
    grid g = s.Record(index)->data;
    for (int r = 1; r <= 3; ++r)
      for (int c = 1; c <= 4; ++c) {
        if (!InCatchment(r, c)) continue;
        bool known = false;
        for (std::size_t k = 1; k < codes.size(); ++k) known |= codes[k] == g[r][c];
        if (!known) throw error;
        for (std::size_t k = 1; k < codes.size(); ++k)
          if (g[r][c] == codes[k]) {
            g[r][c] = static_cast<double>(k);
            break;
          }
      }
  }
};

// "landuse" and "soil_types" with codes 10 (zones 1, 3) and 20 (zone 2) at
// start-up; the dated files swap them. Both are re-read on the first step
// and come back 24 steps later; they must hold table positions all along.
struct code_case {
  const char* name;
  bool multilayer;
};

TEST(defaultini_periodic, ReReadAndRestoredCodeGridsHoldTablePositions) {
  for (const code_case& cc : {code_case{"one land-use layer", false},
                              code_case{"multilayer land use", true}}) {
    SCOPED_TRACE(cc.name);
    code_tables tables;
    // Multilayer codes 100 (layers: land uses 10, 20) and 200 (land use 20
    // alone).
    if (cc.multilayer) {
      tables.multilayer_codes = {0, 100, 200};
      tables.multilayer_layers = {{}, {1, 2}, {2}};
    }
    const double low = cc.multilayer ? 100 : 10, high = cc.multilayer ? 200 : 20;
    const auto codes = [](double a, double b) {
      return ZoneGridFile([=](double zone) { return zone == 2 ? b : a; });
    };
    const std::map<std::string, std::string> files = {
        {"zones.asc", AsciiGrid(4, 3, kZones)},
        {"lu.asc", codes(low, high)},
        {"lu.asc_2010013001", codes(high, low)},
        {"soil.asc", codes(10, 20)},
        {"soil.asc_2010013001", codes(20, 10)}};
    const std::string grids = Grids(
        "2\n"
        "lu.asc landuse fillcode=0 periodicity = 1 M 1 persistent = 0 24\n"
        "soil.asc soil_types fillcode=0 periodicity = 1 M 1 persistent = 0 24\n");
    const model_date start{1, 30, 1, 2010}, end{24, 31, 1, 2010};
    settings_run<> run(RunControl(grids, "0\n", start, end,
                                cc.multilayer ? "[multilayer_landuse]\n" : ""),
                     files, &tables);
    ASSERT_EQ(run.StartUp(), 0) << run.diag.Entries().back().text;
    defaultini& s = *run.settings;
    const int layer_count = cc.multilayer ? 2 : 1;
    ASSERT_EQ(s.LanduseLayerCount(), layer_count);
    const grid landuse = s.LanduseLayers()[0];
    const grid soil = run.Grid("soil_types").data;

    // Positions: the low code is 1, the high code 2; swapped after a read.
    const auto check = [&](bool swapped, const char* when) {
      for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c) {
          if (!InCatchment(r, c)) {
            for (int n = 1; n <= layer_count && cc.multilayer; ++n)
              EXPECT_EQ(s.LanduseLayers()[static_cast<std::size_t>(n)][r][c], kNodata) << when;
            continue;
          }
          const bool zone2 = kZones[static_cast<std::size_t>((r - 1) * 4 + c - 1)] == 2;
          const double position = (zone2 != swapped) ? 2 : 1;
          EXPECT_EQ(landuse[r][c], position) << when << " " << r << "," << c;
          EXPECT_EQ(soil[r][c], position) << when << " " << r << "," << c;
          for (int n = 1; n <= layer_count; ++n) {
            const double layer = cc.multilayer ? tables.Layer(position, n) : position;
            EXPECT_EQ(s.LanduseLayers()[static_cast<std::size_t>(n)][r][c], layer)
                << when << " layer " << n << " " << r << "," << c;
          }
        }
    };
    check(false, "after the start-up");
    model_date d = start;
    run.Step(d);
    check(true, "after the re-read");
    for (int step = 2; step <= 24; ++step) run.Step(d = NextHour(d));
    check(true, "during the hold");
    run.Step(d = NextHour(d));
    check(false, "after the restore");
    s.ReleaseModule();
  }
}

// A multilayer "landuse" re-read through table services that cannot list
// the layers of their entries: the layer grids cannot be rebuilt.
TEST(defaultini_periodic, LayerRebuildWithoutLayerListsIsAWiringFault) {
  code_tables tables;
  tables.multilayer_codes = {0, 100, 200};
  tables.multilayer_layers = {{}, {1, 2}, {2}};
  tables.offer_layer_lists = false;
  const auto codes = [](double a, double b) {
    return ZoneGridFile([=](double zone) { return zone == 2 ? b : a; });
  };
  settings_run<> run(RunControl(Grids("1\nlu.asc landuse fillcode=0 periodicity = 1 M 1\n"), "0\n",
                              {1, 30, 1, 2010}, {24, 31, 1, 2010}, "[multilayer_landuse]\n"),
                   {{"zones.asc", AsciiGrid(4, 3, kZones)},
                    {"lu.asc", codes(100, 200)},
                    {"lu.asc_2010013001", codes(200, 100)}},
                   &tables);
  ASSERT_EQ(run.StartUp(), 0) << run.diag.Entries().back().text;
  EXPECT_EQ(ThrownCode([&] { run.Step({1, 30, 1, 2010}); }), kErrUncaughtException);
  EXPECT_EQ(run.diag.Find(kFatal, "rebuilding the land-use layer grids").size(), 1u);
  run.settings->ReleaseModule();
}

}  // namespace
}  // namespace tavro
