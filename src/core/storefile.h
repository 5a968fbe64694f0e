// The storage content file: the model state one run leaves for the next,
// one text section per module ("[routing_model]", "[unsatzon_model]", ...).
//
// storage_section_reader reads one section value by value. A value that is
// not a number, not finite, or outside what the state it restores can hold
// ends the set-up with error 71 and a FATAL entry that names the file, the
// section, the line and the value as written, before any of the section is
// used: a corrupted state file must never start a run that crashes later or
// carries infinities into its results and its own end state.
//
// Values are whitespace-separated words. A word may carry the comment of its
// line glued to its end ("0.300000(TG code ...)"); the value is the part
// before the "(". Numbers go through the control-file number parser, so the
// storage file accepts exactly the numbers a control file does. Lines are
// counted from the top of the file, from 1.
//
// Per-cell blocks hold a grid (or a stack) over the cells of the catchment,
// for the state that lives in cells: a head line
//   <label> <levels> <cells> (<comment>)
// then one line per grid row that holds such cells, each cell's levels in
// turn. The reader checks the label and both counts, so a block written for
// another catchment or another layer count is refused, never misread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/gridstore.h"
#include "core/modelobj.h"

namespace tavro {

class diagnostics_log;

// What a restored value may be: a finite number in [low, high], or exactly
// the nodata value where the state keeps nodata in catchment cells.
struct value_range {
  double low = -std::numeric_limits<double>::infinity();
  double high = std::numeric_limits<double>::infinity();
  bool nodata_allowed = false;
  double nodata = -9999;
  // Where a bound derived from the run comes from ("the pore volume of the
  // subbasin's soils ..."), said behind the bound in a refusal; empty for a
  // bound of the quantity itself.
  std::string basis;
  // A whole number only (a direction, a count held as a double).
  bool whole = false;
  // Why the nodata value is refused where it is not admitted, said behind
  // it (a per-cell block gives a text of its own where empty).
  std::string nodata_refusal;
  // Where today's tables and grids hold the value more tightly than the
  // quantity itself ([low, high]): within [table_low, table_high] by
  // table_basis, which names the table and the bound it gives. A run with
  // other tables (a land-use table edited since a spin-up) leaves values
  // beyond it: the run goes on from them, with one WARNING (WithinTables).
  double table_low = -std::numeric_limits<double>::infinity();
  double table_high = std::numeric_limits<double>::infinity();
  std::string table_basis;
};
// Any finite number.
inline constexpr value_range kAnyFinite{};
// The largest rain measured anywhere over a duration of hours, mm: the
// envelope of the world's record point rainfalls, 422 D^0.475 with D in
// hours (Jennings 1950). Water a stored state holds that came with rain is
// bounded by it: twice it lies above every record set since (3,930 mm in
// 72 h on Réunion in 2007 against 6,435).
double RecordRainMm(double hours);
// mm of water a day: several times the fastest glacier or snow melt
// measured, so that no melt of any run comes near it.
inline constexpr double kMeltCeilingMmPerDay = 1000;
// Days a day count of a stored state (a rain pause, a snow-free time, a
// snow age) may hold: a thousand years, more than any run counts.
inline constexpr double kLongestCountedDays = 1000 * 365.25;
// mm of water a surface gathers in a century at the most: twice the
// world's record rain (RecordRainMm) and a melt at kMeltCeilingMmPerDay
// over it. Water a store keeps (on the cells, in a reservoir with a capped
// release) came from no more.
double CenturyWaterMm();
inline constexpr double kCenturyHours = 100 * 365.25 * 24;
// m: more than the relief of any land (Mount Everest stands 8,849 m above
// the sea), and the speed [m/s] of water falling freely over a height [m]:
// no water on land moves faster than twice that from kHighestRelief.
inline constexpr double kHighestRelief = 1e4;
double FreeFallSpeed(double height_m);
// The largest size of a stored tracer concentration, in any unit: more
// than the molecules of a cubic metre of water (3.3e28) or the atoms of one
// of the densest metal (7e28), so that no concentration of mass, count or
// activity per litre or per cubic metre of any run comes near it. A state
// that holds more was broken or edited; carried on, its masses (a
// concentration times a reservoir's volume) would overflow into "inf" in
// the outputs and in the run's own end state.
inline constexpr double kMostConcentration = 1e30;
// A tracer concentration of a stored state: within low..kMostConcentration,
// the bound named (kMostConcentration).
value_range ConcentrationRange(double low = 0);
// A finite number not below low / within [low, high].
value_range NotBelow(double low);
value_range Between(double low, double high);
// The same range, nodata admitted too.
value_range OrNodata(value_range range, double nodata);
// The same range with the text that says where its bounds come from.
value_range BasedOn(value_range range, std::string basis);
// The same range, bounded by today's tables within [low, high] (basis: the
// table and what it gives): a value beyond is warned about, not refused.
value_range WithinTables(value_range range, double low, double high, std::string basis);

class storage_section_reader {
 public:
  // path: the file as opened (named in every message); section: the section
  // name without brackets.
  storage_section_reader(diagnostics_log* diag, std::string path, std::string section);
  ~storage_section_reader();
  storage_section_reader(const storage_section_reader&) = delete;
  storage_section_reader& operator=(const storage_section_reader&) = delete;

