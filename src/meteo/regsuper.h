// RegionalSuperposition: combines several grids of one quantity (typically
// the result grids of several input variables) into one grid per
// superposition block, each region of the catchment taking its own mixture
// and neighbouring regions blending over the region weight grids
// (cSuperposition, meteo/superposition.h, does one block).
//
// Input: the control-file section "[RegionalSuperposition]": the module
// header (flow control, time step in minutes), a line
// "NumberOfEntities = n;" and n blocks, each from its name and "{" through
// the first line holding "}":
//   precip_mix {
//     entityinputgrid = precipitation; regions = 1 2; weights = 0.6 0.3;
//     entityinputgrid = precip_radar;  regions = 1 2; weights = 0.4 0.7;
//     outputgrid = pmix.asc; writecode = 1; outputtable = pmix.stat; statcode = 2001;
//   }
// A statement is "keyword = value;" (the blank before "=" may be left out);
// region codes are listed once each in ascending order, one weight per
// region in the same order, and the weights of one region sum to 1 over the
// entities. The region codes are those of "regression_regions" (the settings
// object's region table, handed to the constructor).
// Outputs when on: one grid per block in the grid store under the block
// name, written by its write code, with its statistics table.
//
// The module is called after every input variable has been interpolated;
// a module that is off holds no blocks and does nothing.
#pragma once

#include <memory>
#include <vector>

#include "core/teilmod.h"
#include "meteo/superposition.h"

namespace tavro {

// Code of a section whose line after the module header lacks
// "NumberOfEntities".
inline constexpr int kErrNoNumberOfEntities = 133;
// A region list of a superposition entity is wrong (count, order, a code
// without region), or a computed cell's region layer holds a code without
// region.
inline constexpr int kErrSuperpositionRegions = 134;
// A weight list of a superposition entity has the wrong count, or the
// weights of a region do not sum to 1 within kWeightSumTolerance.
inline constexpr int kErrSuperpositionWeights = 135;
inline constexpr double kWeightSumTolerance = 1e-4;

class RegionalSuperposition : public teilmodellklasse {
 public:
  // Reads the section named values.section_name ("RegionalSuperposition");
  // any failure goes into error. region_count, region_rank_table (rank
  // 1..region_count of each code 0..largest_region_code, 0 for codes without
  // region; not copied, may be null) describe the region grid
  // "regression_regions".
  RegionalSuperposition(int& error, const shared_run_values& values,
                        statistics_registry* registry, int registry_capacity, int region_count,
                        const int* region_rank_table, int largest_region_code);
  ~RegionalSuperposition() override;

  // Combines the block grids of the step (after every input variable is
  // interpolated).
  void RunStep(long hour, long day, long month, long year) override;
  // Writes the block grids by their write codes and their statistics.
  virtual void WriteOutputs();
  void FlushBuffers() override;
  void ReleaseModule() override;

  // --- what the blocks take from their module ------------------------------------
  const std::vector<std::unique_ptr<cSuperposition>>& Blocks() const { return blocks_; }
  statistics_registry* Registry() const { return registry_; }
  int RegistryCapacity() const { return registry_capacity_; }
  int RegionCount() const { return region_count_; }
  const int* RegionRankTable() const { return rank_table_; }
  int LargestRegionCode() const { return largest_region_code_; }
  int OutputListCount() const { return output_list_count_; }
  const int* OutputListCodes() const { return output_list_codes_; }

 private:
  void ReadBlocks();
  void ReleaseBlocks();

  statistics_registry* registry_ = nullptr;
  int registry_capacity_ = 0;
  const int* rank_table_ = nullptr;  // the settings object's
  std::vector<std::unique_ptr<cSuperposition>> blocks_;
};

}  // namespace tavro
