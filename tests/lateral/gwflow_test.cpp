// The groundwater model through its lifecycle on a few cells: the section
// and its faults, start heads and the top layer's thickness, the sub-step
// with its log line, baseflow and glaciated cells, tracers (start values,
// decay, names), the control point file and a restart through the head and
// tracer grids.
#include "lateral/gwflow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/ctrlc.h"
#include "core/gridstore.h"
#include "core/zonestat.h"
#include "support/diag_capture.h"
#include "support/module_world.h"
#include "support/test_support.h"
#include "tables/soiltab.h"

namespace tavro {
namespace {

constexpr double kNodata = -9999;

struct section_options {
  int flow_control = 1;
  int time_step = 60;
  int maxiter = 1000;
  double maxerror = 1e-12;
  double sor = 1.0;
  int readgrid = 0;
  int layers = 2;
  std::string control = "2 3";
  std::string control_file = "gwpoint.txt";
  std::string pond_line = "0   Use-Pond-Flag\n";
  std::string lake_section;
  int truncate_layers = 0;  // drop the last lines of the layer block
};

std::string SectionText(const section_options& o) {
  std::ostringstream s;
  s << "[groundwater_flow]\n"
    << o.flow_control << " flow control\n"
    << o.time_step << " time step\n"
    << "1 method\n"
    << o.maxiter << " maxiter\n"
    << o.maxerror << " maxerror\n"
    << "1.0 alpha\n"
    << o.sor << " sor\n"
    << o.readgrid << " readgrid\n"
    << o.layers << " layers\n"
    << o.control << " control point\n"
    << o.control_file << " control file\n"
    << o.pond_line;
  std::vector<std::string> lines;
  for (int k = 1; k <= o.layers; ++k)
    for (const char* what : {"head", "qx", "qy", "bal"}) {
      lines.push_back(std::string(what) + "." + std::to_string(k) + ".asc");
      lines.push_back("0");
    }
  lines.resize(lines.size() - static_cast<std::size_t>(o.truncate_layers));
  for (const auto& l : lines) s << l << "\n";
  s << o.lake_section;
  return s.str();
}

// A model grid of 4 x 5 cells of 100 m, the bottom-right cell outside; the
// soil profile 2 m deep.
class groundwater_setup : public ::testing::Test, protected test::module_world {
 protected:
  static constexpr int kRows = 4;
  static constexpr int kCols = 5;

  groundwater_setup() {
    std::filesystem::current_path(cap.dir().path());
    Open(kRows, kCols, cap.log(), cap.dir().path(), "groundwater_flow");
    zones = Input("zonegrid_soilmodel", 1, 1);
    zones[kRows][kCols] = kNodata;
    elevation = Input("[elevation_model]", 100.0, 2);
    Input("groundwater_recharge", 0);
    distance = Input("groundwater_distance", -1.0);
    Input("soil_types", 1);
    baseflow = Input("baseflow", 0);
    for (int k = 1; k <= 3; ++k) {
      const std::string n = std::to_string(k);
      thickness.push_back(Input("aquifer_thickness_" + n, 10.0));
      kx.push_back(Input("gw_k_x_" + n, 1e-4));
      Input("gw_k_y_" + n, 1e-4);
      storage.push_back(Input("gw_storage_coeff_" + n, 0.15));
      fix_h.push_back(Input("gw_boundary_fix_h_" + n, kNodata, 0, true));
      fix_q.push_back(Input("gw_boundary_fix_q_" + n, kNodata, 0, true));
      kolmation.push_back(Input("gw_kolmation_" + n, 0.0));
    }
    soils.resize(2);
    soils[0].code = 1;
    soils[1].total_depth = 2.0;
    table[1] = {0, 0, 1, 1.0, 0};
    SetZones(table, code_index, 1, 1);
    values.soil_table = soils.data();
    values.sub_steps = 3;
  }
  ~groundwater_setup() override {
    Release();
    std::filesystem::current_path(old_cwd);
  }
  void Release() {
    if (model) {
      model->ReleaseTracers();
      model->ReleaseModule();
    }
    model.reset();
  }

