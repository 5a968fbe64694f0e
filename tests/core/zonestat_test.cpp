#include "core/zonestat.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/diaglog.h"
#include "core/memhandl.h"
#include "core/modelobj.h"
#include "core/outfail.h"
#include "core/zonerec.h"
#include "support/diag_capture.h"
#include "support/test_support.h"

namespace tavro {
namespace {

using test::DataPath;
using test::diag_capture;
using test::HaveProgram;
using test::ReadFile;
using test::RunShell;
using test::ThrownCode;

constexpr double kNodata = -9999.0;

class allocator : public memory_handling {};

// A grid with its measures, freed with the allocator that made it.
struct test_grid {
  grid cells = nullptr;
  int nrows = 0;
  int ncols = 0;
};

// Reads the cells of an ESRI ASCII grid (six header lines).
test_grid ReadAscii(allocator& a, const std::string& path) {
  std::istringstream in(ReadFile(path));
  test_grid g;
  std::string key;
  double value;
  for (int k = 0; k < 6; ++k) {
    in >> key >> value;
    if (key == "ncols") g.ncols = static_cast<int>(value);
    if (key == "nrows") g.nrows = static_cast<int>(value);
  }
  g.cells = a.matrix(1, g.nrows, 1, g.ncols, g.nrows);
  for (int r = 1; r <= g.nrows; ++r)
    for (int c = 1; c <= g.ncols; ++c) in >> g.cells[r][c];
  return g;
}

test_grid MakeGrid(allocator& a, int nrows, int ncols, const std::vector<std::vector<double>>& rows) {
  test_grid g{a.matrix(1, nrows, 1, ncols, nrows), nrows, ncols};
  for (int r = 1; r <= nrows; ++r)
    for (int c = 1; c <= ncols; ++c) g.cells[r][c] = rows[r - 1][c - 1];
  return g;
}

void Free(allocator& a, test_grid& g) {
  if (g.cells) a.FreeMatrix(g.cells, 1, g.nrows, 1, g.ncols);
  g.cells = nullptr;
}

// The zone context a module hands its tables: the zone table (codes in
// ascending order, area share = cell share), the code index and the
// catchment column range of every row.
struct zone_context {
  std::vector<zone_record> table;  // 0..zone count
  std::vector<int> code_index = std::vector<int>(kMaxZoneCode + 1, 0);
  std::vector<column_range> ranges;  // 1..nrows
  int zone_count() const { return static_cast<int>(table.size()) - 1; }
};

zone_context MakeZones(const test_grid& zones) {
  zone_context z;
  std::vector<int> codes;
  std::vector<double> cells(kMaxZoneCode + 1, 0);
  double total = 0;
  z.ranges.assign(zones.nrows + 1, column_range{});
  for (int r = 1; r <= zones.nrows; ++r)
    for (int c = 1; c <= zones.ncols; ++c) {
      const double v = zones.cells[r][c];
      if (v == kNodata) continue;
      if (z.ranges[r].first == 0) z.ranges[r].first = c;
      z.ranges[r].last = c;
      const int code = static_cast<int>(v);
      if (cells[code] == 0) codes.push_back(code);
      cells[code] += 1;
      total += 1;
    }
  std::sort(codes.begin(), codes.end());
  z.table.assign(codes.size() + 1, zone_record{});
  z.table[0].area_share = total;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    z.table[i + 1].code = codes[i];
    z.table[i + 1].area_share = cells[codes[i]] / total;
    z.code_index[codes[i]] = static_cast<int>(i + 1);
  }
  return z;
}

// One step of a module's statistics pass, cell by cell as the settings
// object does it: every catchment cell whose zone is not nodata.
void AddCells(zonalstatistic& s, const test_grid& values, const test_grid& zones,
              const zone_context& z) {
  for (int r = 1; r <= zones.nrows; ++r)
    for (int c = z.ranges[r].first; c <= z.ranges[r].last; ++c) {
      if (zones.cells[r][c] == kNodata) continue;
      s.AddValue(r, c, z.code_index[static_cast<int>(zones.cells[r][c])], values.cells[r][c], 1.0);
    }
}

// The same step through the grid sweep.
void AddStep(zonalstatistic& s, const test_grid& values, const test_grid& zones,
             const zone_context& z, bool whole_grid) {
  if (!whole_grid) return AddCells(s, values, zones, z);
  s.AddGrid(values.cells, zones.cells, kNodata, z.code_index.data(), z.ranges.data(), 1,
            zones.nrows);
}

std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(ReadFile(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

long LineCount(const std::string& path) {
  return static_cast<long>(Lines(path).size());
}

// ---------------------------------------------------------------------------
// A hand-made catchment of four zones, one step. By hand, with relative area
// f (1 where nodata or beyond row 2) and nodata values left out:
//   zone 3: (2·1 + 4·0.5 + 6·1) / (1 + 0.5 + 1)  = 10 / 2.5 = 4
//   zone 5: (10·2 + 20·1) / (2 + 1)                = 40 / 3 = 13.333…
//   zone 7: (1·1 + 3·1) / (1 + 1)                   = 2
//   zone 9: no valid cell                            = 0
//   total:  (10 + 40 + 4) / (2.5 + 3 + 2)           = 7.2
class HandCatchment : public ::testing::Test {
 protected:
  void SetUp() override {
    zones_ = MakeGrid(a_, 3, 4, {{3, 3, 5, kNodata}, {3, 5, 5, 7}, {kNodata, 7, 9, 9}});
    values_ = MakeGrid(a_, 3, 4, {{2, 4, 10, 99}, {6, kNodata, 20, 1}, {50, 3, kNodata, kNodata}});
    rel_ = MakeGrid(a_, 3, 4, {{1, 0.5, 2, 1}, {kNodata, 1.5, 1, 1}, {7, 7, 7, 7}});
    z_ = MakeZones(zones_);
    // Area shares as the module would pass them (not cell shares here).
    z_.table[1].area_share = 0.3;
    z_.table[2].area_share = 0.3;
    z_.table[3].area_share = 0.25;
    z_.table[4].area_share = 0.15;
  }
  void TearDown() override {
    Free(a_, zones_);
    Free(a_, values_);
    Free(a_, rel_);
  }

  // Writes a table of one step and returns the file's text.
  std::string OneStep(int statcode, int precision, std::vector<int> list, bool whole_grid) {
    int error = -1;
    list.insert(list.begin(), static_cast<int>(list.size()));  // element 0 unused
    std::vector<zone_record> copy = z_.table;
    zonalstatistic s(error, &diag_.log(), rel_.cells, 2, 4, copy.data(), z_.zone_count(),
                     statcode, precision, "hand.txt", (diag_.dir().path().string() + "/").c_str(),
                     static_cast<int>(list.size()) - 1, list.data());
    EXPECT_EQ(error, 0);
    s.WriteHeader("grid", "(default)", nullptr, 0);
    s.BeginStep();
    AddStep(s, values_, zones_, z_, whole_grid);
    s.EndStep(2001, 6, 15, 7);
    s.Release();
    return ReadFile(diag_.dir() / "hand.txt");
  }

  allocator a_;
  diag_capture diag_;
  test_grid zones_, values_, rel_;
  zone_context z_;
};

TEST_F(HandCatchment, TablesMatchHandMeans) {
  const std::string head = "YY\tMM\tDD\tHH\t\"3\"\t\"5\"\t\"7\"\t\"9\"\ttot_average\n"
                           "grid_submodel:(default)\n"
                           "--\t--\t--\t--\t0.3000000\t0.3000000\t0.2500000\t0.1500000\t1.0000\n";
  const std::string total_head = "YY\tMM\tDD\tHH\ttot_average\ngrid_submodel:(default)\n"
                                 "--\t--\t--\t--\t1.0000\n";
  struct hand_case {
    const char* name;
    int statcode;
    int precision;
    std::vector<int> list;
    std::string text;
  };
  const std::vector<hand_case> cases = {
      {"every zone", 2001, 2, {}, head + "2001\t 6\t15\t 7\t4.00\t13.33\t2.00\t0.00\t7.20\n"},
      {"every zone, sums", 4001, 5, {},
       head + "2001\t 6\t15\t 7\t4.00000\t13.33333\t2.00000\t0.00000\t7.20000\n"},
      {"six significant digits", 2001, 99, {}, head + "2001\t 6\t15\t 7\t4\t13.3333\t2\t0\t7.2\n"},
      {"total only", 1001, 3, {}, total_head + "2001\t 6\t15\t 7\t7.200\n"},
      {"listed zones", 5001, 2, {3, 7},
       "YY\tMM\tDD\tHH\t\"3\"\t\"7\"\ttot_average\ngrid_submodel:(default)\n"
       "--\t--\t--\t--\t0.3000000\t0.2500000\t1.0000\n"
       "2001\t 6\t15\t 7\t4.00\t2.00\t7.20\n"},
      {"listed zone without cells", 6001, 1, {9},
       "YY\tMM\tDD\tHH\t\"9\"\ttot_average\ngrid_submodel:(default)\n"
       "--\t--\t--\t--\t0.1500000\t1.0000\n"
       "2001\t 6\t15\t 7\t0.0\t7.2\n"},
      {"mode 7: total only", 7001, 2, {5, 7}, total_head + "2001\t 6\t15\t 7\t7.20\n"},
  };
  for (const auto& c : cases)
    for (bool whole_grid : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (whole_grid ? " (AddGrid)" : " (AddValue)"));
      EXPECT_EQ(OneStep(c.statcode, c.precision, c.list, whole_grid), c.text);
    }
}

// A flush names the file and the bytes its lines take in one DEBUG entry.
TEST_F(HandCatchment, FlushEntryNamesFileAndBytes) {
  OneStep(2001, 2, {}, false);
  const std::string name = diag_.dir() / "hand.txt";
  // 5 values a line: (5 · 8 + 32) · 1 line.
  EXPECT_TRUE(diag_.Has(kDebug, "write " + name + "(72 of 2097152 buffer-bytes)"));
}

// ---------------------------------------------------------------------------
// The Huagrahuma subbasins against the independent Python computation.

class Huagrahuma : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    zones_ = ReadAscii(a_, DataPath("core/zonestat/subbasins.asc"));
    base_ = ReadAscii(a_, DataPath("core/zonestat/dem_holes.asc"));
    rel_ = ReadAscii(a_, DataPath("core/zonestat/relarea.asc"));
    z_ = MakeZones(zones_);
  }
  static void TearDownTestSuite() {
    Free(a_, zones_);
    Free(a_, base_);
    Free(a_, rel_);
  }

