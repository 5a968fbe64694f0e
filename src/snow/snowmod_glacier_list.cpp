// Glacier records and elevation bands (see snowmod_glacier_list.h): the
// building blocks of the yearly re-sizing.
#include "snow/snowmod_glacier_list.h"

#include <cmath>
#include <iostream>

namespace tavro {

// ---------------------------------------------------------------------------
// elevation_band

void elevation_band::Clear() {
  cell_count = 0;
  fractions.clear();
  codes.clear();
  fixed.clear();
}

// The three vectors are parallel: index i means the same cell in each of them, so they have to
// grow together. A new cell starts unflagged.
void elevation_band::AddCell(double* fraction, double* code) {
  ++cell_count;
  fractions.push_back(fraction);
  codes.push_back(code);
  fixed.push_back(0);
}

std::int64_t elevation_band::CountChangeableCells(double change) {
  if (change == 0) return 0;
  std::int64_t changeable = 0;
  for (std::size_t i = 0; i < fractions.size(); ++i) {
    const double f = *fractions[i];
    // A NaN change compares false both ways: every cell is flagged.
    const bool can = (change > 0 && f < 1) || (change < 0 && f > 0);
    // Flags are set here but not reset, so a cell flagged by one count stays out of later counts,
    // also in the other direction, until the band is cleared or created anew.
    if (can && fixed[i] == 0) {
      ++changeable;
    } else {
      fixed[i] = 1;
    }
  }
  return changeable;
}

double elevation_band::DistributeChange(double change_per_cell, bool* unplaced) {
  if (unplaced) *unplaced = false;
  std::int64_t k = 0;
  for (std::int32_t flag : fixed)
    if (flag == 0) ++k;
  double total = change_per_cell * static_cast<double>(k);
  double remaining = total;
  for (int pass = 1;; ++pass) {
    const double per = k > 0 ? total / static_cast<double>(k) : 0;
    remaining = total;
    k = 0;
    for (std::size_t i = 0; i < fractions.size(); ++i) {
      // A negative code marks a cell that left the glacier in an earlier pass or call; its share
      // stays in remaining for the next pass.
      if (fixed[i] != 0 || *codes[i] < 0) continue;
      double& f = *fractions[i];
      const double v = f + per;
      if (v < 0) {
        // Melted away: the cell leaves the glacier.
        remaining -= 0 - f;
        f = 0;
        *codes[i] = kNoGlacierCode;
      } else if (v > 1) {
        remaining -= 1 - f;
        f = 1;
      } else {
        f = v;
        remaining -= per;
        ++k;
      }
    }
    // A further pass needs both a rest to place and progress in this pass. A band that can take no
    // more stops here and returns its rest without setting unplaced.
    const bool rest = std::fabs(remaining) > kGlacierChangeTolerance &&
                      std::fabs(total - remaining) > kGlacierChangeTolerance;
    if (!rest) break;
    if (pass >= kMaxBandPasses) {
      std::cerr << "error: could not remove or add the required number of cells for the glacier\n";
      if (unplaced) *unplaced = true;
      break;
    }
    total = remaining;
  }
  return remaining;
}

// ---------------------------------------------------------------------------
// glacier_record

glacier_record::glacier_record(std::int32_t code_, std::int32_t bands_, std::int32_t extra_weight,
                               std::int32_t subbasin_, double cell_size_, double scaling,
                               double exponent, double area_, double volume_)
    : code(code_),
      cell_size(cell_size_),
      area(area_),
      volume(volume_),
      old_area(area_),
      old_volume(volume_),
      VAscaling(scaling),
      VAexponent(exponent),
      numElevBands(bands_),
      extraWeightFactorBand0(extra_weight),
      subbasin(subbasin_) {}

void glacier_record::AddCell(bool widen, double cell_area, double z, double fraction) {
  // The first counted cell sets the range even when widen is false, so a glacier wholly under firn
  // still has one.
  if (cell_count == 0) {
    min_elevation = z;
    max_elevation = z;
  } else if (widen) {
    if (z > max_elevation) max_elevation = z;
    if (z < min_elevation) min_elevation = z;
  }
  ++cell_count;
  area += cell_area * fraction / 1e6;
}

void glacier_record::ResetCount() {
  cell_count = 0;
  area = 0;
  min_elevation = 10000;
  max_elevation = -10000;
}

void glacier_record::ComputeVolume() {
  if (area <= kSmallestGlacierArea) area = kSmallestGlacierArea;
  volume = VAscaling * std::pow(area, VAexponent);
}

void glacier_record::ComputeArea() {
  // The floor is written back into volume, so AdjustAreas later stores the raised value as
  // old_volume.
  if (volume <= kSmallestGlacierVolume) volume = kSmallestGlacierVolume;
  area = std::pow(volume / VAscaling, 1.0 / VAexponent);
}

void glacier_record::ComputeOldArea() {
  if (old_volume <= kSmallestGlacierVolume) old_volume = kSmallestGlacierVolume;
  old_area = std::pow(old_volume / VAscaling, 1.0 / VAexponent);
}

void glacier_record::ComputeCellsToChange() {
  undistributed = 0;
  // 0.03 km² more area on 100 m cells gives 0.03 * 1e6 / 10000 = 3 cells.
  cells_to_change = (area - old_area) * 1e6 / (cell_size * cell_size);
}

std::int64_t glacier_record::CountChangeableCells(double change) {
  std::int64_t n = 0;
  for (elevation_band& b : bands) n += b.CountChangeableCells(change);
  return n;
}

// Matches the rounds made by AdjustAreas, whose calls for last_band 0 to N - 1 reach band i N - i
// times. With three bands of 4, 2 and 1 changeable cells and an extra weight of 1 the sum is 12 +
// 12 + 4 + 1 = 29, so a change of 2.9 cells gives 0.1 per cell and round.
double glacier_record::Denominator(const std::vector<std::int64_t>& changeable) const {
  const double n = static_cast<double>(changeable.size());
  double d = changeable.empty()
                 ? 0
                 : static_cast<double>(extraWeightFactorBand0) * static_cast<double>(changeable[0]) * n;
  for (std::size_t i = 0; i < changeable.size(); ++i)
    d += static_cast<double>(changeable[i]) * (n - static_cast<double>(i));
  return d;
}

double glacier_record::ComputeChangePerCellFor(bool use_given, double change) {
  const double x = use_given ? change : cells_to_change;
  std::vector<std::int64_t> changeable;
  changeable.reserve(bands.size());
  for (elevation_band& b : bands) changeable.push_back(b.CountChangeableCells(x));
  return x / Denominator(changeable);
}

double glacier_record::ComputeChangePerCell() { return ComputeChangePerCellFor(false, 0); }

void glacier_record::DistributeChange(int last_band, double d, std::vector<int>* unplaced_bands) {
  // Reset per call, so a caller making several calls has to add up the rests itself.
  undistributed = 0;
  for (int i = 0; i <= last_band && i < static_cast<int>(bands.size()); ++i) {
    const int rounds = i == 0 ? 1 + std::max(0, static_cast<int>(extraWeightFactorBand0)) : 1;
    for (int k = 0; k < rounds; ++k) {
      bool unplaced = false;
      undistributed += bands[static_cast<std::size_t>(i)].DistributeChange(d, &unplaced);
      if (unplaced && unplaced_bands) unplaced_bands->push_back(i);
    }
  }
}

void glacier_record::CreateBands() {
  // Drops the old bands with their cells and flags, so the cells have to be added again
  // afterwards.
  bands.assign(static_cast<std::size_t>(std::max(0, static_cast<int>(numElevBands))),
               elevation_band{});
  const double h = numElevBands > 0 ? (max_elevation - min_elevation) / numElevBands : 0;
  for (std::size_t i = 0; i < bands.size(); ++i) {
    elevation_band& b = bands[i];
    b.lower = min_elevation + static_cast<double>(i) * h;
    b.upper = min_elevation + static_cast<double>(i + 1) * h;
    b.height = b.upper - b.lower;
  }
  cells_in_bands = 0;
}

void glacier_record::AddCellToBand(double* fraction, double* code_cell, double z) {
  // In a flat glacier the bands have height 0 and contain no elevation; its cells then reach band
  // 0 through the lowest-elevation test.
  const std::size_t n = bands.size();
  for (std::size_t i = 0; i < n; ++i) {
    elevation_band& b = bands[i];
    // The top band closes at its upper limit and band 0 takes what lies at
    // or below the lowest elevation, so no cell of the glacier is lost.
    if (b.ContainsElevation(z) || (z >= max_elevation && i + 1 == n) ||
        (z <= min_elevation && i == 0)) {
      b.AddCell(fraction, code_cell);
      ++cells_in_bands;
      return;
    }
  }
}

void glacier_record::ClearBands() {
  for (elevation_band& b : bands) b.Clear();
  cells_in_bands = 0;
}

void glacier_record::DeleteBands() {
  bands.clear();
  bands.shrink_to_fit();
  cells_in_bands = 0;
}

}  // namespace tavro
