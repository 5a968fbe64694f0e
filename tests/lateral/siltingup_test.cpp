// The silting-up model: its kernels against hand calculations (the kinetic
// energy per mm, the mean particle diameter, I_inf and C_v of the default
// soil), then the module through its lifecycle on a few cells: the section
// with its optional method line, subbasin table and expressions block, the
// bad sections, worked steps of methods 1 and 3, the water balance, a split
// run through the state grids, tracers and the same grids on 1 and 8
// threads.
#include "lateral/siltingup.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/diaglog.h"
#include "core/gridstore.h"
#include "soil/unsatzon_column_harness.h"
#include "support/diag_capture.h"
#include "support/module_world.h"
#include "support/section_mutations.h"
#include "support/test_support.h"
#include "support/waterbal_expect.h"
#include "settings/spinup.h"
#include "tables/landuse.h"
#include "tables/soiltab.h"

namespace tavro {
namespace {

using test::diag_capture;

constexpr double kNodata = -9999;

// The default soil (sand, silt, clay 0.3333, 0.3333, 0.3334), worked by hand:
// d = 10^(0.5 (-1.09691 clay + 2.10036 silt + 5.10039 sand)),
// I_inf = 12.2 d^0.52 (33.33)^-0.64, C_v(10 d) = 0.013 (33.33)^-1.03 d^0.7 10^-0.19.
constexpr double kDiameter = 10.402785052147419;
constexpr double kIinf = 4.371827674467801;
constexpr double kCv10 = 1.1679593203643929e-3;

// --- kernels -----------------------------------------------------------------------------

TEST(SiltingUpKernels, KineticEnergyPerMm) {
  const struct {
    double intensity, expected;
  } cases[] = {{10, 20.62},  // 11.89 + 8.73
               {20, 23.247991862146556},
               {50, 26.722008137853443},
               {76.2, 28.33},
               {200, 28.33},
               {0.05, 0},  // counts as no rain
               {0, 0}};
  for (const auto& c : cases)
    EXPECT_NEAR(KineticEnergyPerMm(c.intensity), c.expected, 1e-12) << c.intensity;
}

TEST(SiltingUpKernels, DefaultSoilDiameterAndCapacityParameters) {
  const double fractions[7] = {0.3333, 0.3333, 0.3334, 0, 0, 0, 0};
  EXPECT_NEAR(MeanParticleDiameter(fractions), kDiameter, 1e-12);
  const capacity_parameters x = CapacityParameters({}, kDiameter, 0.3333, 10);
  EXPECT_EQ(x.X, 65);
  EXPECT_NEAR(x.Y, kIinf, 1e-12);
  EXPECT_NEAR(x.Z, kCv10, 1e-17);
  EXPECT_EQ(CapacityParameters({}, kDiameter, 0.3333, 0).Z, 0);  // no tillage
  // V after 20 mm/h and 50 mm/h on bare soil in a 60-min step.
  EXPECT_NEAR(InfiltrationCapacity(x, 464.95983724293114, 60), 39.5950468005513, 1e-10);
  EXPECT_NEAR(InfiltrationCapacity(x, 1336.1004068926723, 60), 17.10548602761294, 1e-10);
  EXPECT_NEAR(InfiltrationCapacity(x, 0, 30), 32.5, 1e-12);  // I_0 dt / 60
}

TEST(SiltingUpKernels, TimeSinceTillage) {
  const int days[3] = {200 - 366, 100, 200};  // tillage on days 100 and 200
  const int none[1] = {-9999};
  EXPECT_EQ(TimeSinceTillage(150, 2, days), 50);
  EXPECT_EQ(TimeSinceTillage(250, 2, days), 50);
  EXPECT_EQ(TimeSinceTillage(30, 2, days), 196);  // from day 200 of the year before
  EXPECT_EQ(TimeSinceTillage(100, 2, days), 0.3);  // tilled today
  EXPECT_EQ(TimeSinceTillage(150, 0, none), 0);
}

TEST(SiltingUpKernels, KineticEnergySumAndRestart) {
  // 10 mm/h for 60 min on a cell with 40 % cover: 10 x 20.62 x 0.6.
  const double e = 10 * 20.62 * 0.6;
  EXPECT_NEAR(UpdateKineticEnergy(100, 10, 20.62, 0.4, 60, 5, 0.5, 1.0), 100 + e, 1e-12);
  EXPECT_NEAR(UpdateKineticEnergy(100, 10, 20.62, 0.4, 60, 5, 1.0, 1.0), e, 1e-12);  // equal: restart
  EXPECT_EQ(UpdateKineticEnergy(100, 10, 20.62, 1.0, 60, 5, 0.5, 1.0), 100);  // covered
  EXPECT_EQ(UpdateKineticEnergy(100, 10, 20.62, 0.4, 60, 0, 0.5, 1.0), 0);    // not tilled
}

TEST(SiltingUpKernels, SplitSurfaceWater) {
  const struct {
    double p, s, v;
    bool tilled;
    double to_soil, runoff;
  } cases[] = {{100, 0, 65, true, 65, 35},  {10, 5, 40, true, 15, 0},
               {10, 5, 0, true, 0, 15},     {10, 5, 3, false, 15, 0},
               {0, 0, 65, true, 0, 0},
               // A negative or undefined capacity (user statements) takes nothing in.
               {10, 5, -4, true, 0, 15},    {10, 5, std::nan(""), true, 0, 15}};
  for (const auto& c : cases) {
    const surface_split s = SplitSurfaceWater(c.p, c.s, c.v, c.tilled);
    EXPECT_EQ(s.to_soil, c.to_soil);
    EXPECT_EQ(s.direct_runoff, c.runoff);
    EXPECT_EQ(s.surface_storage, c.p + c.s);
  }
}

// --- the module --------------------------------------------------------------------------

constexpr int kTilled = 1;    // land use with "SoilTillage = 1;" and no residue
constexpr int kUntilled = 2;  // no "SoilTillage"

struct section_options {
  std::string method_line = "1 method";  // empty: no method line
  std::string codes = "1 2";
  std::string pauses = "1.0 1.0";
  int readgrid = 0;
  int writecode = 0;
  std::string tail = "";  // parameters of method 2 or the expressions block
};

std::string SectionText(const section_options& o) {
  std::ostringstream s;
  s << "[SiltingUpModel]\n1 flow control\n60 time step\n";
  if (!o.method_line.empty()) s << o.method_line << "\n";
  s << "sdisp.tab 1001 SDISP\nqdsu.tab 1001 QDSU\n";
  const char* names[5] = {"sdisp.asc", "pause.asc", "ekin.asc", "tsbb.asc", "qdsu.asc"};
  for (const char* n : names) s << n << "\n" << o.writecode << " write code\n";
  s << o.codes << " codes\n" << o.pauses << " pauses\n" << o.readgrid << " readgrid\n" << o.tail;
  return s.str();
}

// Statements that compute the method-1 formulas.
const char* kMethodOneStatements =
    "SiltingUpExpressions\n{\n"
    "X = 65;\n"
    "Y = 12.2 * K ^ 0.52 * (100 * L) ^ -0.64;\n"
    "Z = (O > 0) * 0.013 * (100 * L) ^ -1.03 * K ^ 0.7 * (O + (O <= 0)) ^ -0.19;\n"
    "W = (P > 0.05) * (P < 76.2) * (11.89 + 8.73 * LOG10(P + (P <= 0))) + (P >= 76.2) * 28.33;\n"
    "V = (Y + (X - Y) * EXP(-Z * Q)) * R / 60;\n}\n";

// The same with a user variable "AV" assigned before the V statement.
std::string WithUserVariableAV() {
  std::string text = kMethodOneStatements;
  return text.replace(text.find("{\n"), 2, "{\nAV = 7;\n");
}

// A model grid of nrows x ncols cells with the given zone codes (row by
// row), every cell tilled land use on the default soil without cover.
class silting_setup : public ::testing::Test, protected test::module_world {
 protected:
  void Build(int nrows, int ncols, std::vector<int> codes = {}) {
    std::filesystem::current_path(cap.dir().path());
    Open(nrows, ncols, cap.log(), cap.dir().path(), "SiltingUpModel");
    if (codes.empty())
      for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c) codes.push_back(c <= (ncols + 1) / 2 ? 1 : 2);
    zones = Grid(0);
    int largest = 0;
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c) {
        const int code = codes[static_cast<std::size_t>((r - 1) * ncols + c - 1)];
        zones[r][c] = code;
        largest = std::max(largest, code);
      }
    Register(1, "zonegrid_soilmodel", zones);
    Register(2, "elevation_model", Grid(500));
    // The zone table: every code 1..largest that occurs, ascending.
    table.assign(1, zone_record{});
    code_index.assign(static_cast<std::size_t>(largest) + 1, 0);
    for (int code = 1; code <= largest; ++code)
      if (std::find(codes.begin(), codes.end(), code) != codes.end()) {
        code_index[static_cast<std::size_t>(code)] = static_cast<int>(table.size());
        table.push_back({0, 0, static_cast<double>(code), 0, 0});
      }
    const int zone_count = static_cast<int>(table.size()) - 1;
    for (int z = 1; z <= zone_count; ++z) table[static_cast<std::size_t>(z)].area_share = 1.0 / zone_count;

