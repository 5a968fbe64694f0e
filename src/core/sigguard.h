// sigint_guard: keeps Ctrl-C away from a file reader or writer while it works.
//
// Readers hand SIGINT back to its default action afterwards (after them Ctrl-C
// ends the process until the handler is installed again), writers install the
// Ctrl-C handler again. Until the program installs a Ctrl-C handler there is
// nothing to suspend, so the guard does nothing yet; every grid and stack file
// operation already holds one, so the signal handling is added here alone.
#pragma once

namespace tavro {

enum class sigint_after {
  kDefaultAction,  // readers
  kCtrlCHandler,   // writers
};

class sigint_guard {
 public:
  explicit sigint_guard(sigint_after after) : after_(after) {}
  ~sigint_guard() = default;
  sigint_guard(const sigint_guard&) = delete;
  sigint_guard& operator=(const sigint_guard&) = delete;

  sigint_after After() const { return after_; }

 private:
  sigint_after after_;
};

}  // namespace tavro
