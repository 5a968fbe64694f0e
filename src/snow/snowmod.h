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
// This build holds the module switched off only: a section that switches it
// on ends the set-up with 990 ("not part of this build"). A module that is
// off exists, its operations do nothing, its getters give nothing and it
// writes no storage section.
#pragma once

#include <string>

#include "core/teilmod.h"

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
  // Keeps the storage content file's name (empty: there is none, the section
  // is neither read nor written) and reads "[snow_model]" for a read flag
  // other than 0, 2 and 4.
  virtual void ReadStorageSection(const std::string& storage_file_name, int readgrid);
  // Whether an earlier writer of this run has created the storage content
  // file: the snow section is then appended, otherwise the file is created
  // afresh, so that a run never appends to a file left by an earlier run.
  virtual void SetAppendToStorageFile(bool append);

  // --- step and end of run -----------------------------------------------------------
  void RunStep(long hour, long day, long month, long year) override;
  virtual void FlushBuffers();
  void ReleaseTracers() override;
  // When on and initialised writes "[snow_model]" to the storage content file.
  void ReleaseModule() override;

  const std::string& StorageFileName() const { return storage_file_name_; }
  bool AppendsToStorageFile() const { return append_to_storage_file_; }

 private:
  std::string storage_file_name_;
  bool append_to_storage_file_ = false;
};

}  // namespace tavro
