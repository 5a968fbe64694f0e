// landuse_entry: every parameter of one land-use type, and the reader of the
// land-use table "[landuse_table]".
//
// Vegetation parameters are lists over Julian-day fixpoints 0..n (n = the
// fixpoint count): element 0 is a cyclic copy (values[0] = values[n],
// JulDays[0] = JulDays[n] - 366) so that interpolation can step from the last
// fixpoint of the previous year into the first of this one. One-line entries
// (method 1) hold four fixpoints and give the three resistances as 14 monthly
// values: 1..12 January..December, 0 repeats December, 13 repeats January.
//
// Units: days of year; albedo, vegetation coverage (VCF) and residue
// coverage 0..1; resistances in s/m; roughness length and root depth as the
// table gives them (metres); AltDep in days per metre of elevation above
// 400 m.
//
// The table is a vector of count + 1 entries; entry 0 is a header whose code
// is the count and which carries the table-wide reset and write days of the
// vegetation-period balance. After the start-up code check the land-use
// grids hold table positions, so users index the table, never search it.
//
// Entries are read on the driver thread; afterwards every accessor is a
// plain read (safe in parallel loops) except the phenology setters.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/memhandl.h"

namespace tavro {

class diagnostics_log;
class defaultini;

// Methods of an entry: how its parameters run through the year.
inline constexpr int kMethodOneLine = 1;
inline constexpr int kMethodVariableDayCount = 2;
inline constexpr int kMethodDynamicPhenology1 = 3;
inline constexpr int kMethodDynamicPhenology2 = 4;
inline constexpr int kMethodDynamicPhenology3 = 5;
inline constexpr int kMethodDynamicPhenology4 = 6;

// Error code of a date whose day of year lies outside 0..366.
inline constexpr int kDayOfYearError = 150;

// The largest leaf area index (m2/m2) and root depth (m) any vegetation
// reaches: the table's lists, and the grids a run made of them, stay below.
inline constexpr double kLargestLeafAreaIndex = 100;
inline constexpr double kDeepestRoots = 100;
// The largest interception capacity an entry may give ("IntercepCap"), mm
// per unit of leaf area.
inline constexpr double kLargestInterceptionCapacity = 100;

// Why a value through the year could not be given: code 0 none, else its
// error code (150..154) and what the FATAL entry names. Plain data, so a cell
// loop keeps the first fault and logs it after the loop
// (landuse_entry::LogFault).
struct vegetation_fault {
  long day = 0;         // the day (of year) asked for
  long month = 0;       // 150, 154: the date
  long year = 0;
  long result = 0;      // 150: the day of year; 152: the day computed
  double altitude = 0;  // root depth: the cell (m)
  int code = 0;
  int source = 0;    // 151: 0 fixpoints, 1 n-factor; 152: 0 elevation, 1 at TStart, 2 after it
  int fixpoint = 0;  // 151: the interval found; 152: the fixpoint
  int layer = 0;
  int row = 0;
  int column = 0;
  bool cell = false;  // root depth: the cell is named too
};

// A key of a block entry of "[landuse_table]".
bool IsLanduseBlockKey(std::string_view key);

// Day of year of a date for the land-use entries: the calendar's day of year,
// with months above 12 taken as December and months below 1 adding no month.
// Not range-checked (see landuse_entry::GetDayOfYear).
long LanduseDayOfYear(long day, long month, long year);

// Methods whose season starts on a day of the cell's own (the fixpoint
// TStart moves to the cell's start day).
inline bool UsesDynamicStart(int method) {
  return method == kMethodDynamicPhenology1 || method == kMethodDynamicPhenology2 ||
         method == kMethodDynamicPhenology4;
}
// Methods that keep a day per cell for every fixpoint.
inline bool UsesCellFixpointDays(int method) {
  return method == kMethodDynamicPhenology3 || method == kMethodDynamicPhenology4;
}

// Parameter mask of a "useInternalParameters" text: character i (from 0)
// sets bit 7 - i when it is '1'; characters beyond the eighth are ignored.
int ParameterMask(const std::string& text);
// The mask's bits: the parameters the land-use parameter grids take from
// the table (the others keep what their grids hold).
inline constexpr int kBitAlbedo = 1 << 0;
inline constexpr int kBitEvaporation = 1 << 1;
inline constexpr int kBitCanopy = 1 << 2;
inline constexpr int kBitInterception = 1 << 3;
inline constexpr int kBitLAI = 1 << 4;
inline constexpr int kBitCoverage = 1 << 5;
inline constexpr int kBitRootDepth = 1 << 6;
inline constexpr int kBitRoughness = 1 << 7;
// The least root depth and roughness length (m) the parameter grids hold
// where the table gives less.
inline constexpr double kMinRootDepth = 0.01;
inline constexpr double kMinRoughness = 0.01;

struct landuse_entry {
 public:
  landuse_entry();

