// Tests of the signal handling and the Ctrl-C menu: the menu's answers read
// from scripted input, the handlers in child processes that signal
// themselves (kill -INT, kill -FPE, a real integer division by zero), the
// SIGINT action around file reads, and the diagnostics file left behind by
// option 2 and by a fault, checked with xmllint.
#include "core/ctrlc.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/diaglog.h"
#include "core/gridstore.h"
#include "core/modelobj.h"
#include "core/sigguard.h"
#include "core/teilmod.h"
#include "support/diag_capture.h"
#include "support/test_support.h"

namespace tavro {
namespace {

using test::diag_capture;
using test::scratch_dir;

// The current SIGINT action: its handler, SIG_IGN or SIG_DFL.
void (*SigintAction())(int) {
  struct sigaction now {};
  ::sigaction(SIGINT, nullptr, &now);
  return now.sa_handler;
}

// Records what the menu asked for.
class recording_actions : public ctrlc_actions {
 public:
  void EndAfterThisPass() override { calls += "end;"; }
  void FlushAllBuffers() override { calls += "flush;"; }
  std::string calls;
};

// Ends the process with 1 when the menu asks for anything: option 2 must not.
class forbidden_actions : public ctrlc_actions {
 public:
  void EndAfterThisPass() override { std::_Exit(1); }
  void FlushAllBuffers() override { std::_Exit(1); }
};

class restore_signals : public ::testing::Test {
 protected:
  ~restore_signals() override { RemoveSignalHandlers(); }
};

// --- the menu -----------------------------------------------------------------------

using CtrlCMenu = restore_signals;

TEST_F(CtrlCMenu, AnswersFromScriptedInput) {
  const struct {
    const char* name;
    std::string input;
    int state;
    std::string calls;
    bool warning;
  } cases[] = {
      {"0 goes on", "0\n", 0, "", false},
      {"1 ends after this pass", "1\n", kCtrlCEndAfterPass, "end;", false},
      {"3 flushes and goes on", "3\n", 0, "flush;", false},
      {"4..9 go on", "7\n", 0, "", false},
      {"a letter goes on", "x\n", 0, "", false},
      {"white space is skipped", " \n\t 1\n", kCtrlCEndAfterPass, "end;", false},
      {"only the first character counts", "31\n", 0, "flush;", false},
      {"end of input goes on", "", 0, "", true},
      {"white space then end of input", "  \n", 0, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    diag_capture cap;
    std::istringstream in(c.input);
    recording_actions actions;
    ResetCtrlCHandler();
    SetCtrlCState(kCtrlCNone);
    EXPECT_EQ(AnswerCtrlCMenu(cap.log(), in, actions), c.state);
    EXPECT_EQ(CtrlCState(), c.state);
    EXPECT_EQ(actions.calls, c.calls);
    EXPECT_EQ(
        cap.Has(kWarning, "no answer to the Ctrl-C menu (end of input); the run goes on"),
        c.warning);
    // Every answer that goes on records the next Ctrl-C again.
    EXPECT_EQ(SigintAction(), &OnCtrlC);
    // The prompt is console-only: nothing of it reaches the file.
    EXPECT_TRUE(cap.Find(kDebug, "cancel the model").empty());
    for (int level = kFatal; level <= kDebug; ++level)
      EXPECT_TRUE(cap.Find(level, "choose one of the above options").empty());
  }
}

TEST_F(CtrlCMenu, PromptIsShownOnTheConsole) {
  std::ostringstream console;
  scratch_dir dir;
  diagnostics_log log(dir / "diag.xml", kDebug, console);
  std::istringstream in("0\n");
  recording_actions actions;
  AnswerCtrlCMenu(log, in, actions);
  EXPECT_NE(console.str().find("Ctrl-C: cancel the model? \n0 = no (continue)\n1 = cancel with "
                               "next interval (writing all grids and buffers)\n2 = cancel now "
                               "without saving buffers!\n3 = flush buffers and go on\n\nchoose "
                               "one of the above options: \n"),
            std::string::npos)
      << console.str();
}

TEST_F(CtrlCMenu, OneStreamAnswersSuccessiveMenus) {
  diag_capture cap;
  std::istringstream in("x\n3\n1\n");
  recording_actions actions;
  EXPECT_EQ(AnswerCtrlCMenu(cap.log(), in, actions), 0);
  EXPECT_EQ(AnswerCtrlCMenu(cap.log(), in, actions), 0);
  EXPECT_EQ(AnswerCtrlCMenu(cap.log(), in, actions), kCtrlCEndAfterPass);
  EXPECT_EQ(actions.calls, "flush;end;");
  // The stream is used up: a fourth Ctrl-C goes on with a warning.
  EXPECT_EQ(AnswerCtrlCMenu(cap.log(), in, actions), 0);
  EXPECT_EQ(cap.Find(kWarning, "no answer to the Ctrl-C menu").size(), 1u);
}

TEST_F(CtrlCMenu, RunEndCodeIs99OnlyAfterOption1) {
  const struct {
    int state;
    int code;
  } cases[] = {{kCtrlCNone, 0}, {kCtrlCPressed, 0}, {kCtrlCEndAfterPass, kCtrlCEndAfterPass}};
  for (const auto& c : cases) {
    SetCtrlCState(c.state);
    EXPECT_EQ(CtrlCRunEndCode(), c.code) << c.state;
  }
  SetCtrlCState(kCtrlCPressed);
  EXPECT_EQ(TakeCtrlCRequest(), kCtrlCPressed);
  EXPECT_EQ(TakeCtrlCRequest(), kCtrlCNone);
}

// --- child processes ------------------------------------------------------------------

struct child_result {
  bool exited = false;
  int code = -1;    // exit code when exited
  int signal = 0;   // terminating signal otherwise
  std::string out;  // standard output
};

// Runs body in a child process whose standard output goes to a file; the
// child ends with body's result (or however the signals end it).
child_result RunChild(const scratch_dir& dir, const std::function<int()>& body) {
  const std::string out_file = dir / "child.out";
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
    int code = 100;
    try {
      code = body();
    } catch (...) {
      code = 101;
    }
    std::fflush(stdout);
    std::_Exit(code);
  }
  child_result result;
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.exited = WIFEXITED(status);
  result.code = result.exited ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  result.out = test::ReadFile(out_file);
  return result;
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1))
    ++n;
  return n;
}

