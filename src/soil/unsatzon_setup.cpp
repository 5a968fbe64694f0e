// unsatzonmodellklasse (see unsatzon.h): reading "[unsatzon_model]" with its
// subbasin table, "[heat_transfer]", "[unsatzon_tuning]" and "[permafrost]".
//
// The sections are positional: every line holds exactly its values, then
// free text, read with the one line reader of modelobject (a value missing,
// one too many or not wholly a number of its kind, and a line too many at a
// section's end, end the run with 17; the subbasin table's faults with 10).
// Physical parameters have bounds (docs/parameter-bounds.md): every value
// outside is named before the run stops.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/ctlread.h"
#include "core/diaglog.h"
#include "core/errcodes.h"
#include "core/gridnames.h"
#include "core/gridstore.h"
#include "core/storefile.h"
#include "core/teilmod.h"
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

// kelsqlat (m) is kept as its inverse; a negative value switches the
// baseflow's depth decay off (0). A kelsqlat of 0 has no inverse and is
// refused when the table is read (see SubbasinBound).
double InverseKelsqlat(double v) { return v >= 0 ? 1 / v : 0.0; }

// The values a parameter row may hold, and why (for the message). kelsqd
// and kelsqi below 0.001 h stand for 0.06 min; a kelsqlat below 0 switches
// the depth decay off. QB-Red.Faktor is the baseflow of a step (mm) with the
// table at the surface: baseflow drains the water that seeps down, and no
// more reaches a column than the rain brings, so its bound is twice the
// envelope of the world's record rainfalls over the step (the bound of the
// stored runoff, unsatzon_zones.h).
struct row_bound {
  double low;
  double high;
  bool negative_allowed;  // any value below 0 passes too
  std::string text;
};

row_bound RowBound(int row, double step_minutes) {
  switch (row) {
    case 0:
    case 1:
      return {0, 1e6, false,
              "must be at least 0 h and at most 1e+06 h (a storage constant is a time: below "
              "0.001 h it stands for 0.06 min, and no runoff storage holds its water for more "
              "than a century)"};
    case 2:
      return {0, 1e3, false,
              "must be at least 0 and at most 1000 (channel length per area: a layer's interflow "
              "is its conductivity times its thickness, this density and the slope, so below 0 "
              "the channels would feed the soil)"};
    case 3:
      return {0.001, 1e6, true,
              "must be at least 0.001 m and at most 1e+06 m (the depth over which baseflow "
              "decays), or below 0 to switch the decay off"};
    case 4: {
      // To 0.1 mm, as the message writes it.
      const double high = std::round(2 * RecordRainMm(step_minutes / 60) * 10) / 10;
      return {0, high, false,
              "must be at least 0 and at most " + RoundTripText(high) +
                  " mm per step of " + RoundTripText(step_minutes) +
                  " min (the largest baseflow of a step, with the table at the surface: "
                  "baseflow drains the water that seeps down, and no more reaches a column than "
                  "twice the world's record rain over the step, 2 x 422 T^0.475 mm for T hours)"};
    }
    default:
      return {0, 1, false, "must be at least 0 and at most 1 (a fraction of the snowmelt)"};
  }
}

bool WithinRowBound(const row_bound& b, double v) {
  return (b.negative_allowed && v < 0) || (v >= b.low && v <= b.high);
}

// The rows of the subbasin table line by line. A row may go on over line
// ends while its lines hold values only (codes and values are separated by
// white space, line ends included); behind a row's last value its line
// holds nothing or free text ("kelsqd, h"), never a further number: a value
// too many, or a row that is missing or repeated, shows there.
class subbasin_rows {
 public:
  subbasin_rows(std::FILE* file, const subbasin_table_place& place) : file_(file), place_(place) {}

  // Starts a row on the next line that holds a word; false at the end of
  // the file or at a section line.
  bool StartRow() {
    next_ = 0;
    return ReadWordLine(file_, line_) && !IsSectionLine(line_);
  }
  // The row's next word, from the next line when this one is used up; empty
  // when the file or the section ends.
  std::string NextWord() {
    if (next_ >= line_.words.size() && !StartRow()) return std::string();
    return line_.words[next_++];
  }
  // After a row's last value: the rest of its line must be free text.
  std::string FurtherNumber() const {
    return next_ < line_.words.size() && IsNumberWord(line_.words[next_]) ? line_.words[next_]
                                                                          : std::string();
  }
  // "control file F, line N (...): \"text\"" of the line read last.
  std::string Where() const {
    if (line_.offset < 0) return ControlLineName(place_.control_file_path, -1) + ": the file ends";
    return ControlLineName(place_.control_file_path, ControlLineAt(file_, line_.offset)) +
           ", section [" + place_.module_name + "]: \"" + line_.text + "\"";
  }

