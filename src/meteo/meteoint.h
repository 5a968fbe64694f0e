// meteointerpol: one input variable of the model (temperature, precipitation,
// wind speed ...), one object per name of "[meteo_names]".
//
// Inputs: the variable's control-file section "[<name>]" (interpolation
// method, file names, result grid, scaling, statistics, limits, scenarios)
// and its time series: one or two station data files, a regression file
// (text or binary) or a grid list. Every station or regression file is opened
// only while a block of its records is read, so any number of variables
// holds no open file between steps; the grid list stays open.
// Outputs: the result grid, registered in the grid store under the
// variable's name (other modules find the data only by that name), and the
// variable's statistics table. Per step the time loop asks the date of the
// current record (input variable 1 sets the date of every step), advances
// the records, tests the end of the data and rewinds for SpinUp.
//
// Units: station values keep the unit of their file; altitudes in m; station
// coordinates in the model grid's map units; dates as hour (1..24, the data's
// clock), day, month, year. A station value outside [-N, N] (N the section's
// "nodata value") is missing and held as -N - 1.
//
// Station data file (text):
//   line 1   any text
//   line 2   4 + AC leading tokens, then the altitude of every station
//   line 3   4 + AC leading tokens, then the x coordinate of every station
//   line 4   4 + AC leading tokens, then the y coordinate of every station
//            (lines 2 to 4 end with these values: text behind them is refused)
//   line 5   not read; 4 + AC leading tokens, then one name per station
//            (more names than stations are warned about)
//   then     year month day hour, AC additional tokens, one value per station
// (AC: the "AdditionalColumns=" count of the file's line in the section.)
// Years below 100 mean 1900 + year; a line dated 0 0 0 ends the data.
// A grid list has the same header (its first values give the cell size and
// origin of GIF grids) and one grid file name per record.
// A regression file holds one record of 11 coefficients per date: as text
// when it begins with a header line "jr?mo", else as little-endian binary
// records of 4 int64 date fields and 11 doubles; years below 1000 mean
// 1900 + year there.
//
// Not thread-safe; every operation runs on the driver thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/modelobj.h"
#include "core/storefile.h"
#include "core/tablefile.h"
#include "core/teilmod.h"
#include "meteo/meteoint_kernels.h"

