// cSuperposition: one superposition block of RegionalSuperposition — a
// mixture of several input grids of one quantity, each region of the
// catchment with its own weights, blended across region borders over up to
// three region layers.
//
// Inputs: the block text of the control-file section (name, "{", the
// entity statements "entityinputgrid", "regions", "weights", then
// "outputgrid", "writecode", "outputtable", "statcode", "}"), the input grids
// named by the entities, the region layers "regression_regions",
// "regression_regions2", "regression_regions3" and their weights
// "regression_weights1".."3" (dimensionless, made by the settings object).
// Output: one grid under the block name in the grid store (unit of the
// inputs), written by its write code, and its statistics table per zone.
//
// A cell's value is  sum over layers L of  w_L(cell) * sum over entities e of
// weight_e(rank of the region code of layer L) * input_e(cell).
// Layer 1 holds the cell's own region; layers 2 and 3 count only where their
// code is above 0. Input values are combined as they are, the nodata value
// included: the cells where an input holds it are counted and reported.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/memhandl.h"
#include "core/modelobj.h"
#include "core/zonerec.h"
#include "core/zonestat.h"

namespace tavro {

class RegionalSuperposition;

// --- kernels ---------------------------------------------------------------------

// Rank (1-based) of a region code in the region rank table (codes
// 0..largest_code), 0 when no region has the code: a code below 0 or above
// largest_code, or no table at all.
inline int RegionRank(const int* rank_table, int largest_code, int code) {
  return rank_table && code >= 0 && code <= largest_code ? rank_table[code] : 0;
}

// Region code of a region layer cell: its value truncated toward zero; a
// value that is no number or lies beyond the int range gives -1, which no
// region has.
inline int RegionLayerCode(double value) {
  return value > -2147483648.0 && value < 2147483648.0 ? static_cast<int>(value) : -1;
}

// sum over e < count of weights[e] * inputs[e][r][c]: the mixture of the
// entities' input values at one cell with the weights of one region.
inline double MixEntities(const grid* inputs, const double* weights, int count, int r, int c) {
  double sum = 0;
  for (int e = 0; e < count; ++e) sum += weights[e] * inputs[e][r][c];
  return sum;
}

// Splits a list value ("3 7", "0.6,0.3") at newline, return, tab, blank, ";"
// and ",".
std::vector<std::string> SplitListValue(std::string_view value);

// The statements of a block as written, before any check against regions
// or grids. Offsets count from the block text's start.
struct superposition_entity {
  std::string input_name;
  grid input = nullptr;              // found in the grid store
  std::vector<int> region_codes;     // as listed
  std::vector<double> weights;       // one per region, in rank order (index 0 = rank 1)
  std::size_t begin = 0;             // offset of the "entityinputgrid" statement
  std::size_t end = 0;               // offset behind the ";" of its weights
};

// --- one block --------------------------------------------------------------------

class cSuperposition {
 public:
  // Parses the block text (offset: its byte offset in the control file, for
  // line numbers), finds the input grids, checks regions and weights, makes
  // the output grid and its statistics table. A failure logs its FATAL
  // entries and throws the error code (17, 33, 134, 135, 12, or the
  // statistics table's); what was built is released first.
  cSuperposition(RegionalSuperposition& owner, const std::string& block_text, long offset);
  virtual ~cSuperposition();

  cSuperposition(const cSuperposition&) = delete;
  cSuperposition& operator=(const cSuperposition&) = delete;

  virtual void WriteOutputs();
  virtual void FlushBuffers();
  // Stores the date, begins the statistics step and computes the output
  // grid. A computed cell whose region layer holds a code without a region
  // ends the run: FATAL naming cell, layer and code, code 134.
  virtual void Compute(long hour, long day, long month, long year);
  virtual void Release();

  // --- read access ---------------------------------------------------------------------
  const std::string& BlockName() const { return name_; }
  const std::vector<superposition_entity>& Entities() const { return entities_; }
  grid OutputGrid() const { return output_; }
  int OutputIndex() const { return output_index_; }
  int WriteCode() const { return writecode_; }
  int StatCode() const { return statcode_; }
  const std::string& OutputFileName() const { return output_file_; }
  const std::string& StatisticsFileName() const { return statistics_file_; }
  int LayerCount() const { return layers_; }
  // Cells of the last Compute where an input grid held the nodata value.
  long NodataInputCells() const { return nodata_cells_; }

 private:
  // A cell whose region layer code has no region (per row: the first one).
  struct cell_fault {
    int column = 0;  // 0: none
    int layer = 0;
    double value = 0;
  };

  void Parse(const std::string& text, long offset);
  // The region list of e against the region table, then its weight count:
  // 0, or the error code with the message.
  int CheckEntityLists(const superposition_entity& e, std::string& message) const;
  // The weights of every region over the entities sum to 1: 0, or 135 with
  // the message.
  int CheckWeightSums(std::string& message) const;
  void WarnAboutUnknownStatements(std::string_view body, std::size_t body_offset, long offset);
  void FindInputGrids();
  void BindLayers();
  void MakeOutputGrid();
  void MakeStatistics();
  bool IsOwnCell(int r, int c) const;
  // FATAL "<section>, block <name>: what", then throws code.
  [[noreturn]] void Refuse(const std::string& what, int code);

  RegionalSuperposition& owner_;
  diagnostics_log* diag_ = nullptr;
  std::string module_name_;
  model_date date_;

  // Grid measures and references of the module.
  int ncols_ = 0;
  int nrows_ = 0;
  int first_row_ = 0;
  int last_row_ = 0;
  double nodata_ = 0;
  const column_range* ranges_ = nullptr;
  const int* zone_code_index_ = nullptr;
  grid zone_grid_ = nullptr;
  grid mpi_regions_ = nullptr;
  grid mpi_helper_ = nullptr;
  int process_number_ = 0;

  // Regions: count, rank table (not owned) and the layers in use.
  int region_count_ = 0;
  const int* rank_table_ = nullptr;
  int largest_region_code_ = 0;
  int layers_ = 1;
  grid region_layers_[3] = {nullptr, nullptr, nullptr};
  grid layer_weights_[3] = {nullptr, nullptr, nullptr};

  std::string name_;
  std::vector<superposition_entity> entities_;
  std::vector<grid> inputs_;                // entity input grids, in entity order
  std::vector<double> weights_by_rank_;     // (rank * entities + e), rank 1..region count

  grid output_ = nullptr;
  int output_index_ = 0;
  int writecode_ = 0;
  int statcode_ = 0;
  std::string output_file_;
  std::string statistics_file_;
  std::vector<zone_record> zones_;  // the module's zone table, sums zeroed
  std::unique_ptr<zonalstatistic> statistics_;

  // Per own row, filled by Compute's row loop and read after it.
  std::vector<long> row_nodata_cells_;
  std::vector<cell_fault> row_faults_;
  long nodata_cells_ = 0;
};

}  // namespace tavro
