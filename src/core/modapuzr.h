// Program entry and ModellApplication, the run of one simulation per control
// file: set-up (init), time loop (run) and run end (ClearMemory).
//
// Inputs: the command line (control files and options), each control file
// with the grids and tables it names. Outputs: whatever the modules write,
// the storage content file of the run, the diagnostics log and the exit
// code. Dates are (hour, day, month, year); an input-free pass carries the
// date -9999, -9999, -9999, -9999.
//
// The application builds every object in one fixed order and wires the
// sub-models: everything one module needs of another is handed over here,
// from a getter of one to a setter of the other. It keeps one list of the
// sub-models in their creation order and calls the stages of
// teilmodellklasse over it; the few stages that the run orders otherwise
// (flushes, releases, the storage sections) have their own short lists,
// all in one place (modapuzr_run.cpp). The objects come from a
// module_factory; the program uses the plain one, and tests substitute
// their own to watch the order of the calls.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/ctrlc.h"
#include "core/errcodes.h"
#include "core/memhandl.h"
#include "core/modelobj.h"
#include "core/outclaim.h"
#include "core/outfail.h"
#include "core/outlock.h"
#include "core/pointout.h"
#include "core/teilmod.h"
#include "core/zonestat.h"
#include "settings/defltuzr.h"
#include "settings/spinup.h"

namespace tavro {

class grid_store;
class table_services;
class meteointerpol;
class RegionalSuperposition;
class precicorrclass;
class expokorrklasse;
class verdunstungsmodellklasse;
class schneemodellklasse;
class interzeptionsmodellklasse;
class siltingupclass;
class unsatzonmodellklasse;
class surfaceroutingclass;
class irrigationclass;
class gwflowclass;
class abflussmodellklasse;
class tracer_ini_class;

// Code of a temperature pre-SpinUp whose input variable 1 is not
// "temperature".
inline constexpr int kPreSpinUpNeedsTemperature = 1035;

// The diagnostics options found on the command line. Only the last
// occurrence of each is remembered; its argument index is kept so that the
// run loop skips it (an earlier duplicate is taken as a control file).
struct command_line_options {
  std::string diag_file;        // "-diagfile:" text, empty when absent
  int threshold = 4;            // "-diaglevel:" threshold, DEBUG by default
  int diag_file_index = 0;      // argument index of the last "-diagfile:"
  int diag_level_index = 0;     // argument index of the last "-diaglevel:"
};

command_line_options ScanCommandLine(int argc, const char* const* argv);

// True when argument i names a control file to run.
bool IsControlFileArgument(const command_line_options& options, int argc,
                           const char* const* argv, int i);

// Makes the objects of a run. Each Make* constructs one sub-model from the
// shared run values (section name and sub-step count already set) and the
// extras of its kind; failures come back through error, with the object.
class module_factory {
 public:
  virtual ~module_factory();

  // The land-use and soil tables for the settings object. A factory that
  // gives none leaves the settings object without tables: its table steps
  // then end the start-up as a wiring fault (103).
  virtual std::unique_ptr<table_services> MakeTableServices();

  // Input variable values.section_name, its result grid in grid-store
  // record grid_index.
  virtual std::unique_ptr<meteointerpol> MakeInputVariable(int& error,
                                                           const shared_run_values& values,
                                                           const model_date& start,
                                                           statistics_registry* registry,
                                                           int capacity, int grid_index);