namespace tavro {

class open_file;
class TSplines;
class zonalstatistic;
struct statistics_registry;

// --- error codes ---------------------------------------------------------------

inline constexpr int kScenarioTableError = 48;      // a scenario-table number unreadable
inline constexpr int kMeteoFileError = 49;          // input file unopenable or malformed
inline constexpr int kMeteoFileCloseError = 50;     // input file could not be closed
inline constexpr int kStartDateNotFound = 51;       // the start date is not in a file
inline constexpr int kRecordDateMismatch = 52;      // a record date differs from the step's
inline constexpr int kBadInterpolationMethod = 53;  // method outside 1..12
inline constexpr int kStationFilesDiffer = 73;      // the two station files disagree
inline constexpr int kNoRelCellArea = 74;           // "RelCellArea" missing
inline constexpr int kBadAnisotropy = 54;           // anisotropy slope or ratio out of range
inline constexpr int kNoValidGridName = 1050;       // method 9: "-9999" before any grid

// --- sizes ------------------------------------------------------------------------

inline constexpr int kMaxStationFiles = 2;
// A station record buffer keeps to about this many bytes, whatever the file
// length: 8 bytes per station value plus 32 bytes of date per record.
inline constexpr long kStationBufferBytes = 2097152;
inline constexpr long kRegressionBufferRecords = 16384;
inline constexpr int kRegressionCoefficients = 11;
inline constexpr std::size_t kRegressionRecordBytes = 120;  // 15 fields of 8 bytes
// Longest line of a grid list and of the rest of a regression-file line
// behind its values, line end included.
inline constexpr std::size_t kListLineChars = 1199;
// Blocks in which the text files are read.
inline constexpr std::size_t kReadBlockBytes = 1 << 20;
inline constexpr std::size_t kGridListBlockBytes = 1 << 16;

// Records a station buffer holds for n stations (at least 1).
long StationBufferCapacity(int station_count);

// Longest part of a station data line behind its additional tokens (the
// values and whatever follows them, line end included): 20 characters per
// station, at least 1199.
std::size_t StationSegmentLimit(int station_count);

// --- records -------------------------------------------------------------------------

// One regression record: the date and the coefficients of the elevation
// regression in file order.
struct regression_record {
  std::int64_t year = 0;
  std::int64_t month = 0;
  std::int64_t day = 0;
  std::int64_t hour = 0;
  double a1 = 0;
  double b1 = 0;
  double h_low = 0;
  double a2 = 0;
  double b2 = 0;
  double h_up = 0;
  double a3 = 0;
  double b3 = 0;
  double c0 = 0;
  double cx = 0;
  double cy = 0;
  // Range of the trend (c0 + cx x + cy y - a1) over the stations it was
  // fitted to; outside their area the trend is held to it. Not a
  // coefficient of the regression file: records read from a file keep the
  // unbounded defaults.
  double trend_low = -std::numeric_limits<double>::infinity();
  double trend_high = std::numeric_limits<double>::infinity();
  std::int64_t line = 0;  // line (text) or record (binary) of the file
};

// Coefficient k (0..10) of a regression record, in file order.
double& RegressionCoefficient(regression_record& r, int k);

// Why the data of a file or a variable ended.
enum class data_end {
  kNone,
  kEndDate,    // the record of the end date (or the first after it) was the last
  kEndOfFile,  // the file has no further record
  kEndMarker,  // a line (or record) dated 0 0 0
};

// The date of the record a file read last, against which the next one is
// checked: records follow each other in time, none twice. Unset before the
// start record (also after a rewind, which reads the start record again).
struct record_order {
  model_date last;
  bool set = false;
};

// One station data file of a variable (for a grid list: its header, date and
// positions).
struct station_file_state {
  std::string file_name;
  int additional_columns = 0;  // AC
  int station_count = 0;       // n
  std::vector<double> altitude;  // m, stations 1..n (element 0 unused)
  std::vector<double> x;
  std::vector<double> y;
  std::vector<double> values;  // the current record, 1..n; missing: -N - 1
  model_date record_date;      // of the current record
  std::int64_t record_line = 0;  // line of the current record
  model_date previous_date;      // of the record before it (unset: year 0)
  std::string name_place;        // "control file C, line N" of the line naming the file
  // The first value the nodata bound made missing (the file's missing
  // marker, as a rule), and whether a second, other one was reported.
  double missing_marker = 0;
  std::int64_t marker_line = 0;
  bool marker_seen = false;
  bool bound_collision_reported = false;
  int all_values_equal = 0;    // 1: every valid value equal, or none valid

  // Record buffer: capacity C records, each with n + 1 value places in one
  // block.
  std::vector<table_record> buffer;
  std::vector<double> buffer_values;
  long buffered = 0;  // records in the buffer
  long taken = 0;     // of them taken

  std::int64_t read_position = 0;  // byte offset of the next refill
  std::int64_t read_line = 0;      // lines before that offset
  std::int64_t start_position = 0;  // byte offset of the start record's line
  std::int64_t start_line = 0;      // lines before it

