// TSplines: bicubic spline interpolation of station values that stand on a
// regular, possibly rotated mesh (interpolation methods 7 and 8 of the input
// variables). Per step a natural cubic spline runs along every mesh column
// (in y) and is evaluated on every row of an auxiliary grid (the local grid,
// the model cell size, covering the mesh extent); then per local-grid row a
// natural cubic spline runs across the mesh columns and is evaluated at the
// local-grid columns that model cells fall into; the result is copied onto
// the model grid. Cells outside the mesh, or whose interval touches a
// missing value, get the grid nodata value (the caller falls back to IDW).
//
// Inputs: the mesh node coordinates (rotated frame, m), the cells' rotated
// coordinates, the zone grid; per step the mesh values (value units; below
// -9999 + 0.01 missing). Output: the target grid (own rows, all columns).
//
// Built and used on the driver thread only: the interval indices and work
// vectors make an object unsafe for concurrent use.
#pragma once

#include <vector>

#include "core/memhandl.h"

namespace tavro {

class diagnostics_log;

inline constexpr int kIrregularStationMesh = 70;  // mesh columns of different lengths
inline constexpr int kEqualSplineAbscissae = 82;  // two equal coordinates in one spline

// Second derivatives y2[lo..hi] of the natural cubic spline through
// (x[i], y[i]), i = lo..hi (x strictly monotone); u is work space of the
// same length. A run of one value gets y2 = 0.
void NaturalSplineSecondDerivatives(const double* x, const double* y, long lo, long hi, double* y2,
                                    double* u);

// Value of the cubic spline piece between (x_lo, y_lo) and (x_hi, y_hi)
// with second derivatives y2_lo and y2_hi at x (x_hi != x_lo).
double SplinePieceValue(double x_lo, double x_hi, double y_lo, double y_hi, double y2_lo,
                        double y2_hi, double x);

class TSplines : public memory_handling {
 public:
  // mesh_x, mesh_y: rows 1..mesh_rows (row 1 the top), columns
  // 1..mesh_cols; cell_x, cell_y, zones: model rows first_row..last_row,
  // columns 1..ncols.
  TSplines(diagnostics_log* diag, grid mesh_x, grid mesh_y, grid cell_x, grid cell_y,
           long mesh_rows, double node_x, double node_y, double spacing_x, double spacing_y,
           double value_nodata, double xllcorner, double yllcorner, double cellsize,
           long mesh_cols, long first_row, long last_row, long ncols, double grid_nodata,
           double rotation, double cellsize_divisor, grid zones);
  ~TSplines() override;
  TSplines(const TSplines&) = delete;
  TSplines& operator=(const TSplines&) = delete;

  // Per-step column splines: second derivatives of every run of valid
  // values of every mesh column into second (same shape as values).
  virtual void SetupColumnSplines(grid values, grid second);
  // Per-step evaluation onto target (own rows, all columns).
  virtual void EvaluateGrid(grid values, grid second, grid target);

  // Spline value at x over abscissae/ordinates 1..n (increasing abscissae;
  // entry n + 1 holds the grid nodata value); lo persists between calls.
  // Returns fallback outside the nodes or when the interval touches a value
  // or derivative below missing_base + 0.01. Equal abscissae of the
  // interval: FATAL and 82.
  virtual double EvaluateSpline(const double* xa, const double* ya, long& lo, long& hi,
                                const double* y2, double x, double missing_base, double fallback,
                                long n);

  long LocalRows() const { return rows_; }
  long LocalCols() const { return cols_; }
  double XMin() const { return x_min_; }
  double YMin() const { return y_min_; }

 private:
  void ComputeGridRange();
  void MarkCells();
  void MapToGrid(grid target);
  // (g, k) of the model cell (r, c); false when it takes no part.
  bool CellOfLocalGrid(long r, long c, long& g, long& k) const;
  // Derivatives of each run of values above missing_base + 0.01 in
  // x[1..n], y[1..n] into y2 (missing: grid nodata); equal neighbouring
  // abscissae in a run, or abscissae that do not run one way, end with 82.
  void RunDerivatives(const double* x, const double* y, double* y2, double* u, long n,
                      double missing_base);
  [[noreturn]] void FailEqualAbscissae(double x_lo, long lo, double x_hi, long hi);
  // A run whose abscissae turn (crossing mesh columns): FATAL and 82.
  [[noreturn]] void FailUnorderedAbscissae(double x_lo, long lo, double x_hi, long hi);

  grid mesh_x_, mesh_y_, cell_x_, cell_y_, zones_;
  long mesh_rows_, mesh_cols_;
  long first_row_, last_row_, ncols_;
  double node_x_, node_y_, spacing_x_, spacing_y_;
  double value_nodata_, xll_, yll_, cellsize_, grid_nodata_;
  double rotation_, cos_, sin_;
  double start_y_;  // the node of the last row and first column, rotated once more
  double x_min_ = 0, x_max_ = 0, y_min_ = 0, y_max_ = 0;
  long rows_ = 0, cols_ = 0;  // local grid R x C
  long g_first_ = 0, g_last_ = 0, k_first_ = 0, k_last_ = 0;  // covered range
  grid column_value_ = nullptr;  // (R + 2) x (mesh columns + 2)
  grid row_y_ = nullptr;
  grid column_x_ = nullptr;
  grid result_ = nullptr;  // covered range, each dimension + 3
  std::vector<short> mask_;
  std::vector<double> col_x_, col_y_, col_y2_, col_u_;  // mesh rows + 2
  std::vector<double> row_x_, row_y2_, row_v_, row_u_;  // mesh columns + 2
};

}  // namespace tavro
