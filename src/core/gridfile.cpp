// Grid files: ReadGrid, WriteGrid and WriteGridClipped of modelobject, and
// the shared kernels of gridfile.h.
//
// Input:  ASCII, binary single/double or GIF grid files matching the model
//         grid (ncols, nrows, xllcorner, yllcorner, cellsize, nodata_value).
// Output: ASCII grids (values "%g", header measures exact) or binary grids
//         with -9999 as nodata and the weighted statistics in the header;
//         the state a restart reads back to the last bit (ASCII values in
//         their shortest round-trip text, binary always doubles).
// Missing cells can be filled from their neighbourhood or with a fixed value;
// every fill is reported to the run log "modell_0.log".
#include "core/gridfile.h"

#include "core/errcodes.h"
#include "core/gifread.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <thread>

#include <sys/stat.h>

#include "core/diaglog.h"
#include "core/gridstore.h"
#include "core/modelobj.h"
#include "core/outfail.h"
#include "core/sigguard.h"

namespace tavro {

// ---------------------------------------------------------------------------
// Kernels

std::size_t TextStart(const unsigned char* head, std::size_t n) {
  return n >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF ? 3 : 0;
}

grid_file_format DetectGridFormat(const unsigned char* head, std::size_t n) {
  const std::size_t text = TextStart(head, n);
  if (n >= text + 4 && std::memcmp(head + text, "ncol", 4) == 0) return grid_file_format::kAscii;
  if (n >= 6 * sizeof(double) && SixthValue<double>(head) == kBinaryNodata)
    return grid_file_format::kDouble;
  if (n >= 6 * sizeof(float) && SixthValue<float>(head) == kBinaryNodata)
    return grid_file_format::kSingle;
  if (n >= 4 && std::memcmp(head, "GIF8", 4) == 0) return grid_file_format::kGif;
  return grid_file_format::kUnknown;
}

grid_file_format DetectStackFormat(const unsigned char* head, std::size_t n) {
  if (n >= 5 && std::memcmp(head, "stack", 5) == 0) return grid_file_format::kAsciiStack;
  // A single-width header needs 48 bytes only: a small single stack is
  // shorter than twelve doubles and must still be recognised.
  if (n < 12 * sizeof(float)) return grid_file_format::kTooShort;
  if (SixthValue<double>(head) == kBinaryNodata) return grid_file_format::kDouble;
  if (SixthValue<float>(head) == kBinaryNodata) return grid_file_format::kSingle;
  return grid_file_format::kUnknown;
}

bool ParseGridNumber(const char* first, const char* last, double& value) {
  if (first == last) return false;
  const char* digits = first;
  if (*digits == '+' || *digits == '-') ++digits;
  // Only a digit or a point may follow the sign: this turns away "nan",
  // "inf" and every other word that from_chars would take.
  if (digits == last || !((*digits >= '0' && *digits <= '9') || *digits == '.')) return false;
  const char* start = *first == '+' ? first + 1 : first;  // from_chars takes no '+'
  double parsed = 0;
  const auto result = std::from_chars(start, last, parsed);
  if (result.ptr != last) return false;
  if (result.ec == std::errc::result_out_of_range) {
    // Too small underflows to 0 or a subnormal as strtod gives it; too large
    // is no finite number.
    const std::string token(start, last);
    parsed = std::strtod(token.c_str(), nullptr);
    if (!std::isfinite(parsed)) return false;
  } else if (result.ec != std::errc()) {
    return false;
  }
  value = parsed;
  return true;
}

std::size_t FirstNonFinite(const double* values, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (!std::isfinite(values[i])) return i;
  return n;
}

bool GridFileCanHoldCells(std::uint64_t file_bytes, std::uint64_t rows, std::uint64_t columns,
                          std::uint64_t value_bytes) {
  if (rows == 0 || columns == 0) return true;
  // Rows and columns come from an int header, so neither product overflows.
  const std::uint64_t cells = rows * columns;
  if (value_bytes == 0) return file_bytes >= 2 * cells - 1;
  const std::uint64_t header = 12 * value_bytes;
  return file_bytes >= header && (file_bytes - header) / value_bytes >= cells;
}

char* FormatG6(char* out, double value) {
  // to_chars with a precision formats exactly as printf's "%.6g".
  return std::to_chars(out, out + 32, value, std::chars_format::general, 6).ptr;
}

char* FormatRoundTrip(char* out, double value) {
  // Without a precision to_chars gives the shortest text from which strtod
  // and from_chars give back the same bits.
  return std::to_chars(out, out + 32, value).ptr;
}

std::string NameTail(const std::string& name) {
  return name.size() > 35 ? name.substr(name.size() - 35) : name;
}

ascii_number_scanner::ascii_number_scanner(std::FILE* file, std::size_t block_bytes)
    : file_(file), buffer_(block_bytes) {
  pos_ = end_ = buffer_.data();
}

void ascii_number_scanner::Refill(const char* keep) {
  const std::size_t kept = static_cast<std::size_t>(end_ - keep);
  const std::size_t offset = static_cast<std::size_t>(pos_ - keep);
  if (kept == buffer_.size()) {
    // One token fills the whole block: grow it so the token stays whole.
    std::vector<char> bigger(buffer_.size() * 2);
    std::memcpy(bigger.data(), keep, kept);
    buffer_.swap(bigger);
  } else if (kept > 0) {
    std::memmove(buffer_.data(), keep, kept);
  }
  char* data = buffer_.data();
  const std::size_t want = buffer_.size() - kept;
  const std::size_t got = std::fread(data + kept, 1, want, file_);
  if (got < want) eof_ = true;
  pos_ = data + offset;
  end_ = data + kept + got;
}

bool ascii_number_scanner::FinishToken(const char* start, const char*& first, const char*& last) {
  while (pos_ == end_ && !eof_) {
    const std::size_t offset = static_cast<std::size_t>(pos_ - start);
    Refill(start);
    start = buffer_.data();
    pos_ = start + offset;
    while (pos_ < end_ && !IsBlank(*pos_)) ++pos_;
  }
  first = start;
  last = pos_;
  return true;
}

std::string ascii_number_scanner::LastToken() const {
  if (!last_first_) return std::string();
  const auto n = static_cast<std::size_t>(last_last_ - last_first_);
  return Printable(std::string_view(last_first_, n));
}

std::string ascii_number_scanner::Printable(std::string_view token) {
  constexpr std::size_t kShown = 40;
  std::string text(token.substr(0, kShown));
  // A binary file read as text must not put control bytes into the log.
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) c = '?';
  return token.size() > kShown ? text + "..." : text;
}

