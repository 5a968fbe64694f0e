// siltingupclass: silting-up (crusting) of the soil surface, which limits
// infiltration after a soil tillage (optionally by user expressions).
//
// Input: the control-file section "[SiltingUpModel]": the module header
// (flow control, time step in minutes), an optional method line (1, 2 or
// 3), the SDISP and QDSU statistics (file name and statcode), file names
// and write codes of the five grids below, the subbasin codes with their
// minimum rain pause in days, the readgrid parameter, then parameters A to
// H (method 2) or the "SiltingUpExpressions" block (method 3).
// Grids read: the water input P (mm per step: "snowcover_outflow",
// "throughfall0" or "precipitation", by the interception-first flag),
// "SurfStorSiltingUp" S (mm, water surface routing left on the cell),
// per land-use layer k "landuse"k (table positions) and
// "vegetation_coverage_degree"k (0..1), "soil_types" (table positions),
// the elevation model (m) and per tracer its input concentration.
// Output: "SiltingUpDisposition" (C_v, per unit of kinetic energy),
// "RainPause" (d), "KineticEnergy" (J m-2 on the bare soil since the last
// rain pause of at least the minimum pause; 0 before the first tillage),
// "TimeSinceLastSoilTillage" (d), "DirectRunoffSiltingUp" (QDSU, mm per
// step); P is reduced in place to the water that goes on to the soil, and
// S ends the step holding P + S.
//
// The first four grids are the state; with readgrid 1 they are read from
// the files an earlier run wrote through their write codes. The module has
// no section in the storage content file.
//
// A cell whose land-use or soil position lies outside its table is left
// without silting-up: all of P + S goes on to the soil.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/gridset.h"
#include "core/teilmod.h"
#include "core/waterbal.h"
#include "core/zonestat.h"
#include "lateral/siltingup_kernels.h"
#include "tables/landuse.h"

namespace tavro {

class expression_parser;

// Error codes of the module.
inline constexpr int kErrSiltingUpWithGlacier = 2;   // glacier grids present
inline constexpr int kErrNoOpeningBracket = 400;     // no "{" after the keyword
inline constexpr int kErrNoClosingBracket = 401;     // end of file before "}"
inline constexpr int kErrNoExpressions = 402;        // method 3 without a statement block
inline constexpr int kErrExpression = 403;           // a statement failed to evaluate

// The section after the module header.
struct silting_section {
  int method = 1;  // 2 and 3 as given; any other value behaves as 1
  std::string sdisp_file;
  int sdisp_statcode = 0;
  std::string qdsu_file;
  int qdsu_statcode = 0;
  std::string grid_file[5];  // in the order of the five grids
  int writecode[5] = {0, 0, 0, 0, 0};
  int readgrid = 0;
  silting_parameters parameters;
  std::vector<std::string> expressions;  // method 3, without any white space
};

class siltingupclass : public teilmodellklasse {
 public:
  // The five grids, in store order.
  enum grid_row : int {
    kDisposition,
    kRainPause,
    kKineticEnergy,
    kTillageTime,
    kDirectRunoff,
    kArrival,  // P + S of the step, for the balance; not registered
    kGridRows
  };

  siltingupclass(int& error, const shared_run_values& values, statistics_registry* registry,
                 int registry_capacity);

  // Binds the water input: with interception first the snow cover outflow,
  // else the throughfall, else the precipitation.
  virtual void SetInterceptionFirst(int interception_first);
  void SelectInputGrid(bool interception_first);
  void RunStep(long hour, long day, long month, long year) override;
  // The base tracer set-up, then per tracer its input concentration grid.
  void InitTracers(int& error, int tracer_count, tracer_entry* tracer_table,
                   statistics_registry* registry, int registry_capacity) override;
  void ReleaseTracers() override;
  void FlushBuffers() override;
  void ReleaseModule() override;

  // --- read access (tests) ----------------------------------------------------
  const silting_section& Section() const { return section_; }
  // Minimum rain pause of subbasin index i (0..n), days.
  double MinRainPause(int i) const { return min_rain_pause_[static_cast<std::size_t>(i)]; }
  grid Grid(grid_row row) const { return grids_ ? grids_->Grid(row) : nullptr; }
  grid InputGrid() const { return input_; }
  const water_balance* Balance() const { return balance_.get(); }

 private:
  // The first failure met in a row, logged after the parallel loop.
  struct row_fault {
    int code = 0;                 // 0: none
    std::string message;          // FATAL entry of a failed statement (403)
    vegetation_fault vegetation;  // a land-use fault (150-152) ...
    int landuse = 0;              // ... of this table position
  };

  void ReadSection();
  void ReadMethodAndSdisp();
  void ReadSubbasinTable();
  void ReadExpressions();
  void BindInputs();
  // One WARNING naming the soil types without "GrainSizeDist": their
  // crusts form from the table's default fractions.
  void WarnAboutDefaultGrainSizes() const;
  void MakeGrids();
  // Bounds of the stored disposition and kinetic energy that the built-in
  // formulas keep (none for the user's expressions).
  void RestoreBoundsOfMethod();
  void MakeTables(statistics_registry* registry, int registry_capacity);
  void FreeAll();

  void ComputeCells(long year, long month, long day);
  void ComputeRow(int r, int doy, expression_parser* parser, row_fault& fault);
  void CopyResponseUnitsAndAddStatistics();
  void WriteOutputs();
  bool IsActiveCell(int r, int c) const;
  bool IsComputedCell(int r, int c) const;
  [[noreturn]] void ThrowSubbasinError(const std::string& text);

  silting_section section_;
  int layers_ = 1;
  int landuse_count_ = 0;
  int soil_count_ = 0;
  bool interception_first_ = false;
  bool surface_routing_present_ = false;
  bool surface_routing_known_ = false;
  std::size_t v_statement_ = 0;  // first statement of the second group

  std::vector<double> min_rain_pause_;         // 0..n
  std::vector<int> subbasin_code_table_;       // 0..n

  std::string identifiers_[kGridRows];
  std::vector<grid_declaration> declarations_;
  std::unique_ptr<grid_set> grids_;

  grid input_ = nullptr;
  grid elevation_ = nullptr;
  grid soil_types_ = nullptr;
  grid surface_storage_ = nullptr;
  grid regions_ = nullptr;
  grid hru_ = nullptr;
  grid hru_master_ = nullptr;
  std::vector<grid> landuse_, vegetation_cover_;  // 1..L

  std::unique_ptr<zonalstatistic> sdisp_table_, qdsu_table_;
  std::vector<zone_record> sdisp_zones_, qdsu_zones_;

  tracer_entry* tracer_entries_ = nullptr;
  std::vector<grid> tracer_input_;  // 1..T
  std::unique_ptr<water_balance> balance_;
  std::vector<row_fault> row_faults_;  // one per row of the instance
};

}  // namespace tavro
