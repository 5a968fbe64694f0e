// One run of ModellApplication over a tiny basin with recording sub-models:
// per stage the order in which the modules are called (creation, tracer
// set-up, storage sections, step, sub-step, flushes, release, deletion), the
// arrays each module receives from the others, the time loop's passes, and
// the storage content file. The expected orders are written out here from the
// run's definition, not taken from the code.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "core/diaglog.h"
#include "core/modapuzr_doubles.h"
#include "support/diag_capture.h"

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

// The modules that received call (".FlushBuffers", "()" for the
// constructor, "~" for the destructor), in the order of the journal.
calls Callers(const calls& journal, const std::string& call) {
  calls modules;
  for (const std::string& c : journal)
    if (c.size() > call.size() && c.ends_with(call) &&
        c.find('.') >= c.size() - call.size())  // call is the whole operation
      modules.push_back(c.substr(0, c.size() - call.size()));
  return modules;
}

// The module order of every stage the run end calls.
const calls kRunEndFlushOrder = {
    "RegionalSuperposition", "evapotranspiration", "snow_model",          "interception_model",
    "irrigation",            "SiltingUpModel",     "unsatzon_model",      "SurfaceRoutingModel",
    "groundwater_flow",      "routing_model"};
const calls kCtrlCFlushOrder = {
    "RegionalSuperposition", "evapotranspiration", "snow_model",          "interception_model",
    "SiltingUpModel",        "irrigation",         "unsatzon_model",      "SurfaceRoutingModel",
    "groundwater_flow",      "routing_model"};
const calls kTracerReleaseOrder = {"snow_model",     "interception_model", "SiltingUpModel",
                                   "irrigation",     "groundwater_flow",   "RegionalSuperposition"};
const calls kReleaseOrder = {
    "routing_model",      "unsatzon_model",        "SiltingUpModel",
    "SurfaceRoutingModel", "interception_model",   "irrigation",
    "snow_model",         "evapotranspiration",    "radiation_correction",
    "RegionalSuperposition", "precipitation_correction", "groundwater_flow"};
const calls kDeletionOrder = {
    "routing_model",      "groundwater_flow",      "irrigation",
    "SiltingUpModel",     "SurfaceRoutingModel",   "unsatzon_model",
    "interception_model", "snow_model",            "evapotranspiration",
    "radiation_correction", "RegionalSuperposition", "precipitation_correction"};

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

// ---------------------------------------------------------------------------
// Set-up

TEST_F(application_run, ModulesAreCreatedInTheirOrderAndListedSo) {
  auto app = Start(test::BasinControl());
  ASSERT_TRUE(app->SetupComplete());
  const calls created = {"RegionalSuperposition", "precipitation_correction",
                         "radiation_correction",  "evapotranspiration",
                         "snow_model",            "interception_model",
                         "SiltingUpModel",        "unsatzon_model",
                         "SurfaceRoutingModel",   "irrigation",
                         "groundwater_flow",      "routing_model"};
  EXPECT_EQ(Callers(world.journal, "()"), created);
  // The module list: the sub-models among them, then special output.
  calls listed;
  for (const teilmodellklasse* module : app->Modules()) listed.push_back(module->ModuleName());
  calls sub_models = created;
  sub_models.erase(sub_models.begin() + 1);  // precipitation correction is none
  sub_models.push_back("special_output");
  EXPECT_EQ(listed, sub_models);
  EXPECT_TRUE(cap.Has(4, "end of initialization reached..."));
}

