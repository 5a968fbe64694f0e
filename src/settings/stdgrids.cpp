// Grid definition lines and derived names (see stdgrids.h).
#include "settings/stdgrids.h"

#include <cmath>
#include <cctype>
#include <climits>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "core/ctlread.h"
#include "core/modelobj.h"

namespace tavro {

namespace {

constexpr const char* kKnownKeys[] = {"fillcode", "readcode",    "defaultValue",
                                      "writecode", "statcode",   "outname",
                                      "statfile",  "periodicity", "persistent"};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The text after the '=' of key's item in rest; nullopt when key is absent.
// A key counts only as a whole word ("fillcode" is not found inside
// "myfillcode"); a key word without a following '=' gives an empty text (its
// value is unreadable).
std::optional<std::string> KeyValueText(const std::string& rest, const char* key) {
  const std::size_t value = FindItemValue(rest, key, false);
  if (value != std::string_view::npos) return rest.substr(value);
  const std::size_t length = std::strlen(key);
  for (std::size_t at = rest.find(key); at != std::string::npos; at = rest.find(key, at + 1)) {
    const bool starts = at == 0 || !IsWordChar(rest[at - 1]);
    const bool ends = at + length >= rest.size() || !IsWordChar(rest[at + length]);
    if (starts && ends) return std::string();
  }
  return std::nullopt;
}

// Words directly in front of a '=' that are no known key.
std::vector<std::string> UnknownKeys(const std::string& rest) {
  std::vector<std::string> unknown;
  for (std::size_t equals = rest.find('='); equals != std::string::npos;
       equals = rest.find('=', equals + 1)) {
    std::size_t end = equals;
    while (end > 0 && IsBlank(rest[end - 1])) --end;
    std::size_t begin = end;
    while (begin > 0 && !IsBlank(rest[begin - 1]) && rest[begin - 1] != '=') --begin;
    if (begin == end) continue;
    const std::string word = rest.substr(begin, end - begin);
    bool known = false;
    for (const char* key : kKnownKeys) known = known || word == key;
    if (!known) unknown.push_back(word);
  }
  return unknown;
}

// One value word of a key: wholly a number of the destination's kind (an
// int within its range, a finite double, 0 or 1 for a flag) or any word for
// text. "12abc" is no writecode 12.
bool ReadValueWord(std::istringstream& in, int& value) {
  std::string word;
  long long whole = 0;
  if (!(in >> word) || ParseWholeInteger(word, INT_MIN, INT_MAX, whole) != number_fault::kNone)
    return false;
  value = static_cast<int>(whole);
  return true;
}
bool ReadValueWord(std::istringstream& in, double& value) {
  std::string word;
  return in >> word && ParseWholeNumber(word, value) == number_fault::kNone;
}
bool ReadValueWord(std::istringstream& in, bool& value) {
  std::string word;
  if (!(in >> word) || (word != "0" && word != "1")) return false;
  value = word == "1";
  return true;
}
bool ReadValueWord(std::istringstream& in, std::string& value) {
  return static_cast<bool>(in >> value);
}

}  // namespace

grid_line_result ParseStandardGridLine(std::string_view line, standard_grid_definition& def) {
  def = standard_grid_definition{};
  grid_line_result result;
  // The file name may stand in double quotes (a name with blanks).
  std::size_t name_end = 0;
  def.file_name = std::string(FirstWord(line, name_end));
  std::istringstream in{std::string(line.substr(name_end))};
  if (def.file_name.empty() || !(in >> def.identifier)) {
    result.fault = grid_line_fault::kNoNameOrIdentifier;
    return result;
  }
  const std::streampos after_identifier = in.tellg();
  // Old style: the third word is wholly the fill code. A word that starts
  // like a number but is not wholly one ("1.5", "2abc") is an unreadable
  // fill code, not the start of a new-style line.
  std::string third;
  long long fill_code = 0;
  const bool has_third = static_cast<bool>(in >> third);
  const number_fault third_fault = has_third
                                       ? ParseWholeInteger(third, INT_MIN, INT_MAX, fill_code)
                                       : number_fault::kNotANumber;
  if (third_fault == number_fault::kNone) {
    def.fill_code = static_cast<int>(fill_code);
  } else {
    def.new_style = true;
    in.clear();
    in.seekg(after_identifier);
    const char first = has_third ? third[0] : ' ';
    if (third_fault == number_fault::kOutOfRange ||
        std::isdigit(static_cast<unsigned char>(first)) || first == '-' || first == '+' ||
        first == '.') {
      result.fault = grid_line_fault::kBadValue;
      result.key = "fillcode";
      result.value_text = third;
    }
  }
  std::string rest;
  std::getline(in, rest, '\0');

  // Only the first item of a key counts: a second one, meant to change the
  // value, would change nothing.
  for (const char* key : kKnownKeys)
    if (result.fault == grid_line_fault::kNone && CountItems(rest, key) > 1) {
      result.fault = grid_line_fault::kRepeatedKey;
      result.key = key;
    }

  // Reads the key's values in order; a key absent leaves them as they are.
  const auto read_key = [&](const char* key, auto&... values) {
    const std::optional<std::string> text = KeyValueText(rest, key);
    if (!text) return false;
    std::istringstream value_in(*text);
    if (!(ReadValueWord(value_in, values) && ...) && result.fault == grid_line_fault::kNone) {
      result.fault = grid_line_fault::kBadValue;
      result.key = key;
      const std::size_t begin = text->find_first_not_of(" \t");
      const std::size_t end = text->find_last_not_of(" \t\r");
      result.value_text = begin == std::string::npos ? "" : text->substr(begin, end - begin + 1);
    }
    return true;
  };

  const bool has_fillcode = read_key("fillcode", def.fill_code);
  read_key("readcode", def.read_code);
  result.has_default = read_key("defaultValue", def.default_value);
  if (result.has_default && result.fault == grid_line_fault::kNone &&
      !(std::fabs(def.default_value) <= kLargestGridDefault)) {
    result.fault = grid_line_fault::kOutOfBounds;
    result.key = "defaultValue";
    result.value_text = RoundTripText(def.default_value);
  }
  read_key("writecode", def.writecode);
  read_key("statcode", def.statcode);
  std::string word;
  if (read_key("outname", word)) def.output_name = word;
  word.clear();
  if (read_key("statfile", word)) def.stat_file_name = word;
  if (read_key("periodicity", def.period_count, def.period_unit, def.read_position)) {
    def.periodic = true;
    read_key("persistent", def.persistent, def.hold_length);
  }
  result.unknown_keys = UnknownKeys(rest);
  if (result.fault == grid_line_fault::kNone && def.new_style && !has_fillcode)
    result.fault = grid_line_fault::kNoFillcode;
  return result;
}

bool ParseVariableGridLine(std::string_view line, variable_grid_definition& def) {
  def = variable_grid_definition{};
  std::size_t name_end = 0;
  def.file_name = std::string(FirstWord(line, name_end));
  std::istringstream in{std::string(line.substr(name_end))};
  return !def.file_name.empty() && in >> def.identifier && ReadValueWord(in, def.fill_code) &&
         ReadValueWord(in, def.default_value);
}

std::string NameBeforeLastDot(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  const std::size_t file_part = slash == std::string_view::npos ? 0 : slash + 1;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot < file_part) return std::string(name);
  return std::string(name.substr(0, dot));
}

bool HasDotInFilePart(std::string_view name) { return NameBeforeLastDot(name).size() != name.size(); }

std::string LayerFileName(std::string_view name, int layer) {
  if (layer == 0) return std::string(name);
  const std::string base = NameBeforeLastDot(name);
  return base + "_Layer_" + std::to_string(layer) + std::string(name.substr(base.size()));
}

bool IsSameFile(const std::string& a, const std::string& b) {
  std::error_code error_a;
  std::error_code error_b;
  const std::filesystem::path pa = std::filesystem::weakly_canonical(a, error_a);
  const std::filesystem::path pb = std::filesystem::weakly_canonical(b, error_b);
  if (error_a || error_b) return a == b;
  return pa == pb;
}

}  // namespace tavro
