// teilmodellklasse: construction from the shared run values, the module
// header, the base step with its progress line, the floating-point error
// report, the solar geometry of the module's place and the arithmetic
// helpers. The zone ranking is in teilmod_zones.cpp.
#include "core/teilmod.h"

#include <cmath>
#include <cstdio>
#include <iomanip>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "core/diaglog.h"
#include "core/errcodes.h"
#include "core/gridnames.h"
#include "core/gridstore.h"

namespace tavro {

modelobject_args ModelObjectArgs(const shared_run_values& v) {
  modelobject_args args;
  args.diag = v.diag;
  args.control_file_path = v.control_file_path;
  args.write_ascii_grids = v.write_ascii_grids;
  args.write_double_grids = v.write_double_grids;
  args.input_directory = v.input_directory;
  args.output_directory = v.output_directory;
  args.region_cell_counts = v.region_cell_counts;
  args.region_list_a = v.region_list_a;
  args.region_list_b = v.region_list_b;
  args.response_units = v.response_units;
  args.response_unit_list = v.response_unit_list;
  return args;
}

namespace {

// A module's time step is shorter than min_to_int_end.
constexpr int kStepShorterThanShift = 63;

// True inside an OpenMP parallel region, active or not: nothing may be
// logged there.
bool InParallelRegion() {
#ifdef _OPENMP
  return omp_get_level() > 0;
#else
  return false;
#endif
}

}  // namespace

teilmodellklasse::teilmodellklasse(int& error, const shared_run_values& values)
    : modelobject(ModelObjectArgs(values)) {
  error = 0;
  sub_steps_ = values.sub_steps;
  CatchErrorCode(error, [&] {
    StoreRunValues(values);
    ReadHeader(values);
  });
  if (error != 0 && control_file_) {
    std::fclose(control_file_);  // the error at hand is the one to report
    control_file_ = nullptr;
  }
}

teilmodellklasse::~teilmodellklasse() {
  if (control_file_) std::fclose(control_file_);
  // The grid store may be gone by now: only the module's own matrices.
  FreeTracers(false);
}

void modelobject::StoreSharedRunValues(const shared_run_values& v) {
  output_list_count_ = v.output_list_count;
  output_list_codes_ = v.output_list_codes;
  SetMinToIntEnd(v.min_to_int_end);
  progress_interval_ = v.progress_interval;
  store_ = v.store;
  zone_code_index_ = v.zone_code_index;
  zone_table_ = v.zone_table;
  column_ranges_ = v.column_ranges;
  zone_count_ = v.zone_count;
  largest_zone_code_ = v.largest_zone_code;
  SetGridMeasures(v.ncols, v.nrows, v.xllcorner, v.yllcorner, v.cellsize, v.nodata_value);
  SetOwnRows(v.first_row, v.last_row);
  SetEndDate(v.end.year, v.end.month, v.end.day, v.end.hour);
  landuse_table_ = v.landuse_table;
  soil_table_ = v.soil_table;
  multilayer_table_ = v.multilayer_table;
}

void teilmodellklasse::StoreRunValues(const shared_run_values& v) {
  StoreSharedRunValues(v);
  if (output_list_codes_) output_list_codes_[0] = output_list_count_;
  latitude_ = v.latitude;
  longitude_ = v.longitude;
  reference_meridian_ = v.reference_meridian;
  time_shift_ = v.time_shift;
  if (const grid_record* zones = Record(1)) zone_grid_ = zones->data;
  if (const int index = FindGrid(kGridRelCellArea, false); index > 0)
    rel_cell_area_ = Record(index)->data;
  SetModuleName(v.section_name);
}

void teilmodellklasse::ReadHeader(const shared_run_values& values) {
  if (diag_) *diag_ << "DEBUG: initializing module " << module_name_ << kEndEntry;

  control_file_ = std::fopen(control_path_.c_str(), "r");
  if (!control_file_) {
    if (diag_) *diag_ << "FATAL: error opening " << control_path_ << kEndEntry;
    throw kErrFileNotOpened;
  }
  const std::string section = "[" + module_name_ + "]";
  if (!FindSection(section, values.section_required)) {
    // An optional section that is absent switches the module off without a
    // word.
    header_.flow_control = 0;
    CloseControlFile();
    return;
  }
  // One value per line: a header line missing would shift every later line
  // of the section by one.
  ReadLineValues(control_file_, "flow control parameter for ", {&header_.flow_control});
  ReadLineValues(control_file_, "time interval for ", {&header_.time_step});
  step_place_ = ControlFilePlace(LastValueOffset());
  // No step is longer than a (leap) year: a larger value is a typing error
  // and would not fit the whole minutes and steps per day made of it.
  constexpr double kMinutesOfLeapYear = 366.0 * 1440.0;
  if (header_.time_step > kMinutesOfLeapYear)
    RefuseValue(RoundTripText(header_.time_step), "time interval for ",
                "lies above " + RoundTripText(kMinutesOfLeapYear) + " minutes (one year)");

  // Checked before the flow control parameter is looked at: a switched-off
  // module with an inconsistent time step is reported too (a negative step
  // is shorter than any shift).
  CheckMinToIntEnd(values.section_name);

  // A step of no length would make every per-step rate infinite; a module
  // that is off never uses its step.
  if (header_.flow_control != 0 && !(header_.time_step > 0)) {
    if (diag_)
      *diag_ << "FATAL: " << step_place_ << ": the time step (\"time interval for \") is "
             << header_.time_step << " minutes; it must be above 0" << kEndEntry;
    throw kErrControlFile;
  }
  steps_per_day_ = header_.time_step > 0 ? 1440.0 / header_.time_step : 0.0;

  if (header_.flow_control != 0) return;  // the file stays open for the own parameters
  CloseControlFile();
}

void teilmodellklasse::CheckMinToIntEnd(const std::string& section_name) {
  if (!(min_to_int_end_hours_ > header_.time_step / 60.0 + 0.00001)) return;
  // One entry, at the step's line, naming where min_to_int_end is set.
  if (diag_)
    *diag_ << "FATAL: " << (step_place_.empty() ? std::string() : step_place_ + ": ")
           << "the time step " << header_.time_step << " minutes of " << section_name
           << " is shorter than min_to_int_end, " << min_to_int_end_
           << " minutes (value 4 of \"[output_interval]\": the shift from the hour of the "
              "meteorological data to the end of their time step, 0 when the hour marks the "
              "step's end, as \"1984 01 01 24\" does for daily steps, and the step's length when "
              "it marks its start, as \"1984 01 01 00\" does)"
           << kEndEntry;
  throw kStepShorterThanShift;
}

void teilmodellklasse::CloseControlFile() {
  if (!control_file_) return;
  std::FILE* file = control_file_;
  control_file_ = nullptr;
  if (std::fclose(file) != 0) {
    if (diag_) *diag_ << "FATAL: error closing " << control_path_ << kEndEntry;
    throw kErrFileNotClosed;
  }
}

void teilmodellklasse::CloseControlFileQuietly(int& error) {
  try {
    CloseControlFile();
  } catch (int code) {
    if (error == 0) error = code;
  }
}

// --- module header --------------------------------------------------------------

int teilmodellklasse::GetFlowControl() const { return header_.flow_control; }
int teilmodellklasse::GetTimeStep() const { return static_cast<int>(header_.time_step); }
int teilmodellklasse::GetSubSteps() const { return sub_steps_; }
void teilmodellklasse::SetSubSteps(int count) { sub_steps_ = count; }

// --- floating-point error report -------------------------------------------------

void teilmodellklasse::ReportFpe(int i1, int i2, int i3, int i4, double a1, double a2,
                                 double a3, double a4, double a5) {
  int expected = 1;
  if (!fpe_flag_.compare_exchange_strong(expected, 2)) {
    // Not signalled (0) or already reported (2): the flag is clear from now
    // on. A signal arriving meanwhile (1) is kept for the next call.
    expected = 2;
    fpe_flag_.compare_exchange_strong(expected, 0);
    return;
  }
  // Only the one call that turned 1 into 2 gets here.
  fpe_report report;
  report.i[0] = i1;
  report.i[1] = i2;
  report.i[2] = i3;
  report.i[3] = i4;
  report.a[0] = a1;
  report.a[1] = a2;
  report.a[2] = a3;
  report.a[3] = a4;
  report.a[4] = a5;
  if (InParallelRegion()) {
    // Keep the first report of the region; a later one (a second signal in
    // the same loop) is dropped rather than written over a report being read.
    int empty = 0;
    if (fpe_pending_.compare_exchange_strong(empty, 1, std::memory_order_acquire)) {
      pending_fpe_ = report;
      fpe_pending_.store(2, std::memory_order_release);
    }
    return;
  }
  LogPendingFpeReport();
  LogFpeReport(report);
}

void teilmodellklasse::LogPendingFpeReport() {
  if (fpe_pending_.load(std::memory_order_acquire) != 2) return;
  const fpe_report report = pending_fpe_;
  fpe_pending_.store(0, std::memory_order_release);
  LogFpeReport(report);
}

void teilmodellklasse::LogFpeReport(const fpe_report& r) {
  if (!diag_) return;
  *diag_ << "INFO: fpe in i1: " << r.i[0] << ", i2: " << r.i[1] << ", i3: " << r.i[2]
         << ", i4: " << r.i[3] << "\na1: " << r.a[0] << " a2: " << r.a[1] << " a3: " << r.a[2]
         << " a4: " << r.a[3] << " a5: " << r.a[4] << " " << kEndEntry;
}

// --- solar geometry -----------------------------------------------------------------

double teilmodellklasse::SolarDeclination(int day, int month) {
  return tavro::SolarDeclination(day, month);
}

double teilmodellklasse::EquationOfTime(int day, int month) {
  return tavro::EquationOfTime(day, month);
}

double teilmodellklasse::SolarElevation(int day, int month, double latitude, double longitude,
                                        double hour) {
  return tavro::SolarElevation(day, month, latitude, longitude, hour, reference_meridian_);
}

void teilmodellklasse::SunPosition(int day, int month, double& azimuth, double& elevation,
                                   double latitude, double longitude, double hour) {
  tavro::SunPosition(day, month, azimuth, elevation, latitude, longitude, hour,
                     reference_meridian_);
}

double teilmodellklasse::CosAngleBetween(double azimuth1, double zenith1, double azimuth2,
                                         double zenith2) {
  return tavro::CosAngleBetween(azimuth1, zenith1, azimuth2, zenith2);
}

void teilmodellklasse::SunriseSunset(int day, int month, double& sunrise, double& sunset,
                                     double latitude, double longitude) {
  tavro::SunriseSunset(day, month, sunrise, sunset, latitude, longitude, reference_meridian_);
}

int teilmodellklasse::DaylightFraction() {
  const model_date& d = current_date_;
  daylight_ = tavro::DaylightFraction(static_cast<int>(d.day), static_cast<int>(d.month),
                                      static_cast<double>(d.hour), latitude_, longitude_,
                                      reference_meridian_, header_.time_step,
                                      min_to_int_end_hours_);
  return daylight_.dark_step;
}

// --- arithmetic helpers -------------------------------------------------------------

double teilmodellklasse::Multiply(double a, double b) { return tavro::Multiply(a, b); }

double teilmodellklasse::WeightedMean(double a, double b, double c, double d) {
  return tavro::WeightedMean(a, b, c, d);
}

double teilmodellklasse::ScaledRatio(double a, double b, double c) {
  return tavro::ScaledRatio(a, b, c);
}

// --- lifecycle stages ------------------------------------------------------------------

void teilmodellklasse::ReadStorageSection(const std::string&, int) {}
void teilmodellklasse::BeginTimeStep(long, long, long, long) {}
void teilmodellklasse::EndTimeStep(long, long, long, long) {}
void teilmodellklasse::WriteStorageSection(std::FILE*) {}
void teilmodellklasse::FlushBuffers() {}

void teilmodellklasse::RunStep(long hour, long day, long month, long year) {
  if (header_.flow_control == 0) return;
  SetCurrentDate(model_date{hour, day, month, year});
  LogPendingFpeReport();
  WriteProgressLine(hour, day, month, year, "");
}

void teilmodellklasse::WriteProgressLine(long hour, long day, long month, long year,
                                         std::string_view options) {
  if (!diag_ || progress_interval_ < 1) return;  // interval 0: no progress lines
  const long step_end_hour = static_cast<long>(static_cast<double>(hour) + min_to_int_end_hours_);
  if (progress_interval_ != 1 && step_end_hour % progress_interval_ != 0) return;
  *diag_ << std::setw(20) << module_name_ << " " << day << "." << month << "." << year << " "
         << hour << ". h " << "(time of meteo data)" << std::string(options) << kEndEntry;
}

}  // namespace tavro
