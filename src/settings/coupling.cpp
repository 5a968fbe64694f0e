// External coupling of the settings object (see coupling.h): the section,
// the binding of names, reading the partner's grids and writing the
// exchange outputs.
#include "settings/coupling.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sstream>

#include "core/ctlread.h"
#include "core/ctrlc.h"
#include "core/diaglog.h"
#include "core/errcodes.h"
#include "core/gridfile.h"
#include "core/gridnames.h"
#include "core/gridstore.h"
#include "core/rowloop.h"
#include "settings/defltuzr.h"

namespace tavro {

namespace {

constexpr const char* kReasonText =
    "\npossible reason: parameter missing or a linefeed \nbefore the end of the parameter block";
constexpr const char* kErrorHead = "FATAL: -----------------error------------\n";
// Longest title text that StatisticsFileText puts in the header line; a title of exactly 100
// characters is still written whole.
constexpr std::size_t kTitleChars = 100;

// A text shorter than head compares unequal, so "Sum" does not start with "SumTotal", and an empty
// text gives false.
bool StartsWith(const std::string& text, const char* head) {
  return text.compare(0, std::strlen(head), head) == 0;
}

void SkipRestOfLine(std::FILE* file) {
  std::string rest;
  ReadRestOfLine(file, rest, 0);
}

// One word of an entry (any length); false at the end of the file.
bool ReadWord(std::FILE* file, std::string& word) {
  word = ReadControlWord(file);
  return !word.empty();
}

// Keeps the closing slash, so that Directory(name) + BaseName(name) gives name back:
// "out/rain.asc" splits into "out/" and "rain.asc". A name without a slash has an empty directory.
std::string Directory(const std::string& name) {
  const std::size_t slash = name.find_last_of("/\\");
  return slash == std::string::npos ? "" : name.substr(0, slash + 1);
}

std::string BaseName(const std::string& name) {
  const std::size_t slash = name.find_last_of("/\\");
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// The format must use %ld conversions only. A format with fewer than three leaves the surplus
// arguments unused, which printf allows. Text beyond 63 characters is cut.
std::string Formatted(const char* format, long a, long b = 0, long c = 0) {
  char text[64];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

}  // namespace

// --- kernels ------------------------------------------------------------------------

bool IsSumCode(const std::string& code) { return code == "Sum"; }
bool IsMeanCode(const std::string& code) { return code == "Mean"; }
// A prefix test, so plain "SumTotal" is a running total too; it just writes no end-of-period
// files.
bool IsSumTotalCode(const std::string& code) { return StartsWith(code, "SumTotal"); }
bool WritesEndOfDay(const std::string& code) { return StartsWith(code, "SumTotal_D"); }
// Complete codes are compared, not single letters, so their order counts: "SumTotal_MY" writes
// month and year files, "SumTotal_YM" neither. It is still a running total through the prefix test
// above.
bool WritesEndOfMonth(const std::string& code) {
  return code == "SumTotal_M" || code == "SumTotal_MY" || code == "SumTotal_DM" ||
         code == "SumTotal_DMY";
}
bool WritesEndOfYear(const std::string& code) {
  return code == "SumTotal_Y" || code == "SumTotal_MY" || code == "SumTotal_DMY";
}

// Each code compares one field of the date. With 'D', a step on day 5 begins an interval when last
// holds day 4, while a move from hour 3 to hour 4 of the same day does not.
bool ExchangeIntervalBegins(char code, const model_date& step, const model_date& last) {
  switch (code) {
    case 'I': return true;
    case 'H': return step.hour != last.hour;
    case 'D': return step.day != last.day;
    case 'M': return step.month != last.month;
    case 'Y': return step.year != last.year;
    default: return false;
  }
}

// An interval ends where the next step would begin a new one, so next has to be the date of the
// step to come, not of the one just computed. With 'D', last on day 4 and next on day 5, the
// current step is the interval's last. When done is set the interval closes whatever its code.
bool ExchangeIntervalEnds(char code, bool done, const model_date& next, const model_date& last) {
  if (code == 'I' || done) return true;
  return code != 'I' && ExchangeIntervalBegins(code, next, last);
}

// The period text goes before the file name, not before the path, so the file stays in its
// directory: "out/rain.asc" on 5 March 2010 gives "out/SumTotal_EndOf_Day_2010_03_05_rain.asc".
std::string EndOfDayName(const std::string& external_name, long year, long month, long day) {
  return Directory(external_name) +
         Formatted("SumTotal_EndOf_Day_%.04ld_%.02ld_%.02ld_", year, month, day) +
         BaseName(external_name);
}

std::string EndOfMonthName(const std::string& external_name, long year, long month) {
  return Directory(external_name) + Formatted("SumTotal_EndOf_Month_%.04ld_%.02ld_", year, month) +
         BaseName(external_name);
}

std::string EndOfYearName(const std::string& external_name, long year) {
  return Directory(external_name) + Formatted("SumTotal_EndOf_Year_%.04ld_", year) +
         BaseName(external_name);
}

// Columns count from 1 and the total column is taken to be the last: 6 columns with a total give
// 5, read as 1..5. An empty record gives 0, so the callers' loops and vector sizes never see a
// negative count.
int ExchangedColumns(const statistics_registry& record) {
  const std::int64_t columns = record.column_count - (record.total_column ? 1 : 0);
  return columns > 0 ? static_cast<int>(columns) : 0;
}

// codes and values run in parallel; codes must hold at least as many entries as values.
std::string StatisticsFileText(const std::string& title, int zone_count,
                               const std::vector<std::int64_t>& codes,
                               const std::vector<double>& values) {
  // The stream's default format keeps six significant digits, so 1234567.8 is written as
  // 1.23457e+06.
  std::ostringstream out;
  if (title.size() > kTitleChars)
    out << title.substr(0, kTitleChars) << "...; " << zone_count << " Gebiete\n";
  else
    out << title << "; " << zone_count << " zones\n";
  for (std::size_t m = 0; m < values.size(); ++m) out << codes[m] << "\t" << values[m] << "\n";
  return out.str();
}

// --- the section ----------------------------------------------------------------------

void defaultini::GetCouplingParameters() {
  OpenControlFile("error opening ");  // stays open until the last step
  if (!FindSection("[ExternalCoupling]", false)) return;  // coupling stays off
  coupling_settings& c = coupling_;
  ReadValue(control_file_, "%d", &c.mode, "Coupling mode ", line_a_);
  // The remaining parameters are not read with mode 0, so the lists stay empty and
  // LinkExternalNames returns at once.
  if (c.mode == 0) return;
  ReadValue(control_file_, "%s", &c.semaphore, "name of the semaphore file ", line_a_);
  ReadValue(control_file_, "%ld", &c.scan_wait_ticks,
            "wait interval for scanning for external grids ", line_a_);
  // The first character of its line, no blanks before it.
  const int code = std::fgetc(control_file_);
  // strchr also finds the terminating zero of its string, so a zero byte in the file has to be
  // refused separately. Lower-case letters, a leading blank and an empty line are errors as well.
  if (code == EOF || !std::strchr("IHDMY", code) || code == '\0') {
    *diag_ << kErrorHead
           << "error reading Coupling Mode (I, H, D, M or Y) for external gw table grid "
           << "defaults" << kReasonText << kEndEntry;
    throw kCouplingSectionError;
  }
  // Only the code character has been taken so far; the rest of its line must go before the next
  // parameter is read.
  c.interval = static_cast<char>(code);
  if (code != '\n') SkipRestOfLine(control_file_);
  ReadValue(control_file_, "%d", &c.external_step, "the external model's timestep in minutes ",
            line_a_);
  ReadCouplingLists();
  ReadValue(control_file_, "%s", &c.inform_name,
            "semaphore file name for informing the external model ", line_a_);
  ReadValue(control_file_, "%s", &c.inform_content,
            "semaphore Content for informing the external model ", line_a_);
}

// Reads the three lists in their fixed order, each a count followed by that many entries, and
// appends them to the settings. It must be called right after the external time step has been read
// and leaves the file at the inform semaphore's name. A count of 0 or less gives an empty list.
void defaultini::ReadCouplingLists() {
  coupling_settings& c = coupling_;
  const auto fail = [&](const char* what) {
    *diag_ << kErrorHead << what << "defaults" << kReasonText << kEndEntry;
    throw kCouplingSectionError;
  };
  int count = 0;
  ReadValue(control_file_, "%d", &count, "number external grids (to read)", line_a_);
  for (int i = 0; i < count; ++i) {
    coupling_read_grid g;
    std::string fill, rename;
    long long fill_code = 0, rename_code = 0;
    // Reading stops at the first missing word and the later ones stay empty, so the message below
    // shows how far the entry got. The two codes are read as words first, so that text which is no
    // whole number can be quoted there.
    if (!ReadWord(control_file_, g.external_name) || !ReadWord(control_file_, g.internal_name) ||
        !ReadWord(control_file_, fill) || !ReadWord(control_file_, rename) ||
        ParseWholeInteger(fill, INT_MIN, INT_MAX, fill_code) != number_fault::kNone ||
        ParseWholeInteger(rename, INT_MIN, INT_MAX, rename_code) != number_fault::kNone) {
      const long line = ControlLineAt(control_file_, std::ftell(control_file_));
      *diag_ << kErrorHead << "error reading external (read) grid name/entity/fill code/rename code "
             << "defaults" << kReasonText << kEndEntry;
      *diag_ << "FATAL: " << ControlLineName(control_path_, line)
             << ", section [ExternalCoupling]: external (read) grid " << i + 1 << ": \""
             << g.external_name << " " << g.internal_name << " " << fill << " " << rename << "\""
             << kEndEntry;
      throw kCouplingSectionError;
    }
    g.fill_code = static_cast<int>(fill_code);
    g.rename_code = static_cast<int>(rename_code);
    c.reads.push_back(g);
  }
  // Entries are read word by word, which leaves the file behind the last word of the last entry.
  // Without an entry nothing of the next line has been touched, and skipping would lose the next
  // list's count.
  if (count > 0) SkipRestOfLine(control_file_);
  ReadValue(control_file_, "%d", &count, "number external grids (to write)", line_a_);
  for (int i = 0; i < count; ++i) {
    coupling_write_grid g;
    if (!ReadWord(control_file_, g.external_name) || !ReadWord(control_file_, g.internal_name) ||
        !ReadWord(control_file_, g.code))
      fail("error reading external (write) grid name/entity/Writecode");
    // The known codes are much shorter than 49 characters and are told apart by their beginning or
    // as a whole, so the cut changes no code's meaning.
    if (g.code.size() > 49) g.code.resize(49);
    c.writes.push_back(g);
  }
  if (count > 0) SkipRestOfLine(control_file_);
  ReadValue(control_file_, "%d", &count, "number external Stats (to write)", line_a_);
  for (int i = 0; i < count; ++i) {
    coupling_statistic s;
    if (!ReadWord(control_file_, s.external_name) || !ReadWord(control_file_, s.name) ||
        !ReadWord(control_file_, s.code))
      fail("error reading external (write) Statfile name/entity/writecode");
    c.statistics.push_back(s);
  }
  if (count > 0) SkipRestOfLine(control_file_);
}

// Needs no test of the mode: with coupling off the list is empty and the answer is false.
bool defaultini::HasExternalGWTable() const {
  for (const coupling_read_grid& g : coupling_.reads)
    if (g.internal_name == kGridGWTableExtern) return true;
  return false;
}

// --- binding ------------------------------------------------------------------------------

void defaultini::LinkExternalNames(statistics_registry* registry, int capacity) {
  if (coupling_.mode == 0) return;
  const auto quoted = [](const std::string& name) { return "\"" + name + "\""; };
  for (coupling_read_grid& g : coupling_.reads) {
    const int index = store_ ? store_->Find(g.internal_name, false) : 0;
    if (index <= 0) {
      *diag_ << kErrorHead << "error looking for internal grid to read from " << g.external_name
             << ", with internal name " << quoted(g.internal_name)
             << "\npossible reason: internal name of the grid is wrong (case sensitive!)"
             << kEndEntry;
      throw kReadGridNotFound;
    }
    // The pointer is taken as it is now; the store's grid must keep this memory as long as the
    // coupling is used.
    g.bound = (*store_)[index].data;
  }
  for (coupling_write_grid& g : coupling_.writes) {
    const int index = store_ ? store_->Find(g.internal_name, false) : 0;
    if (index <= 0) {
      *diag_ << kErrorHead << "error looking for internal grid to write to " << g.external_name
             << " with internal name " << quoted(g.internal_name)
             << "\npossible reason: internal name of the grid is wrong (case sensitive!)"
             << kEndEntry;
      throw kWriteGridNotFound;
    }
    g.bound = (*store_)[index].data;
    // Other codes get no accumulation grid, and the null pointer later tells WriteExternalOutputs
    // to write the bound grid itself.
    if (IsSumCode(g.code) || IsMeanCode(g.code) || IsSumTotalCode(g.code)) {
      g.accumulated = matrix(1, nrows_, 1, ncols_, 0);
      // Factor 0 without a current grid sets the catchment to 0 and all other cells to nodata, the
      // state in which every sum starts.
      AddOnCatchment(g.accumulated, nullptr, 0.0);
    }
  }
  for (coupling_statistic& s : coupling_.statistics) {
    bool found = false;
    // The registry ends at capacity or at the first record without values. A null registry skips
    // the loop and is reported as a name not found.
    for (int i = 0; registry && i < capacity && registry[i].current_values; ++i) {
      std::string title = registry[i].title ? registry[i].title : "";
      // Names in the control file are single words, so the title's blanks are compared as
      // underscores: "observed_Runoff" finds the title "observed Runoff in mm". Part of a title is
      // enough, and the first record that matches is used.
      for (char& ch : title)
        if (ch == ' ') ch = '_';
      if (title.find(s.name) == std::string::npos) continue;
      // The copy holds the registry's array pointers, so later steps see the current values
      // through it, but the column count stays as it is now.
      s.record = registry[i];
      found = true;
      break;
    }
    if (!found) {
      *diag_ << kErrorHead << "error looking for zonal statistic with internal name "
             << quoted(s.name)
             << "\npossible reason: name of the statistic entity is wrong (case sensitive!)"
             << kEndEntry;
      throw kStatisticNotFound;
    }
  }
}

// --- per step ---------------------------------------------------------------------------------

void defaultini::ReadExternalGrids(long year, long month, long day, long hour) {
  for (coupling_read_grid& g : coupling_.reads) {
    try {
      ReadGrid(g.external_name, g.bound, g.fill_code, false, true, 0.0, true);
    } catch (int) {
      throw;  // the grid reader's own codes
    } catch (...) {
      *diag_ << "FATAL: error reading external grid " << g.external_name << kEndEntry;
      throw kExternalGridError;
    }
    InstallCtrlCHandler();
    // The file that was read: the name with the input directory.
    std::string path = g.external_name;
    PrefixDirectory(input_directory_, path);
    if (g.rename_code == 1) {
      char suffix[128];
      // Hour 7 of 5 March 2010 gives "_2010_03_05_07_" and the processor clock, which helps to
      // keep names apart when the same model hour is read more than once.
      std::snprintf(suffix, sizeof suffix, "_%.4ld_%.2ld_%.2ld_%.2ld_%ld", year, month, day, hour,
                    static_cast<long>(std::clock()));
      const std::string moved = path + suffix;
      if (std::rename(path.c_str(), moved.c_str()) != 0) {
        *diag_ << "FATAL: error renaming external grid " << path << " nach " << moved
               << kEndEntry;
        throw kExternalFileMoveError;
      }
    } else if (g.rename_code == 0 && std::remove(path.c_str()) != 0) {
      *diag_ << "FATAL: error deleting external grid " << path << kEndEntry;
      throw kExternalFileMoveError;
    }
  }
  // The semaphore goes last, when all grids are in memory. One left behind would pass for a new
  // signal at the next wait, so failing to delete it is fatal.
  if (std::remove(coupling_.semaphore.c_str()) != 0) {
    *diag_ << "FATAL: error deleting semaphore file " << coupling_.semaphore << kEndEntry;
    throw kExternalGridError;
  }
}

// Sets target to factor * target + current: factor 1 adds a step, factor 0 with a null current
// clears the sum. Cells outside the catchment get nodata each time, and without a zone grid every
// cell does. Each row writes its own cells only, so rows do not depend on one another.
void defaultini::AddOnCatchment(grid target, grid current, double factor) {
  const double nodata = nodata_value_;
  ForEachRow(1, nrows_, ncols_, [&](int r) {
    for (int c = 1; c <= ncols_; ++c) {
      if (!zone_grid_ || zone_grid_[r][c] == nodata)
        target[r][c] = nodata;
      else
        target[r][c] = factor * target[r][c] + (current ? current[r][c] : 0.0);
    }
  });
}

// Every accumulated quantity grows every step, running totals included, so
// that a total over a day of hourly steps holds all of its hours.
void defaultini::AccumulateExternalOutputs() {
  // Meant for steps that do not end an interval. The ending step goes to WriteExternalOutputs
  // instead, which adds that step itself; calling both for one step would count it twice.
  for (coupling_write_grid& g : coupling_.writes)
    if (g.accumulated) AddOnCatchment(g.accumulated, g.bound, 1.0);
  for (coupling_statistic& s : coupling_.statistics) {
    if (!(IsSumCode(s.code) || IsMeanCode(s.code) || IsSumTotalCode(s.code))) continue;
    const statistics_registry& r = s.record;
    for (int m = 1; m <= ExchangedColumns(r); ++m) r.exchange_sums[m] += r.current_values[m];
  }
  ++coupling_.steps_in_interval;
}

// Takes the place of AccumulateExternalOutputs on the interval's last step: adds the step, writes
// all outputs and starts the next interval. The date comes as day, month, year, while the file
// name functions take year, month, day.
void defaultini::WriteExternalOutputs(long day, long month, long year, bool day_end,
                                      bool month_end, bool year_end) {
  // Counts this step too: a day of hourly steps has 23 accumulated before and divides its means by
  // 24.
  const int steps = ++coupling_.steps_in_interval;
  for (coupling_write_grid& g : coupling_.writes) {
    if (!g.accumulated) {
      WriteGrid(g.external_name, g.bound, write_ascii_grids_, write_double_grids_);
      continue;
    }
    AddOnCatchment(g.accumulated, g.bound, 1.0);
    if (IsMeanCode(g.code)) {
      // The mean goes to a grid of its own because nodata must not be divided: -9999 over 24 steps
      // would become about -417 and pass for a value.
      grid mean = matrix(1, nrows_, 1, ncols_, 0);
      for (int r = 1; r <= nrows_; ++r)
        for (int c = 1; c <= ncols_; ++c)
          mean[r][c] = g.accumulated[r][c] == nodata_value_ ? nodata_value_
                                                            : g.accumulated[r][c] / steps;
      WriteGrid(g.external_name, mean, write_ascii_grids_, write_double_grids_);
      FreeMatrix(mean, 1, nrows_, 1, ncols_);
    } else {
      WriteGrid(g.external_name, g.accumulated, write_ascii_grids_, write_double_grids_);
    }
    // These files repeat the running total under a dated name, beside the file that each exchange
    // writes. They appear only when the period's end falls on an exchange.
    if (day_end && WritesEndOfDay(g.code))
      WriteGrid(EndOfDayName(g.external_name, year, month, day), g.accumulated,
                write_ascii_grids_, write_double_grids_);
    if (month_end && WritesEndOfMonth(g.code))
      WriteGrid(EndOfMonthName(g.external_name, year, month), g.accumulated, write_ascii_grids_,
                write_double_grids_);
    if (year_end && WritesEndOfYear(g.code))
      WriteGrid(EndOfYearName(g.external_name, year), g.accumulated, write_ascii_grids_,
                write_double_grids_);
    // Must follow the writing. Running totals are not cleared here and go on growing over the
    // intervals.
    if (!IsSumTotalCode(g.code)) AddOnCatchment(g.accumulated, nullptr, 0.0);  // next interval
  }

  for (coupling_statistic& s : coupling_.statistics) {
    const statistics_registry& r = s.record;
    const int columns = ExchangedColumns(r);
    std::vector<std::int64_t> codes(static_cast<std::size_t>(columns));
    std::vector<double> values(static_cast<std::size_t>(columns));
    for (int m = 1; m <= columns; ++m) {
      double value = r.current_values[m];
      if (IsSumCode(s.code) || IsMeanCode(s.code)) {
        // With 6 in the sums and 2 in the current step, Sum gives 8 and, over 4 steps, Mean gives
        // 2; the sum then restarts at 0.
        value = r.exchange_sums[m] + r.current_values[m];
        if (IsMeanCode(s.code)) value /= steps;
        r.exchange_sums[m] = 0;
      } else if (IsSumTotalCode(s.code)) {
        // The sum is updated first and value takes the result, so the running total written
        // includes this step and is kept for the next.
        value = r.exchange_sums[m] += r.current_values[m];
      }
      // Record columns count from 1, the vectors from 0.
      codes[static_cast<std::size_t>(m - 1)] = r.zone_codes[m];
      values[static_cast<std::size_t>(m - 1)] = value;
    }
    // Written where the exchanged grids and every other statistics file go.
    std::string path = s.external_name;
    PrefixDirectory(output_directory_, path);
    open_file out(OpenOutputFile(path, "w", diag_, "write error " + path + " ! (18)"));
    if (!out) throw kErrWriteFailed;
    const std::string text = StatisticsFileText(r.title ? r.title : "", zone_count_, codes, values);
    // The file is closed explicitly because buffered text may reach the disk only then, and a full
    // disk would otherwise go unnoticed.
    if (std::fputs(text.c_str(), out.get()) < 0 || !out.Close()) ThrowWriteError(path, kErrWriteFailed);
  }
  coupling_.steps_in_interval = 0;
}

// Frees only the accumulation grids, which LinkExternalNames allocated; bound grids and statistics
// arrays belong to others. The grid size must still be the one used there. The reset settings hold
// no pointers, so a second call does nothing.
void defaultini::FreeCoupling() {
  for (coupling_write_grid& g : coupling_.writes)
    if (g.accumulated) FreeMatrix(g.accumulated, 1, nrows_, 1, ncols_);
  coupling_ = coupling_settings{};
}

}  // namespace tavro
