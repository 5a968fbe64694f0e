// unsatzonmodellklasse: water and heat in the unsaturated soil of every cell
// (infiltration, Richards-equation soil water movement in sub-steps, soil
// heat and frost, real evapotranspiration, drainage, interflow, baseflow) and
// the runoff components per subbasin.
//
// Input: the control-file section "[unsatzon_model]", beginning with the
// module header (flow control, time step in minutes), with the storage
// content file's name and the readgrid parameter; the irrigation table; the
// sub-step count of "[soil_surface_groundwater_substeps]". Outputs when on:
// the soil grids and stacks, the per-subbasin runoff arrays Qg[tracer]
// [subbasin] (tracer 0 water in mm per step) and the baseflow arrays QBb,
// the storage constants kelsqd and kelsqi per subbasin (minutes), the
// riverflow table, the grid "Max_Pumping" and the section
// "[unsatzon_model]" of the storage content file.
//
// This build holds the module switched off only: a section that switches it
// on ends the set-up with 990 ("not part of this build"). A module that is
// off exists, ranks no zones, its operations do nothing, its getters give
// nothing (null, or an empty storage file name) and it writes no storage
// section.
#pragma once

#include <string>

#include "core/teilmod.h"

namespace tavro {

struct riverflow_table;  // one record per subbasin channel, of discharge routing

// Code of a temperature pre-SpinUp without the soil model's heat transfer.
inline constexpr int kPreSpinUpNeedsHeatTransfer = 1040;

class unsatzonmodellklasse : public teilmodellklasse {
 public:
  // values.sub_steps is the sub-step count n of the soil, surface-routing and
  // groundwater models.
  unsatzonmodellklasse(int& error, const shared_run_values& values,
                       statistics_registry* registry, int registry_capacity,
                       irrigation_entry* irrigation_table);

  // --- set-up --------------------------------------------------------------------
  // Fills "Max_Pumping" (drainable water below the groundwater table) when on;
  // after construction and after the sub-steps of every step.
  virtual void ComputeMaxPumping();
  virtual void SetInterceptionFirst(int interception_first);
  // The command-line flags "-dumpmode" and "-closeAfterDump".
  virtual void SetDumpMode(bool dump_mode, bool close_after_dump);
  // Whether the groundwater model is on.
  virtual void SetGroundwaterActive(bool active);
  virtual void SetRoutedBySurfaceRouting(int routed);

  // --- what the other modules receive (null when off) --------------------------------
  virtual double** GetQBb();
  virtual double* GetKelsqd();
  virtual double* GetKelsqi();
  virtual double** GetQg();
  virtual riverflow_table* GetRiverflowTable();
  // The storage content file's name; empty when off (the name is given only
  // in this module's section).
  virtual std::string GetStorageFileName();

  // --- step ------------------------------------------------------------------------
  // One sub-step.
  void RunStep(long hour, long day, long month, long year) override;
  // Applies the coupled partner's groundwater table ("GWTableExtern").
  virtual void ApplyExternalGroundwaterTable(int partner_step_minutes);
  // Temperature pre-SpinUp: needs the heat transfer, else FATAL and 1040.
  virtual void PreSpinUpStep(long hour, long day, long month, long year);
  virtual void FinishPreSpinUp();

  // Its own tracer set-up (not the base's): nothing while the module is off.
  void InitTracers(int& error, int tracer_count, tracer_entry* tracer_table,
                   statistics_registry* registry, int registry_capacity) override;

  bool DumpMode() const { return dump_mode_; }
  bool CloseAfterDump() const { return close_after_dump_; }
  bool GroundwaterActive() const { return groundwater_active_; }

 private:
  bool dump_mode_ = false;
  bool close_after_dump_ = false;
  bool groundwater_active_ = false;
};

}  // namespace tavro