// Tracer set-up and the initialised marks; routing and snow are marked only
// when on, after their storage sections were read.
TEST_F(application_run, TracerSetUpAndInitialisedMarksKeepTheirOrder) {
  const calls common = {"precipitation_correction.SetInitialised(1)",
                        "radiation_correction.SetInitialised(1)",
                        "evapotranspiration.SetInitialised(1)",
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
                        "SurfaceRoutingModel.SetInitialised(1)"};
  for (const bool on : {false, true}) {
    world = run_world{};
    if (on) AllOn();
    Start(test::BasinControl());
    calls marks;
    for (const std::string& c : world.journal)
      if (c.ends_with(".InitTracers") || c.ends_with(".SetInitialised(1)")) marks.push_back(c);
    calls expected = common;
    if (on) expected.push_back("routing_model.SetInitialised(1)");
    expected.insert(expected.end(),
                    {"irrigation.SetInitialised(1)", "groundwater_flow.SetInitialised(1)"});
    if (on) expected.push_back("snow_model.SetInitialised(1)");
    EXPECT_EQ(marks, expected) << (on ? "on" : "off");
  }
}

// The module-specific set-up operations where the set-up puts them.
TEST_F(application_run, ModuleSetUpOperationsKeepTheirPlace) {
  auto app = Start(test::BasinControl());
  EXPECT_EQ(Slice(world.journal, "snow_model()", "interception_model()"),
            (calls{"snow_model()", "snow_model.SetRadiationCorrectionGrid",
                   "evapotranspiration.SetSolidSnowStorageGrid",
                   "evapotranspiration.SetSnowMethod(0)", "evapotranspiration.SetInitialised(1)"}));
  EXPECT_EQ(Slice(world.journal, "interception_model()", "unsatzon_model()"),
            (calls{"interception_model()", "snow_model.SetInterceptionFirst(0)", "SiltingUpModel()",
                   "SiltingUpModel.SetInterceptionFirst(0)"}));
  EXPECT_EQ(Slice(world.journal, "unsatzon_model()", "SurfaceRoutingModel()"),
            (calls{"unsatzon_model()", "unsatzon_model.ComputeMaxPumping",
                   "unsatzon_model.SetInterceptionFirst(0)", "unsatzon_model.SetDumpMode(0,0)",
                   "evapotranspiration.InitLakeModel([lake_model])",
                   "snow_model.InitLakeModel([lake_model])"}));
  EXPECT_EQ(Slice(world.journal, "groundwater_flow()", "irrigation.InitTracers"),
            (calls{"groundwater_flow()", "evapotranspiration.SetSubSteps(1)",
                   "unsatzon_model.SetGroundwaterActive(0)",
                   "unsatzon_model.SetRoutedBySurfaceRouting(0)"}));
  EXPECT_EQ(Slice(world.journal, "routing_model()"),
            (calls{"routing_model()", "routing_model.InitLakeModel(0)",
                   "irrigation.SetRiverflowTable", "irrigation.SetQg",
                   "irrigation.LinkSoilTracerStores", "irrigation.SetMaxIrrig",
                   "irrigation.SetRoutingTarget", "irrigation.SetAbfrel",
                   "irrigation.SetInitialised(1)", "groundwater_flow.SetQg",
                   "groundwater_flow.SetInitialised(1)"}));
}

