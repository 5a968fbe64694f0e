// table_file: chunked time-series table reader (see tablefile.h).
#include "core/tablefile.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <cstdio>
#include <limits>
#include <new>
#include <string_view>

#include "core/gridfile.h"
#include "core/diaglog.h"
#include "core/errcodes.h"

namespace tavro {

namespace {

constexpr double kMissingValue = -9999.0;
// A line of a table may be of any length.
constexpr std::size_t kAnyLineLength = std::numeric_limits<std::size_t>::max() / 2;
// The first data line of a table could not be read.
constexpr int kFirstLineUnreadable = 201;
// The position of the first data line, or the size, could not be taken.
constexpr int kPositionUnknown = 202;

bool IsDigit(int c) { return c >= '0' && c <= '9'; }

const char* SkipBlanks(const char* p, const char* end) {
  while (p < end && IsBlank(*p)) ++p;
  return p;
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
    const std::string_view token = NextRecordToken(line, pos);
    if (!ParseToken(token, *date[k])) return {record_fault::kDate, k + 1, token};
  }
  for (std::int64_t k = 0; k < value_count; ++k) {
    const std::string_view token = NextRecordToken(line, pos);
    const int field = static_cast<int>(k + 1);
    if (token.empty()) return {record_fault::kMissingValues, field, {}};
    if (!ParseToken(token, record.values[k])) return {record_fault::kValue, field, token};
  }
  return CheckRecordEnd(line, pos, static_cast<int>(value_count + 1));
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

}  // namespace

bool IsBlankRecordLine(std::string_view line) {
  return std::all_of(line.begin(), line.end(), IsBlank);
}

std::string_view NextRecordToken(std::string_view text, std::size_t& pos) {
  while (pos < text.size() && IsBlank(text[pos])) ++pos;
  const std::size_t start = pos;
  while (pos < text.size() && !IsBlank(text[pos])) ++pos;
  return text.substr(start, pos - start);
}

record_check CheckRecordEnd(std::string_view line, std::size_t pos, int field) {
  const std::string_view rest = NextRecordToken(line, pos);
  if (rest.empty()) return {};
  double extra = 0.0;
  if (ParseToken(rest, extra)) return {record_fault::kExtraValue, field, rest};
  if (BeginsLikeANumber(rest)) return {record_fault::kValue, field, rest};
  return {record_fault::kTrailingText, field, rest};
}

std::string TokenExcerpt(std::string_view token) {
  return std::string(token.substr(0, 60)) + (token.size() > 60 ? "..." : "");
}

// ---------------------------------------------------------------------------
// text_line_reader

text_line_reader::text_line_reader(std::FILE* file, std::int64_t offset, std::int64_t lines_before,
                                   std::size_t block_bytes, std::int64_t limit)
    : file_(file),
      buffer_(std::max<std::size_t>(block_bytes, 1024)),
      buffer_offset_(offset),
      file_position_(offset),
      limit_(limit),
      line_number_(lines_before) {}

bool text_line_reader::Fill() {
  if (eof_) return false;
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    buffer_offset_ += static_cast<std::int64_t>(begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == buffer_.size()) buffer_.resize(2 * buffer_.size());
  std::size_t want = buffer_.size() - end_;
  if (limit_ >= 0)
    want = static_cast<std::size_t>(
        std::clamp<std::int64_t>(limit_ - file_position_, 0, static_cast<std::int64_t>(want)));
  const std::size_t got = want > 0 ? std::fread(buffer_.data() + end_, 1, want, file_) : 0;
  if (got == 0) {
    eof_ = true;
    failed_ = want > 0 && std::ferror(file_) != 0;
    return false;
  }
  end_ += got;
  file_position_ += static_cast<std::int64_t>(got);
  return true;
}

std::size_t text_line_reader::FindLineEnd(std::size_t from, std::size_t& width) {
  for (;;) {
    const char* data = buffer_.data() + begin_;
    const std::size_t n = end_ - begin_;
    if (from >= n) return std::string_view::npos;
    // Both searches stay within the line: linear in the bytes however the
    // lines end.
    const void* lf = std::memchr(data + from, '\n', n - from);
    const std::size_t lf_at = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - data) : n;
    const void* cr = std::memchr(data + from, '\r', lf_at - from);
    if (!cr) {
      width = 1;
      return lf ? lf_at : std::string_view::npos;
    }
    const std::size_t cr_at = static_cast<std::size_t>(static_cast<const char*>(cr) - data);
    if (cr_at + 1 < n) {
      width = data[cr_at + 1] == '\n' ? 2 : 1;
      return cr_at;
    }
    // The '\r' is the last byte read: whether a '\n' follows it is known
    // only behind it. Fill keeps the bytes from begin_ on.
    if (!Fill()) {
      width = 1;
      return cr_at;
    }
    from = cr_at;
  }
}

