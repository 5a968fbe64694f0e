/*
 * Exercises the rules that decide when grid output is due, what its files are called and which
 * cells count, first on free functions with tables of cases, then through a model object that
 * writes real files. The model tests register grids with a write code, set the end date, and for
 * each step change the data, set the current date and call the writer. Order matters there,
 * because the writer takes its date and its run-end state from the model. Results are checked by
 * file existence and by reading cells back without the model's reader, except where the restart
 * test needs that reader.
 */
#include "core/gridout.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/modelobj_fixture.h"

namespace tavro {
namespace {

using test::Bytes;
using test::ErrorCode;
using test::model_fixture;
using test::model_measures;
using test::ValueAt;

// The value is a whole number that text, float and double all hold exactly, so nodata cells can be
// compared with EXPECT_EQ in every format.
constexpr double kNodata = -9999.0;

// ---------------------------------------------------------------------------
// Kernels

TEST(GridOutputTimes, DayMonthAndYearEnds) {
  // The table pairs each leap year rule with a day on both sides of it where that matters: 28
  // February 2000 ends only a day, while 28 February 2100 ends a month as well.
  const struct {
    model_date d;
    // Given in hours here, whereas SetMinToIntEnd on the model takes minutes. The day ends at 24
    // minus the whole hours: a shift of 1.5 gives 24 - 1 = 23.
    double shift_hours;
    bool day, month, year;
  } cases[] = {
      {{24, 29, 2, 2000}, 0, true, true, false},    // 2000 is a leap year
      {{24, 28, 2, 2000}, 0, true, false, false},
      {{24, 28, 2, 2100}, 0, true, true, false},    // 2100 is not
      {{24, 28, 2, 1900}, 0, true, true, false},    // nor is 1900
      {{24, 29, 2, 2016}, 0, true, true, false},
      {{24, 28, 2, 2016}, 0, true, false, false},
      {{23, 30, 4, 2016}, 1, true, true, false},    // min_to_int_end 60: the day ends at 23
      {{24, 30, 4, 2016}, 1, false, false, false},
      {{23, 15, 3, 2016}, 1.5, true, false, false},  // whole hours of the shift count
      {{24, 31, 12, 2016}, 0, true, true, true},
      {{23, 31, 12, 2016}, 0, false, false, false},
      {{24, 31, 13, 2016}, 0, true, false, false},  // no such month
      {{12, 15, 6, 2016}, 0, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.d.year) + "-" + std::to_string(c.d.month) + "-" +
                 std::to_string(c.d.day) + " " + std::to_string(c.d.hour));
    // The combined result and the three single predicates are held to the same expectation, so the
    // two ways of asking cannot drift apart.
    const output_times t = OutputTimes(c.d, c.shift_hours, false);
    EXPECT_EQ(t.day_end, c.day);
    EXPECT_EQ(t.month_end, c.month);
    EXPECT_EQ(t.year_end, c.year);
    EXPECT_EQ(IsDayEnd(c.d, c.shift_hours), c.day);
    EXPECT_EQ(IsMonthEnd(c.d, c.shift_hours), c.month);
    EXPECT_EQ(IsYearEnd(c.d, c.shift_hours), c.year);
  }
}

// The lines of a day are written at its end; data whose steps never end a
// day have them written when the date turns, once.
TEST(GridOutputTimes, DayLinesAreDueAtTheDayEndOrWhenTheDateTurns) {
  // Two paths make lines due. The step may itself end the day, whatever is held: a stamp of 0 with
  // a shift of 24 h gives 24 - 24 = 0. Otherwise the date must differ from the previous step's
  // while lines are still held.
  const struct {
    const char* name;
    model_date step, before;
    // Tells whether lines of earlier steps are still waiting. After a day end at hour 24 it is
    // false, so the turn to the next day at hour 1 does not write them a second time. With no
    // dates the step equals the one before, so even held lines stay put.
    bool held;
    double shift_hours;
    bool due;
  } cases[] = {
      {"hour 24, no shift", {24, 1, 1, 2001}, {23, 1, 1, 2001}, true, 0, true},
      {"hour 23, no shift", {23, 1, 1, 2001}, {22, 1, 1, 2001}, true, 0, false},
      {"hour 23, shift 1 h", {23, 1, 1, 2001}, {22, 1, 1, 2001}, true, 1, true},
      {"after a day end", {1, 2, 1, 2001}, {24, 1, 1, 2001}, false, 0, false},
      {"daily steps stamped 0, shift 24 h", {0, 2, 1, 2001}, {0, 1, 1, 2001}, false, 24, true},
      {"stamps 0..23 without shift: date turned", {0, 2, 1, 2001}, {23, 1, 1, 2001}, true, 0, true},
      {"the same at the new year", {0, 1, 1, 2002}, {23, 31, 12, 2001}, true, 0, true},
      {"the same month, another year", {0, 5, 3, 2002}, {23, 5, 3, 2001}, true, 0, true},
      {"first step of a run", {5, 1, 1, 2001}, {0, 0, 0, 0}, false, 0, false},
      {"no dates (no input variables)", {-9999, -9999, -9999, -9999},
       {-9999, -9999, -9999, -9999}, true, 0, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DayLinesDue(c.step, c.before, c.held, c.shift_hours), c.due) << c.name;
}

// Codes are single digits here. As sums, n and n + 4 are due at the same times: 1 and 5 at the run
// end, 2 and 6 at the year end, 3 and 7 at each month end, 4 and 8 at each day end. For current
// values the same digits mean other times, and stacks know nothing of 6 to 8.
TEST(GridOutputTimes, WhichCodeWritesWhen) {
  // Columns: an ordinary step, a day end, a month end, a year end, the run
  // end (outside a day end).
  const output_times ordinary{}, day{true}, month{true, true}, year{true, true, true},
      run{false, false, false, true};
  // The ends nest: a year end is also a month end and a day end, so its flags are all set. The run
  // end stands alone to show that it does not trigger the day, month or year sums by itself.
  const output_times times[] = {ordinary, day, month, year, run};
  const struct {
    int code;
    // One expectation per entry of times, in the same order. Code 3 as a current value fires only
    // in the last column, yet as a sum it fires in the month and year columns.
    bool current[5], stack[5], sum[5];
  } cases[] = {
      {0, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
      {1, {1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}, {0, 0, 0, 0, 1}},
      {2, {1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}, {0, 0, 0, 1, 0}},
      {3, {0, 0, 0, 0, 1}, {0, 0, 0, 0, 1}, {0, 0, 1, 1, 0}},
      {4, {0, 1, 1, 1, 0}, {0, 1, 1, 1, 0}, {0, 1, 1, 1, 0}},
      {5, {0, 1, 1, 1, 0}, {0, 1, 1, 1, 0}, {0, 0, 0, 0, 1}},
      {6, {0, 0, 1, 1, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 1, 0}},
      {7, {0, 0, 0, 1, 0}, {0, 0, 0, 0, 0}, {0, 0, 1, 1, 0}},
      {8, {1, 1, 1, 1, 1}, {0, 0, 0, 0, 0}, {0, 1, 1, 1, 0}},
      {9, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases)
    for (int i = 0; i < 5; ++i) {
      SCOPED_TRACE("code " + std::to_string(c.code) + " time " + std::to_string(i));
      EXPECT_EQ(CurrentOutputDue(c.code, times[i]), c.current[i]);
      EXPECT_EQ(StackOutputDue(c.code, times[i]), c.stack[i]);
      EXPECT_EQ(SumOutputDue(c.code, times[i]), c.sum[i]);
    }
}

// The base is cut at the first dot after the last slash, so etp.a.b becomes etp, while a dot in a
// directory name does not shorten the path.
TEST(GridOutputNames, BasesStampsAndAggregates) {
  EXPECT_EQ(OutputFileBase("out/etp"), "out/etp");
  EXPECT_EQ(OutputFileBase("out/etp.asc"), "out/etp");
  EXPECT_EQ(OutputFileBase("etp.a.b"), "etp");
  EXPECT_EQ(OutputFileBase("run.1/x/etp"), "run.1/x/etp");  // dots of directories stay
  EXPECT_EQ(OutputFileBase(".hidden"), "");

  const model_date d{24, 15, 3, 2016};
  // The stamp is year, month and day, then the hour as a three-digit extension. The third argument
  // counts repeats at one date: 0 adds nothing, 1 adds _001.
  EXPECT_EQ(DateStampedName("out/etp", d, 0), "out/etp_20160315.024");
  EXPECT_EQ(DateStampedName("etp.asc", d, 1), "etp_20160315.024_001");
  EXPECT_EQ(DateStampedName("a.b/etp.asc", d, 12), "a.b/etp_20160315.024_012");
  // The last argument limits the file name to four characters before the stamp. The directory is
  // not counted, so out/temp keeps its path.
  EXPECT_EQ(DateStampedName("soil_moisture.stk", d, 0, 4), "soil_20160315.024");
  EXPECT_EQ(DateStampedName("out/temp.stk", {7, 1, 1, 998}, 0, 4), "out/temp_09980101.007");

  // The name shows the span: a run sum has no date, a year sum has two year digits and 00, a month
  // sum has year and month, and a day sum moves the day into the extension. Codes 5 to 8 are the
  // means of 1 to 4.
  const struct {
    int code;
    const char* name;
  } sums[] = {{1, "etp.sum"},      {5, "etp.mit"},      {2, "etp_1600.sum"},
              {6, "etp_1600.mit"}, {3, "etp_1603.sum"}, {7, "etp_1603.mit"},
              {4, "etp_1603.15s"}, {8, "etp_1603.15m"}};
  for (const auto& s : sums) EXPECT_EQ(SumOutputName("etp", s.code, d), s.name) << s.code;
  EXPECT_EQ(SumOutputName("out/etp", 3, {24, 9, 1, 2005}), "out/etp_0501.sum");

  // The year is taken modulo 100 and then padded to four digits, so 2016 gives 0016 and 2100 gives
  // 0000. Code 2 selects the mean; 1 and 3 give the sum.
  EXPECT_EQ(VegetationPeriodName("out/tr", 2, 2016), "out/tr_0016_vegper.mit");
  EXPECT_EQ(VegetationPeriodName("tr", 1, 2016), "tr_0016_vegper.sum");
  EXPECT_EQ(VegetationPeriodName("tr", 3, 2100), "tr_0000_vegper.sum");

  // The suffix is the text between _Layer_ and the extension, with more than one digit allowed. A
  // name without that marker counts as layer 1.
  EXPECT_EQ(VegetationLayerSuffix("out/tr_Layer_2.asc"), "2");
  EXPECT_EQ(VegetationLayerSuffix("tr_Layer_12"), "12");
  EXPECT_EQ(VegetationLayerSuffix("out/transpiration.asc"), "1");
}

TEST(GridOutputKernels, CellRules) {
  const double own = 0, other = 1;
  // A null region pointer means there is no region grid, so the zone value alone decides. Zone 0
  // is a valid zone; only nodata excludes the cell.
  EXPECT_TRUE(IsOwnCatchmentCell(3, kNodata, nullptr, 0));
  EXPECT_TRUE(IsOwnCatchmentCell(0, kNodata, &own, 0));
  EXPECT_FALSE(IsOwnCatchmentCell(3, kNodata, &other, 0));
  EXPECT_FALSE(IsOwnCatchmentCell(kNodata, kNodata, &own, 0));
  EXPECT_EQ(AccumulateSum(2, 3, true, kNodata), 5);
  // A cell that does not count gets nodata instead of keeping its old sum, which is how cells
  // outside the catchment end up as nodata in the aggregate files.
  EXPECT_EQ(AccumulateSum(2, 3, false, kNodata), kNodata);
  // Inside the period: start reached (>= 0), stop not yet (<= 0).
  EXPECT_EQ(AccumulateVegetationPeriod(1, 2, 100, 0, kNodata), 3);
  // A start of exactly 0 already lies inside the period. The arguments are the sum so far, the new
  // value, start, stop and nodata.
  EXPECT_EQ(AccumulateVegetationPeriod(1, 2, 0, 0, kNodata), 3);
  EXPECT_EQ(AccumulateVegetationPeriod(1, 2, -1, 0, kNodata), 1);
  EXPECT_EQ(AccumulateVegetationPeriod(1, 2, 100, 250, kNodata), 1);
  // A nodata value inside the period leaves the sum unchanged; adding it would turn 1 into -9998.
  EXPECT_EQ(AccumulateVegetationPeriod(1, kNodata, 100, 0, kNodata), 1);
  EXPECT_EQ(VegetationPeriodMean(6, 4, kNodata), 1.5);
  // A duration of 0 would divide by zero, so a cell that had no period gives nodata.
  EXPECT_EQ(VegetationPeriodMean(0, 0, kNodata), kNodata);
}

// ---------------------------------------------------------------------------
// Through the model object

enum class width { kAscii, kSingle, kDouble };

// A model grid with a zone grid (record 1) and catchment column ranges:
// row r spans columns 1 + (r-1)%2 .. ncols - (r-1)%3, the last row has no
// catchment cell, and the zone grid is nodata where (r + 2c) % 5 == 0. On the
// default 4 x 3 grid the catchment cells are (1,1) (1,3) (1,4) (2,2) (2,3);
// (1,2) lies in its row's range but outside the zone grid.
class output_fixture : public model_fixture {
 public:
  explicit output_fixture(width w = width::kDouble, const model_measures& m = {})
      : model_fixture(m), format(w) {
    nrows = m.nrows;
    ncols = m.ncols;
    // Rows count from 1, so one extra entry is needed and entry 0 is unused. The vector gets its
    // full size before its data pointer goes to the model, since a later resize could move the
    // storage.
    ranges.resize(static_cast<std::size_t>(nrows) + 1);
    zone = NewGrid(1);
    for (int r = 1; r <= nrows; ++r) {
      // The range 0 to -1 is empty because its first column lies after its last. With 4 columns
      // and 3 rows, row 1 spans 1 to 4, row 2 spans 2 to 3 and row 3 has none.
      ranges[r] = r == nrows ? column_range{0, -1}
                             : column_range{1 + (r - 1) % 2, ncols - (r - 1) % 3};
      for (int c = 1; c <= ncols; ++c)
        if ((r + 2 * c) % 5 == 0) zone[r][c] = kNodata;
    }
    model->SetColumnRanges(ranges.data());
    // Two flags carry three formats: single width is the case where both are false.
    model->SetGridFormat(w == width::kAscii, w == width::kDouble);
    // The zone grid takes record 1, so tests number their own records from 2. Its write code 0
    // keeps it from being written as output.
    model->RegisterGrid(1, "zone.asc", zone, nullptr, 1, "zonegrid", 0, 1, nrows);
  }
  // The grids are released here because this body runs before the base class is destroyed, while
  // Free can still be used.
  ~output_fixture() {
    for (grid& g : owned) Free(g);
    Free(zone);
  }

  // States the catchment rule again, independently of the model, so that a test can tell which
  // cells must hold a result and which must be nodata. The last row is ruled out by r < nrows.
  bool Catchment(int r, int c) const {
    return r < nrows && c >= ranges[r].first && c <= ranges[r].last && (r + 2 * c) % 5 != 0;
  }
  // The fixture keeps the grid and frees it at the end, so a test must not free it. Stacks and
  // grids that a test allocates or reads itself are not in this list and need their own Free.
  grid Owned(double value = 0) {
    owned.push_back(NewGrid(value));
    return owned.back();
  }
  void At(const model_date& d) { model->SetCurrentDate(d); }
  // Registers a plain grid over all rows.
  void Register(int index, const std::string& name, grid data, const std::string& identifier,
                int writecode) {
    model->RegisterGrid(index, name, data, nullptr, 1, identifier, writecode, 1, nrows);
  }
  // Sets every cell of g to value(r, c).
  template <typename F>
  void Fill(grid g, F value) {
    // Cells outside the catchment are filled too, so a nodata there in an output file comes from
    // the model's masking and not from the input.
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c) g[r][c] = value(r, c);
  }

  // The cells of a written grid file, row by row (rows 1..nrows), read
  // without the model's reader; nodata cells give -9999.
  std::vector<double> Cells(const std::string& name) const {
    const std::string path = Path(name);
    // This function returns a value, so the ASSERT macros, which return nothing, cannot be used;
    // the check records the failure and execution goes on.
    EXPECT_TRUE(std::filesystem::exists(path)) << name;
    const std::size_t n = static_cast<std::size_t>(nrows * ncols);
    std::vector<double> cells;
    if (format == width::kAscii) {
      std::ifstream in(path);
      std::string line;
      // The text format begins with six header lines; everything after them is read as cell values
      // separated by white space.
      for (int i = 0; i < 6; ++i) std::getline(in, line);
      double v;
      while (in >> v) cells.push_back(v);
    } else {
      const auto bytes = Bytes(path);
      // The header holds 12 values in the same width as the cells. A 4 x 3 grid thus takes (12 +
      // 12) * 8 = 192 bytes as doubles and 96 as floats.
      const std::size_t size = format == width::kDouble ? 8 : 4;
      EXPECT_EQ(bytes.size(), (12 + n) * size) << name;
      if (bytes.size() != (12 + n) * size) return cells;
      for (std::size_t i = 0; i < n; ++i)
        cells.push_back(format == width::kDouble ? ValueAt<double>(bytes, 12 + i)
                                                 : ValueAt<float>(bytes, 12 + i));
    }
    EXPECT_EQ(cells.size(), n) << name;
    // A text file that is too short is padded with NaN, which equals nothing and is near nothing,
    // so each missing cell also fails where a test compares it.
    cells.resize(n, std::nan(""));
    return cells;
  }
  double Cell(const std::vector<double>& cells, int r, int c) const {
    // Rows and columns count from 1 while the vector starts at 0: on 4 columns, cell (2,3) is
    // element 1 * 4 + 2 = 6.
    return cells[static_cast<std::size_t>((r - 1) * ncols + (c - 1))];
  }
  // Tolerance of a value as written in this format ("%g" or float).
  double Tolerance(double v) const {
    // The tolerance is relative for values beyond 1 and absolute below, so it does not shrink to
    // nothing near zero.
    const double scale = std::max(1.0, std::fabs(v));
    switch (format) {
      case width::kDouble:
        return 1e-12 * scale;
      case width::kSingle:
        return 2e-6 * scale;
      default:  // six significant digits, in the step files and in the result
        // Rounding to six digits is off by at most 5e-6 of the value. It happens once in the step
        // files and once in the result, which together stay below 2e-5.
        return 2e-5 * scale;
    }
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(Path(name)); }

  width format;
  int nrows = 0;
  int ncols = 0;
  std::vector<column_range> ranges;
  grid zone = nullptr;
  std::vector<grid> owned;
};

// A value per step and cell that differs everywhere.
double StepValue(int step, int r, int c) { return 0.37 * step * step - 2.5 * r + c / 7.0 + 1000; }

// The write code is read digit by digit from the right: ones for the current values, tens for sums
// or means. So 52 writes stamped steps and a run mean, 12 stamped steps and a run sum.
TEST(GridOutput, RunMeanAndSumEqualThoseOfTheStepFiles) {
  for (width w : {width::kDouble, width::kSingle, width::kAscii}) {
    SCOPED_TRACE(static_cast<int>(w));
    output_fixture f(w);
    grid data = f.Owned();
    // Same data, two records: stamped steps + run mean, stamped + run sum.
    f.Register(2, "mean.bin", data, "mean_of_data", 52);
    f.Register(3, "total.bin", data, "sum_of_data", 12);
    // The end date falls on the tenth step, so that step is the run end and the aggregates may
    // appear then and not earlier.
    f.model->SetEndDate(2016, 3, 15, 10);
    for (int h = 1; h <= 10; ++h) {
      f.Fill(data, [h](int r, int c) { return StepValue(h, r, c); });
      f.At({h, 15, 3, 2016});
      f.model->WriteGridOutput(2);
      f.model->WriteGridOutput(3);
      EXPECT_EQ(f.Exists("mean.mit"), h == 10);
      EXPECT_EQ(f.Exists("total.sum"), h == 10);
    }
    // Oracle: mean and sum of the ten step files as read back.
    std::vector<double> sum(static_cast<std::size_t>(f.nrows * f.ncols), 0.0);
    for (int h = 1; h <= 10; ++h) {
      char name[64];
      // The expected names are built from the loop's hour instead of from DateStampedName, so an
      // error in that function cannot hide itself.
      std::snprintf(name, sizeof name, "mean_20160315.%03d", h);
      const auto step = f.Cells(name);
      for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += step[i];
    }
    const auto mean_file = f.Cells("mean.mit");
    const auto sum_file = f.Cells("total.sum");
    for (int r = 1; r <= f.nrows; ++r)
      for (int c = 1; c <= f.ncols; ++c) {
        SCOPED_TRACE(std::to_string(r) + "/" + std::to_string(c));
        const double s = sum[static_cast<std::size_t>((r - 1) * f.ncols + c - 1)];
        if (f.Catchment(r, c)) {
          EXPECT_NEAR(f.Cell(mean_file, r, c), s / 10, f.Tolerance(s / 10));
          EXPECT_NEAR(f.Cell(sum_file, r, c), s, f.Tolerance(s));
        } else {
          EXPECT_EQ(f.Cell(mean_file, r, c), kNodata);
          EXPECT_EQ(f.Cell(sum_file, r, c), kNodata);
        }
      }
    // Stamped codes write the plain name once more at the run end: the last
    // step's values.
    const auto plain = f.Cells("mean.bin");
    // For the last step this is 37 - 5 + 3/7 + 1000, about 1032.43; an earlier step or the mean
    // would lie well outside the tolerance.
    EXPECT_NEAR(f.Cell(plain, 2, 3), StepValue(10, 2, 3), f.Tolerance(StepValue(10, 2, 3)));
    // Sums restart after they were written.
    EXPECT_EQ(f.store[2].step_counter, 0.0);
    // Cell (1,1) is in the catchment, so its accumulator returns to 0 and not to nodata.
    EXPECT_EQ(f.store[2].sum[1][1], 0.0);
  }
}

TEST(GridOutput, RepeatedDateGetsCountedNames) {
  output_fixture f;
  grid data = f.Owned(1);
  f.Register(2, "out_etp.asc", data, "etp", 2);
  f.model->SetEndDate(2016, 3, 16, 24);
  f.At({24, 15, 3, 2016});
  // Three writes at an unchanged date must give three files: the first without a counter, then
  // _001 and _002, so none replaces another.
  for (int i = 0; i < 3; ++i) f.model->WriteGridOutput(2, 1, 0);
  EXPECT_TRUE(f.Exists("out_etp_20160315.024"));
  EXPECT_TRUE(f.Exists("out_etp_20160315.024_001"));
  EXPECT_TRUE(f.Exists("out_etp_20160315.024_002"));
  f.At({1, 16, 3, 2016});  // a new date starts without a counter
  f.model->WriteGridOutput(2, 1, 0);
  EXPECT_TRUE(f.Exists("out_etp_20160316.001"));
  EXPECT_FALSE(f.Exists("out_etp_20160316.001_001"));
  EXPECT_FALSE(f.Exists("out_etp.asc"));  // plain only at the run end
}

TEST(GridOutput, PlainCodeOverwritesOneFileAndCodeThreeWaitsForTheEnd) {
  output_fixture f;
  grid data = f.Owned();
  f.Register(2, "every.bin", data, "every", 1);
  f.Register(3, "last.bin", data, "last", 3);
  f.Register(4, "daily.bin", data, "daily", 4);
  f.Register(5, "filled.bin", data, "filled", 8);
  // The run ends at hour 2, which is not a day end. This separates code 4, which stays silent
  // then, from codes 3 and 8, which write at the run end.
  f.model->SetEndDate(2016, 3, 16, 2);
  int steps = 0;
  for (model_date d : {model_date{23, 15, 3, 2016}, model_date{24, 15, 3, 2016},
                       model_date{1, 16, 3, 2016}, model_date{2, 16, 3, 2016}}) {
    ++steps;
    // The cell carries the hour, so the content of a file tells which step wrote it last.
    data[1][1] = d.hour;
    f.At(d);
    for (int i = 2; i <= 5; ++i) f.model->WriteGridOutput(i);
    EXPECT_EQ(f.Cell(f.Cells("every.bin"), 1, 1), d.hour);
    // While the run goes on, code 8 writes under the full name plus .filled; the plain name
    // appears only at the run end.
    EXPECT_EQ(f.Cell(f.Cells("filled.bin.filled"), 1, 1), d.hour);
    EXPECT_EQ(f.Exists("last.bin"), d.hour == 2);
    EXPECT_EQ(f.Exists("daily.bin"), steps >= 2);
  }
  EXPECT_EQ(f.Cell(f.Cells("daily.bin"), 1, 1), 24);  // written at the day end only
  EXPECT_EQ(f.Cell(f.Cells("last.bin"), 1, 1), 2);
  EXPECT_EQ(f.Cell(f.Cells("filled.bin"), 1, 1), 2);  // ".filled" codes: plain at the end
}

TEST(GridOutput, MonthSumsFollowTheGregorianCalendar) {
  const struct {
    long year;
    int february_days;
  } years[] = {{2000, 29}, {2016, 29}, {2100, 28}, {1900, 28}, {2015, 28}};
  for (const auto& y : years) {
    SCOPED_TRACE(y.year);
    output_fixture f;
    // With ones as data, a sum equals the number of steps added, here the number of days.
    grid ones = f.Owned(1);
    // Month sums, and the month-end stamped current values.
    f.Register(2, "days.bin", ones, "days", 36);
    // The run ends in April, so neither the February nor the March file can be due to the run end.
    f.model->SetEndDate(y.year, 4, 1, 24);
    // Sum names carry two year digits, while stamps carry four: for 2100 they are days_0002.sum
    // and days_21000228.024.
    const long yy = y.year % 100;
    char february[32], march[32], stamped[40];
    std::snprintf(february, sizeof february, "days_%02ld02.sum", yy);
    std::snprintf(march, sizeof march, "days_%02ld03.sum", yy);
    std::snprintf(stamped, sizeof stamped, "days_%04ld02%02d.024", y.year, y.february_days);
    // Daily steps stamped at hour 24 (every step ends a day).
    for (int day = 1; day <= y.february_days; ++day) {
      f.At({24, day, 2, y.year});
      f.model->WriteGridOutput(2);
      // Checked every day, so a file written a day early, such as on 28 February 2016, fails as
      // surely as one that is missing.
      EXPECT_EQ(f.Exists(february), day == y.february_days) << day;
    }
    EXPECT_EQ(f.Cell(f.Cells(february), 1, 1), y.february_days);
    EXPECT_TRUE(f.Exists(stamped));
    EXPECT_EQ(f.Cell(f.Cells(february), 1, 2), kNodata);
    for (int day = 1; day <= 31; ++day) {
      f.At({24, day, 3, y.year});
      f.model->WriteGridOutput(2);
    }
    // If February's sum were not reset after its write, this would be 59 or 60 instead of 31.
    EXPECT_EQ(f.Cell(f.Cells(march), 2, 3), 31);  // March days only
  }
}

TEST(GridOutput, YearSumAndYearEndStamp) {
  output_fixture f;
  grid ones = f.Owned(1);
  // The 2 in the tens place asks for the year sum, the 7 for current values stamped at the year
  // end.
  f.Register(2, "y.bin", ones, "y", 27);
  // The end date lies a year later, so the files below come from the year end of 2016 and not from
  // the end of the run.
  f.model->SetEndDate(2017, 12, 31, 24);
  f.model->SetMinToIntEnd(0);
  int days = 0;
  for (int month = 11; month <= 12; ++month)
    for (int day = 1; day <= (month == 11 ? 30 : 31); ++day) {
      f.At({24, day, month, 2016});
      f.model->WriteGridOutput(2);
      ++days;
    }
  // The data start in November, so the year sum covers 30 + 31 = 61 steps; the name has 00 in
  // place of the month.
  EXPECT_EQ(f.Cell(f.Cells("y_1600.sum"), 1, 4), days);
  EXPECT_TRUE(f.Exists("y_20161231.024"));
  EXPECT_FALSE(f.Exists("y_20161130.024"));  // code 7 writes only at the year end
}

TEST(GridOutput, DaySumWithOneHourShiftEndsAtHour23) {
  output_fixture f;
  grid data = f.Owned();
  // Code 40 asks for day sums alone; the ones digit 0 means no current values are written.
  f.Register(2, "q.bin", data, "q", 40);
  // 60 minutes before the end of the day puts the day end at hour 23.
  f.model->SetMinToIntEnd(60);
  f.model->SetEndDate(2016, 3, 20, 24);
  auto step = [&](long hour, long day) {
    data[2][2] = static_cast<double>(hour);
    f.At({hour, day, 3, 2016});
    f.model->WriteGridOutput(2);
  };
  for (long h = 1; h <= 22; ++h) step(h, 15);
  EXPECT_FALSE(f.Exists("q_1603.15s"));
  step(23, 15);
  EXPECT_EQ(f.Cell(f.Cells("q_1603.15s"), 2, 2), 276);  // 1 + ... + 23
  // Hour 24 of the 15th comes after that day's end, so its value goes into the file of the 16th:
  // 24 + 276 = 300.
  step(24, 15);
  for (long h = 1; h <= 23; ++h) step(h, 16);
  EXPECT_EQ(f.Cell(f.Cells("q_1603.16s"), 2, 2), 300);  // 24 + 1 + ... + 23
}

TEST(GridOutput, DailyMeansDivideByTheStepsOfTheDay) {
  output_fixture f;
  grid data = f.Owned();
  f.Register(2, "t.bin", data, "t", 80);
  f.model->SetEndDate(2016, 3, 20, 24);
  for (long h = 1; h <= 24; ++h) {
    data[1][3] = static_cast<double>(h);
    f.At({h, 15, 3, 2016});
    f.model->WriteGridOutput(2);
  }
  // All 24 steps must be counted: 300 / 24 = 12.5. Ending the day at hour 23 would give 276 / 23 =
  // 12.
  EXPECT_EQ(f.Cell(f.Cells("t_1603.15m"), 1, 3), 12.5);  // (1 + ... + 24) / 24
}

TEST(GridOutput, RunMinimumAndMaximumOnlyAtTheEnd) {
  output_fixture f;
  grid data = f.Owned();
  // The hundreds digit selects extremes: 3 writes both minimum and maximum, 1 only the minimum.
  f.Register(2, "x.bin", data, "x", 300);
  f.Register(3, "lo.bin", data, "lo", 100);
  f.model->SetEndDate(2016, 3, 15, 8);
  // The extremes come at steps 2 and 3, so keeping just the first or the last value would fail.
  // The values and their products with r + c are exact in binary, which permits EXPECT_EQ.
  const double values[8] = {3, -7.25, 12, 0.5, 11.75, -2, 4, 1};
  for (int h = 1; h <= 8; ++h) {
    // The factor r + c is positive, so every cell reaches its minimum and maximum at the same
    // steps while the values still differ between cells.
    f.Fill(data, [&](int r, int c) { return values[h - 1] * (r + c); });
    f.At({h, 15, 3, 2016});
    f.model->WriteGridOutput(2);
    f.model->WriteGridOutput(3);
    EXPECT_EQ(f.Exists("x.min") || f.Exists("x.max"), h == 8);
  }
  const auto lo = f.Cells("x.min");
  const auto hi = f.Cells("x.max");
  for (int r = 1; r <= f.nrows; ++r)
    for (int c = 1; c <= f.ncols; ++c) {
      if (!f.Catchment(r, c)) {
        EXPECT_EQ(f.Cell(lo, r, c), kNodata);
        EXPECT_EQ(f.Cell(hi, r, c), kNodata);
        continue;
      }
      EXPECT_EQ(f.Cell(lo, r, c), -7.25 * (r + c));
      EXPECT_EQ(f.Cell(hi, r, c), 12 * (r + c));
    }
  EXPECT_TRUE(f.Exists("lo.min"));
  EXPECT_FALSE(f.Exists("lo.max"));
}

TEST(GridOutput, NamesWithoutDotsKeepTheirDirectory) {
  output_fixture f;
  // The test makes the directory itself; the writer reports an error when it is missing.
  std::filesystem::create_directory(f.Path("out"));
  grid data = f.Owned(2);
  f.Register(2, "out/etp", data, "etp", 12);
  f.model->SetEndDate(2016, 3, 15, 24);
  f.At({24, 15, 3, 2016});
  f.model->WriteGridOutput(2);
  EXPECT_TRUE(f.Exists("out/etp_20160315.024"));
  EXPECT_EQ(f.Cell(f.Cells("out/etp.sum"), 1, 1), 2);
  EXPECT_TRUE(f.Exists("out/etp"));
}

TEST(GridOutput, MissingOutputDirectoryFailsWith26) {
  output_fixture f;
  grid data = f.Owned(2);
  f.Register(2, "nowhere/etp", data, "etp", 1);
  f.At({24, 15, 3, 2016});
  // ErrorCode runs the call and gives the code it failed with, or 0 when it succeeds.
  EXPECT_EQ(ErrorCode([&] { f.model->WriteGridOutput(2); }), 26);
}

TEST(GridOutput, LastPassWritesTheRunEndOutputsBeforeTheEndDate) {
  for (bool last_pass : {false, true}) {
    SCOPED_TRACE(last_pass);
    output_fixture f;
    grid data = f.Owned(3);
    // Code 352 combines minimum and maximum, the run mean and stamped current values, so one
    // record covers every kind of run-end file checked here.
    f.Register(2, "early.bin", data, "early", 352);
    f.model->SetEndDate(2016, 12, 31, 24);  // the input data end in March
    f.At({1, 15, 3, 2016});
    f.model->WriteGridOutput(2);
    f.At({2, 15, 3, 2016});
    // The flag is set between the two writes, so the first step is an ordinary one and only the
    // second can be the run end.
    f.model->SetLastPass(last_pass);
    EXPECT_EQ(f.model->IsRunEnd(), last_pass);
    data[1][1] = 5;
    f.model->WriteGridOutput(2);
    EXPECT_EQ(f.Exists("early.mit"), last_pass);
    EXPECT_EQ(f.Exists("early.min"), last_pass);
    EXPECT_EQ(f.Exists("early.max"), last_pass);
    EXPECT_EQ(f.Exists("early.bin"), last_pass);  // plain write of a stamped code
    if (last_pass) {
      // Cell (1,1) held 3 and then 5, so the mean is 8 / 2 = 4 and the last step is included in
      // all three results.
      EXPECT_EQ(f.Cell(f.Cells("early.mit"), 1, 1), 4);
      EXPECT_EQ(f.Cell(f.Cells("early.min"), 1, 1), 3);
      EXPECT_EQ(f.Cell(f.Cells("early.max"), 1, 1), 5);
    }
  }
}

TEST(GridOutput, RunEndByDateKey) {
  output_fixture f;
  // Without an end date no step counts as the last one.
  EXPECT_FALSE(f.model->IsRunEnd());  // no end date yet
  f.model->SetEndDate(2016, 3, 15, 10);
  f.At({9, 15, 3, 2016});
  EXPECT_FALSE(f.model->IsRunEnd());
  f.At({10, 15, 3, 2016});
  EXPECT_TRUE(f.model->IsRunEnd());
  // Hour 1 is smaller than hour 10, but the day is later: the whole date is compared, and a date
  // past the end still counts as the run end.
  f.At({1, 16, 3, 2016});
  EXPECT_TRUE(f.model->IsRunEnd());
}

TEST(GridOutput, CellsOfAnotherRegionAreLeftOut) {
  output_fixture f;
  grid regions = f.Owned(0);
  // Cell (1,4) lies in its row's range and in the zone grid, so the region grid is the only reason
  // for it to be left out. Cell (1,3) keeps region 0 and is summed.
  regions[1][4] = 1;  // not this instance's
  f.Register(2, "regions.bin", regions, "MPIRegions", 0);
  grid data = f.Owned(2);
  f.Register(3, "s.bin", data, "s", 10);
  f.model->SetEndDate(2016, 3, 15, 24);
  f.At({24, 15, 3, 2016});
  f.model->WriteGridOutput(3);
  const auto sum = f.Cells("s.sum");
  EXPECT_EQ(f.Cell(sum, 1, 3), 2);
  EXPECT_EQ(f.Cell(sum, 1, 4), kNodata);
}

TEST(GridOutput, StackLevelOneFeedsTheAggregates) {
  output_fixture f;
  grid data = f.Owned(0);
  // Levels run from 0 to 2. The value 10 * l + r makes the level readable from a result: 12 in row
  // 2 means level 1.
  stack layers = f.model->AllocateMatrix3D(1, f.nrows, 1, f.ncols, 2, f.nrows);
  for (int r = 1; r <= f.nrows; ++r)
    for (int c = 1; c <= f.ncols; ++c)
      for (int l = 0; l <= 2; ++l) layers[r][c][l] = 10 * l + r;
  // The record has both a data grid and a stack. Before the aggregates are formed, level 1 of the
  // stack is copied into the data grid.
  f.model->RegisterGrid(2, "lvl.bin", data, layers, 2, "lvl", 10, 1, f.nrows);
  f.model->SetEndDate(2016, 3, 15, 2);
  for (long h = 1; h <= 2; ++h) {
    f.At({h, 15, 3, 2016});
    f.model->WriteGridOutput(2);
  }
  // Two steps of level 1 give 2 * 12 = 24; level 0 would give 4 and level 2 would give 44.
  EXPECT_EQ(f.Cell(f.Cells("lvl.sum"), 2, 2), 2 * (10 + 2));
  EXPECT_EQ(data[2][2], 12);  // level 1 copied on catchment cells
  EXPECT_EQ(data[1][2], 0);   // not outside the zone grid
  // A module that keeps the data grid itself is not overwritten.
  f.store[2].owner_keeps_data = 1;
  // A marker value the stack does not contain, so a copy of level 1 would be noticed as 12.
  data[2][2] = -1;
  f.model->WriteGridOutput(2);
  EXPECT_EQ(data[2][2], -1);
  // The fixture frees only the grids from Owned, so the stack must be freed here.
  f.Free(layers);
}

TEST(GridOutput, NothingForIndicesOutsideTheStoreOrWithoutCodes) {
  output_fixture f;
  grid data = f.Owned(1);
  f.Register(2, "none.bin", data, "none", 0);
  f.At({24, 15, 3, 2016});
  // With the last pass set, anything that writes at the run end would be due, so the silence below
  // comes from the index or the code 0.
  f.model->SetLastPass(true);
  for (int index : {-1, 0, 2, 1001}) f.model->WriteGridOutput(index);
  f.model->WriteStackOutput(0);
  f.model->WriteStackOutput(1001);
  // Without a write code the record is not even accumulated.
  EXPECT_EQ(f.store[2].step_counter, 0.0);
  EXPECT_FALSE(f.Exists("none.bin"));
}

TEST(GridOutput, AccumulateOnlyCallsWriteNothing) {
  output_fixture f;
  grid data = f.Owned(1);
  f.Register(2, "sub.bin", data, "sub", 11);
  f.model->SetEndDate(2016, 3, 15, 24);
  f.At({24, 15, 3, 2016});
  // With the last argument 1 the call adds the step to the sum but writes nothing, even though
  // this date is the run end. The next call with 0 adds again and writes, hence 1 + 1 = 2.
  f.model->WriteGridOutput(2, 1, 1);
  EXPECT_FALSE(f.Exists("sub.bin"));
  EXPECT_FALSE(f.Exists("sub.sum"));
  f.model->WriteGridOutput(2, 1, 0);
  EXPECT_EQ(f.Cell(f.Cells("sub.sum"), 1, 1), 2);  // both calls counted
}

// Vegetation-period grids of layer 2, as the land-use update keeps them.
struct vegetation_layer {
  // A start of 0 or more means the period has begun, and a stop above 0 means it is over. The
  // duration counts the steps in between and divides the sum for the mean.
  grid start, stop, duration;
};

vegetation_layer RegisterVegetationLayer(output_fixture& f, int first_index, const char* layer) {
  // A start of -1 keeps every cell outside the period until a test sets it. The fixture owns all
  // three grids.
  vegetation_layer v{f.Owned(-1), f.Owned(-1), f.Owned(0)};
  const std::string n(layer);
  // The writer finds these grids by identifier, which is the kind of grid followed by the layer
  // suffix, so the suffix must match the one in the output's file name.
  f.Register(first_index, "vs" + n, v.start, "VegetationStart" + n, 0);
  f.Register(first_index + 1, "ve" + n, v.stop, "VegetationStop" + n, 0);
  f.Register(first_index + 2, "vd" + n, v.duration, "VegetationDuration" + n, 0);
  return v;
}

TEST(GridOutput, VegetationPeriodMeanAndSum) {
  output_fixture f;
  std::filesystem::create_directory(f.Path("out"));
  const vegetation_layer v = RegisterVegetationLayer(f, 2, "2");
  grid data = f.Owned(0);
  // The thousands digit controls the vegetation period: 2 gives the mean, 1 the sum. Both names
  // end in _Layer_2 and therefore use the grids registered above.
  f.Register(5, "out/tr_Layer_2.asc", data, "tr2", 2000);
  f.Register(6, "out/tr_total_Layer_2.asc", data, "tr2s", 1000);
  f.model->SetEndDate(2016, 12, 31, 24);
  // Cell (1,1): period from step 2 on; (1,3): starts at step 4 and stops at
  // step 5; (1,4): never starts; (2,2): inside, with a nodata value at step 3.
  for (int step = 1; step <= 6; ++step) {
    v.start[1][1] = step >= 2 ? 100 : -1;
    v.start[1][3] = step >= 4 ? 120 : -1;
    v.stop[1][3] = step >= 6 ? 130 : 0;
    v.start[2][2] = 90;
    v.stop[2][2] = 0;
    f.Fill(data, [step](int, int) { return step * 2.0; });
    // Must follow Fill, which would otherwise overwrite this cell with step * 2.
    data[2][2] = step == 3 ? kNodata : 1.0;
    f.At({24, static_cast<long>(step), 6, 2016});
    if (step == 6) {
      // Set before the writes of step 6, so that step is still added and then written. Record 6
      // asks for the file but not for the reset, which lets the last check tell the two requests
      // apart.
      f.store[5].write_vegper = f.store[5].reset_vegper = 1;
      f.store[6].write_vegper = 1;
    }
    f.model->WriteGridOutput(5);
    f.model->WriteGridOutput(6);
    // The land-use update counts the duration after the outputs.
    for (int r = 1; r <= f.nrows; ++r)
      for (int c = 1; c <= f.ncols; ++c)
        if (v.start[r][c] >= 0 && v.stop[r][c] <= 0) v.duration[r][c] += 1;
  }
  // Oracle, by hand: (1,1) adds steps 2..6 of 2*step = 40 over durations
  // 0..4 counted before step 6 -> duration 4 at the write; (1,3) adds steps
  // 4, 5 = 18 over duration 2; (2,2) adds 1 five times (step 3 is nodata)
  // over duration 5; (1,4) never had a period: no mean.
  const auto mean = f.Cells("out/tr_Layer_2_0016_vegper.mit");
  EXPECT_DOUBLE_EQ(f.Cell(mean, 1, 1), 40.0 / 4);
  EXPECT_DOUBLE_EQ(f.Cell(mean, 1, 3), 18.0 / 2);
  EXPECT_DOUBLE_EQ(f.Cell(mean, 2, 2), 5.0 / 5);
  EXPECT_EQ(f.Cell(mean, 1, 4), kNodata);
  EXPECT_EQ(f.Cell(mean, 1, 2), kNodata);  // outside the zone grid
  const auto sum = f.Cells("out/tr_total_Layer_2_0016_vegper.sum");
  EXPECT_EQ(f.Cell(sum, 1, 1), 40);
  EXPECT_EQ(f.Cell(sum, 1, 3), 18);
  // The sum does not depend on a duration, so a cell that never had a period gives 0 here, while
  // its mean is nodata.
  EXPECT_EQ(f.Cell(sum, 1, 4), 0);
  // Requests are cleared; the reset one set the accumulator back to 0.
  EXPECT_EQ(f.store[5].write_vegper, 0);
  EXPECT_EQ(f.store[5].reset_vegper, 0);
  EXPECT_EQ(f.store[5].vegper[1][1], 0.0);
  EXPECT_EQ(f.store[6].vegper[1][1], 40.0);
}

TEST(GridOutput, VegetationPeriodNeedsTheLayerGrids) {
  output_fixture f;
  RegisterVegetationLayer(f, 2, "1");
  grid data = f.Owned(1);
  f.Register(5, "tr.asc", data, "tr", 1000);  // layer 1
  f.Register(6, "tr_Layer_3.asc", data, "tr3", 1000);
  f.At({24, 1, 6, 2016});
  EXPECT_EQ(ErrorCode([&] { f.model->WriteGridOutput(5); }), 0);
  // The name asks for layer 3, whose grids are not registered. The call fails although the test
  // requested no period file, because the grids are already needed for adding up.
  EXPECT_EQ(ErrorCode([&] { f.model->WriteGridOutput(6); }), 33);
  EXPECT_TRUE(f.HasEntry(kFatal, "\n---------------- !!! ERROR !!!  ----"
                                 "----------------------\nVegetationStart3 not found in memory"))
      << f.Log();
}

TEST(GridOutput, ThreadCountDoesNotChangeTheFiles) {
  // A larger grid than the default gives several threads rows to work on.
  const model_measures big{97, 61, 0, 0, 10, kNodata};
  std::vector<unsigned char> files[2];
  const int threads[2] = {1, 8};
  for (int t = 0; t < 2; ++t) {
    omp_set_num_threads(threads[t]);
    output_fixture f(width::kDouble, big);
    grid data = f.Owned();
    f.Register(2, "big.bin", data, "big", 350);
    f.model->SetEndDate(2016, 3, 15, 5);
    for (int h = 1; h <= 5; ++h) {
      // The factor is -1, 0 or 1 depending on the column, so the grid mixes negative, zero and
      // positive values for the extremes.
      f.Fill(data, [h](int r, int c) { return StepValue(h, r, c) * (c % 3 - 1); });
      f.At({h, 15, 3, 2016});
      f.model->WriteGridOutput(2);
    }
    for (const char* name : {"big.mit", "big.min", "big.max"}) {
      const auto bytes = Bytes(f.Path(name));
      // The three files are joined in a fixed order, and the comparison is by byte, so even a
      // difference in the last bit of one mean would fail.
      files[t].insert(files[t].end(), bytes.begin(), bytes.end());
    }
  }
  // The thread count outlasts this test, so it is set to the number of processors again for the
  // tests that follow.
  omp_set_num_threads(omp_get_num_procs());
  // Two empty results would be equal too; this makes sure something was written.
  EXPECT_FALSE(files[0].empty());
  EXPECT_EQ(files[0], files[1]);
}

// ---------------------------------------------------------------------------
// Stacks

// A restart's state (MarkRestartState) with a day-end code in a run that
// ends within a day is written once more at the run end, and in every
// format to the last bit (ASCII in round-trip text, binary as doubles even
// in a single-width run); a grid that is no state keeps the day end's
// values, to six digits or as floats.
TEST(GridOutput, RestartStateIsWrittenAtTheRunEndToTheLastBit) {
  for (width w : {width::kAscii, width::kSingle, width::kDouble}) {
    SCOPED_TRACE(static_cast<int>(w));
    output_fixture f(w);
    grid state = f.Owned();
    grid plain = f.Owned();
    stack layers = f.model->AllocateMatrix3D(1, f.nrows, 1, f.ncols, 2, f.nrows);
    f.Register(2, "state.asc", state, "state", 4);
    f.Register(3, "plain.asc", plain, "plain", 4);
    f.model->RegisterGrid(4, "state.stk", nullptr, layers, 2, "state_stack", 4, 1, f.nrows);
    f.model->MarkRestartState(2);
    f.model->MarkRestartState(4);
    // Hour 13 is not a day end, so code 4 alone would leave the values of hour 24 in the files.
    // That is what plain.asc must show, while the marked records must hold hour 13.
    f.model->SetEndDate(2016, 3, 16, 13);
    // Thirds and sevenths: no decimal text of fewer than 17 digits holds them.
    const auto value = [](int hour, int r, int c, int l) {
      return hour / 3.0 + r / 7.0 - c * 1e-5 / 3 + l * 100.0 / 7;
    };
    for (model_date d : {model_date{24, 15, 3, 2016}, model_date{13, 16, 3, 2016}}) {
      f.At(d);
      f.Fill(state, [&](int r, int c) { return value(d.hour, r, c, 0); });
      f.Fill(plain, [&](int r, int c) { return value(d.hour, r, c, 0); });
      for (int r = 1; r <= f.nrows; ++r)
        for (int c = 1; c <= f.ncols; ++c)
          for (int l = 0; l <= 2; ++l) layers[r][c][l] = value(d.hour, r, c, l);
      for (int i = 2; i <= 3; ++i) f.model->WriteGridOutput(i);
      f.model->WriteStackOutput(4);
    }
    // ReadGrid fills a null grid by allocating it, and the test frees it below.
    grid read = nullptr;
    f.model->ReadGrid("state.asc", read, kFillNone, true, false, 0.0, false);
    stack read_layers = nullptr;
    // An ASSERT, because the loops below index the levels that were read; the returned number is
    // the last level, so 2 stands for levels 0 to 2.
    ASSERT_EQ(f.model->ReadStack("state.stk", read_layers), 2);
    int inexact = 0;
    const std::vector<double> plain_cells = f.Cells("plain.asc");
    for (int r = 1; r <= f.nrows; ++r)
      for (int c = 1; c <= f.ncols; ++c) {
        // Exact equality on every cell, also outside the catchment: current values are written as
        // they are, without masking.
        EXPECT_EQ(read[r][c], value(13, r, c, 0)) << r << " " << c;
        for (int l = 0; l <= 2; ++l) EXPECT_EQ(read_layers[r][c][l], value(13, r, c, l));
        const double written = f.Cell(plain_cells, r, c);
        EXPECT_NEAR(written, value(24, r, c, 0), f.Tolerance(written)) << r << " " << c;
        // Counts the cells where the unmarked grid lost digits. A positive count in text and
        // single width proves that these values do need the full precision the marked records
        // keep.
        inexact += written != value(24, r, c, 0);
      }
    EXPECT_EQ(inexact > 0, w != width::kDouble);
    if (w != width::kAscii) {
      const std::size_t cells = static_cast<std::size_t>(f.nrows * f.ncols);
      // Eight bytes per value even in the single-width run: on 4 x 3 cells the grid takes 24 * 8 =
      // 192 bytes and the three-level stack 48 * 8 = 384.
      EXPECT_EQ(Bytes(f.Path("state.asc")).size(), (12 + cells) * 8);
      EXPECT_EQ(Bytes(f.Path("state.stk")).size(), (12 + 3 * cells) * 8);
    }
    f.Free(read);
    f.Free(read_layers);
    f.Free(layers);
  }
}

TEST(StackOutput, DayEndStampsAndPlainNameAtTheEnd) {
  output_fixture f;
  stack layers = f.model->AllocateMatrix3D(1, f.nrows, 1, f.ncols, 1, f.nrows);
  // Records with a stack alone pass a null data grid and are written through WriteStackOutput.
  // Four records share one stack here, so it is freed once.
  f.model->RegisterGrid(2, "temp.stk", nullptr, layers, 1, "temp", 5, 1, f.nrows);
  f.model->RegisterGrid(3, "soil_moisture.stk", nullptr, layers, 1, "theta", 2, 1, f.nrows);
  f.model->RegisterGrid(4, "never.stk", nullptr, layers, 1, "never", 6, 1, f.nrows);
  f.model->RegisterGrid(5, "every.stk", nullptr, layers, 1, "every", 1, 1, f.nrows);
  // The run ends at hour 1, away from a day end, which separates the plain file of code 5 from its
  // stamped one.
  f.model->SetEndDate(2016, 3, 16, 1);
  for (model_date d : {model_date{23, 15, 3, 2016}, model_date{24, 15, 3, 2016},
                       model_date{1, 16, 3, 2016}}) {
    // The hour is stored in level 1 of cell (2,3), so each file reveals the step it was written
    // at.
    layers[2][3][1] = static_cast<double>(d.hour);
    f.At(d);
    for (int i = 2; i <= 5; ++i) f.model->WriteStackOutput(i);
    EXPECT_FALSE(f.Exists("temp_20160315.023"));
    EXPECT_EQ(f.Exists("temp.stk"), d.day == 16);
  }
  EXPECT_TRUE(f.Exists("temp_20160315.024"));
  EXPECT_FALSE(f.Exists("temp_20160316.001"));
  // Stamped stack names keep only four characters of the name, while the plain file keeps all of
  // soil_moisture.stk.
  EXPECT_TRUE(f.Exists("soil_20160315.023"));
  EXPECT_TRUE(f.Exists("soil_20160316.001"));
  EXPECT_TRUE(f.Exists("soil_moisture.stk"));
  // Code 6 has no meaning for stacks, so no file appears, not even at the run end.
  EXPECT_FALSE(f.Exists("never.stk"));
  // Binary double stacks: 96 header bytes, then the two levels of each cell.
  const auto day_end = Bytes(f.Path("temp_20160315.024"));
  // Two levels on 12 cells give 96 + 8 * 24 = 288 bytes.
  ASSERT_EQ(day_end.size(), 96u + 8u * 2 * f.nrows * f.ncols);
  // The cell's place in row order, 6 on four columns. Levels vary fastest, so level 1 of this cell
  // is value 12 + 2 * 6 + 1 = 25 of the file.
  const std::size_t cell = static_cast<std::size_t>((2 - 1) * f.ncols + (3 - 1));
  EXPECT_EQ(ValueAt<double>(day_end, 0), f.model->Ncols());
  EXPECT_EQ(ValueAt<double>(day_end, 11), 1);  // last level
  EXPECT_EQ(ValueAt<double>(day_end, 12 + 2 * cell + 1), 24);
  EXPECT_EQ(ValueAt<double>(Bytes(f.Path("temp.stk")), 12 + 2 * cell + 1), 1);
  EXPECT_EQ(ValueAt<double>(Bytes(f.Path("every.stk")), 12 + 2 * cell + 1), 1);
  f.Free(layers);
}

}  // namespace
}  // namespace tavro
