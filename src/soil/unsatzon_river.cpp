// River exchange of one soil column (see unsatzon_river.h).
#include "soil/unsatzon_river.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "core/gridnames.h"
#include "core/gridstore.h"
#include "soil/unsatzon.h"
#include "tables/soiltab.h"

namespace tavro {

namespace {

// Mean of the content at the start of the step and the current iterate. Both the water a layer can
// give to the river and the room it has for river water are measured from it.
double Centred(const soil_column_work& w, int j) {
  return (w.theta_start[j] + w.theta_iterate[j]) / 2;
}

}  // namespace

int RiverBedLayer(const double* z, int n, double depth) {
  for (int j = 1; j < n; ++j)
    if (z[0] - z[j] >= depth) return j;
  return n;
}

// The code is checked against both limits before it indexes code_index, and the index found is
// checked again, since callers use it on tables of zone_count + 1 entries. A nodata link such as
// -9999 yields -1.
int RiverLinkIndex(double link, int zone_count, const int* code_index, int largest_code) {
  const int code = static_cast<int>(link);
  if (code < 1 || code > zone_count || code > largest_code || !code_index) return -1;
  const int index = code_index[code];
  return index >= 1 && index <= zone_count ? index : -1;
}

// Sets either the outflows to the river or the inflows from it, depending on whether the water
// table stands above the bed. LayerBalance reads both arrays, so the rates reported must equal the
// sums placed in the layers.
void ComputeRiverExchange(richards_column& col, river_cell& river, double dt,
                          richards_rates& rates) {
  if (river.interaction <= 0) return;
  soil_column_work& w = *col.work;
  const int n = col.n;
  // Cleared before the next return, so that exchange from an earlier iteration does not stay in
  // the water balance; fill below also adds to what it finds here.
  for (int j = 1; j <= n; ++j) w.river_inflow[j] = w.river_outflow[j] = 0;
  const double t = river.depth;
  const double width = river.width;
  if (river.left_to_lake || t <= 0 || width <= 0) return;
  const soil_entry& soil = *col.soil;
  const int g = col.g;
  const int c = RiverBedLayer(col.z, n, t);
  const double* z = col.z;
  const double bed = z[0] - t;
  const double table = z[0] + col.gw_distance;

  if (table > bed) {
    // Exfiltration: the saturated zone drains into the river, from the
    // water table down to the bed, each layer at most its drainable water.
    rates.river_infiltration_rate = 0;
    // Flow through a bed of width times cellsize, spread over the cell's area, which leaves width
    // / cellsize. With kolmation 1e-6, 0.5 m of head, width 10 and cellsize 100 the rate is 5e-8
    // m/s.
    const double rate =
        river.kolmation > 0 ? river.kolmation * (table - bed) * width / river.cellsize : 0.0;
    rates.exfiltration_rate = rate;
    // Content of the groundwater layer g above field capacity; this one value serves for each
    // layer that take visits.
    const double drainable =
        Centred(w, g) - soil.GetThetaFromSuction(g, kFieldCapacitySuction);
    double need = rate;
    // Turns a drainable thickness into a rate over dt and lowers need by it. A content below field
    // capacity gives 0 instead of a negative outflow, and once need is used up the later layers
    // get 0.
    auto take = [&](int j, double thickness) {
      const double share = std::min(need, std::max(0.0, thickness * drainable / dt));
      w.river_outflow[j] = share;
      need -= share;
    };
    // The pieces add up to table - bed. With z = 10, 9.5, 9, 8.5, a table at 9.7 and a bed at 8.8,
    // g is 1 and c is 3: 0.2 m of layer 1, 0.5 m of layer 2 and 0.2 m of layer 3 make 0.9 m.
    if (g < c) {
      take(g, table - z[g]);
      for (int j = g + 1; j <= c - 1; ++j) take(j, col.dz[j]);
      take(c, z[c - 1] - bed);
    } else {
      take(c, table - bed);
    }
    // What the layers could not supply is taken off again, so that the rate equals the sum of
    // river_outflow.
    rates.exfiltration_rate -= need;
    return;
  }

  // Infiltration from the channel, at most the cell's allowance of it.
  rates.exfiltration_rate = 0;
  rates.river_infiltration_rate = 0;
  // Interaction 1 lets the column drain into the river but not draw from it; BeginRiverSubStep
  // likewise shares out no water for it.
  if (river.link <= 0 || river.interaction == 1 || !river.channel) return;
  const double water_depth = ChannelWaterDepth(*river.channel, width);
  // BeginRiverSubStep picks the head by the same rule. Keep the two alike, or the allowance would
  // be shared out by demands that differ from the inflow computed here.
  const double head = g < c ? table : col.heads[c];
  const double inflow = std::min(
      BedInflow(z[0], t, water_depth, head, river.kolmation, width, river.cellsize),
      river.allowance);
  const double area = river.cellsize * river.cellsize;
  // From m3/s to m/s over the cell: 0.001 m3/s on a 100 m cell is 1e-7 m/s.
  rates.river_infiltration_rate = inflow / area;
  if (rates.river_infiltration_rate <= 0) return;

  // Placed from the bed downward through the saturated zone, then upward
  // from the bed toward the layer below the river's water surface.
  const double surface_depth = t - water_depth;
  int s = 1;
  // One below the layer that holds the river's water surface, at most n. Water standing at or
  // above the ground leaves s at 1.
  if (surface_depth > 0) s = std::min(n, RiverBedLayer(col.z, n, surface_depth) + 1);
  double rest = rates.river_infiltration_rate;
  auto fill = [&](int j) {
    // Rate that would bring the layer's centred content to saturation within dt; a layer already
    // beyond that takes nothing, because the share is kept from going negative.
    const double room = (soil.layers[j].theta_sat - Centred(w, j)) * col.dz[j] / dt;
    const double share = std::min(rest, std::max(0.0, room));
    w.river_inflow[j] += share;
    rest -= share;
  };
  if (g >= c)
    for (int j = c; j <= g && rest > 0; ++j) fill(j);
  if (s < c - 1)
    for (int j = c - 1; j >= s && rest > 0; --j) fill(j);
  // Water that found no room is not counted as infiltrated, which keeps the rate equal to the sum
  // of river_inflow.
  rates.river_infiltration_rate -= rest;
}

// Converts the rate back to m3/s and weights it by step_share: 1e-7 m/s on a 100 m cell with a
// share of 0.25 gives 2.5e-4. A negative rate counts as 0.
double SettleRiverTaken(const river_cell& river, double infiltration_rate) {
  if (!river.channel) return 0.0;
  return std::max(0.0, infiltration_rate) * river.cellsize * river.cellsize * river.step_share;
}

// ---------------------------------------------------------------------------
// The soil model's side: grids, the riverflow table and the channel totals.

void unsatzonmodellklasse::SetUpRiverExchange(int tracer_count) {
  // Without river_ the other river methods return at once, so this condition decides whether the
  // exchange exists at all. A second call changes nothing.
  if (header_.flow_control == 0 || !groundwater_active_ || river_) return;
  river_ = std::make_unique<river_exchange_state>();
  river_exchange_state& s = *river_;
  s.interaction = section_.surface_water_interaction;
  const auto data = [&](int index) { return Record(index)->data; };
  // These grids are bound only when the interaction is on; BindCellRiver tests depth, and the
  // sub-step methods test links, before using them.
  if (s.interaction != 0) {
    s.depth = data(RequireGrid("river_depth"));
    s.width = data(RequireGrid("river_width"));
    s.links = data(RequireGrid(kGridRiverLinks));
    s.kolmation = data(RequireGrid("kolmation"));
  }
  MakeStatistics(kTableGwin, kTableGwex);
  const auto make = [&](grid& g, int& index, int line, const char* identifier) {
    g = matrix(1, nrows_, 1, ncols_, 0);
    for (int r = 1; r <= nrows_; ++r)
      for (int c = 1; c <= ncols_; ++c) g[r][c] = IsSoilCell(r, c) ? 0.0 : nodata_value_;
    index = TakeFreeGridIndex();
    RegisterGrid(index, section_.grid_file[static_cast<std::size_t>(line)], g, nullptr, 0,
                 identifier, section_.writecode[static_cast<std::size_t>(line)], 1, nrows_);
  };
  make(s.infiltration, s.infiltration_index, kOutGwin, "river_infiltration");
  make(s.exfiltration, s.exfiltration_index, kOutGwex, "river_exfiltration");
  // Tracers count from 1, so slot 0 stays null and the size is one more than the count.
  // TakeGroundwaterTracers relies on this when it takes the size less 1.
  s.tracers.assign(static_cast<std::size_t>(std::max(0, tracer_count)) + 1, nullptr);
  for (int t = 1; t <= tracer_count; ++t)
    s.tracers[static_cast<std::size_t>(t)] =
        data(RequireGrid("concstor_tracer_" + std::to_string(t) + "_layer_1_groundwater_flow"));
  s.aquifer_thickness = data(RequireGrid("aquifer_thickness_1"));
  // Indexed by the zone index from RiverLinkIndex, which starts at 1. Cells hold pointers into
  // this vector, so it must not be resized while a bound river_cell is in use.
  s.table.assign(static_cast<std::size_t>(zone_count_) + 1, riverflow_table{});
  s.storage_coefficient = data(RequireGrid("gw_storage_coeff_1"));
  s.taken = matrix(1, nrows_, 1, ncols_, 0);
  s.allowance = matrix(1, nrows_, 1, ncols_, 0);
}

// False means no exchange is possible: the interaction is off, or depth or width is not positive.
// The allowance is copied from the grid, so BeginRiverSubStep has to run before the cells are
// bound for their solve.
bool unsatzonmodellklasse::BindCellRiver(int r, int c, double step_share, river_cell& river) {
  if (!river_ || river_->interaction <= 0 || !river_->depth) return false;
  const river_exchange_state& s = *river_;
  river = river_cell{};
  river.interaction = s.interaction;
  river.depth = s.depth[r][c];
  river.width = s.width[r][c];
  river.kolmation = s.kolmation[r][c];
  river.cellsize = cellsize_;
  river.link = s.links[r][c];
  river.step_share = step_share;
  river.allowance = s.allowance[r][c];
  // The lake model keeps the exchange of its lake cells while they hold
  // water, and all of it with another flow control than 0 or 1.
  if (lake_flow_control_ != 0 && lake_flow_control_ != 1) {
    river.left_to_lake = true;
  } else if (lake_flow_control_ == 1) {
    const int lakes = FindGrid("lake_codes", false);
    grid pond = StateGrid(kStatePonding);
    river.left_to_lake = lakes > 0 && Record(lakes)->data[r][c] != nodata_value_ && pond &&
                         pond[r][c] >= 1.0;
  }
  const int index = RiverLinkIndex(river.link, zone_count_, zone_code_index_, largest_zone_code_);
  // A link without a valid index leaves the channel unset, which rules out infiltration but still
  // lets the column drain.
  if (index > 0) river.channel = &river_->table[static_cast<std::size_t>(index)];
  return river.depth > 0 && river.width > 0;
}

void unsatzonmodellklasse::SettleCellRiver(int r, int c, const river_cell& river,
                                           double infiltration_rate) {
  if (!river_) return;
  // Gathered per cell; the channel's own total changes only in EndRiverSubStep.
  river_->taken[r][c] += SettleRiverTaken(river, infiltration_rate);
}

// Works in two passes, because a cell's share depends on the demand of the whole channel: the
// first collects the demands, the second sets the allowances.
void unsatzonmodellklasse::BeginRiverSubStep() {
  if (!river_) return;
  river_exchange_state& s = *river_;
  for (int r = 1; r <= nrows_; ++r)
    for (int c = 1; c <= ncols_; ++c) s.taken[r][c] = s.allowance[r][c] = 0;
  if (!s.links || s.interaction <= 1) return;
  // Each cell's demand on its channel from its state at the start of the
  // sub-step, summed per channel in cell order.
  std::vector<double> demand_sum(s.table.size(), 0.0);
  std::vector<int> cells(s.table.size(), 0);
  s.drawing.clear();
  grid gw_level = StateGrid(kStateGwLevel);
  grid gw_distance = StateGrid(kStateGwDistance);
  stack geodetic = StateStack(kStateGeodetic);
  stack heads = StateStack(kStateHeads);
  for (int r = first_row_; r <= last_row_; ++r)
    for (int c = column_ranges_[r].first; c <= column_ranges_[r].last; ++c) {
      if (!(s.links[r][c] > 0) || ColumnRole(r, c) != column_role::kComputed) continue;
      river_cell river;
      // Bound only for its geometry and channel; the step share of 0 plays no part in the demand.
      if (!BindCellRiver(r, c, 0, river) || river.left_to_lake || !river.channel) continue;
      const double* z = geodetic[r][c];
      const double bed = z[0] - river.depth;
      const double table = z[0] + gw_distance[r][c];
      double demand = 0;
      // A cell whose table stands above the bed demands 0 but is still listed and counted among
      // its channel's cells.
      if (table <= bed) {
        const int g = std::max(1, static_cast<int>(gw_level[r][c]));
        const int bed_layer = RiverBedLayer(z, layers_, river.depth);
        const double head = g < bed_layer ? table : heads[r][c][bed_layer];
        demand = BedInflow(z[0], river.depth, ChannelWaterDepth(*river.channel, river.width),
                           head, river.kolmation, river.width, river.cellsize);
      }
      // Recovers the table index from the pointer, which BindCellRiver set into this same vector.
      const std::size_t i = static_cast<std::size_t>(river.channel - s.table.data());
      s.drawing.push_back({r, c, i, demand});
      demand_sum[i] += demand;
      ++cells[i];
    }
  // The channels' water left, shared out by the demands.
  for (const river_exchange_state::drawing_cell& d : s.drawing) {
    const riverflow_table& channel = s.table[d.channel];
    // river_taken does not change in this loop, so the cells of one channel are all measured
    // against the same remaining flow.
    s.allowance[d.row][d.column] = ChannelAllowance(
        channel.flowm3s - channel.river_taken, d.demand, demand_sum[d.channel], cells[d.channel]);
  }
}

// Adds the cells' withdrawals to their channels, so that the next BeginRiverSubStep shares out
// only what is left.
void unsatzonmodellklasse::EndRiverSubStep() {
  if (!river_ || !river_->links) return;
  river_exchange_state& s = *river_;
  for (int r = 1; r <= nrows_; ++r)
    for (int c = 1; c <= ncols_; ++c) {
      if (s.taken[r][c] == 0) continue;
      const int index = RiverLinkIndex(s.links[r][c], zone_count_, zone_code_index_,
                                       largest_zone_code_);
      if (index > 0) s.table[static_cast<std::size_t>(index)].river_taken += s.taken[r][c];
    }
}

void unsatzonmodellklasse::ResetCellRiver(int r, int c) {
  if (!river_) return;
  river_->infiltration[r][c] = 0;
  river_->exfiltration[r][c] = 0;
}

// Adds to the grids, so bookings pile up until ResetCellRiver sets the cell back to 0.
void unsatzonmodellklasse::BookCellRiver(int r, int c, double infiltration_mm,
                                         double exfiltration_mm) {
  if (!river_) return;
  river_->infiltration[r][c] += infiltration_mm;
  river_->exfiltration[r][c] += exfiltration_mm;
}

void unsatzonmodellklasse::SetGroundwaterStorageCoefficient(int r, int c, const soil_entry& soil,
                                                            int g) {
  if (!river_ || !river_->storage_coefficient) return;
  // Saturated content less field capacity, at least 0.01: contents of 0.45 and 0.30 give 0.15,
  // while 0.350 and 0.345 give 0.01.
  river_->storage_coefficient[r][c] = std::max(
      0.01, soil.layers[g].theta_sat - soil.GetThetaFromSuction(g, kFieldCapacitySuction));
}

std::string unsatzonmodellklasse::RiverLinkMessage(double link) {
  std::ostringstream m;
  m << "FATAL: \n\n -------- error! ---------------------------------------------\n\nThere is a "
       "river link \""
    << link
    << "\" from the river link grid\nwhich is not valid for the current routing structure -> "
       "there is no routing \ndescription for a river with code "
    << link << "\n"
    << "Please check your River link grid if there are cells defined as routing link " << link
    << " and replace those values by nodata (-9999).\n"
    << "-------------------------------------------------------------\n\n";
  return m.str();
}

// Layers below g take the groundwater's concentration; those down to g keep their store, and g
// equal to layers_ changes nothing.
void unsatzonmodellklasse::TakeGroundwaterTracers(int r, int c, const soil_entry& soil,
                                                  const double* theta, int g) {
  if (!river_) return;
  const int count = std::min(SoilTracerCount(), static_cast<int>(river_->tracers.size()) - 1);
  for (int t = 1; t <= count; ++t) {
    grid groundwater = river_->tracers[static_cast<std::size_t>(t)];
    const soil_tracer& tracer = soil_tracers_[static_cast<std::size_t>(t)];
    if (!groundwater || !tracer.store || groundwater[r][c] == nodata_value_) continue;
    const double concentration = groundwater[r][c];
    const bool evaporating = tracer.entry && tracer.entry->evaporating == 1;
    double* store = tracer.store[r][c];
    // An evaporating tracer is stored as the concentration itself, others as concentration times
    // the layer's water in mm: 2 at a content of 0.4 in 0.5 m gives 400.
    for (int j = g + 1; j <= layers_; ++j)
      store[j] = evaporating ? concentration : concentration * theta[j] * soil.thickness[j] * 1000;
  }
}

void unsatzonmodellklasse::FreeRiverExchange() {
  if (!river_) return;
  river_exchange_state& s = *river_;
  // The registered grids are released before their matrices are freed, so that no record is left
  // pointing at freed memory. The bound input grids are not freed here.
  for (int index : {s.infiltration_index, s.exfiltration_index})
    if (index > 0) ReleaseGrid(index);
  for (grid* g : {&s.infiltration, &s.exfiltration, &s.taken, &s.allowance})
    if (*g) FreeMatrix(*g, 1, nrows_, 1, ncols_);
  river_.reset();
}

}  // namespace tavro
