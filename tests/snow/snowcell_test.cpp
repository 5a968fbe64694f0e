// The cell step of the snow model on one cell without glacier: the degree-day
// oracles hourly and daily, drainage in cold steps, the split of long steps,
// albedo from the snow or the land use (and a land-use failure handed back),
// snow days and age, tracers, and the water balance of the pack over many
// steps for every snow method.
#include "snow/snowcell.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "snow/snowcell_fixture.h"
#include "tables/table_harness.h"

namespace tavro {
namespace {

using testing_snow::one_snow_cell;

double& At(grid g) { return one_snow_cell::At(g); }

TEST(SnowCell, DegreeDayOracleHourly) {
  // C0 24 mm/(°C d), T0 0, 5 °C for an hour: 5 mm melt from 100 mm; the
  // pack holds 2 % of its 95 mm solid as liquid (1.9 mm), 3.1 mm leave.
  one_snow_cell cell(1, 60);
  cell.context.C0 = 24;
  cell.context.CWH = 0.02;
  cell.context.T0R = -20;
  const snow_cell_grids& g = cell.context.grids;
  At(g.temperature) = 5;
  At(g.solid) = 100;
  At(g.total) = 100;
  const snow_cell_result result = ComputeSnowCell(cell.context, 1, 1);
  EXPECT_NEAR(At(g.solid), 95, 1e-12);
  EXPECT_NEAR(At(g.liquid), 1.9, 1e-12);
  EXPECT_NEAR(At(g.outflow), 3.1, 1e-12);
  EXPECT_NEAR(At(g.melt_outflow), 3.1, 1e-12);
  EXPECT_NEAR(At(g.total), 96.9, 1e-12);
  EXPECT_EQ(result.albedo_fault.code, 0);
  EXPECT_DOUBLE_EQ(result.evaporation, 0.0);
}

TEST(SnowCell, DegreeDayOracleDailyWithNightAndDay) {
  // A day at the equator: half night at -2 °C (no melt), half day at 6 °C:
  // 3 x 6 x 0.5 = 9 mm melt from 50 mm; 10 % of 41 mm stays liquid.
  one_snow_cell cell(1, 1440);
  cell.context.C0 = 3;
  cell.context.CWH = 0.1;
  cell.context.T0R = -20;
  cell.context.day_fraction = 0.5;
  cell.context.night_fraction = 0.5;
  const snow_cell_grids& g = cell.context.grids;
  At(g.temperature) = 6;
  At(g.temperature_night) = -2;
  At(g.solid) = 50;
  ComputeSnowCell(cell.context, 1, 1);
  EXPECT_NEAR(At(g.solid), 41, 1e-12);
  EXPECT_NEAR(At(g.liquid), 4.1, 1e-12);
  EXPECT_NEAR(At(g.outflow), 4.9, 1e-12);
}

TEST(SnowCell, SevenHundredTwentyMinutesIsOneCallAndMoreAreTwo) {
  struct split_case {
    double minutes, melt;
  } cases[] = {
      {720, 12 * 4 / 2.0},        // one call at the day temperature, weight 1
      {721, 12 * 4 * 0.5 * 721 / 1440.0},  // night at -4 °C melts nothing
  };
  for (const auto& k : cases) {
    one_snow_cell cell(1, k.minutes);
    cell.context.C0 = 12;
    cell.context.day_fraction = 0.5;
    cell.context.night_fraction = 0.5;
    const snow_cell_grids& g = cell.context.grids;
    At(g.temperature) = 4;
    At(g.temperature_night) = -4;
    At(g.solid) = 100;
    ComputeSnowCell(cell.context, 1, 1);
    EXPECT_NEAR(100 - At(g.solid), k.melt, 1e-12) << k.minutes;
  }
}

TEST(SnowCell, DepositionIndexRaisesTheStepsSnowfallOnce) {
  // Deposition index 0.5 on 4 mm: the pack receives what the fractions say,
  // and a long step's night and day shares do not raise the water twice.
  struct deposition_case {
    std::string name;
    double minutes, temperature, snow, rain;
  } cases[] = {
      {"hourly, all snow", 60, -5, 6, 0},
      {"hourly, half snow: 2 mm raised by half, 2 mm rain", 60, 0.5, 3, 2},
      {"daily, all snow in both shares", 1440, -5, 6, 0},
  };
  for (const auto& k : cases) {
    one_snow_cell cell(9, k.minutes);
    cell.context.T0R = 0.5;
    cell.context.transzone = 1;
    cell.context.T0 = 10;
    cell.context.CWH = 1;
    cell.context.day_fraction = 0.5;
    cell.context.night_fraction = 0.5;
    const snow_cell_grids& g = cell.context.grids;
    At(g.deposition_index) = 0.5;
    At(g.water_input) = 4;
    At(g.temperature) = k.temperature;
    At(g.temperature_night) = k.temperature;
    ComputeSnowCell(cell.context, 1, 1);
    EXPECT_NEAR(At(g.snow_fraction), k.snow, 1e-12) << k.name;
    EXPECT_NEAR(At(g.rain_fraction), k.rain, 1e-12) << k.name;
    EXPECT_NEAR(At(g.water_input), k.snow + k.rain, 1e-12) << k.name;
    EXPECT_NEAR(At(g.solid), k.snow, 1e-12) << k.name;
    EXPECT_NEAR(At(g.liquid), k.rain, 1e-12) << k.name;
  }
}

TEST(SnowCell, ColdStepDrainsExcessLiquidWithoutMelt) {
  one_snow_cell cell(1, 60);
  cell.context.C0 = 24;
  cell.context.CWH = 0.1;
  const snow_cell_grids& g = cell.context.grids;
  At(g.temperature) = -5;
  At(g.solid) = 10;
  At(g.liquid) = 3;
  ComputeSnowCell(cell.context, 1, 1);
  EXPECT_NEAR(At(g.outflow), 2, 1e-12);
  EXPECT_DOUBLE_EQ(At(g.melt_outflow), 0.0);
  EXPECT_NEAR(At(g.liquid), 1, 1e-12);
}

TEST(SnowCell, DaysAgeAndAlbedoOfTheCover) {
  struct cover_case {
    std::string name;
    double solid, water, temperature, age_before;
    double days, age_after;
    bool snow_albedo;
  } cases[] = {
      {"fresh snow on a cover", 20, 2, -3, 4, 1 / 24.0, 0, true},
      {"no input ages the cover", 20, 0, -3, 4, 1 / 24.0, 4 + 1 / 24.0, true},
      {"light snow does not renew it", 20, 1, -3, 4, 1 / 24.0, 4 + 1 / 24.0, true},
      {"rain does not renew it", 20, 2, 5, 4, 1 / 24.0, 4 + 1 / 24.0, true},
      {"2.5 mm before and 5 mm after are no cover", 2.5, 2.5, -3, 4, 0, 4 + 1 / 24.0, false},
  };
  for (const auto& k : cases) {
    one_snow_cell cell(1, 60);
    cell.context.T0R = 0;
    cell.context.transzone = 1;
    cell.context.T0 = 10;  // no melt
    cell.context.ALBsnow_min = 0.4;
    cell.context.ALBsnow_max = 0.9;
    const snow_cell_grids& g = cell.context.grids;
    At(g.temperature) = k.temperature;
    At(g.solid) = k.solid;
    At(g.water_input) = k.water;
    At(g.age) = k.age_before;
    At(g.albedo) = -1;  // no land-use table: a land-use albedo leaves it
    ComputeSnowCell(cell.context, 1, 1);
    EXPECT_NEAR(At(g.cover_days), k.days, 1e-15) << k.name;
    EXPECT_NEAR(At(g.age), k.age_after, 1e-12) << k.name;
    if (k.snow_albedo) {
      const double rate = k.temperature > 0 ? -0.05 : -0.12;
      EXPECT_NEAR(At(g.albedo), 0.4 + 0.5 * std::exp(rate * k.age_after), 1e-12) << k.name;
    } else {
      EXPECT_DOUBLE_EQ(At(g.albedo), -1) << k.name;
    }
  }
}

// A meadow whose albedo is 0.2 on its first fixpoint day (day 100).
const char* const kMeadow =
    "7 meadow method = VariableDayCount {\n"
    "  RootDist = 1; TReduWet = 0.95; HReduDry = 3.45;\n"
    "  StartVegetationPeriodForBalance = 1; StopVegetationPeriodForBalance = 2;\n"
    "  JulDays = 100 300; Albedo = 0.2 0.25; rsc = 1 3; LAI = 1 3; Z0 = 0.1 0.1;\n"
    "  VCF = 0.5 0.5; RootDepth = 1 3; AltDep = 0 0;\n"
    "  n-factor = 0.5 0.9; SR_ResidCovrg = 0.3 0.1;\n}\n";

TEST(SnowCell, LandUseAlbedoWithoutSnowAndItsFailureHandedBack) {
  test::table_harness h(test::Tables("1\n" + std::string(kMeadow)));
  ASSERT_EQ(h.ReadTables(), 0) << h.First(kFatal);
  const std::size_t entries_before = h.diag.Find(kFatal, "").size();

  one_snow_cell cell(1, 60);
  cell.context.landuse_table = h.settings->LanduseTable();
  cell.context.grids.landuse_position = cell.Make(1);
  const snow_cell_grids& g = cell.context.grids;
  At(g.temperature) = 8;
  At(g.solid) = 1;
  // 10 April 2001 is day 100.
  cell.context.day = 10;
  cell.context.month = 4;
  cell.context.year = 2001;
  EXPECT_EQ(ComputeSnowCell(cell.context, 1, 1).albedo_fault.code, 0);
  EXPECT_DOUBLE_EQ(At(g.albedo), 0.2);

  // 33 December is no date: the fault comes back with the cell, unlogged.
  cell.context.day = 33;
  cell.context.month = 12;
  At(g.albedo) = 0.5;
  const snow_cell_result result = ComputeSnowCell(cell.context, 1, 1);
  EXPECT_EQ(result.albedo_fault.code, 150);
  EXPECT_DOUBLE_EQ(At(g.albedo), 0.5);
  EXPECT_EQ(h.diag.Find(kFatal, "").size(), entries_before);
}

TEST(SnowCell, TracersFollowTheWaterThroughThePack) {
  // A stable tracer is a mass per area: 0.5 mm of rain at concentration 3
  // adds 1.5; the outflow (4.5 of the 10.5 mm in the pack) carries its share
  // of the mass, bounded by max_conc.
  struct tracer_case {
    bool evaporating, radioactive;
    double max_conc;
  } cases[] = {{false, false, 100}, {false, false, 0.5}, {true, false, 100}, {false, true, 100}};
  for (const auto& k : cases) {
    one_snow_cell cell(1, 60);
    cell.context.C0 = 48;
    cell.context.T0R = -10;  // rain
    snow_cell_tracer tracer;
    tracer.evaporating = k.evaporating;
    tracer.radioactive = k.radioactive;
    tracer.decay_factor = 0.9;
    tracer.max_conc = k.max_conc;
    tracer.store = cell.Make(k.evaporating ? 2 : 20);
    tracer.input = cell.Make(3);
    tracer.output = cell.Make(-1);
    cell.context.tracer_count = 1;
    cell.context.tracers = &tracer;
    const snow_cell_grids& g = cell.context.grids;
    At(g.temperature) = 2;
    At(g.solid) = 10;
    At(g.water_input) = 0.5;
    ComputeSnowCell(cell.context, 1, 1);
    const double q = At(g.outflow);
    ASSERT_GT(q, 0);
    if (k.evaporating) {
      // Concentration mixed by water amounts: (2 x 10 + 3 x 0.5) / 10.5.
      EXPECT_NEAR(At(tracer.store), 21.5 / 10.5, 1e-12);
      EXPECT_DOUBLE_EQ(At(tracer.output), At(tracer.store));
      continue;
    }
    const double mass_in = (k.radioactive ? 20 * 0.9 : 20) + 0.5 * 3;
    const double out = At(tracer.output) * q;
    EXPECT_NEAR(At(tracer.store) + out, mass_in, 1e-12);  // mass kept
    EXPECT_NEAR(out, std::min(q * k.max_conc, mass_in * q / 10.5), 1e-12);
  }
}

TEST(SnowCell, OnGlacierPackIsClearedOnCellsWithoutGlacier) {
  one_snow_cell cell(2, 60);
  snow_cell_grids& g = cell.context.grids;
  g.solid_glacier = cell.Make(5);
  g.liquid_glacier = cell.Make(1);
  g.total_glacier = cell.Make(6);
  g.melt_glacier = cell.Make(2);
  ComputeSnowCell(cell.context, 1, 1);
  EXPECT_DOUBLE_EQ(At(g.solid_glacier) + At(g.liquid_glacier) + At(g.total_glacier), 0.0);
  EXPECT_DOUBLE_EQ(At(g.melt_glacier), 0.0);
}

// A small deterministic generator, so the forcing is the same on every run.
struct lcg {
  std::uint64_t state = 12345;
  double Next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) / 9007199254740992.0;  // [0, 1)
  }
};

