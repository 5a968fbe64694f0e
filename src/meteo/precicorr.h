// precicorrclass: correction of the precipitation for the gauge's wind and
// wetting losses, by a factor that grows linearly with the wind speed, one
// pair of coefficients for rain and one for snow (rain above a limit
// temperature).
//
// Input: the control-file section "[precipitation_correction]", one value
// per line: do_it (0 = no correction), the limit temperature (°C, rain above
// it), the rain constant and slope, the snow constant and slope (factor at
// wind speed 0, and its increase per m/s). Temperature (°C) and wind speed
// (m/s) come from the input variables "temperature" and "wind_speed" or from
// the grids of those names.
// Output, in place: the station values and the elevation regression of the
// input variable "precipitation" before it is interpolated
// (CorrectStationData), or the grid "precipitation" after the regional
// superposition (CorrectGrid). Units of the precipitation are kept (mm).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/modelobj.h"
#include "core/teilmod.h"

namespace tavro {

class meteointerpol;
struct regression_record;

// The values of "[precipitation_correction]".
struct precipitation_correction_settings {
  int do_it = 0;                  // 0: no correction
  double limit_temperature = 0;   // °C; above it precipitation is rain
  double rain_constant = 0;       // factor at wind speed 0
  double rain_slope = 0;          // factor increase per m/s of wind
  double snow_constant = 0;
  double snow_slope = 0;
};

// The correction factor at temperature t (°C) and wind speed u (m/s): the
// rain pair above the limit temperature, the snow pair at or below it.
inline double PrecipitationCorrectionFactor(const precipitation_correction_settings& s, double t,
                                            double u) {
  return t > s.limit_temperature ? s.rain_slope * u + s.rain_constant
                                 : s.snow_slope * u + s.snow_constant;
}

// One cell of the corrected grid. p, t and u are the cell's precipitation,
// temperature and wind; grid_nodata marks a cell without a value in any of
// the three grids; precipitation below -bound is missing as well. A missing
// precipitation stays as it is; a missing temperature counts as rain (the
// gauge loss of rain is the smaller), a missing wind as calm.
inline double CorrectPrecipitationCell(const precipitation_correction_settings& s, double p,
                                       double t, double u, double grid_nodata, double bound) {
  if (p == grid_nodata || p < -bound) return p;
  if (t == grid_nodata) t = s.limit_temperature + 1;
  if (u == grid_nodata) u = 0;
  return PrecipitationCorrectionFactor(s, t, u) * p;
}

// The straight lines of an elevation regression (a1 + b1 z below h_low,
// a2 + b2 z from h_low to h_up, a3 + b3 z above h_up; z in m).
struct regression_lines {
  double h_low = 0, h_up = 0;
  double a1 = 0, b1 = 0, a2 = 0, b2 = 0, a3 = 0, b3 = 0;
};

// The factor of the correction at elevation z (m).
using factor_at_elevation = std::function<double(double z)>;

// Elevations at which the lines are sampled for the refit: the lower line
// from 0 to h_low and the middle line from 0 to h_up in ten steps, the
// upper line from h_up in steps of a tenth of (max_elevation - h_up) up to
// 2 h_up or max_elevation, whichever is higher, with at most
// kMaxUpperSamples samples (then spread evenly over that range).
inline constexpr int kMaxUpperSamples = 1000;
std::vector<double> LowerSampleElevations(double h_low);
std::vector<double> UpperSampleElevations(double h_up, double max_elevation);

// Ordinary least-squares line v = a + b z through the samples; false (a, b
// unchanged) when the elevations do not define a slope.
bool FitLine(const std::vector<double>& z, const std::vector<double>& v, double& a, double& b);

// The regression with the correction applied: every line is sampled, each
// sample multiplied by the factor at its elevation, and refitted. The lower
// line is refitted when h_low > 0; else the middle line when h_up > 0; the
// upper line when max_elevation > h_up. With h_low > 0 the middle line then
// joins the lower line at h_low and the upper at h_up; otherwise, after a
// refit of the middle line, h_up moves to where the middle and upper lines
// cross (when their slopes differ by more than 1e-4). h_low never changes.
regression_lines CorrectRegressionLines(const regression_lines& in, double max_elevation,
                                        const factor_at_elevation& factor);

class precicorrclass : public modelobject {
 public:
  // variables and names are the application's input variables (1-based, not
  // owned). Reads the section and binds the variables; any failure goes into
  // error.
  precicorrclass(int& error, const shared_run_values& values, meteointerpol** variables,
                 const std::vector<std::string>* names, int variable_count, int region_count);

  // Highest elevation of the model domain (m).
  virtual void SetMaxElevation(double max_elevation);
  // Corrects the station values and the regression of the current record of
  // the input variable "precipitation" (called before it is interpolated).
  virtual void CorrectStationData();
  // Corrects the grid "precipitation" (the date does not matter).
  virtual void CorrectGrid(long hour, long day, long month, long year);

  const precipitation_correction_settings& Settings() const { return settings_; }
  double MaxElevation() const { return max_elevation_; }
  bool GridInputsOnly() const { return grid_inputs_only_; }

 private:
  void ReadSection();
  void BindVariables(meteointerpol** variables, const std::vector<std::string>* names,
                     int variable_count);
  // Index (1-based) of the input variable named name, or -1.
  static int FindVariable(const std::vector<std::string>* names, int variable_count,
                          const std::string& name);
  // Temperature and wind at a point from the input variables; a missing
  // temperature counts as rain, a missing wind as calm.
  double TemperatureAt(double x, double y, double z) const;
  double WindAt(double x, double y, double z) const;
  void CorrectRegression();

  precipitation_correction_settings settings_;
  double max_elevation_ = 0;  // m

  meteointerpol* precipitation_ = nullptr;  // not owned; null without such a variable
  meteointerpol* temperature_ = nullptr;
  meteointerpol* wind_ = nullptr;
  // N of the precipitation's input variable (infinite without any input
  // variable: then only the grid nodata value marks a missing cell).
  double precipitation_bound_ = 0;
  // Grid-store records of "precipitation", "temperature" and "wind_speed"
  // (0: absent); the grids are looked up by record at every step.
  int precipitation_index_ = 0;
  int temperature_index_ = 0;
  int wind_index_ = 0;
  bool grid_inputs_only_ = false;
  grid mpi_regions_grid_ = nullptr;
  bool mpi_looked_up_ = false;
  std::vector<double> corrected_;  // per station, reused every step
  // A regression whose h_up is not above its h_low was met (and reported
  // once): its middle line stays uncorrected.
  bool middle_line_reported_ = false;
};

}  // namespace tavro
