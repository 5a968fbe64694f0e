// Table code checks (see codecheck.h).
#include "settings/codecheck.h"

#include <climits>
#include <cmath>
#include <unordered_map>

#include "core/diaglog.h"
#include "core/gridstore.h"
#include "core/modelobj.h"
#include "core/rowloop.h"

namespace tavro {

namespace {

// Position of each code; a repeated code keeps its last position.
std::unordered_map<int, int> PositionsOfCodes(const std::vector<int>& codes) {
  std::unordered_map<int, int> positions;
  // Entry 0 of codes is skipped, so positions run from 1 and a list with no entry beyond that one
  // gives an empty map.
  for (std::size_t k = 1; k < codes.size(); ++k) positions[codes[k]] = static_cast<int>(k);
  return positions;
}

}  // namespace

// Drops the fraction towards zero, so 3.9 gives 3 and -0.5 gives 0. On false, code keeps the value
// the caller gave it.
bool TruncatedCode(double value, int& code) {
  const double t = std::trunc(value);
  // The range test must come before the cast, because converting a double outside the range of int
  // is undefined. Testing the truncated value still lets 2147483647.5 through as 2147483647.
  if (!(t >= INT_MIN && t <= INT_MAX)) return false;  // NaN fails too
  code = static_cast<int>(t);
  return true;
}

// Returns the first cell, by row and then by column, whose truncated value is not in codes; a
// result with row 0 means that there is none.
code_cell FindUnknownCode(grid values, grid zones, int nrows, int ncols, double nodata,
                          const std::vector<int>& codes, bool positive_only) {
  const std::unordered_map<int, int> positions = PositionsOfCodes(codes);
  // First failing column of each row (0: none), then the first row.
  std::vector<int> first_bad(static_cast<std::size_t>(nrows) + 1, 0);
  // A hash look-up per cell: some simple updates' worth.
  ForEachRow(1, nrows, 8L * ncols, [&](int r) {
    for (int c = 1; c <= ncols; ++c) {
      // Only cells whose zone value lies above nodata are checked; a NaN zone fails the comparison
      // and is skipped as well.
      if (!(zones[r][c] > nodata)) continue;
      const double v = values[r][c];
      // Passes over zero, negative and NaN values. A value such as 0.5 goes on, truncates to 0 and
      // is reported unless 0 is a listed code.
      if (positive_only && !(v > 0)) continue;
      int code = 0;
      if (!TruncatedCode(v, code) || !positions.count(code)) {
        // Each row writes only its own slot, so the cell reported does not depend on the order in
        // which rows are run.
        first_bad[static_cast<std::size_t>(r)] = c;
        break;
      }
    }
  });
  for (int r = 1; r <= nrows; ++r) {
    const int c = first_bad[static_cast<std::size_t>(r)];
    if (c) return {r, c, values[r][c]};
  }
  return {};
}

// Unlike the search for unknown codes, this one reads each row to its end, because count needs the
// total and not just the first cell.
code_cell FindFractionalCode(grid values, grid zones, int nrows, int ncols, double nodata,
                             bool positive_only, long& count) {
  // Per row: its count and first such column (0: none).
  std::vector<long> counts(static_cast<std::size_t>(nrows) + 1, 0);
  std::vector<int> first(static_cast<std::size_t>(nrows) + 1, 0);
  ForEachRow(1, nrows, 4L * ncols, [&](int r) {
    for (int c = 1; c <= ncols; ++c) {
      const double v = values[r][c];
      // NaN never equals its truncation, so it counts as fractional when positive_only is off;
      // infinities equal theirs and do not count.
      if (!(zones[r][c] > nodata) || (positive_only && !(v > 0)) || v == std::trunc(v)) continue;
      if (counts[static_cast<std::size_t>(r)]++ == 0) first[static_cast<std::size_t>(r)] = c;
    }
  });
  count = 0;
  code_cell cell;
  for (int r = 1; r <= nrows; ++r) {
    const std::size_t k = static_cast<std::size_t>(r);
    // Rows start at 1, so cell.row stays 0 until the first hit and later rows cannot overwrite it.
    if (counts[k] > 0 && cell.row == 0) cell = {r, first[k], values[r][first[k]]};
    count += counts[k];
  }
  return cell;
}

// Overwrites the grid in place: with codes {0, 5, 7}, a cell of 7.4 truncates to 7 and becomes 2.
// Run it once per grid, since a second pass would take the positions for codes. Zones are not
// consulted, so cells outside them change too if their value matches a code.
void ReplaceCodesByPositions(grid values, int nrows, int ncols, const std::vector<int>& codes,
                             bool positive_only) {
  const std::unordered_map<int, int> positions = PositionsOfCodes(codes);
  ForEachRow(1, nrows, 8L * ncols, [&](int r) {
    for (int c = 1; c <= ncols; ++c) {
      double& v = values[r][c];
      if (positive_only && !(v > 0)) continue;
      int code = 0;
      if (!TruncatedCode(v, code)) continue;
      const auto hit = positions.find(code);
      // A value without a match stays as it is, fraction included.
      if (hit != positions.end()) v = hit->second;
    }
  });
}

// Both checks need the original values, so they run before the replacement, which loses the codes
// and fractions that the messages quote.
void CheckAndReplaceCodes(modelobject& owner, int index, const std::vector<int>& codes,
                          const code_check_texts& texts, bool positive_only, int error_code) {
  if (index == 0) return;  // grid absent: nothing to check
  grid_record* record = owner.Record(index);
  grid_record* zones = owner.Record(1);
  if (!record || !record->data || !zones || !zones->data) return;
  diagnostics_log& diag = *owner.Log();
  const int nrows = owner.Nrows();
  const int ncols = owner.Ncols();

  diag << "DEBUG: " << texts.checking << kEndEntry;
  const code_cell bad = FindUnknownCode(record->data, zones->data, nrows, ncols,
                                        owner.NodataValue(), codes, positive_only);
  if (bad.row) {
    // The cell, so that a code that stands in a few cells only (an edge
    // cell of another map) can be found.
    diag << "FATAL: \n" << kCodeCheckRule << "\n" << texts.kind << bad.value << " in grid "
         << record->file_name << " (" << record->identifier << ")\n" << texts.absent << "\n"
         << "(first at row " << bad.row << ", column " << bad.column << " of the grid, rows and "
         << "columns counted from 1 at the top left)\n"
         << kCodeCheckRule << "\n\n" << kEndEntry;
    // Nothing has been replaced yet, so the grid still holds its original codes when the caller
    // catches this int.
    throw error_code;
  }

  long fractional = 0;
  const code_cell part = FindFractionalCode(record->data, zones->data, nrows, ncols,
                                            owner.NodataValue(), positive_only, fractional);
  // A fraction only warns, since the look-up uses the whole part, which the check above has
  // already found in codes.
  if (part.row)
    diag << "WARNING: grid " << record->file_name << " (" << record->identifier << "): "
         << fractional << " catchment cell" << (fractional == 1 ? " holds" : "s hold")
         << " a code with a fraction (the first " << RoundTripText(part.value) << ", at row "
         << part.row << ", column " << part.column
         << "), read as its whole part: codes are whole numbers (a grid resampled by "
            "interpolation?)"
         << kEndEntry;

  diag << texts.replacing << record->file_name << kEndEntry;
  // Logs the table's own entries, whether or not a cell holds them, and leaves out codes that
  // already equal their position.
  for (std::size_t k = 1; k < codes.size(); ++k)
    if (codes[k] != static_cast<int>(k))
      diag << codes[k] << " replaced by " << static_cast<int>(k) << " ..." << kEndEntry;
  ReplaceCodesByPositions(record->data, nrows, ncols, codes, positive_only);
}

}  // namespace tavro
