// defaultini: periodic standard grids — re-reading a grid from dated files
// while the run goes on, and putting its start-up values back after a hold.
//
// A grid declared with "periodicity = N U P" counts periods of the unit U
// (hour sub-units for "H" and "D", days for "M", months for "Y") and the
// positions within the current period; it is read again in the step that
// reaches position P of the N-th period, from "<file>_YYYYMMDDHH" (the grid's
// file name and that step's date). With "persistent = 0 K" the start-up
// values come back K steps after each read.
//
// Input: the dated grid files (any grid format the reader takes), the date of
// every step. Output: the grid's matrix, in place; for the land-use grid of a
// multilayer table also the layer grids "landuse1".."landuseN" (land-use
// table positions, -9999 where a type has fewer layers).
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/diaglog.h"
#include "core/errcodes.h"
#include "core/gridnames.h"
#include "core/gridstore.h"
#include "core/rowloop.h"
#include "settings/defltuzr.h"
#include "settings/tablesvc.h"

namespace tavro {

namespace {

// Layer value of a cell whose multilayer type has fewer layers: no land use.
constexpr double kNoLayer = -9999;

// The sub-unit of a step for a period unit, the letters looked for in the
// order H, D, M, Y: hours for "H" and "D", days for "M", months for "Y".
// False when the unit names none of them.
bool PeriodSubunit(const std::string& unit, const model_date& d, long& subunit) {
  if (unit.find('H') != std::string::npos || unit.find('D') != std::string::npos)
    subunit = d.hour;
  else if (unit.find('M') != std::string::npos)
    subunit = d.day;
  else if (unit.find('Y') != std::string::npos)
    subunit = d.month;
  else
    return false;
  return true;
}

enum class period_step { kCounted, kRestarted };

// One step of a grid's period counters: a sub-unit above the last one is the
// next position, one below it begins a new period at position 1. A new
// period beyond the N-th means position P never came in the N-th period
// (P = 31 in a 30-day month): the count restarts at period 1 rather than
// growing past N, where the grid would never be due again.
period_step CountPeriod(long subunit, int period_count, int& last_subunit, int& periods,
                        int& positions) {
  period_step result = period_step::kCounted;
  if (subunit > last_subunit) {
    ++positions;
  } else if (subunit < last_subunit) {
    if (periods >= period_count) {
      periods = 1;
      result = period_step::kRestarted;
    } else {
      ++periods;
    }
    positions = 1;
  }
  last_subunit = static_cast<int>(subunit);
  return result;
}

// Value of layer n of a cell of the land-use grid: the layer's land-use
// position from the layer list of the cell's multilayer position, -9999 when
// the type has fewer layers; nodata for a value that is no position.
struct layer_list {
  const int* layers = nullptr;  // 1..count
  int count = -1;               // -1: no such entry
};
double LayerCellValue(double landuse, int n, const std::vector<layer_list>& lists,
                      double nodata) {
  if (!(landuse >= 1 && landuse < static_cast<double>(lists.size()))) return nodata;
  const layer_list& list = lists[static_cast<std::size_t>(landuse)];
  if (list.count < 0) return nodata;
  return n <= list.count ? list.layers[n] : kNoLayer;
}

}  // namespace

void defaultini::UpdatePeriodicGrids(long hour, long day, long month, long year,
                                     long /*step_minutes*/) {
  const model_date date{hour, day, month, year};
  // The zone grid and the elevation model are never periodic.
  for (int index = 3; index <= 2 + grid_counter_ && index < kGridStoreSize; ++index) {
    grid_record& record = *Record(index);
    if (!record.in_use || !record.data || record.period_count <= 0) continue;

    long subunit = 0;
    if (PeriodSubunit(record.period_unit, date, subunit) &&
        CountPeriod(subunit, record.period_count, record.last_subunit, record.periods_counted,
                    record.positions_counted) == period_step::kRestarted)
      *diag_ << "WARNING: periodic grid " << record.identifier << " (" << record.file_name
             << "): position " << record.read_position << " did not occur in period "
             << record.period_count << " (unit " << record.period_unit
             << "); counting restarts at period 1 on " << day << "." << month << "." << year
             << " " << hour << " h" << kEndEntry;

    if (record.periods_counted == record.period_count &&
        record.positions_counted == record.read_position) {
      ReadPeriodicGrid(index, date);
      continue;
    }
    if (record.hold_pending && ++record.hold_counter >= record.hold_length)
      RestoreStartUpGrid(index);
  }
}

void defaultini::ReadPeriodicGrid(int index, const model_date& date) {
  grid_record& record = *Record(index);
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, "_%04ld%02ld%02ld%02ld", date.year, date.month, date.day,
                date.hour);
  record.dated_file_name = record.file_name + suffix;
  grid data = record.data;
  ReadGrid(record.dated_file_name, data, record.fill_code, false, true, record.default_value,
           true);

