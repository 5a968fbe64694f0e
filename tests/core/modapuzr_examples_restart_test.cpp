// A run restarted from the state the previous run left (its storage content
// file, the state grids written as binary doubles and the variable grids,
// read flags 1) continues exactly as the unbroken run: the two example
// basins with snow, soil heat and one tracer on, N days and M more against
// N + M days at once. Every statistics table of the second run holds the
// unbroken run's last lines byte for byte, and every grid the runs leave at
// the end (the storage content file, the state grids and the variable
// grids' sums since the start among them) is the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <numbers>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/modelobj.h"
#include "support/example_split.h"
#include "support/huagrahuma_variants.h"
#include "support/storage_mutation.h"
#include "support/test_support.h"

namespace tavro {
namespace {

using test::AddHuagrahumaTemperature;
using test::AddStandardGrids;
using test::Edit;
using test::HuagrahumaSnow;
using test::SnowState;
using test::WriteHuagrahumaGrid;

// The lines of a statistics table that hold a step's values: those that
// begin with a year.
std::vector<std::string> DataLines(const std::filesystem::path& file) {
  std::istringstream in(test::ReadFile(file));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    if (line.size() > 5 && std::isdigit(static_cast<unsigned char>(line[0])) && line[4] == '\t')
      lines.push_back(line);
  return lines;
}

// The entries of a diagnostics file whose description holds every one of
// `parts` (its quotes written as in the file).
std::vector<std::string> DiagEntries(const std::filesystem::path& file,
                                     const std::vector<std::string>& parts) {
  std::istringstream in(test::ReadFile(file));
  std::vector<std::string> found;
  for (std::string line; std::getline(in, line);)
    if (std::all_of(parts.begin(), parts.end(),
                    [&](const std::string& p) { return line.find(p) != std::string::npos; }))
      found.push_back(line);
  return found;
}

// The data lines of the second run's table `name` are the unbroken run's
// last ones, after the first run's. False for a table without such lines.
bool LinesContinue(const test::split_runs& runs, const std::string& name) {
  const std::vector<std::string> second = DataLines(runs.second / "output" / name);
  const std::vector<std::string> first = DataLines(runs.first / "output" / name);
  const std::vector<std::string> whole = DataLines(runs.whole / "output" / name);
  if (second.empty()) return false;
  if (whole.size() != first.size() + second.size()) {
    ADD_FAILURE() << name << ": " << whole.size() << " lines at once, " << first.size() << " + "
                  << second.size() << " split";
    return true;
  }
  for (std::size_t i = 0; i < second.size(); ++i)
    if (second[i] != whole[first.size() + i]) {
      ADD_FAILURE() << name << ", line " << i << " of the second run:\n  " << second[i]
                    << "\nunbroken:\n  " << whole[first.size() + i];
      break;
    }
  return true;
}

// Every table of the second run continues the unbroken run (LinesContinue).
// Tables of sums since the start of a run (`run_sums`) are left out.
// Returns the number of tables compared.
int TablesContinue(const test::split_runs& runs, const std::vector<std::string>& run_sums = {}) {
  int tables = 0;
  for (const auto& entry : std::filesystem::directory_iterator(runs.second / "output")) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".stat" && entry.path().extension() != ".tab") continue;
    if (std::find(run_sums.begin(), run_sums.end(), name) != run_sums.end()) continue;
    tables += LinesContinue(runs, name);
  }
  return tables;
}

// The largest value of a grid written as binary doubles (a header of 12
// values, then the cells), nodata left out.
double LargestValue(const std::filesystem::path& file) {
  const std::string bytes = test::ReadFile(file);
  std::vector<double> values(bytes.size() / sizeof(double));
  std::memcpy(values.data(), bytes.data(), values.size() * sizeof(double));
  double largest = -1e300;
  for (std::size_t i = 12; i < values.size(); ++i)
    if (values[i] != -9999) largest = std::max(largest, values[i]);
  return largest;
}

// A table: LinesContinue compares its lines.
bool IsTable(const std::filesystem::path& file) {
  return file.extension() == ".stat" || file.extension() == ".tab" || !DataLines(file).empty();
}

// The files the two runs leave at the end are the same bytes: those named
// (which must be there), and every other file but the tables and the
// diagnostics that both wrote: the state grids and stacks, the variable
// grids read back, the grids of the steps both computed. Only the grids of
// a run's sums, means, minima and maxima (".sum", ".mit", ".min", ".max")
// begin again.
void SameEndState(const test::split_runs& runs, const std::vector<std::string>& files) {
  for (const std::string& name : files) {
    const std::string whole = test::ReadFile(runs.whole / "output" / name);
    EXPECT_FALSE(whole.empty()) << name;
    EXPECT_TRUE(whole == test::ReadFile(runs.second / "output" / name)) << name;
  }
  for (const auto& entry : std::filesystem::directory_iterator(runs.second / "output")) {
    const std::filesystem::path& file = entry.path();
    const std::filesystem::path whole = runs.whole / "output" / file.filename();
    const std::string extension = file.extension().string();
    if (file.filename() == "diag.xml" || extension == ".sum" || extension == ".mit" ||
        extension == ".min" || extension == ".max" || !std::filesystem::exists(whole) ||
        IsTable(file))
      continue;
    EXPECT_TRUE(test::ReadFile(whole) == test::ReadFile(file)) << file.filename();
  }
}

// One tracer of concentration 1 in the water input, its stores written at
// the run end: the tracer line, and a grid line added to the standard
// grids, which the basin lists `grids` of.
void OneTracer(std::string& control, int grids) {
  Edit(control, R"(\[substance_transport\]\n0[^\n]*\n)",
       "[substance_transport]\n1\nCl non_radioactive non_evaporating min_conc = 0 max_conc = "
       "1000 mg/l soilini = 0 gwini = 0 statcode = 1001 gridcode = 3 path = t_ statext = tab "
       "gridext = stk\n");
  Edit(control, "\n" + std::to_string(grids) + R"((\s+the grids of the basin))",
       "\n" + std::to_string(grids + 1) + "$1");
  Edit(control, R"((\[standard_grids\]\n[^\n]*\n))",
       "$1conc.asc  concflux_tracer_1_input  fillcode = 0  readcode = 0  defaultValue = 1  "
       "writecode = 0\n");
}

// A section of the storage content file that the second run reads: from a
// file without it the run starts with one WARNING naming the section; a
// value spoilt in it (word `word` of the line `offset` below its head
// replaced by `bad`) ends the set-up with 71, the FATAL entry naming the
// section and the line. The first run's file is left as it was.
void SectionIsCheckedOnRestart(const test::split_runs& runs, const std::string& ctl,
                               const std::string& section, long offset, int word,
                               const std::string& bad) {
  SCOPED_TRACE(section);
  const std::filesystem::path file = runs.first / "output/storage.ftz_0";
  const std::string text = test::ReadFile(file);
  const std::size_t head = text.find("[" + section + "]\n");
  ASSERT_NE(head, std::string::npos);
  const std::size_t end = text.find("\n\n", head);
  ASSERT_NE(end, std::string::npos);
  const auto restart = [&](const std::string& content) {
    test::WriteFile(file, content);
    return test::RunTavro({ctl, "-diagfile:output/diag.xml"}, runs.second);
  };
  const test::process_result cold = restart(text.substr(0, head) + text.substr(end + 2));
  EXPECT_EQ(cold.exit_code, 0) << cold.output;
  const std::string diag = test::ReadFile(runs.second / "output/diag.xml");
  EXPECT_NE(diag.find("holds no section [" + section + "]"), std::string::npos)
      << "no WARNING names [" << section << "]";
  const long line = test::LineOf(text, "[" + section + "]") + offset;
  for (const test::storage_mutation& m : test::SpoilWord(text, line, word, {bad})) {
    const test::process_result refused = restart(m.text);
    EXPECT_EQ(refused.exit_code, 71) << m.name;
    EXPECT_NE(refused.output.find("section [" + section + "], line " + std::to_string(line)),
              std::string::npos)
        << m.name << "\n" << refused.output;
  }
  test::WriteFile(file, text);
}

// Soil heat on, its temperature stack written with `writecode`.
void SoilHeat(std::string& control, int writecode) {
  control +=
      "\n[heat_transfer]\n1       heat transfer: on\n11      implicit conduction\n0\n0\n"
      "30      dTModLowBoundBase: 3.5 degC at the gauge\n-0.007  dTModLapseRate\n"
      "800\n1500\n0.58\n1e-10\n0.5562\n2.33\n4187\n1940\n2090\n334000\n1000\n1.22\n0.5\n"
      "60\n1800\n1\n1\nsoil_temperature.txt   temperature file (control point: none)\n"
      "soil_thaw.stat 2001    thaw depth, zone means every step\n"
      "soil_temperature.stk   temperature stack\n" +
      std::to_string(writecode) +
      "       writecode\n"
      "thaw_depth.asc         thaw depth grid\n0       writecode\n";
}

// Huagrahuma, days 4 and 5 (rain) and 6 and 7, with the air temperature
// above, snow by degree days, soil heat and a tracer, its grids in the
// format `options` asks for.
test::split_runs HuagrahumaSnowHeatAndTracer(const test::scratch_dir& dir,
                                             test::split_options options) {
  options.add_files = [](const std::filesystem::path& basin) { AddHuagrahumaTemperature(basin); };
  return test::RunSplit(
      dir, "huagrahuma", 4, 5, 7,
      [&](std::string& control, bool restart) {
        HuagrahumaSnow(control, restart);
        OneTracer(control, 7);
        SoilHeat(control, 3);
      },
      options);
}

const std::vector<std::string> kSnowHeatTracerState = {"storage.ftz_0",
                                                       "theta.stk",
                                                       "hh.stk",
                                                       "soil_temperature.stk",
                                                       "t_cl_unsat.stk",
                                                       "snow_solid.asc",
                                                       "snow_total.asc",
                                                       "snow_age.asc",
                                                       "real_evaporation.asc",
                                                       "real_transpiration0.asc",
                                                       "real_transpiration1.asc"};

