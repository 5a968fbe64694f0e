// unsatzonmodellklasse: water and heat in the unsaturated soil of every cell
// (infiltration, Richards-equation soil water movement in sub-steps, soil
// heat and frost, real evapotranspiration, drainage, interflow, baseflow) and
// the runoff components per subbasin.
//
// Input: the control-file section "[unsatzon_model]", beginning with the
// module header (flow control, time step in minutes), with the storage
// content file's name and the readgrid parameter; the irrigation table; the
// sub-step count of "[soil_surface_groundwater_substeps]". Outputs when on:
// the soil grids and stacks, the per-subbasin runoff arrays Qg[tracer]
// [subbasin] (tracer 0 water in mm per step) and the baseflow arrays QBb,
// the storage constants kelsqd and kelsqi per subbasin (minutes), the
// riverflow table, the grid "Max_Pumping" and the sections
// "[unsatzon_model]" and, with tracers, "[soil_tracer_concentrations]" of
// the storage content file.
//
// Switched on, the constructor ranks the subbasins of "zonegrid_soilmodel",
// reads "[unsatzon_model]" with its subbasin table (unsatzon_setup.cpp),
// "[heat_transfer]", "[unsatzon_tuning]" and, under its condition,
// "[permafrost]"; binds its input grids, makes its statistics tables,
// registers its state (unsatzon_start.cpp) and exchange grids, prepares
// lakes and the single-point files (unsatzon_grids.cpp). InitTracers, the
// second set-up phase, makes the tracers, the river exchange, the flow-time
// zones and the runoff arrays (unsatzon_step.cpp); each sub-step computes
// the columns (unsatzon_column.cpp) and books their runoff per subbasin,
// and each time step ends with the linear storages, statistics and grids.
// With "[heat_transfer]" on it also binds the air temperature and the lower
// boundary, registers "Soil_Temperature_Stack" and completes the soil
// table's thermal values (unsatzon_heat.cpp). A module that is off exists,
// ranks no zones, its operations do nothing, its getters give nothing
// (null, or an empty storage file name) and it writes no storage section.
#pragma once

#include <array>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/gridset.h"
#include "core/teilmod.h"
#include "soil/unsatzon_state.h"
#include "soil/unsatzon_zones.h"

