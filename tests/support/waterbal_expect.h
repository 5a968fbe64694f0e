// Closure assertion of a module's water balance for the tests: every cell
// over the run, every single step of every cell and the run as a whole must
// close to the given relative tolerance (in − out − Δstorage, see
// core/waterbal.h). A failure names the worst cell and its sums.
#pragma once

#include <gtest/gtest.h>

#include "core/waterbal.h"

namespace tavro::test {

inline ::testing::AssertionResult BalanceClosesWithin(const water_balance& balance,
                                                      double tolerance) {
  const balance_report r = balance.Report();
  if (r.cells == 0) return ::testing::AssertionFailure() << "no cell was balanced";
  if (r.Closes(tolerance)) return ::testing::AssertionSuccess();
  const balance_totals c = balance.Cell(r.worst_cell_row, r.worst_cell_column);
  return ::testing::AssertionFailure()
         << "water balance does not close within " << tolerance << ": worst cell ("
         << r.worst_cell_row << ", " << r.worst_cell_column << ") error " << r.worst_cell_error
         << " [in " << c.in << " + lateral in " << c.lateral_in << " - out " << c.out
         << " - lateral out " << c.lateral_out << " - storage change " << c.StorageChange()
         << "]; worst step at (" << r.worst_step_row << ", " << r.worst_step_column << ") error "
         << r.worst_step_error << "; run error " << r.run_error << " [in " << r.run.in
         << " - out " << r.run.out << " - storage change " << r.run.StorageChange() << "]";
}

// EXPECTs that the balance closes per cell, per step and per run.
inline void ExpectBalanceCloses(const water_balance& balance, double tolerance) {
  EXPECT_TRUE(BalanceClosesWithin(balance, tolerance));
}

}  // namespace tavro::test