// Every module on, with interception code 11 and three sub-steps: each
// setter receives what the getter of its source hands out.
TEST_F(application_run, WiringHandsEveryArrayToItsReceiver) {
  AllOn();
  world.interception_method = 11;
  auto app = Start(test::BasinControl({}, "[soil_surface_groundwater_substeps]\n3\n"));
  const struct {
    const char* setter;
    const char* getter;
  } flows[] = {
      {"evapotranspiration.SetRadiationCorrectionGrid",
       "radiation_correction.GetRadiationCorrectionGrid"},
      {"snow_model.SetRadiationCorrectionGrid", "radiation_correction.GetRadiationCorrectionGrid"},
      {"evapotranspiration.SetSolidSnowStorageGrid", "snow_model.GetSolidSnowStorageGrid"},
      {"SurfaceRoutingModel.SetQBb", "unsatzon_model.GetQBb"},
      {"SurfaceRoutingModel.SetGlacierRunoff", "unsatzon_model.GetGlacierRunoff"},
      {"SurfaceRoutingModel.SetKelsqd", "unsatzon_model.GetKelsqd"},
      {"SurfaceRoutingModel.SetKelsqi", "unsatzon_model.GetKelsqi"},
      {"routing_model.SetDischargeArrays", "SurfaceRoutingModel.GetQg"},
      {"routing_model.SetIrrigationDemand", "irrigation.GetSurfaceWaterDemand"},
      {"routing_model.SetRiverflowTable", "unsatzon_model.GetRiverflowTable"},
      {"groundwater_flow.SetRiverflowTable", "unsatzon_model.GetRiverflowTable"},
      {"irrigation.SetRiverflowTable", "unsatzon_model.GetRiverflowTable"},
      {"irrigation.SetQg", "unsatzon_model.GetQg"},
      {"irrigation.SetMaxIrrig", "routing_model.GetMaxIrrig"},
      {"irrigation.SetMaxIrrig/reservoirs", "routing_model.GetMaxIrrigFromReservoirs"},
      {"irrigation.SetRoutingTarget", "routing_model.GetRoutingTarget"},
      {"irrigation.SetAbfrel", "routing_model.GetAbfrel"},
      {"groundwater_flow.SetQg", "unsatzon_model.GetQg"},
      {"snow_model.SetGlacierRunoffArray", "unsatzon_model.GetGlacierRunoff"},
  };
  for (const auto& f : flows) {
    ASSERT_TRUE(world.received.count(f.setter)) << f.setter;
    EXPECT_EQ(world.received[f.setter], world.HandedOut(f.getter)) << f.setter;
  }
  // The values handed over.
  for (const char* call :
       {"evapotranspiration.SetSnowMethod(7)", "snow_model.SetInterceptionFirst(1)",
        "SiltingUpModel.SetInterceptionFirst(1)", "unsatzon_model.SetInterceptionFirst(1)",
        "unsatzon_model.SetRoutedBySurfaceRouting(1)", "unsatzon_model.SetGroundwaterActive(1)",
        "evapotranspiration.SetSubSteps(3)", "routing_model.InitLakeModel(1)"})
    EXPECT_EQ(Count(world.journal, call), 1) << call;
  EXPECT_TRUE(app->InterceptionFirst());
}

// Every module off: the setters that are always called get null, those of
// modules that are off are not called.
TEST_F(application_run, ModulesThatAreOffHandOverNothing) {
  Start(test::BasinControl());
  for (const char* setter :
       {"evapotranspiration.SetRadiationCorrectionGrid", "snow_model.SetRadiationCorrectionGrid",
        "evapotranspiration.SetSolidSnowStorageGrid", "irrigation.SetRiverflowTable",
        "irrigation.SetQg", "irrigation.SetMaxIrrig", "irrigation.SetRoutingTarget",
        "irrigation.SetAbfrel", "groundwater_flow.SetQg"}) {
    ASSERT_TRUE(world.received.count(setter)) << setter;
    EXPECT_EQ(world.received[setter], nullptr) << setter;
  }
  for (const char* setter :
       {"SurfaceRoutingModel.SetQBb", "SurfaceRoutingModel.SetGlacierRunoff",
        "routing_model.SetDischargeArrays",
        "routing_model.SetRiverflowTable", "groundwater_flow.SetRiverflowTable",
        "snow_model.SetGlacierRunoffArray"})
    EXPECT_EQ(world.received.count(setter), 0u) << setter;
  for (const std::string& call : world.journal)
    EXPECT_EQ(call.find(".ReadStorageSection"), std::string::npos) << call;
}

TEST_F(application_run, RoutingWithoutSurfaceRoutingTakesTheSoilModelsRunoff) {
  world.flow = {{"unsatzon_model", 1}, {"routing_model", 1}};
  Start(test::BasinControl());
  EXPECT_EQ(world.received["routing_model.SetDischargeArrays"],
            world.HandedOut("unsatzon_model.GetQg"));
  EXPECT_EQ(world.received.count("SurfaceRoutingModel.SetQBb"), 0u);
  EXPECT_EQ(Count(world.journal, "unsatzon_model.SetRoutedBySurfaceRouting(1)"), 0);
}

