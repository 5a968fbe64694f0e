# Huagrahuma, variant surface: surface routing of the direct runoff to the rivers over
# the elevation model with its pits filled (dem_filled.asc) and silting-up
# of tilled potato fields (subbasin 2), all illustrative.
# Written by examples/make_variants.py from huagrahuma.ctl: edit that
# script, not this file. The invented data are described in
# examples/README.md ("Module variants"); the outputs go to
# output/surface/, which must exist. Run it from this folder:
#   mkdir -p output/surface && ../../build/bin/tavro huagrahuma_surface.ctl
# and check its balance with
#   python3 ../check_balance.py huagrahuma_surface.ctl

[output_interval]
24      progress lines every 24 hours
0       no warnings about cells without a station in reach
1       unit of routed discharge: m3/s (0: mm per step)
0       min_to_int_end: the hour stamp of the data marks the end of the step
WriteAsciiGrids = 1
DefaultOutputDirectory = output/surface/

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
2       two input variables

[meteo_names]
precipitation
pot_transpiration1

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
dem_filled.asc    metres above sea level, the pits filled towards the rivers (examples/make_variants.py)

[standard_grids]
12       the grids of the basin beyond the zone grid and the elevation model
subbasins.asc  zonegrid_soilmodel  fillcode = 0  writecode = 0
soil_types.asc  soil_types  fillcode = 0  writecode = 0
dem.asc  subbasin_elevation  fillcode = 0  writecode = 0  statfile = elevation.stat  statcode = 2001
landuse_fields.asc  landuse  fillcode = 0  writecode = 0
albedo.asc  albedo  fillcode = 0  readcode = 0  defaultValue = 0.2  writecode = 0
leaf_area_index1.asc  leaf_area_index1  fillcode = 0  readcode = 0  defaultValue = 0  writecode = 74  statfile = lai.stat  statcode = 2024
root_depth1.asc  root_depth1  fillcode = 0  readcode = 0  defaultValue = 0  writecode = 74
real_transpiration0.asc  real_transpiration0  fillcode = 0  readcode = 0  defaultValue = 0  writecode = 0  statfile = etr_sum.stat  statcode = 2001
river_depth.asc  river_depth  fillcode = 0  writecode = 0
river_width.asc  river_width  fillcode = 0  writecode = 0
subbasins.asc  river_links  fillcode = 0  writecode = 0
surface_storage.asc  SurfStorSiltingUp  fillcode = 0  readcode = 0  defaultValue = 0  writecode = 203

[variable_grids]
# The evapotranspiration module cannot run on this basin's data (one gauge,
# no temperature, humidity or radiation): the source's potential
# evapotranspiration (one daily curve, the same on every day) is input
# variable "pot_transpiration1" below, and the
# other grids the soil model reads stay 0. The soil model adds its real
# transpiration and evaporation to the "real_" grids and nothing resets
# them: at the run's end they hold the sums since its start.
4       grids: name, identifier, fill code, read code, then write code and readgrid lines
pot_transpiration0.asc  pot_transpiration0  0  0
0       writecode
0       readgrid
real_transpiration1.asc  real_transpiration1  0  0
3       writecode: at the run end, the sum since the start
0       readgrid
potential_evaporation.asc  potential_evaporation  0  0
0       writecode
0       readgrid
real_evaporation.asc  real_evaporation  0  0
3       writecode: at the run end, the sum since the start
0       readgrid

[region_transition_distance]
75      metres, three cells

[landuse_table]
2       land use: the whole catchment is paramo grassland (sources: examples/README.md)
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
2 potato method = VariableDayCount {
  RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45; IntercepCap = 0.2;
  SoilTillage = 4 190;
  JulDays   = 1    4    60   120  190  366;
  Albedo    = 0.20 0.20 0.20 0.20 0.20 0.20;
  rsc       = 150  250  80   80   250  150;
  LAI       = 2.0  0.1  2.5  3.5  0.1  2.0;
  Z0        = 0.03 0.01 0.05 0.06 0.01 0.03;
  VCF       = 0.60 0.05 0.70 0.90 0.05 0.60;
  RootDepth = 0.3  0.1  0.3  0.4  0.1  0.3;
  SR_ResidCovrg = 0.1 0.1 0.1 0.1 0.1 0.1;
  AltDep    = 0    0    0    0    0    0;
}

