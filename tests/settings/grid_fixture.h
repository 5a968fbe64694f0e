// Grids for the settings tests: a 1-based grid held by vectors, and an
// ASCII grid file read independently of the model's reader.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "core/memhandl.h"
#include "support/test_support.h"

namespace tavro::test {

inline constexpr double kNodata = -9999;

struct test_grid {
  int nrows, ncols;
  std::vector<std::vector<double>> cells;
  std::vector<double*> rows;
  test_grid(int r, int c, double value)
      : nrows(r), ncols(c), cells(r + 1, std::vector<double>(c + 1, value)), rows(r + 1) {
    for (int i = 0; i <= r; ++i) rows[i] = cells[i].data();
  }
  // From rows of values.
  explicit test_grid(const std::vector<std::vector<double>>& values)
      : test_grid(static_cast<int>(values.size()), static_cast<int>(values[0].size()), 0) {
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c) cells[r][c] = values[r - 1][c - 1];
  }
  test_grid(const test_grid& o) : nrows(o.nrows), ncols(o.ncols), cells(o.cells), rows(o.nrows + 1) {
    for (int i = 0; i <= nrows; ++i) rows[i] = cells[i].data();
  }
  grid g() { return rows.data(); }
  double& at(int r, int c) { return cells[r][c]; }
};

// The text of an ASCII grid file, values row by row from the top (nodata
// -9999).
inline std::string AsciiGrid(int ncols, int nrows, const std::vector<double>& values,
                             double xll = 0, double yll = 0, double cellsize = 10) {
  std::ostringstream out;
  out.precision(17);
  out << "ncols " << ncols << "\nnrows " << nrows << "\nxllcorner " << xll << "\nyllcorner "
      << yll << "\ncellsize " << cellsize << "\nNODATA_value -9999\n";
  for (int r = 0; r < nrows; ++r) {
    for (int c = 0; c < ncols; ++c) out << values[static_cast<std::size_t>(r * ncols + c)] << " ";
    out << "\n";
  }
  return out.str();
}

struct ascii_grid {
  int ncols = 0, nrows = 0;
  double xll = 0, yll = 0, cellsize = 0, nodata = 0;
  std::vector<double> values;  // row 1 first
  double at(int r, int c) const { return values[static_cast<std::size_t>((r - 1) * ncols + c - 1)]; }
};

inline ascii_grid ReadAsciiGrid(const std::string& path) {
  std::istringstream in(ReadFile(path));
  ascii_grid g;
  std::string word;
  in >> word >> g.ncols >> word >> g.nrows >> word >> g.xll >> word >> g.yll >> word >>
      g.cellsize >> word >> g.nodata;
  g.values.resize(static_cast<std::size_t>(g.ncols * g.nrows));
  for (double& v : g.values) in >> v;
  return g;
}

}  // namespace tavro::test
