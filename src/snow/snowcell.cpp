// Snow cell step (see snowcell.h).
#include "snow/snowcell.h"

#include <algorithm>
#include <cmath>

#include "core/teilmod.h"
#include "snow/snowmelt.h"
#include "snow/snowmod_grids.h"

namespace tavro {

double SnowAlbedo(const snow_cell_context& context, double age_days, double temperature) {
  // Fresh snow darkens within days; warm air ages the grains faster.
  const double k = temperature > 0 ? -0.05 : -0.12;
  return context.ALBsnow_min +
         (context.ALBsnow_max - context.ALBsnow_min) * std::exp(k * age_days);
}

double MeltFirnLayers(double* levels_of_cell, int levels, double melt, double nodata,
                      double& firn_melted) {
  double x = melt;
  firn_melted = 0;
  for (int l = 1; l <= levels; ++l) {
    double& layer = levels_of_cell[l];
    if (layer == nodata) layer = 0;
    if (!(x > 0)) continue;
    const double v = layer - x;
    if (v < 0) {
      firn_melted += layer;
      x = -v;
      layer = 0;
    } else {
      firn_melted += x;
      layer = v;
      x = 0;
    }
  }
  double sum = 0;
  for (int l = 1; l <= levels; ++l) sum += levels_of_cell[l];
  levels_of_cell[0] = sum;
  return x;
}

double DrainSnowPack(double potential_melt, double holding_capacity, double& solid, double& liquid,
                     double& melted) {
  melted = std::min(solid, potential_melt);
  liquid += melted;
  solid -= melted;
  const double capacity = holding_capacity * solid;
  if (liquid > capacity) {
    const double excess = liquid - capacity;
    liquid = capacity;
    return excess;
  }
  return 0;
}

namespace {

// Albedo of the cell: of the snow when the cover holds more than threshold
// mm, else the land-use albedo of the date. A failed land-use lookup leaves
// the albedo as it was and keeps the first fault of the cell.
void SetAlbedo(const snow_cell_context& context, int r, int c, double cover, double threshold,
               double temperature, snow_cell_result& result) {
  const snow_cell_grids& g = context.grids;
  if (!g.albedo) return;
  if (cover > threshold) {
    g.albedo[r][c] = SnowAlbedo(context, g.age ? g.age[r][c] : 0, temperature);
    return;
  }
  if (!context.landuse_table || !g.landuse_position) return;
  const double position = g.landuse_position[r][c];
  if (!(position >= 1)) return;  // no land use on this cell (nodata)
  const landuse_entry& entry = context.landuse_table[static_cast<int>(position)];
  const double altitude = g.elevation ? g.elevation[r][c] : 0;
  double value = 0;
  vegetation_fault fault;
  if (entry.TryGetAlbedoForDate(context.day, context.month, context.year, 1, altitude, r, c, value,
                                fault)) {
    g.albedo[r][c] = value;
  } else if (result.albedo_fault.code == 0) {
    result.albedo_fault = fault;
  }
}

void TracersIntoSnow(const snow_cell_context& context, int r, int c, double cover, double water) {
  for (int i = 0; i < context.tracer_count; ++i) {
    const snow_cell_tracer& tracer = context.tracers[i];
    double& stored = tracer.store[r][c];
    if (tracer.radioactive) stored *= tracer.decay_factor;
    if (water > 0) {
      if (tracer.evaporating) {
        stored = WeightedMean(stored, tracer.input[r][c], cover, water);
      } else {
        stored += water * tracer.input[r][c];
      }
    }
  }
}

void TracersOutOfSnow(const snow_cell_context& context, int r, int c, double outflow,
                      double cover) {
  for (int i = 0; i < context.tracer_count; ++i) {
    const snow_cell_tracer& tracer = context.tracers[i];
    double& stored = tracer.store[r][c];
    if (tracer.evaporating) {
      tracer.output[r][c] = stored;
      continue;
    }
    // A mass leaves in proportion to the water that leaves, bounded by
    // the highest concentration the outflow may carry.
    const double water = outflow + cover;
    const double out = water > 0 ? std::min(outflow * tracer.max_conc, stored * outflow / water)
                                 : std::min(outflow * tracer.max_conc, 0.0);
    stored -= out;
    tracer.output[r][c] = outflow > 0 ? out / outflow : 0;
  }
}

}  // namespace

glacier_cell_melt ComputeGlacierMelt(const glacier_cell_parameters& p, double glacier_value,
                                     double temperature, double T0, double snow_left,
                                     double snow_melt, double radiation, double debris,
                                     double steps_per_day) {
  glacier_cell_melt melt;
  if (!(temperature > T0) || snow_left > 0) return melt;
  const double dT = temperature - T0;
  const bool radiation_method = p.method == 2;
  if (glacier_value == 1.0) {
    const double factor = radiation_method ? p.MF / steps_per_day + p.Aice * radiation
                                           : p.DDFice / steps_per_day;
    // Debris cover changes how much radiation reaches the ice: its factor
    // scales the ice melt only.
    const double ice = debris * p.debris_scaling_factor * factor * dT - snow_melt;
    if (ice > 0) melt.ice = ice;
  } else if (glacier_value == 2.0) {
    const double factor = radiation_method ? p.MF / steps_per_day + p.Asnow * radiation
                                           : p.DDFfirn / steps_per_day;
    const double firn = factor * dT - snow_melt;
    if (firn > 0) melt.firn = firn;
  }
  return melt;
}

permafrost_cell_state UpdatePermafrost(const permafrost_cell_parameters& p,
                                       permafrost_cell_state previous, double swe,
                                       double thaw_coefficient, double steps_per_day) {
  permafrost_cell_state next = previous;
  if (swe > p.Max_SWE_SnowFree) {
    // A lasting snow cover insulates the ground, which refreezes.
    next.snow_cover_days += 1 / steps_per_day;
    if (next.snow_cover_days >= p.Min_Snow_Age_Refreeze) {
      next.snow_free_days = 0;
      next.thaw_depth = 0;
    }
  } else {
    // The thaw front of a snow-free surface moves with the square root of
    // time (Stefan's solution).
    next.snow_cover_days = 0;
    next.snow_free_days += 1 / steps_per_day;
    next.thaw_depth = thaw_coefficient * std::sqrt(next.snow_free_days);
  }
  return next;
}

namespace {

// The melt call(s) of one pack (glacier_part 0: the normal pack, 1: the
// pack on the glacierized part). Steps above 720 minutes make two calls,
// night then day, each with its share of the step. Returns the potential
// melt (mm); evaporation receives the calls' sublimation.
double MeltCalls(const snow_cell_context& context, int r, int c, double& S, double& L, double& Tot,
                 double& water, double t, int glacier_part, double& evaporation) {
  const snow_cell_grids& g = context.grids;
  // The pack temperatures are the cell's grids for the energy-balance
  // methods, scratch values for the others; the sublimation of each call
  // starts from 0, so the step reports what it took.
  const grid pack_t = glacier_part ? g.pack_temperature_glacier : g.pack_temperature;
  const grid surface_t = glacier_part ? g.surface_temperature_glacier : g.surface_temperature;
  const bool energy_balance = pack_t && surface_t && IsEnergyBalanceSnowMethod(context.method);
  double scratch_tp = 0;
  double scratch_ts = 0;
  double& tp = energy_balance ? pack_t[r][c] : scratch_tp;
  double& ts = energy_balance ? surface_t[r][c] : scratch_ts;
  double s = 0;
  double melt = 0;
  evaporation = 0;
  if (context.step_minutes > 720) {
    double ev = 0;
    if (glacier_part) {
      // The normal pack's calls have set the step's fractions: the glacier
      // pack takes them in the same two shares.
      melt += MeltSnowPack(context, r, c, g.temperature_night[r][c], context.night_fraction, s, S,
                           L, Tot, tp, ts, ev, 1);
      evaporation += ev;
      ev = 0;
      melt += MeltSnowPack(context, r, c, t, context.day_fraction, s, S, L, Tot, tp, ts, ev, 1);
      evaporation += ev;
    } else {
      // Night first, then day, each with its share of the step and the same
      // water input: a deposition index raises the water once per share, not
      // once more for what the night share already raised.
      const double water_before = water;
      melt += MeltSnowPack(context, r, c, g.temperature_night[r][c], context.night_fraction, s, S,
                           L, Tot, tp, ts, ev, 0);
      evaporation += ev;
      const double snow = context.night_fraction * g.snow_fraction[r][c];
      const double rain = context.night_fraction * g.rain_fraction[r][c];
      water = water_before;
      ev = 0;
      melt += MeltSnowPack(context, r, c, t, context.day_fraction, s, S, L, Tot, tp, ts, ev, 0);
      evaporation += ev;
      // The fractions of the step are what the pack received: each share
      // added its own snow and rain, so the step's snow is the night share
      // of the night's snow plus the day share of the day's, not the day
      // call's snow fraction times the whole input, which would book water
      // the pack never got (or miss water it got) when night and day differ.
      g.snow_fraction[r][c] = snow + context.day_fraction * g.snow_fraction[r][c];
      g.rain_fraction[r][c] = rain + context.day_fraction * g.rain_fraction[r][c];
      if (IsDepositionIndexSnowMethod(context.method)) {
        water = g.snow_fraction[r][c] + g.rain_fraction[r][c];
      }
    }
  } else {
    melt = MeltSnowPack(context, r, c, t, 1, s, S, L, Tot, tp, ts, evaporation, glacier_part);
  }
  const grid evaporation_grid = glacier_part ? g.evaporation_glacier : g.evaporation;
  if (energy_balance && evaporation_grid) evaporation_grid[r][c] = evaporation;
  return melt;
}

// The normal branch: tracers in, melt call(s), drainage, tracers out.
// Returns the evaporation of the melt calls (mm).
double NormalPackStep(const snow_cell_context& context, int r, int c, double& S, double& L,
                      double& Tot, double& water, double t) {
  const snow_cell_grids& g = context.grids;
  TracersIntoSnow(context, r, c, S + L, water);
  double evaporation = 0;
  const double melt = MeltCalls(context, r, c, S, L, Tot, water, t, 0, evaporation);

  double melted = 0;
  const double outflow = DrainSnowPack(melt, context.CWH, S, L, melted);
  g.outflow[r][c] = outflow;
  if (melted > 0) g.melt_outflow[r][c] = outflow;

  if (g.solid_glacier && g.liquid_glacier && g.total_glacier) {
    g.solid_glacier[r][c] = 0;
    g.liquid_glacier[r][c] = 0;
    g.total_glacier[r][c] = 0;
  }

  TracersOutOfSnow(context, r, c, outflow, S + L);
  return evaporation;
}

// The glacier branch of the static glacier methods. They keep no snow pack
// of their own on the glacier: the cell's pack stands for it, so the
// precipitation enters once, its melt is the snow melt F that the ice or
// firn melt is reduced by, and ice melts only once that pack is gone.
void StaticGlacierStep(const snow_cell_context& context, int r, int c, double glacier_value,
                       double& S, double& L, double previous_total, double water, double t) {
  const snow_cell_grids& g = context.grids;
  const glacier_cell_parameters& p = context.glacier;
  const double s = SnowFractionOf(t, context.T0R, context.transzone);
  g.snow_fraction[r][c] = s * water;
  g.rain_fraction[r][c] = (1 - s) * water;
  S += s * water;
  L += (1 - s) * water;
  const double radiation = g.glacier_radiation ? g.glacier_radiation[r][c] : 0;
  double melt = 0;
  // The melt test reads the pack of the previous step: fresh snow on bare
  // ice does not melt in the step it falls.
  if (t > context.T0 && previous_total > 0) {
    const double dT = t - context.T0;
    melt = p.method == 2 ? (p.MF / context.steps_per_day + p.Asnow * radiation) * dT
                         : p.DDFsnow * dT / context.steps_per_day;
  }
  double melted = 0;
  const double outflow = DrainSnowPack(melt, context.CWH, S, L, melted);
  g.outflow[r][c] = outflow;
  if (melted > 0) g.melt_outflow[r][c] = outflow;
  double debris = 1;
  if (g.debris && g.debris[r][c] > context.nodata + 1) debris = g.debris[r][c];
  const glacier_cell_melt m = ComputeGlacierMelt(p, glacier_value, t, context.T0, S, melted,
                                                 radiation, debris, context.steps_per_day);
  if (m.ice > 0) g.ice_melt[r][c] = m.ice;
  if (m.firn > 0) g.firn_melt[r][c] += m.firn;
}

// The glacier branch of the dynamic methods: the normal pack (the part
// without glacier) and the pack on the glacierized part each receive the
// full precipitation depth over their own part and melt on their own; once
// the glacier's snow is gone, the firn layers melt, and the ice below them.
// The sublimation of the melt calls (method 13) goes into result.
void DynamicGlacierStep(const snow_cell_context& context, int r, int c, double& S, double& L,
                        double& Tot, double& water, double t, snow_cell_result& result) {
  const snow_cell_grids& g = context.grids;
  const glacier_cell_parameters& p = context.glacier;
  double& Sg = g.solid_glacier[r][c];
  double& Lg = g.liquid_glacier[r][c];
  double& Tg = g.total_glacier[r][c];
  const double radiation = g.glacier_radiation ? g.glacier_radiation[r][c] : 0;
  const double spd = context.steps_per_day;
  double evaporation = 0;
  double F = 0;  // snow melt on the glacierized part
  if (p.method == 13) {
    const double melt = MeltCalls(context, r, c, S, L, Tot, water, t, 0, evaporation);
    double melted = 0;
    const double outflow = DrainSnowPack(melt, context.CWH, S, L, melted);
    g.outflow[r][c] = outflow;
    if (melted > 0) g.melt_outflow[r][c] = outflow;
    const double glacier_melt =
        MeltCalls(context, r, c, Sg, Lg, Tg, water, t, 1, result.evaporation_glacier);
    g.melt_glacier[r][c] = DrainSnowPack(glacier_melt, context.CWH, Sg, Lg, F);
  } else {
    const double s = SnowFractionOf(t, context.T0R, context.transzone);
    g.snow_fraction[r][c] = s * water;
    g.rain_fraction[r][c] = (1 - s) * water;
    S += s * water;
    L += (1 - s) * water;
    Sg += s * water;
    Lg += (1 - s) * water;
    // The melt tests read the packs of the previous step: fresh snow on a
    // bare surface does not melt in the step it falls.
    const double dT = t - context.T0;
    const double factor = p.method == 12 ? p.MF / spd + p.Asnow * radiation : p.DDFsnow / spd;
    const double melt = t > context.T0 && Tot > 0 ? factor * dT : 0;
    double melted = 0;
    const double outflow = DrainSnowPack(melt, context.CWH, S, L, melted);
    g.outflow[r][c] = outflow;
    if (melted > 0) g.melt_outflow[r][c] = outflow;
    const double glacier_melt = t > context.T0 && Tg > 0 ? factor * dT : 0;
    g.melt_glacier[r][c] = DrainSnowPack(glacier_melt, context.CWH, Sg, Lg, F);
  }
  result.evaporation = evaporation;
  if (!(t > context.T0) || Sg > 0) return;
  double debris = 1;
  if (g.debris && g.debris[r][c] > context.nodata + 1) debris = g.debris[r][c];
  const double dT = t - context.T0;
  const bool radiation_method = p.method != 11;
  double* levels = g.firn ? g.firn[r][c] : nullptr;
  const double firn = g.firn_total ? g.firn_total[r][c] : 0;
  double J = 0;
  if (firn > 0) {
    J = (radiation_method ? p.MF / spd + p.Asnow * radiation : p.DDFfirn / spd) * dT - F;
  } else {
    const double I = debris * p.debris_scaling_factor *
                         (radiation_method ? p.MF / spd + p.Aice * radiation : p.DDFice / spd) * dT -
                     F;
    if (I > 0) g.ice_melt[r][c] = I;
  }
  if (levels) {
    // Firn melt is what the layers gave; melt beyond all firn reaches the
    // ice.
    double firn_melted = 0;
    const double rest =
        MeltFirnLayers(levels, p.firn_levels, J > 0 ? J : 0, context.nodata, firn_melted);
    g.firn_melt[r][c] += firn_melted;
    if (rest > 0) g.ice_melt[r][c] += rest;
    if (g.firn_total) g.firn_total[r][c] = levels[0];
  }
}

}  // namespace

snow_cell_result ComputeSnowCell(const snow_cell_context& context, int r, int c) {
  const snow_cell_grids& g = context.grids;
  snow_cell_result result;
  double& S = g.solid[r][c];
  double& L = g.liquid[r][c];
  double& Tot = g.total[r][c];
  double& water = g.water_input[r][c];
  const double t = g.temperature[r][c];

  g.outflow[r][c] = 0;
  if (g.melt_glacier) g.melt_glacier[r][c] = 0;
  g.melt_outflow[r][c] = 0;

  SetAlbedo(context, r, c, S + L, 2.5, t, result);

  double glacier_value = 0;
  const bool dynamic = context.glacier.method > 10;
  if (g.glacier && context.glacier.method != 0) {
    g.firn_melt[r][c] = 0;
    g.ice_melt[r][c] = 0;
    glacier_value = g.glacier[r][c];
    if (dynamic && g.glacier_old) g.glacier_old[r][c] = glacier_value;
  }
  if (std::clamp(glacier_value, 0.0, 1.0) > 0) {
    if (dynamic)
      DynamicGlacierStep(context, r, c, S, L, Tot, water, t, result);
    else
      StaticGlacierStep(context, r, c, glacier_value, S, L, Tot, water, t);
  } else {
    result.evaporation = NormalPackStep(context, r, c, S, L, Tot, water, t);
  }

  const double cover = S + L;
  if (g.cover_days) g.cover_days[r][c] = cover > 5 ? 1 / context.steps_per_day : 0;
  if (g.age) {
    // Fresh snow on a cover makes it new again.
    if (t <= context.T0R + context.transzone && water > 1 && cover > 5) {
      g.age[r][c] = 0;
    } else {
      g.age[r][c] += 1 / context.steps_per_day;
    }
  }
  SetAlbedo(context, r, c, cover, 5, t, result);

  Tot = cover;
  if (g.total_glacier && g.solid_glacier && g.liquid_glacier) {
    g.total_glacier[r][c] = g.solid_glacier[r][c] + g.liquid_glacier[r][c];
  }

  if (g.snow_free_days) {
    const permafrost_cell_state next = UpdatePermafrost(
        context.permafrost, {g.snow_free_days[r][c], g.snow_cover_days[r][c], g.thaw_depth[r][c]},
        cover, g.thaw_coefficient[r][c], context.steps_per_day);
    g.snow_free_days[r][c] = next.snow_free_days;
    g.snow_cover_days[r][c] = next.snow_cover_days;
    g.thaw_depth[r][c] = next.thaw_depth;
    // Roots do not reach below the thawed ground.
    if (g.root_depth) g.root_depth[r][c] = std::min(g.root_depth[r][c], next.thaw_depth);
  }
  return result;
}

}  // namespace tavro
