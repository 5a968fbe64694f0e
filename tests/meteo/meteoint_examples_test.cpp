// The example basins' station files: their records against the source data
// (summed and compared with awk), and read by the input variables from the
// first to the last date of each example, with a SpinUp repetition.
#include <gtest/gtest.h>

#include <algorithm>

#include <sstream>
#include <string>
#include <vector>

#include "meteo/meteoint.h"
#include "meteo/meteoint_fixture.h"

namespace tavro {
namespace {

using test::meteo_fixture;
using test::meteo_record;
using test::RecordDate;
using test::section_text;

std::string Example(const std::string& name) { return test::DataPath("../../examples/" + name); }

class examples : public ::testing::Test, public meteo_fixture {
 protected:
  void Variable(const std::string& name, const std::string& file) {
    section_text s;
    s.name = name;
    s.station_lines = {file};
    control_ += s.Text();
    Control(control_);
  }
  // Every record of the variables from start to end, checking that their
  // dates agree at every step; a SpinUp repetition must give the same
  // records again.
  std::vector<std::vector<meteo_record>> Run(const std::vector<meteointerpol*>& variables) {
    std::vector<std::vector<meteo_record>> passes[2];
    for (int pass = 0; pass < 2; ++pass) {
      passes[pass].resize(variables.size());
      if (pass == 1)
        for (meteointerpol* v : variables) {
          v->RewindToStartDate();
          v->ReadNextRecord();
        }
      for (bool done = false; !done;) {
        for (std::size_t i = 0; i < variables.size(); ++i) {
          EXPECT_EQ(RecordDate(*variables[i]), RecordDate(*variables[0]));
          passes[pass][i].push_back({RecordDate(*variables[i]), variables[i]->StationFile(0).values});
        }
        done = true;
        for (meteointerpol* v : variables) {
          v->ReadNextRecord();
          done = done && v->IsEndOfData();
        }
      }
    }
    for (std::size_t i = 0; i < variables.size(); ++i) {
      EXPECT_EQ(passes[1][i].size(), passes[0][i].size());
      EXPECT_TRUE(passes[1][i] == passes[0][i]);
    }
    return passes[0];
  }
  std::string control_;
};

TEST_F(examples, HuagrahumaRainIsTheHourlySumOfTheSeries) {
  // awk sums the quarter-hour rain of the source in fours and prints it as
  // the station file writes it ("%.10g"); the station file's values must be
  // the same numbers.
  const auto sums = test::RunShell(
      "awk -F'\\t' 'NR > 1 { s += $2; n++; if (n == 4) { printf \"%.10g\\n\", s; s = 0; n = 0 } }' '" +
      Data("huagrahuma_rain.tsv") + "'");
  const auto file = test::RunShell("awk 'NR > 5 { print $5 }' '" + Example("huagrahuma/rain_station.txt") + "'");
  ASSERT_EQ(sums.exit_code, 0);
  std::istringstream a(sums.output);
  std::istringstream b(file.output);
  double x = 0;
  double y = 0;
  int hours = 0;
  while (a >> x && b >> y) {
    ASSERT_NEAR(x, y, 1e-9) << "hour " << hours + 1;
    ++hours;
  }
  EXPECT_EQ(hours, 2500);
}

TEST_F(examples, HuagrahumaStationFileFromFirstToLastRecord) {
  const std::string file = Example("huagrahuma/rain_station.txt");
  Variable("precipitation", file);
  start = model_date{1, 1, 1, 2010};
  values.end = model_date{4, 15, 4, 2010};
  auto v = Make();
  ASSERT_TRUE(v);
  const auto& f = v->StationFile(0);
  ASSERT_EQ(f.station_count, 1);
  EXPECT_DOUBLE_EQ(f.altitude[1], 3792.57);
  EXPECT_DOUBLE_EQ(f.x[1], 1387.5);
  EXPECT_DOUBLE_EQ(f.y[1], 1662.5);
  const auto got = Run({v.get()})[0];
  const auto want = test::AwkStationRecords(file, 0, 1, 999);
  ASSERT_EQ(got.size(), 2500u);
  ASSERT_EQ(want.size(), 2500u);
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i].date, want[i].date) << i;
    ASSERT_EQ(got[i].values, want[i].values) << i;
  }
  EXPECT_EQ(got.back().date, values.end);
}