namespace tavro {

struct richards_result;

struct riverflow_table;  // one record per subbasin channel, of discharge routing
struct river_cell;
struct river_exchange_state;
struct irrigation_entry;
class storage_section_reader;
struct storage_cells;

// Code of a temperature pre-SpinUp without the soil model's heat transfer.
inline constexpr int kPreSpinUpNeedsHeatTransfer = 1040;

// Error codes of the soil model's set-up.
inline constexpr int kErrControlRow = 8;
inline constexpr int kErrControlColumn = 9;
inline constexpr int kErrSubbasinTable = 10;
inline constexpr int kErrPointFile = 62;
inline constexpr int kErrSubbasinMemory = 81;
inline constexpr int kErrSoilMethod = 91;
inline constexpr int kErrLakeSetting = 215;
// Tracer masses and concentrations the transport leaves below 0 where a
// store empties are round-off (-7e-15 after a flood): a restart takes them
// down to this share of the cell's largest value (at least of 1).
inline constexpr double kTracerRoundOff = 1e-9;

// Statistics lines of "[unsatzon_model]", in file order.
enum unsatzon_statistics : int {
  kStatQdrain,
  kStatGwstand,
  kStatGwn,
  kStatSb1,
  kStatSb2,
  kStatRoot,
  kStatInfex,
  kStatPond,
  kStatQd,
  kStatQi,
  kStatQb,
  kStatQg,
  kStatGwin,
  kStatGwex,
  kStatMacro,
  kStatInfilt,
  kUnsatzonStatistics
};

// Grid and stack lines of "[unsatzon_model]", in file order.
enum unsatzon_output : int {
  kOutSb1,
  kOutSb2,
  kOutRoot,
  kOutTheta,
  kOutHeads,
  kOutGeodetic,
  kOutQdown,
  kOutGwDistance,
  kOutGwTheta,
  kOutGwRecharge,
  kOutGwLevel,
  kOutDrainage,
  kOutSaturation,
  kOutInfex,
  kOutDirect,
  kOutInterflow,
  kOutBaseflow,
  kOutGwin,
  kOutGwex,
  kOutPond,
  kOutUprise,
  kOutPercolation,
  kOutMacropore,
  kOutIrrigation,
  kUnsatzonOutputs
};

// Single-point files, in file order of the section.
enum unsatzon_point_file : int {
  kPointQbottom,
  kPointTheta,
  kPointHhyd,
  kPointOtherdata,
  kPointEtr,
  kPointInterflow,
  kUnsatzonPointFiles
};
// With heat transfer on, the soil temperatures of the control point follow
// as one more single-point file and buffer.
inline constexpr int kPointTemperature = kUnsatzonPointFiles;

// The soil model's statistics tables, in the order they are made.
enum soil_statistic : int {
  kTableGwstand,
  kTableGwn,
  kTableSb1,
  kTableSb2,
  kTableRoot,
  kTableInfex,
  kTableQd,
  kTableQi,
  kTableQb,
  kTableQg,
  kTableMacro,
  kTableInfilt,
  kTableSubsteps,
  kTableThaw,
  kTableQdrain,
  kTablePond,
  kTableGlacierWater,
  // River infiltration and exfiltration, made by InitTracers with the
  // groundwater model on.
  kTableGwin,
  kTableGwex,
  kSoilStatistics
};

// The per-subbasin runoff arrays, each [tracer 0..T][subbasin 1..n]:
// tracer 0 water in mm per time step, tracer t its concentration.
enum soil_runoff : int {
  kRunoffQg,   // total: QDd + QIi + QBb + the glacier runoff
  kRunoffQD,   // direct runoff leaving flow-time zone 1
  kRunoffQI,   // interflow leaving flow-time zone 1
  kRunoffQDd,  // outflow of the direct-runoff storage (its state)
  kRunoffQIi,  // outflow of the interflow storage (its state)
  kRunoffQBb,  // baseflow
  // Glacier runoff of the snow model's linear storages, written by it every
  // step into subbasins with glacier cells and 0 elsewhere: whichever module
  // hands its runoff to routing (this one, or surface routing) adds it.
  kRunoffGlacier,
  kSoilRunoffArrays
};

// Error codes of the time step.
inline constexpr int kErrRunoffMissing = 57;
inline constexpr int kErrStorageFileOpen = 64;
inline constexpr int kErrPointFileAppend = 65;

// The values of "[unsatzon_model]" after the module header.
struct unsatzon_section {
  int method = 0;                     // 2 fixed sub-step, 3 dynamic
  int surface_water_interaction = 0;  // 0 off, 1, above 1
  int pond = 0;                       // 1: ponding on
  int drainage = 0;                   // 1: artificial drainage on
  int clay = 0;                       // 1: clay layer on
  double clay_ksat = 0;               // m/s
  double ini_gw_level = 0;            // initial groundwater level parameter
  std::array<std::string, kUnsatzonStatistics> statistics_file;
  std::array<int, kUnsatzonStatistics> statcode{};
  std::array<std::string, kUnsatzonOutputs> grid_file;
  std::array<int, kUnsatzonOutputs> writecode{};
  int control_row = 0;  // 0 0: no control point
  int control_column = 0;
  std::array<std::string, kUnsatzonPointFiles> point_file;  // output directory in front
  int readgrid = 0;
  std::string storage_file;         // with "_" and the process number
  double min_dynamic_step = 0;      // s, method 3
  std::string substeps_statistics;  // method 3
  int substeps_statcode = 0;
  std::string substeps_grid;  // method 3
  int substeps_writecode = 0;
};

// Glacier shares of a subbasin at set-up.
struct glacier_share_record {
  unsigned char has_glacier = 0;
  double glacier = 0;      // summed glacier fraction of its cells
  double non_glacier = 0;  // summed non-glacier fraction
};

// Subbasin parameters, index 1..n in the order of the module's zone table
// (index 0 unused).
struct subbasin_parameters {
  std::vector<int> code;
  std::vector<double> kelsqd;               // min, storage constant of direct runoff
  std::vector<double> kelsqi;               // min, storage constant of interflow
  std::vector<double> flussdichte;          // channel network density
  std::vector<double> inverse_kelsqlat;     // 1/kelsqlat (1/m); 0 for a negative kelsqlat
  std::vector<double> Q0;                   // baseflow reduction factor
  std::vector<double> SnowRunoff_fraction;  // share of snowmelt leaving as surface runoff
};

// Where the subbasin table stands, for its messages.
struct subbasin_table_place {
  diagnostics_log* diag = nullptr;
  std::string module_name;
  std::string control_file_path;
  // The zone grid the codes come from ("zonegrid_soilmodel (its file)"),
  // to show where a code the table misses stands (null grid: not shown).
  std::string zone_grid_file;
  grid zone_grid = nullptr;
  int nrows = 0;
  int ncols = 0;
  double step_minutes = 60;  // the module's time step, for the baseflow's bound
};

// Reads the subbasin table (code row and six parameter rows) from file for
// the zones 1..n of zones (ascending codes; code_index maps a code
// 0..largest_code to its position, 0 when absent). Every listed code opens a
// group up to the next listed code whose zones take its parameters. A row
// that begins with the second zone gives zone 1 the values of that code,
// with one WARNING. A row may go on over line ends while its lines hold
// values only; behind its last value its line holds nothing or free text,
// never a further number. Values outside their bounds (storage constants
// within 0..1e6 h, density within 0..1000, kelsqlat within 0.001..1e6 m or
// negative, Q0 within 0 and twice the world's record rain over a step, the
// snowmelt fraction within 0..1) are each named with their bound.
// Failures: FATAL entries (the table's own, then the line) and code 10.
subbasin_parameters ReadSubbasinTable(std::FILE* file, const zone_record* zones, int n,
                                      const int* code_index, int largest_code,
                                      const subbasin_table_place& place);

// "[heat_transfer]": the active flag (any value not above 0 is off) and,
// when on, the method, the 19 parameters and the output names.
struct heat_settings {
  int active = 0;
  int method = 0;
  double dTModLowBoundBase = 12;
  double dTModLapseRate = -0.007;
  double dTModCDrySoil = 800;
  double dTModRhoDrySoil = 1500;
  double dTModLamDrySoil = 0.58;
  double dTModKmin = 1e-10;
  double dTModLamWat = 0.5562;
  double dTModLamIce = 2.33;
  double dTModCWater = 4187;
  double dTModCIce20 = 1940;
  double dTModCIce0 = 2090;
  double dTModLatHeat = 334000;
  double dTModRhoWater = 1000;
  double dTModFactor = 1.22;
  double dTModSEForStat = 0.5;
  double dTModShortestStep = 60;
  double dTModLongestStep = 1800;
  double dTModNFactorFreezing = 1;
  double dTModNFactorThawing = 1;
  std::string temperature_point_file;  // output directory in front
  std::string thaw_statistics_file;
  int thaw_statcode = 0;
  std::string temperature_stack_file;
  int temperature_writecode = 0;
  std::string thaw_depth_file;
  int thaw_depth_writecode = 0;
};

// "[unsatzon_tuning]": limits of the Richards-equation iteration, and where
// each was set (byte offset of its line; -1: the default).
struct tuning_settings {
  double max_error = 1e-5;
  double max_iterations = 100;
  long max_error_offset = -1;
  long max_iterations_offset = -1;
};

// A line of "[unsatzon_tuning]" whose value was refused, or (warning) that
// was passed over: where the line begins (byte offset), its text and why;
// earlier: the line that gave the same key before (-1: none).
struct tuning_fault {
  long offset = -1;
  std::string text;
  std::string why;
  bool warning = false;
  long earlier = -1;
};

// Reads the key lines behind the "[unsatzon_tuning]" header (ReadKeyLines:
// up to the next section, blank lines passed over, the last line also
// without its line end; on into a following section up to its first blank
// line when the own lines hold none, each key set there warned about
// naming its line): "max_error = v" and,
// otherwise, "max_iterations = v" set the values. The first word behind "="
// must be wholly a number, max_error at least 1e-15 and at most 0.01,
// max_iterations a whole number from 2 to 1e9; a refused value, or a key
// without "=", stays unset and is returned, its why naming key, value and
// bound. A max_error above 0.001 or a max_iterations below 10 is set and
// returned as a warning (many column steps then end unsolved). A key given
// again is returned as a warning naming its earlier line (the later value
// holds). A line before the next section header that names neither key is
// passed over and returned as a warning (a misspelt key would otherwise
// leave its default unnoticed).
std::vector<tuning_fault> ReadTuningLines(std::FILE* file, tuning_settings& tuning);

// Why the tuning limits may keep a time step of column_steps columns of
// `layers` layers from finishing in reasonable time (empty when they do
// not): the column steps that run to max_iterations (all of them below
// what the rounding of a column's fluxes lets a column reach, else the few
// that do not settle at any max_error, at least one) would take more than
// a minute of one processor per time step, by a conservative estimate of
// the iteration's speed.
std::string TuningCostWarning(const tuning_settings& tuning, long long column_steps, int layers);

// The options text of the progress line, in this order: "+ft," flow-time grid
// bound, "+ir," irrigation grids made, "+srf1" or "+srf2," for the surface
// water interaction, "+dr," drainage grids bound, "+cl," clay grid bound,
// "+po," ponding on (pond == 1).
struct soil_options {
  bool flow_times = false;
  bool irrigation = false;
  int surface_water_interaction = 0;
  bool drainage = false;
  bool clay = false;
  int pond = 0;
};
std::string SoilOptionsText(const soil_options& options);

class unsatzonmodellklasse : public teilmodellklasse {
 public:
  // values.sub_steps is the sub-step count n of the soil, surface-routing and
  // groundwater models.
  unsatzonmodellklasse(int& error, const shared_run_values& values, statistics_registry* registry,
                       int registry_capacity, irrigation_entry* irrigation_table);
  ~unsatzonmodellklasse() override;

