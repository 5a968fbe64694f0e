// unsatzonmodellklasse (see unsatzon.h): reading "[unsatzon_model]" with its
// subbasin table, "[heat_transfer]", "[unsatzon_tuning]" and "[permafrost]".
//
// The sections are positional: every value line is the value followed by
// free text, read with the one value reader of modelobject (a value that is
// missing or not wholly a number ends the run with 17).
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "core/ctlread.h"
#include "core/diaglog.h"
#include "core/errcodes.h"
#include "soil/unsatzon.h"

namespace tavro {

namespace {

// Description texts of the statistics lines ("name of the " X "statfiles in ").
constexpr const char* kStatisticsName[kUnsatzonStatistics] = {
    "QDRAIN", "GWSTAND", "GWN", "SB_1_", "SB_2_", "ROOT", "INFEX", "POND",
    "QD",     "QI",      "QB",  "Qg",    "GWIN",  "GWEX", "MACRO", "INFILT"};

// Name and write-code line descriptions of the grid and stack lines.
constexpr const char* kOutputName[kUnsatzonOutputs][2] = {
    {"name of the SB05-Grids in ", "Writegrid SB05-Grid in   "},
    {"name of the SB1_-Grids in ", "Writegrid SB1_-Grid in   "},
    {"name of the WURZ-Grids in ", "Writegrid WURZ-Grid in   "},
    {"name of the Theta_stacks in ", "Writecode Theta in "},
    {"name of the hh-stacks in ", "Writecode hh in "},
    {"name of the hgeo-stacks in ", "Writecode hgeo  in "},
    {"name of the q_unten-stacks in ", "Writecode qunten in "},
    {"name of the GWSTAND-Grids in ", "Writegrid GWSTAND-Grid in   "},
    {"name of the GWtheta-Grids in ", "Writegrid GWtheta-Grid in   "},
    {"name of the GWN-Grids in ", "Writegrid GWN-Grid in   "},
    {"name of the GWLEVEL-Grids in ", "Writegrid GWLEVEL-Grid in   "},
    {"name of the QDRAIN-Grids in ", "Writegrid QDRAIN-Grid in   "},
    {"name of the saturation grid in ", "Writegrid Satt-Merker in "},
    {"name of the infiltration excess grid in ", "Writegrid INFEX in "},
    {"name of the QD-Grids in ", "Writegrid QD-Grid in   "},
    {"name of the QI-Grids in ", "Writegrid QI-Grid in   "},
    {"name of the DELTAGW-Grids in ", "Writegrid DELTAGW-Grid in   "},
    {"name of the GWIN-Grids in ", "Writegrid GWIN-Grid in   "},
    {"name of the GWEX-Grids in ", "Writegrid GWEX-Grid in   "},
    {"name of the POND-Grids in ", "Writegrid POND-Grid in   "},
    {"name of the GWN-Uprise-Grids in ", "Writegrid GWN-Uprise-Grid in   "},
    {"name of the GWN-PERCOL-Grids in ", "Writegrid GWN-PERCOL-Grid in   "},
    {"name of MACROPORE-Infiltration-Grids for ", "Writegrid MACROPORE-Infiltration-Grid in   "},
    {"name of the IRRIG-Grids in ", "Writegrid IRRIG-Grid in   "}};

constexpr const char* kPointFileName[kUnsatzonPointFiles] = {
    "Name of the Qbottom-file in ",    "Name of the Theta-file in ",
    "Name of the hhyd-file in ",       "Name of the Otherdata file in ",
    "Name of the etr-detail file in ", "Name of the interflow file in "};

constexpr const char* kParameterRow[6] = {"kelsqd",   "kelsqi",        "channel network density",
                                          "kelsqlat", "QB-Red.Faktor", "SnowRunoff_fraction"};

constexpr const char kGroupHint[] =
    "\npossible error by using the same parameters\nfor groups of subbasins:\nat least the first "
    "AND the last subbasin code have\nto be specified with all their parameters like this:\n(if "
    "the smallest code is 1 and the largest code is 8)\n1\t8\n3\t3\n8\t8\n14\t14\n0.4\t0.4\n0.01"
    "\t0.01\n0.1\t0.1\n..\t..\nThen, to all subcatchments with zone-codes ranging from 1 to 7 "
    "the \nparameters of subbasin 1 will be assigned!";

constexpr const char kHeatParameterName[19][28] = {
    " dTModLowBoundBase ",  " dTModLapseRate ",   " dTModCDrySoil ",
    " dTModRhoDrySoil ",    " dTModLamDrySoil ",  " dTModKmin ",
    " dTModLamWat ",        " dTModLamIce ",      " dTModCWater ",
    " dTModCIce20 ",        " dTModCIce0 ",       " dTModLatHeat ",
    " dTModRhoWater ",      " dTModFactor ",      " dTModSEForStat ",
    " dTModShortestStep ",  " dTModLongestStep ", " dTModNFactorFreezing ",
    " dTModNFactorThawing "};

// The storage constants of runoff in minutes from hours; below 0.001 h
// (3.6 s) the store would empty within a fraction of any step: 0.06 min.
double StorageMinutes(double hours) { return hours >= 0.001 ? hours * 60 : 0.06; }

// kelsqlat is kept as its inverse; a negative value switches the baseflow's
// depth decay off (0), and 0 is kept as an infinite inverse (see
// BaseflowDepthFactor) so that the stored value reads back unchanged.
double InverseKelsqlat(double v) { return v >= 0 ? 1 / v : 0.0; }

[[noreturn]] void RefuseSubbasinTable(const subbasin_table_place& place, const std::string& what,
                                      bool extra_line = false) {
  if (place.diag)
    *place.diag << "FATAL: \n-----------------error------------\n"
                << what << place.module_name << kGroupHint << (extra_line ? "\n" : "") << kEndEntry;
  throw kErrSubbasinTable;
}

}  // namespace

subbasin_parameters ReadSubbasinTable(std::FILE* file, const zone_record* zones, int n,
                                      const int* code_index, int largest_code,
                                      const subbasin_table_place& place) {
  const std::size_t size = static_cast<std::size_t>(n) + 1;
  subbasin_parameters p;
  p.code.assign(size, 0);
  std::vector<int>& c = p.code;  // > 0 listed, -1 within a group, 0 not yet seen
  const auto code_of = [&](int z) { return static_cast<int>(zones[z].code); };

  // The code row: ascending codes ending with the largest one.
  int previous_zone = 1;
  bool zone1_from_second = false;  // the row began with the second zone
  for (int count = 1;; ++count) {
    const std::string word = ReadControlWord(file);
    long long k = 0;
    if (word.empty() ||
        ParseWholeInteger(word, -2147483647LL, 2147483647LL, k) != number_fault::kNone)
      RefuseSubbasinTable(place, "error reading code[" + std::to_string(count) + "] for ");
    const int z = k >= 1 && k <= largest_code ? code_index[k] : 0;
    if (z < 1 || z > n)
      RefuseSubbasinTable(place, "error! there is no code " + std::to_string(k) + " (from " +
                                     place.control_file_path + ") for a subbasin in ");
    // A code below one already listed would open a group backwards.
    if (count > 1 && z <= previous_zone)
      RefuseSubbasinTable(
          place, "error! the code " + std::to_string(k) + " (from " + place.control_file_path +
                     ") does not follow the codes before it in ascending order in ");
    c[static_cast<std::size_t>(z)] = static_cast<int>(k);
    if (count == 1 && z == 2) zone1_from_second = true;
    if (z > previous_zone + 1) {
      if (previous_zone == 1 && c[1] <= 0) c[1] = code_of(1);
      for (int u = previous_zone + 1; u < z; ++u) c[static_cast<std::size_t>(u)] = -1;
    }
    if (k == largest_code) break;
    previous_zone = z;
  }
  std::string rest;
  ReadRestOfLine(file, rest, 0);
  if (zone1_from_second && place.diag)
    *place.diag << "WARNING: the subbasin table of " << place.module_name << " ("
                << place.control_file_path << ") begins with the code " << c[2]
                << ", not with the smallest code " << code_of(1) << ": subbasin " << code_of(1)
                << " takes the parameters of code " << c[2] << kEndEntry;

  std::vector<double>* rows[6] = {&p.kelsqd,           &p.kelsqi, &p.flussdichte,
                                  &p.inverse_kelsqlat, &p.Q0,     &p.SnowRunoff_fraction};
  for (int row = 0; row < 6; ++row) {
    std::vector<double>& v = *rows[row];
    v.assign(size, 0.0);
    for (int z = 1; z <= n; ++z) {
      const std::size_t zi = static_cast<std::size_t>(z);
      if (c[zi] <= 0) {
        v[zi] = v[zi - 1];
        continue;
      }
      const std::string word = ReadControlWord(file);
      double value = 0;
      if (word.empty() || ParseWholeNumber(word, value) != number_fault::kNone)
        RefuseSubbasinTable(place,
                            std::string("error reading ") + kParameterRow[row] + "[" +
                                std::to_string(c[zi]) + "] for ",
                            row == 4);
      switch (row) {
        case 0:
        case 1:
          v[zi] = StorageMinutes(value);
          break;
        case 3:
          v[zi] = InverseKelsqlat(value);
          break;
        default:
          v[zi] = value;
      }
    }
    // Zone 1 of a row that began with the second zone: the first listed
    // values, so that it has a storage constant and a baseflow.
    if (zone1_from_second && n >= 2) v[1] = v[2];
    ReadRestOfLine(file, rest, 0);
  }
  for (int z = 1; z <= n; ++z) c[static_cast<std::size_t>(z)] = code_of(z);
  return p;
}

void ReadTuningLines(std::FILE* file, tuning_settings& tuning) {
  char buffer[1200];
  while (std::fgets(buffer, sizeof buffer, file)) {
    const char* line = buffer;
    while (*line == ' ' || *line == '\t') ++line;
    const char* newline = std::strchr(line, '\n');
    if (!newline || newline == line) break;
    const std::string text(line);
    double* target = nullptr;
    if (text.find("max_error") != std::string::npos)
      target = &tuning.max_error;
    else if (text.find("max_iterations") != std::string::npos)
      target = &tuning.max_iterations;
    if (!target) continue;
    const std::size_t eq = text.find('=');
    if (eq == std::string::npos) continue;
    std::istringstream in(text.substr(eq + 1));
    double value = 0;
    in >> value;
    *target = value;
  }
}

std::string SoilOptionsText(const soil_options& options) {
  std::string text;
  if (options.flow_times) text += "+ft,";
  if (options.irrigation) text += "+ir,";
  if (options.surface_water_interaction == 1) text += "+srf1";
  if (options.surface_water_interaction > 1) text += "+srf2,";
  if (options.drainage) text += "+dr,";
  if (options.clay) text += "+cl,";
  if (options.pond == 1) text += "+po,";
  return text;
}

// --- the module's sections ----------------------------------------------------------

void unsatzonmodellklasse::ReadModelSection() {
  unsatzon_section& s = section_;
  std::FILE* f = control_file_;
  ReadValue(f, "%d", &s.method, " methode of ", line_);
  ReadValue(f, "%d", &s.surface_water_interaction, " surface water interaction parameter of ",
            line_);
  ReadValue(f, "%d", &s.pond, " pond parameter of ", line_);
  ReadValue(f, "%d", &s.drainage, " drainage parameter of ", line_);
  ReadValue(f, "%d", &s.clay, " clay parameter ", line_);
  ReadValue(f, "%lf", &s.clay_ksat, " k_sat. for clay  ", line_);
  ReadValue(f, "%lf", &s.ini_gw_level, " ini_gw_level  ", line_);
  for (int i = 0; i < kUnsatzonStatistics; ++i) {
    const std::string description =
        std::string("name of the ") + kStatisticsName[i] + "statfiles in ";
    ReadValueWord(f, &s.statistics_file[static_cast<std::size_t>(i)], description.c_str());
    ReadValue(f, "%d", &s.statcode[static_cast<std::size_t>(i)], description.c_str(), line_);
  }
  for (int i = 0; i < kUnsatzonOutputs; ++i) {
    ReadValue(f, "%s", &s.grid_file[static_cast<std::size_t>(i)], kOutputName[i][0], line_);
    ReadValue(f, "%d", &s.writecode[static_cast<std::size_t>(i)], kOutputName[i][1], line_);
  }
  ReadTwoValues(f, "%d%d", &s.control_row, &s.control_column,
                "control_row/column for control point in ", line_);
  for (int i = 0; i < kUnsatzonPointFiles; ++i) {
    std::string& name = s.point_file[static_cast<std::size_t>(i)];
    ReadValue(f, "%s", &name, kPointFileName[i], line_);
    PrefixDirectory(output_directory_, name);
  }
  CheckControlPointAndMethod();

  subbasin_table_place place{diag_, module_name_, control_path_};
  subbasins_ =
      ReadSubbasinTable(f, zone_table_, zone_count_, zone_code_index_, largest_zone_code_, place);

  ReadValue(f, "%d", &s.readgrid, "read control parameter for storage grids for ", line_);
  readgrid_ = s.readgrid;
  ReadValue(f, "%s", &s.storage_file, "name of the storage content file ", line_);
  s.storage_file += "_" + std::to_string(ProcessNumber());
  if (s.method == 3) {
    ReadValue(f, "%lf", &s.min_dynamic_step, "minimum dynamic time step in secounds ", line_);
    ReadValueWord(f, &s.substeps_statistics, "name of the SUBSTEPSstatfiles in ");
    ReadValue(f, "%d", &s.substeps_statcode, "name of the SUBSTEPSstatfiles in ", line_);
    ReadValue(f, "%s", &s.substeps_grid, "name of SUBSTEPS-Grids for ", line_);
    ReadValue(f, "%d", &s.substeps_writecode, "Writegrid SUBSTEPS-Grid in   ", line_);
  }
}

void unsatzonmodellklasse::CheckControlPointAndMethod() {
  const unsatzon_section& s = section_;
  if (s.control_row < 0 || s.control_row > nrows_) {
    *diag_ << "FATAL: in modul " << module_name_ << ":\n"
           << "row index (" << s.control_row << ") for output-cell must be between " << 1 << " and "
           << nrows_ << " (Input as row col) or 0 0 " << kEndEntry;
    throw kErrControlRow;
  }
  if (s.control_column < 0 || s.control_column > ncols_) {
    *diag_ << "FATAL: in modul " << module_name_ << ":\n"
           << "column index (" << s.control_column << ") for output-cell must be between " << 1
           << " and " << ncols_ << " (Input as row col) " << kEndEntry;
    throw kErrControlColumn;
  }
  if (s.method != 2 && s.method != 3) {
    *diag_ << "FATAL: in modul " << module_name_ << ":\n"
           << "invalid method (" << s.method << ")\n"
           << "possible values are:\n 2 for Finite Differences with fixed timestep\n 3 "
           << "for Finite Differences with dynamically calculated timestep\n"
           << kEndEntry;
    throw kErrSoilMethod;
  }
}

void unsatzonmodellklasse::ReopenControlFile() {
  control_file_ = std::fopen(control_path_.c_str(), "rt");
  if (!control_file_) {
    *diag_ << "FATAL: error opening " << control_path_ << kEndEntry;
    throw kErrFileNotOpened;
  }
}

void unsatzonmodellklasse::ReadHeatSection() {
  ReopenControlFile();
  heat_settings& h = heat_;
  if (FindSection("[heat_transfer]", false)) {
    std::FILE* f = control_file_;
    ReadValue(f, "%d", &h.active, "", line_);
    // Any flag not above 0 is off: a negative flag reads nothing more, as 0.
    if (h.active > 0) {
      int unused = 0;
      ReadValue(f, "%d", &h.method, " method of heat transfer modelling ", line_);
      ReadValue(f, "%d", &unused, "", line_);
      ReadValue(f, "%d", &unused, "", line_);
      double* values[19] = {&h.dTModLowBoundBase,  &h.dTModLapseRate,   &h.dTModCDrySoil,
                            &h.dTModRhoDrySoil,    &h.dTModLamDrySoil,  &h.dTModKmin,
                            &h.dTModLamWat,        &h.dTModLamIce,      &h.dTModCWater,
                            &h.dTModCIce20,        &h.dTModCIce0,       &h.dTModLatHeat,
                            &h.dTModRhoWater,      &h.dTModFactor,      &h.dTModSEForStat,
                            &h.dTModShortestStep,  &h.dTModLongestStep, &h.dTModNFactorFreezing,
                            &h.dTModNFactorThawing};
      for (int i = 0; i < 19; ++i) ReadValue(f, "%lf", values[i], kHeatParameterName[i], line_);
      ReadValue(f, "%s", &h.temperature_point_file, "Name of the temperature-file in ", line_);
      PrefixDirectory(output_directory_, h.temperature_point_file);
      ReadValueWord(f, &h.thaw_statistics_file, "name of the temperstatfiles in ");
      ReadValue(f, "%d", &h.thaw_statcode, "name of the temperstatfiles in ", line_);
      ReadValue(f, "%s", &h.temperature_stack_file, "name of the temper-stacks in ", line_);
      ReadValue(f, "%d", &h.temperature_writecode, "Writecode temper in ", line_);
      ReadValue(f, "%s", &h.thaw_depth_file, "name of the thawdepth-grid (heat-tr.mod.) in ",
                line_);
      ReadValue(f, "%d", &h.thaw_depth_writecode, "Writecode thawdepth (heat-tr.mod.) in ", line_);
    } else {
      h.active = 0;
    }
  }
  CloseControlFile();
}

void unsatzonmodellklasse::ReadTuningSection() {
  ReopenControlFile();
  if (FindSection("[unsatzon_tuning]", false)) ReadTuningLines(control_file_, tuning_);
  CloseControlFile();
}

void unsatzonmodellklasse::ReadPermafrostSection() {
  if (heat_.active != 0) return;
  if (FindGrid("PermafrostThawDepth", true) == 0 || FindGrid("SnowFreeDaysGrid", true) == 0 ||
      FindGrid("ThawCoeffPermaFrost", true) == 0)
    return;
  permafrost_thaw_depth_ = Bound("PermafrostThawDepth", true);
  ReopenControlFile();
  FindSection("[permafrost]", true);
  std::FILE* f = control_file_;
  // The first four lines are the snow model's.
  int unused_int = 0;
  double unused_double = 0;
  std::string unused_name;
  ReadValue(f, "%d", &unused_int, "", line_);
  ReadValue(f, "%lf", &unused_double, "", line_);
  ReadValue(f, "%lf", &unused_double, "", line_);
  ReadValueWord(f, &unused_name, "");
  ReadValue(f, "%d", &unused_int, "", line_);
  ReadValue(f, "%lf", &permafrost_ksat_, "reduced k_sat (in m/s)", line_);
  permafrost_read_ = true;
  CloseControlFile();
}

}  // namespace tavro
