// defaultini: the model-wide settings object ("defaults").
//
// One per control file, created by the application before any sub-model. It
// compiles the control file, reads the general sections (output settings,
// output list, coordinates, meteorological variable names, model time,
// sub-step count) and runs the numbered start-up sequence, one step per call
// of RunInitStep, that loads and derives the grids and tables every module
// shares. ExportSettings hands the results to the application, which passes
// them to every sub-model; the object keeps owning what it hands over.
//
// Inputs: the control file (text) and, through the start-up steps, the grids
// and tables it names. Units: min_to_int_end in minutes, output interval in
// hours, coordinates in degrees, the time shift of data time to local time in
// hours, dates as hour, day, month, year.
//
// A table step run without the table services that the application hands
// over ends with a FATAL entry naming the step and code 103: a fault of the
// program's wiring, not of the control file.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "core/modelobj.h"
#include "core/zonerec.h"
#include "settings/coupling.h"
#include "settings/ctlcompile.h"
#include "settings/irrigtab.h"
#include "settings/stdgrids.h"

namespace tavro {

class grid_store;
struct statistics_registry;
class table_services;

// The values of "[output_interval]", "[output_list]", "[coordinates]",
// "[meteo_data_count]" and "[meteo_names]".
struct output_settings {
  int output_interval = 0;   // hours: the progress interval of every module
  int station_warning = 0;   // 1: interpolators warn about cells without a station in reach
  int second_flag = 0;       // 0 or 1, handed on only
  double min_to_int_end = 0;  // minutes from the data hour stamp to the end of the step
  bool write_ascii_grids = false;   // "WriteAsciiGrids"
  bool write_double_grids = false;  // "WriteDoubleGrids"
  std::optional<std::string> input_directory;   // "InitialStateDirectory"
  std::optional<std::string> output_directory;  // "DefaultOutputDirectory"
  std::vector<int> output_list{0};  // subbasin codes from index 1; index 0 is not a code
  std::vector<std::string> output_list_places{""};  // where each code stands, for messages
  double latitude = 0;            // degrees
  double longitude = 0;           // degrees
  double reference_meridian = 0;  // degrees
  double time_shift = 0;          // hours, data time to local time
  int meteo_count = 0;
  std::vector<std::string> meteo_names{""};  // from index 1, one per input variable

  int OutputListLength() const { return static_cast<int>(output_list.size()) - 1; }
};

// What ExportSettings hands the application, in the order the application
// passes it on. Pointers refer to data the settings object keeps owning.
struct settings_export {
  std::string control_file;  // the compiled control file
  int output_interval = 0;
  int station_warning = 0;
  int second_flag = 0;
  double min_to_int_end = 0;  // minutes
  int meteo_count = 0;
  double latitude = 0;
  double longitude = 0;
  double reference_meridian = 0;
  double time_shift = 0;
  const std::vector<std::string>* meteo_names = nullptr;  // from index 1
  int output_list_length = 0;
  int* output_list_codes = nullptr;  // from index 1; index 0 free for the receiver
  int grid_counter = 0;
  int* zone_code_index = nullptr;
  zone_record* zone_table = nullptr;
  column_range* column_ranges = nullptr;
  int zone_count = 0;
  int largest_zone_code = 0;
  zone_record* region_table = nullptr;
  int region_count = 0;
  int largest_region_code = 0;
  int* region_code_index = nullptr;
  int ncols = 0;
  int nrows = 0;
  int first_row = 0;
  int last_row = 0;
  double xllcorner = 0;
  double yllcorner = 0;
  double cellsize = 0;
  double nodata_value = 0;
  model_date start;
  model_date end;
  landuse_entry* landuse_table = nullptr;
  soil_entry* soil_table = nullptr;
  irrigation_entry* irrigation_table = nullptr;  // only for soil-model variant 2
  multilayer_landuse_entry* multilayer_table = nullptr;
  bool write_ascii_grids = false;
  bool write_double_grids = false;
  const char* input_directory = nullptr;   // null when not given
  const char* output_directory = nullptr;  // null when not given
  int* region_cell_counts = nullptr;
  int* region_list_a = nullptr;
  int* region_list_b = nullptr;
};

class defaultini : public modelobject {
 public:
  // Number of the step after the last start-up step; RunInitStep sets done
  // when it has run it.
  static constexpr int kLastInitStep = 23;

