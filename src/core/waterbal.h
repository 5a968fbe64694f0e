// water_balance: the one closure check of the sub-models — the kernel for the
// relative error of in − out − Δstorage, and a per-module accumulator of
// per-cell and per-run inflow, outflow and storage.
//
// Sign convention: in and out are amounts of the step (both counted
// positive in their own direction; a negative value is a flow the other way,
// e.g. condensation as a negative evaporation), storage is the content at the
// step end, Δstorage = end − start. The residual in − out − Δstorage is
// positive when water went missing and negative when water was made.
//
// Normalisation: the residual is divided by the largest magnitude among in,
// out and Δstorage — a residual is judged against the flows that could have
// produced it — but never by less than the floor max(kBalanceScaleFloor,
// kStorageResolution × storage level), the storage level being the larger
// content at start and end. So a cell without any flow and without change
// (all zero) closes with error 0, and a storage recomputed from its parts
// (solid + liquid after refreezing) may differ by the few units in the last
// place that rounding leaves (1e-9 of the floor is 1e-15 of the storage),
// while any real leak of a cell without flows fails. A term that is not a
// number never closes.
//
// Units: whatever the module balances (usually mm of water over the cell);
// every term of one balance in the same unit. The floor 1e-12 is far below
// any amount a module resolves (1e-12 mm is a picolitre per square metre).
//
// Lateral terms: water a cell passes to or takes from other cells of the
// same module (snow slides, lateral soil flow) counts as inflow or outflow of
// the cell, but must cancel over the run: the run balance uses only the
// external in and out, so water lost or made on the way between cells shows
// there even when every cell closes.
//
// Use in a module (the terms are the module's own; here a snow pack fed by
// snow and rain and drained by its outflow):
//   // set-up, once the state is known (cold or warm start):
//   balance_ = std::make_unique<water_balance>(*this, first_row_, last_row_, ncols_,
//                                              column_ranges_, zone_grid_, nodata_value_);
//   balance_->Start([&](int r, int c) { return state_.total[r][c]; });
//   // EndTimeStep:
//   balance_->AddStep([&](int r, int c) {
//     return balance_cell_step{.in = fluxes_.snow[r][c] + fluxes_.rain[r][c],
//                              .out = fluxes_.outflow[r][c], .storage = state_.total[r][c]};
//   });
//   // test: ExpectBalanceCloses(*balance_, 1e-9) (tests/support/waterbal_expect.h)
//
// Parallel use: AddStep updates every cell from one thread per row and only
// that cell; run totals are summed over the cells in row-major order after
// the loop. Results are bitwise the same for every thread count.
#pragma once

#include <cmath>

#include "core/memhandl.h"
#include "core/modelobj.h"
#include "core/rowloop.h"

namespace tavro {

inline constexpr double kBalanceScaleFloor = 1e-12;
inline constexpr double kStorageResolution = 1e-6;
// The closure every module meets per cell and per run (relative).
inline constexpr double kBalanceTolerance = 1e-9;

// in − out − Δstorage.
inline double BalanceResidual(double in, double out, double storage_change) {
  return in - out - storage_change;
}

// |in − out − Δstorage| / max(|in|, |out|, |Δstorage|, kBalanceScaleFloor,
// kStorageResolution × |storage_level|); +infinity when a term is not a
// number. storage_level: the larger of the contents at start and end.
inline double RelativeBalanceError(double in, double out, double storage_change,
                                   double storage_level = 0) {
  const double floor = std::fmax(kBalanceScaleFloor, kStorageResolution * std::fabs(storage_level));
  const double scale = std::fmax(std::fmax(std::fabs(in), std::fabs(out)),
                                 std::fmax(std::fabs(storage_change), floor));
  const double error = std::fabs(BalanceResidual(in, out, storage_change)) / scale;
  return std::isnan(error) ? HUGE_VAL : error;
}

// The larger magnitude of two storage contents.
inline double StorageLevel(double start, double end) {
  return std::fmax(std::fabs(start), std::fabs(end));
}

inline bool BalanceCloses(double relative_error, double tolerance) {
  return relative_error <= tolerance;
}

// What a module reports for one cell at the end of a step.
struct balance_cell_step {
  double in = 0;           // external inflow of the step (precipitation, infiltration ...)
  double out = 0;          // external outflow of the step (runoff, evaporation ...)
  double lateral_in = 0;   // received from other cells of the module in the step
  double lateral_out = 0;  // passed to other cells of the module in the step
  double storage = 0;      // content at the step end
};

// Sums over the catchment cells (row-major order).
struct balance_totals {
  double in = 0;
  double out = 0;
  double lateral_in = 0;
  double lateral_out = 0;
  double storage_start = 0;
  double storage_end = 0;
  double StorageChange() const { return storage_end - storage_start; }
  double StorageLevel() const { return tavro::StorageLevel(storage_start, storage_end); }
};

struct balance_report {
  long cells = 0;  // catchment cells balanced
  long steps = 0;  // steps added
  // Largest relative error of a cell over the run so far (its sums of in,
  // lateral in, out, lateral out and its storage change), and where.
  double worst_cell_error = 0;
  int worst_cell_row = 0;
  int worst_cell_column = 0;
  // Largest relative error of a single step of a cell, and where.
  double worst_step_error = 0;
  int worst_step_row = 0;
  int worst_step_column = 0;
  balance_totals run;   // external in and out and storage over all cells
  double run_error = 0;  // relative error of run.in − run.out − ΔΣstorage
  bool Closes(double tolerance) const {
    return BalanceCloses(worst_cell_error, tolerance) &&
           BalanceCloses(worst_step_error, tolerance) && BalanceCloses(run_error, tolerance);
  }
};

// Per-module accumulator. Its grids (one per summed quantity) are made with
// the module's memory_handling over the module's rows and freed with the
// same rows. Cells: the columns of each row's column range (all columns
// without ranges) whose mask value (e.g. the zone grid; none: every cell) is
// not nodata.
class water_balance {
 public:
  water_balance(memory_handling& memory, int first_row, int last_row, int ncols,
                const column_range* ranges, grid mask, double nodata);
  ~water_balance();
  water_balance(const water_balance&) = delete;
  water_balance& operator=(const water_balance&) = delete;