  // A grid of value on catchment cells, registered at index (0: the first
  // free record); outside: value too unless nodata_outside.
  grid Input(const std::string& name, double value, int index = 0, bool = false) {
    grid g = module_world::Grid(value);
    for (int r = 1; r <= kRows; ++r) g[r][0] = value;
    const int i = index > 0 ? index : store.FirstFreeIndex();
    Register(i, name, g);
    store[i].file_name = name;
    return g;
  }
  void Unregister(const std::string& name) { store[store.Find(name, true)] = grid_record{}; }

  int Make(const section_options& o = {}) { return MakeFrom(SectionText(o)); }
  int MakeFrom(const std::string& text) {
    test::WriteFile(values.control_file_path, text);
    int error = -1;
    model = std::make_unique<gwflowclass>(error, values, registry.data(),
                                          kStatisticsRegistryCapacity, nullptr);
    return error;
  }
  // One time step of n sub-steps, as the application calls them.
  void Step(int day) {
    model->BeginTimeStep(24, day, 1, 2001);
    for (int j = 0; j < values.sub_steps; ++j) model->RunStep(24, day, 1, 2001);
    model->EndTimeStep(24, day, 1, 2001);
  }
  grid Grid(const std::string& name) { return store[store.Find(name, false)].data; }
  bool Logged(const std::string& fragment) const {
    for (const auto& e : cap.Entries())
      if (e.text.find(EscapeXmlText(fragment)) != std::string::npos) return true;
    return false;
  }

