/*
 * Tests the diagnostics log, which writes entries to a console stream and, when their level is
 * within a threshold, to an XML file. Most tests stream items into a log whose console is a string
 * stream, end each entry with kEndEntry and let the log go out of scope. Only then do they read
 * the file, because destruction completes it. The expected lines are built with the same escaping
 * that the log should apply, and the finished file is checked against a schema when xmllint is
 * installed. Write failures are provoked by a full device and by a file size limit set in a forked
 * child.
 */
#include "core/diaglog.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "support/test_support.h"

namespace tavro {
namespace {

using test::ReadFile;
using test::scratch_dir;

// The description lines of the file between the start and the finish line.
std::vector<std::string> EntryLines(const std::string& xml) {
  // An rfind from position 0 is a prefix test, so the XML header and the closing tag drop out. The
  // start and finish lines are recognised by their text, so an entry containing either phrase
  // would be dropped too.
  std::vector<std::string> lines;
  std::istringstream in(xml);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("\t<line", 0) == 0 && line.find("Tavro start at") == std::string::npos &&
        line.find("Tavro finished at") == std::string::npos)
      lines.push_back(line);
  return lines;
}

// Escapes nothing: callers pass the description as it should stand in the file. The blank after
// "description=" is part of the exact text compared.
std::string Line(int level, const std::string& description) {
  return "\t<line level=\"" + std::to_string(level) + "\" description= \"" + description + "\"/>";
}

void ExpectValid(const std::string& file) {
  // The skip returns from this helper only; the calling test goes on with any statements that
  // follow.
  if (!test::HaveProgram("xmllint")) GTEST_SKIP() << "xmllint not installed";
  auto r = test::RunShell("xmllint --noout --schema '" + test::DataPath("core/pi_diag.xsd") +
                          "' '" + file + "'");
  EXPECT_EQ(r.exit_code, 0) << r.output;
}

// Case does not matter, but the whole word must match. Anything else, such as an empty word or
// "INFO " with its trailing blank, gives 4.
TEST(ParseDiagLevel, Table) {
  const struct {
    const char* word;
    int level;
  } cases[] = {{"FATAL", 0}, {"fatal", 0}, {"ERROR", 1}, {"Error", 1}, {"warning", 2},
               {"INFO", 3},  {"DEBUG", 4}, {"verbose", 4}, {"", 4},    {"INFO ", 4}};
  for (const auto& c : cases) EXPECT_EQ(ParseDiagLevel(c.word), c.level) << c.word;
}

// A newline becomes a semicolon, while tab and carriage return stay. Runs of more than two hyphens
// shrink to two. Each byte that is not part of valid UTF-8 gets its own replacement character, so
// the two bytes of the truncated sequence give two and the encoded surrogate gives three.
TEST(EscapeXmlText, Table) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"a&b", "a&amp;b"},
      {"x<y>z", "x&lt;y&gt;z"},
      {"it's \"q\"", "it&apos;s &quot;q&quot;"},
      {"two\nlines", "two;lines"},
      {"-----", "--"},
      {"a--b---c", "a--b--c"},
      {"tab\tcr\r", "tab\tcr\r"},
      {"bell\x07", "bell\xEF\xBF\xBD"},
      {"Latin-1 \xE9t\xE9", "Latin-1 \xEF\xBF\xBDt\xEF\xBF\xBD"},
      {"UTF-8 \xC3\xA9t\xC3\xA9", "UTF-8 \xC3\xA9t\xC3\xA9"},
      {"truncated \xE2\x82", "truncated \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate \xED\xA0\x80", "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeXmlText(c.in), c.out) << c.in;
}

struct log_fixture : ::testing::Test {
  scratch_dir dir;
  std::ostringstream console;
  // Must stay below dir, since members are initialised in declaration order and this one uses dir.
  std::string file = dir / "diag.xml";
};

TEST_F(log_fixture, LevelsPrefixesAndThreshold) {
  {
    // With threshold 3, levels 0 to 3 reach the file, and level 4 goes to the console only.
    diagnostics_log log(file, 3, console);
    log << "INFO: a" << kEndEntry;
    log << "DEBUG: hidden" << kEndEntry;
    log << 42 << " starts with a number" << kEndEntry;
    // Without a blank after the colon this is no level prefix, so the console shows the word and
    // the file gets nothing at this threshold.
    log << "WARNING:no blank" << kEndEntry;
    // A prefix in a later item starts a new file line with its own level, yet the console runs
    // both texts together as "ab".
    log << "FATAL: a" << "ERROR: b" << kEndEntry;
    log << "SKIP: prompt? " << kEndEntry;
    // Doubles appear in default stream format with six significant digits, hence 1.5e+08 for
    // 150000000.0.
    log << "ERROR: value " << 1.5 << " and " << 1e-5 << " and " << 150000000.0 << kEndEntry;
  }
  const std::string xml = ReadFile(file);
  const std::vector<std::string> expected = {Line(3, "a"), Line(0, "a"), Line(1, "b"),
                                             Line(1, "value 1.5 and 1e-05 and 1.5e+08")};
  EXPECT_EQ(EntryLines(xml), expected);
  EXPECT_EQ(console.str(),
            "a\nhidden\n42 starts with a number\nWARNING:no blank\nab\nprompt? \n"
            "value 1.5 and 1e-05 and 1.5e+08\n");
  ExpectValid(file);
}

