// One snow cell (row 1, column 1 of 1x1 grids) with every grid the cell step
// and the melt schemes can read, for the snow kernel tests.
#pragma once

#include <deque>
#include <vector>

#include "snow/snowcell.h"

namespace tavro::testing_snow {

class one_snow_cell {
 public:
  one_snow_cell(int method, double step_minutes) {
    snow_cell_context& x = context;
    x.method = method;
    x.step_minutes = step_minutes;
    x.steps_per_day = 1440 / step_minutes;
    x.nodata = -9999;
    snow_cell_grids& g = x.grids;
    g.temperature = Make(0);
    g.temperature_night = Make(0);
    g.water_input = Make(0);
    g.wind_speed = Make(0);
    g.vapor_pressure = Make(0);
    g.deposition_index = Make(0);
    g.air_humidity = Make(0.8);
    g.cloudiness = Make(0.5);
    g.global_radiation = Make(0);
    g.elevation = Make(500);
    g.solid = Make(0);
    g.liquid = Make(0);
    g.total = Make(0);
    g.pack_temperature = Make(-9999);
    g.surface_temperature = Make(-9999);
    g.evaporation = Make(0);
    g.snow_fraction = Make(0);
    g.rain_fraction = Make(0);
    g.outflow = Make(0);
    g.melt_outflow = Make(0);
    g.albedo = Make(0.8);
    g.cover_days = Make(0);
    g.age = Make(0);
  }
  one_snow_cell(const one_snow_cell&) = delete;
  one_snow_cell& operator=(const one_snow_cell&) = delete;

  // A new 1x1 grid (rows and columns 0..1, the cell at [1][1]) holding value.
  grid Make(double value) {
    cells_.emplace_back(4, value);
    rows_.emplace_back(2, nullptr);
    rows_.back()[0] = cells_.back().data();
    rows_.back()[1] = cells_.back().data() + 2;
    return rows_.back().data();
  }

  static double& At(grid g) { return g[1][1]; }

  snow_cell_context context;

 private:
  std::deque<std::vector<double>> cells_;
  std::deque<std::vector<double*>> rows_;
};

}  // namespace tavro::testing_snow
