// Tests of the sub-model framework: a small sub-model built on it, its module
// header and errors, the base step's progress line, the floating-point error
// report, the zone tables of "zonegrid_soilmodel" and the solar geometry of
// the module's place.
#include "core/teilmod.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "core/diaglog.h"
#include "core/gridstore.h"
#include "support/diag_capture.h"
#include "support/test_support.h"

namespace tavro {
namespace {

using test::diag_capture;

// A sub-model as a module author writes one: one own parameter, optionally
// its own zone table, and a step with a parallel cell loop that reports
// floating-point errors.
class toy_model : public teilmodellklasse {
 public:
  // The base constructor runs first and reads the module header, so control_file_ already stands
  // behind the time step line when the own parameter is read. With own_zones false no ranking is
  // done and the zone members stay as the base class left them.
  toy_model(int& error, const shared_run_values& v, bool own_zones = false)
      : teilmodellklasse(error, v) {
    // The reading of own values goes in as a callback because the file is open only for that long.
    // A module with flow control 0 does not reach the callback: its section may end after the time
    // step line without an error.
    ReadOwnParameters(error, [&] {
      ReadValue(control_file_, "%lf", &factor_, "melt factor for ", line_a_);
      if (own_zones) {
        RankZones(zone_grid_, zone_table_, zone_code_index_, zone_count_, largest_zone_code_);
        // Marks the table as made by RankZones, so that the destructor frees it. Without own_zones
        // the flag stays false and the destructor leaves zone_table_ alone.
        owns_zones_ = true;
      }
    });
  }
  ~toy_model() override {
    if (owns_zones_) FreeZoneTable(zone_table_, zone_code_index_);
  }

  // Order matters here. A switched-off module returns before the base step, so it stores no date
  // and writes no progress line. Otherwise the base step comes first, which puts its progress line
  // ahead of any floating-point report, and the pending report is written last, once the parallel
  // loop has ended.
  void RunStep(long hour, long day, long month, long year) override {
    if (!GetFlowControl()) return;
    teilmodellklasse::RunStep(hour, day, month, year);
    ScaleCells();
    LogPendingFpeReport();
  }

  double factor() const { return factor_; }
  bool file_open() const { return control_file_ != nullptr; }
  grid cells = nullptr;  // scaled by factor in each step

 private:
  // Rows are shared out among the threads, and each iteration writes only cells of its own row, so
  // the scaling needs no lock. Indices start at 1 in both directions. With cells null the step
  // scales nothing and makes no ReportFpe call.
  void ScaleCells() {
    if (!cells) return;
#pragma omp parallel for schedule(runtime)
    for (int r = 1; r <= nrows_; ++r)
      for (int c = 1; c <= ncols_; ++c) {
        cells[r][c] *= factor_;
        // The first value encodes the cell, so a report can be matched to its place: row 4, column
        // 5 gives 100 * 4 + 5 = 405, next to i1 = 4 and i2 = 5.
        ReportFpe(r, c, 0, 0, 100.0 * r + c, cells[r][c], 0, 0, 0);
      }
  }

  double factor_ = 0;
  bool owns_zones_ = false;
};

// Diagnostics, a grid store, a control file and the shared run values of a
// small model grid.
class framework : public ::testing::Test {
 protected:
  // Defaults for a grid of 4 rows and 5 columns with 100 m cells. Tests change single values
  // before they build a toy_model, since its constructor reads them. No control file exists yet: a
  // test writes one first, and section_name has to match a section in it. model_date is filled in
  // the order hour, day, month, year.
  framework() {
    values.diag = &cap.log();
    values.section_name = "toy";
    values.control_file_path = cap.dir() / "control.$$$";
    values.progress_interval = 24;
    values.latitude = 47.5;
    values.longitude = 11.0;
    values.reference_meridian = 15.0;
    values.cellsize = 100.0;
    values.nodata_value = -9999.0;
    values.store = &store;
    values.ncols = 5;
    values.nrows = 4;
    values.first_row = 1;
    values.last_row = 4;
    values.end = model_date{24, 31, 12, 2001};
  }
  ~framework() override {
    // The matrices are freed with the bounds they were allocated with, kept per grid because tests
    // change values.ncols and values.nrows in between. This runs after the test body, so a
    // toy_model local to the test is already gone and cannot use a freed grid.
    for (auto& g : grids) memory.FreeMatrix(g.data, 1, g.nrows, 1, g.ncols);
  }

  void WriteControl(const std::string& text) { test::WriteFile(values.control_file_path, text); }

  // A grid of nrows x ncols from row-major values.
  grid NewGrid(int nrows, int ncols, const std::vector<double>& cells) {
    grid g = memory.matrix(1, nrows, 1, ncols, nrows);
    // The vector counts from 0 and the matrix from 1. With 5 columns, row 2 and column 3 take
    // element (2 - 1) * 5 + (3 - 1) = 7. The vector must hold at least nrows * ncols values, as
    // its size is not checked.
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c) g[r][c] = cells[(r - 1) * ncols + (c - 1)];
    grids.push_back({g, nrows, ncols});
    return g;
  }

