// The tavro program as a user runs it: options, banner, usage, exit codes and
// the diagnostics file read back with a real XML parser.
#include "core/modapuzr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "core/diaglog.h"
#include "core/solar.h"
#include "core/modapuzr_doubles.h"
#include "soil/unsatzon.h"

#include "support/test_support.h"

namespace tavro {
namespace {

using test::RunShell;
using test::RunTavro;
using test::scratch_dir;

// Lines of the XML file as (level, description) pairs, parsed by python's
// XML parser, which also proves the file well-formed.
std::vector<std::pair<int, std::string>> ParsedLines(const std::string& file) {
  const std::string script =
      "import sys, xml.etree.ElementTree as E\n"
      "ns='{http://www.wldelft.nl/fews/PI}'\n"
      "r=E.parse(sys.argv[1]).getroot()\n"
      "assert r.tag==ns+'Diag' and r.get('version')=='1.2'\n"
      "for l in r.findall(ns+'line'): print(l.get('level')+'|'+l.get('description').replace('\\n','\\\\n'))\n";
  test::WriteFile(file + ".py", script);
  auto r = RunShell("python3 '" + file + ".py' '" + file + "'");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  std::vector<std::pair<int, std::string>> lines;
  std::istringstream in(r.output);
  std::string line;
  while (std::getline(in, line)) {
    const size_t bar = line.find('|');
    if (bar == std::string::npos) continue;
    lines.emplace_back(std::stoi(line.substr(0, bar)), line.substr(bar + 1));
  }
  return lines;
}

bool Contains(const std::vector<std::pair<int, std::string>>& lines, int level,
              const std::string& description) {
  for (const auto& l : lines)
    if (l.first == level && l.second == description) return true;
  return false;
}

// True when an entry of the level holds the description as one of its
// lines (the diagnostics file keeps a line break as ';'): a control-file
// error gives the format's text and then the place in the file.
bool ContainsLine(const std::vector<std::pair<int, std::string>>& lines, int level,
                  const std::string& description) {
  for (const auto& l : lines)
    if (l.first == level && (";" + l.second + ";").find(";" + description + ";") != std::string::npos)
      return true;
  return false;
}

void ExpectSchemaValid(const std::string& file) {
  if (!test::HaveProgram("xmllint")) return;
  auto r = RunShell("xmllint --noout --schema '" + test::DataPath("core/pi_diag.xsd") + "' '" +
                    file + "'");
  EXPECT_EQ(r.exit_code, 0) << r.output;
}

TEST(CommandLine, ScanTable) {
  const struct {
    std::vector<const char*> args;
    std::string file;
    int threshold, file_index, level_index;
  } cases[] = {
      {{"tavro", "-diaglevel:warning"}, "", 2, 0, 1},
      {{"tavro", "-diaglevel:verbose"}, "", 4, 0, 1},
      {{"tavro", "-diaglevel:"}, "", 4, 0, 1},
      {{"tavro", "-diagfile:x.xml", "-diaglevel:FATAL"}, "x.xml", 0, 1, 2},
      {{"tavro", "-diagfile:a.xml", "c.ini", "-diagfile:b.xml"}, "b.xml", 4, 3, 0},
  };
  for (const auto& c : cases) {
    auto o = ScanCommandLine(static_cast<int>(c.args.size()), c.args.data());
    EXPECT_EQ(o.diag_file, c.file);
    EXPECT_EQ(o.threshold, c.threshold);
    EXPECT_EQ(o.diag_file_index, c.file_index);
    EXPECT_EQ(o.diag_level_index, c.level_index);
  }
}

TEST(CommandLine, WhichArgumentsAreControlFiles) {
  const std::vector<const char*> args = {"tavro",     "-diagfile:a.xml", "-dumpmode",
                                         "-DUMPMODE", "-dumpmode2",      "-closeAfterDump",
                                         "-diagfile:b.xml"};
  const int argc = static_cast<int>(args.size());
  auto o = ScanCommandLine(argc, args.data());
  std::vector<int> control;
  for (int i = 1; i < argc; ++i)
    if (IsControlFileArgument(o, argc, args.data(), i)) control.push_back(i);
  // The earlier "-diagfile:" duplicate is taken as a control file.
  EXPECT_EQ(control, (std::vector<int>{1, 3, 4}));
}

TEST(Program, NoArgumentShowsUsageAndExits2) {
  scratch_dir dir;
  auto r = RunTavro({}, dir.path());
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.output.find("Tavro (OpenMP) "), std::string::npos);
  EXPECT_NE(r.output.find("Version: "), std::string::npos);
  EXPECT_NE(r.output.find("[-dumpmode [-closeAfterDump]]"), std::string::npos);
  EXPECT_EQ(r.output.find("clsoe"), std::string::npos);
  const auto lines = ParsedLines(dir / "Tavro_Diag.xml");
  EXPECT_TRUE(Contains(lines, 0, "Exception 2 caught at top level!"));
  EXPECT_TRUE(Contains(lines, 0, "Program aborted with exit code 2"));
  ExpectSchemaValid(dir / "Tavro_Diag.xml");
}

TEST(Program, OptionsOnlyEndNormally) {
  scratch_dir dir;
  auto r = RunTavro({"-dumpmode"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.output;
  auto lines = ParsedLines(dir / "Tavro_Diag.xml");
  EXPECT_TRUE(Contains(lines, 4, "exitcode 0"));
  EXPECT_TRUE(Contains(lines, 4, "o.k.;;the end."));
  ExpectSchemaValid(dir / "Tavro_Diag.xml");

  r = RunTavro({"-diaglevel:INFO", "-dumpmode", "-diagfile:info.xml"}, dir.path());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.output.find("exitcode 0"), std::string::npos);
  EXPECT_NE(r.output.find("the end."), std::string::npos);
  lines = ParsedLines(dir / "info.xml");
  ASSERT_FALSE(lines.empty());
  for (const auto& l : lines) EXPECT_LE(l.first, 3) << l.second;
  ExpectSchemaValid(dir / "info.xml");
}

TEST(Program, ControlFileWithoutItsSectionsEndsWith17) {
  scratch_dir dir;
  test::WriteFile(dir / "run\xE9.ini", "[model_time]\n");
  auto r = RunTavro({"run\xE9.ini", "-diagfile:d.xml"}, dir.path());
  EXPECT_EQ(r.exit_code, 17);
  const auto lines = ParsedLines(dir / "d.xml");
  EXPECT_TRUE(Contains(lines, 0, "exceptions in ModellApplication::init() caught!"));
  EXPECT_TRUE(Contains(lines, 0, "Program aborted with exit code 17"));
  ExpectSchemaValid(dir / "d.xml");
}

// A diagnostics file that cannot be written is no success: the whole run
// goes on with its messages on the console, then ends with 18 and no "o.k.".
TEST(Program, DiagnosticsFileOnAFullDiskEndsWith18) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  scratch_dir dir;
  test::WriteBasin(dir, "run.ctl", test::BasinControl());
  const auto r = RunTavro({"run.ctl", "-diagfile:/dev/full"}, dir.path());
  EXPECT_EQ(r.exit_code, 18) << r.output;
  EXPECT_NE(r.output.find("write error in diagnostics file /dev/full (No space left on device)"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("reached end of simulation sucessfully"), std::string::npos);
  EXPECT_NE(r.output.find("the diagnostics file /dev/full is incomplete\n"
                          "Program aborted with exit code 18"),
            std::string::npos)
      << r.output;
  EXPECT_EQ(r.output.find("o.k.\n\nthe end."), std::string::npos);
}

// The program in this process over the tiny basin, with the land-use and
// soil table steps of a basin that needs no table rows; every module is the
// program's own.
class program_run : public ::testing::Test {
 protected:
  program_run() { std::filesystem::current_path(dir.path()); }
  ~program_run() override {
    std::error_code ignored;
    std::filesystem::current_path(old_cwd, ignored);
  }
  // Runs the program over the named control files (written before) and
  // returns its exit code; the log goes to d.xml.
  int Run(std::vector<std::string> args) {
    args.insert(args.begin(), "tavro");
    args.push_back("-diagfile:" + (dir / "d.xml"));
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    return RunProgram(static_cast<int>(argv.size()), argv.data(), &factory);
  }
  void Write(const std::string& name, const std::string& control) {
    test::WriteBasin(dir, name, control);
  }
  std::vector<std::pair<int, std::string>> Lines() { return ParsedLines(dir / "d.xml"); }
  bool Compiled(const std::string& name) {
    return std::filesystem::exists(dir / (name + "_0.$$$"));
  }

  std::filesystem::path old_cwd = std::filesystem::current_path();
  scratch_dir dir;
  test::tables_only_factory factory;
};

// Descriptions of the lines, in file order.
std::vector<std::string> Texts(const std::vector<std::pair<int, std::string>>& lines) {
  std::vector<std::string> texts;
  for (const auto& l : lines) texts.push_back(l.second);
  return texts;
}

TEST_F(program_run, ControlFilesRunOneAfterTheOther) {
  Write("a.ctl", test::BasinControl());
  Write("b.ctl", test::BasinControl({}, "[SpinUp]\n1\n0\n2\n1\nzone_grid 1 none\n"));
  EXPECT_EQ(Run({"a.ctl", "b.ctl"}), 0);
  std::vector<std::string> milestones;
  for (const std::string& t : Texts(Lines()))
    if (t.rfind("compiling symbols in control file", 0) == 0 ||
        t == "end of initialization reached..." || t.rfind("INFO: SpinUp reached", 0) == 0 ||
        t.rfind("SpinUp reached", 0) == 0 || t == "reached end of simulation sucessfully" ||
        t == "deleting modules..." || t == "exitcode 0")
      milestones.push_back(t);
  const std::vector<std::string> expected = {
      "compiling symbols in control file a.ctl",
      "end of initialization reached...",
      "reached end of simulation sucessfully",
      "deleting modules...",
      "compiling symbols in control file b.ctl",
      "end of initialization reached...",
      "SpinUp reached end of defined time range for run #1, resetting inputs and starting "
      "again now (repetition 2 of 2)",
      "reached end of simulation sucessfully",
      "deleting modules...",
      "exitcode 0",
  };
  EXPECT_EQ(milestones, expected);
  // The response units of b's SpinUp: its zone grid's two classes.
  EXPECT_TRUE(std::filesystem::exists(dir / "All_HydrologicResponseUnits"));
  ExpectSchemaValid(dir / "d.xml");
}

TEST_F(program_run, AFatalErrorStopsTheRemainingControlFiles) {
  Write("a.ctl", test::BasinControl());
  Write("b.ctl", test::BasinControl({{"SiltingUpModel", 1}}));
  Write("c.ctl", test::BasinControl());
  // Silting-up switched on in a basin without land-use grids: 33.
  EXPECT_EQ(Run({"a.ctl", "b.ctl", "c.ctl"}), kErrGridMissing);
  EXPECT_TRUE(Compiled("a.ctl"));
  EXPECT_TRUE(Compiled("b.ctl"));
  EXPECT_FALSE(Compiled("c.ctl"));
  const auto lines = Lines();
  const auto texts = Texts(lines);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "reached end of simulation sucessfully"), 1);
  // The failed set-up's release logs its modules at DEBUG; above that the
  // cause is followed by the handlers' entries only.
  std::vector<std::string> above_debug;
  for (const auto& [level, text] : lines)
    if (level < 4) above_debug.push_back(text);
  const std::vector<std::string> tail(above_debug.end() - 5, above_debug.end() - 1);
  const std::vector<std::string> expected = {
      ";-- !!! ERROR !!!  --;landuse1 not found in memory,;These data are needed within "
      "SiltingUpModel ;if they are interpolated data, please specify an interpolator for;"
      "landuse1 in the control file or read it in as a standardfile,;--;",
      "exceptions in ModellApplication::init() caught!",
      "Exception 33 caught at top level!",
      "Program aborted with exit code 33",
  };
  EXPECT_EQ(tail, expected);
}

