// precicorrclass (see precicorr.h): the section reader and the switched-off
// correction.
#include "meteo/precicorr.h"

#include <cstdio>

#include "core/diaglog.h"
#include "core/errcodes.h"
#include "core/unbuilt.h"

namespace tavro {

precicorrclass::precicorrclass(int& error, const shared_run_values& values,
                               meteointerpol** /*variables*/,
                               const std::vector<std::string>* /*names*/, int /*variable_count*/,
                               int /*region_count*/)
    : modelobject(ModelObjectArgs(values)) {
  error = 0;
  SetModuleName("precipitation_correction");
  SetGridMeasures(values.ncols, values.nrows, values.xllcorner, values.yllcorner,
                  values.cellsize, values.nodata_value);
  SetOwnRows(values.first_row, values.last_row);
  SetGridStore(values.store);
  SetColumnRanges(values.column_ranges);
  try {
    ReadSection();
    if (settings_.do_it != 0) ThrowModuleNotInThisBuild(diag_, module_name_);
  } catch (int code) {
    error = code;
  } catch (...) {
    error = kErrUncaughtException;
  }
  if (control_file_) {
    std::fclose(control_file_);
    control_file_ = nullptr;
  }
}

void precicorrclass::ReadSection() {
  control_file_ = std::fopen(control_path_.c_str(), "r");
  if (!control_file_) {
    *diag_ << "FATAL: error opening " << control_path_ << kEndEntry;
    throw kErrFileNotOpened;
  }
  FindSection("[precipitation_correction]", true);
  precipitation_correction_settings& s = settings_;
  ReadValue(control_file_, "%d", &s.do_it, "do_it fuer ", line_a_);
  ReadValue(control_file_, "%lf", &s.limit_temperature, "Grenztemperatur fuer ", line_a_);
  ReadValue(control_file_, "%lf", &s.rain_constant, "Konstante Regen fuer ", line_a_);
  ReadValue(control_file_, "%lf", &s.rain_slope, "Anstieg Regen fuer ", line_a_);
  ReadValue(control_file_, "%lf", &s.snow_constant, "Konstante Schnee fuer ", line_a_);
  ReadValue(control_file_, "%lf", &s.snow_slope, "Anstieg Schnee fuer ", line_a_);
  std::FILE* file = control_file_;
  control_file_ = nullptr;
  if (std::fclose(file) != 0) {
    *diag_ << "FATAL: error closing" << control_path_ << kEndEntry;
    throw kErrFileNotClosed;
  }
}

void precicorrclass::SetMaxElevation(double max_elevation) { max_elevation_ = max_elevation; }

// Switched off (do_it 0): the values stay as they are.
void precicorrclass::CorrectStationData() {}
void precicorrclass::CorrectGrid(long, long, long, long) {}

}  // namespace tavro
