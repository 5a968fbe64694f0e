// The interpolation step of input variables on the fixture's 3 x 4 grid
// (cells of 100 m, "CoordX"/"CoordY" as the fixture sets them): IDW by hand,
// cells without a valid value, limits, elevation regression fitted to real
// Colorado stations against an exact-arithmetic Python fit, splines of a
// linear field, the irregular mesh, and 1 against 4 threads.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/diaglog.h"
#include "meteo/meteoint.h"
#include "meteo/meteoint_fixture.h"
#include "meteo/splines.h"

namespace tavro {
namespace {

using test::meteo_fixture;
using test::section_text;

struct station {
  double x, y, z;
};

class step : public ::testing::Test, public meteo_fixture {
 protected:
  // A station file of the stations with one record per row of values,
  // dated hours 1, 2, ... of 1 January 2001.
  std::string Stations(const std::vector<station>& s, const std::vector<std::vector<double>>& values) {
    std::ostringstream out;
    out << "test stations\nYYYY MM DD HH";
    for (const auto& p : s) out << " " << p.z;
    out << "\nYYYY MM DD HH";
    for (const auto& p : s) out << " " << p.x;
    out << "\nYYYY MM DD HH";
    for (const auto& p : s) out << " " << p.y;
    out << "\nnames\n";
    for (std::size_t i = 0; i < values.size(); ++i) {
      out << "2001 1 1 " << i + 1;
      for (double v : values[i]) out << " " << v;
      out << "\n";
    }
    const std::string path = Path("st" + std::to_string(files_++) + ".txt");
    std::ofstream(path) << out.str();
    return path;
  }
  std::unique_ptr<meteointerpol> Variable(const std::string& method, const std::string& file,
                                          const std::string& method_line = "none") {
    section_text s;
    s.method = method;
    s.station_lines = {file};
    s.method_line = method_line;
    s.tail = tail;
    Control(s.Text());
    return Make();
  }
  void Step(meteointerpol& v) {
    const model_date d = test::RecordDate(v);
    if (v.Method() == 10 || v.Method() == 11) v.FitRegressionFromStations(0);
    v.InterpolateStep(d.hour, d.day, d.month, d.year);
    v.ReadNextRecord();
  }
  double X(int r, int c) { return store[4].data[r][c]; }
  double Y(int r, int c) { return store[5].data[r][c]; }
  int Warnings(const std::string& fragment) const {
    int n = 0;
    for (const auto& e : cap.Entries()) n += e.level == kWarning && e.text.find(fragment) != std::string::npos;
    return n;
  }
  std::string tail = section_text{}.tail;
  int files_ = 0;
};

double HandIdw(const std::vector<station>& s, const std::vector<double>& v, double x, double y) {
  double sw = 0, swv = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    double d2 = (s[i].x - x) * (s[i].x - x) + (s[i].y - y) * (s[i].y - y);
    if (d2 <= 0) d2 = 1;
    sw += 1 / d2;
    swv += v[i] / d2;
  }
  return swv / sw;
}

TEST_F(step, IdwGridByHandAndStationOnACellPoint) {
  // Station 1 stands on the point of cell (2, 2).
  const std::vector<station> s{{X(2, 2), Y(2, 2), 0}, {X(2, 2) + 100, Y(2, 2), 0}, {1000, -700, 0}};
  auto v = Variable("1", Stations(s, {{10, 20, 40}}));
  ASSERT_TRUE(v);
  Step(*v);
  const grid g = v->ResultGrid();
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c)
      EXPECT_NEAR(g[r][c], HandIdw(s, {10, 20, 40}, X(r, c), Y(r, c)), 1e-12) << r << "," << c;
  const double far = 1 / (2 * (1000 - X(2, 2)) * (1000 - X(2, 2)));  // station 3: 850 m off in x and y
  EXPECT_NEAR(g[2][2], (10 + 20 * 1e-4 + 40 * far) / (1.0001 + far), 1e-12);
  EXPECT_EQ(v->CellsWithoutValue(), 0);
  // The statistics table got one step of zone means.
  ASSERT_NE(v->Statistics(), nullptr);
}

TEST_F(step, CellsWithoutValueKeepTheirValueOrTakeTheLimitsAndAreCounted) {
  const std::vector<station> s{{X(1, 1), Y(1, 1), 0}, {X(3, 4), Y(3, 4), 0}};
  // Record 2: every station missing; record 3: all equal (shortcut).
  const std::string file = Stations(s, {{4, 8}, {-9999, -9999}, {3.5, -9999}});
  auto v = Variable("1", file);
  ASSERT_TRUE(v);
  v->SetSearchRadiusWarning(1);
  Step(*v);
  std::vector<double> before;
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) before.push_back(v->ResultGrid()[r][c]);
  Step(*v);  // all missing: unchanged, counted, one warning after the loop
  std::size_t i = 0;
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) EXPECT_EQ(v->ResultGrid()[r][c], before[i++]);
  EXPECT_EQ(v->CellsWithoutValue(), kRows * kCols);
  EXPECT_EQ(Warnings("12 cells without a valid interpolated value"), 1);
  Step(*v);  // the shortcut: every cell 3.5, station 1 holds it
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) EXPECT_EQ(v->ResultGrid()[r][c], 3.5);
  EXPECT_EQ(v->StationFile(0).values[1], 3.5);
}

