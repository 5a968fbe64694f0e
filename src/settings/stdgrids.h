// stdgrids: the grid definition lines of "[standard_grids]" and
// "[variable_grids]" as plain functions on text, and the names derived from a
// grid's file name.
//
// A standard-grid line is either old style, "file identifier fillcode [keys]",
// or new style, "file identifier keys" with "fillcode" among the keys. A key
// is a case-sensitive whole word anywhere behind the identifier, followed by
// '=' (its first item counts); its values are the words after the '=', each
// wholly a number of its kind where a number is meant:
//   fillcode, readcode, writecode, statcode (int), defaultValue (double),
//   outname, statfile (one word), periodicity (int count, unit word, int
//   position), persistent (0 or 1, int hold length in steps).
// A variable-grid line is "file identifier fillcode default".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavro {

// One grid of "[standard_grids]" as its line defines it.
struct standard_grid_definition {
  std::string file_name;
  std::string identifier;
  bool new_style = false;  // no fill code as third item
  int fill_code = 0;       // nodata filling mode of the grid reader
  int read_code = 1;       // 1 or more: read the file; else fill with default_value
  double default_value = 0;
  int writecode = 0;
  int statcode = 0;
  std::optional<std::string> output_name;     // "outname"; absent: the file name
  std::optional<std::string> stat_file_name;  // "statfile"; absent: no statistics
  // "periodicity": period_count N, period_unit U, read_position P; -1 and
  // empty when not periodic.
  int period_count = -1;
  std::string period_unit;
  int read_position = -1;
  bool periodic = false;
  bool persistent = true;  // "persistent", looked at only with "periodicity"
  int hold_length = 0;     // steps
};

enum class grid_line_fault {
  kNone,
  kNoNameOrIdentifier,  // fewer than two words
  kNoFillcode,          // new style without "fillcode"
  kBadValue,            // a key whose value cannot be read as its type
  kOutOfBounds,         // a defaultValue beyond kLargestGridDefault
  kRepeatedKey,         // a key given twice (only the first would count)
};

// The largest magnitude of a grid's default value (standard and variable
// grids): far beyond every elevation, coordinate, depth, conductivity or cell
// area a grid holds, far below what turns a flux or a head into a number no
// basin reaches, and within the 32-bit integers that a code grid's cells are
// taken as (a land-use or zone code beyond them is no code at all).
inline constexpr double kLargestGridDefault = 2147483647;

struct grid_line_result {
  grid_line_fault fault = grid_line_fault::kNone;
  std::string key;         // kBadValue, kOutOfBounds, kRepeatedKey: the key
  std::string value_text;  // kBadValue, kOutOfBounds: the text after its '='
  bool has_default = false;  // the line gives "defaultValue"
  // Words standing before a '=' that are no known key (misspelt keys).
  std::vector<std::string> unknown_keys;
};

// Parses one whole line; the line's own text is all it looks at, so a
// malformed line never reaches into the next one.
grid_line_result ParseStandardGridLine(std::string_view line, standard_grid_definition& def);

// One grid of "[variable_grids]": the first line of its three.
struct variable_grid_definition {
  std::string file_name;
  std::string identifier;
  int fill_code = 0;
  double default_value = 0;
};

// False when the line does not give all four items, or the fill code is not
// wholly a whole number or the default not wholly a finite number.
bool ParseVariableGridLine(std::string_view line, variable_grid_definition& def);

// The name up to, not including, the last '.' of its file part (the text
// after the last '/'); a file part without '.' leaves the name whole. Derived
// grids are named from it: "basin.grd" and "basin" both give "basin".
std::string NameBeforeLastDot(std::string_view name);
// Whether the file part of name holds a '.'.
bool HasDotInFilePart(std::string_view name);
// File name of vegetation layer n of a per-layer output: layer 0 keeps the
// name; layer n >= 1 puts "_Layer_<n>" before the '.' that NameBeforeLastDot
// finds, or at the end when the file part has none ("out/etp.asc" gives
// "out/etp_Layer_2.asc", "../etp" gives "../etp_Layer_2").
std::string LayerFileName(std::string_view name, int layer);

// Whether two paths name the same file (after resolving ".", "..", symbolic
// links and the working directory); a path that cannot be resolved is
// compared as written.
bool IsSameFile(const std::string& a, const std::string& b);

}  // namespace tavro
