// surfaceroutingclass (see surfrout.h): the sections of the storage content
// file.
//
// "[SurfaceRoutingModel]" holds the flow-time zones and the linear storage
// outflows QDd and QIi of every subbasin (text, one value group a line,
// each followed by a comment the reader skips).
//
// "[surface_routing_cells]" holds what the cells carry from one step to the
// next: the per-cell blocks (storefile.h) "SurfStorSiltingUp", the water
// left on the cell (mm, 0 or more), which the soil model takes up and the
// next sub-step routes on, and "SurfaceRoutingVelocity" (levels 0..9: the
// main direction, the velocities towards the eight neighbours in m/s, from
// which the next velocity iteration starts, and the water surface in m);
// then an empty line. A file without it (an older version) gives one
// WARNING: the cells start dry and at rest.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "core/diaglog.h"
#include "core/storefile.h"
#include "lateral/surfrout.h"

namespace tavro {

namespace {

constexpr const char* kSection = "SurfaceRoutingModel";
// The release from which the section exists.
constexpr const char* kSectionSince = "0.1";
constexpr const char* kCellSection = "surface_routing_cells";
constexpr const char* kStorageLabel = "SurfStorSiltingUp";
constexpr const char* kVelocityLabel = "SurfaceRoutingVelocity";
constexpr int kVelocityLevels = 10;  // levels 0..9 of the stack

}  // namespace

void surfaceroutingclass::WriteStorageSection(std::FILE* f) {
  if (header_.flow_control == 0 || !f) return;
  const int T = TracerCount();
  std::fprintf(f, "[SurfaceRoutingModel]\n");
  std::fprintf(f, "%d (number of subasins)\n", zone_count_);
  std::fprintf(f, "%d (number of tracers)\n", T);
  WarnConcentrationBeyond(*diag_, module_name_, WriteFlowTimeZoneTables(f, zones_, qdd_, qii_));
  std::fprintf(f, "\n");
  std::fprintf(f, "[%s]\n", kCellSection);
  const storage_cells cells = ActiveCells();
  WriteCellBlock(f, kStorageLabel, "water left on the cell, mm", cells, 1,
                 [&](int r, int c, int) { return surface_storage_[r][c]; });
  const stack velocity = grids_->Stack(kSrVelocity);
  WriteCellBlock(f, kVelocityLabel,
                 "main direction, velocities to the eight neighbours in m/s, water surface in m",
                 cells, kVelocityLevels, [&](int r, int c, int l) { return velocity[r][c][l]; });
  std::fprintf(f, "\n");
}

storage_cells surfaceroutingclass::ActiveCells() const {
  return storage_cells{first_row_, last_row_, column_ranges_, ncols_,
                       [this](int r, int c) { return IsActive(r, c); }, nodata_value_};
}

double surfaceroutingclass::MostWaterOnACell(std::string& basis) const {
  // All the water the surface can gather lands on the active cells as rain
  // or melt: over a century at most twice the world's record rain and the
  // melt ceiling on each of them, gathered on one cell.
  const long count = ActiveCells().Count();
  const double per_cell = CenturyWaterMm();
  basis = "the water of all " + std::to_string(count) +
          " active cells gathered on one: twice the world's record rain and a melt of " +
          RoundTripText(kMeltCeilingMmPerDay) + " mm a day over a century on each, " +
          RoundTripText(per_cell) + " mm";
  return static_cast<double>(count) * per_cell;
}

void surfaceroutingclass::ReadCellSection(const std::string& path) {
  storage_section_reader in(diag_, path, kCellSection);
  if (!in.OpenSectionOrWarn(": the cells of surface routing start dry and at rest")) return;
  const storage_cells cells = ActiveCells();
  std::string water_basis;
  const double most_water = MostWaterOnACell(water_basis);
  const std::vector<double> storage =
      ReadCellBlock(in, kStorageLabel, cells, 1, BasedOn(Between(0, most_water), water_basis));
  // The relief of the active cells (m): no overland flow runs faster than
  // water falling freely over it and over the water it stands in; the
  // Manning-Strickler velocities of the run stay far below (twice that
  // speed is the bound). The main direction is one of the eight or none;
  // the water surface lies between the lowest cell (or 0, which river cells
  // keep) and the highest one under the most water. Both are today's
  // elevation model's: a state left before it was edited lies beyond them
  // (warned about); only a speed beyond twice a free fall from
  // kHighestRelief, or a surface farther than that from today's cells, is
  // refused.
  double lowest = 0, highest = 0;
  bool first = true;
  cells.ForEach([&](int r, int c) {
    const double z = elevation_[r][c];
    lowest = first ? z : std::min(lowest, z);
    highest = first ? z : std::max(highest, z);
    first = false;
  });
  const double relief = highest - lowest;
  value_range direction =
      BasedOn(Between(0, 8), "the main direction: 0 (none) or one of the eight neighbours");
  direction.whole = true;
  const value_range surface = WithinTables(
      BasedOn(Between(std::min(0.0, lowest) - kHighestRelief,
                      highest + kHighestRelief + most_water / 1000),
              "a water surface within " + RoundTripText(kHighestRelief) +
                  " m of the active cells, under the most water the surface gathers, m"),
      std::min(0.0, lowest), highest + most_water / 1000,
      "a water surface between the lowest active cell of today's elevation model (or 0) and "
      "the highest one under the most water the surface gathers, m");
  // A hole of the elevation model (its nodata, which the set-up warns
  // about) puts a dry cell's water surface at that nodata value.
  std::vector<char> hole;
  cells.ForEach([&](int r, int c) { hole.push_back(elevation_[r][c] == nodata_value_); });
  const value_range surface_or_hole = OrNodata(surface, nodata_value_);
  const std::vector<double> velocity = ReadCellBlock(
      in, kVelocityLabel, cells, kVelocityLevels, [&](std::size_t i, const std::vector<double>&) {
        const std::size_t level = i % kVelocityLevels;
        if (level == 0) return direction;
        if (level == kVelocityLevels - 1)
          return hole[i / kVelocityLevels] ? surface_or_hole : surface;
        const double depth = storage[i / kVelocityLevels] / 1000;
        return WithinTables(
            BasedOn(Between(0, 2 * FreeFallSpeed(kHighestRelief + depth)),
                    "twice the speed of water falling freely over " +
                        RoundTripText(kHighestRelief) +
                        " m, more than any land's relief, and the cell's water, m/s"),
            0, 2 * FreeFallSpeed(relief + depth),
            "twice the speed of water falling freely over the relief of today's elevation model's "
            "active cells, " +
                RoundTripText(relief) + " m, and the cell's water, m/s");
      });
  PutCellBlock(storage, cells, 1, [&](int r, int c, int, double v) { surface_storage_[r][c] = v; });
  const stack v = grids_->Stack(kSrVelocity);
  PutCellBlock(velocity, cells, kVelocityLevels,
               [&](int r, int c, int l, double value) { v[r][c][l] = value; });
  // The balance starts from the water the cells hold now.
  if (balance_) balance_->Start([&](int r, int c) { return surface_storage_[r][c]; });
}

[[noreturn]] static void Mismatch(diagnostics_log* diag, const storage_section_reader& in,
                                  const char* what, double expected, double stored) {
  *diag << "FATAL: error in storage file content reading " << what
        << ":\nvalue in actual control is:   " << expected
        << "\nbut value in storage file is: " << stored << "\nTavro throws..." << kEndEntry;
  in.RefuseMismatch(what, stored, expected);
}

void surfaceroutingclass::ReadStorageSection(const std::string& storage_file_name, int readgrid) {
  if (header_.flow_control == 0 || readgrid != 1) return;
  // The application writes every section into one file: the state is read
  // back from where it was written.
  const std::string name = storage_file_name.empty() ? config_.storage_file : storage_file_name;
  const std::string path = tavro::PrefixDirectory(input_directory_, name);
  const std::string cold = std::string(". This means that the actual model run will not "
                                       "initialize the flow travel time zones for direct runoff "
                                       "and interflow, as it was before version ") +
                           kSectionSince + ".";
  storage_section_reader in(diag_, path, kSection);
  if (!in.Open()) {
    *diag_ << "WARNING: error opening storage content file " << path << cold << kEndEntry;
    return;
  }
  if (!in.FindLineContaining(kSection)) {
    *diag_ << "WARNING: error looking for the section [" << kSection << "] in " << path
           << ": the file holds no such section" << in.MissingSectionHint() << cold << kEndEntry;
    return;
  }
  // Read into copies: a section that fails part-way changes nothing.
  flow_time_zones zones = zones_;
  runoff_table qdd = qdd_;
  runoff_table qii = qii_;
  const int T = TracerCount();
  const auto mismatch = [&](const std::string& what, double expected, double stored) {
    Mismatch(diag_, in, what.c_str(), expected, stored);
  };
  const int count = in.Int("the number of subbasins", 0);
  in.RestOfLine();
  if (count != zone_count_) mismatch("number of subbasins", zone_count_, count);
  const int tracers = in.Int("the number of tracers", 0);
  in.RestOfLine();
  if (tracers != T) mismatch("number of tracers", T, tracers);
  ReadFlowTimeZoneTables(in, zones, qdd, qii, mismatch, stored_runoff_bounds_);
  zones_.zoneFZT_QD = std::move(zones.zoneFZT_QD);
  zones_.zoneFZT_QI = std::move(zones.zoneFZT_QI);
  qdd_ = std::move(qdd);
  qii_ = std::move(qii);
  ReadCellSection(path);
}

}  // namespace tavro
