// element_output: buffered rows of reservoir and abstraction output files.
#include "routing/abfluss_element.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

#include "core/ctlread.h"

#include "core/diaglog.h"
#include "core/outclaim.h"
#include "core/outfail.h"
#include "core/sigguard.h"
#include "core/tablefile.h"

namespace tavro {
namespace {

// Matching is case-sensitive and by substring, so a hit may lie inside a longer word; ElementText
// accepts one only when a number follows it.
constexpr std::array<std::string_view, 6> kElementKeywords = {"TG", "OL", "SUMTRIB", "ZL", "AL",
                                                               "SP"};

// The cast matters: std::isspace is undefined for negative values, which a plain char holding a
// non-ASCII byte may have.
bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// A number ended at end by a comma with a digit right behind it was
// written with a decimal comma: "0,02" is no 0 followed by another item.
bool DecimalCommaAt(std::string_view text, std::size_t end) {
  return end + 1 < text.size() && text[end] == ',' &&
         std::isdigit(static_cast<unsigned char>(text[end + 1]));
}

// True only when opening, writing and closing all succeed; buffered bytes may reach the disk only
// at the close, so its result counts too.
bool WriteWhole(const std::string& name, const char* mode, const std::string& text) {
  std::FILE* file = std::fopen(name.c_str(), mode);
  if (file == nullptr) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // fclose stands first in the condition so that the file is closed even after a short write.
  return std::fclose(file) == 0 && written;
}

}  // namespace

// Only the first occurrence of key is tried, and whatever lies between it and the next "=" is
// skipped unchecked.
std::size_t FindKeyValue(std::string_view text, std::string_view key) {
  std::size_t at = text.find(key);
  if (at == std::string_view::npos) return std::string_view::npos;
  std::size_t equals = text.find('=', at + key.size());
  return equals == std::string_view::npos ? std::string_view::npos : equals + 1;
}

// For "TG 12 A=3 ZL 4" and pos 5, behind the 12, "ZL" at 10 is followed by a digit, so the result
// is " A=3 ". pos may equal text.size() but not exceed it, or substr throws.
std::string_view ElementText(std::string_view text, std::size_t pos) {
  std::size_t end = text.size();
  for (std::string_view keyword : kElementKeywords) {
    for (std::size_t at = text.find(keyword, pos); at != std::string_view::npos;
         at = text.find(keyword, at + 1)) {
      std::size_t after = at + keyword.size();
      while (after < text.size() && (text[after] == ' ' || text[after] == '\t')) ++after;
      if (after < text.size() && std::isdigit(static_cast<unsigned char>(text[after]))) {
        // The first accepted hit is the nearest for this keyword only; another keyword may start
        // earlier, hence the minimum over all of them.
        end = std::min(end, at);
        break;
      }
    }
  }
  return text.substr(pos, end - pos);
}

std::string ReadElementWord(std::string_view text, std::size_t& pos) {
  while (pos < text.size() && IsBlank(text[pos])) ++pos;
  std::size_t end = pos;
  while (end < text.size() && !IsBlank(text[end])) ++end;
  std::string word(text.substr(pos, end - pos));
  // pos passes the whole word before the cut: "12)x" yields "12", yet reading goes on behind the
  // "x".
  pos = end;
  std::size_t paren = word.find(')');
  if (paren != std::string::npos) word.resize(paren);
  return word;
}

// The scan runs on local indices, so pos changes only on success. "7, 12" yields 7 and leaves pos
// at the comma, while "7,12" fails as a decimal comma.
bool ReadElementInteger(std::string_view text, std::size_t& pos, long long low, long long high,
                        long long& value) {
  std::size_t start = pos;
  while (start < text.size() && IsBlank(text[start])) ++start;
  std::size_t end = start;
  while (end < text.size() && !IsBlank(text[end]) &&
         std::string_view("(),;&=").find(text[end]) == std::string_view::npos)
    ++end;
  if (end == start || DecimalCommaAt(text, end) ||
      ParseWholeInteger(text.substr(start, end - start), low, high, value) != number_fault::kNone)
    return false;
  pos = end;
  return true;
}

// Unlike ReadElementInteger, this moves pos past leading blanks even when it fails, and ";", "&"
// and "=" do not end the number but go to the parser with it.
bool ReadElementNumber(std::string_view text, std::size_t& pos, double& value) {
  while (pos < text.size() && IsBlank(text[pos])) ++pos;
  std::size_t end = pos;
  while (end < text.size() && !IsBlank(text[end]) && text[end] != ')' && text[end] != ',') ++end;
  if (end == pos || DecimalCommaAt(text, end) ||
      ParseWholeNumber(text.substr(pos, end - pos), value) != number_fault::kNone)
    return false;
  pos = end;
  return true;
}

void element_output::Reserve(int values_per_row, long buffer_rows) {
  rows_.Shape(static_cast<std::size_t>(values_per_row), buffer_rows);
}

void element_output::Create(diagnostics_log& log, const std::string& file_name,
                            const std::string& header, const std::string& name,
                            const std::string& create_fatal) {
  file_name_ = file_name;
  // The claim has to precede the write, because mode "w" empties an existing file at once.
  ClaimOutputFile(file_name_, "the output file of " + name);
  if (!WriteWhole(file_name_, "w", header + "\n" + name + "\n" + header + "\n")) {
    log << create_fatal << kEndEntry;
    throw kErrElementFile;
  }
}

// Fill the returned row before the next NewRow or Flush, since a flush writes every buffered row
// as it stands.
double* element_output::NewRow(diagnostics_log& log, long year, int month, int day, int hour) {
  if (rows_.Full()) Flush(log);
  return rows_.Append(year, month, day, hour);
}

void element_output::Flush(diagnostics_log& log) {
  if (rows_.Count() == 0) return;
  // The guard lives until the function returns, so it spans the formatting, the clearing of the
  // buffer and the write.
  sigint_guard guard(sigint_after::kCtrlCHandler);
  if (!RoutineWrite())
    log << "flushing to disk: " << file_name_ << " (" << kElementOutputBudget << " buffersize)"
        << kEndEntry;
  std::string text;
  char number[64];
  for (long r = 0; r < rows_.Count(); ++r) {
    const long* date = rows_.Date(r);
    std::snprintf(number, sizeof number, "%2.0lf\t%2.0lf\t%2.0lf\t%2.0lf",
                  static_cast<double>(date[0]), static_cast<double>(date[1]),
                  static_cast<double>(date[2]), static_cast<double>(date[3]));
    text += number;
    const double* row = rows_.Values(r);
    for (std::size_t j = 0; j < rows_.Width(); ++j) {
      // "%lg" keeps six significant digits: 1234567 is written as 1.23457e+06.
      std::snprintf(number, sizeof number, "\t%lg", row[j]);
      text += number;
    }
    text += "\n";
  }
  // The rows leave the buffer whether the write succeeds or not: a failed
  // write never appends them twice.
  rows_.Clear();
  // With the buffer cleared, text is the only copy of these rows. Mode "a+" creates a file that
  // has gone missing, but then without the header Create wrote.
  WriteOutputFile(file_name_, [&] {
    if (!WriteWhole(file_name_, "a+", text)) {
      log << "FATAL: error opening reservoir file " << file_name_ << kEndEntry;
      throw kErrElementFlush;
    }
  });
}

void FailSeriesLine(diagnostics_log& log, std::string_view what, const table_file& series,
                    std::string_view after, std::string_view missing_value, int code) {
  // Line and reason come from the reader's own error state, so call this before series is used
  // further; the entry is ended before the throw.
  log << "FATAL: " << std::string(what) << " " << series.FileName() << ", line "
      << static_cast<long long>(series.ErrorLine()) << std::string(after) << ": "
      << series.ErrorReason(missing_value) << kEndEntry;
  throw code;
}

}  // namespace tavro
