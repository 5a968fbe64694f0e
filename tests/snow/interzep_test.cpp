// The interception model through its lifecycle on a few cells: the section,
// the grids and tables it makes, hand-calculated steps for one and several
// layers, layers without land use, glacier shares, tracers, the water
// balance and the same results on 1 and 8 threads.
#include "snow/interzep.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/diaglog.h"
#include "core/gridstore.h"
#include "support/diag_capture.h"
#include "support/module_world.h"
#include "support/section_mutations.h"
#include "support/test_support.h"
#include "support/waterbal_expect.h"
#include "tables/landuse.h"
#include "tables/multilay.h"

namespace tavro {
namespace {

using test::diag_capture;

constexpr double kNodata = -9999;

// Land-use positions of the table below.
constexpr int kNoCapacity = 1;    // no "IntercepCap": hmax x LAI
constexpr int kZeroCapacity = 2;  // "IntercepCap = 0"
constexpr int kOwnCapacity = 3;   // "IntercepCap = 0.3"

struct section_options {
  int method = 1;
  double hmax = 0.5;
  int readgrid = 0;
  int statcode = 2001;
};

std::string SectionText(const section_options& o) {
  const std::string sc = std::to_string(o.statcode);
  std::ostringstream s;
  s << "[interception_model]\n1 flow control\n60 time step\n"
    << o.method << " method\n"
    << "tf.asc name outflow grid\n0 write code\ntf.tab " << sc << " statistics\n"
    << "ei.asc name evaporation grid\n0 write code\nei.tab " << sc << " statistics\n"
    << "si.asc name storage grid\n0 write code\nsi.tab " << sc << " statistics\n"
    << o.hmax << " hmax\n"
    << o.readgrid << " readgrid\n";
  return s.str();
}

// A model grid of nrows x ncols cells, zone 1 in the left half and zone 2
// in the right, and the bottom-right cell outside the catchment; n
// vegetation layers (a multilayer table when n > 1).
class interception_setup : public ::testing::Test, protected test::module_world {
 protected:
  void Build(int nrows, int ncols, int layers) {
    layers_ = layers;
    std::filesystem::current_path(cap.dir().path());
    Open(nrows, ncols, cap.log(), cap.dir().path(), "interception_model");
    zones = Grid(0);
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c) zones[r][c] = c <= (ncols + 1) / 2 ? 1 : 2;
    zones[nrows][ncols] = kNodata;
    Register(1, "zonegrid_soilmodel", zones);
    table[0].area_share = 0.1;
    table[1] = {0, 0, 1, 0.5, 0};
    table[2] = {0, 0, 2, 0.5, 0};

    landuse.resize(4);
    landuse[0].SetCode(3);
    const std::string lists =
        "JulDays = 1 120 240 366;\nAlbedo = 0.2 0.2 0.2 0.2; rsc = 70 60 60 70; LAI = 1 3 3 1; "
        "Z0 = 0.1 0.1 0.1 0.1;\nVCF = 0.8 0.9 0.9 0.8; RootDepth = 0.3 0.3 0.3 0.3; "
        "AltDep = 0 0 0 0;";
    const char* caps[4] = {"", "", "IntercepCap = 0;", "IntercepCap = 0.3;"};
    for (int k = 1; k <= 3; ++k)
      landuse[static_cast<std::size_t>(k)].ReadBlockEntry(
          cap.log(),
          std::to_string(k) +
              " veg method = VariableDayCount {\nRootDist = 1; TReduWet = 0.9; "
              "HReduDry = 3;\n" +
              lists + caps[k] + "\n}\n",
          "VariableDayCount");
    if (layers > 1) {
      multilayer.resize(2);
      multilayer[0].SetCode(1);
      std::string codes;
      for (int k = 1; k <= layers; ++k) codes += (k > 1 ? ", " : "") + std::to_string(k);
      multilayer[1].ReadBlockEntry(cap.log(), "1 stand Landuse_Layers = " + codes + "; }");
    }

    for (int k = 1; k <= layers; ++k) {
      lu.push_back(Input("landuse" + std::to_string(k), kNoCapacity));
      lai.push_back(Input("leaf_area_index" + std::to_string(k), 2));
      cover.push_back(Input("vegetation_coverage_degree" + std::to_string(k), 1));
    }
    lu.insert(lu.begin(), nullptr);
    lai.insert(lai.begin(), nullptr);
    cover.insert(cover.begin(), nullptr);
    for (int k = 0; k <= layers; ++k) {
      pt.push_back(Input("pot_transpiration" + std::to_string(k), 0));
      pie.push_back(Input("potential_InterceptionEvap" + std::to_string(k), 0));
      Input("real_transpiration" + std::to_string(k), 0);
    }
    precipitation = Input("precipitation", 0);

