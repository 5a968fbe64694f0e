// table_file: chunked time-series table reader (see tablefile.h).
#include "core/tablefile.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <cstdio>
#include <new>
#include <string_view>

#include "core/gridfile.h"
#include "core/diaglog.h"
#include "core/errcodes.h"

namespace tavro {

namespace {

constexpr double kMissingValue = -9999.0;
// The first data line of a table could not be read.
constexpr int kFirstLineUnreadable = 201;
// The position of the first data line, or the size, could not be taken.
constexpr int kPositionUnknown = 202;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
bool IsDigit(int c) { return c >= '0' && c <= '9'; }

const char* SkipBlanks(const char* p, const char* end) {
  while (p < end && IsBlank(*p)) ++p;
  return p;
}

bool OnlyBlanks(std::string_view text) {
  return std::all_of(text.begin(), text.end(), IsBlank);
}

// One whitespace-delimited number starting at p (no leading blanks); p moves
// behind it. A number must fill its whole token: "1,5" or "NA" are not read,
// nor are "nan" and "inf", which no gauge writes for a missing value.
template <typename T>
bool ParseNumber(const char*& p, const char* end, T& value) {
  const char* start = p;
  if (start < end && *start == '+') ++start;  // from_chars takes only '-'
  if (start == end) return false;
  const char lead = start[0] == '-' && start + 1 < end ? start[1] : start[0];
  if (!IsDigit(lead) && lead != '.') return false;
  const auto [stop, error] = std::from_chars(start, end, value);
  if (error != std::errc() || (stop < end && !IsBlank(*stop))) return false;
  p = stop;
  return true;
}

// The next whitespace-delimited token of text from pos on (pos moves behind
// it); empty at the end.
std::string_view NextToken(std::string_view text, std::size_t& pos) {
  while (pos < text.size() && IsBlank(text[pos])) ++pos;
  const std::size_t start = pos;
  while (pos < text.size() && !IsBlank(text[pos])) ++pos;
  return text.substr(start, pos - start);
}

template <typename T>
bool ParseToken(std::string_view token, T& value) {
  const char* p = token.data();
  return ParseNumber(p, p + token.size(), value);
}

// A token a writer meant as a number ("0,16", "1.2.3", "-x"): no note.
bool BeginsLikeANumber(std::string_view token) {
  return !token.empty() && (IsDigit(token[0]) || token[0] == '+' || token[0] == '-' ||
                            token[0] == '.');
}

// Parses one record line: four date integers and exactly value_count values,
// nothing behind them.
record_check ParseRecord(std::string_view line, std::int64_t value_count, table_record& record) {
  std::size_t pos = 0;
  std::int64_t* date[4] = {&record.year, &record.month, &record.day, &record.hour};
  for (int k = 0; k < 4; ++k) {
    const std::string_view token = NextToken(line, pos);
    if (!ParseToken(token, *date[k])) return {record_fault::kDate, k + 1, token};
  }
  for (std::int64_t k = 0; k < value_count; ++k) {
    const std::string_view token = NextToken(line, pos);
    const int field = static_cast<int>(k + 1);
    if (token.empty()) return {record_fault::kMissingValues, field, {}};
    if (!ParseToken(token, record.values[k])) return {record_fault::kValue, field, token};
  }
  const std::string_view rest = NextToken(line, pos);
  if (rest.empty()) return {};
  const int field = static_cast<int>(value_count + 1);
  double extra = 0.0;
  if (ParseToken(rest, extra)) return {record_fault::kExtraValue, field, rest};
  if (BeginsLikeANumber(rest)) return {record_fault::kValue, field, rest};
  return {record_fault::kTrailingText, field, rest};
}

std::string Excerpt(std::string_view token) {
  return std::string(token.substr(0, 60)) + (token.size() > 60 ? "..." : "");
}

// Numbers behind the four date fields of the first data line, up to the
// first token that is not a number.
std::int64_t CountValues(std::string_view line) {
  const char* p = line.data();
  const char* end = p + line.size();
  std::int64_t date_field = 0;
  for (int k = 0; k < 4; ++k) {
    p = SkipBlanks(p, end);
    if (!ParseNumber(p, end, date_field)) return 0;
  }
  std::int64_t count = 0;
  double value = 0.0;
  for (;;) {
    p = SkipBlanks(p, end);
    if (!ParseNumber(p, end, value)) return count;
    ++count;
  }
}

// Lines of a file between a start offset and a limit (the size measured at
// opening), read in blocks.
class line_reader {
 public:
  line_reader(std::FILE* file, std::int64_t start, std::int64_t limit)
      : file_(file), position_(start), file_position_(start), limit_(limit) {}

