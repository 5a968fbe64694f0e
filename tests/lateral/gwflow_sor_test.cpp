// Groundwater flow kernels against closed forms: steady confined flow with
// and without a uniform source, Dupuit's unconfined flow with recharge,
// Theis drawdown; closure of the volume pumped; ω independence; red-black
// sweeps identical for every thread count.
#include "lateral/gwflow_sor.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

namespace tavro {
namespace {

constexpr double kNodata = -9999;

// A 1-based grid over rows 0..nrows+1 and columns 0..ncols+1, owned here.
class test_grid {
 public:
  test_grid(int nrows, int ncols, double value)
      : ncols_(ncols),
        cells_(static_cast<std::size_t>((nrows + 2) * (ncols + 2)), value),
        rows_(static_cast<std::size_t>(nrows + 2)) {
    for (int r = 0; r < nrows + 2; ++r) rows_[static_cast<std::size_t>(r)] = &cells_[static_cast<std::size_t>(r * (ncols + 2))];
  }
  grid get() { return rows_.data(); }
  double* operator[](int r) { return rows_[static_cast<std::size_t>(r)]; }

 private:
  int ncols_;
  std::vector<double> cells_;
  std::vector<double*> rows_;
};

// One layer over a rectangle: every cell computed, uniform properties.
struct aquifer {
  aquifer(int nrows, int ncols, double cellsize, double top, double thickness, double k,
          double storage, double start_head)
      : zone(nrows, ncols, 1),
        head(nrows, ncols, start_head),
        start(nrows, ncols, start_head),
        prev(nrows, ncols, start_head),
        iter(nrows, ncols, start_head),
        tx(nrows, ncols, 0),
        ty(nrows, ncols, 0),
        qx(nrows, ncols, 0),
        qy(nrows, ncols, 0),
        balance(nrows, ncols, 0),
        leakage(nrows, ncols, 0),
        top_(nrows, ncols, top),
        thick(nrows, ncols, thickness),
        kx(nrows, ncols, k),
        ky(nrows, ncols, k),
        s(nrows, ncols, storage),
        fix_h(nrows, ncols, kNodata),
        fix_q(nrows, ncols, kNodata),
        work(nrows) {
    mesh.nrows = nrows;
    mesh.ncols = ncols;
    mesh.first_row = 1;
    mesh.last_row = nrows;
    mesh.zone = zone.get();
    mesh.nodata = kNodata;
    mesh.cellsize = cellsize;
    layer = gw_layer{head.get(), start.get(), prev.get(), iter.get(), tx.get(), ty.get(),
                     qx.get(), qy.get(), balance.get(), leakage.get(), top_.get(), thick.get(),
                     kx.get(), ky.get(), s.get(), fix_h.get(), fix_q.get(), nullptr};
  }
  // Start of a sub-step: P0 := S0, S0 := I := H.
  void BeginSubStep() {
    for (int r = 1; r <= mesh.nrows; ++r)
      for (int c = 1; c <= mesh.ncols; ++c) {
        prev[r][c] = start[r][c];
        start[r][c] = iter[r][c] = head[r][c];
      }
  }
  sor_solution SubStep(const sor_settings& settings, double max_error, int max_iter = 100000) {
    BeginSubStep();
    ComputeLayerTransmissivities(mesh, layer, 2, gw_frost{});
    return SolveLayer(mesh, layer, s.get(), nullptr, settings, max_error, max_iter, work);
  }
  // Steady state of an unconfined layer: sub-steps without storage until the
  // transmissivities stop changing the heads.
  void SolveSteady(const sor_settings& settings) {
    for (int outer = 0; outer < 500; ++outer) {
      std::vector<double> before(head[1] + 1, head[1] + mesh.ncols + 1);
      SubStep(settings, 1e-13);
      double change = 0;
      for (int c = 1; c <= mesh.ncols; ++c)
        change = std::max(change, std::fabs(head[1][c] - before[static_cast<std::size_t>(c - 1)]));
      if (change < 1e-12) return;
    }
    ADD_FAILURE() << "no steady state";
  }

