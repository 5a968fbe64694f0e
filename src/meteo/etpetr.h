// verdunstungsmodellklasse: potential evapotranspiration per vegetation
// layer, the total real evapotranspiration, and the evaporation of lakes.
//
// Input: the control-file section "[evapotranspiration]" (module header, then
// 30 entries read by position: method, monthly HAMON and HAUDE factors,
// output names, writecodes and statistics, the radiation and sunshine
// coefficients, the transmissivity, the daily temperature amplitude and its
// day/night split), lines 1-4 of "[lake_model]" when a grid "lake_codes"
// exists. From the grid store: the temperature ("temperature_14" for HAUDE,
// else "corr_temperature" or "temperature", degrees C), "temperature_night"
// (daily Penman-Monteith steps), the elevation model (m), "landuse" + n,
// "wind_speed" (m/s), the land-use parameter grids of every layer, "albedo",
// and when present "net_radiation" or "global_radiation" (Wh/m^2 per step),
// "sunshine_duration" (0..1), "vapor_pressure" and "air_pressure" (hPa),
// "air_humidity" (0..1), the glacier fraction ("GlacierizedCells" or
// "ice_firn"). From other modules: the radiation correction factor grid and
// the solid snow storage and snow method.
//
// Outputs (grid store identifiers; mm per step unless said), registered in
// this order from the first free record:
//   for n = 0 .. layers:
//     "pot_transpiration" n           potential transpiration of layer n; n = 0
//                                     the layers' sum plus the potential
//                                     evaporation (single-layer methods: their
//                                     potential evapotranspiration)
//     "real_transpiration" n          real transpiration of layer n, filled by
//                                     the soil model; n = 0 the total real
//                                     evapotranspiration
//     "potential_InterceptionEvap" n  potential evaporation of water held on
//                                     layer n; n = 0 the sum
//   "potential_evaporation"           potential evaporation of the ground or of
//                                     open water below the vegetation
//   "real_evaporation"                real soil evaporation (soil model)
//   "snow_evaporation"                evaporation taken from the snow storage
//   "AspectCorrectedGlobalRadiation"  global radiation corrected by exposure,
//                                     Wh/m^2 per step
//   "cloudiness"                      0..1
//   "SSDTemp"                         relative sunshine of the lit steps of
//                                     the day (bookkeeping, 0..1)
// Later modules of the step change some of them in place: the interception
// model lowers "pot_transpiration" n and "potential_InterceptionEvap" n of
// its layers, and the total real evapotranspiration reads the interception
// evaporation "interception_evaporation0" when that grid exists. In daily
// Penman-Monteith steps the temperature grid is raised to the day
// temperature and "temperature_night" lowered to the night temperature.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "core/gridset.h"
#include "core/teilmod.h"
#include "meteo/etp_kernels.h"

namespace tavro {

// Error codes of the module.
inline constexpr int kEtpBadCoefficients = 10;    // amplitude split, a0..a3, CS
inline constexpr int kEtpMethodNotPossible = 44;  // single-layer method with layers or short steps
inline constexpr int kEtpMonthlyValues = 45;      // fewer than 12 PEC or fh values
inline constexpr int kEtpInputMissing = 46;       // no radiation/sunshine or humidity/vapour input
inline constexpr int kEtpNoMemory = 81;           // no memory for a statistics zone copy
inline constexpr int kEtpLakeMethod = 211;        // lake initialization method not 1 or 2

// The section "[evapotranspiration]" as read (entries in reading order).
struct etp_section {
  int method = 1;
  // Monthly tables with 14 entries: 1..12 as read, 0 a copy of 12 and 13 a
  // copy of 1.
  std::array<double, 14> pec{};  // HAMON coefficient
  std::array<double, 14> fh{};   // HAUDE factor, mm/hPa
  double fk = 1;                 // WENDLING coast factor
  std::string etp_file;          // "pot_transpiration" 0 (layer form for n >= 1)
  int etp_writecode = 0;
  std::string etp_stat_file;
  int etp_statcode = 0;
  std::string etr_file;
  int etr_writecode = 0;
  std::string etr_stat_file;
  int etr_statcode = 0;
  std::string evap_file;  // "potential_evaporation"
  int evap_writecode = 0;
  std::string evap_stat_file;
  int evap_statcode = 0;
  std::string evar_file;  // "real_evaporation"
  int evar_writecode = 0;
  std::string evar_stat_file;
  int evar_statcode = 0;
  std::string snow_file;  // "snow_evaporation"
  int snow_writecode = 0;
  std::string snow_stat_file;
  int snow_statcode = 0;
  std::string eip_file;  // "potential_InterceptionEvap" 0
  int eip_writecode = 0;
  std::string eip_stat_file;
  int eip_statcode = 0;
  std::string rgex_stat_file;  // "AspectCorrectedGlobalRadiation"
  int rgex_statcode = 0;
  std::array<double, 4> a{};   // global radiation from relative sunshine; a[0] diffuse
  std::array<double, 4> cs{};  // relative sunshine from the radiation ratio
  double tau_mean = 0;         // clear-sky transmissivity
  double tau_amplitude = 0;
  double amplitude_scale = 1;        // m, decrease of the amplitude with elevation
  std::array<double, 14> amplitude{};  // K, daily temperature amplitude
  double day_fraction = 0.5;           // share of the amplitude above the mean by day
  double day_fraction_variability = 0;
  std::string cloud_stat_file = "cloudiness";
  int cloud_statcode = 0;
};

// Header tag of the "pot_transpiration" statistics of a method.
const char* EtpMethodTag(int method);

class verdunstungsmodellklasse : public teilmodellklasse {
 public:
  verdunstungsmodellklasse(int& error, const shared_run_values& values,
                           statistics_registry* registry, int registry_capacity);
  ~verdunstungsmodellklasse() override;