TEST(application_restart, HuagrahumaWithSnowHeatAndATracerContinuesExactly) {
  const test::scratch_dir dir;
  const test::split_runs runs = HuagrahumaSnowHeatAndTracer(dir, {});
  // Snow lay on the ridges at the split: the snow state that travels is not
  // trivial.
  EXPECT_GT(LargestValue(runs.first / "output/snow_total.asc"), 0);
  EXPECT_NE(test::ReadFile(runs.first / "output/storage.ftz_0").find("[landuse_parameter_grids]"),
            std::string::npos);
  EXPECT_GE(TablesContinue(runs), 15);
  SameEndState(runs, kSnowHeatTracerState);
}

// Split runs with the grids in ASCII, as the examples write them.
test::split_options AsciiGrids() {
  test::split_options o;
  o.ascii_grids = true;
  return o;
}

// The same with the grids in ASCII, as the examples write them: the state
// grids and stacks carry every digit a double needs, so the restart is as
// exact as from binary doubles.
TEST(application_restart, HuagrahumaWithAsciiStateGridsContinuesExactly) {
  const test::scratch_dir dir;
  const test::split_runs runs = HuagrahumaSnowHeatAndTracer(dir, AsciiGrids());
  const std::string theta = test::ReadFile(runs.first / "output/theta.stk");
  ASSERT_EQ(theta.rfind("stack", 0), 0u) << "theta.stk is no ASCII stack";
  // A water content of more than six significant digits.
  EXPECT_TRUE(std::regex_search(theta, std::regex(R"(\n0\.\d{7,}\n)")));
  EXPECT_GE(TablesContinue(runs), 15);
  SameEndState(runs, kSnowHeatTracerState);
}

// The text stack file with the value of level `level` of its first
// catchment cell (in file order, level 0 not nodata; each cell's levels
// 0..numlevels stand one a line) replaced by `value`.
std::string SpoilStackValue(const std::string& stack, int level, const std::string& value) {
  std::istringstream in(stack);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const std::size_t header = 12;
  std::size_t levels = 0;
  for (std::size_t i = 0; i < header; ++i)
    if (lines[i].rfind("numlevels", 0) == 0) levels = std::stoul(lines[i].substr(10)) + 1;
  EXPECT_GT(levels, static_cast<std::size_t>(level)) << "no such level";
  for (std::size_t cell = header; cell + levels <= lines.size(); cell += levels)
    if (lines[cell] != "-9999") {
      lines[cell + static_cast<std::size_t>(level)] = value;
      break;
    }
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// A restart checks every value of the soil's state as it reads it, against
// what the run's own tables and grids allow: a runoff storage beyond what
// the subbasin's soils and the world's record rain can fill, a zone sum
// beyond it, a water content beyond its layer's theta_res..theta_sat, a
// soil temperature hotter than boiling water, a tracer mass below 0 are
// refused, naming file, place, value and bound. A stack that does not
// belong to the storage content file it comes with (of another day) is
// warned about, naming both; the state the first run left is read without
// a word.
TEST(application_restart, HuagrahumaRestartChecksEveryStoredSoilValue) {
  const test::scratch_dir dir;
  const test::split_runs runs = HuagrahumaSnowHeatAndTracer(dir, AsciiGrids());
  const std::string diag = test::ReadFile(runs.second / "output/diag.xml");
  for (const char* word : {"differs from the", "was not written by the run"})
    EXPECT_EQ(diag.find(word), std::string::npos) << word;

  const std::filesystem::path out = runs.first / "output";
  const auto restart = [&](const std::string& name, const std::string& content) {
    const std::string kept = test::ReadFile(out / name);
    test::WriteFile(out / name, content);
    const test::process_result r =
        test::RunTavro({"huagrahuma.ctl", "-diagfile:output/diag.xml"}, runs.second);
    test::WriteFile(out / name, kept);
    return r;
  };
  const std::string storage = test::ReadFile(out / "storage.ftz_0");
  const std::string path = (out / "storage.ftz_0").string();
  // A storage's water beyond what today's soils can give (their deepest
  // column saturated, 1160 mm, and twice the record rain) was left by a run
  // of another soil table: taken, with one WARNING. Beyond what the deepest
  // column any soil table gives these 12 layers can (each 100 m thick, full
  // of water), it is refused.
  const struct {
    const char* fragment;  // of the line spoiled
    int word;
    const char* value;
    int code;
    const char* why;  // what the refusal or the WARNING says
  } section_cases[] = {
      {"(QIi[0][1])", 0, "1e12", 71,
       "(the most the storage releases in a step of 60 min: 1200000 mm of the deepest column any "
       "soil table gives 12 layers (each 100 m thick, full of water, with the subbasin's "
       "ponding) and "},
      {"(QDd[0][2])", 0, "2e6", 71, "(the most the storage releases in a step of 60 min: "},
      {"(QDd[0][2])", 0, "5000", 0,
       "(today&apos;s soils give the most the storage releases in a step of 60 min: 1160 mm of "
       "the subbasin&apos;s deepest soil column"},
      {"(zoneFZT_QD.n/", 1, "1e15", 71,
       "(the most cell weight a zone gathers times the most runoff a step"},
      {"(zoneFZT_QI.n/", 4, "1e9", 71, "(twice the cell weight a zone gathers in a step"},
      {"(QDd[0][1])", 0, "-1", 71, "lies outside 0 to "},
  };
  for (const auto& c : section_cases) {
    SCOPED_TRACE(std::string(c.fragment) + " " + c.value);
    const long line = test::LineOf(storage, c.fragment);
    ASSERT_GT(line, 0);
    for (const test::storage_mutation& m : test::SpoilWord(storage, line, c.word, {c.value})) {
      const test::process_result r = restart("storage.ftz_0", m.text);
      EXPECT_EQ(r.exit_code, c.code) << r.output;
      const std::string place = "storage content file " + path + ", section [unsatzon_model], line " +
                                std::to_string(line) + ": ";
      if (c.code == 0) {
        EXPECT_EQ(DiagEntries(runs.second / "output/diag.xml",
                              {"level=\"2\"", place, "&quot;" + std::string(c.value) + "&quot;",
                               c.why})
                      .size(),
                  1u)
            << test::ReadFile(runs.second / "output/diag.xml");
        continue;
      }
      EXPECT_NE(r.output.find(place), std::string::npos) << r.output;
      EXPECT_NE(r.output.find("\"" + std::string(c.value) + "\""), std::string::npos) << r.output;
      EXPECT_NE(r.output.find(c.why), std::string::npos) << r.output;
    }
  }

  const struct {
    const char* file;
    int level;
    const char* value;
    const char* why;
    int code;
  } stack_cases[] = {
      {"theta.stk", 1, "1.5", "where it must be a water content within 0..1", 22},
      {"theta.stk", 12, "-0.1", "where it must be a water content within 0..1", 22},
      // Within 0..1 but beyond the layer's pores: the soil table changed.
      {"theta.stk", 1, "0.95",
       "where today's soil table allows at most theta_sat 0.8 (give or take 1e-06) of layer 1 "
       "of its soil type 1: the soil table (or the grid \"soil_types\") changed since the state "
       "was left",
       71},
      {"theta.stk", 12, "0.2",
       "where today's soil table allows at least theta_res 0.25 (give or take 1e-06) of layer 12",
       71},
      {"soil_temperature.stk", 3, "150", "where it must be a soil temperature within -100..100",
       22},
      {"t_cl_unsat.stk", 2, "-5", "where it must be a tracer mass or concentration of at least 0",
       22},
  };
  for (const auto& c : stack_cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.value);
    const test::process_result r =
        restart(c.file, SpoilStackValue(test::ReadFile(out / c.file), c.level, c.value));
    EXPECT_EQ(r.exit_code, c.code) << r.output;
    EXPECT_NE(r.output.find("the stored state " + std::string(c.file) +
                            " read by unsatzon_model holds " + c.value + " at row "),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find(", level " + std::to_string(c.level) + ", " + c.why),
              std::string::npos)
        << r.output;
  }

  // The state of the end of the unbroken run (7 January) beside the file of
  // 5 January: warned, and the run goes on.
  const auto warned = [&](const std::string& name, const std::string& content,
                          const std::string& warning) {
    SCOPED_TRACE(name);
    const test::process_result r = restart(name, content);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    const std::string text = test::ReadFile(runs.second / "output/diag.xml");
    EXPECT_NE(text.find(warning), std::string::npos) << text.substr(0, 3000);
  };
  // The transport leaves round-off below 0 where a tracer store empties
  // (-7.1e-15 at level 0 after a flood): what the run writes it reads back.
  warned("t_cl_unsat.stk",
         SpoilStackValue(test::ReadFile(out / "t_cl_unsat.stk"), 0, "-7.1e-15"),
         "that this run read differs from the t_cl_unsat.stk");
  warned("theta.stk", test::ReadFile(runs.whole / "output/theta.stk"),
         "that this run read differs from the theta.stk that the run which wrote the storage "
         "content file " +
             path + " left with it (its state at the end of the step of 5.1.2010, 24 h)");
}

// The sections of a storage content file, each from its header line to the
// next one, and the text before the first.
std::vector<std::string> SectionsOf(const std::string& text) {
  std::vector<std::string> sections(1);
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] == '[') sections.emplace_back();
    sections.back() += line + "\n";
  }
  return sections;
}

