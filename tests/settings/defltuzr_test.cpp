/*
 * Checks how the settings object reads a control file and walks through its numbered start-up
 * steps. control_text builds the text section by section, harness writes it to a file and runs the
 * steps up to a given number, and walking_settings turns later operations into recorders, so that
 * the sequence can go on without real grids or tables. Many tests are tables of cases: each
 * changes one section, runs to the step that reads it (0 for the general sections, 2 for the model
 * time, 5 for the radiation correction) and compares the thrown code, the values and the log
 * entries. The line numbers in expected messages follow from the default sections of control_text,
 * so a change there moves them.
 */
#include "settings/defltuzr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <utility>

#include "core/errcodes.h"
#include "core/gridstore.h"
#include "support/diag_capture.h"
#include "settings/gensect.h"

namespace tavro {
namespace {

using test::diag_capture;
using test::ThrownCode;
using test::WriteFile;

// The settings object with the start-up operations of services outside this
// component replaced by recorders, so that the whole sequence can be walked.
// Operations named in `real` run their own body instead.
class walking_settings : public defaultini {
 public:
  using defaultini::defaultini;

  // Entries stand in the order of the calls. The step is the number at the moment of the call, so
  // "6:ReadZoneGrid" pins the operation to its step as well as to its place in the sequence.
  std::vector<std::string> calls;  // "step:operation"
  // Looked up by plain operation name on each call, so it has to be filled after construction and
  // before the step runs. RankZones, generateMultiLayerParameterGrids and check_irrig_Codes do not
  // look here and are recorded only. A name that matches no operation changes nothing and gives no
  // error.
  std::set<std::string> real;
  // Has an effect only while ReadIrrigationTable is a recorder; with the real body running, the
  // flag comes from the control file.
  bool irrigation_on = false;

  void ReadStandardGrids() override { if (Record("ReadStandardGrids")) defaultini::ReadStandardGrids(); }
  void ReadMultilayerLanduseTable() override {
    if (Record("ReadMultilayerLanduseTable")) defaultini::ReadMultilayerLanduseTable();
  }
  void ReadLanduseTable() override { if (Record("ReadLanduseTable")) defaultini::ReadLanduseTable(); }
  void ReadSoilTable() override { if (Record("ReadSoilTable")) defaultini::ReadSoilTable(); }
  // A recorder that did nothing would leave no way to reach the irrigation branch of step 15. It
  // therefore sets the flag that the later step looks at, but only on request; otherwise the flag
  // keeps its value and the codes are not checked.
  void ReadIrrigationTable(int variant) override {
    if (Record("ReadIrrigationTable")) return defaultini::ReadIrrigationTable(variant);
    if (irrigation_on) irrigation_flag_ = 1;
  }
  void ReadZoneGridHeader() override { if (Record("ReadZoneGridHeader")) defaultini::ReadZoneGridHeader(); }
  void ReadZoneGrid() override { if (Record("ReadZoneGrid")) defaultini::ReadZoneGrid(); }
  void MakeMPIRegions() override { if (Record("MakeMPIRegions")) defaultini::MakeMPIRegions(); }
  // The entry tells a null grid from a given one, because whether weights are passed is the part
  // of this call worth checking. The base body does not run, whatever `real` holds.
  void RankZones(grid weights) override {
    calls.push_back(Tag(weights ? "RankZones(weights)" : "RankZones(no weights)"));
  }
  void ReadRemainingStandardGrids() override {
    if (Record("ReadRemainingStandardGrids")) defaultini::ReadRemainingStandardGrids();
  }
  int ReadVariableGrids() override {
    return Record("ReadVariableGrids") ? defaultini::ReadVariableGrids() : 0;
  }
  void CheckCellSizes() override { if (Record("CheckCellSizes")) defaultini::CheckCellSizes(); }
  void MakeCoordinateGrids() override {
    if (Record("MakeCoordinateGrids")) defaultini::MakeCoordinateGrids();
  }
  double GetGridMaximum(int index) override {
    return Record("GetGridMaximum") ? defaultini::GetGridMaximum(index) : 1234.5;
  }
  // Record() logs and looks up one and the same string. Here the entry carries the index, as in
  // "13:CheckLanduseCodes(3)", while `real` holds the plain name, so the two are done apart.
  // Logging comes first, so the call is listed even if the real body throws.
  void CheckLanduseCodes(int index) override {
    calls.push_back(Tag("CheckLanduseCodes(" + std::to_string(index) + ")"));
    if (real.count("CheckLanduseCodes")) defaultini::CheckLanduseCodes(index);
  }
  void generateMultiLayerParameterGrids(int layers) override {
    calls.push_back(Tag("generateMultiLayerParameterGrids(" + std::to_string(layers) + ")"));
  }
  void check_irrig_Codes(int /*index*/) override { calls.push_back(Tag("check_irrig_Codes")); }
  void check_SOIL_Codes(int index) override {
    if (Record("check_SOIL_Codes")) defaultini::check_SOIL_Codes(index);
  }
  void make_Slope_and_Aspect() override {
    if (Record("make_Slope_and_Aspect")) defaultini::make_Slope_and_Aspect();
  }
  void check_ice_firn_grid() override {
    if (Record("check_ice_firn_grid")) defaultini::check_ice_firn_grid();
  }
  void MakeRegionWeightGrids() override {
    if (Record("MakeRegionWeightGrids")) defaultini::MakeRegionWeightGrids();
  }
  void GetCouplingParameters() override {
    if (Record("GetCouplingParameters")) defaultini::GetCouplingParameters();
  }

  using defaultini::OpenControlFile;

 private:
  // While an operation runs, InitStep() still gives the step it belongs to; the number rises only
  // when the step has ended. That is why ReadStandardGrids is listed under 1 and why a step that
  // throws keeps its number.
  std::string Tag(const std::string& name) const { return std::to_string(InitStep()) + ":" + name; }
  // Logs in every case and returns true when the caller should go on to the base body. An override
  // that returns a value has to supply its own for the false case.
  bool Record(const char* name) {
    calls.push_back(Tag(name));
    return real.count(name) > 0;
  }
};

// A control file as named sections in order.
class control_text {
 public:
  control_text() {
    sections_ = {
        {"[output_interval]", "24\n1\n0\n60\n"},
        {"[output_list]", "0\n"},
        {"[coordinates]", "47.5\n8.5\n15\n1\n"},
        {"[meteo_data_count]", "2\n"},
        {"[meteo_names]", "temperature\nprecipitation\n"},
        {"[model_time]", "0\n1\n1\n2001\n24\n31\n12\n2001\n"},
        {"[radiation_correction]", "1\n"},
        {"[irrigation]", "0\n"},
        {"[variable_grids]", "0\n"},
    };
  }
  // A known section is changed in place and keeps its position; an unknown name is appended behind
  // the last section, as with "[zone_grid]". The body must bring its own line ends. A longer or
  // shorter body shifts the lines of the sections behind it, but not its own header.
  control_text& Set(const std::string& name, const std::string& body) {
    for (auto& s : sections_)
      if (s.first == name) {
        s.second = body;
        return *this;
      }
    sections_.emplace_back(name, body);
    return *this;
  }
  control_text& Remove(const std::string& name) {
    std::erase_if(sections_, [&](const auto& s) { return s.first == name; });
    return *this;
  }
  std::string Text() const {
    std::string text;
    for (const auto& s : sections_) text += s.first + "\n" + s.second + "\n";
    return text;
  }

 private:
  std::vector<std::pair<std::string, std::string>> sections_;
};

// The default argument lets a test write `harness h(text)` and get the recording class;
// `harness<defaultini>` runs the settings object with nothing replaced.
template <typename Settings = walking_settings>
struct harness {
  // The order of the members matters: they are destroyed from last to first, so the settings
  // object goes before the log, the store and the error variable that were handed to its
  // constructor.
  diag_capture diag;
  grid_store store;
  grid_store* store_pointer = &store;
  // Starts at a value other than 0, so that the 0 expected after construction must have been
  // written by the constructor.
  int error = -1;
  std::string control;
  std::unique_ptr<Settings> settings;

  // The control file is written before the settings object is made, but it is first read in step
  // 0: construction succeeds even for a file that does not exist, as ControlFileNotOpened shows.
  explicit harness(const std::string& text, const std::string& name = "run.ctl") {
    control = diag.dir() / name;
    WriteFile(control, text);
    settings = std::make_unique<Settings>(error, diag.log(), control, nullptr, 200, 2, store_pointer);
  }

