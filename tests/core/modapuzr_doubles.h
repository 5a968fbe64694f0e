// Test doubles of the application's run: recording sub-models that report a
// chosen flow control, write every call the application makes into one
// journal and keep what each setter received; a table service without table
// rows, the factories that hand them to ModellApplication, and a tiny basin
// with a control file in which every required section is present and every
// module off.
#pragma once

#include <cstddef>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/modapuzr.h"
#include "core/modelobj.h"
#include "lateral/gwflow.h"
#include "lateral/siltingup.h"
#include "lateral/surfrout.h"
#include "meteo/etpetr.h"
#include "meteo/expokorr.h"
#include "meteo/precicorr.h"
#include "meteo/regsuper.h"
#include "routing/abfluss.h"
#include "snow/interzep.h"
#include "snow/snowmod.h"
#include "soil/irrigate.h"
#include "soil/unsatzon.h"
#include "support/no_tables.h"
#include "support/test_support.h"

namespace tavro::test {

// The tables of a basin that needs no table rows, keeping the step lengths
// that the time loop hands the land-use update.
class empty_tables : public no_tables {
 public:
  // The step lengths the time loop hands the land-use update, in order.
  void UpdateLanduseParameters(defaultini&, long, long, long, long, int step_minutes) override {
    update_minutes.push_back(step_minutes);
  }
  static inline std::vector<int> update_minutes;
};

// The program's own modules with the table steps above.
class tables_only_factory : public module_factory {
 public:
  std::unique_ptr<table_services> MakeTableServices() override {
    return std::make_unique<empty_tables>();
  }
};

// What the doubles share: the journal of calls, the flow control each
// double reports (by section name; absent: 0), and the arrays handed from
// module to module.
struct run_world {
  std::vector<std::string> journal;
  std::map<std::string, int> flow;
  int interception_method = 0;
  int soil_readgrid = 0;  // the soil model's readgrid parameter
  // Values the routing double received.
  date_key routing_end_key = 0;
  model_date routing_start;
  bool routing_run_end_at_start = true;
  // What each setter ("module.Setter") received.
  std::map<std::string, const void*> received;
  // The error code a module's FlushBuffers throws (by section name; absent:
  // none), as a writer that cannot write its file.
  std::map<std::string, int> flush_failure;
  // The error code a module's RunStep throws (by section name; absent: none).
  std::map<std::string, int> step_failure;

  void Add(const std::string& call) { journal.push_back(call); }
  int Flow(const std::string& section) const {
    auto it = flow.find(section);
    return it == flow.end() ? 0 : it->second;
  }
  // The address that getter ("module.Getter") hands out: one of its own for
  // every getter, never read or written through.
  const void* HandedOut(const std::string& getter) { return slots_[getter].bytes; }
  // What a getter of section returns: its own address when the module is on,
  // else null, as the program's modules do.
  template <typename T>
  T* Give(const std::string& section, const std::string& getter) {
    if (!Flow(section)) return nullptr;
    return reinterpret_cast<T*>(slots_[section + "." + getter].bytes);
  }
  void Receive(const std::string& setter, const void* value) { received[setter] = value; }
  void Clear() { journal.clear(); }

 private:
  struct slot {
    alignas(std::max_align_t) unsigned char bytes[16] = {};
  };
  std::map<std::string, slot> slots_;  // node addresses stay put
};

// The stages of every sub-model, recorded.
template <class Module>
class recorder : public Module {
 public:
  template <typename... Args>
  recorder(run_world& world, Args&&... args)
      : Module(std::forward<Args>(args)...), world_(world) {
    Add("()");
  }
  ~recorder() override { Add("~"); }

