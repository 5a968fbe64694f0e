// The storage content file's section reader and per-cell blocks: values
// checked word by word with the line they stand on, sections found by their
// header line, and grids that travel through a block exactly.
#include "core/storefile.h"

#include <gtest/gtest.h>

#include <functional>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/errcodes.h"
#include "support/diag_capture.h"

namespace tavro {
namespace {

// A reader on a file holding text, behind its section line "[s]".
struct reader_fixture {
  test::diag_capture cap;
  std::string path = cap.dir() / "store.txt";
  std::unique_ptr<storage_section_reader> in;
  explicit reader_fixture(const std::string& text) {
    test::WriteFile(path, "[other]\n1 2\n\n[s]\n" + text);
    in = std::make_unique<storage_section_reader>(&cap.log(), path, "s");
    EXPECT_TRUE(in->Open());
    EXPECT_TRUE(in->FindSectionLine());
  }
  std::string LastFatal() const {
    const auto fatal = cap.Find(kFatal, "");
    return fatal.empty() ? "" : fatal.back().text;
  }
};

TEST(storage_section_reader, EachValueIsCheckedAndNamedWithItsLine) {
  const value_range not_negative = NotBelow(0);
  const struct {
    const char* word;
    value_range range;
    double value;       // when taken
    const char* why;    // when refused
  } cases[] = {
      {"0.25", not_negative, 0.25, nullptr},
      {"0.3(TG code and value)", not_negative, 0.3, nullptr},  // a comment glued on
      {"-9999", OrNodata(Between(0, 1), -9999), -9999, nullptr},
      {"-1", not_negative, 0, "\"-1\" lies below 0"},
      {"1.5", Between(0, 1), 0, "\"1.5\" lies outside 0 to 1"},
      {"-9998", OrNodata(Between(0, 1), -9999), 0,
       "lies outside 0 to 1 and is not the nodata value -9999"},
      {"-inf", kAnyFinite, 0, "\"-inf\" is no finite number"},
      {"nan", kAnyFinite, 0, "\"nan\" is no finite number"},
      {"1e400", kAnyFinite, 0, "\"1e400\" lies beyond the range of a number"},
      {"7x", kAnyFinite, 0, "\"7x\" is not a number"},
      {"(label)", kAnyFinite, 0, "\"(label)\" is not a number"},
      {"", kAnyFinite, 0, "the value is missing: the file ends before it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    // Two lines before the value: it stands on line 7 of the file.
    reader_fixture f(std::string("1 (a count)\n\n") + c.word);
    EXPECT_EQ(f.in->Int("the count", 0, 5), 1);
    f.in->RestOfLine();
    const int code = test::ThrownCode([&] {
      const double v = f.in->Number("the value", c.range);
      EXPECT_EQ(v, c.value);
    });
    if (c.why) {
      EXPECT_EQ(code, kErrStorageContent);
      EXPECT_NE(f.LastFatal().find(EscapeXmlText("storage content file " + f.path +
                                                 ", section [s], line 7: the value")),
                std::string::npos)
          << f.LastFatal();
      EXPECT_NE(f.LastFatal().find(EscapeXmlText(c.why)), std::string::npos) << f.LastFatal();
    } else {
      EXPECT_EQ(code, -1) << f.LastFatal();
    }
  }
  // Whole numbers: within their range, not a fraction, not hexadecimal.
  for (const char* word : {"99999999999", "-1", "2.0", "0x1", "1e3"}) {
    reader_fixture f(word);
    EXPECT_EQ(test::ThrownCode([&] { f.in->Int("the count", 0); }), kErrStorageContent) << word;
    EXPECT_NE(f.LastFatal().find("line 5: the count"), std::string::npos) << f.LastFatal();
  }
}

// A run continues a stored state when its first step begins where the
// state was left: the end of the stored step, an hour stamp lying
// min_to_int_end before its step's end (the dates' whole hours round a step
// shorter than an hour up). A state at no end of a step of the run was left
// by a run of another step length.
TEST(StorageTime, FitOfTheStateToTheRunsSteps) {
  const model_date day3{24, 3, 1, 2010};  // hour, day, month, year
  constexpr auto kContinued = state_time_fit::kContinued;
  constexpr auto kOther = state_time_fit::kOtherTime;
  constexpr auto kOff = state_time_fit::kOffTheSteps;
  const struct {
    const char* name;
    model_date last;
    double stored;  // minutes
    model_date start;
    double run;  // minutes
    double shift;  // min_to_int_end
    state_time_fit fit;
  } cases[] = {
      {"the next hour, over midnight", day3, 60, {1, 4, 1, 2010}, 60, 0, kContinued},
      {"an hour left out", day3, 60, {2, 4, 1, 2010}, 60, 0, kOther},
      {"the same step again", day3, 60, {24, 3, 1, 2010}, 60, 0, kOther},
      {"back to the start (a spin-up)", day3, 60, {1, 1, 1, 2010}, 60, 0, kOther},
      {"daily steps", day3, 1440, {24, 4, 1, 2010}, 1440, 0, kContinued},
      {"a day left out", day3, 1440, {24, 5, 1, 2010}, 1440, 0, kOther},
      {"half hours: the dates' next hour", day3, 30, {1, 4, 1, 2010}, 30, 0, kContinued},
      {"hour 0 of the 4th is hour 24 of the 3rd", day3, 60, {0, 4, 1, 2010}, 60, 0, kOther},
      // Another step length: a state at a day's end suits hourly and
      // half-hourly runs, an hourly one the daily run whose day it ends.
      {"daily state, hourly run", day3, 1440, {1, 4, 1, 2010}, 60, 0, kContinued},
      {"daily state, hourly run 12 h later", day3, 1440, {13, 4, 1, 2010}, 60, 0, kOther},
      {"hourly state, half-hourly run", day3, 60, {1, 4, 1, 2010}, 30, 0, kContinued},
      {"hourly state at a day end, daily run", day3, 60, {24, 4, 1, 2010}, 1440, 0,
       kContinued},
      {"hourly state at 13 h, daily run", {13, 3, 1, 2010}, 60, {24, 4, 1, 2010}, 1440, 0,
       kOff},
      {"hourly state at 13 h, daily run that day", {13, 4, 1, 2010}, 60, {24, 4, 1, 2010},
       1440, 0, kOff},
      // Half-hour steps end between the hours: no run of hours continues them.
      {"half-hourly state, hourly run", day3, 30, {1, 4, 1, 2010}, 60, 0, kOff},
      {"90-minute state, half-hourly run", day3, 90, {1, 4, 1, 2010}, 30, 0, kContinued},
      {"90-minute state, hourly run", day3, 90, {1, 4, 1, 2010}, 60, 0, kOff},
      // Hours that mark a step's start: a daily step stamped 3.1, 0 h ends
      // at 4.1, 0 h, where the hourly step stamped 4.1, 0 h begins.
      {"hours mark the start", {0, 3, 1, 2010}, 1440, {0, 4, 1, 2010}, 60, 60, kContinued},
      {"hours mark the start, an hour later", {0, 3, 1, 2010}, 1440, {1, 4, 1, 2010}, 60, 60,
       kOther},
      {"hours mark the start, half-hourly state", {0, 4, 1, 2010}, 30, {1, 4, 1, 2010}, 60,
       60, kOff},
      // Across a year end and a leap day.
      {"year end", {24, 31, 12, 2011}, 60, {1, 1, 1, 2012}, 60, 0, kContinued},
      {"leap day", {24, 28, 2, 2012}, 1440, {24, 29, 2, 2012}, 1440, 0, kContinued},
      {"no leap day", {24, 28, 2, 2011}, 1440, {24, 1, 3, 2011}, 1440, 0, kContinued},
      {"the leap day left out", {24, 28, 2, 2012}, 1440, {24, 1, 3, 2012}, 1440, 0, kOther},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FitStateTime(c.last, c.stored, c.start, c.run, c.shift), c.fit) << c.name;
}

// The file says when its state was left; a run that does not continue it,
// and a file that does not say, each get one WARNING naming what it knows.
// The time stands after the sections, where no module reader looks.
TEST(StorageTime, WrittenAndCheckedAtTheStart) {
  test::diag_capture cap;
  const std::string path = cap.dir() / "storage.ftz_0";
  std::FILE* file = std::fopen(path.c_str(), "w");
  std::fprintf(file, "[routing_model]\n3 (routing subbasin)\n\n");
  WriteStorageTime(file, {24, 3, 1, 2010}, 60);
  std::fclose(file);
  EXPECT_EQ(test::ReadFile(path).substr(std::string("[routing_model]\n3 (routing subbasin)\n\n").size()),
            "[storage_time]\n2010 1 3 24 60 (year, month, day, hour and minutes of the last "
            "step: the state at its end)\n\n");
  // A module reader still finds its section first, and reads it alone.
  storage_section_reader routing(&cap.log(), path, "routing_model");
  ASSERT_TRUE(routing.Open());
  ASSERT_TRUE(routing.FindLineContaining("routing_model"));
  EXPECT_EQ(routing.Int("the subbasin code"), 3);

  CheckStorageTime(&cap.log(), path, {1, 4, 1, 2010}, 60, 0);
  EXPECT_TRUE(cap.Find(kWarning, "").empty());
  CheckStorageTime(&cap.log(), path, {1, 1, 1, 2010}, 60, 0);
  const auto other = cap.Find(kWarning, "the storage content file " + path +
                                            " holds the state at the end of the step of 3.1.2010, "
                                            "24 h (60 min), but this run starts with the step of "
                                            "1.1.2010, 1 h, which does not follow it");
  EXPECT_EQ(other.size(), 1u) << test::ReadFile(cap.dir() / "diag.xml");

  // Left by a run of half-hour steps, or at 13 h by one of hours for a
  // daily run: one WARNING naming the line of the step length and both
  // lengths, instead of the one about the time.
  const struct {
    const char* line;
    double run;
    const char* why;
  } other_steps[] = {
      {"2010 1 3 24 30", 60,
       "line 3: the last step's length \"30\" min does not fit this run's steps of 60 min: "
       "the state was left by a run of another step length, at the end of its step of "
       "3.1.2010, 24 h, and its steps end between the whole hours its dates give"},
      {"2010 1 3 13 60", 1440,
       "line 3: the last step's length \"60\" min does not fit this run's steps of 1440 min: "
       "the state was left by a run of another step length, at the end of its step of "
       "3.1.2010, 13 h, which is no end of a step of this run (its first step is that of "
       "4.1.2010, 24 h)"},
  };
  for (const auto& c : other_steps) {
    test::WriteFile(path, std::string("[x]\n[storage_time]\n") + c.line + " (comment)\n");
    const std::size_t before = cap.Find(kWarning, "").size();
    CheckStorageTime(&cap.log(), path, {c.run < 1440 ? 1L : 24L, 4, 1, 2010}, c.run, 0);
    const auto all = cap.Find(kWarning, "");
    ASSERT_EQ(all.size(), before + 1) << c.line;
    EXPECT_NE(all.back().text.find(EscapeXmlText("storage content file " + path +
                                                  ", section [storage_time], " + c.why)),
              std::string::npos)
        << all.back().text;
  }

  test::WriteFile(path, "[routing_model]\n3 (routing subbasin)\n\n");
  CheckStorageTime(&cap.log(), path, {1, 4, 1, 2010}, 60, 0);
  EXPECT_EQ(cap.Find(kWarning, "the storage content file " + path +
                                   " does not say when its state was left (no section "
                                   "[storage_time]: a file of an older version); the run starting "
                                   "at 4.1.2010, 1 h takes it as the state before its first step")
                .size(),
            1u);
  // A time that is no date is a state nobody left.
  test::WriteFile(path, "[storage_time]\n2010 2 30 24 60\n");
  EXPECT_EQ(test::ThrownCode([&] { CheckStorageTime(&cap.log(), path, {1, 4, 1, 2010}, 60, 0); }),
            kErrStorageContent);
  EXPECT_FALSE(cap.Find(kFatal, "section [storage_time], line 2: the date of the last step "
                                "\"2010 2 30 24\" is no date of the calendar")
                   .empty());
}

// A bound derived from the run is refused with the value, the bound and
// what the bound stands for.
TEST(storage_section_reader, ABoundFromTheRunIsNamedWithItsBasis) {
  reader_fixture f("1e12 (QIi[0][1])\n350 (QIi[0][2])\n");
  const value_range range = BasedOn(Between(0, 350), "the most the storage releases");
  EXPECT_EQ(test::ThrownCode([&] { f.in->Number("QIi[0][1]", range); }), kErrStorageContent);
  EXPECT_NE(f.LastFatal().find(EscapeXmlText(
                "section [s], line 5: QIi[0][1] \"1e12\" lies outside 0 to 350 (the most the "
                "storage releases)")),
            std::string::npos)
      << f.LastFatal();
  reader_fixture g("350 (QIi[0][2])\n");
  EXPECT_EQ(g.in->Number("QIi[0][2]", range), 350);
}

// Within the quantity's bound, a value beyond what today's tables give is
// taken: one WARNING for each kind of value (its name without the indices
// of its subbasin or zone) and side, naming the first, its line, today's
// bound and what gives it, and counting the others; a value within, or
// blended from the table's values to the last bits, without a word. Beyond
// the quantity's bound it is refused as before. A reader that ends the
// set-up says nothing of what it took.
TEST(storage_section_reader, AValueBeyondTodaysTablesIsTakenWithOneWarningPerKind) {
  reader_fixture f("2.5 (QDd[0][1])\n3 (QDd[0][2])\n0.4 (QDd[0][3])\n1.0000000001 (QIi[0][1])\n"
                   "-1 (QIi[0][2])\n");
  const value_range range =
      WithinTables(BasedOn(Between(-2, 100), "the most any table gives"), 0.5, 1,
                   "today's table gives 0.5 to 1");
  const auto next = [&](const char* what) {
    const double value = f.in->Number(what, range);
    f.in->RestOfLine();
    return value;
  };
  EXPECT_EQ(next("QDd[0][1]"), 2.5);
  EXPECT_EQ(next("QDd[0][2]"), 3);
  EXPECT_EQ(next("QDd[0][3]"), 0.4);
  EXPECT_EQ(next("QIi[0][1]"), 1.0000000001);
  EXPECT_EQ(next("QIi[0][2]"), -1);
  EXPECT_TRUE(f.cap.Find(kWarning, "").empty()) << "warned before the section was read";
  f.in->WarnBeyondTables();
  const auto warned = f.cap.Find(kWarning, "");
  ASSERT_EQ(warned.size(), 3u);
  EXPECT_NE(warned[0].text.find(EscapeXmlText(
                "section [s], line 5: QDd[0][1] \"2.5\" lies above 1 (today's table gives 0.5 "
                "to 1), and so do 1 more values: the state was left by a run whose tables or "
                "grids gave them, so they changed since; the run goes on from the stored state")),
            std::string::npos)
      << warned[0].text;
  EXPECT_NE(warned[1].text.find(EscapeXmlText("line 7: QDd[0][3] \"0.4\" lies below 0.5 (")),
            std::string::npos)
      << warned[1].text;
  EXPECT_NE(warned[2].text.find(EscapeXmlText("line 9: QIi[0][2] \"-1\" lies below 0.5 (")),
            std::string::npos)
      << warned[2].text;
  test::diag_capture cap;
  const std::string path = cap.dir() / "bad.txt";
  test::WriteFile(path, "[s]\n2.5 (QDd[0][1])\n101 (QDd[0][2])\n");
  EXPECT_EQ(test::ThrownCode([&] {
              storage_section_reader in(&cap.log(), path, "s");
              ASSERT_TRUE(in.Open() && in.FindSectionLine());
              in.Number("QDd[0][1]", range);
              in.RestOfLine();
              in.Number("QDd[0][2]", range);
            }),
            kErrStorageContent);
  EXPECT_EQ(cap.Find(kFatal, "QDd[0][2] \"101\" lies outside -2 to 100 (the most any table "
                             "gives)")
                .size(),
            1u);
  EXPECT_TRUE(cap.Find(kWarning, "").empty());
}

// The envelope of the world's record point rainfalls, 16.6 inches times
// the hours to the power 0.475 (Jennings 1950), in mm; twice it holds the
// records set since, at 24 h (1,825 mm, Foc-Foc, 1966) and 72 h (3,930 mm,
// Commerson, 2007).
TEST(StorageBounds, RecordRainIsJenningsEnvelope) {
  for (const double hours : {0.1, 1.0, 24.0, 72.0, 8760.0})
    EXPECT_NEAR(RecordRainMm(hours), 16.6 * 25.4 * std::pow(hours, 0.475),
                1e-3 * RecordRainMm(hours))
        << hours;
  EXPECT_GT(2 * RecordRainMm(24), 1825);
  EXPECT_GT(2 * RecordRainMm(72), 3930);
  EXPECT_EQ(RecordRainMm(0), 0);
}

// A record fixture: a file as a run leaves it (two sections, one with the
// trailing blank of a per-cell row, the time, the record of two state
// files), and the warnings a restart gets for a text of it.
struct record_fixture {
  test::diag_capture cap;
  std::string path = cap.dir() / "storage.ftz_0";
  std::string theta = cap.dir() / "theta.stk";
  std::string heads = cap.dir() / "hh.stk";
  std::string sections =
      "[routing_model]\n3 (routing subbasin)\n\n[unsatzon_model]\n1 (number of subasins)\n"
      "0.25 (QIi[0][1])\ntheta 2 3 (cells)\n0.3 0.31 \n0.32 0.33 0.34 0.35 \n\n";
  std::string text;
  std::vector<state_file> read = {{"theta.stk", theta}, {"hh.stk", heads}};
  std::vector<std::string> states = {"hh.stk", "theta.stk"};
  record_fixture() {
    test::WriteFile(theta, "stack of the day\n");
    test::WriteFile(heads, "heads of the day\n");
    std::FILE* file = std::fopen(path.c_str(), "w");
    std::fputs(sections.c_str(), file);
    WriteStorageTime(file, {13, 5, 1, 2010}, 60);
    WriteStorageChecksums(file, path, read);
    std::fclose(file);
    text = test::ReadFile(path);
  }
  std::vector<std::string> Warnings(const std::string& content) { return Warnings(content, read); }
  std::vector<std::string> Warnings(const std::string& content,
                                    const std::vector<state_file>& files) {
    test::WriteFile(path, content);
    const std::size_t before = cap.Find(kWarning, "").size();
    CheckStorageChecksums(&cap.log(), path, files, states);
    std::vector<std::string> found;
    const auto all = cap.Find(kWarning, "");
    for (std::size_t i = before; i < all.size(); ++i) found.push_back(all[i].text);
    return found;
  }
};

// Every line of text ended by end, with extra behind its last character.
std::string Relined(const std::string& text, const std::string& extra, const std::string& end) {
  std::string out;
  std::size_t begin = 0;
  for (std::size_t at; (at = text.find('\n', begin)) != std::string::npos; begin = at + 1)
    out += text.substr(begin, at - begin) + extra + end;
  return out + text.substr(begin);
}

// Each line without the blanks it ends with.
std::string Stripped(const std::string& text) {
  std::string out;
  std::size_t begin = 0;
  for (std::size_t at; (at = text.find('\n', begin)) != std::string::npos; begin = at + 1) {
    std::string line = text.substr(begin, at - begin);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
    out += line + "\n";
  }
  return out + text.substr(begin);
}

// The file a run leaves records what it wrote with it: each section's and
// each state file's checksum. A restart is warned, once for each, about a
// section pasted in from another file or edited, a section the writer did
// not write, and a state file it reads that is not the one written with the
// file (a stack of another day); what still belongs together, what the run
// does not read, a file whose section is missing, and a file without the
// record (an older version) pass without a word.
TEST(StorageChecksums, ARestartIsWarnedAboutWhatDoesNotBelongTogether) {
  record_fixture f;
  f.states.push_back("gwstand.asc");
  const std::string& text = f.text;
  const std::string& sections = f.sections;
  const std::string& path = f.path;
  ASSERT_NE(text.find("\n[storage_checksums]\nsection-w64 routing_model "), std::string::npos)
      << text;
  EXPECT_NE(text.find("\nsection-w64 unsatzon_model "), std::string::npos);
  EXPECT_EQ(text.find(" storage_time "), std::string::npos);
  EXPECT_NE(text.find(" theta.stk\n"), std::string::npos);
  // The readers find their sections as before, and not in the record.
  storage_section_reader soil(&f.cap.log(), path, "unsatzon_model");
  ASSERT_TRUE(soil.Open());
  ASSERT_TRUE(soil.FindLineContaining("unsatzon_model"));
  EXPECT_EQ(soil.Int("the count"), 1);
  const std::string without = sections.substr(0, sections.find("[unsatzon_model]")) +
                              text.substr(sections.size());
  test::WriteFile(path, without);
  storage_section_reader missing(&f.cap.log(), path, "unsatzon_model");
  ASSERT_TRUE(missing.Open());
  EXPECT_FALSE(missing.FindLineContaining("unsatzon_model"));

  EXPECT_TRUE(f.Warnings(text).empty());
  EXPECT_TRUE(f.Warnings(without).empty());

  std::string edited = text;
  edited.replace(edited.find("0.25 (QIi"), 4, "0.26");
  const std::vector<std::string> one = f.Warnings(edited);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_NE(one[0].find(EscapeXmlText(
                "the section [unsatzon_model] of the storage content file " + path +
                " differs from the one the run that wrote the file left in it (its state at the "
                "end of the step of 5.1.2010, 13 h)")),
            std::string::npos)
      << one[0];

  std::string pasted = text;
  pasted.insert(sections.size(), "[snow_model]\n0 (subbasins)\n\n");
  const std::vector<std::string> other = f.Warnings(pasted);
  ASSERT_EQ(other.size(), 1u);
  EXPECT_NE(other[0].find(EscapeXmlText("the section [snow_model] of the storage content file " +
                                        path + " was not written by the run that wrote the file")),
            std::string::npos)
      << other[0];

  test::WriteFile(f.theta, "stack of another day\n");
  const std::vector<std::string> stack = f.Warnings(text);
  ASSERT_EQ(stack.size(), 1u);
  EXPECT_NE(stack[0].find(EscapeXmlText("the state file " + f.theta +
                                        " that this run read differs from the theta.stk that "
                                        "the run which wrote the storage content file " +
                                        path + " left with it (its state at the end of the step "
                                        "of 5.1.2010, 13 h)")),
            std::string::npos)
      << stack[0];
  // A restart that reads some of its state files only (another read flag).
  EXPECT_TRUE(f.Warnings(text, {{"hh.stk", f.heads}}).empty());
  EXPECT_TRUE(f.Warnings(text.substr(0, text.find("[storage_checksums]"))).empty());

  // Files of the record that are none of this run's (a record of another
  // control file's run, or edited): one WARNING naming each with its line.
  std::string foreign = text;
  const std::size_t theta_line = foreign.find(" theta.stk\n") + 1;
  foreign.insert(foreign.find('\n', theta_line) + 1,
                 "file-w64 0123456789abcdef theta_old.stk\nfile 0123456789abcdef gw stand.asc\n");
  const long first = 1 + std::count(foreign.begin(), foreign.begin() + theta_line, '\n') + 1;
  const std::vector<std::string> named = f.Warnings(foreign, {{"hh.stk", f.heads}});
  ASSERT_EQ(named.size(), 1u);
  EXPECT_NE(named[0].find(EscapeXmlText(
                "the section [storage_checksums] of the storage content file " + path +
                " records state files that are none of this run's: \"theta_old.stk\" (line " +
                std::to_string(first) + "), \"gw stand.asc\" (line " + std::to_string(first + 1) +
                "). The run neither reads nor writes them as its state")),
            std::string::npos)
      << named[0];
}

// The record's checksum, word by word over the whole buffer at once, as
// storefile.h defines it.
std::uint64_t WordsAtOnce(const std::string& bytes) {
  const auto mix = [](std::uint64_t h, std::uint64_t w) {
    h = (h ^ w) * 0x9e3779b97f4a7c15ull;
    return h << 31 | h >> 33;
  };
  const auto word = [&](std::size_t at, std::size_t n) {
    std::uint64_t w = 0;
    for (std::size_t k = n; k-- > 0;) w = w << 8 | static_cast<unsigned char>(bytes[at + k]);
    return w;
  };
  std::uint64_t h = 0xcbf29ce484222325ull;
  const std::size_t whole = bytes.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) h = mix(h, word(i, 8));
  return mix(mix(h, word(whole, bytes.size() - whole)), bytes.size());
}

std::string Hex(std::uint64_t sum) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(sum));
  return text;
}

