// unsatzonmodellklasse (see unsatzon.h): construction and the operations of
// the module; the section reading is in unsatzon_setup.cpp.
#include "soil/unsatzon.h"

#include <algorithm>
#include <cmath>

#include "core/diaglog.h"
#include "core/gridnames.h"
#include "soil/unsatzon_river.h"

namespace tavro {

unsatzonmodellklasse::unsatzonmodellklasse(int& error, const shared_run_values& values,
                                           statistics_registry* registry, int registry_capacity,
                                           irrigation_entry* irrigation_table)
    : teilmodellklasse(error, values),
      irrigation_table_(irrigation_table),
      registry_(registry),
      registry_capacity_(registry_capacity) {
  ReadOwnParameters(error, [&] {
    *diag_ << "INFO: file unsatzon, compiled at " << __DATE__ << ", " << __TIME__ << kEndEntry;
    // The module's own subbasins; the application hands them to the modules
    // that share the soil model's zones.
    RankZones(zone_grid_, zone_table_, zone_code_index_, zone_count_, largest_zone_code_);
    owns_zone_table_ = true;
    ReadModelSection();
    CloseControlFile();
    ReadHeatSection();
    ReadTuningSection();
    ReadPermafrostSection();
    BindInputs();
    BindHeatInputs();
    MakeStatistics(kTableGwstand, kTableThaw);
    MakeStateGrids();
    WarnAboutTuningCost();
    MakeHeatGrids();
    MakeExchangeGrids();
    MakeIrrigationGrids();
    MakeStatistics(kTableQdrain, kTablePond);
    InitLakeModel("[lake_model]");
    MakePointFiles();
    options_ = SoilOptionsText(
        {flow_times_ != nullptr, exchange_ && exchange_->Grid(kExchangeIrrigation) != nullptr,
         section_.surface_water_interaction, drainage_depth_ != nullptr,
         section_.clay == 1 && FindGrid("clay_depth", true) > 0, section_.pond});
    BindGlacierGrids();
    MakeStatistics(kTableGlacierWater, kTableGlacierWater);
    LogSoilWater(false);
    CompleteSoilThermalParameters();
    if (response_units_ != 0) {
      Bound(kGridHydrologicResponseUnits, true);
      Bound(kGridMasterHydrologicResponseUnits, true);
    }
  });
  // A failed set-up leaves no record in the grid store behind.
  if (error != 0) FreeOwnData();
}

void unsatzonmodellklasse::FreeOwnData() {
  ReleaseSoilTracers();
  statistics_.clear();
  FreeIrrigationGrids();
  if (exchange_) exchange_->Free(*this);
  if (pre_spin_up_) pre_spin_up_->Free(*this);
  if (heat_grids_) heat_grids_->Free(*this);
  if (state_) state_->Free(*this);
}

unsatzonmodellklasse::~unsatzonmodellklasse() { FreeOwnZoneTable(); }

void unsatzonmodellklasse::FreeOwnZoneTable() {
  if (!owns_zone_table_) return;
  FreeZoneTable(zone_table_, zone_code_index_);
  zone_count_ = 0;
  largest_zone_code_ = 0;
  owns_zone_table_ = false;
}

void unsatzonmodellklasse::ReleaseModule() {
  // A run that completed its set-up ends with its records and soil water.
  if (header_.flow_control != 0 && Initialised() != 0) FinishOutputs();
  FreeRiverExchange();
  FreeOwnData();
  FreeOwnZoneTable();
  teilmodellklasse::ReleaseModule();
}


void unsatzonmodellklasse::SetDumpMode(bool dump_mode, bool close_after_dump) {
  dump_mode_ = dump_mode;
  close_after_dump_ = close_after_dump;
}

void unsatzonmodellklasse::SetGroundwaterActive(bool active) { groundwater_active_ = active; }

void unsatzonmodellklasse::SetKeptLakes(std::vector<int> lake_codes) {
  std::sort(lake_codes.begin(), lake_codes.end());
  kept_lakes_ = std::move(lake_codes);
}

bool unsatzonmodellklasse::LakeKeepsWater(int r, int c) const {
  if (kept_lakes_.empty() || !column_.lake_codes) return false;
  // A cell belongs to the lake whose number its code truncates to, as the
  // lake element finds its cells.
  const double code = column_.lake_codes[r][c];
  return code != nodata_value_ && std::fabs(code) < 2e9 &&
         std::binary_search(kept_lakes_.begin(), kept_lakes_.end(), static_cast<int>(code));
}

std::string unsatzonmodellklasse::GetStorageFileName() {
  return header_.flow_control != 0 ? section_.storage_file : std::string();
}

// The riverflow table exists only with the groundwater model on.
riverflow_table* unsatzonmodellklasse::GetRiverflowTable() {
  return river_ ? river_->table.data() : nullptr;
}
}  // namespace tavro