  data_end ended = data_end::kNone;  // set when the file's own end was taken
  std::int64_t end_line = 0;         // line of a 0 0 0 end marker
  bool rewound = false;              // the next record taken is the start record again
  record_order order;                // the date of the record read last
};

// The regression file of methods 2 and 3.
struct regression_file_state {
  std::string file_name;
  bool text_form = false;
  std::vector<regression_record> buffer;  // up to kRegressionBufferRecords
  long buffered = 0;
  long taken = 0;
  std::int64_t read_position = 0;
  std::int64_t read_line = 0;  // text: lines before read_position; binary: records
  std::int64_t start_position = 0;
  std::int64_t start_line = 0;
  regression_record current;  // coefficients of the current date
  model_date record_date;
  data_end ended = data_end::kNone;
  std::int64_t end_line = 0;
  bool rewound = false;
  record_order order;
};

// --- record line kernels -------------------------------------------------------------------

// Missing-value rule: a value outside [-bound, bound] becomes -bound - 1.
inline double ApplyMissingBound(double value, double bound) {
  return (value < -bound || value > bound) ? -bound - 1 : value;
}

// 1 when the smallest and the largest valid value (valid: >= -bound) of
// values[1..n] are equal, or when none is valid; else 0.
int AllValidValuesEqual(const double* values, int n, double bound);

// Year rule of station files and grid lists: years below 100 are 1900 + year
// (the end marker 0 0 0 stays as it is).
std::int64_t StationYear(std::int64_t year, std::int64_t month, std::int64_t day);
// Year rule of regression files: years below 1000 are 1900 + year.
std::int64_t RegressionYear(std::int64_t year, std::int64_t month, std::int64_t day);

// True for the end marker (year, month and day all 0).
inline bool IsEndMarker(std::int64_t year, std::int64_t month, std::int64_t day) {
  return year == 0 && month == 0 && day == 0;
}

// Reads the date of a record line into date[0..3] (year, month, day, hour;
// years not corrected). An end marker needs no hour. rest receives the text
// behind the date (behind the day for a marker).
record_check ParseRecordDate(std::string_view line, std::int64_t date[4], std::string_view& rest);

// One station data line: the date, AC additional tokens passed over, and n
// values with the missing-value rule into values[1..n]. Nothing may stand
// behind the n values (CheckRecordEnd: a number or a word there is a fault
// of the line). segment_limit bounds the part behind the additional
// tokens (line end included). An end marker stops after the date.
// raw, when given, receives the values as read (before the missing-value
// rule) in raw[1..n].
record_check ParseStationRecord(std::string_view line, int additional_columns, int station_count,
                                double bound, std::size_t segment_limit, std::int64_t date[4],
                                double* values, double* raw = nullptr);

// One grid list line: date, AC tokens passed over, the grid file name.
record_check ParseGridListRecord(std::string_view line, int additional_columns,
                                 std::int64_t date[4], std::string_view& grid_name);

// One line of a text regression file: date and 11 coefficients.
record_check ParseRegressionRecord(std::string_view line, regression_record& record);

// One record of a binary regression file (kRegressionRecordBytes bytes,
// little-endian).
regression_record DecodeRegressionRecord(const unsigned char* bytes);

// ---------------------------------------------------------------------------------------

class meteointerpol : public modelobject {
 public:
  // Constructs the input variable named values.section_name: reads its
  // section, registers its result grid in grid-store record grid_index, opens
  // its files and finds the start date in them. registry and capacity
  // receive its statistics table. A failure logs a FATAL entry, releases
  // what was built, stores the error code in error and throws it.
  meteointerpol(int& error, const shared_run_values& values, const model_date& start,
                statistics_registry* registry, int registry_capacity, int grid_index);
  ~meteointerpol() override;

  // --- set-up --------------------------------------------------------------------
  virtual void SetSearchRadiusWarning(int flag);
  // min_to_int_end in hours (GetMinToIntEndHours reads it back).
  virtual void SetMinToIntEndHours(double hours);

