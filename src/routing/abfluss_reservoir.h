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
// This build holds plain reservoirs; a lake (the routing model's lake flag)
// is refused by the routing model before any element is set up.
#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/tracerrec.h"
#include "routing/abfluss_rules.h"

namespace tavro {

class diagnostics_log;

// Code of a reservoir or abstraction element text that lacks a key or holds
// a value that cannot be used.
inline constexpr int kErrElementText = 35;
// Code of an element output file that cannot be created.
inline constexpr int kErrElementFile = 37;
// Code of an element output file that cannot be appended to.
inline constexpr int kErrElementFlush = 65;

// The reservoir output file's buffer budget in bytes.
inline constexpr long kElementOutputBudget = 2097152;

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

// Finds "key" in text, then the next "=", and returns the position behind
// it; npos when either is missing. Used for the element keys.
std::size_t FindKeyValue(std::string_view text, std::string_view key);

// The part of a description's text that belongs to an element: from pos up
// to the next element keyword ("OL", "SUMTRIB", "ZL", "AL", "SP") standing as
// a keyword (upper-case letters, then blanks and a number), or the end.
std::string_view ElementText(std::string_view text, std::size_t pos);

class SP_class {
 public:
  // Stores the run's context; step_seconds is the routing step.
  void Bind(diagnostics_log* log, tracer_entry* tracer_table, int tracer_count, int tg_code,
            double step_seconds, const std::string& output_directory);

  // Reads the element's keys from its text (the text behind "SP n", up to
  // the next element). Missing keys, unreadable values or dTmin <= 0 log a
  // FATAL entry and throw kErrElementText; a dTmin longer than the step logs
  // a WARNING and integrates the step in one sub-step.
  void ParseDescription(int element_number, std::string_view element_text);
  // Reads "[abstraction_rule_reservoir_n]".
  void ReadRules(std::FILE* control, const std::string& control_name);

  // The mean release of a step [m³/s] for inflow q [m³/s]; integrates the
  // table over the sub-steps from the stored volume, which it leaves as it
  // found it. Date values 0 (initial routing) make the column inactive.
  double RuleOutflow(long year, int month, int day, int hour, double q);

  // One routing step: inflow[0] the inflow [m³/s], inflow[k] its tracer
  // concentrations; irrigation_m3 and abstraction_m3 the water drawn from
  // the reservoir this step. Date values 0: the initial routing, which only
  // limits the outflow to the water stored.
  void WaterBalanceStep(const double* inflow, double irrigation_m3, double abstraction_m3, long year,
                        int month, int day, int hour);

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
  long buffer_rows = 0;

 private:
  [[noreturn]] void FailText(const std::string& what) const;

  diagnostics_log* log_ = nullptr;
  tracer_entry* tracer_table_ = nullptr;
  double step_seconds_ = 3600.0;
  int sub_steps_ = 1;
  std::string output_directory_;
  std::vector<double> rows_;  // buffer_rows × values per row
  long buffered_rows_ = 0;
};

}  // namespace tavro
