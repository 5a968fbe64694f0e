// Two outputs of one run on one path: the claims alone (paths compared as
// paths), the names a grid record writes by its codes, and the program over
// the tiny basin, where two outputs named alike end the set-up with 17
// naming both, and outputs named apart run.
#include "core/outclaim.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/errcodes.h"
#include "core/gridout.h"
#include "core/gridstore.h"
#include "core/modapuzr.h"
#include "core/modapuzr_doubles.h"
#include "support/diag_capture.h"
#include "support/test_support.h"

namespace tavro {
namespace {

using test::diag_capture;
using test::ThrownCode;

TEST(output_claims, OneFileUnderEverySpellingIsClaimedOnce) {
  const struct {
    const char* name;
    std::string second;  // the path the second output claims; "output/a.stat" is the first's
    bool refused;
  } cases[] = {
      {"the same name", "output/a.stat", true},
      {"a doubled slash", "output//a.stat", true},
      {"a leading ./", "./output/a.stat", true},
      {"a detour through a folder", "output/sub/../a.stat", true},
      {"the absolute name", (std::filesystem::current_path() / "output/a.stat").string(), true},
      {"another file", "output/b.stat", false},
      {"another folder", "output2/a.stat", false},
      {"a name only alike", "output/a.stat2", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    diag_capture diag;
    output_claims claims(diag.log());
    ClaimOutputFile("output/a.stat", "the statistics table \"a\" of snow_model");
    // The same output may claim its file again (a header written anew).
    EXPECT_EQ(ThrownCode([] { ClaimOutputFile("output/a.stat", "the statistics table \"a\" of snow_model"); }), -1);
    const int code = ThrownCode([&] { ClaimOutputFile(c.second, "the grid \"b\" by its writecode 1"); });
    EXPECT_EQ(code, c.refused ? kErrControlFile : -1);
    const auto fatal = diag.Find(kFatal, "two outputs of this run write the file " +
                                             ClaimedPathOf("output/a.stat") +
                                             ": the statistics table \"a\" of snow_model, and the "
                                             "grid \"b\" by its writecode 1");
    EXPECT_EQ(fatal.size(), c.refused ? 1u : 0u);
  }
  // Without open claims (a component set up alone) nothing is refused.
  EXPECT_EQ(ThrownCode([] {
              ClaimOutputFile("a", "one");
              ClaimOutputFile("a", "another");
            }),
            -1);
}

grid_record Record(const std::string& file, const std::string& output, int current, int sum,
                   int min_flag, int max_flag, int vegper, bool stack = false) {
  grid_record r;
  r.file_name = r.sum_file_name = r.min_file_name = r.max_file_name = r.vegper_file_name = file;
  r.output_name = output;
  r.current_output_code = current;
  r.sum_code = sum;
  r.min_flag = min_flag;
  r.max_flag = max_flag;
  r.vegper_code = vegper;
  // Only whether the record has a stack counts.
  static double** no_rows[1] = {nullptr};
  if (stack) r.layers = no_rows;
  return r;
}

// The names by the write code's digits, against the names the writer forms
// (out/etp.asc: base out/etp).
TEST(OutputFilePatterns, NamesByWriteCode) {
  using names = std::vector<std::string>;
  EXPECT_EQ(OutputFilePatterns(Record("out/etp.asc", "out/etp.asc", 0, 0, 0, 0, 0)), names{});
  EXPECT_EQ(OutputFilePatterns(Record("out/etp.asc", "out/e.txt", 1, 0, 0, 0, 0)),
            names{"out/e.txt"});
  // Date-stamped: the plain name at the run end too.
  EXPECT_EQ(OutputFilePatterns(Record("out/etp.asc", "out/etp.asc", 5, 0, 0, 0, 0)),
            (names{"out/etp.asc", "out/etp_<date>"}));
  EXPECT_EQ(OutputFilePatterns(Record("etp", "etp", 8, 0, 0, 0, 0)),
            (names{"etp.filled", "etp"}));
  EXPECT_EQ(OutputFilePatterns(Record("out/etp.asc", "x.asc", 0, 3, 1, 1, 2)),
            (names{"out/etp.min", "out/etp.max", "out/etp_<yymm>.sum",
                   "out/etp_<yyyy>_vegper.mit"}));
  EXPECT_EQ(OutputFilePatterns(Record("etp.asc", "etp.asc", 0, 8, 0, 0, 0)),
            names{"etp_<yymm>.<dd>m"});
  // A stack: its file name, stamped with four characters of the base; a
  // grid of that base stamps the same names.
  EXPECT_EQ(OutputFilePatterns(Record("out/soil_moisture.stk", "", 2, 0, 0, 0, 0, true)),
            (names{"out/soil_moisture.stk", "out/soil_<date>"}));
  EXPECT_EQ(OutputFilePatterns(Record("out/soil.asc", "out/soil.asc", 2, 0, 0, 0, 0))[1],
            "out/soil_<date>");
  EXPECT_EQ(OutputFilePatterns(Record("t.stk", "", 7, 1, 0, 0, 0, true)), names{});
}

// The program over the tiny basin: two outputs given one file end the
// set-up with 17 and a FATAL naming both; named apart, the run ends 0.
class two_outputs : public ::testing::Test {
 protected:
  two_outputs() { std::filesystem::current_path(dir.path()); }
  ~two_outputs() override {
    std::error_code ignored;
    std::filesystem::current_path(old_cwd, ignored);
  }
  int Run(const std::string& standard_grids, const std::string& output_interval = "") {
    std::string control = test::BasinControl();
    const std::string interval = "WriteAsciiGrids = 1\n";
    control.replace(control.find(interval), interval.size(), interval + output_interval);
    const std::string grids = "[standard_grids]\n0\n";
    control.replace(control.find(grids), grids.size(), "[standard_grids]\n" + standard_grids);
    test::WriteBasin(dir, "run.ctl", control);
    std::filesystem::create_directories(dir.path() / "out");
    const std::vector<std::string> args = {"tavro", "run.ctl", "-diagfile:" + (dir / "d.xml")};
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    return RunProgram(static_cast<int>(argv.size()), argv.data(), &factory);
  }
  std::vector<std::string> Fatal(const std::string& fragment) {
    std::vector<std::string> found;
    const std::string xml = test::ReadFile(dir / "d.xml");
    for (std::size_t at = xml.find(EscapeXmlText(fragment)); at != std::string::npos;
         at = xml.find(EscapeXmlText(fragment), at + 1))
      found.push_back(xml.substr(at, xml.find('\n', at) - at));
    return found;
  }
  std::filesystem::path old_cwd = std::filesystem::current_path();
  test::scratch_dir dir;
  test::tables_only_factory factory;
};

TEST_F(two_outputs, SameFileIsRefusedNamingBothOutputs) {
  const auto grid = [](const char* id, const std::string& keys) {
    return std::string("none ") + id + " fillcode = 0 readcode = 0 defaultValue = 1 " + keys + "\n";
  };
  const struct {
    const char* name;
    std::string grids;
    std::string interval;
    std::string path;  // the file named, relative to the run's folder
    std::string first, second;
  } cases[] = {
      {"two statistics tables, one name",
       "2\n" + grid("a", "statfile = out/t.stat statcode = 2001") +
           grid("b", "statfile = ./out/t.stat statcode = 2001"),
       "", "out/t.stat", "the statistics table \"a\"", "the statistics table \"b\""},
      {"a table in the output folder and a grid named into it",
       "2\n" + grid("a", "statfile = t.stat statcode = 2001") +
           grid("b", "outname = t.stat writecode = 3"),
       "DefaultOutputDirectory = out/\n", "out/t.stat", "the statistics table \"a\"",
       "the grid \"b\" by its writecode 3"},
      {"two grids whose stamped names coincide",
       "2\n" + grid("a", "outname = out/g.asc writecode = 2") +
           grid("b", "outname = out/g.txt writecode = 5"),
       "", "out/g_<date>", "the grid \"a\" by its writecode 2", "the grid \"b\" by its writecode 5"},
      {"a sum and another grid's plain name",
       "2\n" + grid("a", "outname = out/s.asc writecode = 10").replace(0, 4, "out/s.asc") +
           grid("b", "outname = out/s.sum writecode = 3"),
       "", "out/s.sum", "the grid \"a\" by its writecode 10", "the grid \"b\" by its writecode 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Run(c.grids, c.interval), kErrControlFile);
    const std::string path = ClaimedPathOf((dir.path() / c.path).string());
    const auto fatal = Fatal("two outputs of this run write the file " + path + ": " + c.first);
    ASSERT_EQ(fatal.size(), 1u) << test::ReadFile(dir / "d.xml");
    EXPECT_NE(fatal[0].find(EscapeXmlText(c.second)), std::string::npos) << fatal[0];
  }
  // Named apart, the same outputs run.
  EXPECT_EQ(Run("2\n" + grid("a", "statfile = out/t.stat statcode = 2001 outname = out/g.asc "
                                  "writecode = 2") +
                grid("b", "statfile = out/u.stat statcode = 2001 outname = out/h.asc writecode = 5")),
            0)
      << test::ReadFile(dir / "d.xml");
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "out/t.stat"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "out/u.stat"));
}

}  // namespace
}  // namespace tavro
