// table_file: chunked reader of a time-series table (observed discharge,
// routing rules, abstractions).
//
// Input:  a text file of optional header lines (every line whose first
//         character is not a digit '0'..'9', before the first one that is;
//         a line indented before its digits is a header line too, and kept
//         for the user's message) followed by records, one per line: year
//         month day hour and a fixed number of values, separated by white
//         space. The value count comes
//         from the first data line. Values keep the file's units. A line
//         that is no record (a date field or value that is no number, a
//         decimal comma, a value missing, a number or text behind the
//         values, a comment among the records) ends the reading in state 5
//         with the line, the field and its text kept for the message.
// Output: a cursor over the records of one chunk in memory; the chunk holds
//         budget / (8 * value count + 16) records, so the budget (bytes)
//         bounds the memory however long the file is. The file is opened only
//         while a chunk is read and remembers its position in between.
// States: 0 not opened, 1 more chunks may follow, 2 the chunk in memory is the
//         last one, 3 the file cannot be opened, 4 past the last record,
//         5 a record could not be read (3, 4 and 5 are final).
// Not thread-safe; used from the driver thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace tavro {

class diagnostics_log;

// --- record lines of time-series files ----------------------------------------
// The faults of one record line (a date, then values), shared by every reader
// of dated records (tables, station files, grid lists, regression files), so
// that each names a bad line the same way.
enum class record_fault {
  kNone,
  kDate,            // the date is not four whole numbers
  kValue,           // a value token is not a number
  kMissingValues,   // the line ends before all values
  kTooLong,         // the part behind the additional tokens is too long
  kMissingName,     // a grid list line without a grid file name
  kExtraValue,      // a number behind the last value: the columns are out of step
  kTrailingText,    // words behind the last value where the file allows none
};

struct record_check {
  record_fault fault = record_fault::kNone;
  int field = 0;             // 1-based number of the value at fault (kTooLong: 1 when
                             // the part behind the additional tokens is too long)
  std::string_view token;    // the token at fault
};

// What a file's record lines hold, for RecordFaultText.
struct record_layout {
  int value_count = 0;
  int additional_columns = 0;
  std::size_t too_long_limit = 0;
  std::string_view missing_value;  // how a missing value is written, e.g. "as 0 or below"
  std::string_view extra_value;    // what a value too many means for the file
};

// A line of blanks only (or none), which holds no record.
bool IsBlankRecordLine(std::string_view line);
// The next token of a record line from pos on (pos moves behind it), blanks
// being space, tab, '\r', '\v' and '\f'; empty at the end.
std::string_view NextRecordToken(std::string_view text, std::size_t& pos);
// What stands behind a record's last value, from pos on: nothing but
// blanks (no fault), a number (kExtraValue: the columns are out of step), a
// token begun like a number ("1.2.3", kValue) or text (kTrailingText: a
// note, a unit or a comment, which no record line holds); field is the
// number the token would have as a value. The one check of every record
// line that ends at its values: tables and station files.
record_check CheckRecordEnd(std::string_view line, std::size_t pos, int field);
// A token as a message shows it: its first 60 characters, "..." behind a
// longer one.
std::string TokenExcerpt(std::string_view token);

// Why the line was refused ("value 2 is not a number: \"1,5\" (...)"), for a
// FATAL entry that names the file and the line before it.
std::string RecordFaultText(const record_check& check, const record_layout& layout);

// --- lines of text files ---------------------------------------------------------------
// Reads the lines of a text file in large blocks: no allocation per line, and
// memory bounded by the block (which grows only for a caller that allows
// longer lines). The one place where the lines of station files, grid
// lists and time-series tables are split: a line ends at "\n", at "\r\n"
// and at a lone "\r" (the line end of old Mac editors and some loggers),
// so a file saved with any of them reads the same; a last line without a
// line end is still a line.
inline constexpr std::size_t kLineBlockBytes = 1 << 20;

class text_line_reader {
 public:
  enum result { kLine, kEnd, kTooLong, kReadError };

  // The stream must stand at byte offset; lines_before counts the lines
  // before it (the first line returned is number lines_before + 1). With
  // limit set (above -1), nothing at or behind that byte offset is read
  // (a file that grows while it is read is read as it was measured).
  text_line_reader(std::FILE* file, std::int64_t offset, std::int64_t lines_before,
                   std::size_t block_bytes = kLineBlockBytes, std::int64_t limit = -1);

  // The next line without its line end, valid until the next call. A line
  // longer than max_chars is passed over whole and reported as kTooLong.
  result Next(std::string_view& line, std::size_t max_chars);
  // Passes over the next line whatever its length; false at the end.
  bool Skip();

  // Behind the last line returned, its line end included (a "\r\n" split
  // between two blocks too).
  std::int64_t Offset() const { return buffer_offset_ + static_cast<std::int64_t>(begin_); }
  std::int64_t LineStart() const { return line_start_; }  // offset of the last line
  std::int64_t LineNumber() const { return line_number_; }  // of the last line
  bool LastHadLineEnd() const { return had_line_end_; }

 private:
  bool Fill();  // false at the end of the file (or the limit, or on a read error)
  // The first line end at or behind begin_ + from: its place behind begin_
  // (npos: none in the bytes read) and its width in bytes (1, or 2 for
  // "\r\n"). A "\r" that is the last byte read is completed by reading on.
  std::size_t FindLineEnd(std::size_t from, std::size_t& width);