  // Runs a table over steps steps with value base + 10 s in step s and
  // returns its file name.
  std::string Run(int statcode, int precision, int steps, bool whole_grid,
                  std::vector<int> list = {}) {
    const std::string file = diag_.dir() / ("table_" + std::to_string(statcode) + ".txt");
    std::vector<zone_record> copy = z_.table;
    list.insert(list.begin(), 0);
    int error = -1;
    zonalstatistic s(error, &diag_.log(), rel_.cells, kRelRows, rel_.ncols, copy.data(),
                     z_.zone_count(), statcode, precision, file, nullptr,
                     static_cast<int>(list.size()) - 1, list.data());
    EXPECT_EQ(error, 0);
    s.WriteHeader("dem", "(default)", nullptr, 0);
    test_grid values{a_.matrix(1, base_.nrows, 1, base_.ncols, base_.nrows), base_.nrows,
                     base_.ncols};
    for (int step = 1; step <= steps; ++step) {
      for (int r = 1; r <= base_.nrows; ++r)
        for (int c = 1; c <= base_.ncols; ++c)
          values.cells[r][c] = base_.cells[r][c] == kNodata ? kNodata : base_.cells[r][c] + 10.0 * step;
      s.BeginStep();
      AddStep(s, values, zones_, z_, whole_grid);
      s.EndStep(2001, 1, 1 + (step - 1) / 24, (step - 1) % 24 + 1);
    }
    s.Release();
    Free(a_, values);
    return file;
  }

