// schneemodellklasse time step (see snowmod.h): the cell loop, the copies of
// the response-unit masters, the snow slides, the statistics, the output
// and the snow water balance.
//
// Slides move snow (mm water equivalent) from steep cells to lower
// neighbours of the same subbasin, which hold it up to their deposition
// capacity (mm) and pass the rest on; cells are visited once, by descending
// elevation, so a lower cell has received everything before it is visited.
#include <algorithm>
#include <cmath>

#include "core/diaglog.h"
#include "core/rowloop.h"
#include "settings/spinup.h"
#include "snow/snowmelt.h"
#include "snow/snowmod.h"
#include "tables/landuse.h"

namespace tavro {

namespace {

// Catchment columns of a row: its column range, or every column.
struct row_span {
  int first;
  int last;
};
row_span RowSpan(const column_range* ranges, int r, int ncols) {
  return ranges ? row_span{ranges[r].first, ranges[r].last} : row_span{1, ncols};
}

// Adds D mm to a pack and keeps its liquid share; an empty pack takes D as
// solid snow.
void DepositOnPack(double& solid, double& liquid, double& total, double received) {
  if (total > 0) {
    const double ratio = liquid / total;
    total += received;
    liquid = ratio * total;
    solid = total - liquid;
  } else {
    liquid = 0;
    total = received;
    solid = received;
  }
}

// Takes the fraction `share` of a pack, keeping its liquid ratio.
void ReleaseFromPack(double& solid, double& liquid, double& total, double share) {
  const double ratio = liquid / total;
  total -= share * total;
  liquid = ratio * total;
  solid = total - liquid;
}

}  // namespace

void schneemodellklasse::RunStep(long hour, long day, long month, long year) {
  if (header_.flow_control == 0) return;
  teilmodellklasse::RunStep(hour, day, month, year);
  rmf_ = ComputeSeasonalMeltFactor(day, month);
  Asnow_ = ComputeSeasonalSnowFactor(day, month);
  Aice_ = ComputeSeasonalIceFactor(day, month);
  DaylightFraction();
  CheckStepDate(day, month, year);
  for (auto& table : tables_)
    if (table) table->BeginStep();
  for (auto& table : glacier_tables_)
    if (table) table->BeginStep();
  if (thaw_table_) thaw_table_->BeginStep();
  BeginTracerStatistics();
  ComputeCells(day, month, year);
  CopyHruMasterCells();
  if (!response_units_ && IsSlideSnowMethod(config_.method)) {
    GatherGrid(grids_.StoreIndex(kSnowTotal));
    GatherGrid(grids_.StoreIndex(kSnowLiquid));
    const bool dynamic = glacier_grid_ && glacier_.method > 10;
    if (dynamic) {
      GatherGrid(grids_.StoreIndex(kGlacierTotalSnow));
      GatherGrid(grids_.StoreIndex(kGlacierLiquidSnow));
    }
    SlideSnow();
    DistributeGrid(grids_.StoreIndex(kSnowTotal), state_.total);
    DistributeGrid(grids_.StoreIndex(kSnowLiquid), state_.liquid);
    DistributeGrid(grids_.StoreIndex(kSnowSolid), state_.solid);
    if (dynamic)
      for (int row : {kGlacierTotalSnow, kGlacierLiquidSnow, kGlacierSolidSnow})
        DistributeGrid(grids_.StoreIndex(row), grids_.Grid(row));
    DistributeGrid(grids_.StoreIndex(kSnowSlideInput), fluxes_.slide_input);
    DistributeGrid(grids_.StoreIndex(kSnowSlideMobile), fluxes_.slide_mobile);
    DistributeGrid(grids_.StoreIndex(kSnowSlideDeposition), fluxes_.slide_deposition);
  }
  AddStatistics();
  AddGlacierStatistics();
  const model_date& d = CurrentDate();
  for (auto& table : tables_)
    if (table) table->EndStep(d.year, d.month, d.day, d.hour);
  for (int t = 0; t < kGlacierTableCount; ++t)
    if (t != kTableGlacierTotal && glacier_tables_[static_cast<std::size_t>(t)])
      glacier_tables_[static_cast<std::size_t>(t)]->EndStep(d.year, d.month, d.day, d.hour);
  if (thaw_table_) thaw_table_->EndStep(d.year, d.month, d.day, d.hour);
  StepGlacierStorages();
  if (glacier_tables_[kTableGlacierTotal])
    glacier_tables_[kTableGlacierTotal]->EndStep(d.year, d.month, d.day, d.hour);
  EvaluateGlacierYear(hour, day, month);
  WriteOutputs();
  for (int n = 1; n <= TracerCount(); ++n) {
    if (Tracer(n).statistics) Tracer(n).statistics->EndStep(d.year, d.month, d.day, d.hour);
    // The store is the tracer's state in the pack: its gridcode writes it,
    // and a run started with readgrid 1 reads it back.
    WriteGridOutput(Tracer(n).store_index);
  }
}

// The land-use albedo of a date fails only for a date outside the land-use
// day count (150): that is checked here, on the driver thread, so that the
// cell loop never logs.
void schneemodellklasse::CheckStepDate(long day, long month, long year) {
  const long d = LanduseDayOfYear(day, month, year);
  if (d >= 0 && d <= 366) return;
  if (diag_)
    *diag_ << "FATAL: the date " << day << "." << month << "." << year << " of the snow model "
           << "gives the day of year " << d << ", outside 0..366" << kEndEntry;
  throw kDayOfYearError;
}

void schneemodellklasse::FillCellContext(long day, long month, long year) {
  snow_cell_context& k = cell_context_;
  k.method = config_.method;
  k.T0R = config_.T0R;
  k.transzone = config_.transzone;
  k.T0 = config_.T0;
  k.C0 = config_.C0;
  k.C1 = config_.C1;
  k.C2 = config_.C2;
  k.CRFR = config_.CRFR;
  k.LWINcorr = config_.LWINcorr;
  k.LWOUTcorr = config_.LWOUTcorr;
  k.CWH = config_.CWH;
  k.ALBsnow_min = config_.ALBsnow_min;
  k.ALBsnow_max = config_.ALBsnow_max;
  k.RMF = rmf_;
  k.step_minutes = header_.time_step;
  k.steps_per_day = 1440.0 / header_.time_step;
  k.nodata = nodata_value_;
  k.day_fraction = Daylight().daylight_fraction;
  k.night_fraction = Daylight().night_fraction;
  k.day = day;
  k.month = month;
  k.year = year;
  k.lake_model = lake_flow_control_ != 0 && lake_codes_ && ponding_;
  k.landuse_table = landuse_table_;
  k.tracer_count = static_cast<int>(cell_tracers_.size());
  k.tracers = cell_tracers_.data();
  snow_cell_grids& g = k.grids;
  g.temperature = temperature_;
  g.temperature_night = temperature_night_;
  g.water_input = water_input_;
  g.wind_speed = wind_;
  g.vapor_pressure = vapour_pressure_;
  g.deposition_index = deposition_index_;
  g.radiation_correction = radiation_correction_;
  g.air_humidity = air_humidity_;
  g.cloudiness = cloudiness_;
  g.global_radiation = global_radiation_;
  g.measured_surface_temperature = surface_temperature_input_;
  g.elevation = elevation_;
  g.landuse_position = landuse_[1];
  g.lake_codes = lake_codes_;
  g.ponding = ponding_;
  g.solid = state_.solid;
  g.liquid = state_.liquid;
  g.total = state_.total;
  g.pack_temperature = state_.pack_temperature;
  g.surface_temperature = state_.surface_temperature;
  g.evaporation = snow_evaporation_;
  g.snow_fraction = fluxes_.snow;
  g.rain_fraction = fluxes_.rain;
  g.outflow = fluxes_.outflow;
  g.melt_outflow = fluxes_.melt_outflow;
  g.albedo = albedo_;
  g.cover_days = fluxes_.cover_days;
  g.age = state_.age;
  FillGlacierContext();
}

double schneemodellklasse::UpdateSnowCell(int row, int column, double temperature, double weight,
                                          double& snow_fraction, double& solid, double& liquid,
                                          double& total, double& pack_temperature,
                                          double& surface_temperature, double& evaporation,
                                          int glacier_flag) {
  return MeltSnowPack(cell_context_, row, column, temperature, weight, snow_fraction, solid,
                      liquid, total, pack_temperature, surface_temperature, evaporation,
                      glacier_flag);
}

// Cost of one cell step in simple updates, for the loop's thread decision.
constexpr long kCellStepCost = 40;

void schneemodellklasse::ComputeCells(long day, long month, long year) {
  FillCellContext(day, month, year);
  const int first = first_row_;
  const int last = last_row_;
  // The first albedo fault of each row and its cell, logged after the loop.
  struct cell_fault {
    vegetation_fault fault;
    int row = 0;
    int column = 0;
  };
  std::vector<cell_fault> faults(static_cast<std::size_t>(std::max(0, last - first + 1)));
  const bool masters_only = response_units_ && hru_master_;
  // Dynamic glaciers: the glacier pack's loss to the air, as for the pack
  // beside it (null without them).
  const grid glacier_evaporation = grids_.Grid(kGlacierStepEvaporation);
  const grid glacier_conversion = grids_.Grid(kGlacierConversion);
  const grid glacier_total = grids_.Grid(kGlacierTotalSnow);
  const grid glacier_solid = grids_.Grid(kGlacierSolidSnow);
  const grid glacier_liquid = grids_.Grid(kGlacierLiquidSnow);
  ForEachRow(first, last, static_cast<long>(ncols_) * kCellStepCost, [&](int r) {
    const row_span s = RowSpan(column_ranges_, r, ncols_);
    cell_fault& fault = faults[static_cast<std::size_t>(r - first)];
    for (int c = s.first; c <= s.last; ++c) {
      if (zone_grid_[r][c] == nodata_value_) continue;
      if (mpi_regions_ && mpi_regions_[r][c] != process_number_) continue;
      if (masters_only && hru_master_[r][c] == nodata_value_) continue;
      // What the evaporation model took from the pack since the last step
      // (it lowers the solid store in place) belongs to this step's loss.
      const double taken = state_.total[r][c] - (state_.solid[r][c] + state_.liquid[r][c]);
      const double taken_glacier =
          glacier_evaporation ? glacier_total[r][c] - (glacier_solid[r][c] + glacier_liquid[r][c])
                              : 0.0;
      const snow_cell_result result = ComputeSnowCell(cell_context_, r, c);
      fluxes_.evaporation[r][c] = taken + result.evaporation;
      if (glacier_evaporation) {
        glacier_evaporation[r][c] = taken_glacier + result.evaporation_glacier;
        glacier_conversion[r][c] = 0;
      }
      if (result.albedo_fault.code != 0 && fault.fault.code == 0) fault = {result.albedo_fault, r, c};
    }
  });
  for (const cell_fault& f : faults) {
    if (f.fault.code == 0) continue;
    if (diag_ && landuse_table_) {
      const int position = static_cast<int>(landuse_[1][f.row][f.column]);
      landuse_table_[position].LogFault(*diag_, f.fault);
    }
    throw f.fault.code;
  }
}

void schneemodellklasse::CopyHruMasterCells() {
  if (!response_units_ || !hru_ || !hru_master_ || !response_unit_list_) return;
  grid copied[] = {state_.total,
                   state_.solid,
                   state_.liquid,
                   fluxes_.cover_days,
                   state_.age,
                   fluxes_.snow,
                   fluxes_.rain,
                   albedo_,
                   fluxes_.outflow,
                   fluxes_.melt_outflow,
                   state_.pack_temperature,
                   state_.surface_temperature,
                   fluxes_.slide_input,
                   fluxes_.slide_mobile,
                   fluxes_.slide_deposition,
                   fluxes_.evaporation,
                   grids_.Grid(kGlacierFirnMelt),
                   grids_.Grid(kGlacierIceMelt),
                   grids_.Grid(kGlacierFirnTotal),
                   grids_.Grid(kGlacierMassBalance),
                   grids_.Grid(kGlacierMassBalanceOld),
                   grids_.Grid(kGlacierSolidSnow),
                   grids_.Grid(kGlacierLiquidSnow),
                   grids_.Grid(kGlacierTotalSnow),
                   grids_.Grid(kGlacierSnowMelt),
                   grids_.Grid(kGlacierSurfaceTemperature),
                   grids_.Grid(kGlacierPackTemperature),
                   grids_.Grid(kGlacierSnowEvaporation),
                   grids_.Grid(kGlacierStepEvaporation),
                   grids_.Grid(kGlacierConversion)};
  const stack firn = grids_.Stack(kGlacierFirnStack);
  const int firn_levels = glacier_.firn_levels;
  const std::vector<hru_record*>& units = *response_unit_list_;
  ForEachRow(first_grid_row_, last_grid_row_, ncols_, [&](int r) {
    const row_span s = RowSpan(column_ranges_, r, ncols_);
    for (int c = s.first; c <= s.last; ++c) {
      if (zone_grid_[r][c] == nodata_value_ || hru_master_[r][c] != nodata_value_) continue;
      const long unit = static_cast<long>(hru_[r][c]);
      // A cell that names no unit keeps its own values.
      if (unit < 1 || unit >= static_cast<long>(units.size()) || !units[unit]) continue;
      const int mr = units[unit]->row;
      const int mc = units[unit]->column;
      for (grid g : copied)
        if (g && g[r] && g[mr]) g[r][c] = g[mr][mc];
      if (firn)
        for (int l = 0; l <= firn_levels; ++l) firn[r][c][l] = firn[mr][mc][l];
    }
  });
}

void schneemodellklasse::SlideSnow() {
  grid input = fluxes_.slide_input;
  grid mobile = fluxes_.slide_mobile;
  grid deposition = fluxes_.slide_deposition;
  grid capacity = parameters_.max_deposition;
  const double nodata = nodata_value_;
  // The dynamic glaciers keep a pack of their own on the glacierized part.
  const grid glacier_total = grids_.Grid(kGlacierTotalSnow);
  const grid glacier_liquid = grids_.Grid(kGlacierLiquidSnow);
  const grid glacier_solid = grids_.Grid(kGlacierSolidSnow);
  const bool on_glacier = glacier_.method > 10 && glacier_grid_ && glacier_total &&
                          glacier_liquid && glacier_solid;
  for (int r = 1; r <= nrows_; ++r) {
    const row_span s = RowSpan(column_ranges_, r, ncols_);
    for (int c = s.first; c <= s.last; ++c) {
      const double v = zone_grid_[r][c] == nodata ? nodata : 0.0;
      input[r][c] = mobile[r][c] = deposition[r][c] = v;
    }
  }
  // A neighbour takes part when it lies in the grid and in the same subbasin.
  auto same_zone = [&](int i, int k, int ni, int nk) {
    return ni >= 1 && ni <= nrows_ && nk >= 1 && nk <= ncols_ && zone_grid_[ni][nk] != nodata &&
           zone_grid_[ni][nk] == zone_grid_[i][k];
  };
  const int di[4] = {-1, 0, 0, 1};
  const int dk[4] = {0, -1, 1, 0};
  for (int p = 1; p <= nrows_; ++p) {
    const row_span s = RowSpan(column_ranges_, p, ncols_);
    for (int q = s.first; q <= s.last; ++q) {
      if (zone_grid_[p][q] == nodata) continue;
      const int i = static_cast<int>(parameters_.elevation_order_row[p][q]);
      const int k = static_cast<int>(parameters_.elevation_order_column[p][q]);
      double f[4];
      double sum = 0;
      for (int n = 0; n < 4; ++n) {
        f[n] = same_zone(i, k, i + di[n], k + dk[n]) ? slide_fraction_[n + 1][i][k] : 0.0;
        sum += f[n];
      }
      if (sum > 0)
        for (double& share : f) share /= sum;
      // The cell's slid snow is mm over the whole cell: the pack beside the
      // glacier gives its share over 1 - g, the glacier's pack over g.
      const double g = on_glacier ? std::clamp(glacier_grid_[i][k], 0.0, 1.0) : 0.0;
      double& total = state_.total[i][k];
      const bool has_snow = total > 0 || (on_glacier && glacier_total[i][k] > 0);
      input[i][k] = 0;
      if (has_snow && slope_[i][k] >= config_.minSlideSlope) {
        if (g < 1 && total > 0) {
          input[i][k] = total * config_.slideMassFrac * (1 - g);
          ReleaseFromPack(state_.solid[i][k], state_.liquid[i][k], total, config_.slideMassFrac);
        }
        if (on_glacier && g > 0 && glacier_total[i][k] > 0) {
          input[i][k] += glacier_total[i][k] * config_.slideMassFrac * g;
          ReleaseFromPack(glacier_solid[i][k], glacier_liquid[i][k], glacier_total[i][k],
                          config_.slideMassFrac);
        }
      }
      const double moving = input[i][k] + mobile[i][k];
      if (sum <= 0) {
        mobile[i][k] = moving;  // nowhere to go: the snow stays
        continue;
      }
      mobile[i][k] = 0;
      for (int n = 0; n < 4; ++n) {
        const double a = f[n] * moving;
        if (!(a > 0)) continue;
        const int ni = i + di[n];
        const int nk = k + dk[n];
        // Steeper than the slope at which deposition ends the capacity
        // formula turns negative; such a cell holds nothing.
        const double hold = std::max(0.0, capacity[ni][nk]);
        const double d = deposition[ni][nk] + a;
        if (d <= hold) {
          deposition[ni][nk] = d;
        } else {
          mobile[ni][nk] += d - hold;
          deposition[ni][nk] = hold;
        }
      }
    }
  }
  for (int r = 1; r <= nrows_; ++r) {
    const row_span s = RowSpan(column_ranges_, r, ncols_);
    for (int c = s.first; c <= s.last; ++c) {
      if (zone_grid_[r][c] == nodata) continue;
      // Depths over each part: a part glacierized in full takes it all on
      // the glacier, a partly glacierized cell on both packs.
      const double received = deposition[r][c] + mobile[r][c];
      const double g = on_glacier ? std::clamp(glacier_grid_[r][c], 0.0, 1.0) : 0.0;
      if (g < 1)
        DepositOnPack(state_.solid[r][c], state_.liquid[r][c], state_.total[r][c], received);
      if (g > 0)
        DepositOnPack(glacier_solid[r][c], glacier_liquid[r][c], glacier_total[r][c], received);
    }
  }
}

void schneemodellklasse::AddStatistics() {
  const grid per_table[kSnowTableCount] = {
      fluxes_.outflow,           fluxes_.melt_outflow,          state_.total,
      fluxes_.cover_days,        state_.age,                    fluxes_.snow,
      fluxes_.rain,              albedo_,                       state_.pack_temperature,
      state_.surface_temperature, fluxes_.slide_input,          fluxes_.slide_mobile,
      fluxes_.slide_deposition};
  for (int t = 0; t < kSnowTableCount; ++t) {
    zonalstatistic* table = tables_[static_cast<std::size_t>(t)].get();
    if (!table || !per_table[t]) continue;
    table->AddGrid(per_table[t], zone_grid_, nodata_value_, zone_code_index_, column_ranges_,
                   first_grid_row_, last_grid_row_, 1.0, mpi_regions_, process_number_);
  }
  // Tracers: the stored concentration of each cell, weighted by the pack
  // for a tracer that stays behind when water evaporates.
  for (int n = 1; n <= TracerCount(); ++n) {
    const tracer_record& t = Tracer(n);
    if (!t.statistics || !t.store) continue;
    const bool evaporating = cell_tracers_[static_cast<std::size_t>(n - 1)].evaporating;
    for (int r = first_grid_row_; r <= last_grid_row_; ++r) {
      const row_span s = RowSpan(column_ranges_, r, ncols_);
      for (int c = s.first; c <= s.last; ++c) {
        if (zone_grid_[r][c] == nodata_value_) continue;
        const int zone = zone_code_index_[static_cast<int>(zone_grid_[r][c])];
        const double pack = state_.solid[r][c] + state_.liquid[r][c];
        t.statistics->AddValue(r, c, zone, t.store[r][c], evaporating ? pack : 1.0);
      }
    }
  }
}

void schneemodellklasse::WriteOutputs() {
  const int rows[] = {kSnowTotal,          kSnowSolid,        kSnowLiquid,
                      kSnowCoverDays,      kSnowAge,          kSnowFraction,
                      kRainFraction,       kSnowCoverOutflow, kSnowMeltOutflow,
                      kSnowSlideInput,     kSnowSlideMobile,  kSnowSlideDeposition,
                      kSnowPackTemperature, kSnowSurfaceTemperature, kGlacierFirnMelt,
                      kGlacierIceMelt};
  for (int row : rows)
    if (grids_.Binding(row).active && grids_.StoreIndex(row) > 0)
      WriteGridOutput(grids_.StoreIndex(row));
  if (!grids_.Binding(kGlacierFirnStack).active) return;
  WriteStackOutput(grids_.StoreIndex(kGlacierFirnStack));
  const int glacier_rows[] = {kGlacierMassBalance,        kGlacierMassBalanceOld,
                              kGlacierSolidSnow,          kGlacierLiquidSnow,
                              kGlacierTotalSnow,          kGlacierSnowMelt,
                              kGlacierSurfaceTemperature, kGlacierPackTemperature,
                              kGlacierSnowEvaporation};
  for (int row : glacier_rows)
    if (grids_.Binding(row).active && grids_.StoreIndex(row) > 0)
      WriteGridOutput(grids_.StoreIndex(row));
}

void schneemodellklasse::EndTimeStep(long, long, long, long) {
  if (header_.flow_control == 0 || !balance_) return;
  const bool slides = fluxes_.slide_input && !response_units_;
  if (glacier_grid_ && glacier_.method > 10) {
    // On a glacier cell the pack beside the glacier drains over 1 - g, the
    // glacier's pack and firn over g; ice melt comes from the glacier body
    // below the balance, and so does what the yearly evaluation turns into
    // or takes from it.
    const grid snow_melt = grids_.Grid(kGlacierSnowMelt);
    const grid firn_melt = grids_.Grid(kGlacierFirnMelt);
    const grid glacier_evaporation = grids_.Grid(kGlacierStepEvaporation);
    const grid conversion = grids_.Grid(kGlacierConversion);
    balance_->AddStep([&](int r, int c) {
      balance_cell_step t;
      const double g_step = std::clamp(grids_.Grid(kGlacierFractionOld)[r][c], 0.0, 1.0);
      t.in = fluxes_.snow[r][c] + fluxes_.rain[r][c] + conversion[r][c];
      t.out = (1 - g_step) * (fluxes_.outflow[r][c] + fluxes_.evaporation[r][c]) +
              g_step * (snow_melt[r][c] + firn_melt[r][c] + glacier_evaporation[r][c]);
      if (slides) {
        t.lateral_out = fluxes_.slide_input[r][c];
        t.lateral_in = fluxes_.slide_deposition[r][c] + fluxes_.slide_mobile[r][c];
      }
      t.storage = GlacierCellStorage(r, c);
      return t;
    });
    return;
  }
  balance_->AddStep([&](int r, int c) {
    balance_cell_step t;
    t.in = fluxes_.snow[r][c] + fluxes_.rain[r][c];
    t.out = fluxes_.outflow[r][c] + fluxes_.evaporation[r][c];
    if (slides) {
      t.lateral_out = fluxes_.slide_input[r][c];
      t.lateral_in = fluxes_.slide_deposition[r][c] + fluxes_.slide_mobile[r][c];
    }
    t.storage = state_.solid[r][c] + state_.liquid[r][c];
    return t;
  });
}

}  // namespace tavro
