// The interpolation step of input variables on the fixture's 3 x 4 grid
// (cells of 100 m, "CoordX"/"CoordY" as the fixture sets them): IDW by hand
// and against gdal_grid, cells without a valid value, limits, elevation
// regression fitted to real Colorado stations against an exact-arithmetic
// Python fit, splines and bilinear interpolation of linear fields (also
// residuals plus gradients, also on a turned mesh), the irregular mesh, GIF
// grid lists, scenario tables and monthly grids, response-unit copies, the
// value at a point, and 1 against 4 threads.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "core/diaglog.h"
#include "meteo/meteoint.h"
#include "meteo/meteoint_fixture.h"
#include "meteo/splines.h"
#include "settings/spinup.h"
#include "support/storage_mutation.h"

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
    std::vector<model_date> dates;
    for (std::size_t i = 0; i < values.size(); ++i) dates.push_back(model_date{static_cast<long>(i + 1), 1, 1, 2001});
    return StationsAt(s, dates, values);
  }
  // The same with a date per record.
  std::string StationsAt(const std::vector<station>& s, const std::vector<model_date>& dates,
                         const std::vector<std::vector<double>>& values) {
    std::ostringstream out;
    out << std::setprecision(17) << "test stations\nYYYY MM DD HH";
    for (const auto& p : s) out << " " << p.z;
    out << "\nYYYY MM DD HH";
    for (const auto& p : s) out << " " << p.x;
    out << "\nYYYY MM DD HH";
    for (const auto& p : s) out << " " << p.y;
    out << "\nnames\n";
    for (std::size_t i = 0; i < values.size(); ++i) {
      out << dates[i].year << " " << dates[i].month << " " << dates[i].day << " " << dates[i].hour;
      for (double v : values[i]) out << " " << v;
      out << "\n";
    }
    const std::string path = Path("st" + std::to_string(files_++) + ".txt");
    std::ofstream(path) << out.str();
    return path;
  }
  std::unique_ptr<meteointerpol> Variable(const std::string& method, const std::string& file,
                                          const std::string& method_line = "none") {
    return Variable(method, std::vector<std::string>{file}, method_line);
  }
  std::unique_ptr<meteointerpol> Variable(const std::string& method, const std::vector<std::string>& files,
                                          const std::string& method_line = "none") {
    section_text s;
    s.method = method;
    s.station_lines = files;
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
  EXPECT_EQ(v->InterpolateAtPoint(X(3, 4), Y(3, 4), 0), -1000);
}

// A cell without a value keeps the one it has; where it has none (the first
// record, no carried grid) nodata would reach the modules as a number, so
// the run ends naming variable, file, line and date. A grid carried from a
// storage content file is a value to keep.
TEST_F(step, AFirstRecordWithoutValueEndsTheRunUnlessAGridIsCarried) {
  const std::vector<station> s{{X(1, 1), Y(1, 1), 0}, {X(3, 4), Y(3, 4), 0}};
  struct first_case {
    const char* name;
    const char* method;
    std::string tail;  // w, f, D, slope, ratio, L1..L4, SzenUse
    std::vector<std::vector<double>> records;
    const char* why;
  };
  const std::string open_limits = "2\n0.5\n50000\n0\n1\n-1000\n-1000\n1000\n1000\n0\n";
  const first_case cases[] = {
      {"every station missing", "1", open_limits, {{-9999, -9999}, {4, 8}}, "no station with a valid value"},
      {"no station within the distance, limits let the missing value through", "1",
       "2\n0.5\n50\n0\n1\n-1000\n-1000\n1000\n1000\n0\n", {{4, 8}, {4, 8}},
       "no station with a valid value within the maximum distance"},
      {"regression fitted to no station", "10", open_limits, {{-9999, -9999}, {4, 8}},
       "no elevation regression"},
  };
  for (const first_case& k : cases) {
    SCOPED_TRACE(k.name);
    tail = k.tail;
    const std::string file = Stations(s, k.records);
    {
      auto v = Variable(k.method, file, k.method[1] == '0' ? "1000 1000 100 0 50" : "none");
      ASSERT_TRUE(v);
      int code = 0;
      try {
        Step(*v);
      } catch (int c) {
        code = c;
      }
      EXPECT_EQ(code, kMeteoFileError);
      EXPECT_TRUE(FatalNames({"input variable precipitation", "station data file " + file,
                              "line 6", "1.1.2001 1 h", k.why}))
          ;
      for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) EXPECT_NE(v->ResultGrid()[r][c], -1000.0);
      v->ReleaseModule();
    }
    {
      // The same first record after a restart whose grid carried 2.5 in every cell.
      auto v = Variable(k.method, file, k.method[1] == '0' ? "1000 1000 100 0 50" : "none");
      ASSERT_TRUE(v);
      meteointerpol::carried_state carried;
      carried.result.assign(kRows * kCols, 2.5);
      v->PutCarriedState(carried);
      EXPECT_NO_THROW(Step(*v));
      for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c)
          if (k.records[0][0] < -999 || !((r == 1 && c == 1) || (r == 3 && c == 4))) {
            EXPECT_EQ(v->ResultGrid()[r][c], 2.5) << r << "," << c;
          }
      v->ReleaseModule();
    }
  }
}

