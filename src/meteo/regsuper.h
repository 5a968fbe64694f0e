// RegionalSuperposition: combines several grids of one quantity (typically
// the result grids of several input variables) into one grid per
// superposition block, each region of the catchment taking its own mixture
// and neighbouring regions blending over the region weight grids.
//
// Input: the control-file section "[RegionalSuperposition]", beginning with
// the module header (flow control, time step in minutes). Outputs when on:
// one grid per block in the grid store, with its write code and statistics.
//
// This build holds the module switched off only: a section that switches it
// on ends the set-up with 990 ("not part of this build"). A module that is
// off exists, its operations do nothing and it writes nothing.
#pragma once

#include "core/teilmod.h"

namespace tavro {

class RegionalSuperposition : public teilmodellklasse {
 public:
  // Reads the section named values.section_name ("RegionalSuperposition");
  // any failure goes into error.
  RegionalSuperposition(int& error, const shared_run_values& values,
                        statistics_registry* registry, int registry_capacity);

  // Combines the block grids of the step (after every input variable is
  // interpolated).
  void RunStep(long hour, long day, long month, long year) override;
  // Writes the block grids by their write codes and their statistics.
  virtual void WriteOutputs();
};

}  // namespace tavro
