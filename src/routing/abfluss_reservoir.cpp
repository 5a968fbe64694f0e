// SP_class: element text, rule outflow in sub-steps, step balance and the
// reservoir output file.
#include "routing/abfluss_reservoir.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "core/ctlread.h"
#include "core/diaglog.h"
#include "core/modelobj.h"

namespace tavro {
namespace {

// Quantities in the column order of the reservoir output file.
constexpr std::array<reservoir_quantity, kResQuantities> kColumnOrder = {
    kResInflow,        kResOutflow,        kResIrrigation,  kResGroundwater, kResEvapotranspiration,
    kResPrecipitation, kResExpectedChange, kResAbstraction, kResError};

// The titles follow the write order of StoreOutputRow: date, three state columns, then each entry
// of kColumnOrder as m3, mm and m3s. A quantity moved in one list must move in the other too, or
// values land under the wrong title.
constexpr const char* kReservoirHeader =
    "YY\tMM\tDD\tHH\tW[m]\tA[m2]\tV[m3]\tQin[m3]\tQin[mm]\tQin[m3s]\tQout[m3]\tQout[mm]\tQout[m3s]"
    "\tIrrig[m3]\tIrrig[mm]\tIrrig[m3s]\tQGW[m3]\tQGW[mm]\tQGW[m3s]\tETR[m3]\tETR[mm]\tETR[m3s]"
    "\tPREC[m3]\tPREC[mm]\tPREC[m3s]\tdV[m3]\tdV[mm]\tdV[m3s]\tAbstr[m3]\tAbstr[mm]\tAbstr[m3s]"
    "\tErr[m3]\tErr[mm]\tErr[m3s]";

}  // namespace

// Volume-weighted mean: 100 m3 at 2 mixed with 300 m3 at 4 gives 3.5. Volumes count by magnitude,
// and two empty volumes give 0 instead of a division by zero.
double MixConcentration(double stored_conc, double inflow_conc, double stored_volume,
                        double inflow_volume) {
  const double vs = std::fabs(stored_volume);
  const double vi = std::fabs(inflow_volume);
  if (vs + vi == 0.0) return 0.0;
  return (stored_conc * vs + inflow_conc * vi) / (vs + vi);
}

void SP_class::Bind(diagnostics_log* log, tracer_entry* tracer_table, int tracers, int tg,
                    double step_seconds, const std::string& output_directory,
                    const std::vector<double>& decay_per_step) {
  log_ = log;
  tracer_table_ = tracer_table;
  // Index 0 belongs to the volume, so tracers start at 1. A tracer without a given factor keeps
  // 1.0 and does not decay.
  decay_per_step_.assign(static_cast<std::size_t>(std::max(tracers, 0) + 1), 1.0);
  for (std::size_t k = 1; k < decay_per_step_.size() && k < decay_per_step.size(); ++k)
    decay_per_step_[k] = decay_per_step[k];
  tracer_count = tracers;
  tg_code = tg;
  step_seconds_ = step_seconds;
  output_directory_ = output_directory;
  // Resets the volume (index 0) and the concentrations, so Bind has to run before ParseDescription
  // fills them.
  state.assign(tracer_count + 1, 0.0);
}

// Does not return: callers rely on the throw to stop them from going on with a bad value.
void SP_class::FailText(const std::string& what, const std::string& where) const {
  *log_ << "FATAL: for reservoir " << number << ": " << what;
  if (!where.empty()) *log_ << " (" << where << ")";
  *log_ << kEndEntry;
  throw kErrElementText;
}

void SP_class::ParseDescription(int element_number, std::string_view text,
                                const element_place& place) {
  number = element_number;
  // A fault is named at its value, a missing key at the element's start.
  const auto where = [&](std::size_t at) { return place ? place(at) : std::string(); };
  std::size_t pos = FindKeyValue(text, "file");
  if (pos == std::string_view::npos) FailText("no \"file =\" found!", where(0));
  file_name = ReadElementWord(text, pos);
  if (file_name.empty()) FailText("\"file =\" names no file", where(pos));
  file_name = PrefixDirectory(output_directory_.c_str(), file_name);

  pos = FindKeyValue(text, "V0");
  if (pos == std::string_view::npos) FailText("no \"V0 =\" found!", where(0));
  // Kept in a member because BoundVolume may reject this volume later, when the text is no longer
  // at hand.
  v0_place_ = where(pos);
  if (!ReadElementNumber(text, pos, state[0]) || state[0] < 0.0)
    FailText("\"V0 =\" is no volume of 0 m3 or more", v0_place_);
  pos = FindKeyValue(text, "C0");
  if (pos == std::string_view::npos) FailText("no \"C0 =\" found!", where(0));
  for (int k = 1; k <= kMaxTracers; ++k) {
    double c = 0.0;
    if (!ReadElementNumber(text, pos, c))
      FailText("\"C0 =\" needs nine concentrations", where(pos));
    if (c < 0.0)
      FailText("\"C0 =\" holds the concentration " + RoundTripText(c) + " of tracer " +
                   std::to_string(k) + ", below 0",
               where(pos));
    // All kMaxTracers values are read and checked, but only those of tracers in use are stored;
    // state has no room for more.
    if (k <= tracer_count) state[k] = c;
  }
  dTmin = 60.0;
  pos = FindKeyValue(text, "dTmin");
  // Without the key the default above stands. The negated comparison also turns away a value that
  // is not a number.
  if (pos != std::string_view::npos && (!ReadElementNumber(text, pos, dTmin) || !(dTmin > 0.0)))
    FailText("\"dTmin =\" must be a length of time above 0 s", where(pos));
  // A step of 900 s with dTmin 60 gives 15 sub-steps; a dTmin longer than the step gives 0, which
  // is handled next because RuleOutflow divides by this count.
  sub_steps_ = static_cast<int>(std::floor(step_seconds_ / dTmin));
  if (sub_steps_ < 1) {
    *log_ << "WARNING: reservoir " << number << ": dTmin " << dTmin
          << " s is longer than the routing time step of " << step_seconds_
          << " s; the release is computed in one sub-step of the whole step" << kEndEntry;
    dTmin = step_seconds_;
    sub_steps_ = 1;
  }
  const long per_row = tracer_count + 35;
  // Thirty columns are the three state columns plus nine quantities in three units; the tracers
  // follow. The row count is the byte budget divided by the size of a row of 8-byte values.
  output.Reserve(30 + tracer_count, kElementOutputBudget / (per_row * 8));
}

void SP_class::ReadRules(std::FILE* control, const std::string& control_name) {
  const std::string section = "[abstraction_rule_reservoir_" + std::to_string(number) + "]";
  ReadRuleSection(control, control_name, section, *log_, rules, rule_argument::kVolume);
  // A lake holds what its level-volume table holds (InitLake checks it).
  if (is_lake_) return;
  // Above the table's last volume a reservoir passes its inflow on, so a
  // start above it would never come down: the table ends at the largest
  // volume the reservoir holds.
  double largest = rules.rule_key[static_cast<std::size_t>(rules.rule_rows)];
  // In a flow-indexed table the volumes stand in the values, not in the keys, so the largest is
  // searched over all columns.
  if (rules.flow_indexed) {
    largest = 0.0;
    for (int c = 1; c <= rules.rule_columns; ++c)
      for (double v : rules.rule_values[static_cast<std::size_t>(c)]) largest = std::max(largest, v);
  }
  BoundVolume(largest, "its rule table " + section);
}

// Keeps the bound and its source, then rejects a start volume above it. A start exactly at the
// bound is accepted.
void SP_class::BoundVolume(double largest, const std::string& table) {
  largest_volume_ = largest;
  largest_volume_table_ = table;
  if (!(state[0] > largest)) return;
  FailText("\"V0 =\" " + RoundTripText(state[0]) + " m3 lies above " + RoundTripText(largest) +
               " m3, the largest volume of " + table,
           v0_place_);
}

// Returns the mean release over the step in m3/s. It works on a copy of the volume and leaves
// state untouched; WaterBalanceStep books the water afterwards. Each sub-step adds inflow, then
// releases by rule, then serves the mode 8 abstractions from what is left, so the release comes
// first when water is short.
double SP_class::RuleOutflow(long year, int month, int day, int hour, double q,
                             std::span<AL_class> abstractions, bool evaluate_mode8,
                             const std::function<double(int)>& channel_water) {
  const rule_column col = SelectRuleColumn(rules, RuleDayOfYear(year, month, day));
  // The initial call passes month 0, which makes the rule inactive; water is then released only
  // from above the table's last key.
  const bool active = month >= 1 && RuleColumnActive(rules, col.g, month,
                                                     RuleWeekday(year, month, day, hour), hour, true);
  const double last_key = rules.rule_key[rules.rule_rows];
  const double cap = rules.target_cap[col.g];
  const double t = step_seconds_;
  const double reference_level = is_lake_ ? LakeReferenceLevel() : 0.0;
  double v = state[0];
  double released = 0.0;
  // Running sums of the mode 8 abstractions [m³].
  std::vector<double>& taken = mode8_taken_;
  taken.assign(abstractions.size(), 0.0);
  for (int s = 0; s < sub_steps_; ++s) {
    v += q * dTmin;
    double w = 0.0;
    if (rules.flow_indexed) {
      w = active ? RuleLookupFlowIndexed(rules, col, v) : 0.0;
    } else if (v > last_key) {
      // Above the table: a reservoir passes its inflow on, whatever the
      // hour; a lake releases the table's last slope, and at least its
      // inflow once it stands half a metre above the level of the last key.
      w = RuleLookup(rules, col, v);
      if (!is_lake_)
        w = q;
      else if (LevelFromVolume(v) > reference_level + 0.5)
        w = std::max(w, q);
    } else {
      w = active ? RuleLookup(rules, col, v) : 0.0;
    }
    // A cap of 0 or less means no cap. It also limits inflow passed on from above the table.
    if (cap > 0.0) w = std::min(w, cap);
    v -= w * dTmin;
    if (v < 0.0) {
      // Trims the release to the water present: with 180 m3, w = 5 and dTmin = 60, v falls to
      // -120, so w becomes 5 - 2 = 3 and the store ends at 0.
      w += v / dTmin;
      v = 0.0;
    }
    // Each sub-step adds its share of the mean, so a steady 3 m3/s comes back as 3.
    released += std::max(w, 0.0) / sub_steps_;
    if (!evaluate_mode8) continue;
    for (std::size_t a = 0; a < abstractions.size(); ++a) {
      AL_class& al = abstractions[a];
      if (al.mode != kModeInternFromReservoir) continue;
      const double target = channel_water ? channel_water(al.target_channel) : -1.0;
      double g = al.EvaluateRuleTable(v, target, year, month, day, hour) * dTmin;
      v -= g;
      if (v < 0.0) {
        // v is negative here, so adding it cuts the withdrawal to what was left.
        g += v;
        v = 0.0;
      }
      taken[a] = std::max(taken[a], 0.0) + g;
    }
  }
  if (evaluate_mode8) {
    // Turns the summed volumes into a mean flow: 1800 m3 in a 3600 s step is 0.5 m3/s.
    // WaterBalanceStep may still lower it.
    for (std::size_t a = 0; a < abstractions.size(); ++a)
      if (abstractions[a].mode == kModeInternFromReservoir) abstractions[a].abstraction[0] = taken[a] / t;
  }
  return released;
}

// Books one step in a fixed order: irrigation and abstraction water, tracer mixing, rule release,
// mode 8 water, inflow, outflow. inflow[0] is a flow in m3/s, the further entries are
// concentrations. A date of all zeros marks the initial call, which works out an outflow but
// neither adds the inflow nor subtracts the outflow.
void SP_class::WaterBalanceStep(const double* inflow, double irrigation_m3, double abstraction_m3,
                                long year, int month, int day, int hour,
                                std::span<AL_class> abstractions, bool evaluate_mode8,
                                const std::function<double(int)>& channel_water) {
  // Must come before GatherLakeTerms: the lake's groundwater, precipitation and evapotranspiration
  // terms are read from balance below and are not set in this method.
  balance = reservoir_balance{};
  const double t = step_seconds_;
  const bool initial = year == 0 && month == 0 && day == 0 && hour == 0;
  if (is_lake_) GatherLakeTerms();
  const double start_volume = is_lake_ ? previous_state_[0] : state[0];
  double v_in = inflow[0] * t;
  // Withdrawals take at most what is stored; the record shows what was taken.
  const double taken_irrigation = std::min(irrigation_m3, std::max(state[0], 0.0));
  // Irrigation is served first: with 100 m3 stored, 80 wanted for irrigation and 50 for
  // abstraction, the abstraction gets 20.
  const double taken_abstraction = std::min(abstraction_m3, std::max(state[0] - taken_irrigation, 0.0));
  state[0] = std::max(0.0, state[0] - taken_irrigation - taken_abstraction);
  if (!initial) {
    for (int k = 1; k <= tracer_count; ++k) {
      // A lake's water decayed on its cells through the soil model's step.
      if (!is_lake_) state[k] *= decay_per_step_[static_cast<std::size_t>(k)];
      // state[0] is the volume after the withdrawals and still without the inflow, as the weights
      // require.
      state[k] = MixConcentration(state[k], inflow[k], state[0], v_in);
      // What lay on a dry lake's bed dissolves in the water reaching it.
      if (is_lake_ && bed_mass_[k] > 0.0 && state[0] + v_in > 0.0) {
        // Mass over the mixed volume is a concentration; clearing the mass afterwards makes it
        // dissolve only once.
        state[k] += bed_mass_[k] / (state[0] + v_in);
        bed_mass_[k] = 0.0;
      }
    }
    // RuleOutflow adds the inflow to its own copy, so v_in may be added to state[0] only after
    // this call, or it would count twice.
    outflow = RuleOutflow(year, month, day, hour, inflow[0], abstractions, evaluate_mode8,
                          channel_water);
  } else {
    outflow = RuleOutflow(0, 0, 0, 0, inflow[0]);
    v_in = 0.0;
  }
  // The mode 8 water leaves the store first; the record shows what it held.
  double taken_mode8 = 0.0;
  if (!initial && evaluate_mode8) {
    for (AL_class& al : abstractions) {
      if (al.mode != kModeInternFromReservoir) continue;
      // Abstractions are served in list order, each from what the earlier ones left. The reduced
      // flow is written back, so the internal inflow that RouteElements feeds gets just the water
      // booked here.
      const double g = std::min(al.abstraction[0] * t, std::max(state[0], 0.0));
      al.abstraction[0] = g / t;
      taken_mode8 += g;
      state[0] -= g;
    }
  }
  state[0] += v_in;
  // Mode 8 water has gone and inflow has come since the rule ran, so the outflow is limited again:
  // 900 m3 at 0.5 m3/s over 3600 s would need 1800 m3 and is cut to 0.25 m3/s.
  if (outflow * t > state[0]) outflow = state[0] / t;
  if (!initial) {
    state[0] -= outflow * t;
    WriteLakeLevelToCells(state[0]);
  }

  // Taken from inflow[0] because v_in is zeroed in the initial call.
  balance.values[kResInflow].m3 = inflow[0] * t;
  balance.values[kResOutflow].m3 = outflow * t;
  balance.values[kResIrrigation].m3 = taken_irrigation;
  balance.values[kResAbstraction].m3 = taken_abstraction + taken_mode8;
  if (is_lake_) {
    auto& v = balance.values;
    v[kResExpectedChange].m3 = v[kResInflow].m3 + v[kResGroundwater].m3 + v[kResPrecipitation].m3 -
                               v[kResEvapotranspiration].m3 - v[kResIrrigation].m3 -
                               v[kResAbstraction].m3 - v[kResOutflow].m3;
    // Actual change minus the change the recorded terms explain; near 0 when the balance closes. A
    // plain reservoir leaves both this and the expected change at 0.
    v[kResError].m3 = state[0] - start_volume - v[kResExpectedChange].m3;
  }
  for (balance_value& value : balance.values) {
    value.m3s = value.m3 / t;
    // Depth over the water surface: 50 m3 on 10000 m2 is 5 mm. Without an area the depth is
    // recorded as 0.
    value.mm = balance.area_m2 > 0.0 ? value.m3 / balance.area_m2 * 1000.0 : 0.0;
  }
}

// Needs the parsed file name and number and the bound tracer table, so it follows Bind and
// ParseDescription.
void SP_class::CreateOutputFile() {
  std::string header = kReservoirHeader;
  for (int k = 1; k <= tracer_count; ++k) header += std::string("\t") + tracer_table_[k].id;
  output.Create(*log_, file_name, header, "reservoir_" + std::to_string(number),
                "FATAL: error opening " + file_name + " for reservoir " + std::to_string(number));
}

// Fills the row strictly by position, so the sequence has to match the header and the width
// reserved in ParseDescription. It records the state left by the last WaterBalanceStep.
void SP_class::StoreOutputRow(long year, int month, int day, int hour) {
  double* row = output.NewRow(*log_, year, month, day, hour);
  std::size_t i = 0;
  row[i++] = LevelFromVolume(state[0]);  // 0 for a plain reservoir
  row[i++] = balance.area_m2;
  row[i++] = state[0];
  for (reservoir_quantity q : kColumnOrder) {
    row[i++] = balance.values[q].m3;
    row[i++] = balance.values[q].mm;
    row[i++] = balance.values[q].m3s;
  }
  for (int k = 1; k <= tracer_count; ++k) row[i++] = state[k];
}

void SP_class::FlushOutput(int flag) {
  if (flag > 0) output.Flush(*log_);
}

}  // namespace tavro