    SetZones(table, code_index, 2, 2);
    values.landuse_table = landuse.data();
    values.multilayer_table = layers > 1 ? multilayer.data() : nullptr;
  }
  ~interception_setup() override {
    if (model) model->ReleaseModule();
    model.reset();
    std::filesystem::current_path(old_cwd);
  }

  // Back to an empty store and no model, for the next case of a table.
  void Reset() {
    if (model) model->ReleaseModule();
    model.reset();
    FreeGrids();
    lu.clear(), lai.clear(), cover.clear(), pt.clear(), pie.clear();
    for (int i = 1; i < grid_store::kSize; ++i) store[i] = grid_record{};
  }

  // A grid registered at the first free record, value on catchment cells.
  grid Input(const std::string& name, double value) {
    grid g = Grid(value);
    g[nrows_][ncols_] = kNodata;
    return Register(name, g);
  }
  void Fill(grid g, double value) {
    for (int r = 1; r <= nrows_; ++r)
      for (int c = 1; c <= ncols_; ++c)
        if (zones[r][c] != kNodata) g[r][c] = value;
  }

  // Builds the model from the section; its error code.
  int Make(const section_options& o = {}) { return MakeFrom(SectionText(o)); }
  int MakeFrom(const std::string& text) {
    test::WriteFile(values.control_file_path, text);
    int error = -1;
    model = std::make_unique<interzeptionsmodellklasse>(error, values, registry.data(),
                                                        kStatisticsRegistryCapacity);
    return error;
  }
  // One step through its stages, as the application calls them.
  void Step(int hour) {
    model->RunStep(hour, 1, 1, 2001);
    model->EndTimeStep(hour, 1, 1, 2001);
  }
  // The values of the last line of a statistics table.
  std::vector<double> LastLine(const std::string& name) {
    model->FlushBuffers();
    std::istringstream in(test::ReadFile(cap.dir() / name));
    std::string line, last;
    while (std::getline(in, line))
      if (!line.empty()) last = line;
    std::istringstream fields(last);
    std::vector<double> v;
    std::string f;
    while (fields >> f) v.push_back(std::stod(f));
    return std::vector<double>(v.begin() + 4, v.end());  // without the date
  }

