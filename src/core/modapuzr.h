// Program entry and ModellApplication, the run of one simulation per control
// file: set-up (init), time loop (run) and run end (ClearMemory).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/errcodes.h"
#include "core/memhandl.h"

namespace tavro {

// kNotInThisBuild (990) lives in core/errcodes.h so that the subsystems can
// name it too.

// The diagnostics options found on the command line. Only the last
// occurrence of each is remembered; its argument index is kept so that the
// run loop skips it (an earlier duplicate is taken as a control file).
struct command_line_options {
  std::string diag_file;        // "-diagfile:" text, empty when absent
  int threshold = 4;            // "-diaglevel:" threshold, DEBUG by default
  int diag_file_index = 0;      // argument index of the last "-diagfile:"
  int diag_level_index = 0;     // argument index of the last "-diaglevel:"
};

command_line_options ScanCommandLine(int argc, const char* const* argv);

// True when argument i names a control file to run.
bool IsControlFileArgument(const command_line_options& options, int argc,
                           const char* const* argv, int i);

class ModellApplication : public memory_handling {
 public:
  // Sets the run up for argv[control_index]; throws an error code on failure.
  ModellApplication(diagnostics_log& diag, int argc, const char* const* argv, int control_index);

  int run();
  void ClearMemory();

 private:
  void init(int argc, const char* const* argv, int control_index);
};

// The top-level handler: runs body and turns any error code it throws, or
// any other exception (as code 103), into the two FATAL entries, closes the
// log so that its XML file is complete, and returns the exit code.
int RunGuarded(std::unique_ptr<diagnostics_log>& diag, const std::function<int()>& body);

// The whole program: option scan, diagnostics log, banner, one run per
// control file and the top-level error handler. Returns the exit code.
int RunProgram(int argc, const char* const* argv);

}  // namespace tavro