[soil_table]
1       one soil type: van Genuchten parameters of paramo Andosols, conductivity and depth calibrated (examples/README.md)
1 andosol {
  method = MultipleHorizons;
  GrainSizeDist = 0.3 0.5 0.2 0 0 0 0;
  layers = 4 8;
  thickness = 0.1 0.15;
  theta_sat = 0.80 0.70;
  theta_res = 0.30 0.25;
  alpha = 1.5 1.0;
  Par_n = 1.35 1.25;
  ksat = 3e-6 9e-7;
}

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
1       flow control: on
60      time step, minutes
2       method: the capacity formula with the parameters A to H below
siltingup_disposition.stat 2001   SDISP: decay coefficient of the capacity
siltingup_qd.stat 2001   QDSU: direct runoff of the silting-up model, mm
siltingup_disposition.asc   disposition grid
0       its writecode
rain_pause.asc   time since the last rain, days
0       its writecode
kinetic_energy.asc   kinetic energy of the rain on the bare soil (J/m2) since the last rain pause as long as the minimum below
0       its writecode
tillage_days.asc   days since the last tillage
0       its writecode
siltingup_qd.asc   QDSU grid
0       its writecode
1 2 3   subbasin codes
0.5 0.5 0.5   minimum rain pause that restarts the energy sum, days
0       readgrid: cold start
10      A: initial infiltration capacity I_0, mm/h (illustrative, as B and E)
2.2     B: final capacity I_inf = B d^C (100 sand)^D, about 1 mm/h here
0.52    C
-0.64   D
0.12    E: decay C_v = E (100 sand)^F d^G TSBB^H
-1.03   F
0.7     G
-0.19   H

[unsatzon_model]
1       flow control: on
60      time step, minutes
2       method: finite differences with a fixed sub-step
0       surface water interaction: off
0       pond parameter: off
0       drainage parameter: off
0       clay parameter: off
1e-8    k_sat for clay, m/s
2       ini_gw_level: the initial water table lies in the middle of the profile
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
3                 write code: the state at the run end, which readgrid 1 reads
hh.stk            name of the hh-stacks
3                 write code: the state at the run end, which readgrid 1 reads
hgeo.stk          name of the hgeo-stacks
3                 write code: the state at the run end, which readgrid 1 reads
qu.stk     name of the q_unten-stacks
0                 write code
gwstand.asc       name of the GWSTAND-Grids (also read with readgrid 1, 2 or 3)
3                 write code: the state at the run end, which readgrid 1 reads
gwtheta.asc       name of the GWtheta-Grids
3                 write code: the state at the run end, which readgrid 1 reads
gwn.asc    name of the GWN-Grids
0                 write code
gwlevel.asc       name of the GWLEVEL-Grids
3                 write code: the state at the run end, which readgrid 1 reads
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
3                 write code: the state at the run end, which readgrid 1 reads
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
6 6 6             kelsqi, h
1 1 1             channel network density
0.4 0.4 0.4       kelsqlat
0.191 0.191 0.191 QB-Red.Faktor: the largest baseflow, mm/h (with the table at the surface)
0 0 0             SnowRunoff_fraction
0                 read control parameter for storage grids: cold start
storage.ftz       name of the storage content file

[SurfaceRoutingModel]
1       flow control: on
60      time step, minutes
1       method for flowpath-calculation: terrain, several directions
surface_qd.stat 2001   QDSR: direct runoff at the subbasin outlets, mm
surface_qi.stat 2001   QISR: interflow, mm
surface_qb.stat 2001   QBSR: baseflow, mm
surface_qg.stat 2001   QGSR: their sum, handed to discharge routing, mm
surface_velocity.stk   velocity stack
0       its writecode
surface_fluxes.stk     fluxes stack
0       its writecode
0.001   maximum iteration error for A_NL, m
10      maximum iteration steps for A_NL
0.0001  maximum iteration error for velocity, m/s
20      maximum iteration steps for velocity
60      minimum sub time step, s
600     maximum sub time step, s
0.05    minimum flow depth for crop roughness, m
1       concentration factor
0       readgrid: cold start
surface_storage.stat 2001   water on the cells, mm
storage.ftz   name of the storage content file

[groundwater_flow]
0       flow control: off
60      time step, minutes

[routing_model]
1       flow control: route (2: observed discharge replaces the gauged channels' input)
60      time step, minutes
1 2000 30 1   qmin, qmax (l/s/km2), discharge intervals of the channel tables, sub-intervals of a step
routed_discharge.stat 2001   routed discharge per subbasin, every step
observed_discharge.txt   observed discharge (m3/s), written by examples/make_station_files.py
1       column descriptors
3 1     subbasin 3 (the outlet) is the first value column
0       R-square offset, steps
TG 3 (AE = 4.331875, AF = 1.0)
OL 1 (kh = 1, kv = 10, Bh = 2, Bv = 20, Th = 0.5, Mh = 20, Mv = 10, I = 0.072, L = 1977, A = 2.223125)
OL 2 (kh = 1, kv = 10, Bh = 1, Bv = 10, Th = 0.3, Mh = 20, Mv = 10, I = 0.070, L = 1896, A = 0.2175)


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
0       lower limit
0       replacement below it
500     upper limit
500     replacement above it
0       SzenUse: no scenarios

[pot_transpiration1]
1       interpolation method
etp_station.txt   station file: the source's potential evapotranspiration, one daily curve repeated every day, mm per hour
none    regression file (not used by method 1)
pot_transpiration1.asc   result grid (named after the grid when written)
0       writecode
1.0     scaling factor
etp.stat 2001   statistics table: zone means every step
999     nodata value N: -9999 in the station files counts as missing
2       idw weight
0.5     fraction of idw (methods 3 and 11)
100000  maximum distance, m
0       anisotropy slope
1       anisotropy b/a
0       lower limit
0       replacement below it
50      upper limit
50      replacement above it
0       SzenUse: no scenarios
