// RegionalSuperposition and cSuperposition on a 3 x 4 grid: the mixtures by
// region and region layer (hand-computed values), the checks of the section
// and its blocks with their codes and FATAL entries, the output grid with
// its write code and statistics, the guarded rank lookup, the nodata count,
// and the thread count.
#include "meteo/regsuper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "core/diaglog.h"
#include "core/gridstore.h"
#include "core/zonerec.h"
#include "core/zonestat.h"
#include "support/diag_capture.h"
#include "support/module_world.h"
#include "support/test_support.h"

namespace tavro::test {
namespace {

constexpr double kNodata = -9999;

// A test builds the fixture, adds its grids, writes a section and then calls Make. The module is
// declared after the fixture in each test, so it is destroyed first, while the arrays and the log
// it was given still exist.
class superposition_fixture : public module_world {
 public:
  // Open is called here in the body because it needs cap, a member of this class that is
  // constructed only after the base part.
  superposition_fixture(int rows = 3, int cols = 4) {
    Open(rows, cols, cap.log(), cap.dir().path(), "RegionalSuperposition");
    values.control_file_path = dir_text + "control.$$$";
    values.end = model_date{24, 2, 1, 2001};
    // One zone, code 1, all cells weighing 1.
    zone_table[0] = zone_record{0, 0, 0, 1.0, 0};
    zone_table[1] = zone_record{0, 0, 1, 1.0, 0};
    SetZones(zone_table, code_index, 1, 1);
    // The zone grid must be added first: it takes record 1 of the store, and AddTwoRegions reaches
    // it by that number to cut a cell out of the catchment.
    Add("zonegrid", [](int, int) { return 1.0; });
  }

  // Registers a grid of the given cell values in the next free record.
  template <typename F>
  grid Add(const std::string& identifier, F value) {
    // Records fill in call order, so the numbers in the tests follow from the Add calls: the zone
    // grid takes 1, the six grids of AddTwoRegions take 2 to 7, and 8 is the next free one.
    const int index = store.FirstFreeIndex();
    grid g = Grid(value);
    Register(index, identifier, g);
    store[index].file_name = identifier + ".asc";
    return g;
  }
  // The cells are listed row by row, while grids count rows and columns from 1. With 4 columns,
  // cell (2,3) is element 1 * 4 + 2 = 6. The list must hold rows * columns values, since the
  // access is unchecked.
  grid Add(const std::string& identifier, const std::vector<double>& cells) {
    return Add(identifier, [&](int r, int c) {
      return cells[static_cast<std::size_t>((r - 1) * ncols_ + (c - 1))];
    });
  }

  // The section with the module header and text behind it.
  void Section(const std::string& text, int flow = 1) {
    WriteFile(values.control_file_path, "[RegionalSuperposition]\n" + std::to_string(flow) +
                                            "    flow control\n60    time step\n" + text +
                                            "[next_section]\n0\n");
  }

  // The region count, ranks and largest code are passed as they stand at the call, so a test that
  // changes them must do so before it. The module is returned even when the set-up failed; code
  // tells the two apart.
  std::unique_ptr<RegionalSuperposition> Make() {
    // Starting from -1 keeps a constructor that never sets the code from passing as success, which
    // is 0.
    int error = -1;
    auto m = std::make_unique<RegionalSuperposition>(error, values, registry.data(),
                                                     kStatisticsRegistryCapacity, region_count,
                                                     ranks.data(), largest_code);
    code = error;
    return m;
  }

  // The FATAL entries, one text.
  std::string Fatal() const {
    std::string out;
    for (const auto& e : cap.Entries())
      if (e.level == kFatal) out += e.text + "\n";
    return out;
  }
  // True when a FATAL entry holds every fragment.
  bool FatalHas(const std::vector<std::string>& fragments) const {
    for (const auto& e : cap.Entries()) {
      if (e.level != kFatal) continue;
      bool all = true;
      // The entries hold escaped text, so a fragment with quotes, such as the weight "nan", is
      // found only after the same escaping.
      for (const auto& f : fragments) all = all && e.text.find(EscapeXmlText(f)) != std::string::npos;
      if (all) return true;
    }
    return false;
  }

