# Upper Ammer (Bavarian pre-Alps): elevation model and three subbasins on a
# 100 m grid (ETRS89 / UTM 32N), hourly from 15 April to 31 July 2013.
# Precipitation (six gauges, inverse distance, corrected for the gauges'
# losses), air temperature (five stations, elevation regression), humidity,
# global radiation and wind are interpolated every hour; the radiation is
# corrected for the terrain, evapotranspiration follows Penman-Monteith, the
# snow model splits precipitation into rain and snow and melts the snow by a
# temperature-wind index, interception holds water on the leaves, the soil
# model with soil heat turns the water into runoff and discharge routing
# carries it to the outlet of subbasin 3. Silting-up, surface routing,
# groundwater flow, irrigation and regional superposition are off (the
# Huagrahuma variants show them). The land-cover classes give the
# vegetation grids, recomputed daily. Parameters are illustrative, not
# calibrated (examples/README.md).
#
# Run it from the repository's top folder with
#   bash scripts/run-example.sh
# (installs what is missing, builds build/bin/tavro, runs Huagrahuma and
# the first week of this run; --full runs its whole period) or, once
# built, bash examples/run.sh [--full]. By hand: grid files are named relative
# to this folder and the outputs go to output/, which must exist:
#   cd examples/ammer && mkdir -p output && ../../build/bin/tavro ammer.ctl

