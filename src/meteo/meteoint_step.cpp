// meteointerpol, interpolation step (see meteoint.h): per step the date
// check, the scenario update, the splines or the listed grid, the cell loop
// over the own rows in parallel (kernel by method, then scaling, limits,
// scenario and scaling grid), the response-unit copies and the statistics;
// the same value at an arbitrary point; the kernels over the variable's
// stations and the regression fit of methods 10 and 11.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "core/ctrlc.h"
#include "core/gridnames.h"
#include "core/gridstore.h"
#include "core/diaglog.h"
#include "core/rowloop.h"
#include "core/zonestat.h"
#include "meteo/meteoint.h"
#include "meteo/meteoint_regress.h"
#include "meteo/splines.h"
#include "settings/spinup.h"

namespace tavro {

namespace {

// Fault marks of a cell in the last step (bits).
constexpr unsigned char kWarnTwoBlanks = 1;  // method 1: no station within D
// Marks 1 and 2 record only that the IDW found nothing. In methods 3 and 11 the regression may
// still fill the cell, so these two marks alone do not count it as a cell without a value.
constexpr unsigned char kWarnOneBlank = 2;   // methods 3, 11: no station within D
constexpr unsigned char kMissing = 4;        // the value computed was missing
constexpr unsigned char kKept = 8;           // the cell kept its previous value
constexpr unsigned char kNoEarlier = 16;     // ... but had none: it holds nodata

// A value below -9999 + 0.01 (the splines' own nodata), or the grid nodata
// value, means the spline gave nothing there.
bool NoSplineValue(double v, double grid_nodata) { return v <= -9999 + 0.01 || v == grid_nodata; }

// Methods 6 and 8: residual + gradient x elevation. A missing gradient
// leaves the residual alone (as the splines fall back to the residuals'
// IDW); a missing residual leaves the value missing.
double ResidualPlusGradient(double residual, double gradient, double z, double bound) {
  // The missing residual is returned as it is, so the caller's single test against -bound finds
  // it. With residual 2, gradient -0.006 and z 500 the sum below gives 2 - 3 = -1.
  if (residual < -bound || gradient < -bound) return residual;
  return residual + gradient * z;
}

}  // namespace

// ---------------------------------------------------------------------------
// Kernels over the variable's stations

double meteointerpol::InterpolateIdw(int k, double x, double y) const {
  // The 1.0 stands where the anisotropic kernel passes ratio_, so all directions count alike here.
  return IdwValue(Stations(k), x, y, 1.0, idw_exponent_code_, section_.idw_weight,
                  section_.max_distance, section_.nodata_bound);
}

double meteointerpol::InterpolateIdwAnisotropic(int k, double x, double y) const {
  // Only this local view gets the turned coordinates; the values stay those of the station file.
  // The point x, y must be turned in the same way by the caller, or the distances would mix two
  // frames.
  station_view s = Stations(k);
  s.x = rotated_x_[k].data();
  s.y = rotated_y_[k].data();
  return IdwValue(s, x, y, ratio_, idw_exponent_code_, section_.idw_weight, section_.max_distance,
                  section_.nodata_bound);
}

double meteointerpol::InterpolateNearest(int k, double x, double y) const {
  return NearestValue(Stations(k), x, y, section_.nodata_bound);
}

double meteointerpol::InterpolateNearestLapse(double x, double y, double z, double lapse,
                                              double inversion, double upper_lapse) const {
  return NearestLapseValue(Stations(0), station_files_[0].altitude.data(), x, y, z, lapse,
                           inversion, upper_lapse, section_.p_type, section_.nodata_bound);
}

double meteointerpol::InterpolateBilinear(int k, int row, int column, double x, double y) const {
  const bilinear_result b =
      BilinearValue(rotated_x_[k].data(), rotated_y_[k].data(), station_files_[k].values.data(),
                    LookupStation(1, row, column), LookupStation(2, row, column),
                    LookupStation(3, row, column), LookupStation(4, row, column), x, y,
                    section_.nodata_bound);
  // Without a usable set of four stations the cell falls back to the IDW over all stations. Both
  // kernels work on the turned station coordinates, so the same x, y serves for either.
  if (b.ok) return b.value;
  return InterpolateIdwAnisotropic(k, x, y);
}

// One regression record holds for the whole grid, so the cell's row and column have no part in the
// value; only the point and its elevation count.
double meteointerpol::EvaluateRegression(int /*row*/, int /*column*/, double x, double y,
                                         double z) const {
  return EvaluateRegressionRecord(regression_.current, section_.nodata_bound, nodata_value_, x, y, z);
}

void meteointerpol::FitRegressionFromStations(int k) {
  // For the other methods the current record stays as it is, so lines set through
  // SetRegressionLines are not overwritten by a fit.
  if (method_ != 10 && method_ != 11) return;
  const station_file_state& f = station_files_[k];
  regression_fit_parameters p;
  p.lower_inversion = section_.lower_inversion;
  p.upper_inversion = section_.upper_inversion;
  p.tolerance = section_.tolerance;
  p.overlap = section_.overlap;
  p.cluster_range = section_.cluster_range;
  p.upper_lapse = section_.lapse_rate;
  regression_record fit = FitRegression(f.values.data(), f.altitude.data(), f.x.data(), f.y.data(),
                                        f.station_count, section_.nodata_bound, p);
  // Only the coefficients and the two trend bounds are taken from the fit; anything else in the
  // current record stays.
  for (int i = 0; i < kRegressionCoefficients; ++i)
    RegressionCoefficient(regression_.current, i) = RegressionCoefficient(fit, i);
  regression_.current.trend_low = fit.trend_low;
  regression_.current.trend_high = fit.trend_high;
}

// Both arrays must have the same layout, with the stations from index 1. A shorter input leaves
// the remaining stations with their old values, and surplus input is dropped. The flag must be set
// again afterwards, because the step decides by it whether to skip the kernels.
void meteointerpol::ReplaceStationValues(int k, const std::vector<double>& values) {
  station_file_state& f = station_files_[k];
  const std::size_t n = std::min(f.values.size(), values.size());
  std::copy(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(n), f.values.begin());
  FlagEqualValues(k);
}

// Must run after each change of the values meant to take the shortcut: InterpolateStep trusts the
// flag and does not compare the stations itself.
void meteointerpol::FlagEqualValues(int k) {
  station_file_state& f = station_files_[k];
  f.all_values_equal = AllValidValuesEqual(f.values.data(), f.station_count, section_.nodata_bound);
}

void meteointerpol::SetRegressionLines(const regression_record& r) {
  regression_record& c = regression_.current;
  // The trend's range holds the plane minus a1: a new a1 shifts it, so that
  // the plane itself stays bounded as before.
  const double shift = r.a1 - c.a1;
  // The shift needs the old a1, so it is taken before a1 is overwritten. With a1 10 and trend_low
  // 2 the plane's lower bound is 12; a new a1 of 13 gives shift 3 and trend_low -1, and -1 + 13 is
  // 12 again.
  c.trend_low -= shift;
  c.trend_high -= shift;
  c.a1 = r.a1;
  c.b1 = r.b1;
  c.a2 = r.a2;
  c.b2 = r.b2;
  c.a3 = r.a3;
  c.b3 = r.b3;
  c.h_up = r.h_up;
}

// ---------------------------------------------------------------------------
// Scenarios

void meteointerpol::UpdateScenarioChanges(long day, long month, long year) {
  // Months above 12 wrap round: 12 stays 12 and 13 becomes 1.
  const int m = static_cast<int>((month - 1) % 12 + 1);
  // Columns 1 and 2 of a row hold the point's coordinates and columns 3 to 14 the monthly changes.
  // Passing the address of column 2 puts month m at offset m. The day's change goes into column
  // 15, where EvaluateScenario reads it.
  for (int r = 1; r <= section_.scenario_count && scenario_table_; ++r)
    scenario_table_[r][15] = ScenarioChangeOfDay(&scenario_table_[r][2], static_cast<int>(day), m, year);
}

void meteointerpol::UpdateScenarioGrid(long month) {
  const int m = static_cast<int>((month - 1) % 12 + 1);
  // The grid changes only with the month, so the file is read in the first step of a month and
  // kept for the steps after it.
  if (m == scenario_month_) return;
  scenario_month_ = m;
  const std::string& file = section_.scenario_grids[static_cast<std::size_t>(m - 1)];
  // The old matrix has to be freed while the pointer still leads to it, since the read below fills
  // the same pointer for the new month.
  if (scenario_grid_) {
    FreeMatrix(scenario_grid_, 1, nrows_, 1, ncols_);
    scenario_grid_ = nullptr;
  }
  if (scenario_grid_index_ > 0) ReleaseGrid(scenario_grid_index_);
  ReadGrid(file, scenario_grid_, kFillNeighbours, true, true, 0.0, true, true);
  RegisterGrid(scenario_grid_index_, file, scenario_grid_, nullptr, 1, "scenariogrid_" + module_name_,
               0, first_row_, last_row_);
}

double meteointerpol::EvaluateScenario(int row, int column, double x, double y) const {
  if (section_.scenario_method == 5 || section_.scenario_method == 6)
    return scenario_grid_ ? scenario_grid_[row][column] : 0;
  if (section_.scenario_count < 1 || !scenario_table_) return 0;
  // Squared distances are enough to find the nearest row, so no root is taken. The start value
  // 1e15 corresponds to a distance of about 31.6 million map units; if every row lies farther
  // away, the change stays 0.
  double best = 1e15;
  double change = 0;
  for (int r = 1; r <= section_.scenario_count; ++r) {
    const double dx = scenario_table_[r][1] - x;
    const double dy = scenario_table_[r][2] - y;
    const double d2 = dx * dx + dy * dy;
    // Of equally near rows the later one wins.
    if (d2 <= best) {
      best = d2;
      change = scenario_table_[r][15];
    }
  }
  return change;
}

// ---------------------------------------------------------------------------
// The step

bool meteointerpol::IsOwnCell(int r, int c) const {
  // A grid that is not present excludes nothing. The cell loop, the response-unit copies and the
  // storage block all ask this one method, so they agree on which cells belong to the process.
  if (zone_grid_ && zone_grid_[r][c] == nodata_value_) return false;
  if (mpi_region_grid_ && mpi_region_grid_[r][c] != process_number_) return false;
  return true;
}

// Index k selects the station file: 0 holds the values or residuals, 1 the gradients of method 8.
// Each mesh node takes the value of the station that mesh_station_ names for it.
void meteointerpol::FillMeshValues(int k) {
  const double bound = section_.nodata_bound;
  const std::vector<double>& v = station_files_[k].values;
  for (int r = 1; r <= mesh_rows_; ++r)
    for (int c = 1; c <= mesh_cols_; ++c) {
      const double value = v[static_cast<std::size_t>(mesh_station_[r][c])];
      // A missing station value (-N - 1) lies above the splines' own missing
      // mark for any N below 9998: mark it so the splines skip it.
      mesh_values_[r][c] = value < -bound ? -10000.0 : value;
    }
}

void meteointerpol::EvaluateSplines() {
  if (!splines_) return;
  FillMeshValues(0);
  splines_->SetupColumnSplines(mesh_values_, mesh_second_);
  splines_->EvaluateGrid(mesh_values_, mesh_second_, spline_grid_);
  if (method_ == 8) {
    // The mesh values and second derivatives are work arrays shared by both passes. They may be
    // refilled with the gradients only now that the first pass has written its result to
    // spline_grid_.
    FillMeshValues(1);
    splines_->SetupColumnSplines(mesh_values_, mesh_second_);
    splines_->EvaluateGrid(mesh_values_, mesh_second_, gradient_grid_);
  }
}

void meteointerpol::ReadListedGrid() {
  // A list line of -9999 means that the last valid grid is used again; the stored name is then
  // left unchanged, so several such lines in a row all lead back to the same file.
  if (current_grid_name_ == "-9999") {
    if (last_valid_grid_name_.empty()) {
      *diag_ << "FATAL: interpolation method 9 (read from grid) no valid grid name was found "
                "(-9999 as input) and no last valid grid name present (i.e., simulation starts, "
                "when input list file contains -9999 only)"
             << kEndEntry;
      throw kNoValidGridName;
    }
  } else {
    last_valid_grid_name_ = current_grid_name_;
  }
  ResetCtrlCHandler();
  try {
    // The file is read again even when its name has not changed. After a step result_grid_ holds
    // scaled and limited values, and the cell loop would apply scaling, scenario and scaling grid
    // to them a second time.
    ReadGrid(last_valid_grid_name_, result_grid_, kFillNeighbours, false, true, 0.0, true, true);
  } catch (...) {
    // The handler has to be installed again on the failure path too, before the exception goes on
    // to the caller.
    InstallCtrlCHandler();
    throw;
  }
  InstallCtrlCHandler();
}

// The station record must already stand at this step's date. Scenario changes, splines and the
// listed grid come before the cell loop, which reads them from several threads; the report and the
// statistics come after it because they need its marks and results.
void meteointerpol::InterpolateStep(long hour, long day, long month, long year) {
  const model_date step{hour, day, month, year};
  // A variable whose data ended delivers no record, whatever date it shows.
  if (end_of_data_ || step.hour != current_date_.hour || step.day != current_date_.day ||
      step.month != current_date_.month || step.year != current_date_.year)
    FailStepDate(step);

  // With an interval of 24 and an offset of 0 the message comes at hour 0; with an offset of 1 it
  // comes at hour 23. An interval of 0 gives no message, and the test p > 0 also keeps the
  // remainder from dividing by zero.
  const int p = progress_interval_;
  if (p == 1 || (p > 0 && (hour + static_cast<long>(min_to_int_end_hours_)) % p == 0)) {
    char name[128];
    std::snprintf(name, sizeof name, "%20s", module_name_.c_str());
    *diag_ << name << " " << day << "." << month << "." << year << " " << hour << ". h "
           << (section_.scenario_use == 1 ? "using scenarios!" : "") << kEndEntry;
  }
  // The lookup is done once, in the first step, and the pointer is kept, also when no region grid
  // is found. Until then IsOwnCell does not separate cells by process.
  if (!mpi_looked_up_) {
    if (const int index = FindGrid(kGridMPIRegions, false); index > 0)
      mpi_region_grid_ = Record(index)->data;
    mpi_looked_up_ = true;
  }
  if (section_.scenario_use == 1) {
    if (section_.scenario_method == 5 || section_.scenario_method == 6) UpdateScenarioGrid(month);
    else UpdateScenarioChanges(day, month, year);
  }
  if (method_ == 7 || method_ == 8) EvaluateSplines();
  if (method_ == 9) ReadListedGrid();
  if (statistics_) statistics_->BeginStep();

  // All valid station values equal: every kernel would give that value.
  // Station 1 takes it here, once, before the threads start.
  bool shortcut = false;
  bool shortcut_none = false;
  double shortcut_value = 0;
  // Methods 2 and 10 take their cells from the regression and method 9 from the listed grid, so
  // equal station values say nothing about their result.
  if (method_ != 2 && method_ != 9 && method_ != 10 && station_files_[0].all_values_equal) {
    station_file_state& f = station_files_[0];
    shortcut = true;
    shortcut_none = true;
    // The first valid value stands for all of them, since the flag says they agree. If the loop
    // finds none, shortcut_none stays true and the cells keep their values.
    for (int i = 1; i <= f.station_count; ++i)
      if (f.values[i] >= -section_.nodata_bound) {
        shortcut_value = f.values[i];
        shortcut_none = false;
        break;
      }
    // Methods 6 and 8 add gradient times elevation to these values: equal
    // residuals do not make an equal field. Only "none valid" holds for them.
    if ((method_ == 6 || method_ == 8) && !shortcut_none) shortcut = false;
    if (shortcut && !shortcut_none && f.station_count > 0) f.values[1] = shortcut_value;
  }
  InterpolateCells(shortcut_value, shortcut, shortcut_none);
  ReportCellsWithoutValue(step);
  AddStatistics(hour, day, month, year);
}

// Each row writes only its own cells, marks and counters, so the threads need no lock. The sums
// over the rows are formed after the loop.
void meteointerpol::InterpolateCells(double shortcut_value, bool shortcut, bool shortcut_none) {
  const double bound = section_.nodata_bound;
  const double f = section_.idw_fraction;
  const bool rotated = ratio_ < 1;
  // An upper lapse rate of -9999 switches the inversion off; the height and the rate are then both
  // passed as -9999, so the kernel does not get one without the other.
  const bool inversion = section_.upper_lapse_rate > -9998;
  const double inversion_height = inversion ? section_.upper_inversion : -9999;
  const double upper_lapse = inversion ? section_.upper_lapse_rate : -9999;
  // The regression as a whole counts as missing when its a1 is missing. The answer is the same for
  // every cell, so it is found once before the loop.
  const bool regression_missing = regression_.current.a1 < -bound;
  const int n0 = station_files_[0].station_count;
  const std::size_t width = static_cast<std::size_t>(ncols_);
  const std::size_t rows = static_cast<std::size_t>(last_row_ - first_row_ + 1);
  // Each row clears and counts its own marks, inside the loop.
  cell_fault_.resize(rows * width);
  row_without_.assign(rows, 0);
  row_no_earlier_.assign(rows, 0);
  const double nodata = nodata_value_;

  // A cell costs about a simple update per station.
  ForEachRow(first_row_, last_row_, static_cast<long>(ncols_) * (n0 + 1), [&](int r) {
    const std::size_t row = static_cast<std::size_t>(r - first_row_);
    // Marks lie row by row, counted from the first own row and from column 0. With first_row_ 5
    // and 10 columns, row 7 and column 3 lie at 2 * 10 + 2 = 22.
    unsigned char* fault = &cell_fault_[row * width];
    std::fill(fault, fault + width, static_cast<unsigned char>(0));
    for (int c = column_ranges_[r].first; c <= column_ranges_[r].last; ++c) {
      // A cell that the response-unit master grid leaves out is not interpolated. It holds nodata
      // for now, and AddStatistics copies its unit's value into it after the loop.
      if (!IsOwnCell(r, c) || (hru_master_grid_ && hru_master_grid_[r][c] == nodata_value_)) {
        result_grid_[r][c] = nodata_value_;
        continue;
      }
      const double X = coord_x_[r][c];
      const double Y = coord_y_[r][c];
      // kx, ky is the point in the frame of the IDW and bilinear kernels. The nearest-station
      // kernels, the regression and the scenario take the map point X, Y instead.
      const double kx = cell_coord_x_ ? cell_coord_x_[r][c] : X;
      const double ky = cell_coord_y_ ? cell_coord_y_[r][c] : Y;
      const double z = elevation_ ? elevation_[r][c] : 0.0;
      const auto idw = [&]() {
        return rotated ? InterpolateIdwAnisotropic(0, kx, ky) : InterpolateIdw(0, kx, ky);
      };
      double v = 0;
      unsigned char mark = 0;
      // A cell without a value this step keeps the one it has; a cell that
      // holds nodata has none to keep, and nodata must never reach a module.
      const auto keep = [&](unsigned char m) {
        // This looks at the value left by the step before, so it must run before anything is
        // written to the cell in this step.
        fault[c - 1] = static_cast<unsigned char>(
            m | kKept | (result_grid_[r][c] == nodata ? kNoEarlier : 0));
      };
      if (method_ == 2 || method_ == 10) {
        if (regression_missing) {
          keep(0);
          continue;
        }
        v = EvaluateRegression(r, c, X, Y, z);
      } else if (shortcut) {
        // With no valid station value there is nothing to scale, so the cell is left before the
        // limits are asked; it counts as a cell without a value.
        if (shortcut_none) {
          keep(0);
          continue;
        }
        // Method 12 corrects for elevation, so equal station values still give different cells and
        // its kernel has to run.
        v = method_ == 12 ? InterpolateNearestLapse(X, Y, z, section_.lapse_rate, inversion_height, upper_lapse)
                          : shortcut_value;
      } else {
        switch (method_) {
          case 1:
            v = idw();
            if (v < -bound) mark |= kWarnTwoBlanks;
            break;
          case 3:
          case 11:
            // With both parts present they are blended by the IDW fraction: f 0.25, regression 10
            // and IDW 14 give 7.5 + 3.5 = 11. If one part is missing, the other is taken whole,
            // without the weight.
            if (!regression_missing) {
              const double reg = EvaluateRegression(r, c, X, Y, z);
              const double i = idw();
              if (i < -bound) mark |= kWarnOneBlank;
              v = i < -bound ? reg : (1 - f) * reg + f * i;
            } else {
              v = idw();
              if (v < -bound) mark |= kWarnOneBlank;
            }
            break;
          case 4:
            v = InterpolateNearest(0, X, Y);
            break;
          case 5:
            v = InterpolateBilinear(0, r, c, kx, ky);
            break;
          case 6:
            v = ResidualPlusGradient(InterpolateBilinear(0, r, c, kx, ky),
                                     InterpolateBilinear(1, r, c, kx, ky), z, bound);
            break;
          case 7:
            v = NoSplineValue(spline_grid_[r][c], nodata_value_) ? idw() : spline_grid_[r][c];
            break;
          case 8:
            // Both parts are needed for the sum. If either spline gave nothing, the cell takes the
            // IDW of station file 0 without an elevation term.
            if (NoSplineValue(spline_grid_[r][c], nodata_value_) ||
                NoSplineValue(gradient_grid_[r][c], nodata_value_))
              v = idw();
            else
              v = gradient_grid_[r][c] * z + spline_grid_[r][c];
            break;
          case 9:
            v = result_grid_[r][c];
            break;
          case 12:
            v = InterpolateNearestLapse(X, Y, z, section_.lapse_rate, inversion_height, upper_lapse);
            break;
          default:
            break;
        }
      }
      if (v < -bound) {
        mark |= kMissing;
        // A missing value that the limits replace takes the replacement;
        // one they let through would carry the missing mark into the
        // physics as a number: the cell keeps its value instead.
        const double scaled = v * section_.scaling_factor;
        // With factor 1 and limits 0 to 100 a missing -9999 lies below the range, goes on and is
        // replaced. With a lower limit of -99999 it lies inside the range, so the cell keeps its
        // earlier value.
        if (scaled >= section_.limit_low && scaled <= section_.limit_high) {
          keep(mark);
          continue;
        }
      }
      v = ScaleAndLimit(v, section_.scaling_factor, section_.limit_low, section_.replace_low,
                        section_.limit_high, section_.replace_high);
      if (section_.scenario_use == 1) {
        // The scenario points are map coordinates, also in a turned frame.
        const double s = EvaluateScenario(r, c, X, Y);
        // Scenario methods 1 and 6 add the change, the others multiply by it: a value of 10
        // becomes 12 with an added 2 and 11 with a factor of 1.1. This follows the limits, so the
        // result may lie outside them; StoredResultRange widens its range accordingly.
        v = section_.scenario_method == 1 || section_.scenario_method == 6 ? v + s : v * s;
      }
      if (scaling_grid_) v *= scaling_grid_[r][c];
      result_grid_[r][c] = v;
      fault[c - 1] = mark;
    }
    long without = 0;
    long no_earlier = 0;
    for (std::size_t c = 0; c < width; ++c) {
      // A cell whose missing value was replaced by the limits counts here as well as one that kept
      // its old value, which is why the warning text names both.
      without += (fault[c] & (kMissing | kKept)) != 0;
      no_earlier += (fault[c] & kNoEarlier) != 0;
    }
    row_without_[row] = without;
    row_no_earlier_[row] = no_earlier;
  });
  long without = 0;
  for (const long n : row_without_) without += n;
  cells_without_value_ = without;
}

void meteointerpol::ReportCellsWithoutValue(const model_date& step) {
  const std::size_t width = static_cast<std::size_t>(ncols_);
  long no_earlier = 0;
  for (const long n : row_no_earlier_) no_earlier += n;
  // This check comes first because it throws: a cell without any value to keep ends the step
  // before warnings are written or statistics are formed.
  if (no_earlier > 0) FailNoValueToKeep(step, no_earlier);
  if (search_radius_warning_ == 1)
    for (int r = first_row_; r <= last_row_; ++r)
      for (int c = 1; c <= ncols_; ++c) {
        const unsigned char m = cell_fault_[static_cast<std::size_t>(r - first_row_) * width + (c - 1)];
        if (!(m & (kWarnTwoBlanks | kWarnOneBlank))) continue;
        *diag_ << ((m & kWarnTwoBlanks) ? "WARNING:  at x=" : "WARNING: at x=") << cell_coord_x_[r][c]
               << ", y=" << cell_coord_y_[r][c] << " no station within the specified search radius!"
               << kEndEntry;
      }
  if (cells_without_value_ == 0) return;
  *diag_ << "WARNING: " << module_name_ << " " << step.day << "." << step.month << "." << step.year
         << " " << step.hour << ". h: " << cells_without_value_
         << " cells without a valid interpolated value (no valid station value, no station within "
            "the maximum distance, or no regression); they keep the last step's value, or the "
            "limits replaced the missing value"
         << kEndEntry;
}

void meteointerpol::FailNoValueToKeep(const model_date& step, long cells) {
  const std::size_t width = static_cast<std::size_t>(ncols_);
  int row = 0;
  int column = 0;
  unsigned char mark = 0;
  // Rows count from 1, so row 0 means that no cell has been found yet. The inner break leaves only
  // the column loop; the test of row ends the outer one at the first marked cell.
  for (int r = first_row_; r <= last_row_ && row == 0; ++r)
    for (int c = 1; c <= ncols_; ++c) {
      const unsigned char m = cell_fault_[static_cast<std::size_t>(r - first_row_) * width + (c - 1)];
      if (!(m & kNoEarlier)) continue;
      row = r;
      column = c;
      mark = m;
      break;
    }
  const char* why = "no valid value";
  // The order of the cases matters. The regression methods never reach a station kernel, a missing
  // mark shows that a kernel ran and found nothing, and without that mark the shortcut had no
  // valid value at all.
  if (method_ == 2) why = "no regression (its a1 is missing)";
  else if (method_ == 10) why = "no elevation regression (too few stations with a valid value to fit it)";
  else if (mark & kMissing) why = "no station with a valid value within the maximum distance";
  else if (method_ != 9) why = "no station with a valid value (every value lies beyond the nodata value)";
  *diag_ << "FATAL: input variable " << module_name_ << ", " << RecordPlace() << " (the record of "
         << step.day << "." << step.month << "." << step.year << " " << step.hour << " h): "
         << why << " for " << cells << " cells (the first in row " << row << ", column " << column
         << "), and they hold no earlier value to keep: a run's first record needs a valid value "
            "for every cell (or a storage content file whose section [input_variables] carries "
            "the variable's grid); give the missing value, or start the run at a later record"
         << kEndEntry;
  throw kMeteoFileError;
}

void meteointerpol::AddStatistics(long hour, long day, long month, long year) {
  // The list is indexed by the unit number and its entry 0 is not used: a size of 4 admits units 1
  // to 3.
  const std::size_t units = response_unit_list_ ? response_unit_list_->size() : 0;
  // A member cell takes its unit's value; cell by cell in row order, as a
  // unit's cell may lie anywhere.
  if (hru_master_grid_ && hru_grid_)
    for (int r = first_row_; r <= last_row_; ++r)
      for (int c = column_ranges_[r].first; c <= column_ranges_[r].last; ++c) {
        // Only cells skipped by the cell loop are filled here. This must wait until that loop has
        // finished, as the cell copied from may lie in a row of another thread.
        if (!IsOwnCell(r, c) || hru_master_grid_[r][c] != nodata_value_) continue;
        const double unit = hru_grid_[r][c];
        // A cell outside every response unit keeps its own value.
        if (unit >= 1 && unit < static_cast<double>(units)) {
          const hru_record* u = (*response_unit_list_)[static_cast<std::size_t>(unit)];
          if (u && u->row >= first_row_ && u->row <= last_row_ && u->column >= 1 && u->column <= ncols_)
            result_grid_[r][c] = result_grid_[u->row][u->column];
        }
      }
  if (!statistics_) return;
  // The grid is added only when zones and their index are present, but EndStep follows in either
  // case and closes what BeginStep opened in InterpolateStep.
  if (zone_grid_ && zone_code_index_)
    statistics_->AddGrid(result_grid_, zone_grid_, nodata_value_, zone_code_index_, column_ranges_,
                         first_row_, last_row_, 1.0, mpi_region_grid_, process_number_);
  statistics_->EndStep(year, month, day, hour);
}

// ---------------------------------------------------------------------------
// One point

double meteointerpol::InterpolateAtPoint(double x, double y, double z) {
  // The point uses the station values, regression and grids as they stand, so for method 9 the
  // step must have run before. The scenario change is computed for the date of the current record.
  const double bound = section_.nodata_bound;
  if (section_.scenario_use == 1 && section_.scenario_method != 5 && section_.scenario_method != 6)
    UpdateScenarioChanges(current_date_.day, current_date_.month, current_date_.year);
  point2 rp{x, y};
  if (ratio_ < 1 && x != nodata_value_ && y != nodata_value_)
    rp = RotateAboutCorner(x, y, xllcorner_, yllcorner_, slope_);
  // Rows count from the top, y from the bottom: with 100 rows, cell size 50 and the corner at 0, y
  // 120 gives 2.4, cut to 2, and row 98. A point outside the own rows takes the nearest of them.
  int row = nrows_ - static_cast<int>((y - yllcorner_) / cellsize_);
  row = std::max(first_row_, std::min(last_row_, row));
  // Columns count from 1 at the left edge: a quotient of 2.4 gives column 3. Points left or right
  // of the grid take its first or last column.
  const double q = (x - xllcorner_) / cellsize_;
  int column = q < 0 ? 1 : std::min(ncols_, static_cast<int>(q) + 1);
  const bool inversion = section_.upper_lapse_rate > -9998;
  const auto idw = [&]() {
    return ratio_ < 1 ? InterpolateIdwAnisotropic(0, rp.x, rp.y) : InterpolateIdw(0, x, y);
  };
  // An unlisted method leaves this missing value standing, and the test after the switch returns
  // it.
  double v = MissingValue(bound);
  switch (method_) {
    case 1:
      v = idw();
      break;
    case 2:
    case 10:
      v = EvaluateRegression(row, column, x, y, z);
      break;
    case 3:
    case 11: {
      // If just one of the two is valid it is taken whole; if neither is, the missing IDW value is
      // returned as the mark.
      const double i = idw();
      const double r = EvaluateRegression(row, column, x, y, z);
      if (i >= -bound && r >= -bound) v = section_.idw_fraction * i + (1 - section_.idw_fraction) * r;
      else v = r >= -bound ? r : i;
      break;
    }
    case 4:
      v = InterpolateNearest(0, x, y);
      break;
    case 12:
      v = InterpolateNearestLapse(x, y, z, section_.lapse_rate, inversion ? section_.upper_inversion : -9999,
                                  inversion ? section_.upper_lapse_rate : -9999);
      break;
    case 5:
      v = InterpolateBilinear(0, row, column, rp.x, rp.y);
      break;
    case 6:
      v = ResidualPlusGradient(InterpolateBilinear(0, row, column, rp.x, rp.y),
                               InterpolateBilinear(1, row, column, rp.x, rp.y),
                               elevation_ ? elevation_[row][column] : 0, bound);
      break;
    case 7:
    case 8:
      // The stations' own (unturned) frame: the cell's map point.
      v = InterpolateNearest(0, coord_x_[row][column], coord_y_[row][column]);
      break;
    case 9:
      // A grid list has no station values: the point takes the grid's value
      // of its cell, already post-processed.
      return result_grid_[row][column];
    default:
      break;
  }
  // Unlike a grid cell, a missing value is returned before scaling and limits, so it is not
  // replaced; the caller has to test for it.
  if (v < -bound) return v;
  v = ScaleAndLimit(v, section_.scaling_factor, section_.limit_low, section_.replace_low,
                    section_.limit_high, section_.replace_high);
  if (section_.scenario_use == 1) {
    const double s = EvaluateScenario(row, column, x, y);
    v = section_.scenario_method == 1 || section_.scenario_method == 6 ? v + s : v * s;
  }
  return v;
}

}  // namespace tavro
