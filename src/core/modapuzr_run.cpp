// ModellApplication::run, the time loop with SpinUp repetitions and the
// temperature pre-run, and ModellApplication::ClearMemory, the run end with
// the storage content file; the orders in which the run end calls the
// modules' stages.
//
// Every buffered table and point line is written at the end of each
// simulated day, and at the run end before the storage content file; an
// output that cannot be written (a full disk) is recorded and the others are
// still written, then the run ends with the first failure's code.
//
// The storage content file holds the sections "[routing_model]",
// "[unsatzon_model]", "[SurfaceRoutingModel]", "[snow_model]",
// "[evapotranspiration]" and "[radiation_correction]" in this order, each
// only when its module was on and initialised (the snow model adds
// "[snow_state]" behind its section when it has permafrost or dynamic
// glaciers), then "[landuse_parameter_grids]" when the land-use parameter
// grids exist, and last "[input_variables]". It is
// created afresh once, when a run writes any section (the snow section too, when it
// is the only one): a run never restarts from an older state left at the
// top of the same file.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#include "core/diaglog.h"
#include "core/errcodes.h"
#include "core/gridfile.h"
#include "core/gridnames.h"
#include "core/gridout.h"
#include "core/gridstore.h"
#include "core/storefile.h"
#include "core/linebuf.h"
#include "core/modapuzr.h"
#include "core/outfail.h"
#include "lateral/gwflow.h"
#include "lateral/siltingup.h"
#include "lateral/surfrout.h"
#include "meteo/etpetr.h"
#include "meteo/expokorr.h"
#include "meteo/meteoint.h"
#include "meteo/precicorr.h"
#include "meteo/regsuper.h"
#include "routing/abfluss.h"
#include "settings/gensect.h"
#include "settings/tablesvc.h"
#include "settings/tracer.h"
#include "snow/interzep.h"
#include "snow/snowmod.h"
#include "soil/irrigate.h"
#include "soil/unsatzon.h"

