// water_balance: the accumulator's grids, cell sums and report (see
// waterbal.h).
#include "core/waterbal.h"

namespace tavro {

// Seven grids over the module's rows are allocated here, released together, and condensed into a
// report. Start sets the opening storage and clears the sums, AddStep then accumulates flows and
// the worst step error per cell, and Report reads the result without changing it. Start must
// therefore run before the first AddStep or Report.
water_balance::water_balance(memory_handling& memory, int first_row, int last_row, int ncols,
                             const column_range* ranges, grid mask, double nodata)
    : memory_(memory),
      first_row_(first_row),
      last_row_(last_row),
      ncols_(ncols),
      ranges_(ranges),
      mask_(mask),
      nodata_(nodata),
      in_(nullptr),
      out_(nullptr),
      lateral_in_(nullptr),
      lateral_out_(nullptr),
      storage_start_(nullptr),
      storage_end_(nullptr),
      worst_step_(nullptr) {
  // A failing allocation throws from matrix(): free what was made.
  try {
    for (grid* g : {&in_, &out_, &lateral_in_, &lateral_out_, &storage_start_, &storage_end_,
                    &worst_step_})
      *g = Make();
  } catch (...) {
    // The destructor does not run when a constructor throws, so the cleanup happens here. The null
    // initialisers let Free skip grids that were not reached.
    for (grid* g : {&in_, &out_, &lateral_in_, &lateral_out_, &storage_start_, &storage_end_,
                    &worst_step_})
      Free(*g);
    throw;
  }
}

water_balance::~water_balance() {
  for (grid* g : {&in_, &out_, &lateral_in_, &lateral_out_, &storage_start_, &storage_end_,
                  &worst_step_})
    Free(*g);
}

grid water_balance::Make() { return memory_.matrix(first_row_, last_row_, 1, ncols_, last_row_); }

// The bounds must match those in Make.
void water_balance::Free(grid& g) {
  if (g) memory_.FreeMatrix(g, first_row_, last_row_, 1, ncols_);
  g = nullptr;
}

// The column range is tested first, so the mask is read only inside it. The row is not checked and
// must lie within first_row_ to last_row_.
bool water_balance::IsCell(int r, int c) const {
  return c >= RowFirst(r) && c <= RowLast(r) && IsMasked(r, c);
}

balance_totals water_balance::Cell(int r, int c) const {
  return balance_totals{in_[r][c],          out_[r][c],        lateral_in_[r][c],
                        lateral_out_[r][c], storage_start_[r][c], storage_end_[r][c]};
}

// With inflow 10, outflow 6 and storage up by 3.9, the residual 0.1 is divided by 10, giving 0.01.
double water_balance::CellError(int r, int c) const {
  const balance_totals t = Cell(r, c);
  return RelativeBalanceError(t.in + t.lateral_in, t.out + t.lateral_out, t.StorageChange(),
                              t.StorageLevel());
}

balance_report water_balance::Report() const {
  balance_report report;
  report.steps = steps_;
  // One thread, row-major order: the sums never depend on the thread count.
  for (int r = first_row_; r <= last_row_; ++r)
    for (int c = RowFirst(r); c <= RowLast(r); ++c) {
      if (!IsMasked(r, c)) continue;
      ++report.cells;
      const balance_totals t = Cell(r, c);
      report.run.in += t.in;
      report.run.out += t.out;
      report.run.lateral_in += t.lateral_in;
      report.run.lateral_out += t.lateral_out;
      report.run.storage_start += t.storage_start;
      report.run.storage_end += t.storage_end;
      const double cell_error = CellError(r, c);
      // Row 0 means "none yet", so the first cell is recorded even with error 0; later ties keep
      // the earlier cell.
      if (cell_error > report.worst_cell_error || report.worst_cell_row == 0) {
        report.worst_cell_error = cell_error;
        report.worst_cell_row = r;
        report.worst_cell_column = c;
      }
      // Step errors can cancel over the run: 0.1 lost in one step and made in the next shows only
      // here.
      if (worst_step_[r][c] > report.worst_step_error || report.worst_step_row == 0) {
        report.worst_step_error = worst_step_[r][c];
        report.worst_step_row = r;
        report.worst_step_column = c;
      }
    }
  // Lateral transfers stay inside the module: only external flows count.
  report.run_error = RelativeBalanceError(report.run.in, report.run.out,
                                          report.run.StorageChange(), report.run.StorageLevel());
  return report;
}

}  // namespace tavro