// What a control file needs and the basin does not hold ends the set-up
// with its code, the log naming it; a missing module section with 17.
TEST_F(program_run, SetUpStopsAtWhatIsMissing) {
  const struct {
    std::string name;
    std::string control;
    int code;
    std::string fatal;
  } cases[] = {
      {"missing section", test::BasinControl({{"groundwater_flow", -1}}), 17,
       "error in control file, [groundwater_flow]; (EOF)not found!"},
      {"silting-up on without land-use grids", test::BasinControl({{"SiltingUpModel", 1}}), 33,
       ";-- !!! ERROR !!!  --;landuse1 not found in memory,;These data are needed within "
       "SiltingUpModel ;if they are interpolated data, please specify an interpolator for;"
       "landuse1 in the control file or read it in as a standardfile,;--;"},
      {"correction on without a precipitation grid",
       [] {
         std::string c = test::BasinControl();
         const std::string off = "[precipitation_correction]\n0\n";
         c.replace(c.find(off), off.size(), "[precipitation_correction]\n1\n");
         return c;
       }(),
       33,
       // The diagnostics file keeps a line break as ';' and a run of hyphens as two.
       ";-- !!! ERROR !!!  --;precipitation not found in memory,;These data are needed within "
       "precipitation_correction ;if they are interpolated data, please specify an interpolator "
       "for;precipitation in the control file or read it in as a standardfile,;--;"},
      {"input variable without its section",
       [] {
         std::string c = test::BasinControl();
         const std::string none = "[meteo_data_count]\n0\n[meteo_names]\n";
         c.replace(c.find(none), none.size(),
                   "[meteo_data_count]\n2\n[meteo_names]\ntemperature\nprecipitation\n");
         return c;
       }(),
       17, "error in control file, [temperature]; (EOF)not found!"},
      {"special output without its files", test::BasinControl({}, "[special_output]\n1\n60\n"),
       17,
       "Error in section [special_output] of run.ctl_0.$$$: the section ends before the line "
       "\"numfiles = n;\" that gives the number of output files"},
      {"routing on without runoff to route",
       [] {
         std::string c = test::BasinControl();
         const std::string off = "[routing_model]\n0   flow control\n60   time step\n";
         c.replace(c.find(off), off.size(),
                   "[routing_model]\n1\n60\n1 1000 10 1\nrouted.stat 2001\nnone\n0\n0\n"
                   "TG 2 (AE = 1, AF = 1) OL 1 (kh = 1, kv = 1, Bh = 1, Bv = 1, Th = 1, Mh = 1, "
                   "Mv = 1, I = 0.01, L = 100, A = 1)\n\n");
         return c;
       }(),
       43,
       "No valid discharges for discharge routing!;You have to run the model including at least "
       "precipitation interpolation and soil model;if discharges are wished."},
      {"substance section missing",
       [] {
         std::string c = test::BasinControl();
         const std::string none = "[substance_transport]\n0\n";
         c.replace(c.find(none), none.size(), "");
         return c;
       }(),
       17, "error in control file, [substance_transport]; (EOF)not found!"},
  };
  for (const auto& c : cases) {
    Write("run.ctl", c.control);
    EXPECT_EQ(Run({"run.ctl"}), c.code) << c.name;
    const auto lines = Lines();
    EXPECT_TRUE(ContainsLine(lines, 0, c.fatal)) << c.name;
    EXPECT_TRUE(Contains(lines, 0, "exceptions in ModellApplication::init() caught!")) << c.name;
    EXPECT_TRUE(Contains(lines, 0, "Program aborted with exit code " + std::to_string(c.code)))
        << c.name;
  }
}

