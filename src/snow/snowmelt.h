// Snow melt schemes: for one cell and one snow pack, split the step's
// precipitation into snow and rain, add them to the pack and return the
// potential melt (mm) by the configured snow method:
//   1, 8, 9, 10   temperature index            C0 (T - T0) / spd
//   2, 12, 13, 14 temperature-wind index       (C1 + C2 u) (T - T0) / spd
//   3, 4          radiation index with rain-on-snow melt and refreezing
//   5, 6, 7, 11   energy balance with an iterated surface temperature and a
//                 pack temperature, sublimation and condensation
// Methods 7, 9, 10, 11, 13 and 14 add the deposition index to the snowfall.
//
// Grids read and written: those of snow_cell_grids (snowcell.h). Units: T in
// °C, stores in mm water equivalent (= kg/m²), pack and surface temperature
// in K, radiation and heat fluxes in W/m².
//
// Constants are the model's own and kept exactly: melting point 273.16 K,
// latent heat of fusion 337,500 J/kg (so 1 MJ/m² melts 2.9630 mm), of
// sublimation 2,835,500 J/kg, heat capacity of ice 2100 and of water
// 4180 J/(kg K).
#pragma once

#include "snow/snowcell.h"

namespace tavro {

inline constexpr double kMeltingPointK = 273.16;
inline constexpr double kLatentHeatFusion = 337500.0;        // J/kg
inline constexpr double kLatentHeatSublimation = 2835500.0;  // J/kg
inline constexpr double kHeatCapacityIce = 2100.0;           // J/(kg K)
inline constexpr double kHeatCapacityWater = 4180.0;         // J/(kg K)
inline constexpr double kStefanBoltzmann = 5.67e-8;          // W/(m² K⁴)

// Methods whose snowfall the deposition index raises: 7, 9, 10, 11, 13, 14.
bool IsDepositionIndexSnowMethod(int method);

// Share of the precipitation falling as snow at air temperature t (°C):
// 1 at or below T0R - transzone, 0 above T0R + transzone, linear between.
double SnowFractionOf(double t, double T0R, double transzone);

// Saturation vapour pressure (hPa) at x °C over water and over ice (Magnus
// forms with the model's coefficients).
double SaturationVapourPressureWater(double x);
double SaturationVapourPressureIce(double x);
// Ice vapour pressure of the rain-on-snow formula (hPa) at x °C.
double IceVapourPressure(double x);

// Ice-bulb temperature (°C) of air at t °C with vapour pressure e (hPa) at
// elevation z (m): a first guess, then at most 15 bisection-like passes
// until the step is at most 0.025 K.
double IceBulbTemperature(double t, double e, double z);

// The terms of the snow surface energy balance of one cell and call, all in
// W/m² except where said.
struct snow_energy_terms {
  double tk = 0;              // air temperature, K
  double vapour_pressure = 0; // e of the air, hPa
  double wind_function = 0;   // f(u) = 0.098 u + 0.18
  double shortwave = 0;       // (1 - albedo) R 60 / dt
  double longwave_in = 0;
  double precipitation_heat = 0;  // H_p
  double lw_out_factor = 0;   // LWOUTcorr
};

// The balance Q(x) (W/m²) at surface temperature x (K), with the latent heat
// at the melting point when latent_at_melting_point is true.
double SnowEnergyBalance(const snow_energy_terms& terms, double x, bool latent_at_melting_point);
// The latent heat flux H_L (W/m²) at surface temperature x (K).
double SnowLatentHeat(const snow_energy_terms& terms, double x);

// Gathers the energy-balance terms of the cell for air temperature t (°C),
// using the snow and rain fractions the call has just set.
snow_energy_terms SnowEnergyTermsOf(const snow_cell_context& context, int r, int c, double t);

// The melt scheme of one pack: row r, column c, air temperature t (°C),
// weight w of the call (1, or the day or night fraction of a long step);
// s receives the snow fraction; S, L, Tot the pack's stores (mm); Tp, Ts
// its pack and surface temperature (K, nodata or 0 when unknown); Ev the
// sublimation (mm); glacier_part 0 for the normal pack, 1 for the on-glacier
// pack. Returns the potential melt in mm, for this call's share of the step.
double MeltSnowPack(const snow_cell_context& context, int r, int c, double t, double w, double& s,
                    double& S, double& L, double& Tot, double& Tp, double& Ts, double& Ev,
                    int glacier_part);

}  // namespace tavro
