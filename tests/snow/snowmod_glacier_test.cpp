// Tests of the snow model's static glaciers and permafrost on the small test
// basin: "[ice_firn]" and "[permafrost]" with their errors, the glacier
// shares of the subbasins, the linear storages and the glacier runoff by
// hand, the snow-on-ice table name, the thaw depth through the module, and
// the storage section "[snow_model]" written and read back.
#include "snow/snowmod_glacier.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "snow/snowmod.h"
#include "snow/snowmod_fixture.h"
#include "support/section_mutations.h"
#include "support/storage_mutation.h"
#include "support/waterbal_expect.h"

namespace tavro {
namespace {

using namespace testing_snow;

// Lines 1..22 of "[ice_firn]": method 1, DDFice 32 mm/(K d) (4 mm in an
// hour at 3 K), storage constants of one step, ice storages starting at 0.3.
std::map<int, std::string> IceFirnLines() {
  const char* values[] = {"1",    "32",  "6",   "4",       "2.4", "0.01",  "0.01",
                          "0.004", "0.004", "1", "1",       "1",   "0.3",   "0",
                          "0",    "firn.asc", "0", "qfirn.stat 2001", "ice.asc", "0",
                          "qice.stat 2001", "qglac.stat 2001"};
  std::map<int, std::string> l;
  for (int i = 0; i < 22; ++i) l[i + 1] = values[i];
  return l;
}

std::string IceFirnSection(std::map<int, std::string> lines, int last_line = 22) {
  std::string s = "[ice_firn]\n";
  for (int i = 1; i <= last_line; ++i) s += lines[i] + "   value of line\n";
  return s;
}

std::string PermafrostSection(const std::string& method = "1") {
  return "[permafrost]\n" + method +
         "   Permafrost-Method\n2   Min_Snow_Age_Refreeze\n1   Max_SWE_SnowFree\n"
         "thaw.stat 2001   thaw depth table\n1e-9   reduced k_sat\n";
}

class glacier_basin : public snow_basin {
 public:
  // Ice on three of the six cells of subbasin 2 (columns 3 and 4): fG 0.5.
  void RegisterIce(const char* id = "ice_firn") {
    Register(id, 0, [](int r, int c) {
      return (r == 1 && c >= 3) || (r == 2 && c == 3) ? 1.0 : kNodata;
    });
  }
  int MakeGlacier(const std::map<int, std::string>& ice, const std::string& more = "") {
    return Make(Section(SectionLines(), 41) + IceFirnSection(ice) + more);
  }
  void SetTemperature(double t) {
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) Grid("temperature")[r][c] = t;
  }
  void Step(int hour) {
    module->RunStep(hour, 1, 7, 2013);
    module->EndTimeStep(hour, 1, 7, 2013);
  }
};

TEST(SnowOnIceTable, NameTakesOnlyADotOfTheFilePart) {
  const struct {
    const char* total;
    const char* snow_on_ice;
  } cases[] = {{"qglac.stat", "qglac_qsgl_.stat"},
               {"../out/qglac", "../out/qglac_qsgl_"},
               {"../out/qglac.stat", "../out/qglac_qsgl_.stat"},
               {"run.2/qglac", "run.2/qglac_qsgl_"},
               {"a.b.c", "a.b_qsgl_.c"}};
  for (const auto& k : cases) EXPECT_EQ(SnowOnIceTableName(k.total), k.snow_on_ice) << k.total;
}

TEST(GlacierStorage, LinearStorageOfOneStepConstant) {
  // Inflow 2 mm over the subbasin, half of it glacier: 4 mm over the ice.
  // 0.3 e^-1 + (1 - e^-1) 4 = 2.63885, runoff half of it; a step without
  // inflow leaves e^-1 of it, 0.97078.
  const double k[3] = {1, 1, 1};
  double outflow[3] = {0.3, 0, 0};
  const double inflow[3] = {2, 0, 0};
  EXPECT_NEAR(StepGlacierStorages(0.5, inflow, k, outflow), 1.31942, 5e-6);
  EXPECT_NEAR(outflow[0], 2.63885, 5e-6);
  EXPECT_NEAR(outflow[0], 0.3 * std::exp(-1.0) + (1 - std::exp(-1.0)) * 4, 1e-12);
  const double none[3] = {0, 0, 0};
  EXPECT_NEAR(StepGlacierStorages(0.5, none, k, outflow), 0.5 * 0.97078, 5e-6);
  EXPECT_NEAR(outflow[0], 0.97078, 5e-6);
  // No glacierized area: the storages empty and give nothing.
  EXPECT_EQ(StepGlacierStorages(0, inflow, k, outflow), 0.0);
  EXPECT_EQ(outflow[0], 0.0);
}

// What a glacier storage can release in a step, by hand: over its time
// scale (its constant, at least a step) twice the record rain 422 D^0.475
// mm and a melt of 1000 mm a day, released over as many steps; never less
// than its start value.
TEST(GlacierStorage, StoredOutflowCeilingByHand) {
  const double five_hours = (2 * 422 * std::pow(5.0, 0.475) + 1000 * 5.0 / 24) / 5;
  EXPECT_NEAR(GlacierOutflowCeiling(5, 60, 0.1), five_hours, 1e-3);
  EXPECT_NEAR(GlacierOutflowCeiling(0.2, 60, 0), 2 * 422 + 1000.0 / 24, 1e-3);  // one step
  EXPECT_EQ(GlacierOutflowCeiling(5, 60, 5000), 5000);
}

TEST_F(glacier_basin, SectionsAndTheirErrors) {
  RegisterIce();
  const struct {
    const char* name;
    std::map<int, std::string> change;
    int last_line;
    int code;
    const char* message;
  } cases[] = {
      {"method 3", {{1, "3"}}, 22, 80, "Method for glacier melt must be 1(resp 11"},
      {"method 2 without radiation", {{1, "2"}}, 22, 33, "Ieff_max"},
      {"cut after line 14", {}, 14, 17, "the control file ends (initial Qsnow_els for)"},
      {"statcode missing", {{22, "qglac.stat"}}, 22, 17, "name of the qglac-statistic-file"},
  };
  for (const auto& k : cases) {
    std::map<int, std::string> lines = IceFirnLines();
    for (const auto& [line, text] : k.change) lines[line] = text;
    EXPECT_EQ(Make(Section(SectionLines(), 41) + IceFirnSection(lines, k.last_line)), k.code)
        << k.name;
    EXPECT_FALSE(cap.Find(kFatal, k.message).empty()) << k.name;
    module.reset();
  }
  EXPECT_EQ(Make(SectionLines()), 17);  // grid given, section missing
  EXPECT_FALSE(cap.Find(kFatal, "[ice_firn]").empty());
  module.reset();

  // Permafrost: both grids switch it on; it needs "root_depth1", and its
  // section must exist, name method 1 and be readable to its last value.
  Register("ThawCoeffPermaFrost", 0, [](int, int) { return 0.1; });
  Register("PermafrostThawDepth", 0, [](int, int) { return 0.0; });
  EXPECT_EQ(MakeGlacier(IceFirnLines(), PermafrostSection()), 33);
  EXPECT_FALSE(cap.Find(kFatal, "root_depth1 not found in memory").empty());
  module.reset();
  Register("root_depth1", 0, [](int, int) { return 1.0; });
  const std::string ok = PermafrostSection();
  const struct {
    const char* name;
    std::string section;
    int code;
    const char* message;
  } permafrost[] = {
      {"section missing", "", 17, "[permafrost]"},
      {"method 2", PermafrostSection("2"), 80,
       "method for permafrost melt must be 1 (alpha*sqrt(time))"},
      {"word for Max_SWE_SnowFree",
       "[permafrost]\n1\n2\nx   Max_SWE_SnowFree\nthaw.stat 2001\n1e-9\n", 17,
       "(Max_SWE_SnowFree for) holds \"x\" where a number is due"},
      {"thaw table without code", "[permafrost]\n1\n2\n1\nthaw.stat\n1e-9\n", 17,
       "\"thaw.stat\" (name of thaw depth statistics file) holds 1 value where 2 are due"},
      {"cut before k_sat", ok.substr(0, ok.find("1e-9")), 17, "reduced k_sat (in m/s)"},
  };
  for (const auto& k : permafrost) {
    EXPECT_EQ(MakeGlacier(IceFirnLines(), k.section), k.code) << k.name;
    EXPECT_FALSE(cap.Find(kFatal, k.message).empty()) << k.name;
    module.reset();
  }
  EXPECT_EQ(MakeGlacier(IceFirnLines(), ok), 0);  // the same grids with the whole section
}

// A line of "[ice_firn]" or "[permafrost]" missing or repeated shifts the
// later lines: each such section ends the run, naming a line at or after
// the change; a shift onto the method line ends it with the method's code.
TEST_F(glacier_basin, EveryMissingOrRepeatedLineEndsTheRun) {
  RegisterIce();
  Register("ThawCoeffPermaFrost", 0, [](int, int) { return 0.1; });
  Register("PermafrostThawDepth", 0, [](int, int) { return 0.0; });
  Register("root_depth1", 0, [](int, int) { return 1.0; });
  const auto make = [&](const std::string& text) {
    const int error = Make(text);
    if (module && error == 0) module->ReleaseModule();
    module.reset();
    return error;
  };
  const std::string snow = Section(SectionLines(), 41);
  const int ice_line = static_cast<int>(std::count(snow.begin(), snow.end(), '\n')) + 1;
  const std::string ice = IceFirnSection(IceFirnLines());
  test::ExpectEveryLineMutationRefused(cap, snow + ice, ice_line + 1, ice_line + 22, "[ice_firn]",
                                       [&](const std::string& text) {
                                         return make(text + PermafrostSection());
                                       },
                                       {{"line " + std::to_string(ice_line + 1) + " deleted", 80}});
  const int permafrost_line = ice_line + 23;
  test::ExpectEveryLineMutationRefused(cap, snow + ice + PermafrostSection(), permafrost_line + 1,
                                       permafrost_line + 5, "[permafrost]", make,
                                       {{"line " + std::to_string(permafrost_line + 1) +
                                             " deleted",
                                         80}});
}

TEST_F(glacier_basin, DynamicGlacierGridAloneIsNotEnoughForAStaticMethod) {
  RegisterIce("GlacierizedCells");
  EXPECT_EQ(MakeGlacier(IceFirnLines()), 33);
  EXPECT_FALSE(cap.Find(kFatal, "ice_firn").empty());
}

TEST_F(glacier_basin, ConfigurationSharesAndTables) {
  RegisterIce();
  ASSERT_EQ(MakeGlacier(IceFirnLines()), 0);
  const glacier_configuration& k = module->GlacierConfiguration();
  EXPECT_EQ(k.method, 1);
  EXPECT_EQ(k.DDFice, 32);
  EXPECT_EQ(k.debris_scaling_factor, 1.0);
  // Subbasin 1: five cells, no ice; subbasin 2: three ice cells of six.
  const auto& shares = module->GlacierShares();
  ASSERT_EQ(shares.size(), 3u);
  EXPECT_FALSE(shares[1].has_glacier);
  EXPECT_EQ(shares[1].glacier_fraction_sum, 0.0);
  EXPECT_EQ(shares[1].free_fraction_sum, 5.0);
  EXPECT_TRUE(shares[2].has_glacier);
  EXPECT_EQ(shares[2].glacier_fraction_sum, 3.0);
  EXPECT_EQ(shares[2].free_fraction_sum, 3.0);
  // Every subbasin starts from the one initial outflow.
  EXPECT_EQ(module->StorageOutflows(0)[1], 0.3);
  EXPECT_EQ(module->StorageOutflows(0)[2], 0.3);
  EXPECT_EQ(module->GlacierTable(kTableSnowOnIce)->FileName(), "qglac_qsgl_.stat");
  EXPECT_TRUE(module->GlacierTable(kTableSnowOnIce)->Active());  // statcode of line 22
  EXPECT_FALSE(module->GlacierTable(kTableSnowWithoutGlaciers)->Active());
  EXPECT_GT(store.Find("melt_from_ice", true), 0);
  EXPECT_GT(store.Find("melt_from_firn", true), 0);
}

TEST_F(glacier_basin, TableOfAPathWithoutDotGoesToItsFolder) {
  // The snow-on-ice table of "out.d/qglac" lies in "out.d", next to the
  // total table.
  std::filesystem::create_directory("out.d");
  RegisterIce();
  std::map<int, std::string> lines = IceFirnLines();
  lines[22] = "out.d/qglac 2001";
  ASSERT_EQ(MakeGlacier(lines), 0);
  EXPECT_EQ(module->GlacierTable(kTableSnowOnIce)->FileName(), "out.d/qglac_qsgl_");
  EXPECT_TRUE(std::filesystem::exists("out.d/qglac_qsgl_"));
}

TEST_F(glacier_basin, IceMeltRunsOffThroughTheStoragesOfItsSubbasin) {
  RegisterIce();
  ASSERT_EQ(MakeGlacier(IceFirnLines()), 0);
  double water[3] = {-1, -1, -1};
  double* qg[1] = {water};
  module->SetGlacierRunoffArray(qg);
  // 3 K for an hour, no snow: 4 mm on each ice cell, none elsewhere, so
  // subbasin 2 gets 2 mm over its area: the storage oracle 2.63885 and a
  // runoff of 1.31942 mm; then a cold hour lets the storage recede.
  SetTemperature(3);
  Step(1);
  EXPECT_NEAR(Grid("melt_from_ice")[1][3], 4.0, 1e-12);
  EXPECT_EQ(Grid("melt_from_ice")[3][3], 0.0);
  EXPECT_NEAR(module->StorageOutflows(0)[2], 2.63885, 5e-6);
  EXPECT_NEAR(water[2], 1.31942, 5e-6);
  EXPECT_EQ(water[1], -1.0);  // no glacier: left to the soil model
  EXPECT_EQ(module->StorageOutflows(0)[1], 0.3);
  SetTemperature(-3);
  Step(2);
  EXPECT_NEAR(module->StorageOutflows(0)[2], 0.97078, 5e-6);
  EXPECT_NEAR(water[2], 0.48539, 5e-6);
  // Snow on the glacier cells and its melt keep the snow pack's balance;
  // the ice melt is no part of the pack.
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) Grid("precipitation")[r][c] = 2;
  Step(3);
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) Grid("precipitation")[r][c] = 0;
  SetTemperature(3);
  Step(4);
  EXPECT_GT(Grid("snowcover_outflow")[1][3], 0.0);
  EXPECT_EQ(Grid("melt_from_ice")[1][3], 0.0);  // snow left on the ice
  test::ExpectBalanceCloses(*module->Balance(), 1e-9);
  module->FlushBuffers();
  module->ReleaseModule();
  module.reset();
  const std::string total = test::ReadFile("qglac.stat");
  EXPECT_NE(total.find("1.31942"), std::string::npos) << total;
  EXPECT_NE(total.find("0.48539"), std::string::npos) << total;
  const std::string ice = test::ReadFile("qice.stat");
  EXPECT_NE(ice.find("2.00000"), std::string::npos) << ice;
}

