// Grid and stack file kernels: format detection, the ASCII number scanner and
// formatter, little-endian value conversion and the open-file holder, shared
// by the grid (gridfile.cpp) and stack (stackfile.cpp) readers and writers of
// modelobject.
//
// Formats:
//   ASCII grid  — six "name value" header lines (ncols, nrows, xllcorner
//                 or xllcenter, yllcorner or yllcenter, cellsize or a
//                 pair dx, dy of one value, nodata_value; the first bytes
//                 "ncol", the other keys in any wording), then nrows x ncols
//                 white-space separated numbers, row 1 (north) first, and
//                 nothing but white space behind them.
//   ASCII stack — first bytes "stack", twelve "name value" lines, then one
//                 value per line: per cell all levels 0..L.
//   binary      — 12 header values (binary_grid_header) then the cells, all
//                 4-byte floats or all 8-byte doubles, little-endian; the
//                 sixth header value is always -9999 and identifies the width.
//                 The file ends with the last cell.
//   GIF         — first bytes "GIF8".
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavro {

class diagnostics_log;

enum class grid_file_format {
  kUnknown,
  kTooShort,  // fewer bytes than any binary header needs (stacks only)
  kAscii,
  kAsciiStack,
  kSingle,
  kDouble,
  kGif,
};

// Bytes a detection looks at: twelve doubles.
inline constexpr std::size_t kDetectBytes = 96;

// Format of a grid file from its first n bytes: "ncol" ASCII (also behind
// a UTF-8 byte-order mark); sixth double -9999 binary double; sixth float
// -9999 binary single; "GIF8" GIF.
grid_file_format DetectGridFormat(const unsigned char* head, std::size_t n);

// Where the text of an ASCII grid begins: 3 behind a UTF-8 byte-order mark
// (EF BB BF, which some editors write first), else 0.
std::size_t TextStart(const unsigned char* head, std::size_t n);

// Format of a stack file: "stack" ASCII; sixth double -9999 double; sixth
// float -9999 single; fewer than 48 bytes (no header of either width)
// kTooShort.
grid_file_format DetectStackFormat(const unsigned char* head, std::size_t n);

// Parses one white-space-free token as a number in the forms "%lf" accepts
// (optional sign, '+' included, digits with optional point, optional
// exponent). False for an empty token, "nan", "inf", trailing characters or
// any value that is not finite.
bool ParseGridNumber(const char* first, const char* last, double& value);

// Index of the first value of values[0..n-1] that is no finite number (a
// binary file can hold NaN or infinity bit patterns), or n.
std::size_t FirstNonFinite(const double* values, std::size_t n);

// Whether a grid file of file_bytes bytes can hold the cells its header
// claims: a binary file needs its header (48 bytes single, 96 double) and
// value_bytes per cell; an ASCII file (value_bytes 0) at least one character
// per value and one separator between values. A header claiming far more
// cells than the file holds must fail before the grid is allocated, or a
// few bytes of garbage could ask for terabytes.
bool GridFileCanHoldCells(std::uint64_t file_bytes, std::uint64_t rows, std::uint64_t columns,
                          std::uint64_t value_bytes);

// Bytes left in a stream from its position to its end (they are read, so a
// pipe works as well as a file).
std::uint64_t CountRemainingBytes(std::FILE* file);

// Writes value as printf's "%g" does (six significant digits) and returns
// the end of the text (at most 16 characters).
char* FormatG6(char* out, double value);
// Writes the shortest text that reads back as the same double (at most 24
// characters) and returns its end: the cells of a state a restart reads.
char* FormatRoundTrip(char* out, double value);

inline bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Reads white-space separated tokens from a file in large blocks.
class ascii_number_scanner {
 public:
  explicit ascii_number_scanner(std::FILE* file, std::size_t block_bytes = 1 << 20);

  // Next token parsed as a number (ParseGridNumber); false at the end of
  // the file or when the token is not a number (the token is consumed).
  bool NextNumber(double& value) { return Next(value) == scan_result::kNumber; }

  enum class scan_result { kNumber, kNotNumber, kEnd };
  // Next token parsed as a number; kNotNumber keeps the token for
  // LastToken, kEnd says the file ended before it.
  scan_result Next(double& value) {
    if (!NextToken(last_first_, last_last_)) return scan_result::kEnd;
    return ParseGridNumber(last_first_, last_last_, value) ? scan_result::kNumber
                                                           : scan_result::kNotNumber;
  }
  // The text of the token Next refused (for the FATAL entry that names it),
  // cut to 40 characters.
  std::string LastToken() const;
  // A token as a FATAL entry shows it: control bytes as '?', cut to 40
  // characters.
  static std::string Printable(std::string_view token);

  // Next token as text (empty at the end of the file).
  std::string NextWord();

  // Line of the last token read (1 for the first line), or of the file's
  // end once no token is left: a header's pairs are named by their lines.
  long Line() const { return newlines_ + 1; }

  // Tokens left up to the end of the file (they are consumed): a grid holds
  // exactly its cells, so anything but white space behind them is a fault.
  std::uint64_t CountRemainingTokens();

 private:
  // Locates the next token; false at the end of the file. A token is never
  // cut at a block end: the block is refilled (and grown) around it.
  bool NextToken(const char*& first, const char*& last) {
    for (;;) {
      for (; pos_ < end_ && IsBlank(*pos_); ++pos_)
        if (*pos_ == '\n') ++newlines_;
      if (pos_ < end_) break;
      if (eof_) return false;
      Refill(pos_);
    }
    const char* start = pos_;
    while (pos_ < end_ && !IsBlank(*pos_)) ++pos_;
    if (pos_ == end_ && !eof_) return FinishToken(start, first, last);
    first = start;
    last = pos_;
    return true;
  }
  bool FinishToken(const char* start, const char*& first, const char*& last);
  // Moves the bytes from keep on to the block start and reads behind them;
  // pos_ keeps its place relative to keep.
  void Refill(const char* keep);

  std::FILE* file_;
  std::vector<char> buffer_;
  const char* pos_;
  const char* end_;
  bool eof_ = false;
  long newlines_ = 0;
  const char* last_first_ = nullptr;  // the last token, valid until the next read
  const char* last_last_ = nullptr;
};

// Byte order of the files is little-endian; on a big-endian host the values
// are reversed in place (the same call converts both ways).
template <typename T>
inline void SwapLittleEndian(T* values, std::size_t n) {
  if constexpr (std::endian::native == std::endian::little) {
    (void)values;
    (void)n;
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      unsigned char bytes[sizeof(T)];
      std::memcpy(bytes, &values[i], sizeof(T));
      for (std::size_t k = 0; k < sizeof(T) / 2; ++k) std::swap(bytes[k], bytes[sizeof(T) - 1 - k]);
      std::memcpy(&values[i], bytes, sizeof(T));
    }
  }
}