  diag_capture cap;
  std::filesystem::path old_cwd = std::filesystem::current_path();
  int layers_ = 1;
  grid zones = nullptr;
  zone_record table[3];
  int code_index[3] = {0, 1, 2};
  std::vector<landuse_entry> landuse;
  std::vector<multilayer_landuse_entry> multilayer;
  std::vector<grid> lu, lai, cover, pt, pie;
  grid precipitation = nullptr;
  std::unique_ptr<interzeptionsmodellklasse> model;
};

// --- the section, the grids and the tables -----------------------------------------

TEST_F(interception_setup, OffReadsNothingAndMakesNothing) {
  Build(2, 2, 1);
  ASSERT_EQ(MakeFrom("[interception_model]\n0\n60\n"), 0);
  EXPECT_EQ(model->GetInterceptionMethod(), 0);
  EXPECT_EQ(store.Find("throughfall0", true), 0);
  tracer_entry tracers[2];
  int error = -1;
  model->InitTracers(error, 1, tracers, registry.data(), kStatisticsRegistryCapacity);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(model->TracerCount(), 0);
  model->RunStep(1, 1, 1, 2001);
}

TEST_F(interception_setup, MakesThreeGridsAndTablesPerLayer) {
  Build(2, 2, 2);
  const int first = store.FirstFreeIndex();
  ASSERT_EQ(Make({.method = 12}), 0) << test::ReadFile(cap.dir() / "diag.xml");
  EXPECT_EQ(model->GetInterceptionMethod(), 12);
  EXPECT_EQ(model->LayerCount(), 2);
  const char* names[3] = {"interception_storage", "interception_evaporation", "throughfall"};
  const char* files[3] = {"si", "ei", "tf"};
  for (int j = 0; j <= 2; ++j)
    for (int k = 0; k < 3; ++k) {
      const int index = first + 3 * j + k;
      EXPECT_EQ(store[index].identifier, names[k] + std::to_string(j));
      const std::string layer = j == 0 ? "" : "_Layer_" + std::to_string(j);
      EXPECT_EQ(store[index].file_name, std::string(files[k]) + layer + ".asc");
      EXPECT_TRUE(std::filesystem::exists(cap.dir() / (std::string(files[k]) + layer + ".tab")));
    }
  EXPECT_EQ(test::ReadFile(cap.dir() / "ei_Layer_2.tab"),
            "YY\tMM\tDD\tHH\t\"1\"\t\"2\"\ttot_average\n"
            "interception_evaporation_in_mm_layer_2__submodel:interception_model\n"
            "--\t--\t--\t--\t0.5000000\t0.5000000\t1.0000\n");
  EXPECT_STREQ(registry[0].title,
               "interception_evaporation_in_mm_layer_0__submodel:interception_model");
  EXPECT_STREQ(registry[1].title,
               "interception_storage_in_mm_layer_0__submodel:interception_model");
  EXPECT_STREQ(registry[2].title, "throughfall_in_mm_layer_0__submodel:interception_model");
  EXPECT_EQ(model->Table(kStorageOutput, 1).Precision(), 5);
  // Start: 0 in the catchment, nodata outside.
  EXPECT_EQ(model->Storage(1)[1][1], 0.0);
  EXPECT_EQ(model->Storage(1)[2][2], kNodata);
  model->ReleaseModule();
  model.reset();
  EXPECT_EQ(store.Find("throughfall0", true), 0);
  EXPECT_EQ(store.FirstFreeIndex(), first);
}

struct section_fault {
  std::string name;
  std::string from, to;  // replaced in the section text
  int code;
  std::string fatal;  // fragment of a FATAL entry
};

TEST_F(interception_setup, BadSectionsEndWithTheirCodes) {
  const std::string good = SectionText({});
  const std::vector<section_fault> cases = {
      {"method not a number", "1 method", "one method", 17, "\"one\""},
      {"statcode missing", "tf.tab 2001 statistics", "tf.tab", 17, ""},
      {"negative hmax", "0.5 hmax", "-0.5 hmax", 17,
       "hmax -0.5 must be at least 0 and at most 10 (mm per unit of leaf area index)"},
      {"hmax of 50 mm", "0.5 hmax", "50 hmax", 17, "hmax 50 must be at least 0"},
      {"statistics name a number", "tf.tab 2001 statistics", "2001 statistics", 17,
       "holds \"2001\" where a name is due"},
      {"section ends early", "0 readgrid\n", "", 17, ""},
  };
  for (const section_fault& c : cases) {
    Build(2, 2, 1);
    std::string text = good;
    text.replace(text.find(c.from), c.from.size(), c.to);
    EXPECT_EQ(MakeFrom(text), c.code) << c.name;
    if (!c.fatal.empty()) {
      EXPECT_FALSE(cap.Find(kFatal, c.fatal).empty()) << c.name;
    }
    // Nothing is left behind in the store.
    EXPECT_EQ(store.Find("throughfall0", true), 0) << c.name;
    Reset();
  }
}

// A line missing or repeated shifts the later lines: each such section
// ends the run with 17, naming a line at or after the change.
TEST_F(interception_setup, EveryMissingOrRepeatedLineEndsTheRun) {
  const std::string good = SectionText({});
  test::ExpectEveryLineMutationRefused(cap, good, 2, 15, "[interception_model]",
                                       [&](const std::string& text) {
                                         Build(2, 2, 1);
                                         const int error = MakeFrom(text);
                                         Reset();
                                         return error;
                                       });
}

TEST_F(interception_setup, MissingGridEnds33AndFullStore12) {
  Build(2, 2, 1);
  store[store.Find("pot_transpiration1", true)] = grid_record{};
  EXPECT_EQ(Make(), 33);
  Register(store.FirstFreeIndex(), "pot_transpiration1", pt[1]);
  for (int i = 1; i < grid_store::kSize; ++i)
    if (!store[i].in_use) store[i].in_use = true;
  EXPECT_EQ(Make(), 12);
  EXPECT_FALSE(cap.Find(kFatal, "no free grid left").empty());
}

TEST_F(interception_setup, ReadgridOneStartsFromTheStorageGrids) {
  Build(2, 2, 1);
  const std::string grid2x2 =
      "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 100\nNODATA_value -9999\n";
  test::WriteFile(cap.dir() / "si.asc", grid2x2 + "0.25 0.5\n0.75 -9999\n");
  test::WriteFile(cap.dir() / "si_Layer_1.asc", grid2x2 + "0.2 0.4\n0.6 -9999\n");
  ASSERT_EQ(Make({.readgrid = 1}), 0) << test::ReadFile(cap.dir() / "diag.xml");
  EXPECT_EQ(model->Storage(0)[1][2], 0.5);
  EXPECT_EQ(model->Storage(1)[2][1], 0.6);
  model.reset();
  std::filesystem::remove(cap.dir() / "si_Layer_1.asc");
  EXPECT_EQ(Make({.readgrid = 1}), 21);
}

// A stored storage holds no more than a layer's capacity: the largest
// capacity of today's land-use table (hmax 0.5 mm per unit of leaf area,
// for the entry without its own) times its largest leaf area index (3),
// 1.5 mm here. A run of another table or hmax may have left more: taken
// with one WARNING naming the file, the cell and today's bound (the first
// step lets it fall through). Beyond what any table or hmax gives leaves
// (100 mm per unit of leaf area times a leaf area index of 100), or below
// 0, the set-up ends (22) naming the file, the cell and the bound.
TEST_F(interception_setup, StoredStorageBeyondTheTablesCapacityIsWarnedBeyondAnyRefused) {
  Build(2, 2, 1);
  const std::string grid2x2 =
      "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 100\nNODATA_value -9999\n";
  test::WriteFile(cap.dir() / "si.asc", grid2x2 + "0.25 0.5\n0.75 -9999\n");
  const struct {
    const char* value;
    int code;
    const char* said;  // in the WARNING (code 0) or the refusal; empty: no word
  } cases[] = {
      {"1.5", 0, ""},
      {"3.1", 0,
       "holds 3.1 at row 1, column 2, above 1.5 (today's land-use table and hmax give the leaves "
       "a capacity of at most 0.5 mm per unit of leaf area, times the largest leaf area index of "
       "the table, 3): the state was left by a run whose tables gave it"},
      {"10000", 0, "holds 10000 at row 1, column 2, above 1.5"},
      {"10001", kErrGridFormat,
       "holds 10001 at row 1, column 2, where interception_storage1 must be at least 0 and at "
       "most 10000 mm (the largest capacity any land-use table or hmax gives, 100 mm per unit of "
       "leaf area, times the largest leaf area index of any vegetation, 100)"},
      {"-0.1", kErrGridFormat, "holds -0.1 at row 1, column 2"},
      {"1e30", kErrGridFormat, "holds 1e+30 at row 1, column 2"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.value);
    test::WriteFile(cap.dir() / "si_Layer_1.asc",
                    grid2x2 + "0.2 " + std::string(k.value) + "\n0.6 -9999\n");
    const int code = Make({.readgrid = 1});
    model.reset();
    EXPECT_EQ(code, k.code) << test::ReadFile(cap.dir() / "diag.xml");
    if (std::string(k.said).empty()) {
      EXPECT_TRUE(cap.Find(kWarning, "si_Layer_1.asc read by").empty());
      continue;
    }
    EXPECT_EQ(cap.Find(k.code == 0 ? kWarning : kFatal, k.said).size(), 1u)
        << test::ReadFile(cap.dir() / "diag.xml");
  }
}

// --- hand cases ----------------------------------------------------------------------

// One layer, LAI 2, cover 1, hmax 0.5, 3 mm, potential transpiration 0.2.
TEST_F(interception_setup, OneLayerByHand) {
  Build(2, 2, 1);
  Fill(precipitation, 3);
  Fill(pt[1], 0.2);
  Fill(pt[0], 0.5);
  ASSERT_EQ(Make(), 0);
  Step(1);
  for (int j : {0, 1}) {
    EXPECT_NEAR(model->Throughfall(j)[1][1], 2.0, 1e-12) << j;
    EXPECT_NEAR(model->Evaporation(j)[1][1], 0.2, 1e-12) << j;
    EXPECT_NEAR(model->Storage(j)[1][1], 0.8, 1e-12) << j;
    EXPECT_NEAR(pt[j][1][1], 0.0, 1e-12) << j;  // a single layer's total is the layer
  }
  EXPECT_EQ(model->Throughfall(0)[2][2], kNodata);
  // Zones 1 (cells (1,1), (2,1)) and 2 (cell (1,2)) and the total, mean mm.
  const std::vector<double> expected = {2.0, 2.0, 2.0};
  EXPECT_EQ(LastLine("tf.tab"), expected);
}

// Two layers (LAI 2, cover 0.8; LAI 1, cover 0.5), hmax 0.5, 4 mm,
// potential transpiration 0.1 and 0.3.
TEST_F(interception_setup, TwoLayersByHand) {
  Build(2, 2, 2);
  Fill(precipitation, 4);
  Fill(cover[1], 0.8);
  Fill(lai[2], 1);
  Fill(cover[2], 0.5);
  Fill(pt[1], 0.1);
  Fill(pt[2], 0.3);
  Fill(pt[0], 0.6);
  ASSERT_EQ(Make(), 0);
  Step(1);
  const grid t1 = model->Throughfall(1), t2 = model->Throughfall(2);
  EXPECT_NEAR(t1[1][1], 3.0, 1e-12);
  EXPECT_NEAR(t2[1][1], 2.5, 1e-12);
  EXPECT_NEAR(model->Storage(1)[1][1], 0.9, 1e-12);
  EXPECT_NEAR(model->Storage(2)[1][1], 0.2, 1e-12);
  EXPECT_NEAR(model->Evaporation(1)[1][1], 0.1, 1e-12);
  EXPECT_NEAR(model->Evaporation(2)[1][1], 0.3, 1e-12);
  EXPECT_NEAR(model->Evaporation(0)[1][1], 0.4, 1e-12);
  EXPECT_NEAR(model->Throughfall(0)[1][1], 2.5, 1e-12);
  EXPECT_NEAR(model->Storage(0)[1][1], 1.1, 1e-12);
  EXPECT_NEAR(pt[1][1][1], 0.0, 1e-12);
  EXPECT_NEAR(pt[2][1][1], 0.0, 1e-12);
  EXPECT_NEAR(pt[0][1][1], 0.2, 1e-12);  // 0.6 less the 0.4 evaporated
  EXPECT_NEAR(LastLine("si_Layer_2.tab")[2], 0.2, 1e-12);
  EXPECT_NEAR(LastLine("ei.tab")[2], 0.4, 1e-12);
}

// A layer without land use lets the water from above pass: layers (LAI 2,
// cover 0.8), nodata, (LAI 1, cover 0.5), hmax 0.5, 4 mm.
TEST_F(interception_setup, ALayerWithoutLanduseLetsTheWaterPass) {
  Build(2, 2, 3);
  Fill(precipitation, 4);
  Fill(cover[1], 0.8);
  Fill(lu[2], kNodata);
  Fill(lai[3], 1);
  Fill(cover[3], 0.5);
  ASSERT_EQ(Make({.method = 3}), 0);  // no evaporation
  Step(1);
  EXPECT_NEAR(model->Throughfall(1)[1][1], 3.0, 1e-12);
  EXPECT_EQ(model->Throughfall(2)[1][1], 0.0);
  EXPECT_EQ(model->Storage(2)[1][1], 0.0);
  EXPECT_NEAR(model->Storage(3)[1][1], 0.5, 1e-12);  // capacity 0.5 x 1
  EXPECT_NEAR(model->Throughfall(3)[1][1], 2.5, 1e-12);
  EXPECT_NEAR(model->Throughfall(0)[1][1], 2.5, 1e-12);
  EXPECT_NEAR(model->Storage(0)[1][1], 1.5, 1e-12);
  // The lowest layer without land use: the cell's throughfall is what the
  // layer above let through.
  Fill(lu[3], kNodata);
  Step(2);
  EXPECT_NEAR(model->Throughfall(0)[1][1], 4.0, 1e-12);  // layer 1 is full
  EXPECT_EQ(model->Storage(3)[1][1], 0.0);
}

struct edge_case {
  std::string name;
  int method;
  int landuse;
  double cover;
  double glacier;  // -1: no glacier grid
  // after two steps of 1 mm (potential transpiration 0.1 and interception
  // evaporation 0.05 per step) on cell (1,1)
  double storage, evaporation, throughfall0, throughfall1;
  double table_throughfall;  // zone 1 mean of "throughfall0" in the second step
};

TEST_F(interception_setup, EdgeCasesOfOneLayer) {
  // LAI 2: capacity 1 by hmax, 0.6 by the entry's 0.3, 0 by the entry's 0.
  const std::vector<edge_case> cases = {
      {"capacity 0: all throughfall", 1, kZeroCapacity, 1, -1, 0, 0, 1, 1, 1},
      {"entry capacity", 3, kOwnCapacity, 1, -1, 0.6, 0, 1, 1, 1},
      {"cover 0: storage only evaporates", 1, kNoCapacity, 0, -1, 0, 0, 1, 1, 1},
      {"other code: fills and stays", 5, kNoCapacity, 1, -1, 1, 0, 1, 1, 1},
      {"method 2", 2, kNoCapacity, 1, -1, 0.95, 0.05, 0.95, 0.95, 0.95},
      {"glacier share 0.5", 1, kNoCapacity, 1, 0.5, 0.9, 0.1, 0.9, 0.9, 0.45},
      {"glacier 0.99999, code 1", 1, kNoCapacity, 1, 0.99999, 0, 0, 0, 0, 0},
      {"glacier 0.99999, code 11", 11, kNoCapacity, 1, 0.99999, 0, 0, 1, 0, 1e-5},
      {"whole glacier, code 1", 1, kNoCapacity, 1, 1.0, 0, 0, 0, 0, 0},
      {"whole glacier, code 11", 11, kNoCapacity, 1, 1.0, 0, 0, 1, 0, 0},
      {"glacier share above 1", 12, kNoCapacity, 1, 3.0, 0, 0, 1, 0, 0},
  };
  for (const edge_case& c : cases) {
    Build(2, 2, 1);
    Fill(precipitation, 1);
    Fill(lu[1], c.landuse);
    Fill(cover[1], c.cover);
    if (c.glacier >= 0) Fill(Input("GlacierizedCells", 0), c.glacier);
    ASSERT_EQ(Make({.method = c.method}), 0) << c.name;
    for (int hour : {1, 2}) {
      Fill(pt[1], 0.1);
      Fill(pie[1], 0.05);
      Step(hour);
    }
    EXPECT_NEAR(model->Storage(0)[1][1], c.storage, 1e-12) << c.name;
    EXPECT_NEAR(model->Evaporation(0)[1][1], c.evaporation, 1e-12) << c.name;
    EXPECT_NEAR(model->Throughfall(0)[1][1], c.throughfall0, 1e-12) << c.name;
    EXPECT_NEAR(model->Throughfall(1)[1][1], c.throughfall1, 1e-12) << c.name;
    EXPECT_NEAR(LastLine("tf.tab")[0], c.table_throughfall, 1e-5) << c.name;
    EXPECT_GE(pt[1][1][1], 0.0) << c.name;
    Reset();
  }
}

// A missing input, a cover beyond 1 and a missing leaf area neither make
// nor lose water: read as no water, full cover and no leaves.
TEST_F(interception_setup, CorruptValuesAreReadAsNoWaterAndNoLeaves) {
  Build(2, 2, 1);
  Fill(precipitation, 3);
  precipitation[1][1] = kNodata;
  cover[1][1][2] = 1.7;
  lai[1][2][1] = kNodata;
  ASSERT_EQ(Make({.method = 3}), 0);
  Step(1);
  EXPECT_EQ(model->Storage(0)[1][1], 0.0);
  EXPECT_EQ(model->Throughfall(0)[1][1], 0.0);
  EXPECT_NEAR(model->Storage(0)[1][2], 1.0, 1e-12);
  EXPECT_NEAR(model->Throughfall(0)[1][2], 2.0, 1e-12);
  EXPECT_EQ(model->Storage(0)[2][1], 0.0);
  EXPECT_NEAR(model->Throughfall(0)[2][1], 3.0, 1e-12);
  test::ExpectBalanceCloses(*model->Balance(), 1e-9);
}

// Statcodes below 1001 make no tables; the grids are computed all the same.
TEST_F(interception_setup, NoTablesWithStatcodeZero) {
  Build(2, 2, 2);
  Fill(precipitation, 3);
  ASSERT_EQ(Make({.statcode = 0}), 0);
  Step(1);
  model->FlushBuffers();
  EXPECT_NEAR(model->Throughfall(0)[1][1], 1.0, 1e-12);  // two full layers of 1 mm
  for (const char* name : {"tf.tab", "ei.tab", "si_Layer_2.tab"})
    EXPECT_FALSE(std::filesystem::exists(cap.dir() / name)) << name;
  EXPECT_EQ(registry[0].title, nullptr);
}

// --- water balance, limits and threads -------------------------------------------------

// Inputs that change from cell to cell and step to step.
double Pattern(int r, int c, int step, double scale) {
  return scale * (0.5 + 0.5 * std::sin(0.7 * r + 1.3 * c + 2.1 * step));
}

struct balance_case {
  std::string name;
  int layers;
  int method;
  bool nodata_layer;
  bool glacier;
};

TEST_F(interception_setup, WaterBalanceClosesPerCellAndRun) {
  const std::vector<balance_case> cases = {
      {"one layer", 1, 1, false, false},
      {"one layer, glacier shares, before snow", 1, 11, false, true},
      {"three layers", 3, 2, false, false},
      {"three layers, nodata layer, glacier shares", 3, 12, true, true},
  };
  for (const balance_case& c : cases) {
    Build(6, 5, c.layers);
    for (int k = 1; k <= c.layers; ++k) {
      for (int r = 1; r <= 6; ++r)
        for (int col = 1; col <= 5; ++col) {
          lai[k][r][col] = 4 * Pattern(r, col, k, 1);
          cover[k][r][col] = Pattern(r, col, k + 5, 1);
          lu[k][r][col] = 1 + (r + col + k) % 3;
        }
    }
    if (c.nodata_layer) lu[2][2][3] = lu[2][4][1] = kNodata;
    if (c.glacier) {
      grid g = Input("GlacierizedCells", 0);
      g[1][1] = 1.0, g[1][2] = 0.99999, g[2][2] = 0.3, g[3][3] = 0.999995;
    }
    ASSERT_EQ(Make({.method = c.method}), 0) << c.name;
    for (int step = 1; step <= 24; ++step) {
      for (int r = 1; r <= 6; ++r)
        for (int col = 1; col <= 5; ++col) {
          if (zones[r][col] == kNodata) continue;
          precipitation[r][col] = step % 5 == 0 ? 0 : Pattern(r, col, step, 6);
          double total = 0;
          for (int k = 1; k <= c.layers; ++k) {
            pt[k][r][col] = Pattern(r, col, step + k, 0.4);
            pie[k][r][col] = Pattern(r, col, step + 2 * k, 0.3);
            total += pt[k][r][col];
          }
          pt[0][r][col] = total + 0.1;
        }
      Step(step);
      for (int r = 1; r <= 6; ++r)
        for (int col = 1; col <= 5; ++col) {
          if (zones[r][col] == kNodata) continue;
          for (int k = 0; k <= c.layers; ++k) {
            ASSERT_GE(pt[k][r][col], 0.0) << c.name;
            ASSERT_GE(model->Storage(k)[r][col], 0.0) << c.name;
            ASSERT_GE(model->Evaporation(k)[r][col], 0.0) << c.name;
          }
        }
    }
    test::ExpectBalanceCloses(*model->Balance(), 1e-9);
    EXPECT_GT(model->Balance()->Report().run.out, 0.0) << c.name;
    Reset();
  }
}

// Grids and tables bitwise the same on 1 and 8 threads, on a grid large
// enough to be shared.
TEST_F(interception_setup, SameResultsOnOneAndEightThreads) {
  std::map<int, std::vector<double>> grids;
  std::map<int, std::string> tables;
  for (int threads : {1, 8}) {
    Build(160, 160, 3);
    for (int k = 1; k <= 3; ++k)
      for (int r = 1; r <= 160; ++r)
        for (int c = 1; c <= 160; ++c) {
          lai[k][r][c] = 4 * Pattern(r, c, k, 1);
          cover[k][r][c] = Pattern(r, c, k + 5, 1);
          if ((r * c + k) % 17 == 0) lu[k][r][c] = kNodata;
        }
    grid g = Input("GlacierizedCells", 0);
    for (int r = 1; r <= 160; r += 7) g[r][r % 160 + 1] = 0.1 * (r % 11);
    ASSERT_EQ(Make({.method = 12}), 0);
    omp_set_num_threads(threads);
    for (int step = 1; step <= 3; ++step) {
      for (int r = 1; r <= 160; ++r)
        for (int c = 1; c <= 160; ++c)
          if (zones[r][c] != kNodata) {
            precipitation[r][c] = Pattern(r, c, step, 5);
            for (int k = 0; k <= 3; ++k) {
              pt[k][r][c] = Pattern(r, c, step + k, 0.3);
              pie[k][r][c] = Pattern(r, c, step - k, 0.2);
            }
          }
      Step(step);
    }
    omp_set_num_threads(2);
    std::vector<double>& v = grids[threads];
    for (int j = 0; j <= 3; ++j)
      for (int r = 1; r <= 160; ++r)
        for (int c = 1; c <= 160; ++c) {
          v.push_back(model->Storage(j)[r][c]);
          v.push_back(model->Evaporation(j)[r][c]);
          v.push_back(model->Throughfall(j)[r][c]);
          v.push_back(pt[j][r][c]);
        }
    model->ReleaseModule();
    model.reset();
    for (const char* name : {"tf.tab", "ei_Layer_2.tab", "si_Layer_3.tab"})
      tables[threads] += test::ReadFile(cap.dir() / name);
    Reset();
  }
  EXPECT_TRUE(grids[1] == grids[8]);
  EXPECT_EQ(tables[1], tables[8]);
  EXPECT_NE(tables[1].find("2001\t 1\t 1\t 3\t"), std::string::npos);  // three steps written
}

// --- tracers ---------------------------------------------------------------------------

tracer_entry Tracer(const char* id, int evaporating) {
  tracer_entry e;
  std::snprintf(e.id, sizeof e.id, "%s", id);
  e.evaporating = evaporating;
  e.max_conc = 100;
  e.path = "";
  e.statext = "tab";
  e.gridext = "asc";
  e.statcode = 2001;
  return e;
}

// One layer, LAI 2, cover 0.5, hmax 0.5 (capacity 1), 0.4 mm stored at
// concentration 10, 2 mm in at concentration 4: 1 mm falls through, 1 mm
// enters, 0.4 overflows.
TEST_F(interception_setup, TracersThroughASingleLayer) {
  Build(2, 2, 1);
  Fill(precipitation, 2);
  Fill(cover[1], 0.5);
  grid input_salt = Input("concflux_tracer_1_input", 4);
  grid input_cl = Input("concflux_tracer_2_irrigation", 4);
  (void)input_salt;
  (void)input_cl;
  ASSERT_EQ(Make({.method = 3}), 0);
  Fill(model->Storage(1), 0.4);
  tracer_entry tracers[3] = {tracer_entry{}, Tracer("sal", 1), Tracer("cl_", 0)};
  int error = -1;
  model->InitTracers(error, 2, tracers, registry.data(), kStatisticsRegistryCapacity);
  ASSERT_EQ(error, 0);
  Fill(model->Tracer(1).store, 10);
  Fill(model->Tracer(2).store, 10);  // a mass: 10 units in 0.4 mm
  Step(1);
  EXPECT_NEAR(model->Storage(1)[1][1], 1.0, 1e-12);
  EXPECT_NEAR(model->Throughfall(1)[1][1], 1.4, 1e-12);
  // Evaporating: storage mixed (10 x 0.4 + 4 x 1) / 1.4; the overflow
  // leaves at that concentration, mixed with the 1 mm at 4.
  const double mixed = (10 * 0.4 + 4 * 1.0) / 1.4;
  EXPECT_NEAR(model->Tracer(1).store[1][1], mixed, 1e-12);
  EXPECT_NEAR(model->Tracer(1).flux[1][1], (mixed * 0.4 + 4 * 1.0) / 1.4, 1e-12);
  // Mass: 10 + 4 x 1 stored, the overflow takes 0.4 / 1.4 of it.
  const double mass = 10 + 4.0;
  const double leaving = 0.4 / 1.4 * mass;
  EXPECT_NEAR(model->Tracer(2).store[1][1], mass - leaving, 1e-12);
  EXPECT_NEAR(model->Tracer(2).flux[1][1], (4 * 1.0 + leaving) / 1.4, 1e-12);
  // The evaporating tracer's table weighs by the storage: all cells alike.
  EXPECT_NEAR(LastLine("salinter.tab")[2], mixed, 1e-5);
  model->ReleaseTracers();
  EXPECT_EQ(store.Find("concstor_tracer_1_interception_model", true), 0);
}

TEST_F(interception_setup, TracerWithoutInputGridEnds33) {
  Build(2, 2, 1);
  ASSERT_EQ(Make(), 0);
  tracer_entry tracers[2] = {tracer_entry{}, Tracer("sal", 0)};
  int error = -1;
  model->InitTracers(error, 1, tracers, registry.data(), kStatisticsRegistryCapacity);
  EXPECT_EQ(error, 33);
  model->ReleaseTracers();
}

}  // namespace
}  // namespace tavro