// A cell whose missing value the limits would let through keeps the value
// it holds (here one carried from a storage content file) instead of the
// missing mark.
TEST_F(step, AMissingValueTheLimitsLetThroughKeepsThePreviousValue) {
  tail = "2\n0.5\n50\n0\n1\n-1000\n-1000\n1000\n1000\n0\n";  // D = 50 m
  const std::vector<station> two{{X(1, 1), Y(1, 1), 0}, {X(1, 2), Y(1, 2), 0}};
  auto v = Variable("1", Stations(two, {{7, 9}, {7, 9}}));
  ASSERT_TRUE(v);
  meteointerpol::carried_state carried;
  carried.result.assign(kRows * kCols, 6.0);
  v->PutCarriedState(carried);
  Step(*v);
  EXPECT_EQ(v->ResultGrid()[1][1], 7);
  EXPECT_EQ(v->ResultGrid()[1][2], 9);
  EXPECT_EQ(v->ResultGrid()[3][4], 6);  // kept, not -1000
  EXPECT_EQ(v->CellsWithoutValue(), kRows * kCols - 2);
}

// A run that continues from a stored state (its grid carried) takes its
// first record as the unbroken run took that record: where every station
// gives 0.018, every cell holds exactly 0.018, not a weighted mean of equal
// values off in the last bit, in both runs. Methods 1 (IDW) and 11 (IDW
// blended with the elevation regression fitted to the stations).
TEST_F(step, ARestartTakesItsFirstRecordAsTheUnbrokenRunTookIt) {
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) store[2].data[r][c] = 1000 + 37 * ((r - 1) * kCols + c);
  const std::vector<station> s{{X(1, 1) + 13, Y(1, 1) - 29, 900},
                               {X(3, 4) - 41, Y(3, 4) + 7, 1400}};
  const std::string file = Stations(s, {{0.02, 0.05}, {0.018, 0.018}});
  for (const char* method : {"1", "11"}) {
    SCOPED_TRACE(std::string("method ") + method);
    const std::string method_line =
        method[1] == '1' ? "2000 2500 100 0 50   inversions, tolerance, overlap, cluster" : "none";
    start = model_date{1, 1, 1, 2001};
    auto unbroken = Variable(method, file, method_line);
    ASSERT_TRUE(unbroken);
    Step(*unbroken);
    meteointerpol::carried_state carried;
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) carried.result.push_back(unbroken->ResultGrid()[r][c]);
    Step(*unbroken);
    start = model_date{2, 1, 1, 2001};
    auto restarted = Variable(method, file, method_line);
    ASSERT_TRUE(restarted);
    restarted->PutCarriedState(carried);
    Step(*restarted);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) {
        EXPECT_EQ(unbroken->ResultGrid()[r][c], 0.018) << r << "," << c;
        EXPECT_EQ(restarted->ResultGrid()[r][c], 0.018) << r << "," << c;
      }
    unbroken->ReleaseModule();
    restarted->ReleaseModule();
  }
}

