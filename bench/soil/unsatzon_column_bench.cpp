// Soil column computation: one inner step of one column's Richards
// iteration (20 and 100 layers, columns x inner steps per second; also with
// the hour's heat steps of methods 1, 11 and 12, and with 1 and 9 tracers
// carried by the step's water; and held to 1000 iterations, as a max_error
// below the rounding of its fluxes holds it, in iterations per second) and one time step of the soil model on a
// 1000 x 1000 basin of 10-layer loam columns with rain on half of it — step
// start, the sub-step (ComputeCells, then the booking into flow-time zones
// and statistics) and step end — (cells per second, on 1 and 8 threads);
// and the same step without the column computation: the booking and step
// end alone; a dry loam under ponding rain and a deep flooded column hour
// by hour through the Richards iteration (layer-steps per second).
#include <benchmark/benchmark.h>
#include <omp.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/diaglog.h"
#include "core/gridstore.h"
#include "core/memhandl.h"
#include "core/zonestat.h"
#include "soil/unsatzon.h"
#include "soil/unsatzon_heat.h"
#include "soil/unsatzon_richards.h"
#include "soil/unsatzon_solutes.h"
#include "support/ammer_column.h"
#include "support/module_world.h"
#include "tables/landuse.h"
#include "tables/soiltab.h"

