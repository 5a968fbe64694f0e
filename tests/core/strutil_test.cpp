/*
 * Pins the results of text helpers for splitting, searching, cutting in place and writing shares
 * as percentages. The table tests walk local arrays of cases, and their EXPECT checks let later
 * rows run after a failure. Tokenize appends to the vector and CutSubstring changes the buffer it
 * is given, so each row starts with a fresh one.
 */
#include "core/strutil.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tavro {
namespace {

const std::string kBlankSet = "\t ;,";

TEST(Tokenize, Table) {
  using V = std::vector<std::string>;
  const struct {
    const char* name;
    std::string text, delimiters;
    V tokens;
  } cases[] = {
      {"runs of delimiters", "1 2,,3;", kBlankSet, {"1", "2", "3"}},
      {"only delimiters", " ;,\t ", kBlankSet, {}},
      {"empty", "", kBlankSet, {}},
      {"quoted keeps blanks", "a b \"c d\" e", kBlankSet, {"a", "b", "\"c d\"", "e"}},
      {"escaped quote stays inside", R"("a\" b" c)", kBlankSet, {R"("a\" b")", "c"}},
      {"double backslash closes", R"("a\\" b)", kBlankSet, {R"("a\\")", "b"}},
      {"letter after quote is eaten", "\"q\"xy z", kBlankSet, {"\"q\"", "y", "z"}},
      {"unclosed quote runs to end", "a \"b c", kBlankSet, {"a", "\"b c"}},
      {"comma set keeps blanks", "a b,c;d", ",;", {"a b", "c", "d"}},
      {"quote is a delimiter", "a\"b", "\"", {"a", "b"}},
  };
  for (const auto& c : cases) {
    V tokens;
    EXPECT_EQ(Tokenize(c.text, c.delimiters, tokens), static_cast<int>(c.tokens.size())) << c.name;
    EXPECT_EQ(tokens, c.tokens) << c.name;
  }
}

TEST(Tokenize, AppendsAndCountsExistingEntries) {
  std::vector<std::string> tokens{"x"};
  // The result is the vector's new size, not the number added: one old entry plus two.
  EXPECT_EQ(Tokenize("a b", kBlankSet, tokens), 3);
  EXPECT_EQ(Tokenize("", kBlankSet, tokens), 3);
}

TEST(FindSubstring, Table) {
  EXPECT_EQ(FindSubstring("abc", "c"), 2);
  EXPECT_EQ(FindSubstring("abc", "a"), 0);
  // A miss gives 0, just as a match at the start does.
  EXPECT_EQ(FindSubstring("abc", "x"), 0);
  EXPECT_EQ(FindSubstring("key = 5", "="), 4);
}

TEST(CutSubstring, Table) {
  // length counts the characters kept after the first: 1, 2 keeps indexes 1 to 3. A negative start
  // or length leaves the text whole.
  const struct {
    const char* text;
    int start, length;
    const char* kept;
  } cases[] = {
      {"abcdef", 1, 2, "bcd"}, {"abcdef", 0, 0, "a"},     {"abcdef", 0, -1, "abcdef"},
      {"abcdef", -1, 2, "abcdef"}, {"abcdef", 4, 100, "ef"}, {"abcdef", 6, 3, ""},
      {"abcdef", 50, 3, ""},
  };
  for (const auto& c : cases) {
    char buffer[16];
    std::strcpy(buffer, c.text);
    EXPECT_STREQ(CutSubstring(buffer, c.start, c.length), c.kept)
        << c.text << " " << c.start << " " << c.length;
  }
}

TEST(CutSubstring, NeverWritesPastTheBuffer) {
  // A guard byte right after the terminator must survive any length asked.
  for (int length : {0, 5, 1199, 1200, 100000, 2147483647}) {
    // The terminator is at index 5. With the largest length, start + length would overflow an int.
    char buffer[8] = {'a', 'b', 'c', 'd', 'e', '\0', 'G', 'G'};
    CutSubstring(buffer, 1, length);
    EXPECT_EQ(buffer[6], 'G') << length;
    EXPECT_EQ(buffer[7], 'G') << length;
  }
  std::string longer(3000, 'x');
  // Asks for all 3000 characters, but the result is capped at 1199.
  CutSubstring(longer.data(), 0, 2999);
  EXPECT_EQ(std::strlen(longer.c_str()), 1199u);
}

// Shares for messages: two significant digits, and never "0" for some or
// "100" for not all, however small the difference (hand-computed).
TEST(PercentText, Table) {
  // Two digits would round 99.997 to 100, so more are kept.
  const struct {
    long long part, whole;
    const char* text;
  } cases[] = {
      {0, 10, "0"},
      {3172, 145400000, "0.0022"},  // 0.0021816 %
      {1, 25000, "0.004"},
      {5, 1000, "0.5"},
      {1, 15, "6.7"},
      {1, 3, "33"},
      {1, 2, "50"},
      {30, 30, "100"},
      {99997, 100000, "99.997"},  // not "100"
      {999999999999, 1000000000000, "99.9999999999"},
      {1, 1000000000000000000, "0.0000000000000001"},
      {1, 0, "0"},
      {-1, 10, "0"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PercentText(c.part, c.whole), c.text) << c.part << " of " << c.whole;
}

}  // namespace
}  // namespace tavro