// What a restart reads of a variable's result grid lies within what a step
// of today's settings leaves there: the section's limits of results and
// their replacements (0 to 50 here), times the extreme factors of its
// scaling grid (2 and 3). A run of other limits or another scaling grid
// leaves other values: one beyond (1e300 and -1 once ran on silently) is
// taken with one WARNING naming the file, the line and today's bound with
// its cause. A result has no bound of its own: only what is no number is
// refused (71).
TEST_F(step, AStoredResultBeyondWhatTheLimitsLeaveIsWarnedAbout) {
  tail = "2\n0.5\n50000\n0\n1\n0\n0\n50\n50\n0\n";  // L1..L4: 0, 0, 50, 50
  const std::vector<station> s{{X(1, 1), Y(1, 1), 0}};
  const std::string stations = Stations(s, {{7}, {7}});
  const std::string path = Path("state.ftz");
  const auto restart = [&](const std::string& text) {
    test::WriteFile(path, text);
    auto v = Variable("1", stations);
    int code = 0;
    try {
      ReadInputVariablesSection(&cap.log(), path, {v.get()});
    } catch (int c) {
      code = c;
    }
    v->ReleaseModule();
    return code;
  };
  const std::string limits = "today's section [precipitation] keeps its results within the "
                             "section's limits of results, 0 to 50, and their replacements 0 "
                             "and 50";
  struct stored_case {
    const char* value;
    double scaling;  // 0: no scaling grid
    int code;
    const char* said;  // in the WARNING or the refusal; empty: taken without a word
  };
  const stored_case cases[] = {
      {"50", 0, 0, ""},
      {"0", 0, 0, ""},
      {"50.5", 0, 0, "lies above 50 ("},
      {"-1", 0, 0, "lies below 0 ("},
      {"1e300", 0, 0, "lies above 50 ("},
      {"inf", 0, kErrStorageContent, ""},
      {"150", 3, 0, ""},
      {"151", 3, 0, "lies above 150 ("},
  };
  for (const stored_case& k : cases) {
    SCOPED_TRACE(std::string(k.value) + " scaling " + std::to_string(k.scaling));
    if (k.scaling > 0 && store.Find("ScalingGrid_precipitation", false) == 0)
      Register(store.FirstFreeIndex(), "ScalingGrid_precipitation",
               Grid([](int r, int) { return r == 1 ? 2.0 : 3.0; }), "scaling.asc");
    auto first = Variable("1", stations);
    ASSERT_TRUE(first);
    Step(*first);
    std::FILE* f = std::fopen(path.c_str(), "w");
    WriteInputVariablesSection(f, {first.get()});
    std::fclose(f);
    first->ReleaseModule();
    const std::string text = test::ReadFile(path);
    const long line = test::LineOf(text, "result 1 12") + 1;
    const test::storage_mutation m = test::SpoilWord(text, line, 0, {k.value}).front();
    const std::string place = "storage content file " + path + ", section [input_variables], line " +
                              std::to_string(line) + ": result \"" + k.value + "\" ";
    const int warned = EntryCount(kWarning, {place});
    const int code = restart(m.text);
    EXPECT_EQ(code, k.code);
    if (k.code != 0) {
      EXPECT_TRUE(FatalNames({place}));
    } else if (*k.said) {
      EXPECT_EQ(EntryCount(kWarning, {place + k.said, limits}), warned + 1);
    } else {
      EXPECT_EQ(EntryCount(kWarning, {place}), warned);
    }
  }
}

// A nodata value among the data's own values: the values it turns into
// missing ones are not one marker, which one WARNING per file says.
TEST_F(step, ANodataValueAmongTheDataIsWarnedOnce) {
  const std::vector<station> s{{X(1, 1), Y(1, 1), 0}};
  struct bound_case {
    const char* nodata;
    std::vector<std::vector<double>> records;
    int warnings;
  };
  const bound_case cases[] = {
      {"999", {{0.5}, {-9999}, {0.7}, {-9999}}, 0},           // one marker
      {"0.1", {{0.05}, {-9999}, {0.5}, {0.7}}, 1},             // 0.5 and 0.7 lost
      {"1e-6", {{0}, {0.018}, {0.0176}, {-9999}}, 1},          // the quoted case
  };
  for (const bound_case& k : cases) {
    SCOPED_TRACE(k.nodata);
    const int before = Warnings("counts values of the data as missing");
    section_text sec;
    sec.station_lines = {Stations(s, k.records)};
    sec.nodata = k.nodata;
    Control(sec.Text());
    auto v = Make();
    ASSERT_TRUE(v);
    for (std::size_t i = 0; i < k.records.size(); ++i) {
      const model_date d = test::RecordDate(*v);
      v->InterpolateStep(d.hour, d.day, d.month, d.year);
      v->ReadNextRecord();
    }
    EXPECT_EQ(Warnings("counts values of the data as missing") - before, k.warnings);
    if (k.warnings > 0) {
      EXPECT_EQ(Warnings("station data file " + sec.station_lines[0] + ": its nodata value " +
                         (k.nodata == std::string("0.1") ? "0.1" : "1e-06")), 1);
    }
    v->ReleaseModule();
  }
}