  // Stores any error code thrown while constructing in error (103 for other
  // exceptions), 0 on success. store is the application's grid store.
  defaultini(int& error, diagnostics_log& diag, const std::string& control_path,
             statistics_registry* registry, int registry_capacity, int soil_variant,
             grid_store*& store);
  ~defaultini() override;

  // Runs the next start-up step; done is set after the last one. A failing
  // step throws its error code and leaves the step number unchanged.
  void RunInitStep(bool& done);
  // After the start-up: the run values for the application (see
  // settings_export). Hands over the compiled control file's name.
  settings_export ExportSettings();
  // Number of soil, surface-routing and groundwater sub-steps per time step
  // from "[soil_surface_groundwater_substeps]" (1 without that section).
  int ReadSubSteps();
  void ReleaseModule() override;

  // --- control-file compilation ------------------------------------------------
  // Compiles source and returns the compiled control file's name.
  virtual std::string CompileSymbols(const std::string& source);
  virtual std::string& SubstituteSymbols(std::string& text, long line_number,
                                         const control_symbols& symbols, std::size_t usable);

  // --- general sections ---------------------------------------------------------
  // Opens and closes the compiled control file path itself.
  virtual void ReadOutputSettings(const std::string& path, output_settings& settings);
  // "[model_time]" from the control file the start-up keeps open.
  virtual void ReadModelTime();
  // "[radiation_correction]": its first integer.
  virtual void ReadRadiationCorrection();

  // --- start-up operations of the grid, table and coupling services ------------
  virtual void ReadStandardGrids();
  virtual void ReadMultilayerLanduseTable();
  virtual void ReadLanduseTable();
  virtual void ReadSoilTable();
  // "[irrigation]" and, when it switches irrigation on, "[irrigation_table]"
  // (settings/irrigtab.h); only for a soil-model variant above 1.
  virtual void ReadIrrigationTable(int soil_variant);
  // Logs the help text of a malformed rule (entry number 1-based) and throws
  // 29.
  [[noreturn]] virtual void ReportIrrigationRuleError(int entry_number);
  virtual void ReadZoneGridHeader();
  // Reads and registers the zone grid and, when declared, "river_links".
  virtual void ReadZoneGrid();
  virtual void MakeMPIRegions();
  virtual void RankZones(grid rel_cell_area);
  // Reads, or fills with their default value, the standard grids and the
  // elevation model not read at step 6.
  virtual void ReadRemainingStandardGrids();
  virtual int ReadVariableGrids();
  virtual void CheckCellSizes();
  virtual void MakeCoordinateGrids();
  virtual double GetGridMaximum(int index);
  virtual void CheckLanduseCodes(int landuse_index);
  virtual void MakeLanduseLayerGrids();
  virtual void generateMultiLayerParameterGrids(int layer_count);
  virtual void check_irrig_Codes(int irrigation_index);
  virtual void check_SOIL_Codes(int soil_index);
  virtual void make_Slope_and_Aspect();
  // Replaces cell (row, column) of g by the mean of its valid neighbours (the
  // aspect grid averages directions); unchanged when none is valid.
  virtual void FillNodataCell(int row, int column, grid g);
  virtual void check_ice_firn_grid();
  virtual void MakeRegionWeightGrids();
  // The region table and code index of the region grid at index.
  virtual void RankRegions(int index);
  virtual void ComputeRegionWeights();
  // Maximum of the elevation model over the catchment (0 before step 12).
  virtual double GetMaxElevation();
  // --- external coupling (coupling.cpp) -------------------------------------------
  // Reads "[ExternalCoupling]" from the open control file; absent: off.
  virtual void GetCouplingParameters();
  virtual bool IsExternalCouplingOn() const { return coupling_.mode == 1; }
  virtual const std::string& GetSemaphoreFileName() const { return coupling_.semaphore; }
  virtual const std::string& GetInformSemaphoreName() const { return coupling_.inform_name; }
  virtual const std::string& GetInformSemaphoreContent() const { return coupling_.inform_content; }
  virtual long GetScanWaitInterval() const { return coupling_.scan_wait_ticks; }
  virtual char GetExchangeInterval() const { return coupling_.interval; }
  virtual int GetExternalTimeStep() const { return coupling_.external_step; }
  // True when a grid to read has the internal name "GWTableExtern".
  virtual bool HasExternalGWTable() const;
  // Binds the grids to read and write by identifier (1003, 1004) and the
  // statistics by title (1005); makes the accumulation grids.
  virtual void LinkExternalNames(statistics_registry* registry, int capacity);
  // Reads every partner grid into its bound grid, then moves, deletes or
  // leaves its file by its rename code; deletes the semaphore.
  virtual void ReadExternalGrids(long year, long month, long day, long hour);
  // After a step that does not end an interval.
  virtual void AccumulateExternalOutputs();
  // After a step that ends one: writes the grids and statistics files.
  virtual void WriteExternalOutputs(long day, long month, long year, bool day_end, bool month_end,
                                    bool year_end);

