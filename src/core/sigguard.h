// sigint_guard: holds Ctrl-C (SIGINT), SIGTERM and SIGHUP back from a file
// reader or writer while it works.
//
// The guard blocks the three signals in the calling thread's signal mask for
// its lifetime and restores the mask it found at its end. A signal that
// arrives meanwhile is not lost: it stays pending and is delivered when the
// outermost guard ends (or, while the driver holds it back, an OpenMP worker
// thread takes it; the handlers only record a request, which is fine from any
// thread). The actions are left alone, so after a read during the run a
// Ctrl-C still opens the menu, during set-up it still ends the process, and
// while a Ctrl-C waits for the menu a further one is still ignored.
//
// The outermost guard's end is also a safe point for SIGTERM and SIGHUP
// outside a run's time loop (AnswerTerminationSignalAfterFile): the file is
// complete, and nothing is buffered yet.
//
// Create guards on the driver thread, never inside a parallel region.
#pragma once

#include <pthread.h>
#include <signal.h>

#include "core/ctrlc.h"

namespace tavro {

// The kind of file operation a guard protects; both hold the signals back
// alike and restore the mask they found.
enum class sigint_after {
  kDefaultAction,  // readers
  kCtrlCHandler,   // writers
};

class sigint_guard {
 public:
  explicit sigint_guard(sigint_after after) : after_(after) {
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGINT);
    sigaddset(&held, SIGTERM);
    sigaddset(&held, SIGHUP);
    saved_ = ::pthread_sigmask(SIG_BLOCK, &held, &found_) == 0;
  }
  ~sigint_guard() {
    if (!saved_) return;
    // A signal that came meanwhile is delivered in this call.
    ::pthread_sigmask(SIG_SETMASK, &found_, nullptr);
    if (!sigismember(&found_, SIGTERM)) AnswerTerminationSignalAfterFile();
  }
  sigint_guard(const sigint_guard&) = delete;
  sigint_guard& operator=(const sigint_guard&) = delete;

  sigint_after After() const { return after_; }

 private:
  sigint_after after_;
  sigset_t found_{};
  bool saved_ = false;
};

}  // namespace tavro