[output_interval]
24      progress lines every 24 hours
0       no warnings about cells without a station in reach
1       unit of routed discharge: m3/s (0: mm per step)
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
15      start day
4       start month
2013    start year
24      end hour
31      end day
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
7       the grids of the basin beyond the zone grid and the elevation model
subbasins.asc  zonegrid_soilmodel  fillcode = 0  writecode = 0
soiltype.asc  soil_types  fillcode = 1  writecode = 0
dem.asc  subbasin_elevation  fillcode = 0  writecode = 0  statfile = elevation.stat  statcode = 2001
landcover.asc  landuse  fillcode = 1  writecode = 0
albedo.asc  albedo  fillcode = 0  readcode = 0  defaultValue = 0.2  writecode = 0
leaf_area_index1.asc  leaf_area_index1  fillcode = 0  readcode = 0  defaultValue = 0  writecode = 74  statfile = lai.stat  statcode = 2024
root_depth1.asc  root_depth1  fillcode = 0  readcode = 0  defaultValue = 0  writecode = 74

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
5       soil types 2-6 of soiltype.asc, each 13 one-layer horizons (sources: examples/README.md)
2 soil_2 {
  method = MultipleHorizons;
  layers = 1 1 1 1 1 1 1 1 1 1 1 1 1;
  thickness = 0.1 0.1 0.1 0.1 0.2 0.2 0.3 0.5 1 2 3 4 5;
  ksat = 0.001 0.000464 0.000142 0.000142 0.00011 0.00011 0.000125 0.000125 0.000147 0.000124 0.000124 0.00012 0.00012;
  theta_res = 0.05 0.05 0.09 0.09 0.08 0.08 0.065 0.065 0.055 0.055 0.052 0.052 0.052;
  theta_sat = 0.55 0.52 0.41 0.42 0.4 0.41 0.59 0.57 0.7 0.7 0.71 0.51 0.51;
  alpha = 0.958 0.239 0.241 0.141 0.121 0.121 0.157 0.157 0.127 0.127 0.127 0.147 0.13;
  Par_n = 1.9 1.94 1.94 1.91 1.91 1.83 1.89 1.89 1.89 1.89 1.91 1.91 1.91;
}
3 soil_3 {
  method = MultipleHorizons;
  layers = 1 1 1 1 1 1 1 1 1 1 1 1 1;
  thickness = 0.1 0.1 0.1 0.1 0.2 0.2 0.3 0.5 1 2 3 4 5;
  ksat = 0.001 0.00025 0.000112 0.000122 0.00011 0.00011 0.000125 0.000125 0.000147 0.000124 0.000124 0.00012 0.00012;
  theta_res = 0.09 0.09 0.09 0.09 0.08 0.08 0.065 0.065 0.055 0.055 0.052 0.052 0.052;
  theta_sat = 0.55 0.4 0.4 0.41 0.52 0.52 0.59 0.57 0.5 0.5 0.6 0.21 0.21;
  alpha = 0.57 0.32 0.21 0.141 0.121 0.121 0.157 0.157 0.127 0.127 0.127 0.147 0.13;
  Par_n = 1.99 1.95 1.92 1.92 1.97 1.97 1.89 1.89 1.89 1.95 1.95 1.95 1.95;
}
4 soil_4 {
  method = MultipleHorizons;
  layers = 1 1 1 1 1 1 1 1 1 1 1 1 1;
  thickness = 0.1 0.1 0.1 0.1 0.2 0.2 0.3 0.5 1 2 3 4 5;
  ksat = 0.001 0.00054 0.00021 0.00011 0.00021 0.00021 0.00016 0.00016 0.00021 0.00012 0.00012 0.00014 0.00014;
  theta_res = 0.05 0.01 0.09 0.09 0.08 0.08 0.065 0.065 0.055 0.055 0.052 0.052 0.052;
  theta_sat = 0.56 0.47 0.46 0.46 0.48 0.48 0.47 0.47 0.5 0.5 0.5 0.32 0.32;
  alpha = 0.91 0.31 0.3211 0.211 0.131 0.131 0.121 0.121 0.221 0.14 0.14 0.12 0.12;
  Par_n = 1.93 1.92 1.91 1.91 1.93 1.93 1.95 1.95 1.95 1.95 1.86 1.86 1.86;
}
5 soil_5 {
  method = MultipleHorizons;
  layers = 1 1 1 1 1 1 1 1 1 1 1 1 1;
  thickness = 0.1 0.1 0.1 0.1 0.2 0.2 0.3 0.5 1 2 3 4 5;
  ksat = 0.001 0.000852 0.000542 0.000342 0.000111 0.000111 0.000125 0.000125 0.000147 0.000124 0.000124 0.00012 0.00012;
  theta_res = 0.05 0.05 0.09 0.09 0.08 0.08 0.065 0.065 0.055 0.055 0.052 0.052 0.052;
  theta_sat = 0.54 0.4 0.41 0.42 0.4 0.51 0.59 0.57 0.6 0.6 0.61 0.41 0.41;
  alpha = 0.958 0.339 0.141 0.141 0.121 0.121 0.157 0.157 0.227 0.327 0.327 0.147 0.13;
  Par_n = 1.97 1.95 1.91 1.91 1.93 1.93 1.99 1.99 1.89 1.89 1.79 1.79 1.79;
}
6 soil_6 {
  method = MultipleHorizons;
  layers = 1 1 1 1 1 1 1 1 1 1 1 1 1;
  thickness = 0.1 0.1 0.1 0.1 0.2 0.2 0.3 0.5 1 2 3 4 5;
  ksat = 0.001 0.00076 0.00052 0.00032 0.00011 0.00011 0.00015 0.00015 0.00011 0.00012 0.00012 0.0001 0.0001;
  theta_res = 0.05 0.05 0.09 0.09 0.08 0.08 0.065 0.065 0.055 0.055 0.055 0.05 0.05;
  theta_sat = 0.55 0.47 0.45 0.45 0.45 0.5 0.5 0.5 0.7 0.7 0.7 0.3 0.3;
  alpha = 0.931 0.321 0.121 0.11 0.11 0.11 0.171 0.171 0.174 0.174 0.12 0.12 0.12;
  Par_n = 1.98 1.95 1.91 1.91 1.93 1.93 1.99 1.99 1.99 1.89 1.89 1.89 1.89;
}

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
etr.stat 4024   statistics: daily sums per subbasin (interception, snow evaporation, the soil model's transpiration and evaporation)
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
1       flow control: on
60      time step, minutes
1       method: evaporation limited by the potential transpiration; runs after snow
throughfall.asc    name outflow grid
0       write code outflow grid
throughfall.stat 2001   outflow statistics table: zone means every step
interception_evaporation.asc   name interception evaporation grid
0       write code interception evaporation grid
interception_evaporation.stat 2001   interception evaporation statistics table
interception_storage.asc   name interception storage grid
0       write code interception storage grid
interception_storage.stat 2001   interception storage statistics table
0.5     hmax: maximum water layer, mm per unit of leaf area index
0       readgrid: start from empty storage

[SiltingUpModel]
0       flow control: off
60      time step, minutes

[unsatzon_model]
1       flow control: on
60      time step, minutes
2       method: finite differences with a fixed sub-step
0       surface water interaction: off
0       pond parameter: off
0       drainage parameter: off
0       clay parameter: off
1e-8    k_sat for clay, m/s
1.3     ini_gw_level: the cold start puts the table below layer 10, 4.6 m deep, near where the model keeps it over this summer (examples/README.md)
soil_qdrain.stat 0       name of the QDRAINstatfiles and statcode
soil_gwstand.stat 2001   name of the GWSTANDstatfiles and statcode
soil_gwn.stat 2001       name of the GWNstatfiles and statcode
soil_sb1.stat 2001       name of the SB_1_statfiles and statcode
soil_sb2.stat 2001       name of the SB_2_statfiles and statcode
soil_root.stat 0         name of the ROOTstatfiles and statcode
soil_infex.stat 2001     name of the INFEXstatfiles and statcode
soil_pond.stat 2001      name of the PONDstatfiles and statcode
soil_qd.stat 2001        name of the QDstatfiles and statcode
soil_qi.stat 2001        name of the QIstatfiles and statcode
soil_qb.stat 2001        name of the QBstatfiles and statcode
soil_qg.stat 2001        name of the Qgstatfiles and statcode
soil_gwin.stat 0         name of the GWINstatfiles and statcode
soil_gwex.stat 0         name of the GWEXstatfiles and statcode
soil_macro.stat 0        name of the MACROstatfiles and statcode
soil_infilt.stat 2001    name of the INFILTstatfiles and statcode
sb05.asc   name of the SB05-Grids
0                 write code
sb1.asc    name of the SB1_-Grids
0                 write code
root.asc   name of the WURZ-Grids
0                 write code
theta.stk         name of the Theta_stacks (also read with readgrid 1 or 3)
0                 write code
hh.stk            name of the hh-stacks
0                 write code
hgeo.stk          name of the hgeo-stacks
0                 write code
qu.stk     name of the q_unten-stacks
0                 write code
gwstand.asc       name of the GWSTAND-Grids (also read with readgrid 1, 2 or 3)
0                 write code
gwtheta.asc       name of the GWtheta-Grids
0                 write code
gwn.asc    name of the GWN-Grids
0                 write code
gwlevel.asc       name of the GWLEVEL-Grids
0                 write code
qdrain.asc name of the QDRAIN-Grids
0                 write code
sat.asc    name of the saturation grid
0                 write code
infex.asc  name of the infiltration excess grid
0                 write code
qd.asc     name of the QD-Grids
0                 write code
qi.asc     name of the QI-Grids
0                 write code
deltagw.asc       name of the DELTAGW-Grids (baseflow)
0                 write code
gwin.asc   name of the GWIN-Grids
0                 write code
gwex.asc   name of the GWEX-Grids
0                 write code
pond.asc          name of the POND-Grids
0                 write code
uprise.asc name of the GWN-Uprise-Grids
0                 write code
percol.asc name of the GWN-PERCOL-Grids
0                 write code
macro.asc  name of MACROPORE-Infiltration-Grids
0                 write code
irrig.asc  name of the IRRIG-Grids
0                 write code
0 0               control_row/column for control point: none
soil_qbottom.txt  Name of the Qbottom-file
soil_theta.txt    Name of the Theta-file
soil_hhyd.txt     Name of the hhyd-file
soil_other.txt    Name of the Otherdata file
soil_etr.txt      Name of the etr-detail file
soil_qi.txt       Name of the interflow file
1 2 3             subbasin codes: every subbasin its own parameters
2 2 2             kelsqd, h
24 24 24          kelsqi, h
1 1 1             channel network density
4 4 4             kelsqlat: the depth over which the baseflow falls by a factor e, m
0.2 0.2 0.2       QB-Red.Faktor: the largest baseflow, mm/h (with the table at the surface); with the table about 5 m deep about 1.3 mm/d, which the summer's recharge feeds (examples/README.md)
0 0 0             SnowRunoff_fraction
0                 read control parameter for storage grids: cold start (examples/ammer_spinup.py starts from a spun-up state)
storage.ftz       name of the storage content file

[heat_transfer]
1       heat transfer: on
11      method of heat transfer modelling: implicit conduction
0       not used
0       not used
13      dTModLowBoundBase: lower boundary 13 - 0.0054 elevation, degC (examples/README.md)
-0.0054 dTModLapseRate, K/m
800     dTModCDrySoil, J/(kg K)
1500    dTModRhoDrySoil, kg/m3
0.58    dTModLamDrySoil, W/(m K)
1e-10   dTModKmin, m/s
0.5562  dTModLamWat, W/(m K)
2.33    dTModLamIce, W/(m K)
4187    dTModCWater, J/(kg K)
1940    dTModCIce20, J/(kg K)
2090    dTModCIce0, J/(kg K)
334000  dTModLatHeat, J/kg
1000    dTModRhoWater, kg/m3
1.22    dTModFactor
0.5     dTModSEForStat
60      dTModShortestStep, s
1800    dTModLongestStep, s
1       dTModNFactorFreezing
1       dTModNFactorThawing
soil_temperature.txt   Name of the temperature-file in the output folder (control point: none)
soil_thaw.stat 2001    name of the temperstatfiles in: thaw depth, zone means every step
soil_temperature.stk   name of the temper-stacks in the output folder
4       Writecode temper in: at day ends
thaw_depth.asc         name of the thawdepth-grid (heat-tr.mod.) in
0       Writecode thawdepth (heat-tr.mod.) in

[SurfaceRoutingModel]
0       flow control: off
60      time step, minutes

[groundwater_flow]
0       flow control: off
60      time step, minutes

[routing_model]
1       flow control: route
60      time step, minutes
1 2000 30 1   qmin, qmax (l/s/km2), discharge intervals of the channel tables, sub-intervals of a step
routed_discharge.stat 2001   routed discharge per subbasin, every step
none    no observed discharge file
0       column descriptors
0       R-square offset, steps
TG 3 (AE = 287.25, AF = 1.0)
OL 1 (kh = 0.43, kv = 1, Bh = 15, Bv = 60, Th = 1.5, Mh = 30, Mv = 15, I = 0.0078, L = 23300, A = 47.74)
OL 2 (kh = 0.43, kv = 1, Bh = 15, Bv = 60, Th = 1.5, Mh = 30, Mv = 15, I = 0.0069, L = 41800, A = 44.28)
# kh and kv (h) belong to a sub-channel, not to the channel: routing cuts
# each channel into sub-channels (34 over subbasin 1's 23.3 km, 65 over
# subbasin 2's 41.8 km; wq_table.001 and .002) and gives every one of them
# its own storages with these constants. A storage of constant k holds its
# water c / (1 - c) hourly steps on average, c being exp(-1 h / k): kh 0.43
# holds it 0.108 h, 3.7 and 7.0 h along the two chains, about the channels'
# travel times at the storm's largest inputs (3.6 and 6.9 h for 20.5 and
# 17.2 m3/s); 5 h held it 6.4 and 12.2 days. kv 1 holds it 0.58 h, as long as
# the flood plains' slower water (0.2-0.5 m/s against 3.1-3.3 m/s in the
# main channel) takes through a sub-channel (0.4-1.0 h); the plains take
# water only above 74 and 69 m3/s.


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
0       lower limit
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