  int GetFlowControl() const override { return world_.Flow(this->ModuleName()); }
  void SetInitialised(int flag) override {
    Add(".SetInitialised(" + std::to_string(flag) + ")");
    Module::SetInitialised(flag);
  }
  void InitTracers(int& error, int count, tracer_entry* table, statistics_registry* registry,
                   int capacity) override {
    Add(".InitTracers");
    Module::InitTracers(error, count, table, registry, capacity);
  }
  void ReadStorageSection(const std::string& name, int readgrid) override {
    Add(".ReadStorageSection(" + name + "," + std::to_string(readgrid) + ")");
    Module::ReadStorageSection(name, readgrid);
  }
  void BeginTimeStep(long hour, long day, long month, long year) override {
    Add(".BeginTimeStep");
    Module::BeginTimeStep(hour, day, month, year);
  }
  // Marks the step of the last pass.
  void RunStep(long hour, long day, long month, long year) override {
    Add(std::string(".RunStep") + (this->LastPass() ? " last" : ""));
    if (const auto it = world_.step_failure.find(this->ModuleName());
        it != world_.step_failure.end())
      throw it->second;
    Module::RunStep(hour, day, month, year);
  }
  void EndTimeStep(long hour, long day, long month, long year) override {
    Add(".EndTimeStep");
    Module::EndTimeStep(hour, day, month, year);
  }
  void WriteStorageSection(std::FILE* file) override {
    Add(".WriteStorageSection");
    Module::WriteStorageSection(file);
  }
  void FlushBuffers() override {
    Add(".FlushBuffers");
    if (const auto it = world_.flush_failure.find(this->ModuleName());
        it != world_.flush_failure.end())
      throw it->second;
    Module::FlushBuffers();
  }
  void ReleaseTracers() override {
    Add(".ReleaseTracers");
    Module::ReleaseTracers();
  }
  void ReleaseModule() override {
    Add(".ReleaseModule");
    Module::ReleaseModule();
  }

 protected:
  void Add(const std::string& call) { world_.Add(this->ModuleName() + call); }
  void Receive(const std::string& setter, const void* value) {
    Add("." + setter);
    world_.Receive(this->ModuleName() + "." + setter, value);
  }
  template <typename T>
  T* Give(const std::string& getter) {
    return world_.Give<T>(this->ModuleName(), getter);
  }
  run_world& world_;
};

// The shells of routing, soil model and surface routing write no section:
// their doubles write the section line, so that the file shows the order.
template <class Module>
class section_writer : public recorder<Module> {
 public:
  using recorder<Module>::recorder;
  void WriteStorageSection(std::FILE* file) override {
    recorder<Module>::WriteStorageSection(file);
    std::fprintf(file, "[%s]\n", this->ModuleName().c_str());
  }
};

class superposition_double : public recorder<RegionalSuperposition> {
 public:
  using recorder::recorder;
  void WriteOutputs() override { Add(".WriteOutputs"); }
};

class correction_double : public precicorrclass {
 public:
  template <typename... Args>
  correction_double(run_world& world, Args&&... args)
      : precicorrclass(std::forward<Args>(args)...), world_(world) {
    world_.Add("precipitation_correction()");
  }
  ~correction_double() override { world_.Add("precipitation_correction~"); }
  void SetMaxElevation(double value) override {
    world_.Add("precipitation_correction.SetMaxElevation");
    precicorrclass::SetMaxElevation(value);
  }
  void SetInitialised(int flag) override {
    world_.Add("precipitation_correction.SetInitialised(" + std::to_string(flag) + ")");
    precicorrclass::SetInitialised(flag);
  }
  void CorrectStationData() override { world_.Add("precipitation_correction.CorrectStationData"); }
  void CorrectGrid(long, long, long, long) override {
    world_.Add("precipitation_correction.CorrectGrid");
  }
  void ReleaseModule() override {
    world_.Add("precipitation_correction.ReleaseModule");
    precicorrclass::ReleaseModule();
  }

