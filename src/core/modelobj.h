// modelobject: the base of every model component (sub-models, settings object,
// tracer table, router ...).
//
// Holds the shared run values every component receives at construction (grid
// measures, dates, directories, grid-format flags, the grid store, zone and
// region tables) and supplies the common services: control-file reading
// primitives, dates (model_date, date_key), a running-statistics accumulator,
// linear interpolation, the plain-text run log "modell_0.log", directory
// prefixing, grid store lookups and grid/stack file input and output.
//
// Units: grid measures in the model's map units (usually metres); dates as
// hour (1..24), day, month, year; min_to_int_end in minutes.
//
// Month lengths always follow the real (Gregorian) year: use
// DaysInMonth(year, month) of core/calendar.h; no object keeps its own table.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/memhandl.h"

namespace tavro {

class grid_store;
struct grid_record;
struct zone_record;
struct landuse_entry;
struct multilayer_landuse_entry;
struct soil_entry;
struct irrigation_entry;
struct hru_record;
struct shared_run_values;
struct control_line;
struct file_header_read;
enum class grid_file_format;

// ---------------------------------------------------------------------------
// Dates

// The date of a time step. Every per-step operation takes it as
// (hour, day, month, year); hour runs 1..24.
struct model_date {
  long hour = 0;
  long day = 0;
  long month = 0;
  long year = 0;
};

// A date as one ordered number: 93000*year + 7750*month + 250*day + hour.
// Hour 24 of 31 December stays below hour 1 of 1 January of the next year.
using date_key = long;

inline constexpr long kDateKeyYear = 93000;
inline constexpr long kDateKeyMonth = 7750;
inline constexpr long kDateKeyDay = 250;
inline constexpr long kDateKeyHour = 1;

constexpr date_key MakeDateKey(long year, long month, long day, long hour) {
  return kDateKeyYear * year + kDateKeyMonth * month + kDateKeyDay * day + kDateKeyHour * hour;
}
constexpr date_key MakeDateKey(const model_date& d) {
  return MakeDateKey(d.year, d.month, d.day, d.hour);
}

// ---------------------------------------------------------------------------
// Plain records shared with derived classes

// First and last catchment column of one row; a row without any catchment
// cell holds first 0 and last -1, so loops `for c = first..last` run empty.
struct column_range {
  int first = 0;
  int last = -1;
};

// The 12 values that open a binary grid or stack file, in file order. The
// twelfth is the standard deviation in grid files and the last level L in
// stack files.
struct binary_grid_header {
  double ncols = 0;
  double nrows = 0;
  double xllcorner = 0;
  double yllcorner = 0;
  double cellsize = 0;
  double nodata = 0;
  double count = 0;
  double minimum = 0;
  double maximum = 0;
  double sum = 0;
  double average = 0;
  double last = 0;  // standard deviation (grids) or last level (stacks)
};

// The header values in file order, and back.
void HeaderToValues(const binary_grid_header& h, double values[12]);
binary_grid_header HeaderFromValues(const double values[12]);

// Nodata value carried by every binary grid and stack file; it also tells the
// reader the value width.
inline constexpr double kBinaryNodata = -9999.0;

// Weighted running statistics of the binary file headers. Values at or below
// threshold + 1 do not count (the threshold is the nodata value).
struct running_statistics {
  double weight_sum = 0;
  double minimum = 0;
  double maximum = 0;
  double sum = 0;
  double sum_squares = 0;
  double threshold = 0;
  long counted = 0;  // values counted since the reset
};

// Result of GetStatistics. average is -9999 without weight; the standard
// deviation is -9999 unless the weight sum is above 2.
struct statistics_summary {
  double count = 0;
  double minimum = 0;
  double maximum = 0;
  double sum = 0;
  double average = 0;
  double standard_deviation = 0;
};

void ResetStatistics(running_statistics& s, double threshold);
void AddToStatistics(running_statistics& s, double value, double weight);
statistics_summary GetStatistics(const running_statistics& s);

// y on the straight line through (x1, y1) and (x2, y2); y1 when x1 == x2.
double InterpolateLinear(double x1, double y1, double x2, double y2, double x);

// name prefixed with directory unless it begins with '/' or '~' or directory
// is null. No separator is inserted: a directory must end with '/'.
std::string PrefixDirectory(const char* directory, std::string_view name);

// Shortest text of value that reads back to exactly the same double.
std::string RoundTripText(double value);

// One value of a positional line (modelobject::ReadLineValues); the type of
// its destination says what the word must be: a whole number of that type
// (int, long), a finite number (double) or a name that is no number
// (std::string).
struct line_value {
  line_value(int* destination) : target(destination) {}
  line_value(long* destination) : target(destination) {}
  line_value(double* destination) : target(destination) {}
  line_value(std::string* destination) : target(destination) {}
  std::variant<int*, long*, double*, std::string*> target;
};

// What may follow the values of a positional line: free text that does not
// begin with a number (a number there is a value too many or a line out of
// its place), or anything.
enum class free_text { kNoNumber, kAny };

// The values a physical parameter may take, ends included unless excluded;
// an infinite end is no bound. Every bound also requires a finite value.
struct value_bound {
  double low = -std::numeric_limits<double>::infinity();
  double high = std::numeric_limits<double>::infinity();
  bool low_excluded = false;
  bool high_excluded = false;
};
// "must be above 0 and below 2", "must be at least 1", ... for messages.
std::string BoundText(const value_bound& bound);
// value is finite and within bound; above a low bound of 0 that bound
// excludes, a number of normal size (not subnormal).
bool WithinBound(double value, const value_bound& bound);

// The constructor arguments of modelobject, in their fixed order.
struct modelobject_args {
  diagnostics_log* diag = nullptr;
  std::string control_file_path;
  long passed_on = 0;  // carried by derived constructors, unused by the base
  bool write_ascii_grids = false;
  bool write_double_grids = false;
  const char* input_directory = nullptr;   // kept, not copied
  const char* output_directory = nullptr;  // kept, not copied
  int* region_cell_counts = nullptr;       // region split (one instance)
  int* region_list_a = nullptr;
  int* region_list_b = nullptr;
  int response_units = 0;                               // SpinUp / response-unit switch
  std::vector<hru_record*>* response_unit_list = nullptr;  // element 0 is a placeholder
};

// Fill modes of ReadGrid.
inline constexpr int kFillNone = 0;
inline constexpr int kFillNeighbours = 1;  // from the neighbourhood, or the fill value
inline constexpr int kFillValue = 2;       // with the fill value

// Size of the grid store: records 1..999 hold grids, index 1000 means "no
// free record".
inline constexpr int kGridStoreSize = 1000;

class modelobject : public memory_handling {
 public:
  explicit modelobject(const modelobject_args& args);
  ~modelobject() override;

