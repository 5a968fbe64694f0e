// A run restarted from the state the previous run left (its storage content
// file and the state grids written as binary doubles, read flag 1)
// continues exactly as the unbroken run: the two example basins with snow,
// soil heat and one tracer on, N days and M more against N + M days at
// once. Every statistics table of the second run holds the unbroken run's
// last lines byte for byte, and the state the runs leave at the end (the
// storage content file and the state grids) is the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "support/example_split.h"
#include "support/test_support.h"

namespace tavro {
namespace {

using test::Edit;

// The lines of a statistics table that hold a step's values: those that
// begin with a year.
std::vector<std::string> DataLines(const std::filesystem::path& file) {
  std::istringstream in(test::ReadFile(file));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    if (line.size() > 5 && std::isdigit(static_cast<unsigned char>(line[0])) && line[4] == '\t')
      lines.push_back(line);
  return lines;
}

// Every table of the second run continues the unbroken run: its data lines
// are the unbroken run's last ones, after the first run's. Returns the
// number of tables compared.
int TablesContinue(const test::split_runs& runs) {
  int tables = 0;
  for (const auto& entry : std::filesystem::directory_iterator(runs.second / "output")) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".stat" && entry.path().extension() != ".tab") continue;
    const std::vector<std::string> second = DataLines(entry.path());
    const std::vector<std::string> first = DataLines(runs.first / "output" / name);
    const std::vector<std::string> whole = DataLines(runs.whole / "output" / name);
    if (second.empty()) continue;  // a table without lines per step
    ++tables;
    if (whole.size() != first.size() + second.size()) {
      ADD_FAILURE() << name << ": " << whole.size() << " lines at once, " << first.size()
                    << " + " << second.size() << " split";
      continue;
    }
    for (std::size_t i = 0; i < second.size(); ++i)
      if (second[i] != whole[first.size() + i]) {
        ADD_FAILURE() << name << ", line " << i << " of the second run:\n  " << second[i]
                      << "\nunbroken:\n  " << whole[first.size() + i];
        break;
      }
  }
  return tables;
}

// The largest value of a grid written as binary doubles (a header of 12
// values, then the cells), nodata left out.
double LargestValue(const std::filesystem::path& file) {
  const std::string bytes = test::ReadFile(file);
  std::vector<double> values(bytes.size() / sizeof(double));
  std::memcpy(values.data(), bytes.data(), values.size() * sizeof(double));
  double largest = -1e300;
  for (std::size_t i = 12; i < values.size(); ++i)
    if (values[i] != -9999) largest = std::max(largest, values[i]);
  return largest;
}

// The files the two runs leave at the end are the same bytes.
void SameEndState(const test::split_runs& runs, const std::vector<std::string>& files) {
  for (const std::string& name : files) {
    const std::string whole = test::ReadFile(runs.whole / "output" / name);
    EXPECT_FALSE(whole.empty()) << name;
    EXPECT_TRUE(whole == test::ReadFile(runs.second / "output" / name)) << name;
  }
}

// One tracer of concentration 1 in the water input, its stores written at
// the run end: the tracer line, and a grid line added to the standard
// grids, which the basin lists `grids` of.
void OneTracer(std::string& control, int grids) {
  Edit(control, R"(\[substance_transport\]\n0[^\n]*\n)",
       "[substance_transport]\n1\nCl non_radioactive non_evaporating min_conc = 0 max_conc = "
       "1000 mg/l soilini = 0 gwini = 0 statcode = 1001 gridcode = 3 path = t_ statext = tab "
       "gridext = stk\n");
  Edit(control, "\n" + std::to_string(grids) + R"((\s+the grids of the basin))",
       "\n" + std::to_string(grids + 1) + "$1");
  Edit(control, R"((\[standard_grids\]\n[^\n]*\n))",
       "$1conc.asc  concflux_tracer_1_input  fillcode = 0  readcode = 0  defaultValue = 1  "
       "writecode = 0\n");
}

// The snow model's state grids are written at the run end; the second run
// reads them (its read flag 1).
void SnowState(std::string& control, bool restart) {
  for (const char* name :
       {"snow_solid\\.asc", "snow_liquid\\.asc", "snow_total\\.asc", "days_snow\\.asc",
        "snow_age\\.asc"})
    Edit(control, std::string("(\n") + name + "[^\n]*\n)0", "$013");
  if (restart) Edit(control, R"(\n0(\s+readgrid: 0 starts without snow))", "\n1$1");
}

