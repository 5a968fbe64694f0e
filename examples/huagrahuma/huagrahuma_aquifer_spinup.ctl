# Huagrahuma, variant aquifer: groundwater flow in the soil and in the weathered volcanic
# rock below it, exchanging water with the soil, and exfiltration from the
# soil into the rivers (the rock and the rivers are illustrative).
# Written by examples/make_variants.py from huagrahuma.ctl: edit that
# script, not this file. The invented data are described in
# examples/README.md ("Module variants"); this is the spin-up
# of the state huagrahuma_aquifer.ctl starts from: the cold start over
# the whole record, writing into spinup_aquifer/. Run both from this folder with
#   python3 ../huagrahuma_spinup.py --variant aquifer
# and check its balance with
#   python3 ../check_balance.py huagrahuma_aquifer.ctl

[output_interval]
24      progress lines every 24 hours
0       no warnings about cells without a station in reach
1       unit of routed discharge: m3/s (0: mm per step)
0       min_to_int_end: the hour stamp of the data marks the end of the step
WriteAsciiGrids = 0
WriteDoubleGrids = 1
DefaultOutputDirectory = spinup_aquifer/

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
dem.asc           metres above sea level

[standard_grids]
25       the grids of the basin beyond the zone grid and the elevation model
subbasins.asc  zonegrid_soilmodel  fillcode = 0  writecode = 0
soil_types.asc  soil_types  fillcode = 0  writecode = 0
dem.asc  subbasin_elevation  fillcode = 0  writecode = 0  statfile = elevation.stat  statcode = 2001
landuse.asc  landuse  fillcode = 0  writecode = 0
albedo.bin  albedo  fillcode = 0  readcode = 0  defaultValue = 0.2  writecode = 0
leaf_area_index1.bin  leaf_area_index1  fillcode = 0  readcode = 0  defaultValue = 0  writecode = 74  statfile = lai.stat  statcode = 2024
root_depth1.bin  root_depth1  fillcode = 0  readcode = 0  defaultValue = 0  writecode = 74
real_transpiration0.bin  real_transpiration0  fillcode = 0  readcode = 0  defaultValue = 0  writecode = 0  statfile = etr_sum.stat  statcode = 2001
aquifer_thickness_1.bin  aquifer_thickness_1  fillcode = 0  readcode = 0  defaultValue = 1.6  writecode = 0
gw_k_x_1.bin  gw_k_x_1  fillcode = 0  readcode = 0  defaultValue = 0.0001  writecode = 0
gw_k_y_1.bin  gw_k_y_1  fillcode = 0  readcode = 0  defaultValue = 0.0001  writecode = 0
gw_storage_coeff_1.bin  gw_storage_coeff_1  fillcode = 0  readcode = 0  defaultValue = 0.2261686672  writecode = 0
gw_boundary_fix_h_1.bin  gw_boundary_fix_h_1  fillcode = 0  readcode = 0  defaultValue = -9999  writecode = 0
gw_boundary_fix_q_1.bin  gw_boundary_fix_q_1  fillcode = 0  readcode = 0  defaultValue = -9999  writecode = 0
aquifer_thickness_2.bin  aquifer_thickness_2  fillcode = 0  readcode = 0  defaultValue = 2  writecode = 0
gw_k_x_2.bin  gw_k_x_2  fillcode = 0  readcode = 0  defaultValue = 5e-08  writecode = 0
gw_k_y_2.bin  gw_k_y_2  fillcode = 0  readcode = 0  defaultValue = 5e-08  writecode = 0
gw_storage_coeff_2.bin  gw_storage_coeff_2  fillcode = 0  readcode = 0  defaultValue = 0.2261686672  writecode = 0
gw_boundary_fix_h_2.bin  gw_boundary_fix_h_2  fillcode = 0  readcode = 0  defaultValue = -9999  writecode = 0
gw_boundary_fix_q_2.bin  gw_boundary_fix_q_2  fillcode = 0  readcode = 0  defaultValue = -9999  writecode = 0
gw_kolmation_1.bin  gw_kolmation_1  fillcode = 0  readcode = 0  defaultValue = 3e-07  writecode = 0
river_depth_aquifer.asc  river_depth  fillcode = 0  writecode = 0
river_width_aquifer.asc  river_width  fillcode = 0  writecode = 0
subbasins.asc  river_links  fillcode = 0  writecode = 0
kolmation.bin  kolmation  fillcode = 0  readcode = 0  defaultValue = 0.0001  writecode = 0

