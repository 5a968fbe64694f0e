// Soil-entry lookups as the soil model's cell loop calls them: for every
// cell, every layer of a 13-layer multi-horizon profile, with water contents
// and suctions spread over each layer's range. Items are lookup calls.
#include <benchmark/benchmark.h>

#include <vector>

#include "tables/soiltab.h"

namespace {

constexpr int kCells = 1024;

struct column_fixture {
  tavro::soil_entry entry;
  std::vector<double> theta;  // kCells x (layers + 1), element 0 of each cell unused
  std::vector<double> psi;
  std::vector<double> temperature;

  column_fixture() {
    entry.ReadBlockEntry(nullptr,
                         "1 profile {\n method = MultipleHorizons;\n"
                         " layers = 1 1 1 1 2 1 1 1 1 1 1 1;\n"
                         " ksat = 0.001 0.00053 0.00022 0.00012 0.00031 0.00015 0.00015 0.00011"
                         " 0.00012 0.00012 0.0001 0.0001;\n"
                         " theta_sat = 0.55 0.52 0.42 0.42 0.42 0.67 0.67 0.6 0.6 0.5 0.5 0.5;\n"
                         " theta_res = 0.05 0.01 0.09 0.09 0.08 0.065 0.065 0.055 0.055 0.055"
                         " 0.05 0.05;\n"
                         " alpha = 0.921 0.31 0.31 0.61 0.21 0.27 0.27 0.17 0.17 0.12 0.12 0.12;\n"
                         " Par_n = 1.92 1.91 1.791 1.91 1.93 1.79 1.79 1.79 1.8 1.8 1.8 1.8;\n"
                         " thickness = 0.1 0.1 0.1 0.1 0.2 0.3 0.5 1 2 3 4 5;\n}\n");
    for (int j = 1; j <= entry.layer_count; ++j) entry.BuildFreezingCurve(j, 1.22 * 1000 / 9.81);
    const int stride = entry.layer_count + 1;
    theta.assign(static_cast<std::size_t>(kCells) * stride, 0);
    psi.assign(theta.size(), 0);
    temperature.assign(theta.size(), 0);
    // Pseudo-random, reproducible arguments, so that branches are not learnt.
    unsigned state = 12345;
    auto next = [&state] {
      state = state * 1664525u + 1013904223u;
      return (state >> 8) / 16777216.0;
    };
    for (int cell = 0; cell < kCells; ++cell)
      for (int j = 1; j <= entry.layer_count; ++j) {
        const auto& p = entry.layers[j];
        const std::size_t at = static_cast<std::size_t>(cell) * stride + j;
        theta[at] = p.theta_res + (p.theta_sat - p.theta_res) * next();
        psi[at] = 150 * next() * next() * next();
        temperature[at] = -10 * next();
      }
  }
};

const column_fixture& Fixture() {
  static const column_fixture f;
  return f;
}

// The three hydraulic lookups for every layer of every cell.
void BM_SoilEntryHydraulicLookups(benchmark::State& state) {
  const column_fixture& f = Fixture();
  const tavro::soil_entry& e = f.entry;
  const int stride = e.layer_count + 1;
  for (auto _ : state) {
    double sum = 0;
    for (int cell = 0; cell < kCells; ++cell) {
      const double* theta = &f.theta[static_cast<std::size_t>(cell) * stride];
      const double* psi = &f.psi[static_cast<std::size_t>(cell) * stride];
      for (int j = 1; j <= e.layer_count; ++j) {
        sum += e.GetSuctionFromTheta(j, theta[j]);
        sum += e.GetThetaFromSuction(j, psi[j]);
        sum += e.GetKRelFromTheta(j, theta[j], theta[j < e.layer_count ? j + 1 : j]);
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kCells * e.layer_count * 3);
}
BENCHMARK(BM_SoilEntryHydraulicLookups)->Name("BM_SoilEntryHydraulicLookups/1024x13");

// The unfrozen fraction of a whole column, cell by cell.
void BM_SoilEntryUnfrozenFraction(benchmark::State& state) {
  const column_fixture& f = Fixture();
  const tavro::soil_entry& e = f.entry;
  const int stride = e.layer_count + 1;
  std::vector<double> fraction(stride);
  for (auto _ : state) {
    for (int cell = 0; cell < kCells; ++cell) {
      const std::size_t at = static_cast<std::size_t>(cell) * stride;
      e.GetUnfrozenFraction(fraction.data(), &f.temperature[at], &f.theta[at]);
      benchmark::DoNotOptimize(fraction.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kCells * e.layer_count);
}
BENCHMARK(BM_SoilEntryUnfrozenFraction)->Name("BM_SoilEntryUnfrozenFraction/1024x13");

}  // namespace