std::string ascii_number_scanner::NextWord() {
  const char* first;
  const char* last;
  if (!NextToken(first, last)) return std::string();
  return std::string(first, last);
}

std::uint64_t ascii_number_scanner::CountRemainingTokens() {
  std::uint64_t count = 0;
  const char* first;
  const char* last;
  while (NextToken(first, last)) ++count;
  return count;
}

std::uint64_t CountRemainingBytes(std::FILE* file) {
  std::uint64_t count = 0;
  char block[1 << 16];
  for (std::size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;) count += got;
  return count;
}

text_block_writer::text_block_writer(std::FILE* file, std::size_t block_bytes)
    : file_(file), buffer_(block_bytes) {
  pos_ = buffer_.data();
  limit_ = buffer_.data() + buffer_.size();
}

bool text_block_writer::Flush() {
  const std::size_t n = static_cast<std::size_t>(pos_ - buffer_.data());
  pos_ = buffer_.data();
  return n == 0 || std::fwrite(buffer_.data(), 1, n, file_) == n;
}

// ---------------------------------------------------------------------------
// Headers

namespace {

constexpr const char* kGridHeaderKeys[12] = {
    "ncols", "nrows", "xllcorner", "yllcorner", "cellsize", "nodata_value",
    "count", "minimum", "maximum", "sum", "average", "standard_deviation"};
constexpr const char* kStackHeaderKeys[12] = {"stack_ncols", "nrows", "xll", "yll",
                                              "cs",          "nodata", "cnt", "min",
                                              "max",         "sum",    "average", "numlevels"};
// An ASCII grid's other keys for its values 3 and 4: the lower-left cell's
// centre instead of its corner.
constexpr const char* kCentreKeys[2] = {"xllcenter", "yllcenter"};
// Pairs of an ASCII header.
constexpr int kGridPairs = 6;
constexpr int kStackPairs = 12;
constexpr int kCellSizePlace = 4;

// Header values that count: columns, rows and a stack's last level. No
// writer gives them a fraction, and cut off, 115.5 columns would read the
// cells of a grid of 115 or 116 as if they were the same.
bool IsCountPlace(bool stack, int k) { return k == 0 || k == 1 || (stack && k == 11); }
std::string CountText(int k) {
  return k == 0 ? "it counts the columns" : k == 1 ? "it counts the rows"
                                                   : "it numbers the stack's last level";
}

bool IsNumberToken(const std::string& word) {
  double ignored = 0;
  return ParseGridNumber(word.data(), word.data() + word.size(), ignored);
}

std::string KeyOrderText(bool stack) {
  const int pairs = stack ? kStackPairs : kGridPairs;
  std::string text = stack ? "an ASCII stack's header gives " : "an ASCII grid's header gives ";
  for (int k = 0; k < pairs; ++k)
    text += std::string(k == 0 ? "" : k == pairs - 1 ? " and " : ", ") + HeaderKey(stack, k);
  return text + " in this order, each followed by its value";
}

// What a header word names. The format reads values by their places and
// any wording in a place as that place's key ("NODATA", "cell_size",
// "XLLCORNER"); a word is told apart only where it names another place
// (its value would go into the wrong measure) or a cell size of one
// direction.
struct header_word {
  int place = -1;       // 0..11, -1: no key the format knows
  bool centre = false;  // "xllcenter", "yllcentre": the lower-left cell's centre
  char axis = 0;        // 'x', 'y': a cell size along one axis only ("dx", "dy")
};

// Lower case, without the '_', '-' and '.' that separate a key's parts.
std::string LooseKey(std::string_view word) {
  std::string loose;
  for (const char ch : word)
    if (ch != '_' && ch != '-' && ch != '.')
      loose.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
  return loose;
}

header_word ReadHeaderWord(std::string_view word) {
  const std::string w = LooseKey(word);
  const auto starts = [&](std::string_view head) { return w.rfind(head, 0) == 0; };
  const auto any = [&](std::initializer_list<std::string_view> words) {
    return std::find(words.begin(), words.end(), w) != words.end();
  };
  header_word h;
  if (any({"dx", "xdim", "cellsizex", "xcellsize"}))
    h.axis = 'x';
  else if (any({"dy", "ydim", "cellsizey", "ycellsize"}))
    h.axis = 'y';
  else if (starts("ncol") || starts("stackncol"))
    h.place = 0;
  else if (starts("nrow"))
    h.place = 1;
  else if (starts("xll") || starts("yll")) {
    h.place = w[0] == 'x' ? 2 : 3;
    h.centre = starts(w[0] == 'x' ? "xllcen" : "yllcen");
  } else if (starts("cellsize") || w == "cs")
    h.place = 4;
  else if (starts("nodata"))
    h.place = 5;
  else if (any({"cnt", "count"}))
    h.place = 6;
  else if (any({"min", "minimum"}))
    h.place = 7;
  else if (any({"max", "maximum"}))
    h.place = 8;
  else if (w == "sum")
    h.place = 9;
  else if (any({"average", "avg", "mean"}))
    h.place = 10;
  else if (any({"numlevels", "nlevels", "levels", "standarddeviation", "stddev"}))
    h.place = 11;
  return h;
}

}  // namespace

const char* HeaderKey(bool stack, int k) { return (stack ? kStackHeaderKeys : kGridHeaderKeys)[k]; }