  // --- reading ------------------------------------------------------------------
  // One line of the one-line format (method 1). A line that does not hold
  // all 37 fields, or whose fields do not read as their kind, ends with 29.
  void ReadOneLineEntry(diagnostics_log& diag, const std::string& line);
  // A block of the block format; keyword is "VariableDayCount" or
  // "DynamicPhenology_1".."DynamicPhenology_4" (methods 2..6). Failures end
  // with 29 after a FATAL naming the entry and the item.
  void ReadBlockEntry(diagnostics_log& diag, const std::string& block, const std::string& keyword);
  // Reads the list of key from items into destination[1..n], element 0 =
  // element n. False when the key is absent; a malformed or short list ends
  // with 29.
  bool ReadValueList(diagnostics_log& diag, const std::string& items, const char* key,
                     double* destination, int n) const;
  // "JulDays": fixes n and fills the fixpoint days (and the days in use).
  void ReadJulDays(diagnostics_log& diag, const std::string& items);
  // "SoilTillage": the tillage days; without the key, count 0 and the single
  // element -9999.
  void ReadSoilTillage(diagnostics_log& diag, const std::string& items);

  // --- the accessors other modules call ---------------------------------------
  // In entry 0 the number of entries.
  int GetCode() const { return code_; }
  void SetCode(int code) { code_ = code; }
  const std::string& GetName() const { return name_; }
  int GetMethod() const { return method_; }
  // n, the number of fixpoints (4 for method 1).
  int GetFixpointCount() const { return fixpoint_count_; }
  double GetRootDist() const { return root_dist_; }
  double GetHReduDry() const { return h_redu_dry_; }
  double GetTReduWet() const { return t_redu_wet_; }
  double GetLimitReduWet() const { return limit_redu_wet_; }
  // Negative: not given (the interception model uses its own maximum).
  double GetIntercepCap() const { return intercep_cap_; }
  // count tillage days in days[1..count]; days[0] = days[count] - 366, or
  // -9999 when there is none.
  void GetSoilTillageDays(int& count, const int*& days) const {
    count = soil_tillage_count_;
    days = soil_tillage_.data();
  }
  // Day of year of a date (months above 12 count as December). Outside
  // 0..366 it logs a FATAL naming the entry and the date and throws 150, so
  // call it on the driver thread; the day of a step's date is the same for
  // every cell, so parallel users compute it once before their loop.
  int GetDayOfYear(long day, long month, long year) const;
  // The same without logging or throwing: false with the fault (150).
  bool TryGetDayOfYear(long day, long month, long year, int& day_of_year,
                       vegetation_fault& fault) const;
  // ForcingThreshold of fixpoint i (0..n) for method 5, else -1.
  double GetForcingThreshold(int i) const;

