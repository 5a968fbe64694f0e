# Test fixture, not an example: the Upper Ammer run of examples/ammer (its
# grids, stations and land-use table, copied beside this file by the test)
# from 28 June to 1 July 2013, three times over ("[SpinUp]", repeatCnt 3),
# with dynamic glaciers (glacier method 11). The glaciers are invented: the
# test writes "GlacierizedCells" 1 on every catchment cell above 1,800 m
# (530 cells) and "GlacierCodes" = the cell's subbasin code, so subbasins
# 1, 2 and 3 hold glaciers of 5, 213 and 312 cells; the Upper Ammer has no
# glacier. Each pass crosses the evaluation date, 30 June, whose hour-24
# record ends the day (hour-end stamps 1-24, min_to_int_end 0): three
# re-sizings. SpinUp forms response units: "HydrologicResponseUnits" gives
# every cell its own unit, so every cell is its own master.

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
1       time shift of data time to local time, hours: the energy-weighted centre of
        the hourly radiation lies about one hour before solar noon in the stamps

[meteo_data_count]
5       five input variables

[meteo_names]
precipitation
temperature
air_humidity
global_radiation
wind_speed

[model_time]
1       start hour
28      start day
6       start month
2013    start year
24      end hour
1       end day
7       end month
2013    end year

[radiation_correction]
1       flow control: on, the correction grid goes to evapotranspiration
60      time step, minutes
2       method: shadows and temperature
corr_temperature.asc   corrected temperature
0       writecode
2       Tkorr, K: temperature change per unit of ln(correction) at full sunshine
radiation_correction.asc   correction grid
50      writecode: the run's mean
shadow.asc   shadow grid
0       writecode
1       run interval N: every step
2       sub-intervals Z of each step

[irrigation]
0       flow control: off (no irrigation table)
60      time step, minutes

[zone_grid]
subbasins.asc     subbasins 1 and 2 drain into 3, which holds the outlet

[elevation_model]
dem.asc           metres above sea level

[standard_grids]
9       the grids of the basin beyond the zone grid and the elevation model
subbasins.asc  zonegrid_soilmodel  fillcode = 0  writecode = 0
dem.asc  subbasin_elevation  fillcode = 0  writecode = 0  statfile = elevation.stat  statcode = 2001
landcover.asc  landuse  fillcode = 1  writecode = 0
albedo.asc  albedo  fillcode = 0  readcode = 0  defaultValue = 0.2  writecode = 0
leaf_area_index1.asc  leaf_area_index1  fillcode = 0  readcode = 0  defaultValue = 0  writecode = 74  statfile = lai.stat  statcode = 2024
root_depth1.asc  root_depth1  fillcode = 0  readcode = 0  defaultValue = 0  writecode = 74
glacierized.asc  GlacierizedCells  fillcode = 0  writecode = 3
glacier_codes.asc  GlacierCodes  fillcode = 0  writecode = 3
units.asc  HydrologicResponseUnits  fillcode = 0  writecode = 0

[variable_grids]
0       none

[region_transition_distance]
300     metres, three cells

