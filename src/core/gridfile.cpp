// Grid files: ReadGrid, WriteGrid, WriteGridClipped of modelobject.
#include "core/diaglog.h"
#include "core/modelobj.h"

namespace tavro {

void modelobject::ReadGrid(std::string_view, grid&, int, bool, bool, double, bool, bool, int,
                           int) {
  if (diag_) *diag_ << "FATAL: grid files are not part of this build" << kEndEntry;
  throw 990;
}

void modelobject::WriteGrid(std::string_view, grid, bool, bool, int) {
  if (diag_) *diag_ << "FATAL: grid files are not part of this build" << kEndEntry;
  throw 990;
}

void modelobject::WriteGridClipped(std::string_view, grid, bool, bool) {
  if (diag_) *diag_ << "FATAL: grid files are not part of this build" << kEndEntry;
  throw 990;
}

}  // namespace tavro
