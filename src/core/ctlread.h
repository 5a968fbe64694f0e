// ctlread: the one reader of the compiled control file.
//
// Every section reader takes its lines, words and numbers from here: whole
// lines, single words, the rest of a line, a section line, numbers that must
// be wholly a number, and the items ("key = value;") of a block between "{"
// and "}" with one check for unknown keys. A reader knows the byte offset of
// what it read; ControlLineName turns that into "control file F, line N"
// (and the line of the source control file when the compiler left a map), so
// that every message can point at the line.
//
// Stateless apart from the source-line map, which the compiler fills once
// per run before any section is read (guarded by a mutex).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace tavro {

class diagnostics_log;

// --- lines and words -------------------------------------------------------------
// One whole line of any length without its line end (a '\r' before it is
// dropped too). False at the end of the file when nothing was read.
bool ReadControlLine(std::FILE* file, std::string& line);
// The rest of the current line through its line end; at most keep characters
// of it are kept, the rest of a longer line is consumed all the same.
void ReadRestOfLine(std::FILE* file, std::string& rest, std::size_t keep = std::string::npos);
// One whitespace-delimited word of any length; empty at the end of the file.
// A word that begins with a double quote runs to the closing quote (or the
// end of its line) and is given without the quotes: a file name with
// blanks is written "my rain.txt". When start is given it gets the word's
// byte offset (-1 at the end).
std::string ReadControlWord(std::FILE* file, long* start = nullptr);
// The first whitespace-delimited word of text, or the text between double
// quotes when it begins with one (as ReadControlWord); end receives the
// offset behind the word (behind its closing quote).
std::string_view FirstWord(std::string_view text);
std::string_view FirstWord(std::string_view text, std::size_t& end);
// The first word of line when it names a section ("[model_time]"), else
// empty: a word of at least three characters between '[' and ']'.
std::string_view SectionWordOf(std::string_view line);
// Rewinds the file and positions it behind the line whose first word equals
// name. False when there is none (or it is the file's last line without a
// line end); the file is then at its end.
bool FindControlSection(std::FILE* file, std::string_view name);
// For a section FindControlSection did not find, what the file holds in its
// place: "; control file C, line N holds \"[MODEL_TIME]\": section names are
// matched exactly, as [model_time]" for the line whose bracketed name comes
// nearest to name: one that differs only in case or in blanks within the
// brackets first, then one a typing slip away (a character left out, added,
// replaced or two swapped: one such slip in a name of up to seven
// characters, two in a longer one; the numbers in both names the same), an
// unclosed bracket or a character that is no ASCII one (a byte-order mark
// before the bracket, a no-break space) included; or name itself as the
// file's last line, without a line end. Empty when no line comes near. The
// line is shown as ReadableText shows it. path names the file
// (ControlLineName); the file position is kept.
std::string NearSectionHint(std::FILE* file, const std::string& path, std::string_view name);
// The same for any file of bracketed sections (the storage content file):
// line_name(N) names line N of it in the hint.
std::string NearSectionHint(std::FILE* file, std::string_view name,
                            const std::function<std::string(long)>& line_name);
// text for a message: printable ASCII as it stands, a UTF-8 character that
// is no ASCII one as "<U+00A0>", any other byte (a control character, a
// byte of another encoding) as "\xA0", so that an invisible or garbled
// character shows what it is.
std::string ReadableText(std::string_view text);
// Edits (a character left out, added, replaced, or two neighbours swapped)
// that turn a into b.
std::size_t EditDistance(std::string_view a, std::string_view b);

// --- where -------------------------------------------------------------------------
// 1-based line number of byte offset in file (the file position is kept).
long ControlLineAt(std::FILE* file, long offset);
// The text of line number line of file without its line end (position kept).
std::string ControlLineText(std::FILE* file, long line);
// The compiler's map: source_lines[k] is the source control file's line of
// line k + 1 of the compiled file.
void RememberSourceLines(const std::string& compiled_path, const std::string& source_path,
                         std::vector<long> source_lines);
// "control file C, line N" for line N of the compiled control file C, with
// ", line M of S" added when the compiler left a map for C.
std::string ControlLineName(const std::string& compiled_path, long line);
// "control file C, lines A to B" (", lines M to N of S" added from the map)
// for a value that spans lines first..last; as ControlLineName for one line.
std::string ControlLinesName(const std::string& compiled_path, long first, long last);

// --- numbers -----------------------------------------------------------------------
enum class number_fault {
  kNone,
  kNotANumber,   // the text is not wholly a number (of the kind asked for)
  kOutOfRange,   // a whole number beyond [low, high], or beyond a double
  kNotFinite,    // "nan", "inf"
  kHexadecimal,  // "0x1p3": C reads it as 8, no hydrologist writes it so
};

// The whole text (blanks around it allowed) one whole number in [low, high].
number_fault ParseWholeInteger(std::string_view text, long long low, long long high,
                               long long& value);
