// expokorrklasse (see expokorr.h): the section "[radiation_correction]" of
// the storage content file.
//
// With a run interval N above 1 the module computes in every N-th step and
// the steps in between keep what it computed ("radiation_correction",
// "Ieff_max", "Shadow", and the corrected temperature it restores). A new
// run computes in its first step, so without this section a restarted run
// would compute in other steps than an unbroken one.
//
// Format:
//   [radiation_correction]
//   counter N (steps of the run interval done, run interval)
//   with N above 1, per-cell blocks (storefile.h) of the computed cells:
//     "radiation_correction" (0..5, the cap of a slope's ratio), "Ieff_max"
//     (Wh/m², 0 up to five times the solar constant over the step),
//     "Shadow" (0..1) and, when the temperature is corrected,
//     "corr_temperature" (the values of the computing step);
//   an empty line.
#include <cmath>
#include <limits>
#include <string>

#include "core/diaglog.h"
#include "core/storefile.h"
#include "meteo/expokorr.h"
#include "meteo/expokorr_kernels.h"

namespace tavro {

namespace {

constexpr const char* kSection = "radiation_correction";

}  // namespace

std::vector<expokorrklasse::kept_grid> expokorrklasse::KeptGrids() const {
  const double infinity = std::numeric_limits<double>::infinity();
  // A slope takes at most kSlopeRadiationCap times the beam a horizontal
  // surface takes in a sub-interval, and that beam is at most the solar
  // constant over its hours: the ratio of a step's sums stays within the
  // cap, the slope's sum within the cap times the solar constant over the
  // step.
  const double most_beam = kSlopeRadiationCap * kSolarConstant * header_.time_step / 60;
  std::vector<kept_grid> kept = {{"radiation_correction", kExpokorrCorrection, 0, kSlopeRadiationCap},
                                 {"Ieff_max", kExpokorrIeffMax, 0, most_beam},
                                 {"Shadow", kExpokorrShadow, 0, 1}};
  if (grids_.Grid(kExpokorrCorrTemperatureKept))
    kept.push_back({"corr_temperature", kExpokorrCorrTemperatureKept, -infinity, infinity});
  return kept;
}

void expokorrklasse::WriteStorageSection(std::FILE* file) {
  if (!GetFlowControl() || !file) return;
  std::fprintf(file, "[%s]\n", kSection);
  std::fprintf(file, "%d %d (steps of the run interval done, run interval)\n", counter_,
               settings_.run_interval);
  if (settings_.run_interval > 1) {
    const storage_cells cells{first_row_, last_row_, column_ranges_, ncols_,
                              [this](int r, int c) { return IsComputedCell(r, c); },
                            nodata_value_};
    for (const kept_grid& k : KeptGrids()) {
      const grid g = grids_.Grid(static_cast<expokorr_grid_row>(k.row));
      WriteCellBlock(file, k.label, "of the last computing step", cells, 1,
                     [&](int r, int c, int) { return g[r][c]; });
    }
  }
  std::fprintf(file, "\n");
}

void expokorrklasse::ReadStorageSection(const std::string& storage_file_name, int readgrid) {
  if (!GetFlowControl() || storage_file_name.empty() || settings_.run_interval <= 1) return;
  if (readgrid == 0 || readgrid == 2 || readgrid == 4) return;
  const std::string path = tavro::PrefixDirectory(input_directory_, storage_file_name);
  storage_section_reader in(diag_, path, kSection);
  const char* cold = ": the radiation correction computes in the first step of the run";
  if (!in.OpenSectionOrWarn(cold)) return;
  const int counter = in.Int("the steps of the run interval done", 1);
  const int interval = in.Int("the run interval", 1);
  in.RestOfLine();
  if (interval != settings_.run_interval) {
    *diag_ << "WARNING: the storage content file " << path << " was written with a run interval of "
           << interval << " steps, this run has " << settings_.run_interval << cold << kEndEntry;
    return;
  }
  if (counter > interval)
    in.Refuse("the steps of the run interval done", std::to_string(counter),
              "exceed the run interval of " + std::to_string(interval));
  const storage_cells cells{first_row_, last_row_, column_ranges_, ncols_,
                            [this](int r, int c) { return IsComputedCell(r, c); },
                            nodata_value_};
  const std::vector<kept_grid> kept = KeptGrids();
  std::vector<std::vector<double>> values;
  for (const kept_grid& k : kept) {
    // A cell no station reaches has no temperature: at night the corrected
    // one is that nodata value as it stands.
    const value_range range = k.row == kExpokorrCorrTemperatureKept
                                  ? OrNodata(Between(k.low, k.high), nodata_value_)
                                  : Between(k.low, k.high);
    values.push_back(ReadCellBlock(in, k.label, cells, 1, range));
  }
  counter_ = counter;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const grid g = grids_.Grid(static_cast<expokorr_grid_row>(kept[i].row));
    PutCellBlock(values[i], cells, 1, [&](int r, int c, int, double v) { g[r][c] = v; });
  }
}

}  // namespace tavro