// Huagrahuma, days 4 and 5 (rain) and 6 and 7, with an air temperature of
// its own (two stations, a daily cycle of 8 K about a mean that rises from
// -4 degC on day 4 by 1.5 K a day: snow falls, then melts at noon), snow by
// degree days, soil heat and a tracer.
TEST(application_restart, HuagrahumaWithSnowHeatAndATracerContinuesExactly) {
  const test::scratch_dir dir;
  const auto add_temperature = [](const std::filesystem::path& basin) {
    std::ostringstream series;
    series << "Huagrahuma air temperature: a synthetic daily cycle, degC (hour-end stamps)\n"
              "YYYY MM DD HH 3792.57 3950\nYYYY MM DD HH 1387.5 3000\n"
              "YYYY MM DD HH 1662.5 500\nYYYY MM DD HH gauge ridge\n";
    for (int day = 1; day <= 10; ++day)
      for (int hour = 1; hour <= 24; ++hour) {
        const double t = -4 + 1.5 * (day - 4) - 0.033 * hour +
                         4 * std::sin(2 * std::numbers::pi * (hour - 9) / 24.0);
        series << "2010 1 " << day << " " << hour << " " << t << " " << t - 1.5 << "\n";
      }
    test::WriteFile(basin / "temperature_station.txt", series.str());
  };
  // The Ammer's snow section with the degree-day method (the basin has no
  // wind stations).
  std::string snow = test::ReadFile(test::DataPath("../../examples/ammer/ammer.ctl"));
  snow = snow.substr(snow.find("[snow_model]"));
  snow = snow.substr(0, snow.find("\n\n") + 1);
  Edit(snow, R"(\n2(\s+snow method))", "\n1$1");

  const test::split_runs runs = test::RunSplit(
      dir, "huagrahuma", 4, 5, 7,
      [&](std::string& control, bool restart) {
        Edit(control, R"(\n2(\s+two input variables))", "\n3$1");
        Edit(control, R"((\[meteo_names\]\nprecipitation\npot_transpiration1\n))",
             "$1temperature\n");
        Edit(control, R"(\[snow_model\]\n0[^\n]*\n[^\n]*\n)", snow);
        SnowState(control, restart);
        OneTracer(control, 7);
        control +=
            "\n[temperature]\n1       interpolation method\ntemperature_station.txt   station "
            "file\nnone    regression file\ntemperature.asc   result grid\n0       writecode\n"
            "1.0     scaling factor\ntemperature.stat 0   statistics table\n999     nodata "
            "value\n2       idw weight\n0.5     fraction of idw\n100000  maximum distance, m\n"
            "0       anisotropy slope\n1       anisotropy b/a\n-60     lower limit\n"
            "-60     replacement below it\n60      upper limit\n60      replacement above it\n"
            "0       SzenUse: no scenarios\n"
            "\n[heat_transfer]\n1       heat transfer: on\n11      implicit conduction\n0\n0\n"
            "30      dTModLowBoundBase: 3.5 degC at the gauge\n-0.007  dTModLapseRate\n"
            "800\n1500\n0.58\n1e-10\n0.5562\n2.33\n4187\n1940\n2090\n334000\n1000\n1.22\n0.5\n"
            "60\n1800\n1\n1\nsoil_temperature.txt   temperature file (control point: none)\n"
            "soil_thaw.stat 2001    thaw depth, zone means every step\n"
            "soil_temperature.stk   temperature stack\n3       writecode: at the run end\n"
            "thaw_depth.asc         thaw depth grid\n0       writecode\n";
      },
      [&] {
        test::split_options o;
        o.add_files = add_temperature;
        return o;
      }());
  // Snow lay on the ridges at the split: the snow state that travels is not
  // trivial.
  EXPECT_GT(LargestValue(runs.first / "output/snow_total.asc"), 0);
  EXPECT_NE(test::ReadFile(runs.first / "output/storage.ftz_0").find("[landuse_parameter_grids]"),
            std::string::npos);
  EXPECT_GE(TablesContinue(runs), 15);
  SameEndState(runs, {"storage.ftz_0", "theta.stk", "hh.stk", "soil_temperature.stk",
                      "t_cl_unsat.stk", "snow_solid.asc", "snow_total.asc", "snow_age.asc"});
}

// The Ammer, 27 May and 28 May 2013 (a cut of the example, every module of
// it on: radiation correction, evapotranspiration, snow, interception,
// soil with heat, routing) with one tracer: the dark hours of the second
// day take the relative sunshine of the first, and the land-use parameter
// grids of its steps are the first day's, as in the unbroken run.
TEST(application_restart, AmmerWithSnowHeatAndATracerContinuesExactly) {
  const test::scratch_dir dir;
  const test::split_runs runs = test::RunSplit(
      dir, "ammer", 27, 27, 28,
      [](std::string& control, bool restart) {
        SnowState(control, restart);
        Edit(control, R"((\ninterception_storage\.asc[^\n]*\n)0)", "$013");
        if (restart) Edit(control, R"(\n0(\s+readgrid: start from empty storage))", "\n1$1");
        for (const char* name : {"theta\\.stk", "hh\\.stk", "hgeo\\.stk", "gwstand\\.asc",
                                 "gwtheta\\.asc", "gwlevel\\.asc", "deltagw\\.asc"})
          Edit(control, std::string("(\n") + name + "[^\n]*\n)0", "$013");
        OneTracer(control, 7);
      },
      [] {
        test::split_options o;
        o.month = 5;
        return o;
      }());
  const std::string storage = test::ReadFile(runs.first / "output/storage.ftz_0");
  EXPECT_NE(storage.find("[evapotranspiration]"), std::string::npos);
  EXPECT_NE(storage.find("[landuse_parameter_grids]"), std::string::npos);
  EXPECT_GE(TablesContinue(runs), 25);
  SameEndState(runs, {"storage.ftz_0", "theta.stk", "hh.stk", "soil_temperature.stk",
                      "t_cl_unsat.stk", "interception_storage.asc", "snow_total.asc"});
}

}  // namespace
}  // namespace tavro
