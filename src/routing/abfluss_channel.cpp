// Channels of discharge routing (see abfluss_channel.h): table construction
// after Manning-Strickler, the table file and one routing step of a channel.
#include "routing/abfluss_channel.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <cstdio>

#include "core/tracerrec.h"
#include "routing/abfluss_reservoir.h"

namespace tavro {

namespace {

// The table's iteration limits: 5 mm/s on a velocity, 1 cm on the level of
// the flood plains against the main channel, 50 passes each.
constexpr double kVelocityTolerance = 0.005;
constexpr double kLevelTolerance = 0.01;
constexpr int kMaxPasses = 50;

// Manning's exponent as the tables have always been built with it.
constexpr double kManningExponent = 0.66667;

// A number for a message: at most ten significant digits, so that a bound
// reads as written ("1000000", not "1e+06").
std::string MessageNumber(double value, int digits = 10) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.*g", digits, value);
  return buffer;
}

// Bounds of a channel the model routes: a travel time of at most a year and
// of at most 10000 time steps, and at most 10^7 storage elements.
constexpr double kMaxTravelHours = 8760;
constexpr int kMaxTravelSteps = 10000;
constexpr int kMaxStorageElements = 10000000;

std::size_t At(int i) { return static_cast<std::size_t>(i); }

// Moves discharge between main channel and flood plains until the water
// level in the channel equals the bank depth plus the flood-plain depth.
void SplitFloodPlain(const channel_values& c, double& hm, double& hf, double& Qm, double& Qf,
                     double& vm, double& vf, double& Rm, double& Rf) {
  vf = vm;
  hf = 0;
  Qf = 0;
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    const double hm_old = hm;
    const double hm_new = (hf + hm_old + c.depth_main) * 0.5;
    hm = hm_new;
    hf = hm_new - c.depth_main;
    const double d = std::fabs(hm_old - hm_new);
    const double dq = std::min(c.width_main * d * vm, d * c.width_flood * vf);
    if (hm_old > hm_new) {
      Qm -= dq;
      Qf += dq;
    } else {
      Qm += dq;
      Qf -= dq;
    }
    ManningVelocity(Qm, c.width_main, hm, Rm, vm, c.manning_main, c.sqrt_slope,
                    kVelocityTolerance, kMaxPasses);
    ManningVelocity(Qf, c.width_flood, hf, Rf, vf, c.manning_flood, c.sqrt_slope,
                    kVelocityTolerance, kMaxPasses);
    if (std::fabs(hm - hf - c.depth_main) <= kLevelTolerance) break;
  }
}

}  // namespace

channel_values ChannelValuesWithDefaults(const double given[10]) {
  channel_values c;
  const auto take = [](double value, double fallback) { return value > 0 ? value : fallback; };
  c.k_main = take(given[0], c.k_main);
  c.k_flood = take(given[1], c.k_flood);
  c.width_main = take(given[2], c.width_main);
  c.width_flood = take(given[3], c.width_flood);
  c.depth_main = take(given[4], c.depth_main);
  c.manning_main = take(given[5], c.manning_main);
  c.manning_flood = take(given[6], c.manning_flood);
  c.sqrt_slope = given[7] > 0 ? std::sqrt(given[7]) : c.sqrt_slope;
  c.channel_length = take(given[8], c.channel_length);
  c.channel_area = take(given[9], c.channel_area);
  return c;
}

std::string ChannelValueFault(int k, double given) {
  const channel_value_limit& limit = kChannelValueLimits[k];
  if (given == 0 || (given >= limit.lowest && given <= limit.highest && given > 0)) return "";
  std::string why = std::isfinite(given) ? "lies outside" : "is no finite number within";
  why += " 0 (for the default) or ";
  why += limit.lowest > 0 ? MessageNumber(limit.lowest) + " to " : "above 0 up to ";
  why += MessageNumber(limit.highest) + " " + limit.unit;
  if (given > 0 && given < limit.lowest) why += limit.low_hint;
  return why;
}

