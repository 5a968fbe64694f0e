// gwflowclass: multi-layer groundwater flow, exchanging water with the soil
// model within the sub-step loop.
//
// Input: the control-file section "[groundwater_flow]" (module header, solver
// settings, layer count, control point, optional Use-Pond-Flag line, eight
// lines of output names and write codes per layer); the soil model's zone
// table; grids "[elevation_model]", "groundwater_distance" (m, negative below
// the surface), "soil_types", "baseflow", "groundwater_recharge" and per layer
// k "aquifer_thickness_k" (m; layer 1 becomes the soil profile depth),
// "gw_k_x_k", "gw_k_y_k" (m/s), "gw_storage_coeff_k", "gw_boundary_fix_h_k"
// (m), "gw_boundary_fix_q_k" (m/s into the aquifer), "gw_kolmation_k" (1/s,
// k < L); optional glacier, frost, pond and surface-storage grids.
// Output, eleven registered grids per layer: heads "gw_head_k" and start
// heads (m), transmissivities (m²/s), specific discharges "gw_flow_x_k",
// "gw_flow_y_k" (m/s), "gw_balance" k (mm per sub-step), leakage (m/s,
// positive upward) and layer tops (m); "baseflow" (m/s, the top layer's
// storage release) every sub-step; the control point file; tracer
// concentrations per layer.
//
// The layer 1 heads start every sub-step from the soil model's water table,
// so the soil drives the top layer and the lower layers follow by leakage.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/linebuf.h"
#include "core/teilmod.h"
#include "lateral/gwflow_sor.h"

namespace tavro {

struct riverflow_table;

// The smallest maxerror_allowed [m]: heads of a few thousand metres are
// held to about 1e-12 m.
inline constexpr double kSmallestHeadChange = 1e-12;

class gwflowclass : public teilmodellklasse {
 public:
  // values carry the soil model's zone data and the sub-step count n.
  gwflowclass(int& error, const shared_run_values& values, statistics_registry* registry,
              int registry_capacity, irrigation_entry* irrigation_table);
  ~gwflowclass() override;

  // Kept only: the groundwater model reads neither.
  virtual void SetRiverflowTable(riverflow_table* table);
  virtual void SetQg(double** qg);

  // Validates "[lake_model]" against the pond settings (called by the
  // constructor last); the computation does not depend on it.
  virtual void InitLakeModel(const char* section);

  // Time-step prologue (the base progress line) and one sub-step.
  void BeginTimeStep(long hour, long day, long month, long year) override;
  void RunStep(long hour, long day, long month, long year) override;
  // Grid outputs by write code and the tracer statistics of the step.
  void EndTimeStep(long hour, long day, long month, long year) override;
  // Tracer statistics lines, then the control point records.
  void FlushBuffers() override;
  void ReleaseModule() override;

  // Tracers carried per layer (gwflow_tracers.cpp).
  void InitTracers(int& error, int tracer_count, tracer_entry* tracer_table,
                   statistics_registry* registry, int registry_capacity) override;
  void ReleaseTracers() override;

  int LayerCount() const { return layer_count_; }
  const gw_layer& Layer(int k) const { return layers_[static_cast<std::size_t>(k)]; }
  riverflow_table* RiverflowTable() const { return riverflow_; }
  // Per-layer state of the last sub-step, for the log line.
  int LastSweeps() const { return sor_steps_; }

 private:
  // One tracer carried in every layer.
  struct layer_tracer {
    double decay_factor = 0;  // per sub-step; 0: stable
    bool evaporating = false;
    std::vector<std::vector<zone_record>> zones;            // per layer, zones 0..n
    std::vector<std::unique_ptr<zonalstatistic>> statistics;  // per layer
    std::vector<std::string> statistic_files;
    std::vector<std::string> grid_files;
    std::vector<grid> concentration;  // per layer
    std::vector<int> indices;
    grid mixing = nullptr;
    int mixing_index = 0;
    // Zone sums of a balance pass, per row (added in row order afterwards).
    std::vector<zone_record> row_sums;
  };