std::string HeaderPlace(const file_header_read& header, int k) {
  const std::string key = HeaderKey(header.stack, k);
  if (header.lines[k] <= 0) return key + " (header value " + std::to_string(k + 1) + ")";
  const std::string line = " (line " + std::to_string(header.lines[k]);
  if ((k == 2 || k == 3) && header.centre_given[k - 2])
    return key + line + ", from " + kCentreKeys[k - 2] + " " +
           RoundTripText(header.centre[k - 2]) + " less half a cell)";
  return key + line + ")";
}

void ReadFileHeader(std::FILE* file, ascii_number_scanner& scanner, grid_file_format format,
                    const std::string& name, diagnostics_log* diag, file_header_read& header) {
  const bool stack = header.stack;
  header = file_header_read{};
  header.stack = stack;
  const auto refuse = [&](const std::string& text) {
    if (diag) *diag << "FATAL: " << text << kEndEntry;
    return kErrGridFormat;
  };

  if (format == grid_file_format::kAscii || format == grid_file_format::kAsciiStack) {
    for (int k = 0; k < (stack ? kStackPairs : kGridPairs); ++k) {
      const std::string head =
          stack ? "error reading from " + name
                : "error reading ascii value #" + std::to_string(k + 1) + " from " + name;
      const std::string key = HeaderKey(stack, k);
      const std::string word = scanner.NextWord();
      const long line = scanner.Line();
      const std::string at_line = ": line " + std::to_string(line);
      if (word.empty())
        throw refuse(head + ": the file ends at line " + std::to_string(line) +
                     ", before the header's \"" + key + "\" and its value");
      // Values are known by their places, whatever a place's key says, but
      // one of the header's own keys at another's place would put its value
      // into the wrong measure, and a number where a key is due means a
      // missing line (a number where "nodata_value" is due: the first cell
      // would be read as nodata).
      const header_word said = ReadHeaderWord(word);
      const std::string due =
          "\"" + key + "\"" + ((k == 2 || k == 3) ? std::string(" or \"") + kCentreKeys[k - 2] + "\"" : "");
      const std::string shown = ascii_number_scanner::Printable(word);
      if (said.place >= 0 && said.place != k)
        throw refuse(head + at_line + " gives the header key \"" + shown + "\" where " + due +
                     " is due (" + KeyOrderText(stack) + ")");
      if (said.axis != 0 && k != kCellSizePlace)
        throw refuse(head + at_line + " gives \"" + shown + "\", the cell size along " + said.axis +
                     ", where the header key " + due + " is due (" + KeyOrderText(stack) + ")");
      if (IsNumberToken(word))
        throw refuse(head + at_line + " holds the value \"" + shown + "\" where the header key " +
                     due + " is due (" + KeyOrderText(stack) + ")");
      if (said.place < 0 && said.axis == 0 && diag)
        *diag << "WARNING: " << name << ", line " << line << ": the header word \"" << shown
              << "\" is read as " << key << ", the key of its place ("
              << KeyOrderText(stack) << ")" << kEndEntry;
      const auto read_value = [&](const std::string& named) {
        double value = 0;
        const auto read = scanner.Next(value);
        if (read == ascii_number_scanner::scan_result::kEnd)
          throw refuse(head + ": the file ends at line " + std::to_string(scanner.Line()) +
                       " behind the header key " + named + ", before its value");
        if (read == ascii_number_scanner::scan_result::kNotNumber)
          throw refuse(head + ": line " + std::to_string(scanner.Line()) + ", " + named + ": \"" +
                       scanner.LastToken() + "\" is no finite decimal number");
        return value;
      };
      const double value = read_value("\"" + word + "\"");
      if (said.axis != 0) {
        // Cells given by their size along each axis ("dx", "dy", as GDAL
        // writes them) are the model's square cells when both are equal.
        const char other = said.axis == 'x' ? 'y' : 'x';
        const std::string second = scanner.NextWord();
        const std::string second_line = std::to_string(scanner.Line());
        const std::string pair_rule =
            "the cell size is given as \"" + key + "\", or as a pair \"dx\" and \"dy\" of one "
            "value on two lines: the model's cells are square";
        if (ReadHeaderWord(second).axis != other)
          throw refuse(head + at_line + " gives \"" + shown + "\", the cell size along " +
                       said.axis + ", and line " + second_line +
                       (second.empty() ? " ends the file"
                                       : " holds \"" + ascii_number_scanner::Printable(second) + "\"") +
                       " where the cell size along " + other + " (\"d" + other + "\") is due; " +
                       pair_rule);
        const double along_other = read_value("\"" + second + "\"");
        if (along_other != value)
          throw refuse(head + ": the cells are not square: line " + std::to_string(line) +
                       " gives \"" + shown + "\" " + RoundTripText(value) + ", line " +
                       second_line + " \"" + ascii_number_scanner::Printable(second) + "\" " +
                       RoundTripText(along_other) + "; " + pair_rule);
      }
      if (IsCountPlace(stack, k) && value != std::floor(value))
        throw refuse(head + at_line + ", \"" + shown + "\": " + RoundTripText(value) +
                     " is no whole number (" + CountText(k) + ")");
      header.values[k] = value;
      header.lines[k] = line;
      if (said.centre) {
        header.centre_given[k - 2] = true;
        header.centre[k - 2] = value;
      }
    }
    // The corner lies half a cell west and south of the lower-left cell's
    // centre; the cell size is known only now.
    for (int i = 0; i < 2; ++i)
      if (header.centre_given[i]) header.values[2 + i] = header.centre[i] - header.values[4] / 2;
    return;
  }

  const bool single = format == grid_file_format::kSingle;
  const auto binary_head = [&](std::size_t k) {
    return stack ? "error reading from " + name
                 : "error reading double value #" + std::to_string(k + 1) +
                       " from the header of " + name;
  };
  std::size_t got = 0;
  if (single) {
    float raw[12];
    got = std::fread(raw, sizeof(float), 12, file);
    SwapLittleEndian(raw, got);
    std::copy(raw, raw + got, header.values);
  } else {
    got = std::fread(header.values, sizeof(double), 12, file);
    SwapLittleEndian(header.values, got);
  }
  if (got != 12) {
    const std::string detail = ": the file ends within its header, after " +
                               std::to_string(got) + " of its 12 values";
    if (stack || single) throw refuse(binary_head(got) + detail);
    throw refuse("error reading double value from the header of " + name + detail);
  }
  // The statistics of a grid's header are for information only; a stack's
  // twelfth value is its level count.
  for (int k = 0; k < 12; ++k) {
    if (k >= kGridPairs && !(stack && k == 11)) continue;
    const double value = header.values[k];
    if (!std::isfinite(value))
      throw refuse(binary_head(static_cast<std::size_t>(k)) + ": " + HeaderPlace(header, k) +
                   " is no finite number (" + RoundTripText(value) + ")");
    if (IsCountPlace(stack, k) && value != std::floor(value))
      throw refuse(binary_head(static_cast<std::size_t>(k)) + ": " + HeaderPlace(header, k) + " " +
                   RoundTripText(value) + " is no whole number (" + CountText(k) + ")");
  }
}

