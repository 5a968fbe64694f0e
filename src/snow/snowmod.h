// schneemodellklasse: snow cover — splits precipitation into rain and snow,
// accumulates, melts, slides and ages the snow of every cell.
//
// Input: the control-file section "[snow_model]" (module header, then the
// method, its parameters, the output grid and statistics names, the readgrid
// flag, and for methods 5 to 14 the energy-balance and slide lines); the
// grids "albedo", "landuse1".., the air temperature ("corr_temperature",
// "temperature" or "temperature_14", degrees C), "temperature_night" for
// steps above 720 minutes, "wind_speed" (m/s), "vapor_pressure" (hPa),
// the slide grids ("slidefraction1".."4", "slope_angle" in degrees,
// "max_deposition" in mm), "deposition_index", the energy-balance grids
// ("cloudiness", "air_humidity", "AspectCorrectedGlobalRadiation"), the
// water input ("throughfall0" or "precipitation", mm per step) and the
// radiation correction grid.
// Output: the grids of snowmod_grids.h (mm water equivalent, d, K), eight to
// thirteen statistics tables per zone, and the snow water balance
// (Balance()). Units: water in mm per step, temperatures in degrees C
// (pack and surface temperatures in K).
//
// Static glaciers ("[ice_firn]", methods 1 and 2) and permafrost
// ("[permafrost]") are switched on by their grids (snowmod_glacier.h); the
// dynamic glaciers (methods 11 to 13, "GlacierizedCells" and "GlacierCodes")
// keep firn layers, a mass balance and a snow pack of the glacierized part,
// and are re-sized once a year (snowmod_glacier_dynamic.cpp,
// snowmod_glacier_list.h); snow slides take from and deposit on both packs
// of a glacier cell. The section "[snow_model]" of the storage content file
// carries the glacier storage outflows, "[snow_state]" the permafrost grids
// and the glacier volumes (snowmod_storage.cpp). A module that
// is off exists, its operations do nothing, its getters give nothing and it
// writes no storage section.
#pragma once

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/storefile.h"
#include "core/teilmod.h"
#include "core/waterbal.h"
#include "snow/snowcell.h"
#include "snow/snowmod_glacier.h"
#include "snow/snowmod_grids.h"

namespace tavro {

// The values of "[snow_model]"; temperatures in degrees C, water in mm,
// factors per day, slopes in degrees.
struct snow_configuration {
  int method = 0;  // 1..14
  double transzone = 0;
  double T0R = 0;
  double T0 = 0;
  double CWH = 0;
  double CRFR = 0;
  double C0 = 0;
  double C1 = 0;
  double C2 = 0;
  double z0 = 0;  // read with the section; no method uses it
  double RMFMIN = 0;
  double RMFMAX = 0;
  double ALBsnow_min = 0;
  double ALBsnow_max = 0;
  double maxDepositionSlope = 0;
  double maxDepositionFactor = 0;
  double minSlideSlope = 0;
  double slideMassFrac = 0;
  double LWINcorr = 0;
  double LWOUTcorr = 0;
  int readgrid = 0;  // 1: state grids read from their files
};

// The statistics tables, in the order they are made.
enum snow_table : int {
  kTableOutflow,
  kTableMeltOutflow,
  kTableStorage,
  kTableCoverDays,
  kTableAge,
  kTableSnow,
  kTableRain,
  kTableAlbedo,
  kTablePackTemperature,
  kTableSurfaceTemperature,
  kTableSlideInput,
  kTableSlideMobile,
  kTableSlideDeposition,
  kSnowTableCount
};

// Seasonal factor of a parameter pair for day and month: mean + amplitude
// sin((d - 80) 0.017214206), with d = day + (month - 1) times the length of
// the month itself (February 28), so 1 March is 63 and 31 December 372.
double SeasonalFactor(double minimum, double maximum, long day, long month);
// The day count of SeasonalFactor.
long SeasonalDayCount(long day, long month);

// The most a glacier storage of constant k_steps releases in a step of
// step_minutes (mm per step), for a stored outflow read back; at least its
// start value of the control file.
double GlacierOutflowCeiling(double k_steps, double step_minutes, double start_outflow);

// Fraction of the snow held by a slope: factor (1 - slope / max_slope).
// Steeper than max_slope the formula is negative; the slide pass treats
// such a capacity as 0.
inline double DepositionCapacity(double factor, double slope, double max_slope) {
  return factor * (1.0 - slope / max_slope);
}

// Elevation order of the catchment cells: rows and columns (row-major
// position k) of the cell with the k-th highest elevation; of equal
// elevations the later cell in row-major order comes first. Cells whose zone
// value is nodata get nodata. Grids over rows 1..nrows, columns 1..ncols.
void ComputeElevationOrder(grid zones, grid elevation, int nrows, int ncols, double nodata,
                           grid order_row, grid order_column);

class schneemodellklasse : public teilmodellklasse {
 public:
  schneemodellklasse(int& error, const shared_run_values& values, statistics_registry* registry,
                     int registry_capacity);
  // Frees the matrices and zone table ReleaseModule has not freed (a
  // constructor that failed after making them, or an object never released).
  ~schneemodellklasse() override;

