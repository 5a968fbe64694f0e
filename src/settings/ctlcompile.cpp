// Control-file compilation (see ctlcompile.h).
#include "settings/ctlcompile.h"

#include <cstdlib>
#include <fstream>
#include <istream>
#include <map>
#include <sstream>
#include <string_view>

#include "core/gridfile.h"
#include "core/ctlread.h"
#include "core/diaglog.h"
#include "core/errcodes.h"

namespace tavro {

namespace {

// A value that expands into its own name would otherwise never finish.
constexpr long kMaxReplacementsPerText = 100000;

const std::string kRule(59, '-');

// One line as read, with a line end ('\n') when it has one; false at the
// end of the file. The last line counts even without a line end. "\r\n"
// and a lone '\r' (an editor of the old Mac convention) end a line as '\n'
// does: read as one long line, a file of CR line ends would show its first
// section only. In a file whose lines end with LF (cr_lines false), a lone
// '\r' behind a '#' stays in the line: the comment runs on to the line end,
// as a text reader of that file reads it; comment_cr gets its position
// (npos when there is none).
bool ReadRawLine(std::istream& in, std::string& line, bool cr_lines, std::size_t& comment_cr) {
  line.clear();
  comment_cr = std::string::npos;
  std::streambuf& buffer = *in.rdbuf();
  using traits = std::char_traits<char>;
  int ch = buffer.sbumpc();
  if (ch == traits::eof()) return false;
  for (; ch != traits::eof(); ch = buffer.sbumpc()) {
    if (ch == '\r') {
      if (buffer.sgetc() == '\n') {
        buffer.sbumpc();
        ch = '\n';
      } else if (!cr_lines && line.find('#') != std::string::npos) {
        if (comment_cr == std::string::npos) comment_cr = line.size();
      } else {
        ch = '\n';
      }
    }
    if (ch == '\n') {
      line += '\n';
      return true;
    }
    line.push_back(static_cast<char>(ch));
  }
  return true;
}

// Whether the lines of the file end with a lone CR (the old Mac
// convention): more of them than of LF ends. The stream is left at its end.
bool EndsLinesWithCr(std::istream& in) {
  std::streambuf& buffer = *in.rdbuf();
  using traits = std::char_traits<char>;
  long lone_cr = 0;
  long lf = 0;
  for (int ch = buffer.sbumpc(); ch != traits::eof(); ch = buffer.sbumpc()) {
    if (ch == '\n') ++lf;
    if (ch == '\r' && buffer.sgetc() != '\n') ++lone_cr;
  }
  return lone_cr > lf;
}

// What the first bytes of a control file say of its encoding.
enum class text_start { kPlain, kUtf8Mark, kUtf16 };

// A UTF-8 byte-order mark (EF BB BF, which some editors put first) would
// stick to the first word and hide the first section; it is passed over.
// UTF-16 (its byte-order mark, or a zero byte among the first characters
// of ASCII text) cannot be read as the one-byte text the sections are.
text_start ReadTextStart(std::istream& in) {
  char head[4] = {};
  in.read(head, sizeof head);
  const std::streamsize n = in.gcount();
  in.clear();
  in.seekg(0);
  const auto byte = [&](int i) { return static_cast<unsigned char>(head[i]); };
  if (TextStart(reinterpret_cast<const unsigned char*>(head), static_cast<std::size_t>(n)) > 0)
    return text_start::kUtf8Mark;
  if (n >= 2 && ((byte(0) == 0xFF && byte(1) == 0xFE) || (byte(0) == 0xFE && byte(1) == 0xFF)))
    return text_start::kUtf16;
  for (std::streamsize i = 0; i < n; ++i)
    if (head[i] == '\0') return text_start::kUtf16;
  return text_start::kPlain;
}

// Places the stream at the start of the text, behind a UTF-8 mark.
void SeekTextStart(std::istream& in, text_start start) {
  in.clear();
  in.seekg(start == text_start::kUtf8Mark ? 3 : 0);
}

// The first four whitespace-separated words of a definition line: keyword,
// name, separator and value; missing words stay empty.
void SplitDefinition(const std::string& line, std::string words[4]) {
  std::istringstream in(line);
  for (int i = 0; i < 4; ++i)
    if (!(in >> words[i])) break;
}

// The line ends at the first '#'. A blank just before it gives way to the
// line end, as it always has; any other character is the value's own and
// stays: "2010#c" is the year 2010, not 201. A value word ends before its
// '#' without a line end, which would split every line that uses it.
void CutComment(std::string& text, bool is_value_word) {
  const std::size_t hash = text.find('#');
  if (hash == std::string::npos) return;
  if (hash == 0) {
    if (!is_value_word) text.clear();
    return;
  }
  text.resize(hash);
  if (is_value_word) return;
  if (text.back() == ' ' || text.back() == '\t')
    text.back() = '\n';
  else
    text.push_back('\n');
}

// A value the collision check leaves alone: special floating-point words,
// or the whole value one number (an empty value counts as one).
bool IsNumericValue(const std::string& value) {
  for (const char* word : {"inf", "nan", "INF", "NAN", "Inf", "Nan"})
    if (value.find(word) != std::string::npos) return true;
  char* end = nullptr;
  std::strtod(value.c_str(), &end);
  return *end == '\0';
}

void ReportCollisions(diagnostics_log& diag, const control_symbols& symbols) {
  const std::size_t n = symbols.names.size();
  const std::string& value = symbols.values[n - 1];
  if (n == 1 || IsNumericValue(value)) return;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    if (symbols.values[i] != value) continue;
    diag << "INFO: \n------------------------ WARNING --------------------------"
         << "\npossible error in control file!\n"
         << "content of symbol " << symbols.names[i] << " is the same as symbol "
         << symbols.names[n - 1] << ", \n (which is: " << value << ").\n"
         << "this may lead to collusions!"
         << "\n-----------------------------------------------------------\n"
         << kEndEntry;
  }
}

// A name defined again keeps its first value; say so once per repetition.
void ReportRedefinition(diagnostics_log& diag, const std::string& path,
                        const control_symbols& symbols) {
  const std::size_t n = symbols.names.size();
  const std::string& name = symbols.names[n - 1];
  if (name.empty()) return;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    if (symbols.names[i] != name) continue;
    diag << "WARNING: symbol " << name << " in control file " << path << " is defined again at line "
         << symbols.lines[n - 1] << "; the first definition at line " << symbols.lines[i]
         << " is used" << kEndEntry;
    return;
  }
}