// The faults a user makes most in the general sections and the tables, run
// through the built program as a user runs it: the shell sees the code modulo
// 256, the diagnostics file the full code, the console the message.
TEST(Program, ControlFileAndTableFaultsEndWithTheirCodes) {
  // The tiny basin's control file with one section's body replaced; a soil
  // grid "soil.asc" and a land-use grid "lu.asc" are written beside it.
  const auto with = [](std::string control, const std::string& section, const std::string& body) {
    const size_t at = control.find(section + "\n");
    const size_t from = at + section.size() + 1;
    const size_t to = control.find("\n[", from);
    return control.replace(from, to + 1 - from, body);
  };
  const std::string base = test::BasinControl();
  const std::string grass =
      "5 grass 0.22 90 90 80 70 60 60 60 60 65 75 90 90 100 160 240 290 1 2 3.5 1.2 0.02 0.04 "
      "0.08 0.03 0.5 0.8 0.9 0.6 0.1 0.2 0.25 0.15 1 3.45\n";
  const std::string loam = "1 loam 25 35 1e-5 300 1 0.45 0.05 2 1.5 3 0.2 1000 1\n";
  const std::string landuse_grid = with(with(base, "[standard_grids]", "1\nlu.asc landuse 0\n"),
                                        "[landuse_table]", "1\n" + grass);
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string control;  // run.ctl
    int code;
    std::string message;  // a fragment of the console copy
  } cases[] = {
      {"control file missing", {"missing.ctl"}, "", 28, "error opening missing.ctl"},
      {"undefined symbol", {"run.ctl"},
       "$set $zones = zones.asc\n" + with(base, "[zone_grid]", "$zone\n"), 17,
       "undefined symbol at line "},
      {"start after end", {"run.ctl"},
       with(base, "[model_time]", "1\n1\n1\n2003\n24\n31\n12\n2001\n"), 17,
       "the start date 01.01.2003 hour 1 lies after the end date 31.12.2001 hour 24"},
      {"output list descending", {"run.ctl"}, with(base, "[output_list]", "2\n7\n3\n"), 97,
       "Error in control file: order of subbasin codes in output_list!"},
      {"land-use table count negative", {"run.ctl"}, with(base, "[landuse_table]", "-1\n"), 29,
       "landuse table: the number of entries is -1, it must not be negative"},
      {"soil type of one layer", {"run.ctl"},
       with(base, "[soil_table]", "1\n1 loam 25 35 1e-5 300 1 0.45 0.05 2 1.5 1 0.2 1000 1\n"),
       30, "a soil type of one line needs at least two layers (here 1)"},
      {"land-use code not in the table", {"run.ctl"},
       with(landuse_grid, "[landuse_table]", "1\n6" + grass.substr(1)),
       31, "land use 5 in grid lu.asc (landuse)"},
      {"soil code not in the table", {"run.ctl"},
       with(with(base, "[standard_grids]", "1\nsoil.asc soil_types 0\n"), "[soil_table]",
            "1\n" + loam),
       32, "soil type 7 in grid soil.asc (soil_types)"},
      {"multilayer type without layers", {"run.ctl"},
       landuse_grid + "[multilayer_landuse]\n1\n5 a k_extinct = 0.3; }\n", 112,
       "parameter Landuse_Layers not found"},
      {"land-use code not a multilayer type", {"run.ctl"},
       landuse_grid + "[multilayer_landuse]\n1\n8 a Landuse_Layers = 5, 5; }\n", 311,
       "land use 5 in grid lu.asc (landuse)"},
      {"multilayer layer not in the land-use table", {"run.ctl"},
       landuse_grid + "[multilayer_landuse]\n1\n5 a Landuse_Layers = 5, 9; }\n", 312, "Here, code 9 is missing."},
      {"output list longer than the file", {"run.ctl"},
       with(base, "[output_list]", "2000000000\n1\n"), 17,
       "section [output_list]: the number of subbasins is 2000000000, but only"},
      {"more variables than the file holds", {"run.ctl"},
       with(base, "[meteo_data_count]", "2000000000\n"), 17,
       "section [meteo_data_count]: the number of meteorological variables is 2000000000, but "
       "only"},
      {"more land-use types than the file holds", {"run.ctl"},
       with(base, "[landuse_table]", "100000000\n"), 29,
       "landuse table: the number of entries is 100000000, but only"},
      {"more multilayer types than the file holds", {"run.ctl"},
       landuse_grid + "[multilayer_landuse]\n100000000\n", 110,
       "multilayer_landuse_table: the number of entries is 100000000, but only"},
      {"more standard grids than the file holds", {"run.ctl"},
       with(base, "[standard_grids]", "2000000000\n"), 17,
       "section [standard_grids]: the number of grids is 2000000000, but only"},
      {"land-use grid without an albedo grid", {"run.ctl"}, landuse_grid, 12,
       "Albedo Grid not found for use within Landuse-Table."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_dir dir;
    test::WriteBasin(dir, "run.ctl", c.control);
    if (c.control.empty()) std::filesystem::remove(dir / "run.ctl");
    test::WriteFile(dir / "soil.asc",
                    test::TinyGrid({-9999, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 7}));
    test::WriteFile(dir / "lu.asc", test::TinyGrid({-9999, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5}));
    auto args = c.args;
    args.push_back("-diagfile:d.xml");
    const auto r = RunTavro(args, dir.path());
    EXPECT_EQ(r.exit_code, c.code % 256);
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    const auto lines = ParsedLines(dir / "d.xml");
    EXPECT_TRUE(Contains(lines, 0, "Program aborted with exit code " + std::to_string(c.code)));
    ExpectSchemaValid(dir / "d.xml");
  }
}

