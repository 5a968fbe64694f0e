// Output by write code: WriteGridOutput and WriteStackOutput of modelobject,
// and the kernels of gridout.h.
//
// Input:  a grid store record (data grid or stack, writecode digits, file and
//         output names, accumulators), the object's current model_date, its
//         end date_key and last-pass flag, the zone grid (record 1) and, when
//         it exists, "MPIRegions".
// Output: current-value grids and stacks (plain, date-stamped, ".filled"),
//         sums and means per day, month, year and run, run minima and
//         maxima, vegetation-period sums and means; written through WriteGrid,
//         WriteGridClipped and WriteStack in the run's grid format.
// Units:  whatever the grid holds; means divide by the number of output calls
//         (steps) since the last write, vegetation-period means by the
//         vegetation duration in steps.
#include "core/gridout.h"

#include <algorithm>
#include <cstdio>

#include "core/calendar.h"
#include "core/diaglog.h"
#include "core/errcodes.h"
#include "core/gridnames.h"
#include "core/gridstore.h"
#include "core/rowloop.h"

namespace tavro {

// ---------------------------------------------------------------------------
// Kernels

namespace {

long WholeHours(double hours) { return static_cast<long>(hours); }

// printf into a std::string (names are short; 64 bytes of room beyond the
// base cover every number of the formats).
template <typename... Args>
std::string Format(std::size_t base_length, const char* format, Args... args) {
  std::string out(base_length + 64, '\0');
  const int n = std::snprintf(out.data(), out.size(), format, args...);
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

// Directory part of a name, through its last '/' (empty without one).
std::string_view DirectoryPart(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? std::string_view{} : name.substr(0, slash + 1);
}

// File part after the last '/', cut before its first '.'.
std::string_view FileBase(std::string_view name) {
  std::string_view file = name.substr(DirectoryPart(name).size());
  return file.substr(0, file.find('.'));
}

}  // namespace

bool IsDayEnd(const model_date& d, double min_to_int_end_hours) {
  return d.hour + WholeHours(min_to_int_end_hours) == 24;
}

bool IsMonthEnd(const model_date& d, double min_to_int_end_hours) {
  if (!IsDayEnd(d, min_to_int_end_hours) || d.month < 1 || d.month > 12) return false;
  return d.day == DaysInMonth(d.year, static_cast<int>(d.month));
}

bool IsYearEnd(const model_date& d, double min_to_int_end_hours) {
  return IsDayEnd(d, min_to_int_end_hours) && d.day == 31 && d.month == 12;
}

bool DayLinesDue(const model_date& step, const model_date& before, bool lines_held,
                 double min_to_int_end_hours) {
  if (IsDayEnd(step, min_to_int_end_hours)) return true;
  return lines_held &&
         (step.day != before.day || step.month != before.month || step.year != before.year);
}

output_times OutputTimes(const model_date& d, double min_to_int_end_hours, bool run_end) {
  output_times t;
  t.day_end = IsDayEnd(d, min_to_int_end_hours);
  t.month_end = IsMonthEnd(d, min_to_int_end_hours);
  t.year_end = IsYearEnd(d, min_to_int_end_hours);
  t.run_end = run_end;
  return t;
}

bool CurrentOutputDue(int current_code, const output_times& t) {
  switch (current_code) {
    case 1:
    case 2:
    case 8:
      return true;
    case 3:
      return t.run_end;
    case 4:
    case 5:
      return t.day_end;
    case 6:
      return t.month_end;
    case 7:
      return t.year_end;
    default:
      return false;
  }
}

bool IsDateStampedCode(int current_code) {
  return current_code == 2 || current_code == 5 || current_code == 6 || current_code == 7;
}

bool WritesPlainAtRunEnd(int current_code, bool restart_state) {
  return IsDateStampedCode(current_code) || current_code == 8 ||
         (restart_state && current_code != 0);
}

bool StackOutputDue(int current_code, const output_times& t) {
  // Stacks know only the first five codes, with the grids' times.
  return current_code >= 1 && current_code <= 5 && CurrentOutputDue(current_code, t);
}

bool SumOutputDue(int sum_code, const output_times& t) {
  switch (sum_code) {
    case 1:
    case 5:
      return t.run_end;
    case 2:
    case 6:
      return t.year_end;
    case 3:
    case 7:
      return t.month_end;
    case 4:
    case 8:
      return t.day_end;
    default:
      return false;
  }
}

std::string OutputFileBase(std::string_view name) {
  return std::string(DirectoryPart(name)) + std::string(FileBase(name));
}

std::string DateStampedName(std::string_view name, const model_date& d, long repeat,
                            std::size_t max_base_chars) {
  std::string_view base = FileBase(name);
  if (base.size() > max_base_chars) base = base.substr(0, max_base_chars);
  const int n = static_cast<int>(base.size());
  const std::string stamped =
      repeat > 0 ? Format(base.size(), "%.*s_%04ld%02ld%02ld.%03ld_%.03ld", n, base.data(),
                          d.year, d.month, d.day, d.hour, repeat)
                 : Format(base.size(), "%.*s_%04ld%02ld%02ld.%03ld", n, base.data(), d.year,
                          d.month, d.day, d.hour);
  return std::string(DirectoryPart(name)) + stamped;
}

std::string SumOutputName(std::string_view base, int sum_code, const model_date& d) {
  const int n = static_cast<int>(base.size());
  const char* p = base.data();
  const long yy = d.year % 100;
  switch (sum_code) {
    case 1:
      return Format(base.size(), "%.*s.sum", n, p);
    case 5:
      return Format(base.size(), "%.*s.mit", n, p);
    case 2:
      return Format(base.size(), "%.*s_%02ld00.sum", n, p, yy);
    case 6:
      return Format(base.size(), "%.*s_%02ld00.mit", n, p, yy);
    case 3:
      return Format(base.size(), "%.*s_%02ld%02ld.sum", n, p, yy, d.month);
    case 7:
      return Format(base.size(), "%.*s_%02ld%02ld.mit", n, p, yy, d.month);
    case 4:
      return Format(base.size(), "%.*s_%02ld%02ld.%02lds", n, p, yy, d.month, d.day);
    case 8:
      return Format(base.size(), "%.*s_%02ld%02ld.%02ldm", n, p, yy, d.month, d.day);
    default:
      return std::string(base);
  }
}

std::string VegetationPeriodName(std::string_view base, int vegper_code, long year) {
  return Format(base.size(), vegper_code == 2 ? "%.*s_%04ld_vegper.mit" : "%.*s_%04ld_vegper.sum",
                static_cast<int>(base.size()), base.data(), year % 100);
}

std::string VegetationLayerSuffix(std::string_view output_name) {
  constexpr std::string_view kLayer = "_Layer_";
  const std::size_t at = output_name.find(kLayer);
  if (at == std::string_view::npos) return "1";
  std::string_view rest = output_name.substr(at + kLayer.size());
  return std::string(rest.substr(0, rest.find('.')));
}

std::vector<std::string> OutputFilePatterns(const grid_record& record) {
  std::vector<std::string> names;
  const int code = record.current_output_code;
  const auto stamped = [](std::string_view name, std::size_t max_base_chars) {
    std::string_view base = FileBase(name);
    if (base.size() > max_base_chars) base = base.substr(0, max_base_chars);
    return std::string(DirectoryPart(name)) + std::string(base) + "_<date>";
  };
  if (record.layers) {
    // Stamped stack names keep at most four characters of the base.
    if (code >= 1 && code <= 5) names.push_back(record.file_name);
    if (code == 2 || code == 5) names.push_back(stamped(record.file_name, 4));
    return names;
  }
  if (code != 0) {
    names.push_back(code == 8 ? record.output_name + ".filled" : record.output_name);
    if (IsDateStampedCode(code)) names.push_back(stamped(record.output_name, std::string_view::npos));
    if (code == 8) names.push_back(record.output_name);
  }
  if (record.min_flag) names.push_back(OutputFileBase(record.min_file_name) + ".min");
  if (record.max_flag) names.push_back(OutputFileBase(record.max_file_name) + ".max");
  if (record.sum_code >= 1 && record.sum_code <= 8) {
    const std::string base = OutputFileBase(record.sum_file_name);
    const char* kSumPatterns[] = {"",           ".sum",           "_<yy>00.sum",
                                  "_<yymm>.sum", "_<yymm>.<dd>s", ".mit",
                                  "_<yy>00.mit", "_<yymm>.mit",   "_<yymm>.<dd>m"};
    names.push_back(base + kSumPatterns[record.sum_code]);
  }
  if (record.vegper_code)
    names.push_back(OutputFileBase(record.vegper_file_name) +
                    (record.vegper_code == 2 ? "_<yyyy>_vegper.mit" : "_<yyyy>_vegper.sum"));
  return names;
}

// ---------------------------------------------------------------------------
// The operations

namespace {

// What a cell loop needs to tell the own catchment cells, taken from the
// model object once per call.
struct catchment_view {
  grid zone = nullptr;     // grid store record 1
  grid regions = nullptr;  // "MPIRegions" or null
  int process = 0;
  const column_range* ranges = nullptr;  // null: whole rows
  int nrows = 0;
  int ncols = 0;
  double nodata = 0;

