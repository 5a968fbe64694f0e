/*
 * Checks the water balance arithmetic twice: first as plain functions that turn inflow, outflow,
 * storage change and storage level into a relative error, then through water_balance, which
 * gathers these terms cell by cell. The accumulator tests build the object over column ranges and
 * a mask, call Start with a callback that gives the first storage, call AddStep once per time
 * step, and read the outcome with Report or Cell. The callbacks keep the storage in an array of
 * the test, so each step continues from the one before.
 */
#include "core/waterbal.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "support/waterbal_expect.h"

namespace tavro {
namespace {

using test::BalanceClosesWithin;
using test::ExpectBalanceCloses;

// --- kernel ---------------------------------------------------------------------

TEST(BalanceKernel, CasesByHand) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The expected error is the residual over a divisor. With 1.0 in and 1.5 stored the residual is
  // -0.5 and the divisor 1.5. The tiny leaks are divided by much smaller numbers, so 1e-13 over
  // 1e-12 is still 0.1 and does not close.
  const struct {
    const char* name;
    double in, out, change, level;
    double error;  // expected relative error (hand calculation)
    bool closes;   // at 1e-9
  } cases[] = {
      {"closes: 12.5 in, 4.25 out, 8.25 stored", 12.5, 4.25, 8.25, 8.25, 0.0, true},
      {"all zero closes", 0, 0, 0, 0, 0.0, true},
      {"leaks 1e-6 of 1 mm", 1.0, 0.999999, 0.0, 0.0, 1e-6, false},
      {"water made: 0.5 more stored than came in", 1.0, 0.0, 1.5, 1.5, 0.5 / 1.5, false},
      {"water lost: 0.6 of 1 mm vanished", 1.0, 0.0, 0.4, 0.4, 0.6, false},
      {"condensation as negative outflow", 0.0, -0.2, 0.2, 0.2, 0.0, true},
      {"negative inflow drains the storage", -0.3, 0.1, -0.4, 5.0, 0.0, true},
      {"no flow, a leak of 1e-9 mm from 1000 mm", 0, 0, -1e-9, 1000, 1e-9 / 1e-3, false},
      {"below the absolute floor: 1e-13 against 1e-12", 0, 0, 1e-13, 1e-13, 0.1, false},
      {"not a number never closes", nan, 0, 0, 0, HUGE_VAL, false},
  };
  for (const auto& c : cases) {
    const double e = RelativeBalanceError(c.in, c.out, c.change, c.level);
    // The difference of two infinities is not a number, so an infinite expectation is tested by
    // kind and not by distance.
    if (std::isinf(c.error))
      EXPECT_TRUE(std::isinf(e)) << c.name;
    else
      EXPECT_NEAR(e, c.error, 1e-10 * std::fmax(1.0, c.error)) << c.name;
    EXPECT_EQ(BalanceCloses(e, kBalanceTolerance), c.closes) << c.name;
  }
}

TEST(BalanceKernel, ResidualSignTellsLostFromMade) {
  EXPECT_GT(BalanceResidual(1.0, 0.0, 0.4), 0.0);  // lost
  EXPECT_LT(BalanceResidual(1.0, 0.0, 1.5), 0.0);  // made
  // All three numbers are exact in binary, so the residual can be compared with zero without a
  // tolerance.
  EXPECT_EQ(BalanceResidual(2.0, 0.5, 1.5), 0.0);
}

TEST(BalanceKernel, StorageRecomputedFromItsPartsCloses) {
  // Refreezing moves water from liquid to solid: the total recomputed from
  // the parts differs from the old total by rounding only.
  double solid = 812.3456789, liquid = 37.1234567;
  const double before = solid + liquid;
  for (int k = 0; k < 100; ++k) {
    const double x = liquid * 0.0137;
    solid += x;
    liquid -= x;
  }
  const double after = solid + liquid;
  // Both flows are zero, so only the level, about 849 here, gives the rounding difference
  // something to be weighed against.
  EXPECT_TRUE(BalanceCloses(
      RelativeBalanceError(0.0, 0.0, after - before, StorageLevel(before, after)),
      kBalanceTolerance));
}

// --- accumulator ------------------------------------------------------------------

// A 4 x 5 grid whose catchment is given by column ranges and a mask.
struct balance_grid : public ::testing::Test {
  static constexpr int kRows = 4;
  static constexpr int kCols = 5;
  static constexpr double kNodata = -9999;