// Routing and snow read their sections with the soil model's file name and
// readgrid parameter, routing first; a module that is off reads none.
TEST_F(application_run, StorageSectionsAreReadWithTheSoilModelsNameAndFlag) {
  const struct {
    std::map<std::string, int> flow;
    calls readers;
  } cases[] = {
      {{{"unsatzon_model", 1}, {"routing_model", 1}, {"snow_model", 1}},
       {"routing_model", "snow_model"}},
      {{{"unsatzon_model", 1}, {"snow_model", 1}}, {"snow_model"}},
      {{{"unsatzon_model", 1}}, {}},
  };
  for (const auto& c : cases) {
    world = run_world{};
    world.flow = c.flow;
    world.soil_readgrid = 3;
    Start(test::BasinControl());
    EXPECT_EQ(Callers(world.journal, ".ReadStorageSection(storage.txt,3)"), c.readers);
  }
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

// The set-up stops at the first module whose section is missing.
TEST_F(application_run, MissingModuleSectionEndsWith17AndNamesIt) {
  const int code = StartCode(test::BasinControl({{"snow_model", -1}}));
  EXPECT_EQ(code, 17);
  EXPECT_TRUE(cap.HasLine(0, "error in control file, [snow_model]; (EOF)not found!"));
  EXPECT_TRUE(cap.Has(0, "exceptions in ModellApplication::init() caught!"));
  EXPECT_EQ(Count(world.journal, "snow_model()"), 1);
  EXPECT_EQ(Count(world.journal, "interception_model()"), 0);
}

// A run that fails in its set-up or its time loop never reaches the run end,
// yet every module that exists lets go of its data in the run end's orders,
// and none writes an end state over the last good one.
TEST_F(application_run, FailedRunReleasesWhatItBuilt) {
  AllOn();
  world.flow["irrigation"] = 0;  // irrigation would need routing's real arrays
  const calls built_before_snow = {"snow_model", "evapotranspiration", "radiation_correction",
                                   "RegionalSuperposition", "precipitation_correction"};
  EXPECT_EQ(StartCode(test::BasinControl({{"snow_model", -1}})), 17);
  EXPECT_EQ(Callers(world.journal, ".ReleaseModule"), built_before_snow);
  EXPECT_EQ(Callers(world.journal, "~"), built_before_snow);

  world.Clear();
  world.step_failure = {{"snow_model", 22}};
  auto app = Start(test::BasinControl());
  EXPECT_EQ(ThrownCode([&] { app->run(); }), 22);
  app.reset();
  EXPECT_EQ(Callers(world.journal, ".ReleaseModule"), kReleaseOrder);
  EXPECT_EQ(Callers(world.journal, "~"), kDeletionOrder);
  EXPECT_EQ(Count(world.journal, "unsatzon_model.WriteStorageSection"), 0);
  EXPECT_FALSE(std::filesystem::exists(cap.dir() / "storage.txt"));
}

// ---------------------------------------------------------------------------
// Time loop: one pass without input variables, two sub-steps

class application_pass : public application_run {
 protected:
  void SetUp() override {
    app = Start(test::BasinControl({}, "[soil_surface_groundwater_substeps]\n2\n"));
    ASSERT_EQ(app->SubSteps(), 2);
    world.Clear();
    ASSERT_EQ(app->run(), 0);
  }
  std::unique_ptr<ModellApplication> app;
};

TEST_F(application_pass, RunStepGoesThroughTheModulesInTheStepsOrder) {
  const calls expected = {"RegionalSuperposition", "radiation_correction", "irrigation",
                          "snow_model",            "interception_model",   "SiltingUpModel",
                          "unsatzon_model",        "SurfaceRoutingModel",  "groundwater_flow",
                          "unsatzon_model",        "SurfaceRoutingModel",  "groundwater_flow",
                          "routing_model"};
  // Without input variables the one pass is the last.
  EXPECT_EQ(Callers(world.journal, ".RunStep last"), expected);
  EXPECT_TRUE(Callers(world.journal, ".RunStep").empty());
}

TEST_F(application_pass, StepStartAndEndGoThroughTheSubSteppedModules) {
  const calls sub_stepped = {"unsatzon_model", "SurfaceRoutingModel", "groundwater_flow"};
  // Routing starts its step first: its lakes keep their evapotranspiration
  // grid before the modules of the step add to it.
  calls started = {"routing_model"};
  started.insert(started.end(), sub_stepped.begin(), sub_stepped.end());
  EXPECT_EQ(Callers(world.journal, ".BeginTimeStep"), started);
  // The snow and interception models close their steps (their water
  // balances) right after both ran.
  calls ended = {"snow_model", "interception_model"};
  ended.insert(ended.end(), sub_stepped.begin(), sub_stepped.end());
  EXPECT_EQ(Callers(world.journal, ".EndTimeStep"), ended);
}

// The step's stages interleaved with the evapotranspiration model's own
// operations and the sub-step loop.
TEST_F(application_pass, StagesInterleaveWithTheModulesOwnOperations) {
  EXPECT_EQ(Slice(world.journal, "precipitation_correction.CorrectStationData",
                  "radiation_correction.RunStep last"),
            (calls{"precipitation_correction.CorrectStationData",
                   "RegionalSuperposition.RunStep last", "RegionalSuperposition.WriteOutputs"}));
  EXPECT_EQ(Slice(world.journal, "radiation_correction.RunStep last",
                  "unsatzon_model.BeginTimeStep"),
            (calls{"radiation_correction.RunStep last",
                   "evapotranspiration.ComputePotentialEvapotranspiration",
                   "routing_model.BeginTimeStep", "irrigation.RunStep last",
                   "evapotranspiration.ComputeSnowEvaporation",
                   "snow_model.RunStep last", "interception_model.RunStep last",
                   "snow_model.EndTimeStep", "interception_model.EndTimeStep",
                   "SiltingUpModel.RunStep last"}));
  const calls sub_step = {"unsatzon_model.RunStep last", "SurfaceRoutingModel.RunStep last",
                          "evapotranspiration.RunSubStep", "groundwater_flow.RunStep last"};
  calls expected = {"unsatzon_model.BeginTimeStep", "SurfaceRoutingModel.BeginTimeStep",
                    "evapotranspiration.BeginRealEvapotranspiration",
                    "groundwater_flow.BeginTimeStep"};
  expected.insert(expected.end(), sub_step.begin(), sub_step.end());
  expected.insert(expected.end(), sub_step.begin(), sub_step.end());
  expected.insert(expected.end(),
                  {"unsatzon_model.ComputeMaxPumping", "unsatzon_model.EndTimeStep",
                   "SurfaceRoutingModel.EndTimeStep",
                   "evapotranspiration.FinishRealEvapotranspiration",
                   "groundwater_flow.EndTimeStep", "routing_model.RunStep last"});
  EXPECT_EQ(Slice(world.journal, "unsatzon_model.BeginTimeStep"), expected);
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

// Option 1 of the Ctrl-C menu: every module and the settings object end at
// the current record (without input variables: the date the run holds).
TEST_F(application_run, EndAfterThisPassMovesEveryModulesEndDate) {
  auto app = Start(test::BasinControl());
  app->EndAfterThisPass();
  const date_key now = MakeDateKey(app->CurrentDate());
  ASSERT_EQ(app->Modules().size(), 12u);
  for (const teilmodellklasse* module : app->Modules())
    EXPECT_EQ(module->EndDateKey(), now) << module->ModuleName();
  EXPECT_NE(now, MakeDateKey(2001, 1, 31, 24));
}

// ---------------------------------------------------------------------------
// Run end

TEST_F(application_run, RunEndFlushesInItsOrder) {
  auto app = Start(test::BasinControl());
  app->run();
  world.Clear();
  app->ClearMemory();
  EXPECT_EQ(Callers(world.journal, ".FlushBuffers"), kRunEndFlushOrder);
}

TEST_F(application_run, CtrlCMenuFlushesInItsOwnOrder) {
  auto app = Start(test::BasinControl());
  world.Clear();
  app->FlushAllBuffers();
  EXPECT_EQ(Callers(world.journal, ".FlushBuffers"), kCtrlCFlushOrder);
  // Nothing else is called: the run goes on.
  EXPECT_EQ(world.journal.size(), kCtrlCFlushOrder.size());
}

// The sections of a storage content file the run wrote, without the record
// behind them (storefile.h), which must name each of them.
std::string SectionsOf(const std::string& text) {
  const std::size_t record = text.find("[storage_checksums]\n");
  if (record == std::string::npos) return text;
  const std::string sections = text.substr(0, record);
  std::istringstream lines(sections);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
      EXPECT_NE(text.find("\nsection-w64 " + line.substr(1, line.size() - 2) + " ", record),
                std::string::npos)
          << line << " is not in the record:\n" << text.substr(record);
    }
  }
  return sections;
}

