// Snow cell step: the work the snow model does for one cell in one time
// step — melt call(s) on the cell's snow pack, drainage of the liquid water
// above the holding capacity, tracers through the snow, albedo, snow-cover
// days and snow age; on a static glacier cell the degree-day or radiation
// melt of its snow, then of its ice or firn; on a dynamic glacier cell the
// melt of the two snow packs (beside and on the glacier), then of the firn
// layers and the ice below them; and the permafrost thaw depth.
//
// Input grids (mm per step unless said): air temperature (°C) and the night
// temperature of long steps (°C), the water input W (raised in place by the
// deposition-index methods), wind speed (m/s), vapour pressure (hPa),
// deposition index (-), radiation correction (-), relative air humidity
// (fraction), cloudiness (fraction), aspect-corrected global radiation
// (Wh/m² in the step), a measured snow surface temperature (°C
// or K), elevation (m), the land-use position "landuse1", the lake codes and
// ponding storage (mm); "ice_firn" (1 ice, 2 firn), "debris_on_glaciers"
// (-), the glacier radiation R (unit of its grid), "ThawCoeffPermaFrost"
// (m per sqrt(d)).
// State and output grids: "snowstorage_solid", "snowstorage_liquid",
// "snow_storage_total" (mm), "snowtemp", "surftemp" (K), "snow_age" and
// "days_snow" (d), "albedo" (-), "snow_fraction", "rain_fraction",
// "snowcover_outflow", "melt_from_snowcover", "snow_evaporation" (mm), the
// on-glacier pack and "SnowMelt_onGlacier" (mm over the glacierized part),
// "firn_WE_stack" (mm per layer), "GlacierizedCellsOld", the tracer
// concentration grids, "melt_from_ice",
// "melt_from_firn" (mm), "SnowFreeDaysGrid", "SnowCoverDaysGrid" (d),
// "PermafrostThawDepth" and "root_depth1" (m).
//
// The cell step neither logs nor throws: it runs inside the parallel row
// loop, so a failed land-use albedo comes back in the cell's result and the
// caller logs the first one after the loop.
#pragma once

#include "core/memhandl.h"
#include "tables/landuse.h"