  // Runs start-up steps until the step number reaches last + 1, the sequence
  // is done or a step throws; returns the thrown code or 0.
  int RunTo(int last) {
    // ThrownCode gives -1 when nothing is thrown, which the SubSteps test relies on. The closing
    // `throw 0` turns a normal end into 0, so that callers can compare with a plain code. RunTo(2)
    // runs steps 0, 1 and 2 and leaves InitStep() at 3; if step 2 throws, it stays at 2.
    return ThrownCode([&] {
             bool done = false;
             while (!done && settings->InitStep() <= last) settings->RunInitStep(done);
             throw 0;
           });
  }
  int RunAll() { return RunTo(defaultini::kLastInitStep); }
};

TEST(defaultini, ConstructorNamesItselfAndStartsAtStepZero) {
  // No step is run here, so all values checked are those of the constructor: one sub step, for
  // example, holds until ReadSubSteps() finds another number.
  harness<defaultini> h(control_text().Text());
  EXPECT_EQ(h.error, 0);
  EXPECT_EQ(h.settings->ModuleName(), "defaults");
  EXPECT_EQ(h.settings->InitStep(), 0);
  EXPECT_EQ(h.settings->SubSteps(), 1);
  EXPECT_EQ(h.diag.Find(kDebug, "file defltuzr, compiled at ").size(), 1u);
}

// The whole start-up sequence on a realistic control file with symbols.
TEST(defaultini, BasinControlFileThroughTheWholeSequence) {
  harness h(test::ReadFile(test::DataPath("settings/basin.ctl")), "basin.ctl");
  // The steps are driven through the base type, as the application would see it; the overrides are
  // still reached because the operations are virtual. The members of the recorder itself need
  // h.settings.
  defaultini& s = *h.settings;
  // These operations run their real bodies on the basin file, so each of them has to get through
  // without the table services, which the harness does not hand over.
  h.settings->real = {"ReadMultilayerLanduseTable", "ReadIrrigationTable", "ReadVariableGrids",
                      "CheckLanduseCodes", "GetCouplingParameters"};
  // Runs beside the step number: the check at the head of the loop holds only if each call of
  // RunInitStep moves on by exactly one step.
  int calls = 0;
  bool done = false;
  while (!done) {
    ASSERT_EQ(s.InitStep(), calls);
    // Ends the test if `done` is never set, where the loop would otherwise run forever. 24 calls
    // cover steps 0 to 23.
    ASSERT_LT(calls, 24) << "the sequence does not end";
    s.RunInitStep(done);
    ++calls;
  }
  EXPECT_EQ(calls, 24);
  EXPECT_EQ(s.InitStep(), 24);

  // Steps 0, 2, 9, 14, 15, 17, 21 and 23 leave no entry. Steps 14 and 15 depend on the input: they
  // call an operation only with a land-use grid or with irrigation switched on, which the two
  // tests after this one cover. The index 0 at step 13 goes with no land-use grid having been
  // registered.
  const std::vector<std::string> expected = {
      "1:ReadStandardGrids",       "3:ReadMultilayerLanduseTable",
      "3:ReadLanduseTable",        "4:ReadSoilTable",
      "5:ReadIrrigationTable",     "6:ReadZoneGridHeader",
      "6:ReadZoneGrid",            "6:MakeMPIRegions",
      "7:RankZones(no weights)",   "8:ReadRemainingStandardGrids",
      "8:ReadVariableGrids",       "10:CheckCellSizes",
      "11:MakeCoordinateGrids",    "12:GetGridMaximum",
      "13:CheckLanduseCodes(0)",   "16:check_SOIL_Codes",
      "18:make_Slope_and_Aspect",  "19:check_ice_firn_grid",
      "20:MakeRegionWeightGrids",  "22:GetCouplingParameters",
  };
  EXPECT_EQ(h.settings->calls, expected);

  // Step 0: compiled copy and general sections.
  const std::string compiled = h.control + "_0.$$$";
  // Step 0 writes a compiled copy beside the control file, named by adding "_0.$$$", and from then
  // on ControlFilePath() gives the copy. Messages therefore name the line in the copy first and
  // the line in the user's file in brackets.
  EXPECT_TRUE(std::filesystem::exists(compiled));
  EXPECT_EQ(s.ControlFilePath(), compiled);
  const output_settings& o = s.Output();
  EXPECT_EQ(o.output_interval, 24);
  EXPECT_EQ(o.station_warning, 1);
  EXPECT_EQ(o.second_flag, 0);
  EXPECT_EQ(o.min_to_int_end, 60.0);
  EXPECT_EQ(s.MinToIntEnd(), 60.0);
  EXPECT_EQ(s.GetMinToIntEndHours(), 1.0);
  EXPECT_TRUE(s.WriteAsciiGrids());
  EXPECT_FALSE(s.WriteDoubleGrids());
  EXPECT_STREQ(s.InputDirectory(), "/data/basin/state/");
  EXPECT_STREQ(s.OutputDirectory(), "/data/basin/output/");
  // The codes count from 1 and element 0 is a filler, so three codes make four elements. The
  // meteorological names below follow the same rule, with an empty string in front.
  EXPECT_EQ(o.output_list, (std::vector<int>{0, 2, 5, 11}));
  EXPECT_EQ(o.latitude, 47.5);
  EXPECT_EQ(o.longitude, 8.5);
  EXPECT_EQ(o.reference_meridian, 15.0);
  EXPECT_EQ(o.time_shift, 0.0);
  EXPECT_EQ(o.meteo_count, 3);
  EXPECT_EQ(o.meteo_names, (std::vector<std::string>{"", "temperature", "precipitation", "wind_speed"}));

  // Step 2: the model time, ending on the leap day of 2004.
  EXPECT_EQ(DateText(s.StartDate()), "01.01.2004 hour 0");
  EXPECT_EQ(DateText(s.EndDate()), "29.02.2004 hour 24");
  // The key packs a date into one number. An hour is at most 24 and fits below the 250 of a day,
  // 31 days make the 7750 of a month, and 12 months make the 93000 of a year. For 29.02.2004 hour
  // 24 that is 186372000 + 15500 + 7250 + 24 = 186394774.
  EXPECT_EQ(s.EndDateKey(), 93000L * 2004 + 7750L * 2 + 250L * 29 + 24);

  // Steps 5, 8, 12, 15, 22, 23.
  EXPECT_EQ(s.RadiationCorrection(), 1);
  EXPECT_EQ(s.IrrigationFlag(), 0);
  EXPECT_EQ(s.MaxElevation(), 1234.5);
  EXPECT_EQ(s.CouplingMode(), 0);
  EXPECT_EQ(s.ControlFile(), nullptr);
  EXPECT_EQ(s.GetProgressInterval(), 1);
  EXPECT_EQ(h.diag.Find(kDebug, "before reading variable grids0").size(), 1u);
  EXPECT_TRUE(h.diag.Find(kDebug, "check_irrig_Codes").empty());
  EXPECT_TRUE(h.diag.Find(kDebug, "generateMultiLayerParameterGrids").empty());
  for (const char* name : {"check_SOIL_Codes...", "make_Slope_and_Aspect...",
                           "check_ice_firn_grid...", "MakeRegionWeightGrids...",
                           "GetCouplingParameters..."})
    EXPECT_TRUE(h.diag.Has(kDebug, name)) << name;
  // One closing entry for each of the five names in the loop above, so none of these operations
  // was begun and left without its end being logged.
  EXPECT_EQ(h.diag.Find(kDebug, "...ok").size(), 5u);

  EXPECT_EQ(s.ReadSubSteps(), 4);
  EXPECT_EQ(s.SubSteps(), 4);

  const settings_export e = s.ExportSettings();
  EXPECT_EQ(e.control_file, compiled);
  EXPECT_EQ(e.output_interval, 24);
  EXPECT_EQ(e.station_warning, 1);
  EXPECT_EQ(e.min_to_int_end, 60.0);
  EXPECT_EQ(e.meteo_count, 3);
  EXPECT_EQ(e.latitude, 47.5);
  ASSERT_NE(e.meteo_names, nullptr);
  EXPECT_EQ((*e.meteo_names)[3], "wind_speed");
  // The exported length counts the codes without the filler at index 0, so the last valid index
  // equals the length: element 3 of 3 is 11.
  EXPECT_EQ(e.output_list_length, 3);
  ASSERT_NE(e.output_list_codes, nullptr);
  EXPECT_EQ(e.output_list_codes[3], 11);
  EXPECT_EQ(DateText(e.start), "01.01.2004 hour 0");
  EXPECT_EQ(DateText(e.end), "29.02.2004 hour 24");
  EXPECT_TRUE(e.write_ascii_grids);
  EXPECT_STREQ(e.output_directory, "/data/basin/output/");
  EXPECT_EQ(e.irrigation_table, nullptr);

  // Has to come last: the input directory is gone afterwards, while the checks above still expect
  // "/data/basin/state/". The exported structure also holds pointers, which are all read before
  // this call.
  s.ReleaseModule();
  EXPECT_TRUE(h.diag.Has(kDebug, "deleting module defaults"));
  EXPECT_EQ(s.InputDirectory(), nullptr);
}

TEST(defaultini, LanduseGridWithoutMultilayerTableIsTheOneLayer) {
  harness h(control_text().Text());
  double row[3] = {0, 1, 2};
  // Rows count from 1 here: slot 0 is null and the single row stands at index 1. The cells in
  // `row` likewise keep index 0 free.
  double* rows[2] = {nullptr, row};
  h.settings->RegisterGrid(3, "landuse.asc", rows, nullptr, 1, "landuse", 0, 1, 1);
  ASSERT_EQ(h.RunAll(), 0);

  EXPECT_EQ(h.settings->LanduseLayerCount(), 1);
  // Layer numbers start at 1 too. With one layer, both elements hold the very pointer that was
  // registered, so the grid is used as it is and not copied. Its identifier in the store changes
  // from "landuse" to "landuse1".
  EXPECT_EQ(h.settings->LanduseLayers(), (std::vector<grid>{rows, rows}));
  EXPECT_EQ(h.store[3].identifier, "landuse1");
  const auto& calls = h.settings->calls;
  // The 3 is the number under which the grid was registered above; it is passed on so that the
  // check finds the grid in the store.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "13:CheckLanduseCodes(3)"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "14:generateMultiLayerParameterGrids(1)"),
            calls.end());
  EXPECT_TRUE(h.diag.Has(kDebug, "generateMultiLayerParameterGrids..."));
}

TEST(defaultini, IrrigationOnChecksItsCodes) {
  harness h(control_text().Text());
  // Must be set before step 5, where the recorder turns it into the irrigation flag. Step 15 then
  // finds the flag at 1 and calls check_irrig_Codes.
  h.settings->irrigation_on = true;
  ASSERT_EQ(h.RunAll(), 0);
  EXPECT_EQ(h.settings->IrrigationFlag(), 1);
  const auto& calls = h.settings->calls;
  EXPECT_NE(std::find(calls.begin(), calls.end(), "15:check_irrig_Codes"), calls.end());
  EXPECT_TRUE(h.diag.Has(kDebug, "check_irrig_Codes"));  // no dots at this step
}

// A table service the control file needs, run without the table services
// the application hands over, ends with 103 at its step, naming it: a wiring
// fault of the program. The step number stays.
TEST(defaultini, TableStepsWithoutTableServicesEndWith103) {
  const struct {
    const char* name;
    std::string control;
    std::string real_operation;
    bool landuse_grid;
    int step;
    std::string operation;
  } cases[] = {
      {"multilayer table", control_text().Set("[multilayer_landuse]", "1\n").Text(),
       "ReadMultilayerLanduseTable", false, 3, "ReadMultilayerLanduseTable"},
      {"land-use codes", control_text().Text(), "CheckLanduseCodes", true, 13, "CheckLanduseCodes"},
  };
  for (const auto& c : cases) {
    harness h(c.control);
    // Only the operation under test runs its real body. The others stay recorders, so the sequence
    // gets as far as the step in question and the failure can come from nowhere else.
    h.settings->real = {c.real_operation};
    double* rows[2] = {nullptr, nullptr};
    // The land-use check at step 13 needs a registered grid to work on. Its rows are null, so the
    // step has to end before it reads a cell.
    if (c.landuse_grid) h.settings->RegisterGrid(3, "lu.asc", rows, nullptr, 1, "landuse", 0, 1, 1);
    EXPECT_EQ(h.RunAll(), kErrUncaughtException) << c.name;
    EXPECT_EQ(h.settings->InitStep(), c.step) << c.name;
    const auto fatal = h.diag.Find(kFatal, "(" + c.operation + ", start-up step " +
                                               std::to_string(c.step) +
                                               ") needs the land-use and soil table services");
    EXPECT_EQ(fatal.size(), 1u) << c.name;
  }
  // Without any stand-in the sequence reads the grid definitions and stops
  // at the land-use table.
  harness<defaultini> plain(control_text()
                                .Set("[zone_grid]", "zones.asc\n")
                                .Set("[elevation_model]", "dem.asc\n")
                                .Set("[standard_grids]", "0\n")
                                .Text());
  // The three sections added above are what steps 1 and 2 need when nothing is replaced. Step 3 is
  // the first to ask for a table service, so the number stays at 3.
  EXPECT_EQ(plain.RunAll(), kErrUncaughtException);
  EXPECT_EQ(plain.settings->InitStep(), 3);
  EXPECT_TRUE(plain.diag.Has(kFatal, "the land-use table of [landuse_table] (ReadLanduseTable, "
                                     "start-up step 3) needs the land-use and soil table "
                                     "services, which the program did not hand to the settings "
                                     "object"));
}

// "[output_interval]" values and key lines as step 0 reads them.
TEST(defaultini, OutputIntervalValuesAndKeyLines) {
  // The expected values follow the order of the lines: interval, station flag, unit code, shift in
  // minutes. A null directory means that the key is not given. The first case shows the limits at
  // work: a station flag of 5 becomes 1, a second flag of 5 becomes 0 and a shift of -60 becomes
  // 0.
  const struct {
    const char* name;
    std::string body;
    int interval, station, second;
    double minutes;
    bool ascii, as_double;
    const char* input_directory;
    const char* output_directory;
  } cases[] = {
      {"clamped flags and shift", "24\n5\n5\n-60\n", 24, 1, 0, 0, false, false, nullptr, nullptr},
      {"negative station flag is 1", "1\n-3\n1\n30.5\n", 1, 1, 1, 30.5, false, false, nullptr,
       nullptr},
      {"key lines", "24\n0\n0\n0\nWriteAsciiGrids = 1\n  DefaultOutputDirectory = /out/\n", 24, 0,
       0, 0, true, false, nullptr, "/out/"},
      // Blank lines move no value to another line and hide no key line:
      // the values are the first words of the lines that hold one, the key
      // lines run to the next section.
      {"a key line after a blank line", "24\n0\n0\n0\n\nWriteAsciiGrids = 1\n", 24, 0, 0, 0,
       true, false, nullptr, nullptr},
      {"a key line after a line of blanks", "24\n0\n0\n0\n \t \nWriteDoubleGrids = 1\n", 24, 0,
       0, 0, false, true, nullptr, nullptr},
      {"a blank line after the header", "\n24\n5\n1\n30\n", 24, 1, 1, 30, false, false, nullptr,
       nullptr},
      {"a blank line after the output interval", "24 progress lines\n\n0\n1\n30\n", 24, 0, 1, 30,
       false, false, nullptr, nullptr},
      {"blank lines between all values", "\n12\n\n1\n \n1\n\t\n45\n\nWriteAsciiGrids = 1\n", 12, 1,
       1, 45, true, false, nullptr, nullptr},
      // A line that holds a key where a value is due: the values behind it
      // are missing (0, warned about), the key is read.
      {"values missing before a key line", "24\n1\nWriteAsciiGrids = 1\n", 24, 1, 0, 0, true, false,
       nullptr, nullptr},
      {"the last occurrence wins", "24\n0\n0\n0\nWriteAsciiGrids = 1\nWriteAsciiGrids = 0\n", 24,
       0, 0, 0, false, false, nullptr, nullptr},
      {"both directories and double grids",
       "24\n0\n0\n0\nInitialStateDirectory = /in/\nWriteDoubleGrids=1\nDefaultOutputDirectory = "
       "out/\n",
       24, 0, 0, 0, false, true, "/in/", "out/"},
      {"lines written on Windows", "24\r\n0\r\n0\r\n0\r\nWriteAsciiGrids = 1\r\n\r\nWriteDoubleGrids = 1\r\n",
       24, 0, 0, 0, true, true, nullptr, nullptr},
      // Each value keeps its characters against a comment: the unit "1#m3/s"
      // is 1, not the next line's value.
      {"comments against the values", "24#h\n0#none\n1#m3/s\n30#min\nWriteAsciiGrids = 1#c\n",
       24, 0, 1, 30, true, false, nullptr, nullptr},
      // A carriage return within a comment is part of it (the lines end with LF).
      {"a carriage return within a comment", "24  # progress\revery 24 hours\n0\n1\n0\n", 24, 0,
       1, 0, false, false, nullptr, nullptr},
      {"the next section is read for keys without an empty line",
       "24\n0\n0\n0\n[notes]\nDefaultOutputDirectory = /seen/\n", 24, 0, 0, 0, false, false,
       nullptr, "/seen/"},
  };
  for (const auto& c : cases) {
    // Only this section differs between the cases. It is the first of the file, so everything
    // behind it has to be found and read whatever blank lines or keys it holds; otherwise step 0
    // would throw.
    harness h(control_text().Set("[output_interval]", c.body).Text());
    ASSERT_EQ(h.RunTo(0), 0) << c.name;
    const output_settings& o = h.settings->Output();
    EXPECT_EQ(o.output_interval, c.interval) << c.name;
    EXPECT_EQ(o.station_warning, c.station) << c.name;
    EXPECT_EQ(o.second_flag, c.second) << c.name;
    EXPECT_EQ(o.min_to_int_end, c.minutes) << c.name;
    EXPECT_EQ(h.settings->WriteAsciiGrids(), c.ascii) << c.name;
    EXPECT_EQ(h.settings->WriteDoubleGrids(), c.as_double) << c.name;
    // The directories are optional values and the expected ones are pointers that may be null.
    // Both sides are mapped to "(none)", so that the contents are compared and no null pointer
    // becomes a string.
    EXPECT_EQ(o.input_directory.value_or("(none)"),
              c.input_directory ? c.input_directory : "(none)") << c.name;
    EXPECT_EQ(o.output_directory.value_or("(none)"),
              c.output_directory ? c.output_directory : "(none)") << c.name;
    // The accessor has to return a null pointer for a missing key, not an empty string, because
    // callers tell the two apart by the pointer.
    EXPECT_EQ(h.settings->InputDirectory() == nullptr, c.input_directory == nullptr) << c.name;
  }
}

TEST(defaultini, OutputIntervalWarnings) {
  const struct {
    const char* name;
    std::string body;
    std::string warning;
  } cases[] = {
      {"misspelt key", "24\n0\n0\n0\nWriteAsciiGrid = 1\n", "no known key"},
      {"directory without slash", "24\n0\n0\n0\nDefaultOutputDirectory = out\n",
       "the DefaultOutputDirectory \"out\" does not end with '/'"},
      // The last line wins, as the format has it, and says so naming both.
      {"a key given again", "24\n0\n0\n0\nWriteAsciiGrids = 0\nWriteDoubleGrids = 1\n"
       "WriteAsciiGrids = 0\n",
       ", section [output_interval]: the key WriteAsciiGrids is given again (first in control "
       "file "},
      {"unreadable station flag", "24\nyes\n0\n0\n",
       "the station warning flag could not be read from the line \"yes\"; 0 is used"},
      // Any flag but 0 switches the warnings on, as it always has, but
      // says so naming its line: 7 or -1 was hardly meant as 1.
      {"station flag 7", "24\n7\n0\n0\n",
       "line 3 (line 3 of RUN), section [output_interval]: the station warning flag \"7\" is "
       "neither 0 (no warnings) nor 1"},
      {"station flag -1", "24\n\n-1 warn\n0\n0\n",
       "line 4 (line 4 of RUN), section [output_interval]: the station warning flag \"-1\" is "
       "neither 0"},
      {"values missing", "24\n1\n\nDefaultOutputDirectory = out/\n",
       "line 5 (line 5 of RUN), section [output_interval]: the line \"DefaultOutputDirectory = "
       "out/\" stands where the unit code of routed discharge is due: it and the values after it "
       "are missing, 0 is used"},
      // The format reads a negative shift as 0, which is said with its line.
      {"negative shift", "24\n0\n0\n-30\n",
       "line 5 (line 5 of RUN), section [output_interval]: the shift to the end of the time step "
       "(minutes) \"-30\" is negative; 0 is used"},
      {"a key set in the next section", "24\n0\n0\n0\n[notes]\nWriteDoubleGrids = 1\n",
       "line 7 (line 7 of RUN): the line \"WriteDoubleGrids = 1\" of the section after "
       "[output_interval], which has no blank line before it, sets WriteDoubleGrids"},
  };
  for (const auto& c : cases) {
    harness h(control_text().Set("[output_interval]", c.body).Text());
    ASSERT_EQ(h.RunTo(0), 0) << c.name;
    // The path of the control file is known only once the harness has its directory, so the table
    // writes RUN and the real path is put in here.
    std::string warning = c.warning;
    // Repeated until none is left, since an entry can name the file more than once. The path takes
    // the place of the three letters.
    for (std::size_t at = warning.find("RUN"); at != std::string::npos; at = warning.find("RUN"))
      warning.replace(at, 3, h.control);
    // Exactly one entry is expected: a count of 0 means that the warning is missing, and a count
    // of 2 that the same line is reported twice. On failure the whole log is printed.
    EXPECT_EQ(h.diag.Find(kWarning, warning).size(), 1u)
        << c.name << "\n" << test::ReadFile(h.diag.dir() / "diag.xml");
    // Holds in every case for its own reason. The misspelt "WriteAsciiGrid = 1" must not be taken
    // for the real key, and where WriteAsciiGrids is given twice its last value is 0.
    EXPECT_FALSE(h.settings->WriteAsciiGrids()) << c.name;
  }
}

// A line too many among the values of "[output_interval]" (a value given
// twice, a line out of its place) would move the unit
// of routed discharge or the shift to the step's end to another line unseen:
// the number left where a key line is due is named with its line.
TEST(defaultini, OutputIntervalLineTooManyIsNamed) {
  const struct {
    const char* name;
    std::string body;
    const char* line;  // the line named, and its text
  } cases[] = {
      {"a value given twice", "24\n24\n0\n1\n0\n", "line 6 (line 6 of RUN), section "
       "[output_interval]: the line \"0\""},
      {"a fifth value", "24\n0\n1\n0\n60\nWriteAsciiGrids = 1\n", "line 6 (line 6 of RUN), "
       "section [output_interval]: the line \"60\""},
      {"behind a blank line", "24\n0\n1\n0\n\n5 minutes\n", "line 7 (line 7 of RUN), section "
       "[output_interval]: the line \"5 minutes\""},
  };
  for (const auto& c : cases) {
    harness h(control_text().Set("[output_interval]", c.body).Text());
    EXPECT_EQ(h.RunTo(0), kErrControlFile) << c.name;
    std::string line = c.line;
    for (std::size_t at = line.find("RUN"); at != std::string::npos; at = line.find("RUN"))
      line.replace(at, 3, h.control);
    // The fixed part of the message is the same in all cases, so the table holds only the line and
    // its text.
    EXPECT_EQ(h.diag.Find(kFatal, line + " holds a number where a key line (key = value) is due")
                  .size(),
              1u)
        << c.name << "\n" << test::ReadFile(h.diag.dir() / "diag.xml");
  }
}

// Must agree with what step 0 writes for code 97 down to the spelling and the line breaks.
// Correcting a word here alone makes the test fail.
const std::string kOrderMessage =
    "\nError in control file: order of subbasin codes in output_list!\n"
    "if output should be written for a specified set of subbasins,\n"
    "(specified by a statcode of 5 for averaging in time or 6 for summing in time)\n"
    "than the codes has to be arranged in ascendend order\n.look in [output_list]\n";

TEST(defaultini, OutputList) {
  // The list is compared with its filler at index 0, so "no list" is a vector holding one 0 and
  // not an empty one. The numbers are read word by word: in "3 2" the 3 is the count and the 2 is
  // already the first code. Codes must rise strictly, so 5 after 5 gives 97 just as 3 after 7
  // does.
  const struct {
    const char* name;
    std::string body;
    int code;
    std::vector<int> list;
  } cases[] = {
      {"no list", "0\n", 0, {0}},
      {"negative length is no list", "-2\n", 0, {0}},
      {"one code", "1\n42\n", 0, {0, 42}},
      {"first code on the length line", "3 2\n5\n9\n", 0, {0, 2, 5, 9}},
      {"equal codes", "3\n2\n5\n5\n", 97, {}},
      {"descending codes", "2\n7\n3\n", 97, {}},
      {"a code missing", "2\n7\n", 17, {}},
      {"length unreadable", "many\n", 17, {}},
  };
  for (const auto& c : cases) {
    harness h(control_text().Set("[output_list]", c.body).Text());
    EXPECT_EQ(h.RunTo(0), c.code) << c.name;
    // After an error the stored list is not checked: the tests expect nothing of it once a step
    // has thrown.
    if (c.code == 0) {
      EXPECT_EQ(h.settings->Output().output_list, c.list) << c.name;
    }
    if (c.code == 97) {
      EXPECT_TRUE(h.diag.Has(kFatal, kOrderMessage)) << c.name;
    }
  }
  // The code out of order is named with its line, and so is the one before.
  const std::string text = control_text().Set("[output_list]", "3\n2\n9\n4\n").Text();
  const auto line_of = [&](const std::string& what) {
    // The line after the line end that what begins with.
    const std::size_t at = text.find(what, text.find("[output_list]")) + 1;
    return std::to_string(1 + std::count(text.begin(), text.begin() + static_cast<long>(at), '\n'));
  };
  harness h(text);
  EXPECT_EQ(h.RunTo(0), 97);
  // "line N of" the control file as written, beside the compiled copy's.
  const std::string source = h.diag.dir() / "run.ctl";
  // The closing bracket belongs to the outer form "line N (line N of FILE)". The second use below
  // adds one more bracket, because the place of the earlier code is itself given in brackets
  // within the message.
  const auto place = [&](const std::string& line) {
    return "line " + line + " of " + source + "), section [output_list]";
  };
  EXPECT_EQ(h.diag.Find(kFatal, place(line_of("\n4\n")) + ": the code 4 (number 3 of the list) "
                                "is not above the code 9 before it (")
                .size(),
            1u)
      << test::ReadFile(h.diag.dir() / "diag.xml");
  EXPECT_EQ(h.diag.Find(kFatal, place(line_of("\n9\n")) + "): the codes must rise").size(), 1u);
}

// Every malformed general section: code and message.
TEST(defaultini, GeneralSectionErrors) {
  // A missing value does not stop at the end of its section: with "2, 7" the second code is looked
  // for in the next line that holds text, so the message quotes "[coordinates]". The order of the
  // default sections therefore decides what some messages say. The two cases about the end of the
  // file write out their text, so that the section concerned is the last one.
  const struct {
    const char* name;
    std::string control;
    int code;
    std::string message;  // exact FATAL text, or a fragment when partial is set
    bool partial;
  } cases[] = {
      {"missing [output_interval]", control_text().Remove("[output_interval]").Text(), 17,
       "error in control file, [output_interval]; (EOF)not found!", false},
      {"unreadable output interval", control_text().Set("[output_interval]", "daily\n").Text(), 17,
       "section [output_interval]: the output control \"daily\" is not a whole number", true},
      {"bad flag in a key line",
       control_text().Set("[output_interval]", "24\n0\n0\n0\nWriteAsciiGrids = yes\n").Text(), 17,
       "section [output_interval], key WriteAsciiGrids: the value must be 0 or 1 in the line "
       "\"WriteAsciiGrids = yes\"",
       true},
      {"directory key without value",
       control_text().Set("[output_interval]", "24\n0\n0\n0\nInitialStateDirectory =\n").Text(), 17,
       "key InitialStateDirectory: no value after '=' in the line \"InitialStateDirectory =\"",
       true},
      {"missing [output_list]", control_text().Remove("[output_list]").Text(), 17,
       "error in control file, [output_list]; (EOF)not found!", false},
      {"codes missing", control_text().Set("[output_list]", "2\n7\n").Text(), 17,
       "section [output_list]: the codes in output-list \"[coordinates]\" is not a whole number",
       true},
      {"list length unreadable", control_text().Set("[output_list]", "x\n").Text(), 17,
       "section [output_list]: the number of subbasins in output list \"x\" is not a whole number",
       true},
      {"missing [coordinates]", control_text().Remove("[coordinates]").Text(), 17,
       "error in control file, [coordinates]; (EOF)not found!", false},
      {"latitude unreadable", control_text().Set("[coordinates]", "north\n8\n15\n1\n").Text(), 17,
       "section [coordinates]: the geographic latitude \"north\" is not a number", true},
      {"longitude unreadable", control_text().Set("[coordinates]", "47\neast\n15\n1\n").Text(), 17,
       "section [coordinates]: the geographic longitude \"east\" is not a number", true},
      {"reference meridian unreadable", control_text().Set("[coordinates]", "47\n8\nx\n1\n").Text(),
       17, "section [coordinates]: the reference meridian \"x\" is not a number", true},
      {"time shift missing at the end of the file",
       "[output_interval]\n1\n0\n0\n0\n\n[output_list]\n0\n[coordinates]\n47\n8\n15\n", 17, "error in control file, time shift of data time to lokal time; defaultsnot found!", false},
      {"missing [meteo_data_count]", control_text().Remove("[meteo_data_count]").Text(), 17,
       "error in control file, [meteo_data_count]; (EOF)not found!", false},
      {"count unreadable", control_text().Set("[meteo_data_count]", "two\n").Text(), 17,
       "section [meteo_data_count]: the number of meteorological variables \"two\" is not a whole "
       "number",
       true},
      {"negative count", control_text().Set("[meteo_data_count]", "-1\n").Text(), 17,
       "the number of meteorological variables is -1, it must not be negative", true},
      {"missing [meteo_names]", control_text().Remove("[meteo_names]").Text(), 17,
       "error in control file, [meteo_names]; (EOF)not found!", false},
      {"too few names before the next section",
       control_text().Set("[meteo_data_count]", "3\n").Text(), 17,
       "the section line [model_time] stands where the name 3 of 3 meteorological variables was "
       "expected",
       true},
      {"too few names at the end of the file",
       "[meteo_data_count]\n3\n[output_interval]\n1\n0\n0\n0\n\n[output_list]\n0\n[coordinates]\n"
       "1\n2\n3\n4\n[meteo_names]\na\nb\n",
       17, "error in control file, name 3 of 3 meteorological variables; [meteo_names] not found!",
       false},
  };
  for (const auto& c : cases) {
    harness h(c.control);
    EXPECT_EQ(h.RunTo(0), c.code) << c.name;
    // A step that throws must not move on, so that the number still names the place of the error.
    EXPECT_EQ(h.settings->InitStep(), 0) << c.name;
    // A partial message is searched for within the entries and must be found once. A full one has
    // to match a whole line of the log, which also rules out any text added to it.
    if (c.partial) {
      EXPECT_EQ(h.diag.Find(kFatal, c.message).size(), 1u) << c.name;
    } else {
      EXPECT_TRUE(h.diag.HasLine(kFatal, c.message)) << c.name;
    }
  }
}

TEST(defaultini, ControlFileNotOpened) {
  {
    // The control file itself is missing: the compilation reports it.
    diag_capture diag;
    grid_store store;
    grid_store* pointer = &store;
    int error = -1;
    const std::string missing = diag.dir() / "missing.ctl";
    // Built by hand because the harness always writes its control file. The constructor accepts
    // the missing path, and the error comes from the first step.
    defaultini s(error, diag.log(), missing, nullptr, 200, 2, pointer);
    bool done = false;
    EXPECT_EQ(ThrownCode([&] { s.RunInitStep(done); }), 28);
    EXPECT_TRUE(diag.Has(kFatal, "error opening " + missing + ": no such file or directory"));
    EXPECT_EQ(s.InitStep(), 0);
  }
  {
    // The compiled copy vanished before it was read.
    harness h(control_text().Text());
    // No step has been run on this harness, and step 0 is what writes the compiled copy, so the
    // file named below is not there.
    output_settings o;
    const std::string gone = h.control + "_0.$$$";
    EXPECT_EQ(ThrownCode([&] { h.settings->ReadOutputSettings(gone, o); }), 28);
    EXPECT_TRUE(h.diag.Has(kFatal, "Error opening " + gone));
    // This reader opens the same compiled copy by itself and ends with the same code when it
    // cannot.
    EXPECT_EQ(ThrownCode([&] { h.settings->ReadSubSteps(); }), 28);
  }
}

TEST(defaultini, ModelTime) {
  // Each date is given as hour, day, month, year, the start before the end. A year below 1000
  // counts from 1900, so 99 becomes 1999. Hour 24 is kept as written and not turned into hour 0 of
  // the next day. A failing case has empty dates, which are not compared.
  const struct {
    const char* name;
    std::string body;
    int code;
    const char* start;
    const char* end;
  } cases[] = {
      {"two-digit years", "0\n1\n1\n99\n24\n31\n12\n99\n", 0, "01.01.1999 hour 0",
       "31.12.1999 hour 24"},
      {"ends on 29 February 2000", "0\n1\n1\n2000\n24\n29\n2\n2000\n", 0, "01.01.2000 hour 0",
       "29.02.2000 hour 24"},
      {"ends on 28 February 1900", "0\n1\n1\n1900\n24\n28\n2\n1900\n", 0, "01.01.1900 hour 0",
       "28.02.1900 hour 24"},
      {"29 February 2004 exists", "0\n29\n2\n2004\n24\n31\n12\n2004\n", 0,
       "29.02.2004 hour 0", "31.12.2004 hour 24"},
      {"values followed by text", "0 start hour\n1 day\n1 month\n2001 year\n24\n31\n12\n2001 end\n",
       0, "01.01.2001 hour 0", "31.12.2001 hour 24"},
      // "2010#c" was read as 201, a run to 2101; "12#c" as hour 1.
      {"comments against the values", "0#h\n1\n1\n2001#y\n12#c\n31#d\n12\n2010#c\n", 0,
       "01.01.2001 hour 0", "31.12.2010 hour 12"},
      {"start after end", "0\n1\n1\n2005\n24\n31\n12\n2003\n", 17, "", ""},
      {"start at the end instant", "0\n1\n1\n2005\n24\n31\n12\n2004\n", 0, "01.01.2005 hour 0",
       "31.12.2004 hour 24"},
      {"end month unreadable", "0\n1\n1\n2001\n24\n31\nDec\n2001\n", 17, "", ""},
  };
  for (const auto& c : cases) {
    harness h(control_text().Set("[model_time]", c.body).Text());
    EXPECT_EQ(h.RunTo(2), c.code) << c.name;
    if (c.code != 0) continue;
    // Step 2 reads the model time, so the number has to be 3 once it has succeeded.
    EXPECT_EQ(h.settings->InitStep(), 3) << c.name;
    EXPECT_EQ(DateText(h.settings->StartDate()), c.start) << c.name;
    EXPECT_EQ(DateText(h.settings->EndDate()), c.end) << c.name;
    const model_date& e = h.settings->EndDate();
    // The key gives hour 24 and hour 0 of the next day different numbers: 31.12.2004 hour 24 makes
    // 186472774 and 01.01.2005 hour 0 makes 186473000, although both are the same instant. A start
    // and end with these dates are accepted above, so comparing two such keys would not do for the
    // check that the start does not lie after the end.
    EXPECT_EQ(h.settings->EndDateKey(), 93000 * e.year + 7750 * e.month + 250 * e.day + e.hour);
  }
}

TEST(defaultini, ModelTimeMessages) {
  {
    // Both dates are named by their lines in the compiled file and in the
    // user's (the comment lines are not compiled).
    harness h(control_text()
                  .Set("[model_time]", "# start\n0\n1\n1\n2015\n# end\n24\n31\n12\n2013\n")
                  .Text());
    EXPECT_EQ(h.RunTo(2), 17);
    EXPECT_EQ(h.settings->InitStep(), 2);
    const std::string compiled = "control file " + h.control + "_0.$$$, lines ";
    EXPECT_TRUE(h.diag.HasLine(kFatal, compiled + "24 to 27 (lines 25 to 28 of " + h.control +
                                           "), section [model_time]: the start date 01.01.2015 "
                                           "hour 0 lies after the end date 31.12.2013 hour 24 (" +
                                           compiled + "28 to 31 (lines 30 to 33 of " + h.control +
                                           "), section [model_time])"))
        << test::ReadFile(h.diag.dir() / "diag.xml");
  }
  {
    harness h(control_text().Set("[model_time]", "0\n1\n1\n2001\n24\n31\nDec\n2001\n").Text());
    EXPECT_EQ(h.RunTo(2), 17);
    EXPECT_TRUE(h.diag.Has(kDebug, "--> In .\n  Next line in Tavro control file: "));
    EXPECT_TRUE(h.diag.Has(kDebug, "Dec"));
    EXPECT_EQ(h.diag.Find(kFatal, "the end month in \"Dec\" is not a whole number").size(), 1u);
    // An empty fragment is found in every entry, so this counts all FATAL entries: the refused
    // month is reported once and nothing follows from it.
    EXPECT_EQ(h.diag.Find(kFatal, "").size(), 1u);
  }
  {
    harness h(control_text().Remove("[model_time]").Text());
    EXPECT_EQ(h.RunTo(2), 17);
    EXPECT_TRUE(h.diag.HasLine(kFatal, "error in control file, [model_time]; (EOF)not found!"));
  }
}

// How a control file is saved must not hide a section that is there: a
// UTF-8 byte-order mark before the first section and CR or CRLF line ends
// are read as the plain text. Section names are matched exactly; a header
// that differs only in case or blanks is named with its line when the
// section is missing, so that the user sees why.
TEST(defaultini, SectionHeadersAsSavedAndWritten) {
  const std::string plain = control_text().Text();
  const auto crlf = [](std::string text) {
    // Goes on two characters further, because the line end just replaced has moved one place to
    // the right. Starting at `at + 1` would find the same one again and never end.
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2))
      text.replace(at, 1, "\r\n");
    return text;
  };
  const auto cr = [](std::string text) {
    std::replace(text.begin(), text.end(), '\n', '\r');
    return text;
  };
  const auto header = [&](const std::string& written) {
    std::string text = plain;
    // 12 is the length of "[model_time]" with its brackets. The lambda changes its own copy, so
    // `plain` stays whole for the other cases, and the section's values stay where they were under
    // the new header.
    return text.replace(text.find("[model_time]"), 12, written);
  };
  // Line 23 of the control text holds "[model_time]" (each section before
  // it a header, its values and a blank line). @C stands for the compiled
  // copy, @S for the control file.
  const std::string near = "_0.$$$: section [model_time] not found; control file ";
  const struct {
    const char* name;
    std::string text;
    int code;
    std::string fatal;  // the entry behind "FATAL: control file <compiled copy>"
  } cases[] = {
      {"plain text", plain, 0, ""},
      {"UTF-8 byte-order mark", "\xEF\xBB\xBF" + plain, 0, ""},
      {"CRLF line ends", crlf(plain), 0, ""},
      {"CR line ends", cr(plain), 0, ""},
      {"upper case", header("[MODEL_TIME]"), 17,
       near + "@C, line 23 (line 23 of @S) holds \"[MODEL_TIME]\": section names are matched "
              "exactly, as [model_time]"},
      {"blanks inside the brackets", header("[ model_time ]"), 17,
       near + "@C, line 23 (line 23 of @S) holds \"[ model_time ]\": section names are matched "
              "exactly, as [model_time]"},
      {"a header in another case and CR line ends", cr(header("[Model_Time]")), 17,
       near + "@C, line 23 (line 23 of @S) holds \"[Model_Time]\""},
      // A typing slip: a letter left out, two swapped, another sign, an
      // unclosed bracket.
      {"a letter left out", header("[model_tme]"), 17,
       near + "@C, line 23 (line 23 of @S) holds \"[model_tme]\": section names are matched "
              "exactly, as [model_time]"},
      {"no underscore", header("[modeltime]"), 17, near + "@C, line 23 (line 23 of @S) holds "
                                                           "\"[modeltime]\""},
      {"two letters swapped", header("[modle_time]"), 17,
       near + "@C, line 23 (line 23 of @S) holds \"[modle_time]\""},
      {"a hyphen", header("[model-time]"), 17,
       near + "@C, line 23 (line 23 of @S) holds \"[model-time]\""},
      {"two slips", header("[mdel-time]"), 17,
       near + "@C, line 23 (line 23 of @S) holds \"[mdel-time]\""},
      {"no closing bracket", header("[model_time"), 17,
       near + "@C, line 23 (line 23 of @S) holds \"[model_time\": section names are matched "
              "exactly, as [model_time]"},
      // Characters that are no ASCII ones are shown by their code, an
      // invisible one too: a byte-order mark inside the file (two files
      // pasted together), a no-break space, a byte of another encoding.
      {"a byte-order mark inside the file",
       control_text()
           .Remove("[model_time]")
           .Set("\xEF\xBB\xBF[model_time]", "0\n1\n1\n2001\n24\n31\n12\n2001\n")
           .Text(),
       17,
       near + "@C, line 32 (line 32 of @S) holds \"<U+FEFF>[model_time]\": section names are "
              "matched exactly, as [model_time]"},
      {"a no-break space inside", header("[model\xC2\xA0time]"), 17,
       near + "@C, line 23 (line 23 of @S) holds \"[model<U+00A0>time]\""},
      {"a no-break space behind", header("[model_time]\xC2\xA0"), 17,
       near + "@C, line 23 (line 23 of @S) holds \"[model_time]<U+00A0>\""},
      {"a Latin-1 no-break space behind", header("[model_time]\xA0"), 17,
       near + "@C, line 23 (line 23 of @S) holds \"[model_time]\\xA0\""},
      {"really missing", header("[start_and_end]"), 17, "_0.$$$: section [model_time] not found"},
      {"three slips are another name", header("[mdel-tim]"), 17,
       "_0.$$$: section [model_time] not found"},
  };
  for (const auto& c : cases) {
    harness h(c.text);
    const int code = h.RunTo(2);
    EXPECT_EQ(code, c.code) << c.name;
    // With the wrong code the messages would differ as well, so the case ends after the one
    // failure that matters.
    if (code != c.code) continue;
    if (c.code == 0) {
      // A carriage return left at the end of a line would show here as part of the name, and a
      // mark before the first section would have hidden "[output_interval]" already in step 0.
      EXPECT_EQ(h.settings->Output().meteo_names[2], "precipitation") << c.name;
      EXPECT_EQ(DateText(h.settings->EndDate()), "31.12.2001 hour 24") << c.name;
      continue;
    }
    EXPECT_TRUE(h.diag.HasLine(kFatal, "error in control file, [model_time]; (EOF)not found!"))
        << c.name;
    std::string fatal = "control file " + h.control + c.fatal;
    // Two characters are replaced each time, and the one behind the '@' picks the path: C for the
    // compiled copy, S for the file as written.
    for (std::size_t at = fatal.find('@'); at != std::string::npos; at = fatal.find('@'))
      fatal.replace(at, 2, fatal[at + 1] == 'C' ? h.control + "_0.$$$" : h.control);
    // Only one entry may speak of the section, with or without a hint. The next check then settles
    // what that entry says.
    EXPECT_EQ(h.diag.Find(kFatal, "control file " + h.control + "_0.$$$: section").size(), 1u)
        << c.name;
    EXPECT_EQ(h.diag.Find(kFatal, fatal).size(), 1u) << c.name << "\n" << fatal;
    // The expected text ends with "not found" only where no header is similar enough. The whole
    // line has to match then, since a search for a fragment would also accept an entry with a hint
    // behind it.
    if (c.fatal.ends_with("not found")) {
      EXPECT_TRUE(h.diag.HasLine(kFatal, fatal)) << c.name;  // nothing near: no hint
    }
  }
  // A UTF-16 file is named as such, not read as a file without sections.
  harness utf16(std::string("\xFF\xFE[\0o\0", 6));
  // The text is given with its length of 6 because it holds zero bytes, at which a plain literal
  // would end: the mark FF FE and then "[" and "o" in two bytes each. The code is the 28 of a file
  // that cannot be read, not the 17 of a missing section.
  EXPECT_EQ(utf16.RunTo(2), 28);
  EXPECT_EQ(utf16.diag.Find(kFatal, "error reading " + utf16.control + ": it is UTF-16 text").size(),
            1u);
}

