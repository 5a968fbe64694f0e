// output_failure_scope: output files that could not be written while the
// writing of the others goes on.
//
// One failing output must never discard another: at the run end (the last
// step's end-state grids and stacks, the buffered table lines, the storage
// content file) and whenever every buffer is written at once (the Ctrl-C
// menu, a day's end, a failed run), a file that cannot be written (a full
// disk) is logged by its writer and recorded here, and the writing goes on;
// afterwards one FATAL names every file that failed and the first one's code
// ends the run.
//
// Writers run their whole write through WriteOutputFile: without an open
// scope the error code is thrown on, as always. Scopes are process-wide and
// used on the driver thread only (never inside a parallel region); a scope
// opened while another is open joins it, so the outermost reports.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavro {

class diagnostics_log;

struct output_failure {
  std::string file_name;
  int code = 0;  // the error code the writer threw
};

class output_failure_scope {
 public:
  output_failure_scope();
  ~output_failure_scope();
  output_failure_scope(const output_failure_scope&) = delete;
  output_failure_scope& operator=(const output_failure_scope&) = delete;

  bool Outermost() const { return outer_ == nullptr; }
  // Every failure recorded since the outermost scope opened.
  const std::vector<output_failure>& Failures() const;
  // When files failed: one FATAL entry naming each (what: the occasion,
  // "the run end", ...); a nested scope leaves it to the outermost.
  void LogFailures(diagnostics_log& diag, std::string_view what) const;
  // LogFailures, then throws the first failure's code (outermost scope only).
  void ThrowIfAnyFailed(diagnostics_log& diag, std::string_view what) const;

 private:
  friend bool RecordOutputFailure(std::string_view file_name, int code);
  output_failure_scope* outer_ = nullptr;
  std::vector<output_failure> failures_;  // the outermost scope's list
};

// Records the failure in the open scope and returns true; false when no
// scope is open (the caller throws the code).
bool RecordOutputFailure(std::string_view file_name, int code);

// Runs write, which writes file_name and throws an error code when it
// cannot (its FATAL entry logged). With a scope open the code is recorded
// and false returned; without one it is thrown on. True: written.
template <typename Write>
bool WriteOutputFile(std::string_view file_name, Write&& write) {
  try {
    write();
    return true;
  } catch (int code) {
    if (!RecordOutputFailure(file_name, code)) throw;
    return false;
  }
}

}  // namespace tavro