  test::diag_capture cap;
  std::filesystem::path old_cwd = std::filesystem::current_path();
  grid zones = nullptr, elevation = nullptr, distance = nullptr, baseflow = nullptr;
  std::vector<grid> thickness, kx, storage, fix_h, fix_q, kolmation;
  std::vector<soil_entry> soils;
  zone_record table[2];
  int code_index[2] = {0, 1};
  std::unique_ptr<gwflowclass> model;
};

TEST_F(groundwater_setup, BadSectionsEndWithTheirCodeAndMessage) {
  struct fault {
    const char* name;
    section_options options;
    std::string missing_grid;
    int code;
    std::string message;
  };
  section_options row, column, zero_column, truncated, missing, unwritable, lake;
  row.control = "5 1";
  column.control = "2 6";
  zero_column.control = "2 0";
  truncated.truncate_layers = 3;
  unwritable.control_file = "no_such_dir/p.txt";
  lake.lake_section = "[lake_model]\n1 flow control\n1 method\n";
  const fault faults[] = {
      {"control row beyond the grid", row, "", 8,
       "row index (5) for output-cell must be between 1 and 4 (Input as row col) or 0 0 "},
      {"control column beyond the grid", column, "", 9,
       "column index (6) for output-cell must be between 1 and 5 (Input as row col) "},
      {"column 0 with a positive row", zero_column, "", 9, "column index (0) for output-cell"},
      {"layer lines cut short", truncated, "", 17,
       "the control file ends (Writegrid y-transmissivities in) where this line is due"},
      {"leakance of layer 1 absent", missing, "gw_kolmation_1", 33, "gw_kolmation_1"},
      {"control point file not creatable", unwritable, "", 62,
       "error opening file for gw-fluxes (single point) "},
      {"lakes without the pond flag", lake, "lake_codes", 214, "pond_use must be set in groundwater_flow"},
  };
  for (const auto& f : faults) {
    SCOPED_TRACE(f.name);
    if (f.code == 33) Unregister(f.missing_grid);
    if (f.code == 214) Input("lake_codes", 1);
    EXPECT_EQ(Make(f.options), f.code);
    EXPECT_FALSE(cap.Find(0, f.message).empty());
    if (f.code == 33) Input(f.missing_grid, 0.0);
    if (f.code == 214) Unregister("lake_codes");
    Release();
  }
}

// Every line holds what it must and the section ends after the last
// layer's lines; settings nobody could mean are named with their line.
TEST_F(groundwater_setup, PositionalLinesAndBoundsEndWith17NamingTheLine) {
  const test::text_mutation cases[] = {
      {"a layer's line repeated", "qx.2.asc\n", "qx.2.asc\nqx.2.asc\n",
       "holds \"qx.2.asc\" where a whole number is due"},
      {"a line too many at the end", "bal.2.asc\n0\n", "bal.2.asc\n0\n0\n",
       "stands where the section ends"},
      {"a write code missing", "head.1.asc\n0\n", "head.1.asc\n",
       "holds \"qx.1.asc\" where a whole number is due"},
      {"control point of one value", "2 3 control point", "2 control point",
       "holds \"control\" where a whole number is due"},
      {"pond flag of 10", "0   Use-Pond-Flag", "10  Use-Pond-Flag", "must be 0 or 1"},
      {"head file name where the flag is", "0   Use-Pond-Flag\n", "1head.asc\n",
       "holds \"1head.asc\" where a whole number is due"},
      {"relaxation factor 2147483648", "1 sor", "2147483648 sor",
       "sor-parameter 2147483648 must be below 2 (0 or below selects the adaptive factor)"},
      {"relaxation factor 2", "1 sor", "2 sor", "sor-parameter 2 must be below 2"},
      {"maxiter 0", "1000 maxiter", "0 maxiter", "maxiter 0 must be at least 1 and at most 1e+06"},
      {"maxerror 0", "1e-12 maxerror", "0 maxerror", "maxerror_allowed 0 must be at least 1e-12"},
      {"maxerror below round-off", "1e-12 maxerror", "1e-17 maxerror",
       "maxerror_allowed 1e-17 must be at least 1e-12 (m; a smaller change of a head is its "
       "round-off)"},
      {"alpha 1.5", "1.0 alpha", "1.5 alpha", "alpha 1.5 must be at least 0 and at most 1"},
      {"hexadecimal alpha", "1.0 alpha", "0x1p-1 alpha", "is a hexadecimal number"},
      {"alpha nan", "1.0 alpha", "nan alpha", "is no finite number"},
  };
  for (const test::text_mutation& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = test::Mutated(SectionText({}), c);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(MakeFrom(text), 17);
    EXPECT_FALSE(cap.Find(0, c.fatal).empty()) << test::ReadFile(cap.dir() / "diag.xml");
    EXPECT_FALSE(cap.Find(0, ", section [groundwater_flow]: ").empty());
    Release();
  }
  // Every bad setting is named before the run stops.
  std::string text = SectionText({});
  text.replace(text.find("1.0 alpha"), 9, "-1 alpha");
  text.replace(text.find("1 sor"), 5, "3 sor");
  EXPECT_EQ(MakeFrom(text), 17);
  EXPECT_EQ(cap.Find(0, "alpha -1 must be").size(), 1u);
  EXPECT_EQ(cap.Find(0, "sor-parameter 3 must be").size(), 1u);
  // A factor of 0 or below is the adaptive one.
  section_options adaptive;
  adaptive.sor = -1;
  EXPECT_EQ(Make(adaptive), 0);
}

TEST_F(groundwater_setup, SetUpReadsTheSectionAndStartsEveryLayerAtTheWaterTable) {
  // Without a Use-Pond-Flag line the next line is the first head file name.
  section_options o;
  o.pond_line = "";
  o.control = "0 5";
  ASSERT_EQ(Make(o), 0);
  EXPECT_TRUE(Logged("no POND-Grid will be used because Use-Pond-Flag is not present"));
  EXPECT_FALSE(std::filesystem::exists(cap.dir() / "gwpoint.txt"));  // row 0: no control point
  EXPECT_EQ(store[store.Find("gw_head_old_1", false)].file_name, "head.1_old.asc");
  EXPECT_EQ(store[store.Find("gw_head_1", false)].file_name, "head.1.asc");
  // Layer 1 is the 2 m soil profile whatever its grid says; layer 2 lies
  // below it. Both start at elevation + distance.
  EXPECT_EQ(thickness[0][2][2], 2.0);
  EXPECT_EQ(Grid("aquifer_upper_limit2")[2][2], 98.0);
  for (int k : {1, 2}) EXPECT_EQ(Grid("gw_head_" + std::to_string(k))[3][4], 99.0);
  EXPECT_EQ(Grid("gw_head_old_old_2")[kRows][kCols], kNodata);
  Release();

  // A flag of 1 without a "ponding_storage" grid runs without ponds; an off
  // module reads nothing more.
  o.pond_line = "1 pond\n";
  ASSERT_EQ(Make(o), 0);
  EXPECT_TRUE(Logged("POND-Grid was not found --> no PONDs will be used in GW-Model"));
  Release();
  o.flow_control = 0;
  o.layers = 0;
  EXPECT_EQ(Make(o), 0);
  EXPECT_EQ(store.Find("gw_head_1", false), 0);

  // Ponds count within 1 mm of the surface only.
  Release();
  grid pond = Input("ponding_storage", 20.0);
  (void)pond;
  distance[1][1] = -0.0005;
  distance[1][2] = -0.002;
  o = section_options{};
  o.pond_line = "1\n";
  ASSERT_EQ(Make(o), 0);
  EXPECT_DOUBLE_EQ(Grid("gw_head_1")[1][1], 100.0 - 0.0005 + 0.02);
  EXPECT_DOUBLE_EQ(Grid("gw_head_1")[1][2], 100.0 - 0.002);
}

// Heads read back with readgrid 1 lie where a fixed head may: the run's own
// heads are read, a head of 1000 km is refused (22) naming file, cell, value
// and bound.
TEST_F(groundwater_setup, StoredHeadsNoAquiferHasAreRefused) {
  for (const double spoilt : {99.5, -2e6}) {
    SCOPED_TRACE(spoilt);
    ASSERT_EQ(Make(), 0);
    for (const char* k : {"1", "2"}) {
      grid head = Grid(std::string("gw_head_") + k);
      if (k == std::string("2")) head[2][3] = spoilt;
      model->WriteStateGrid(std::string("head.") + k + ".asc", head);
      model->WriteStateGrid(std::string("head.") + k + "_old.asc",
                            Grid(std::string("gw_head_old_") + k));
    }
    Release();
    section_options o;
    o.readgrid = 1;
    const bool refused = spoilt < -1e5;
    EXPECT_EQ(Make(o), refused ? 22 : 0);
    EXPECT_EQ(cap.Find(0, "the stored state head.2.asc read by groundwater_flow holds -2e+06 at "
                          "row 2, column 3, where it must be a head within -1e5..1e5 m")
                  .size(),
              refused ? 1u : 0u);
    if (!refused) {
      EXPECT_EQ(Grid("gw_head_2")[2][3], 99.5);
    }
    Release();
  }
}

// A layer value no aquifer has (a default of 1e30, a grid of another unit, a
// sign typed wrong) ends the set-up with 22 naming grid, cell and value.
TEST_F(groundwater_setup, LayerValuesNoAquiferHasAreRefused) {
  struct bad_value {
    std::vector<grid>* grids;
    int layer;
    double value;
    const char* fatal;
  };
  const bad_value cases[] = {
      {&fix_q, 1, 1e30, "the grid \"gw_boundary_fix_q_1\" holds 1e+30 at row 2, column 3, where it "
                        "must be the nodata value -9999 or lie within -1..1 m/s"},
      {&fix_h, 1, -2e6, "the grid \"gw_boundary_fix_h_1\" holds -2e+06 at row 2, column 3"},
      {&kx, 2, -1e-4, "the grid \"gw_k_x_2\" holds -0.0001 at row 2, column 3, where it must be "
                      "the nodata value -9999 or lie within 0..1 m/s"},
      {&storage, 1, 1.5, "the grid \"gw_storage_coeff_1\" holds 1.5 at row 2, column 3"},
      {&thickness, 2, -5, "the grid \"aquifer_thickness_2\" holds -5 at row 2, column 3"},
      {&kolmation, 1, 2, "the grid \"gw_kolmation_1\" holds 2 at row 2, column 3"},
  };
  for (const bad_value& b : cases) {
    SCOPED_TRACE(b.fatal);
    double& cell = (*b.grids)[static_cast<std::size_t>(b.layer - 1)][2][3];
    const double kept = cell;
    cell = b.value;
    EXPECT_EQ(Make(), 22);
    EXPECT_FALSE(cap.Find(0, b.fatal).empty());
    Release();
    cell = kept;
  }
  // A head and an inflow an aquifer can have are boundaries; an impermeable
  // cell without storage is an aquifer too.
  fix_h[0][2][3] = 2500;
  fix_q[0][2][4] = -1e-6;
  kx[1][2][3] = 0;
  storage[1][2][3] = 0;
  EXPECT_EQ(Make(), 0);
}

TEST_F(groundwater_setup, ResponseUnitModeTurnsTheModuleOffWithAWarning) {
  values.response_units = 1;
  ASSERT_EQ(Make(), 0);
  EXPECT_EQ(model->GetFlowControl(), 0);
  EXPECT_FALSE(cap.Find(2, "[SpinUp]").empty());
  EXPECT_EQ(store.Find("gw_head_1", false), 0);
}

TEST_F(groundwater_setup, MaxiterOneSweepsOnceAndLogsIt) {
  values.progress_interval = 1;
  fix_h[1][1][1] = 97.0;
  section_options o;
  o.maxiter = 1;
  ASSERT_EQ(Make(o), 0);
  Step(1);
  EXPECT_TRUE(Logged("GWlevel 2, MPI-rank 0, Steps 1 err "));
  EXPECT_TRUE(Logged("GWlevel 1, MPI-rank 0, Steps 1 err "));
  EXPECT_EQ(Grid("gw_head_2")[1][1], 97.0);
  EXPECT_LT(Grid("gw_head_2")[1][2], 99.0);
  // One sweep cannot settle the fixed head's neighbours: the run end says
  // so once, counting every layer of every sub-step.
  EXPECT_FALSE(Logged("layer solves of the run stopped"));
  Release();
  EXPECT_EQ(cap.Find(kWarning, "layer solves of the run stopped").size(), 1u);
  EXPECT_TRUE(Logged(" of 6 layer solves of the run stopped at maxiter (1 sweeps) with the heads "
                     "still changing by more than maxerror_allowed (1e-12 m)"));
}

// Solves that settle leave no word at the run end; an end signal during a
// solve gives up the step.
TEST_F(groundwater_setup, SettledSolvesAreNotWarnedAndAnEndSignalGivesUpTheSolve) {
  fix_h[1][1][1] = 97.0;
  ASSERT_EQ(Make(), 0);
  Step(1);
  Release();
  EXPECT_TRUE(cap.Find(kWarning, "").empty()) << test::ReadFile(cap.dir() / "diag.xml");

  section_options o;
  o.maxiter = 1000000;
  ASSERT_EQ(Make(o), 0);
  InstallTerminationHandlers();
  OnTerminationSignal(SIGTERM);  // as the handler does when the signal comes
  model->BeginTimeStep(24, 2, 1, 2001);
  EXPECT_THROW(model->RunStep(24, 2, 1, 2001), step_abandoned);
  InstallTerminationHandlers();  // clears the record for the tests after this one
  RemoveTerminationHandlers();
}

TEST_F(groundwater_setup, BaseflowIsTheTopLayersReleaseAndAGlaciatedCellStandsStill) {
  // The top layer drains within every sub-step into a head held at 98.5 m;
  // what the other cells release as baseflow is what the held cell takes in
  // (its balance, from the side transmissivities). One cell is fully
  // glaciated.
  fix_h[0][1][1] = 98.5;
  kolmation[0][2][2] = 1e-6;
  grid glacier = Input("GlacierizedCells", 0.0);
  glacier[3][3] = 1.0;
  ASSERT_EQ(Make(), 0);
  Step(1);
  const double dt = 1200.0;  // 60 min in 3 sub-steps
  double released = 0;
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c)
      if (zones[r][c] != kNodata && !(r == 1 && c == 1)) released += baseflow[r][c] * 1e4 * dt;
  const double taken = -Grid("gw_balance1")[1][1] * 1e4 / 1000.0;
  const double risen = Grid("gw_leakage_1")[2][2] * 1e4 * dt;  // from layer 2
  EXPECT_GT(released, 0.0);
  EXPECT_NEAR(released + risen, taken, 1e-9 * taken);
  EXPECT_EQ(baseflow[1][1], 0.0);
  // Glaciated: no baseflow, no leakage, the lower head as it started.
  EXPECT_EQ(baseflow[3][3], 0.0);
  EXPECT_EQ(Grid("gw_leakage_1")[3][3], 0.0);
  EXPECT_EQ(Grid("gw_head_2")[3][3], 99.0);
  // Leakage where the leakance is set: the top layer fell below layer 2,
  // so water rises (positive) from layer 2.
  EXPECT_GT(Grid("gw_leakage_1")[2][2], 0.0);
}

TEST_F(groundwater_setup, ControlPointFileHasOneLinePerSubStep) {
  fix_h[1][2][2] = 98.0;
  ASSERT_EQ(Make(), 0);
  model->SetInitialised(1);
  for (int day = 1; day <= 10; ++day) Step(day);
  model->FlushBuffers();
  std::ifstream in(cap.dir() / "gwpoint.txt");
  std::string header;
  std::getline(in, header);
  EXPECT_EQ(header.rfind("YY\tMM\tDD\tHH\tcontrol_point_fluxes[2][3][lr: 1, 1]\t", 0), 0u);
  std::vector<std::vector<double>> lines;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::vector<double> v;
    for (double x; fields >> x;) v.push_back(x);
    lines.push_back(v);
  }
  ASSERT_EQ(lines.size(), 30u);
  for (const auto& v : lines) ASSERT_EQ(v.size(), 16u);
  const auto& last = lines.back();
  EXPECT_EQ(last[0], 2001);
  EXPECT_EQ(last[2], 10);
  // Layer 1 position 6: layer 2's head at the cell; layer 2: none below.
  grid h2 = Grid("gw_head_2");
  EXPECT_NEAR(last[4 + 5], h2[2][3], 1e-4);  // six digits written
  EXPECT_EQ(last[10 + 5], -8888);
  EXPECT_EQ(last[10 + 4], 98.0);  // west neighbour, held
  Release();
  // The release found the buffer flushed: nothing was written twice.
  std::ifstream again(cap.dir() / "gwpoint.txt");
  int count = 0;
  for (std::string line; std::getline(again, line);) ++count;
  EXPECT_EQ(count, 31);
}

