// SpecialOutputClass: reading "[special_output]", recording the point values
// of every step and appending the buffered lines (see pointout.h).
#include "core/pointout.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "core/ctlread.h"
#include "core/diaglog.h"
#include "core/outclaim.h"
#include "core/errcodes.h"
#include "core/gridfile.h"
#include "core/gridnames.h"
#include "core/gridstore.h"
#include "core/outfail.h"
#include "core/sigguard.h"
#include "core/strutil.h"

namespace tavro {

namespace {

constexpr int kCoordinateCounts = 1006;
// One code for two cases: a level list whose length differs from the coordinate lists, and an
// output file that cannot be created.
constexpr int kLevelCountOrCreate = 1007;
constexpr int kOutsideGrid = 1008;
constexpr int kAppendOpen = 65;
// Written for a point that has no value in a step, see PointValue.
constexpr double kNoValue = -9999.0;

constexpr const char* kSection = "[special_output]";

// Identifier parts of the fluxes of the sub-step loop.
constexpr std::string_view kSubStepFluxes[] = {
    "baseflow",           "irrigation_amounts",      "macropore_infiltration",
    "groundwater_recharge", "Capillar_Uprise",       "Percolation",
    "DirectRunoffSiltingUp", "directflow",           "interflow",
    "infiltration_excess", "total_infiltration",     "drainage_flow",
    "river_infiltration", "river_exfiltration",      "q_down",
    "SurfaceRoutingFluxes", "SurfaceRoutingTotalInput", "SurfaceRoutingQIn",
    "SurfaceRoutingQOut", "gw_flow_x_",              "gw_flow_y_",
    "gw_leakage_"};

bool IsKeyChar(char c) {
  // The cast is needed because isalnum is undefined for negative char values, which bytes above
  // 127 may have.
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}
bool IsBlankChar(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsBlank(std::string_view line) {
  for (char c : line)
    if (!IsBlankChar(c)) return false;
  return true;
}

char FirstNonBlank(std::string_view line) {
  // ReadBlock finds the start of the next section with this; a blank line gives '\0', which equals
  // no character it looks for.
  for (char c : line)
    if (!IsBlankChar(c)) return c;
  return '\0';
}

// Position of the next whole word at or after from, npos when none.
std::size_t FindWord(std::string_view text, std::string_view word, std::size_t from) {
  // A hit inside a longer word is passed over and the search resumes one character on: "entity" is
  // not found in "entity_2", since '_' belongs to a word.
  for (std::size_t pos = text.find(word, from); pos != std::string_view::npos;
       pos = text.find(word, pos + 1)) {
    const std::size_t end = pos + word.size();
    if ((pos == 0 || !IsKeyChar(text[pos - 1])) && (end >= text.size() || !IsKeyChar(text[end])))
      return pos;
  }
  return std::string_view::npos;
}

std::string_view ValueText(std::string_view text, std::size_t start) {
  // A value ends at the next ';' or, when there is none, at the end of the text.
  const std::size_t end = text.find(';', start);
  return text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

// A coordinate is wholly a finite number: "nan" or "1e400" would place no
// point on the grid.
bool WholeDouble(const std::string& token, double& value) {
  return !token.empty() && !IsBlankChar(token.front()) &&
         ParseWholeNumber(token, value) == number_fault::kNone;
}

bool WholeInt(std::string_view token, int& value) {
  // The limits handed to the parser make the cast to int lossless. On failure value keeps what it
  // held, which callers may have set as a default.
  long long v = 0;
  if (token.empty() || IsBlankChar(token.front()) ||
      ParseWholeInteger(token, INT_MIN, INT_MAX, v) != number_fault::kNone)
    return false;
  value = static_cast<int>(v);
  return true;
}

// The first word of key's list that holds a comma between two digits
// ("1250,5"), or "": commas separate the values, so a coordinate written
// with a decimal comma becomes two.
std::string WordWithInnerComma(std::string_view text, std::string_view key) {
  // The same search as in ParseList, so the word reported comes from the list that is really read.
  const std::size_t start = FindItemValue(text, key, true);
  if (start == std::string_view::npos) return {};
  const std::string_view value = ValueText(text, start);
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // Starting at 1 and stopping one short of the end keeps both neighbours of the comma inside the
  // text.
  for (std::size_t i = 1; i + 1 < value.size(); ++i) {
    if (value[i] != ',' || !digit(value[i - 1]) || !digit(value[i + 1])) continue;
    // Widens the hit to the blanks around it: in "10 1250,5 30" the comma is at 7, begin is 3 and
    // end is 9, which gives "1250,5". A list without blanks such as "100,200" matches too, so a
    // hit is only a hint.
    const std::size_t before = value.find_last_of(" \t\r\n", i);
    const std::size_t begin = before == std::string_view::npos ? 0 : before + 1;
    const std::size_t end = value.find_first_of(" \t\r\n", i);
    return std::string(value.substr(begin, end == std::string_view::npos ? end : end - begin));
  }
  return {};
}

// Converts the words of a list value one by one. The first bad word stops the conversion:
// bad_token names it and list keeps the values before it, so list is complete only with kFound. A
// key with nothing after its '=' can give kFound and an empty list.
template <typename T, typename Convert>
key_status ParseList(std::string_view text, std::string_view key, std::vector<T>& list,
                     std::string& bad_token, Convert convert) {
  list.clear();
  const std::size_t start = FindItemValue(text, key, true);
  if (start == std::string_view::npos) return key_status::kAbsent;
  std::vector<std::string> tokens;
  Tokenize(std::string(ValueText(text, start)), "\t ;,\r\n", tokens);
  for (const std::string& token : tokens) {
    if (token.empty()) continue;
    T value{};
    if (!convert(token, value)) {
      bad_token = token;
      return key_status::kUnreadable;
    }
    list.push_back(value);
  }
  return key_status::kFound;
}

// The control file's description of block k: "block 2 of 3".
std::string BlockName(int block, int count) {
  return "block " + std::to_string(block) + " of " + std::to_string(count);
}

// Works on a copy, because the values are shared with others and only this class reads its own
// section.
shared_run_values OwnSection(const shared_run_values& values) {
  shared_run_values own = values;
  own.section_name = "special_output";
  own.section_required = false;
  return own;
}

}  // namespace

// --- kernels ------------------------------------------------------------------------------

long SpecialOutputLineCapacity(int points) {
  // Three points give 8 * (3 + 1) + 32 = 64 bytes a line, and the budget is divided by that. At
  // least one line is kept even if it exceeds the budget, as RecordStep needs room for the current
  // step.
  const long line_bytes = 8L * (static_cast<long>(points) + 1) + 32;
  const long lines = kSpecialOutputBudget / line_bytes;
  return lines < 1 ? 1 : lines;
}

// Columns count from 1 at the left edge. With xllcorner 100 and cellsize 100, x = 250 gives
// ceil(1.5) = 2. A point on the border between two cells belongs to the left one, and x =
// xllcorner gives 0, which LocatePoints refuses.
int PointColumn(double x, double xllcorner, double cellsize) {
  return static_cast<int>(std::ceil((x - xllcorner) / cellsize));
}

// Rows count from 1 at the top while y grows upwards, hence the subtraction. With yllcorner 0,
// cellsize 100 and 10 rows, y = 250 gives 10 - 2 = 8. The lower edge falls into row nrows; the
// upper edge gives row 0, which is outside.
int PointRow(double y, double yllcorner, double cellsize, int nrows) {
  return nrows - static_cast<int>(std::floor((y - yllcorner) / cellsize));
}

// A part may stand anywhere in the identifier, so suffixes such as a model name or a layer number
// do not matter; upper and lower case do.
bool IsSubStepFlux(std::string_view identifier) {
  for (std::string_view flux : kSubStepFluxes)
    if (identifier.find(flux) != std::string_view::npos) return true;
  return false;
}

// Only the first word of the value is converted. value changes with kFound only, so the caller
// sets its default beforehand.
key_status ParseIntKey(std::string_view text, std::string_view key, int& value) {
  const std::size_t start = FindItemValue(text, key, false);
  if (start == std::string_view::npos) return key_status::kAbsent;
  return WholeInt(FirstWord(ValueText(text, start)), value) ? key_status::kFound
                                                             : key_status::kUnreadable;
}

// With kAbsent value is left alone; with kUnreadable, a key without a word after it, it has been
// overwritten with an empty string.
key_status ParseStringKey(std::string_view text, std::string_view key, std::string& value) {
  const std::size_t start = FindItemValue(text, key, false);
  if (start == std::string_view::npos) return key_status::kAbsent;
  value = std::string(FirstWord(ValueText(text, start)));
  return value.empty() ? key_status::kUnreadable : key_status::kFound;
}

key_status ParseDoubleList(std::string_view text, std::string_view key,
                           std::vector<double>& list, std::string& bad_token) {
  return ParseList(text, key, list, bad_token, WholeDouble);
}

key_status ParseIntList(std::string_view text, std::string_view key, std::vector<int>& list,
                        std::string& bad_token) {
  return ParseList(text, key, list, bad_token, WholeInt);
}

// Moves the inside of each entity block from text to entities, so that later searches for the
// block's own keys cannot hit a key of an entity. The first '}' closes an entity, so braces do not
// nest within one. On false, text and entities are left as far as the cutting got.
bool CutEntityBlocks(std::string& text, std::vector<std::string>& entities) {
  std::size_t from = 0;
  for (std::size_t pos = FindWord(text, "entity", from); pos != std::string::npos;
       pos = FindWord(text, "entity", from)) {
    // "header = entity;" names a value, not an entity.
    std::size_t before = pos;
    while (before > 0 && IsBlankChar(text[before - 1])) --before;
    if (before > 0 && text[before - 1] == '=') {
      from = pos + 1;
      continue;
    }
    // 6 is the length of "entity"; only blanks and line ends may stand between the word and its
    // '{'.
    std::size_t open = pos + 6;
    while (open < text.size() && IsBlankChar(text[open])) ++open;
    if (open >= text.size() || text[open] != '{') return false;
    const std::size_t close = text.find('}', open);
    if (close == std::string::npos) return false;
    entities.push_back(text.substr(open + 1, close - open - 1));
    text.erase(pos, close + 1 - pos);
    // After the erase the text behind the block begins at pos, so the search goes on there and
    // misses nothing.
    from = pos;
  }
  return true;
}

// --- construction -----------------------------------------------------------------------------

SpecialOutputClass::SpecialOutputClass(int& error, const shared_run_values& values)
    : teilmodellklasse(error, OwnSection(values)) {
  ReadOwnParameters(error, [&] { ReadSection(); });
  // Without files RecordStep and Flush have nothing to do, so a failed set-up leaves no half-read
  // block in use.
  if (error != 0) files_.clear();
}

SpecialOutputClass::~SpecialOutputClass() = default;

// Lets the set-up go on after a fault, so that one run reports the faults of all blocks; the code
// of the first one is kept and thrown by ReadSection.
void SpecialOutputClass::Remember(int code) {
  if (first_error_ == 0) first_error_ = code;
}

// For faults in the structure of the section, after which further reading makes no sense. It does
// not return, and ReadFileCount and ReadBlock rely on that: they have no exit of their own behind
// the call.
void SpecialOutputClass::FailNow(const std::string& message) {
  *diag_ << "FATAL: Error in section " << kSection << " of " << control_path_ << ": " << message
         << kEndEntry;
  throw kErrControlFile;
}

void SpecialOutputClass::ReadSection() {
  // The region grid is optional; without it PointValue does not ask which process a cell belongs
  // to.
  if (const int index = FindGrid(kGridMPIRegions, false); index > 0) regions_ = Record(index)->data;
  const int count = ReadFileCount();
  for (int block = 1; block <= count; ++block)
    files_.push_back(ParseFileBlock(block, ReadBlock(block, count)));
  // Thrown before the first CreateFile, since that opens its file with "w": a faulty section must
  // not empty the files of an earlier run.
  if (first_error_ != 0) throw first_error_;
  for (const special_output_file& f : files_) CreateFile(f);
}

int SpecialOutputClass::ReadFileCount() {
  std::string line;
  do {
    if (!ReadControlLine(control_file_, line))
      FailNow("the section ends before the line \"numfiles = n;\" that gives the number of "
              "output files");
  } while (IsBlank(line));
  int count = 0;
  const key_status status = ParseIntKey(line, "numfiles", count);
  if (status == key_status::kAbsent)
    FailNow("the line after the time step must give the number of output files as "
            "\"numfiles = n;\", found \"" + line + "\"");
  // 0 is valid: no block is then read and no file created.
  if (status == key_status::kUnreadable || count < 0)
    FailNow("the key \"numfiles\" needs a whole number of 0 or more, found \"" + line + "\"");
  return count;
}

// A block runs from its first line to the line that closes its first '{'.
// Braces are counted one by one, so blank lines between blocks, a block
// opened on the line of its first statement and one-line entities all work.
std::string SpecialOutputClass::ReadBlock(int block, int count) {
  std::string text;
  std::string line;
  int depth = 0;
  bool opened = false;
  for (;;) {
    const bool more = ReadControlLine(control_file_, line);
    // A line beginning with '[' starts the next section, so the block cannot be completed any
    // more. more is tested first because line holds nothing new once the control file has ended.
    if (!more || (FirstNonBlank(line) == '[')) {
      FailNow(BlockName(block, count) + " (\"numfiles = " + std::to_string(count) +
              ";\") is not complete: " +
              (opened ? std::string("a closing \"}\" is missing")
                      : std::string("no block in \"{\" and \"}\" follows")) +
              (more ? " before the next section" : " at the end of the control file"));
    }
    if (!opened && IsBlank(line)) continue;
    text += line;
    text += '\n';
    for (char c : line) {
      if (c == '{') {
        ++depth;
        opened = true;
      } else if (c == '}') {
        --depth;
      }
    }
    // depth falls below 0 without an opened block only when a '}' comes first.
    if (!opened && depth < 0)
      FailNow(BlockName(block, count) + " begins with \"}\" instead of \"{\"");
    // Tested once the whole line is counted, so a block written on one line, with its entities in
    // it, closes correctly. The text returned still holds the outer braces.
    if (opened && depth <= 0) return text;
  }
}

// Only warns and changes nothing. It splits the text at ';', '{' and '}' and takes the word
// directly before the first '=' of each piece as the key: "{ filename = a.txt;" gives "filename".
// Pieces without '=' are passed over in silence. lists names those of the known keys that
// ParseList reads.
void SpecialOutputClass::WarnUnknownKeys(std::string_view text,
                                         const std::vector<std::string_view>& known,
                                         const std::vector<std::string_view>& lists,
                                         const std::string& where) {
  std::vector<std::string_view> seen;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find_first_of(";{}", begin);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view statement = text.substr(begin, end - begin);
    const std::size_t equals = statement.find('=');
    if (equals != std::string_view::npos) {
      std::size_t key_end = equals;
      while (key_end > 0 && IsBlankChar(statement[key_end - 1])) --key_end;
      std::size_t key_begin = key_end;
      while (key_begin > 0 && IsKeyChar(statement[key_begin - 1])) --key_begin;
      const std::string_view key = statement.substr(key_begin, key_end - key_begin);
      bool is_known = false;
      for (std::string_view k : known) is_known = is_known || k == key;
      if (!is_known) {
        *diag_ << "WARNING: section " << kSection << " of " << control_path_ << ", " << where
               << ": unknown key \"" << std::string(key) << "\" is ignored" << kEndEntry;
      } else if (std::find(seen.begin(), seen.end(), key) != seen.end()) {
        // Must agree with the last argument of FindItemValue: ParseList passes true and gets the
        // last value, ParseStringKey passes false and gets the first.
        const bool list = std::find(lists.begin(), lists.end(), key) != lists.end();
        *diag_ << "WARNING: section " << kSection << " of " << control_path_ << ", " << where
               << ": key \"" << std::string(key) << "\" is given more than once; only its "
               << (list ? "last" : "first") << " value is read" << kEndEntry;
      }
      seen.push_back(key);
    }
    begin = end + 1;
  }
}

special_output_file SpecialOutputClass::ParseFileBlock(int block, std::string text) {
  special_output_file f;
  const std::string where = "block " + std::to_string(block);
  std::vector<std::string> entity_texts;
  // Has to come before any key is searched: WarnUnknownKeys below would otherwise report the keys
  // of the entities as unknown. A fault here is remembered and the parsing goes on, to report what
  // else is wrong.
  if (!CutEntityBlocks(text, entity_texts)) {
    *diag_ << "FATAL: Error in section " << kSection << " of " << control_path_ << ", " << where
           << ": the key word \"entity\" must be followed by a block in \"{\" and \"}\""
           << kEndEntry;
    Remember(kErrControlFile);
  }
  switch (ParseStringKey(text, "header", f.header)) {
    case key_status::kFound:
      break;
    // "header = ;" is accepted without a warning and gives an empty header line.
    case key_status::kUnreadable:
      f.header.clear();
      break;
    case key_status::kAbsent:
      *diag_ << "WARNING: section " << kSection << " of " << control_path_ << ", " << where
             << ": no key \"header\"; the header line of the file stays empty" << kEndEntry;
      break;
  }
  std::string name;
  if (ParseStringKey(text, "filename", name) != key_status::kFound) {
    *diag_ << "FATAL: Error in section " << kSection << " of " << control_path_ << ", " << where
           << ": the key \"filename\" with the name of the output file is missing" << kEndEntry;
    Remember(kErrControlFile);
  } else {
    f.file_name = name;
    PrefixDirectory(output_directory_, f.file_name);
  }
  WarnUnknownKeys(text, {"header", "filename"}, {}, where);

  // Entities are numbered from 1 in the messages, like the blocks.
  for (std::size_t j = 0; j < entity_texts.size(); ++j)
    f.entities.push_back(ParseEntity(block, static_cast<int>(j + 1), entity_texts[j]));
  for (const special_output_entity& e : f.entities) f.points += static_cast<int>(e.columns.size());
  // One column more than there are points: the values start at column 1, as in RecordStep and
  // WriteLines, so three points need a width of 4.
  f.lines.Shape(static_cast<std::size_t>(f.points) + 1, SpecialOutputLineCapacity(f.points));
  return f;
}

// After a fault the entity is returned incomplete. That does no harm, because the code has been
// remembered and ReadSection throws it before the entity is used.
special_output_entity SpecialOutputClass::ParseEntity(int block, int entity,
                                                      const std::string& text) {
  special_output_entity e;
  const std::string where = "block " + std::to_string(block) + ", entity " + std::to_string(entity);
  const auto missing = [&](const char* key, const char* what) {
    *diag_ << "FATAL: Error in section " << kSection << " of " << control_path_ << ", " << where
           << ": the key \"" << key << "\" with " << what << " is missing" << kEndEntry;
    Remember(kErrControlFile);
  };
  const auto unreadable = [&](const char* key, const std::string& token) {
    *diag_ << "FATAL: Error in section " << kSection << " of " << control_path_ << ", " << where
           << ": the value \"" << token << "\" of the key \"" << key << "\" is not a number"
           << kEndEntry;
    Remember(kErrControlFile);
  };

  // Without an ID the later messages could not name the entity, so nothing more of it is read.
  if (ParseStringKey(text, "ID", e.id) != key_status::kFound) {
    missing("ID", "the identifier of the grid");
    return e;
  }
  if (ParseStringKey(text, "Symbol", e.symbol) != key_status::kFound) {
    *diag_ << "WARNING: section " << kSection << " of " << control_path_ << ", " << where
           << ": no key \"Symbol\"; the file headers show the ID " << e.id << kEndEntry;
    e.symbol = e.id;
  }
  WarnUnknownKeys(text, {"ID", "Symbol", "Xcoords", "Ycoords", "Level"},
                  {"Xcoords", "Ycoords", "Level"}, where);

  // Collects the faults of all three lists before leaving, so that each one is logged.
  bool lists_ok = true;
  std::string bad;
  const struct {
    const char* key;
    std::vector<double>* list;
  } coordinates[] = {{"Xcoords", &e.x}, {"Ycoords", &e.y}};
  for (const auto& c : coordinates) {
    switch (ParseDoubleList(text, c.key, *c.list, bad)) {
      case key_status::kAbsent:
        missing(c.key, "the list of point coordinates");
        lists_ok = false;
        break;
      case key_status::kUnreadable:
        unreadable(c.key, bad);
        lists_ok = false;
        break;
      case key_status::kFound:
        // "1250,5" is read as 1250 and 5. The comparison of the counts below ends the set-up only
        // if the other list did not grow by as many values, hence the warning here.
        if (const std::string word = WordWithInnerComma(text, c.key); !word.empty())
          *diag_ << "WARNING: section " << kSection << " of " << control_path_ << ", " << where
                 << ": \"" << c.key << "\" holds \"" << word
                 << "\", which is read as more than one coordinate: commas separate the "
                    "coordinates (a decimal comma? numbers take a decimal point)"
                 << kEndEntry;
        break;
    }
  }
  // An absent key is no fault: levels stays empty and the points are read without a level.
  if (ParseIntList(text, "Level", e.levels, bad) == key_status::kUnreadable) {
    unreadable("Level", bad);
    lists_ok = false;
  }
  if (!lists_ok) return e;

  // The lists are walked with one index from here on, so they must be equally long.
  if (e.x.size() != e.y.size()) {
    *diag_ << "FATAL: Error in section [special_output]: count of X coordinates dos not match "
              "the number of Y coordinates for entity "
           << e.id << kEndEntry;
    Remember(kCoordinateCounts);
    return e;
  }
  if (!e.levels.empty() && e.levels.size() != e.x.size()) {
    *diag_ << "FATAL: Error in section [special_output]: number of levels dos not match the "
              "number of X and Y coordinates for entity "
           << e.id << ". EIther each point has a level or none has." << kEndEntry;
    Remember(kLevelCountOrCreate);
    return e;
  }
  LocatePoints(e);
  // Every record in use is searched: a record without data in front of the
  // grid must not hide it. Grids of modules that are not built are simply
  // absent and give -9999, like an unknown identifier.
  e.grid_index = FindGrid(e.id, true);
  // With a single sub-step there is nothing to add up; the flux is then read in the final call
  // like any other grid.
  e.sub_step_sum = sub_steps_ > 1 && IsSubStepFlux(e.id);
  return e;
}

// Logs each coordinate outside the grid before one code is remembered. Column and row are stored
// for these points too, which keeps the lists as long as x and y. The messages count points from
// 0.
void SpecialOutputClass::LocatePoints(special_output_entity& e) {
  bool inside = true;
  for (std::size_t p = 0; p < e.x.size(); ++p) {
    const int column = PointColumn(e.x[p], xllcorner_, cellsize_);
    const int row = PointRow(e.y[p], yllcorner_, cellsize_, nrows_);
    if (column < 1 || column > ncols_) {
      *diag_ << "FATAL: Error in section [special_output]: x-coordinate " << e.x[p]
             << ", defined as point " << static_cast<int>(p) << " for entity " << e.id
             << ", is located outside the actual grid." << kEndEntry;
      inside = false;
    }
    if (row < 1 || row > nrows_) {
      *diag_ << "FATAL: Error in section [special_output]: y-coordinate " << e.y[p]
             << ", defined as point " << static_cast<int>(p) << " for entity " << e.id
             << ", is located outside the actual grid." << kEndEntry;
      inside = false;
    }
    e.columns.push_back(column);
    e.rows.push_back(row);
  }
  if (!inside) Remember(kOutsideGrid);
}

void SpecialOutputClass::CreateFile(const special_output_file& f) {
  sigint_guard guard(sigint_after::kCtrlCHandler);
  // Must precede the opening: "w" would empty the other output's file before the double name is
  // noticed.
  ClaimOutputFile(f.file_name, "the special output file with the header \"" + f.header + "\"");
  open_file file(OpenOutputFile(f.file_name, "w", diag_,
                                "error opening file for special output of file\n" + f.file_name +
                                    "\n-> check file name, disk space or user rights"));
  if (!file) throw kLevelCountOrCreate;
  std::FILE* out = file.get();
  // The first line names each value by symbol, column and row, plus the level if given, such as
  // "q/12/8/2". It has the order in which RecordStep fills the columns.
  std::fprintf(out, "YY\tMM\tDD\tHH");
  for (const special_output_entity& e : f.entities)
    for (std::size_t p = 0; p < e.columns.size(); ++p) {
      std::fprintf(out, "\t%s/%d/%d", e.symbol.c_str(), e.columns[p], e.rows[p]);
      if (!e.levels.empty()) std::fprintf(out, "/%d", e.levels[p]);
    }
  std::fprintf(out, "\n%s\n", f.header.c_str());
  // The third line repeats the names with the coordinates of the control file in place of column
  // and row.
  std::fprintf(out, "YY\tMM\tDD\tHH");
  for (const special_output_entity& e : f.entities)
    for (std::size_t p = 0; p < e.x.size(); ++p) {
      std::fprintf(out, "\t%s/%lg/%lg", e.symbol.c_str(), e.x[p], e.y[p]);
      if (!e.levels.empty()) std::fprintf(out, "/%d", e.levels[p]);
    }
  std::fprintf(out, "\n");
  if (std::ferror(out)) ThrowWriteError(f.file_name, kErrWriteFailed);
  // stdio buffers its output, so a full disk may show only when the file is closed; ferror alone
  // would miss it.
  if (!file.Close()) {
    *diag_ << "FATAL: error closing " << f.file_name << kEndEntry;
    throw kErrOutputNotClosed;
  }
}

// --- the run -------------------------------------------------------------------------------------

bool SpecialOutputClass::PointValue(const special_output_entity& e, std::size_t point,
                                    double& value) const {
  // False means that the point has no value in this step, which is no error: RecordStep then
  // writes kNoValue. An index of 0 or less stands for a grid that was not found at set-up.
  if (e.grid_index <= 0 || !store_) return false;
  const grid_record& record = (*store_)[e.grid_index];
  if (!record.in_use) return false;
  const int row = e.rows[point];
  const int column = e.columns[point];
  // This process reads only the rows it holds; a point in other rows has no value here.
  if (row < first_row_ || row > last_row_ || column < 1 || column > ncols_) return false;
  // A record may cover fewer rows than the process. last_row 0 sets no such limit.
  if (record.last_row > 0 && (row < record.first_row || row > record.last_row)) return false;
  if (regions_ && regions_[row][column] != process_number_) return false;
  // Levels count from 1 and apply only to a record with layers. If the point has no level, or the
  // record no layers, the plain grid below is read instead, and a level given for it is ignored.
  if (record.layers && !e.levels.empty()) {
    const int level = e.levels[point];
    if (level < 1 || level > record.levels) return false;
    value = record.layers[row][column][level];
    return true;
  }
  if (!record.data) return false;
  value = record.data[row][column];
  return true;
}

void SpecialOutputClass::RecordStep(long hour, long day, long month, long year, int in_sub_step,
                                    int sub_step) {
  // A line is opened by the first call of a step, be it a sub-step or the final call, and closed
  // by the final one. Calls with in_sub_step set touch only the summed fluxes; the final call
  // fills in the others.
  for (special_output_file& f : files_) {
    if (f.new_line) {
      // A flux whose sub-steps never ran this step shows no value rather
      // than the sums of an earlier line in this slot.
      f.lines.Append(year, month, day, hour, kNoValue);
      f.new_line = false;
    }
    double* columns = f.lines.Values(f.lines.Count() - 1);
    std::size_t column = 1;
    for (const special_output_entity& e : f.entities) {
      if (in_sub_step && !e.sub_step_sum) {
        // The columns are passed over, not dropped, or the values of later entities would land
        // under the wrong heading.
        column += e.columns.size();
        continue;
      }
      for (std::size_t p = 0; p < e.columns.size(); ++p, ++column) {
        double value = 0;
        if (!PointValue(e, p, value)) {
          columns[column] = kNoValue;
        } else if (!e.sub_step_sum) {
          columns[column] = value;
        } else if (in_sub_step) {
          // The first sub-step replaces the kNoValue set by Append, the next ones add to it:
          // values of 2, 3 and 1 give 2, 5 and 6. The final call leaves the 6 as it is.
          columns[column] = sub_step <= 1 ? value : columns[column] + value;
        }
        // A flux keeps its sum in the final call.
      }
    }
    if (!in_sub_step) {
      f.new_line = true;  // the line is complete
      // Written at once when full, so that the next step's Append finds a free line.
      if (f.lines.Full()) WriteLines(f);
    }
  }
}

void SpecialOutputClass::WriteLines(special_output_file& f) {
  // A line still waiting for its step's final call stays in the buffer
  // (one of an abandoned pass is not counted anyway).
  const long complete =
      f.new_line || f.lines.HoldsAbandonedLines() ? f.lines.Count() : f.lines.Count() - 1;
  // Nothing is opened when the only line is still being filled. With five lines and the last one
  // open, complete is 4.
  if (complete <= 0) return;
  // The complete lines leave the buffer whether the write succeeds or not:
  // a failed write never appends them twice.
  struct drop_after_write {
    line_buffer& lines;
    long complete;
    // Runs on every way out of the function, also when the write throws. It must not run earlier,
    // as the lines are addressed from the front of the buffer while they are written.
    ~drop_after_write() { lines.DropFirst(complete); }
  } drop{f.lines, complete};
  const bool routine = RoutineWrite();
  // With an output_failure_scope open a failure is recorded and the call returns; otherwise the
  // code is thrown on. The result is not needed, as the lines are dropped either way.
  WriteOutputFile(f.file_name, [&] {
    sigint_guard guard(sigint_after::kCtrlCHandler);
    if (!routine) *diag_ << "write " << f.file_name << kEndEntry;
    // Appends behind the three heading lines written by CreateFile and the lines of earlier
    // writes.
    open_file file(OpenOutputFile(f.file_name, "a+", diag_, "\nerror opening file " + f.file_name));
    // WriteOutputFile catches int, so what is thrown in here has to be an int code to be recorded.
    if (!file) throw kAppendOpen;
    std::FILE* out = file.get();
    const std::size_t width = f.lines.Width();
    for (long line = 0; line < complete; ++line) {
      const long* date = f.lines.Date(line);
      std::fprintf(out, "%ld\t%ld\t%ld\t%ld", date[0], date[1], date[2], date[3]);
      const double* columns = f.lines.Values(line);
      for (std::size_t k = 1; k < width; ++k) std::fprintf(out, "\t%g", columns[k]);
      std::fprintf(out, "\n");
    }
    if (std::ferror(out)) ThrowWriteError(f.file_name, kErrWriteFailed);
    if (!file.Close()) {
      *diag_ << "FATAL: error closing " << f.file_name << kEndEntry;
      throw kErrOutputNotClosed;
    }
    if (!routine)
      *diag_ << "(" << (static_cast<long>(f.points) * 8 + 32) * complete << " of "
             << kSpecialOutputBudget << " buffer-bytes)" << kEndEntry;
  });
}

// Lines of an unfinished step stay buffered. Without an open output_failure_scope the first file
// that fails ends the loop and the files behind it are not written.
void SpecialOutputClass::Flush() {
  for (special_output_file& f : files_)
    if (f.lines.Count() > 0) WriteLines(f);
}

void SpecialOutputClass::ReleaseModule() {
  // Buffered lines are discarded here, not written, so Flush must come before.
  files_.clear();
  teilmodellklasse::ReleaseModule();
}

}  // namespace tavro
