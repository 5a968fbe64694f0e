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
  WriteFlowTimeZoneTables(f, zones_, qdd_, qii_);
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
                       [this](int r, int c) { return IsActive(r, c); }};
}

void surfaceroutingclass::ReadCellSection(const std::string& path) {
  storage_section_reader in(diag_, path, kCellSection);
  if (!in.OpenSectionOrWarn(": the cells of surface routing start dry and at rest")) return;
  const storage_cells cells = ActiveCells();
  const std::vector<double> storage = ReadCellBlock(in, kStorageLabel, cells, 1, NotBelow(0));
  const std::vector<double> velocity =
      ReadCellBlock(in, kVelocityLabel, cells, kVelocityLevels, kAnyFinite);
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
    *diag_ << "WARNING: error locking for the section [" << kSection << "] in " << path << cold
           << kEndEntry;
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