// The tracer table of a subbasin holds the mean concentration of its cells
// without glacier only: the glacier branch carries no tracers, so whatever
// the store of an ice cell holds must not enter the mean. Subbasin 2 has
// three ice cells (store 100) and three free cells (store 4): the mean is 4,
// not 52.
TEST_F(glacier_basin, TracerTableCountsOnlyCellsWithoutGlacier) {
  RegisterIce();
  Register("concflux_tracer_1_input", 0, [](int, int) { return 2.0; });
  ASSERT_EQ(MakeGlacier(IceFirnLines()), 0);
  tracer_entry tracers[2] = {tracer_entry{}, SaltTracer()};
  int error = -1;
  module->InitTracers(error, 1, tracers, registry.data(), kStatisticsRegistryCapacity);
  ASSERT_EQ(error, 0);
  const grid ice = Grid("ice_firn");
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) module->Tracer(1).store[r][c] = ice[r][c] > 0 ? 100 : 4;
  Step(1);  // cold and dry: no tracer moves
  module->FlushBuffers();
  std::istringstream table(test::ReadFile(module->Tracer(1).statistics->FileName()));
  std::string line, last;
  while (std::getline(table, line))
    if (!line.empty()) last = line;
  std::istringstream fields(last);
  double year, month, day, hour, zone1, zone2, total;
  fields >> year >> month >> day >> hour >> zone1 >> zone2 >> total;
  ASSERT_FALSE(fields.fail()) << last;
  EXPECT_NEAR(zone1, 4, 1e-9);
  EXPECT_NEAR(zone2, 4, 1e-9);
  EXPECT_NEAR(total, 4, 1e-9);
  module->ReleaseTracers();
}

