// memory_handling: the program's two array shapes and its checked allocator.
//
// grid  — 1-based matrix of doubles, grid[row][column]; rows first_row..last_row
//         of last_column + 1 doubles (column 0 holds no cell). Consecutive rows
//         share large zeroed chunks; only a chunk's first row owns its block.
// stack — multi-layer grid, stack[row][column][level], levels 0..last_level.
// All cells start at 0.0. A grid must be freed with the same row range and
// last column it was made with, because the chunk sequence is recomputed.
#pragma once

#include <string>

namespace tavro {

class diagnostics_log;

using grid = double**;
using stack = double***;

// Largest block one chunk may take, in bytes.
inline constexpr long long kMaxChunkBytes = 2147480000LL;

// Number of halvings that bring x down to 1 or below (0 for x <= 1):
// for x > 1, 2^(n-1) < x <= 2^n.
int CeilLog2(double x);

// One step of the chunked row allocation of a grid: rows first..first+rows-1
// share one block.
struct matrix_chunk {
  long first;
  long rows;
};

// Calls visit(chunk) for every chunk of a grid with the given row range and
// row length in bytes, in allocation order. The same sequence serves
// allocation and release, so the two can never disagree.
template <typename Visitor>
void ForEachMatrixChunk(long first_row, long last_row, long long row_bytes, Visitor&& visit);

class memory_handling {
 public:
  virtual ~memory_handling() = default;

  virtual stack AllocateMatrix3D(long first_row, long last_row, int first_column, long last_column,
                                 long last_level, long capacity);
  virtual void FreeMatrix3D(stack s, int first_row, long last_row);
  virtual grid matrix(long first_row, long last_row, long first_column, long last_column,
                      long capacity);
  virtual void FreeMatrix(grid g, long first_row, long last_row, long first_column,
                          long last_column);
  // Zeroed buffer of size bytes (release with std::free); failure reports
  // through ThrowMemoryError(code).
  virtual void* AllocateChecked(long size, int code);
  [[noreturn]] virtual void ThrowMemoryError(int code);

  diagnostics_log* Log() const { return diag_; }
  const std::string& ModuleName() const { return module_name_; }

 protected:
  diagnostics_log* diag_ = nullptr;
  std::string module_name_;  // names the owner in memory error messages

 private:
  [[noreturn]] void Fatal(const char* message, int code);
};

// A grid made by matrix() that is freed when the holder goes, unless it was
// released: a reader that fails half-way (a malformed value, a short file)
// throws past every raw pointer, and only a holder frees on every path.
class owned_grid {
 public:
  // Holds g (null: nothing), made with rows first_row..last_row and
  // columns up to last_column.
  owned_grid(memory_handling& memory, grid g, long first_row, long last_row, long last_column)
      : memory_(memory), grid_(g), first_row_(first_row), last_row_(last_row),
        last_column_(last_column) {}
  ~owned_grid() { memory_.FreeMatrix(grid_, first_row_, last_row_, 1, last_column_); }
  owned_grid(const owned_grid&) = delete;
  owned_grid& operator=(const owned_grid&) = delete;
  grid get() const { return grid_; }
  // The caller owns the grid from here on.
  grid release() {
    const grid g = grid_;
    grid_ = nullptr;
    return g;
  }

 private:
  memory_handling& memory_;
  grid grid_;
  long first_row_;
  long last_row_;
  long last_column_;
};

// The same for a stack made by AllocateMatrix3D.
class owned_stack {
 public:
  owned_stack(memory_handling& memory, stack s, long first_row, long last_row)
      : memory_(memory), stack_(s), first_row_(first_row), last_row_(last_row) {}
  ~owned_stack() { memory_.FreeMatrix3D(stack_, static_cast<int>(first_row_), last_row_); }
  owned_stack(const owned_stack&) = delete;
  owned_stack& operator=(const owned_stack&) = delete;
  stack get() const { return stack_; }
  stack release() {
    const stack s = stack_;
    stack_ = nullptr;
    return s;
  }

 private:
  memory_handling& memory_;
  stack stack_;
  long first_row_;
  long last_row_;
};

template <typename Visitor>
void ForEachMatrixChunk(long first_row, long last_row, long long row_bytes, Visitor&& visit) {
  if (last_row < first_row) return;
  // One row more than is allocated is counted in the first pass, and the
  // tenth is taken of that padded total: the first chunk is always partial,
  // the following ones shrink by about halves until the rest is small.
  const long long total = static_cast<long long>(last_row - first_row + 2) * row_bytes;
  const long long tenth = static_cast<long long>(0.1 * static_cast<double>(total));
  long cur = first_row;
  long long remaining = total;
  for (;;) {
    const int n = CeilLog2(static_cast<double>(remaining + 24));
    const long long pow_n = 1LL << n;
    const long long pow_half = n > 0 ? (1LL << (n - 1)) : 0;
    const bool final_chunk = (remaining <= tenth && pow_n < kMaxChunkBytes) || row_bytes + 24 > pow_half;
    if (final_chunk) {
      visit(matrix_chunk{cur, last_row - cur + 1});
      return;
    }
    long long chunk_bytes = pow_half - 24;
    if (chunk_bytes > kMaxChunkBytes) chunk_bytes = kMaxChunkBytes;
    long k = static_cast<long>(chunk_bytes / row_bytes);
    if (k < 1) k = 1;
    if (k > last_row - cur + 1) k = last_row - cur + 1;
    visit(matrix_chunk{cur, k});
    cur += k;
    remaining = static_cast<long long>(last_row + 1 - cur) * row_bytes;
    if (remaining <= 0) return;
  }
}

}  // namespace tavro
