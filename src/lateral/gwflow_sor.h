// Groundwater flow kernels: the cell and layer computations of the
// multi-layer aquifer model (gwflowclass), apart from its grids and control
// file, so that each can be run and tested on small plain grids.
//
// One layer is solved per call by an implicit, time-weighted
// finite-difference scheme (the θ-scheme, weight alpha on the current heads)
// with successive over-relaxation. Side transmissivities are harmonic means of
// the two cells' saturated thickness times conductivity; a dry side conducts
// only from the wet cell when its head is the higher one.
//
// Units: heads, tops, thicknesses and cell widths m; conductivities m/s;
// transmissivities m²/s; leakage, imposed inflow and specific discharge m/s;
// leakance 1/s; storage coefficients dimensionless; time s; balance mm.
//
// Grids are 1-based [row][column] (core/memhandl.h): a grid spans columns
// 0..ncols and, for the heads, transmissivities and fluxes, every row of the
// model grid. No kernel reads outside the model grid.
//
// Sweep order: red-black. A sweep updates first the cells with (row + column)
// even, then the others; every cell of one colour reads only neighbours of the
// other colour, so the rows of one colour can be shared among threads in any
// way and the heads after a sweep are the same for every thread count, also
// when the sweeps stop before convergence.
#pragma once

#include <vector>

#include "core/memhandl.h"
#include "core/modelobj.h"
#include "core/rowloop.h"

namespace tavro {

// The cells and measures every layer shares.
struct gw_mesh {
  int nrows = 0;
  int ncols = 0;
  int first_row = 1;  // own rows
  int last_row = 0;
  const column_range* ranges = nullptr;  // catchment columns per row; null: 1..ncols
  grid zone = nullptr;                   // zone grid: nodata marks a cell outside
  double nodata = -9999;
  double cellsize = 0;
  grid dx = nullptr;  // "CellSizeX" / "CellSizeY"; null: cellsize
  grid dy = nullptr;
  grid glacier = nullptr;     // glacier fraction, clipped to 0..1 on use; null: none
  bool zone_barrier = false;  // sides between different zone values are closed

