// Melt schemes of one snow pack: snow fraction, vapour pressures, the index
// methods, rain on snow, refreezing, deposition index and the energy balance
// with and without melt, against hand calculations and a surface energy
// balance recomputed here from its physical terms.
#include "snow/snowmelt.h"

#include <gtest/gtest.h>

#include <cmath>

#include "snow/snowcell_fixture.h"

namespace tavro {
namespace {

using testing_snow::one_snow_cell;

double& At(grid g) { return one_snow_cell::At(g); }

// Calls the melt scheme on the fixture's normal pack with weight w.
double Melt(one_snow_cell& cell, double t, double w = 1) {
  const snow_cell_grids& g = cell.context.grids;
  double s = 0;
  double ev = 0;
  return MeltSnowPack(cell.context, 1, 1, t, w, s, At(g.solid), At(g.liquid), At(g.total),
                      At(g.pack_temperature), At(g.surface_temperature), ev, 0);
}

TEST(SnowFraction, LinearInTheTransitionZoneAndAStepWithoutOne) {
  struct snow_case {
    double t, t0r, zone, expected;
  } cases[] = {
      {1, 1, 1, 0.5},  {0.5, 1, 1, 0.75}, {2, 1, 1, 0},      {0, 1, 1, 1},
      {-3, 1, 1, 1},   {1.999, 1, 1, 0.0005}, {1, 1, 0, 1}, {1.0001, 1, 0, 0},
  };
  for (const auto& k : cases) {
    EXPECT_NEAR(SnowFractionOf(k.t, k.t0r, k.zone), k.expected, 1e-12) << "T " << k.t;
  }
}

TEST(SnowVapourPressure, PublishedValuesAtTheMeltingPointAndBelow) {
  EXPECT_NEAR(IceVapourPressure(-5), 4.0137, 5e-5);
  EXPECT_DOUBLE_EQ(SaturationVapourPressureIce(0), 6.1071);
  EXPECT_DOUBLE_EQ(SaturationVapourPressureWater(0), 6.1078);
  // Over water at 20 °C the Magnus forms give about 23.4 hPa.
  EXPECT_NEAR(SaturationVapourPressureWater(20), 23.37, 0.05);
}

TEST(IndexMelt, DegreeDayAndTemperatureWindMethods) {
  one_snow_cell cell(1, 60);
  cell.context.C0 = 24;
  At(cell.context.grids.solid) = 100;
  EXPECT_DOUBLE_EQ(Melt(cell, 5), 5.0);         // 24 mm/(°C d) x 5 °C / 24 steps
  EXPECT_DOUBLE_EQ(Melt(cell, 5, 0.25), 1.25);  // a quarter of the step

  one_snow_cell wind(2, 60);
  wind.context.C1 = 2;
  wind.context.C2 = 0.5;
  wind.context.T0 = 1;
  At(wind.context.grids.wind_speed) = 4;
  At(wind.context.grids.solid) = 10;
  EXPECT_DOUBLE_EQ(Melt(wind, 7), (2 + 0.5 * 4) * 6 / 24.0);
  EXPECT_DOUBLE_EQ(Melt(wind, 1), 0.0);  // at the threshold nothing melts

  // Without snow nothing melts, however warm.
  one_snow_cell bare(1, 60);
  bare.context.C0 = 24;
  EXPECT_DOUBLE_EQ(Melt(bare, 15), 0.0);
}

TEST(IndexMelt, RainOnSnowAboveTwoPointFourMillimetresPerDay) {
  // C1 2, C2 0.5, wind 2 m/s, T 3 °C, hourly, RMF 2, radiation correction 0.4.
  auto run = [](double water) {
    one_snow_cell cell(3, 60);
    cell.context.C1 = 2;
    cell.context.C2 = 0.5;
    cell.context.RMF = 2;
    cell.context.T0R = -10;  // all of it rain
    cell.context.grids.radiation_correction = cell.Make(0.4);
    At(cell.context.grids.wind_speed) = 2;
    At(cell.context.grids.water_input) = water;
    At(cell.context.grids.solid) = 50;
    return Melt(cell, 3);
  };
  // Radiation index: 3 °C x 2 x 0.5 (1 + 0.4) / 24.
  EXPECT_NEAR(run(0.09), 0.175, 1e-12);
  // Rain on snow (0.1 mm per hour = 2.4 mm per day): 0.6 T/24 + 3 T/24 +
  // (e_ice(3) - 6.11) 3 / (0.662 x 24) + 0.006 W T with e_ice(3) = 7.79879 hPa.
  EXPECT_NEAR(run(0.5), 0.7778807, 1e-6);
  EXPECT_NEAR(run(0.11), 0.7778807 - 0.006 * 0.39 * 3, 1e-6);
}

TEST(IndexMelt, RefreezingOfMethodsThreeAndFourNeverNegative) {
  struct refreeze_case {
    double liquid, solid_after, liquid_after;
  } cases[] = {
      {2, 10.5, 1.5},  // R = |0.25 x 2 x (-6 - 0) / 6| = 0.5 mm refreezes
      {0.3, 10.3, 0},  // less water than the cold could freeze
  };
  for (int method : {3, 4}) {
    for (const auto& k : cases) {
      one_snow_cell cell(method, 240);
      cell.context.CRFR = 0.25;
      cell.context.RMF = 2;
      At(cell.context.grids.solid) = 10;
      At(cell.context.grids.liquid) = k.liquid;
      EXPECT_DOUBLE_EQ(Melt(cell, -6), 0.0);
      EXPECT_NEAR(At(cell.context.grids.solid), k.solid_after, 1e-12);
      EXPECT_NEAR(At(cell.context.grids.liquid), k.liquid_after, 1e-12);
    }
  }
}

TEST(Accumulation, DepositionIndexRaisesSnowfallAndWaterInput) {
  struct deposition_case {
    int method;
    double d, water_after, snow;
  } cases[] = {
      {9, 0.5, 6, 6}, {9, -0.5, 2, 2}, {9, 0, 4, 4},
      {1, 0.5, 4, 4},  // not a deposition-index method
  };
  for (const auto& k : cases) {
    one_snow_cell cell(k.method, 60);
    At(cell.context.grids.deposition_index) = k.d;
    At(cell.context.grids.water_input) = 4;
    Melt(cell, -3);
    EXPECT_DOUBLE_EQ(At(cell.context.grids.water_input), k.water_after) << k.method << " " << k.d;
    EXPECT_DOUBLE_EQ(At(cell.context.grids.snow_fraction), k.snow);
    EXPECT_DOUBLE_EQ(At(cell.context.grids.solid), k.snow);
  }
  // Rain on a lake with ponded water never turns to snow.
  one_snow_cell lake(1, 60);
  lake.context.lake_model = true;
  lake.context.grids.lake_codes = lake.Make(3);
  lake.context.grids.ponding = lake.Make(10);
  At(lake.context.grids.water_input) = 4;
  Melt(lake, -10);
  EXPECT_DOUBLE_EQ(At(lake.context.grids.rain_fraction), 4.0);
  EXPECT_DOUBLE_EQ(At(lake.context.grids.solid), 0.0);
}

// The surface energy balance of the snow, written out here from its terms
// (W/m²): net short-wave, long-wave in and out, sensible, latent, heat of
// the precipitation and 1 W/m² from the ground.
struct balance_inputs {
  double t = 5, humidity = 0.9, wind = 2, cloud = 0.5, albedo = 0.7, radiation = 0;
  double water = 0, snow = 0, rain = 0, dt = 60;
};

double VapourPressureOfAir(const balance_inputs& in) {
  const double t = in.t;
  const double es = t > 0 ? 6.1078 * std::exp(17.08085 * t / (t + 234.175))
                          : 6.1071 * std::exp(22.4429 * t / (t + 172.44));
  return es * in.humidity;
}

double IndependentBalance(const balance_inputs& in, double x, bool latent_at_zero) {
  const double tk = in.t + 273.16;
  const double e = VapourPressureOfAir(in);
  const double fu = 0.098 * in.wind + 0.18;
  const double a = in.water != 0 ? 0.24 : in.cloud <= 0.2 ? 0.08 : in.cloud < 0.6 ? 0.17 : 0.2;
  const double lin = 5.67e-8 * std::pow(tk, 4) * (0.61 + 0.05 * std::sqrt(e)) *
                     (1 + a * in.cloud * in.cloud);
  const double lout = -5.67e-8 * std::pow(x, 4);
  const double sw = (1 - in.albedo) * in.radiation * 60 / in.dt;
  const double hs = 18.85 * fu * (tk - x);
  const double xs = latent_at_zero ? 0 : x - 273.16;
  const double hl = 32.82 * fu * (e - 6.1071 * std::exp(22.4429 * xs / (xs + 172.44)));
  const double hp = (4180 * in.t * in.rain + 2100 * in.t * in.snow) / (60 * in.dt);
  return sw + lin + lout + hs + hl + hp + 1;
}

void Apply(one_snow_cell& cell, const balance_inputs& in) {
  const snow_cell_grids& g = cell.context.grids;
  At(g.air_humidity) = in.humidity;
  At(g.wind_speed) = in.wind;
  At(g.cloudiness) = in.cloud;
  At(g.albedo) = in.albedo;
  At(g.global_radiation) = in.radiation;
  At(g.water_input) = in.water;
  At(g.elevation) = 0;
}

TEST(EnergyBalanceMelt, MeltIsTheBalanceAtTheMeltingPointOverTheLatentHeat) {
  // A cold-content-free pack at 273.16 K in moist warm air (ice-bulb above
  // 0 °C): everything the surface gains in the hour melts snow, and
  // 1 MJ/m² melts 1e6 / 337500 = 2.9630 mm.
  for (double radiation : {0.0, 150.0, 400.0}) {
    one_snow_cell cell(5, 60);
    balance_inputs in;
    in.radiation = radiation;
    Apply(cell, in);
    At(cell.context.grids.solid) = 100;
    At(cell.context.grids.pack_temperature) = 273.16;
    const double q = IndependentBalance(in, 273.16, true);
    ASSERT_GT(q, 0) << radiation;
    EXPECT_NEAR(Melt(cell, in.t), q * 3600 / 337500, 1e-9 * q) << radiation;
    EXPECT_DOUBLE_EQ(At(cell.context.grids.pack_temperature), 273.16);
  }
  EXPECT_NEAR(1e6 / kLatentHeatFusion, 2.9630, 5e-5);
}

TEST(EnergyBalanceMelt, LiquidWaterWarmsWithThePacksWholeHeatCapacity) {
  // S 100 mm, L 2 mm, Q 100 W/m² for one hour: 360 kJ/m² warm 100 kg of ice
  // and 2 kg of water by 360000 / (210000 + 8360) K, and that warmth melts
  // 360000 / 337500 = 1.0667 mm.
  one_snow_cell cell(5, 60);
  balance_inputs in;
  Apply(cell, in);
  const double without_sun = IndependentBalance(in, 273.16, true);
  in.radiation = (100 - without_sun) / (1 - in.albedo);  // makes Q exactly 100 W/m²
  Apply(cell, in);
  ASSERT_NEAR(IndependentBalance(in, 273.16, true), 100, 1e-9);
  At(cell.context.grids.solid) = 100;
  At(cell.context.grids.liquid) = 2;
  At(cell.context.grids.pack_temperature) = 273.16;
  EXPECT_NEAR(Melt(cell, in.t), 1.0666667, 1e-6);
}

TEST(EnergyBalanceMelt, EachShareOfALongStepMeltsItsShareOfTheEnergy) {
  // A daily step split 0.3 / 0.7: each call melts its own share of the
  // day's energy, not the share squared.
  for (double w : {0.3, 0.7}) {
    one_snow_cell cell(6, 1440);
    balance_inputs in;
    in.dt = 1440;
    in.radiation = 2000;
    Apply(cell, in);
    At(cell.context.grids.solid) = 500;
    At(cell.context.grids.pack_temperature) = 273.16;
    const double q = IndependentBalance(in, 273.16, true);
    EXPECT_NEAR(Melt(cell, in.t, w), q * 86400 * w / 337500, 1e-9 * q) << w;
  }
}

TEST(EnergyBalanceMelt, DryColdAirSublimatesInsteadOfMelting) {
  // Warm but very dry air at 3,000 m: the ice-bulb temperature is below
  // 0 °C, so the pack's surplus energy sublimates snow.
  one_snow_cell cell(5, 60);
  balance_inputs in;
  in.t = 1;
  in.humidity = 0.1;
  in.radiation = 900;
  Apply(cell, in);
  At(cell.context.grids.elevation) = 3000;
  At(cell.context.grids.solid) = 100;
  At(cell.context.grids.pack_temperature) = 273.16;
  ASSERT_LE(IceBulbTemperature(1, VapourPressureOfAir(in), 3000), 0);
  ASSERT_GT(IndependentBalance(in, 273.16, true), 0);
  double s = 0;
  double ev = 0;
  const snow_cell_grids& g = cell.context.grids;
  const double melt = MeltSnowPack(cell.context, 1, 1, in.t, 1, s, At(g.solid), At(g.liquid),
                                   At(g.total), At(g.pack_temperature),
                                   At(g.surface_temperature), ev, 0);
  EXPECT_DOUBLE_EQ(melt, 0.0);
  const double q = IndependentBalance(in, 273.16, true);
  const double fu = 0.098 * in.wind + 0.18;
  const double latent = 32.82 * fu * (VapourPressureOfAir(in) - 6.1071) * 3600 / 2835500;
  EXPECT_NEAR(ev, -(latent - q * 3600 / 2835500), 1e-9);
  EXPECT_NEAR(At(g.solid), 100 - ev, 1e-9);
}

TEST(EnergyBalanceCold, SurfaceTemperatureClosesTheBalance) {
  // Without melt the surface temperature is searched until the balance is
  // within 0.25 W/m², unless a cap holds it (13 K below the air, or the
  // melting point).
  struct cold_case {
    double t, humidity, wind, cloud, radiation;
  } cases[] = {
      {-5, 0.8, 2, 0.5, 0}, {-15, 0.6, 5, 0.1, 0}, {-2, 0.9, 1, 0.9, 200},
      {-8, 0.7, 0.5, 0.3, 50}, {-25, 0.5, 8, 0, 0},
  };
  for (const auto& k : cases) {
    one_snow_cell cell(5, 60);
    balance_inputs in;
    in.t = k.t;
    in.humidity = k.humidity;
    in.wind = k.wind;
    in.cloud = k.cloud;
    in.radiation = k.radiation;
    Apply(cell, in);
    At(cell.context.grids.solid) = 80;
    At(cell.context.grids.pack_temperature) = 265;
    Melt(cell, k.t);
    const double x = At(cell.context.grids.surface_temperature);
    const bool capped = std::fabs(x - (k.t + 273.16 - 13)) < 1e-12 || x == 273.16;
    if (!capped) {
      EXPECT_LE(std::fabs(IndependentBalance(in, x, false)), 0.25) << k.t;
    }
    EXPECT_LE(x, 273.16);
    const double tp = At(cell.context.grids.pack_temperature);
    EXPECT_LE(tp, 273.16);
    // The pack relaxes toward the surface without passing it.
    EXPECT_TRUE((tp >= 265 && tp <= std::max(x, 265.0)) || (tp <= 265 && tp >= std::min(x, 265.0)))
        << tp << " " << x;
  }
}

TEST(EnergyBalanceCold, LatentTermBecomesEvaporationWithItsOwnSign) {
  // Without melt the step's latent heat term, converted to mm, is the snow
  // evaporation Ev, taken from the pack with its sign: it has the sign of
  // e - e_s at the surface. Liquid water pins the surface at 273.16 K
  // without iteration.
  struct latent_case {
    double t, humidity, liquid;
  } cases[] = {{-10, 1.0, 0}, {-1, 0.3, 1}, {-4, 0.5, 0}};
  for (const auto& k : cases) {
    one_snow_cell cell(11, 60);
    balance_inputs in;
    in.t = k.t;
    in.humidity = k.humidity;
    in.wind = 4;
    Apply(cell, in);
    At(cell.context.grids.solid) = 40;
    At(cell.context.grids.liquid) = k.liquid;
    double s = 0;
    double ev = 0;
    const snow_cell_grids& g = cell.context.grids;
    const double before = At(g.solid) + At(g.liquid);
    MeltSnowPack(cell.context, 1, 1, in.t, 1, s, At(g.solid), At(g.liquid), At(g.total),
                 At(g.pack_temperature), At(g.surface_temperature), ev, 0);
    const double x = At(g.surface_temperature);
    const double xs = x - 273.16;
    const double gradient =
        VapourPressureOfAir(in) - 6.1071 * std::exp(22.4429 * xs / (xs + 172.44));
    EXPECT_NEAR(ev, 32.82 * (0.098 * 4 + 0.18) * gradient * 3600 / 2835500, 1e-6) << k.t;
    EXPECT_NEAR(At(g.solid) + At(g.liquid), before - ev, 1e-12);
    if (k.liquid > 0) {
      EXPECT_DOUBLE_EQ(x, 273.16);
    }
  }
}

TEST(EnergyBalanceCold, MeasuredSurfaceTemperatureAllowsOneStepOfTenKelvin) {
  // A measured surface of -6 °C starts the search; one evaluation decides
  // the direction of a single 10 K step, and no cap applies.
  for (double radiation : {0.0, 600.0}) {
    one_snow_cell cell(6, 60);
    balance_inputs in;
    in.t = -3;
    in.radiation = radiation;
    Apply(cell, in);
    cell.context.grids.measured_surface_temperature = cell.Make(-6);
    At(cell.context.grids.solid) = 30;
    Melt(cell, in.t);
    const double q = IndependentBalance(in, 267.16, false);
    ASSERT_GT(std::fabs(q), 0.25);
    EXPECT_NEAR(At(cell.context.grids.surface_temperature), 267.16 + (q >= 0 ? 10 : -10), 1e-9)
        << radiation;
  }
}

TEST(EnergyBalanceCold, EmptyPackForgetsItsTemperatures) {
  one_snow_cell cell(7, 60);
  At(cell.context.grids.pack_temperature) = 260;
  At(cell.context.grids.surface_temperature) = 258;
  EXPECT_DOUBLE_EQ(Melt(cell, -4), 0.0);
  EXPECT_DOUBLE_EQ(At(cell.context.grids.pack_temperature), -9999);
  EXPECT_DOUBLE_EQ(At(cell.context.grids.surface_temperature), -9999);
}

}  // namespace
}  // namespace tavro