  std::string Path(const std::string& name) const { return dir_text + name; }

  diag_capture cap;
  zone_record zone_table[2];
  int code_index[2] = {0, 1};
  // Regions 3 and 7 of "regression_regions".
  int region_count = 2;
  int largest_code = 7;
  // Indexed by region code, with the rank counted from 1 as value and 0 for a code without region:
  // code 3 has rank 1, code 7 rank 2. It needs largest_code + 1 entries, here 8.
  std::vector<int> ranks{0, 0, 0, 1, 0, 0, 0, 2};
  int code = -1;
};

// Regions 3 and 7; the cells (1,2) and (2,3) lie in a transition with a
// second region layer, (3,4) is outside the catchment.
void AddTwoRegions(superposition_fixture& f) {
  f.Add("regression_regions", {3, 3, 3, 7, 3, 3, 7, 7, 3, 7, 7, kNodata});
  // Cell (3,1) lies inside the catchment but has nodata in this layer. With weight 0 in the second
  // layer it must still give the plain 14 of region 3, just as the cells holding 0 do.
  f.Add("regression_regions2", {0, 7, 0, 0, 0, 0, 3, 0, kNodata, 0, 0, kNodata});
  // The two weight grids sum to 1 in each cell of the catchment, so the mixture stays a weighted
  // mean of the regional values.
  f.Add("regression_weights1", {1, 0.7, 1, 1, 1, 1, 0.5, 1, 1, 1, 1, kNodata});
  f.Add("regression_weights2", {0, 0.3, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, kNodata});
  f.Add("a", [](int, int) { return 10.0; });
  f.Add("b", [](int, int) { return 20.0; });
  // Nodata in the zone grid is what takes cell (3,4) out of the computation.
  f.store[1].data[3][4] = kNodata;  // zone grid
}

// The tail carries the closing brace of the block, so a test that passes its own tail to Block has
// to close it too.
const std::string kTail =
    "outputgrid = mix.asc; writecode = 0; outputtable = mix.stat; statcode = 0;\n}\n";

std::string Block(const std::string& regions_a, const std::string& weights_a,
                  const std::string& regions_b, const std::string& weights_b,
                  const std::string& tail = kTail) {
  // The first line is 22 characters long with its line break; the case with too few blocks cuts it
  // off by that number and puts another count in front. The inputs are fixed to a and b, the names
  // AddTwoRegions registers.
  return "NumberOfEntities = 1;\nmix {\n  entityinputgrid = a;\n  regions = " + regions_a +
         ";\n  weights = " + weights_a + ";\n  entityinputgrid = b;\n  regions = " + regions_b +
         ";\n  weights = " + weights_b + ";\n  " + tail;
}

// Region 3 takes 0.6 a + 0.4 b = 14, region 7 takes 0.3 a + 0.7 b = 17
// (a = 10, b = 20); the transition cell 0.7/0.3 gives 0.7 * 14 + 0.3 * 17 =
// 14.9, the one 0.5/0.5 gives 15.5; the cell outside keeps nodata.
const double kExpected[3][4] = {
    {14.0, 14.9, 14.0, 17.0}, {14.0, 14.0, 15.5, 17.0}, {14.0, 17.0, 17.0, kNodata}};

// Grids count from 1 and the expected table from 0, hence the shift. The nodata cell is compared
// like the others, so it must still hold -9999 after the step.
void ExpectMixture(grid out) {
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 4; ++c)
      EXPECT_NEAR(out[r][c], kExpected[r - 1][c - 1], 1e-12) << "row " << r << ", column " << c;
}

TEST(superposition_kernels, RankAndCodeOfARegionLayerCell) {
  const int ranks[] = {0, 0, 0, 1, 0, 0, 0, 2};
  EXPECT_EQ(RegionRank(ranks, 7, 3), 1);
  EXPECT_EQ(RegionRank(ranks, 7, 7), 2);
  // Code 5 lies within the table but has no region, so it gives the same 0 as the codes outside
  // the table.
  EXPECT_EQ(RegionRank(ranks, 7, 5), 0);
  EXPECT_EQ(RegionRank(ranks, 7, 8), 0);   // beyond the table
  EXPECT_EQ(RegionRank(ranks, 7, -1), 0);  // below it
  EXPECT_EQ(RegionRank(nullptr, 7, 3), 0);
  // The fraction is cut off towards zero, so 7.9 becomes 7 and -0.5 becomes 0.
  EXPECT_EQ(RegionLayerCode(7.9), 7);
  EXPECT_EQ(RegionLayerCode(-0.5), 0);
  EXPECT_EQ(RegionLayerCode(kNodata), -9999);
  // Converting NaN or a value beyond the int range is undefined in C++, so these give the fixed
  // code -1, for which the rank lookup returns 0.
  EXPECT_EQ(RegionLayerCode(std::nan("")), -1);
  EXPECT_EQ(RegionLayerCode(1e300), -1);
  // Blanks, tabs, commas and line breaks all separate, and separators at either end add no empty
  // entries.
  EXPECT_EQ(SplitListValue(" 3,7\t 9\n"), (std::vector<std::string>{"3", "7", "9"}));
}

TEST(superposition, MixesTheInputsByRegionAndRegionLayer) {
  superposition_fixture f;
  AddTwoRegions(f);
  f.Section(Block("3 7", "0.6 0.3", "3 7", "0.4 0.7"));
  auto m = f.Make();
  // A failed set-up must stop the test here, because the lines below index the first block without
  // a check.
  ASSERT_EQ(f.code, 0) << f.Fatal();
  ASSERT_EQ(m->Blocks().size(), 1u);
  const cSuperposition& b = *m->Blocks()[0];
  EXPECT_EQ(b.BlockName(), "mix");
  EXPECT_EQ(b.LayerCount(), 2);
  // Before the first step: 0 inside, nodata outside.
  EXPECT_EQ(b.OutputGrid()[1][1], 0.0);
  EXPECT_EQ(b.OutputGrid()[3][4], kNodata);
  // Registered under the block name in the first free record.
  EXPECT_EQ(b.OutputIndex(), 8);
  EXPECT_EQ(f.store[8].identifier, "mix");
  EXPECT_EQ(f.store[8].file_name, "mix.asc");
  // This compares the handles and not the cells: the store record and the block share one grid, so
  // other users of the record see each step's result without a copy.
  EXPECT_EQ(f.store[8].data, b.OutputGrid());
  // The arguments are hour, day, month and year.
  m->RunStep(1, 2, 1, 2001);
  ExpectMixture(b.OutputGrid());
  EXPECT_EQ(b.NodataInputCells(), 0);
  // Releasing frees the store record, so the output grid is read only before this call.
  m->ReleaseModule();
  EXPECT_FALSE(f.store[8].in_use);
}

// The statements may leave out the blanks; lists may use commas.
TEST(superposition, StatementsWithoutBlanksReadAlike) {
  superposition_fixture f;
  AddTwoRegions(f);
  f.Section(
      "NumberOfEntities=1;\nmix{entityinputgrid=a;regions=3,7;weights=0.6,0.3;\n"
      "entityinputgrid=b;regions=3 7;weights=0.4 0.7;outputgrid=mix.asc;writecode=0;"
      "outputtable=mix.stat;statcode=0;}\n");
  auto m = f.Make();
  ASSERT_EQ(f.code, 0) << f.Fatal();
  const cSuperposition& b = *m->Blocks()[0];
  EXPECT_EQ(b.OutputFileName(), "mix.asc");
  EXPECT_EQ(b.WriteCode(), 0);
  m->RunStep(1, 2, 1, 2001);
  ExpectMixture(b.OutputGrid());
}

// Three regions 1, 2, 5 with three layers: a cell in 1 (0.5), 2 (0.3) and
// 5 (0.2) with a weighted 1 0 0.5 and b 0 1 0.5 gives
// 0.5 * 10 + 0.3 * 20 + 0.2 * 15 = 14.
TEST(superposition, ThreeRegionLayers) {
  superposition_fixture f(1, 2);
  // These three values belong together and replace those for regions 3 and 7: codes 1, 2 and 5 get
  // ranks 1, 2 and 3, and the table ends at code 5. They must be set before Make.
  f.region_count = 3;
  f.largest_code = 5;
  f.ranks = {0, 1, 2, 0, 0, 3};
  // Cell (1,2) lies in region 5 alone with weight 1, so it gives 0.5 * 10 + 0.5 * 20 = 15 and
  // shows that the empty layers 2 and 3 add nothing.
  f.Add("regression_regions", {1, 5});
  f.Add("regression_regions2", {2, 0});
  f.Add("regression_regions3", {5, 0});
  f.Add("regression_weights1", {0.5, 1});
  f.Add("regression_weights2", {0.3, 0});
  f.Add("regression_weights3", {0.2, 0});
  f.Add("a", [](int, int) { return 10.0; });
  f.Add("b", [](int, int) { return 20.0; });
  f.Section("NumberOfEntities = 1;\nmix {\n entityinputgrid = a; regions = 1 2 5; weights = 1 0 "
            "0.5;\n entityinputgrid = b; regions = 1 2 5; weights = 0 1 0.5;\n" + kTail);
  auto m = f.Make();
  ASSERT_EQ(f.code, 0) << f.Fatal();
  EXPECT_EQ(m->Blocks()[0]->LayerCount(), 3);
  m->RunStep(1, 2, 1, 2001);
  EXPECT_NEAR(m->Blocks()[0]->OutputGrid()[1][1], 14.0, 1e-12);
  EXPECT_NEAR(m->Blocks()[0]->OutputGrid()[1][2], 15.0, 1e-12);
}

// Every malformed section ends with its code and a FATAL entry that names
// what is wrong.
TEST(superposition, RefusesMalformedSections) {
  // Each case gives the section text, the expected code and fragments that must all occur in one
  // FATAL entry. Among the codes, 134 stands for faulty region lists, 135 for faulty weights, 133
  // for the missing keyword, 33 for a missing input grid and 17 for other unreadable entries.
  const struct {
    const char* name;
    std::string text;
    int code;
    std::vector<std::string> fatal;
  } cases[] = {
      {"no NumberOfEntities", "mix {\n}\n", 133,
       {"could not read \"NumberOfEntities\" keyword in section [RegionalSuperposition]"}},
      {"NumberOfEntities not a number", "NumberOfEntities = two;\n", 17,
       {"NumberOfEntities", "two"}},
      {"regions in the wrong order", Block("7 3", "0.6 0.3", "3 7", "0.4 0.7"), 134,
       {"error reading regions in RegionalSuperposition entity: mix, inputgrid a",
        "region on position 1 in the region list should have value 3\nbut was read as 7",
        "All regions must be listet in ascending order here",
        "regardless of their actual weight for this superposition instance"}},
      {"a code without region", Block("3 7", "0.6 0.3", "3 5", "0.4 0.7"), 134,
       {"inputgrid b\nregion on position 2 was read as 5",
        "There is now region with this code in the region grid",
        "regardless of their actual weight"}},
      {"too few regions", Block("3", "0.6 0.3", "3 7", "0.4 0.7"), 134,
       {"The number of regions here (1) does not equal the number of\nregions in the regiongrid "
        "(2)"}},
      {"a region code that is no number", Block("3 x", "0.6 0.3", "3 7", "0.4 0.7"), 134,
       {"region code \"x\" is not a whole number"}},
      {"too few weights", Block("3 7", "0.6", "3 7", "0.4 0.7"), 135,
       {"error reading weights for regions in RegionalSuperposition entity: mix, inputgrid a",
        "The number of regions (2) does not equal the number of weights (1)"}},
      {"weights that do not sum to 1", Block("3 7", "0.6 0.3", "3 7", "0.4 0.6"), 135,
       {"error reading weights for regions in RegionalSuperposition\nentity: mix\nregion 2: The "
        "sum of all weights is not 1.0 but 0.9"}},
      {"no entity", "NumberOfEntities = 1;\nmix {\n" + kTail, 135,
       {"region 1: The sum of all weights is not 1.0 but 0"}},
      {"a weight that is no number", Block("3 7", "0.6 nan", "3 7", "0.4 0.7"), 135,
       {"the weight \"nan\" is not a finite number"}},
      {"no weights statement", "NumberOfEntities = 1;\nmix {\n entityinputgrid = a; regions = 3 7;"
                               "\n entityinputgrid = b; regions = 3 7; weights = 1 1;\n" + kTail,
       135, {"inputgrid a\nthe entity has no \"weights = ...;\" statement"}},
      {"a missing input grid", [] {
         // Renames the second input to c, which is not registered. The first "= b" in the text is
         // that of the entityinputgrid statement.
         std::string t = Block("3 7", "0.6 0.3", "3 7", "0.4 0.7");
         return t.replace(t.find("= b"), 3, "= c");
       }(),
       33, {"c"}},
      {"a writecode that is no number",
       Block("3 7", "0.6 0.3", "3 7", "0.4 0.7",
             "outputgrid = mix.asc; writecode = one; outputtable = mix.stat; statcode = 0;\n}\n"),
       17, {"block mix: the writecode \"one\" is not a whole number"}},
      {"no outputgrid",
       Block("3 7", "0.6 0.3", "3 7", "0.4 0.7",
             "writecode = 0; outputtable = mix.stat; statcode = 0;\n}\n"),
       17, {"no file name in a \"outputgrid = <file>;\" statement"}},
      {"fewer blocks than announced",
       "NumberOfEntities = 2;\n" + Block("3 7", "0.6 0.3", "3 7", "0.4 0.7").substr(22), 17,
       {"section [RegionalSuperposition]", "the section ends after 1 of the 2 superposition "
                                           "blocks"}},
      {"a block without its }", "NumberOfEntities = 1;\nmix {\n entityinputgrid = a;\n", 17,
       {"the section ends after 0 of the 1 superposition blocks", "block 1 lacks its \"}\""}},
  };
  for (const auto& c : cases) {
    // A new fixture for each case keeps log entries and store records of one case from satisfying
    // the checks of the next.
    superposition_fixture f;
    AddTwoRegions(f);
    f.Section(c.text);
    // The module is kept alive until the end of the pass, so the records found free below were
    // given back by the failed set-up and not by the destructor.
    auto m = f.Make();
    EXPECT_EQ(f.code, c.code) << c.name << "\n" << f.Fatal();
    EXPECT_TRUE(f.FatalHas(c.fatal)) << c.name << "\n" << f.Fatal();
    // What the failed block had made is given back.
    for (int i = 8; i < 11; ++i) EXPECT_FALSE(f.store[i].in_use) << c.name;
  }
}

// Every entity's lists are checked, each fault logged, the first one's code
// thrown; a full grid store ends the set-up with 12, logged as FATAL too.
TEST(superposition, LogsEveryBadListAndAFullStore) {
  superposition_fixture f;
  AddTwoRegions(f);
  // Input a has its regions in the wrong order (134) and input b has one weight for two regions
  // (135). Both must be logged, while 134 is returned because a comes first.
  f.Section(Block("7 3", "0.6 0.3", "3 7", "0.4"));
  f.Make();
  EXPECT_EQ(f.code, 134);
  EXPECT_TRUE(f.FatalHas({"inputgrid a\nregion on position 1"})) << f.Fatal();
  EXPECT_TRUE(f.FatalHas({"inputgrid b\nThe number of regions (2) does not equal the number of "
                          "weights (1)"}))
      << f.Fatal();

  superposition_fixture g;
  AddTwoRegions(g);
  // Marks the remaining records as used, after the inputs have taken theirs. The lists are valid,
  // so the only thing left to fail is the record for the output grid.
  for (int i = g.store.FirstFreeIndex(); i < kGridStoreSize; ++i) g.store[i].in_use = true;
  g.Section(Block("3 7", "0.6 0.3", "3 7", "0.4 0.7"));
  g.Make();
  EXPECT_EQ(g.code, 12);
  EXPECT_TRUE(g.FatalHas({"no free grid anymore, allowed number of grids is 1000!"})) << g.Fatal();
}

// A weight sum within 1e-4 of 1 is accepted.
TEST(superposition, AcceptsWeightSumsWithinTheTolerance) {
  superposition_fixture f;
  AddTwoRegions(f);
  // Region 3 sums to 0.6 + 0.40009 = 1.00009 and region 7 to 0.3 + 0.69991 = 0.99991, so both
  // sides of the tolerance are tried just inside it.
  f.Section(Block("3 7", "0.6 0.3", "3 7", "0.40009 0.69991"));
  f.Make();
  EXPECT_EQ(f.code, 0) << f.Fatal();
  superposition_fixture g;
  AddTwoRegions(g);
  // Region 3 now sums to 1.00011, just outside the tolerance, while region 7 sums to 1 and cannot
  // be the cause of the refusal.
  g.Section(Block("3 7", "0.6 0.3", "3 7", "0.40011 0.7"));
  g.Make();
  EXPECT_EQ(g.code, 135);
}

TEST(superposition, WarnsAboutUnknownStatements) {
  superposition_fixture f;
  AddTwoRegions(f);
  f.Section(Block("3 7", "0.6 0.3", "3 7", "0.4 0.7",
                  "outputgrid = mix.asc; writecode = 0; colour = red; outputtable = mix.stat; "
                  "statcode = 0;\n}\n"));
  f.Make();
  EXPECT_EQ(f.code, 0) << f.Fatal();
  const auto w = f.cap.Find(kWarning, "unknown key \"colour\" is ignored");
  ASSERT_EQ(w.size(), 1u);
  EXPECT_NE(w[0].text.find("line 12"), std::string::npos) << w[0].text;
  EXPECT_NE(w[0].text.find("block mix"), std::string::npos) << w[0].text;
}

// Without flow control nothing is read and nothing registered.
TEST(superposition, SwitchedOffHoldsNoBlocks) {
  superposition_fixture f;
  AddTwoRegions(f);
  // This text would fail as a section without NumberOfEntities if it were read, so code 0 shows
  // that the reader stopped at the flow control.
  f.Section("this is not read\n", 0);
  auto m = f.Make();
  EXPECT_EQ(f.code, 0);
  EXPECT_TRUE(m->Blocks().empty());
  EXPECT_EQ(f.store.FirstFreeIndex(), 8);
  // Both calls must also work on a module without blocks.
  m->RunStep(1, 2, 1, 2001);
  m->WriteOutputs();
}

// A computed cell whose region layer holds a code without region has no
// weight to take: the step ends with 134 naming the cell, layer and code.
TEST(superposition, ACellWithoutRegionEndsTheStep) {
  for (int layer : {1, 2}) {
    superposition_fixture f;
    AddTwoRegions(f);
    f.Section(Block("3 7", "0.6 0.3", "3 7", "0.4 0.7"));
    auto m = f.Make();
    ASSERT_EQ(f.code, 0) << f.Fatal();
    const int index = f.store.Find(layer == 1 ? "regression_regions" : "regression_regions2", true);
    // The grid is changed after the set-up, so only the step can notice it. Cell (2,3) weighs 0.5
    // in both layers, which makes the code matter in either one. Code 5 is inside the rank table
    // but has rank 0.
    f.store[index].data[2][3] = 5;
    EXPECT_EQ(ThrownCode([&] { m->RunStep(1, 2, 1, 2001); }), 134);
    const std::string name = layer == 1 ? "(regression_regions)" : "(regression_regions2)";
    EXPECT_TRUE(f.FatalHas({"block mix", "row 2, column 3 holds 5 in region layer " +
                                             std::to_string(layer) + " " + name}))
        << f.Fatal();
  }
}

// Nodata inputs are combined as they are, and counted once per step.
TEST(superposition, CountsCellsWithNodataInputs) {
  superposition_fixture f;
  AddTwoRegions(f);
  f.Section(Block("3 7", "0.6 0.3", "3 7", "0.4 0.7"));
  auto m = f.Make();
  ASSERT_EQ(f.code, 0) << f.Fatal();
  // Cell (1,1) lacks both inputs and cell (2,1) only b; each counts as one cell, which gives 2.
  f.store[f.store.Find("a", true)].data[1][1] = kNodata;
  f.store[f.store.Find("b", true)].data[1][1] = kNodata;
  f.store[f.store.Find("b", true)].data[2][1] = kNodata;
  f.store[f.store.Find("b", true)].data[3][4] = kNodata;  // outside: not counted
  m->RunStep(5, 2, 1, 2001);
  const cSuperposition& b = *m->Blocks()[0];
  EXPECT_EQ(b.NodataInputCells(), 2);
  // Nodata enters the sum as an ordinary number: this cell comes to about -9999 and the next to 6
  // - 3999.6 = -3993.6.
  EXPECT_EQ(b.OutputGrid()[1][1], 0.6 * kNodata + 0.4 * kNodata);
  EXPECT_EQ(b.OutputGrid()[2][1], 0.6 * 10 + 0.4 * kNodata);
  const auto w = f.cap.Find(kWarning, "block mix 2.1.2001 5. h: 2 cells where an input grid");
  // One warning covers the whole step and block, however many cells are affected.
  EXPECT_EQ(w.size(), 1u);
}

// Write code 1 writes the grid every step, statcode 2001 the zone mean of
// every step: (5 * 14 + 14.9 + 15.5 + 4 * 17) / 11 cells.
TEST(superposition, WritesTheGridAndItsStatistics) {
  superposition_fixture f;
  AddTwoRegions(f);
  // Set before Make along with the write code, so that the grid file read below is produced.
  f.values.write_ascii_grids = true;
  f.Section(Block("3 7", "0.6 0.3", "3 7", "0.4 0.7",
                  "statcode = 2001; outputtable = mix.stat; writecode = 1; outputgrid = "
                  "mix.asc;\n}\n"));
  auto m = f.Make();
  ASSERT_EQ(f.code, 0) << f.Fatal();
  for (long hour = 1; hour <= 2; ++hour) {
    m->RunStep(hour, 2, 1, 2001);
    m->WriteOutputs();
  }
  // The table is read only after the buffers are flushed and the module is released, so that the
  // rows of both steps are in the file.
  m->FlushBuffers();
  m->ReleaseModule();
  const std::string table = ReadFile(f.Path("mix.stat"));
  EXPECT_NE(table.find("mix_submodel:RegionalSuperposition"), std::string::npos) << table;
  std::istringstream lines(table);
  std::string line;
  std::vector<std::string> data;
  // Drops blank lines, the heading lines starting with Y or a dash, and the line with the submodel
  // name; what remains is one row per step.
  while (std::getline(lines, line))
    if (!line.empty() && line[0] != 'Y' && line[0] != '-' && line.find("submodel") == std::string::npos)
      data.push_back(line);
  ASSERT_EQ(data.size(), 2u) << table;
  // The sum is 70 + 14.9 + 15.5 + 68 = 168.4, so the mean is about 15.309. The cell outside the
  // catchment is in neither the sum nor the count.
  const double mean = (5 * 14.0 + 14.9 + 15.5 + 4 * 17.0) / 11;
  // The second row belongs to hour 2, which the fourth field confirms.
  std::istringstream fields(data[1]);
  double y, mo, d, h, zone, total;
  fields >> y >> mo >> d >> h >> zone >> total;
  EXPECT_EQ(h, 2);
  EXPECT_NEAR(zone, mean, 1e-3);
  // The ASCII grid: six header lines, then the rows.
  std::istringstream grid_file(ReadFile(f.Path("mix.asc")));
  std::string key;
  double value;
  // Each header line is read as a key and a number; after six pairs the stream stands at the first
  // cell.
  for (int i = 0; i < 6; ++i) grid_file >> key >> value;
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 4; ++c) {
      grid_file >> value;
      EXPECT_NEAR(value, kExpected[r - 1][c - 1], 1e-3) << r << "," << c;
    }
}