  // --- time loop -------------------------------------------------------------------
  // Date of the variable's current record.
  virtual void GetRecordDate(long& hour, long& day, long& month, long& year) const;
  // Checks that the current record carries the step's date (52 otherwise,
  // also once the variable's data have ended), then fills the result grid
  // by the interpolation method, post-processes every value (scaling,
  // limits, scenario, scaling grid), copies response-unit master values and
  // adds the grid to the statistics table. A cell left without a valid
  // value (one the limits do not replace) keeps its previous one, counted
  // into one WARNING after the cell loop; a cell that has none (nodata, as
  // at a run's first step without a carried grid) ends the run (49).
  virtual void InterpolateStep(long hour, long day, long month, long year);
  // The post-processed value at an arbitrary point (x, y, z), or -N - 1.
  double InterpolateAtPoint(double x, double y, double z);
  // Scenario change of a cell or point.
  virtual double EvaluateScenario(int row, int column, double x, double y) const;
  // Methods 10 and 11: replaces the regression by the fit to the current
  // values of station file k.
  virtual void FitRegressionFromStations(int k);
  virtual double EvaluateRegression(int row, int column, double x, double y, double z) const;

  // --- kernels over the variable's stations -------------------------------------------------
  virtual double InterpolateIdw(int k, double x, double y) const;
  virtual double InterpolateIdwAnisotropic(int k, double x, double y) const;
  virtual double InterpolateNearest(int k, double x, double y) const;
  virtual double InterpolateNearestLapse(double x, double y, double z, double lapse,
                                         double inversion, double upper_lapse) const;
  virtual double InterpolateBilinear(int k, int row, int column, double x, double y) const;
  virtual int FindStationInRectangle(double x0, double y0, double dx_min, double dx_max,
                                     double dy_min, double dy_max) const;
  virtual int AnyFlagSet(const int* flags, int count) const;
  // Set-up of the kernels, once at construction.
  virtual void ComputeMeshOrientation();
  virtual void CreateRotatedCoordinateGrids();
  virtual void SetupAnisotropy();
  virtual void ComputeStationDistances();
  virtual void ChooseLookupStations(int file_count);
  virtual void BuildSplineMesh(int k);
  // Advances every file of the variable to its next record; sets the end of
  // data when the current record already reached the end date, or a file
  // ended. Station files of one variable must keep equal dates (73); the
  // regression dates of method 3 those of its station file (52).
  virtual void ReadNextRecord();
  virtual bool IsEndOfData() const;
  // Whether the current record is the variable's last one: the end-date
  // record, or one behind which the file holds no further record (looked up
  // without taking it). The time loop marks such a step as the last pass, so
  // that the end-of-run outputs are written also when the data end before
  // the end date. A grid list tells its end only when it is read, so for it
  // only the end date counts.
  virtual bool IsLastRecord();
  // End date := the current record's date: the next ReadNextRecord ends the
  // data (Ctrl-C "cancel with next interval").
  virtual void SetEndDateToCurrent();
  virtual void FlushBuffers();
  // Every file back to its start record and the end of data cleared; the
  // next ReadNextRecord delivers the start record again. The end date stays.
  virtual void RewindToStartDate();
  virtual void WriteResultGrid();
  // Frees everything the variable built and releases its grid-store records.
  void ReleaseModule() override;

  // --- storage content file (meteoint_storage.cpp) -----------------------------------------
  // What the variable carries into its next step: the last valid grid name
  // of a grid list (method 9), else the result grid.
  struct carried_state {
    std::string last_valid_grid_name;  // method 9; empty: none
    std::vector<double> result;        // other methods: ResultCells() in order
  };
  // Its part of "[input_variables]": a line with its name and method, then
  // what it carries.
  void WriteCarriedState(std::FILE* file) const;
  // Reads what WriteCarriedState wrote behind the name line; a value this
  // run cannot hold ends the set-up (71). Nothing is put in.
  carried_state ReadCarriedState(storage_section_reader& in) const;
  void PutCarriedState(const carried_state& state);
  // What modules add to the result grid in place within a step, after the
  // variable made it (irrigation water, the water silting-up lets through),
  // in its unit, and where that comes from: the grid a run leaves may hold
  // that much more than the limits let through.
  void AllowAddedInStep(double amount, std::string basis) {
    added_in_step_ = amount;
    added_basis_ = std::move(basis);
  }

