// zonalstatistic: one statistics table file — per time step the areal mean of
// one variable in every zone (subbasin) of a zone table and over all zones,
// aggregated over N steps into one line, buffered in memory and appended to a
// tab-separated text file. The buffer holds the lines not yet written and
// grows with them; it is written when it reaches its budget of lines, on
// request (FlushLines: every day's end, the Ctrl-C menu, the run end) and at
// the release.
//
// statistics_registry: one record of the application's list of statistics
// tables (201 records, 200 used), through which the external coupling reads
// the current values of a table by its title.
//
// Inputs: a cell value per call of AddValue (or a whole grid through
// AddGrid), the cell's zone index, a weight and the relative cell area grid
// "RelCellArea" (dimensionless area factor). Output: the table file
//   line 1  "YY\tMM\tDD\tHH" + per zone column "\t\"<code>\"" + "\ttot_average"
//   line 2  "<name>_submodel:<module name>"
//   line 3  "--\t--\t--\t--" + per zone column "\t<area share %.7f>" + "\t1.0000"
//   then one line per completed interval: the date ("%2ld" fields, tab
//   separated) and the values with the table's precision.
// Values keep the unit of the variable; zone means are weighted by weight ×
// relative cell area.
//
// statcode = mode × 1000 + N: N steps per line; mode 1 total only (mean),
// 2 every zone and total (mean), 3 total only (sum), 4 every zone and total
// (sum), 5 the output-list zones and total (mean), 6 the same (sum), 7 and
// above total only (sum). A statcode below 1001 makes the table inactive:
// every operation then does nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/linebuf.h"
#include "core/memhandl.h"

namespace tavro {

class diagnostics_log;
struct zone_record;
struct column_range;

// One record of the statistics registry: ten 64-bit words. The pointers
// designate the live arrays of the registered table (indices 1..column_count),
// so values read through a record are always current; the date words and the
// column count are those of the moment of registration. A record is free
// while current_values is null.
struct statistics_registry {
  std::int64_t year = 0;  // date of the last completed line
  std::int64_t month = 0;
  std::int64_t day = 0;
  std::int64_t hour = 0;
  std::int64_t column_count = 0;         // value columns of a line, total included
  double* current_values = nullptr;      // values of the last completed line
  double* exchange_sums = nullptr;       // summed by the external coupling
  double* area_shares = nullptr;         // 1.0 for the total column
  char* title = nullptr;                 // "<name>_submodel:<module name>"
  std::int64_t* zone_codes = nullptr;    // 0 for the total column
  // 1: the last column is no zone's value (the total, or the spare of a
  // total-only table) and is not exchanged; 0: every column is a zone's
  // (the routing tables).
  std::int64_t total_column = 0;
};
static_assert(sizeof(statistics_registry) == 88,
              "a registry record is ten 64-bit words and the total-column flag");

// Records of the application's registry and the capacity callers pass (the
// last record always stays free).
inline constexpr int kStatisticsRegistryCapacity = 200;
inline constexpr int kStatisticsRegistryRecords = kStatisticsRegistryCapacity + 1;

// Budget of the buffered lines of one table, the most it holds before they
// are written: 32 bytes of date and 8 bytes per value column per line.
inline constexpr long kStatisticsBufferBytes = 2097152;
// Lines of a total-only table (modes 1 and 3): the budget at 48 bytes a line.
inline constexpr long kTotalOnlyLineCapacity = 43690;
// Precision from which values are written with "%.6g" instead of decimals.
inline constexpr int kSignificantDigitsPrecision = 99;

// Error codes of the table file.
inline constexpr int kStatisticsFileNotOpened = 15;
inline constexpr int kStatisticsFileNotClosed = 16;


// Area factor of a cell: its relative cell area, or 1 where there is no such
// grid, the cell lies outside it, or the grid holds nodata (not above
// rel_nodata) there.
inline double RelativeAreaFactor(grid rel_area, int rel_rows, int rel_cols, int row, int column,
                                 double rel_nodata) {
  if (rel_area && row >= 1 && column >= 1 && row <= rel_rows && column <= rel_cols) {
    const double r = rel_area[row][column];
    if (r > rel_nodata) return r;
  }
  return 1.0;
}

// The step sums of one zone after one more cell: weight sum, weighted value
// sum and area weight sum.
inline void AddCellToSums(double& weight_sum, double& value_sum, double& area_sum, double value,
                          double weight, double area_factor) {
  weight_sum += weight;
  area_sum += area_factor * weight;
  value_sum += value * area_factor * weight;
}

class zonalstatistic {
 public:
  // error is set to 0, or to 1 when construction fails (the caller throws it
  // as the run's error code). zone_table is the caller's own copy (entries
  // 0..zone_count); the object reuses three fields of each entry as its step
  // sums. file_name gets output_directory prefixed unless it begins with '/'
  // or '~' (FileName() gives the result). output_list_codes (indices
  // 1..length) must name zones in the table's order. A value equal to
  // value_nodata never counts: a nodata cell enters no mean.
  zonalstatistic(int& error, diagnostics_log* diag, grid rel_cell_area, int rel_rows, int rel_cols,
                 zone_record* zone_table, int zone_count, int statcode, int precision,
                 const std::string& file_name, const char* output_directory,
                 int output_list_length, const int* output_list_codes,
                 double value_nodata = -9999.0);
  // Frees the buffers without writing them: owners call Release first.
  virtual ~zonalstatistic();

  zonalstatistic(const zonalstatistic&) = delete;
  zonalstatistic& operator=(const zonalstatistic&) = delete;