  // --- set-up --------------------------------------------------------------------
  // Fills "Max_Pumping" (drainable water below the groundwater table) when on;
  // after construction and after the sub-steps of every step.
  virtual void ComputeMaxPumping();
  virtual void SetInterceptionFirst(int interception_first);
  // The command-line flags "-dumpmode" and "-closeAfterDump".
  virtual void SetDumpMode(bool dump_mode, bool close_after_dump);
  // Whether the groundwater model is on.
  virtual void SetGroundwaterActive(bool active);
  virtual void SetRoutedBySurfaceRouting(int routed);
  // The codes of "lake_codes" whose lake a routing element keeps: the water
  // on those cells is the lake's, at its one level, and stays there at any
  // depth; only the lake's rule releases it. Other ponding cells spill what
  // lies above their "max_ponding_storage" as direct runoff.
  virtual void SetKeptLakes(std::vector<int> lake_codes);

  // --- what the other modules receive (null when off) --------------------------------
  virtual double** GetQBb();
  virtual double* GetKelsqd();
  virtual double* GetKelsqi();
  virtual double** GetQg();
  // The glacier runoff arrays (for the snow model to fill).
  virtual double** GetGlacierRunoff();
  virtual riverflow_table* GetRiverflowTable();
  // The storage content file's name; empty when off (the name is given only
  // in this module's section).
  virtual std::string GetStorageFileName();

  // --- step ------------------------------------------------------------------------
  // One sub-step.
  void RunStep(long hour, long day, long month, long year) override;
  // Applies the coupled partner's groundwater table ("GWTableExtern").
  virtual void ApplyExternalGroundwaterTable(int partner_step_minutes);
  // --- column computation (unsatzon_column.cpp) -------------------------------------
  // The grid of the water reaching the soil surface (mm per time step), chosen
  // by the wiring; null: no water input.
  void SetWaterInputGrid(grid input) { water_input_ = input; }
  grid WaterInputGrid() const { return water_input_; }
  // One sub-step of every computed cell of the own rows: the rows run through
  // the project's row loop, each worker with work vectors made once per row;
  // the cell results of the sub-step are left in the model's grids and stacks.
  // A fault of a cell is recorded inside the loop and, after it, logged as its
  // FATAL entry and thrown as its error code (the lowest faulty row first).
  virtual void ComputeCells(long hour, long day, long month, long year);
  // The sub-step of one cell (steps after the glacier and region tests) with
  // the worker's work vectors; never throws, returns a fault (0: none).
  struct column_fault {
    int code = 0;  // error code; 0 none
    int row = 0;
    int column = 0;
    std::string message;  // the FATAL text, without "[end-entry]"
  };
  column_fault ComputeColumn(int r, int c, soil_column_work& work, const model_date& date);
  // What a sub-step does with a cell: nothing (outside the catchment or the
  // own region, or a response-unit member, which copies its master), its
  // column computation, or zero results (a fully glacierized cell).
  enum class column_role { kNone, kComputed, kGlacierized };
  column_role ColumnRole(int r, int c) const;
  // Set once an external groundwater table has been applied in this run: the
  // baseflow is then no longer derived from the table depth.
  void SetExternalTableApplied(bool applied) { external_table_applied_ = applied; }
  bool ExternalTableApplied() const { return external_table_applied_; }
  // Name of the run log the iteration lines are appended to (unless set,
  // "modell_0.log" in the working directory, as the other run-log lines).
  // After each sub-step's cell loop it takes one "ziter" line per column
  // step (one inner step of one cell) that stopped at max_iterations with a
  // change above the tolerance or took more than 100 iterations, at most
  // kIterationLinesPerSubStep of them (those with the largest change, in
  // cell order) and a line counting the others.
  void SetIterationLogName(std::string name) { iteration_log_ = std::move(name); }
  // Largest Richards iteration count of the last ComputeCells (all cells).
  int LastMaxIterations() const { return last_max_iterations_; }
  // The Richards iterations of column steps, counted per row in the cell
  // loop and added up after it in row order.
  struct iteration_note {
    int row = 0;
    int column = 0;
    int step = 0;  // inner step of the sub-step, from 1
    int iterations = 0;
    double error = -1;  // largest change of water content in the last iteration
    double tolerance = 0;
  };
  struct iteration_count {
    long long column_steps = 0;
    long long unconverged = 0;  // stopped at max_iterations above the tolerance
    long long iterations = 0;
    long long unconverged_iterations = 0;
    double largest_accepted = 0;  // the largest change of a step that met its tolerance
    // Steps of a frozen column taken in pieces, and those of them answered by
    // their pieces (the whole step did not settle from where they ended).
    long long in_pieces = 0;
    long long pieces_kept = 0;
    iteration_note worst;  // the unconverged step with the largest change (first in cell order)
    void Add(const iteration_count& other);
  };
  static constexpr std::size_t kIterationLinesPerSubStep = 10;
  // The counts of the current time step (a WARNING at its end when a column
  // step did not converge) and of the run (summed up at its end).
  const iteration_count& StepIterations() const { return step_iterations_; }
  const iteration_count& RunIterations() const { return run_iterations_; }
  // The control point's records of the last ComputeCells, for the step to
  // append to its single-point buffers (computed: false without a control
  // point, with response units, or when another region holds it): the etr
  // record (values 0..L: soil evaporation, then transpiration per layer, mm
  // of the last inner step), the interflow record (values 1..L, mm) and the
  // Otherdata record (values 1..18 + 6 V in the order of its header; a
  // missing grid gives nodata). Element 0 of the last two is unused.
  struct control_point_values {
    bool computed = false;
    std::vector<double> etr;
    std::vector<double> interflow;
    std::vector<double> other;
  };
  const control_point_values& ControlPointValues() const { return control_values_; }

