// teilmodellklasse: the base of every sub-model (snow, interception, soil,
// groundwater, routing ...).
//
// Inputs: the shared run values of the application (one record, below), the
// module's control-file section: the section line "[<name>]", then the
// module header, one line with the flow control parameter (0 = off) and one
// with the time step in minutes, each value followed by free text; the
// sub-model's own parameters follow. The zone grid "zonegrid_soilmodel" and
// the weights "RelCellArea" from the grid store (RankZones).
// Outputs: the module header values, steps per day, the progress line of the
// base step, the floating-point error report, the module's own zone table and
// the solar geometry of the module's place and current step.
//
// Units: time step and min_to_int_end in minutes (min_to_int_end also in
// hours), progress interval in hours, latitude, longitude and reference
// meridian in degrees, sunrise and sunset in hours of the data's clock time,
// areas in km² for a cell size in metres.
//
// Writing a new module (src/snow/snowmod.{h,cpp} is the worked example):
//  1. derive from teilmodellklasse; the constructor hands the error out and
//     the shared run values to this one, then reads and checks its own
//     section inside ReadOwnParameters, and nothing else;
//  2. declare its per-cell data once, as its grid set (identifier, unit,
//     parameter/state/flux, levels, saved), never an object per cell;
//  3. override the stages below that it needs, each a no-op here, keeping
//     RunStep one short named function per process; a module that is off
//     returns at once;
//  4. fill its water balance (in, out, storage change) in EndTimeStep;
//  5. write its storage section in WriteStorageSection, into the file that
//     the application opens once at the run end; hand arrays to other
//     modules only through getters and setters wired by the application.
#pragma once

#include <atomic>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/errcodes.h"
#include "core/modelobj.h"
#include "core/solar.h"
#include "core/tracerrec.h"
#include "core/zonerec.h"
#include "core/zonestat.h"

