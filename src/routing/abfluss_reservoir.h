// SP_class: a reservoir element of a routing description ("SP n" in its
// text).
//
// Every routing step the reservoir takes the description's routed discharge
// as inflow [m³/s], gives up the water drawn for irrigation and abstractions
// [m³], and releases an outflow [m³/s] that its control-rule table
// ("[abstraction_rule_reservoir_n]") gives for the stored volume, integrated
// over sub-steps of dTmin seconds. It keeps the stored volume [m³] and the
// tracer concentrations of the stored water, and writes one balance row per
// step to its output file (tab-separated, buffered within 2 MiB).
//
// Element text: "file = name", "V0 = volume", "C0 = nine concentrations",
// optionally "dTmin = seconds" (default 60); every key is searched from the
// element number up to the next element keyword of the description.
//
// With the routing model's lake flag on, every reservoir is a lake: the
// cells of "lake_codes" holding its number, its water the ponding water
// [mm] of those cells at one level, its volume from a level-volume table
// built from the elevation model (abfluss_lake.cpp).
#pragma once

#include <array>
#include <functional>
#include <limits>
#include <span>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/memhandl.h"
#include "core/modelobj.h"
#include "core/tracerrec.h"
#include "routing/abfluss_abstraction.h"
#include "routing/abfluss_element.h"
#include "routing/abfluss_rules.h"

namespace tavro {

class diagnostics_log;

// The quantities of a step's balance, in the column order of the output file.
enum reservoir_quantity : int {
  kResInflow, kResOutflow, kResIrrigation, kResGroundwater, kResEvapotranspiration,
  kResPrecipitation, kResExpectedChange, kResAbstraction, kResError, kResQuantities
};

// One quantity in m³ per step, in mm over the lake area and in m³/s.
struct balance_value {
  double m3 = 0.0;
  double mm = 0.0;
  double m3s = 0.0;
};

struct reservoir_balance {
  double area_m2 = 0.0;
  std::array<balance_value, kResQuantities> values{};
};

// (c_s·|V_s| + c_i·|V_i|) / (|V_s| + |V_i|), 0 for no water at all.
double MixConcentration(double stored_conc, double inflow_conc, double stored_volume,
                        double inflow_volume);

// The grids and measures a lake works on (grids 1-based, not owned).
struct lake_grids {
  grid lake_codes = nullptr;
  grid max_ponding = nullptr;  // "max_ponding_storage" [mm]
  grid ponding = nullptr;      // "ponding_storage" (or "ponding_storage_top") [mm]
  grid zones = nullptr;        // "zonegrid_soilmodel"
  grid elevation = nullptr;    // [m a.s.l.]
  // The soil model's sums since the run's start [mm] of what the ponded
  // water gave to evapotranspiration ("ponding_evaporation") and gained
  // from the soil column below, negative what it gave to it
  // ("ponding_exchange"): their growth over a step is the step's amount.
  grid ponding_evaporation = nullptr;
  grid ponding_exchange = nullptr;
  grid prec_on_lakes = nullptr;  // "PrecOnLakes" [mm per step]
  std::vector<stack> tracer_conc;  // [1..tracer_count], level 0 the surface
  int nrows = 0;
  int ncols = 0;
  double cellsize = 0.0;
  double nodata = -9999.0;
  const column_range* ranges = nullptr;  // [1..nrows]
  // Subbasin index of a zone code (the routing model's map).
  std::function<int(int)> subbasin_index;
  // The files of the grids a lake's set-up checks, for its messages.
  std::string lake_codes_file;
  std::string max_ponding_file;
  std::string zones_file;
  std::string elevation_file;
};

// Codes of the lake set-up.
inline constexpr int kErrLakeSurface = 213;
inline constexpr int kErrLakeSubbasin = 224;
inline constexpr int kErrLakeTable = 225;

class SP_class {
 public:
  // Stores the run's context; step_seconds is the routing step;
  // decay_per_step[k] (k = 1..tracer_count) the factor by which tracer k
  // decays in one routing step (1 for a stable tracer; missing entries: 1).
  void Bind(diagnostics_log* log, tracer_entry* tracer_table, int tracer_count, int tg_code,
            double step_seconds, const std::string& output_directory,
            const std::vector<double>& decay_per_step);

