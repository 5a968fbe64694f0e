// Evapotranspiration kernels: plain-value functions of one cell or one step
// used by verdunstungsmodellklasse (etpetr.h).
//
// Units: temperatures degrees Celsius, vapour and air pressure hPa,
// radiation energy Wh/m^2 per step, wind m/s, resistances s/m, roughness
// length m, evaporation mm per step, time step minutes, fractions 0..1.
//
// Every function reads only its arguments, so any thread and any cell loop
// may call it.
#pragma once

namespace tavro {

// Real roots of x^2 + a x + b = 0: with d = a^2/4 - b two roots
// -a/2 - sqrt(d) (first) and -a/2 + sqrt(d) (second) when d > 0, the double
// root -a/2 in both when d = 0, none (both 0) when d < 0. Returns the count
// of distinct roots (2, 1, 0).
int SolveQuadraticRoots(double a, double b, double& first, double& second);

// Why no radiation-ratio threshold could be found.
enum class sunshine_fit_fault {
  kNone,
  kNoRoot,     // no admissible root in [0, 1]
  kNotLinear,  // CS[1], CS[2] and CS[3] are all 0
};

struct sunshine_threshold {
  double b0 = 0;
  sunshine_fit_fault fault = sunshine_fit_fault::kNone;
};

// The ratio B0 of global to clear-sky radiation below which the relative
// sunshine CS[0] + CS[1] B + CS[2] B^2 + CS[3] B^3 counts as 0: for a cubic
// its stationary point in [0, 1] (the larger one first), for a parabola its
// root in [0, 1] (the larger one first), for a line its root.
sunshine_threshold SunshineRatioThreshold(const double cs[4]);

// Relative sunshine from the radiation ratio b: 0 up to b0, else the
// polynomial of cs limited to [0, 1].
double RelativeSunshineFromRatio(double b, double b0, const double cs[4]);

// Cloudiness (0..1) from the radiation ratio b: 0 for b > 1, else
// min(1, 0.997 + 0.4473 b - 1.4059 b^2).
double CloudinessFromRatio(double b);

// Saturation vapour pressure over water (Magnus form), hPa.
double SaturationVapourPressure(double t);

// Air pressure (hPa) at elevation z (m) for temperature t, barometric
// formula with a temperature-dependent scale height.
double BarometricPressure(double z, double t);

// Clear-sky global radiation of the daylight part of a step (Wh/m^2): the sum
// over k sub-intervals of length dt_hours of 1367 dt sinE tau^((p/1013)/sinE),
// with sin_elevation[1..k] the sine of the sun's elevation at each midpoint.
double ClearSkyRadiation(const double* sin_elevation, int k, double dt_hours, double tau,
                         double pressure);

// HAMON (1961) daily potential evapotranspiration (mm): saturated vapour
// density over 2 x 0.1651 x PEC x D, D the daylight fraction of the day.
double HamonEvapotranspiration(double t, double pec, double daylight_fraction);

// WENDLING (1975) daily potential evapotranspiration (mm) from global
// radiation g (Wh/m^2 per day; 0.36 converts to J/cm^2), albedo, the coast
// factor fk and the temperature.
double WendlingEvapotranspiration(double g, double albedo, double fk, double t);

// HAUDE saturation vapour pressure (hPa) of the 14-o'clock temperature: over
// ice below 0 degrees, over water otherwise.
double HaudeSaturationVapourPressure(double t14);
// HAUDE daily potential evapotranspiration (mm): es(T14) x fh x deficit,
// capped at 7 mm (not limited below).
double HaudeEvapotranspiration(double t14, double fh, double deficit);
// The deficit factor from a vapour pressure ratio r = e / es: 1 for r < 0,
// 0 for r > 1, 1 - r otherwise.
double HaudeDeficitFromRatio(double r);

// ---------------------------------------------------------------------------
// Penman-Monteith of one vegetation layer and one part (day or night) of a
// step, in the form (Q W + K) / (Q + 1 + rs/ra) with Q = delta/gamma, W the
// radiation energy absorbed by the layer and K the aerodynamic term, both in
// mm (Monteith 1965; resistances after the land-use table).

struct penman_monteith_input {
  bool day = true;           // the daylight part, else the night part
  double t = 0;              // temperature of the part, degrees C
  double fraction = 1;       // share b of the step that the part covers
  double step_minutes = 60;  // length of the whole step
  bool top_layer = true;     // layer 1
  bool lowest_layer = true;  // no layer below: ground evaporation here
  bool open_water = false;   // lowest layer of a lake cell
  // Layer parameters (open water: the caller sets vcf = lai = rsc = 0 and
  // z0 to the open-water roughness length).
  double vcf = 1;   // vegetation coverage 0..1
  double lai = 0;   // leaf area index
  double rsc = 0;   // surface canopy resistance, s/m
  double z0 = 0.1;  // roughness length, m
  double ri = 0;    // surface interception resistance, s/m
  double rse = 0;   // surface evaporation resistance of the ground, s/m
  double k_extinct = 0.3;  // radiation extinction per unit leaf area
  double lai_scale = 10;   // growth of ra per unit leaf area above, s/m
  double lai_above = 0;    // sum of the leaf area indices of the layers above
  double wind = 0;         // m/s
  // Vapour pressure: the given value (hPa) when vapour_given, else
  // relative_humidity x es(t).
  bool vapour_given = false;
  double vapour_pressure = 0;
  double relative_humidity = 0;
  // Air pressure: the given value (hPa) when pressure_given, else the
  // barometric value at elevation (m).
  bool pressure_given = false;
  double pressure = 1013;
  double elevation = 0;
  // Radiation of the top layer: with net_radiation_given the net radiation
  // of this part (Wh/m^2), else the long-wave balance from the relative
  // sunshine and the net short-wave radiation of the step (Wh/m^2).
  bool net_radiation_given = false;
  double net_radiation = 0;
  double diffuse_fraction = 0.2;  // a0
  double relative_sunshine = 0;
  double net_shortwave = 0;
};

// Carried from layer to layer of one cell in one step; starts at 0.
struct penman_monteith_state {
  double ra_top = 0;           // aerodynamic resistance of layer 1, s/m
  double remaining_day = 0;    // radiation (mm) of the day part left for the layers below
  double remaining_night = 0;  // the same for the night part
};

struct penman_monteith_result {
  double transpiration = 0;  // mm per part
  double interception = 0;   // potential evaporation of intercepted water, mm
  double ground = 0;         // potential evaporation of the ground (lowest layer), mm
  // Intermediate values, for checks against published worked examples.
  double q = 0;    // delta / gamma
  double ra = 0;   // s/m
  double rs = 0;   // s/m
  double k = 0;    // aerodynamic term, mm
  double w = 0;    // radiation energy of the layer, mm
};

penman_monteith_result PenmanMonteithLayer(const penman_monteith_input& in,
                                           penman_monteith_state& state);

}  // namespace tavro
