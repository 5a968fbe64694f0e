// line_buffer: lines keep their dates and values through growth and after
// the first are dropped; memory grows by need and stays within the budget.
#include "core/linebuf.h"

#include <gtest/gtest.h>

#include <vector>

namespace tavro {
namespace {

// The value of column j of line k, unique per line and column.
double Value(long k, std::size_t j) { return 100.0 * static_cast<double>(k) + static_cast<double>(j); }

TEST(LineBuffer, LinesSurviveGrowthAndDropFirst) {
  line_buffer b;
  b.Shape(3, 1000);
  EXPECT_EQ(b.HeldBytes(), 0u);
  // Past several doublings of the memory.
  for (long k = 0; k < 300; ++k) {
    double* v = b.Append(2000 + k, 1 + k % 12, 1 + k % 28, k % 24, -9999.0);
    for (std::size_t j = 0; j < 3; ++j) {
      EXPECT_EQ(v[j], -9999.0);  // the fill value
      v[j] = Value(k, j);
    }
  }
  ASSERT_EQ(b.Count(), 300);
  for (long k = 0; k < 300; ++k) {
    EXPECT_EQ(b.Date(k)[0], 2000 + k);
    EXPECT_EQ(b.Date(k)[3], k % 24);
    EXPECT_EQ(b.Values(k)[2], Value(k, 2));
  }
  // The last lines move to the front, in order.
  b.DropFirst(298);
  ASSERT_EQ(b.Count(), 2);
  EXPECT_EQ(b.Date(0)[0], 2298);
  EXPECT_EQ(b.Values(1)[0], Value(299, 0));
  b.DropFirst(5);  // more than it holds: empty
  EXPECT_EQ(b.Count(), 0);
}

TEST(LineBuffer, MemoryGrowsByNeedWithinTheBudget) {
  const std::size_t line_bytes = 4 * sizeof(long) + 5 * sizeof(double);
  line_buffer b;
  b.Shape(5, 100);
  b.Append(2001, 1, 1, 1);
  const std::size_t first = b.HeldBytes();
  EXPECT_GT(first, 0u);
  EXPECT_LE(first, 32 * line_bytes);  // a day of hourly lines, not the budget
  for (long k = 1; k < 100; ++k) b.Append(2001, 1, 1, 1);
  EXPECT_TRUE(b.Full());
  EXPECT_EQ(b.HeldBytes(), 100 * line_bytes);  // the budget exactly, not a doubling past it
  // Emptied, the memory stays for the next day's lines.
  b.Clear();
  EXPECT_EQ(b.Count(), 0);
  EXPECT_FALSE(b.Full());
  EXPECT_EQ(b.HeldBytes(), 100 * line_bytes);
  // A caller that writes later still gets lines past the budget.
  for (long k = 0; k < 101; ++k) b.Append(2001, 1, 1, 1);
  EXPECT_EQ(b.Count(), 101);
  b.Free();
  EXPECT_EQ(b.HeldBytes(), 0u);
  EXPECT_EQ(b.Count(), 0);
}

TEST(LineBuffer, RoutineWritesNest) {
  EXPECT_FALSE(RoutineWrite());
  {
    routine_write_scope outer;
    {
      routine_write_scope inner;
      EXPECT_TRUE(RoutineWrite());
    }
    EXPECT_TRUE(RoutineWrite());
  }
  EXPECT_FALSE(RoutineWrite());
}

// A pass that an end signal abandoned leaves its lines unwritten: every
// buffer counts only the lines of the passes before it, also one whose
// earlier lines were written (dropped) during the pass, one the pass never
// touched, and one the pass touched first.
TEST(LineBuffer, AbandonedPassLinesAreNotCounted) {
  line_buffer held, written, untouched, fresh;
  for (line_buffer* b : {&held, &written, &untouched, &fresh}) b->Shape(2, 100);
  BeginPassLines();
  for (long h = 1; h <= 3; ++h) {
    held.Append(2001, 1, 1, h);
    written.Append(2001, 1, 1, h);
    untouched.Append(2001, 1, 1, h);
  }
  BeginPassLines();  // the pass that is cut short
  held.Append(2001, 1, 1, 4);
  written.DropFirst(2);  // a full buffer written within the pass
  written.Append(2001, 1, 1, 4);
  written.Append(2001, 1, 1, 4);
  fresh.Append(2001, 1, 1, 4);
  EXPECT_EQ(held.Count(), 4);  // nothing is abandoned yet
  AbandonPassLines();
  EXPECT_EQ(held.Count(), 3);
  EXPECT_EQ(held.Date(2)[3], 3);
  EXPECT_TRUE(held.HoldsAbandonedLines());
  EXPECT_EQ(written.Count(), 1);
  EXPECT_EQ(written.Date(0)[3], 3);
  EXPECT_EQ(untouched.Count(), 3);
  EXPECT_FALSE(untouched.HoldsAbandonedLines());
  EXPECT_EQ(fresh.Count(), 0);
  // The lines of later passes count again (no run goes on after an
  // abandoned pass; the next test's buffers must not inherit it).
  BeginPassLines();
  fresh.Clear();
  fresh.Append(2001, 1, 1, 5);
  EXPECT_EQ(fresh.Count(), 1);
}

}  // namespace
}  // namespace tavro