void ExpectSchemaValid(const std::string& file) {
  if (!test::HaveProgram("xmllint")) GTEST_SKIP() << "xmllint not installed";
  const auto r = test::RunShell("xmllint --noout --schema '" +
                                test::DataPath("core/pi_diag.xsd") + "' '" + file + "'");
  EXPECT_EQ(r.exit_code, 0) << r.output << test::ReadFile(file);
}

constexpr char kPressed[] = "\nCntr-C pressed! please wait...\n\n";

TEST(CtrlCSignal, TwoQuickInterruptsGiveOneRequestAndOneMessage) {
  scratch_dir dir;
  const child_result r = RunChild(dir, [] {
    InstallSignalHandlers({});
    ::kill(::getpid(), SIGINT);
    ::kill(::getpid(), SIGINT);
    if (CtrlCState() != kCtrlCPressed) return 2;
    if (SigintAction() != SIG_IGN) return 3;  // further presses wait for the menu
    if (TakeCtrlCRequest() != kCtrlCPressed || CtrlCState() != kCtrlCNone) return 4;
    return 0;
  });
  ASSERT_TRUE(r.exited) << "signal " << r.signal;
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, kPressed);
}

TEST(CtrlCSignal, AnsweredMenuRecordsTheNextInterruptAgain) {
  scratch_dir dir;
  const child_result r = RunChild(dir, [] {
    InstallSignalHandlers({});
    ::kill(::getpid(), SIGINT);
    if (TakeCtrlCRequest() != kCtrlCPressed) return 2;
    diag_capture cap;
    std::istringstream in("x\n");
    recording_actions actions;
    AnswerCtrlCMenu(cap.log(), in, actions);
    ::kill(::getpid(), SIGINT);
    return CtrlCState() == kCtrlCPressed ? 0 : 3;
  });
  ASSERT_TRUE(r.exited) << "signal " << r.signal;
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(Count(r.out, "Cntr-C pressed! please wait..."), 2u);
}

TEST(CtrlCSignal, WithoutHandlersCtrlCEndsTheProcess) {
  scratch_dir dir;
  // During a run's set-up, and again after a run: the default action.
  const child_result setup = RunChild(dir, [] {
    ::kill(::getpid(), SIGINT);
    return 0;
  });
  EXPECT_FALSE(setup.exited);
  EXPECT_EQ(setup.signal, SIGINT);
  const child_result after_run = RunChild(dir, [] {
    InstallSignalHandlers({});
    RemoveSignalHandlers();
    ::kill(::getpid(), SIGINT);
    return 0;
  });
  EXPECT_FALSE(after_run.exited);
  EXPECT_EQ(after_run.signal, SIGINT);
}