TEST_F(log_fixture, EscapingReachesOnlyTheFile) {
  {
    diagnostics_log log(file, 4, console);
    log << "WARNING: file " << std::string("a&b<\xE9>.asc") << " ---- done\nnext" << kEndEntry;
    log << kEndEntry;  // an empty DEBUG entry
  }
  // Four hyphens become two and the newline a semicolon in the file, while the console keeps the
  // original bytes.
  EXPECT_EQ(EntryLines(ReadFile(file)),
            (std::vector<std::string>{Line(2, "file a&amp;b&lt;\xEF\xBF\xBD&gt;.asc -- done;next"),
                                      Line(4, "")}));
  EXPECT_EQ(console.str(), "file a&b<\xE9>.asc ---- done\nnext\n\n");
  ExpectValid(file);
}

TEST_F(log_fixture, FieldWidthAppliesToOneItem) {
  {
    diagnostics_log log(file, 4, console);
    // The width must survive until 7 is written, giving three blanks and the digit, and be gone by
    // the time 8 is written.
    log << "INFO: [" << std::setw(4) << 7 << "][" << 8 << "]" << kEndEntry;
  }
  EXPECT_EQ(console.str(), "[   7][8]\n");
  EXPECT_EQ(EntryLines(ReadFile(file)), (std::vector<std::string>{Line(3, "[   7][8]")}));
}

TEST_F(log_fixture, ThresholdZeroKeepsOnlyFatalAndFrame) {
  {
    diagnostics_log log(file, 0, console);
    // kEndEntry hands back the log, so one chain can hold several entries, each with its own
    // prefix.
    log << "ERROR: e" << kEndEntry << "INFO: i" << kEndEntry << "FATAL: f" << kEndEntry;
  }
  const std::string xml = ReadFile(file);
  EXPECT_EQ(EntryLines(xml), (std::vector<std::string>{Line(0, "f")}));
  EXPECT_NE(xml.find("Tavro start at "), std::string::npos);
  EXPECT_NE(xml.find("Tavro finished at "), std::string::npos);
  // The closing tag and its newline are 8 characters.
  EXPECT_EQ(xml.substr(xml.size() - 8), "</Diag>\n");
  ExpectValid(file);
}

TEST_F(log_fixture, OpenEntryIsClosedAtDestruction) {
  {
    diagnostics_log log(file, 4, console);
    log << "ERROR: unfinished";
  }
  EXPECT_EQ(EntryLines(ReadFile(file)), (std::vector<std::string>{Line(1, "unfinished")}));
  ExpectValid(file);
}

TEST_F(log_fixture, HeaderAndTimeStampFormat) {
  { diagnostics_log log(file, 4, console); }
  const std::string xml = ReadFile(file);
  EXPECT_EQ(xml.rfind("<?xml version='1.0' encoding='UTF-8'?>\n<Diag version=\"1.2\" ", 0), 0u);
  const size_t at = xml.find("Tavro start at ");
  ASSERT_NE(at, std::string::npos);
  // "Tavro start at " is 15 characters long, and a stamp of the form YYYY-MM-DDThh:mm:ss is 19.
  const std::string stamp = xml.substr(at + 15, 19);
  // Fatal on failure, because the checks below index up to position 16.
  ASSERT_EQ(stamp.size(), 19u);
  for (size_t i : {4u, 7u}) EXPECT_EQ(stamp[i], '-');
  EXPECT_EQ(stamp[10], 'T');
  for (size_t i : {13u, 16u}) EXPECT_EQ(stamp[i], ':');
  ExpectValid(file);
}

