// surfaceroutingclass: overland flow over the cell network to the subbasin
// outlets in sub-steps, and the runoff of every subbasin through flow-time
// zones and linear storages, in place of the soil model's runoff.
//
// Input: the control-file section "[SurfaceRoutingModel]", beginning with the
// module header (flow control, time step in minutes); the grids "directflow"
// (the soil model's direct runoff, mm per sub-step), "interflow" (mm per
// sub-step), "SurfStorSiltingUp" (mm), the elevation model (m), "landuse<k>"
// and "vegetation_coverage_degree<k>" of every land-use layer, "soil_types",
// "river_depth" and "river_width" (m; both above 0: a river cell),
// "river_links", optionally "flow_times" (zone numbers) and "RelCellArea";
// from the soil model the baseflow arrays QBb[tracer][subbasin], the glacier
// runoff arrays (filled by the snow model) and the storage constants kelsqd
// and kelsqi per subbasin (minutes); optionally "ice_firn", the static
// glaciers (a cell's glacier share g, clamped to 0..1).
// Output when on: "directflow" holds, on river cells, the water delivered
// to the river in the sub-step; "SurfStorSiltingUp" the water left on the
// other cells; the stacks SurfaceRoutingVelocity (m/s), SurfaceRoutingFluxes
// (m3/s) and SurfaceRoutingWeights (shares), the grids
// SurfaceRoutingTotalInput (m), Plancurvature (1/m), SurfaceRoutingQIn and
// SurfaceRoutingQOut (mm per sub-time step), CriticalShearStress (N/m2);
// the runoff arrays Qg[tracer][subbasin] (mm per step) for discharge
// routing, five statistics tables and the sections "[SurfaceRoutingModel]"
// and "[surface_routing_cells]" of the storage content file
// (surfrout_storage.cpp).
//
// Cell kernels: surfrout_cell.h; flow-time zones and runoff arrays:
// surfrout_zones.cpp. Tracers (T of them) travel with the water: the soil
// model's "_CONC_QD_<t>_" concentration comes in with the direct runoff and
// leaves as the tracer mass (river cells) and concentration of the
// delivered water; what stays on a cell goes with its concentration into the
// silting-up tracer store "concstor_tracer_<t>_SiltingUpModel". A module
// that is off exists, its operations do nothing, its Qg is null and it
// writes no storage section.
#pragma once

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "core/gridset.h"
#include "core/storefile.h"
#include "core/teilmod.h"
#include "core/waterbal.h"
#include "lateral/surfrout_cell.h"
#include "soil/unsatzon_zones.h"

namespace tavro {

struct landuse_entry;
struct vegetation_fault;

// One flow-time zone of a subbasin: flow_time_zone of soil/unsatzon_zones.h,
// the record the soil model's queues use too.

// Error codes of surface routing.
inline constexpr int kErrSurfaceRoutingGlacier = 2;
inline constexpr int kErrFlowTimeZones = 6;
inline constexpr int kErrSurfaceRoutingMethod = 10;
// The model's zone grid and "zonegrid_soilmodel" rank different codes.
inline constexpr int kErrSurfaceRoutingZones = 10;
inline constexpr int kErrQgMissing = 57;
inline constexpr int kErrFirstZoneEmpty = 61;
inline constexpr int kErrStorageSectionWrite = 64;
inline constexpr int kErrZoneTableMemory = 81;

// Statistics tables.
enum surfrout_table : int { kTableQDSR, kTableQISR, kTableQBSR, kTableQGSR, kTableSurfaceStorage, kSurfroutTables };

// The values of "[SurfaceRoutingModel]" after the module header.
struct surfrout_section {
  int method = 0;
  std::array<std::string, kSurfroutTables> statistics_file;
  std::array<int, kSurfroutTables> statcode{};
  std::string velocity_file;
  int velocity_writecode = 0;
  std::string fluxes_file;
  int fluxes_writecode = 0;
  double wake_tolerance = 0;  // m
  int wake_steps = 0;
  double velocity_tolerance = 0;  // m/s
  int velocity_steps = 0;
  double min_sub_step = 0;  // s, after fitting into the sub-step
  double max_sub_step = 0;
  double min_crop_depth = 0;  // m
  double concentration = 0;
  int readgrid = 0;
  std::string storage_file;  // with "_" and the process number
};

// Grid rows of the module, in registration order.
enum surfrout_grid_row : int {
  kSrVelocity,
  kSrFluxes,
  kSrWeights,
  kSrTotalInput,
  kSrPlanCurvature,
  kSrQIn,
  kSrQOut,
  kSrCriticalShear,
  kSrStepIn,
  kSrStepOut,
  kSrStepLateralIn,
  kSrStepLateralOut,
  kSrGridRows
};
extern const std::array<grid_declaration, kSrGridRows> kSurfroutGridTable;

// The first code where two zone tables (entries 1..n and 1..m) differ, the
// code of the longer table where one ends first; -1 when they are the same.
double FirstDifferentZoneCode(const zone_record* a, int n, const zone_record* b, int m);

class surfaceroutingclass : public teilmodellklasse {
 public:
  // values.sub_steps is the sub-step count n.
  surfaceroutingclass(int& error, const shared_run_values& values,
                      statistics_registry* registry, int registry_capacity);
  ~surfaceroutingclass() override;