  // Rows beyond this one lie outside the relative-area grid (factor 1).
  static constexpr int kRelRows = 120;
  static inline allocator a_;
  static inline test_grid zones_, base_, rel_;
  static inline zone_context z_;
  diag_capture diag_;
};

TEST_F(Huagrahuma, TablesMatchIndependentMeans) {
  if (!HaveProgram("python3")) GTEST_SKIP() << "python3 not installed";
  struct run_case {
    int statcode;
    int precision;
    int steps;
    bool whole_grid;
    std::vector<int> list;
  };
  const std::vector<run_case> cases = {
      {2001, 3, 30, false, {}},     // every zone, every step
      {2003, 4, 32, true, {}},      // means over three steps; two steps left over
      {4003, 2, 31, false, {}},     // sums over three steps
      {1002, 5, 9, true, {}},       // total only, mean
      {3004, 3, 12, false, {}},     // total only, sum
      {5002, 3, 10, true, {1, 3}},  // listed zones, mean
      {6001, 99, 5, false, {2}},    // listed zone, sum, six significant digits
      {7002, 2, 6, true, {1, 2}},   // mode 7: total only, sum
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("statcode " + std::to_string(c.statcode));
    const std::string file = Run(c.statcode, c.precision, c.steps, c.whole_grid, c.list);
    std::string list;
    for (int code : c.list) list += (list.empty() ? "" : ",") + std::to_string(code);
    const auto check = RunShell(
        "python3 '" + DataPath("core/zonestat/zone_means.py") + "' --table '" + file +
        "' --zones '" + DataPath("core/zonestat/subbasins.asc") + "' --values '" +
        DataPath("core/zonestat/dem_holes.asc") + "' --relarea '" +
        DataPath("core/zonestat/relarea.asc") + "' --rel-rows " + std::to_string(kRelRows) +
        " --statcode " + std::to_string(c.statcode) + " --precision " +
        std::to_string(c.precision) + " --steps " + std::to_string(c.steps) +
        " --title 'dem_submodel:(default)' --list '" + list + "'");
    EXPECT_EQ(check.exit_code, 0) << check.output;
    const int n = c.statcode % 1000;
    EXPECT_EQ(check.output, "ok " + std::to_string(c.steps / n) + "\n");
  }
}