  modelobject(const modelobject&) = delete;
  modelobject& operator=(const modelobject&) = delete;

  // --- run log, dates, progress -------------------------------------------
  // Appends "<ctime>: message\n" to the run log "modell_<process>.log"
  // (process 0 only); a log that cannot be opened is silently skipped.
  virtual void AppendToLogFile(int ignored, const char* message);
  virtual void SetEndDate(long year, long month, long day, long hour);
  virtual void SetProgressInterval(int hours);
  virtual int GetProgressInterval() const;
  virtual double GetMinToIntEndHours() const;

  // --- grid store lookups --------------------------------------------------
  // Index 1..999 of the registered grid with this identifier, 0 when absent.
  // With names_only false only records holding a data grid count.
  virtual int FindGrid(std::string_view identifier, bool names_only);
  // As FindGrid (names only); a missing grid is fatal (33).
  virtual int RequireGrid(std::string_view identifier);
  virtual int RequireOneOfGrids(std::string_view a, std::string_view b, std::string_view c);
  virtual int RequireOneOfFourGrids(std::string_view a, std::string_view b, std::string_view c,
                                    std::string_view d);
  // The first of identifiers present (names only); none: one FATAL listing
  // them all, 33. A single identifier is required as by RequireGrid.
  int RequireFirstGrid(std::span<const std::string_view> identifiers);

