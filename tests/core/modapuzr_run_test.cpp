// One run of ModellApplication over a tiny basin with recording sub-models:
// the order of the set-up and its wiring, the time loop with its sub-steps,
// SpinUp passes and the last-pass mark, and the run end with the storage
// content file's create-or-append rule. The expected orders are written out
// here from the run's definition, not taken from the code.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "core/diaglog.h"
#include "core/modapuzr_doubles.h"
#include "settings/diag_capture.h"

namespace tavro {
namespace {

using test::diag_capture;
using test::run_world;
using test::ThrownCode;

using calls = std::vector<std::string>;

// The calls from the first one equal to first up to, not including, the first
// one equal to end after it (to the journal's end when end is empty).
calls Slice(const calls& journal, const std::string& first, const std::string& end = "") {
  auto from = std::find(journal.begin(), journal.end(), first);
  auto to = end.empty() ? journal.end() : std::find(from, journal.end(), end);
  return calls(from, to);
}

long Count(const calls& journal, const std::string& call) {
  return std::count(journal.begin(), journal.end(), call);
}

class application_run : public ::testing::Test {
 protected:
  application_run() { std::filesystem::current_path(cap.dir().path()); }
  ~application_run() override {
    std::error_code ignored;
    std::filesystem::current_path(old_cwd, ignored);
  }

  std::unique_ptr<ModellApplication> Start(const std::string& control,
                                           std::vector<const char*> extra_args = {}) {
    test::WriteBasin(cap.dir(), "run.ctl", control);
    std::vector<const char*> argv = {"tavro", "run.ctl"};
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    return std::make_unique<ModellApplication>(cap.log(), static_cast<int>(argv.size()),
                                               argv.data(), 1, &factory);
  }
  // The error code the set-up ends with (-1: none).
  int StartCode(const std::string& control) {
    return ThrownCode([&] { Start(control); });
  }
  // Set-up, time loop and run end; the journal keeps all three.
  void RunWhole(const std::string& control) {
    auto app = Start(control);
    EXPECT_EQ(app->run(), 0);
    app->ClearMemory();
  }
  void AllOn() {
    for (const std::string& s : test::ModuleSections()) world.flow[s] = 1;
    world.flow["radiation_correction"] = world.flow["irrigation"] = 1;
  }