// "[output_list]" counts its codes: a code behind the count would give no
// statistics column, without a word. It is refused naming both lines;
// other text there is warned about.
TEST(defaultini, OutputListCodesBehindTheCount) {
  // The list's count stands on line 8.
  const struct {
    const char* name;
    std::string list;
    int code;
    std::string entry;  // behind "control file C, line " ("" none)
  } cases[] = {
      {"a code more", "2\n1\n2\n3\n", 17,
       "11 (line 11 of @S): section [output_list] holds the code \"3\" behind the 2 codes that "
       "its count gives (control file @C, line 8 (line 8 of @S)): its number must count every "
       "code of the list"},
      {"codes behind a count of 0", "0\n1\n2\n", 17,
       "9 (line 9 of @S): section [output_list] holds the code \"1\" behind the 0 codes"},
      {"text behind the codes", "1\n2\nthe end\n", 0,
       "10 (line 10 of @S): section [output_list] holds \"the\" behind the 1 code that its count "
       "gives (control file @C, line 8 (line 8 of @S)); it is not read"},
      {"every code counted", "3\n1\n2\n3\n", 0, ""},
      {"a count of 0 with its description", "0 no subbasin lists\n", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    harness h(control_text().Set("[output_list]", c.list).Text());
    EXPECT_EQ(h.RunTo(2), c.code);
    // The same wording is used for both outcomes, and the kind of entry tells them apart: a number
    // behind the count stops the step, other text only gives a warning.
    const auto found = h.diag.Find(c.code ? kFatal : kWarning, "section [output_list] holds");
    if (c.entry.empty()) {
      EXPECT_TRUE(found.empty());
      continue;
    }
    std::string entry = "control file " + h.control + "_0.$$$, line " + c.entry;
    for (std::size_t at = entry.find('@'); at != std::string::npos; at = entry.find('@'))
      entry.replace(at, 2, entry[at + 1] == 'C' ? h.control + "_0.$$$" : h.control);
    EXPECT_EQ(h.diag.Find(c.code ? kFatal : kWarning, entry).size(), 1u) << entry;
  }
}

// Every code of a list keeps its line for the check against the zones,
// made after the file is closed. A list of 30000 codes (all a zone grid of
// codes up to 32767 can hold) takes its lines in one pass over the file,
// not one pass per code: that took 6.7 s here.
TEST(defaultini, LongOutputListKeepsEachCodesLine) {
  // Large enough for a separate pass over the file for each code to show in the time measured
  // below.
  constexpr int kCodes = 30000;
  std::string list = std::to_string(kCodes) + "\n";
  for (int i = 1; i <= kCodes; ++i) list += std::to_string(i) + "\n";
  harness h(control_text().Set("[output_list]", list).Text());
  const auto begin = std::chrono::steady_clock::now();
  ASSERT_EQ(h.RunTo(2), 0);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  EXPECT_LT(seconds, 2.0);
  // The count stands on line 8, code i on line 8 + i.
  const std::vector<std::string>& places = h.settings->Output().output_list_places;
  // One place for each code and one for the filler at index 0, so that a code and its place share
  // the same index.
  ASSERT_EQ(places.size(), kCodes + 1u);
  // Both ends, the second code and one from the middle. For 12345 the expected line is 12353, for
  // the last code 30008. The file holds no comment lines, so the line in the compiled copy and the
  // line in the user's file are the same.
  for (const int i : {1, 2, 12345, kCodes}) {
    const std::string line = std::to_string(8 + i);
    EXPECT_NE(places[static_cast<std::size_t>(i)].find(", line " + line + " (line " + line + " of "),
              std::string::npos)
        << places[static_cast<std::size_t>(i)];
    EXPECT_NE(places[static_cast<std::size_t>(i)].find(", section [output_list]"), std::string::npos);
  }
}

// "[meteo_data_count]" counts the names of "[meteo_names]": a name behind
// the count would make no input variable, and the module needing its data
// would stop far from here.
TEST(defaultini, MeteoNamesBehindTheCountAreRefused) {
  for (const char* count : {"0\n", "1\n"}) {
    harness h(control_text().Set("[meteo_data_count]", count).Text());
    EXPECT_EQ(h.RunTo(2), 17) << count;
    const std::string second = count[0] == '0' ? "temperature" : "precipitation";
    const std::string line = count[0] == '0' ? "20" : "21";
    EXPECT_EQ(h.diag.Find(
        kFatal, "control file " + h.control + "_0.$$$, line " + line + " (line " + line + " of " +
                    h.control + "): section [meteo_names] holds the name \"" + second +
                    "\" behind the " + std::string(1, count[0]) + " name" +
                    (count[0] == '1' ? "" : "s") + " that [meteo_data_count] gives (control file " +
                    h.control + "_0.$$$, line 17 (line 17 of " + h.control + ")): its number must "
                    "count every name of [meteo_names]").size(), 1u)
        << count << "\n" << test::ReadFile(h.diag.dir() / "diag.xml");
  }
  // The count of all names, or none with no names, passes.
  harness all(control_text().Text());
  EXPECT_EQ(all.RunTo(2), 0);
  // An empty body leaves only the header and a blank line, so there is no name behind the count of
  // 0.
  harness none(control_text().Set("[meteo_data_count]", "0\n").Set("[meteo_names]", "").Text());
  EXPECT_EQ(none.RunTo(2), 0);
}

TEST(defaultini, RadiationCorrectionIsRequired) {
  harness h(control_text().Remove("[radiation_correction]").Text());
  // The section is read only in step 5, so steps 0 to 4 pass without it and the error turns up
  // under that number.
  EXPECT_EQ(h.RunTo(5), 17);
  EXPECT_EQ(h.settings->InitStep(), 5);
  EXPECT_TRUE(h.diag.HasLine(kFatal, "error in control file, [radiation_correction]; (EOF)not found!"));
}

TEST(defaultini, SubSteps) {
  // The section may be left out, which gives 1, but a value that is there must be a whole decimal
  // number: "0x6" and "6.5" are refused and not read as 0 or 6. Text after the number is allowed.
  // A 0 is returned as it stands, so a caller must be ready for it.
  const struct {
    const char* name;
    std::string control;
    int code;
    int sub_steps;
  } cases[] = {
      {"no section", control_text().Text(), 0, 1},
      {"zero is passed on", control_text().Set("[soil_surface_groundwater_substeps]", "0\n").Text(),
       0, 0},
      {"six", control_text().Set("[soil_surface_groundwater_substeps]", "6 per step\n").Text(), 0,
       6},
      {"unreadable", control_text().Set("[soil_surface_groundwater_substeps]", "some\n").Text(), 17,
       0},
      {"hexadecimal", control_text().Set("[soil_surface_groundwater_substeps]", "0x6\n").Text(),
       17, 0},
      {"not whole", control_text().Set("[soil_surface_groundwater_substeps]", "6.5\n").Text(), 17,
       0},
  };
  for (const auto& c : cases) {
    harness h(c.control);
    // Step 0 has to run first, since it writes the compiled copy that ReadSubSteps() opens.
    ASSERT_EQ(h.RunTo(0), 0) << c.name;
    int n = -1;
    // No `throw 0` closes this lambda, so -1 is what ThrownCode gives when the call returns
    // normally.
    EXPECT_EQ(ThrownCode([&] { n = h.settings->ReadSubSteps(); }), c.code == 0 ? -1 : c.code)
        << c.name;
    if (c.code == 0) {
      EXPECT_EQ(n, c.sub_steps) << c.name;
    } else {
      EXPECT_TRUE(h.diag.HasLine(kFatal, "error in control file, sub step counter from "
                                     "[soil_surface_groundwater_substeps] not found; not found!"));
    }
  }
}


// ---------------------------------------------------------------------------
// Bad values of the general sections: each case ends with 17 and a FATAL that
// names the compiled control file, the section, the line (of the compiled
// file and of the file as written) and the text read.

TEST(defaultini, ValuesAreWholeNumbersInRangeAndUnique) {
  // Some values are chosen to show up a silent conversion. 4294967298 is 2 more than two to the
  // power of 32, so cut to 32 bits it would be 2, just the number of names in the file, and would
  // pass unseen. The hour 2147483648 is one more than the largest int. A shift may be up to 527040
  // minutes, which is 366 days. The day is checked against the length of its month in its own
  // year, so 29 February passes in 2004 and fails in 1900 and 2001.
  const struct {
    const char* name;
    control_text control;
    int last_step;
    const char* fatal;  // fragment of a FATAL after "run.ctl_0.$$$, line "
  } cases[] = {
      // Numbers are whole numbers or none.
      {"count 1e10", control_text().Set("[meteo_data_count]", "1e10\n"), 0,
       "(line 17 of RUN), section [meteo_data_count]: the number of meteorological variables "
       "\"1e10\" is not a whole number"},
      {"count beyond int", control_text().Set("[meteo_data_count]", "4294967298\n"), 0,
       "section [meteo_data_count]: the number of meteorological variables \"4294967298\" lies "
       "outside -2147483648 to 2147483647"},
      {"latitude 9,5", control_text().Set("[coordinates]", "9,5\n8.5\n15\n1\n"), 0,
       "section [coordinates]: the geographic latitude \"9,5\" is not a number"},
      {"output interval 12abc", control_text().Set("[output_interval]", "12abc\n1\n0\n60\n"), 0,
       "section [output_interval]: the output control \"12abc\" is not a whole number"},
      // The unit code of routed discharge is a whole number, refused at
      // its own line.
      {"unit 1.5", control_text().Set("[output_interval]", "24 progress\n0\n1.5 unit\n0\n"), 0,
       "line 4 (line 4 of RUN), section [output_interval]: the unit code of routed discharge "
       "\"1.5\" is not a whole number"},
      {"unit 1.0 behind a blank line",
       control_text().Set("[output_interval]", "24 progress\n\n0\n1.0 unit\n0\n"), 0,
       "line 5 (line 5 of RUN), section [output_interval]: the unit code of routed discharge "
       "\"1.0\" is not a whole number"},
      {"unit 0.5", control_text().Set("[output_interval]", "\n24\n0\n0.5\n0\n"), 0,
       "line 5 (line 5 of RUN), section [output_interval]: the unit code of routed discharge "
       "\"0.5\""},
      {"unit 1e0", control_text().Set("[output_interval]", "24\n0\n1e0\n0\n"), 0,
       "line 4 (line 4 of RUN), section [output_interval]: the unit code of routed discharge "
       "\"1e0\""},
      {"shift 1e10 at its line", control_text().Set("[output_interval]", "24\n1\n0\n\n1e10\n"), 0,
       "line 6 (line 6 of RUN), section [output_interval]: the shift to the end of the time step "
       "(minutes) \"1e+10\" lies above 527040"},
      {"shift nan", control_text().Set("[output_interval]", "24\n1\n0\nnan\n"), 0,
       "section [output_interval]: the shift to the end of the time step (minutes) \"nan\" is no "
       "finite number"},
      {"shift 1e10", control_text().Set("[output_interval]", "24\n1\n0\n1e10\n"), 0,
       "the shift to the end of the time step (minutes) \"1e+10\" lies above 527040"},
      {"end hour 1.0e+400", control_text().Set("[model_time]", "0\n1\n1\n2001\n1.0e+400\n31\n12\n2001\n"),
       2, "section [model_time]: the end hour in \"1.0e+400\" is not a whole number"},
      // Values in their range.
      {"end hour 32", control_text().Set("[model_time]", "0\n1\n1\n2001\n32\n31\n12\n2001\n"), 2,
       "section [model_time]: the end hour in \"32\" lies outside 0 to 24"},
      {"end hour 2147483648",
       control_text().Set("[model_time]", "0\n1\n1\n2001\n2147483648\n31\n12\n2001\n"), 2,
       "section [model_time]: the end hour in \"2147483648\" lies outside 0 to 24"},
      // Dates of the calendar only: each refusal names line and value.
      {"start month 13", control_text().Set("[model_time]", "0\n1\n13\n2001\n24\n31\n12\n2001\n"), 2,
       "line 26 (line 26 of RUN), section [model_time]: the starting month in \"13\" lies outside 1 to 12"},
      {"end month 0", control_text().Set("[model_time]", "0\n1\n1\n2001\n24\n31\n0\n2001\n"), 2,
       "line 30 (line 30 of RUN), section [model_time]: the end month in \"0\" lies outside 1 to 12"},
      {"end day 32", control_text().Set("[model_time]", "0\n1\n1\n2001\n24\n32\n12\n2001\n"), 2,
       "section [model_time]: the and day in \"32\" lies outside 1 to 31"},
      {"start day 0", control_text().Set("[model_time]", "0\n0\n1\n2001\n24\n31\n12\n2001\n"), 2,
       "line 25 (line 25 of RUN), section [model_time]: the starting day in \"0\" lies outside 1 to 31"},
      {"31 April", control_text().Set("[model_time]", "0\n1\n1\n2001\n24\n31\n4\n2001\n"), 2,
       "line 29 (line 29 of RUN), section [model_time]: the and day in \"31\" is no day of month 4 of "
       "2001, which has 30 days"},
      {"30 February of a leap year", control_text().Set("[model_time]", "0\n30\n2\n2004\n24\n31\n12\n2004\n"), 2,
       "section [model_time]: the starting day in \"30\" is no day of month 2 of 2004, which has 29 days"},
      {"29 February 2001", control_text().Set("[model_time]", "0\n1\n1\n2001\n24\n29\n2\n2001\n"), 2,
       "section [model_time]: the and day in \"29\" is no day of month 2 of 2001, which has 28 days"},
      {"29 February 1900 (two-digit year 0 is refused)", control_text().Set("[model_time]", "0\n1\n1\n1900\n24\n29\n2\n1900\n"), 2,
       "the and day in \"29\" is no day of month 2 of 1900, which has 28 days"},
      {"start year 0", control_text().Set("[model_time]", "1\n1\n1\n0\n24\n31\n12\n2001\n"), 2,
       "line 27 (line 27 of RUN), section [model_time]: the starting year in \"0\" lies outside 1 to "
       "9999 (give the year in full; one below 1000 is read as 1900 + year)"},
      {"start hour 25", control_text().Set("[model_time]", "25\n1\n1\n2001\n24\n31\n12\n2001\n"), 2,
       "line 24 (line 24 of RUN), section [model_time]: the starting hour in \"25\" lies outside 0 to 24"},
      {"negative start hour", control_text().Set("[model_time]", "-1\n1\n1\n2001\n24\n31\n12\n2001\n"),
       2, "section [model_time]: the starting hour in \"-1\" lies outside 0 to 24"},
      // Duplicates refused, naming both lines.
      {"variable twice", control_text().Set("[meteo_names]", "temperature\ntemperature\n"), 0,
       "section [meteo_names]: the meteorological variable \"temperature\" is given twice, in "
       "control file RUN_0.$$$, line 20 (line 20 of RUN) and in control file RUN_0.$$$, line 21 "
       "(line 21 of RUN)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    harness h(c.control.Text());
    // The last step is 0 for the general sections and 2 for the model time. Running no further
    // keeps errors of later steps out of the log.
    EXPECT_EQ(h.RunTo(c.last_step), 17);
    std::string fatal = c.fatal;
    for (std::size_t at = fatal.find("RUN"); at != std::string::npos; at = fatal.find("RUN"))
      fatal.replace(at, 3, h.control);
    EXPECT_EQ(h.diag.Find(kFatal, fatal).size(), 1u) << fatal << "\n"
                                                      << test::ReadFile(h.diag.dir() / "diag.xml");
  }
}

// A date the calendar does not have (day 31 of a 30-day month) is refused,
// not moved to another day.
TEST(defaultini, DatesOffTheCalendarAreRefusedNotClamped) {
  harness h(control_text().Set("[model_time]", "0\n1\n1\n2001\n24\n31\n6\n2001\n").Text());
  EXPECT_EQ(h.RunTo(2), 17);
  EXPECT_EQ(h.diag.Find(kFatal, "section [model_time]: the and day in \"31\" is no day of month 6 "
                                "of 2001, which has 30 days")
                .size(),
            1u);
  // The date must not be reported a second time as a warning: a refusal leaves nothing to go on
  // with.
  EXPECT_TRUE(h.diag.Find(kWarning, "is not in the calendar").empty());
}

// A value refused is named by one entry, with its line and the text found
// there; a section or value not found keeps its generic entry and gets a
// second one naming the section, or the line the reader came to.
TEST(defaultini, ControlFileErrorsPointAtTheLine) {
  {
    harness h(control_text().Set("[model_time]", "0\n1\n1\n2001\n24\n31\nDec\n2001\n").Text());
    EXPECT_EQ(h.RunTo(2), 17);
    // A value that is there but cannot be read must not also be called "not found", which would
    // send the user looking for a missing line.
    EXPECT_TRUE(h.diag.Find(kFatal, "not found!").empty());
    EXPECT_EQ(h.diag.Find(kFatal, h.control + "_0.$$$, line 30 (line 30 of " + h.control +
                                      "), section [model_time]: the end month in \"Dec\" is not "
                                      "a whole number")
                  .size(),
              1u);
  }
  {
    harness h(control_text().Remove("[model_time]").Text());
    EXPECT_EQ(h.RunTo(2), 17);
    EXPECT_TRUE(h.diag.HasLine(kFatal, "error in control file, [model_time]; (EOF)not found!"));
    // Both lines are found although there is only one FATAL entry: an entry can run over several
    // lines, and HasLine compares one of them as a whole.
    EXPECT_TRUE(h.diag.HasLine(kFatal, "control file " + h.control +
                                           "_0.$$$: section [model_time] not found"));
    // The format's text and the place are one entry, not two FATALs.
    EXPECT_EQ(h.diag.Find(kFatal, "").size(), 1u);
  }
  {
    // Nothing where the value should be: the line the reader came to.
    harness h(control_text().Set("[radiation_correction]", "").Remove("[irrigation]")
                  .Remove("[variable_grids]").Text());
    // The empty section has to be the last one for this message, hence the two sections removed
    // above. With "[irrigation]" still behind it, the reader would come to that header instead of
    // the end of the file.
    EXPECT_EQ(h.RunTo(5), 17);
    EXPECT_EQ(h.diag.Find(kFatal, "section [radiation_correction]: the control file ends there")
                  .size(),
              1u);
  }
}

}  // namespace
}  // namespace tavro