  // region_count, region_rank_table and largest_region_code: the settings
  // object's ranking of "regression_regions" (settings_export).
  virtual std::unique_ptr<RegionalSuperposition> MakeRegionalSuperposition(
      int& error, const shared_run_values& values, statistics_registry* registry, int capacity,
      int region_count, const int* region_rank_table, int largest_region_code);
  virtual std::unique_ptr<precicorrclass> MakePrecipitationCorrection(
      int& error, const shared_run_values& values, meteointerpol** variables,
      const std::vector<std::string>* names, int variable_count, int region_count);
  virtual std::unique_ptr<expokorrklasse> MakeRadiationCorrection(
      int& error, const shared_run_values& values, statistics_registry* registry, int capacity);
  virtual std::unique_ptr<verdunstungsmodellklasse> MakeEvapotranspiration(
      int& error, const shared_run_values& values, statistics_registry* registry, int capacity);
  virtual std::unique_ptr<schneemodellklasse> MakeSnowModel(
      int& error, const shared_run_values& values, statistics_registry* registry, int capacity);
  virtual std::unique_ptr<interzeptionsmodellklasse> MakeInterceptionModel(
      int& error, const shared_run_values& values, statistics_registry* registry, int capacity);
  virtual std::unique_ptr<siltingupclass> MakeSiltingUpModel(
      int& error, const shared_run_values& values, statistics_registry* registry, int capacity);
  virtual std::unique_ptr<unsatzonmodellklasse> MakeSoilModel(
      int& error, const shared_run_values& values, statistics_registry* registry, int capacity,
      irrigation_entry* irrigation_table);
  virtual std::unique_ptr<surfaceroutingclass> MakeSurfaceRouting(
      int& error, const shared_run_values& values, statistics_registry* registry, int capacity);
  virtual std::unique_ptr<irrigationclass> MakeIrrigation(
      int& error, const shared_run_values& values, statistics_registry* registry, int capacity,
      irrigation_entry* irrigation_table);
  virtual std::unique_ptr<gwflowclass> MakeGroundwater(
      int& error, const shared_run_values& values, statistics_registry* registry, int capacity,
      irrigation_entry* irrigation_table);
  virtual std::unique_ptr<abflussmodellklasse> MakeRouting(
      int& error, const shared_run_values& values, statistics_registry* registry, int capacity,
      const model_date& start, int tracer_count, tracer_entry* tracer_table, int readgrid);
};

// The application answers the Ctrl-C menu's requests itself (ctrlc_actions).
class ModellApplication : public memory_handling, public ctrlc_actions {
 public:
  // Sets the run up for argv[control_index] (init); throws an error code on
  // failure. factory null: the program's own objects.
  ModellApplication(diagnostics_log& diag, int argc, const char* const* argv, int control_index,
                    module_factory* factory = nullptr);
  ~ModellApplication() override;

  ModellApplication(const ModellApplication&) = delete;
  ModellApplication& operator=(const ModellApplication&) = delete;

  // The time loop; returns the Ctrl-C state at its end (0 normally, 99 when
  // the last pass was ended from the Ctrl-C menu). Every buffered table and
  // point line is written at the end of each simulated day; a run that fails
  // writes the lines it holds before its error code is thrown on.
  virtual int run();
  // Flushes every output, writes the storage content file, releases and
  // deletes every module. An output that cannot be written (nor one of the
  // last step's end-state grids) stops none of the others: once all are
  // written and every module released, one FATAL names each file that
  // failed and the first one's code is thrown.
  virtual void ClearMemory();

  // The sub-models in their creation order: regional superposition,
  // radiation correction, evapotranspiration, snow, interception,
  // silting-up, unsaturated zone, surface routing, irrigation, groundwater,
  // discharge routing, special output (each once it exists).
  const std::vector<teilmodellklasse*>& Modules() const { return modules_; }

  // The Ctrl-C menu's requests: option 1 makes this pass the last one (every
  // input variable's end date becomes its current record, every module's end
  // date that record's date); option 3 flushes every output buffer (also
  // done at every day's end and on SIGTERM): a buffer whose file cannot be
  // written stops none of the others; then one FATAL names each file that
  // failed and the first one's code is thrown.
  void EndAfterThisPass() override;
  void FlushAllBuffers() override;

  // The sub-models whose fpe flag a SIGFPE sets.
  fpe_targets FpeTargets() const;

  // --- external coupling (modapuzr_coupling.cpp) ---------------------------------
  // Returns after about ticks processor-clock ticks; it sleeps (at least
  // 1 ms), leaving the partner model its core.
  virtual void Wait(long ticks);
  // Waits until file_name can be opened for reading, looking every ticks;
  // a Ctrl-C meanwhile asks whether to cancel (answer 2: code 98). Returns 1.
  virtual int WaitForFile(const std::string& file_name, long ticks);
  // Writes content into the temporary semaphore file and moves it to
  // inform_name; failures are FATAL naming both files (26 create or write,
  // 1002 move).
  void WriteSemaphoreFile(const std::string& inform_name, const std::string& content);

