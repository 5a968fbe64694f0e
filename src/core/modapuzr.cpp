// Program entry: option scan, banner, the run of each control file and the
// top-level handler that turns any failure into a logged exit code.
#include "core/modapuzr.h"

#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "core/diaglog.h"
#include "version.h"

namespace tavro {

namespace {

constexpr std::string_view kDiagLevelOption = "-diaglevel:";
constexpr std::string_view kDiagFileOption = "-diagfile:";
constexpr int kUncaughtException = 103;

// The application of the control file being run; the signal handlers read it.
// Cleared as soon as the application is freed, so a late signal never reaches
// a freed object.
ModellApplication* current_application = nullptr;

bool IsDumpOption(const char* arg) {
  return std::strcmp(arg, "-dumpmode") == 0 || std::strcmp(arg, "-closeAfterDump") == 0;
}

void WriteBanner(diagnostics_log& diag) {
  const std::string dashes76(76, '-');
  const std::string dashes75(75, '-');
  diag << dashes76 << kEndEntry;
  diag << "Tavro (OpenMP) " << kEndEntry;
  diag << "64-bit Version on Linux " << kEndEntry;
  diag << "Version: " << TAVRO_VERSION_LABEL << kEndEntry;
  diag << "Tavro - distributed grid-based hydrological catchment model\n"
          "Free research software; it comes with no warranty. Check every result\n"
          "against observations before you use it.\n"
          "Questions and bug reports: the Tavro developers (see README.md).\n"
       << dashes75 << kEndEntry;
}

}  // namespace

command_line_options ScanCommandLine(int argc, const char* const* argv) {
  command_line_options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg.substr(0, kDiagLevelOption.size()) == kDiagLevelOption) {
      options.threshold = ParseDiagLevel(arg.substr(kDiagLevelOption.size()));
      options.diag_level_index = i;
    } else if (arg.substr(0, kDiagFileOption.size()) == kDiagFileOption) {
      options.diag_file = std::string(arg.substr(kDiagFileOption.size()));
      options.diag_file_index = i;
    }
  }
  return options;
}

bool IsControlFileArgument(const command_line_options& options, int /*argc*/,
                           const char* const* argv, int i) {
  return i != options.diag_file_index && i != options.diag_level_index && !IsDumpOption(argv[i]);
}

ModellApplication::ModellApplication(diagnostics_log& diag, int argc, const char* const* argv,
                                     int control_index) {
  diag_ = &diag;
  module_name_ = "ModellApplication";
  init(argc, argv, control_index);
}

void ModellApplication::init(int /*argc*/, const char* const* argv, int control_index) {
  *diag_ << "FATAL: running the control file " << std::string(argv[control_index])
         << " (application set-up, time loop and run end) is not part of this build" << kEndEntry;
  throw kNotInThisBuild;
}

int ModellApplication::run() { return 0; }

void ModellApplication::ClearMemory() {}

int RunGuarded(std::unique_ptr<diagnostics_log>& diag, const std::function<int()>& body) {
  const auto abort_with = [&](int code) {
    current_application = nullptr;
    *diag << "FATAL: Exception " << code << " caught at top level!" << kEndEntry;
    *diag << "FATAL: Program aborted with exit code " << code << kEndEntry;
    diag.reset();
    return code;
  };
  try {
    return body();
  } catch (int code) {
    return abort_with(code);
  } catch (...) {
    // std::bad_alloc and the like: still a complete log and a defined code.
    return abort_with(kUncaughtException);
  }
}

int RunProgram(int argc, const char* const* argv) {
  const command_line_options options =
      argc > 1 ? ScanCommandLine(argc, argv) : command_line_options{};
  std::unique_ptr<diagnostics_log> diag;
  try {
    diag = std::make_unique<diagnostics_log>(options.diag_file, options.threshold);
  } catch (int code) {
    return code;  // the log has told the console why
  }

  return RunGuarded(diag, [&] {
    current_application = nullptr;
    WriteBanner(*diag);
    if (argc < 2) {
      *diag << "FATAL: \nusage: tavro <1-st cntrl-file> [<2-nd cntrl-file> ... [n-th cntrl-file]] "
               "[-diagfile:<diagnostics_file> [-diaglevel:<FATAL|ERROR|WARNING|INFO|DEBUG>]] "
               "[-dumpmode [-closeAfterDump]]\n"
            << kEndEntry;
      throw 2;
    }
    int exit_code = 0;
    for (int i = 1; i < argc; ++i) {
      if (!IsControlFileArgument(options, argc, argv, i)) continue;
      auto application = std::make_unique<ModellApplication>(*diag, argc, argv, i);
      current_application = application.get();
      exit_code = 0;
      exit_code = application->run();
      application->ClearMemory();
      current_application = nullptr;
    }
    *diag << "exitcode " << exit_code << kEndEntry;
    *diag << "o.k.\n\nthe end." << kEndEntry;
    diag.reset();
    return exit_code;
  });
}

}  // namespace tavro