  int RowFirst(int r) const { return ranges ? ranges[r].first : 1; }
  int RowLast(int r) const { return ranges ? ranges[r].last : ncols; }
  double Dx(int r, int c) const { return dx ? dx[r][c] : cellsize; }
  double Dy(int r, int c) const { return dy ? dy[r][c] : cellsize; }
  double Glacier(int r, int c) const;
  // A cell of the catchment column ranges whose zone value is not nodata.
  bool IsCell(int r, int c) const;
};

// The grids of one layer k.
struct gw_layer {
  grid head = nullptr;        // H: current heads
  grid start = nullptr;       // S0: heads at the start of the sub-step
  grid prev_start = nullptr;  // P0: S0 of the previous sub-step
  grid iterate = nullptr;     // I: heads before the last sweep (adaptive ω)
  grid tx = nullptr;          // side to column c+1
  grid ty = nullptr;          // side to row r+1
  grid qx = nullptr;
  grid qy = nullptr;
  grid balance = nullptr;
  grid leakage = nullptr;  // interface k/k+1, positive upward; 0 in the last layer
  grid top = nullptr;      // "aquifer_upper_limit"
  grid thickness = nullptr;
  grid kx = nullptr;
  grid ky = nullptr;
  grid storage = nullptr;    // storage coefficient
  grid fix_h = nullptr;      // nodata: no fixed head
  grid fix_q = nullptr;      // nodata: no imposed inflow
  grid kolmation = nullptr;  // leakance of interface k/k+1; null in the last layer
};

// Frost reduction of the top layer's thickness (layer 1 only): with a frozen
// grid the frozen thickness below the water table is removed; else with a
// thaw grid (negative below the surface) the thawed depth limits it.
struct gw_frost {
  grid thaw = nullptr;
  grid frozen = nullptr;
};

// ---------------------------------------------------------------------------
// Cell kernels.

// Confined cell: head at least 0.01 m above the top (more than 0.01 m when
// strict).
bool IsConfined(double head, double top, bool strict);

// Saturated thickness of a cell: the full thickness when confined, else
// head − top + effective thickness (negative for a dry cell).
double SaturatedThickness(double head, double top, double thickness, double effective,
                          bool strict);

// One side's transmissivity (m²/s) from the two cells' saturated thickness
// (m, <= 0 when dry), conductivity (m/s), head and confined state. 0 when
// either cell may not conduct (*_may_take: conductivity above 0, no glacier;
// other_may_take also: the neighbour is a cell and no zone barrier lies
// between). Two wet cells with a water table in either and unequal heads:
// the harmonic mean of the conductivities times the saturated thickness of
// the cell with the higher head. Otherwise (both confined, equal heads, or a
// dry cell) the harmonic mean of thickness · conductivity, where a dry cell
// takes the wet neighbour's value when the wet cell's head is the higher one;
// with equal conductivities the two rules meet as the lower cell runs dry.
struct side_values {
  double own_thickness = 0;
  double other_thickness = 0;
  double own_k = 0;
  double other_k = 0;
  double own_head = 0;
  double other_head = 0;
  bool own_confined = false;
  bool other_confined = false;
  bool own_may_take = false;
  bool other_may_take = false;
};
double SideTransmissivity(side_values v);

// The θ-scheme for one cell with its neighbours held:
//   s·A·(h − S0)/dt = Σ C_n·[α·(h_n − h) + (1 − α)·(S0_n − S0)] + A·source,
// with h_n already time-weighted: weighted_sum = Σ C_n·((1 − α)·S0_n + α·H_n).
// A cell without storage and without any conductance keeps current (the
// equation leaves its head undetermined).
struct sor_cell {
  double current = 0;       // H before the update
  double start = 0;         // S0
  double area = 0;          // m²
  double storage = 0;       // s
  double dt = 0;            // s
  double alpha = 1;         // weight of the current heads
  double conductance = 0;   // Σ C_n, m²/s
  double weighted_sum = 0;  // Σ C_n·h_n
  double source = 0;        // leakage and imposed inflow, m/s
};
double SorCellHead(const sor_cell& c);

// Adaptive relaxation factor from the last two changes of a cell: 1 when the
// head did not change in the last sweep (iterate equals current), else
// 1 + (new − current)/(current − iterate), 1 when that is not above 0 and at
// most 2.
double AdaptiveRelaxation(double new_head, double current, double iterate);

// Leakage through interface k/k+1 in m/s, positive upward: the driving head
// difference (clipped to ±1 m) times the leakance. upper: H_k, lower:
// H_(k+1), lower_top: top of layer k+1. When the lower head lies below its
// own top and not above the upper head, the lower layer is unsaturated at the
// interface: only an upper head below the interface drives, by
// top − upper.
double LeakageRate(double upper, double lower, double lower_top, double leakance);

// Storage release of the top layer (m/s, positive when its head fell).
inline double BaseflowRate(double start_head, double head, double storage, double dt) {
  return (start_head - head) * storage / dt;
}

// ---------------------------------------------------------------------------
// Layer passes over the own rows (row loops of core/rowloop.h).

// Side transmissivities Tx, Ty of layer k (1-based; frost applies to k = 1).
// Cells that are not cells or are fully glaciated, and every column outside
// the catchment ranges, get 0.
void ComputeLayerTransmissivities(const gw_mesh& mesh, const gw_layer& layer, int k,
                                  const gw_frost& frost);

// Leakage of interface k/k+1 from the heads of the two layers.
void ComputeLayerLeakage(const gw_mesh& mesh, const gw_layer& upper, const gw_layer& lower);

struct sor_settings {
  double alpha = 1;
  double omega = 1;  // fixed factor; adaptive when <= 0
  double dt = 0;     // s
};

struct sweep_result {
  double max_change = 0;  // largest weighted change (confined cells / 5)
  double relax_sum = 0;   // adaptive factors applied, summed in row order
  long relax_count = 0;
};

// Per-row partial results of a sweep, made once per grid (no allocation per
// sweep).
struct sor_workspace {
  explicit sor_workspace(int nrows)
      : row_change(static_cast<std::size_t>(nrows) + 1),
        row_relax(static_cast<std::size_t>(nrows) + 1),
        row_count(static_cast<std::size_t>(nrows) + 1) {}
  std::vector<double> row_change;
  std::vector<double> row_relax;
  std::vector<long> row_count;
};

// One red-black sweep of the layer. layer.storage is the confined
// coefficient; unconfined cells (start head below the top) take
// unconfined_storage (the top layer's). leakage_above: the leakage grid of
// the interface above (null for the top layer).
sweep_result SorSweep(const gw_mesh& mesh, const gw_layer& layer, grid unconfined_storage,
                      grid leakage_above, const sor_settings& settings, sor_workspace& work);

// Sweeps until the change is at most max_error or max_iter sweeps were made
// (at least one). After each sweep it looks for an end signal; when one came,
// the solve gives up its step (step_abandoned).
struct sor_solution {
  int sweeps = 0;
  sweep_result last;
};
sor_solution SolveLayer(const gw_mesh& mesh, const gw_layer& layer, grid unconfined_storage,
                        grid leakage_above, const sor_settings& settings, double max_error,
                        int max_iter, sor_workspace& work);

// Cells whose head turned back beyond threshold: the change of the previous
// sub-step (S0 − P0) and of this one (H − S0) of opposite sign, both beyond
// threshold. Glaciated cells count.
struct oscillation_count {
  long count = 0;
  double sum = 0;  // of |H − S0| over the oscillating cells
  double max = 0;
};
oscillation_count CountOscillations(const gw_mesh& mesh, const gw_layer& layer, double threshold);

// Specific discharges qx, qy (m/s) from the current heads and the cell's own
// conductivity; nodata toward a neighbour outside the cells.
void ComputeLayerFluxes(const gw_mesh& mesh, const gw_layer& layer);

// The water a cell holds at the sub-step start and what it exchanges over it
// (m³, positive into the cell), with the heads after the sweeps.
struct cell_exchange {
  double stored = 0;  // V0: top-layer coefficient × area × saturated thickness at S0
  double north = 0, east = 0, south = 0, west = 0;
  bool has_north = false, has_east = false, has_south = false, has_west = false;
  double above = 0, below = 0;  // leakage volumes from the layers above and below
  double Total() const { return stored + north + east + south + west + above + below; }
};
cell_exchange CellExchange(const gw_mesh& mesh, const gw_layer& layer, grid top_storage,
                           grid leakage_above, bool has_below, int r, int c, double dt);

// Balance of one cell (mm): storage change with the layer's own coefficient
// minus the net exchange.
inline double CellBalanceMm(const cell_exchange& e, double head, double start, double storage,
                            double area) {
  return ((head - start) * storage - (e.Total() - e.stored) / area) * 1000.0;
}

// Water balance of the layer's cells (mm), "gw_balance": imposed inflow, fixed
// heads and the solver's remaining error show in it. Fully glaciated cells get
// 0, cells outside keep their value. on_cell(r, c, exchange) is called for
// every balanced cell after its balance, from the thread of its row (the
// tracer mixing reuses the exchange volumes).
template <typename OnCell>
void ComputeLayerBalance(const gw_mesh& mesh, const gw_layer& layer, grid top_storage,
                         grid leakage_above, bool has_below, double dt, OnCell&& on_cell) {
  ForEachRow(mesh.first_row, mesh.last_row, mesh.ncols, [&](int r) {
    for (int c = mesh.RowFirst(r); c <= mesh.RowLast(r); ++c) {
      if (!mesh.IsCell(r, c)) continue;
      if (mesh.Glacier(r, c) >= 1) {
        layer.balance[r][c] = 0;
        continue;
      }
      const cell_exchange e = CellExchange(mesh, layer, top_storage, leakage_above, has_below, r, c, dt);
      layer.balance[r][c] = CellBalanceMm(e, layer.head[r][c], layer.start[r][c],
                                          layer.storage[r][c], mesh.Dx(r, c) * mesh.Dy(r, c));
      on_cell(r, c, e);
    }
  });
}
inline void ComputeLayerBalance(const gw_mesh& mesh, const gw_layer& layer, grid top_storage,
                                grid leakage_above, bool has_below, double dt) {
  ComputeLayerBalance(mesh, layer, top_storage, leakage_above, has_below, dt,
                      [](int, int, const cell_exchange&) {});
}

}  // namespace tavro