// Two variables whose files disagree from one record on: the FATAL names
// the file whose record is off (a record missing), not the other one.
TEST_F(step, DisagreeingDatesNameTheFileWithTheMissingRecord) {
  const std::vector<station> s{{X(1, 1), Y(1, 1), 0}};
  const auto at = [](long hour) { return model_date{hour, 1, 1, 2001}; };
  const std::vector<std::vector<double>> five{{1}, {1}, {1}, {1}, {1}};
  for (const bool first_has_gap : {true, false}) {
    SCOPED_TRACE(first_has_gap ? "variable 1 lacks a record" : "variable 2 lacks a record");
    const std::string full = StationsAt(s, {at(1), at(2), at(3), at(4), at(5)}, five);
    const std::string gap = StationsAt(s, {at(1), at(2), at(3), at(5), at(6)}, five);
    section_text a;
    a.station_lines = {first_has_gap ? gap : full};
    section_text b = a;
    b.name = "wind";
    b.result = "wind.asc";
    b.statistics = "wind.stat 0";
    b.station_lines = {first_has_gap ? full : gap};
    Control(a.Text() + "\n" + b.Text());
    auto v1 = Make("precipitation");
    auto v2 = Make("wind");
    ASSERT_TRUE(v1 && v2);
    const std::vector<meteointerpol*> both{v1.get(), v2.get()};
    int code = 0;
    try {
      for (int i = 0; i < 4; ++i) {
        CheckRecordDatesAgree(&cap.log(), both);
        for (meteointerpol* v : both) v->ReadNextRecord();
      }
    } catch (int c) {
      code = c;
    }
    EXPECT_EQ(code, kRecordDateMismatch);
    // The gap lies before the record of 5 h, line 9 of the file that lacks 4 h.
    EXPECT_TRUE(FatalNames({"disagree", "station data file " + gap + ", line 9",
                            "is dated 1.1.2001 5 h, 2 h after", "a record is missing there",
                            "station data file " + full + ", line 9"}));
    v1->ReleaseModule();
    v2->ReleaseModule();
  }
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


// Residuals (file 0) plus gradients (file 1) times the cell elevation, from
// two linear fields on stations at the cell points: exact where bilinear
// finds four corners, everywhere for the splines. A residual field that is
// constant must not hide the gradients; missing gradients leave the
// residuals alone (bilinear) or their IDW (splines).
TEST_F(step, MethodsSixAndEightAddGradientTimesElevationToTheResiduals) {
  const auto residual = [](double x, double y) { return 2 + 0.03 * x - 0.01 * y; };
  const auto gradient = [](double x, double y) { return -0.006 + 1e-5 * x + 2e-5 * y; };
  std::vector<station> s;
  std::vector<double> res, grad, zero, none;
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) {
      s.push_back({X(r, c), Y(r, c), 0});
      res.push_back(residual(X(r, c), Y(r, c)));
      grad.push_back(gradient(X(r, c), Y(r, c)));
      zero.push_back(0);
      none.push_back(-9999);
    }
  const std::string file0 = Stations(s, {res, zero, res});
  const std::string file1 = Stations(s, {grad, grad, none});
  for (const std::string method : {"6", "8"}) {
    SCOPED_TRACE("method " + method);
    auto v = Variable(method, {file0, file1});
    ASSERT_TRUE(v);
    const bool bilinear = method == "6";
    const auto z = [&](int r, int c) { return store[2].data[r][c]; };
    const auto each_cell = [&](const auto& check) {
      for (int r = bilinear ? 2 : 1; r <= kRows; ++r)
        for (int c = 1; c <= (bilinear ? kCols - 1 : kCols); ++c) check(r, c, v->ResultGrid()[r][c]);
    };
    Step(*v);
    each_cell([&](int r, int c, double got) {
      EXPECT_NEAR(got, residual(X(r, c), Y(r, c)) + gradient(X(r, c), Y(r, c)) * z(r, c), 1e-9) << r << "," << c;
    });
    Step(*v);  // residuals all 0
    each_cell([&](int r, int c, double got) {
      EXPECT_NEAR(got, gradient(X(r, c), Y(r, c)) * z(r, c), 1e-9) << r << "," << c;
    });
    Step(*v);  // gradients all missing
    each_cell([&](int r, int c, double got) {
      const double want = bilinear ? residual(X(r, c), Y(r, c)) : HandIdw(s, res, X(r, c), Y(r, c));
      EXPECT_NEAR(got, want, 1e-9) << r << "," << c;
    });
    v->ReleaseModule();
  }
}

