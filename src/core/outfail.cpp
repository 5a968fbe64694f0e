// output_failure_scope: failed output files recorded while the others are
// written (see outfail.h).
#include "core/outfail.h"

#include <cassert>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "core/diaglog.h"

namespace tavro {

namespace {

// The innermost open scope; null when none is open.
output_failure_scope* open_scope = nullptr;

}  // namespace

output_failure_scope::output_failure_scope() : outer_(open_scope) { open_scope = this; }

output_failure_scope::~output_failure_scope() {
  // Scopes close in the reverse order of their opening (they live on the
  // stack or in a member reset before the next one opens).
  assert(open_scope == this);
  open_scope = outer_;
}

const std::vector<output_failure>& output_failure_scope::Failures() const {
  const output_failure_scope* outermost = this;
  while (outermost->outer_) outermost = outermost->outer_;
  return outermost->failures_;
}

void output_failure_scope::LogFailures(diagnostics_log& diag, std::string_view what) const {
  if (!Outermost() || failures_.empty()) return;
  diag << "FATAL: " << static_cast<int>(failures_.size())
       << (failures_.size() == 1 ? " output file" : " output files") << " of "
       << std::string(what) << " could not be written (the other outputs were):";
  for (const output_failure& f : failures_)
    diag << "\n  " << f.file_name << " (error code " << f.code << ")";
  diag << kEndEntry;
}

void output_failure_scope::ThrowIfAnyFailed(diagnostics_log& diag, std::string_view what) const {
  if (!Outermost() || failures_.empty()) return;
  LogFailures(diag, what);
  throw failures_.front().code;
}

bool RecordOutputFailure(std::string_view file_name, int code) {
#ifdef _OPENMP
  assert(omp_get_level() == 0);
#endif
  if (!open_scope) return false;
  output_failure_scope* outermost = open_scope;
  while (!outermost->Outermost()) outermost = outermost->outer_;
  outermost->failures_.push_back({std::string(file_name), code});
  return true;
}

}  // namespace tavro
