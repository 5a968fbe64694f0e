// verdunstungsmodellklasse (see etpetr.h): potential evapotranspiration of a
// step. The driver computes the sun's course, the transmissivity and the
// temperature amplitude once; a row loop then computes every cell (its
// radiation, then the vegetation layers top-down by Penman-Monteith, or one
// of the single-layer methods); a serial pass copies response units and the
// statistics follow.
#include <algorithm>
#include <cmath>
#include <iomanip>

#include "core/calendar.h"
#include "core/diaglog.h"
#include "core/rowloop.h"
#include "core/zonerec.h"
#include "meteo/etpetr.h"
#include "settings/spinup.h"
#include "tables/multilay.h"

namespace tavro {

namespace {

// The model's pi of the seasonal cosines (transmissivity, amplitude split).
constexpr double kSeasonPi = 3.14159265359;

// Monthly value at day of month: between the mid-month values of the month
// and its neighbour, with the ends of the line as given. month_length is
// the month's length in the real calendar: the line after mid-February then
// reaches March's value on the same day of March in every year, where a
// fixed 28-day February would reach it a day early in leap years. Only the
// solar day count (the seasonal cosines) keeps its 365-day year.
double MonthlyValue(const std::array<double, 14>& table, int month, int day, double left_x,
                    double right_end_offset, int month_length) {
  const std::size_t m = static_cast<std::size_t>(month);
  if (day <= 15) return InterpolateLinear(left_x, table[m - 1], 15, table[m], day);
  return InterpolateLinear(16, table[m], month_length + right_end_offset, table[m + 1], day);
}

}  // namespace

bool verdunstungsmodellklasse::OwnedCell(int r, int c) const {
  if (!zone_grid_ || zone_grid_[r][c] == nodata_value_) return false;
  return !mpi_regions_ || mpi_regions_[r][c] == process_number_;
}

bool verdunstungsmodellklasse::ComputedCell(int r, int c) const {
  if (!OwnedCell(r, c)) return false;
  return !(response_units_ && hru_master_ && hru_master_[r][c] == nodata_value_);
}

bool verdunstungsmodellklasse::LakeCell(int r, int c) const {
  return lake_on_ && lake_codes_ && ponding_ && lake_codes_[r][c] > 0 && ponding_[r][c] > 0;
}

void verdunstungsmodellklasse::ComputePotentialEvapotranspiration(long hour, long day,
                                                                  long month, long year) {
  if (!GetFlowControl()) return;
  PrepareStep(hour, day, month, year);
  if (step_.step_minutes < 720) UpdateSunshineMemory();

  const long cells_per_row = static_cast<long>(ncols_) * (2 + 4 * layers_);
  ForEachRow(first_row_, last_row_, cells_per_row, [&](int r) {
    for (int c = column_ranges_[r].first; c <= column_ranges_[r].last; ++c) ComputeCell(r, c);
  });

  // Serial pass: response-unit copies, then the statistics.
  if (response_units_ && hru_ && hru_master_)
    for (int r = first_row_; r <= last_row_; ++r)
      for (int c = column_ranges_[r].first; c <= column_ranges_[r].last; ++c)
        if (OwnedCell(r, c) && !ComputedCell(r, c)) CopyResponseUnits(r, c);

  auto add = [&](int row) {
    zonalstatistic* t = TableAt(row);
    if (t && t->Active() && zone_grid_ && zone_code_index_)
      t->AddGrid(grids_->Grid(row), zone_grid_, nodata_value_, zone_code_index_, column_ranges_,
                 first_row_, last_row_, 1.0, mpi_regions_, process_number_);
  };
  if (section_values_.method == 1)
    for (int n = 1; n <= layers_; ++n) {
      add(RowOfPotentialTranspiration(n));
      add(RowOfInterception(n));
    }
  add(RowOfPotentialTranspiration(0));
  add(RowOfInterception(0));
  for (int k : {0, 3, 4}) add(RowOfSingle(k));

  current_date_.hour = hour;
  auto end = [&](int row, bool write) {
    if (zonalstatistic* t = TableAt(row))
      t->EndStep(year, month, day, hour);
    if (write) WriteGridOutput(grids_->StoreIndex(row));
  };
  for (int n = 0; n <= layers_; ++n) {
    end(RowOfPotentialTranspiration(n), true);
    end(RowOfInterception(n), true);
  }
  end(RowOfSingle(0), true);
  end(RowOfSingle(3), false);
  end(RowOfSingle(4), false);
}

void verdunstungsmodellklasse::PrepareStep(long hour, long day, long month, long year) {
  const etp_section& s = section_values_;
  const long shifted = static_cast<long>(static_cast<double>(hour) + time_shift_);
  SetCurrentDate(model_date{shifted, day, month, year});
  if (diag_ && progress_interval_ >= 1 &&
      (progress_interval_ == 1 ||
       (hour + static_cast<long>(min_to_int_end_hours_)) % progress_interval_ == 0))
    *diag_ << std::setw(20) << "pot. evaptranspir." << " " << day << "." << month << "." << year
           << " " << hour << ". h " << "(time of meteo data)" << kEndEntry;

  for (int n = 0; n <= layers_; ++n)
    for (int row : {RowOfPotentialTranspiration(n), RowOfInterception(n)})
      if (zonalstatistic* t = TableAt(row)) t->BeginStep();
  for (int k : {0, 3, 4})
    if (zonalstatistic* t = TableAt(RowOfSingle(k)))
      t->BeginStep();

  step_ = step_values{};
  step_.month = static_cast<int>(month);
  step_.day = static_cast<int>(day);
  step_.step_minutes = header_.time_step;
  step_.daily = header_.time_step > 720;
  step_.long_step = header_.time_step >= 720;
  DaylightFraction();
  step_.daylight = daylight_.daylight_fraction;
  step_.night = daylight_.night_fraction;
  step_.dark = daylight_.dark_step != 0;
  step_.sunrise_offset = daylight_.dark_before_sunrise;
  const bool single_dark = s.method == 2 || s.method == 4;
  if (single_dark) step_.dark = true;
  if (!single_dark && !step_.dark && !(has_radiation_ && has_sunshine_)) {
    const double lit_hours = step_.step_minutes / 60.0 * step_.daylight;
    step_.k = std::max(0, static_cast<int>(std::ceil(lit_hours - 0.001)));
    if (step_.k > 0) {
      step_.dt = lit_hours / step_.k;
      // The table is sized by the step: a daylight part longer than 24 h
      // (steps above a day) gets one entry per hour too.
      step_.sin_elevation.assign(static_cast<std::size_t>(step_.k) + 1, 0.0);
      const double start = static_cast<double>(shifted) + min_to_int_end_hours_ -
                           step_.step_minutes / 60.0 + step_.sunrise_offset;
      for (int k = 1; k <= step_.k; ++k) {
        double azimuth = 0;
        double elevation = 0;
        SunPosition(step_.day, step_.month, azimuth, elevation, latitude_, longitude_,
                    start + (k - 0.5) * step_.dt);
        step_.sin_elevation[static_cast<std::size_t>(k)] = std::cos(kSolarPi / 2 - elevation);
      }
    }
    step_.tau = s.tau_mean + s.tau_amplitude * std::cos(((step_.month - 1) * 30.5 + 10 +
                                                         step_.day) * 2 * kSeasonPi / 365);
  }
  if (step_.daily && s.method == 1) {
    step_.amplitude = MonthlyValue(s.amplitude, step_.month, step_.day, -15.5, 15,
                                   DaysInMonth(year, step_.month));
    step_.variation = s.day_fraction_variability *
                      std::cos(SolarDayOfYear(step_.day, step_.month) / 365.0 * 2 * kSeasonPi);
  }
}

// Steps shorter than 720 minutes: a day of "SSDTemp" begins at its first lit
// step and ends at its first dark step, which turns the sum into the mean
// relative sunshine of the day's lit steps.
void verdunstungsmodellklasse::UpdateSunshineMemory() {
  const grid ssd = out_.ssd;
  if (step_.daylight > 0.05) {
    if (ssd_day_flag_) {
      ++ssd_day_counter_;
      return;
    }
    for (int r = first_row_; r <= last_row_; ++r)
      for (int c = column_ranges_[r].first; c <= column_ranges_[r].last; ++c)
        if (OwnedCell(r, c)) ssd[r][c] = 0;
    ssd_day_flag_ = true;
    ssd_day_counter_ = 1;
  } else if (ssd_day_flag_) {
    for (int r = first_row_; r <= last_row_; ++r)
      for (int c = column_ranges_[r].first; c <= column_ranges_[r].last; ++c)
        if (OwnedCell(r, c))
          ssd[r][c] = ssd_day_counter_ < 1 ? 0.5 : ssd[r][c] / ssd_day_counter_;
    ssd_day_flag_ = false;
  }
}

void verdunstungsmodellklasse::CellRadiation(int r, int c, double& g, double& rs, double& s,
                                             double& b) {
  const etp_section& p = section_values_;
  const double t = temperature_[r][c];
  const double pressure =
      pressure_ ? pressure_[r][c] : BarometricPressure(elevation_[r][c], t);
  const auto from_sunshine = [&](double x) {
    return p.a[0] + p.a[1] * x + p.a[2] * x * x + p.a[3] * x * x * x;
  };
  double rg0 = 0;
  const bool low_sun = step_.k < 1 ||
                       step_.sin_elevation[static_cast<std::size_t>(step_.k / 2 + 1)] <= 0.017;
  if ((radiation_input_ && sunshine_) || low_sun) {
    s = sunshine_ ? sunshine_[r][c] : 0.0;
    b = sunshine_ ? from_sunshine(s) : 0.0;
  } else {
    rg0 = ClearSkyRadiation(step_.sin_elevation.data(), step_.k, step_.dt, step_.tau, pressure);
    if (!sunshine_) {
      if (rg0 <= 0) {
        b = 0;
        s = 0;
      } else {
        b = std::clamp(radiation_input_[r][c] / rg0, 0.0, 1.0);
        s = RelativeSunshineFromRatio(b, b0_, p.cs.data());
      }
    } else {
      s = sunshine_[r][c];
      b = from_sunshine(s);
    }
  }
  const grid ex = radiation_correction_;
  if (!radiation_input_) {
    g = ex ? (p.a[0] + (p.a[1] * s + p.a[2] * s * s + p.a[3] * s * s * s) * ex[r][c]) * rg0
           : rg0 * b;
  } else {
    g = radiation_input_[r][c];
    if (ex) {
      // Only the direct part (1 - a0) S of the radiation feels the exposure.
      g = ((1 - p.a[0]) * s * (ex[r][c] - 1) + 1) * g;
      radiation_input_[r][c] = g;
    }
  }
  out_.ssd[r][c] += s;
  ssd_last_lit_[r][c] = s;
  g = std::min(g, 1260.0 * step_.step_minutes / 60.0 * step_.daylight);
  const double albedo = LakeCell(r, c) ? albedo_open_water_ : (albedo_ ? albedo_[r][c] : 0.0);
  rs = (1 - albedo) * g;
  out_.cloud[r][c] = CloudinessFromRatio(b);
}

void verdunstungsmodellklasse::ComputeCell(int r, int c) {
  if (!ComputedCell(r, c)) {
    for (grid g : out_.pot) g[r][c] = nodata_value_;
    for (grid g : out_.eip) g[r][c] = nodata_value_;
    return;
  }
  double g = 0;
  double rs = 0;
  double s = 0;
  double b = 0;
  if (!step_.dark) {
    CellRadiation(r, c, g, rs, s, b);
  } else {
    // Dark: the mean sunshine of the day just ended; in daily steps that of
    // the cell's last lit step.
    s = step_.long_step ? ssd_last_lit_[r][c] : out_.ssd[r][c];
    out_.cloud[r][c] = 0.5;
  }
  out_.rgex[r][c] = g;
  out_.pevap[r][c] = 0;
  out_.evar[r][c] = 0;
  out_.snow[r][c] = 0;
  if (section_values_.method == 1) {
    PenmanMonteithCell(r, c, rs, s, b);
    return;
  }
  const double e = std::max(0.0, SingleLayerCell(r, c, g));
  for (std::size_t n = 0; n <= 1; ++n) {
    out_.pot[n][r][c] = e;
    out_.eip[n][r][c] = e;
    out_.real[n][r][c] = 0;
  }
}

void verdunstungsmodellklasse::PenmanMonteithCell(int r, int c, double rs, double s, double b) {
  const etp_section& p = section_values_;
  if (step_.daily) {
    // Split of the daily amplitude, smaller at height, larger on clear days.
    const double a = step_.amplitude * b * std::exp(-elevation_[r][c] / p.amplitude_scale);
    temperature_[r][c] += (p.day_fraction + step_.variation) * a;
    if (temperature_night_ != temperature_)
      temperature_night_[r][c] -= ((1 - p.day_fraction) - step_.variation) * a;
  }
  grid pot0 = out_.pot[0];
  grid eip0 = out_.eip[0];
  grid pevap = out_.pevap;
  pot0[r][c] = 0;
  eip0[r][c] = 0;
  out_.real[0][r][c] = 0;

  penman_monteith_input in;
  in.step_minutes = step_.step_minutes;
  in.wind = wind_[r][c];
  in.vapour_given = vapour_ != nullptr;
  if (vapour_) in.vapour_pressure = vapour_[r][c];
  if (humidity_) in.relative_humidity = humidity_[r][c];
  in.pressure_given = pressure_ != nullptr;
  if (pressure_) in.pressure = pressure_[r][c];
  in.elevation = elevation_[r][c];
  in.net_radiation_given = net_radiation_given_;
  in.diffuse_fraction = p.a[0];
  in.relative_sunshine = s;
  in.net_shortwave = rs;
  in.rse = rse_[r][c];
  if (layers_ > 1 && landuse_multi_ && multilayer_table_) {
    const double code = landuse_multi_[r][c];
    const int count = multilayer_table_[0].GetCode();
    const int position = code > nodata_value_ ? static_cast<int>(code) : 0;
    if (position >= 1 && position <= count) {
      in.k_extinct = multilayer_table_[position].GetKExtinct();
      in.lai_scale = multilayer_table_[position].GetLAIScale();
    }
  }
  const bool night_runs = step_.night >= 0.01;
  const bool day_runs = step_.daylight >= 0.01;
  // With a day and a night part the net radiation of the step is shared
  // between them by their lengths; a one-part step takes all of it.
  const double rn = net_radiation_given_ ? radiation_input_[r][c] : 0.0;
  const bool both = night_runs && day_runs;

  penman_monteith_state state;
  double lai_above = 0;
  double ground = 0;
  for (int n = 1; n <= layers_; ++n) {
    const std::size_t k = static_cast<std::size_t>(n);
    grid pot = out_.pot[k];
    grid eip = out_.eip[k];
    if (!(landuse_[k][r][c] > nodata_value_)) {
      pot[r][c] = 0;
      eip[r][c] = 0;
      continue;
    }
    if (n > 1) lai_above += lai_[k - 1][r][c];
    in.top_layer = n == 1;
    in.lowest_layer = layers_ == 1 || n == layers_ || lai_[k + 1][r][c] == nodata_value_;
    in.open_water = in.lowest_layer && LakeCell(r, c);
    in.vcf = in.open_water ? 0 : vcf_[k][r][c];
    in.lai = in.open_water ? 0 : lai_[k][r][c];
    in.rsc = in.open_water ? 0 : rsc_[k][r][c];
    in.z0 = in.open_water ? z0_open_water_ : z0_[k][r][c];
    in.ri = ri_[k][r][c];
    in.lai_above = lai_above;
    penman_monteith_result night;
    penman_monteith_result day;
    if (night_runs) {
      in.day = false;
      in.t = temperature_night_[r][c];
      in.fraction = step_.night;
      in.net_radiation = both ? step_.night * rn : rn;
      night = PenmanMonteithLayer(in, state);
    }
    if (day_runs) {
      in.day = true;
      in.t = temperature_[r][c];
      in.fraction = step_.daylight;
      in.net_radiation = both ? step_.daylight * rn : rn;
      day = PenmanMonteithLayer(in, state);
    }
    pot[r][c] = std::max(0.0, night.transpiration + day.transpiration);
    eip[r][c] = std::max(0.0, night.interception + day.interception);
    ground += night.ground + day.ground;
    out_.real[k][r][c] = 0;
    pot0[r][c] += pot[r][c];
    eip0[r][c] += eip[r][c];
  }
  pevap[r][c] = ground;
  // The total holds the layers' transpiration and the ground's evaporation.
  pot0[r][c] += ground;
}

double verdunstungsmodellklasse::SingleLayerCell(int r, int c, double g) {
  const etp_section& p = section_values_;
  const double t = temperature_[r][c];
  switch (p.method) {
    case 2: {
      const double pec = MonthlyValue(p.pec, step_.month, step_.day, -15, 16,
                                      DaysInMonth(current_date_.year, step_.month));
      return HamonEvapotranspiration(t, pec, step_.daylight);
    }
    case 3:
      return WendlingEvapotranspiration(g, albedo_[r][c], p.fk, t);
    case 4: {
      const double deficit =
          humidity_ ? 1 - humidity_[r][c]
                    : HaudeDeficitFromRatio(vapour_[r][c] / HaudeSaturationVapourPressure(t));
      return HaudeEvapotranspiration(t, p.fh[static_cast<std::size_t>(step_.month)], deficit);
    }
    default:
      return 0;
  }
}

bool verdunstungsmodellklasse::MasterCellOf(int r, int c, int& mr, int& mc) const {
  const double unit = hru_[r][c];
  const std::size_t units = response_unit_list_ ? response_unit_list_->size() : 0;
  if (!(unit >= 1 && unit < static_cast<double>(units))) return false;
  const hru_record* u = (*response_unit_list_)[static_cast<std::size_t>(unit)];
  if (!u || u->row < first_row_ || u->row > last_row_ || u->column < 1 || u->column > ncols_)
    return false;
  mr = u->row;
  mc = u->column;
  return true;
}

void verdunstungsmodellklasse::CopyResponseUnits(int r, int c) {
  int mr = 0;
  int mc = 0;
  if (!MasterCellOf(r, c, mr, mc)) return;
  for (grid g : out_.pot) g[r][c] = g[mr][mc];
  for (grid g : out_.eip) g[r][c] = g[mr][mc];
  for (grid g : {out_.pevap, out_.rgex, out_.cloud}) g[r][c] = g[mr][mc];
}

}  // namespace tavro