  // Ranges are inclusive and indexed by row from 1; element 0 is unused. A first column above the
  // last makes a row empty. The hole in row 2 lies between valid cells, so the range alone cannot
  // exclude it.
  balance_grid() {
    ranges[1] = {2, 4};
    ranges[2] = {1, 5};
    ranges[3] = {0, -1};  // no catchment cell
    ranges[4] = {1, 3};
    mask = memory.matrix(1, kRows, 1, kCols, kRows);
    mask[2][3] = kNodata;  // a hole inside the range
  }
  // The bounds repeat those of the allocation. The body runs before the members are destroyed, so
  // the allocator still exists here.
  ~balance_grid() override { memory.FreeMatrix(mask, 1, kRows, 1, kCols); }

  memory_handling memory;
  column_range ranges[kRows + 1];
  grid mask = nullptr;
};

// Linear reservoir per cell: S' = S + P - k S, out = k S. With P = 2 and
// k = 0.5 from S = 10: out 5, 3.5, 2.75; S 7, 5.5, 4.75 (exact in binary).
TEST_F(balance_grid, LinearReservoirOverSeveralSteps) {
  water_balance balance(memory, 1, kRows, kCols, ranges, mask, kNodata);
  double storage[kRows + 1][kCols + 1];
  balance.Start([&](int r, int c) { return storage[r][c] = 10.0; });
  for (int step = 0; step < 3; ++step)
    balance.AddStep([&](int r, int c) {
      // The outflow must come from the storage before the update: the first step gives 5 from 10,
      // whereas updating first would change the result.
      const double out = 0.5 * storage[r][c];
      storage[r][c] += 2.0 - out;
      return balance_cell_step{.in = 2.0, .out = out, .storage = storage[r][c]};
    });
  ExpectBalanceCloses(balance, 1e-9);
  const balance_totals cell = balance.Cell(1, 2);
  // Three steps of 2 give 6 in, and 5 + 3.5 + 2.75 give 11.25 out, so 10 + 6 - 11.25 leaves 4.75.
  // The run totals below are ten times these.
  EXPECT_EQ(cell.in, 6.0);
  EXPECT_EQ(cell.out, 11.25);
  EXPECT_EQ(cell.storage_start, 10.0);
  EXPECT_EQ(cell.storage_end, 4.75);
  const balance_report report = balance.Report();
  // Row 1: 3 cells, row 2: 4 (one masked), row 3: none, row 4: 3.
  EXPECT_EQ(report.cells, 10);
  EXPECT_EQ(report.steps, 3);
  EXPECT_EQ(report.run.in, 60.0);
  EXPECT_EQ(report.run.out, 112.5);
  EXPECT_EQ(report.run.StorageChange(), -52.5);
  // One cell for each way of being outside: masked, left of the range, and in an empty row.
  EXPECT_FALSE(balance.IsCell(2, 3));
  EXPECT_FALSE(balance.IsCell(1, 1));
  EXPECT_FALSE(balance.IsCell(3, 2));
}

TEST_F(balance_grid, CellsOutsideTheCatchmentAreNeverAsked) {
  water_balance balance(memory, 1, kRows, kCols, ranges, mask, kNodata);
  balance.Start([](int, int) { return 0.0; });
  // A non-catchment cell would put NaN into the sums.
  balance.AddStep([&](int r, int c) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const bool cell = c >= ranges[r].first && c <= ranges[r].last && mask[r][c] != kNodata;
    return cell ? balance_cell_step{.in = 1.0, .storage = 1.0} : balance_cell_step{.in = nan};
  });
  ExpectBalanceCloses(balance, 1e-9);
}

