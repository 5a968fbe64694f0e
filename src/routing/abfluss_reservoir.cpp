// SP_class: element text, rule outflow in sub-steps, step balance and the
// reservoir output file.
#include "routing/abfluss_reservoir.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "core/ctlread.h"
#include "core/diaglog.h"
#include "core/sigguard.h"

namespace tavro {
namespace {

constexpr std::array<std::string_view, 5> kElementKeywords = {"OL", "SUMTRIB", "ZL", "AL", "SP"};

// Quantities in the column order of the reservoir output file.
constexpr std::array<reservoir_quantity, kResQuantities> kColumnOrder = {
    kResInflow,        kResOutflow,        kResIrrigation,  kResGroundwater, kResEvapotranspiration,
    kResPrecipitation, kResExpectedChange, kResAbstraction, kResError};

constexpr const char* kReservoirHeader =
    "YY\tMM\tDD\tHH\tW[m]\tA[m2]\tV[m3]\tQin[m3]\tQin[mm]\tQin[m3s]\tQout[m3]\tQout[mm]\tQout[m3s]"
    "\tIrrig[m3]\tIrrig[mm]\tIrrig[m3s]\tQGW[m3]\tQGW[mm]\tQGW[m3s]\tETR[m3]\tETR[mm]\tETR[m3s]"
    "\tPREC[m3]\tPREC[mm]\tPREC[m3s]\tdV[m3]\tdV[mm]\tdV[m3s]\tAbstr[m3]\tAbstr[mm]\tAbstr[m3s]"
    "\tErr[m3]\tErr[mm]\tErr[m3s]";

// Reads a number at text[pos...] (blanks first); false when there is none.
bool ReadNumberAt(std::string_view text, std::size_t& pos, double& value) {
  while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
  std::size_t end = pos;
  while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])) && text[end] != ')' &&
         text[end] != ',')
    ++end;
  if (end == pos) return false;
  if (ParseWholeNumber(text.substr(pos, end - pos), value) != number_fault::kNone) return false;
  pos = end;
  return true;
}

}  // namespace

double MixConcentration(double stored_conc, double inflow_conc, double stored_volume,
                        double inflow_volume) {
  const double vs = std::fabs(stored_volume);
  const double vi = std::fabs(inflow_volume);
  if (vs + vi == 0.0) return 0.0;
  return (stored_conc * vs + inflow_conc * vi) / (vs + vi);
}

std::size_t FindKeyValue(std::string_view text, std::string_view key) {
  std::size_t at = text.find(key);
  if (at == std::string_view::npos) return std::string_view::npos;
  std::size_t equals = text.find('=', at + key.size());
  return equals == std::string_view::npos ? std::string_view::npos : equals + 1;
}

std::string_view ElementText(std::string_view text, std::size_t pos) {
  std::size_t end = text.size();
  for (std::string_view keyword : kElementKeywords) {
    for (std::size_t at = text.find(keyword, pos); at != std::string_view::npos;
         at = text.find(keyword, at + 1)) {
      std::size_t after = at + keyword.size();
      while (after < text.size() && (text[after] == ' ' || text[after] == '\t')) ++after;
      if (after < text.size() && std::isdigit(static_cast<unsigned char>(text[after]))) {
        end = std::min(end, at);
        break;
      }
    }
  }
  return text.substr(pos, end - pos);
}

void SP_class::Bind(diagnostics_log* log, tracer_entry* tracer_table, int tracers, int tg,
                    double step_seconds, const std::string& output_directory) {
  log_ = log;
  tracer_table_ = tracer_table;
  tracer_count = tracers;
  tg_code = tg;
  step_seconds_ = step_seconds;
  output_directory_ = output_directory;
  state.assign(tracer_count + 1, 0.0);
}

void SP_class::FailText(const std::string& what) const {
  *log_ << "FATAL: for reservoir " << number << ": " << what << kEndEntry;
  throw kErrElementText;
}

