// modelobject: shared run values, control-file primitives, dates, statistics,
// run log and grid store operations (see modelobj.h). Grid and stack files
// live in gridfile.cpp and stackfile.cpp.
#include "core/modelobj.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <type_traits>
#include <variant>

#include "core/ctlread.h"
#include "core/diaglog.h"
#include "core/errcodes.h"
#include "core/strutil.h"
#include "core/gridstore.h"

namespace tavro {

namespace {

// Reading a file failed.
constexpr int kReadFailed = 19;

// Control-file line buffers hold at most this many characters of a line.
constexpr std::size_t kLineChars = 1199;
// Text buffers of names and identifiers.
constexpr std::size_t kModuleNameChars = 100;

// The range of an integer destination (0 for a real one, which has none).
template <typename T>
constexpr long long LowOf() {
  // The branch is dropped for real types, because the limits of a double do not fit in a long
  // long; they fall through to 0.
  if constexpr (std::is_integral_v<T>) return std::numeric_limits<T>::lowest();
  return 0;
}
template <typename T>
constexpr long long HighOf() {
  if constexpr (std::is_integral_v<T>) return std::numeric_limits<T>::max();
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Free kernels

void ResetStatistics(running_statistics& s, double threshold) {
  // Assigning a fresh record clears every field, the threshold too, so the threshold has to be
  // stored after it.
  s = running_statistics{};
  s.threshold = threshold;
}

// Adds one weighted value to the running sums. The weight scales the sums but not the minimum and
// maximum, so a value of weight 0 can still set an extreme.
void AddToStatistics(running_statistics& s, double value, double weight) {
  // The limit lies 1 above the threshold: with a threshold of -9999, a value of -9998 is skipped
  // and -9997.5 is counted. Writing the test as a negated "greater than" makes it skip NaN as
  // well, which would otherwise spoil all sums for good.
  if (!(value > s.threshold + 1.0)) return;
  // The first value sets both extremes, so what the fields held before does not matter. From then
  // on the minimum is never above the maximum, and one value can move at most one of them.
  if (s.counted == 0) {
    s.minimum = value;
    s.maximum = value;
  } else if (value < s.minimum) {
    s.minimum = value;
  } else if (value > s.maximum) {
    s.maximum = value;
  }
  ++s.counted;
  s.weight_sum += weight;
  s.sum += value * weight;
  s.sum_squares += value * value * weight;
}

// Derives the summary without changing the accumulator, so it can be called between additions. The
// count it reports is the sum of weights, not the number of values. Values 1, 2, 3 of weight 1
// give count 3, sum 6 and average 2.
statistics_summary GetStatistics(const running_statistics& s) {
  statistics_summary r;
  r.count = s.weight_sum;
  r.minimum = s.minimum;
  r.maximum = s.maximum;
  r.sum = s.sum;
  // With no weight collected there is nothing to divide by, and -9999 stands for "no average".
  r.average = s.weight_sum > 0 ? s.sum / s.weight_sum : -9999.0;
  r.standard_deviation = -9999.0;
  // The deviation needs a weight sum above 2; at or below that, -9999 stays. For 1, 2, 3 of weight
  // 1 the sum of squares is 14, so the variance is (14 - 36 / 3) / 2 = 1 and the deviation is 1.
  if (s.weight_sum > 2) {
    const double variance =
        (s.sum_squares - s.sum * s.sum / s.weight_sum) / (s.weight_sum - 1.0);
    // Round-off can make the variance of equal values slightly negative.
    r.standard_deviation = variance > 0 ? std::sqrt(variance) : 0.0;
  }
  return r;
}

// Weights each end by the distance to the other one. Between (0, 10) and (4, 20), x = 1 gives 10 *
// 3/4 + 20 * 1/4 = 12.5. An x outside the two points is not clamped but extrapolated along the
// same line.
double InterpolateLinear(double x1, double y1, double x2, double y2, double x) {
  // Two points at the same x would divide by zero; the first one's y is used.
  if (x2 == x1) return y1;
  return y1 * (x2 - x) / (x2 - x1) + y2 * (x - x1) / (x2 - x1);
}

// Joins the two texts as they are, with no separator put in: "out/" and "a.grd" give "out/a.grd",
// but "out" and "a.grd" give "outa.grd". The directory must therefore bring its own final slash.
// Names starting with "/" or "~" already say where they are and stay unchanged, as do all names
// when the directory is null.
std::string PrefixDirectory(const char* directory, std::string_view name) {
  if (!directory || (!name.empty() && (name[0] == '/' || name[0] == '~')))
    return std::string(name);
  std::string result(directory);
  result.append(name);
  return result;
}

// The order of these twelve values is shared with HeaderFromValues, which fills the struct by
// position. A change to the field order or to one of the two functions must be made in both.
void HeaderToValues(const binary_grid_header& h, double values[12]) {
  const double v[12] = {h.ncols, h.nrows, h.xllcorner, h.yllcorner, h.cellsize, h.nodata,
                        h.count, h.minimum, h.maximum, h.sum,       h.average,  h.last};
  std::copy(v, v + 12, values);
}

binary_grid_header HeaderFromValues(const double values[12]) {
  return binary_grid_header{values[0], values[1], values[2], values[3], values[4],  values[5],
                            values[6], values[7], values[8], values[9], values[10], values[11]};
}

// Gives the shortest text that reads back as exactly the same double, so 0.1 is shown as "0.1" and
// not with padded digits. It does not depend on the locale.
std::string RoundTripText(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  // to_chars writes no terminating zero; the result pointer marks where the text ends.
  return std::string(buffer, result.ptr);
}

// Words the rule that WithinBound tests, for use after a value in a message. A low of 0 that is
// excluded and a high of 1 that is included give "must be above 0 and at most 1". An infinite side
// counts as no limit and is left out.
std::string BoundText(const value_bound& b) {
  const bool has_low = std::isfinite(b.low);
  const bool has_high = std::isfinite(b.high);
  std::string text = "must be ";
  if (has_low) text += (b.low_excluded ? "above " : "at least ") + RoundTripText(b.low);
  if (has_low && has_high) text += " and ";
  if (has_high) text += (b.high_excluded ? "below " : "at most ") + RoundTripText(b.high);
  if (!has_low && !has_high) text += "a finite number";
  return text;
}

// NaN and infinities are refused first, even where a side of the bound is open, which matches the
// "a finite number" wording of BoundText.
bool WithinBound(double value, const value_bound& b) {
  if (!std::isfinite(value)) return false;
  if (b.low_excluded ? !(value > b.low) : !(value >= b.low)) return false;
  // "Above 0" asks for a size: a subnormal number (below 2.2e-308) is none
  // any physical quantity has, and divided into anything it overflows.
  if (b.low == 0 && b.low_excluded && value < std::numeric_limits<double>::min()) return false;
  if (b.high_excluded ? !(value < b.high) : !(value <= b.high)) return false;
  return true;
}

// ---------------------------------------------------------------------------
// modelobject

modelobject::modelobject(const modelobject_args& args)
    : control_path_(args.control_file_path),
      write_ascii_grids_(args.write_ascii_grids),
      write_double_grids_(args.write_double_grids),
      input_directory_(args.input_directory),
      output_directory_(args.output_directory),
      region_cell_counts_(args.region_cell_counts),
      region_list_a_(args.region_list_a),
      region_list_b_(args.region_list_b),
      response_units_(args.response_units),
      response_unit_list_(args.response_unit_list) {
  diag_ = args.diag;
  // Room for the longest line kept plus one character, so that filling these buffers up to that
  // length needs no new allocation.
  line_a_.reserve(kLineChars + 1);
  line_b_.reserve(kLineChars + 1);
}

modelobject::~modelobject() = default;

// Longer names are cut to 100 characters. The name appears in the messages for missing grids and
// missing control-file values.
void modelobject::SetModuleName(std::string_view name) {
  module_name_ = std::string(name.substr(0, kModuleNameChars));
}

void modelobject::AppendToLogFile(int /*ignored*/, const char* message) {
  // Only process 0 writes, so parallel processes do not mix their lines in one log; the file name
  // below is then "modell_0.log".
  if (process_number_ != 0) return;
  char log_name[32];
  std::snprintf(log_name, sizeof log_name, "modell_%d.log", process_number_);
  // The log is opened for appending and closed again for each message, so a message is handed to
  // the system before the method returns. If the file cannot be opened, the message is dropped and
  // the run goes on.
  std::FILE* log = std::fopen(log_name, "a");
  if (!log) return;
  const std::time_t now = std::time(nullptr);
  std::fprintf(log, "%s: %s\n", std::ctime(&now), message ? message : "");
  std::fclose(log);
}

// Keeps the date in two forms that have to agree: its parts, and the key made from them. The
// struct takes the parts in the order hour, day, month, year, the reverse of the arguments.
void modelobject::SetEndDate(long year, long month, long day, long hour) {
  end_date_ = model_date{hour, day, month, year};
  end_key_ = MakeDateKey(year, month, day, hour);
}

void modelobject::SetProgressInterval(int hours) { progress_interval_ = hours; }
int modelobject::GetProgressInterval() const { return progress_interval_; }
double modelobject::GetMinToIntEndHours() const { return min_to_int_end_hours_; }

void modelobject::SetInitialised(int flag) { initialised_ = flag; }

double modelobject::InterpolateLinear(double x1, double y1, double x2, double y2, double x) {
  return tavro::InterpolateLinear(x1, y1, x2, y2, x);
}

// Set these before grids are registered or copied: RegisterGrid sizes its accumulators by ncols_
// and nrows_, and CopyGridWhereValid takes its loop limits and its nodata test from here.
void modelobject::SetGridMeasures(int ncols, int nrows, double xllcorner, double yllcorner,
                                  double cellsize, double nodata_value) {
  ncols_ = ncols;
  nrows_ = nrows;
  xllcorner_ = xllcorner;
  yllcorner_ = yllcorner;
  cellsize_ = cellsize;
  nodata_value_ = nodata_value;
}

// RegisterGrid does not consult these rows; it takes the row range of each grid from its own
// arguments.
void modelobject::SetOwnRows(int first_row, int last_row) {
  first_row_ = first_row;
  last_row_ = last_row;
}

// Replaces the name in place with the result of the free function, so calling it twice on a
// relative name adds the directory twice.
void modelobject::PrefixDirectory(const char* directory, std::string& name) const {
  name = tavro::PrefixDirectory(directory, name);
}

void modelobject::SetGifGeoreference(grid mask, double x_origin, double y_origin,
                                     double cell_size) {
  gif_mask_ = mask;
  gif_x_origin_ = x_origin;
  gif_y_origin_ = y_origin;
  gif_cell_size_ = cell_size;
}

void modelobject::SetGifMapping(double f1, double x1, int threshold, double f2, double x2) {
  gif_f1_ = f1;
  gif_x1_ = x1;
  gif_threshold_ = threshold;
  gif_f2_ = f2;
  gif_x2_ = x2;
}

// Gives null when no store is attached, so callers have to test the pointer. The method is const,
// yet the record it returns can be changed.
grid_record* modelobject::Record(int index) const {
  if (!store_ || index < 0 || index > kGridStoreSize) return nullptr;
  return &(*store_)[index];
}

// The zone grid is the one registered at index 1. A record that is not in use gives null, so
// callers see no grid rather than leftover data.
grid modelobject::CatchmentZoneGrid() const {
  const grid_record* zones = Record(1);
  return zones && zones->in_use ? zones->data : nullptr;
}

// Copies the source cells whose mask value lies above nodata. With a nodata of -9999 a mask cell
// of 0 is copied and one of -9999 is not. Cells not copied keep what the destination held, so the
// caller must fill it beforehand if that matters. If the destination, a record or its data is
// missing, nothing is copied and no error is raised.
void modelobject::CopyGridWhereValid(int source_index, int mask_index, void* /*region_split*/,
                                     grid destination) {
  if (!destination) return;
  const grid_record* source = Record(source_index);
  const grid_record* mask = Record(mask_index);
  if (!source || !mask || !source->data || !mask->data) return;
  for (int r = 1; r <= nrows_; ++r) {
    // Rows and columns count from 1. Where column ranges are given, just that part of the row is
    // visited; a range whose last is below its first skips the row.
    const int first = column_ranges_ ? column_ranges_[r].first : 1;
    const int last = column_ranges_ ? column_ranges_[r].last : ncols_;
    for (int c = first; c <= last; ++c)
      if (mask->data[r][c] > nodata_value_) destination[r][c] = source->data[r][c];
  }
}

// The control path is emptied here, so control-file messages written after this call would no
// longer name the file.
void modelobject::ReleaseModule() {
  if (diag_) *diag_ << "DEBUG: deleting module " << module_name_ << kEndEntry;
  line_a_ = std::string();
  line_b_ = std::string();
  control_path_ = std::string();
}

// --- errors -------------------------------------------------------------------

void modelobject::ThrowControlFileError(std::string_view what, std::string_view where) {
  if (diag_) {
    *diag_ << "FATAL: error in control file, " << std::string(what) << "; " << std::string(where)
           << "not found!\n"
           << ControlFilePoint() << kEndEntry;
  }
  // Errors travel as plain integer codes; the explanation goes to the log alone, and without a log
  // the caller gets nothing but the code.
  throw kErrControlFile;
}

// Describes where reading stands, for an error message. A missing section is reported by its name,
// because no line can be shown for it; otherwise the text names the line, the section and the
// line's content.
std::string modelobject::ControlFilePoint() {
  if (section_missing_)
    return "control file " + control_path_ + ": section " + section_ + " not found" +
           NearSectionHint(control_file_, control_path_, section_);
  // A section search that failed is handled above, before the file pointer is needed.
  std::FILE* file = control_file_;
  if (!file) return "control file " + control_path_ + ": not open";
  long offset = value_offset_;
  if (offset < 0) {
    // Nothing read since the section line: the next word is what was found.
    const long kept = std::ftell(file);
    // This is a look ahead for the message only. The search may run into the end of the file, so
    // the stream's flags are cleared and the old position restored, leaving the file where it was.
    ReadControlWord(file, &offset);
    std::clearerr(file);
    std::fseek(file, kept, SEEK_SET);
  }
  std::string text = ControlFilePlace(offset);
  // The offset is still negative if the look ahead found no word either.
  if (offset < 0) return text + ": the control file ends there";
  return text + ": \"" + ControlLineText(file, ControlLineAt(file, offset)) + "\"";
}

// Builds the "file, line, section" part of a message from a byte offset. A negative offset means
// that no word was found.
std::string modelobject::ControlFilePlace(long offset) {
  std::string text = ControlLineName(control_path_, ControlLineAt(control_file_, offset));
  if (offset < 0 && control_file_) {
    // The end of the file: name its last line.
    const long kept = std::ftell(control_file_);
    // Counting up to the end gives the number of the last line. The position is put back
    // afterwards, so building a message does not move the reading point.
    std::fseek(control_file_, 0, SEEK_END);
    text = ControlLineName(control_path_, ControlLineAt(control_file_, std::ftell(control_file_)));
    std::fseek(control_file_, kept, SEEK_SET);
  }
  if (!section_.empty()) text += ", section " + section_;
  return text;
}

// Stops on a count the file cannot possibly satisfy, since each counted item takes at least one
// byte: a count of 1000000 with 200 bytes left is refused. Passing the test does not prove that
// the items are there.
void modelobject::CheckCountFitsFile(std::FILE* file, std::string_view section,
                                     std::string_view what, long long count) {
  const long long left = BytesLeft(file);
  if (count <= left) return;
  if (diag_)
    *diag_ << "FATAL: error in control file " << control_path_ << ", section "
           << std::string(section) << ": the " << std::string(what) << " is " << count
           << ", but only " << left << " bytes of the file follow it" << kEndEntry;
  throw kErrControlFile;
}

// The code passed in is printed for diagnosis; callers catch kErrWriteFailed whatever it was.
void modelobject::ThrowWriteError(std::string_view file_name, int code) {
  if (diag_)
    *diag_ << "FATAL: write error " << std::string(file_name) << " ! (" << code << ")"
           << kEndEntry;
  throw kErrWriteFailed;
}

// Like ThrowWriteError, this logs the given code but throws a fixed one, kReadFailed.
void modelobject::ThrowReadError(std::string_view file_name, int code) {
  if (diag_)
    *diag_ << "FATAL: read error " << std::string(file_name) << " ! (" << code << ")"
           << kEndEntry;
  throw kReadFailed;
}

// --- control-file primitives ------------------------------------------------------

bool modelobject::FindSection(std::string_view name, bool fatal) {
  const bool found = FindControlSection(control_file_, name);
  // The name is recorded even if the section was not found, because the error text built by
  // ControlFilePoint needs it. The offset goes back to -1, since no value of this section has been
  // read yet.
  section_ = std::string(name);
  value_offset_ = -1;
  // This has to be set before the throw below, as the message asks ControlFilePoint, which checks
  // the flag first.
  section_missing_ = !found;
  if (!found && fatal) ThrowControlFileError(name, "(EOF)");
  // Reached when the section was found or may be absent. In the second case the flag must not stay
  // set, or a later error elsewhere would be reported as a missing section.
  section_missing_ = false;
  // An optional section written in another case ("[spinup]") would be
  // passed over as absent: its settings would silently not apply.
  if (!found && diag_)
    if (const std::string near = NearSectionHint(control_file_, control_path_, name); !near.empty())
      *diag_ << "WARNING: control file " << control_path_ << ": no section " << std::string(name)
             << ", so it is not read" << near << kEndEntry;
  return found;
}

// Reads the next word and converts it by the destination's type. A missing word or one that does
// not convert ends in a throw, and the destination is then left as it was. Text destinations take
// any word, numbers included.
template <typename T>
void modelobject::ReadToken(std::FILE* file, T* destination, const char* description, bool echo) {
  long offset = -1;
  const std::string word = ReadControlWord(file, &offset);
  // Stored before the word is judged, so that the messages below can name its place. It also stays
  // set after success, which lets CheckValueBound point at the value just read.
  value_offset_ = offset;
  if (word.empty()) {
    if (diag_ && echo) {
      *diag_ << "--> In ." << "\n" << "  Next line in Tavro control file: " << kEndEntry;
      *diag_ << "" << kEndEntry;
    }
    ThrowControlFileError(description ? description : "", module_name_);
  }
  if constexpr (std::is_same_v<T, std::string>) {
    *destination = word;
  } else {
    number_fault fault = number_fault::kNone;
    if constexpr (std::is_integral_v<T>) {
      long long value = 0;
      // Parsed in the widest type and checked against the limits of the real destination, so that
      // the cast below cannot change the value.
      fault = ParseWholeInteger(word, LowOf<T>(), HighOf<T>(), value);
      if (fault == number_fault::kNone) *destination = static_cast<T>(value);
    } else {
      double value = 0;
      fault = ParseWholeNumber(word, value);
      // Matters for float destinations: 1e39 is a valid double but lies above the largest float,
      // about 3.4e38, and is refused instead of being cast.
      if (fault == number_fault::kNone && std::fabs(value) > std::numeric_limits<T>::max())
        fault = number_fault::kOutOfRange;
      if (fault == number_fault::kNone) *destination = static_cast<T>(value);
    }
    if (fault != number_fault::kNone)
      RefuseValue(word, description,
                  NumberFaultText(fault, std::is_integral_v<T>, LowOf<T>(), HighOf<T>()), echo);
  }
}

// Logs the place, the name and the reason for a word that was found but cannot be used, then
// throws. The place comes from value_offset_, so that must be set before the call.
void modelobject::RefuseValue(std::string_view text, const char* description,
                              const std::string& why, bool echo) {
  if (diag_) {
    if (echo) {
      *diag_ << "--> In ." << "\n" << "  Next line in Tavro control file: " << kEndEntry;
      *diag_ << std::string(text) << kEndEntry;
    }
    // Some descriptions are the reader's error phrase ("repeatCnt not
    // found"): the value they name was found all the same.
    std::string name = Trimmed(description ? description : "");
    if (constexpr std::string_view phrase = " not found"; name.ends_with(phrase))
      name.resize(name.size() - phrase.size());
    // A description of blanks alone finds no other character, and the whole name is erased.
    name.erase(0, name.find_first_not_of(' '));
    *diag_ << "FATAL: " << ControlFilePlace(value_offset_) << ": the " << name << " \""
           << std::string(text) << "\" " << why << kEndEntry;
  }
  throw kErrControlFile;
}

// Removes blanks at the end only; callers that want the front cleaned as well do that themselves.
std::string modelobject::Trimmed(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return std::string(text);
}

// The conversion follows from the destination's type, and the format text is ignored. After the
// value, the rest of the line goes into the caller's buffer, so the next read starts on a new
// line. Failures throw, so the returned number of values is fixed.
template <typename T>
int modelobject::ReadOne(std::FILE* file, const char* /*format*/, T* destination,
                         const char* description, std::string& line_buffer) {
  ReadToken(file, destination, description);
  ReadRestOfLine(file, line_buffer, kLineChars);
  return 1;
}

// Both values come before the rest of the line is taken. If the second is refused, the first has
// already been stored. The echo of the input is switched off for both.
template <typename T>
int modelobject::ReadTwo(std::FILE* file, const char* /*format*/, T* first, T* second,
                         const char* description, std::string& line_buffer) {
  ReadToken(file, first, description, false);
  ReadToken(file, second, description, false);
  ReadRestOfLine(file, line_buffer, kLineChars);
  return 2;
}

// Unlike ReadValue, the ReadValueWord overloads leave the rest of the line unread, so several
// calls in a row can take words from one line.
void modelobject::ReadValueWord(std::FILE* file, int* destination, const char* description) {
  ReadToken(file, destination, description);
}
void modelobject::ReadValueWord(std::FILE* file, long* destination, const char* description) {
  ReadToken(file, destination, description);
}
void modelobject::ReadValueWord(std::FILE* file, double* destination, const char* description) {
  ReadToken(file, destination, description);
}
void modelobject::ReadValueWord(std::FILE* file, std::string* destination,
                                const char* description) {
  ReadToken(file, destination, description);
}
// The overloads fix the types the header offers while the template stays in this source file; a
// new destination type needs its own overload here.
int modelobject::ReadValue(std::FILE* file, const char* format, int* destination,
                           const char* description, std::string& line_buffer) {
  return ReadOne(file, format, destination, description, line_buffer);
}
int modelobject::ReadValue(std::FILE* file, const char* format, long* destination,
                           const char* description, std::string& line_buffer) {
  return ReadOne(file, format, destination, description, line_buffer);
}
int modelobject::ReadValue(std::FILE* file, const char* format, double* destination,
                           const char* description, std::string& line_buffer) {
  return ReadOne(file, format, destination, description, line_buffer);
}
int modelobject::ReadValue(std::FILE* file, const char* format, float* destination,
                           const char* description, std::string& line_buffer) {
  return ReadOne(file, format, destination, description, line_buffer);
}
int modelobject::ReadValue(std::FILE* file, const char* format, std::string* destination,
                           const char* description, std::string& line_buffer) {
  return ReadOne(file, format, destination, description, line_buffer);
}
int modelobject::ReadTwoValues(std::FILE* file, const char* format, int* first, int* second,
                               const char* description, std::string& line_buffer) {
  return ReadTwo(file, format, first, second, description, line_buffer);
}
int modelobject::ReadTwoValues(std::FILE* file, const char* format, long* first, long* second,
                               const char* description, std::string& line_buffer) {
  return ReadTwo(file, format, first, second, description, line_buffer);
}
int modelobject::ReadTwoValues(std::FILE* file, const char* format, double* first,
                               double* second, const char* description,
                               std::string& line_buffer) {
  return ReadTwo(file, format, first, second, description, line_buffer);
}

// --- positional lines -------------------------------------------------------------

namespace {

// "a whole number" / "a number" / "a name": what a destination's word must be.
const char* KindText(const line_value& v) {
  // The cases follow the order of the alternatives in the variant: two integer types, then double,
  // then text. Reordering that type would make the messages name the wrong kind.
  switch (v.target.index()) {
    case 0:
    case 1: return "a whole number";
    case 2: return "a number";
    default: return "a name";
  }
}

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Used together with Due to build texts such as "holds 1 value where 3 are due".
std::string Values(std::size_t n) { return std::to_string(n) + (n == 1 ? " value" : " values"); }
std::string Due(std::size_t n) { return std::to_string(n) + (n == 1 ? " is due" : " are due"); }

}  // namespace

// Reports a line that breaks the expected layout and throws. The word index selects the place to
// name; an index past the last word, as for a missing value, falls back to the start of the line.
void modelobject::RefuseLine(const control_line& line, std::size_t word, const char* description,
                             const std::string& why) {
  value_offset_ = line.offset;
  // A line offset below zero means the file ended before the line. It is passed on unchanged, and
  // ControlFilePlace then names the file's last line.
  if (line.offset >= 0 && word < line.word_at.size())
    value_offset_ = line.offset + static_cast<long>(line.word_at[word]);
  const std::string desc = Trimmed(description ? description : "");
  std::string_view name = desc;
  while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
  if (diag_) {
    *diag_ << "--> In ." << "\n" << "  Next line in Tavro control file: " << kEndEntry;
    *diag_ << line.text << kEndEntry;
    *diag_ << "FATAL: " << ControlFilePlace(value_offset_) << ": "
           << (line.offset < 0 ? std::string("the control file ends")
                               : "the line " + Quoted(line.text))
           << (name.empty() ? std::string() : " (" + std::string(name) + ")") << " " << why
           << kEndEntry;
  }
  throw kErrControlFile;
}

// Returns only with a line that can hold values. The end of the file and a section line are both
// refused here, so a missing line is noticed at once instead of the next section's header being
// taken for data.
void modelobject::ReadDueLine(std::FILE* file, const char* description, control_line& line) {
  if (!ReadWordLine(file, line))
    RefuseLine(line, 0, description, "where this line is due: a line missing?");
  if (IsSectionLine(line))
    RefuseLine(line, 0, description,
               "is the next section's line where this line is due: a line missing?");
}

// Looks at the first word after the due values and no further. With two values due, "3 4 cells"
// passes and "3 4 5" is refused, while "3 4 cells 5" passes because the remark starts with a word.
void modelobject::CheckFreeText(const control_line& line, std::size_t values,
                                const char* description, free_text rule) {
  if (rule == free_text::kAny || line.words.size() <= values) return;
  if (IsNumberWord(line.words[values]))
    RefuseLine(line, values, description,
               "holds a further number " + Quoted(line.words[values]) + " after its " +
                   Values(values) + ": a value too many, or a line of another value?");
}

// Reads one line whose values have fixed places and mixed types, and returns the text that follows
// them. Targets are filled from left to right, so if the third value is refused, the first two
// have already been overwritten.
std::string modelobject::ReadLineValues(std::FILE* file, const char* description,
                                        std::initializer_list<line_value> values,
                                        free_text rule) {
  control_line line;
  ReadDueLine(file, description, line);
  const std::size_t n = values.size();
  // Checked before anything is stored, which also makes the index into the words valid in the loop
  // below.
  if (line.words.size() < n)
    RefuseLine(line, line.words.size(), description,
               "holds " + Values(line.words.size()) + " where " + Due(n));
  std::size_t i = 0;
  for (const line_value& v : values) {
    const std::string& word = line.words[i];
    // Calling this ends the method by a throw, so the assignments after each check are reached
    // only with a good value.
    const auto refuse = [&](const std::string& why) {
      RefuseLine(line, i, description,
                 "holds " + Quoted(word) + " where " + KindText(v) + " is due (value " +
                     std::to_string(i + 1) + " of " + std::to_string(n) + "): " + why);
    };
    if (auto* name = std::get_if<std::string*>(&v.target)) {
      // A number where a name belongs suggests that the lines have shifted, so names made up of a
      // number alone cannot be used here.
      if (IsNumberWord(word)) refuse("a line missing or out of its place?");
      **name = word;
    } else if (auto* real = std::get_if<double*>(&v.target)) {
      double value = 0;
      const number_fault fault = ParseWholeNumber(word, value);
      if (fault != number_fault::kNone)
        refuse("it " + NumberFaultText(fault, false, 0, 0));
      **real = value;
    } else {
      // The two integer types need their own limits: long has 64 bits on Linux but 32 on Windows,
      // where it has the same range as int.
      const bool is_int = std::holds_alternative<int*>(v.target);
      const long long low = is_int ? LowOf<int>() : LowOf<long>();
      const long long high = is_int ? HighOf<int>() : HighOf<long>();
      long long value = 0;
      const number_fault fault = ParseWholeInteger(word, low, high, value);
      if (fault != number_fault::kNone)
        refuse("it " + NumberFaultText(fault, true, low, high));
      if (is_int)
        *std::get<int*>(v.target) = static_cast<int>(value);
      else
        *std::get<long*>(v.target) = static_cast<long>(value);
    }
    ++i;
  }
  CheckFreeText(line, n, description, rule);
  // From here on, bound checks on these values point at the start of this line.
  value_offset_ = line.offset;
  // With two values due, "10 20 cell counts" returns "cell counts"; a line that ends after its
  // values returns an empty text.
  return n < line.words.size() ? line.text.substr(line.word_at[n]) : std::string();
}

// The counterpart of ReadLineValues for a run of real numbers whose length is known only at run
// time. Numbers are parsed straight into the caller's span, so the earlier ones stay written if a
// later one is refused.
std::string modelobject::ReadNumberLine(std::FILE* file, const char* description,
                                        std::span<double> values, free_text rule) {
  control_line line;
  ReadDueLine(file, description, line);
  const std::size_t n = values.size();
  for (std::size_t i = 0; i < n; ++i) {
    // The length is checked word by word and not up front, so an unreadable word is reported
    // before a shortage. With five numbers due, "1 2 sand" is refused for "sand", which says more
    // than the count of three.
    if (i >= line.words.size())
      RefuseLine(line, i, description,
                 "holds " + Values(line.words.size()) + " where " + Due(n));
    const number_fault fault = ParseWholeNumber(line.words[i], values[i]);
    if (fault != number_fault::kNone)
      RefuseLine(line, i, description,
                 "holds " + Quoted(line.words[i]) + " where a number is due (value " +
                     std::to_string(i + 1) + " of " + std::to_string(n) + "): it " +
                     NumberFaultText(fault, false, 0, 0) +
                     (IsNumberWord(line.words[i]) ? "" : "; a value missing?"));
  }
  CheckFreeText(line, n, description, rule);
  value_offset_ = line.offset;
  return n < line.words.size() ? line.text.substr(line.word_at[n]) : std::string();
}

void modelobject::ExpectSectionEnd(std::FILE* file, const char* after) {
  control_line line;
  // The end of the file closes a section just as the next section line does. Any other line with
  // content is refused.
  if (!ReadWordLine(file, line) || IsSectionLine(line)) return;
  RefuseLine(line, 0, after,
             "stands where the section ends after that line: a line too many or repeated?");
}

// --- parameter bounds -----------------------------------------------------------------

bool modelobject::CheckValueBound(double value, std::string_view name, const value_bound& bound,
                                  std::string_view note) {
  if (WithinBound(value, bound)) return true;
  // A bad value is counted and logged but does not stop the run here. That way a caller can check
  // a whole set and show all its faults in one go, then call FailOnBadValues to stop.
  ++bad_values_;
  if (diag_) {
    *diag_ << "FATAL: " << ControlFilePlace(value_offset_) << ": " << std::string(name) << " "
           << RoundTripText(value) << " " << BoundText(bound);
    // Without this addition the message could contradict itself: 1e-310 is refused under "must be
    // above 0" although it is above 0.
    if (std::isfinite(value) && value > 0 && value < std::numeric_limits<double>::min())
      *diag_ << ", a number of normal size (this one is subnormal)";
    if (!note.empty()) *diag_ << " (" << std::string(note) << ")";
    *diag_ << kEndEntry;
  }
  return false;
}

// Ends a batch of CheckValueBound calls; without this call the refused values would have no effect
// beyond the log.
void modelobject::FailOnBadValues() {
  if (bad_values_ == 0) return;
  // Cleared before the throw, so that a caller who catches the error starts its next batch from
  // zero.
  bad_values_ = 0;
  throw kErrControlFile;
}

// --- statistics accumulator -----------------------------------------------------

void modelobject::ResetStatistics(double threshold) { tavro::ResetStatistics(statistics_, threshold); }
// These members work on the object's single accumulator. Two series cannot be collected at the
// same time; the free functions with a separate record serve for that.
void modelobject::AddToStatistics(double value, double weight) {
  tavro::AddToStatistics(statistics_, value, weight);
}
statistics_summary modelobject::GetStatistics() const { return tavro::GetStatistics(statistics_); }

// --- grid store -------------------------------------------------------------------

int modelobject::FindGrid(std::string_view identifier, bool names_only) {
  // Without a store the answer is 0, the same as for a grid that was not found. Callers therefore
  // test for an index above 0.
  return store_ ? store_->Find(identifier, names_only) : 0;
}

// For grids a module cannot do without: returns a positive index or throws, so the caller need not
// test the result.
int modelobject::RequireGrid(std::string_view identifier) {
  const int index = FindGrid(identifier, true);
  if (index > 0) return index;
  const std::string id(identifier);
  if (diag_)
    *diag_ << "FATAL: \n---------------- !!! ERROR !!!  --------------------------\n" << id
           << " not found in memory,\nThese data are needed within " << module_name_
           << " \nif they are interpolated data, please specify an interpolator for\n" << id
           << " in the control file or read it in as a standardfile,\n"
              "-----------------------------------------------------------\n"
           << kEndEntry;
  throw kErrGridMissing;
}

void modelobject::RequireFailed(const std::string& list) {
  if (diag_)
    *diag_ << "FATAL: \n---------------- !!! ERROR !!!  ------------------------------------\n"
           << "Wether " << list << " \nwhere found in memory,\n"
           << "One of these data sets has to be present within " << module_name_ << " \n"
           << "If the data are to be interpolated, please specify an interpolatior for\n"
           << list << " in the control file,\n"
           << "or read it as a standard grid \n"
           << "-----------------------------------------------------------------------\n"
           << kEndEntry;
  throw kErrGridMissing;
}

// Returns the index of the first grid found, so the order of the arguments sets the preference
// when several are present.
int modelobject::RequireOneOfGrids(std::string_view a, std::string_view b, std::string_view c) {
  const std::string_view ids[] = {a, b, c};
  return RequireFirstGrid(ids);
}

int modelobject::RequireOneOfFourGrids(std::string_view a, std::string_view b,
                                       std::string_view c, std::string_view d) {
  const std::string_view ids[] = {a, b, c, d};
  return RequireFirstGrid(ids);
}

int modelobject::RequireFirstGrid(std::span<const std::string_view> identifiers) {
  // A single name goes to RequireGrid, whose message speaks of one grid and not of a choice.
  if (identifiers.size() == 1) return RequireGrid(identifiers.front());
  for (std::string_view id : identifiers)
    if (const int index = FindGrid(id, true); index > 0) return index;
  // "a, b, c or d"
  std::string list;
  for (std::size_t k = 0; k < identifiers.size(); ++k)
    list.append(k == 0 ? "" : (k + 1 == identifiers.size() ? " or " : ", ")).append(identifiers[k]);
  // This call throws, so no return statement follows it.
  RequireFailed(list);
}

// Fills the record at the given index and allocates the accumulators the write code asks for. Data
// and layers remain the caller's; ReleaseGrid does not free them.
void modelobject::RegisterGrid(int index, std::string_view file_name, grid data, stack layers,
                               int levels, std::string_view identifier, int writecode,
                               long first_row, long last_row) {
  // Index 0 is refused because FindGrid uses it for "not found".
  if (index < 1 || index >= kGridStoreSize || !store_) {
    if (diag_)
      *diag_ << "FATAL: no free grid in memory,(max. " << kGridStoreSize << ")!" << kEndEntry;
    throw kErrGridStoreFull;
  }
  grid_record& record = (*store_)[index];
  // Accumulators are made anew at every registration; those of an earlier
  // registration of this record must not leak.
  grid_store::FreeAccumulators(record, *this);

  record.in_use = true;
  record.file_name = std::string(file_name);
  // An output name that is already set survives a new registration, even if the file name changes.
  // The flag is set just where the name was taken over from the file name here.
  if (record.output_name.empty()) {
    record.output_name = record.file_name;
    record.output_name_owned = true;
  }
  record.identifier = std::string(identifier.substr(0, kModuleNameChars));
  record.data = data;
  record.layers = layers;
  record.levels = levels;
  record.first_row = first_row;
  record.last_row = last_row;
  record.last_column = ncols_;
  // The step count and the minimum/maximum marker go back to their start, as the accumulators
  // allocated below are new too.
  record.step_counter = 0.0;
  record.minmax_started = 0;

  // Each decimal digit of the write code is a setting of its own. 1328 gives output code 8, sum
  // code 2, minimum and maximum both on (3), and vegper code 1. A negative code counts as 0 and
  // asks for nothing; digits above the thousands are ignored.
  const int c = writecode > 0 ? writecode : 0;
  record.current_output_code = c % 10;
  record.sum_code = (c % 100) / 10;
  // 1 asks for the minimum, 2 for the maximum, 3 for both; other digits ask for neither.
  const int minmax = (c % 1000) / 100;
  record.min_flag = (minmax == 1 || minmax == 3) ? 1 : 0;
  record.max_flag = (minmax == 2 || minmax == 3) ? 1 : 0;
  record.vegper_code = (c % 10000) / 1000;

  // Accumulators cover the rows passed to this call and all columns, so SetGridMeasures must have
  // set the column count before.
  auto accumulator = [&]() { return matrix(first_row, last_row, 1, ncols_, nrows_); };
  if (record.sum_code) {
    record.sum = accumulator();
    record.sum_file_name = record.file_name;
  }
  if (record.min_flag) {
    record.minimum = accumulator();
    record.min_file_name = record.file_name;
  }
  if (record.max_flag) {
    record.maximum = accumulator();
    record.max_file_name = record.file_name;
  }
  if (record.vegper_code) {
    record.vegper = accumulator();
    record.vegper_file_name = record.file_name;
  }

  // "Write at registration" needs something to write: a record whose data
  // grid is set later is written by its first output call instead.
  if (record.current_output_code == 8 && data) WriteGridOutput(index, 1, 0);
}

void modelobject::MarkRestartState(int index) {
  // An index out of range, or a missing store, is passed over silently: the mark is simply not
  // set.
  if (index < 1 || index >= kGridStoreSize) return;
  if (grid_record* record = Record(index)) record->restart_state = true;
}

void modelobject::ReleaseGrid(int index) {
  if (!store_ || index < 1 || index > kGridStoreSize) return;
  grid_record& record = (*store_)[index];
  // Must come before the record is overwritten, since the record holds the only references this
  // method has to the accumulators.
  grid_store::FreeAccumulators(record, *this);
  // Everything of the old grid goes (names, statcode, counters): a grid
  // registered here later must not write under the old grid's name. Data
  // grid and stack belong to the registering module and are not freed.
  record = grid_record{};
}

}  // namespace tavro