  // --- plain accessors ---------------------------------------------------------
  int GetLargestFixpointCount() const { return largest_fixpoint_count_; }
  void SetLargestFixpointCount(int count) { largest_fixpoint_count_ = count; }
  int GetStartVegetationPeriodForBalance() const { return start_vegetation_period_; }
  int GetStopVegetationPeriodForBalance() const { return stop_vegetation_period_; }
  // -1: not given; in entry 0 the table-wide days.
  int GetJDVegetationResetForBalance() const { return jd_vegetation_reset_; }
  int GetJDVegetationWriteForBalance() const { return jd_vegetation_write_; }
  void SetBalanceDays(int reset_day, int write_day) {
    jd_vegetation_reset_ = reset_day;
    jd_vegetation_write_ = write_day;
  }
  // Bit 7 roughness length, 6 root depth, 5 VCF, 4 LAI, 3 interception
  // resistance, 2 canopy resistance, 1 evaporation resistance, 0 albedo.
  int GetParameterMask() const { return parameter_mask_; }
  void SetParameterMask(int mask) { parameter_mask_ = mask; }
  const std::string& GetUseInternalParameters() const { return use_internal_parameters_; }

  // Links to per-layer cell state of the dynamic phenology (methods 3..6);
  // indexed by layer, not owned.
  stack* GetCellFixpointDays() const { return cell_fixpoint_days_; }
  void SetCellFixpointDays(stack* days) { cell_fixpoint_days_ = days; }
  grid* GetStartDayGrids() const { return start_day_grids_; }
  void SetStartDayGrids(grid* grids) { start_day_grids_ = grids; }
  grid* GetThresholdGrids() const { return threshold_grids_; }
  void SetThresholdGrids(grid* grids) { threshold_grids_ = grids; }
  grid* GetForcingSumGrids() const { return forcing_sum_grids_; }
  void SetForcingSumGrids(grid* grids) { forcing_sum_grids_ = grids; }
  int GetDefaultStartDay() const { return default_start_day_; }
  void SetDefaultStartDay(int day) { default_start_day_ = day; }
  // Fixpoint replaced by the dynamic start (methods 3, 4, 6); -1 none.
  int GetTStart() const { return t_start_; }

  // Fixpoint arrays, elements 0..n (the resistances of method 1: 0..13).
  const int* GetJulDays() const { return jul_days_.data(); }
  const int* GetDaysInUse() const { return days_in_use_.data(); }
  const double* GetRsc() const { return rsc_.data(); }
  const double* GetRsInterception() const { return rs_interception_.data(); }
  const double* GetRsEvaporation() const { return rs_evaporation_.data(); }
  const double* GetAlbedo() const { return albedo_.data(); }
  const double* GetLAI() const { return lai_.data(); }
  const double* GetZ0() const { return z0_.data(); }
  const double* GetVCF() const { return vcf_.data(); }
  const double* GetRootDepth() const { return root_depth_.data(); }
  const double* GetAltDep() const { return alt_dep_.data(); }
  // Method 5 only; null otherwise.
  const double* GetForcingThresholds() const {
    return forcing_threshold_.empty() ? nullptr : forcing_threshold_.data();
  }
  const double* GetSRStemDiameter() const { return sr_stem_diameter_.data(); }
  const double* GetSRResidCovrg() const { return sr_resid_covrg_.data(); }
  // -1 where not given.
  const double* GetNFactor() const { return n_factor_.data(); }

  // Dynamic phenology parameters.
  double GetFStar() const { return f_star_; }
  int GetJDReset_TStart() const { return jd_reset_t_start_; }
  int GetDP1_t1_dorm() const { return dp1_t1_dorm_; }
  double GetDP1_T_Bf() const { return dp1_t_bf_; }
  int GetDP2_t0_dorm() const { return dp2_t0_dorm_; }
  int GetDP2_t1_dorm() const { return dp2_t1_dorm_; }
  double GetDP2_T_Bc() const { return dp2_t_bc_; }
  double GetDP2_T_Bf() const { return dp2_t_bf_; }
  double GetDP2_Par_a() const { return dp2_par_a_; }
  double GetDP2_Par_b() const { return dp2_par_b_; }
  double GetDP2_Offset_1() const { return dp2_offset_1_; }
  double GetDP2_Offset_2() const { return dp2_offset_2_; }
  int GetDP4_t0_dorm() const { return dp4_t0_dorm_; }
  int GetDP4_t1_dorm() const { return dp4_t1_dorm_; }
  double GetDP4_T0() const { return dp4_t0_; }
  double GetDP4_T1() const { return dp4_t1_; }
  double GetDP4_Par_a() const { return dp4_par_a_; }
  double GetDP4_Par_b() const { return dp4_par_b_; }
  double GetDP4_T_xylstop() const { return dp4_t_xylstop_; }
  int GetDP4_t_xs1() const { return dp4_t_xs1_; }
  int GetDP4_SPSLF() const { return dp4_spslf_; }
  int GetMaxStartJDforDP1() const { return max_start_jd_for_dp1_; }
  // Set at start-up for methods 3, 4 and 6, cleared by the dynamic phenology.
  bool IsStartForced() const { return start_forced_; }
  void SetStartForced(bool forced) { start_forced_ = forced; }
  double GetStressFactorDynPhen() const { return stress_factor_dyn_phen_; }

