// Spatial interpolation kernels of the input variables (meteointerpol):
// inverse distance weighting (plain and anisotropic), nearest station, nearest
// station with an elevation lapse rate and inversion, bilinear interpolation
// between four look-up stations, and the set-up kernels (rotation about the
// grid's lower-left corner, main direction of a station mesh, average
// station spacing, rectangle search), plus the post-processing of a value.
//
// Every kernel takes plain values and 1-based station arrays (element 0
// unused), reads no object state and is safe to call from many threads.
//
// Units: coordinates and distances in the grid's map units (m); altitudes in
// m; lapse rates in value units per m; angles in radians unless the name says
// degrees. A station value is valid when it is >= -bound (bound: the
// variable's "nodata value" N); a kernel without any usable station returns
// the missing value -bound - 1.
#pragma once

namespace tavro {

// The stations of one file as the kernels see them (1-based arrays).
struct station_view {
  const double* x = nullptr;
  const double* y = nullptr;
  const double* value = nullptr;
  int count = 0;
};

inline double MissingValue(double bound) { return -bound - 1; }

// Inverse distance weighting at (x, y). The x difference is multiplied by
// rho (anisotropy ratio b/a; 1 for the plain kernel, whose frame is then
// the plain one). A station at distance 0 counts as distance 1. Stations
// beyond max_distance (strictly) take no part. exponent_code = floor(1000 w)
// selects 1/d^2 (2000) and 1/d (1000) without the power function; these two
// run as vector loops over the station arrays.
double IdwValue(const station_view& s, double x, double y, double rho, int exponent_code,
                double weight_exponent, double max_distance, double bound);

// Value of the nearest valid station (equal distances: the later station).
double NearestValue(const station_view& s, double x, double y, double bound);

// Number of the nearest valid station with the earlier one winning ties; 0
// when none is valid.
int NearestStationEarliest(const station_view& s, double x, double y, double bound);

// A station value v at altitude z_station carried to the elevation z with
// lapse rate lapse; with an inversion height (above -9998) the upper lapse
// rate applies above it.
double LapseCorrectedValue(double v, double z_station, double z, double lapse, double inversion,
                           double upper_lapse);

// Nearest valid station with lapse correction; p_type: a nearest value of
// exactly 0 stays 0.
double NearestLapseValue(const station_view& s, const double* altitude, double x, double y,
                         double z, double lapse, double inversion, double upper_lapse, bool p_type,
                         double bound);

// Bilinear value between the corner stations UR, UL, LL, LR (station
// numbers, 0 = none) in the rotated frame (xr, yr). ok is false when the
// caller must fall back to IDW: a corner missing or invalid, or a
// degenerate mesh cell.
struct bilinear_result {
  double value = 0;
  bool ok = false;
};
bilinear_result BilinearValue(const double* xr, const double* yr, const double* value, int ur,
                              int ul, int ll, int lr, double x, double y, double bound);

// (x, y) rotated about (x0, y0) by minus slope (radians).
struct point2 {
  double x = 0;
  double y = 0;
};
point2 RotateAboutCorner(double x, double y, double x0, double y0, double slope);

// Main direction of a station mesh from the directions between nearest
// neighbours: slope in degrees and ratio b/a (0.995 for a rotated mesh, 1
// for an axis-parallel one). A station whose every candidate already has it
// as its own nearest neighbour (the second of two stations) gives no
// direction.
struct mesh_orientation {
  double slope_degrees = 0;
  double ratio = 1;
};
mesh_orientation ComputeMeshOrientationOf(const double* x, const double* y, int n);

// Mean distance to the nearest station to the right (x) and above (y) in
// the rotated frame; -9999 when no station has such a neighbour.
struct station_spacing {
  double x = -9999;
  double y = -9999;
};
station_spacing AverageStationSpacing(const double* xr, const double* yr, int n);

// First station strictly inside the rectangle x0 + dx_min .. x0 + dx_max,
// y0 + dy_min .. y0 + dy_max; 0 if none.
int StationInRectangle(const double* xr, const double* yr, int n, double x0, double y0,
                       double dx_min, double dx_max, double dy_min, double dy_max);

// Scaling factor, then the limits: below low -> replace_low, else above high
// -> replace_high.
inline double ScaleAndLimit(double v, double factor, double low, double replace_low, double high,
                            double replace_high) {
  v *= factor;
  if (v < low) return replace_low;
  if (v > high) return replace_high;
  return v;
}

// Change of day d of month m of year between the monthly changes
// (monthly[1..12], January first): the month's own change at day 15/16,
// blended linearly towards the neighbouring month's on either side. Month
// lengths from the calendar (February 29 days in leap years).
double ScenarioChangeOfDay(const double* monthly, int day, int month, long year);

}  // namespace tavro