TEST_F(glacier_basin, PermafrostThawDepthThroughTheModule) {
  Register("ThawCoeffPermaFrost", 0, [](int, int) { return 0.1; });
  Register("PermafrostThawDepth", 0, [](int, int) { return 0.0; });
  grid roots = Register("root_depth1", 0, [](int, int) { return 1.0; });
  Register("SnowFreeDaysGrid", 0, [](int, int) { return 24.0; });
  ASSERT_EQ(Make(Section(SectionLines(), 41) + PermafrostSection()), 0);
  EXPECT_GT(store.Find("SnowCoverDaysGrid", true), 0);  // made, as it was absent
  ASSERT_NE(module->ThawTable(), nullptr);
  // A given count of 24 snow-free days and one more day of hourly steps.
  for (int h = 1; h <= 24; ++h) Step(h);
  EXPECT_NEAR(Grid("SnowFreeDaysGrid")[2][2], 25, 1e-9);
  EXPECT_NEAR(Grid("PermafrostThawDepth")[2][2], 0.5, 1e-9);
  EXPECT_LE(roots[2][2], 0.5 + 1e-9);
  EXPECT_EQ(roots[1][1], 1.0);  // outside the basin
}

// --- the storage section ---------------------------------------------------------------

std::string WrittenSection(schneemodellklasse& m) {
  std::FILE* f = std::fopen("written.txt", "w");
  m.WriteStorageSection(f);
  std::fclose(f);
  return test::ReadFile("written.txt");
}