TEST(SnowCell, PackBalanceClosesForEveryMethodHourlyAndDaily) {
  // Over 400 steps of changing weather the pack's change equals snow +
  // rain - outflow - evaporation (relative 1e-9).
  for (double minutes : {60.0, 1440.0}) {
    for (int method = 1; method <= 14; ++method) {
      one_snow_cell cell(method, minutes);
      snow_cell_context& x = cell.context;
      x.T0R = 0.5;
      x.transzone = 1;
      x.T0 = 0;
      x.C0 = 4;
      x.C1 = 2;
      x.C2 = 0.5;
      x.CRFR = 0.3;
      x.RMF = 2.5;
      x.LWINcorr = 1;
      x.LWOUTcorr = 1;
      x.CWH = 0.1;
      x.ALBsnow_min = 0.45;
      x.ALBsnow_max = 0.9;
      x.day_fraction = 0.6;
      x.night_fraction = 0.4;
      const snow_cell_grids& g = x.grids;
      At(g.deposition_index) = 0.2;
      At(g.vapor_pressure) = 5;
      lcg random;
      double in = 0;
      double out = 0;
      for (int step = 0; step < 400; ++step) {
        const double season = std::sin(step * 0.03);
        At(g.temperature) = 6 * season + 4 * (random.Next() - 0.5);
        At(g.temperature_night) = At(g.temperature) - 5 * random.Next();
        At(g.water_input) = random.Next() < 0.4 ? 8 * random.Next() * minutes / 1440 * 4 : 0;
        At(g.wind_speed) = 5 * random.Next();
        At(g.air_humidity) = 0.3 + 0.7 * random.Next();
        At(g.cloudiness) = random.Next();
        At(g.global_radiation) = 300 * random.Next() * minutes / 60;
        const snow_cell_result result = ComputeSnowCell(x, 1, 1);
        in += At(g.snow_fraction) + At(g.rain_fraction);
        out += At(g.outflow) + result.evaporation;
        ASSERT_TRUE(std::isfinite(At(g.solid)) && std::isfinite(At(g.liquid)));
        ASSERT_GE(At(g.solid), 0);
        ASSERT_GE(At(g.liquid), 0);
      }
      const double stored = At(g.solid) + At(g.liquid);
      EXPECT_NEAR(stored, in - out, 1e-9 * std::max(1.0, in))
          << "method " << method << ", " << minutes << " min";
      EXPECT_GT(in, 0);
      EXPECT_DOUBLE_EQ(At(g.total), stored);
    }
  }
}

