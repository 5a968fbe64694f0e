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

double Centred(const soil_column_work& w, int j) {
  return (w.theta_start[j] + w.theta_iterate[j]) / 2;
}

// A cell that no longer takes river water gives its reservation back.
void Release(river_cell& river) {
  if (river.reservation == 0 || !river.channel || !river.lock) return;
  const std::lock_guard<std::mutex> guard(*river.lock);
  river.channel->river_taken -= river.reservation;
  river.reservation = 0;
}

}  // namespace

int RiverBedLayer(const richards_column& col, double depth) {
  for (int j = 1; j < col.n; ++j)
    if (col.z[0] - col.z[j] >= depth) return j;
  return col.n;
}

int RiverLinkIndex(double link, int zone_count, const int* code_index, int largest_code) {
  const int code = static_cast<int>(link);
  if (code < 1 || code > zone_count || code > largest_code || !code_index) return -1;
  const int index = code_index[code];
  return index >= 1 && index <= zone_count ? index : -1;
}

void ComputeRiverExchange(richards_column& col, river_cell& river, double dt,
                          richards_rates& rates) {
  if (river.interaction <= 0) return;
  soil_column_work& w = *col.work;
  const int n = col.n;
  for (int j = 1; j <= n; ++j) w.river_inflow[j] = w.river_outflow[j] = 0;
  const double t = river.depth;
  const double width = river.width;
  if (river.left_to_lake || t <= 0 || width <= 0) {
    Release(river);
    return;
  }
  const soil_entry& soil = *col.soil;
  const int g = col.g;
  const int c = RiverBedLayer(col, t);
  const double* z = col.z;
  const double bed = z[0] - t;
  const double table = z[0] + col.gw_distance;

  if (table > bed) {
    // Exfiltration: the saturated zone drains into the river, from the
    // water table down to the bed, each layer at most its drainable water.
    Release(river);
    rates.river_infiltration_rate = 0;
    const double rate =
        river.kolmation > 0 ? river.kolmation * (table - bed) * width / river.cellsize : 0.0;
    rates.exfiltration_rate = rate;
    const double drainable =
        Centred(w, g) - soil.GetThetaFromSuction(g, kFieldCapacitySuction);
    double need = rate;
    auto take = [&](int j, double thickness) {
      const double share = std::min(need, std::max(0.0, thickness * drainable / dt));
      w.river_outflow[j] = share;
      need -= share;
    };
    if (g < c) {
      take(g, table - z[g]);
      for (int j = g + 1; j <= c - 1; ++j) take(j, col.dz[j]);
      take(c, z[c - 1] - bed);
    } else {
      take(c, table - bed);
    }
    rates.exfiltration_rate -= need;
    return;
  }

  // Infiltration from the channel.
  rates.exfiltration_rate = 0;
  rates.river_infiltration_rate = 0;
  if (river.link <= 0 || river.interaction == 1) {
    Release(river);
    return;
  }
  double inflow = 0;  // m³/s
  double water_depth = 0;
  if (river.channel && river.lock) {
    const riverflow_table& r = *river.channel;
    water_depth = r.speed > 0 ? (r.flowm3s / r.speed) / width : 0.0;
    const double head = g < c ? table : col.heads[c];
    if (river.kolmation > 0)
      inflow = std::max(0.0, (z[0] - t + water_depth - head) * river.kolmation * width *
                                 river.cellsize);
    // Check and reservation under one lock: no two cells take the same water.
    const std::lock_guard<std::mutex> guard(*river.lock);
    river.channel->river_taken -= river.reservation;
    inflow = std::max(0.0, std::min(inflow, r.flowm3s - r.river_taken));
    river.reservation = inflow * river.step_share;
    river.channel->river_taken += river.reservation;
  }
  const double area = river.cellsize * river.cellsize;
  rates.river_infiltration_rate = inflow / area;
  if (rates.river_infiltration_rate <= 0) return;

  // Placed from the bed downward through the saturated zone, then upward
  // from the bed toward the layer below the river's water surface.
  const double surface_depth = t - water_depth;
  int s = 1;
  if (surface_depth > 0) s = std::min(n, RiverBedLayer(col, surface_depth) + 1);
  double rest = rates.river_infiltration_rate;
  auto fill = [&](int j) {
    const double room = (soil.layers[j].theta_sat - Centred(w, j)) * col.dz[j] / dt;
    const double share = std::min(rest, std::max(0.0, room));
    w.river_inflow[j] += share;
    rest -= share;
  };
  if (g >= c)
    for (int j = c; j <= g && rest > 0; ++j) fill(j);
  if (s < c - 1)
    for (int j = c - 1; j >= s && rest > 0; --j) fill(j);
  rates.river_infiltration_rate -= rest;
}

