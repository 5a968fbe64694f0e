// Zone and region ranking kernels (see zoneregn.h).
#include "settings/zoneregn.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/rowloop.h"

namespace tavro {

// Condenses 1-based zone and region grids into row summaries, a region table and the weights that
// blend regions near their borders. The ranking first collects the region codes, then averages
// their cell positions. For the weights, region cells outside the catchment are set to nodata in
// place, then catchment cells are weighed by the codes in a disc around them. The column ranges
// must be filled before that step, which loops over them.
void FindColumnRanges(grid zones, int nrows, int ncols, double nodata, column_range* ranges) {
  ranges[0] = column_range{};
  ForEachRow(1, nrows, ncols, [&](int r) {
    column_range range;
    for (int c = 1; c <= ncols; ++c) {
      if (zones[r][c] == nodata) continue;
      if (range.first == 0) range.first = c;
      range.last = c;
    }
    ranges[r] = range;
  });
}

// Because previous starts as nodata, leading nodata cells add to out[0] while run is still 0;
// later nodata cells form an ordinary run. With nodata -1, the row -1 -1 5 5 7 gives 2, 5, 2, 7, 1
// and returns 5.
int HelperRunLengths(const double* row, int ncols, double nodata, double* out) {
  int run = 0;
  out[0] = 0;
  double previous = nodata;
  for (int c = 1; c <= ncols; ++c) {
    if (row[c] == previous) {
      out[2 * run] += 1;
      continue;
    }
    ++run;
    out[2 * run - 1] = row[c];
    out[2 * run] = 1;
    previous = row[c];
  }
  return 2 * run + 1;
}

// The range tests state what is accepted, so NaN fails them and gets a text too.
std::string ModelGridMeasureFault(int k, double value) {
  // Bounds as a reader writes them, without exponents.
  const auto text = [](double bound) {
    char out[32];
    std::snprintf(out, sizeof out, "%.15g", bound);
    return std::string(out);
  };
  switch (k) {
    case 0:
    case 1:
      if (value >= 1 && value <= kLargestGridCount) return std::string();
      return std::string("is no count of ") + (k == 0 ? "columns" : "rows") + " of a grid (1.." +
             text(kLargestGridCount) + ")";
    case 2:
    case 3:
      if (std::fabs(value) <= kLargestCorner) return std::string();
      return "lies beyond -" + text(kLargestCorner) + ".." + text(kLargestCorner) +
             " m, farther from the origin than any map coordinate on Earth";
    case 4:
      if (value >= kSmallestCellSize && value <= kLargestCellSize) return std::string();
      return "is no cell size of a basin grid, which lies within " + text(kSmallestCellSize) +
             ".." + text(kLargestCellSize) +
             " m (a centimetre to 500 km; a grid in degrees must be projected to metres)";
    default:
      return std::isfinite(value) ? std::string() : "is no finite number";
  }
}

// The upper limit is one above the largest code because the fraction is cut off: 3.9 gives 3, but
// 0.9 gives -1, not 0.
int RegionCodeOf(double value) {
  // Compared as doubles first: a value far outside the int range must not be
  // converted; the negated test also rejects NaN.
  if (!(value >= 1.0 && value < kMaxZoneCode + 1.0)) return -1;
  return static_cast<int>(value);  // toward zero
}

// A fault returns before table and code_index are built, so count stays 0 although codes may
// already hold entries.
region_ranking RankRegionGrid(grid zones, grid regions, int nrows, int ncols, double nodata,
                              int max_regions) {
  region_ranking result;
  std::vector<char> seen(kMaxZoneCode + 1, 0);
  for (int r = 1; r <= nrows; ++r) {
    for (int c = 1; c <= ncols; ++c) {
      if (zones[r][c] == nodata) continue;
      const int code = RegionCodeOf(regions[r][c]);
      if (code < 0) {
        result.fault = region_ranking_fault::kCodeOutOfRange;
        result.bad_value = regions[r][c];
        result.bad_row = r;
        result.bad_column = c;
        return result;
      }
      if (seen[code]) continue;
      if (static_cast<int>(result.codes.size()) >= max_regions) {
        result.fault = region_ranking_fault::kTooManyRegions;
        return result;
      }
      seen[code] = 1;
      result.codes.push_back(code);
    }
  }
  std::sort(result.codes.begin(), result.codes.end());
  const int n = static_cast<int>(result.codes.size());
  result.count = n;
  result.largest_code = n > 0 ? result.codes.back() : 0;
  result.code_index.assign(result.largest_code + 1, 0);
  for (int k = 1; k <= n; ++k) result.code_index[result.codes[k - 1]] = k;

  std::vector<double> row_sum(n + 1, 0), column_sum(n + 1, 0), cells(n + 1, 0);
  for (int r = 1; r <= nrows; ++r) {
    for (int c = 1; c <= ncols; ++c) {
      if (zones[r][c] == nodata || regions[r][c] == nodata) continue;
      // The first pass returned on any catchment cell with an invalid code, so the index is never
      // -1 here.
      const int k = result.code_index[RegionCodeOf(regions[r][c])];
      row_sum[k] += r;
      column_sum[k] += c;
      cells[k] += 1;
    }
  }
  result.table.assign(n + 1, zone_record{});
  for (int k = 1; k <= n; ++k) {
    const double mean_row = row_sum[k] / cells[k];
    const double mean_column = column_sum[k] / cells[k];
    zone_record& e = result.table[k];
    // Cells (2,4), (3,4) and (3,5) have mean row 2.67 and mean column 4.33, stored as 2, 4, 2.67,
    // 4.33 and 3, whatever the field names suggest.
    e.weighted_cells = static_cast<int>(mean_row);
    e.cell_count = static_cast<int>(mean_column);
    e.code = mean_row;
    e.area_share = mean_column;
    e.second_weighted_cells = cells[k];
  }
  return result;
}

cell_region_weights WeighRegionCell(grid regions, int nrows, int ncols, double nodata, int i,
                                    int j, double m, int region_count) {
  const int own = RegionCodeOf(regions[i][j]);
  // During the search these are distances in cells, not weights; m means nothing nearer was found.
  double w1 = m, w2 = m, w3 = m;
  int r2 = 0, r3 = 0;
  int near2_row = i, near2_column = j, near3_row = i, near3_column = j;

  if (region_count >= 2) {
    // The disc of radius m around the cell, row by row from the north.
    const int mi = static_cast<int>(m);
    for (int k = std::max(1, i - mi); k <= std::min(nrows, i + mi); ++k) {
      const int b = i - k;
      // Half the disc's width in this row, rounded down: m = 2.5 and b = 2 give sqrt(2.25) = 1.5,
      // so one column to either side.
      const int h = static_cast<int>(std::sqrt(m * m - static_cast<double>(b) * b));
      for (int l = std::max(1, j - h); l <= std::min(ncols, j + h); ++l) {
        const double value = regions[k][l];
        if (!(value > nodata)) continue;
        const int code = RegionCodeOf(value);
        if (code == own) continue;
        if (r2 == 0) r2 = code;
        const double d = static_cast<int>(std::sqrt(static_cast<double>(b) * b +
                                                    static_cast<double>(j - l) * (j - l)));
        if (code == r2) {
          // With >=, a cell at exactly the starting distance m still records its position;
          // otherwise near2 would stay on the cell itself and f below would be 0. On a tie the
          // cell scanned last wins.
          if (w1 >= d) {
            w1 = w2 = d;
            near2_row = k;
            near2_column = l;
          }
          continue;
        }
        if (r3 == 0) r3 = code;
        if (code == r3) {
          if (w3 >= d) {
            w3 = d;
            near3_row = k;
            near3_column = l;
          }
        } else if (w3 > w2 && w3 > d) {  // a fourth region replaces the farther one
          // With w2 = 2, w3 = 5 and d = 3 the newcomer takes third place; with w2 = 5 and w3 = 2
          // the next branch replaces the second instead.
          r3 = code;
          w3 = d;
          near3_row = k;
          near3_column = l;
        } else if (w2 > d) {
          r2 = code;
          w2 = d;
          near2_row = k;
          near2_column = l;
        }
      }
    }
  }

  cell_region_weights out;
  out.r2 = r2;
  out.r3 = r3;
  if (region_count <= 1) return out;  // w1 = 1

  // Maps distance 0..m to an own weight of 0.5..1. For m = 10 and w1 = 4, x is 0.7 and a single
  // neighbour gets 0.3.
  const double x = w1 / (2 * m) + 0.5;
  if (region_count == 2) {
    if (x > 1) {
      out.w1 = 1;
      out.w2 = 0;
    } else if (x < 0.5) {
      out.w1 = out.w2 = 0.5;
    } else {
      out.w1 = x;
      out.w2 = 1 - x;
    }
    return out;
  }

  out.w1 = x > 1 ? 1 : std::max(x, 0.5);
  if (r3 > 0) {
    const double f = std::hypot(i - near2_row, j - near2_column);
    const double g = std::hypot(i - near3_row, j - near3_column);
    const double h0 = m - std::min(f, g);
    const auto inv = [](double v) { return v > 0 ? 1 / v : 1.0; };
    const double c =
        (0.9 - 0.5 * std::cos(std::min({h0, f + m, g + m}) / m * 1.5707963)) / (2 * m);
    // Inverse distances less the offset c, cut at 0. For m = 10, f = 2 and g = 4, h0 is 8 and c
    // about 0.037; the terms 0.088, 0.046 and 0.034 become weights of about 0.52, 0.27 and 0.20.
    const double t1 = std::max(0.0, inv(h0) - c);
    const double t2 = std::max(0.0, inv(f + m) - c);
    const double t3 = std::max(0.0, inv(g + m) - c);
    const double sum = t1 + t2 + t3;
    if (sum > 0) {
      out.w1 = t1 / sum;
      out.w2 = t2 / sum;
      // Rounding could lift the sum just above 1, which would make w3 negative.
      if (out.w1 + out.w2 > 1) out.w2 = 1 - out.w1;
      out.w3 = 1 - (out.w1 + out.w2);
    }
  } else {
    out.w3 = 0;
    out.w2 = r2 > 0 ? 1 - out.w1 : 0;
  }
  return out;
}

void ComputeRegionWeightGrids(grid zones, const column_range* ranges, int nrows, int ncols,
                              double nodata, double m, int region_count,
                              const region_weight_grids& g) {
  // Region codes outside the catchment must not attract neighbours.
  ForEachRow(1, nrows, ncols, [&](int r) {
    // Masks whole rows, not just the column ranges, and in a pass of its own, because the discs
    // read columns beyond the range and rows other than their own.
    for (int c = 1; c <= ncols; ++c)
      if (!(zones[r][c] > nodata)) g.regions[r][c] = nodata;
  });

  const auto set = [&](grid target, int r, int c, double value) {
    if (target) target[r][c] = value;
  };
  // Each cell weighs a neighbourhood of regions: some tens of updates.
  ForEachRow(1, nrows, 32L * ncols, [&](int r) {
    for (int c = ranges[r].first; c <= ranges[r].last; ++c) {
      if (!(zones[r][c] > nodata)) {
        for (grid target : {g.weights1, g.weights2, g.weights3, g.regions2, g.regions3})
          set(target, r, c, nodata);
        continue;
      }
      const cell_region_weights w = WeighRegionCell(g.regions, nrows, ncols, nodata, r, c, m,
                                                    region_count);
      set(g.weights1, r, c, w.w1);
      set(g.weights2, r, c, w.w2);
      set(g.weights3, r, c, w.w3);
      set(g.regions2, r, c, w.r2);
      set(g.regions3, r, c, w.r3);
    }
  });
}

}  // namespace tavro
