// AL_class: an abstraction element of a routing description ("AL n" in its
// text), taking water at the outlet of the description's subbasin.
//
// Modes (the word after the element's first "="):
//   "intern" (3) and "extern" (4): a fraction of the water above a threshold,
//       at most a maximum ("threshold fraction maximum unit");
//   "from_file" (5): the values of a time series [m³/s];
//   "intern_with_rule" (6), "extern_with_rule" (7): a control-rule table
//       keyed by the available discharge;
//   "intern_with_rule_from_reservoir" (8): a control-rule table keyed by the
//       stored volume of the description's reservoir, evaluated by the
//       reservoir in its sub-steps.
// Internal modes (3, 6, 8) feed the internal inflow "ZL n" of another
// description; external ones (4, 5, 7) take the water out of the model and
// write it to the element's output file.
//
// Units: water passed to and from the routing step is in mm per routing step
// over the description's area A = tg_area / tg_factor [km²]; limits given in
// m³/s ("m3/s", "m^3/s", "m3s") are converted with the step length.
// Amounts are never negative: a series value of -9998 or less counts as 0.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/tablefile.h"
#include "core/tracerrec.h"
#include "routing/abfluss_element.h"
#include "routing/abfluss_rules.h"

namespace tavro {

class diagnostics_log;

// Code of a mode word that names no abstraction mode.
inline constexpr int kErrAbstractionMode = 44;
// Code of a series that does not cover the model start or lacks the column.
inline constexpr int kErrSeriesStart = 38;

enum abstraction_mode : int {
  kModeIntern = 3,
  kModeExtern = 4,
  kModeFromFile = 5,
  kModeInternWithRule = 6,
  kModeExternWithRule = 7,
  kModeInternFromReservoir = 8,
};

// value [m³/s] as mm per step of dt_minutes over area_km2, and back.
double M3sToMm(double value, double area_km2, double dt_minutes);
double MmToM3s(double value, double area_km2, double dt_minutes);

class AL_class {
 public:
  void Bind(diagnostics_log* log, tracer_entry* tracer_table, int tracer_count, int tg_code,
            double tg_area_km2, double tg_factor, double time_step_minutes,
            const std::string& output_directory);

  // Reads the element's text (behind "AL n", up to the next element); a
  // fault is named at its place. A "from_file" series is opened and
  // positioned on the model start.
  void ParseDescription(int element_number, std::string_view element_text, long start_year,
                        int start_month, int start_day, int start_hour,
                        const element_place& place = {});
  // Reads "[abstraction_rule_abstraction_n]" for the rule modes.
  void ReadRules(std::FILE* control, const std::string& control_name);
  // The description that holds the internal inflow fed by this element.
  void ConnectInflow(int index, int channel, double area_km2);
  // The description's TG area once it follows the zone grid; limits given
  // in m³/s keep their value in m³/s.
  void SetArea(double tg_area_km2);

  // Amount taken this step [mm per step], added to running_sum; available
  // is the water at the outlet [mm per step]. target_channel_water is the
  // water discharge [mm per step] of the target description's first
  // channel (for the target cap of modes 6 and 7).
  double ComputeAbstraction(double& running_sum, double available, double target_channel_water,
                            long year, int month, int day, int hour);
  // Modes 6 and 7: the rule abstraction [mm per step] for q [m³/s].
  double EvaluateRule(double q, double target_channel_water, long year, int month, int day,
                      int hour);
  // Mode 8: the rule abstraction [m³/s] for the stored volume v [m³];
  // channel_water is the first sub-interval water [m³/s] of the target
  // channel, negative when the channel has no buffer.
  double EvaluateRuleTable(double v, double channel_water, long year, int month, int day, int hour);

  bool Internal() const {
    return mode == kModeIntern || mode == kModeInternWithRule || mode == kModeInternFromReservoir;
  }
  bool WritesFile() const {
    return mode == kModeExtern || mode == kModeFromFile || mode == kModeExternWithRule;
  }
  bool UsesRules() const {
    return mode == kModeInternWithRule || mode == kModeExternWithRule ||
           mode == kModeInternFromReservoir;
  }

  // Output rows: values[0] the step's abstraction [m³/s], values[k] the
  // concentrations of the water taken. Only modes 4, 5 and 7 write.
  void StoreOutputRow(long year, int month, int day, int hour, const double* values);
  void FlushOutput(int flag);

  int number = 0;
  int mode = 0;
  int tg_code = 0;
  int tracer_count = 0;
  double fraction = 0.0;
  double q_min = 0.0;  // mm per step
  double q_max = 0.0;  // mm per step
  double tg_area = 0.0;
  double tg_factor = 1.0;
  double time_step = 60.0;  // minutes
  int target_index = -1;
  int target_channel = 0;
  double target_area = 0.0;
  std::vector<double> abstraction;  // [0] mode 8 rate of the step [m³/s]
  std::string file_name;
  std::string series_file_name;
  int series_column = 0;
  control_rule_table rules;
  element_output output;

 private:
  // "FATAL: abstraction n: <what> (<where>)", kErrElementText.
  [[noreturn]] void FailText(const std::string& what, const std::string& where) const;
  double Area() const { return tg_area / tg_factor; }
  double TableValue(double x, rule_column col) const;
  double CapToTarget(double value, double target_water_m3s, int g) const;
  void WarnSeriesBeyondRivers(double value);

  diagnostics_log* log_ = nullptr;
  tracer_entry* tracer_table_ = nullptr;
  std::string output_directory_;
  std::unique_ptr<table_file> series_;
  bool limits_in_m3s_ = false;
  bool series_warned_ = false;
};

}  // namespace tavro