  // An ESRI ASCII grid; sets the model measures to its header.
  grid ReadAscii(const std::string& path) {
    std::istringstream in(test::ReadFile(path));
    std::string key;
    double header[6];
    // Each header line is a key and a number. The key is read and dropped, so the meaning of a
    // number rests on its position alone: ncols, nrows, the two corner coordinates, cellsize,
    // nodata value.
    for (double& h : header) in >> key >> h;
    values.ncols = static_cast<int>(header[0]);
    values.nrows = static_cast<int>(header[1]);
    values.xllcorner = header[2];
    values.yllcorner = header[3];
    values.cellsize = header[4];
    values.nodata_value = header[5];
    // last_row has to follow the new row count, or the value 4 set by the fixture would still
    // limit the model grid. first_row stays 1.
    values.last_row = values.nrows;
    std::vector<double> cells(static_cast<std::size_t>(values.ncols) * values.nrows);
    for (double& v : cells) in >> v;
    return NewGrid(values.nrows, values.ncols, cells);
  }

  // The record only points to the grid, which stays owned by the fixture's list. The same grid may
  // therefore stand in two records under different identifiers, as the ranking tests do with
  // "zonegrid" and "zonegrid_soilmodel".
  void Register(int index, const std::string& identifier, grid data,
                const std::string& file_name) {
    store[index].in_use = true;
    store[index].identifier = identifier;
    store[index].data = data;
    store[index].file_name = file_name;
  }

  struct owned_grid {
    grid data;
    int nrows;
    int ncols;
  };

