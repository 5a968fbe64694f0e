// Channel tables and the routing step of one channel: Manning depths against
// the exact normal depth, the linear storages against the discrete impulse
// response, a tracer pulse leaving a storage as its water does, labelled
// water through a whole channel against the same worked by hand, row
// lookup, translation when the delay changes, and the water balance of a
// channel over many steps.
#include "routing/abfluss_channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <numeric>
#include <string>
#include <vector>

namespace tavro {
namespace {

// The hand example: a 10 m wide channel (Strickler 30, slope 0.001, bank
// depth 1.5 m) with 50 m flood plains (Strickler 15), 10 km long, draining
// 100 km²; rows 1, 10, 100 and 1000 l/s/km²; hourly steps without
// sub-intervals.
wqtab HandChannel() {
  const double given[10] = {1, 1, 10, 50, 1.5, 30, 15, 0.001, 10000, 100};
  return BuildWqTable(ChannelValuesWithDefaults(given), {1, 1000, 3, 1, 60});
}

// Normal depth of a rectangular channel by bisection of Manning's formula
// Q = M B h (B h / (B + 2 h))^(2/3) sqrt(I).
double NormalDepth(double Q, double B, double M, double slope) {
  double lo = 0, hi = 100;
  for (int i = 0; i < 200; ++i) {
    const double h = 0.5 * (lo + hi);
    const double q = M * B * h * std::pow(B * h / (B + 2 * h), 2.0 / 3.0) * std::sqrt(slope);
    (q < Q ? lo : hi) = h;
  }
  return 0.5 * (lo + hi);
}

TEST(WqTable, ManningRowsOfTheHandExample) {
  const wqtab tab = HandChannel();
  ASSERT_EQ(tab.Rows(), 4);
  EXPECT_NEAR(tab.q_spec[1], 1.0, 1e-9);
  EXPECT_NEAR(tab.q_spec[3], 100.0, 1e-9);
  EXPECT_NEAR(tab.Q[3], 10.0, 1e-9);
  // 10 m³/s stays in the main channel: the iteration lands within its
  // velocity tolerance of the exact normal depth 1.1189 m.
  const double exact = NormalDepth(10, 10, 30, 0.001);
  EXPECT_NEAR(exact, 1.1189, 1e-4);
  EXPECT_NEAR(tab.dm[3], exact, 0.005);
  EXPECT_NEAR(tab.dm[3], 1.12236, 5e-5);
  EXPECT_NEAR(tab.v[3], 0.89518, 5e-5);
  EXPECT_NEAR(tab.t[3], 3.10, 0.005);
  EXPECT_EQ(tab.df[3], 0.0);
  EXPECT_EQ(tab.flood_share[3], 0.0);
  // 100 m³/s spills onto the flood plains: the level in the channel equals
  // bank depth plus flood-plain depth within 1 cm.
  EXPECT_NEAR(tab.dm[4], 3.171, 5e-4);
  EXPECT_NEAR(tab.df[4], 1.666, 5e-4);
  EXPECT_NEAR(tab.v[4], 1.031, 5e-4);
  EXPECT_LE(std::fabs(tab.dm[4] - tab.df[4] - 1.5), 0.01);
  EXPECT_GT(tab.flood_share[4], 0.0);
  EXPECT_NEAR(tab.v[4], (1 - tab.flood_share[4]) * tab.vm[4] + tab.flood_share[4] * tab.vf[4],
              1e-12);
  EXPECT_EQ(tab.subchannels, 16);
  EXPECT_EQ(tab.elements, 32);
  // Each sub-channel's share of the spread of travel times stays within one
  // step, and one sub-channel fewer would not.
  EXPECT_LE((tab.t[1] - tab.t[4]) / 16, 1.0);
  EXPECT_GT((tab.t[1] - tab.t[4]) / 15, 1.0);
}

TEST(WqTable, DefaultsForValuesOfZeroOrBelow) {
  const double given[10] = {0, -1, 0, 0, 0, 0, 0, 0, 0, 0};
  const channel_values c = ChannelValuesWithDefaults(given);
  EXPECT_EQ(c.k_main, 0.01);
  EXPECT_EQ(c.k_flood, 0.01);
  EXPECT_EQ(c.width_main, 0.1);
  EXPECT_EQ(c.sqrt_slope, 0.0316);
  EXPECT_EQ(c.channel_area, 1e-6);
  const double slope[10] = {1, 1, 1, 1, 1, 1, 1, 0.04, 1, 1};
  EXPECT_DOUBLE_EQ(ChannelValuesWithDefaults(slope).sqrt_slope, 0.2);
}

// 0 asks for the default; a given value lies within its bounds, both ends
// included, or is refused with its range.
TEST(WqTable, ChannelValuesWithinTheirBounds) {
  struct value_case {
    int k;
    double value;
    const char* fault;  // "" when taken
  };
  const double inf = HUGE_VAL;
  const value_case cases[] = {
      {0, 0, ""},           {0, 8760, ""},         {0, 8760.5, "above 0 up to 8760 h"},
      {2, 1e5, ""},         {2, 1e30, "or 0.01 to 100000 m"},
      {2, 1e-30, "or 0.01 to 100000 m (no channel is narrower than a centimetre)"},
      {3, 0.01, ""},        {3, 0.001, "or 0.01 to 100000 m (no flood plain is narrower"},
      {4, -0.5, "lies outside 0 (for the default) or above 0 up to 500 m"},
      {5, 1, ""},           {5, 200, ""},          {5, 0.035, "1 / Manning's n"},
      {6, 201, "or 1 to 200 m^(1/3)/s"},           {7, 1, ""},
      {7, 7.2, "up to 1 m/m"},                     {8, 1e6, ""},
      {8, 1.977e9, "up to 1000000 m"},             {9, inf, "is no finite number within"},
      {9, -inf, "is no finite number within"},     {9, 1e-9, ""},
  };
  for (const value_case& c : cases) {
    const std::string fault = ChannelValueFault(c.k, c.value);
    if (*c.fault == '\0')
      EXPECT_EQ(fault, "") << c.k << " " << c.value;
    else
      EXPECT_NE(fault.find(c.fault), std::string::npos) << c.k << " " << c.value << ": " << fault;
  }
  // A channel of defaults only is routable.
  const double zeros[10] = {};
  EXPECT_EQ(ChannelTableFault(BuildWqTable(ChannelValuesWithDefaults(zeros), {1, 1000, 10, 1, 60})),
            "");
}

TEST(WqTable, RowOfDischarge) {
  const wqtab tab = HandChannel();
  // 1 l/s/km² is 0.0036 mm per hour.
  struct row_case {
    double l_s_km2;
    int row;
  } cases[] = {{0, 1}, {0.5, 1}, {5, 1}, {10.0001, 2}, {50, 2}, {150, 3}, {999, 3}, {5000, 4}};
  for (const row_case& c : cases)
    EXPECT_EQ(TableRowOfDischarge(tab, c.l_s_km2 * 0.0036), c.row) << c.l_s_km2;
}

// A channel whose delay is d sub-intervals at every discharge and that has
// no flood plains: storage constant k hours, K sub-intervals, dt minutes.
wqtab FixedDelayChannel(double k, double dt, int K, int d, int S = 1) {
  const double given[10] = {k, k, 10, 10, 100, 30, 30, 0.01, 10, 10};
  wqtab tab = BuildWqTable(ChannelValuesWithDefaults(given), {1, 1000, 4, K, dt});
  for (int& delta : tab.delta) delta = d;
  tab.max_delta = d;
  tab.subchannels = S;
  tab.elements = (K + d) * S;
  tab.fill_end.assign(static_cast<std::size_t>(S + 2), 0);
  tab.qvzuq.assign(static_cast<std::size_t>(S + 2), 0.0);
  tab.qaus.assign(static_cast<std::size_t>((S + 2) * (K + 2)), 0.0);
  InitChannelState(tab, 0);
  return tab;
}

// Routes water (one array per step, K values each) through tab; returns the
// outflow of every step and sub-interval.
std::vector<std::vector<double>> Route(wqtab& tab, const std::vector<std::vector<double>>& in,
                                       std::vector<double>& line) {
  const int K = tab.settings.sub_intervals;
  line.assign(static_cast<std::size_t>(tab.BufferLength() + 1), 0.0);
  double* buffers[1] = {line.data()};
  std::vector<std::vector<double>> out;
  for (const auto& step : in) {
    std::vector<double> water(static_cast<std::size_t>(K + 1), 0.0);
    for (int k = 1; k <= K; ++k) water[static_cast<std::size_t>(k)] = step[static_cast<std::size_t>(k - 1)];
    double* inputs[1] = {water.data()};
    RouteChannelStep(tab, buffers, inputs, 0, nullptr);
    out.emplace_back(water.begin() + 1, water.end());
  }
  return out;
}

TEST(ChannelStep, LinearStorageImpulseResponse) {
  // The recession factor belongs to the step length: 1 h at hourly steps
  // and 24 h at daily steps both give exp(-1) per step.
  struct storage_case {
    double k_hours;
    double dt;
  } cases[] = {{1, 60}, {24, 1440}, {0.5, 30}};
  for (const storage_case& c : cases) {
    wqtab tab = FixedDelayChannel(c.k_hours, c.dt, 1, 0);
    std::vector<std::vector<double>> in(40, {0.0});
    in[0] = {1.0};
    std::vector<double> line;
    const auto out = Route(tab, in, line);
    EXPECT_NEAR(out[0][0], 0.63212, 5e-6) << c.dt;
    EXPECT_NEAR(out[1][0], 0.23254, 5e-6) << c.dt;
    EXPECT_NEAR(out[2][0], 0.08555, 5e-6) << c.dt;
    double sum = 0;
    for (const auto& o : out) sum += o[0];
    EXPECT_NEAR(sum, 1.0, 1e-12) << c.dt;
  }
  // At daily steps a storage of one hour empties within the step.
  wqtab fast = FixedDelayChannel(1, 1440, 1, 0);
  std::vector<double> line;
  EXPECT_NEAR(Route(fast, {{1.0}}, line)[0][0], 1.0, 1e-9);
}

TEST(ChannelStep, ConstantInputApproachesItself) {
  wqtab tab = FixedDelayChannel(1, 60, 2, 3, 2);
  std::vector<std::vector<double>> in(60, {2.0, 2.0});
  std::vector<double> line;
  const auto out = Route(tab, in, line);
  EXPECT_NEAR(out.back()[0], 2.0, 1e-9);
  EXPECT_NEAR(out.back()[1], 2.0, 1e-9);
}

TEST(ChannelStep, PulseLeavesAfterItsDelayInFull) {
  // K 2, delay 3 sub-intervals, two sub-channels, storages of 0.01 h: the
  // pulse of sub-interval 1 leaves 2 x 3 sub-intervals later.
  wqtab tab = FixedDelayChannel(0.01, 60, 2, 3, 2);
  std::vector<std::vector<double>> in(8, {0.0, 0.0});
  in[0] = {1.0, 0.0};
  std::vector<double> line;
  const auto out = Route(tab, in, line);
  double sum = 0;
  for (std::size_t s = 0; s < out.size(); ++s)
    for (std::size_t k = 0; k < 2; ++k) {
      sum += out[s][k];
      const bool due = s == 3 && k == 0;  // sub-interval 1 + 6 = step 4, sub-interval 1
      EXPECT_NEAR(out[s][k], due ? 1.0 : 0.0, 1e-9) << s << " " << k;
    }
  EXPECT_NEAR(sum, 1.0, 1e-9);
}

TEST(ChannelStep, ClosureOfTranslationAndStorages) {
  // Inflow = outflow + change of the water in the line and the storages,
  // step by step, with varying input.
  for (int K : {1, 3}) {
    wqtab tab = FixedDelayChannel(2.5, 60, K, 4, 3);
    std::vector<double> line(static_cast<std::size_t>(tab.BufferLength() + 1), 0.0);
    double* buffers[1] = {line.data()};
    double before = ChannelWaterContent(tab, line.data());
    for (int step = 0; step < 50; ++step) {
      std::vector<double> water(static_cast<std::size_t>(K + 1), 0.0);
      double in = 0;
      for (int k = 1; k <= K; ++k) {
        water[static_cast<std::size_t>(k)] = step < 20 ? 1.0 + std::sin(step + k) : 0.0;
        in += water[static_cast<std::size_t>(k)] / K;
      }
      double* inputs[1] = {water.data()};
      RouteChannelStep(tab, buffers, inputs, 0, nullptr);
      const double out = std::accumulate(water.begin() + 1, water.end(), 0.0) / K;
      const double after = ChannelWaterContent(tab, line.data());
      EXPECT_NEAR(in - out - (after - before), 0.0, 1e-12 * std::max(1.0, in)) << K << " " << step;
      before = after;
    }
  }
}

TEST(ChannelStep, TracerLeavesAStorageWithItsWater) {
  // A steady flow x = 1 mm per hour through a storage of 1 h without delay:
  // its outflow is (1 - c) x + c y, y the outflow of the same sub-interval
  // a step before, c = exp(-1). The storage holds W = c / (1 - c) per
  // sub-interval, so the x that enters in a sub-interval is the share
  // 1 - c of what the sub-interval's water then holds, and so is what
  // leaves. A pulse of tracer in the first sub-interval leaves as its water
  // would: (1 - c) c^(n - 1) in the first sub-interval of step n, none in
  // the others.
  for (int K : {1, 4}) {
    SCOPED_TRACE(K);
    wqtab tab = FixedDelayChannel(1, 60, K, 0);
    InitChannelState(tab, 1.0);
    const double zero[2] = {0, 0};
    InitChannelTracers(tab, 1, zero);
    std::vector<double> line(static_cast<std::size_t>(tab.BufferLength() + 1), 0.0);
    std::vector<double> conc(line.size(), 0.0);
    double* buffers[2] = {line.data(), conc.data()};
    const double no_decay[2] = {1.0, 1.0};
    const double c = std::exp(-1.0);
    double delivered = 0;
    for (int step = 1; step <= 60; ++step) {
      std::vector<double> water(static_cast<std::size_t>(K + 1), 1.0);
      std::vector<double> tracer(static_cast<std::size_t>(K + 1), 0.0);
      if (step == 1) tracer[1] = 1.0;
      double* inputs[2] = {water.data(), tracer.data()};
      RouteChannelStep(tab, buffers, inputs, 1, no_decay);
      for (int k = 1; k <= K; ++k) {
        EXPECT_NEAR(water[static_cast<std::size_t>(k)], 1.0, 1e-12);
        EXPECT_NEAR(tracer[static_cast<std::size_t>(k)], k == 1 ? (1 - c) * std::pow(c, step - 1) : 0,
                    1e-12)
            << "step " << step << ", sub-interval " << k;
        delivered += tracer[static_cast<std::size_t>(k)] / K;
      }
    }
    // All of the pulse's 1/K has left, and what is left in store is its trace.
    EXPECT_NEAR(delivered + ChannelTracerContent(tab, line.data(), conc.data(), 1), 1.0 / K,
                1e-12);
  }
}

// The channel of the pulse tests: 10 m wide with 50 m of flood plains,
// Strickler 30 and 15, slope 0.001, 20 km, 100 km²; storage constants kh
// and kv hours; a table from 10 to 1000 l/s/km² at hourly steps of K
// sub-intervals. A bank-full depth of 0.8 m puts a sixth of the flow onto
// the flood plains, one of 100 m none. Nine to twelve sub-channels.
wqtab PulseChannel(double kh, double kv, double depth, int K) {
  const double given[10] = {kh, kv, 10, 50, depth, 30, 15, 0.001, 20000, 100};
  return BuildWqTable(ChannelValuesWithDefaults(given), {10, 1000, 10, K, 60});
}

// The steady flow of the pulse tests lies in the middle of row 6 in the
// logarithm, 126 l/s/km², in mm per hour.
constexpr int kSteadyRow = 6;
double SteadyFlow(const wqtab& tab) {
  return 0.0036 * 10 * std::exp((kSteadyRow - 0.5) * tab.log_step);
}

// What leaves a channel routed from the steady flow, per step and
// sub-interval (index k - 1): its water (mm per hour) and the tracer's flow
// (water times concentration); and the tracer's mass balance.
struct routed_tracer {
  std::vector<std::vector<double>> water, flow;
  double given = 0;          // tracer that entered, mass per step
  double left = 0;           // tracer that left
  double worst_closure = 0;  // largest |given - left - held| after a step
};

// input(step, k, water, concentration) sets what enters in sub-interval k
// of a step (preset to the steady flow without tracer). The channel starts
// from the steady flow: its flood plains hold their share of it, its
// storages and translation no tracer.
template <class Input>
routed_tracer RouteFromSteady(const wqtab& built, int steps, Input input) {
  const int K = built.settings.sub_intervals;
  const double base = SteadyFlow(built);
  wqtab tab = built;
  InitChannelState(tab, base);
  for (int j = 1; j <= tab.subchannels; ++j)
    tab.qvzuq[static_cast<std::size_t>(j)] = tab.flood_share[kSteadyRow];
  const double zero[2] = {0, 0};
  InitChannelTracers(tab, 1, zero);
  std::vector<double> line(static_cast<std::size_t>(tab.BufferLength() + 1), base);
  std::vector<double> conc(line.size(), 0.0);
  double* buffers[2] = {line.data(), conc.data()};
  const double no_decay[2] = {1.0, 1.0};
  routed_tracer r;
  for (int step = 1; step <= steps; ++step) {
    std::vector<double> water(static_cast<std::size_t>(K + 1), base);
    std::vector<double> tracer(static_cast<std::size_t>(K + 1), 0.0);
    for (int k = 1; k <= K; ++k) {
      input(step, k, water[static_cast<std::size_t>(k)], tracer[static_cast<std::size_t>(k)]);
      r.given += water[static_cast<std::size_t>(k)] * tracer[static_cast<std::size_t>(k)] / K;
    }
    double* inputs[2] = {water.data(), tracer.data()};
    RouteChannelStep(tab, buffers, inputs, 1, no_decay);
    r.water.emplace_back(water.begin() + 1, water.end());
    std::vector<double>& flow = r.flow.emplace_back();
    for (std::size_t k = 1; k <= static_cast<std::size_t>(K); ++k) {
      flow.push_back(water[k] * tracer[k]);
      r.left += flow.back() / K;
    }
    const double held = ChannelTracerContent(tab, line.data(), conc.data(), 1);
    r.worst_closure = std::max(r.worst_closure, std::fabs(r.given - r.left - held));
  }
  return r;
}

// Mean over a step's sub-intervals.
double StepMean(const std::vector<double>& values) {
  return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

// A labelled pulse on steady flow through 20 km of channel: for one hour
// the runoff carries a tenth more water, all of it labelled (concentration
// 0.1 / 1.1), the rest of the water none. A linear storage releases a fixed
// share of what it holds, whatever the label, so the labelled water should
// leave as the extra water does: in every step the tracer's flow (water
// times concentration, as the routing hands the step on) equals the outflow
// above that of the same channel without the pulse. The steady flow lies in
// the middle of a table row, so the pulse changes no delay and no
// flood-plain share. The tracer's mass closes in every step.
//
// That holds while neither storage empties within a step beside a much
// slower other one. A main channel of 0.2 h beside flood plains of 48 h
// passes the pulse within its step, in some of the step's sub-intervals,
// and so lowers the flood plains' share of the step's outflow; at the
// step's end every sub-interval's flood-plain tank is given that share of
// its own outflow, so water the flood plains held before the pulse moves
// into the tanks of the pulse's sub-intervals, and leaves the next
// sub-channel in other steps than it would have. The outflow with the
// pulse less the one without it then holds, besides the pulse's water,
// older water moved from step to step; in one step it falls below zero.
// A tracer goes with its own water and cannot follow that: its peak lies
// 7 % (K 4) and 9 % (K 24) off the difference's.
TEST(ChannelStep, LabelledPulseLeavesWithItsWater) {
  struct pulse_case {
    const char* name;
    int K;
    double depth;  // bank-full depth, m
    double kh, kv;
    int steps;                // enough for the pulse to leave
    bool older_water_moves;   // the outflow difference is not the pulse's water alone
  };
  const pulse_case cases[] = {
      {"K 1", 1, 100, 1, 5, 400, false},
      {"K 1, flood plains", 1, 0.8, 1, 5, 400, false},
      {"K 4", 4, 100, 1, 5, 400, false},
      {"K 4, flood plains", 4, 0.8, 1, 5, 400, false},
      {"K 24", 24, 100, 1, 5, 400, false},
      {"K 24, flood plains", 24, 0.8, 1, 5, 400, false},
      {"K 4, channel 48 h, flood plains 0.2 h", 4, 0.8, 48, 0.2, 2000, false},
      {"K 24, channel 48 h, flood plains 0.2 h", 24, 0.8, 48, 0.2, 2000, false},
      {"K 4, channel 0.2 h, flood plains 48 h", 4, 0.8, 0.2, 48, 2000, true},
      {"K 24, channel 0.2 h, flood plains 48 h", 24, 0.8, 0.2, 48, 2000, true},
  };
  constexpr int kPulseStep = 5;
  for (const pulse_case& c : cases) {
    SCOPED_TRACE(c.name);
    const wqtab built = PulseChannel(c.kh, c.kv, c.depth, c.K);
    const double base = SteadyFlow(built);
    const double extra = 0.1 * base;
    ASSERT_EQ(TableRowOfDischarge(built, base), kSteadyRow);
    ASSERT_EQ(TableRowOfDischarge(built, base + extra), kSteadyRow);
    const double fs = built.flood_share[kSteadyRow];
    if (c.depth < 1) {
      ASSERT_GT(fs, 0.1);
    } else {
      ASSERT_EQ(fs, 0.0);
    }
    // Sub-channels of less than an hour each: a delay in sub-intervals only.
    ASSERT_GT(built.subchannels, 1);
    if (c.K > 1) {
      ASSERT_GT(built.delta[kSteadyRow], 0);
    }
    const routed_tracer pulse =
        RouteFromSteady(built, c.steps, [&](int step, int, double& water, double& conc) {
          if (step != kPulseStep) return;
          water = base + extra;
          conc = extra / (base + extra);
        });
    EXPECT_LE(pulse.worst_closure, 1e-12 * extra) << "mass";
    EXPECT_NEAR(pulse.given, extra, 1e-15 * extra);
    EXPECT_NEAR(pulse.left, extra, 1e-9 * extra) << "not all of the pulse has left";
    const routed_tracer steady = RouteFromSteady(built, c.steps, [](int, int, double&, double&) {});
    double water_peak = 0, tracer_peak = 0, worst = 0, lowest_water = 0, lowest_tracer = 0;
    for (std::size_t n = 0; n < pulse.water.size(); ++n) {
      const double more = StepMean(pulse.water[n]) - StepMean(steady.water[n]);
      const double flow = StepMean(pulse.flow[n]);
      water_peak = std::max(water_peak, more);
      tracer_peak = std::max(tracer_peak, flow);
      lowest_water = std::min(lowest_water, more);
      lowest_tracer = std::min(lowest_tracer, flow);
      worst = std::max(worst, std::fabs(flow - more));
    }
    // The figures of docs/known-limitations.md.
    std::cout << c.name << ": tracer peak " << tracer_peak / water_peak
              << " of the outflow difference's; largest departure in a step "
              << worst / water_peak << ", lowest difference " << lowest_water / water_peak
              << " of its peak\n";
    EXPECT_GE(lowest_tracer, 0.0);
    if (!c.older_water_moves) {
      EXPECT_NEAR(tracer_peak / water_peak, 1.0, 0.01);
      EXPECT_LE(worst, 0.01 * water_peak);
    } else {
      EXPECT_LT(lowest_water, -1e-3 * water_peak) << "the difference holds no older water";
      EXPECT_NEAR(tracer_peak / water_peak, 1.0, 0.1);
    }
  }
}

// On steady flow no water moves between the tanks of a storage, and every
// part of a channel is linear: a tracer that labels the water of a
// sub-interval leaves as that water does, whatever the two storage
// constants. Two sub-intervals of different steps are labelled, so that
// the tanks hold tracer of different ages. By hand, for each of the S sub-channels: the water of
// sub-interval g (counted over the steps) leaves the translation in
// sub-interval g + d, and the storages pass on (1 - fs)(1 - cm) cm^i +
// fs (1 - cf) cf^i of it in the same sub-interval i steps later, with
// cm = exp(-1 h / kh) and cf = exp(-1 h / kv) at hourly steps.
TEST(ChannelStep, LabelledSubIntervalOnSteadyFlowLeavesAsItsWater) {
  struct storage_case {
    double kh, kv;
  };
  const storage_case storages[] = {{1, 5}, {0.2, 48}, {48, 0.2}};
  constexpr int kSteps = 300;
  for (int K : {4, 24}) {
    // Step and sub-interval of the labelled water.
    const int labelled[2][2] = {{5, 2}, {8, K}};
    for (const storage_case& c : storages) {
      SCOPED_TRACE(testing::Message() << "K " << K << ", kh " << c.kh << ", kv " << c.kv);
      const wqtab built = PulseChannel(c.kh, c.kv, 0.8, K);
      const double base = SteadyFlow(built);
      const double fs = built.flood_share[kSteadyRow];
      const int d = built.delta[kSteadyRow];
      ASSERT_GT(fs, 0.1);
      ASSERT_NE(d % K, 0) << "the delay must move water across step boundaries";
      const routed_tracer r =
          RouteFromSteady(built, kSteps, [&](int step, int k, double&, double& conc) {
            for (const auto& l : labelled)
              if (step == l[0] && k == l[1]) conc = 1;
          });
      // The labelled flow over the sub-intervals 0 .. kSteps K - 1.
      const std::size_t n = static_cast<std::size_t>(kSteps * K);
      std::vector<double> expected(n, 0.0);
      for (const auto& l : labelled)
        expected[static_cast<std::size_t>((l[0] - 1) * K + l[1] - 1)] = base;
      const double cm = std::exp(-1 / c.kh), cf = std::exp(-1 / c.kv);
      std::vector<double> share(kSteps);
      for (int i = 0; i < kSteps; ++i)
        share[static_cast<std::size_t>(i)] =
            (1 - fs) * (1 - cm) * std::pow(cm, i) + fs * (1 - cf) * std::pow(cf, i);
      for (int j = 0; j < built.subchannels; ++j) {
        std::vector<double> next(n, 0.0);
        for (std::size_t g = 0; g < n; ++g) {
          if (expected[g] == 0) continue;
          for (std::size_t i = 0, h = g + static_cast<std::size_t>(d); h < n;
               ++i, h += static_cast<std::size_t>(K))
            next[h] += share[i] * expected[g];
        }
        expected.swap(next);
      }
      double worst = 0;
      for (std::size_t g = 0; g < n; ++g)
        worst = std::max(worst, std::fabs(r.flow[g / static_cast<std::size_t>(K)]
                                                [g % static_cast<std::size_t>(K)] -
                                          expected[g]));
      EXPECT_LE(worst, 1e-12 * base);
      EXPECT_LE(r.worst_closure, 1e-12 * base / K);
    }
  }
}

// Delay d_high above 1 mm per hour, d_low below; storages of 0.01 h, so the
// outflow is the translated water.
wqtab TwoDelayChannel(int d_low, int d_high) {
  const double given[10] = {0.01, 0.01, 10, 10, 100, 30, 30, 0.01, 10, 10};
  wqtab tab = BuildWqTable(ChannelValuesWithDefaults(given), {1, 1000, 1, 1, 60});
  tab.delta = {0, d_low, d_high};
  tab.max_delta = std::max(d_low, d_high);
  tab.subchannels = 1;
  tab.elements = 1 + tab.max_delta;
  tab.fill_end.assign(3, 0);
  InitChannelState(tab, 0);
  return tab;
}

TEST(ChannelStep, ChangedDelaySpreadsTheWaterOnItsWay) {
  // When the delay changes, the water on its way and the new input are
  // spread over the new delay together (by hand, in old slots per new slot).
  const double H = 6.0, L = 0.4;  // mm per hour: rows 2 and 1
  struct delay_case {
    const char* name;
    int d_low, d_high;
    std::vector<double> in, out;
  } cases[] = {
      // The line starts empty at delay 3; H (delay 0) squeezes [0 0 0 H]
      // into one slot; L (delay 3) stretches [L] over four slots.
      {"grows from 0", 3, 0, {H, L, L, L, L, L}, {H, L / 4, L / 4, L / 4, L / 4, L}},
      // [L L L] on its way and H at delay 0 leave together.
      {"shrinks to 0", 3, 0, {L, L, L, L, H, H}, {0, 0, 0, L, 3 * L + H, H}},
      // [0 0 H] into two slots: [0 H]; then [H L] over three slots:
      // [2H/3, H/3 + L/3, 2L/3].
      {"one to two", 2, 1, {H, L, L, L}, {0, 2 * H / 3, H / 3 + L / 3, 2 * L / 3}},
  };
  for (const delay_case& c : cases) {
    wqtab tab = TwoDelayChannel(c.d_low, c.d_high);
    std::vector<std::vector<double>> in;
    for (double q : c.in) in.push_back({q});
    std::vector<double> line;
    const auto out = Route(tab, in, line);
    for (std::size_t s = 0; s < c.out.size(); ++s)
      EXPECT_NEAR(out[s][0], c.out[s], 1e-12) << c.name << " step " << s + 1;
  }
  // Concentrations travel with their water and mix by it: H carries 1, L
  // carries 3, so the third step's H/3 + L/3 carries (H + 3L) / (H + L).
  wqtab tab = TwoDelayChannel(2, 1);
  std::vector<double> line(static_cast<std::size_t>(tab.BufferLength() + 1), 0.0);
  std::vector<double> conc(line.size(), 0.0);
  double* buffers[2] = {line.data(), conc.data()};
  const double no_decay[2] = {1.0, 1.0};
  const double steps[3][2] = {{H, 1.0}, {L, 3.0}, {L, 3.0}};
  double water[2], c[2];
  for (const auto& step : steps) {
    water[1] = step[0];
    c[1] = step[1];
    double* inputs[2] = {water, c};
    RouteChannelStep(tab, buffers, inputs, 1, no_decay);
  }
  EXPECT_NEAR(water[1], H / 3 + L / 3, 1e-12);
  EXPECT_NEAR(c[1], (H + 3 * L) / (H + L), 1e-12);
}

TEST(WqTableFile, PrintsStorageConstantsInHours) {
  const double given[10] = {24, 12, 10, 50, 1.5, 30, 15, 0.001, 10000, 100};
  const wqtab tab = BuildWqTable(ChannelValuesWithDefaults(given), {1, 1000, 3, 1, 1440});
  EXPECT_NEAR(tab.k_main_factor, std::exp(-1.0), 1e-15);
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  WriteWqTableFile(f, "title\n", tab);
  std::rewind(f);
  std::string text;
  char chunk[512];
  while (std::fgets(chunk, sizeof chunk, f)) text += chunk;
  std::fclose(f);
  EXPECT_NE(text.find("storage constant mean channel [h] :   24.00\n"), std::string::npos);
  EXPECT_NE(text.find("storage constant flood plain [h]  :   12.00\n"), std::string::npos);
  EXPECT_NE(text.find("slope angle            [1/1]      :  0.0010\n"), std::string::npos);
  EXPECT_NE(text.find("intervals for w-q-table[-]        :       4\n"), std::string::npos);
  EXPECT_NE(text.find("\n  3  "), std::string::npos);
  EXPECT_EQ(StorageConstantOfFactor(1.0, 60), 0.0);
  EXPECT_EQ(StorageConstantOfFactor(0.0, 60), -9999.0);
}

}  // namespace
}  // namespace tavro