std::string ChannelTableFault(const wqtab& tab) {
  const double step_hours = tab.settings.dt / 60;
  double longest = 0;
  for (int i = 1; i <= tab.Rows(); ++i) {
    const double t = tab.t[At(i)];
    if (!std::isfinite(t) || t < 0)
      return "gives no finite travel time at " + MessageNumber(tab.q_spec[At(i)], 4) + " l/s/km2";
    longest = std::max(longest, t);
  }
  const auto travel = [&] {
    return "gives a travel time of " + MessageNumber(longest, 4) + " h (a velocity of " +
           MessageNumber(tab.values.channel_length / longest / 3600, 3) + " m/s over " +
           MessageNumber(tab.values.channel_length) + " m at its slowest discharge)";
  };
  if (longest > kMaxTravelHours)
    return travel() + ", more than the " + MessageNumber(kMaxTravelHours) +
           " h (a year) a channel may take";
  if (longest / step_hours > kMaxTravelSteps)
    return travel() + ", more than " + std::to_string(kMaxTravelSteps) + " time steps of " +
           MessageNumber(tab.settings.dt) + " min";
  if (tab.subchannels < 1)
    return "needs more than " + std::to_string(kMaxStorageElements) +
           " storage elements (sub-channels times sub-intervals and delay) at " +
           std::to_string(tab.settings.sub_intervals) + " sub-intervals of a step";
  return "";
}

double ManningVelocity(double Q, double B, double& h, double& R, double& v, double M,
                       double sqrt_slope, double tolerance, int max_passes) {
  for (int pass = 0; pass < max_passes; ++pass) {
    const double A = v > 0 ? Q / v : 0.0;
    h = A / B;
    const double P = 2 * h + B;
    double next = 0;
    if (P > 0) {
      R = A / P;
      next = R > 0 ? std::pow(R, kManningExponent) * M * sqrt_slope : 0.0;
    } else {
      R = 0;
    }
    const double previous = v;
    v = next;
    if (std::fabs(previous - next) <= tolerance) break;
  }
  return v;
}

wqtab BuildWqTable(const channel_values& values, const table_settings& settings) {
  wqtab tab;
  tab.values = values;
  tab.settings = settings;
  const int N = settings.intervals;
  const int rows = N + 2;
  for (auto* a : {&tab.q_spec, &tab.q_mm, &tab.Q, &tab.v, &tab.vm, &tab.vf, &tab.t, &tab.Rm,
                  &tab.Rf, &tab.dm, &tab.df, &tab.flood_share})
    a->assign(At(rows), 0.0);
  tab.delta.assign(At(rows), 0);
  tab.log_step = std::log(settings.qmax / settings.qmin) / N;

  const channel_values& c = values;
  double start_velocity = 1.0;
  for (int i = N + 1; i >= 1; --i) {
    const std::size_t r = At(i);
    tab.q_spec[r] = std::exp(std::log(settings.qmax) - (N + 1 - i) * tab.log_step);
    tab.q_mm[r] = SpecificToMm(tab.q_spec[r], settings.dt);
    tab.Q[r] = tab.q_spec[r] / 1000 * c.channel_area;
    double Qm = tab.Q[r], Qf = 0, hm = 0, hf = 0, vm = start_velocity, vf = 0, Rm = 0, Rf = 0;
    ManningVelocity(Qm, c.width_main, hm, Rm, vm, c.manning_main, c.sqrt_slope,
                    kVelocityTolerance, kMaxPasses);
    // The next row starts from this row's velocity of the whole discharge
    // in the main channel, before any of it spills onto the flood plains.
    start_velocity = vm;
    if (hm > c.depth_main) SplitFloodPlain(c, hm, hf, Qm, Qf, vm, vf, Rm, Rf);
    tab.dm[r] = hm;
    tab.df[r] = hf;
    tab.vm[r] = vm;
    tab.vf[r] = vf;
    tab.Rm[r] = Rm;
    tab.Rf[r] = Rf;
    const double total = Qm + Qf;
    tab.v[r] = Qm / total * vm + Qf / total * vf;
    tab.flood_share[r] = Qf / total;
    tab.t[r] = c.channel_length / tab.v[r] / 3600;
  }

  // A channel too slow to route is left unfinished (no sub-channels): the
  // count below would grow without limit. ChannelTableFault says why.
  if (!ChannelTableFault(tab).empty()) {
    tab.subchannels = 0;
    return tab;
  }

  // Sub-channels: the fewest for which the spread of travel times between
  // the lowest and the highest discharge stays within one time step each.
  const double step_hours = settings.dt / 60;
  int S = 1;
  while (tab.t[1] / S > tab.t[At(N + 1)] / S + step_hours) ++S;
  tab.subchannels = S;

  // One step of a linear storage with constant k hours: the outflow keeps
  // exp(-dt/k) of its last value.
  tab.k_main_factor = std::exp(-settings.dt / (60 * c.k_main));
  tab.k_flood_factor = std::exp(-settings.dt / (60 * c.k_flood));

  const int K = settings.sub_intervals;
  tab.max_delta = 0;
  for (int i = 1; i <= N + 1; ++i) {
    tab.delta[At(i)] = static_cast<int>(((tab.t[At(i)] / S) / settings.dt) * 60 * K);
    tab.max_delta = std::max(tab.max_delta, tab.delta[At(i)]);
  }
  if ((static_cast<double>(K) + tab.max_delta) * S > kMaxStorageElements) {
    tab.subchannels = 0;
    return tab;
  }
  tab.elements = (K + tab.max_delta) * S;

  tab.fill_end.assign(At(S + 2), 0);
  tab.qvzuq.assign(At(S + 2), 0.0);
  tab.qaus.assign(At((S + 2) * (K + 2)), 0.0);
  return tab;
}