  std::filesystem::path old_cwd = std::filesystem::current_path();
  diag_capture cap;
  run_world world;
  test::recording_factory factory{world};
};

// The set-up with every module off: constructors, getters handed to setters,
// tracer set-up and the initialised marks, in the fixed order.
TEST_F(application_run, SetUpCallsEveryModuleInItsOrder) {
  auto app = Start(test::BasinControl());
  ASSERT_TRUE(app->SetupComplete());
  const calls expected = {
      "RegionalSuperposition()",
      "precipitation_correction()",
      "precipitation_correction.SetMaxElevation",
      "precipitation_correction.SetInitialised(1)",
      "radiation_correction()",
      "radiation_correction.SetInitialised(1)",
      "evapotranspiration()",
      "radiation_correction.GetRadiationCorrectionGrid",
      "evapotranspiration.SetRadiationCorrectionGrid",
      "snow_model()",
      "radiation_correction.GetRadiationCorrectionGrid",
      "snow_model.SetRadiationCorrectionGrid",
      "snow_model.GetSolidSnowStorageGrid",
      "evapotranspiration.SetSolidSnowStorageGrid",
      "snow_model.GetSnowMethod",
      "evapotranspiration.SetSnowMethod",
      "evapotranspiration.SetInitialised(1)",
      "interception_model()",
      "interception_model.GetInterceptionMethod",
      "snow_model.SetInterceptionFirst(0)",
      "SiltingUpModel()",
      "SiltingUpModel.SetInterceptionFirst(0)",
      "unsatzon_model()",
      "unsatzon_model.ComputeMaxPumping",
      "unsatzon_model.SetInterceptionFirst(0)",
      "unsatzon_model.SetDumpMode(0,0)",
      "evapotranspiration.InitLakeModel([lake_model])",
      "snow_model.InitLakeModel([lake_model])",
      "SurfaceRoutingModel()",
      "irrigation()",
      "groundwater_flow()",
      "evapotranspiration.SetSubSteps(1)",
      "unsatzon_model.SetGroundwaterActive(0)",
      "irrigation.InitTracers",
      "snow_model.InitTracers",
      "interception_model.InitTracers",
      "interception_model.SetInitialised(1)",
      "SiltingUpModel.InitTracers",
      "SiltingUpModel.SetInitialised(1)",
      "groundwater_flow.InitTracers",
      "unsatzon_model.InitTracers",
      "unsatzon_model.SetInitialised(1)",
      "SurfaceRoutingModel.InitTracers",
      "SurfaceRoutingModel.SetInitialised(1)",
      "routing_model()",
      "routing_model.InitLakeModel(0)",
      "unsatzon_model.GetRiverflowTable",
      "irrigation.SetRiverflowTable",
      "unsatzon_model.GetQg",
      "irrigation.SetQg",
      "irrigation.LinkSoilTracerStores",
      "routing_model.GetMaxIrrigFromReservoirs",
      "routing_model.GetMaxIrrig",
      "irrigation.SetMaxIrrig",
      "routing_model.GetRoutingTarget",
      "irrigation.SetRoutingTarget",
      "routing_model.GetAbfrel",
      "irrigation.SetAbfrel",
      "irrigation.SetInitialised(1)",
      "unsatzon_model.GetQg",
      "groundwater_flow.SetQg",
      "groundwater_flow.SetInitialised(1)",
  };
  EXPECT_EQ(world.journal, expected);
  // The settings object's entries frame the modules' set-up.
  EXPECT_TRUE(cap.Has(4, "end of initialization reached..."));
}

// Every module on: the runoff goes through surface routing to discharge
// routing, routing reads its storage section, snow gets the glacier runoff
// and its storage section; interception code 11 runs interception first.
TEST_F(application_run, SetUpWiresModulesThatAreOn) {
  AllOn();
  world.interception_method = 11;
  auto app = Start(test::BasinControl());
  EXPECT_TRUE(app->InterceptionFirst());
  EXPECT_EQ(Count(world.journal, "snow_model.SetInterceptionFirst(1)"), 1);
  EXPECT_EQ(Count(world.journal, "unsatzon_model.SetGroundwaterActive(1)"), 1);
  const calls expected = {
      "routing_model()",
      "unsatzon_model.GetQBb",
      "SurfaceRoutingModel.SetQBb",
      "unsatzon_model.GetKelsqd",
      "SurfaceRoutingModel.SetKelsqd",
      "unsatzon_model.GetKelsqi",
      "SurfaceRoutingModel.SetKelsqi",
      "unsatzon_model.SetRoutedBySurfaceRouting(1)",
      "SurfaceRoutingModel.GetQg",
      "routing_model.SetDischargeArrays",
      "routing_model.InitLakeModel(1)",
      "routing_model.InitRouting",
      "irrigation.GetSurfaceWaterDemand",
      "routing_model.SetIrrigationDemand",
      "unsatzon_model.GetRiverflowTable",
      "groundwater_flow.SetRiverflowTable",
      "unsatzon_model.GetRiverflowTable",
      "routing_model.SetRiverflowTable",
      "unsatzon_model.GetStorageFileName",
      "routing_model.ReadStorageSection(storage.txt)",
      "routing_model.SetInitialised(1)",
      "unsatzon_model.GetRiverflowTable",
      "irrigation.SetRiverflowTable",
      "unsatzon_model.GetQg",
      "irrigation.SetQg",
      "irrigation.LinkSoilTracerStores",
      "routing_model.GetMaxIrrigFromReservoirs",
      "routing_model.GetMaxIrrig",
      "irrigation.SetMaxIrrig",
      "routing_model.GetRoutingTarget",
      "irrigation.SetRoutingTarget",
      "routing_model.GetAbfrel",
      "irrigation.SetAbfrel",
      "irrigation.SetInitialised(1)",
      "unsatzon_model.GetQg",
      "groundwater_flow.SetQg",
      "groundwater_flow.SetInitialised(1)",
      "unsatzon_model.GetQg",
      "snow_model.SetGlacierRunoffArray",
      "unsatzon_model.GetStorageFileName",
      "snow_model.ReadStorageSection(storage.txt)",
      "snow_model.SetInitialised(1)",
  };
  EXPECT_EQ(Slice(world.journal, "routing_model()"), expected);
}

TEST_F(application_run, RoutingWithoutSurfaceRoutingTakesTheSoilModelsRunoff) {
  world.flow = {{"unsatzon_model", 1}, {"routing_model", 1}};
  Start(test::BasinControl());
  const calls expected = {"routing_model()", "unsatzon_model.GetQg",
                          "routing_model.SetDischargeArrays", "routing_model.InitLakeModel(0)"};
  EXPECT_EQ(Slice(world.journal, "routing_model()", "routing_model.InitRouting"), expected);
}

// Wiring faults of modules that are on, found by the receiving module.
TEST_F(application_run, WiringFaultsEndTheSetUp) {
  const struct {
    const char* name;
    std::map<std::string, int> flow;
    int code;
    std::string fatal;
  } cases[] = {
      {"irrigation without routing", {{"irrigation", 1}, {"unsatzon_model", 1}}, 60,
       "if irrigation is modelled, also routing has to be modelled!\n(Adress of array "
       "maxirrig[] is NULL\n"},
      {"routing without runoff", {{"routing_model", 1}}, 43,
       "No valid discharges for discharge routing!\nYou have to run the model including at "
       "least precipitation interpolation and soil model\nif discharges are wished."},
  };
  for (const auto& c : cases) {
    world.flow = c.flow;
    EXPECT_EQ(StartCode(test::BasinControl()), c.code) << c.name;
    EXPECT_TRUE(cap.Has(0, c.fatal)) << c.name;
    EXPECT_TRUE(cap.Has(0, "exceptions in ModellApplication::init() caught!")) << c.name;
  }
}

// The routing model's end-of-run test must use the model's end, not the start
// date it is given for its own series.
TEST_F(application_run, RoutingGetsTheModelsEndAndItsStartApart) {
  Start(test::BasinControl());
  EXPECT_EQ(world.routing_end_key, MakeDateKey(2001, 1, 31, 24));
  EXPECT_EQ(MakeDateKey(world.routing_start), MakeDateKey(2001, 1, 1, 1));
  EXPECT_FALSE(world.routing_run_end_at_start);
}

TEST_F(application_run, DumpOptionsReachTheSoilModelOnlyAsWholeWords) {
  const struct {
    std::vector<const char*> args;
    const char* call;
  } cases[] = {
      {{"-dumpmode"}, "unsatzon_model.SetDumpMode(1,0)"},
      {{"-closeAfterDump", "-dumpmode"}, "unsatzon_model.SetDumpMode(1,1)"},
      {{"-dumpmode=1", "-DUMPMODE"}, "unsatzon_model.SetDumpMode(0,0)"},
  };
  for (const auto& c : cases) {
    world.Clear();
    // A word that is no option would be taken as a control file by the
    // program entry; here only init sees the arguments.
    Start(test::BasinControl(), c.args);
    EXPECT_EQ(Count(world.journal, c.call), 1) << c.call;
  }
}

// One pass without input variables: the step's operations in their order,
// the sub-step loop n times, the date -9999 and the last-pass mark.
TEST_F(application_run, PassWithoutInputVariablesRunsEveryStepOperationOnce) {
  auto app = Start(test::BasinControl({}, "[soil_surface_groundwater_substeps]\n2\n"));
  EXPECT_EQ(app->SubSteps(), 2);
  world.Clear();
  EXPECT_EQ(app->run(), 0);
  const calls sub_step = {"unsatzon_model.RunStep last", "SurfaceRoutingModel.RunStep last",
                          "evapotranspiration.RunSubStep", "groundwater_flow.RunStep last"};
  calls expected = {"precipitation_correction.CorrectStationData",
                    "RegionalSuperposition.RunStep last",
                    "RegionalSuperposition.WriteOutputs",
                    "radiation_correction.RunStep last",
                    "evapotranspiration.ComputePotentialEvapotranspiration",
                    "irrigation.RunStep last",
                    "evapotranspiration.ComputeSnowEvaporation",
                    "snow_model.RunStep last",
                    "interception_model.RunStep last",
                    "SiltingUpModel.RunStep last",
                    "unsatzon_model.BeginTimeStep",
                    "SurfaceRoutingModel.BeginTimeStep",
                    "evapotranspiration.BeginRealEvapotranspiration",
                    "groundwater_flow.BeginTimeStep"};
  expected.insert(expected.end(), sub_step.begin(), sub_step.end());
  expected.insert(expected.end(), sub_step.begin(), sub_step.end());
  expected.insert(expected.end(), {"unsatzon_model.ComputeMaxPumping", "unsatzon_model.EndTimeStep",
                                   "SurfaceRoutingModel.EndTimeStep",
                                   "evapotranspiration.FinishRealEvapotranspiration",
                                   "groundwater_flow.EndTimeStep", "routing_model.RunStep last"});
  EXPECT_EQ(world.journal, expected);
  const model_date& d = app->CurrentDate();
  EXPECT_EQ(d.hour, -9999);
  EXPECT_EQ(d.day, -9999);
  EXPECT_EQ(d.month, -9999);
  EXPECT_EQ(d.year, -9999);
}

TEST_F(application_run, LanduseUpdateGetsTheEvapotranspirationStepEvenWhenItIsOff) {
  // Every module of the basin is off with a time step of 60 minutes: hourly
  // steps must not be summed as days into the daily mean temperature.
  auto app = Start(test::BasinControl({}));
  test::empty_tables::update_minutes.clear();
  EXPECT_EQ(app->run(), 0);
  EXPECT_EQ(test::empty_tables::update_minutes, std::vector<int>{60});
}

TEST_F(application_run, InterceptionCodeDecidesWhetherItRunsBeforeSnow) {
  for (const int code : {10, 11}) {
    world.Clear();
    world.flow = {{"interception_model", 1}};
    world.interception_method = code;
    auto app = Start(test::BasinControl());
    world.Clear();
    app->run();
    const auto snow = std::find(world.journal.begin(), world.journal.end(),
                                "snow_model.RunStep last");
    const auto interception = std::find(world.journal.begin(), world.journal.end(),
                                        "interception_model.RunStep last");
    ASSERT_NE(snow, world.journal.end());
    ASSERT_NE(interception, world.journal.end());
    EXPECT_EQ(interception < snow, code == 11) << code;
  }
}

TEST_F(application_run, RegionalSuperpositionOnCorrectsTheGridInstead) {
  world.flow = {{"RegionalSuperposition", 1}};
  auto app = Start(test::BasinControl());
  world.Clear();
  app->run();
  const calls expected = {"RegionalSuperposition.RunStep last",
                          "precipitation_correction.CorrectGrid",
                          "RegionalSuperposition.WriteOutputs"};
  EXPECT_EQ(Slice(world.journal, "RegionalSuperposition.RunStep last",
                  "radiation_correction.RunStep last"),
            expected);
  EXPECT_EQ(Count(world.journal, "precipitation_correction.CorrectStationData"), 0);
}

// "[SpinUp]" with the response units classed by the zone grid.
std::string SpinUp(int spinup_switch, int pre_spinup, int repeat_count) {
  return "[SpinUp]\n" + std::to_string(spinup_switch) + "\n" + std::to_string(pre_spinup) +
         "\n" + std::to_string(repeat_count) + "\n1\nzone_grid 1 none\n";
}

// Passes of the time loop by "[SpinUp]"; without input variables each pass is
// a whole run through the series, and only the final one is the last pass.
TEST_F(application_run, SpinUpRepetitionsMakeTheirPasses) {
  const struct {
    std::string section;
    int passes;
  } cases[] = {
      {"", 1},
      {"[SpinUp]\n0  off\n", 1},
      {SpinUp(1, 0, 3), 3},
      {SpinUp(1, 0, 1), 1},
      {SpinUp(2, 0, 3), 1},  // repetitions need the switch exactly 1
      {SpinUp(1, 0, 0), 0},
      {SpinUp(2, 0, 0), 0},
  };
  for (const auto& c : cases) {
    auto app = Start(test::BasinControl({}, c.section));
    world.Clear();
    EXPECT_EQ(app->run(), 0);
    const long passes = Count(world.journal, "routing_model.RunStep") +
                        Count(world.journal, "routing_model.RunStep last");
    EXPECT_EQ(passes, c.passes) << c.section;
    EXPECT_EQ(Count(world.journal, "routing_model.RunStep last"), c.passes > 0 ? 1 : 0)
        << c.section;
    if (c.passes > 0) {
      EXPECT_EQ(world.journal.back(), "routing_model.RunStep last") << c.section;
    }
    app->ClearMemory();
  }
  EXPECT_EQ(cap.Find(3, "SpinUp reached end of defined time range").size(), 2u);
  EXPECT_TRUE(cap.Has(3, "SpinUp reached end of defined time range for run #1, resetting "
                         "inputs and starting again now (repetition 2 of 3)"));
  EXPECT_TRUE(cap.Has(3, "SpinUp reached end of defined time range for run #2, resetting "
                         "inputs and starting again now (repetition 3 of 3)"));
}

TEST_F(application_run, PreSpinUpNeedsTheInputVariableTemperature) {
  auto app = Start(test::BasinControl({}, SpinUp(1, 1, 2)));
  EXPECT_EQ(ThrownCode([&] { app->run(); }), kPreSpinUpNeedsTemperature);
  EXPECT_TRUE(cap.Has(0, "temperature interpolation not found. This is required for pre-SpinUp! "
                         "(no regions should be used for pre-SpinUp)"));
  EXPECT_TRUE(cap.Has(0, "Exception in Modellapplication::run() caught!"));
}

// The run end with every module off: flushes, tracer release, release with
// the storage flags, deletion, each in its order.
TEST_F(application_run, RunEndReleasesAndDeletesInItsOrder) {
  auto app = Start(test::BasinControl());
  app->run();
  world.Clear();
  app->ClearMemory();
  const calls expected = {
      "RegionalSuperposition.FlushBuffers",
      "evapotranspiration.FlushBuffers",
      "snow_model.FlushBuffers",
      "interception_model.FlushBuffers",
      "irrigation.FlushBuffers",
      "SiltingUpModel.FlushBuffers",
      "unsatzon_model.FlushBuffers",
      "SurfaceRoutingModel.FlushBuffers",
      "groundwater_flow.FlushBuffers",
      "routing_model.FlushBuffers",
      "snow_model.ReleaseTracers",
      "interception_model.ReleaseTracers",
      "SiltingUpModel.ReleaseTracers",
      "irrigation.ReleaseTracers",
      "groundwater_flow.ReleaseTracers",
      "RegionalSuperposition.ReleaseTracers",
      "routing_model.ReleaseModule",
      "unsatzon_model.FinishRun(0)",
      "SiltingUpModel.ReleaseModule",
      "SurfaceRoutingModel.FinishRun(0)",
      "interception_model.ReleaseModule",
      "irrigation.ReleaseModule",
      "snow_model.SetAppendToStorageFile(0)",
      "snow_model.ReleaseModule",
      "evapotranspiration.ReleaseModule",
      "radiation_correction.ReleaseModule",
      "RegionalSuperposition.ReleaseModule",
      "precipitation_correction.ReleaseModule",
      "groundwater_flow.ReleaseModule",
      "routing_model~",
      "groundwater_flow~",
      "irrigation~",
      "SiltingUpModel~",
      "SurfaceRoutingModel~",
      "unsatzon_model~",
      "interception_model~",
      "snow_model~",
      "evapotranspiration~",
      "radiation_correction~",
      "RegionalSuperposition~",
      "precipitation_correction~",
  };
  EXPECT_EQ(world.journal, expected);
  const auto entries = cap.Entries();
  const auto at = [&](const std::string& text) {
    return std::find_if(entries.begin(), entries.end(),
                        [&](const test::diag_entry& e) { return e.text == EscapeXmlText(text); }) -
           entries.begin();
  };
  EXPECT_LT(at("reached end of simulation sucessfully"), at("o.k.\n"));
  EXPECT_LT(at("o.k.\n"), at("deleting modules..."));
  EXPECT_LT(at("deleting modules..."), static_cast<long>(entries.size()));
}

// Who creates the storage content file and who appends: the first section a
// run writes creates it afresh, the snow model's included, so that no run
// appends to a file an earlier run left.
TEST_F(application_run, StorageContentFileIsCreatedByTheFirstWriter) {
  const struct {
    std::map<std::string, int> flow;
    calls writes;
  } cases[] = {
      {{{"routing_model", 1}, {"unsatzon_model", 1}, {"SurfaceRoutingModel", 1}, {"snow_model", 1}},
       {"unsatzon_model.FinishRun(1)", "SurfaceRoutingModel.FinishRun(1)",
        "snow_model.SetAppendToStorageFile(1)"}},
      {{{"unsatzon_model", 1}, {"SurfaceRoutingModel", 1}, {"snow_model", 1}},
       {"unsatzon_model.FinishRun(0)", "SurfaceRoutingModel.FinishRun(1)",
        "snow_model.SetAppendToStorageFile(1)"}},
      {{{"SurfaceRoutingModel", 1}, {"snow_model", 1}},
       {"unsatzon_model.FinishRun(0)", "SurfaceRoutingModel.FinishRun(0)",
        "snow_model.SetAppendToStorageFile(1)"}},
      {{{"snow_model", 1}},
       {"unsatzon_model.FinishRun(0)", "SurfaceRoutingModel.FinishRun(0)",
        "snow_model.SetAppendToStorageFile(0)"}},
  };
  for (const auto& c : cases) {
    world.flow = c.flow;
    world.flow["irrigation"] = 0;
    // Routing needs runoff arrays: give it the soil model's (the double's).
    if (c.flow.count("routing_model")) world.flow["unsatzon_model"] = 1;
    world.Clear();
    RunWhole(test::BasinControl());
    calls writes;
    for (const std::string& call : world.journal)
      if (call.find(".FinishRun(") != std::string::npos ||
          call.find(".SetAppendToStorageFile(") != std::string::npos)
        writes.push_back(call);
    EXPECT_EQ(writes, c.writes);
  }
}

// The set-up stops at the first module whose section is missing.
TEST_F(application_run, MissingModuleSectionEndsWith17AndNamesIt) {
  const int code = StartCode(test::BasinControl({{"snow_model", -1}}));
  EXPECT_EQ(code, 17);
  EXPECT_TRUE(cap.Has(0, "error in control file, [snow_model]; (EOF)not found!"));
  EXPECT_TRUE(cap.Has(0, "exceptions in ModellApplication::init() caught!"));
  EXPECT_EQ(Count(world.journal, "snow_model()"), 1);
  EXPECT_EQ(Count(world.journal, "interception_model()"), 0);
}

}  // namespace
}  // namespace tavro
