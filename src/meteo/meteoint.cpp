// meteointerpol: construction, release and the record operations of the time
// loop (see meteoint.h). The section is read in meteoint_config.cpp, the
// files in meteoint_read.cpp.
#include "meteo/meteoint.h"

#include <algorithm>
#include <new>
#include <utility>

#include "core/diaglog.h"
#include "core/errcodes.h"
#include "core/gridfile.h"
#include "core/gridnames.h"
#include "core/gridstore.h"
#include "core/zonestat.h"
#include "core/calendar.h"
#include "meteo/splines.h"

namespace tavro {

namespace {

constexpr int kDateCheckRule = 77;  // hyphens around the date messages

// Of the methods 1 to 12 only 2 and 9 fail this test: 2 takes its dates from the regression file,
// 9 from the grid list. Method 3 passes this test and the next one, so it reads a station file and
// a regression file in step.
bool IsStationMethod(int method) { return method == 1 || (method >= 3 && method <= 8) || method >= 10; }
bool UsesRegressionFile(int method) { return method == 2 || method == 3; }

bool SameDate(const model_date& a, const model_date& b) {
  return a.hour == b.hour && a.day == b.day && a.month == b.month && a.year == b.year;
}

// "D.M.Y H" of a date as the date messages show it.
std::string DateText(const model_date& d) {
  // Nothing is padded, so hour 6 of 1 July 1999 reads "1.7.1999 6"; the messages append the "h"
  // themselves.
  return std::to_string(d.day) + "." + std::to_string(d.month) + "." + std::to_string(d.year) +
         " " + std::to_string(d.hour);
}

// Back to the start record: the next refill reads from its line, and every
// buffered record counts as taken. A capacity stays as it is.
template <typename File>
void RewindFile(File& f, const model_date& start) {
  f.read_position = f.start_position;
  f.read_line = f.start_line;
  // With both counts at 0 the test "taken >= buffered" holds, which is what asks for a refill from
  // read_position.
  f.buffered = 0;
  f.taken = 0;
  f.record_date = start;
  f.ended = data_end::kNone;
  // While this is set, IsLastRecord answers false without touching the emptied buffer, because the
  // start record itself is still to be delivered.
  f.rewound = true;
  f.order.set = false;  // the start record is read again
}

}  // namespace

// The error code is caught first and thrown again only after FreeResources: C++ runs no destructor
// for an object whose constructor throws, so whatever Construct had built up to the failure has to
// be released here.
meteointerpol::meteointerpol(int& error, const shared_run_values& values, const model_date& start,
                             statistics_registry* registry, int registry_capacity, int grid_index)
    : modelobject(ModelObjectArgs(values)), grid_index_(grid_index) {
  error = 0;
  SetModuleName(values.section_name);
  CatchErrorCode(error, [&] { Construct(values, start, registry, registry_capacity); });
  if (error != 0) {
    FreeResources(true);
    throw error;
  }
}

meteointerpol::~meteointerpol() {
  // ReleaseModule sets released_ through FreeResources, so an object released that way is not
  // freed twice. An object destroyed without it frees its memory but leaves its grid-store records
  // alone.
  if (!released_) FreeResources(false);
}

// The order of the steps is binding. The control section supplies the method and section values
// from which the result grid, the scenario grid and the statistics table are made, and the table
// also needs the cell areas that LookUpSetupGrids finds. The files come last, when there is a
// place for their data.
void meteointerpol::Construct(const shared_run_values& values, const model_date& start,
                              statistics_registry* registry, int registry_capacity) {
  *diag_ << "file " << "meteoint" << ", compiled at " << __DATE__ << ", " << __TIME__ << kEndEntry;
  *diag_ << "DEBUG: initializing interpolator for " << module_name_ << kEndEntry;
  StoreSharedRunValues(values);
  start_date_ = start;
  LookUpSetupGrids();
  ReadControlSection();
  CreateResultGrid();
  if (section_.scenario_use == 1 &&
      (section_.scenario_method == 5 || section_.scenario_method == 6))
    ReadStartScenarioGrid();

  // No real record carries this date: it cannot pass a date check.
  const long t = static_cast<long>(section_.nodata_bound);
  // The fields are hour, day, month, year. With a nodata bound of 9999 each of them becomes
  // -10000.
  const model_date none{-t - 1, -t - 1, -t - 1, -t - 1};
  for (station_file_state& f : station_files_) f.record_date = none;
  regression_.record_date = none;
  current_date_ = none;

  BuildDescription();
  CreateStatisticsTable(registry, registry_capacity);
  if (IsStationMethod(method_)) OpenStationFiles();
  if (UsesRegressionFile(method_)) {
    FindStartInRegressionFile(1);
    try {
      // The buffer gets its full size once. A record takes 144 bytes (18 fields of 8), so 16384 of
      // them need about 2.4 MB for each variable of method 2 or 3. A failed allocation is turned
      // into the module's own memory error.
      regression_.buffer.assign(static_cast<std::size_t>(kRegressionBufferRecords), regression_record{});
    } catch (const std::bad_alloc&) {
      ThrowMemoryError(3);
    }
    regression_.buffered = 0;
    regression_.taken = 0;
  }
  if (method_ == 9) OpenGridList();

  // The scaling grid is optional and found by name, so it must be in the store before this
  // variable is constructed. Without it scaling_grid_ stays null.
  if (const int index = FindGrid("ScalingGrid_" + module_name_, false); index > 0)
    scaling_grid_ = Record(index)->data;
  // This has to follow the opening of the files, since OpenStationFiles and OpenGridList replace
  // the placeholder date in current_date_.
  last_data_date_ = current_date_;
}

void meteointerpol::LookUpSetupGrids() {
  if (response_units_ != 0) {
    hru_grid_ = Record(RequireGrid(kGridHydrologicResponseUnits))->data;
    hru_master_grid_ = Record(RequireGrid(kGridMasterHydrologicResponseUnits))->data;
  }
  // Looked up without insisting first, so that a missing grid gives this message and its own error
  // code instead of the general failure of RequireGrid.
  if (FindGrid(kGridRelCellArea, false) == 0) {
    *diag_ << "FATAL: \n-----------------------------------------------------------\nTavro no "
              "longer works without a RelCellArea-Grid.\nIf this message appears, then "
              "something is wrong with the code,\nso please contact the "
              "maintainers.\n-----------------------------------------------------------\n\n"
           << kEndEntry;
    throw kNoRelCellArea;
  }
  rel_cell_area_ = Record(RequireGrid(kGridRelCellArea))->data;
  coord_x_ = Record(RequireGrid(kGridCoordX))->data;
  coord_y_ = Record(RequireGrid(kGridCoordY))->data;
  // Zones and elevations are taken from fixed places in the store, records 1 and 2. If a record is
  // missing its pointer stays null, so code using these grids must allow for that.
  if (const grid_record* zones = Record(1)) zone_grid_ = zones->data;
  if (const grid_record* dem = Record(2)) elevation_ = dem->data;
  if (const int index = FindGrid(kGridMPIRegions, false); index > 0)
    mpi_region_grid_ = Record(index)->data;
}

void meteointerpol::CreateResultGrid() {
  // Grids read from files cover every row; interpolated ones the own rows.
  result_first_row_ = method_ == 9 ? 1 : first_row_;
  result_last_row_ = method_ == 9 ? nrows_ : last_row_;
  result_grid_ = matrix(result_first_row_, result_last_row_, 1, ncols_, nrows_);
  // A cell that gets no valid value in a step keeps its previous one. Nodata marks that there is
  // no previous value yet, which is how the first step can tell the two cases apart.
  for (int r = first_row_; r <= last_row_; ++r)
    for (int c = 1; c <= ncols_; ++c) result_grid_[r][c] = nodata_value_;
  RegisterGrid(grid_index_, section_.result_file, result_grid_, nullptr, 1, module_name_,
               section_.writecode, result_first_row_, result_last_row_);
  // Set only once RegisterGrid has returned. If construction fails before that, FreeResources
  // frees the matrix but does not release a store record that was never taken.
  result_registered_ = true;
}

void meteointerpol::ReadStartScenarioGrid() {
  // Months 1 to 12 map to themselves: December gives 11 % 12 + 1 = 12, which selects element 11 of
  // the list below. The list therefore needs one entry for each month.
  scenario_month_ = static_cast<int>((start_date_.month - 1) % 12 + 1);
  const std::string& file = section_.scenario_grids[static_cast<std::size_t>(scenario_month_ - 1)];
  ReadGrid(file, scenario_grid_, kFillNeighbours, true, true, 0.0, true, true);
  // Any free record will do: other modules find the grid by its identifier.
  scenario_grid_index_ = store_->FirstFreeIndex();
  RegisterGrid(scenario_grid_index_, file, scenario_grid_, nullptr, 1,
               "scenariogrid_" + module_name_, 0, first_row_, last_row_);
}

void meteointerpol::CreateStatisticsTable(statistics_registry* registry, int registry_capacity) {
  // Elements 0 to zone_count_ are copied, hence the + 1. Without a zone table a single default
  // record keeps data() pointing at something. The vector is a member and its address is handed to
  // the table below, so it should not be resized while the table is in use.
  if (zone_table_) statistics_zones_.assign(zone_table_, zone_table_ + zone_count_ + 1);
  else statistics_zones_.assign(1, zone_record{});
  int error = 0;
  statistics_ = new zonalstatistic(error, diag_, rel_cell_area_, nrows_, ncols_,
                                   statistics_zones_.data(), zone_count_, section_.statcode, 3,
                                   section_.statistics_file, output_directory_, output_list_count_,
                                   output_list_codes_, nodata_value_);
  // statistics_ is already assigned at this point, so the clean-up in the constructor deletes the
  // table after this throw.
  if (error != 0) throw error;
  statistics_->WriteHeader(description_, "", registry, registry_capacity);
}

// The second file's header is compared with the first as soon as it is read, before its start date
// is searched. The kernels are set up after the loop because they work on the station positions of
// both files.
void meteointerpol::OpenStationFiles() {
  for (int k = 0; k < station_file_count_; ++k) {
    ReadStationHeader(k);
    if (k == 1) CompareStationHeaders();
    FindStartInStationFile(k);
    AllocateStationBuffer(station_files_[k]);
  }
  SetupKernels();
  current_date_ = station_files_[0].record_date;
}

// One station number has to mean the same place in both files, so the counts are compared first;
// only then is it valid to index both files up to the same count. The run ends at the first
// station that differs.
void meteointerpol::CompareStationHeaders() {
  const station_file_state& a = station_files_[0];
  const station_file_state& b = station_files_[1];
  const char* head = "FATAL: \n------- Error 73 in Interpolation input data ---------\n";
  const char* tail =
      "these data has to be identical in both files for interpolation method 6\n"
      "------- Program terminated due to input data error ---------\n\n";
  if (b.station_count != a.station_count) {
    *diag_ << head << "meteorological station files " << b.file_name << " \nand " << a.file_name
           << " contain a different number of stations \n(" << b.station_count << " and "
           << a.station_count << ", resp.)\n" << tail << kEndEntry;
    throw kStationFilesDiffer;
  }
  for (int i = 1; i <= a.station_count; ++i) {
    // The comparison is exact, without a tolerance: 250 and 250.0 read as the same number, but 250
    // and 250.01 end the run.
    if (a.altitude[i] == b.altitude[i] && a.x[i] == b.x[i] && a.y[i] == b.y[i]) continue;
    *diag_ << head << "Altitude and/or coordinates of station " << i
           << " are different in\nmeteorological station files " << b.file_name
           << "\nH: " << b.altitude[i] << ",\tX: " << b.x[i] << "\tY: " << b.y[i] << "\nand\n"
           << a.file_name << "\nH: " << a.altitude[i] << ",\tX: " << a.x[i] << "\tY: " << a.y[i]
           << "\n"
           << "These data has to be identical in both files for interpolation method 6\n"
              "------- Program terminated due to input data error ---------\n\n"
           << kEndEntry;
    throw kStationFilesDiffer;
  }
}

// A grid list borrows the state of station file 0. Its header must be read before the georeference
// is set, because element 1 of the three arrays is filled from it.
void meteointerpol::OpenGridList() {
  ReadStationHeader(0);
  FindStartInGridList();
  const station_file_state& f = station_files_[0];
  SetGifGeoreference(zone_grid_, f.x[1], f.y[1], f.altitude[1]);
  current_date_ = start_date_;
}

// ---------------------------------------------------------------------------
// Set-up values

void meteointerpol::SetSearchRadiusWarning(int flag) { search_radius_warning_ = flag; }

// For example, 0.5 hours are passed on as 30 minutes.
void meteointerpol::SetMinToIntEndHours(double hours) { SetMinToIntEnd(hours * 60.0); }

// ---------------------------------------------------------------------------
// Time loop

void meteointerpol::GetRecordDate(long& hour, long& day, long& month, long& year) const {
  hour = current_date_.hour;
  day = current_date_.day;
  month = current_date_.month;
  year = current_date_.year;
}

bool meteointerpol::IsEndOfData() const { return end_of_data_; }

void meteointerpol::SetEndDateToCurrent() {
  // The arguments run from year to hour, the reverse of the order in model_date and GetRecordDate.
  // All are whole numbers, so the compiler would not notice a swap.
  SetEndDate(current_date_.year, current_date_.month, current_date_.day, current_date_.hour);
}

// The text is put together from what NoteEndOfData stored; while the data go on it is empty.
std::string meteointerpol::EndText() const {
  switch (end_reason_) {
    case data_end::kEndDate:
      return "the end date of the run";
    case data_end::kEndOfFile:
      return "the end of " + end_file_;
    case data_end::kEndMarker:
      return "line " + std::to_string(end_line_) + " of " + end_file_ + ", dated 0 0 0";
    case data_end::kNone:
      break;
  }
  return "";
}

void meteointerpol::FailStepDate(const model_date& step) {
  const std::string rule(kDateCheckRule, '-');
  *diag_ << "FATAL: " << rule << "\nerror in date columns of " << module_name_
         << "\n\nfirst Meteo data set (this is the set from which data is get:\n"
         << DateText(step) << ". h\n\nbut in " << module_name_ << ":\n" << DateText(current_date_)
         << ". h\n\n";
  // After the end of the data the mismatch is only a consequence, so the message also names the
  // last record delivered and why none followed. All parts go into one log entry, which the final
  // kEndEntry closes.
  if (end_of_data_)
    *diag_ << "the data of " << module_name_ << " ended after its record of "
           << DateText(last_data_date_) << ". h (" << EndText() << ")\n\n";
  *diag_ << rule << "\n" << kEndEntry;
  throw kRecordDateMismatch;
}

// Advances the station files first, then the regression file, then the grid list, and takes
// current_date_ from the one that leads for the method. The date history is updated at the end,
// and only if a record was really delivered.
void meteointerpol::ReadNextRecord() {
  // Both values are saved before the files advance, because the calls below change them.
  const bool ended_before = end_of_data_;
  const model_date before = current_date_;
  if (IsStationMethod(method_)) {
    station_file_state& a = station_files_[0];
    NextStationRecord(0);
    current_date_ = a.record_date;
    if (station_file_count_ == 2) {
      station_file_state& b = station_files_[1];
      NextStationRecord(1);
      // Values of the two files are used together in one step, so a record missing from only one
      // of them has to stop the run here.
      if (!SameDate(a.record_date, b.record_date)) {
        std::string text = "FATAL: error reading date from stationfiles:";
        for (const station_file_state* f : {&a, &b})
          text += "\nfile " + f->file_name + ": YYYY=" + std::to_string(f->record_date.year) +
                  ", MM=" + std::to_string(f->record_date.month) +
                  ", DD=" + std::to_string(f->record_date.day) +
                  ", HH=" + std::to_string(f->record_date.hour);
        *diag_ << text << kEndEntry;
        throw kStationFilesDiffer;
      }
    }
  }
  // Method 3 follows its station file: a regression record is taken only
  // for a station record, and must carry its date.
  if (method_ == 2 || (method_ == 3 && !end_of_data_)) {
    NextRegressionRecord(1);
    const model_date& r = regression_.record_date;
    if (method_ == 3 && !SameDate(r, station_files_[0].record_date)) {
      const std::string rule(kDateCheckRule, '-');
      const model_date& s = station_files_[0].record_date;
      *diag_ << "FATAL: " << rule << "\nerror in date column of " << module_name_
             << " for IDW*Regress \n\nDate from station/regress file "
             << station_files_[0].file_name << ":\n" << DateText(s) << " h\n\nbut date from regres file "
             << regression_.file_name << ":\n" << DateText(r) << " h\n\n" << rule << "\n" << kEndEntry;
      throw kRecordDateMismatch;
    }
    current_date_ = r;
  }
  if (method_ == 9) {
    NextGridName();
    current_date_ = station_files_[0].record_date;
  }
  if (!end_of_data_) {
    last_data_date_ = current_date_;
    // After a rewind the start record is read again: it has no record before it.
    const bool restart = SameDate(current_date_, start_date_);
    // The older date must be shifted before previous_date_ is overwritten. With records at hours
    // 1, 2 and 3, reading hour 3 leaves 2 as the previous and 1 as the second previous date;
    // reading hour 1 as the start record sets both to "none".
    second_previous_date_ = restart ? model_date{-1, 0, 0, 0} : previous_date_;
    previous_date_ = restart ? model_date{-1, 0, 0, 0} : before;
  } else if (!ended_before) {
    // Done only on the call in which the data end. Later calls leave the stored reason and
    // last_data_date_ as they were.
    NoteEndOfData();
  }
}

// Looks ahead without changing what the next read delivers. With two station files only the first
// is consulted, which suffices because ReadNextRecord keeps their dates equal. Method 3 likewise
// goes by its station file and not by its regression file.
bool meteointerpol::IsLastRecord() {
  if (end_of_data_ || MakeDateKey(current_date_) >= end_key_) return true;
  // Refilling a buffer early is what the next read would do first.
  if (IsStationMethod(method_)) {
    station_file_state& f = station_files_[0];
    if (f.ended != data_end::kNone) return true;
    if (f.rewound) return false;
    if (f.taken >= f.buffered) BufferStationRecords(0);
    // The record is only looked at: taken is not advanced, so NextStationRecord still finds it as
    // the next one.
    const table_record& r = f.buffer[static_cast<std::size_t>(f.taken)];
    return IsEndMarker(r.year, r.month, r.day);
  }
  if (method_ == 2) {
    regression_file_state& g = regression_;
    if (g.ended != data_end::kNone) return true;
    if (g.rewound) return false;
    if (g.taken >= g.buffered) BufferRegressionRecords(1);
    const regression_record& r = g.buffer[static_cast<std::size_t>(g.taken)];
    return IsEndMarker(r.year, r.month, r.day);
  }
  return false;
}

void meteointerpol::NoteEndOfData() {
  // The end date is assumed first and replaced if a file reports an end of its own. Station files
  // are asked before the regression file, and of two ended station files the first is named.
  end_reason_ = data_end::kEndDate;
  end_file_.clear();
  end_line_ = 0;
  for (int k = 0; k < station_file_count_; ++k)
    if (station_files_[k].ended != data_end::kNone) {
      end_reason_ = station_files_[k].ended;
      end_file_ = station_files_[k].file_name;
      end_line_ = station_files_[k].end_line;
      return;
    }
  if (regression_.ended != data_end::kNone) {
    end_reason_ = regression_.ended;
    end_file_ = regression_.file_name;
    end_line_ = regression_.end_line;
  }
}

// The two previous dates are not reset here. ReadNextRecord does that when it meets the start date
// again, so the history is right only after the next read.
void meteointerpol::RewindToStartDate() {
  end_of_data_ = false;
  end_reason_ = data_end::kNone;
  for (int k = 0; k < station_file_count_; ++k) RewindFile(station_files_[k], start_date_);
  if (UsesRegressionFile(method_)) RewindFile(regression_, start_date_);
  if (method_ == 9) CloseGridList();
  current_date_ = start_date_;
}

// ---------------------------------------------------------------------------
// Dates of the variables against each other

namespace {

// The unset date {-1, 0, 0, 0} fails on the hour and on the year; a default date with year 0 fails
// on the year.
bool HasDate(const model_date& d) { return d.hour >= 0 && d.year > 0; }

long HoursBetween(const model_date& from, const model_date& to) {
  const auto hours = [](const model_date& d) {
    // Hours run from 1 to 24, and the sum is continuous over midnight: hour 24 of day d gives 24d
    // + 24, hour 1 of the next day 24d + 25, so they are 1 hour apart.
    return DayNumber(d.year, static_cast<int>(d.month), static_cast<int>(d.day)) * 24 + d.hour;
  };
  return hours(to) - hours(from);
}

// The span between a variable's two previous records, or 0 when unknown.
long RegularSpan(const meteointerpol& v) {
  if (!HasDate(v.SecondPreviousRecordDate()) || !HasDate(v.PreviousRecordDate())) return 0;
  return HoursBetween(v.SecondPreviousRecordDate(), v.PreviousRecordDate());
}

}  // namespace

// Compares the variables one by one with the first and throws at the first disagreement, so later
// ones are not looked at. It uses the date history kept by ReadNextRecord and must therefore run
// after all variables have advanced.
void CheckRecordDatesAgree(diagnostics_log* diag, const std::vector<meteointerpol*>& variables) {
  if (variables.size() < 2) return;
  const meteointerpol& first = *variables[0];
  if (first.IsEndOfData()) return;
  long h1 = 0, d1 = 0, m1 = 0, y1 = 0;
  first.GetRecordDate(h1, d1, m1, y1);
  const model_date date1{h1, d1, m1, y1};
  for (std::size_t i = 1; i < variables.size(); ++i) {
    const meteointerpol& other = *variables[i];
    if (other.IsEndOfData()) continue;
    long h = 0, d = 0, m = 0, y = 0;
    other.GetRecordDate(h, d, m, y);
    const model_date date{h, d, m, y};
    if (SameDate(date, date1)) continue;
    // Both variables showed the same date at the step before.
    const model_date& before = first.PreviousRecordDate();
    // Spans can be compared only if both variables stood at the same date one step earlier.
    // Otherwise the spans stay 0, neither variable is marked as off, and the message blames
    // neither.
    const bool known = HasDate(before) && SameDate(before, other.PreviousRecordDate());
    const long span1 = known ? HoursBetween(before, date1) : 0;
    const long span = known ? HoursBetween(before, date) : 0;
    long regular = RegularSpan(first);
    if (regular <= 0) regular = RegularSpan(other);
    // At the second record there is no earlier span to go by, so the shorter move counts as
    // regular and the variable that moved further is the one marked.
    if (regular <= 0 && known) regular = std::min(span1, span);
    const bool first_off = known && span1 != regular;
    // Example: both stood at hour 10 with records 1 hour apart, now the first shows 11 and the
    // other 12. The spans are 1 and 2, the regular one is 1, so only the other is off. With spans
    // of 2 and 3 both would be off, and no single file could be named.
    const bool other_off = known && span != regular;
    const auto describe = [&](const meteointerpol& v, const model_date& when, long moved) {
      std::string text = v.RecordPlace() + " (input variable " + v.ModuleName() + ") is dated " +
                         DateText(when) + " h";
      if (known)
        text += ", " + std::to_string(moved) + " h after its record before (" + DateText(before) +
                " h)";
      return text;
    };
    std::string text = "FATAL: the input variables' records disagree in their dates: ";
    if (first_off != other_off) {
      const meteointerpol& off = first_off ? first : other;
      const meteointerpol& right = first_off ? other : first;
      text += describe(off, first_off ? date1 : date, first_off ? span1 : span) +
              ", where the records came " + std::to_string(regular) +
              " h apart: a record is missing there, or one stands too many; " +
              describe(right, first_off ? date : date1, first_off ? span : span1);
    } else {
      text += describe(first, date1, span1) + ", but " + describe(other, date, span) +
              ": one of the files lacks a record, or holds one too many";
    }
    // The log may be null; the error is thrown all the same.
    if (diag) *diag << text << " (every input variable needs one record per step, of the same date)"
                    << kEndEntry;
    throw kRecordDateMismatch;
  }
}

// ---------------------------------------------------------------------------
// Outputs and release

void meteointerpol::WriteResultGrid() {
  if (result_registered_) WriteGridOutput(grid_index_, 1, 0);
}

void meteointerpol::FlushBuffers() {
  if (statistics_) statistics_->FlushLines();
}

// The variable's own parts go before those of the base class. FreeResources also sets released_,
// which turns the destructor's clean-up off.
void meteointerpol::ReleaseModule() {
  *diag_ << "DEBUG: deleting interpolator for " << module_name_ << kEndEntry;
  FreeResources(true);
  modelobject::ReleaseModule();
}

// Each pointer is cleared and each count set to 0 once its object is gone, which is what makes a
// second call harmless. release_records decides whether the grid-store records are given back too:
// yes from ReleaseModule and a failed construction, no from the destructor.
void meteointerpol::FreeResources(bool release_records) {
  if (grid_list_) {
    std::fclose(grid_list_);
    grid_list_ = nullptr;
  }
  grid_list_reader_.reset();
  if (scenario_grid_) {
    // The bounds given to FreeMatrix have to be those of the allocation, and they differ: this
    // grid covers all rows, the rotated grids below only the own rows, the result grid the rows
    // stored in CreateResultGrid.
    FreeMatrix(scenario_grid_, 1, nrows_, 1, ncols_);
    scenario_grid_ = nullptr;
    if (release_records && scenario_grid_index_ > 0) ReleaseGrid(scenario_grid_index_);
    scenario_grid_index_ = 0;
  }
  if (scenario_table_) {
    FreeMatrix(scenario_table_, 1, scenario_rows_, 1, 15);
    scenario_table_ = nullptr;
    scenario_rows_ = 0;
  }
  FreeKernels();
  // The pairs hold addresses, not copies, so the loop clears the members themselves.
  for (auto [g, index] : {std::pair<grid*, int*>{&rotated_grid_x_, &rotated_index_x_},
                          std::pair<grid*, int*>{&rotated_grid_y_, &rotated_index_y_}}) {
    if (*g) FreeMatrix(*g, first_row_, last_row_, 1, ncols_);
    *g = nullptr;
    if (release_records && *index > 0) ReleaseGrid(*index);
    *index = 0;
  }
  // These two own nothing. They point either at the store's coordinate grids or at the rotated
  // copies just freed, so they are cleared and not freed.
  cell_coord_x_ = cell_coord_y_ = nullptr;
  if (result_grid_) {
    FreeMatrix(result_grid_, result_first_row_, result_last_row_, 1, ncols_);
    result_grid_ = nullptr;
  }
  if (release_records && result_registered_) ReleaseGrid(grid_index_);
  result_registered_ = false;
  if (statistics_) {
    if (release_records) statistics_->Release();
    delete statistics_;
    statistics_ = nullptr;
  }
  for (station_file_state& f : station_files_) {
    f.buffer = {};
    f.buffer_values = {};
    f.buffered = f.taken = 0;
  }
  regression_.buffer = {};
  regression_.buffered = regression_.taken = 0;
  released_ = true;
}

}  // namespace tavro
