// interzeptionsmodellklasse: interception of precipitation by the vegetation
// layers and its evaporation; passes the throughfall on.
//
// Input: the control-file section "[interception_model]", beginning with the
// module header (flow control, time step in minutes). Outputs when on: the
// throughfall grids "throughfall<layer>" (mm per step) and the interception
// storages. The method code decides the order of interception and snow in a
// step: above 10 interception runs first.
//
// This build holds the module switched off only: a section that switches it
// on ends the set-up with 990 ("not part of this build"). A module that is
// off exists, its operations do nothing and its method code is 0.
#pragma once

#include "core/teilmod.h"

namespace tavro {

class interzeptionsmodellklasse : public teilmodellklasse {
 public:
  interzeptionsmodellklasse(int& error, const shared_run_values& values,
                            statistics_registry* registry, int registry_capacity);

  // The interception method code when on, else 0.
  virtual int GetInterceptionMethod();

  void RunStep(long hour, long day, long month, long year) override;
};

}  // namespace tavro