// The value of the sixth header entry (nodata) of a binary file of width T.
template <typename T>
inline double SixthValue(const unsigned char* head) {
  T value;
  std::memcpy(&value, head + 5 * sizeof(T), sizeof(T));
  SwapLittleEndian(&value, 1);
  return static_cast<double>(value);
}

// Holds an open C stream and closes it when it goes out of scope (on the
// error paths); Close reports whether the explicit close succeeded.
class open_file {
 public:
  open_file() = default;
  explicit open_file(std::FILE* file) : file_(file) {}
  ~open_file() {
    if (file_) std::fclose(file_);
  }
  open_file(const open_file&) = delete;
  open_file& operator=(const open_file&) = delete;
  void Reset(std::FILE* file) {
    if (file_) std::fclose(file_);
    file_ = file;
  }
  std::FILE* get() const { return file_; }
  explicit operator bool() const { return file_ != nullptr; }
  bool Close() {
    std::FILE* file = file_;
    file_ = nullptr;
    return file && std::fclose(file) == 0;
  }

 private:
  std::FILE* file_ = nullptr;
};

// Opens an output file (a grid, stack, statistics table or any other file the
// run writes) with the fopen mode; null when it cannot. On failure one FATAL
// entry is logged (when diag is given): "output directory <folder> does not
// exist" with the file name when the file's folder is missing (a fresh
// checkout without its output folder), otherwise failure_entry, the caller's
// own entry text after "FATAL: ". The caller then throws its own code.
std::FILE* OpenOutputFile(const std::string& name, const char* mode, diagnostics_log* diag,
                          const std::string& failure_entry);

// Opens an input file (a grid, stack, table, station or control file, the
// stored state) with the fopen read mode. A directory is refused here:
// fopen opens one on Linux and the first read fails, which a reader would
// take for an empty or damaged file. Null when the file cannot be opened;
// InputOpenFailure then says why.
std::FILE* OpenInputFile(const std::string& name, const char* mode = "rb");
// Why name cannot be opened for reading, for a FATAL entry after the name:
// ": it is a directory, not a file", ": no such file or directory", ...
std::string InputOpenFailure(const std::string& name);
// True when name is a directory (an input path that names no file).
bool IsDirectoryPath(const std::string& name);