std::string GridKeyHint(const unsigned char* head, std::size_t n, bool stack) {
  // Only a text file gets a word of advice: a binary header holds zero
  // bytes among its first values.
  for (std::size_t i = 0; i < n; ++i)
    if (head[i] < 0x20 && !IsBlank(static_cast<char>(head[i]))) return std::string();
  std::size_t i = TextStart(head, n);
  long line = 1;
  for (; i < n && IsBlank(static_cast<char>(head[i])); ++i)
    if (head[i] == '\n') ++line;
  std::string word;
  for (; i < n && word.size() < 32 && !IsBlank(static_cast<char>(head[i])); ++i)
    word += static_cast<char>(head[i]);
  // What the format recognises: the first bytes "ncol" ("stack").
  const std::string recognised = stack ? "stack" : "ncol";
  const std::string begins = std::string(stack ? ", but an ASCII stack begins with \"stack"
                                               : ", but an ASCII grid begins with \"ncols") +
                             "\" (in lower case)";
  const std::string order = "; " + KeyOrderText(stack);
  if (word.empty())
    return ": its first " + std::to_string(n) + " bytes hold no word" + begins + order;
  const std::string shown = ascii_number_scanner::Printable(word);
  const std::string at_line = ": line " + std::to_string(line) + " begins with ";
  if (word.rfind(recognised, 0) == 0)
    return ": blanks or blank lines stand before \"" + shown + "\" (line " + std::to_string(line) +
           ")" + begins + " as its very first characters" + order;
  const int place = ReadHeaderWord(word).place;
  if (place >= 0 && place < (stack ? kStackPairs : kGridPairs))
    return at_line + "the header key \"" + shown + "\"" + begins + order;
  return at_line + "\"" + shown + "\", no header key" + begins + order;
}

std::string HeaderLineBeyondText(const ascii_number_scanner& scanner, bool stack) {
  const std::string token = scanner.LastToken();
  const std::string line = std::to_string(scanner.Line());
  const std::string loose = LooseKey(token);
  // A word where the first cell is due is a line the header does not hold
  // ("NODATA_value" given twice, "zunit"), unless it is a special number.
  const bool word = !token.empty() &&
                    (std::isalpha(static_cast<unsigned char>(token[0])) || token[0] == '_') &&
                    loose != "nan" && loose.rfind("inf", 0) != 0;
  if (!word) return "\"" + token + "\" (line " + line + ") is no finite decimal number";
  return "line " + line + " begins with \"" + token + "\" where the first cell's value is due: " +
         "a header line beyond the " + (stack ? "twelve" : "six") + " (" + KeyOrderText(stack) + ")";
}

std::string FileEndsText(std::uint64_t values_read, std::uint64_t rows, std::uint64_t columns,
                         std::uint64_t levels) {
  const std::uint64_t row_values = columns * levels;
  const std::uint64_t in_row = row_values > 0 ? values_read % row_values : 0;
  std::string text = "the file ends after " + std::to_string(values_read) + " of its " +
                     std::to_string(rows * row_values) + " values (" + std::to_string(rows) +
                     " rows of " + std::to_string(columns) +
                     (levels > 1 ? " cells of " + std::to_string(levels) + " levels"
                                 : std::string(" values")) +
                     "), in row " +
                     std::to_string(row_values > 0 ? values_read / row_values + 1 : 1) +
                     " at column " + std::to_string(in_row / levels + 1);
  if (levels > 1) text += ", level " + std::to_string(in_row % levels);
  return text;
}

// ---------------------------------------------------------------------------
// Reading

namespace {

// The run log of the nodata filling could not be opened.
constexpr int kRunLogNotOpened = 5;
// A nodata hole is too large to fill from its neighbourhood.
constexpr int kHoleTooLarge = 25;
constexpr int kOpenRetries = 5;
constexpr int kRetryWaitMs = 200;

}  // namespace

std::FILE* modelobject::OpenGridForReading(const std::string& name) {
  for (int retries_left = kOpenRetries;; --retries_left) {
    if (std::FILE* file = OpenInputFile(name, "rb")) return file;
    // A directory does not turn into a file within the retries.
    if (IsDirectoryPath(name)) {
      if (diag_) *diag_ << "FATAL: error opening " << name << InputOpenFailure(name) << kEndEntry;
      throw kErrGridOpen;
    }
    if (retries_left == 0) {
      if (diag_) *diag_ << "FATAL: still error opening " << name << " - no retry." << kEndEntry;
      throw kErrGridOpen;
    }
    // A file that appears within the retries is read normally: the retries
    // are warnings, only the final failure is fatal.
    if (diag_)
      *diag_ << "WARNING: error opening " << name << ". Will try again in " << kRetryWaitMs
             << " ms... (retriesleft = " << retries_left << ")" << kEndEntry;
    std::this_thread::sleep_for(std::chrono::milliseconds(kRetryWaitMs));
  }
}