  std::FILE* file_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;  // first unread byte
  std::size_t end_ = 0;    // end of the bytes read
  std::int64_t buffer_offset_;  // file offset of buffer_[0]
  std::int64_t file_position_;  // file offset of the next read
  std::int64_t limit_;
  std::int64_t line_start_ = 0;
  std::int64_t line_number_;
  bool had_line_end_ = true;
  bool eof_ = false;
  bool failed_ = false;
};

enum table_state : int {
  kTableNotOpened = 0,
  kTableMoreChunks = 1,
  kTableLastChunk = 2,
  kTableNotFound = 3,
  kTablePastEnd = 4,
  kTableReadError = 5,
};

// One record of a chunk; values points into the chunk's value block.
struct table_record {
  std::int64_t year = 0;
  std::int64_t month = 0;
  std::int64_t day = 0;
  std::int64_t hour = 0;
  double* values = nullptr;
  std::int64_t line = 0;  // line of the file (from 1) that holds the record
};

class table_file {
 public:
  // An empty reader in state 0; Open names the file later. diag may be null
  // (then the two fatal conditions of Open throw without an entry).
  explicit table_file(diagnostics_log* diag = nullptr);
  // Opens file_name at once (see Open).
  table_file(diagnostics_log* diag, const std::string& file_name, std::uint64_t byte_budget);
  ~table_file() = default;

  table_file(const table_file&) = delete;
  table_file& operator=(const table_file&) = delete;

  // Skips the header lines, takes the value count from the first data line
  // and reads the first chunk, leaving the cursor on the first record.
  // Returns the number of header lines, 3 or 5 when the file cannot be
  // opened or holds no data line, and 0 without doing anything when the
  // reader was opened before. Throws 201 (first data line unreadable) or 202
  // (its position or the file size cannot be taken, e.g. on a pipe) after a
  // FATAL entry naming the file.
  int Open(const std::string& file_name, std::uint64_t byte_budget);

  // Reads the next chunk from the saved position; the cursor goes to 0.
  void ReadChunk();

  // Advances the cursor; past the chunk's last record it loads the next
  // chunk, past the table's last record the state becomes 4 and the cursor
  // stays.
  void NextRecord();

  // Cursor moves that would leave -1 .. records in chunk are ignored.
  void SetCursor(std::int64_t n);
  void MoveCursor(std::int64_t d);

  // Date of the current record (all 0 when the cursor is on no record).
  void GetDate(std::int32_t& year, std::int32_t& month, std::int32_t& day,
               std::int32_t& hour) const;

  // Line of the file (from 1) of the current record; 0 when the cursor is
  // on no record.
  std::int64_t RecordLine() const;

  // Value in column (0 = first after the date) of the current record;
  // -9999.0 outside 0 .. value count - 1 or when the cursor is on no record.
  double GetValue(std::int64_t column) const;

  // Releases the chunk (the reader keeps its state and position).
  void FreeRecords();

  int State() const { return state_; }
  std::int64_t Cursor() const { return cursor_; }
  std::int64_t ValueCount() const { return value_count_; }
  std::int64_t RecordsInChunk() const { return records_in_chunk_; }
  const std::string& FileName() const { return file_name_; }
  // Header lines that begin with a blank before a digit (records written
  // right-aligned are header lines): their count, and the first one's line
  // and text.
  int IndentedHeaderLines() const { return indented_count_; }
  std::int64_t IndentedHeaderLine() const { return indented_line_; }
  const std::string& IndentedHeaderText() const { return indented_text_; }
  // Line of the file (from 1) that ended reading with state 5, else 0.
  std::int64_t ErrorLine() const { return error_line_; }
  // Why reading ended in state 5, for a FATAL entry that names the file and
  // ErrorLine(): the record's fault with its field and text, or that the
  // file holds no record or could not be read. missing_value says how the
  // file's user writes a missing value ("as 0 or below").
  std::string ErrorReason(std::string_view missing_value) const;

 private:
  [[noreturn]] void Fail(int code, const char* reason);
  void AllocateChunk();

  diagnostics_log* diag_ = nullptr;
  std::string file_name_;
  std::uint64_t byte_budget_ = 0;
  std::vector<table_record> records_;  // capacity of one chunk
  std::vector<double> values_;         // records_.size() x value_count_
  std::int64_t cursor_ = 0;
  std::int64_t records_in_chunk_ = 0;
  std::int64_t value_count_ = 0;
  std::int64_t file_size_ = 0;   // bytes, measured at opening; later growth is not read
  std::int64_t read_position_ = 0;
  std::int64_t read_line_ = 0;   // line number at read_position_
  std::int64_t error_line_ = 0;
  std::int64_t first_data_line_ = 0;
  bool no_record_ = false;  // no line begins with a digit
  int indented_count_ = 0;
  std::int64_t indented_line_ = 0;
  std::string indented_text_;
  // The fault of the record line at error_line_ (kNone: the file holds no
  // record, or could not be read), with its own copy of the text at fault.
  record_check error_check_;
  std::string error_token_;
  int state_ = kTableNotOpened;
};

}  // namespace tavro