// The permafrost state a restart reads: a day count within a thousand years
// (beyond, the FATAL entry names the file, the section, the line, the value
// and the bound); a thaw depth within twice what today's largest thaw
// coefficient of the catchment gives over the cell's stored snow-free days
// (0.1 sqrt(25) = 0.5 m here, so at most 1 m) is taken without a word.
// Beyond that, a run of another coefficient grid (or the depth a run
// started with, kept under snow) left it: taken with one WARNING naming the
// value, its line and today's bound. A depth that is no number is refused.
TEST_F(glacier_basin, StoredPermafrostStateBeyondItsLawIsWarnedAbout) {
  const auto make = [&] {
    Register("ThawCoeffPermaFrost", 0, [](int, int) { return 0.1; });
    Register("PermafrostThawDepth", 0, [](int, int) { return 0.0; });
    Register("root_depth1", 0, [](int, int) { return 1.0; });
    Register("SnowFreeDaysGrid", 0, [](int, int) { return 24.0; });
    return Make(Section(SectionLines(), 41) + PermafrostSection());
  };
  ASSERT_EQ(make(), 0);
  module->ReadStorageSection("store.txt", 0);  // flag 0: name kept, nothing read
  for (int h = 1; h <= 24; ++h) Step(h);
  const std::string text = WrittenSection(*module);
  module->ReleaseModule();
  module.reset();
  const long thaw = test::LineOf(text, "PermafrostThawDepth 1 ") + 1;
  const long free_days = test::LineOf(text, "SnowFreeDaysGrid 1 ") + 1;
  ASSERT_GT(thaw, 1) << text;
  const struct {
    long line;
    const char* value;
    int code;
    const char* said;  // in the WARNING (code 0) or the refusal; empty: no word
  } cases[] = {
      {thaw, "1", 0, ""},
      // 24 days and 24 hourly steps of a 24th: 25.00000000000003 days.
      {thaw, "1.01", 0,
       "lies above 1.0000000000000007 (twice the thaw depth k sqrt(t) of the extreme "
       "ThawCoeffPermaFrost k of today's grid, 0 to 0.1, over the cell's 25.00000000000003 "
       "snow-free days"},
      {thaw, "-0.01", 0, "lies below 0 ("},
      {thaw, "1e30", 0, "lies above 1.0000000000000007 ("},
      {thaw, "inf", kErrStorageContent, "PermafrostThawDepth \"inf\""},
      {free_days, "365250", 0, ""},
      {free_days, "365251", kErrStorageContent, "lies outside 0 to 365250 (a thousand years"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.line) + " " + c.value);
    const test::storage_mutation m = test::SpoilWord(text, c.line, 0, {c.value}).front();
    test::WriteFile("store.txt", m.text);
    ASSERT_EQ(make(), 0);
    const int code = test::ThrownCode([&] {
      module->ReadStorageSection("store.txt", 1);
      throw 0;
    });
    EXPECT_EQ(code, c.code) << test::ReadFile(cap.dir() / "diag.xml");
    if (c.code != 0) {
      EXPECT_TRUE(test::NamesThePlace(cap, "store.txt", "snow_state", m));
      EXPECT_FALSE(cap.Find(kFatal, c.said).empty()) << test::ReadFile(cap.dir() / "diag.xml");
    } else if (*c.said) {
      EXPECT_EQ(cap.Find(kWarning, "section [snow_state], line " + std::to_string(c.line) +
                                       ": PermafrostThawDepth \"" + c.value + "\" " + c.said)
                    .size(),
                1u)
          << test::ReadFile(cap.dir() / "diag.xml");
    }
    module->ReleaseModule();
    module.reset();
  }
}