    landuse.resize(3);
    landuse[0].SetCode(2);
    const std::string lists =
        "JulDays = 1 120 240 366;\nAlbedo = 0.2 0.2 0.2 0.2; rsc = 70 60 60 70; LAI = 1 3 3 1; "
        "Z0 = 0.1 0.1 0.1 0.1;\nVCF = 0.8 0.9 0.9 0.8; RootDepth = 0.3 0.3 0.3 0.3; "
        "AltDep = 0 0 0 0; SR_ResidCovrg = 0 0 0 0;";
    const char* tillage[3] = {"", "SoilTillage = 1;", ""};
    for (int k = 1; k <= 2; ++k)
      landuse[static_cast<std::size_t>(k)].ReadBlockEntry(
          cap.log(),
          std::to_string(k) +
              " crop method = VariableDayCount {\nRootDist = 1; TReduWet = 0.9; HReduDry = 3;\n" +
              lists + tillage[k] + "\n}\n",
          "VariableDayCount");
    soils.resize(2);
    soils[0].code = 1;
    soils[1].code = 1;
    for (int i = 1; i <= 10; ++i) soils[1].SU_PAR[i] = i;

    lu = Input("landuse1", kTilled);
    cover = Input("vegetation_coverage_degree1", 0);
    Input("soil_types", 1);
    storage = Input("SurfStorSiltingUp", 0);
    precipitation = Input("precipitation", 0);

    SetZones(table.data(), code_index.data(), zone_count, largest);
    values.landuse_table = landuse.data();
    values.soil_table = soils.data();
  }
  ~silting_setup() override {
    if (model) model->ReleaseModule();
    model.reset();
    std::filesystem::current_path(old_cwd);
  }

  grid Input(const std::string& name, double value) { return Register(name, Grid(value)); }

  // Builds the model from the section (and selects its input); its error code.
  int Make(const section_options& o = {}) { return MakeFrom(SectionText(o)); }
  int MakeFrom(const std::string& text) {
    test::WriteFile(values.control_file_path, text);
    int error = -1;
    model = std::make_unique<siltingupclass>(error, values, registry.data(),
                                             kStatisticsRegistryCapacity);
    if (error == 0) model->SetInterceptionFirst(0);
    return error;
  }
  // One 60-min step of day 11 January 2001 (ten days after the tillage).
  void Step(int hour, double precipitation_mm) {
    for (int r = 1; r <= nrows_; ++r)
      for (int c = 1; c <= ncols_; ++c) precipitation[r][c] = precipitation_mm;
    model->RunStep(hour, 11, 1, 2001);
  }
  double At(siltingupclass::grid_row row, int r = 1, int c = 1) const {
    return model->Grid(row)[r][c];
  }

