// Silting-up kernels (see siltingup_kernels.h).
#include "lateral/siltingup_kernels.h"

#include <algorithm>
#include <cmath>

namespace tavro {

double MeanParticleDiameter(const double f[7]) {
  // Logarithmic mean of the class diameters. The sand and silt coefficients
  // are not the stone classes' pattern (5.100370..., 2.100370...); they are
  // kept as the model has always used them.
  const double exponent = -1.0969100130080562 * f[2] + 2.1003620619491743 * f[1] +
                          5.100385157531412 * f[0] + 7.100370545117563 * f[3] +
                          8.100370545117563 * f[4] + 9.100370545117563 * f[5] +
                          10.100370545117563 * f[6];
  return std::pow(10.0, 0.5 * exponent);
}

double KineticEnergyPerMm(double intensity) {
  if (intensity >= kMaxEnergyIntensity) return 28.33;
  if (intensity > kNoRainIntensity) return 11.89 + 8.73 * std::log10(intensity);
  return 0;
}

double TimeSinceTillage(int doy, int count, const int* days) {
  if (count < 1 || days[0] < -9997) return 0;
  double tsbb = 0;
  if (doy >= days[count]) {
    tsbb = doy - days[count];
  } else {
    for (int j = 1; j <= count; ++j) {
      if (doy < days[j]) {
        tsbb = doy - days[j - 1];
        break;
      }
    }
  }
  return tsbb <= 0 ? 0.3 : tsbb;
}

capacity_parameters CapacityParameters(const silting_parameters& p, double diameter, double sand,
                                       double tsbb) {
  capacity_parameters x;
  x.X = p.A;
  x.Y = p.B * std::pow(diameter, p.C) * std::pow(100 * sand, p.D);
  x.Z = tsbb > 0 ? p.E * std::pow(100 * sand, p.F) * std::pow(diameter, p.G) * std::pow(tsbb, p.H)
                 : 0.0;
  return x;
}

double UpdateKineticEnergy(double ekin, double intensity, double energy_per_mm, double cover,
                           double step_minutes, double tsbb, double rain_pause,
                           double min_rain_pause) {
  if (tsbb <= 0) return 0;
  const double e = intensity * energy_per_mm * (1 - cover) * step_minutes / 60;
  return min_rain_pause > rain_pause ? ekin + e : e;
}

double InfiltrationCapacity(const capacity_parameters& x, double ekin, double step_minutes) {
  return (x.Y + (x.X - x.Y) * std::exp(-x.Z * ekin)) * step_minutes / 60;
}

surface_split SplitSurfaceWater(double input, double storage, double capacity, bool tilled) {
  const double t = input + storage;
  surface_split s;
  s.surface_storage = t;
  // A capacity below 0 (or not a number) from user statements would pull
  // water out of the soil: the surface then takes nothing in.
  const double v = capacity > 0 ? capacity : 0.0;
  s.direct_runoff = tilled ? t - std::min(t, v) : 0.0;
  s.to_soil = t - s.direct_runoff;
  return s;
}

}  // namespace tavro
