// ModellApplication::init: the set-up of one run, in its fixed order — grid
// store, statistics registry, settings object and its start-up, SpinUp and
// response units, input variables, tracer table, every sub-model, and the
// wiring of what one module hands the other.
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "core/diaglog.h"
#include "core/errcodes.h"
#include "core/gridnames.h"
#include "core/gridout.h"
#include "core/gridstore.h"
#include "core/storefile.h"
#include "core/modapuzr.h"
#include "core/zonestat.h"
#include "lateral/gwflow.h"
#include "lateral/siltingup.h"
#include "lateral/surfrout.h"
#include "meteo/etpetr.h"
#include "meteo/expokorr.h"
#include "meteo/meteoint.h"
#include "meteo/precicorr.h"
#include "meteo/regsuper.h"
#include "routing/abfluss.h"
#include "settings/tablesvc.h"
#include "settings/tracer.h"
#include "snow/interzep.h"
#include "snow/snowmod.h"
#include "soil/irrigate.h"
#include "soil/unsatzon.h"

namespace tavro {

namespace {

// Soil-model variant of the settings object: the one with irrigation.
constexpr int kSoilVariant = 2;

void ThrowOnError(int error) {
  if (error != 0) throw error;
}

// The compiled control file read with the model object primitives, for the
// sections the application looks at itself.
class control_file_reader : public modelobject {
 public:
  control_file_reader(diagnostics_log* diag, const std::string& path, const char* name)
      : modelobject(modelobject_args{diag, path}) {
    SetModuleName(name);
    control_file_ = std::fopen(path.c_str(), "r");
    if (!control_file_) {
      *diag << "FATAL: error opening " << path << kEndEntry;
      throw kErrFileNotOpened;
    }
  }
  ~control_file_reader() override {
    if (control_file_) std::fclose(control_file_);
  }
  void Close() {
    std::FILE* file = control_file_;
    control_file_ = nullptr;
    if (file && std::fclose(file) != 0) {
      *diag_ << "FATAL: error closing " << control_path_ << kEndEntry;
      throw kErrFileNotClosed;
    }
  }
  int ReadInt(const char* format, const char* description) {
    int value = 0;
    ReadValue(control_file_, format, &value, description, line_a_);
    return value;
  }
};

bool HasArgument(int argc, const char* const* argv, const char* word) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], word) == 0) return true;
  return false;
}

}  // namespace

void ModellApplication::init(int argc, const char* const* argv, int control_index) {
  try {
    *diag_ << "file " << "modapuzr" << ", compiled at " << __DATE__ << ", " << __TIME__
           << kEndEntry;
    control_path_ = argv[control_index];
    claims_ = std::make_unique<output_claims>(*diag_);
    CreateGridStore();
    registry_.assign(kStatisticsRegistryRecords, statistics_registry{});
    CreateSettings();
    CreateInputVariables();
    ReadTracerTable();
    CreateSubModels(argc, argv);
    WireModules();
    WarnAboutDifferingTimeSteps();
    CreateSpecialOutput();
    ClaimRunEndOutputs();
    settings_->LinkExternalNames(registry_.data(), kStatisticsRegistryCapacity);
    *diag_ << "end of initialization reached..." << kEndEntry;
    setup_complete_ = true;
  } catch (int) {
    *diag_ << "FATAL: exceptions in ModellApplication::init() caught!" << kEndEntry;
    throw;
  }
}

void ModellApplication::CreateGridStore() {
  try {
    store_ = std::make_unique<grid_store>();
  } catch (const std::bad_alloc&) {
    *diag_ << "FATAL: kein Speicher mehr fuer memory-grids (1) " << kEndEntry;
    throw kErrNoMemory;
  }
  store_pointer_ = store_.get();
}

// The settings object, its start-up sequence, the hand-over of its values,
// and SpinUp with the response units.
void ModellApplication::CreateSettings() {
  int error = 0;
  settings_ = std::make_unique<defaultini>(error, *diag_, control_path_, registry_.data(),
                                           kStatisticsRegistryCapacity, kSoilVariant,
                                           store_pointer_);
  ThrowOnError(error);
  tables_ = factory_->MakeTableServices();
  if (tables_) settings_->SetTableServices(tables_.get());

  bool done = false;
  while (!done) {
    settings_->RunInitStep(done);
    // The first step reads the output folder; nothing is written into it
    // before that, and its derived grids are written by later steps.
    if (settings_->InitStep() == 1) {
      const char* folder = settings_->OutputDirectory();
      output_lock_.Take(*diag_, folder ? folder : "", control_path_);
    }
  }
  settings_->CreateZonalStatistics();
  exported_ = settings_->ExportSettings();
  settings_->SetInitialised(1);
  InitSpinUp(*settings_, spinup_switch_, pre_spinup_, repeat_count_, units_);
}