// Buffered text output: values are formatted into a large block that goes to
// the file in one write; false from any call once a write has failed.
class text_block_writer {
 public:
  explicit text_block_writer(std::FILE* file, std::size_t block_bytes = 1 << 20);
  // Room for at least `bytes` more characters (flushes when needed).
  bool Reserve(std::size_t bytes) {
    if (static_cast<std::size_t>(limit_ - pos_) >= bytes) return true;
    return Flush() && static_cast<std::size_t>(limit_ - pos_) >= bytes;
  }
  void Put(char c) { *pos_++ = c; }
  void Put(const char* text, std::size_t n) {
    std::memcpy(pos_, text, n);
    pos_ += n;
  }
  void PutG6(double value) { pos_ = FormatG6(pos_, value); }
  void PutRoundTrip(double value) { pos_ = FormatRoundTrip(pos_, value); }
  // Six digits, or every digit the double needs when exact.
  void PutValue(double value, bool exact) { exact ? PutRoundTrip(value) : PutG6(value); }
  bool Flush();

 private:
  std::FILE* file_;
  std::vector<char> buffer_;
  char* pos_;
  char* limit_;
};

// The last 35 characters of a file name (all of a shorter one), as shown in
// the grid-measure messages.
std::string NameTail(const std::string& name);

// ---------------------------------------------------------------------------
// Headers

// The header of a grid or stack file as read: its twelve values (an ASCII
// grid gives the first six) and, in a text file, the line of each pair.
struct file_header_read {
  double values[12] = {};
  long lines[12] = {};  // 0 for a binary value
  bool stack = false;
  // An ASCII grid may give the centre of its lower-left cell ("xllcenter",
  // "yllcenter") instead of its corner: values[2] and values[3] always hold
  // the corner, centre_given[k] says which of them came from a centre.
  bool centre_given[2] = {};
  double centre[2] = {};
};

// The key of header value k (0..11) as an ASCII grid or stack writes it.
const char* HeaderKey(bool stack, int k);

// Where header value k stands, for a FATAL entry: "ncols (line 1)" in a
// text file, "ncols (header value 1)" in a binary one, and a corner read
// from a centre "xllcorner (line 3, from xllcenter 1012.5 less half a
// cell)".
std::string HeaderPlace(const file_header_read& header, int k);

// Reads the header of a grid (six pairs, or twelve binary values) or of a
// stack (twelve of either) in the detected format, the stream at the
// file's start, into header; an ASCII grid's scanner then stands at its
// first cell. A pair's value is taken by its place, any wording of its key
// read as that place's ("NODATA", "cell_size"; a word the format does not
// know gets a WARNING naming the line); "xllcenter"/"yllcenter" (in a grid
// or a stack) give the centre of the lower-left cell, which is turned into
// the corner (centre - cellsize / 2) as every other reader of the format
// places it; in the cell size's place a pair of lines "dx" and "dy" (in
// either order) of one value gives the cell size. Refused naming the line,
// the key due and what stands there (binary files: the value's number and
// key), all with 22: another place's key (its value would go into the wrong
// measure), a cell size along one axis elsewhere, without the other axis or
// of another value than it (the model's cells are square), a number where a
// key is due (a missing line), a value missing or no finite number, and a
// count that is no whole number (ncols, nrows, a stack's numlevels).
void ReadFileHeader(std::FILE* file, ascii_number_scanner& scanner, grid_file_format format,
                    const std::string& name, diagnostics_log* diag, file_header_read& header);

// For a text file of unknown format (no byte below 0x20 but white space in
// its first n bytes): the text behind the FATAL entry's file name that names
// the line and the word it begins with (another key, "NCOLS" in capitals,
// "cols", blanks before "ncols") and what an ASCII grid (stack) begins with;
// empty for any other file.
std::string GridKeyHint(const unsigned char* head, std::size_t n, bool stack = false);

// What stands where an ASCII grid's (stack's) first cell is due, for the
// FATAL entry when the scanner refused it: a word there begins a header
// line beyond the six (twelve), named with its line; anything else "is no
// finite decimal number".
std::string HeaderLineBeyondText(const ascii_number_scanner& scanner, bool stack);

// Where a grid or stack file of rows x columns cells of `levels` values
// ended when only `values_read` of them were there: "the file ends after
// 7594 of its 15525 values (135 rows of 115 values), in row 67 at column
// 5" (with "level L" for stacks).
std::string FileEndsText(std::uint64_t values_read, std::uint64_t rows, std::uint64_t columns,
                         std::uint64_t levels = 1);

}  // namespace tavro