// --- SIGINT around file operations ---------------------------------------------------------

bool Blocked(int signal_number) {
  sigset_t mask;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  return sigismember(&mask, signal_number) == 1;
}

bool Pending(int signal_number) {
  sigset_t pending;
  ::sigpending(&pending);
  return sigismember(&pending, signal_number) == 1;
}

// A Ctrl-C during a file operation is held back, not thrown away: it is
// recorded when the outermost guard ends, and the action is never touched.
// The cases differ in what the action is when the guard starts.
TEST(SigintGuard, HoldsCtrlCBackAndDeliversItAtTheEnd) {
  scratch_dir dir;
  const struct {
    const char* name;
    bool handlers;  // run phase (OnCtrlC) or set-up (default action)
  } cases[] = {{"during a run", true}, {"during set-up", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool handlers = c.handlers;
    const child_result r = RunChild(dir, [handlers] {
      if (handlers) InstallSignalHandlers({});
      void (*const found)(int) = SigintAction();
      {
        sigint_guard outer(sigint_after::kCtrlCHandler);
        if (!Blocked(SIGINT) || !Blocked(SIGTERM) || !Blocked(SIGHUP)) return 2;
        if (SigintAction() != found) return 3;
        {
          sigint_guard inner(sigint_after::kDefaultAction);
          ::kill(::getpid(), SIGINT);
        }
        // The inner guard found the signals blocked and leaves them so.
        if (!Blocked(SIGINT) || !Pending(SIGINT) || CtrlCState() != kCtrlCNone) return 4;
        std::printf("still held\n");
        std::fflush(stdout);
      }
      if (Blocked(SIGINT) || Pending(SIGINT)) return 5;
      return CtrlCState() == kCtrlCPressed ? 0 : 6;
    });
    if (handlers) {
      ASSERT_TRUE(r.exited) << "killed by signal " << r.signal;
      EXPECT_EQ(r.code, 0);
      EXPECT_EQ(r.out, std::string("still held\n") + kPressed);
    } else {
      // Set-up: the held Ctrl-C ends the process, but only after the file.
      EXPECT_FALSE(r.exited);
      EXPECT_EQ(r.signal, SIGINT);
      EXPECT_EQ(r.out, "still held\n");
    }
  }
}

// While the driver holds the signal back, another thread that does not (an
// OpenMP worker) may take it: the handler then runs there, and the request
// is recorded all the same.
TEST(SigintGuard, CtrlCTakenByAnotherThreadIsRecorded) {
  scratch_dir dir;
  const child_result r = RunChild(dir, [] {
    InstallSignalHandlers({});
    std::atomic<bool> stop{false};
    std::thread worker([&] {
      while (!stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    int result = 2;
    {
      sigint_guard guard(sigint_after::kCtrlCHandler);
      ::kill(::getpid(), SIGINT);
      for (int i = 0; i < 5000 && CtrlCState() != kCtrlCPressed; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (CtrlCState() == kCtrlCPressed) result = 0;
    }
    stop.store(true);
    worker.join();
    return CtrlCState() == kCtrlCPressed ? result : 3;
  });
  ASSERT_TRUE(r.exited) << "killed by signal " << r.signal;
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, kPressed);
}

// A Ctrl-C after a grid was read during the run still reaches the menu: the
// reader does not leave Ctrl-C at its default action.
TEST(SigintGuard, CtrlCAfterAGridReadIsRecorded) {
  scratch_dir dir;
  const child_result r = RunChild(dir, [&] {
    diag_capture cap;
    grid_store store;
    modelobject_args args;
    args.diag = &cap.log();
    const std::string directory = dir.path().string() + "/";
    args.input_directory = directory.c_str();
    args.output_directory = directory.c_str();
    modelobject model(args);
    model.SetGridMeasures(2, 2, 0, 0, 10, -9999);
    model.SetOwnRows(1, 2);
    model.SetGridStore(&store);
    test::WriteFile(dir / "g.asc",
                    "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 10\n"
                    "nodata_value -9999\n1 2\n3 4\n");
    InstallSignalHandlers({});
    grid g = nullptr;
    model.ReadGrid("g.asc", g, kFillNone, true, false, 0, false);
    model.WriteGrid("h.asc", g, true, false);
    model.FreeMatrix(g, 1, 2, 1, 2);
    if (SigintAction() != &OnCtrlC) return 2;
    ::kill(::getpid(), SIGINT);
    return CtrlCState() == kCtrlCPressed ? 0 : 3;
  });
  ASSERT_TRUE(r.exited) << "killed by signal " << r.signal;
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, kPressed);
}

// --- SIGFPE -------------------------------------------------------------------------------

// Two sub-models whose sections are absent (both off): enough for the flags.
struct two_modules {
  two_modules() {
    test::WriteFile(cap.dir() / "control.$$$", "[other]\n");
    values.diag = &cap.log();
    values.control_file_path = cap.dir() / "control.$$$";
    values.section_required = false;
    values.section_name = "snow_model";
    snow = std::make_unique<teilmodellklasse>(error, values);
    values.section_name = "unsatzon_model";
    soil = std::make_unique<teilmodellklasse>(error, values);
  }
  fpe_targets Targets() const {
    fpe_targets targets;
    targets.snow = snow.get();
    targets.unsaturated_zone = soil.get();
    return targets;
  }
  diag_capture cap;
  shared_run_values values;
  int error = 0;
  std::unique_ptr<teilmodellklasse> snow;
  std::unique_ptr<teilmodellklasse> soil;
};

TEST(FpeSignal, KillFpeMarksTheModulesOnceAndTheRunGoesOn) {
  scratch_dir dir;
  const child_result r = RunChild(dir, [] {
    two_modules m;
    InstallSignalHandlers(m.Targets());
    ::kill(::getpid(), SIGFPE);
    if (m.snow->FpeFlag() != 1 || m.soil->FpeFlag() != 1) return 2;
    // The snow model reports; the soil model has not yet: no new marking.
    m.snow->ReportFpe(1, 2, 0, 0, 0, 0, 0, 0, 0);
    ::kill(::getpid(), SIGFPE);
    if (m.snow->FpeFlag() != 2 || m.soil->FpeFlag() != 1) return 3;
    // Once the soil model's report is done, the next signal marks again.
    m.soil->SetFpeFlag(0);
    ::kill(::getpid(), SIGFPE);
    if (m.snow->FpeFlag() != 1 || m.soil->FpeFlag() != 1) return 4;
    return 0;
  });
  ASSERT_TRUE(r.exited) << "killed by signal " << r.signal;
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "floating point error\nfloating point error\n");
}

TEST(FpeSignal, ModulesOfAFinishedRunAreNotReached) {
  scratch_dir dir;
  const child_result r = RunChild(dir, [] {
    two_modules m;
    InstallSignalHandlers(m.Targets());
    RemoveSignalHandlers();
    InstallSignalHandlers({});  // the next run, without these modules
    ::kill(::getpid(), SIGFPE);
    return m.snow->FpeFlag() == 0 && m.soil->FpeFlag() == 0 ? 0 : 2;
  });
  ASSERT_TRUE(r.exited) << "killed by signal " << r.signal;
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "floating point error\n");
}

// Kept out of line and out of the sanitizer's reach: the processor must trap.
__attribute__((noinline, no_sanitize("undefined"))) int Divide(int a, int b) { return a / b; }

// Description texts of the diagnostics file's lines, in order, as xmllint's
// parser gives them back.
std::vector<std::string> Descriptions(const std::string& file) {
  const auto r = test::RunShell("xmllint --xpath \"//*[local-name()='line']/@description\" '" +
                                file + "'");
  std::vector<std::string> out;
  const std::string key = "description=\"";
  for (std::size_t pos = r.output.find(key); pos != std::string::npos;
       pos = r.output.find(key, pos + 1)) {
    const std::size_t begin = pos + key.size();
    out.push_back(r.output.substr(begin, r.output.find('"', begin) - begin));
  }
  return out;
}

TEST(FpeSignal, IntegerDivisionByZeroEndsWith95AndAClosedLog) {
  if (!test::HaveProgram("xmllint")) GTEST_SKIP() << "xmllint not installed";
  scratch_dir dir;
  const std::string xml = dir / "diag.xml";
  volatile int zero = 0;
  const std::time_t before = std::time(nullptr);
  const child_result r = RunChild(dir, [&] {
    auto log = std::make_unique<diagnostics_log>(xml, kDebug);
    SetProcessLog(&log);
    *log << "INFO: a finished entry" << kEndEntry;
    InstallSignalHandlers({});
    // An entry under way whose text is too long for the file buffer: its
    // beginning is on disk when the fault comes.
    *log << "INFO: under way " << std::string(100000, 'a');
    return Divide(7, zero);
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.code, kArithmeticFault);
  EXPECT_NE(r.out.find("arithmetic fault (signal SIGFPE): integer division by zero; the run "
                       "cannot go on\nProgram aborted with exit code 95\n"),
            std::string::npos)
      << r.out;

  ExpectSchemaValid(xml);
  const std::vector<std::string> lines = Descriptions(xml);
  ASSERT_GE(lines.size(), 5u) << test::ReadFile(xml);
  EXPECT_EQ(lines[1], "a finished entry");
  const std::size_t n = lines.size();
  EXPECT_EQ(lines[n - 3],
            "arithmetic fault (signal SIGFPE): integer division by zero; the run cannot go on");
  EXPECT_EQ(lines[n - 2], "Program aborted with exit code 95");
  for (const auto& l : lines) EXPECT_EQ(l.find("under way"), std::string::npos);
  const std::string content = test::ReadFile(xml);
  EXPECT_NE(content.find("level=\"0\" description= \"arithmetic fault"), std::string::npos);

  // The finish line carries the local time of the fault.
  const std::string stamp = lines[n - 1].substr(std::string("Tavro finished at ").size());
  std::tm t{};
  ASSERT_NE(strptime(stamp.c_str(), "%Y-%m-%dT%H:%M:%S", &t), nullptr) << lines[n - 1];
  t.tm_isdst = -1;
  const double seconds = std::difftime(std::mktime(&t), before);
  EXPECT_GE(seconds, -1.0) << stamp;
  EXPECT_LE(seconds, 120.0) << stamp;
}

TEST(CtrlCMenuOption2, ClosesTheLogAndEndsWith98) {
  if (!test::HaveProgram("xmllint")) GTEST_SKIP() << "xmllint not installed";
  scratch_dir dir;
  const std::string xml = dir / "diag.xml";
  const child_result r = RunChild(dir, [&] {
    auto log = std::make_unique<diagnostics_log>(xml, kDebug);
    SetProcessLog(&log);
    InstallSignalHandlers({});
    std::istringstream in("2\n");
    forbidden_actions actions;
    AnswerCtrlCMenu(*log, in, actions);
    return 3;  // never reached
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.code, kCtrlCStopNow);
  ExpectSchemaValid(xml);
  const std::vector<std::string> lines = Descriptions(xml);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 2],
            "program manually killed by pressing Ctrl-C and selecting 2!");
  EXPECT_EQ(lines.back().rfind("Tavro finished at ", 0), 0u);
  EXPECT_NE(r.out.find("choose one of the above options: "), std::string::npos);
}

// --- SIGTERM and SIGHUP -----------------------------------------------------------------

// Prints what the ending asked for, so that the parent sees it.
class printing_actions : public ctrlc_actions {
 public:
  void EndAfterThisPass() override { std::printf("end after this pass\n"); }
  void FlushAllBuffers() override {
    std::printf("buffers flushed\n");
    std::fflush(stdout);
  }
};

// The handler only records; the driver's next safe point flushes the
// buffers, closes the log with a FATAL entry naming the signal and exits with
// 128 + the signal number.
TEST(TerminationSignal, EndsAtTheSafePointWithFlushFatalAndCode) {
  if (!test::HaveProgram("xmllint")) GTEST_SKIP() << "xmllint not installed";
  const struct {
    int signal_number;
    const char* name;
    int code;
  } cases[] = {{SIGTERM, "SIGTERM", 143}, {SIGHUP, "SIGHUP", 129}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_dir dir;
    const std::string xml = dir / "diag.xml";
    const int signal_number = c.signal_number;
    const child_result r = RunChild(dir, [&] {
      auto log = std::make_unique<diagnostics_log>(xml, kDebug);
      SetProcessLog(&log);
      InstallTerminationHandlers();
      InstallSignalHandlers({});
      ::kill(::getpid(), signal_number);
      if (TerminationSignal() != signal_number) return 2;
      std::printf("went on\n");
      printing_actions actions;
      AnswerTerminationSignal(*log, &actions);
      return 3;  // never reached
    });
    ASSERT_TRUE(r.exited) << "killed by signal " << r.signal;
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, std::string("\nsignal ") + c.name +
                         " received: the run ends at the next safe point\nwent on\n"
                         "buffers flushed\nrun ended by signal " + c.name + " (" +
                         std::to_string(c.signal_number) +
                         "): the statistics and point outputs are flushed, no storage section "
                         "is written\nProgram aborted with exit code " + std::to_string(c.code) +
                         "\n");
    ExpectSchemaValid(xml);
    const std::vector<std::string> lines = Descriptions(xml);
    ASSERT_GE(lines.size(), 4u);
    const std::size_t n = lines.size();
    EXPECT_EQ(lines[n - 3], std::string("run ended by signal ") + c.name + " (" +
                                std::to_string(c.signal_number) +
                                "): the statistics and point outputs are flushed, no storage "
                                "section is written");
    EXPECT_EQ(lines[n - 2], "Program aborted with exit code " + std::to_string(c.code));
    EXPECT_EQ(lines.back().rfind("Tavro finished at ", 0), 0u);
  }
}