std::string modelobject::ZoneGridFileName() const {
  const grid_record* zone = Record(1);
  return zone && zone->in_use ? zone->file_name : std::string();
}

void modelobject::ReadGrid(std::string_view file_name, grid& target, int fill_mode,
                           bool allocate, bool verbose, double fill_value, bool neighbour_fill,
                           bool /*whole_grid*/, int /*ignored*/, int /*border_rows*/) {
  sigint_guard guard(sigint_after::kDefaultAction);
  std::string name(file_name);
  PrefixDirectory(input_directory_, name);
  open_file file(OpenGridForReading(name));
  if (store_) store_->NoteFileRead(file_name, name);

  unsigned char head[kDetectBytes];
  const std::size_t head_bytes = std::fread(head, 1, sizeof head, file.get());
  const grid_file_format format = DetectGridFormat(head, head_bytes);
  if (format == grid_file_format::kUnknown) {
    if (diag_)
      *diag_ << "FATAL: could not recognise file format (neither ascii, nor single, double, or "
                "GIF) for "
             << name << GridKeyHint(head, head_bytes) << kEndEntry;
    throw kErrGridFormat;
  }
  std::fseek(file.get(), static_cast<long>(TextStart(head, head_bytes)), SEEK_SET);
  if (verbose && diag_) *diag_ << "reading " << name << " for " << module_name_ << "..." << kEndEntry;

  // Header. A GIF image is placed on the model grid itself.
  file_header_read header;
  ascii_number_scanner scanner(file.get());
  if (format == grid_file_format::kGif) {
    const double own[6] = {static_cast<double>(ncols_), static_cast<double>(nrows_), xllcorner_,
                           yllcorner_, cellsize_, nodata_value_};
    std::copy(own, own + 6, header.values);
  } else {
    ReadFileHeader(file.get(), scanner, format, name, diag_, header);
  }
  last_header_ = CheckGridMeasures(name, header, format);

  // A header that promises more cells than the file holds fails here, before
  // the grid is allocated (pipes and other files without a size are read
  // and fail at their end).
  if (format != grid_file_format::kGif) {
    struct stat info {};
    const std::uint64_t width = format == grid_file_format::kAscii    ? 0
                                : format == grid_file_format::kSingle ? sizeof(float)
                                                                      : sizeof(double);
    const std::uint64_t rows = static_cast<std::uint64_t>(nrows_);
    const std::uint64_t columns = static_cast<std::uint64_t>(ncols_);
    if (fstat(fileno(file.get()), &info) == 0 && S_ISREG(info.st_mode) &&
        !GridFileCanHoldCells(static_cast<std::uint64_t>(info.st_size), rows, columns, width)) {
      const std::uint64_t bytes = static_cast<std::uint64_t>(info.st_size);
      if (diag_) {
        if (width == 0)
          *diag_ << "FATAL: error reading ascii grid " << name << " in ASCII-Format: "
                 << FileEndsText(scanner.CountRemainingTokens(), rows, columns)
                 << " (its " << bytes << " bytes cannot hold them)" << kEndEntry;
        else
          *diag_ << "FATAL: error reading double grid " << name << ": "
                 << FileEndsText(bytes > 12 * width ? (bytes - 12 * width) / width : 0, rows,
                                 columns)
                 << " (a " << 12 * width << "-byte header and " << width << " bytes per value)"
                 << kEndEntry;
      }
      throw kErrGridFormat;
    }
  }

  // Target. A grid made here stays the reader's until the whole file is
  // read and its holes are filled: every refusal on the way frees it.
  owned_grid made(*this, allocate ? matrix(1, nrows_, 1, ncols_, nrows_) : nullptr, 1, nrows_,
                  ncols_);
  if (allocate) {
    for (int r = 1; r <= nrows_; ++r)
      for (int c = 1; c <= ncols_; ++c) made.get()[r][c] = nodata_value_;
  } else if (!target) {
    if (diag_)
      *diag_ << "FATAL: error reading grid " << name
             << " no memory allocated (pointer given to function is NULL)" << kEndEntry;
    throw kErrGridFormat;
  }

  // Data. Rows a grid does not hold (outside its own region) are read past.
  std::vector<double> spare(static_cast<std::size_t>(ncols_) + 1);
  const grid data = allocate ? made.get() : target;
  const auto row_of = [&](int r) { return data[r] ? data[r] : spare.data(); };
  double file_nodata = nodata_value_;
  switch (format) {
    case grid_file_format::kAscii:
      file_nodata = header.values[5];
      for (int r = 1; r <= nrows_; ++r) {
        double* row = row_of(r);
        for (int c = 1; c <= ncols_; ++c) {
          const auto read = scanner.Next(row[c]);
          if (read == ascii_number_scanner::scan_result::kNumber) continue;
          if (diag_) {
            *diag_ << "FATAL: error reading ascii grid " << name << " in ASCII-Format in row "
                   << r << ", col " << c << ": ";
            if (read == ascii_number_scanner::scan_result::kEnd)
              *diag_ << FileEndsText(static_cast<std::uint64_t>(r - 1) * ncols_ + (c - 1),
                                     static_cast<std::uint64_t>(nrows_),
                                     static_cast<std::uint64_t>(ncols_));
            else if (r == 1 && c == 1)
              *diag_ << HeaderLineBeyondText(scanner, false);
            else
              *diag_ << "\"" << scanner.LastToken() << "\" (line " << scanner.Line()
                     << ") is no finite decimal number";
            *diag_ << kEndEntry;
          }
          throw kErrGridFormat;
        }
      }
      // Line structure is free, so a row written twice shifts every later
      // row; only the count of values tells. White space may follow.
      if (const std::uint64_t extra = scanner.CountRemainingTokens(); extra > 0) {
        if (diag_)
          *diag_ << "FATAL: error reading ascii grid " << name << " in ASCII-Format: " << extra
                 << (extra == 1 ? " value follows" : " values follow") << " its " << nrows_
                 << " rows of " << ncols_ << " values" << kEndEntry;
        throw kErrGridFormat;
      }
      break;
    case grid_file_format::kDouble:
    case grid_file_format::kSingle: {
      const bool single = format == grid_file_format::kSingle;
      const std::size_t n = static_cast<std::size_t>(ncols_);
      std::vector<float> floats(single ? n : 0);
      for (int r = 1; r <= nrows_; ++r) {
        double* row = row_of(r) + 1;
        const std::size_t got = single ? std::fread(floats.data(), sizeof(float), n, file.get())
                                       : std::fread(row, sizeof(double), n, file.get());
        if (got != n) {
          if (diag_)
            *diag_ << "FATAL: error reading double grid " << name << ": "
                   << FileEndsText(static_cast<std::uint64_t>(r - 1) * n + got,
                                   static_cast<std::uint64_t>(nrows_), n)
                   << kEndEntry;
          throw kErrGridFormat;
        }
        if (single) {
          SwapLittleEndian(floats.data(), n);
          for (std::size_t c = 0; c < n; ++c) row[c] = floats[c];
        } else {
          SwapLittleEndian(row, n);
        }
        if (const std::size_t c = FirstNonFinite(row, n); c < n) {
          if (diag_)
            *diag_ << "FATAL: error reading double grid " << name << ": the value of row " << r
                   << ", column " << c + 1 << " is no finite number (" << row[c] << ")"
                   << kEndEntry;
          throw kErrGridFormat;
        }
        const double nodata = nodata_value_;
        for (std::size_t c = 0; c < n; ++c) row[c] = row[c] == kBinaryNodata ? nodata : row[c];
      }
      // Bytes behind the cells mean the header does not describe the file.
      if (const std::uint64_t extra = CountRemainingBytes(file.get()); extra > 0) {
        const std::size_t width = single ? sizeof(float) : sizeof(double);
        if (diag_)
          *diag_ << "FATAL: error reading double grid " << name << ": " << extra
                 << (extra == 1 ? " byte follows its " : " bytes follow its ") << nrows_
                 << " rows of " << ncols_ << " values (a " << 12 * width << "-byte header and "
                 << width << " bytes per value)" << kEndEntry;
        throw kErrGridFormat;
      }
      break;
    }
    default:
      // The image is decoded, resampled onto the model grid and mapped to
      // values once; its errors end with 22 naming the file.
      ReadGifIntoGrid(*this, name, file.get(), data, nrows_, ncols_, xllcorner_, yllcorner_,
                      cellsize_, gif_georeference{gif_x_origin_, gif_y_origin_, gif_cell_size_, gif_mask_},
                      gif_mapping{gif_f1_, gif_x1_, gif_threshold_, gif_f2_, gif_x2_});
  }

  if (!file.Close()) {
    if (diag_) *diag_ << "FATAL: error closing grid " << name << kEndEntry;
    throw kErrGridClose;
  }
  if (fill_mode == kFillNeighbours || fill_mode == kFillValue)
    FillHoles(name, data, file_nodata, fill_mode, fill_value, neighbour_fill, verbose);
  if (allocate) target = made.release();
}