// The run's own storage content file as an editor or another system may
// leave it (CRLF line ends, blanks behind its lines and its record's
// names), or with its sections in another order (the record first, every
// section reversed): the restart reads it without a word and continues
// exactly. A section header in another case is refused as a control file's
// is, naming its line.
TEST(application_restart, HuagrahumaReadsItsOwnStateFileInAnyLayout) {
  const test::scratch_dir dir;
  const test::split_runs runs = HuagrahumaSnowHeatAndTracer(dir, AsciiGrids());
  const std::filesystem::path file = runs.first / "output/storage.ftz_0";
  const std::string text = test::ReadFile(file);
  const auto restart = [&](const std::string& content) {
    test::WriteFile(file, content);
    std::filesystem::remove_all(runs.second / "output");
    std::filesystem::create_directories(runs.second / "output");
    return test::RunTavro({"huagrahuma.ctl", "-diagfile:output/diag.xml"}, runs.second);
  };
  std::string crlf;
  std::string blanks;
  for (std::size_t begin = 0, end; (end = text.find('\n', begin)) != std::string::npos;
       begin = end + 1) {
    crlf += text.substr(begin, end - begin) + "\r\n";
    blanks += text.substr(begin, end - begin) + " \t \n";
  }
  std::vector<std::string> sections = SectionsOf(text);
  ASSERT_GE(sections.size(), 6u);
  ASSERT_EQ(sections.back().rfind("[storage_checksums]", 0), 0u);
  std::string record_first = sections[0] + sections.back();
  for (std::size_t i = 1; i + 1 < sections.size(); ++i) record_first += sections[i];
  std::string reversed = sections[0];
  for (std::size_t i = sections.size() - 1; i >= 1; --i) reversed += sections[i];
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"CRLF line ends", crlf},
      {"blanks behind every line", blanks},
      {"the record first", record_first},
      {"every section reversed", reversed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const test::process_result r = restart(c.text);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const std::string diag = test::ReadFile(runs.second / "output/diag.xml");
    for (const char* word : {"storage content file", "[storage_checksums]"})
      EXPECT_EQ(diag.find(word), std::string::npos) << word << "\n" << r.output;
    EXPECT_GE(TablesContinue(runs), 15);
    SameEndState(runs, {"theta.stk", "hh.stk", "soil_temperature.stk", "t_cl_unsat.stk",
                        "snow_total.asc"});
  }

  std::string upper = text;
  const std::size_t head = upper.find("[unsatzon_model]\n");
  ASSERT_NE(head, std::string::npos);
  upper.replace(head, 16, "[UNSATZON_MODEL]");
  const test::process_result r = restart(upper);
  EXPECT_EQ(r.exit_code, 71) << r.output;
  EXPECT_NE(r.output.find("storage content file " + file.string() + ", line " +
                          std::to_string(test::LineOf(upper, "[UNSATZON_MODEL]")) +
                          " holds \"[UNSATZON_MODEL]\": section names are matched exactly, as "
                          "[unsatzon_model]"),
            std::string::npos)
      << r.output;
  test::WriteFile(file, text);
}

// Huagrahuma under 40 times its rain, cut at the peak of its storm (24
// February 16:00, some 140 mm an hour of direct runoff): the state the run
// leaves after a flood is one it reads back, and the restart continues
// exactly; a section of another time pasted into its file is warned about.
TEST(application_restart, HuagrahumaCutAtTheHeightOfAFloodContinuesExactly) {
  const test::scratch_dir dir;
  test::split_options o;
  o.month = 2;
  o.split_hour = 16;
  o.add_files = [](const std::filesystem::path& basin) {
    std::istringstream in(test::ReadFile(basin / "rain_station.txt"));
    std::string text;
    int n = 0;
    for (std::string line; std::getline(in, line); ++n) {
      std::istringstream words(line);
      std::string y, m, d, h;
      double rain = 0;
      if (n >= 5 && (words >> y >> m >> d >> h >> rain) && rain >= 0)
        line = y + " " + m + " " + d + " " + h + " " + RoundTripText(40 * rain);
      text += line + "\n";
    }
    test::WriteFile(basin / "rain_station.txt", text);
  };
  const test::split_runs runs = test::RunSplit(
      dir, "huagrahuma", 23, 24, 25, [](std::string&, bool) {}, o);
  // A flood: the direct-runoff storages release tens of mm an hour.
  const std::string storage = test::ReadFile(runs.first / "output/storage.ftz_0");
  std::istringstream value(storage.substr(storage.rfind("\n", storage.find("(QDd[0][1])")) + 1));
  double qdd = 0;
  value >> qdd;
  EXPECT_GT(qdd, 20) << storage.substr(0, 2000);
  // The daily table counts its days from each run's first step.
  EXPECT_GE(TablesContinue(runs, {"lai.stat"}), 10);
  SameEndState(runs, {"storage.ftz_0", "theta.stk", "hh.stk"});

  // The soil's section of the unbroken run's end (25 February) pasted into
  // the file of 24 February 16:00: warned, naming both, and the run goes on.
  const std::filesystem::path file = runs.first / "output/storage.ftz_0";
  const std::string later = test::ReadFile(runs.whole / "output/storage.ftz_0");
  const auto section = [](const std::string& text, const std::string& name) {
    const std::size_t head = text.find("[" + name + "]\n");
    return text.substr(head, text.find("\n\n", head) + 2 - head);
  };
  std::string spliced = storage;
  spliced.replace(spliced.find(section(storage, "unsatzon_model")),
                  section(storage, "unsatzon_model").size(), section(later, "unsatzon_model"));
  ASSERT_NE(spliced, storage);
  test::WriteFile(file, spliced);
  const test::process_result r =
      test::RunTavro({"huagrahuma.ctl", "-diagfile:output/diag.xml"}, runs.second);
  test::WriteFile(file, storage);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  const std::string diag = test::ReadFile(runs.second / "output/diag.xml");
  EXPECT_NE(diag.find("the section [unsatzon_model] of the storage content file " + file.string() +
                      " differs from the one the run that wrote the file left in it (its state "
                      "at the end of the step of 24.2.2010, 16 h)"),
            std::string::npos)
      << diag.substr(0, 3000);
}

// A cut within a day, at 5 January 13:00, with the soil temperatures
// written at day ends only (writecode 4): the first run writes them once
// more at its end, so the restart reads the state of 13:00, not that of the
// day end before.
TEST(application_restart, HuagrahumaCutWithinADayContinuesExactly) {
  const test::scratch_dir dir;
  test::split_options o;
  o.add_files = [](const std::filesystem::path& basin) { AddHuagrahumaTemperature(basin); };
  o.split_hour = 13;
  const test::split_runs runs = test::RunSplit(
      dir, "huagrahuma", 4, 5, 6,
      [&](std::string& control, bool restart) {
        HuagrahumaSnow(control, restart);
        SoilHeat(control, 4);
      },
      o);
  EXPECT_GE(TablesContinue(runs, {"lai.stat"}), 15);
  SameEndState(runs, {"storage.ftz_0", "theta.stk", "soil_temperature.stk", "snow_total.asc"});
  // The daily table counts 24 steps a line from each run's first step: the
  // first run's 13 hours of 5 January make no line, the second run's line
  // ends at 13:00 on 6 January (README, "Restarting a run").
  const std::vector<std::string> first = DataLines(runs.first / "output/lai.stat");
  const std::vector<std::string> second = DataLines(runs.second / "output/lai.stat");
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(first[0].rfind("2010\t 1\t 4\t24\t", 0), 0u) << first[0];
  EXPECT_EQ(second[0].rfind("2010\t 1\t 6\t13\t", 0), 0u) << second[0];

  // The storage content file says when its state was left: the second run
  // continues it without a word; a state of another time, or a file that
  // does not say, gets one WARNING, and the run goes on.
  const std::filesystem::path file = runs.first / "output/storage.ftz_0";
  const std::string text = test::ReadFile(file);
  const std::string stamp = "[storage_time]\n2010 1 5 13 60 ";
  ASSERT_NE(text.find(stamp), std::string::npos);
  const std::string diag = runs.second / "output/diag.xml";
  EXPECT_EQ(test::ReadFile(diag).find("which does not follow it"), std::string::npos);
  EXPECT_EQ(test::ReadFile(diag).find("does not say when its state was left"), std::string::npos);
  const auto restart = [&](const std::string& content) {
    test::WriteFile(file, content);
    const test::process_result r =
        test::RunTavro({"huagrahuma.ctl", "-diagfile:output/diag.xml"}, runs.second);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return test::ReadFile(diag);
  };
  std::string earlier = text;
  earlier.replace(earlier.find(stamp), stamp.size(), "[storage_time]\n2010 1 4 24 60 ");
  const std::string other_time = restart(earlier);
  EXPECT_NE(other_time.find("holds the state at the end of the step of 4.1.2010, 24 h (60 min), "
                            "but this run starts with the step of 5.1.2010, 14 h, which does not "
                            "follow it"),
            std::string::npos)
      << other_time;
  // A state of half-hour steps ends between the hours this hourly run's
  // steps end at, though its date is the hour before the run's first.
  std::string half_hours = text;
  half_hours.replace(half_hours.find(stamp), stamp.size(), "[storage_time]\n2010 1 5 13 30 ");
  const std::string other_step = restart(half_hours);
  for (const char* said : {"steps of 60 min: the state was left by a run of another step length",
                           "its steps end between the whole hours its dates give"})
    EXPECT_NE(other_step.find(said), std::string::npos) << said << "\n" << other_step;
  const std::string no_time = restart(text.substr(0, text.find("[storage_time]")));
  EXPECT_NE(no_time.find("does not say when its state was left"), std::string::npos) << no_time;
  EXPECT_EQ(no_time.find("does not say when its state was left"),
            no_time.rfind("does not say when its state was left"));
  test::WriteFile(file, text);
}

// Forty times the rain: the precipitation's scaling factor.
void Flood(std::string& control) {
  Edit(control, R"((\[precipitation\]\n(?:[^\n]*\n){4}[^\n]*)\n1\.0(\s+scaling factor))",
       "$1\n40$2");
}

