// Elevation regression of the input variables: up to three straight lines
// over elevation joined at two heights (an inversion layer between them),
// with an optional horizontal trend plane, evaluated at a point, and fitted
// to the current station values (methods 10 and 11).
//
// Units: elevations and coordinates in m; values in the variable's unit;
// slopes in value units per m. A coefficient below -bound (bound: the
// variable's "nodata value" N) is missing, stored as -bound - 1; a missing a1
// means "no regression".
#pragma once

#include "meteo/meteoint.h"

namespace tavro {

// Value of the regression at (x, y, z), or -bound - 1 when a1 is missing.
// The trend plane replaces a1 when c0 is valid and neither coordinate is the
// grid nodata value; the trend (plane minus a1) is held within
// trend_low..trend_high.
double EvaluateRegressionRecord(const regression_record& r, double bound, double grid_nodata,
                                double x, double y, double z);

// Determinant of the 3x3 matrix with the columns p, q, r.
double Determinant3x3(const double p[3], const double q[3], const double r[3]);

// The fit parameters of the variable's section.
struct regression_fit_parameters {
  double lower_inversion = 0;  // L, m: splits the stations into two groups
  double upper_inversion = 0;  // U, m
  double tolerance = 0;        // t, m: band around L..U for the fitted crossing
  int overlap = 0;             // > 0: the stations next to L count in both groups
  double cluster_range = 0;    // c, m: a group spanning less collapses into one point
  double upper_lapse = -9999;  // fixed slope above h_up (-9999: none)
};

// Least-squares fit of the lines (and the trend plane of the residuals with
// more than three valid stations) to the valid values (> -bound) of the
// stations 1..n. Only the coefficients and the trend's range over the valid
// stations are set; the date fields stay 0.
// Degenerate data give defined coefficients, never inf or NaN: a lower or
// upper point exactly at L takes the other line's slope, an inversion layer
// of zero thickness takes the lower line, and stations on one straight
// line (or at one point) give no trend.
regression_record FitRegression(const double* value, const double* altitude, const double* x,
                                const double* y, int n, double bound,
                                const regression_fit_parameters& p);

}  // namespace tavro