TEST(DiagnosticsLogOpen, FallsBackToDefaultNameThenFails) {
  scratch_dir dir;
  std::ostringstream console;
  const auto cwd = std::filesystem::current_path();
  // The fallback name is relative, so the working directory decides where that file lands. It is
  // process-wide and is restored at the end for the tests that follow.
  std::filesystem::current_path(dir.path());
  {
    diagnostics_log log(dir / "no/such/dir/diag.xml", 4, console);
    EXPECT_EQ(log.FileName(), "Tavro_Diag.xml");
  }
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "Tavro_Diag.xml"));
  EXPECT_NE(console.str().find("error opening diagnostics output file"), std::string::npos);
  // Neither the name nor the default can be created: a directory stands there.
  std::filesystem::remove(dir.path() / "Tavro_Diag.xml");
  std::filesystem::create_directory(dir.path() / "Tavro_Diag.xml");
  try {
    diagnostics_log log(dir / "no/such/dir/diag.xml", 4, console);
    ADD_FAILURE() << "no error code thrown";
  } catch (int code) {
    // The constructor throws a plain int, so the handler must catch exactly that type.
    EXPECT_EQ(code, 320);
  }
  std::filesystem::current_path(cwd);
}

// A file that stops taking writes is told on the console once, at the first
// failure, and Close reports it; the console copy goes on. /dev/full fails
// at once; a file size limit (RLIMIT_FSIZE) fails after some whole entries,
// like a disk that fills up during the run.
TEST(DiagnosticsLogWriteFailure, ToldOnTheConsoleAndByClose) {
  constexpr char kNotice[] = "write error in diagnostics file ";
  if (std::filesystem::exists("/dev/full")) {
    std::ostringstream console;
    diagnostics_log log("/dev/full", kDebug, console);
    // False before any entry is streamed, so the constructor's own output must already have
    // reached the device.
    EXPECT_FALSE(log.Intact());
    log << "INFO: first" << kEndEntry;
    log << "FATAL: second" << kEndEntry;
    EXPECT_FALSE(log.Close());
    EXPECT_FALSE(log.Close());
    const std::string text = console.str();
    EXPECT_NE(text.find(std::string(kNotice) + "/dev/full (No space left on device)"),
              std::string::npos)
        << text;
    // First and last position agree only if the notice occurs no more than once; the check above
    // shows that it occurs.
    EXPECT_EQ(text.find(kNotice), text.rfind(kNotice)) << "told once";
    EXPECT_NE(text.find("first\nsecond\n"), std::string::npos) << text;
  }

  scratch_dir dir;
  const std::string file = dir / "diag.xml";
  const std::string console_file = dir / "console.txt";
  // Empties the buffer before the fork, so the child does not inherit a copy of pending test
  // output.
  std::fflush(stdout);
  // The limit and the signal setting affect a whole process, so a child takes them and the test
  // runner stays untouched.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::ostringstream console;
    // Expectations failing in the child would not reach the parent's results, so each failed check
    // sets its own bit in the exit status.
    int code = 0;
    {
      diagnostics_log log(file, kDebug, console);
      log << "INFO: a whole entry" << kEndEntry;
      if (!log.Intact()) code |= 1;
      // 8000 characters cannot fit under the 4096-byte limit, whereas the short entry before it
      // does. The failure must show once the entry ends, before Close.
      log << "INFO: too long " << std::string(8000, 'x') << kEndEntry;
      if (log.Intact()) code |= 2;
      if (log.Close()) code |= 4;
    }
    if (console.str().find(std::string(kNotice) + file + " (File too large)") == std::string::npos)
      code |= 8;
    // Leaves without exit handlers or the remaining tests. The log's block has ended by now, so
    // its destructor has run.
    std::_Exit(code);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The exit status has a meaning only if the child ended normally rather than by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "bits: 1 whole entry lost, 2 failure not seen, "
                                       "4 close said complete, 8 no console notice";
  EXPECT_NE(ReadFile(file).find("a whole entry"), std::string::npos);
}

TEST_F(log_fixture, CloseOfAWrittenFileSucceedsOnce) {
  {
    diagnostics_log log(file, kDebug, console);
    log << "INFO: one" << kEndEntry;
    EXPECT_TRUE(log.Intact());
    EXPECT_TRUE(log.Close());
    log << "INFO: after the close" << kEndEntry;  // console only
    // A repeated Close reports the same success, and the entry streamed in between does not change
    // it.
    EXPECT_TRUE(log.Close());
  }
  const std::string xml = ReadFile(file);
  EXPECT_EQ(xml.find("after the close"), std::string::npos);
  // Destruction after an explicit Close must leave the ending intact; a second closing tag would
  // make the XML invalid.
  EXPECT_EQ(xml.substr(xml.size() - 8), "</Diag>\n");
  EXPECT_NE(console.str().find("after the close"), std::string::npos);
  ExpectValid(file);
}

}  // namespace
}  // namespace tavro