  // Opens the file for reading; false when it cannot be opened (the caller
  // decides what that means for its module).
  bool Open();
  // Reads lines until the header "[<section>]" or, in a file without it, a
  // header line that contains key anywhere ("[unsatzon_model] (soil)", the
  // rule of the older sections); the next value is read behind it. A
  // section behind the record "[storage_checksums]" (whose lines name the
  // sections) is found as one before it, and a label of another section
  // that holds key ("concstor_tracer_1_unsatzon_model") is never taken for
  // the header. False at the end of the file. Both finders refuse (71) a
  // file in which a line "[<section>]" follows the line found: a section
  // given twice, FATAL naming both lines.
  bool FindLineContaining(std::string_view key);
  // Reads lines until one that reads "[<section>]", blanks around it
  // allowed. False at the end of the file.
  bool FindSectionLine();
  // Open and FindSectionLine for a section that older files lack: when the
  // file cannot be opened or holds no such section, one WARNING naming the
  // file, followed by cold (what the module starts from instead), and false.
  bool OpenSectionOrWarn(std::string_view cold);
  // For a section the finders did not find, the text behind the entry that
  // says so: the line whose header comes nearest to "[<section>]" ("; storage
  // content file S, line 7 holds "[UNSATZON_MODEL]": section names are
  // matched exactly, as [unsatzon_model]", as the control file's sections
  // are named), else, with list_headers, the section headers the file holds
  // with their lines. The read position is kept.
  std::string MissingSectionHint(bool list_headers = true);

  // The next value: a whole number in [low, high].
  long long Integer(std::string_view what, long long low, long long high);
  int Int(std::string_view what, int low = std::numeric_limits<int>::min(),
          int high = std::numeric_limits<int>::max());
  // The next value: a finite number within range.
  double Number(std::string_view what, const value_range& range = kAnyFinite);
  // The next value of a per-cell block: a finite number within range; the
  // value nodata where range does not admit it is refused as a nodata value
  // in a cell that needs one (value_range::nodata_refusal).
  double BlockNumber(std::string_view what, const value_range& range, double nodata);
  // The cell (level -1: a block of one level) of the per-cell block value
  // read next, named in a refusal; row 0: none.
  void SetBlockCell(int row, int column, int level) {
    block_row_ = row;
    block_column_ = column;
    block_level_ = level;
  }
  // The next word as it stands (empty at the end of the file), for labels.
  std::string Label();
  // A word already read (by Label) as the value what: the same checks.
  double NumberIn(std::string_view what, const std::string& word, const value_range& range) const;
  // The rest of the current line (a comment glued to the last word first),
  // through its line end.
  std::string RestOfLine();
  // The same without the blanks around it: the label that closes a line.
  std::string LineLabel();

  // Ends the set-up: FATAL "storage content file <path>, section [<section>],
  // line <line>: <what> "<text>" <why>" (or "<what> is missing ..." for an
  // empty text at the end of the file), with " (the cell at row r, column
  // c[, level l])" behind it for a value of a per-cell block, error 71.
  [[noreturn]] void Refuse(std::string_view what, std::string_view text,
                           std::string_view why) const;

  // "storage content file <path>, section [<section>], line <line>" of the
  // last value read.
  std::string Place() const;
  // One WARNING for each kind of value (its name without indices) that lay
  // beyond today's tables (value_range::table_basis), naming the first, its
  // line and bound and how many more there were; then forgets them. The destructor calls it unless the
  // set-up is ending with an error.
  void WarnBeyondTables();

  // A value that fits no state of this run (a file written for another
  // basin, another control file or another time step): FATAL
  // "storage content file <path>, section [<section>], line <line>: <what>
  // "<stored>" differs from this run's <control> ...", error 71. The
  // modules log their own entry first.
  [[noreturn]] void RefuseMismatch(std::string_view what, double stored, double control) const;

  long Line() const { return value_line_; }  // line of the last value read
  const std::string& Path() const { return path_; }
  const std::string& Section() const { return section_; }
  diagnostics_log* Log() const { return diag_; }