TEST_F(examples, AmmerStationFilesAgreeWithTheSourcesFirstAndLastLines) {
  // The source's first and last line of each station (ammer_ends/), read by
  // awk, against the first and last record of the station files, read by
  // awk: precipitation of stations 1-6, temperature of 1, 2, 3, 5, 6, wind
  // speed of 1, 2, 5, 6, relative humidity of 1, 2, 3, 5, 6 (the source's
  // percent as a fraction, printed as the file prints it: "%.10g") and global
  // radiation of 1, 5, 6 (the column SWnet, as written). Some source lines
  // end in CR LF.
  struct column_case {
    const char* file;
    const char* column;  // header name of the column in meteo_N.csv
    std::vector<int> stations;
    const char* awk_value = "$k";  // awk expression of the file's value
  };
  for (const column_case& c :
       {column_case{"precipitation_stations.txt", "Prec", {1, 2, 3, 4, 5, 6}},
        column_case{"temperature_stations.txt", "AirT", {1, 2, 3, 5, 6}},
        column_case{"wind_stations.txt", "WindS", {1, 2, 5, 6}},
        column_case{"humidity_stations.txt", "RelHum", {1, 2, 3, 5, 6}, "sprintf(\"%.10g\", $k / 100)"},
        column_case{"radiation_stations.txt", "SWnet", {1, 5, 6}}}) {
    SCOPED_TRACE(c.file);
    std::string source_first;
    std::string source_last;
    const auto column_value = [&](const std::string& path, int line) {
      return test::RunShell("awk -F, -v name=" + std::string(c.column) +
                            " '{ sub(/\r$/, \"\") } NR == 1 { for (i = 1; i <= NF; i++) if ($i == name) k = i } NR == " +
                            std::to_string(line) + " { printf \"%s \", ($k == \"NA\" ? \"-9999\" : " + c.awk_value + ") }' '" +
                            path + "'")
          .output;
    };
    for (int n : c.stations) {
      const std::string path = Data("ammer_ends/meteo_" + std::to_string(n) + ".csv");
      source_first += column_value(path, 2);
      source_last += column_value(path, 3);
    }
    const std::string station_file = Example(std::string("ammer/") + c.file);
    const std::string first = test::RunShell("awk 'NR == 6 { for (i = 5; i <= NF; i++) printf \"%s \", $i }' '" +
                                             station_file + "'").output;
    const std::string last = test::RunShell("awk 'END { for (i = 5; i <= NF; i++) printf \"%s \", $i }' '" +
                                            station_file + "'").output;
    EXPECT_EQ(first, source_first);
    EXPECT_EQ(last, source_last);
  }
}

TEST_F(examples, AmmerTemperatureAndPrecipitationFromFirstToLastHour) {
  const std::string temperature = Example("ammer/temperature_stations.txt");
  const std::string precipitation = Example("ammer/precipitation_stations.txt");
  Variable("temperature", temperature);
  Variable("precipitation", precipitation);
  start = model_date{1, 15, 4, 2013};
  values.end = model_date{24, 31, 7, 2013};
  auto t = Make("temperature");
  auto p = Make("precipitation");
  ASSERT_TRUE(t && p);
  EXPECT_EQ(t->StationFile(0).station_count, 5);
  EXPECT_EQ(p->StationFile(0).station_count, 6);
  EXPECT_DOUBLE_EQ(p->StationFile(0).x[4], 654914);  // Oberammergau
  EXPECT_DOUBLE_EQ(t->StationFile(0).altitude[4], 860);  // Graswang
  const auto runs = Run({t.get(), p.get()});
  const auto want_t = test::AwkStationRecords(temperature, 0, 5, 999);
  const auto want_p = test::AwkStationRecords(precipitation, 0, 6, 999);
  ASSERT_EQ(runs[0].size(), 2592u);
  ASSERT_EQ(runs[1].size(), 2592u);
  for (std::size_t i : {std::size_t{0}, std::size_t{1}, std::size_t{1000}, std::size_t{2591}}) {
    EXPECT_EQ(runs[0][i].date, want_t[i].date) << i;
    EXPECT_EQ(runs[0][i].values, want_t[i].values) << i;
    EXPECT_EQ(runs[1][i].values, want_p[i].values) << i;
  }
  EXPECT_EQ(runs[0].front().date, start);
  EXPECT_EQ(runs[0].back().date, values.end);
  // Missing temperatures of Graswang and Rottenbuch are held as -1000.
  int missing = 0;
  for (const auto& r : runs[0])
    for (std::size_t s = 1; s < r.values.size(); ++s) missing += r.values[s] == -1000.0;
  int awk_missing = 0;
  for (const auto& r : want_t)
    for (std::size_t s = 1; s < r.values.size(); ++s) awk_missing += r.values[s] == -1000.0;
  EXPECT_EQ(missing, awk_missing);
  EXPECT_GE(missing, 33);
}

