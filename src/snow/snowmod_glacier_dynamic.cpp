// Dynamic glaciers of the snow model (glacier methods 11 to 13): the lines
// of "[ice_firn]" they add, the checks of "GlacierizedCells" and
// "GlacierCodes", the firn stack and the glacier state grids, the
// statistics rows with the mass-balance update, and the yearly evaluation
// that shifts the firn layers and re-sizes the glaciers
// (snowmod_glacier_list.h).
//
// Units: firn, snow and mass balance in mm water; elevations in m.
#include <algorithm>
#include <cmath>
#include <iostream>
#include <sstream>
#include <vector>

#include "core/calendar.h"
#include "core/ctlread.h"
#include "core/diaglog.h"
#include "core/errcodes.h"
#include "core/gridnames.h"
#include "core/gridstore.h"
#include "snow/snowmod.h"

namespace tavro {

namespace {

// Thrown once the message has gone to diag_, which may be null, so the number has to tell a failed
// glacier set-up from the kErrGridFormat of a stored state beyond its bounds.
constexpr int kErrGlacier = 80;

// The bound of the debris scaling factor (docs/parameter-bounds.md).
constexpr value_bound kDebrisFactorBound{0, 10};

// A leap year, so that 29 February counts as a date that occurs.
constexpr long kAnyLeapYear = 2000;

// A value of 1.3 counts as 1, and a negative one, such as a negative nodata value, as 0, so the
// share and its complement 1 - g both stay within [0, 1].
double GlacierFraction(double value) { return std::clamp(value, 0.0, 1.0); }

}  // namespace

// The month is tested first, so DaysInMonth is asked for months 1 to 12 and no others. Day 31 of
// month 4 is refused, day 29 of month 2 passes.
bool IsPossibleDayOfYear(int day, int month) {
  if (month < 1 || month > 12) return false;
  return day >= 1 && day <= DaysInMonth(kAnyLeapYear, month);
}

// With z = 3200, firn_base = 2800 and deltafirnper100m = 0.5 a layer gets 400 * 0.5 = 200 mm. At z
// = 2700 the product is -50 and the lower bound turns it into 0.
double ColdStartFirnLayer(double z, double firn_base, double deltafirnper100m) {
  return std::max(0.0, (z - firn_base) * deltafirnper100m);
}

// The margin of 0.001 keeps a sum of exactly 24 from counting. With a 60 minute step and no shift,
// hour 23 gives 24.0 and fails, hour 24 gives 25.0 and passes.
bool IsLastStepOfDay(long hour, double step_minutes, double min_to_int_end_hours) {
  return static_cast<double>(hour) + (step_minutes + min_to_int_end_hours) / 60.0 > 24.001;
}

// ---------------------------------------------------------------------------
// Construction

void schneemodellklasse::ReadDynamicGlacierLines(std::FILE* f) {
  glacier_configuration& k = glacier_;
  // The reads below take the lines of the section one after another from the file position, so
  // their order is the file format: moving one call hands its line to another value.
  ReadLineValues(f, "name of the qSnowOnGlac-statistic-file for ",
                 {&glacier_files_[kTableSnowOnIce], &glacier_codes_[kTableSnowOnIce]});
  ReadLineValues(f, "read grid parameter for glacier model ", {&k.readgrid});

  // Lines 25 to 27 hold several values each, then free text.
  auto read_line = [&](int count, const char* message, long& line_number) {
    // The position is taken before the line is read, because both the line number of the messages
    // and value_offset_ refer to the start of this line.
    const long offset = std::ftell(f);
    std::string line;
    std::vector<std::string> words;
    if (ReadControlLine(f, line)) {
      std::istringstream in(line);
      // At most count + 1 words are kept. The extra one serves to look at what follows the values:
      // for count 3, "5 2800 0.5 layers" gives four words, and the last is free text, not a
      // number.
      std::string w;
      while (static_cast<int>(words.size()) <= count && in >> w) words.push_back(w);
    }
    // Found before the check of the count, as the message needs it. A line that could not be read
    // leaves words empty and so ends in the same message as a line that is too short.
    line_number = ControlLineAt(f, offset);
    if (static_cast<int>(words.size()) < count) {
      if (diag_)
        *diag_ << "FATAL: \n------------- Fatal Error: -------------\n" << message << "\n("
               << ControlLineName(control_path_, line_number) << ", section [ice_firn]: \""
               << line << "\")" << kEndEntry;
      throw kErrGlacier;
    }
    // Free text follows the values; a further number is a value too many or
    // the value of another line.
    value_offset_ = offset;
    if (static_cast<int>(words.size()) > count && IsNumberWord(words.back()))
      RefuseValue(line, message, "holds a number after its " + std::to_string(count) +
                                     " values: a value too many, or a line out of its place?");
    // Drops the word of free text, so the callers find exactly count words and can index them
    // without a further check.
    words.resize(static_cast<std::size_t>(count));
    return words;
  };
  // For lines with enough words of which one does not parse. It throws at once, since the range
  // checks further down would otherwise work on values that were not set.
  auto fail = [&](const char* message, long line_number) {
    if (diag_)
      *diag_ << "FATAL: \n------------- Fatal Error: -------------\n" << message << "\n("
             << ControlLineName(control_path_, line_number) << ", section [ice_firn])"
             << kEndEntry;
    throw kErrGlacier;
  };
  // Parses into a wider type with bounds inside the range of int, so the cast cannot overflow. On
  // a fault v keeps its old value.
  auto whole = [](const std::string& w, int& v) {
    long long x = 0;
    if (ParseWholeInteger(w, -2147483647LL, 2147483647LL, x) != number_fault::kNone) return false;
    v = static_cast<int>(x);
    return true;
  };
  auto number = [](const std::string& w, double& v) {
    return ParseWholeNumber(w, v) == number_fault::kNone;
  };

  // Each message is used twice, by read_line for a line with too few words and by fail for a word
  // that is not a number.
  const char* kLine25 =
      "Could not read the three parameters firn_levels (int),\n"
      "firn_base (double), and deltafirnper100m (double)  \n"
      "for dynamic glacier modelling ";
  const char* kLine26 =
      "Could not read the two parameters GMBEvalDay (int 1...31)\n"
      "and GMBEvalMonth (int 1..12) for dynamic glacier modelling ";
  const char* kLine27 =
      "Could not read the four parameters VAscaling, VAexponent, numElevBands and "
      "extraWeightFactorBand0\n"
      "for Volume-Area-Relation in dynamic glacier modelling ";
  // Kept outside read_line because the range checks run after all three lines are read and still
  // have to name the line of a bad value.
  long line25 = 0;
  long line26 = 0;
  long line27 = 0;
  std::vector<std::string> w = read_line(3, kLine25, line25);
  if (!whole(w[0], k.firn_levels) || !number(w[1], k.firn_base) ||
      !number(w[2], k.deltafirnper100m))
    fail(kLine25, line25);
  w = read_line(2, kLine26, line26);
  if (!whole(w[0], k.GMBEvalDay) || !whole(w[1], k.GMBEvalMonth)) fail(kLine26, line26);
  w = read_line(4, kLine27, line27);
  if (!number(w[0], k.VAscaling) || !number(w[1], k.VAexponent) ||
      !whole(w[2], k.numElevBands) || !whole(w[3], k.extraWeightFactorBand0))
    fail(kLine27, line27);

  // Less than one firn layer leaves the yearly shift no layer to write and
  // the growth no layer to share the firn over; a volume-area relation
  // without a positive factor and exponent gives no finite area; without an
  // elevation band a glacier has nowhere to put its change.
  bool bad = false;
  // Reports and goes on, unlike fail, so one run lists all the values out of range. The throw
  // follows after the last check.
  auto refuse = [&](long line, const char* name, double value, const char* range) {
    if (diag_)
      *diag_ << "FATAL: " << ControlLineName(control_path_, line) << ", section [ice_firn]: "
             << name << " = " << value << " is outside the allowed range " << range << kEndEntry;
    bad = true;
  };
  // With readgrid 1 the number given here does not matter: PrepareFirnStack replaces it by the
  // layers found in the file and makes the same check on them.
  if (k.firn_levels < 1 && k.readgrid != 1) refuse(line25, "firn_levels", k.firn_levels, "1, 2, ...");
  // A negative amount per metre would put negative firn on the glaciers.
  if (!(k.deltafirnper100m >= 0))
    refuse(line25, "deltafirnper100m", k.deltafirnper100m, "[0, inf) mm per layer and metre");
  // Written as a negated comparison so that NaN is refused too; VAscaling <= 0 would be false for
  // NaN and let it through.
  if (!(k.VAscaling > 0)) refuse(line27, "VAscaling", k.VAscaling, "(0, inf)");
  if (!(k.VAexponent > 0)) refuse(line27, "VAexponent", k.VAexponent, "(0, inf)");
  if (k.numElevBands < 1) refuse(line27, "numElevBands", k.numElevBands, "1, 2, ...");
  // A negative extra weight can cancel the weights of the other bands and
  // leave the change per cell a division by zero.
  if (k.extraWeightFactorBand0 < 0)
    refuse(line27, "extraWeightFactorBand0", k.extraWeightFactorBand0, "0, 1, 2, ...");
  if (bad) throw kErrGlacier;
  // A warning is enough here. EvaluateGlacierYear compares day and month for equality, so with day
  // 31 of month 2 the run goes on with glaciers of constant size.
  if (!IsPossibleDayOfYear(k.GMBEvalDay, k.GMBEvalMonth) && diag_)
    *diag_ << "WARNING: the evaluation date of the glacier mass balance, day " << k.GMBEvalDay
           << " of month " << k.GMBEvalMonth << " (" << ControlLineName(control_path_, line26)
           << ", section [ice_firn]), never occurs: the glaciers of " << module_name_
           << " will not be re-sized" << kEndEntry;

  ReadGridLines(kGlacierFirnStack, "name of the firn stack for ",
                "write code for the firn stack in ");
  ReadLineValues(f, "name of the firn-statistic-file for ",
                 {&glacier_files_[kTableFirn], &glacier_codes_[kTableFirn]});
  ReadGridLines(kGlacierMassBalance, "name of the glacier mass balance grid for ",
                "write code for glacier mass balance grid in ");
  ReadGridLines(kGlacierMassBalanceOld,
                "name of the glacier mass balance grid (old reference) for ",
                "write code for glacier mass balance grid (old reference) in ");
  ReadLineValues(f, "name of the glacier mass balance statistics file (1) for ",
                 {&glacier_files_[kTableMassBalance], &glacier_codes_[kTableMassBalance]});
  ReadLineValues(f, "name of the glacier mass balance statistics file (2) for ",
                 {&glacier_files_[kTableMassBalanceGlacierPart],
                  &glacier_codes_[kTableMassBalanceGlacierPart]});
  ReadParameterLine(k.debris_scaling_factor,
                    "global debris scaling factor (requirede when using a debris_on_glaciers grid) ",
                    "debris_scaling_factor", kDebrisFactorBound, "factor of the ice melt");
  ReadLineValues(f, "name of the sow statistics for snow on glacier for ",
                 {&glacier_files_[kTableSnowWithoutGlaciers],
                  &glacier_codes_[kTableSnowWithoutGlaciers]});
  ReadGridLines(kGlacierSolidSnow,
                "name of the snow storage grid (solid fraction of WE, glacierized fraction of "
                "cell) for ",
                "write code for snow storage grid (solid fraction of WE, glacierized fraction of "
                "cell) in ");
  ReadGridLines(kGlacierLiquidSnow,
                "name of the snow storage grid (liquid fraction of WE, glacierized fraction of "
                "cell) for ",
                "write code for snow storage grid (liquid fraction of WE, glacierized fraction of "
                "cell) in ");
  ReadGridLines(kGlacierTotalSnow,
                "name of the snow storage grid (total on glacierized fraction of cell) for ",
                "write code for snow storage grid (total on glacierized fraction of cell) in ");
  ReadGridLines(kGlacierSnowMelt,
                "name of the snow snow melt grid (incl. rain, total on glacierized fraction of "
                "cell) for ",
                "write code for snow melt grid (incl. rain, total on glacierized fraction of "
                "cell) in ");
  ReadGridLines(kGlacierSurfaceTemperature,
                "name of the snow surface temperature grid (incl. rain, total on glacierized "
                "fraction of cell) for ",
                "write code for snow surface temperature  (incl. rain, total on glacierized "
                "fraction of cell) in ");
  ReadGridLines(kGlacierPackTemperature,
                "name of the snow temperature grid (incl. rain, total on glacierized fraction of "
                "cell) for ",
                "write code for snow temperature grid (incl. rain, total on glacierized fraction "
                "of cell) in ");
  // Held in a variable because ExpectSectionEnd gets the same text as the last read, to tell after
  // which line the section should have ended.
  const char* last = "write code for snow evaporation grid (incl. rain, total on glacierized "
                     "fraction of cell) in ";
  ReadGridLines(kGlacierSnowEvaporation,
                "name of the snow evaporation grid (incl. rain, total on glacierized fraction of "
                "cell) for ",
                last);
  FailOnBadValues();
  ExpectSectionEnd(f, last);
  // The two reference grids have no lines in the section. They get their identifier from the grid
  // table as file name and 0 as write code.
  for (int row : {kGlacierFractionOld, kGlacierCodesOld}) {
    grids_.Binding(row).file_name = std::string(kSnowGridTable[static_cast<std::size_t>(row)].identifier);
    grids_.Binding(row).writecode = 0;
  }
}

// Sets glacier_code_grid_, which SetUpDynamicGlacierGrids and GlacierViews use, so it must run
// before them. It needs glacier_grid_, the subbasin grid and the column ranges in place.
void schneemodellklasse::CheckDynamicGlacierGrids() {
  const int codes_index = RequireGrid("GlacierCodes");
  // The yearly re-sizing changes both: a restart reads them back.
  MarkRestartState(codes_index);
  MarkRestartState(RequireGrid(kGridGlacierizedCells));
  glacier_code_grid_ = GridOf(codes_index);
  glacier_codes_file_ = Record(codes_index) ? Record(codes_index)->file_name : std::string();
  const grid f = glacier_grid_;
  const grid codes = glacier_code_grid_;
  // Two separate findings over the whole grid: glacierized asks for some cell with a fraction
  // above 0, coded for some cell inside a subbasin with a code above 0. Both must hold after the
  // loops.
  bool glacierized = false;
  bool coded = false;
  for (int r = 1; r <= nrows_; ++r) {
    const int first = column_ranges_ ? column_ranges_[r].first : 1;
    const int last = column_ranges_ ? column_ranges_[r].last : ncols_;
    for (int c = first; c <= last; ++c) {
      // The list groups cells by code, so a glacier cell without one could belong to no glacier.
      // The first such cell ends the run and is named by row and column.
      if (f[r][c] > 0 && codes[r][c] == nodata_value_) {
        if (diag_)
          *diag_ << "FATAL: \n-----------Fatal Error:----------\nThere is a cell in the "
                    "GlacierizedCells-grid having no valid value in \n"
                 << "GlacierCodes"
                 << " (must be an integer ID for each separate glacier) at row " << r
                 << " and col " << c << kEndEntry;
        throw kErrGlacier;
      }
      if (f[r][c] > 0) glacierized = true;
      // Codes that lie wholly outside the subbasins do not set the flag, so a code grid that does
      // not overlap the model area is refused below.
      if (subbasin_grid_[r][c] != nodata_value_ && codes[r][c] > 0) coded = true;
    }
  }
  if (!glacierized) {
    if (diag_)
      *diag_ << "FATAL: \n-----------Fatal Error:----------\nThere are no glacierized cells in "
                "GlacierizedCells-grid (all nodata or equal to 0)!"
             << kEndEntry;
    throw kErrGlacier;
  }
  if (!coded) {
    if (diag_)
      *diag_ << "FATAL: \n----------- Fatal Error: ----------\nThe " << "GlacierCodes" << " grid ("
             << glacier_codes_file_ << ") contains nodata values only. \n"
             << "Dynamic glacier modelling will not be possible without \n"
             << "distinct glacier codes for each glacier" << kEndEntry;
    throw kErrGlacier;
  }
}

// Before the grids are made: a firn stack read from its file brings its
// own number of layers.
void schneemodellklasse::PrepareFirnStack() {
  glacier_configuration& k = glacier_;
  grid_binding& b = grids_.Binding(kGlacierFirnStack);
  if (k.readgrid == 1) {
    // firn_read_ holds the stack until SetUpDynamicGlacierGrids has copied it into the model's own
    // stack, which does not exist yet at this point.
    firn_read_levels_ = static_cast<int>(ReadStack(b.file_name, firn_read_));
    if (firn_read_levels_ < 1) {
      if (diag_)
        *diag_ << "FATAL: the firn stack " << b.file_name << " of " << module_name_ << " holds "
               << firn_read_levels_ << " firn layers: firn_levels is outside the allowed range "
               << "1, 2, ..." << kEndEntry;
      // The throw skips the copy in SetUpDynamicGlacierGrids, which would otherwise release the
      // stack, so it is released here.
      FreeMatrix3D(firn_read_, 1, nrows_);
      firn_read_ = nullptr;
      throw kErrGlacier;
    }
    k.firn_levels = firn_read_levels_;
  }
  // Set in both cases, from the control file or from the stack just read, because the stack is
  // made with this number of layers.
  b.levels = k.firn_levels;
}

void schneemodellklasse::ReadGlacierGrid(int row, bool fill_holes) {
  // A row whose grid was not made is passed over without a message. fill_holes picks the fill mode
  // and is also handed on as the last argument, so both go together.
  grid g = grids_.Grid(row);
  if (!g) return;
  ReadGrid(grids_.Binding(row).file_name, g, fill_holes ? kFillNeighbours : kFillNone, false, true,
           0.0, fill_holes);
}

// After the grids are made: their start content, then the glacier list.
void schneemodellklasse::SetUpDynamicGlacierGrids() {
  const glacier_configuration& k = glacier_;
  // Element 0 of a cell holds the sum of its layers 1 to levels, with layer 1 the youngest, and
  // the total grid repeats element 0. Code that changes a layer has to keep these in step.
  stack firn = grids_.Stack(kGlacierFirnStack);
  grid total = grids_.Grid(kGlacierFirnTotal);
  const int levels = k.firn_levels;
  const double nodata = nodata_value_;
  // The store record of the stack carries the total as its grid.
  if (GridStore() && grids_.StoreIndex(kGlacierFirnStack) > 0) {
    grid_record& record = (*GridStore())[grids_.StoreIndex(kGlacierFirnStack)];
    record.data = total;
    record.owner_keeps_data = 1;
  }
  for (int r = 1; r <= nrows_; ++r)
    for (int c = 1; c <= ncols_; ++c) {
      if (firn_read_) {
        // Starts at 0, so the sum is taken over as stored and not formed again from the layers.
        for (int l = 0; l <= levels; ++l) firn[r][c][l] = firn_read_[r][c][l];
        total[r][c] = firn[r][c][0];
        continue;
      }
      const bool on_glacier = subbasin_grid_[r][c] != nodata && glacier_grid_[r][c] > 0;
      double sum = 0;
      for (int l = 1; l <= levels; ++l) {
        firn[r][c][l] =
            on_glacier ? ColdStartFirnLayer(elevation_[r][c], k.firn_base, k.deltafirnper100m)
                       : nodata;
        // Off the glacier this adds up nodata values, but the sum is then dropped and element 0
        // gets nodata itself. On the glacier, three layers of 200 mm give 600.
        sum += firn[r][c][l];
      }
      firn[r][c][0] = on_glacier ? sum : nodata;
      total[r][c] = firn[r][c][0];
    }
  // A stored state no run leaves (a firn or snow pack deeper than 10 km of
  // water, a temperature above boiling) is named, the first cell of each
  // grid, and ends the run once all are read.
  bool beyond = false;
  // A non-null firn_read_ is the sign that a stack was read. The check runs on the copy in the
  // model's stack, so the buffer can go first.
  if (firn_read_) {
    FreeMatrix3D(firn_read_, 1, nrows_);
    firn_read_ = nullptr;
    beyond = grids_.NameRestoredBeyondBounds(*this, kGlacierFirnStack);
  }
  // What the glacier readgrid parameter 1 reads back.
  for (int row : {kGlacierFirnStack, kGlacierMassBalance, kGlacierMassBalanceOld,
                  kGlacierSolidSnow, kGlacierLiquidSnow, kGlacierTotalSnow,
                  kGlacierSurfaceTemperature, kGlacierPackTemperature})
    MarkRestartState(grids_.StoreIndex(row));
  if (k.readgrid == 1) {
    // The amounts of water are read with their holes filled from the neighbours, the temperatures
    // in the next loop without filling.
    for (int row : {kGlacierMassBalance, kGlacierMassBalanceOld, kGlacierSolidSnow,
                    kGlacierLiquidSnow, kGlacierTotalSnow})
      ReadGlacierGrid(row, true);
    for (int row : {kGlacierSurfaceTemperature, kGlacierPackTemperature})
      ReadGlacierGrid(row, false);
    // Either balance completes the other where its file has a hole: the
    // value of the same cell beats one taken from the neighbours.
    grid mb = grids_.Grid(kGlacierMassBalance);
    grid old = grids_.Grid(kGlacierMassBalanceOld);
    grid raw = nullptr;
    // Both balance files are read a second time without filling, because the filled grids no
    // longer show which cells were holes.
    ReadGrid(grids_.Binding(kGlacierMassBalance).file_name, raw, kFillNone, true, false, 0.0,
             false);
    const owned_grid raw_mb(*this, raw, 1, nrows_, ncols_);
    // raw_mb now holds the first grid. Clearing the pointer keeps the second read from being
    // handed the same grid.
    raw = nullptr;
    ReadGrid(grids_.Binding(kGlacierMassBalanceOld).file_name, raw, kFillNone, true, false, 0.0,
             false);
    const owned_grid raw_old(*this, raw, 1, nrows_, ncols_);
    const grid a = raw_mb.get();
    const grid b = raw_old.get();
    for (int r = 1; r <= nrows_; ++r)
      for (int c = 1; c <= ncols_; ++c) {
        // The raw grids decide, the filled ones are changed. If the balance has a hole where the
        // old reference holds -350, the cell gets -350 in place of the neighbours' value. Where
        // both have a hole, the filled values stay.
        if (a[r][c] == nodata && b[r][c] != nodata) mb[r][c] = b[r][c];
        else if (b[r][c] == nodata && a[r][c] != nodata) old[r][c] = a[r][c];
      }
    // The check stands on the left of the "or" so that it runs for each grid; with beyond on the
    // left, the first finding would suppress the messages of the later grids.
    for (int row : {kGlacierMassBalance, kGlacierMassBalanceOld, kGlacierSolidSnow,
                    kGlacierLiquidSnow, kGlacierTotalSnow, kGlacierSurfaceTemperature,
                    kGlacierPackTemperature})
      beyond = (grids_.Grid(row) && grids_.NameRestoredBeyondBounds(*this, row)) || beyond;
  }
  if (beyond) throw kErrGridFormat;
  // The reference copies start equal to the current fractions and codes, over all columns and not
  // just the column ranges. This has to come before the list is built, as the list gets both
  // pairs.
  grid fraction_old = grids_.Grid(kGlacierFractionOld);
  grid codes_old = grids_.Grid(kGlacierCodesOld);
  for (int r = 1; r <= nrows_; ++r)
    for (int c = 1; c <= ncols_; ++c) {
      fraction_old[r][c] = glacier_grid_[r][c];
      codes_old[r][c] = glacier_code_grid_[r][c];
    }
  BuildGlacierList();
  glaciers_.SetUp();
}

glacier_grid_views schneemodellklasse::GlacierViews() {
  // Takes pointers and sizes as they are at the call, so the grids must exist, the number of firn
  // layers must be final and glacier_code_grid_ must be set.
  glacier_grid_views v;
  v.fraction = glacier_grid_;
  v.code = glacier_code_grid_;
  v.fraction_old = grids_.Grid(kGlacierFractionOld);
  v.code_old = grids_.Grid(kGlacierCodesOld);
  v.mass_balance = grids_.Grid(kGlacierMassBalance);
  v.mass_balance_old = grids_.Grid(kGlacierMassBalanceOld);
  v.firn = grids_.Stack(kGlacierFirnStack);
  v.firn_total = grids_.Grid(kGlacierFirnTotal);
  v.firn_levels = glacier_.firn_levels;
  v.zone = zone_grid_;
  v.subbasin = subbasin_grid_;
  v.elevation = elevation_;
  v.ranges = column_ranges_;
  v.nrows = nrows_;
  v.ncols = ncols_;
  v.nodata = nodata_value_;
  v.cell_size = cellsize_;
  return v;
}

// ---------------------------------------------------------------------------
// The operations of the glacier list

void schneemodellklasse::BuildGlacierList() {
  // Bind comes first, since Build has no arguments and works on the views and parameters bound
  // before it.
  glacier_list_parameters p;
  p.VAscaling = glacier_.VAscaling;
  p.VAexponent = glacier_.VAexponent;
  p.numElevBands = glacier_.numElevBands;
  p.extraWeightFactorBand0 = glacier_.extraWeightFactorBand0;
  glaciers_.Bind(GlacierViews(), p, diag_);
  glaciers_.Build();
}

// This and the next functions pass on to the list, which must have been built. The two that change
// glaciers also test the method, so they do nothing for the static methods.
void schneemodellklasse::CountGlacierCells(int code, bool widen_range) {
  glaciers_.CountCells(code, widen_range);
}
void schneemodellklasse::FindEdgeCells(int code) { glaciers_.FindEdgeCells(code); }
void schneemodellklasse::FindGrowthCells(int code) { glaciers_.FindGrowthCells(code); }
void schneemodellklasse::AdjustGlacierAreas() {
  if (glacier_.method > 10 && glacier_grid_) glaciers_.AdjustAreas();
}
void schneemodellklasse::EvaluateGlacierMassBalance(int code) {
  if (glacier_.method > 10 && glacier_grid_) glaciers_.EvaluateMassBalance(code);
}

// ---------------------------------------------------------------------------
// Time step

// The cell's water on the glacierized part and beside it (mm over the
// cell): both snow packs and the firn.
double schneemodellklasse::GlacierCellStorage(int r, int c) const {
  // With g = 0.25, 50 mm of snow beside the glacier and 120 mm of snow plus 280 mm of firn on it,
  // the cell holds 0.75 * 50 + 0.25 * 400 = 137.5 mm.
  const double g = GlacierFraction(glacier_grid_[r][c]);
  // Cells off the glacier carry nodata as their firn total; a negative one must not enter the sum
  // as water.
  const double firn = std::max(0.0, grids_.Grid(kGlacierFirnTotal)[r][c]);
  return (1 - g) * (state_.solid[r][c] + state_.liquid[r][c]) +
         g * (grids_.Grid(kGlacierSolidSnow)[r][c] + grids_.Grid(kGlacierLiquidSnow)[r][c] + firn);
}

// The mass balance of a glacier cell gains the step's precipitation and
// loses what ran off its glacierized part; then the three dynamic rows.
void schneemodellklasse::AddDynamicGlacierStatistics(int r, int c, int j, double g,
                                                     double firn_total) {
  // Any of the three tables may be absent, so each pointer is tested before use.
  zonalstatistic* firn = glacier_tables_[kTableFirn].get();
  zonalstatistic* mb = glacier_tables_[kTableMassBalance].get();
  zonalstatistic* part = glacier_tables_[kTableMassBalanceGlacierPart].get();
  // A cell without ice still counts with 0 and full weight in the tables over the subbasin. The
  // table over the glaciers leaves it out.
  if (!(g > 0)) {
    if (firn) firn->AddValue(r, c, j, 0, 1);
    if (mb) mb->AddValue(r, c, j, 0, 1);
    return;
  }
  // A reference into the grid: the balance adds up from step to step, and the tables below get the
  // running value, not the change of this step.
  double& balance = grids_.Grid(kGlacierMassBalance)[r][c];
  // Snow 5, rain 2, snow melt 3, firn melt 0 and ice melt 10 change the balance by 7 - 13 = -6 mm.
  balance += fluxes_.snow[r][c] + fluxes_.rain[r][c] - grids_.Grid(kGlacierSnowMelt)[r][c] -
             grids_.Grid(kGlacierFirnMelt)[r][c] - grids_.Grid(kGlacierIceMelt)[r][c];
  // Snow slides count when all three grids exist: what was deposited or is still mobile in the
  // cell is a gain, what counts as slide input is taken off.
  if (fluxes_.slide_input && fluxes_.slide_deposition && fluxes_.slide_mobile)
    balance += fluxes_.slide_deposition[r][c] + fluxes_.slide_mobile[r][c] -
               fluxes_.slide_input[r][c];
  if (const grid e = grids_.Grid(kGlacierSnowEvaporation)) balance -= e[r][c];
  if (firn) {
    firn->AddValue(r, c, j, firn_total, g);
    firn->AddValue(r, c, j, 0, 1 - g);
  }
  // The glacier-free rest enters with 0, so the mean refers to the whole area. A cell with -400 mm
  // and g = 0.5 beside an ice-free cell gives -200 / 2 = -100 over the subbasin, while the table
  // of the glacier part gives -400.
  if (mb) {
    mb->AddValue(r, c, j, balance, g);
    mb->AddValue(r, c, j, 0, 1 - g);
  }
  if (part) part->AddValue(r, c, j, balance, g);
}

// The yearly evaluation runs in the last step of the evaluation date; a
// date whose steps never pass that test (hour stamps that never reach the
// day's end) is reported once when it has passed.
void schneemodellklasse::EvaluateGlacierYear(long hour, long day, long month) {
  if (glacier_.method <= 10 || !glacier_grid_) return;
  const bool on_date = day == glacier_.GMBEvalDay && month == glacier_.GMBEvalMonth;
  // The first step after the date closes the year: it warns if no evaluation took place and clears
  // both flags for the next year. With stamps 0 to 23, a 60 minute step and no shift, the last sum
  // is 24.0, so the warning comes on the following day.
  if (!on_date && evaluation_date_seen_) {
    if (!evaluated_) {
      ++missed_evaluations_;
      if (diag_)
        *diag_ << "WARNING: no step of the glacier evaluation date (day " << glacier_.GMBEvalDay
               << ", month " << glacier_.GMBEvalMonth << ") ended the day: its last hour stamp "
               << "plus the time step and min_to_int_end stays at or below 24 h, so the glaciers "
               << "of " << module_name_ << " were not re-sized this year" << kEndEntry;
    }
    evaluation_date_seen_ = false;
    evaluated_ = false;
  }
  if (!on_date) return;
  // Set for each step of the date, before the test for the last step, since a date whose steps all
  // fail that test is what the warning above has to notice.
  evaluation_date_seen_ = true;
  if (!IsLastStepOfDay(hour, header_.time_step, GetMinToIntEndHours())) return;
  evaluated_ = true;
  YearlyGlacierEvaluation();
}

// The order matters: take off the old storage, turn snow into firn, gather, re-size on process 0,
// hand the result back, then renew the shares and the reference balance and add the new storage.
// Each step works on what the one before has left.
void schneemodellklasse::YearlyGlacierEvaluation() {
  const int levels = glacier_.firn_levels;
  stack firn = grids_.Stack(kGlacierFirnStack);
  grid total = grids_.Grid(kGlacierFirnTotal);
  grid solid_g = grids_.Grid(kGlacierSolidSnow);
  grid liquid_g = grids_.Grid(kGlacierLiquidSnow);
  grid total_g = grids_.Grid(kGlacierTotalSnow);
  grid codes_old = grids_.Grid(kGlacierCodesOld);
  grid conversion = grids_.Grid(kGlacierConversion);
  // A cell counts if it has a zone and, when a region map exists, belongs to this process; this
  // keeps a cell from being handled by two processes.
  auto catchment = [&](int r, int c) {
    return zone_grid_[r][c] != nodata_value_ &&
           !(mpi_regions_ && mpi_regions_[r][c] != process_number_);
  };
  // First half of a difference: the storage before the evaluation is taken off here, the storage
  // after it is added in the last loop. A cell with 137.5 mm before and 120 mm after changes
  // conversion by -17.5.
  for (int r = first_row_; r <= last_row_; ++r) {
    const int first = column_ranges_ ? column_ranges_[r].first : 1;
    const int last = column_ranges_ ? column_ranges_[r].last : ncols_;
    for (int c = first; c <= last; ++c)
      if (catchment(r, c)) conversion[r][c] -= GlacierCellStorage(r, c);
  }
  // The year's snow on the glacier becomes the top firn layer; the deepest
  // layer turns to ice.
  for (int r = first_row_; r <= last_row_; ++r) {
    const int first = column_ranges_ ? column_ranges_[r].first : 1;
    const int last = column_ranges_ ? column_ranges_[r].last : ncols_;
    for (int c = first; c <= last; ++c) {
      if (!catchment(r, c) || !(glacier_grid_[r][c] > 0)) continue;
      // Saved before the re-sizing, which may change the codes, so the old grid keeps the glacier
      // a cell belonged to.
      codes_old[r][c] = glacier_code_grid_[r][c];
      double* f = firn[r][c];
      // Runs from the deepest layer up, so each value is read before it is overwritten; the other
      // direction would copy layer 1 into all. Layers of 300, 200 and 100 mm with 450 mm of snow
      // become 450, 300 and 200. The 100 mm leave the stack, and the sum is 950.
      for (int l = levels; l >= 2; --l) f[l] = f[l - 1];
      f[1] = total_g[r][c];
      double sum = 0;
      // A layer that still holds nodata counts as 0, as it would otherwise distort the total of
      // the cell.
      for (int l = 1; l <= levels; ++l) sum += f[l] == nodata_value_ ? 0 : f[l];
      f[0] = sum;
      total[r][c] = sum;
      // The snow is now in firn layer 1. Left in the solid and liquid grids, it would count twice
      // in GlacierCellStorage.
      total_g[r][c] = solid_g[r][c] = liquid_g[r][c] = 0;
    }
  }
  // Each process has shifted its own cells alone, so process 0 needs the parts of the others
  // before it can treat glaciers that cross the borders of the regions.
  GatherGrid(grids_.StoreIndex(kGlacierFractionOld));
  GatherGrid(grids_.StoreIndex(kGlacierCodesOld));
  GatherGrid(grids_.StoreIndex(kGlacierMassBalance));
  GatherGrid(grids_.StoreIndex(kGlacierFirnStack));
  SynchronizeProcesses();
  // The areas are adjusted before the balance is evaluated, and on one process, so that there is a
  // single result to hand out below.
  if (process_number_ == 0) {
    AdjustGlacierAreas();
    EvaluateGlacierMassBalance(-1);
  }
  DistributeGrid(FindGrid(kGridGlacierizedCells, false), glacier_grid_);
  DistributeGrid(FindGrid("GlacierCodes", false), glacier_code_grid_);
  DistributeGrid(grids_.StoreIndex(kGlacierMassBalance), grids_.Grid(kGlacierMassBalance));
  DistributeStack(grids_.StoreIndex(kGlacierFirnStack));
  if (diag_) *diag_ << "DEBUG: glaciers changed, updating glaicerlist now..." << kEndEntry;
  for (subbasin_glacier_share& s : glacier_shares_)
    if (s.has_glacier) s.glacier_fraction_sum = s.free_fraction_sum = 0;
  for (int r = 1; r <= nrows_; ++r) {
    const int first = column_ranges_ ? column_ranges_[r].first : 1;
    const int last = column_ranges_ ? column_ranges_[r].last : ncols_;
    for (int c = first; c <= last; ++c) {
      if (!catchment(r, c) || !(subbasin_grid_[r][c] > nodata_value_)) continue;
      // The code is checked against the largest one before it indexes subbasin_index_, and the
      // index found against 1 to subbasin_count_ before it is used on the shares.
      const int code = ZoneCodeOf(subbasin_grid_[r][c]);
      if (code < 0 || code > largest_subbasin_code_) continue;
      const int j = subbasin_index_[code];
      if (j < 1 || j > subbasin_count_) continue;
      // Uses the fractions after the re-sizing. A cell with 0.3 adds 0.3 to the glacier sum and
      // 0.7 to the free sum, so each cell adds 1 in all.
      const double g = GlacierFraction(glacier_grid_[r][c]);
      glacier_shares_[static_cast<std::size_t>(j)].glacier_fraction_sum += g;
      glacier_shares_[static_cast<std::size_t>(j)].free_fraction_sum += 1 - g;
    }
  }
  grid mb = grids_.Grid(kGlacierMassBalance);
  grid mb_old = grids_.Grid(kGlacierMassBalanceOld);
  for (int r = first_row_; r <= last_row_; ++r)
    for (int c = 1; c <= ncols_; ++c) {
      if (subbasin_grid_[r][c] == nodata_value_) continue;
      // The balance at this date becomes the reference on glacier cells. A cell that has lost its
      // ice gets 0 in both grids, so ice that returns later does not start with the balance of the
      // former glacier.
      if (glacier_grid_[r][c] > 0) {
        mb_old[r][c] = mb[r][c];
      } else {
        mb[r][c] = mb_old[r][c] = 0;
      }
    }
  // Has to stay last: GlacierCellStorage must see the new fractions as well as the shifted firn
  // for the difference begun above to cover the whole evaluation.
  for (int r = first_row_; r <= last_row_; ++r) {
    const int first = column_ranges_ ? column_ranges_[r].first : 1;
    const int last = column_ranges_ ? column_ranges_[r].last : ncols_;
    for (int c = first; c <= last; ++c)
      if (catchment(r, c)) conversion[r][c] += GlacierCellStorage(r, c);
  }
}

}  // namespace tavro