binary_grid_header modelobject::CheckGridMeasures(const std::string& name,
                                                  const file_header_read& read,
                                                  grid_file_format format) {
  const bool single = format == grid_file_format::kSingle;
  const bool binary = single || format == grid_file_format::kDouble;
  const bool stack = read.stack;
  // A single-width file can only hold the model's measures rounded to float.
  const auto model = [single](double v) {
    return single ? static_cast<double>(static_cast<float>(v)) : v;
  };
  binary_grid_header h = HeaderFromValues(read.values);
  // Binary files carry -9999 for the model's nodata, whatever its value.
  if (binary) h.nodata = nodata_value_;
  if (!stack) {
    h.xllcorner = std::floor(h.xllcorner);
    h.yllcorner = std::floor(h.yllcorner);
  }
  const auto corner = [&](double own, double file) {
    return stack ? file == model(own) : std::floor(model(own)) == std::floor(file);
  };
  const struct {
    std::string expected;
    bool ok;
  } measures[6] = {
      {std::to_string(ncols_), read.values[0] == ncols_},
      {std::to_string(nrows_), read.values[1] == nrows_},
      {RoundTripText(model(xllcorner_)) + (stack ? "" : " (compared as whole numbers)"),
       corner(xllcorner_, read.values[2])},
      {RoundTripText(model(yllcorner_)) + (stack ? "" : " (compared as whole numbers)"),
       corner(yllcorner_, read.values[3])},
      {RoundTripText(model(cellsize_)), read.values[4] == model(cellsize_)},
      {binary ? RoundTripText(kBinaryNodata) + " (the model's nodata in binary files)"
              : RoundTripText(nodata_value_) + (stack ? "" : " or less"),
       stack ? h.nodata == nodata_value_ : h.nodata <= nodata_value_},
  };
  bool ok = true;
  for (const auto& m : measures) ok = ok && m.ok;
  if (ok) return h;
  if (diag_) {
    std::string lines;
    for (int k = 0; k < 6; ++k)
      lines += "\n" + HeaderPlace(read, k) + ": expected " + measures[k].expected +
               ", this file " + RoundTripText(read.values[k]) +
               (measures[k].ok ? "" : "  <- differs");
    const std::string zone = ZoneGridFileName();
    *diag_ << "FATAL: " << name << " has not the specified grid measures (in " << module_name_
           << (stack ? ")\n" : ")!\n") << NameTail(zone) << " " << NameTail(name) << lines
           << "\n(the model grid's measures are those of the zone grid"
           << (zone.empty() ? std::string() : " " + zone) << ")" << kEndEntry;
  }
  throw kErrGridMismatch;
}