// The grid sweep runs in row bands with their own partial sums: any thread
// count gives the same sums, bit for bit, and so the same table.
TEST(ZonalStatisticThreads, OneAndEightThreadsGiveTheSameTable) {
  allocator a;
  const int nrows = 700, ncols = 900;
  test_grid zones{a.matrix(1, nrows, 1, ncols, nrows), nrows, ncols};
  test_grid values{a.matrix(1, nrows, 1, ncols, nrows), nrows, ncols};
  test_grid rel{a.matrix(1, nrows, 1, ncols, nrows), nrows, ncols};
  for (int r = 1; r <= nrows; ++r)
    for (int c = 1; c <= ncols; ++c) {
      const bool outside = c < 1 + r % 17 || c > ncols - r % 23;
      zones.cells[r][c] = outside ? kNodata : 10 + (r / 40) * 25 + c / 40;
      values.cells[r][c] = (r * 7919 + c * 104729) % 1000 == 0 ? kNodata
                                                                 : 1e3 * std::sin(0.001 * r * c) + 0.1 * c;
      rel.cells[r][c] = 0.8 + 1e-4 * ((r * 31 + c * 17) % 4001);
    }
  zone_context z = MakeZones(zones);
  ASSERT_GT(z.zone_count(), 300);

  const int saved = omp_get_max_threads();
  std::vector<std::string> tables;
  std::vector<std::vector<double>> sums;
  diag_capture diag;
  for (int threads : {1, 8}) {
    omp_set_num_threads(threads);
    std::vector<zone_record> copy = z.table;
    int error = -1;
    const std::string file = diag.dir() / ("threads_" + std::to_string(threads) + ".txt");
    zonalstatistic s(error, &diag.log(), rel.cells, nrows, ncols, copy.data(), z.zone_count(),
                     2001, 99, file, nullptr, 0, nullptr);
    s.WriteHeader("field", "(default)", nullptr, 0);
    s.BeginStep();
    s.AddGrid(values.cells, zones.cells, kNodata, z.code_index.data(), z.ranges.data(), 1, nrows);
    std::vector<double> raw;
    for (const auto& e : copy) raw.insert(raw.end(), {e.weighted_cells, e.cell_count, e.second_weighted_cells});
    sums.push_back(raw);
    s.EndStep(2001, 1, 1, 1);
    s.Release();
    tables.push_back(ReadFile(file));
  }
  omp_set_num_threads(saved);
  EXPECT_EQ(sums[0], sums[1]);
  EXPECT_EQ(tables[0], tables[1]);

  // And the sweep adds what the cell-by-cell pass adds, to round-off.
  std::vector<zone_record> cellwise = z.table;
  int error = -1;
  zonalstatistic s(error, &diag.log(), rel.cells, nrows, ncols, cellwise.data(), z.zone_count(),
                   2001, 99, diag.dir() / "cellwise.txt", nullptr, 0, nullptr);
  s.BeginStep();
  AddCells(s, values, zones, z);
  for (std::size_t i = 0; i < cellwise.size(); ++i) {
    const double* want = &cellwise[i].weighted_cells;
    EXPECT_EQ(sums[0][3 * i], want[0]) << "zone " << i;
    EXPECT_NEAR(sums[0][3 * i + 1], cellwise[i].cell_count, 1e-9 * (1 + std::fabs(cellwise[i].cell_count)));
    EXPECT_NEAR(sums[0][3 * i + 2], cellwise[i].second_weighted_cells, 1e-9 * cellwise[i].second_weighted_cells);
  }
  s.Release();
  EXPECT_EQ(Lines(diag.dir() / "threads_1.txt").size(), 4u);
  Free(a, zones);
  Free(a, values);
  Free(a, rel);
}