TEST_F(step, NoStationWithinTheDistanceIsPostProcessedAndWarned) {
  // D = 50 m: only cell (1, 1) has its station; L1 = 0 replaces the missing
  // value of the others by L2 = 0.
  tail = "2\n0.5\n50\n0\n1\n0\n0\n1000\n1000\n0\n";
  const std::vector<station> s{{X(1, 1), Y(1, 1), 0}};
  auto v = Variable("1", Stations(s, {{7}, {7}}));
  ASSERT_TRUE(v);
  v->SetSearchRadiusWarning(1);
  Step(*v);
  EXPECT_EQ(v->ResultGrid()[1][1], 7);
  EXPECT_EQ(v->ResultGrid()[3][4], 0);
  EXPECT_EQ(v->CellsWithoutValue(), kRows * kCols - 1);
  EXPECT_EQ(Warnings("no station within the specified search radius!"), kRows * kCols - 1);
  EXPECT_EQ(Warnings("WARNING:  at x="), 0);  // the entry text begins after the level
  std::vector<double> work(3);
  EXPECT_EQ(v->InterpolateAtPoint(work.data(), X(3, 4), Y(3, 4), 0), -1000);
}

TEST_F(step, ElevationRegressionOfColoradoStationsAgainstExactArithmetic) {
  const std::string file = Data("colorado_tmax.txt");
  // Elevations 1000..3750 m over the cells.
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) store[2].data[r][c] = 750 + 250 * ((r - 1) * kCols + c);
  auto v = Variable("10", file, "2000 2500 100 0 50   lower, upper inversion, tolerance, overlap, cluster range");
  ASSERT_TRUE(v);
  for (int record = 1; record <= 2; ++record) {
    Step(*v);
    std::ostringstream points;
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) points << X(r, c) << " " << Y(r, c) << " " << store[2].data[r][c] << "\n";
    test::WriteFile(Path("points.txt"), points.str());
    const auto oracle = test::RunShell("python3 '" + Data("regression_oracle.py") + "' '" + file + "' " +
                                       std::to_string(record) + " 2000 2500 100 '" + Path("points.txt") + "'");
    ASSERT_EQ(oracle.exit_code, 0) << oracle.output;
    SCOPED_TRACE(oracle.output);
    std::istringstream want(oracle.output);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) {
        double w = 0;
        ASSERT_TRUE(want >> w);
        EXPECT_NEAR(v->ResultGrid()[r][c], w, 1e-8) << "record " << record << " cell " << r << "," << c;
      }
  }
}

TEST_F(step, SplineAndBilinearReproduceALinearFieldOnAnAlignedMesh) {
  const auto field = [](double x, double y) { return 2 + 0.03 * x - 0.01 * y; };
  std::vector<station> s;
  std::vector<double> values;
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) {
      s.push_back({X(r, c), Y(r, c), 0});
      values.push_back(field(X(r, c), Y(r, c)));
    }
  const std::string file = Stations(s, {values});
  for (const char* method : {"7", "5"}) {
    SCOPED_TRACE(method);
    auto v = Variable(method, file);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->AnisotropyRatio(), 1);
    Step(*v);
    // Bilinear needs a station above and to the right of a cell's nearest
    // one: the top row and the right column fall back to IDW.
    const bool bilinear = std::string(method) == "5";
    for (int r = bilinear ? 2 : 1; r <= kRows; ++r)
      for (int c = 1; c <= (bilinear ? kCols - 1 : kCols); ++c)
        EXPECT_NEAR(v->ResultGrid()[r][c], field(X(r, c), Y(r, c)), 1e-9) << r << "," << c;
    if (std::string(method) == "7") {
      EXPECT_EQ(v->MeshRows(), kRows);
      EXPECT_EQ(v->MeshCols(), kCols);
    }
    v->ReleaseModule();
  }
  // One station less in a column: the mesh is irregular (70).
  s.pop_back();
  values.pop_back();
  section_text t;
  t.method = "7";
  t.station_lines = {Stations(s, {values})};
  Control(t.Text());
  EXPECT_EQ(ConstructionCode(), kIrregularStationMesh);
  EXPECT_TRUE(FatalNames({"Error converting the station coordinates into a grid"}));
}

TEST_F(step, OneAndFourThreadsGiveTheSameGrid) {
  const std::vector<station> s{{0, 0, 500}, {400, 300, 900}, {-300, 800, 1400}, {900, -200, 700}};
  const std::string file = Stations(s, {{1, 2, 3, 4}});
  std::vector<double> grids[2];
  for (int t = 0; t < 2; ++t) {
    omp_set_num_threads(t == 0 ? 1 : 4);
    auto v = Variable("11", file, "600 1500 100 0 50");
    ASSERT_TRUE(v);
    Step(*v);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) grids[t].push_back(v->ResultGrid()[r][c]);
    v->ReleaseModule();
  }
  omp_set_num_threads(omp_get_num_procs());
  EXPECT_EQ(grids[0], grids[1]);
}

}  // namespace
}  // namespace tavro