  // --- file operations (construction and ReadNextRecord) ------------------------------------
  virtual void BufferStationRecords(int k);
  virtual void BufferRegressionRecords(int file_number);
  virtual void NextStationRecord(int k);
  virtual void NextGridName();
  virtual void NextRegressionRecord(int file_number);
  virtual void ReadControlSection();
  // A value beyond [-limit, limit] is refused like a value that is no
  // number (code 17).
  void RefuseBeyond(double value, double limit, const char* description);
  // Ends the set-up (17) when the upper limit of results lies below the
  // lower one, naming both lines (the offsets of their values).
  void RefuseInvertedLimits(long low_offset, long high_offset);
  // The word that ended the numbers of the method line starting at offset:
  // one begun as a number with a slip in it, or one of another kind than
  // due, ends the set-up (49); a number with letters glued to it where an
  // optional parameter may stand is taken for free text, with a WARNING.
  void CheckMethodWord(const std::string& word, long offset, bool optional);
  virtual void ReadStationHeader(int k);
  virtual void FindStartInStationFile(int k);
  virtual void FindStartInGridList();
  virtual void FindStartInRegressionFile(int file_number);

  // --- write access of the precipitation correction ----------------------------------------
  // Replaces the current values of station file k by values[1..n] and
  // recomputes whether all valid values are equal, so that the constant-value
  // shortcut of the next step sees the replaced values.
  void ReplaceStationValues(int k, const std::vector<double>& values);
  // Takes a1..a3, b1..b3 and h_up of r into the current regression; h_low,
  // the trend plane and the date stay.
  void SetRegressionLines(const regression_record& r);

  // --- read access -------------------------------------------------------------------------------
  int Method() const { return method_; }
  int StationFileCount() const { return station_file_count_; }
  const station_file_state& StationFile(int k) const { return station_files_[k]; }
  const regression_file_state& RegressionFile() const { return regression_; }
  const regression_record& CurrentRegression() const { return regression_.current; }
  const std::string& CurrentGridName() const { return current_grid_name_; }
  const std::string& LastValidGridName() const { return last_valid_grid_name_; }
  const std::string& Description() const { return description_; }
  int ResultGridIndex() const { return grid_index_; }
  grid ResultGrid() const { return result_grid_; }
  int ScenarioGridIndex() const { return scenario_grid_index_; }
  grid ScalingGrid() const { return scaling_grid_; }
  const zonalstatistic* Statistics() const { return statistics_; }
  int SearchRadiusWarning() const { return search_radius_warning_; }
  // Kernel set-up results.
  double AnisotropySlope() const { return slope_; }  // radians
  double AnisotropyRatio() const { return ratio_; }
  int IdwExponentCode() const { return idw_exponent_code_; }
  double StationSpacingX() const { return station_spacing_x_; }
  double StationSpacingY() const { return station_spacing_y_; }
  grid CellCoordX() const { return cell_coord_x_; }
  grid CellCoordY() const { return cell_coord_y_; }
  const std::vector<double>& RotatedStationX(int k) const { return rotated_x_[k]; }
  const std::vector<double>& RotatedStationY(int k) const { return rotated_y_[k]; }
  // Look-up station q (1 UR, 2 UL, 3 LL, 4 LR) of cell (r, c); 0 = none.
  int LookupStation(int q, int r, int c) const;
  int MeshRows() const { return mesh_rows_; }
  int MeshCols() const { return mesh_cols_; }
  // Station number at mesh node (r, c).
  int MeshStation(int r, int c) const { return static_cast<int>(mesh_station_[r][c]); }
  // Cells of the last step left without a valid value.
  long CellsWithoutValue() const { return cells_without_value_; }
  // The date of the last record the variable delivered and why its data
  // ended (kNone while they go on).
  const model_date& LastDataDate() const { return last_data_date_; }
  data_end EndReason() const { return end_reason_; }
  // Where the data ended, for messages: "the end date of the run", "the end
  // of <file>" or "line <n> of <file>, dated 0 0 0".
  std::string EndText() const;
  // "station data file F, line N" (grid list, regression file) of the
  // current record: the file that sets the variable's date.
  std::string RecordPlace() const;
  // The date of the record before the current one, and of the one before
  // that (hour -1: none, as at the start record).
  const model_date& PreviousRecordDate() const { return previous_date_; }
  const model_date& SecondPreviousRecordDate() const { return second_previous_date_; }