  // The next line without its line end; false when nothing is left.
  bool Next(std::string& line) {
    line.clear();
    bool any = false;
    for (;;) {
      if (begin_ == end_ && !Fill()) return any;
      any = true;
      const char* data = buffer_.data();
      const char* found =
          static_cast<const char*>(std::memchr(data + begin_, '\n', end_ - begin_));
      const std::size_t stop = found ? static_cast<std::size_t>(found - data) : end_;
      line.append(data + begin_, stop - begin_);
      const std::size_t consumed = stop - begin_ + (found ? 1 : 0);
      begin_ += consumed;
      position_ += static_cast<std::int64_t>(consumed);
      if (found) return true;
    }
  }

  std::int64_t Position() const { return position_; }  // behind the last line returned
  bool Failed() const { return failed_; }

 private:
  bool Fill() {
    const std::int64_t left = limit_ - file_position_;
    if (left <= 0) return false;
    buffer_.resize(65536);
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::int64_t>(left, static_cast<std::int64_t>(buffer_.size())));
    const std::size_t got = std::fread(buffer_.data(), 1, want, file_);
    if (got == 0) {
      failed_ = std::ferror(file_) != 0;
      return false;
    }
    begin_ = 0;
    end_ = got;
    file_position_ += static_cast<std::int64_t>(got);
    return true;
  }

  std::FILE* file_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::int64_t position_;       // file offset of buffer_[begin_]
  std::int64_t file_position_;  // file offset of the next fread
  std::int64_t limit_;
  bool failed_ = false;
};

}  // namespace

std::string RecordFaultText(const record_check& check, const record_layout& layout) {
  const std::string token = "\"" + Excerpt(check.token) + "\"";
  const std::string field = std::to_string(check.field);
  switch (check.fault) {
    case record_fault::kDate:
      return "the date (year month day hour) is not four whole numbers: field " + field + " is " +
             token;
    case record_fault::kValue:
      // A decimal comma is the commonest cause, and reads as no number at all.
      return "value " + field + " is not a number: " + token +
             (check.token.find(',') != std::string_view::npos
                  ? " (numbers take a decimal point, not a comma)"
              : layout.missing_value.empty()
                  ? std::string()
                  : " (a missing value is written " + std::string(layout.missing_value) + ")");
    case record_fault::kMissingValues:
      return check.field == 0 ? "the line ends within its " +
                                    std::to_string(layout.additional_columns) +
                                    " additional columns"
                              : "the line holds " + std::to_string(check.field - 1) + " of its " +
                                    std::to_string(layout.value_count) + " values";
    case record_fault::kTooLong:
      return (check.field == 1 ? "the part behind its date and additional columns is longer than "
                               : "the line is longer than ") +
             std::to_string(layout.too_long_limit) + " characters (line end included)";
    case record_fault::kMissingName:
      return "no grid file name follows the date";
    case record_fault::kExtraValue:
      return "the line holds a value more than its " + std::to_string(check.field - 1) +
             ": value " + field + " " + token +
             (layout.extra_value.empty() ? "" : " (" + std::string(layout.extra_value) + ")");
    case record_fault::kTrailingText:
      return "text follows the line's " + std::to_string(check.field - 1) + " value(s): " + token +
             (layout.extra_value.empty() ? "" : " (" + std::string(layout.extra_value) + ")");
    case record_fault::kNone:
      break;
  }
  return {};
}

table_file::table_file(diagnostics_log* diag) : diag_(diag) {}

table_file::table_file(diagnostics_log* diag, const std::string& file_name,
                       std::uint64_t byte_budget)
    : diag_(diag) {
  Open(file_name, byte_budget);
}

void table_file::Fail(int code, const char* reason) {
  if (diag_) *diag_ << "FATAL: error reading time-series table " << file_name_ << ": " << reason
                    << kEndEntry;
  throw code;
}