  // --- the model's own operations ---------------------------------------------------
  // The melt scheme of the configured method for the cell (row, column) and
  // one pack (glacier flag 0: the normal pack); returns the potential melt
  // (mm, already times weight).
  virtual double UpdateSnowCell(int row, int column, double temperature, double weight,
                                double& snow_fraction, double& solid, double& liquid,
                                double& total, double& pack_temperature,
                                double& surface_temperature, double& evaporation,
                                int glacier_flag);
  void FlushBuffers() override;

  // --- set-up --------------------------------------------------------------------
  virtual void SetRadiationCorrectionGrid(grid correction);
  // "snowstorage_solid" when on, else null.
  virtual grid GetSolidSnowStorageGrid();
  virtual void SetGlacierRunoffArray(double** qg);
  virtual double ComputeSeasonalMeltFactor(long day, long month);
  virtual double ComputeSeasonalIceFactor(long day, long month);
  virtual double ComputeSeasonalSnowFactor(long day, long month);
  virtual double ComputeIceVapourPressure(double temperature);
  // Lakes: "lake_codes" and a ponding grid; no snow falls on ponded lake cells.
  virtual void InitLakeModel(const char* section);
  // The snow method when on, else 0.
  virtual int GetSnowMethod();
  // Binds the water input once: "throughfall0" (else "precipitation") when
  // interception runs first, else "precipitation".
  virtual void SetInterceptionFirst(int interception_first);

  // Off: nothing. On: the base set-up, then each tracer's input
  // concentration grid ("concflux_tracer_<n>_irrigation" or ".._input").
  void InitTracers(int& error, int tracer_count, tracer_entry* tracer_table,
                   statistics_registry* registry, int registry_capacity) override;
  void ReleaseTracers() override;

  // --- stages ----------------------------------------------------------------------
  void ReadStorageSection(const std::string& storage_file_name, int readgrid) override;
  // Logs the mismatch of what (current value, value in the storage file)
  // and throws 71.
  [[noreturn]] virtual void ReportStorageMismatch(const std::string& what, double current,
                                                  double stored);
  // Reads one number from the storage file open for reading; a number that
  // differs from expected (by more than 1e-5 relative, or not 0 where 0 is
  // expected) is a mismatch.
  virtual void CheckStoredValue(double expected, const std::string& what);
  void RunStep(long hour, long day, long month, long year) override;
  // Adds the step to the snow water balance: in snow + rain, out outflow +
  // evaporation, lateral the slid snow, storage S + L.
  void EndTimeStep(long hour, long day, long month, long year) override;
  void WriteStorageSection(std::FILE* storage_file) override;
  void ReleaseModule() override;

  // --- views for callers and tests ----------------------------------------------------------
  const std::string& StorageFileName() const { return storage_file_name_; }
  const snow_configuration& Configuration() const { return config_; }
  const grid_set& Grids() const { return grids_; }
  const water_balance* Balance() const { return balance_.get(); }
  grid WaterInput() const { return water_input_; }
  double CurrentMeltFactor() const { return rmf_; }
  const zonalstatistic* Table(int table) const { return tables_[static_cast<std::size_t>(table)].get(); }
  int VegetationLayers() const { return layers_; }
  const glacier_configuration& GlacierConfiguration() const { return glacier_; }
  const permafrost_configuration& PermafrostConfiguration() const { return permafrost_; }
  const std::vector<subbasin_glacier_share>& GlacierShares() const { return glacier_shares_; }
  // Outflows of the ice, firn and snow storages (0, 1, 2) of subbasins 1..n;
  // empty without the glacier model.
  const std::vector<double>& StorageOutflows(int storage) const {
    return storage_outflow_[static_cast<std::size_t>(storage)];
  }
  const zonalstatistic* GlacierTable(int table) const {
    return glacier_tables_[static_cast<std::size_t>(table)].get();
  }
  const zonalstatistic* ThawTable() const { return thaw_table_.get(); }
  const glacier_list& Glaciers() const { return glaciers_; }
  // Evaluation dates that passed without an evaluation (each logged once).
  int MissedEvaluations() const { return missed_evaluations_; }