  diag_capture cap;
  std::filesystem::path old_cwd = std::filesystem::current_path();
  grid zones = nullptr, lu = nullptr, cover = nullptr, storage = nullptr, precipitation = nullptr;
  std::vector<zone_record> table;
  std::vector<int> code_index;
  std::vector<landuse_entry> landuse;
  std::vector<soil_entry> soils;
  std::unique_ptr<siltingupclass> model;
};

TEST_F(silting_setup, OffReadsNothingAndMakesNothing) {
  Build(1, 2);
  ASSERT_EQ(MakeFrom("[SiltingUpModel]\n0\n60\n"), 0);
  EXPECT_EQ(store.Find("DirectRunoffSiltingUp", true), 0);
  int error = -1;
  tracer_entry tracers[2];
  model->InitTracers(error, 1, tracers, registry.data(), kStatisticsRegistryCapacity);
  EXPECT_EQ(error, 0);
  model->RunStep(1, 11, 1, 2001);
}

TEST_F(silting_setup, MakesItsFiveGridsInOrder) {
  Build(1, 2);
  const int first = store.FirstFreeIndex();
  ASSERT_EQ(Make(), 0) << test::ReadFile(cap.dir() / "diag.xml");
  const char* names[5] = {"SiltingUpDisposition", "RainPause", "KineticEnergy",
                          "TimeSinceLastSoilTillage", "DirectRunoffSiltingUp"};
  for (int g = 0; g < 5; ++g) EXPECT_EQ(store[first + g].identifier, names[g]);
  EXPECT_EQ(model->InputGrid(), precipitation);
  EXPECT_TRUE(std::filesystem::exists(cap.dir() / "sdisp.tab"));
  EXPECT_TRUE(std::filesystem::exists(cap.dir() / "qdsu.tab"));
}

// The third line is the method only when it starts with an integer.
// A soil type without "GrainSizeDist" forms its crust from the default
// fractions: one WARNING names it, none when the table gives the fractions.
TEST_F(silting_setup, SoilWithoutGrainSizesIsNamed) {
  const char* warning = "soil type 1 of [soil_table] gives no \"GrainSizeDist\": the crusts form "
                        "from the default fractions";
  Build(1, 2);
  ASSERT_EQ(Make(), 0) << test::ReadFile(cap.dir() / "diag.xml");
  EXPECT_EQ(cap.Find(kWarning, warning).size(), 1u);
  model->ReleaseModule();
  model.reset();
  soils[1].grain_size_given = true;
  ASSERT_EQ(Make(), 0);
  EXPECT_EQ(cap.Find(kWarning, "GrainSizeDist").size(), 1u);  // still only the first run's
}

TEST_F(silting_setup, OptionalMethodLine) {
  Build(1, 2);
  const struct {
    std::string line;
    int method;
  } cases[] = {{"2 method", 2}, {"", 1}, {"7", 1}};
  for (const auto& c : cases) {
    section_options o{.method_line = c.line, .tail = ""};
    if (c.method == 2) o.tail = "1\n2\n3\n4\n5\n6\n7\n8\n";
    ASSERT_EQ(Make(o), 0) << c.line;
    EXPECT_EQ(model->Section().method, c.method);
    EXPECT_EQ(model->Section().sdisp_file, "sdisp.tab");
    EXPECT_EQ(model->Section().sdisp_statcode, 1001);
    if (c.method == 2) {
      EXPECT_EQ(model->Section().parameters.H, 8);
    }
    model->ReleaseModule();
    model.reset();
  }
  // Method 7 runs as method 1, and says so.
  EXPECT_EQ(cap.Find(kWarning, "the method 7 of SiltingUpModel is none of 1, 2 and 3").size(),
            1u);
}

// Codes 1, 3 and 8 of zones 1..8: 1-2 take 0.5, 3-7 1.0, 8 2.0; reading
// stops at the largest code.
TEST_F(silting_setup, RainPausesForGroupsOfSubbasins) {
  Build(2, 4, {1, 2, 3, 4, 5, 6, 7, 8});
  ASSERT_EQ(Make({.codes = "1 3 8 9 9", .pauses = "0.5 1.0 2.0"}), 0)
      << test::ReadFile(cap.dir() / "diag.xml");
  const double expected[9] = {0, 0.5, 0.5, 1.0, 1.0, 1.0, 1.0, 1.0, 2.0};
  for (int i = 0; i <= 8; ++i) EXPECT_EQ(model->MinRainPause(i), expected[i]) << i;
}

// A number the statements read only in part is warned about at set-up,
// naming the block's line, the number and what it is read as.
TEST_F(silting_setup, NumbersReadOnlyInPartAreWarnedAbout) {
  Build(1, 2);
  ASSERT_EQ(Make({.method_line = "3",
                  .tail = "SiltingUpExpressions {\nX = 1.2.3 * A;\nY = 1e;\nZ = 0.5;\n}\n"}),
            0)
      << test::ReadFile(cap.dir() / "diag.xml");
  EXPECT_EQ(cap.Find(kWarning, "block SiltingUpExpressions: the number").size(), 2u);
  EXPECT_EQ(cap.Find(kWarning, ", line ").size(), 2u);
  EXPECT_EQ(cap.Find(kWarning, "the number \"1.2.3\" of the statement \"X=1.2.3*A\" is read "
                               "as 1.2")
                .size(),
            1u);
  EXPECT_EQ(cap.Find(kWarning, "the number \"1e\" of the statement \"Y=1e\" is read as 1")
                .size(),
            1u);
}

