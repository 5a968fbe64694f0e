// zoneregn: kernels of the zone and region ranking of the settings object —
// catchment column ranges, the run-length rows of the region split grid
// "MPIHelper", the region table of "regression_regions" and the region weights
// that blend interpolated grids across region borders.
//
// Grids are 1-based (rows 1..nrows, columns 1..ncols); row 1 is the northern
// row. Distances are in cells; the transition distance in map units.
#pragma once

#include <string>
#include <vector>

#include "core/memhandl.h"
#include "core/modelobj.h"
#include "core/zonerec.h"

namespace tavro {

// Largest number of regions of a region grid.
inline constexpr int kMaxRegions = 30;

// What the zone grid's header, which sets the model grid, may hold: a cell
// of a centimetre to 500 km (in metres, as every area, flow width and slope
// of the model takes it), corners within 1e8 m of the origin (farther than
// any map coordinate on Earth, whose circumference is 4e7 m), and up to a
// billion columns or rows.
inline constexpr double kSmallestCellSize = 0.01;
inline constexpr double kLargestCellSize = 5e5;
inline constexpr double kLargestCorner = 1e8;
inline constexpr double kLargestGridCount = 1e9;

// Why value k (0..5: ncols, nrows, xllcorner, yllcorner, cellsize,
// nodata_value) of the zone grid's header is one no basin grid has (the
// text follows the value in a FATAL entry); empty when the value is sound.
// A fractional count is sound here: its whole part is taken.
std::string ModelGridMeasureFault(int k, double value);

// Per row the first and last column whose zone value differs from nodata;
// 0 and -1 for a row without one. ranges has entries 0..nrows.
void FindColumnRanges(grid zones, int nrows, int ncols, double nodata, column_range* ranges);

// Entries a "MPIHelper" row needs at most: entry 0 plus a value and a length
// for each of up to ncols runs.
inline int HelperRowEntries(int ncols) { return 2 * ncols + 1; }

// Run-length description of one row of "MPIRegions" (cells 1..ncols): entry 0
// counts the leading cells equal to nodata; run k (k = 1, 2, ...) of equal
// values stores its value in entry 2k - 1 and its length in entry 2k. out
// must hold HelperRowEntries(ncols) entries. Returns the entries used.
int HelperRunLengths(const double* row, int ncols, double nodata, double* out);

// Region code of a cell value: its whole part (toward zero); -1 when that lies
// outside 1..kMaxZoneCode (nodata included) or for NaN.
int RegionCodeOf(double value);

enum class region_ranking_fault {
  kNone,
  kCodeOutOfRange,  // a catchment cell's region code outside 1..32767
  kTooManyRegions,  // more than kMaxRegions codes
};

// The region table of a region grid. Entries 1..count in ascending code
// order; each zone_record holds, in field order, the mean row truncated, the
// mean column truncated, the mean row, the mean column and the cell count
// (entry 0 stays zero). code_index maps codes 0..largest_code to positions.
struct region_ranking {
  region_ranking_fault fault = region_ranking_fault::kNone;
  double bad_value = 0;  // the region value of a code out of range
  int bad_row = 0;       // and its cell
  int bad_column = 0;
  std::vector<zone_record> table;
  std::vector<int> codes;  // code of entry k at k - 1
  std::vector<int> code_index;
  int count = 0;
  int largest_code = 0;
};

// Ranks the region codes of the catchment cells (zone value differs from
// nodata).
region_ranking RankRegionGrid(grid zones, grid regions, int nrows, int ncols, double nodata,
                              int max_regions = kMaxRegions);

// The weights of one catchment cell: its own region (w1), the nearest other
// region met within the transition distance (code r2, weight w2) and a third
// (r3, w3); codes 0 when none.
struct cell_region_weights {
  double w1 = 1;
  double w2 = 0;
  double w3 = 0;
  int r2 = 0;
  int r3 = 0;
};

// Weights of cell (i, j) from the region grid (non-catchment cells hold
// nodata), with m the transition distance in cells (> 0) and region_count
// the number of regions of the grid.
cell_region_weights WeighRegionCell(grid regions, int nrows, int ncols, double nodata, int i,
                                    int j, double m, int region_count);

// The region layer grids: regions (own code, input), and the outputs that
// exist for the region count (null otherwise).
struct region_weight_grids {
  grid regions = nullptr;
  grid regions2 = nullptr;
  grid regions3 = nullptr;
  grid weights1 = nullptr;
  grid weights2 = nullptr;
  grid weights3 = nullptr;
};

// Fills the weight and region grids on every cell of the column ranges:
// nodata where the zone value is not above nodata (in "regions" too), the
// weights of WeighRegionCell elsewhere. m is the distance in cells.
void ComputeRegionWeightGrids(grid zones, const column_range* ranges, int nrows, int ncols,
                              double nodata, double m, int region_count,
                              const region_weight_grids& grids);

}  // namespace tavro
