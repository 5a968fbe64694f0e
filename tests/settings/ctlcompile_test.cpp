#include "settings/ctlcompile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "support/diag_capture.h"

namespace tavro {
namespace {

using test::diag_capture;
using test::ReadFile;
using test::ThrownCode;
using test::WriteFile;

const std::string kRule(59, '-');

std::string UndefinedMessage(long line, const std::string& text) {
  return "\n" + kRule + "\npossible error in control file!\nundefined symbol at line " +
         std::to_string(line) + ":\n" + text + "\n\n" + kRule + "\n";
}

// Copies a fixture into the scratch directory, so that its compiled copy
// lands there.
std::string StageFixture(const diag_capture& diag, const std::string& name) {
  const std::string path = diag.dir() / name;
  std::filesystem::copy_file(test::DataPath("settings/" + name), path);
  return path;
}

TEST(CompileControlFile, SymbolsCommentsJoinsAgainstHandWrittenCopy) {
  diag_capture diag;
  const std::string source = StageFixture(diag, "symbols.ctl");
  const std::string compiled = CompileControlFile(diag.log(), source, 0);
  EXPECT_EQ(compiled, source + "_0.$$$");
  EXPECT_EQ(ReadFile(compiled), ReadFile(test::DataPath("settings/symbols.expected")));

  EXPECT_EQ(diag.Find(kDebug, "compiling symbols in control file " + source).size(), 1u);
  // $x and $y share a word value: one collision note; numbers never collide.
  const auto notes = diag.Find(kInfo, "possible error in control file!");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_TRUE(diag.Has(kInfo, "\n------------------------ WARNING --------------------------"
                              "\npossible error in control file!\ncontent of symbol $x is the same "
                              "as symbol $y, \n (which is: forest).\nthis may lead to collusions!\n" +
                                  kRule + "\n"));
  // $a is defined twice: one warning naming both lines, and 5 (the first) was used.
  const auto redefined = diag.Find(kWarning, "symbol $a");
  ASSERT_EQ(redefined.size(), 1u);
  EXPECT_NE(redefined[0].text.find("again at line 8"), std::string::npos) << redefined[0].text;
  EXPECT_NE(redefined[0].text.find("definition at line 7 is used"), std::string::npos);
  EXPECT_EQ(diag.Find(kWarning, "").size(), 1u);
}

TEST(CompileControlFile, PlainFileGivesIdenticalCopy) {
  diag_capture diag;
  const std::string source = diag.dir() / "plain.ctl";
  const std::string text = "[model_time]\n0\n1 \t\n\n  indented line\nlast without end";
  WriteFile(source, text);
  EXPECT_EQ(ReadFile(CompileControlFile(diag.log(), source, 0)), text);
  EXPECT_TRUE(std::filesystem::exists(diag.dir() / "plain.ctl_0.$$$"));
  EXPECT_EQ(CompiledControlFileName("run/basin.ctl", 3), "run/basin.ctl_3.$$$");
}

// However an editor saved the file, the copy holds its lines with '\n'
// ends and without a UTF-8 byte-order mark, and messages count its lines
// as the editor shows them.
TEST(CompileControlFile, LineEndsAndByteOrderMarks) {
  const std::string lf = "[a]\n1 x\n\n[b]\nlast";
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"LF", lf},
      {"CRLF", "[a]\r\n1 x\r\n\r\n[b]\r\nlast"},
      {"CR", "[a]\r1 x\r\r[b]\rlast"},
      {"mixed", "[a]\r\n1 x\r\n[b]\nlast"},
      {"UTF-8 byte-order mark", "\xEF\xBB\xBF" + lf},
      {"byte-order mark and CR", "\xEF\xBB\xBF[a]\r1 x\r\r[b]\rlast"},
  };
  for (const auto& c : cases) {
    diag_capture diag;
    const std::string source = diag.dir() / "ends.ctl";
    WriteFile(source, c.text);
    const std::string copy = ReadFile(CompileControlFile(diag.log(), source, 0));
    EXPECT_EQ(copy, std::string(c.name) == "mixed" ? "[a]\n1 x\n[b]\nlast" : lf) << c.name;
  }
  // A section given twice is named at the lines an editor shows.
  diag_capture diag;
  const std::string source = diag.dir() / "cr.ctl";
  WriteFile(source, "[a]\r1\r[b]\r[a]\r");
  EXPECT_EQ(ThrownCode([&] { CompileControlFile(diag.log(), source, 0); }), 17);
  EXPECT_EQ(diag.Find(kFatal, "the section [a] is given twice, at line 1 and at line 4").size(), 1u);
  // UTF-16 text is refused by name: read byte by byte it has no section.
  for (const std::string& utf16 : {std::string("\xFF\xFE[\0a\0]\0", 8),
                                   std::string("\xFE\xFF\0[\0a\0]", 8),
                                   std::string("[\0a\0]\0\n\0", 8)}) {
    diag_capture d;
    const std::string path = d.dir() / "wide.ctl";
    WriteFile(path, utf16);
    EXPECT_EQ(ThrownCode([&] { CompileControlFile(d.log(), path, 0); }), 28);
    EXPECT_EQ(d.Find(kFatal, "error reading " + path + ": it is UTF-16 text").size(), 1u);
  }
}

