// siltingupclass (see siltingup.h): the time step. One parallel pass over
// the rows computes every cell (methods 1 and 2 by the built-in formulas,
// method 3 by the user's statements with one evaluator and one variable
// list per row); the response-unit copy, the statistics, the balance and
// the outputs follow on the driver thread, in row-major order.
#include <algorithm>
#include <cmath>

#include "core/diaglog.h"
#include "core/gridstore.h"
#include "core/rowloop.h"
#include "lateral/expression.h"
#include "lateral/siltingup.h"
#include "settings/spinup.h"
#include "tables/landuse.h"
#include "tables/soiltab.h"

namespace tavro {

namespace {

constexpr char kGridSurfaceRoutingWeights[] = "SurfaceRoutingWeights";

// A grid value that is missing (nodata, NaN) counts as no water.
double Water(double value, double nodata) { return value > nodata ? value : 0.0; }

// Table position of a code grid's cell, 0 when it lies outside 1..count.
int Position(double value, int count) {
  // The negated tests also send NaN to 0. Fractions are cut off, so with a count of 3 a value of
  // 3.7 gives position 3, while 4.0 and 0.9 give 0.
  if (!(value >= 1.0) || !(value < count + 1.0)) return 0;
  return static_cast<int>(value);
}

// Statement names of the expression variables.
constexpr const char* kSoilParameterNames[10] = {"A", "B", "C", "D", "E",
                                                 "F", "G", "H", "I", "J"};

}  // namespace

bool siltingupclass::IsActiveCell(int r, int c) const {
  return zone_grid_[r][c] != nodata_value_ &&
         (!regions_ || regions_[r][c] == static_cast<double>(process_number_));
}

// With a master grid, just the master cells are computed. The other active cells get their values
// later, in CopyResponseUnitsAndAddStatistics, so code that needs results in every active cell
// must run after that copy.
bool siltingupclass::IsComputedCell(int r, int c) const {
  return IsActiveCell(r, c) && (!hru_master_ || hru_master_[r][c] != nodata_value_);
}

// The order matters: the statistics are opened before values are added, the copy needs all rows
// computed, and the balance needs both the copied cells and the already reduced input grid. With
// flow control 0 the step returns at once and P is not reduced.
void siltingupclass::RunStep(long hour, long day, long month, long year) {
  if (header_.flow_control == 0) return;
  teilmodellklasse::RunStep(hour, day, month, year);
  if (!surface_routing_known_) {
    // Surface routing registers its flow-path weights as a stack: levels
    // but no 2-D matrix, so the record counts when it holds either.
    const int weights = FindGrid(kGridSurfaceRoutingWeights, true);
    surface_routing_present_ =
        weights > 0 && (Record(weights)->data != nullptr || Record(weights)->layers != nullptr);
    surface_routing_known_ = true;
  }
  sdisp_table_->BeginStep();
  qdsu_table_->BeginStep();
  BeginTracerStatistics();
  ComputeCells(year, month, day);
  CopyResponseUnitsAndAddStatistics();
  const grid arrival = grids_->Grid(kArrival);
  const grid runoff = grids_->Grid(kDirectRunoff);
  balance_->AddStep([&](int r, int c) {
    // An active cell can still hold nodata here when it is no master and names no valid unit; it
    // then adds nothing to the balance.
    if (!IsActiveCell(r, c) || arrival[r][c] == nodata_value_) return balance_cell_step{};
    // The input grid now holds the water passed to the soil, so the two outflows add up to the
    // arrival. With P = 4, S = 1 and V = 3 mm, 5 comes in and 3 + 2 goes out.
    return balance_cell_step{.in = arrival[r][c],
                             .out = Water(input_[r][c], nodata_value_) + runoff[r][c]};
  });
  WriteOutputs();
}

// Failures inside the parallel loop are only recorded, one slot per row, and thrown from here
// afterwards. Grids are updated in place, so after a throw the cells already computed keep their
// new values.
void siltingupclass::ComputeCells(long year, long month, long day) {
  // The day of year is the same for every cell: taken here, where a date
  // it cannot place may be logged.
  const int doy = landuse_count_ >= 1 ? landuse_table_[1].GetDayOfYear(day, month, year) : 0;
  if (section_.method == 3) {
    // The V statement opens the second group: the first statement that
    // begins with "V=" (a user variable such as AV= only contains it).
    const auto& list = section_.expressions;
    // Without a V statement the index stays at the list size: all statements then run in the first
    // group and the second is empty.
    v_statement_ = list.size();
    for (std::size_t i = 0; i < list.size(); ++i)
      if (list[i].rfind("V=", 0) == 0) {
        v_statement_ = i;
        break;
      }
  }
  const long row_cost = static_cast<long>(ncols_) *
                        (section_.method == 3 ? 50 * static_cast<long>(section_.expressions.size() + 1)
                                              : 8);
  ForEachRow(first_row_, last_row_, row_cost, [&](int r) {
    row_fault& fault = row_faults_[static_cast<std::size_t>(r)];
    // The slots outlive the step, so each is cleared before its row is computed.
    fault = row_fault{};
    if (section_.method == 3) {
      parser_variable_list variables;
      expression_parser parser(variables);
      ComputeRow(r, doy, &parser, fault);
    } else {
      ComputeRow(r, doy, nullptr, fault);
    }
  });
  // Scanning in row order reports the failure of the lowest row, whichever thread finished first.
  for (int r = first_row_; r <= last_row_; ++r) {
    const row_fault& fault = row_faults_[static_cast<std::size_t>(r)];
    if (fault.code == 0) continue;
    if (fault.landuse > 0)
      landuse_table_[fault.landuse].LogFault(*diag_, fault.vegetation);
    else
      *diag_ << fault.message << kEndEntry;
    throw fault.code;
  }
}

// Computes one row from left to right; a null parser selects the built-in formulas. A failure ends
// the row at that cell, and the cells to its right keep the values of the step before.
void siltingupclass::ComputeRow(int r, int doy, expression_parser* parser, row_fault& fault) {
  const model_date& date = current_date_;
  const double dt = header_.time_step;
  const double nodata = nodata_value_;
  const silting_parameters& par = section_.parameters;
  grid disposition = grids_->Grid(kDisposition);
  grid pause = grids_->Grid(kRainPause);
  grid ekin = grids_->Grid(kKineticEnergy);
  grid tillage = grids_->Grid(kTillageTime);
  grid runoff = grids_->Grid(kDirectRunoff);
  grid arrival = grids_->Grid(kArrival);
  parser_variable_list* variables = parser ? &parser->Variables() : nullptr;

  // Runs statements first..last-1; false after recording a failure.
  const auto run = [&](std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i) {
      const std::string& statement = section_.expressions[i];
      const std::string& result = parser->Evaluate(statement);
      // A failed statement is recognised only by the text "Error" in the evaluator's result.
      if (result.find("Error") != std::string::npos) {
        fault.code = kErrExpression;
        fault.message = "FATAL: \n-----------------error------------\nin instance " +
                        module_name_ + "\nexpression " + statement +
                        " could not be parsed correctly. Parser message: " + result;
        return false;
      }
    }
    return true;
  };
  const auto value_of = [&](const char* name) {
    double v = 0;
    variables->Get(name, v);
    return v;
  };

