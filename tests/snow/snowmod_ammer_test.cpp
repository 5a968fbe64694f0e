// Program test of the static glaciers and the permafrost on the Upper Ammer
// basin (tests/data/snow/ammer_glacier.ctl, June and July 2013, with the
// grids, stations and land-use table of examples/ammer). The ice is invented:
// the test marks every catchment cell above 1,900 m as ice (175 cells in
// subbasins 2 and 3) and gives those cells a thaw coefficient of 0.1 m per
// sqrt(d), every other cell 100. The run goes through the application with
// a snow model that checks the ice melt of every cell and hour.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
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

// What the checking snow model finds, cell by cell and hour by hour.
struct ice_record {
  int steps = 0;
  int ice_cells = 0;           // catchment cells whose "ice_firn" is 1
  long melting = 0;            // cell steps with ice melt
  long bare_warm = 0;          // ice cell steps without snow before and after, above 0 degrees C
  long off_ice = 0;            // ice melt on a cell without ice
  long under_snow = 0;         // ice melt while snow is left after the step's snow melt
  long wrong_bare_melt = 0;    // bare ice above 0 degrees C not melting DDFice (T - T0) / 24
  std::string first_fault;
  // Outflows of the ice, firn and snow storages of subbasins 1..3 after the
  // last step (mm per step over the glacierized part), and its share fG.
  double outflow[3][4] = {};
  double glacier_share[4] = {};
};

// The snow model of the run. On a static-glacier cell of method 1 the
// cell's pack stands for the snow on the glacier, so ice may melt only once
// its solid part is gone after the step's snow melt. On ice that was bare
// at the step start and stays so, the ice melt is the degree-day melt of
// the control file's DDFice 7 mm/(K d) above T0 0 degrees C in an hour.
class ice_checking_snow : public schneemodellklasse {
 public:
  ice_checking_snow(ice_record& record, int& error, const shared_run_values& values,
                    statistics_registry* registry, int capacity)
      : schneemodellklasse(error, values, registry, capacity), record_(record) {}

  void RunStep(long hour, long day, long month, long year) override {
    const grid ice = Grid("ice_firn");
    const grid solid = Grid("snowstorage_solid");
    const grid total = Grid("snow_storage_total");
    const grid melt = Grid("melt_from_ice");
    // The temperature the snow model melts with: corrected where there is a
    // correction.
    const grid temperature =
        Grid(FindGrid("corr_temperature", false) > 0 ? "corr_temperature" : kGridTemperature);
    if (before_.empty()) {
      before_.assign(static_cast<std::size_t>((Nrows() + 1) * (Ncols() + 1)), 0.0);
      for (int r = FirstRow(); r <= LastRow(); ++r)
        for (int c = 1; c <= Ncols(); ++c)
          if (Inside(r, c) && ice[r][c] == 1) ++record_.ice_cells;
    }
    for (int r = FirstRow(); r <= LastRow(); ++r)
      for (int c = 1; c <= Ncols(); ++c)
        if (Inside(r, c)) before_[Index(r, c)] = total[r][c];
    schneemodellklasse::RunStep(hour, day, month, year);
    ++record_.steps;
    for (int j = 1; j <= 3 && j < static_cast<int>(GlacierShares().size()); ++j) {
      const subbasin_glacier_share& s = GlacierShares()[static_cast<std::size_t>(j)];
      const double all = s.glacier_fraction_sum + s.free_fraction_sum;
      record_.glacier_share[j] = all > 0 ? s.glacier_fraction_sum / all : 0;
      for (int k = 0; k < 3; ++k)
        record_.outflow[k][j] = StorageOutflows(k)[static_cast<std::size_t>(j)];
    }
    for (int r = FirstRow(); r <= LastRow(); ++r)
      for (int c = 1; c <= Ncols(); ++c) {
        if (!Inside(r, c)) continue;
        const bool on_ice = ice[r][c] == 1;
        const double m = melt[r][c];
        if (m > 0) {
          ++record_.melting;
          if (!on_ice) Fault(record_.off_ice, r, c, "ice melt off the ice");
          if (solid[r][c] > 0) Fault(record_.under_snow, r, c, "ice melt under snow");
        }
        const double t = temperature[r][c];
        if (on_ice && before_[Index(r, c)] == 0 && total[r][c] == 0 && t > 0) {
          ++record_.bare_warm;
          if (std::fabs(m - 7 * t / 24) > 1e-12)
            Fault(record_.wrong_bare_melt, r, c,
                  "bare ice melt " + std::to_string(m) + " mm at " + std::to_string(t) + " C");
        }
      }
  }

