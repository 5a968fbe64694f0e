// Row loops: the one place that decides how the grid sweeps of every module
// use threads.
//
// A process is a loop over grid rows around a cell kernel. ForEachRow runs
// such a loop; it owns the whole threading policy, so that a module never
// opens an OpenMP region of its own:
//  - how many threads a run takes: an explicit OMP_NUM_THREADS (or
//    omp_set_num_threads) is obeyed as given; otherwise the run takes the
//    processors it may use that other processes leave free, re-judged every
//    quarter second from the number of runnable tasks, so a machine that
//    becomes busy makes the run fall back towards one thread instead of
//    making its threads wait for each other's time slices;
//  - below what size a loop stays on the calling thread: every thread of a
//    team gets at least kMinCellsPerThread cells, so a small loop opens no
//    team at all;
//  - how waiting threads wait: the program starts its OpenMP runtime with a
//    short, bounded spin (RestartWithThreadPolicy, called from main): a
//    worker stays awake for the next loop of the same step, some tens of
//    microseconds, and then sleeps instead of spinning on a core another
//    thread needs. Waiting fully passive costs a wake-up per loop, which
//    took away the whole gain of the threads on the examples.
//
// Results never depend on the thread count: the body of a row touches only
// that row's cells, and ForEachRowBand gives sums a split into bands that
// depends on the grid alone, merged by the caller in band order.
//
// Nothing may be logged, and nothing may be thrown, inside a body: record a
// fault per row and report it after the loop.
#pragma once

#include <algorithm>
#include <cstddef>

namespace tavro {

// Each thread of a team gets at least this many cells (or cell operations of
// the cost of a simple arithmetic update): handing a loop to a team that
// spins and joining it again costs a few microseconds, about the time one
// thread needs for this many cells. Measured on the Ammer example (8
// cores): 2,048 to 8,192 cells per thread run alike, 32,768 left most of
// its loops on one thread.
inline constexpr long kMinCellsPerThread = 8192;

// Threads the next loop may take: the explicit count when the user gave one,
// else the free processors of the run's affinity (at least 1). Call it from
// the driving thread, outside any parallel region.
int RowLoopThreads();

// Threads of a loop over `cells` cells: 1 when the loop is too small to share
// or when called inside a parallel region.
int RowLoopTeam(long cells);

// Bands of a reduction over `rows` rows whose partial result takes
// bytes_per_band bytes: at most 64 and within an 8 MiB budget, never more
// than the rows. Depends on its arguments only, not on the threads.
int RowBandCount(int rows, std::size_t bytes_per_band);

// First row of band b of `bands` over first_row..last_row (b = bands gives
// last_row + 1).
inline int BandFirstRow(int first_row, int last_row, int bands, int b) {
  const long long rows = static_cast<long long>(last_row) - first_row + 1;
  return first_row + static_cast<int>(rows * b / bands);
}

// Called first thing in main: unless the user set the runtime's wait policy
// or spin count himself, the program runs itself again with the bounded spin
// count kWaitSpinCount, because the OpenMP runtime reads its environment when
// it is loaded, before main. Returns only when no restart took place (or it failed, which leaves
// the runtime's defaults).
void RestartWithThreadPolicy(char** argv);

// Spins of a waiting worker before it sleeps (libgomp's GOMP_SPINCOUNT;
// its default is ten times as many, and passive waiting none).
inline constexpr const char* kWaitSpinCount = "30000";

// Runs body(r) for r = first_row..last_row. row_cells: the cells of a row
// (for a costlier kernel, the cells times its cost in simple updates), which
// decides whether a team is worth waking. Rows go to the threads in small
// dynamic chunks, as catchment rows differ in width.
template <typename Body>
void ForEachRow(int first_row, int last_row, long row_cells, Body&& body) {
  if (last_row < first_row) return;
  const int rows = last_row - first_row + 1;
  const int team = RowLoopTeam(static_cast<long>(rows) * std::max(row_cells, 1L));
  if (team <= 1) {
    for (int r = first_row; r <= last_row; ++r) body(r);
    return;
  }
  const int chunk = std::max(1, rows / (8 * team));
#pragma omp parallel for schedule(dynamic, chunk) num_threads(team)
  for (int r = first_row; r <= last_row; ++r) body(r);
}

// Runs body(b, r0, r1) for the bands b = 0..bands-1 of first_row..last_row
// (rows r0..r1-1), for reductions with one partial result per band: the
// bands, and so the merged result, are the same for every thread count.
template <typename Body>
void ForEachRowBand(int first_row, int last_row, int bands, long row_cells, Body&& body) {
  if (last_row < first_row || bands < 1) return;
  const int rows = last_row - first_row + 1;
  const int team = std::min(bands, RowLoopTeam(static_cast<long>(rows) * std::max(row_cells, 1L)));
  if (team <= 1) {
    for (int b = 0; b < bands; ++b)
      body(b, BandFirstRow(first_row, last_row, bands, b),
           BandFirstRow(first_row, last_row, bands, b + 1));
    return;
  }
#pragma omp parallel for schedule(dynamic, 1) num_threads(team)
  for (int b = 0; b < bands; ++b)
    body(b, BandFirstRow(first_row, last_row, bands, b),
         BandFirstRow(first_row, last_row, bands, b + 1));
}

}  // namespace tavro