[landuse_table]
13      land-cover classes of ammer/landcover.asc (sources: examples/README.md)
1 water 0.08 0 0 0 0 0 0 0 0 0 0 0 0 1 120 240 366 0 0 0 0 0.001 0.001 0.001 0.001 0 0 0 0 0.01 0.01 0.01 0.01 0.1 3.45
2 pineforest method = VariableDayCount {
  RootDist = 1.0; TReduWet = 0.95; LimitReduWet = 0.5; HReduDry = 3.45; IntercepCap = 0.35;
  StartVegetationPeriodForBalance = 2; StopVegetationPeriodForBalance = 4;
  JulDays   = 1    105  165  270  366;
  Albedo    = 0.10 0.10 0.11 0.11 0.10;
  rsc       = 140  140  100  100  140;
  rs_interception = 5 5 5 5 5;
  rs_evaporation  = 400 400 400 400 400;
  LAI       = 9    9    11   11   9;
  Z0        = 1.8  1.8  1.8  1.8  1.8;
  VCF       = 0.90 0.90 0.95 0.95 0.90;
  RootDepth = 1.0  1.0  1.0  1.0  1.0;
  AltDep    = 0    0.025 0.025 -0.02 0;
}
3 deciduousforest method = VariableDayCount {
  RootDist = 1.1; TReduWet = 0.95; LimitReduWet = 0.5; HReduDry = 3.45; IntercepCap = 0.3;
  StartVegetationPeriodForBalance = 2; StopVegetationPeriodForBalance = 4;
  JulDays   = 1    110  150  280  320  366;
  Albedo    = 0.15 0.15 0.18 0.18 0.15 0.15;
  rsc       = 300  300  90   90   300  300;
  LAI       = 0.5  0.5  5.5  5.5  0.5  0.5;
  Z0        = 1.5  1.5  1.5  1.5  1.5  1.5;
  VCF       = 0.50 0.50 0.95 0.95 0.50 0.50;
  RootDepth = 1.5  1.5  1.5  1.5  1.5  1.5;
  AltDep    = 0    0.025 0.025 -0.02 -0.02 0;
}
4 mixedforest method = VariableDayCount {
  RootDist = 1.0; TReduWet = 0.95; LimitReduWet = 0.5; HReduDry = 3.45; IntercepCap = 0.33;
  StartVegetationPeriodForBalance = 2; StopVegetationPeriodForBalance = 4;
  JulDays   = 1    108  160  275  366;
  Albedo    = 0.12 0.12 0.15 0.15 0.12;
  rsc       = 200  200  95   95   200;
  LAI       = 5    5    8    8    5;
  Z0        = 1.6  1.6  1.6  1.6  1.6;
  VCF       = 0.70 0.70 0.95 0.95 0.70;
  RootDepth = 1.2  1.2  1.2  1.2  1.2;
  AltDep    = 0    0.025 0.025 -0.02 0;
}
5 grass method = VariableDayCount {
  RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45;
  StartVegetationPeriodForBalance = 2; StopVegetationPeriodForBalance = 4;
  JulDays   = 1    100  160  280  366;
  Albedo    = 0.23 0.23 0.23 0.23 0.23;
  rsc       = 150  150  70   70   150;
  LAI       = 1.0  1.0  4.0  3.0  1.0;
  Z0        = 0.02 0.02 0.05 0.04 0.02;
  VCF       = 0.70 0.70 0.95 0.90 0.70;
  RootDepth = 0.3  0.3  0.4  0.4  0.3;
  AltDep    = 0    0.025 0.025 -0.02 0;
}
6 baresoil 0.25 300 300 300 300 300 300 300 300 300 300 300 300 1 120 240 366 0 0 0 0 0.01 0.01 0.01 0.01 0 0 0 0 0.05 0.05 0.05 0.05 0.1 3.45
7 settlements 0.15 150 150 150 150 150 150 150 150 150 150 150 150 1 120 240 366 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.5 3.45
8 maize method = VariableDayCount {
  RootDist = 0.8; TReduWet = 0.95; HReduDry = 3.45;
  StartVegetationPeriodForBalance = 2; StopVegetationPeriodForBalance = 4;
  JulDays   = 1    125  200  270  366;
  Albedo    = 0.20 0.20 0.20 0.20 0.20;
  rsc       = 250  250  60   60   250;
  LAI       = 0.1  0.1  4.5  3.0  0.1;
  Z0        = 0.01 0.01 0.20 0.20 0.01;
  VCF       = 0.05 0.05 0.90 0.80 0.05;
  RootDepth = 0.1  0.1  0.9  0.9  0.1;
  AltDep    = 0    0.02 0.02 0    0;
}
9 winterwheat method = VariableDayCount {
  RootDist = 0.9; TReduWet = 0.95; HReduDry = 3.45;
  StartVegetationPeriodForBalance = 1; StopVegetationPeriodForBalance = 4;
  JulDays   = 1    95   165  215  366;
  Albedo    = 0.20 0.20 0.20 0.22 0.20;
  rsc       = 150  150  60   90   150;
  LAI       = 1.0  1.0  5.0  2.0  1.0;
  Z0        = 0.02 0.02 0.10 0.10 0.02;
  VCF       = 0.40 0.40 0.95 0.70 0.40;
  RootDepth = 0.3  0.3  1.0  1.0  0.3;
  AltDep    = 0    0.02 0.02 0.02 0;
}
10 summerbarley method = VariableDayCount {
  RootDist = 0.9; TReduWet = 0.95; HReduDry = 3.45;
  StartVegetationPeriodForBalance = 2; StopVegetationPeriodForBalance = 4;
  JulDays   = 1    100  170  215  366;
  Albedo    = 0.20 0.20 0.20 0.22 0.20;
  rsc       = 250  250  60   90   250;
  LAI       = 0.1  0.1  4.0  1.5  0.1;
  Z0        = 0.01 0.01 0.08 0.08 0.01;
  VCF       = 0.05 0.05 0.90 0.60 0.05;
  RootDepth = 0.1  0.1  0.8  0.8  0.1;
  AltDep    = 0    0.02 0.02 0.02 0;
}
11 rapeseed method = VariableDayCount {
  RootDist = 0.9; TReduWet = 0.95; HReduDry = 3.45;
  StartVegetationPeriodForBalance = 1; StopVegetationPeriodForBalance = 4;
  JulDays   = 1    90   140  200  366;
  Albedo    = 0.20 0.20 0.20 0.20 0.20;
  rsc       = 150  150  70   100  150;
  LAI       = 1.0  1.0  4.5  2.0  1.0;
  Z0        = 0.02 0.02 0.15 0.15 0.02;
  VCF       = 0.40 0.40 0.95 0.70 0.40;
  RootDepth = 0.3  0.3  1.0  1.0  0.3;
  AltDep    = 0    0.02 0.02 0.02 0;
}
12 pasture method = VariableDayCount {
  RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45;
  StartVegetationPeriodForBalance = 2; StopVegetationPeriodForBalance = 4;
  JulDays   = 1    100  160  280  366;
  Albedo    = 0.23 0.23 0.23 0.23 0.23;
  rsc       = 150  150  70   70   150;
  LAI       = 1.0  1.0  4.5  3.0  1.0;
  Z0        = 0.02 0.02 0.05 0.04 0.02;
  VCF       = 0.70 0.70 0.95 0.90 0.70;
  RootDepth = 0.3  0.3  0.4  0.4  0.3;
  AltDep    = 0    0.025 0.025 -0.02 0;
}
13 rock 0.25 1000 1000 1000 1000 1000 1000 1000 1000 1000 1000 1000 1000 1 120 240 366 0 0 0 0 0.05 0.05 0.05 0.05 0 0 0 0 0.01 0.01 0.01 0.01 0 3.45