// The sweep gives bitwise the same grid on 1 and 8 threads.
TEST(superposition, SameGridOnOneAndEightThreads) {
#ifdef _OPENMP
  const int rows = 300;
  const int cols = 200;
  superposition_fixture f(rows, cols);
  f.Add("regression_regions", [](int r, int c) { return (r + c) % 3 ? 3.0 : 7.0; });
  f.Add("regression_regions2", [](int r, int c) { return (r * c) % 5 ? 0.0 : 7.0; });
  // Where r * c is a multiple of 5 the cell is a transition. For column 10 the weights are 0.1 * 3
  // = 0.3 here and 0.7 in the second layer; they sum to 1 for any column.
  f.Add("regression_weights1", [](int r, int c) { return (r * c) % 5 ? 1.0 : 0.1 * (c % 7); });
  f.Add("regression_weights2", [](int r, int c) { return (r * c) % 5 ? 0.0 : 1 - 0.1 * (c % 7); });
  // The inputs vary from cell to cell, so a value computed for the wrong cell or with another
  // order of operations would show in the bits.
  f.Add("a", [](int r, int c) { return std::sin(r * 0.37 + c * 0.11) * 7.3; });
  f.Add("b", [](int r, int c) { return std::cos(r * 0.13 - c * 0.29) * 3.1 + 1e-3 * r; });
  f.Section(Block("3 7", "0.6 0.3", "3 7", "0.4 0.7"));
  auto m = f.Make();
  ASSERT_EQ(f.code, 0) << f.Fatal();
  // The handle is taken once and still shows the result of each later step, because the steps
  // write into the same grid.
  const grid out = m->Blocks()[0]->OutputGrid();
  std::vector<double> first;
  for (int threads : {1, 8}) {
    omp_set_num_threads(threads);
    m->RunStep(1, 2, 1, 2001);
    std::vector<double> cells;
    // Rows are copied one by one from column 1 to cols, leaving out the unused element 0, so the
    // two runs can be compared as one block of memory.
    for (int r = 1; r <= rows; ++r) cells.insert(cells.end(), out[r] + 1, out[r] + cols + 1);
    // The first pass, on one thread, only stores its cells; the pass on eight threads is compared
    // with them byte for byte, without a tolerance.
    if (first.empty()) first = cells;
    else EXPECT_EQ(std::memcmp(first.data(), cells.data(), first.size() * sizeof(double)), 0);
  }
  // Sets the count to the number of processors, so the 8 threads do not carry over to tests that
  // run later in the process.
  omp_set_num_threads(omp_get_num_procs());
  // Equal runs could both be wrong, so one cell is checked by value: (1,1) lies in region 3 with
  // weight 1 and has no second layer.
  EXPECT_NEAR(out[1][1], 0.6 * f.store[f.store.Find("a", true)].data[1][1] +
                             0.4 * f.store[f.store.Find("b", true)].data[1][1], 1e-12);
#else
  GTEST_SKIP() << "built without OpenMP";
#endif
}

}  // namespace
}  // namespace tavro::test