 private:
  std::FILE* file_;
  const subbasin_table_place& place_;
  control_line line_;
  std::size_t next_ = 0;
};

// The table's own entry (what + module name + hint), then where it stands.
[[noreturn]] void RefuseSubbasinTable(const subbasin_table_place& place, const std::string& what,
                                      const subbasin_rows& rows, bool extra_line = false,
                                      const std::string& hint = std::string()) {
  if (place.diag) {
    *place.diag << "FATAL: \n-----------------error------------\n"
                << what << place.module_name << kGroupHint << (extra_line ? "\n" : "") << kEndEntry;
    *place.diag << "FATAL: " << rows.Where() << (hint.empty() ? "" : ": " + hint) << kEndEntry;
  }
  throw kErrSubbasinTable;
}

// What the zone grid holds, for a code row that fails before its largest
// code: the grid's codes, where the largest stands and what the row listed.
std::string CodeRowHint(const subbasin_table_place& place, const zone_record* zones, int n,
                        const std::vector<int>& listed) {
  std::string codes;
  for (int z = 1; z <= n && z <= 20; ++z)
    codes += (z > 1 ? ", " : "") + std::to_string(static_cast<int>(zones[z].code));
  if (n > 20) codes += ", ...";
  const int largest = static_cast<int>(zones[n].code);
  std::string text = "the zone grid " + place.zone_grid_file + " holds the codes " + codes;
  for (int r = 1; place.zone_grid && r <= place.nrows; ++r) {
    const double* row = place.zone_grid[r];
    int c = 1;
    while (row && c <= place.ncols && !(row[c] >= 0 && ZoneCodeOf(row[c]) == largest)) ++c;
    if (!row || c > place.ncols) continue;
    text += " (the largest, " + std::to_string(largest) + ", at row " + std::to_string(r) +
            ", column " + std::to_string(c) + ")";
    break;
  }
  text += "; the code row of the subbasin table ";
  if (listed.empty()) {
    text += "lists none of them";
  } else {
    text += "lists ";
    for (std::size_t i = 0; i < listed.size(); ++i)
      text += (i == 0 ? "" : ", ") + std::to_string(listed[i]);
    text += " before it fails";
  }
  return text + ": it must list codes of the zone grid in rising order and end with the largest, " +
         std::to_string(largest) +
         " (a zone between two listed codes takes the parameters of the lower)";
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
  subbasin_rows rows(file, place);

  // The code row: ascending codes ending with the largest one. A row that
  // fails on its way there shows the zone grid's codes, where its largest
  // stands and what the row listed.
  int previous_zone = 1;
  bool zone1_from_second = false;  // the row began with the second zone
  std::vector<int> listed_codes;
  const auto refuse_code_row = [&](const std::string& what) {
    RefuseSubbasinTable(place, what, rows, false,
                        n >= 1 ? CodeRowHint(place, zones, n, listed_codes) : std::string());
  };
  rows.StartRow();
  for (int count = 1;; ++count) {
    const std::string word = rows.NextWord();
    long long k = 0;
    if (word.empty() ||
        ParseWholeInteger(word, -2147483647LL, 2147483647LL, k) != number_fault::kNone)
      refuse_code_row("error reading code[" + std::to_string(count) + "] for ");
    const int z = k >= 1 && k <= largest_code ? code_index[k] : 0;
    if (z < 1 || z > n)
      refuse_code_row("error! there is no code " + std::to_string(k) + " (from " +
                      place.control_file_path + ") for a subbasin in ");
    // A code below (or equal to) one already listed would open a group
    // backwards: the parameter rows are read in zone order, so their values
    // would go to other subbasins than the user wrote them for, without a
    // sign. Such a row is refused instead.
    if (count > 1 && z <= previous_zone)
      refuse_code_row("error! the code " + std::to_string(k) + " (from " +
                      place.control_file_path +
                      ") does not follow the codes before it in ascending order in ");
    listed_codes.push_back(static_cast<int>(k));
    c[static_cast<std::size_t>(z)] = static_cast<int>(k);
    if (count == 1 && z == 2) zone1_from_second = true;
    if (z > previous_zone + 1) {
      if (previous_zone == 1 && c[1] <= 0) c[1] = code_of(1);
      for (int u = previous_zone + 1; u < z; ++u) c[static_cast<std::size_t>(u)] = -1;
    }
    if (k == largest_code) break;
    previous_zone = z;
  }
  if (const std::string more = rows.FurtherNumber(); !more.empty())
    RefuseSubbasinTable(place,
                        "error! the code row goes on with \"" + more + "\" behind the largest code " +
                            std::to_string(largest_code) + ", which ends it, in ",
                        rows);
  if (zone1_from_second && place.diag)
    *place.diag << "WARNING: the subbasin table of " << place.module_name << " ("
                << place.control_file_path << ") begins with the code " << c[2]
                << ", not with the smallest code " << code_of(1) << ": subbasin " << code_of(1)
                << " takes the parameters of code " << c[2] << kEndEntry;

  int listed = 0;
  for (int z = 1; z <= n; ++z) listed += c[static_cast<std::size_t>(z)] > 0 ? 1 : 0;
  std::vector<double>* values[6] = {&p.kelsqd,           &p.kelsqi, &p.flussdichte,
                                    &p.inverse_kelsqlat, &p.Q0,     &p.SnowRunoff_fraction};
  int bad_values = 0;
  for (int row = 0; row < 6; ++row) {
    std::vector<double>& v = *values[row];
    v.assign(size, 0.0);
    const row_bound bound = RowBound(row, place.step_minutes);
    rows.StartRow();
    for (int z = 1; z <= n; ++z) {
      const std::size_t zi = static_cast<std::size_t>(z);
      if (c[zi] <= 0) {
        v[zi] = v[zi - 1];
        continue;
      }
      const std::string word = rows.NextWord();
      double value = 0;
      if (word.empty() || ParseWholeNumber(word, value) != number_fault::kNone)
        RefuseSubbasinTable(place,
                            std::string("error reading ") + kParameterRow[row] + "[" +
                                std::to_string(c[zi]) + "] for ",
                            rows, row == 4);
      if (!WithinRowBound(bound, value)) {
        if (place.diag)
          *place.diag << "FATAL: " << rows.Where() << ": " << kParameterRow[row] << " "
                      << RoundTripText(value) << " of subbasin " << c[zi] << " " << bound.text
                      << kEndEntry;
        ++bad_values;
      }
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
    if (const std::string more = rows.FurtherNumber(); !more.empty())
      RefuseSubbasinTable(place,
                          std::string("error! the ") + kParameterRow[row] + " row holds \"" + more +
                              "\" behind its " + std::to_string(listed) +
                              " values, one per listed code (a value too many, or a row "
                              "repeated?) for ",
                          rows, row == 4);
    // Zone 1 of a row that began with the second zone: the first listed
    // values, so that it has a storage constant and a baseflow.
    if (zone1_from_second && n >= 2) v[1] = v[2];
  }
  if (bad_values > 0) throw kErrSubbasinTable;
  for (int z = 1; z <= n; ++z) c[static_cast<std::size_t>(z)] = code_of(z);
  return p;
}

namespace {

// The limits of the Richards iteration a run can meet and that still
// iterate. The iteration stops when one more iteration changes the water
// contents (m3/m3) and the fluxes (as the contents they move in a step,
// flux x dt / dz) by no more than max_error: below 1e-15 that is within a
// few units of the last digit of a content of order 1, which rounding alone
// keeps from being met, so every column step would run to max_iterations.
// The first iteration starts from the step's start contents with every
// flux at 0, so its change is the water the step moves: over the Ammer
// example's storm (29 May - 3 June 2013, cold start) below 1e-4 in 22 % of
// the column steps, below 1e-3 in 42 %, below 1e-2 in 88 %, above 0.1 in 16
// of its 7.97 million; on Huagrahuma's 4 January below 1e-2 in 83 %.
// A max_error of that size accepts the steps as their first iterate,
// unsolved. Measured on that storm and on Huagrahuma's 4 January (cold
// start), the share of column steps accepted after their first iteration
// and the change of the outlet's routed discharge against max_error 1e-5:
//   max_error 0.001: 41 % of the storm's steps, its volume -0.2 %;
//   max_error 0.003: 60 %, -0.9 %;
//   max_error 0.01:  83 % of both, the storm's volume -3.4 %, its peak -3.1 %;
//   max_error 0.03:  98 % and 96 %, the storm's peak -8.6 %;
//   max_error 0.1:   all of Huagrahuma's, all but 17 of the storm's 7.98
//                    million: Huagrahuma's peak 94 % higher, with 0.25 mm of
//                    direct runoff where the solved steps make none.
// So above 0.01 the column no longer iterates and is refused; above 0.001
// most storm steps are no longer solved, which is warned about.
// Each column step may take max_iterations iterations: 1e9 of them already
// take many minutes (an end signal still ends the run within seconds).
struct tuning_bound {
  value_bound range;
  const char* reason;
};
const tuning_bound kMaxErrorBound{
    {.low = 1e-15, .high = 1e-2},
    "below 1e-15 no change of the water contents, of order 1, can be told from rounding, so the "
    "iteration never ends; above 0.01 most column steps are accepted after their first "
    "iteration, which moves the step's water from its start state unsolved: at 0.1 nearly every "
    "step of the examples"};
const tuning_bound kMaxIterationsBound{
    {.low = 2, .high = 1e9},
    "iterations of one column step: one alone accepts every step as its first iterate, which "
    "starts from fluxes of 0, so no step is solved (Huagrahuma's 4 January then peaks 94 % "
    "higher), and 1e9 already let one column step run for many minutes"};
// Above this max_error a run goes on, warned.
constexpr double kMaxErrorSolved = 1e-3;
// Below this max_iterations a run goes on, warned: many column steps need
// more. Measured at max_error 1e-5 (cold starts): on Huagrahuma's 4 January
// 38 % of the column steps stopped at 2 iterations, 8.3 % at 3, none at 5;
// on the Ammer's first day (2.7 million column steps) 1.3 % at 3, 0.055 %
// at 5, 12 at 10 and none at 20. A storm's steps need more than a dry
// day's.
constexpr double kIterationsSolved = 10;

// Below this max_error the rounding of a column's fluxes keeps most column
// steps from meeting it: a flux is a conductivity times a difference of
// heads that stand hundreds to thousands of metres above the sea, each
// rounded in its last digit, and counts dt / dz times over (3600 s over a
// few centimetres). Where that floor lies differs between basins. Measured
// on the Ammer example's 29 May (1.36 million column steps, max_iterations
// 200): at max_error 1e-15 every step ran to max_iterations, at 1e-14
// 99.7 %, at 1e-13 75 %, at 1e-12 136 of them; on Huagrahuma's 4 January
// (166,344 column steps, max_iterations 1000) 60 % at 1e-15, 115 steps at
// 1e-14, none at 1e-13.
constexpr double kRoundingFloor = 1e-12;
// Some column steps do not settle at any max_error: steps whose equations
// have no solution, or two close by (docs/known-limitations.md). At or
// above the rounding floor they are few, but they run to max_iterations
// all the same: 136 of the Ammer's 1.36 million column steps of 29 May at
// 1e-12 (1 in 10,000), 3,154 of the 145.4 million of its whole run at the
// default 1e-5, 173 of Huagrahuma's 17.3 million. The estimate takes the
// share of 1 in 10,000, and at least one such step in a time step.
constexpr double kUnsettledShare = 1e-4;
// Iterations of one layer per second that no processor is assumed to
// exceed, so that the estimate does not overstate the time. Measured on
// this build (bench/soil/unsatzon_column_bench.cpp, BM_RichardsColumn with
// 1000 iterations, one thread of an 8-core machine at a load of 14): 0.93 million
// iterations per second of a 12-layer column, 2.8 million of a 4-layer one,
// 0.13 million of a 100-layer one, some 1.2e7 layer iterations; in runs,
// 1.3 million per second of Huagrahuma's 12-layer columns (101 million
// iterations in 77 s) and 0.8 million of the Ammer's 13-layer columns with
// soil heat. Three times the fastest of them:
constexpr double kLayerIterationsPerSecond = 5e7;
// A time step of the soil model taking more than a minute of one processor
// is not a run's normal pace: the Ammer's 28,725 columns (two column steps
// each per hour) take half a second at the default limits. The estimate
// counts one column step per column and time step, the fewest a run makes.
constexpr double kReasonableStepSeconds = 60;

// "40 seconds", "4 minutes", "19 days": a duration in the unit a reader
// takes in, to two digits at most.
std::string DurationText(double seconds) {
  const std::pair<double, const char*> units[] = {
      {86400, "days"}, {3600, "hours"}, {60, "minutes"}, {1, "seconds"}};
  for (const auto& [length, name] : units)
    if (seconds >= 2 * length || length == 1) {
      std::ostringstream text;
      text << std::setprecision(2) << seconds / length << " " << name;
      return text.str();
    }
  return {};
}

}  // namespace

std::vector<tuning_fault> ReadTuningLines(std::FILE* file, tuning_settings& tuning) {
  std::vector<tuning_fault> faults;
  for (const key_line& line : ReadKeyLines(file)) {
    const long offset = line.offset;
    const std::string& text = line.text;
    double* target = nullptr;
    bool iterations = false;
    if (text.find("max_error") != std::string::npos) {
      target = &tuning.max_error;
    } else if (text.find("max_iterations") != std::string::npos) {
      target = &tuning.max_iterations;
      iterations = true;
    }
    if (!target) {
      // The lines of a following section the scan runs on into are its own.
      if (line.own)
        faults.push_back({offset, text,
                          "names neither max_error nor max_iterations: the line is passed over",
                          true});
      continue;
    }
    const char* key = iterations ? "max_iterations" : "max_error";
    long& set_at = iterations ? tuning.max_iterations_offset : tuning.max_error_offset;
    const long earlier = set_at;
    const std::size_t eq = text.find('=');
    if (eq == std::string::npos) {
      faults.push_back({offset, text, std::string("has no \"=\" before the value of ") + key +
                                          " (\"" + key + " = value\")"});
      continue;
    }
    // The first word behind "=" is the value, wholly a number; free text
    // may follow it.
    double value = 0;
    const number_fault fault = ParseWholeNumber(FirstWord(std::string_view(text).substr(eq + 1)), value);
    if (fault != number_fault::kNone) {
      faults.push_back(
          {offset, text, std::string("the value of ") + key + " " + NumberFaultText(fault, false, 0, 0)});
      continue;
    }
    const tuning_bound& bound = iterations ? kMaxIterationsBound : kMaxErrorBound;
    const bool fractional = iterations && std::isfinite(value) && value != std::floor(value);
    if (!WithinBound(value, bound.range) || fractional) {
      faults.push_back({offset, text,
                        std::string(key) + " " + RoundTripText(value) + " " +
                            (fractional ? "must be a whole number, " : "") + BoundText(bound.range) +
                            " (" + bound.reason + ")"});
      continue;
    }
    *target = value;
    set_at = offset;
    if (!line.own)
      faults.push_back({offset, text,
                        std::string("a line of the section after [unsatzon_tuning], which has no "
                                    "blank line before it, sets ") +
                            key + " " + RoundTripText(value) +
                            ": the key lines are read on up to the first blank line",
                        true});
    if (earlier >= 0)
      faults.push_back({offset, text,
                        std::string(key) + " is given a second time: this value, " +
                            RoundTripText(value) + ", holds",
                        true, earlier});
    if (iterations && value < kIterationsSolved)
      faults.push_back(
          {offset, text,
           "max_iterations " + RoundTripText(value) +
               " stops many column steps before they are solved (at max_error 1e-5, 38 % of "
               "Huagrahuma's steps of 4 January at 2 iterations and 8.3 % at 3, 1.3 % of the "
               "Ammer's first day at 3 and 0.055 % at 5): they are accepted as they stand, and "
               "each time step that has such steps is warned about; the run goes on with it, a "
               "max_iterations of at least 10 solves nearly all of them",
           true});
    if (!iterations) {
      if (value > kMaxErrorSolved)
        faults.push_back(
            {offset, text,
             "max_error " + RoundTripText(value) +
                 " lets most column steps of a storm end after their first iteration, which "
                 "moves the step's water from its start state unsolved (over the Ammer "
                 "example's storm 60 % of them at 0.003 and 83 % at 0.01, its routed volume "
                 "0.9 % and 3.4 % lower than at 1e-5); the run goes on with it, a max_error of "
                 "at most 0.001 solves the steps",
             true});
    }
  }
  return faults;
}

std::string TuningCostWarning(const tuning_settings& tuning, long long column_steps, int layers) {
  if (column_steps < 1 || layers < 1) return {};
  const bool below_rounding = tuning.max_error < kRoundingFloor;
  // Column steps of a time step that run to max_iterations.
  const double capped =
      below_rounding ? static_cast<double>(column_steps)
                     : std::max(1.0, std::ceil(kUnsettledShare * static_cast<double>(column_steps)));
  const double step_seconds =
      tuning.max_iterations * static_cast<double>(layers) / kLayerIterationsPerSecond;
  const double time_step_seconds = step_seconds * capped;
  if (!(time_step_seconds > kReasonableStepSeconds)) return {};
  const double fitting_iterations = std::max(
      2.0, std::floor(kReasonableStepSeconds * kLayerIterationsPerSecond /
                      (static_cast<double>(layers) * capped)));
  std::ostringstream why;
  why << std::setprecision(2);
  if (below_rounding) {
    why << "max_error " << RoundTripText(tuning.max_error) << " lies below " << kRoundingFloor
        << ", under which the rounding of the fluxes keeps most soil columns from meeting it, "
           "and max_iterations "
        << RoundTripText(tuning.max_iterations) << " lets each such column step run on";
  } else {
    why << "max_iterations " << RoundTripText(tuning.max_iterations)
        << " lets a column step that does not settle run on (some do not at any max_error: 1 "
           "in 10,000 of the Ammer example's column steps of 29 May at max_error 1e-12, 3,154 "
           "of the 145.4 million of its whole run at 1e-5)";
  }
  why << ": at no more than " << kLayerIterationsPerSecond / layers
      << " iterations per second of a column of " << layers
      << " layers, a column step that runs to max_iterations takes at least "
      << DurationText(step_seconds) << ", and a time step of this run's " << column_steps
      << " soil columns, ";
  if (below_rounding)
    why << "if all of them do, ";
  else
    why << "with " << RoundTripText(capped) << " such step" << (capped > 1 ? "s" : "") << ", ";
  why << "at least " << DurationText(time_step_seconds)
      << " of one processor. The run goes on with these limits (an end signal ends it within "
         "seconds); ";
  if (below_rounding) why << "a max_error of at least " << kRoundingFloor << " lets most columns converge, and ";
  why << "a max_iterations of at most " << RoundTripText(fitting_iterations)
      << " keeps such a time step within a minute";
  return why.str();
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
  ReadLineValues(f, " methode of ", {&s.method});
  ReadLineValues(f, " surface water interaction parameter of ", {&s.surface_water_interaction});
  CheckValueBound(s.surface_water_interaction, "the surface water interaction parameter",
                  {.low = 0}, "0 off, 1 or above 1 the kind of exchange");
  ReadLineValues(f, " pond parameter of ", {&s.pond});
  ReadLineValues(f, " drainage parameter of ", {&s.drainage});
  ReadLineValues(f, " clay parameter ", {&s.clay});
  ReadLineValues(f, " k_sat. for clay  ", {&s.clay_ksat});
  if (s.clay == 1)
    CheckValueBound(s.clay_ksat, "k_sat for clay", {.low = 0, .high = 1, .low_excluded = true},
                    "m/s");
  ReadLineValues(f, " ini_gw_level  ", {&s.ini_gw_level});
  for (int i = 0; i < kUnsatzonStatistics; ++i) {
    const std::string description =
        std::string("name of the ") + kStatisticsName[i] + "statfiles in ";
    ReadLineValues(f, description.c_str(),
                   {&s.statistics_file[static_cast<std::size_t>(i)],
                    &s.statcode[static_cast<std::size_t>(i)]});
  }
  for (int i = 0; i < kUnsatzonOutputs; ++i) {
    ReadLineValues(f, kOutputName[i][0], {&s.grid_file[static_cast<std::size_t>(i)]});
    ReadLineValues(f, kOutputName[i][1], {&s.writecode[static_cast<std::size_t>(i)]});
  }
  ReadLineValues(f, "control_row/column for control point in ",
                 {&s.control_row, &s.control_column});
  for (int i = 0; i < kUnsatzonPointFiles; ++i) {
    std::string& name = s.point_file[static_cast<std::size_t>(i)];
    ReadLineValues(f, kPointFileName[i], {&name});
    PrefixDirectory(output_directory_, name);
  }
  FailOnBadValues();
  CheckControlPointAndMethod();

  const int zone_index = FindGrid(kGridZoneSoilModel, true);
  const grid_record* zone_record = zone_index > 0 ? Record(zone_index) : nullptr;
  subbasin_table_place place{diag_,
                             module_name_,
                             control_path_,
                             std::string("zonegrid_soilmodel") +
                                 (zone_record && !zone_record->file_name.empty()
                                      ? " (" + zone_record->file_name + ")"
                                      : std::string()),
                             zone_grid_,
                             nrows_,
                             ncols_,
                             TimeStepMinutes()};
  subbasins_ =
      ReadSubbasinTable(f, zone_table_, zone_count_, zone_code_index_, largest_zone_code_, place);

  ReadLineValues(f, "read control parameter for storage grids for ", {&s.readgrid});
  readgrid_ = s.readgrid;
  ReadLineValues(f, "name of the storage content file ", {&s.storage_file});
  s.storage_file += "_" + std::to_string(ProcessNumber());
  if (s.method == 3) {
    ReadLineValues(f, "minimum dynamic time step in secounds ", {&s.min_dynamic_step});
    CheckValueBound(s.min_dynamic_step, "the minimum dynamic time step", {.low = 0}, "s");
    ReadLineValues(f, "name of the SUBSTEPSstatfiles in ",
                   {&s.substeps_statistics, &s.substeps_statcode});
    ReadLineValues(f, "name of SUBSTEPS-Grids for ", {&s.substeps_grid});
    ReadLineValues(f, "Writegrid SUBSTEPS-Grid in   ", {&s.substeps_writecode});
    FailOnBadValues();
    ExpectSectionEnd(f, "Writegrid SUBSTEPS-Grid in   ");
  } else {
    PassOverMethodThreeLines(f);
  }
}

void unsatzonmodellklasse::PassOverMethodThreeLines(std::FILE* f) {
  // Method 2 reads nothing behind the storage file name. A control file
  // switched from method 3 may still hold that method's four lines (a
  // number, a name and a statcode, a name, a write code): they are passed
  // over with a WARNING; anything else there is a line too many.
  const long start = std::ftell(f);
  control_line line;
  std::vector<control_line> extra;
  while (extra.size() < 5 && ReadWordLine(f, line) && !IsSectionLine(line)) extra.push_back(line);
  const auto holds = [&](std::size_t i, std::initializer_list<bool> numbers) {
    const control_line& l = extra[i];
    if (l.words.size() < numbers.size()) return false;
    std::size_t w = 0;
    for (const bool number : numbers) {
      if (IsNumberWord(l.words[w]) != number) return false;
      ++w;
    }
    return w >= l.words.size() || !IsNumberWord(l.words[w]);
  };
  if (extra.size() == 4 && holds(0, {true}) && holds(1, {false, true}) && holds(2, {false}) &&
      holds(3, {true})) {
    *diag_ << "WARNING: " << ControlLineName(control_path_, ControlLineAt(f, extra[0].offset))
           << ", section [" << module_name_
           << "]: the four lines of method 3 behind the storage file name are not read with "
              "method 2"
           << kEndEntry;
    return;
  }
  std::fseek(f, start, SEEK_SET);
  ExpectSectionEnd(f, "name of the storage content file ");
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

namespace {

// What each of the 19 heat parameters may be (units in the note). Step
// lengths, conductivities, capacities and densities divide: above 0.
struct heat_bound {
  value_bound bound;
  const char* note;
};
constexpr double kInf = std::numeric_limits<double>::infinity();
const heat_bound kHeatBound[19] = {
    {{.low = -50, .high = 50}, "degC"},                             // dTModLowBoundBase
    {{.low = -0.1, .high = 0.1}, "K/m"},                            // dTModLapseRate
    {{.low = 0, .high = 1e4, .low_excluded = true}, "J/(kg K)"},    // dTModCDrySoil
    {{.low = 0, .high = 1e4, .low_excluded = true}, "kg/m3"},       // dTModRhoDrySoil
    {{.low = 0, .high = 100, .low_excluded = true}, "W/(m K)"},     // dTModLamDrySoil
    {{.low = 0, .high = 1, .low_excluded = true}, "m/s"},           // dTModKmin
    {{.low = 0, .high = 100, .low_excluded = true}, "W/(m K)"},     // dTModLamWat
    {{.low = 0, .high = 100, .low_excluded = true}, "W/(m K)"},     // dTModLamIce
    {{.low = 0, .high = 1e5, .low_excluded = true}, "J/(kg K)"},    // dTModCWater
    {{.low = 0, .high = 1e5, .low_excluded = true}, "J/(kg K)"},    // dTModCIce20
    {{.low = 0, .high = 1e5, .low_excluded = true}, "J/(kg K)"},    // dTModCIce0
    {{.low = 0, .high = 1e7, .low_excluded = true}, "J/kg"},        // dTModLatHeat
    {{.low = 0, .high = 1e4, .low_excluded = true}, "kg/m3"},       // dTModRhoWater
    {{.low = 0, .high = 100, .low_excluded = true}, "m of suction per K of the freezing curve"},
    {{.low = 0, .high = 1}, "unfrozen fraction of the thaw depth"},  // dTModSEForStat
    {{.low = 0, .high = kInf, .low_excluded = true}, "s"},          // dTModShortestStep
    {{.low = 0, .high = kInf, .low_excluded = true}, "s"},          // dTModLongestStep
    {{.low = 0, .high = 10}, "n-factor of the air temperature"},    // dTModNFactorFreezing
    {{.low = 0, .high = 10}, "n-factor of the air temperature"}};   // dTModNFactorThawing

}  // namespace

void unsatzonmodellklasse::ReadHeatSection() {
  ReopenControlFile();
  heat_settings& h = heat_;
  if (FindSection("[heat_transfer]", false)) {
    std::FILE* f = control_file_;
    ReadLineValues(f, "", {&h.active});
    // Any flag not above 0 is off: a negative flag reads nothing more, as 0.
    if (h.active > 0) {
      int unused = 0;
      ReadLineValues(f, " method of heat transfer modelling ", {&h.method});
      ReadLineValues(f, "", {&unused});
      ReadLineValues(f, "", {&unused});
      double* values[19] = {&h.dTModLowBoundBase,  &h.dTModLapseRate,   &h.dTModCDrySoil,
                            &h.dTModRhoDrySoil,    &h.dTModLamDrySoil,  &h.dTModKmin,
                            &h.dTModLamWat,        &h.dTModLamIce,      &h.dTModCWater,
                            &h.dTModCIce20,        &h.dTModCIce0,       &h.dTModLatHeat,
                            &h.dTModRhoWater,      &h.dTModFactor,      &h.dTModSEForStat,
                            &h.dTModShortestStep,  &h.dTModLongestStep, &h.dTModNFactorFreezing,
                            &h.dTModNFactorThawing};
      for (int i = 0; i < 19; ++i) {
        ReadLineValues(f, kHeatParameterName[i], {values[i]});
        std::string_view name = kHeatParameterName[i];
        name.remove_prefix(1);
        name.remove_suffix(1);
        CheckValueBound(*values[i], name, kHeatBound[i].bound, kHeatBound[i].note);
        if (i == 16 && h.dTModLongestStep < h.dTModShortestStep)
          CheckValueBound(h.dTModLongestStep, "dTModLongestStep",
                          {.low = h.dTModShortestStep},
                          "s, not below dTModShortestStep");
      }
      ReadLineValues(f, "Name of the temperature-file in ", {&h.temperature_point_file});
      PrefixDirectory(output_directory_, h.temperature_point_file);
      ReadLineValues(f, "name of the temperstatfiles in ",
                     {&h.thaw_statistics_file, &h.thaw_statcode});
      ReadLineValues(f, "name of the temper-stacks in ", {&h.temperature_stack_file});
      ReadLineValues(f, "Writecode temper in ", {&h.temperature_writecode});
      ReadLineValues(f, "name of the thawdepth-grid (heat-tr.mod.) in ", {&h.thaw_depth_file});
      ReadLineValues(f, "Writecode thawdepth (heat-tr.mod.) in ", {&h.thaw_depth_writecode});
      FailOnBadValues();
      ExpectSectionEnd(f, "Writecode thawdepth (heat-tr.mod.) in ");
    } else {
      h.active = 0;
    }
  }
  CloseControlFile();
}

void unsatzonmodellklasse::ReadTuningSection() {
  ReopenControlFile();
  if (FindSection("[unsatzon_tuning]", false)) {
    const std::vector<tuning_fault> faults = ReadTuningLines(control_file_, tuning_);
    bool refused = false;
    for (const tuning_fault& fault : faults) {
      *diag_ << (fault.warning ? "WARNING: " : "FATAL: ") << ControlFilePlace(fault.offset)
             << ": \"" << fault.text << "\": " << fault.why
             << (fault.earlier >= 0 ? ", not that of " + ControlFilePlace(fault.earlier) : "")
             << kEndEntry;
      refused = refused || !fault.warning;
    }
    if (refused) {
      CloseControlFile();
      throw kErrControlFile;
    }
    const long place = tuning_.max_error_offset >= 0 ? tuning_.max_error_offset
                                                     : tuning_.max_iterations_offset;
    if (place >= 0) tuning_place_ = ControlFilePlace(place);
  }
  CloseControlFile();
}

void unsatzonmodellklasse::WarnAboutTuningCost() {
  long long cells = 0;
  for (int r = first_row_; r <= last_row_; ++r)
    for (int c = column_ranges_[r].first; c <= column_ranges_[r].last; ++c)
      if (IsSoilCell(r, c)) ++cells;
  const std::string why = TuningCostWarning(tuning_, cells, layers_);
  if (why.empty()) return;
  *diag_ << "WARNING: " << tuning_place_ << ": " << why << kEndEntry;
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