  // --- per-step output and statistics of the registered grids ------------------
  // (defltuzr_output.cpp). Each record is written and accumulated once per
  // step: OutputStandardGrids passes every record from 2 to 2 + grid counter
  // except the variable grids, which OutputVariableGrids passes.
  void OutputStandardGrids(long hour, long day, long month, long year);
  void OutputVariableGrids(long hour, long day, long month, long year);
  // Once after the start-up: a statistics table for every grid with a
  // "statfile" (inactive, without a file, when its statcode is below 1001).
  // A table that cannot be set up throws its error (1).
  void CreateZonalStatistics();
  void BeginStatisticsStep();
  // Adds every record's grid to its table: catchment cells of a zone, grid
  // nodata never counted.
  void AccumulateStatistics();
  void EndStatisticsStep(long hour, long day, long month, long year);
  // Appends the buffered lines of every table to its file.
  void FlushStatistics();

  // --- periodic grids (defltuzr_periodic.cpp) -----------------------------------
  // Once per step, before the land-use parameters are updated: counts the
  // periods of every periodic standard grid, reads the dated file
  // "<file>_YYYYMMDDHH" into the grid when it is due, and puts the start-up
  // values back K steps after a read of a non-persistent grid. A re-read
  // code grid ("landuse"/"landuse1", "soil_types", "irrigation_codes") is
  // checked and turned into table positions again; the land-use layer grids
  // of a multilayer table are rebuilt after a re-read and after a restore.
  // The time loop also hands over its step length in minutes; the counting
  // goes by dates and does not need it.
  void UpdatePeriodicGrids(long hour, long day, long month, long year, long step_minutes = 1440);

  // --- land-use parameter grids -------------------------------------------------
  // Once per step, after UpdatePeriodicGrids: the daily temperature sum of the
  // dynamic phenology and the vegetation-period counts every step, the
  // parameters from the land-use table at every day end. step_minutes is
  // the evapotranspiration model's time step (its header is read also when
  // it is off). Without table services nothing is kept.
  void UpdateLanduseParameters(long hour, long day, long month, long year, int step_minutes);