// One input variable per name of "[meteo_names]", each registering its grid
// at the first free grid store record.
void ModellApplication::CreateInputVariables() {
  if (exported_.meteo_names) input_names_ = *exported_.meteo_names;
  input_count_ = exported_.meteo_count > 0 ? exported_.meteo_count : 0;
  if (input_count_ == 0) return;
  inputs_.resize(static_cast<std::size_t>(input_count_) + 1);
  input_pointers_.assign(static_cast<std::size_t>(input_count_) + 1, nullptr);
  for (int i = 1; i <= input_count_; ++i) {
    const int grid_index = store_->FirstFreeIndex();
    if (grid_index >= grid_store::kSize) {
      *diag_ << "FATAL: no more free grids in memeory, (max. " << grid_store::kSize << ")!"
             << kEndEntry;
      throw kErrGridStoreFull;
    }
    const std::string& name = input_names_[static_cast<std::size_t>(i)];
    int error = 0;
    auto variable = factory_->MakeInputVariable(error, RunValues(name.c_str(), 1), exported_.start,
                                                registry_.data(), kStatisticsRegistryCapacity,
                                                grid_index);
    ThrowOnError(error);
    variable->SetSearchRadiusWarning(exported_.station_warning);
    variable->SetMinToIntEndHours(exported_.min_to_int_end / 60.0);
    // Irrigation amounts are often given at a few points only.
    if (name.find(kGridIrrigationAmounts) != std::string::npos) variable->SetSearchRadiusWarning(0);
    variable->SetInitialised(1);
    input_pointers_[static_cast<std::size_t>(i)] = variable.get();
    inputs_[static_cast<std::size_t>(i)] = std::move(variable);
  }
}

// The tracer table of "[substance_transport]" (which must exist); every
// sub-model's tracer set-up reads it.
void ModellApplication::ReadTracerTable() {
  const modelobject_args args = ModelObjectArgs(RunValues("tracer_ini", 1));
  int error = 0;
  tracer_table_object_ =
      std::make_unique<tracer_ini_class>(args, error, tracer_count_, tracer_table_);
  ThrowOnError(error);
  tracer_table_object_->SetInitialised(1);
}

shared_run_values ModellApplication::RunValues(const char* section, int sub_steps) {
  const settings_export& e = exported_;
  shared_run_values v;
  v.diag = diag_;
  v.section_name = section;
  v.control_file_path = e.control_file;
  v.progress_interval = e.output_interval;
  v.latitude = e.latitude;
  v.longitude = e.longitude;
  v.reference_meridian = e.reference_meridian;
  v.min_to_int_end = e.min_to_int_end;
  v.xllcorner = e.xllcorner;
  v.yllcorner = e.yllcorner;
  v.cellsize = e.cellsize;
  v.nodata_value = e.nodata_value;
  v.output_list_count = e.output_list_length;
  v.output_list_codes = e.output_list_codes;
  v.store = store_.get();
  v.zone_code_index = e.zone_code_index;
  v.zone_table = e.zone_table;
  v.column_ranges = e.column_ranges;
  v.zone_count = e.zone_count;
  v.largest_zone_code = e.largest_zone_code;
  v.ncols = e.ncols;
  v.nrows = e.nrows;
  v.first_row = e.first_row;
  v.last_row = e.last_row;
  v.end = e.end;
  v.time_shift = e.time_shift;
  v.landuse_table = e.landuse_table;
  v.soil_table = e.soil_table;
  v.multilayer_table = e.multilayer_table;
  v.write_ascii_grids = e.write_ascii_grids;
  v.write_double_grids = e.write_double_grids;
  v.input_directory = e.input_directory;
  v.output_directory = e.output_directory;
  v.region_cell_counts = e.region_cell_counts;
  v.region_list_a = e.region_list_a;
  v.region_list_b = e.region_list_b;
  v.response_units = spinup_switch_;
  v.response_unit_list = &units_.Units();
  v.sub_steps = sub_steps;
  return v;
}