TEST_F(silting_setup, ExpressionsBlockShapes) {
  Build(1, 2);
  const struct {
    std::string block;
    std::vector<std::string> expected;
  } cases[] = {
      {"SiltingUpExpressions {\nX = 2 * A;\n Y = 1; Z=0;\n}\n", {"X=2*A", "Y=1", "Z=0"}},
      // "{" after an empty line; a last statement without ";" is dropped.
      {"SiltingUpExpressions\n\n{\nX = 1;\nY = 2\n}\n", {"X=1"}},
      // A block without ";" does not count; the search goes on.
      {"SiltingUpExpressions { X }\nother text\nSiltingUpExpressions {V=1;;}", {"V=1", ""}},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(Make({.method_line = "3", .tail = c.block}), 0) << c.block;
    EXPECT_EQ(model->Section().expressions, c.expected) << c.block;
    model->ReleaseModule();
    model.reset();
  }
}

TEST_F(silting_setup, BadSectionsEndWithTheirCodes) {
  Build(2, 4, {1, 2, 3, 4, 5, 6, 7, 8});
  const struct {
    std::string name;
    section_options options;
    int code;
    std::string fatal;
  } cases[] = {
      {"code without zone", {.codes = "1 9 8"}, 10, "error! there is no code 9"},
      // The next line's pause is no code: read as "%d" reads it, it was code 0.
      {"code line ends early", {.codes = "1 3\n0.5", .pauses = "1.0"}, 10,
       "error reading code[3] for SiltingUpModel"},
      {"unreadable code", {.codes = "1 x"}, 10, "error reading code[1] for SiltingUpModel"},
      // A code not wholly a whole number is unreadable, not the number its
      // digits begin with.
      {"code with a decimal comma", {.codes = "1 8,5"}, 10,
       "error reading code[1] for SiltingUpModel"},
      {"code with letters behind", {.codes = "1abc 8"}, 10,
       "error reading code[0] for SiltingUpModel"},
      {"code with a fraction", {.codes = "1 8.0"}, 10, "error reading code[1] for SiltingUpModel"},
      {"unreadable pause", {.codes = "1 8", .pauses = "0.5 y"}, 10,
       "error reading RainPause[8] for SiltingUpModel (minimum rainpause)"},
      {"first code not the smallest", {.codes = "2 8"}, 10, "smallest code 1"},
      {"codes out of order", {.codes = "1 5 3 8", .pauses = "1 2 3 4"}, 10,
       "does not ascend after code 5"},
      {"no SDISP statcode", {.method_line = "sdisp.tab"}, 17,
       "name of the statistics for silting disposition SDISP) holds 1 value where 2 are due"},
      {"method 2 without H", {.method_line = "2", .codes = "1 8", .pauses = "1 1", .tail = "1\n2\n3\n4\n5\n6\n7\n"},
       17, "the control file ends (parameter H for method 2 (C_v)) where this line is due"},
      {"keyword and text without {", {.method_line = "3", .codes = "1 8", .pauses = "1 1", .tail = "SiltingUpExpressions X\nY;\n"},
       400, "error looking for opening bracket \"{\" after \"SiltingUpExpressions\""},
      {"end of file before {", {.method_line = "3", .codes = "1 8", .pauses = "1 1", .tail = "SiltingUpExpressions\n"},
       400, "opening bracket"},
      {"end of file before }", {.method_line = "3", .codes = "1 8", .pauses = "1 1", .tail = "SiltingUpExpressions {\nX=1;\n"},
       401, "error looking for closing bracket \"}\" after \"SiltingUpExpressions\""},
      {"empty line before the keyword", {.method_line = "3", .codes = "1 8", .pauses = "1 1", .tail = "\nSiltingUpExpressions {X=1;}\n"},
       402, "no SiltingUpExpressios found (at least X, Y and Z must be initialized)"},
      {"keyword after a blank", {.method_line = "3", .codes = "1 8", .pauses = "1 1", .tail = " SiltingUpExpressions {X=1;}\n"},
       402, "no SiltingUpExpressios found"},
      {"end of file before the keyword", {.method_line = "3", .codes = "1 8", .pauses = "1 1"}, 402,
       "no SiltingUpExpressios found"},
      {"pause not a number", {.codes = "1 8", .pauses = "nan 1"}, 10,
       "error reading RainPause[1] for SiltingUpModel (minimum rainpause)"},
      {"negative pause", {.codes = "1 8", .pauses = "-1 1"}, 17,
       "the minimum rain pause of subbasin code 1 -1 must be at least 0"},
      {"A of 0", {.method_line = "2", .codes = "1 8", .pauses = "1 1",
                  .tail = "0\n2\n3\n4\n5\n6\n7\n8\n"},
       17, "A 0 must be above 0 and at most 1000 (I_0 in mm/h)"},
      {"an exponent beyond the range of a power", {.method_line = "2", .codes = "1 8", .pauses = "1 1",
                  .tail = "65\n12.2\n0.52\n-0.64\n0.013\n1e308\n0.7\n-0.19\n"},
       17, "F 1e+308 must be at least -10 and at most 10 (an exponent of C_v)"},
      {"method 1 with parameters", {.codes = "1 8", .pauses = "1 1", .tail = "65\n"}, 17,
       "stands where the section ends"},
      {"a number as SDISP name", {.method_line = "2.5 1001"}, 17,
       "holds \"2.5\" where a name is due"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Make(c.options), c.code) << c.name;
    EXPECT_FALSE(cap.Find(0, c.fatal).empty()) << c.name << "\n" << cap.Entries().back().text;
    if (c.code == 10) {
      EXPECT_FALSE(cap.Find(0, "Then, to all subcatchments").empty()) << c.name;
    }
    model.reset();
  }
}

