// Zone tables of the sub-models: the ranking kernel RankZoneGrid and
// teilmodellklasse::RankZones, which ranks the grid "zonegrid_soilmodel"
// with the weights "RelCellArea" (1 per cell without them).
//
// Output: zone_record entries 0..n in ascending code order (entry 0: total
// area in km² for a cell size in metres in its area_share field) and the
// code index 0..largest code.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/diaglog.h"
#include "core/errcodes.h"
#include "core/gridnames.h"
#include "core/gridstore.h"
#include "core/teilmod.h"

namespace tavro {

// Grid values become integer codes here, and a first scan collects the distinct codes before a
// second one sums the cells of each. The kernel does not log; it hands back a fault value, with
// the offending cell for a bad code, and the member function turns that into a FATAL entry and a
// thrown code. Only a faultless ranking is copied into plain heap arrays, which belong to the
// caller until FreeZoneTable gets them. Both scans use the same code rule, so the second finds
// each code the first accepted.
int ZoneCodeOf(double value) {
  // Compared as doubles first: a value far outside the int range must not be
  // converted. The negated test also rejects NaN.
  if (!(value > -1.0 && value < kMaxZoneCode + 1.0)) return -1;
  // -0.4 gives 0 and 7.9 gives 7, while -1.0 and 32768.0 were rejected above; different cell
  // values can therefore share one zone.
  return static_cast<int>(value);  // toward zero
}

// Rows and columns count from 1. After a bad code or too many zones the table and code index are
// still empty, but with kNoWeight they are already filled, so test fault before using either.
zone_ranking RankZoneGrid(grid zones, int nrows, int ncols, const column_range* ranges,
                          double nodata, grid weights, double cellsize, int max_zones) {
  zone_ranking result;
  auto first_column = [&](int r) { return ranges ? ranges[r].first : 1; };
  auto last_column = [&](int r) { return ranges ? ranges[r].last : ncols; };

  // First pass: every distinct code gets the next number, in scan order.
  std::vector<int> number_of_code(kMaxZoneCode + 1, 0);
  std::vector<int> codes;  // codes by zone number - 1
  int largest = 0;
  for (int r = 1; r <= nrows; ++r) {
    for (int c = first_column(r); c <= last_column(r); ++c) {
      const double value = zones[r][c];
      // This must precede the code test: a nodata value such as -9999 would otherwise be reported
      // as a bad code.
      if (value == nodata) continue;
      const int code = ZoneCodeOf(value);
      if (code < 0) {
        result.fault = zone_ranking_fault::kCodeOutOfRange;
        result.bad_value = value;
        result.bad_row = r;
        result.bad_column = c;
        return result;
      }
      // Zero means "not seen yet", which is why the numbers start at 1. They serve only as this
      // mark; the final positions come from the sort.
      if (number_of_code[code] != 0) continue;
      // Tested before the new code is stored, so exactly max_zones zones pass and the next
      // distinct code ends the scan.
      if (static_cast<int>(codes.size()) >= max_zones) {
        result.fault = zone_ranking_fault::kTooManyZones;
        return result;
      }
      codes.push_back(code);
      number_of_code[code] = static_cast<int>(codes.size());
      largest = std::max(largest, code);
    }
  }

  // Ascending codes; the codes are distinct, so the order is unique.
  std::sort(codes.begin(), codes.end());
  const int n = static_cast<int>(codes.size());
  result.zone_count = n;
  result.largest_code = largest;
  result.table.assign(n + 1, zone_record{});
  // Codes without a zone keep index 0, the totals entry. Cells coded 7, 2, 7, 4 put codes 2, 4 and
  // 7 at positions 1, 2 and 3, in an index of 8 elements.
  result.code_index.assign(largest + 1, 0);
  for (int k = 1; k <= n; ++k) {
    result.table[k].code = codes[k - 1];
    result.code_index[codes[k - 1]] = k;
  }

  // Second pass: counts and weights under the same code rule as the first.
  for (int r = 1; r <= nrows; ++r) {
    for (int c = first_column(r); c <= last_column(r); ++c) {
      const double value = zones[r][c];
      if (value == nodata) continue;
      // The result of ZoneCodeOf needs no test for -1 here, because the first pass returned at the
      // first such cell of the same range.
      zone_record& entry = result.table[result.code_index[ZoneCodeOf(value)]];
      const double weight = weights ? weights[r][c] : 1.0;
      entry.cell_count += 1;
      entry.weighted_cells += weight;
      entry.second_weighted_cells += weight;
    }
  }

  double total = 0;
  for (int k = 1; k <= n; ++k) total += result.table[k].weighted_cells;
  // Zones can exist and still carry a zero weight sum, which would make the shares below a
  // division by zero.
  if (n == 0 || total == 0) {
    result.fault = zone_ranking_fault::kNoWeight;
    return result;
  }
  for (int k = 1; k <= n; ++k) result.table[k].area_share = result.table[k].weighted_cells / total;
  // For example, 400 cells of weight 1 at 50 m give 400 * 50 * 50 / 1000000 = 1 km².
  result.table[0].area_share = total * cellsize * cellsize / 1000000.0;
  return result;
}

std::string CodeCellText(int row, int column, double value, double nodata, const char* what) {
  const std::string cell =
      "row " + std::to_string(row) + ", column " + std::to_string(column) + " holds ";
  const std::string counted = " (rows and columns count from 1 at the top left)";
  if (value == nodata)
    return cell + "the nodata value " + RoundTripText(value) + ", but every catchment cell needs a " +
           what + counted;
  return cell + RoundTripText(value) + ", which is no " + what + " and not the nodata value " +
         RoundTripText(nodata) + " of the model grid, which the zone grid's header gives" +
         counted;
}

void teilmodellklasse::RankZones(grid& zone_grid, zone_record*& zone_table,
                                 int*& zone_code_index, int& zone_count,
                                 int& largest_zone_code) {
  // Cleared before anything can throw, so a failed call leaves null pointers and zero counts.
  // Arrays from an earlier call are not freed here; release them first or their addresses are
  // lost.
  zone_grid = nullptr;
  zone_table = nullptr;
  zone_code_index = nullptr;
  zone_count = 0;
  largest_zone_code = 0;

  const int index = RequireGrid(kGridZoneSoilModel);
  const grid_record& record = *Record(index);
  const std::string& file = record.file_name;
  if (!record.data) {
    // Registered by name only: there is nothing to rank.
    if (diag_)
      *diag_ << "FATAL: the grid zonegrid_soilmodel (" << file << ") holds no data for "
             << module_name_ << kEndEntry;
    throw kErrGridMissing;
  }
  if (diag_) *diag_ << "ranking zones from " << file << " for " << module_name_ << kEndEntry;

  grid weights = nullptr;
  // A weight grid that is registered but has null data acts like a missing one: each cell weighs
  // 1.
  if (const int w = FindGrid(kGridRelCellArea, false); w > 0) weights = Record(w)->data;

  const zone_ranking ranking = RankZoneGrid(record.data, nrows_, ncols_, column_ranges_,
                                            nodata_value_, weights, cellsize_);
  switch (ranking.fault) {
    case zone_ranking_fault::kNone:
      break;
    case zone_ranking_fault::kCodeOutOfRange:
      if (diag_)
        *diag_ << "FATAL: wrong zone index in " << file << "!\n Zones have to range from 0 to "
               << kMaxZoneCode << "!\n "
               << CodeCellText(ranking.bad_row, ranking.bad_column, ranking.bad_value,
                               nodata_value_, "zone code")
               << kEndEntry;
      throw kErrZoneCode;
    case zone_ranking_fault::kTooManyZones:
      if (diag_)
        *diag_ << "FATAL: too much zones in " << file << ", (max. " << kMaxScannedZones
               << "!)" << kEndEntry;
      throw kErrTooManyZones;
    case zone_ranking_fault::kNoWeight:
      if (diag_) *diag_ << "FATAL: all cells in " << file << " are NODATA!" << kEndEntry;
      throw kErrEmptyZoneGrid;
  }
  // A second limit, on what a module may hold, applied after the kernel's scan limit. Both end in
  // the same error code, so only the log entry tells them apart.
  if (ranking.zone_count > kMaxModuleZones) {
    if (diag_)
      *diag_ << "FATAL: too much subbasins (" << ranking.zone_count << ") in " << module_name_
             << " (max. " << kMaxModuleZones << "). Ende!" << kEndEntry;
    throw kErrTooManyZones;
  }

  const std::size_t table_bytes = ranking.table.size() * sizeof(zone_record);
  const std::size_t index_bytes = ranking.code_index.size() * sizeof(int);
  auto* table = static_cast<zone_record*>(AllocateChecked(static_cast<long>(table_bytes), 1));
  auto* codes = static_cast<int*>(AllocateChecked(static_cast<long>(index_bytes), 1));
  // The byte copy, and the later free without destructors, require zone_record to stay trivially
  // copyable; a std::string member would break both.
  std::memcpy(static_cast<void*>(table), ranking.table.data(), table_bytes);
  std::memcpy(codes, ranking.code_index.data(), index_bytes);

  // Outputs are set only after the last step that can throw. zone_grid is borrowed from the grid
  // record, unlike the two arrays.
  zone_grid = record.data;
  zone_table = table;
  zone_code_index = codes;
  zone_count = ranking.zone_count;
  largest_zone_code = ranking.largest_code;
}

// The grid handed out by RankZones is not freed here. Since free ignores null and both pointers
// are reset, a repeated call with the same variables does nothing.
void teilmodellklasse::FreeZoneTable(zone_record*& zone_table, int*& zone_code_index) {
  std::free(zone_table);
  std::free(zone_code_index);
  zone_table = nullptr;
  zone_code_index = nullptr;
}

}  // namespace tavro