// ---------------------------------------------------------------------------
// Line buffer: its capacity, the flush when it is full and at the end.

struct single_zone {
  std::vector<zone_record> table = std::vector<zone_record>(2);
  single_zone() {
    table[1].code = 1;
    table[1].area_share = 1;
  }
};

TEST(ZonalStatisticBuffer, CapacityFollowsTheColumns) {
  diag_capture diag;
  std::vector<zone_record> zones(501);
  for (int i = 1; i <= 500; ++i) zones[i].code = i;
  const int list[] = {0, 1, 2};
  struct capacity_case {
    int statcode;
    int zone_count;
    unsigned long lines;
  };
  for (const auto& c : std::vector<capacity_case>{
           {1001, 500, 43690},              // total only
           {3005, 3, 43690},                // total only
           {2001, 3, 2097152 / (8 * 4 + 32)},      // three zones and the total
           {4001, 500, 2097152 / (8 * 501 + 32)},  // 519 lines
           {5001, 500, 2097152 / (8 * 3 + 32)},    // two listed zones and the total
           {7001, 500, 2097152 / (8 * 3 + 32)},    // sized as the listed modes
       }) {
    SCOPED_TRACE(c.statcode);
    int error = -1;
    zonalstatistic s(error, &diag.log(), nullptr, 0, 0, zones.data(), c.zone_count, c.statcode,
                     2, diag.dir() / "cap.txt", nullptr, 2, list);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(s.LineCapacity(), c.lines);
    s.Release();
  }
}

// A total-only table is appended to its file as soon as its 43690th line is
// complete; what is left is written when the table is released.
TEST(ZonalStatisticBuffer, FullBufferIsAppendedAndTheRestAtRelease) {
  diag_capture diag;
  single_zone z;
  const std::string file = diag.dir() / "long.txt";
  int error = -1;
  zonalstatistic s(error, &diag.log(), nullptr, 0, 0, z.table.data(), 1, 1001, 2, file, nullptr,
                   0, nullptr);
  s.WriteHeader("q", "routing", nullptr, 0);
  // The line memory grows with the lines: none before the first, a little
  // for a day of hours, never more than the budget's lines (a line holds
  // the date and three doubles, the unused index 0 among them).
  EXPECT_EQ(s.BufferBytes(), 0u);
  const std::size_t line_bytes = 4 * sizeof(long) + 3 * sizeof(double);
  const long total_steps = 2 * kTotalOnlyLineCapacity + 7;
  for (long step = 1; step <= total_steps; ++step) {
    s.BeginStep();
    s.AddValue(1, 1, 1, static_cast<double>(step % 1000), 1.0);
    s.EndStep(2000 + step / 8760, 1, 1, 1);
    if (step == 24) {
      EXPECT_LE(s.BufferBytes(), 32 * line_bytes);
    }
    EXPECT_LE(s.BufferBytes(), kTotalOnlyLineCapacity * line_bytes);
    if (step == kTotalOnlyLineCapacity - 1) {
      EXPECT_EQ(LineCount(file), 3);
    }
    if (step == kTotalOnlyLineCapacity) {
      EXPECT_EQ(LineCount(file), 3 + kTotalOnlyLineCapacity);
      EXPECT_EQ(s.LinesBuffered(), 0u);
    }
  }
  s.Release();
  const std::vector<std::string> lines = Lines(file);
  ASSERT_EQ(static_cast<long>(lines.size()), 3 + total_steps);
  for (long step : {1L, kTotalOnlyLineCapacity, kTotalOnlyLineCapacity + 1, total_steps}) {
    std::ostringstream want;
    want << 2000 + step / 8760 << "\t 1\t 1\t 1\t" << step % 1000 << ".00";
    EXPECT_EQ(lines[2 + step], want.str());
  }
  // (1 value · 8 + 32) bytes · 43690 lines, twice.
  EXPECT_EQ(diag.Find(kDebug, "write " + file + "(1747600 of 2097152 buffer-bytes)").size(), 2u);
  EXPECT_EQ(diag.Find(kDebug, "write " + file + "(280 of 2097152 buffer-bytes)").size(), 1u);
}

