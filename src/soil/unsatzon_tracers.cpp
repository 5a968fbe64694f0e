// unsatzonmodellklasse (see unsatzon.h): the tracers of the soil column —
// their set-up (stacks, input and runoff grids, concentration tables, point
// files) and the hooks of the column computation that carry them with the
// water of every inner step (kernels in unsatzon_solutes.cpp).
//
// Grids per tracer t: the stack "concstor_tracer_<t>_unsatzon_model"
// (levels 0..L; concentrations for an evaporating tracer, else masses in
// concentration x mm), its record's grid (concentration at the groundwater
// layer), "_CONC_QD_<t>_" and "_CONC_QI_<t>_" (the sub-step's direct-runoff
// and interflow mass, or concentration for an evaporating tracer), the
// input concentration "concflux_tracer_<t>_<first of interception_model,
// snow_model, irrigation, input>" and, when present,
// "concflux_tracer_<t>_SiltingUpModel".
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "core/diaglog.h"
#include "core/errcodes.h"
#include "core/outclaim.h"
#include "core/gridnames.h"
#include "core/gridstore.h"
#include "core/storefile.h"
#include "core/tracerrec.h"
#include "soil/riverflow.h"
#include "soil/unsatzon.h"
#include "soil/unsatzon_river.h"
#include "soil/unsatzon_solutes.h"
#include "soil/unsatzon_zones.h"
#include "tables/soiltab.h"