[variable_grids]
# The evapotranspiration module cannot run on this basin's data (one gauge,
# no temperature, humidity or radiation): the source's potential
# evapotranspiration (one daily curve, the same on every day) is input
# variable "pot_transpiration1" below, and the
# other grids the soil model reads stay 0. The soil model adds its real
# transpiration and evaporation to the "real_" grids and nothing resets
# them: at the run's end they hold the sums since its start.
4       grids: name, identifier, fill code, read code, then write code and readgrid lines
pot_transpiration0.bin  pot_transpiration0  0  0
0       writecode
0       readgrid
real_transpiration1.bin  real_transpiration1  0  0
3       writecode: at the run end, the sum since the start
0       readgrid
potential_evaporation.bin  potential_evaporation  0  0
0       writecode
0       readgrid
real_evaporation.bin  real_evaporation  0  0
3       writecode: at the run end, the sum since the start
0       readgrid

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
1       one soil type: van Genuchten parameters of paramo Andosols, conductivity and depth calibrated (examples/README.md)
1 andosol {
  method = MultipleHorizons;
  layers = 12;
  thickness = 0.1333333333;
  theta_sat = 0.80;
  theta_res = 0.30;
  alpha = 1.5;
  Par_n = 1.35;
  ksat = 3e-6;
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
0       flow control: off
60      time step, minutes

[unsatzon_model]
1       flow control: on
60      time step, minutes
2       method: finite differences with a fixed sub-step
1       surface water interaction: exfiltration into the rivers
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
soil_gwin.stat 2001         name of the GWINstatfiles and statcode
soil_gwex.stat 2001         name of the GWEXstatfiles and statcode
soil_macro.stat 0        name of the MACROstatfiles and statcode
soil_infilt.stat 2001    name of the INFILTstatfiles and statcode
sb05.bin   name of the SB05-Grids
0                 write code
sb1.bin    name of the SB1_-Grids
0                 write code
root.bin   name of the WURZ-Grids
0                 write code
theta.stk         name of the Theta_stacks (also read with readgrid 1 or 3)
3                 write code: the state at the run end, which readgrid 1 reads
hh.stk            name of the hh-stacks
3                 write code: the state at the run end, which readgrid 1 reads
hgeo.stk          name of the hgeo-stacks
3                 write code: the state at the run end, which readgrid 1 reads
qu.stk     name of the q_unten-stacks
0                 write code
gwstand.bin       name of the GWSTAND-Grids (also read with readgrid 1, 2 or 3)
3                 write code: the state at the run end, which readgrid 1 reads
gwtheta.bin       name of the GWtheta-Grids
3                 write code: the state at the run end, which readgrid 1 reads
gwn.bin    name of the GWN-Grids
0                 write code
gwlevel.bin       name of the GWLEVEL-Grids
3                 write code: the state at the run end, which readgrid 1 reads
qdrain.bin name of the QDRAIN-Grids
0                 write code
sat.bin    name of the saturation grid
0                 write code
infex.bin  name of the infiltration excess grid
0                 write code
qd.bin     name of the QD-Grids
0                 write code
qi.bin     name of the QI-Grids
0                 write code
deltagw.bin       name of the DELTAGW-Grids (baseflow)
3                 write code: the state at the run end, which readgrid 1 reads
gwin.bin   name of the GWIN-Grids
0                 write code
gwex.bin   name of the GWEX-Grids
0                 write code
pond.bin          name of the POND-Grids
0                 write code
uprise.bin name of the GWN-Uprise-Grids
0                 write code
percol.bin name of the GWN-PERCOL-Grids
0                 write code
macro.bin  name of MACROPORE-Infiltration-Grids
0                 write code
irrig.bin  name of the IRRIG-Grids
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
0       flow control: off
60      time step, minutes

[groundwater_flow]
1       flow control: on
60      time step, minutes
1       method (no effect)
100     maxiter: relaxation sweeps per layer and sub-step at most
1e-6    maxerror_allowed, m
1       alpha: fully implicit
0       sor-parameter: adaptive
0       grid read parameter: the heads of both layers start at the soil's water table
2       number of layers
0 0     control_row/column for control point fluxes: none
gw_control_point.txt   name of the control point file (not written)
0       Use-Pond-Flag: no ponds
aquifer_head_1.bin   name of grid with hydraulic heads in layer 1
3       Writegrid (hydraulic heads): at the run end
aquifer_qx_1.bin   name of grid with x-transmissivities (the flow grid)
0       Writegrid x-transmissivities
aquifer_qy_1.bin   name of grid with y-transmissivities (the flow grid)
0       Writegrid y-transmissivities
aquifer_balance_1.bin   name of grid with balances
0       Writegrid balances
aquifer_head_2.bin   name of grid with hydraulic heads in layer 2
3       Writegrid (hydraulic heads): at the run end
aquifer_qx_2.bin   name of grid with x-transmissivities (the flow grid)
0       Writegrid x-transmissivities
aquifer_qy_2.bin   name of grid with y-transmissivities (the flow grid)
0       Writegrid y-transmissivities
aquifer_balance_2.bin   name of grid with balances
0       Writegrid balances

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
precipitation.bin   result grid (named after the grid when written)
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
pot_transpiration1.bin   result grid (named after the grid when written)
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