TEST_F(balance_grid, LeaksAreFoundPerCellPerStepAndPerRun) {
  // r, c of the faulty cell; what it does.
  const struct {
    const char* name;
    double leak_step1, leak_step2;   // water lost by cell (4, 2) in steps 1, 2
    double lateral_loss;             // of the transfer from (1, 2) to (1, 3)
    // The three checks look at one cell over the whole run, one cell in one step, and the sum of
    // all cells over the run.
    bool cell_closes, step_closes, run_closes;
  } cases[] = {
      {"sound", 0, 0, 0, true, true, true},
      {"leak of 1e-6 mm in one step", 1e-6, 0, 0, false, false, false},
      {"leak made good in the next step", 1e-6, -1e-6, 0, true, false, true},
      {"water lost between cells", 0, 0, 1e-6, true, true, false},
  };
  for (const auto& k : cases) {
    water_balance balance(memory, 1, kRows, kCols, ranges, mask, kNodata);
    double storage[kRows + 1][kCols + 1];
    balance.Start([&](int r, int c) { return storage[r][c] = 5.0; });
    for (int step = 1; step <= 2; ++step)
      balance.AddStep([&](int r, int c) {
        balance_cell_step t{.in = 1.0, .out = 0.25};
        if (r == 1 && c == 2) t.lateral_out = 0.5;
        // The receiving cell reports the reduced inflow and stores just that, so its own balance
        // closes. Only the run total, where lateral inflow and outflow should cancel, shows the
        // missing 1e-6 of each step.
        if (r == 1 && c == 3) t.lateral_in = 0.5 - k.lateral_loss;
        double change = t.in + t.lateral_in - t.out - t.lateral_out;
        // The leak changes the storage but none of the reported flows, which leaves a residual in
        // this cell. A negative leak in step 2 puts the water back, so the cell closes over the
        // run although both steps fail.
        if (r == 4 && c == 2) change -= step == 1 ? k.leak_step1 : k.leak_step2;
        storage[r][c] += change;
        t.storage = storage[r][c];
        return t;
      });
    const balance_report report = balance.Report();
    EXPECT_EQ(BalanceCloses(report.worst_cell_error, 1e-9), k.cell_closes) << k.name;
    EXPECT_EQ(BalanceCloses(report.worst_step_error, 1e-9), k.step_closes) << k.name;
    EXPECT_EQ(BalanceCloses(report.run_error, 1e-9), k.run_closes) << k.name;
    EXPECT_EQ(static_cast<bool>(BalanceClosesWithin(balance, 1e-9)),
              k.cell_closes && k.step_closes && k.run_closes)
        << k.name;
    // When every step closes, the worst one is decided by rounding alone, so its place is checked
    // only for a real leak.
    if (!k.step_closes) {
      EXPECT_EQ(report.worst_step_row, 4) << k.name;
      EXPECT_EQ(report.worst_step_column, 2) << k.name;
    }
  }
}

TEST_F(balance_grid, SameResultsForOneAndEightThreads) {
  const auto run = [&](int threads) {
    omp_set_num_threads(threads);
    auto balance = std::make_unique<water_balance>(memory, 1, kRows, kCols, ranges, mask, kNodata);
    double storage[kRows + 1][kCols + 1];
    balance->Start([&](int r, int c) { return storage[r][c] = 0.1 * r + 0.01 * c; });
    for (int step = 1; step <= 20; ++step)
      balance->AddStep([&](int r, int c) {
        // Most of these values are not exact in binary and they differ by cell and step, so a sum
        // taken in another order could differ in its last bits.
        const double in = 0.3 * step / (r + c), out = storage[r][c] * 0.07;
        storage[r][c] += in - out;
        return balance_cell_step{.in = in, .out = out, .storage = storage[r][c]};
      });
    return balance;
  };
  const auto one = run(1);
  const auto eight = run(8);
  omp_set_num_threads(2);
  const balance_report a = one->Report(), b = eight->Report();
  // Comparing bytes is stricter than comparing values, as it also tells 0.0 from -0.0. It relies
  // on the struct having no padding.
  EXPECT_EQ(std::memcmp(&a.run, &b.run, sizeof a.run), 0);
  EXPECT_EQ(std::memcmp(&a.worst_cell_error, &b.worst_cell_error, sizeof(double)), 0);
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) {
      const balance_totals x = one->Cell(r, c), y = eight->Cell(r, c);
      EXPECT_EQ(std::memcmp(&x, &y, sizeof x), 0) << r << "," << c;
    }
  ExpectBalanceCloses(*one, 1e-9);
}

// An allocator that fails at its third grid.
class failing_memory : public memory_handling {
 public:
  grid matrix(long first_row, long last_row, long first_column, long last_column,
              long capacity) override {
    // The count rises before the throw, so the third call makes no grid and exactly two exist by
    // then.
    if (++made == 3) throw 1;
    return memory_handling::matrix(first_row, last_row, first_column, last_column, capacity);
  }
  void FreeMatrix(grid g, long first_row, long last_row, long first_column,
                  long last_column) override {
    // Null is passed on but not counted, so the counter holds real grids only.
    if (g) ++freed;
    memory_handling::FreeMatrix(g, first_row, last_row, first_column, last_column);
  }
  int made = 0;
  int freed = 0;
};

TEST(WaterBalance, FailedAllocationFreesWhatWasMade) {
  failing_memory memory;
  int code = 0;
  try {
    // An object whose constructor throws never runs its own destructor, so the two finished grids
    // must be released while the constructor is being left.
    water_balance balance(memory, 1, 3, 4, nullptr, nullptr, -9999);
  } catch (int c) {
    code = c;
  }
  EXPECT_EQ(code, 1);
  EXPECT_EQ(memory.freed, 2);
}

}  // namespace
}  // namespace tavro