  // Surface routing and soil heat.
  // 1 "conserving", 2 "nonconserving", 3 "other".
  int GetSRCultivation() const { return sr_cultivation_; }
  double GetSRCropDistX() const { return sr_crop_dist_x_; }
  double GetSRCropDistY() const { return sr_crop_dist_y_; }
  double GetSRKST() const { return sr_k_st_; }
  double GetSRCWR() const { return sr_c_wr_; }
  // Elements 1..3 of the coefficient lists.
  void GetSRRoughCoeff1(double& a, double& b, double& c) const {
    a = sr_rough_coeff1_[1];
    b = sr_rough_coeff1_[2];
    c = sr_rough_coeff1_[3];
  }
  void GetSRRoughCoeff2(double& a, double& b, double& c) const {
    a = sr_rough_coeff2_[1];
    b = sr_rough_coeff2_[2];
    c = sr_rough_coeff2_[3];
  }
  const std::array<double, 4>& GetSRRoughCoeff1List() const { return sr_rough_coeff1_; }
  const std::array<double, 4>& GetSRRoughCoeff2List() const { return sr_rough_coeff2_; }
  // -1: not given.
  double GetNfFreezing() const { return nf_freezing_; }
  double GetNfThawing() const { return nf_thawing_; }

  // --- values through the year (vegpar.cpp) ------------------------------------
  // Day forms take the day of year and the cell (vegetation layer 1..L, row,
  // column, elevation in m); date forms take the date. Fixpoint days are
  // shifted by trunc((altitude - 400) * AltDep) and, for the dynamic
  // methods, moved to the cell's start day; values run linearly between the
  // two fixpoints around the day, over the turn of the year. The working
  // days belong to the call, so different cells of one entry may be asked
  // for at once from a parallel loop; failures (150..154) come only from
  // bad dates, fixpoints or tables, and log before they throw, so callers
  // in parallel loops check the step's date on the driver thread first, or
  // call the TryGet forms below, which return the fault instead.
  double GetRscForDay(diagnostics_log& diag, int day, int layer, int row, int column,
                      double altitude) const;
  double GetRscForDate(diagnostics_log& diag, long day, long month, long year, int layer,
                       double altitude, int row, int column) const;
  double GetRsInterceptionForDay(diagnostics_log& diag, int day, int layer, int row, int column,
                                 double altitude) const;
  double GetRsInterceptionForDate(diagnostics_log& diag, long day, long month, long year,
                                  int layer, double altitude, int row, int column) const;
  double GetRsEvaporationForDay(diagnostics_log& diag, int day, int layer, int row, int column,
                                double altitude) const;
  double GetRsEvaporationForDate(diagnostics_log& diag, long day, long month, long year,
                                 int layer, double altitude, int row, int column) const;
  double GetAlbedoForDay(diagnostics_log& diag, int day, int layer, int row, int column,
                         double altitude) const;
  double GetAlbedoForDate(diagnostics_log& diag, long day, long month, long year, int layer,
                          double altitude, int row, int column) const;
  double GetLAIForDay(diagnostics_log& diag, int day, int layer, int row, int column,
                      double altitude) const;
  double GetVCFForDay(diagnostics_log& diag, int day, int layer, int row, int column,
                      double altitude) const;
  double GetZ0ForDay(diagnostics_log& diag, int day, int layer, int row, int column,
                     double altitude) const;
  // On a fixpoint failure (151, 152) it adds a FATAL naming the cell.
  double GetRootDepthForDay(diagnostics_log& diag, int day, int layer, int row, int column,
                            double altitude) const;
  double GetSRStemDiameterForDay(diagnostics_log& diag, int day, int layer, int row, int column,
                                 double altitude) const;
  double GetSRStemDiameterForDate(diagnostics_log& diag, long day, long month, long year,
                                  int layer, double altitude, int row, int column) const;
  double GetSRResidCovrgForDay(diagnostics_log& diag, int day, int layer, int row, int column,
                               double altitude) const;
  double GetSRResidCovrgForDate(diagnostics_log& diag, long day, long month, long year,
                                int layer, double altitude, int row, int column) const;
  // The day when it starts (stops) the cell's vegetation period, -1 when it
  // does not, 0 when the entry names no start (stop) fixpoint.
  double GetVegetationStartForDay(diagnostics_log& diag, int day, int layer, int row, int column,
                                  double altitude) const;
  double GetVegetationStopForDay(diagnostics_log& diag, int day, int layer, int row, int column,
                                 double altitude) const;
  // n-factor on the fixpoint days as read (no shift, no start day).
  double GetNFactorForDay(diagnostics_log& diag, int day) const;
  double GetNFactorForDate(diagnostics_log& diag, long day, long month, long year) const;
  // The fixpoint days of a cell in days[0..n] (days[0] = days[n] - 366);
  // a day outside -1..366 ends with 152.
  void ComputeFixpointDays(diagnostics_log& diag, int start_day, double altitude,
                           std::vector<int>& days) const;
  // Index 1..n + 1 of the first fixpoint day not before day (n + 1: after
  // the last), with the days of ComputeFixpointDays left in days.
  int FindFixpointInterval(diagnostics_log& diag, int day, int start_day, double altitude,
                           std::vector<int>& days) const;
  // The cell's start day: "Pheno_start" of the layer for methods 3, 4 and 6
  // when linked, else -1.
  int CellStartDay(int layer, int row, int column) const;
  // The cell's own fixpoint days (methods 5 and 6 when linked), else null.
  const double* CellFixpointDays(int layer, int row, int column) const;