// A comment written against its value cuts the comment only: the end year
// "2010#c" stays 2010, a symbol "$time#note" stays the symbol.
TEST(CompileControlFile, ValuesAgainstACommentKeepTheirCharacters) {
  diag_capture diag;
  const std::string source = diag.dir() / "glued.ctl";
  WriteFile(source,
            "$set $time = 60#minutes\n$set $unit = 1\n[model_time]#dates\n1\n2010#c\n$time#note\n"
            "$unit#m3/s\n");
  EXPECT_EQ(ReadFile(CompileControlFile(diag.log(), source, 0)), "[model_time]\n1\n2010\n60\n1\n");
}

// A lone CR within a comment of a file whose lines end with LF: the
// comment runs to the LF, as a text reader of the file has it, and lines
// keep the numbers an editor of LF lines shows; text behind the CR is
// named at its line. In a file of CR line ends the CR ends the comment.
TEST(CompileControlFile, CarriageReturnWithinACommentOfLfLines) {
  {
    diag_capture diag;
    const std::string source = diag.dir() / "cr.ctl";
    WriteFile(source, "[a]\n1 # one\rtwo 2\n3\n");
    EXPECT_EQ(ReadFile(CompileControlFile(diag.log(), source, 0)), "[a]\n1\n3\n");
    ASSERT_EQ(diag.Find(kWarning, "").size(), 1u);
    EXPECT_EQ(diag.Find(kWarning, "control file " + source + ", line 2: a carriage return (CR) "
                                  "stands within the comment of this line")
                  .size(),
              1u);
    EXPECT_EQ(diag.Find(kWarning, "the text behind the CR, \"two 2\", is part of it").size(), 1u);
  }
  {
    // Later lines are named as the editor numbers them.
    diag_capture diag;
    const std::string source = diag.dir() / "cr.ctl";
    WriteFile(source, "[a]\n# note\rmore\n[b]\n[a]\n");
    EXPECT_EQ(ThrownCode([&] { CompileControlFile(diag.log(), source, 0); }), 17);
    EXPECT_EQ(diag.Find(kFatal, "the section [a] is given twice, at line 1 and at line 4").size(),
              1u);
  }
  {
    // Nothing behind the CR but blanks: nothing to say.
    diag_capture diag;
    const std::string source = diag.dir() / "cr.ctl";
    WriteFile(source, "[a]\n1 # one\r \t\n2\n");
    EXPECT_EQ(ReadFile(CompileControlFile(diag.log(), source, 0)), "[a]\n1\n2\n");
    EXPECT_TRUE(diag.Find(kWarning, "").empty());
  }
  {
    diag_capture diag;
    const std::string source = diag.dir() / "mac.ctl";
    WriteFile(source, "[a]\r1 # one\r2\r3\n");
    EXPECT_EQ(ReadFile(CompileControlFile(diag.log(), source, 0)), "[a]\n1\n2\n3\n");
    EXPECT_TRUE(diag.Find(kWarning, "").empty());
  }
}