// Huagrahuma with forty times its rain, 3 to 5 January: at 17:00 on 4
// January its channels carry 20 m3/s per km2, ten times the 2000 l/s/km2
// their tables end at. Cut there, the restart goes on from the channels'
// state above their tables exactly as the unbroken run does, and says so
// once. In the same file a sub-channel's outflow of 1e12 or 1e300 mm (once
// an outlet of 2.27e11 m3/s, and a table line of 300 digits) or an input
// history value of 1e12 mm is refused at its line, naming the bound: more
// runoff than any rain gives.
TEST(application_restart, HuagrahumaCutAtAFloodPeakContinuesExactly) {
  const test::scratch_dir dir;
  test::split_options o;
  o.split_hour = 17;
  const test::split_runs runs = test::RunSplit(
      dir, "huagrahuma", 3, 4, 5,
      [](std::string& control, bool) { Flood(control); }, o);
  // The routed discharge among the tables.
  EXPECT_GE(TablesContinue(runs, {"lai.stat"}), 12);
  SameEndState(runs, {"storage.ftz_0", "theta.stk"});
  const std::string table_end =
      "lies above 7.2 mm per step (2000 l/s/km2), the largest discharge of the channel tables";
  const std::string restarted = test::ReadFile(runs.second / "output/diag.xml");
  const std::size_t warned = restarted.find(table_end);
  EXPECT_NE(warned, std::string::npos) << restarted;
  EXPECT_EQ(warned, restarted.rfind(table_end)) << "more than one WARNING";
  EXPECT_EQ(test::ReadFile(runs.first / "output/diag.xml").find("that a run starting from"),
            std::string::npos);

  const std::filesystem::path file = runs.first / "output/storage.ftz_0";
  const std::string text = test::ReadFile(file);
  const long outflow = test::LineOf(text, ".Qaus[subchannel 1]");
  const long history = test::LineOf(text, "0 1 (tracer/flow index") + 1;
  ASSERT_GT(outflow, 0);
  std::vector<test::storage_mutation> cases = test::SpoilWord(text, outflow, 0, {"1e12", "1e300"});
  for (const test::storage_mutation& m : test::SpoilWord(text, history, 3, {"1e12"}))
    cases.push_back(m);
  for (const test::storage_mutation& m : cases) {
    SCOPED_TRACE(m.name);
    test::WriteFile(file, m.text);
    const test::process_result refused =
        test::RunTavro({"huagrahuma.ctl", "-diagfile:output/diag.xml"}, runs.second);
    EXPECT_EQ(refused.exit_code, 71);
    EXPECT_NE(refused.output.find("section [routing_model], line " + std::to_string(m.line) +
                                  ": "),
              std::string::npos)
        << refused.output;
    EXPECT_NE(refused.output.find("\"" + m.value +
                                  "\" lies above 3600 mm per step (1e+06 l/s/km2): no rain ever "
                                  "measured gives so much runoff"),
              std::string::npos)
        << refused.output;
  }
  test::WriteFile(file, text);
}

// The same snow on Huagrahuma with static glaciers (ice above 4,050 m,
// firn from 3,980 m) and permafrost, days 4 and 5 and 6 to last_day, its
// rain forty times the gauge's with `flood`.
test::split_runs HuagrahumaStaticGlaciersAndPermafrost(const test::scratch_dir& dir, int last_day,
                                                       bool flood) {
  test::split_options o;
  o.add_files = [](const std::filesystem::path& basin) {
    AddHuagrahumaTemperature(basin);
    test::WriteHuagrahumaIceFirn(basin);
  };
  return test::RunSplit(
      dir, "huagrahuma", 4, 5, last_day,
      [&](std::string& control, bool restart) {
        HuagrahumaSnow(control, restart);
        if (flood) Flood(control);
        int grids = 7;
        AddStandardGrids(control, grids,
                         {"ice.asc  ice_firn  fillcode = 0  writecode = 0",
                          "thaw_coeff.asc  ThawCoeffPermaFrost  fillcode = 0  readcode = 0  "
                          "defaultValue = 0.1  writecode = 0",
                          "thaw.asc  PermafrostThawDepth  fillcode = 0  readcode = 0  "
                          "defaultValue = 0  writecode = 0"});
        control +=
            test::StaticIceFirnSection() +
            "\n[permafrost]\n1       Permafrost-Method\n0.5     Min_Snow_Age_Refreeze, days\n"
            "5       Max_SWE_SnowFree, mm\npermafrost_thaw.stat 2001  thaw depth per zone\n"
            "1e-8    reduced k_sat, m/s\n";
      },
      o);
}

// The glacier storages and the permafrost day counts and thaw depth travel
// in the storage content file (the glacier storages to the last digit).
TEST(application_restart, HuagrahumaWithStaticGlaciersAndPermafrostContinuesExactly) {
  const test::scratch_dir dir;
  const test::split_runs runs = HuagrahumaStaticGlaciersAndPermafrost(dir, 7, false);
  const std::string storage = test::ReadFile(runs.first / "output/storage.ftz_0");
  EXPECT_NE(storage.find("[snow_state]"), std::string::npos);
  EXPECT_GE(TablesContinue(runs), 15);
  SameEndState(runs, {"storage.ftz_0", "theta.stk", "snow_total.asc"});
  // A day count below 0; a result value that is no number.
  SectionIsCheckedOnRestart(runs, "huagrahuma.ctl", "snow_state", 3, 0, "-1");
  SectionIsCheckedOnRestart(runs, "huagrahuma.ctl", "input_variables", 4, 0, "nan");
}

// The same under forty times the rain: the glacier storages, the
// permafrost day counts and thaw depth the flood leaves are read back, and
// the restart continues exactly.
TEST(application_restart, HuagrahumaWithGlaciersAndPermafrostAfterAFloodContinuesExactly) {
  const test::scratch_dir dir;
  const test::split_runs runs = HuagrahumaStaticGlaciersAndPermafrost(dir, 6, true);
  EXPECT_NE(test::ReadFile(runs.first / "output/storage.ftz_0").find("[snow_state]"),
            std::string::npos);
  EXPECT_GE(TablesContinue(runs), 15);
  SameEndState(runs, {"storage.ftz_0", "theta.stk", "snow_total.asc"});
}

// Huagrahuma with the snow above and dynamic glaciers: ice over 4,050 m,
// a glacierized fraction falling linearly to 0 at 3,980 m, one glacier per
// subbasin (its code the subbasin's), two firn layers above 4,080 m, and
// the yearly evaluation on 6 January, so that a cut of a few days re-sizes
// the glaciers once. The glacier grids and the glacier state grids are
// written at the run end; the restart reads them (glacier read flag 1).
void HuagrahumaDynamicGlacierFiles(const std::filesystem::path& basin) {
  AddHuagrahumaTemperature(basin);
  const auto fraction = [](double z) { return std::clamp((z - 3980) / 70, 0.0, 1.0); };
  WriteHuagrahumaGrid(basin, "glacier.asc", [&](double z, int) { return fraction(z); });
  WriteHuagrahumaGrid(basin, "glacier_codes.asc", [&](double z, int zone) {
    return fraction(z) > 0 ? static_cast<double>(zone) : -9999.0;
  });
}

void HuagrahumaDynamicGlaciers(std::string& control, bool restart) {
  HuagrahumaSnow(control, restart);
  int grids = 7;
  AddStandardGrids(control, grids,
                   {"glacier.asc  GlacierizedCells  fillcode = 0  writecode = 3",
                    "glacier_codes.asc  GlacierCodes  fillcode = 0  writecode = 3"});
  control += std::string(
                 "\n[ice_firn]\n11      Glacier-Method: dynamic, degree-day factors\n"
                 "7       DDFice\n5       DDFfirn\n4       DDFsnow\n2       MF\n"
                 "0.01    Aice_min\n0.02    Aice_max\n0.01    Asnow_min\n0.02    Asnow_max\n"
                 "5       kice_els, steps\n20      kfirn_els\n10      ksnow_els\n"
                 "0.1     initial Qice_els, mm per step\n0       initial Qfirn_els\n"
                 "0       initial Qsnow_els\nfirn_melt.asc   firn melt grid\n0       writecode\n"
                 "qfirn.stat 2001 firn melt per subbasin\nice_melt.asc    ice melt grid\n"
                 "0       writecode\nqice.stat 2001  ice melt per subbasin\n"
                 "qglac.stat 2001 glacier runoff per subbasin\n"
                 "qsnowglac.stat 2001  snow melt on the glaciers per subbasin\n") +
             (restart ? "1" : "0") +
             "       read grid parameter\n"
             "2 4080 0.5      firn_levels, firn_base (m), deltafirnper100m\n"
             "6 1             evaluation date: day, month\n"
             "28.5 1.36 2 1   VAscaling, VAexponent, numElevBands, extraWeightFactorBand0\n"
             "firn_stack.bin  firn stack\n3       writecode: at the run end\n"
             "firn.stat 2001  firn per subbasin\ngmb.asc         glacier mass balance\n"
             "3       writecode\ngmb_old.asc     mass balance at the last evaluation\n"
             "3       writecode\ngmb_subbasin.stat 2001  mass balance per subbasin\n"
             "gmb_glacier.stat 2001   mass balance per glacier part of the subbasins\n"
             "1.0     debris scaling factor\n"
             "snow_without_glaciers.stat 2001  snow beside the glaciers per zone\n"
             "snow_solid_glacier.asc   solid snow on the glaciers\n3       writecode\n"
             "snow_liquid_glacier.asc  liquid water in it\n3       writecode\n"
             "snow_total_glacier.asc   snow on the glaciers\n3       writecode\n"
             "snow_melt_glacier.asc    outflow of the snow on the glaciers\n0       writecode\n"
             "surftemp_glacier.asc     (energy-balance methods only)\n0       writecode\n"
             "snowtemp_glacier.asc     (energy-balance methods only)\n0       writecode\n"
             "snowevap_glacier.asc     snow evaporation on the glaciers\n0       writecode\n";
}

