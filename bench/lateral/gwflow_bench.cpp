// The groundwater sweep, the model's hot loop: one sub-step's SOR sweeps of
// two confined layers of 1000 x 1000 cells coupled by leakage, a pumping
// well and a recharge area. Items are cell updates (cells × sweeps).
// Arguments: threads (1 and 8).
#include <benchmark/benchmark.h>
#include <omp.h>

#include <vector>

#include "core/memhandl.h"
#include "lateral/gwflow_sor.h"

namespace tavro {
namespace {

// Builds two layers of uniform grids, disturbs them with a well and a fixed-head column, derives
// the transmissivities, and then times SolveLayer on layer 1 and layer 2 in turn. Each grid comes
// from Filled, which also records it in owned, so that one loop can free them all at the end.
constexpr int kSide = 1000;
constexpr int kLayers = 2;
constexpr int kSweeps = 10;

struct bench_layer {
  std::vector<grid> grids;
  gw_layer layer;
};

grid Filled(memory_handling& memory, std::vector<grid>& owned, double value) {
  grid g = memory.matrix(1, kSide, 1, kSide, 0);
  for (int r = 1; r <= kSide; ++r)
    for (int c = 0; c <= kSide; ++c) g[r][c] = value;
  owned.push_back(g);
  return g;
}

void BM_SorSolve(benchmark::State& state) {
  // omp_set_num_threads outlasts this function, so the old value is kept and put back at the end.
  const int before = omp_get_max_threads();
  omp_set_num_threads(static_cast<int>(state.range(0)));
  memory_handling memory;
  std::vector<grid> owned;
  gw_mesh mesh;
  mesh.nrows = mesh.ncols = kSide;
  mesh.first_row = 1;
  mesh.last_row = kSide;
  mesh.zone = Filled(memory, owned, 1);
  mesh.cellsize = 50;
  // Layers count from 1; element 0 stays unused.
  std::vector<gw_layer> layers(kLayers + 1);
  for (int k = 1; k <= kLayers; ++k) {
    gw_layer& l = layers[static_cast<std::size_t>(k)];
    // Tops are 80 and 60 with a thickness of 20, so the layers adjoin, and the starting head of 90
    // lies above both tops.
    const double top = 100.0 - 20.0 * k;
    l.head = Filled(memory, owned, 90);
    l.start = Filled(memory, owned, 90);
    l.prev_start = Filled(memory, owned, 90);
    l.iterate = Filled(memory, owned, 90);
    l.tx = Filled(memory, owned, 0);
    l.ty = Filled(memory, owned, 0);
    l.top = Filled(memory, owned, top);
    l.thickness = Filled(memory, owned, 20);
    l.kx = Filled(memory, owned, 1e-4);
    l.ky = Filled(memory, owned, 5e-5);
    l.storage = Filled(memory, owned, 0.1);
    // Both fix grids start as nodata; below, only the well cell and the last column get real
    // values.
    l.fix_h = Filled(memory, owned, mesh.nodata);
    l.fix_q = Filled(memory, owned, mesh.nodata);
    l.leakage = Filled(memory, owned, k < kLayers ? 1e-8 : 0.0);
    l.fix_q[kSide / 2][kSide / 3] = -1e-4;
    for (int r = 1; r <= kSide; ++r) l.fix_h[r][kSide] = 88.0;
    ComputeLayerTransmissivities(mesh, l, k, gw_frost{});
  }
  // One workspace serves both layers and all iterations, which keeps its construction out of the
  // timing.
  sor_workspace work(kSide);
  const sor_settings settings{1.0, 1.8, 3600.0};
  for (auto _ : state) {
    for (int k = 1; k <= kLayers; ++k) {
      const gw_layer& l = layers[static_cast<std::size_t>(k)];
      // A layer's leakage grid couples it to the layer below, so layer 2 is given that of layer 1,
      // and the top layer gets null.
      grid above = k > 1 ? layers[static_cast<std::size_t>(k) - 1].leakage : nullptr;
      const sor_solution s = SolveLayer(mesh, l, layers[1].storage, above, settings, 0.0, kSweeps, work);
      benchmark::DoNotOptimize(s.last.max_change);
    }
  }
  // Counts kSweeps full sweeps per SolveLayer call: 1000 * 1000 * 2 * 10 = 20 million updates per
  // iteration.
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(kSide) * kSide * kLayers *
                          kSweeps);
  for (grid& g : owned) memory.FreeMatrix(g, 1, kSide, 1, kSide);
  omp_set_num_threads(before);
}
BENCHMARK(BM_SorSolve)->Name("BM_SorSolve/1000x1000/2layers")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tavro