 private:
  // The grids the column computation reads, found once per run.
  struct column_grids {
    bool bound = false;
    grid regions = nullptr;       // "MPIRegions"
    grid master = nullptr;        // "MasterHydrologicResponseUnits"
    grid snow_solid = nullptr;    // "snowstorage_solid"
    grid clay_depth = nullptr;
    grid drainage_distance = nullptr;
    grid lake_codes = nullptr;
    grid potential_evaporation = nullptr;
    grid real_evaporation = nullptr;
    std::vector<grid> pot_transpiration;   // 0..V
    std::vector<grid> real_transpiration;  // 0..V
    std::vector<grid> coverage;            // 1..V
  };
  void BindColumnGrids();
  column_grids column_;
  grid water_input_ = nullptr;
  bool external_table_applied_ = false;
  std::string iteration_log_;
  int last_max_iterations_ = 0;
  std::vector<column_fault> row_faults_;  // per row of the last ComputeCells
  // What one row's worker notes of the iterations of its cells.
  struct row_iterations {
    int most = 0;  // largest iteration count
    iteration_count count;
    long long noted = 0;  // column steps that ask for a "ziter" line
    std::vector<iteration_note> lines;  // the largest changes among them
  };
  std::vector<row_iterations> row_iterations_;  // per row of the last ComputeCells
  iteration_count step_iterations_;
  iteration_count run_iterations_;
  void NoteIterations(row_iterations& row, int r, int c, int step, const richards_result& solved);
  // After the cell loop: the counts of the rows into the step's and the
  // run's, and the "ziter" lines into the run log (process 0).
  void ReportIterations(const model_date& date);
  // Step end: the WARNING of the column steps that did not converge, and
  // the count of the frozen column steps taken in pieces (a WARNING where
  // their pieces answered some, else an INFO entry).
  void WarnUnconvergedColumns();
  // Run end: the share of the column steps that did not converge, and of
  // those taken in pieces.
  void SummarizeIterations();
  control_point_values control_values_;
  void CollectControlPoint(int r, int c, const soil_column_work& work, double F);
  void FinishControlPoint();

 public:
  // Temperature pre-SpinUp: needs the heat transfer, else FATAL and 1040.
  virtual void PreSpinUpStep(long hour, long day, long month, long year);
  virtual void FinishPreSpinUp();

  // The second set-up phase (not the base's): nothing while the module is
  // off; on, the soil tracers, the river exchange (groundwater model on),
  // the flow-time zones, the runoff arrays with their first baseflow and,
  // for readgrid 1, the storage section. Errors come back in `error`.
  void InitTracers(int& error, int tracer_count, tracer_entry* tracer_table,
                   statistics_registry* registry, int registry_capacity) override;

