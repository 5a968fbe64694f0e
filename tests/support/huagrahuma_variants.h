// Variants of the Huagrahuma example made by the program tests: an air
// temperature of its own, the snow model, static glaciers and grids over its
// model grid. The edits work on a scratch copy's control text.
#pragma once

#include <cmath>
#include <filesystem>
#include <functional>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "support/example_split.h"
#include "support/test_support.h"

namespace tavro::test {

// The snow model's state grids are written at the run end; the second run
// reads them (its read flag 1).
inline void SnowState(std::string& control, bool restart) {
  for (const char* name :
       {"snow_solid\\.asc", "snow_liquid\\.asc", "snow_total\\.asc", "days_snow\\.asc",
        "snow_age\\.asc"})
    Edit(control, std::string("(\n") + name + "[^\n]*\n)0", "$013");
  if (restart) Edit(control, R"(\n0(\s+readgrid: 0 starts without snow))", "\n1$1");
}

// Huagrahuma's air temperature of its own for 1-10 January 2010: two
// stations, the ridge 1.5 K below the gauge, and at the gauge a daily cycle
// of amplitude `amplitude` about a mean of `mean_day1` on day 1 that
// changes by `per_day` a day. The default: 8 K about a mean that rises from
// -4 degC on day 4 by 1.5 K a day (snow falls, then melts at noon).
inline void AddHuagrahumaTemperature(const std::filesystem::path& basin, double mean_day1 = -8.5,
                                     double per_day = 1.5, double amplitude = 4) {
  std::ostringstream series;
  series << "Huagrahuma air temperature: a synthetic daily cycle, degC (hour-end stamps)\n"
            "YYYY MM DD HH 3792.57 3950\nYYYY MM DD HH 1387.5 3000\n"
            "YYYY MM DD HH 1662.5 500\nYYYY MM DD HH gauge ridge\n";
  for (int day = 1; day <= 10; ++day)
    for (int hour = 1; hour <= 24; ++hour) {
      const double t = mean_day1 + per_day * (day - 1) - 0.033 * hour +
                       amplitude * std::sin(2 * std::numbers::pi * (hour - 9) / 24.0);
      series << "2010 1 " << day << " " << hour << " " << t << " " << t - 1.5 << "\n";
    }
  WriteFile(basin / "temperature_station.txt", series.str());
}

// Huagrahuma with the temperature above as a third input variable and the
// Ammer's snow section with the degree-day method (the basin has no wind
// stations), its state grids saved and read back.
inline void HuagrahumaSnow(std::string& control, bool restart) {
  std::string snow = ReadFile(DataPath("../../examples/ammer/ammer.ctl"));
  snow = snow.substr(snow.find("[snow_model]"));
  snow = snow.substr(0, snow.find("\n\n") + 1);
  Edit(snow, R"(\n2(\s+snow method))", "\n1$1");
  Edit(control, R"(\n2(\s+two input variables))", "\n3$1");
  Edit(control, R"((\[meteo_names\]\nprecipitation\npot_transpiration1\n))", "$1temperature\n");
  Edit(control, R"(\[snow_model\]\n0[^\n]*\n[^\n]*\n)", snow);
  SnowState(control, restart);
  control +=
      "\n[temperature]\n1       interpolation method\ntemperature_station.txt   station "
      "file\nnone    regression file\ntemperature.asc   result grid\n0       writecode\n"
      "1.0     scaling factor\ntemperature.stat 0   statistics table\n999     nodata "
      "value\n2       idw weight\n0.5     fraction of idw\n100000  maximum distance, m\n"
      "0       anisotropy slope\n1       anisotropy b/a\n-60     lower limit\n"
      "-60     replacement below it\n60      upper limit\n60      replacement above it\n"
      "0       SzenUse: no scenarios\n";
}

// Adds standard grids after the last one the basin lists (its count
// `grids` grows by the lines given).
inline void AddStandardGrids(std::string& control, int& grids,
                             const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  Edit(control, "\n" + std::to_string(grids) + R"((\s+the grids of the basin))",
       "\n" + std::to_string(grids + static_cast<int>(lines.size())) + "$1");
  Edit(control, R"((\[standard_grids\]\n[^\n]*\n))", "$1" + text);
  grids += static_cast<int>(lines.size());
}

// Writes an ASCII grid over Huagrahuma's model grid: value(z, zone) for
// each catchment cell (z its elevation), nodata elsewhere.
inline void WriteHuagrahumaGrid(const std::filesystem::path& basin, const std::string& name,
                                const std::function<double(double, int)>& value) {
  std::istringstream dem(ReadFile(basin / "dem.asc"));
  std::istringstream zones(ReadFile(basin / "subbasins.asc"));
  std::ostringstream out;
  std::string line;
  for (int i = 0; i < 6; ++i) {
    std::getline(dem, line);
    std::getline(zones, line);
    out << line << "\n";
  }
  for (std::string z_line, zone_line; std::getline(dem, z_line) && std::getline(zones, zone_line);) {
    std::istringstream z_words(z_line), zone_words(zone_line);
    double z = 0, zone = 0;
    while (z_words >> z && zone_words >> zone)
      out << (zone == -9999 ? -9999.0 : value(z, static_cast<int>(zone))) << " ";
    out << "\n";
  }
  WriteFile(basin / name, out.str());
}

// The static glaciers of the Huagrahuma variants: the grid "ice_firn" (ice
// above 4,050 m, firn from 3,980 m) as ice.asc, and "[ice_firn]" with the
// degree-day method, the ice storage starting at 0.1 mm per step.
inline void WriteHuagrahumaIceFirn(const std::filesystem::path& basin) {
  WriteHuagrahumaGrid(basin, "ice.asc",
                      [](double z, int) { return z > 4050 ? 1.0 : z > 3980 ? 2.0 : 0.0; });
}
inline std::string StaticIceFirnSection() {
  return "\n[ice_firn]\n1       Glacier-Method: degree-day factors\n7       DDFice\n"
         "5       DDFfirn\n4       DDFsnow\n2       MF\n0.01    Aice_min\n0.02    Aice_max\n"
         "0.01    Asnow_min\n0.02    Asnow_max\n5       kice_els, steps\n20      kfirn_els\n"
         "10      ksnow_els\n0.1     initial Qice_els, mm per step\n0       initial Qfirn_els\n"
         "0       initial Qsnow_els\nfirn_melt.asc   firn melt grid\n0       its writecode\n"
         "qfirn.stat 2001 firn melt per subbasin\nice_melt.asc    ice melt grid\n"
         "0       its writecode\nqice.stat 2001  ice melt per subbasin\n"
         "qglac.stat 2001 glacier runoff per subbasin\n";
}

}  // namespace tavro::test
