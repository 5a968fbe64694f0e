// verdunstungsmodellklasse (see etpetr.h): the section "[evapotranspiration]"
// of the storage content file.
//
// In steps shorter than 720 minutes the dark steps take the mean relative
// sunshine of the lit steps of the day before ("SSDTemp"); in longer steps
// they take that of the cell's last lit step. A new run starts both at 0.5,
// so without this section the first night of a restarted run would differ
// from an unbroken one.
//
// Format:
//   [evapotranspiration]
//   flag count (day flag and lit steps of the current day)
//   per-cell blocks (storefile.h) of the owned catchment cells:
//     "SSDTemp": relative sunshine summed over the lit steps of the current
//       day, or, once the day ended, their mean (0..1);
//     "LastLitSunshine": the relative sunshine of each cell's last lit step
//       (0..1);
//   an empty line.
#include <algorithm>
#include <cmath>
#include <string>

#include "core/diaglog.h"
#include "core/storefile.h"
#include "meteo/etpetr.h"

namespace tavro {

namespace {

constexpr const char* kSection = "evapotranspiration";
constexpr const char* kSunshineLabel = "SSDTemp";
constexpr const char* kLastLitLabel = "LastLitSunshine";

}  // namespace

void verdunstungsmodellklasse::WriteStorageSection(std::FILE* file) {
  if (!GetFlowControl() || !file || !out_.ssd || !ssd_last_lit_) return;
  std::fprintf(file, "[%s]\n", kSection);
  std::fprintf(file, "%d %d (day flag and lit steps of the current day)\n", ssd_day_flag_ ? 1 : 0,
               ssd_day_counter_);
  storage_cells cells{first_row_, last_row_, column_ranges_, ncols_,
                      [this](int r, int c) { return OwnedCell(r, c); }, nodata_value_};
  const grid ssd = out_.ssd;
  WriteCellBlock(file, kSunshineLabel,
                 "relative sunshine of the day's lit steps: their sum, or their mean once the "
                 "day ended",
                 cells, 1, [&](int r, int c, int) { return ssd[r][c]; });
  WriteCellBlock(file, kLastLitLabel, "relative sunshine of the last lit step", cells, 1,
                 [&](int r, int c, int) { return ssd_last_lit_[r][c]; });
  std::fprintf(file, "\n");
}

void verdunstungsmodellklasse::ReadStorageSection(const std::string& storage_file_name,
                                                  int readgrid) {
  if (!GetFlowControl() || storage_file_name.empty() || !out_.ssd || !ssd_last_lit_) return;
  if (readgrid == 0 || readgrid == 2 || readgrid == 4) return;
  const std::string path = tavro::PrefixDirectory(input_directory_, storage_file_name);
  storage_section_reader in(diag_, path, kSection);
  const char* cold = ": the relative sunshine starts at 0.5, as in a run without a stored state";
  if (!in.OpenSectionOrWarn(cold)) return;
  // At most one lit step per step of a day.
  const int steps_per_day =
      std::max(1, static_cast<int>(std::ceil(1440.0 / std::max(1.0, header_.time_step))));
  const bool day_open = in.Int("the day flag", 0, 1) == 1;
  const int lit_steps = in.Int("the lit steps of the current day", 0, steps_per_day);
  in.RestOfLine();
  storage_cells cells{first_row_, last_row_, column_ranges_, ncols_,
                      [this](int r, int c) { return OwnedCell(r, c); }, nodata_value_};
  // Within a day the sum of its lit steps so far; in steps of 720 minutes
  // or more the sum is never divided (there is no dark step to end a day).
  const value_range sunshine = header_.time_step >= 720 ? NotBelow(0)
                               : day_open                ? Between(0, lit_steps)
                                                         : Between(0, 1);
  const std::vector<double> ssd = ReadCellBlock(in, kSunshineLabel, cells, 1, sunshine);
  const std::vector<double> last = ReadCellBlock(in, kLastLitLabel, cells, 1, Between(0, 1));
  ssd_day_flag_ = day_open;
  ssd_day_counter_ = lit_steps;
  const grid ssd_grid = out_.ssd;
  PutCellBlock(ssd, cells, 1, [&](int r, int c, int, double v) { ssd_grid[r][c] = v; });
  PutCellBlock(last, cells, 1, [&](int r, int c, int, double v) { ssd_last_lit_[r][c] = v; });
}

}  // namespace tavro
