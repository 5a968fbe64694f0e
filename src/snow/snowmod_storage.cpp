// The snow model's sections of the storage content file, written at the
// run end and read back at the start of the next run. The snow cover itself
// comes back through the saved state grids.
//
// "[snow_model]": the outflows of the three glacier storages of every
// subbasin (mm per step). Format: "[snow_model]", the subbasin count n,
// then for each subbasin index i = 1..n three lines "i<TAB>value" (ice,
// firn, snow) each followed by its label, and an empty line. Values are
// written in their shortest exact form (older files with six decimals read
// the same way); without the glacier model every value is 0. A value that
// is not finite, below 0 or beyond what the storage can release in a step
// (GlacierOutflowCeiling) ends the set-up (71), naming file, line, value
// and bound.
//
// "[snow_state]": what the permafrost and the dynamic glaciers carry from
// step to step beyond the grids the snow model saves, so that a restarted
// run continues exactly:
//   P G (permafrost on, dynamic glaciers on: 0 or 1 each)
//   with permafrost, per-cell blocks (storefile.h) of the catchment cells:
//     "SnowFreeDaysGrid" and "SnowCoverDaysGrid" (d, 0 or more),
//     "PermafrostThawDepth" (m);
//   with dynamic glaciers:
//     seen evaluated (a step of the evaluation date ran; it evaluated)
//     N (glaciers in list order), then per glacier one line
//     "code area volume old_area old_volume" (km², 10^6 m³; the last two
//     of the last yearly evaluation, from which the next one starts)
//   an empty line.
// An older file without the section gives one WARNING and the cold start.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/diaglog.h"
#include "core/storefile.h"
#include "snow/snowmod.h"

