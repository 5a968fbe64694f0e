// irrigationclass: irrigation of the cells that carry an irrigation rule —
// how much water each gets per step, taken from groundwater or from the
// rivers (limited by what the routing model says they can give), added to
// the grid "precipitation".
//
// Input: the control-file section "[irrigation]", beginning with the module
// header (flow control, time step in minutes); the irrigation table; the
// soil model's zone table; from the soil model the riverflow table and Qg,
// from the routing model the river water available for irrigation
// (maxirrig, maxirrigFromReservoirs: [tracer][subbasin], mm), the routing
// targets and the subbasin area factors (abfrel). Output when on: the
// per-subbasin river-water demand (zone entries, mm) for the routing model.
//
// This build holds the module switched off only: a section that switches it
// on ends the set-up with 990 ("not part of this build"). A module that is
// off exists, its operations do nothing and its demand is null.
#pragma once

#include <vector>

#include "core/teilmod.h"
#include "core/zonerec.h"

namespace tavro {

struct riverflow_table;

// Code of irrigation set up without the routing model's arrays.
inline constexpr int kIrrigationNeedsRouting = 60;

class irrigationclass : public teilmodellklasse {
 public:
  // values carry the soil model's zone table and code index.
  irrigationclass(int& error, const shared_run_values& values, statistics_registry* registry,
                  int registry_capacity, irrigation_entry* irrigation_table);

  // The per-subbasin river-water demand accumulators when on, else null.
  virtual zone_record* GetSurfaceWaterDemand();
  virtual void SetRiverflowTable(riverflow_table* table);
  virtual void SetQg(double** qg);
  // Binds the soil model's tracer stores, when on and with tracers.
  virtual void LinkSoilTracerStores();
  // The routing model's arrays. A module that is on needs every one of them:
  // a null array is FATAL (60), routing must be modelled too.
  virtual void SetMaxIrrig(double** max_irrig, double** max_irrig_from_reservoirs);
  virtual void SetRoutingTarget(int** routing_target);
  virtual void SetAbfrel(double** abfrel);

  // Off or in response-unit mode: nothing, so that no never-written
  // "concflux_tracer_<i>_irrigation" grid hides the rain's tracer from the
  // modules after it. On: the base set-up, then per tracer the input
  // concentration grid "concflux_tracer_<i>_input" (required).
  void InitTracers(int& error, int tracer_count, tracer_entry* tracer_table,
                   statistics_registry* registry, int registry_capacity) override;
  void RunStep(long hour, long day, long month, long year) override;
  void ReleaseModule() override;

 private:
  riverflow_table* riverflow_ = nullptr;  // not owned
  double** qg_ = nullptr;
  double** max_irrig_ = nullptr;
  double** max_irrig_from_reservoirs_ = nullptr;
  int** routing_target_ = nullptr;
  double** abfrel_ = nullptr;
  std::vector<grid> tracer_input_;  // 1..tracers, "concflux_tracer_<i>_input"
};

}  // namespace tavro