namespace tavro {

// The values ModellApplication hands to every sub-model constructor, in their
// fixed order; sub-models pass them on unchanged. Pointers are kept, not
// copied: the tables and arrays belong to the application or the settings.
struct shared_run_values {
  diagnostics_log* diag = nullptr;        // 1
  std::string section_name;               // 2 module name, without brackets
  std::string control_file_path;          // 3 the compiled control file
  int progress_interval = 0;              // 4 hours; 0: no progress lines
  double latitude = 0;                    // 5 degrees north
  double longitude = 0;                   // 6 degrees east
  double reference_meridian = 0;          // 7 degrees east, of the data's clock time
  double min_to_int_end = 0;              // 8 minutes from the data's hour to the step end
  double xllcorner = 0;                   // 9
  double yllcorner = 0;                   // 10
  double cellsize = 0;                    // 11
  double nodata_value = 0;                // 12
  int output_list_count = 0;              // 13
  int* output_list_codes = nullptr;       // 14 1-based; element 0 receives the count
  grid_store* store = nullptr;            // 15
  int* zone_code_index = nullptr;         // 16 position of each zone code
  zone_record* zone_table = nullptr;      // 17 entries 0..zone_count
  column_range* column_ranges = nullptr;  // 18 indexed by row 1..nrows
  int zone_count = 0;                     // 19
  int largest_zone_code = 0;              // 20
  int ncols = 0;                          // 21
  int nrows = 0;                          // 22
  int first_row = 0;                      // 23 own region
  int last_row = 0;                       // 24
  model_date end;                         // 25-28 end of the model time
  double time_shift = 0;                  // 29 data time to local time, hours
  landuse_entry* landuse_table = nullptr;                  // 30
  soil_entry* soil_table = nullptr;                        // 31
  multilayer_landuse_entry* multilayer_table = nullptr;    // 32 may be null
  bool write_ascii_grids = false;                          // 33
  bool write_double_grids = false;                         // 34
  const char* input_directory = nullptr;                   // 35 not copied
  const char* output_directory = nullptr;                  // 36 not copied
  int* region_cell_counts = nullptr;                       // 37-39 region split
  int* region_list_a = nullptr;
  int* region_list_b = nullptr;
  int response_units = 0;                                  // 40 SpinUp switch
  std::vector<hru_record*>* response_unit_list = nullptr;  // 41
  int sub_steps = 1;                                       // 42 sub-steps per time step
  bool section_required = true;  // 43 false: an absent section turns the module off
};

// The modelobject part of the shared run values (diagnostics, control file,
// grid formats, directories, region split, response units): every model
// object built from them starts from this.
modelobject_args ModelObjectArgs(const shared_run_values& values);

// The start of a module's control-file section.
struct module_header {
  int flow_control = 0;  // 0: module switched off
  double time_step = 0;  // minutes
};

// What a module keeps per tracer: its own decay factor (for its own time
// step), the concentration statistics of its zones and the two tracer grids.
struct tracer_record {
  double decay_factor = 0;        // per step of this module; 0 for a stable tracer
  std::vector<zone_record> zones;  // the module's zone table: codes and shares, sums 0
  std::unique_ptr<zonalstatistic> statistics;
  std::string statistics_file;  // "%s%.3s%.5s.%.3s": path, id, module, statext
  std::string store_file;       // the same with gridext
  grid store = nullptr;         // concentration store, rows 1..nrows, columns 1..ncols
  grid flux = nullptr;          // concentration flux
  int store_index = 0;          // grid store records (0: none)
  int flux_index = 0;
};

// Values of the floating-point error report, kept until they can be logged.
struct fpe_report {
  int i[4] = {0, 0, 0, 0};
  double a[5] = {0, 0, 0, 0, 0};
};

// Limits of the zone ranking of a module.
inline constexpr int kMaxScannedZones = 16000;  // distinct codes while scanning
inline constexpr int kMaxModuleZones = 10000;   // zones in the finished table

// The small arithmetic helpers of the sub-models, as plain kernels.
inline double Multiply(double a, double b) { return a * b; }
// (a c + b d) / (c + d); 0 when the weights sum to 0.
inline double WeightedMean(double a, double b, double c, double d) {
  return c + d == 0 ? 0.0 : (a * c + b * d) / (c + d);
}
// a b / (b - c); 0 when b equals c.
inline double ScaledRatio(double a, double b, double c) { return b == c ? 0.0 : a * b / (b - c); }

// ---------------------------------------------------------------------------
// Zone ranking kernel: the distinct codes of a zone grid in ascending order
// with their cell counts, weighted cell sums and area shares.

enum class zone_ranking_fault {
  kNone,
  kCodeOutOfRange,  // a cell code outside 0..kMaxZoneCode
  kTooManyZones,    // more than max_zones distinct codes while scanning
  kNoWeight,        // no zone cell, or a total weight of 0
};

struct zone_ranking {
  zone_ranking_fault fault = zone_ranking_fault::kNone;
  double bad_value = 0;  // the cell value of a code out of range
  int bad_row = 0;       // and its cell
  int bad_column = 0;
  std::vector<zone_record> table;  // entries 0..zone_count; entry 0 totals
  std::vector<int> code_index;     // codes 0..largest_code -> position, 0 absent
  int zone_count = 0;
  int largest_code = 0;
};

// Zone code of a cell value: its whole part, truncated toward zero, so that
// registering a zone and counting its cells can never disagree; -1 for a
// value whose code lies outside 0..kMaxZoneCode (and for NaN).
int ZoneCodeOf(double value);

// Ranks the cells of zones (rows 1..nrows, in each row the columns of its
// catchment column range, or 1..ncols when ranges is null) whose value
// differs from nodata. A cell weighs its value in weights, or 1 without
// weights. Entry k keeps the zone's code; entry 0's area share is the total
// weight x cellsize² / 1e6. Stops at the first fault (the tables are then
// incomplete).
zone_ranking RankZoneGrid(grid zones, int nrows, int ncols, const column_range* ranges,
                          double nodata, grid weights, double cellsize,
                          int max_zones = kMaxScannedZones);

// The cell of a zone or region grid whose value gives no code, for the FATAL
// entry behind the file name: row, column, value, and that the value is not
// the model grid's nodata value (which the zone grid's header gives: a
// header with another nodata value leaves its empty cells as codes below 0).
// what: "zone code" or "region code".
std::string CodeCellText(int row, int column, double value, double nodata, const char* what);

// ---------------------------------------------------------------------------

class teilmodellklasse : public modelobject {
 public:
  // Reads the section "[<section_name>]" and its module header. Any error
  // code goes into error (other exceptions: 103), 0 on success; the control
  // file is then closed. A module that is on keeps the control file open
  // after the time-step line for its own parameters; a module that is off
  // (flow control 0, or an optional section that is absent) has it closed.
  teilmodellklasse(int& error, const shared_run_values& values);
  // Closes a control file a derived constructor left open; releases nothing
  // else (ReleaseModule does).
  ~teilmodellklasse() override;

  // --- module header ---------------------------------------------------------
  virtual int GetFlowControl() const;
  // Time step in whole minutes (truncated toward zero).
  virtual int GetTimeStep() const;
  virtual int GetSubSteps() const;
  virtual void SetSubSteps(int count);

  // --- floating-point error report ---------------------------------------------
  // Called in cell loops with the indices and values at hand. After a signal
  // (fpe flag 1) the first call reports them once (flag 2); any call with
  // another flag clears it to 0. Inside an OpenMP parallel region the report
  // is only kept: the loop's caller logs it with LogPendingFpeReport after
  // the loop (RunStep of the base does so too).
  virtual void ReportFpe(int i1, int i2, int i3, int i4, double a1, double a2, double a3,
                         double a4, double a5);