void SP_class::ParseDescription(int element_number, std::string_view text) {
  number = element_number;
  std::size_t pos = FindKeyValue(text, "file");
  if (pos == std::string_view::npos) FailText("no \"file =\" found!");
  while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
  std::size_t end = pos;
  while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
  if (end == pos) FailText("\"file =\" names no file");
  file_name = std::string(text.substr(pos, end - pos));
  if (!output_directory_.empty() && file_name[0] != '/' && file_name[0] != '~')
    file_name = output_directory_ + file_name;

  pos = FindKeyValue(text, "V0");
  if (pos == std::string_view::npos) FailText("no \"V0 =\" found!");
  if (!ReadNumberAt(text, pos, state[0]) || state[0] < 0.0)
    FailText("\"V0 =\" is no volume of 0 m3 or more");
  pos = FindKeyValue(text, "C0");
  if (pos == std::string_view::npos) FailText("no \"C0 =\" found!");
  for (int k = 1; k <= kMaxTracers; ++k) {
    double c = 0.0;
    if (!ReadNumberAt(text, pos, c)) FailText("\"C0 =\" needs nine concentrations");
    if (k <= tracer_count) state[k] = c;
  }
  dTmin = 60.0;
  pos = FindKeyValue(text, "dTmin");
  if (pos != std::string_view::npos && (!ReadNumberAt(text, pos, dTmin) || !(dTmin > 0.0)))
    FailText("\"dTmin =\" must be a length of time above 0 s");
  sub_steps_ = static_cast<int>(std::floor(step_seconds_ / dTmin));
  if (sub_steps_ < 1) {
    *log_ << "WARNING: reservoir " << number << ": dTmin " << dTmin
          << " s is longer than the routing time step of " << step_seconds_
          << " s; the release is computed in one sub-step of the whole step" << kEndEntry;
    dTmin = step_seconds_;
    sub_steps_ = 1;
  }
  const long per_row = tracer_count + 35;
  buffer_rows = std::max(1L, kElementOutputBudget / (per_row * 8));
}

void SP_class::ReadRules(std::FILE* control, const std::string& control_name) {
  ReadRuleSection(control, control_name,
                  "[abstraction_rule_reservoir_" + std::to_string(number) + "]", *log_, rules);
}

double SP_class::RuleOutflow(long year, int month, int day, int hour, double q) {
  const rule_column col = SelectRuleColumn(rules, RuleDayOfYear(year, month, day));
  const bool active = month >= 1 && RuleColumnActive(rules, col.g, month,
                                                     RuleWeekday(year, month, day, hour), hour, true);
  const double last_key = rules.rule_key[rules.rule_rows];
  const double cap = rules.target_cap[col.g];
  double v = state[0];
  double released = 0.0;
  for (int s = 0; s < sub_steps_; ++s) {
    v += q * dTmin;
    double w = 0.0;
    if (rules.flow_indexed) {
      w = active ? RuleLookupFlowIndexed(rules, col, v) : 0.0;
    } else if (v > last_key) {
      w = q;  // a full reservoir passes its inflow on, whatever the hour
    } else {
      w = active ? RuleLookup(rules, col, v) : 0.0;
    }
    if (cap > 0.0) w = std::min(w, cap);
    v -= w * dTmin;
    if (v < 0.0) {
      w += v / dTmin;
      v = 0.0;
    }
    released += std::max(w, 0.0) / sub_steps_;
  }
  return released;
}

