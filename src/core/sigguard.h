// sigint_guard: keeps Ctrl-C away from a file reader or writer while it works.
//
// SIGINT is ignored for the guard's lifetime and the action found at its
// start is restored at its end, for readers and writers alike. So a read
// during a run leaves the Ctrl-C handler in place (a Ctrl-C after it is
// still answered by the menu, with every buffer flushed and the diagnostics
// file closed), a read during set-up leaves the default action (Ctrl-C ends
// the process), and nested guards unwind to the outermost action.
//
// The action is process-wide (a signal mask would be per thread and let an
// idle OpenMP worker take the signal). Create guards on the driver thread.
#pragma once

#include <signal.h>

namespace tavro {

// The kind of file operation a guard protects. Both kinds restore the action
// they found.
enum class sigint_after {
  kDefaultAction,  // readers
  kCtrlCHandler,   // writers
};

class sigint_guard {
 public:
  explicit sigint_guard(sigint_after after) : after_(after) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    saved_ = ::sigaction(SIGINT, &ignore, &found_) == 0;
  }
  ~sigint_guard() {
    if (saved_) ::sigaction(SIGINT, &found_, nullptr);
  }
  sigint_guard(const sigint_guard&) = delete;
  sigint_guard& operator=(const sigint_guard&) = delete;

  sigint_after After() const { return after_; }

 private:
  sigint_after after_;
  struct sigaction found_ {};
  bool saved_ = false;
};

}  // namespace tavro