  bool DumpMode() const { return dump_mode_; }
  const unsatzon_section& Section() const { return section_; }
  const subbasin_parameters& Subbasins() const { return subbasins_; }
  const heat_settings& Heat() const { return heat_; }
  const tuning_settings& Tuning() const { return tuning_; }
  double PermafrostKsat() const { return permafrost_ksat_; }
  bool PermafrostRead() const { return permafrost_read_; }
  // L, the layer count of the soil table (0 before the state exists).
  int LayerCount() const { return layers_; }
  // V, the vegetation layer count (0 before the inputs are bound).
  int VegetationLayers() const { return vegetation_layers_; }
  // A soil statistic (null when its statcode asks for none or its
  // condition does not hold).
  const zonalstatistic* Statistic(int which) const {
    return statistics_[static_cast<std::size_t>(which)].get();
  }
  // A registered exchange grid (null when its condition does not hold).
  grid ExchangeGrid(int row) const;
  // The options text ("+srf1", "+srf2,", "+po,").
  const std::string& OptionsText() const { return options_; }
  // Single-point buffers, in the order of the section's file names (none
  // without a control point), and the otherdata buffer's.
  const std::vector<soil_point_buffer>& PointBuffers() const { return point_buffers_; }
  // Single-point buffer capacities (0 without a control point).
  long PointCapacity() const { return point_capacity_; }
  long OtherdataCapacity() const { return otherdata_capacity_; }
  // Lake flow control and initialization method of "[lake_model]".
  int LakeFlowControl() const { return lake_flow_control_; }
  // Glacier shares per subbasin 0..n (empty without a glacier fraction).
  const std::vector<glacier_share_record>& GlacierShares() const { return glacier_shares_; }
  // The silting-up grid and whether it is the surface storage.
  grid SiltingUpGrid() const { return silting_up_; }
  bool SiltingUpIsStorage() const { return silting_up_is_storage_; }
  // Drain-layer cells below the profile (no drainage).
  long DrainBelowProfileCells() const { return drain_below_profile_; }
  // The state grids and stacks (null before they exist).
  grid StateGrid(soil_state_grid g) const;
  stack StateStack(soil_state_grid g) const;
  int StateStoreIndex(soil_state_grid g) const;
  // Writes the saved state grids and stacks to their files (the grid
  // format of the run: binary doubles with WriteDoubleGrids) and the tracer
  // stacks.
  void WriteStateGrids() const;
  // Frees the zone table when on.
  void ReleaseModule() override;
  bool CloseAfterDump() const { return close_after_dump_; }
  bool GroundwaterActive() const { return groundwater_active_; }

  // --- river exchange with the groundwater model on (unsatzon_river.cpp) -----------
  // Binds "river_depth", "river_width", "river_links" and "kolmation" (surface
  // water interaction not 0), registers "river_infiltration" and
  // "river_exfiltration" (GWIN and GWEX grid lines; 0 on catchment cells),
  // requires "aquifer_thickness_1", "gw_storage_coeff_1" and the groundwater
  // model's layer-1 tracer grids, and makes the riverflow table (one zeroed
  // record per subbasin 0..n). Nothing without the groundwater model.
  void SetUpRiverExchange(int tracer_count);
  // The cell's river for an inner step that is step_share of the time step,
  // with its allowance of the channel; false when the cell has none (no
  // river grids, or depth or width 0). A river link that names no subbasin
  // is left for RiverLinkValid to find, whatever the depth and width.
  bool BindCellRiver(int r, int c, double step_share, river_cell& river);
  // End of a cell's inner step: its share of the final infiltration rate
  // (m/s), kept per cell for the sub-step.
  void SettleCellRiver(int r, int c, const river_cell& river, double infiltration_rate);
  // Start of a sub-step's cell loop: every computed cell with a river gets
  // its allowance of its channel's water left (in proportion to the cells'
  // demands from their state now). End of the loop: the cells' shares are
  // added to their channels' river_taken in cell order. Neither depends on
  // the threads or on the order they took the cells in.
  void BeginRiverSubStep();
  void EndRiverSubStep();
  void FreeRiverExchange();
  // The cell's "river_infiltration" and "river_exfiltration": cleared at its
  // sub-step start, each inner step's amounts (mm) added.
  void ResetCellRiver(int r, int c);
  void BookCellRiver(int r, int c, double infiltration_mm, double exfiltration_mm);
  // "gw_storage_coeff_1" of the cell: the drainable pore space of the
  // groundwater layer g, theta_sat - field capacity, at least 0.01.
  void SetGroundwaterStorageCoefficient(int r, int c, const soil_entry& soil, int g);
  // The FATAL text of a river link that names no subbasin.
  static std::string RiverLinkMessage(double link);
  // Start of an inner step with the groundwater model and tracers: the
  // stores of the layers below the groundwater layer g take the groundwater
  // model's layer-1 concentration (as a concentration for an evaporating
  // tracer, as concentration x water in mm otherwise); layer g keeps its own.
  void TakeGroundwaterTracers(int r, int c, const soil_entry& soil, const double* theta, int g);

  // --- soil heat transfer (unsatzon_heat.cpp) -------------------------------------
  // The stack "Soil_Temperature_Stack" (levels 0..L; null with heat off).
  stack SoilTemperatures() const;
  // Whether the first step still has to set the initial temperature profile.
  bool TemperatureProfilePending() const { return temperature_pending_; }
  // Sets the pending initial profile: per cell the line between the air
  // ("temperature") at the surface and the lower boundary at the profile
  // bottom, each layer at its centre; level 0 the lower boundary. Called at
  // the start of a time step (and by the first ComputeCells at the latest).
  void SetInitialTemperatureProfile();
  // Pre-spin-up counters (steps in total, steps of the current day).
  long PreSpinUpSteps() const { return pre_spin_up_steps_; }

