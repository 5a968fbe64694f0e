// External coupling: the exchange with a partner model through grid files
// and semaphore files, section "[ExternalCoupling]" of the control file.
//
// At the start of an exchange interval the model waits for the partner's
// semaphore file, reads the partner's grids into grids of the grid store and
// disposes of those files (moved to a dated name, deleted or left) and of the
// semaphore; at the end of the interval it writes chosen grids and zonal
// statistics (current values, sums or means over the interval, running
// totals) and announces itself with a semaphore file of its own. The
// settings object (defaultini, coupling.cpp) reads the section and moves the
// data; the application waits and writes the semaphore.
//
// Section, one parameter per line (value first, free text after it):
//   1                 coupling mode (0 off, 1 on)
//   partner.sem       semaphore file of the partner
//   100               processor-clock ticks between two looks for it
//   D                 exchange interval: I every step, H, D, M, Y
//   60                the partner's time step in minutes
//   1                 grids to read: external file, internal name, fill code,
//   gw.asc GWTableExtern 0 1       rename code (1 dated name, 0 delete)
//   1                 grids to write: external file, internal name, code
//   rain.asc precipitation Mean    (Sum, Mean, SumTotal[_D|_M|_Y|_DM|_MY|_DMY])
//   1                 statistics to write: file, statistic name, code
//   q.txt observed_Runoff Sum
//   tavro.sem         inform semaphore the model writes
//   ready             its content (one word)
// Units: grids keep the units of their internal grids; a Mean divides the
// interval's sum by its number of steps.
// Files: the partner's grids are read from (and moved or deleted in) the
// input directory, the exchanged grids and statistics files are written
// below the output directory; both semaphore files are used as named. An
// interval ended by the end of a pass is over: the next pass waits again.
#pragma once

#include <string>
#include <vector>

#include "core/memhandl.h"
#include "core/modelobj.h"
#include "core/zonestat.h"

namespace tavro {

// Error codes of the coupling.
inline constexpr int kCouplingSectionError = 10;
inline constexpr int kExternalGridError = 1001;
inline constexpr int kExternalFileMoveError = 1002;
inline constexpr int kReadGridNotFound = 1003;
inline constexpr int kWriteGridNotFound = 1004;
inline constexpr int kStatisticNotFound = 1005;

// The file the model's own semaphore is written to before it is moved to
// the inform name, so that the partner never sees a half-written file.
inline constexpr const char* kTemporarySemaphore = "Tavro_temporary_semaphore.file";

struct coupling_read_grid {
  std::string external_name;
  std::string internal_name;
  int fill_code = 0;
  int rename_code = 0;  // 1 dated name, 0 delete, else left in place
  grid bound = nullptr;
};

struct coupling_write_grid {
  std::string external_name;
  std::string internal_name;
  std::string code;
  grid bound = nullptr;
  grid accumulated = nullptr;  // Sum, Mean and SumTotal*: rows 1..nrows
};

struct coupling_statistic {
  std::string external_name;
  std::string name;
  std::string code;
  statistics_registry record;  // copy of the matched registry record
};

struct coupling_settings {
  int mode = 0;  // 1 on
  std::string semaphore;
  long scan_wait_ticks = 100;
  char interval = 'I';
  int external_step = 0;  // minutes
  std::vector<coupling_read_grid> reads;
  std::vector<coupling_write_grid> writes;
  std::vector<coupling_statistic> statistics;
  int steps_in_interval = 0;
  std::string inform_name;
  std::string inform_content;
};

// --- kernels --------------------------------------------------------------------
// The kind of a write code.
bool IsSumCode(const std::string& code);       // exactly "Sum"
bool IsMeanCode(const std::string& code);      // exactly "Mean"
bool IsSumTotalCode(const std::string& code);  // begins with "SumTotal"
// End-of-period files of a SumTotal code: the letters after "SumTotal_".
bool WritesEndOfDay(const std::string& code);    // SumTotal_D...
bool WritesEndOfMonth(const std::string& code);  // SumTotal_M, _MY, _DM, _DMY
bool WritesEndOfYear(const std::string& code);   // SumTotal_Y, _MY, _DMY

// The step's date begins an exchange interval (the last coupling date holds
// -1 before the first wait, so the first step always begins one).
bool ExchangeIntervalBegins(char code, const model_date& step, const model_date& last);
// The step before next ended an interval that began at last.
bool ExchangeIntervalEnds(char code, bool done, const model_date& next, const model_date& last);

// "<dir>SumTotal_EndOf_Day_YYYY_MM_DD_<base>" and its month and year forms,
// dir being external_name up to its last '/' or '\'.
std::string EndOfDayName(const std::string& external_name, long year, long month, long day);
std::string EndOfMonthName(const std::string& external_name, long year, long month);
std::string EndOfYearName(const std::string& external_name, long year);

// The columns of a registry record that hold exchanged values: all of them,
// less the total column where the record has one.
int ExchangedColumns(const statistics_registry& record);

// The statistics file of one exchange: the header line and one line per
// exchanged column, "<zone code>\t<value>".
std::string StatisticsFileText(const std::string& title, int zone_count,
                               const std::vector<std::int64_t>& codes,
                               const std::vector<double>& values);

}  // namespace tavro