// Tracers with every module off: no module that is off sets up tracers of
// its own (irrigation, snow, interception, silting-up, groundwater, the soil
// model and surface routing make no concentration tables; no never-written
// "concflux_tracer_<i>_irrigation" stands before the rain's tracer). The run
// ends normally.
TEST_F(program_run, TracersWithEveryModuleOff) {
  std::string control = test::BasinControl();
  const std::string none = "[substance_transport]\n0\n";
  control.replace(control.find(none), none.size(),
                  "[substance_transport]\n2\n"
                  "Salt non_radioactive evaporating min_conc = 0 max_conc = 5 mg/l "
                  "soilini = 0 gwini = 0 statcode = 2001 gridcode = 0 path = t_ statext = tab "
                  "gridext = asc\n"
                  "Rn radioactive half_time = 3.8 d non_evaporating min_conc = 0 max_conc = 1 "
                  "soilini = 0 gwini = 0 statcode = 2001 gridcode = 0 path = t_ statext = tab "
                  "gridext = asc\n");
  Write("run.ctl", control);
  ASSERT_EQ(Run({"run.ctl"}), 0);
  for (const char* module : {"irrig", "snow_", "inter", "Silti", "groun", "unsat", "Surfa"})
    EXPECT_FALSE(std::filesystem::exists(dir / (std::string("t_sal") + module + ".tab")))
        << module;
  EXPECT_TRUE(Contains(Lines(), 4, "reading parameters for tracer 2 ..."));
}

