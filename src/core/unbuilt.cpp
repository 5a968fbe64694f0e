// Ending a run at a module or capability this build does not hold (see
// unbuilt.h).
#include "core/unbuilt.h"

#include <string>

#include "core/diaglog.h"

namespace tavro {

void ThrowModuleNotInThisBuild(diagnostics_log* diag, std::string_view section) {
  if (diag)
    *diag << "FATAL: " << std::string(section)
          << " is switched on, but this module is not part of this build" << kEndEntry;
  throw kNotInThisBuild;
}

void LogNotInThisBuild(diagnostics_log* diag, std::string_view what) {
  if (diag) *diag << "FATAL: " << std::string(what) << " is not part of this build" << kEndEntry;
}

void ThrowNotInThisBuild(diagnostics_log* diag, std::string_view what) {
  LogNotInThisBuild(diag, what);
  throw kNotInThisBuild;
}

}  // namespace tavro