TEST_F(glacier_basin, StorageSectionWrittenAndReadBackExactly) {
  RegisterIce();
  ASSERT_EQ(MakeGlacier(IceFirnLines()), 0);
  module->ReadStorageSection("store.txt", 0);  // flag 0: name kept, nothing read
  SetTemperature(3);
  Step(1);
  const double saved = module->StorageOutflows(0)[2];
  const std::string text = WrittenSection(*module);
  EXPECT_EQ(text.substr(0, text.find('\n', text.find('\n') + 1) + 1),
            "[snow_model]\n2 (number of subasins)\n");
  EXPECT_NE(text.find("2\t2.638846"), std::string::npos) << text;
  EXPECT_NE(text.find("1\t0(TG code and Qfirn_slr value)\n"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 3), ")\n\n");  // one empty line ends it
  module->ReleaseModule();
  module.reset();

  // The next run: another section before it, then this one.
  test::WriteFile("store.txt", "[routing_model]\n1 2 3\n" + text);
  ASSERT_EQ(MakeGlacier(IceFirnLines()), 0);
  module->ReadStorageSection("store.txt", 1);
  EXPECT_EQ(module->StorageOutflows(0)[2], saved);  // to the last digit
  EXPECT_EQ(module->StorageOutflows(0)[1], 0.3);
  EXPECT_TRUE(cap.Find(kWarning, "snow/glacier").empty());
}