// Split on the day before the evaluation date: the restarted run re-sizes
// the glaciers as the unbroken one does, from the volumes, the mass
// balances, the firn and the snow on the glaciers the first run left. A
// further restart after the re-sizing continues from the re-sized glacier
// grids.
TEST(application_restart, HuagrahumaWithDynamicGlaciersContinuesExactlyAcrossTheirResizing) {
  const test::scratch_dir dir;
  test::split_options o;
  o.add_files = HuagrahumaDynamicGlacierFiles;
  const test::split_runs runs = test::RunSplit(dir, "huagrahuma", 4, 5, 7,
                                               HuagrahumaDynamicGlaciers, o);
  // The run re-sized its glaciers: the fraction grid it leaves is not the
  // one it started from.
  const std::string start = test::ReadFile(runs.first / "output/glacier.asc");
  const std::string end = test::ReadFile(runs.whole / "output/glacier.asc");
  EXPECT_FALSE(start.empty());
  EXPECT_TRUE(start != end);
  EXPECT_NE(test::ReadFile(runs.whole / "output/diag.xml").find("glaciers changed"),
            std::string::npos);
  EXPECT_GE(TablesContinue(runs), 20);
  const std::vector<std::string> end_state = {
      "storage.ftz_0",          "theta.stk",          "snow_total.asc",   "glacier.asc",
      "glacier_codes.asc",      "firn_stack.bin",     "gmb.asc",          "gmb_old.asc",
      "snow_total_glacier.asc", "snow_solid_glacier.asc"};
  SameEndState(runs, end_state);

  // Split after the evaluation date: the first run re-sizes, the second
  // starts from what it left. The restart checks its stored glacier state
  // against what glaciers hold: the run's own state is within.
  const test::scratch_dir after_dir;
  o.with_whole = false;
  test::split_runs after =
      test::RunSplit(after_dir, "huagrahuma", 4, 6, 7, HuagrahumaDynamicGlaciers, o);
  after.whole = runs.whole;
  EXPECT_GE(TablesContinue(after), 20);
  SameEndState(after, end_state);
}

// The dynamic glaciers under forty times the rain, cut before their
// evaluation: the mass balances, the snow on the glaciers and the firn the
// flood leaves are read back, and the restart re-sizes the glaciers as the
// unbroken run does.
TEST(application_restart, HuagrahumaWithDynamicGlaciersAfterAFloodContinuesExactly) {
  const test::scratch_dir dir;
  test::split_options o;
  o.add_files = HuagrahumaDynamicGlacierFiles;
  const test::split_runs runs = test::RunSplit(
      dir, "huagrahuma", 4, 5, 7,
      [](std::string& control, bool restart) {
        HuagrahumaDynamicGlaciers(control, restart);
        Flood(control);
      },
      o);
  EXPECT_GE(TablesContinue(runs), 20);
  SameEndState(runs, {"storage.ftz_0", "theta.stk", "glacier.asc", "firn_stack.bin", "gmb.asc",
                      "gmb_old.asc", "snow_total_glacier.asc"});
}

// A module variant of Huagrahuma, day 4 and days 5 and 6 (it rains across
// the split), its modules' read flags 1 in the second run, the silting-up
// state grids written at the run end.
test::split_runs HuagrahumaVariant(const test::scratch_dir& dir, const std::string& control_file,
                                   bool flood = false) {
  test::split_options o;
  o.control = control_file;
  return test::RunSplit(
      dir, "huagrahuma", 4, 4, 6,
      [flood](std::string& control, bool restart) {
        if (flood) Flood(control);
        for (const char* name : {"siltingup_disposition", "rain_pause", "kinetic_energy",
                                 "tillage_days"})
          control = std::regex_replace(
              control, std::regex(std::string(R"((\n)") + name + R"(\.asc[^\n]*\n)0)"),
              "$013");
        if (restart) {
          control = std::regex_replace(control, std::regex(R"(\n0(\s+readgrid: cold start))"),
                                       "\n1$1");
          // The aquifer's heads too.
          control = std::regex_replace(control, std::regex(R"(\n0(\s+grid read parameter))"),
                                       "\n1$1");
        }
      },
      o);
}

// Surface routing and silting-up of tilled fields: the water left on the
// cells and the flow velocities travel in the storage content file, the
// silting-up grids as saved grids.
TEST(application_restart, HuagrahumaWithSurfaceRoutingAndSiltingUpContinuesExactly) {
  const test::scratch_dir dir;
  const test::split_runs runs = HuagrahumaVariant(dir, "huagrahuma_surface.ctl");
  const std::string storage = test::ReadFile(runs.first / "output/storage.ftz_0");
  EXPECT_NE(storage.find("[surface_routing_cells]"), std::string::npos);
  EXPECT_GE(TablesContinue(runs, {"etr_sum.stat"}), 15);
  SameEndState(runs, {"storage.ftz_0", "theta.stk"});
  // Water on a cell below 0.
  SectionIsCheckedOnRestart(runs, "huagrahuma_surface.ctl", "surface_routing_cells", 2, 0, "-1");
}

// The same under forty times the rain: the water the flood leaves on the
// cells and the velocities it leaves, the silting-up energy of its rain,
// are a state the restart reads back and continues exactly.
TEST(application_restart, HuagrahumaWithSurfaceRoutingAndSiltingUpAfterAFloodContinuesExactly) {
  const test::scratch_dir dir;
  const test::split_runs runs = HuagrahumaVariant(dir, "huagrahuma_surface.ctl", true);
  const std::string storage = test::ReadFile(runs.first / "output/storage.ftz_0");
  // Water stands on cells and flows at the cut.
  std::istringstream block(storage.substr(storage.find("SurfStorSiltingUp ")));
  std::string head;
  std::getline(block, head);
  double most = 0;
  for (std::string word; block >> word && word != "SurfaceRoutingVelocity";)
    most = std::max(most, std::stod(word));
  EXPECT_GT(most, 1) << "no water on the cells at the cut";
  EXPECT_GE(TablesContinue(runs, {"etr_sum.stat"}), 15);
  SameEndState(runs, {"storage.ftz_0", "theta.stk"});
}

// A lake at the outlet, its ponding water saved with the soil state and
// its volume in the storage content file ("[lake_model]" readgrids 1 in the
// second run): the restart levels the stored volume onto the lake's cells,
// as the first run left them after its last step (the ponding grid is
// saved before the step's lake balance moves it). The lake's table
// continues too, its evapotranspiration the step's (the grid
// "real_transpiration0" sums the steps since the run's start), so that its
// balance closes in every step of the unbroken run.
TEST(application_restart, HuagrahumaWithALakeContinuesExactly) {
  const test::scratch_dir dir;
  test::split_options o;
  o.control = "huagrahuma_lake.ctl";
  const test::split_runs runs = test::RunSplit(
      dir, "huagrahuma", 4, 4, 6,
      [](std::string& control, bool restart) {
        if (restart) Edit(control, R"(\n0(\s+readgrids: cold start))", "\n1$1");
      },
      o);
  EXPECT_GE(TablesContinue(runs, {"etr_sum.stat"}), 15);
  EXPECT_TRUE(LinesContinue(runs, "lake5.txt"));
  SameEndState(runs, {"storage.ftz_0", "theta.stk", "pond.asc"});
  // The lake's evapotranspiration in each step of the unbroken run (lake5.txt
  // column 19, m3) is at most the step's potential one in its subbasin 3
  // (etp.stat column 6, mm) over the lake's six cells of 625 m2 (5 % for
  // the soil's rounding), not a sum of steps.
  const auto values = [](const std::string& line) {
    std::istringstream words(line);
    std::vector<double> v;
    for (double x; words >> x;) v.push_back(x);
    return v;
  };
  const std::vector<std::string> lake = DataLines(runs.whole / "output/lake5.txt");
  const std::vector<std::string> potential = DataLines(runs.whole / "output/etp.stat");
  ASSERT_EQ(lake.size(), 72u);
  ASSERT_EQ(potential.size(), lake.size());
  for (std::size_t i = 0; i < lake.size(); ++i) {
    const std::vector<double> l = values(lake[i]), p = values(potential[i]);
    ASSERT_GE(l.size(), 32u) << lake[i];
    ASSERT_EQ(std::vector<double>(l.begin(), l.begin() + 4),
              std::vector<double>(p.begin(), p.begin() + 4));
    EXPECT_GT(l[19], 0) << lake[i];
    EXPECT_LE(l[19], 1.05 * p[6] * 6 * 625 / 1000) << lake[i] << "\npotential: " << potential[i];
  }
}

// The lake with forty times the rain stands above its level-volume table at
// 22:00 on 4 January, where the first run ends: its water above the
// surface is the lake's, on its cells, and the run from that state goes on
// exactly as the unbroken one. The soil under the lake is the stored one,
// its top layers short of saturation where the vegetation drew on them:
// the restart keeps it so. A tracer in the rain rides along: the lake's
// concentration and its cells' tracer continue too.
TEST(application_restart, HuagrahumaWithALakeAboveItsTableContinuesExactly) {
  const test::scratch_dir dir;
  test::split_options o;
  o.control = "huagrahuma_lake.ctl";
  o.split_hour = 22;
  const test::split_runs runs = test::RunSplit(
      dir, "huagrahuma", 1, 4, 5,
      [](std::string& control, bool restart) {
        OneTracer(control, 10);
        Edit(control, R"(\n1\.0(\s+scaling factor\nprecipitation\.stat))", "\n40$1");
        if (restart) Edit(control, R"(\n0(\s+readgrids: cold start))", "\n1$1");
      },
      o);
  // The volume at the table's top (its first entry) and the first run's
  // last one: above it.
  std::istringstream table(test::ReadFile(runs.first / "W_V_Table_05.dat"));
  std::string line;
  std::getline(table, line);
  std::getline(table, line);
  double top_level = 0, top_volume = 0;
  table >> top_level >> top_volume;
  const std::vector<std::string> first = DataLines(runs.first / "output/lake5.txt");
  ASSERT_FALSE(first.empty());
  std::istringstream last(first.back());
  std::vector<double> row;
  for (double x; last >> x;) row.push_back(x);
  ASSERT_GE(row.size(), 7u);
  EXPECT_GT(row[6], 1.01 * top_volume) << first.back();
  EXPECT_GT(row.back(), 0.5) << "the lake's tracer: " << first.back();
  EXPECT_GE(TablesContinue(runs, {"etr_sum.stat", "lai.stat"}), 15);
  EXPECT_TRUE(LinesContinue(runs, "lake5.txt"));
  SameEndState(runs, {"storage.ftz_0", "theta.stk", "pond.asc", "gwtheta.asc", "t_cl_unsat.stk"});
}