  // Section values.
  struct section_values {
    std::string regression_file;  // methods 1 to 8 (opened by 2 and 3)
    double gif_f1 = 0, gif_x1 = 0, gif_f2 = 0, gif_x2 = 0;  // method 9
    int gif_threshold = 0;
    double lower_inversion = 0;  // methods 10 and 11
    double upper_inversion = -9999;  // also the inversion height of method 12
    double tolerance = 0;
    int overlap = 0;
    double cluster_range = 0;
    double lapse_rate = -9999;        // method 12; methods 10, 11: above the upper inversion
    double upper_lapse_rate = -9999;  // method 12
    bool p_type = false;              // method 12
    std::string result_file;
    int writecode = 0;
    double scaling_factor = 1;
    std::string statistics_file;
    int statcode = 0;
    double nodata_bound = 0;  // N
    double idw_weight = 0;    // w
    double idw_fraction = 0;  // f
    double max_distance = 0;  // D
    double anisotropy_slope = 0;  // degrees
    double anisotropy_ratio = 1;  // b/a
    double limit_low = 0;         // L1
    double replace_low = 0;       // L2
    double limit_high = 0;        // L3
    double replace_high = 0;      // L4
    int scenario_use = 0;         // SzenUse
    int scenario_method = 0;      // SzenMeth
    int scenario_count = 0;       // SzenNum
    std::vector<std::string> scenario_grids;  // SzenMeth 5, 6: one per month
  };
  const section_values& Section() const { return section_; }
  // Scenario table row r (1..SzenNum), column c (1..15).
  double ScenarioValue(int r, int c) const { return scenario_table_[r][c]; }

 private:
  void Construct(const shared_run_values& values, const model_date& start,
                 statistics_registry* registry, int registry_capacity);
  void LookUpSetupGrids();
  void CreateResultGrid();
  void ReadStartScenarioGrid();
  void CreateStatisticsTable(statistics_registry* registry, int registry_capacity);
  void OpenStationFiles();
  void CompareStationHeaders();
  void OpenGridList();
  void BuildDescription();
  // Frees what the object built; quiet (no log), safe to call twice.
  void FreeResources(bool release_records);

  // Interpolation step parts (meteoint_step.cpp).
  void UpdateScenarioChanges(long day, long month, long year);
  void UpdateScenarioGrid(long month);
  void EvaluateSplines();
  void ReadListedGrid();
  void InterpolateCells(double shortcut_value, bool shortcut, bool shortcut_none);
  // Sets whether the current values of station file k take the
  // constant-value shortcut: all valid values equal, or none valid.
  void FlagEqualValues(int k);
  void AddStatistics(long hour, long day, long month, long year);
  void ReportCellsWithoutValue(const model_date& step);
  station_view Stations(int k) const;
  bool IsOwnCell(int r, int c) const;
  // The catchment cells of the result grid's rows.
  storage_cells ResultCells() const;
  // What a result grid of this run holds: its limits' values (scaled and
  // limited, or replaced), moved by the scenario changes and the scaling
  // grid, down to 0 where a module draws on it in place and up by what
  // modules add to it in place (AllowAddedInStep) (meteoint_storage.cpp).
  value_range StoredResultRange() const;
  void SetupKernels();
  void FreeKernels();
  // Mesh values of file k into mesh_values_ (a missing station value
  // becomes a value the splines skip).
  void FillMeshValues(int k);