  // values holds pointers to the log in cap and to store. Members are destroyed in reverse order
  // of declaration, so both outlive values when they are declared before it.
  diag_capture cap;
  grid_store store;
  memory_handling memory;
  std::vector<owned_grid> grids;
  shared_run_values values;
};

// The toy section stands between two others on purpose. Values taken from the wrong section would
// show at once: "[other]" gives flow control 0 and time step 5, while the toy's own are 1, 60 and
// 2.5.
constexpr const char* kToySection =
    "[other]\n0 flow control\n5 time step\n"
    "[toy]\n1   flow control parameter\n60  time step in minutes\n2.5 melt factor\n"
    "[after]\n";

// --- module header ------------------------------------------------------------

TEST_F(framework, ReadsHeaderAndOwnParameterFromItsSection) {
  WriteControl(kToySection);
  values.sub_steps = 3;
  // Element 0 starts at -1 so that the test can see the constructor write the count 3 there. The
  // codes themselves begin at element 1, which is why the array has one element more than
  // output_list_count.
  int codes[4] = {-1, 10, 20, 30};
  values.output_list_codes = codes;
  values.output_list_count = 3;
  grid zones = NewGrid(4, 5, std::vector<double>(20, 1.0));
  grid area = NewGrid(4, 5, std::vector<double>(20, 0.8));
  Register(1, "zonegrid", zones, "zones.asc");
  Register(7, "RelCellArea", area, "zones.$rca");

  // Starting at -1 means that a constructor which leaves error untouched cannot pass for a
  // success.
  int error = -1;
  toy_model toy(error, values);
  ASSERT_EQ(error, 0);
  EXPECT_TRUE(cap.Has(kDebug, "initializing module toy"));
  EXPECT_EQ(toy.GetFlowControl(), 1);
  EXPECT_EQ(toy.GetTimeStep(), 60);
  EXPECT_DOUBLE_EQ(toy.StepsPerDay(), 24.0);
  EXPECT_EQ(toy.GetSubSteps(), 3);
  toy.SetSubSteps(5);
  EXPECT_EQ(toy.GetSubSteps(), 5);
  EXPECT_DOUBLE_EQ(toy.factor(), 2.5);  // read from the still open file
  EXPECT_FALSE(toy.file_open());         // closed after the own parameters
  EXPECT_EQ(codes[0], 3);                // element 0 receives the count
  EXPECT_EQ(toy.ZoneGrid(), zones);      // record 1
  EXPECT_EQ(toy.RelCellArea(), area);
  EXPECT_EQ(toy.EndDateKey(), MakeDateKey(2001, 12, 31, 24));
  EXPECT_EQ(toy.ModuleName(), "toy");
  EXPECT_TRUE(cap.Find(kFatal, "").empty());
}

// Two forms of the same step are kept. The whole-minute one is cut, not rounded, so 59.9 becomes
// 59. The steps per day come from the uncut value: 1440 / 59.9 is about 24.04, while 1440 / 59
// would give about 24.41.
TEST_F(framework, TimeStepIsTruncatedToWholeMinutes) {
  WriteControl("[toy]\n1\n59.9\n1\n");
  int error = -1;
  toy_model toy(error, values);
  ASSERT_EQ(error, 0);
  EXPECT_EQ(toy.GetTimeStep(), 59);
  EXPECT_DOUBLE_EQ(toy.TimeStepMinutes(), 59.9);
  EXPECT_DOUBLE_EQ(toy.StepsPerDay(), 1440.0 / 59.9);
}

TEST_F(framework, HeaderErrorsEndWithTheirCodes) {
  // One case is a complete control file, the shift min_to_int_end, the expected error code and the
  // expected log entry. With exists false no file is written, which tells a missing file (28) from
  // a missing section (17).
  struct header_case {
    const char* name;
    std::string control;
    bool exists;
    double min_to_int_end;
    int code;
    std::string fatal;  // the FATAL entry, without its prefix
  };
  const std::string path = values.control_file_path;
  // A module's step shorter than min_to_int_end: one entry, at the step's
  // line, naming the section that sets min_to_int_end (there is no other).
  const std::string long_entry =
      "control file " + path + ", line 3, section [toy]: the time step 60 minutes of toy is "
      "shorter than min_to_int_end, 1440 minutes (value 4 of \"[output_interval]\": the shift "
      "from the hour of the meteorological data to the end of their time step, 0 when the hour "
      "marks the step's end, as \"1984 01 01 24\" does for daily steps, and the step's length "
      "when it marks its start, as \"1984 01 01 00\" does)";
  // The same behind a negative step's line.
  const auto negative_entry = [&](const std::string& line) {
    return "control file " + path + ", line " + line + ", section [toy]: the time step -60 "
           "minutes of toy is shorter than min_to_int_end, 0 minutes (value 4 of "
           "\"[output_interval]\": the shift from the hour of the meteorological data to the end "
           "of their time step, 0 when the hour marks the step's end, as \"1984 01 01 24\" does "
           "for daily steps, and the step's length when it marks its start, as \"1984 01 01 00\" "
           "does)";
  };
  const std::vector<header_case> cases = {
      {"section absent", "[other]\n1\n60\n", true, 0, 17,
       "error in control file, [toy]; (EOF)not found!"},
      {"section line ends the file", "[toy]", true, 0, 17,
       "error in control file, [toy]; (EOF)not found!"},
      {"no control file", "", false, 0, 28, "error opening " + path},
      // One entry names the line and what is wrong with it.
      {"flow control unreadable", "[toy]\nabc\n60\n", true, 0, 17,
       "control file " + path + ", line 2, section [toy]: the line \"abc\" (flow control "
       "parameter for) holds \"abc\" where a whole number is due (value 1 of 1): it is not a "
       "whole number"},
      {"time step missing", "[toy]\n1\n", true, 0, 17,
       "control file " + path + ", line 3, section [toy]: the control file ends (time interval "
       "for) where this line is due: a line missing?"},
      {"step shorter than min_to_int_end", "[toy]\n1\n60\n1\n", true, 1440, 63, long_entry},
      // Steps are finite and at most a year: they become whole minutes.
      {"time step nan", "[toy]\n1\nnan\n", true, 0, 17,
       "control file " + path + ", line 3, section [toy]: the line \"nan\" (time interval for) "
       "holds \"nan\" where a number is due (value 1 of 1): it is no finite number"},
      {"time step inf", "[toy]\n1\ninf\n", true, 0, 17,
       "control file " + path + ", line 3, section [toy]: the line \"inf\" (time interval for) "
       "holds \"inf\" where a number is due (value 1 of 1): it is no finite number"},
      {"time step 1e10", "[toy]\n1\n1e10\n", true, 0, 17,
       "control file " + path + ", line 3, section [toy]: the time interval for \"1e+10\" lies "
       "above 527040 minutes (one year)"},
      {"flow control 1e10", "[toy]\n1e10\n60\n", true, 0, 17,
       "control file " + path + ", line 2, section [toy]: the line \"1e10\" (flow control "
       "parameter for) holds \"1e10\" where a whole number is due (value 1 of 1): it is not a "
       "whole number"},
      // One value per header line: a line missing shifts the section.
      {"two values on the flow control line", "[toy]\n1 60\n60\n", true, 0, 17,
       "control file " + path + ", line 2, section [toy]: the line \"1 60\" (flow control "
       "parameter for) holds a further number \"60\" after its 1 value: a value too many, or a "
       "line of another value?"},
      {"the same for a module that is off", "[toy]\n0\n60\n", true, 1440, 63, long_entry},
      {"step of no length", "[toy]\n1\n0\n1\n", true, 0, 17,
       "control file " + path +
           ", line 3, section [toy]: the time step (\"time interval for \") is 0 minutes; it "
           "must be above 0"},
      // A negative step is shorter than min_to_int_end, whether the module
      // is on or off, and named at its line.
      {"negative step", "[toy]\n1\n-60\n1\n", true, 0, 63, negative_entry("3")},
      {"negative step of a module that is off", "[toy]\n0\n-60\n", true, 0, 63,
       negative_entry("3")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    diag_capture fresh;
    values.diag = &fresh.log();
    // The path is the same for all cases, so the file of the case before has to go first.
    // Otherwise the case without a control file would find the old one.
    std::remove(path.c_str());
    if (c.exists) WriteControl(c.control);
    values.min_to_int_end = c.min_to_int_end;
    int error = -1;
    toy_model toy(error, values);
    EXPECT_EQ(error, c.code);
    EXPECT_TRUE(fresh.HasLine(kFatal, c.fatal)) << test::ReadFile(fresh.dir() / "diag.xml");
    // A step shorter than the shift, or a line refused, is said once, by
    // the entry that names it.
    if (c.code == 63 || c.fatal.starts_with("control file ")) {
      // Counting all FATAL entries works because fresh belongs to this case alone. A second entry
      // for the same mistake, even with another text, would fail here.
      EXPECT_EQ(fresh.Find(kFatal, "").size(), 1u);
    }
    EXPECT_FALSE(toy.file_open());
  }
}

// The limit itself is allowed: a step of 1440 minutes is not shorter than a shift of 1440 minutes.
// The shift is given in minutes but returned in hours, 1440 / 60 = 24.
TEST_F(framework, MinToIntEndEqualToTheStepIsAccepted) {
  WriteControl("[toy]\n1\n1440\n1\n");
  values.min_to_int_end = 1440;
  int error = -1;
  toy_model toy(error, values);
  EXPECT_EQ(error, 0);
  EXPECT_DOUBLE_EQ(toy.GetMinToIntEndHours(), 24.0);
}

TEST_F(framework, SwitchedOffModuleExistsAndDoesNothing) {
  // Without an own parameter line: a module that is off reads nothing more.
  WriteControl("[toy]\n0 off\n1440\n");
  int error = -1;
  toy_model toy(error, values);
  ASSERT_EQ(error, 0);
  EXPECT_EQ(toy.GetFlowControl(), 0);
  EXPECT_FALSE(toy.file_open());
  // Building the module has already logged its initialising entry, so the test compares the number
  // of entries before and after the step and does not expect an empty log.
  const std::size_t before = cap.Entries().size();
  toy.RunStep(24, 3, 4, 2001);
  EXPECT_EQ(toy.CurrentDate().year, 0);  // no date stored
  EXPECT_EQ(cap.Entries().size(), before);
}

TEST_F(framework, AbsentOptionalSectionTurnsTheModuleOffSilently) {
  WriteControl("[other]\n1\n60\n");
  // This flag alone makes the difference to the "section absent" case, where the same kind of file
  // ends with code 17.
  values.section_required = false;
  int error = -1;
  toy_model toy(error, values);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(toy.GetFlowControl(), 0);
  EXPECT_FALSE(toy.file_open());
  // Only the initialising entry: no warning, no error.
  const auto entries = cap.Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].text, "initializing module toy");
}