  for (int c = column_ranges_[r].first; c <= column_ranges_[r].last; ++c) {
    // Clearing the list keeps results of the previous cell from leaking into this one.
    if (variables) variables->Clear();
    if (!IsComputedCell(r, c)) {
      // Nodata marks the cell as not computed for the balance, unless the response-unit copy
      // replaces it with the master's arrival.
      arrival[r][c] = nodata;
      continue;
    }
    const double P = Water(input_[r][c], nodata);
    // Without surface routing no water stays on the surface between steps.
    const double S = surface_routing_present_ ? Water(surface_storage_[r][c], nodata) : 0.0;
    surface_storage_[r][c] = S;
    // This must be stored before the input grid is overwritten further down, since P is then lost
    // to the balance.
    arrival[r][c] = P + S;

    // Tracer input.
    for (int i = 1; i <= TracerCount(); ++i) {
      const tracer_record& t = Tracer(i);
      const tracer_entry& entry = tracer_entries_[i];
      double& m = t.store[r][c];
      // Decay acts on the stored content before this step's input is mixed in, so new tracer does
      // not decay in the step it arrives.
      if (entry.radioactive) m *= t.decay_factor;
      if (P > 0) {
        const double c_in = tracer_input_[static_cast<std::size_t>(i)][r][c];
        // For evaporating tracers m is a concentration and is averaged; for the others it is an
        // amount, so P = 3 mm at concentration 6 adds 18.
        m = entry.evaporating ? tavro::WeightedMean(m, c_in, S, P) : m + P * c_in;
      }
    }

    // Land use: tillage days of layer 1, residue cover, the top layer's
    // vegetation cover.
    const int lu1 = Position(landuse_[1][r][c], landuse_count_);
    int tillage_count = 0;
    static const int kNoTillage[1] = {-9999};
    const int* days = kNoTillage;
    if (lu1 > 0) landuse_table_[lu1].GetSoilTillageDays(tillage_count, days);
    int top = 1;
    // The search runs downward, so the highest layer with a land use wins; if none has one, layer
    // 1 is used.
    for (int k = layers_; k >= 1; --k)
      if (landuse_[static_cast<std::size_t>(k)][r][c] > nodata) {
        top = k;
        break;
      }
    double residue = 0;
    if (lu1 > 0) {
      const double altitude = elevation_ ? elevation_[r][c] : 0.0;
      vegetation_fault v;
      if (!landuse_table_[lu1].TryGetSRResidCovrgForDate(date.day, date.month, date.year, 1,
                                                         altitude, r, c, residue, v)) {
        if (fault.code == 0) {
          fault.code = v.code;
          fault.vegetation = v;
          fault.landuse = lu1;
        }
        return;
      }
    }
    // The clamp keeps 1 - cover within 0 to 1: residue 0.7 plus vegetation 0.5 counts as full
    // cover and no rain energy reaches the soil, where 1.2 would make the energy negative.
    const double cover =
        std::clamp(residue + vegetation_cover_[static_cast<std::size_t>(top)][r][c], 0.0, 1.0);

    // Soil: mean particle diameter and fractions. A cell without a soil of
    // the table gets no crust.
    const int soil = Position(soil_types_[r][c], soil_count_);
    const bool tilled = days[0] >= -9997 && tillage_count >= 1 && soil > 0;
    const double* fractions = soil > 0 ? soil_table_[soil].grain_size : nullptr;
    const double d = fractions ? MeanParticleDiameter(fractions) : 0.0;
    const double sand = fractions ? fractions[0] : 0.0;

    // With tillage on days 100 and 280, days[0] is -86, so day 40 counts 126 days since last
    // year's tillage. The 0 of an untilled cell also sets the kinetic energy to 0 below.
    const double tsbb = tilled ? TimeSinceTillage(doy, tillage_count, days) : 0.0;
    tillage[r][c] = tsbb;
    const double I = P / (dt / 60);
    // The pause grows in days, by 1/24 for a dry 60-minute step. It is updated before the kinetic
    // energy, which compares it with the minimum pause.
    pause[r][c] = I > kNoRainIntensity ? 0.0 : pause[r][c] + dt / 1440;

    capacity_parameters x;
    double W = 0;
    const double ekin_before = ekin[r][c];
    if (parser) {
      // SU_PAR is read from index 1, so A is SU_PAR[1] and J is SU_PAR[10].
      for (int k = 0; k < 10; ++k)
        variables->Set(kSoilParameterNames[k], soil > 0 ? soil_table_[soil].SU_PAR[k + 1] : 0.0);
      variables->Set("K", d);
      variables->Set("L", sand);
      // M and N do not follow the table order: M is clay (index 2) and N is silt (index 1).
      variables->Set("M", fractions ? fractions[2] : 0.0);
      variables->Set("N", fractions ? fractions[1] : 0.0);
      variables->Set("O", tsbb);
      variables->Set("P", I);
      variables->Set("Q", ekin_before);
      variables->Set("R", dt);
      for (const char* name : {"X", "Y", "W", "V"}) variables->Set(name, 0.0);
      if (!run(0, v_statement_)) return;
      x = {value_of("X"), value_of("Y"), value_of("Z")};
      W = value_of("W");
    } else {
      // Without a soil, d and sand are 0 and the default parameters make Y NaN. This reaches no
      // grid, because Z is 0 and the split ignores the capacity of an untilled cell.
      x = CapacityParameters(par, d, sand, tsbb);
      W = KineticEnergyPerMm(I);
    }
    disposition[r][c] = x.Z;

    const int zone = zone_code_index_[static_cast<int>(zone_grid_[r][c])];
    // With the built-in W the sum falls to 0 during the dry step in which the pause reaches the
    // minimum, so the next rain starts from 0. A minimum pause of 0 restarts the sum in every
    // step.
    ekin[r][c] = UpdateKineticEnergy(ekin_before, I, W, cover, dt, tsbb, pause[r][c],
                                     min_rain_pause_[static_cast<std::size_t>(zone)]);

    double V = 0;
    if (parser) {
      // The second group must see the energy including this step's rain, whereas the first group
      // saw the value before it.
      variables->Set("Q", ekin[r][c]);
      if (!run(v_statement_, section_.expressions.size())) return;
      V = value_of("V");
    } else {
      V = InfiltrationCapacity(x, ekin[r][c], dt);
    }

    const surface_split s = SplitSurfaceWater(P, S, V, tilled);
    input_[r][c] = s.to_soil;
    surface_storage_[r][c] = s.surface_storage;
    runoff[r][c] = s.direct_runoff;

    // Tracer outflow with the direct runoff.
    if (s.direct_runoff > 0)
      for (int i = 1; i <= TracerCount(); ++i) {
        const tracer_record& t = Tracer(i);
        const tracer_entry& entry = tracer_entries_[i];
        double& m = t.store[r][c];
        if (entry.evaporating) {
          t.flux[r][c] = m;
        } else {
          const double q = s.direct_runoff;
          const double leaving = std::min(s.surface_storage * entry.max_conc,
                                          m * s.surface_storage / (q + s.surface_storage));
          m -= leaving;
          t.flux[r][c] = leaving / q;
        }
      }
  }
}

