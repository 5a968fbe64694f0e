// Frozen layers of a soil column (soil heat on): the rules their water
// follows where they differ from the layered scheme of unsatzon_richards,
// and the step of a column with a frozen layer, which is solved to the
// rounding of its state, whole where its search settles within a budget of
// its own, else in pieces.
//
// A frozen layer's water flows by the heads of its unfrozen share, f theta,
// with f the unfrozen fraction the water model takes
// (GetUnfrozenFractionForFlow: never less unfrozen water in a wetter layer at
// the same temperature). The vectors and units are those of
// unsatzon_richards.h.
#pragma once

#include "soil/unsatzon_richards.h"
#include "tables/soiltab_lookup.h"

namespace tavro {

// Whether a layer of the column is frozen (an unfrozen fraction below 1).
bool ColumnFrozen(const richards_column& col);

// The largest upward flux into layer k (from the layer below) that the
// saturation cap lets pass where the flux would fill the layer past
// saturation, given `space`, the space the layer held free at the start of
// the step as a flux, and the flux through the layer's top (flux_above,
// positive upward). fills: set where the cap leaves the layer just
// saturated.
double SaturationCap(const richards_column& col, int k, double space, double flux_above,
                     bool* fills = nullptr);

// A flux of interface k that the corrections held at a value of their own
// in a column with a frozen layer (frozen): the Newton step and the
// equations' residual hold it there.
bool HeldByCorrection(const richards_column& col, bool frozen, int k);

// The share of a Newton step `step` in the suction psi (m) of a frozen layer
// with suction table t that the step may take (1: all of it).
double FrozenSuctionReach(const soil_hydraulic_tables& t, double psi, double step);

// The change of its state (contents, and fluxes as the contents they move)
// within which the step of a frozen column has settled, when max_error does
// not ask for less. A frozen layer's suction lies far out on its table,
// where a change of the iterate within max_error still moves the heads by
// decimetres, and a slow iteration that stopped at max_error stood up to
// 6e-3 of water content from the step's solution: solved to this change,
// the step's answer no longer moves with max_error. The iteration's state
// rounds to about 1e-14; a Newton iteration that has reached max_error gets
// here within two or three more iterations.
inline constexpr double kFrozenSettledChange = 1e-10;

// The step of a column with a frozen layer (SolveRichardsStep).
richards_result SolveFrozenStep(richards_column& col, double infiltration_rate, double dt,
                                double max_error, double max_iterations, richards_rates& rates);

}  // namespace tavro