void modelobject::FillHoles(const std::string& name, grid target, double file_nodata,
                            int fill_mode, double fill_value, bool neighbour_fill, bool verbose) {
  if (verbose && diag_)
    *diag_ << "... " << name << " checking nodata values and replace" << kEndEntry;
  char log_name[32];
  std::snprintf(log_name, sizeof log_name, "modell_%d.log", process_number_);
  open_file run_log(std::fopen(log_name, "a"));
  if (!run_log) {
    if (diag_) *diag_ << "FATAL: error opening log file " << log_name << kEndEntry;
    throw kRunLogNotOpened;
  }
  const double nodata = nodata_value_;
  for (int r = 1; r <= nrows_; ++r) {
    if (!target[r]) continue;
    for (int c = 1; c <= ncols_; ++c)
      if (target[r][c] == file_nodata) target[r][c] = nodata;
  }
  owned_grid work(*this, matrix(1, nrows_, 1, ncols_, nrows_), 1, nrows_, ncols_);
  for (int r = 1; r <= nrows_; ++r)
    if (target[r]) std::memcpy(work.get()[r] + 1, target[r] + 1, sizeof(double) * ncols_);

  const grid_record* zone_record_1 = Record(1);
  const grid zone = zone_record_1 && zone_record_1->in_use ? zone_record_1->data : nullptr;
  const auto valid = [&](int r, int c) {
    return r >= 1 && r <= nrows_ && c >= 1 && c <= ncols_ && target[r] && target[r][c] != nodata;
  };
  long holes = 0;
  for (int r = 1; r <= nrows_; ++r) {
    if (!target[r]) continue;
    for (int c = 1; c <= ncols_; ++c) {
      if (zone && zone[r] && zone[r][c] == nodata) {
        work.get()[r][c] = nodata;
        continue;
      }
      if (target[r][c] != nodata) continue;
      ++holes;
      if (fill_mode == kFillValue || !neighbour_fill) {
        work.get()[r][c] = fill_value;
        continue;
      }
      // Rows r-d..r+d from the top; in the k-th of them the columns c-k..c+k.
      bool found = false;
      for (int d = 1; d <= 10 && !found; ++d) {
        for (int k = 0; k <= 2 * d && !found; ++k) {
          const int rr = r - d + k;
          for (int cc = c - k; cc <= c + k; ++cc) {
            if (!valid(rr, cc)) continue;
            const double value = target[rr][cc];
            work.get()[r][c] = value;
            if (diag_)
              *diag_ << "DEBUG: " << "y: " << r << " x: " << c << " in " << name << ": "
                     << target[r][c] << " replaced by " << value << kEndEntry;
            std::fprintf(run_log.get(), "y: %d x: %d  in %s %lf replaced by %lf!\n", r, c,
                         name.c_str(), target[r][c], value);
            found = true;
            break;
          }
        }
      }
      if (!found) {
        if (diag_)
          *diag_ << "FATAL: In " << name << " is a too big hole at x/y = " << c << "/" << r << "!"
                 << kEndEntry;
        std::fprintf(run_log.get(), "In %s is a too big hole at x/y = %d/%d\n!\n", name.c_str(),
                     c, r);
        throw kHoleTooLarge;
      }
    }
  }
  if (holes > 0) {
    if (diag_)
      *diag_ << "DEBUG: In " << name << ": " << holes << " nodata values replaced!" << kEndEntry;
    std::fprintf(run_log.get(), "in %s: %ld nodata values replaced!\n\n", name.c_str(), holes);
    for (int r = 1; r <= nrows_; ++r)
      if (target[r]) std::memcpy(target[r] + 1, work.get()[r] + 1, sizeof(double) * ncols_);
  }
}

// ---------------------------------------------------------------------------
// Opening input files

bool IsDirectoryPath(const std::string& name) {
  std::error_code ignored;
  return !name.empty() && std::filesystem::is_directory(name, ignored);
}

std::FILE* OpenInputFile(const std::string& name, const char* mode) {
  if (IsDirectoryPath(name)) {
    errno = EISDIR;
    return nullptr;
  }
  return std::fopen(name.c_str(), mode);
}

std::string InputOpenFailure(const std::string& name) {
  if (IsDirectoryPath(name)) return ": it is a directory, not a file";
  std::error_code ignored;
  if (!std::filesystem::exists(name, ignored)) return ": no such file or directory";
  return ": it cannot be read (permissions?)";
}

// ---------------------------------------------------------------------------
// Writing

std::FILE* OpenOutputFile(const std::string& name, const char* mode, diagnostics_log* diag,
                          const std::string& failure_entry) {
  if (std::FILE* file = std::fopen(name.c_str(), mode)) return file;
  if (!diag) return nullptr;
  // fopen says only "no such file or directory"; a missing folder is the
  // usual cause in a fresh checkout, so it is named as such.
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(name).parent_path();
  std::error_code ignored;
  if (!folder.empty() && !fs::exists(folder, ignored))
    *diag << "FATAL: output directory " << fs::absolute(folder, ignored).lexically_normal().string()
          << " does not exist (creating " << name << ")" << kEndEntry;
  else
    *diag << "FATAL: " << failure_entry << kEndEntry;
  return nullptr;
}

void modelobject::WriteGrid(std::string_view file_name, grid data, bool write_ascii,
                            bool as_double, int /*ignored*/) {
  WriteGridFile(std::string(file_name), data, write_ascii, as_double, false);
}

void modelobject::WriteStateGrid(std::string_view file_name, grid data) {
  // Single floats would round the state: binary state is always doubles.
  WriteGridFile(std::string(file_name), data, write_ascii_grids_, true, true);
}

void modelobject::NoteStateWritten(std::string_view file_name) {
  if (!store_) return;
  std::string name(file_name);
  PrefixDirectory(output_directory_, name);
  store_->NoteStateWritten(file_name, name);
}

void modelobject::WriteGridClipped(std::string_view file_name, grid data, bool write_ascii,
                                   bool as_double) {
  if (data && column_ranges_) {
    for (int r = 1; r <= nrows_; ++r) {
      if (!data[r]) continue;
      const column_range range = column_ranges_[r];
      for (int c = 1; c <= ncols_; ++c)
        if (range.last < 1 || c < range.first || c > range.last) data[r][c] = nodata_value_;
    }
  }
  WriteGridFile(std::string(file_name), data, write_ascii, as_double, false);
}

