// Program tests of the dynamic glaciers on the Upper Ammer basin
// (tests/data/snow/ammer_dynamic_glacier.ctl with the grids, stations and
// land-use table of examples/ammer). The glaciers are invented: every
// catchment cell above 1,800 m is glacierized, its code the subbasin's.
// Three SpinUp passes cross 30 June three times: three re-sizings, each
// checked against its invariants. The same basin with the station hours
// stamped 0..23 never ends the evaluation date: the program warns instead.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/gridnames.h"
#include "core/gridstore.h"
#include "core/modapuzr.h"
#include "core/modapuzr_examples_fixture.h"
#include "snow/snowmod.h"
#include "snow/snowmod_ammer_fixture.h"
#include "support/diag_capture.h"
#include "support/test_support.h"

namespace tavro {
namespace {

constexpr int kGlaciers = 3;

// What the checking snow model finds at each re-sizing.
struct resize_record {
  int resizings = 0;
  int evaluations = 0;
  std::vector<std::array<double, kGlaciers>> fraction_sums;  // after each re-sizing
  std::vector<std::array<double, kGlaciers>> target_change;  // cells_to_change
  std::vector<std::array<double, kGlaciers>> placed;         // change of the fraction sum
  double worst_balance_error = 0;  // relative change of a glacier's weighted mass balance
  int glacier_cells = 0;
};

// The snow model of the run: around the re-sizing it sums each glacier's
// fractions, around the mass-balance evaluation its fraction-weighted mass
// balance (before: by the old codes and fractions, after: by the new).
class resize_checking_snow : public schneemodellklasse {
 public:
  resize_checking_snow(resize_record& record, int& error, const shared_run_values& values,
                       statistics_registry* registry, int capacity)
      : schneemodellklasse(error, values, registry, capacity), record_(record) {
    if (error == 0) {
      const grid f = Grid(kGridGlacierizedCells);
      for (int r = 1; r <= Nrows(); ++r)
        for (int c = 1; c <= Ncols(); ++c)
          if (Inside(r, c) && f[r][c] > 0) ++record_.glacier_cells;
    }
  }

  void AdjustGlacierAreas() override {
    const auto before = Sums(Grid(kGridGlacierizedCells), Grid("GlacierCodes"));
    schneemodellklasse::AdjustGlacierAreas();
    const auto after = Sums(Grid(kGridGlacierizedCells), Grid("GlacierCodes"));
    std::array<double, kGlaciers> target{};
    std::array<double, kGlaciers> placed{};
    for (int g = 0; g < kGlaciers; ++g) {
      const int position = Glaciers().PositionOf(g + 1);
      target[g] = position >= 0 ? Glaciers().Record(position).cells_to_change : 0;
      placed[g] = after[g] - before[g];
    }
    ++record_.resizings;
    record_.fraction_sums.push_back(after);
    record_.target_change.push_back(target);
    record_.placed.push_back(placed);
  }

  void EvaluateGlacierMassBalance(int code) override {
    const grid mb = Grid("GlacierMassBalance");
    const auto before = Sums(Grid("GlacierizedCellsOld"), Grid("GlacierCodesOld"), mb);
    schneemodellklasse::EvaluateGlacierMassBalance(code);
    const auto after = Sums(Grid(kGridGlacierizedCells), Grid("GlacierCodes"), mb);
    ++record_.evaluations;
    for (int g = 0; g < kGlaciers; ++g) {
      const double scale = std::max(1.0, std::fabs(before[g]));
      record_.worst_balance_error =
          std::max(record_.worst_balance_error, std::fabs(after[g] - before[g]) / scale);
    }
  }

 private:
  grid Grid(const char* name) { return (*GridStore())[FindGrid(name, false)].data; }
  bool Inside(int r, int c) const { return ZoneGrid()[r][c] != NodataValue(); }
  // Per glacier code 1..3: the sum of fraction (times weight when given).
  std::array<double, kGlaciers> Sums(grid fraction, grid codes, grid weight = nullptr) {
    std::array<double, kGlaciers> s{};
    for (int r = 1; r <= Nrows(); ++r)
      for (int c = 1; c <= Ncols(); ++c) {
        if (!Inside(r, c)) continue;
        const double code = codes[r][c];
        if (code < 1 || code > kGlaciers) continue;
        s[static_cast<int>(code) - 1] += fraction[r][c] * (weight ? weight[r][c] : 1.0);
      }
    return s;
  }

