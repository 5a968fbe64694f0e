// defaultini: per-step output by write code and zonal statistics tables of
// the grids the settings object registered (the elevation model, the
// standard grids, the variable grids and the derived work grids).
//
// Input: the grid records 2 .. 2 + grid counter, the zone grid, the zone
// table and code index, the catchment column ranges and "RelCellArea".
// Output: the outputs that each record's writecode asks for, and for each
// standard grid with "statfile" a table file of its area-weighted mean per
// zone and over the catchment (unit of the grid), titled
// "<identifier>_submodel:(default)", with five decimals.
#include <cstdlib>
#include <memory>

#include "core/gridstore.h"
#include "core/zonerec.h"
#include "core/zonestat.h"
#include "settings/defltuzr.h"

namespace tavro {

namespace {
// Decimals of the values in the tables of the settings object.
constexpr int kStatisticsPrecision = 5;
constexpr const char* kStatisticsModuleName = "(default)";
// Code shown by the memory error of a zone table copy.
constexpr int kZoneCopyMemoryCode = 1;
}  // namespace

// ---------------------------------------------------------------------------
// Output by write code

void defaultini::OutputStandardGrids(long hour, long day, long month, long year) {
  SetCurrentDate(model_date{hour, day, month, year});
  // The variable grids lie in this range too; they are written by
  // OutputVariableGrids alone, or a sum or dated output would take their
  // step twice.
  for (int index = 2; index <= 2 + grid_counter_ && index < kGridStoreSize; ++index)
    if (!IsVariableGrid(index)) WriteGridOutput(index, 1, 0);
}

void defaultini::OutputVariableGrids(long hour, long day, long month, long year) {
  SetCurrentDate(model_date{hour, day, month, year});
  for (int g = 0; g < variable_grid_count_; ++g) WriteGridOutput(first_variable_index_ + g, 1, 0);
}

// ---------------------------------------------------------------------------
// Statistics tables

void defaultini::CreateZonalStatistics() {
  for (int index = 2; index <= 2 + grid_counter_ && index < kGridStoreSize; ++index) {
    grid_record& record = *Record(index);
    if (!record.in_use || record.stat_file_name.empty()) continue;
    if (record.statistics) continue;  // made by an earlier call

    record.stat_zone_grid = zone_grid_;
    record.stat_zone_index = zone_code_index_;
    // The table keeps its step sums in three fields of its own copy.
    auto* copy = static_cast<zone_record*>(
        AllocateChecked(static_cast<long>(sizeof(zone_record)) * (zone_count_ + 1),
                        kZoneCopyMemoryCode));
    for (int i = 0; i <= zone_count_; ++i) {
      copy[i].weighted_cells = 0;
      copy[i].cell_count = 0;
      copy[i].code = zone_table_[i].code;
      copy[i].area_share = zone_table_[i].area_share;
      copy[i].second_weighted_cells = zone_table_[i].second_weighted_cells;
    }
    record.zone_table_copy = copy;

    int error = 0;
    // The grid's nodata value marks cells without a value: they never
    // enter a mean.
    record.statistics = new zonalstatistic(
        error, diag_, rel_cell_area_, nrows_, ncols_, copy, zone_count_, record.statcode,
        kStatisticsPrecision, record.stat_file_name, output_directory_, 0, nullptr, nodata_value_);
    if (error != 0) throw error;
    record.statistics->WriteHeader(record.identifier, kStatisticsModuleName, registry_,
                                   registry_capacity_);
  }
}

void defaultini::BeginStatisticsStep() {
  for (int index = 2; index <= 2 + grid_counter_ && index < kGridStoreSize; ++index)
    if (zonalstatistic* table = Record(index)->statistics) table->BeginStep();
}

void defaultini::AccumulateStatistics() {
  for (int index = 2; index <= 2 + grid_counter_ && index < kGridStoreSize; ++index) {
    const grid_record& record = *Record(index);
    if (!record.statistics) continue;
    record.statistics->AddGrid(record.data, record.stat_zone_grid, nodata_value_,
                               record.stat_zone_index, column_ranges_, 1, nrows_);
  }
}

void defaultini::EndStatisticsStep(long hour, long day, long month, long year) {
  for (int index = 2; index <= 2 + grid_counter_ && index < kGridStoreSize; ++index)
    if (zonalstatistic* table = Record(index)->statistics) table->EndStep(year, month, day, hour);
}

void defaultini::FlushStatistics() {
  for (int index = 2; index <= 2 + grid_counter_ && index < kGridStoreSize; ++index)
    if (zonalstatistic* table = Record(index)->statistics) table->FlushLines();
}

void defaultini::ReleaseStatistics(bool flush) {
  for (int index = 2; index <= 2 + grid_counter_ && index < kGridStoreSize; ++index) {
    grid_record* record = Record(index);
    if (!record) break;
    if (zonalstatistic* table = record->statistics) {
      record->statistics = nullptr;
      const std::unique_ptr<zonalstatistic> owned(table);  // freed even when the flush fails
      if (flush) {
        // The registry must not keep pointing at arrays about to be freed.
        const double* values = table->Descriptor().current_values;
        if (registry_ && values)
          for (int i = 0; i < registry_capacity_; ++i)
            if (registry_[i].current_values == values) registry_[i] = statistics_registry{};
        owned->Release();
      }
    }
    if (record->zone_table_copy) std::free(record->zone_table_copy);
    record->zone_table_copy = nullptr;
    record->stat_zone_grid = nullptr;
    record->stat_zone_index = nullptr;
  }
}

}  // namespace tavro