// Irrigation, groundwater and routing work on the soil model's subbasins
// when that model is on (it ranks "zonegrid_soilmodel"), else on the
// settings object's zones.
shared_run_values ModellApplication::SoilZoneRunValues(const char* section, int sub_steps) {
  shared_run_values v = RunValues(section, sub_steps);
  if (soil_->GetFlowControl()) {
    // The receivers read the soil model's table; it stays the soil model's.
    v.zone_table = const_cast<zone_record*>(soil_->ZoneTable());
    v.zone_code_index = const_cast<int*>(soil_->ZoneCodeIndex());
    v.zone_count = soil_->ZoneCount();
    v.largest_zone_code = soil_->LargestZoneCode();
  }
  return v;
}

void ModellApplication::CreateSubModels(int argc, const char* const* argv) {
  statistics_registry* registry = registry_.data();
  const int capacity = kStatisticsRegistryCapacity;
  int error = 0;

  superposition_ = factory_->MakeRegionalSuperposition(
      error, RunValues("RegionalSuperposition", 1), registry, capacity, exported_.region_count,
      exported_.region_code_index, exported_.largest_region_code);
  ThrowOnError(error);
  modules_.push_back(superposition_.get());

  precipitation_correction_ = factory_->MakePrecipitationCorrection(
      error, RunValues("precipitation_correction", 1),
      input_count_ > 0 ? input_pointers_.data() : nullptr, &input_names_, input_count_,
      exported_.region_count);
  ThrowOnError(error);
  precipitation_correction_->SetMaxElevation(settings_->GetMaxElevation());
  precipitation_correction_->SetInitialised(1);

  radiation_correction_ = factory_->MakeRadiationCorrection(
      error, RunValues("radiation_correction", 1), registry, capacity);
  ThrowOnError(error);
  modules_.push_back(radiation_correction_.get());
  radiation_correction_->SetInitialised(1);

  evapotranspiration_ = factory_->MakeEvapotranspiration(
      error, RunValues("evapotranspiration", 1), registry, capacity);
  ThrowOnError(error);
  modules_.push_back(evapotranspiration_.get());
  evapotranspiration_->SetRadiationCorrectionGrid(
      radiation_correction_->GetRadiationCorrectionGrid());

  snow_ = factory_->MakeSnowModel(error, RunValues("snow_model", 1), registry, capacity);
  ThrowOnError(error);
  modules_.push_back(snow_.get());
  snow_->SetRadiationCorrectionGrid(radiation_correction_->GetRadiationCorrectionGrid());
  evapotranspiration_->SetSolidSnowStorageGrid(snow_->GetSolidSnowStorageGrid());
  evapotranspiration_->SetSnowMethod(snow_->GetSnowMethod());
  evapotranspiration_->SetInitialised(1);

  interception_ = factory_->MakeInterceptionModel(error, RunValues("interception_model", 1),
                                                  registry, capacity);
  ThrowOnError(error);
  modules_.push_back(interception_.get());
  interception_method_ = interception_->GetInterceptionMethod();
  interception_first_ = interception_method_ > 10;
  snow_->SetInterceptionFirst(interception_first_);

  silting_up_ =
      factory_->MakeSiltingUpModel(error, RunValues("SiltingUpModel", 1), registry, capacity);
  ThrowOnError(error);
  modules_.push_back(silting_up_.get());
  silting_up_->SetInterceptionFirst(interception_first_);

  sub_steps_ = settings_->ReadSubSteps();

  soil_ = factory_->MakeSoilModel(error, RunValues("unsatzon_model", sub_steps_), registry,
                                  capacity, exported_.irrigation_table);
  ThrowOnError(error);
  modules_.push_back(soil_.get());
  soil_->ComputeMaxPumping();
  soil_->SetInterceptionFirst(interception_first_);
  soil_->SetDumpMode(HasArgument(argc, argv, "-dumpmode"),
                     HasArgument(argc, argv, "-closeAfterDump"));

  evapotranspiration_->InitLakeModel("[lake_model]");
  snow_->InitLakeModel("[lake_model]");

  surface_routing_ = factory_->MakeSurfaceRouting(
      error, RunValues("SurfaceRoutingModel", sub_steps_), registry, capacity);
  ThrowOnError(error);
  modules_.push_back(surface_routing_.get());

  irrigation_ = factory_->MakeIrrigation(error, SoilZoneRunValues("irrigation", 1), registry,
                                         capacity, exported_.irrigation_table);
  ThrowOnError(error);
  modules_.push_back(irrigation_.get());

  groundwater_ = factory_->MakeGroundwater(error, SoilZoneRunValues("groundwater_flow", sub_steps_),
                                           registry, capacity, exported_.irrigation_table);
  ThrowOnError(error);
  modules_.push_back(groundwater_.get());

  evapotranspiration_->SetSubSteps(sub_steps_);
  soil_->SetGroundwaterActive(groundwater_->GetFlowControl() != 0);
  // Surface routing, when on, routes the soil's direct runoff (WireModules):
  // known before the soil's set-up reads its stored runoff storages, which
  // then only pass a step's runoff on.
  soil_->SetRoutedBySurfaceRouting(surface_routing_->GetFlowControl() != 0 ? 1 : 0);

  // Tracer set-up, once every module exists.
  irrigation_->InitTracers(error, tracer_count_, tracer_table_, registry, capacity);
  ThrowOnError(error);
  snow_->InitTracers(error, tracer_count_, tracer_table_, registry, capacity);
  ThrowOnError(error);
  interception_->InitTracers(error, tracer_count_, tracer_table_, registry, capacity);
  ThrowOnError(error);
  interception_->SetInitialised(1);
  silting_up_->InitTracers(error, tracer_count_, tracer_table_, registry, capacity);
  ThrowOnError(error);
  silting_up_->SetInitialised(1);
  groundwater_->InitTracers(error, tracer_count_, tracer_table_, registry, capacity);
  ThrowOnError(error);
  soil_->InitTracers(error, tracer_count_, tracer_table_, registry, capacity);
  ThrowOnError(error);
  soil_->SetInitialised(1);
  surface_routing_->InitTracers(error, tracer_count_, tracer_table_, registry, capacity);
  ThrowOnError(error);
  surface_routing_->SetInitialised(1);

  // Routing gets the model's end date like every module, so that its
  // end-of-run test is the model's; the start date it needs comes apart.
  routing_ = factory_->MakeRouting(error, SoilZoneRunValues("routing_model", 1), registry,
                                   capacity, exported_.start, tracer_count_, tracer_table_,
                                   soil_->ReadGridParameter());
  ThrowOnError(error);
  modules_.push_back(routing_.get());
}