// Some editors break a line at a lone CR, others show it within the line:
// text behind one in a comment may be meant as a line of its own.
void WarnCommentCr(diagnostics_log& diag, const std::string& path, long line_number,
                   const std::string& line, std::size_t cr) {
  std::string behind = line.substr(cr + 1);
  if (!behind.empty() && behind.back() == '\n') behind.pop_back();
  if (behind.find_first_not_of(" \t\r\v\f") == std::string::npos) return;
  diag << "WARNING: control file " << path << ", line " << line_number
       << ": a carriage return (CR) stands within the comment of this line; the file's lines "
          "end with LF, so the comment runs on to the line's end, and the text behind the CR, \""
       << ReadableText(behind.substr(0, 80)) << (behind.size() > 80 ? "..." : "")
       << "\", is part of it and not read (an editor that breaks lines at a CR shows it as a "
          "line of its own: to have it read, end the line there with LF)"
       << kEndEntry;
}

[[noreturn]] void Fatal(diagnostics_log& diag, const std::string& what, const std::string& name,
                        int code) {
  diag << "FATAL: " << what << name << kEndEntry;
  throw code;
}

}  // namespace

std::string CompiledControlFileName(const std::string& control_path, int process_number) {
  return control_path + "_" + std::to_string(process_number) + ".$$$";
}

std::string& SubstituteSymbols(diagnostics_log& diag, std::string& text, long line_number,
                               const control_symbols& symbols, std::size_t usable,
                               bool is_value_word) {
  CutComment(text, is_value_word);
  if (text.find("$set") != std::string::npos) return text;

  long replacements = 0;
  for (std::size_t dollar = text.find('$'); dollar != std::string::npos; dollar = text.find('$')) {
    std::size_t end = dollar;
    while (end < text.size() && !IsBlank(text[end])) ++end;
    std::string_view word(text.data() + dollar, end - dollar);
    word = word.substr(0, word.find("//"));
    word = word.substr(0, word.find(';'));

    std::size_t found = usable;
    for (std::size_t i = 0; i < usable; ++i)
      if (symbols.names[i] == word) {
        found = i;
        break;
      }
    if (found == usable) {
      diag << "FATAL: \n" << kRule << "\npossible error in control file!\n"
           << "undefined symbol at line " << line_number << ":\n"
           << text << "\n\n" << kRule << "\n" << kEndEntry;
      throw kErrControlFile;
    }
    if (++replacements > kMaxReplacementsPerText) {
      diag << "FATAL: \n" << kRule << "\nerror in control file!\n"
           << "the symbols at line " << line_number << " expand into themselves without end:\n"
           << text.substr(0, 300) << "\n\n" << kRule << "\n" << kEndEntry;
      throw kErrControlFile;
    }
    text.replace(dollar, symbols.names[found].size(), symbols.values[found]);
  }

  for (std::size_t join = text.find("//"); join != std::string::npos; join = text.find("//"))
    text.erase(join, 2);
  return text;
}