// --- the glacier branch of the static methods and the permafrost ---------------------

// A fully glaciated cell (1: ice, 2: firn) of glacier method 1 or 2: DDFice
// 8, DDFfirn 6, DDFsnow 4 mm/(K d), T0 0, T0R -20 (all precipitation rain).
void MakeGlacierCell(one_snow_cell& cell, int method, double glacier_value) {
  snow_cell_context& k = cell.context;
  k.T0 = 0;
  k.T0R = -20;
  k.CWH = 0;
  k.glacier.method = method;
  k.glacier.DDFice = 8;
  k.glacier.DDFfirn = 6;
  k.glacier.DDFsnow = 4;
  k.grids.glacier = cell.Make(glacier_value);
  k.grids.firn_melt = cell.Make(0);
  k.grids.ice_melt = cell.Make(0);
}

TEST(SnowCell, IceMeltsOnceTheSnowOfThePreviousStepIsGone) {
  // 3 K for an hour: ice 8 x 3 / 24 = 1.0 mm; snow 4 x 3 / 24 = 0.5 mm,
  // which the ice melt is reduced by where it melts snow first.
  const struct {
    const char* name;
    double snow;  // mm at the start, also the previous total
    double ice;   // "melt_from_ice"
    double snow_melt;  // F
  } cases[] = {{"no snow", 0, 1.0, 0}, {"0.3 mm snow", 0.3, 0.7, 0.3}, {"1 mm snow", 1, 0, 0.5}};
  for (const auto& k : cases) {
    one_snow_cell cell(1, 60);
    MakeGlacierCell(cell, 1, 1);
    const snow_cell_grids& g = cell.context.grids;
    At(g.temperature) = 3;
    At(g.solid) = k.snow;
    At(g.total) = k.snow;
    ComputeSnowCell(cell.context, 1, 1);
    EXPECT_NEAR(At(g.ice_melt), k.ice, 1e-12) << k.name;
    EXPECT_EQ(At(g.firn_melt), 0.0) << k.name;
    EXPECT_NEAR(At(g.outflow), k.snow_melt, 1e-12) << k.name;  // CWH 0: the melt leaves
    EXPECT_NEAR(At(g.total), k.snow - k.snow_melt, 1e-12) << k.name;
  }
}