  // --- getters -------------------------------------------------------------------
  int InitStep() const { return init_step_; }
  const output_settings& Output() const { return output_; }
  int SubSteps() const { return sub_steps_; }
  int IrrigationFlag() const { return irrigation_flag_; }
  // Entries 0..n (entry 0's code is n), or null without irrigation.
  const irrigation_entry* IrrigationTable() const { return irrigation_table_; }
  int RadiationCorrection() const { return radiation_correction_; }
  int CouplingMode() const { return coupling_.mode; }
  const coupling_settings& Coupling() const { return coupling_; }
  int GridCounter() const { return grid_counter_; }
  int LanduseLayerCount() const { return landuse_layer_count_; }
  // Index 0 the grid "landuse", 1..L the layer grids; empty without "landuse".
  const std::vector<grid>& LanduseLayers() const { return landuse_layers_; }
  double MaxElevation() const { return max_elevation_; }
  int SoilVariant() const { return soil_variant_; }
  int VariableGridCount() const { return variable_grid_count_; }
  int FirstVariableGridIndex() const { return first_variable_index_; }
  // Read flags of the variable grids, from index 1.
  const std::vector<int>& VariableReadFlags() const { return variable_read_flags_; }
  double TransitionDistance() const { return transition_distance_; }
  int SlopeIndex() const { return slope_index_; }
  int AspectIndex() const { return aspect_index_; }
  grid IceFirnGrid() const { return ice_firn_; }

  // --- the tables of the subsystem above (see settings/tablesvc.h) -------------
  // Not owned; set by the application before the start-up steps run.
  void SetTableServices(table_services* services) { tables_ = services; }
  table_services* TableServices() const { return tables_; }
  void SetLanduseTable(landuse_entry* table) { landuse_table_ = table; }
  void SetSoilTable(soil_entry* table) { soil_table_ = table; }
  void SetMultilayerTable(multilayer_landuse_entry* table) { multilayer_table_ = table; }
  landuse_entry* LanduseTable() const { return landuse_table_; }
  soil_entry* SoilTable() const { return soil_table_; }
  multilayer_landuse_entry* MultilayerTable() const { return multilayer_table_; }
  // Index 0 the grid "landuse", 1..L the layer grids.
  std::vector<grid>& MutableLanduseLayers() { return landuse_layers_; }
  void SetLanduseLayerCount(int count) { landuse_layer_count_ = count; }
  // A work grid of the table services (the land-use layer grids), made and
  // counted like the object's own so that it is released with them.
  grid AddTableGrid(int index, const std::string& file_name, const char* identifier,
                    double initial) {
    return AddWorkGrid(index, file_name, identifier, initial);
  }
  // A stack of the table services: levels 0..last_level over rows 1..nrows
  // beside a zeroed data grid, registered at index with the level count
  // levels and writecode, and counted, so that it is released with the
  // object's grids.
  stack AddTableStack(int index, const std::string& name, long last_level, int levels,
                      int writecode);

 protected:
  // Logs "FATAL: <capability> (<operation>, start-up step N) needs the
  // land-use and soil table services, which the program did not hand to the
  // settings object" and throws 103.
  [[noreturn]] void NoTableServices(const char* capability, const char* operation);
  // Opens the compiled control file as the object's control file; a failure
  // logs opening_message + path and throws 28.
  void OpenControlFile(const char* opening_message);
  // Closes the object's control file (when open); failure: 11.
  void CloseControlFile();

  // Shared grid matrices (owned by their grid store records).
  grid zone_grid_ = nullptr;
  grid soil_storage_grid_ = nullptr;
  grid elevation_ = nullptr;
  grid slope_ = nullptr;
  grid aspect_ = nullptr;
  grid ice_firn_ = nullptr;
  std::vector<grid> landuse_layers_;  // 0: "landuse", 1..L: layers

  double max_elevation_ = 0;  // of the elevation model over the catchment
  statistics_registry* registry_ = nullptr;
  int registry_capacity_ = 0;
  // Grid records filled beyond records 1 and 2.
  int grid_counter_ = 0;
  bool registered_grids_freed_ = false;
  int radiation_correction_ = 0;
  int irrigation_flag_ = 0;
  std::vector<irrigation_entry> irrigation_rules_;  // what irrigation_table_ refers to
  int landuse_layer_count_ = 0;
  output_settings output_;
  int soil_variant_ = 0;
  std::string control_name_copy_;  // the compiled control file until handed over
  coupling_settings coupling_;  // "[ExternalCoupling]" (coupling.cpp)
  int init_step_ = 0;
  int sub_steps_ = 1;
  grid mpi_halo_ = nullptr;

