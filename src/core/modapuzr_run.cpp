// ModellApplication::run, the time loop with SpinUp repetitions and the
// temperature pre-run, and ModellApplication::ClearMemory, the run end with
// the storage content file.
//
// The storage content file holds the sections "[routing_model]",
// "[unsatzon_model]", "[SurfaceRoutingModel]" and "[snow_model]" in this
// order, each only when its module was on and initialised. The first section
// a run writes creates the file afresh (the snow section too, when it is the
// only one), every later one appends: a run never restarts from an older
// state left at the top of the same file.
#include <string>

#include "core/diaglog.h"
#include "core/gridstore.h"
#include "core/modapuzr.h"
#include "core/unbuilt.h"
#include "lateral/gwflow.h"
#include "lateral/siltingup.h"
#include "lateral/surfrout.h"
#include "meteo/etpetr.h"
#include "meteo/expokorr.h"
#include "meteo/precicorr.h"
#include "meteo/regsuper.h"
#include "routing/abfluss.h"
#include "settings/tablesvc.h"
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
      TakeStepDate();
      MarkLastPass(pass);
      RunInputStep();
      RunModuleStep();
      AdvanceInputs();
      // Repetitions need the switch exactly 1.
      if (spinup_switch_ == 1 && done_ && pass < repeat_count_) {
        *diag_ << "INFO: SpinUp reached end of defined time range for run #" << pass
               << ", resetting inputs and starting again now (repetition " << pass + 1
               << " of " << repeat_count_ << ")" << kEndEntry;
        done_ = false;
        RewindInputs();
        ++pass;
      }
    }
    return ctrl_c_state_;
  } catch (int) {
    *diag_ << "FATAL: Exception in Modellapplication::run() caught!" << kEndEntry;
    throw;
  }
}

// The temperature-only pre-run that sets the initial soil temperatures. It
// runs over input variable 1, which must be "temperature".
void ModellApplication::PreSpinUp() {
  if (input_count_ < 1 || input_names_.size() < 2 || input_names_[1] != "temperature") {
    *diag_ << "FATAL: temperature interpolation not found. This is required for pre-SpinUp! "
              "(no regions should be used for pre-SpinUp)"
           << kEndEntry;
    throw kPreSpinUpNeedsTemperature;
  }
  // Input variables stop the set-up of this build, so no run gets here.
  ThrowNotInThisBuild(diag_, "the temperature pre-SpinUp over the input variable \"temperature\"");
}

// The Ctrl-C state is taken at the start of every pass; nothing in this
// build sets it, so the menu is never due.
void ModellApplication::AnswerPendingCtrlC() {
  const int state = ctrl_c_state_;
  ctrl_c_state_ = 0;
  if (state == 1) ThrowNotInThisBuild(diag_, "the Ctrl-C menu");
}

// The date of the step is that of input variable 1's record; without input
// variables there is none.
void ModellApplication::TakeStepDate() { current_date_ = {kNoDate, kNoDate, kNoDate, kNoDate}; }

// Without input variables every pass is one whole run through the (empty)
// series, so the last pass is known before it runs: the modules then write
// their end-of-run outputs in it, whatever the date.
void ModellApplication::MarkLastPass(int pass) {
  const bool last = !(spinup_switch_ == 1 && pass < repeat_count_);
  for (modelobject* object : ModelObjects()) object->SetLastPass(last);
}

// Input variables, regional superposition and precipitation correction
// (steps 3 to 9 of a pass) and the land-use parameter update. The external
// coupling and the periodic grids are stopped at set-up by a control file
// that needs them.
void ModellApplication::RunInputStep() {
  const model_date& d = current_date_;
  if (!superposition_->GetFlowControl()) precipitation_correction_->CorrectStationData();
  superposition_->RunStep(d.hour, d.day, d.month, d.year);
  if (superposition_->GetFlowControl())
    precipitation_correction_->CorrectGrid(d.hour, d.day, d.month, d.year);
  // The evapotranspiration model's step also when it is off (its header is
  // read then too): the daily mean temperature sums over real steps.
  settings_->UpdateLanduseParameters(d.hour, d.day, d.month, d.year,
                                     evapotranspiration_->GetTimeStep());
  superposition_->WriteOutputs();
}

