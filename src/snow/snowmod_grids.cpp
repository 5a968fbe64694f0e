// Snow model grids: the table, the method's rows and the views (see
// snowmod_grids.h).
#include "snow/snowmod_grids.h"

#include <limits>

#include "core/storefile.h"

namespace tavro {

namespace {

// Holds the table of the snow model's grids, one row per enumerator of snow_grid_row in the same
// order, and settles which of them a run makes. ActivateSnowGrids sets flags from the method
// number and switches the glacier and permafrost rows off, so the two glacier functions have to be
// called after it. The view functions then look grids up by row and pack them into plain records,
// through which the time step reads and writes the set's grids.
constexpr grid_kind kState = grid_kind::kState;
constexpr grid_kind kParameter = grid_kind::kParameter;
constexpr grid_kind kFlux = grid_kind::kFlux;
constexpr grid_start kZero = grid_start::kZeroInCatchment;
constexpr grid_start kNodata = grid_start::kNodata;

// Fill of a hole in a saved temperature: the melting point, a pack at 0 °C.
constexpr double kMeltingPointK = 273.16;

// Bounds of a saved value read back. A pack of more than 10 km of water
// lies on no cell (the thickest ice on Earth holds less than half of it),
// and no glacier cell gains or loses more than that; a snow temperature
// below 100 K or above boiling is none of a run (the glacier's pack
// temperatures stay 0 where no energy balance runs); times and storages
// are never negative, day counts stay within kLongestCountedDays.
constexpr double kDeepestPackMm = 1e7;
constexpr double kColdestSnowK = 100;
constexpr double kWarmestSnowK = 373.15;

}  // namespace

// identifier, unit, kind, levels, saved, start, holes from neighbours, hole
// fill, restored value's lowest and highest
const std::array<grid_declaration, kSnowGridRows> kSnowGridTable{{
    {"snowstorage_solid", "mm", kState, 0, true, kZero, true, 0.0, 0.0, kDeepestPackMm},
    {"snowstorage_liquid", "mm", kState, 0, true, kZero, true, 0.0, 0.0, kDeepestPackMm},
    {"snow_storage_total", "mm", kState, 0, true, kZero, true, 0.0, 0.0, kDeepestPackMm},
    {"days_snow", "d", kFlux, 0, true, kZero, true, 0.0, 0.0, kLongestCountedDays},
    {"snow_age", "d", kState, 0, true, kZero, true, 0.0, 0.0, kLongestCountedDays},
    {"snowtemp", "K", kState, 0, true, kNodata, false, kMeltingPointK, kColdestSnowK,
     kWarmestSnowK},
    {"surftemp", "K", kState, 0, true, kNodata, false, kMeltingPointK, kColdestSnowK,
     kWarmestSnowK},
    {"max_deposition", "mm", kParameter, 0, false, kZero, true, 0.0},
    {"elev_order_row", "1", kParameter, 0, false, kZero, true, 0.0},
    {"elev_order_col", "1", kParameter, 0, false, kZero, true, 0.0},
    {"input_mass", "mm", kFlux, 0, false, kZero, true, 0.0},
    {"mobile_mass", "mm", kFlux, 0, false, kZero, true, 0.0},
    {"deposition", "mm", kFlux, 0, false, kZero, true, 0.0},
    {"snow_fraction", "mm", kFlux, 0, false, kZero, true, 0.0},
    {"rain_fraction", "mm", kFlux, 0, false, kZero, true, 0.0},
    {"snowcover_outflow", "mm", kFlux, 0, false, kZero, true, 0.0},
    {"melt_from_snowcover", "mm", kFlux, 0, false, kZero, true, 0.0},
    {"", "mm", kFlux, 0, false, kZero, true, 0.0},
    {"melt_from_firn", "mm", kFlux, 0, false, kZero, true, 0.0},
    {"melt_from_ice", "mm", kFlux, 0, false, kZero, true, 0.0},
    {"firn_WE_stack", "mm", kState, kLevelsAtRunTime, false, kNodata, false, 0.0, 0.0,
     kDeepestPackMm, true},
    {"", "mm", kState, 0, false, kNodata, false, 0.0},
    {"GlacierMassBalance", "mm", kState, 0, false, kZero, true, 0.0, -kDeepestPackMm,
     kDeepestPackMm, true},
    {"OldGlacierMassBalance", "mm", kState, 0, false, kZero, true, 0.0, -kDeepestPackMm,
     kDeepestPackMm, true},
    {"SolidSnowStorage_onGlacier", "mm", kState, 0, false, kZero, true, 0.0, 0.0, kDeepestPackMm,
     true},
    {"LiquidSnowStorage_onGlacier", "mm", kState, 0, false, kZero, true, 0.0, 0.0, kDeepestPackMm,
     true},
    {"TotalSnowStorage_onGlacier", "mm", kState, 0, false, kZero, true, 0.0, 0.0, kDeepestPackMm,
     true},
    {"surftemp_onGlacier", "K", kState, 0, false, kZero, false, 0.0, 0.0, kWarmestSnowK, true},
    {"snowtemp_onGlacier", "K", kState, 0, false, kZero, false, 0.0, 0.0, kWarmestSnowK, true},
    {"GlacierizedCellsOld", "1", kState, 0, false, kNodata, false, 0.0},
    {"GlacierCodesOld", "1", kState, 0, false, kNodata, false, 0.0},
    {"SnowMelt_onGlacier", "mm", kFlux, 0, false, kZero, true, 0.0},
    {"SnowEvaporation_onGlacier", "mm", kFlux, 0, false, kZero, true, 0.0},
    {"", "mm", kFlux, 0, false, kZero, true, 0.0},
    {"", "mm", kFlux, 0, false, kZero, true, 0.0},
    {"SnowFreeDaysGrid", "d", kState, 0, false, kZero, true, 0.0},
    {"SnowCoverDaysGrid", "d", kState, 0, false, kZero, true, 0.0},
}};

// Methods 6 and 7 also count as slide methods, while 5 and 11 have the energy balance alone. Any
// other number gives false.
bool IsEnergyBalanceSnowMethod(int method) {
  return method == 5 || method == 6 || method == 7 || method == 11;
}

// RunStep asks this again before it calls SlideSnow, which uses the slide grids without null
// tests. Grids and slides must therefore depend on the same list of methods.
bool IsSlideSnowMethod(int method) {
  return method == 6 || method == 7 || method == 8 || method == 9 || method == 12 ||
         method == 14;
}

// Method 5 turns on the two temperatures and no slide row; method 6 with a given capacity grid
// turns on the temperatures and five slide rows, but not the capacity. Rows not named here or in
// the two calls below keep their flags.
void ActivateSnowGrids(grid_set& set, int method, bool max_deposition_given) {
  const bool energy = IsEnergyBalanceSnowMethod(method);
  const bool slide = IsSlideSnowMethod(method);
  set.Binding(kSnowPackTemperature).active = energy;
  set.Binding(kSnowSurfaceTemperature).active = energy;
  // SlideSnow reads the capacity through the parameter record in either case, so with this row off
  // that field has to be pointed at the given grid.
  set.Binding(kSnowMaxDeposition).active = slide && !max_deposition_given;
  for (int row : {kSnowElevationOrderRow, kSnowElevationOrderColumn, kSnowSlideInput,
                  kSnowSlideMobile, kSnowSlideDeposition})
    set.Binding(row).active = slide;
  // Clears what an earlier activation left on; calling this function again later therefore undoes
  // the glacier and permafrost choices.
  ActivateGlacierGrids(set, false, false, false, false);
  ActivateDynamicGlacierGrids(set, false, false);
}

void ActivateDynamicGlacierGrids(grid_set& set, bool dynamic, bool energy_balance) {
  // Relies on the enumerators from the firn stack to the conversion being consecutive: a row
  // inserted between them is switched along. ComputeCells tests only the step evaporation grid and
  // then uses the glacier packs and the conversion unchecked, so these rows must go on and off
  // together.
  for (int row = kGlacierFirnStack; row <= kGlacierConversion; ++row)
    set.Binding(row).active = dynamic;
  // Has to follow the loop, which has just turned both temperatures on for any dynamic glacier;
  // without an energy balance these two lines take them back.
  set.Binding(kGlacierSurfaceTemperature).active = dynamic && energy_balance;
  set.Binding(kGlacierPackTemperature).active = dynamic && energy_balance;
}

void ActivateGlacierGrids(grid_set& set, bool glacier, bool permafrost, bool free_days_given,
                          bool cover_days_given) {
  // The water balance of dynamic glaciers reads the firn melt without a null test, so such a run
  // needs this flag as well.
  set.Binding(kGlacierFirnMelt).active = glacier;
  set.Binding(kGlacierIceMelt).active = glacier;
  // The counters are decided separately: with permafrost and only the snow-free days given, just
  // the snow-cover counter is made.
  set.Binding(kPermafrostSnowFreeDays).active = permafrost && !free_days_given;
  set.Binding(kPermafrostSnowCoverDays).active = permafrost && !cover_days_given;
}

// The fields are filled by position and share one type, so a swapped pair would still compile.
snow_state SnowStateViews(const grid_set& set) {
  return snow_state{set.Grid(kSnowSolid),          set.Grid(kSnowLiquid),
                    set.Grid(kSnowTotal),          set.Grid(kSnowAge),
                    set.Grid(kSnowPackTemperature), set.Grid(kSnowSurfaceTemperature)};
}

snow_parameters SnowParameterViews(const grid_set& set) {
  return snow_parameters{set.Grid(kSnowMaxDeposition), set.Grid(kSnowElevationOrderRow),
                         set.Grid(kSnowElevationOrderColumn)};
}

// EndTimeStep takes a non-null slide input as the sign that snow was moved between cells. The step
// evaporation is written for each computed cell without a test, so its row has to stay active
// under every method.
snow_fluxes SnowFluxViews(const grid_set& set) {
  return snow_fluxes{set.Grid(kSnowFraction),    set.Grid(kRainFraction),
                     set.Grid(kSnowCoverOutflow), set.Grid(kSnowMeltOutflow),
                     set.Grid(kSnowCoverDays),   set.Grid(kSnowSlideInput),
                     set.Grid(kSnowSlideMobile), set.Grid(kSnowSlideDeposition),
                     set.Grid(kSnowStepEvaporation)};
}

}  // namespace tavro