  // --- errors ---------------------------------------------------------------
  [[noreturn]] virtual void ThrowControlFileError(std::string_view what, std::string_view where);
  // A count of entries in a section that the rest of the control file
  // cannot hold (each entry takes at least one byte) is a FATAL naming the
  // section and the count, code 17: no table is sized by a typo.
  void CheckCountFitsFile(std::FILE* file, std::string_view section, std::string_view what,
                          long long count);
  [[noreturn]] virtual void ThrowWriteError(std::string_view file_name, int code);
  [[noreturn]] virtual void ThrowReadError(std::string_view file_name, int code);

  // --- control-file primitives (on core/ctlread.h) ---------------------------
  // Reads one value word and puts the rest of its line (at most 1199
  // characters kept, the rest of a longer line discarded) into line_buffer.
  // The format only documents the type: the destination's type decides. A
  // number must be the whole word and fit its type, a real number must be
  // finite; else a FATAL names control file, section, line and the text
  // read, code 17 (free text after the word stays free). The end of the
  // file is a control-file error (17). Returns the count (1).
  int ReadValue(std::FILE* file, const char* format, int* destination, const char* description,
                std::string& line_buffer);
  int ReadValue(std::FILE* file, const char* format, long* destination, const char* description,
                std::string& line_buffer);
  int ReadValue(std::FILE* file, const char* format, double* destination,
                const char* description, std::string& line_buffer);
  int ReadValue(std::FILE* file, const char* format, float* destination, const char* description,
                std::string& line_buffer);
  // "%s": one whitespace-delimited token of any length.
  int ReadValue(std::FILE* file, const char* format, std::string* destination,
                const char* description, std::string& line_buffer);
  // One value word as ReadValue reads it, leaving the rest of its line.
  void ReadValueWord(std::FILE* file, int* destination, const char* description);
  void ReadValueWord(std::FILE* file, long* destination, const char* description);
  void ReadValueWord(std::FILE* file, double* destination, const char* description);
  void ReadValueWord(std::FILE* file, std::string* destination, const char* description);
  // Two values of one type, each read as ReadValue reads one.
  int ReadTwoValues(std::FILE* file, const char* format, int* first, int* second,
                    const char* description, std::string& line_buffer);
  int ReadTwoValues(std::FILE* file, const char* format, long* first, long* second,
                    const char* description, std::string& line_buffer);
  int ReadTwoValues(std::FILE* file, const char* format, double* first, double* second,
                    const char* description, std::string& line_buffer);
  // --- positional lines ------------------------------------------------------------
  // Reads the next line that is not blank as one line of a positional
  // section: exactly the given values in their order, each a word of its
  // destination's kind, then nothing or free text (a description such as
  // "kelsqd, h"), which with free_text::kNoNumber must not begin with a
  // number. A value missing, a value too many, a word where a number is due,
  // a number where a name is due, a section line or the end of the file where
  // the line is due: a FATAL naming control file, line, section, the
  // description and the line's text, code 17. Afterwards LastValueOffset()
  // is the line's offset, so that messages about the values name the line.
  // Returns the free text (from its first word on).
  std::string ReadLineValues(std::FILE* file, const char* description,
                             std::initializer_list<line_value> values,
                             free_text rule = free_text::kNoNumber);
  // The same for a line of exactly values.size() numbers, e.g. a row of one
  // value per subbasin.
  std::string ReadNumberLine(std::FILE* file, const char* description, std::span<double> values,
                             free_text rule = free_text::kNoNumber);
  // A positional section ends here: the next line that is not blank is a
  // section line, or the file ends. Else a FATAL naming that line and the
  // section's last line (after: its description), code 17: a line repeated
  // or out of its place would otherwise shift nothing and pass unseen.
  void ExpectSectionEnd(std::FILE* file, const char* after);

  // --- parameter bounds --------------------------------------------------------------
  // A value of the line read last (LastValueOffset) outside bound logs a
  // FATAL naming control file, line, section, the value's name, the value
  // and the bound (with note appended, e.g. the physical reason) and returns
  // false; FailOnBadValues then ends the run. So a section's every bad value
  // is named before the run stops.
  bool CheckValueBound(double value, std::string_view name, const value_bound& bound,
                       std::string_view note = "");
  // Throws 17 when a CheckValueBound failed since the last call.
  void FailOnBadValues();