// Every sub-model switched on alone in the small basin runs or ends with a
// FATAL entry of its own (whatever else its set-up may then miss there):
// none ends as an unexpected exception (103).
TEST_F(program_run, NoSwitchedOnModuleEndsAsAnUnexpectedException) {
  for (const std::string& section : test::ModuleSections()) {
    Write("run.ctl", test::BasinControl({{section, 1}}));
    const int code = Run({"run.ctl"});
    EXPECT_NE(code, kErrUncaughtException) << section;
    if (code == 0) continue;
    bool fatal = false;
    for (const auto& line : Lines()) fatal = fatal || line.first == kFatal;
    EXPECT_TRUE(fatal) << section << " ended with " << code;
  }
}

// Regional superposition is built: switched on without its
// "NumberOfEntities" line it ends with 133; a block of the elevation model
// alone, weight 1 in the one region the settings make without a region
// grid, writes the elevation model again under its own name.
TEST_F(program_run, RegionalSuperpositionRunsItsBlocks) {
  const std::string off = "[RegionalSuperposition]\n0   flow control\n60   time step\n";
  std::string control = test::BasinControl();
  ASSERT_NE(control.find(off), std::string::npos);
  Write("run.ctl", std::string(control).replace(control.find(off), off.size(),
                                                "[RegionalSuperposition]\n1\n60\nz {\n}\n"));
  EXPECT_EQ(Run({"run.ctl"}), 133);
  EXPECT_TRUE(Contains(Lines(), 0,
                       "could not read \"NumberOfEntities\" keyword in section "
                       "[RegionalSuperposition];;"));

  control.replace(control.find(off), off.size(),
                  "[RegionalSuperposition]\n1\n60\nNumberOfEntities = 1;\nz {\n"
                  "entityinputgrid = [elevation_model]; regions = 1; weights = 1;\n"
                  "outputgrid = z.asc; writecode = 1; outputtable = z.stat; statcode = 0;\n}\n");
  Write("run.ctl", control);
  EXPECT_EQ(Run({"run.ctl"}), 0);
  std::istringstream in(test::ReadFile(dir / "z.asc"));
  std::string key;
  double value = 0;
  for (int i = 0; i < 6; ++i) in >> key >> value;
  for (double expected : {-9999, 3000, 3010, 3020, 3005, 3015, 3025, 3035, 3010, 3020, 3030, 3040}) {
    ASSERT_TRUE(in >> value);
    EXPECT_EQ(value, expected);
  }
}

// Switched-on modules of different time steps each compute for their own
// step while running once per record: one WARNING lists them; modules of one
// step cost none.
TEST_F(program_run, ModulesOfDifferentTimeStepsAreListedOnce) {
  const std::string radiation_off = "[radiation_correction]\n0\n60\n";
  const std::string superposition_off = "[RegionalSuperposition]\n0   flow control\n60   time step\n";
  const std::string warning = "the switched-on modules give different time steps";
  for (const char* superposition_step : {"60", "120"}) {
    std::string control = test::BasinControl();
    control.replace(control.find(radiation_off), radiation_off.size(),
                    "[radiation_correction]\n1\n60\n2 method\ntkorr\n0\n3 Tkorr\n"
                    "exkorr\n3\nshadow\n0\n1 run interval\n2 sub-intervals\n");
    control.replace(control.find(superposition_off), superposition_off.size(),
                    "[RegionalSuperposition]\n1\n" + std::string(superposition_step) +
                        "\nNumberOfEntities = 1;\nz {\nentityinputgrid = [elevation_model]; "
                        "regions = 1; weights = 1;\noutputgrid = z.asc; writecode = 1; "
                        "outputtable = z.stat; statcode = 0;\n}\n");
    Write("run.ctl", control);
    ASSERT_EQ(Run({"run.ctl"}), 0) << superposition_step;
    int warned = 0;
    for (const auto& [level, text] : Lines())
      if (level == kWarning && text.find(warning) != std::string::npos) {
        ++warned;
        EXPECT_NE(text.find("radiation_correction 60 min"), std::string::npos) << text;
        EXPECT_NE(text.find("RegionalSuperposition 120 min"), std::string::npos) << text;
      }
    EXPECT_EQ(warned, std::string(superposition_step) == "120" ? 1 : 0) << superposition_step;
  }
}

// The radiation correction switched on with its ten values runs to the end
// of the model time and writes its correction grid at the run end.
TEST_F(program_run, RadiationCorrectionRunsWhenSwitchedOn) {
  std::string control = test::BasinControl();
  const std::string off = "[radiation_correction]\n0\n60\n";
  control.replace(control.find(off), off.size(),
                  "[radiation_correction]\n1\n60\n2 method\ntkorr\n0\n3 Tkorr\n"
                  "exkorr\n3\nshadow\n0\n1 run interval\n2 sub-intervals\n");
  Write("run.ctl", control);
  ASSERT_EQ(Run({"run.ctl"}), 0);
  std::vector<std::string> written;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
    if (e.path().filename().string().rfind("exkorr", 0) == 0) written.push_back(e.path().string());
  EXPECT_FALSE(written.empty());
}

