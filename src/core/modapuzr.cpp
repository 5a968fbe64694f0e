// Program entry: option scan, banner, the run of each control file and the
// top-level handler that turns any failure into a logged exit code; the
// module factory and the life of a ModellApplication. Its set-up is in
// modapuzr_init.cpp, its time loop and run end in modapuzr_run.cpp.
#include "core/modapuzr.h"

#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "core/diaglog.h"
#include "core/errcodes.h"
#include "core/gridstore.h"
#include "lateral/gwflow.h"
#include "lateral/siltingup.h"
#include "lateral/surfrout.h"
#include "meteo/etpetr.h"
#include "meteo/expokorr.h"
#include "meteo/meteoint.h"
#include "meteo/precicorr.h"
#include "meteo/regsuper.h"
#include "routing/abfluss.h"
#include "settings/tablesvc.h"
#include "settings/tracer.h"
#include "snow/interzep.h"
#include "snow/snowmod.h"
#include "soil/irrigate.h"
#include "soil/unsatzon.h"
#include "tables/tableset.h"
#include "version.h"

namespace tavro {

namespace {

constexpr std::string_view kDiagLevelOption = "-diaglevel:";
constexpr std::string_view kDiagFileOption = "-diagfile:";
// No control file given on the command line.
constexpr int kNoArguments = 2;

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

// The last entries and the log's close. A run whose diagnostics file could
// not be written completely has not ended well, whatever its own code says
// (the log has told the console why).
int EndOfInvocation(std::unique_ptr<diagnostics_log>& diag, int exit_code) {
  if (diag->Intact()) {
    *diag << "exitcode " << exit_code << kEndEntry;
    *diag << "o.k.\n\nthe end." << kEndEntry;
  } else {
    exit_code = kErrWriteFailed;
    *diag << "FATAL: the diagnostics file " << diag->FileName() << " is incomplete" << kEndEntry;
    *diag << "FATAL: Program aborted with exit code " << exit_code << kEndEntry;
  }
  if (!diag->Close()) exit_code = kErrWriteFailed;
  diag.reset();
  return exit_code;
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

// ---------------------------------------------------------------------------
// module_factory: the program's own objects

module_factory::~module_factory() = default;

// The one place where the land-use and soil tables join the settings object.
std::unique_ptr<table_services> module_factory::MakeTableServices() {
  return std::make_unique<table_set>();
}

std::unique_ptr<meteointerpol> module_factory::MakeInputVariable(
    int& error, const shared_run_values& values, const model_date& start,
    statistics_registry* registry, int capacity, int grid_index) {
  try {
    return std::make_unique<meteointerpol>(error, values, start, registry, capacity, grid_index);
  } catch (int code) {
    // The variable has logged why and released what it built.
    error = code;
    return nullptr;
  }
}

std::unique_ptr<RegionalSuperposition> module_factory::MakeRegionalSuperposition(
    int& error, const shared_run_values& values, statistics_registry* registry, int capacity,
    int region_count, const int* region_rank_table, int largest_region_code) {
  return std::make_unique<RegionalSuperposition>(error, values, registry, capacity, region_count,
                                                 region_rank_table, largest_region_code);
}

std::unique_ptr<precicorrclass> module_factory::MakePrecipitationCorrection(
    int& error, const shared_run_values& values, meteointerpol** variables,
    const std::vector<std::string>* names, int variable_count, int region_count) {
  return std::make_unique<precicorrclass>(error, values, variables, names, variable_count,
                                          region_count);
}

std::unique_ptr<expokorrklasse> module_factory::MakeRadiationCorrection(
    int& error, const shared_run_values& values, statistics_registry* registry, int capacity) {
  return std::make_unique<expokorrklasse>(error, values, registry, capacity);
}

std::unique_ptr<verdunstungsmodellklasse> module_factory::MakeEvapotranspiration(
    int& error, const shared_run_values& values, statistics_registry* registry, int capacity) {
  return std::make_unique<verdunstungsmodellklasse>(error, values, registry, capacity);
}

std::unique_ptr<schneemodellklasse> module_factory::MakeSnowModel(
    int& error, const shared_run_values& values, statistics_registry* registry, int capacity) {
  return std::make_unique<schneemodellklasse>(error, values, registry, capacity);
}

std::unique_ptr<interzeptionsmodellklasse> module_factory::MakeInterceptionModel(
    int& error, const shared_run_values& values, statistics_registry* registry, int capacity) {
  return std::make_unique<interzeptionsmodellklasse>(error, values, registry, capacity);
}

std::unique_ptr<siltingupclass> module_factory::MakeSiltingUpModel(
    int& error, const shared_run_values& values, statistics_registry* registry, int capacity) {
  return std::make_unique<siltingupclass>(error, values, registry, capacity);
}

std::unique_ptr<unsatzonmodellklasse> module_factory::MakeSoilModel(
    int& error, const shared_run_values& values, statistics_registry* registry, int capacity,
    irrigation_entry* irrigation_table) {
  return std::make_unique<unsatzonmodellklasse>(error, values, registry, capacity,
                                                irrigation_table);
}

std::unique_ptr<surfaceroutingclass> module_factory::MakeSurfaceRouting(
    int& error, const shared_run_values& values, statistics_registry* registry, int capacity) {
  return std::make_unique<surfaceroutingclass>(error, values, registry, capacity);
}

std::unique_ptr<irrigationclass> module_factory::MakeIrrigation(
    int& error, const shared_run_values& values, statistics_registry* registry, int capacity,
    irrigation_entry* irrigation_table) {
  return std::make_unique<irrigationclass>(error, values, registry, capacity, irrigation_table);
}

std::unique_ptr<gwflowclass> module_factory::MakeGroundwater(
    int& error, const shared_run_values& values, statistics_registry* registry, int capacity,
    irrigation_entry* irrigation_table) {
  return std::make_unique<gwflowclass>(error, values, registry, capacity, irrigation_table);
}

std::unique_ptr<abflussmodellklasse> module_factory::MakeRouting(
    int& error, const shared_run_values& values, statistics_registry* registry, int capacity,
    const model_date& start, int tracer_count, tracer_entry* tracer_table, int readgrid) {
  return std::make_unique<abflussmodellklasse>(error, values, registry, capacity, start,
                                               tracer_count, tracer_table, readgrid);
}

// ---------------------------------------------------------------------------
// ModellApplication: life of one run

ModellApplication::ModellApplication(diagnostics_log& diag, int argc, const char* const* argv,
                                     int control_index, module_factory* factory) {
  diag_ = &diag;
  module_name_ = "ModellApplication";
  if (!factory) {
    own_factory_ = std::make_unique<module_factory>();
    factory = own_factory_.get();
  }
  factory_ = factory;
  try {
    init(argc, argv, control_index);
  } catch (...) {
    // No destructor runs for an object whose constructor throws: what the
    // set-up built (the settings object's grids and tables, the modules made
    // so far) is released here.
    ReleaseAfterFailure();
    throw;
  }
}

// A run that ended with an error in its time loop never reached ClearMemory:
// its modules are released here. After ClearMemory (even one that failed
// once the modules were released) the members go as they are; the
// sub-models' destructors free only what their release left.
ModellApplication::~ModellApplication() { ReleaseAfterFailure(); }

int RunGuarded(std::unique_ptr<diagnostics_log>& diag, const std::function<int()>& body) {
  const auto abort_with = [&](int code) {
    // No signal may reach the failed run's objects, which go with the stack.
    RemoveSignalHandlers();
    current_application = nullptr;
    *diag << "FATAL: Exception " << code << " caught at top level!" << kEndEntry;
    *diag << "FATAL: Program aborted with exit code " << code << kEndEntry;
    diag.reset();  // a failed log is told on the console; the first error's code stays
    return code;
  };
  try {
    return body();
  } catch (int code) {
    return abort_with(code);
  } catch (...) {
    // std::bad_alloc and the like: still a complete log and a defined code.
    return abort_with(kErrUncaughtException);
  }
}

int RunProgram(int argc, const char* const* argv, module_factory* factory) {
  const command_line_options options =
      argc > 1 ? ScanCommandLine(argc, argv) : command_line_options{};
  std::unique_ptr<diagnostics_log> diag;
  try {
    diag = std::make_unique<diagnostics_log>(options.diag_file, options.threshold);
  } catch (int code) {
    return code;  // the log has told the console why
  }

  // The menu's option 2, a real arithmetic fault, SIGTERM and SIGHUP close
  // the log themselves.
  SetProcessLog(&diag);
  InstallTerminationHandlers();
  struct forget_log {
    ~forget_log() {
      RemoveTerminationHandlers();
      SetProcessLog(nullptr);
    }
  } forget;
  return RunGuarded(diag, [&] {
    current_application = nullptr;
    WriteBanner(*diag);
    if (argc < 2) {
      *diag << "FATAL: \nusage: tavro <1-st cntrl-file> [<2-nd cntrl-file> ... [n-th cntrl-file]] "
               "[-diagfile:<diagnostics_file> [-diaglevel:<FATAL|ERROR|WARNING|INFO|DEBUG>]] "
               "[-dumpmode [-closeAfterDump]]\n"
            << kEndEntry;
      throw kNoArguments;
    }
    int exit_code = 0;
    for (int i = 1; i < argc; ++i) {
      if (!IsControlFileArgument(options, argc, argv, i)) continue;
      AnswerTerminationSignal(*diag, nullptr);  // came after the last run's end
      auto application = std::make_unique<ModellApplication>(*diag, argc, argv, i, factory);
      current_application = application.get();
      // Ctrl-C ends the process during the set-up; from here on it opens the
      // menu, until the run's objects are released.
      InstallSignalHandlers(application->FpeTargets());
      exit_code = 0;
      exit_code = application->run();
      application->ClearMemory();
      RemoveSignalHandlers();
      current_application = nullptr;
    }
    return EndOfInvocation(diag, exit_code);
  });
}

}  // namespace tavro