double SpecificDischarge(const wqtab& tab, double q_mm) {
  return 16666.668 / tab.settings.dt * q_mm;
}

double SpecificToMm(double q_spec, double dt) { return 0.0036 * q_spec * dt / 60; }

int TableRowOfDischarge(const wqtab& tab, double q_mm) {
  int row = 1;
  if (tab.log_step > 0) {
    const double x = std::max(SpecificDischarge(tab, q_mm), 1e-7);
    const double position = std::ceil(std::log(x / tab.settings.qmin) / tab.log_step);
    row = position < 1 ? 1 : position > tab.Rows() ? tab.Rows() : static_cast<int>(position);
  }
  return std::min(row, tab.Rows());
}

double StorageConstantOfFactor(double factor, double dt) {
  if (factor <= 0) return -9999.0;
  if (factor == 1) return 0.0;
  return -dt / 60 / std::log(factor);
}

void WriteWqTableFile(std::FILE* f, const std::string& title, const wqtab& tab) {
  const channel_values& c = tab.values;
  const table_settings& s = tab.settings;
  std::fprintf(f, "%s", title.c_str());
  std::fprintf(f, "input parameters from the control file:\n%s\n", std::string(42, '-').c_str());
  std::fprintf(f, "storage constant mean channel [h] : %7.2f\n",
               StorageConstantOfFactor(tab.k_main_factor, s.dt));
  std::fprintf(f, "storage constant flood plain [h]  : %7.2f\n",
               StorageConstantOfFactor(tab.k_flood_factor, s.dt));
  std::fprintf(f, "width of the mean channel [m]     : %7.2f\n", c.width_main);
  std::fprintf(f, "width of flood plains  [m]        : %7.2f\n", c.width_flood);
  std::fprintf(f, "depth of mean channel  [m]        : %7.2f\n", c.depth_main);
  std::fprintf(f, "Manning-coef. mean chan[m^(1/3)/s]: %7.2f\n", c.manning_main);
  std::fprintf(f, "Manning-ceof. flood pl.[m^(1/3)/s]: %7.2f\n", c.manning_flood);
  std::fprintf(f, "slope angle            [1/1]      : %7.4f\n", c.sqrt_slope * c.sqrt_slope);
  std::fprintf(f, "channel length         [m]        : %7.1f\n", c.channel_length);
  std::fprintf(f, "catchment area         [km^2]     : %7.2f\n", c.channel_area);
  std::fprintf(f, "min. spec. discharge   [l/s/km^2] : %7.1f\n", s.qmin);
  std::fprintf(f, "max. spec. discharge   [l/s/km^2] : %7.1f\n", s.qmax);
  std::fprintf(f, "intervals for w-q-table[-]        : %7.0f\n", static_cast<double>(tab.Rows()));
  std::fprintf(f, "sub-intervals (time)   [-]        : %7d  \n", s.sub_intervals);
  std::fprintf(f, "number of sub-channels            : %7.0f\n",
               static_cast<double>(tab.subchannels));
  std::fprintf(f, "total number of storage elements  : %7d  \n", tab.elements + s.sub_intervals);
  const std::string rule(79, '-');
  std::fprintf(f, "%s\n", rule.c_str());
  std::fprintf(f, "  #    q      q       Q     dm    df     v      vm     vf     t   delta   Qm/Q \n");
  std::fprintf(f, "     [mm]  l/s/km2 [m^3/s]  [m]   [m]   [m/s]  [m/s]  [m/s]  [h]  [Int]   [1/1]\n");
  std::fprintf(f, "%s\n", rule.c_str());
  for (int i = 1; i <= tab.Rows(); ++i) {
    const std::size_t r = At(i);
    std::fprintf(f, "%3d  %5.3f %6.1f %7.2f  %5.2f %5.2f %5.2f  %5.2f  %5.2f  %5.2f  %3d   %5.3f\n",
                 i, tab.q_mm[r], tab.q_spec[r], tab.Q[r], tab.dm[r], tab.df[r], tab.v[r],
                 tab.vm[r], tab.vf[r], tab.t[r], tab.delta[r], 1 - tab.flood_share[r]);
  }
}

