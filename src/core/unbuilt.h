// The one way a module or capability that this build does not hold ends a
// run: a FATAL entry naming it, then the error code kNotInThisBuild (990).
// Nothing may pretend to run it.
#pragma once

#include <string_view>

#include "core/errcodes.h"

namespace tavro {

class diagnostics_log;

// "FATAL: <section> is switched on, but this module is not part of this
// build", then throws kNotInThisBuild.
[[noreturn]] void ThrowModuleNotInThisBuild(diagnostics_log* diag, std::string_view section);

// "FATAL: <what> is not part of this build", then throws kNotInThisBuild.
[[noreturn]] void ThrowNotInThisBuild(diagnostics_log* diag, std::string_view what);
// The same entry without the throw, for a check that reports every missing
// piece before it fails once.
void LogNotInThisBuild(diagnostics_log* diag, std::string_view what);

}  // namespace tavro