  // Storage of every cell at the start of the run (after a warm start):
  // storage_of(row, column) -> double. Clears the sums.
  template <typename StorageOf>
  void Start(StorageOf&& storage_of);

  // One step: terms_of(row, column) -> balance_cell_step, called once per
  // cell, possibly from several threads (one per row). It must read only
  // what the module itself computed and keep no state of its own.
  template <typename TermsOf>
  void AddStep(TermsOf&& terms_of);

  bool IsCell(int r, int c) const;
  // Sums of one cell since Start (storage_start/end: the cell's contents).
  balance_totals Cell(int r, int c) const;
  double CellError(int r, int c) const;
  balance_report Report() const;

  int FirstRow() const { return first_row_; }
  int LastRow() const { return last_row_; }

 private:
  grid Make();
  void Free(grid& g);
  // Catchment columns of row r, and the mask test within them.
  int RowFirst(int r) const { return ranges_ ? ranges_[r].first : 1; }
  int RowLast(int r) const { return ranges_ ? ranges_[r].last : ncols_; }
  bool IsMasked(int r, int c) const { return !(mask_ && mask_[r] && mask_[r][c] == nodata_); }

  memory_handling& memory_;
  int first_row_;
  int last_row_;
  int ncols_;
  const column_range* ranges_;
  grid mask_;
  double nodata_;
  long steps_ = 0;

  grid in_;
  grid out_;
  grid lateral_in_;
  grid lateral_out_;
  grid storage_start_;
  grid storage_end_;
  grid worst_step_;
};

template <typename StorageOf>
void water_balance::Start(StorageOf&& storage_of) {
  steps_ = 0;
  ForEachRow(first_row_, last_row_, ncols_, [&](int r) {
    for (int c = RowFirst(r); c <= RowLast(r); ++c) {
      if (!IsMasked(r, c)) continue;
      in_[r][c] = out_[r][c] = lateral_in_[r][c] = lateral_out_[r][c] = worst_step_[r][c] = 0;
      storage_start_[r][c] = storage_end_[r][c] = static_cast<double>(storage_of(r, c));
    }
  });
}

template <typename TermsOf>
void water_balance::AddStep(TermsOf&& terms_of) {
  ++steps_;
  ForEachRow(first_row_, last_row_, ncols_, [&](int r) {
    for (int c = RowFirst(r); c <= RowLast(r); ++c) {
      if (!IsMasked(r, c)) continue;
      const balance_cell_step t = terms_of(r, c);
      const double before = storage_end_[r][c];
      const double step_error =
          RelativeBalanceError(t.in + t.lateral_in, t.out + t.lateral_out, t.storage - before,
                               StorageLevel(before, t.storage));
      // A NaN never compares greater: the kernel turns it into infinity.
      if (step_error > worst_step_[r][c]) worst_step_[r][c] = step_error;
      in_[r][c] += t.in;
      out_[r][c] += t.out;
      lateral_in_[r][c] += t.lateral_in;
      lateral_out_[r][c] += t.lateral_out;
      storage_end_[r][c] = t.storage;
    }
  });
}

}  // namespace tavro