// Switched on, the interception model reads its section and then needs the
// land-use layer grids and the evapotranspiration model's grids: without
// them the run ends with 33 naming the first one missing.
TEST_F(program_run, InterceptionOnWithoutItsInputGridsEndsWith33) {
  std::string control = test::BasinControl({{"interception_model", 1}});
  const std::string step = "[interception_model]\n1   flow control\n60   time step\n";
  control.replace(control.find(step) + step.size(), 0,
                  "1 method\ntf.asc\n0\ntf.tab 2001\nei.asc\n0\nei.tab 2001\nsi.asc\n0\n"
                  "si.tab 2001\n0.5 hmax\n0 readgrid\n");
  Write("run.ctl", control);
  EXPECT_EQ(Run({"run.ctl"}), 33);
  bool named = false;
  for (const auto& [level, text] : Lines())
    named = named || (level == 0 && text.find("landuse1 not found in memory") != std::string::npos);
  EXPECT_TRUE(named);
  // A section cut short ends with 17.
  control.replace(control.find("0.5 hmax"), std::string("0.5 hmax\n0 readgrid\n").size(), "");
  Write("run.ctl", control);
  EXPECT_EQ(Run({"run.ctl"}), 17);
}

// The header of a station file "rain.txt" with one station at the tiny
// basin's centre: every cell gets its value.
const std::string kRainHeader =
    "rain\nYY MM DD HH 3000\nYY MM DD HH 20\nYY MM DD HH 15\nYY MM DD HH g\n";

// The tiny basin with the input variable "precipitation" from "rain.txt",
// from hour 1 of 1 January 2001 to end (hour, day, month and year, one per
// line); extra is appended.
std::string RainControl(const std::string& end, const std::string& extra = "") {
  std::string c = test::BasinControl(
      {},
      "[precipitation]\n1\nrain.txt\nnone\nrain.asc\n10\n1.0\nrain.stat 2001\n999\n2\n0.5\n"
      "100000\n0\n1\n-1\n0\n500\n500\n0\n" +
          extra);
  const std::string none = "[meteo_data_count]\n0\n[meteo_names]\n";
  c.replace(c.find(none), none.size(), "[meteo_data_count]\n1\n[meteo_names]\nprecipitation\n");
  const std::string time = "[model_time]\n1\n1\n1\n2001\n24\n31\n1\n2001\n";
  c.replace(c.find(time), time.size(), "[model_time]\n1\n1\n1\n2001\n" + end);
  return c;
}

// Evapotranspiration switched on (HAMON on daily steps, one layer) runs
// through the application and writes the potential evapotranspiration of
// every catchment cell; the last step ends at midnight: saturated vapour density of 15 degrees
// C over 2 x 0.1651 x PEC x the daylight fraction of the day.
TEST_F(program_run, EvapotranspirationRunsWhenSwitchedOn) {
  std::string control = RainControl(
      "24\n1\n1\n2001\n",
      "[evapotranspiration]\n1\n1440\n2 method\n1 1 1 1 1 1 1 1 1 1 1 1\n"
      "0.26 0.26 0.26 0.26 0.26 0.26 0.26 0.26 0.26 0.26 0.26 0.26\n1 fk\n"
      "etp.asc\n1\netp.stat 0\netr.asc\n0\netr.stat 0\nevap.asc\n0\nevap.stat 0\n"
      "evar.asc\n0\nevar.stat 0\nsnowev.asc\n0\nsnowev.stat 0\neip.asc\n0\neip.stat 0\n"
      "rgex.stat 0\n0.25 0.75 0 0\n0.072 -0.808 1.749 -0.239\n0.75 0.05\n2000\n"
      "8 8 8 8 8 8 8 8 8 8 8 8\n0.5 0\n\n");
  const std::string grids = "[standard_grids]\n0\n";
  control.replace(control.find(grids), grids.size(),
                  "[standard_grids]\n2\n"
                  "t.asc temperature fillcode = 0 readcode = 0 defaultValue = 15 writecode = 0\n"
                  "lu.asc landuse1 fillcode = 0 readcode = 0 defaultValue = 1 writecode = 0\n");
  const std::string off = "[evapotranspiration]\n0   flow control\n60   time step\n";
  control.replace(control.find(off), off.size(), "");
  std::string records;
  for (int h = 1; h <= 24; ++h) records += "2001 1 1 " + std::to_string(h) + " 0\n";
  test::WriteFile(dir / "rain.txt", kRainHeader + records);
  Write("run.ctl", control);
  ASSERT_EQ(Run({"run.ctl"}), 0);
  const daylight_record d = DaylightFraction(1, 1, 24, 47, 8, 15, 1440, 0);
  const double expected = 6.1078 * std::exp(17.269 * 15 / 252.3) * 2 * 0.1651 *
                          d.daylight_fraction * 216.7 / 288.3;
  const std::string grid = test::ReadFile(dir / "etp.asc");
  std::istringstream in(grid);
  std::string word;
  int cells = 0;
  for (int k = 0; k < 12 && in >> word; ++k) {}  // six header lines
  while (in >> word) {
    const double v = std::strtod(word.c_str(), nullptr);
    if (v == -9999) continue;
    EXPECT_NEAR(v, expected, 1e-4);
    ++cells;
  }
  EXPECT_EQ(cells, 11) << grid;
}

