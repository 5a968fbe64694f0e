// interzeptionsmodellklasse: interception of the water input by the
// vegetation layers of every cell, its evaporation and the throughfall.
//
// Input: the control-file section "[interception_model]": the module header
// (flow control, time step in minutes), then the method, the file names,
// writecodes, statistics files and statcodes of the throughfall, the
// interception evaporation and the interception storage, hmax and the
// readgrid parameter. Grids read: the water input W ("snowcover_outflow",
// else "precipitation", for methods 1 and 2; "precipitation" otherwise, mm
// per step), per layer k = 1..n "landuse"k (land-use table positions),
// "leaf_area_index"k and "vegetation_coverage_degree"k (0..1), per layer
// k = 0..n "pot_transpiration"k and "potential_InterceptionEvap"k (mm per
// step, reduced in place by the evaporation), "GlacierizedCells" or
// "ice_firn" (glacier share of the cell, 0..1) when present, and per tracer
// its input concentration "concflux_tracer_<i>_<module>".
// Output per layer j = 0..n (0: the cell's totals): "interception_storage"j
// (mm), "interception_evaporation"j and "throughfall"j (mm per step), with
// three statistics tables per layer; "throughfall0" is the water input of
// the next model. Single-layer runs also carry the tracers through the
// storage.
//
// The method code decides the order of interception and snow in a step:
// above 10 interception runs first and takes "precipitation" as its input.
// A module that is off reads nothing beyond its header, makes nothing, and
// its method code is 0.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/gridset.h"
#include "core/teilmod.h"
#include "core/waterbal.h"
#include "core/zonestat.h"
#include "snow/interzep_kernels.h"

namespace tavro {

// The three outputs of every layer, in the order the section names them.
enum interception_output : int {
  kThroughfallOutput,
  kEvaporationOutput,
  kStorageOutput,
  kInterceptionOutputs
};

// The section after the module header.
struct interception_section {
  int method = 0;
  std::string grid_file[kInterceptionOutputs];
  int writecode[kInterceptionOutputs] = {0, 0, 0};
  std::string statistics_file[kInterceptionOutputs];
  int statcode[kInterceptionOutputs] = {0, 0, 0};
  double hmax = 0;   // mm per unit of leaf area index
  int readgrid = 0;  // 1: start from the storage grids
};

class interzeptionsmodellklasse : public teilmodellklasse {
 public:
  interzeptionsmodellklasse(int& error, const shared_run_values& values,
                            statistics_registry* registry, int registry_capacity);

  // Statistics lines of every layer's tables, then those of the tracers.
  void FlushBuffers() override;
  // The interception method code when on, else 0.
  virtual int GetInterceptionMethod();

  // Off: nothing (error 0). On: the base set-up, then per tracer its input
  // concentration grid; errors go into error (other exceptions: 103).
  void InitTracers(int& error, int tracer_count, tracer_entry* tracer_table,
                   statistics_registry* registry, int registry_capacity) override;
  void ReleaseTracers() override;
  void RunStep(long hour, long day, long month, long year) override;
  // Adds the step to the leaves' water balance, once the step's grids are final.
  void EndTimeStep(long hour, long day, long month, long year) override;
  void ReleaseModule() override;

  // --- read access (tests, the application) ------------------------------------
  const interception_section& Section() const { return section_; }
  int LayerCount() const { return layers_; }
  // Layer j's grids (j = 0..LayerCount()); null while off.
  grid Storage(int j) const { return storage_[static_cast<std::size_t>(j)]; }
  grid Evaporation(int j) const { return evaporation_[static_cast<std::size_t>(j)]; }
  grid Throughfall(int j) const { return throughfall_[static_cast<std::size_t>(j)]; }
  // The statistics table of output o and layer j.
  const zonalstatistic& Table(int output, int j) const {
    return *tables_[static_cast<std::size_t>(output)][static_cast<std::size_t>(j)];
  }
  // In: W (where the cell is not the glacier's), out: evaporation and
  // throughfall of layer 0, storage: layer 0; null while off.
  const water_balance* Balance() const { return balance_.get(); }

 private:
  void ReadSection();
  void BindInputs();
  void MakeGrids();
  // The bounds of the stored storages: what the land-use table's largest
  // capacity holds.
  void RestoreWithinCapacity();
  void MakeTables(statistics_registry* registry, int registry_capacity);

  void InterceptCells();
  void AddStatisticsAndClearGlacierCells();
  void WriteOutputs();
  void AddBalanceStep();

  void InterceptMultiLayerCell(int r, int c);
  void InterceptSingleLayerCell(int r, int c);
  void CarryTracers(int r, int c, double stored_before, double entering, const canopy_fill& f);
  // Glacier share e of a cell, 0..1 (0 without glacier grid).
  double GlacierShare(int r, int c) const;
  bool IsComputedCell(int r, int c) const;
  double WaterInput(int r, int c) const;
  double Cover(int k, int r, int c) const;
  double LeafArea(int k, int r, int c) const;
  // Land-use table position of layer k at the cell, 0 when it has none.
  int LanduseAt(int k, int r, int c) const;
  void FreeAll();

  interception_section section_;
  interception_limit limit_ = interception_limit::kNone;
  int layers_ = 1;  // n
  int landuse_count_ = 0;

  // The declared grids: per layer j = 0..n storage, evaporation, throughfall.
  std::vector<std::string> identifiers_;
  std::vector<grid_declaration> declarations_;
  std::unique_ptr<grid_set> grids_;
  std::vector<grid> storage_, evaporation_, throughfall_;  // 0..n

  // Bound input grids: landuse, leaf area and cover 1..n (element 0 unused),
  // potential transpiration and interception evaporation 0..n.
  std::vector<grid> landuse_, leaf_area_, cover_, pot_transpiration_, pot_interception_;
  grid input_ = nullptr;    // W
  grid glacier_ = nullptr;  // none: no glacier share
  grid regions_ = nullptr;  // "MPIRegions"

  // tables_[output][j] with their own copies of the zone table.
  std::vector<std::unique_ptr<zonalstatistic>> tables_[kInterceptionOutputs];
  std::vector<std::vector<zone_record>> table_zones_;
  std::vector<zonalstatistic*> active_tables_;  // every active table of every layer

  tracer_entry* tracer_entries_ = nullptr;  // the application's table, 1..tracer count
  std::vector<grid> tracer_input_;          // 1..tracer count
  std::unique_ptr<water_balance> balance_;
};

}  // namespace tavro
