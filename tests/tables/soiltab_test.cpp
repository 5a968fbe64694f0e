/*
 * Checks the soil table from its control file text to the lookups made with it: a harness writes a
 * text, compiles and opens it, reads the table and turns the thrown code into a return value, so
 * success and refusal are tested alike. The text comes from small builders whose fixed line layout
 * the expected error messages rely on. Tests of accepted tables compare stored fields and lookup
 * results with values worked out by hand or by a separate closed form. The last group registers
 * grids in the same settings object and checks that soil codes in the cells become table
 * positions, which needs a table that was read successfully first.
 */
#include "tables/soiltab.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/gridstore.h"
#include "settings/defltuzr.h"
#include "support/diag_capture.h"

namespace tavro {
namespace {

using test::diag_capture;
using test::ThrownCode;
using test::WriteFile;

// A settings object whose open control file is the compiled copy of text,
// as at start-up step 4.
struct soil_harness {
  // The order of the members matters: settings is declared last and so destroyed first, while the
  // log and the grid store handed to its constructor still exist.
  diag_capture diag;
  grid_store store;
  grid_store* store_pointer = &store;
  int error = -1;
  std::unique_ptr<defaultini> settings;

  // The text goes through the same steps as a real control file: it is written to the harness's
  // own directory, compiled, and the compiled copy is opened. The table itself is not read here,
  // so a test can construct a harness on a faulty text and then look at what Read gives.
  explicit soil_harness(const std::string& text) {
    const std::string source = diag.dir() / "soil.ctl";
    WriteFile(source, text);
    settings = std::make_unique<defaultini>(error, diag.log(), source, nullptr, 200, 2,
                                            store_pointer);
    const std::string compiled = settings->CompileSymbols(source);
    // The open handle is passed on to settings. The harness keeps no copy of it and does not close
    // it.
    settings->SetControlFile(std::fopen(compiled.c_str(), "r"));
  }
  // The table is released while settings is still alive, since the members are destroyed only
  // after this body. It also runs after a failed reading or an earlier release, when the table
  // pointer is already null.
  ~soil_harness() { ReleaseSoilTable(*settings); }