[soil_table]
0       no soil types yet

[substance_transport]
0       no tracers

[precipitation_correction]
1       do_it: on (station values, before the interpolation; illustrative coefficients)
0       limit temperature, degrees C
1.05    rain: factor at wind speed 0
0.02    rain: factor increase per m/s
1.2     snow: factor at wind speed 0
0.1     snow: factor increase per m/s

[RegionalSuperposition]
0       flow control: off
60      time step, minutes

[evapotranspiration]
1       flow control: on
60      time step, minutes
1       method: Penman-Monteith by day and night parts
1 1 1 1 1 1 1 1 1 1 1 1
0.26 0.26 0.26 0.26 0.26 0.26 0.26 0.26 0.26 0.26 0.26 0.26
1.0     fk, coast factor (WENDLING only)
etp.asc   potential transpiration grids (layer 0: total potential evapotranspiration)
0       writecode
etp.stat 4024   statistics: daily sums per subbasin, mm/d
etr.asc   real evapotranspiration grids
0       writecode
etr.stat 0      no statistics (the soil model is not built)
evap.asc  potential evaporation grid
0       writecode
evap.stat 4024  statistics: daily sums per subbasin
evar.asc  real evaporation grid
0       writecode
evar.stat 0     no statistics
snowevap.asc  snow evaporation grid
0       writecode
snowevap.stat 0  no statistics
eip.asc   potential interception evaporation grids
0       writecode
eip.stat 0      no statistics
rgex.stat 2024  corrected global radiation: daily means per subbasin, Wh/m2 per hour
0.25 0.75 0 0   a0..a3: radiation ratio from relative sunshine (a0 diffuse share)
0.072 -0.808 1.749 -0.239   CS[0..3]: relative sunshine from the radiation ratio
0.75 0.05       clear-sky transmissivity: mean, annual amplitude
2000    m, elevation scale of the daily temperature amplitude (daily steps only)
6 7 8 9 10 10 10 10 9 8 6 5   daily temperature amplitude per month, K (daily steps only)
0.5 0.1         day share of the amplitude, its annual variability
cloudiness.stat 2024  cloudiness: daily means per subbasin

[snow_model]
1       flow control: on
60      time step, minutes
2       snow method: temperature-wind index, melt (C1 + C2 wind) (T - T0) per day
1       transzone, K: rain and snow mix between T0R - 1 and T0R + 1 degrees C
1       T0R, degrees C: threshold between rain and snow
0       T0, degrees C: threshold of melt
0.1     CWH: liquid water held, fraction of the snow water equivalent
0.5     CRFR: refreezing (methods 3, 4)
3       C0, mm per degree and day (methods 1, 8, 9, 10)
2       C1, mm per degree and day (illustrative)
0.5     C2, mm per degree, day and m/s of wind (illustrative)
0.01    z0 (unused)
1       RMFMIN (methods 3, 4)
3       RMFMAX (methods 3, 4)
0.4     ALBsnow_min: albedo of old snow
0.85    ALBsnow_max: albedo of fresh snow
rain_fraction.asc       rain grid
0       its writecode
p_rain.stat 2001        rain per subbasin, every hour
snow_fraction.asc       snow grid
0       its writecode
p_snow.stat 2001        snowfall per subbasin, every hour
days_snow.asc           snow-cover days grid
0       its writecode
snow_days.stat 0        no table
snow_age.asc            snow age grid
0       its writecode
snow_age.stat 0         no table
albedo_snow.stat 0      no table
snow_outflow.asc        snow cover outflow grid
0       its writecode
snow_outflow.stat 2001  outflow of the snow cover per subbasin, every hour
snow_melt.asc           melt part of the outflow
0       its writecode
snow_melt.stat 0        no table
snow_solid.asc          solid snow water equivalent
0       its writecode
snow_liquid.asc         liquid water in the snow
0       its writecode
snow_storage.stat 2001  snow water equivalent per subbasin, every hour
snow_total.asc          solid + liquid
0       its writecode
0       readgrid: 0 starts without snow (the pack of 15 April 2013 is unknown)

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
1000 1000 100 0 50 -0.0065   lower and upper inversion (m), tolerance (m), overlap, cluster range (m), lapse rate above the upper inversion (K/m)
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

