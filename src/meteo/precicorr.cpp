// precicorrclass (see precicorr.h): the section reader, the binding of the
// input variables and grids, the grid and station corrections and the refit
// of the elevation regression.
#include "meteo/precicorr.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>

#include "core/diaglog.h"
#include "core/errcodes.h"
#include "core/gridnames.h"
#include "core/gridstore.h"
#include "core/rowloop.h"
#include "meteo/meteoint.h"

namespace tavro {

namespace {

constexpr char kPrecipitation[] = "precipitation";
constexpr char kTemperature[] = "temperature";
constexpr char kWindSpeed[] = "wind_speed";

// Bounds of "[precipitation_correction]" (docs/parameter-bounds.md).
constexpr value_bound kLimitTemperatureBound{-10, 10};
constexpr value_bound kFactorConstantBound{0, 10, true, false};
constexpr value_bound kFactorSlopeBound{0, 1};

// Evenly spaced samples z0, z0 + step, ... up to top (the last one at top
// when the range holds a whole number of steps; a relative slack of 1e-9
// keeps it from being lost to rounding).
std::vector<double> SampleRange(double z0, double top, double step, int max_samples) {
  std::vector<double> z;
  if (!(step > 0) || !(top >= z0)) return z;
  double steps = std::floor((top - z0) / step * (1 + 1e-9));
  if (steps + 1 > max_samples) {
    steps = max_samples - 1;
    step = (top - z0) / steps;
  }
  const int count = static_cast<int>(steps) + 1;
  z.reserve(static_cast<std::size_t>(count));
  for (int k = 0; k < count; ++k) z.push_back(z0 + k * step);
  return z;
}

}  // namespace

std::vector<double> LowerSampleElevations(double h_low) {
  if (!(h_low > 0)) return {};
  return SampleRange(0, h_low, h_low / 10, 11);
}

std::vector<double> UpperSampleElevations(double h_up, double max_elevation) {
  if (!(max_elevation > h_up)) return {};
  return SampleRange(h_up, std::max(2 * h_up, max_elevation), (max_elevation - h_up) / 10,
                     kMaxUpperSamples);
}

bool FitLine(const std::vector<double>& z, const std::vector<double>& v, double& a, double& b) {
  const double n = static_cast<double>(z.size());
  double sz = 0, sv = 0, szz = 0, szv = 0;
  for (std::size_t i = 0; i < z.size(); ++i) {
    sz += z[i];
    sv += v[i];
    szz += z[i] * z[i];
    szv += z[i] * v[i];
  }
  const double denominator = n * szz - sz * sz;
  if (z.size() < 2 || !(std::fabs(denominator) > 0)) return false;
  b = (n * szv - sz * sv) / denominator;
  a = (sv - b * sz) / n;
  return true;
}

regression_lines CorrectRegressionLines(const regression_lines& in, double max_elevation,
                                        const factor_at_elevation& factor) {
  regression_lines out = in;
  std::vector<double> values;
  // Samples of the line a + b z at the elevations z, each times the factor
  // there, refitted into a and b.
  const auto refit = [&](const std::vector<double>& z, double& a, double& b) {
    values.clear();
    for (double e : z) values.push_back(factor(e) * (a + b * e));
    return FitLine(z, values, a, b);
  };
  bool middle_refitted = false;
  if (in.h_low > 0) {
    refit(LowerSampleElevations(in.h_low), out.a1, out.b1);
  } else if (in.h_up > 0) {
    // The middle line from sea level: below h_low <= 0 lies no land.
    middle_refitted = refit(LowerSampleElevations(in.h_up), out.a2, out.b2);
  }
  refit(UpperSampleElevations(in.h_up, max_elevation), out.a3, out.b3);
  if (in.h_low > 0) {
    if (out.h_up > out.h_low) {
      out.b2 = ((out.a3 + out.b3 * out.h_up) - (out.a1 + out.b1 * out.h_low)) /
               (out.h_up - out.h_low);
      out.a2 = out.a1 + (out.b1 - out.b2) * out.h_low;
    }
  } else if (middle_refitted && std::fabs(out.b3 - out.b2) > 0.0001) {
    out.h_up = (out.a2 - out.a3) / (out.b3 - out.b2);
  }
  return out;
}

// ---------------------------------------------------------------------------

precicorrclass::precicorrclass(int& error, const shared_run_values& values,
                               meteointerpol** variables, const std::vector<std::string>* names,
                               int variable_count, int /*region_count*/)
    : modelobject(ModelObjectArgs(values)) {
  error = 0;
  SetModuleName("precipitation_correction");
  SetGridMeasures(values.ncols, values.nrows, values.xllcorner, values.yllcorner,
                  values.cellsize, values.nodata_value);
  SetOwnRows(values.first_row, values.last_row);
  SetGridStore(values.store);
  SetColumnRanges(values.column_ranges);
  CatchErrorCode(error, [&] {
    ReadSection();
    if (settings_.do_it != 0) BindVariables(variables, names, variable_count);
  });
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
  std::FILE* f = control_file_;
  ReadLineValues(f, "do_it fuer ", {&s.do_it});
  // Bounds only where the values are used: a switched-off correction may
  // keep any numbers.
  const auto line = [&](double& value, const char* description, const char* name,
                        const value_bound& bound, const char* note) {
    ReadLineValues(f, description, {&value});
    if (s.do_it != 0) CheckValueBound(value, name, bound, note);
  };
  line(s.limit_temperature, "Grenztemperatur fuer ", "the limit temperature",
       kLimitTemperatureBound, "degrees C between snow and rain");
  line(s.rain_constant, "Konstante Regen fuer ", "the rain factor at wind speed 0",
       kFactorConstantBound, "a factor of 0 or less would remove or invert the precipitation");
  line(s.rain_slope, "Anstieg Regen fuer ", "the rain factor increase per m/s", kFactorSlopeBound,
       "the undercatch grows with the wind");
  line(s.snow_constant, "Konstante Schnee fuer ", "the snow factor at wind speed 0",
       kFactorConstantBound, "a factor of 0 or less would remove or invert the precipitation");
  line(s.snow_slope, "Anstieg Schnee fuer ", "the snow factor increase per m/s", kFactorSlopeBound,
       "the undercatch grows with the wind");
  ExpectSectionEnd(f, "Anstieg Schnee fuer ");
  FailOnBadValues();
  std::FILE* file = control_file_;
  control_file_ = nullptr;
  if (std::fclose(file) != 0) {
    *diag_ << "FATAL: error closing" << control_path_ << kEndEntry;
    throw kErrFileNotClosed;
  }
}

int precicorrclass::FindVariable(const std::vector<std::string>* names, int variable_count,
                                 const std::string& name) {
  if (!names) return -1;
  const int last = std::min(variable_count, static_cast<int>(names->size()) - 1);
  for (int i = 1; i <= last; ++i)
    if ((*names)[static_cast<std::size_t>(i)] == name) return i;
  return -1;
}

void precicorrclass::BindVariables(meteointerpol** variables, const std::vector<std::string>* names,
                                   int variable_count) {
  const auto variable = [&](int i) { return variables && i > 0 ? variables[i] : nullptr; };
  const int p = FindVariable(names, variable_count, kPrecipitation);
  std::string why;  // the reason the station values cannot be corrected
  if (p < 0) why = "no input variable is named \"precipitation\"";
  precipitation_index_ = RequireGrid(kPrecipitation);
  precipitation_ = variable(p);
  // Without a precipitation variable the bound of the last one counts; with
  // no input variable at all only the grid nodata value marks a gap.
  const meteointerpol* bound_of = p > 0 ? variable(p) : variable(variable_count);
  precipitation_bound_ = bound_of ? bound_of->Section().nodata_bound
                                  : std::numeric_limits<double>::infinity();

  const auto bind = [&](const char* name, meteointerpol*& target, int& grid_index) {
    const int i = FindVariable(names, variable_count, name);
    grid_index = FindGrid(name, true);
    if (i > 0) {
      target = variable(i);
    } else if (grid_index > 0 && why.empty()) {
      why = std::string("\"") + name + "\" exists only as a grid, not as an input variable";
    }
  };
  bind(kTemperature, temperature_, temperature_index_);
  bind(kWindSpeed, wind_, wind_index_);
  grid_inputs_only_ = !why.empty();
  if (grid_inputs_only_) {
    // The station values stay as they are; only the grid correction after
    // the regional superposition can correct the precipitation.
    *diag_ << "WARNING: " << module_name_ << ": " << why
           << ", so the station values of the precipitation are not corrected; the "
              "precipitation is corrected only when the regional superposition is switched on"
           << kEndEntry;
    precipitation_ = temperature_ = wind_ = nullptr;
    return;
  }
  try {
    corrected_.assign(
        static_cast<std::size_t>(std::max(precipitation_->StationFile(0).station_count, 0)) + 1,
        0.0);
  } catch (const std::bad_alloc&) {
    ThrowMemoryError(1);
  }
}

void precicorrclass::SetMaxElevation(double max_elevation) { max_elevation_ = max_elevation; }

void precicorrclass::CorrectGrid(long, long, long, long) {
  if (settings_.do_it == 0 || precipitation_index_ <= 0) return;
  if (!mpi_looked_up_) {
    if (const int index = FindGrid(kGridMPIRegions, false); index > 0)
      mpi_regions_grid_ = Record(index)->data;
    mpi_looked_up_ = true;
  }
  const grid p = Record(precipitation_index_)->data;
  if (!p) return;
  const grid t = temperature_index_ > 0 ? Record(temperature_index_)->data : nullptr;
  const grid u = wind_index_ > 0 ? Record(wind_index_)->data : nullptr;
  const grid mpi = mpi_regions_grid_;
  const double own = process_number_;
  const double nodata = nodata_value_;
  const double bound = precipitation_bound_;
  const precipitation_correction_settings s = settings_;
  // Without a temperature grid every cell takes the rain pair.
  const double rain = s.limit_temperature + 1;
  ForEachRow(first_row_, last_row_, ncols_, [&](int r) {
    for (int c = column_ranges_[r].first; c <= column_ranges_[r].last; ++c) {
      if (mpi && mpi[r][c] != own) continue;
      p[r][c] = CorrectPrecipitationCell(s, p[r][c], t ? t[r][c] : rain, u ? u[r][c] : 0, nodata,
                                         bound);
    }
  });
}

double precicorrclass::TemperatureAt(double x, double y, double z) const {
  const double rain = settings_.limit_temperature + 1;
  if (!temperature_) return rain;
  const double t = temperature_->InterpolateAtPoint(x, y, z);
  return t < -temperature_->Section().nodata_bound ? rain : t;
}

double precicorrclass::WindAt(double x, double y, double z) const {
  if (!wind_) return 0;
  const double u = wind_->InterpolateAtPoint(x, y, z);
  return u < -wind_->Section().nodata_bound ? 0 : u;
}

void precicorrclass::CorrectStationData() {
  if (settings_.do_it == 0 || grid_inputs_only_ || !precipitation_) return;
  const int method = precipitation_->Method();
  // Methods 2 and 10 have no station values to interpolate, a grid list
  // (method 9) none at all.
  if (method != 2 && method != 9 && method != 10) {
    const station_file_state& f = precipitation_->StationFile(0);
    const int n = std::min(f.station_count, static_cast<int>(f.values.size()) - 1);
    corrected_.assign(f.values.begin(), f.values.end());
    for (int i = 1; i <= n; ++i) {
      const double v = corrected_[static_cast<std::size_t>(i)];
      if (v < -precipitation_bound_) continue;
      const std::size_t k = static_cast<std::size_t>(i);
      const double t = TemperatureAt(f.x[k], f.y[k], f.altitude[k]);
      const double u = WindAt(f.x[k], f.y[k], f.altitude[k]);
      corrected_[k] = PrecipitationCorrectionFactor(settings_, t, u) * v;
    }
    precipitation_->ReplaceStationValues(0, corrected_);
  }
  if (method == 2 || method == 3 || method == 10 || method == 11) CorrectRegression();
}

void precicorrclass::CorrectRegression() {
  const regression_record& r = precipitation_->CurrentRegression();
  if (r.a1 < -precipitation_bound_) return;  // no regression this step
  const regression_lines in{r.h_low, r.h_up, r.a1, r.b1, r.a2, r.b2, r.a3, r.b3};
  if (in.h_low > 0 && !(in.h_up > in.h_low) && !middle_line_reported_) {
    // No middle line can join the corrected lower line at h_low to the
    // corrected upper one at h_up: it keeps its uncorrected values.
    long hour = 0, day = 0, month = 0, year = 0;
    precipitation_->GetRecordDate(hour, day, month, year);
    *diag_ << "WARNING: " << module_name_ << ": the elevation regression of the precipitation on "
           << day << "." << month << "." << year << " " << hour << " h has its upper limit h_up "
           << r.h_up << " m not above its lower limit h_low " << r.h_low
           << " m, so the middle line between them is not corrected; further regressions of "
              "this kind are not reported"
           << kEndEntry;
    middle_line_reported_ = true;
  }
  // The sample points lie on no map position: the grid nodata value as x
  // and y leaves the regression's trend plane out.
  const double nodata = nodata_value_;
  const regression_lines out =
      CorrectRegressionLines(in, max_elevation_, [&](double z) {
        return PrecipitationCorrectionFactor(settings_, TemperatureAt(nodata, nodata, z),
                                             WindAt(nodata, nodata, z));
      });
  regression_record corrected = r;
  corrected.a1 = out.a1;
  corrected.b1 = out.b1;
  corrected.a2 = out.a2;
  corrected.b2 = out.b2;
  corrected.a3 = out.a3;
  corrected.b3 = out.b3;
  corrected.h_up = out.h_up;
  precipitation_->SetRegressionLines(corrected);
}

}  // namespace tavro
