// unsatzonmodellklasse (see unsatzon.h): the section "[unsatzon_model]" of
// the storage content file — the subbasin parameters the runoff was
// computed with (for comparison only), every flow-time zone of every tracer
// and subbasin, and the outflows QDd and QIi of the two linear storages.
// The soil state itself travels in the saved grids and stacks.
//
// Format, one item a line, each ending in a comment the reader skips:
//   [unsatzon_model]
//   n (number of subasins)
//   code<TAB>... (code)
//   six parameter lines, "%g" per subbasin (kelsqd and kelsqi in minutes)
//   T (number of tracers)
//   per tracer i = 0..T: "i (0=runoff, 1...9 = tracers)", then per
//   subbasin "s maxzeit (zone s and maxzeit)", per zone one QD and one QI
//   line of five fields (n, sx, zonenwert, rel, RelCellSum), then QDd and
//   QIi; an empty line ends the section.
// Zone fields, QDd and QIi are written in their shortest exact form, so a
// run restarted from the file continues exactly as an unbroken one; older
// files with six significant digits read the same way. A value the state
// cannot hold (not finite, a negative storage outflow or zone sum, a count
// beyond an int, water beyond what the subbasin's soils and the world's
// record rain can give: StoredRunoffBounds in unsatzon_zones.h) ends the
// set-up with 71, naming file, line, value and bound.
//
// "[soil_tracer_concentrations]" (with tracers only) holds each tracer's
// concentration grid as the last step left it: irrigation from groundwater
// and the baseflow take their tracer from it in the next step, and the
// step end sets it otherwise than the set-up would from the restored
// stacks. Format: "T (tracers)", then per tracer t a per-cell block
// (storefile.h) "concstor_tracer_<t>_unsatzon_model" of the soil cells,
// then an empty line. A file without it (an older version) gives one
// WARNING and the set-up's values; a concentration below 0 (but for the
// transport's round-off, kTracerRoundOff) or above kMostConcentration is
// refused (71).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/gridfile.h"
#include "core/diaglog.h"
#include "core/storefile.h"
#include "core/zonestat.h"
#include "soil/unsatzon.h"
#include "tables/soiltab.h"