  // --- the same without logging or throwing: safe in any cell loop ------------
  // True with the value, or false with the fault (fault is written only on
  // a failure); a loop keeps the first fault and hands it to LogFault after
  // the loop, then throws fault.code.
  bool TryGetRscForDay(int day, int layer, int row, int column, double altitude, double& value,
                       vegetation_fault& fault) const;
  bool TryGetRscForDate(long day, long month, long year, int layer, double altitude, int row,
                        int column, double& value, vegetation_fault& fault) const;
  bool TryGetRsInterceptionForDay(int day, int layer, int row, int column, double altitude,
                                  double& value, vegetation_fault& fault) const;
  bool TryGetRsInterceptionForDate(long day, long month, long year, int layer, double altitude,
                                   int row, int column, double& value,
                                   vegetation_fault& fault) const;
  bool TryGetRsEvaporationForDay(int day, int layer, int row, int column, double altitude,
                                 double& value, vegetation_fault& fault) const;
  bool TryGetRsEvaporationForDate(long day, long month, long year, int layer, double altitude,
                                  int row, int column, double& value,
                                  vegetation_fault& fault) const;
  bool TryGetAlbedoForDay(int day, int layer, int row, int column, double altitude, double& value,
                          vegetation_fault& fault) const;
  bool TryGetAlbedoForDate(long day, long month, long year, int layer, double altitude, int row,
                           int column, double& value, vegetation_fault& fault) const;
  bool TryGetLAIForDay(int day, int layer, int row, int column, double altitude, double& value,
                       vegetation_fault& fault) const;
  bool TryGetVCFForDay(int day, int layer, int row, int column, double altitude, double& value,
                       vegetation_fault& fault) const;
  bool TryGetZ0ForDay(int day, int layer, int row, int column, double altitude, double& value,
                      vegetation_fault& fault) const;
  // A fixpoint fault (151, 152) carries the cell.
  bool TryGetRootDepthForDay(int day, int layer, int row, int column, double altitude,
                             double& value, vegetation_fault& fault) const;
  bool TryGetSRStemDiameterForDay(int day, int layer, int row, int column, double altitude,
                                  double& value, vegetation_fault& fault) const;
  bool TryGetSRStemDiameterForDate(long day, long month, long year, int layer, double altitude,
                                   int row, int column, double& value,
                                   vegetation_fault& fault) const;
  bool TryGetSRResidCovrgForDay(int day, int layer, int row, int column, double altitude,
                                double& value, vegetation_fault& fault) const;
  bool TryGetSRResidCovrgForDate(long day, long month, long year, int layer, double altitude,
                                 int row, int column, double& value, vegetation_fault& fault) const;
  bool TryGetVegetationStartForDay(int day, int layer, int row, int column, double altitude,
                                   double& value, vegetation_fault& fault) const;
  bool TryGetVegetationStopForDay(int day, int layer, int row, int column, double altitude,
                                  double& value, vegetation_fault& fault) const;
  bool TryGetNFactorForDay(int day, double& value, vegetation_fault& fault) const;
  bool TryGetNFactorForDate(long day, long month, long year, double& value,
                            vegetation_fault& fault) const;
  // The FATAL entry of a fault (nothing for code 0); a day-of-year fault
  // (150) goes to the entry's own log, as GetDayOfYear reports it.
  void LogFault(diagnostics_log& diag, const vegetation_fault& fault) const;