  // Section parts (meteoint_config.cpp).
  void ReadStationFileLine(int k);
  void ReadMethodLine();
  void ReadNameAndStatcode();
  void ReadScenarios();
  // The next line of the control file (any length, line end removed);
  // false at the end of the file.

  // File helpers (meteoint_read.cpp).
  [[noreturn]] void FailOpen(const char* prefix, const std::string& file, const char* suffix = "");
  void CloseInput(open_file& file, const std::string& name);
  [[noreturn]] void FailRecord(const char* kind, const std::string& file, std::int64_t line,
                               const record_check& check, std::size_t too_long_limit,
                               int value_count, int additional_columns);
  [[noreturn]] void FailHeader(const std::string& file, std::int64_t line,
                               const std::string& reason);
  // Warns about line 5 of a station file (the names, which are not read)
  // when it names more stations than the file has, or reads as a record;
  // reader stands behind line 4.
  void CheckNameLine(const station_file_state& f, text_line_reader& reader);
  [[noreturn]] void FailReadError(const std::string& file, std::int64_t line);
  // Ends the run (49) naming file, line (or binary record) and the date as
  // read (read: year, month, day, hour) when the date (year corrected) is no
  // date of the calendar or does not follow the record read before it;
  // else it becomes the last date of order.
  void CheckRecordOrder(const char* kind, const std::string& file, const char* place,
                        std::int64_t line, const std::int64_t read[4], const model_date& date,
                        record_order& order);
  void AllocateStationBuffer(station_file_state& f);
  void CloseGridList();
  // Scans station file k (or the grid list) from line 6 for the start
  // date; at_start reads the matching line. Logs the search and fails with
  // 51 when the date is not there.
  void SearchStartLine(int k, const char* kind, std::size_t max_line, std::size_t block_bytes,
                       const std::function<void(std::string_view line, std::int64_t line_number)>& at_start);
  void NoteEndOfData();
  [[noreturn]] void FailStepDate(const model_date& step);
  // Notes the values the nodata bound made missing in the record just read
  // (raw_values_) and warns once per file when they are not all one marker.
  void NoteMissingValues(station_file_state& f, std::int64_t line);
  // Ends the run (49) when cells of this step have neither a value nor an
  // earlier one to keep (the first step, or a restart that brought none).
  void FailNoValueToKeep(const model_date& step, long cells);

  // Configuration.
  int method_ = 0;
  int station_file_count_ = 1;
  section_values section_;
  grid scenario_table_ = nullptr;  // rows 1..SzenNum, columns 1..15
  double added_in_step_ = 0;        // AllowAddedInStep
  std::string added_basis_;
  int scenario_rows_ = 0;          // rows allocated
  int search_radius_warning_ = 0;
  std::string description_;  // interpolation_description

  // Result grid and outputs.
  int grid_index_ = 0;
  grid result_grid_ = nullptr;
  long result_first_row_ = 0;
  long result_last_row_ = 0;
  bool result_registered_ = false;
  grid scenario_grid_ = nullptr;  // SzenMeth 5, 6: the grid of the current month
  int scenario_grid_index_ = 0;
  int scenario_month_ = 0;
  grid scaling_grid_ = nullptr;   // "ScalingGrid_<name>", not owned
  zonalstatistic* statistics_ = nullptr;
  std::vector<zone_record> statistics_zones_;  // the table's own copy

  // Set-up grids (not owned).
  grid coord_x_ = nullptr;
  grid coord_y_ = nullptr;
  grid zone_grid_ = nullptr;
  grid elevation_ = nullptr;
  grid hru_grid_ = nullptr;
  grid hru_master_grid_ = nullptr;