  virtual void SetQBb(double** qbb);
  // The glacier runoff per subbasin (mm per step), added to Qg.
  virtual void SetGlacierRunoff(double** glacier_runoff);
  virtual void SetKelsqd(double* kelsqd);
  virtual void SetKelsqi(double* kelsqi);
  // What its stored runoff storages can hold per subbasin 1..n, from the
  // soil model, whose subbasins, soils and storage constants they share;
  // without them only values below 0 are refused.
  void SetStoredRunoffBounds(std::vector<stored_runoff_bounds> bounds) {
    stored_runoff_bounds_ = std::move(bounds);
  }
  // The runoff arrays when on (57 when they do not exist yet), else null.
  virtual double** GetQg();
  // The most water a cell can hold (mm), with where that bound comes from:
  // all the water the surface gathers, on one cell.
  double MostWaterOnACell(std::string& basis) const;

  // Nothing when off. On: the base tracer set-up, the flow-time zones, the
  // tracer grids shared with the soil and silting-up models, the runoff
  // arrays and the water balance's start.
  void InitTracers(int& error, int tracer_count, tracer_entry* tracer_table,
                   statistics_registry* registry, int registry_capacity) override;
  void ReleaseTracers() override;
  void BeginTimeStep(long hour, long day, long month, long year) override;
  // One sub-step of overland flow.
  void RunStep(long hour, long day, long month, long year) override;
  void EndTimeStep(long hour, long day, long month, long year) override;
  void ReadStorageSection(const std::string& storage_file_name, int readgrid) override;
  void WriteStorageSection(std::FILE* storage_file) override;
  void FlushBuffers() override;
  void ReleaseModule() override;

  // --- read access (tests, wiring) ----------------------------------------------
  const surfrout_section& Config() const { return config_; }
  int LanduseLayers() const { return layers_; }
  // The current sub-time step L (s) and the passes of the last RunStep.
  double SubStepLength() const { return sub_step_length_; }
  int LastPassCount() const { return last_passes_; }
  stack Velocity() const { return grids_ ? grids_->Stack(kSrVelocity) : nullptr; }
  stack Fluxes() const { return grids_ ? grids_->Stack(kSrFluxes) : nullptr; }
  stack Weights() const { return grids_ ? grids_->Stack(kSrWeights) : nullptr; }
  grid TotalInput() const { return total_input_; }
  grid PlanCurvatureGrid() const { return plan_curvature_; }
  grid QIn() const { return q_in_; }
  grid QOut() const { return q_out_; }
  double MaxZeit(int s) const { return zones_.maxzeit[static_cast<std::size_t>(s)]; }
  // Zone table of direct runoff (qi false) or interflow, water (t = 0).
  const std::vector<flow_time_zone>& Zones(bool interflow, int s) const {
    return (interflow ? zones_.zoneFZT_QI : zones_.zoneFZT_QD)[0][static_cast<std::size_t>(s)];
  }
  double QD(int s) const { return qd_[0][static_cast<std::size_t>(s)]; }
  double QDd(int s) const { return qdd_[0][static_cast<std::size_t>(s)]; }
  double QI(int s) const { return qi_[0][static_cast<std::size_t>(s)]; }
  double QIi(int s) const { return qii_[0][static_cast<std::size_t>(s)]; }
  // Tracer t (0: water) of the runoff arrays.
  double QDd(int t, int s) const { return qdd_[static_cast<std::size_t>(t)][static_cast<std::size_t>(s)]; }
  double QIi(int t, int s) const { return qii_[static_cast<std::size_t>(t)][static_cast<std::size_t>(s)]; }
  // Set while every silting-up tracer store was found in the grid store.
  bool SiltingUpTracerStoresFound() const { return silt_flag_; }
  grid SiltingUpTracerStore(int t) const { return silt_[static_cast<std::size_t>(t)]; }
  const zonalstatistic* Statistic(int which) const {
    return tables_[static_cast<std::size_t>(which)].get();
  }
  // The cells whose land-use layers are all nodata (cultivation "other").
  long CellsWithoutLanduse() const { return cells_without_landuse_; }
  const water_balance* Balance() const { return balance_.get(); }
  // Closure of the last sub-step over the cells (mm summed over cells
  // weighted by RelCellArea): the runoff taken, what reached the rivers,
  // what stayed on the cells.
  struct sub_step_sums {
    double taken = 0;
    double delivered = 0;
    double left = 0;
  };
  const sub_step_sums& LastSubStepSums() const { return last_sums_; }

