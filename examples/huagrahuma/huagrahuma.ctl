# Huagrahuma micro-catchment (paramo, southern Ecuador): elevation model and
# three subbasins on a 25 m grid, and the rain gauge interpolated every
# hour. Every module is off: the run sets up the grids, derives the work
# grids (cell sizes, coordinates, slope, aspect, region weights) into
# output/ and runs over the gauge's hours, writing the rain per subbasin
# and the run's rain sum; the vegetation grids of its one land-use class
# are recomputed daily. Modules are switched on here as they become part
# of the build.
#
# Run it from the repository's top folder with
#   bash scripts/run-example.sh
# (installs what is missing, builds build/bin/tavro, runs every example) or,
# once built, bash examples/run.sh. By hand: grid files are named relative
# to this folder and the outputs go to output/, which must exist:
#   cd examples/huagrahuma && mkdir -p output && ../../build/bin/tavro huagrahuma.ctl

[output_interval]
24      progress lines every 24 hours
0       no warnings about cells without a station in reach
0       second flag
0       min_to_int_end: the hour stamp of the data marks the end of the step
WriteAsciiGrids = 1
DefaultOutputDirectory = output/

[output_list]
# the subbasins listed in statistics tables: their number, then their codes
3
1
2
3

[coordinates]
-2.9    latitude, degrees north (approximate: the source gives no georeference)
-79.2   longitude, degrees east (approximate)
-75     reference meridian of the data's clock time (UTC-5)
0       time shift of data time to local time, hours

[meteo_data_count]
1       one input variable

[meteo_names]
precipitation

[model_time]
1       start hour (nominal dates: the source series carry none)
1       start day
1       start month
2010    start year
4       end hour: the last record of the gauge
15      end day
4       end month
2010    end year

[radiation_correction]
0       flow control: off
60      time step, minutes

[irrigation]
0       flow control: off (no irrigation table)
60      time step, minutes

[zone_grid]
subbasins.asc     subbasins 1 and 2 drain into 3, which holds the outlet

[elevation_model]
dem.asc           metres above sea level

[standard_grids]
5       the grids of the basin beyond the zone grid and the elevation model
dem.asc  subbasin_elevation  fillcode = 0  writecode = 0  statfile = elevation.stat  statcode = 2001
landuse.asc  landuse  fillcode = 0  writecode = 0
albedo.asc  albedo  fillcode = 0  readcode = 0  defaultValue = 0.2  writecode = 0
leaf_area_index1.asc  leaf_area_index1  fillcode = 0  readcode = 0  defaultValue = 0  writecode = 74  statfile = lai.stat  statcode = 2024
root_depth1.asc  root_depth1  fillcode = 0  readcode = 0  defaultValue = 0  writecode = 74

[variable_grids]
0       none

[region_transition_distance]
75      metres, three cells

[landuse_table]
1       land use: the whole catchment is paramo grassland (sources: examples/README.md)
1 paramo method = VariableDayCount {
  RootDist = 1.2; TReduWet = 0.95; HReduDry = 3.45; IntercepCap = 0.3;
  JulDays   = 1    183  366;
  Albedo    = 0.16 0.16 0.16;
  rsc       = 100  100  100;
  LAI       = 2.5  2.5  2.5;
  Z0        = 0.03 0.03 0.03;
  VCF       = 0.90 0.90 0.90;
  RootDepth = 0.2  0.2  0.2;
  AltDep    = 0    0    0;
}

[soil_table]
0       no soil types yet

[substance_transport]
0       no tracers

[precipitation_correction]
1       do_it: on (station values, before the interpolation)
0       limit temperature, degrees C
1.05    rain: factor at wind speed 0
0.02    rain: factor increase per m/s
1.2     snow: factor at wind speed 0
0.1     snow: factor increase per m/s

[RegionalSuperposition]
0       flow control: off
60      time step, minutes

[evapotranspiration]
0       flow control: off
60      time step, minutes

[snow_model]
0       flow control: off
60      time step, minutes

[interception_model]
0       flow control: off
60      time step, minutes

[SiltingUpModel]
0       flow control: off
60      time step, minutes

[unsatzon_model]
0       flow control: off
60      time step, minutes

[SurfaceRoutingModel]
0       flow control: off
60      time step, minutes

[groundwater_flow]
0       flow control: off
60      time step, minutes

[routing_model]
0       flow control: off
60      time step, minutes

[precipitation]
1       interpolation method
rain_station.txt   station file: the one gauge
none    regression file (not used by method 1)
precipitation.asc   result grid (named after the grid when written)
10      writecode
1.0     scaling factor
precipitation.stat 2001   statistics table: zone means every step
999     nodata value N: -9999 in the station files counts as missing
2       idw weight
0.5     fraction of idw (methods 3 and 11)
100000  maximum distance, m
0       anisotropy slope
1       anisotropy b/a
-1      lower limit
0       replacement below it
500     upper limit
500     replacement above it
0       SzenUse: no scenarios