  // --- read access ------------------------------------------------------------
  bool SetupComplete() const { return setup_complete_; }
  const model_date& CurrentDate() const { return current_date_; }
  int SubSteps() const { return sub_steps_; }
  int SpinUpSwitch() const { return spinup_switch_; }
  int PreSpinUpSwitch() const { return pre_spinup_; }
  int RepeatCount() const { return repeat_count_; }
  bool InterceptionFirst() const { return interception_first_; }
  const hru_list& ResponseUnits() const { return units_; }

 private:
  void init(int argc, const char* const* argv, int control_index);
  // Set-up, in its order.
  void CreateGridStore();
  void CreateSettings();
  void CreateInputVariables();
  void ReadTracerTable();
  void CreateSubModels(int argc, const char* const* argv);
  void WireModules();
  // One WARNING when the switched-on modules give different time steps.
  void WarnAboutDifferingTimeSteps() const;
  void ReadSharedStorageSections();
  // Tells the input variables what modules add to their grids in place.
  void AllowWaterAddedToInputs();
  void CheckSurfaceRoutingZones();
  void CreateSpecialOutput();
  // The files of the grids and stacks by their write codes, and the storage
  // content file: each claimed once the modules have registered them.
  void ClaimRunEndOutputs();
  // The shared run values of a sub-model with the settings object's zone
  // data, and with the soil model's when that model is on.
  shared_run_values RunValues(const char* section, int sub_steps);
  shared_run_values SoilZoneRunValues(const char* section, int sub_steps);

  // Time loop.
  void PreSpinUp();
  void AnswerPendingCtrlC();
  void TakeStepDate();
  void MarkLastPass(int pass);
  void RunInputStep();
  void RunModuleStep();
  void WriteStepOutputs();
  // Writes every buffered line at the end of a simulated day, so that a run
  // that is killed loses at most the day it was in.
  void WriteLinesOfTheDay();
  // After a failure in the time loop: every buffered line that can be
  // written is, and the files that could not be are named.
  void WriteLinesAfterFailure();
  void AdvanceInputs();
  void RewindInputs();
  // The coupling points of a pass (modapuzr_coupling.cpp): before the
  // inputs, the wait and the partner's grids when an interval begins; after
  // the advance, the outputs and the own semaphore when it ends.
  void BeginExchangeInterval();
  void EndExchangeInterval();

  // Run end.
  void FlushAtRunEnd();
  // Flushes the input variables, then the modules in order, then the
  // settings object's statistics and the special output (statistics_first)
  // or the other way round; a module whose flush fails by an error code is
  // recorded in the open output_failure_scope under its name, and the next
  // is flushed.
  void FlushEveryBuffer(const std::vector<teilmodellklasse*>& order, bool statistics_first);
  void ClearInitialisedFlags();
  // Creates the storage content file once, when some module has a section
  // for it, and has the modules write their sections in StorageSectionOrder.
  // A file that cannot be created (26) or written (18) is logged and
  // recorded in the open output_failure_scope: the modules are released
  // first, then the run ends with it.
  void WriteStorageFile();
  // Every module lets go of its data, once per run (a second call does
  // nothing, so that no grid is freed twice).
  void ReleaseModules();
  void DeleteModules();
  // The run end's release for a run that failed in its set-up or time loop
  // and so never reaches ClearMemory: no module is marked initialised (no
  // end state overwrites the last good one), every module and the settings
  // object release what they built, and everything is deleted. Throws
  // nothing: the run ends with its first failure's code.
  void ReleaseAfterFailure() noexcept;
  // Every model object of the run that exists, settings object last.
  std::vector<modelobject*> ModelObjects() const;

