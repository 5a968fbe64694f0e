// meteointerpol, file readers: the block line reader, the record line
// kernels, and the header, start search, refill and next-record operations of
// station data files, grid lists and regression files (see meteoint.h).
//
// Every record line is read whole and checked whole: a value that is not a
// number, a line with too few values or a line longer than its limit ends
// the run naming file and line (49), so a damaged line can never shift the
// records behind it. Record dates behind the start are dates of the calendar
// that follow each other in time: a repeated, earlier or impossible date
// ends the run the same way, instead of a wrong step or an early end.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "core/calendar.h"
#include "core/ctlread.h"
#include "core/diaglog.h"
#include "core/gridfile.h"
#include "meteo/meteoint.h"
#include "settings/gensect.h"

namespace tavro {

namespace {

// A whole token as an integer ('+' allowed).
bool ParseWholeInteger(std::string_view token, std::int64_t& value) {
  const char* first = token.data();
  const char* last = first + token.size();
  // std::from_chars accepts a leading minus but no plus, so a plus is stepped over by hand. A lone
  // "+" then leaves an empty range and fails at the next test.
  if (first != last && *first == '+') ++first;
  if (first == last) return false;
  const auto result = std::from_chars(first, last, value);
  // The end pointer has to reach the end of the token, which refuses "12x", and the error code
  // refuses a number too large for 64 bits. For "12x" the 12 has already been written to value, so
  // a caller must not rely on value after a false return.
  return result.ec == std::errc() && result.ptr == last;
}


// Lines allowed for a station data line: the part behind the additional
// tokens is bounded by the segment limit; the date and additional tokens
// get room beside it. Longer lines are passed over whole as too long.
std::size_t StationLineLimit(int station_count) {
  // With 100 stations the segment limit is 1999, so a line may hold 2 * 1999 + 65536 = 69534
  // characters. This bounds the reading of the line; ParseStationRecord applies the tighter
  // segment limit to the part behind the additional tokens.
  return 2 * StationSegmentLimit(station_count) + 65536;
}

// Half of the largest size, so that adding one or a few to the limit cannot wrap round to a small
// number.
constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max() / 2;

bool SameDate(const model_date& a, const model_date& b) {
  return a.hour == b.hour && a.day == b.day && a.month == b.month && a.year == b.year;
}

// The array holds a date in the order of the file, year month day hour, while model_date is filled
// hour first, hence the reversed indices.
model_date DateOf(const std::int64_t d[4]) { return model_date{d[3], d[2], d[1], d[0]}; }

// "D.M.Y" of a date, as the search messages show it.
std::string DayText(const model_date& d) {
  return std::to_string(d.day) + "." + std::to_string(d.month) + "." + std::to_string(d.year);
}

// The next record of a data file's buffer, refilled when every record in it
// is taken, with the file's record date set to it; null once the file has
// ended, at its end marker or its end of file, which the file remembers.
// The record is left for the caller to take.
template <typename State, typename Refill>
auto NextBufferedRecord(State& f, Refill&& refill) {
  using record = typename decltype(f.buffer)::value_type;
  const record* none = nullptr;
  // Once the end has been met, later calls stop here and neither refill nor read the file again,
  // as long as the state keeps its end flag.
  if (f.ended != data_end::kNone) return none;
  // A refill sets taken back to 0 and stores at least one record, be it only the one that stands
  // for the end, so the index below is valid after it.
  if (f.taken >= f.buffered) refill();
  const record& r = f.buffer[static_cast<std::size_t>(f.taken)];
  // The date is set before the end test, so at the end of the data record_date becomes the date of
  // the marker. A caller that still needs the date of the record before must save it first, as
  // NextStationRecord does.
  f.record_date = model_date{r.hour, r.day, r.month, r.year};
  f.rewound = false;
  if (IsEndMarker(r.year, r.month, r.day)) {
    // Both kinds of end reach this point as a record with a marker date. The refills set end_line
    // to 0 at their start and give it a line number when they read a real marker, so 0 means that
    // the file simply ran out.
    f.ended = f.end_line > 0 ? data_end::kEndMarker : data_end::kEndOfFile;
    return none;
  }
  // The pointer leads into the buffer and holds until the next refill overwrites it. The caller
  // copies what it needs and then raises taken; without that step the next call would return the
  // same record.
  return &r;
}

}  // namespace

// ---------------------------------------------------------------------------
// Sizes and kernels

long StationBufferCapacity(int station_count) {
  // A record costs one double for each station plus the unused slot 0, and 32 bytes beside them: 9
  // stations give 8 * 10 + 32 = 112 bytes. The lower bound of one record keeps a refill able to
  // move on even when a single record is larger than the whole buffer size.
  const long record_bytes = 8L * (station_count + 1) + 32;
  return std::max(1L, kStationBufferBytes / record_bytes);
}

std::size_t StationSegmentLimit(int station_count) {
  // Twenty characters a station with a floor of 1200, less one: 10 stations give 1199, 100
  // stations give 1999. The floor rules up to 60 stations.
  return static_cast<std::size_t>(std::max(20L * station_count, 1200L)) - 1;
}

double& RegressionCoefficient(regression_record& r, int k) {
  // The order of this table is the order of the coefficients both in a text line and in a binary
  // record, since both parsers go through this function. Changing it changes how existing files
  // are read. The index k counts from 0 and is not checked, so it must stay below
  // kRegressionCoefficients.
  double* const fields[kRegressionCoefficients] = {&r.a1, &r.b1, &r.h_low, &r.a2, &r.b2, &r.h_up,
                                                   &r.a3, &r.b3, &r.c0,    &r.cx, &r.cy};
  return *fields[k];
}

// Values count from 1, so values[0] is ignored. One pass keeps the lowest and highest valid value,
// and equal extremes mean equal values. With a bound of 999 the values 5, -1000, 5 give 1, as the
// middle one is skipped.
int AllValidValuesEqual(const double* values, int n, double bound) {
  bool any = false;
  double low = 0;
  double high = 0;
  for (int i = 1; i <= n; ++i) {
    const double v = values[i];
    // Written as a negated comparison so that a NaN, which compares false with everything, is
    // skipped as missing as well.
    if (!(v >= -bound)) continue;
    if (!any) {
      low = high = v;
      any = true;
    } else {
      low = std::min(low, v);
      high = std::max(high, v);
    }
  }
  // Without a valid value the answer is also 1, so a caller that must tell "all equal" from "all
  // missing" needs a test of its own.
  return !any || low == high ? 1 : 0;
}

std::int64_t StationYear(std::int64_t year, std::int64_t month, std::int64_t day) {
  // The marker test has to come first: its year 0 would otherwise turn into 1900, and the later
  // marker tests on the stored record would take it for data.
  if (IsEndMarker(year, month, day)) return 0;
  // Two-digit years belong to the 1900s: 95 becomes 1995, while 100 and above stay as they are, so
  // 2005 is kept.
  return year < 100 ? year + 1900 : year;
}

std::int64_t RegressionYear(std::int64_t year, std::int64_t month, std::int64_t day) {
  if (IsEndMarker(year, month, day)) return 0;
  // The threshold is 1000 here, not 100 as in StationYear, so three-digit years count on from
  // 1900: 95 becomes 1995 and 105 becomes 2005. In a station file 105 would stay the year 105.
  return year < 1000 ? year + 1900 : year;
}

record_check ParseRecordDate(std::string_view line, std::int64_t date[4], std::string_view& rest) {
  // Four tokens are taken in the order year, month, day, hour. The year is left as written in the
  // file; expanding short years is the caller's task, because station and regression files do it
  // differently.
  std::size_t pos = 0;
  for (int k = 0; k < 4; ++k) {
    const std::string_view token = NextRecordToken(line, pos);
    if (!ParseWholeInteger(token, date[k])) {
      // A marker line needs no hour.
      if (k == 3 && IsEndMarker(date[0], date[1], date[2])) {
        date[3] = 0;
        rest = line.substr(pos);
        return {};
      }
      // The fault carries the column counted from 1 and the token itself. A line with fewer than
      // four tokens ends up here too, since an empty token is no integer. The token is a view into
      // the line and lives no longer than the line does.
      return {record_fault::kDate, k + 1, token};
    }
    // A marker is recognised as soon as three numbers are read, so that a marker line without an
    // hour, or with text behind it, is accepted.
    if (k == 2 && IsEndMarker(date[0], date[1], date[2])) {
      // The hour of a marker is kept when it is a number, else 0.
      std::size_t look = pos;
      // The hour is read with a position of its own, so pos stays put and rest still begins in
      // front of whatever follows the day.
      const std::string_view hour = NextRecordToken(line, look);
      // The explicit 0 matters: a token such as "12x" fails as a whole but has already left 12 in
      // date[3].
      if (!ParseWholeInteger(hour, date[3])) date[3] = 0;
      rest = line.substr(pos);
      return {};
    }
  }
  rest = line.substr(pos);
  return {};
}

record_check ParseStationRecord(std::string_view line, int additional_columns, int station_count,
                                double bound, std::size_t segment_limit, std::int64_t date[4],
                                double* values, double* raw) {
  std::string_view rest;
  record_check check = ParseRecordDate(line, date, rest);
  // On a marker line the function returns before any value is read, so values and raw keep what
  // they held. Callers must test for the marker before they use either array.
  if (check.fault != record_fault::kNone || IsEndMarker(date[0], date[1], date[2])) return check;
  std::size_t pos = 0;
  // Additional tokens need to be present but their content is not looked at. Index 0 in the fault
  // sets them apart from station values, which count from 1.
  for (int k = 0; k < additional_columns; ++k)
    if (NextRecordToken(rest, pos).empty()) return {record_fault::kMissingValues, 0, {}};
  // The part behind the additional tokens with its line end.
  if (rest.size() - pos + 1 > segment_limit) return {record_fault::kTooLong, 1, {}};
  // Values go straight into the caller's arrays, which need station_count + 1 elements; slot 0 is
  // left alone. After a fault at station k the stations before k have been overwritten already,
  // which does no harm to the callers here, as they end the run or pass a scratch array.
  for (int k = 1; k <= station_count; ++k) {
    const std::string_view token = NextRecordToken(rest, pos);
    if (token.empty()) return {record_fault::kMissingValues, k, {}};
    double v;
    if (!ParseGridNumber(token.data(), token.data() + token.size(), v))
      return {record_fault::kValue, k, token};
    values[k] = ApplyMissingBound(v, bound);
    // The raw copy keeps the number as it stood in the file, before the bound is applied.
    // NoteMissingValues needs it to tell one missing marker from another.
    if (raw) raw[k] = v;
  }
  // Nothing may follow the last station's value, as in every table of
  // dated records: a number there is a column too many (or a station lost
  // in the header), so every value may stand under the wrong station, and
  // a word ("x", "UTC") may be a value that is none.
  return CheckRecordEnd(rest, pos, station_count + 1);
}

record_check ParseGridListRecord(std::string_view line, int additional_columns,
                                 std::int64_t date[4], std::string_view& grid_name) {
  // The added one counts the line end, so the longest accepted line has kListLineChars - 1
  // characters, the same limit the callers hand to the line reader. The test stands before the
  // date, so it holds for marker lines as well.
  if (line.size() + 1 > kListLineChars) return {record_fault::kTooLong, 0, {}};
  std::string_view rest;
  record_check check = ParseRecordDate(line, date, rest);
  if (check.fault != record_fault::kNone || IsEndMarker(date[0], date[1], date[2])) return check;
  std::size_t pos = 0;
  for (int k = 0; k < additional_columns; ++k)
    if (NextRecordToken(rest, pos).empty()) return {record_fault::kMissingValues, 0, {}};
  // The name is the first token behind the additional ones, and what follows it is not examined.
  // It is a view into the line, so callers copy it into current_grid_name_ before they read on.
  grid_name = NextRecordToken(rest, pos);
  if (grid_name.empty()) return {record_fault::kMissingName, 0, {}};
  return {};
}

record_check ParseRegressionRecord(std::string_view line, regression_record& record) {
  std::int64_t date[4];
  std::string_view rest;
  record_check check = ParseRecordDate(line, date, rest);
  if (check.fault != record_fault::kNone) return check;
  // The year is stored as read and record.line is not set. Callers expand the year with
  // RegressionYear and enter the line number after the call.
  record.year = date[0];
  record.month = date[1];
  record.day = date[2];
  record.hour = date[3];
  // A marker record leaves with its date alone; the coefficients are neither required nor changed.
  if (IsEndMarker(date[0], date[1], date[2])) return check;
  std::size_t pos = 0;
  for (int k = 0; k < kRegressionCoefficients; ++k) {
    const std::string_view token = NextRecordToken(rest, pos);
    if (token.empty()) return {record_fault::kMissingValues, k + 1, {}};
    // The number is parsed directly into the member that RegressionCoefficient selects, so a fault
    // halfway leaves the record partly filled. Callers end the run in that case.
    if (!ParseGridNumber(token.data(), token.data() + token.size(), RegressionCoefficient(record, k)))
      return {record_fault::kValue, k + 1, token};
  }
  // The length is measured behind the last coefficient, not over the whole line, so it limits the
  // trailing text. Long numbers in front of it do not count.
  if (rest.size() - pos + 1 > kListLineChars) return {record_fault::kTooLong, 0, {}};
  const std::string_view extra = NextRecordToken(rest, pos);
  double v;
  // A number behind the last coefficient is a fault, since the columns may then be shifted. A word
  // there is accepted as a remark, unlike in station records, which CheckRecordEnd examines.
  if (!extra.empty() && ParseGridNumber(extra.data(), extra.data() + extra.size(), v))
    return {record_fault::kExtraValue, kRegressionCoefficients + 1, extra};
  return {};
}

regression_record DecodeRegressionRecord(const unsigned char* bytes) {
  regression_record r;
  std::int64_t date[4];
  // A record is four 64-bit integers and then the coefficients as doubles, 32 + 11 * 8 = 120
  // bytes. The bytes are copied rather than cast because a position within the read block need not
  // suit the alignment of the types.
  std::memcpy(date, bytes, sizeof date);
  SwapLittleEndian(date, 4);
  r.year = date[0];
  r.month = date[1];
  r.day = date[2];
  r.hour = date[3];
  double coefficients[kRegressionCoefficients];
  std::memcpy(coefficients, bytes + sizeof date, sizeof coefficients);
  SwapLittleEndian(coefficients, kRegressionCoefficients);
  // The coefficients are spread over the members by the same index order as in text files. The
  // year is not expanded and the record number is not set; both are left to the caller.
  for (int k = 0; k < kRegressionCoefficients; ++k) RegressionCoefficient(r, k) = coefficients[k];
  return r;
}

// ---------------------------------------------------------------------------
// Messages

void meteointerpol::FailOpen(const char* prefix, const std::string& file, const char* suffix) {
  // The line that names the file: a name cut at a blank shows there whole.
  std::string place;
  // The caller hands over just a file name, so the place where it was set is looked up by
  // comparing names, first among the station files and then for the regression file. An empty
  // place leaves the bracket out of the message.
  for (const station_file_state& f : station_files_)
    if (f.file_name == file && !f.name_place.empty()) place = f.name_place;
  if (place.empty() && file == regression_.file_name) place = regression_place_;
  *diag_ << prefix << file << suffix << InputOpenFailure(file)
         << (place.empty() ? "" : " (" + place + ")") << kEndEntry;
  throw kMeteoFileError;
}

void meteointerpol::CloseInput(open_file& file, const std::string& name) {
  // The close is asked for explicitly, because a destructor could not report its failure. Readers
  // call this once their records are in memory.
  if (!file.Close()) {
    *diag_ << "FATAL: error closing " << name << kEndEntry;
    throw kMeteoFileCloseError;
  }
}

void meteointerpol::FailHeader(const std::string& file, std::int64_t line,
                               const std::string& reason) {
  *diag_ << "FATAL: station data file " << file << ", line " << static_cast<long>(line) << ": "
         << reason << " (input variable " << module_name_ << ")" << kEndEntry;
  throw kMeteoFileError;
}

void meteointerpol::FailReadError(const std::string& file, std::int64_t line) {
  *diag_ << "FATAL: error reading " << file << " behind line " << static_cast<long>(line)
         << " (input variable " << module_name_ << ")" << kEndEntry;
  throw kMeteoFileError;
}

void meteointerpol::FailRecord(const char* kind, const std::string& file, std::int64_t line,
                               const record_check& check, std::size_t too_long_limit,
                               int value_count, int additional_columns) {
  // The limit given here is the one the message shows, so it has to fit the fault: callers pass
  // max_line + 1 for a line the reader refused, and the segment limit for faults found while
  // parsing a station record.
  const std::string reason = RecordFaultText(
      check, {value_count, additional_columns, too_long_limit,
              "as a number outside the nodata bound",
              "a column too many, or a station missing in the header, would put every value "
              "under another station"});
  *diag_ << "FATAL: " << kind << " " << file << ", line " << static_cast<long>(line) << ": "
         << reason << " (input variable " << module_name_ << ")" << kEndEntry;
  throw kMeteoFileError;
}

void meteointerpol::NoteMissingValues(station_file_state& f, std::int64_t line) {
  // One warning a file is enough, so after the first collision the values are no longer scanned.
  if (f.bound_collision_reported) return;
  const double bound = section_.nodata_bound;
  for (int i = 1; i <= f.station_count; ++i) {
    // raw_values_ is shared by all station files and holds the line parsed last. This must
    // therefore run right after ParseStationRecord, before another line is parsed, and not for a
    // marker line, which leaves the array as it was.
    const double v = raw_values_[static_cast<std::size_t>(i)];
    if (v >= -bound && v <= bound) continue;
    // The first number beyond the bound is taken as the file's missing marker and kept in the file
    // state across refills. With a bound of 500, a -9999 is remembered with its line; a 612 met
    // later lies beyond the bound too, differs from -9999 and sets off the warning.
    if (!f.marker_seen) {
      f.missing_marker = v;
      f.marker_line = line;
      f.marker_seen = true;
      continue;
    }
    if (v == f.missing_marker) continue;
    // A file marks a missing value with one number far beyond its data; a
    // second, other number beyond the bound is most likely a real value
    // that the bound throws away.
    f.bound_collision_reported = true;
    *diag_ << "WARNING: input variable " << module_name_ << ", station data file " << f.file_name
           << ": its nodata value " << RoundTripText(bound)
           << (nodata_place_.empty() ? "" : " (" + nodata_place_ + ")")
           << " counts values of the data as missing: " << RoundTripText(f.missing_marker)
           << " (line " << static_cast<long>(f.marker_line) << ") and " << RoundTripText(v)
           << " (line " << static_cast<long>(line) << ", value " << i
           << ") both lie beyond -" << RoundTripText(bound) << " to " << RoundTripText(bound)
           << "; a bound among the data's own values turns real values into missing ones (the "
              "bound belongs between the largest real value and the missing marker)"
           << kEndEntry;
    return;
  }
}

std::string meteointerpol::RecordPlace() const {
  // With method 2 the dates come from the regression file; otherwise the first station file stands
  // for the record, which for method 9 is the grid list. A binary regression file has no lines, so
  // its number is a record number.
  if (method_ == 2)
    return "regression file " + regression_.file_name + ", " +
           (regression_.text_form ? "line " : "record ") +
           std::to_string(static_cast<long>(regression_.current.line));
  const station_file_state& f = station_files_[0];
  return std::string(method_ == 9 ? "grid list file " : "station data file ") + f.file_name +
         ", line " + std::to_string(static_cast<long>(f.record_line));
}

void meteointerpol::CheckRecordOrder(const char* kind, const std::string& file, const char* place,
                                     std::int64_t line, const std::int64_t read[4],
                                     const model_date& date, record_order& order) {
  // The record sets a step date (input variable 1) or must match one: a
  // date off the calendar or out of order would run a wrong step silently
  // or end the run early as if the data ended.
  const bool real = IsValidRecordDate(date.year, date.month, date.day, date.hour);
  // The comparison is strict, so an equal date is refused like an earlier one. The order lives in
  // the file state and is seeded with the start date, so the check also spans the border between
  // two buffer fills.
  if (real && (!order.set || MakeDateKey(date) > MakeDateKey(order.last))) {
    order.last = date;
    order.set = true;
    return;
  }
  // The message shows the numbers as they stand in the file, hence the separate argument read:
  // date already carries the expanded year, 1995 for a 95, which a user would not find in the
  // line.
  std::string reason = "the date " + std::to_string(read[0]) + " " + std::to_string(read[1]) + " " +
                       std::to_string(read[2]) + " " + std::to_string(read[3]) +
                       " (year month day hour) ";
  if (!real)
    reason +=
        "is no date of the calendar (year 1..9999, month 1..12, a day of the month, "
        "hour 0..24)";
  else
    reason += std::string(SameDate(date, order.last) ? "repeats" : "lies before") + " the date " +
              DayText(order.last) + " " + std::to_string(order.last.hour) +
              " h of the record before it: records must follow each other in time";
  *diag_ << "FATAL: " << kind << " " << file << ", " << place << " " << static_cast<long>(line)
         << ": " << reason << " (input variable " << module_name_ << ")" << kEndEntry;
  throw kMeteoFileError;
}

// ---------------------------------------------------------------------------
// Station data files

void meteointerpol::ReadStationHeader(int k) {
  station_file_state& f = station_files_[k];
  *diag_ << "reading station description for " << module_name_ << " from " << f.file_name
         << " ..." << kEndEntry;
  open_file file(OpenInputFile(f.file_name, "rb"));
  if (!file) FailOpen("FATAL: \nerror opening ", f.file_name);
  text_line_reader reader(file.get(), 0, 0);
  const int leading = 4 + f.additional_columns;
  std::string line;
  std::string_view view;

  // Line 2 fixes the station count: the tokens behind the leading ones that
  // begin with a number, up to the first that does not.
  const auto read_header_line = [&](int number) {
    const text_line_reader::result got = reader.Next(view, kNoLimit);
    // The number given is that of the last line read in full, as the message says "behind line".
    if (got == text_line_reader::kReadError) FailReadError(f.file_name, number - 1);
    if (got != text_line_reader::kLine)
      FailHeader(f.file_name, number, "the file ends before its header line " + std::to_string(number));
    // The line is copied so that the tokens cut from it, and pos, do not depend on the reader's
    // own storage.
    line.assign(view);
  };
  if (!reader.Skip()) FailHeader(f.file_name, 1, "the file is empty");
  read_header_line(2);
  std::size_t pos = 0;
  for (int t = 0; t < leading; ++t) NextRecordToken(line, pos);
  // A grid list's first values are the cell size and the origin.
  const bool grid_list = method_ == 9;
  const char* const what_2 = grid_list ? "values" : "altitudes";
  // Numbers with a unit glued to them ("598m"), told once a line.
  std::string with_unit;
  int units = 0;
  const auto take = [&](int number, const char* what, std::string_view token, int i,
                        word_shape read, double value) {
    if (read == word_shape::kSlip || (read == word_shape::kText && number > 2))
      FailHeader(f.file_name, number,
                 std::string(what) + ": value " + std::to_string(i) + " is not a number: \"" +
                     TokenExcerpt(token) + "\"");
    // The counter rises with every number that carries a unit, but the text is kept for the first
    // one. warn_units then gives one message a line and sets the counter back to 0.
    if (read == word_shape::kWithUnit && units++ == 0)
      with_unit = "\"" + TokenExcerpt(token) + "\", read as " + RoundTripText(value);
  };
  const auto warn_units = [&](int number, const char* what) {
    if (units > 0)
      *diag_ << "WARNING: station data file " << f.file_name << ", line " << number << ": "
             << units << " of its " << what << " carr" << (units == 1 ? "ies" : "y")
             << " letters behind the number (the first: " << with_unit
             << "), which are taken for a unit and passed over (write the number alone) (input "
                "variable "
             << module_name_ << ")" << kEndEntry;
    units = 0;
  };
  // The leading 0.0 fills slot 0, so that station i stands at index i. The vector's size is
  // therefore also the number of the station being read: 1 at the first token.
  std::vector<double> altitudes{0.0};
  for (std::size_t at = pos;; at = pos) {
    double v;
    const std::string_view token = NextRecordToken(line, pos);
    const word_shape read = ShapeOfWord(token, v);
    if (read == word_shape::kText) {
      // The position goes back in front of the text, so that check_line_end meets the same token
      // again and can quote it.
      pos = at;
      break;
    }
    take(2, what_2, token, static_cast<int>(altitudes.size()), read, v);
    altitudes.push_back(v);
  }
  const int n = static_cast<int>(altitudes.size()) - 1;
  if (n == 0)
    FailHeader(f.file_name, 2,
               "no station: behind the " + std::to_string(leading) +
                   " leading tokens the line must hold the altitude of every station");
  // Nothing may follow the n values of lines 2 to 4, as nothing may follow
  // a record's: a word behind the altitudes would end the station count
  // there ("598 n/a 860" is one station), so a note, a unit or a value that
  // is none loses the stations behind it or puts every value under another.
  const auto check_line_end = [&](int number, const char* what) {
    const std::string_view token = NextRecordToken(line, pos);
    if (token.empty()) return;
    double v;
    if (ShapeOfWord(token, v) != word_shape::kText)
      FailHeader(f.file_name, number,
                 "the line holds more " + std::string(what) + " than line 2 has stations (" +
                     std::to_string(n) + "): \"" + TokenExcerpt(token) + "\"");
    FailHeader(f.file_name, number,
               "text follows the line's " + std::to_string(n) + " " + what + ": \"" +
                   TokenExcerpt(token) +
                   "\" (lines 2 to 4 end with their stations' values; the stations are counted "
                   "on line 2 up to its first token that is no number)");
  };
  check_line_end(2, what_2);
  warn_units(2, what_2);

  try {
    f.station_count = n;
    f.altitude = std::move(altitudes);
    f.x.assign(static_cast<std::size_t>(n) + 1, 0.0);
    f.y.assign(static_cast<std::size_t>(n) + 1, 0.0);
    // The values start as missing, one beyond the bound: a bound of 9999 gives -10000.
    // FindStartInStationFile fills them the same way before it searches.
    f.values.assign(static_cast<std::size_t>(n) + 1, -section_.nodata_bound - 1);
    f.values[0] = 0;  // stations count from 1
  } catch (const std::bad_alloc&) {
    ThrowMemoryError(1);
  }
  *diag_ << " (" << n << ") Stationen " << kEndEntry;

  // Lines 3 and 4 hold exactly n coordinates behind their leading tokens.
  for (int number = 3; number <= 4; ++number) {
    std::vector<double>& target = number == 3 ? f.x : f.y;
    const char* what = number == 3 ? (grid_list ? "x values" : "x coordinates")
                                   : (grid_list ? "y values" : "y coordinates");
    read_header_line(number);
    pos = 0;
    for (int t = 0; t < leading; ++t) NextRecordToken(line, pos);
    for (int i = 1; i <= n; ++i) {
      const std::string_view token = NextRecordToken(line, pos);
      if (token.empty())
        FailHeader(f.file_name, number,
                   "the line holds " + std::to_string(i - 1) + " " + what + " for " +
                       std::to_string(n) + " stations");
      // The number is written into f.x or f.y before its shape is judged; take ends the run if it
      // is not acceptable, so no bad coordinate is used later.
      const word_shape read = ShapeOfWord(token, target[i]);
      take(number, what, token, i, read, target[i]);
    }
    check_line_end(number, what);
    warn_units(number, what);
  }
  if (!grid_list) CheckNameLine(f, reader);
  CloseInput(file, f.file_name);
}

// Line 5 names the stations, one name to a column, and is not read: a
// word behind the n names is no fault of the run, but may be a name
// holding a blank or a note, and a line that reads as a record is one that
// the run passes over as the name line.
void meteointerpol::CheckNameLine(const station_file_state& f, text_line_reader& reader) {
  std::string_view line;
  // A file that stops here gives no message: SearchStartLine opens it again and ends the run when
  // it finds no start date.
  if (reader.Next(line, kNoLimit) != text_line_reader::kLine) return;
  const int n = f.station_count;
  std::int64_t date[4];
  // A scratch array takes the values, so this trial parse leaves the station values and
  // raw_values_ untouched.
  std::vector<double> values(static_cast<std::size_t>(n) + 1);
  const record_check record =
      ParseStationRecord(line, f.additional_columns, n, section_.nodata_bound, kNoLimit, date,
                         values.data());
  // The warning needs a complete record: a calendar date after the year is expanded, all n values
  // and nothing wrong behind them. Ordinary names fail at the first date column.
  if (record.fault == record_fault::kNone && !IsEndMarker(date[0], date[1], date[2]) &&
      IsValidRecordDate(StationYear(date[0], date[1], date[2]), date[1], date[2], date[3])) {
    *diag_ << "WARNING: station data file " << f.file_name
           << ", line 5: the line reads as a record, but line 5 holds the station names and "
              "is not read: the records begin on line 6 (a header line missing?) (input "
              "variable "
           << module_name_ << ")" << kEndEntry;
    return;
  }
  std::size_t pos = 0;
  // Passes over the leading columns and one name a station: with one additional column and 3
  // stations that is 4 + 1 + 3 = 8 tokens. Anything but blanks behind them is reported.
  for (int t = 0; t < 4 + f.additional_columns + n; ++t) NextRecordToken(line, pos);
  const std::size_t behind = line.find_first_not_of(" \t\r\v\f", pos);
  if (behind == std::string_view::npos) return;
  *diag_ << "WARNING: station data file " << f.file_name
         << ", line 5: text follows the names of its " << n << " station(s): \""
         << TokenExcerpt(line.substr(behind))
         << "\"; the line is not read, yet it names one station a column (behind "
         << 4 + f.additional_columns
         << " leading tokens) and so names more than lines 2 to 4 give: a name with a blank, "
            "or a note? (input variable "
         << module_name_ << ")" << kEndEntry;
}

void meteointerpol::AllocateStationBuffer(station_file_state& f) {
  // The width includes slot 0, so a buffered record is indexed from 1 like f.values and both can
  // be filled by the same parser.
  const long capacity = StationBufferCapacity(f.station_count);
  const std::size_t width = static_cast<std::size_t>(f.station_count) + 1;
  try {
    f.buffer.assign(static_cast<std::size_t>(capacity), table_record{});
    f.buffer_values.assign(static_cast<std::size_t>(capacity) * width, 0.0);
  } catch (const std::bad_alloc&) {
    ThrowMemoryError(2);
  }
  // All records share one block of values, and each points at its own stretch: with 3 stations the
  // width is 4 and record 2 begins at element 8. The pointers hold as long as buffer_values is not
  // resized, so both vectors have to be set up together.
  for (std::size_t i = 0; i < f.buffer.size(); ++i) f.buffer[i].values = f.buffer_values.data() + i * width;
  // Used up: the first ReadNextRecord refills from the read position.
  f.buffered = 0;
  f.taken = 0;
}

void meteointerpol::SearchStartLine(
    int k, const char* kind, std::size_t max_line, std::size_t block_bytes,
    const std::function<void(std::string_view line, std::int64_t line_number)>& at_start) {
  station_file_state& f = station_files_[k];
  const model_date& s = start_date_;
  *diag_ << "looking for starting date " << DayText(s) << " for " << module_name_ << " in "
         << f.file_name << kEndEntry;
  open_file file(OpenInputFile(f.file_name, "rb"));
  if (!file) FailOpen("FATAL: \nerror opening file ", f.file_name);
  text_line_reader reader(file.get(), 0, 0, block_bytes);
  std::string dots;  // one per month passed
  bool found = false;
  bool header = true;
  // The records around the start date, for the message when it is missing.
  model_date before_start{-1, 0, 0, 0};
  model_date after_start{-1, 0, 0, 0};
  std::int64_t before_line = 0;
  std::int64_t after_line = 0;
  // A file with fewer than five lines clears header, which skips the search and leads to the
  // message that the start date is missing.
  for (int i = 1; i <= 5 && header; ++i) header = reader.Skip();
  while (header) {
    std::string_view line;
    const text_line_reader::result got = reader.Next(line, max_line);
    if (got == text_line_reader::kEnd) break;
    if (got == text_line_reader::kReadError) FailReadError(f.file_name, reader.LineNumber());
    if (got == text_line_reader::kTooLong)
      FailRecord(kind, f.file_name, reader.LineNumber(), {record_fault::kTooLong, 0, {}},
                 max_line + 1, f.station_count, f.additional_columns);
    if (IsBlankRecordLine(line)) continue;
    std::int64_t date[4];
    std::string_view rest;
    // In front of the start date nothing but the date of a line is parsed, so a faulty value there
    // goes unnoticed, while an unreadable date ends the run. The whole line is checked by at_start
    // once the date matches.
    const record_check check = ParseRecordDate(line, date, rest);
    if (check.fault != record_fault::kNone)
      FailRecord(kind, f.file_name, reader.LineNumber(), check, max_line, f.station_count,
                 f.additional_columns);
    if (IsEndMarker(date[0], date[1], date[2])) break;  // the data end here
    // The year is expanded before the comparison, or a 95 in the file would not match a start in
    // 1995.
    date[0] = StationYear(date[0], date[1], date[2]);
    if (date[2] == 1 && (date[3] == 0 || date[3] > 23)) dots.push_back('.');
    if (!SameDate(DateOf(date), s)) {
      // before_start follows the latest line read with an earlier date, after_start keeps the
      // first one with a later date. A later date does not stop the search, so a missing start
      // date is known at the end of the data.
      if (MakeDateKey(DateOf(date)) < MakeDateKey(s)) {
        before_start = DateOf(date);
        before_line = reader.LineNumber();
      } else if (after_start.hour < 0) {
        after_start = DateOf(date);
        after_line = reader.LineNumber();
      }
      continue;
    }
    // The callback parses the line and ends the run on a fault, so the positions below are set for
    // a sound record. It must copy what it keeps, as the line is a view.
    at_start(line, reader.LineNumber());
    f.start_position = reader.LineStart();
    f.start_line = reader.LineNumber() - 1;
    f.read_position = reader.Offset();
    f.read_line = reader.LineNumber();
    found = true;
    break;
  }
  if (!dots.empty()) *diag_ << dots << kEndEntry;
  if (!found) {
    // A FATAL entry of its own: appended to the dots it would carry no level.
    const auto at = [](const model_date& d, std::int64_t line) {
      return DayText(d) + " " + std::to_string(d.hour) + " h (line " +
             std::to_string(static_cast<long>(line)) + ")";
    };
    std::string around;
    if (before_start.hour >= 0 && after_start.hour >= 0)
      around = "its records pass from " + at(before_start, before_line) + " to " +
               at(after_start, after_line);
    else if (before_start.hour >= 0)
      around = "its last record is dated " + at(before_start, before_line);
    else if (after_start.hour >= 0)
      around = "its first record is dated " + at(after_start, after_line);
    else
      around = "it holds no record";
    *diag_ << "FATAL: \nfile " << f.file_name << " dosnt contain date " << DayText(s) << ", hour "
           << s.hour << "(feof)!\n" << kind << " " << f.file_name << ": " << around
           << "; the start date of the model time (" << ModelTimePlace(control_path_, false)
           << ") must be one of its record dates (input variable " << module_name_ << ")"
           << kEndEntry;
    throw kStartDateNotFound;
  }
  CloseInput(file, f.file_name);
  f.record_date = s;
  // The order begins with the start date, so the first record read behind it must already be
  // later.
  f.order = record_order{s, true};
  f.ended = data_end::kNone;
  f.rewound = false;
}

void meteointerpol::FindStartInStationFile(int k) {
  station_file_state& f = station_files_[k];
  const int n = f.station_count;
  const std::size_t max_line = StationLineLimit(n);
  std::fill(f.values.begin() + 1, f.values.end(), -section_.nodata_bound - 1);
  // The block is at least one character longer than the longest line allowed, which matters for
  // files with very many stations, where that limit can exceed the usual block size.
  SearchStartLine(k, "station data file", max_line, std::max(kReadBlockBytes, max_line + 1),
                  [&](std::string_view line, std::int64_t line_number) {
                    std::int64_t date[4];
                    // ParseStationRecord writes the raw values up to index n, and files may differ
                    // in their number of stations, so the shared array is sized before the parse.
                    raw_values_.resize(static_cast<std::size_t>(n) + 1);
                    const record_check values = ParseStationRecord(
                        line, f.additional_columns, n, section_.nodata_bound,
                        StationSegmentLimit(n), date, f.values.data(), raw_values_.data());
                    if (values.fault != record_fault::kNone)
                      FailRecord("station data file", f.file_name, line_number, values,
                                 StationSegmentLimit(n), n, f.additional_columns);
                    f.record_line = line_number;
                    NoteMissingValues(f, line_number);
                    // A first step without any valid value keeps the
                    // cells' values (those a restart brought back) like
                    // any later one.
                    f.all_values_equal = std::none_of(
                        f.values.begin() + 1, f.values.begin() + n + 1,
                        [&](double v) { return v >= -section_.nodata_bound; });
                  });
}

void meteointerpol::BufferStationRecords(int k) {
  station_file_state& f = station_files_[k];
  open_file file(OpenInputFile(f.file_name, "rb"));
  // The file is opened anew for each fill and continued at read_position, so no station file stays
  // open between fills. Line numbers go on from read_line, which keeps the messages right.
  if (!file || fseeko(file.get(), f.read_position, SEEK_SET) != 0)
    FailOpen("FATAL: \nerror opening file ", f.file_name);
  const int n = f.station_count;
  const std::size_t max_line = StationLineLimit(n);
  const std::size_t segment = StationSegmentLimit(n);
  raw_values_.resize(static_cast<std::size_t>(n) + 1);
  text_line_reader reader(file.get(), f.read_position, f.read_line,
                          std::max(kReadBlockBytes, max_line + 1));
  const long capacity = static_cast<long>(f.buffer.size());
  const double bound = section_.nodata_bound;
  f.buffered = 0;
  f.taken = 0;
  // Set back at the start, because NextBufferedRecord reads a 0 here as "no marker line was met".
  f.end_line = 0;
  while (f.buffered < capacity) {
    // The record is built in place but counts from ++f.buffered on. A blank line therefore leaves
    // the slot free for the next line.
    table_record& r = f.buffer[static_cast<std::size_t>(f.buffered)];
    std::string_view line;
    const text_line_reader::result got = reader.Next(line, max_line);
    if (got == text_line_reader::kReadError) FailReadError(f.file_name, reader.LineNumber());
    if (got == text_line_reader::kEnd) {
      // The end of the file is a record dated 0 0 0: the last of the buffer.
      r.year = r.month = r.day = r.hour = 0;
      ++f.buffered;
      break;
    }
    if (got == text_line_reader::kTooLong)
      FailRecord("station data file", f.file_name, reader.LineNumber(),
                 {record_fault::kTooLong, 0, {}}, max_line + 1, n, f.additional_columns);
    if (IsBlankRecordLine(line)) continue;
    std::int64_t date[4];
    const record_check check = ParseStationRecord(line, f.additional_columns, n, bound, segment,
                                                  date, r.values, raw_values_.data());
    if (check.fault != record_fault::kNone)
      FailRecord("station data file", f.file_name, reader.LineNumber(), check, segment, n,
                 f.additional_columns);
    r.line = reader.LineNumber();
    // A marker line has no values and raw_values_ would still hold those of the line before.
    if (!IsEndMarker(date[0], date[1], date[2])) NoteMissingValues(f, reader.LineNumber());
    r.year = StationYear(date[0], date[1], date[2]);
    r.month = date[1];
    r.day = date[2];
    r.hour = date[3];
    ++f.buffered;
    if (IsEndMarker(date[0], date[1], date[2])) {
      f.end_line = reader.LineNumber();
      break;
    }
    // date still holds the year as read while r holds the expanded one, so the message can quote
    // the file and the check can use the real year.
    CheckRecordOrder("station data file", f.file_name, "line", reader.LineNumber(), date,
                     model_date{r.hour, r.day, r.month, r.year}, f.order);
    // Nothing behind the first record at or after the end date is ever
    // taken, so nothing behind it is read (or has to be well-formed).
    if (MakeDateKey(r.year, r.month, r.day, r.hour) >= end_key_) break;
  }
  // The next fill starts behind the last line read, so no line is read twice or lost when the
  // buffer was full.
  f.read_position = reader.Offset();
  f.read_line = reader.LineNumber();
  CloseInput(file, f.file_name);
}

void meteointerpol::NextStationRecord(int k) {
  station_file_state& f = station_files_[k];
  // The current record already reaches the end date, so there is nothing more to take. Right after
  // a rewind the test is passed over, since record_date may then still be that of the old
  // position.
  if (!f.rewound && MakeDateKey(f.record_date) >= end_key_) {
    end_of_data_ = true;
    return;
  }
  // Each file follows its own end, so that two files that end together
  // show the same end date.
  const model_date before = f.record_date;
  // This overwrites f.record_date, so the date saved in before is the only way to fill
  // previous_date. At the end of the data previous_date stays unchanged.
  const table_record* r = NextBufferedRecord(f, [&] { BufferStationRecords(k); });
  if (!r) {
    end_of_data_ = true;
    return;
  }
  f.previous_date = before;
  f.record_line = r->line;
  const int n = f.station_count;
  // Slot 0 is left out and keeps its 0. The copy has to come before the record is given up by
  // raising taken, as a later refill writes over the buffer.
  std::copy(r->values + 1, r->values + n + 1, f.values.begin() + 1);
  FlagEqualValues(k);
  ++f.taken;
}

// ---------------------------------------------------------------------------
// Grid list

void meteointerpol::FindStartInGridList() {
  station_file_state& f = station_files_[0];
  // The reader's limit is one less than kListLineChars, because ParseGridListRecord counts the
  // line end as well.
  SearchStartLine(0, "grid list file", kListLineChars - 1, kGridListBlockBytes,
                  [&](std::string_view line, std::int64_t line_number) {
                    std::int64_t date[4];
                    std::string_view name;
                    const record_check record =
                        ParseGridListRecord(line, f.additional_columns, date, name);
                    if (record.fault != record_fault::kNone)
                      FailRecord("grid list file", f.file_name, line_number, record,
                                 kListLineChars, 0, f.additional_columns);
                    f.record_line = line_number;
                    current_grid_name_.assign(name);
                  });
}

void meteointerpol::CloseGridList() {
  // The reader was built on this file and goes first, so that it does not outlive the handle it
  // reads from.
  grid_list_reader_.reset();
  if (!grid_list_) return;
  std::FILE* file = grid_list_;
  // The member is cleared before the close, so that an error thrown below cannot lead to a second
  // close of the same handle. A call with no file open does nothing, which lets the different ends
  // of the list all call this.
  grid_list_ = nullptr;
  if (std::fclose(file) != 0) {
    *diag_ << "FATAL: error closing " << station_files_[0].file_name << kEndEntry;
    throw kMeteoFileCloseError;
  }
}

void meteointerpol::NextGridName() {
  station_file_state& f = station_files_[0];
  if (!f.rewound && MakeDateKey(f.record_date) >= end_key_) {
    end_of_data_ = true;
    CloseGridList();
    return;
  }
  if (f.ended != data_end::kNone) {
    end_of_data_ = true;
    return;
  }
  // Unlike a station file, the list is not buffered record by record but stays open between calls.
  // It is opened at the first call, or after CloseGridList, and continued at the saved position.
  if (!grid_list_) {
    grid_list_ = OpenInputFile(f.file_name, "rb");
    if (!grid_list_ || fseeko(grid_list_, f.read_position, SEEK_SET) != 0)
      FailOpen("FATAL: \nerror opening file ", f.file_name);
    grid_list_reader_ = std::make_unique<text_line_reader>(grid_list_, f.read_position, f.read_line,
                                                           kGridListBlockBytes);
  }
  text_line_reader& reader = *grid_list_reader_;
  // Blank lines are the one reason to go round again; any other line gives a record, the end of
  // the data or an error.
  for (;;) {
    std::string_view line;
    const text_line_reader::result got = reader.Next(line, kListLineChars - 1);
    if (got == text_line_reader::kReadError) FailReadError(f.file_name, reader.LineNumber());
    if (got == text_line_reader::kEnd) {
      f.ended = data_end::kEndOfFile;
      end_of_data_ = true;
      CloseGridList();
      return;
    }
    if (got == text_line_reader::kTooLong)
      FailRecord("grid list file", f.file_name, reader.LineNumber(),
                 {record_fault::kTooLong, 0, {}}, kListLineChars, 0, f.additional_columns);
    if (IsBlankRecordLine(line)) continue;
    std::int64_t date[4];
    std::string_view name;
    const record_check check = ParseGridListRecord(line, f.additional_columns, date, name);
    if (check.fault != record_fault::kNone)
      FailRecord("grid list file", f.file_name, reader.LineNumber(), check, kListLineChars, 0,
                 f.additional_columns);
    // The position is saved after each record, so a list that has been closed can be opened again
    // right behind the record taken last.
    f.read_position = reader.Offset();
    f.read_line = reader.LineNumber();
    f.rewound = false;
    if (IsEndMarker(date[0], date[1], date[2])) {
      f.record_date = DateOf(date);
      f.ended = data_end::kEndMarker;
      f.end_line = reader.LineNumber();
      end_of_data_ = true;
      CloseGridList();
      return;
    }
    // The date is copied before the year is expanded, as the message of CheckRecordOrder quotes
    // the numbers of the file.
    const std::int64_t read[4] = {date[0], date[1], date[2], date[3]};
    date[0] = StationYear(date[0], date[1], date[2]);
    CheckRecordOrder("grid list file", f.file_name, "line", reader.LineNumber(), read, DateOf(date),
                     f.order);
    // previous_date takes the old date before record_date is replaced; swapping the two lines
    // would make both the same.
    f.previous_date = f.record_date;
    f.record_date = DateOf(date);
    f.record_line = reader.LineNumber();
    current_grid_name_.assign(name);
    return;
  }
}

// ---------------------------------------------------------------------------
// Regression file

void meteointerpol::FindStartInRegressionFile(int /*file_number*/) {
  regression_file_state& g = regression_;
  const model_date& s = start_date_;
  *diag_ << "looking for starting date " << DayText(s) << " for " << module_name_ << " in "
         << g.file_name << kEndEntry;
  open_file file(OpenInputFile(g.file_name, "rb"));
  if (!file) FailOpen("FATAL: \nerror opening file ", g.file_name);
  unsigned char head[5] = {};
  const std::size_t head_bytes = std::fread(head, 1, sizeof head, file.get());
  // The form is told from the first five bytes, of which the third may be anything. A file shorter
  // than that counts as binary, and the rewind below makes either form start at byte 0 again.
  g.text_form = head_bytes == 5 && head[0] == 'j' && head[1] == 'r' && head[3] == 'm' && head[4] == 'o';
  std::rewind(file.get());

  std::string dots;
  bool found = false;
  regression_record r;
  // Shared by both forms: expands the year in r, notes a dot at the start of a month and, if the
  // date is the start date, saves where the record begins. The caller must have put the date into
  // r first and tested it for the marker.
  const auto matches = [&](std::int64_t offset, std::int64_t line_before) {
    r.year = RegressionYear(r.year, r.month, r.day);
    if (r.day == 1 && (r.hour == 0 || r.hour > 23)) dots.push_back('.');
    if (!SameDate(model_date{r.hour, r.day, r.month, r.year}, s)) return false;
    g.start_position = offset;
    g.start_line = line_before;
    return true;
  };
  if (g.text_form) {
    text_line_reader reader(file.get(), 0, 0);
    bool more = reader.Skip();
    while (more) {
      std::string_view line;
      const text_line_reader::result got = reader.Next(line, kNoLimit);
      if (got == text_line_reader::kEnd) break;
      if (got == text_line_reader::kReadError) FailReadError(g.file_name, reader.LineNumber());
      if (IsBlankRecordLine(line)) continue;
      std::int64_t date[4];
      std::string_view rest;
      record_check check = ParseRecordDate(line, date, rest);
      if (check.fault != record_fault::kNone)
        FailRecord("regression file", g.file_name, reader.LineNumber(), check, kListLineChars,
                   kRegressionCoefficients, 0);
      if (IsEndMarker(date[0], date[1], date[2])) break;
      r.year = date[0];
      r.month = date[1];
      r.day = date[2];
      r.hour = date[3];
      if (!matches(reader.LineStart(), reader.LineNumber() - 1)) continue;
      // The full parse comes only for the matching line, so coefficients in front of it are not
      // checked. It writes the date anew with the year as read, which is why the year is expanded
      // a second time below.
      check = ParseRegressionRecord(line, r);
      r.line = reader.LineNumber();
      if (check.fault != record_fault::kNone)
        FailRecord("regression file", g.file_name, reader.LineNumber(), check, kListLineChars,
                   kRegressionCoefficients, 0);
      r.year = RegressionYear(r.year, r.month, r.day);
      g.read_position = reader.Offset();
      g.read_line = reader.LineNumber();
      found = true;
      break;
    }
  } else {
    // Binary: records of 120 bytes from byte 0, read a block at a time.
    const std::size_t block_records = 8192;
    std::vector<unsigned char> block(block_records * kRegressionRecordBytes);
    std::int64_t record_number = 0;
    while (!found) {
      const std::size_t got = std::fread(block.data(), 1, block.size(), file.get());
      if (got == 0 && std::ferror(file.get())) FailReadError(g.file_name, record_number);
      const std::size_t whole = got / kRegressionRecordBytes;
      std::size_t i = 0;
      for (; i < whole; ++i) {
        r = DecodeRegressionRecord(block.data() + i * kRegressionRecordBytes);
        if (IsEndMarker(r.year, r.month, r.day)) break;
        // Records have a fixed size, so the offset follows from the count. For the third record
        // record_number is 2: it begins at byte 240, matches gets 240 and 2, and reading goes on
        // at byte 360 with read_line 3.
        const std::int64_t offset = record_number * static_cast<std::int64_t>(kRegressionRecordBytes);
        ++record_number;
        if (matches(offset, record_number - 1)) {
          r.line = record_number;
          g.read_position = offset + static_cast<std::int64_t>(kRegressionRecordBytes);
          g.read_line = record_number;
          found = true;
          break;
        }
      }
      if (found || i < whole) break;  // found, or the end marker
      // Bytes left over behind the last whole record mean a truncated file or one that is not
      // binary at all, hence the hint about text files. A start date or marker found earlier
      // leaves the loop before this test.
      if (got % kRegressionRecordBytes != 0) {
        *diag_ << "FATAL: regression file " << g.file_name << " ends within record "
               << static_cast<long>(record_number + 1) << " (records of "
               << static_cast<long>(kRegressionRecordBytes) << " bytes; input variable "
               << module_name_ << "; a text regression file begins with \"jr?mo\")"
               << kEndEntry;
        throw kMeteoFileError;
      }
      if (got < block.size()) break;  // end of the file
    }
  }
  if (!dots.empty()) *diag_ << dots << kEndEntry;
  if (!found) {
    *diag_ << "FATAL: \nEOF reached: " << g.file_name << ", date " << DayText(s) << ", " << s.hour
           << ". h not found!\nregression file " << g.file_name << ": the start date of the "
           << "model time (" << ModelTimePlace(control_path_, false)
           << ") must be one of its record dates (input variable " << module_name_ << ")"
           << kEndEntry;
    throw kStartDateNotFound;
  }
  CloseInput(file, g.file_name);
  // The start record becomes the current one directly, without passing through the buffer; the
  // buffer takes over from read_position at the next record.
  g.current = r;
  g.record_date = s;
  g.order = record_order{s, true};
  current_date_ = s;
  g.ended = data_end::kNone;
  g.rewound = false;
}

void meteointerpol::BufferRegressionRecords(int /*file_number*/) {
  regression_file_state& g = regression_;
  open_file file(OpenInputFile(g.file_name, "rb"));
  if (!file || fseeko(file.get(), g.read_position, SEEK_SET) != 0) {
    if (g.text_form) FailOpen("FATAL: \nerror opening file ", g.file_name);
    FailOpen("FATAL: error opening regression file ", g.file_name, " in binary mode");
  }
  const long capacity = static_cast<long>(g.buffer.size());
  g.buffered = 0;
  g.taken = 0;
  g.end_line = 0;
  // Stores a record; false when it ends the buffer (end marker, or the first
  // record at or after the end date).
  const auto keep = [&](regression_record r, std::int64_t line) {
    // The marker is stored like a record, so that NextBufferedRecord meets it in its turn after
    // the records before it. It skips the order check, where its date would be refused.
    if (IsEndMarker(r.year, r.month, r.day)) {
      g.buffer[static_cast<std::size_t>(g.buffered++)] = r;
      g.end_line = line;
      return false;
    }
    const std::int64_t read[4] = {r.year, r.month, r.day, r.hour};
    r.year = RegressionYear(r.year, r.month, r.day);
    r.line = line;
    CheckRecordOrder("regression file", g.file_name, g.text_form ? "line" : "record", line, read,
                     model_date{r.hour, r.day, r.month, r.year}, g.order);
    g.buffer[static_cast<std::size_t>(g.buffered++)] = r;
    // The record at or after the end date has been stored by now; false just stops the reading
    // behind it.
    return MakeDateKey(r.year, r.month, r.day, r.hour) < end_key_;
  };
  // A default record closes the buffer when the file runs out. end_line stays 0, which lets
  // NextBufferedRecord tell this from a marker in the file.
  const auto end_of_file = [&] { g.buffer[static_cast<std::size_t>(g.buffered++)] = regression_record{}; };

  if (g.text_form) {
    text_line_reader reader(file.get(), g.read_position, g.read_line);
    const std::size_t max_line = kReadBlockBytes / 2;
    while (g.buffered < capacity) {
      std::string_view line;
      const text_line_reader::result got = reader.Next(line, max_line);
      if (got == text_line_reader::kReadError) FailReadError(g.file_name, reader.LineNumber());
      if (got == text_line_reader::kEnd) {
        end_of_file();
        break;
      }
      if (got == text_line_reader::kTooLong)
        FailRecord("regression file", g.file_name, reader.LineNumber(),
                   {record_fault::kTooLong, 0, {}}, max_line + 1, kRegressionCoefficients, 0);
      if (IsBlankRecordLine(line)) continue;
      regression_record r;
      const record_check check = ParseRegressionRecord(line, r);
      if (check.fault != record_fault::kNone)
        FailRecord("regression file", g.file_name, reader.LineNumber(), check, kListLineChars,
                   kRegressionCoefficients, 0);
      if (!keep(r, reader.LineNumber())) break;
    }
    // The text form saves its position once, behind the last line read. The binary form below
    // moves it on with each record instead, because a block may hold records behind the one that
    // ends the buffer.
    g.read_position = reader.Offset();
    g.read_line = reader.LineNumber();
  } else {
    const std::size_t block_records = 8192;
    std::vector<unsigned char> block(block_records * kRegressionRecordBytes);
    bool more = true;
    while (more && g.buffered < capacity) {
      // No more is asked for than the buffer still has room for: with 100 free places 100 records
      // are read, not 8192. The loop over the block relies on this, as keep does not check for
      // space.
      const std::size_t want =
          std::min<std::size_t>(block_records, static_cast<std::size_t>(capacity - g.buffered));
      const std::size_t got = std::fread(block.data(), 1, want * kRegressionRecordBytes, file.get());
      if (got == 0 && std::ferror(file.get())) FailReadError(g.file_name, g.read_line);
      const std::size_t whole = got / kRegressionRecordBytes;
      for (std::size_t i = 0; i < whole && more; ++i) {
        // Counted before the record is handed over, so that read_line is the number of this
        // record, from 1, in its messages.
        ++g.read_line;
        g.read_position += static_cast<std::int64_t>(kRegressionRecordBytes);
        more = keep(DecodeRegressionRecord(block.data() + i * kRegressionRecordBytes), g.read_line);
      }
      // A record that ended the buffer leaves here, before the test for a broken record, so what
      // lies behind the end date need not be whole.
      if (!more) break;
      if (got % kRegressionRecordBytes != 0) {
        *diag_ << "FATAL: regression file " << g.file_name << " ends within record "
               << static_cast<long>(g.read_line + 1) << " (records of "
               << static_cast<long>(kRegressionRecordBytes) << " bytes; input variable "
               << module_name_ << "; a text regression file begins with \"jr?mo\")"
               << kEndEntry;
        throw kMeteoFileError;
      }
      // A short read means the end of the file. If the file ends exactly with the requested block,
      // the end shows at the next read, which returns 0 bytes and stores the closing record then.
      if (got < want * kRegressionRecordBytes) {
        if (g.buffered < capacity) end_of_file();
        break;
      }
    }
  }
  CloseInput(file, g.file_name);
}

void meteointerpol::NextRegressionRecord(int file_number) {
  regression_file_state& g = regression_;
  // Method 3 ends with its station file, which has been advanced already.
  if (method_ == 2 && !g.rewound && MakeDateKey(g.record_date) >= end_key_) {
    end_of_data_ = true;
    return;
  }
  // With method 3 the station file may have ended the data already, and the regression file is
  // then not moved on.
  if (end_of_data_) return;
  const regression_record* r =
      NextBufferedRecord(g, [&] { BufferRegressionRecords(file_number); });
  if (!r) {
    end_of_data_ = true;
    return;
  }
  // The record is copied out before it is given up, since the next refill reuses its slot.
  g.current = *r;
  ++g.taken;
}

}  // namespace tavro
