// River exchange of one soil column, with the groundwater model on: a river
// running through the cell drains the saturated zone where the water table
// lies above its bed (exfiltration) and feeds the soil where it lies at or
// below it (infiltration), the latter limited by the cell's allowance of
// the water the channel carries.
//
// Inputs: the cell's "river_depth" (bed below the surface, m), "river_width"
// (m), "kolmation" (bed leakance, 1/s) and "river_links" (subbasin code of
// the channel); the channel's riverflow_table record (flowm3s, speed,
// river_taken in m³/s). Outputs: river_inflow and river_outflow per layer and
// the column's river_infiltration_rate and exfiltration_rate (m/s).
//
// The channel's river_taken is the step mean of what the cells take, in
// m³/s: routing subtracts it once from the channel's input. A cell adds its
// share rate × inner step / time step. The channel is shared out before the
// cells of a sub-step run: each cell on it may take at most its allowance,
// the channel's water left at the sub-step start divided in proportion to
// the cells' demands at that time (what is left when all demands are met is
// split evenly). The cells then need no lock and read nothing another cell
// writes, so what each cell takes does not depend on the threads or on the
// order they reach the cells in; after the sub-step the model adds the
// cells' shares to the channels in cell order.
#pragma once

#include <cmath>
#include <vector>

#include "core/memhandl.h"

#include "soil/riverflow.h"
#include "soil/unsatzon_richards.h"

namespace tavro {

// A river link of "river_links" that names no subbasin of the routing.
inline constexpr int kErrRiverLink = 199;

// What a cell with a river knows during its inner step.
struct river_cell {
  int interaction = 0;        // surface water interaction parameter (> 0 here)
  bool left_to_lake = false;  // the lake model takes the cell's exchange
  double depth = 0;           // "river_depth", m
  double width = 0;           // "river_width", m
  double kolmation = 0;       // 1/s
  double cellsize = 0;        // m
  double link = 0;            // "river_links" value; <= 0: no channel
  const riverflow_table* channel = nullptr;  // the link's record; null without routing
  double step_share = 0;      // inner step / time step
  double allowance = HUGE_VAL;  // most this cell may take from its channel, m³/s
};

// A river link the cell's exchange would use must name a subbasin of the
// routing (1..zone count by code); a cell without a channel, or a link of 0
// or below, needs none.
inline bool RiverLinkValid(const river_cell& river) {
  return !(river.interaction > 1 && river.link > 0 && !river.channel);
}

// Depth of the water in a channel of the given width, m (0 when it does not
// flow).
inline double ChannelWaterDepth(const riverflow_table& channel, double width) {
  return channel.speed > 0 ? (channel.flowm3s / channel.speed) / width : 0.0;
}

// Volume rate (m³/s) the channel gives the soil through its bed: the water
// surface (terrain - depth + water depth) above the head of the saturated
// zone below, over the bed's leakance (1/s), width and the cell size.
inline double BedInflow(double terrain, double depth, double water_depth, double head,
                        double kolmation, double width, double cellsize) {
  if (!(kolmation > 0)) return 0.0;
  const double rate = (terrain - depth + water_depth - head) * kolmation * width * cellsize;
  return rate > 0 ? rate : 0.0;
}

// Allowance (m³/s) of a cell with the given demand on a channel with
// `available` m³/s left and `cells` cells whose demands add up to
// demand_sum: in proportion to the demand when the channel runs short, else
// the demand plus an even part of what is left over. The allowances of a
// channel's cells add up to the water left.
inline double ChannelAllowance(double available, double demand, double demand_sum, int cells) {
  if (cells < 1 || !(available > 0)) return 0.0;
  if (demand_sum <= available) return demand + (available - demand_sum) / cells;
  return available * (demand / demand_sum);
}

// The exchange of one Richards iteration (called from AssembleFluxes): fills
// river_inflow and river_outflow of layers 1..n and the two rates. theta of
// a layer is taken time-centred, (theta_start + theta_iterate) / 2.
void ComputeRiverExchange(richards_column& col, river_cell& river, double dt,
                          richards_rates& rates);

// End of the inner step: the cell's share of its channel for the final
// infiltration rate (m/s over the cell), m³/s as a step mean.
double SettleRiverTaken(const river_cell& river, double infiltration_rate);

// Subbasin index of a river link value, or -1 when the link names no
// subbasin of the table (1..zone_count by code).
int RiverLinkIndex(double link, int zone_count, const int* code_index, int largest_code);

// Bed layer: the first layer whose bottom lies at depth or deeper (at most n).
int RiverBedLayer(const double* z, int n, double depth);

// What the soil model keeps for the river exchange (groundwater model on).
struct river_exchange_state {
  int interaction = 0;
  grid depth = nullptr;  // bound input grids (surface water interaction not 0)
  grid width = nullptr;
  grid links = nullptr;
  grid kolmation = nullptr;
  grid infiltration = nullptr;  // "river_infiltration", mm per sub-step
  grid exfiltration = nullptr;  // "river_exfiltration", mm per sub-step
  int infiltration_index = 0;
  int exfiltration_index = 0;
  grid storage_coefficient = nullptr;  // "gw_storage_coeff_1" of the groundwater model
  std::vector<grid> tracers;  // the groundwater model's layer-1 concentrations, 1..T
  grid aquifer_thickness = nullptr;  // "aquifer_thickness_1", m
  grid taken = nullptr;  // each cell's share of its channel in this sub-step, m³/s
  grid allowance = nullptr;  // the most each cell may take in this sub-step, m³/s
  std::vector<riverflow_table> table;  // subbasins 0..n
  // The cells that may take water from a channel in this sub-step, in cell
  // order, with their demand (m³/s) at its start.
  struct drawing_cell {
    int row = 0;
    int column = 0;
    std::size_t channel = 0;  // index into table
    double demand = 0;
  };
  std::vector<drawing_cell> drawing;
};

}  // namespace tavro
