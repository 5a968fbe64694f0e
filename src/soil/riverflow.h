// riverflow_table: one record per subbasin (index 0..n) describing the
// channel that drains it. The soil model allocates the array (only with the
// groundwater model on); discharge routing fills it at set-up and after every
// routing step; the soil model adds the river water it takes during a step,
// which the next routing step subtracts; irrigation lowers the flow by its
// own withdrawal; the groundwater model keeps a reference. Entry 0 and the
// subbasins drained by no channel stay zero.
#pragma once

namespace tavro {

struct riverflow_table {
  // [0]: the subbasin's runoff entering the channel after the routing step,
  // mm per time step; [1..9]: its tracer concentrations.
  double flow_mm[10] = {};
  double flowm3s = 0.0;      // flow_mm[0] as discharge over area, m3/s
  double speed = 0.0;        // flow velocity of the channel's table row, m/s
  // Area over which flow_mm and the subbasin's runoff are given (the
  // subbasin's own, or the area routed to it when it is a TG subbasin), km2:
  // every conversion between mm and m3/s of the record uses it.
  double area = 0.0;
  double river_taken = 0.0;  // river water taken by the soil in this step, m3/s
  double reserved = 0.0;     // reset by routing, otherwise unused
  int description = 0;       // 1-based routing description, 0 = no channel
  int channel = 0;           // channel index within that description
};

}  // namespace tavro