namespace tavro {

// One tracer as the snow cell step carries it.
struct snow_cell_tracer {
  bool radioactive = false;
  bool evaporating = false;   // stored as concentration, else as mass per area
  double decay_factor = 1;    // per step of the snow model
  double max_conc = 0;        // upper bound of the outflow concentration
  grid store = nullptr;       // C_s: concentration (evaporating) or mass per area
  grid input = nullptr;       // C_in: concentration of the water input
  grid output = nullptr;      // C_out: concentration of the outflow
};

// The grids the cell step and the melt schemes read and write. Null: the grid
// does not exist (optional inputs) or is not made for the method.
struct snow_cell_grids {
  // forcing
  grid temperature = nullptr;            // T, °C
  grid temperature_night = nullptr;      // "temperature_night", °C (steps above 720 min)
  grid water_input = nullptr;            // W, mm per step
  grid wind_speed = nullptr;             // "wind_speed", m/s
  grid vapor_pressure = nullptr;         // "vapor_pressure", hPa (method 4)
  grid deposition_index = nullptr;       // "deposition_index", -
  grid radiation_correction = nullptr;   // -, optional (method 3, 4)
  grid air_humidity = nullptr;           // "air_humidity", fraction
  grid cloudiness = nullptr;             // "cloudiness", fraction 0..1
  grid global_radiation = nullptr;       // "AspectCorrectedGlobalRadiation", Wh/m² per step
  grid measured_surface_temperature = nullptr;  // "surfacetemperature", °C or K, optional
  grid elevation = nullptr;              // elevation model, m
  grid landuse_position = nullptr;       // "landuse1": position in the land-use table
  grid lake_codes = nullptr;             // "lake_codes" (lake model only)
  grid ponding = nullptr;                // ponding storage, mm (lake model only)
  // the normal pack
  grid solid = nullptr;                  // S, mm
  grid liquid = nullptr;                 // L, mm
  grid total = nullptr;                  // Tot, mm
  grid pack_temperature = nullptr;       // "snowtemp", K (energy-balance methods)
  grid surface_temperature = nullptr;    // "surftemp", K (energy-balance methods)
  grid evaporation = nullptr;            // "snow_evaporation", mm, optional
  // the on-glacier pack (dynamic glaciers; mm over the glacierized part):
  // cleared by the step on cells without glacier when all three exist
  grid solid_glacier = nullptr;          // "SolidSnowStorage_onGlacier"
  grid liquid_glacier = nullptr;         // "LiquidSnowStorage_onGlacier"
  grid total_glacier = nullptr;          // "TotalSnowStorage_onGlacier"
  grid melt_glacier = nullptr;           // "SnowMelt_onGlacier", cleared when it exists
  grid pack_temperature_glacier = nullptr;     // "snowtemp_onGlacier", K (energy balance)
  grid surface_temperature_glacier = nullptr;  // "surftemp_onGlacier", K (energy balance)
  grid evaporation_glacier = nullptr;          // "SnowEvaporation_onGlacier", mm
  grid glacier_old = nullptr;            // "GlacierizedCellsOld": the step's fraction
  stack firn = nullptr;                  // "firn_WE_stack": levels 1..n, level 0 the sum, mm
  grid firn_total = nullptr;             // its total grid, mm
  // fluxes and cover
  grid snow_fraction = nullptr;          // mm of the step falling as snow
  grid rain_fraction = nullptr;          // mm falling as rain
  grid outflow = nullptr;                // "snowcover_outflow", mm
  grid melt_outflow = nullptr;           // "melt_from_snowcover", mm
  grid albedo = nullptr;                 // "albedo", -
  grid cover_days = nullptr;             // "days_snow", d
  grid age = nullptr;                    // "snow_age", d
  // static glaciers (null without the glacier model)
  grid glacier = nullptr;                // "ice_firn": 1 ice, 2 firn; or "GlacierizedCells"
                                         // (dynamic); fraction g = clamp(0, 1)
  grid debris = nullptr;                 // "debris_on_glaciers", factor of the ice melt, optional
  grid glacier_radiation = nullptr;      // R: "global_radiation" or "Ieff_max" (method 2)
  grid firn_melt = nullptr;              // "melt_from_firn", mm
  grid ice_melt = nullptr;               // "melt_from_ice", mm
  // permafrost (null without the permafrost model)
  grid snow_free_days = nullptr;         // "SnowFreeDaysGrid", d
  grid snow_cover_days = nullptr;        // "SnowCoverDaysGrid", d
  grid thaw_coefficient = nullptr;       // "ThawCoeffPermaFrost", m per sqrt(d)
  grid thaw_depth = nullptr;             // "PermafrostThawDepth", m
  grid root_depth = nullptr;             // "root_depth1", m: limited to the thaw depth
};

// Glacier melt of a cell: static (glacier methods 1 and 2) or dynamic (11
// degree-day, 12 radiation, 13 radiation with the snow method's melt of the
// snow on the glacier). Degree-day factors and MF in mm/(K d); Asnow and
// Aice in mm per unit of R, K and step.
struct glacier_cell_parameters {
  int method = 0;  // 0: no glacier model
  int firn_levels = 0;  // layers of the firn stack (dynamic methods)
  double DDFice = 0;
  double DDFfirn = 0;
  double DDFsnow = 0;
  double MF = 0;
  double Asnow = 0;  // seasonal factor of the step
  double Aice = 0;
  double debris_scaling_factor = 1;
};

// Permafrost thaw: SWE up to Max_SWE_SnowFree (mm) counts as snow free;
// Min_Snow_Age_Refreeze days of cover refreeze the ground.
struct permafrost_cell_parameters {
  double Min_Snow_Age_Refreeze = 0;
  double Max_SWE_SnowFree = 0;
};

// Everything the cell step needs for one time step: the configuration, the
// step's values and the bound grids. Filled once per step on the driver
// thread, read-only inside the row loop.
struct snow_cell_context {
  int method = 1;             // snow method 1..14
  double T0R = 0;             // rain/snow threshold, °C
  double transzone = 0;       // half width of the rain/snow transition, K
  double T0 = 0;              // melt threshold, °C
  double C0 = 0;              // degree-day factor, mm/(°C d)
  double C1 = 0;              // temperature-wind index, mm/(°C d)
  double C2 = 0;              // wind term, mm/(°C d m/s)
  double CRFR = 0;            // refreezing factor, -
  double LWINcorr = 1;        // incoming long-wave correction, -
  double LWOUTcorr = 1;       // outgoing long-wave correction, -
  double CWH = 0;             // liquid water holding capacity, fraction of S
  double ALBsnow_min = 0;     // albedo of old snow
  double ALBsnow_max = 0;     // albedo of fresh snow
  double RMF = 0;             // radiation melt factor of the step, mm/(°C d)
  double step_minutes = 60;   // dt
  double steps_per_day = 24;  // spd = 1440 / dt
  double nodata = -9999;
  double day_fraction = 1;    // of the step (steps above 720 minutes)
  double night_fraction = 0;
  long day = 1;               // the step's date, for the land-use albedo
  long month = 1;
  long year = 2000;
  bool lake_model = false;
  const landuse_entry* landuse_table = nullptr;  // indexed by "landuse1"
  int tracer_count = 0;
  const snow_cell_tracer* tracers = nullptr;     // tracer_count entries
  glacier_cell_parameters glacier;
  permafrost_cell_parameters permafrost;
  snow_cell_grids grids;
};

// What one cell step hands back to the caller.
struct snow_cell_result {
  double evaporation = 0;  // mm taken from the pack by sublimation (negative:
                           // condensation) in this step, all calls summed
  double evaporation_glacier = 0;  // the same for the pack on the glacierized part
  vegetation_fault albedo_fault;  // code 0: none; else log after the loop
};

// The cell step at row r, column c: clears the outflows, sets the albedo the
// melt schemes read, then either the glacier branch (a cell with a glacier
// fraction above 0) or the normal branch (tracers into the snow, the melt
// scheme, twice, night then day, for steps above 720 minutes, drainage,
// tracers out); then days, age, the output albedo, the total and the
// permafrost thaw.
snow_cell_result ComputeSnowCell(const snow_cell_context& context, int r, int c);

// Melt of the glacier part of a cell in one step (methods 1 and 2).
struct glacier_cell_melt {
  double ice = 0;   // "melt_from_ice", mm
  double firn = 0;  // "melt_from_firn", mm
};
// Ice or firn melt once the snow on the glacier is gone: the potential melt
// of the step (degree-day, or MF plus the seasonal factor times R) less the
// snow melt F already taken by the step; none at or below T0, while snow is
// left, or on a cell that is neither ice (1) nor firn (2).
glacier_cell_melt ComputeGlacierMelt(const glacier_cell_parameters& p, double glacier_value,
                                     double temperature, double T0, double snow_left,
                                     double snow_melt, double radiation, double debris,
                                     double steps_per_day);

// Permafrost counters of a cell after the step; thaw depth in the unit of
// the coefficient times sqrt(d).
struct permafrost_cell_state {
  double snow_free_days = 0;
  double snow_cover_days = 0;
  double thaw_depth = 0;
};
permafrost_cell_state UpdatePermafrost(const permafrost_cell_parameters& p,
                                       permafrost_cell_state previous, double swe,
                                       double thaw_coefficient, double steps_per_day);

// Snow albedo of a cover of the given age (d): decays from ALBsnow_max to
// ALBsnow_min, faster in cold air (T <= 0 °C) than in warm.
double SnowAlbedo(const snow_cell_context& context, double age_days, double temperature);

// Firn layer pass: layers 1..levels (level 0 the sum) lose melt, the top
// layer first; a layer holding nodata counts as empty. Returns the part of
// the melt that found no firn (it comes from the ice below); firn_melted
// receives what the layers gave.
double MeltFirnLayers(double* levels_of_cell, int levels, double melt, double nodata,
                      double& firn_melted);

// Outflow rule of a pack given the potential melt M (mm): melts
// m = min(S, M) into the liquid store and drains the liquid water above
// CWH * S. Returns the drained amount (mm); melted receives m.
double DrainSnowPack(double potential_melt, double holding_capacity, double& solid, double& liquid,
                     double& melted);

}  // namespace tavro