  test_grid zone, head, start, prev, iter, tx, ty, qx, qy, balance, leakage, top_, thick, kx, ky,
      s, fix_h, fix_q;
  sor_workspace work;
  gw_mesh mesh;
  gw_layer layer;
};

// A confined strip of 21 cells of 100 m, T = 1e-3 m²/s, heads 10 and 5 m
// held at the ends, no storage (steady).
std::unique_ptr<aquifer> ConfinedStrip() {
  auto a = std::make_unique<aquifer>(1, 21, 100.0, 0.0, 1.0, 1e-3, 0.0, 7.0);
  a->fix_h[1][1] = 10.0;
  a->fix_h[1][21] = 5.0;
  return a;
}

TEST(gwflow_kernels, CellKernelsAgainstHandValues) {
  struct saturated_case {
    const char* name;
    double head, top, thickness, effective;
    bool strict;
    double expected;
  };
  const saturated_case cases[] = {
      {"2 m below the top of a 5 m layer", 8.0, 10.0, 5.0, 5.0, false, 3.0},
      {"0.005 m above the top is unconfined", 10.005, 10.0, 5.0, 5.0, false, 5.005},
      {"0.02 m above the top is confined", 10.02, 10.0, 5.0, 5.0, false, 5.0},
      {"exactly 0.01 m above counts as confined", 10.01, 10.0, 5.0, 5.0, false, 5.0},
      {"exactly 0.01 m above, strict: unconfined", 10.01, 10.0, 5.0, 5.0, true, 5.01},
      {"thaw depth 0.4 m limits the flowing part", 8.0, 10.0, 2.0, 0.4, false, -1.6},
  };
  for (const auto& t : cases)
    EXPECT_NEAR(SaturatedThickness(t.head, t.top, t.thickness, t.effective, t.strict), t.expected,
                1e-12)
        << t.name;

  // Columns: saturated thickness, conductivity, head and confined state of
  // the cell and of its neighbour, then whether each may conduct.
  struct side_case {
    const char* name;
    side_values v;
    double expected;
  };
  const side_case sides[] = {
      {"two confined cells: harmonic mean of 2 and 6",
       {2.0, 3.0, 1.0, 2.0, 12.0, 11.0, true, true, true, true}, 3.0},
      {"water tables, the cell higher: its 2 m times the harmonic K 4/3",
       {2.0, 3.0, 1.0, 2.0, 5.0, 4.0, false, false, true, true}, 8.0 / 3.0},
      {"water tables, the neighbour higher: its 3 m times 4/3",
       {2.0, 3.0, 1.0, 2.0, 4.0, 5.0, false, false, true, true}, 4.0},
      {"a confined cell above a water table passes its full 5 m",
       {5.0, 3.0, 1.0, 1.0, 12.0, 9.0, true, false, true, true}, 5.0},
      {"a water table below a confined neighbour takes the neighbour's 5 m",
       {3.0, 5.0, 1.0, 1.0, 9.0, 12.0, false, true, true, true}, 5.0},
      {"equal heads: harmonic mean of 2 and 6",
       {2.0, 3.0, 1.0, 2.0, 4.0, 4.0, false, false, true, true}, 3.0},
      {"dry cell below a wetter neighbour passes the neighbour's thickness",
       {-1.0, 4.0, 1.0, 1.0, 1.0, 2.0, false, false, true, true}, 4.0},
      {"dry cell below a wetter neighbour of K 2 takes its value 4 · 2",
       {-1.0, 4.0, 1.0, 2.0, 1.0, 2.0, false, false, true, true}, 8.0},
      {"dry cell with the higher head conducts nothing",
       {-1.0, 4.0, 1.0, 1.0, 3.0, 2.0, false, false, true, true}, 0.0},
      {"dry neighbour behind a zone barrier",
       {4.0, -1.0, 1.0, 1.0, 2.0, 1.0, false, false, true, false}, 0.0},
      {"dry cell that may not take (glacier)",
       {-1.0, 4.0, 1.0, 1.0, 1.0, 2.0, false, false, false, true}, 0.0},
      {"a wet glaciated cell above a water table conducts nothing",
       {4.0, 1.0, 1.0, 1.0, 2.0, 1.0, false, false, false, true}, 0.0},
      {"two dry cells", {-1.0, -2.0, 1.0, 1.0, 1.0, 2.0, false, false, true, true}, 0.0},
  };
  for (const auto& t : sides) EXPECT_NEAR(SideTransmissivity(t.v), t.expected, 1e-15) << t.name;

  // Leakage: clipped at 1 m; an upper head below the top of an unsaturated
  // lower layer drives nothing.
  EXPECT_DOUBLE_EQ(LeakageRate(0.0, 10.0, -5.0, 1e-6), 1e-6);
  EXPECT_DOUBLE_EQ(LeakageRate(10.0, 0.0, -5.0, 1e-6), -1e-6);
  EXPECT_DOUBLE_EQ(LeakageRate(-6.0, -8.0, -5.0, 1e-6), 0.0);
  EXPECT_DOUBLE_EQ(LeakageRate(-4.5, -8.0, -5.0, 1e-6), -0.5e-6);

  // Adaptive factor: 1 without history, grows with a change that keeps its
  // direction (capped at 2), 1 when the change reverses enough.
  EXPECT_EQ(AdaptiveRelaxation(5.0, 4.0, 4.0), 1.0);
  EXPECT_DOUBLE_EQ(AdaptiveRelaxation(4.5, 4.0, 3.0), 1.5);
  EXPECT_EQ(AdaptiveRelaxation(10.0, 4.0, 3.0), 2.0);
  EXPECT_EQ(AdaptiveRelaxation(2.0, 4.0, 3.0), 1.0);

  // Baseflow: a 0.01 m drop, coefficient 0.2, 3600 s.
  EXPECT_NEAR(BaseflowRate(10.0, 9.99, 0.2, 3600.0), 5.556e-7, 1e-10);
}

TEST(gwflow_kernels, SideTransmissivitiesOfZonesGlaciersAndFrost) {
  // A 2 x 3 unconfined field: top 10 m, thickness 5 m, heads 8 m (3 m
  // saturated), K 1e-4 m/s: every open side conducts 3e-4 m²/s.
  auto field = [] {
    auto a = std::make_unique<aquifer>(2, 3, 10.0, 10.0, 5.0, 1e-4, 0.1, 8.0);
    return a;
  };
  {
    auto a = field();
    a->zone[1][3] = 2;  // a second zone in the last column
    ComputeLayerTransmissivities(a->mesh, a->layer, 2, gw_frost{});
    EXPECT_NEAR(a->tx[1][2], 3e-4, 1e-15);  // different zones conduct...
    a->mesh.zone_barrier = true;            // ...unless the sides between them are closed
    ComputeLayerTransmissivities(a->mesh, a->layer, 2, gw_frost{});
    EXPECT_EQ(a->tx[1][2], 0.0);
    EXPECT_NEAR(a->tx[1][1], 3e-4, 1e-15);
    EXPECT_EQ(a->tx[1][3], 0.0);  // the last column has no east side
    EXPECT_EQ(a->ty[2][1], 0.0);  // the last row no south side
  }
  {
    // Glacier fraction 0.3 closes all four sides of its cell.
    auto a = field();
    test_grid glacier(2, 3, 0.0);
    glacier[1][2] = 0.3;
    a->mesh.glacier = glacier.get();
    ComputeLayerTransmissivities(a->mesh, a->layer, 2, gw_frost{});
    EXPECT_EQ(a->tx[1][1], 0.0);
    EXPECT_EQ(a->tx[1][2], 0.0);
    EXPECT_EQ(a->ty[1][2], 0.0);
    EXPECT_NEAR(a->ty[1][1], 3e-4, 1e-15);
  }
  {
    // Top layer, 2 m thick with the head at its top minus 1 m: a thaw depth
    // of 0.4 m leaves 0.4 - 1 < 0 (dry); a frozen thickness of 1.5 m leaves
    // 0.5 - 1 < 0 too, so use the head at the top: 0.4 m and 0.5 m flow.
    for (const bool frozen : {false, true}) {
      aquifer a(1, 2, 10.0, 10.0, 2.0, 1e-4, 0.1, 10.0);
      test_grid frost(1, 2, frozen ? 1.5 : -0.4);
      gw_frost f;
      (frozen ? f.frozen : f.thaw) = frost.get();
      ComputeLayerTransmissivities(a.mesh, a.layer, 1, f);
      EXPECT_NEAR(a.tx[1][1], (frozen ? 0.5 : 0.4) * 1e-4, 1e-15) << frozen;
      // Only the top layer freezes.
      ComputeLayerTransmissivities(a.mesh, a.layer, 2, f);
      EXPECT_NEAR(a.tx[1][1], 2.0 * 1e-4, 1e-15) << frozen;
    }
  }
}

TEST(gwflow_kernels, AThinNeighbourPassesWhatADryOneDoes) {
  // A wet cell with 3 m saturated (top 10 m, thickness 5 m, head 8 m, K
  // 1e-4 m/s) beside a neighbour holding 1 mm, nothing, or lying 0.5 m dry:
  // the water leaves through the wet cell's 3 m in each case, east and south,
  // whichever of the two is the wet one. (A harmonic mean of the two
  // transmissivities gave the 1 mm neighbour 2e-7 m²/s against 3e-4.)
  for (const double thin : {5.001, 5.0, 4.5}) {
    for (const bool wet_first : {true, false}) {
      aquifer east(1, 2, 10.0, 10.0, 5.0, 1e-4, 0.1, 8.0);
      aquifer south(2, 1, 10.0, 10.0, 5.0, 1e-4, 0.1, 8.0);
      (wet_first ? east.head[1][2] : east.head[1][1]) = thin;
      (wet_first ? south.head[2][1] : south.head[1][1]) = thin;
      ComputeLayerTransmissivities(east.mesh, east.layer, 1, gw_frost{});
      ComputeLayerTransmissivities(south.mesh, south.layer, 1, gw_frost{});
      EXPECT_NEAR(east.tx[1][1], 3e-4, 1e-15) << thin << " " << wet_first;
      EXPECT_NEAR(south.ty[1][1], 3e-4, 1e-15) << thin << " " << wet_first;
    }
  }
}

TEST(gwflow_kernels, SidesOutsideTheCatchmentColumnsAreClosed) {
  // A row whose catchment spans columns 2..4; the transmissivity grids come
  // with nodata outside. A side toward a column outside must read 0, not
  // nodata (a negative conductance of -9999 drags the edge cells' heads).
  aquifer a(1, 5, 10.0, 0.0, 1.0, 1e-3, 0.1, 5.0);
  const column_range range[2] = {{}, {2, 4}};
  a.mesh.ranges = range;
  for (int c = 0; c <= 5; ++c) a.tx[1][c] = a.ty[1][c] = kNodata;
  a.head[1][1] = a.head[1][5] = kNodata;
  a.head[1][3] = 6.0;
  a.SubStep(sor_settings{1.0, 1.0, 600.0}, 1e-12);
  EXPECT_EQ(a.tx[1][1], 0.0);
  EXPECT_EQ(a.tx[1][4], 0.0);
  // Three cells exchanging only among themselves: their water is kept.
  const double total = a.head[1][2] + a.head[1][3] + a.head[1][4];
  EXPECT_NEAR(total, 16.0, 1e-9);
  for (int c = 2; c <= 4; ++c) EXPECT_GT(a.head[1][c], 5.0 - 1e-9);
}

TEST(gwflow_kernels, CellWithoutStorageOrConductanceKeepsItsHead) {
  // Storage 0 and every side closed made 0/0, a NaN head spreading to every
  // later sub-step.
  sor_cell cell;
  cell.current = 3.25;
  cell.start = 3.0;
  cell.area = 100;
  cell.dt = 600;
  cell.source = 1e-6;
  EXPECT_EQ(SorCellHead(cell), 3.25);
  // One isolated cell in a grid keeps its head through a whole solve.
  aquifer a(3, 3, 10.0, 0.0, 1.0, 0.0, 0.0, 2.0);
  a.fix_q[2][2] = 1e-5;
  a.SubStep(sor_settings{1.0, 1.0, 600.0}, 1e-12);
  EXPECT_EQ(a.head[2][2], 2.0);
}

TEST(gwflow_kernels, SteadyConfinedStripIsLinearAndParabolicWithASource) {
  auto a = ConfinedStrip();
  const sor_settings settings{1.0, 1.8818, 3600.0};
  a->SubStep(settings, 1e-12);
  for (int c = 1; c <= 21; ++c) EXPECT_NEAR(a->head[1][c], 10.0 - 0.25 * (c - 1), 1e-9) << c;

  // h = linear + q·x(L − x)/(2T) with x from the first cell centre, L = 2000 m:
  // exact for the five-point stencil.
  auto b = ConfinedStrip();
  for (int c = 2; c <= 20; ++c) b->fix_q[1][c] = 1e-9;
  b->SubStep(settings, 1e-12);
  for (int c = 1; c <= 21; ++c) {
    const double x = 100.0 * (c - 1);
    EXPECT_NEAR(b->head[1][c], 10.0 - 0.25 * (c - 1) + 1e-9 * x * (2000.0 - x) / 2e-3, 1e-9) << c;
  }
  EXPECT_NEAR(b->head[1][11], 8.0, 1e-9);
}

TEST(gwflow_kernels, ConvergedHeadsDoNotDependOnTheRelaxation) {
  // A 2-D confined field with a sink and fixed edges.
  auto run = [](double omega) {
    aquifer a(12, 15, 50.0, 0.0, 1.0, 2e-3, 0.05, 20.0);
    for (int c = 1; c <= 15; ++c) a.fix_h[1][c] = 20.0;
    for (int r = 1; r <= 12; ++r) a.fix_h[r][15] = 18.0;
    a.fix_q[7][5] = -4e-6;
    for (int step = 0; step < 3; ++step) a.SubStep(sor_settings{0.7, omega, 1800.0}, 1e-12);
    std::vector<double> heads;
    for (int r = 1; r <= 12; ++r)
      for (int c = 1; c <= 15; ++c) heads.push_back(a.head[r][c]);
    return heads;
  };
  const auto reference = run(1.0);
  for (double omega : {1.5, 2.0 / (1.0 + std::sin(M_PI / 50.0)), 0.0}) {
    const auto heads = run(omega);
    for (std::size_t i = 0; i < heads.size(); ++i)
      ASSERT_NEAR(heads[i], reference[i], 1e-9) << "omega " << omega << " cell " << i;
  }
}

TEST(gwflow_kernels, WithoutWeightOnCurrentHeadsASecondSweepChangesNothing) {
  aquifer a(6, 7, 20.0, 0.0, 1.0, 1e-3, 0.1, 5.0);
  for (int c = 1; c <= 7; ++c) a.head[3][c] = 5.0 + 0.1 * c;
  a.BeginSubStep();
  ComputeLayerTransmissivities(a.mesh, a.layer, 2, gw_frost{});
  const sor_settings settings{0.0, 1.0, 600.0};
  EXPECT_GT(SorSweep(a.mesh, a.layer, a.s.get(), nullptr, settings, a.work).max_change, 0.0);
  EXPECT_EQ(SorSweep(a.mesh, a.layer, a.s.get(), nullptr, settings, a.work).max_change, 0.0);
  // maxiter 1: exactly one sweep, whatever the error.
  EXPECT_EQ(a.SubStep(sor_settings{1.0, 1.0, 600.0}, 1e-15, 1).sweeps, 1);
}

TEST(gwflow_kernels, DupuitUnconfinedFlowWithRecharge) {
  // 1000 m between heads 10 and 8 m over a bottom at 0, K 10 m/d; the head
  // half-way. Dupuit: h² = h1² − (h1² − h2²)x/L + R/K·x(L − x). A side
  // conducting through the upstream cell's saturated thickness is first-order
  // in the cell size (about 0.2 % off with 50 m cells): halving the cells
  // halves the error, so 2·h(25 m) − h(50 m) meets Dupuit.
  auto run = [](int cells, double recharge_m_per_day) {
    aquifer a(1, cells, 1000.0 / (cells - 1), 20.0, 20.0, 10.0 / 86400.0, 0.0, 9.0);
    a.fix_h[1][1] = 10.0;
    a.fix_h[1][cells] = 8.0;
    for (int c = 2; c < cells; ++c) a.fix_q[1][c] = recharge_m_per_day / 86400.0;
    a.SolveSteady(sor_settings{1.0, 1.5, 86400.0});
    return a.head[1][(cells + 1) / 2];
  };
  for (const auto& [recharge, dupuit] : {std::pair{0.001, 10.3441}, std::pair{0.0, 9.05539}}) {
    const double coarse = run(21, recharge);
    const double fine = run(41, recharge);
    EXPECT_NEAR(2.0 * fine - coarse, dupuit, 1e-4 * dupuit) << recharge;
  }
}

// Theis set-up: 81 × 81 cells of 10 m, T 1e-3 m²/s, S 0.1, closed edges, the
// centre cell pumping 1e-3 m³/s, fully implicit, 600 s sub-steps. Gauss-Seidel
// sweeps (ω = 1): the change bound then also bounds the equation's residual.
std::unique_ptr<aquifer> TheisField() {
  auto a = std::make_unique<aquifer>(81, 81, 10.0, -100.0, 1.0, 1e-3, 0.1, 0.0);
  a->fix_q[41][41] = -1e-5;
  return a;
}

TEST(gwflow_kernels, TheisDrawdownAfterOneDayAndClosureOfEverySubStep) {
  auto a = TheisField();
  const sor_settings settings{1.0, 1.0, 600.0};
  const double pumped = -1e-3 * 600.0;
  for (int step = 0; step < 144; ++step) {
    a->SubStep(settings, 1e-12);
    ComputeLayerFluxes(a->mesh, a->layer);
    ComputeLayerBalance(a->mesh, a->layer, a->s.get(), nullptr, false, 600.0);
    double stored = 0, booked = 0;
    for (int r = 1; r <= 81; ++r)
      for (int c = 1; c <= 81; ++c) {
        stored += 0.1 * 100.0 * (a->head[r][c] - a->start[r][c]);
        booked += a->balance[r][c] * 100.0 / 1000.0;
      }
    ASSERT_NEAR(stored, pumped, 1e-9 * 0.6) << "sub-step " << step;
    ASSERT_NEAR(booked, pumped, 1e-9 * 0.6) << "sub-step " << step;
  }
  // W(u) = E1(u), u = r²S/(4Tt): s = Q/(4πT)·E1(u).
  const struct {
    int offset;
    double drawdown;
  } points[] = {{3, 0.08058}, {5, 0.02846}, {7, 0.00900}};
  for (const auto& p : points)
    EXPECT_NEAR(-a->head[41][41 + p.offset], p.drawdown, 0.05 * p.drawdown) << p.offset * 10 << " m";
}

TEST(gwflow_kernels, UnconvergedSweepsAreIdenticalOnOneAndEightThreads) {
  // Large enough for the row loops to use a team; stopped after five sweeps.
  auto run = [](int threads, double omega) {
    const int before = omp_get_max_threads();
    omp_set_num_threads(threads);
    aquifer a(300, 300, 10.0, 0.0, 1.0, 1e-3, 0.1, 5.0);
    a.fix_q[150][150] = -1e-4;
    a.fix_q[40][260] = 2e-5;
    sweep_result last;
    for (int step = 0; step < 2; ++step) last = a.SubStep(sor_settings{1.0, omega, 600.0}, 0.0, 5).last;
    omp_set_num_threads(before);
    std::vector<double> heads;
    for (int r = 1; r <= 300; ++r) heads.insert(heads.end(), a.head[r] + 1, a.head[r] + 301);
    heads.push_back(last.relax_sum);
    heads.push_back(last.max_change);
    return heads;
  };
  for (double omega : {1.7, 0.0}) {
    const auto one = run(1, omega);
    const auto eight = run(8, omega);
    ASSERT_EQ(one.size(), eight.size());
    for (std::size_t i = 0; i < one.size(); ++i)
      ASSERT_EQ(one[i], eight[i]) << "omega " << omega << " value " << i;
  }
}

}  // namespace
}  // namespace tavro