namespace {

using namespace tavro;

std::string Loam(int layers, double thickness) {
  std::ostringstream s;
  s << "1 loam {\n method = MultipleHorizons;\n layers = " << layers
    << ";\n ksat = 2.8935e-6;\n theta_sat = 0.43;\n theta_res = 0.078;\n alpha = 3.6;\n"
       " Par_n = 1.56;\n Par_tau = 0.5;\n thickness = "
    << thickness << ";\n}";
  return s.str();
}

// The operators' view of a column of n layers over the given vectors.
richards_column ColumnOver(int n, const soil_entry& soil, soil_column_work& work,
                           std::vector<double>& z, std::vector<double>& theta,
                           std::vector<double>& heads, std::vector<double>& q_down) {
  richards_column col;
  col.n = n;
  col.soil = &soil;
  col.z = z.data();
  col.dz = soil.thickness.data();
  col.ksat = soil.ksat.data();
  col.theta = theta.data();
  col.heads = heads.data();
  col.q_down = q_down.data();
  col.work = &work;
  // As the soil model sets it for each cell.
  for (int j = 1; j <= n; ++j) work.field_capacity[j] = soil.GetThetaFromSuction(j, kFieldCapacitySuction);
  col.field_capacity = work.field_capacity.data();
  return col;
}

// One column with a water table at three quarters of its depth, wetted from
// above by 2 mm/h; with heat_method above 0 followed by the heat steps of the
// hour (trial, then the heat steps it asks for) under air at -5 degC over a
// profile at 2 degC, so that the top layers freeze.
// With forced_iterations above 0 the step is held to that many iterations
// (a tolerance of 0, which only an exact fixed point meets) and the items
// are the iterations made: the rate a column step that never meets
// max_error runs at.
void BM_RichardsColumn(benchmark::State& state, int layers, int heat_method, int tracers = 0,
                       int forced_iterations = 0) {
  soil_entry soil;
  soil.ReadBlockEntry(nullptr, Loam(layers, 2.0 / layers));
  CompleteThermalParameters(soil, thermal_defaults{});
  soil_heat_work heat_work = MakeHeatWork(layers);
  heat_constants heat;
  heat.method = heat_method;
  std::vector<double> T(static_cast<std::size_t>(layers) + 1);
  const int n = layers;
  soil_column_work work = MakeColumnWork(n, 1);
  std::vector<double> z(static_cast<std::size_t>(n) + 1), theta(z.size()), heads(z.size()),
      q_down(z.size()), start(z.size());
  z[0] = 100;
  for (int j = 1; j <= n; ++j) z[static_cast<std::size_t>(j)] = z[static_cast<std::size_t>(j) - 1] - soil.thickness[j];
  const double table = 100 - 1.5;
  int g = n;
  for (int j = 1; j <= n; ++j) {
    const double centre = (z[static_cast<std::size_t>(j) - 1] + z[static_cast<std::size_t>(j)]) / 2;
    start[static_cast<std::size_t>(j)] =
        centre > table ? soil.GetThetaFromSuction(j, centre - table) : 0.43;
    heads[static_cast<std::size_t>(j)] = table;
    if (centre <= table && g == n) g = j;
  }
  richards_column col = ColumnOver(n, soil, work, z, theta, heads, q_down);
  col.g = g;
  col.gw_distance = table - 100;
  col.lowest_active_layer = 1;
  heat_column hc;
  hc.n = n;
  hc.soil = &soil;
  hc.dz = soil.thickness.data();
  hc.theta = theta.data();
  hc.T_air = -5;
  hc.T_lb = 4;
  const double dt = 3600;
  // Tracers carried with the step's water: a non-evaporating one at
  // concentration 1 in the soil and on the surface.
  std::vector<std::vector<double>> stores(static_cast<std::size_t>(tracers),
                                          std::vector<double>(static_cast<std::size_t>(n) + 1));
  std::vector<double> theta_sat(static_cast<std::size_t>(n) + 1, 0.43);
  solute_tracer tracer;
  tracer.max_conc = 1e9;
  tracer.decay_factor = 0.99;
  long long iterations_made = 0;
  for (auto _ : state) {
    for (int j = 0; j <= n; ++j) {
      const std::size_t k = static_cast<std::size_t>(j);
      theta[k] = work.theta_start[j] = work.theta_iterate[j] = work.theta_trial[j] = start[k];
      q_down[k] = work.lateral_outflow[j] = 0;
      T[k] = 2;
    }
    richards_rates rates;
    const richards_result r =
        forced_iterations > 0
            ? SolveRichardsStep(col, 2.0 / 3.6e6, dt, 0, forced_iterations, rates)
            : SolveRichardsStep(col, 2.0 / 3.6e6, dt, 1e-5, 100, rates);
    iterations_made += r.iterations;
    benchmark::DoNotOptimize(r.error);
    if (tracers > 0) {
      solute_column sc;
      sc.n = n;
      sc.g = g;
      sc.dt = dt;
      sc.q_down = q_down.data();
      sc.theta = theta.data();
      sc.theta_start = work.theta_start.data();
      sc.theta_sat = theta_sat.data();
      sc.dz = soil.thickness.data();
      sc.baseflow_inflow = work.baseflow_inflow.data();
      sc.river_inflow = work.river_inflow.data();
      sc.river_outflow = work.river_outflow.data();
      sc.lateral_outflow = work.lateral_outflow.data();
      sc.baseflow_withdrawal = work.baseflow_withdrawal.data();
      const int L = ComputeOutflowLimits(sc, work.solutes);
      for (std::vector<double>& store : stores) {
        for (int j = 0; j <= n; ++j)
          store[static_cast<std::size_t>(j)] = 1000 * soil.thickness[j > 0 ? j : 1] * start[static_cast<std::size_t>(j)];
        TransportTracer(sc, work.solutes, L, tracer, store.data());
      }
      benchmark::DoNotOptimize(stores.data());
    }
    if (heat_method > 0) {
      // Method 12: the step's water carries its heat (rain at the air
      // temperature).
      heat_water_transport water{q_down.data(), nullptr, nullptr, hc.T_air};
      hc.transport = heat_method >= 12 ? &water : nullptr;
      const double dT1 = TrialTopChange(hc, heat, dt, T.data(), heat_work);
      const int steps = HeatStepCount(dT1, hc.T_air, T[1], dt, 60, 1800);
      for (int i = 0; i < steps; ++i)
        HeatStep(hc, heat, dt / steps, T.data(), heat_work, i + 1 == steps);
      benchmark::DoNotOptimize(T.data());
    }
    benchmark::DoNotOptimize(theta.data());
  }
  state.SetItemsProcessed(forced_iterations > 0 ? iterations_made : state.iterations());
}
BENCHMARK_CAPTURE(BM_RichardsColumn, 20layers, 20, 0);
BENCHMARK_CAPTURE(BM_RichardsColumn, 100layers, 100, 0);
BENCHMARK_CAPTURE(BM_RichardsColumn, 20layers_1tracer, 20, 0, 1);
BENCHMARK_CAPTURE(BM_RichardsColumn, 20layers_9tracers, 20, 0, 9);
BENCHMARK_CAPTURE(BM_RichardsColumn, 100layers_1tracer, 100, 0, 1);
BENCHMARK_CAPTURE(BM_RichardsColumn, 100layers_9tracers, 100, 0, 9);
BENCHMARK_CAPTURE(BM_RichardsColumn, 20layers_heat1, 20, 1);
BENCHMARK_CAPTURE(BM_RichardsColumn, 20layers_heat11, 20, 11);
BENCHMARK_CAPTURE(BM_RichardsColumn, 100layers_heat1, 100, 1);
BENCHMARK_CAPTURE(BM_RichardsColumn, 100layers_heat11, 100, 11);
BENCHMARK_CAPTURE(BM_RichardsColumn, 20layers_heat12, 20, 12);
BENCHMARK_CAPTURE(BM_RichardsColumn, 100layers_heat12, 100, 12);
BENCHMARK_CAPTURE(BM_RichardsColumn, 2layers_1000iterations, 2, 0, 0, 1000);
BENCHMARK_CAPTURE(BM_RichardsColumn, 4layers_1000iterations, 4, 0, 0, 1000);
BENCHMARK_CAPTURE(BM_RichardsColumn, 12layers_1000iterations, 12, 0, 0, 1000);
BENCHMARK_CAPTURE(BM_RichardsColumn, 100layers_1000iterations, 100, 0, 0, 1000);

// Two columns hour by hour through the Richards iteration alone: a dry loam
// (40 layers of 5 cm at 3 m of suction, its table at the bottom) under
// 30 mm/h for 6 hours, then 6 hours dry; and a deep column flooded above its
// conductivity (70 layers of 10 cm, van Genuchten alpha 1/m and n 1.8, ksat
// 1e-5 m/s, hydrostatic over a table 5 m deep, its groundwater layer kept)
// under 50 mm/h for 96 hours. Layer-steps per second (layers times column
// steps).
void BM_RichardsColumnHours(benchmark::State& state, bool flooded) {
  const int n = flooded ? 70 : 40;
  const double thickness = flooded ? 0.1 : 0.05;
  std::ostringstream block;
  block << "1 soil {\n method = MultipleHorizons;\n layers = " << n << ";\n thickness = "
        << thickness
        << (flooded ? ";\n ksat = 1e-5;\n theta_sat = 0.6;\n theta_res = 0.1;\n alpha = 1.0;\n"
                      " Par_n = 1.8;\n"
                    : ";\n ksat = 2.889e-6;\n theta_sat = 0.43;\n theta_res = 0.078;\n"
                      " alpha = 3.6;\n Par_n = 1.56;\n maxratio = 1e12;\n")
        << " Par_tau = 0.5;\n}";
  soil_entry soil;
  soil.ReadBlockEntry(nullptr, block.str());
  soil_column_work work = MakeColumnWork(n, 1);
  std::vector<double> z(static_cast<std::size_t>(n) + 1), theta(z.size()), heads(z.size()),
      q_down(z.size()), start(z.size());
  z[0] = 100;
  for (int j = 1; j <= n; ++j) z[static_cast<std::size_t>(j)] = z[static_cast<std::size_t>(j) - 1] - thickness;
  const double table = flooded ? 95 : z[static_cast<std::size_t>(n)];
  int g = n;
  for (int j = 1; j <= n; ++j) {
    const double centre = (z[static_cast<std::size_t>(j) - 1] + z[static_cast<std::size_t>(j)]) / 2;
    if (flooded) {
      start[static_cast<std::size_t>(j)] =
          centre > table ? soil.GetThetaFromSuction(j, centre - table) : 0.6;
      if (centre <= table && g == n) g = j;
    } else {
      start[static_cast<std::size_t>(j)] = soil.GetThetaFromSuction(j, 3);
    }
  }
  richards_column col = ColumnOver(n, soil, work, z, theta, heads, q_down);
  col.g = g;
  col.gw_distance = table - 100;
  col.lowest_active_layer = 1;
  const int hours = flooded ? 96 : 12;
  const int wet = flooded ? 96 : 6;
  const double rain = (flooded ? 50 : 30) / 3.6e6;
  for (auto _ : state) {
    for (int j = 0; j <= n; ++j) {
      const std::size_t k = static_cast<std::size_t>(j);
      theta[k] = start[k];
      heads[k] = (j > 0 ? (z[k - 1] + z[k]) / 2 : z[0]) -
                 (j > 0 ? soil.GetSuctionFromTheta(j, start[k]) : 0);
    }
    for (int hour = 0; hour < hours; ++hour) {
      for (int j = 0; j <= n; ++j) {
        const std::size_t k = static_cast<std::size_t>(j);
        work.theta_start[j] = work.theta_iterate[j] = work.theta_trial[j] = theta[k];
        q_down[k] = work.lateral_outflow[j] = 0;
      }
      richards_rates rates;
      const richards_result r = SolveRichardsStep(col, hour < wet ? rain : 0, 3600, 1e-5, 100, rates);
      benchmark::DoNotOptimize(r.error);
    }
    benchmark::DoNotOptimize(theta.data());
  }
  state.counters["layer_steps"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * n * hours, benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(BM_RichardsColumnHours, dry_loam_40layers, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RichardsColumnHours, flooded_70layers, true)->Unit(benchmark::kMillisecond);

// The flux limiter of one interface (calls per second) over a spread of
// column states like those of a wetting loam: fluxes up and down, with and
// without lateral outflow, long and short steps; about a third of the calls
// keep their flux, the others search the flux at which the heads meet.
void BM_LimitInterlayerFlux(benchmark::State& state) {
  constexpr int kStates = 1024;  // a power of two: the index wraps by a mask
  constexpr int n = 4;
  soil_entry soil;
  soil.ReadBlockEntry(nullptr, Loam(n, 0.1));
  soil_column_work work = MakeColumnWork(n, 1);
  std::vector<double> z(n + 1), theta(n + 1), heads(n + 1), q_down(n + 1);
  for (int j = 0; j <= n; ++j) z[static_cast<std::size_t>(j)] = 100 - 0.1 * j;
  richards_column col = ColumnOver(n, soil, work, z, theta, heads, q_down);
  col.g = n;
  // Pseudo-random, reproducible states: theta_start, lateral outflow and
  // fluxes of the four layers.
  struct column_state {
    double theta[n + 1], lateral[n + 1], q[n + 1], heads[n + 1], dt;
  };
  std::vector<column_state> states(kStates);
  unsigned seed = 12345;
  const auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) / 16777216.0;
  };
  for (int i = 0; i < kStates; ++i) {
    column_state& c = states[static_cast<std::size_t>(i)];
    const int kind = i % 3;
    for (int j = 0; j <= n; ++j) {
      c.theta[j] = 0.078 + (0.43 - 0.078) * next();
      c.lateral[j] = kind == 0 ? 0 : (kind == 1 ? 3e-6 : 3e-5) * next();
      c.q[j] = 2e-5 * next() - 1e-5;
      c.heads[j] = 100;
    }
    if (kind == 2) c.q[1] = 3e-6 * next();
    c.dt = i % 5 == 0 ? 60 : 3600;
    for (int j = 1; j <= n; ++j)
      c.heads[j] = (z[static_cast<std::size_t>(j) - 1] + z[static_cast<std::size_t>(j)]) / 2 -
                   soil.GetSuctionFromTheta(j, c.theta[j]);
  }
  unsigned i = 0;
  for (auto _ : state) {
    const column_state& c = states[i++ & (kStates - 1)];
    for (int j = 0; j <= n; ++j) {
      work.theta_start[j] = c.theta[j];
      work.lateral_outflow[j] = c.lateral[j];
      q_down[static_cast<std::size_t>(j)] = c.q[j];
      heads[static_cast<std::size_t>(j)] = c.heads[j];
    }
    benchmark::DoNotOptimize(LimitInterlayerFlux(col, 1, c.dt));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LimitInterlayerFlux);

// One inner step of the near-saturated Ammer column of support/ammer_column.h
// (13 layers, a night hour without rain: its fine-pored layers near
// saturation), whose iteration once stopped at max_iterations; column steps
// per second, with the iterations it takes as a counter.
void BM_RichardsAmmerColumn(benchmark::State& state) {
  soil_entry soil;
  soil.ReadBlockEntry(nullptr, test::AmmerSoil6());
  constexpr int n = 13;
  soil_column_work work = MakeColumnWork(n, 1);
  std::vector<double> z(n + 1), theta(n + 1), heads(n + 1), q_down(n + 1);
  z[0] = test::kAmmerColumnSurface;
  for (int j = 1; j <= n; ++j)
    z[static_cast<std::size_t>(j)] = z[static_cast<std::size_t>(j) - 1] - soil.thickness[j];
  richards_column col = ColumnOver(n, soil, work, z, theta, heads, q_down);
  col.g = test::kAmmerColumnTableLayer;
  col.gw_distance = test::kAmmerColumnTable;
  col.flussdichte = 1;
  col.tan_beta = test::kAmmerColumnSlope;
  col.cellsize = test::kAmmerColumnCellSize;
  const std::vector<double> start = test::AmmerColumnContents();
  int iterations = 0;
  for (auto _ : state) {
    for (int j = 1; j <= n; ++j) {
      const std::size_t k = static_cast<std::size_t>(j);
      theta[k] = work.theta_start[j] = work.theta_iterate[j] = work.theta_trial[j] = start[k - 1];
      q_down[k] = work.lateral_outflow[j] = 0;
    }
    q_down[0] = 0;
    richards_rates rates;
    const richards_result r = SolveRichardsStep(col, 0, test::kAmmerColumnStep, 1e-5, 100, rates);
    iterations = r.iterations;
    benchmark::DoNotOptimize(theta.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["iterations"] = iterations;
}
BENCHMARK(BM_RichardsAmmerColumn);

// A soil model whose columns are not computed: the booking alone.
class booking_only_model : public unsatzonmodellklasse {
 public:
  using unsatzonmodellklasse::unsatzonmodellklasse;
  void ComputeCells(long, long, long, long) override {}
};

// A soil model of one subbasin on an n x n basin, set up through its
// second phase.
struct soil_basin : test::module_world {
  explicit soil_basin(int n, bool booking_only = false) : n(n) {
    OpenScratch(n, n, "tavro_soil_bench", "unsatzon_model", 100, 1);
    std::filesystem::current_path(ScratchDir());
    std::ofstream(values.control_file_path) << Section();
    soil.resize(2);
    soil[0].code = 1;
    soil[1].ReadBlockEntry(nullptr, Loam(10, 0.1));
    landuse.resize(2);
    landuse[0].SetCode(1);
    landuse[1].ReadOneLineEntry(
        Log(),
        "1 crop 0.2 70 70 70 70 70 70 70 70 70 70 70 70 1 120 240 366 1 3 3 1 0.1 0.1 0.1 0.1 "
        "0.8 0.9 0.9 0.8 0.3 0.3 0.3 0.3 1.0 3.45");
    Add("zonegrid_soilmodel", 1, 1);
    Add("elevation", 2, 500);
    Add("soil_types", 3, 1);
    for (const char* name :
         {"landuse1", "leaf_area_index1", "SurfaceCanopyResistance1", "SurfaceIntercepResistance1",
          "RoughnessLength1", "real_transpiration0", "real_transpiration1",
          "SurfaceEvaporationResistance", "albedo", "real_evaporation", "slope_angle"})
      Add(name, 0, name == std::string("landuse1") ? 1 : 0);
    Add("root_depth1", 0, 0.3);
    Add("vegetation_coverage_degree1", 0, 0.8);
    Add("pot_transpiration0", 0, 0.1);
    Add("pot_transpiration1", 0, 0.1);
    Add("potential_evaporation", 0, 0.02);
    input = Add("precipitation", 0, 0);
    for (int r = 1; r <= n; ++r)
      for (int c = 1; c <= n; ++c) input[r][c] = c % 2 == 0 ? 2.0 : 0.0;
    values.soil_table = soil.data();
    values.landuse_table = landuse.data();
    values.sub_steps = 1;
    int error = 0;
    if (booking_only)
      model = std::make_unique<booking_only_model>(error, values, registry.data(),
                                                   kStatisticsRegistryCapacity, nullptr);
    else
      model = std::make_unique<unsatzonmodellklasse>(error, values, registry.data(),
                                                     kStatisticsRegistryCapacity, nullptr);
    if (error != 0) throw error;
    model->SetWaterInputGrid(input);
    model->InitTracers(error, 0, nullptr, registry.data(), kStatisticsRegistryCapacity);
    if (error != 0) throw error;
  }
  void Step() {
    model->BeginTimeStep(1, 1, 6, 2001);
    model->RunStep(1, 1, 6, 2001);
    model->EndTimeStep(1, 1, 6, 2001);
  }
  ~soil_basin() {
    model->ReleaseModule();
    model.reset();
    // Out of the scratch directory, which goes with the world.
    std::filesystem::current_path(std::filesystem::temp_directory_path());
  }
  std::string Section() const {
    std::ostringstream s;
    s << "[unsatzon_model]\n1 flow\n60 step\n2 method\n0 swi\n0 pond\n0 drainage\n0 clay\n"
         "1e-8 clay ksat\n2 ini_gw_level\n";
    for (int i = 0; i < 16; ++i) s << "stat" << i << ".stat 0\n";
    for (int i = 0; i < 24; ++i) s << "grid" << i << ".bin\n0\n";
    s << "0 0 control point\n";
    for (int i = 0; i < 6; ++i) s << "point" << i << ".txt\n";
    s << "1 codes\n1 kelsqd\n1 kelsqi\n1 density\n2 kelsqlat\n1 Q0\n0 snow\n0 readgrid\n"
         "storage.ftz storage\n\n";
    return s.str();
  }
  grid Add(const std::string& name, int index, double value) {
    grid g = Grid(value);
    Register(index > 0 ? index : store.FirstFreeIndex(), name, g);
    return g;
  }

  int n;
  std::vector<soil_entry> soil;
  std::vector<landuse_entry> landuse;
  grid input = nullptr;
  std::unique_ptr<unsatzonmodellklasse> model;
};

void SoilStep(benchmark::State& state, int n, bool booking_only) {
  const int threads = static_cast<int>(state.range(0));
  const int saved = omp_get_max_threads();
  omp_set_num_threads(threads);
  soil_basin basin(n, booking_only);
  for (auto _ : state) basin.Step();
  omp_set_num_threads(saved);
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(n) * n);
}
void BM_SoilStep(benchmark::State& state, int n) { SoilStep(state, n, false); }
void BM_SoilBooking(benchmark::State& state, int n) { SoilStep(state, n, true); }
BENCHMARK_CAPTURE(BM_SoilStep, 1000x1000, 1000)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SoilBooking, 1000x1000, 1000)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
