// Row loops: every row visited once whatever the team, small loops on the
// calling thread, bands that depend on the grid alone; and the whole
// program giving the same bytes on one thread, on four and on the threads it
// chooses itself (the Ammer example over its first twelve days).
#include <gtest/gtest.h>
#include <omp.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "core/rowloop.h"
#include "support/test_support.h"

namespace tavro {
namespace {

class thread_count {
 public:
  explicit thread_count(int n) : saved_(omp_get_max_threads()) { omp_set_num_threads(n); }
  ~thread_count() { omp_set_num_threads(saved_); }

 private:
  int saved_;
};

TEST(ForEachRow, VisitsEveryRowOnceForAnyTeamAndSize) {
  struct loop_case {
    int first, last;
    long row_cells;
  };
  const loop_case cases[] = {{1, 0, 1000},       {5, 5, 1},          {1, 64, 64},
                             {1, 334, 199},      {3, 1000, 1000},    {-2, 5000, 100000}};
  for (const int threads : {1, 2, 5}) {
    const thread_count team(threads);
    for (const loop_case& c : cases) {
      const int rows = c.last >= c.first ? c.last - c.first + 1 : 0;
      std::vector<int> visits(static_cast<std::size_t>(rows), 0);
      ForEachRow(c.first, c.last, c.row_cells, [&](int r) { ++visits[static_cast<std::size_t>(r - c.first)]; });
      for (int i = 0; i < rows; ++i)
        ASSERT_EQ(visits[static_cast<std::size_t>(i)], 1)
            << "row " << c.first + i << " of " << c.first << ".." << c.last << ", " << threads << " threads";
    }
  }
}

TEST(ForEachRow, SmallLoopsAndNestedLoopsStayOnTheCallingThread) {
  const thread_count team(4);
  EXPECT_EQ(RowLoopTeam(2 * kMinCellsPerThread - 1), 1);
  EXPECT_EQ(RowLoopTeam(100), 1);
  // A loop big enough for a team never takes more than the threads allowed.
  EXPECT_LE(RowLoopTeam(1000 * kMinCellsPerThread), 4);
  EXPECT_GE(RowLoopTeam(1000 * kMinCellsPerThread), 1);
  std::vector<int> nested(4, 0);
#pragma omp parallel num_threads(2)
  {
#pragma omp single
    nested[0] = RowLoopTeam(1000 * kMinCellsPerThread);
  }
  EXPECT_EQ(nested[0], 1);
}

TEST(ForEachRowBand, BandsAndTheirOrderedSumsDoNotDependOnTheThreads) {
  // Values whose sum depends on the order of addition in the last bits.
  const int first = 1, last = 5000;
  std::vector<double> value(static_cast<std::size_t>(last) + 1);
  for (int r = first; r <= last; ++r) value[static_cast<std::size_t>(r)] = 1.0 / r + (r % 7 ? 1e10 : -1e10);
  const int bands = RowBandCount(last - first + 1, sizeof(double));
  EXPECT_EQ(bands, 64);
  EXPECT_EQ(RowBandCount(10, sizeof(double)), 10);
  EXPECT_EQ(RowBandCount(5000, 1u << 20), 8);  // the 8 MiB budget
  EXPECT_EQ(BandFirstRow(first, last, bands, 0), first);
  EXPECT_EQ(BandFirstRow(first, last, bands, bands), last + 1);

  std::vector<double> totals;
  for (const int threads : {1, 3, 8}) {
    const thread_count team(threads);
    std::vector<double> partial(static_cast<std::size_t>(bands), 0.0);
    ForEachRowBand(first, last, bands, kMinCellsPerThread, [&](int b, int r0, int r1) {
      for (int r = r0; r < r1; ++r) partial[static_cast<std::size_t>(b)] += value[static_cast<std::size_t>(r)];
    });
    double total = 0;
    for (const double p : partial) total += p;
    totals.push_back(total);
  }
  EXPECT_EQ(totals[0], totals[1]);
  EXPECT_EQ(totals[0], totals[2]);
}

// The Ammer example shortened to its first twelve days, in a scratch copy,
// without its soil model (whose thread counts the soil tests compare).
std::filesystem::path AmmerCopy(const test::scratch_dir& dir, const std::string& name) {
  const std::filesystem::path source = test::DataPath("../../examples/ammer");
  const std::filesystem::path target = dir.path() / name;
  std::filesystem::copy(source, target, std::filesystem::copy_options::recursive);
  std::filesystem::remove_all(target / "output");
  std::filesystem::create_directories(target / "output");
  std::string control = test::ReadFile((target / "ammer.ctl").string());
  control = std::regex_replace(control, std::regex(R"(\n\d+(\s+end day))"), "\n26$1");
  control = std::regex_replace(control, std::regex(R"(\n\d+(\s+end month))"), "\n4$1");
  control = std::regex_replace(control, std::regex(R"(\[unsatzon_model\]\n1 )"), "[unsatzon_model]\n0 ");
  test::WriteFile((target / "ammer.ctl").string(), control);
  return target;
}

TEST(ThreadCount, AmmerOutputsAreTheSameBytesOnOneFourAndTheChosenThreads) {
  const test::scratch_dir dir;
  const std::vector<std::pair<std::string, std::string>> runs = {
      {"one", "OMP_NUM_THREADS=1"}, {"four", "OMP_NUM_THREADS=4"}, {"chosen", "-u OMP_NUM_THREADS"}};
  for (const auto& [name, setting] : runs) {
    const std::filesystem::path basin = AmmerCopy(dir, name);
    const test::process_result run = test::RunShell(
        "cd '" + basin.string() + "' && env " + setting + " '" + TAVRO_BINARY +
        "' ammer.ctl -diagfile:output/diag.xml");
    ASSERT_EQ(run.exit_code, 0) << name << ":\n" << run.output;
  }
  int compared = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "one" / "output")) {
    const std::string file = entry.path().filename().string();
    if (file == "diag.xml") continue;  // holds the times of the run
    const std::string one = test::ReadFile(entry.path().string());
    for (const char* other : {"four", "chosen"})
      EXPECT_TRUE(one == test::ReadFile((dir.path() / other / "output" / file).string()))
          << file << " differs between one thread and " << other;
    ++compared;
  }
  // Grids, means and the zonal statistics tables of the example.
  EXPECT_GE(compared, 10);
}

}  // namespace
}  // namespace tavro
