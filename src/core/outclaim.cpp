// The claims of the files a run writes (see outclaim.h).
#include "core/outclaim.h"

#include <cassert>
#include <filesystem>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "core/diaglog.h"
#include "core/errcodes.h"

namespace tavro {

namespace {

// The innermost open claims; null when none is open.
output_claims* open_claims = nullptr;

}  // namespace

// Open objects form a stack: the new one keeps the claims open before it in outer_, and the
// destructor puts them back, so they must close in reverse order of opening.
output_claims::output_claims(diagnostics_log& diag) : diag_(diag), outer_(open_claims) {
  open_claims = this;
}

output_claims::~output_claims() {
  assert(open_claims == this);
  open_claims = outer_;
}

std::string ClaimedPathOf(const std::string& path) {
  namespace fs = std::filesystem;
  // With an error_code absolute() reports failure instead of throwing; the path is then normalised
  // as given.
  std::error_code error;
  const fs::path absolute = fs::absolute(fs::path(path), error);
  return (error ? fs::path(path) : absolute).lexically_normal().string();
}

void ClaimOutputFile(const std::string& path, const std::string& what) {
#ifdef _OPENMP
  assert(omp_get_level() == 0);
#endif
  if (!open_claims || path.empty()) return;
  const std::string key = ClaimedPathOf(path);
  // emplace leaves an existing entry untouched, so found->second still names the first claimant.
  // An equal text counts as the same output and passes.
  const auto [found, inserted] = open_claims->claims_.emplace(key, what);
  if (inserted || found->second == what) return;
  open_claims->diag_ << "FATAL: two outputs of this run write the file " << key << ": "
                     << found->second << ", and " << what
                     << "; each would overwrite or write into the other's file: give them "
                        "different names"
                     << kEndEntry;
  throw kErrControlFile;
}

}  // namespace tavro
