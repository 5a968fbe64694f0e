// gwflowclass: multi-layer groundwater flow, exchanging water with the soil
// model within the sub-step loop and with the rivers.
//
// Input: the control-file section "[groundwater_flow]", beginning with the
// module header (flow control, time step in minutes); the irrigation table;
// the soil model's zone table; from the soil model the riverflow table and
// the runoff arrays Qg. Outputs when on: groundwater heads and fluxes.
//
// This build holds the module switched off only: a section that switches it
// on ends the set-up with 990 ("not part of this build"). A module that is
// off exists and its operations do nothing.
#pragma once

#include "core/teilmod.h"

namespace tavro {

struct riverflow_table;

class gwflowclass : public teilmodellklasse {
 public:
  // values carry the soil model's zone data and the sub-step count n.
  gwflowclass(int& error, const shared_run_values& values, statistics_registry* registry,
              int registry_capacity, irrigation_entry* irrigation_table);

  virtual void SetRiverflowTable(riverflow_table* table);
  virtual void SetQg(double** qg);

  // One sub-step of groundwater flow.
  void RunStep(long hour, long day, long month, long year) override;

  // Its own tracer set-up (not the base's): nothing while the module is off.
  void InitTracers(int& error, int tracer_count, tracer_entry* tracer_table,
                   statistics_registry* registry, int registry_capacity) override;
};

}  // namespace tavro
