// schneemodellklasse: snow cover, glaciers and permafrost — splits
// precipitation into rain and snow, accumulates, melts, slides and ages the
// snow, runs the glacier model and tracks the permafrost thaw depth.
//
// Input: the control-file section "[snow_model]", beginning with the module
// header (flow control, time step in minutes); the radiation correction grid;
// the water input (interception output or "precipitation"); the soil model's
// per-subbasin runoff arrays Qg for the glacier runoff; its section of the
// storage content file. Outputs when on: the snow grids ("snowstorage_solid"
// in mm water equivalent ...) and the section "[snow_model]" of the storage
// content file.
//
// The module shows how a sub-model uses the stages of teilmodellklasse: it
// reads and writes its storage section through ReadStorageSection and
// WriteStorageSection and steps through RunStep; the application calls them
// in their fixed order. Off, it has nothing of its own to flush or free.
//
// This build holds the module switched off only: a section that switches it
// on ends the set-up with 990 ("not part of this build"). A module that is
// off exists, its operations do nothing, its getters give nothing and it
// writes no storage section.
#pragma once

#include <cstdio>
#include <string>

#include "core/teilmod.h"
#include "snow/snowmod_grids.h"

namespace tavro {

class schneemodellklasse : public teilmodellklasse {
 public:
  schneemodellklasse(int& error, const shared_run_values& values, statistics_registry* registry,
                     int registry_capacity);

  // --- set-up --------------------------------------------------------------------
  virtual void SetRadiationCorrectionGrid(grid correction);
  // "snowstorage_solid" when on, else null.
  virtual grid GetSolidSnowStorageGrid();
  // The snow method when on, else 0.
  virtual int GetSnowMethod();
  // Binds the water input once: the interception output when the flag is set,
  // else "precipitation".
  virtual void SetInterceptionFirst(int interception_first);
  virtual void InitLakeModel(const char* section);
  // The soil model's per-tracer runoff arrays (Qg[tracer][subbasin]).
  virtual void SetGlacierRunoffArray(double** qg);

  // --- stages ----------------------------------------------------------------------
  // Called only when the module is on. Keeps the storage content file's
  // name, which says that the section is written at the end, unless the name
  // is empty or the read flag (the soil model's readgrid parameter) is 2 or
  // 4; reads "[snow_model]" for the other flags but 0.
  void ReadStorageSection(const std::string& storage_file_name, int readgrid) override;
  void RunStep(long hour, long day, long month, long year) override;
  // "[snow_model]": the subbasin count n, then per subbasin 1..n the
  // outflows of the glacier model's linear storages of ice, firn and snow
  // melt, and an empty line; only when ReadStorageSection kept a name.
  void WriteStorageSection(std::FILE* storage_file) override;
  // Frees the module's declared grids and their grid store records.
  void ReleaseModule() override;

  const std::string& StorageFileName() const { return storage_file_name_; }

 private:
  std::string storage_file_name_;  // empty: no section is written

  // The module's per-cell data: one declared set, made by the constructor of
  // a module that is on (ActivateSnowGrids, the bindings of the section's
  // file lines, Allocate over the module's rows, ReadSaved for readgrid 1)
  // and seen by the steps only through the views below. Off, nothing is
  // made and the views stay null.
  grid_set grids_{kSnowGridTable};
  snow_state state_;
  snow_parameters parameters_;
  snow_fluxes fluxes_;
};

}  // namespace tavro