  // --- solar geometry of the module's place ---------------------------------------
  virtual double SolarDeclination(int day, int month);  // degrees
  virtual double EquationOfTime(int day, int month);    // hours
  // Elevation of the sun in degrees at the given place and hour.
  virtual double SolarElevation(int day, int month, double latitude, double longitude,
                                double hour);
  // Azimuth (radians from north through east) and elevation (radians).
  virtual void SunPosition(int day, int month, double& azimuth, double& elevation,
                           double latitude, double longitude, double hour);
  virtual double CosAngleBetween(double azimuth1, double zenith1, double azimuth2,
                                 double zenith2);
  // Hours of the data's clock time (reference meridian of the module).
  virtual void SunriseSunset(int day, int month, double& sunrise, double& sunset,
                             double latitude, double longitude);
  // Daylight of the current step (date of the last RunStep) at the module's
  // place; fills Daylight() and returns the dark-step flag.
  virtual int DaylightFraction();

  // --- small arithmetic helpers ------------------------------------------------------
  virtual double Multiply(double a, double b);
  virtual double WeightedMean(double a, double b, double c, double d);
  virtual double ScaledRatio(double a, double b, double c);

  // --- tracers -------------------------------------------------------------------------
  // The module's tracer set-up, after every module exists (teilmod_tracers.cpp):
  // per tracer its decay factor for this module's time step, a concentration
  // table per zone ("<path><id><module>.<statext>", registered in registry),
  // the concentration store grid "concstor_tracer_<i>_<module>" (read from
  // "<path><id><module>.<gridext>" when the readgrid parameter is 1, else 0
  // on catchment cells and nodata elsewhere) and the flux grid
  // "concflux_tracer_<i>_<module>" (never written). Without tracers (a count
  // of 0 or below) nothing is made. Error codes go into error (other
  // exceptions: 103), 0 on success.
  virtual void InitTracers(int& error, int tracer_count, tracer_entry* tracer_table,
                           statistics_registry* registry, int registry_capacity);
  // Frees everything InitTracers made and releases its grid store records.
  virtual void ReleaseTracers();
  int TracerCount() const { return tracer_count_; }
  // Tracer record i (1..TracerCount()).
  const tracer_record& Tracer(int i) const { return tracers_[static_cast<std::size_t>(i)]; }
  // Every tracer's statistics table (where it has one) begins a step, or
  // writes the lines it holds.
  void BeginTracerStatistics() const;
  void FlushTracerStatistics() const;

  // --- lifecycle stages ----------------------------------------------------------------
  // The application calls them in this order, each a no-op here but RunStep;
  // a module overrides those it needs. After them comes ReleaseModule (of
  // modelobject): the module frees its data, then calls the base release.
  //
  // Set-up, once the module is wired: reads the module's section of the
  // storage content file storage_file_name (empty: the run has none) from
  // the input directory when the read flag readgrid asks for it.
  virtual void ReadStorageSection(const std::string& storage_file_name, int readgrid);
  // Start of a time step, before its sub-steps.
  virtual void BeginTimeStep(long hour, long day, long month, long year);
  // One time step, or one sub-step of a module with sub-steps. Base step:
  // nothing when the module is off; else stores the date, logs a pending fpe
  // report and writes the progress line when the hour at the step end is a
  // multiple of the progress interval (every step for interval 1, never for
  // an interval below 1).
  virtual void RunStep(long hour, long day, long month, long year);
  // End of a time step, after its sub-steps.
  virtual void EndTimeStep(long hour, long day, long month, long year);
  // Run end: writes the module's section into the storage content file,
  // open for writing behind the sections written before it. Called only
  // for a module that is on and was wired up (initialised).
  virtual void WriteStorageSection(std::FILE* storage_file);
  // Writes every buffered output (statistics lines, point series) to its
  // file: at the run end and on request from the Ctrl-C menu.
  virtual void FlushBuffers();

  // --- zones -------------------------------------------------------------------------
  // Ranks the grid "zonegrid_soilmodel" (weights "RelCellArea" when present)
  // into a new zone table and code index, allocated with AllocateChecked:
  // release them with FreeZoneTable. The outputs are cleared first (what
  // they held is not freed: it belongs to the settings).
  virtual void RankZones(grid& zone_grid, zone_record*& zone_table, int*& zone_code_index,
                         int& zone_count, int& largest_zone_code);
  static void FreeZoneTable(zone_record*& zone_table, int*& zone_code_index);

  // --- non-virtual services and accessors ---------------------------------------------
  // Logs a report that ReportFpe kept inside a parallel region; call it after
  // the loop, outside the region.
  void LogPendingFpeReport();
  // Set by the SIGFPE handler (1) and by ReportFpe; safe from a handler.
  void SetFpeFlag(int flag) { fpe_flag_.store(flag); }
  int FpeFlag() const { return fpe_flag_.load(); }

