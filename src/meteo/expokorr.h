// expokorrklasse: correction of radiation and temperature for the slope,
// aspect and shadow of every cell.
//
// Input: the control-file section "[radiation_correction]", read whole
// beginning with its module header (flow control, time step in minutes), so
// the section must exist in every control file. Output when the flow control
// parameter is exactly 1: the radiation correction grid (dimensionless
// factor), which the evapotranspiration and snow models receive.
//
// This build holds the module switched off only: a section that switches it
// on ends the set-up with 990 ("not part of this build"). A module that is
// off exists, its operations do nothing and it has no grid to give.
#pragma once

#include "core/teilmod.h"

namespace tavro {

class expokorrklasse : public teilmodellklasse {
 public:
  expokorrklasse(int& error, const shared_run_values& values, statistics_registry* registry,
                 int registry_capacity);

  // The radiation correction grid when the flow control parameter is exactly
  // 1, else null.
  virtual grid GetRadiationCorrectionGrid();
  void RunStep(long hour, long day, long month, long year) override;
};

}  // namespace tavro
