# Huagrahuma: a cut of the catchment (subbasins 1, 2 and 3) with its
# elevation model, a few standard grids and a variable grid. Grid files are
# named relative to the working directory.
[output_interval]
1       output interval in hours
0       station warnings
0       second flag
0       min_to_int_end
WriteAsciiGrids = 1

[output_list]
3
1
2
3

[coordinates]
-2.9    geographic latitude
-79.2   geographic longitude
-75     reference meridian
0       time shift of data time to local time

[meteo_data_count]
0

[meteo_names]

[model_time]
1       start hour
1       start day
1       start month
2010    start year
24      end hour
31      end day
1       end month
2010    end year

[radiation_correction]
0

[irrigation]
0    irrigation off

[zone_grid]
huagra_zones.asc     the subbasins

[elevation_model]
huagra_dem.asc

[standard_grids]
3    grids
huagra_zones.asc  regression_regions  0                          old style: file, identifier, fill code
none              albedo      fillcode = 0 readcode = 0 defaultValue = 0.18
huagra_dem.asc    soil_depth  writecode = 0 fillcode = 1 statcode = 0 defaultValue = 1.5

[variable_grids]
1
none   snow_depth   0   0.0
0      writecode
0      read flag: filled with the default value

[region_transition_distance]
75     three cells