 private:
  run_world& world_;
};

class radiation_double : public recorder<expokorrklasse> {
 public:
  using recorder::recorder;
  grid GetRadiationCorrectionGrid() override { return Give<double*>("GetRadiationCorrectionGrid"); }
};

class evapotranspiration_double : public recorder<verdunstungsmodellklasse> {
 public:
  using recorder::recorder;
  void SetRadiationCorrectionGrid(grid g) override { Receive("SetRadiationCorrectionGrid", g); }
  void SetSolidSnowStorageGrid(grid g) override { Receive("SetSolidSnowStorageGrid", g); }
  void SetSnowMethod(int method) override {
    Add(".SetSnowMethod(" + std::to_string(method) + ")");
  }
  void InitLakeModel(const char* section) override {
    Add(".InitLakeModel(" + std::string(section) + ")");
  }
  void SetSubSteps(int count) override {
    Add(".SetSubSteps(" + std::to_string(count) + ")");
    verdunstungsmodellklasse::SetSubSteps(count);
  }
  void ComputePotentialEvapotranspiration(long, long, long, long) override {
    Add(".ComputePotentialEvapotranspiration");
  }
  void ComputeSnowEvaporation(long, long, long, long) override { Add(".ComputeSnowEvaporation"); }
  void BeginRealEvapotranspiration(long, long, long, long) override {
    Add(".BeginRealEvapotranspiration");
  }
  void RunSubStep(long, long, long, long) override { Add(".RunSubStep"); }
  void FinishRealEvapotranspiration(long, long, long, long) override {
    Add(".FinishRealEvapotranspiration");
  }
};

// Snow's storage stages go through to the program's own class.
class snow_double : public recorder<schneemodellklasse> {
 public:
  using recorder::recorder;
  static constexpr int kSnowMethod = 7;
  void SetRadiationCorrectionGrid(grid g) override { Receive("SetRadiationCorrectionGrid", g); }
  grid GetSolidSnowStorageGrid() override { return Give<double*>("GetSolidSnowStorageGrid"); }
  int GetSnowMethod() override { return GetFlowControl() ? kSnowMethod : 0; }
  void SetInterceptionFirst(int flag) override {
    Add(".SetInterceptionFirst(" + std::to_string(flag) + ")");
  }
  void InitLakeModel(const char* section) override {
    Add(".InitLakeModel(" + std::string(section) + ")");
  }
  void SetGlacierRunoffArray(double** qg) override { Receive("SetGlacierRunoffArray", qg); }
};

class interception_double : public recorder<interzeptionsmodellklasse> {
 public:
  using recorder::recorder;
  int GetInterceptionMethod() override {
    return GetFlowControl() ? world_.interception_method : 0;
  }
};

class silting_double : public recorder<siltingupclass> {
 public:
  using recorder::recorder;
  void SetInterceptionFirst(int flag) override {
    Add(".SetInterceptionFirst(" + std::to_string(flag) + ")");
  }
};

class soil_double : public section_writer<unsatzonmodellklasse> {
 public:
  template <typename... Args>
  soil_double(run_world& world, Args&&... args)
      : section_writer(world, std::forward<Args>(args)...) {
    readgrid_ = world.soil_readgrid;
  }
  void ComputeMaxPumping() override { Add(".ComputeMaxPumping"); }
  void SetInterceptionFirst(int flag) override {
    Add(".SetInterceptionFirst(" + std::to_string(flag) + ")");
  }
  void SetDumpMode(bool dump, bool close) override {
    Add(".SetDumpMode(" + std::to_string(dump) + "," + std::to_string(close) + ")");
  }
  void SetGroundwaterActive(bool active) override {
    Add(".SetGroundwaterActive(" + std::to_string(active) + ")");
  }
  void SetRoutedBySurfaceRouting(int routed) override {
    Add(".SetRoutedBySurfaceRouting(" + std::to_string(routed) + ")");
  }
  double** GetQBb() override { return Give<double*>("GetQBb"); }
  double* GetKelsqd() override { return Give<double>("GetKelsqd"); }
  double* GetKelsqi() override { return Give<double>("GetKelsqi"); }
  double** GetQg() override { return Give<double*>("GetQg"); }
  double** GetGlacierRunoff() override { return Give<double*>("GetGlacierRunoff"); }
  riverflow_table* GetRiverflowTable() override {
    return Give<riverflow_table>("GetRiverflowTable");
  }
  std::string GetStorageFileName() override { return GetFlowControl() ? "storage.txt" : ""; }
};

class surface_double : public section_writer<surfaceroutingclass> {
 public:
  using section_writer::section_writer;
  void SetQBb(double** qbb) override { Receive("SetQBb", qbb); }
  void SetGlacierRunoff(double** g) override { Receive("SetGlacierRunoff", g); }
  void SetKelsqd(double* k) override { Receive("SetKelsqd", k); }
  void SetKelsqi(double* k) override { Receive("SetKelsqi", k); }
  double** GetQg() override { return Give<double*>("GetQg"); }
};

// The setters that check the routing model's arrays go through to the
// program's own class.
class irrigation_double : public recorder<irrigationclass> {
 public:
  using recorder::recorder;
  zone_record* GetSurfaceWaterDemand() override {
    return Give<zone_record>("GetSurfaceWaterDemand");
  }
  void SetRiverflowTable(riverflow_table* table) override { Receive("SetRiverflowTable", table); }
  void SetQg(double** qg) override { Receive("SetQg", qg); }
  void LinkSoilTracerStores() override { Add(".LinkSoilTracerStores"); }
  void SetMaxIrrig(double** a, double** b) override {
    world_.Receive("irrigation.SetMaxIrrig/reservoirs", b);
    Receive("SetMaxIrrig", a);
    irrigationclass::SetMaxIrrig(a, b);
  }
  void SetRoutingTarget(int** t) override {
    Receive("SetRoutingTarget", t);
    irrigationclass::SetRoutingTarget(t);
  }
  void SetAbfrel(double** a) override {
    Receive("SetAbfrel", a);
    irrigationclass::SetAbfrel(a);
  }
};

class groundwater_double : public recorder<gwflowclass> {
 public:
  using recorder::recorder;
  void SetRiverflowTable(riverflow_table* table) override { Receive("SetRiverflowTable", table); }
  void SetQg(double** qg) override { Receive("SetQg", qg); }
};

// SetDischargeArrays goes through to the program's own class, which checks
// the arrays.
class routing_double : public section_writer<abflussmodellklasse> {
 public:
  template <typename... Args>
  routing_double(run_world& world, Args&&... args)
      : section_writer(world, std::forward<Args>(args)...) {
    world.routing_end_key = EndDateKey();
    world.routing_start = RoutingStartDate();
    SetCurrentDate(RoutingStartDate());
    world.routing_run_end_at_start = IsRunEnd();
  }
  void SetDischargeArrays(double** qg) override {
    Receive("SetDischargeArrays", qg);
    abflussmodellklasse::SetDischargeArrays(qg);
  }
  void InitLakeModel(int flag) override { Add(".InitLakeModel(" + std::to_string(flag) + ")"); }
  void InitRouting() override { Add(".InitRouting"); }
  void SetIrrigationDemand(zone_record* demand) override {
    Receive("SetIrrigationDemand", demand);
  }
  void SetRiverflowTable(riverflow_table* table) override { Receive("SetRiverflowTable", table); }
  double** GetMaxIrrig() override { return Give<double*>("GetMaxIrrig"); }
  double** GetMaxIrrigFromReservoirs() override {
    return Give<double*>("GetMaxIrrigFromReservoirs");
  }
  int** GetRoutingTarget() override { return Give<int*>("GetRoutingTarget"); }
  double** GetAbfrel() override { return Give<double*>("GetAbfrel"); }
};

// Every sub-model a recording double, with the tables above.
class recording_factory : public tables_only_factory {
 public:
  explicit recording_factory(run_world& world) : world_(world) {}