// A line missing or repeated shifts the later lines: each such section
// ends the run, naming a line at or after the change; a shift into the
// subbasin table ends it with that table's code. Method 2 makes every line
// count, the optional method line too. Text lines: 1 the section line, 2
// and 3 the module header, 4 the method, 5 SDISP, 6 QDSU, 7 to 16 the
// grids, 17 the codes, 18 the pauses, 19 readgrid, 20 to 27 A to H.
TEST_F(silting_setup, EveryMissingOrRepeatedLineEndsTheRun) {
  Build(1, 2);
  const section_options o{.method_line = "2 method", .tail = "1\n2\n3\n4\n5\n6\n7\n8\n"};
  test::ExpectEveryLineMutationRefused(cap, SectionText(o), 2, 27, "[SiltingUpModel]",
                                       [&](const std::string& text) {
                                         const int error = MakeFrom(text);
                                         if (model && error == 0) model->ReleaseModule();
                                         model.reset();
                                         return error;
                                       },
                                       {{"line 16 repeated", 10},
                                        {"line 17 deleted", 10},
                                        {"line 18 deleted", 10}});
}

TEST_F(silting_setup, GlacierGridsAndMissingGridsAreRefused) {
  Build(1, 2);
  Input("GlacierCodes", 1);
  EXPECT_EQ(Make(), 2);
  EXPECT_TRUE(cap.Has(0, "error: Silting-Up module cannot be used when glacier model is "
                         "active. Remove grids for glacier codes and glaciated cell fractions "
                         "from the grid list"));
  model.reset();
  store[store.Find("GlacierCodes", true)] = grid_record{};
  store[store.Find("SurfStorSiltingUp", true)] = grid_record{};
  EXPECT_EQ(Make(), 33);
}

// Method 1 with the defaults, ten days after tillage, full cover: the
// capacity stays I_0 = 65 mm per 60 min; 100 mm give 35 mm of runoff.
TEST_F(silting_setup, FullCoverKeepsTheInitialCapacity) {
  Build(1, 2);
  for (int c = 1; c <= 2; ++c) cover[1][c] = 1;
  ASSERT_EQ(Make(), 0);
  Step(1, 100);
  EXPECT_DOUBLE_EQ(precipitation[1][1], 65);
  EXPECT_DOUBLE_EQ(At(siltingupclass::kDirectRunoff), 35);
  EXPECT_EQ(At(siltingupclass::kKineticEnergy), 0);
  EXPECT_EQ(At(siltingupclass::kTillageTime), 10);
  EXPECT_EQ(At(siltingupclass::kRainPause), 0);
  EXPECT_EQ(storage[1][1], 100);  // S keeps P + S
}

// With surface routing on, the water it left on a cell ("SurfStorSiltingUp")
// joins the next step's input. Surface routing registers its flow-path
// weights as a stack (levels, no 2-D matrix), which the model must take for
// surface routing being there; else that water is dropped.
TEST_F(silting_setup, WaterLeftBySurfaceRoutingJoinsTheNextStep) {
  Build(1, 2);
  lu[1][2] = kUntilled;
  stack weights = memory.AllocateMatrix3D(1, 1, 1, 2, 9, 1);
  grid_record& record = store[store.FirstFreeIndex()];
  record.in_use = true;
  record.identifier = "SurfaceRoutingWeights";
  record.layers = weights;
  record.levels = 9;
  ASSERT_EQ(Make(), 0);
  storage[1][1] = storage[1][2] = 3;
  Step(1, 2);
  // Tilled (capacity 65 mm) or not, the 2 mm of rain and the 3 mm left go on.
  for (int c = 1; c <= 2; ++c) {
    EXPECT_EQ(precipitation[1][c], 5) << c;
    EXPECT_EQ(storage[1][c], 5) << c;
  }
  EXPECT_EQ(At(siltingupclass::kDirectRunoff), 0);
  record.layers = nullptr;
  memory.FreeMatrix3D(weights, 1, 1);
}

// Bare soil from EKIN 0: 20 mm/h then 50 mm/h in 60-min steps of the same
// storm (the energy adds up), against the hand calculation; then a dry
// hour grows the pause, and a land use without tillage passes everything.
TEST_F(silting_setup, BareSoilStormByHand) {
  Build(1, 2);
  lu[1][2] = kUntilled;
  ASSERT_EQ(Make(), 0);
  Step(1, 20);
  EXPECT_NEAR(At(siltingupclass::kKineticEnergy), 464.95983724293114, 1e-9);
  EXPECT_NEAR(At(siltingupclass::kDisposition), kCv10, 1e-17);
  EXPECT_EQ(At(siltingupclass::kDirectRunoff), 0);  // V = 39.595 > 20
  EXPECT_EQ(precipitation[1][1], 20);

  // From EKIN 464.96 the 50 mm/h storm: EKIN 1801.06.
  const double ekin = 464.95983724293114 + 1336.1004068926723;
  const double v = kIinf + (65 - kIinf) * std::exp(-kCv10 * ekin);
  Step(2, 50);
  EXPECT_NEAR(At(siltingupclass::kKineticEnergy), ekin, 1e-9);
  EXPECT_NEAR(precipitation[1][1], v, 1e-9);
  EXPECT_NEAR(At(siltingupclass::kDirectRunoff), 50 - v, 1e-9);

  Step(3, 0.04);  // 0.04 mm/h is no rain
  EXPECT_NEAR(At(siltingupclass::kRainPause), 1.0 / 24, 1e-15);
  EXPECT_NEAR(At(siltingupclass::kKineticEnergy), ekin, 1e-9);

  // The untilled cell.
  EXPECT_EQ(At(siltingupclass::kTillageTime, 1, 2), 0);
  EXPECT_EQ(At(siltingupclass::kKineticEnergy, 1, 2), 0);
  EXPECT_EQ(At(siltingupclass::kDisposition, 1, 2), 0);
  EXPECT_EQ(At(siltingupclass::kDirectRunoff, 1, 2), 0);
  EXPECT_EQ(precipitation[1][2], 0.04);
}

