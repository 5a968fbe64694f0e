// codecheck: the table code checks of the land-use, soil and irrigation
// grids — every catchment cell's code must be the code of a table entry, and
// then every code is replaced by the 1-based position of its entry, so that
// modules index the tables by the cell value without any lookup.
//
// A cell's code is its value truncated toward zero, in the check and in the
// replacement alike: a cell holding 3.5 passes when code 3 exists and becomes
// the position of code 3. Each cell's new value depends only on its own old
// value, so swapped codes (2 -> 1 and 1 -> 2) need no copy of the grid.
//
// Input: a grid of codes (rows 1..nrows, columns 1..ncols), the zone grid
// (catchment cells lie above nodata) and the table's codes by position.
// Output: the grid holding positions.
#pragma once

#include <string>
#include <vector>

#include "core/memhandl.h"

namespace tavro {

class modelobject;

// Rule line of the code-check messages.
inline const std::string kCodeCheckRule(71, '-');

// value truncated toward zero into code; false for NaN and values beyond int.
bool TruncatedCode(double value, int& code);

struct code_cell {
  int row = 0;  // 0: no such cell
  int column = 0;
  double value = 0;
};

// codes[k] is the code of table position k (1..n; codes[0] is not a code).
// The first catchment cell (zone value above nodata) in row order whose code
// is none of them; with positive_only, cells of value 0 or less pass (no
// code). An empty table fails on the first checked cell.
code_cell FindUnknownCode(grid values, grid zones, int nrows, int ncols, double nodata,
                          const std::vector<int>& codes, bool positive_only);

// The first catchment cell in row order whose value is a code with a
// fraction (3.5: a grid resampled by interpolation, or of another kind),
// with positive_only passing cells of 0 or less; count gets how many
// catchment cells hold one.
code_cell FindFractionalCode(grid values, grid zones, int nrows, int ncols, double nodata,
                             bool positive_only, long& count);

// Replaces, on every cell of the grid, a code held by a table entry by that
// entry's position (the last position wins when codes repeat); other cells,
// and with positive_only cells of value 0 or less, keep their value.
void ReplaceCodesByPositions(grid values, int nrows, int ncols, const std::vector<int>& codes,
                             bool positive_only);

// The texts of one check.
struct code_check_texts {
  const char* checking;   // debug entry before the check
  const char* replacing;  // entry before the replacement, followed by the file name
  const char* kind;       // "land use " ...: what a code is, before the value
  const char* absent;     // "is not present in ... " after the grid's name
};

// The whole check of grid record index of owner (nothing when index is 0):
// the check over the catchment (zone grid = record 1), a FATAL naming the
// first unknown code, its cell (row, column), the grid's file and
// identifier followed by error_code, a WARNING naming the first code with
// a fraction and how many cells hold one,
// then the replacement with one entry "c replaced by k ..." per table entry
// whose code is not its position.
void CheckAndReplaceCodes(modelobject& owner, int index, const std::vector<int>& codes,
                          const code_check_texts& texts, bool positive_only, int error_code);

}  // namespace tavro
