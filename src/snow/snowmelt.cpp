// Snow melt schemes (see snowmelt.h).
#include "snow/snowmelt.h"

#include <algorithm>
#include <cmath>

#include "snow/snowmod_grids.h"

namespace tavro {

namespace {

double CellOr(grid g, int r, int c, double fallback) { return g ? g[r][c] : fallback; }

// The cell's surface temperature value of a pack (K): the measured one when
// the grid exists (°C below 100, else K), else the pack's own; never above
// the melting point, as a snow surface cannot be warmer.
double SurfaceTemperatureOf(const snow_cell_context& context, int r, int c, double pack_surface) {
  double x = pack_surface;
  if (context.grids.measured_surface_temperature) {
    const double v = context.grids.measured_surface_temperature[r][c];
    x = v < 100 ? v + kMeltingPointK : v;
  }
  return std::min(x, kMeltingPointK);
}

// Energy balance with melt (air above the melt threshold, snow on the
// ground). The energy a positive balance brings warms the pack, whose heat
// capacity is that of its ice and its liquid water together; the warmth
// above the melting point melts snow (or, in air whose ice-bulb temperature
// is at or below 0 °C, sublimates it).
double EnergyBalanceMelt(const snow_cell_context& context, int r, int c, double t, double w,
                         double& S, double& L, double& Tot, double& Tp, double& Ts, double& Ev,
                         double tp0, double surface) {
  const double dt = context.step_minutes;
  const snow_energy_terms terms = SnowEnergyTermsOf(context, r, c, t);
  const double x = context.grids.measured_surface_temperature ? surface : kMeltingPointK;
  const double q = SnowEnergyBalance(terms, x, true);
  const double latent0 = SnowLatentHeat(terms, kMeltingPointK);
  double e = latent0 * 60 * dt * w / kLatentHeatSublimation;  // mm, negative: sublimation

  const double heat_capacity =
      kHeatCapacityIce * S + kHeatCapacityWater * std::max(L, 0.0);  // J/(m² K)
  if (q > 0) tp0 += q * 60 * dt * w / heat_capacity;

  const double tw = IceBulbTemperature(t, terms.vapour_pressure,
                                       CellOr(context.grids.elevation, r, c, 0));
  double melt = 0;
  if (tp0 > kMeltingPointK) {
    const double energy = (tp0 - kMeltingPointK) * heat_capacity;  // J/m², already weighted
    if (tw > 0) {
      melt = energy / kLatentHeatFusion;
    } else {
      e -= energy / kLatentHeatSublimation;
    }
    tp0 = kMeltingPointK;
  }

  if (e < 0) {
    S += e;
    if (S < 0) {
      L += S;
      S = 0;
    }
    if (L < 0) {
      e -= L;
      L = 0;
    }
    Tot = S + L;
    Ev = -e;
  }

  Ts = x;
  Tp = tp0;
  if (Tot <= 0) {
    Tp = context.nodata;
    Ts = context.nodata;
  }
  return melt;
}

// Energy balance without melt: the surface temperature at which the balance
// closes is searched (steps of 10 K, then secant-like steps), the pack
// temperature relaxes toward it, the latent heat sublimates or condenses,
// and a negative balance refreezes liquid water.
void EnergyBalanceCold(const snow_cell_context& context, int r, int c, double t, double w,
                       double& S, double& L, double& Tot, double& Tp, double& Ts, double& Ev,
                       double tp0, double surface) {
  const double nodata = context.nodata;
  if (S <= 0) {
    Ts = nodata;
    Tp = nodata;
    return;
  }
  const double dt = context.step_minutes;
  const snow_energy_terms terms = SnowEnergyTermsOf(context, r, c, t);
  const bool measured = context.grids.measured_surface_temperature != nullptr;

  double x;
  if (L > 0 || terms.tk > kMeltingPointK + 2) {
    x = kMeltingPointK;
  } else if (measured) {
    x = surface;
  } else {
    x = terms.tk - 2;
  }

  double h = -10;
  bool halving = false;
  double q_prev = 0;
  double q = 0;
  double latent = 0;
  for (int evaluation = 1;; ++evaluation) {
    latent = SnowLatentHeat(terms, x);
    q = SnowEnergyBalance(terms, x, false);
    if (std::fabs(q) <= 0.25 || evaluation >= 151 || L > 0) break;
    const bool same_sign = (q >= 0 && q_prev > 0) || (q < 0 && q_prev <= 0);
    if (same_sign) {
      if (halving) h *= 0.5;
    } else if (evaluation == 1) {
      h = -h;
    } else {
      const double ratio = q / (q - q_prev);
      h = std::fabs(ratio) < 1 ? -std::fabs(ratio) * h : -0.5 * h;
      halving = true;
    }
    x += h;
    if (measured) break;
    q_prev = q;
  }
  if (!measured) {
    if (terms.tk - x > 13) {
      x = terms.tk - 13;
      latent = SnowLatentHeat(terms, x);
    }
    if (x > kMeltingPointK) {
      x = kMeltingPointK;
      latent = SnowLatentHeat(terms, kMeltingPointK);
    }
  }

  double tp1 = tp0 + 0.3 * (x - tp0) * (2 * 0.3 * 1000 * 60 * dt * w) /
                         (kHeatCapacityIce * Tot * Tot);
  tp1 = tp0 < x ? std::min(x, tp1) : std::max(x, tp1);
  tp1 = std::min(tp1, kMeltingPointK);

  double ev = latent * 60 * dt * w / kLatentHeatSublimation;
  S -= ev;
  bool refreeze = true;
  if (S < 0) {
    L += S;
    S = 0;
    if (L < 0) {
      ev += L;
      L = 0;
      refreeze = false;
    }
  }

  if (refreeze) {
    const double frozen = -q * 60 * dt * w / kLatentHeatFusion;  // mm the cold can freeze
    if (frozen > 0 && L > 0) {
      if (L >= frozen) {
        L -= frozen;
        S += frozen;
      } else {
        const double liquid_before = L;
        S += L;
        L = 0;
        // The cold not used for freezing cools the pack.
        tp1 -= (frozen - liquid_before) * kLatentHeatFusion / (S * kHeatCapacityIce);
        if (tp1 < x - 3) {
          tp1 = x - 3;
        } else {
          tp1 = std::min(tp1, kMeltingPointK);
        }
      }
    }
  }

  Tot = S + L;
  Ev = ev;
  Ts = x;
  Tp = tp1;
  if (Tot <= 0) {
    Tp = nodata;
    Ts = nodata;
  }
}

}  // namespace

bool IsDepositionIndexSnowMethod(int method) {
  return method == 7 || method == 9 || method == 10 || method == 11 || method == 13 ||
         method == 14;
}

double SnowFractionOf(double t, double T0R, double transzone) {
  if (t <= T0R - transzone) return 1;
  if (t > T0R + transzone) return 0;
  return (T0R + transzone - t) / (2 * transzone);
}

double SaturationVapourPressureWater(double x) {
  return 6.1078 * std::exp(17.08085 * x / (x + 234.175));
}

double SaturationVapourPressureIce(double x) {
  return 6.1071 * std::exp(22.4429 * x / (x + 172.44));
}

double IceVapourPressure(double x) { return 6.1078 * std::exp(21.874 * x / (x + 265.5)); }

double IceBulbTemperature(double t, double e, double z) {
  const double p = 1013.25 * std::pow(1 - 0.0065 * z / 288.15, 5.255);  // hPa
  double first;
  if (e > 0) {
    const double x = 0.622 * e / (p - e);
    const double k = std::log(p * x / ((x + 0.622) * 6.112));
    first = 272.62 * k / (22.46 - k);
  } else {
    // Bone-dry air: the limit of the expression above for e -> 0.
    first = -272.62;
  }
  double tw = (first + 2 * t) / 3;
  double h = (t + tw) / 2;
  for (int pass = 0; pass < 15; ++pass) {
    const double psi = 6.1115 * std::exp(22.46 * tw / (272.62 + tw)) -
                       0.00066 * (t - tw) * p * (1 + 0.00115 * tw);
    h = psi > e ? -h : std::fabs(h) / 2;
    tw += h;
    if (std::fabs(h) <= 0.025) break;
  }
  return tw;
}

double SnowLatentHeat(const snow_energy_terms& terms, double x) {
  // At the melting point this is 6.1071 hPa exactly.
  const double es = SaturationVapourPressureIce(x - kMeltingPointK);
  return 32.82 * terms.wind_function * (terms.vapour_pressure - es);
}

double SnowEnergyBalance(const snow_energy_terms& terms, double x, bool latent_at_melting_point) {
  const double longwave_out = -kStefanBoltzmann * terms.lw_out_factor * x * x * x * x;
  const double sensible = 18.85 * terms.wind_function * (terms.tk - x);
  const double latent = SnowLatentHeat(terms, latent_at_melting_point ? kMeltingPointK : x);
  // The final 1 W/m² is a constant heat flux from the ground.
  return terms.shortwave + terms.longwave_in + longwave_out + sensible + latent +
         terms.precipitation_heat + 1;
}

snow_energy_terms SnowEnergyTermsOf(const snow_cell_context& context, int r, int c, double t) {
  const snow_cell_grids& g = context.grids;
  snow_energy_terms terms;
  terms.tk = t + kMeltingPointK;
  const double saturation = terms.tk > kMeltingPointK ? SaturationVapourPressureWater(t)
                                                      : SaturationVapourPressureIce(t);
  terms.vapour_pressure = saturation * CellOr(g.air_humidity, r, c, 0);
  const double u = CellOr(g.wind_speed, r, c, 0);
  terms.wind_function = 0.098 * u + 0.18;

  const double n = CellOr(g.cloudiness, r, c, 0);
  double a;
  if (CellOr(g.water_input, r, c, 0) != 0) {
    a = 0.24;
  } else if (n <= 0.2) {
    a = 0.08;
  } else if (n < 0.6) {
    a = 0.17;
  } else {
    a = 0.2;
  }
  const double tk4 = terms.tk * terms.tk * terms.tk * terms.tk;
  terms.longwave_in = kStefanBoltzmann * context.LWINcorr * tk4 *
                      (0.61 + 0.05 * std::sqrt(terms.vapour_pressure)) * (1 + a * n * n);
  terms.lw_out_factor = context.LWOUTcorr;
  // The radiation grid holds the energy of the step (Wh/m²); 60 / dt makes
  // it a mean flux.
  terms.shortwave = (1 - CellOr(g.albedo, r, c, 0)) * CellOr(g.global_radiation, r, c, 0) * 60 /
                    context.step_minutes;
  terms.precipitation_heat = (kHeatCapacityWater * t * CellOr(g.rain_fraction, r, c, 0) +
                              kHeatCapacityIce * t * CellOr(g.snow_fraction, r, c, 0)) /
                             (60 * context.step_minutes);
  return terms;
}

double MeltSnowPack(const snow_cell_context& context, int r, int c, double t, double w, double& s,
                    double& S, double& L, double& Tot, double& Tp, double& Ts, double& Ev,
                    int glacier_part) {
  const snow_cell_grids& g = context.grids;
  const int method = context.method;
  const double spd = context.steps_per_day;

  // 1. Snow fraction; rain on ponded lake water stays liquid.
  if (context.lake_model && g.lake_codes && g.ponding && g.lake_codes[r][c] > 0 &&
      g.ponding[r][c] > 0) {
    s = 0;
  } else {
    s = SnowFractionOf(t, context.T0R, context.transzone);
  }

  // 2. Split of the water input; the on-glacier pack uses the split of the
  // normal pack's call of the same step.
  if (glacier_part == 0) {
    double& water = g.water_input[r][c];
    g.snow_fraction[r][c] = s * water;
    g.rain_fraction[r][c] = (1 - s) * water;
    if (IsDepositionIndexSnowMethod(method) && g.deposition_index) {
      const double d = g.deposition_index[r][c];
      water += d * g.snow_fraction[r][c];
      g.snow_fraction[r][c] *= 1 + d;
    }
  }

  // 3. Accumulation.
  S += g.snow_fraction[r][c] * w;
  L += g.rain_fraction[r][c] * w;
  Tot = S + L;

  // 4. Temperatures of the energy balance.
  const bool energy_balance = IsEnergyBalanceSnowMethod(method);
  double tp0 = Tp;
  double surface = 0;
  if (energy_balance) {
    const double tk = t + kMeltingPointK;
    if (Ts == context.nodata || Ts == 0) Ts = tk - 3;
    surface = SurfaceTemperatureOf(context, r, c, Ts);
    if (tp0 == context.nodata || tp0 == 0) tp0 = std::min(tk, kMeltingPointK);
  }

  // 5. Melt.
  if (t > context.T0) {
    if (S <= 0) {
      if (g.surface_temperature) Ts = context.nodata;
      if (g.pack_temperature) Tp = context.nodata;
      return 0;
    }
    double melt = 0;
    switch (method) {
      case 1:
      case 8:
      case 9:
      case 10:
        melt = context.C0 * (t - context.T0) / spd;
        break;
      case 2:
      case 12:
      case 13:
      case 14:
        melt = (context.C1 + context.C2 * CellOr(g.wind_speed, r, c, 0)) * (t - context.T0) / spd;
        break;
      case 3:
      case 4: {
        const double water = g.water_input[r][c];
        if (water > 2.4 / spd) {
          // Rain on snow: advected heat of the rain, sensible and latent
          // heat of the moist air (terms in T itself, not T - T0).
          const double wind_factor = context.C1 + context.C2 * CellOr(g.wind_speed, r, c, 0);
          const double er =
              method == 3 ? IceVapourPressure(t) : CellOr(g.vapor_pressure, r, c, 0);
          melt = 0.6 * t / spd + wind_factor * t / spd + (er - 6.11) * wind_factor / (0.662 * spd) +
                 0.006 * water * t;
        } else {
          const double factor =
              g.radiation_correction ? 0.5 * (1 + g.radiation_correction[r][c]) : 1.0;
          melt = (t - context.T0) * context.RMF * factor / spd;
        }
        break;
      }
      case 5:
      case 6:
      case 7:
      case 11:
        // Already the share of this call: the weight is in the energy.
        return EnergyBalanceMelt(context, r, c, t, w, S, L, Tot, Tp, Ts, Ev, tp0, surface);
      default:
        return 0;
    }
    return melt * w;
  }

  if (method == 3 || method == 4) {
    // Refreezing of liquid water in the pack.
    const double frozen =
        std::fabs(context.CRFR * context.RMF * (t - context.T0) / spd) * w;
    if (L >= frozen) {
      L -= frozen;
      S += frozen;
    } else {
      S += L;
      L = 0;
    }
  } else if (energy_balance) {
    EnergyBalanceCold(context, r, c, t, w, S, L, Tot, Tp, Ts, Ev, tp0, surface);
  }
  return 0;
}

}  // namespace tavro
