// Interception kernels (see interzep_kernels.h).
#include "snow/interzep_kernels.h"

#include <algorithm>

namespace tavro {

// Turns the method code into an evaporation limit and computes one layer's step without keeping
// state between calls: the capacity caps the filling, and evaporation draws on the storage passed
// in.
interception_limit InterceptionLimitOf(int method) {
  if (method == 1 || method == 11) return interception_limit::kPotentialTranspiration;
  if (method == 2 || method == 12) return interception_limit::kPotentialInterceptionEvaporation;
  return interception_limit::kNone;
}

double InterceptionCapacity(double entry_capacity, double hmax, double leaf_area_index) {
  return (entry_capacity < 0 ? hmax : entry_capacity) * leaf_area_index;
}

canopy_fill FillCanopy(double storage, double input, double cover, double capacity) {
  canopy_fill f;
  f.throughfall = (1.0 - cover) * input;
  f.storage = storage + cover * input;
  // Also spills without input when the capacity has shrunk below the storage. Storage 1.5, input
  // 2, cover 0.5, capacity 2: 0.5 overflows, throughfall is 1.5.
  if (f.storage > capacity) {
    f.overflow = f.storage - capacity;
    f.throughfall += f.overflow;
    f.storage = capacity;
  }
  return f;
}

canopy_evaporation EvaporateCanopy(interception_limit limit, double storage,
                                   double pot_transpiration, double pot_interception_evaporation) {
  canopy_evaporation e{storage, 0.0, pot_transpiration, 0.0};
  switch (limit) {
    case interception_limit::kPotentialTranspiration:
      // The inner max keeps the upper bound at 0 or more, since std::clamp is undefined when the
      // bounds cross.
      e.evaporation = std::clamp(pot_transpiration, 0.0, std::max(storage, 0.0));
      e.reduction = e.evaporation;
      break;
    case interception_limit::kPotentialInterceptionEvaporation:
      e.evaporation = std::clamp(pot_interception_evaporation, 0.0, std::max(storage, 0.0));
      // Evaporation may exceed the transpiration potential: with 1 evaporated and 0.4 potential,
      // only 0.4 is deducted.
      e.reduction = std::clamp(pot_transpiration, 0.0, e.evaporation);
      break;
    case interception_limit::kNone:
      return e;
  }
  e.storage -= e.evaporation;
  e.pot_transpiration -= e.reduction;
  return e;
}

}  // namespace tavro