TEST(CompileControlFile, OverwritesAnEarlierCopy) {
  diag_capture diag;
  const std::string source = diag.dir() / "c.ctl";
  WriteFile(source, "a\n");
  WriteFile(source + "_0.$$$", "a much longer text from an earlier run\n");
  EXPECT_EQ(ReadFile(CompileControlFile(diag.log(), source, 0)), "a\n");
}

TEST(CompileControlFile, LongLinesAreWhole) {
  diag_capture diag;
  const std::string source = diag.dir() / "long.ctl";
  const std::string filler(50000, 'x');
  WriteFile(source, "$set $s = end\n" + filler + " $s\n");
  EXPECT_EQ(ReadFile(CompileControlFile(diag.log(), source, 0)), filler + " end\n");
}

TEST(SubstituteSymbols, Table) {
  diag_capture diag;
  control_symbols symbols;
  symbols.names = {"$b", "$dir", "$b", "$nested"};
  symbols.values = {"2", "/data/run/", "9", "x"};
  symbols.lines = {1, 2, 3, 4};
  const struct {
    std::string in, out;
    bool value_word;
  } cases[] = {
      {"1;$b\n", "1;2\n", false},
      {"$b;\n", "2;\n", false},
      {"$b $b\n", "2 2\n", false},        // the first definition of $b wins
      {"24   # comment\n", "24  \n", false},  // one blank before '#' is consumed
      {"24\t# comment\n", "24\n", false},     // as is a tab
      // A value against the '#' keeps every character.
      {"24#\n", "24\n", false},
      {"2010#c\n", "2010\n", false},
      {"1#m3/s (unit)\n", "1\n", false},
      {"LAI = 3.5#x\n", "LAI = 3.5\n", false},
      {"12#c", "12\n", false},  // the last line, without a line end
      {"$b#c\n", "2\n", false},
      {"# a comment line\n", "", false},
      {"[model_time] # x\n", "[model_time]\n", false},
      {"$dir//dem.asc\n", "/data/run/dem.asc\n", false},
      {"http://host//x\n", "http:hostx\n", false},  // every join goes, paths included
      {"$set $q = $later\n", "$set $q = $later\n", false},
      {"$set $q = $later # note\n", "$set $q = $later\n", false},
      {"#x", "#x", true},  // a value word may start with '#'
      {"ab#c", "ab", true},  // a value word takes no line end into the lines using it
      {"5#", "5", true},
      {"", "", false},
  };
  for (const auto& c : cases) {
    std::string text = c.in;
    EXPECT_EQ(SubstituteSymbols(diag.log(), text, 1, symbols, symbols.names.size(), c.value_word),
              c.out)
        << c.in;
  }
}

TEST(CompileControlFile, Errors) {
  const struct {
    const char* name;
    std::string control;
    long line;
    std::string text;  // the text quoted in the message
  } cases[] = {
      {"no join between symbol and text", "$set $dir = /d/\n[s]\n$dir/dem.asc\n", 3,
       "$dir/dem.asc\n"},
      {"value using a later symbol", "$set $a = $b\n$set $b = 1\n", 1, "$b"},
      {"dollar without any symbols", "[s]\ncost 5$\n", 2, "cost 5$\n"},
      {"partial replacement quoted", "$set $a = 1\n$a $zz\n", 2, "1 $zz\n"},
      {"undefined symbol before a comment", "$set $time = 60\n$tme#note\n", 2, "$tme\n"},
  };
  for (const auto& c : cases) {
    diag_capture diag;
    const std::string source = diag.dir() / "bad.ctl";
    WriteFile(source, c.control);
    EXPECT_EQ(ThrownCode([&] { CompileControlFile(diag.log(), source, 0); }), 17) << c.name;
    EXPECT_TRUE(diag.Has(kFatal, UndefinedMessage(c.line, c.text))) << c.name;
  }
}