  bool IsCatchment(long r, int c) const {
    if (!zone) return true;
    return IsOwnCatchmentCell(zone[r][c], nodata, regions ? &regions[r][c] : nullptr, process);
  }
};

// Runs op(row, column, catchment) on every cell between the catchment
// columns of the rows first_row..last_row (clipped to the model grid). Rows
// are independent, so they are shared among the threads; op must only touch
// its own cell.
template <typename CellOp>
void ForRangeCells(const catchment_view& v, long first_row, long last_row, CellOp op) {
  const int r0 = static_cast<int>(std::max<long>(first_row, 1));
  const int r1 = static_cast<int>(std::min<long>(last_row, v.nrows));
  // An aggregate update touches several grids per cell.
  ForEachRow(r0, r1, 4L * v.ncols, [&](int r) {
    const int first = v.ranges ? v.ranges[r].first : 1;
    const int last = v.ranges ? std::min(v.ranges[r].last, v.ncols) : v.ncols;
    for (int c = std::max(first, 1); c <= last; ++c) op(r, c, v.IsCatchment(r, c));
  });
}

// Repeat counter of a date-stamped output: rises while the same date is
// stamped again, else starts at 0; the date is remembered.
long NextRepeat(grid_record& record, const model_date& d) {
  if (record.last_year == d.year && record.last_month == d.month && record.last_day == d.day &&
      record.last_hour == d.hour)
    ++record.repeat_counter;
  else
    record.repeat_counter = 0;
  record.last_year = d.year;
  record.last_month = d.month;
  record.last_day = d.day;
  record.last_hour = d.hour;
  return record.repeat_counter;
}

// Data grid of a required grid; a record without data is as missing.
grid RequiredData(modelobject& object, grid_store& store, const std::string& identifier) {
  const int index = object.RequireGrid(identifier);
  grid data = store[index].data;
  if (!data) {
    if (object.Log())
      *object.Log() << "FATAL: " << identifier << " has no data in memory (needed within "
                    << object.ModuleName() << ")" << kEndEntry;
    throw kErrGridMissing;
  }
  return data;
}

}  // namespace

void modelobject::WriteGridOutput(int index, int /*own_region*/, int accumulate_only) {
  if (!store_ || index < 1 || index > kGridStoreSize) return;
  grid_record& record = (*store_)[index];
  if (!record.current_output_code && !record.sum_code && !record.min_flag &&
      !record.max_flag && !record.vegper_code)
    return;

  const model_date d = current_date_;
  const output_times times = OutputTimes(d, min_to_int_end_hours_, IsRunEnd());
  const bool write = accumulate_only == 0;

  // The region grids are made by a start-up step that may follow the first
  // outputs: look for them until they exist.
  if (!mpi_regions_) {
    if (const int i = FindGrid(kGridMPIRegions, false); i > 0) mpi_regions_ = (*store_)[i].data;
    if (const int i = FindGrid(kGridMPIHelper, false); i > 0) mpi_helper_ = (*store_)[i].data;
  }
  catchment_view view;
  view.zone = (*store_)[1].data;
  view.regions = mpi_regions_;
  view.process = process_number_;
  view.ranges = column_ranges_;
  view.nrows = nrows_;
  view.ncols = ncols_;
  view.nodata = nodata_value_;

  if (record.data) {
    const double nodata = nodata_value_;
    const long first_row = record.first_row;
    const long last_row = record.last_row;
    grid data = record.data;

    record.step_counter += 1.0;

    // The layer's vegetation grids are looked up before the cell pass: a
    // missing one ends the run.
    if (record.vegper_code && record.vegper &&
        (!record.veg_start || !record.veg_stop || !record.veg_duration)) {
      const std::string layer = VegetationLayerSuffix(record.output_name);
      record.veg_start = RequiredData(*this, *store_, kGridVegetationStart + layer);
      record.veg_stop = RequiredData(*this, *store_, kGridVegetationStop + layer);
      record.veg_duration = RequiredData(*this, *store_, kGridVegetationDuration + layer);
    }

    const bool keeps_aggregate = record.sum_code || record.min_flag || record.max_flag;
    stack layers = record.layers && !record.owner_keeps_data && keeps_aggregate ? record.layers
                                                                                 : nullptr;
    grid sum = record.sum_code ? record.sum : nullptr;
    grid lo = record.min_flag ? record.minimum : nullptr;
    grid hi = record.max_flag ? record.maximum : nullptr;
    const bool start_minmax = (lo || hi) && !record.minmax_started;
    grid acc = record.vegper_code ? record.vegper : nullptr;
    grid start = record.veg_start;
    grid stop = record.veg_stop;
    grid duration = record.veg_duration;

    // One pass over the cells updates every aggregate. Cells of the ranges
    // outside the catchment hold nodata in the accumulators (the vegetation
    // sum too, although it starts as zeros, as after a reset).
    ForRangeCells(view, first_row, last_row, [&](long r, int c, bool catchment) {
      if (layers && catchment) data[r][c] = layers[r][c][1];
      const double v = data[r][c];
      if (sum) sum[r][c] = AccumulateSum(sum[r][c], v, catchment, nodata);
      if (start_minmax) {
        const double first = catchment ? v : nodata;
        if (lo) lo[r][c] = first;
        if (hi) hi[r][c] = first;
      } else if (catchment) {
        if (lo && v < lo[r][c]) lo[r][c] = v;
        if (hi && v > hi[r][c]) hi[r][c] = v;
      }
      if (acc)
        acc[r][c] = catchment
                        ? AccumulateVegetationPeriod(acc[r][c], v, start[r][c], stop[r][c], nodata)
                        : nodata;
    });
    if (lo || hi) record.minmax_started = 1;

    if (acc) {
      // Write before reset: both requests may come in the same step. A step
      // that only accumulates leaves both pending for the step's last call.
      if (write && record.write_vegper == 1) {
        record.write_vegper = 0;
        if (record.vegper_code == 2)
          ForRangeCells(view, first_row, last_row, [&](long r, int c, bool catchment) {
            if (catchment) acc[r][c] = VegetationPeriodMean(acc[r][c], duration[r][c], nodata);
          });
        WriteGridClipped(VegetationPeriodName(OutputFileBase(record.vegper_file_name),
                                              record.vegper_code, d.year),
                         acc, write_ascii_grids_, write_double_grids_);
      }
      if (write && record.reset_vegper == 1) {
        ForRangeCells(view, first_row, last_row, [&](long r, int c, bool catchment) {
          acc[r][c] = catchment ? 0.0 : nodata;
        });
        record.reset_vegper = 0;
      }
    }
  }

  if (!write) return;

  // Current values; a restart's state to the last bit.
  const int code = record.current_output_code;
  const auto write_current = [&](const std::string& name) {
    if (record.restart_state) {
      WriteStateGrid(name, record.data);
      if (name == record.output_name) NoteStateWritten(name);
    } else {
      WriteGrid(name, record.data, write_ascii_grids_, write_double_grids_);
    }
  };
  bool plain_written = false;
  if (CurrentOutputDue(code, times)) {
    std::string name;
    if (IsDateStampedCode(code))
      name = DateStampedName(record.output_name, d, NextRepeat(record, d));
    else if (code == 8)
      name = record.output_name + ".filled";
    else
      name = record.output_name;
    write_current(name);
    plain_written = name == record.output_name;
  }
  if (times.run_end && !plain_written && WritesPlainAtRunEnd(code, record.restart_state))
    write_current(record.output_name);

  // Run minimum and maximum; never reset.
  if (times.run_end) {
    if (record.min_flag && record.minimum)
      WriteGridClipped(OutputFileBase(record.min_file_name) + ".min", record.minimum,
                       write_ascii_grids_, write_double_grids_);
    if (record.max_flag && record.maximum)
      WriteGridClipped(OutputFileBase(record.max_file_name) + ".max", record.maximum,
                       write_ascii_grids_, write_double_grids_);
  }

  // Sums and means, restarted after every write.
  if (record.sum_code && record.sum && SumOutputDue(record.sum_code, times)) {
    grid sum = record.sum;
    if (IsMeanCode(record.sum_code) && record.step_counter > 0) {
      const double steps = record.step_counter;
      ForRangeCells(view, record.first_row, record.last_row, [&](long r, int c, bool catchment) {
        if (catchment) sum[r][c] /= steps;
      });
    }
    WriteGridClipped(SumOutputName(OutputFileBase(record.sum_file_name), record.sum_code, d), sum,
                     write_ascii_grids_, write_double_grids_);
    record.step_counter = 0.0;
    ForRangeCells(view, record.first_row, record.last_row, [&](long r, int c, bool catchment) {
      if (catchment) sum[r][c] = 0.0;
    });
  }
}

void modelobject::WriteStackOutput(int index) {
  if (!store_ || index < 1 || index > kGridStoreSize) return;
  grid_record& record = (*store_)[index];
  if (!record.current_output_code && !record.sum_code) return;
  if (!record.layers) return;
  const int code = record.current_output_code;
  const model_date d = current_date_;
  const output_times times = OutputTimes(d, min_to_int_end_hours_, IsRunEnd());
  // Stamped stack names keep at most four characters of the base, which
  // keeps them apart from the grid outputs of the same quantity.
  constexpr std::size_t kStackBaseChars = 4;
  const bool stamped = code == 2 || code == 5;
  const auto write = [&](const std::string& name) {
    if (record.restart_state) {
      WriteStateStack(name, record.layers, record.levels);
      if (name == record.file_name) NoteStateWritten(name);
    } else {
      WriteStack(name, record.layers, record.levels, write_ascii_grids_, write_double_grids_);
    }
  };
  const bool due = StackOutputDue(code, times);
  if (due)
    write(stamped ? DateStampedName(record.file_name, d, NextRepeat(record, d), kStackBaseChars)
                  : record.file_name);
  // A state stack of any code goes out plainly at the run end, so that a
  // restart never reads the state of an earlier day end.
  if (times.run_end && (stamped || (!due && code != 0 && record.restart_state)))
    write(record.file_name);
}

}  // namespace tavro