// Outside a run's time loop the end of a file operation ends the process
// (nothing is buffered there); inside it the file ends and the run goes on
// to the start of its next pass.
TEST(TerminationSignal, FileEndIsASafePointOnlyOutsideTheTimeLoop) {
  scratch_dir dir;
  for (const bool in_loop : {false, true}) {
    SCOPED_TRACE(in_loop ? "time loop" : "set-up");
    const std::string xml = dir / "diag.xml";
    const child_result r = RunChild(dir, [&] {
      auto log = std::make_unique<diagnostics_log>(xml, kDebug);
      SetProcessLog(&log);
      InstallTerminationHandlers();
      if (in_loop) InstallSignalHandlers({});
      {
        sigint_guard guard(sigint_after::kDefaultAction);
        ::kill(::getpid(), SIGTERM);
        if (TerminationSignal() != 0) return 2;  // held back in the file
        std::printf("file done\n");
      }
      std::printf("after the file\n");
      return TerminationSignal() == SIGTERM ? 0 : 4;
    });
    ASSERT_TRUE(r.exited) << "killed by signal " << r.signal;
    EXPECT_EQ(r.code, in_loop ? 0 : 143);
    EXPECT_NE(r.out.find("file done\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("after the file") != std::string::npos, in_loop) << r.out;
    if (!in_loop) {
      EXPECT_NE(test::ReadFile(xml).find("Program aborted with exit code 143"), std::string::npos);
      EXPECT_NE(test::ReadFile(xml).find("</Diag>"), std::string::npos);
    }
  }
}

// A job started under nohup keeps running when its terminal goes.
TEST(TerminationSignal, IgnoredSighupStaysIgnored) {
  scratch_dir dir;
  const child_result r = RunChild(dir, [] {
    ::signal(SIGHUP, SIG_IGN);
    InstallTerminationHandlers();
    ::kill(::getpid(), SIGHUP);
    if (TerminationSignal() != 0) return 2;
    ::kill(::getpid(), SIGTERM);
    if (TerminationSignal() != SIGTERM) return 3;
    RemoveTerminationHandlers();
    struct sigaction now {};
    ::sigaction(SIGHUP, nullptr, &now);
    return now.sa_handler == SIG_IGN ? 0 : 4;
  });
  ASSERT_TRUE(r.exited) << "killed by signal " << r.signal;
  EXPECT_EQ(r.code, 0);
}

// The menus read standard input through MenuInput: an answer comes through
// a pipe as from a terminal, and a SIGTERM while the menu waits for one ends
// the run (flushed, 143) instead of leaving it waiting.
TEST(TerminationSignal, EndsAWaitForAMenuAnswer) {
  scratch_dir dir;
  const std::string xml = dir / "diag.xml";
  const child_result r = RunChild(dir, [&] {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return 2;
    ::dup2(pipe_fds[0], STDIN_FILENO);
    auto log = std::make_unique<diagnostics_log>(xml, kDebug);
    SetProcessLog(&log);
    InstallTerminationHandlers();
    InstallSignalHandlers({});
    printing_actions actions;
    if (::write(pipe_fds[1], "1\n", 2) != 2) return 3;
    if (AnswerCtrlCMenu(*log, MenuInput(), actions) != kCtrlCEndAfterPass) return 4;
    // No answer comes; the write end stays open, so only the signal ends the wait.
    std::thread sender([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      ::kill(::getpid(), SIGTERM);
    });
    sender.detach();
    AnswerCtrlCMenu(*log, MenuInput(), actions);
    return 5;  // never reached
  });
  ASSERT_TRUE(r.exited) << "killed by signal " << r.signal;
  EXPECT_EQ(r.code, 143);
  EXPECT_NE(r.out.find("end after this pass\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("buffers flushed\nrun ended by signal SIGTERM"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("no answer to the Ctrl-C menu"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace tavro
