// output_folder_lock: one run at a time in an output folder.
//
// Two runs writing into one folder append their rows to the same statistics
// tables and overwrite each other's grids, and no output says so. A run
// therefore holds the lock file "tavro.lock" in its output folder (the
// working directory when the control file names none) from the end of its
// settings' first step to its end. The file is created atomically (it must
// not exist yet) and holds the process id and the start time of the process
// that holds it, then the control file, for a person who finds it.
//
// A second run on the folder ends with a FATAL naming the folder, the lock
// file and the process that holds it (error 104). A lock left by a process
// that no longer runs (a run killed with SIGKILL, a crash, a Ctrl-C during
// the set-up) does not block the folder: the next run takes it over with a
// WARNING. A folder that does not exist gets no lock (its first output ends
// the run with 26); a folder in which no file can be created gets a WARNING
// and no lock.
//
// The lock is removed by the holder's destructor (normal end, FATAL errors)
// and by RemoveHeldOutputLock, which the exits that skip destructors call
// (option 2 of the Ctrl-C menu, SIGTERM, SIGHUP, an arithmetic fault).
#pragma once

#include <string>

namespace tavro {

class diagnostics_log;

// Code of a run whose output folder another running process holds.
inline constexpr int kErrOutputFolderInUse = 104;
// Name of the lock file within the output folder.
inline constexpr const char* kOutputLockName = "tavro.lock";

// Who holds a lock file, as its first line says.
struct lock_holder {
  long pid = 0;
  unsigned long long start_ticks = 0;  // 0: not given
};
// The first line "<pid> <start ticks>" of a lock file's text; pid 0 when it
// is unreadable.
lock_holder ParseLockHolder(const std::string& text);
// Whether the process of holder still runs: its id is in use and, when the
// start time is known, by a process started then (an id given anew to
// another process after a crash is no holder).
bool LockHolderRuns(const lock_holder& holder);

class output_folder_lock {
 public:
  output_folder_lock() = default;
  ~output_folder_lock();
  output_folder_lock(const output_folder_lock&) = delete;
  output_folder_lock& operator=(const output_folder_lock&) = delete;

  // Takes the lock of output_directory (a prefix ending with '/', or empty
  // for the working directory); control_file is written into the lock file.
  // Throws kErrOutputFolderInUse after a FATAL entry when a running process
  // holds it.
  void Take(diagnostics_log& diag, const std::string& output_directory,
            const std::string& control_file);
  // Removes the lock file when this object holds it.
  void Release();
  bool Held() const { return !path_.empty(); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;  // the lock file while held
};

// Removes the lock file that an output_folder_lock of this process holds;
// async-signal-safe, for exits that skip destructors.
void RemoveHeldOutputLock();

}  // namespace tavro
