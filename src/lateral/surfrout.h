// surfaceroutingclass: overland flow over the cell network to the subbasin
// outlets in sub-steps, and the runoff of every subbasin through flow-time
// zones and linear storages, in place of the soil model's runoff.
//
// Input: the control-file section "[SurfaceRoutingModel]", beginning with the
// module header (flow control, time step in minutes); from the soil model the
// baseflow arrays QBb[tracer][subbasin] and the storage constants kelsqd and
// kelsqi per subbasin (minutes). Outputs when on: its runoff arrays
// Qg[tracer][subbasin] (mm per step) for discharge routing and the section
// "[SurfaceRoutingModel]" of the storage content file.
//
// This build holds the module switched off only: a section that switches it
// on ends the set-up with 990 ("not part of this build"). A module that is
// off exists, its operations do nothing, its Qg is null and it writes no
// storage section.
#pragma once

#include "core/teilmod.h"

namespace tavro {

class surfaceroutingclass : public teilmodellklasse {
 public:
  // values.sub_steps is the sub-step count n.
  surfaceroutingclass(int& error, const shared_run_values& values,
                      statistics_registry* registry, int registry_capacity);

  virtual void SetQBb(double** qbb);
  virtual void SetKelsqd(double* kelsqd);
  virtual void SetKelsqi(double* kelsqi);
  // The runoff arrays when on, else null.
  virtual double** GetQg();

  // One sub-step of overland flow.
  void RunStep(long hour, long day, long month, long year) override;
  // Releases the module's tracers and data.
  void ReleaseModule() override;
};

}  // namespace tavro