TEST(SnowCell, FirnRadiationDebrisAndFreshSnowOnTheGlacier) {
  const struct {
    const char* name;
    int method;
    double glacier_value;
    double debris;  // -9999: no value
    double ice;
    double firn;
  } cases[] = {
      // firn: 6 x 3 / 24
      {"firn, degree-day", 1, 2, -9999, 0, 0.75},
      // ice: debris 0.5 halves 1.0
      {"ice under debris", 1, 1, 0.5, 0.5, 0},
      // a debris nodata counts as 1
      {"ice, debris nodata", 1, 1, -9999, 1.0, 0},
      // ice: (MF 2.4 / 24 + Aice 0.01 x R 50) x 3 = 1.8
      {"ice, radiation", 2, 1, -9999, 1.8, 0},
      // firn: (0.1 + Asnow 0.004 x 50) x 3 = 0.9
      {"firn, radiation", 2, 2, -9999, 0, 0.9},
      // a fraction between 0 and 1 is neither ice nor firn
      {"partly glaciated", 1, 0.5, -9999, 0, 0},
  };
  for (const auto& k : cases) {
    one_snow_cell cell(1, 60);
    MakeGlacierCell(cell, k.method, k.glacier_value);
    cell.context.glacier.MF = 2.4;
    cell.context.glacier.Aice = 0.01;
    cell.context.glacier.Asnow = 0.004;
    cell.context.grids.glacier_radiation = cell.Make(50);
    cell.context.grids.debris = cell.Make(k.debris);
    const snow_cell_grids& g = cell.context.grids;
    At(g.temperature) = 3;
    ComputeSnowCell(cell.context, 1, 1);
    EXPECT_NEAR(At(g.ice_melt), k.ice, 1e-12) << k.name;
    EXPECT_NEAR(At(g.firn_melt), k.firn, 1e-12) << k.name;
  }
  // Fresh snow at 3 °C (T0R 5) on bare ice: the melt test reads the
  // previous total, 0, so the 2 mm stay and no ice melts.
  one_snow_cell cell(1, 60);
  MakeGlacierCell(cell, 1, 1);
  cell.context.T0R = 5;
  const snow_cell_grids& g = cell.context.grids;
  At(g.temperature) = 3;
  At(g.water_input) = 2;
  ComputeSnowCell(cell.context, 1, 1);
  EXPECT_NEAR(At(g.solid), 2, 1e-12);
  EXPECT_NEAR(At(g.snow_fraction), 2, 1e-12);
  EXPECT_EQ(At(g.ice_melt), 0.0);
  EXPECT_EQ(At(g.outflow), 0.0);
}