// A table of many zones outgrows its buffer after 519 lines; the file is
// complete after the release, every zone column in place.
TEST(ZonalStatisticBuffer, WideTableIsCompleteAfterTheRun) {
  diag_capture diag;
  const int zone_count = 500;
  std::vector<zone_record> zones(zone_count + 1);
  for (int i = 1; i <= zone_count; ++i) {
    zones[i].code = 100 + i;
    zones[i].area_share = 1.0 / zone_count;
  }
  const std::string file = diag.dir() / "wide.txt";
  int error = -1;
  zonalstatistic s(error, &diag.log(), nullptr, 0, 0, zones.data(), zone_count, 2001, 1, file,
                   nullptr, 0, nullptr);
  s.WriteHeader("wide", "test", nullptr, 0);
  const int steps = 1200;
  for (int step = 1; step <= steps; ++step) {
    s.BeginStep();
    for (int i = 1; i <= zone_count; ++i) s.AddValue(1, i, i, step + 0.1 * (i % 7), 1.0);
    s.EndStep(2001, 1, 1, step % 24 + 1);
  }
  s.Release();
  const std::vector<std::string> lines = Lines(file);
  ASSERT_EQ(lines.size(), 3u + steps);
  for (int step : {1, 519, 520, 1038, steps}) {
    std::istringstream fields(lines[2 + step]);
    std::vector<std::string> f;
    for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
    ASSERT_EQ(f.size(), 4u + zone_count + 1) << "step " << step;
    for (int i : {1, 7, 250, 500}) {
      std::ostringstream want;
      want.setf(std::ios::fixed);
      want.precision(1);
      want << step + 0.1 * (i % 7);
      EXPECT_EQ(f[3 + i], want.str()) << "step " << step << " zone " << i;
    }
  }
}

// ---------------------------------------------------------------------------
// Aggregation edge cases on one zone of one cell.

TEST(ZonalStatisticSteps, IntervalsAndUnfinishedSteps) {
  struct steps_case {
    int statcode;
    int steps;
    std::vector<std::string> lines;  // data lines (values only)
  };
  // Step s adds value s: means over three steps 2 and 5, sums 6 and 15; the
  // seventh and eighth steps never make a line; N = 0 never completes one.
  for (const auto& c : std::vector<steps_case>{{2003, 8, {"2.000\t2.000", "5.000\t5.000"}},
                                               {4003, 8, {"6.000\t6.000", "15.000\t15.000"}},
                                               {1003, 8, {"2.000", "5.000"}},
                                               {3003, 8, {"6.000", "15.000"}},
                                               {2000, 5, {}}}) {
    SCOPED_TRACE(c.statcode);
    diag_capture diag;
    single_zone z;
    const std::string file = diag.dir() / "steps.txt";
    int error = -1;
    zonalstatistic s(error, &diag.log(), nullptr, 0, 0, z.table.data(), 1, c.statcode, 3, file,
                     nullptr, 0, nullptr);
    s.WriteHeader("x", "m", nullptr, 0);
    for (int step = 1; step <= c.steps; ++step) {
      s.BeginStep();
      s.AddValue(1, 1, 1, step, 1.0);
      s.EndStep(2001, 1, 1, step);
    }
    s.Release();
    const std::vector<std::string> lines = Lines(file);
    ASSERT_EQ(lines.size(), 3 + c.lines.size());
    for (std::size_t k = 0; k < c.lines.size(); ++k) {
      const int hour = static_cast<int>(3 * (k + 1));
      const std::string date = std::string("2001\t 1\t 1\t") + (hour < 10 ? " " : "") + std::to_string(hour);
      EXPECT_EQ(lines[3 + k], date + "\t" + c.lines[k]);
    }
  }
}

// ---------------------------------------------------------------------------
// Inactive tables, the registry and the failures.

