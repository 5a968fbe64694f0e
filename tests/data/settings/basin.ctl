# Example basin: the general sections of a control file
$set $basin = /data/basin/
$set $out = $basin//output/
$set $state = $basin//state/
$set $year = 2004

[output_interval]
24      output interval in hours
1       station warnings (1 = yes)
0       second flag
60      min_to_int_end: the hour stamp marks the start of the step
WriteAsciiGrids = 1
WriteDoubleGrids = 0
InitialStateDirectory = $state
DefaultOutputDirectory = $out

[output_list]
3 2     number of subbasins, then the codes
5
11

[coordinates]
47.5    geographic latitude
8.5     geographic longitude
15.0    reference meridian
0       time shift of data time to local time

[meteo_data_count]
3

[meteo_names]
temperature
precipitation    # rain gauges
wind_speed

[model_time]
0       start hour
1       start day
1       start month
$year   start year
24      end hour
29      end day
2       end month
$year   end year

[radiation_correction]
1    flow control

[irrigation]
0    irrigation off

[variable_grids]
0    no variable grids

[soil_surface_groundwater_substeps]
4    sub-steps per time step