// Surface routing numbers its subbasins by the model's zone grid, routing
// and the soil model (whose baseflow it adds) by "zonegrid_soilmodel": the
// runoff arrays only fit when both rank the same codes.
void ModellApplication::CheckSurfaceRoutingZones() {
  const zone_record* own = surface_routing_->ZoneTable();
  const zone_record* soil = soil_->ZoneTable();
  if (!own || !soil || !soil_->GetFlowControl()) return;
  const double code = FirstDifferentZoneCode(own, surface_routing_->ZoneCount(), soil,
                                             soil_->ZoneCount());
  if (code < 0) return;
  *diag_ << "FATAL: the zone grid of the model and \"zonegrid_soilmodel\" hold different "
            "subbasin codes (first difference: code "
         << code
         << "); surface routing hands its runoff to routing by position, so both grids must "
            "hold the same codes"
         << kEndEntry;
  throw kErrSurfaceRoutingZones;
}

void ModellApplication::WireModules() {
  // Runoff: surface routing, when on, routes the soil model's direct runoff
  // and hands its own runoff arrays to discharge routing. Every water that
  // bypasses the cells (baseflow, glacier runoff) must then join those
  // arrays, not the soil model's, which routing no longer reads. The soil
  // model knows from the set-up that its runoff is routed so.
  if (surface_routing_->GetFlowControl()) {
    CheckSurfaceRoutingZones();
    surface_routing_->SetQBb(soil_->GetQBb());
    surface_routing_->SetGlacierRunoff(soil_->GetGlacierRunoff());
    surface_routing_->SetKelsqd(soil_->GetKelsqd());
    surface_routing_->SetKelsqi(soil_->GetKelsqi());
    if (routing_->GetFlowControl()) routing_->SetDischargeArrays(surface_routing_->GetQg());
  } else if (routing_->GetFlowControl()) {
    routing_->SetDischargeArrays(soil_->GetQg());
  }

  // The soil model names the storage content file; without it there is none
  // (an empty name: nothing is read from or written to it).
  routing_->InitLakeModel(interception_first_);
  // The water on a lake's cells is the lake's: the soil model never spills
  // it as direct runoff.
  soil_->SetKeptLakes(routing_->LakeNumbers());
  if (routing_->GetFlowControl()) {
    routing_->InitRouting();
    routing_->SetIrrigationDemand(irrigation_->GetSurfaceWaterDemand());
    groundwater_->SetRiverflowTable(soil_->GetRiverflowTable());
    routing_->SetRiverflowTable(soil_->GetRiverflowTable());
    std::string withdrawal;
    const double irrigation = irrigation_->MostWaterOfAStep(true, withdrawal);
    routing_->SetChannelWithdrawal(
        irrigation, withdrawal,
        soil_->GetFlowControl() != 0 && soil_->Section().surface_water_interaction > 1);
    routing_->ReadStorageSection(soil_->GetStorageFileName(), soil_->ReadGridParameter());
    routing_->SetInitialised(1);
  }

  irrigation_->SetRiverflowTable(soil_->GetRiverflowTable());
  irrigation_->SetQg(soil_->GetQg());
  irrigation_->LinkSoilTracerStores();
  double** from_reservoirs = routing_->GetMaxIrrigFromReservoirs();
  irrigation_->SetMaxIrrig(routing_->GetMaxIrrig(), from_reservoirs);
  irrigation_->SetRoutingTarget(routing_->GetRoutingTarget());
  irrigation_->SetAbfrel(routing_->GetAbfrel());
  irrigation_->SetInitialised(1);

  groundwater_->SetQg(soil_->GetQg());
  groundwater_->SetInitialised(1);

  if (surface_routing_->GetFlowControl()) {
    // Its storages drain the soil's subbasins with the soil's constants.
    // The zones fill by rules of their own, so only the storages take the
    // soil's bounds.
    std::vector<stored_runoff_bounds> bounds =
        soil_->GetFlowControl() ? soil_->StoredRunoffBounds(false)
                                : std::vector<stored_runoff_bounds>{};
    for (stored_runoff_bounds& b : bounds)
      b.zone_weight = b.step_runoff = std::numeric_limits<double>::infinity();
    surface_routing_->SetStoredRunoffBounds(std::move(bounds));
    surface_routing_->ReadStorageSection(soil_->GetStorageFileName(),
                                         surface_routing_->ReadGridParameter());
  }

  // The snow model fills the glacier runoff; the soil model, or surface
  // routing when on, adds it to the runoff that routing reads. Irrigation
  // and groundwater store the soil model's Qg and never read or change it.
  if (snow_->GetFlowControl()) {
    snow_->SetGlacierRunoffArray(soil_->GetGlacierRunoff());
    snow_->ReadStorageSection(soil_->GetStorageFileName(), soil_->ReadGridParameter());
    snow_->SetInitialised(1);
  }

  // What evapotranspiration, the radiation correction, the land-use
  // parameter grids and the input variables carry from one step to the
  // next; the sections exist from this version on.
  for (teilmodellklasse* module :
       {static_cast<teilmodellklasse*>(evapotranspiration_.get()),
        static_cast<teilmodellklasse*>(radiation_correction_.get())})
    if (module->GetFlowControl())
      module->ReadStorageSection(soil_->GetStorageFileName(), soil_->ReadGridParameter());
  ReadSharedStorageSections();

  if ((routing_->GetFlowControl() || snow_->GetFlowControl()) && !soil_->GetFlowControl())
    *diag_ << "WARNING: no storage content file: its name is given in [unsatzon_model], and "
              "the soil model is off; routing and snow start from their initial state and "
              "save none"
           << kEndEntry;
  if (store_) store_->StopNotingReads();
}

