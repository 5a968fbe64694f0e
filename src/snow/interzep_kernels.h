// Interception kernels: one vegetation layer's storage for one cell and one
// step — its capacity, its filling by the water input and the overflow, and
// the evaporation of what it holds. Plain values in, a small struct out.
//
// Units: water amounts in mm per step (storage in mm), leaf area index in
// m²/m², vegetation cover 0..1, the maximum water layer hmax and the
// land-use entry's interception capacity in mm per unit of leaf area index.
#pragma once

namespace tavro {

// What limits the evaporation of intercepted water, by the method code.
enum class interception_limit {
  kPotentialTranspiration,            // methods 1 and 11
  kPotentialInterceptionEvaporation,  // methods 2 and 12
  kNone,                              // any other code: the storage does not evaporate
};

interception_limit InterceptionLimitOf(int method);

// Storage capacity of a layer, mm: the land-use entry's capacity per unit
// of leaf area (entry_capacity, negative when the entry gives none, then
// hmax) times the leaf area index.
double InterceptionCapacity(double entry_capacity, double hmax, double leaf_area_index);

// One layer after its water input: the covered part cover × input enters the
// storage, the rest falls through; what the storage holds beyond its
// capacity overflows and joins the throughfall.
struct canopy_fill {
  double storage = 0;      // mm, at most the capacity
  double throughfall = 0;  // mm, passed to the layer below
  double overflow = 0;     // mm, the part of the throughfall that overflowed
};
canopy_fill FillCanopy(double storage, double input, double cover, double capacity);

// Evaporation of the stored water at the potential rate of the limit, taken
// from the layer's potential transpiration. A negative or missing potential
// (nodata) evaporates nothing, so the evaporation never exceeds the storage
// and never becomes negative, and the potential transpiration never drops
// below 0 through interception.
struct canopy_evaporation {
  double storage = 0;            // mm, after the evaporation
  double evaporation = 0;        // mm
  double pot_transpiration = 0;  // mm, what is left of the layer's potential
  double reduction = 0;          // mm, taken from the potential transpiration
};
canopy_evaporation EvaporateCanopy(interception_limit limit, double storage,
                                   double pot_transpiration, double pot_interception_evaporation);

}  // namespace tavro