 private:
  // Construction steps (unsatzon_setup.cpp).
  void ReadModelSection();
  void PassOverMethodThreeLines(std::FILE* f);
  void CheckControlPointAndMethod();
  void ReadHeatSection();
  void ReadTuningSection();
  // The WARNING of TuningCostWarning for this run's soil cells, once the
  // layer count is known.
  void WarnAboutTuningCost();
  void ReadPermafrostSection();
  void FreeOwnZoneTable();
  // Frees the statistics, exchange and state grids and their records.
  void FreeOwnData();
  // Inputs, exchange grids, statistics, single-point files and lakes
  // (unsatzon_grids.cpp).
  void BindInputs();
  void MakeStatistics(int first, int last);
  void MakeExchangeGrids();
  void MakePointFiles();
  void InitLakeModel(const char* section);
  void BindGlacierGrids();
  // The cell's glacier fraction clipped to 0..1 (0 without a fraction grid).
  double GlacierShare(int r, int c) const;
  grid Bound(std::string_view identifier, bool required);
  // The initial soil state (unsatzon_start.cpp).
  void MakeStateGrids();
  void ReadStoredState();
  void DeriveState(bool cold_start);
  // Reads a stack of L layers from its file into target (RefuseStackLevels
  // when its level count differs).
  void ReadLayerStack(const std::string& file, stack target);
  // A stored stack of levels where today's soil has L layers: FATAL "wrong
  // number of levels in stack <file> (there are <levels> level<s>, it must
  // be L)", saying that the soil table changed since the state was left,
  // and 71 (the restart's code).
  [[noreturn]] void RefuseStackLevels(const std::string& file, long levels, const char* unit) const;
  // One WARNING when the stored geodetic heads (read from file) give other
  // layer thicknesses than today's soil table: how many cells, the first,
  // and the water the stored contents gain or lose in today's layers (the
  // basin mean and the largest, mm).
  void WarnAboutChangedLayers(const std::string& file);
  // A test of a restored value of cell (r, c), level l (0 for a grid): ""
  // when the state can hold it, else what it must be.
  using stored_value_test = std::function<std::string(int, int, int, double)>;
  // The first soil cell (all levels of a stack) of a state read from file
  // that fails ok is named in a FATAL entry with the value and the bound;
  // true when there is one (the caller ends the set-up, 22, once its grids
  // are checked). tables_changed: ok holds the value to today's soil table,
  // and the entry says that the table changed since the state was left (the
  // caller ends the set-up with 71).
  bool NameStoredValueBeyond(const std::string& file, stack levels, grid one,
                             const stored_value_test& ok, bool tables_changed = false) const;
  // The soil water lines of the run log at the start or the end of the run.
  void LogSoilWater(bool at_end);
  bool IsSoilCell(int r, int c) const;
  const soil_entry& SoilOf(int r, int c) const;
  // Reopens the control file for the next optional section (28 on failure).
  void ReopenControlFile();

  unsatzon_section section_;
  subbasin_parameters subbasins_;
  heat_settings heat_;
  tuning_settings tuning_;
  std::string tuning_place_;  // control file, line and section of the limits, once set
  double permafrost_ksat_ = 1e-9;  // m/s, reduced k_sat of frozen ground
  bool permafrost_read_ = false;
  grid permafrost_thaw_depth_ = nullptr;  // m, of the snow model
  bool owns_zone_table_ = false;          // RankZones made the zone table

  std::unique_ptr<grid_set> state_;  // in the order of the readgrid parameter
  bool state_stored_order_ = false;
  int layers_ = 0;
  grid soil_types_ = nullptr;  // soil table positions
  grid elevation_ = nullptr;   // grid store record 2

  irrigation_entry* irrigation_table_ = nullptr;  // the application's; may be null
  int vegetation_layers_ = 0;
  std::vector<grid> landuse_, root_depth_;  // per vegetation layer 1..V
  grid slope_ = nullptr;                    // "slope_angle", degrees
  grid max_ponding_ = nullptr;              // mm after the set-up
  grid drainage_depth_ = nullptr;           // m
  grid flow_times_ = nullptr;
  std::vector<std::vector<zone_record>> statistics_zones_;
  std::vector<std::unique_ptr<zonalstatistic>> statistics_;
  std::unique_ptr<grid_set> exchange_;
  std::string options_;
  std::vector<soil_point_buffer> point_buffers_;
  long point_capacity_ = 0;
  long otherdata_capacity_ = 0;
  int lake_flow_control_ = 0;
  int lake_method_ = 0;
  std::vector<int> kept_lakes_;  // sorted lake codes (SetKeptLakes)
  // Whether a routing lake keeps the water on the cell (SetKeptLakes).
  bool LakeKeepsWater(int r, int c) const;
  long drain_below_profile_ = 0;
  grid glacier_fraction_ = nullptr;
  grid glacier_fraction_old_ = nullptr;
  std::vector<glacier_share_record> glacier_shares_;
  grid silting_up_ = nullptr;
  bool silting_up_is_storage_ = false;
  statistics_registry* registry_ = nullptr;
  int registry_capacity_ = 0;
  std::string line_;  // rest of the last value line

  bool dump_mode_ = false;
  bool close_after_dump_ = false;
  bool groundwater_active_ = false;

  // Soil heat transfer (unsatzon_heat.cpp).
  void BindHeatInputs();
  void MakeHeatGrids();
  void CompleteSoilThermalParameters();
  // The n-factor of every land-use entry for the date (it may log and
  // throw), taken once per step before the parallel loop.
  void PrepareNFactors(const model_date& date);
  // The heat inputs of a cell: air and lower boundary temperature, flux
  // boundary, n-factor (the land use's for the step, chosen by the air).
  heat_column HeatColumnOf(int r, int c, const soil_entry& soil, const double* theta) const;
  heat_constants HeatConstants() const;
  // The frost statistics of a cell after its inner steps: "ThawDepthTMod"
  // and, with the groundwater model, "frozenSoilInGroundwater".
  void FrostStatistics(int r, int c, int soil_position) const;
  // Dump mode: the column of a cell before the Richards iteration into the
  // worker's dump copy (unsatzon_dump.cpp).
  void CopyColumnForDump(int r, int c, const soil_entry& soil, const soil_inner_step& st,
                         double baseflow, const double* T, soil_column_work& w) const;
  bool HeatOn() const { return heat_.active > 0; }
  grid air_temperature_ = nullptr;   // "temperature", degC
  grid lower_boundary_ = nullptr;    // "T_Lower_Boundary_Condition", degC
  grid heat_flux_ = nullptr;         // "HeatFlux_Lower_Boundary_Condition", W/m2
  std::unique_ptr<grid_set> heat_grids_;
  bool temperature_pending_ = false;
  std::vector<double> nf_date_;  // per land-use entry 1..count, for the step's date
  model_date nf_date_of_;        // date nf_date_ belongs to
  // Freezing threshold per soil type and layer, [position * (L + 1) + layer].
  std::vector<double> freezing_threshold_;
  // Pre-spin-up grids and counters.
  std::unique_ptr<grid_set> pre_spin_up_;
  grid pre_spin_up_grid_[4] = {};  // freezing, thawing degree days, daily, annual
  long pre_spin_up_steps_ = 0;
  long pre_spin_up_day_steps_ = 0;
  // Dump files of the last ComputeCells per row: written, and the first that
  // could not be written.
  struct row_dump {
    bool written = false;
    std::string failed;
  };
  std::vector<row_dump> row_dumps_;