// A module whose buffers cannot be written stops no other output: at the run
// end every module is flushed, the storage content file written and every
// module released; then one FATAL names each failure and the first one's
// code ends the run (no "o.k."). The menu's flush of every buffer likewise.
TEST_F(application_run, FailingFlushStopsNoOtherOutput) {
  world.flow = {{"unsatzon_model", 1}};
  world.flush_failure = {{"snow_model", 18}, {"routing_model", 16}};
  auto app = Start(test::BasinControl());
  world.Clear();
  EXPECT_EQ(ThrownCode([&] { app->FlushAllBuffers(); }), 18);
  EXPECT_EQ(Callers(world.journal, ".FlushBuffers"), kCtrlCFlushOrder);
  EXPECT_EQ(app->run(), 0);
  world.Clear();
  EXPECT_EQ(ThrownCode([&] { app->ClearMemory(); }), 18);
  EXPECT_EQ(Callers(world.journal, ".FlushBuffers"), kRunEndFlushOrder);
  EXPECT_EQ(SectionsOf(test::ReadFile(cap.dir() / "storage.txt")), "[unsatzon_model]\n");
  EXPECT_EQ(Callers(world.journal, ".ReleaseModule"), kReleaseOrder);
  for (const char* occasion : {"the flush of every buffer", "the run end"})
    EXPECT_EQ(cap.Find(0, std::string("2 output files of ") + occasion +
                              " could not be written (the other outputs were):\n"
                              "  snow_model (error code 18)\n  routing_model (error code 16)")
                  .size(),
              1u)
        << occasion;
  for (int level = 0; level <= 4; ++level) EXPECT_TRUE(cap.Find(level, "o.k.").empty()) << level;
}

