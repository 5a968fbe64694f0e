// The tavro program as a user runs it: options, banner, usage, exit codes and
// the diagnostics file read back with a real XML parser.
#include "core/modapuzr.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "core/diaglog.h"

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

TEST(Program, ControlFileNotYetRunnableEndsWith990) {
  scratch_dir dir;
  test::WriteFile(dir / "run\xE9.ini", "[model_time]\n");
  auto r = RunTavro({"run\xE9.ini", "-diagfile:d.xml"}, dir.path());
  EXPECT_EQ(r.exit_code, 990 % 256);
  const auto lines = ParsedLines(dir / "d.xml");
  EXPECT_TRUE(Contains(lines, 0, "Program aborted with exit code 990"));
  ExpectSchemaValid(dir / "d.xml");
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