// The whole text one finite number in decimal notation.
number_fault ParseWholeNumber(std::string_view text, double& value);
// Reads white-space separated numbers of text into destination[0..count-1]
// and returns how many were read. Reading stops at the first field that is
// not wholly a finite decimal number (of the kind: whole for ReadIntegers),
// so "1,2" gives none, "1 x 2" one and "1 0x1p3" one.
int ReadNumbers(std::string_view text, double* destination, int count);
int ReadIntegers(std::string_view text, int* destination, int count);

// A word whose value carries its unit without a blank ("1d", "10mm"): when
// the word ends with one of units and something stands before it, the unit
// is cut off the word and returned; else the word stays and "" is returned.
// Only the named units are cut, so "1e10day" is no number of days 1.
std::string_view CutAttachedUnit(std::string& word, std::initializer_list<std::string_view> units);
// Why a value was refused, e.g. "is not a whole number", for messages.
std::string NumberFaultText(number_fault fault, bool integer, long long low, long long high);

// --- positional lines --------------------------------------------------------------
// One line of a positional section, as ReadWordLine reads it.
struct control_line {
  std::string text;                  // without its line end
  long offset = -1;                  // byte offset of its first character; -1: the file ended
  std::vector<std::string> words;    // its whitespace-separated words
  std::vector<std::size_t> word_at;  // where each word begins within text
};
// Reads the next line that holds a word; blank lines are passed over. False
// (line.offset -1, no words) when the file ends first.
bool ReadWordLine(std::FILE* file, control_line& line);
// A section line: its first word begins with '['.
bool IsSectionLine(const control_line& line);
// The word reads wholly as a number of any kind (finite or not, beyond a
// double, hexadecimal). Where a name or free text is due, such a word means a
// value too many or a line out of its place.
bool IsNumberWord(std::string_view word);
// What a word is, for a reader whose numbers may be followed by free text or
// a unit: taking the number a word begins with, as C's "%lf" does, reads
// "3792,57" as 3792.
enum class word_shape {
  kNumber,    // wholly a finite decimal number
  kWithUnit,  // a finite decimal number with letters glued behind it ("598m",
              // "12abc"; "2nd" too): a unit, or a word beginning with digits
  kSlip,      // begun as a number with a slip in it, so that the number it
              // begins with is not the value meant ("3792,57", "1.5.3", "1e",
              // "0x10", "-,5"), or a number of a kind no value is ("nan",
              // "inf", "1e400")
  kText,      // no number begins it ("x1", "-", ".", "n/a")
};
// The shape of word; value gets the number of kNumber and kWithUnit.
word_shape ShapeOfWord(std::string_view word, double& value);

// --- key lines ---------------------------------------------------------------------
// One line of a section of "key = value" lines ("[unsatzon_tuning]", the key
// lines of "[output_interval]"), as ReadKeyLines gives it.
struct key_line {
  std::string text;   // without leading blanks and tabs and without its line end
  long offset = -1;   // byte offset of the line's first character
  bool own = true;    // false: a line of a following section (see ReadKeyLines)
};
// The key lines from the file position on: the section's own lines up to
// the next section line or the end of the file, blank lines passed over,
// each whole (any length, the file's last line also without a line end).
// The format has always read such a list up to its first blank line, on
// through a following section's lines when none comes before: a key written
// there set its value. So when the own lines hold no blank line, the lines
// from the next section line up to the first blank line follow, own false.
// The file is left behind the last line given.
std::vector<key_line> ReadKeyLines(std::FILE* file);

// --- block items ("key = value;" between "{" and "}") --------------------------------
// Position just behind the "=" of an item of key in text, or npos. A key
// counts only as a whole word followed, after blanks, by "=": "LAI" never
// matches inside "LAI_scale", and a key word inside a value is no item. With
// last set, the key's last item counts, else its first.
std::size_t FindItemValue(std::string_view text, std::string_view key, bool last);
// How many items of key text holds (whole word followed by "="): a reader
// that takes the first or the last of them needs this to refuse a second.
int CountItems(std::string_view text, std::string_view key);
// The value text of key's item (up to the next ';', or the end of text);
// false when text has no such item.
bool ItemValue(std::string_view text, std::string_view key, bool last, std::string& value);

// Where a block stands, for the unknown-key check.
struct block_place {
  std::string file;        // compiled control file
  std::string section;     // e.g. "[landuse_table]"
  std::string entry;       // e.g. "land use 3"
  std::FILE* stream = nullptr;  // the open control file, for the line number
  long offset = -1;             // offset of the entry's first character (-1: unknown)
};
// Logs a WARNING naming file, section, entry, line and key for every item
// between the first "{" of entry_text and the "}" behind it (all of
// entry_text without a "{") whose key known() refuses, for text that is no
// "key = value" item, and for every key given more than once. entry_text
// starts at place.first_line. Returns the number of warnings.
int WarnAboutUnknownKeys(diagnostics_log& diag, const block_place& place,
                         std::string_view entry_text,
                         const std::function<bool(std::string_view)>& known);

}  // namespace tavro
