#include "core/memhandl.h"

#include <gtest/gtest.h>

#include <sstream>

#include "core/diaglog.h"
#include "support/test_support.h"

namespace tavro {
namespace {

struct owner : memory_handling {
  owner(diagnostics_log* d, const std::string& name) {
    diag_ = d;
    module_name_ = name;
  }
};

TEST(CeilLog2, Table) {
  const struct {
    double x;
    int n;
  } cases[] = {{0.5, 0}, {1, 0}, {2, 1}, {3, 2}, {1024, 10}, {1025, 11}, {4096.5, 13}};
  for (const auto& c : cases) EXPECT_EQ(CeilLog2(c.x), c.n) << c.x;
}

// Chunks cover every row exactly once, in order, and none exceeds the limit;
// the first chunk of a multi-row grid is a partial one.
TEST(MatrixChunks, CoverRowsOnceWithinLimit) {
  for (long rows : {1L, 2L, 3L, 10L, 1000L, 5000L, 100000L}) {
    for (long long row_bytes : {8LL, 16LL, 4072LL, 4080LL, 40008LL, 1LL << 20}) {
      long expected_first = 1;
      int chunks = 0;
      ForEachMatrixChunk(1, rows, row_bytes, [&](matrix_chunk c) {
        EXPECT_EQ(c.first, expected_first);
        EXPECT_GE(c.rows, 1);
        expected_first += c.rows;
        ++chunks;
      });
      EXPECT_EQ(expected_first, rows + 1) << rows << "x" << row_bytes;
      if (rows > 20) {
        EXPECT_GT(chunks, 1) << rows << "x" << row_bytes;
      }
    }
  }
}

// Allocation over a sweep of sizes, including 1x1 and rows whose length puts
// them right at a power-of-two chunk edge (8 * 509 + 24 = 4096). Run under
// valgrind by CTest as well.
TEST(MatrixSweep, GridsAreZeroedWritableAndReleased) {
  owner o(nullptr, "sweep");
  for (long rows : {1L, 2L, 7L, 64L, 333L}) {
    for (long cols : {1L, 2L, 253L, 254L, 508L, 509L, 510L, 1021L}) {
      grid g = o.matrix(1, rows, 1, cols, rows);
      ASSERT_NE(g, nullptr);
      EXPECT_EQ(g[0], nullptr);
      for (long r = 1; r <= rows; ++r)
        for (long c = 0; c <= cols; ++c) {
          ASSERT_EQ(g[r][c], 0.0);
          g[r][c] = static_cast<double>(r * 10000 + c);
        }
      for (long r = 1; r <= rows; ++r) ASSERT_EQ(g[r][cols], static_cast<double>(r * 10000 + cols));
      o.FreeMatrix(g, 1, rows, 1, cols);
    }
  }
}

TEST(MatrixSweep, RegionRowsAndCapacity) {
  owner o(nullptr, "region");
  grid g = o.matrix(3, 5, 1, 4, 8);
  for (long r : {0L, 1L, 2L, 6L, 7L, 8L}) EXPECT_EQ(g[r], nullptr) << r;
  for (long r = 3; r <= 5; ++r) g[r][4] = 1.0;
  o.FreeMatrix(g, 3, 5, 1, 4);

  grid h = o.matrix(1, 4, 1, 3, 0);  // capacity 0: last_row + 1 entries
  h[4][3] = 2.0;
  o.FreeMatrix(h, 1, 4, 1, 3);
  o.FreeMatrix(nullptr, 1, 4, 1, 3);  // ignored
}

TEST(MatrixSweep, StacksHoldAllLevels) {
  owner o(nullptr, "stack");
  for (long levels : {0L, 1L, 3L}) {
    stack s = o.AllocateMatrix3D(1, 3, 1, 5, levels, 3);
    for (long r = 1; r <= 3; ++r) {
      EXPECT_EQ(s[r][0], s[r][1] - (levels + 1));  // cell 0 holds the block start
      for (long c = 1; c <= 5; ++c)
        for (long l = 0; l <= levels; ++l) {
          ASSERT_EQ(s[r][c][l], 0.0);
          s[r][c][l] = static_cast<double>(r + c + l);
        }
    }
    o.FreeMatrix3D(s, 1, 3);
  }
  o.FreeMatrix3D(nullptr, 1, 3);
}

// The holders free what they hold when they go, on a throw too, unless it
// was released to the caller.
TEST(OwnedArrays, FreedUnlessReleased) {
  struct counting : owner {
    using owner::owner;
    void FreeMatrix(grid g, long a, long b, long c, long d) override {
      if (g) ++freed;
      owner::FreeMatrix(g, a, b, c, d);
    }
    void FreeMatrix3D(stack s, int a, long b) override {
      if (s) ++freed;
      owner::FreeMatrix3D(s, a, b);
    }
    int freed = 0;
  };
  counting o(nullptr, "owned");
  try {
    const owned_grid g(o, o.matrix(1, 3, 1, 4, 3), 1, 3, 4);
    const owned_stack s(o, o.AllocateMatrix3D(1, 3, 1, 4, 2, 3), 1, 3);
    g.get()[3][4] = 1;
    s.get()[3][4][2] = 1;
    throw 22;
  } catch (int) {
  }
  EXPECT_EQ(o.freed, 2);
  grid kept = nullptr;
  {
    owned_grid g(o, o.matrix(1, 3, 1, 4, 3), 1, 3, 4);
    kept = g.release();
    EXPECT_EQ(g.get(), nullptr);
  }
  EXPECT_EQ(o.freed, 2);
  ASSERT_NE(kept, nullptr);
  o.FreeMatrix(kept, 1, 3, 1, 4);
  EXPECT_EQ(o.freed, 3);
  { const owned_grid none(o, nullptr, 1, 3, 4); }
  EXPECT_EQ(o.freed, 3);
}

TEST(MemoryErrors, MessagesAndCodes) {
  test::scratch_dir dir;
  std::ostringstream console;
  {
    diagnostics_log log(dir / "d.xml", 4, console);
    owner o(&log, "snow_model");
    try {
      o.ThrowMemoryError(7);
      ADD_FAILURE();
    } catch (int code) {
      EXPECT_EQ(code, 81);
    }
    try {
      o.matrix(1, 2, 1, 300000000, 2);  // rows longer than a chunk may be
      ADD_FAILURE();
    } catch (int code) {
      EXPECT_EQ(code, 1);
    }
    void* b = o.AllocateChecked(64, 3);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(static_cast<char*>(b)[i], 0);
    std::free(b);
  }
  EXPECT_EQ(console.str(),
            "memory allocation error in snow_model (7)\ntoo long matrix rows\n");
}

}  // namespace
}  // namespace tavro