int table_file::Open(const std::string& file_name, std::uint64_t byte_budget) {
  if (state_ != kTableNotOpened) return 0;
  file_name_ = file_name;
  byte_budget_ = byte_budget;
  std::FILE* file = OpenInputFile(file_name_, "rb");
  if (!file) {
    state_ = kTableNotFound;
    return kTableNotFound;
  }
  // Every line before the first that begins with a digit is a header line,
  // also one that begins with a blank before its digits: such a line is
  // kept (line, text, count) so that the user can say what became of it.
  int header_lines = 0;
  for (;;) {
    int c = std::getc(file);
    if (IsDigit(c)) {
      std::ungetc(c, file);
      break;
    }
    std::string text;
    while (c != '\n' && c != EOF) {
      text.push_back(static_cast<char>(c));
      c = std::getc(file);
    }
    ++header_lines;
    const std::size_t first = text.find_first_not_of(" \t");
    if (first != std::string::npos && first > 0 && IsDigit(text[first])) {
      if (indented_count_++ == 0) {
        indented_line_ = header_lines;
        indented_text_ = text.substr(0, text.size() - (text.ends_with('\r') ? 1 : 0));
      }
    }
    if (c == EOF) {
      const bool failed = std::ferror(file) != 0;
      std::fclose(file);
      if (failed) Fail(kFirstLineUnreadable, "its first data line cannot be read");
      state_ = kTableReadError;
      error_line_ = header_lines;
      no_record_ = true;
      return kTableReadError;
    }
  }
  read_position_ = ftello(file);
  read_line_ = header_lines + 1;
  first_data_line_ = read_line_;
  if (read_position_ < 0) {
    std::fclose(file);
    Fail(kPositionUnknown, "the position of its first data line cannot be taken");
  }
  std::string first_line;
  for (int c = std::getc(file); c != '\n' && c != EOF; c = std::getc(file))
    first_line.push_back(static_cast<char>(c));
  if (std::ferror(file)) {
    std::fclose(file);
    Fail(kFirstLineUnreadable, "its first data line cannot be read");
  }
  value_count_ = CountValues(first_line);
  if (fseeko(file, 0, SEEK_END) != 0 || (file_size_ = ftello(file)) < 0) {
    std::fclose(file);
    Fail(kPositionUnknown, "its size cannot be taken");
  }
  std::fclose(file);
  AllocateChunk();
  state_ = kTableMoreChunks;
  ReadChunk();
  return header_lines;
}

void table_file::AllocateChunk() {
  // At least one record per chunk, however small the budget: a chunk of none
  // would never advance.
  const std::uint64_t record_bytes = 8 * static_cast<std::uint64_t>(value_count_) + 16;
  const std::uint64_t capacity = std::max<std::uint64_t>(1, byte_budget_ / record_bytes);
  try {
    records_.assign(capacity, table_record{});
    values_.assign(capacity * static_cast<std::uint64_t>(value_count_), 0.0);
  } catch (const std::bad_alloc&) {
    records_.clear();
    values_.clear();
    if (diag_) *diag_ << "FATAL: memory allocation error for time-series table " << file_name_
                      << " (" << static_cast<long long>(capacity) << " records)" << kEndEntry;
    throw kErrNoMemory;
  }
  for (std::size_t k = 0; k < records_.size(); ++k)
    records_[k].values = value_count_ > 0 ? values_.data() + k * value_count_ : nullptr;
}