 private:
  int Get();
  void Unget(int ch);
  // Ends the set-up when another line "[<section>]" follows the read
  // position (first_line: the line of the section found); else the read
  // position stays where it was.
  void RefuseRepeatedSection(long first_line);
  bool NextLine(std::string& line);
  // The next whitespace-delimited word; its value text is returned, a glued
  // comment is kept for RestOfLine.
  std::string Word(std::string& whole);

  // A value beyond today's tables (value_range::table_basis): the first one
  // of each kind and how many there were.
  struct beyond_tables {
    std::string kind, place, what, word, bound, basis;
    long count = 0;
  };
  void NoteBeyondTables(std::string_view what, const std::string& word, double value,
                        const value_range& range) const;
  // The finite number word holds (a comment glued to it left out): else
  // refused as what.
  double Parsed(std::string_view what, const std::string& word) const;
  // The checks of range on value, read as word.
  void CheckRange(std::string_view what, const std::string& word, double value,
                  const value_range& range) const;

  diagnostics_log* diag_;
  std::string path_;
  std::string section_;
  std::FILE* file_ = nullptr;
  long line_ = 1;        // line of the read position
  long value_line_ = 0;  // line of the last value
  std::string glued_;    // comment glued to the last word
  int block_row_ = 0;    // the cell of the per-cell block value (SetBlockCell)
  int block_column_ = 0;
  int block_level_ = -1;
  mutable std::vector<beyond_tables> beyond_tables_;
};

// The time of the state a storage content file holds, in its section
// "[storage_time]" (after every module's section; the module readers look
// for their own sections only, so older versions read such a file as
// before):
//   [storage_time]
//   <year> <month> <day> <hour> <minutes> (the last step's date and length)
//   an empty line.
// The file holds the state at the end of that step; the run that continues
// it starts with the step after it.
void WriteStorageTime(std::FILE* file, const model_date& last_step, double step_minutes);
// Where a stored state lies against a run's steps. The state is the one at
// the end of the stored last step; an hour stamp lies min_to_int_end before
// the end of its step (0: the hour marks the end, the step's length: its
// start), for the stored step as for the run's own.
enum class state_time_fit {
  kContinued,   // the run's first step begins where the state was left
  kOtherTime,   // at an end of a step of the run, but not at its first one
  kOffTheSteps  // at no end of a step of the run: a run of another step
                // length left it
};
// last and stored_minutes: the stored last step; start and run_minutes: the
// run's first step; min_to_int_end in minutes. A stored step of whole
// hours is placed by its date; a shorter or broken one also ends between
// the whole hours its dates give, so it fits only a run whose step divides
// it. The first step follows within the step (rounded up to whole hours,
// the dates' resolution).
state_time_fit FitStateTime(const model_date& last, double stored_minutes,
                            const model_date& start, double run_minutes,
                            double min_to_int_end);
// One WARNING when the storage content file path holds a state that a run
// starting at start with steps of run_minutes does not continue (naming
// both times; a state left by a run of another step length, at no end of
// a step of this run, naming the line and both step lengths), or holds no
// time (a file of an older version); nothing when the file cannot be
// opened (the module readers say so).
void CheckStorageTime(diagnostics_log* diag, const std::string& path, const model_date& start,
                      double run_minutes, double min_to_int_end);

// What the run that wrote a storage content file wrote with it, in the
// file's last section "[storage_checksums]" (the module readers do not look
// into it, so older versions read such a file as before):
//   [storage_checksums]
//   section-w64 <name> <checksum>  one line per section above it but
//                                  "[storage_time]": the checksum of its
//                                  lines, from its header to the next
//                                  header, each without the blanks and CR it
//                                  ends with and ended by LF
//   file-w64 <checksum> <name>     one line per state grid or stack the run
//                                  wrote at its end for a restart to read
//                                  back: its name as the control file gives
//                                  it, the checksum of its bytes (by name)
//   an empty line.
// A checksum is 16 hexadecimal digits of word_checksum. Files are hashed as
// they are read, block by block. Records of earlier versions hold lines
// "section <name> <checksum>" and "file <checksum> <name>" of the 64-bit
// FNV-1a hash, byte by byte (ContentChecksum): of a section's lines as
// above, or of its bytes as they stand; a restart takes these too, and a
// section's bytes with CRLF line ends read as LF. Old versions skip (or
// warn about) the new keywords rather than take the new checksums for
// theirs.
// A restart that finds a section, or a state file it read, that differs
// from the record starts from a state the writing run did not leave
// together (a section pasted in from another file, a stack of another day):
// it says so. Blanks and CR around the record's words, and line ends or
// trailing blanks an editor changed in the sections, change nothing.
inline constexpr const char* kChecksumSection = "storage_checksums";
// The 64-bit FNV-1a hash of bytes, the checksum of older records.
std::uint64_t ContentChecksum(std::string_view bytes);
// The checksum of the record: the bytes are taken as 64-bit little-endian
// words, each mixed in by h = rotl((h ^ w) * K, 31), from h = the FNV-1a
// offset basis, K = 0x9e3779b97f4a7c15 (2^64 divided by the golden ratio,
// made odd); at the end the last 0 to 7 bytes as one word (zero-padded) and
// then the count of bytes are mixed in the same way. One dependent multiply
// for eight bytes, where FNV-1a takes one for each byte (a restart hashes
// tens of megabytes of state); the rotation brings the bits the multiply
// carries to the top back down, so that every byte reaches every bit. The
// bytes may come in pieces of any size: a carry keeps the bytes of an
// unfinished word, so the value does not depend on where they were split.
class word_checksum {
 public:
  void Add(const char* bytes, std::size_t n);
  void Add(std::string_view bytes) { Add(bytes.data(), bytes.size()); }
  // The checksum of everything added so far (more may still be added).
  std::uint64_t Value() const;