TEST(ZonalStatistic, InactiveTableWritesAndRegistersNothing) {
  for (int statcode : {0, 1000}) {
    diag_capture diag;
    single_zone z;
    z.table[1].weighted_cells = 5;
    std::vector<statistics_registry> registry(kStatisticsRegistryRecords);
    int error = -1;
    const std::string file = diag.dir() / "none.txt";
    zonalstatistic s(error, &diag.log(), nullptr, 0, 0, z.table.data(), 1, statcode, 2, file,
                     nullptr, 0, nullptr);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(s.Initialised(), 1);
    EXPECT_FALSE(s.Active());
    EXPECT_EQ(s.WriteHeader("x", "m", registry.data(), kStatisticsRegistryCapacity), -1);
    s.BeginStep();
    s.AddValue(1, 1, 1, 3.0, 1.0);
    s.EndStep(2001, 1, 1, 1);
    s.Release();
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(registry[0].current_values, nullptr);
    EXPECT_EQ(z.table[1].weighted_cells, 5);
  }
}

TEST(ZonalStatistic, RegistryHoldsLiveDescriptor) {
  diag_capture diag;
  std::vector<zone_record> zones(3);
  zones[1] = {0, 0, 4, 0.25, 0};
  zones[2] = {0, 0, 9, 0.75, 0};
  std::vector<statistics_registry> registry(kStatisticsRegistryRecords);
  double taken = 0;
  registry[0].current_values = &taken;  // an earlier table

  int error = -1;
  std::vector<zone_record> copy_a = zones, copy_b = zones;
  zonalstatistic a(error, &diag.log(), nullptr, 0, 0, copy_a.data(), 2, 2001, 2,
                   diag.dir() / "a.txt", nullptr, 0, nullptr);
  zonalstatistic b(error, &diag.log(), nullptr, 0, 0, copy_b.data(), 2, 2001, 2,
                   diag.dir() / "b.txt", nullptr, 0, nullptr);
  EXPECT_EQ(a.WriteHeader("snow", "snow_module", registry.data(), 2), 1);
  // No free record below the capacity: the table is still written.
  EXPECT_EQ(b.WriteHeader("rain", "meteo", registry.data(), 2), -1);
  EXPECT_EQ(LineCount(diag.dir() / "b.txt"), 3);
  EXPECT_EQ(registry[2].current_values, nullptr);

  const statistics_registry& r = registry[1];
  EXPECT_EQ(r.column_count, 3);
  EXPECT_STREQ(r.title, "snow_submodel:snow_module");
  EXPECT_EQ(r.zone_codes[1], 4);
  EXPECT_EQ(r.zone_codes[2], 9);
  EXPECT_EQ(r.zone_codes[3], 0);
  EXPECT_EQ(r.area_shares[1], 0.25);
  EXPECT_EQ(r.area_shares[2], 0.75);
  EXPECT_EQ(r.area_shares[3], 1.0);

  a.BeginStep();
  a.AddValue(1, 1, 1, 2.0, 1.0);
  a.AddValue(1, 2, 2, 6.0, 1.0);
  a.AddValue(1, 3, 2, 8.0, 1.0);
  a.EndStep(2003, 4, 5, 6);
  // Values through the record are current; its date words keep their state
  // at registration, the object's own descriptor has the date.
  EXPECT_EQ(r.current_values[1], 2.0);
  EXPECT_EQ(r.current_values[2], 7.0);
  EXPECT_DOUBLE_EQ(r.current_values[3], 16.0 / 3.0);
  EXPECT_EQ(r.year, 0);
  EXPECT_EQ(a.Descriptor().year, 2003);
  EXPECT_EQ(a.Descriptor().hour, 6);
  a.Release();
  b.Release();
}