  const module_header& Header() const { return header_; }
  double TimeStepMinutes() const { return header_.time_step; }
  double StepsPerDay() const { return steps_per_day_; }
  int ReadGridParameter() const { return readgrid_; }
  double Latitude() const { return latitude_; }
  double Longitude() const { return longitude_; }
  double ReferenceMeridian() const { return reference_meridian_; }
  double TimeShift() const { return time_shift_; }
  const daylight_record& Daylight() const { return daylight_; }
  grid ZoneGrid() const { return zone_grid_; }
  grid CatchmentZoneGrid() const override { return zone_grid_; }
  const zone_record* ZoneTable() const { return zone_table_; }
  const int* ZoneCodeIndex() const { return zone_code_index_; }
  int ZoneCount() const { return zone_count_; }
  int LargestZoneCode() const { return largest_zone_code_; }

 protected:
  // Runs read (the derived constructor's own reading) when the module is on
  // and error is still 0; its error codes (other exceptions: 103) go into
  // error. The control file is closed afterwards in every case.
  template <typename Read>
  void ReadOwnParameters(int& error, Read&& read) {
    if (error == 0 && header_.flow_control != 0) {
      CatchErrorCode(error, [&] { read(); });
    }
    CloseControlFileQuietly(error);
  }
  // Closes the control file; a failing close logs "FATAL: error closing"
  // and throws 11.
  void CloseControlFile();
  // The first free grid store record; none: "FATAL: no free grid left" with
  // the store size, code 12.
  int TakeFreeGridIndex();
  // The progress line of a step whose hour at the step end is a multiple of
  // the progress interval (every step for interval 1, never below 1): the
  // module name in 20 columns, the date, "(time of meteo data)", options.
  void WriteProgressLine(long hour, long day, long month, long year, std::string_view options);
  // The tracer records of a module whose tracer grids are its own: per
  // tracer 1..tracer_count its decay factor for this module's time step, the
  // zone table and concentration table and the two file names, without the
  // base's store and flux grids. Throws the statistics' error code.
  void MakeTracerTables(int tracer_count, tracer_entry* tracer_table,
                        statistics_registry* registry, int registry_capacity);
  // The input concentration grid of each tracer 1..TracerCount() (element
  // 0 null): the first present of "concflux_tracer_<i>_<source>" over the
  // sources in their order; none present: the FATAL of RequireFirstGrid, 33.
  std::vector<grid> LinkTracerInputs(std::initializer_list<std::string_view> sources);
  // "<path><id><first five of the module name>.<extension>" of a tracer.
  std::string TracerFileName(const tracer_entry& e, const std::string& extension) const;
  // Tracer record i (1..TracerCount()) of a module that fills its zones.
  tracer_record& TracerRecord(int i) { return tracers_[static_cast<std::size_t>(i)]; }

  module_header header_;
  std::string step_place_;  // "control file C, line N, section S" of the time step
  int readgrid_ = 0;  // 1: start from saved state grids (set by derived classes)
  double steps_per_day_ = 0;
  int sub_steps_ = 1;

  double latitude_ = 0;  // degrees
  double longitude_ = 0;
  double reference_meridian_ = 0;
  double time_shift_ = 0;  // hours, data time to local time

  daylight_record daylight_;  // of the last DaylightFraction

  grid zone_grid_ = nullptr;  // grid store record 1, or the module's own zone grid

 private:
  void ReadHeader(const shared_run_values& values);
  void StoreRunValues(const shared_run_values& values);
  void CheckMinToIntEnd(const std::string& section_name);
  // As CloseControlFile, with a failure put into error unless it is set.
  void CloseControlFileQuietly(int& error);
  void LogFpeReport(const fpe_report& report);
  // Tracer set-up of tracer i (teilmod_tracers.cpp).
  void SetUpTracer(int i, const tracer_entry& e, statistics_registry* registry, int capacity);
  // Its decay factor, zones, concentration table and file names.
  void SetUpTracerTable(int i, const tracer_entry& e, statistics_registry* registry, int capacity);
  // Frees the tracer records; release_records: also their grid store records.
  void FreeTracers(bool release_records);

  int tracer_count_ = 0;
  tracer_entry* tracer_table_ = nullptr;  // the application's, not copied
  std::vector<tracer_record> tracers_;    // 1..tracer_count_

  std::atomic<int> fpe_flag_{0};  // 0 normal, 1 signalled, 2 reported
  fpe_report pending_fpe_;
  std::atomic<int> fpe_pending_{0};  // 0 none, 1 being kept, 2 kept, to be logged
};

}  // namespace tavro