// A 4 x 4 station mesh turned by 30 degrees: the variable finds the turn,
// registers the cell points in the turned frame, and bilinear interpolation
// between the turned mesh cells still reproduces linear fields at every cell.
// The splines evaluate on an auxiliary grid of the cell size, so they meet
// the field within a cell's step of it; a point takes the station nearest to
// its cell's point.
TEST_F(step, RotatedMeshInsideAFullStep) {
  const double turn = 30 * std::acos(-1.0) / 180;
  const auto residual = [](double x, double y) { return 5 + 0.02 * x + 0.01 * y; };
  const auto gradient = [](double x, double y) { return 1e-3 + 1e-6 * x - 2e-6 * y; };
  std::vector<station> s;
  std::vector<double> res, grad;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      const double u = (i - 1.5) * 200, w = (j - 1.5) * 200;
      const double x = 200 + u * std::cos(turn) - w * std::sin(turn);
      const double y = 150 + u * std::sin(turn) + w * std::cos(turn);
      s.push_back({x, y, 0});
      res.push_back(residual(x, y));
      grad.push_back(gradient(x, y));
    }
  const std::string file0 = Stations(s, {res});
  const std::string file1 = Stations(s, {grad});
  {
    auto v = Variable("6", {file0, file1});
    ASSERT_TRUE(v);
    EXPECT_NEAR(v->AnisotropySlope(), turn, 1e-9);
    EXPECT_EQ(v->AnisotropyRatio(), 0.995);
    const int gx = store.Find("CoordXRot_precipitation", false);
    const int gy = store.Find("CoordYRot_precipitation", false);
    ASSERT_GT(gx, 0);
    ASSERT_GT(gy, 0);
    Step(*v);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) {
        // Turned by minus the slope about the grid's lower-left corner (0, 0).
        EXPECT_NEAR(store[gx].data[r][c], X(r, c) * std::cos(turn) + Y(r, c) * std::sin(turn), 1e-9);
        EXPECT_NEAR(store[gy].data[r][c], Y(r, c) * std::cos(turn) - X(r, c) * std::sin(turn), 1e-9);
        const double want = residual(X(r, c), Y(r, c)) + gradient(X(r, c), Y(r, c)) * store[2].data[r][c];
        EXPECT_NEAR(v->ResultGrid()[r][c], want, 1e-9) << r << "," << c;
        // A point: bilinear at its turned place, gradient times its cell's elevation (not z).
        EXPECT_NEAR(v->InterpolateAtPoint(X(r, c) + 20, Y(r, c) - 30, 5000),
                    residual(X(r, c) + 20, Y(r, c) - 30) + gradient(X(r, c) + 20, Y(r, c) - 30) * store[2].data[r][c],
                    1e-9) << r << "," << c;
      }
    v->ReleaseModule();
    EXPECT_EQ(store.Find("CoordXRot_precipitation", false), 0);
  }
  {
    auto v = Variable("7", file0);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->MeshRows(), 4);
    EXPECT_EQ(v->MeshCols(), 4);
    const model_date d = test::RecordDate(*v);
    v->InterpolateStep(d.hour, d.day, d.month, d.year);
    // |grad| * cell size * sqrt(2): the farthest an auxiliary grid point lies from a cell's point.
    const double step_error = std::hypot(0.02, 0.01) * 100 * std::sqrt(2.0);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) {
        EXPECT_NEAR(v->ResultGrid()[r][c], residual(X(r, c), Y(r, c)), step_error) << r << "," << c;
        std::size_t nearest = 0;
        for (std::size_t i = 1; i < s.size(); ++i)
          if (std::hypot(s[i].x - X(r, c), s[i].y - Y(r, c)) < std::hypot(s[nearest].x - X(r, c), s[nearest].y - Y(r, c)))
            nearest = i;
        EXPECT_EQ(v->InterpolateAtPoint(X(r, c) + 10, Y(r, c) + 10, 0), res[nearest]) << r << "," << c;
      }
  }
}

// The palette indices of a GIF as its text form (gifbuild's) gives them:
// rows top to bottom.
std::vector<std::vector<int>> GifIndices(const std::string& text_file) {
  std::ifstream in(text_file);
  std::string line;
  std::vector<std::string> keys;
  std::vector<std::vector<int>> rows;
  int width = 0, height = 0;
  while (std::getline(in, line)) {
    if (const auto at = line.find(" is "); line.find("rgb") != std::string::npos && at != std::string::npos)
      keys.push_back(line.substr(at + 4));
    if (std::sscanf(line.c_str(), "image bits %d by %d", &width, &height) == 2) {
      for (int r = 0; r < height && std::getline(in, line); ++r) {
        rows.emplace_back();
        for (int c = 0; c < width; ++c)
          rows.back().push_back(static_cast<int>(std::find(keys.begin(), keys.end(), line.substr(c, 1)) - keys.begin()));
      }
      break;
    }
  }
  return rows;
}

// Method 9 over a list of GIF images: image cells of the model's size whose
// centres lie on the cells' lower-left corners, so every cell takes one
// index, mapped by the section's f1 x1 threshold f2 x2 and then scaled; a
// "-9999" reads the last image again; a list starting with "-9999" ends the
// run with 1050.
TEST_F(step, GridListOfGifImagesInterpolatesThroughWholeSteps) {
  const std::string four = test::DataPath("core/gif/four_colour.gif");
  const std::string two = test::DataPath("core/gif/two_colour.gif");
  test::WriteFile(Path("gifs.txt"), "gif list\nYYYY MM DD HH 100\nYYYY MM DD HH -50\nYYYY MM DD HH -50\nnames\n"
                                    "2001 1 1 1 " + four + "\n2001 1 1 2 -9999\n2001 1 1 3 " + two + "\n");
  section_text t;
  t.method = "9";
  t.station_lines = {Path("gifs.txt")};
  t.method_line = "1.5 0.5 2 0.25 1   f1 x1 threshold f2 x2";
  t.scaling = "2";
  Control(t.Text());
  auto v = Make();
  ASSERT_TRUE(v);
  const auto mapped = [](int index) {
    return index == 0 ? 0.0 : index <= 2 ? 1.5 * std::exp(0.5 * index) : 0.25 * std::exp(1.0 * index);
  };
  for (const std::string& image : {four, four, two}) {
    SCOPED_TRACE(test::RecordDate(*v));
    const auto indices = GifIndices(image.substr(0, image.size() - 3) + "txt");
    ASSERT_GE(indices.size(), static_cast<std::size_t>(kRows));
    Step(*v);
    // Model row r lies over image row r + (image height - model rows).
    const std::size_t below = indices.size() - kRows;
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c)
        EXPECT_DOUBLE_EQ(v->ResultGrid()[r][c], 2 * mapped(indices[below + r - 1][c - 1])) << r << "," << c;
    // A point takes the grid's value of its cell.
    EXPECT_EQ(v->InterpolateAtPoint(X(2, 3) + 10, Y(2, 3) - 10, 0), v->ResultGrid()[2][3]);
  }
  v->ReleaseModule();

  test::WriteFile(Path("gifs.txt"), "gif list\nYYYY MM DD HH 100\nYYYY MM DD HH -50\nYYYY MM DD HH -50\nnames\n"
                                    "2001 1 1 1 -9999\n");
  auto w = Make();
  ASSERT_TRUE(w);
  EXPECT_EQ(test::ThrownCode([&] { w->InterpolateStep(1, 1, 1, 2001); }), kNoValidGridName);
  EXPECT_TRUE(FatalNames({"no valid grid name was found (-9999 as input)"}));
}