TEST_F(glacier_basin, StorageSectionsThatDoNotFitTheRun) {
  RegisterIce();
  auto lines = [](int count, int second_code) {
    std::string s = "[snow_model]\n" + std::to_string(count) + " (number of subasins)\n";
    for (int i = 1; i <= count; ++i)
      for (const char* what : {"Qice_slr", "Qfirn_slr", "Qsnow_slr"})
        s += std::to_string(i == 2 ? second_code : i) + "\t1.500000(TG code and " + what +
             " value)\n";
    return s + "\n";
  };
  const struct {
    const char* name;
    std::string text;
    int code;
    const char* message;
  } cases[] = {
      {"one subbasin for two", lines(1, 2), 71,
       "number of subbasins:\nvalue in actual control is:   2\nbut value in storage file is: 1"},
      {"second subbasin numbered 3", lines(2, 3), 71,
       "subbasin code:\nvalue in actual control is:   2\nbut value in storage file is: 3"},
      {"cut after the first subbasin", lines(2, 2).substr(0, lines(2, 2).find("2\t")), 71,
       "storage content file store.txt, section [snow_model], line 6: the subbasin number of "
       "Qice_slr is missing"},
      {"a word for a number", "[snow_model]\n2\n1\tmuch\n", 71,
       "storage content file store.txt, section [snow_model], line 3: Qice_slr of subbasin 1 "
       "\"much\" is not a number"},
      {"an outflow no melt and rain can give", "[snow_model]\n2\n1\t1e6\n", 71,
       "storage content file store.txt, section [snow_model], line 3: Qice_slr of subbasin 1 "
       "\"1e6\" lies outside 0 to "},
      {"fitting", lines(2, 2), 0, ""},
  };
  for (const auto& k : cases) {
    test::WriteFile("store.txt", k.text);
    ASSERT_EQ(MakeGlacier(IceFirnLines()), 0) << k.name;
    int code = 0;
    try {
      module->ReadStorageSection("store.txt", 3);
    } catch (int c) {
      code = c;
    }
    EXPECT_EQ(code, k.code) << k.name;
    if (*k.message) {
      EXPECT_FALSE(cap.Find(kFatal, k.message).empty()) << k.name;
    }
    // A failed section leaves the start values.
    EXPECT_EQ(module->StorageOutflows(1)[2], k.code == 0 ? 1.5 : 0.0) << k.name;
    module->ReleaseModule();
    module.reset();
  }
  // An outflow (mm per step) that is no finite number or below 0, a count
  // beyond an int: 71, the FATAL entry names file, section, line and word.
  const std::string text = lines(2, 2);
  std::vector<test::storage_mutation> spoiled = test::SpoilWord(text, 2, 0, test::RefusedCounts());
  for (const auto& more : {test::SpoilWord(text, 3, 1, test::RefusedNumbers(true)),
                           test::SpoilWord(text, 8, 1, test::RefusedNumbers(true))})
    spoiled.insert(spoiled.end(), more.begin(), more.end());
  for (const test::storage_mutation& m : spoiled) {
    SCOPED_TRACE(m.name);
    test::WriteFile("store.txt", m.text);
    ASSERT_EQ(MakeGlacier(IceFirnLines()), 0);
    EXPECT_EQ(test::ThrownCode([&] { module->ReadStorageSection("store.txt", 1); }), 71);
    EXPECT_TRUE(test::NamesThePlace(cap, "store.txt", "snow_model", m));
    EXPECT_EQ(module->StorageOutflows(1)[2], 0.0);
    module->ReleaseModule();
    module.reset();
  }
}

