# Upper Ammer (cut of 16 x 12 cells): land cover, subbasins and elevation
# with a land-use table of every entry format, codes as in the land cover
# grid. Grid files are named relative to the working directory.
[output_interval]
24      output interval in hours
0       station warnings
0       second flag
60      min_to_int_end
WriteAsciiGrids = 1

[output_list]
0

[coordinates]
47.6    geographic latitude
11.0    geographic longitude
15      reference meridian
0       time shift of data time to local time

[meteo_data_count]
0

[meteo_names]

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
0

[irrigation]
0    irrigation off

[zone_grid]
ammer_subbasins.asc

[elevation_model]
ammer_dem.asc

[standard_grids]
1    grid
ammer_landcover.asc  landuse  writecode = 0 fillcode = 0 statcode = 0

[landuse_table]
13      land-use types (table positions 1..13 differ from the codes)
2 pineforest method = VariableDayCount {
  RootDist = 1.0; TReduWet = 0.95; LimitReduWet = 0.5; HReduDry = 3.45;
  IntercepCap = 0.35;  useInternalParameters = 11011111;
  StartVegetationPeriodForBalance = 2; StopVegetationPeriodForBalance = 3;
  JDVegetationResetForBalance = 32; JDVegetationWriteForBalance = -1;
  JulDays   = 1     110   250   366;
  Albedo    = 0.11  0.11  0.12  0.11;
  rsc       = 95    80    80    95;
  rs_interception = 5 5 5 5;
  rs_evaporation  = 650 650 650 650;
  LAI       = 10    11    11    10;
  Z0        = 15    15    15    15;
  VCF       = 0.90  0.95  0.95  0.90;
  RootDepth = 1.2   1.2   1.2   1.2;
  AltDep    = 0.025 0.025 -0.025 -0.025;
  n-factor  = 0.6 0.9 0.9 0.6; nf_freezing = 0.5; nf_thawing = 0.8;
}
3 deciduousforest method = DynamicPhenology_1 {
  RootDist = 1.1; TReduWet = 0.9; HReduDry = 3.0; JDVegetationWriteForBalance = 300;
  F* = 150; DP1_t1_dorm = 60; DP1_T_Bf = 5.0; JDReset_TStart = 330; maxStartJDforDP1 = 170;
  JulDays   = 1 -1 30 280 366;
  Albedo    = 0.15 0.15 0.18 0.18 0.15;
  rsc       = 120 120 70 70 120;
  LAI       = 1 1 6 6 1;
  Z0        = 12 12 12 12 12;
  VCF       = 0.6 0.6 0.95 0.95 0.6;
  RootDepth = 1.5 1.5 1.5 1.5 1.5;
  AltDep    = 0 0 0 0 0;
}
4 mixedforest method = DynamicPhenology_2 {
  RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.2;
  F* = 200; DP1_t1_dorm = 50; DP1_T_Bf = 4.5; JDReset_TStart = 320; maxStartJDforDP1 = 160;
  DP2_t0_dorm = 305; DP2_t1_dorm = 45; DP2_T_Bf = 5; DP2_T_Bc = 7.5;
  DP2_Par_a = 0.02; DP2_Par_b = 1.5; DP2_Offset_1 = -2.5;
  JulDays   = 1 -5 40 290 366;
  Albedo    = 0.13 0.13 0.15 0.15 0.13;
  rsc       = 100 100 75 75 100;
  LAI       = 5 5 8 8 5;
  Z0        = 14 14 14 14 14;
  VCF       = 0.8 0.8 0.95 0.95 0.8;
  RootDepth = 1.3 1.3 1.3 1.3 1.3;
  AltDep    = 0 0 0 0 0;
}
12 pasture 0.20 80 80 75 65 55 55 55 55 60 70 80 80 110 170 250 280 1.0 2.5 4.0 1.5 0.02 0.05 0.10 0.03 0.6 0.8 0.95 0.7 0.15 0.25 0.30 0.20 1.0 3.45
5 grass 0.22 90 90 80 70 60 60 60 60 65 75 90 90 100 160 240 290 1.0 2.0 3.5 1.2 0.02 0.04 0.08 0.03 0.5 0.8 0.9 0.6 0.10 0.20 0.25 0.15 1.0 3.45
1 water 0.08 0 0 0 0 0 0 0 0 0 0 0 0 1 100 250 366 0 0 0 0 0.001 0.001 0.001 0.001 0 0 0 0 0 0 0 0 0 0
7 settlements 0.18 150 150 150 150 150 150 150 150 150 150 150 150 1 100 250 366 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.3 0.3 0.3 0.3 0.1 0.1 0.1 0.1 1.0 3.45
8 silagemaize method = DynamicPhenology_3 {
  RootDist = 0.8; TReduWet = 0.95; HReduDry = 3.45; StressFactorDynPhen = 0.5;
  DP1_t1_dorm = 70; DP1_T_Bf = 8; JDReset_TStart = 300; maxStartJDforDP1 = 180;
  JulDays   = 1 130 200 260 366;
  ForcingThreshold = 0 0 300 800 0;
  Albedo    = 0.25 0.25 0.20 0.20 0.25;
  rsc       = 200 200 60 60 200;
  LAI       = 0.1 0.1 4.5 3.0 0.1;
  Z0        = 0.01 0.01 0.25 0.25 0.01;
  VCF       = 0.05 0.05 0.9 0.8 0.05;
  RootDepth = 0.1 0.1 0.9 0.9 0.1;
  AltDep    = 0 0 0 0 0;
  SoilTillage = 110 290; SR_cultivation = conserving;
  SR_CropDistX = 0.75; SR_CropDistY = 0.15; SR_K_ST = 8; SR_C_WR = 1.2;
  SR_rough_coeff1 = 0.01 0.6 0.2;
  SR_StemDiameter = 0.001 0.001 0.02 0.02 0.001;
  SR_ResidCovrg   = 0.3 0.3 0.05 0.05 0.3;
}
9 winterwheat method = DynamicPhenology_4 {
  RootDist = 0.9; TReduWet = 0.95; HReduDry = 3.45;
  F* = 250; DP1_t1_dorm = 30; DP1_T_Bf = 3; JDReset_TStart = 250; maxStartJDforDP1 = 140;
  DP4_t0_dorm = 280; DP4_t1_dorm = 20; DP4_T0 = 2.5; DP4_T1 = 9.5;
  DP4_Par_a = 0.05; DP4_Par_b = 2.0; DP4_T_xylstop = 12.5; DP4_t_xs1 = 230; DP4_SPSLF = 3;
  JulDays   = 1 -1 60 200 366;
  Albedo    = 0.2 0.2 0.22 0.22 0.2;
  rsc       = 150 150 60 60 150;
  LAI       = 1 1 5 2 1;
  Z0        = 0.05 0.05 0.15 0.15 0.05;
  VCF       = 0.3 0.3 0.9 0.7 0.3;
  RootDepth = 0.3 0.3 1.0 1.0 0.3;
  AltDep    = 0 0 0 0 0;
  SoilTillage = 280; SR_cultivation = other;
}
10 summerbarley 0.21 120 120 110 90 70 60 60 80 110 120 120 120 1 120 200 366 0.5 3.5 1.0 0.5 0.02 0.1 0.05 0.02 0.1 0.9 0.3 0.1 0.1 0.8 0.2 0.1 1.0 3.45
11 rapeseed	method = VariableDayCount {	RootDist = 0.9;	TReduWet = 0.95;
  HReduDry = 3.45; JulDays = 1	90	180	250	366; Albedo = 0.2 0.2 0.2 0.22 0.2; rsc = 100 70 70 100 100;
  LAI = 1 3 5 1 1; Z0 = 0.05 0.1 0.2 0.05 0.05; VCF = 0.4 0.8 0.95 0.3 0.4; RootDepth = 0.4 0.8 1.0 0.4 0.4;
  AltDep = 0.02 0.02 -0.02 -0.02 0; SR_cultivation = nonconserving; SoilTillage = 240;
  useInternalParameters = 1 1 0 1 1 1 1 1; }
6 baresoil 0.25 300 300 300 300 300 300 300 300 300 300 300 300 1 100 250 366 0 0 0 0 0.01 0.01 0.01 0.01 0 0 0 0 0 0 0 0 0 3.45
13 rock 0.3 1000 1000 1000 1000 1000 1000 1000 1000 1000 1000 1000 1000 1 100 250 366 0 0 0 0 0.05 0.05 0.05 0.05 0 0 0 0 0 0 0 0 0 3.45

[variable_grids]
0

[region_transition_distance]
300