TEST(CompileControlFile, SelfExpandingSymbolEnds) {
  diag_capture diag;
  const std::string source = diag.dir() / "loop.ctl";
  WriteFile(source, "$set $set = $set\n$set $x = $set\nvalue $x\n");
  EXPECT_EQ(ThrownCode([&] { CompileControlFile(diag.log(), source, 0); }), 17);
  EXPECT_EQ(diag.Find(kFatal, "expand into themselves").size(), 1u);
}

// Every reader finds the first line of its section: a second copy of a
// section is read by none, whatever values it holds.
TEST(CompileControlFile, RepeatedSectionIsRefusedNamingBothLines) {
  const struct {
    const char* name;
    std::string control;
    std::vector<std::string> fatal;  // one entry per repetition
  } cases[] = {
      {"model time twice, the second with another end year",
       "[model_time]\n1\n2021\n[coordinates]\n5\n[model_time]\n1\n4021\n",
       {"the section [model_time] is given twice, at line 1 and at line 6"}},
      {"lines counted in the source: comments and definitions between",
       "# head\n$set $y = 4021\n[a]\n# note\n\n[a]   # again\n$y\n",
       {"the section [a] is given twice, at line 3 and at line 6"}},
      {"a section made by a symbol counts as written",
       "$set $s = [b]\n[b]\n1\n$s\n2\n", {"the section [b] is given twice, at line 2 and at line 4"}},
      {"every repetition named, three copies and two sections",
       "[a]\n[b]\n[a]\n[b]\n[a]\n",
       {"[a] is given twice, at line 1 and at line 3", "[b] is given twice, at line 2 and at line 4",
        "[a] is given twice, at line 1 and at line 5"}},
  };
  for (const auto& c : cases) {
    diag_capture diag;
    const std::string source = diag.dir() / "twice.ctl";
    WriteFile(source, c.control);
    EXPECT_EQ(ThrownCode([&] { CompileControlFile(diag.log(), source, 0); }), 17) << c.name;
    EXPECT_EQ(diag.Find(kFatal, "").size(), c.fatal.size()) << c.name;
    EXPECT_EQ(diag.Find(kFatal, "control file " + source + ": the section ").size(),
              c.fatal.size())
        << c.name;
    for (const std::string& text : c.fatal)
      EXPECT_EQ(diag.Find(kFatal, text).size(), 1u) << c.name << ": " << text;
  }
  // Names that only look alike are different sections; brackets within a
  // line or a word that is no section name are no section line.
  diag_capture diag;
  const std::string source = diag.dir() / "once.ctl";
  WriteFile(source, "[a]\n[ab]\n[a]x\nx [a]\n[]\n[]\n [a_b]\n");
  EXPECT_NO_THROW(CompileControlFile(diag.log(), source, 0));
  EXPECT_TRUE(diag.Find(kFatal, "").empty());
}

TEST(CompileControlFile, FileErrors) {
  {
    diag_capture diag;
    const std::string missing = diag.dir() / "missing.ctl";
    EXPECT_EQ(ThrownCode([&] { CompileControlFile(diag.log(), missing, 0); }), 28);
    EXPECT_TRUE(diag.Has(kFatal, "error opening " + missing + ": no such file or directory"));
  }
  {
    // A folder given for the control file is named as such.
    diag_capture diag;
    const std::string folder = diag.dir().path().string();
    EXPECT_EQ(ThrownCode([&] { CompileControlFile(diag.log(), folder, 0); }), 28);
    EXPECT_TRUE(diag.Has(kFatal, "error opening " + folder + ": it is a directory, not a file"));
  }
  {
    // A directory in the way of the compiled copy.
    diag_capture diag;
    const std::string source = diag.dir() / "c.ctl";
    WriteFile(source, "a\n");
    std::filesystem::create_directory(source + "_0.$$$");
    EXPECT_EQ(ThrownCode([&] { CompileControlFile(diag.log(), source, 0); }), 28);
    EXPECT_TRUE(diag.Has(kFatal, "error opening " + source + "_0.$$$"));
  }
}

}  // namespace
}  // namespace tavro
