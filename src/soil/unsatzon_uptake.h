// Water that enters or leaves a soil column outside the Richards fluxes:
// macropore infiltration, root water uptake with water and oxygen stress and
// soil evaporation, the withdrawal of both from the layers, the recharge from
// the movement of the water table and water averaged over a depth interval.
//
// Conventions of the column (unsatzon_richards.h): layers 1..n, index 0 the
// surface; z the geodetic heads (m), dz the thickness (m), rates in m/s,
// amounts in mm unless named otherwise; F = 1000 dt turns a rate into mm per
// inner step.
//
// Plain functions on the caller's vectors; no allocation, no lock.
#pragma once

#include "soil/unsatzon_state.h"

namespace tavro {

struct soil_entry;

// Macropore water of the inner step (mm): the input rate above the soil's
// threshold, at most its capacity, fills the macropore layers from the
// deepest upward (each at most to saturation and to its capacity, which
// decays with the depth of the layer centre). Raises theta of the filled
// layers, books macropore_inflow (m/s) and lowers infiltration_rate by it.
double ComputeMacroporeInfiltration(const soil_entry& soil, int n, double F,
                                    double& infiltration_rate, double* theta,
                                    soil_column_work& work);

// Stress parameters of a vegetation layer's land use.
struct root_stress {
  double root_dist = 0;       // shape of the root density profile
  double h_redu_dry = 0;      // m, suction beyond which dryness reduces transpiration
  double t_redu_wet = 1;      // relative saturation above which wetness reduces it
  double limit_redu_wet = 1;  // reduction factor at saturation
};

// Transpiration per root layer (work.transpiration, m/s) and soil evaporation
// per layer (work.evaporation, m/s) of one vegetation layer, both added to
// work.uptake_sum (index 0 the evaporation). root_depth in m (at least the
// first layer), cover 0..1, potential rates in m/s. The share of the demand
// that stress takes from the roots and the next layer cannot take over is
// offered to soil evaporation. Returns the number of root layers.
int ComputeRootWaterUptake(const soil_entry& soil, int n, const double* z, const double* theta,
                           int g, const root_stress& stress, double root_depth, double cover,
                           double potential_transpiration_rate, double potential_evaporation_rate,
                           double dt, soil_column_work& work);

// What WithdrawUptake took from the column in the inner step (mm).
struct uptake_taken {
  double transpiration = 0;
  double evaporation = 0;
  int evaporation_layers = 0;  // layers that lost soil evaporation
};

// Withdraws the uptake ComputeRootWaterUptake computed: a root layer at or
// above the table layer g loses its own transpiration (never below its
// theta_res); the demand of a root layer below g is asked
// of the layers from g downward, each giving at most its water above field
// capacity, and a remainder left after the last root layer is not taken.
// Soil evaporation leaves the root layers from the top while it is positive
// (never below theta_res). work.transpiration, work.evaporation and work.uptake_sum
// are corrected to what was taken, so the booked uptake is the water removed.
uptake_taken WithdrawUptake(const soil_entry& soil, int n, int g, int root_layers, double dt,
                            double* theta, soil_column_work& work);

// Recharge (>= 0) or capillary rise (< 0) of the inner step in mm from the
// baseflow and the change of the saturated storage of layer g as the table
// moves from z_old to z_new (elevations, m). external_table: an external
// groundwater table was applied (the flux into layer g is the recharge).
double ComputeRechargeFromLevelChange(const soil_entry& soil, const double* z, int g,
                                      double z_old, double z_new, double F, const double* theta,
                                      const double* theta_start, double baseflow,
                                      double surface_inflow, const double* q_down,
                                      bool external_table);

// Mode 1: water between depths top and bottom (m of water); mode 0: the mean
// relative saturation theta / theta_sat there. bottom 9999 (or below the
// profile): to the profile bottom. nodata for bottom <= 0 or top < -1e-4; 1
// when the interval is empty.
double ComputeDepthFractions(const soil_entry& soil, int n, const double* theta, int mode,
                             double top, double bottom, double nodata);

}  // namespace tavro