void SP_class::WaterBalanceStep(const double* inflow, double irrigation_m3, double abstraction_m3,
                                long year, int month, int day, int hour) {
  balance = reservoir_balance{};
  const double t = step_seconds_;
  const bool initial = year == 0 && month == 0 && day == 0 && hour == 0;
  double v_in = inflow[0] * t;
  // Withdrawals take at most what is stored; the record shows what was taken.
  const double taken_irrigation = std::min(irrigation_m3, std::max(state[0], 0.0));
  const double taken_abstraction = std::min(abstraction_m3, std::max(state[0] - taken_irrigation, 0.0));
  state[0] = std::max(0.0, state[0] - taken_irrigation - taken_abstraction);
  if (!initial) {
    for (int k = 1; k <= tracer_count; ++k) {
      if (tracer_table_ != nullptr && tracer_table_[k].radioactive)
        state[k] *= tracer_table_[k].decay_factor;
      state[k] = MixConcentration(state[k], inflow[k], state[0], v_in);
    }
    outflow = RuleOutflow(year, month, day, hour, inflow[0]);
  } else {
    outflow = RuleOutflow(0, 0, 0, 0, inflow[0]);
    v_in = 0.0;
  }
  state[0] += v_in;
  if (outflow * t > state[0]) outflow = state[0] / t;
  if (!initial) state[0] -= outflow * t;

  balance.values[kResInflow].m3 = inflow[0] * t;
  balance.values[kResOutflow].m3 = outflow * t;
  balance.values[kResIrrigation].m3 = taken_irrigation;
  balance.values[kResAbstraction].m3 = taken_abstraction;
  for (balance_value& value : balance.values) {
    value.m3s = value.m3 / t;
    value.mm = balance.area_m2 > 0.0 ? value.m3 / balance.area_m2 * 1000.0 : 0.0;
  }
}

void SP_class::CreateOutputFile() {
  std::FILE* file = std::fopen(file_name.c_str(), "w");
  if (file == nullptr) {
    *log_ << "FATAL: error opening " << file_name << " for reservoir " << number << kEndEntry;
    throw kErrElementFile;
  }
  std::string header = kReservoirHeader;
  for (int k = 1; k <= tracer_count; ++k) header += std::string("\t") + tracer_table_[k].id;
  header += "\n";
  std::string text = header + "reservoir_" + std::to_string(number) + "\n" + header;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  if (std::fclose(file) != 0 || !written) {
    *log_ << "FATAL: error opening " << file_name << " for reservoir " << number << kEndEntry;
    throw kErrElementFile;
  }
  rows_.assign(static_cast<std::size_t>(buffer_rows) * (tracer_count + 35), 0.0);
  buffered_rows_ = 0;
}

void SP_class::StoreOutputRow(long year, int month, int day, int hour) {
  if (buffered_rows_ >= buffer_rows) FlushOutput(1);
  const std::size_t per_row = static_cast<std::size_t>(tracer_count) + 35;
  double* row = rows_.data() + static_cast<std::size_t>(buffered_rows_) * per_row;
  ++buffered_rows_;
  std::size_t i = 0;
  row[i++] = static_cast<double>(year);
  row[i++] = month;
  row[i++] = day;
  row[i++] = hour;
  row[i++] = 0.0;  // water level: lakes only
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
  if (flag <= 0 || buffered_rows_ == 0) return;
  sigint_guard guard(sigint_after::kCtrlCHandler);
  *log_ << "flushing to disk: " << file_name << " (" << kElementOutputBudget << " buffersize)"
        << kEndEntry;
  std::FILE* file = std::fopen(file_name.c_str(), "a+");
  if (file == nullptr) {
    *log_ << "FATAL: error opening reservoir file " << file_name << kEndEntry;
    throw kErrElementFlush;
  }
  const std::size_t per_row = static_cast<std::size_t>(tracer_count) + 35;
  const std::size_t values = 30 + tracer_count;
  std::string text;
  char number_text[64];
  for (long r = 0; r < buffered_rows_; ++r) {
    const double* row = rows_.data() + static_cast<std::size_t>(r) * per_row;
    std::snprintf(number_text, sizeof number_text, "%2.0lf\t%2.0lf\t%2.0lf\t%2.0lf", row[0], row[1],
                  row[2], row[3]);
    text += number_text;
    for (std::size_t j = 4; j < 4 + values; ++j) {
      std::snprintf(number_text, sizeof number_text, "\t%lg", row[j]);
      text += number_text;
    }
    text += "\n";
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  if (std::fclose(file) != 0 || !written) {
    *log_ << "FATAL: error opening reservoir file " << file_name << kEndEntry;
    throw kErrElementFlush;
  }
  buffered_rows_ = 0;
}

}  // namespace tavro
