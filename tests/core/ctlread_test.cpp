// The control-file reader: lines, words, whole numbers, block items and the
// unknown-key check.
#include "core/ctlread.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "core/diaglog.h"
#include "support/diag_capture.h"
#include "support/test_support.h"

namespace tavro {
namespace {

TEST(ctlread, WholeLinesOfAnyLength) {
  test::scratch_dir dir;
  const std::string long_line(5000, 'x');
  test::WriteFile(dir / "lines.txt", long_line + "\nsecond\r\n\nlast");
  std::FILE* file = std::fopen((dir / "lines.txt").c_str(), "r");
  ASSERT_NE(file, nullptr);
  std::vector<std::string> lines;
  for (std::string line; ReadControlLine(file, line);) lines.push_back(line);
  std::fclose(file);
  EXPECT_EQ(lines, (std::vector<std::string>{long_line, "second", "", "last"}));
}

// Words carry their offsets, offsets their lines, and a section is found by
// its first word only.
TEST(ctlread, WordsLinesAndSections) {
  test::scratch_dir dir;
  test::WriteFile(dir / "c.txt", "[a] x\n  12 free text\n\n[b]\n  word2\n[c]");
  std::FILE* file = std::fopen((dir / "c.txt").c_str(), "r");
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(FindControlSection(file, "[a]"));
  long offset = -1;
  EXPECT_EQ(ReadControlWord(file, &offset), "12");
  EXPECT_EQ(ControlLineAt(file, offset), 2);
  EXPECT_EQ(ControlLineText(file, 2), "  12 free text");
  std::string rest;
  ReadRestOfLine(file, rest);
  EXPECT_EQ(rest, " free text\n");
  ASSERT_TRUE(FindControlSection(file, "[b]"));
  EXPECT_EQ(ReadControlWord(file, &offset), "word2");
  EXPECT_EQ(ControlLineAt(file, offset), 5);
  EXPECT_FALSE(FindControlSection(file, "x"));      // not a first word
  EXPECT_FALSE(FindControlSection(file, "[c]"));    // last line without a line end
  EXPECT_EQ(ReadControlWord(file, &offset), "");    // at the end
  EXPECT_EQ(offset, -1);
  std::fclose(file);
  EXPECT_EQ(FirstWord("  \tab c"), "ab");
}

// A section that is not found is looked for among the section lines that
// come near it: the nearest is named, and names that differ in their
// numbers are other sections, not slips ("[rule_2]" is no "[rule_1]").
TEST(ctlread, NearSectionLinesAreNamed) {
  test::scratch_dir dir;
  const struct {
    const char* name;
    std::string text;
    std::string sought;
    std::string hint;  // behind "; control file C, line "
  } cases[] = {
      {"case before a slip", "[spin_up]\n[SPINUP]\n", "[SpinUp]", "2 holds \"[SPINUP]\""},
      {"one slip in a short name", "[spinp]\n", "[SpinUp]", "1 holds \"[spinp]\""},
      {"two slips in a short name", "[spnp]\n", "[SpinUp]", ""},
      {"two slips in a long name", "[modle-time]\n", "[model_time]", "1 holds \"[modle-time]\""},
      {"other numbers", "[abstraction_rule_reservoir_2]\n", "[abstraction_rule_reservoir_1]", ""},
      {"numbers alike", "[abstraction_rule_resevoir_1]\n", "[abstraction_rule_reservoir_1]",
       "1 holds \"[abstraction_rule_resevoir_1]\""},
      {"no bracket", "model_time\n", "[model_time]", ""},
      {"a mark before the bracket", "x\n\xEF\xBB\xBF[model_time]\n", "[model_time]",
       "2 holds \"<U+FEFF>[model_time]\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::WriteFile(dir / "c.txt", c.text);
    std::FILE* file = std::fopen((dir / "c.txt").c_str(), "r");
    ASSERT_NE(file, nullptr);
    const std::string hint = NearSectionHint(file, "c.txt", c.sought);
    std::fclose(file);
    if (c.hint.empty()) {
      EXPECT_EQ(hint, "");
    } else {
      EXPECT_EQ(hint, "; control file c.txt, line " + c.hint +
                          ": section names are matched exactly, as " + c.sought);
    }
  }
}

// Bytes a message cannot show as they are get a name a user can look up.
TEST(ctlread, ReadableTextNamesInvisibleCharacters) {
  EXPECT_EQ(ReadableText("[a_b] 1.5"), "[a_b] 1.5");
  EXPECT_EQ(ReadableText("\xEF\xBB\xBF[a]"), "<U+FEFF>[a]");
  EXPECT_EQ(ReadableText("a\xC2\xA0" "b"), "a<U+00A0>b");
  EXPECT_EQ(ReadableText("\xE2\x80\x8B"), "<U+200B>");
  EXPECT_EQ(ReadableText("\xF0\x9F\x98\x80"), "<U+1F600>");
  EXPECT_EQ(ReadableText("a\xA0" "b"), "a\\xA0b");        // Latin-1: no UTF-8 sequence
  EXPECT_EQ(ReadableText("\xC2"), "\\xC2");           // a sequence cut short
  EXPECT_EQ(ReadableText("a\tb\x01"), "a\\x09b\\x01");  // control characters
}

// A file name with blanks stands in double quotes: the word runs to the
// closing quote (or the end of its line) and comes without the quotes.
TEST(ctlread, QuotedWordsKeepTheirBlanks) {
  test::scratch_dir dir;
  test::WriteFile(dir / "q.txt",
                  "\"my rain.txt\"  station file\n\"open end.txt\n  plain.txt rest\n\"\" empty\n");
  std::FILE* file = std::fopen((dir / "q.txt").c_str(), "r");
  ASSERT_NE(file, nullptr);
  long offset = -1;
  EXPECT_EQ(ReadControlWord(file, &offset), "my rain.txt");
  EXPECT_EQ(offset, 0);
  std::string rest;
  ReadRestOfLine(file, rest);
  EXPECT_EQ(rest, "  station file\n");
  EXPECT_EQ(ReadControlWord(file), "open end.txt");  // no closing quote: the line's end
  ReadRestOfLine(file, rest);
  EXPECT_EQ(ReadControlWord(file, &offset), "plain.txt");
  EXPECT_EQ(ControlLineAt(file, offset), 3);
  ReadRestOfLine(file, rest);
  EXPECT_EQ(ReadControlWord(file), "");  // "" names nothing
  std::fclose(file);

  const struct {
    const char* text;
    const char* word;
    std::size_t end;
  } cases[] = {
      {"  \"my dem.asc\"  dem", "my dem.asc", 14},
      {"\"a b\"", "a b", 5},
      {"\"unclosed name", "unclosed name", 14},
      {" plain rest", "plain", 6},
      {"", "", 0},
  };
  for (const auto& c : cases) {
    std::size_t end = 99;
    EXPECT_EQ(FirstWord(c.text, end), c.word) << c.text;
    EXPECT_EQ(end, c.end) << c.text;
    EXPECT_EQ(FirstWord(c.text), c.word) << c.text;
  }
}

// A positional line is the next line that holds a word, split into words
// that know where they stand.
TEST(ctlread, WordLinesPassOverBlankLines) {
  test::scratch_dir dir;
  test::WriteFile(dir / "c.txt", "\n  \t\n 2 2\tkelsqd, h\r\n[next]\nlast");
  std::FILE* file = std::fopen((dir / "c.txt").c_str(), "r");
  ASSERT_NE(file, nullptr);
  control_line line;
  ASSERT_TRUE(ReadWordLine(file, line));
  EXPECT_EQ(line.text, " 2 2\tkelsqd, h");
  EXPECT_EQ(line.words, (std::vector<std::string>{"2", "2", "kelsqd,", "h"}));
  EXPECT_EQ(line.word_at, (std::vector<std::size_t>{1, 3, 5, 13}));
  EXPECT_EQ(ControlLineAt(file, line.offset), 3);
  EXPECT_FALSE(IsSectionLine(line));
  ASSERT_TRUE(ReadWordLine(file, line));
  EXPECT_TRUE(IsSectionLine(line));
  ASSERT_TRUE(ReadWordLine(file, line));  // the last line needs no line end
  EXPECT_EQ(line.words, (std::vector<std::string>{"last"}));
  EXPECT_FALSE(ReadWordLine(file, line));
  EXPECT_EQ(line.offset, -1);
  EXPECT_TRUE(line.words.empty());
  std::fclose(file);

  // Words that are numbers of any kind, and words that are none.
  for (const char* number : {"2", "-0.5", "1e400", "nan", "-inf", "0x1p3", "+7"})
    EXPECT_TRUE(IsNumberWord(number)) << number;
  for (const char* word : {"kelsqd", "2x", "1,5", "inf_zone", "-", "[a]", "e5"})
    EXPECT_FALSE(IsNumberWord(word)) << word;
}

// A word begun as a number is a number, one with a unit glued to it, or one
// with a slip in it, whose leading digits are not the value meant.
TEST(ctlread, ShapesOfWords) {
  const struct {
    const char* word;
    word_shape shape;
    double value;  // of kNumber and kWithUnit
  } cases[] = {
      {"3", word_shape::kNumber, 3},         {"-.5e2", word_shape::kNumber, -50},
      {"598m", word_shape::kWithUnit, 598},  {"12abc", word_shape::kWithUnit, 12},
      {"-7.5K", word_shape::kWithUnit, -7.5}, {"1e3mm", word_shape::kWithUnit, 1000},
      {"3792,57", word_shape::kSlip, 0},     {"1.5.3", word_shape::kSlip, 0},
      {"1e", word_shape::kSlip, 0},          {"2em", word_shape::kSlip, 0},
      {"-.5e", word_shape::kSlip, 0},        {"+0x10", word_shape::kSlip, 0},
      {"0xg", word_shape::kSlip, 0},         {"5m.", word_shape::kSlip, 0},
      {"1e400", word_shape::kSlip, 0},       {"nan", word_shape::kSlip, 0},
      {"-inf", word_shape::kSlip, 0},        {"1e400m", word_shape::kSlip, 0},
      {"", word_shape::kText, 0},            {"-", word_shape::kText, 0},
      {".", word_shape::kText, 0},           {"-.", word_shape::kText, 0},
      {".x", word_shape::kText, 0},          {"x1", word_shape::kText, 0},
      {"--5", word_shape::kText, 0},         {"e5", word_shape::kText, 0},
      {"#3", word_shape::kText, 0},          {"n/a", word_shape::kText, 0},
  };
  for (const auto& c : cases) {
    double value = -1;
    EXPECT_EQ(ShapeOfWord(c.word, value), c.shape) << c.word;
    if (c.shape == word_shape::kNumber || c.shape == word_shape::kWithUnit) {
      EXPECT_DOUBLE_EQ(value, c.value) << c.word;
    }
  }
}

TEST(ctlread, NumbersAreWholeNumbersOrNone) {
  struct integer_case {
    const char* text;
    long long low, high;
    number_fault fault;
    long long value;
  };
  const integer_case integers[] = {
      {"12", INT_MIN, INT_MAX, number_fault::kNone, 12},
      {" -7 ", INT_MIN, INT_MAX, number_fault::kNone, -7},
      {"+3", INT_MIN, INT_MAX, number_fault::kNone, 3},
      {"12abc", INT_MIN, INT_MAX, number_fault::kNotANumber, 0},
      {"1e10", INT_MIN, INT_MAX, number_fault::kNotANumber, 0},
      {"9,5", INT_MIN, INT_MAX, number_fault::kNotANumber, 0},
      {"24.0", INT_MIN, INT_MAX, number_fault::kNotANumber, 0},
      {"", INT_MIN, INT_MAX, number_fault::kNotANumber, 0},
      {"+-1", INT_MIN, INT_MAX, number_fault::kNotANumber, 0},
      {"4294967298", INT_MIN, INT_MAX, number_fault::kOutOfRange, 0},
      {"2147483648", INT_MIN, INT_MAX, number_fault::kOutOfRange, 0},
      {"2147483647", INT_MIN, INT_MAX, number_fault::kNone, 2147483647},
      {"99999999999999999999999", LLONG_MIN, LLONG_MAX, number_fault::kOutOfRange, 0},
      {"25", 1, 24, number_fault::kOutOfRange, 0},
  };
  // Hexadecimal whole numbers are refused too.
  long long hex = 0;
  EXPECT_EQ(ParseWholeInteger("0x10", INT_MIN, INT_MAX, hex), number_fault::kNotANumber);
  for (const auto& c : integers) {
    long long value = 0;
    EXPECT_EQ(ParseWholeInteger(c.text, c.low, c.high, value), c.fault) << c.text;
    if (c.fault == number_fault::kNone) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
  struct real_case {
    const char* text;
    number_fault fault;
    double value;
  };
  const real_case reals[] = {
      {"0.5", number_fault::kNone, 0.5},   {"1e10", number_fault::kNone, 1e10},
      {"-3", number_fault::kNone, -3},     {"9,5", number_fault::kNotANumber, 0},
      {"0.3abc", number_fault::kNotANumber, 0}, {"nan", number_fault::kNotFinite, 0},
      {"-inf", number_fault::kNotFinite, 0},   {"1.0e+400", number_fault::kOutOfRange, 0},
      {"1e-400", number_fault::kNone, 0},
      {"0x1p3", number_fault::kHexadecimal, 0},  {"-0X10", number_fault::kHexadecimal, 0},
      {"+0x.8", number_fault::kHexadecimal, 0},  {"infinity", number_fault::kNotFinite, 0},
      {"nan(1)", number_fault::kNotFinite, 0},   {"0x", number_fault::kNotANumber, 0},
  };
  for (const auto& c : reals) {
    double value = -1;
    EXPECT_EQ(ParseWholeNumber(c.text, value), c.fault) << c.text;
    if (c.fault == number_fault::kNone) {
      EXPECT_DOUBLE_EQ(value, c.value) << c.text;
    }
  }
}

// Leading fields that are wholly finite decimal numbers of their kind.
TEST(ctlread, LeadingNumbersOfAText) {
  double d[4] = {};
  EXPECT_EQ(ReadNumbers(" 1 2.5\t3\n4 5", d, 4), 4);
  EXPECT_EQ(d[3], 4);
  EXPECT_EQ(ReadNumbers("1,2,3", d, 3), 0);
  EXPECT_EQ(ReadNumbers("1 x 2", d, 3), 1);
  // Hexadecimal and non-finite fields end the numbers like any word.
  EXPECT_EQ(ReadNumbers("1 0x1p3 2", d, 3), 1);
  EXPECT_EQ(ReadNumbers("nan 1", d, 2), 0);
  EXPECT_EQ(ReadNumbers("1 -inf", d, 2), 1);
  EXPECT_EQ(ReadNumbers("1e400", d, 1), 0);
  int i[3] = {};
  EXPECT_EQ(ReadIntegers("1 120.5 3", i, 3), 1);
  EXPECT_EQ(ReadIntegers("-1 120 366", i, 3), 3);
  EXPECT_EQ(i[0], -1);
  EXPECT_EQ(ReadIntegers("2 0x10", i, 2), 1);
  EXPECT_EQ(ReadIntegers("2147483648", i, 1), 0);

}

// Keys are whole keys: "LAI" never matches "LAI_scale" nor "XLAI".
TEST(ctlread, ItemsAreMatchedAsWholeKeys) {
  struct item_case {
    const char* text;
    const char* key;
    bool last;
    bool found;
    const char* value;
  };
  const item_case cases[] = {
      {"{ LAI_scale = 2; LAI = 1 2; }", "LAI", false, true, " 1 2"},
      {"{ XLAI = 3; }", "LAI", false, false, ""},
      {"{ LAI = 1; LAI = 5; }", "LAI", true, true, " 5"},
      {"{ LAI = 1; LAI = 5; }", "LAI", false, true, " 1"},
      {"{ Albedo = LAI; }", "LAI", false, false, ""},
      {"{ F* = 4 }", "F*", false, true, " 4 }"},
  };
  for (const auto& c : cases) {
    std::string value;
    EXPECT_EQ(ItemValue(c.text, c.key, c.last, value), c.found) << c.text;
    if (c.found) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

// An unknown or misspelt key gets a WARNING naming file, section, entry,
// line and key; known keys pass without a word.
TEST(ctlread, UnknownKeysAreNamedWithTheirLine) {
  test::scratch_dir dir;
  const std::string text = "[t]\n1\n7 x {\n  good = 1;\n  goood = 2;\n good = 3; loose text\n}\n";
  test::WriteFile(dir / "c.txt", text);
  std::FILE* file = std::fopen((dir / "c.txt").c_str(), "r");
  ASSERT_NE(file, nullptr);
  test::diag_capture capture;
  const std::string entry = text.substr(text.find("7 x"));
  const int warnings = WarnAboutUnknownKeys(
      capture.log(), block_place{dir / "c.txt", "[t]", "entry 7", file, 6}, entry,
      [](std::string_view key) { return key == "good"; });
  std::fclose(file);
  EXPECT_EQ(warnings, 3);
  for (const char* message :
       {", line 5, section [t], entry 7: unknown key \"goood\" is ignored",
        ", line 6, section [t], entry 7: key \"good\" is given more than once",
        ", line 6, section [t], entry 7: text \"loose text\" is no item"})
    EXPECT_EQ(capture.Find(kWarning, message).size(), 1u) << message;
}

}  // namespace
}  // namespace tavro