double SettleRiverTaken(river_cell& river, double infiltration_rate) {
  const double share =
      std::max(0.0, infiltration_rate) * river.cellsize * river.cellsize * river.step_share;
  if (!river.channel || !river.lock) {
    river.reservation = 0;
    return 0.0;
  }
  const std::lock_guard<std::mutex> guard(*river.lock);
  river.channel->river_taken += share - river.reservation;
  river.reservation = 0;
  return share;
}

// ---------------------------------------------------------------------------
// The soil model's side: grids, the riverflow table and the channel totals.

void unsatzonmodellklasse::SetUpRiverExchange(int tracer_count) {
  if (header_.flow_control == 0 || !groundwater_active_ || river_) return;
  river_ = std::make_unique<river_exchange_state>();
  river_exchange_state& s = *river_;
  s.interaction = section_.surface_water_interaction;
  const auto data = [&](int index) { return Record(index)->data; };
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
  s.tracers.assign(static_cast<std::size_t>(std::max(0, tracer_count)) + 1, nullptr);
  for (int t = 1; t <= tracer_count; ++t)
    s.tracers[static_cast<std::size_t>(t)] =
        data(RequireGrid("concstor_tracer_" + std::to_string(t) + "_layer_1_groundwater_flow"));
  s.aquifer_thickness = data(RequireGrid("aquifer_thickness_1"));
  s.table.assign(static_cast<std::size_t>(zone_count_) + 1, riverflow_table{});
  s.taken_at_start.assign(s.table.size(), 0.0);
  s.storage_coefficient = data(RequireGrid("gw_storage_coeff_1"));
  s.taken = matrix(1, nrows_, 1, ncols_, 0);
}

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
  river.lock = &river_->lock;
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
  if (index > 0) river.channel = &river_->table[static_cast<std::size_t>(index)];
  return river.depth > 0 && river.width > 0;
}

bool unsatzonmodellklasse::SettleCellRiver(int r, int c, river_cell& river,
                                           double infiltration_rate) {
  if (!river_) return true;
  if (river.interaction > 1 && river.link > 0 &&
      RiverLinkIndex(river.link, zone_count_, zone_code_index_, largest_zone_code_) < 0)
    return false;
  river_->taken[r][c] += SettleRiverTaken(river, infiltration_rate);
  return true;
}

void unsatzonmodellklasse::BeginRiverSubStep() {
  if (!river_) return;
  river_exchange_state& s = *river_;
  for (std::size_t i = 0; i < s.table.size(); ++i) s.taken_at_start[i] = s.table[i].river_taken;
  for (int r = 1; r <= nrows_; ++r)
    for (int c = 1; c <= ncols_; ++c) s.taken[r][c] = 0;
}

void unsatzonmodellklasse::EndRiverSubStep() {
  if (!river_ || !river_->links) return;
  river_exchange_state& s = *river_;
  for (std::size_t i = 0; i < s.table.size(); ++i) s.table[i].river_taken = s.taken_at_start[i];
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

void unsatzonmodellklasse::BookCellRiver(int r, int c, double infiltration_mm,
                                         double exfiltration_mm) {
  if (!river_) return;
  river_->infiltration[r][c] += infiltration_mm;
  river_->exfiltration[r][c] += exfiltration_mm;
}

void unsatzonmodellklasse::SetGroundwaterStorageCoefficient(int r, int c, const soil_entry& soil,
                                                            int g) {
  if (!river_ || !river_->storage_coefficient) return;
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
    for (int j = g + 1; j <= layers_; ++j)
      store[j] = evaporating ? concentration : concentration * theta[j] * soil.thickness[j] * 1000;
  }
}

void unsatzonmodellklasse::FreeRiverExchange() {
  if (!river_) return;
  river_exchange_state& s = *river_;
  for (int index : {s.infiltration_index, s.exfiltration_index})
    if (index > 0) ReleaseGrid(index);
  for (grid* g : {&s.infiltration, &s.exfiltration, &s.taken})
    if (*g) FreeMatrix(*g, 1, nrows_, 1, ncols_);
  river_.reset();
}

}  // namespace tavro