 private:
  grid Grid(const char* name) { return GridStore()->operator[](FindGrid(name, false)).data; }
  bool Inside(int r, int c) const { return ZoneGrid()[r][c] != NodataValue(); }
  std::size_t Index(int r, int c) const { return static_cast<std::size_t>(r * (Ncols() + 1) + c); }
  void Fault(long& count, int r, int c, const std::string& what) {
    if (count++ == 0 && record_.first_fault.empty())
      record_.first_fault = what + " at (" + std::to_string(r) + ", " + std::to_string(c) +
                            "), step " + std::to_string(record_.steps);
  }

  ice_record& record_;
  std::vector<double> before_;  // the pack at the step start, mm
};

using ice_checking_factory = test::snow_model_factory<ice_checking_snow, ice_record>;

using test::ascii_grid;
using test::Example;
using test::ReadAsciiGrid;
using test::WriteAsciiGrid;

// The hourly rows of a statistics table: the values of the zone columns.
std::vector<std::vector<double>> TableRows(const std::string& path) {
  std::vector<std::vector<double>> rows;
  std::istringstream in(test::ReadFile(path));
  std::string line;
  for (int i = 0; i < 3 && std::getline(in, line); ++i) {
  }
  while (std::getline(in, line)) {
    std::istringstream values(line);
    double v = 0;
    std::vector<double> row;
    for (int i = 0; i < 4 && values >> v; ++i) {
    }
    while (values >> v) row.push_back(v);
    if (!row.empty()) rows.push_back(row);
  }
  return rows;
}

