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
// per-subbasin river-water demand (zone entries, mm) for the routing model;
// "irrigation_amounts" [mm per step], added to "precipitation"; two
// statistics tables (water from groundwater, from surface water).
//
// Every step each cell with a rule gets its amount: a calendar amount per
// day (methods 1, 2), or, when the root zone is drier than its rule allows
// (method 3: "SB_1_grid" below "SBLOW_grid"; method 4: "ETR2ETP" below the
// rule's ratio), the water that fills the root zone up to "SBHIGH_grid"
// within a day. Groundwater (origin 1) gives at most "Max_Pumping"; river
// water (origin 2) is shared out of the routing model's availability per
// subbasin, subbasins withdrawing in ascending index order, each lowering
// its own channel and every channel downstream; under a shortage the river
// amounts of a subbasin are cut to what it received.
//
// A module that is off, or in response-unit mode (every SpinUp run), does
// nothing and its demand is null.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/teilmod.h"
#include "core/zonerec.h"
#include "core/zonestat.h"
#include "settings/irrigtab.h"

namespace tavro {

struct riverflow_table;

// Code of irrigation set up without the routing model's arrays.
inline constexpr int kIrrigationNeedsRouting = 60;

class irrigationclass : public teilmodellklasse {
 public:
  // values carry the soil model's zone table and code index.
  irrigationclass(int& error, const shared_run_values& values, statistics_registry* registry,
                  int registry_capacity, irrigation_entry* irrigation_table);
  // Frees the work grids ReleaseModule has not freed (a constructor that
  // failed after making them, or an object never released).
  ~irrigationclass() override;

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
  // The most the rules apply to a cell in a step, mm (0 when off or
  // without such a rule), those of river water only or all, with the text
  // that says where it comes from: a subbasin's demand on its river, a mean
  // of its cells' amounts, never exceeds the river rules' most.
  double MostWaterOfAStep(bool river_only, std::string& basis) const;
  // The grid the water goes to ("precipitation"), null when off.
  grid WaterInputGrid() const { return precipitation_; }

  // Off or in response-unit mode: nothing, so that no never-written
  // "concflux_tracer_<i>_irrigation" grid hides the rain's tracer from the
  // modules after it. On: the base set-up, then per tracer the input
  // concentration grid "concflux_tracer_<i>_input" (required).
  void InitTracers(int& error, int tracer_count, tracer_entry* tracer_table,
                   statistics_registry* registry, int registry_capacity) override;
  void RunStep(long hour, long day, long month, long year) override;
  void FlushBuffers() override;
  void ReleaseModule() override;
  void ReleaseTracers() override;

 private:
  void ReadSection();
  void BindGrids();
  void FreeWorkGrids();
  void MakeTables(statistics_registry* registry, int registry_capacity);
  // The rule pass: amounts per cell, split by origin into the work grids.
  void ApplyRules(int month, int day);
  // Sums a work grid into zone entries as a statistics table does.
  void SumDemand(grid values, std::vector<zone_record>& zones) const;
  // River water: reservoir supply, withdrawals, supply factors, shortage.
  void ShareRiverWater();
  void LowerChannel(int subbasin, double volume_1000m3);
  void AddToInput();

  irrigation_entry* table_ = nullptr;  // entries 0..count, not owned
  int rule_count_ = 0;
  std::string groundwater_file_;
  int groundwater_statcode_ = 0;
  std::string surface_file_;
  int surface_statcode_ = 0;
  grid regions_ = nullptr;
  grid precipitation_ = nullptr;
  grid codes_ = nullptr;
  grid max_pumping_ = nullptr;
  grid amounts_ = nullptr;
  grid sb1_ = nullptr;
  grid sblow_ = nullptr;
  grid sbhigh_ = nullptr;
  grid etr2etp_ = nullptr;
  grid root_depth_ = nullptr;
  grid from_groundwater_ = nullptr;  // work grids [mm]; nodata: no entry
  grid from_river_ = nullptr;
  std::vector<zone_record> groundwater_zones_;
  std::vector<zone_record> surface_zones_;
  std::vector<zone_record> demand_;  // the river-water demand routing reads
  std::unique_ptr<zonalstatistic> groundwater_table_;
  std::unique_ptr<zonalstatistic> surface_table_;
  std::vector<double> supply_;       // o_i, reservoir supply [mm]
  std::vector<double> withdrawal_;   // D_i [mm]
  std::vector<double> factor_;       // f_i
  std::vector<grid> soil_tracer_;    // 1..tracers, groundwater-layer concentrations
  riverflow_table* riverflow_ = nullptr;  // not owned
  double** qg_ = nullptr;
  double** max_irrig_ = nullptr;
  double** max_irrig_from_reservoirs_ = nullptr;
  int** routing_target_ = nullptr;
  double** abfrel_ = nullptr;
  std::vector<grid> tracer_input_;  // 1..tracers, "concflux_tracer_<i>_input"
};

}  // namespace tavro
