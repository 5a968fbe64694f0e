// meteointerpol, configuration: the variable's control-file section
// "[<name>]" and the description text of its statistics table (see
// meteoint.h).
//
// Section, one item per line, each value followed by free text:
//   interpolation method 1..12
//   one station file line per station file (two for methods 6 and 8): the
//     file name as first token; "AdditionalColumns=<n>" anywhere in the line
//   methods 1-8: regression file name; 9: f1 x1 threshold f2 x2 of the GIF
//     value mapping; 10, 11: lower inversion, upper inversion, tolerance,
//     overlap, cluster range [, lapse rate above the upper inversion];
//     12: lapse rate [inversion height, upper lapse rate [P-type]]
//   result grid name, its writecode, scaling factor, statistics file and
//   statcode, nodata bound N, IDW weight, IDW fraction, maximum distance,
//   anisotropy slope (degrees) and ratio b/a, limits L1..L4, SzenUse
//   [, SzenMeth, twelve monthly grids (5, 6) or SzenNum and its table rows].
#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "core/ctlread.h"
#include "core/diaglog.h"
#include "core/errcodes.h"
#include "core/gridstore.h"
#include "meteo/meteoint.h"

namespace tavro {

namespace {

constexpr const char* kMethodLabel =
    "1 [idw], 2 [regress], [3] [idw+regr], 4 [thiessen] 5 [bilinear] 6 [BIGRES] 7 [bicubic "
    "spline] 8 [SPLINERES] 9 [ReadGrid] 10 [EDR from station data] 11 [IDW + EDR from station "
    "data] 12 [Thiessen combines with elevation gradient] for ";

constexpr std::size_t kDescriptionChars = 8191;
// Bounds of values that later become whole numbers or multiply every
// result: far beyond any sensible setting, well inside what those
// conversions hold (the IDW weight is kept in thousandths as an int, the
// nodata bound as a date field).
constexpr double kLargestFactor = 1e6;
constexpr double kLargestNodataBound = 1e9;
constexpr double kLargestIdwWeight = 1e6;

// printf into a string of at most kDescriptionChars characters.
__attribute__((format(printf, 1, 2))) std::string Format(const char* format, ...) {
  char text[kDescriptionChars + 1];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// The leading words of line as numbers, each of its kind (a whole number at
// the positions in whole), at most max. Reading stops at the first word that
// is not wholly a finite decimal number of its kind, where sscanf's "%lf"
// would also take "12abc", "0x1p3" and "nan"; that word is kept in stop for
// CheckMethodWord (empty when max words were read or the line ended).
int LeadingNumbers(const std::string& line, double* values, int max, std::string& stop,
                   std::initializer_list<int> whole = {}) {
  std::istringstream in(line);
  std::string word;
  int count = 0;
  for (; count < max && in >> word; ++count) {
    const bool integer = std::find(whole.begin(), whole.end(), count) != whole.end();
    int as_int = 0;
    if (integer ? ReadIntegers(word, &as_int, 1) != 1 : ReadNumbers(word, &values[count], 1) != 1) {
      stop = word;
      return count;
    }
    if (integer) values[count] = as_int;
  }
  return count;
}

}  // namespace

void meteointerpol::RefuseBeyond(double value, double limit, const char* description) {
  if (std::fabs(value) > limit)
    RefuseValue(RoundTripText(value), description,
                "lies beyond -" + RoundTripText(limit) + " to " + RoundTripText(limit));
}

// Results below the lower limit L1 become L2, the others above the upper
// limit L3 become L4: with L3 below L1 every result is replaced, whatever
// was measured.
void meteointerpol::RefuseInvertedLimits(long low_offset, long high_offset) {
  const section_values& s = section_;
  if (!(s.limit_high < s.limit_low)) return;
  *diag_ << "FATAL: " << ControlFilePlace(high_offset) << ": the upper limit of results "
         << RoundTripText(s.limit_high) << " lies below the lower limit of results "
         << RoundTripText(s.limit_low) << " (" << ControlFilePlace(low_offset)
         << "): every result of " << module_name_ << " would be replaced, by "
         << RoundTripText(s.replace_low) << " below the lower limit and by "
         << RoundTripText(s.replace_high) << " above the upper one" << kEndEntry;
  throw kErrControlFile;
}

void meteointerpol::CheckMethodWord(const std::string& word, long offset, bool optional) {
  if (word.empty()) return;
  double value = 0;
  const word_shape shape = ShapeOfWord(word, value);
  // A number of its kind where a whole one is due ("2.5") is a slip too.
  if (shape == word_shape::kSlip || shape == word_shape::kNumber) {
    *diag_ << "FATAL: " << ControlFilePlace(offset) << ": the parameter \"" << word
           << "\" for interpolation of " << module_name_
           << " is not wholly a finite decimal number (of its kind: a whole number where one is "
              "due), nor free text behind the parameters"
           << kEndEntry;
    throw kMeteoFileError;
  }
  if (shape == word_shape::kWithUnit && optional)
    *diag_ << "WARNING: " << ControlFilePlace(offset) << ": the word \"" << word
           << "\" for interpolation of " << module_name_
           << " is read as free text behind the parameters, not as the optional parameter "
           << RoundTripText(value) << " with a unit (write the number alone to give it)"
           << kEndEntry;
}

void meteointerpol::ReadControlSection() {
  control_file_ = std::fopen(control_path_.c_str(), "r");
  if (!control_file_) {
    *diag_ << "FATAL: error opening " << control_path_ << kEndEntry;
    throw kErrFileNotOpened;
  }
  try {
    FindSection("[" + module_name_ + "]", true);
    ReadValue(control_file_, "%d", &method_, kMethodLabel, line_a_);
    method_place_ = ControlFilePlace(LastValueOffset());
    station_file_count_ = (method_ == 6 || method_ == 8) ? 2 : 1;
    for (int k = 0; k < station_file_count_; ++k) ReadStationFileLine(k);
    ReadMethodLine();
    ReadValue(control_file_, "%s", &section_.result_file, "name of the result grid in ", line_a_);
    ReadValue(control_file_, "%d", &section_.writecode, "grid write code for result grid in ",
              line_a_);
    ReadValue(control_file_, "%lf", &section_.scaling_factor, "scaling factor for ", line_a_);
    RefuseBeyond(section_.scaling_factor, kLargestFactor, "scaling factor for ");
    // Every result is multiplied by it: 0 would wipe the variable out, a
    // negative factor turn rain into negative rain.
    if (!(section_.scaling_factor > 0))
      RefuseValue(RoundTripText(section_.scaling_factor), "scaling factor for ",
                  "is not above 0: every result of " + module_name_ + " is multiplied by it");
    ReadNameAndStatcode();
    nodata_place_ = ControlLineName(
        control_path_, ControlLineAt(control_file_, std::ftell(control_file_))) +
                    ", section [" + module_name_ + "]";
    ReadValue(control_file_, "%lf", &section_.nodata_bound, "nodata value in ", line_a_);
    // Station values outside [-N, N] are missing: a bound of 0 or below
    // would leave no value, or every value, valid.
    RefuseBeyond(section_.nodata_bound, kLargestNodataBound, "nodata value in ");
    if (!(section_.nodata_bound > 0)) {
      *diag_ << "FATAL: error in control file " << control_path_ << ", section [" << module_name_
             << "]: the nodata value is " << section_.nodata_bound
             << "; it must be above 0 (station values outside [-N, N] are missing)" << kEndEntry;
      throw kErrControlFile;
    }
    ReadValue(control_file_, "%lf", &section_.idw_weight, "idw-weight in ", line_a_);
    RefuseBeyond(section_.idw_weight, kLargestIdwWeight, "idw-weight in ");
    ReadValue(control_file_, "%lf", &section_.idw_fraction,
              "fraction of idw on weighted interpolation (method 3)", line_a_);
    ReadValue(control_file_, "%lf", &section_.max_distance, "maximum distance in ", line_a_);
    ReadValue(control_file_, "%lf", &section_.anisotropy_slope,
              "slope of the main axis of the anisotropy ellipse in ", line_a_);
    ReadValue(control_file_, "%lf", &section_.anisotropy_ratio, "anisotropy b/a in ", line_a_);
    ReadValue(control_file_, "%lf", &section_.limit_low, "lower limit of results in ", line_a_);
    const long low_offset = LastValueOffset();
    ReadValue(control_file_, "%lf", &section_.replace_low, "upper limit of results in ", line_a_);
    ReadValue(control_file_, "%lf", &section_.limit_high,
              "lower replacement for limit-exceeding results in ", line_a_);
    const long high_offset = LastValueOffset();
    ReadValue(control_file_, "%lf", &section_.replace_high,
              "upper replacement for limit-exceeding results in ", line_a_);
    RefuseInvertedLimits(low_offset, high_offset);
    ReadScenarios();
  } catch (...) {
    std::fclose(control_file_);
    control_file_ = nullptr;
    throw;
  }
  std::FILE* file = control_file_;
  control_file_ = nullptr;
  if (std::fclose(file) != 0) {
    *diag_ << "FATAL: error closing " << control_path_ << kEndEntry;
    throw kErrFileNotClosed;
  }
}

void meteointerpol::ReadStationFileLine(int k) {
  std::string line;
  const long offset = std::ftell(control_file_);
  const bool read = ReadControlLine(control_file_, line);
  // The file name: the first word, or a name with blanks in double quotes.
  const std::string name(FirstWord(line));
  station_file_state& f = station_files_[k];
  int additional = 0;
  bool bad_count = false;
  std::string_view count_word;
  if (const std::size_t at = line.find("AdditionalColumns="); at != std::string::npos) {
    // The count is the word behind the "=", wholly: "2,5" or "2.5" is no
    // count 2, and a word that is no number no count 0.
    count_word = FirstWord(std::string_view(line).substr(at + std::strlen("AdditionalColumns=")));
    long long value = 0;
    bad_count = ParseWholeInteger(count_word, 0, 100000, value) != number_fault::kNone;
    additional = static_cast<int>(value);
  }
  if (!read || name.empty() || bad_count) {
    *diag_ << "FATAL: error reading station data file name nr. " << k << " for interpolation of "
           << module_name_
           << (bad_count ? " (" + ControlFilePlace(offset) + ": \"AdditionalColumns=" +
                               std::string(count_word) + "\" gives no whole count of 0 to 100000)"
                         : std::string())
           << kEndEntry;
    throw kMeteoFileError;
  }
  f.file_name = name;
  f.additional_columns = additional;
  // The whole line: a name cut at a blank shows there whole.
  std::string shown = line;
  while (!shown.empty() && std::isspace(static_cast<unsigned char>(shown.back()))) shown.pop_back();
  f.name_place = ControlLineName(control_path_, ControlLineAt(control_file_, offset)) +
                 ", section [" + module_name_ + "]: \"" + shown.substr(0, 200) + "\"" +
                 (name != shown.substr(0, name.size()) ||
                          shown.find_first_of(" \t") == std::string::npos
                      ? ""
                      : "; if the file name holds blanks, write it in double quotes");
}

void meteointerpol::ReadMethodLine() {
  std::string line;
  double v[6] = {};
  switch (method_) {
    case 9: {
      int threshold = 0;
      const long offset = std::ftell(control_file_);
      const bool read = ReadControlLine(control_file_, line);
      double w[5] = {};
      std::string stop;
      const int count = read ? LeadingNumbers(line, w, 5, stop, {2}) : 0;
      CheckMethodWord(stop, offset, false);
      if (count != 5) {
        *diag_ << "FATAL: error reading the required 5 GIF-Mapping parameters f1 "
                  "(default=8.916787e-5), x1 (0.0767528404), threshold (127), f2 "
                  "(default=6.00e-006), x2 (0.098) for interpolation of "
               << module_name_ << kEndEntry;
        throw kMeteoFileError;
      }
      v[0] = w[0];
      v[1] = w[1];
      threshold = static_cast<int>(w[2]);
      v[2] = w[3];
      v[3] = w[4];
      section_.gif_f1 = v[0];
      section_.gif_x1 = v[1];
      section_.gif_threshold = threshold;
      section_.gif_f2 = v[2];
      section_.gif_x2 = v[3];
      SetGifMapping(v[0], v[1], threshold, v[2], v[3]);
      return;
    }
    case 10:
    case 11: {
      int overlap = 0;
      const long offset = std::ftell(control_file_);
      const bool read = ReadControlLine(control_file_, line);
      double w[6] = {};
      std::string stop;
      const int count = read ? LeadingNumbers(line, w, 6, stop, {3}) : 0;
      CheckMethodWord(stop, offset, count == 5);
      v[0] = w[0];
      v[1] = w[1];
      v[2] = w[2];
      overlap = static_cast<int>(w[3]);
      v[3] = w[4];
      v[4] = w[5];
      if (count < 5) {
        *diag_ << "FATAL: error reading the required 5 or 6 regression parameters <lower "
                  "inversion> <upper inversion> <tolerance> <overlap> <clusterrange> [<lapse rate "
                  "above upper inversion>] for interpolation of "
               << module_name_ << kEndEntry;
        throw kMeteoFileError;
      }
      // The middle layer of the regression lies between the two inversions.
      if (v[1] < v[0]) {
        *diag_ << "FATAL: " << ControlFilePlace(offset) << ": the upper inversion "
               << RoundTripText(v[1]) << " m of " << module_name_
               << " lies below its lower inversion " << RoundTripText(v[0])
               << " m (the line gives lower inversion, upper inversion, tolerance, overlap, "
                  "clusterrange [, lapse rate above the upper inversion])"
               << kEndEntry;
        throw kMeteoFileError;
      }
      section_.lower_inversion = v[0];
      section_.upper_inversion = v[1];
      section_.tolerance = v[2];
      section_.overlap = overlap;
      section_.cluster_range = v[3];
      section_.lapse_rate = count >= 6 ? v[4] : -9999;
      return;
    }
    case 12: {
      const long offset = std::ftell(control_file_);
      const bool read = ReadControlLine(control_file_, line);
      std::string stop;
      const int count = read ? LeadingNumbers(line, v, 3, stop) : 0;
      CheckMethodWord(stop, offset, count == 1);
      if (count == 0 || count == 2) {
        *diag_ << "FATAL: error reading the required parameter \"lapse rate\" and/or optional "
                  "parameters inversion_hight and fix upper lapse rate for interpolation of "
               << module_name_ << kEndEntry;
        throw kMeteoFileError;
      }
      section_.lapse_rate = v[0];
      section_.upper_inversion = count == 3 ? v[1] : -9999;
      section_.upper_lapse_rate = count == 3 ? v[2] : -9999;
      section_.p_type = count == 3 && line.find("P-type") != std::string::npos;
      return;
    }
    default:
      regression_place_ = ControlLineName(
          control_path_, ControlLineAt(control_file_, std::ftell(control_file_))) +
                          ", section [" + module_name_ + "]";
      ReadValue(control_file_, "%s", &section_.regression_file, "name of the regression file in ",
                line_a_);
      regression_.file_name = section_.regression_file;
      return;
  }
}

void meteointerpol::ReadNameAndStatcode() {
  std::string line;
  const bool read = ReadControlLine(control_file_, line);
  // The file name: the first word, or a name with blanks in double quotes.
  std::size_t behind = 0;
  const std::string name(read ? FirstWord(line, behind) : std::string_view());
  int code = 0;
  if (name.empty() || ReadIntegers(std::string_view(line).substr(behind), &code, 1) != 1)
    ThrowControlFileError("name of the statistic result file in ", module_name_);
  section_.statistics_file = name;
  section_.statcode = code;
}

void meteointerpol::ReadScenarios() {
  ReadValue(control_file_, "%d", &section_.scenario_use, "SzenUse in ", line_a_);
  if (section_.scenario_use != 1) return;
  ReadValue(control_file_, "%d", &section_.scenario_method, "SzenMeth in ", line_a_);
  const int scenario_method = section_.scenario_method;
  if (scenario_method == 5 || scenario_method == 6) {
    section_.scenario_grids.assign(12, std::string());
    for (int m = 1; m <= 12; ++m) {
      std::string line;
      const bool read = ReadControlLine(control_file_, line);
      section_.scenario_grids[m - 1] = std::string(FirstWord(line));
      if (!read || section_.scenario_grids[m - 1].empty()) {
        *diag_ << "FATAL: error in control file: scenario grid for month " << m << " in "
               << module_name_
               << " not found!\nThere have to be exactly 12 filenames after the sceario "
                  "application mode\nreferring to each of the 12 months if using scenario method "
                  "5.\nHowever, if methods 0..4 are used, NO FILENAMES are allowed there\n (for "
                  "backwards compatibility reasons)"
               << kEndEntry;
        throw kErrControlFile;
      }
    }
    return;
  }
  ReadValue(control_file_, "%d", &section_.scenario_count, "SzenNum in ", line_a_);
  const int rows = section_.scenario_count > 0 ? section_.scenario_count : 0;
  if (rows == 0) return;
  // The table is sized by the count: no typo allocates it beyond the file.
  CheckCountFitsFile(control_file_, "[" + module_name_ + "]", "number of scenario rows", rows);
  scenario_table_ = matrix(1, rows, 1, 15, rows);
  scenario_rows_ = rows;
  for (int r = 1; r <= rows; ++r) {
    for (int c = 1; c <= 14; ++c) {
      // Each value is a word that is wholly a finite number: "1.5%" is no
      // 1.5, and "nan" would spoil every interpolated value it scales.
      double value = 0;
      long offset = -1;
      const std::string word = ReadControlWord(control_file_, &offset);
      const number_fault fault = ParseWholeNumber(word, value);
      if (fault != number_fault::kNone) {
        *diag_ << "FATAL: error! scenario-data row " << r << ", column " << c << " in "
               << module_name_ << ": read error!" << kEndEntry;
        if (offset < 0)
          *diag_ << "FATAL: " << ControlFilePlace(-1) << ": the control file ends there"
                 << kEndEntry;
        else
          *diag_ << "FATAL: " << ControlFilePlace(offset) << ": the scenario value \"" << word
                 << "\" " << NumberFaultText(fault, false, 0, 0) << kEndEntry;
        throw kScenarioTableError;
      }
      // Method 3 gives the monthly changes in percent.
      if (scenario_method == 3 && c >= 3) value = value / 100.0 + 1.0;
      scenario_table_[r][c] = value;
    }
    std::string rest;
    ReadControlLine(control_file_, rest);
  }
}

void meteointerpol::BuildDescription() {
  if (method_ < 1 || method_ > 12) {
    *diag_ << "FATAL: error! interpolation method has to range from 1..12 (here: " << method_
           << ")\n" << kEndEntry;
    *diag_ << "FATAL: " << method_place_ << ": the interpolation method " << method_ << " of "
           << module_name_ << " is none of 1..12" << kEndEntry;
    throw kBadInterpolationMethod;
  }
  const grid_record* zones = Record(1);
  const std::string zone_file = zones ? zones->file_name : std::string();
  const char* name = module_name_.c_str();
  const char* file0 = station_files_[0].file_name.c_str();
  const char* file1 = station_files_[1].file_name.c_str();
  const int ac0 = station_files_[0].additional_columns;
  const int ac1 = station_files_[1].additional_columns;
  const char* zone = zone_file.c_str();
  const char* control = control_path_.c_str();
  const section_values& s = section_;
  switch (method_) {
    case 1:
      description_ = Format(
          "%s interpolated with idw from %s, zones from %s, weighting = %4.1f,  maxentf = %8.0f, "
          "control file %s, additional columns: %d",
          name, file0, zone, s.idw_weight, s.max_distance, control, ac0);
      break;
    case 2:
      description_ = Format("%s interpolated with regression from ", name);
      description_ = Format("%s %s,", description_.c_str(), s.regression_file.c_str());
      description_ = Format("%s zones from %s, control file: %s", description_.c_str(), zone, control);
      break;
    case 3:
      description_ = Format(
          "%s interpolated with idw+regression from %s, zones from %s,weighting = %4.1f, fraction "
          "distance: = %4.1f max distance = %8.0f, control file %s, additional columns: %d",
          name, file0, zone, s.idw_weight, s.idw_fraction, s.max_distance, control, ac0);
      break;
    case 4:
      description_ = Format(
          "%s interpolated with Thiessen from %s, zones from %s, control file %s, additional "
          "columns: %d",
          name, file0, zone, control, ac0);
      break;
    case 5:
      description_ = Format(
          "%s interpolated with bilinear interpolation from %s, zones from %s, control file %s, "
          "additional columns: %d",
          name, file0, zone, control, ac0);
      break;
    case 6:
      description_ = Format(
          "%s interpolated with bilinear interpolation of gradients (%s, add. col.: %d) and "
          "residuals (%s, add. col.: %d), linearly combined, zones from %s, control file %s",
          name, file0, ac0, file1, ac1, zone, control);
      break;
    case 7:
      description_ = Format(
          "%s interpolated with bicubic spline interpolation (%s, add. col.: %d), zones from %s, "
          "control file %s",
          name, file0, ac0, zone, control);
      break;
    case 8:
      description_ = Format(
          "%s interpolated with bicubic spline interpolation of gradients (%s, add. col.: %d) and "
          "residuals (%s, add. col.: %d), linearly combined, zones from %s, control file %s",
          name, file0, ac0, file1, ac1, zone, control);
      break;
    case 9:
      description_ = Format(
          "%s read in from grids containing already interpolated data (%s, add. col.: %d) zones "
          "from %s, control file %s",
          name, file0, ac0, zone, control);
      break;
    case 10:
      description_ = Format(
          "%s interpolated with elevation dependent regression for values taken from %s, control "
          "file %s",
          name, file0, control);
      break;
    case 11:
      description_ = Format(
          "%s interpolated with elevation dependent regression + idw, all values taken from %s, "
          "control file %s",
          name, file0, control);
      break;
    default:
      description_ = Format(
          "%s interpolated with Thiessen plus elevation lapserate, all values taken from %s, "
          "control file %s",
          name, file0, control);
      break;
  }
}

}  // namespace tavro
