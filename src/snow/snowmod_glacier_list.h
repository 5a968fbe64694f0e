// Dynamic glaciers of the snow model: the list of glaciers (one record per
// glacier code of "GlacierCodes") with their area, ice volume and elevation
// bands, and the yearly re-sizing that turns the mass balance of the year
// into a new area by a volume-area relation and gives or takes the change at
// each glacier's edge cells, band by band.
//
// Input grids: "GlacierizedCells" (fraction 0..1, changed in place),
// "GlacierCodes" (code > 0; a cell that leaves its glacier gets -9999),
// "GlacierizedCellsOld", "GlacierCodesOld" (before the re-sizing),
// "GlacierMassBalance", "OldGlacierMassBalance" (mm water; the first is
// changed by the mass-balance evaluation), "firn_WE_stack" (mm water per
// level, level 0 the total; cells taken over by a growing glacier get firn),
// "zonegrid_soilmodel" (subbasin codes), the elevation model (m).
// Units: area km², volume 10^6 m³, cell size m, mass balance mm.
//
// Volume-area scaling V = c A^γ (Bahr, Meier and Peckham 1997; c = 28.5
// and γ = 1.36 for A in km² and V in 10^6 m³ are the usual values for
// valley glaciers). Everything here runs on the driver thread.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "core/memhandl.h"
#include "core/modelobj.h"

namespace tavro {

class diagnostics_log;

// Ratio of ice to water density of the re-sizing (not read).
inline constexpr double kIceDensityRatio = 0.85;
// Smallest area (km²) and its volume under the default scaling: a glacier
// never shrinks below them in the volume-area relation.
inline constexpr double kSmallestGlacierArea = 0.01;
inline constexpr double kSmallestGlacierVolume = 0.0543;
// Code of a cell that left its glacier.
inline constexpr double kNoGlacierCode = -9999.0;
// A change (in whole cells) at or below this counts as placed.
inline constexpr double kGlacierChangeTolerance = 1e-5;
// Iterations of one glacier's re-sizing before it gives up with a WARNING.
inline constexpr int kMaxGlacierIterations = 31;
// Passes of one band's distribution.
inline constexpr int kMaxBandPasses = 5;

// One elevation band of a glacier: the cells whose elevation z lies in
// lower <= z < upper. Members refer to the grid cells: a change written
// through them changes the grids.
struct elevation_band {
  double lower = 0;   // m
  double upper = 0;   // m
  double height = 0;  // m
  std::int64_t cell_count = 0;
  std::vector<double*> fractions;  // "GlacierizedCells" cells
  std::vector<double*> codes;      // the matching "GlacierCodes" cells
  std::vector<std::int32_t> fixed;  // 1: cannot change in the counted direction

  void Clear();
  bool ContainsElevation(double z) const { return lower <= z && z < upper; }
  void AddCell(double* fraction, double* code);
  // Cells that can change in the direction of change (fraction below 1 to
  // grow, above 0 to shrink); every other cell is flagged. 0 changes
  // nothing; a NaN change flags every cell.
  std::int64_t CountChangeableCells(double change);
  // Spreads change_per_cell times the free cells over the free cells in at
  // most five passes, cells that reach 0 leaving the glacier and cells that
  // reach 1 staying full. Returns the amount left unplaced; *unplaced (when
  // given) tells whether the band gave up with a rest after the last pass.
  double DistributeChange(double change_per_cell, bool* unplaced = nullptr);
};

// One glacier.
struct glacier_record {
  std::int32_t code = 0;
  double cell_size = 100;  // m
  std::int64_t cell_count = 0;
  double area = 0;        // km²
  double volume = 0;      // 10^6 m³
  double old_area = 0;    // at the last evaluation
  double old_volume = 0;
  double VAscaling = 28.5;
  double VAexponent = 1.36;
  double min_elevation = 10000;   // sentinel while unset
  double max_elevation = -10000;
  std::int32_t numElevBands = 1;
  double cells_to_change = 0;  // whole-cell equivalents, + grows
  double undistributed = 0;
  std::int64_t cells_in_bands = 0;
  std::int32_t extraWeightFactorBand0 = 0;
  std::int32_t subbasin = 0;
  double shifted_balance = 0;
  double fraction_sum = 0;
  double balance_shift = 0;
  std::vector<elevation_band> bands;  // band 0 lowest

  glacier_record() = default;
  glacier_record(std::int32_t code, std::int32_t bands, std::int32_t extra_weight,
                 std::int32_t subbasin, double cell_size, double scaling, double exponent,
                 double area, double volume);

  // cell_area: cell size squared (m²).
  void AddCell(bool widen, double cell_area, double z, double fraction);
  void AddVolume(double x) { volume += x; }
  void AddOldVolume(double x) { old_volume += x; }
  void ResetCount();  // count, area and the elevation sentinels
  void ComputeVolume();
  void ComputeArea();
  void ComputeOldArea();
  void ComputeCellsToChange();
  std::int64_t CountChangeableCells(double change);
  // Change of fraction per changeable cell: band i weighs N - i, band 0
  // further extraWeightFactorBand0 N. Counting sets the bands' flags.
  double ComputeChangePerCell();
  double ComputeChangePerCellFor(bool use_given, double change);
  // Bands 0..last_band each distribute d (band 0 extraWeightFactorBand0
  // further times); undistributed receives the sum of their rests. The
  // index of every band that gave up is appended to unplaced_bands.
  void DistributeChange(int last_band, double d, std::vector<int>* unplaced_bands = nullptr);
  void CreateBands();
  void AddCellToBand(double* fraction, double* code, double z);
  void ClearBands();
  void DeleteBands();