void siltingupclass::CopyResponseUnitsAndAddStatistics() {
  // The arrival grid is copied too, so that the balance counts the copied cells like their master.
  grid copied[] = {surface_storage_,
                   grids_->Grid(kTillageTime),
                   grids_->Grid(kRainPause),
                   grids_->Grid(kKineticEnergy),
                   grids_->Grid(kDisposition),
                   input_,
                   grids_->Grid(kDirectRunoff),
                   grids_->Grid(kArrival)};
  const grid disposition = grids_->Grid(kDisposition);
  const grid runoff = grids_->Grid(kDirectRunoff);
  const bool units = response_units_ != 0 && hru_ && hru_master_ && response_unit_list_;
  for (int r = first_row_; r <= last_row_; ++r)
    for (int c = column_ranges_[r].first; c <= column_ranges_[r].last; ++c) {
      if (!IsActiveCell(r, c)) continue;
      if (units && hru_master_[r][c] == nodata_value_) {
        const std::vector<hru_record*>& list = *response_unit_list_;
        const long unit = static_cast<long>(hru_[r][c]);
        // A cell that names no unit keeps its own values.
        if (unit >= 1 && unit < static_cast<long>(list.size()) && list[unit]) {
          const int mr = list[unit]->row;
          const int mc = list[unit]->column;
          for (grid g : copied) g[r][c] = g[mr][mc];
        }
      }
      // Zone and statistics use the cell itself, so a copied cell counts in its own subbasin even
      // if its master lies in another.
      const int zone = zone_code_index_[static_cast<int>(zone_grid_[r][c])];
      sdisp_table_->AddValue(r, c, zone, disposition[r][c], 1.0);
      qdsu_table_->AddValue(r, c, zone, runoff[r][c], 1.0);
      // Direct-runoff-weighted mean concentrations.
      for (int i = 1; i <= TracerCount(); ++i) {
        const tracer_record& t = Tracer(i);
        // The weight is the runoff: 3 mm at concentration 4 and 1 mm at 10 average to 5.5, and a
        // cell without runoff has weight 0.
        if (t.statistics) t.statistics->AddValue(r, c, zone, t.flux[r][c], runoff[r][c]);
      }
    }
}

void siltingupclass::WriteOutputs() {
  const model_date& d = current_date_;
  sdisp_table_->EndStep(d.year, d.month, d.day, d.hour);
  qdsu_table_->EndStep(d.year, d.month, d.day, d.hour);
  // The bound covers the five registered grids; kArrival comes after them in the enum and has no
  // output, so a new output grid must be placed before it and the bound raised.
  for (int g = 0; g < 5; ++g) WriteGridOutput(grids_->StoreIndex(g));
  for (int i = 1; i <= TracerCount(); ++i) {
    const tracer_record& t = Tracer(i);
    if (t.statistics) t.statistics->EndStep(d.year, d.month, d.day, d.hour);
    WriteGridOutput(t.flux_index);
  }
}

}  // namespace tavro
