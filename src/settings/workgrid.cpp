// Derived work grid kernels (see workgrid.h).
#include "settings/workgrid.h"

#include <algorithm>
#include <cmath>

#include "core/rowloop.h"

namespace tavro {

// The gradients are central differences, so a cell's own elevation plays no part. The arctangent
// covers only half a circle; the sign of dzdx picks the other half. Ground rising to the east
// gives 180 - 0 + 90 = 270, a west-facing slope; ground rising equally to north and east gives 180
// - 45 + 90 = 225.
slope_aspect SlopeAndAspect(double north, double south, double west, double east,
                            double cellsize) {
  const double dzdx = (east - west) / (2 * cellsize);
  const double dzdy = (north - south) / (2 * cellsize);
  slope_aspect out;
  if (dzdx == 0 && dzdy == 0) return out;  // flat: slope 0, aspect 0
  out.slope = std::atan(std::sqrt(dzdx * dzdx + dzdy * dzdy)) * kDegreesPerRadian;
  if (dzdx != 0)
    out.aspect = 180 - std::atan(dzdy / dzdx) * kDegreesPerRadian + 90 * dzdx / std::fabs(dzdx);
  else
    out.aspect = dzdy > 0 ? 180 : 0;
  return out;
}

void ComputeSlopeAndAspect(grid elevation, int nrows, int ncols, double cellsize, double nodata,
                           grid slope, grid aspect) {
  const auto set = [&](int r, int c, const slope_aspect& v) {
    if (slope) slope[r][c] = v.slope;
    if (aspect) aspect[r][c] = v.aspect;
  };
  const slope_aspect none{nodata, nodata};
  // Each row writes only its own cells but reads elevations one row up and down, so slope and
  // aspect must not be the elevation grid itself.
  ForEachRow(1, nrows, ncols, [&](int r) {
    for (int c = 1; c <= ncols; ++c) {
      // Tested before the neighbours are read, since those reads would leave the grid here.
      if (r == 1 || r == nrows || c == 1 || c == ncols) {
        set(r, c, none);
        continue;
      }
      const double n = elevation[r - 1][c], s = elevation[r + 1][c];
      const double w = elevation[r][c - 1], e = elevation[r][c + 1];
      if (n == nodata || s == nodata || w == nodata || e == nodata) {
        set(r, c, none);
        continue;
      }
      set(r, c, SlopeAndAspect(n, s, w, e, cellsize));
    }
  });
}

double MeanOfValidNeighbours(grid g, int nrows, int ncols, int row, int column, double nodata,
                             bool directions, bool& found) {
  double sum = 0, sum_sin = 0, sum_cos = 0;
  int count = 0;
  // The clamped window leaves a corner cell three neighbours instead of eight.
  for (int r = std::max(1, row - 1); r <= std::min(nrows, row + 1); ++r) {
    for (int c = std::max(1, column - 1); c <= std::min(ncols, column + 1); ++c) {
      if ((r == row && c == column) || g[r][c] == nodata) continue;
      ++count;
      sum += g[r][c];
      sum_sin += std::sin(g[r][c] / kDegreesPerRadian);
      sum_cos += std::cos(g[r][c] / kDegreesPerRadian);
    }
  }
  found = count > 0;
  if (!found) return nodata;
  if (!directions) return sum / count;
  // Opposite directions cancel: no prevailing direction is the flat value.
  if (std::hypot(sum_sin, sum_cos) < 1e-9 * count) return 0;
  // With the sine sum as first argument the angle comes back in the convention of the input, but
  // within -180 to 180: 270 and 280 average to -85, which becomes 275.
  double mean = std::atan2(sum_sin, sum_cos) * kDegreesPerRadian;
  if (mean < 0) mean += 360;
  // A tiny negative mean plus 360 can round to exactly 360, which has to read as 0.
  if (mean >= 360) mean -= 360;
  return mean;
}

cell_sizes DeriveCellSizes(bool x_given, double x, bool y_given, double y, bool area_given,
                           double relative_area, double cellsize) {
  const double area = cellsize * cellsize;
  // Starts from the inputs, so a fault returns them unchanged. product_ratio stays 0 unless both
  // sizes are given.
  cell_sizes out{x, y, relative_area, 0, cell_size_fault::kNone};
  if (x_given && x == 0) {
    out.fault = cell_size_fault::kZeroX;
    return out;
  }
  if (y_given && y == 0) {
    out.fault = cell_size_fault::kZeroY;
    return out;
  }
  if (x_given && y_given) {
    out.product_ratio = x * y / area;
    if (!area_given)
      out.relative_area = out.product_ratio;
    else if (std::fabs(relative_area - out.product_ratio) > kRelativeAreaTolerance)
      out.fault = cell_size_fault::kAreaMismatch;
  } else if (x_given) {
    // The zero checks above protect this division. With cellsize 100, relative area 1 and x = 50,
    // y becomes 200.
    out.y = relative_area * area / x;
  } else if (y_given) {
    out.x = relative_area * area / y;
  } else {
    out.x = out.y = std::sqrt(area * relative_area);
  }
  return out;
}

void ComputeCoordinates(grid zones, const column_range* ranges, int nrows, int ncols,
                        double xllcorner, double yllcorner, double cellsize, double nodata,
                        grid size_x, grid size_y, grid coord_x, grid coord_y) {
  for (int r = 1; r <= nrows; ++r) {
    for (int c = 1; c <= ncols; ++c) {
      coord_x[r][c] = (c - 1) * cellsize + xllcorner;
      coord_y[r][c] = (nrows - r) * cellsize + yllcorner;
    }
  }
  // With only one of the two size grids the uniform coordinates stand.
  if (size_x && size_y) {
    const auto size_of = [&](grid sizes, int r, int c) {
      return sizes[r][c] > nodata ? sizes[r][c] : cellsize;
    };
    // Each row depends on the one below it: this sweep stays sequential.
    if (const int first = ranges[nrows].first; first > 0)
      for (int c = first; c < ncols; ++c)
        coord_x[nrows][c + 1] = coord_x[nrows][c] + size_of(size_x, nrows, c);
    for (int r = nrows - 1; r >= 1; --r) {
      coord_x[r][1] = xllcorner;
      // Sizes 10 and 20 from xllcorner 0 put columns 1 to 3 at 0, 10 and 30.
      for (int c = 1; c < ncols; ++c) coord_x[r][c + 1] = coord_x[r][c] + size_of(size_x, r, c);
      for (int c = 1; c <= ncols; ++c)
        coord_y[r][c] = coord_y[r + 1][c] + size_of(size_y, r + 1, c);
    }
  }
  // Masking comes last because the sums above run through cells outside the zones.
  for (int r = 1; r <= nrows; ++r) {
    for (int c = 1; c <= ncols; ++c) {
      if (zones[r][c] != nodata) continue;
      coord_x[r][c] = nodata;
      coord_y[r][c] = nodata;
    }
  }
}

}  // namespace tavro