// The storage sections of the land-use parameter grids and of the input
// variables, for the read flags that read the other modules' sections (all
// but 0, 2 and 4).
void ModellApplication::ReadSharedStorageSections() {
  const std::string name = soil_->GetStorageFileName();
  const int flag = soil_->ReadGridParameter();
  if (name.empty() || flag == 0 || flag == 2 || flag == 4) return;
  const std::string path = PrefixDirectory(exported_.input_directory, name);
  // The soil model's step: the one the writing run stored with its time.
  CheckStorageTime(diag_, path, exported_.start, soil_->TimeStepMinutes(),
                   exported_.min_to_int_end);
  // The sections and the state files read belong to the state that one run
  // left together, or are warned about.
  if (store_) CheckStorageChecksums(diag_, path, store_->FilesRead(), store_->StateFileNames());
  if (tables_) tables_->ReadStorageSection(*settings_, path);
  AllowWaterAddedToInputs();
  ReadInputVariablesSection(diag_, path, InitialisedInputs());
}

// Irrigation adds its water to the grid of "precipitation" in place, and
// silting-up leaves there what reaches its soil, the water surface routing
// left on the cell among it: an input variable whose result grid that is
// holds that much more than its limits let through.
void ModellApplication::AllowWaterAddedToInputs() {
  for (meteointerpol* v : InitialisedInputs()) {
    if (!v || !v->ResultGrid()) continue;
    double added = 0;
    std::string basis;
    if (irrigation_->GetFlowControl() && irrigation_->WaterInputGrid() == v->ResultGrid()) {
      std::string why;
      added += irrigation_->MostWaterOfAStep(false, why);
      if (added > 0) basis = "irrigation adds: " + why;
    }
    if (silting_up_->GetFlowControl() && surface_routing_->GetFlowControl() &&
        silting_up_->InputGrid() == v->ResultGrid()) {
      std::string why;
      added += surface_routing_->MostWaterOnACell(why);
      basis += std::string(basis.empty() ? "" : ", and ") +
               "silting-up lets through from the water left on the cells: " + why;
    }
    if (added > 0) v->AllowAddedInStep(added, basis);
  }
}