// Groundwater flow in two aquifer layers below the soil, from the cold start
// of the variant's spin-up (the shipped run starts from that spin-up's state).
TEST(application_restart, HuagrahumaWithGroundwaterFlowContinuesExactly) {
  const test::scratch_dir dir;
  const test::split_runs runs = HuagrahumaVariant(dir, "huagrahuma_aquifer_spinup.ctl");
  EXPECT_GE(TablesContinue(runs, {"etr_sum.stat"}), 15);
  SameEndState(runs, {"storage.ftz_0", "theta.stk"});
}

// Irrigation from groundwater and from a reservoir at the outlet, with the
// variant's tracer in the rain: the river and reservoir water that routing
// leaves for the next step's irrigation travels in the storage content
// file, and so do the tracer concentration the soil hands to irrigation
// from groundwater (the step end sets it otherwise than the set-up would
// from the restored stacks) and the tracer the channels' storages hold.
TEST(application_restart, HuagrahumaWithIrrigationAReservoirAndATracerContinuesExactly) {
  const test::scratch_dir dir;
  const test::split_runs runs = HuagrahumaVariant(dir, "huagrahuma_reservoir.ctl");
  const std::string storage = test::ReadFile(runs.first / "output/storage.ftz_0");
  EXPECT_NE(storage.find("[routing_irrigation]"), std::string::npos);
  EXPECT_NE(storage.find("[soil_tracer_concentrations]"), std::string::npos);
  EXPECT_NE(storage.find("[routing_channel_tracers]"), std::string::npos);
  EXPECT_GE(TablesContinue(runs, {"etr_sum.stat"}), 18);
  SameEndState(runs, {"storage.ftz_0", "theta.stk", "t_cl_unsat.stk"});
  // Another subbasin count; a concentration that is no number.
  SectionIsCheckedOnRestart(runs, "huagrahuma_reservoir.ctl", "routing_irrigation", 1, 1, "4");
  SectionIsCheckedOnRestart(runs, "huagrahuma_reservoir.ctl", "soil_tracer_concentrations", 3, 0,
                            "nan");
  // A channel storage's concentration that is no number (one below 0, which
  // water taken below 0 by irrigation may mix, is taken with a WARNING).
  SectionIsCheckedOnRestart(runs, "huagrahuma_reservoir.ctl", "routing_channel_tracers", 2, 0,
                            "inf");
}