  // The file holds the users' codes; modules read table positions.
  const bool landuse = IsLanduseGrid(record);
  if (landuse)
    CheckLanduseCodes(index);
  else if (index == FindGrid(kGridSoilTypes, false))
    check_SOIL_Codes(index);
  else if (irrigation_flag_ && index == FindGrid(kGridIrrigationCodes, false))
    check_irrig_Codes(index);
  if (landuse && multilayer_table_) RebuildLanduseLayerGrids();

  record.periods_counted = 0;
  record.positions_counted = 0;
  if (!record.persistent) {
    record.hold_counter = 0;
    record.hold_pending = true;
  }
}

void defaultini::RestoreStartUpGrid(int index) {
  grid_record& record = *Record(index);
  record.hold_pending = false;
  if (!record.saved_copy || !column_ranges_) return;
  // The copy was taken after the start-up code checks: it holds table
  // positions already and needs no check.
  for (int r = 1; r <= nrows_; ++r) {
    const int first = column_ranges_[r].first;
    const int last = column_ranges_[r].last;
    if (last >= first)
      std::memcpy(record.data[r] + first, record.saved_copy[r] + first,
                  sizeof(double) * static_cast<std::size_t>(last - first + 1));
  }
  if (multilayer_table_ && IsLanduseGrid(record)) RebuildLanduseLayerGrids();
}

void defaultini::SaveStartUpCopies() {
  for (int index = 3; index <= 2 + grid_counter_ && index < kGridStoreSize; ++index) {
    grid_record& record = *Record(index);
    if (!record.saved_copy || !record.data) continue;
    for (int r = 1; r <= nrows_; ++r)
      std::memcpy(record.saved_copy[r] + 1, record.data[r] + 1,
                  sizeof(double) * static_cast<std::size_t>(ncols_));
  }
}

bool defaultini::IsLanduseGrid(const grid_record& record) const {
  // Step 13 made the grid "landuse" layer 0, under its own identifier with a
  // multilayer table and as "landuse1" without one.
  return record.data && !landuse_layers_.empty() && landuse_layers_[0] == record.data;
}

void defaultini::RebuildLanduseLayerGrids() {
  const int layer_count = landuse_layer_count_;
  if (layer_count < 1 || static_cast<int>(landuse_layers_.size()) <= layer_count) return;

  // The layer lists of the multilayer table, by position.
  std::vector<layer_list> lists(1);
  for (int position = 1;; ++position) {
    layer_list list;
    list.count = tables_ ? tables_->MultilayerLayers(position, list.layers)
                         : table_services::kNoLayerLists;
    if (list.count == table_services::kNoLayerLists) {
      *diag_ << "FATAL: rebuilding the land-use layer grids after the grid \"landuse\" changed "
                "during the run needs the layer lists of the multilayer land-use table, which "
                "the table services handed to the settings object do not offer"
             << kEndEntry;
      throw kErrUncaughtException;
    }
    if (list.count < 0) break;
    lists.push_back(list);
  }

  const grid landuse = landuse_layers_[0];
  const grid zones = zone_grid_;
  const grid regions = mpi_regions_;
  const double nodata = nodata_value_;
  const double own_region = process_number_;
  const column_range* ranges = column_ranges_;
  const std::vector<grid>& layers = landuse_layers_;
  ForEachRow(1, nrows_, static_cast<long>(ncols_) * layer_count, [&](int r) {
    for (int c = ranges[r].first; c <= ranges[r].last; ++c) {
      const bool own = zones[r][c] > nodata && (!regions || regions[r][c] == own_region);
      for (int n = 1; n <= layer_count; ++n)
        layers[static_cast<std::size_t>(n)][r][c] =
            own ? LayerCellValue(landuse[r][c], n, lists, nodata) : nodata;
    }
  });
}

}  // namespace tavro