  // --- set-up: what the other modules hand over ---------------------------------
  virtual void SetRadiationCorrectionGrid(grid correction);
  virtual void SetSolidSnowStorageGrid(grid snow_storage);
  virtual void SetSnowMethod(int method);
  // Reads the lake-model settings of section (e.g. "[lake_model]") when the
  // grid "lake_codes" exists.
  virtual void InitLakeModel(const char* section);
  // The soil, surface-routing and groundwater sub-step count.
  void SetSubSteps(int count) override;
  // x^2 + a x + b = 0 (see SolveQuadraticRoots).
  virtual int SolveQuadratic(double a, double b, double& first, double& second);
  virtual double ComputeSaturationVapourPressure(double t);

  // --- step ------------------------------------------------------------------------
  virtual void ComputePotentialEvapotranspiration(long hour, long day, long month, long year);
  virtual void ComputeSnowEvaporation(long hour, long day, long month, long year);
  virtual void BeginRealEvapotranspiration(long hour, long day, long month, long year);
  virtual void RunSubStep(long hour, long day, long month, long year);
  virtual void FinishRealEvapotranspiration(long hour, long day, long month, long year);

  void FlushBuffers() override;
  void ReleaseModule() override;

  // --- the section "[evapotranspiration]" of the storage content file
  // (etpetr_storage.cpp): the relative sunshine the module carries from one
  // step to the next, so that a run started from the file continues as an
  // unbroken one. Read for every read flag but 0, 2 and 4; a file or
  // section that is not there (an older file) gives one WARNING and the
  // cold start (0.5).
  void ReadStorageSection(const std::string& storage_file_name, int readgrid) override;
  void WriteStorageSection(std::FILE* storage_file) override;

  // --- read access (tests, other modules) ------------------------------------------
  int Layers() const { return layers_; }
  const etp_section& Section() const { return section_values_; }
  double RadiationRatioThreshold() const { return b0_; }
  bool LakesOn() const { return lake_on_; }
  // Grid of identifier base + layer of this module (null when not made).
  grid PotentialTranspiration(int n) const;
  grid RealTranspiration(int n) const;
  grid PotentialInterceptionEvaporation(int n) const;
  grid PotentialEvaporation() const;
  grid RealEvaporation() const;
  grid SnowEvaporation() const;
  grid CorrectedRadiation() const;
  grid Cloudiness() const;
  grid SunshineMemory() const;  // "SSDTemp"
  // The statistics table of a row of the grid table (null when none).
  const zonalstatistic* StatisticsOf(int row) const;
  // Rows of the grid table: 3 per layer n (0..layers), then the six single grids.
  int RowOfPotentialTranspiration(int n) const { return 3 * n; }
  int RowOfRealTranspiration(int n) const { return 3 * n + 1; }
  int RowOfInterception(int n) const { return 3 * n + 2; }
  int RowOfSingle(int k) const { return 3 * (layers_ + 1) + k; }  // k 0..5

 private:
  // --- configuration (etpetr_config.cpp) ---
  void ReadSection();
  void ReadMonthlyStream(std::array<double, 14>& table, const char* which);
  void ReadStatisticsEntry(std::string& file, int& statcode, const char* label);
  void ReadCoefficientLine(double* values, int count, const char* entry);
  void ReadAmplitudeSplit();
  void ReadCloudinessEntry();
  void CheckSection();
  void SetInputFlags();
  void FindInputGrids();
  void MakeOutputGrids(statistics_registry* registry, int capacity);
  void OpenTable(int row, const std::string& file, int statcode, int precision,
                 const std::string& header, const std::string& module,
                 statistics_registry* registry, int capacity);
  grid GridOf(const char* identifier) const;
  // The statistics table of a grid row, or null.
  zonalstatistic* TableAt(int row) { return tables_[static_cast<std::size_t>(row)].table.get(); }
  grid LayerGrid(const char* base, int n, bool required);