// The reservoir variant's tracer: a stored concentration beyond 1e30 either
// way, in any section that stores tracer concentrations or amounts (a
// reservoir's, a channel's input history, the river water left for
// irrigation, a channel storage's, the soil's runoff storages and zones,
// its concentration grid), is refused (71) at its line, naming the value
// and the bound: the masses formed from it (times a reservoir's volume)
// would overflow into "inf" in the outputs and in the run's own state
// file, which the next restart would refuse. 1e29, far above the tracer
// table's 1000 mg/l, is taken with a WARNING: the run leaves finite outputs
// and a state file that it reads back.
TEST(application_restart, HuagrahumaReservoirRefusesConcentrationsNoRunReaches) {
  const test::scratch_dir dir;
  const test::split_runs runs = HuagrahumaVariant(dir, "huagrahuma_reservoir.ctl");
  const std::filesystem::path file = runs.first / "output/storage.ftz_0";
  const std::string storage = test::ReadFile(file);
  const auto restart = [&] {
    return test::RunTavro({"huagrahuma_reservoir.ctl", "-diagfile:output/diag.xml"}, runs.second);
  };
  const auto below = [&](const std::string& fragment, long lines) {
    const long line = test::LineOf(storage, fragment);
    EXPECT_GT(line, 0) << fragment;
    return line + lines;
  };
  const struct {
    long line;
    int word;
    const char* value;
    const char* section;
  } refused[] = {
      {below("(reservoir 1)", 0), 1, "1e308", "routing_model"},
      {below("(reservoir 1)", 0), 1, "1e300", "routing_model"},
      {below("(reservoir 1)", 0), 1, "-1e300", "routing_model"},
      {below("(reservoir 1)", 0), 1, "1e31", "routing_model"},
      {below("1 1 (tracer/flow index", 1), 0, "1e300", "routing_model"},
      {below("(maxirrig 1)", 0), 2, "1e200", "routing_irrigation"},
      {below("[routing_channel_tracers]", 2), 0, "-1e40", "routing_channel_tracers"},
      {below("(QDd[1][1])", 0), 0, "1e308", "unsatzon_model"},
      {below("1 (0=runoff", 3), 1, "1e300", "unsatzon_model"},
      {below("concstor_tracer_1_unsatzon_model", 1), 0, "1e35", "soil_tracer_concentrations"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(std::string(c.section) + " " + c.value);
    const test::storage_mutation m = test::SpoilWord(storage, c.line, c.word, {c.value}).front();
    test::WriteFile(file, m.text);
    const test::process_result r = restart();
    EXPECT_EQ(r.exit_code, 71) << r.output;
    EXPECT_TRUE(std::regex_search(
        r.output, std::regex("section \\[" + std::string(c.section) + "\\], line " +
                             std::to_string(c.line) + ": [^\n]*\"" + c.value +
                             "\" [^\n]*1e\\+30")))
        << r.output;
  }
  test::WriteFile(file, test::SpoilWord(storage, below("(reservoir 1)", 0), 1, {"1e29"}).front().text);
  EXPECT_EQ(restart().exit_code, 0);
  for (const char* name : {"sp1.txt", "al1.txt", "t_cl_routi.tab", "storage.ftz_0"}) {
    const std::string out = test::ReadFile(runs.second / "output" / name);
    EXPECT_FALSE(out.empty()) << name;
    EXPECT_FALSE(std::regex_search(out, std::regex("\\b(inf|nan)\\b", std::regex::icase))) << name;
  }
  test::WriteFile(file, test::ReadFile(runs.second / "output/storage.ftz_0"));
  EXPECT_EQ(restart().exit_code, 0);
  test::WriteFile(file, storage);
}

// The reservoir variant with a rule that caps its release at 0.01 m3/s
// ("TargetCap"), a rule table of 0 / 1,000 / 4,000 / 10,000 m3 and 1,000 m3
// at the start, 1-25 January under the gauge's rain: the reservoir keeps
// nearly all its inflow and ends the first run (1-20 January) holding more
// than ten times its table's largest volume. That is the run's own state:
// the first run says that a restart goes on from it, the restart reads it
// back with one WARNING naming its line, and continues exactly as the
// unbroken run. A volume beyond what the area routed to the reservoir
// gathers in a century (its 4.33 km2 under twice the record rain and a melt
// of 1000 mm a day) is a broken file, refused at its line.
TEST(application_restart, HuagrahumaReservoirCappedFarAboveItsTableContinuesExactly) {
  const test::scratch_dir dir;
  test::split_options o;
  o.control = "huagrahuma_reservoir.ctl";
  const test::split_runs runs = test::RunSplit(
      dir, "huagrahuma", 1, 20, 25,
      [](std::string& control, bool) {
        Edit(control, R"(SP 1 \(file = sp1\.txt V0 = 1e5 )", "SP 1 (file = sp1.txt V0 = 1000 ");
        Edit(control, R"((\[abstraction_rule_reservoir_1\]\n[^\n]*\n)4 1\n[^\[]*)",
             "$014 1\n0 0\n1000 0.05\n4000 0.3\n10000 2\nTargetCap = 0.01\n\n");
      },
      o);
  const std::filesystem::path file = runs.first / "output/storage.ftz_0";
  const std::string storage = test::ReadFile(file);
  const long line = test::LineOf(storage, "(reservoir 1)");
  ASSERT_GT(line, 0) << storage.substr(0, 2000);
  std::istringstream stored(storage.substr(storage.rfind('\n', storage.find("(reservoir 1)")) + 1));
  double volume = 0;
  stored >> volume;
  EXPECT_GT(volume, 10 * 10000.0) << "the reservoir ends within ten times its table";
  EXPECT_EQ(DiagEntries(runs.first / "output/diag.xml",
                        {"reservoir 1 (SP 1) of the routing description of subbasin 3 ends the "
                         "run holding " +
                             RoundTripText(volume) +
                             " m3, above 10000 m3, the largest volume of its rule table",
                         "a run that starts from this storage content file goes on from it"})
                .size(),
            1u);
  EXPECT_EQ(DiagEntries(runs.second / "output/diag.xml",
                        {"level=\"2\"", "section [routing_model], line " + std::to_string(line) +
                                             ": the volume (m3) of reservoir 1 (SP 1) &quot;" +
                                             RoundTripText(volume) +
                                             "&quot; lies above 10000 m3"})
                .size(),
            1u);
  EXPECT_GE(TablesContinue(runs, {"etr_sum.stat"}), 15);
  EXPECT_TRUE(LinesContinue(runs, "sp1.txt"));
  SameEndState(runs, {"storage.ftz_0", "theta.stk"});

  // The basin's 6,931 cells of 625 m2 drain to the reservoir: 4.331875 km2,
  // each under 2 R(100 a) + 1000 mm/d over a century, R the envelope of the
  // record rainfalls (422 T^0.475 mm, T in hours).
  const double area_km2 = 6931 * 625 / 1e6;
  const double century_mm = 2 * 422 * std::pow(100 * 365.25 * 24, 0.475) + 1000 * 36525.0;
  const double most = 10000 + area_km2 * 1e6 * century_mm / 1000;
  for (const test::storage_mutation& m : test::SpoilWord(storage, line, 0, {"1e15", "1e300"})) {
    SCOPED_TRACE(m.name);
    test::WriteFile(file, m.text);
    const test::process_result r =
        test::RunTavro({"huagrahuma_reservoir.ctl", "-diagfile:output/diag.xml"}, runs.second);
    EXPECT_EQ(r.exit_code, 71) << r.output;
    std::smatch said;
    ASSERT_TRUE(std::regex_search(
        r.output, said,
        std::regex("section \\[routing_model\\], line " + std::to_string(line) +
                   ": the volume \\(m3\\) of reservoir 1 \\(SP 1\\) \"" + m.value +
                   "\" lies above ([0-9.e+]+) m3 \\(the largest volume of its rule table "
                   "\\[abstraction_rule_reservoir_1\\], 10000 m3, and the water the ([0-9.]+) "
                   "km2 routed to it gather in a century")))
        << r.output;
    EXPECT_NEAR(std::stod(said[1].str()), most, 1e-9 * most);
    EXPECT_NEAR(std::stod(said[2].str()), area_km2, 1e-9);
  }
  // Just below that bound, the state is taken (with its WARNING).
  test::WriteFile(file, test::SpoilWord(storage, line, 0, {RoundTripText(0.999 * most)}).front().text);
  EXPECT_EQ(test::RunTavro({"huagrahuma_reservoir.ctl", "-diagfile:output/diag.xml"}, runs.second)
                .exit_code,
            0);
  test::WriteFile(file, storage);
}

// The fields of subbasin 1 irrigated from its river, 60 mm every day: the
// demand takes what the river carried the step before, so where its runoff
// falls from one step to the next the channel's input falls below 0, and
// the state the run leaves holds negative channel water. The restart goes
// on from it exactly as the unbroken run does; water further below 0 than
// this run's irrigation takes in a step (60 mm a day, 2.5 mm an hour) was
// left by a run of another irrigation table: warned about at its line,
// naming that bound. Water further below 0 than any withdrawal can take
// (the river's most, 3600 mm in an hour) is refused at its line.
TEST(application_restart, HuagrahumaIrrigatedFromAFallingRiverContinuesExactly) {
  const test::scratch_dir dir;
  test::split_options o;
  o.control = "huagrahuma_reservoir.ctl";
  o.add_files = [](const std::filesystem::path& basin) {
    std::istringstream codes(test::ReadFile(basin / "irrigation_codes.asc"));
    std::istringstream zones(test::ReadFile(basin / "subbasins.asc"));
    std::string text, code_line, zone_line;
    for (int n = 0; std::getline(codes, code_line) && std::getline(zones, zone_line); ++n) {
      if (n >= 6) {
        std::istringstream c(code_line), z(zone_line);
        std::string line;
        for (std::string code, zone; c >> code && z >> zone;)
          line += (line.empty() ? "" : " ") + (zone == "1" ? std::string("2") : code);
        code_line = line;
      }
      text += code_line + "\n";
    }
    test::WriteFile(basin / "irrigation_codes.asc", text);
  };
  const test::split_runs runs = test::RunSplit(
      dir, "huagrahuma", 4, 6, 8,
      [](std::string& control, bool) {
        Edit(control, R"(2 ditch 2 2 2\.5 0\.5 starting from[^\n]*)",
             "2 ditch 2 2 2.5 0.5 starting from 01 01 with 60 mm 40 times every 1 days");
      },
      o);
  const std::filesystem::path file = runs.first / "output/storage.ftz_0";
  const std::string storage = test::ReadFile(file);
  const long history = test::LineOf(storage, "0 1 (tracer/flow index and tributary subbasin)") + 1;
  ASSERT_GT(history, 1) << storage.substr(0, 2000);
  std::istringstream values(storage.substr(storage.find("0 1 (tracer/flow index")));
  std::string head;
  std::getline(values, head);
  double first = 0;
  values >> first;
  EXPECT_LT(first, 0) << "the channel of subbasin 1 holds no negative water";
  EXPECT_GE(TablesContinue(runs, {"etr_sum.stat"}), 15);
  SameEndState(runs, {"storage.ftz_0", "theta.stk"});

  const auto restart = [&](const std::string& content) {
    test::WriteFile(file, content);
    return test::RunTavro({"huagrahuma_reservoir.ctl", "-diagfile:output/diag.xml"}, runs.second);
  };
  const auto warned_below = [&](const std::string& value) {
    return DiagEntries(runs.second / "output/diag.xml",
                       {"level=\"2\"",
                        "section [routing_model], line " + std::to_string(history) + ": ",
                        "&quot;" + value + "&quot; lies below -2.5 mm per step: the most the "
                                           "river-water rules of the irrigation table apply in a "
                                           "step"});
  };
  for (const test::storage_mutation& m : test::SpoilWord(storage, history, 0, {"-2.5"})) {
    const test::process_result r = restart(m.text);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(warned_below(m.value).empty());
  }
  for (const test::storage_mutation& m : test::SpoilWord(storage, history, 0, {"-2.6", "-3600"})) {
    SCOPED_TRACE(m.name);
    const test::process_result r = restart(m.text);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(warned_below(m.value).size(), 1u);
  }
  for (const test::storage_mutation& m : test::SpoilWord(storage, history, 0, {"-3600.1", "-1e12"})) {
    SCOPED_TRACE(m.name);
    const test::process_result r = restart(m.text);
    EXPECT_EQ(r.exit_code, 71) << r.output;
    EXPECT_NE(r.output.find("section [routing_model], line " + std::to_string(history) + ": "),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("\"" + m.value + "\" lies below -3600 mm per step: no withdrawal "
                            "takes more than the soil's river infiltration can"),
              std::string::npos)
        << r.output;
  }
  test::WriteFile(file, storage);
}

// Huagrahuma's 2-day state, restarted after its land-use table was edited
// (the paramo's leaf area index 2.5 -> 1, its cover 0.9 -> 0.95, its roots
// 0.2 -> 0.5 m): the stored grids hold what a run of the old table left.
// The restart goes on from them with one WARNING for each grid beyond
// today's table, naming the grid, the first value, its line and the bound
// today's table gives (the roots lie within today's 0 to 0.5 m, which
// permafrost may hold them to: no word), and the grids take today's values
// at the next day end. A value no vegetation has (a leaf area index above
// 100, a cover above 1, a root depth below 0), or nodata in a cell with a
// land use, is refused at its line (71).
TEST(application_restart, HuagrahumaAfterALandUseTableEditGoesOnWithAWarning) {
  const test::scratch_dir dir;
  test::split_options o;
  o.with_whole = false;
  const test::split_runs runs = test::RunSplit(
      dir, "huagrahuma", 1, 2, 4,
      [](std::string& control, bool restart) {
        if (!restart) return;
        Edit(control, R"(LAI       = 2\.5  2\.5  2\.5;)", "LAI       = 1  1  1;");
        Edit(control, R"(RootDepth = 0\.2  0\.2  0\.2;)", "RootDepth = 0.5  0.5  0.5;");
        Edit(control, R"(VCF       = 0\.90 0\.90 0\.90;)", "VCF       = 0.95 0.95 0.95;");
      },
      o);
  const std::filesystem::path file = runs.first / "output/storage.ftz_0";
  const std::string storage = test::ReadFile(file);
  const long lai = test::LineOf(storage, "leaf_area_index1 ") + 1;
  ASSERT_GT(lai, 1) << storage.substr(0, 2000);
  const std::vector<std::string> warned = DiagEntries(
      runs.second / "output/diag.xml",
      {"level=\"2\"", "section [landuse_parameter_grids], line " + std::to_string(lai) +
                           ": leaf_area_index1 &quot;2.5&quot; lies above 1 (today&apos;s land-use "
                           "table gives leaf_area_index1 1 to 1), and so do ",
       "so they changed since; the run goes on from the stored state"});
  EXPECT_EQ(warned.size(), 1u) << test::ReadFile(runs.second / "output/diag.xml");
  const long cover = test::LineOf(storage, "vegetation_coverage_degree1 ") + 1;
  EXPECT_EQ(DiagEntries(runs.second / "output/diag.xml",
                        {"level=\"2\"", "section [landuse_parameter_grids], line " +
                                             std::to_string(cover) +
                                             ": vegetation_coverage_degree1 &quot;0.9&quot; lies "
                                             "below 0.95 (today&apos;s land-use table gives "
                                             "vegetation_coverage_degree1 0.95 to 0.95)"})
                .size(),
            1u);
  for (const std::string& entry :
       DiagEntries(runs.second / "output/diag.xml", {"landuse_parameter_grids", "root_depth1"}))
    ADD_FAILURE() << entry;
  // The daily leaf area index of the second run is today's table's from its
  // second day on (its first day's mean holds the old value for one step).
  const std::vector<std::string> days = DataLines(runs.second / "output/lai.stat");
  ASSERT_FALSE(days.empty());
  EXPECT_NE(days.back().find("\t1.00000\t"), std::string::npos) << days.back();

  const struct {
    const char* label;
    const char* value;
    const char* why;
  } refused[] = {{"leaf_area_index1 ", "150", "lies outside 0 to 100"},
                 {"vegetation_coverage_degree1 ", "1.5", "lies outside 0 to 1"},
                 {"root_depth1 ", "-0.1", "lies outside 0 to 100"},
                 // Every catchment cell of the basin has a land use.
                 {"leaf_area_index1 ", "-9999", "is the nodata value, in a cell of the catchment"},
                 {"SurfaceCanopyResistance1 ", "-9999", "is the nodata value"}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.label);
    const long line = test::LineOf(storage, c.label) + 1;
    for (const test::storage_mutation& m : test::SpoilWord(storage, line, 0, {c.value})) {
      test::WriteFile(file, m.text);
      const test::process_result r =
          test::RunTavro({"huagrahuma.ctl", "-diagfile:output/diag.xml"}, runs.second);
      EXPECT_EQ(r.exit_code, 71) << r.output;
      EXPECT_NE(r.output.find("section [landuse_parameter_grids], line " + std::to_string(line) +
                              ": " + c.label + "\"" + c.value + "\" " + c.why),
                std::string::npos)
          << r.output;
    }
  }
  test::WriteFile(file, storage);
}