  // Reads the element's keys from its text (the text behind "SP n", up to
  // the next element). Missing keys, unreadable values or dTmin <= 0 log a
  // FATAL entry naming the place of the value (or of the element) and
  // throw kErrElementText; a dTmin longer than the step logs a WARNING and
  // integrates the step in one sub-step.
  void ParseDescription(int element_number, std::string_view element_text,
                        const element_place& place = {});
  // Reads "[abstraction_rule_reservoir_n]"; a plain reservoir whose "V0"
  // lies above the largest volume of its table is refused (kErrElementText).
  void ReadRules(std::FILE* control, const std::string& control_name);

  // The mean release of a step [m³/s] for inflow q [m³/s]; integrates the
  // table over the sub-steps from the stored volume, which it leaves as it
  // found it. Date values 0 (initial routing) make the column inactive. The
  // abstractions of mode 8 (evaluate_mode8 set: this is the description's
  // last reservoir) take their water in every sub-step; their step rate
  // [m³/s] is left in their abstraction[0]. channel_water gives the first
  // sub-interval water of their target channel (see EvaluateRuleTable).
  double RuleOutflow(long year, int month, int day, int hour, double q,
                     std::span<AL_class> abstractions = {}, bool evaluate_mode8 = false,
                     const std::function<double(int)>& channel_water = {});

  // One routing step: inflow[0] the inflow [m³/s], inflow[k] its tracer
  // concentrations; irrigation_m3 and abstraction_m3 the water drawn from
  // the reservoir this step. Date values 0: the initial routing, which only
  // limits the outflow to the water stored.
  void WaterBalanceStep(const double* inflow, double irrigation_m3, double abstraction_m3, long year,
                        int month, int day, int hour, std::span<AL_class> abstractions = {},
                        bool evaluate_mode8 = false,
                        const std::function<double(int)>& channel_water = {});

  // --- lakes (nothing for plain reservoirs) -------------------------------
  // Makes the reservoir a lake on grids: checks its cells (213, 224; a
  // number without cells is 224 too), finds their box, builds the
  // level-volume table and writes it to table_directory + "W_V_Table_%02d.dat".
  void InitLake(const lake_grids& grids, const std::string& table_directory);
  double LevelFromVolume(double volume) const;
  double VolumeFromLevel(double level) const;
  // Volume [m³] and concentrations of the ponding water on the lake cells.
  // The surface level of the soil model's tracer stack holds a mass
  // (concentration × mm) of a non-evaporating tracer, the concentration of
  // an evaporating one: the lake weighs either by its water. The mass of a
  // non-evaporating tracer on a cell without water (left there when the
  // water evaporated) belongs to the lake too.
  double LakeVolumeFromCells(std::vector<double>& out) const;
  // Spreads volume at one level over the cells, with the lake's
  // concentrations in the cells' units; returns the level. Cells left dry
  // hold no tracer, unless the lake has no water at all: then the mass its
  // dry bed holds stays where it lies.
  double WriteLakeLevelToCells(double volume);
  void ReadLakeLevelFromCells();
  // Keeps the lake cells' sums of evaporation and exchange and whether they
  // hold water at the start of a step, before the soil model moves it.
  void KeepLakeCellsAtStepStart();
  // Reference level of the rule outflow above the table: the level of the
  // last rule key's volume.
  double LakeReferenceLevel() const;
  bool IsLake() const { return is_lake_; }
  // The largest volume [m³] the element's table holds and the table that
  // says so (ReadRules, a lake's InitLake); infinite before either. A run
  // may fill the element beyond it (an inflow above its release cap, a
  // flood above a lake's surface) and goes on from there
  // (routingclass::ReservoirVolumeLimit says how far).
  double LargestVolume() const { return largest_volume_; }
  const std::string& LargestVolumeTable() const { return largest_volume_table_; }
  const std::vector<double>& LevelTable() const { return level_table_; }
  const std::vector<double>& VolumeTable() const { return volume_table_; }