// Tracer release, storage sections, release and deletion, each in its order
// and one after the other; the log frames the deletion.
TEST_F(application_run, RunEndReleasesAndDeletesInItsOrder) {
  AllOn();
  world.flow["irrigation"] = 0;  // irrigation would need routing's real arrays
  auto app = Start(test::BasinControl());
  app->run();
  world.Clear();
  app->ClearMemory();
  // Discharge routing and surface routing release their tracers within
  // their own release (routing's comes first).
  calls tracer_releases = kTracerReleaseOrder;
  tracer_releases.push_back("routing_model");
  tracer_releases.push_back("SurfaceRoutingModel");
  EXPECT_EQ(Callers(world.journal, ".ReleaseTracers"), tracer_releases);
  EXPECT_EQ(Callers(world.journal, ".ReleaseModule"), kReleaseOrder);
  EXPECT_EQ(Callers(world.journal, "~"), kDeletionOrder);
  const auto at = [&](const std::string& call) {
    return std::find(world.journal.begin(), world.journal.end(), call) - world.journal.begin();
  };
  EXPECT_LT(at("RegionalSuperposition.ReleaseTracers"), at("routing_model.WriteStorageSection"));
  EXPECT_LT(at("snow_model.WriteStorageSection"), at("routing_model.ReleaseModule"));
  EXPECT_LT(at("groundwater_flow.ReleaseModule"), at("routing_model~"));

  const auto entries = cap.Entries();
  const auto entry = [&](const std::string& text) {
    return std::find_if(entries.begin(), entries.end(),
                        [&](const test::diag_entry& e) { return e.text == EscapeXmlText(text); }) -
           entries.begin();
  };
  EXPECT_LT(entry("reached end of simulation sucessfully"), entry("o.k.\n"));
  EXPECT_LT(entry("o.k.\n"), entry("deleting modules..."));
  EXPECT_LT(entry("deleting modules..."), static_cast<long>(entries.size()));
}