TEST_F(groundwater_setup, ControlPointFileThatCannotBeAppendedToEndsWith65) {
  ASSERT_EQ(Make(), 0);
  Step(1);
  // A folder in the file's place: it cannot be opened for appending.
  std::filesystem::remove(cap.dir() / "gwpoint.txt");
  std::filesystem::create_directory(cap.dir() / "gwpoint.txt");
  try {
    model->FlushBuffers();
    ADD_FAILURE() << "no error";
  } catch (int code) {
    EXPECT_EQ(code, 65);
  }
  EXPECT_FALSE(cap.Find(0, "error opening file " + (cap.dir() / "gwpoint.txt")).empty());
}

std::vector<tracer_entry> Tracers() {
  std::vector<tracer_entry> t(3);
  std::snprintf(t[1].id, sizeof t[1].id, "tri");
  t[1].radioactive = 1;
  t[1].half_time = 10;
  t[1].gwini = 1;
  t[1].path = "";
  t[1].statext = "tab";
  t[1].gridext = "asc";
  t[1].statcode = 1001;
  std::snprintf(t[2].id, sizeof t[2].id, "sal");
  t[2].gwini = 1;
  t[2].evaporating = 0;
  t[2].statext = "tab";
  t[2].gridext = "asc";
  return t;
}