  // Rewinds the control file and positions it after the line whose first
  // token equals name (case-sensitive, brackets included). Absent: with fatal
  // set, code 17; else false (the file is left at its end).
  virtual bool FindSection(std::string_view name, bool fatal);
  // Where the last value word was read, for messages: "control file F, line
  // N, section S" (the end of the file for offset -1).
  std::string ControlFilePlace(long offset);
  // The control file's line of the last value read and its text, or the
  // section that was not found: the second entry of every control-file
  // error.
  std::string ControlFilePoint();
  // A value read and refused (out of its bounds, of the wrong kind for its
  // place): the "--> In ." echo with text and a FATAL "<place>: the
  // <description> \"<text>\" <why>", code 17.
  [[noreturn]] void RefuseValue(std::string_view text, const char* description,
                                const std::string& why, bool echo = true);
  // Byte offset of the last value word read (-1: none since the section).
  long LastValueOffset() const { return value_offset_; }
  // Points the next RefuseValue at a value read earlier.
  void RestoreValueOffset(long offset) { value_offset_ = offset; }
  const std::string& CurrentSection() const { return section_; }

  // --- statistics accumulator (headers of binary files) ----------------------
  virtual void ResetStatistics(double threshold);
  virtual void AddToStatistics(double value, double weight);
  virtual statistics_summary GetStatistics() const;

  // --- grid and stack files --------------------------------------------------
  // Reads the last level L and returns it; a new stack (rows 1..nrows,
  // columns 1..ncols, levels 0..L) is stored into target and owned by the
  // caller. The name gets the input directory. A file refused on the way
  // leaves target as it was: the reader frees what it made.
  virtual long ReadStack(std::string_view file_name, stack& target, bool whole_grid = true);
  // Reads a grid into target (allocated when allocate is set), checks it
  // against the model grid and fills nodata holes by fill_mode. A grid it
  // allocates is stored into target only when the whole file is read and
  // filled: a refusal frees it and leaves target as it was.
  virtual void ReadGrid(std::string_view file_name, grid& target, int fill_mode, bool allocate,
                        bool verbose, double fill_value, bool neighbour_fill,
                        bool whole_grid = true, int ignored = 0, int border_rows = 0);
  // Writes levels 0..last_level of every cell. The name gets the output
  // directory.
  virtual void WriteStack(std::string_view file_name, stack data, long last_level,
                          bool write_ascii, bool as_double);
  virtual void WriteGrid(std::string_view file_name, grid data, bool write_ascii, bool as_double,
                         int ignored = 0);
  // A state that a restarted run reads back (restart_state records, saved
  // grid-set rows), written so that it reads back to the last bit in the
  // run's format: ASCII values in their shortest round-trip text, binary
  // values as doubles whatever "WriteDoubleGrids" says.
  void WriteStateGrid(std::string_view file_name, grid data);
  void WriteStateStack(std::string_view file_name, stack data, long last_level);
  // Notes in the grid store that the restart state file_name (output
  // directory in front) holds this run's end state, for the record of the
  // storage content file.
  void NoteStateWritten(std::string_view file_name);
  // Sets every cell outside its row's catchment columns to nodata (in
  // place), then writes like WriteGrid.
  virtual void WriteGridClipped(std::string_view file_name, grid data, bool write_ascii,
                                bool as_double);

  // --- output by write code (gridout.cpp) --------------------------------------
  // Writes a registered stack under its file name by the current-output digit
  // of its writecode (1, 2 every step, 3 at the run end, 4, 5 at day ends;
  // 2 and 5 date-stamped, and once more plainly at the run end; a restart's
  // state of any code but 0 plainly at the run end too). Indices outside
  // 1..1000 return at once.
  virtual void WriteStackOutput(int index);
  // Called once per step after the step's values are final: accumulates the
  // sums, means, minima, maxima and vegetation-period aggregates of record
  // index and writes whatever its writecode asks for at this date (current
  // date of this object). own_region is kept for the call convention (one
  // instance: every catchment cell is own). With accumulate_only set the
  // aggregates are updated but nothing is written (a later call of the same
  // step writes). Indices outside 1..1000 and records without any output
  // code return at once.
  virtual void WriteGridOutput(int index, int own_region = 1, int accumulate_only = 0);

