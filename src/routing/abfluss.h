// abflussmodellklasse: discharge routing of the subbasin runoff through the
// channel tree with inflows, abstractions, reservoirs and lakes, compared
// with observed discharge.
//
// Input: the control-file section "[routing_model]", beginning with the
// module header (flow control, time step in minutes); the soil model's zone
// table; the start of the model time; the tracer table; the per-subbasin
// runoff arrays Qg[tracer][subbasin] (mm per step) of the soil model or of
// surface routing; its section of the storage content file. Outputs when on:
// routed discharge and its statistics, the river water available for
// irrigation, and the section "[routing_model]" of the storage content file.
//
// Its end date is the model's, like every module's, so that its end-of-run
// outputs fire in the last step; the start date it needs (for its observed
// series) comes as an argument of its own.
//
// This build holds the module switched off only: a section that switches it
// on ends the set-up with 990 ("not part of this build"). A module that is
// off exists, its operations do nothing, its getters give null and it writes
// no storage section.
#pragma once

#include <string>

#include "core/teilmod.h"
#include "core/zonerec.h"

namespace tavro {

struct riverflow_table;

// Code of routing without any runoff arrays.
inline constexpr int kNoDischargesForRouting = 43;

class abflussmodellklasse : public teilmodellklasse {
 public:
  // values carry the soil model's zone data and the model's end date; start is
  // the start of the model time.
  abflussmodellklasse(int& error, const shared_run_values& values, statistics_registry* registry,
                      int registry_capacity, const model_date& start, int tracer_count,
                      tracer_entry* tracer_table, int readgrid);

  // --- set-up ---------------------------------------------------------------------
  // The runoff arrays to route; a module that is on needs them (null: FATAL,
  // 43).
  virtual void SetDischargeArrays(double** qg);
  virtual void InitLakeModel(int interception_first);
  virtual void InitRouting();
  virtual void SetIrrigationDemand(zone_record* demand);
  virtual void SetRiverflowTable(riverflow_table* table);
  // Keeps the storage content file's name (empty: there is none) and reads
  // "[routing_model]" for a readgrid parameter other than 0, 2 and 4.
  void ReadStorageSection(const std::string& storage_file_name, int readgrid) override;

  // --- what irrigation receives (null when off) -------------------------------------
  virtual double** GetMaxIrrig();
  virtual double** GetMaxIrrigFromReservoirs();
  virtual int** GetRoutingTarget();
  virtual double** GetAbfrel();

  // --- step and end of run -------------------------------------------------------------
  void RunStep(long hour, long day, long month, long year) override;
  // Writes its end statistics and frees its data.
  void ReleaseModule() override;

  const model_date& RoutingStartDate() const { return routing_start_; }
  const std::string& StorageFileName() const { return storage_file_name_; }

 private:
  model_date routing_start_;
  std::string storage_file_name_;
  double** qg_ = nullptr;  // not owned
};

}  // namespace tavro