  // --- the time step: flow-time zones, runoff storages, booking, storage
  // section and outputs (unsatzon_zones.cpp, unsatzon_step.cpp,
  // unsatzon_storage.cpp, unsatzon_output.cpp) -------------------------------
 public:
  // The zones of every subbasin from "flow_times" (whose catchment cells
  // then hold zone numbers), the queues and their starting weights.
  virtual void InitFlowTimeZones();
  // Queue shift, statistics steps and the progress line with the options.
  void BeginTimeStep(long hour, long day, long month, long year) override;
  // Zone 1 through the storages into the runoff arrays, statistics, grids.
  void EndTimeStep(long hour, long day, long month, long year) override;
  // Copies each response unit's master cell into its other cells.
  virtual void CopyHRUMasterCells();
  void ReadStorageSection(const std::string& storage_file_name, int readgrid) override;
  void WriteStorageSection(std::FILE* storage_file) override;
  // Writes every single-point buffer and every statistics table's lines.
  void FlushBuffers() override;
  // Appends the buffered records to the buffer's file and empties it; 65
  // when the file cannot be opened for appending.
  virtual void WritePointBuffer(soil_point_buffer& buffer);
  virtual double** GetQD();
  virtual double** GetQI();
  // Binds the water input grid once: with the flag "snowcover_outflow",
  // "throughfall0", "precipitation", the first two swapped without it.
  virtual void SelectInputGrid(int interception_first);
  const flow_time_zones& FlowTimeZones() const { return zones_; }
  double Runoff(soil_runoff which, int tracer, int s) const {
    return runoff_[which][static_cast<std::size_t>(tracer)][static_cast<std::size_t>(s)];
  }
  // Recession factor m of subbasin s's direct-runoff and interflow storage
  // (0 when surface routing routes the runoff).
  double DirectRecession(int s) const;
  double InterflowRecession(int s) const;
  bool RoutedBySurfaceRouting() const { return routed_by_surface_routing_; }
  // Per subbasin 1..n what stored queues and storages of its soils can hold
  // (unsatzon_zones.h); routed: the storages pass the step's runoff on.
  // Empty while the module is off or its soil state is not made.
  std::vector<stored_runoff_bounds> StoredRunoffBounds(bool routed) const;
  // Cells of the catchment whose flow time was nodata (they take zone 1).
  long NodataFlowTimes() const { return nodata_flow_times_; }

 private:
  bool IsOwnCell(int r, int c) const;
  std::string RunLogName() const;
  void MakeRunoffArrays(int tracers);
  double** RunoffPointers(soil_runoff which, const char* name);
  void StartBaseflow();
  void BookCells();
  void BookControlPoint();
  void WriteFullPointBuffers();
  void AppendPointRecord(soil_point_buffer& buffer, const double* values);
  void WriteStepGrids();
  // Run end: the point records left, the statistics tables' last lines and
  // the soil water lines of the run log.
  void FinishOutputs();
  // The section's own entry for a stored value that does not fit the run
  // (label as the section has always named it), then the file, section and
  // line of the value as what; error 71.
  [[noreturn]] void ReportStorageMismatch(const storage_section_reader& in,
                                          const std::string& label, double control,
                                          double stored, const std::string& what = "");
  // Reads the stored value of a subbasin parameter (label as in the
  // mismatch message) and compares it with the run's.
  void CheckStoredValue(storage_section_reader& in, double control, const char* label,
                        int subbasin);
  // The section of the tracers' concentration grids (unsatzon_storage.cpp).
  // Returns the first concentration written that a restart refuses (see
  // WriteFlowTimeZoneTables), or an empty text.
  std::string WriteTracerConcentrations(std::FILE* file) const;
  storage_cells TracerCells() const;
  void ReadTracerConcentrations(const std::string& path);

  flow_time_zones zones_;
  std::array<std::vector<std::vector<double>>, kSoilRunoffArrays> runoff_;
  std::array<std::vector<double*>, kSoilRunoffArrays> runoff_pointers_;
  std::vector<double> baseflow_sum_;   // per subbasin: area-weighted baseflow of the step
  std::vector<double> baseflow_area_;  // and its area weight
  bool routed_by_surface_routing_ = false;
  bool input_selected_ = false;
  long nodata_flow_times_ = 0;
  grid regions_ = nullptr;  // "MPIRegions"
  model_date step_date_;
  // What CopyHRUMasterCells copies, found once.
  bool hru_bound_ = false;
  grid hru_ids_ = nullptr;
  grid hru_master_ = nullptr;
  std::vector<grid> hru_grids_;
  std::vector<stack> hru_stacks_;
  std::vector<int> hru_faults_;  // per row: the first unit id outside the list (0: none)