// The record's checksum does not depend on how its bytes come in pieces:
// however a text is cut (a piece of a line, a block of a file), the value
// is that of the whole, here against the definition computed at once and
// against values computed apart from this code. The checksums of older
// records are 64-bit FNV-1a (the published test values).
TEST(StorageChecksums, WordChecksumIsThatOfTheWholeHoweverItIsCut) {
  EXPECT_EQ(ContentChecksum(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(ContentChecksum("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(ContentChecksum("foobar"), 0x85944171f73967e8ull);
  const struct {
    const char* text;
    std::uint64_t sum;
  } known[] = {{"", 0x7a12fa9a77f79277ull},
               {"a", 0xa29a635aad88908cull},
               {"foobar", 0x807af7a76f7edef9ull},
               {"0123456789abcdef!", 0xf28992573e5d8410ull}};
  for (const auto& k : known) {
    word_checksum sum;
    sum.Add(k.text);
    EXPECT_EQ(sum.Value(), k.sum) << k.text;
    EXPECT_EQ(WordsAtOnce(k.text), k.sum) << k.text;
  }
  std::string text = "theta 13 28725 (water content)\n\xff\x80";
  for (int i = 0; text.size() < 1000; ++i) text += std::to_string(i * 0.37) + " \n";
  const std::uint64_t whole = WordsAtOnce(text);
  // Cuts: the sizes of the pieces in turn, repeated until the text ends.
  const struct {
    const char* name;
    std::vector<std::size_t> sizes;
  } cuts[] = {
      {"whole", {text.size()}},
      {"byte by byte", {1}},
      {"words", {8}},
      {"odd pieces", {3, 5, 7, 11}},
      {"empty pieces between", {0, 9, 0, 0, 6}},
      {"one byte less than a word, then more", {7, 9, 15, 17}},
      {"a carry filled in two pieces", {3, 2, 3, 8, 1, 1, 1, 1, 1, 1, 1, 1}},
      {"long pieces off the words", {61, 129, 255}},
  };
  for (const auto& c : cuts) {
    SCOPED_TRACE(c.name);
    word_checksum sum;
    for (std::size_t at = 0, k = 0; at < text.size(); ++k) {
      const std::size_t n = std::min(c.sizes[k % c.sizes.size()], text.size() - at);
      sum.Add(text.data() + at, n);
      at += n;
      // The value so far is that of the bytes so far.
      if (k % 37 == 0) {
        EXPECT_EQ(sum.Value(), WordsAtOnce(text.substr(0, at))) << at;
      }
    }
    EXPECT_EQ(sum.Value(), whole);
  }
  // Every cut into two pieces of every short text.
  for (std::size_t length = 0; length <= 24; ++length)
    for (std::size_t at = 0; at <= length; ++at) {
      word_checksum sum;
      sum.Add(text.substr(0, at));
      sum.Add(text.substr(at, length - at));
      EXPECT_EQ(sum.Value(), WordsAtOnce(text.substr(0, length))) << length << " cut at " << at;
    }
  // A zero byte more, a byte changed, or two words swapped is another
  // checksum.
  EXPECT_NE(WordsAtOnce(text + '\0'), whole);
  for (const std::size_t at : {0, 7, 8, 15, 500}) {
    std::string changed = text;
    changed[at] = static_cast<char>(changed[at] ^ 0x80);
    EXPECT_NE(WordsAtOnce(changed), whole) << at;
  }
  ASSERT_NE(text.substr(0, 8), text.substr(8, 8));
  EXPECT_NE(WordsAtOnce(text.substr(8, 8) + text.substr(0, 8) + text.substr(16)), whole);
}

// A state file's checksum is that of its bytes, read in blocks: a file
// larger than a block gets the checksum of the whole.
TEST(StorageChecksums, FilesAreHashedWholeInBlocks) {
  record_fixture f;
  std::string big;
  for (int i = 0; big.size() < 300001; ++i) big += std::to_string(i * 0.37) + " \n";
  test::WriteFile(f.theta, big);
  test::WriteFile(f.path, f.sections);
  std::FILE* file = std::fopen(f.path.c_str(), "a");
  WriteStorageChecksums(file, f.path, f.read);
  std::fclose(file);
  const std::string text = test::ReadFile(f.path);
  EXPECT_NE(text.find("\nfile-w64 " + Hex(WordsAtOnce(big)) + " theta.stk\n"), std::string::npos)
      << text;
  EXPECT_TRUE(f.Warnings(text).empty());
}

// The run's own file that went through an editor or another system's line
// ends still belongs to its run: CRLF line ends, blanks added behind every
// line (the record's names and checksums among them) or taken off, and a
// last line without its line end give no warning; an edited value still
// does.
TEST(StorageChecksums, LineEndsAndTrailingBlanksChangeNothing) {
  record_fixture f;
  ASSERT_NE(f.text.find("0.3 0.31 \n"), std::string::npos);
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"as written", f.text},
      {"CRLF", Relined(f.text, "", "\r\n")},
      {"blanks behind every line", Relined(f.text, " \t ", "\n")},
      {"blanks and CRLF", Relined(f.text, "  ", "\r\n")},
      {"trailing blanks taken off", Stripped(f.text)},
      // The record's empty line and the last line end taken off.
      {"no line end behind the last line", f.text.substr(0, f.text.size() - 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> warnings = f.Warnings(c.text);
    EXPECT_TRUE(warnings.empty()) << ::testing::PrintToString(warnings);
  }
  std::string edited = Relined(f.text, "", "\r\n");
  edited.replace(edited.find("0.32 0.33"), 4, "0.36");
  const std::vector<std::string> one = f.Warnings(edited);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_NE(one[0].find("the section [unsatzon_model] of the storage content file"),
            std::string::npos);
}

// Records of earlier versions hold lines "section" and "file" of the FNV-1a
// checksum, byte by byte: of each section's bytes as they stand, or of its
// lines without the blanks they end with, and of the state files' bytes.
// The run's own file of such a version checks clean as it stands and with
// CRLF line ends; a changed byte in a section or a state file is warned.
TEST(StorageChecksums, RecordsOfEarlierVersionsStillHold) {
  record_fixture f;
  const std::size_t record_at = f.text.find("[storage_checksums]");
  const std::size_t unsatzon_at = f.sections.find("[unsatzon_model]");
  const std::string routing = f.sections.substr(0, unsatzon_at);
  const std::string unsatzon = f.sections.substr(unsatzon_at);
  const std::string files = "file " + Hex(ContentChecksum(test::ReadFile(f.heads))) +
                            " hh.stk\nfile " + Hex(ContentChecksum(test::ReadFile(f.theta))) +
                            " theta.stk\n\n";
  const struct {
    const char* name;
    std::string record;
  } records[] = {
      {"sections by their bytes",
       "[storage_checksums]\nsection routing_model " + Hex(ContentChecksum(routing)) +
           "\nsection unsatzon_model " + Hex(ContentChecksum(unsatzon)) + "\n" + files},
      {"sections by their lines",
       "[storage_checksums]\nsection routing_model " + Hex(ContentChecksum(Stripped(routing))) +
           "\nsection unsatzon_model " + Hex(ContentChecksum(Stripped(unsatzon))) + "\n" + files},
  };
  ASSERT_NE(Stripped(unsatzon), unsatzon);
  for (const auto& r : records) {
    SCOPED_TRACE(r.name);
    const std::string old = f.text.substr(0, record_at) + r.record;
    EXPECT_TRUE(f.Warnings(old).empty()) << ::testing::PrintToString(f.Warnings(old));
    EXPECT_TRUE(f.Warnings(Relined(old, "", "\r\n")).empty());
    std::string edited = old;
    edited.replace(edited.find("0.32 0.33"), 4, "0.36");
    const std::vector<std::string> section = f.Warnings(edited);
    ASSERT_EQ(section.size(), 1u);
    EXPECT_NE(section[0].find("the section [unsatzon_model] of the storage content file"),
              std::string::npos)
        << section[0];
    test::WriteFile(f.theta, "stack of the dax\n");
    const std::vector<std::string> stack = f.Warnings(old);
    test::WriteFile(f.theta, "stack of the day\n");
    ASSERT_EQ(stack.size(), 1u);
    EXPECT_NE(stack[0].find(EscapeXmlText("the state file " + f.theta + " that this run read differs")),
              std::string::npos)
        << stack[0];
  }
}

// A record cut before its file lines, or within one, cannot vouch for the
// state files the run reads: a stack of another run would pass unseen. One
// WARNING names the state files read without a line, one the damaged line.
TEST(StorageChecksums, ACutRecordIsWarned) {
  record_fixture f;
  const std::string cut = f.text.substr(0, f.text.find("file-w64 "));
  test::WriteFile(f.theta, "stack of another run\n");
  const std::vector<std::string> before_files = f.Warnings(cut);
  ASSERT_EQ(before_files.size(), 1u) << ::testing::PrintToString(before_files);
  EXPECT_NE(before_files[0].find(EscapeXmlText(
                "the section [storage_checksums] of the storage content file " + f.path +
                " holds no checksum of the state files \"theta.stk\", \"hh.stk\" that this run "
                "read (its state at the end of the step of 5.1.2010, 13 h): the record was cut")),
            std::string::npos)
      << before_files[0];
  // Cut within the second file line: that line is damaged, and of the two
  // state files one has no line.
  const std::size_t second = f.text.find("\nfile-w64 ", f.text.find("file-w64 ")) + 1;
  const std::string within = f.text.substr(0, second + 12);
  const std::vector<std::string> mid = f.Warnings(within);
  ASSERT_EQ(mid.size(), 2u) << ::testing::PrintToString(mid);
  EXPECT_NE(mid[0].find(EscapeXmlText("holds lines that are no checksum of a section or a file: \"" +
                                      f.text.substr(second, 12) + "\" (line ")),
            std::string::npos)
      << mid[0];
  EXPECT_NE(mid[1].find(EscapeXmlText(
                "holds no checksum of the state files \"theta.stk\" that this run read")),
            std::string::npos)
      << mid[1];
  // A run that reads no state file needs no file line.
  f.read.clear();
  EXPECT_TRUE(f.Warnings(cut).empty());
}

// A section behind the record is found and checked as one before it: the
// record moved to the top, or the sections in reverse order.
TEST(StorageChecksums, SectionsBehindTheRecordAreFound) {
  record_fixture f;
  const std::size_t record_at = f.text.find("[storage_checksums]");
  const std::size_t unsatzon_at = f.text.find("[unsatzon_model]");
  const std::size_t time_at = f.text.find("[storage_time]");
  const std::string moved = f.text.substr(record_at) + f.text.substr(0, record_at);
  const std::string reversed = f.text.substr(record_at) +
                               f.text.substr(time_at, record_at - time_at) +
                               f.text.substr(unsatzon_at, time_at - unsatzon_at) +
                               f.text.substr(0, unsatzon_at);
  for (const std::string& text : {moved, reversed}) {
    EXPECT_TRUE(f.Warnings(text).empty());
    for (const char* name : {"routing_model", "unsatzon_model"}) {
      storage_section_reader in(&f.cap.log(), f.path, name);
      ASSERT_TRUE(in.Open());
      ASSERT_TRUE(in.FindLineContaining(name)) << name << "\n" << text;
      EXPECT_EQ(in.Int("the count"), name[0] == 'r' ? 3 : 1);
    }
  }
  storage_section_reader time(&f.cap.log(), f.path, "storage_time");
  ASSERT_TRUE(time.Open());
  EXPECT_TRUE(time.FindSectionLine());
}

// A section that is not found is named with the line whose header comes
// nearest to it (another case, a typing slip: section names are matched
// exactly, as in the control file), else with the headers the file holds.
// A label of another section that holds the section's name is no header.
TEST(storage_section_reader, AMissingSectionIsNamedWithTheNearestHeader) {
  const struct {
    const char* name;
    std::string text;
    const char* hint;  // @: the file
  } cases[] = {
      {"another case", "[routing_model]\n1\n\n[UNSATZON_MODEL]\n2\n",
       "; storage content file @, line 4 holds \"[UNSATZON_MODEL]\": section names are matched "
       "exactly, as [unsatzon_model]"},
      {"a typing slip", "[routing_model]\n1\n\n[unsatzon_modl]\n2\n",
       "; storage content file @, line 4 holds \"[unsatzon_modl]\": section names are matched "
       "exactly, as [unsatzon_model]"},
      {"nothing near",
       "[routing_model]\n1\n\n[unsatzon_tracers]\nconcstor_tracer_1_unsatzon_model 1 2\n"
       "[storage_time]\n2010 1 5 13 60\n",
       "; storage content file @ holds the sections [routing_model] (line 1), "
       "[unsatzon_tracers] (line 4), [storage_time] (line 6)"},
      {"no header at all", "1 2 3\n", "; storage content file @ holds no section header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::diag_capture cap;
    const std::string path = cap.dir() / "store.txt";
    test::WriteFile(path, c.text);
    storage_section_reader in(&cap.log(), path, "unsatzon_model");
    ASSERT_TRUE(in.Open());
    EXPECT_FALSE(in.FindLineContaining("unsatzon_model"));
    std::string hint = c.hint;
    hint.replace(hint.find('@'), 1, path);
    EXPECT_EQ(in.MissingSectionHint(), hint);
  }
}

// A section is found by its header line alone, not by a line that only
// contains the name.
TEST(storage_section_reader, FindsTheSectionByItsHeaderLine) {
  test::diag_capture cap;
  const std::string path = cap.dir() / "store.txt";
  test::WriteFile(path, "[ss]\n1 (s)\n[s] x\n  [s]  \n2\n");
  storage_section_reader in(&cap.log(), path, "s");
  ASSERT_TRUE(in.Open());
  ASSERT_TRUE(in.FindSectionLine());
  EXPECT_EQ(in.Int("the value"), 2);
  EXPECT_EQ(in.Line(), 5);
  storage_section_reader other(&cap.log(), path, "t");
  ASSERT_TRUE(other.Open());
  EXPECT_FALSE(other.FindSectionLine());
  storage_section_reader missing(&cap.log(), cap.dir() / "none.txt", "s");
  EXPECT_FALSE(missing.Open());
}

// A section given twice is refused by both finders, naming both lines; the
// value behind a section given once is read from its own line, whatever
// follows it.
TEST(storage_section_reader, SectionGivenTwiceIsRefusedNamingBothLines) {
  const struct {
    const char* name;
    std::string text;
    bool by_header;   // FindSectionLine, else FindLineContaining("s")
    long first, second;  // 0: no repetition
  } cases[] = {
      {"header twice", "[s]\n1\n[t]\n2\n[s]\n3\n", true, 1, 5},
      {"older section found by its name", "x\n[s]\n1\n\n  [s] \n7\n", false, 2, 5},
      {"only a line holding the name follows", "[s]\n1\n[s] x\n[ss]\n", true, 0, 0},
      {"the header is the last line", "[t]\n[s]\n4\n", false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::diag_capture cap;
    const std::string path = cap.dir() / "store.txt";
    test::WriteFile(path, c.text);
    storage_section_reader in(&cap.log(), path, "s");
    ASSERT_TRUE(in.Open());
    const int code = test::ThrownCode([&] {
      EXPECT_TRUE(c.by_header ? in.FindSectionLine() : in.FindLineContaining("s"));
    });
    if (c.first == 0) {
      EXPECT_EQ(code, -1);
      // The read position stays behind the header.
      EXPECT_EQ(in.Int("the value"), c.by_header ? 1 : 4);
      continue;
    }
    EXPECT_EQ(code, kErrStorageContent);
    const auto fatal = cap.Find(kFatal, "");
    ASSERT_EQ(fatal.size(), 1u);
    EXPECT_NE(fatal[0].text.find(EscapeXmlText("storage content file " + path +
                                               ": the section [s] stands twice, at line " +
                                               std::to_string(c.first) + " and at line " +
                                               std::to_string(c.second))),
              std::string::npos)
        << fatal[0].text;
  }
}

// A grid and a stack over the cells of a catchment go through their blocks
// and come back as the same doubles; a block written for another grid, or
// under another label or level count, is refused.
TEST(storage_cell_block, GridsTravelExactlyAndOnlyToTheirCatchment) {
  // 3 rows; row 2 holds no catchment cell; cell (3, 2) is left out.
  const column_range ranges[4] = {{}, {1, 2}, {0, -1}, {1, 3}};
  storage_cells cells{1, 3, ranges, 3, [](int r, int c) { return !(r == 3 && c == 2); }};
  EXPECT_EQ(cells.Count(), 4);
  const double values[4][3] = {{0.1 + 0.2, 1e-300, 0}, {}, {-9999, 0, 2.0 / 3}, {}};
  test::diag_capture cap;
  const std::string path = cap.dir() / "store.txt";
  std::FILE* file = std::fopen(path.c_str(), "w");
  std::fputs("[s]\n", file);
  WriteCellBlock(file, "g", "a grid", cells, 1,
                 [&](int r, int c, int) { return values[r - 1][c - 1]; });
  WriteCellBlock(file, "q", "a stack", cells, 2,
                 [&](int r, int c, int l) { return values[r - 1][c - 1] * (l + 1); });
  std::fclose(file);
  const std::string text = test::ReadFile(path);

  const auto read = [&](const std::string& body, const char* label, int levels) {
    test::WriteFile(path, body);
    storage_section_reader in(&cap.log(), path, "s");
    EXPECT_TRUE(in.Open() && in.FindSectionLine());
    return ReadCellBlock(in, label, cells, levels, OrNodata(kAnyFinite, -9999));
  };
  std::vector<double> grid_back, stack_back;
  {
    storage_section_reader in(&cap.log(), path, "s");
    ASSERT_TRUE(in.Open() && in.FindSectionLine());
    grid_back = ReadCellBlock(in, "g", cells, 1, OrNodata(kAnyFinite, -9999));
    stack_back = ReadCellBlock(in, "q", cells, 2, OrNodata(kAnyFinite, -9999));
  }
  EXPECT_EQ(grid_back, (std::vector<double>{0.1 + 0.2, 1e-300, -9999, 2.0 / 3}));
  ASSERT_EQ(stack_back.size(), 8u);
  EXPECT_EQ(stack_back[1], 2 * (0.1 + 0.2));
  EXPECT_EQ(stack_back[7], 2 * (2.0 / 3));
  double put[4][3] = {};
  PutCellBlock(grid_back, cells, 1, [&](int r, int c, int, double v) { put[r - 1][c - 1] = v; });
  EXPECT_EQ(put[0][0], 0.1 + 0.2);
  EXPECT_EQ(put[2][1], 0);  // left out
  EXPECT_EQ(put[2][2], 2.0 / 3);

  // Another label, another level count, another catchment.
  const struct {
    const char* label;
    int levels;
    const char* why;
  } refused[] = {{"h", 1, "stands where the block should begin"},
                 {"g", 2, "differs from the 2 levels of this run"}};
  for (const auto& r : refused) {
    EXPECT_EQ(test::ThrownCode([&] { read(text, r.label, r.levels); }), kErrStorageContent);
    EXPECT_FALSE(cap.Find(kFatal, r.why).empty()) << r.label;
  }
  std::string other = text;
  other.replace(other.find("g 1 4"), 5, "g 1 5");
  EXPECT_EQ(test::ThrownCode([&] { read(other, "g", 1); }), kErrStorageContent);
  EXPECT_FALSE(cap.Find(kFatal, "line 2: g: the cell count \"5\" differs from the 4").empty());

  // The grids' nodata (-9999 at (3, 1)) where its range does not admit it:
  // refused as nodata in a cell of the catchment, naming the cell (and
  // level); admitted cell by cell; not looked for without a nodata value.
  storage_cells with_nodata = cells;
  with_nodata.nodata = -9999;
  const auto read_cells = [&](const storage_cells& in_cells, const char* label, int levels,
                              const std::function<const value_range&(int, int, int)>& range_at) {
    test::WriteFile(path, text);
    storage_section_reader in(&cap.log(), path, "s");
    EXPECT_TRUE(in.Open() && in.FindSectionLine());
    if (std::string(label) == "q")
      ReadCellBlock(in, "g", in_cells, 1, OrNodata(kAnyFinite, -9999));
    return ReadCellBlock(in, label, in_cells, levels, range_at);
  };
  const value_range any = kAnyFinite;
  const value_range admitted = OrNodata(kAnyFinite, -9999);
  const auto nowhere = [&](int, int, int) -> const value_range& { return any; };
  EXPECT_EQ(test::ThrownCode([&] { read_cells(with_nodata, "g", 1, nowhere); }),
            kErrStorageContent);
  EXPECT_EQ(cap.Find(kFatal, "line 4: g \"-9999\" is the nodata value, in a cell of the "
                             "catchment where every run leaves a value: the file was broken or "
                             "edited (the cell at row 3, column 1)")
                .size(),
            1u);
  EXPECT_EQ(test::ThrownCode([&] { read_cells(with_nodata, "q", 2, nowhere); }),
            kErrStorageContent);
  EXPECT_EQ(cap.Find(kFatal, "(the cell at row 3, column 1, level 0)").size(), 1u);
  const auto at_3_1 = [&](int r, int c, int) -> const value_range& {
    return r == 3 && c == 1 ? admitted : any;
  };
  EXPECT_EQ(read_cells(with_nodata, "q", 2, at_3_1), stack_back);
  EXPECT_EQ(read_cells(cells, "g", 1, nowhere), grid_back);
}

}  // namespace
}  // namespace tavro