  std::unique_ptr<RegionalSuperposition> MakeRegionalSuperposition(
      int& e, const shared_run_values& v, statistics_registry* r, int c, int regions,
      const int* ranks, int largest) override {
    return std::make_unique<superposition_double>(world_, e, v, r, c, regions, ranks, largest);
  }
  std::unique_ptr<precicorrclass> MakePrecipitationCorrection(
      int& e, const shared_run_values& v, meteointerpol** variables,
      const std::vector<std::string>* names, int count, int regions) override {
    return std::make_unique<correction_double>(world_, e, v, variables, names, count, regions);
  }
  std::unique_ptr<expokorrklasse> MakeRadiationCorrection(int& e, const shared_run_values& v,
                                                          statistics_registry* r,
                                                          int c) override {
    return std::make_unique<radiation_double>(world_, e, v, r, c);
  }
  std::unique_ptr<verdunstungsmodellklasse> MakeEvapotranspiration(
      int& e, const shared_run_values& v, statistics_registry* r, int c) override {
    return std::make_unique<evapotranspiration_double>(world_, e, v, r, c);
  }
  std::unique_ptr<schneemodellklasse> MakeSnowModel(int& e, const shared_run_values& v,
                                                    statistics_registry* r, int c) override {
    return std::make_unique<snow_double>(world_, e, v, r, c);
  }
  std::unique_ptr<interzeptionsmodellklasse> MakeInterceptionModel(
      int& e, const shared_run_values& v, statistics_registry* r, int c) override {
    return std::make_unique<interception_double>(world_, e, v, r, c);
  }
  std::unique_ptr<siltingupclass> MakeSiltingUpModel(int& e, const shared_run_values& v,
                                                     statistics_registry* r, int c) override {
    return std::make_unique<silting_double>(world_, e, v, r, c);
  }
  std::unique_ptr<unsatzonmodellklasse> MakeSoilModel(int& e, const shared_run_values& v,
                                                      statistics_registry* r, int c,
                                                      irrigation_entry* t) override {
    return std::make_unique<soil_double>(world_, e, v, r, c, t);
  }
  std::unique_ptr<surfaceroutingclass> MakeSurfaceRouting(int& e, const shared_run_values& v,
                                                          statistics_registry* r,
                                                          int c) override {
    return std::make_unique<surface_double>(world_, e, v, r, c);
  }
  std::unique_ptr<irrigationclass> MakeIrrigation(int& e, const shared_run_values& v,
                                                  statistics_registry* r, int c,
                                                  irrigation_entry* t) override {
    return std::make_unique<irrigation_double>(world_, e, v, r, c, t);
  }
  std::unique_ptr<gwflowclass> MakeGroundwater(int& e, const shared_run_values& v,
                                               statistics_registry* r, int c,
                                               irrigation_entry* t) override {
    return std::make_unique<groundwater_double>(world_, e, v, r, c, t);
  }
  std::unique_ptr<abflussmodellklasse> MakeRouting(int& e, const shared_run_values& v,
                                                   statistics_registry* r, int c,
                                                   const model_date& start, int count,
                                                   tracer_entry* table, int readgrid) override {
    return std::make_unique<routing_double>(world_, e, v, r, c, start, count, table, readgrid);
  }

