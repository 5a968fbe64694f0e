// siltingupclass: silting-up of the soil surface, which limits infiltration
// (optionally by user expressions).
//
// Input: the control-file section "[SiltingUpModel]", beginning with the
// module header (flow control, time step in minutes); the water input
// (interception output or "precipitation"). Outputs when on: the grids
// "DirectRunoffSiltingUp" or "SurfStorSiltingUp".
//
// This build holds the module switched off only: a section that switches it
// on ends the set-up with 990 ("not part of this build"). A module that is
// off exists and its operations do nothing.
#pragma once

#include "core/teilmod.h"

namespace tavro {

class siltingupclass : public teilmodellklasse {
 public:
  siltingupclass(int& error, const shared_run_values& values, statistics_registry* registry,
                 int registry_capacity);

  // Selects the input grid: the interception output when the flag is set.
  virtual void SetInterceptionFirst(int interception_first);
  void RunStep(long hour, long day, long month, long year) override;
  // Its own tracer set-up (not the base's): nothing while the module is off.
  void InitTracers(int& error, int tracer_count, tracer_entry* tracer_table,
                   statistics_registry* registry, int registry_capacity) override;
};

}  // namespace tavro