TEST(ZonalStatistic, OutputListMustNameZonesInTableOrder) {
  std::vector<zone_record> zones(4);
  zones[1].code = 3;
  zones[2].code = 5;
  zones[3].code = 7;
  struct list_case {
    std::vector<int> codes;
    int missing;  // 0: accepted
    int number;   // its place in the list
  };
  for (const auto& c : std::vector<list_case>{{{3, 7}, 0, 0},
                                              {{5}, 0, 0},
                                              {{3, 5, 7, 8, 9}, 0, 0},  // cut to the zone count
                                              {{7, 3}, 3, 2},
                                              {{4}, 4, 1},
                                              {{7, 5}, 5, 2},  // out of table order
                                              {{3, 3}, 3, 2}}) {
    diag_capture diag;
    std::vector<int> list = c.codes;
    list.insert(list.begin(), 0);
    std::vector<zone_record> copy = zones;
    int error = -1;
    zonalstatistic s(error, &diag.log(), nullptr, 0, 0, copy.data(), 3, 5001, 2,
                     diag.dir() / "list.txt", nullptr, static_cast<int>(c.codes.size()),
                     list.data());
    // The table, the code's place in the list and the codes it could name.
    const std::string message = "\n\n ------ error ------\n\n there is a code in the output list "
                                "which no zone exists for (" + std::to_string(c.missing) +
                                ")\n the statistics table " + diag.dir() / "list.txt" +
                                ": the code is number " + std::to_string(c.number) +
                                " of [output_list]; its zones are 3, 5, 7 (listed codes must rise)";
    if (c.missing == 0) {
      EXPECT_EQ(error, 0);
      EXPECT_EQ(s.Initialised(), 1);
      EXPECT_EQ(s.OutputListLength(), std::min<int>(3, static_cast<int>(c.codes.size())));
    } else {
      EXPECT_EQ(error, 1);
      EXPECT_EQ(s.Initialised(), 0);
      EXPECT_TRUE(diag.Has(kFatal, message)) << "list starting " << c.codes[0];
      EXPECT_EQ(s.WriteHeader("x", "m", nullptr, 0), -1);
      EXPECT_FALSE(std::filesystem::exists(diag.dir() / "list.txt"));
    }
    s.Release();
  }
}

TEST(ZonalStatistic, FileFailuresAreFatal) {
  diag_capture diag;
  single_zone z;
  int error = -1;
  // The output directory is prefixed without a separator.
  const std::string missing_dir = diag.dir() / "no_such_dir/";
  zonalstatistic unopened(error, &diag.log(), nullptr, 0, 0, z.table.data(), 1, 2001, 2, "t.txt",
                          missing_dir.c_str(), 0, nullptr);
  EXPECT_EQ(unopened.FileName(), missing_dir + "t.txt");
  EXPECT_EQ(ThrownCode([&] { unopened.WriteHeader("x", "m", nullptr, 0); }), 15);
  EXPECT_TRUE(diag.Has(kFatal, "output directory " + (diag.dir() / "no_such_dir") +
                                  " does not exist (creating " + missing_dir + "t.txt)"));
  // Any other failure, here a folder in the file's place, names the file.
  std::filesystem::create_directory(diag.dir() / "taken.txt");
  zonalstatistic taken(error, &diag.log(), nullptr, 0, 0, z.table.data(), 1, 2001, 2, "taken.txt",
                       (diag.dir() / "").c_str(), 0, nullptr);
  EXPECT_EQ(ThrownCode([&] { taken.WriteHeader("x", "m", nullptr, 0); }), 15);
  EXPECT_TRUE(diag.Has(kFatal, "error opening \n" + (diag.dir() / "taken.txt")));

  if (std::filesystem::exists("/dev/full")) {
    // Writes to /dev/full fail: the table is not reported as written.
    zonalstatistic full(error, &diag.log(), nullptr, 0, 0, z.table.data(), 1, 2001, 2,
                        "/dev/full", "ignored/", 0, nullptr);
    EXPECT_EQ(full.FileName(), "/dev/full");
    EXPECT_EQ(ThrownCode([&] { full.WriteHeader("x", "m", nullptr, 0); }), 16);
    EXPECT_TRUE(diag.Has(kFatal, "cannot close /dev/full"));
    full.BeginStep();
    full.AddValue(1, 1, 1, 1.0, 1.0);
    full.EndStep(2001, 1, 1, 1);
    EXPECT_EQ(ThrownCode([&] { full.FlushLines(); }), 16);
    // The line left the buffer: a later write never appends it twice.
    EXPECT_EQ(full.LinesBuffered(), 0u);
    // While an output_failure_scope is open the failure is recorded and the
    // call returns, so that the next output is still written.
    full.BeginStep();
    full.AddValue(1, 1, 1, 1.0, 1.0);
    full.EndStep(2001, 1, 1, 2);
    output_failure_scope scope;
    EXPECT_EQ(ThrownCode([&] { full.FlushLines(); }), -1);
    ASSERT_EQ(scope.Failures().size(), 1u);
    EXPECT_EQ(scope.Failures()[0].file_name, "/dev/full");
    EXPECT_EQ(scope.Failures()[0].code, 16);
    EXPECT_EQ(full.LinesBuffered(), 0u);
  }
}

}  // namespace
}  // namespace tavro