[air_humidity]
1       interpolation method
humidity_stations.txt   station file: five stations, relative humidity 0..1
none    regression file (not used by method 1)
air_humidity.asc   result grid
0       writecode
1.0     scaling factor
air_humidity.stat 0   no statistics table
999     nodata value N: -9999 in the station files counts as missing
2       idw weight
0.5     fraction of idw (methods 3 and 11)
100000  maximum distance, m
0       anisotropy slope
1       anisotropy b/a
0       lower limit
0       replacement below it
1       upper limit
1       replacement above it
0       SzenUse: no scenarios

[global_radiation]
1       interpolation method
radiation_stations.txt   station file: three stations, Wh/m2 per hour
none    regression file (not used by method 1)
global_radiation.asc   result grid
0       writecode
1.0     scaling factor
global_radiation.stat 2024   statistics table: daily means per subbasin
999     nodata value N: -9999 in the station files counts as missing
2       idw weight
0.5     fraction of idw (methods 3 and 11)
100000  maximum distance, m
0       anisotropy slope
1       anisotropy b/a
0       lower limit: the small negative night values become 0
0       replacement below it
1400    upper limit
1400    replacement above it
0       SzenUse: no scenarios

[wind_speed]
1       interpolation method
wind_stations.txt   station file: four stations, m/s
none    regression file (not used by method 1)
wind_speed.asc   result grid
0       writecode
1.0     scaling factor
wind_speed.stat 0   no statistics table
999     nodata value N: -9999 in the station files counts as missing
2       idw weight
0.5     fraction of idw (methods 3 and 11)
100000  maximum distance, m
0       anisotropy slope
1       anisotropy b/a
0       lower limit
0       replacement below it
60      upper limit
60      replacement above it
0       SzenUse: no scenarios

[SpinUp]
1       SpinUp-switch: repeat the series
0       no temperature pre-run
3       repeatCnt: three passes
0       numGrids: units from the standard grid "HydrologicResponseUnits"

[ice_firn]
11      Glacier-Method: dynamic, degree-day factors
7       DDFice, mm per degree and day
5       DDFfirn
4       DDFsnow
2       MF (methods 12, 13)
0.01    Aice_min
0.02    Aice_max
0.01    Asnow_min
0.02    Asnow_max
5       kice_els, steps
20      kfirn_els
10      ksnow_els
0       initial Qice_els, mm per step
0       initial Qfirn_els
0       initial Qsnow_els
firn_melt.asc   firn melt grid
0       its writecode
qfirn.stat 2001 firn melt per subbasin
ice_melt.asc    ice melt grid
10      its writecode: the sum of the run
qice.stat 2001  ice melt per subbasin
qglac.stat 2001 glacier runoff per subbasin
qsnowglac.stat 2001  snow melt on the glaciers per subbasin
0       read grid parameter: cold start
3 1900 0.5      firn_levels, firn_base (m), deltafirnper100m (mm per layer and metre)
30 6            evaluation date: day, month
28.5 1.36 3 1   VAscaling, VAexponent, numElevBands, extraWeightFactorBand0
firn_stack.bin  firn stack
3       its writecode: at the run end
firn.stat 2001  firn per subbasin
gmb.asc         glacier mass balance grid
3       its writecode
gmb_old.asc     mass balance at the last evaluation
0       its writecode
gmb_subbasin.stat 2001  mass balance per subbasin
gmb_glacier.stat 2001   mass balance per glacier part of the subbasins
1.0     debris scaling factor
snow_without_glaciers.stat 2001  snow beside the glaciers per zone
snow_solid_glacier.asc   solid snow on the glaciers
0       its writecode
snow_liquid_glacier.asc  liquid water in it
0       its writecode
snow_total_glacier.asc   snow on the glaciers
0       its writecode
snow_melt_glacier.asc    outflow of the snow on the glaciers
0       its writecode
surftemp_glacier.asc     (energy-balance methods only)
0       its writecode
snowtemp_glacier.asc     (energy-balance methods only)
0       its writecode
snowevap_glacier.asc     snow evaporation on the glaciers
0       its writecode