  // --- grid store records ----------------------------------------------------
  // Fills record index (1..999; 1000 = "no free record", fatal 12). Writecode
  // digits: current output c%10, sum/mean (c/10)%10, minimum/maximum
  // (c/100)%10 (1 min, 2 max, 3 both), vegetation period (c/1000)%10.
  // Current-output code 8 writes the grid at once under the output name +
  // ".filled" (when a data grid is given).
  virtual void RegisterGrid(int index, std::string_view file_name, grid data, stack layers,
                            int levels, std::string_view identifier, int writecode,
                            long first_row, long last_row);
  // Marks record index as a state that a restarted run reads back
  // (grid_record::restart_state). Indices without a record are ignored.
  void MarkRestartState(int index);
  // Frees what the store owns in record index and makes it a fresh, free
  // record. Indices outside 1..1000 are ignored.
  virtual void ReleaseGrid(int index);

  virtual double InterpolateLinear(double x1, double y1, double x2, double y2, double x);
  virtual void SetInitialised(int flag);
  // Base body: logs "DEBUG: deleting module <name>" and frees the text
  // buffers. Every override releases its own data first, then calls this.
  virtual void ReleaseModule();

  // --- non-virtual services ----------------------------------------------------
  // Replaces name by directory + name unless it begins with '/' or '~' or
  // directory is null.
  void PrefixDirectory(const char* directory, std::string& name) const;
  void SetGifGeoreference(grid mask, double x_origin, double y_origin, double cell_size);
  // Index-to-value mapping of GIF grids: 0 gives 0, an index up to threshold
  // f1·e^(x1·index), up to 250 f2·e^(x2·index), above 250 nodata.
  void SetGifMapping(double f1, double x1, int threshold, double f2, double x2);
  // Copies the source record's cells into destination on catchment cells
  // where the mask record's cell is above nodata.
  void CopyGridWhereValid(int source_index, int mask_index, void* region_split, grid destination);

  // Exchange hooks of the parallel-instance design: with one instance there is
  // nothing to exchange, so each returns at once.
  void DistributeGrid(int, grid) {}
  void GatherGrid(int) {}
  void SynchronizeProcesses() {}
  void DistributeStack(int) {}
  void ExchangeBorderRows(int, grid) {}
  void DistributeValue(int) {}
  void ExchangeCellValues(double*, int, int) {}
  void ExchangeLakeCells(int, int) {}

  // --- accessors ---------------------------------------------------------------
  int Initialised() const { return initialised_; }
  void SetModuleName(std::string_view name);  // kept to 100 characters
  const std::string& ControlFilePath() const { return control_path_; }
  std::FILE* ControlFile() const { return control_file_; }
  void SetControlFile(std::FILE* file) { control_file_ = file; }

  void SetGridMeasures(int ncols, int nrows, double xllcorner, double yllcorner,
                       double cellsize, double nodata_value);
  void SetOwnRows(int first_row, int last_row);
  int Ncols() const { return ncols_; }
  int Nrows() const { return nrows_; }
  int FirstRow() const { return first_row_; }
  int LastRow() const { return last_row_; }
  double Xllcorner() const { return xllcorner_; }
  double Yllcorner() const { return yllcorner_; }
  double Cellsize() const { return cellsize_; }
  double NodataValue() const { return nodata_value_; }

  void SetGridStore(grid_store* store) { store_ = store; }
  grid_store* GridStore() const { return store_; }
  // Null when the store has no such record; valid for 1..1000.
  grid_record* Record(int index) const;
  // The zone grid whose cells are this object's catchment (nodata outside):
  // grid store record 1 when in use, else null (every cell counts). A
  // sub-model answers with its own zone grid.
  virtual grid CatchmentZoneGrid() const;

