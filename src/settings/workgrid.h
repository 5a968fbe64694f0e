// workgrid: kernels of the derived work grids of the settings object — cell
// sizes and relative cell areas, lower-left corner coordinates, slope and
// aspect from the elevation model, and the filling of single nodata cells.
//
// Units: cell sizes and coordinates in map units (usually metres), relative
// areas as a fraction of cellsize², slope in degrees (0 flat), aspect in
// degrees clockwise from north of the downslope direction (0 north, 90 east,
// 180 south, 270 west; 0 also for flat cells). Grids are 1-based, row 1 north.
#pragma once

#include "core/memhandl.h"
#include "core/modelobj.h"

namespace tavro {

inline constexpr double kDegreesPerRadian = 57.29577951307855;

// Slope and aspect of a cell from its four neighbours' elevations (north =
// row above, south = row below, west, east), cellsize apart.
struct slope_aspect {
  double slope = 0;
  double aspect = 0;
};
slope_aspect SlopeAndAspect(double north, double south, double west, double east,
                            double cellsize);

// Fills rows 1..nrows of slope and aspect (either may be null) from the
// elevations: nodata on the border rows and columns and where one of the four
// neighbours is nodata, SlopeAndAspect elsewhere.
void ComputeSlopeAndAspect(grid elevation, int nrows, int ncols, double cellsize, double nodata,
                           grid slope, grid aspect);

// Mean of the valid (not nodata) values among the eight neighbours of
// (row, column) inside the grid. Directions (degrees) are averaged as unit
// vectors, so 350 and 10 give 0; a resultant of length 0 (90 and 270) gives 0,
// the value of a flat cell. found is false when no neighbour is valid.
double MeanOfValidNeighbours(grid g, int nrows, int ncols, int row, int column, double nodata,
                             bool directions, bool& found);

// Cell sizes of one catchment cell. A given size of 0 is a fault; with both
// sizes and the relative area given, the area must agree with their product
// within kRelativeAreaTolerance.
inline constexpr double kRelativeAreaTolerance = 1e-5;
enum class cell_size_fault { kNone, kZeroX, kZeroY, kAreaMismatch };
struct cell_sizes {
  double x = 0;
  double y = 0;
  double relative_area = 0;
  double product_ratio = 0;  // x * y / cellsize², when both sizes are given
  cell_size_fault fault = cell_size_fault::kNone;
};
// relative_area is the given relative area, or the one assumed for a cell
// whose relative area is derived here (1 when at most one size is given).
cell_sizes DeriveCellSizes(bool x_given, double x, bool y_given, double y, bool area_given,
                           double relative_area, double cellsize);

// Lower-left corner coordinates of every cell: uniform from the corners and
// the cell size; with cell-size grids (size_x and size_y, null for uniform)
// accumulated from the cell sizes of the cells to the west and to the south
// (a size not above nodata counts as cellsize). In the bottom row x
// accumulates from the row's first catchment column, which keeps its uniform
// value; in every other row from xllcorner at column 1, and y from the row
// below. Cells whose zone value equals nodata get nodata.
void ComputeCoordinates(grid zones, const column_range* ranges, int nrows, int ncols,
                        double xllcorner, double yllcorner, double cellsize, double nodata,
                        grid size_x, grid size_y, grid coord_x, grid coord_y);

}  // namespace tavro