  // The log through which GetDayOfYear reports (set by the table reader).
  void SetLog(diagnostics_log* diag) { diag_ = diag; }
  // Where the entry stands (compiled control file and the line of the
  // entry's first line), for the messages about its values.
  void SetPlace(const std::string& file, long line) {
    place_file_ = file;
    place_line_ = line;
  }

 private:
  // The fault forms of ComputeFixpointDays and FindFixpointInterval.
  bool FixpointDays(int start_day, double altitude, std::vector<int>& days,
                    vegetation_fault& fault) const;
  bool FixpointInterval(int day, int start_day, double altitude, std::vector<int>& days,
                        int& interval, vegetation_fault& fault) const;
  // The value of list (elements 0..n) on day for the cell.
  bool ValueForDay(const std::vector<double>& list, int day, int layer, int row, int column,
                   double altitude, double& value, vegetation_fault& fault) const;
  // The value of list on the day of year of a date.
  bool ValueForDate(const std::vector<double>& list, long day, long month, long year, int layer,
                    double altitude, int row, int column, double& value,
                    vegetation_fault& fault) const;
  // The resistances of one-line entries run monthly; others by fixpoints.
  bool ResistanceForDay(const std::vector<double>& list, int day, int layer, int row, int column,
                        double altitude, double& value, vegetation_fault& fault) const;
  bool ResistanceForDate(const std::vector<double>& list, long day, long month, long year,
                         int layer, double altitude, int row, int column, double& value,
                         vegetation_fault& fault) const;
  // Monthly interpolation of list (elements 0..13); 154 for a bad month.
  bool MonthlyValue(const std::vector<double>& list, long day, long month, long year,
                    double& value, vegetation_fault& fault) const;
  // Logs the fault and throws its code.
  [[noreturn]] void Throw(diagnostics_log& diag, const vegetation_fault& fault) const;
  // The value of the fault form Attempt called with args, or its fault
  // logged and thrown: what every logging form does.
  template <auto Attempt, class... Args>
  double ValueOrThrow(diagnostics_log& diag, Args... args) const;
  // Gives the surface-routing, tillage, interception-resistance and n-factor
  // fields the block defaults for n fixpoints.
  void SetBlockDefaults(int n);

