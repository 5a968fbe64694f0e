# Upper Ammer (Bavarian pre-Alps): elevation model and three subbasins on a
# 100 m grid (ETRS89 / UTM 32N), hourly from 15 April to 31 July 2013. Every
# module is off: the run sets up the grids, derives the work grids into
# output/, interpolates precipitation (six gauges, inverse distance) and air
# temperature (five stations, elevation regression) every hour and writes
# their means per subbasin, the rain sum and the mean temperature of the
# run. Modules are switched on here as they become part of the build.
#
# Grid files are named relative to this folder; run from here:
#   tavro ammer.ctl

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
47.62   latitude, degrees north (basin centre)
11.03   longitude, degrees east
0       reference meridian of the data's clock time (the stamps are UTC)
0       time shift of data time to local time, hours

[meteo_data_count]
2       two input variables

[meteo_names]
precipitation
temperature

[model_time]
1       start hour
15      start day
4       start month
2013    start year
24      end hour
31      end day
7       end month
2013    end year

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
1       one grid: the elevation again, for a table of mean elevation per subbasin
dem.asc  subbasin_elevation  fillcode = 0  writecode = 0  statfile = elevation.stat  statcode = 2001

[variable_grids]
0       none

[region_transition_distance]
300     metres, three cells

[landuse_table]
0       no land-use types yet (the vegetation parameter grids come later)

[soil_table]
0       no soil types yet

[substance_transport]
0       no tracers

[precipitation_correction]
0       do_it: off
0       limit temperature, degrees C
1       rain: factor at wind speed 0
0       rain: factor increase per m/s
1       snow: factor at wind speed 0
0       snow: factor increase per m/s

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
precipitation_stations.txt   station file: six gauges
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

[temperature]
10      interpolation method
temperature_stations.txt   station file: five stations
1000 2200 100 0 50   lower and upper inversion, tolerance, overlap, cluster range
temperature.asc   result grid (named after the grid when written)
50      writecode
1.0     scaling factor
temperature.stat 2001   statistics table: zone means every step
999     nodata value N: -9999 in the station files counts as missing
2       idw weight
0.5     fraction of idw (methods 3 and 11)
100000  maximum distance, m
0       anisotropy slope
1       anisotropy b/a
-60     lower limit
-60     replacement below it
60      upper limit
60      replacement above it
0       SzenUse: no scenarios