void InitChannelState(wqtab& tab, double q_mm) {
  const int K = tab.settings.sub_intervals;
  const int row = TableRowOfDischarge(tab, q_mm);
  const int L = tab.Span();
  for (int j = 1; j <= tab.subchannels; ++j) {
    for (int k = 1; k <= K; ++k) tab.Qaus(j, k) = q_mm;
    tab.qvzuq[At(j)] = 0;
    tab.fill_end[At(j)] = K + (j - 1) * L + tab.delta[At(row)];
  }
}

double DecayOverDelay(double sub_interval_factor, int delay) {
  return delay > 0 ? std::pow(sub_interval_factor, delay) : 1.0;
}

void RescaleTranslation(double* const* line, int first, int n_old, int n_new, int tracers) {
  if (n_old == n_new || n_old < 1 || n_new < 1) return;
  assert(tracers <= kMaxTracers);
  // In units of 1/(n_old n_new) of the whole series, old slot m spans
  // [(m-1) n_new, m n_new) and new slot i spans [(i-1) n_old, i n_old):
  // integer bounds, so the shares of an old slot add up to the whole slot.
  const auto rescale_slot = [&](int i) {
    const long lo = static_cast<long>(i - 1) * n_old;
    const long hi = static_cast<long>(i) * n_old;
    const int m_first = static_cast<int>(lo / n_new) + 1;
    const int m_last = static_cast<int>((hi + n_new - 1) / n_new);
    std::array<double, kMaxTracers + 1> mass{};
    std::array<double, kMaxTracers + 1> plain{};
    double water = 0, weight = 0;
    for (int m = m_first; m <= m_last; ++m) {
      const long overlap = std::min(static_cast<long>(m) * n_new, hi) -
                           std::max(static_cast<long>(m - 1) * n_new, lo);
      if (overlap <= 0) continue;
      const double share = static_cast<double>(overlap) / n_new;
      const double w = line[0][first + m - 1];
      water += share * w;
      weight += share * std::fabs(w);
      for (int t = 1; t <= tracers; ++t) {
        mass[At(t)] += share * std::fabs(w) * line[t][first + m - 1];
        plain[At(t)] += share * line[t][first + m - 1];
      }
    }
    // Concentrations mix by the water they come with; water of 0 keeps the
    // time-weighted mean of what it spans.
    line[0][first + i - 1] = water;
    for (int t = 1; t <= tracers; ++t)
      line[t][first + i - 1] =
          weight > 0 ? mass[At(t)] / weight : plain[At(t)] * n_new / n_old;
  };
  // A new slot draws only on old slots at or beyond its own position when
  // the series shrinks, at or before it when it stretches: the order keeps
  // every old slot until the last new slot that needs it is done.
  if (n_new < n_old)
    for (int i = 1; i <= n_new; ++i) rescale_slot(i);
  else
    for (int i = n_new; i >= 1; --i) rescale_slot(i);
}