text_line_reader::result text_line_reader::Next(std::string_view& line, std::size_t max_chars) {
  line_start_ = Offset();
  std::size_t scanned = 0;  // bytes behind begin_ known to hold no line end
  for (;;) {
    std::size_t width = 0;
    const std::size_t stop = FindLineEnd(scanned, width);
    if (stop != std::string_view::npos) {
      ++line_number_;
      had_line_end_ = true;
      line = std::string_view(buffer_.data() + begin_, stop);
      begin_ += stop + width;
      return line.size() > max_chars ? kTooLong : kLine;
    }
    scanned = end_ - begin_;
    if (scanned > max_chars + 1) {
      // Too long already: pass over the rest of the line without keeping it.
      ++line_number_;
      begin_ = end_;
      for (;;) {
        if (!Fill()) {
          had_line_end_ = false;
          return failed_ ? kReadError : kTooLong;
        }
        const std::size_t end_of_line = FindLineEnd(0, width);
        if (end_of_line != std::string_view::npos) {
          begin_ += end_of_line + width;
          had_line_end_ = true;
          return kTooLong;
        }
        begin_ = end_;
      }
    }
    if (!Fill()) {
      if (failed_) return kReadError;
      if (begin_ == end_) return kEnd;
      ++line_number_;
      had_line_end_ = false;
      line = std::string_view(buffer_.data() + begin_, end_ - begin_);
      begin_ = end_;
      return line.size() > max_chars ? kTooLong : kLine;
    }
  }
}

bool text_line_reader::Skip() {
  line_start_ = Offset();
  bool any = false;
  for (;;) {
    if (begin_ < end_) {
      any = true;
      std::size_t width = 0;
      const std::size_t stop = FindLineEnd(0, width);
      if (stop != std::string_view::npos) {
        begin_ += stop + width;
        ++line_number_;
        had_line_end_ = true;
        return true;
      }
      begin_ = end_;
    }
    if (!Fill()) {
      if (any) {
        ++line_number_;
        had_line_end_ = false;
      }
      return any;
    }
  }
}

std::string RecordFaultText(const record_check& check, const record_layout& layout) {
  const std::string token = "\"" + TokenExcerpt(check.token) + "\"";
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
  // A pipe has no position to come back to for the next chunk.
  if (ftello(file) < 0) {
    std::fclose(file);
    Fail(kPositionUnknown, "the position of its first data line cannot be taken");
  }
  if (fseeko(file, 0, SEEK_END) != 0 || (file_size_ = ftello(file)) < 0 ||
      fseeko(file, 0, SEEK_SET) != 0) {
    std::fclose(file);
    Fail(kPositionUnknown, "its size cannot be taken");
  }
  // Every line before the first that begins with a digit is a header line,
  // also one that begins with a blank before its digits: such a line is
  // kept (line, text, count) so that the user can say what became of it.
  text_line_reader lines(file, 0, 0, kLineBlockBytes, file_size_);
  std::string_view line;
  int header_lines = 0;
  for (;;) {
    const text_line_reader::result got = lines.Next(line, kAnyLineLength);
    if (got == text_line_reader::kReadError) {
      std::fclose(file);
      Fail(kFirstLineUnreadable, "its first data line cannot be read");
    }
    if (got == text_line_reader::kEnd) {
      std::fclose(file);
      state_ = kTableReadError;
      // The line behind the last line end, where a record was due.
      error_line_ = header_lines + (header_lines == 0 || lines.LastHadLineEnd() ? 1 : 0);
      no_record_ = true;
      return kTableReadError;
    }
    if (!line.empty() && IsDigit(line[0])) break;
    ++header_lines;
    const std::size_t first = line.find_first_not_of(" \t");
    if (first != std::string_view::npos && first > 0 && IsDigit(line[first]) &&
        indented_count_++ == 0) {
      indented_line_ = header_lines;
      indented_text_ = std::string(line);
    }
  }
  read_position_ = lines.LineStart();
  read_line_ = header_lines + 1;
  first_data_line_ = read_line_;
  value_count_ = CountValues(line);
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
  text_line_reader lines(file, read_position_, read_line_ - 1, kLineBlockBytes, file_size_);
  std::string_view line;
  bool failed = false;
  // The next line; false at the end of the data or on a read error.
  const auto next = [&] {
    const text_line_reader::result got = lines.Next(line, kAnyLineLength);
    failed = failed || got == text_line_reader::kReadError;
    return got == text_line_reader::kLine;
  };
  const auto capacity = static_cast<std::int64_t>(records_.size());
  std::int64_t n = 0;
  bool at_end = false;
  // A record is one line; lines of only white space hold none, and where
  // only white space remains the data end.
  while (n < capacity) {
    if (!next()) {
      at_end = true;
      break;
    }
    if (IsBlankRecordLine(line)) continue;
    table_record& record = records_[static_cast<std::size_t>(n)];
    record.line = lines.LineNumber();
    const record_check check = ParseRecord(line, value_count_, record);
    if (check.fault != record_fault::kNone) {
      error_token_ = std::string(check.token);
      error_check_ = {check.fault, check.field, error_token_};
      std::fclose(file);
      records_in_chunk_ = n;
      cursor_ = n;
      state_ = kTableReadError;
      error_line_ = lines.LineNumber();
      return;
    }
    ++n;
  }
  records_in_chunk_ = n;
  read_position_ = lines.Offset();
  read_line_ = lines.LineNumber() + 1;
  if (!at_end) {
    // Look ahead once so that a chunk ending with the data is known as the
    // last one and the cursor need never enter an empty chunk.
    at_end = true;
    while (next())
      if (!IsBlankRecordLine(line)) {
        at_end = false;
        break;
      }
  }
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
                     std::to_string(indented_line_) + " \"" + TokenExcerpt(indented_text_) +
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