TEST(SnowCell, PermafrostThawsWithTheRootOfSnowFreeDaysAndRefreezesUnderSnow) {
  // Coefficient 0.1 m per sqrt(d), daily steps: 25 snow-free days thaw
  // 0.1 x 5 = 0.5 m, and the first layer's roots reach no deeper.
  one_snow_cell cell(1, 1440);
  snow_cell_context& k = cell.context;
  k.T0R = -20;
  k.day_fraction = 0.5;
  k.night_fraction = 0.5;
  k.permafrost.Max_SWE_SnowFree = 5;
  k.permafrost.Min_Snow_Age_Refreeze = 3;
  snow_cell_grids& g = k.grids;
  g.snow_free_days = cell.Make(0);
  g.snow_cover_days = cell.Make(0);
  g.thaw_coefficient = cell.Make(0.1);
  g.thaw_depth = cell.Make(0);
  g.root_depth = cell.Make(1.2);
  At(g.temperature) = -5;
  At(g.temperature_night) = -5;
  for (int day = 1; day <= 25; ++day) {
    At(g.root_depth) = 1.2;  // the land use refreshes it before every step
    ComputeSnowCell(k, 1, 1);
  }
  EXPECT_NEAR(At(g.snow_free_days), 25, 1e-12);
  EXPECT_NEAR(At(g.thaw_depth), 0.5, 1e-12);
  EXPECT_NEAR(At(g.root_depth), 0.5, 1e-12);
  // 5 mm of SWE still counts as snow free; 10 mm of snow at -5 °C is cover.
  At(g.solid) = 10;
  At(g.total) = 10;
  for (int day = 1; day <= 2; ++day) {
    At(g.root_depth) = 1.2;
    ComputeSnowCell(k, 1, 1);
  }
  EXPECT_NEAR(At(g.snow_cover_days), 2, 1e-12);
  EXPECT_NEAR(At(g.thaw_depth), 0.5, 1e-12);  // not yet refrozen
  EXPECT_NEAR(At(g.root_depth), 0.5, 1e-12);
  At(g.root_depth) = 1.2;
  ComputeSnowCell(k, 1, 1);  // the third day of cover refreezes the ground
  EXPECT_EQ(At(g.snow_free_days), 0.0);
  EXPECT_EQ(At(g.thaw_depth), 0.0);
  EXPECT_EQ(At(g.root_depth), 0.0);
}

}  // namespace
}  // namespace tavro