// Scenario changes from the table, blended between the months by the day,
// taken from the nearest row (the later of equally near rows), added after
// the limits; and the same change for a point.
TEST_F(step, ScenarioTableChangesEveryCellAfterTheLimits) {
  values.end = model_date{24, 28, 2, 2001};
  const std::string file = StationsAt({{200, 150, 0}}, {{1, 1, 1, 2001}, {24, 31, 1, 2001}, {1, 16, 2, 2001}},
                                      {{4}, {60}, {4}});
  const auto row = [](double x, double jan, double feb, double dec) {
    std::ostringstream out;
    out << x << " 150 " << jan << " " << feb << " 0 0 0 0 0 0 0 0 0 " << dec << "\n";
    return out.str();
  };
  // L3 = L4 = 50.
  tail = "2\n0.5\n50000\n0\n1\n-1000\n-1000\n50\n50\n1  SzenUse\n1  SzenMeth\n3  SzenNum\n" + row(0, 1, 3, 5) +
         row(400, 7, 7, 7) + row(400, 10, 30, 50);
  auto v = Variable("1", file);
  ASSERT_TRUE(v);
  // Left columns nearest to row 1, right columns to rows 2 and 3 (3 wins).
  const double want[3][2] = {{4 + 91.0 / 31, 4 + 910.0 / 31},     // 1 Jan: 16/31 Jan + 15/31 Dec
                             {50 + 63.0 / 31, 50 + 630.0 / 31},   // 31 Jan: 16/31 Feb + 15/31 Jan
                             {4 + 81.0 / 28, 4 + 810.0 / 28}};    // 16 Feb: 1/28 Mar + 27/28 Feb
  for (const auto& w : want) {
    const model_date d = test::RecordDate(*v);
    SCOPED_TRACE(d);
    v->InterpolateStep(d.hour, d.day, d.month, d.year);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) EXPECT_NEAR(v->ResultGrid()[r][c], w[c <= 2 ? 0 : 1], 1e-12) << r << "," << c;
    EXPECT_NEAR(v->InterpolateAtPoint(20, 10, 0), w[0], 1e-12);
    EXPECT_NEAR(v->InterpolateAtPoint(390, 290, 0), w[1], 1e-12);
    v->ReadNextRecord();
  }
}

// Monthly scenario grids: the grid of the record's month, multiplied
// (SzenMeth 5) or added (6), then the scaling grid; the month's grid is read
// when the month changes and stays registered under its identifier.
TEST_F(step, MonthlyScenarioGridsFollowTheRecordsMonth) {
  start = model_date{24, 31, 1, 2001};
  values.end = model_date{2, 1, 2, 2001};
  std::string names;
  for (int m = 1; m <= 12; ++m) {
    std::ostringstream g;
    g << "ncols 4\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 100\nNODATA_value -9999\n";
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) g << m + 0.1 * c + 0.01 * r << " ";
      g << "\n";
    }
    const std::string name = Path("scenario" + std::to_string(m) + ".asc");
    test::WriteFile(name, g.str());
    names += name + "\n";
  }
  Register(6, "ScalingGrid_precipitation", Grid([](int r, int) { return 0.5 * r; }), "scaling.asc");
  const std::string file = StationsAt({{200, 150, 0}}, {{24, 31, 1, 2001}, {1, 1, 2, 2001}, {2, 1, 2, 2001}},
                                      {{4}, {4}, {-9999}});
  for (const int method : {5, 6}) {
    SCOPED_TRACE(method);
    tail = "2\n0.5\n50000\n0\n1\n-1000\n-1000\n1000\n1000\n1\n" + std::to_string(method) + "\n" + names;
    auto v = Variable("1", file);
    ASSERT_TRUE(v);
    for (const int month : {1, 2}) {
      const model_date d = test::RecordDate(*v);
      v->InterpolateStep(d.hour, d.day, d.month, d.year);
      v->ReadNextRecord();
      const int index = store.Find("scenariogrid_precipitation", false);
      ASSERT_GT(index, 0);
      for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) {
          const double g = month + 0.1 * c + 0.01 * r;
          EXPECT_NEAR(store[index].data[r][c], g, 1e-12);
          EXPECT_NEAR(v->ResultGrid()[r][c], (method == 5 ? 4 * g : 4 + g) * 0.5 * r, 1e-12) << month << " " << r << "," << c;
        }
    }
    // No valid station: the grid stays, neither scaled nor changed again.
    const grid before = v->ResultGrid();
    const double kept = before[2][3];
    const model_date d = test::RecordDate(*v);
    v->InterpolateStep(d.hour, d.day, d.month, d.year);
    EXPECT_EQ(v->ResultGrid()[2][3], kept);
    v->ReleaseModule();
  }
}