// The time loop over an input variable: one pass per record, zone means of
// every step in the variable's table, and the run sum also when the data end
// before the end date of the model time (the last record is the last pass).
TEST_F(program_run, InputVariableDrivesTheStepsAndTheRunEndOutputs) {
  test::WriteFile(dir / "rain.txt",
                  kRainHeader + "2001 1 1 1 1.5\n2001 1 1 2 0\n2001 1 1 3 4.25\n");
  for (const char* end : {"3\n1\n1\n2001\n", "24\n31\n1\n2001\n"}) {
    SCOPED_TRACE(end);
    std::filesystem::remove(dir / "rain.sum");
    Write("run.ctl", RainControl(end));
    ASSERT_EQ(Run({"run.ctl"}), 0);
    // Table: three header lines, then hours 1, 2, 3 with the value in both
    // zones and in the total.
    std::istringstream table(test::ReadFile(dir / "rain.stat"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(table, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[3], "2001\t 1\t 1\t 1\t1.500\t1.500\t1.500");
    EXPECT_EQ(lines[5], "2001\t 1\t 1\t 3\t4.250\t4.250\t4.250");
    // Run sum 5.75 in every catchment cell.
    const std::string sum = test::ReadFile(dir / "rain.sum");
    std::istringstream cells(sum);
    std::string header_line;
    for (int header = 0; header < 6; ++header) std::getline(cells, header_line);
    int count = 0;
    for (double v; cells >> v;)
      if (v != -9999) {
        EXPECT_DOUBLE_EQ(v, 5.75);
        ++count;
      }
    EXPECT_EQ(count, 11) << sum;
  }
}

// The records of input variable 1 set the steps: one out of order or off
// the calendar ends the program with 49 naming file, line and the date read
// (instead of a silent wrong step or an early end with 0). Data that end
// before the end date end the run with them and one WARNING, also over
// SpinUp repetitions.
TEST_F(program_run, StationRecordsSetTheStepsInOrder) {
  const std::string first = "2001 1 1 1 1.5\n2001 1 1 2 0\n";
  const std::string fault = "station data file rain.txt, line 8: the date ";
  const std::string calendar =
      " (year month day hour) is no date of the calendar (year 1..9999, month 1..12, a day of "
      "the month, hour 0..24) (input variable precipitation)";
  const std::string early =
      "the input data end with the record of 01.01.2001 hour 3 (the end of rain.txt), before the "
      "end date 31.01.2001 hour 24 of the model time; the run ends with the data";
  const std::string spinup = "[SpinUp]\n1\n0\n2\n1\nzone_grid 1 none\n";
  const struct {
    const char* name;
    std::string records;
    std::string end;
    std::string extra;
    int code;
    std::string message;  // FATAL (code 49) or WARNING (code 0) text; empty: none
  } cases[] = {
      {"repeated record", first + "2001 1 1 2 0\n", "24\n31\n1\n2001\n", "", 49,
       fault + "2001 1 1 2 (year month day hour) repeats the date 1.1.2001 2 h of the record "
               "before it: records must follow each other in time (input variable precipitation)"},
      {"earlier record", first + "2001 1 1 1 0\n", "24\n31\n1\n2001\n", "", 49,
       fault + "2001 1 1 1 (year month day hour) lies before the date 1.1.2001 2 h of the record "
               "before it: records must follow each other in time (input variable precipitation)"},
      {"month 13 behind the end date", first + "2001 13 1 3 0\n", "24\n31\n1\n2001\n", "", 49,
       fault + "2001 13 1 3" + calendar},
      {"day 32", first + "2001 1 32 3 0\n", "24\n31\n1\n2001\n", "", 49,
       fault + "2001 1 32 3" + calendar},
      {"hour 25", first + "2001 1 1 25 0\n", "24\n31\n1\n2001\n", "", 49,
       fault + "2001 1 1 25" + calendar},
      {"data to the end date", first + "2001 1 1 3 4.25\n", "3\n1\n1\n2001\n", "", 0, ""},
      {"data end early", first + "2001 1 1 3 4.25\n", "24\n31\n1\n2001\n", "", 0, early},
      {"data end early at a 0 0 0 line", first + "0 0 0 0\n2001 1 1 3 4.25\n", "24\n31\n1\n2001\n",
       "", 0,
       "the input data end with the record of 01.01.2001 hour 2 (line 8 of rain.txt, dated 0 0 "
       "0), before the end date 31.01.2001 hour 24 of the model time; the run ends with the data"},
      {"data end early in two SpinUp passes", first + "2001 1 1 3 4.25\n", "24\n31\n1\n2001\n",
       spinup, 0, early},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir / "d.xml");
    test::WriteFile(dir / "rain.txt", kRainHeader + c.records);
    Write("run.ctl", RainControl(c.end, c.extra));
    EXPECT_EQ(Run({"run.ctl"}), c.code);
    const auto lines = Lines();
    const int level = c.code == 0 ? 2 : 0;
    int found = 0;
    for (const auto& l : lines)
      if (l.first == level && l.second == c.message) ++found;
    EXPECT_EQ(found, c.message.empty() ? 0 : 1);
    EXPECT_EQ(Contains(lines, 0, "Program aborted with exit code 49"), c.code == 49);
    int warnings = 0;
    for (const auto& l : lines)
      warnings += l.first == 2 && l.second.starts_with("the input data end");
    EXPECT_EQ(warnings, c.code == 0 && !c.message.empty() ? 1 : 0);
  }
  // The program's exit status and console for the first case.
  test::WriteFile(dir / "rain.txt", kRainHeader + cases[0].records);
  Write("run.ctl", RainControl(cases[0].end));
  const auto r = RunTavro({"run.ctl", "-diagfile:d.xml"}, dir.path());
  EXPECT_EQ(r.exit_code, 49);
  EXPECT_NE(r.output.find(cases[0].message), std::string::npos) << r.output;
}

// The temperature pre-SpinUp runs over input variable "temperature" and
// hands each step to the soil model, whose heat transfer it needs: with the
// soil model off the run ends with 1040 at the first step.
TEST_F(program_run, PreSpinUpOverTemperatureNeedsTheSoilHeatTransfer) {
  test::WriteFile(dir / "air.txt",
                  "air\nYY MM DD HH 3000\nYY MM DD HH 20\nYY MM DD HH 15\nYY MM DD HH s\n"
                  "2001 1 1 1 -2.5\n2001 1 1 2 -3\n");
  std::string c = test::BasinControl(
      {}, "[temperature]\n1\nair.txt\nnone\nair.asc\n0\n1.0\nair.stat 0\n999\n2\n0.5\n100000\n0\n"
          "1\n-60\n-60\n60\n60\n0\n[SpinUp]\n1\n1\n2\n1\nzone_grid 1 none\n");
  const std::string none = "[meteo_data_count]\n0\n[meteo_names]\n";
  c.replace(c.find(none), none.size(), "[meteo_data_count]\n1\n[meteo_names]\ntemperature\n");
  Write("run.ctl", c);
  EXPECT_EQ(Run({"run.ctl"}), kPreSpinUpNeedsHeatTransfer);
  const auto lines = Lines();
  EXPECT_TRUE(Contains(lines, 0,
                       "heat transfer model not active in unsatzon_model. This is required for "
                       "pre-SpinUp!"));
  EXPECT_TRUE(Contains(lines, 0, "Exception in Modellapplication::run() caught!"));
}

// A "[special_output]" section that keeps the module off, and an empty
// "[meteo_names]", let the run go through.
TEST_F(program_run, SwitchedOffOptionalModuleRuns) {
  Write("run.ctl", test::BasinControl({}, "[special_output]\n0\n60\n"));
  EXPECT_EQ(Run({"run.ctl"}), 0);
  EXPECT_TRUE(Contains(Lines(), 4, "exitcode 0"));
}

// An output file whose folder does not exist ends the run with the code of
// its kind and a FATAL entry naming the folder, whatever writes it: the
// derived grids of a default output directory that was never made (a fresh
// checkout), a grid, a statistics table and a special-output file in a
// missing subfolder.
TEST_F(program_run, MissingOutputFolderIsNamed) {
  struct output_case {
    const char* name;
    const char* folder;  // the missing folder, relative to the run's
    std::string output_interval;
    std::string standard_grids;
    std::string extra;
    int code;
  };
  const std::vector<output_case> cases = {
      {"default output directory", "out", "DefaultOutputDirectory = out/\n", "0\n", "", 26},
      {"grid", "grids", "",
       "1\ngrids/one.asc one fillcode = 0 readcode = 0 defaultValue = 1 writecode = 3\n", "", 26},
      {"statistics table", "tables", "",
       "1\none.asc one fillcode = 0 readcode = 0 defaultValue = 1 writecode = 0 "
       "statfile = tables/one.stat statcode = 2001\n",
       "", 15},
      {"special output", "points", "", "0\n",
       "[special_output]\n1\n60\nnumfiles = 1;\n{\nheader = points;\nfilename = points/z.txt;\n"
       "entity { ID = elevation_model; Symbol = Z; Xcoords = 15; Ycoords = 15; }\n}\n",
       1007},
  };
  for (const output_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string control = test::BasinControl({}, c.extra);
    const std::string interval = "WriteAsciiGrids = 1\n";
    control.replace(control.find(interval), interval.size(), interval + c.output_interval);
    const std::string grids = "[standard_grids]\n0\n";
    control.replace(control.find(grids), grids.size(), "[standard_grids]\n" + c.standard_grids);
    Write("run.ctl", control);
    ASSERT_FALSE(std::filesystem::exists(dir.path() / c.folder));
    EXPECT_EQ(Run({"run.ctl"}), c.code);
    const std::string folder = (dir.path() / c.folder).lexically_normal().string();
    bool named = false;
    for (const auto& [level, text] : Lines())
      named = named || (level == 0 && text.rfind("output directory " + folder + " does not exist", 0) == 0);
    EXPECT_TRUE(named) << folder;
  }
}

TEST(TopLevelHandler, ForeignExceptionsEndWith103AndACompleteLog) {
  scratch_dir dir;
  const struct {
    const char* name;
    std::function<int()> body;
    int code;
  } cases[] = {
      {"error code", [] () -> int { throw 24; }, 24},
      {"bad_alloc", [] () -> int { throw std::bad_alloc(); }, 103},
      {"length_error", [] () -> int { throw std::length_error("x"); }, 103},
      {"normal end", [] { return 0; }, 0},
  };
  for (const auto& c : cases) {
    const std::string file = dir / (std::string(c.name) + ".xml");
    std::ostringstream console;
    auto diag = std::make_unique<diagnostics_log>(file, 4, console);
    EXPECT_EQ(RunGuarded(diag, c.body), c.code) << c.name;
    diag.reset();
    const auto lines = ParsedLines(file);
    if (c.code != 0) {
      EXPECT_TRUE(Contains(lines, 0, "Program aborted with exit code " + std::to_string(c.code)))
          << c.name;
      EXPECT_TRUE(Contains(lines, 0, "Exception " + std::to_string(c.code) + " caught at top level!"))
          << c.name;
    }
    ExpectSchemaValid(file);
  }
}

}  // namespace
}  // namespace tavro
