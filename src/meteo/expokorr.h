// expokorrklasse: correction of radiation and temperature for the slope,
// aspect and cast shadow of every cell.
//
// Every N-th step it follows the sun through Z equal sub-intervals of the
// step, casts the terrain's shadows, sums the clear-sky radiation on each
// cell's inclined surface and on a horizontal one and keeps their ratio,
// EXKORR, as the radiation correction factor; optionally it corrects the
// temperature by it: T + Tkorr x q x ln(EXKORR), q the relative sunshine.
//
// Input: the control-file section "[radiation_correction]": the module
// header (flow control, time step in minutes), then, when on, one value a
// line: method (1 shadows, 2 shadows and temperature, 3 neither, 4
// temperature only; any other value runs as 2), file name and writecode of
// the corrected temperature, Tkorr (K), file name and writecode of the
// correction grid, file name and writecode of the shadow grid, run interval
// N (steps), number of sub-intervals Z (at least 1). Grids found by
// identifier at construction: "[elevation_model]" (m), "slope_aspect" and
// "slope_angle" (degrees), all three required; "temperature" (else
// "temperature_14"); "sunshine_duration" (relative, 0..1) when present;
// "MPIRegions"; "HydrologicResponseUnits" and "MasterHydrologicResponseUnits"
// with response units.
//
// Grids registered in the grid store (identifier: content):
//  when on, in this order at the first free records:
//   "radiation_correction": EXKORR, inclined over horizontal clear-sky
//        radiation of the step (dimensionless; 0 in a step without sun);
//   "Shadow": 1 = the cell lies in the terrain's shadow in the last
//        sub-interval, 0 = lit (all rows when shadows are cast);
//   "Ieff_max": clear-sky radiation on the inclined surface summed over the
//        step (Wh/m²);
//   "corr_temperature": the corrected temperature (unit of T), methods 2
//        and 4 when T exists;
//  whether on or off, for time steps above 720 minutes when T exists:
//   "temperature_night": a copy of T taken at the start of every step,
//        which the evapotranspiration model turns into the night
//        temperature (and raises "corr_temperature"/T to the day one).
// GetRadiationCorrectionGrid hands "radiation_correction" on only with flow
// control 1; any other value on computes and writes, but hands nothing.
// Between computing steps every grid keeps the values of the last one;
// "corr_temperature" is restored from a private copy of them in each step
// in between, so changes other modules make to it in place do not pile up.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "core/gridset.h"
#include "core/teilmod.h"

namespace tavro {

// The values of "[radiation_correction]" after the module header.
struct radiation_correction_settings {
  int method = 2;                    // 1..4 (any other value is replaced by 2)
  std::string temperature_file;      // "corr_temperature" output name
  int temperature_writecode = 0;
  double temperature_scale = 0;      // Tkorr, K
  std::string correction_file;       // "radiation_correction" output name
  int correction_writecode = 0;
  std::string shadow_file;           // "Shadow" output name
  int shadow_writecode = 0;
  int run_interval = 1;              // N: computes in the first step and every N-th after
  int splittings = 1;                // Z: sub-intervals of a step, at least 1
};

// Methods with cast shadows, and with the temperature correction.
bool CastsShadows(int method);
bool CorrectsTemperature(int method);

// Rows of the module's grid table.
enum expokorr_grid_row : int {
  kExpokorrCorrection,            // "radiation_correction"
  kExpokorrShadow,                // "Shadow"
  kExpokorrIeffMax,               // "Ieff_max"
  kExpokorrCorrTemperature,       // "corr_temperature"
  kExpokorrCorrTemperatureKept,   // the computed "corr_temperature", not registered
  kExpokorrGridRows
};
extern const std::array<grid_declaration, kExpokorrGridRows> kExpokorrGridTable;
extern const std::array<grid_declaration, 1> kTemperatureNightGridTable;

class expokorrklasse : public teilmodellklasse {
 public:
  expokorrklasse(int& error, const shared_run_values& values, statistics_registry* registry,
                 int registry_capacity);

  // The radiation correction grid when the flow control parameter is exactly
  // 1, else null.
  virtual grid GetRadiationCorrectionGrid();
  void RunStep(long hour, long day, long month, long year) override;
  // Frees and unregisters "temperature_night" (when made) and the grids of a
  // module that is on, then the base.
  void ReleaseModule() override;

  // --- the section "[radiation_correction]" of the storage content file
  // (expokorr_storage.cpp): with a run interval above 1, the steps since the
  // last computing step and the grids computed there, which the steps in
  // between keep, so that a run started from the file computes in the
  // steps an unbroken run computes in. Read for every read flag but 0, 2
  // and 4; no file or no section (an older file), or one written with
  // another run interval: one WARNING, and the first step computes.
  void ReadStorageSection(const std::string& storage_file_name, int readgrid) override;
  void WriteStorageSection(std::FILE* storage_file) override;

  const radiation_correction_settings& Settings() const { return settings_; }
  // The clear-sky radiation on a horizontal surface summed over the last
  // computed step (Wh/m²).
  double HorizontalSum() const { return horizontal_sum_; }
  // Grid of a table row (null when not made).
  grid Grid(expokorr_grid_row row) const { return grids_.Grid(row); }
  grid NightTemperatureGrid() const { return night_.Grid(0); }

 private:
  void ReadSection();
  void LookUpGrids();
  void MakeGrids();
  void MakeNightTemperature();
  bool IsComputedCell(int r, int c) const;
  // The grids a computing step leaves for the steps after it, with what
  // their values may be.
  struct kept_grid {
    const char* label;
    int row;
    double low, high;
  };
  std::vector<kept_grid> KeptGrids() const;
  int FirstColumn(int r) const;
  int LastColumn(int r) const;
  grid Temperature() const;
  grid Sunshine() const;

  // Step parts, in order.
  void CopyNightTemperature();
  void RestoreCorrectedTemperature();
  void StartCorrection();
  void RunSubInterval(double midpoint_hour, double length_hours, bool another_follows);
  void ClearShadows();
  void FinishCorrection();

  radiation_correction_settings settings_;
  int counter_ = 0;  // steps since the last computing step (starts at N)
  double sunrise_ = 0;  // hours of the data's clock time, of the current day
  double sunset_ = 0;
  double horizontal_sum_ = 0;  // H, Wh/m²

  // Grid store records found at construction (0: absent).
  int temperature_index_ = 0;
  int sunshine_index_ = 0;
  grid elevation_ = nullptr;  // m
  grid aspect_ = nullptr;     // degrees clockwise from north
  grid slope_ = nullptr;      // degrees
  grid mpi_region_grid_ = nullptr;
  grid hru_master_grid_ = nullptr;

  grid_set grids_{kExpokorrGridTable};
  grid_set night_{kTemperatureNightGridTable};
};

}  // namespace tavro