TEST_F(groundwater_setup, TracersStartAsConcentrationsAndDecayPerSubStep) {
  values.sub_steps = 4;
  section_options o;
  o.time_step = 1440;
  ASSERT_EQ(Make(o), 0);
  auto tracers = Tracers();
  int error = -1;
  model->InitTracers(error, 2, tracers.data(), registry.data(), kStatisticsRegistryCapacity);
  ASSERT_EQ(error, 0);
  const int index = store.Find("concstor_tracer_1_layer_1_groundwater_flow", false);
  ASSERT_GT(index, 0);
  EXPECT_EQ(store[index].file_name, "tri1grou.asc");
  // A stable, non-evaporating tracer with gwini 1 in a layer of 10 m with
  // coefficient 0.15 starts at 1 (a concentration), not at 1500 (an amount).
  grid salt2 = Grid("concstor_tracer_2_layer_2_groundwater_flow");
  EXPECT_EQ(salt2[2][2], 1.0);
  EXPECT_EQ(salt2[kRows][kCols], kNodata);
  // Half time 10 d, 1440 min in 4 sub-steps: one sub-step without flow.
  model->BeginTimeStep(24, 1, 1, 2001);
  model->RunStep(24, 1, 1, 2001);
  grid tri2 = Grid("concstor_tracer_1_layer_2_groundwater_flow");
  EXPECT_NEAR(tri2[2][2], std::exp(-0.25 / (1.442695041111 * 10.0)), 1e-12);
  EXPECT_NEAR(tri2[2][2], 0.982821, 1e-6);
  EXPECT_EQ(salt2[2][2], 1.0);
  EXPECT_EQ(tracers[1].decay_factor, 0.0);  // the shared table keeps none
}

