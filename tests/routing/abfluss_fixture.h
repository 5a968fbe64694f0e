// A routing basin for the routing model's tests: three subbasins (codes 1,
// 2, 3 with 2.0, 1.0 and 1.0 km² of a 4 km² catchment) on a 1 x 3 grid, the
// runoff arrays the soil model would hand over, the control file with
// "[routing_model]" and "[output_interval]", and a scratch directory that is
// also the working directory.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/gridstore.h"
#include "core/memhandl.h"
#include "routing/abfluss.h"
#include "support/diag_capture.h"
#include "support/storage_mutation.h"
#include "support/test_support.h"

namespace tavro::testing_routing {

using test::diag_capture;

// The header of "[routing_model]" up to the R-square offset.
struct routing_header {
  int flow_control = 1;
  int dt = 60;
  std::string table = "1 1000 10 1";  // qmin qmax N K
  std::string statistics = "Qsim.stat 2001";
  std::string observed = "none";
  std::string descriptors = "0";  // count, then one line per pair
  int r_offset = 0;
};

inline std::string RoutingSection(const routing_header& h, const std::string& descriptions,
                                  int unit = 0) {
  return "[routing_model]\n" + std::to_string(h.flow_control) + "  flow control\n" +
         std::to_string(h.dt) + "  time step\n" + h.table + "  table settings\n" + h.statistics +
         "  routed table\n" + h.observed + "  observed\n" + h.descriptors +
         "  descriptors\n" + std::to_string(h.r_offset) + "  R-square offset\n" + descriptions +
         "\n[output_interval]\n24 progress\n0\n" + std::to_string(unit) + "  unit\n";
}

// Channel values after the keyword's code: (kh, kv, Bh, Bv, Th, Mh, Mv, I, L, A).
inline std::string Channel(double k, double L, double A, double depth = 100) {
  return " (kh = " + RoundTripText(k) + ", kv = " + RoundTripText(k) +
         ", Bh = 10, Bv = 10, Th = " + RoundTripText(depth) +
         ", Mh = 30, Mv = 30, I = 0.001, L = " + RoundTripText(L) + ", A = " + RoundTripText(A) +
         ")";
}

class routing_basin : public ::testing::Test {
 public:
  static constexpr int kZones = 3;

  routing_basin() {
    std::filesystem::current_path(cap.dir().path());
    directory = cap.dir().path().string() + "/";
    for (int i = 0; i <= 3; ++i) zone_index[i] = i;
    table[0].area_share = 4.0;
    table[1] = {0, 0, 1, 0.5, 0};
    table[2] = {0, 0, 2, 0.25, 0};
    table[3] = {0, 0, 3, 0.25, 0};
    for (int r = 1; r <= 1; ++r) ranges[r] = {1, 3};
    values.diag = &cap.log();
    values.section_name = "routing_model";
    values.control_file_path = cap.dir() / "c.ctl";
    values.nodata_value = -9999;
    values.cellsize = 1000;
    values.store = &store;
    values.ncols = 3;
    values.nrows = 1;
    values.first_row = 1;
    values.last_row = 1;
    values.zone_table = table;
    values.zone_count = kZones;
    values.zone_code_index = zone_index;
    values.column_ranges = ranges;
    values.largest_zone_code = 3;
    values.input_directory = directory.c_str();
    values.output_directory = directory.c_str();
    values.end = model_date{24, 31, 12, 2001};
    SetTracers(0);
  }
  ~routing_basin() override {
    Release();
    for (const added_grid& a : added_grids) {
      store[a.index].in_use = false;
      store[a.index].data = nullptr;
      grid_memory.FreeMatrix(a.data, 1, a.rows, 1, 3);
    }
    std::filesystem::current_path(old_cwd);
  }