  // --- dynamic glaciers (snowmod_glacier_dynamic.cpp) ----------------------------
  void BuildGlacierList();
  void CountGlacierCells(int code, bool widen_range);
  void FindEdgeCells(int code);
  void FindGrowthCells(int code);
  virtual void AdjustGlacierAreas();
  virtual void EvaluateGlacierMassBalance(int code);
  int SubbasinCount() const { return subbasin_count_; }

 private:
  // The read firn stack and the subbasin zone table; safe to call twice.
  void FreeOwnMemory();
  // Construction steps.
  void ReadSection();
  void ReadEnergyAndSlideLines();
  void ReadStatisticsLine(int table, const char* description);
  void ReadGridLines(int row, const char* name_description, const char* code_description);
  // One line of one number, which must lie within bound (name and note for
  // the message; the run ends at FailOnBadValues).
  void ReadParameterLine(double& value, const char* description, const char* name,
                         const value_bound& bound, const char* note);
  void CheckBound(bool ok, const char* message, double value, int code);
  void CreateTables(statistics_registry* registry, int capacity);
  void BindInputGrids(statistics_registry* registry, int capacity);
  void CreateGrids();
  void CreateSlideGrids();
  // Opens the control file again to read a further section (28 on failure).
  void ReopenControlFile();
  // Reopens the control file and runs read on it; a failure closes the file
  // and passes the error on. The caller closes the file after success.
  template <typename Read>
  void ReadFurtherSection(Read&& read) {
    ReopenControlFile();
    try {
      read(control_file_);
    } catch (...) {
      std::fclose(control_file_);
      control_file_ = nullptr;
      throw;
    }
  }
  std::unique_ptr<zonalstatistic> MakeTable(const zone_record* source, int count, int statcode,
                                            int precision, const std::string& file,
                                            const char* title, std::vector<zone_record>& zones,
                                            statistics_registry* registry, int capacity);
  grid GridOf(int index) const;

  // Glaciers and permafrost (snowmod_glacier.cpp).
  void SetUpGlacierModel(statistics_registry* registry, int capacity);
  void ReadIceFirnSection();
  void SetUpPermafrost(statistics_registry* registry, int capacity);
  void FillGlacierContext();
  void AddGlacierStatistics();
  void StepGlacierStorages();
  // The storage content file (snowmod_storage.cpp): the glacier storage
  // outflows of "[snow_model]", and "[snow_state]" with the permafrost
  // grids and the glacier volumes.
  void ReadGlacierOutflows(const std::string& path);
  void ReadStateSection(const std::string& path);
  void WriteStateSection(std::FILE* file);
  storage_cells PermafrostCells() const;
  // Dynamic glaciers (snowmod_glacier_dynamic.cpp).
  void ReadDynamicGlacierLines(std::FILE* f);
  void CheckDynamicGlacierGrids();
  void PrepareFirnStack();
  void SetUpDynamicGlacierGrids();
  void ReadGlacierGrid(int row, bool fill_holes);
  glacier_grid_views GlacierViews();
  void AddDynamicGlacierStatistics(int r, int c, int subbasin, double g, double firn_total);
  void EvaluateGlacierYear(long hour, long day, long month);
  void YearlyGlacierEvaluation();
  double GlacierCellStorage(int r, int c) const;

  // Steps of RunStep.
  void CheckStepDate(long day, long month, long year);
  void FillCellContext(long day, long month, long year);
  void ComputeCells(long day, long month, long year);
  void CopyHruMasterCells();
  void SlideSnow();
  void AddStatistics();
  void WriteOutputs();

  snow_configuration config_;
  std::string storage_file_name_;  // empty: no section is written
  storage_section_reader* storage_reader_ = nullptr;  // while the section is read

  grid_set grids_{kSnowGridTable};
  snow_state state_;
  snow_parameters parameters_;
  snow_fluxes fluxes_;