void InitChannelTracers(wqtab& tab, int tracers, const double* concentration) {
  const int K = tab.settings.sub_intervals;
  tab.storage_tracers = std::max(tracers, 0);
  const int per_tank = tab.storage_tracers + 1;
  tab.storage_conc.assign(At((tab.subchannels + 2) * 2 * (K + 1) * per_tank), 0.0);
  for (int j = 1; j <= tab.subchannels; ++j)
    for (int s = 0; s < 2; ++s)
      for (int k = 1; k <= K; ++k)
        for (int t = 1; t <= tab.storage_tracers; ++t)
          tab.StorageConc(j, s, k, t) = concentration[t];
}

namespace {

// The storages' water for a last outflow of last mm per step over the
// sub-intervals it stands for.
storage_water StorageWaterOf(const wqtab& tab, int j, double last) {
  const int K = tab.settings.sub_intervals;
  const double cm = tab.k_main_factor;
  const double cf = tab.k_flood_factor;
  const double main_ratio = cm < 1 ? cm / (1 - cm) : 0.0;
  const double flood_ratio = cf < 1 ? cf / (1 - cf) : 0.0;
  const double F = tab.qvzuq[At(j)];
  return {main_ratio * (1 - F) * last / K, flood_ratio * F * last / K};
}

}  // namespace

storage_water StorageWater(const wqtab& tab, int j) {
  double last = 0;
  for (int k = 1; k <= tab.settings.sub_intervals; ++k) last += tab.Qaus(j, k);
  return StorageWaterOf(tab, j, last);
}

storage_water StorageWater(const wqtab& tab, int j, int k) {
  return StorageWaterOf(tab, j, tab.Qaus(j, k));
}

namespace {

// At the step's end the scheme credits each tank, for the next step, with
// its storage's part of its own sub-interval's outflow: 1 - F and F of it,
// F the flood plains' share of the whole step's outflow. A sub-interval
// whose flood-plain outflow lies above F times its outflow, by excess[k]
// (water per step), has left more in its flood-plain tank and less in its
// main-channel tank than they are credited with (excess[k] times each
// storage's c / (1 - c)); one below, the reverse. The excesses add up to 0,
// so within each storage the water moves between tanks: what a tank gives
// up carries its concentration, the tanks that gain take the mixture of
// all that was given up. The mass stays, and no tank leaves the range of
// the concentrations there were. x[k] is the water that left the
// translation line in sub-interval k, out[k] the outflow; Qaus and qvzuq
// still hold the step's start, F_new is the share of this step.
void ShareTankTracers(wqtab& tab, int j, const double* x, const double* out, double fs,
                      double F_new, int tracers) {
  const int K = tab.settings.sub_intervals;
  const double cf = tab.k_flood_factor;
  const double F = tab.qvzuq[At(j)];
  const auto excess = [&](int k) {
    return (1 - cf) * fs * x[k] + cf * F * tab.Qaus(j, k) - F_new * out[k];
  };
  std::array<double, kMaxTracers + 1> given_main{}, given_flood{};
  double main_pool = 0, flood_pool = 0;
  for (int k = 1; k <= K; ++k) {
    const double e = excess(k);
    if (e < 0) {
      main_pool -= e;
      for (int t = 1; t <= tracers; ++t) given_main[At(t)] -= e * tab.StorageConc(j, 0, k, t);
    } else if (e > 0) {
      flood_pool += e;
      for (int t = 1; t <= tracers; ++t) given_flood[At(t)] += e * tab.StorageConc(j, 1, k, t);
    }
  }
  for (int k = 1; k <= K; ++k) {
    const double e = excess(k);
    // The part of the tank's water at the step's end that it gained.
    double gained = 0;
    int s = 0;
    if (e > 0 && main_pool > 0 && (1 - F_new) * out[k] > 0) {
      gained = std::min(e / ((1 - F_new) * out[k]), 1.0);
    } else if (e < 0 && flood_pool > 0 && F_new * out[k] > 0) {
      gained = std::min(-e / (F_new * out[k]), 1.0);
      s = 1;
    }
    if (gained <= 0) continue;
    const double pool = s == 0 ? main_pool : flood_pool;
    for (int t = 1; t <= tracers; ++t) {
      double& c = tab.StorageConc(j, s, k, t);
      c += gained * ((s == 0 ? given_main : given_flood)[At(t)] / pool - c);
    }
  }
}

}  // namespace