  resize_record& record_;
};

using resize_checking_factory = test::snow_model_factory<resize_checking_snow, resize_record>;

using test::ascii_grid;
using test::Example;
using test::ReadAsciiGrid;
using test::WriteAsciiGrid;

const char* const kStationFiles[] = {"precipitation_stations.txt", "temperature_stations.txt",
                                     "humidity_stations.txt", "radiation_stations.txt",
                                     "wind_stations.txt"};

// Copies the example and the fixture into d and writes the glacier grids;
// returns the glacier cells per subbasin code (index 1..3).
std::array<int, 4> PrepareBasin(const std::filesystem::path& d) {
  for (const char* file : {"dem.asc", "subbasins.asc", "landcover.asc", "landuse_table.txt"})
    std::filesystem::copy_file(Example(std::string("ammer/") + file), d / file);
  for (const char* file : kStationFiles)
    std::filesystem::copy_file(Example(std::string("ammer/") + file), d / file);
  std::filesystem::copy_file(test::DataPath("snow/ammer_dynamic_glacier.ctl"),
                             d / "ammer_dynamic_glacier.ctl");
  std::filesystem::create_directory(d / "output");
  const ascii_grid dem = ReadAsciiGrid((d / "dem.asc").string());
  const ascii_grid basins = ReadAsciiGrid((d / "subbasins.asc").string());
  auto inside = [&](std::size_t r, std::size_t c) { return basins.cells[r][c] != -9999; };
  auto glacier = [&](std::size_t r, std::size_t c) {
    return inside(r, c) && dem.cells[r][c] > 1800;
  };
  WriteAsciiGrid((d / "glacierized.asc").string(), dem, [&](std::size_t r, std::size_t c) {
    return std::string(glacier(r, c) ? "1" : inside(r, c) ? "0" : "-9999");
  });
  WriteAsciiGrid((d / "glacier_codes.asc").string(), dem, [&](std::size_t r, std::size_t c) {
    return glacier(r, c) ? std::to_string(static_cast<int>(basins.cells[r][c])) : "-9999";
  });
  long unit = 0;
  WriteAsciiGrid((d / "units.asc").string(), dem, [&](std::size_t r, std::size_t c) {
    return inside(r, c) ? std::to_string(++unit) : std::string("-9999");
  });
  std::array<int, 4> cells{};
  for (std::size_t r = 0; r < dem.cells.size(); ++r)
    for (std::size_t c = 0; c < dem.cells[r].size(); ++c)
      if (glacier(r, c)) ++cells[static_cast<std::size_t>(basins.cells[r][c])];
  return cells;
}

TEST(SnowAmmerDynamicGlaciers, ThreePassesResizeEveryGlacierWithItsInvariants) {
  test::diag_capture cap;
  const std::filesystem::path d = cap.dir().path();
  const std::array<int, 4> cells = PrepareBasin(d);
  ASSERT_EQ(cells[1], 5);
  ASSERT_EQ(cells[2], 213);
  ASSERT_EQ(cells[3], 312);

  resize_record record;
  {
    resize_checking_factory factory(record);
    ASSERT_EQ(test::RunApplicationIn(d, "ammer_dynamic_glacier.ctl", cap.log(), factory), 0);
  }
  EXPECT_EQ(record.glacier_cells, 530);
  ASSERT_EQ(record.resizings, 3);
  EXPECT_EQ(record.evaluations, 3);
  const bool gave_up = !cap.Find(kWarning, "too many iterations").empty();
  for (int pass = 0; pass < 3; ++pass) {
    std::cout << "pass " << pass + 1 << ": glacier fraction sums (cells)";
    for (int g = 0; g < kGlaciers; ++g) {
      const double target = record.target_change[pass][g];
      const double placed = record.placed[pass][g];
      std::cout << "  " << g + 1 << ": " << record.fraction_sums[pass][g] << " (target change "
                << target << ", placed " << placed << ")";
      if (!gave_up) {
        EXPECT_NEAR(placed, target, 1e-5) << "pass " << pass + 1 << " glacier " << g + 1;
      }
    }
    std::cout << "\n";
  }
  // Three warm days of June before the first evaluation: every glacier
  // lost area.
  for (int g = 0; g < kGlaciers; ++g) EXPECT_LT(record.target_change[0][g], 0) << g + 1;
  EXPECT_LT(record.worst_balance_error, 1e-9);
  EXPECT_TRUE(cap.Find(kWarning, "were not re-sized").empty());
  EXPECT_TRUE(std::filesystem::exists(d / "output/firn_stack.bin"));
}

// The stations stamped 0..23 (each record an hour earlier): with a zero
// shift no step of 30 June passes the day's end, so each pass warns once
// and no glacier changes. Run through the program itself.
TEST(SnowAmmerDynamicGlaciers, StationHoursZeroToTwentyThreeWarnThatNoEvaluationRan) {
  test::scratch_dir dir;
  const std::filesystem::path d = dir.path();
  PrepareBasin(d);
  for (const char* file : kStationFiles) {
    std::istringstream in(test::ReadFile((d / file).string()));
    std::ostringstream out;
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      long year = 0, month = 0, day = 0, hour = 0;
      if (!(words >> year >> month >> day >> hour) || year < 1000) {
        out << line << "\n";
        continue;
      }
      std::string rest;
      std::getline(words, rest);
      out << year << " " << month << " " << day << " " << hour - 1 << rest << "\n";
    }
    test::WriteFile((d / file).string(), out.str());
  }
  std::string control = test::ReadFile((d / "ammer_dynamic_glacier.ctl").string());
  const std::string start = "1       start hour";
  const std::string end = "24      end hour";
  ASSERT_NE(control.find(start), std::string::npos);
  control.replace(control.find(start), start.size(), "0       start hour");
  control.replace(control.find(end), end.size(), "23      end hour");
  test::WriteFile((d / "ammer_dynamic_glacier.ctl").string(), control);

  const test::process_result run =
      test::RunTavro({"ammer_dynamic_glacier.ctl", "-diagfile:diag.xml"}, d);
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const std::string diag = test::ReadFile((d / "diag.xml").string());
  std::size_t warnings = 0;
  for (std::size_t at = diag.find("were not re-sized this year"); at != std::string::npos;
       at = diag.find("were not re-sized this year", at + 1))
    ++warnings;
  EXPECT_EQ(warnings, 3u);  // once per pass
  // The glaciers kept their cells.
  const ascii_grid written = ReadAsciiGrid((d / "output/glacierized.asc").string());
  const ascii_grid given = ReadAsciiGrid((d / "glacierized.asc").string());
  ASSERT_EQ(written.cells.size(), given.cells.size());
  for (std::size_t r = 0; r < given.cells.size(); ++r)
    for (std::size_t c = 0; c < given.cells[r].size(); ++c)
      ASSERT_EQ(written.cells[r][c], given.cells[r][c]) << r << " " << c;
}

}  // namespace
}  // namespace tavro