// Huagrahuma's 2-day state restarted after its soil table was changed: the
// stored water contents lie within 0..1, but the top horizon's theta_sat
// fell from 0.80 to 0.75 (the lower one's from 0.70 to 0.65, where the
// saturated layers below the water table hold 0.70), or the top horizon's
// theta_res rose from 0.30 to 0.79. Today's layers cannot hold that water:
// the set-up ends with the restart's 71, saying that the soil table changed
// since the state was left and naming the stack, the cell, the level, the
// value and today's bound. A wider soil (theta_sat 0.85) holds the state:
// the run goes on without a word.
TEST(application_restart, HuagrahumaAfterASoilTableChangeRefusesWaterItCannotHold) {
  const test::scratch_dir dir;
  test::split_options o;
  o.with_whole = false;
  const test::split_runs runs =
      test::RunSplit(dir, "huagrahuma", 1, 2, 3, [](std::string&, bool) {}, o);
  const std::filesystem::path ctl = runs.second / "huagrahuma.ctl";
  const std::string control = test::ReadFile(ctl);
  const struct {
    const char* from;
    const char* to;
    const char* bound;  // what the refusal gives as today's bound; empty: no refusal
  } cases[] = {
      {"theta_sat = 0.80 0.70;", "theta_sat = 0.75 0.65;", "at most theta_sat 0.75"},
      {"theta_sat = 0.80 0.70;", "theta_sat = 0.80 0.65;", "at most theta_sat 0.65"},
      {"theta_res = 0.30 0.25;", "theta_res = 0.79 0.25;", "at least theta_res 0.79"},
      {"theta_sat = 0.80 0.70;", "theta_sat = 0.85 0.75;", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    std::string changed = control;
    ASSERT_NE(changed.find(c.from), std::string::npos);
    changed.replace(changed.find(c.from), std::strlen(c.from), c.to);
    test::WriteFile(ctl, changed);
    const test::process_result r =
        test::RunTavro({"huagrahuma.ctl", "-diagfile:output/diag.xml"}, runs.second);
    if (std::strlen(c.bound) == 0) {
      EXPECT_EQ(r.exit_code, 0) << r.output;
      EXPECT_EQ(r.output.find("changed since the state was left"), std::string::npos) << r.output;
      continue;
    }
    EXPECT_EQ(r.exit_code, 71) << r.output;
    EXPECT_TRUE(std::regex_search(
        r.output, std::regex("the stored state theta\\.stk read by unsatzon_model holds "
                             "0\\.[0-9]+ at row [0-9]+, column [0-9]+, level [0-9]+, where "
                             "today's soil table allows " +
                             std::string(c.bound) +
                             " \\(give or take 1e-06\\) of layer [0-9]+ of its soil type 1: the "
                             "soil table \\(or the grid \"soil_types\"\\) changed since the "
                             "state was left")))
        << r.output;
  }
  test::WriteFile(ctl, control);
}

// Huagrahuma's 2-day state (stacks as text) restarted after its soil
// table's layers changed. The stored water contents are taken layer by
// layer: with the thicknesses doubled (0.1 0.15 -> 0.2 0.3) each profile
// gains theta_k x the added thickness over its 12 layers, with the horizons
// regrouped (4 8 -> 6 6) layers 5 and 6 lose a third of theta_k x 0.15 m.
// The run goes on with one WARNING that gives the basin mean and the
// largest change, recomputed here from the stored theta.stk. Another layer
// count (4 10) is refused with the restart's 71, saying that the soil table
// changed; the unchanged table restarts without a word.
TEST(application_restart, HuagrahumaAfterItsSoilLayersChangedSaysWhatWaterMoves) {
  const test::scratch_dir dir;
  test::split_options o;
  o.with_whole = false;
  o.ascii_grids = true;
  const test::split_runs runs =
      test::RunSplit(dir, "huagrahuma", 1, 2, 3, [](std::string&, bool) {}, o);
  EXPECT_EQ(test::ReadFile(runs.second / "output/diag.xml").find("other thicknesses"),
            std::string::npos);
  // The stored contents, cell by cell: levels 0..12 after the 12 header lines.
  std::istringstream stack(test::ReadFile(runs.first / "output/theta.stk"));
  std::vector<std::vector<double>> cells;
  std::string line;
  for (int i = 0; i < 12 && std::getline(stack, line); ++i) continue;
  for (double v = 0; stack >> v;) {
    if (cells.empty() || cells.back().size() == 13) cells.emplace_back();
    cells.back().push_back(v);
  }
  const std::filesystem::path ctl = runs.second / "huagrahuma.ctl";
  const std::string control = test::ReadFile(ctl);
  const auto restart_with = [&](const char* from, const char* to) {
    std::string changed = control;
    changed.replace(changed.find(from), std::strlen(from), to);
    test::WriteFile(ctl, changed);
    return test::RunTavro({"huagrahuma.ctl", "-diagfile:output/diag.xml"}, runs.second);
  };
  const struct {
    const char* from;
    const char* to;
    double added[13];  // m per layer 1..12
    const char* change;
  } cases[] = {
      {"thickness = 0.1 0.15;", "thickness = 0.2 0.3;",
       {0, 0.1, 0.1, 0.1, 0.1, 0.15, 0.15, 0.15, 0.15, 0.15, 0.15, 0.15, 0.15},
       "gain"},
      {"layers = 4 8;", "layers = 6 6;", {0, 0, 0, 0, 0, -0.05, -0.05}, "loss"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    double sum = 0, largest = 0;
    long counted = 0;
    for (const std::vector<double>& levels : cells) {
      if (levels[1] == -9999) continue;
      double mm = 0;
      for (int k = 1; k <= 12; ++k) mm += levels[static_cast<std::size_t>(k)] * c.added[k] * 1000;
      sum += mm;
      largest = std::max(largest, std::fabs(mm));
      ++counted;
    }
    ASSERT_EQ(counted, 6931);
    const test::process_result r = restart_with(c.from, c.to);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    std::smatch said;
    ASSERT_TRUE(std::regex_search(
        r.output, said,
        std::regex("the stored state hgeo\\.stk read by unsatzon_model gives soil layers of other "
                   "thicknesses than today's soil table in 6931 of its 6931 soil cells[^\n]*the "
                   "profiles (gain|lose) ([0-9.]+) mm of water on average over the 6931 soil "
                   "cells; the largest " +
                   std::string(c.change) + " is ([0-9.]+) mm")))
        << r.output;
    EXPECT_EQ(said[1].str(), sum > 0 ? "gain" : "lose");
    EXPECT_NEAR(std::stod(said[2].str()), std::fabs(sum) / 6931, 0.051);
    EXPECT_NEAR(std::stod(said[3].str()), largest, 0.051);
  }
  const test::process_result r = restart_with("layers = 4 8;", "layers = 4 10;");
  EXPECT_EQ(r.exit_code, 71) << r.output;
  EXPECT_NE(r.output.find("wrong number of levels in stack theta.stk (there are 12 level, it must "
                          "be 14): the soil table (or the grid \"soil_types\") changed since the "
                          "state was left"),
            std::string::npos)
      << r.output;
  test::WriteFile(ctl, control);
}

// An input variable whose stations give no value in the first hours of the
// second run keeps the values of the last step that had them, in the
// unbroken run and in the restarted one alike (its table shows them).
TEST(application_restart, AnInputVariableKeepsItsLastValuesAcrossARestart) {
  const test::scratch_dir dir;
  const auto add_files = [](const std::filesystem::path& basin) {
    AddHuagrahumaTemperature(basin);
    std::string series = test::ReadFile(basin / "temperature_station.txt");
    for (int hour = 1; hour <= 6; ++hour)
      Edit(series, "\n2010 1 6 " + std::to_string(hour) + " [^\n]*",
           "\n2010 1 6 " + std::to_string(hour) + " -9999 -9999");
    test::WriteFile(basin / "temperature_station.txt", series);
  };
  const test::split_runs runs = test::RunSplit(
      dir, "huagrahuma", 4, 5, 7,
      [&](std::string& control, bool restart) {
        HuagrahumaSnow(control, restart);
        Edit(control, R"(temperature\.stat 0)", "temperature.stat 2001");
      },
      [&] {
        test::split_options o;
        o.add_files = add_files;
        return o;
      }());
  const std::string storage = test::ReadFile(runs.first / "output/storage.ftz_0");
  EXPECT_NE(storage.find("[input_variables]"), std::string::npos);
  EXPECT_GE(TablesContinue(runs), 15);
  SameEndState(runs, {"storage.ftz_0", "theta.stk", "snow_total.asc"});
}

// The Ammer, 27 May and 28 May 2013 (a cut of the example, every module of
// it on: radiation correction, evapotranspiration, snow, interception,
// soil with heat, routing) with one tracer: the dark hours of the second
// day take the relative sunshine of the first, and the land-use parameter
// grids of its steps are the first day's, as in the unbroken run.
TEST(application_restart, AmmerWithSnowHeatAndATracerContinuesExactly) {
  const test::scratch_dir dir;
  const test::split_runs runs = test::RunSplit(
      dir, "ammer", 27, 27, 28,
      [](std::string& control, bool restart) {
        SnowState(control, restart);
        Edit(control, R"((\ninterception_storage\.asc[^\n]*\n)0)", "$013");
        if (restart) Edit(control, R"(\n0(\s+readgrid: start from empty storage))", "\n1$1");
        for (const char* name : {"theta\\.stk", "hh\\.stk", "hgeo\\.stk", "gwstand\\.asc",
                                 "gwtheta\\.asc", "gwlevel\\.asc", "deltagw\\.asc"})
          Edit(control, std::string("(\n") + name + "[^\n]*\n)0", "$013");
        OneTracer(control, 7);
      },
      [] {
        test::split_options o;
        o.month = 5;
        return o;
      }());
  const std::string storage = test::ReadFile(runs.first / "output/storage.ftz_0");
  EXPECT_NE(storage.find("[evapotranspiration]"), std::string::npos);
  EXPECT_NE(storage.find("[landuse_parameter_grids]"), std::string::npos);
  EXPECT_GE(TablesContinue(runs), 25);
  SameEndState(runs, {"storage.ftz_0", "theta.stk", "hh.stk", "soil_temperature.stk",
                      "t_cl_unsat.stk", "interception_storage.asc", "snow_total.asc"});
}

}  // namespace
}  // namespace tavro