TEST_F(examples, AmmerSectionsInterpolateEveryHourOfThePeriod) {
  // The sections examples/README.md recommends: precipitation by IDW of the
  // six gauges, temperature by the elevation regression fitted every hour
  // (every station lies below the lower inversion of 1000 m, so one line
  // serves every elevation up to 1000 m, and the standard lapse rate of
  // -0.0065 K/m above it).
  section_text p;
  p.name = "precipitation";
  p.station_lines = {Example("ammer/precipitation_stations.txt")};
  p.method_line = "none";
  p.statistics = "precipitation.stat 2001";
  p.tail = "2\n0.5\n100000\n0\n1\n-1\n0\n500\n500\n0\n";
  section_text t = p;
  t.name = "temperature";
  t.method = "10";
  t.station_lines = {Example("ammer/temperature_stations.txt")};
  t.method_line = "1000 1000 100 0 50 -0.0065";
  t.result = "temperature.asc";
  t.statistics = "temperature.stat 1001";
  t.tail = "2\n0.5\n100000\n0\n1\n-60\n-60\n60\n60\n0\n";
  Control(t.Text() + p.Text());
  // The fixture's cells moved into the catchment, 619..2129 m.
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) {
      store[4].data[r][c] = 645000 + 3000.0 * c;
      store[5].data[r][c] = 5268000 + 8000.0 * (kRows - r);
      store[2].data[r][c] = 619 + (2129.0 - 619) * ((r - 1) * kCols + c - 1) / (kRows * kCols - 1);
    }
  start = model_date{1, 15, 4, 2013};
  values.end = model_date{24, 31, 7, 2013};
  auto tv = Make("temperature");
  auto pv = Make("precipitation");
  ASSERT_TRUE(tv && pv);
  int steps = 0;
  for (bool done = false; !done; ++steps) {
    const model_date d = RecordDate(*tv);
    tv->FitRegressionFromStations(0);
    for (meteointerpol* v : {tv.get(), pv.get()}) {
      v->InterpolateStep(d.hour, d.day, d.month, d.year);
      v->WriteResultGrid();
      ASSERT_EQ(v->CellsWithoutValue(), 0) << v->ModuleName() << " " << d;
    }
    const auto& r = tv->CurrentRegression();
    // Every cell lies on the fitted line plus the trend plane of the
    // stations, held to the range the plane takes at the valid stations.
    const auto& f = tv->StationFile(0);
    double trend_low = 1e300, trend_high = -1e300;
    for (int i = 1; i <= f.station_count; ++i)
      if (f.values[i] > -999) {
        const double trend = r.c0 + r.cx * f.x[i] + r.cy * f.y[i] - r.a1;
        trend_low = std::min(trend_low, trend);
        trend_high = std::max(trend_high, trend);
      }
    for (int row = 1; row <= kRows; ++row)
      for (int c = 1; c <= kCols; ++c) {
        const double z = store[2].data[row][c];
        double want = r.a2 + r.b2 * z;
        // Above 1000 m: the line's value there, falling by 6.5 K per km.
        if (z > 1000) want = r.a2 + r.b2 * 1000 - 0.0065 * (z - 1000);
        if (r.c0 >= -999)
          want += std::clamp(r.c0 + r.cx * store[4].data[row][c] + r.cy * store[5].data[row][c] - r.a1,
                             trend_low, trend_high);
        ASSERT_NEAR(tv->ResultGrid()[row][c], std::max(-60.0, std::min(60.0, want)), 1e-9) << d;
        const double rain = pv->ResultGrid()[row][c];
        ASSERT_TRUE(rain >= 0 && rain <= 500) << d << " " << rain;
      }
    done = true;
    for (meteointerpol* v : {tv.get(), pv.get()}) {
      v->ReadNextRecord();
      done = done && v->IsEndOfData();
    }
  }
  EXPECT_EQ(steps, 2592);
  const std::string stat = tv->Statistics()->FileName();
  tv->ReleaseModule();
  pv->ReleaseModule();
  // One statistics line per hour after the three header lines.
  const auto lines = test::RunShell("awk 'END { print NR }' '" + stat + "'");
  EXPECT_EQ(lines.output, std::to_string(3 + 2592) + "\n");
}

}  // namespace
}  // namespace tavro
