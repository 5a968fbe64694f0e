// The control-file reader (see ctlread.h).
#include "core/ctlread.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>

#include "core/diaglog.h"

namespace tavro {

namespace {

// EOF is tested first because the cast would turn it into 255, an ordinary byte that a locale may
// class as white space; ReadControlWord would then loop on at the end of the file.
bool IsSpace(int ch) { return ch != EOF && std::isspace(static_cast<unsigned char>(ch)); }
bool IsWordChar(char ch) { return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_'; }
bool IsBlank(char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

struct source_map {
  std::string source_path;
  std::vector<long> lines;
};

// A function-local static is built at its first use, thread-safely, so the order in which other
// statics start does not matter. Each access to SourceMaps() holds this mutex.
std::mutex& MapMutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, source_map>& SourceMaps() {
  static std::map<std::string, source_map> maps;
  return maps;
}

}  // namespace

// --- lines and words ------------------------------------------------------------------

bool ReadControlLine(std::FILE* file, std::string& line) {
  line.clear();
  int ch = std::fgetc(file);
  // An end met here means that nothing was left, while an empty line returns true with an empty
  // text, so callers can tell a blank line from the end of the file.
  if (ch == EOF) return false;
  // A last line without a line end stops on EOF and still counts as read; the end-of-file flag it
  // leaves set is what NearSectionHint looks at.
  for (; ch != EOF && ch != '\n'; ch = std::fgetc(file)) line.push_back(static_cast<char>(ch));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

void ReadRestOfLine(std::FILE* file, std::string& rest, std::size_t keep) {
  rest.clear();
  int ch;
  while ((ch = std::fgetc(file)) != EOF) {
    if (rest.size() < keep) rest.push_back(static_cast<char>(ch));
    if (ch == '\n') break;
  }
}

std::string ReadControlWord(std::FILE* file, long* start) {
  std::string word;
  int ch;
  do {
    ch = std::fgetc(file);
  } while (IsSpace(ch));
  // The first character has already been consumed, hence the minus one; for a quoted word this is
  // the offset of the opening quote.
  if (start) *start = ch == EOF ? -1 : std::ftell(file) - 1;
  if (ch == '"') {
    // A quoted word (a file name with blanks) runs to its closing quote,
    // or to the end of its line; the quotes are no part of it.
    for (ch = std::fgetc(file); ch != EOF && ch != '"' && ch != '\n'; ch = std::fgetc(file))
      word.push_back(static_cast<char>(ch));
    // The line end goes back so that a following ReadRestOfLine stops at this line; if it were
    // swallowed here, that call would consume the next line as well.
    if (ch == '\n') std::ungetc(ch, file);
    if (!word.empty() && word.back() == '\r') word.pop_back();
    return word;
  }
  for (; ch != EOF && !IsSpace(ch); ch = std::fgetc(file)) word.push_back(static_cast<char>(ch));
  if (ch != EOF) std::ungetc(ch, file);
  return word;
}

std::string_view FirstWord(std::string_view text) {
  std::size_t end = 0;
  return FirstWord(text, end);
}

std::string_view FirstWord(std::string_view text, std::size_t& end) {
  std::size_t begin = 0;
  while (begin < text.size() && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  if (begin < text.size() && text[begin] == '"') {
    const std::size_t close = text.find('"', begin + 1);
    end = close == std::string_view::npos ? text.size() : close + 1;
    return text.substr(begin + 1, (close == std::string_view::npos ? text.size() : close) - begin - 1);
  }
  end = begin;
  while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
  return text.substr(begin, end - begin);
}

std::string_view SectionWordOf(std::string_view line) {
  const std::string_view word = FirstWord(line);
  if (word.size() < 3 || word.front() != '[' || word.back() != ']') return {};
  return word;
}

bool FindControlSection(std::FILE* file, std::string_view name) {
  if (!file) return false;
  std::rewind(file);
  std::string rest;
  for (;;) {
    const std::string word = ReadControlWord(file);
    if (word.empty()) return false;
    // Consuming the line before the comparison leaves a match positioned at the start of the next
    // line, and makes the end-of-file flag tell whether this line had a line end.
    ReadRestOfLine(file, rest, 0);
    // A section line that ends the file without a line end counts as absent.
    if (word == name) return !std::feof(file);
  }
}

namespace {

// The length of the UTF-8 sequence at text[at] (1 for a byte that begins
// none), and its code point.
std::size_t Utf8Sequence(std::string_view text, std::size_t at, char32_t& code) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  // 0xC0 and 0xC1 could only begin overlong forms, and 0x80 to 0xBF are continuation bytes, so as
  // lead bytes they count as single bytes.
  const std::size_t length = lead >= 0xF0 && lead < 0xF8   ? 4
                             : lead >= 0xE0 && lead < 0xF0 ? 3
                             : lead >= 0xC2 && lead < 0xE0 ? 2
                                                           : 1;
  code = lead;
  if (length == 1 || at + length > text.size()) return 1;
  // The shift keeps only the payload bits of the lead byte. For 0xC2 0xA0 the length is 2 and the
  // mask 0x1F, so the lead gives 2, and 2 * 64 + 0x20 is 0xA0.
  code = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    // A sequence broken off midway is given up as a single byte, so the caller moves on by one and
    // examines the following byte afresh.
    if ((byte(at + i) & 0xC0) != 0x80) {
      code = lead;
      return 1;
    }
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  return length;
}

// A section name as the near match compares it: the text between its
// brackets (up to the end of the word when the bracket is not closed),
// without blanks, in lower case, each character that is no ASCII one (a
// byte-order mark, a no-break space) counted as one '?'; empty for a line
// that opens no bracket. Invisible characters before the bracket (a
// byte-order mark left by pasting two files together) are passed over.
std::string LooseSectionName(std::string_view line) {
  line = Trim(line);
  std::size_t at = 0;
  while (at < line.size() && static_cast<unsigned char>(line[at]) >= 0x80) ++at;
  if (at >= line.size() || line[at] != '[') return std::string();
  std::size_t close = line.find(']', at);
  if (close == std::string_view::npos) {
    close = at;
    while (close < line.size() && !IsBlank(line[close])) ++close;
  }
  std::string loose;
  for (std::size_t i = at + 1; i < close;) {
    const char ch = line[i];
    if (static_cast<unsigned char>(ch) >= 0x80) {
      char32_t code = 0;
      // Steps over the whole sequence, so that a two-byte no-break space costs one edit in the
      // comparison, not two.
      i += Utf8Sequence(line, i, code);
      loose.push_back('?');
      continue;
    }
    if (!IsBlank(ch)) loose.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
    ++i;
  }
  return loose;
}

std::string Digits(std::string_view text) {
  std::string digits;
  for (const char ch : text)
    if (std::isdigit(static_cast<unsigned char>(ch))) digits.push_back(ch);
  return digits;
}

// How far a written section name may lie from the one sought and still be
// taken for a typing slip of it: one edit in a short name, two in a name of
// eight characters or more. Names that differ in their numbers are
// different sections ("[abstraction_rule_reservoir_2]" is no slip of
// "..._1"), whatever else they share.
constexpr std::size_t kNoMatch = std::numeric_limits<std::size_t>::max();
std::size_t NearDistance(const std::string& written, const std::string& wanted) {
  if (written.empty() || Digits(written) != Digits(wanted)) return kNoMatch;
  // The brackets are not counted: "model_time" has 10 characters and allows two edits, a name of
  // four to seven allows one, and a shorter one none, so that it may differ only in case and
  // blanks.
  const std::size_t allowed = wanted.size() >= 8 ? 2 : wanted.size() >= 4 ? 1 : 0;
  const std::size_t longer = std::max(written.size(), wanted.size());
  const std::size_t shorter = std::min(written.size(), wanted.size());
  // An insertion or deletion changes the length by one, and a replacement or swap leaves it alone,
  // so the difference in length is a lower bound of the distance and can spare building the table.
  if (longer - shorter > allowed) return kNoMatch;
  const std::size_t d = EditDistance(written, wanted);
  return d <= allowed ? d : kNoMatch;
}

}  // namespace

std::size_t EditDistance(std::string_view a, std::string_view b) {
  // d[i][j] is the cost of turning the first i characters of a into the first j of b. Row 0 and
  // column 0 are pure insertions and deletions, and the last cell is the result, so two empty
  // texts give 0.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i)
    for (std::size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                          d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // A swap of neighbours counts as one edit: "tiem" to "time" costs 1 where two replacements
      // would cost 2. Characters once swapped are not edited again, so "ca" to "abc" costs 3.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

std::string ReadableText(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string shown;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char ch = static_cast<unsigned char>(text[i]);
    if (ch >= 0x20 && ch < 0x7F) {
      shown.push_back(static_cast<char>(ch));
      ++i;
      continue;
    }
    char32_t code = 0;
    const std::size_t length = Utf8Sequence(text, i, code);
    if (length > 1) {
      char u[16];
      std::snprintf(u, sizeof u, "<U+%04X>", static_cast<unsigned>(code));
      shown += u;
    } else {
      shown += "\\x";
      shown.push_back(kHex[ch >> 4]);
      shown.push_back(kHex[ch & 15]);
    }
    i += length;
  }
  return shown;
}

std::string NearSectionHint(std::FILE* file, const std::string& path, std::string_view name) {
  return NearSectionHint(file, name, [&](long line) { return ControlLineName(path, line); });
}

std::string NearSectionHint(std::FILE* file, std::string_view name,
                            const std::function<std::string(long)>& line_name) {
  const std::string wanted = LooseSectionName(name);
  if (!file || wanted.empty()) return std::string();
  const long kept = std::ftell(file);
  // Rewinding clears the end-of-file flag, so it is saved beforehand; seeking back to the kept
  // position would not bring it back.
  const bool at_end = std::feof(file) != 0;
  std::rewind(file);
  std::string line;
  std::string hint;
  // The nearest line wins, the first of equally near ones.
  std::size_t best = kNoMatch;
  for (long number = 1; ReadControlLine(file, line); ++number) {
    const std::size_t distance = NearDistance(LooseSectionName(line), wanted);
    // Since best starts at kNoMatch, a line out of reach is dropped here too, and an equal
    // distance does not displace an earlier line.
    if (distance >= best) continue;
    const bool last_without_end = std::feof(file) != 0;
    const std::string holds = "; " + line_name(number) + " holds \"" +
                              ReadableText(Trim(line)) + "\"";
    if (FirstWord(line) == name) {
      if (!last_without_end) continue;  // found by its first word: no near match
      hint = holds + " as the file's last line, without a line end: a section line must end";
    } else {
      hint = holds + ": section names are matched exactly, as " + std::string(name);
    }
    best = distance;
    if (distance == 0) break;
  }
  std::clearerr(file);
  std::fseek(file, kept, SEEK_SET);
  if (at_end) std::fgetc(file);  // a reader that stood at the end still does
  return hint;
}

// --- where ------------------------------------------------------------------------------

long ControlLineAt(std::FILE* file, long offset) {
  if (!file || offset < 0) return 0;
  const long kept = std::ftell(file);
  std::rewind(file);
  long line = 1;
  for (long i = 0; i < offset; ++i) {
    const int ch = std::fgetc(file);
    if (ch == EOF) break;
    if (ch == '\n') ++line;
  }
  std::clearerr(file);
  std::fseek(file, kept, SEEK_SET);
  return line;
}

std::string ControlLineText(std::FILE* file, long line) {
  std::string text;
  if (!file || line < 1) return text;
  const long kept = std::ftell(file);
  std::rewind(file);
  for (long n = 1; n < line; ++n) {
    int ch;
    while ((ch = std::fgetc(file)) != EOF && ch != '\n') {
    }
    if (ch == EOF) break;
  }
  ReadControlLine(file, text);
  std::clearerr(file);
  std::fseek(file, kept, SEEK_SET);
  return text;
}

void RememberSourceLines(const std::string& compiled_path, const std::string& source_path,
                         std::vector<long> source_lines) {
  const std::lock_guard<std::mutex> lock(MapMutex());
  // The path text itself is the key, so lookups must spell it the same way; a later map for the
  // same path replaces the former one.
  SourceMaps()[compiled_path] = source_map{source_path, std::move(source_lines)};
}

std::string ControlLineName(const std::string& compiled_path, long line) {
  std::string text = "control file " + compiled_path;
  if (line < 1) return text;
  text += ", line " + std::to_string(line);
  const std::lock_guard<std::mutex> lock(MapMutex());
  const auto found = SourceMaps().find(compiled_path);
  if (found != SourceMaps().end() && static_cast<std::size_t>(line) <= found->second.lines.size())
    text += " (line " + std::to_string(found->second.lines[static_cast<std::size_t>(line) - 1]) +
            " of " + found->second.source_path + ")";
  return text;
}

std::string ControlLinesName(const std::string& compiled_path, long first, long last) {
  // This call comes before the lock is taken: ControlLineName locks the same mutex, which is not
  // recursive, so calling it while holding the lock would deadlock.
  if (first < 1 || last <= first) return ControlLineName(compiled_path, first);
  std::string text = "control file " + compiled_path + ", lines " + std::to_string(first) +
                     " to " + std::to_string(last);
  const std::lock_guard<std::mutex> lock(MapMutex());
  const auto found = SourceMaps().find(compiled_path);
  if (found != SourceMaps().end() && static_cast<std::size_t>(last) <= found->second.lines.size())
    text += " (lines " + std::to_string(found->second.lines[static_cast<std::size_t>(first) - 1]) +
            " to " + std::to_string(found->second.lines[static_cast<std::size_t>(last) - 1]) +
            " of " + found->second.source_path + ")";
  return text;
}

// --- numbers ------------------------------------------------------------------------------

number_fault ParseWholeInteger(std::string_view text, long long low, long long high,
                               long long& value) {
  text = Trim(text);
  // from_chars accepts a minus but no plus, so one plus is removed here; "+-5" keeps its plus and
  // is refused.
  if (!text.empty() && text.front() == '+' && text.size() > 1 && text[1] != '-')
    text.remove_prefix(1);
  if (text.empty()) return number_fault::kNotANumber;
  long long v = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (end != text.data() + text.size()) {
    // Digits as far as they go, then more: "12abc", "1e10", "9,5".
    return error == std::errc::result_out_of_range &&
                   std::all_of(end, text.data() + text.size(),
                               [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })
               ? number_fault::kOutOfRange
               : number_fault::kNotANumber;
  }
  // For a run of digits too long for a long long, from_chars still consumes all of them, so such a
  // text is told apart from one that is no number. value is written only on success.
  if (error == std::errc::result_out_of_range) return number_fault::kOutOfRange;
  if (error != std::errc()) return number_fault::kNotANumber;
  if (v < low || v > high) return number_fault::kOutOfRange;
  value = v;
  return number_fault::kNone;
}

std::string_view CutAttachedUnit(std::string& word,
                                 std::initializer_list<std::string_view> units) {
  for (const std::string_view unit : units) {
    // The first unit that fits wins, so a longer one must precede its own ending: with "m" listed
    // before "mm", "10mm" would become "10m".
    if (word.size() > unit.size() && std::string_view(word).ends_with(unit)) {
      word.resize(word.size() - unit.size());
      return unit;
    }
  }
  return {};
}

number_fault ParseWholeNumber(std::string_view text, double& value) {
  text = Trim(text);
  if (text.empty()) return number_fault::kNotANumber;
  const std::string copy(text);
  char* end = nullptr;
  // strtod sets errno but never clears it; zeroing it first lets "1e400", infinite with ERANGE, be
  // told from a written "inf".
  errno = 0;
  const double v = std::strtod(copy.c_str(), &end);
  if (end == copy.c_str() || *end != '\0') return number_fault::kNotANumber;
  // strtod also takes C's hexadecimal floats; a value file never means one.
  const std::string_view digits =
      text.front() == '+' || text.front() == '-' ? text.substr(1) : text;
  // Reached only when strtod took the whole text, so "0x10" is reported as hexadecimal while "0xg"
  // has already been refused as no number.
  if (digits.size() > 1 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
    return number_fault::kHexadecimal;
  if (std::isnan(v) || (std::isinf(v) && errno != ERANGE)) return number_fault::kNotFinite;
  if (!std::isfinite(v)) return number_fault::kOutOfRange;  // "1.0e+400"
  // Underflow passes: "1e-400" may set ERANGE as well, yet its result is finite, so the zero or
  // tiny value is accepted.
  value = v;
  return number_fault::kNone;
}

namespace {

// The white-space separated words of text, in order, at most count; f(word)
// says whether the word was taken, and the first one not taken ends it.
template <typename F>
int TakeWords(std::string_view text, int count, F&& take) {
  int read = 0;
  std::size_t at = 0;
  while (read < count) {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    std::size_t end = at;
    while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
    // read is both the count so far and the index of the next word. A refused word is not counted,
    // so the entries before it stay filled and those from it on are left untouched.
    if (end == at || !take(text.substr(at, end - at), read)) break;
    ++read;
    at = end;
  }
  return read;
}

}  // namespace

// Every field through the one number parser: no hexadecimal, no "nan" or
// "inf" in a table.
int ReadNumbers(std::string_view text, double* destination, int count) {
  return TakeWords(text, count, [&](std::string_view word, int i) {
    return ParseWholeNumber(word, destination[i]) == number_fault::kNone;
  });
}

int ReadIntegers(std::string_view text, int* destination, int count) {
  return TakeWords(text, count, [&](std::string_view word, int i) {
    long long value = 0;
    if (ParseWholeInteger(word, INT_MIN, INT_MAX, value) != number_fault::kNone) return false;
    destination[i] = static_cast<int>(value);
    return true;
  });
}

std::string NumberFaultText(number_fault fault, bool integer, long long low, long long high) {
  switch (fault) {
    case number_fault::kNone: return "";
    case number_fault::kNotANumber: return integer ? "is not a whole number" : "is not a number";
    case number_fault::kNotFinite: return "is no finite number";
    case number_fault::kHexadecimal: return "is a hexadecimal number (write it in decimals)";
    case number_fault::kOutOfRange:
      return integer ? "lies outside " + std::to_string(low) + " to " + std::to_string(high)
                     : "lies beyond the range of a number";
  }
  return "";
}

// --- positional lines -------------------------------------------------------------------

bool ReadWordLine(std::FILE* file, control_line& line) {
  line.words.clear();
  line.word_at.clear();
  for (;;) {
    // Taken anew for each line before it is read, so blank lines passed over do not count, and it
    // points at the line's first character even when that is a blank.
    line.offset = file ? std::ftell(file) : -1;
    if (!file || !ReadControlLine(file, line.text)) {
      line.text.clear();
      line.offset = -1;
      return false;
    }
    const std::string_view text = line.text;
    // Quotes have no meaning here, unlike in ReadControlWord: "my rain.txt" becomes two words.
    // words and word_at grow together, so equal indices belong to the same word.
    for (std::size_t at = 0; at < text.size();) {
      if (std::isspace(static_cast<unsigned char>(text[at]))) {
        ++at;
        continue;
      }
      std::size_t end = at;
      while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
      line.words.emplace_back(text.substr(at, end - at));
      line.word_at.push_back(at);
      at = end;
    }
    if (!line.words.empty()) return true;
  }
}

bool IsSectionLine(const control_line& line) {
  return !line.words.empty() && line.words.front().front() == '[';
}

bool IsNumberWord(std::string_view word) {
  double value = 0;
  return ParseWholeNumber(word, value) != number_fault::kNotANumber;
}

word_shape ShapeOfWord(std::string_view word, double& value) {
  if (ParseWholeNumber(word, value) == number_fault::kNone) return word_shape::kNumber;
  // What still reads wholly as a number at this point is one of a refused kind, such as "nan",
  // "1e400" or "0x10".
  if (IsNumberWord(word)) return word_shape::kSlip;
  // Begun as a number: a sign or none, then a digit, or a point and a digit.
  std::string_view digits = word;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  const std::string_view lead = !digits.empty() && digits.front() == '.' ? digits.substr(1) : digits;
  if (lead.empty() || !std::isdigit(static_cast<unsigned char>(lead.front()))) return word_shape::kText;
  // "0xg" is no 0 with a unit behind it.
  if (digits.size() > 1 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
    return word_shape::kSlip;
  const std::string copy(word);
  char* end = nullptr;
  // "598m" gives 598 and the rest "m"; "3792,57" stops at the comma, and its rest ",57" is not all
  // letters, which makes it a slip. The rest points into copy, which must outlive it.
  const double leading = std::strtod(copy.c_str(), &end);
  // Letters behind the number are a unit or a word; an 'e' there is an
  // exponent without its digits.
  const std::string_view rest(end);
  const bool letters =
      !rest.empty() && rest.front() != 'e' && rest.front() != 'E' &&
      std::all_of(rest.begin(), rest.end(),
                  [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; });
  // "1e400m" has letters behind it but no finite number, so it is a slip too. For slips and plain
  // text value stays as the caller left it.
  if (!letters || !std::isfinite(leading)) return word_shape::kSlip;
  value = leading;
  return word_shape::kWithUnit;
}

// --- key lines -----------------------------------------------------------------------

std::vector<key_line> ReadKeyLines(std::FILE* file) {
  // The lines "a = 1", "[b]", "c = 2" and a blank one give three entries, the last two with own
  // false. With a blank line before "[b]" only the first is given, and the file is set back to the
  // start of "[b]".
  std::vector<key_line> lines;
  bool blank_seen = false;  // a blank line among the own lines
  bool own = true;
  std::string text;
  for (long at = std::ftell(file); ReadControlLine(file, text); at = std::ftell(file)) {
    if (text.find_first_not_of(" \t\r\v\f") == std::string::npos) {
      if (!own) break;  // the following section's lines end at its first blank line
      blank_seen = true;
      continue;
    }
    const std::size_t begin = text.find_first_not_of(" \t");
    if (text[begin] == '[') {
      if (own && blank_seen) {
        // Not read: the section line stays for whoever looks for it.
        std::fseek(file, at, SEEK_SET);
        break;
      }
      own = false;
    }
    lines.push_back({text.substr(begin), at, own});
  }
  std::clearerr(file);
  return lines;
}

// --- block items ------------------------------------------------------------------------

std::size_t FindItemValue(std::string_view text, std::string_view key, bool last) {
  std::size_t found = std::string_view::npos;
  if (key.empty()) return found;
  for (std::size_t at = text.find(key); at != std::string_view::npos;
       at = text.find(key, at + 1)) {
    // Refuses the "LAI" at the end of "max_LAI"; the one that begins "LAI_scale" fails at the test
    // for "=" below. The search then resumes one character further on.
    if (at > 0 && IsWordChar(text[at - 1])) continue;
    std::size_t p = at + key.size();
    while (p < text.size() && IsBlank(text[p])) ++p;
    if (p >= text.size() || text[p] != '=') continue;
    found = p + 1;
    if (!last) break;
  }
  return found;
}

int CountItems(std::string_view text, std::string_view key) {
  int count = 0;
  // Each search starts behind the "=" of the item found before.
  for (std::size_t offset = 0;; ++count) {
    const std::size_t found = FindItemValue(text.substr(offset), key, false);
    if (found == std::string_view::npos) return count;
    // found is relative to offset and lies behind at least the key and its "=", so the loop
    // advances and ends. Cutting the text there hides only the "=", no word character, from
    // FindItemValue's check of what precedes a key.
    offset += found;
  }
}

bool ItemValue(std::string_view text, std::string_view key, bool last, std::string& value) {
  const std::size_t from = FindItemValue(text, key, last);
  if (from == std::string_view::npos) return false;
  const std::size_t to = text.find(';', from);
  // Blanks behind the "=" and before the ";" stay in the value; ParseWholeInteger and
  // ParseWholeNumber trim them. When there is no item, value is left untouched.
  value = std::string(text.substr(from, to == std::string_view::npos ? std::string_view::npos
                                                                       : to - from));
  return true;
}

int WarnAboutUnknownKeys(diagnostics_log& diag, const block_place& place,
                         std::string_view entry_text,
                         const std::function<bool(std::string_view)>& known) {
  std::size_t begin = entry_text.find('{');
  begin = begin == std::string_view::npos ? 0 : begin + 1;
  std::size_t end = entry_text.find('}', begin);
  if (end == std::string_view::npos) end = entry_text.size();

  std::vector<std::string> seen;
  int warnings = 0;
  long first_line = -1;  // counted at the first warning
  std::size_t piece_begin = begin;
  while (piece_begin < end) {
    std::size_t piece_end = entry_text.find(';', piece_begin);
    // A ';' behind the closing brace is no part of this block, so the piece ends at the brace; the
    // same line covers a last item without its ';'.
    if (piece_end == std::string_view::npos || piece_end > end) piece_end = end;
    const std::string_view piece = entry_text.substr(piece_begin, piece_end - piece_begin);
    const std::string_view text = Trim(piece);
    if (!text.empty()) {
      // text is a view into entry_text, because Trim only narrows a view, so the pointer
      // difference is the offset of the item's first character that is no blank. A copy would
      // break this.
      const std::size_t at = static_cast<std::size_t>(text.data() - entry_text.data());
      const std::size_t equals = text.find('=');
      const std::string key(Trim(text.substr(0, equals)));
      std::string problem;
      // The first problem that fits is the only one reported for an item: an unknown key given
      // twice is called unknown both times.
      if (equals == std::string_view::npos)
        problem = "text \"" + std::string(text) + "\" is no item of the form key = value;";
      else if (!known(key))
        problem = "unknown key \"" + key + "\" is ignored";
      else if (std::find(seen.begin(), seen.end(), key) != seen.end())
        problem = "key \"" + key + "\" is given more than once";
      // Remembered only after the check above, since a key would otherwise find itself and count
      // as given twice.
      seen.push_back(key);
      if (!problem.empty()) {
        if (first_line < 0) first_line = ControlLineAt(place.stream, place.offset);
        long line = first_line;
        if (line > 0)
          for (std::size_t i = 0; i < at; ++i)
            if (entry_text[i] == '\n') ++line;
        diag << "WARNING: " << ControlLineName(place.file, line) << ", section " << place.section
             << ", " << place.entry << ": " << problem << kEndEntry;
        ++warnings;
      }
    }
    piece_begin = piece_end + 1;
  }
  return warnings;
}

}  // namespace tavro