  // Statistics: file name and statcode of each table; the table and its own
  // copy of the zone table.
  std::array<std::string, kSnowTableCount> table_files_;
  std::array<int, kSnowTableCount> table_codes_{};
  std::array<std::unique_ptr<zonalstatistic>, kSnowTableCount> tables_;
  std::array<std::vector<zone_record>, kSnowTableCount> table_zones_;

  // Subbasins of "zonegrid_soilmodel".
  grid subbasin_grid_ = nullptr;
  zone_record* subbasin_table_ = nullptr;
  int* subbasin_index_ = nullptr;
  int subbasin_count_ = 0;
  int largest_subbasin_code_ = 0;

  // Input grids (null: absent).
  grid elevation_ = nullptr;
  grid albedo_ = nullptr;
  grid snow_evaporation_ = nullptr;
  std::vector<grid> landuse_;  // 1..layers_
  int layers_ = 1;
  grid temperature_ = nullptr;
  grid temperature_night_ = nullptr;
  grid wind_ = nullptr;
  grid vapour_pressure_ = nullptr;
  std::array<grid, 5> slide_fraction_{};  // 1..4
  grid slope_ = nullptr;
  grid deposition_index_ = nullptr;
  grid cloudiness_ = nullptr;
  grid air_humidity_ = nullptr;
  grid global_radiation_ = nullptr;
  grid surface_temperature_input_ = nullptr;
  grid hru_ = nullptr;
  grid hru_master_ = nullptr;
  grid radiation_correction_ = nullptr;
  grid water_input_ = nullptr;
  int interception_first_ = 0;
  double** qg_ = nullptr;
  grid max_deposition_input_ = nullptr;  // a given "max_deposition"

  // Lakes.
  int lake_flow_control_ = 0;
  grid lake_codes_ = nullptr;
  grid ponding_ = nullptr;

  // Tracers as the cell step carries them (tracer n at n - 1).
  std::vector<snow_cell_tracer> cell_tracers_;
  // The cell step's configuration, step values and grids, refilled every step.
  snow_cell_context cell_context_;

  double rmf_ = 0;  // seasonal radiation melt factor of the step
  int first_grid_row_ = 0;
  int last_grid_row_ = 0;

  std::unique_ptr<water_balance> balance_;

  // Static glaciers.
  glacier_configuration glacier_;
  grid glacier_grid_ = nullptr;        // "ice_firn"
  grid debris_ = nullptr;              // "debris_on_glaciers"
  grid glacier_radiation_ = nullptr;   // method 2
  double Aice_ = 0;                    // seasonal factors of the step
  double Asnow_ = 0;
  // Ice, firn and snow storages: outflows and step inflows, 1..n.
  std::array<std::vector<double>, 3> storage_outflow_;
  std::array<std::vector<double>, 3> storage_inflow_;
  std::vector<subbasin_glacier_share> glacier_shares_;
  // The step sums of the glacier rows per subbasin, kept apart from the
  // tables so that a table switched off does not switch off the runoff.
  struct glacier_sums {
    double weight = 0;   // w0
    double area = 0;     // w4
    double value[3] = {0, 0, 0};  // ice, firn, snow: weighted sums
  };
  std::vector<glacier_sums> glacier_sums_;
  std::array<std::string, kGlacierTableCount> glacier_files_;
  std::array<int, kGlacierTableCount> glacier_codes_{};
  std::array<std::unique_ptr<zonalstatistic>, kGlacierTableCount> glacier_tables_;
  std::array<std::vector<zone_record>, kGlacierTableCount> glacier_zones_;

  // Dynamic glaciers.
  grid glacier_code_grid_ = nullptr;  // "GlacierCodes"
  std::string glacier_codes_file_;
  glacier_list glaciers_;
  stack firn_read_ = nullptr;     // a read firn stack until the set copies it
  int firn_read_levels_ = 0;
  bool evaluation_date_seen_ = false;  // a step of the evaluation date ran
  bool evaluated_ = false;             // and it evaluated
  int missed_evaluations_ = 0;

  // Permafrost.
  permafrost_configuration permafrost_;
  grid snow_free_days_ = nullptr;
  grid snow_cover_days_ = nullptr;
  grid thaw_coefficient_ = nullptr;
  grid thaw_depth_ = nullptr;
  grid root_depth1_ = nullptr;
  std::string thaw_file_;
  int thaw_code_ = 0;
  std::unique_ptr<zonalstatistic> thaw_table_;
  std::vector<zone_record> thaw_zones_;
};

}  // namespace tavro