  // Grid definitions of step 1 by record index (1 zone grid, 2 elevation
  // model, 3.. "[standard_grids]").
  std::vector<standard_grid_definition> standard_grids_;
  int variable_grid_count_ = 0;
  int first_variable_index_ = 0;
  std::vector<int> variable_read_flags_;  // from index 1

  // Derived work grids: record indices, and whether the user gave them.
  int cell_size_x_index_ = 0;
  int cell_size_y_index_ = 0;
  int rel_cell_area_index_ = 0;
  bool cell_size_x_given_ = false;
  bool cell_size_y_given_ = false;
  bool rel_cell_area_given_ = false;
  int coord_x_index_ = 0;
  int coord_y_index_ = 0;
  int slope_index_ = 0;
  int aspect_index_ = 0;

  // Region grids: "regression_regions", "regression_regions2",
  // "regression_regions3", "regression_weights1" .. "regression_weights3".
  int region_index_[6] = {};
  grid region_grid_[6] = {};
  double transition_distance_ = 0;  // map units

  // What the base's table pointers refer to.
  std::vector<zone_record> zone_table_store_;
  std::vector<int> zone_index_store_;
  std::vector<column_range> column_range_store_;
  std::vector<zone_record> region_table_store_;
  std::vector<int> region_index_store_;
  std::vector<int> region_cell_count_store_;
  int mpi_helper_index_ = 0;
  table_services* tables_ = nullptr;

 private:
  void DoInitStep(int step);
  // Start-up helpers of the grid steps (defltuzr_grids.cpp).
  void DefineGrid(int index, const standard_grid_definition& definition);
  // A new work grid at index (all cells initial), registered with writecode
  // 0 and counted.
  grid AddWorkGrid(int index, const std::string& file_name, const char* identifier,
                   double initial);
  // Writes a grid once under its plain file name through the output by
  // write code.
  void WriteOnce(int index);
  // A grid of rows 1..nrows: inside where the zone grid is above nodata,
  // nodata elsewhere.
  grid ZoneMaskedGrid(double inside);
  // One WARNING when the elevation model holds nodata on cells of the zone
  // grid's catchment, a FATAL (22) when it holds an elevation no terrain
  // has there; each names the first cells.
  void CheckElevationModel(const std::string& file_name, grid elevation);
  void WarnOutputOverwritesInput();
  // Every code of "[output_list]" is a zone of the zone grid or of
  // "zonegrid_soilmodel": a code of neither is refused at its line (1).
  void CheckOutputListCodes();
  // Frees what the grid steps own beyond the grid records' data matrices.
  void ReleaseGridState();
  // Frees the grids of records 1..2 + grid_counter_ and releases the records,
  // once (the release and the destructor both call it).
  void FreeRegisteredGrids();
  // Coupling (coupling.cpp).
  void ReadCouplingLists();
  void FreeCoupling();
  // value + current on catchment cells, nodata elsewhere, into target.
  void AddOnCatchment(grid target, grid current, double factor);
  void MakeLanduseLayers();
  // Copies every non-persistent grid into its saved start-up copy; runs
  // after the code checks, so a restore brings back table positions.
  void SaveStartUpCopies();
  // Periodic grids (defltuzr_periodic.cpp).
  bool IsVariableGrid(int index) const {
    return variable_grid_count_ > 0 && index >= first_variable_index_ &&
           index < first_variable_index_ + variable_grid_count_;
  }
  bool IsLanduseGrid(const grid_record& record) const;
  void ReadPeriodicGrid(int index, const model_date& date);
  void RestoreStartUpGrid(int index);
  void RebuildLanduseLayerGrids();
  // Frees the statistics tables of the records and their zone table copies
  // (defltuzr_output.cpp).
  // flush false: frees the tables without writing what they buffer and
  // without touching the registry (the destructor of an unreleased object,
  // whose registry may be gone).
  void ReleaseStatistics(bool flush = true);
  // Logs name + "..." before and "...ok" after work.
  template <typename Work>
  void Named(const char* name, Work&& work);
};

}  // namespace tavro
