// Program test of the static glaciers and the permafrost on the Upper Ammer
// basin (tests/data/snow/ammer_glacier.ctl, June and July 2013, with the
// grids, stations and land-use table of examples/ammer). The ice is invented:
// the test marks every catchment cell above 1,900 m as ice (175 cells in
// subbasins 2 and 3) and gives those cells a thaw coefficient of 0.1 m per
// sqrt(d), every other cell 100.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace tavro {
namespace {

std::string Example(const std::string& name) { return test::DataPath("../../examples/" + name); }

struct ascii_grid {
  std::vector<std::string> header;  // the six header lines
  std::vector<std::vector<double>> cells;
};

ascii_grid ReadAsciiGrid(const std::string& path) {
  ascii_grid g;
  std::istringstream in(test::ReadFile(path));
  std::string line;
  for (int i = 0; i < 6 && std::getline(in, line); ++i) g.header.push_back(line);
  while (std::getline(in, line)) {
    std::istringstream values(line);
    std::vector<double> row;
    double v = 0;
    while (values >> v) row.push_back(v);
    if (!row.empty()) g.cells.push_back(row);
  }
  return g;
}

void WriteAsciiGrid(const std::string& path, const ascii_grid& shape,
                    const std::function<std::string(std::size_t, std::size_t)>& value) {
  std::ofstream out(path);
  for (const std::string& line : shape.header) out << line << "\n";
  for (std::size_t r = 0; r < shape.cells.size(); ++r) {
    for (std::size_t c = 0; c < shape.cells[r].size(); ++c) out << value(r, c) << " ";
    out << "\n";
  }
}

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
  test::scratch_dir dir;
  const auto& d = dir.path();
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

  const test::process_result run = test::RunTavro({"ammer_glacier.ctl"}, d);
  ASSERT_EQ(run.exit_code, 0) << run.output;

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
  // outflow, a = exp(-1/k) (k 5 steps for ice; no firn, no snow on ice).
  const auto runoff = TableRows((d / "output/qglac.stat").string());
  const auto inflow = TableRows((d / "output/qice.stat").string());
  ASSERT_EQ(runoff.size(), 61u * 24u);
  ASSERT_EQ(inflow.size(), runoff.size());
  const double a = std::exp(-1.0 / 5);
  for (int j = 0; j < 3; ++j) {
    double out = 0;
    double in = 0;
    for (std::size_t t = 0; t < runoff.size(); ++t) {
      out += runoff[t][static_cast<std::size_t>(j)];
      in += inflow[t][static_cast<std::size_t>(j)];
    }
    if (j == 0) {
      EXPECT_EQ(out, 0.0);  // subbasin 1 has no ice
      continue;
    }
    EXPECT_GT(out, 1.0) << j + 1;
    // Five decimals per value over 1464 hours.
    EXPECT_NEAR(out + a / (1 - a) * runoff.back()[static_cast<std::size_t>(j)], in, 0.02) << j + 1;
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
