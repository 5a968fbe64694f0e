// meteointerpol (see meteoint.h): the section "[input_variables]" of the
// storage content file.
//
// An input variable carries one thing from a step into the next: with
// grids read from a list (method 9), the last valid grid, which a list line
// "-9999" reads again; with the other methods, its result grid, whose cells
// keep their value in a step that gives them none (no station value in
// reach of a whole step, or no regression). A new run starts without a
// last valid grid and with nodata, so without this section a restarted run
// could stop (1050, or 49 for a first record without a value) where an
// unbroken one goes on. A variable that takes its carried state continues a
// run, and takes its start record as that run took it (see PutCarriedState).
//
// Format:
//   [input_variables]
//   N (input variables)
//   per variable:
//     name method (its section name and interpolation method)
//     method 9: the last valid grid name alone on its line ("-" for none);
//     other methods: the per-cell block (storefile.h) "result" of its
//       catchment cells, in the variable's unit;
//   an empty line.
// A file without the section, or one written for other input variables
// (names, order or methods), gives one WARNING and the start values.
#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>

#include "core/diaglog.h"
#include "core/storefile.h"
#include "meteo/meteoint.h"

namespace tavro {

namespace {

constexpr const char* kSection = "input_variables";
constexpr const char* kResultLabel = "result";
constexpr const char* kNoGridName = "-";

}  // namespace

storage_cells meteointerpol::ResultCells() const {
  return storage_cells{static_cast<int>(result_first_row_), static_cast<int>(result_last_row_),
                       column_ranges_, ncols_, [this](int r, int c) { return IsOwnCell(r, c); },
                       nodata_value_};
}

void meteointerpol::WriteCarriedState(std::FILE* file) const {
  std::fprintf(file, "%s %d (input variable and its interpolation method)\n",
               module_name_.c_str(), method_);
  if (method_ == 9) {
    std::fprintf(file, "%s\n",
                 last_valid_grid_name_.empty() ? kNoGridName : last_valid_grid_name_.c_str());
    return;
  }
  WriteCellBlock(file, kResultLabel, "the result grid of the last step", ResultCells(), 1,
                 [&](int r, int c, int) { return result_grid_[r][c]; });
}

meteointerpol::carried_state meteointerpol::ReadCarriedState(storage_section_reader& in) const {
  carried_state state;
  if (method_ == 9) {
    const std::string name = in.LineLabel();
    if (name.empty()) in.Refuse("the last valid grid name of " + module_name_, "", "");
    if (name != kNoGridName) state.last_valid_grid_name = name;
    return state;
  }
  state.result = ReadCellBlock(in, kResultLabel, ResultCells(), 1, StoredResultRange());
  return state;
}

value_range meteointerpol::StoredResultRange() const {
  // Every value the step leaves passes the limits: within L1..L3, or the
  // replacement L2 below or L4 above; a cell without a value keeps one that
  // did. A cell that never had one holds nodata.
  const section_values& s = section_;
  double low = std::min({s.limit_low, s.replace_low, s.replace_high});
  double high = std::max({s.limit_high, s.replace_low, s.replace_high});
  std::string basis = "within the section's limits of results, " + RoundTripText(s.limit_low) +
                      " to " + RoundTripText(s.limit_high) + ", and their replacements " +
                      RoundTripText(s.replace_low) + " and " + RoundTripText(s.replace_high);
  // A factor range [a, b] moves [low, high] to the hull of the products.
  const auto times = [&](double a, double b) {
    const double p[4] = {low * a, low * b, high * a, high * b};
    low = *std::min_element(p, p + 4);
    high = *std::max_element(p, p + 4);
  };
  if (s.scenario_use == 1) {
    if (s.scenario_method == 5 || s.scenario_method == 6 || !scenario_table_ ||
        s.scenario_count < 1)
      // A month's scenario grid, read when its month comes, may hold any
      // change.
      return OrNodata(kAnyFinite, nodata_value_);
    // The change of a day blends the monthly changes of a table row.
    double a = std::numeric_limits<double>::infinity();
    double b = -a;
    for (int r = 1; r <= s.scenario_count; ++r)
      for (int c = 3; c <= 14; ++c) {
        a = std::min(a, scenario_table_[r][c]);
        b = std::max(b, scenario_table_[r][c]);
      }
    if (s.scenario_method == 1) {
      low += a;
      high += b;
    } else {
      times(a, b);
    }
    basis += ", changed by the scenario table's " + RoundTripText(a) + " to " + RoundTripText(b);
  }
  if (scaling_grid_) {
    double a = std::numeric_limits<double>::infinity();
    double b = -a;
    // Its nodata value multiplies too.
    ResultCells().ForEach([&](int r, int c) {
      a = std::min(a, scaling_grid_[r][c]);
      b = std::max(b, scaling_grid_[r][c]);
    });
    if (a <= b) {
      times(a, b);
      basis += ", times the scaling grid's " + RoundTripText(a) + " to " + RoundTripText(b);
    }
  }
  // The modules after it may take from a water input in place down to 0
  // (interception from the potential transpiration) or add to it.
  if (low > 0) {
    low = 0;
    basis += ", down to 0 that modules may take of it";
  }
  if (added_in_step_ > 0) {
    high += added_in_step_;
    basis += ", and up to " + RoundTripText(added_in_step_) + " more that " + added_basis_;
  }
  // The limits, the scenario table and the scaling grid are today's: a run
  // with others (changed since the state was left) leaves other values,
  // warned about. A result has no bound of its own.
  return OrNodata(WithinTables(kAnyFinite, low, high,
                               "today's section [" + module_name_ + "] keeps its results " + basis),
                  nodata_value_);
}

void meteointerpol::PutCarriedState(const carried_state& state) {
  if (method_ == 9) {
    last_valid_grid_name_ = state.last_valid_grid_name;
    return;
  }
  PutCellBlock(state.result, ResultCells(), 1,
               [&](int r, int c, int, double v) { result_grid_[r][c] = v; });
  // This run continues the one that left the state: that run reached the
  // current record by advancing and took it as every later record, by the
  // constant-value shortcut where all valid values agree. A run's start
  // record goes through the kernels, whose weighted mean of equal values
  // can miss the value in the last bit (0.018 of a lone station became
  // 0.018000000000000002), so the first step here would not be the
  // unbroken run's.
  for (int k = 0; k < station_file_count_; ++k) FlagEqualValues(k);
}

void WriteInputVariablesSection(std::FILE* file, const std::vector<meteointerpol*>& variables) {
  if (!file || variables.empty()) return;
  std::fprintf(file, "[%s]\n%zu (input variables)\n", kSection, variables.size());
  for (const meteointerpol* v : variables) v->WriteCarriedState(file);
  std::fprintf(file, "\n");
}

void ReadInputVariablesSection(diagnostics_log* diag, const std::string& path,
                               const std::vector<meteointerpol*>& variables) {
  if (variables.empty()) return;
  storage_section_reader in(diag, path, kSection);
  const char* cold =
      ": the input variables start without a last valid grid and with nodata in their result "
      "grids";
  if (!in.OpenSectionOrWarn(cold)) return;
  const auto other_variables = [&](const std::string& what) {
    if (diag)
      *diag << "WARNING: the section [" << kSection << "] of the storage content file " << path
             << " was written for other input variables (" << what << ")" << cold << kEndEntry;
  };
  const int count = in.Int("the number of input variables", 0);
  in.RestOfLine();
  if (count != static_cast<int>(variables.size())) {
    other_variables(std::to_string(count) + " of them, this run has " +
                    std::to_string(variables.size()));
    return;
  }
  std::vector<meteointerpol::carried_state> states;
  for (const meteointerpol* v : variables) {
    const std::string name = in.Label();
    const int method = in.Int("the interpolation method of " + name, 1, 12);
    in.RestOfLine();
    if (name != v->ModuleName() || method != v->Method()) {
      other_variables(name + " with method " + std::to_string(method) + " where this run has " +
                      v->ModuleName() + " with method " + std::to_string(v->Method()));
      return;
    }
    states.push_back(v->ReadCarriedState(in));
  }
  for (std::size_t i = 0; i < variables.size(); ++i) variables[i]->PutCarriedState(states[i]);
}

}  // namespace tavro