// The oracle of the 50 mm/h storm on fresh bare soil alone.
TEST_F(silting_setup, FiftyMillimetresOnFreshSoil) {
  Build(1, 1);
  ASSERT_EQ(Make(), 0);
  Step(1, 50);
  EXPECT_NEAR(At(siltingupclass::kKineticEnergy), 1336.1004068926723, 1e-9);
  EXPECT_NEAR(precipitation[1][1], 17.10548602761294, 1e-9);
  EXPECT_NEAR(At(siltingupclass::kDirectRunoff), 32.89451397238706, 1e-9);
}

// Statements that compute the method-1 formulas give the same grids; a
// user variable "AV=" before the V statement stays in the first group.
TEST_F(silting_setup, MethodThreeReproducesMethodOne) {
  Build(2, 3);
  cover[1][2] = 0.3;
  cover[2][3] = 1;
  lu[2][1] = kUntilled;
  const double rain[4] = {20, 50, 0, 80};
  std::vector<std::vector<double>> reference;
  for (const std::string& tail :
       {std::string(), WithUserVariableAV()}) {
    const bool three = !tail.empty();
    model.reset();
    ASSERT_EQ(Make({.method_line = three ? "3" : "1", .tail = tail}), 0)
        << test::ReadFile(cap.dir() / "diag.xml");
    std::vector<double> values;
    for (int h = 0; h < 4; ++h) {
      Step(h + 1, rain[h]);
      for (int g = siltingupclass::kDisposition; g <= siltingupclass::kDirectRunoff; ++g)
        for (int r = 1; r <= 2; ++r)
          for (int c = 1; c <= 3; ++c) values.push_back(model->Grid(siltingupclass::grid_row(g))[r][c]);
      for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 3; ++c) values.push_back(precipitation[r][c]);
    }
    if (!three) {
      reference.push_back(values);
    } else {
      ASSERT_EQ(values.size(), reference[0].size());
      for (std::size_t i = 0; i < values.size(); ++i)
        EXPECT_NEAR(values[i], reference[0][i], 1e-12 * std::max(1.0, std::fabs(values[i]))) << i;
    }
    model->ReleaseModule();
    model.reset();
    // Fresh state for the second run.
    for (int r = 1; r <= 2; ++r)
      for (int c = 1; c <= 3; ++c) storage[r][c] = 0;
  }
}

TEST_F(silting_setup, MethodThreeVariablesAndUnassignedResults) {
  Build(1, 1);
  // V reads the soil parameters A..J (1..10) and R; nothing assigns Z, X, Y or W.
  ASSERT_EQ(Make({.method_line = "3",
                  .tail = "SiltingUpExpressions {\nV = A + J + R / 60 + O;\n}\n"}),
            0);
  Step(1, 100);
  EXPECT_EQ(At(siltingupclass::kDisposition), 0);
  EXPECT_EQ(At(siltingupclass::kKineticEnergy), 0);  // W is 0
  EXPECT_DOUBLE_EQ(precipitation[1][1], 1 + 10 + 1 + 10);
  EXPECT_DOUBLE_EQ(At(siltingupclass::kDirectRunoff), 100 - 22);
}

// A statement that does not evaluate ends the step with 403, after the
// parallel loop, the FATAL entry naming the statement and the message.
TEST_F(silting_setup, FailingStatementEnds403) {
  Build(2, 2);
  for (const char* block : {"SiltingUpExpressions {X = 1;;V = 1;}\n",
                            "SiltingUpExpressions {X = FOO(1);V = 1;}\n"}) {
    ASSERT_EQ(Make({.method_line = "3", .tail = block}), 0);
    int code = 0;
    try {
      Step(1, 10);
    } catch (int c) {
      code = c;
    }
    EXPECT_EQ(code, 403) << block;
    model->ReleaseModule();
    model.reset();
  }
  EXPECT_FALSE(cap.Find(0, "in instance SiltingUpModel")
                   .empty());
  EXPECT_FALSE(cap.Find(0, "expression  could not be parsed correctly. Parser message: Error: "
                           "Empty expression (col 1)")
                   .empty());
  EXPECT_FALSE(cap.Find(0, "expression X=FOO(1) could not be parsed correctly. Parser message: "
                           "Error: Unknown function FOO (col 9)")
                   .empty());
}

// Response units: the member cell shows its master's values in the copied
// grids although its own cover differs; a lower-case "v=" statement counts
// for V but runs in the first group, before the energy update.
TEST_F(silting_setup, ResponseUnitMembersTakeTheirMastersValues) {
  Build(1, 2);
  cover[1][2] = 1;
  Input("HydrologicResponseUnits", 1);
  grid master = Input("MasterHydrologicResponseUnits", 1);
  master[1][2] = kNodata;
  hru_record placeholder, unit{1, "u", 1, 1, 0};
  std::vector<hru_record*> units = {&placeholder, &unit};
  values.response_units = 1;
  values.response_unit_list = &units;
  ASSERT_EQ(Make(), 0) << test::ReadFile(cap.dir() / "diag.xml");
  Step(1, 50);
  for (int g = 0; g < 5; ++g)
    EXPECT_EQ(At(siltingupclass::grid_row(g), 1, 2), At(siltingupclass::grid_row(g), 1, 1)) << g;
  EXPECT_EQ(precipitation[1][2], precipitation[1][1]);
  EXPECT_GT(At(siltingupclass::kKineticEnergy, 1, 2), 0);  // the master's bare soil
}