// Response units: the cell loop computes the master cells only; every other
// cell of a unit takes its master's value, also from a master in a later row.
TEST_F(step, ResponseUnitCellsTakeTheirMastersValue) {
  hru_list units;
  units.Add("left", 1, 1);
  units.Add("right", 3, 4);
  Register(6, "HydrologicResponseUnits", Grid([](int, int c) { return c <= 2 ? 1.0 : 2.0; }),
           "hru.asc");
  Register(7, "MasterHydrologicResponseUnits", Grid([](int r, int c) {
             return r == 1 && c == 1 ? 1.0 : r == 3 && c == 4 ? 2.0 : -9999.0;
           }),
           "master.asc");
  values.response_units = 1;
  values.response_unit_list = &units.Units();
  const std::vector<station> s{{0, 0, 0}, {300, 400, 0}, {-100, 250, 0}};
  const std::vector<double> v0{1, 5, 9};
  auto v = Variable("1", Stations(s, {v0}));
  ASSERT_TRUE(v);
  Step(*v);
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) {
      const double want = c <= 2 ? HandIdw(s, v0, X(1, 1), Y(1, 1)) : HandIdw(s, v0, X(3, 4), Y(3, 4));
      EXPECT_NEAR(v->ResultGrid()[r][c], want, 1e-12) << r << "," << c;
    }
}

// One point by every station method, post-processed like a cell: scaling
// factor 2, then the scenario change added (a table row of +1 in every
// month); a missing value comes back as it is.
TEST_F(step, ValueAtAPointByMethod) {
  const std::vector<station> s{{50, 50, 400}, {350, 250, 900}};
  const std::vector<double> v0{10, 20};
  const std::string file = Stations(s, {v0});
  tail = "2\n0.25\n50000\n0\n1\n-1000\n-1000\n1000\n1000\n1\n1\n1\n0 0 1 1 1 1 1 1 1 1 1 1 1 1\n";
  const double x = 120, y = 80, z = 600;
  const double idw = HandIdw(s, v0, x, y);
  // Two lower stations: the line through them above 0 m.
  const double regression = 10 + (z - 400) * (20 - 10) / (900 - 400.0);
  struct point_case {
    std::string method, line;
    double want;  // before post-processing
  };
  const std::vector<point_case> cases{
      {"1", "none", idw},
      {"4", "none", 10},
      {"11", "1000 2000 100 0 50", 0.25 * idw + 0.75 * regression},
      {"12", "-0.0065  lapse rate", 10 + (z - 400) * -0.0065},
      {"12", "-0.0065 500 0.01  inversion", 10 + (500 - 400) * -0.0065 + (z - 500) * 0.01},
  };
  for (const point_case& p : cases) {
    SCOPED_TRACE(p.method + " " + p.line);
    section_text t;
    t.method = p.method;
    t.station_lines = {file};
    t.method_line = p.line;
    t.scaling = "2";
    t.tail = tail;
    Control(t.Text());
    auto v = Make();
    ASSERT_TRUE(v);
    if (p.method == "11") v->FitRegressionFromStations(0);
    EXPECT_NEAR(v->InterpolateAtPoint(x, y, z), 2 * p.want + 1, 1e-12);
    v->ReleaseModule();
  }
  // D = 10 m: no station near enough, the missing value as it is.
  tail = "2\n0.25\n10\n0\n1\n-1000\n-1000\n1000\n1000\n1\n1\n1\n0 0 1 1 1 1 1 1 1 1 1 1 1 1\n";
  auto v = Variable("1", file);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->InterpolateAtPoint(x, y, z), -1000);
}

