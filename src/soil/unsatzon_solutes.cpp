// Solute transport in a soil column (see unsatzon_solutes.h): the outflow
// limits of an inner step, the transport of one tracer through the layers,
// the saturated-zone mixing, decay, and the tracer of the surface water.
//
// Units: rates m/s, dz m, masses concentration x mm, F = 1000 x dt.
#include "soil/unsatzon_solutes.h"

#include <algorithm>

#include "core/teilmod.h"

namespace tavro {

namespace {

// A factor above this counts as no limit (rounding of available / out).
constexpr double kUnlimited = 0.99999;
// Below this water content a layer is too dry to pass a share of its mass.
constexpr double kDryLayer = 0.001;

// The non-evaporating branch: stores are masses.
struct mass_transport {
  const solute_column& col;
  const solute_work& work;
  const double* old;  // M°, levels 0..n
  double* M;          // levels 0..n
  double cmax;
  double F;
  double load_scale;  // loads stay masses

  // Level i gains the mass `delta` (each level once per step, so M(i)
  // is still M°(i) here).
  void Update(int i, double delta) const { M[i] += delta; }

  // Mass that a rate r leaving layer i carries: its share of the layer's
  // water at the start of the step.
  double Share(double r, int i) const {
    const double ts = col.theta_start[i];
    return ts > kDryLayer ? (col.dt * r / col.dz[i]) * old[i] / ts : 0;
  }
  // Surface water of the step as a rate: what runs off, what infiltrates
  // and what stays ponded.
  double SurfaceWater() const {
    return col.direct_runoff_rate - col.q_down[0] + std::max(0.0, col.ponded_rate);
  }
  // Mass of the cut part `cut` (rate) of an outflow of layer i that passes
  // straight through from above: from the surface water for layer 1, else
  // the same share of the water of the layer above.
  double Bypass(double cut, int i) const {
    if (i == 1) return SurfaceWater() > 0 ? M[0] * cut / SurfaceWater() : 0;
    const double th = col.theta[i - 1];
    return th > 0 ? M[i - 1] * cut * col.dt / (th * col.dz[i - 1]) : 0;
  }
  // A lateral outflow (rate r, limited rate r_f) of layer i.
  double Outflow(double r, double r_f, int i) const {
    if (r <= 0) return 0;
    const double f = work.outflow_factor[static_cast<std::size_t>(i)];
    if (f > kUnlimited) return std::min(Share(r, i), r * cmax * F);
    double bypass = 0;
    if (col.theta_start[i - 1] > kDryLayer || i == 1) bypass = Bypass(r - r_f, i);
    return std::min(Share(r_f, i) + bypass, r * cmax * F);
  }
  // Mass leaving layer i through its bottom (negative: entering from below).
  double Bottom(int i) const {
    const int n = col.n;
    const double q = col.q_down[i];
    if (q <= 0) {
      const double f = work.outflow_factor[static_cast<std::size_t>(i)];
      if (f > kUnlimited) return std::min(Share(-q, i), -q * cmax * F);
      const double q_f = work.limited_q_down[static_cast<std::size_t>(i)];
      return std::min(Share(-q_f, i) + Bypass(q_f - q, i), -q * cmax * F);
    }
    if (i == n) return 0;
    const double ts = col.theta_start[i + 1];
    const double from_below = ts > kDryLayer ? (col.dt * q / col.dz[i + 1]) * old[i + 1] / ts : 0;
    return -std::min(from_below, q * cmax * F);
  }
  // Mass entering layer 1 through the surface (negative: leaving upward).
  double Top() const {
    const double q0 = col.q_down[0];
    if (q0 < 0) {
      const double water = SurfaceWater();
      const double carried = water > 0 ? old[0] * (-q0) / water : 0;
      return std::min(cmax * (-q0) * F, carried);
    }
    return -std::min(Share(q0, 1), q0 * cmax * F);
  }
};

// The evaporating branch: stores are concentrations, loads are
// concentration x mm.
struct concentration_transport {
  const solute_column& col;
  const solute_work& work;
  const double* old;  // c°, levels 0..n
  double* c;          // levels 0..n
  double F;
  double load_scale;  // loads as concentration x rate: 1 / F
  int transported;    // L

  // Layer i gains the mass `delta`: its content at the start of the step
  // plus delta, over its water at the end. The surface level keeps the
  // input's concentration; a layer below the transported ones keeps its
  // concentration, its water carrying the mass that reached it.
  void Update(int i, double delta) const {
    if (i == 0 || i > transported) return;
    const double water = col.dz[i] * 1000 * col.theta[i];
    c[i] = water > 0 ? (col.theta_start[i] * 1000 * col.dz[i] * old[i] + delta) / water : 0;
  }

