// Soil heat transfer and frost (see unsatzon_heat.h).
//
// Conduction after Fourier on a cell-centred grid: the node of a layer sits
// at its centre, the surface node half a layer above the first centre and the
// lower boundary half a layer below the last. Freezing enters through the
// apparent heat capacity (latent heat L rho_w (theta - theta_res) dU/dT) and
// through the conductivity of ice. The implicit step is backward Euler with
// the Thomas algorithm (Press et al. 2007, 2.4).
#include "soil/unsatzon_heat.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/diaglog.h"
#include "core/errcodes.h"
#include "core/gridnames.h"
#include "core/gridstore.h"
#include "core/modelobj.h"
#include "core/rowloop.h"
#include "soil/unsatzon.h"
#include "tables/landuse.h"
#include "tables/soiltab.h"

namespace tavro {

// Each array holds layers + 1 entries because layers count from 1 and index 0 is the surface side,
// where for example F[0] is the flux through the surface. Even with no layers the size is 2, so
// entry 1 exists.
soil_heat_work MakeHeatWork(int layers) {
  const std::size_t size = static_cast<std::size_t>(std::max(layers, 1)) + 1;
  soil_heat_work w;
  for (std::vector<double>* v : {&w.q, &w.q_flow, &w.s, &w.lambda, &w.C, &w.F, &w.dT, &w.T_work, &w.T_copy,
                                 &w.water_in, &w.a, &w.b, &w.c, &w.d, &w.x, &w.lambda_saturated})
    v->assign(size, 0.0);
  return w;
}

namespace {

// A layer within 0.01 of its saturated content counts as saturated; one
// with at least 99 % of its water unfrozen as thawed.
bool SaturatedLayer(double theta_sat, double theta) { return theta_sat - theta < 0.01; }
// The negated test makes a q that is not a number count as thawed.
bool ThawedLayer(double q) { return !(q < 0.99); }

}  // namespace

// Geometric mean of solids and water weighted by volume: with theta_sat 0.4 the solids enter with
// exponent 0.6 and the water with 0.4. It depends on neither theta nor temperature, which is why
// ComputeHeatProperties can keep it per soil.
double SaturatedThawedConductivity(const soil_layer_parameters& layer, double lambda_water) {
  const double ts = layer.theta_sat;
  return std::pow(layer.DryThermalConduct, 1 - ts) * std::pow(lambda_water, ts);
}

// The water is split by q into a liquid part q * theta and an ice part (1 - q) * theta. From 99 %
// unfrozen on, the ice factor is dropped, which saves one power per layer.
double ThermalConductivity(const soil_layer_parameters& layer, double q, double theta,
                           double lambda_water, double lambda_ice) {
  const double ts = layer.theta_sat;
  const double th = theta;
  const double ls = layer.DryThermalConduct;
  const bool thawed = ThawedLayer(q);
  if (SaturatedLayer(ts, th)) {
    // Saturated: solids and pore water (or ice) only.
    if (thawed) return SaturatedThawedConductivity(layer, lambda_water);
    // The exponents use the actual theta, not theta_sat, so their sum may fall short of 1 by up to
    // the 0.01 that SaturatedLayer tolerates.
    return std::pow(ls, 1 - ts) * std::pow(lambda_water, q * th) *
           std::pow(lambda_ice, (1 - q) * th);
  }
  // Volume of solids and water together. The air conducts in parallel and is simply added; the
  // rest is a geometric mean whose exponents are divided by e so that they sum to 1. With
  // theta_sat 0.4 and theta 0.2, e is 0.8, the air share 0.2, and the exponents are 0.75 for
  // solids and 0.25 for water and ice together.
  const double e = th + 1 - ts;
  const double air = kAirConductivity * (ts - th);
  const double solid = std::pow(ls, (1 - ts) / e);
  if (thawed) return air + e * solid * std::pow(lambda_water, q * th / e);
  return air + e * solid * std::pow(lambda_water, q * th / e) *
                   std::pow(lambda_ice, (1 - q) * th / e);
}

// saturated_thawed may be null. Where given, it must come from the same layers and the same
// lambda_water, as it replaces the full formula for layers both saturated and thawed; the result
// is the same without the two powers.
void ComputeThermalConductivity(double* lambda, int n, const soil_layer_parameters* layers,
                                const double* q, const double* theta, double lambda_water,
                                double lambda_ice, const double* saturated_thawed) {
  for (int i = 1; i <= n; ++i)
    lambda[i] = saturated_thawed && SaturatedLayer(layers[i].theta_sat, theta[i]) &&
                        ThawedLayer(q[i])
                    ? saturated_thawed[i]
                    : ThermalConductivity(layers[i], q[i], theta[i], lambda_water, lambda_ice);
}

// Works in place: s enters as the slope dU/dT of the unfrozen fraction and leaves as the latent
// part of the heat capacity. It must therefore run exactly once after each computation of the
// slope and before the heat capacity is formed.
void ComputeLatentHeat(int n, const soil_layer_parameters* layers, const double* theta,
                       double latent_heat, double rho_water, double* s) {
  for (int i = 1; i <= n; ++i) {
    // Only water above the residual content takes part in freezing. At or below it the latent term
    // is 0 rather than negative, which would lower the heat capacity.
    const double mobile = theta[i] - layers[i].theta_res;
    s[i] = mobile > 0 ? latent_heat * rho_water * mobile * s[i] : 0;
  }
}

// Positive fluxes run upward. F[i] crosses the bottom of layer i and uses the conductivity of the
// upper of the two layers; at the surface and the lower boundary the distance is only half a
// layer. With lambda 2, dz 0.1, T[1] = 5, air at 10 and nf 1, F[0] is -2 * 2 / 0.1 * 5 = -200,
// heat going down into the soil. Needs n of at least 1.
void ComputeHeatFluxes(double* F, int n, const double* lambda, const double* dz, const double* T,
                       double T_lb, double T_air, double nf) {
  F[0] = -2 * lambda[1] / dz[1] * (nf * T_air - T[1]);
  for (int i = 1; i < n; ++i) F[i] = -2 * lambda[i] / (dz[i] + dz[i + 1]) * (T[i] - T[i + 1]);
  F[n] = -2 * lambda[n] / dz[n] * (T[n] - T_lb);
}

// A layer gains what enters through its bottom less what leaves through its top. With F[0] = -200,
// F[1] = -50, dz 0.1, C 2e6 and dt 3600 the first layer warms by 3600 / 2e5 * 150 = 2.7 degrees.
void ComputeTemperatureChange(double* dT, int n, const double* F, const double* dz,
                              const double* C, double dt) {
  for (int i = 1; i <= n; ++i) dT[i] = dt / (dz[i] * C[i]) * (F[i] - F[i - 1]);
}

// T_work must hold the old temperatures on entry. With limit set, the explicit step is held at the
// temperature of the side the heat comes from, so that a long step cannot carry a layer past its
// source. The limits are read from T_old, which must then be a separate array; otherwise layers
// already updated would serve as limits for those above them.
void ApplyTemperatureChange(double* T_work, int n, const double* T_old, const double* dT,
                            const double* F, bool limit, double T_lb, double T_air) {
  for (int i = n; i >= 1; --i) {
    T_work[i] += dT[i];
    if (!limit) continue;
    const double up = i == 1 ? T_air : T_old[i - 1];
    const double down = i == n ? T_lb : T_old[i + 1];
    const bool top_up = F[i - 1] >= 0;  // heat leaves through the top
    const bool bottom_up = F[i] >= 0;   // heat enters through the bottom
    // Four cases by flux direction: heat passing upward is capped by the lower neighbour, heat
    // passing downward by the upper one, heat entering at both ends by the warmer of the two, and
    // a layer losing heat at both ends is kept at or above the colder. A flux of exactly 0 counts
    // as upward.
    if (top_up && bottom_up)
      T_work[i] = std::min(T_work[i], down);
    else if (!top_up && !bottom_up)
      T_work[i] = std::min(T_work[i], up);
    else if (!top_up && bottom_up)
      T_work[i] = std::min(T_work[i], std::max(up, down));
    else
      T_work[i] = std::max(T_work[i], std::min(up, down));
  }
}

// Builds one row per layer, a x[i-1] + b x[i] + c x[i+1] = d, for the new temperatures and solves
// for x. T is only read; a, b, c and d are work space, and b and d are overwritten by the
// elimination. The conductivities and capacities are those given on entry, so they stay fixed
// within the step.
void SolveHeatImplicit(int n, const double* lambda, const double* C, const double* dz, double dt,
                       double nf, double T_air, double T_lb, const double* T, double* a,
                       double* b, double* c, double* d, double* x,
                       const heat_water_transport* transport) {
  if (n < 1) return;
  // Dimensionless coupling of the outer layers to their boundaries over half a layer. With dt
  // 3600, lambda 2, dz 0.1 and C 2e6 it is 2 * 3600 * 2 / (0.01 * 2e6) = 0.72.
  const double ktop = 2 * dt * lambda[1] / (dz[1] * dz[1] * C[1]);
  const double kbot = 2 * dt * lambda[n] / (dz[n] * dz[n] * C[n]);
  // kd couples layer i to the layer above it and ku to the one below. Both take the conductivity
  // of the upper layer of the interface, so kd(i) and ku(i - 1) describe the same heat flow and
  // what one layer loses the other gains. Changing only one of them would break the energy
  // balance. kd needs i >= 2, ku needs i < n.
  const auto kd = [&](int i) {
    return 2 * dt * lambda[i - 1] / ((dz[i - 1] + dz[i]) * dz[i] * C[i]);
  };
  const auto ku = [&](int i) { return 2 * dt * lambda[i] / ((dz[i] + dz[i + 1]) * dz[i] * C[i]); };

  if (n == 1) {
    // One row takes both boundaries.
    a[1] = c[1] = 0;
    // With ktop and kbot both 0.72 this gives b = 2.44, and the new temperature is the weighted
    // mean of the old one (weight 1) and the two boundary values (0.72 each).
    b[1] = 1 + ktop + kbot;
    d[1] = T[1] + ktop * nf * T_air + kbot * T_lb;
  } else {
    a[1] = 0;
    c[1] = -ku(1);
    b[1] = 1 + ku(1) + ktop;
    // The n-factor scales the air temperature, not the coupling, just as in ComputeHeatFluxes. The
    // known boundary value goes to the right side while its coupling stays in b.
    d[1] = T[1] + ktop * nf * T_air;
    for (int i = 2; i < n; ++i) {
      a[i] = -kd(i);
      c[i] = -ku(i);
      b[i] = 1 + kd(i) + ku(i);
      d[i] = T[i];
    }
    a[n] = -kd(n);
    c[n] = 0;
    b[n] = 1 + kd(n) + kbot;
    d[n] = T[n] + kbot * T_lb;
  }
  if (transport && transport->q) {
    // Upwind mixing: the water entering a layer in the step, kw per m/s,
    // brings the temperature of where it comes from. Across the surface and
    // the lower boundary (and from the sources) that temperature is known
    // and goes to d; between layers it is the neighbour's new temperature.
    // Inflow always strengthens the coupling to the water's source (b up,
    // a or c down), and the flux across a layer's bottom is q[i], across its
    // top q[i - 1]. Adding kw * q with q's own sign (negative for water
    // coming down) would weaken that coupling instead, draw the layer away
    // from the temperature of the water it takes up, break the energy
    // balance and, for strong flow, turn b negative; reading the fluxes one
    // interface further away would mix in water that never entered it.
    const double* q = transport->q;
    const double Tw = transport->Tw;
    for (int i = 1; i <= n; ++i) {
      // Heat capacity of the water carried per unit of flux in the step, relative to that of the
      // whole layer. Multiplied by a flux it is dimensionless like kd and ku and can be added to
      // the same rows.
      const double kw = kWaterCarriedHeatCapacity * dt / (dz[i] * C[i]);
      // Upward flow is positive, so water enters from above when q[i - 1] is negative and from
      // below when q[i] is positive. Outflow gets no term, as it leaves at the layer's own
      // temperature.
      const double from_above = kw * std::max(0.0, -q[i - 1]);
      const double from_below = kw * std::max(0.0, q[i]);
      const double surface =
          transport->from_surface ? kw * std::max(0.0, transport->from_surface[i]) : 0;
      const double ground =
          transport->from_ground ? kw * std::max(0.0, transport->from_ground[i]) : 0;
      // Each inflow raises b by as much as it adds to a, c or d. The diagonal thus still exceeds
      // the sum of the neighbour couplings by at least 1, which the elimination below relies on.
      b[i] += from_above + from_below + surface + ground;
      d[i] += surface * Tw + ground * T_lb;
      if (i == 1)
        d[i] += from_above * Tw;
      else
        a[i] -= from_above;
      if (i == n)
        d[i] += from_below * T_lb;
      else
        c[i] -= from_below;
    }
  }
  // Forward elimination, from the top down because row i needs b and d of row i - 1 already
  // reduced. No pivoting is needed: with positive capacities, thicknesses and conductivities b
  // outweighs a and c in every row, so no divisor becomes 0.
  for (int i = 2; i <= n; ++i) {
    const double m = a[i] / b[i - 1];
    b[i] -= m * c[i - 1];
    d[i] -= m * d[i - 1];
  }
  x[n] = d[n] / b[n];
  for (int i = n - 1; i >= 1; --i) x[i] = (d[i] - c[i] * x[i + 1]) / b[i];
}

// A negative factor means not given; 0 is a valid factor. The value for the date wins over the
// seasonal ones, and these over the defaults. With nf_date -1, T_air -5 and nf_freezing -1 the
// result is default_freezing; air at exactly 0 counts as thawing.
double SelectNFactor(double nf_date, double nf_freezing, double nf_thawing, double T_air,
                     double default_freezing, double default_thawing) {
  if (!(nf_date < 0)) return nf_date;
  if (T_air < 0) return nf_freezing < 0 ? default_freezing : nf_freezing;
  return nf_thawing < 0 ? default_thawing : nf_thawing;
}

// Fills w for the temperatures T in a fixed order: the conductivity needs the unfrozen fraction q,
// the latent heat needs the slope in s, and the heat capacity needs both. w is written throughout,
// so columns computed at the same time each need their own.
void ComputeHeatProperties(const heat_column& col, const heat_constants& k, const double* T,
                           soil_heat_work& w, bool for_water) {
  const soil_entry& soil = *col.soil;
  const int n = col.n;
  soil.GetUnfrozenFraction(w.q.data(), T, col.theta);
  // Without for_water, w.q_flow keeps what an earlier call left there and must not be read as
  // belonging to T.
  if (for_water) soil.GetUnfrozenFractionForFlow(w.q_flow.data(), w.q.data(), T, col.theta);
  // The saturated conductivities are recomputed only when the soil or lambda_water changes. The
  // soil is recognised by the address of its layers, so parameters altered in place go unnoticed,
  // and the layer count is not part of the test: one w belongs to one n.
  if (w.lambda_saturated_layers != soil.layers.data() ||
      w.lambda_saturated_water != k.lambda_water) {
    for (int j = 1; j <= n; ++j)
      w.lambda_saturated[static_cast<std::size_t>(j)] =
          SaturatedThawedConductivity(soil.layers[static_cast<std::size_t>(j)], k.lambda_water);
    w.lambda_saturated_layers = soil.layers.data();
    w.lambda_saturated_water = k.lambda_water;
  }
  ComputeThermalConductivity(w.lambda.data(), n, soil.layers.data(), w.q.data(), col.theta,
                             k.lambda_water, k.lambda_ice, w.lambda_saturated.data());
  soil.GetUnfrozenFractionSlope(w.s.data(), T, col.theta);
  ComputeLatentHeat(n, soil.layers.data(), col.theta, k.latent_heat, k.rho_water, w.s.data());
  soil.GetHeatCapacity(T, w.C.data(), w.q.data(), w.s.data(), col.theta, k.rho_water, k.c_water,
                       k.c_ice0, k.c_ice20);
}

// Advances T (1..n) in place by dt; T[0] is left alone. Methods above 10 take the implicit step,
// the others the explicit one with its limits; from 12 on the implicit step also carries heat with
// the water, provided col.transport is set.
void HeatStep(const heat_column& col, const heat_constants& k, double dt, double* T,
              soil_heat_work& w, bool for_water) {
  const int n = col.n;
  if (n < 1) return;
  ComputeHeatProperties(col, k, T, w, for_water);
  if (k.method > 10) {
    // A prescribed heat flux is turned into a temperature at the lower boundary, so the solver
    // needs only one kind of boundary. This uses w.lambda[n] and the present T[n], hence it
    // follows ComputeHeatProperties.
    const double T_lb = col.flux_boundary
                            ? FluxBoundaryTemperature(T[n], col.G, col.dz[n], w.lambda[n])
                            : col.T_lb;
    SolveHeatImplicit(n, w.lambda.data(), w.C.data(), col.dz, dt, col.nf, col.T_air, T_lb, T,
                      w.a.data(), w.b.data(), w.c.data(), w.d.data(), w.x.data(),
                      k.method >= 12 ? col.transport : nullptr);
    for (int i = 1; i <= n; ++i) T[i] = w.x[i];
    return;
  }
  ComputeHeatFluxes(w.F.data(), n, w.lambda.data(), col.dz, T, col.T_lb, col.T_air, col.nf);
  ComputeTemperatureChange(w.dT.data(), n, w.F.data(), col.dz, w.C.data(), dt);
  // The new values are built in a copy because the limits are taken from the old temperatures in
  // T.
  for (int i = 1; i <= n; ++i) w.T_work[i] = T[i];
  ApplyTemperatureChange(w.T_work.data(), n, T, w.dT.data(), w.F.data(), true, col.T_lb,
                         col.T_air);
  for (int i = 1; i <= n; ++i) T[i] = w.T_work[i];
}

// Change of the first layer if the whole dt_step were taken explicitly at once, without limits. T
// is not modified, but w is refilled, including q_flow. The result suits HeatStepCount as dT1.
double TrialTopChange(const heat_column& col, const heat_constants& k, double dt_step,
                      const double* T, soil_heat_work& w) {
  const int n = col.n;
  if (n < 1) return 0;
  ComputeHeatProperties(col, k, T, w, true);
  ComputeHeatFluxes(w.F.data(), n, w.lambda.data(), col.dz, T, col.T_lb, col.T_air, col.nf);
  ComputeTemperatureChange(w.dT.data(), n, w.F.data(), col.dz, w.C.data(), dt_step);
  return w.dT[1];
}

// Looks for the smallest count at which the change per step is at most a quarter of the difference
// between air and first layer. With dT1 = 6, T_air = 10 and T1 = 2, the quarter is 2: 6 > 2 and 6
// > 4 fail, 6 > 6 does not, so 3 steps result if their length suits the other bounds.
int HeatStepCount(double dT1, double T_air, double T1, double dt_step, double shortest,
                  double longest) {
  // The count is bounded: past dt_step / shortest steps the first test
  // fails, past dt_step / longest the second. Where the settings bound
  // nothing (a shortest step of 0 or less) or a value is not a number, heat
  // steps of one second are the finest.
  const int most = static_cast<int>(std::min(std::max(std::ceil(dt_step), 1.0), 1e7));
  for (int steps = 1; steps < most; ++steps) {
    const double length = dt_step / steps;
    // The change per step no longer matters once the steps are down to the shortest length. This
    // also ends the search when air and layer are equally warm and the right side is 0 for every
    // count.
    const bool too_fast =
        std::fabs(dT1) > std::fabs((T_air - T1) * 0.25 * steps) && length > shortest;
    // This test does not look at shortest, so longest wins if the two contradict each other.
    const bool too_long = length > longest;
    if (!too_fast && !too_long) return steps;
  }
  return most;
}

// Makes the heat steps a whole multiple of the inner steps, without lowering either count. With
// inner 4, 10 heat steps become 12, three per inner step; 6 heat steps raise inner to 6; 3 heat
// steps become 4. An inner count below 1 is returned unchanged, which also avoids a division by 0.
heat_step_plan ReconcileHeatSteps(int inner, int heat_steps) {
  heat_step_plan plan{inner, heat_steps, 1};
  if (inner < 1) return plan;
  if (heat_steps > 2 * inner) {
    // Whole-number division plus one rounds up, and an exact multiple gets one round more: 12 heat
    // steps on 4 inner steps become 16.
    plan.heat_steps = (heat_steps / inner + 1) * inner;
    plan.per_inner = plan.heat_steps / inner;
  } else if (heat_steps > inner) {
    plan.inner = heat_steps;
  } else {
    plan.heat_steps = inner;
  }
  return plan;
}

double FreezingThreshold(const soil_entry& soil, int layer, double level) {
  const soil_freezing_curve& curve = soil.freezing[static_cast<std::size_t>(layer)];
  const int points = soil.freezing_points;
  int k = 0;
  while (k < points && curve.unfrozen[k + 1] > level) ++k;
  // Entry k of the curve lies at k t_min / points: with the curve's -10 degC
  // over 1000 steps that is -k 10 / 1000 degC. Taken from the curve itself,
  // the threshold stays the temperature of entry k if its range changes.
  return k * curve.t_min / points;
}

// Depth relative to the surface, negative downward, of the change from thawed (T > f) to frozen; 0
// when no thawed layer lies directly over a frozen one or over a frozen lower boundary. The loop
// does not stop at the first change, so with several the deepest counts.
double ThawDepth(int n, const double* T, const double* f, const double* z, double T_lb) {
  double depth = 0;
  for (int j = 1; j < n; ++j) {
    if (!(T[j] > f[j] && f[j] >= T[j + 1])) continue;
    const double upper = (z[j - 1] + z[j]) / 2;
    const double lower = (z[j] + z[j + 1]) / 2;
    // Linear between the two layer centres, with the threshold of the upper layer. With z = 0,
    // -0.1, -0.3, T = 2 and -2 and f = 0, the share is 0.5 and the depth -0.05 + 0.5 * (-0.15) =
    // -0.125. The divisor cannot be 0, as T[j] lies above f[j] and T[j + 1] does not.
    const double share = (f[j] - T[j]) / (T[j + 1] - T[j]);
    depth = upper + share * (lower - upper) - z[0];
  }
  // A thawed last layer over a frozen lower boundary means the whole profile is thawed down to its
  // bottom, and this overrides any change found higher up.
  if (n >= 1 && T[n] > f[n] && f[n] >= T_lb) depth = z[n] - z[0];
  return depth;
}

// Sums the full thickness of frozen layers from the groundwater layer down whose bottom lies
// deeper than thaw_depth. Both depths are negative, so deeper means smaller. A gw_layer below 1
// starts at the first layer, one beyond n gives 0.
double FrozenBelowTable(int n, const double* T, const double* f, const double* z,
                        double thaw_depth, int gw_layer) {
  double frozen = 0;
  for (int j = std::max(gw_layer, 1); j <= n; ++j)
    if (z[j] - z[0] < thaw_depth && f[j] >= T[j]) frozen += z[j - 1] - z[j];
  return frozen;
}

// Interpolates at the layer centres between the air at the surface and T_lb at the profile's
// bottom. With z = 0, -1, -2, air 8 and T_lb 0 the layers get 6 and 2. T[0] is not set, and z[0]
// must lie above z[n].
void LinearInitialProfile(int n, const double* z, double T_air, double T_lb, double* T) {
  const double depth = z[0] - z[n];
  for (int k = 1; k <= n; ++k) {
    const double A = (z[0] - (z[k - 1] + z[k]) / 2) / depth;
    T[k] = T_lb * A + T_air * (1 - A);
  }
}

double Ttop(double lambda_thawed, double lambda_frozen, double nf_thawing, double nf_freezing,
            double thawing_degree_days, double freezing_degree_days, double years) {
  return (lambda_thawed * nf_thawing * thawing_degree_days -
          lambda_frozen * nf_freezing * freezing_degree_days) /
         (lambda_frozen * 365 * years);
}

// Starts a column from the climate of the pre-spin-up and returns the permafrost temperature. If
// that is below 0 it is placed in the reference layer and the profile is built from there in both
// directions; otherwise the column starts at the mean temperature and warms downward.
double InitColumnTemperatures(const soil_entry& soil, int n, const double* z,
                              const double* theta, const pre_spin_up_cell& cell,
                              double lambda_water, double lambda_ice, double* T) {
  // Reference layer: the first whose bottom lies 1 m deep or more (thicknesses
  // such as 0.1 m summed to 1 m may miss it by the last bit).
  int k = n;
  for (int j = 1; j <= n; ++j)
    if (z[0] - z[j] >= 1.0 - 1e-9) {
      k = j;
      break;
    }
  // The conductivities are taken a third of the way down to the reference layer: with ten layers
  // of 0.1 m, k is 10 and r is 3.
  const int r = std::max(1, k / 3);
  const soil_layer_parameters* layers = soil.layers.data();
  // All pore water thawed or all frozen, in the unsaturated form throughout.
  const auto conductivity = [&](int j, double lambda_pore) {
    const double ts = layers[j].theta_sat;
    const double e = theta[j] + 1 - ts;
    return kAirConductivity * (ts - theta[j]) +
           e * std::pow(layers[j].DryThermalConduct, (1 - ts) / e) *
               std::pow(lambda_pore, theta[j] / e);
  };
  const double lambda_t = conductivity(r, lambda_water);
  const double lambda_f = conductivity(r, lambda_ice);
  const double ttop = Ttop(lambda_t, lambda_f, cell.nf_thawing, cell.nf_freezing,
                           cell.thawing_degree_days, cell.freezing_degree_days, cell.years);
  // Temperature rise across layer j that carries the heat flux G upward, thickness * G / lambda: 1
  // m, 0.05 and 2 give 0.025 degC.
  const auto gradient_step = [&](int j, bool thawed) {
    return (z[j - 1] - z[j]) * cell.G / conductivity(j, thawed ? lambda_water : lambda_ice);
  };
  if (ttop < 0) {
    T[k] = ttop;
    // Each layer builds on the one above, so T[k] has to be set first. The pore water is taken as
    // ice until the temperature of the layer above exceeds 0, below that as liquid.
    for (int j = k + 1; j <= n; ++j) T[j] = T[j - 1] + gradient_step(j, T[j - 1] > 0);
    for (int j = k - 1; j >= 0; --j)
      T[j] = InterpolateLinear(z[k], ttop, z[0], cell.mean_temperature, z[j]);
  } else {
    // Here T[0] is left as it was, while the permafrost branch writes it too.
    T[1] = cell.mean_temperature;
    for (int j = 2; j <= n; ++j) T[j] = T[j - 1] + gradient_step(j, true);
  }
  return ttop;
}

// A negative parameter means not given and takes the default; 0 is kept as a value. The freezing
// curves are built here, so this has to run before FreezingThreshold reads them.
void CompleteThermalParameters(soil_entry& soil, const thermal_defaults& defaults) {
  for (soil_layer_parameters& layer : soil.layers) {
    if (layer.DryHeatCapacity < 0) layer.DryHeatCapacity = defaults.dry_heat_capacity;
    if (layer.DryDensity < 0) layer.DryDensity = defaults.dry_density;
    if (layer.DryThermalConduct < 0) layer.DryThermalConduct = defaults.dry_conductivity;
  }
  if (soil.KMinFrozenSoil < 0) soil.KMinFrozenSoil = defaults.k_min_frozen;
  for (int j = 1; j <= soil.layer_count && j < static_cast<int>(soil.freezing.size()); ++j)
    soil.BuildFreezingCurve(j, defaults.freezing_factor);
}

// ------------------------------------------------------------------------------
// The soil model's side: its heat grids, the initial profile, the heat inputs
// of a cell, the frost statistics and the temperature pre-spin-up.
// ------------------------------------------------------------------------------

namespace {

// The values index kSoilHeatGridTable, so the order of both must agree; kSoilHeatGrids is the
// count and stays last.
enum soil_heat_grid : int { kHeatLowerBoundary, kHeatTemperatures, kSoilHeatGrids };
const std::array<grid_declaration, kSoilHeatGrids> kSoilHeatGridTable = {{
    {"T_Lower_Boundary_Condition", "degC", grid_kind::kParameter, 0, false, grid_start::kNodata},
    {"Soil_Temperature_Stack", "degC", grid_kind::kState, kLevelsAtRunTime, true},
}};

// Indexes both kPreSpinUpGridTable and pre_spin_up_grid_.
enum pre_spin_up_grid : int { kFreezingDays, kThawingDays, kDailyTemperature, kAnnualTemperature };
const std::array<grid_declaration, 4> kPreSpinUpGridTable = {{
    {"FreezingDegreeDays", "degC d", grid_kind::kState},
    {"thawingDegreeDays", "degC d", grid_kind::kState},
    {"DailyTemperature", "degC", grid_kind::kState},
    {"AnnualTemperature", "degC", grid_kind::kState},
}};

// Cost of one cell of the pre-spin-up loops in simple updates.
constexpr long kPreSpinUpCellCost = 4;

}  // namespace

// Null until MakeHeatGrids has made the grids, and so whenever heat transfer is off.
stack unsatzonmodellklasse::SoilTemperatures() const {
  return heat_grids_ ? heat_grids_->Stack(kHeatTemperatures) : nullptr;
}

heat_constants unsatzonmodellklasse::HeatConstants() const {
  heat_constants k;
  k.method = heat_.method;
  k.lambda_water = heat_.dTModLamWat;
  k.lambda_ice = heat_.dTModLamIce;
  k.c_water = heat_.dTModCWater;
  k.c_ice0 = heat_.dTModCIce0;
  k.c_ice20 = heat_.dTModCIce20;
  k.latent_heat = heat_.dTModLatHeat;
  k.rho_water = heat_.dTModRhoWater;
  return k;
}

// Runs before MakeHeatGrids, which derives the lower boundary from the elevation only if none was
// bound here. A null heat_flux_ later selects the temperature boundary.
void unsatzonmodellklasse::BindHeatInputs() {
  if (!HeatOn()) return;
  air_temperature_ = Bound("temperature", true);
  lower_boundary_ = Bound("T_Lower_Boundary_Condition", false);
  heat_flux_ = Bound("HeatFlux_Lower_Boundary_Condition", false);
}

void unsatzonmodellklasse::MakeHeatGrids() {
  if (!HeatOn()) return;
  // The parameters were bounded when "[heat_transfer]" was read: step
  // lengths, conductivities, capacities and densities are above 0.
  heat_grids_ = std::make_unique<grid_set>(kSoilHeatGridTable);
  grid_binding& boundary = heat_grids_->Binding(kHeatLowerBoundary);
  // The grid is allocated only when no lower boundary was bound. The bindings have to be complete
  // before Allocate, including the number of levels, which the table leaves open until run time.
  boundary.active = lower_boundary_ == nullptr;
  boundary.file_name.clear();
  grid_binding& temperatures = heat_grids_->Binding(kHeatTemperatures);
  temperatures.file_name = heat_.temperature_stack_file;
  temperatures.writecode = heat_.temperature_writecode;
  temperatures.levels = layers_;
  heat_grids_->Allocate(*this, first_row_, last_row_);
  if (!lower_boundary_) {
    // The lower boundary follows the surface elevation with the lapse rate.
    lower_boundary_ = heat_grids_->Grid(kHeatLowerBoundary);
    stack geodetic = StateStack(kStateGeodetic);
    for (int r = first_row_; r <= last_row_; ++r)
      for (int c = column_ranges_[r].first; c <= column_ranges_[r].last; ++c)
        if (IsSoilCell(r, c))
          lower_boundary_[r][c] =
              heat_.dTModLapseRate * geodetic[r][c][0] + heat_.dTModLowBoundBase;
    WriteGrid("T_Lower_Boundary_Condition", lower_boundary_, WriteAsciiGrids(),
              WriteDoubleGrids());
  }
  stack T = heat_grids_->Stack(kHeatTemperatures);
  // With 1 or 3 the stored temperatures are read and the initial profile is skipped; otherwise
  // SetInitialTemperatureProfile fills the stack later.
  const int flag = section_.readgrid;
  if (flag == 1 || flag == 3) {
    ReadLayerStack(heat_.temperature_stack_file, T);
    // Colder than the coldest air measured (-89 degC) or hotter than boiling
    // water, a soil temperature is no state of a run: the file was edited or
    // holds another quantity. A cell the run never computed keeps nodata.
    constexpr double kStoredTemperatureBound = 100;  // degC
    const double nodata = nodata_value_;
    if (NameStoredValueBeyond(heat_.temperature_stack_file, T, nullptr,
                              [&](int, int, int, double v) {
                                // A value that is not a number fails both comparisons and is
                                // rejected like one out of range.
                                return std::fabs(v) <= kStoredTemperatureBound || v == nodata
                                           ? std::string()
                                           : std::string("a soil temperature within -100..100 "
                                                         "degC, or the nodata value");
                              }))
      throw kErrGridFormat;
    temperature_pending_ = false;
  } else {
    temperature_pending_ = true;
  }
}

// Lays out the thresholds in one flat array, a row of layers_ + 1 entries per soil. With 3 layers,
// layer 1 of soil 2 is at 2 * 4 + 1 = 9. FrostStatistics uses the same stride, so the two must
// change together. Layers a soil lacks keep 0.
void unsatzonmodellklasse::CompleteSoilThermalParameters() {
  if (!HeatOn() || !soil_table_) return;
  const int types = soil_table_[0].code;
  const thermal_defaults defaults{heat_.dTModCDrySoil, heat_.dTModRhoDrySoil,
                                  heat_.dTModLamDrySoil, heat_.dTModKmin, heat_.dTModFactor};
  const std::size_t stride = static_cast<std::size_t>(layers_) + 1;
  freezing_threshold_.assign((static_cast<std::size_t>(types) + 1) * stride, 0.0);
  for (int i = 1; i <= types; ++i) {
    soil_entry& soil = soil_table_[i];
    CompleteThermalParameters(soil, defaults);
    for (int j = 1; j <= soil.layer_count; ++j)
      freezing_threshold_[static_cast<std::size_t>(i) * stride + static_cast<std::size_t>(j)] =
          FreezingThreshold(soil, j, heat_.dTModSEForStat);
    freezing_threshold_[static_cast<std::size_t>(i) * stride] =
        freezing_threshold_[static_cast<std::size_t>(i) * stride + 1];
  }
}

// Acts once, as the pending flag is cleared at the end, and not at all after stored temperatures
// were read. Air temperature and lower boundary must hold values by then.
void unsatzonmodellklasse::SetInitialTemperatureProfile() {
  if (!HeatOn() || !temperature_pending_) return;
  stack T = SoilTemperatures();
  stack geodetic = StateStack(kStateGeodetic);
  const grid regions = Bound(kGridMPIRegions, false);
  for (int r = first_row_; r <= last_row_; ++r)
    for (int c = 1; c <= ncols_; ++c) {
      // Cells of other processes are set to nodata as well, and the loop runs over all columns so
      // that cells outside the column ranges are covered too.
      const bool valid = zone_grid_[r][c] != nodata_value_ &&
                         (!regions || regions[r][c] == ProcessNumber());
      if (!valid) {
        for (int k = 1; k <= layers_; ++k) T[r][c][k] = nodata_value_;
        continue;
      }
      T[r][c][0] = lower_boundary_[r][c];
      LinearInitialProfile(layers_, geodetic[r][c], air_temperature_[r][c], lower_boundary_[r][c],
                           T[r][c]);
    }
  temperature_pending_ = false;
}

// Looks up the n-factors of the date once per land use, so HeatColumnOf only reads them. Index 0
// is a placeholder with -1, as land use codes start at 1.
void unsatzonmodellklasse::PrepareNFactors(const model_date& date) {
  const int uses = landuse_table_ ? landuse_table_[0].GetCode() : 0;
  nf_date_.assign(static_cast<std::size_t>(uses) + 1, -1.0);
  for (int i = 1; i <= uses; ++i)
    nf_date_[static_cast<std::size_t>(i)] =
        landuse_table_[i].GetNFactorForDate(*diag_, date.day, date.month, date.year);
  nf_date_of_ = date;
}

// The column only points to the soil, its thicknesses and theta, which must outlive it. Its
// transport is not set here.
heat_column unsatzonmodellklasse::HeatColumnOf(int r, int c, const soil_entry& soil,
                                               const double* theta) const {
  heat_column col;
  col.n = layers_;
  col.soil = &soil;
  col.dz = soil.thickness.data();
  col.theta = theta;
  col.T_air = air_temperature_[r][c];
  col.T_lb = lower_boundary_[r][c];
  col.flux_boundary = heat_flux_ != nullptr;
  col.G = heat_flux_ ? heat_flux_[r][c] : 0;
  double nf_date = -1, nf_freezing = -1, nf_thawing = -1;
  const double code = landuse_.size() > 1 ? landuse_[1][r][c] : nodata_value_;
  // Codes outside the table, and all codes before PrepareNFactors has first run, leave the factors
  // at -1, so that SelectNFactor falls back on the defaults.
  if (code >= 1 && code < static_cast<double>(nf_date_.size())) {
    const landuse_entry& use = landuse_table_[static_cast<int>(code)];
    nf_date = nf_date_[static_cast<std::size_t>(code)];
    nf_freezing = use.GetNfFreezing();
    nf_thawing = use.GetNfThawing();
  }
  col.nf = SelectNFactor(nf_date, nf_freezing, nf_thawing, col.T_air, heat_.dTModNFactorFreezing,
                         heat_.dTModNFactorThawing);
  return col;
}

// Writes only to its own cell. The thresholds must have been set by CompleteSoilThermalParameters,
// and soil_position is the soil's index in the table, not a code from the map.
void unsatzonmodellklasse::FrostStatistics(int r, int c, int soil_position) const {
  const double* T = SoilTemperatures()[r][c];
  const double* z = StateStack(kStateGeodetic)[r][c];
  const double* f = freezing_threshold_.data() +
                    static_cast<std::size_t>(soil_position) * (static_cast<std::size_t>(layers_) + 1);
  const double thaw = ThawDepth(layers_, T, f, z, lower_boundary_[r][c]);
  if (grid g = exchange_->Grid(kExchangeThawDepth)) g[r][c] = thaw;
  grid frozen = exchange_->Grid(kExchangeFrozenInGw);
  if (frozen && groundwater_active_)
    frozen[r][c] = FrozenBelowTable(layers_, T, f, z, thaw,
                                    static_cast<int>(StateGrid(kStateGwLevel)[r][c]));
}

// Adds one step of air temperature to the daily and the overall sums and turns each finished day
// into degree days. FinishPreSpinUp later makes the soil temperatures from them.
void unsatzonmodellklasse::PreSpinUpStep(long hour, long, long, long) {
  if (!HeatOn() || header_.flow_control == 0 || !air_temperature_) {
    *diag_ << "FATAL: heat transfer model not active in unsatzon_model. This is required for "
              "pre-SpinUp!"
           << kEndEntry;
    throw kPreSpinUpNeedsHeatTransfer;
  }
  if (!pre_spin_up_) {
    // A grid of the same name already in the store is taken as it is (and
    // left to its owner at the end); the others are made here.
    pre_spin_up_ = std::make_unique<grid_set>(kPreSpinUpGridTable);
    int existing[4] = {};
    for (int g = 0; g < 4; ++g) {
      existing[g] = FindGrid(kPreSpinUpGridTable[static_cast<std::size_t>(g)].identifier, true);
      grid_binding& b = pre_spin_up_->Binding(g);
      b.active = existing[g] <= 0;
      b.file_name = std::string(kPreSpinUpGridTable[static_cast<std::size_t>(g)].identifier);
    }
    pre_spin_up_->Allocate(*this, first_row_, last_row_);
    for (int g = 0; g < 4; ++g)
      pre_spin_up_grid_[g] = existing[g] > 0 ? Record(existing[g])->data : pre_spin_up_->Grid(g);
    pre_spin_up_steps_ = 0;
    pre_spin_up_day_steps_ = 0;
  }
  ++pre_spin_up_steps_;
  ++pre_spin_up_day_steps_;
  // The day is closed only by the step for which the sum is exactly 24, such as hour 23 with an
  // offset of 1.
  const bool day_end = hour + static_cast<long>(min_to_int_end_hours_) == 24;
  const double day_steps = static_cast<double>(pre_spin_up_day_steps_);
  grid freezing = pre_spin_up_grid_[kFreezingDays];
  grid thawing = pre_spin_up_grid_[kThawingDays];
  grid daily = pre_spin_up_grid_[kDailyTemperature];
  grid annual = pre_spin_up_grid_[kAnnualTemperature];
  const grid regions = Bound(kGridMPIRegions, false);
  const grid air = air_temperature_;
  // AccumulateDegreeDays: the day's mean goes to the thawing (>= 0) or the
  // freezing degree days.
  ForEachRow(first_row_, last_row_, static_cast<long>(ncols_) * kPreSpinUpCellCost, [&](int r) {
    for (int c = column_ranges_[r].first; c <= column_ranges_[r].last; ++c) {
      if (zone_grid_[r][c] == nodata_value_) continue;
      if (regions && regions[r][c] != ProcessNumber()) continue;
      daily[r][c] += air[r][c];
      annual[r][c] += air[r][c];
      if (!day_end) continue;
      // Dividing by the counted steps makes the mean independent of the step length: 24 hourly
      // values summing to 48 give 2 thawing degree days. Freezing days are subtracted, so their
      // sum is kept positive.
      const double mean = daily[r][c] / day_steps;
      if (mean >= 0)
        thawing[r][c] += mean;
      else
        freezing[r][c] -= mean;
      daily[r][c] = 0;
    }
  });
  // Reset outside the row loop, since every row shares the count.
  if (day_end) pre_spin_up_day_steps_ = 0;
}

// Does nothing unless a step was accumulated, so the step count is above 0 in the divisions below.
void unsatzonmodellklasse::FinishPreSpinUp() {
  if (!pre_spin_up_) return;
  // 525600 is the number of minutes in 365 days, matching the 365 in Ttop: 8760 steps of 60
  // minutes are exactly one year.
  const double years =
      static_cast<double>(pre_spin_up_steps_) * header_.time_step / 525600.0;
  const double steps = static_cast<double>(pre_spin_up_steps_);
  grid freezing = pre_spin_up_grid_[kFreezingDays];
  grid thawing = pre_spin_up_grid_[kThawingDays];
  grid annual = pre_spin_up_grid_[kAnnualTemperature];
  const grid regions = Bound(kGridMPIRegions, false);
  stack T = SoilTemperatures();
  stack theta = StateStack(kStateTheta);
  stack geodetic = StateStack(kStateGeodetic);
  // InitSoilTemperatures.
  ForEachRow(first_row_, last_row_, static_cast<long>(ncols_) * kPreSpinUpCellCost * layers_,
             [&](int r) {
               for (int c = column_ranges_[r].first; c <= column_ranges_[r].last; ++c) {
                 if (zone_grid_[r][c] == nodata_value_) continue;
                 if (regions && regions[r][c] != ProcessNumber()) continue;
                 // The sum becomes the mean in place, and it is this mean that is written out
                 // below. It must happen only once, which the release of pre_spin_up_ at the end
                 // ensures.
                 annual[r][c] /= steps;
                 pre_spin_up_cell cell;
                 cell.freezing_degree_days = freezing[r][c];
                 cell.thawing_degree_days = thawing[r][c];
                 cell.mean_temperature = annual[r][c];
                 cell.years = years;
                 const double code = landuse_.size() > 1 ? landuse_[1][r][c] : nodata_value_;
                 double nf_f = -1, nf_t = -1;
                 if (code >= 1) {
                   nf_f = landuse_table_[static_cast<int>(code)].GetNfFreezing();
                   nf_t = landuse_table_[static_cast<int>(code)].GetNfThawing();
                 }
                 // The pre-spin-up spans whole seasons, so both seasonal factors are needed and
                 // those for a date are not used.
                 cell.nf_freezing = nf_f < 0 ? heat_.dTModNFactorFreezing : nf_f;
                 cell.nf_thawing = nf_t < 0 ? heat_.dTModNFactorThawing : nf_t;
                 cell.G = heat_flux_ ? heat_flux_[r][c] : kDefaultGeothermalFlux;
                 InitColumnTemperatures(SoilOf(r, c), layers_, geodetic[r][c], theta[r][c], cell,
                                        heat_.dTModLamWat, heat_.dTModLamIce, T[r][c]);
               }
             });
  const bool ascii = WriteAsciiGrids();
  const bool as_double = WriteDoubleGrids();
  WriteGrid("FreezingDegreeDays", freezing, ascii, as_double);
  WriteGrid("thawingDegreeDays", thawing, ascii, as_double);
  WriteGrid("AnnualTemperature", annual, ascii, as_double);
  WriteStack("Soil_Temperature_Stack", T, layers_, ascii, as_double);
  // Only the grids made here are released.
  pre_spin_up_->Free(*this);
  pre_spin_up_.reset();
  // The pointers are cleared because the grids released above would leave them dangling. A later
  // PreSpinUpStep sets everything up anew.
  for (grid& g : pre_spin_up_grid_) g = nullptr;
  temperature_pending_ = false;
}

}  // namespace tavro
