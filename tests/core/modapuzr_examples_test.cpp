// The Ammer example's temperature run through the application over the
// whole example period, from a copy of its folder: every hour the
// interpolated air temperature of the warmest cell against the warmest
// station of that hour, read from the station file by awk. Five valley
// stations of 598-977 m must not make ridges of up to 2129 m warmer than any
// of them. The copy's control file keeps only what the temperature needs
// (its section, grids and time), so the test takes seconds, not minutes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include "core/modapuzr.h"
#include "core/modapuzr_examples_fixture.h"
#include "meteo/meteoint.h"
#include "support/diag_capture.h"

namespace tavro {
namespace {

using hour_key = std::tuple<long, long, long, long>;  // year, month, day, hour

// The warmest cell of every hour the temperature grid is written.
struct hourly_maxima {
  std::map<hour_key, double> warmest_cell;
};

class recording_variable : public meteointerpol {
 public:
  recording_variable(hourly_maxima& maxima, int& error, const shared_run_values& values,
                     const model_date& start, statistics_registry* registry, int capacity,
                     int grid_index)
      : meteointerpol(error, values, start, registry, capacity, grid_index), maxima_(maxima) {}

  void WriteResultGrid() override {
    if (ModuleName() == "temperature") {
      long hour = 0, day = 0, month = 0, year = 0;
      GetRecordDate(hour, day, month, year);
      const grid t = ResultGrid();
      double warmest = -1e300;
      for (int r = FirstRow(); r <= LastRow(); ++r)
        for (int c = 1; c <= Ncols(); ++c)
          if (t[r][c] != NodataValue()) warmest = std::max(warmest, t[r][c]);
      maxima_.warmest_cell[{year, month, day, hour}] = warmest;
    }
    meteointerpol::WriteResultGrid();
  }

 private:
  hourly_maxima& maxima_;
};

class recording_factory : public module_factory {
 public:
  explicit recording_factory(hourly_maxima& maxima) : maxima_(maxima) {}
  std::unique_ptr<meteointerpol> MakeInputVariable(int& error, const shared_run_values& values,
                                                   const model_date& start,
                                                   statistics_registry* registry, int capacity,
                                                   int grid_index) override {
    try {
      return std::make_unique<recording_variable>(maxima_, error, values, start, registry, capacity,
                                                  grid_index);
    } catch (int code) {
      error = code;
      return nullptr;
    }
  }

 private:
  hourly_maxima& maxima_;
};

// The warmest valid station value (above -9999) of every record of a station
// file, by awk: the records start at line 6, the values at field 5.
std::map<hour_key, double> WarmestStations(const std::string& file) {
  const auto r = test::RunShell(
      "awk 'NR > 5 && NF > 4 { m = -1e300; for (i = 5; i <= NF; i++) if ($i > -9999 && $i > m) m = $i; "
      "print $1, $2, $3, $4, m }' '" + file + "'");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  std::map<hour_key, double> warmest;
  std::istringstream in(r.output);
  long y = 0, m = 0, d = 0, h = 0;
  double v = 0;
  while (in >> y >> m >> d >> h >> v) warmest[{y, m, d, h}] = v;
  return warmest;
}

TEST(examples_run, AmmerTemperatureStaysNearTheWarmestStationEveryHour) {
  test::diag_capture cap;
  test::ammer_copy ammer(cap);
  const std::filesystem::path& basin = ammer.basin();
  // Temperature alone: no precipitation (so no precipitation correction and
  // no snow), no wind, no land-use grids, no evapotranspiration, no interception.
  std::string& control = ammer.control;
  const auto replace = [&](const std::string& from, const std::string& to) {
    const std::size_t at = control.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    control.replace(at, from.size(), to);
  };
  replace("[meteo_data_count]\n5 ", "[meteo_data_count]\n1 ");
  replace("[meteo_names]\nprecipitation\ntemperature\nair_humidity\nglobal_radiation\nwind_speed\n",
          "[meteo_names]\ntemperature\n");
  replace("[precipitation_correction]\n1 ", "[precipitation_correction]\n0 ");
  replace("[evapotranspiration]\n1 ", "[evapotranspiration]\n0 ");
  replace("[snow_model]\n1 ", "[snow_model]\n0 ");
  replace("[interception_model]\n1 ", "[interception_model]\n0 ");
  const std::size_t grids = control.find("[standard_grids]\n");
  ASSERT_NE(grids, std::string::npos);
  control.replace(grids, control.find("\n\n", grids) - grids, "[standard_grids]\n0");

  hourly_maxima maxima;
  recording_factory factory(maxima);
  EXPECT_EQ(ammer.Run(factory), 0);

  const auto stations = WarmestStations((basin / "temperature_stations.txt").string());
  ASSERT_EQ(stations.size(), 2592u);
  ASSERT_EQ(maxima.warmest_cell.size(), stations.size());
  int too_warm = 0;
  double worst = -1e300;
  for (const auto& [date, station] : stations) {
    const auto cell = maxima.warmest_cell.find(date);
    ASSERT_NE(cell, maxima.warmest_cell.end());
    worst = std::max(worst, cell->second - station);
    if (cell->second > station + 2) {
      ++too_warm;
      if (too_warm <= 5)
        ADD_FAILURE() << std::get<0>(date) << "-" << std::get<1>(date) << "-" << std::get<2>(date)
                      << " hour " << std::get<3>(date) << ": warmest cell " << cell->second
                      << " degC, warmest station " << station << " degC";
    }
  }
  std::cout << "warmest cell above the warmest station: at most " << worst << " K\n";
  EXPECT_EQ(too_warm, 0) << "hours with a cell more than 2 K above every station; the worst by "
                         << worst << " K";
}

}  // namespace
}  // namespace tavro