  // Files and records.
  station_file_state station_files_[kMaxStationFiles];
  regression_file_state regression_;
  std::FILE* grid_list_ = nullptr;  // open between steps (method 9)
  std::unique_ptr<text_line_reader> grid_list_reader_;
  std::string current_grid_name_;
  std::string last_valid_grid_name_;

  bool end_of_data_ = false;
  model_date previous_date_{-1, 0, 0, 0};
  model_date second_previous_date_{-1, 0, 0, 0};
  std::string method_place_;        // "control file C, line N" of the interpolation method
  std::string nodata_place_;        // ... of the nodata value
  std::string regression_place_;    // ... of the regression file's name
  std::vector<double> raw_values_;  // a record's values as read, 1..n
  data_end end_reason_ = data_end::kNone;
  std::string end_file_;           // the file whose end ended the data
  std::int64_t end_line_ = 0;      // the line of its end marker
  model_date last_data_date_;
  bool released_ = false;

  // Kernel state (set up at construction).
  double slope_ = 0;  // anisotropy slope, radians after set-up
  double ratio_ = 1;  // anisotropy b/a
  int idw_exponent_code_ = 0;
  std::vector<double> rotated_x_[kMaxStationFiles];
  std::vector<double> rotated_y_[kMaxStationFiles];
  grid cell_coord_x_ = nullptr;  // "CoordX"/"CoordY" or their rotated copies
  grid cell_coord_y_ = nullptr;
  grid rotated_grid_x_ = nullptr;  // owned when rho < 1
  grid rotated_grid_y_ = nullptr;
  int rotated_index_x_ = 0;
  int rotated_index_y_ = 0;
  double station_spacing_x_ = -9999;
  double station_spacing_y_ = -9999;
  double mesh_tolerance_ = 0.25;
  std::vector<int> lookup_[4];  // UR, UL, LL, LR of file 0 over the own rows
  // Station mesh of the spline methods.
  int mesh_rows_ = 0;
  int mesh_cols_ = 0;
  grid mesh_x_ = nullptr;
  grid mesh_y_ = nullptr;
  grid mesh_station_ = nullptr;
  grid mesh_values_ = nullptr;
  grid mesh_second_ = nullptr;
  grid spline_grid_ = nullptr;    // methods 7, 8: spline of file 0 (own rows)
  grid gradient_grid_ = nullptr;  // method 8: spline of file 1
  std::unique_ptr<TSplines> splines_;

  // Step state.
  grid mpi_region_grid_ = nullptr;
  bool mpi_looked_up_ = false;
  // Per own cell of the last step: 0 a value was set, 1 missing IDW (method
  // 1 warning), 2 missing IDW (methods 3, 11 warning), 3 missing without
  // warning, 4 left unchanged.
  std::vector<unsigned char> cell_fault_;
  std::vector<long> row_without_;  // cells without a value, per row of the last step
  std::vector<long> row_no_earlier_;  // of them, cells without an earlier value to keep
  long cells_without_value_ = 0;
};

// Ends the run (52) when the current record of an input variable carries
// another date than that of variables[0] (input variable 1, whose date is
// the step's), naming the file whose record is off: the one whose date
// moved by another span than the records before it (a record missing or
// one too many), or, where no span is known yet, the one that moved
// further. A variable whose data ended is left to its own date check.
void CheckRecordDatesAgree(diagnostics_log* diag, const std::vector<meteointerpol*>& variables);

// The section "[input_variables]" of the storage content file with what
// the variables carry (meteoint_storage.cpp): written in their order; read
// back when the file holds one written for the same variables (names,
// order, methods), else one WARNING and their start values.
void WriteInputVariablesSection(std::FILE* file, const std::vector<meteointerpol*>& variables);
void ReadInputVariablesSection(diagnostics_log* diag, const std::string& path,
                               const std::vector<meteointerpol*>& variables);

}  // namespace tavro