// Every module runs once per record of the input data and computes its
// rates and storages for its own step: modules of different steps (a step
// typed into the flow control line, two header lines swapped) compute for
// different lengths of time unseen. Nothing is refused (the steps are each
// within their bounds), but one WARNING lists them.
void ModellApplication::WarnAboutDifferingTimeSteps() const {
  std::vector<const teilmodellklasse*> on;
  for (const teilmodellklasse* module : modules_)
    if (module && module->GetFlowControl() != 0) on.push_back(module);
  bool differ = false;
  for (const teilmodellklasse* module : on)
    differ = differ || module->TimeStepMinutes() != on.front()->TimeStepMinutes();
  if (!differ) return;
  *diag_ << "WARNING: the switched-on modules give different time steps (";
  for (std::size_t i = 0; i < on.size(); ++i)
    *diag_ << (i ? ", " : "") << on[i]->ModuleName() << " " << on[i]->TimeStepMinutes() << " min";
  *diag_ << "); each runs once per record of the input data and computes for its own step"
         << kEndEntry;
}

void ModellApplication::ClaimRunEndOutputs() {
  const char* folder = exported_.output_directory;
  for (int index = 1; index < grid_store::kSize; ++index) {
    const grid_record& record = (*store_)[index];
    if (!record.in_use) continue;
    const int writecode = record.vegper_code * 1000 +
                          (record.min_flag + 2 * record.max_flag) * 100 + record.sum_code * 10 +
                          record.current_output_code;
    const std::string what = std::string(record.layers ? "the stack" : "the grid") + " \"" +
                             record.identifier + "\" by its writecode " + std::to_string(writecode);
    for (const std::string& name : OutputFilePatterns(record))
      ClaimOutputFile(PrefixDirectory(folder, name), what);
  }
  const std::string storage = soil_ ? soil_->GetStorageFileName() : std::string();
  if (!storage.empty())
    ClaimOutputFile(PrefixDirectory(folder, storage), "the storage content file");
}

// "[special_output]" is optional; absent or switched off, the module holds no
// file and does nothing. It gets the soil model's sub-step count apart.
void ModellApplication::CreateSpecialOutput() {
  int error = 0;
  special_output_ =
      std::make_unique<SpecialOutputClass>(error, RunValues("special_output", sub_steps_));
  ThrowOnError(error);
  modules_.push_back(special_output_.get());
}

}  // namespace tavro