  // Reads the soil table; the thrown code, or 0.
  int Read() {
    // ThrownCode gets its result from a thrown int, so a reading that returns normally has to
    // throw as well: the 0 after ReadSoilTable is what a test sees as success, and a code such as
    // 29 thrown inside skips it.
    return ThrownCode([&] {
      ReadSoilTable(*settings);
      throw 0;
    });
  }
  // Soil types count from 1, in the order of the table. Element 0 is a header entry: its code
  // holds the number of types and its layer_count the number of layers they share. Valid only
  // after Read gave 0, because a failed reading leaves a null table.
  const soil_entry& operator[](int i) const { return settings->SoilTable()[i]; }
  // A fragment is enough, so a test can name the part of a message that matters and leave out
  // paths or the text that follows.
  bool HasFatal(const std::string& fragment) const {
    return !diag.Find(kFatal, fragment).empty();
  }
};

std::string Table(const std::vector<std::string>& entries) {
  std::string text = "[soil_table]\n" + std::to_string(entries.size()) + "\n";
  for (const std::string& e : entries) text += e + "\n";
  return text + "\n[next_section]\n1\n";
}

// A block entry with two horizons (layers 1-2 and 3) and extra items.
std::string Block(const std::string& extra, int code = 1) {
  return std::to_string(code) +
         " base {\n"
         "  method = MultipleHorizons;\n"
         "  layers = 2 1;\n"
         "  ksat = 1e-5;\n"
         "  theta_sat = 0.45;\n"
         "  theta_res = 0.05;\n"
         "  alpha = 2;\n"
         "  Par_n = 1.5;\n"
         "  thickness = 0.1 0.3;\n" +
         extra + "}";
}

// --- van Genuchten-Mualem closed form, independent of the tables ------------

struct van_genuchten {
  // The tests fill this struct by position, so the order of the fields is part of its use.
  // Suctions are in m and alpha in 1/m.
  double theta_sat, theta_res, alpha, n, tau;
  // The usual link between the two shape parameters: n = 1.5 gives m = 1/3, n = 2 gives m = 0.5.
  // It holds for entries that do not set Par_m themselves.
  double m() const { return 1 - 1 / n; }
  // Relative saturation, 1 at suction 0 and falling towards 0 as the soil dries. For alpha = 2, n
  // = 1.5 and psi = 1 m: 2^1.5 = 2.828, 1 / 3.828 = 0.2612, and its cube root is 0.6393.
  double Se(double psi) const { return std::pow(1 / (1 + std::pow(alpha * psi, n)), m()); }
  // Scales the saturation into the pore range: 0.6393 between 0.05 and 0.45 gives 0.05 + 0.4 *
  // 0.6393 = 0.3057.
  double Theta(double psi) const { return theta_res + (theta_sat - theta_res) * Se(psi); }
  // Conductivity relative to saturation, 1 where Se is 1. For alpha = 2, n = 1.5, tau = 0.5 at 0.1
  // m: Se = 0.9718, inner = 1 - 0.0821^(1/3) = 0.565, so the result is 0.986 * 0.565^2 = 0.315.
  double KRel(double psi) const {
    const double s = Se(psi);
    const double inner = 1 - std::pow(1 - std::pow(s, 1 / m()), m());
    return std::pow(s, tau) * inner * inner;
  }
};

// ---------------------------------------------------------------------------
// One-line entries

TEST(SoilTableOneLine, EveryFieldAndTheLayerExpansion) {
  // The order of the fields is code, name, FCap, mSB, ksat, suction, method, theta_sat, theta_res,
  // alpha, n, number of layers, layer thickness d, maxratio and recession factor k. Words after
  // the last field must not disturb the reading. The code 7 differs from the position 1, so the
  // two cannot be mixed up unnoticed.
  soil_harness h(Table({"7 loam 25 35 2e-5 300 1 0.45 0.05 2 1.5 5 0.2 1000 0.5 trailing words"}));
  ASSERT_EQ(h.Read(), 0);
  const soil_entry& e = h[1];
  // The header counts the entries, so it holds 1 here and not the code 7.
  EXPECT_EQ(h[0].code, 1);
  EXPECT_EQ(e.name, "loam");

  // d = 0.2: thicknesses 0.05, 0.15, 0.2, 0.2, 0.2; ksat exponents 0.025,
  // 0.1, 0.3, 0.5, 0.7.
  const double k_sat = 2e-5;
  // The getters return double so that integer fields fit in the same list; counts and codes of
  // this size convert exactly.
  struct field_case {
    const char* field;
    std::function<double(const soil_entry&)> get;
    double expected;
  };
  // Derived values follow from the entry: (35 - 25) * 0.01 = 0.1, Par_m = 1 - 1 / 1.5 = 1/3, and a
  // depth of 0.05 + 0.15 + 3 * 0.2 = 0.8 m. Thickness element 0 holds d itself and does not count
  // towards the depth. The two table sizes share one row: 30 * 100 + 30 = 3030. ksat element 0
  // repeats layer 1, here 2e-5 * 0.5^0.025.
  const std::vector<field_case> cases = {
      {"code", [](const soil_entry& s) { return s.code; }, 7},
      {"method", [](const soil_entry& s) { return s.method; }, 1},
      {"FCap", [](const soil_entry& s) { return s.FCap; }, 25},
      {"mSB", [](const soil_entry& s) { return s.mSB; }, 35},
      {"(mSB - FCap) 0.01", [](const soil_entry& s) { return s.msb_fcap_scaled; }, 0.1},
      {"ksat_topmodel", [](const soil_entry& s) { return s.ksat_topmodel; }, 2e-5},
      {"suction", [](const soil_entry& s) { return s.suction; }, 300},
      {"layer count", [](const soil_entry& s) { return s.layer_count; }, 5},
      {"maxratio", [](const soil_entry& s) { return s.maxratio; }, 1000},
      {"k", [](const soil_entry& s) { return s.k; }, 0.5},
      {"table sizes", [](const soil_entry& s) { return s.theta_table_size * 100 + s.suction_table_size; }, 3030},
      {"theta_sat layer 4", [](const soil_entry& s) { return s.layers[4].theta_sat; }, 0.45},
      {"theta_res layer 0", [](const soil_entry& s) { return s.layers[0].theta_res; }, 0.05},
      {"alpha layer 5", [](const soil_entry& s) { return s.layers[5].alpha; }, 2},
      {"Par_n layer 2", [](const soil_entry& s) { return s.layers[2].Par_n; }, 1.5},
      {"Par_m layer 3", [](const soil_entry& s) { return s.layers[3].Par_m; }, 1.0 / 3},
      {"Par_tau layer 1", [](const soil_entry& s) { return s.layers[1].Par_tau; }, 0.5},
      {"thickness 0 (d)", [](const soil_entry& s) { return s.thickness[0]; }, 0.2},
      {"thickness 1", [](const soil_entry& s) { return s.thickness[1]; }, 0.05},
      {"thickness 2", [](const soil_entry& s) { return s.thickness[2]; }, 0.15},
      {"thickness 3", [](const soil_entry& s) { return s.thickness[3]; }, 0.2},
      {"thickness 5", [](const soil_entry& s) { return s.thickness[5]; }, 0.2},
      {"total depth", [](const soil_entry& s) { return s.total_depth; }, 0.8},
      {"ksat 0 (layer 1)", [](const soil_entry& s) { return s.ksat[0]; }, k_sat * std::pow(0.5, 0.025)},
      {"ksat 1", [](const soil_entry& s) { return s.ksat[1]; }, k_sat * std::pow(0.5, 0.025)},
      {"ksat 2", [](const soil_entry& s) { return s.ksat[2]; }, k_sat * std::pow(0.5, 0.1)},
      {"ksat 3", [](const soil_entry& s) { return s.ksat[3]; }, k_sat * std::pow(0.5, 0.3)},
      {"ksat 4", [](const soil_entry& s) { return s.ksat[4]; }, k_sat * std::pow(0.5, 0.5)},
      {"ksat 5", [](const soil_entry& s) { return s.ksat[5]; }, k_sat * std::pow(0.5, 0.7)},
      {"GetKsat is the array", [](const soil_entry& s) { return s.GetKsat()[5]; }, k_sat * std::pow(0.5, 0.7)},
      // Thermal values "not given", so the heat model always finds an array.
      {"DryHeatCapacity 5", [](const soil_entry& s) { return s.layers[5].DryHeatCapacity; }, -1},
      {"DryDensity 1", [](const soil_entry& s) { return s.layers[1].DryDensity; }, -1},
      {"DryThermalConduct 3", [](const soil_entry& s) { return s.layers[3].DryThermalConduct; }, -1},
      {"k_recession 2", [](const soil_entry& s) { return s.k_recession[2]; }, 1},
      // Constructor values.
      {"EvapMaxDepth", [](const soil_entry& s) { return s.EvapMaxDepth; }, 0.1},
      {"PMacroThresh", [](const soil_entry& s) { return s.PMacroThresh; }, 1.0},
      {"MacroCapacity", [](const soil_entry& s) { return s.MacroCapacity; }, 0},
      {"MacroDepth", [](const soil_entry& s) { return s.MacroDepth; }, 0},
      {"CapacityRedu", [](const soil_entry& s) { return s.CapacityRedu; }, 1.0},
      {"clay", [](const soil_entry& s) { return s.grain_size[2]; }, 0.3334},
      {"SU_PAR10", [](const soil_entry& s) { return s.SU_PAR[10]; }, 0},
      {"KMinFrozenSoil", [](const soil_entry& s) { return s.KMinFrozenSoil; }, -1},
      {"log KMinFrozenSoil", [](const soil_entry& s) { return s.log_KMinFrozenSoil; }, -20},
      {"freezing Tmin", [](const soil_entry& s) { return s.freezing_t_min; }, -10},
      {"freezing points", [](const soil_entry& s) { return s.freezing_points; }, 1000},
      {"freezing tables", [](const soil_entry& s) { return static_cast<double>(s.freezing.size()); }, 6},
  };
  // The tolerance is absolute. For a ksat of 2e-5 it still means agreement to about 5e-11 of the
  // value.
  for (const field_case& c : cases) EXPECT_NEAR(c.get(e), c.expected, 1e-15) << c.field;
  // The lookup tables exist for every layer 0..5.
  ASSERT_EQ(e.tables.size(), 6u);
  // The tables count from 1 and run from wet to dry: element 1 holds theta_sat and element 30
  // theta_res.
  EXPECT_EQ(e.tables[5].theta[1], 0.45);
  EXPECT_EQ(e.tables[0].theta[30], 0.05);
}

// Below 2 m, each layer keeps the ksat of the layer above.
TEST(SoilTableOneLine, KsatStopsRecedingBelowTwoMetres) {
  // With d = 0.5 the first two layers are 0.125 and 0.375 m thick and the others 0.5 m, so the
  // layer centres from layer 3 on lie at 0.75, 1.25, 1.75 and 2.25 m. Eight layers leave three
  // below the limit.
  soil_harness h(Table({"1 deep 25 35 1e-4 300 1 0.45 0.05 2 1.5 8 0.5 1000 0.25"}));
  ASSERT_EQ(h.Read(), 0);
  const soil_entry& e = h[1];
  // Exponents of layers 3.. : 0.75, 1.25, 1.75, then 2.25 > 2.
  EXPECT_NEAR(e.ksat[5], 1e-4 * std::pow(0.25, 1.75), 1e-18);
  // An exact comparison, because these layers take over the value of layer 5 and do not compute
  // their own.
  for (int j = 6; j <= 8; ++j) EXPECT_EQ(e.ksat[j], e.ksat[5]) << j;
}

// ---------------------------------------------------------------------------
// Block entries

// Every item, given and absent.
TEST(SoilTableBlock, EveryItemGivenAndDefaulted) {
  // One row covers an item twice: given is the value read from a block that holds it, absent the
  // value of the same field in a block without it. An item that affects several fields has a row
  // for each of them.
  struct item_case {
    const char* item;
    std::function<double(const soil_entry&)> get;
    double given;
    double absent;
  };
  // Turns mm/h into m/s: 36 mm/h becomes 1e-5 m/s.
  const double mm_per_hour = 1.0 / 3600000;
  // ThicknessScaling = 2 turns the last layer from 0.3 into 0.6 m and the depth from 0.5 into 1.0
  // m, yet the default EvapMaxDepth stays at the unscaled 0.1 m of the first layer. FCap = 20 also
  // changes the derived field: (35 - 20) * 0.01 = 0.15. KMinFrozenSoil = 0 has no logarithm, so a
  // fixed -27.631 is stored. The grain sizes given add up to 1, since other sums are refused.
  // PMacroThresh defaults to 1000 mm/h in a block, but to 1.0 in an entry of one line.
  const std::vector<item_case> cases = {
      {"EvapMaxDepth = 0.25;", [](const soil_entry& e) { return e.EvapMaxDepth; }, 0.25, 0.1},
      {"ThicknessScaling = 2;", [](const soil_entry& e) { return e.thickness[3]; }, 0.6, 0.3},
      {"ThicknessScaling = 2;", [](const soil_entry& e) { return e.total_depth; }, 1.0, 0.5},
      {"ThicknessScaling = 2;", [](const soil_entry& e) { return e.EvapMaxDepth; }, 0.1, 0.1},
      {"GrainSizeDist = 0.5 0.3 0.2 0 0 0 0;", [](const soil_entry& e) { return e.grain_size[0]; }, 0.5, 0.3333},
      {"GrainSizeDist = 0.5 0.3 0.1 0 0 0 0.1;", [](const soil_entry& e) { return e.grain_size[6]; }, 0.1, 0},
      {"SU_PAR00 = 4;", [](const soil_entry& e) { return e.SU_PAR[0]; }, 4, 0},
      {"SU_PAR05 = 3.5;", [](const soil_entry& e) { return e.SU_PAR[5]; }, 3.5, 0},
      {"SU_PAR10 = 7;", [](const soil_entry& e) { return e.SU_PAR[10]; }, 7, 0},
      {"Par_tau = 0.7 0.9;", [](const soil_entry& e) { return e.layers[3].Par_tau; }, 0.9, 0.5},
      {"Par_tau = 0.7 0.9;", [](const soil_entry& e) { return e.layers[0].Par_tau; }, 0.7, 0.5},
      {"k_recession = 0.5;", [](const soil_entry& e) { return e.k_recession[3]; }, 0.5, 1},
      {"PMacroThresh = 36;", [](const soil_entry& e) { return e.PMacroThresh; }, 36 * mm_per_hour, 1000 * mm_per_hour},
      {"MacroCapacity = 7.2;", [](const soil_entry& e) { return e.MacroCapacity; }, 7.2 * mm_per_hour, 0},
      {"CapacityRedu = 0.4;", [](const soil_entry& e) { return e.CapacityRedu; }, 0.4, 1},
      {"MacroDepth = 0.6;", [](const soil_entry& e) { return e.MacroDepth; }, 0.6, 1},
      {"DryHeatCapacity = 800 900;", [](const soil_entry& e) { return e.layers[3].DryHeatCapacity; }, 900, -1},
      {"DryDensity = 1500;", [](const soil_entry& e) { return e.layers[2].DryDensity; }, 1500, -1},
      {"DryThermalConduct = 0.5 0.6;", [](const soil_entry& e) { return e.layers[1].DryThermalConduct; }, 0.5, -1},
      {"KMinFrozenSoil = 1e-8;", [](const soil_entry& e) { return e.KMinFrozenSoil; }, 1e-8, -1},
      {"KMinFrozenSoil = 1e-8;", [](const soil_entry& e) { return e.log_KMinFrozenSoil; }, std::log(1e-8), -20},
      {"KMinFrozenSoil = 0;", [](const soil_entry& e) { return e.log_KMinFrozenSoil; }, -27.631, -20},
      {"maxratio = 50;", [](const soil_entry& e) { return e.maxratio; }, 50, 1000},
      {"FCap = 20;", [](const soil_entry& e) { return e.FCap; }, 20, 25},
      {"FCap = 20;", [](const soil_entry& e) { return e.msb_fcap_scaled; }, 0.15, 0.1},
      {"mSB = 40;", [](const soil_entry& e) { return e.mSB; }, 40, 35},
      {"suction = 250;", [](const soil_entry& e) { return e.suction; }, 250, 300},
      {"ksat_topmodel = 3e-4;", [](const soil_entry& e) { return e.ksat_topmodel; }, 3e-4, 1e-5},
      // "ksat" is not found inside "ksat_topmodel", even when that comes last.
      {"ksat_topmodel = 3e-4;", [](const soil_entry& e) { return e.ksat[2]; }, 1e-5, 1e-5},
      {"Par_m = 0.4;", [](const soil_entry& e) { return e.layers[2].Par_m; }, 0.4, 1.0 / 3},
      {"MaxInterflowDepth = 0.1;", [](const soil_entry& e) { return e.MaxInterflowDepth; }, 0.1, 2},
  };
  // One block without extra items serves as the source of every default below, so it is read only
  // once.
  soil_harness plain(Table({Block("")}));
  ASSERT_EQ(plain.Read(), 0);
  for (const item_case& c : cases) {
    SCOPED_TRACE(c.item);
    soil_harness h(Table({Block(std::string("  ") + c.item + "\n")}));
    ASSERT_EQ(h.Read(), 0);
    // The tolerance grows with the expected value, about 1e-15 of it. The small fixed part keeps
    // it above zero where 0 is expected.
    EXPECT_NEAR(c.get(h[1]), c.given, 1e-15 * std::fabs(c.given) + 1e-18);
    EXPECT_NEAR(c.get(plain[1]), c.absent, 1e-15 * std::fabs(c.absent) + 1e-18);
  }
  const soil_entry& e = plain[1];
  // Block entries are stored as method 0, entries of one line as method 1.
  EXPECT_EQ(e.method, 0);
  EXPECT_EQ(e.name, "base");
  EXPECT_EQ(e.layer_count, 3);
  EXPECT_EQ(e.horizon_count, 2);
  // Element 0 holds the sum over the horizons, here 2 + 1 = 3. The horizons themselves count from
  // 1.
  EXPECT_EQ(e.layers_per_horizon, (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(e.theta_table_size, 30);
  // One set of tables for each of the layers 0 to 3, element 0 included.
  EXPECT_EQ(e.tables.size(), 4u);
  EXPECT_EQ(e.freezing.size(), 4u);
}

// layers = 2 3; gives five layers; a list's last value goes on, element 0
// repeats layer 1, surplus values are ignored.
TEST(SoilTableBlock, HorizonValuesExpandToLayers) {
  // The lists differ in length on purpose: theta_sat has a third value that no horizon takes,
  // alpha and thickness fit the two horizons, and ksat, theta_res and Par_n have one value for
  // both.
  soil_harness h(Table({"1 five {\n method = MultipleHorizons;\n layers = 2 3;\n ksat = 1e-5;\n"
                        " theta_sat = 0.4 0.35 0.3;\n theta_res = 0.05;\n alpha = 2 3;\n"
                        " Par_n = 1.5;\n thickness = 0.1 0.2;\n}"}));
  ASSERT_EQ(h.Read(), 0);
  const soil_entry& e = h[1];
  ASSERT_EQ(e.layer_count, 5);
  // Indexed by layer from 0: element 0, then two layers of the first horizon and three of the
  // second. The surplus 0.3 appears nowhere.
  const double theta_sat[] = {0.4, 0.4, 0.4, 0.35, 0.35, 0.35};
  const double alpha[] = {2, 2, 2, 3, 3, 3};
  const double thickness[] = {0.1, 0.1, 0.1, 0.2, 0.2, 0.2};
  for (int j = 0; j <= 5; ++j) {
    EXPECT_EQ(e.ksat[j], 1e-5) << j;
    EXPECT_EQ(e.layers[j].theta_sat, theta_sat[j]) << j;
    EXPECT_EQ(e.layers[j].alpha, alpha[j]) << j;
    EXPECT_EQ(e.thickness[j], thickness[j]) << j;
  }
  // 2 * 0.1 + 3 * 0.2 = 0.8; element 0 repeats a layer and is not added.
  EXPECT_NEAR(e.total_depth, 0.8, 1e-15);
  EXPECT_EQ(e.layers_per_horizon, (std::vector<int>{5, 2, 3}));
}

// A factor of 1 changes nothing and is not logged; any message for it would be noise in each run.
// The message for factor 2 names the entry by its code 4, although it is the first entry of its
// table.
TEST(SoilTableBlock, ThicknessScalingLogsItsFactor) {
  soil_harness one(Table({Block("  ThicknessScaling = 1;\n")}));
  ASSERT_EQ(one.Read(), 0);
  EXPECT_TRUE(one.diag.Find(kInfo, "will be scaled").empty());
  soil_harness two(Table({Block("  ThicknessScaling = 2;\n", 4)}));
  ASSERT_EQ(two.Read(), 0);
  EXPECT_TRUE(two.diag.Has(kInfo, "Soil layers for landuse 4 will be scaled by a factor of 2"));
  // Doubling 0.1 is exact in binary, so an exact comparison is fine. Element 0 is scaled together
  // with layer 1.
  EXPECT_EQ(two[1].thickness[1], 0.2);
  EXPECT_EQ(two[1].thickness[0], 0.2);
}

// k_recession = 0.5 over two horizons of 10 layers of 0.1 m with
// MaxInterflowDepth = 1: layers 1..10 take 0.5 to their centre depth below
// the horizon top, layers 11.. keep their ksat. With a deeper limit the
// second horizon recedes from its own top.
TEST(SoilTableBlock, KsatRecedesWithDepthWithinEachHorizon) {
  // Builds a profile of 20 layers, 2 m deep, with its horizon boundary at 1 m. The parameters are
  // the same in both horizons except ksat, so a change within a horizon can come only from the
  // recession items.
  const auto block = [](const std::string& items) {
    return "1 layered {\n method = MultipleHorizons;\n layers = 10 10;\n ksat = 1e-5 2e-5;\n"
           " theta_sat = 0.45;\n theta_res = 0.05;\n alpha = 2;\n Par_n = 1.5;\n"
           " thickness = 0.1;\n" + items + "}";
  };
  soil_harness h(Table({block(" k_recession = 0.5;\n MaxInterflowDepth = 1;\n")}));
  ASSERT_EQ(h.Read(), 0);
  const soil_entry& e = h[1];
  // The centre of layer j lies at 0.1 * j - 0.05 m: layer 1 gets 1e-5 * 0.5^0.05 = 9.66e-6, and
  // layer 10 at 0.95 m is the last one above the limit of 1 m.
  for (int j = 1; j <= 10; ++j)
    EXPECT_NEAR(e.ksat[j], 1e-5 * std::pow(0.5, 0.1 * j - 0.05), 1e-18) << j;
  // Layer 11 has its centre at 1.05 m, below the limit, so the value of the second horizon has to
  // arrive unchanged.
  for (int j = 11; j <= 20; ++j) EXPECT_EQ(e.ksat[j], 2e-5) << j;
  EXPECT_EQ(e.ksat[0], e.ksat[1]);

  // The limit is measured from the soil surface, the recession from the top of the horizon. Layer
  // 11 at 1.05 m is above the limit of 1.5 m but only 0.05 m into its horizon, so it gets 2e-5 *
  // 0.8^0.05 = 1.98e-5.
  soil_harness deep(Table({block(" k_recession = 0.5 0.8;\n MaxInterflowDepth = 1.5;\n")}));
  ASSERT_EQ(deep.Read(), 0);
  const soil_entry& d = deep[1];
  for (int j = 11; j <= 15; ++j)  // centres 1.05 .. 1.45 m
    EXPECT_NEAR(d.ksat[j], 2e-5 * std::pow(0.8, 0.1 * (j - 10) - 0.05), 1e-18) << j;
  // Layer 16 has its centre at 1.55 m and is the first one below the limit.
  for (int j = 16; j <= 20; ++j) EXPECT_EQ(d.ksat[j], 2e-5) << j;
}

// A one-layer block is valid.
TEST(SoilTableBlock, OneLayerBlock) {
  // The whole block stands on one line: items end at their semicolon, not at a line break.
  soil_harness h(Table({"3 single {method = MultipleHorizons; layers = 1; ksat = 2e-6; "
                        "theta_sat = 0.4; theta_res = 0.1; alpha = 1; Par_n = 2; thickness = 1.5;}"}));
  ASSERT_EQ(h.Read(), 0);
  EXPECT_EQ(h[1].code, 3);
  EXPECT_EQ(h[1].layer_count, 1);
  EXPECT_EQ(h[1].thickness[1], 1.5);
  // Without the item EvapMaxDepth the thickness of the first layer is taken, here the whole
  // profile.
  EXPECT_EQ(h[1].EvapMaxDepth, 1.5);
  // The header entry takes the common number of layers from the types read.
  EXPECT_EQ(h[0].layer_count, 1);
}

// Unknown and repeated items cost a WARNING, not a wrong run.
TEST(SoilTableBlock, UnknownAndRepeatedItemsAreReported) {
  // The misspelt ksatt must not be taken for ksat, and its value 3 would be out of range for a
  // ksat. The entry has code 6 in position 1, so the warning shows that it uses the code.
  soil_harness h(Table({Block("  ksatt = 3;\n  FCap = 20;\n  FCap = 30;\n", 6)}));
  ASSERT_EQ(h.Read(), 0);
  // The sizes are compared with 1 so that a warning repeated during the reading fails the test
  // too.
  EXPECT_EQ(h.diag.Find(kWarning, "soil type 6: unknown key \"ksatt\" is ignored").size(), 1u);
  EXPECT_EQ(h.diag.Find(kWarning, "key \"FCap\" is given more than once").size(), 1u);
  EXPECT_EQ(h[1].FCap, 20);  // a single number: its first item
}

// ---------------------------------------------------------------------------
// The table: mixed formats, block starts, empty and realistic tables

// A one-line entry whose name holds "method" stays one line; "method ="
// starts a block whose "MultipleHorizons {" may follow on the next line.
TEST(SoilTable, BlockStartsOnlyWhereTheFormatSaysSo) {
  // Three formats follow each other, so a reader that ends one entry too early or too late spoils
  // the next. The second entry fills several lines but counts once. Its layers add up to 1 + 2 =
  // 3, as many as the other two have, because all types of a table need the same number.
  soil_harness h(Table({
      "1 methodical_loam 25 35 1e-5 300 1 0.45 0.05 2 1.5 3 0.2 1000 1",
      "2 sand method =\n MultipleHorizons {\n layers = 1 2; ksat = 1e-4; theta_sat = 0.4;\n"
      " theta_res = 0.02; alpha = 5; Par_n = 2.5; thickness = 0.2;\n}",
      "3 silt 25 35 1e-6 300 1 0.5 0.1 1 1.4 3 0.3 1000 1",
  }));
  ASSERT_EQ(h.Read(), 0);
  EXPECT_EQ(h[1].name, "methodical_loam");
  EXPECT_EQ(h[1].method, 1);
  EXPECT_EQ(h[2].name, "sand");
  EXPECT_EQ(h[2].method, 0);
  // Layer 3 belongs to the second horizon, which takes over the single alpha of the list.
  EXPECT_EQ(h[2].layers[3].alpha, 5);
  EXPECT_EQ(h[3].name, "silt");
  EXPECT_EQ(h[3].code, 3);
}

// An empty table still has its header entry with code 0. The pointer tells it apart from a failed
// reading, which leaves null.
TEST(SoilTable, CountZeroGivesAnEmptyTable) {
  soil_harness h("[soil_table]\n0\n");
  ASSERT_EQ(h.Read(), 0);
  ASSERT_NE(h.settings->SoilTable(), nullptr);
  EXPECT_EQ(h[0].code, 0);
}

// The Upper Ammer profiles as multi-horizon blocks: every layer carries its
// row of the profile table, converted to m, m/s and 1/m.
TEST(SoilTable, AmmerProfilesLayerByLayer) {
  soil_harness h(test::ReadFile(test::DataPath("tables/soil/ammer_soil.ctl")));
  ASSERT_EQ(h.Read(), 0);
  // Three profiles in blocks and one entry of a single line, which is why the loop stops at 3 and
  // type 4 is checked at the end.
  ASSERT_EQ(h[0].code, 4);
  for (int type = 1; type <= 3; ++type) {
    SCOPED_TRACE(type);
    const soil_entry& e = h[type];
    EXPECT_EQ(e.name, "ammer_soil_" + std::to_string(type));
    std::ifstream csv(test::DataPath("tables/soil/ammer_soil_" + std::to_string(type) + ".csv"));
    std::string row;
    std::getline(csv, row);  // header
    int j = 0;
    double depth = 0;
    while (std::getline(csv, row)) {
      ++j;
      // With the commas turned into blanks, the stream operators can read the columns one after
      // the other.
      std::replace(row.begin(), row.end(), ',', ' ');
      std::istringstream in(row);
      // All nine columns have to be read to reach the later ones, but kh, fc and ss have no
      // counterpart in the comparison.
      double dz, kh, kv, res, fc, sat, a, n, ss;
      in >> dz >> kh >> kv >> res >> fc >> sat >> a >> n >> ss;
      // Stops the test before a row too many would index past the layers of the entry.
      ASSERT_LE(j, e.layer_count);
      // The profile gives lengths in mm, so thickness and conductivity are divided by 1000, and
      // alpha, a value per length, is multiplied by 1000.
      EXPECT_NEAR(e.thickness[j], dz / 1000, 1e-12) << j;
      EXPECT_NEAR(e.ksat[j], kv / 1000, 1e-15) << j;
      EXPECT_EQ(e.layers[j].theta_sat, sat) << j;
      EXPECT_EQ(e.layers[j].theta_res, res) << j;
      EXPECT_NEAR(e.layers[j].alpha, a * 1000, 1e-9) << j;
      EXPECT_EQ(e.layers[j].Par_n, n) << j;
      depth += dz / 1000;
    }
    // This also catches a profile file that cannot be opened: the loop would not run, j would stay
    // 0, and nothing above would have been compared.
    EXPECT_EQ(j, 13);
    EXPECT_EQ(e.layer_count, 13);
    EXPECT_NEAR(e.total_depth, depth, 1e-12);
  }
  EXPECT_EQ(h[4].name, "loam_one_line");
  EXPECT_EQ(h[4].layer_count, 13);
  // Every type has to have the 13 layers of the profiles, also the one written on a single line.
  EXPECT_EQ(h[0].layer_count, 13);
}

// Reading again replaces the table; the release frees it.
TEST(SoilTable, ReadAgainAndRelease) {
  // Both readings use the same settings object and the same open control file, so the second one
  // has to find the section again after the first has read through it.
  soil_harness h(Table({Block("")}));
  ASSERT_EQ(h.Read(), 0);
  // Used only for the check that follows. After the second reading it may point to freed memory
  // and must not be dereferenced.
  const soil_entry* first = h.settings->SoilTable();
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(h.Read(), 0);
  EXPECT_NE(h.settings->SoilTable(), nullptr);
  // The destructor of the harness releases again when the test ends, so a second release on a null
  // table has to be harmless.
  ReleaseSoilTable(*h.settings);
  EXPECT_EQ(h.settings->SoilTable(), nullptr);
}

// ---------------------------------------------------------------------------
// Malformed tables: each ends with a FATAL naming the entry and its code,
// and leaves no table behind.

TEST(SoilTable, MalformedTablesStopWithTheirCode) {
  // An entry that is accepted. It is used where the fault lies in the count or in another entry,
  // so that the expected code can come only from there.
  const std::string good_line = "1 loam 25 35 1e-5 300 1 0.45 0.05 2 1.5 3 0.2 1000 1";
  // Where the list of fragments is empty, only the code is checked. Several fragments may belong
  // to different messages of the same reading.
  struct bad_case {
    const char* what;
    std::string text;
    int code;
    std::vector<std::string> fatal;  // fragments of FATAL entries
  };
  // Code 17 means that the section is absent, 29 comes from a block entry, and 30 from an entry of
  // one line or from the table as a whole. Each edit searches one Block text and changes a second,
  // equal one, so the extra items must be the same in both calls. Negative stones are chosen so
  // that the sum is still 0.5 + 0.3 + 0.3 - 0.1 = 1, leaving the sign as the only fault. A count
  // of 2147483647 plus 1 is reported as 2147483648, which needs a sum wider than 32 bits.
  const std::vector<bad_case> cases = {
      {"no section", "[other]\n1\n", 17, {}},
      {"negative count", "[soil_table]\n-2\n", 30, {"number of soil types must be 0 or more (here -2)"}},
      {"one-line method 2", Table({"5 loam 25 35 1e-5 300 2 0.45 0.05 2 1.5 3 0.2 1000 1"}), 30,
       {"error reading soil parameters for soil type 5: only old method 1 (van-Genuchten "
        "Parameter) is supported in this version of Tavro.\nUse the new soil type table format "
        "instead.",
        "soil table code 5: some values could not be read\n5 loam"}},
      {"one-line thin layers", Table({"5 loam 25 35 1e-5 300 1 0.45 0.05 2 1.5 3 0.05 1000 1"}), 30,
       {"\nerror soil type 5:\nthickness of single layers (here 0.05 m)\nhas to be at minimum "
        "twice as thick as the\nthickness of the top layer (here 0.05 m)",
        "soil table code 5: some values could not be read"}},
      {"one-line field missing", Table({"5 loam 25 35 1e-5 300 1 0.45 0.05 2 1.5 3 0.2 1000"}), 30,
       {"soil table code 5: some values could not be read\n5 loam 25 35"}},
      {"one-line field not a number", Table({"5 loam 25 35 1e-5 300 1 0.45 x 2 1.5 3 0.2 1000 1"}), 30,
       {"soil table code 5: some values could not be read"}},
      {"one-line code not a number", Table({"five loam 25 35 1e-5 300 1 0.45 0.05 2 1.5 3 0.2 1000 1"}), 30,
       {"soil table code 1: some values could not be read\nfive loam"}},
      {"one-line one layer", Table({"5 loam 25 35 1e-5 300 1 0.45 0.05 2 1.5 1 0.2 1000 1"}), 30,
       {"error soil type 5: a soil type of one line needs at least two layers (here 1)"}},
      {"one-line theta_sat below theta_res", Table({"5 loam 25 35 1e-5 300 1 0.05 0.45 2 1.5 3 0.2 1000 1"}), 30,
       {"error soil type 5: theta_res 0.45 of layer 1 must be at least 0 and at most theta_sat "
        "- 0.001 (0.049), or theta_sat (0.05) itself for a layer without pore range (and in 2 "
        "more layers)"}},
      {"block without MultipleHorizons",
       Table({"6 clay { method = Brooks; layers = 1; }"}), 29,
       {"soil table definition method unknown 6 clay { method = Brooks"}},
      {"block without theta_res",
       Table({"6 clay {method = MultipleHorizons; layers = 1; ksat = 1e-5; theta_sat = 0.4; "
              "alpha = 2; Par_n = 1.5; thickness = 0.1;}"}), 29,
       {"Soil table code 6: required item \"theta_res\" is missing",
        "Soil table code 6: some values could not be read\n{method = MultipleHorizons"}},
      {"block with zero layers", Table({Block("", 6).replace(Block("", 6).find("2 1;"), 4, "0;")}), 29,
       {"Soil table code 6: item \"layers\" gives no layer"}},
      {"block with a word for a number", Table({Block("  FCap = much;\n", 6)}), 29,
       {"Soil table code 6: item \"FCap\" holds \"much\", not one number"}},
      {"block theta_sat below theta_res", Table({Block("", 6).replace(Block("", 6).find("0.45"), 4, "0.5 0.04")}), 29,
       {"Soil table code 6: theta_res 0.05 of layer 3 must be at least 0 and at most theta_sat "
        "- 0.001 (0.039), or theta_sat (0.04) itself"}},
      // A van Genuchten curve needs alpha and m above 0, n above 1.
      {"one-line n of -1.5", Table({"5 loam 25 35 1e-5 300 1 0.45 0.05 2 -1.5 3 0.2 1000 1"}), 30,
       {"error soil type 5: Par_n -1.5 of layer 1 must be at least 1.05 and at most 100 (and in 2 "
        "more layers)"}},
      {"one-line alpha of 0", Table({"5 loam 25 35 1e-5 300 1 0.45 0.05 0 1.5 3 0.2 1000 1"}), 30,
       {"error soil type 5: alpha 0 of layer 1 must be at least 0.01 and at most 1000"}},
      {"one-line n of 1 (m = 0)", Table({"5 loam 25 35 1e-5 300 1 0.45 0.05 2 1 3 0.2 1000 1"}), 30,
       {"error soil type 5: Par_n 1 of layer 1 must be at least 1.05",
        "error soil type 5: Par_m 0 of layer 1 must be at least 0.04"}},
      {"block n of -2 in its second horizon", Table({Block("", 6).replace(Block("", 6).find("1.5;"), 4, "1.5 -2;")}), 29,
       {"Soil table code 6: Par_n -2 of layer 3 must be at least 1.05"}},
      {"block m of 0", Table({Block("  Par_m = 0.3 0;\n", 6)}), 29,
       {"Soil table code 6: Par_m 0 of layer 3 must be at least 0.04"}},
      {"block grain sizes sum to 1.1", Table({Block("  GrainSizeDist = 0.5 0.3 0.3 0 0 0 0;\n", 6)}), 29,
       {"Grainsize distribution: sum of all fractions (sand, silt, clay, stones1..4) must be "
        "1.0\n soil type: 6\n{",
        "Soil table code 6: some values could not be read"}},
      {"block without sand", Table({Block("  GrainSizeDist = 0 0.5 0.5 0 0 0 0;\n", 6)}), 29,
       {"Grainsize distribution: fraction of sand must be > 0 \nsoil type: 6\n"}},
      {"block with negative stones", Table({Block("  GrainSizeDist = 0.5 0.3 0.3 0 0 -0.1 0;\n", 6)}), 29,
       {"Grainsize distribution: all grain size fractions must be >= 0 (sand must be >0)\nsoil type: 6"}},
      {"end of file inside a block", "[soil_table]\n1\n6 clay {method = MultipleHorizons;\nlayers = 1;\n", 29,
       {"Soil table code 6: the control file ends before the \"}\" that closes the entry"}},
      {"end of file before the count", "[soil_table]\n3\n" + good_line + "\n", 30,
       {"the control file ends after 1 of 3 soil types"}},
      // Counts that no memory holds end like any count the file cannot meet.
      {"count of two billion", "[soil_table]\n2000000000\n" + good_line + "\n", 30,
       {"the control file ends after 1 of 2000000000 soil types"}},
      // Layer counts are bounded before anything is allocated, and their sum
      // over the horizons never overflows.
      {"one-line layer count of two billion",
       Table({"5 loam 25 35 1e-5 300 1 0.45 0.05 2 1.5 2000000000 0.2 1000 1", good_line}), 30,
       {"error soil type 5: 2000000000 layers, more than the 10000 a soil type may have"}},
      {"block layer count of two billion",
       Table({Block("", 6).replace(Block("", 6).find("2 1;"), 4, "2000000000;")}), 29,
       {"Soil table code 6: item \"layers\" gives 2000000000 layers, more than the 10000"}},
      {"block layer count of 2147483647 (signed overflow in the sum)",
       Table({Block("", 6).replace(Block("", 6).find("2 1;"), 4, "2147483647 1;")}), 29,
       {"Soil table code 6: item \"layers\" gives 2147483648 layers, more than the 10000"}},
      {"block layer count of a million",
       Table({Block("", 6).replace(Block("", 6).find("2 1;"), 4, "1000000;")}), 29,
       {"Soil table code 6: item \"layers\" gives 1000000 layers, more than the 10000"}},
      {"layer counts differ", Table({Block("", 7).replace(Block("", 7).find("2 1;"), 4, "4 6;"),
                                     Block("", 8).replace(Block("", 8).find("2 1;"), 4, "4 8;")}), 30,
       {"the numbers of soil layers has to be equal for all soil types\n(here: soil type 8: 12 "
        "layers, but soil type 7: 10 layers)\n\n"}},
  };
  for (const bad_case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new harness for each case gives it its own log, so a message of an earlier case cannot
    // satisfy a later one.
    soil_harness h(c.text);
    EXPECT_EQ(h.Read(), c.code);
    for (const std::string& fragment : c.fatal) EXPECT_TRUE(h.HasFatal(fragment)) << fragment;
    // Callers can rely on this: after a thrown code there is no half-filled table.
    EXPECT_EQ(h.settings->SoilTable(), nullptr);
  }
}

// Values nobody could mean end the reading with the entry's code, each named
// with the line of its item (block) or of its entry (one line).
TEST(SoilTable, ValuesNobodyCouldMeanAreNamedWithTheirLine) {
  // Edits one place of the standard block with code 6. Replacing the brace by itself changes
  // nothing and is the way to test an extra item alone. If the text to replace is not there,
  // replace throws std::out_of_range, so an edit that no longer fits Block cannot pass unnoticed.
  const auto block = [](const std::string& from, const std::string& to,
                        const std::string& extra = "") {
    std::string text = Block(extra, 6);
    return Table({text.replace(text.find(from), from.size(), to)});
  };
  const std::string one_line = "5 loam 25 35 1e-5 300 1 0.45 0.05 2 1.5 3 0.2 1000 1";
  // Changes the first match in the entry. The search text includes a neighbouring field, as in "35
  // 1e-5", because a short number alone could match elsewhere in the line.
  const auto line = [&](const std::string& from, const std::string& to) {
    std::string text = one_line;
    return Table({text.replace(text.find(from), from.size(), to)});
  };
  struct bound_case {
    const char* what;
    std::string text;
    int code;
    std::string fatal;
  };
  const std::vector<bound_case> cases = {
      {"theta_res -1e30", block("theta_res = 0.05", "theta_res = -1e30"), 29,
       ", line 8, section [soil_table]: Soil table code 6: theta_res -1e+30 of layer 1 must be at "
       "least 0 and at most theta_sat - 0.001 (0.449), or theta_sat (0.45) itself for a layer "
       "without pore range (and in 2 more layers)"},
      {"theta_sat above 1", block("theta_sat = 0.45", "theta_sat = 0.45 1.2"), 29,
       ", line 7, section [soil_table]: Soil table code 6: theta_sat 1.2 of layer 3 must be at "
       "least 0.001 and at most 1"},
      {"ksat 0", block("ksat = 1e-5", "ksat = 0"), 29,
       ", line 6, section [soil_table]: Soil table code 6: ksat 0 of layer 1 must be at least "
       "1e-14 and at most 1 m/s (and in 2 more layers)"},
      {"n of 0.9", block("Par_n = 1.5", "Par_n = 0.9"), 29,
       "Soil table code 6: Par_n 0.9 of layer 1 must be at least 1.05 and at most 100"},
      {"n of 2147483648", block("Par_n = 1.5", "Par_n = 2147483648"), 29,
       "Soil table code 6: Par_n 2147483648 of layer 1 must be at least 1.05 and at most 100"},
      {"alpha of 1e308", block("alpha = 2", "alpha = 1e308"), 29,
       "Soil table code 6: alpha 1e+308 of layer 1 must be at least 0.01 and at most 1000"},
      {"thickness 1e30", block("thickness = 0.1 0.3", "thickness = 0.1 1e30"), 29,
       ", line 11, section [soil_table]: Soil table code 6: the thickness of layer 3 must be at "
       "least 0.001 m (1 mm) and at most 100 m (here 1e+30 m)"},
      {"thickness 1e-300", block("thickness = 0.1 0.3", "thickness = 1e-300 0.3"), 29,
       ", line 11, section [soil_table]: Soil table code 6: the thickness of layer 1 must be at "
       "least 0.001 m (1 mm) and at most 100 m (here 1e-300 m)"},
      {"thickness below 1 mm after scaling", block("}", "}", "  ThicknessScaling = 0.001;\n"), 29,
       ", line 11, section [soil_table]: Soil table code 6: the thickness of layer 1 must be at "
       "least 0.001 m (1 mm) and at most 100 m (here 0.0001 m)"},
      {"dry density 0", block("}", "}", "  DryDensity = 0;\n"), 29,
       "Soil table code 6: DryDensity 0 of layer 1 must be at least 10 and at most 10000, or "
       "below 0 for the default"},
      {"maxratio 0", block("}", "}", "  maxratio = 0;\n"), 29,
       ", line 12, section [soil_table]: Soil table code 6: maxratio 0 must be at least 1"},
      {"macropore depth -1", block("}", "}", "  MacroDepth = -1;\n"), 29,
       "Soil table code 6: MacroDepth -1 must be 0 or at least 0.001 m"},
      {"hexadecimal list value", block("theta_sat = 0.45", "theta_sat = 0x1p-1"), 29,
       "Soil table code 6: item \"theta_sat\" holds \"0x1p-1\", not numbers"},
      {"one-line theta_res -1e30", line("0.45 0.05", "0.45 -1e30"), 30,
       ", line 3, section [soil_table]: error soil type 5: theta_res -1e+30 of layer 1 must be"},
      {"one-line ksat 0", line("35 1e-5", "35 0"), 30,
       "error soil type 5: ksat 0 must be at least 1e-14 and at most 1 m/s"},
      {"one-line thickness 1e30", line("3 0.2", "3 1e30"), 30,
       "error soil type 5: thickness 1e+30 must be at most 100 m"},
      {"one-line maxratio nan", line("0.2 1000", "0.2 nan"), 30,
       "soil table code 5: some values could not be read"},
  };
  for (const bound_case& c : cases) {
    SCOPED_TRACE(c.what);
    soil_harness h(c.text);
    EXPECT_EQ(h.Read(), c.code);
    // When the message is not found, the whole log is printed, which shows how the wording
    // differs.
    EXPECT_TRUE(h.HasFatal(c.fatal)) << test::ReadFile(h.diag.dir() / "diag.xml");
    EXPECT_EQ(h.settings->SoilTable(), nullptr);
  }
  // Every bad value of an entry is named before the reading stops.
  soil_harness h(block("ksat = 1e-5", "ksat = -1", "  MacroDepth = -1;\n"));
  EXPECT_EQ(h.Read(), 29);
  // A bad list value and a bad single value stand in the same entry: the first must not keep the
  // second from being checked.
  EXPECT_TRUE(h.HasFatal("ksat -1 of layer 1"));
  EXPECT_TRUE(h.HasFatal("MacroDepth -1"));
}

// Values the bounds once let through although they are no soil's: subnormal
// numbers, a curve that never drains within the suction table (alpha near
// 0) or whose conductivity is lost in rounding (n or m near 1 or 0), a
// tortuosity that makes the conductivity grow towards dry soil, a pore range
// of one rounding step, a ksat that a recession takes out of range, a ratio
// below 1. Each ends the reading naming its line; the bounds' ends pass.
TEST(SoilTable, DegenerateAndSubnormalValuesAreRefused) {
  // Applies the edits in order, each to the first match in the text as the earlier ones left it.
  // Several edits are needed where one value would break a second rule: a tiny theta_sat, for
  // example, needs a theta_res of 0 to be the only fault.
  const auto block = [](std::vector<std::pair<std::string, std::string>> edits,
                        const std::string& extra = "") {
    std::string text = Block(extra, 6);
    for (const auto& [from, to] : edits) text.replace(text.find(from), from.size(), to);
    return Table({text});
  };
  const std::string one_line = "5 loam 25 35 1e-5 300 1 0.45 0.05 2 1.5 3 0.2 1000 1";
  // Takes the last match, unlike a plain find. The fields at the end of the entry are small
  // numbers that also occur further left, and the neighbours in the search text settle which one
  // is meant.
  const auto line = [&](const std::string& from, const std::string& to) {
    std::string text = one_line;
    return Table({text.replace(text.rfind(from), from.size(), to)});
  };
  // The part that the block messages have in common. The cases put the line of the item in front
  // and the finding behind it.
  const std::string at = ", section [soil_table]: Soil table code 6: ";
  const std::string one = ", line 3, section [soil_table]: error soil type 5: ";
  struct degenerate_case {
    const char* what;
    std::string text;
    int code;
    std::string fatal;
  };
  const std::vector<degenerate_case> cases = {
      {"ksat subnormal", block({{"ksat = 1e-5", "ksat = 5e-324"}}), 29,
       "line 6" + at + "ksat 5e-324 of layer 1 must be at least 1e-14 and at most 1 m/s"},
      {"ksat absurdly small", block({{"ksat = 1e-5", "ksat = 1e-5 1e-20"}}), 29,
       "line 6" + at + "ksat 1e-20 of layer 3 must be at least 1e-14"},
      {"alpha near 0", block({{"alpha = 2", "alpha = 1e-9"}}), 29,
       "line 9" + at + "alpha 1e-09 of layer 1 must be at least 0.01 and at most 1000"},
      {"n a hair above 1", block({{"Par_n = 1.5", "Par_n = 1.0000001"}}), 29,
       "line 10" + at + "Par_n 1.0000001 of layer 1 must be at least 1.05 and at most 100"},
      {"n of 1.01", block({{"Par_n = 1.5", "Par_n = 1.5 1.01"}}), 29,
       "line 10" + at + "Par_n 1.01 of layer 3 must be at least 1.05"},
      {"m subnormal", block({}, "  Par_m = 1e-310;\n"), 29,
       "line 12" + at + "Par_m 1e-310 of layer 1 must be at least 0.04 and at most 1"},
      {"m huge", block({}, "  Par_m = 1e300;\n"), 29, "line 12" + at + "Par_m 1e+300 of layer 1"},
      {"tau huge", block({}, "  Par_tau = 1e300;\n"), 29,
       "line 12" + at + "Par_tau 1e+300 of layer 1 must be at least -2 and at most 10"},
      {"tau below -2", block({}, "  Par_tau = 0.5 -3;\n"), 29,
       "line 12" + at + "Par_tau -3 of layer 3 must be at least -2"},
      {"theta_sat subnormal", block({{"theta_sat = 0.45", "theta_sat = 5e-324"},
                                     {"theta_res = 0.05", "theta_res = 0"}}),
       29, "line 7" + at + "theta_sat 5e-324 of layer 1 must be at least 0.001 and at most 1"},
      {"pore range of one rounding step",
       block({{"theta_res = 0.05", "theta_res = 0.44999999999999996"}}), 29,
       "line 8" + at + "theta_res 0.44999999999999996 of layer 1 must be at least 0 and at most "
       "theta_sat - 0.001 (0.449), or theta_sat (0.45) itself"},
      {"dry heat capacity subnormal", block({}, "  DryHeatCapacity = 5e-324;\n"), 29,
       "line 12" + at + "DryHeatCapacity 5e-324 of layer 1 must be at least 100"},
      {"dry density subnormal", block({}, "  DryDensity = 1e-310;\n"), 29,
       "line 12" + at + "DryDensity 1e-310 of layer 1 must be at least 10"},
      {"dry conductivity subnormal", block({}, "  DryThermalConduct = 5e-324;\n"), 29,
       "line 12" + at + "DryThermalConduct 5e-324 of layer 1 must be at least 0.01"},
      {"k_recession subnormal", block({}, "  k_recession = 5e-324;\n"), 29,
       "line 12" + at + "k_recession 5e-324 of layer 1 must be at least 1e-06 and at most 1e+06 "
       "per m"},
      // 1.5e-14 m/s times 0.001^0.15 at the centre of layer 2.
      {"ksat receded below its bound",
       block({{"ksat = 1e-5", "ksat = 1.5e-14"}}, "  k_recession = 0.001;\n"), 29,
       "line 12" + at + "the ksat of layer 2 after its recession with depth (k_recession 0.001), "},
      {"maxratio subnormal", block({}, "  maxratio = 5e-324;\n"), 29,
       "line 12" + at + "maxratio 5e-324 must be at least 1"},
      {"maxratio below 1", block({}, "  maxratio = 0.5;\n"), 29,
       "line 12" + at + "maxratio 0.5 must be at least 1"},
      {"KMinFrozenSoil subnormal", block({}, "  KMinFrozenSoil = 5e-324;\n"), 29,
       "line 12" + at + "KMinFrozenSoil 5e-324 must be at least 1e-14 and at most 1 m/s, or 0, or "
       "below 0 for the default"},
      {"macropore depth subnormal", block({}, "  MacroDepth = 5e-324;\n"), 29,
       "line 12" + at + "MacroDepth 5e-324 must be 0 or at least 0.001 m"},
      {"macropore threshold subnormal", block({}, "  PMacroThresh = 5e-324;\n"), 29,
       "line 12" + at + "PMacroThresh 5e-324 must be 0 or at least 0.001 mm/h"},
      {"capacity reduction subnormal", block({}, "  CapacityRedu = 1e-300;\n"), 29,
       "line 12" + at + "CapacityRedu 1e-300 must be 0 or at least 1e-06"},
      {"evaporation depth subnormal", block({}, "  EvapMaxDepth = 1e-310;\n"), 29,
       "line 12" + at + "EvapMaxDepth 1e-310 must be 0 or at least 0.001 m"},
      {"sand subnormal", block({}, "  GrainSizeDist = 1e-300 0.5 0.5 0 0 0 0;\n"), 29,
       "line 12" + at + "the sand fraction 1e-300 of \"GrainSizeDist\" must be at least 1e-04"},
      {"one-line ksat subnormal", line("35 1e-5", "35 5e-324"), 30,
       one + "ksat 5e-324 must be at least 1e-14 and at most 1 m/s"},
      {"one-line alpha near 0", line("0.05 2 1.5", "0.05 1e-9 1.5"), 30,
       one + "alpha 1e-09 of layer 1 must be at least 0.01"},
      {"one-line n a hair above 1", line("2 1.5 3", "2 1.0000001 3"), 30,
       one + "Par_n 1.0000001 of layer 1 must be at least 1.05"},
      {"one-line recession factor subnormal", line("1000 1", "1000 5e-324"), 30,
       one + "recession factor k 5e-324 must be at least 1e-06 and at most 1e+06 per m"},
      {"one-line maxratio subnormal", line("0.2 1000", "0.2 5e-324"), 30,
       one + "maxratio 5e-324 must be at least 1"},
  };
  for (const degenerate_case& c : cases) {
    SCOPED_TRACE(c.what);
    soil_harness h(c.text);
    EXPECT_EQ(h.Read(), c.code);
    // The fragment starts with the line of the item, so a correct finding with the wrong place
    // fails as well.
    EXPECT_FALSE(h.diag.Find(kFatal, c.fatal).empty()) << test::ReadFile(h.diag.dir() / "diag.xml");
    EXPECT_EQ(h.settings->SoilTable(), nullptr);
  }
  // Every end of the ranges is a soil a table may hold.
  soil_harness edges(block({{"ksat = 1e-5", "ksat = 1e-14 1"},
                            {"theta_sat = 0.45", "theta_sat = 0.001 1"},
                            {"theta_res = 0.05", "theta_res = 0 0.5"},
                            {"alpha = 2", "alpha = 0.01 1000"},
                            {"Par_n = 1.5", "Par_n = 1.05 100"}},
                           "  Par_tau = -2 10;\n  maxratio = 1;\n  DryHeatCapacity = 100 1e4;\n"
                           "  DryDensity = 10 1e4;\n  DryThermalConduct = 0.01 100;\n"
                           "  KMinFrozenSoil = 1e-14;\n  GrainSizeDist = 0.0001 0.4999 0.5 0 0 0 0;\n"
                           "  k_recession = 1e-6 1e6;\n  MaxInterflowDepth = 0;\n"
                           "  MacroDepth = 0.001;\n  PMacroThresh = 0;\n  CapacityRedu = 1e-6;\n"));
  // The limits are combined so that they do not break each other: theta_sat = 0.001 fits only with
  // theta_res = 0, the grain sizes 0.0001 + 0.4999 + 0.5 add up to 1, and MaxInterflowDepth = 0
  // keeps the extreme recession factors from moving a ksat that already stands at its bound.
  EXPECT_EQ(edges.Read(), 0) << test::ReadFile(edges.diag.dir() / "diag.xml");
}

// Unreadable items and entries name the control file line: the item's line
// where the item is known, else the entry's first line.
TEST(SoilTable, UnreadableItemsNameTheirLine) {
  const auto block = [](const std::string& from, const std::string& to,
                        const std::string& extra = "") {
    std::string text = Block(extra, 6);
    return Table({text.replace(text.find(from), from.size(), to)});
  };
  struct place_case {
    const char* what;
    std::string text;
    int code;
    std::vector<std::string> fatal;  // each a fragment of one FATAL entry
  };
  // Where two fragments are listed, the finding is followed by a general message about the entry.
  // For a known item both carry its line; for a missing one both carry the first line of the
  // entry.
  const std::vector<place_case> cases = {
      {"list item with a word", block("alpha = 2", "alpha = 2 x"), 29,
       {", line 9, section [soil_table]: Soil table code 6: item \"alpha\" holds \"2 x\"",
        ", line 9, section [soil_table]: Soil table code 6: some values could not be read"}},
      {"scalar item with a word", block("}", "}", "  FCap = much;\n"), 29,
       {", line 12, section [soil_table]: Soil table code 6: item \"FCap\" holds \"much\""}},
      {"negative layer count", block("layers = 2 1", "layers = 2 -1"), 29,
       {", line 5, section [soil_table]: Soil table code 6: item \"layers\" holds \"2 -1\""}},
      {"required item missing", block("  Par_n = 1.5;\n", ""), 29,
       {", line 3, section [soil_table]: Soil table code 6: required item \"Par_n\" is missing",
        ", line 3, section [soil_table]: Soil table code 6: some values could not be read"}},
      {"unknown method", Table({"6 clay { method = Brooks; layers = 1; }"}), 29,
       {", line 3, section [soil_table]: soil table definition method unknown 6 clay"}},
      {"one-line field not a number", Table({"5 loam 25 35 1e-5 300 1 0.45 x 2 1.5 3 0.2 1000 1"}), 30,
       {", line 3, section [soil_table]: soil table code 5: some values could not be read"}},
      {"one-line method 2", Table({"5 loam 25 35 1e-5 300 2 0.45 0.05 2 1.5 3 0.2 1000 1"}), 30,
       {", line 3, section [soil_table]: error reading soil parameters for soil type 5"}},
  };
  for (const place_case& c : cases) {
    SCOPED_TRACE(c.what);
    soil_harness h(c.text);
    EXPECT_EQ(h.Read(), c.code);
    for (const std::string& fragment : c.fatal)
      EXPECT_TRUE(h.HasFatal(fragment)) << fragment << "\n" << test::ReadFile(h.diag.dir() / "diag.xml");
  }
}

// A list shorter than the horizons carries its last value on, a longer one
// loses its surplus, as stored tables rely on; each is said once per key.
TEST(SoilTable, ListsOfAnotherLengthThanTheHorizonsAreSaidOnce) {
  std::string text = Block("  DryDensity = 1300 1400 1500;\n", 6);
  // The 16 characters are the item and its value. With a second value theta_sat matches the two
  // horizons, so it must not appear in a warning below.
  text.replace(text.find("theta_sat = 0.45"), 16, "theta_sat = 0.45 0.4");
  soil_harness h(Table({text}));
  ASSERT_EQ(h.Read(), 0);
  const soil_entry& e = h[1];
  EXPECT_EQ(e.thickness[3], 0.3);      // two values, two horizons
  EXPECT_EQ(e.ksat[3], 1e-5);          // one value goes on
  EXPECT_EQ(e.layers[3].DryDensity, 1400);  // the third value is ignored
  // The count of 1 matters: ksat applies to several layers, but the warning belongs to the list
  // and not to each layer.
  EXPECT_EQ(h.diag.Find(kWarning, "Soil table code 6: \"ksat\" gives 1 value for 2 horizons: its "
                                  "last value goes on for horizons 2 to 2")
                .size(),
            1u);
  EXPECT_EQ(h.diag.Find(kWarning, ", line 12, section [soil_table]: Soil table code 6: "
                                  "\"DryDensity\" gives 3 values for 2 horizons: the values after "
                                  "the first 2 are ignored")
                .size(),
            1u);
  // The counterpart: lists of the right length stay silent, and so does a table without an empty
  // horizon.
  EXPECT_TRUE(h.diag.Find(kWarning, "\"thickness\"").empty());
  EXPECT_TRUE(h.diag.Find(kWarning, "\"theta_sat\"").empty());
  EXPECT_TRUE(h.diag.Find(kWarning, "no layer").empty());
}

// A horizon of 0 layers passes its values over (the second horizon takes
// the second value of each list): allowed, and said once.
TEST(SoilTable, HorizonWithoutLayersIsSaid) {
  // All three layers now belong to the second horizon. The total stays at 3, so nothing but the
  // empty horizon is unusual.
  std::string text = Block("", 6);
  text.replace(text.find("layers = 2 1"), 12, "layers = 0 3");
  soil_harness h(Table({text}));
  ASSERT_EQ(h.Read(), 0);
  EXPECT_EQ(h[1].layer_count, 3);
  // The first value, 0.1, belongs to the empty horizon. Had the reader skipped that horizon
  // without moving on in the list, layer 1 would be 0.1 m thick.
  EXPECT_EQ(h[1].thickness[1], 0.3);
  EXPECT_EQ(h.diag.Find(kWarning, "Soil table code 6: item \"layers\" gives horizon 1 no layer: "
                                  "the values of that horizon in every list are passed over")
                .size(),
            1u);
}

// Every bad entry is reported in one run; the first one's code ends it.
TEST(SoilTable, EveryBadEntryIsReportedOnce) {
  // Entry 1 has an unsupported method, entry 2 a word for a number, entry 3 is right, and entry 4
  // is right in itself but has four layers where entry 3 has three.
  soil_harness h(Table({"1 loam 25 35 1e-5 300 2 0.45 0.05 2 1.5 3 0.2 1000 1",
                        Block("  FCap = much;\n", 2),
                        "3 silt 25 35 1e-5 300 1 0.45 0.05 2 1.5 3 0.2 1000 1",
                        "4 sand 25 35 1e-5 300 1 0.45 0.05 2 1.5 4 0.2 1000 1"}));
  // Entry 1 leads to 30 and entry 2 to 29, so this result shows that the first failure decides,
  // not the last.
  EXPECT_EQ(h.Read(), 30);
  EXPECT_TRUE(h.HasFatal("soil table code 1: some values could not be read"));
  EXPECT_TRUE(h.HasFatal("Soil table code 2: item \"FCap\" holds \"much\""));
  EXPECT_TRUE(h.HasFatal("(here: soil type 4: 4 layers, but soil type 3: 3 layers)"));
  // The one mention of type 3 is the comparison of layer numbers in the message about type 4.
  EXPECT_EQ(h.diag.Find(kFatal, "soil type 3").size(), 1u);  // entry 3 itself is sound
  EXPECT_EQ(h.settings->SoilTable(), nullptr);
}

// ---------------------------------------------------------------------------
// Lookups through the entry

// Two horizons with their own parameters: each layer's lookups follow its
// own closed form at the table's knots.
TEST(SoilEntryLookups, EachLayerFollowsItsClosedFormAtTheKnots) {
  // Both horizons differ in every curve parameter that is given, so a lookup that used the tables
  // of the wrong layer would miss the expected values clearly.
  soil_harness h(Table({"1 two {method = MultipleHorizons; layers = 2 1; ksat = 1e-5;"
                        " theta_sat = 0.45 0.40; theta_res = 0.05 0.10; alpha = 2 1;"
                        " Par_n = 1.5 2; thickness = 0.1 0.3;}"}));
  ASSERT_EQ(h.Read(), 0);
  const soil_entry& e = h[1];
  // The last value is the tortuosity. The block does not set Par_tau, so its default of 0.5
  // applies.
  const van_genuchten upper{0.45, 0.05, 2, 1.5, 0.5};
  const van_genuchten lower{0.40, 0.10, 1, 2, 0.5};
  // Suctions in m at which the tables hold computed points. Elsewhere the lookups interpolate and
  // differ from the closed form by more than the tolerances allow.
  const double knots[] = {0.002, 0.01, 0.1, 0.3, 0.8, 3.45, 20, 125};
  for (int j : {1, 2, 3}) {
    const van_genuchten& vg = j < 3 ? upper : lower;
    for (double psi : knots) {
      SCOPED_TRACE(psi);
      const double theta = vg.Theta(psi);
      EXPECT_NEAR(e.GetThetaFromSuction(j, psi), theta, 1e-12) << j;
      // The tolerance is relative, because the suctions range from 0.002 to 125 m.
      EXPECT_NEAR(e.GetSuctionFromTheta(j, theta), psi, 1e-9 * psi) << j;
      // The lookup follows the smaller of its two contents. The 1.0 is above any content of these
      // soils, so theta decides.
      EXPECT_NEAR(e.GetKRelFromTheta(j, theta, 1.0), vg.KRel(psi), 1e-12) << j;
    }
  }
  // The worked example: at the knot 0.1 m and between the knots 0.8 and
  // 1.2 m, where the tables interpolate linearly.
  EXPECT_NEAR(e.GetThetaFromSuction(1, 0.1), 0.438739, 5e-7);
  EXPECT_NEAR(e.GetKRelFromTheta(2, 0.438739368121182, 0.9), 0.315119, 5e-7);
  EXPECT_NEAR(upper.Theta(1.0), 0.305694, 5e-7);
  // 1.0 m lies halfway between the knots, so the result is the mean of 0.3266 at 0.8 m and 0.2885
  // at 1.2 m, about 0.3076. The closed form gives 0.3057; the difference comes from the linear
  // interpolation and is expected.
  EXPECT_NEAR(e.GetThetaFromSuction(1, 1.0), 0.307552, 5e-7);
  EXPECT_NEAR(e.GetKRelFromTheta(1, 0.305694, 0.4), 8.3575e-3, 5e-7);
  // The ends of the range: suction 0 at theta_sat, and the largest suction of the table, 150 m, at
  // theta_res.
  EXPECT_EQ(e.GetSuctionFromTheta(3, 0.40), 0);
  EXPECT_EQ(e.GetSuctionFromTheta(3, 0.10), 150);
}

// The slopes of the suction and of the relative conductivity are the
// lookups' own between two knots (central differences), 0 where a lookup is
// constant (and the conductivity's where the second content is the smaller,
// which the lookup then follows); the inverse gives back the content; no
// answer depends on the remembered segment or interval tried first.
TEST(SoilEntryLookups, SuctionSlopeAndInverseFollowTheLookup) {
  soil_harness h(Table({"1 one {method = MultipleHorizons; layers = 1; ksat = 1e-5;"
                        " theta_sat = 0.45; theta_res = 0.05; alpha = 2; Par_n = 1.5;"
                        " thickness = 0.1;}"}));
  ASSERT_EQ(h.Read(), 0);
  const soil_hydraulic_tables& t = h[1].tables[1];
  for (int k = 1; k < kSoilTableSize; ++k) {
    // Neighbouring contents that round to the same number leave a segment without width, which has
    // no inside to test and no slope to compare.
    if (!(t.theta[k] > t.theta[k + 1])) continue;
    // Inside segment k, away from its knots.
    const double theta = t.theta[k + 1] + 0.37 * (t.theta[k] - t.theta[k + 1]);
    // The step is tiny against the width of the segment, and theta lies 37 % of the way from its
    // lower end, so both points of the difference stay in the same linear piece.
    const double step = 1e-4 * (t.theta[k] - t.theta[k + 1]);
    // The function takes the segment as its first guess and may write back the one it used. The
    // calls for the conductivity below continue with it.
    int segment = 0;
    double slope = 0;
    const double psi = GetSuctionAndSlope(t, theta, segment, slope);
    EXPECT_EQ(psi, GetSuctionFromTheta(t, theta)) << k;
    // Within a segment the lookup is a straight line, so the central difference equals the slope
    // up to rounding. It checks the stored slope against the lookup itself and not against the
    // closed form.
    const double difference =
        (GetSuctionFromTheta(t, theta + step) - GetSuctionFromTheta(t, theta - step)) / (2 * step);
    EXPECT_NEAR(slope, difference, 1e-6 * std::fabs(difference)) << k;
    // Less water means more suction, so this slope is negative, while that of the conductivity
    // below is positive.
    EXPECT_LT(slope, 0) << k;
    EXPECT_NEAR(InvertSuctionLookup(t, psi), theta, 1e-12) << k;
    const double k_rel_difference =
        (GetKRelFromTheta(t, theta + step, 1) - GetKRelFromTheta(t, theta - step, 1)) / (2 * step);
    const double k_rel_slope = GetKRelSlope(t, theta, 1, segment);
    EXPECT_NEAR(k_rel_slope, k_rel_difference, 1e-6 * k_rel_difference) << k;
    EXPECT_GT(k_rel_slope, 0) << k;
    // Here the second content is the smaller one and decides alone, so a small change of theta has
    // no effect.
    EXPECT_EQ(GetKRelSlope(t, theta, 0.5 * theta, segment), 0) << k;
    // The guesses run from -1 to one beyond the last element. Guesses outside the table have to be
    // handled as well as wrong ones inside it, without being used as an index.
    for (int hint = -1; hint <= kSoilTableSize + 1; ++hint) {
      // A copy, because the call may overwrite it and the loop variable has to stay intact.
      int tried = hint;
      double hinted_slope = 0;
      EXPECT_EQ(GetSuctionAndSlope(t, theta, tried, hinted_slope), psi) << k << " " << hint;
      EXPECT_EQ(hinted_slope, slope) << k << " " << hint;
      EXPECT_EQ(InvertSuctionLookup(t, psi, hint), InvertSuctionLookup(t, psi)) << k << " " << hint;
      // Set back, since the call above may have replaced the guess with the right segment, and the
      // test would then try nothing new.
      tried = hint;
      EXPECT_EQ(GetKRelSlope(t, theta, 1, tried), k_rel_slope) << k << " " << hint;
    }
  }
  // Constant at and beyond both ends of the table.
  for (const double theta : {0.45, 0.5, t.theta[kSoilTableSize], 0.0}) {
    int segment = 0;
    // Starts at 1 so that the 0 expected below must have been written by the call.
    double slope = 1;
    EXPECT_EQ(GetSuctionAndSlope(t, theta, segment, slope), GetSuctionFromTheta(t, theta)) << theta;
    EXPECT_EQ(slope, 0) << theta;
    // The conductivity's lookup interpolates down to the residual content.
    if (theta != t.theta[kSoilTableSize]) {
      EXPECT_EQ(GetKRelSlope(t, theta, 1, segment), 0) << theta;
    }
  }
  // The inverse at both ends of the table: no suction gives the saturated content, 150 m the
  // residual one.
  EXPECT_EQ(InvertSuctionLookup(t, 0), t.theta[1]);
  EXPECT_EQ(InvertSuctionLookup(t, 150), t.theta[kSoilTableSize]);
}

// The steepest curve the bounds allow with the most negative tortuosity:
// its saturation underflows to 0 at the larger suctions, where the
// conductivity is 0 (Se^tau alone would be infinite), not 0 * inf.
TEST(SoilEntryLookups, SteepestCurveConductsNothingWhereItHasDrained) {
  soil_harness h(Table({"1 steep {method = MultipleHorizons; layers = 2; ksat = 1e-5;"
                        " theta_sat = 0.45; theta_res = 0.05; alpha = 1000; Par_n = 100;"
                        " Par_tau = -2; thickness = 0.2;}"}));
  ASSERT_EQ(h.Read(), 0);
  const soil_hydraulic_tables& t = h[1].tables[1];
  // Both comparisons are false for a NaN, so the test rejects one without asking for it
  // separately.
  for (int k = 1; k <= kSoilTableSize; ++k) {
    EXPECT_TRUE(t.k_rel[k] >= 0 && t.k_rel[k] <= 1) << k << ": " << t.k_rel[k];
  }
  // At 125 m, alpha * psi is 1.25e5, and its 100th power is about 10^510, beyond the range of a
  // double. One divided by that infinity is 0, the saturation meant here.
  EXPECT_EQ(t.k_rel[kSoilTableSize - 1], 0);  // 125 m: drained to theta_res
}

// theta_sat = theta_res is accepted: relative saturation 1, no division by
// zero anywhere.
TEST(SoilEntryLookups, NoPoreRangeIsSaturated) {
  soil_harness h(Table({"1 rock {method = MultipleHorizons; layers = 2; ksat = 1e-9;"
                        " theta_sat = 0.05; theta_res = 0.05; alpha = 2; Par_n = 1.5;"
                        " thickness = 0.2;}"}));
  ASSERT_EQ(h.Read(), 0);
  soil_entry& e = h.settings->SoilTable()[1];
  // The lookups of the unfrozen fraction need a freezing curve for the layer. Reading the table
  // only makes room for the curves, so they are built here, which also needs an entry that is not
  // const.
  for (int j = 1; j <= 2; ++j) e.BuildFreezingCurve(j, 1.22 * 1000 / 9.81);
  EXPECT_EQ(e.GetSuctionFromTheta(1, 0.05), 0);
  EXPECT_EQ(e.GetThetaFromSuction(1, 3.45), 0.05);
  EXPECT_EQ(e.GetKRelFromTheta(1, 0.05, 0.05), 1);
  double t[3] = {0, -1, -5};
  double theta[3] = {0, 0.05, 0.05};
  // -7 lies outside the valid range of a fraction, so a layer that was not written fails the
  // checks below.
  double fraction[3] = {-7, -7, -7};
  double slope[3] = {-7, -7, -7};
  e.GetUnfrozenFraction(fraction, t, theta);
  e.GetUnfrozenFractionSlope(slope, t, theta);
  for (int j = 1; j <= 2; ++j) {
    // The finite check is there for the division by the pore range, which is 0 here: 0/0 would
    // give NaN.
    EXPECT_TRUE(std::isfinite(fraction[j]) && fraction[j] >= 0 && fraction[j] <= 1) << j;
    EXPECT_TRUE(std::isfinite(slope[j]) && slope[j] >= 0) << j;
  }
  EXPECT_EQ(fraction[0], -7);  // element 0 is not a layer
  // Its tables' segments have no width: their slopes are 0, not 0/0.
  for (int k = 0; k <= kSoilTableSize; ++k) {
    EXPECT_EQ(e.tables[1].suction_slope[k], 0) << k;
    EXPECT_EQ(e.tables[1].k_rel_slope[k], 0) << k;
  }
}

// The column forms reach each layer's own curve and dry values.
TEST(SoilEntryLookups, ColumnFormsUseEachLayersTables) {
  soil_harness h(Table({"1 two {method = MultipleHorizons; layers = 1 1; ksat = 1e-5;"
                        " theta_sat = 0.45 0.40; theta_res = 0.05 0.10; alpha = 2 0.5;"
                        " Par_n = 1.5 2.5; thickness = 0.1 0.3; DryDensity = 1500 1600;"
                        " DryHeatCapacity = 800 900;}"}));
  ASSERT_EQ(h.Read(), 0);
  soil_entry& e = h.settings->SoilTable()[1];
  // The curves are built layer by layer with the same factor, so differences between the layers
  // come from their own parameters.
  for (int j = 1; j <= 2; ++j) e.BuildFreezingCurve(j, 1.22 * 1000 / 9.81);

  // Both layers get the same temperature and content. Only their curves can then make the
  // fractions differ, which the check after the loop relies on.
  double t[3] = {0, -0.2, -0.2};
  double theta[3] = {0, 0.3, 0.3};
  double fraction[3] = {};
  double slope[3] = {};
  e.GetUnfrozenFraction(fraction, t, theta);
  e.GetUnfrozenFractionSlope(slope, t, theta);
  for (int j = 1; j <= 2; ++j) {
    // The column form must give exactly what the function for one layer gives when it is handed
    // the same curve.
    EXPECT_EQ(fraction[j], GetUnfrozenFraction(e.layers[j], e.freezing[j], t[j], theta[j])) << j;
    EXPECT_EQ(slope[j], GetUnfrozenFractionSlope(e.layers[j], e.freezing[j], t[j], theta[j])) << j;
  }
  EXPECT_NE(fraction[1], fraction[2]);  // two different soils

  // Above 0 degrees C all water is liquid; at -10 (Tmin) a little is, what
  // each layer's shifted curve leaves there; far colder, what its curve
  // leaves at its coldest point.
  double warm[3] = {0, 0.5, 0.5};
  double cold[3] = {0, -10, -10};
  double colder[3] = {0, -25, -25};
  double f_warm[3] = {}, f_cold[3] = {}, f_colder[3] = {};
  e.GetUnfrozenFraction(f_warm, warm, theta);
  e.GetUnfrozenFraction(f_cold, cold, theta);
  e.GetUnfrozenFraction(f_colder, colder, theta);
  // No fraction exceeds 1, so a sum of 2 means that both layers are wholly liquid.
  EXPECT_EQ(f_warm[1] + f_warm[2], 2);
  for (int j = 1; j <= 2; ++j) {
    EXPECT_EQ(f_cold[j], GetUnfrozenFraction(e.layers[j], e.freezing[j], -10, 0.3)) << j;
    EXPECT_GT(f_cold[j], 0) << j;
    EXPECT_LT(f_cold[j], fraction[j]) << j;
    // -25 lies below the coldest point of the curve, so the last stored value is used instead of
    // an extrapolation.
    EXPECT_EQ(f_colder[j], e.freezing[j].unfrozen[kFreezingCurvePoints]) << j;
  }

  // Heat capacity at -10: the ice term is (ci0 + ci20) / 2.
  const double rho = 1000, cw = 4187, ci0 = 2090, ci20 = 1940;
  double fu[3] = {0, 0.25, 0.5};
  // An amount added to the heat capacity of a layer as it stands; the two values differ to show
  // that each layer gets its own.
  double extra[3] = {0, 10, 20};
  double c[3] = {};
  e.GetHeatCapacity(cold, c, fu, extra, theta, rho, cw, ci0, ci20);
  // -10 is halfway between 0 and -20 degrees C, so the ice value is the mean (2090 + 1940) / 2 =
  // 2015.
  const double ci = (ci0 + ci20) / 2;
  // Water and ice, dry soil and the extra amount add up. For layer 1: 300 * (0.25 * 4187 + 0.75 *
  // 2015) = 767400, plus 1500 * 800 = 1200000, plus 10, which is 1967410.
  EXPECT_NEAR(c[1], 0.3 * rho * (0.25 * cw + 0.75 * ci) + 1500 * 800 + 10, 1e-6);
  EXPECT_NEAR(c[2], 0.3 * rho * (0.5 * cw + 0.5 * ci) + 1600 * 900 + 20, 1e-6);
}

// Called from a parallel loop, the lookups give what a serial loop gives.
TEST(SoilEntryLookups, ParallelCallsMatchSerial) {
  // The Ammer profile gives 13 layers with their own tables, so neighbouring iterations work on
  // different tables.
  soil_harness h(test::ReadFile(test::DataPath("tables/soil/ammer_soil.ctl")));
  ASSERT_EQ(h.Read(), 0);
  const soil_entry& e = h[2];
  const int n = 20000;
  std::vector<double> serial(n), parallel(n);
  // Depends on i alone and only reads the entry, so the iterations may run in any order.
  const auto work = [&e](int i) {
    const int j = 1 + i % e.layer_count;
    // The content runs from theta_res to just below theta_sat. The period of 997 has no factor in
    // common with the 13 layers, so each layer meets many different contents. The suctions go from
    // 0 to 149.9 m and stay inside the table.
    const double theta = e.layers[j].theta_res + (i % 997) / 997.0 *
                         (e.layers[j].theta_sat - e.layers[j].theta_res);
    return e.GetSuctionFromTheta(j, theta) + e.GetThetaFromSuction(j, (i % 1500) * 0.1) +
           e.GetKRelFromTheta(j, theta, 1);
  };
  // The serial results come first as the reference. In the parallel loop each iteration writes its
  // own element, so the threads share nothing that is written here.
  for (int i = 0; i < n; ++i) serial[i] = work(i);
#pragma omp parallel for schedule(runtime)
  for (int i = 0; i < n; ++i) parallel[i] = work(i);
  // Compared exactly: a lookup that kept a shared memory of its last segment could differ from run
  // to run.
  EXPECT_EQ(serial, parallel);
}

// ---------------------------------------------------------------------------
// The soil code check

// A 3 x 4 soil grid whose first column lies outside the catchment.
struct code_grid {
  // Declared first and so destroyed last, after the rows that its grid store points to. The
  // destructor below takes account of that.
  soil_harness h;
  std::vector<std::vector<double>> zone_rows, soil_rows;
  std::vector<double*> zone_ptrs, soil_ptrs;

  // Reads a table with the given codes, then registers a catchment grid and a soil grid over the
  // same cells. Rows and columns of the soil argument count from 0, those of the registered grids
  // from 1, with element 0 left unused. The soil must have at least one row, because its width is
  // taken from the first.
  code_grid(const std::vector<int>& table_codes, const std::vector<std::vector<double>>& soil)
      : h(TableWithCodes(table_codes)) {
    EXPECT_EQ(h.Read(), 0);
    const int nrows = static_cast<int>(soil.size());
    const int ncols = static_cast<int>(soil[0].size());
    // -9999 is the value for missing data. Written into the catchment grid, it marks a cell as
    // outside.
    h.settings->SetGridMeasures(ncols, nrows, 0, 0, 100, -9999);
    zone_rows.assign(nrows + 1, std::vector<double>(ncols + 1, 1));
    soil_rows.assign(nrows + 1, std::vector<double>(ncols + 1, 0));
    for (int r = 1; r <= nrows; ++r) {
      zone_rows[r][1] = -9999;
      for (int c = 1; c <= ncols; ++c) soil_rows[r][c] = soil[r - 1][c - 1];
    }
    // The pointers are collected after the rows have their final size. Resizing a row later would
    // leave its pointer invalid.
    for (auto& row : zone_rows) zone_ptrs.push_back(row.data());
    for (auto& row : soil_rows) soil_ptrs.push_back(row.data());
    // The numbers 1 and 5 are the places of the grids in the store. The destructor and the default
    // argument of Check refer to the same numbers.
    h.settings->RegisterGrid(1, "zones.asc", zone_ptrs.data(), nullptr, 1, "zonegrid", 0, 1, nrows);
    h.settings->RegisterGrid(5, "soils.asc", soil_ptrs.data(), nullptr, 1, "soil_types", 0, 1, nrows);
  }
  // The cells belong to the vectors of this object. Clearing the pointers keeps the store, which
  // outlives them, from reaching or freeing memory that is not its own.
  ~code_grid() {
    h.store[1].data = nullptr;
    h.store[5].data = nullptr;
  }
  // Returns 0 when the check ends normally, by the same throw as in the harness. The index is the
  // place of the soil grid in the store.
  int Check(int index = 5) {
    return ThrownCode([&] {
      CheckSoilCodes(*h.settings, index);
      throw 0;
    });
  }
  // Reads the memory that the check changes, so after Check it shows the replaced codes.
  double At(int r, int c) const { return soil_rows[r][c]; }

  // Static, because the constructor needs it for the first member, before the object is complete.
  // The entries differ only in their code and have two layers, the fewest that an entry of one
  // line may have. An empty list gives a table with count 0.
  static std::string TableWithCodes(const std::vector<int>& codes) {
    std::vector<std::string> entries;
    for (int code : codes)
      entries.push_back(std::to_string(code) + " s 25 35 1e-5 300 1 0.45 0.05 2 1.5 2 0.2 1000 1");
    return Table(entries);
  }
};

TEST(CheckSoilCodes, CodesInTableOrderStayAsTheyAre) {
  // Every code equals its position, so a replacement would change nothing and none may be logged,
  // though both passes still announce themselves.
  code_grid g({1, 2, 3}, {{1, 2, 3, 1}, {3, 3, 2, 1}, {2, 1, 1, 3}});
  ASSERT_EQ(g.Check(), 0);
  EXPECT_EQ(g.At(2, 1), 3);
  EXPECT_EQ(g.At(3, 4), 3);
  EXPECT_TRUE(g.h.diag.Find(kDebug, "replaced by").empty());
  EXPECT_TRUE(g.h.diag.Has(kDebug, "1.: checking soil type codes"));
  EXPECT_TRUE(g.h.diag.Has(kDebug, "2.:replacing soil type codes soils.asc"));
}

TEST(CheckSoilCodes, CodesBecomePositions) {
  // Codes 10, 20, 30 in that order. Column 1 lies outside the catchment:
  // its code 5 is not checked, its code 30 is replaced all the same; 20.7
  // is code 20.
  code_grid g({10, 20, 30}, {{30, 10, 20, 30}, {-9999, 20.7, 10, 10}, {5, 30, 30, 20}});
  ASSERT_EQ(g.Check(), 0);
  // Traced for row 2: -9999 is missing and stays, 20.7 is cut to 20, which is second in the table,
  // and 10 is first. In row 3 the 5 is in no table entry and stays.
  const double expected[3][4] = {{3, 1, 2, 3}, {-9999, 2, 1, 1}, {5, 3, 3, 2}};
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 4; ++c) EXPECT_EQ(g.At(r, c), expected[r - 1][c - 1]) << r << "," << c;
  for (const char* line : {"10 replaced by 1 ...", "20 replaced by 2 ...", "30 replaced by 3 ..."})
    EXPECT_TRUE(g.h.diag.Has(kDebug, line)) << line;
}

// Codes 2 and 1 in that order swap cleanly; a fractional code takes the
// position of its integer part even where code and position agree.
TEST(CheckSoilCodes, SwapAndFractionalCodes) {
  // Code 2 is in position 1 and code 1 in position 2. Replacing one code after the other across
  // the grid would turn a 2 into 1 and then back into 2, so each cell must be changed once, from
  // its original code. 3.5 becomes 3, 2.2 counts as code 2 and becomes 1, and 1.9 counts as code 1
  // and becomes 2.
  code_grid g({2, 1, 3}, {{0, 1, 2, 3.5}, {0, 2.2, 1.9, 3}});
  ASSERT_EQ(g.Check(), 0);
  EXPECT_EQ(g.At(1, 2), 2);
  EXPECT_EQ(g.At(1, 3), 1);
  EXPECT_EQ(g.At(1, 4), 3);
  EXPECT_EQ(g.At(2, 2), 1);
  EXPECT_EQ(g.At(2, 3), 2);
  EXPECT_EQ(g.At(2, 4), 3);
}

TEST(CheckSoilCodes, MissingCodeStopsWith32) {
  // The sevens are missing from the table too but lie in the first column, outside the catchment.
  // Inside it 4.5 and 9 are both unknown, and 4.5 comes first.
  code_grid g({1, 2}, {{7, 1, 2, 1}, {7, 2, 4.5, 9}});
  EXPECT_EQ(g.Check(), 32);
  const std::string rule(71, '-');
  // The message gives the value as it stands in the grid, 4.5, although the comparison uses its
  // integer part.
  EXPECT_TRUE(g.h.diag.Has(kFatal, "\n" + rule + "\nsoil type 4.5 in grid soils.asc (soil_types)\n"
                                   "is not present in the control file \n(first at row 2, "
                                   "column 3 of the grid, rows and columns counted from 1 at the "
                                   "top left)\n" + rule + "\n\n"));
  EXPECT_EQ(g.h.diag.Find(kFatal, "soil type").size(), 1u);  // the first failing cell only
}

TEST(CheckSoilCodes, EmptyTableAndAbsentGrid) {
  // With no soil type at all, the code 1 in the second column cannot be found, so the check stops
  // as for any missing code.
  code_grid empty({}, {{0, 1}});
  EXPECT_EQ(empty.Check(), 32);
  code_grid g({1}, {{0, 5}});
  // The grid holds a code 5 that the table lacks, so a check that ran all the same would give 32.
  EXPECT_EQ(g.Check(0), 0);  // no grid "soil_types": nothing to check
  EXPECT_EQ(g.At(1, 2), 5);
}

}  // namespace
}  // namespace tavro