  // The orders the run gives apart from the creation order (each list holds
  // the modules that exist).
  std::vector<teilmodellklasse*> RunEndFlushOrder() const;
  std::vector<teilmodellklasse*> CtrlCFlushOrder() const;
  std::vector<teilmodellklasse*> StorageSectionOrder() const;
  // The input variables that were set up, in their order.
  std::vector<meteointerpol*> InitialisedInputs() const;
  std::vector<teilmodellklasse*> TracerReleaseOrder() const;
  std::vector<modelobject*> ReleaseOrder() const;

  std::unique_ptr<module_factory> own_factory_;
  module_factory* factory_ = nullptr;
  // Held from the settings' first step to the end of the run; released
  // after every other member (the modules write at their release).
  output_folder_lock output_lock_;
  // The files this run's outputs write, each claimed by one output; open
  // from the start of the set-up to the end of the run.
  std::unique_ptr<output_claims> claims_;

  bool setup_complete_ = false;
  bool modules_released_ = false;  // ReleaseModules has run
  bool done_ = false;
  int interception_method_ = 0;
  bool interception_first_ = false;  // interception method above 10
  int sub_steps_ = 1;                // soil, surface-routing and groundwater sub-steps
  std::string control_path_;         // the command-line argument of this run
  model_date current_date_;
  model_date previous_step_date_;    // of the step before, for the day's lines
  bool lines_of_steps_held_ = false;  // steps since the day's lines were written
  // Open from the last pass to the end of ClearMemory: a failing output of
  // the run end is recorded while the others are still written.
  std::unique_ptr<output_failure_scope> run_end_outputs_;
  settings_export exported_;         // the settings object's hand-over
  std::vector<std::string> input_names_{""};  // "[meteo_names]" from index 1
  int input_count_ = 0;
  // Input variables 1..input_count_ (element 0 stays null), and the same as
  // plain pointers for the precipitation correction.
  std::vector<std::unique_ptr<meteointerpol>> inputs_;
  std::vector<meteointerpol*> input_pointers_;

  std::vector<statistics_registry> registry_;
  std::unique_ptr<grid_store> store_;
  grid_store* store_pointer_ = nullptr;

  int spinup_switch_ = 0;
  int pre_spinup_ = 0;
  int repeat_count_ = 0;
  hru_list units_;

  int tracer_count_ = 0;
  tracer_entry* tracer_table_ = nullptr;

  // The step at which the last exchange interval began (-1: none yet).
  model_date last_coupling_date_{-1, -1, -1, -1};
  char coupling_interval_ = 'I';

  std::unique_ptr<table_services> tables_;  // outlives the settings object
  std::unique_ptr<defaultini> settings_;
  std::unique_ptr<precicorrclass> precipitation_correction_;
  std::unique_ptr<RegionalSuperposition> superposition_;
  std::unique_ptr<schneemodellklasse> snow_;
  std::unique_ptr<interzeptionsmodellklasse> interception_;
  std::unique_ptr<siltingupclass> silting_up_;
  std::unique_ptr<surfaceroutingclass> surface_routing_;
  std::unique_ptr<unsatzonmodellklasse> soil_;
  std::unique_ptr<irrigationclass> irrigation_;
  std::unique_ptr<abflussmodellklasse> routing_;
  std::unique_ptr<verdunstungsmodellklasse> evapotranspiration_;
  std::unique_ptr<expokorrklasse> radiation_correction_;
  std::unique_ptr<gwflowclass> groundwater_;
  std::unique_ptr<SpecialOutputClass> special_output_;
  std::unique_ptr<tracer_ini_class> tracer_table_object_;
  // The sub-models above in their creation order (see Modules); not owned.
  std::vector<teilmodellklasse*> modules_;
};

// The top-level handler: runs body and turns any error code it throws, or
// any other exception (as code 103), into the two FATAL entries, closes the
// log so that its XML file is complete, and returns the exit code.
int RunGuarded(std::unique_ptr<diagnostics_log>& diag, const std::function<int()>& body);

// The whole program: option scan, diagnostics log, banner, one run per
// control file and the top-level error handler. Returns the exit code.
// factory null: the program's own objects.
int RunProgram(int argc, const char* const* argv, module_factory* factory = nullptr);

}  // namespace tavro
