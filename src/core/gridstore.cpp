// grid_store: record table and identifier lookup (see gridstore.h).
#include "core/gridstore.h"

namespace tavro {

// One element more than kSize, so that index 1000, the "no free record" answer, can still be
// indexed without leaving the array.
grid_store::grid_store() : records_(std::make_unique<grid_record[]>(kSize + 1)) {}

grid_store::~grid_store() {
  // A module that never released its records must not leak the store's
  // accumulators.
  memory_handling memory;
  // Covers all elements including 0 and 1000; those without accumulators pass through with nothing
  // to free.
  for (int i = 0; i <= kSize; ++i) FreeAccumulators(records_[i], memory);
}

int grid_store::FirstFreeIndex() const {
  for (int i = 1; i < kSize; ++i)
    if (!records_[i].in_use) return i;
  return kSize;
}

// When two records share an identifier the lower index wins, unless names_only is false and the
// lower one has no data grid: then the search goes on to the next match.
int grid_store::Find(std::string_view identifier, bool names_only) const {
  for (int i = 1; i < kSize; ++i) {
    const grid_record& record = records_[i];
    if (!record.in_use || record.identifier != identifier) continue;
    if (!names_only && !record.data) continue;
    return i;
  }
  return 0;
}

std::vector<std::string> grid_store::StateFileNames() const {
  std::vector<std::string> names;
  for (int i = 1; i < kSize; ++i) {
    const grid_record& record = records_[i];
    if (record.in_use && record.restart_state)
      names.push_back(record.layers ? record.file_name : record.output_name);
  }
  return names;
}

void grid_store::FreeAccumulators(grid_record& record, memory_handling& memory) {
  // Frees with the rows and last column kept in the record, so these must not change while an
  // accumulator exists. The pointer is nulled, which makes a repeated call harmless, and the name
  // is cleared even where no grid was made.
  auto release = [&](grid& g, std::string& name) {
    if (g) memory.FreeMatrix(g, record.first_row, record.last_row, 1, record.last_column);
    g = nullptr;
    name.clear();
  };
  release(record.sum, record.sum_file_name);
  release(record.minimum, record.min_file_name);
  release(record.maximum, record.max_file_name);
  release(record.vegper, record.vegper_file_name);
}

}  // namespace tavro