  // Output file: header at set-up, one buffered row per step, appended when
  // the buffer is full and at flush.
  void CreateOutputFile();
  void StoreOutputRow(long year, int month, int day, int hour);
  void FlushOutput(int flag);

  int number = 0;
  int tg_code = 0;
  int tracer_count = 0;
  double dTmin = 60.0;
  double outflow = 0.0;
  std::vector<double> state;  // [0] volume [m³], [k] concentration of tracer k
  control_rule_table rules;
  reservoir_balance balance;
  std::string file_name;
  element_output output;

 private:
  // "FATAL: for reservoir n: <what> (<where>)", kErrElementText.
  [[noreturn]] void FailText(const std::string& what, const std::string& where) const;
  // Keeps largest, the largest volume [m³] the element holds, which table
  // names, and refuses a "V0" above it.
  void BoundVolume(double largest, const std::string& table);
  std::string v0_place_;  // where "V0" stands
  double largest_volume_ = std::numeric_limits<double>::infinity();
  std::string largest_volume_table_;

  diagnostics_log* log_ = nullptr;
  tracer_entry* tracer_table_ = nullptr;
  std::vector<double> decay_per_step_;  // 0..tracer_count
  double step_seconds_ = 3600.0;
  int sub_steps_ = 1;
  std::string output_directory_;
  std::vector<double> mode8_taken_;  // per abstraction, within RuleOutflow [m³]
  // Lakes.
  // Sums the lake cells' evaporation, precipitation and groundwater terms
  // of the step into the record, takes the cells' water as the state and
  // levels it.
  void GatherLakeTerms();
  template <typename Visit>
  void ForEachLakeCell(Visit&& visit) const;
  bool is_lake_ = false;
  lake_grids lake_;
  int min_row_ = 0, max_row_ = 0, min_col_ = 0, max_col_ = 0;
  std::vector<double> level_table_;   // from the top down
  std::vector<double> volume_table_;  // [m³], the last entry 0
  // The relation below the top: the table's entries and the bottoms of
  // cells that lie between two of them, from the top down.
  std::vector<double> knot_level_;
  std::vector<double> knot_volume_;
  // The relation above the table's top: the cells whose bottom lies at or
  // below it, and the bottoms [m] of the others, ascending.
  long top_cells_ = 0;
  std::vector<double> bottoms_above_top_;
  double VolumeAboveTop(double level) const;
  double LevelAboveTop(double volume) const;
  std::vector<double> previous_state_;
  std::vector<double> cell_state_;
  // Per tracer, the mass [concentration × m³] on the cells of a lake that
  // holds no water (0 while it holds some): it dissolves in the next water
  // the lake gets.
  std::vector<double> bed_mass_;
  // Volume [m³] of the water on the lake cells and, per tracer, its mass
  // there [concentration × m³], with what lies on dry cells.
  double LakeCellContent(std::vector<double>& mass) const;
  // Whether tracer k's cell value is a mass (concentration × mm).
  bool CellHoldsMass(int k) const { return !tracer_table_ || tracer_table_[k].evaporating == 0; }
  // The box's cells at the step start, row by row (made once by InitLake):
  // "ponding_evaporation" and "ponding_exchange" [mm], and whether each
  // held water.
  std::vector<double> evaporation_start_;
  std::vector<double> exchange_start_;
  std::vector<char> wet_at_start_;
  std::size_t BoxOffset(int r, int c) const {
    const auto width = static_cast<std::size_t>(max_col_ - min_col_ + 1);
    return static_cast<std::size_t>(r - min_row_) * width + static_cast<std::size_t>(c - min_col_);
  }
};

}  // namespace tavro
