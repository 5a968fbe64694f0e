// Snow model grids: the declared grid set of schneemodellklasse and the plain
// records of grid views through which its steps read and write them.
//
// Table rows in the order the snow model registers them (consecutive grid
// store records from the first free one):
//   state (saved: restored from their files with the readgrid parameter 1)
//     "snowstorage_solid"   solid water equivalent of the pack, mm
//     "snowstorage_liquid"  liquid water held in the pack, mm
//     "snow_storage_total"  solid + liquid, mm
//     "days_snow"           snow-cover time of the step, d (saved, although
//                           every step rewrites it)
//     "snow_age"            time since the last fresh snow on the cover, d
//     "snowtemp"            snow pack temperature, K   (energy-balance methods)
//     "surftemp"            snow surface temperature, K (energy-balance methods)
//   parameters (slide methods)
//     "max_deposition"      deposition capacity, mm (only when no such grid
//                           is given as input)
//     "elev_order_row"      row of the cell handled k-th (descending elevation)
//     "elev_order_col"      column of that cell
//   fluxes of the step
//     "input_mass", "mobile_mass", "deposition"  slid snow, mm (slide methods)
//     "snow_fraction"       precipitation falling as snow, mm
//     "rain_fraction"       precipitation falling as rain, mm
//     "snowcover_outflow"   water leaving the snow cover, mm
//     "melt_from_snowcover" part of the outflow that stems from melt, mm
//   not registered
//     step evaporation      water the pack gave to the air in the step
//                           (sublimation; condensation negative), mm
// A cold start gives 0 on catchment cells and nodata elsewhere, except the
// two temperatures (nodata everywhere); a saved temperature read back fills
// its holes with 273.16 K, the other saved grids from their neighbours.
//   static glaciers and permafrost (fluxes; the two day counters are state
//   made only when not given as input, saved with the thaw depth in the
//   storage content file's "[snow_state]")
//     "melt_from_firn", "melt_from_ice"   glacier melt of the step, mm
//   dynamic glaciers (glacier methods 11 to 13; read from their files with
//   the glacier readgrid parameter 1, not with the snow model's)
//     "firn_WE_stack"       firn water equivalent per layer, mm (stack of
//                           levels 0..firn_levels, level 0 the sum; its
//                           total grid, unregistered, is the record's grid)
//     "GlacierMassBalance"  mass balance accumulated since the last
//                           evaluation date, mm
//     "OldGlacierMassBalance"  its value at the last evaluation date, mm
//     "SolidSnowStorage_onGlacier", "LiquidSnowStorage_onGlacier",
//     "TotalSnowStorage_onGlacier"  snow pack on the glacierized part, mm
//     "surftemp_onGlacier", "snowtemp_onGlacier"  its temperatures, K
//                           (energy-balance methods)
//     "GlacierizedCellsOld", "GlacierCodesOld"  fraction and code before the
//                           yearly re-sizing
//     "SnowMelt_onGlacier"  outflow of the glacier's snow pack, mm
//     "SnowEvaporation_onGlacier"  its sublimation, mm
//     not registered: what the glacier's pack gave to the air in the step,
//     and the water the yearly evaluation turned into or took from the
//     glacier body (firn to ice, area changing hands), mm over the cell
//     "SnowFreeDaysGrid"    snow-free time since the ground last refroze, d
//     "SnowCoverDaysGrid"   snow-cover time since the last snow-free step, d
#pragma once

#include <array>

#include "core/gridset.h"

namespace tavro {

enum snow_grid_row : int {
  kSnowSolid,
  kSnowLiquid,
  kSnowTotal,
  kSnowCoverDays,
  kSnowAge,
  kSnowPackTemperature,
  kSnowSurfaceTemperature,
  kSnowMaxDeposition,
  kSnowElevationOrderRow,
  kSnowElevationOrderColumn,
  kSnowSlideInput,
  kSnowSlideMobile,
  kSnowSlideDeposition,
  kSnowFraction,
  kRainFraction,
  kSnowCoverOutflow,
  kSnowMeltOutflow,
  kSnowStepEvaporation,
  kGlacierFirnMelt,
  kGlacierIceMelt,
  kGlacierFirnStack,
  kGlacierFirnTotal,
  kGlacierMassBalance,
  kGlacierMassBalanceOld,
  kGlacierSolidSnow,
  kGlacierLiquidSnow,
  kGlacierTotalSnow,
  kGlacierSurfaceTemperature,
  kGlacierPackTemperature,
  kGlacierFractionOld,
  kGlacierCodesOld,
  kGlacierSnowMelt,
  kGlacierSnowEvaporation,
  kGlacierStepEvaporation,
  kGlacierConversion,
  kPermafrostSnowFreeDays,
  kPermafrostSnowCoverDays,
  kSnowGridRows
};

extern const std::array<grid_declaration, kSnowGridRows> kSnowGridTable;

// Kinds of snow method (1..14).
bool IsEnergyBalanceSnowMethod(int method);  // 5, 6, 7, 11
bool IsSlideSnowMethod(int method);          // 6, 7, 8, 9, 12, 14

// Sets which rows a snow method makes: the temperatures for energy-balance
// methods, the slide grids for slide methods ("max_deposition" only when
// max_deposition_given is false). File names and writecodes stay the
// module's to set.
// The glacier and permafrost rows are off; ActivateGlacierGrids turns them on.
void ActivateSnowGrids(grid_set& set, int method, bool max_deposition_given);
// Glacier melt rows with the glacier model; each day counter with the
// permafrost model when no such grid is given.
void ActivateGlacierGrids(grid_set& set, bool glacier, bool permafrost, bool free_days_given,
                          bool cover_days_given);
// The rows of the dynamic glacier methods (the two on-glacier temperatures
// only with an energy-balance snow method).
void ActivateDynamicGlacierGrids(grid_set& set, bool dynamic, bool energy_balance);

// The snow pack, carried from step to step. Null fields: not made.
struct snow_state {
  grid solid = nullptr;                // "snowstorage_solid", mm
  grid liquid = nullptr;               // "snowstorage_liquid", mm
  grid total = nullptr;                // "snow_storage_total", mm
  grid age = nullptr;                  // "snow_age", d
  grid pack_temperature = nullptr;     // "snowtemp", K
  grid surface_temperature = nullptr;  // "surftemp", K
};

// Per-cell parameters the snow model makes itself (slide methods).
struct snow_parameters {
  grid max_deposition = nullptr;          // "max_deposition", mm
  grid elevation_order_row = nullptr;     // "elev_order_row", row number
  grid elevation_order_column = nullptr;  // "elev_order_col", column number
};

// Amounts of the current step, rewritten every step.
struct snow_fluxes {
  grid snow = nullptr;              // "snow_fraction", mm
  grid rain = nullptr;              // "rain_fraction", mm
  grid outflow = nullptr;           // "snowcover_outflow", mm
  grid melt_outflow = nullptr;      // "melt_from_snowcover", mm
  grid cover_days = nullptr;        // "days_snow", d
  grid slide_input = nullptr;       // "input_mass", mm
  grid slide_mobile = nullptr;      // "mobile_mass", mm
  grid slide_deposition = nullptr;  // "deposition", mm
  grid evaporation = nullptr;       // not registered: given to the air, mm
};

snow_state SnowStateViews(const grid_set& set);
snow_parameters SnowParameterViews(const grid_set& set);
snow_fluxes SnowFluxViews(const grid_set& set);

}  // namespace tavro
