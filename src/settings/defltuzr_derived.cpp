// defaultini: the derived work grids — cell sizes and relative cell areas
// ("CellSizeX", "CellSizeY", "RelCellArea"), lower-left corner coordinates
// ("CoordX", "CoordY"), slope and aspect from the elevation model
// ("slope_angle", "slope_aspect") and the ice/firn grid check.
//
// Grids the user gives under these identifiers are used and not written;
// the grids made here are written once, named after their source grid: zone
// grid base + ".$csx", ".$csy", ".$rca", ".$cx", ".$cy"; elevation model base
// + ".$sl", ".$ex". Units: map units for sizes and coordinates, degrees for
// slope (0 flat) and aspect (clockwise from north, downslope).
#include <string>

#include "core/diaglog.h"
#include "core/errcodes.h"
#include "core/gridnames.h"
#include "core/gridstore.h"
#include "settings/defltuzr.h"
#include "settings/workgrid.h"

namespace tavro {

namespace {
// Shared by all three cell size faults below; which one it was, and at which cell, stands in the
// FATAL entry logged before the throw.
constexpr int kBadCellSize = 66;
}  // namespace

// ---------------------------------------------------------------------------
// Step 10: cell sizes

void defaultini::CheckCellSizes() {
  const std::string base = NameBeforeLastDot(Record(1)->file_name);
  // Asked once and then counted on by next_free, so the step relies on the records behind the
  // first free one being free too. Up to three are taken.
  int free_index = store_->FirstFreeIndex();
  const auto next_free = [&]() {
    if (free_index >= kGridStoreSize) {
      *diag_ << "FATAL: no free grid found in memory (at position " << kGridStoreSize << ")"
             << kEndEntry;
      throw kErrGridStoreFull;
    }
    return free_index++;
  };
  const auto take = [&](const char* identifier, const char* extension, int& index, bool& given) {
    // Index 0 means that no grid has this identifier. The flag kept in given later decides whether
    // the values count as input to the derivation and whether the grid is written.
    index = FindGrid(identifier, false);
    given = index > 0;
    if (!given) {
      index = next_free();
      AddWorkGrid(index, base + extension, identifier, 0);
    }
    return Record(index)->data;
  };
  grid size_x = take(kGridCellSizeX, ".$csx", cell_size_x_index_, cell_size_x_given_);
  grid size_y = take(kGridCellSizeY, ".$csy", cell_size_y_index_, cell_size_y_given_);
  // Must be tested before the new grid is assigned to rel_cell_area_ below: here a non-null
  // pointer still means that the grid was there before this step.
  rel_cell_area_given_ = rel_cell_area_ != nullptr;
  if (rel_cell_area_given_) {
    rel_cell_area_index_ = FindGrid(kGridRelCellArea, false);
  } else {
    rel_cell_area_index_ = next_free();
    rel_cell_area_ = AddWorkGrid(rel_cell_area_index_, base + ".$rca", kGridRelCellArea, 0);
    // Unless both sizes are given, a relative area of 1 is assumed: with one
    // size alone it makes the other cellsize² / size, never 0.
    if (!(cell_size_x_given_ && cell_size_y_given_))
      for (int r = 1; r <= nrows_; ++r)
        for (int c = 1; c <= ncols_; ++c)
          rel_cell_area_[r][c] = zone_grid_[r][c] != nodata_value_ ? 1 : nodata_value_;
  }
  grid area = rel_cell_area_;

  *diag_ << "DEBUG: Checking cell sizes for variable Cells..." << kEndEntry;
  const auto file_of = [&](int index) { return Record(index)->file_name; };
  for (int r = 1; r <= nrows_; ++r) {
    for (int c = 1; c <= ncols_; ++c) {
      // Cells outside the zone grid become nodata in all three grids, in the user's own grids as
      // well, so that they share one mask.
      if (zone_grid_[r][c] == nodata_value_) {
        size_x[r][c] = size_y[r][c] = area[r][c] = nodata_value_;
        continue;
      }
      // The flags tell which values are input and which are to be derived. With a cellsize of 100,
      // X given as 50 and the assumed relative area of 1, Y becomes 100 * 100 / 50 = 200.
      const cell_sizes s = DeriveCellSizes(cell_size_x_given_, size_x[r][c], cell_size_y_given_,
                                           size_y[r][c], rel_cell_area_given_, area[r][c],
                                           cellsize_);
      switch (s.fault) {
        case cell_size_fault::kNone:
          break;
        case cell_size_fault::kZeroX:
          *diag_ << "FATAL: cell size in x direction is zero at row " << r << ", column " << c
                 << ",\nread from file " << file_of(cell_size_x_index_) << "\n" << kEndEntry;
          throw kBadCellSize;
        case cell_size_fault::kZeroY:
          *diag_ << "FATAL: cell size in y direction is zero at row " << r << ", column " << c
                 << ",\nread from file " << file_of(cell_size_y_index_) << kEndEntry;
          throw kBadCellSize;
        case cell_size_fault::kAreaMismatch:
          *diag_ << "FATAL: Cell size Y (" << size_y[r][c] << ", from "
                 << file_of(cell_size_y_index_) << ") times\ncell size X (" << size_x[r][c]
                 << ", from " << file_of(cell_size_x_index_)
                 << ") \ndivided by the mean cell area is " << s.product_ratio
                 << " and differs from \nthe relative grid cell size " << area[r][c]
                 << " (from " << file_of(rel_cell_area_index_) << ") by more than 0.001%\n"
                 << kEndEntry;
          throw kBadCellSize;
      }
      // Stored back for given grids too, so later steps read the sizes from the records without
      // asking where they came from.
      size_x[r][c] = s.x;
      size_y[r][c] = s.y;
      area[r][c] = s.relative_area;
    }
  }
  // Written after the whole pass, so a fault at any cell throws before a file of these grids is
  // made.
  if (!rel_cell_area_given_) WriteOnce(rel_cell_area_index_);
  if (!cell_size_x_given_) WriteOnce(cell_size_x_index_);
  if (!cell_size_y_given_) WriteOnce(cell_size_y_index_);
}

// ---------------------------------------------------------------------------
// Step 11: coordinates

void defaultini::MakeCoordinateGrids() {
  const std::string base = NameBeforeLastDot(Record(1)->file_name);
  const int index = store_->FirstFreeIndex();
  // Two neighbouring records are needed, hence index + 1: with a store of 100 records, index 98
  // passes (98 and 99) and 99 is refused.
  if (index + 1 >= kGridStoreSize) {
    *diag_ << "FATAL: no free grid found in memory (at position " << kGridStoreSize << ")"
           << kEndEntry;
    throw kErrGridStoreFull;
  }
  coord_x_index_ = index;
  coord_y_index_ = index + 1;
  grid coord_x = AddWorkGrid(coord_x_index_, base + ".$cx", kGridCoordX, 0);
  grid coord_y = AddWorkGrid(coord_y_index_, base + ".$cy", kGridCoordY, 0);
  const auto sizes = [&](int size_index) {
    // The size indices stay 0 until CheckCellSizes has run; then null is passed on instead of a
    // size grid, beside the uniform cellsize_.
    return rel_cell_area_ && size_index > 0 ? Record(size_index)->data : nullptr;
  };
  ComputeCoordinates(zone_grid_, column_ranges_, nrows_, ncols_, xllcorner_, yllcorner_,
                     cellsize_, nodata_value_, sizes(cell_size_x_index_),
                     sizes(cell_size_y_index_), coord_x, coord_y);
  WriteOnce(coord_x_index_);
  WriteOnce(coord_y_index_);
}

// ---------------------------------------------------------------------------
// Step 18: slope and aspect

void defaultini::make_Slope_and_Aspect() {
  // Cleared first, so that after the return for a missing elevation model both index getters give
  // 0. That case is no error.
  slope_index_ = aspect_index_ = 0;
  const grid_record& dem = *Record(2);
  if (!dem.in_use || !dem.data) return;
  aspect_index_ = FindGrid(kGridSlopeAspect, false);
  slope_index_ = FindGrid(kGridSlopeAngle, false);
  // Slope and aspect are decided separately: one may come from the user while the other is made
  // here.
  const bool make_aspect = aspect_index_ == 0;
  const bool make_slope = slope_index_ == 0;
  const std::string base = NameBeforeLastDot(dem.file_name);
  if (make_slope) {
    slope_index_ = store_->FirstFreeIndex();
    if (slope_index_ >= kGridStoreSize) {
      *diag_ << "FATAL: no free grid found in memeory (at position " << kGridStoreSize << ")"
             << kEndEntry;
      throw kErrGridStoreFull;
    }
    AddWorkGrid(slope_index_, base + ".$sl", kGridSlopeAngle, 0);
  }
  if (make_aspect) {
    // Asked again only now, after AddWorkGrid has taken the slope's record; fetching both indices
    // beforehand would give the same one twice.
    aspect_index_ = store_->FirstFreeIndex();
    if (aspect_index_ >= kGridStoreSize) {
      *diag_ << "FATAL: no free grid left (at position " << kGridStoreSize << ")\n" << kEndEntry;
      throw kErrGridStoreFull;
    }
    AddWorkGrid(aspect_index_, base + ".$ex", kGridSlopeAspect, 0);
  }
  // Set for given and made grids alike, and before any filling, because FillNodataCell recognises
  // the aspect grid by this pointer.
  slope_ = Record(slope_index_)->data;
  aspect_ = Record(aspect_index_)->data;
  if (!make_slope && !make_aspect) return;

  *diag_ << "DEBUG: calculating the lokal topography (aspect, slope ...).. " << kEndEntry;
  const grid elevation = dem.data;
  // A null target stands for a grid the user gave, which keeps its values.
  ComputeSlopeAndAspect(elevation, nrows_, ncols_, cellsize_, nodata_value_,
                        make_slope ? slope_ : nullptr, make_aspect ? aspect_ : nullptr);
  // Border cells and cells next to a gap take their neighbours' mean; a cell
  // filled early in a pass already counts for the cells after it.
  for (int pass = 0; pass < 2; ++pass) {
    // The scan order matters. In a single row whose only valid value is at column 4, pass one
    // fills column 3 and everything to the right, pass two fills column 2, and column 1 stays
    // nodata.
    for (int r = 1; r <= nrows_; ++r) {
      for (int c = 1; c <= ncols_; ++c) {
        // Cells without an elevation keep nodata in both grids.
        if (elevation[r][c] == nodata_value_) continue;
        if (make_aspect && aspect_[r][c] == nodata_value_) FillNodataCell(r, c, aspect_);
        if (make_slope && slope_[r][c] == nodata_value_) FillNodataCell(r, c, slope_);
      }
    }
  }
  if (make_aspect) WriteOnce(aspect_index_);
  if (make_slope) WriteOnce(slope_index_);
}

void defaultini::FillNodataCell(int row, int column, grid g) {
  bool found = false;
  // The comparison is by pointer, so a copy of the aspect grid would be averaged as plain numbers:
  // 350 and 10 degrees would give 180 instead of north.
  const double mean = MeanOfValidNeighbours(g, nrows_, ncols_, row, column, nodata_value_,
                                            g == aspect_, found);
  // Without a valid neighbour the cell stays nodata, which lets the second pass try it again.
  if (found) g[row][column] = mean;
}

// ---------------------------------------------------------------------------
// Step 19: ice and firn

void defaultini::check_ice_firn_grid() {
  // Stays null when no such grid is found, which is only logged; users of IceFirnGrid must expect
  // null.
  ice_firn_ = nullptr;
  int index = 1;
  // The search ends at the first unused record, so it relies on the records being filled from 1
  // without a gap. The bound is tested before the record is touched, and the first match wins.
  for (; index < kGridStoreSize && Record(index)->in_use; ++index) {
    if (Record(index)->identifier == "ice_firn") {
      ice_firn_ = Record(index)->data;
      return;
    }
  }
  *diag_ << "INFO: ice-grid not found in memory (at position " << index << ")" << kEndEntry;
}

}  // namespace tavro
