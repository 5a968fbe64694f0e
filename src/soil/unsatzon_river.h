// River exchange of one soil column, with the groundwater model on: a river
// running through the cell drains the saturated zone where the water table
// lies above its bed (exfiltration) and feeds the soil where it lies at or
// below it (infiltration), the latter limited by the water the channel
// carries and the other cells have already taken.
//
// Inputs: the cell's "river_depth" (bed below the surface, m), "river_width"
// (m), "kolmation" (bed leakance, 1/s) and "river_links" (subbasin code of
// the channel); the channel's riverflow_table record (flowm3s, speed,
// river_taken in m³/s). Outputs: river_inflow and river_outflow per layer and
// the column's river_infiltration_rate and exfiltration_rate (m/s).
//
// The channel's river_taken is the step mean of what the cells take, in
// m³/s: routing subtracts it once from the channel's input. A cell adds its
// share rate × inner step / time step. During the Richards iteration the cell
// holds a reservation (replaced in every iteration, under one lock with the
// check against the flow), which the end of the inner step settles to the
// final rate; after each sub-step the model sums the cells' shares again in
// cell order, so the channel totals do not depend on the threads.
#pragma once

#include <mutex>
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
  riverflow_table* channel = nullptr;  // the link's record; null without routing
  double step_share = 0;      // inner step / time step
  double reservation = 0;     // this cell's part of channel->river_taken, m³/s
  std::mutex* lock = nullptr;  // guards every channel's river_taken
};

// The exchange of one Richards iteration (called from AssembleFluxes): fills
// river_inflow and river_outflow of layers 1..n and the two rates. theta of
// a layer is taken time-centred, (theta_start + theta_iterate) / 2.
void ComputeRiverExchange(richards_column& col, river_cell& river, double dt,
                          richards_rates& rates);

// End of the inner step: the reservation becomes the share of the final
// infiltration rate (m/s over the cell). Returns that share (m³/s, step mean).
double SettleRiverTaken(river_cell& river, double infiltration_rate);

// Subbasin index of a river link value, or -1 when the link names no
// subbasin of the table (1..zone_count by code).
int RiverLinkIndex(double link, int zone_count, const int* code_index, int largest_code);

// Bed layer: the first layer whose bottom lies at depth or deeper (at most n).
int RiverBedLayer(const richards_column& col, double depth);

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
  std::vector<riverflow_table> table;  // subbasins 0..n
  std::vector<double> taken_at_start;  // river_taken of each channel at the sub-step start
  std::mutex lock;                      // guards every channel's river_taken
};

}  // namespace tavro