void ModellApplication::RunModuleStep() {
  const long h = current_date_.hour;
  const long d = current_date_.day;
  const long m = current_date_.month;
  const long y = current_date_.year;
  radiation_correction_->RunStep(h, d, m, y);
  evapotranspiration_->ComputePotentialEvapotranspiration(h, d, m, y);
  irrigation_->RunStep(h, d, m, y);
  evapotranspiration_->ComputeSnowEvaporation(h, d, m, y);
  if (interception_first_) {
    interception_->RunStep(h, d, m, y);
    snow_->RunStep(h, d, m, y);
  } else {
    snow_->RunStep(h, d, m, y);
    interception_->RunStep(h, d, m, y);
  }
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
  }

  soil_->ComputeMaxPumping();
  soil_->EndTimeStep(h, d, m, y);
  surface_routing_->EndTimeStep(h, d, m, y);
  evapotranspiration_->FinishRealEvapotranspiration(h, d, m, y);
  groundwater_->EndTimeStep(h, d, m, y);
  routing_->RunStep(h, d, m, y);
  // The settings object's grid outputs and statistics per step and the
  // special output are stopped at set-up by a control file that needs them.
}

// Without input variables the series is exhausted after one pass.
void ModellApplication::AdvanceInputs() { done_ = true; }

// Nothing to rewind without input variables.
void ModellApplication::RewindInputs() {}

// ---------------------------------------------------------------------------
// Run end

void ModellApplication::ClearMemory() {
  try {
    *diag_ << "reached end of simulation sucessfully" << kEndEntry;
    if (setup_complete_)
      FlushAllBuffers();
    else
      ClearInitialisedFlags();  // no module writes end-of-run state
    ReleaseModules();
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
  for (modelobject* object : std::initializer_list<modelobject*>{
           superposition_.get(), evapotranspiration_.get(), snow_.get(), interception_.get(),
           irrigation_.get(), surface_routing_.get(), soil_.get(), silting_up_.get(),
           groundwater_.get(), routing_.get(), radiation_correction_.get(),
           precipitation_correction_.get(), settings_.get()})
    if (object) objects.push_back(object);
  return objects;
}

void ModellApplication::FlushAllBuffers() {
  if (superposition_) superposition_->FlushBuffers();
  if (evapotranspiration_) evapotranspiration_->FlushBuffers();
  if (snow_) snow_->FlushBuffers();
  if (interception_) interception_->FlushBuffers();
  if (irrigation_) irrigation_->FlushBuffers();
  if (silting_up_) silting_up_->FlushBuffers();
  if (soil_) soil_->FlushBuffers();
  if (surface_routing_) surface_routing_->FlushBuffers();
  if (groundwater_) groundwater_->FlushBuffers();
  if (routing_) routing_->FlushBuffers();
  // The settings object has no statistics tables in any run this build
  // completes, and special output nothing buffered.
}

void ModellApplication::ClearInitialisedFlags() {
  for (modelobject* object : ModelObjects()) object->SetInitialised(0);
}

void ModellApplication::ReleaseModules() {
  if (snow_) snow_->ReleaseTracers();
  if (interception_) interception_->ReleaseTracers();
  if (silting_up_) silting_up_->ReleaseTracers();
  if (irrigation_) irrigation_->ReleaseTracers();
  if (groundwater_) groundwater_->ReleaseTracers();
  if (superposition_) superposition_->ReleaseTracers();

  // The storage content file: routing creates it, the others append behind
  // whatever this run wrote before them, else create it themselves.
  bool written = false;
  if (routing_) {
    written = WritesStorageSection(*routing_);
    routing_->ReleaseModule();
  }
  if (soil_) {
    const bool writes = WritesStorageSection(*soil_);
    soil_->FinishRun(written);
    written = written || writes;
  }
  if (silting_up_) silting_up_->ReleaseModule();
  if (surface_routing_) {
    const bool writes = WritesStorageSection(*surface_routing_);
    surface_routing_->FinishRun(written);
    written = written || writes;
  }
  if (interception_) interception_->ReleaseModule();
  if (irrigation_) irrigation_->ReleaseModule();
  if (snow_) {
    snow_->SetAppendToStorageFile(written);
    snow_->ReleaseModule();
  }
  if (evapotranspiration_) evapotranspiration_->ReleaseModule();
  if (radiation_correction_) radiation_correction_->ReleaseModule();
  if (superposition_) superposition_->ReleaseModule();
  if (precipitation_correction_) precipitation_correction_->ReleaseModule();
  if (groundwater_) groundwater_->ReleaseModule();
  if (settings_) {
    ReleaseSpinUp(*settings_, units_);
    settings_->ReleaseModule();
  }
}

void ModellApplication::DeleteModules() {
  routing_.reset();
  groundwater_.reset();
  irrigation_.reset();
  silting_up_.reset();
  surface_routing_.reset();
  soil_.reset();
  interception_.reset();
  snow_.reset();
  evapotranspiration_.reset();
  radiation_correction_.reset();
  superposition_.reset();
  precipitation_correction_.reset();
  settings_.reset();
  tables_.reset();
}

}  // namespace tavro