TEST_F(silting_setup, LowerCaseVBelongsToTheFirstGroup) {
  Build(1, 1);
  // Q is the energy before the update (0) in the first group: v = 1 + Q = 1.
  ASSERT_EQ(Make({.method_line = "3",
                  .tail = "SiltingUpExpressions {\nW = 20;\nv = 1 + Q;\n}\n"}),
            0);
  Step(1, 50);
  EXPECT_DOUBLE_EQ(At(siltingupclass::kKineticEnergy), 50 * 20);
  EXPECT_DOUBLE_EQ(precipitation[1][1], 1);
  EXPECT_DOUBLE_EQ(At(siltingupclass::kDirectRunoff), 49);
}

// P + S before = soil input + QDSU per cell and step, over a storm that
// crusts the soil, with one cell untilled and one covered.
TEST_F(silting_setup, WaterBalanceCloses) {
  Build(2, 2);
  lu[2][1] = kUntilled;
  cover[1][2] = 0.5;
  ASSERT_EQ(Make(), 0);
  for (int h = 1; h <= 6; ++h) Step(h, 10.0 * h);
  test::ExpectBalanceCloses(*model->Balance(), 1e-12);
  EXPECT_GT(model->Balance()->Report().run.out, 0);
}

// A run split after three steps through the four state grids, written as
// double grids and read back with readgrid 1, equals the continuous run.
TEST_F(silting_setup, SplitRunThroughTheStateGridsEqualsTheContinuousRun) {
  Build(2, 2);
  cover[2][2] = 0.4;
  const double rain[6] = {5, 30, 0, 0, 60, 10};
  const auto run = [&](int first, int last) {
    for (int h = first; h <= last; ++h) Step(h, rain[h - 1]);
  };
  ASSERT_EQ(Make(), 0);
  run(1, 6);
  std::vector<double> continuous;
  for (int g = 0; g < 5; ++g)
    for (int r = 1; r <= 2; ++r)
      for (int c = 1; c <= 2; ++c) continuous.push_back(model->Grid(siltingupclass::grid_row(g))[r][c]);
  model->ReleaseModule();
  model.reset();

  ASSERT_EQ(Make(), 0);
  run(1, 3);
  model->SetGridFormat(false, true);
  const char* files[4] = {"sdisp.asc", "pause.asc", "ekin.asc", "tsbb.asc"};
  for (int g = 0; g < 4; ++g)
    model->WriteGrid(files[g], model->Grid(siltingupclass::grid_row(g)), false, true);
  model->ReleaseModule();
  model.reset();

  ASSERT_EQ(Make({.readgrid = 1}), 0) << test::ReadFile(cap.dir() / "diag.xml");
  EXPECT_EQ(At(siltingupclass::kDirectRunoff), 0);  // not a state: starts at 0
  run(4, 6);
  std::size_t i = 0;
  for (int g = 0; g < 5; ++g)
    for (int r = 1; r <= 2; ++r)
      for (int c = 1; c <= 2; ++c)
        EXPECT_EQ(model->Grid(siltingupclass::grid_row(g))[r][c], continuous[i++]) << g;
}

// The state grids a restart reads hold what the run leaves: a rain pause
// within a thousand years of days, the time since tillage within a year;
// with the built-in formulas (method 1) a decay coefficient of at least 0
// and a kinetic energy within 28.33 J/m2 per mm of the most water a wet
// spell of a century brings. The user's expressions (method 3) may give any
// energy. Beyond, the set-up ends (22) naming the file, the cell and the
// bound; within, the state is taken.
TEST_F(silting_setup, StoredStateBeyondWhatItsMethodLeavesIsRefused) {
  Build(2, 2);
  const char* files[4] = {"sdisp.asc", "pause.asc", "ekin.asc", "tsbb.asc"};
  const struct {
    const char* method;
    int row;  // the grid spoiled at cell (1, 2)
    double value;
    const char* why;  // in the refusal; empty: taken
  } cases[] = {
      {"1", siltingupclass::kKineticEnergy, -1,
       "where KineticEnergy must be at least 0 and at most "},
      {"1", siltingupclass::kKineticEnergy, 1e12, "(the energy of 28.33 J/m2 per mm of water of "
                                                  "method 1 over a century"},
      {"1", siltingupclass::kDisposition, -0.5, "(the built-in decay coefficient of method 1 is "
                                                "never below 0)"},
      {"1", siltingupclass::kTillageTime, 366, ""},
      {"1", siltingupclass::kTillageTime, 367, "where TimeSinceLastSoilTillage must be at least 0 "
                                               "and at most 366 d"},
      {"1", siltingupclass::kRainPause, 1e6, "where RainPause must be at least 0 and at most "
                                             "365250 d"},
      {"3", siltingupclass::kKineticEnergy, -1, ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string("method ") + k.method + ", grid " + std::to_string(k.row) + ", " +
                 RoundTripText(k.value));
    section_options o;
    o.method_line = std::string(k.method) + " method";
    if (k.method[0] == '3') o.tail = kMethodOneStatements;
    ASSERT_EQ(Make(o), 0) << test::ReadFile(cap.dir() / "diag.xml");
    for (int h = 1; h <= 3; ++h) Step(h, 10);
    model->SetGridFormat(false, true);
    model->Grid(siltingupclass::grid_row(k.row))[1][2] = k.value;
    for (int g = 0; g < 4; ++g)
      model->WriteGrid(files[g], model->Grid(siltingupclass::grid_row(g)), false, true);
    model->ReleaseModule();
    model.reset();
    o.readgrid = 1;
    const int code = Make(o);
    if (std::string(k.why).empty()) {
      EXPECT_EQ(code, 0) << test::ReadFile(cap.dir() / "diag.xml");
    } else {
      EXPECT_EQ(code, kErrGridFormat);
      EXPECT_FALSE(cap.Find(kFatal, std::string("the stored state ") + files[k.row] +
                                        " read by SiltingUpModel holds " +
                                        RoundTripText(k.value) + " at row 1, column 2")
                       .empty())
          << test::ReadFile(cap.dir() / "diag.xml");
      EXPECT_FALSE(cap.Find(kFatal, k.why).empty()) << test::ReadFile(cap.dir() / "diag.xml");
    }
    model->ReleaseModule();
    model.reset();
  }
}

