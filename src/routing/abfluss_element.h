// What reservoir and abstraction elements share: reading their keys from
// the element's text, and element_output, the buffered output file of an
// element (one tab-separated row per routing step).
//
// An element's keys are searched in its own text only: from behind its
// number up to the next element keyword of the description.
//
// The file is created with its header (a header line, the element's name, the
// header line again) at set-up; rows are kept in a buffer that grows with
// them up to about 2 MiB and appended when it is full and at every flush
// (every day's end, Ctrl-C menu, run end). A row is the date as "%2.0lf"
// (year, month, day, hour) and its values as "\t%lg".
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/linebuf.h"

namespace tavro {

class diagnostics_log;
class table_file;

// Buffer budget of an element output file in bytes.
inline constexpr long kElementOutputBudget = 2097152;
// Code of an element output file that cannot be created.
inline constexpr int kErrElementFile = 37;
// Code of an element output file that cannot be appended to.
inline constexpr int kErrElementFlush = 65;

// Code of an element text that lacks a key or holds an unusable value.
inline constexpr int kErrElementText = 35;

// The largest discharge [m³/s] an inflow, a release, an abstraction or a
// rule table may name: more than three times the largest flow ever
// measured on a river (the Amazon's, about 3e5 m³/s). A larger value is a
// typing error, not a river.
inline constexpr double kMaxRiverDischarge = 1e6;

// Where a position of an element's text stands in the control file
// ("control file C, line N, section S"), for messages; may be empty.
using element_place = std::function<std::string(std::size_t)>;

// Finds key in text, then the next "=", and returns the position behind it;
// npos when either is missing.
std::size_t FindKeyValue(std::string_view text, std::string_view key);
// The part of a description's text that belongs to an element: from pos up
// to the next element keyword ("TG", "OL", "SUMTRIB", "ZL", "AL", "SP")
// followed, after blanks, by a number; or the end.
std::string_view ElementText(std::string_view text, std::size_t pos);
// The white-space delimited word at text[pos...], cut at ")"; pos moves
// behind it. Empty when there is none.
std::string ReadElementWord(std::string_view text, std::size_t& pos);
// A whole number in low..high at text[pos...] (blanks first, ended by white
// space or one of "(),;&="), as a code or element number is written; pos
// moves behind it. False, pos kept, when there is none or it is not wholly
// such a number ("1kh", "0x1", "1.5", and "1,5": a comma with a digit right
// behind it is a decimal comma, not the end of the number).
bool ReadElementInteger(std::string_view text, std::size_t& pos, long long low, long long high,
                        long long& value);
// A number at text[pos...] (blanks first, ended by white space, ")" or
// ","); false when there is none or it is not wholly a finite number (a
// decimal comma, "0,02", included).
bool ReadElementNumber(std::string_view text, std::size_t& pos, double& value);

// A series file (observed discharge, an inflow's or an abstraction's) whose
// reader met a line that is no record: one FATAL entry "<what> <file>, line
// N<after>: <why>", naming the field and its text, then code is thrown. A
// reader past such a line would go on with no record and no word.
// missing_value says how the file writes a missing value ("as -9999").
[[noreturn]] void FailSeriesLine(diagnostics_log& log, std::string_view what,
                                 const table_file& series, std::string_view after,
                                 std::string_view missing_value, int code);

class element_output {
 public:
  // Rows of values_per_row values after the date, written when buffer_rows
  // of them are held; no row memory until the first row.
  void Reserve(int values_per_row, long buffer_rows);
  // Creates (or empties) file_name with header, name and header again; a file
  // that cannot be written logs create_fatal (a complete "FATAL: ..." text)
  // and throws kErrElementFile.
  void Create(diagnostics_log& log, const std::string& file_name, const std::string& header,
              const std::string& name, const std::string& create_fatal);
  // Next row to fill (values_per_row values); flushes a full buffer first.
  double* NewRow(diagnostics_log& log, long year, int month, int day, int hour);
  // Appends the buffered rows; nothing when none is buffered. A file that
  // cannot be opened logs "FATAL: error opening reservoir file <name>" (the
  // abstraction files' text too) and throws kErrElementFlush (recorded
  // instead while an output_failure_scope is open). The rows leave the
  // buffer either way.
  void Flush(diagnostics_log& log);

  long BufferRows() const { return rows_.Capacity(); }
  long BufferedRows() const { return rows_.Count(); }
  std::size_t BufferBytes() const { return rows_.HeldBytes(); }
  const std::string& FileName() const { return file_name_; }

 private:
  std::string file_name_;
  line_buffer rows_;  // values_per_row values per row
};

}  // namespace tavro
