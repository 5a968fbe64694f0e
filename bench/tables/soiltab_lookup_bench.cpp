// Soil lookups as the Richards solver calls them: one call per layer and
// cell, arguments spread over the whole table range.
#include <benchmark/benchmark.h>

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