double RouteChannelStep(wqtab& tab, double* const* buffer, double* const* input, int tracers,
                        const double* decay) {
  const int K = tab.settings.sub_intervals;
  const int L = tab.Span();
  const double cm = tab.k_main_factor;
  const double cf = tab.k_flood_factor;
  double* water = input[0];
  double* line = buffer[0];
  assert(tracers <= kMaxTracers);
  if (tab.storage_tracers != tracers) {
    std::array<double, kMaxTracers + 1> entering{};
    for (int t = 1; t <= tracers && t <= kMaxTracers; ++t) entering[At(t)] = input[t][1];
    InitChannelTracers(tab, tracers, entering.data());
  }
  // A tank takes part once a step: its tracer decays over a whole step.
  std::array<double, kMaxTracers + 1> tank_decay{};
  for (int t = 1; t <= tracers && t <= kMaxTracers; ++t)
    tank_decay[At(t)] = DecayOverDelay(decay[t], K);
  // With one sub-interval a storage is one tank: nothing to share.
  const bool share = tracers > 0 && K > 1;
  double largest_looked_up = 0;
  for (int j = tab.subchannels; j >= 1; --j) {
    const int b = (j - 1) * L;
    double peak = water[1];
    for (int k = 2; k <= K; ++k) peak = std::max(peak, water[k]);
    const int d = tab.delta[At(TableRowOfDischarge(tab, peak))];
    const int first = b + K + 1;
    const int d_old = std::clamp(tab.fill_end[At(j)] - b - K, 0, tab.max_delta);
    // The input joins the water on its way right behind it; each tracer
    // decays over the delay the input will spend in the line.
    for (int k = 1; k <= K; ++k) line[first + d_old + k - 1] = water[k];
    for (int t = 1; t <= tracers; ++t) {
      const double f = DecayOverDelay(decay[t], d);
      for (int k = 1; k <= K; ++k) buffer[t][first + d_old + k - 1] = input[t][k] * f;
    }
    // A changed delay changes the speed of all water in the sub-channel: what
    // is on its way and the new input are spread over the new travel time,
    // so the newest water leaves after the new delay and none is made or lost.
    if (d != d_old) RescaleTranslation(buffer, first, d_old + K, d + K, tracers);
    for (int t = 0; t <= tracers; ++t) {
      double* s = buffer[t];
      for (int p = b + 1; p <= b + L; ++p) s[p] = s[p + K];
    }
    tab.fill_end[At(j)] = b + K + d;

    double leaving = line[b + 1];
    for (int k = 2; k <= K; ++k) leaving = std::max(leaving, line[b + k]);
    const double fs = tab.flood_share[At(TableRowOfDischarge(tab, leaving))];
    largest_looked_up = std::max({largest_looked_up, peak, leaving});
    const double F = tab.qvzuq[At(j)];
    // Main channel and flood plains are two linear storages: the main one
    // gets 1 - fs of the translated water, the flood plains fs; each
    // releases by its own factor on its own part (1 - F, F) of the last
    // outflow of the same sub-interval.
    double out_sum = 0, flood_sum = 0;
    for (int k = 1; k <= K; ++k) {
      const double x = line[b + k];
      const double y = tab.Qaus(j, k);
      const double main = (1 - cm) * (1 - fs) * x + cm * (1 - F) * y;
      const double flood = (1 - cf) * fs * x + cf * F * y;
      const double out = main + flood;
      out_sum += out;
      flood_sum += flood;
      // The sub-interval's translated water (mm) mixes into what the
      // sub-interval's tank of each storage holds, and the outflow leaves
      // at the mixture's concentration: the tracer stays as long as its
      // water. A tank that holds no water takes the concentration of what
      // enters it.
      const storage_water held = StorageWater(tab, j, k);
      const double in_main = (1 - fs) * x / K;
      const double in_flood = fs * x / K;
      for (int t = 1; t <= tracers; ++t) {
        double& c_main = tab.StorageConc(j, 0, k, t);
        double& c_flood = tab.StorageConc(j, 1, k, t);
        const double entering = buffer[t][b + k];
        c_main = MixConcentration(c_main * tank_decay[At(t)], entering,
                                  std::max(held.main, 0.0), in_main);
        c_flood = MixConcentration(c_flood * tank_decay[At(t)], entering,
                                   std::max(held.flood, 0.0), in_flood);
        input[t][k] = MixConcentration(c_main, c_flood, main, flood);
      }
      water[k] = out;
      if (!share) tab.Qaus(j, k) = out;
    }
    // The flood plains' part of the outflow of the step: the water they
    // hold stays theirs and drains at their pace, also after the discharge
    // has fallen back into the main channel.
    const double F_new =
        out_sum > 0 && flood_sum >= 0 ? std::min(1.0, flood_sum / out_sum) : fs;
    if (share) {
      ShareTankTracers(tab, j, line + b, water, fs, F_new, tracers);
      for (int k = 1; k <= K; ++k) tab.Qaus(j, k) = water[k];
    }
    tab.qvzuq[At(j)] = F_new;
  }
  return largest_looked_up;
}

