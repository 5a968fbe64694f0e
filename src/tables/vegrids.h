// vegetation_grids: the per-cell land-use parameter grids that the
// sub-models read instead of the land-use table, and their daily update.
//
// Made once at start-up (Generate) and registered in the grid store under
// fixed identifiers, per vegetation layer n = 1..L: "root_depth" n (m),
// "vegetation_coverage_degree" n (0..1), "leaf_area_index" n,
// "SurfaceCanopyResistance" n and "SurfaceIntercepResistance" n (s/m),
// "RoughnessLength" n (m), "VegetationStart" n, "VegetationStop" n (days of
// year) and "VegetationDuration" n (time steps); from layer 1
// "SurfaceEvaporationResistance" (s/m) and the existing "albedo". With
// dynamic phenology also "TemperatureAVG", "TemperatureMOVAVG7" (degrees C,
// with a stack of the last seven daily means), "StartDayOfLeaveFall" and per
// layer "SumOfForcingUnits", "Pheno_start", "SumOfChillingUnits",
// "FStar_ForcingThreshold" and the stack "MultipleStartTimes" (the cell's
// own fixpoint days). A grid that already exists under its identifier (a
// standard grid, say) is used instead of a new one and keeps its values
// except where the table sets them.
//
// Update runs every time step on the driver thread: it sums the day's mean
// temperature and counts the vegetation period every step, and at the step
// that ends the day (hour + min_to_int_end / 60 = 24) runs the dynamic
// phenology and recomputes every cell from the table.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "core/memhandl.h"
#include "core/modelobj.h"

namespace tavro {

class defaultini;
struct landuse_entry;
struct vegetation_fault;
struct storage_cells;

// The table position (1..count) of a layer's land use as a cell of its
// land-use layer grid holds it, 0 for none (nodata, or no entry's).
int EntryPosition(double landuse, double nodata, int count);

// Error codes of the parameter grids.

class vegetation_grids {
 public:
  // Creates or links every grid, links the dynamic entries to their cell
  // state and sets the start values of the model's start date.
  void Generate(defaultini& settings, std::vector<landuse_entry>& table, int layer_count);
  // One time step (see above). step_minutes not above 0 counts as a day.
  void Update(defaultini& settings, std::vector<landuse_entry>& table, long hour, long day,
              long month, long year, int step_minutes);
  // The daily phenology step on day of year d for layers 1..layer_count.
  void UpdateDynamicPhenology(defaultini& settings, std::vector<landuse_entry>& table, int d,
                              int layer_count);
  // Writes every layer's "MultipleStartTimes" stack as "<file>_End" and
  // forgets the grids (the settings object frees them with its own).
  void Release(defaultini& settings, std::vector<landuse_entry>& table);

  // --- the section "[landuse_parameter_grids]" of the storage content file
  // (vegrids_storage.cpp) ---
  // What a running model carries in these grids from one day to the next:
  // the parameters of the last day end (a new run would make them for its
  // start day), the vegetation period and, with dynamic phenology, the
  // daily temperature sum, the weekly history and the phenology state of
  // every cell and entry. Nothing when the grids were not made.
  void WriteStorageSection(defaultini& settings, const std::vector<landuse_entry>& table,
                           std::FILE* file) const;
  // Reads the section from the file at path (opened from the input
  // directory) and, when the whole section fits the run, puts it into the
  // grids and entries. No file or no section (an older file): one WARNING,
  // and the grids keep the start values of the start day. A section that
  // does not fit the run, or a value the state cannot hold: FATAL, 71.
  void ReadStorageSection(defaultini& settings, std::vector<landuse_entry>& table,
                          const std::string& path);

  bool Made() const { return layer_count_ > 0; }
  bool HasDynamicPhenology() const { return dynamic_; }
  bool HasCellFixpointDays() const { return cell_days_; }
  int LargestFixpointCount() const { return largest_fixpoints_; }
  int DaysInMean() const { return days_in_mean_; }

 private:
  // One family of per-layer grids: elements 1..L.
  struct family {
    std::vector<grid> grids;
    std::vector<int> indices;
  };

  // Finds identifier or makes it as a new zeroed grid; index out.
  grid TakeGrid(defaultini& settings, const std::string& identifier, int& index, bool& made);
  void TakeFamily(defaultini& settings, family& f, const char* base, int layer);
  void TakeMultipleStartTimes(defaultini& settings, std::vector<landuse_entry>& table, int layer,
                              const model_date& start);
  void SetStartValues(defaultini& settings, std::vector<landuse_entry>& table, int layer,
                      const model_date& start);
  void SumDailyTemperature(defaultini& settings, int step_minutes);
  void UpdateWeeklyMean(defaultini& settings);
  void RecomputeParameters(defaultini& settings, std::vector<landuse_entry>& table, long day,
                           long month, long year);
  void CountVegetationPeriod(defaultini& settings);
  void RaiseTableRequests(defaultini& settings, const landuse_entry& header, int day_of_year);
  void LogDayEnd(defaultini& settings, long hour, long day, long month, long year, int shift);
  void WatchDayEnds(defaultini& settings, long day, long month, long year, bool day_end);
  // Sets the parameters of entry e for cell (r, c) of layer k (elevation z,
  // m) on the date; false with the fault of the first value that failed.
  // Neither logs nor throws, so it runs in a row loop.
  bool SetCellParameters(const landuse_entry& e, int k, int r, int c, long day, long month,
                         long year, int day_of_year, double z, vegetation_fault& fault);
  // The cells the grids are kept in: the catchment cells of the own region.
  storage_cells StorageCells(defaultini& settings) const;
  // One grid or stack of the storage section.
  struct stored_grid {
    std::string label;
    grid data = nullptr;    // a grid, or
    stack levels = nullptr;  // a stack of level_count levels
    int level_count = 1;
    int kind = 0;  // what its values may be (vegrids_storage.cpp)
    int table_bit = 0;  // the mask bit of the table's list that sets it; 0 none
    int layer = 0;      // the vegetation layer whose land use sets it; 0 none
    int nodata_cells = 0;  // the catchment cells where a run leaves nodata (vegrids_storage.cpp)
  };
  std::vector<stored_grid> StoredGrids() const;

  int layer_count_ = 0;
  bool dynamic_ = false;
  bool cell_days_ = false;
  int largest_fixpoints_ = 0;

  family root_depth_, coverage_, lai_, canopy_resistance_, interception_resistance_,
      roughness_, veg_start_, veg_stop_, veg_duration_;
  family forcing_sum_, start_day_, chilling_sum_, threshold_;
  std::vector<stack> start_times_;  // "MultipleStartTimes" n, elements 1..L
  std::vector<int> start_times_indices_;

  grid albedo_ = nullptr;
  grid evaporation_resistance_ = nullptr;
  int evaporation_resistance_index_ = 0;
  grid temperature_avg_ = nullptr;
  int temperature_avg_index_ = 0;
  grid leaf_fall_ = nullptr;
  grid weekly_mean_ = nullptr;
  stack weekly_history_ = nullptr;  // 0 cold-day count, 1..7 daily means
  int weekly_mean_index_ = 0;

  int days_in_mean_ = 0;  // 0..7 daily means in the weekly history
  grid temperature_ = nullptr;  // "temperature", bound at the first update
  grid root_zone_theta_ = nullptr;  // "MeanThetaInRootZone", when present
  bool temperature_bound_ = false;

  // Steps whose days never end are reported once.
  date_key watched_day_ = -1;
  bool day_end_seen_ = false;
  bool missing_day_end_reported_ = false;
};

}  // namespace tavro