TEST_F(silting_setup, SameGridsOnOneAndEightThreads) {
  // Wide enough that the row loop opens a team.
  Build(64, 300);
  for (int r = 1; r <= 64; ++r)
    for (int c = 1; c <= 300; ++c) {
      cover[r][c] = (r * 7 + c) % 10 / 10.0;
      if ((r + c) % 5 == 0) lu[r][c] = kUntilled;
    }
  for (const std::string& tail : {std::string(), std::string(kMethodOneStatements)}) {
    std::vector<std::vector<double>> results;
    std::vector<std::string> tables;
    for (int threads : {1, 8}) {
      omp_set_num_threads(threads);
      for (int r = 1; r <= 64; ++r)
        for (int c = 1; c <= 300; ++c) storage[r][c] = 0;
      ASSERT_EQ(Make({.method_line = tail.empty() ? "1" : "3", .tail = tail}), 0);
      std::vector<double> v;
      for (int h = 1; h <= 3; ++h) {
        for (int r = 1; r <= 64; ++r)
          for (int c = 1; c <= 300; ++c) precipitation[r][c] = (r + c + h) % 40;
        model->RunStep(h, 11, 1, 2001);
        for (int g = 0; g < 5; ++g)
          for (int r = 1; r <= 64; ++r)
            for (int c = 1; c <= 300; ++c) v.push_back(model->Grid(siltingupclass::grid_row(g))[r][c]);
      }
      model->ReleaseModule();  // writes the tables' last lines
      model.reset();
      results.push_back(v);
      tables.push_back(test::ReadFile(cap.dir() / "sdisp.tab") +
                       test::ReadFile(cap.dir() / "qdsu.tab"));
    }
    omp_set_num_threads(2);
    EXPECT_TRUE(results[0] == results[1]) << (tail.empty() ? "method 1" : "method 3");
    EXPECT_EQ(tables[0], tables[1]);
    EXPECT_GT(tables[0].size(), 200u);
  }
}

// A stable, non-evaporating tracer: what enters with P either stays on the
// cell or leaves with the direct runoff (at most max_conc in it).
TEST_F(silting_setup, TracerLeavesWithTheDirectRunoff) {
  Build(1, 1);
  Input("concflux_tracer_1_input", 2.0);  // concentration of the input
  ASSERT_EQ(Make(), 0);
  tracer_entry tracers[2];
  std::snprintf(tracers[1].id, sizeof tracers[1].id, "%s", "sal");
  tracers[1].max_conc = 100;
  tracers[1].path = "";
  tracers[1].statext = "tab";
  tracers[1].gridext = "asc";
  tracers[1].statcode = 2001;
  int error = -1;
  model->InitTracers(error, 1, tracers, registry.data(), kStatisticsRegistryCapacity);
  ASSERT_EQ(error, 0) << test::ReadFile(cap.dir() / "diag.xml");
  Step(1, 100);
  const double q = At(siltingupclass::kDirectRunoff);  // 100 - V
  ASSERT_GT(q, 0);
  const double m = model->Tracer(1).store[1][1];
  const double out = model->Tracer(1).flux[1][1] * q;
  // 200 units entered; the runoff takes its share q / (q + S) of them, S = 100.
  EXPECT_NEAR(out, 200 * 100 / (q + 100), 1e-9);
  EXPECT_NEAR(m + out, 200, 1e-9);
  model->ReleaseTracers();
}

// With the soil model on a soil that takes all the water it gets, the
// direct runoff of a time step is QDSU, whether the soil runs one sub-step
// or four.
TEST(SiltingUpWithSoil, DirectRunoffOfAStepIsQdsu) {
  for (int sub_steps : {1, 4}) {
    test::harness_options o;
    o.sub_steps = sub_steps;
    o.soils = {test::SoilBlock(1, 10, 0.1, 1e-3, 0.43, 0.078, 3.6, 1.56)};
    o.landuse_items += " SoilTillage = 1; SR_ResidCovrg = 0 0 0 0;";
    test::column_harness h(o);
    h.Fill(h.coverage, 0);
    h.Add("SurfStorSiltingUp", 0);
    grid rain = h.Add("precipitation", 50);
    zone_record zones[2] = {{0, 0, 0, 0.01, 0}, {0, 0, 1, 1, 0}};
    int code_index[2] = {0, 1};
    shared_run_values v = h.values;
    v.section_name = "SiltingUpModel";
    v.control_file_path = h.cap.dir() / "s.ctl";
    v.zone_table = zones;
    v.zone_code_index = code_index;
    v.zone_count = 1;
    v.largest_zone_code = 1;
    section_options s;
    s.codes = "1";
    s.pauses = "1";
    test::WriteFile(v.control_file_path, SectionText(s));
    int error = -1;
    siltingupclass silting(error, v, h.registry.data(), kStatisticsRegistryCapacity);
    ASSERT_EQ(error, 0) << test::ReadFile(h.cap.dir() / "diag.xml");
    silting.SetInterceptionFirst(0);
    ASSERT_EQ(h.Make(), 0) << test::ReadFile(h.cap.dir() / "diag.xml");
    h.model->SetWaterInputGrid(rain);
    silting.RunStep(1, 11, 1, 2001);
    const double qdsu = silting.Grid(siltingupclass::kDirectRunoff)[1][1];
    EXPECT_NEAR(qdsu, 32.89451397238706, 1e-9);
    double direct = 0;
    for (int s = 0; s < sub_steps; ++s) {
      h.SubStep();
      direct += h.model->ExchangeGrid(kExchangeDirect)[1][1];
    }
    EXPECT_NEAR(direct, qdsu, 1e-9) << sub_steps;
    silting.ReleaseModule();
  }
}

}  // namespace
}  // namespace tavro