  // --- tracers in the soil column (unsatzon_tracers.cpp) ----------------------------
 public:
  // One tracer of the soil model. The store stack "concstor_tracer_<t>_
  // unsatzon_model" holds per cell levels 0..L: level 0 the water on the
  // surface, levels 1..L the layers; concentrations for an evaporating
  // tracer, masses (concentration x mm) otherwise. Its record's grid is
  // the concentration at the groundwater layer.
  struct soil_tracer {
    const tracer_entry* entry = nullptr;
    std::string store_file;
    stack store = nullptr;
    grid concentration = nullptr;
    int store_index = 0;
    grid input = nullptr;       // input concentration (first of four grids)
    grid silting_up = nullptr;  // "concflux_tracer_<t>_SiltingUpModel", or null
    // "_CONC_QD_<t>_": the sub-step's direct-runoff mass (non-evaporating)
    // or the surface concentration; "_CONC_QI_<t>_": the interflow mass, or
    // its concentration.
    grid direct_runoff = nullptr;
    grid interflow = nullptr;
    int direct_runoff_index = 0;
    int interflow_index = 0;
    soil_point_buffer point;  // control point's record buffer (none: capacity 0)
  };
  // Tracer masses of the run (non-evaporating tracers; concentration x mm
  // summed over the cells, unweighted): what came with the water input and
  // with river infiltration, what decayed and what left with each flow.
  struct tracer_budget {
    double input = 0;
    double river_input = 0;
    double decayed = 0;
    double interflow = 0;
    double baseflow = 0;
    double exfiltration = 0;
    double direct_runoff = 0;
  };
  // The tracer part of the set-up: per tracer its table,
  // store stack (read with readgrid 1, else from soilini above and gwini
  // below the groundwater layer), input grids, runoff grids and point file.
  // Throws its error codes (12, 13, 33, 65).
  void SetUpSoilTracers(int tracer_count, tracer_entry* tracer_table,
                        statistics_registry* registry, int registry_capacity);
  // Frees the tracer stacks and grids and their store records.
  void ReleaseSoilTracers();
  // Writes every tracer stack, levels 0..L in double binary, to the file a
  // run with readgrid 1 reads it from (part of WriteStateGrids).
  void WriteTracerStacks() const;
  void ReleaseTracers() override { ReleaseSoilTracers(); }
  // The control cell's record of tracer t, values 1..L (element 0 unused):
  // the stored concentration (evaporating) or mass / (dz x 1000 x theta),
  // 1e9 where theta <= 1e-5.
  void TracerPointValues(int t, std::vector<double>& values) const;
  // The step end's concentration grid of every tracer: the top layer's
  // concentration (99999 where theta(1) <= 1e-4 for a mass).
  void UpdateTracerConcentrationGrids();
  int SoilTracerCount() const {
    return soil_tracers_.empty() ? 0 : static_cast<int>(soil_tracers_.size()) - 1;
  }
  const soil_tracer& SoilTracer(int t) const { return soil_tracers_[static_cast<std::size_t>(t)]; }
  const tracer_budget& TracerBudget(int t) const { return tracer_budget_[static_cast<std::size_t>(t)]; }

 private:
  // Column hooks: the surface water's tracer after the input of an inner
  // step, the transport after its fluxes, the direct runoff's share after
  // the ponding limit, and the sub-step's interflow concentrations.
  void ResetCellTracers(int r, int c);
  void AddCellSurfaceTracers(int r, int c, double input_mm, double silting_mm, bool ponding,
                             double ponded_mm);
  // channel: the riverflow record of the cell's river (its tracer
  // concentrations enter with river infiltration), or null.
  void TransportCellSolutes(int r, int c, soil_column_work& w, const soil_inner_step& st,
                            const soil_entry& soil, int g, double dt,
                            const riverflow_table* channel);
  void TakeCellDirectRunoffTracers(int r, int c, double direct_runoff_mm, double ponded_mm);
  // The macropore water (w.macropore_inflow, m/s over F) took its share of
  // the surface water's tracers into the layers.
  void MoveCellMacroporeTracers(int r, int c, soil_column_work& w, const soil_entry& soil,
                                const double* theta, double macropore_mm, double surface_mm,
                                double F);
  void FinishCellTracers(int r, int c, double interflow_mm);
  // Sums of the rows' budgets of the last ComputeCells into the run's.
  void AddRowTracerBudgets();
  // The step's tracer parts: first tracer values of Qg from the initial
  // baseflow, a cell's booking into the flow-time queues and the baseflow
  // sums, the control cell's records, the tables' step start, the runoff
  // leaving the queues and storages (before the water's own step end), and
  // the step end's baseflow, total runoff, grids and tables.
  void StartTracerBaseflow();
  void BookCellTracers(int r, int c, std::size_t zi, int f, double A, double w, double S);
  void BookTracerPoints();
  void BeginTracerStep();
  void EndTracerRunoff();
  void EndTracerStep(const model_date& d);
  void FlushTracerBuffers();
  std::vector<std::vector<tracer_booking>> tracer_baseflow_;  // [tracer][subbasin]
  std::vector<soil_tracer> soil_tracers_;  // 1..tracers (element 0 unused)
  std::vector<tracer_budget> tracer_budget_;
  std::vector<std::vector<tracer_budget>> row_tracer_budget_;  // [row][tracer]
  std::unique_ptr<river_exchange_state> river_;  // groundwater model on

  // Irrigation (unsatzon_irrigation.cpp): the water pumped for rules that
  // take groundwater, withdrawn by the column, and the grids the irrigation
  // model reads ("Max_Pumping", "ETR2ETP").
 public:
  // The groundwater irrigation the column withdraws in the current step
  // (mm per step); null without a rule that takes groundwater.
  grid GroundwaterIrrigationGrid() const { return irrigation_.pumped; }

 private:
  void MakeIrrigationGrids();
  void FreeIrrigationGrids();
  // Before the row loop of a sub-step: whether its cells read the step's
  // amounts (the first sub-step after ComputeMaxPumping).
  void BeginGroundwaterIrrigation();
  // The cell's groundwater irrigation of the step (mm); read from
  // "irrigation_amounts" on the step's first sub-step, before it is cleared.
  double GroundwaterIrrigationOf(int r, int c);
  // "ETR2ETP" of the cell after its inner steps.
  void SetTranspirationRatio(int r, int c);
  struct irrigation_grids {
    std::unique_ptr<grid_set> grids;
    grid pumped = nullptr;       // mm per step, the step's groundwater irrigation
    grid amounts = nullptr;      // "irrigation_amounts"
    grid codes = nullptr;        // "irrigation_codes"
    grid max_pumping = nullptr;  // "Max_Pumping", mm
    grid etr2etp = nullptr;      // "ETR2ETP"
    grid sb1 = nullptr;          // "SB_1_grid"
    grid sbhigh = nullptr;       // "SBHIGH_grid"
    bool capture_pending = true;
    bool capture = false;
  };
  irrigation_grids irrigation_;
};

}  // namespace tavro