TEST_F(glacier_basin, StorageFlagsMissingSectionsAndNoGlacier) {
  RegisterIce();
  // No section in the file, and no file: two WARNINGs each, cold start.
  test::WriteFile("store.txt", "[routing_model]\n1\n");
  for (const char* name : {"store.txt", "absent.txt"}) {
    ASSERT_EQ(MakeGlacier(IceFirnLines()), 0);
    module->ReadStorageSection(name, 1);
    EXPECT_EQ(module->StorageOutflows(0)[2], 0.3) << name;
    module->ReleaseModule();
    module.reset();
  }
  EXPECT_EQ(cap.Find(kWarning, "[snow_model] not found in storage content file store.txt").size(), 1u);
  EXPECT_EQ(cap.Find(kWarning, "error opening storage content file absent.txt").size(), 1u);
  EXPECT_EQ(cap.Find(kWarning, "glacier model will be run with cold start").size(), 2u);

  // Flags 2 and 4 and an empty name: nothing read, nothing written.
  test::WriteFile("store.txt", "[snow_model]\n5\n");  // would not fit
  for (const auto& [name, flag] : {std::pair<const char*, int>{"store.txt", 2}, {"store.txt", 4},
                                   {"", 1}}) {
    ASSERT_EQ(MakeGlacier(IceFirnLines()), 0);
    module->ReadStorageSection(name, flag);
    EXPECT_EQ(WrittenSection(*module), "") << flag;
    module->ReleaseModule();
    module.reset();
  }
}