// --- base step ----------------------------------------------------------------

TEST_F(framework, ProgressLinesFollowTheIntervalAtTheStepEnd) {
  // A line is expected where the step's hour plus the shift in hours is a multiple of the
  // interval. With interval 6 and a shift of 60 minutes, hour 5 gives 6 and hour 11 gives 12, so
  // both write a line, while hour 6 gives 7 and does not. Interval 0 turns the lines off. The text
  // carries the unshifted hour, here 5 and 11.
  struct progress_case {
    const char* name;
    int interval;
    double min_to_int_end;
    double time_step;
    std::vector<long> hours;     // hours of the steps run
    std::vector<long> expected;  // hours that write a line
  };
  const std::vector<progress_case> cases = {
      {"every step", 1, 0, 60, {1, 2, 3}, {1, 2, 3}},
      {"daily line at the end hour", 24, 0, 60, {0, 1, 12, 23, 24}, {0, 24}},
      {"hour marks the step start", 24, 1440, 1440, {0, 12}, {0}},
      {"six-hourly, shifted by one hour", 6, 60, 60, {1, 4, 5, 6, 11, 12}, {5, 11}},
      {"interval 0: no lines", 0, 0, 60, {0, 6, 24}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    diag_capture fresh;
    values.diag = &fresh.log();
    values.progress_interval = c.interval;
    values.min_to_int_end = c.min_to_int_end;
    WriteControl("[toy]\n1\n" + std::to_string(c.time_step) + "\n1\n");
    int error = -1;
    toy_model toy(error, values);
    ASSERT_EQ(error, 0);
    for (long h : c.hours) toy.RunStep(h, 3, 4, 2001);
    // The date is stored in each step, also in those that write no line: in the daily case hours
    // 1, 12 and 23 are silent.
    EXPECT_EQ(toy.CurrentDate().hour, c.hours.back());
    EXPECT_EQ(toy.CurrentDate().year, 2001);
    const auto lines = fresh.Find(kDebug, "(time of meteo data)");
    // The sizes must agree before the loop below, which indexes expected with the positions of
    // lines.
    ASSERT_EQ(lines.size(), c.expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i)
      EXPECT_EQ(lines[i].text,
                "                 toy 3.4.2001 " + std::to_string(c.expected[i]) +
                    ". h (time of meteo data)");
  }
}

// --- floating-point error report ----------------------------------------------

TEST_F(framework, FpeReportIsLoggedOnceAfterASignal) {
  WriteControl(kToySection);
  int error = -1;
  toy_model toy(error, values);
  ASSERT_EQ(error, 0);
  toy.ReportFpe(9, 9, 9, 9, 9, 9, 9, 9, 9);  // no signal: nothing
  EXPECT_EQ(toy.FpeFlag(), 0);
  // Setting the flag to 1 stands for the signal. The next ReportFpe call, outside a parallel
  // region, logs at once and moves the flag to 2; the call after that only sets it back to 0. From
  // then on calls are silent until the flag is set again, so four calls after the first one leave
  // a single entry.
  toy.SetFpeFlag(1);
  toy.ReportFpe(1, 2, 3, 4, 1.5, 2.5, -3, 0, 1e6);
  EXPECT_EQ(toy.FpeFlag(), 2);
  toy.ReportFpe(5, 6, 7, 8, 0, 0, 0, 0, 0);
  EXPECT_EQ(toy.FpeFlag(), 0);
  toy.ReportFpe(5, 6, 7, 8, 0, 0, 0, 0, 0);
  const auto reports = cap.Find(kInfo, "fpe in");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(cap.Has(kInfo,
                      "fpe in i1: 1, i2: 2, i3: 3, i4: 4\na1: 1.5 a2: 2.5 a3: -3 a4: 0 a5: 1e+06 "));
}

TEST_F(framework, FpeReportInAParallelLoopWaitsForTheLoopEnd) {
  WriteControl(kToySection);
  int error = -1;
  toy_model toy(error, values);
  ASSERT_EQ(error, 0);
  toy.SetFpeFlag(1);
#pragma omp parallel for num_threads(8)
  // All 64 calls compete for one report. Passing a1 as 10 times i1 lets the test detect a mixture:
  // a report with i1 = 7 must hold a1 = 70, and any other value would come from a different call.
  for (int i = 1; i <= 64; ++i) toy.ReportFpe(i, 0, 0, 0, 10.0 * i, 0, 0, 0, 0);
  EXPECT_TRUE(cap.Find(kInfo, "fpe in").empty());  // nothing from inside the region
  toy.LogPendingFpeReport();
  const auto reports = cap.Find(kInfo, "fpe in");
  ASSERT_EQ(reports.size(), 1u);
  // The report is the one of a single call: i1 and a1 belong together.
  int i1 = 0;
  double a1 = 0;
  // The result 2 means that both numbers were converted. The literal zeros for i2 to i4 have to
  // match too, or the scan stops before a1.
  ASSERT_EQ(std::sscanf(reports[0].text.c_str(), "fpe in i1: %d, i2: 0, i3: 0, i4: 0;a1: %lf",
                        &i1, &a1),
            2);
  EXPECT_DOUBLE_EQ(a1, 10.0 * i1);
  toy.LogPendingFpeReport();  // logged once
  EXPECT_EQ(cap.Find(kInfo, "fpe in").size(), 1u);
}

TEST_F(framework, StepOfASubModelReportsItsFpeAfterTheCellLoop) {
  WriteControl(kToySection);
  int error = -1;
  toy_model toy(error, values);
  ASSERT_EQ(error, 0);
  std::vector<double> ones(20, 1.0);
  toy.cells = NewGrid(4, 5, ones);
  toy.SetFpeFlag(1);
  // ScaleCells names no team size of its own, so the number of threads is set here. The setting is
  // not undone at the end of the test.
  omp_set_num_threads(8);
  toy.RunStep(24, 1, 5, 2001);
  // Row 4, column 5 is the last cell of the grid, so this also shows that both loops include their
  // upper bounds: 1.0 * 2.5 = 2.5.
  EXPECT_DOUBLE_EQ(toy.cells[4][5], 2.5);
  const auto entries = cap.Entries();
  ASSERT_GE(entries.size(), 2u);
  // The progress line of the step comes first, the report after the loop.
  EXPECT_NE(entries[entries.size() - 2].text.find("(time of meteo data)"), std::string::npos);
  // Which cell is reported depends on the thread that comes first, so only the start of the text
  // is compared. A result of 0 from rfind with position 0 means that the entry begins with it.
  EXPECT_EQ(entries.back().text.rfind("fpe in i1: ", 0), 0u);
  EXPECT_EQ(entries.back().level, kInfo);
}

// --- arithmetic helpers ---------------------------------------------------------

TEST(ArithmeticHelpers, GuardTheirDivisions) {
  // Weights that sum to 0 give 0 and no division, whether they are both 0 or cancel out as -1 and
  // 1 do. An ordinary case is (1 * 2 + 4 * 1) / (2 + 1) = 2.
  EXPECT_DOUBLE_EQ(WeightedMean(1, 2, 0, 0), 0.0);
  EXPECT_DOUBLE_EQ(WeightedMean(1, 4, 2, 1), 2.0);
  EXPECT_DOUBLE_EQ(WeightedMean(1, 4, -1, 1), 0.0);  // weights summing to 0
  EXPECT_DOUBLE_EQ(ScaledRatio(2, 3, 3), 0.0);
  EXPECT_DOUBLE_EQ(ScaledRatio(2, 3, 1), 3.0);
  EXPECT_DOUBLE_EQ(Multiply(-1.5, 4), -6.0);
}

// --- zone tables ----------------------------------------------------------------

TEST_F(framework, RanksTheHuagrahumaSubbasins) {
  grid zones = ReadAscii(test::DataPath("core/teilmod/huagrahuma_subbasins.asc"));
  Register(1, "zonegrid", zones, "zones.asc");
  // Both records point to the same grid, but the ranking message names the file of this record,
  // which shows that the soil model's entry is the one ranked.
  Register(3, "zonegrid_soilmodel", zones, "huagrahuma_subbasins.asc");
  WriteControl(kToySection);
  int error = -1;
  toy_model toy(error, values, true);
  ASSERT_EQ(error, 0);
  EXPECT_TRUE(cap.Has(kDebug, "ranking zones from huagrahuma_subbasins.asc for toy"));
  ASSERT_EQ(toy.ZoneCount(), 3);
  EXPECT_EQ(toy.LargestZoneCode(), 3);
  const zone_record* t = toy.ZoneTable();
  // Element 0 only fills the place before rank 1, as the zone table counts from 1. The three
  // counts add up to 3557 + 348 + 3026 = 6931, the divisor of the shares below.
  const double counts[4] = {0, 3557, 348, 3026};  // the data provider's counts
  for (int k = 1; k <= 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(t[k].code, k);
    EXPECT_EQ(t[k].cell_count, counts[k]);
    EXPECT_EQ(t[k].weighted_cells, counts[k]);  // no "RelCellArea": weight 1
    EXPECT_EQ(t[k].second_weighted_cells, counts[k]);
    EXPECT_DOUBLE_EQ(t[k].area_share, counts[k] / 6931.0);
    EXPECT_EQ(toy.ZoneCodeIndex()[k], k);
  }
  EXPECT_EQ(toy.ZoneCodeIndex()[0], 0);
  // Record 0 is no zone: its area_share holds the whole area in km², here 6931 * 25 * 25 / 1e6,
  // and its cell counts stay 0.
  EXPECT_DOUBLE_EQ(t[0].area_share, 4.331875);  // km², 6931 cells of 25 m
  EXPECT_EQ(t[0].cell_count, 0);
  EXPECT_EQ(t[0].weighted_cells, 0);
  EXPECT_EQ(toy.ZoneGrid(), zones);
}

TEST_F(framework, RanksZonesWithCellAreasInsideTheColumnRanges) {
  const double x = -9999;
  // Row 3 column 1 (-5) and row 4 (no catchment, invalid codes) lie outside
  // the catchment column ranges and must not be looked at. 2.6 and 4.5 are
  // zones 2 and 4 in both passes: registering them under rounded codes (3
  // and 5) would lose their cells.
  grid zones = NewGrid(4, 5, {7,   3,   x, 12, 7,  //
                              2.6, 4.5, 0, 3,  x,  //
                              -5,  12,  12, 0, x,  //
                              99999, 99999, -1, 40000, 1});
  // The weight 7 stands exactly at the cells that must not count, the nodata cells and those
  // outside the column ranges. One of them taken in by mistake would move the total far from 12.
  grid area = NewGrid(4, 5, {1,   1,   7, 2, 0.5,  //
                             1.5, 0.5, 1, 1, 7,    //
                             7,   2,   1, 0.5, 7,  //
                             7,   7,   7, 7, 7});
  // One range per row, with element 0 unused because rows start at 1. In {0, -1} the last column
  // lies before the first, so row 4 has no cells at all, and {2, 4} cuts columns 1 and 5 from row
  // 3.
  column_range ranges[5] = {{0, -1}, {1, 5}, {1, 5}, {2, 4}, {0, -1}};
  values.column_ranges = ranges;
  Register(1, "zonegrid", zones, "zones.asc");
  Register(4, "RelCellArea", area, "zones.$rca");
  Register(9, "zonegrid_soilmodel", zones, "soilzones.asc");
  WriteControl(kToySection);
  int error = -1;
  toy_model toy(error, values, true);
  ASSERT_EQ(error, 0);

  // By hand: code -> cells (weights).
  struct expected_zone {
    int code;
    double cells;
    double weight;
  };
  // Zone 12, for example, has three cells, one in row 1 with weight 2 and two in row 3 with
  // weights 2 and 1, which makes 5.0. Its share is 5 / 12. The zones come out in ascending order
  // of code.
  const expected_zone expected[] = {
      {0, 2, 1.5}, {2, 1, 1.5}, {3, 2, 2.0}, {4, 1, 0.5}, {7, 2, 1.5}, {12, 3, 5.0}};
  const double total = 12.0;
  ASSERT_EQ(toy.ZoneCount(), 6);
  EXPECT_EQ(toy.LargestZoneCode(), 12);
  const zone_record* t = toy.ZoneTable();
  for (int k = 1; k <= 6; ++k) {
    SCOPED_TRACE(k);
    const auto& e = expected[k - 1];
    EXPECT_EQ(t[k].code, e.code);
    EXPECT_EQ(t[k].cell_count, e.cells);
    EXPECT_DOUBLE_EQ(t[k].weighted_cells, e.weight);
    EXPECT_DOUBLE_EQ(t[k].second_weighted_cells, e.weight);
    EXPECT_DOUBLE_EQ(t[k].area_share, e.weight / total);
  }
  EXPECT_DOUBLE_EQ(t[0].area_share, total * 100 * 100 / 1e6);
  // The index leads from a code to its rank, and 0 means that the code does not occur. Code 0 is a
  // valid zone here and gets rank 1, code 1 is absent and code 12 has rank 6. The array reaches up
  // to the largest code, hence 13 elements.
  const int index[13] = {1, 0, 2, 3, 4, 0, 0, 5, 0, 0, 0, 0, 6};
  for (int code = 0; code <= 12; ++code) EXPECT_EQ(toy.ZoneCodeIndex()[code], index[code]);
}

// Codes run from 0 to 32767 after truncation, so -0.5 still becomes zone 0 and 32767.9 still fits,
// while -1 and 32768 give -1. Converting NaN or 1e300 to an integer is undefined in C++, so the
// range has to be checked on the double, before the conversion.
TEST(ZoneCodes, AreTruncatedTowardZero) {
  EXPECT_EQ(ZoneCodeOf(2.4), 2);
  EXPECT_EQ(ZoneCodeOf(2.6), 2);
  EXPECT_EQ(ZoneCodeOf(0), 0);
  EXPECT_EQ(ZoneCodeOf(-0.5), 0);
  EXPECT_EQ(ZoneCodeOf(32767), 32767);
  EXPECT_EQ(ZoneCodeOf(32767.9), 32767);
  EXPECT_EQ(ZoneCodeOf(32768), -1);
  EXPECT_EQ(ZoneCodeOf(-1), -1);
  EXPECT_EQ(ZoneCodeOf(1e300), -1);
  EXPECT_EQ(ZoneCodeOf(std::numeric_limits<double>::quiet_NaN()), -1);
}

TEST_F(framework, ZoneRankingErrorsEndWithTheirCodes) {
  struct zone_case {
    const char* name;
    int ncols;
    std::vector<double> cells;  // one row
    std::vector<double> weights;  // empty: no "RelCellArea"
    int code;
    std::string fatal;
  };
  // Gives n cells with the codes 0 to n - 1, one cell per zone, so the number of columns is also
  // the number of zones.
  auto codes = [](int n) {
    std::vector<double> v(n);
    for (int i = 0; i < n; ++i) v[i] = i;
    return v;
  };
  const std::string range = "wrong zone index in z.asc!\n Zones have to range from 0 to 32767!\n ";
  const std::string not_nodata = ", which is no zone code and not the nodata value -9999 of the "
                                 "model grid, which the zone grid's header gives (rows and "
                                 "columns count from 1 at the top left)";
  // Two limits end with code 4. 10001 codes stay below the scan limit of 16000 and fail only on
  // the final count, while 16001 break off during the scan. Zero weights end like a grid of
  // nodata, as the total weight that the shares are divided by would be 0.
  const std::vector<zone_case> cases = {
      {"code -1", 3, {5, -1, 5}, {}, 3, range + "row 1, column 2 holds -1" + not_nodata},
      {"code 32768", 2, {32768, 1}, {}, 3, range + "row 1, column 1 holds 32768" + not_nodata},
      {"codes 0 and 32767 pass", 2, {0, 32767}, {}, 0, ""},
      {"all nodata", 2, {-9999, -9999}, {}, 7, "all cells in z.asc are NODATA!"},
      {"zero weights", 2, {1, 2}, {0, 0}, 7, "all cells in z.asc are NODATA!"},
      {"10000 zones pass", 10000, codes(10000), {}, 0, ""},
      {"10001 zones", 10001, codes(10001), {}, 4,
       "too much subbasins (10001) in toy (max. 10000). Ende!"},
      {"16001 codes while scanning", 16001, codes(16001), {}, 4,
       "too much zones in z.asc, (max. 16000!)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    diag_capture fresh;
    // A store of its own for each case keeps a "RelCellArea" from an earlier case out of the next
    // one. The grids themselves stay in the fixture's list and are freed at the end of the test.
    grid_store own_store;
    values.diag = &fresh.log();
    values.store = &own_store;
    values.ncols = c.ncols;
    values.nrows = 1;
    values.last_row = 1;
    grid zones = NewGrid(1, c.ncols, c.cells);
    own_store[3].in_use = true;
    own_store[3].identifier = "zonegrid_soilmodel";
    own_store[3].data = zones;
    own_store[3].file_name = "z.asc";
    if (!c.weights.empty()) {
      own_store[4].in_use = true;
      own_store[4].identifier = "RelCellArea";
      own_store[4].data = NewGrid(1, c.ncols, c.weights);
    }
    WriteControl(kToySection);
    int error = -1;
    toy_model toy(error, values, true);
    EXPECT_EQ(error, c.code);
    if (c.code != 0) {
      EXPECT_TRUE(fresh.HasLine(kFatal, c.fatal)) << test::ReadFile(fresh.dir() / "diag.xml");
      // After a failure the module offers no half-filled table: the pointer is null and the count
      // 0.
      EXPECT_EQ(toy.ZoneTable(), nullptr);
      EXPECT_EQ(toy.ZoneCount(), 0);
    } else {
      EXPECT_EQ(toy.ZoneCount(), c.ncols);
    }
  }
}

TEST_F(framework, RankingWithoutTheSoilModelZoneGridEndsWith33) {
  WriteControl(kToySection);
  int error = -1;
  // Passing true asks for the own zone table, which is what needs the grid. Other tests build the
  // same module without that grid and without an error.
  toy_model toy(error, values, true);
  EXPECT_EQ(error, 33);
  EXPECT_FALSE(cap.Find(kFatal, "zonegrid_soilmodel not found in memory").empty());
}

// --- solar geometry of the module's place ------------------------------------------

constexpr double kPi = 3.14159265358979323846;

// Declination and equation of time written out from their published forms:
// -23.4° cos((day of year + 10) 2π/365) and the month-start table in minutes.
double Declination(int day_of_year) { return -23.4 * std::cos((day_of_year + 10) * 2 * kPi / 365); }

TEST_F(framework, SolarOperationsUseTheModulePlace) {
  WriteControl("[toy]\n1\n1440\n1\n");
  int error = -1;
  toy_model toy(error, values);
  ASSERT_EQ(error, 0);

  // 15 May: day of year 135; equation of time between +2.8 min (1 May) and
  // +2.5 min (1 June), weights 17/31 and 14/31.
  const double phi = 47.5 * kPi / 180;
  const double delta = Declination(135) * kPi / 180;
  // 15 May lies 14 days after 1 May, so June's value weighs 14/31 and May's 17/31. That gives
  // about 2.66 minutes; the division by 60 turns it into hours.
  const double e = (17.0 / 31 * 2.8 + 14.0 / 31 * 2.5) / 60;
  // The hour angle of sunset in radians, times 12 / π, is half the day in hours, here about 7.44.
  const double half_day = std::acos(-std::tan(phi) * std::tan(delta)) * 12 / kPi;
  // The place lies 4° west of its reference meridian and the sun needs an hour for 15°, so true
  // noon comes 4/15 hour late, less the equation of time. It falls at about 12.22 on the clock.
  const double shift = (15.0 - 11.0) / 15 - e;  // reference meridian 15° E, place 11° E
  double sunrise = 0, sunset = 0;
  toy.SunriseSunset(15, 5, sunrise, sunset, toy.Latitude(), toy.Longitude());
  EXPECT_NEAR(sunrise, 12 - half_day + shift, 1e-6);
  EXPECT_NEAR(sunset, 12 + half_day + shift, 1e-6);
  EXPECT_NEAR(toy.EquationOfTime(15, 5), e, 1e-9);
  EXPECT_NEAR(toy.SolarDeclination(15, 5), Declination(135), 1e-6);

  // At true solar noon the sun stands 90° - |φ - δ| high, due south.
  double azimuth = 0, elevation = 0;
  toy.SunPosition(15, 5, azimuth, elevation, 47.5, 11.0, 12 + shift);
  EXPECT_NEAR(elevation, kPi / 2 - std::fabs(phi - delta), 1e-6);
  EXPECT_NEAR(azimuth, kPi, 1e-4);
  // SolarElevation answers in degrees and SunPosition in radians, hence the factor. The call after
  // it takes the angle from the zenith, 90° less the elevation, and compares a direction with
  // itself, so the cosine must be 1.
  EXPECT_NEAR(toy.SolarElevation(15, 5, 47.5, 11.0, 12 + shift), elevation * 180 / kPi, 1e-6);
  EXPECT_NEAR(toy.CosAngleBetween(azimuth, kPi / 2 - elevation, azimuth, kPi / 2 - elevation),
              1.0, 1e-12);

  // A daily step ending at hour 24 is light for the time between sunrise and
  // sunset: 2 x half day / 24 hours.
  toy.RunStep(24, 15, 5, 2001);
  // The return value is no fraction: it is 0 for a step with light and 1 in the polar night. The
  // fractions are read from Daylight(). As the daily step starts at hour 0, its dark time before
  // sunrise equals the hour of sunrise.
  EXPECT_EQ(toy.DaylightFraction(), 0);
  EXPECT_NEAR(toy.Daylight().daylight_fraction, 2 * half_day / 24, 1e-6);
  EXPECT_NEAR(toy.Daylight().dark_before_sunrise, 12 - half_day + shift, 1e-6);
}

TEST_F(framework, PolarNightIsDarkAtTheModulePlace) {
  WriteControl("[toy]\n1\n60\n1\n");
  // At 80° N the sunset formula has no solution on these dates. On 21 December -tan(80°) *
  // tan(-23.4°) is about 2.45, above 1, so the sun does not rise; on 21 June it is about -2.45,
  // below -1, and the sun does not set. The fractions must then be exactly 0 and 1.
  values.latitude = 80;
  int error = -1;
  toy_model toy(error, values);
  ASSERT_EQ(error, 0);
  toy.RunStep(12, 21, 12, 2001);
  EXPECT_EQ(toy.DaylightFraction(), 1);
  EXPECT_EQ(toy.Daylight().daylight_fraction, 0.0);
  EXPECT_EQ(toy.Daylight().night_fraction, 1.0);
  toy.RunStep(12, 21, 6, 2001);  // polar day
  EXPECT_EQ(toy.DaylightFraction(), 0);
  EXPECT_EQ(toy.Daylight().daylight_fraction, 1.0);
}

}  // namespace
}  // namespace tavro
