// Tests of a module's tracer set-up: file and grid names, the decay factor of
// the module's own time step, the store grid's start values (fresh or read),
// the free-record search of the flux grid, a full grid store and the release.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/diaglog.h"
#include "core/gridstore.h"
#include "core/teilmod.h"
#include "support/diag_capture.h"
#include "support/test_support.h"

namespace tavro {
namespace {

using test::diag_capture;

class tracer_module : public teilmodellklasse {
 public:
  tracer_module(int& error, const shared_run_values& v, int readgrid) : teilmodellklasse(error, v) {
    readgrid_ = readgrid;
  }
};

tracer_entry Tracer(const char* id, int radioactive, double half_time) {
  tracer_entry e;
  std::memcpy(e.id, id, 3);
  e.radioactive = radioactive;
  e.half_time = half_time;
  e.path = "out/";
  e.statext = "tab";
  e.gridext = "asc";
  e.statcode = 2001;
  return e;
}

// A 2 x 3 model grid, zones 5 and 7 and one nodata cell, in a scratch
// directory that is also the working directory.
class tracer_setup : public ::testing::Test {
 protected:
  tracer_setup() {
    std::filesystem::current_path(cap.dir().path());
    std::filesystem::create_directory(cap.dir() / "out");
    zones = memory.matrix(1, 2, 1, 3, 2);
    const double cells[6] = {5, 5, 7, -9999, 7, 7};
    for (int r = 1; r <= 2; ++r)
      for (int c = 1; c <= 3; ++c) zones[r][c] = cells[(r - 1) * 3 + c - 1];
    store[1].in_use = true;
    store[1].identifier = "zonegrid";
    store[1].data = zones;
    table[0].area_share = 0.05;
    table[1] = {9, 2, 5, 0.4, 1};
    table[2] = {9, 3, 7, 0.6, 1};
    values.diag = &cap.log();
    values.control_file_path = cap.dir() / "c.ctl";
    values.nodata_value = -9999;
    values.cellsize = 100;
    values.store = &store;
    values.ncols = 3;
    values.nrows = 2;
    values.first_row = 1;
    values.last_row = 2;
    values.zone_table = table;
    values.zone_count = 2;
    values.end = model_date{24, 31, 12, 2001};
  }
  ~tracer_setup() override {
    memory.FreeMatrix(zones, 1, 2, 1, 3);
    std::filesystem::current_path(old_cwd);
  }

  // The module named section with the given time step.
  std::unique_ptr<tracer_module> Module(const std::string& section, double step, int readgrid) {
    test::WriteFile(values.control_file_path,
                    "[" + section + "]\n0\n" + std::to_string(step) + "\n");
    values.section_name = section;
    int error = -1;
    auto m = std::make_unique<tracer_module>(error, values, readgrid);
    EXPECT_EQ(error, 0);
    return m;
  }

  diag_capture cap;
  std::filesystem::path old_cwd = std::filesystem::current_path();
  grid_store store;
  memory_handling memory;
  grid zones = nullptr;
  zone_record table[3];
  shared_run_values values;
  std::vector<statistics_registry> registry{kStatisticsRegistryRecords};
};

TEST(TracerDecay, HalfLifeOfOneDay) {
  EXPECT_NEAR(TracerDecayFactor(1440, 1), 0.5, 1e-9);
  EXPECT_NEAR(TracerDecayFactor(60, 1), std::exp(-std::log(2.0) / 24), 1e-9);
  EXPECT_NEAR(TracerDecayFactor(60, 1), 0.97153, 5e-6);
  EXPECT_DOUBLE_EQ(TracerDecayFactor(60, 0), 0.0);
}

TEST_F(tracer_setup, NamesGridsTableAndDecayOfTheModule) {
  auto soil = Module("unsatzon_model", 1440, 0);
  tracer_entry tracers[2] = {tracer_entry{}, Tracer("sal", 1, 1.0)};
  int error = -1;
  soil->InitTracers(error, 1, tracers, registry.data(), kStatisticsRegistryCapacity);
  ASSERT_EQ(error, 0);
  ASSERT_EQ(soil->TracerCount(), 1);
  const tracer_record& t = soil->Tracer(1);
  EXPECT_EQ(t.statistics_file, "out/salunsat.tab");
  EXPECT_EQ(t.store_file, "out/salunsat.asc");
  EXPECT_NEAR(t.decay_factor, 0.5, 1e-9);
  EXPECT_EQ(tracers[1].decay_factor, 0.0);  // the shared table keeps no module's factor

  const int s = store.Find("concstor_tracer_1_unsatzon_model", true);
  const int f = store.Find("concflux_tracer_1_unsatzon_model", true);
  ASSERT_EQ(s, 2);
  ASSERT_EQ(f, 3);
  EXPECT_EQ(store[s].file_name, "out/salunsat.asc");
  EXPECT_EQ(store[f].file_name, "out/salunsat.asc");
  EXPECT_EQ(store[f].current_output_code, 0);
  const double expected[6] = {0, 0, 0, -9999, 0, 0};
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= 3; ++c) EXPECT_EQ(store[s].data[r][c], expected[(r - 1) * 3 + c - 1]);

