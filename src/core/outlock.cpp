// The lock file of a run's output folder (see outlock.h).
#include "core/outlock.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/diaglog.h"
#include "core/errcodes.h"

namespace tavro {

namespace {

// The lock file this process holds, for RemoveHeldOutputLock (no allocation
// in a signal handler).
char held_path[4096] = {};
std::atomic<bool> holds_lock{false};

// Field 22 of /proc/<pid>/stat: the start of the process in clock ticks
// after boot; 0 when it cannot be read.
unsigned long long ProcessStartTicks(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name in parentheses may hold blanks; the fields follow its ')'.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  for (int k = 3; k < 22 && fields >> field; ++k) {
  }
  unsigned long long ticks = 0;
  return fields >> ticks ? ticks : 0;
}

// The text of path; what cannot be read (a read error throws from the
// stream's buffer) is left out.
std::string ReadWhole(const std::string& path) {
  std::ifstream in(path);
  std::string text;
  try {
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
  }
  return text;
}

std::string HolderText(const lock_holder& holder) {
  return holder.pid > 0 ? "process " + std::to_string(holder.pid) : "an unreadable process id";
}

}  // namespace

lock_holder ParseLockHolder(const std::string& text) {
  lock_holder holder;
  std::istringstream line(text.substr(0, text.find('\n')));
  long pid = 0;
  if (!(line >> pid) || pid <= 0) return holder;
  holder.pid = pid;
  unsigned long long ticks = 0;
  if (line >> ticks) holder.start_ticks = ticks;
  return holder;
}

bool LockHolderRuns(const lock_holder& holder) {
  if (holder.pid <= 0) return false;
  const bool exists = ::kill(static_cast<pid_t>(holder.pid), 0) == 0 || errno == EPERM;
  if (!exists) return false;
  if (holder.start_ticks == 0) return true;
  const unsigned long long ticks = ProcessStartTicks(holder.pid);
  // Without /proc the id alone decides.
  return ticks == 0 || ticks == holder.start_ticks;
}

output_folder_lock::~output_folder_lock() { Release(); }

void output_folder_lock::Take(diagnostics_log& diag, const std::string& output_directory,
                              const std::string& control_file) {
  namespace fs = std::filesystem;
  Release();
  std::error_code error;
  const fs::path folder = output_directory.empty() ? fs::path(".") : fs::path(output_directory);
  // A missing folder holds no other run's outputs; the run's first output
  // names it.
  if (!fs::is_directory(folder, error)) return;
  const fs::path lock = (fs::absolute(folder, error) / kOutputLockName).lexically_normal();
  const std::string path = lock.string();
  const std::string folder_name = lock.parent_path().string();
  if (path.size() >= sizeof held_path) return;  // no room to remove it on a signal

  // A folder (or any other entry that is no file) under the lock's name can
  // neither be taken over nor removed, and no lock can be made beside it.
  if (const fs::file_status status = fs::symlink_status(lock, error);
      fs::exists(status) && !fs::is_regular_file(status)) {
    diag << "FATAL: the output folder " << folder_name << " holds " << path << " as "
         << (fs::is_directory(status) ? "a folder" : "something other than a file")
         << ", where a run keeps its lock file " << kOutputLockName
         << ": remove it (it is no lock of a run) or give this run another output folder "
            "(DefaultOutputDirectory in [output_interval])"
         << kEndEntry;
    throw kErrFileNotCreated;
  }
  lock_holder holder;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      const long pid = static_cast<long>(::getpid());
      const std::string text = std::to_string(pid) + " " + std::to_string(ProcessStartTicks(pid)) +
                               "\ncontrol file " + control_file +
                               "\n(the process id and start of the tavro run that writes into "
                               "this folder; removed at the run's end)\n";
      const bool written = ::write(fd, text.data(), text.size()) ==
                           static_cast<ssize_t>(text.size());
      ::close(fd);
      if (!written)
        diag << "WARNING: the lock file " << path << " could not be written completely" << kEndEntry;
      std::memcpy(held_path, path.c_str(), path.size() + 1);
      holds_lock.store(true);
      path_ = path;
      return;
    }
    if (errno != EEXIST) {
      diag << "WARNING: the lock file " << path << " could not be created (" << std::strerror(errno)
           << "): the output folder " << folder_name
           << " is not guarded against a second run writing into it at the same time" << kEndEntry;
      return;
    }
    holder = ParseLockHolder(ReadWhole(path));
    if (LockHolderRuns(holder) && holder.pid != static_cast<long>(::getpid())) break;
    if (attempt > 0) break;  // taken over by another run between the two tries
    diag << "WARNING: the output folder " << folder_name << " holds the lock file " << path
         << " of " << HolderText(holder)
         << ", which no longer runs (a run killed or crashed without removing it): the lock is "
            "taken over"
         << kEndEntry;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      diag << "WARNING: the stale lock file " << path << " could not be removed ("
           << std::strerror(errno) << "): the output folder is not guarded" << kEndEntry;
      return;
    }
  }
  diag << "FATAL: the output folder " << folder_name << " is in use by another run: "
       << HolderText(holder) << " holds its lock file " << path
       << "; two runs in one folder would write into each other's tables and grids. Give this "
          "run another output folder (DefaultOutputDirectory in [output_interval]) or wait for "
          "the other to end (a lock file whose process no longer runs is taken over)"
       << kEndEntry;
  throw kErrOutputFolderInUse;
}

void output_folder_lock::Release() {
  if (path_.empty()) return;
  if (holds_lock.load() && path_ == held_path) {
    holds_lock.store(false);
    held_path[0] = '\0';
  }
  ::unlink(path_.c_str());
  path_.clear();
}

void RemoveHeldOutputLock() {
  if (holds_lock.exchange(false)) ::unlink(held_path);
}

}  // namespace tavro