namespace tavro {

namespace {

// Error code of a tracer point file that cannot be created.
constexpr int kErrTracerPointFile = 65;

// dt_seconds: the inner step the tracer moves in, which it decays over once.
solute_tracer KernelTracer(const unsatzonmodellklasse::soil_tracer& t, double dt_seconds) {
  // Four callers (surface input, macropore flow, direct runoff, and inner-step transport) build
  // this small value anew for each cell and tracer. Only TransportCellSolutes passes a real time
  // step. The others pass 0, so that decay is counted once per inner step and not again whenever
  // water is mixed or taken.
  solute_tracer k;
  k.evaporating = t.entry->evaporating != 0;
  k.max_conc = t.entry->max_conc;
  // The decay factor takes its time in minutes, hence the division: an inner step of 600 s is
  // passed on as 10. A tracer that is not radioactive gets the neutral factor 1.
  k.decay_factor = t.entry->radioactive ? TracerDecayFactor(dt_seconds / 60, t.entry->half_time) : 1;
  return k;
}

}  // namespace

// Set-up may be repeated, because it releases the former tracers first. The grids of groundwater
// level and water content must already hold their starting values, since initial masses and
// concentrations are formed from them. The tracer table must outlive the tracers: each keeps a
// pointer to its entry, not a copy. With no tracers the vectors stay empty, and the hooks, which
// loop from 1, do nothing.
void unsatzonmodellklasse::SetUpSoilTracers(int tracer_count, tracer_entry* tracer_table,
                                            statistics_registry* registry,
                                            int registry_capacity) {
  ReleaseSoilTracers();
  if (tracer_count <= 0 || !tracer_table || !state_) return;
  MakeTracerTables(tracer_count, tracer_table, registry, registry_capacity);
  const int n = layers_;
  // Tracers count from 1 as in the tracer table, so slot 0 stays empty. This is why later methods
  // take size() <= 1 to mean that there is no tracer.
  soil_tracers_.assign(static_cast<std::size_t>(tracer_count) + 1, soil_tracer{});
  tracer_budget_.assign(static_cast<std::size_t>(tracer_count) + 1, tracer_budget{});
  const grid level = StateGrid(kStateGwLevel);
  const stack theta = StateStack(kStateTheta);
  const int control_row = section_.control_row;
  const int control_column = section_.control_column;
  const grid regions = Bound(kGridMPIRegions, false);
  // Just one process should create the point file, the one whose region holds the control cell.
  // The test of the column comes before the lookup, so that a column below 1 never indexes the
  // region grid.
  const bool control_here =
      control_row > 0 && (!regions || control_column < 1 ||
                          regions[control_row][control_column] == ProcessNumber());

  for (int t = 1; t <= tracer_count; ++t) {
    const tracer_entry& e = tracer_table[t];
    soil_tracer& s = soil_tracers_[static_cast<std::size_t>(t)];
    s.entry = &e;
    const std::string base = "concflux_tracer_" + std::to_string(t) + "_";
    // The pointer to the grid's data is kept, not its values, so AddCellSurfaceTracers reads
    // whatever the supplying model has put there by then. The memory belongs to that grid's record
    // and is not freed with the tracer.
    s.input = Record(RequireOneOfFourGrids(base + "interception_model", base + "snow_model",
                                           base + "irrigation", base + "input"))
                  ->data;

    if (control_here) {
      char name[1201];
      // The id is cut to three characters: path "out/", id "Trit" and extension "txt" give
      // "out/Tripoint.txt".
      std::snprintf(name, sizeof name, "%s%.3s%.5s.%s", e.path.c_str(), e.id, "point",
                    e.statext.c_str());
      std::string file = name;
      PrefixDirectory(output_directory_, file);
      // The name is claimed before the file is opened, because opening with "wt" empties a file
      // that already exists.
      ClaimOutputFile(file, std::string("the tracer point file of tracer ") + e.id);
      std::FILE* f = std::fopen(file.c_str(), "wt");
      if (!f) {
        *diag_ << "FATAL: error opening tracer concentration file " << file << kEndEntry;
        throw kErrTracerPointFile;
      }
      char title[160];
      std::snprintf(title, sizeof title, "tracer concentration for tracer %d (%s) ", t, e.id);
      // Only the heading is written here, then the file is closed. The values follow through the
      // point buffer, one column per layer 1..n.
      std::fprintf(f, "YY\tMM\tDD\tHH\t%s[%d][%d]", title, control_row, control_column);
      for (int l = 1; l <= n; ++l) std::fprintf(f, "[%d]\t", l);
      std::fputc('\n', f);
      std::fclose(f);
      // Where no file is made the buffer keeps its default state, which BookTracerPoints
      // recognises by a record width of 0.
      s.point = MakePointBuffer(file, PointBufferCapacity(n + 1), 1, n);
    }

    // The store stack, read back or from the initial concentrations.
    s.store_file = Tracer(t).store_file;
    const int index = TakeFreeGridIndex();
    if (readgrid_ == 1) {
      // The stack must have as many levels as the column has layers, with level 0 for the surface
      // in addition. On a mismatch the matrix is freed and the pointer cleared before the refusal,
      // so that ReleaseSoilTracers does not free it a second time.
      const long levels = ReadStack(s.store_file, s.store);
      if (levels != n) {
        FreeMatrix3D(s.store, 1, nrows_);
        s.store = nullptr;
        RefuseStackLevels(s.store_file, levels, "levels");
      }
      // Masses and concentrations are never below 0: a store that holds a
      // negative one was edited or holds another quantity, but for the
      // round-off the run itself writes (kTracerRoundOff); nor is nodata in
      // a soil cell. No run's concentration reaches kMostConcentration, nor
      // a mass that concentration in all the water of a layer (at most its
      // thickness) or of the surface store (at most a century's water).
      const double nodata = nodata_value_;
      const stack store = s.store;
      // The callback returns an empty text for an acceptable value and otherwise a description of
      // what would be allowed. For a mass the upper bound depends on the layer: one 0.1 m thick
      // holds at most 100 mm of water, so its limit is 100 times kMostConcentration.
      if (NameStoredValueBeyond(s.store_file, s.store, nullptr, [&](int r, int c, int l, double v) {
            const double water_mm =
                l == 0 ? CenturyWaterMm()
                       : 1000 * SoilOf(r, c).thickness[static_cast<std::size_t>(l)];
            const double most = kMostConcentration * (e.evaporating ? 1 : water_mm);
            if (v > most)
              return "a tracer " + std::string(e.evaporating ? "concentration" : "mass") +
                     " of at most " + RoundTripText(most) + " (a concentration of " +
                     RoundTripText(kMostConcentration) + ", " + ConcentrationRange().basis +
                     (e.evaporating ? std::string(")")
                                    : ", in " + RoundTripText(water_mm) + " mm of water)");
            if (v >= 0) return std::string();
            // Starting from 1 keeps the tolerance from shrinking to nothing in a nearly empty
            // cell. With a round-off of 1e-9, a cell whose largest magnitude is 500 may hold
            // values down to -5e-7, and one with only tiny values down to -1e-9. Nodata is left
            // out, as its magnitude would widen the tolerance.
            double largest = 1;
            for (int l = 0; l <= n; ++l)
              if (store[r][c][l] != nodata) largest = std::max(largest, std::fabs(store[r][c][l]));
            return v >= -kTracerRoundOff * largest
                       ? std::string()
                       : std::string("a tracer mass or concentration of at least 0 (less the "
                                     "round-off of its transport, 1e-9 of the cell's largest "
                                     "value)");
          })) {
        FreeMatrix3D(s.store, 1, nrows_);
        s.store = nullptr;
        throw kErrGridFormat;
      }
    } else {
      s.store = AllocateMatrix3D(1, nrows_, 1, ncols_, n, nrows_);
      for (int r = 1; r <= nrows_; ++r)
        for (int c = 1; c <= ncols_; ++c) {
          double* v = s.store[r][c];
          // Rows outside this process's range are filled with nodata just like cells without soil,
          // at the surface level too.
          if (r < first_row_ || r > last_row_ || !IsSoilCell(r, c)) {
            for (int l = 0; l <= n; ++l) v[l] = nodata_value_;
            continue;
          }
          const soil_entry& soil = SoilOf(r, c);
          // The level is used unclamped here: layers above it start with soilini, the level's own
          // layer and those below with gwini. With 10 layers and level 7, layers 1 to 6 get
          // soilini and 7 to 10 gwini; with level 11 the whole column gets soilini.
          const int g = static_cast<int>(level[r][c]);
          v[0] = 0;
          for (int l = 1; l <= n; ++l) {
            const double value = l < g ? e.soilini : e.gwini;
            // An evaporating tracer is stored as a concentration, any other as the mass in the
            // layer's present water. Changing the water content after this point without moving
            // the tracer would therefore change the concentration of the latter.
            v[l] = e.evaporating ? value : TracerMass(value, theta[r][c][l], soil.thickness[l]);
          }
        }
    }
    s.concentration = matrix(1, nrows_, 1, ncols_, nrows_);
    RegisterGrid(index, s.store_file, s.concentration, s.store, n,
                 "concstor_tracer_" + std::to_string(t) + "_" + module_name_, e.gridcode, 1,
                 nrows_);
    MarkRestartState(index);  // read back with readgrid 1
    s.store_index = index;

    // This grid is optional. A null pointer makes AddCellSurfaceTracers count the silting-up water
    // as free of tracer.
    const int silting = FindGrid(base + "SiltingUpModel", true);
    s.silting_up = silting > 0 ? Record(silting)->data : nullptr;

    // Makes and registers one runoff grid, 0 in this process's soil cells and nodata elsewhere.
    // The index is handed back through the reference because ReleaseSoilTracers needs it to remove
    // the registration.
    const auto runoff_grid = [&](const std::string& identifier, grid& g, int& at) {
      g = matrix(1, nrows_, 1, ncols_, nrows_);
      for (int r = 1; r <= nrows_; ++r)
        for (int c = 1; c <= ncols_; ++c)
          g[r][c] = r >= first_row_ && r <= last_row_ && IsSoilCell(r, c) ? 0 : nodata_value_;
      at = TakeFreeGridIndex();
      RegisterGrid(at, identifier, g, nullptr, 0, identifier, 0, 1, nrows_);
    };
    runoff_grid("_CONC_QD_" + std::to_string(t) + "_", s.direct_runoff, s.direct_runoff_index);
    runoff_grid("_CONC_QI_" + std::to_string(t) + "_", s.interflow, s.interflow_index);

    // The concentration at the groundwater layer.
    for (int r = 1; r <= nrows_; ++r)
      for (int c = 1; c <= ncols_; ++c) {
        if (r < first_row_ || r > last_row_ || !IsSoilCell(r, c)) {
          s.concentration[r][c] = nodata_value_;
          continue;
        }
        // Here the level is clamped, because a single layer has to be read: with 10 layers, level
        // 0 reads layer 1 and level 12 reads layer 10.
        const int g = std::clamp(static_cast<int>(level[r][c]), 1, n);
        double value = s.store[r][c][g];
        if (!e.evaporating) {
          value = TracerConcentration(value, theta[r][c][g], SoilOf(r, c).thickness[g]);
          // The cap applies to the reported concentration only; the mass in the store stays as it
          // is. A max_conc of 0 or less means no cap.
          if (e.max_conc > 0) value = std::min(value, e.max_conc);
        }
        s.concentration[r][c] = value;
      }
  }
  // The column hooks book into the budget of their own row, so work on different rows does not
  // write to the same entry. AddRowTracerBudgets later gathers them.
  row_tracer_budget_.assign(static_cast<std::size_t>(nrows_) + 1,
                            std::vector<tracer_budget>(static_cast<std::size_t>(tracer_count) + 1));
}

// Registrations are removed before the memory they refer to is freed. Each handle is tested, so a
// set-up that stopped halfway can be released as well. The input and silting-up grids are only
// borrowed and stay untouched. The row count must still be the one used for the allocation.
void unsatzonmodellklasse::ReleaseSoilTracers() {
  for (soil_tracer& s : soil_tracers_) {
    if (s.store_index > 0) ReleaseGrid(s.store_index);
    if (s.direct_runoff_index > 0) ReleaseGrid(s.direct_runoff_index);
    if (s.interflow_index > 0) ReleaseGrid(s.interflow_index);
    if (s.store) FreeMatrix3D(s.store, 1, nrows_);
    if (s.concentration) FreeMatrix(s.concentration, 1, nrows_, 1, ncols_);
    if (s.direct_runoff) FreeMatrix(s.direct_runoff, 1, nrows_, 1, ncols_);
    if (s.interflow) FreeMatrix(s.interflow, 1, nrows_, 1, ncols_);
    s = soil_tracer{};
  }
  soil_tracers_.clear();
  tracer_budget_.clear();
  row_tracer_budget_.clear();
  teilmodellklasse::ReleaseTracers();
}

void unsatzonmodellklasse::WriteTracerStacks() const {
  // Double binary whatever the run's grid format: a restart continues
  // exactly.
  auto& self = const_cast<unsatzonmodellklasse&>(*this);
  // The target is the same store_file that SetUpSoilTracers reads when readgrid is 1, so name and
  // layer count have to agree between the two runs.
  for (std::size_t t = 1; t < soil_tracers_.size(); ++t)
    self.WriteStack(soil_tracers_[t].store_file, soil_tracers_[t].store, layers_, false, true);
}

// Fills values[1..L] with concentrations at the control cell; values[0] stays 0. The caller must
// make sure that this cell exists and has soil here, since nothing is checked. The max_conc cap is
// not applied.
void unsatzonmodellklasse::TracerPointValues(int t, std::vector<double>& values) const {
  const soil_tracer& s = soil_tracers_[static_cast<std::size_t>(t)];
  const int r = section_.control_row;
  const int c = section_.control_column;
  const double* store = s.store[r][c];
  const double* theta = StateStack(kStateTheta)[r][c];
  const soil_entry& soil = SoilOf(r, c);
  values.assign(static_cast<std::size_t>(layers_) + 1, 0);
  for (int l = 1; l <= layers_; ++l)
    values[static_cast<std::size_t>(l)] =
        s.entry->evaporating ? store[l] : TracerConcentration(store[l], theta[l], soil.thickness[l]);
}

void unsatzonmodellklasse::UpdateTracerConcentrationGrids() {
  const stack theta = StateStack(kStateTheta);
  for (std::size_t t = 1; t < soil_tracers_.size(); ++t) {
    const soil_tracer& s = soil_tracers_[t];
    for (int r = first_row_; r <= last_row_; ++r)
      for (int c = column_ranges_[r].first; c <= column_ranges_[r].last; ++c) {
        if (!IsSoilCell(r, c)) continue;
        const double top = s.store[r][c][1];
        const double th = theta[r][c][1];
        // A mass of 60 at water content 0.3 in a layer 0.1 m thick lies in 30 mm of water, which
        // gives a concentration of 2. At a water content of 1e-4 or less the quotient would grow
        // without bound or divide by zero, so the marker 99999 is written instead.
        s.concentration[r][c] = s.entry->evaporating ? top
                                : th > 1e-4 ? top / (th * 1000 * SoilOf(r, c).thickness[1])
                                            : 99999;
      }
  }
}

// --- column hooks ----------------------------------------------------------------------

void unsatzonmodellklasse::ResetCellTracers(int r, int c) {
  // Has to run before the other hooks of a sub-step, because transport and direct runoff add to
  // these grids; without the reset the loads of the former sub-step would be counted again.
  for (std::size_t t = 1; t < soil_tracers_.size(); ++t) {
    soil_tracers_[t].direct_runoff[r][c] = 0;
    soil_tracers_[t].interflow[r][c] = 0;
  }
}

void unsatzonmodellklasse::AddCellSurfaceTracers(int r, int c, double input_mm,
                                                 double silting_mm, bool ponding,
                                                 double ponded_mm) {
  std::vector<tracer_budget>& budget = row_tracer_budget_[static_cast<std::size_t>(r)];
  for (std::size_t t = 1; t < soil_tracers_.size(); ++t) {
    const soil_tracer& s = soil_tracers_[t];
    const solute_tracer k = KernelTracer(s, 0);
    // A reference into level 0 of the store, so the additions below change the store itself.
    double& surface = s.store[r][c][0];
    const double c_in = s.input[r][c];
    const double c_silt = s.silting_up ? s.silting_up[r][c] : 0;
    if (!k.evaporating) {
      // Concentration times mm gives mass: 20 mm at 3 and 2 mm of silting-up water at 10 add 80.
      // The same amount is booked as input to keep the budget in line with the store. Evaporating
      // tracers get no budget, as their store holds no masses.
      surface += c_in * input_mm + c_silt * silting_mm;
      budget[t].input += c_in * input_mm + c_silt * silting_mm;
      continue;
    }
    // The input (and silting-up water) mixed into what stays on the surface.
    const double mixed = WeightedMean(c_in, c_silt, input_mm, silting_mm);
    AddSurfaceInput(k, surface, mixed, input_mm + silting_mm, ponding, ponded_mm);
  }
}

// Moves all tracers of one cell through one inner step. The water must have been computed already:
// the column description only points to its flows and contents, in the state stacks and in the
// work vectors of w, which must not be resized while it is in use. The store is changed in place,
// while loads go to the interflow grid and the row's budget.
void unsatzonmodellklasse::TransportCellSolutes(int r, int c, soil_column_work& w,
                                                const soil_inner_step& st, const soil_entry& soil,
                                                int g, double dt,
                                                const riverflow_table* channel) {
  if (soil_tracers_.size() <= 1) return;
  const int n = layers_;
  solute_column col;
  col.n = n;
  col.g = g;
  col.dt = dt;
  col.q_down = StateStack(kStateQdown)[r][c];
  col.theta = StateStack(kStateTheta)[r][c];
  solute_work& work = w.solutes;
  col.theta_start = work.theta_start.data();
  // The soil table keeps the saturated water content inside one structure per layer, whereas the
  // kernel takes a plain array, hence the copy.
  for (int j = 1; j <= n; ++j)
    work.theta_sat[static_cast<std::size_t>(j)] = soil.layers[static_cast<std::size_t>(j)].theta_sat;
  col.theta_sat = work.theta_sat.data();
  col.dz = soil.thickness.data();
  col.baseflow_inflow = w.baseflow_inflow.data();
  col.river_inflow = w.river_inflow.data();
  col.river_outflow = w.river_outflow.data();
  col.lateral_outflow = w.lateral_outflow.data();
  col.baseflow_withdrawal = w.baseflow_withdrawal.data();
  col.direct_runoff_rate = st.direct_runoff_rate;
  col.ponded_rate = st.ponded_rate;
  col.interflow_rate = st.interflow_rate;
  col.exfiltration_rate = st.exfiltration_rate;
  // With the groundwater model the saturated zone mixes with the part of
  // its first aquifer layer below the column (none when that layer is the
  // profile, as the groundwater model makes it).
  if (river_) {
    col.groundwater_active = true;
    const double* z = StateStack(kStateGeodetic)[r][c];
    const double aquifer = river_->aquifer_thickness ? river_->aquifer_thickness[r][c] : 0;
    // An aquifer layer 12 m thick under a column reaching from 100 m down to 98 m leaves 10 m
    // below the column. A missing grid, nodata or a layer no thicker than the column gives 0.
    col.aquifer_below = aquifer > nodata_value_ ? std::max(0.0, aquifer - (z[0] - z[n])) : 0;
  }
  // The limits follow from the water alone, so they are computed once and shared by all tracers of
  // this inner step.
  const int L = ComputeOutflowLimits(col, work);
  // Turns a rate in m/s into mm per inner step: 1e-6 m/s over 600 s is 0.6 mm.
  const double F = 1000 * dt;
  std::vector<tracer_budget>& budget = row_tracer_budget_[static_cast<std::size_t>(r)];
  for (std::size_t t = 1; t < soil_tracers_.size(); ++t) {
    const soil_tracer& s = soil_tracers_[t];
    solute_tracer k = KernelTracer(s, dt);
    // For tracer t the entry flow_mm[t] of the channel table is used as the river's concentration,
    // whatever the field's name suggests. Without a channel the kernel's default remains.
    if (channel) k.river_concentration = channel->flow_mm[t];
    // The count and the pointer are tested before the cell is read, as the river side may know
    // fewer tracers or lack a grid for this one. The kernel gets the address of the cell's value,
    // not a copy.
    if (river_ && t < river_->tracers.size() && river_->tracers[t] &&
        river_->tracers[t][r][c] != nodata_value_)
      k.groundwater_concentration = &river_->tracers[t][r][c];
    const solute_loads loads = TransportTracer(col, work, L, k, s.store[r][c]);
    if (k.evaporating) {
      // Concentration x mm until the sub-step's interflow is known.
      s.interflow[r][c] += loads.interflow * F;
      continue;
    }
    s.interflow[r][c] += loads.interflow;
    budget[t].interflow += loads.interflow;
    budget[t].baseflow += loads.baseflow;
    budget[t].exfiltration += loads.exfiltration;
    budget[t].decayed += loads.decayed;
    budget[t].river_input += loads.river_input;
  }
}

void unsatzonmodellklasse::MoveCellMacroporeTracers(int r, int c, soil_column_work& w,
                                                    const soil_entry& soil, const double* theta,
                                                    double macropore_mm, double surface_mm,
                                                    double F) {
  if (soil_tracers_.size() <= 1 || macropore_mm <= 0) return;
  // The layers' macropore water in mm, in the transport's work vector.
  double* inflow_mm = w.solutes.old_store.data();
  for (int j = 1; j <= layers_; ++j) inflow_mm[j] = w.macropore_inflow[j] * F;
  for (std::size_t t = 1; t < soil_tracers_.size(); ++t)
    MoveMacroporeTracer(KernelTracer(soil_tracers_[t], 0), soil_tracers_[t].store[r][c], layers_,
                        inflow_mm, theta, soil.thickness.data(), macropore_mm, surface_mm);
}

void unsatzonmodellklasse::TakeCellDirectRunoffTracers(int r, int c, double direct_runoff_mm,
                                                       double ponded_mm) {
  std::vector<tracer_budget>& budget = row_tracer_budget_[static_cast<std::size_t>(r)];
  for (std::size_t t = 1; t < soil_tracers_.size(); ++t) {
    const soil_tracer& s = soil_tracers_[t];
    const solute_tracer k = KernelTracer(s, 0);
    const double taken =
        TakeDirectRunoffTracer(k, s.store[r][c][0], direct_runoff_mm, ponded_mm);
    // A concentration cannot be summed, so an evaporating tracer's value replaces the former one,
    // while masses add up over the calls of a sub-step and enter the budget.
    if (k.evaporating) {
      s.direct_runoff[r][c] = taken;
    } else {
      s.direct_runoff[r][c] += taken;
      budget[t].direct_runoff += taken;
    }
  }
}

// Must run exactly once per sub-step, after its last transport, as it replaces the summed load by
// a concentration. Inner steps with 0.5 mm at 4 and 1.5 mm at 8 leave a load of 14, which over 2
// mm gives 7. Masses need no such step.
void unsatzonmodellklasse::FinishCellTracers(int r, int c, double interflow_mm) {
  for (std::size_t t = 1; t < soil_tracers_.size(); ++t) {
    const soil_tracer& s = soil_tracers_[t];
    if (s.entry->evaporating) s.interflow[r][c] = LoadConcentration(s.interflow[r][c], interflow_mm);
  }
}

void unsatzonmodellklasse::AddRowTracerBudgets() {
  for (std::size_t t = 1; t < soil_tracers_.size(); ++t) {
    // The total keeps growing from call to call, while each row is cleared after it is added, so
    // nothing counts twice. A new field in tracer_budget must be added to this list too, or its
    // row values are lost at the reset.
    tracer_budget& sum = tracer_budget_[t];
    for (int r = first_row_; r <= last_row_; ++r) {
      tracer_budget& row = row_tracer_budget_[static_cast<std::size_t>(r)][t];
      sum.input += row.input;
      sum.decayed += row.decayed;
      sum.river_input += row.river_input;
      sum.interflow += row.interflow;
      sum.baseflow += row.baseflow;
      sum.exfiltration += row.exfiltration;
      sum.direct_runoff += row.direct_runoff;
      row = tracer_budget{};
    }
  }
}

// --- the step: runoff start, booking, step start and end, outputs ------------------------

void unsatzonmodellklasse::StartTracerBaseflow() {
  // Gives each zone's groundwater runoff a starting concentration, the mean over its own cells
  // weighted by baseflow and cell area. Equal cells with baseflow 2 at concentration 5 and 1 at 8
  // give 18 / 3 = 6. It also sizes tracer_baseflow_, so it must run before BookCellTracers.
  const grid baseflow = StateGrid(kStateBaseflow);
  const std::size_t n = static_cast<std::size_t>(zone_count_) + 1;
  tracer_baseflow_.assign(soil_tracers_.size(), std::vector<tracer_booking>(n));
  for (std::size_t t = 1; t < soil_tracers_.size(); ++t) {
    const soil_tracer& s = soil_tracers_[t];
    std::vector<tracer_booking>& sums = tracer_baseflow_[t];
    for (int r = first_row_; r <= last_row_; ++r)
      for (int c = column_ranges_[r].first; c <= column_ranges_[r].last; ++c) {
        if (!IsOwnCell(r, c)) continue;
        const std::size_t z = static_cast<std::size_t>(zone_code_index_[ZoneCodeOf(zone_grid_[r][c])]);
        const double w = RelativeAreaFactor(rel_cell_area_, nrows_, ncols_, r, c, nodata_value_);
        sums[z].sum += w * baseflow[r][c] * s.concentration[r][c];
        // The area field serves here as the sum of the weights. The entries are cleared below, so
        // that the bookings of the first step start from zero.
        sums[z].area += w * baseflow[r][c];
      }
    for (std::size_t z = 1; z < n; ++z) {
      runoff_[kRunoffQg][t][z] = sums[z].area > 0 ? sums[z].sum / sums[z].area : 0;
      sums[z] = tracer_booking{};
    }
  }
}

// Adds one cell's tracer to the sums of its zone: direct runoff and interflow to the flow time
// zone f, baseflow to the zone as a whole. Index 0 of the flow time queues holds the water itself,
// which is why tracers start at 1. The means are formed later, in EndTracerRunoff and
// EndTracerStep.
void unsatzonmodellklasse::BookCellTracers(int r, int c, std::size_t zi, int f, double A,
                                           double w, double S) {
  if (soil_tracers_.size() <= 1) return;
  const grid direct = exchange_->Grid(kExchangeDirect);
  const grid interflow = exchange_->Grid(kExchangeInterflow);
  // Without the groundwater model the cell's baseflow, with it only the
  // exfiltration into rivers carries the groundwater layer's tracer.
  double Q = StateGrid(kStateBaseflow)[r][c];
  if (groundwater_active_) {
    const grid exfiltration = Bound("river_exfiltration", false);
    Q = exfiltration ? exfiltration[r][c] : 0;
  }
  const int n = layers_;
  const int g = std::clamp(static_cast<int>(StateGrid(kStateGwLevel)[r][c]), 1, n);
  const double theta = StateStack(kStateTheta)[r][c][g];
  const double dz = SoilOf(r, c).thickness[static_cast<std::size_t>(g)];
  const std::size_t fz = static_cast<std::size_t>(f);
  for (std::size_t t = 1; t < soil_tracers_.size(); ++t) {
    const soil_tracer& s = soil_tracers_[t];
    const bool ev = s.entry->evaporating != 0;
    const tracer_booking d = RunoffTracerBooking(ev, s.direct_runoff[r][c], direct[r][c], A, w, S);
    flow_time_zone& qd = zones_.zoneFZT_QD[t][zi][fz];
    qd.sx += d.sum;
    qd.n += d.weight;
    qd.RelCellSum += d.area;
    const tracer_booking i = RunoffTracerBooking(ev, s.interflow[r][c], interflow[r][c], A, w, S);
    flow_time_zone& qi = zones_.zoneFZT_QI[t][zi][fz];
    qi.sx += i.sum;
    qi.n += i.weight;
    qi.RelCellSum += i.area;
    // With the groundwater model, a cell that gives nothing to a river must not enter the baseflow
    // mean. Without that model a cell is booked even when its baseflow is 0.
    if (groundwater_active_ && Q <= 0) continue;
    const tracer_booking b = BaseflowTracerBooking(ev, s.store[r][c][g], theta, dz, Q, A, w, S);
    tracer_booking& sum = tracer_baseflow_[t][zi];
    sum.sum += b.sum;
    sum.weight += b.weight;
    sum.area += b.area;
  }
}

void unsatzonmodellklasse::BookTracerPoints() {
  if (section_.control_row <= 0) return;
  std::vector<double> values;
  for (std::size_t t = 1; t < soil_tracers_.size(); ++t) {
    soil_tracer& s = soil_tracers_[t];
    if (s.point.records.Width() == 0) continue;  // no point file
    TracerPointValues(static_cast<int>(t), values);
    AppendPointRecord(s.point, values.data());
    // Records collect in memory and reach the file when the buffer is full; FlushTracerBuffers
    // writes the remainder.
    if (s.point.records.Full()) WritePointBuffer(s.point);
  }
}

void unsatzonmodellklasse::BeginTracerStep() {
  // Opens the statistics step that EndTracerStep closes, so the two calls must come in pairs.
  for (int t = 1; t <= SoilTracerCount(); ++t)
    if (Tracer(t).statistics) Tracer(t).statistics->BeginStep();
}

// Forms the zone concentrations of direct runoff and interflow and passes them through the linear
// storages, on process 0 only. It reads the water's storage as that of the former step, so it must
// run before the water's own step end overwrites it.
void unsatzonmodellklasse::EndTracerRunoff() {
  if (soil_tracers_.size() <= 1 || ProcessNumber() != 0) return;
  for (int s = 1; s <= zone_count_; ++s) {
    const std::size_t si = static_cast<std::size_t>(s);
    struct flow {
      const flow_time_queue& queue;
      soil_runoff leaving, storage;
      double m;
    };
    for (const flow& f : {flow{zones_.zoneFZT_QD, kRunoffQD, kRunoffQDd, DirectRecession(s)},
                          flow{zones_.zoneFZT_QI, kRunoffQI, kRunoffQIi, InterflowRecession(s)}}) {
      // The water of the step, as the water's own step end forms it.
      const flow_time_zone& w0 = f.queue[0][si][1];
      const double water = w0.RelCellSum > 0 ? w0.sx / w0.RelCellSum : 0;
      const double old_storage = runoff_[f.storage][0][si];
      const double K = LinearStorageOutflow(water, old_storage, f.m);
      for (std::size_t t = 1; t < soil_tracers_.size(); ++t) {
        const flow_time_zone& q = f.queue[t][si][1];
        double& leaving = runoff_[f.leaving][t][si];
        double& storage = runoff_[f.storage][t][si];
        leaving = q.RelCellSum > 0 ? q.sx / q.RelCellSum : 0;
        // The new storage concentration is the mean of inflow and old storage, weighted by their
        // shares of the outflow. With m = 0.75, water 4 at 10 and old storage 8 at 2, this is (10
        // + 12) / 7, about 3.14. The tracer's slot holds the old concentration until this
        // assignment.
        storage = K > 0 ? (water * leaving * (1 - f.m) + old_storage * storage * f.m) / K : 0;
      }
    }
  }
}

// Closes the step for the tracers and comes after BookCellTracers and EndTracerRunoff, whose sums
// and storage concentrations it uses. The concentration grids are renewed first, so that the
// output written below belongs to this step.
void unsatzonmodellklasse::EndTracerStep(const model_date& d) {
  if (soil_tracers_.size() <= 1) return;
  UpdateTracerConcentrationGrids();
  for (std::size_t t = 1; t < soil_tracers_.size(); ++t) {
    WriteStackOutput(soil_tracers_[t].store_index);
    tracer_record& record = TracerRecord(static_cast<int>(t));
    for (int s = 1; s <= zone_count_; ++s) {
      const std::size_t si = static_cast<std::size_t>(s);
      tracer_booking& b = tracer_baseflow_[t][si];
      double& QBb = runoff_[kRunoffQBb][t][si];
      QBb = b.area > 0 ? b.sum / b.area : 0;
      // Cleared once the mean is taken, so the next step's bookings begin at zero.
      b = tracer_booking{};
      const double P = runoff_[kRunoffQBb][0][si];
      const double I = runoff_[kRunoffQIi][0][si];
      const double R = runoff_[kRunoffQDd][0][si];
      double& Qg = runoff_[kRunoffQg][t][si];
      // The zone's total concentration is the mean of baseflow, interflow and direct runoff
      // weighted by their water: 2 at 5, 1 at 8 and 1 at 2 give 20 / 4 = 5. Without any runoff it
      // is 0.
      Qg = P + I + R > 0 ? (QBb * P + I * runoff_[kRunoffQIi][t][si] + R * runoff_[kRunoffQDd][t][si]) /
                               (P + I + R)
                         : 0;
      if (si < record.zones.size()) {
        zone_record& z = record.zones[si];
        // The zone record is used as a carrier: the concentration goes into cell_count, and both
        // weights are 1 so that dividing by them leaves it unchanged.
        z.cell_count = Qg;
        z.weighted_cells = 1;
        z.second_weighted_cells = 1;
      }
    }
    if (record.statistics) record.statistics->EndStep(d.year, d.month, d.day, d.hour);
  }
}

void unsatzonmodellklasse::FlushTracerBuffers() {
  // Writes what the point buffers and statistics still hold. If this is left out at the end of a
  // run, the records since the last full buffer are missing from the files.
  for (std::size_t t = 1; t < soil_tracers_.size(); ++t) {
    WritePointBuffer(soil_tracers_[t].point);
    if (Tracer(static_cast<int>(t)).statistics) Tracer(static_cast<int>(t)).statistics->FlushLines();
  }
}

}  // namespace tavro