namespace tavro {

namespace {

constexpr const char* kTracerSection = "soil_tracer_concentrations";

std::string ConcentrationLabel(std::size_t tracer) {
  return "concstor_tracer_" + std::to_string(tracer) + "_unsatzon_model";
}

}  // namespace

void unsatzonmodellklasse::ReportStorageMismatch(const storage_section_reader& in,
                                                 const std::string& label, double control,
                                                 double stored, const std::string& what) {
  *diag_ << "FATAL: error in storage file content reading " << label
         << ":\nvalue in actual control is:   " << control
         << "\nbut value in storage file is: " << stored << "\nTavro throws..." << kEndEntry;
  in.RefuseMismatch(what.empty() ? label : what, stored, control);
}

// A stored a matches the control value b within 1e-5 of a; a stored 0 only
// an exact 0.
void unsatzonmodellklasse::CheckStoredValue(storage_section_reader& in, double control,
                                            const char* label, int subbasin) {
  // "m" is the label the section has always given kelsqd.
  const std::string what = (std::strcmp(label, "m") == 0 ? std::string("kelsqd") : label) +
                           " of subbasin " + std::to_string(subbasin);
  const double stored = in.NumberIn(what, in.Label(), kAnyFinite);
  const bool differs =
      stored != 0 ? std::fabs((stored - control) / stored) > 1e-5 : control != 0;
  if (differs) ReportStorageMismatch(in, label, control, stored, what);
}

void unsatzonmodellklasse::ReadStorageSection(const std::string& storage_file_name, int readgrid) {
  if (header_.flow_control == 0 || readgrid != 1 || storage_file_name.empty()) return;
  const std::string name = tavro::PrefixDirectory(input_directory_, storage_file_name);
  storage_section_reader in(diag_, name, "unsatzon_model");
  if (!in.Open()) {
    *diag_ << "FATAL: error opening storage content file " << name << InputOpenFailure(name)
           << kEndEntry;
    throw kErrStorageFileOpen;
  }
  if (!in.FindLineContaining("unsatzon_model")) {
    *diag_ << "FATAL: error looking for the section [unsatzon_model] in " << name
           << ": the file holds no such section" << in.MissingSectionHint() << kEndEntry;
    throw kErrStorageContent;
  }
  // Loaded into copies: a section that fails part-way leaves nothing half-read.
  flow_time_zones zones = zones_;
  runoff_table QDd = runoff_[kRunoffQDd];
  runoff_table QIi = runoff_[kRunoffQIi];
  const int n = zone_count_;
  const int count = in.Int("the number of subbasins", 0);
  if (count != n) ReportStorageMismatch(in, "number of subbasins", n, count);
  in.RestOfLine();
  for (int s = 1; s <= n; ++s) {
    const int control = static_cast<int>(zone_table_[s].code);
    const int code = in.Int("the code of subbasin " + std::to_string(s));
    if (code != control)
      ReportStorageMismatch(in, "subbasin code", control, code,
                            "the code of subbasin " + std::to_string(s));
  }
  in.RestOfLine();
  const std::vector<double>* rows[6] = {&subbasins_.kelsqd,      &subbasins_.kelsqi,
                                        &subbasins_.flussdichte, &subbasins_.inverse_kelsqlat,
                                        &subbasins_.Q0,          &subbasins_.SnowRunoff_fraction};
  const char* labels[6] = {"m", "kelsqi", "flussdichte", "kelsqlat", "Q0", "SR_Anteil"};
  for (int row = 0; row < 6; ++row) {
    for (int s = 1; s <= n; ++s)
      CheckStoredValue(in, (*rows[row])[static_cast<std::size_t>(s)], labels[row], s);
    in.RestOfLine();
  }
  const int tracers = static_cast<int>(zones.zoneFZT_QD.size()) - 1;
  const int stored_tracers = in.Int("the number of tracers", 0);
  if (stored_tracers != tracers)
    ReportStorageMismatch(in, "number of tracers", tracers, stored_tracers);
  in.RestOfLine();
  ReadFlowTimeZoneTables(
      in, zones, QDd, QIi,
      [&](const std::string& label, double control, double stored) {
        ReportStorageMismatch(in, label, control, stored);
      },
      StoredRunoffBounds(routed_by_surface_routing_));
  zones_ = std::move(zones);
  runoff_[kRunoffQDd] = std::move(QDd);
  runoff_[kRunoffQIi] = std::move(QIi);
  for (int a : {kRunoffQDd, kRunoffQIi})
    for (std::size_t t = 0; t < runoff_[a].size(); ++t) runoff_pointers_[a][t] = runoff_[a][t].data();
  ReadTracerConcentrations(name);
}

std::vector<stored_runoff_bounds> unsatzonmodellklasse::StoredRunoffBounds(bool routed) const {
  // Off, or without its soils yet: nothing to hold the storages to.
  if (header_.flow_control == 0 || !state_ || !soil_types_ || layers_ < 1) return {};
  const std::size_t n = static_cast<std::size_t>(zone_count_) + 1;
  // The deepest column any soil table gives these layers: each as thick as
  // a table may make it, full of water.
  const double any_soil_mm = layers_ * kThickestSoilLayer * 1000;
  std::vector<double> column(n, 0.0), weight(n, 0.0), ponding(n, 0.0);
  for (int r = first_row_; r <= last_row_; ++r)
    for (int c = column_ranges_[r].first; c <= column_ranges_[r].last; ++c) {
      if (!IsOwnCell(r, c)) continue;
      const std::size_t s = static_cast<std::size_t>(zone_code_index_[ZoneCodeOf(zone_grid_[r][c])]);
      // The booking weighs a cell by its area factor, the water count by 1.
      weight[s] += std::max(1.0, RelativeAreaFactor(rel_cell_area_, nrows_, ncols_, r, c,
                                                    nodata_value_));
      if (!IsSoilCell(r, c)) continue;
      const soil_entry& soil = SoilOf(r, c);
      double mm = 0;
      for (int k = 1; k <= layers_; ++k)
        mm += soil.layers[static_cast<std::size_t>(k)].theta_sat *
              soil.thickness[static_cast<std::size_t>(k)] * 1000;
      const double pond = max_ponding_ && max_ponding_[r][c] > 0 ? max_ponding_[r][c] : 0.0;
      column[s] = std::max(column[s], mm + pond);
      ponding[s] = std::max(ponding[s], pond);
    }
  // Water beyond what today's soils hold was left by a run of another soil
  // table (or soil type grid): warned about. Only water beyond what any
  // soil table can give is refused.
  std::vector<stored_runoff_bounds> bounds(n);
  for (std::size_t s = 1; s < n; ++s) {
    const auto of_column = [&](double mm, const std::string& text) {
      return tavro::StoredRunoffBounds(mm, weight[s], sub_steps_, header_.time_step,
                                       subbasins_.kelsqd[s], subbasins_.kelsqi[s], routed, text);
    };
    bounds[s] = WithTodaysSoils(
        of_column(std::max(column[s], any_soil_mm + ponding[s]),
                  "the deepest column any soil table gives " + std::to_string(layers_) +
                      " layers (each " + RoundTripText(kThickestSoilLayer) +
                      " m thick, full of water, with the subbasin's ponding)"),
        of_column(column[s], "the subbasin's deepest soil column"));
  }
  return bounds;
}

storage_cells unsatzonmodellklasse::TracerCells() const {
  return storage_cells{first_row_, last_row_, column_ranges_, ncols_,
                       [this](int r, int c) { return IsSoilCell(r, c); }, nodata_value_};
}

void unsatzonmodellklasse::ReadTracerConcentrations(const std::string& path) {
  const std::size_t tracers = soil_tracers_.empty() ? 0 : soil_tracers_.size() - 1;
  if (tracers == 0) return;
  storage_section_reader in(diag_, path, kTracerSection);
  if (!in.OpenSectionOrWarn(": the tracer concentrations that irrigation and baseflow take "
                            "start from those of the groundwater layer"))
    return;
  const int stored = in.Int("the number of tracers", 0);
  if (stored != static_cast<int>(tracers))
    in.Refuse("the number of tracers", std::to_string(stored),
              "differs from this run's " + std::to_string(tracers));
  in.RestOfLine();
  // Everything is read before anything is put in.
  const storage_cells cells = TracerCells();
  std::vector<std::vector<double>> values(tracers + 1);
  for (std::size_t t = 1; t <= tracers; ++t)
    values[t] = ReadCellBlock(in, ConcentrationLabel(t), cells, 1,
                              ConcentrationRange(-kTracerRoundOff));
  for (std::size_t t = 1; t <= tracers; ++t) {
    const grid concentration = soil_tracers_[t].concentration;
    PutCellBlock(values[t], cells, 1,
                 [&](int r, int c, int, double v) { concentration[r][c] = v; });
  }
}

std::string unsatzonmodellklasse::WriteTracerConcentrations(std::FILE* file) const {
  const std::size_t tracers = soil_tracers_.empty() ? 0 : soil_tracers_.size() - 1;
  if (tracers == 0) return {};
  std::fprintf(file, "[%s]\n%zu (tracers)\n", kTracerSection, tracers);
  const storage_cells cells = TracerCells();
  std::string beyond;
  for (std::size_t t = 1; t <= tracers; ++t) {
    const grid concentration = soil_tracers_[t].concentration;
    WriteCellBlock(file, ConcentrationLabel(t),
                   "concentration taken by irrigation from groundwater and by the baseflow",
                   cells, 1, [&](int r, int c, int) {
                     const double v = concentration[r][c];
                     if (beyond.empty() && v > kMostConcentration)
                       beyond = ConcentrationLabel(t) + " " + RoundTripText(v) + " at row " +
                                std::to_string(r) + ", column " + std::to_string(c);
                     return v;
                   });
  }
  std::fprintf(file, "\n");
  return beyond;
}

void unsatzonmodellklasse::WriteStorageSection(std::FILE* file) {
  if (header_.flow_control == 0 || !file || zones_.maxzeit.empty()) return;
  const int n = zone_count_;
  std::fprintf(file, "[unsatzon_model]\n%d (number of subasins)\n", n);
  for (int s = 1; s <= n; ++s) std::fprintf(file, "%.0f\t", zone_table_[s].code);
  std::fprintf(file, "(code)\n");
  const std::vector<double>* rows[6] = {&subbasins_.kelsqd,          &subbasins_.kelsqi,
                                        &subbasins_.flussdichte,     &subbasins_.inverse_kelsqlat,
                                        &subbasins_.Q0,              &subbasins_.SnowRunoff_fraction};
  const char* labels[6] = {
      "(kelsqd in min)\n", "(kelsqi in min)\n", "(drainage density)\n",
      "(inverse recession constant for baseflow [needed when using no groundwater model])\n",
      "(max. baseflow [needed when using no groundwater model])\n",
      "(surface runoff fraction of snowmelt)\n"};
  for (int row = 0; row < 6; ++row) {
    for (int s = 1; s <= n; ++s) {
      std::fprintf(file, "%g ", (*rows[row])[static_cast<std::size_t>(s)]);
    }
    std::fputs(labels[row], file);
  }
  const int tracers = static_cast<int>(zones_.zoneFZT_QD.size()) - 1;
  std::fprintf(file, "%d (number of tracers)\n", tracers);
  std::string beyond =
      WriteFlowTimeZoneTables(file, zones_, runoff_[kRunoffQDd], runoff_[kRunoffQIi]);
  std::fprintf(file, "\n");
  const std::string grid = WriteTracerConcentrations(file);
  if (beyond.empty()) beyond = grid;
  WarnConcentrationBeyond(*diag_, module_name_, beyond);
}

}  // namespace tavro