// The snow section as the snow double writes it: its control-file section
// leaves the model off, so it ranked no subbasins and writes a count of 0
// (a model that is on writes one line per subbasin and storage).
const std::string kSnowSection = "[snow_model]\n0 (number of subasins)\n\n";

// The storage content file is created afresh once, when a module has a
// section for it, and holds the sections in their order; without one (or
// without the soil model, which names the file) an old file stays as it was.
TEST_F(application_run, StorageContentFileHoldsTheSectionsInTheirOrder) {
  const std::string old_file = "[unsatzon_model]\nleft by an earlier run\n";
  const struct {
    const char* name;
    std::map<std::string, int> flow;
    int readgrid;
    std::string content;
  } cases[] = {
      {"every writer",
       {{"routing_model", 1}, {"unsatzon_model", 1}, {"SurfaceRoutingModel", 1}, {"snow_model", 1}},
       0,
       "[routing_model]\n[unsatzon_model]\n[SurfaceRoutingModel]\n" + kSnowSection},
      {"routing off", {{"unsatzon_model", 1}, {"SurfaceRoutingModel", 1}, {"snow_model", 1}}, 1,
       "[unsatzon_model]\n[SurfaceRoutingModel]\n" + kSnowSection},
      {"snow without a name: read flag 2", {{"unsatzon_model", 1}, {"snow_model", 1}}, 2,
       "[unsatzon_model]\n"},
      {"snow without a name: read flag 4", {{"unsatzon_model", 1}, {"snow_model", 1}}, 4,
       "[unsatzon_model]\n"},
      {"soil model off: no file name", {{"SurfaceRoutingModel", 1}, {"snow_model", 1}}, 0,
       old_file},
      {"every module off", {}, 0, old_file},
  };
  for (const auto& c : cases) {
    world = run_world{};
    world.flow = c.flow;
    world.soil_readgrid = c.readgrid;
    test::WriteFile(cap.dir() / "storage.txt", old_file);
    RunWhole(test::BasinControl());
    EXPECT_EQ(SectionsOf(test::ReadFile(cap.dir() / "storage.txt")), c.content) << c.name;
  }
}

// A storage content file that cannot be created loses the state of the
// run's end: every module is still released, then the run ends with 26 and
// a FATAL entry naming the file (no "o.k.").
TEST_F(application_run, UncreatableStorageContentFileEndsTheRunWith26) {
  world.flow = {{"unsatzon_model", 1}};
  std::filesystem::create_directory(cap.dir().path() / "storage.txt");
  auto app = Start(test::BasinControl());
  EXPECT_EQ(app->run(), 0);
  int code = 0;
  try {
    app->ClearMemory();
  } catch (int c) {
    code = c;
  }
  EXPECT_EQ(code, kErrFileNotCreated);
  EXPECT_EQ(cap.Find(0, "error creating the storage content file \"storage.txt\" for writing").size(),
            1u);
  for (int level = 0; level <= 4; ++level) EXPECT_TRUE(cap.Find(level, "o.k.").empty()) << level;
  EXPECT_EQ(Callers(world.journal, ".WriteStorageSection"), calls{});
  EXPECT_EQ(Callers(world.journal, ".ReleaseModule"), kReleaseOrder);
}

}  // namespace
}  // namespace tavro
