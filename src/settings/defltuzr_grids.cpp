// defaultini: the standard grids ("[zone_grid]", "[elevation_model]",
// "[standard_grids]"), the variable grids of "[variable_grids]", the model
// grid from the zone grid header, and the shared helpers of the grid steps.
//
// Input: the control file and the grid files it names (ASCII, binary single or
// double). Output: grid records 1 (zone grid), 2 (elevation model), 3.. (the
// standard grids in the order of their lines), then the variable grids. Units
// are those of the files; the grid measures in map units.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "core/diaglog.h"
#include "core/ctlread.h"
#include "core/errcodes.h"
#include "core/gridfile.h"
#include "core/gridnames.h"
#include "core/gridstore.h"
#include "core/sigguard.h"
#include "settings/defltuzr.h"
#include "settings/zoneregn.h"

namespace tavro {

namespace {

// The next line that holds more than white space, without its line end;
// false at the end of the file.
bool ReadDefinitionLine(std::FILE* file, std::string& line, long* start = nullptr) {
  for (long at = std::ftell(file); ReadControlLine(file, line); at = std::ftell(file))
    if (line.find_first_not_of(" \t\r\v\f") != std::string::npos) {
      if (start) *start = at;
      return true;
    }
  return false;
}

std::string Formatted(const char* format, int value) {
  char text[256];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

// ---------------------------------------------------------------------------
// Step 1: definitions

void defaultini::DefineGrid(int index, const standard_grid_definition& d) {
  grid_record& r = *Record(index);
  r.in_use = true;  // a defined grid owns its record from now on
  r.file_name = d.file_name;
  r.identifier = d.identifier.substr(0, 100);
  if (index < 3) return;  // zone grid and elevation model keep the record defaults
  r.fill_code = d.fill_code;
  r.read_code = d.read_code;
  r.default_value = d.default_value;
  r.statcode = d.statcode;
  if (d.output_name) {
    r.output_name = *d.output_name;
    r.output_name_owned = false;
  }
  if (d.stat_file_name) r.stat_file_name = *d.stat_file_name;
  r.period_count = d.period_count;
  r.period_unit = d.period_unit;
  r.read_position = d.read_position;
  r.persistent = d.persistent;
  r.hold_length = d.hold_length;
  r.periods_counted = 0;
  r.positions_counted = 0;
  r.last_subunit = 9999;
  r.hold_pending = false;
}

void defaultini::ReadStandardGrids() {
  standard_grids_.assign(3, standard_grid_definition{});
  const struct {
    const char* section;
    int index;
  } fixed[] = {{"[zone_grid]", 1}, {"[elevation_model]", 2}};
  for (const auto& f : fixed) {
    FindSection(f.section, true);
    standard_grid_definition& d = standard_grids_[f.index];
    ReadValue(control_file_, "%s", &d.file_name, " Name for ", line_a_);
    d.identifier = f.section;
    DefineGrid(f.index, d);
  }

  FindSection("[standard_grids]", true);
  int count = 0;
  ReadValue(control_file_, "%d", &count, "couner/number of grids ", line_a_);
  // A negative count would read no grid and write no land-use output.
  if (count < 0)
    RefuseValue(std::to_string(count), "couner/number of grids ", "is below 0");
  CheckCountFitsFile(control_file_, "[standard_grids]", "number of grids", count);
  grid_counter_ = count;
  standard_grids_.resize(static_cast<std::size_t>(count) + 3);

  // Every line is examined, so that all bad lines are reported at once.
  int bad_lines = 0;
  std::string line;
  std::vector<long> starts(static_cast<std::size_t>(count) + 3, -1);  // offset of each line
  for (int g = 1; g <= count; ++g) {
    standard_grid_definition& d = standard_grids_[g + 2];
    grid_line_result result;
    if (ReadDefinitionLine(control_file_, line, &starts[g + 2])) {
      result = ParseStandardGridLine(line, d);
      // A grid given twice would take the record of the first and leave a
      // later grid without one.
      bool duplicate = false;
      for (int earlier = 1; earlier < g && result.fault == grid_line_fault::kNone && !duplicate;
           ++earlier) {
        if (standard_grids_[earlier + 2].identifier != d.identifier) continue;
        *diag_ << "FATAL: error in control file " << control_path_
               << ", section [standard_grids]: the grid \"" << d.identifier
               << "\" is given twice, in "
               << ControlLineName(control_path_,
                                  ControlLineAt(control_file_, starts[earlier + 2]))
               << " and in "
               << ControlLineName(control_path_, ControlLineAt(control_file_, starts[g + 2]))
               << ": \"" << line << "\"" << kEndEntry;
        ++bad_lines;
        duplicate = true;
      }
      if (duplicate) continue;
    } else {
      line.clear();
      result.fault = grid_line_fault::kNoNameOrIdentifier;
    }
    for (const std::string& key : result.unknown_keys)
      *diag_ << "WARNING: "
             << ControlLineName(control_path_, ControlLineAt(control_file_, starts[g + 2]))
             << ", section [standard_grids], grid "
             << g << " (" << d.file_name << "): the key \"" << key
             << "\" is not known and is ignored (keys: fillcode, readcode, defaultValue, "
                "writecode, statcode, outname, statfile, periodicity, persistent)"
             << kEndEntry;
    std::string refused;
    switch (result.fault) {
      case grid_line_fault::kNone:
        // A grid filled with its default and no default given holds 0 on
        // every cell: as the table has it, but a cut line looks alike.
        if (d.read_code <= 0 && !result.has_default)
          *diag_ << "WARNING: "
                 << ControlLineName(control_path_, ControlLineAt(control_file_, starts[g + 2]))
                 << ", section [standard_grids], grid " << g << " (\"" << d.identifier
                 << "\"): readcode " << d.read_code
                 << " fills the grid with its defaultValue, which the line does not give: every "
                    "catchment cell holds 0"
                 << kEndEntry;
        DefineGrid(g + 2, d);
        continue;
      // One entry for each fault, at its line: what the line lacks, or
      // what of it was refused.
      case grid_line_fault::kNoNameOrIdentifier:
        refused = Formatted("error reading a grid name or identifier %d", g);
        break;
      case grid_line_fault::kNoFillcode:
        refused = Formatted("error reading the fillcode for standard grid %d (found neither in "
                            "old nor in new style standard grid definition)",
                            g);
        break;
      case grid_line_fault::kBadValue:
        refused = "error reading the value of \"" + result.key + "\" (\"" + result.value_text +
                  "\") for standard grid " + std::to_string(g);
        break;
      case grid_line_fault::kRepeatedKey:
        refused = "the key \"" + result.key + "\" is given more than once (only its first value "
                  "would count)";
        break;
      case grid_line_fault::kOutOfBounds:
        refused = "the value of \"" + result.key + "\" (" + result.value_text + ") lies beyond -" +
                  RoundTripText(kLargestGridDefault) + ".." + RoundTripText(kLargestGridDefault) +
                  ", which no grid value reaches";
        break;
    }
    if (starts[g + 2] >= 0)
      *diag_ << "FATAL: "
             << ControlLineName(control_path_, ControlLineAt(control_file_, starts[g + 2]))
             << ", section [standard_grids]: the line of standard grid " << g << ": \"" << line
             << "\": " << refused << kEndEntry;
    else
      *diag_ << "FATAL: " << ControlFilePlace(-1) << ": the control file ends before standard grid "
             << g << kEndEntry;
    ++bad_lines;
  }
  if (bad_lines > 0) throw kErrControlFile;
}

// ---------------------------------------------------------------------------
// Step 6: the model grid, the zone grid and "river_links"

void defaultini::ReadZoneGridHeader() {
  sigint_guard guard(sigint_after::kCtrlCHandler);
  std::string name = Record(1)->file_name;
  PrefixDirectory(input_directory_, name);
  open_file file(OpenInputFile(name, "rb"));
  if (!file) {
    *diag_ << "FATAL: error opening " << name << InputOpenFailure(name) << kEndEntry;
    throw kErrGridOpen;
  }
  unsigned char head[kDetectBytes];
  const std::size_t head_bytes = std::fread(head, 1, sizeof head, file.get());
  const grid_file_format format = DetectGridFormat(head, head_bytes);
  if (format == grid_file_format::kUnknown || format == grid_file_format::kGif) {
    *diag_ << "FATAL: could not recognise file format (ascii, double or double) for " << name
           << (format == grid_file_format::kGif
                   ? ": a GIF image carries no grid measures to set the model grid"
                   : GridKeyHint(head, head_bytes))
           << kEndEntry;
    throw kErrGridFormat;
  }
  std::fseek(file.get(), static_cast<long>(TextStart(head, head_bytes)), SEEK_SET);
  file_header_read header;
  ascii_number_scanner scanner(file.get());
  ReadFileHeader(file.get(), scanner, format, name, diag_, header);
  if (!file.Close()) {
    *diag_ << "FATAL: error closing grid " << name << kEndEntry;
    throw kErrGridClose;
  }
  // This header sets the model grid: a value no basin grid has would pass
  // every later grid (they all share it) and give absurd areas and flows.
  const double* values = header.values;
  bool sound = true;
  for (int k = 0; k < 6; ++k) {
    const std::string fault = ModelGridMeasureFault(k, values[k]);
    if (fault.empty()) continue;
    *diag_ << "FATAL: the zone grid " << name << ", " << HeaderPlace(header, k) << ": "
           << RoundTripText(values[k]) << " " << fault
           << "; its header sets the model grid that every grid must match" << kEndEntry;
    sound = false;
  }
  if (!sound) throw kErrGridFormat;
  // ReadFileHeader refused a count that is no whole number.
  SetGridMeasures(static_cast<int>(values[0]), static_cast<int>(values[1]), values[2], values[3],
                  values[4], values[5]);
}

void defaultini::ReadZoneGrid() {
  grid_record& zone = *Record(1);
  grid zones = nullptr;
  ReadGrid(zone.file_name, zones, kFillNone, true, true, zone.default_value, false);
  RegisterGrid(1, zone.file_name, zones, nullptr, 1, "[zone_grid]", 0, 1, nrows_);
  zone_grid_ = zones;

  // The region split counts river cells, so "river_links" is read now, and
  // without hole filling whatever its fill code.
  const int links = FindGrid(kGridRiverLinks, true);
  if (links < 3 || Record(links)->data) return;
  grid_record& record = *Record(links);
  grid data = nullptr;
  ReadGrid(record.file_name, data, kFillNone, true, true, record.default_value, true);
  RegisterGrid(links, record.file_name, data, nullptr, 1, record.identifier,
               standard_grids_[links].writecode, 1, nrows_);
}

// ---------------------------------------------------------------------------
// Step 8: the remaining standard grids and the variable grids

grid defaultini::ZoneMaskedGrid(double inside) {
  grid g = matrix(1, nrows_, 1, ncols_, nrows_);
  for (int r = 1; r <= nrows_; ++r)
    for (int c = 1; c <= ncols_; ++c) g[r][c] = zone_grid_[r][c] > nodata_value_ ? inside : nodata_value_;
  return g;
}

void defaultini::ReadRemainingStandardGrids() {
  for (int index = 2; index <= 2 + grid_counter_; ++index) {
    grid_record& record = *Record(index);
    // Records that other steps filled in between hold their grids already.
    if (!record.in_use || record.data || index >= static_cast<int>(standard_grids_.size()))
      continue;
    grid data = nullptr;
    if (record.read_code >= 1)
      ReadGrid(record.file_name, data, record.fill_code, true, true, record.default_value, true);
    else
      data = ZoneMaskedGrid(record.default_value);
    RegisterGrid(index, record.file_name, data, nullptr, 1, record.identifier,
                 standard_grids_[index].writecode, 1, nrows_);
    if (index == 2) CheckElevationModel(record.file_name, data);
    if (!record.persistent) {
      record.saved_copy = matrix(1, nrows_, 1, ncols_, nrows_);
      for (int r = 1; r <= nrows_; ++r)
        std::memcpy(record.saved_copy[r] + 1, data[r] + 1, sizeof(double) * ncols_);
    }
  }
}

// Every catchment cell should have an elevation: the lapse rates of the
// interpolation, the radiation geometry and the fixpoint days of the land
// use take the nodata value for a height of -9999 m. The elevation model is
// read without hole filling (a hole is the file's own), and a hole is
// allowed (slope and aspect are filled around it), so one WARNING names the
// cells. A value no terrain has, below the deepest trench or above the
// highest peak (another program's nodata marker such as -1e30, or the
// file's own nodata value when it is not the model's), would put the cell a
// world away from its neighbours: it is refused, the first cells named.
void defaultini::CheckElevationModel(const std::string& file_name, grid elevation) {
  constexpr int kCellsNamed = 10;
  constexpr double kLowest = -11000;  // m, below the deepest ocean trench
  constexpr double kHighest = 9000;   // m, above the highest peak
  long holes = 0;
  long beyond = 0;
  std::string named_holes;
  std::string named_beyond;
  const auto name = [](long count, std::string& list, int r, int c, const std::string& value) {
    if (count > kCellsNamed) return;
    list += (count > 1 ? "; " : "") + std::string("row ") + std::to_string(r) + ", column " +
            std::to_string(c) + value;
  };
  for (int r = 1; r <= nrows_; ++r)
    for (int c = 1; c <= ncols_; ++c) {
      if (!(zone_grid_[r][c] > nodata_value_)) continue;
      const double z = elevation[r][c];
      if (z == nodata_value_)
        name(++holes, named_holes, r, c, "");
      else if (!(z >= kLowest && z <= kHighest))
        name(++beyond, named_beyond, r, c, ": " + RoundTripText(z));
    }
  const std::string path = tavro::PrefixDirectory(input_directory_, file_name);
  const auto cells = [](long count) { return count == 1 ? " cell" : " cells"; };
  if (beyond > 0) {
    *diag_ << "FATAL: the elevation model " << path << " holds on " << beyond << cells(beyond)
           << " of the catchment an elevation no terrain has, outside "
           << RoundTripText(kLowest) << ".." << RoundTripText(kHighest) << " m ("
           << named_beyond << (beyond > kCellsNamed ? "; ..." : "")
           << "; rows and columns count from 1 at the top left); a missing elevation is written "
              "as the nodata value "
           << RoundTripText(nodata_value_) << kEndEntry;
    throw kErrGridFormat;
  }
  if (holes == 0) return;
  *diag_ << "WARNING: the elevation model " << path << " holds its nodata value "
         << RoundTripText(nodata_value_) << " on " << holes << cells(holes)
         << " of the catchment (" << named_holes << (holes > kCellsNamed ? "; ..." : "")
         << "; rows and columns count from 1 at the top left): wherever an elevation is used "
            "(lapse rates, radiation, the land use's fixpoint days) these cells lie "
         << RoundTripText(-nodata_value_) << " m below sea level; fill the holes of the file"
         << kEndEntry;
}

int defaultini::ReadVariableGrids() {
  OpenControlFile("error opening ");
  FindSection("[variable_grids]", true);
  int count = 0;
  ReadValue(control_file_, "%d", &count, " number of variable grids ", line_a_);
  variable_grid_count_ = std::max(count, 0);
  variable_read_flags_.assign(static_cast<std::size_t>(variable_grid_count_) + 1, 0);
  if (count > 0) {
    first_variable_index_ = store_->FirstFreeIndex();
    if (first_variable_index_ >= kGridStoreSize) {
      *diag_ << "FATAL: no free grid found in memory (an Position " << kGridStoreSize << ")\n"
             << kEndEntry;
      CloseControlFile();
      throw kErrGridStoreFull;
    }
  }
  std::string line;
  for (int g = 1; g <= count; ++g) {
    variable_grid_definition d;
    long start = -1;
    if (!ReadDefinitionLine(control_file_, line, &start) || !ParseVariableGridLine(line, d))
      ThrowControlFileError("file name, identifier, fillcode and default value of variable grid " +
                                std::to_string(g),
                            module_name_);
    if (!(std::fabs(d.default_value) <= kLargestGridDefault)) {
      // The default is the third word behind the file name (which may be
      // quoted and hold blanks).
      std::size_t name_end = 0;
      FirstWord(line, name_end);
      std::istringstream words(line.substr(name_end));
      std::string word;
      for (int k = 0; k < 3; ++k) words >> word;
      value_offset_ = start;
      const std::string bound = RoundTripText(kLargestGridDefault);
      RefuseValue(word, ("default value of variable grid " + std::to_string(g)).c_str(),
                  "lies beyond -" + bound + ".." + bound + ", which no grid value reaches");
    }
    int writecode = 0;
    int& read_flag = variable_read_flags_[g];
    ReadValue(control_file_, "%d", &writecode, "Writegrid for a variable grid ", line_a_);
    ReadValue(control_file_, "%d", &read_flag, "Readgrid for a variable grid ", line_a_);

    const int index = first_variable_index_ + g - 1;
    grid data = nullptr;
    if (read_flag == 1)
      ReadGrid(d.file_name, data, d.fill_code, true, true, 0.0, true);
    else
      data = ZoneMaskedGrid(d.default_value);
    RegisterGrid(index, d.file_name, data, nullptr, 1, d.identifier, writecode, 1, nrows_);
    // Counted at once: a later grid's refusal leaves this one to the release.
    ++grid_counter_;
    // A variable grid carries its values from step to step and is read back
    // with its readgrid 1: its file is a restart's state.
    MarkRestartState(index);
    if (d.identifier == "soil_storage") soil_storage_grid_ = data;
  }
  CloseControlFile();
  return variable_grid_count_;
}

// Writing the current values of a grid under its plain output name would
// overwrite the very file it was read from when output and input directory
// coincide: say so while the input is still intact.
void defaultini::WarnOutputOverwritesInput() {
  for (int index = 3; index <= 2 + grid_counter_ && index < kGridStoreSize; ++index) {
    const grid_record& record = *Record(index);
    if (!record.in_use || !record.data || record.current_output_code == 0) continue;
    const bool standard = index < static_cast<int>(standard_grids_.size());
    const int variable = index - first_variable_index_ + 1;
    const bool read_from_file =
        standard ? record.read_code >= 1
                 : (variable >= 1 && variable <= variable_grid_count_ &&
                    variable_read_flags_[variable] == 1);
    if (!read_from_file) continue;
    std::string input = record.file_name;
    std::string output = record.output_name;
    PrefixDirectory(input_directory_, input);
    PrefixDirectory(output_directory_, output);
    if (!IsSameFile(input, output)) continue;
    *diag_ << "WARNING: the grid " << record.identifier << " is read from " << input
           << " and its current values (writecode digit " << record.current_output_code
           << ") are written to " << output
           << ", the same file: the input file will be overwritten during the run" << kEndEntry;
  }
}

double defaultini::GetGridMaximum(int index) {
  const grid_record* record = Record(index);
  double maximum = nodata_value_;
  if (!record || !record->data || !column_ranges_) return maximum;
  for (int r = first_row_; r <= last_row_; ++r)
    for (int c = column_ranges_[r].first; c <= column_ranges_[r].last; ++c)
      maximum = std::max(maximum, record->data[r][c]);
  return maximum;
}

double defaultini::GetMaxElevation() { return max_elevation_; }

// ---------------------------------------------------------------------------
// Shared helpers of the grid steps

grid defaultini::AddWorkGrid(int index, const std::string& file_name, const char* identifier,
                             double initial) {
  grid g = matrix(1, nrows_, 1, ncols_, nrows_);
  if (initial != 0)
    for (int r = 1; r <= nrows_; ++r)
      for (int c = 1; c <= ncols_; ++c) g[r][c] = initial;
  RegisterGrid(index, file_name, g, nullptr, 1, identifier, 0, 1, nrows_);
  ++grid_counter_;
  return g;
}

stack defaultini::AddTableStack(int index, const std::string& name, long last_level, int levels,
                               int writecode) {
  grid g = matrix(1, nrows_, 1, ncols_, nrows_);
  stack s = AllocateMatrix3D(1, nrows_, 1, ncols_, last_level, nrows_);
  RegisterGrid(index, name, g, s, levels, name, writecode, 1, nrows_);
  ++grid_counter_;
  return s;
}

void defaultini::WriteOnce(int index) {
  grid_record& record = *Record(index);
  const int code = record.current_output_code;
  record.current_output_code = 1;
  WriteGridOutput(index, 1, 0);
  record.current_output_code = code;
}

void defaultini::ReleaseGridState() {
  for (int index = 1; index <= 2 + grid_counter_ && index < kGridStoreSize; ++index) {
    grid_record* record = Record(index);
    if (!record) break;
    if (record->saved_copy) FreeMatrix(record->saved_copy, 1, nrows_, 1, ncols_);
    record->saved_copy = nullptr;
  }
  // "MPIHelper" rows are wider than grid rows.
  if (mpi_helper_index_ > 0 && Record(mpi_helper_index_)->data) {
    FreeMatrix(Record(mpi_helper_index_)->data, 1, nrows_, 1, HelperRowEntries(ncols_) - 1);
    Record(mpi_helper_index_)->data = nullptr;
  }
  mpi_helper_index_ = 0;
  mpi_regions_ = mpi_helper_ = mpi_halo_ = nullptr;
  zone_table_store_.clear();
  zone_index_store_.clear();
  column_range_store_.clear();
  region_table_store_.clear();
  region_index_store_.clear();
  region_cell_count_store_.clear();
  zone_table_ = region_table_ = nullptr;
  zone_code_index_ = region_code_index_ = nullptr;
  column_ranges_ = nullptr;
  region_cell_counts_ = nullptr;
  for (grid& g : region_grid_) g = nullptr;
}

}  // namespace tavro