  // --- step (etpetr_potential.cpp, etpetr_real.cpp) ---
  bool OwnedCell(int r, int c) const;
  bool ComputedCell(int r, int c) const;
  void PrepareStep(long hour, long day, long month, long year);
  void UpdateSunshineMemory();
  void ComputeCell(int r, int c);
  void CellRadiation(int r, int c, double& g, double& rs, double& s, double& b);
  void PenmanMonteithCell(int r, int c, double rs, double s, double b);
  double SingleLayerCell(int r, int c, double g);
  // The master cell (mr, mc) of the response unit of an owned cell; false
  // when the cell's unit or its master is not known to this instance.
  bool MasterCellOf(int r, int c, int& mr, int& mc) const;
  void CopyResponseUnits(int r, int c);
  // The snow evaporation's results of a response unit's master cell.
  void CopySnowEvaporationOfMaster(int r, int c);
  bool LakeCell(int r, int c) const;

  etp_section section_values_;
  int layers_ = 1;
  double b0_ = 0;

  // Available-input flags.
  bool has_pressure_ = false;
  bool has_humidity_ = false;
  bool has_vapour_ = false;
  bool net_radiation_given_ = false;
  bool has_radiation_ = false;
  bool has_sunshine_ = false;

  // Input grids (not owned). Per-layer vectors hold elements 1..layers.
  grid temperature_ = nullptr;
  grid temperature_night_ = nullptr;
  grid elevation_ = nullptr;
  grid landuse_multi_ = nullptr;  // "landuse" of a multilayer table
  std::vector<grid> landuse_;
  grid wind_ = nullptr;
  std::vector<grid> lai_, root_depth_, vcf_, rsc_, ri_, z0_;
  grid rse_ = nullptr;
  grid albedo_ = nullptr;
  grid radiation_input_ = nullptr;
  grid sunshine_ = nullptr;
  grid vapour_ = nullptr;
  grid humidity_ = nullptr;
  grid pressure_ = nullptr;
  grid glacier_ = nullptr;
  grid hru_ = nullptr;
  grid hru_master_ = nullptr;
  grid radiation_correction_ = nullptr;  // from the radiation correction
  grid solid_snow_storage_ = nullptr;    // from the snow model
  grid interception_evaporation_ = nullptr;  // "interception_evaporation0", once found
  // "SnowEvaporation_onGlacier", bound by the snow evaporation when the
  // snow model keeps a glacier pack; null otherwise.
  grid snow_evaporation_glacier_ = nullptr;
  grid solid_snow_glacier_ = nullptr;  // "SolidSnowStorage_onGlacier", with the one above
  bool glacier_snow_looked_for_ = false;
  int snow_method_ = 0;

  // Lakes.
  bool lake_on_ = false;
  int lake_method_ = 0;
  double albedo_open_water_ = 0;
  double z0_open_water_ = 0;
  grid lake_codes_ = nullptr;
  grid ponding_ = nullptr;

  // Output grids: the declared table (built for the layer count) and its set.
  std::vector<std::string> identifiers_;
  std::vector<grid_declaration> declarations_;
  std::unique_ptr<grid_set> grids_;
  // One statistics table per grid row (null where none), with its zone copy.
  struct table_slot {
    std::vector<zone_record> zones;
    std::unique_ptr<zonalstatistic> table;
  };
  std::vector<table_slot> tables_;
  // Views of the output grids, filled once they are made (per-layer
  // vectors hold layers 0..layers).
  struct output_views {
    std::vector<grid> pot, real, eip;
    grid pevap = nullptr, evar = nullptr, snow = nullptr, rgex = nullptr, cloud = nullptr,
         ssd = nullptr;
  } out_;

  // Per-step values of the driver, read only inside the cell loop.
  struct step_values {
    double daylight = 0;  // D
    double night = 0;     // N
    bool dark = false;
    double sunrise_offset = 0;  // s0, h
    int k = 0;                  // daylight sub-intervals
    double dt = 0;              // their length, h
    std::vector<double> sin_elevation;  // 1..k
    double tau = 0;
    double amplitude = 0;
    double variation = 0;  // V
    int month = 1;
    int day = 1;
    double step_minutes = 60;
    bool daily = false;       // step above 720 minutes
    bool long_step = false;   // step of 720 minutes or more
  } step_;
  int ssd_day_counter_ = 0;
  bool ssd_day_flag_ = false;
  grid ssd_last_lit_ = nullptr;  // S of the cell's last lit step (dark days of daily steps)
};

}  // namespace tavro
