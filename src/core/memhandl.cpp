// memory_handling: chunked grid allocation, stacks and the checked allocator.
#include "core/memhandl.h"

#include <cstdlib>

#include "core/diaglog.h"
#include "core/errcodes.h"

namespace tavro {

namespace {

// Memory allocation failed in a module.
constexpr int kModuleOutOfMemory = 81;

}  // namespace

// Halving a double is exact here, so powers of two stay sharp: 8 becomes 4, 2, 1 and gives 3,
// while 9 ends at 0.5625 and gives 4.
int CeilLog2(double x) {
  int n = 0;
  while (x > 1.0) {
    x *= 0.5;
    ++n;
  }
  return n;
}

// Leaves by throwing the int code, so a caller must free its raw blocks first; without a log the
// message is dropped but the throw still happens.
void memory_handling::Fatal(const char* message, int code) {
  if (diag_) *diag_ << message << kEndEntry;
  throw code;
}

// The capacity sizes only the table of row pointers, never the cells: with last_row 10 and
// capacity 20 the table has 21 entries, and rows 11 to 20 stay null.
grid memory_handling::matrix(long first_row, long last_row, long /*first_column*/,
                             long last_column, long capacity) {
  const long long width = last_column + 1;
  const long long row_bytes = 8 * width;
  if (row_bytes + 24 > kMaxChunkBytes) Fatal("FATAL: too long matrix rows", kErrNoMemory);
  const long entries = (capacity > 0 ? capacity : last_row) + 1;
  // A positive capacity below last_row is refused, since rows would be stored past the table:
  // capacity 5 gives 6 entries, too few for row 10.
  if (entries <= 0 || last_row >= entries)
    Fatal("FATAL: memory allocation error 1 in matrix()", kErrNoMemory);
  auto rows = static_cast<double**>(std::calloc(static_cast<size_t>(entries), sizeof(double*)));
  if (!rows) Fatal("FATAL: memory allocation error 1 in matrix()", kErrNoMemory);
  bool failed = false;
  // The chunk walk cannot be stopped from inside, so after a failure the remaining visits return
  // at once.
  ForEachMatrixChunk(first_row, last_row, row_bytes, [&](matrix_chunk chunk) {
    if (failed) return;
    auto block = static_cast<double*>(
        std::calloc(static_cast<size_t>(chunk.rows * width), sizeof(double)));
    failed = !block;
    for (long k = 0; block && k < chunk.rows; ++k) rows[chunk.first + k] = block + k * width;
  });
  if (failed) {
    // The chunks made before the failing one go back; the others are null.
    ForEachMatrixChunk(first_row, last_row, row_bytes,
                       [&](matrix_chunk chunk) { std::free(rows[chunk.first]); });
    std::free(rows);
    Fatal("FATAL: memory allocation error 2 in matrix()", kErrNoMemory);
  }
  return rows;
}

void memory_handling::FreeMatrix(grid g, long first_row, long last_row, long /*first_column*/,
                                 long last_column) {
  if (!g) return;
  const long long row_bytes = 8 * static_cast<long long>(last_column + 1);
  if (row_bytes + 24 > kMaxChunkBytes) Fatal("FATAL: too long matrix rows", kErrNoMemory);
  // Only the pointer of a chunk's first row came from calloc. The row pointers must therefore
  // still be in their original order here.
  ForEachMatrixChunk(first_row, last_row, row_bytes, [&](matrix_chunk chunk) {
    std::free(g[chunk.first]);
    for (long k = 0; k < chunk.rows; ++k) g[chunk.first + k] = nullptr;
  });
  std::free(g);
}

// Unlike a grid, each row has its own pointer array and one block, in which the levels of a cell
// lie next to each other.
stack memory_handling::AllocateMatrix3D(long first_row, long last_row, int first_column,
                                        long last_column, long last_level, long capacity) {
  const long entries = (capacity > 0 ? capacity : last_row) + 1;
  if (entries <= 0 || last_row >= entries)
    Fatal("FATAL: memory allocation error (1) in 3_d_matrix()", kErrNoMemory);
  auto rows = static_cast<double***>(std::calloc(static_cast<size_t>(entries), sizeof(double**)));
  if (!rows) Fatal("FATAL: memory allocation error (1) in 3_d_matrix()", kErrNoMemory);
  const size_t levels = static_cast<size_t>(last_level + 1);
  for (long r = first_row; r <= last_row; ++r) {
    auto cells =
        static_cast<double**>(std::calloc(static_cast<size_t>(last_column + 1), sizeof(double*)));
    auto block = cells ? static_cast<double*>(std::calloc(
                             static_cast<size_t>(last_column + 1) * levels, sizeof(double)))
                       : nullptr;
    if (!block) {
      // The rows made so far go back with the row table.
      std::free(cells);
      // The failing row is not yet in the table, so this call skips it as null.
      FreeMatrix3D(rows, static_cast<int>(first_row), last_row);
      Fatal(cells ? "FATAL: memory allocation error (3) in 3_d_matrix()"
                  : "FATAL: memory allocation error (2) in 3_d_matrix()",
            kErrNoMemory);
    }
    cells[0] = block;  // the handle by which the block is freed
    // With 3 levels, column 2 starts at block + 6.
    for (long c = first_column; c <= last_column; ++c) cells[c] = block + c * levels;
    rows[r] = cells;
  }
  return rows;
}

// Null rows are skipped, which lets a partly built stack be released too.
void memory_handling::FreeMatrix3D(stack s, int first_row, long last_row) {
  if (!s) return;
  for (long r = first_row; r <= last_row; ++r) {
    if (!s[r]) continue;
    std::free(s[r][0]);
    std::free(s[r]);
    s[r] = nullptr;
  }
  std::free(s);
}

void* memory_handling::AllocateChecked(long size, int code) {
  // A size of 0 or less still gets one byte, so null can only mean failure.
  void* buffer = size > 0 ? std::calloc(static_cast<size_t>(size), 1) : std::calloc(1, 1);
  if (!buffer) ThrowMemoryError(code);
  return buffer;
}

// The given code appears only in the log entry; what is thrown is the same value for every module.
void memory_handling::ThrowMemoryError(int code) {
  if (diag_) *diag_ << "FATAL: memory allocation error in " << module_name_ << " (" << code << ")"
                    << kEndEntry;
  throw kModuleOutOfMemory;
}

}  // namespace tavro