  // Construction steps.
  void ReadSettings();
  void ReadPondFlag();
  void ReadLayerLines();
  void BindInputGrids();
  void SetTopLayerThickness();
  // A fixed head or boundary inflow no aquifer has: FATAL, 22.
  void CheckLayerGrids() const;
  // Ends the set-up (22) at the first computed cell of a head grid read back
  // from file that lies beyond 1e5 m of sea level, naming it.
  void CheckStoredHeads(grid heads, const std::string& file) const;
  void CreateLayerGrids();
  void CreateControlPoint();
  grid NewGrid(double outside);
  grid GridAt(int index) const;
  grid OptionalGrid(const std::string& identifier);
  int Register(grid data, const std::string& file_name, const std::string& identifier,
               int writecode);
  bool IsComputed(int r, int c) const { return mesh_.IsCell(r, c); }
  double StartHead(int r, int c) const;

  // Sub-step steps.
  void ComputeLeakage();
  void InitSubStepHeads(int k);
  void SolveLayers(long hour);
  void ComputeBaseflow(double dt);
  void ComputeBalanceAndTracers(int k, double dt);
  void RecordControlPoint();
  void WritePointBuffer();
  // At the run end: the solves that stopped at maxiter, if any.
  void WarnUnsettledSolves() const;

  // Tracers (gwflow_tracers.cpp).
  void SetUpLayerTracer(int t, const tracer_entry& e, statistics_registry* registry, int capacity);
  void DecayTracers(int k);
  void MixTracers(int k, int r, int c, const cell_exchange& e);
  void CopyBackTracers(int k);
  void FreeLayerTracers(bool release_records);

  // Settings.
  int method_ = 0;
  int maxiter_ = 1;
  double maxerror_ = 0;
  double alpha_ = 1;
  double sor_parameter_ = 1;
  bool adaptive_sor_ = false;
  int layer_count_ = 0;
  int control_row_ = 0;
  int control_col_ = 0;
  std::string control_file_name_;
  int use_pond_flag_ = 0;
  bool pond_active_ = false;
  int lake_flag_ = 0;
  int lake_method_ = 0;

  // Per layer 1..L.
  std::vector<std::string> head_files_, start_files_, flow_x_files_, flow_y_files_,
      balance_files_;
  std::vector<int> head_codes_, flow_x_codes_, flow_y_codes_, balance_codes_;
  std::vector<gw_layer> layers_;
  std::vector<grid> owned_;       // the grids this module made (rows 1..nrows)
  std::vector<int> registered_;   // their grid store records
  // Position in registered_ of each layer's first grid ("gw_head_k").
  std::vector<std::size_t> layer_first_position_;

  // Bound grids.
  grid elevation_ = nullptr;
  grid distance_ = nullptr;
  grid soil_types_ = nullptr;
  grid baseflow_ = nullptr;
  grid recharge_ = nullptr;
  grid ponding_ = nullptr;
  grid surface_storage_ = nullptr;
  grid lake_codes_ = nullptr;
  gw_frost frost_;

  gw_mesh mesh_;
  std::unique_ptr<sor_workspace> work_;

  // Solver counters of the last layer solved.
  int sor_steps_ = 0;
  double last_error_ = 0;
  // Layer solves of the run, those that stopped at maxiter above
  // maxerror_allowed, and the largest change such a solve left [m].
  struct solve_count {
    long long all = 0;
    long long unsettled = 0;
    double largest_left = 0;
  } solves_;
  double relax_sum_ = 0;
  long relax_count_ = 0;

  // Control point buffer: per record the date and six values per layer;
  // point_capacity_ 0: no control point.
  int point_capacity_ = 0;
  line_buffer point_records_;

  riverflow_table* riverflow_ = nullptr;
  double** qg_ = nullptr;

  std::vector<layer_tracer> tracers_;  // 1..n
  int gw_tracer_count_ = 0;
};

}  // namespace tavro