  void SetTracers(int count) {
    tracer_count = count;
    tracers.assign(static_cast<std::size_t>(count + 1), tracer_entry{});
    qg_store.assign(static_cast<std::size_t>(count + 1), std::vector<double>(kZones + 1, 0.0));
    qg.clear();
    for (auto& q : qg_store) qg.push_back(q.data());
  }
  // Registers a grid of rows x 3 cells (values row by row) in the grid
  // store under name, as another module would; freed with the fixture.
  grid AddStoreGrid(const char* name, int rows, std::initializer_list<double> cells) {
    grid g = grid_memory.matrix(1, rows, 1, 3, rows);
    auto v = cells.begin();
    for (int r = 1; r <= rows; ++r)
      for (int c = 1; c <= 3; ++c) g[r][c] = v != cells.end() ? *v++ : 0.0;
    const int i = store.FirstFreeIndex();
    store[i].in_use = true;
    store[i].identifier = name;
    store[i].data = g;
    added_grids.push_back({i, g, rows});
    return g;
  }
  // Runoff of subbasin index i in mm per step.
  void SetRunoff(int i, double mm) { qg_store[0][static_cast<std::size_t>(i)] = mm; }

  // Constructs the module from a control file; the error it reports.
  int Make(const std::string& control, int readgrid = 0) {
    test::WriteFile(values.control_file_path, control);
    int error = -1;
    module = std::make_unique<abflussmodellklasse>(error, values, registry.data(),
                                                   kStatisticsRegistryCapacity, start,
                                                   tracer_count, tracers.data(), readgrid);
    return error;
  }
  // Construction and set-up as the application wires it; the error code.
  int MakeAndWire(const std::string& control, int readgrid = 0,
                  const std::string& storage = "") {
    int error = Make(control, readgrid);
    if (error) return error;
    try {
      module->SetDischargeArrays(qg.data());
      module->InitLakeModel(0);
      module->InitRouting();
      module->SetIrrigationDemand(irrigation_demand);
      module->SetRiverflowTable(riverflow);
      module->ReadStorageSection(storage, readgrid);
      module->SetInitialised(1);
    } catch (int code) {
      return code;
    }
    return 0;
  }
  void Step(const model_date& d) { module->RunStep(d.hour, d.day, d.month, d.year); }
  // The module's storage sections, written as the run end writes them.
  void SaveState(const std::string& name) {
    std::FILE* f = std::fopen(name.c_str(), "w");
    module->WriteStorageSection(f);
    std::fclose(f);
  }
  void Release() {
    if (module) module->ReleaseModule();
    module.reset();
  }
  std::string Log() const { return test::ReadFile(cap.dir() / "diag.xml"); }
  // Each storage content file of cases (written as "state.ftz") makes the
  // restart of control end with 71, naming its place and quoting its value
  // followed by why.
  void ExpectRestartRefused(const std::string& control,
                            const std::vector<test::storage_mutation>& cases,
                            const std::string& why) {
    for (const test::storage_mutation& m : cases) {
      SCOPED_TRACE(m.name);
      test::WriteFile("state.ftz", m.text);
      EXPECT_EQ(MakeAndWire(control, 1, "state.ftz"), 71);
      EXPECT_TRUE(test::NamesThePlace(cap, directory + "state.ftz", "routing_model", m));
      EXPECT_FALSE(cap.Find(kFatal, "\"" + m.value + "\" " + why).empty()) << Log();
      Release();
    }
  }

  diag_capture cap;
  std::filesystem::path old_cwd = std::filesystem::current_path();
  std::string directory;
  grid_store store;
  int zone_index[4] = {};
  column_range ranges[2];
  zone_record table[4];
  shared_run_values values;
  std::vector<statistics_registry> registry{kStatisticsRegistryRecords};
  model_date start{1, 1, 1, 2001};
  int tracer_count = 0;
  std::vector<tracer_entry> tracers;
  std::vector<std::vector<double>> qg_store;
  std::vector<double*> qg;
  std::unique_ptr<abflussmodellklasse> module;
  // The irrigation model's demand accumulators MakeAndWire hands over (null: off).
  zone_record* irrigation_demand = nullptr;
  // The river-flow records MakeAndWire hands over (null: no exchange).
  riverflow_table* riverflow = nullptr;
  struct added_grid {
    int index;
    grid data;
    int rows;
  };
  memory_handling grid_memory;
  std::vector<added_grid> added_grids;
};

}  // namespace tavro::testing_routing