TEST_F(groundwater_setup, TracerMixingTakesEachVolumeAtItsUpstreamConcentration) {
  // Layer 2 only exchanges with layer 1 through one cell whose top-layer
  // head lies 0.5 m below layer 2's: water rises out of layer 2, nothing
  // enters it. Layer 1 holds 5 there; layer 2's concentration stays 1
  // (outflow at its own concentration).
  distance[2][2] = -1.5;
  kolmation[0][2][2] = 1e-6;
  ASSERT_EQ(Make(), 0);
  auto tracers = Tracers();
  tracers[1].radioactive = 0;
  int error = -1;
  model->InitTracers(error, 2, tracers.data(), registry.data(), kStatisticsRegistryCapacity);
  ASSERT_EQ(error, 0);
  Grid("concstor_tracer_1_layer_1_groundwater_flow")[2][2] = 5.0;
  Step(1);
  grid c2 = Grid("concstor_tracer_1_layer_2_groundwater_flow");
  EXPECT_GT(Grid("gw_leakage_1")[2][2], 0.0);
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c)
      if (zones[r][c] != kNodata) {
        EXPECT_NEAR(c2[r][c], 1.0, 1e-12) << r << "," << c;
      }
  // Layer 1 takes the rising water at layer 2's concentration: below 5.
  grid c1 = Grid("concstor_tracer_1_layer_1_groundwater_flow");
  EXPECT_LT(c1[2][2], 5.0);
  EXPECT_GT(c1[2][2], 1.0);
}