  double GetArea() const { return area; }
  void SetArea(double a) { area = a; }
  double GetVolume() const { return volume; }
  void SetVolume(double v) { volume = v; }
  double GetOldArea() const { return old_area; }
  void SetOldArea(double a) { old_area = a; }
  double GetOldVolume() const { return old_volume; }
  void SetOldVolume(double v) { old_volume = v; }
  std::int32_t GetExtraWeightFactorBand0() const { return extraWeightFactorBand0; }
  void SetExtraWeightFactorBand0(std::int32_t w) { extraWeightFactorBand0 = w; }

 private:
  double Denominator(const std::vector<std::int64_t>& changeable) const;
};

// The grids the glacier list works on (all 1-based model grids over rows
// 1..nrows; cells outside the catchment are skipped).
struct glacier_grid_views {
  grid fraction = nullptr;          // "GlacierizedCells"
  grid code = nullptr;              // "GlacierCodes"
  grid fraction_old = nullptr;      // "GlacierizedCellsOld"
  grid code_old = nullptr;          // "GlacierCodesOld"
  grid mass_balance = nullptr;      // "GlacierMassBalance", mm
  grid mass_balance_old = nullptr;  // "OldGlacierMassBalance", mm
  stack firn = nullptr;             // "firn_WE_stack", levels 0..firn_levels, mm
  grid firn_total = nullptr;        // its total grid (level 0), mm
  int firn_levels = 1;
  grid zone = nullptr;              // catchment mask (nodata outside)
  grid subbasin = nullptr;          // "zonegrid_soilmodel"
  grid elevation = nullptr;         // m
  const column_range* ranges = nullptr;  // null: every column
  int nrows = 0;
  int ncols = 0;
  double nodata = -9999;
  double cell_size = 100;  // m
};

// The values of "[ice_firn]" the glacier list takes.
struct glacier_list_parameters {
  double VAscaling = 28.5;
  double VAexponent = 1.36;
  int numElevBands = 1;
  int extraWeightFactorBand0 = 0;
};

// The glaciers of the basin, in the order their first cells are met (rows
// from the top, columns ascending), with a map from code to position.
class glacier_list {
 public:
  glacier_list() = default;
  void Bind(const glacier_grid_views& views, const glacier_list_parameters& parameters,
            diagnostics_log* diag);

  // Builds the list; a glacier in two subbasins is a FATAL entry and 84.
  void Build();
  // Build, start areas and volumes, bands and edge cells.
  void SetUp();
  // Cells and area of one glacier (code >= 0) or of all (code < 0).
  void CountCells(int code, bool widen_range);
  void FindEdgeCells(int code);
  void FindGrowthCells(int code);
  void AdjustAreas();
  void EvaluateMassBalance(int code);
  void Clear();

  int Size() const { return static_cast<int>(records_.size()); }
  const glacier_record& Record(int position) const {
    return records_[static_cast<std::size_t>(position)];
  }
  glacier_record& Record(int position) { return records_[static_cast<std::size_t>(position)]; }
  // Position of a code, -1 when not listed.
  int PositionOf(int code) const;

  // What a glacier carries from one yearly evaluation to the next beyond
  // the grids: its area and volume, and those of the last evaluation, which
  // a list built again from the grids would take from the volume-area
  // relation instead of the year's mass balance.
  struct carried_volume {
    int code = 0;
    double area = 0;        // km²
    double volume = 0;      // 10^6 m³
    double old_area = 0;
    double old_volume = 0;
  };
  // The glaciers in list order.
  std::vector<carried_volume> CarriedVolumes() const;
  // Puts carried values back into a list built from the same grids: the
  // listed glaciers take the order and the values of carried (a carried
  // code that is not listed held no cell any more, and so does nothing
  // further). False, and nothing changed, when a listed glacier is not
  // carried.
  bool RestoreCarriedVolumes(const std::vector<carried_volume>& carried);

 private:
  // Rows and columns a glacier's cells (of its code, any fraction) lie in.
  struct cell_box {
    int first_row = 0;
    int last_row = -1;
    int first_column = 0;
    int last_column = -1;
  };
  bool Catchment(int r, int c) const;
  int FirstColumn(int r) const;
  int LastColumn(int r) const;
  int ListedCode(int r, int c) const;  // position of the cell's code, -1 if none
  void Include(cell_box& box, int r, int c) const;
  // box grown by one cell, within the grid: the cells a scan of one
  // glacier visits (all cells for code < 0).
  cell_box ScanBox(int position) const;
  bool EdgeNeighbour(int r, int c) const;
  void RecountOne(int position);
  void LogUnplaced(int position, const std::vector<int>& bands);

  glacier_grid_views g_;
  glacier_list_parameters p_;
  diagnostics_log* diag_ = nullptr;
  std::vector<glacier_record> records_;
  std::vector<cell_box> boxes_;  // one per record
  std::map<int, int> positions_;
};

}  // namespace tavro
