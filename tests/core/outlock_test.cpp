// One run at a time in an output folder: the lock file's holder line, a
// folder held by a running process (a child here) refused with 104 naming
// folder, lock file and process, a lock of a process that ended taken over
// with a WARNING, and the program itself, which leaves no lock behind.
#include "core/outlock.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "core/modapuzr_doubles.h"
#include "support/diag_capture.h"
#include "support/test_support.h"

extern char** environ;

namespace tavro {
namespace {

using test::diag_capture;
using test::ThrownCode;

// The start of process pid in clock ticks (field 22 of /proc/<pid>/stat).
unsigned long long StartTicks(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 1));
  std::string field;
  for (int k = 3; k < 22; ++k) fields >> field;
  unsigned long long ticks = 0;
  fields >> ticks;
  return ticks;
}

// A child process that sleeps until it is killed.
struct sleeping_child {
  pid_t pid = -1;
  sleeping_child() {
    char sleep[] = "sleep";
    char seconds[] = "600";
    char* argv[] = {sleep, seconds, nullptr};
    EXPECT_EQ(posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ), 0);
  }
  ~sleeping_child() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};

// The id of a process that has ended (and was reaped).
long EndedProcessId() {
  pid_t pid = -1;
  char t[] = "true";
  char* argv[] = {t, nullptr};
  EXPECT_EQ(posix_spawnp(&pid, "true", nullptr, nullptr, argv, environ), 0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

TEST(output_folder_lock, HolderLineAndWhetherItRuns) {
  EXPECT_EQ(ParseLockHolder("123 456\ncontrol file a.ctl\n").pid, 123);
  EXPECT_EQ(ParseLockHolder("123 456\n").start_ticks, 456u);
  EXPECT_EQ(ParseLockHolder("123\n").start_ticks, 0u);
  EXPECT_EQ(ParseLockHolder("").pid, 0);
  EXPECT_EQ(ParseLockHolder("-5 1\n").pid, 0);
  EXPECT_EQ(ParseLockHolder("x 1\n").pid, 0);

  const long self = ::getpid();
  EXPECT_TRUE(LockHolderRuns({self, 0}));
  EXPECT_TRUE(LockHolderRuns({self, StartTicks(self)}));
  // The id of a running process started at another time is no holder.
  EXPECT_FALSE(LockHolderRuns({self, StartTicks(self) + 1}));
  EXPECT_FALSE(LockHolderRuns({EndedProcessId(), 0}));
  EXPECT_FALSE(LockHolderRuns({0, 0}));
}

TEST(output_folder_lock, TakenHeldAndReleased) {
  diag_capture diag;
  const std::string folder = diag.dir() / "out/";
  std::filesystem::create_directory(folder);
  const std::string path = folder + kOutputLockName;
  {
    output_folder_lock lock;
    lock.Take(diag.log(), folder, "run.ctl");
    ASSERT_TRUE(lock.Held());
    EXPECT_EQ(lock.Path(), path);
    const lock_holder holder = ParseLockHolder(test::ReadFile(path));
    EXPECT_EQ(holder.pid, ::getpid());
    EXPECT_EQ(holder.start_ticks, StartTicks(::getpid()));
    EXPECT_NE(test::ReadFile(path).find("control file run.ctl"), std::string::npos);
  }
  EXPECT_FALSE(std::filesystem::exists(path));  // the destructor removed it
  EXPECT_TRUE(diag.Find(kWarning, "").empty());

  // A folder that does not exist gets no lock; its first output names it.
  output_folder_lock none;
  none.Take(diag.log(), diag.dir() / "missing/", "run.ctl");
  EXPECT_FALSE(none.Held());
  EXPECT_FALSE(std::filesystem::exists(diag.dir() / "missing"));

  // The working directory when no folder is named.
  const std::filesystem::path old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(diag.dir().path());
  {
    output_folder_lock here;
    here.Take(diag.log(), "", "run.ctl");
    EXPECT_TRUE(std::filesystem::exists(diag.dir() / kOutputLockName));
  }
  EXPECT_FALSE(std::filesystem::exists(diag.dir() / kOutputLockName));
  std::filesystem::current_path(old_cwd);
}

TEST(output_folder_lock, FolderOfARunningProcessIsRefused) {
  diag_capture diag;
  const std::string path = diag.dir() / kOutputLockName;
  const std::string folder_name = diag.dir().path().lexically_normal().string();
  sleeping_child other;
  const std::string held = std::to_string(other.pid) + " " + std::to_string(StartTicks(other.pid)) +
                           "\ncontrol file other.ctl\n";
  test::WriteFile(path, held);
  output_folder_lock lock;
  EXPECT_EQ(ThrownCode([&] { lock.Take(diag.log(), diag.dir().path().string() + "/", "run.ctl"); }),
            kErrOutputFolderInUse);
  EXPECT_FALSE(lock.Held());
  const auto fatal =
      diag.Find(kFatal, "the output folder " + folder_name + " is in use by another run: process " +
                            std::to_string(other.pid) + " holds its lock file " + path);
  EXPECT_EQ(fatal.size(), 1u) << test::ReadFile(diag.dir() / "diag.xml");
  // The other run's lock stays as it was.
  EXPECT_EQ(test::ReadFile(path), held);
}

TEST(output_folder_lock, LockOfAnEndedProcessIsTakenOver) {
  const struct {
    const char* name;
    std::string text;
    std::string holder;  // as the WARNING names it
  } cases[] = {
      {"the process ended", std::to_string(EndedProcessId()) + " 12\n", "process "},
      {"its id now another process's", std::to_string(::getppid()) + " 1\n", "process "},
      {"no readable id", "garbage\n", "an unreadable process id"},
      {"empty", "", "an unreadable process id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    diag_capture diag;
    const std::string path = diag.dir() / kOutputLockName;
    test::WriteFile(path, c.text);
    output_folder_lock lock;
    EXPECT_EQ(ThrownCode([&] { lock.Take(diag.log(), diag.dir().path().string() + "/", "run.ctl"); }),
              -1);
    EXPECT_TRUE(lock.Held());
    EXPECT_EQ(ParseLockHolder(test::ReadFile(path)).pid, ::getpid());
    EXPECT_EQ(diag.Find(kWarning, "holds the lock file " + path + " of " + c.holder).size(), 1u);
    EXPECT_EQ(diag.Find(kWarning, "which no longer runs").size(), 1u);
  }
}

// A folder (or another entry that is no file) under the lock's name can be
// neither taken over nor removed: the run ends with 26 naming it, and the
// entry stays. The program once ended with an unexplained 103 here.
TEST(output_folder_lock, SomethingElseThanAFileUnderTheLocksNameIsNamed) {
  diag_capture diag;
  const std::string path = diag.dir() / kOutputLockName;
  const std::string folder_name = diag.dir().path().lexically_normal().string();
  std::filesystem::create_directory(path);
  output_folder_lock lock;
  EXPECT_EQ(ThrownCode([&] { lock.Take(diag.log(), diag.dir().path().string() + "/", "run.ctl"); }),
            26);
  EXPECT_FALSE(lock.Held());
  EXPECT_EQ(diag.Find(kFatal, "the output folder " + folder_name + " holds " + path +
                                  " as a folder, where a run keeps its lock file tavro.lock: "
                                  "remove it")
                .size(),
            1u)
      << test::ReadFile(diag.dir() / "diag.xml");
  EXPECT_TRUE(std::filesystem::is_directory(path));
}

// The program: a folder held by another running process ends the run with
// 104 before anything is written into it; a run of its own leaves no lock.
TEST(output_folder_lock, ProgramRefusesAFolderInUseAndLeavesNoLock) {
  test::scratch_dir dir;
  std::string control = test::BasinControl();
  const std::string interval = "WriteAsciiGrids = 1\n";
  control.replace(control.find(interval), interval.size(),
                  interval + "DefaultOutputDirectory = out/\n");
  test::WriteBasin(dir, "run.ctl", control);
  std::filesystem::create_directory(dir.path() / "out");
  {
    sleeping_child other;
    test::WriteFile(dir / "out/tavro.lock", std::to_string(other.pid) + " " +
                                                std::to_string(StartTicks(other.pid)) + "\n");
    const auto r = test::RunTavro({"run.ctl", "-diagfile:d.xml"}, dir.path());
    EXPECT_EQ(r.exit_code, kErrOutputFolderInUse) << r.output;
    const std::string log = test::ReadFile(dir / "d.xml");
    EXPECT_NE(log.find("is in use by another run: process " + std::to_string(other.pid) +
                       " holds its lock file " +
                       (dir.path() / "out" / kOutputLockName).lexically_normal().string()),
              std::string::npos)
        << log;
    // Nothing of the run was written into the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path() / "out"),
                            std::filesystem::directory_iterator()),
              1);
  }
  // The holder has ended: the lock is taken over, and the run removes it at
  // its end, whatever that end is.
  const auto r = test::RunTavro({"run.ctl", "-diagfile:d.xml"}, dir.path());
  EXPECT_NE(r.exit_code, kErrOutputFolderInUse) << r.output;
  EXPECT_NE(test::ReadFile(dir / "d.xml").find("which no longer runs"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "out/tavro.lock"));
  // A folder under the lock's name ends the run with 26 and its FATAL entry.
  std::filesystem::create_directory(dir.path() / "out/tavro.lock");
  const auto blocked = test::RunTavro({"run.ctl", "-diagfile:d.xml"}, dir.path());
  EXPECT_EQ(blocked.exit_code, 26) << blocked.output;
  EXPECT_NE(test::ReadFile(dir / "d.xml").find(" as a folder, where a run keeps its lock file"),
            std::string::npos);
}

}  // namespace
}  // namespace tavro