 private:
  run_world& world_;
};

// ---------------------------------------------------------------------------
// A tiny basin: zone grid of 3 rows x 4 columns (10 m cells, one nodata
// cell, zones 1 and 2) and an elevation model (grids: TinyGrid of
// support/test_support.h).

inline const std::vector<double>& TinyZones() {
  static const std::vector<double> zones = {-9999, 1, 1, 2, 1, 1, 2, 2, 1, 1, 2, 2};
  return zones;
}

// The module sections in the order of the control file.
inline const std::vector<std::string>& ModuleSections() {
  static const std::vector<std::string> sections = {
      "RegionalSuperposition", "evapotranspiration", "snow_model",          "interception_model",
      "SiltingUpModel",        "unsatzon_model",     "SurfaceRoutingModel", "groundwater_flow",
      "routing_model"};
  return sections;
}

// A control file with every required section. Module sections get flow
// control 0 unless flows says otherwise; a section mapped to -1 is left out.
// extra is appended.
inline std::string BasinControl(const std::map<std::string, int>& flows = {},
                                const std::string& extra = "") {
  std::ostringstream out;
  out << "[output_interval]\n24\n0\n0\n0\nWriteAsciiGrids = 1\n\n"
         "[output_list]\n0\n"
         "[coordinates]\n47\n8\n15\n0\n"
         "[meteo_data_count]\n0\n[meteo_names]\n"
         "[model_time]\n1\n1\n1\n2001\n24\n31\n1\n2001\n"
         "[radiation_correction]\n0\n60\n"
         "[irrigation]\n0\n60\n"
         "[zone_grid]\nzones.asc\n[elevation_model]\ndem.asc\n[standard_grids]\n0\n"
         "[variable_grids]\n0\n[region_transition_distance]\n30\n"
         "[landuse_table]\n0\n[soil_table]\n0\n[substance_transport]\n0\n"
         "[precipitation_correction]\n0\n0\n1\n0\n1\n0\n";
  for (const std::string& section : ModuleSections()) {
    auto it = flows.find(section);
    const int flow = it == flows.end() ? 0 : it->second;
    if (flow < 0) continue;
    out << "[" << section << "]\n" << flow << "   flow control\n60   time step\n";
  }
  out << extra;
  return out.str();
}

// Writes the basin's grids and a control file into dir.
inline void WriteBasin(const scratch_dir& dir, const std::string& control_name,
                       const std::string& control) {
  WriteFile(dir / "zones.asc", TinyGrid(TinyZones()));
  WriteFile(dir / "dem.asc",
            TinyGrid({-9999, 3000, 3010, 3020, 3005, 3015, 3025, 3035, 3010, 3020, 3030, 3040}));
  WriteFile(dir / control_name, control);
}

}  // namespace tavro::test