  void SetColumnRanges(column_range* ranges) { column_ranges_ = ranges; }
  column_range* ColumnRanges() const { return column_ranges_; }
  void SetRelCellArea(grid rel_cell_area) { rel_cell_area_ = rel_cell_area; }
  grid RelCellArea() const { return rel_cell_area_; }

  void SetGridFormat(bool write_ascii, bool as_double) {
    write_ascii_grids_ = write_ascii;
    write_double_grids_ = as_double;
  }
  bool WriteAsciiGrids() const { return write_ascii_grids_; }
  bool WriteDoubleGrids() const { return write_double_grids_; }
  void SetDirectories(const char* input_directory, const char* output_directory) {
    input_directory_ = input_directory;
    output_directory_ = output_directory;
  }
  const char* InputDirectory() const { return input_directory_; }
  const char* OutputDirectory() const { return output_directory_; }

  void SetMinToIntEnd(double minutes) {
    min_to_int_end_ = minutes;
    min_to_int_end_hours_ = minutes / 60.0;
  }
  double MinToIntEnd() const { return min_to_int_end_; }

  void SetStartDate(const model_date& d) { start_date_ = d; }
  const model_date& StartDate() const { return start_date_; }
  const model_date& EndDate() const { return end_date_; }
  date_key EndDateKey() const { return end_key_; }
  void SetCurrentDate(const model_date& d) { current_date_ = d; }
  const model_date& CurrentDate() const { return current_date_; }
  // Set by the time loop in the last step it runs, also when the input data
  // end before the end date: the run-end outputs are written then.
  void SetLastPass(bool last_pass) { last_pass_ = last_pass; }
  bool LastPass() const { return last_pass_; }
  // The current step ends the run: its date_key reached the end date_key (an
  // end date that was never set counts as not reached), or the last pass.
  bool IsRunEnd() const {
    return last_pass_ || (end_key_ > 0 && MakeDateKey(current_date_) >= end_key_);
  }

  const binary_grid_header& LastFileHeader() const { return last_header_; }
  int ProcessNumber() const { return process_number_; }

 protected:
  // Keeps the run values every model object shares: output list,
  // min_to_int_end, progress interval, grid store, zone table, column ranges,
  // grid measures, own rows, end date and the land-use and soil tables
  // (defined with shared_run_values in teilmod.cpp).
  void StoreSharedRunValues(const shared_run_values& values);

  int initialised_ = 0;
  int output_list_count_ = 0;
  int* output_list_codes_ = nullptr;  // 1-based; element 0 holds the count

  double min_to_int_end_ = 0;        // minutes
  double min_to_int_end_hours_ = 0;  // hours

  std::string line_a_;  // work buffers of the control-file primitives
  std::string line_b_;
  std::string control_path_;          // compiled control file
  std::string section_;               // the section last looked for
  long value_offset_ = -1;            // offset of the last value word read
  int bad_values_ = 0;                // CheckValueBound failures not yet thrown
  bool section_missing_ = false;      // the section looked for is absent
  std::FILE* control_file_ = nullptr;  // opened and closed by derived classes

  running_statistics statistics_;

  // Model grid (from the zone grid) and the own row region (1..nrows).
  int ncols_ = 0;
  int nrows_ = 0;
  int first_row_ = 0;
  int last_row_ = 0;
  double xllcorner_ = 0;
  double yllcorner_ = 0;
  double cellsize_ = 0;
  double nodata_value_ = 0;

  grid rel_cell_area_ = nullptr;  // "RelCellArea" when it exists: weights of file statistics

  // GIF georeference and value mapping.
  double gif_x_origin_ = 0;
  double gif_y_origin_ = 0;
  double gif_cell_size_ = 0;
  grid gif_mask_ = nullptr;
  double gif_x1_ = 0;
  double gif_f1_ = 0;
  double gif_x2_ = 0;
  double gif_f2_ = 0;
  int gif_threshold_ = 0;

  binary_grid_header last_header_;  // of the last grid or stack file read or written