  // Opens the file with a C file mode; failure: FATAL and code 15.
  virtual void OpenFile(const char* mode);
  // Closes it; failure (including a failed write before): FATAL and code 16.
  virtual void CloseFile();
  // Appends the buffered lines to the file and empties the buffer. The
  // lines are taken out of the buffer first: a failed write (its code
  // thrown, or recorded by an open output_failure_scope) never appends
  // them twice.
  virtual void FlushLines();
  // Adds one cell's value to zone zone_index for the current step.
  virtual void AddValue(int row, int column, int zone_index, double value, double weight);
  // Starts a step: counts it and zeroes the step sums.
  virtual void BeginStep();
  // Ends a step; completes a line after every N steps. Note the date order.
  virtual void EndStep(long year, long month, long day, long hour);
  // Creates the file, writes the three header lines and registers the table
  // in the first free record below capacity. Returns that record's index, or
  // -1 when nothing was registered (inactive table or full registry).
  virtual int WriteHeader(const std::string& name, const std::string& module_name,
                          statistics_registry* registry, int capacity);
  // Writes what is buffered and frees every buffer; the object is inactive
  // afterwards.
  virtual void Release();

  // Adds every catchment cell of values (rows first_row..last_row, columns of
  // each row's catchment range) whose zone grid value is not zone_nodata, to
  // the zone code_index[(int) zone value], with the given weight — the same
  // sums as AddValue cell by cell. With a regions grid only the cells of
  // own_region count. Runs over fixed bands of rows with one set of partial
  // sums per band, merged in band order, so the sums are the same for any
  // number of threads.
  void AddGrid(grid values, grid zone_grid, double zone_nodata, const int* code_index,
               const column_range* ranges, int first_row, int last_row, double weight = 1.0,
               grid regions = nullptr, double own_region = 0);

  // --- read access ---------------------------------------------------------------
  bool Active() const { return mode_ > 0; }
  int Initialised() const { return initialised_; }
  int Mode() const { return mode_; }
  int StepsPerLine() const { return steps_per_line_; }
  int Precision() const { return precision_; }
  int ZoneCount() const { return zone_count_; }
  int OutputListLength() const { return output_list_length_; }
  const std::string& FileName() const { return file_name_; }
  std::uint64_t LineCapacity() const { return static_cast<std::uint64_t>(lines_.Capacity()); }
  std::uint64_t LinesBuffered() const { return static_cast<std::uint64_t>(lines_.Count()); }
  // Bytes the line buffer takes now: it grows with the lines not yet written.
  std::size_t BufferBytes() const { return lines_.HeldBytes(); }
  const statistics_registry& Descriptor() const { return descriptor_; }

 protected:
  bool MeanMode() const { return mode_ == 1 || mode_ == 2 || mode_ == 5; }
  bool AllZonesMode() const { return mode_ == 2 || mode_ == 4; }
  bool ListedZonesMode() const { return mode_ == 5 || mode_ == 6; }
  // Number of zone columns of a line and the zone index of zone column k.
  int ZoneColumns() const;
  int ZoneOfColumn(int k) const;
  void FreeBuffers();
  // Starts a completed line with its date (also the descriptor's) and returns
  // its values, indices 1..columns; the values-in-line count starts at 0.
  double* BeginLine(long year, long month, long day, long hour);
  // Writes the three header lines into the open file (zone codes, the title
  // "<name>_submodel:<module_name>", area shares; a total column "tot_average"
  // with share 1.0000 when with_total), fills the title, codes and shares of
  // the registry descriptor and clears its current values and sums. share
  // gives the area share of a zone index.
  void WriteHeaderLines(const std::string& name, const std::string& module_name, bool with_total,
                        const std::function<double(int)>& share);

  int initialised_ = 0;
  diagnostics_log* diag_ = nullptr;  // not owned
  zone_record* zone_table_ = nullptr;  // the caller's copy, entries 0..zone_count

  // Buffered lines: the date of the step that completed each and its values
  // (indices 1..column count; 0 unused).
  line_buffer lines_;
  statistics_registry descriptor_;
  std::vector<double> current_values_;  // 1..columns
  std::vector<double> exchange_sums_;
  std::vector<double> area_shares_;
  std::vector<char> title_;  // 1200 bytes
  std::vector<std::int64_t> zone_codes_;

  std::uint64_t values_in_line_ = 0;
  std::int64_t columns_ = 0;  // value columns of a line (total included)

  grid rel_cell_area_ = nullptr;  // "RelCellArea" or none; not owned
  int rel_rows_ = 0;
  int rel_cols_ = 0;
  double rel_nodata_ = -9999.0;
  double value_nodata_ = -9999.0;

  int zone_count_ = 0;
  int precision_ = 0;
  int mode_ = -1;  // -1 while inactive
  int steps_per_line_ = 0;  // N

  int output_list_length_ = 0;
  const int* output_list_codes_ = nullptr;  // 1..length, the caller's
  std::vector<int> output_list_map_;        // 1..length: zone index of each listed code

  std::string file_name_;
  std::FILE* file_ = nullptr;

  int step_counter_ = 0;  // steps since the last completed line

  // Sums of the interval so far, entries 0..zone count (only when N > 1).
  std::vector<double> interval_weights_;
  std::vector<double> interval_values_;
  std::vector<double> interval_areas_;

  // Partial sums of AddGrid: one padded set per row band.
  std::vector<double> band_sums_;
};

}  // namespace tavro