  double Outflow(double r, double r_f, int i) const {
    if (r <= 0) return 0;
    const double f = work.outflow_factor[static_cast<std::size_t>(i)];
    if (f > kUnlimited) return old[i] * r * F;
    return (r - r_f) * c[i - 1] * F + old[i] * r_f * F;
  }
  double Bottom(int i) const {
    const double q = col.q_down[i];
    if (q <= 0) {
      const double f = work.outflow_factor[static_cast<std::size_t>(i)];
      if (f > kUnlimited) return -q * old[i] * F;
      const double q_f = work.limited_q_down[static_cast<std::size_t>(i)];
      return -c[i - 1] * (q - q_f) * F - old[i] * q_f * F;
    }
    if (i == col.n) return 0;
    return -old[i + 1] * q * F;
  }
  double Top() const {
    const double q0 = col.q_down[0];
    return q0 < 0 ? -q0 * old[0] * F : -q0 * old[1] * F;
  }
};

}  // namespace

solute_work MakeSoluteWork(int layers) {
  const std::size_t size = static_cast<std::size_t>(std::max(0, layers)) + 1;
  solute_work w;
  for (std::vector<double>* v :
       {&w.available_rate, &w.outflow_factor, &w.limited_lateral_outflow,
        &w.limited_baseflow_withdrawal, &w.limited_river_outflow, &w.limited_q_down,
        &w.old_store, &w.theta_sat, &w.theta_start})
    v->assign(size, 0);
  return w;
}

int ComputeOutflowLimits(const solute_column& col, solute_work& work) {
  const int n = col.n;
  int L = n;
  if (col.g < n) {
    L = col.g + 1;
    while (L < n && col.baseflow_inflow[L + 1] > 0) ++L;
    while (L < n && (col.river_inflow[L + 1] > 0 || col.river_outflow[L + 1] > 0)) ++L;
  }
  for (int i = 1; i <= L; ++i) {
    const std::size_t k = static_cast<std::size_t>(i);
    double f = 1;
    work.available_rate[k] = 0;
    if (col.theta_start[i] > 0) {
      const double available = col.theta_start[i] * col.dz[i] / col.dt;
      const double out = col.lateral_outflow[i] + col.baseflow_withdrawal[i] - col.q_down[i] +
                         col.river_outflow[i];
      work.available_rate[k] = available;
      if (available > 0 && available < out) f = available / out;
    }
    work.outflow_factor[k] = f;
    work.limited_lateral_outflow[k] = f * col.lateral_outflow[i];
    work.limited_baseflow_withdrawal[k] = f * col.baseflow_withdrawal[i];
    work.limited_river_outflow[k] = f * col.river_outflow[i];
    work.limited_q_down[k] = f * col.q_down[i];
  }
  return L;
}

solute_loads TransportTracer(const solute_column& col, solute_work& work, int L,
                             const solute_tracer& tracer, double* store) {
  const int n = col.n;
  const int g = std::clamp(col.g, 1, n);
  const double F = 1000 * col.dt;
  double* old = work.old_store.data();
  std::copy(store, store + n + 1, old);
  double* const gw = col.groundwater_active ? tracer.groundwater_concentration : nullptr;
  const double c_gw = gw ? *gw : 0;
  solute_loads loads;

  // Layers 1..L: the layer's top term is the bottom term of the layer above.
  const auto transport = [&](const auto& t) {
    double T = t.Top();
    double B = 0;
    for (int i = 1; i <= L; ++i) {
      const std::size_t k = static_cast<std::size_t>(i);
      if (i > 1) T = B;
      B = t.Bottom(i);
      const double Lq = t.Outflow(col.lateral_outflow[i], work.limited_lateral_outflow[k], i);
      double Bw = t.Outflow(col.baseflow_withdrawal[i], work.limited_baseflow_withdrawal[k], i);
      if (gw) Bw -= c_gw * col.baseflow_inflow[i] * F;
      const double Ro = t.Outflow(col.river_outflow[i], work.limited_river_outflow[k], i);
      const double Ri =
          col.river_inflow[i] > 0 ? col.river_inflow[i] * tracer.river_concentration * F : 0;
      t.Update(i, T - B - Lq - Bw - Ro + Ri);
      if (i == 1) t.Update(0, -T);
      loads.interflow += Lq * t.load_scale;
      loads.baseflow += Bw * t.load_scale;
      loads.exfiltration += Ro * t.load_scale;
      loads.river_input += Ri * t.load_scale;
    }
    // What crossed the bottom of the lowest transported layer is in the
    // layer below it.
    if (L < n) t.Update(L + 1, B);
  };

  if (!tracer.evaporating) {
    transport(mass_transport{col, work, old, store, tracer.max_conc, F, 1.0});
    // The saturated zone holds one concentration.
    double Ms = 0, Ws = 0;
    for (int i = g; i <= n; ++i) {
      Ms += store[i];
      Ws += col.theta[i] * col.dz[i];
    }
    if (gw) {
      Ms += c_gw * col.theta_sat[g] * 1000 * col.aquifer_below;
      Ws += col.aquifer_below * col.theta_sat[g];
    }
    for (int i = g; i <= n; ++i) store[i] = Ws > 0 ? col.dz[i] * col.theta[i] * Ms / Ws : 0;
    if (gw) *gw = Ws > 0 ? Ms / Ws / 1000 : 0;
  } else {
    transport(concentration_transport{col, work, old, store, F, 1.0 / F, L});
    loads.river_input = 0;
    double Ms = 0, Ws = 0;
    for (int i = g; i <= n; ++i) {
      Ms += store[i] * col.theta[i] * col.dz[i];
      Ws += col.theta[i] * col.dz[i];
    }
    if (gw) {
      Ms += c_gw * col.theta_sat[n] * col.aquifer_below;
      Ws += col.aquifer_below * col.theta_sat[n];
    }
    for (int i = g; i <= n; ++i) store[i] = Ws > 0 ? Ms / Ws : 0;
    if (gw) *gw = store[n];
  }

  // Decay of every level once per inner step, by the inner step's factor.
  if (tracer.decay_factor != 1) {
    for (int i = 0; i <= n; ++i) {
      if (!tracer.evaporating) loads.decayed += store[i] * (1 - tracer.decay_factor);
      store[i] *= tracer.decay_factor;
    }
  }
  return loads;
}

double TakeDirectRunoffTracer(const solute_tracer& tracer, double& surface_store,
                              double direct_runoff_mm, double ponded_mm) {
  if (tracer.evaporating) return surface_store;
  if (direct_runoff_mm <= 0 || surface_store <= 0) return 0;
  const double water = direct_runoff_mm + std::max(0.0, ponded_mm);
  const double taken =
      std::min(surface_store * direct_runoff_mm / water, tracer.max_conc * direct_runoff_mm);
  surface_store -= taken;
  return taken;
}

void MoveMacroporeTracer(const solute_tracer& tracer, double* store, int n,
                         const double* inflow_mm, const double* theta, const double* dz,
                         double macropore_mm, double surface_mm) {
  if (macropore_mm <= 0 || surface_mm <= 0) return;
  if (!tracer.evaporating) {
    const double moved =
        std::min(store[0] * std::min(1.0, macropore_mm / surface_mm), tracer.max_conc * macropore_mm);
    if (moved <= 0) return;
    store[0] -= moved;
    for (int j = 1; j <= n; ++j)
      if (inflow_mm[j] > 0) store[j] += moved * inflow_mm[j] / macropore_mm;
    return;
  }
  for (int j = 1; j <= n; ++j) {
    if (inflow_mm[j] <= 0) continue;
    const double water = theta[j] * 1000 * dz[j];
    store[j] = WeightedMean(store[j], store[0], water - inflow_mm[j], inflow_mm[j]);
  }
}

void AddSurfaceInput(const solute_tracer& tracer, double& surface_store, double input_concentration,
                     double input_mm, bool ponding, double ponded_mm) {
  if (!tracer.evaporating) {
    surface_store += input_concentration * input_mm;
  } else if (ponding) {
    surface_store = WeightedMean(surface_store, input_concentration, ponded_mm, input_mm);
  } else {
    surface_store = input_concentration;
  }
}

tracer_booking RunoffTracerBooking(bool evaporating, double value, double water_mm, double A,
                                   double w, double S) {
  const double v = evaporating ? A * water_mm * value : A * value;
  return {v * w * S, water_mm * w * S, A * water_mm * w * S};
}

tracer_booking BaseflowTracerBooking(bool evaporating, double store, double theta, double dz,
                                     double Q, double A, double w, double S) {
  const double c = evaporating ? store : TracerConcentration(store, theta, dz);
  return {A * c * Q * w * S, Q * w * S, A * Q * w * S};
}

}  // namespace tavro