 private:
  // Construction (surfrout.cpp).
  void ReadSection(statistics_registry* registry, int registry_capacity);
  void BindInputs();
  void MakeGrids();
  void ComputePlanCurvature();
  void MakeStatistics(statistics_registry* registry, int registry_capacity);
  void FreeOwnData();
  bool IsActive(int r, int c) const;
  // Glacier share g of a cell, 0..1 (0 without "ice_firn").
  double GlacierShare(int r, int c) const {
    return glacier_ ? std::clamp(glacier_[r][c], 0.0, 1.0) : 0.0;
  }

  // Sub-step (surfrout.cpp).
  void TakeDirectRunoff();
  void RouteSubTimeSteps();
  void ComputeCellFluxes(int r, int pass, int full_update_pass, int day_of_year);
  double MaxStableSubStep();
  void LimitOutflowToWater();
  void ApplySubStep(int r);
  void ThrowVegetationFault();
  cell_neighbourhood Neighbourhood(int r, int c) const;
  resistance_parameters Resistance(int r, int c, int day_of_year, vegetation_fault& fault) const;

  // The cell section of the storage content file (surfrout_storage.cpp).
  storage_cells ActiveCells() const;
  void ReadCellSection(const std::string& path);

  // Flow-time zones and runoff (surfrout_zones.cpp).
  void InitFlowTimeZones();
  void BookZones();
  void AllocateRunoffArrays();
  void BindTracerGrids();
  void FreeTracerGrids();
  void EndTracerStep(int s, double old_qdd, double old_qii, double e_d, double e_i);
  static std::vector<std::vector<double>> RunoffArray(int tracers, int n);

  surfrout_section config_;
  surfrout_controls controls_;
  int layers_ = 1;
  double dt_sub_ = 0;  // s
  double sub_step_length_ = 0;
  int last_passes_ = 0;

  // Bound grids.
  grid elevation_ = nullptr;
  std::vector<grid> landuse_;   // 1..L
  std::vector<grid> coverage_;  // 1..L
  grid soil_types_ = nullptr;
  grid surface_storage_ = nullptr;  // "SurfStorSiltingUp", mm
  // With silting-up on, the soil model takes its runoff from
  // "DirectRunoffSiltingUp", not the water left here: within a time step that
  // water stays on the cell and the next sub-step's direct runoff joins it.
  bool silting_up_runoff_ = false;
  bool silting_up_known_ = false;
  int sub_step_of_step_ = 0;  // 1..S within the current time step
  grid directflow_ = nullptr;
  grid interflow_ = nullptr;
  grid river_depth_ = nullptr;
  grid river_width_ = nullptr;
  grid river_links_ = nullptr;
  grid flow_times_ = nullptr;
  grid regions_ = nullptr;  // "MPIRegions"
  // "ice_firn": the soil model computes a cell's soil share 1 - g only, and
  // its runoff and interflow are depths over that share.
  grid glacier_ = nullptr;
  std::string flow_times_file_;

  // Own grids.
  std::unique_ptr<grid_set> grids_;
  grid total_input_ = nullptr;
  grid plan_curvature_ = nullptr;
  grid q_in_ = nullptr;
  grid q_out_ = nullptr;
  grid critical_shear_ = nullptr;
  // The per-cell water balance of a time step, summed over its sub-steps.
  grid step_in_ = nullptr;
  grid step_out_ = nullptr;
  grid step_lateral_in_ = nullptr;
  grid step_lateral_out_ = nullptr;
  std::unique_ptr<water_balance> balance_;
  sub_step_sums last_sums_;

  // Runoff: [tracer][subbasin 0..n].
  double** qbb_ = nullptr;
  double** glacier_runoff_ = nullptr;
  double* kelsqd_ = nullptr;
  double* kelsqi_ = nullptr;
  std::vector<std::vector<double>> qd_, qdd_, qi_, qii_, qg_;
  std::vector<double*> qg_pointers_;
  flow_time_zones zones_;  // maxzeit 1..n, queues [tracer][subbasin][zone 0..maxzeit]
  std::vector<stored_runoff_bounds> stored_runoff_bounds_;

  std::array<std::vector<zone_record>, kSurfroutTables> statistics_zones_;
  std::array<std::unique_ptr<zonalstatistic>, kSurfroutTables> tables_;

  // Tracers 1..T: the soil model's concentrations, the silting-up stores
  // (store index when this module made it, else -1), a copy of the module's
  // own stores taken before every second pass.
  tracer_entry* tracer_entries_ = nullptr;
  bool silt_flag_ = false;
  std::vector<grid> conc_qd_, conc_qi_, silt_, store_copy_;
  std::vector<int> silt_index_;

  long cells_without_landuse_ = 0;
  std::vector<vegetation_fault> row_faults_;  // per row, of the last pass 1
  std::vector<double> row_taken_;             // per row, runoff taken in the sub-step
  std::vector<double> row_stable_;            // per row, the longest stable sub-time step
};

}  // namespace tavro
