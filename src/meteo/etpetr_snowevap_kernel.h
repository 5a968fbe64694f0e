// Snow evaporation of one cell, the kernel of
// verdunstungsmodellklasse::ComputeSnowEvaporation: where snow lies, the
// potential demands of the vegetation layers and of the ground are met from
// the snow first, and only what remains is left to the interception and soil
// models of the step.
//
// Grids (mm per step): "snowstorage_solid" and, on the glacierized part of a
// cell, "SolidSnowStorage_onGlacier" (both reduced in place);
// "pot_transpiration" + n (n = 1..layers) and "potential_evaporation"
// (reduced in place by the part without glacier); "snow_evaporation" and
// "SnowEvaporation_onGlacier" (formed); "landuse" + n (a layer exists where it
// is above nodata); the glacier fraction ("GlacierizedCells" or "ice_firn").
#pragma once

#include "core/memhandl.h"

namespace tavro {

struct snow_evaporation_grids {
  grid solid = nullptr;                // "snowstorage_solid"
  grid evaporation = nullptr;          // "snow_evaporation"
  grid solid_glacier = nullptr;        // "SolidSnowStorage_onGlacier", or null
  grid evaporation_glacier = nullptr;  // "SnowEvaporation_onGlacier", or null
  grid glacier_fraction = nullptr;     // "GlacierizedCells" or "ice_firn", or null
  const grid* transpiration = nullptr; // "pot_transpiration" + n at [n], n = 1..layers
  const grid* landuse = nullptr;       // "landuse" + n at [n]
  grid potential_evaporation = nullptr;
  int layers = 0;
};

// Whether the snow model of a method computes the snow evaporation itself
// (the energy-balance methods 5, 6, 7 and 11).
bool SnowModelEvaporates(int snow_method);

// One cell at row r, column c. For the energy-balance methods the demands of
// a snow-covered cell are only cleared. Otherwise the part without glacier
// meets the layers' demands, then the ground's, from its solid snow in turn,
// in place; the glacierized part meets the same demands, as they were before,
// from the on-glacier snow. The glacier fraction counts only where both
// on-glacier grids are given (else the cell is treated as without glacier),
// limited to 0..1; both evaporations are depths over their own part.
void TakeSnowEvaporation(const snow_evaporation_grids& grids, int snow_method, double nodata, int r,
                         int c);

}  // namespace tavro