TEST_F(groundwater_setup, FullyGlaciatedCellKeepsItsTracerConcentrations) {
  // The cell is never mixed; it must not take the mixing grid's value (that
  // of another layer, or 0 before any mixing).
  grid glacier = Input("GlacierizedCells", 0.0);
  glacier[3][3] = 1.0;
  ASSERT_EQ(Make(), 0);
  auto tracers = Tracers();
  tracers[1].radioactive = 0;
  int error = -1;
  model->InitTracers(error, 2, tracers.data(), registry.data(), kStatisticsRegistryCapacity);
  ASSERT_EQ(error, 0);
  Grid("concstor_tracer_1_layer_1_groundwater_flow")[3][2] = 4.0;
  Step(1);
  for (int k : {1, 2})
    EXPECT_EQ(Grid("concstor_tracer_1_layer_" + std::to_string(k) + "_groundwater_flow")[3][3], 1.0)
        << k;
}

TEST_F(groundwater_setup, RestartThroughTheHeadAndTracerGridsEqualsTheContinuousRun) {
  // A drain in layer 2 and a leaky top layer with a dip in the water table.
  fix_h[1][1][5] = 97.0;
  distance[3][2] = -2.5;
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) kolmation[0][r][c] = 2e-7;
  values.write_double_grids = true;
  auto tracers = Tracers();
  auto start = [&](int readgrid) {
    section_options o;
    o.readgrid = readgrid;
    o.maxiter = 7;  // unconverged: the restart must carry the heads exactly
    ASSERT_EQ(Make(o), 0);
    int error = -1;
    model->InitTracers(error, 2, tracers.data(), registry.data(), kStatisticsRegistryCapacity);
    ASSERT_EQ(error, 0);
    model->SetInitialised(1);
  };
  start(0);
  for (int day = 1; day <= 4; ++day) Step(day);
  std::vector<double> continuous;
  for (const char* name : {"gw_head_1", "gw_head_2", "concstor_tracer_1_layer_2_groundwater_flow",
                           "concstor_tracer_2_layer_1_groundwater_flow"})
    for (int r = 1; r <= kRows; ++r) continuous.insert(continuous.end(), Grid(name)[r] + 1, Grid(name)[r] + kCols + 1);
  Release();

  start(0);
  for (int day = 1; day <= 2; ++day) Step(day);
  for (int k : {1, 2}) {
    const std::string n = std::to_string(k);
    model->WriteGrid("head." + n + ".asc", Grid("gw_head_" + n), false, true);
    model->WriteGrid("head." + n + "_old.asc", Grid("gw_head_old_" + n), false, true);
    model->WriteGrid("tri" + n + "grou.asc", Grid("concstor_tracer_1_layer_" + n + "_groundwater_flow"), false, true);
    model->WriteGrid("sal" + n + "grou.asc", Grid("concstor_tracer_2_layer_" + n + "_groundwater_flow"), false, true);
  }
  Release();
  start(1);
  for (int day = 3; day <= 4; ++day) Step(day);
  std::vector<double> split;
  for (const char* name : {"gw_head_1", "gw_head_2", "concstor_tracer_1_layer_2_groundwater_flow",
                           "concstor_tracer_2_layer_1_groundwater_flow"})
    for (int r = 1; r <= kRows; ++r) split.insert(split.end(), Grid(name)[r] + 1, Grid(name)[r] + kCols + 1);
  ASSERT_EQ(split.size(), continuous.size());
  for (std::size_t i = 0; i < split.size(); ++i) EXPECT_EQ(split[i], continuous[i]) << i;
  EXPECT_NE(continuous[kRows * kCols + 1], 99.0);  // the run did move the heads
}

}  // namespace
}  // namespace tavro