  zone_record* zone_table_ = nullptr;  // entries 0..number of zones
  int* zone_code_index_ = nullptr;     // position of each zone code
  zone_record* region_table_ = nullptr;
  int* region_code_index_ = nullptr;
  int region_count_ = 0;
  int largest_region_code_ = 0;
  column_range* column_ranges_ = nullptr;  // indexed by row 1..nrows
  int zone_count_ = 0;
  int largest_zone_code_ = 0;

  model_date current_date_;
  model_date start_date_;
  model_date end_date_;
  date_key end_key_ = 0;
  bool last_pass_ = false;  // the time loop's last step (see SetLastPass)

  multilayer_landuse_entry* multilayer_table_ = nullptr;  // may be null
  landuse_entry* landuse_table_ = nullptr;
  soil_entry* soil_table_ = nullptr;
  irrigation_entry* irrigation_table_ = nullptr;  // may be null

  bool write_ascii_grids_ = false;   // "WriteAsciiGrids": ASCII, else binary
  bool write_double_grids_ = false;  // "WriteDoubleGrids": 8-byte binary values
  const char* input_directory_ = nullptr;   // not owned
  const char* output_directory_ = nullptr;  // not owned

  grid_store* store_ = nullptr;

  grid mpi_regions_ = nullptr;  // "MPIRegions", "MPIHelper", looked up by the output by write code
  grid mpi_helper_ = nullptr;
  int process_number_ = 0;  // one instance: always 0
  int process_count_ = 1;
  int* region_cell_counts_ = nullptr;
  int* region_list_a_ = nullptr;
  int* region_list_b_ = nullptr;

  int response_units_ = 0;
  std::vector<hru_record*>* response_unit_list_ = nullptr;

  int progress_interval_ = 0;  // hours

 private:
  // Reads one word into destination: a number must be wholly a number of
  // its type (a FATAL naming file, section, line and the text, code 17).
  template <typename T>
  void ReadToken(std::FILE* file, T* destination, const char* description, bool echo = true);
  static std::string Trimmed(std::string_view text);
  template <typename T>
  int ReadOne(std::FILE* file, const char* format, T* destination, const char* description,
              std::string& line_buffer);
  template <typename T>
  int ReadTwo(std::FILE* file, const char* format, T* first, T* second,
              const char* description, std::string& line_buffer);
  // The FATAL of a positional line: the "--> In ." echo, then one entry
  // naming place, line text, description and why; code 17.
  [[noreturn]] void RefuseLine(const control_line& line, std::size_t word,
                               const char* description, const std::string& why);
  // Reads the next word line for description; a section line or the end of
  // the file is refused.
  void ReadDueLine(std::FILE* file, const char* description, control_line& line);
  // The words behind the values: nothing, or free text allowed by rule.
  void CheckFreeText(const control_line& line, std::size_t values, const char* description,
                     free_text rule);
  [[noreturn]] void RequireFailed(const std::string& list);
  std::FILE* OpenGridForReading(const std::string& name);
  std::string ZoneGridFileName() const;
  // The header a grid or stack file keeps, after its check against the
  // model grid: 24 when they differ, every measure named with its place,
  // the expected value and the file's. Grids compare the floors of the
  // corners and accept a smaller nodata (the kept header holds the floors);
  // stacks compare exactly. Single-width files are compared with the model's
  // measures rounded to float; binary files carry -9999 for the model's
  // nodata.
  binary_grid_header CheckGridMeasures(const std::string& name, const file_header_read& header,
                                       grid_file_format format);
  void FillHoles(const std::string& name, grid target, double file_nodata, int fill_mode,
                 double fill_value, bool neighbour_fill, bool verbose);
  void WriteGridFile(const std::string& file_name, grid data, bool write_ascii, bool as_double,
                     bool exact);
  void WriteAsciiGridData(const std::string& name, std::FILE* file, grid data, bool exact);
  void WriteStackFile(std::string_view file_name, stack data, long last_level, bool write_ascii,
                      bool as_double, bool exact);
  void WriteBinaryGridData(const std::string& name, std::FILE* file, grid data, bool as_double);
};

}  // namespace tavro