TEST(SnowAmmerGlacier, IceMeltsOnTheIceCellsAndRunsOffFromTheirSubbasins) {
  test::diag_capture cap;
  const std::filesystem::path d = cap.dir().path();
  for (const char* file : {"dem.asc", "subbasins.asc", "landcover.asc", "landuse_table.txt",
                           "precipitation_stations.txt", "temperature_stations.txt",
                           "humidity_stations.txt", "radiation_stations.txt",
                           "wind_stations.txt"})
    std::filesystem::copy_file(Example(std::string("ammer/") + file), d / file);
  std::filesystem::copy_file(test::DataPath("snow/ammer_glacier.ctl"), d / "ammer_glacier.ctl");
  std::filesystem::create_directory(d / "output");
  const ascii_grid dem = ReadAsciiGrid((d / "dem.asc").string());
  const ascii_grid basins = ReadAsciiGrid((d / "subbasins.asc").string());
  auto inside = [&](std::size_t r, std::size_t c) { return basins.cells[r][c] != -9999; };
  auto ice = [&](std::size_t r, std::size_t c) { return inside(r, c) && dem.cells[r][c] > 1900; };
  WriteAsciiGrid((d / "ice_firn.asc").string(), dem, [&](std::size_t r, std::size_t c) {
    return std::string(ice(r, c) ? "1" : "-9999");
  });
  WriteAsciiGrid((d / "thaw_coeff.asc").string(), dem, [&](std::size_t r, std::size_t c) {
    return std::string(ice(r, c) ? "0.1" : inside(r, c) ? "100" : "-9999");
  });
  WriteAsciiGrid((d / "thaw_depth.asc").string(), dem, [&](std::size_t r, std::size_t c) {
    return std::string(inside(r, c) ? "0" : "-9999");
  });
  int ice_cells[4] = {0, 0, 0, 0};
  for (std::size_t r = 0; r < dem.cells.size(); ++r)
    for (std::size_t c = 0; c < dem.cells[r].size(); ++c)
      if (ice(r, c)) ++ice_cells[static_cast<int>(basins.cells[r][c])];
  ASSERT_EQ(ice_cells[1] + ice_cells[2] + ice_cells[3], 175);
  ASSERT_EQ(ice_cells[1], 0);

  ice_record record;
  {
    ice_checking_factory factory(record);
    ASSERT_EQ(test::RunApplicationIn(d, "ammer_glacier.ctl", cap.log(), factory), 0);
  }
  // Every hour of June and July, every cell.
  EXPECT_EQ(record.steps, 61 * 24);
  EXPECT_EQ(record.ice_cells, 175);
  EXPECT_TRUE(record.first_fault.empty()) << record.first_fault;
  EXPECT_EQ(record.off_ice, 0);
  EXPECT_EQ(record.under_snow, 0);
  EXPECT_EQ(record.wrong_bare_melt, 0);
  EXPECT_GT(record.melting, 0);
  EXPECT_GT(record.bare_warm, 0);
  std::cout << "Ammer ice: " << record.melting << " cell steps with ice melt, " << record.bare_warm
            << " on bare ice above 0 C\n";

  // Ice melts on every ice cell in the summer and nowhere else.
  const ascii_grid melt = ReadAsciiGrid((d / "output/ice_melt.sum").string());
  int melting = 0;
  for (std::size_t r = 0; r < melt.cells.size(); ++r)
    for (std::size_t c = 0; c < melt.cells[r].size(); ++c) {
      if (!inside(r, c)) continue;
      if (ice(r, c)) {
        EXPECT_GT(melt.cells[r][c], 0) << r << " " << c;
        ++melting;
      } else {
        EXPECT_EQ(melt.cells[r][c], 0) << r << " " << c;
      }
    }
  EXPECT_EQ(melting, 175);

  // The glacier runoff of subbasins 2 and 3 is what their storages took in,
  // less what they still hold: for a linear storage of constant k the sum
  // of the outflows is the sum of the inflows less a/(1 - a) times the last
  // outflow, a = exp(-1/k) (k 5 steps for ice, 10 for the snow on the ice,
  // whose pack's outflow the soil does not take; no firn). The storages
  // start empty and hold depths over the glacierized share fG.
  const auto runoff = TableRows((d / "output/qglac.stat").string());
  const auto ice_in = TableRows((d / "output/qice.stat").string());
  const auto snow_in = TableRows((d / "output/qglac_qsgl_.stat").string());
  ASSERT_EQ(runoff.size(), 61u * 24u);
  ASSERT_EQ(ice_in.size(), runoff.size());
  ASSERT_EQ(snow_in.size(), runoff.size());
  const double a_ice = std::exp(-1.0 / 5);
  const double a_snow = std::exp(-1.0 / 10);
  for (int j = 0; j < 3; ++j) {
    double out = 0;
    double in = 0;
    double snow = 0;
    for (std::size_t t = 0; t < runoff.size(); ++t) {
      out += runoff[t][static_cast<std::size_t>(j)];
      in += ice_in[t][static_cast<std::size_t>(j)] + snow_in[t][static_cast<std::size_t>(j)];
      snow += snow_in[t][static_cast<std::size_t>(j)];
    }
    if (j == 0) {
      EXPECT_EQ(out, 0.0);  // subbasin 1 has no ice
      continue;
    }
    EXPECT_GT(out, 1.0) << j + 1;
    EXPECT_GT(snow, 0.0) << j + 1;
    const double held = record.glacier_share[j + 1] *
                        (a_ice / (1 - a_ice) * record.outflow[0][j + 1] +
                         a_snow / (1 - a_snow) * record.outflow[2][j + 1]);
    // Five decimals per value over 1464 hours.
    EXPECT_NEAR(out + held, in, 0.03) << j + 1;
  }
  EXPECT_TRUE(std::filesystem::exists(d / "output/qglac_qsgl_.stat"));

  // Thaw depth at the run end: at most 0.1 sqrt(61 d) on the ice cells.
  const auto thaw = TableRows((d / "output/thaw.stat").string());
  EXPECT_EQ(thaw.size(), 61u * 24u);
  const ascii_grid depth = ReadAsciiGrid((d / "output/thaw_depth.asc").string());
  for (std::size_t r = 0; r < depth.cells.size(); ++r)
    for (std::size_t c = 0; c < depth.cells[r].size(); ++c)
      if (ice(r, c)) {
        EXPECT_GE(depth.cells[r][c], 0);
        EXPECT_LE(depth.cells[r][c], 0.1 * std::sqrt(61.0) + 1e-6);
      }
}

}  // namespace
}  // namespace tavro
