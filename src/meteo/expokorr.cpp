// expokorrklasse (see expokorr.h): the section, the grids and the step.
#include "meteo/expokorr.h"

#include <algorithm>
#include <string>

#include "core/diaglog.h"
#include "core/gridnames.h"
#include "core/gridstore.h"
#include "core/rowloop.h"
#include "core/solar.h"
#include "meteo/expokorr_kernels.h"

namespace tavro {

namespace {

constexpr grid_kind kFlux = grid_kind::kFlux;
constexpr grid_kind kState = grid_kind::kState;
constexpr grid_start kZero = grid_start::kZeroInCatchment;

constexpr char kGridShadow[] = "Shadow";
constexpr char kGridIeffMax[] = "Ieff_max";
constexpr char kGridCorrTemperature[] = "corr_temperature";
constexpr char kGridTemperatureNight[] = "temperature_night";
constexpr char kGridTemperature14[] = "temperature_14";
constexpr char kGridSunshineDuration[] = "sunshine_duration";
constexpr char kGridElevationModel[] = "[elevation_model]";

// Steps longer than this (minutes) are split into a day and a night part by
// the evapotranspiration model, which needs the night temperature.
constexpr double kLongestSplitFreeStep = 720;

// Relative sunshine assumed for the temperature correction without a
// sunshine grid.
constexpr double kDefaultSunshine = 0.5;

constexpr double kRadiansPerDegree = kSolarPi / 180;

}  // namespace

// identifier, unit, kind, levels, saved, start
const std::array<grid_declaration, kExpokorrGridRows> kExpokorrGridTable{{
    {kGridRadiationCorrection, "1", kFlux, 0, false, kZero},
    {kGridShadow, "1", kFlux, 0, false, kZero},
    {kGridIeffMax, "Wh/m2", kFlux, 0, false, kZero},
    {kGridCorrTemperature, "degC", kState, 0, false, kZero},
    {"", "degC", kState, 0, false, kZero},
}};

const std::array<grid_declaration, 1> kTemperatureNightGridTable{{
    {kGridTemperatureNight, "degC", kFlux, 0, false, kZero},
}};

// Bounds of "[radiation_correction]" (docs/parameter-bounds.md).
constexpr value_bound kTkorrBound{0, 20};
constexpr value_bound kRunIntervalBound{1};
constexpr value_bound kSplittingsBound{1, 1440};

bool CastsShadows(int method) { return method == 1 || method == 2; }
bool CorrectsTemperature(int method) { return method == 2 || method == 4; }

expokorrklasse::expokorrklasse(int& error, const shared_run_values& values,
                               statistics_registry* /*registry*/, int /*registry_capacity*/)
    : teilmodellklasse(error, values) {
  ReadOwnParameters(error, [&] {
    *diag_ << "file " << "expokorr" << ", compiled at " << __DATE__ << ", " << __TIME__
           << kEndEntry;
    ReadSection();
    CloseControlFile();
    LookUpGrids();
    MakeGrids();
  });
  if (error != 0) return;
  // Whatever the flow control: the night temperature of long steps.
  CatchErrorCode(error, [&] { MakeNightTemperature(); });
}

void expokorrklasse::ReadSection() {
  radiation_correction_settings& s = settings_;
  std::FILE* f = control_file_;
  ReadLineValues(f, "methode of correction for ", {&s.method});
  ReadLineValues(f, "name of the TKORR-Grid for", {&s.temperature_file});
  ReadLineValues(f, "Writegrid TKORR for ", {&s.temperature_writecode});
  ReadLineValues(f, "scaling factor for Tkorr for ", {&s.temperature_scale});
  CheckValueBound(s.temperature_scale, "Tkorr", kTkorrBound,
                  "K per unit of ln(correction) at full sunshine; a negative one would cool "
                  "the sunlit slopes");
  ReadLineValues(f, "name of the EXKORR-Grids for", {&s.correction_file});
  ReadLineValues(f, "Writegrid EXKORR for ", {&s.correction_writecode});
  ReadLineValues(f, "name of the SHAPE-Grid for", {&s.shadow_file});
  ReadLineValues(f, "Writegrid SHAPE for ", {&s.shadow_writecode});
  ReadLineValues(f, "number if timesteps for ", {&s.run_interval});
  CheckValueBound(s.run_interval, "the run interval N", kRunIntervalBound,
                  "steps: the correction runs in the first step and every N-th after");
  ReadLineValues(f, "number of splittings for ", {&s.splittings});
  // Z sub-intervals split the step; none (or a negative count) would leave
  // the step without sun and the correction undefined.
  CheckValueBound(s.splittings, "the number of splittings Z", kSplittingsBound,
                  "sub-intervals of a step");
  ExpectSectionEnd(f, "number of splittings for ");
  FailOnBadValues();
  if (s.method < 1 || s.method > 4) {
    *diag_ << "WARNING: " << control_path_ << ", section [" << module_name_
           << "]: method of correction " << s.method << " is not 1..4; it runs as method 2"
           << kEndEntry;
    s.method = 2;
  }
}

void expokorrklasse::LookUpGrids() {
  elevation_ = Record(RequireGrid(kGridElevationModel))->data;
  aspect_ = Record(RequireGrid(kGridSlopeAspect))->data;
  slope_ = Record(RequireGrid(kGridSlopeAngle))->data;
  temperature_index_ = FindGrid(kGridTemperature, true);
  if (temperature_index_ == 0) temperature_index_ = FindGrid(kGridTemperature14, true);
  sunshine_index_ = FindGrid(kGridSunshineDuration, true);
  if (const int index = FindGrid(kGridMPIRegions, false); index > 0)
    mpi_region_grid_ = Record(index)->data;
  if (response_units_ != 0) {
    RequireGrid(kGridHydrologicResponseUnits);
    hru_master_grid_ = Record(RequireGrid(kGridMasterHydrologicResponseUnits))->data;
  }
}

void expokorrklasse::MakeGrids() {
  const radiation_correction_settings& s = settings_;
  const bool corrected_temperature = CorrectsTemperature(s.method) && temperature_index_ > 0;
  grids_.Binding(kExpokorrCorrection).file_name = s.correction_file;
  grids_.Binding(kExpokorrCorrection).writecode = s.correction_writecode;
  grids_.Binding(kExpokorrShadow).file_name = s.shadow_file;
  grids_.Binding(kExpokorrShadow).writecode = s.shadow_writecode;
  grids_.Binding(kExpokorrIeffMax).file_name = kGridIeffMax;
  grids_.Binding(kExpokorrCorrTemperature).active = corrected_temperature;
  grids_.Binding(kExpokorrCorrTemperature).file_name = s.temperature_file;
  grids_.Binding(kExpokorrCorrTemperature).writecode = s.temperature_writecode;
  // Other modules may change "corr_temperature" in place within a step; the
  // values of the computing step are kept to restore it in the steps after.
  grids_.Binding(kExpokorrCorrTemperatureKept).active =
      corrected_temperature && s.run_interval > 1;
  // The shadows are cast over the whole grid: a ray crosses every row.
  const bool all_rows = CastsShadows(s.method) && process_number_ == 0;
  grids_.Allocate(*this, all_rows ? std::min(1, first_row_) : first_row_,
                  all_rows ? std::max(nrows_, last_row_) : last_row_);
  counter_ = s.run_interval;  // the first step computes
}

void expokorrklasse::MakeNightTemperature() {
  if (temperature_index_ == 0) {
    temperature_index_ = FindGrid(kGridTemperature, true);
    if (temperature_index_ == 0) temperature_index_ = FindGrid(kGridTemperature14, true);
  }
  if (header_.time_step <= kLongestSplitFreeStep || temperature_index_ == 0) return;
  night_.Binding(0).file_name = "$$temperature_night$$";
  night_.Allocate(*this, first_row_, last_row_);
}

grid expokorrklasse::GetRadiationCorrectionGrid() {
  return GetFlowControl() == 1 ? grids_.Grid(kExpokorrCorrection) : nullptr;
}

void expokorrklasse::ReleaseModule() {
  night_.Free(*this);
  grids_.Free(*this);
  teilmodellklasse::ReleaseModule();
}

// --- cells ---------------------------------------------------------------------------

int expokorrklasse::FirstColumn(int r) const { return column_ranges_ ? column_ranges_[r].first : 1; }
int expokorrklasse::LastColumn(int r) const {
  return column_ranges_ ? column_ranges_[r].last : ncols_;
}

// A cell of the catchment columns whose zone cell holds data, which this
// instance owns and which is not a non-master cell of a response unit.
bool expokorrklasse::IsComputedCell(int r, int c) const {
  if (zone_grid_ && zone_grid_[r][c] == nodata_value_) return false;
  if (mpi_region_grid_ && mpi_region_grid_[r][c] != process_number_) return false;
  if (hru_master_grid_ && hru_master_grid_[r][c] == nodata_value_) return false;
  return true;
}

grid expokorrklasse::Temperature() const {
  return temperature_index_ > 0 ? Record(temperature_index_)->data : nullptr;
}

grid expokorrklasse::Sunshine() const {
  return sunshine_index_ > 0 ? Record(sunshine_index_)->data : nullptr;
}

// --- step ----------------------------------------------------------------------------

void expokorrklasse::RunStep(long hour, long day, long month, long year) {
  CopyNightTemperature();
  if (!GetFlowControl()) return;
  if (counter_ < settings_.run_interval) {
    ++counter_;
    RestoreCorrectedTemperature();
    return;
  }
  counter_ = 1;
  teilmodellklasse::RunStep(hour, day, month, year);
  horizontal_sum_ = 0;
  SunriseSunset(static_cast<int>(day), static_cast<int>(month), sunrise_, sunset_, latitude_,
                longitude_);
  StartCorrection();

  // Z sub-intervals of equal length cover the step, which ends at
  // hour + min_to_int_end; the time shift turns data time into local time.
  // Counted, not stepped up to the end with a tolerance: a tolerance of
  // 0.01 h would take in one more sub-interval, beyond the step's end, as
  // soon as the sub-intervals are shorter than 1.2 minutes.
  const int z = settings_.splittings;
  const double step_hours = header_.time_step / 60;
  const double length = step_hours / z;
  const double end = static_cast<double>(hour) + min_to_int_end_hours_;
  const double first_midpoint = end - (1 - 0.5 / z) * step_hours + time_shift_;
  for (int k = 0; k < z; ++k) RunSubInterval(first_midpoint + k * length, length, k + 1 < z);

  FinishCorrection();
  WriteGridOutput(grids_.StoreIndex(kExpokorrCorrection));
  if (grids_.Grid(kExpokorrCorrTemperature))
    WriteGridOutput(grids_.StoreIndex(kExpokorrCorrTemperature));
}

void expokorrklasse::CopyNightTemperature() {
  const grid night = night_.Grid(0);
  const grid t = Temperature();
  if (!night || !t) return;
  ForEachRow(first_row_, last_row_, ncols_, [&](int r) {
    for (int c = FirstColumn(r); c <= LastColumn(r); ++c)
      if (IsComputedCell(r, c)) night[r][c] = t[r][c];
  });
}

void expokorrklasse::RestoreCorrectedTemperature() {
  const grid kept = grids_.Grid(kExpokorrCorrTemperatureKept);
  const grid corrected = grids_.Grid(kExpokorrCorrTemperature);
  if (!kept || !corrected) return;
  ForEachRow(first_row_, last_row_, ncols_, [&](int r) {
    for (int c = FirstColumn(r); c <= LastColumn(r); ++c) corrected[r][c] = kept[r][c];
  });
}

void expokorrklasse::StartCorrection() {
  const grid corrected = grids_.Grid(kExpokorrCorrTemperature);
  const grid sum = grids_.Grid(kExpokorrCorrection);
  const grid ieff = grids_.Grid(kExpokorrIeffMax);
  const grid t = Temperature();
  ForEachRow(first_row_, last_row_, ncols_, [&](int r) {
    for (int c = FirstColumn(r); c <= LastColumn(r); ++c) {
      const bool computed = IsComputedCell(r, c);
      if (corrected && t) corrected[r][c] = computed ? t[r][c] : nodata_value_;
      if (!computed) continue;
      sum[r][c] = 0;
      ieff[r][c] = 0;
    }
  });
}

void expokorrklasse::ClearShadows() {
  const grid shadow = grids_.Grid(kExpokorrShadow);
  // Instance 0 casts the shadows of methods 1 and 2 over every catchment
  // cell, whichever instance owns it, so it clears them all: a cell a ray
  // does not reach (or a dark sub-interval) then shows no stale shadow.
  const bool every_owner = CastsShadows(settings_.method) && process_number_ == 0;
  ForEachRow(grids_.FirstRow(), grids_.LastRow(), ncols_, [&](int r) {
    for (int c = FirstColumn(r); c <= LastColumn(r); ++c) {
      if (zone_grid_ && zone_grid_[r][c] == nodata_value_) continue;
      if (hru_master_grid_ && hru_master_grid_[r][c] == nodata_value_) continue;
      if (every_owner || IsComputedCell(r, c)) shadow[r][c] = 0;
    }
  });
}

void expokorrklasse::RunSubInterval(double midpoint_hour, double length_hours,
                                    bool another_follows) {
  const model_date& d = current_date_;
  const sub_interval_sun sun =
      SubIntervalSun(static_cast<int>(d.day), static_cast<int>(d.month), latitude_, longitude_,
                     reference_meridian_, sunrise_, sunset_, midpoint_hour, length_hours);
  horizontal_sum_ += sun.horizontal;
  ClearShadows();
  const grid shadow = grids_.Grid(kExpokorrShadow);
  if (!sun.dark && CastsShadows(settings_.method) && response_units_ == 0 &&
      process_number_ == 0)
    CastShadows(elevation_, zone_grid_, nodata_value_, nrows_, ncols_, cellsize_, sun.azimuth,
                sun.elevation, shadow);

  // A dark sub-interval adds nothing.
  if (!sun.dark) {
    const grid sum = grids_.Grid(kExpokorrCorrection);
    const grid sunshine = Sunshine();
    // A cell costs two cosines and a sine of the slope besides the sum.
    ForEachRow(first_row_, last_row_, 16L * ncols_, [&](int r) {
      for (int c = FirstColumn(r); c <= LastColumn(r); ++c) {
        if (!IsComputedCell(r, c) || shadow[r][c] >= 0.5) continue;
        const double f = SlopeIncidence(aspect_[r][c] * kRadiansPerDegree,
                                        slope_[r][c] * kRadiansPerDegree, sun.azimuth,
                                        sun.zenith, sun.cos_zenith, sunshine != nullptr,
                                        sunshine ? sunshine[r][c] : 0.0);
        sum[r][c] += f * sun.beam;
      }
    });
  }
  WriteGridOutput(grids_.StoreIndex(kExpokorrShadow), 1, another_follows ? 1 : 0);
}

void expokorrklasse::FinishCorrection() {
  const grid exkorr = grids_.Grid(kExpokorrCorrection);
  const grid ieff = grids_.Grid(kExpokorrIeffMax);
  const grid corrected = grids_.Grid(kExpokorrCorrTemperature);
  const grid kept = grids_.Grid(kExpokorrCorrTemperatureKept);
  const grid t = Temperature();
  const grid sunshine = Sunshine();
  const double h = horizontal_sum_;
  const double tkorr = settings_.temperature_scale;
  ForEachRow(first_row_, last_row_, 4L * ncols_, [&](int r) {
    for (int c = FirstColumn(r); c <= LastColumn(r); ++c) {
      if (IsComputedCell(r, c)) {
        ieff[r][c] = exkorr[r][c];
        exkorr[r][c] = h > 0 ? exkorr[r][c] / h : 0.0;
        if (corrected && t) {
          const double q = sunshine ? sunshine[r][c] : kDefaultSunshine;
          corrected[r][c] = CorrectedTemperature(t[r][c], tkorr, q, exkorr[r][c], h);
        }
      }
      if (kept && corrected) kept[r][c] = corrected[r][c];
    }
  });
}

}  // namespace tavro
