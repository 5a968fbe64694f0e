// Lakes: a reservoir whose water lies as ponding water on the cells of
// "lake_codes" holding its number, at one level.
//
// The level-volume table runs from the highest level (the lake's surface,
// elevation + maximum ponding, the same on every lake cell) down to the
// bottom (the lowest cell, volume 0): 1-cm steps over the first 4 m, 2-cm
// steps over the next 10 m, 5-cm steps below. Levels in m a.s.l., volumes in
// m³, ponding in mm.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>

#include "core/diaglog.h"
#include "routing/abfluss_reservoir.h"

namespace tavro {

template <typename Visit>
void SP_class::ForEachLakeCell(Visit&& visit) const {
  for (int r = min_row_; r <= max_row_; ++r)
    for (int c = min_col_; c <= max_col_; ++c)
      if (lake_.zones[r][c] != lake_.nodata && static_cast<int>(lake_.lake_codes[r][c]) == number)
        visit(r, c);
}

void SP_class::InitLake(const lake_grids& grids, const std::string& table_directory) {
  is_lake_ = true;
  lake_ = grids;
  previous_state_.assign(tracer_count + 1, 0.0);
  cell_state_.assign(tracer_count + 1, 0.0);
  bed_mass_.assign(tracer_count + 1, 0.0);
  min_col_ = grids.ncols + 1;
  min_row_ = grids.nrows + 1;
  max_col_ = max_row_ = 0;
  bool first = true;
  double surface = 0.0;
  int first_row = 0;
  int first_col = 0;
  const int tg_index = grids.subbasin_index(tg_code);
  for (int r = 1; r <= grids.nrows; ++r) {
    const column_range range = grids.ranges != nullptr ? grids.ranges[r] : column_range{1, grids.ncols};
    for (int c = range.first; c <= range.last; ++c) {
      if (grids.zones[r][c] == grids.nodata || static_cast<int>(grids.lake_codes[r][c]) != number)
        continue;
      const double s = grids.elevation[r][c] + grids.max_ponding[r][c] / 1000.0;
      if (first) {
        surface = s;
        first = false;
        first_row = r;
        first_col = c;
      } else if (std::fabs(surface - s) > 0.01) {
        *log_ << "FATAL: \n============== ERROR ====================\n"
              << "Error in initialization for lake " << number << "."
              << "All Cells for a lake must have the same Altitude value for DEM + MAXPOND\n"
              << "Value at row " << r << ", col " << c << " is " << grids.elevation[r][c] << "\n"
              << "but first value of dhm for this lake was " << surface << "\n"
              << "\n\n=======================================\n" << kEndEntry;
        *log_ << "FATAL: the cells of lake " << number << " in " << grids.lake_codes_file
              << " have no common surface: row " << r << ", column " << c << " lies at "
              << RoundTripText(grids.elevation[r][c]) << " m in " << grids.elevation_file
              << " plus " << RoundTripText(grids.max_ponding[r][c]) << " mm of maximum ponding in "
              << grids.max_ponding_file << ", " << RoundTripText(s) << " m; its first cell, row "
              << first_row << ", column " << first_col << ", at " << RoundTripText(surface)
              << " m (they may differ by 0.01 m; rows and columns count from 1 at the top left)"
              << kEndEntry;
        throw kErrLakeSurface;
      }
      if (grids.subbasin_index(static_cast<int>(grids.zones[r][c])) != tg_index) {
        *log_ << "FATAL:  error in routing description or LAKE grid:\n Lake " << number
              << " must be located completely within subbasin " << tg_code << "." << kEndEntry;
        *log_ << "FATAL: the cell at row " << r << ", column " << c << " of lake " << number
              << " in " << grids.lake_codes_file << " lies in subbasin "
              << RoundTripText(grids.zones[r][c]) << " of " << grids.zones_file
              << ", not in subbasin " << tg_code << " of its routing description" << kEndEntry;
        throw kErrLakeSubbasin;
      }
      min_row_ = std::min(min_row_, r);
      max_row_ = std::max(max_row_, r);
      min_col_ = std::min(min_col_, c);
      max_col_ = std::max(max_col_, c);
    }
  }
  if (first) {
    *log_ << "FATAL:  error in routing description or LAKE grid:\n Lake " << number
          << " has no cell in \"lake_codes\" within the catchment, so it cannot lie within subbasin "
          << tg_code << "." << kEndEntry;
    throw kErrLakeSubbasin;
  }

  evaporation_start_.assign(BoxOffset(max_row_, max_col_) + 1, 0.0);
  exchange_start_.assign(evaporation_start_.size(), 0.0);
  wet_at_start_.assign(evaporation_start_.size(), 0);
  double bottom = 9999.0;
  double top = 0.0;
  ForEachLakeCell([&](int r, int c) {
    bottom = std::min(bottom, grids.elevation[r][c]);
    top = std::max(top, grids.elevation[r][c] + grids.max_ponding[r][c] / 1000.0);
  });
  const double depth = top - bottom;
  level_table_.clear();
  if (depth >= 4.0) {
    for (int i = 0; i < 400; ++i) level_table_.push_back(top - i * 0.01);
    const double h = depth - 4.0;
    if (h >= 10.0) {
      for (int i = 0; i < 500; ++i) level_table_.push_back(top - 4.0 - i * 0.02);
      const int n = static_cast<int>(std::ceil((h - 10.0) / 0.05));
      for (int i = 0; i < n; ++i) level_table_.push_back(top - 14.0 - i * 0.05);
    } else {
      const int n = static_cast<int>(h / 0.02);
      for (int i = 0; i < n; ++i) level_table_.push_back(top - 4.0 - i * 0.02);
    }
  } else {
    const int n = std::max(1, static_cast<int>(depth / 0.01));
    for (int i = 0; i < n; ++i) level_table_.push_back(top - i * 0.01);
  }
  level_table_.push_back(bottom);
  volume_table_.assign(level_table_.size(), 0.0);
  const double area = grids.cellsize * grids.cellsize;
  // Above its surface the lake covers its cells (those whose bottom lies
  // above the surface, a negative maximum ponding, from their bottom on).
  top_cells_ = 0;
  bottoms_above_top_.clear();
  ForEachLakeCell([&](int r, int c) {
    if (grids.elevation[r][c] <= top)
      ++top_cells_;
    else
      bottoms_above_top_.push_back(grids.elevation[r][c]);
  });
  std::sort(bottoms_above_top_.begin(), bottoms_above_top_.end());
  for (std::size_t k = 0; k + 1 < level_table_.size(); ++k) {
    const double level = level_table_[k];
    double volume = 0.0;
    ForEachLakeCell([&](int r, int c) {
      if (grids.elevation[r][c] < level) volume += area * (level - grids.elevation[r][c]);
    });
    volume_table_[k] = volume;
  }
  // Between two entries the volume grows linearly only while no cell's
  // bottom lies between them: where one does, the lake's area grows by the
  // cell there, and a level interpolated over the entries would put less
  // water on the cells than the volume (up to a quarter of a cell times the
  // spacing). Such a bottom becomes a knot of the relation. A bottom within
  // kOnLevel of an entry lies on it: the entries carry the rounding of
  // levels of thousands of metres, some 1e-12 m.
  constexpr double kOnLevel = 1e-9;
  std::vector<double> bottoms;
  ForEachLakeCell([&](int r, int c) { bottoms.push_back(grids.elevation[r][c]); });
  std::sort(bottoms.begin(), bottoms.end(), std::greater<>());
  knot_level_.clear();
  knot_volume_.clear();
  std::size_t next = 0;  // the highest bottom not yet placed
  for (std::size_t k = 0; k < level_table_.size(); ++k) {
    knot_level_.push_back(level_table_[k]);
    knot_volume_.push_back(volume_table_[k]);
    if (k + 1 == level_table_.size()) break;
    while (next < bottoms.size() && bottoms[next] >= level_table_[k] - kOnLevel) ++next;
    for (; next < bottoms.size() && bottoms[next] > level_table_[k + 1] + kOnLevel; ++next) {
      const double level = bottoms[next];
      if (knot_level_.back() - level <= kOnLevel) continue;  // two cells, one bottom
      double volume = 0.0;
      ForEachLakeCell([&](int r, int c) {
        if (grids.elevation[r][c] < level) volume += area * (level - grids.elevation[r][c]);
      });
      knot_level_.push_back(level);
      knot_volume_.push_back(volume);
    }
  }

  char name[64];
  std::snprintf(name, sizeof name, "W_V_Table_%02d.dat", number);
  const std::string file_name = table_directory + name;
  std::ofstream out(file_name);
  if (out) {
    out << "waterlevel-volume-table lake " << number << "\n" << "Level[m a.s.l.]\tVolume[m^3]\n";
    for (std::size_t k = 0; k < level_table_.size(); ++k)
      out << level_table_[k] << "\t" << volume_table_[k] << "\n";
    out.close();
  }
  if (!out) {
    *log_ << "FATAL: error opening " << file_name
          << " for writing the waterlevel-volume-relation to disk." << kEndEntry;
    throw kErrLakeTable;
  }
  BoundVolume(volume_table_.front(), "its level-volume table " + file_name +
                                         " (the volume at its surface, " + RoundTripText(top) +
                                         " m)");
}

namespace {

// Linear interpolation (and extrapolation) of y at x through two points.
double Through(double x0, double y0, double x1, double y1, double x) {
  if (x1 == x0) return y0;
  return y0 + (y1 - y0) * (x - x0) / (x1 - x0);
}

// Entries k − 1 and k of a descending column bracketing x, as the lookups
// use them: 0 and 1 at or above entry 1 (or in a table of two entries).
std::size_t UpperEntry(const std::vector<double>& column, double x) {
  if (column.size() <= 2 || x >= column[1]) return 1;
  for (std::size_t k = 2; k < column.size(); ++k)
    if (column[k] <= x) return k;
  return column.size() - 1;
}

}  // namespace

// Above the table's top entry the lake is no longer a table lookup: its
// water lies on all its cells, so the volume grows by their whole area per
// metre, and the cells levelled at a level hold exactly its volume. (The
// slope through the two top entries is that area only when no cell's bottom
// lies within the top centimetre, and then only to the rounding of a 1-cm
// difference of two levels of thousands of metres, up to 1e-11 of it.)
// Below the top the relation interpolates between the table's entries and
// the cells' bottoms between them (InitLake).
double SP_class::LevelFromVolume(double volume) const {
  if (!is_lake_ || knot_volume_.size() < 2) return 0.0;
  if (volume > knot_volume_.front()) return LevelAboveTop(volume);
  const std::size_t k = UpperEntry(knot_volume_, volume);
  return Through(knot_volume_[k - 1], knot_level_[k - 1], knot_volume_[k], knot_level_[k], volume);
}

double SP_class::VolumeFromLevel(double level) const {
  if (!is_lake_ || knot_level_.size() < 2) return 0.0;
  if (level > knot_level_.front()) return VolumeAboveTop(level);
  const std::size_t k = UpperEntry(knot_level_, level);
  return Through(knot_level_[k - 1], knot_volume_[k - 1], knot_level_[k], knot_volume_[k], level);
}

double SP_class::VolumeAboveTop(double level) const {
  const double area = lake_.cellsize * lake_.cellsize;
  double depth_sum = top_cells_ * (level - level_table_.front());
  for (double bottom : bottoms_above_top_) depth_sum += std::max(0.0, level - bottom);
  return volume_table_.front() + area * depth_sum;
}

double SP_class::LevelAboveTop(double volume) const {
  const double area = lake_.cellsize * lake_.cellsize;
  double level = level_table_.front();
  double held = volume_table_.front();
  long wet = top_cells_;
  for (double bottom : bottoms_above_top_) {
    const double at_bottom = held + area * static_cast<double>(wet) * (bottom - level);
    if (wet > 0 && volume <= at_bottom) break;
    level = bottom;
    held = wet > 0 ? at_bottom : held;
    ++wet;
  }
  return level + (volume - held) / (area * static_cast<double>(wet));
}

double SP_class::LakeCellContent(std::vector<double>& mass) const {
  mass.assign(tracer_count + 1, 0.0);
  if (!is_lake_) return 0.0;
  const double area = lake_.cellsize * lake_.cellsize;
  ForEachLakeCell([&](int r, int c) {
    const double p = lake_.ponding[r][c];
    const double v = p > 0.0 ? p / 1000.0 * area : 0.0;
    mass[0] += v;
    for (int k = 1; k <= tracer_count; ++k) {
      const double value = lake_.tracer_conc[k][r][c][0];
      if (!(value > 0.0)) continue;
      if (CellHoldsMass(k))
        mass[k] += value / 1000.0 * area;  // concentration × mm over the cell
      else
        mass[k] += v * value;
    }
  });
  return mass[0];
}

double SP_class::LakeVolumeFromCells(std::vector<double>& out) const {
  const double volume = LakeCellContent(out);
  for (int k = 1; k <= tracer_count; ++k) out[k] = volume > 0.0 ? out[k] / volume : 0.0;
  return volume;
}

double SP_class::WriteLakeLevelToCells(double volume) {
  if (!is_lake_) return 0.0;
  const double level = LevelFromVolume(volume);
  // A level above the lowest bottom wets a cell: the lake's water then
  // holds all its tracer, also what lay on its dry bed.
  if (level > level_table_.back()) std::fill(bed_mass_.begin(), bed_mass_.end(), 0.0);
  ForEachLakeCell([&](int r, int c) {
    const bool wet = level > lake_.elevation[r][c];
    const double p = wet ? (level - lake_.elevation[r][c]) * 1000.0 : 0.0;
    lake_.ponding[r][c] = p;
    for (int k = 1; k <= tracer_count; ++k) {
      if (!wet && bed_mass_[k] > 0.0) continue;  // the dry bed keeps what lies on it
      lake_.tracer_conc[k][r][c][0] = !wet ? 0.0 : CellHoldsMass(k) ? state[k] * p : state[k];
    }
  });
  return level;
}

void SP_class::ReadLakeLevelFromCells() {
  if (!is_lake_) return;
  std::fill(state.begin(), state.end(), 0.0);
  bool found = false;
  ForEachLakeCell([&](int r, int c) {
    const double p = lake_.ponding[r][c];
    if (found || p <= 0.0) return;
    found = true;
    state[0] = VolumeFromLevel(p / 1000.0 + lake_.elevation[r][c]);
    for (int k = 1; k <= tracer_count; ++k) {
      const double value = lake_.tracer_conc[k][r][c][0];
      state[k] = CellHoldsMass(k) ? value / p : value;
    }
  });
  // A lake without water: the tracer its cells hold lies on its bed.
  if (!found) {
    LakeCellContent(bed_mass_);
    bed_mass_[0] = 0.0;
  }
}

void SP_class::KeepLakeCellsAtStepStart() {
  if (!is_lake_) return;
  ForEachLakeCell([&](int r, int c) {
    const std::size_t k = BoxOffset(r, c);
    evaporation_start_[k] = lake_.ponding_evaporation[r][c];
    exchange_start_[k] = lake_.ponding_exchange[r][c];
    wet_at_start_[k] = lake_.ponding[r][c] > 0.0;
  });
}

double SP_class::LakeReferenceLevel() const {
  return LevelFromVolume(rules.rule_key[rules.rule_rows]);
}

void SP_class::GatherLakeTerms() {
  const double area = lake_.cellsize * lake_.cellsize;
  auto& v = balance.values;
  ForEachLakeCell([&](int r, int c) {
    // The terms are what the water on the cells did in the step, as the
    // soil model moved it: the evaporation it gave (never the soil's share
    // of a cell's evapotranspiration), the rain on it, and its exchange
    // with the column below. They count on every cell that held water at
    // some time of the step, also one whose water ran out before its end;
    // a cell dry throughout let all its rain into its soil.
    const std::size_t k = BoxOffset(r, c);
    const double evaporated = lake_.ponding_evaporation[r][c] - evaporation_start_[k];
    if (!wet_at_start_[k] && lake_.ponding[r][c] <= 0.0 && evaporated <= 0.0) return;
    v[kResEvapotranspiration].m3 += evaporated * area / 1000.0;
    v[kResPrecipitation].m3 += lake_.prec_on_lakes[r][c] * area / 1000.0;
    v[kResGroundwater].m3 += (lake_.ponding_exchange[r][c] - exchange_start_[k]) * area / 1000.0;
  });
  // The lake's own terms reached it through the ponding water: take the
  // cells' water and tracer as the lake's state, and level it. Tracer on
  // the cells of a lake without water stays on its bed until water comes.
  const double volume = LakeCellContent(cell_state_);
  previous_state_ = state;
  state[0] = volume;
  for (int k = 1; k <= tracer_count; ++k) {
    state[k] = volume > 0.0 ? cell_state_[k] / volume : 0.0;
    bed_mass_[k] = volume > 0.0 ? 0.0 : cell_state_[k];
  }
  WriteLakeLevelToCells(state[0]);
  int wet = 0;
  ForEachLakeCell([&](int r, int c) { wet += lake_.ponding[r][c] > 0.0; });
  balance.area_m2 = wet * area;
}

}  // namespace tavro
