// Stack files: ReadStack and WriteStack of modelobject.
#include "core/diaglog.h"
#include "core/modelobj.h"

namespace tavro {

long modelobject::ReadStack(std::string_view, stack&, bool) {
  if (diag_) *diag_ << "FATAL: stack files are not part of this build" << kEndEntry;
  throw 990;
}

void modelobject::WriteStack(std::string_view, stack, long, bool, bool) {
  if (diag_) *diag_ << "FATAL: stack files are not part of this build" << kEndEntry;
  throw 990;
}

}  // namespace tavro