  // The concentration table: header with the zones, title, shares; registered.
  const std::string head = test::ReadFile(cap.dir() / "out/salunsat.tab");
  EXPECT_EQ(head,
            "YY\tMM\tDD\tHH\t\"5\"\t\"7\"\ttot_average\n"
            "tracer concentration for tracer 1 (sal) _submodel:unsatzon_model\n"
            "--\t--\t--\t--\t0.4000000\t0.6000000\t1.0000\n");
  ASSERT_NE(registry[0].title, nullptr);
  EXPECT_STREQ(registry[0].title,
               "tracer concentration for tracer 1 (sal) _submodel:unsatzon_model");
  // The module's zone table is untouched by the copy's sums.
  EXPECT_EQ(table[1].weighted_cells, 9);

  soil->ReleaseTracers();
  EXPECT_EQ(soil->TracerCount(), 0);
  EXPECT_EQ(store.Find("concstor_tracer_1_unsatzon_model", true), 0);
  EXPECT_EQ(store.Find("concflux_tracer_1_unsatzon_model", true), 0);
  EXPECT_EQ(store.FirstFreeIndex(), 2);
}

// Each module decays by its own step, whatever module was set up last.
TEST_F(tracer_setup, EveryModuleKeepsTheFactorOfItsOwnStep) {
  tracer_entry tracers[3] = {tracer_entry{}, Tracer("rad", 1, 1.0), Tracer("cl", 0, -9999)};
  tracers[1].statcode = tracers[2].statcode = 0;  // no tables
  auto hourly = Module("snow_model", 60, 0);
  auto daily = Module("interception_model", 1440, 0);
  int error = -1;
  hourly->InitTracers(error, 2, tracers, registry.data(), kStatisticsRegistryCapacity);
  ASSERT_EQ(error, 0);
  daily->InitTracers(error, 2, tracers, registry.data(), kStatisticsRegistryCapacity);
  ASSERT_EQ(error, 0);
  EXPECT_NEAR(hourly->Tracer(1).decay_factor, 0.97153, 5e-6);
  EXPECT_NEAR(daily->Tracer(1).decay_factor, 0.5, 1e-9);
  EXPECT_EQ(hourly->Tracer(2).decay_factor, 0.0);
  EXPECT_FALSE(std::filesystem::exists(cap.dir() / "out/radsnow_.tab"));
}

// The flux grid takes a free record of its own: the record right behind the
// store grid may belong to another grid.
TEST_F(tracer_setup, FluxGridSkipsATakenRecord) {
  store[3].in_use = true;
  store[3].identifier = "precipitation";
  auto m = Module("snow_model", 60, 0);
  tracer_entry tracers[2] = {tracer_entry{}, Tracer("sal", 0, -9999)};
  int error = -1;
  m->InitTracers(error, 1, tracers, registry.data(), kStatisticsRegistryCapacity);
  ASSERT_EQ(error, 0);
  EXPECT_EQ(store.Find("concstor_tracer_1_snow_model", true), 2);
  EXPECT_EQ(store.Find("concflux_tracer_1_snow_model", true), 4);
  EXPECT_EQ(store[3].identifier, "precipitation");
  m->ReleaseTracers();
  EXPECT_EQ(store[3].identifier, "precipitation");
}

TEST_F(tracer_setup, FullGridStoreEndsWith12) {
  for (int i = 2; i < grid_store::kSize; ++i) store[i].in_use = true;
  store[998].in_use = false;  // room for the store grid only
  auto m = Module("snow_model", 60, 0);
  tracer_entry tracers[2] = {tracer_entry{}, Tracer("sal", 0, -9999)};
  int error = -1;
  m->InitTracers(error, 1, tracers, registry.data(), kStatisticsRegistryCapacity);
  EXPECT_EQ(error, 12);
  EXPECT_TRUE(cap.Has(kFatal,
                      "no free grid left. Please contact the maintainers to set the "
                      "number of available grids to a larger value 1000"));
  m->ReleaseTracers();
  EXPECT_FALSE(store[998].in_use);
}

TEST_F(tracer_setup, ReadgridOneReadsTheStoreGrid) {
  test::WriteFile(cap.dir() / "out/salsnow_.asc",
                  "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 100\n"
                  "NODATA_value -9999\n1.5 2 3\n-9999 4 5.25\n");
  auto m = Module("snow_model", 60, 1);
  tracer_entry tracers[2] = {tracer_entry{}, Tracer("sal", 0, -9999)};
  int error = -1;
  m->InitTracers(error, 1, tracers, registry.data(), kStatisticsRegistryCapacity);
  ASSERT_EQ(error, 0) << test::ReadFile(cap.dir() / "diag.xml");
  const grid s = m->Tracer(1).store;
  EXPECT_EQ(s[1][1], 1.5);
  EXPECT_EQ(s[2][3], 5.25);

  // Without the file the grid reader's code comes back through error.
  auto other = Module("interception_model", 60, 1);
  other->InitTracers(error, 1, tracers, registry.data(), kStatisticsRegistryCapacity);
  EXPECT_NE(error, 0);
}

TEST_F(tracer_setup, NoTracersMakeNothing) {
  auto m = Module("snow_model", 60, 0);
  int error = -1;
  m->InitTracers(error, 0, nullptr, registry.data(), kStatisticsRegistryCapacity);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(m->TracerCount(), 0);
  EXPECT_EQ(store.FirstFreeIndex(), 2);
  m->ReleaseTracers();
}

}  // namespace
}  // namespace tavro
