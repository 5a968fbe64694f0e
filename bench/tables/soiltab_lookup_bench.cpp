// Soil lookups as the Richards solver calls them: one call per layer and
// cell, arguments spread over the whole table range.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <memory>
#include <vector>

#include "tables/soiltab_lookup.h"

namespace {

constexpr int kSamples = 4096;  // a power of two: the index wraps by a mask

struct lookup_fixture {
  tavro::soil_layer_parameters layer;
  tavro::soil_hydraulic_tables tables;
  std::unique_ptr<tavro::soil_freezing_curve> curve = std::make_unique<tavro::soil_freezing_curve>();
  std::vector<double> theta, psi, temperature;

  lookup_fixture() {
    layer.theta_sat = 0.45;
    layer.theta_res = 0.05;
    layer.alpha = 2;
    layer.Par_n = 1.5;
    layer.Par_m = 1 - 1 / 1.5;
    tavro::BuildLayerTables(layer, tables);
    tavro::BuildFreezingCurve(layer, 1, *curve);
    // Pseudo-random, reproducible arguments, so that branches are not learnt.
    unsigned state = 12345;
    auto next = [&state] {
      state = state * 1664525u + 1013904223u;
      return (state >> 8) / 16777216.0;
    };
    for (int i = 0; i < kSamples; ++i) {
      theta.push_back(0.05 + 0.4 * next());
      psi.push_back(150 * next() * next() * next());
      temperature.push_back(-10 * next());
    }
  }
};

const lookup_fixture& Fixture() {
  static const lookup_fixture f;
  return f;
}

void BM_GetSuctionFromTheta(benchmark::State& state) {
  const auto& f = Fixture();
  unsigned i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(tavro::GetSuctionFromTheta(f.tables, f.theta[i++ & (kSamples - 1)]));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetSuctionFromTheta);

// The lookups as the solver's iterations make them: each layer's content
// moves a little from one call to the next (a random walk of steps up to
// 0.002, a few segments wide over a run of calls), and the segment of the
// last answer is tried first. Arg 0: search every time; 1: remembered.
struct drifting_contents {
  std::vector<double> theta;
  drifting_contents() {
    unsigned state = 4711;
    auto next = [&state] {
      state = state * 1664525u + 1013904223u;
      return (state >> 8) / 16777216.0;
    };
    double t = 0.25;
    for (int i = 0; i < kSamples; ++i) {
      t += 0.004 * next() - 0.002;
      if (t < 0.06 || t > 0.44) t = 0.25;
      theta.push_back(t);
    }
  }
};

template <typename Lookup>
void Drifting(benchmark::State& state, Lookup lookup) {
  const auto& f = Fixture();
  static const drifting_contents d;
  const bool remembered = state.range(0) != 0;
  unsigned i = 0;
  int segment = 0;
  for (auto _ : state) {
    const double theta = d.theta[i++ & (kSamples - 1)];
    if (!remembered) segment = 0;
    benchmark::DoNotOptimize(lookup(f.tables, theta, segment));
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_GetSuctionFromThetaDrifting(benchmark::State& state) {
  Drifting(state, [](const tavro::soil_hydraulic_tables& t, double theta, int& segment) {
    return tavro::GetSuctionFromTheta(t, theta, segment);
  });
}
BENCHMARK(BM_GetSuctionFromThetaDrifting)->Arg(0)->Arg(1);

void BM_GetKRelFromThetaDrifting(benchmark::State& state) {
  Drifting(state, [](const tavro::soil_hydraulic_tables& t, double theta, int& segment) {
    return tavro::GetKRelFromTheta(t, theta, theta + 0.01, segment);
  });
}
BENCHMARK(BM_GetKRelFromThetaDrifting)->Arg(0)->Arg(1);

void BM_GetThetaFromSuction(benchmark::State& state) {
  const auto& f = Fixture();
  unsigned i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(tavro::GetThetaFromSuction(f.tables, f.psi[i++ & (kSamples - 1)]));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetThetaFromSuction);

void BM_GetKRelFromTheta(benchmark::State& state) {
  const auto& f = Fixture();
  unsigned i = 0;
  for (auto _ : state) {
    const double theta = f.theta[i++ & (kSamples - 1)];
    benchmark::DoNotOptimize(tavro::GetKRelFromTheta(f.tables, theta, theta + 0.01));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetKRelFromTheta);

void BM_GetUnfrozenFraction(benchmark::State& state) {
  const auto& f = Fixture();
  unsigned i = 0;
  for (auto _ : state) {
    const unsigned k = i++ & (kSamples - 1);
    benchmark::DoNotOptimize(tavro::GetUnfrozenFraction(f.layer, *f.curve, f.temperature[k], f.theta[k]));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetUnfrozenFraction);

// The unfrozen fraction the water flows with, in deep frost: temperatures
// over -0.5..-9.5 degrees C and contents over the upper half of the pore
// range, where the scan looks at the most segments of the shift table. The
// curves are built with the soil model's 1.22 m of suction per kelvin. Arg:
// the layer, 0: the Ammer's soil 5 layer 4, 1: soil 2 layer 1, 2: soil 6
// layer 3.
struct deep_frost_fixture {
  std::vector<tavro::soil_layer_parameters> layers;
  std::vector<std::unique_ptr<tavro::soil_freezing_curve>> curves;
  std::vector<std::vector<double>> theta, fraction;
  std::vector<double> temperature;

  deep_frost_fixture() {
    const struct {
      double theta_sat, theta_res, alpha, n;
    } soils[] = {{0.42, 0.09, 0.141, 1.91}, {0.55, 0.05, 0.958, 1.9}, {0.45, 0.09, 0.121, 1.91}};
    unsigned state = 2024;
    auto next = [&state] {
      state = state * 1664525u + 1013904223u;
      return (state >> 8) / 16777216.0;
    };
    for (int i = 0; i < kSamples; ++i) temperature.push_back(-0.5 - 9 * next());
    for (const auto& s : soils) {
      tavro::soil_layer_parameters p;
      p.theta_sat = s.theta_sat;
      p.theta_res = s.theta_res;
      p.alpha = s.alpha;
      p.Par_n = s.n;
      p.Par_m = 1 - 1 / s.n;
      auto curve = std::make_unique<tavro::soil_freezing_curve>();
      tavro::BuildFreezingCurve(p, 1.22, *curve);
      std::vector<double> contents, fractions;
      for (int i = 0; i < kSamples; ++i) {
        const double range = s.theta_sat - s.theta_res;
        contents.push_back(s.theta_res + range * (0.5 + 0.5 * next()));
        fractions.push_back(tavro::GetUnfrozenFraction(p, *curve, temperature[i], contents.back()));
      }
      layers.push_back(p);
      curves.push_back(std::move(curve));
      theta.push_back(std::move(contents));
      fraction.push_back(std::move(fractions));
    }
  }
};

void BM_GetUnfrozenFractionForFlowDeepFrost(benchmark::State& state) {
  static const deep_frost_fixture f;
  const auto j = static_cast<std::size_t>(state.range(0));
  unsigned i = 0;
  for (auto _ : state) {
    const unsigned k = i++ & (kSamples - 1);
    benchmark::DoNotOptimize(tavro::GetUnfrozenFractionForFlow(
        f.layers[j], *f.curves[j], f.temperature[k], f.theta[j][k], f.fraction[j][k]));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetUnfrozenFractionForFlowDeepFrost)->Arg(0)->Arg(1)->Arg(2);

void BM_BuildFreezingCurve(benchmark::State& state) {
  const auto& f = Fixture();
  auto curve = std::make_unique<tavro::soil_freezing_curve>();
  for (auto _ : state) {
    tavro::BuildFreezingCurve(f.layer, 1, *curve);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_BuildFreezingCurve)->Unit(benchmark::kMicrosecond);

}  // namespace
