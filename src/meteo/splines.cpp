// TSplines: bicubic spline interpolation over a station mesh (see splines.h).
#include "meteo/splines.h"

#include <algorithm>
#include <cmath>

#include "core/diaglog.h"

namespace tavro {

namespace {

// Carries station values from a rotated mesh to model cells with two passes of one-dimensional
// natural cubic splines. The constructor fixes the geometry in a set order: mesh extent,
// local-grid size, covered range, then the mask and the buffers sized from them. At each step
// SetupColumnSplines has to fill the second derivatives before EvaluateGrid reads them with the
// same values. EvaluateGrid goes along the mesh columns, then along the local rows, and ends in
// MapToGrid. The col_ and row_ vectors are scratch space shared by these methods, so nothing in
// them outlives a column or row.
constexpr double kMissingMargin = 0.01;

// x and y of an interval end where the linear interpolation of two mesh rows
// meets the height y (extrapolated beyond them).
double LineAt(double y1, double x1, double y2, double x2, double y) {
  // Two rows at the same height leave no slope to divide by, so the first x is taken. Otherwise,
  // with (y1, x1) = (10, 0), (y2, x2) = (0, 4) and y = 2.5, the result is 0 + 4 * (-7.5) / (-10) =
  // 3.
  if (y1 == y2) return x1;
  return x1 + (x2 - x1) * (y - y1) / (y2 - y1);
}

}  // namespace

// Solves the tridiagonal system of the spline by forward elimination and back substitution. For x
// = 0, 1, 2 and y = 0, 1, 0 the middle step gives sig = 0.5, p = 2 and u = -3, and the way back
// yields y2 = 0, -3, 0. Two points skip the elimination loop and keep y2 = 0 at both ends, which
// makes a straight line.
void NaturalSplineSecondDerivatives(const double* x, const double* y, long lo, long hi, double* y2,
                                    double* u) {
  y2[lo] = 0;
  u[lo] = 0;
  if (hi <= lo) return;
  for (long i = lo + 1; i <= hi - 1; ++i) {
    const double sig = (x[i] - x[i - 1]) / (x[i + 1] - x[i - 1]);
    const double p = sig * y2[i - 1] + 2;
    // Until the back substitution, y2[i] holds the elimination factor and not yet a derivative.
    y2[i] = (sig - 1) / p;
    u[i] = (6 * ((y[i + 1] - y[i]) / (x[i + 1] - x[i]) - (y[i] - y[i - 1]) / (x[i] - x[i - 1])) /
                (x[i + 1] - x[i - 1]) -
            sig * u[i - 1]) /
           p;
  }
  y2[hi] = 0;
  // Has to run downwards, because each entry needs the finished derivative of its upper neighbour.
  for (long k = hi - 1; k >= lo; --k) y2[k] = y2[k] * y2[k + 1] + u[k];
}

// a and b are the shares of the two ends and add up to 1; at a node the cubic terms vanish and the
// node value comes out exactly. With ends (0, 0) and (1, 1), derivatives 0 and -3 and x = 0.5, the
// result is 0.5 + 1.125 / 6 = 0.6875.
double SplinePieceValue(double x_lo, double x_hi, double y_lo, double y_hi, double y2_lo,
                        double y2_hi, double x) {
  const double h = x_hi - x_lo;
  const double a = (x_hi - x) / h;
  const double b = (x - x_lo) / h;
  return a * y_lo + b * y_hi + ((a * a * a - a) * y2_lo + (b * b * b - b) * y2_hi) * h * h / 6;
}

TSplines::TSplines(diagnostics_log* diag, grid mesh_x, grid mesh_y, grid cell_x, grid cell_y,
                   long mesh_rows, double node_x, double node_y, double spacing_x,
                   double spacing_y, double value_nodata, double xllcorner, double yllcorner,
                   double cellsize, long mesh_cols, long first_row, long last_row, long ncols,
                   double grid_nodata, double rotation, double cellsize_divisor, grid zones)
    : mesh_x_(mesh_x), mesh_y_(mesh_y), cell_x_(cell_x), cell_y_(cell_y), zones_(zones),
      mesh_rows_(mesh_rows), mesh_cols_(mesh_cols), first_row_(first_row), last_row_(last_row),
      ncols_(ncols), node_x_(node_x), node_y_(node_y), spacing_x_(spacing_x), spacing_y_(spacing_y),
      value_nodata_(value_nodata), xll_(xllcorner), yll_(yllcorner),
      cellsize_(cellsize / cellsize_divisor), grid_nodata_(grid_nodata), rotation_(rotation),
      cos_(std::cos(rotation)), sin_(std::sin(rotation)) {
  diag_ = diag;
  // The start node rotated once more about the grid's corner: where a
  // column without y would begin.
  const double px = node_x_ - xll_;
  const double py = node_y_ - yll_;
  start_y_ = -sin_ * px + cos_ * py + yll_;

  // The extent is read off the mesh edges only: x from the first and last column, y from the last
  // and first row. This relies on row 1 being the top and on x growing with the column number.
  x_min_ = mesh_x_[mesh_rows_][1];
  y_min_ = mesh_y_[mesh_rows_][1];
  x_max_ = mesh_x_[mesh_rows_][1];
  y_max_ = mesh_y_[mesh_rows_][1];
  for (long r = 1; r <= mesh_rows_; ++r) x_min_ = std::fmin(x_min_, mesh_x_[r][1]);
  x_max_ = mesh_x_[mesh_rows_][mesh_cols_];
  for (long r = 1; r <= mesh_rows_; ++r) x_max_ = std::fmax(x_max_, mesh_x_[r][mesh_cols_]);
  for (long c = 1; c <= mesh_cols_; ++c) {
    y_min_ = std::fmin(y_min_, mesh_y_[mesh_rows_][c]);
    y_max_ = std::fmax(y_max_, mesh_y_[1][c]);
  }
  // Rounds the extent to whole cells, with an exact half going down, and adds one because both
  // ends count. An extent of 100 with cell size 30 gives 3.33 + 0.49999, cut to 3, so 4 rows.
  rows_ = static_cast<long>((y_max_ - y_min_) / cellsize_ + 0.49999) + 1;
  cols_ = static_cast<long>((x_max_ - x_min_) / cellsize_ + 0.49999) + 1;

  ComputeGridRange();
  result_ = matrix(1, g_last_ - g_first_ + 3, 1, k_last_ - k_first_ + 3, g_last_ - g_first_ + 3);
  mask_.assign(static_cast<std::size_t>((g_last_ - g_first_ + 4) * (k_last_ - k_first_ + 4)), 0);
  MarkCells();
  column_value_ = matrix(1, rows_ + 2, 1, mesh_cols_ + 2, rows_ + 2);
  row_y_ = matrix(1, rows_ + 2, 1, mesh_cols_ + 2, rows_ + 2);
  column_x_ = matrix(1, rows_ + 2, 1, mesh_cols_ + 2, rows_ + 2);
  // Nodes use entries 1..n, and entry n + 1 takes the nodata end mark that EvaluateSpline may
  // read, hence n + 2 elements.
  const auto n_col = static_cast<std::size_t>(mesh_rows_ + 2);
  const auto n_row = static_cast<std::size_t>(mesh_cols_ + 2);
  col_x_.assign(n_col, 0);
  col_y_.assign(n_col, 0);
  col_y2_.assign(n_col, 0);
  col_u_.assign(n_col, 0);
  row_x_.assign(n_row, 0);
  row_y2_.assign(n_row, 0);
  row_v_.assign(n_row, 0);
  row_u_.assign(n_row, 0);
}

TSplines::~TSplines() {
  // The bounds repeat those of the allocation, so the covered range and rows_ must not change
  // after construction.
  if (result_) FreeMatrix(result_, 1, g_last_ - g_first_ + 3, 1, k_last_ - k_first_ + 3);
  for (grid g : {column_value_, row_y_, column_x_})
    if (g) FreeMatrix(g, 1, rows_ + 2, 1, mesh_cols_ + 2);
}

// The range, the mask and the final copy all go through this mapping, which keeps them in
// agreement. Rows count from the top and go to the nearest row, while columns truncate. With
// y_min_ = 0, x_min_ = 0, cell size 10 and 5 rows, a cell at y = 23 gives fy = 2.7999 and g = 5 -
// 2 = 3; x = 37 gives k = 3 + 1 = 4.
bool TSplines::CellOfLocalGrid(long r, long c, long& g, long& k) const {
  const double limit = grid_nodata_ + kMissingMargin;
  if (zones_[r][c] <= limit || cell_x_[r][c] <= limit || cell_y_[r][c] <= limit) return false;
  const double fy = (cell_y_[r][c] - y_min_) / cellsize_ + 0.4999;
  const double fx = (cell_x_[r][c] - x_min_) / cellsize_;
  // Far outside the mesh: no whole number to convert.
  if (std::fabs(fy) > 1e15 || std::fabs(fx) > 1e15) return false;
  g = rows_ - static_cast<long>(fy);
  k = static_cast<long>(fx) + 1;
  return g >= 1 && g <= rows_ && k >= 1 && k <= cols_;
}

void TSplines::ComputeGridRange() {
  g_first_ = rows_;
  g_last_ = 1;
  k_first_ = cols_;
  k_last_ = 1;
  for (long r = first_row_; r <= last_row_; ++r)
    for (long c = 1; c <= ncols_; ++c) {
      long g, k;
      if (!CellOfLocalGrid(r, c, g, k)) continue;
      g_first_ = std::min(g_first_, g);
      g_last_ = std::max(g_last_, g);
      k_first_ = std::min(k_first_, k);
      k_last_ = std::max(k_last_, k);
    }
  // One spare row and column on each side, as far as the local grid reaches.
  if (g_first_ > 1) --g_first_;
  if (g_last_ < rows_) ++g_last_;
  if (k_first_ > 1) --k_first_;
  if (k_last_ < cols_) ++k_last_;
}

// Flags the local-grid points that some model cell reads, so that the row pass evaluates no
// others. The index formula with its width is repeated in EvaluateGrid and must stay the same in
// both.
void TSplines::MarkCells() {
  const long width = k_last_ - k_first_ + 4;
  for (long r = first_row_; r <= last_row_; ++r)
    for (long c = 1; c <= ncols_; ++c) {
      long g, k;
      if (!CellOfLocalGrid(r, c, g, k)) continue;
      if (g < g_first_ || g > g_last_ || k < k_first_ || k > k_last_) continue;
      mask_[static_cast<std::size_t>((g - g_first_ + 1) * width + (k - k_first_ + 1))] = 1;
    }
}

void TSplines::FailEqualAbscissae(double x_lo, long lo, double x_hi, long hi) {
  *diag_ << "FATAL: The two input coordinates " << x_lo << " (index " << lo << ") \nand " << x_hi
         << " (index " << hi << ") for the 1-D-Splineevaluation are the same!\n"
         << "Two stations of one mesh column stand at the same height, or two mesh columns at "
            "the same place."
         << kEndEntry;
  throw kEqualSplineAbscissae;
}

void TSplines::FailUnorderedAbscissae(double x_lo, long lo, double x_hi, long hi) {
  *diag_ << "FATAL: The input coordinates " << x_lo << " (index " << lo << ") \nand " << x_hi
         << " (index " << hi << ") for the 1-D-Splineevaluation are out of order!\n"
         << "Two mesh columns of the station mesh cross each other at this height (or the "
            "stations of a column are not ordered by height); place the stations on a mesh "
            "whose columns do not cross."
         << kEndEntry;
  throw kEqualSplineAbscissae;
}

// The interval search starts from the lo of the previous call, so queries in rising order take few
// steps. Below the first node lo drops to 0 and the fallback is returned; a later, larger x climbs
// up again from there. Beyond the last node lo is n and hi is n + 1, so the end mark is read and
// has to lie below the limit.
double TSplines::EvaluateSpline(const double* xa, const double* ya, long& lo, long& hi,
                                const double* y2, double x, double missing_base, double fallback,
                                long n) {
  while (lo > 0 && xa[lo] > x) --lo;
  while (lo < n && xa[lo + 1] <= x) ++lo;
  // A point on the last node lies inside the mesh: the last interval holds it.
  if (lo == n && n > 1 && xa[n] == x) lo = n - 1;
  hi = lo + 1;
  while (hi <= n && x > xa[hi]) ++hi;
  if (lo < 1 || lo > n || hi < 2 || hi > n + 1) return fallback;
  const double limit = missing_base + kMissingMargin;
  if (ya[lo] < limit || ya[hi] < limit || y2[lo] < limit || y2[hi] < limit) return fallback;
  if (xa[hi] == xa[lo]) FailEqualAbscissae(xa[lo], lo, xa[hi], hi);
  return SplinePieceValue(xa[lo], xa[hi], ya[lo], ya[hi], y2[lo], y2[hi], x);
}

// A missing value splits the series, and each run gets a natural spline of its own, so no curve
// bridges a gap. With entry 3 of 5 missing, runs 1..2 and 4..5 are solved separately and y2[3]
// becomes nodata, which EvaluateSpline recognises.
void TSplines::RunDerivatives(const double* x, const double* y, double* y2, double* u, long n,
                              double missing_base) {
  const double limit = missing_base + kMissingMargin;
  long j = 1;
  while (j <= n) {
    if (y[j] < limit) {
      y2[j] = grid_nodata_;
      ++j;
      continue;
    }
    long e = j;
    while (e < n && y[e + 1] >= limit) ++e;
    // The abscissae of a run must run one way: equal ones leave no interval,
    // and a turn (mesh columns that cross at some height) would give a
    // spline through the points in the wrong order, silently.
    const bool increasing = e > j && x[j + 1] > x[j];
    for (long i = j; i < e; ++i) {
      // Checked before the derivatives are computed, since equal abscissae would divide by zero
      // there.
      if (x[i] == x[i + 1]) FailEqualAbscissae(x[i], i, x[i + 1], i + 1);
      if ((x[i + 1] > x[i]) != increasing) FailUnorderedAbscissae(x[i], i, x[i + 1], i + 1);
    }
    NaturalSplineSecondDerivatives(x, y, j, e, y2, u);
    j = e + 1;
  }
}

void TSplines::SetupColumnSplines(grid values, grid second) {
  for (long b = 1; b <= mesh_cols_; ++b) {
    // Top-down copy; the derivatives do not depend on the direction.
    for (long r = 1; r <= mesh_rows_; ++r) {
      col_x_[r] = mesh_y_[r][b];
      col_y_[r] = values[r][b];
    }
    RunDerivatives(col_x_.data(), col_y_.data(), col_y2_.data(), col_u_.data(), mesh_rows_, value_nodata_);
    for (long r = 1; r <= mesh_rows_; ++r) second[r][b] = col_y2_[r];
  }
}

void TSplines::EvaluateGrid(grid values, grid second, grid target) {
  const long n = mesh_rows_;
  // Pass along y: every mesh column's spline on every local-grid row.
  for (long b = 1; b <= mesh_cols_; ++b) {
    for (long j = 1; j <= n; ++j) {
      const long r = n - j + 1;  // bottom-up: increasing abscissae
      col_x_[j] = mesh_y_[r][b] > -9999 ? mesh_y_[r][b] : start_y_ + (j - 1) * spacing_y_;
      col_y_[j] = values[r][b];
      col_y2_[j] = second[r][b];
    }
    // End mark behind the last node, for a y above the mesh.
    col_x_[n + 1] = col_y_[n + 1] = col_y2_[n + 1] = grid_nodata_;
    long lo = 1, hi = 2;
    long h = 2;
    for (long g = rows_; g >= 1; --g) {  // increasing y: the interval search hunts forward
      // The y that CellOfLocalGrid rounds to: with y_min_ = 0, cell size 10 and 5 rows, g = 3
      // stands for y = 20.
      const double y = y_min_ + (rows_ - g) * cellsize_;
      row_y_[g][b] = y;
      // A single mesh row has no second row to draw a line to, so its x is used at each height.
      if (n == 1) {
        column_x_[g][b] = mesh_x_[1][b];
      } else {
        // Finds the mesh rows h - 1 and h around y. Above the top h stays 2 and below the bottom
        // it stops at n, so LineAt extends the outermost segment.
        h = 2;
        while (h < n && mesh_y_[h][b] > y) ++h;
        column_x_[g][b] = LineAt(mesh_y_[h - 1][b], mesh_x_[h - 1][b], mesh_y_[h][b], mesh_x_[h][b], y);
      }
      column_value_[g][b] =
          EvaluateSpline(col_x_.data(), col_y_.data(), lo, hi, col_y2_.data(), y, value_nodata_,
                         grid_nodata_, n);
    }
  }
  // Pass along x over the covered rows, at the columns model cells use.
  const long width = k_last_ - k_first_ + 4;
  for (long g = g_first_; g <= g_last_; ++g) {
    for (long b = 1; b <= mesh_cols_; ++b) {
      row_x_[b] = column_x_[g][b];
      row_v_[b] = column_value_[g][b];
    }
    // The x positions were shifted to this height by LineAt, so mesh columns that cross show up
    // here as abscissae that turn, and the run ends with an error.
    RunDerivatives(row_x_.data(), row_v_.data(), row_y2_.data(), row_u_.data(), mesh_cols_, grid_nodata_);
    row_x_[mesh_cols_ + 1] = row_v_[mesh_cols_ + 1] = row_y2_[mesh_cols_ + 1] = grid_nodata_;
    long lo = 1, hi = 2;
    for (long k = k_first_; k <= k_last_; ++k) {
      if (!mask_[static_cast<std::size_t>((g - g_first_ + 1) * width + (k - k_first_ + 1))]) continue;
      // The x from which the cell mapping truncates to column k.
      const double x = x_min_ + (k - 1) * cellsize_;
      result_[g - g_first_ + 1][k - k_first_ + 1] =
          EvaluateSpline(row_x_.data(), row_v_.data(), lo, hi, row_y2_.data(), x, grid_nodata_,
                         value_nodata_, mesh_cols_);
    }
  }
  MapToGrid(target);
}

// Reads only entries that the mask let EvaluateGrid fill. Several model cells may share one
// local-grid point and then get the same value.
void TSplines::MapToGrid(grid target) {
  for (long r = first_row_; r <= last_row_; ++r)
    for (long c = 1; c <= ncols_; ++c) {
      long g, k;
      if (CellOfLocalGrid(r, c, g, k) && g >= g_first_ && g <= g_last_ && k >= k_first_ &&
          k <= k_last_)
        target[r][c] = result_[g - g_first_ + 1][k - k_first_ + 1];
      else
        target[r][c] = grid_nodata_;
    }
}

}  // namespace tavro