  std::string name_;
  int code_ = 0;
  int method_ = 0;
  int fixpoint_count_ = 0;
  int largest_fixpoint_count_ = 0;
  int start_vegetation_period_ = 0;  // fixpoint number, 0 none
  int stop_vegetation_period_ = 1000;
  int jd_vegetation_reset_ = 1;  // day of year, -1 not given
  int jd_vegetation_write_ = 0;
  int parameter_mask_ = 255;
  std::string use_internal_parameters_ = "11111111";
  stack* cell_fixpoint_days_ = nullptr;  // links, not owned
  grid* start_day_grids_ = nullptr;
  grid* threshold_grids_ = nullptr;
  grid* forcing_sum_grids_ = nullptr;
  int default_start_day_ = 0;
  int t_start_ = 0;
  std::vector<int> jul_days_;     // 0..n
  std::vector<int> days_in_use_;  // 0..n
  std::vector<double> rsc_;       // s/m
  std::vector<double> rs_interception_;
  std::vector<double> rs_evaporation_;
  std::vector<double> albedo_;
  std::vector<double> lai_;
  std::vector<double> z0_;          // m
  std::vector<double> vcf_;         // 0..1
  std::vector<double> root_depth_;  // m
  std::vector<double> alt_dep_;     // days per m above 400 m
  std::vector<double> forcing_threshold_;  // method 5
  double root_dist_ = 0;
  double h_redu_dry_ = 0;
  double t_redu_wet_ = 0;
  double limit_redu_wet_ = 0;
  double f_star_ = 0;
  int jd_reset_t_start_ = 0;
  int dp1_t1_dorm_ = 0;
  double dp1_t_bf_ = 0;  // degrees C
  int dp2_t0_dorm_ = 0;
  int dp2_t1_dorm_ = 0;
  double dp2_t_bc_ = 0;
  double dp2_t_bf_ = 0;
  double dp2_par_a_ = 0;
  double dp2_par_b_ = 0;
  double dp2_offset_1_ = 0;
  double dp2_offset_2_ = 0;
  int dp4_t0_dorm_ = 0;
  int dp4_t1_dorm_ = 0;
  double dp4_t0_ = 0;
  double dp4_t1_ = 0;
  double dp4_par_a_ = 0;
  double dp4_par_b_ = 0;
  double dp4_t_xylstop_ = 0;
  int dp4_t_xs1_ = 0;
  int dp4_spslf_ = 0;
  int max_start_jd_for_dp1_ = 0;
  bool start_forced_ = false;
  double stress_factor_dyn_phen_ = 0;
  double intercep_cap_ = -1;
  std::vector<int> soil_tillage_;  // 0..count, days of year
  int soil_tillage_count_ = 0;
  int sr_cultivation_ = 0;
  std::vector<double> sr_stem_diameter_;  // m
  std::vector<double> sr_resid_covrg_;    // 0..1
  double sr_crop_dist_x_ = 0;             // m
  double sr_crop_dist_y_ = 0;
  double sr_k_st_ = 0;
  double sr_c_wr_ = 0;
  std::array<double, 4> sr_rough_coeff1_{};  // elements 1..3
  std::array<double, 4> sr_rough_coeff2_{};
  std::vector<double> n_factor_;
  double nf_freezing_ = -1;
  double nf_thawing_ = -1;
  diagnostics_log* diag_ = nullptr;  // not owned
  std::string place_file_;
  long place_line_ = 0;
};

// The least and largest value that entries 1..count of a table give
// through the year for the parameter of mask bit `bit` (the values run
// linearly between those of its list); false when an entry leaves the
// parameter to its grid (its mask lacks the bit) or there is no entry.
bool TableValueRange(const landuse_entry* table, int count, int bit, double& low, double& high);

// Reads "[landuse_table]" of the settings object's open control file into
// table (count + 1 entries, entry 0 the header) and hands the table to the
// settings object before the entries are read, so that a table that fails
// half-way is still released with it.
void ReadLanduseSection(defaultini& settings, std::vector<landuse_entry>& table);

}  // namespace tavro