std::string CompileControlFile(diagnostics_log& diag, const std::string& source_path,
                               int process_number) {
  diag << "compiling symbols in control file " << source_path << kEndEntry;
  const std::string compiled = CompiledControlFileName(source_path, process_number);

  // A directory opens as a stream that reads nothing: refused by name.
  if (IsDirectoryPath(source_path))
    Fatal(diag, "error opening ", source_path + InputOpenFailure(source_path), kErrFileNotOpened);
  std::ifstream source(source_path, std::ios::binary);
  if (!source.is_open())
    Fatal(diag, "error opening ", source_path + InputOpenFailure(source_path), kErrFileNotOpened);

  const text_start start = ReadTextStart(source);
  if (start == text_start::kUtf16)
    Fatal(diag, "error reading ",
          source_path + ": it is UTF-16 text (its first bytes are a UTF-16 byte-order mark or "
                        "hold a zero byte); save it as UTF-8 or ASCII",
          kErrFileNotOpened);
  SeekTextStart(source, start);
  const bool cr_lines = EndsLinesWithCr(source);
  SeekTextStart(source, start);

  // Pass 1: the definitions. A value may use symbols of earlier lines only.
  control_symbols symbols;
  std::string line;
  std::size_t comment_cr = std::string::npos;
  long line_number = 0;
  while (ReadRawLine(source, line, cr_lines, comment_cr)) {
    ++line_number;
    if (line.empty() || line[0] == '#') continue;
    if (line.find("$set") == std::string::npos) continue;
    std::string words[4];
    SplitDefinition(line, words);
    symbols.names.push_back(words[1]);
    symbols.values.push_back(words[3]);
    symbols.lines.push_back(line_number);
    const std::size_t earlier = symbols.names.size() - 1;
    SubstituteSymbols(diag, symbols.values.back(), line_number, symbols, earlier, true);
    ReportCollisions(diag, symbols);
    ReportRedefinition(diag, source_path, symbols);
  }

  SeekTextStart(source, start);
  if (!source) Fatal(diag, "error rewinding ", source_path, kErrFileNotOpened);

  std::ofstream out(compiled, std::ios::binary | std::ios::trunc);
  if (!out.is_open()) Fatal(diag, "error opening ", compiled, kErrFileNotOpened);

  // Pass 2: the copy. Every line may use every symbol of the file. Each
  // source line gives one compiled line or none; the map lets messages about
  // the compiled file name the source line too.
  std::vector<long> source_lines;
  std::map<std::string, long, std::less<>> section_lines;  // section word -> its first line
  int repeated_sections = 0;
  line_number = 0;
  while (ReadRawLine(source, line, cr_lines, comment_cr)) {
    ++line_number;
    if (comment_cr != std::string::npos) WarnCommentCr(diag, source_path, line_number, line, comment_cr);
    SubstituteSymbols(diag, line, line_number, symbols, symbols.names.size());
    if (!line.empty() && line[0] == '$') continue;  // a definition line
    out << line;
    if (!line.empty()) source_lines.push_back(line_number);
    // Every reader finds its section by its first line; a second copy would
    // be read by none, whatever it says.
    const std::string_view section = SectionWordOf(line);
    if (section.empty()) continue;
    const auto [first, inserted] = section_lines.emplace(std::string(section), line_number);
    if (inserted) continue;
    diag << "FATAL: control file " << source_path << ": the section " << std::string(section)
         << " is given twice, at line " << first->second << " and at line " << line_number
         << "; only the first would be read: give each section once" << kEndEntry;
    ++repeated_sections;
  }
  RememberSourceLines(compiled, source_path, std::move(source_lines));

  source.clear();  // the end of the file set the fail bit
  source.close();
  if (source.fail()) Fatal(diag, "error closing ", source_path, kErrFileNotClosed);
  out.close();
  if (out.fail()) Fatal(diag, "error closing ", compiled, kErrFileNotClosed);
  if (repeated_sections > 0) throw kErrControlFile;
  return compiled;
}

}  // namespace tavro