void table_file::ReadChunk() {
  if (state_ == kTableNotOpened || state_ == kTableNotFound) return;  // no file to read
  cursor_ = 0;
  records_in_chunk_ = 0;
  if (records_.empty()) AllocateChunk();  // after FreeRecords
  std::FILE* file = OpenInputFile(file_name_, "rb");
  if (!file || fseeko(file, read_position_, SEEK_SET) != 0) {
    if (file) std::fclose(file);
    state_ = kTableReadError;
    error_line_ = read_line_;
    return;
  }
  line_reader lines(file, read_position_, file_size_);
  std::string line;
  std::int64_t line_number = read_line_;
  const auto capacity = static_cast<std::int64_t>(records_.size());
  std::int64_t n = 0;
  bool at_end = false;
  // A record is one line; lines of only white space hold none, and where
  // only white space remains the data end.
  while (n < capacity) {
    if (!lines.Next(line)) {
      at_end = true;
      break;
    }
    ++line_number;
    if (OnlyBlanks(line)) continue;
    records_[static_cast<std::size_t>(n)].line = line_number - 1;
    table_record& record = records_[static_cast<std::size_t>(n)];
    const record_check check = ParseRecord(line, value_count_, record);
    if (check.fault != record_fault::kNone) {
      error_token_ = std::string(check.token);
      error_check_ = {check.fault, check.field, error_token_};
      std::fclose(file);
      records_in_chunk_ = n;
      cursor_ = n;
      state_ = kTableReadError;
      error_line_ = line_number - 1;
      return;
    }
    ++n;
  }
  records_in_chunk_ = n;
  read_position_ = lines.Position();
  read_line_ = line_number;
  if (!at_end) {
    // Look ahead once so that a chunk ending with the data is known as the
    // last one and the cursor need never enter an empty chunk.
    at_end = true;
    while (lines.Next(line))
      if (!OnlyBlanks(line)) {
        at_end = false;
        break;
      }
  }
  const bool failed = lines.Failed();
  std::fclose(file);
  if (failed) {
    state_ = kTableReadError;
    cursor_ = n;
    error_line_ = read_line_;
    return;
  }
  state_ = at_end ? kTableLastChunk : kTableMoreChunks;
}

std::string table_file::ErrorReason(std::string_view missing_value) const {
  if (state_ != kTableReadError) return {};
  if (error_check_.fault == record_fault::kNone)
    return !no_record_ ? "the file cannot be read from here on"
           : indented_count_ == 0
               ? "the file holds no record: no line begins with a digit (a record is a line "
                 "of year, month, day, hour and the values)"
               : "the file holds no record: no line begins with a digit; line " +
                     std::to_string(indented_line_) + " \"" + Excerpt(indented_text_) +
                     "\" begins with a blank, which makes it a header line (a record's year "
                     "stands at the start of its line)";
  const std::string extra = "every record holds the " + std::to_string(value_count_) +
                            " value(s) of the file's first record, line " +
                            std::to_string(first_data_line_);
  const record_layout layout{static_cast<int>(value_count_), 0, 0, missing_value, extra};
  return RecordFaultText(error_check_, layout);
}

void table_file::NextRecord() {
  if (cursor_ < records_in_chunk_ - 1) {
    ++cursor_;
    return;
  }
  if (state_ == kTableMoreChunks) {
    ReadChunk();
    if (state_ != kTableReadError && records_in_chunk_ == 0) state_ = kTablePastEnd;
  } else if (state_ == kTableLastChunk) {
    state_ = kTablePastEnd;
  }
}

void table_file::SetCursor(std::int64_t n) {
  if (n >= -1 && n <= records_in_chunk_) cursor_ = n;
}

void table_file::MoveCursor(std::int64_t d) {
  const std::int64_t n = cursor_ + d;
  if (n >= -1 && n <= records_in_chunk_) cursor_ = n;
}

void table_file::GetDate(std::int32_t& year, std::int32_t& month, std::int32_t& day,
                         std::int32_t& hour) const {
  year = month = day = hour = 0;
  if (cursor_ < 0 || cursor_ >= records_in_chunk_) return;
  const table_record& r = records_[static_cast<std::size_t>(cursor_)];
  year = static_cast<std::int32_t>(r.year);
  month = static_cast<std::int32_t>(r.month);
  day = static_cast<std::int32_t>(r.day);
  hour = static_cast<std::int32_t>(r.hour);
}

std::int64_t table_file::RecordLine() const {
  if (cursor_ < 0 || cursor_ >= records_in_chunk_) return 0;
  return records_[static_cast<std::size_t>(cursor_)].line;
}

double table_file::GetValue(std::int64_t column) const {
  if (column < 0 || column >= value_count_ || cursor_ < 0 || cursor_ >= records_in_chunk_)
    return kMissingValue;
  return records_[static_cast<std::size_t>(cursor_)].values[column];
}

void table_file::FreeRecords() {
  records_.clear();
  records_.shrink_to_fit();
  values_.clear();
  values_.shrink_to_fit();
  records_in_chunk_ = 0;
  cursor_ = 0;
}

}  // namespace tavro