void modelobject::WriteGridFile(const std::string& file_name, grid data, bool write_ascii,
                                bool as_double, bool exact) {
  std::string name(file_name);
  PrefixDirectory(output_directory_, name);
  WriteOutputFile(name, [&] {
    sigint_guard guard(sigint_after::kCtrlCHandler);
    open_file file(OpenOutputFile(
        name, write_ascii ? "w" : "wb", diag_,
        "error creating " + name +
            (write_ascii ? " for writing in text mode." : " for writing in binary mode.")));
    if (!file) throw kErrFileNotCreated;
    last_header_ = binary_grid_header{static_cast<double>(ncols_), static_cast<double>(nrows_),
                                      xllcorner_, yllcorner_, cellsize_,
                                      write_ascii ? nodata_value_ : kBinaryNodata};
    if (write_ascii)
      WriteAsciiGridData(name, file.get(), data, exact);
    else
      WriteBinaryGridData(name, file.get(), data, as_double);
    if (std::ferror(file.get())) ThrowWriteError(name, kErrWriteFailed);
    if (!file.Close()) {
      if (diag_) *diag_ << "FATAL: error closing " << name << kEndEntry;
      throw kErrOutputNotClosed;
    }
  });
}

void modelobject::WriteAsciiGridData(const std::string& name, std::FILE* file, grid data,
                                     bool exact) {
  // The text goes out in large blocks of its own; without the stream's
  // buffer a failing block write is seen at once.
  std::setvbuf(file, nullptr, _IONBF, 0);
  text_block_writer out(file);
  // Header measures are written so that they read back exactly; the cells
  // keep six significant digits, or all a state needs (exact). Cells
  // holding nodata are written as the header's nodata text, so that they
  // read back as nodata whatever its value.
  const std::string nodata_text = RoundTripText(nodata_value_);
  const std::string header = "ncols\t" + std::to_string(ncols_) + "\nnrows\t" +
                             std::to_string(nrows_) + "\nxllcorner\t" +
                             RoundTripText(xllcorner_) + "\nyllcorner\t" +
                             RoundTripText(yllcorner_) + "\ncellsize\t" +
                             RoundTripText(cellsize_) + "\nnodata_value\t" + nodata_text + "\n";
  if (!out.Reserve(header.size())) ThrowWriteError(name, kErrWriteFailed);
  out.Put(header.data(), header.size());
  const std::size_t cell_room = std::max<std::size_t>(32, nodata_text.size() + 2);
  for (int r = 1; r <= nrows_; ++r) {
    const double* row = data ? data[r] : nullptr;
    for (int c = 1; c <= ncols_; ++c) {
      if (!out.Reserve(cell_room)) ThrowWriteError(name, kErrWriteFailed);
      if (c > 1) out.Put('\t');
      const double value = row ? row[c] : nodata_value_;
      if (value == nodata_value_)
        out.Put(nodata_text.data(), nodata_text.size());
      else
        out.PutValue(value, exact);
    }
    if (!out.Reserve(1)) ThrowWriteError(name, kErrWriteFailed);
    out.Put('\n');
  }
  if (!out.Flush()) ThrowWriteError(name, kErrWriteFailed);
}

void modelobject::WriteBinaryGridData(const std::string& name, std::FILE* file, grid data,
                                      bool as_double) {
  const std::size_t n = static_cast<std::size_t>(ncols_);
  std::vector<double> doubles(as_double ? std::max<std::size_t>(n, 12) : 0);
  std::vector<float> floats(as_double ? 0 : std::max<std::size_t>(n, 12));
  // Writes count values (already mapped to the file's nodata) in the width.
  const auto write_values = [&](const double* values, std::size_t count) {
    std::size_t written;
    if (as_double) {
      std::copy(values, values + count, doubles.begin());
      SwapLittleEndian(doubles.data(), count);
      written = std::fwrite(doubles.data(), sizeof(double), count, file);
    } else {
      for (std::size_t i = 0; i < count; ++i) floats[i] = static_cast<float>(values[i]);
      SwapLittleEndian(floats.data(), count);
      written = std::fwrite(floats.data(), sizeof(float), count, file);
    }
    if (written != count) ThrowWriteError(name, kErrWriteFailed);
  };

  double header[12];
  HeaderToValues(last_header_, header);
  write_values(header, 12);  // statistics zero until the rows are done
  ResetStatistics(nodata_value_);
  std::vector<double> row_out(n);
  for (int r = 1; r <= nrows_; ++r) {
    const double* row = data ? data[r] : nullptr;
    if (!row) {
      std::fill(row_out.begin(), row_out.end(), kBinaryNodata);
      write_values(row_out.data(), n);
      continue;
    }
    const bool ranged = column_ranges_ && column_ranges_[r].last >= 1;
    const int first = ranged ? column_ranges_[r].first : 1;
    const int last = ranged ? column_ranges_[r].last : ncols_;
    for (int c = first; c <= last; ++c)
      AddToStatistics(row[c], ranged && rel_cell_area_ ? rel_cell_area_[r][c] : 1.0);
    for (std::size_t c = 0; c < n; ++c)
      row_out[c] = row[c + 1] == nodata_value_ ? kBinaryNodata : row[c + 1];
    write_values(row_out.data(), n);
  }

  const statistics_summary s = GetStatistics();
  last_header_.count = s.count;
  last_header_.minimum = s.minimum;
  last_header_.maximum = s.maximum;
  last_header_.sum = s.sum;
  last_header_.average = s.average;
  last_header_.last = s.standard_deviation;
  const long offset = as_double ? 48 : 24;
  if (std::fseek(file, offset, SEEK_SET) != 0) ThrowWriteError(name, kErrWriteFailed);
  HeaderToValues(last_header_, header);
  write_values(header + 6, 6);
}

}  // namespace tavro