namespace tavro {

namespace {

constexpr const char* kStorageLabels[3] = {"(TG code and Qice_slr value)\n",
                                           "(TG code and Qfirn_slr value)\n",
                                           "(TG code and Qsnow_slr value)\n"};
constexpr int kStorageLineLength = 1200;

}  // namespace

double GlacierOutflowCeiling(double k_steps, double step_minutes, double start_outflow) {
  // The storage's outflow mixes its inflows, the mean melt and rain over
  // the glacier of each step, and its start value: over its time scale T
  // (its constant, at least a step) they bring at most the melt ceiling
  // and twice the record rain, of which a step releases at most one T-th.
  const double steps = std::max(k_steps, 1.0);
  const double minutes = steps * step_minutes;
  const double water = 2 * RecordRainMm(minutes / 60) + kMeltCeilingMmPerDay * minutes / 1440;
  return std::max(start_outflow, water / steps * (1 + 1e-9));
}

namespace {
constexpr const char* kStateSection = "snow_state";

// Labels of the permafrost blocks, in their order.
constexpr const char* kPermafrostLabels[3] = {"SnowFreeDaysGrid", "SnowCoverDaysGrid",
                                              "PermafrostThawDepth"};

}  // namespace

void schneemodellklasse::ReadStorageSection(const std::string& storage_file_name, int readgrid) {
  if (GetFlowControl() == 0) return;
  // Read flags 2 and 4 start this run apart from the file, and it keeps no
  // section of this run either.
  if (storage_file_name.empty() || readgrid == 2 || readgrid == 4) return;
  storage_file_name_ = storage_file_name.substr(0, kStorageLineLength);
  if (readgrid == 0) return;
  const std::string path = tavro::PrefixDirectory(input_directory_, storage_file_name_);
  ReadGlacierOutflows(path);
  ReadStateSection(path);
}

void schneemodellklasse::ReadGlacierOutflows(const std::string& path) {
  if (storage_outflow_[0].empty()) return;
  storage_section_reader in(diag_, path, "snow_model");
  auto cold_start = [&](const std::string& why, const std::string& hint) {
    if (diag_) {
      *diag_ << "WARNING: in snow/glacier model: " << why << path << hint << kEndEntry;
      *diag_ << "WARNING: glacier model will be run with cold start initialization values"
             << kEndEntry;
    }
  };
  if (!in.Open()) {
    cold_start("error opening storage content file ", "");
    return;
  }
  if (!in.FindLineContaining("snow_model")) {
    cold_start("[snow_model] not found in storage content file ", in.MissingSectionHint());
    return;
  }
  // Read into a copy: a section that fails part-way leaves the start values.
  std::array<std::vector<double>, 3> read = storage_outflow_;
  const char* names[3] = {"Qice_slr", "Qfirn_slr", "Qsnow_slr"};
  storage_reader_ = &in;
  try {
    const int n = in.Int("the number of subbasins", 0);
    in.RestOfLine();
    if (n != subbasin_count_) ReportStorageMismatch("number of subbasins", subbasin_count_, n);
    const double k[3] = {glacier_.kice_els, glacier_.kfirn_els, glacier_.ksnow_els};
    const double start[3] = {glacier_.Qice_els, glacier_.Qfirn_els, glacier_.Qsnow_els};
    const char* constants[3] = {"kice_els", "kfirn_els", "ksnow_els"};
    // Today's constants and start values bound what the storages release;
    // a run with others (edited since the state was left) may have left
    // more: warned about. No storage of any constant releases more in a
    // step than one of a single step, or than it started with.
    const double any_constant = GlacierOutflowCeiling(1, header_.time_step, 0);
    value_range ranges[3];
    for (std::size_t s = 0; s < 3; ++s) {
      const double ceiling = GlacierOutflowCeiling(k[s], header_.time_step, start[s]);
      ranges[s] = WithinTables(
          BasedOn(Between(0, std::max(any_constant, ceiling)),
                  "the most a storage of any constant releases in a step: twice the world's "
                  "record rain and a melt of " +
                      RoundTripText(kMeltCeilingMmPerDay) +
                      " mm a day over one step, or the start value " + RoundTripText(start[s]) +
                      " of today's " + names[s] + " when larger"),
          0, ceiling,
          "today's " + std::string(constants[s]) + " of " + RoundTripText(k[s]) +
              " steps lets the storage release at most twice the world's record rain and a "
              "melt of " +
              RoundTripText(kMeltCeilingMmPerDay) +
              " mm a day over as many steps (at least one) in a step, or its start value");
    }
    for (int i = 1; i <= subbasin_count_; ++i)
      for (std::size_t s = 0; s < 3; ++s) {
        const int code = in.Int("the subbasin number of " + std::string(names[s]));
        if (code != i) ReportStorageMismatch("subbasin code", i, code);
        // Outflows of linear storages, mm per step.
        read[s][static_cast<std::size_t>(i)] =
            in.Number(std::string(names[s]) + " of subbasin " + std::to_string(i), ranges[s]);
        in.RestOfLine();
      }
  } catch (...) {
    storage_reader_ = nullptr;
    throw;
  }
  storage_reader_ = nullptr;
  storage_outflow_ = read;
}

storage_cells schneemodellklasse::PermafrostCells() const {
  return storage_cells{first_row_, last_row_, column_ranges_, ncols_, [this](int r, int c) {
                         return zone_grid_[r][c] != nodata_value_ &&
                                !(mpi_regions_ && mpi_regions_[r][c] != process_number_);
                       },
                       nodata_value_};
}

void schneemodellklasse::ReadStateSection(const std::string& path) {
  const bool permafrost = snow_free_days_ != nullptr;
  const bool dynamic = glacier_grid_ && glacier_.method > 10;
  if (!permafrost && !dynamic) return;
  storage_section_reader in(diag_, path, kStateSection);
  const char* cold =
      ": the permafrost day counts and thaw depth and the glacier volumes start from their "
      "start values";
  if (!in.OpenSectionOrWarn(cold)) return;
  const bool stored_permafrost = in.Int("the permafrost flag", 0, 1) == 1;
  const bool stored_dynamic = in.Int("the dynamic glacier flag", 0, 1) == 1;
  in.RestOfLine();
  if (stored_permafrost != permafrost || stored_dynamic != dynamic) {
    if (diag_)
      *diag_ << "WARNING: the section [" << kStateSection << "] of the storage content file "
             << path << " was written by a run " << (stored_permafrost ? "with" : "without")
             << " permafrost and " << (stored_dynamic ? "with" : "without")
             << " dynamic glaciers, this run has " << (permafrost ? "" : "no ")
             << "permafrost and " << (dynamic ? "" : "no ") << "dynamic glaciers" << cold
             << kEndEntry;
    return;
  }
  // Read everything before anything is put in: a section that fails
  // part-way leaves the start values.
  const storage_cells cells = PermafrostCells();
  std::array<std::vector<double>, 3> blocks;
  if (permafrost) {
    // Every step counts the days of every catchment cell on from at least
    // 0: no run leaves nodata there.
    const value_range days =
        BasedOn(Between(0, kLongestCountedDays), "a thousand years, longer than any run counts");
    blocks[0] = ReadCellBlock(in, kPermafrostLabels[0], cells, 1, days);
    blocks[1] = ReadCellBlock(in, kPermafrostLabels[1], cells, 1, days);
    // The thaw front of a snow-free surface lies at k sqrt(t) (Stefan's
    // solution), k the cell's "ThawCoeffPermaFrost", t its snow-free days;
    // a refrozen ground has none. A thaw depth beyond twice the catchment's
    // extreme k of today's grid was left by a run of another grid (or
    // comes from the thaw depth that run started with, kept under snow):
    // warned about. Only a depth that is no number is refused. A start grid's
    // nodata stays under snow until the ground refreezes.
    double k_min = 0, k_max = 0;
    cells.ForEach([&](int r, int c) {
      if (!thaw_coefficient_ || thaw_coefficient_[r][c] == nodata_value_) return;
      k_min = std::min(k_min, thaw_coefficient_[r][c]);
      k_max = std::max(k_max, thaw_coefficient_[r][c]);
    });
    const std::vector<double>& free_days = blocks[0];
    blocks[2] = ReadCellBlock(
        in, kPermafrostLabels[2], cells, 1, [&](std::size_t i, const std::vector<double>&) {
          const double t = free_days[i];
          return OrNodata(WithinTables(kAnyFinite, 2 * k_min * std::sqrt(t),
                                       2 * k_max * std::sqrt(t),
                                       "twice the thaw depth k sqrt(t) of the extreme "
                                       "ThawCoeffPermaFrost k of today's grid, " +
                                           RoundTripText(k_min) + " to " + RoundTripText(k_max) +
                                           ", over the cell's " + RoundTripText(t) +
                                           " snow-free days (0 where the ground refroze)"),
                          nodata_value_);
        });
  }
  bool seen = evaluation_date_seen_;
  bool evaluated = evaluated_;
  std::vector<glacier_list::carried_volume> volumes;
  if (dynamic) {
    seen = in.Int("the evaluation-date flag", 0, 1) == 1;
    evaluated = in.Int("the evaluated flag", 0, 1) == 1;
    in.RestOfLine();
    const int count = in.Int("the number of glaciers", 0);
    in.RestOfLine();
    // A glacier lies on cells of the grid: no larger than all of them, and
    // no thicker than 10 km of ice over that area (km2, 10^6 m3).
    const double grid_km2 = static_cast<double>(nrows_) * ncols_ * cellsize_ * cellsize_ / 1e6;
    const value_range area = BasedOn(
        Between(0, grid_km2), "the " + RoundTripText(grid_km2) + " km2 of all the grid's cells");
    const value_range volume =
        BasedOn(Between(0, grid_km2 * 1e4), "10 km of ice over the " + RoundTripText(grid_km2) +
                                                " km2 of all the grid's cells, in 10^6 m3");
    for (int i = 1; i <= count; ++i) {
      glacier_list::carried_volume v;
      const std::string which = "glacier " + std::to_string(i);
      v.code = in.Int("the code of " + which, 1);
      v.area = in.Number("the area of " + which, area);
      v.volume = in.Number("the volume of " + which, volume);
      v.old_area = in.Number("the area at the last evaluation of " + which, area);
      v.old_volume = in.Number("the volume at the last evaluation of " + which, volume);
      in.RestOfLine();
      volumes.push_back(v);
    }
  }
  // The glacier list takes its values only when it fits; nothing else has
  // been put in yet.
  if (dynamic && !glaciers_.RestoreCarriedVolumes(volumes))
    in.Refuse("the glacier list", std::to_string(volumes.size()) + " glaciers",
              "lacks a glacier of this run's \"GlacierCodes\" (the section was written for "
              "other glaciers)");
  if (permafrost) {
    grid targets[3] = {snow_free_days_, snow_cover_days_, thaw_depth_};
    for (int k = 0; k < 3; ++k)
      PutCellBlock(blocks[static_cast<std::size_t>(k)], cells, 1,
                   [&](int r, int c, int, double v) { targets[k][r][c] = v; });
  }
  if (dynamic) {
    evaluation_date_seen_ = seen;
    evaluated_ = evaluated;
  }
}

void schneemodellklasse::ReportStorageMismatch(const std::string& what, double current,
                                               double stored) {
  if (diag_)
    *diag_ << "FATAL: (snow model) error in storage file content reading " << what
           << ":\nvalue in actual control is:   " << current
           << "\nbut value in storage file is: " << stored << "\nTavro throws..." << kEndEntry;
  if (storage_reader_) storage_reader_->RefuseMismatch(what, stored, current);
  throw kErrStorageContent;
}

void schneemodellklasse::CheckStoredValue(double expected, const std::string& what) {
  if (!storage_reader_) return;
  const double value = storage_reader_->Number(what);
  const bool differs = value != 0 ? std::fabs(value - expected) > 1e-5 * std::fabs(value)
                                  : expected != 0;
  if (differs) ReportStorageMismatch(what, expected, value);
}

void schneemodellklasse::WriteStorageSection(std::FILE* file) {
  if (GetFlowControl() == 0 || storage_file_name_.empty() || !file) return;
  const int n = subbasin_count_;
  std::fprintf(file, "[snow_model]\n%d (number of subasins)\n", n);
  for (int i = 1; i <= n; ++i)
    for (int s = 0; s < 3; ++s) {
      const std::vector<double>& outflow = storage_outflow_[static_cast<std::size_t>(s)];
      const double v = outflow.empty() ? 0.0 : outflow[static_cast<std::size_t>(i)];
      std::fprintf(file, "%d\t%s%s", i, RoundTripText(v).c_str(), kStorageLabels[s]);
    }
  std::fprintf(file, "\n");
  WriteStateSection(file);
}

void schneemodellklasse::WriteStateSection(std::FILE* file) {
  const bool permafrost = snow_free_days_ != nullptr;
  const bool dynamic = glacier_grid_ && glacier_.method > 10;
  if (!permafrost && !dynamic) return;
  std::fprintf(file, "[%s]\n%d %d (permafrost grids, dynamic glaciers)\n", kStateSection,
               permafrost ? 1 : 0, dynamic ? 1 : 0);
  if (permafrost) {
    const storage_cells cells = PermafrostCells();
    const grid sources[3] = {snow_free_days_, snow_cover_days_, thaw_depth_};
    const char* comments[3] = {"snow-free time since the ground last refroze, d",
                               "snow-cover time since the last snow-free step, d",
                               "thaw depth, m"};
    for (int k = 0; k < 3; ++k)
      WriteCellBlock(file, kPermafrostLabels[k], comments[k], cells, 1,
                     [&](int r, int c, int) { return sources[k][r][c]; });
  }
  if (dynamic) {
    std::fprintf(file, "%d %d (evaluation date seen, evaluated on it)\n",
                 evaluation_date_seen_ ? 1 : 0, evaluated_ ? 1 : 0);
    const std::vector<glacier_list::carried_volume> volumes = glaciers_.CarriedVolumes();
    std::fprintf(file,
                 "%zu (glaciers: code, area km2, volume 10^6 m3, both at the last evaluation)\n",
                 volumes.size());
    for (const glacier_list::carried_volume& v : volumes)
      std::fprintf(file, "%d %s %s %s %s\n", v.code, RoundTripText(v.area).c_str(),
                   RoundTripText(v.volume).c_str(), RoundTripText(v.old_area).c_str(),
                   RoundTripText(v.old_volume).c_str());
  }
  std::fprintf(file, "\n");
}

}  // namespace tavro
