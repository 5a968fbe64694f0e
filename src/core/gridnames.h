// Identifiers of the grids that modules exchange through the grid store: one
// module registers a grid under its name, others find it by the same name.
// A name marked "+ layer" is the base of a family whose members carry the
// vegetation or interception layer number appended ("root_depth1", ...).
#pragma once

namespace tavro {

// Meteorological input variables and start-up grids.
inline constexpr char kGridPrecipitation[] = "precipitation";
inline constexpr char kGridTemperature[] = "temperature";  // degrees C
inline constexpr char kGridRadiationCorrection[] = "radiation_correction";
inline constexpr char kGridRelCellArea[] = "RelCellArea";  // area relative to the nominal cell
inline constexpr char kGridCellSizeX[] = "CellSizeX";  // m
inline constexpr char kGridCellSizeY[] = "CellSizeY";  // m
inline constexpr char kGridCoordX[] = "CoordX";
inline constexpr char kGridCoordY[] = "CoordY";
inline constexpr char kGridSlopeAspect[] = "slope_aspect";
inline constexpr char kGridSlopeAngle[] = "slope_angle";
inline constexpr char kGridRiverLinks[] = "river_links";
inline constexpr char kGridZoneSoilModel[] = "zonegrid_soilmodel";
inline constexpr char kGridLanduse[] = "landuse";  // + layer
inline constexpr char kGridSoilTypes[] = "soil_types";
inline constexpr char kGridIrrigationCodes[] = "irrigation_codes";
inline constexpr char kGridRegressionRegions[] = "regression_regions";
inline constexpr char kGridHydrologicResponseUnits[] = "HydrologicResponseUnits";
inline constexpr char kGridMasterHydrologicResponseUnits[] = "MasterHydrologicResponseUnits";
inline constexpr char kGridMPIRegions[] = "MPIRegions";
inline constexpr char kGridMPIHelper[] = "MPIHelper";
// The groundwater table of the coupled partner.
inline constexpr char kGridGWTableExtern[] = "GWTableExtern";

// Land-use parameter grids.
inline constexpr char kGridAlbedo[] = "albedo";  // 0..1
inline constexpr char kGridSurfaceEvaporationResistance[] = "SurfaceEvaporationResistance";  // s/m
inline constexpr char kGridRootDepth[] = "root_depth";  // m, + layer
inline constexpr char kGridLeafAreaIndex[] = "leaf_area_index";  // + layer
inline constexpr char kGridVegetationCoverage[] = "vegetation_coverage_degree";  // 0..1, + layer
inline constexpr char kGridSurfaceCanopyResistance[] = "SurfaceCanopyResistance";  // s/m, + layer
inline constexpr char kGridSurfaceIntercepResistance[] = "SurfaceIntercepResistance";  // + layer
inline constexpr char kGridRoughnessLength[] = "RoughnessLength";  // m, + layer
inline constexpr char kGridVegetationStart[] = "VegetationStart";  // day of year, + layer
inline constexpr char kGridVegetationStop[] = "VegetationStop";  // day of year, + layer
inline constexpr char kGridVegetationDuration[] = "VegetationDuration";  // time steps, + layer
inline constexpr char kGridSumOfForcingUnits[] = "SumOfForcingUnits";  // + layer
inline constexpr char kGridPhenoStart[] = "Pheno_start";  // + layer
inline constexpr char kGridSumOfChillingUnits[] = "SumOfChillingUnits";  // + layer
inline constexpr char kGridFStarForcingThreshold[] = "FStar_ForcingThreshold";  // + layer
inline constexpr char kGridMultipleStartTimes[] = "MultipleStartTimes";  // + layer
inline constexpr char kGridTemperatureAverage[] = "TemperatureAVG";  // degrees C
inline constexpr char kGridTemperatureWeeklyMean[] = "TemperatureMOVAVG7";  // degrees C
inline constexpr char kGridStartDayOfLeafFall[] = "StartDayOfLeaveFall";
inline constexpr char kGridMeanThetaInRootZone[] = "MeanThetaInRootZone";

// Fluxes and states the sub-models exchange.
inline constexpr char kGridSnowcoverOutflow[] = "snowcover_outflow";
inline constexpr char kGridThroughfall[] = "throughfall";  // + layer ("throughfall0" ...)
inline constexpr char kGridGlacierizedCells[] = "GlacierizedCells";
// m, negative below the surface.
inline constexpr char kGridGroundwaterDistance[] = "groundwater_distance";
inline constexpr char kGridBaseflow[] = "baseflow";
inline constexpr char kGridDirectflow[] = "directflow";
inline constexpr char kGridInterflow[] = "interflow";
inline constexpr char kGridPondingStorage[] = "ponding_storage";
inline constexpr char kGridDirectRunoffSiltingUp[] = "DirectRunoffSiltingUp";
inline constexpr char kGridSurfStorSiltingUp[] = "SurfStorSiltingUp";
inline constexpr char kGridIrrigationAmounts[] = "irrigation_amounts";

}  // namespace tavro
