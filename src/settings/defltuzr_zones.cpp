// defaultini: zone and region ranking — the region split grids "MPIRegions",
// "MPIHelper", "MPIHalo" (one instance owns every catchment cell), the zone
// table with areas and the per-row catchment column ranges, and the
// regression regions with their weight grids.
//
// Input: the zone grid (record 1), "river_links" when given, the grid
// "regression_regions" when given, "[region_transition_distance]" (map
// units). Output: the zone table (entry 0: catchment area in km² for a cell
// size in metres), the region table, and the grids "regression_weights1..3",
// "regression_regions2..3", written once under names formed from the region
// grid's file name.
#include <string>

#include "core/diaglog.h"
#include "core/errcodes.h"
#include "core/gridnames.h"
#include "core/gridstore.h"
#include "core/rowloop.h"
#include "core/teilmod.h"
#include "settings/defltuzr.h"
#include "settings/zoneregn.h"

namespace tavro {

// ---------------------------------------------------------------------------
// Step 8: the codes of the output list

void defaultini::CheckOutputListCodes() {
  // Entries of the output list count from 1 to this length. The check compares them with the table
  // that RankZones leaves in zone_table_, so it has to run after the ranking.
  const int length = output_.OutputListLength();
  if (length < 1 || zone_count_ < 1 || !zone_table_) return;  // no zones ranked to compare with
  // The statistics tables of every module look each listed code up in
  // their zone table, made from the zone grid or from "zonegrid_soilmodel":
  // a code of neither fails them all, far from the list's line.
  std::vector<bool> zone(static_cast<std::size_t>(kMaxZoneCode) + 1, false);
  // The code itself is the position in this lookup, which has kMaxZoneCode + 1 entries so that the
  // largest code still fits. The cast relies on RankZones having thrown for a code out of range.
  // Entry 0 of the zone table stands for the whole catchment and is skipped.
  for (int z = 1; z <= zone_count_; ++z) zone[static_cast<std::size_t>(zone_table_[z].code)] = true;
  // The soil model's zone grid is optional. Without it soil_zones stays null and only the codes of
  // the zone table count as known.
  const int soil = FindGrid(kGridZoneSoilModel, true);
  const grid soil_zones = soil > 0 ? Record(soil)->data : nullptr;
  if (soil_zones)
    for (int r = 1; r <= nrows_; ++r)
      for (int c = 1; c <= ncols_ && soil_zones[r]; ++c)
        if (const int code = ZoneCodeOf(soil_zones[r][c]);
            code >= 0 && soil_zones[r][c] != nodata_value_)
          zone[static_cast<std::size_t>(code)] = true;
  std::string codes;
  int shown = 0;
  // Walking the codes upwards lists them in ascending order, and a code found in both grids
  // appears once.
  for (int code = 0; code <= kMaxZoneCode; ++code) {
    if (!zone[static_cast<std::size_t>(code)]) continue;
    // The message names at most 20 codes: with 25 zones it shows the first 20, and the 21st adds
    // only the dots and ends the loop.
    if (++shown > 20) {
      codes += ", ...";
      break;
    }
    codes += (codes.empty() ? "" : ", ") + std::to_string(code);
  }
  // Wrong entries are counted and the throw waits until after the loop, so one run reports all of
  // them.
  int bad = 0;
  for (int i = 1; i <= length; ++i) {
    const int code = output_.output_list[static_cast<std::size_t>(i)];
    // The range test comes first because a negative or too large list entry would index outside
    // the lookup.
    if (code >= 0 && code <= kMaxZoneCode && zone[static_cast<std::size_t>(code)]) continue;
    *diag_ << "FATAL: " << output_.output_list_places[static_cast<std::size_t>(i)]
           << ": the code " << code << " (number " << i << " of the list) is no zone of the zone "
           << "grid " << Record(1)->file_name
           << (soil_zones && Record(soil)->file_name != Record(1)->file_name
                   ? " nor of \"zonegrid_soilmodel\" " + Record(soil)->file_name
                   : "")
           << ", whose codes are " << codes << kEndEntry;
    ++bad;
  }
  if (bad > 0) throw kErrNoMemory;  // the code the statistics tables end with
}

// ---------------------------------------------------------------------------
// Step 6: region split

void defaultini::MakeMPIRegions() {
  SetOwnRows(1, nrows_);
  // Three neighbouring records are used from here: first for the regions, first + 1 for the helper
  // and first + 2 for the halo. The test below is on the last of them, so with a store of 1000
  // records a first index of 997 passes and 998 is refused.
  const int first = store_->FirstFreeIndex();
  if (first + 2 >= kGridStoreSize) {
    *diag_ << "FATAL: when trying to create MPI-Regions: no free grid found in memory (at "
              "position "
           << kGridStoreSize << ")" << kEndEntry;
    throw kErrGridStoreFull;
  }
  mpi_regions_ = AddWorkGrid(first, "", kGridMPIRegions, nodata_value_);
  // A row of many separate catchment pieces needs up to two entries per cell.
  grid helper = matrix(1, nrows_, 1, HelperRowEntries(ncols_) - 1, nrows_);
  RegisterGrid(first + 1, "", helper, nullptr, 1, kGridMPIHelper, 0, 1, nrows_);
  // Loops over the records, such as those for output and statistics, end at 2 + grid_counter_. A
  // registered grid that is not counted would push the last record out of their range.
  ++grid_counter_;
  mpi_helper_ = helper;
  mpi_helper_index_ = first + 1;
  mpi_halo_ = AddWorkGrid(first + 2, "", "MPIHalo", nodata_value_);

  // The river grid only splits the two cell counts of the log. Without it every catchment cell
  // counts as regular, and ownership is the same either way.
  const int links = FindGrid(kGridRiverLinks, false);
  const grid river = links > 0 ? Record(links)->data : nullptr;
  long regular = 0;
  long river_cells = 0;
  for (int r = 1; r <= nrows_; ++r) {
    for (int c = 1; c <= ncols_; ++c) {
      if (!(zone_grid_[r][c] > nodata_value_)) continue;
      (river && river[r][c] > 0 ? river_cells : regular) += 1;
      // Cells outside the catchment are skipped above and keep the nodata value. The number
      // written here serves as an array position in the count below, so it must lie in 0 ..
      // process_count_ - 1.
      mpi_regions_[r][c] = process_number_;
    }
  }
  *diag_ << "MPI regular cells: " << regular << "\nMPI river cells: " << river_cells << kEndEntry;
  *diag_ << "MPI num cells: " << regular + river_cells << " for instance: " << process_number_
         << kEndEntry;

  // The run lengths are taken from the finished region grid, so this has to follow the loop that
  // fills it. Each call reads and writes row r alone, which makes the order of the rows
  // irrelevant.
  ForEachRow(1, nrows_, ncols_,
             [&](int r) { HelperRunLengths(mpi_regions_[r], ncols_, nodata_value_, helper[r]); });

  region_cell_count_store_.assign(static_cast<std::size_t>(process_count_), 0);
  for (int r = 1; r <= nrows_; ++r)
    for (int c = 1; c <= ncols_; ++c)
      if (mpi_regions_[r][c] > nodata_value_)
        ++region_cell_count_store_[static_cast<std::size_t>(mpi_regions_[r][c])];
  // The pointer refers to the vector's own memory and is therefore taken after assign, which may
  // move that memory. The same holds for the other store and pointer pairs of this object.
  region_cell_counts_ = region_cell_count_store_.data();
}

// ---------------------------------------------------------------------------
// Step 7: zone table

void defaultini::RankZones(grid weights) {
  const std::string& file = Record(1)->file_name;
  *diag_ << "ranking zones from " << file << " for " << module_name_ << kEndEntry;
  // Rows count from 1, so the vector has one entry more than there are rows and entry 0 stays
  // unused.
  column_range_store_.assign(static_cast<std::size_t>(nrows_) + 1, column_range{});
  FindColumnRanges(zone_grid_, nrows_, ncols_, nodata_value_, column_range_store_.data());
  column_ranges_ = column_range_store_.data();

  // The ranking walks the column ranges, so they must have been found before this call.
  zone_ranking ranking = RankZoneGrid(zone_grid_, nrows_, ncols_, column_ranges_, nodata_value_,
                                      weights, cellsize_, kMaxScannedZones);
  // Each fault throws before the members below are set, so a failed ranking never replaces the
  // zone table, its index or the counts.
  switch (ranking.fault) {
    case zone_ranking_fault::kNone:
      break;
    case zone_ranking_fault::kCodeOutOfRange:
      *diag_ << "FATAL: invalid zone code in " << file << "!\n (codes has to be between 0 and "
             << kMaxZoneCode << ")!\n "
             << CodeCellText(ranking.bad_row, ranking.bad_column, ranking.bad_value,
                             nodata_value_, "zone code")
             << kEndEntry;
      throw kErrZoneCode;
    case zone_ranking_fault::kTooManyZones:
      *diag_ << "FATAL: too much zones in " << file << ", (max. " << kMaxScannedZones << ")!"
             << kEndEntry;
      throw kErrTooManyZones;
    case zone_ranking_fault::kNoWeight:
      *diag_ << "FATAL: all cells in the zone grid " << file << " are NODATA!" << kEndEntry;
      throw kErrEmptyZoneGrid;
  }
  zone_table_store_ = std::move(ranking.table);
  zone_index_store_ = std::move(ranking.code_index);
  // Taken after the move, when the store holds the new table. Valid positions run from 0, the
  // catchment, to zone_count_ inclusive.
  zone_table_ = zone_table_store_.data();
  zone_code_index_ = zone_index_store_.data();
  zone_count_ = ranking.zone_count;
  largest_zone_code_ = ranking.largest_code;
}

// ---------------------------------------------------------------------------
// Step 20: regions and their weights

void defaultini::MakeRegionWeightGrids() {
  // Slots 0 to 2 hold the region grids 1 to 3, and slots 3 to 5 hold the weight grids 1 to 3.
  // Index 0 with a null grid marks a slot that is not in use, which the writing loop at the end
  // relies on.
  for (int k = 0; k < 6; ++k) {
    region_index_[k] = 0;
    region_grid_[k] = nullptr;
  }
  region_count_ = largest_region_code_ = 0;
  region_table_store_.clear();
  region_index_store_.clear();
  region_table_ = nullptr;
  region_code_index_ = nullptr;

  // Returns the first of the needed neighbouring records, or throws when the last of them, index +
  // needed - 1, would lie beyond the store.
  const auto free_index = [&](int needed) {
    const int index = store_->FirstFreeIndex();
    if (index + needed - 1 >= kGridStoreSize) {
      *diag_ << "FATAL: no free grid found in memory (at position " << kGridStoreSize << ")"
             << kEndEntry;
      throw kErrGridStoreFull;
    }
    return index;
  };

  int regions = FindGrid(kGridRegressionRegions, false);
  if (regions == 0) {
    // One region: the whole catchment.
    regions = free_index(1);
    grid g = ZoneMaskedGrid(1);
    // The grid made here gets a file name of its own because the names of the weight grids are
    // formed from it further down.
    RegisterGrid(regions, NameBeforeLastDot(Record(1)->file_name) + ".$r1", g, nullptr, 1,
                 kGridRegressionRegions, 0, 1, nrows_);
    ++grid_counter_;
  }
  region_index_[0] = regions;
  region_grid_[0] = Record(regions)->data;

  OpenControlFile("error opening ");
  FindSection("[region_transition_distance]", true);
  ReadValue(control_file_, "%lf", &transition_distance_,
            "transition distance (if or if not using a region grid) ", line_a_);
  CloseControlFile();

  // This sets region_count_, which decides below how many grids are created, so it has to come
  // before they are counted.
  RankRegions(regions);

  // Cells outside the column ranges are never visited: they start as nodata.
  const std::string& source = Record(regions)->file_name;
  const std::string base = NameBeforeLastDot(source);
  const struct {
    int slot;
    const char* identifier;
    std::string file;
    int from_regions;
  } grids[] = {
      {3, "regression_weights1", HasDotInFilePart(source) ? base + ".$w1" : base + ".$rw1", 1},
      {1, "regression_regions2", base + ".$r2", 2},
      {4, "regression_weights2", base + ".$w2", 2},
      {2, "regression_regions3", base + ".$r3", 3},
      {5, "regression_weights3", base + ".$w3", 3},
  };
  // A grid is needed once there are at least from_regions regions. With two regions that makes
  // three: regression_weights1, regression_regions2 and regression_weights2 take index, index + 1
  // and index + 2 in this order, while slots 2 and 5 stay empty.
  int needed = 0;
  for (const auto& g : grids) needed += region_count_ >= g.from_regions ? 1 : 0;
  int index = free_index(needed);
  for (const auto& g : grids) {
    if (region_count_ < g.from_regions) continue;
    region_index_[g.slot] = index;
    region_grid_[g.slot] = AddWorkGrid(index, g.file, g.identifier, nodata_value_);
    ++index;
  }

  // The weights are computed into the grids just added, and only then written, so the files hold
  // the final values.
  ComputeRegionWeights();

  for (const auto& g : grids)
    if (region_index_[g.slot] > 0) WriteOnce(region_index_[g.slot]);
}

void defaultini::RankRegions(int index) {
  const grid_record& record = *Record(index);
  const std::string& file = record.file_name;
  *diag_ << "ranking regions from " << file << " for " << module_name_ << kEndEntry;
  // Unlike zone codes, which may be 0, region codes start at 1. The zone grid is passed along with
  // the region grid.
  region_ranking ranking = RankRegionGrid(zone_grid_, record.data, nrows_, ncols_, nodata_value_);
  switch (ranking.fault) {
    case region_ranking_fault::kNone:
      break;
    case region_ranking_fault::kCodeOutOfRange:
      *diag_ << "FATAL: invalid region code in " << file << "!\n (codes has to be between 1 and "
             << kMaxZoneCode << ")!\n "
             << CodeCellText(ranking.bad_row, ranking.bad_column, ranking.bad_value,
                             nodata_value_, "region code")
             << kEndEntry;
      throw kErrZoneCode;
    case region_ranking_fault::kTooManyRegions:
      *diag_ << "FATAL: too much zones in " << file << ", (max. " << kMaxRegions << ")!\n"
             << kEndEntry;
      // The same error codes as for the zones are thrown here, so only the log text tells a region
      // fault from a zone fault.
      throw kErrTooManyZones;
  }
  region_table_store_ = std::move(ranking.table);
  region_index_store_ = std::move(ranking.code_index);
  region_table_ = region_table_store_.data();
  region_code_index_ = region_index_store_.data();
  region_count_ = ranking.count;
  largest_region_code_ = ranking.largest_code;
}

void defaultini::ComputeRegionWeights() {
  *diag_ << "generating region weight grids" << kEndEntry;
  // A distance of zero or less becomes 0.01 map units, which keeps the distance passed on above
  // zero. The member itself is changed, so later readers see 0.01 too.
  if (transition_distance_ <= 0) transition_distance_ = 0.01;
  // The distance in cells: 500 map units with a cell size of 100 give 5.
  const double m = transition_distance_ / cellsize_;
  region_weight_grids grids;
  grids.regions = region_grid_[0];
  // With fewer than two or three regions the matching grids are null here. The region count goes
  // along in the call to tell which ones exist.
  grids.regions2 = region_grid_[1];
  grids.regions3 = region_grid_[2];
  grids.weights1 = region_grid_[3];
  grids.weights2 = region_grid_[4];
  grids.weights3 = region_grid_[5];
  ComputeRegionWeightGrids(zone_grid_, column_ranges_, nrows_, ncols_, nodata_value_, m,
                           region_count_, grids);
  // One dot per row, as the progress of the sweep.
  *diag_ << std::string(static_cast<std::size_t>(nrows_), '.') << kEndEntry;
}

}  // namespace tavro
