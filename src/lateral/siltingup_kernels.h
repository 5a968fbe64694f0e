// Silting-up kernels: the crusting of a tilled soil surface for one cell and
// one step, as plain values in and out.
//
// After tillage the surface infiltrates at I_0; rain on the bare soil seals
// it, and the capacity decays exponentially with the cumulative kinetic
// energy EKIN of that rain toward I_inf:
//   V = (I_inf + (I_0 - I_inf) exp(-C_v EKIN)) dt / 60        [mm per step]
// with I_0 = A, I_inf = B d^C (100 sand)^D, C_v = E (100 sand)^F d^G TSBB^H
// (intensities in mm/h, d the mean particle diameter, TSBB days since
// tillage) and the kinetic energy per mm of rain
//   W = 11.89 + 8.73 log10(I) for 0.05 < I < 76.2 mm/h, 28.33 above
// (Wischmeier and Smith 1978, in SI units of J m-2 mm-1).
#pragma once

namespace tavro {

// The eight parameters of the capacity, with their defaults.
struct silting_parameters {
  double A = 65;     // I_0, mm/h
  double B = 12.2;   // I_inf
  double C = 0.52;
  double D = -0.64;
  double E = 0.013;  // C_v
  double F = -1.03;
  double G = 0.7;
  double H = -0.19;
};

// Intensities at and below which rain counts as none, and above which its
// energy per mm no longer grows (mm/h).
inline constexpr double kNoRainIntensity = 0.05;
inline constexpr double kMaxEnergyIntensity = 76.2;

// Mean particle diameter of a soil from its "GrainSizeDist" fractions in
// the order sand, silt, clay and four stone classes.
double MeanParticleDiameter(const double fractions[7]);

// Kinetic energy of the rain per mm at intensity I (mm/h); 0 for no rain.
double KineticEnergyPerMm(double intensity);

// Days since the last tillage for day of year doy, from the tillage days
// days[1..count] with days[0] = days[count] - 366 (-9999: none, then 0).
// Tillage on this very day gives 0.3.
double TimeSinceTillage(int doy, int count, const int* days);

// X (I_0), Y (I_inf) and Z (C_v) of methods 1 and 2; Z is 0 without
// tillage (TSBB <= 0).
struct capacity_parameters {
  double X = 0;
  double Y = 0;
  double Z = 0;
};
capacity_parameters CapacityParameters(const silting_parameters& p, double diameter, double sand,
                                       double tsbb);

// Kinetic energy after the step: the step's rain energy on the bare part
// e = I W (1 - cover) dt / 60 is added to ekin while the rain pause stays
// shorter than the minimum, else it restarts the sum; 0 without tillage.
double UpdateKineticEnergy(double ekin, double intensity, double energy_per_mm, double cover,
                           double step_minutes, double tsbb, double rain_pause,
                           double min_rain_pause);

// V of methods 1 and 2, mm per step.
double InfiltrationCapacity(const capacity_parameters& x, double ekin, double step_minutes);

// The water reaching the surface, T = P + S, split into what goes on to
// the soil and the direct runoff QDSU = T - min(T, V); without tillage all
// of T goes on. The surface storage keeps T. A capacity below 0 or NaN
// counts as 0.
struct surface_split {
  double to_soil = 0;
  double surface_storage = 0;
  double direct_runoff = 0;
};
surface_split SplitSurfaceWater(double input, double storage, double capacity, bool tilled);

}  // namespace tavro