namespace tavro {

namespace {

// The date of a pass without input variables.
constexpr long kNoDate = -9999;

// A module writes its storage section when it is on and was wired up.
bool WritesStorageSection(const teilmodellklasse& module) {
  return module.GetFlowControl() != 0 && module.Initialised() != 0;
}

// Data that end before the end date of the model time end the run with
// them: the step of their last record is the last one. That is no fault of
// the run, but a run shorter than asked for must not pass unnoticed.
void WarnIfDataEndEarly(diagnostics_log& diag, const meteointerpol& first) {
  const data_end reason = first.EndReason();
  if (reason != data_end::kEndOfFile && reason != data_end::kEndMarker) return;
  if (MakeDateKey(first.LastDataDate()) >= first.EndDateKey()) return;
  diag << "WARNING: the input data end with the record of " << DateText(first.LastDataDate())
       << " (" << first.EndText() << "), before the end date " << DateText(first.EndDate())
       << " of the model time; the run ends with the data" << kEndEntry;
}

}  // namespace

// ---------------------------------------------------------------------------
// Time loop

int ModellApplication::run() {
  try {
    done_ = false;
    if (spinup_switch_ > 0) {
      if (pre_spinup_ > 0) PreSpinUp();
      if (repeat_count_ < 1) done_ = true;  // no pass at all
    }
    int pass = 1;
    while (!done_) {
      AnswerPendingCtrlC();
      BeginPassLines();
      TakeStepDate();
      MarkLastPass(pass);
      BeginExchangeInterval();
      RunInputStep();
      RunModuleStep();
      WriteStepOutputs();
      WriteLinesOfTheDay();
      AdvanceInputs();
      EndExchangeInterval();
      // Once, not again for each SpinUp repetition.
      if (done_ && pass == 1 && input_count_ > 0) WarnIfDataEndEarly(*diag_, *inputs_[1]);
      // Repetitions need the switch exactly 1. A run ended from the Ctrl-C
      // menu skips the repetitions left, so that its exit code (99) tells
      // that it did not run to its end.
      if (spinup_switch_ == 1 && done_ && pass < repeat_count_ &&
          CtrlCState() != kCtrlCEndAfterPass) {
        *diag_ << "INFO: SpinUp reached end of defined time range for run #" << pass
               << ", resetting inputs and starting again now (repetition " << pass + 1
               << " of " << repeat_count_ << ")" << kEndEntry;
        done_ = false;
        RewindInputs();
        ++pass;
      }
    }
    return CtrlCRunEndCode();
  } catch (const step_abandoned&) {
    // An end signal cut a step short: its lines are no step's result, and
    // the run ends as at the start of the pass, every step before it whole.
    AbandonPassLines();
    AnswerTerminationSignal(*diag_, this);
    throw;  // not reached: the signal stays recorded until the process ends
  } catch (int) {
    *diag_ << "FATAL: Exception in Modellapplication::run() caught!" << kEndEntry;
    WriteLinesAfterFailure();
    throw;
  }
}

// The temperature-only pre-run that sets the initial soil temperatures. It
// runs over input variable 1, which must be "temperature".
void ModellApplication::PreSpinUp() {
  if (input_count_ < 1 || input_names_.size() < 2 || input_names_[1] != kGridTemperature) {
    *diag_ << "FATAL: temperature interpolation not found. This is required for pre-SpinUp! "
              "(no regions should be used for pre-SpinUp)"
           << kEndEntry;
    throw kPreSpinUpNeedsTemperature;
  }
  meteointerpol& temperature = *inputs_[1];
  while (!done_) {
    AnswerPendingCtrlC();
    model_date& d = current_date_;
    temperature.GetRecordDate(d.hour, d.day, d.month, d.year);
    temperature.FitRegressionFromStations(0);
    if (d.hour + exported_.min_to_int_end / 60.0 == 24.0) {
      char field[32];
      std::snprintf(field, sizeof field, "%-20s", "temperature pre-SpinUp ");
      *diag_ << field << d.day << "." << d.month << "." << d.year << " " << d.hour << ". h "
             << kEndEntry;
    }
    temperature.InterpolateStep(d.hour, d.day, d.month, d.year);
    temperature.WriteResultGrid();
    soil_->PreSpinUpStep(d.hour, d.day, d.month, d.year);
    temperature.ReadNextRecord();
    done_ = temperature.IsEndOfData();
  }
  *diag_ << "INFO: pre-SpinUp reached end of defined time range. Soil-temperatures are going to "
            "be set now."
         << kEndEntry;
  soil_->FinishPreSpinUp();
  done_ = false;
  temperature.RewindToStartDate();
  temperature.ReadNextRecord();
}

// A SIGTERM or SIGHUP since the last pass ends the run (its buffers hold
// whole steps here); a Ctrl-C pressed since then opens the menu, whose answer
// may end the process, flush every buffer or make this pass the last.
void ModellApplication::AnswerPendingCtrlC() {
  AnswerTerminationSignal(*diag_, this);
  if (TakeCtrlCRequest() == kCtrlCPressed) AnswerCtrlCMenu(*diag_, MenuInput(), *this);
}

// The date of the step is that of input variable 1's record; without input
// variables there is none.
void ModellApplication::TakeStepDate() {
  model_date& d = current_date_;
  if (input_count_ > 0)
    inputs_[1]->GetRecordDate(d.hour, d.day, d.month, d.year);
  else
    d = {kNoDate, kNoDate, kNoDate, kNoDate};
}

// The modules write their end-of-run outputs in the last pass: without
// input variables every pass is one whole run through the (empty) series;
// with them, the pass whose records are the last of every series, also when
// the data end before the end date. A pass that the Ctrl-C menu made the
// last one is the last in either case.
void ModellApplication::MarkLastPass(int pass) {
  bool series_end = true;
  for (int i = 1; i <= input_count_ && series_end; ++i)
    series_end = inputs_[static_cast<std::size_t>(i)]->IsLastRecord();
  const bool last = CtrlCState() == kCtrlCEndAfterPass ||
                    (series_end && !(spinup_switch_ == 1 && pass < repeat_count_));
  for (modelobject* object : ModelObjects()) object->SetLastPass(last);
  // The end-state grids of the last step belong to the run end's outputs.
  if (last && !run_end_outputs_) run_end_outputs_ = std::make_unique<output_failure_scope>();
}

void ModellApplication::EndAfterThisPass() {
  for (int i = 1; i <= input_count_; ++i) inputs_[static_cast<std::size_t>(i)]->SetEndDateToCurrent();
  model_date& d = current_date_;
  if (input_count_ > 0) inputs_[1]->GetRecordDate(d.hour, d.day, d.month, d.year);
  for (teilmodellklasse* module : modules_) module->SetEndDate(d.year, d.month, d.day, d.hour);
  if (settings_) settings_->SetEndDate(d.year, d.month, d.day, d.hour);
}

fpe_targets ModellApplication::FpeTargets() const {
  fpe_targets t;
  t.radiation_correction = radiation_correction_.get();
  t.evapotranspiration = evapotranspiration_.get();
  t.snow = snow_.get();
  t.interception = interception_.get();
  t.unsaturated_zone = soil_.get();
  t.irrigation = irrigation_.get();
  t.groundwater = groundwater_.get();
  t.routing = routing_.get();
  return t;
}

// Input variables, regional superposition, precipitation correction,
// periodic grids, the land-use parameter update and the interpolated grids'
// output (steps 4 to 9 of a pass).
void ModellApplication::RunInputStep() {
  const model_date& d = current_date_;
  // Elevation regressions (methods 10 and 11) are fitted to this step's
  // stations before any correction; every other method returns at once.
  for (int i = 1; i <= input_count_; ++i)
    inputs_[static_cast<std::size_t>(i)]->FitRegressionFromStations(0);
  CheckRecordDatesAgree(diag_, InitialisedInputs());
  if (!superposition_->GetFlowControl()) precipitation_correction_->CorrectStationData();
  for (int i = 1; i <= input_count_; ++i)
    inputs_[static_cast<std::size_t>(i)]->InterpolateStep(d.hour, d.day, d.month, d.year);
  superposition_->RunStep(d.hour, d.day, d.month, d.year);
  if (superposition_->GetFlowControl())
    precipitation_correction_->CorrectGrid(d.hour, d.day, d.month, d.year);
  const long step_minutes = evapotranspiration_->GetFlowControl()
                                ? static_cast<long>(evapotranspiration_->GetTimeStep())
                                : 1440;
  settings_->UpdatePeriodicGrids(d.hour, d.day, d.month, d.year, step_minutes);
  // The evapotranspiration model's step also when it is off (its header is
  // read then too): the daily mean temperature sums over real steps.
  settings_->UpdateLanduseParameters(d.hour, d.day, d.month, d.year,
                                     evapotranspiration_->GetTimeStep());
  for (int i = 1; i <= input_count_; ++i) inputs_[static_cast<std::size_t>(i)]->WriteResultGrid();
  superposition_->WriteOutputs();
}

void ModellApplication::RunModuleStep() {
  const long h = current_date_.hour;
  const long d = current_date_.day;
  const long m = current_date_.month;
  const long y = current_date_.year;
  radiation_correction_->RunStep(h, d, m, y);
  evapotranspiration_->ComputePotentialEvapotranspiration(h, d, m, y);
  // After the evapotranspiration model has reset its real grids, before
  // any module adds to them.
  routing_->BeginTimeStep(h, d, m, y);
  irrigation_->RunStep(h, d, m, y);
  evapotranspiration_->ComputeSnowEvaporation(h, d, m, y);
  if (interception_first_) {
    interception_->RunStep(h, d, m, y);
    snow_->RunStep(h, d, m, y);
  } else {
    snow_->RunStep(h, d, m, y);
    interception_->RunStep(h, d, m, y);
  }
  snow_->EndTimeStep(h, d, m, y);
  interception_->EndTimeStep(h, d, m, y);
  silting_up_->RunStep(h, d, m, y);
  soil_->BeginTimeStep(h, d, m, y);
  surface_routing_->BeginTimeStep(h, d, m, y);
  evapotranspiration_->BeginRealEvapotranspiration(h, d, m, y);
  groundwater_->BeginTimeStep(h, d, m, y);

  const int sub_steps = soil_->GetSubSteps();
  for (int j = 1; j <= sub_steps; ++j) {
    soil_->RunStep(h, d, m, y);
    surface_routing_->RunStep(h, d, m, y);
    evapotranspiration_->RunSubStep(h, d, m, y);
    groundwater_->RunStep(h, d, m, y);
    special_output_->RecordStep(h, d, m, y, 1, j);
  }

  soil_->ComputeMaxPumping();
  soil_->EndTimeStep(h, d, m, y);
  surface_routing_->EndTimeStep(h, d, m, y);
  evapotranspiration_->FinishRealEvapotranspiration(h, d, m, y);
  groundwater_->EndTimeStep(h, d, m, y);
  routing_->RunStep(h, d, m, y);
}

// The settings object's grids and statistics of the step, then the end-of-step
// line of the special output.
void ModellApplication::WriteStepOutputs() {
  const model_date& d = current_date_;
  settings_->OutputStandardGrids(d.hour, d.day, d.month, d.year);
  settings_->OutputVariableGrids(d.hour, d.day, d.month, d.year);
  settings_->BeginStatisticsStep();
  settings_->AccumulateStatistics();
  settings_->EndStatisticsStep(d.hour, d.day, d.month, d.year);
  special_output_->RecordStep(d.hour, d.day, d.month, d.year, 0, 0);
}

void ModellApplication::WriteLinesOfTheDay() {
  const bool due = DayLinesDue(current_date_, previous_step_date_, lines_of_steps_held_,
                               exported_.min_to_int_end / 60.0);
  previous_step_date_ = current_date_;
  lines_of_steps_held_ = !due;
  if (!due) return;
  routine_write_scope routine;
  FlushAllBuffers();
}

void ModellApplication::WriteLinesAfterFailure() {
  // In the last step the run end's scope is open already.
  std::optional<output_failure_scope> own;
  if (!run_end_outputs_) own.emplace();
  try {
    FlushEveryBuffer(CtrlCFlushOrder(), true);
  } catch (int) {
    // A flush that fails otherwise than by writing: the run ends with the
    // first failure's code all the same.
  }
  (own ? *own : *run_end_outputs_).LogFailures(*diag_, "the failed run");
  own.reset();
  run_end_outputs_.reset();
}

// Every series to its next record; the run ends when all are exhausted.
// Without input variables the series is exhausted after one pass.
void ModellApplication::AdvanceInputs() {
  if (input_count_ == 0) {
    done_ = true;
    return;
  }
  bool all_ended = true;
  for (int i = 1; i <= input_count_; ++i) {
    meteointerpol& variable = *inputs_[static_cast<std::size_t>(i)];
    variable.ReadNextRecord();
    all_ended = all_ended && variable.IsEndOfData();
  }
  done_ = all_ended;
}

void ModellApplication::RewindInputs() {
  for (int i = 1; i <= input_count_; ++i) {
    meteointerpol& variable = *inputs_[static_cast<std::size_t>(i)];
    variable.RewindToStartDate();
    variable.ReadNextRecord();
  }
}

// ---------------------------------------------------------------------------
// Run end

void ModellApplication::ClearMemory() {
  try {
    *diag_ << "reached end of simulation sucessfully" << kEndEntry;
    // Open since the last step, or now (a run without a last pass).
    const std::unique_ptr<output_failure_scope> outputs =
        run_end_outputs_ ? std::move(run_end_outputs_) : std::make_unique<output_failure_scope>();
    if (setup_complete_)
      FlushAtRunEnd();
    else
      ClearInitialisedFlags();  // no module writes end-of-run state
    ReleaseModules();
    // Every output was tried and every module let go of its data.
    outputs->ThrowIfAnyFailed(*diag_, "the run end");
    store_.reset();
    store_pointer_ = nullptr;
    control_path_.clear();
    *diag_ << "o.k.\n" << kEndEntry;
    *diag_ << "deleting modules..." << kEndEntry;
    DeleteModules();
    registry_.clear();
    units_.Reset();
  } catch (int) {
    *diag_ << "FATAL: Exception in Modellapplication::ClearMemory() caught!" << kEndEntry;
    throw;
  }
}

std::vector<modelobject*> ModellApplication::ModelObjects() const {
  std::vector<modelobject*> objects;
  for (int i = 1; i <= input_count_ && i < static_cast<int>(inputs_.size()); ++i)
    if (inputs_[static_cast<std::size_t>(i)]) objects.push_back(inputs_[static_cast<std::size_t>(i)].get());
  objects.insert(objects.end(), modules_.begin(), modules_.end());
  for (modelobject* object : std::initializer_list<modelobject*>{
           precipitation_correction_.get(), tracer_table_object_.get(), settings_.get()})
    if (object) objects.push_back(object);
  return objects;
}

void ModellApplication::FlushEveryBuffer(const std::vector<teilmodellklasse*>& order,
                                         bool statistics_first) {
  // Each writer records its own file; a flush that still throws is
  // recorded under the module's name, so that the next one is flushed.
  for (int i = 1; i <= input_count_; ++i) {
    meteointerpol& variable = *inputs_[static_cast<std::size_t>(i)];
    WriteOutputFile(input_names_[static_cast<std::size_t>(i)], [&] { variable.FlushBuffers(); });
  }
  for (teilmodellklasse* module : order)
    WriteOutputFile(module->ModuleName(), [&] { module->FlushBuffers(); });
  const auto statistics = [&] {
    if (settings_) WriteOutputFile("[standard_grids]", [&] { settings_->FlushStatistics(); });
  };
  const auto points = [&] {
    if (special_output_) WriteOutputFile("[special_output]", [&] { special_output_->Flush(); });
  };
  if (statistics_first) {
    statistics();
    points();
  } else {
    points();
    statistics();
  }
}

void ModellApplication::FlushAtRunEnd() { FlushEveryBuffer(RunEndFlushOrder(), false); }

// The menu's order differs from the run end's: statistics before the special
// output.
void ModellApplication::FlushAllBuffers() {
  output_failure_scope scope;  // joins the run end's in the last step
  FlushEveryBuffer(CtrlCFlushOrder(), true);
  scope.ThrowIfAnyFailed(*diag_, "the flush of every buffer");
}

void ModellApplication::ClearInitialisedFlags() {
  for (modelobject* object : ModelObjects()) object->SetInitialised(0);
}

void ModellApplication::WriteStorageFile() {
  // The soil model names the file; without it (off) the run has none.
  const std::string name = soil_ ? soil_->GetStorageFileName() : std::string();
  if (name.empty()) return;
  std::vector<teilmodellklasse*> writers;
  for (teilmodellklasse* module : StorageSectionOrder())
    if (WritesStorageSection(*module)) writers.push_back(module);
  if (writers.empty()) return;  // no file is touched
  const std::string path = PrefixDirectory(exported_.output_directory, name);
  WriteOutputFile(path, [&] {
    open_file file(std::fopen(path.c_str(), "w"));
    if (!file) {
      *diag_ << "FATAL: error creating the storage content file \"" << path
             << "\" for writing: " << std::strerror(errno)
             << "; the model state of this run's end is not saved" << kEndEntry;
      throw kErrFileNotCreated;
    }
    for (teilmodellklasse* module : writers) module->WriteStorageSection(file.get());
    if (tables_ && settings_) tables_->WriteStorageSection(*settings_, file.get());
    WriteInputVariablesSection(file.get(), InitialisedInputs());
    // The date of the last step: a later run can tell whether it continues
    // this state. A pass without input variables has no date.
    if (current_date_.year != kNoDate)
      WriteStorageTime(file.get(), current_date_, soil_->TimeStepMinutes());
    // What the state grids and stacks written at the run end and the sections
    // above hold, for a restart to tell whether they still belong together.
    if (store_) WriteStorageChecksums(file.get(), path, store_->StatesWritten());
    const bool failed = std::ferror(file.get()) != 0;
    if (!file.Close() || failed) {
      *diag_ << "FATAL: error writing the storage content file \"" << path
             << "\": " << std::strerror(errno)
             << "; the model state of this run's end is incomplete" << kEndEntry;
      throw kErrWriteFailed;
    }
  });
}

std::vector<meteointerpol*> ModellApplication::InitialisedInputs() const {
  std::vector<meteointerpol*> list;
  for (int i = 1; i <= input_count_ && i < static_cast<int>(inputs_.size()); ++i)
    if (inputs_[static_cast<std::size_t>(i)] && inputs_[static_cast<std::size_t>(i)]->Initialised())
      list.push_back(inputs_[static_cast<std::size_t>(i)].get());
  return list;
}

void ModellApplication::ReleaseModules() {
  if (modules_released_) return;
  // Set first: a release that fails half-way leaves the rest to the
  // destructors rather than freeing anything twice.
  modules_released_ = true;
  for (teilmodellklasse* module : TracerReleaseOrder()) module->ReleaseTracers();
  // The state goes to the storage content file while the input variables
  // still hold their result grids; a lost end state fails the run
  // (ClearMemory) once every module has let go of its data.
  WriteStorageFile();
  for (int i = static_cast<int>(inputs_.size()) - 1; i >= 1; --i)
    if (inputs_[static_cast<std::size_t>(i)]) inputs_[static_cast<std::size_t>(i)]->ReleaseModule();
  for (modelobject* object : ReleaseOrder()) object->ReleaseModule();
  if (settings_) {
    ReleaseSpinUp(*settings_, units_);
    settings_->ReleaseModule();
  }
}

void ModellApplication::ReleaseAfterFailure() noexcept {
  if (modules_released_) return;
  try {
    // Outputs a release still writes (buffered statistics lines) that fail
    // are logged by their writers; the run keeps its first failure's code.
    output_failure_scope outputs;
    ClearInitialisedFlags();
    ReleaseModules();
    store_.reset();
    store_pointer_ = nullptr;
    DeleteModules();
  } catch (...) {
    // Already failing: what is left goes with the members.
  }
}

void ModellApplication::DeleteModules() {
  modules_.clear();
  while (inputs_.size() > 1) inputs_.pop_back();
  inputs_.clear();
  input_pointers_.clear();
  tracer_table_ = nullptr;
  tracer_count_ = 0;
  // In the deletion order of the run end.
  const auto delete_in_order = [](auto&... owners) { (owners.reset(), ...); };
  delete_in_order(tracer_table_object_, routing_, groundwater_, irrigation_, silting_up_,
                  surface_routing_, soil_, interception_, snow_, evapotranspiration_,
                  radiation_correction_, superposition_, precipitation_correction_,
                  special_output_, settings_, tables_);
}

// ---------------------------------------------------------------------------
// The orders of the run end. Every other stage goes through modules_ in
// creation order, or is called module by module where the time loop
// interleaves it with module-specific operations.

namespace {

// The modules of list that exist, in its order.
template <typename Object, typename... Owners>
std::vector<Object*> Existing(const Owners&... owners) {
  std::vector<Object*> list;
  ((owners ? list.push_back(owners.get()) : void()), ...);
  return list;
}

}  // namespace

std::vector<teilmodellklasse*> ModellApplication::RunEndFlushOrder() const {
  return Existing<teilmodellklasse>(superposition_, evapotranspiration_, snow_, interception_,
                                    irrigation_, silting_up_, soil_, surface_routing_,
                                    groundwater_, routing_);
}

// Silting-up before irrigation, unlike the run end.
std::vector<teilmodellklasse*> ModellApplication::CtrlCFlushOrder() const {
  return Existing<teilmodellklasse>(superposition_, evapotranspiration_, snow_, interception_,
                                    silting_up_, irrigation_, soil_, surface_routing_,
                                    groundwater_, routing_);
}

// Routing's section comes first, then those of the soil model, surface
// routing and snow; the sections that older files lack follow them.
std::vector<teilmodellklasse*> ModellApplication::StorageSectionOrder() const {
  return Existing<teilmodellklasse>(routing_, soil_, surface_routing_, snow_, evapotranspiration_,
                                    radiation_correction_);
}

std::vector<teilmodellklasse*> ModellApplication::TracerReleaseOrder() const {
  return Existing<teilmodellklasse>(snow_, interception_, silting_up_, irrigation_, groundwater_,
                                    superposition_);
}

// The settings object is released apart, last, with the response units.
std::vector<modelobject*> ModellApplication::ReleaseOrder() const {
  return Existing<modelobject>(routing_, soil_, silting_up_, surface_routing_, interception_,
                               irrigation_, snow_, evapotranspiration_, radiation_correction_,
                               superposition_, precipitation_correction_, groundwater_,
                               special_output_, tracer_table_object_);
}

}  // namespace tavro