TEST_F(snow_basin, WithoutGlaciersTheSectionHoldsZerosAndNothingIsRead) {
  ASSERT_EQ(Make(SectionLines()), 0);
  test::WriteFile("store.txt", "[snow_model]\n5\n");  // would not fit
  module->ReadStorageSection("store.txt", 1);
  std::FILE* f = std::fopen("written.txt", "w");
  module->WriteStorageSection(f);
  std::fclose(f);
  const std::string text = test::ReadFile("written.txt");
  EXPECT_NE(text.find("2 (number of subasins)\n"), std::string::npos);
  EXPECT_NE(text.find("2\t0(TG code and Qsnow_slr value)\n"), std::string::npos);
  EXPECT_EQ(module->GlacierTable(kTableGlacierIce), nullptr);
}

// --- threads ---------------------------------------------------------------------------

using glacier_large_basin = basin<96, 120>;

// Six steps of glacier method 2 with permafrost on the 96 x 120 basin with
// the given threads: the glacier, permafrost and runoff results and tables.
std::string GlacierRunFingerprint(glacier_large_basin& b, int threads) {
  omp_set_num_threads(threads);
  for (int r = 1; r <= 96; ++r)
    for (int c = 1; c <= 120; ++c) {
      b.Grid("PermafrostThawDepth")[r][c] = 0;
      b.Grid("root_depth1")[r][c] = 1;
    }
  std::map<int, std::string> ice = IceFirnLines();
  ice[1] = "2";
  EXPECT_EQ(b.Make(Section(SectionLines(), 41) + IceFirnSection(ice) + PermafrostSection()), 0);
  double water[3] = {0, 0, 0};
  double* qg[1] = {water};
  b.module->SetGlacierRunoffArray(qg);
  std::string out;
  for (int step = 0; step < 6; ++step) {
    for (int r = 1; r <= 96; ++r)
      for (int c = 1; c <= 120; ++c) {
        b.Grid("precipitation")[r][c] = 0.3 * ((r * 7 + c * 3 + step) % 11);
        b.Grid("temperature")[r][c] = -4.0 + 0.07 * ((r + 2 * c + 5 * step) % 120);
      }
    b.module->RunStep(step + 1, 1, 7, 2013);
    out.append(reinterpret_cast<const char*>(water), sizeof water);
  }
  for (const char* id : {"melt_from_ice", "melt_from_firn", "snowcover_outflow", "SnowFreeDaysGrid",
                         "SnowCoverDaysGrid", "PermafrostThawDepth", "root_depth1"}) {
    grid g = b.Grid(id);
    for (int r = 1; r <= 96; ++r) out.append(reinterpret_cast<const char*>(&g[r][1]), 120 * sizeof(double));
  }
  b.module->FlushBuffers();
  b.module->ReleaseModule();
  b.module.reset();
  for (const char* file : {"qglac.stat", "qice.stat", "qfirn.stat", "thaw.stat"}) {
    out += test::ReadFile(file);
    std::filesystem::remove(file);
  }
  return out;
}

TEST_F(glacier_large_basin, GlacierAndPermafrostAlikeOnOneAndEightThreads) {
  Register("ice_firn", 0, [](int r, int c) { return (r + c) % 10 == 0 ? 1.0 : (r % 13 == 0 ? 2.0 : kNodata); });
  Register("global_radiation", 0, [](int r, int c) { return 100.0 + (r * c) % 50; });
  Register("ThawCoeffPermaFrost", 0, [](int, int c) { return 0.05 + 0.001 * c; });
  Register("PermafrostThawDepth", 0, [](int, int) { return 0.0; });
  Register("root_depth1", 0, [](int, int) { return 1.0; });
  const int before = omp_get_max_threads();
  const std::string one = GlacierRunFingerprint(*this, 1);
  for (int r = 1; r <= 96; ++r)
    for (int c = 1; c <= 120; ++c) Grid("albedo")[r][c] = 0.2;
  const std::string eight = GlacierRunFingerprint(*this, 8);
  omp_set_num_threads(before);
  EXPECT_EQ(one.size(), eight.size());
  EXPECT_TRUE(one == eight);
  EXPECT_NE(one.find("glacier_melt_total(firn+ice)__"), std::string::npos);  // tables written
  EXPECT_NE(one.find("thaw_depth_in_m_"), std::string::npos);
}

}  // namespace
}  // namespace tavro
