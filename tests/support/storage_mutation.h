// Spoiled copies of a storage content file, for the tests of the section
// readers: one word of a line replaced by a value the state cannot hold, or
// the file cut inside a line. Each case knows the line and the word that the
// reader's FATAL entry must name.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/ctlread.h"
#include "support/diag_capture.h"

namespace tavro::test {

struct storage_mutation {
  std::string name;   // what was done, for the failure message
  std::string text;   // the whole spoiled file
  long line = 0;      // 1-based line the FATAL entry names
  std::string value;  // the word it quotes; empty for a cut file
};

// 1-based number of the first line of text that contains fragment (0: none).
inline long LineOf(const std::string& text, const std::string& fragment) {
  std::istringstream in(text);
  long n = 0;
  for (std::string line; std::getline(in, line);) {
    ++n;
    if (line.find(fragment) != std::string::npos) return n;
  }
  return 0;
}

// Words that no stored number may be: not finite, not a number, beyond a
// double; "-1" too where the value cannot be negative. Hexadecimal numbers
// join once the control-file number parser, which the readers share, refuses
// them.
inline std::vector<std::string> RefusedNumbers(bool negative_refused) {
  std::vector<std::string> words = {"inf", "-inf", "nan", "1e400", "0.5x"};
  if (negative_refused) words.push_back("-1");
  double ignored = 0;
  if (ParseWholeNumber("0x1p-2", ignored) != number_fault::kNone) words.push_back("0x1p-2");
  return words;
}

// Words that no stored count may be: beyond an int, not whole, hexadecimal.
inline std::vector<std::string> RefusedCounts() { return {"99999999999", "2.5", "0x2", "inf"}; }

// Copies of text with word `word` (0-based, whitespace-separated) of line
// `line` (1-based) replaced by each of replacements.
inline std::vector<storage_mutation> SpoilWord(const std::string& text, long line, int word,
                                               const std::vector<std::string>& replacements) {
  std::vector<storage_mutation> cases;
  std::size_t begin = 0;
  for (long n = 1; n < line && begin != std::string::npos; ++n) {
    begin = text.find('\n', begin);
    if (begin != std::string::npos) ++begin;
  }
  EXPECT_NE(begin, std::string::npos) << "no line " << line;
  if (begin == std::string::npos) return cases;
  std::size_t p = begin;
  for (int w = 0;; ++w) {
    while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
    const std::size_t end = text.find_first_of(" \t\n", p);
    if (p >= text.size() || text[p] == '\n') {
      ADD_FAILURE() << "line " << line << " has no word " << word;
      return cases;
    }
    if (w == word) {
      for (const std::string& r : replacements) {
        storage_mutation m;
        m.name = "\"" + r + "\" for \"" + text.substr(p, end - p) + "\" in line " +
                 std::to_string(line);
        m.text = text.substr(0, p) + r + text.substr(end);
        m.line = line;
        m.value = r;
        cases.push_back(m);
      }
      return cases;
    }
    p = end;
  }
}

// text cut after the first `words` words of line `line`: the reader meets
// the end of the file where a value should stand.
inline storage_mutation CutInside(const std::string& text, long line, int words) {
  std::size_t p = 0;
  for (long n = 1; n < line; ++n) p = text.find('\n', p) + 1;
  for (int w = 0; w < words; ++w) {
    while (text[p] == ' ' || text[p] == '\t') ++p;
    p = text.find_first_of(" \t\n", p);
  }
  storage_mutation m;
  m.name = "cut after " + std::to_string(words) + " words of line " + std::to_string(line);
  m.text = text.substr(0, p);
  m.line = line;
  return m;
}

// The reader refused the case: a FATAL entry that names the file (path as
// the reader opened it), the section, the line and the value.
inline ::testing::AssertionResult NamesThePlace(const diag_capture& cap, const std::string& path,
                                                const std::string& section,
                                                const storage_mutation& m) {
  const std::string place = "storage content file " + path + ", section [" + section + "], line " +
                            std::to_string(m.line) + ": ";
  for (const diag_entry& e : cap.Find(kFatal, place)) {
    const bool quotes = m.value.empty()
                            ? e.text.find(EscapeXmlText("is missing")) != std::string::npos
                            : e.text.find(EscapeXmlText("\"" + m.value + "\"")) != std::string::npos;
    if (quotes) return ::testing::AssertionSuccess();
  }
  ::testing::AssertionResult failure = ::testing::AssertionFailure();
  failure << "no FATAL entry \"" << place << "...\" quoting \"" << m.value << "\" (" << m.name
          << "); the last FATAL entry:\n";
  const std::vector<diag_entry> fatal = cap.Find(kFatal, "");
  failure << (fatal.empty() ? std::string("(none)") : fatal.back().text);
  return failure;
}

}  // namespace tavro::test
