// precicorrclass: correction of the precipitation for the gauge's wind and
// wetting losses, by a factor that grows linearly with the wind speed, one
// pair of coefficients for rain and one for snow.
//
// Input: the control-file section "[precipitation_correction]", one value
// per line: do_it (0 = no correction), the limit temperature (°C, rain above
// it), the rain constant and slope, the snow constant and slope (factor at
// wind speed 0, and its increase per m/s). Works on the station values of the
// input variable "precipitation" (CorrectStationData) or on the precipitation
// grid (CorrectGrid).
//
// This build holds the switched-off correction only: do_it other than 0 ends
// the set-up with 990 ("not part of this build"). Switched off, the object
// exists and changes nothing.
#pragma once

#include <string>
#include <vector>

#include "core/modelobj.h"
#include "core/teilmod.h"

namespace tavro {

class meteointerpol;

// The values of "[precipitation_correction]".
struct precipitation_correction_settings {
  int do_it = 0;                  // 0: no correction
  double limit_temperature = 0;   // °C; above it precipitation is rain
  double rain_constant = 0;       // factor at wind speed 0
  double rain_slope = 0;          // factor increase per m/s of wind
  double snow_constant = 0;
  double snow_slope = 0;
};

class precicorrclass : public modelobject {
 public:
  // variables and names are the application's input variables (1-based, not
  // owned). Reads the section; any failure goes into error.
  precicorrclass(int& error, const shared_run_values& values, meteointerpol** variables,
                 const std::vector<std::string>* names, int variable_count, int region_count);

  // Highest elevation of the model domain (m).
  virtual void SetMaxElevation(double max_elevation);
  virtual void CorrectStationData();
  virtual void CorrectGrid(long hour, long day, long month, long year);

  const precipitation_correction_settings& Settings() const { return settings_; }
  double MaxElevation() const { return max_elevation_; }

 private:
  void ReadSection();

  precipitation_correction_settings settings_;
  double max_elevation_ = 0;  // m
};

}  // namespace tavro
