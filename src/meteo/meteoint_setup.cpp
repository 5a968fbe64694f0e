// meteointerpol, kernel set-up at construction (see meteoint.h): main
// direction of a station mesh, rotated frame of the anisotropy, IDW
// exponent code, average station spacing, the four look-up stations of every
// cell (bilinear methods) and the station mesh with its splines (spline
// methods).
#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>

#include "core/diaglog.h"
#include "core/errcodes.h"
#include "core/gridstore.h"
#include "meteo/meteoint.h"
#include "meteo/splines.h"

namespace tavro {

namespace {

// The factor equals kHalfPi / 90 to the digits given, so change both together: SetupAnisotropy
// compares the converted slope with kHalfPi.
constexpr double kDegreesToRadians = 0.017453292519944444;
constexpr double kHalfPi = 1.570796326795;

}  // namespace

// The view borrows the arrays of file k and copies nothing, so it must not outlive a resize of
// them. Stations are read from index 1 to station_count.
station_view meteointerpol::Stations(int k) const {
  const station_file_state& f = station_files_[k];
  return station_view{f.x.data(), f.y.data(), f.values.data(), f.station_count};
}

// Corner q runs 1 upper right, 2 upper left, 3 lower left, 4 lower right. The tables are row-major
// from first_row_ and column 1: with first_row_ 1 and ncols_ 10, cell (3, 4) is at 2 * 10 + 3 =
// 23. A result of 0 means no station, also when the tables were never filled.
int meteointerpol::LookupStation(int q, int r, int c) const {
  const std::vector<int>& g = lookup_[q - 1];
  if (g.empty()) return 0;
  return g[static_cast<std::size_t>(r - first_row_) * static_cast<std::size_t>(ncols_) +
           static_cast<std::size_t>(c - 1)];
}

// The order matters. The mesh orientation may replace the section's slope and ratio while the
// slope is still in degrees; it is converted once, and both rotations then use radians. The
// station spacing is measured on the rotated stations, and the look-up and the mesh search both
// depend on it.
void meteointerpol::SetupKernels() {
  slope_ = section_.anisotropy_slope;
  ratio_ = section_.anisotropy_ratio;
  ComputeMeshOrientation();
  slope_ *= kDegreesToRadians;
  CreateRotatedCoordinateGrids();
  SetupAnisotropy();
  ComputeStationDistances();
  if (method_ == 5 || method_ == 6) ChooseLookupStations(station_file_count_);
  if (method_ == 7 || method_ == 8) BuildSplineMesh(0);
}

// Only methods 5 to 8 take slope and ratio from the station layout of file 0; the others keep the
// section's values.
void meteointerpol::ComputeMeshOrientation() {
  if (method_ < 5 || method_ > 8) return;
  const station_file_state& f = station_files_[0];
  const mesh_orientation o = ComputeMeshOrientationOf(f.x.data(), f.y.data(), f.station_count);
  slope_ = o.slope_degrees;
  ratio_ = o.ratio;
}

// Leaves cell_coord_x_ and cell_coord_y_ pointing at the grids the kernels should read: the plain
// coordinates by default, the rotated ones when the ratio is below 1 and the method is neither 2
// nor 9.
void meteointerpol::CreateRotatedCoordinateGrids() {
  cell_coord_x_ = coord_x_;
  cell_coord_y_ = coord_y_;
  if (!(ratio_ < 1) || method_ == 2 || method_ == 9) return;
  rotated_index_x_ = store_->FirstFreeIndex();
  // Two grids are registered below, so one free slot is not enough: with a store of 100, a first
  // free index of 99 already stops here, before anything is allocated.
  if (rotated_index_x_ + 1 >= kGridStoreSize) {
    *diag_ << "FATAL: no more free grids in memeory, (max. " << kGridStoreSize << ")!" << kEndEntry;
    throw kErrGridStoreFull;
  }
  rotated_grid_x_ = matrix(first_row_, last_row_, 1, ncols_, nrows_);
  rotated_grid_y_ = matrix(first_row_, last_row_, 1, ncols_, nrows_);
  for (int r = first_row_; r <= last_row_; ++r)
    for (int c = 1; c <= ncols_; ++c) {
      // Nodata cells must keep their marker; rotating it would turn it into an ordinary-looking
      // coordinate.
      if (coord_x_[r][c] == nodata_value_) {
        rotated_grid_x_[r][c] = rotated_grid_y_[r][c] = nodata_value_;
        continue;
      }
      const point2 p = RotateAboutCorner(coord_x_[r][c], coord_y_[r][c], xllcorner_, yllcorner_, slope_);
      rotated_grid_x_[r][c] = p.x;
      rotated_grid_y_[r][c] = p.y;
    }
  RegisterGrid(rotated_index_x_, "CoordXRot_" + module_name_, rotated_grid_x_, nullptr, 1,
               "CoordXRot_" + module_name_, 0, first_row_, last_row_);
  // Asked for only after the x grid is registered, so that its slot already counts as taken.
  rotated_index_y_ = store_->FirstFreeIndex();
  RegisterGrid(rotated_index_y_, "CoordYRot_" + module_name_, rotated_grid_y_, nullptr, 1,
               "CoordYRot_" + module_name_, 0, first_row_, last_row_);
  cell_coord_x_ = rotated_grid_x_;
  cell_coord_y_ = rotated_grid_y_;
}

// Checks slope and ratio, then fills rotated_x_ and rotated_y_ for each station file. With a ratio
// of 1 they are plain copies, so later steps can read them without asking whether a rotation took
// place.
void meteointerpol::SetupAnisotropy() {
  // The exponent is kept as an integer in thousandths, rounded down: a weight of 2.5 gives 2500.
  idw_exponent_code_ = static_cast<int>(std::floor(1000 * section_.idw_weight));
  for (int k = 0; k < station_file_count_; ++k) {
    if (slope_ < -kHalfPi || slope_ > kHalfPi) {
      *diag_ << "FATAL: anisotropy slope has to range from -90 to +90 degree \n" << kEndEntry;
      throw kBadAnisotropy;
    }
    // Written as a negated comparison so that a NaN ratio is rejected too.
    if (!(ratio_ > 0) || ratio_ > 1) {
      *diag_ << "FATAL: ratio of anisotropy has to range from +1 to >0 liegen" << kEndEntry;
      throw kBadAnisotropy;
    }
    const station_file_state& f = station_files_[k];
    rotated_x_[k] = f.x;
    rotated_y_[k] = f.y;
    if (ratio_ < 1)
      for (int i = 1; i <= f.station_count; ++i) {
        // Same corner and angle as for the cells in CreateRotatedCoordinateGrids; distances
        // between cells and stations need one common frame.
        const point2 p = RotateAboutCorner(f.x[i], f.y[i], xllcorner_, yllcorner_, slope_);
        rotated_x_[k][i] = p.x;
        rotated_y_[k][i] = p.y;
      }
  }
}

void meteointerpol::ComputeStationDistances() {
  // A fraction of the average spacing: neighbours may lie up to a quarter of a spacing off their
  // expected place.
  mesh_tolerance_ = 0.25;
  *diag_ << "calculating average horizontal and vertical distance to the next station..." << kEndEntry;
  const station_spacing s =
      AverageStationSpacing(rotated_x_[0].data(), rotated_y_[0].data(), station_files_[0].station_count);
  station_spacing_x_ = s.x;
  station_spacing_y_ = s.y;
  *diag_ << "avg. horizontal distance: " << station_spacing_x_ << " m" << kEndEntry;
  *diag_ << "avg. vertical   distance: " << station_spacing_y_ << " m" << kEndEntry;
}

// Searches the stations of file 0 in the rotated frame. The limits are offsets from (x0, y0), not
// absolute coordinates, and callers take 0 as no station found.
int meteointerpol::FindStationInRectangle(double x0, double y0, double dx_min, double dx_max,
                                          double dy_min, double dy_max) const {
  return StationInRectangle(rotated_x_[0].data(), rotated_y_[0].data(), station_files_[0].station_count,
                            x0, y0, dx_min, dx_max, dy_min, dy_max);
}

int meteointerpol::AnyFlagSet(const int* flags, int count) const {
  for (int i = 1; i <= count; ++i)
    if (flags[i] != 0) return 1;
  return 0;
}

// Finds for each own cell the four mesh stations around it: the nearest station gives one corner,
// and steps of about one spacing from station to station give the rest. Skipped cells and corners
// not found stay 0.
void meteointerpol::ChooseLookupStations(int file_count) {
  const double t = mesh_tolerance_;
  const double H = station_spacing_x_;
  const double V = station_spacing_y_;
  const std::size_t cells = static_cast<std::size_t>(last_row_ - first_row_ + 1) * static_cast<std::size_t>(ncols_);
  for (auto& g : lookup_) g.assign(cells, 0);
  *diag_ << "choosing look-up-stations..." << kEndEntry;
  const double* xr = rotated_x_[0].data();
  const double* yr = rotated_y_[0].data();
  // Station 0 yields 0 again, so a chain of steps past the mesh edge ends in a missing corner
  // instead of reading slot 0.
  const auto search = [&](int from, double dx0, double dx1, double dy0, double dy1) {
    return from == 0 ? 0 : FindStationInRectangle(xr[from], yr[from], dx0, dx1, dy0, dy1);
  };
  // With H = 1000, V = 800 and t = 0.25, left accepts stations 750 to 1250 to the left and at most
  // 200 up or down.
  const auto left = [&](int s) { return search(s, -(1 + t) * H, -(1 - t) * H, -t * V, t * V); };
  const auto right = [&](int s) { return search(s, (1 - t) * H, (1 + t) * H, -t * V, t * V); };
  const auto above = [&](int s) { return search(s, -t * H, t * H, (1 - t) * V, (1 + t) * V); };
  const auto below = [&](int s) { return search(s, -t * H, t * H, -(1 + t) * V, -(1 - t) * V); };
  // Every file holds the same stations in the same places (checked at
  // construction), so the corners of file 0 serve both; the bilinear kernel
  // reads only those.
  (void)file_count;
  const int n = station_files_[0].station_count;
  for (int r = first_row_; r <= last_row_; ++r) {
    for (int c = column_ranges_[r].first; c <= column_ranges_[r].last; ++c) {
      if (!IsOwnCell(r, c) || n == 0) continue;
      const double X = cell_coord_x_[r][c];
      const double Y = cell_coord_y_[r][c];
      int nearest = 0;
      double best = 1e30;
      for (int i = 1; i <= n; ++i) {
        const double d2 = (xr[i] - X) * (xr[i] - X) + (yr[i] - Y) * (yr[i] - Y);
        // The strict comparison lets the lowest station number win a tie.
        if (d2 < best) {
          best = d2;
          nearest = i;
        }
      }
      const double dx = xr[nearest] - X;
      const double dy = yr[nearest] - Y;
      int ur = 0, ul = 0, ll = 0, lr = 0;
      // The signs tell which corner the nearest station is. Zero counts as left or below, so a
      // station exactly on the cell centre becomes the lower left corner. Corners reached through
      // another one are lost with it: here a missing ul also leaves ll at 0.
      if (dx > 0 && dy > 0) {
        ur = nearest; ul = left(ur); ll = below(ul); lr = below(ur);
      } else if (dy > 0) {
        ul = nearest; ll = below(ul); lr = right(ll); ur = right(ul);
      } else if (dx > 0) {
        lr = nearest; ll = left(lr); ul = above(ll); ur = above(lr);
      } else {
        ll = nearest; ul = above(ll); ur = right(ul); lr = right(ll);
      }
      const std::size_t at = static_cast<std::size_t>(r - first_row_) * static_cast<std::size_t>(ncols_) +
                             static_cast<std::size_t>(c - 1);
      lookup_[0][at] = ur;
      lookup_[1][at] = ul;
      lookup_[2][at] = ll;
      lookup_[3][at] = lr;
    }
  }
  *diag_ << "[end-entry]" << kEndEntry;
}

// Sorts the stations into mesh columns, requires equal column lengths, then allocates the mesh and
// result grids and creates the splines. Needs the rotated coordinates, spacing and tolerance to be
// set.
void meteointerpol::BuildSplineMesh(int k) {
  const int n = station_files_[k].station_count;
  const double t = mesh_tolerance_;
  const double H = station_spacing_x_;
  const double V = station_spacing_y_;
  const double* xr = rotated_x_[k].data();
  const double* yr = rotated_y_[k].data();
  std::vector<int> unplaced(static_cast<std::size_t>(n) + 1, 1);
  unplaced[0] = 0;
  std::vector<std::deque<int>> columns;
  while (AnyFlagSet(unplaced.data(), n)) {
    // The leftmost unplaced station seeds the next column, so columns come out from left to right.
    // Each pass places at least this station, which guarantees that the loop ends.
    int start = 0;
    for (int i = 1; i <= n; ++i)
      if (unplaced[i] && (start == 0 || xr[i] < xr[start])) start = i;
    std::deque<int> column{start};
    unplaced[start] = 0;
    for (int cur = start;;) {
      const int s = FindStationInRectangle(xr[cur], yr[cur], -t * H, t * H, -(1 + t) * V, -(1 - t) * V);
      // Stopping at a station already placed keeps each one in a single column and prevents
      // endless walking.
      if (s == 0 || !unplaced[s]) break;
      unplaced[s] = 0;
      column.push_back(s);
      cur = s;
    }
    // The downward walk appended; this one starts again from the seed and prepends, so the column
    // ends up ordered from top to bottom.
    for (int cur = start;;) {
      const int s = FindStationInRectangle(xr[cur], yr[cur], -t * H, t * H, (1 - t) * V, (1 + t) * V);
      if (s == 0 || !unplaced[s]) break;
      unplaced[s] = 0;
      column.push_front(s);
      cur = s;
    }
    columns.push_back(std::move(column));
  }
  // The fill loop below indexes every column with the length of the first, so unequal columns,
  // such as 4, 4 and 3 stations, must stop here.
  for (const auto& column : columns)
    if (column.size() != columns.front().size()) {
      *diag_ << "FATAL: Error converting the station coordinates into a grid:\nThe actual version of "
                "Tavro accepts only station meshs\nwith an equal number of more or less equally "
                "spaced stations\nin each column, whereas the total number of both, rows \nand "
                "columns, are each virtually unlimited\n"
             << "(mesh column 1 holds " << columns.front().size() << " stations, mesh column "
             << (&column - columns.data()) + 1 << " " << column.size() << ")" << kEndEntry;
      throw kIrregularStationMesh;
    }
  mesh_rows_ = columns.empty() ? 0 : static_cast<int>(columns.front().size());
  mesh_cols_ = static_cast<int>(columns.size());
  // Without stations there are no mesh grids and splines_ is not created.
  if (mesh_rows_ == 0) return;
  for (grid* g : {&mesh_x_, &mesh_y_, &mesh_station_, &mesh_values_, &mesh_second_})
    *g = matrix(1, mesh_rows_, 1, mesh_cols_, mesh_rows_);
  for (int c = 1; c <= mesh_cols_; ++c)
    for (int r = 1; r <= mesh_rows_; ++r) {
      const int s = columns[static_cast<std::size_t>(c - 1)][static_cast<std::size_t>(r - 1)];
      mesh_x_[r][c] = xr[s];
      mesh_y_[r][c] = yr[s];
      // Keeps the way back from a mesh position to the station's number in the file.
      mesh_station_[r][c] = s;
      mesh_values_[r][c] = mesh_second_[r][c] = 0;
    }
  // The splines get grids of their own: a step whose stations are all
  // missing must leave the result grid as it was.
  for (grid* g : {&spline_grid_, &gradient_grid_}) {
    // Only method 8 gets a gradient grid.
    if (g == &gradient_grid_ && method_ != 8) continue;
    *g = matrix(first_row_, last_row_, 1, ncols_, nrows_);
    for (int r = first_row_; r <= last_row_; ++r)
      for (int c = 1; c <= ncols_; ++c) (*g)[r][c] = nodata_value_;
  }
  // Row mesh_rows_ of column 1 is the bottom station of the leftmost column, passed as the mesh's
  // reference corner.
  splines_ = std::make_unique<TSplines>(
      diag_, mesh_x_, mesh_y_, cell_coord_x_, cell_coord_y_, mesh_rows_, mesh_x_[mesh_rows_][1],
      mesh_y_[mesh_rows_][1], station_spacing_x_, station_spacing_y_, -9999.0, xllcorner_,
      yllcorner_, cellsize_, mesh_cols_, first_row_, last_row_, ncols_, nodata_value_, slope_, 1.0,
      zone_grid_);
}

// The splines were given the mesh grids, so they go first. The matrices are freed with the bounds
// they were allocated with, so mesh_rows_ and mesh_cols_ must still hold the values from
// BuildSplineMesh. Pointers are nulled, which lets a second call pass over them. The rotated
// coordinate grids are not released here.
void meteointerpol::FreeKernels() {
  splines_.reset();
  for (grid* g : {&mesh_x_, &mesh_y_, &mesh_station_, &mesh_values_, &mesh_second_})
    if (*g) {
      FreeMatrix(*g, 1, mesh_rows_, 1, mesh_cols_);
      *g = nullptr;
    }
  for (grid* g : {&spline_grid_, &gradient_grid_})
    if (*g) {
      FreeMatrix(*g, first_row_, last_row_, 1, ncols_);
      *g = nullptr;
    }
  for (auto& g : lookup_) g = {};
  for (int k = 0; k < kMaxStationFiles; ++k) {
    rotated_x_[k] = {};
    rotated_y_[k] = {};
  }
}

}  // namespace tavro