 private:
  std::uint64_t hash_ = 14695981039346656037ull;
  std::uint64_t length_ = 0;
  std::uint64_t carry_ = 0;  // the bytes of an unfinished word, little-endian
  unsigned carried_ = 0;     // how many (0..7)
};
// Appends the record to file, the storage content file at path, whose
// sections are written and flushed; state files that cannot be read are
// left out.
void WriteStorageChecksums(std::FILE* file, const std::string& path,
                           const std::vector<state_file>& written);
// At a start from the storage content file path: one WARNING for each of its
// sections, and for each state file the run read (name as given, path as
// opened), whose checksum differs from the record; one WARNING naming every
// line of the record whose file is none of this run's: neither read nor
// among states (the names of the state files the run writes, which a
// restart of another read flag may leave unread); one WARNING naming the
// state files the run read that the record holds no line for (a record cut
// before its file lines, or a file the writing run did not leave); one
// WARNING naming the record's lines that are neither (cut or edited).
// Nothing when the file cannot be opened or holds no record (a file of an
// older version, or one whose record was taken out).
void CheckStorageChecksums(diagnostics_log* diag, const std::string& path,
                           const std::vector<state_file>& read,
                           const std::vector<std::string>& states);

// The cells of a per-cell block: rows first_row..last_row, in each the
// columns of its catchment range (1..ncols without ranges) for which
// holds(r, c) is true, in row and column order.
struct storage_cells {
  int first_row = 1;
  int last_row = 0;
  const column_range* ranges = nullptr;  // indexed by row
  int ncols = 0;
  std::function<bool(int, int)> holds;
  // The nodata value of the grids: a block value equal to it is refused
  // where its range does not admit nodata (a cell of the catchment where no
  // run leaves nodata). NaN: none is refused as such.
  double nodata = std::numeric_limits<double>::quiet_NaN();
  long Count() const;
  // visit(r, c) for each cell, in the block's order.
  void ForEach(const std::function<void(int, int)>& visit) const;
};

// Writes a per-cell block; value(r, c, level) for levels 0..levels-1.
void WriteCellBlock(std::FILE* file, std::string_view label, std::string_view comment,
                    const storage_cells& cells, int levels,
                    const std::function<double(int, int, int)>& value);
// Reads the block WriteCellBlock writes under label: its level and cell
// counts must be levels and cells.Count(), and every value lie in range
// (cells.nodata only where range admits it). A refused value is named with
// its cell. Returns the values in their written order; nothing is put into
// the cells.
std::vector<double> ReadCellBlock(storage_section_reader& in, std::string_view label,
                                  const storage_cells& cells, int levels,
                                  const value_range& range);
// The same with the range of each cell's values: range_at(r, c, level), a
// range that lives as long as the reading (made once for the block, not
// for each value). levels_basis says where the level count comes from.
std::vector<double> ReadCellBlock(
    storage_section_reader& in, std::string_view label, const storage_cells& cells, int levels,
    const std::function<const value_range&(int, int, int)>& range_at,
    std::string_view levels_basis = "of this run");
// The same with a range for each value: range_of(i, read) for the i-th
// value in written order (cell i / levels, level i % levels), where read
// holds the block's values before it (a level bounded by an earlier level
// of its cell).
std::vector<double> ReadCellBlock(
    storage_section_reader& in, std::string_view label, const storage_cells& cells, int levels,
    const std::function<value_range(std::size_t, const std::vector<double>&)>& range_of);
// Puts values that ReadCellBlock returned into the cells: put(r, c, level, v).
void PutCellBlock(const std::vector<double>& values, const storage_cells& cells, int levels,
                  const std::function<void(int, int, int, double)>& put);

}  // namespace tavro