// Anisotropic IDW: the step and a point both measure along the turned main
// axis shrunk by b/a (slope 30 degrees, b/a 0.5). The scenario rows stand
// in map coordinates: a cell takes the row nearest to its map point (cell
// (1, 2) at (150, 250) lies nearer to the left row, its turned point nearer
// to the right one).
TEST_F(step, AnisotropicIdwOfTheStepAndAtAPoint) {
  tail = "2\n0.5\n50000\n30\n0.5\n-1000\n-1000\n1000\n1000\n1\n1\n2\n"
         "0 150 100 100 100 100 100 100 100 100 100 100 100 100\n"
         "400 150 200 200 200 200 200 200 200 200 200 200 200 200\n";
  const std::vector<station> s{{30, 20, 0}, {310, 270, 0}, {-200, 400, 0}};
  const std::vector<double> v0{3, 8, -1};
  auto v = Variable("1", Stations(s, {v0}));
  ASSERT_TRUE(v);
  const double turn = 30 * std::acos(-1.0) / 180;
  const auto turned = [&](double x, double y) {
    return std::pair{x * std::cos(turn) + y * std::sin(turn), y * std::cos(turn) - x * std::sin(turn)};
  };
  const auto hand = [&](double x, double y) {
    const auto [px, py] = turned(x, y);
    double sw = 0, swv = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      const auto [sx, sy] = turned(s[i].x, s[i].y);
      const double d2 = std::pow((sx - px) * 0.5, 2) + std::pow(sy - py, 2);
      sw += 1 / d2;
      swv += v0[i] / d2;
    }
    return swv / sw;
  };
  const model_date d = test::RecordDate(*v);
  v->InterpolateStep(d.hour, d.day, d.month, d.year);
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) {
      const double change = c <= 2 ? 100 : 200;
      EXPECT_NEAR(v->ResultGrid()[r][c], hand(X(r, c), Y(r, c)) + change, 1e-9) << r << "," << c;
      EXPECT_NEAR(v->InterpolateAtPoint(X(r, c), Y(r, c), 0), hand(X(r, c), Y(r, c)) + change, 1e-9);
    }
}

// Plain IDW of the step against GDAL's gdal_grid (invdist, power 2, no
// smoothing, a search radius beyond every station, which also keeps GDAL off
// its single-precision path): the model's cell points are their lower-left
// corners here, so GDAL's pixel centres are shifted by half a cell onto them.
TEST_F(step, IdwMatchesGdalGridAtTheCellPoints) {
  if (!test::HaveProgram("gdal_grid")) GTEST_SKIP() << "gdal-bin not installed";
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) {
      store[4].data[r][c] = 100.0 * (c - 1);
      store[5].data[r][c] = 100.0 * (kRows - r);
    }
  const std::vector<station> s{{37, 212, 0}, {-120, 55, 0}, {333, 18, 0}, {260, 290, 0},
                               {515, 140, 0}, {140, 155, 0}, {75, -260, 0}};
  const std::vector<double> v0{3.5, 12, 7.25, -2, 0.5, 9, 4};
  auto v = Variable("1", Stations(s, {v0}));
  ASSERT_TRUE(v);
  Step(*v);
  std::ostringstream csv;
  csv << std::setprecision(17) << "x,y,v\n";
  for (std::size_t i = 0; i < s.size(); ++i) csv << s[i].x << "," << s[i].y << "," << v0[i] << "\n";
  test::WriteFile(Path("points.csv"), csv.str());
  test::WriteFile(Path("points.vrt"),
                  "<OGRVRTDataSource><OGRVRTLayer name=\"points\"><SrcDataSource>" + Path("points.csv") +
                      "</SrcDataSource><GeometryType>wkbPoint</GeometryType>"
                      "<GeometryField encoding=\"PointFromColumns\" x=\"x\" y=\"y\" z=\"v\"/></OGRVRTLayer></OGRVRTDataSource>");
  const auto gdal = test::RunShell(
      "cd '" + Path("") + "' && gdal_grid -q -a invdist:power=2:smoothing=0:radius1=100000:radius2=100000 -ot Float64 -txe -50 350 -tye -50 250 "
      "-outsize 4 3 -l points points.vrt idw.tif && gdal_translate -q -of AAIGrid -co DECIMAL_PRECISION=17 idw.tif "
      "idw.asc && cat idw.asc");
  ASSERT_EQ(gdal.exit_code, 0) << gdal.output;
  // GDAL's raster: its lower-left corner half a cell below and left of the
  // first cell point, then the rows from the top.
  std::istringstream asc(gdal.output);
  std::string key;
  double header[5] = {};
  for (double& h : header) ASSERT_TRUE(asc >> key >> h) << gdal.output;
  EXPECT_EQ(header[2], -50);
  EXPECT_EQ(header[3], -50);
  EXPECT_EQ(header[4], 100);
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) {
      double value = 0;
      ASSERT_TRUE(asc >> value) << gdal.output;
      EXPECT_NEAR(v->ResultGrid()[r][c], value, 1e-9) << r << "," << c;
    }
}

}  // namespace
}  // namespace tavro