namespace {

// What a channel holds at the end of a step, mm over its area: the water of
// its translation slots and storages, each times the concentration of
// tracer t (tracer_buffer for the slots), or times 1 without tracer_buffer.
double ChannelContent(const wqtab& tab, const double* water_buffer, const double* tracer_buffer,
                      int t) {
  const int K = tab.settings.sub_intervals;
  const int L = tab.Span();
  const bool storages = !tracer_buffer || t <= tab.storage_tracers;
  double content = 0;
  for (int j = 1; j <= tab.subchannels; ++j) {
    const int b = (j - 1) * L;
    double line = 0;
    for (int p = b + K + 1; p <= tab.fill_end[At(j)]; ++p)
      line += water_buffer[p] * (tracer_buffer ? tracer_buffer[p] : 1.0);
    content += line / K;
    if (!storages) continue;
    if (!tracer_buffer) {
      const storage_water held = StorageWater(tab, j);
      content += held.main + held.flood;
      continue;
    }
    for (int k = 1; k <= K; ++k) {
      const storage_water held = StorageWater(tab, j, k);
      content += held.main * tab.StorageConc(j, 0, k, t) + held.flood * tab.StorageConc(j, 1, k, t);
    }
  }
  return content;
}

}  // namespace

double ChannelWaterContent(const wqtab& tab, const double* water_buffer) {
  return ChannelContent(tab, water_buffer, nullptr, 0);
}

double ChannelTracerContent(const wqtab& tab, const double* water_buffer,
                            const double* tracer_buffer, int t) {
  return ChannelContent(tab, water_buffer, tracer_buffer, t);
}

}  // namespace tavro
