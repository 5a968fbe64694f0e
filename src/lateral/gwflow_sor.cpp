// Groundwater flow kernels (see gwflow_sor.h): transmissivities, leakage,
// red-black SOR sweeps, oscillation count, fluxes and exchange volumes.
#include "lateral/gwflow_sor.h"

#include <algorithm>
#include <cmath>

#include "core/ctrlc.h"

namespace tavro {

// Without a glacier grid every cell counts as ice-free. The clamp keeps the share within 0 to 1,
// and callers use it at two thresholds: at 1 a cell drops out of the computation, while any share
// above 0 already closes its sides in ComputeLayerTransmissivities.
double gw_mesh::Glacier(int r, int c) const {
  if (!glacier) return 0.0;
  return std::clamp(glacier[r][c], 0.0, 1.0);
}

// The range tests run before the zone grid is read, so callers may pass a neighbour one step off
// the grid. Row r is tested first because RowFirst and RowLast are asked for that row.
bool gw_mesh::IsCell(int r, int c) const {
  if (r < 1 || r > nrows || c < RowFirst(r) || c > RowLast(r)) return false;
  return zone[r][c] != nodata;
}

// The two forms differ only for a head exactly 0.01 m above the top. A head between the top and
// that margin still counts as unconfined.
bool IsConfined(double head, double top, bool strict) {
  return strict ? head > top + 0.01 : head >= top + 0.01;
}

// A confined cell returns its full thickness, whatever effective says. Otherwise, with top 10,
// effective 5 and head 7, the result is 2. A head of 4 gives -1, which is not cut off here:
// SideTransmissivity treats values of zero or less as dry.
double SaturatedThickness(double head, double top, double thickness, double effective,
                          bool strict) {
  return IsConfined(head, top, strict) ? thickness : head - top + effective;
}

namespace {

double HarmonicMean(double a, double b) { return a + b > 0 ? 2.0 * a * b / (a + b) : 0.0; }

}  // namespace

double SideTransmissivity(side_values v) {
  if (!v.own_may_take || !v.other_may_take) return 0.0;
  double own = v.own_thickness * v.own_k;
  double other = v.other_thickness * v.other_k;
  // Two wet cells, a water table in either, unequal heads: the water flows
  // through the saturated thickness of the cell it leaves. The harmonic mean
  // of the two transmissivities instead lets a neighbour holding a millimetre
  // all but close a side that a dry neighbour (below) leaves open.
  if (own > 0 && other > 0 && !(v.own_confined && v.other_confined) &&
      v.own_head != v.other_head) {
    // Example: own head 12 with 2 m of water, other head 11 with 0.001 m, both conductivities
    // 1e-4. This gives 2e-4, where the harmonic mean of the two transmissivities would give about
    // 2e-7.
    const double upstream = v.own_head > v.other_head ? v.own_thickness : v.other_thickness;
    return HarmonicMean(v.own_k, v.other_k) * upstream;
  }
  // A dry cell conducts with its wet neighbour's value when the neighbour's
  // head is the higher one.
  if (own <= 0) own = (other > 0 && v.other_head > v.own_head) ? other : 0.0;
  // The order is safe for a dry own cell: if it has just borrowed the neighbour's value, other is
  // positive and this line is skipped. Two dry cells both end at 0. A dry cell with the higher
  // head also gives 0, so water can enter a dry cell but not leave it.
  if (other <= 0) other = (own > 0 && v.own_head > v.other_head) ? own : 0.0;
  return HarmonicMean(own, other);
}

// Solves one cell's water balance for its new head, with the neighbours' heads held. Example with
// alpha 1, capacity 2, conductance 2, start head 10, no source and neighbours at 12: (2 * 10 + 2 *
// 12) / 4 = 11.
double SorCellHead(const sor_cell& c) {
  const double capacity = c.storage * c.area / c.dt;
  const double denominator = c.alpha * c.conductance + capacity;
  // No storage and no conductance (or no weight on the current heads without
  // storage): the equation does not fix the head, so it stays.
  if (!(denominator > 0)) return c.current;
  // The last term is the cell's own share of the flow at the start heads. It matches the (1 -
  // alpha) part that SorSweep puts into weighted_sum for the neighbours, so both must use the same
  // alpha.
  const double numerator = capacity * c.start + c.area * c.source + c.weighted_sum -
                           (1.0 - c.alpha) * c.start * c.conductance;
  return numerator / denominator;
}

// Derives the factor from the ratio of this change to the previous one. With iterate 10 and
// current 11, a new head of 11.5 gives 1.5, and 13 gives 3, cut to 2. A new head of 9.5 gives
// -0.5, which is replaced by 1, plain iteration. Equal heads return early to avoid dividing by
// zero.
double AdaptiveRelaxation(double new_head, double current, double iterate) {
  if (iterate == current) return 1.0;
  double omega = 1.0 + (new_head - current) / (current - iterate);
  if (omega <= 0) omega = 1.0;
  if (omega > 2) omega = 2.0;
  return omega;
}

double LeakageRate(double upper, double lower, double lower_top, double leakance) {
  double drive;
  // The lower aquifer is not full here, so water drips down and its own head no longer matters.
  // With upper 12, lower 8 and lower_top 11.5 the drive is -0.5. With upper 11 it is 0, since the
  // upper head does not reach the lower top.
  if (upper >= lower && lower_top > lower) {
    const double d = lower_top - upper;
    drive = d > 0 ? 0.0 : std::clamp(d, -1.0, 1.0);
  } else {
    // With the heads in contact, their difference drives the flow, positive upward and limited to
    // 1 m either way: upper 12 and lower 15 give 1, not 3.
    drive = std::clamp(lower - upper, -1.0, 1.0);
  }
  return drive * leakance;
}

namespace {

bool InRange(const gw_mesh& m, int r, int c) { return c >= m.RowFirst(r) && c <= m.RowLast(r); }

// Thickness left to flow in the top layer after frost (see gw_frost).
double FrostThickness(const gw_frost& frost, double nodata, int r, int c, double b) {
  // A frozen grid takes precedence over a thaw grid. With b = 5, a frozen value of 2 leaves 3 m.
  // Thaw values are negative depths, so -1.5 leaves 1.5 m. Cells without data keep b.
  if (frost.frozen) {
    const double f = frost.frozen[r][c];
    return f > nodata ? std::max(0.0, b - f) : b;
  }
  if (frost.thaw) {
    const double d = frost.thaw[r][c];
    return d > nodata ? std::min(b, -d) : b;
  }
  return b;
}

bool Barrier(const gw_mesh& m, int r, int c, int rn, int cn) {
  return m.zone_barrier && m.zone[r][c] != m.zone[rn][cn];
}

}  // namespace

void ComputeLayerTransmissivities(const gw_mesh& m, const gw_layer& l, int k,
                                  const gw_frost& frost) {
  const gw_frost none;
  // Frost acts on layer 1 only; deeper layers get the empty setting.
  const gw_frost& f = k == 1 ? frost : none;
  ForEachRow(m.first_row, m.last_row, m.ncols, [&](int r) {
    // Runs over all columns, not just the row's range, so that cells outside it hold zero.
    // SorSweep reads the sides of its west and north neighbours and relies on that zero to leave
    // them out.
    for (int c = 1; c <= m.ncols; ++c) {
      l.tx[r][c] = 0;
      l.ty[r][c] = 0;
      if (!InRange(m, r, c) || !m.IsCell(r, c)) continue;
      const double g = m.Glacier(r, c);
      if (g >= 1) continue;
      const double h = l.head[r][c];
      const double own_thick = FrostThickness(f, m.nodata, r, c, l.thickness[r][c]);
      // East side.
      {
        // Each side is stored once, in its western cell; the eastern cell reads it from column c -
        // 1. The south sides work the same way by row.
        side_values v;
        v.own_thickness = SaturatedThickness(h, l.top[r][c], l.thickness[r][c], own_thick, true);
        v.own_confined = IsConfined(h, l.top[r][c], true);
        v.own_k = l.kx[r][c];
        v.own_head = h;
        v.own_may_take = l.kx[r][c] > 0 && g == 0;
        if (c < m.ncols && m.IsCell(r, c + 1) && !Barrier(m, r, c, r, c + 1)) {
          const double gn = m.Glacier(r, c + 1);
          const double hn = l.head[r][c + 1];
          v.other_head = hn;
          if (gn == 0) {
            const double b = l.thickness[r][c + 1];
            v.other_thickness = SaturatedThickness(hn, l.top[r][c + 1], b,
                                                   FrostThickness(f, m.nodata, r, c + 1, b), false);
            v.other_confined = IsConfined(hn, l.top[r][c + 1], false);
            v.other_k = l.kx[r][c + 1];
            v.other_may_take = l.kx[r][c + 1] > 0;
          }
        }
        l.tx[r][c] = SideTransmissivity(v);
      }
      // South side.
      {
        side_values v;
        v.own_thickness = SaturatedThickness(h, l.top[r][c], l.thickness[r][c], own_thick, false);
        v.own_confined = IsConfined(h, l.top[r][c], false);
        v.own_k = l.ky[r][c];
        v.own_head = h;
        v.own_may_take = l.ky[r][c] > 0 && g == 0;
        if (r < m.nrows && m.IsCell(r + 1, c) && !Barrier(m, r, c, r + 1, c)) {
          const double gn = m.Glacier(r + 1, c);
          const double hn = l.head[r + 1][c];
          v.other_head = hn;
          if (gn == 0) {
            const double b = l.thickness[r + 1][c];
            v.other_thickness = SaturatedThickness(hn, l.top[r + 1][c], b,
                                                   FrostThickness(f, m.nodata, r + 1, c, b), false);
            v.other_confined = IsConfined(hn, l.top[r + 1][c], false);
            v.other_k = l.ky[r + 1][c];
            v.other_may_take = l.ky[r + 1][c] > 0;
          }
        }
        l.ty[r][c] = SideTransmissivity(v);
      }
    }
  });
}

// The rate is kept in the upper layer's grid. That layer gains it and the lower one loses it, when
// the same grid is passed to SorSweep as leakage_above. The sweeps do not update it, so it stays
// fixed while a layer is solved.
void ComputeLayerLeakage(const gw_mesh& m, const gw_layer& upper, const gw_layer& lower) {
  ForEachRow(m.first_row, m.last_row, m.ncols, [&](int r) {
    for (int c = m.RowFirst(r); c <= m.RowLast(r); ++c) {
      if (!m.IsCell(r, c) || m.Glacier(r, c) >= 1) {
        upper.leakage[r][c] = 0;
        continue;
      }
      upper.leakage[r][c] = LeakageRate(upper.head[r][c], lower.head[r][c], lower.top[r][c],
                                        upper.kolmation[r][c]);
    }
  });
}

sweep_result SorSweep(const gw_mesh& m, const gw_layer& l, grid unconfined_storage,
                      grid leakage_above, const sor_settings& s, sor_workspace& work) {
  const bool adaptive = s.omega <= 0;
  const double alpha = s.alpha;
  // A cell's four neighbours all have the other colour, so the cells of one colour do not read
  // each other's new heads and the rows can run in any order. The second colour continues the row
  // partials that the first one stored.
  for (int colour = 0; colour < 2; ++colour) {
    ForEachRow(m.first_row, m.last_row, m.ncols / 2 + 1, [&](int r) {
      double row_change = colour == 0 ? 0.0 : work.row_change[static_cast<std::size_t>(r)];
      double row_relax = colour == 0 ? 0.0 : work.row_relax[static_cast<std::size_t>(r)];
      long row_count = colour == 0 ? 0 : work.row_count[static_cast<std::size_t>(r)];
      int c = m.RowFirst(r);
      // In row 3 starting at column 1 the sum is even, so colour 0 begins at column 1 and colour 1
      // at column 2.
      if (((r + c) & 1) != colour) ++c;
      for (; c <= m.RowLast(r); c += 2) {
        if (m.zone[r][c] == m.nodata || m.Glacier(r, c) >= 1) continue;
        const double fixed = l.fix_h[r][c];
        if (fixed != m.nodata) {
          // The start head is set too because neighbours read it when alpha is below 1, and the
          // previous start so that CountOscillations sees no movement here. Fixed cells add
          // nothing to the change.
          l.head[r][c] = l.start[r][c] = l.prev_start[r][c] = fixed;
          continue;
        }
        const double h = l.head[r][c];
        const double s0 = l.start[r][c];
        const double dx = m.Dx(r, c);
        const double dy = m.Dy(r, c);
        sor_cell cell;
        cell.current = h;
        cell.start = s0;
        cell.area = dx * dy;
        cell.dt = s.dt;
        cell.alpha = alpha;
        // Neighbours outside the grid, and sides without transmissivity,
        // take no part.
        auto add = [&](double conductance, int rn, int cn) {
          if (conductance == 0) return;
          cell.conductance += conductance;
          cell.weighted_sum +=
              conductance * ((1.0 - alpha) * l.start[rn][cn] + alpha * l.head[rn][cn]);
        };
        // Conductance is transmissivity times side width over the distance between centres: with
        // dx 100, dy 50 and 1e-3 m²/s this gives 2e-3. East and west sides use the inverse ratio.
        if (r > 1) add(dx / dy * l.ty[r - 1][c], r - 1, c);
        if (c < m.ncols) add(dy / dx * l.tx[r][c], r, c + 1);
        if (r < m.nrows) add(dx / dy * l.ty[r][c], r + 1, c);
        if (c > 1) add(dy / dx * l.tx[r][c - 1], r, c - 1);
        // Decided from the start head, which the sweeps leave alone in such a cell, so the storage
        // coefficient cannot flip between sweeps.
        const bool confined = s0 >= l.top[r][c];
        cell.storage = confined ? l.storage[r][c] : unconfined_storage[r][c];
        const double q = l.fix_q[r][c];
        // Rates per unit area. Leakage is positive upward, so the flow through the layer's base is
        // a gain and the flow through its top a loss.
        cell.source = (q != m.nodata ? q : 0.0) + (l.leakage ? l.leakage[r][c] : 0.0) -
                      (leakage_above ? leakage_above[r][c] : 0.0);
        const double h_new = SorCellHead(cell);
        double change = std::fabs(h_new - h);
        // Confined cells are held to a limit five times looser: a change of 0.05 m counts as 0.01
        // m. The change is taken before relaxation.
        if (confined) change /= 5.0;
        row_change = std::max(row_change, change);
        double omega = s.omega;
        if (adaptive) {
          omega = AdaptiveRelaxation(h_new, h, l.iterate[r][c]);
          row_relax += omega;
          ++row_count;
          // Must follow the call above, which needs the head of one sweep earlier.
          l.iterate[r][c] = h;
        }
        l.head[r][c] = h + omega * (h_new - h);
      }
      work.row_change[static_cast<std::size_t>(r)] = row_change;
      work.row_relax[static_cast<std::size_t>(r)] = row_relax;
      work.row_count[static_cast<std::size_t>(r)] = row_count;
    });
  }
  // Row partials in row order: the same sums for every thread count.
  sweep_result result;
  for (int r = m.first_row; r <= m.last_row; ++r) {
    const auto i = static_cast<std::size_t>(r);
    result.max_change = std::max(result.max_change, work.row_change[i]);
    result.relax_sum += work.row_relax[i];
    result.relax_count += work.row_count[i];
  }
  return result;
}

// Sweeps at least once, even if max_iter is zero or less. Reaching max_iter is not reported as an
// error; the caller sees it by comparing last.max_change with max_error.
sor_solution SolveLayer(const gw_mesh& m, const gw_layer& l, grid unconfined_storage,
                        grid leakage_above, const sor_settings& s, double max_error,
                        int max_iter, sor_workspace& work) {
  sor_solution solution;
  do {
    ++solution.sweeps;
    solution.last = SorSweep(m, l, unconfined_storage, leakage_above, s, work);
    // The exception leaves the heads as the last sweep made them.
    if (TerminationRequested()) throw step_abandoned{};
  } while (solution.sweeps < max_iter && solution.last.max_change > max_error);
  return solution;
}

oscillation_count CountOscillations(const gw_mesh& m, const gw_layer& l, double threshold) {
  oscillation_count result;
  for (int r = m.first_row; r <= m.last_row; ++r) {
    for (int c = m.RowFirst(r); c <= m.RowLast(r); ++c) {
      if (!m.IsCell(r, c)) continue;
      const double previous = l.start[r][c] - l.prev_start[r][c];
      const double current = l.head[r][c] - l.start[r][c];
      if ((previous > threshold && current < -threshold) ||
          (previous < -threshold && current > threshold)) {
        ++result.count;
        result.sum += std::fabs(current);
        result.max = std::max(result.max, std::fabs(current));
      }
    }
  }
  return result;
}

// Gives discharge per unit area, positive towards east and south, from the cell's own conductivity
// rather than the side transmissivity. A side facing a cell outside the model area gets nodata,
// while the grid edge gets 0.
void ComputeLayerFluxes(const gw_mesh& m, const gw_layer& l) {
  ForEachRow(m.first_row, m.last_row, m.ncols, [&](int r) {
    for (int c = m.RowFirst(r); c <= m.RowLast(r); ++c) {
      if (!m.IsCell(r, c) || m.Glacier(r, c) >= 1) {
        l.qx[r][c] = 0;
        l.qy[r][c] = 0;
        continue;
      }
      const double h = l.head[r][c];
      if (c == m.ncols)
        l.qx[r][c] = 0;
      else if (!m.IsCell(r, c + 1))
        l.qx[r][c] = m.nodata;
      else
        l.qx[r][c] = m.Glacier(r, c + 1) < 1 ? (h - l.head[r][c + 1]) * l.kx[r][c] / m.Dx(r, c)
                                             : 0.0;
      if (r == m.nrows)
        l.qy[r][c] = 0;
      else if (!m.IsCell(r + 1, c))
        l.qy[r][c] = m.nodata;
      else
        l.qy[r][c] = m.Glacier(r + 1, c) < 1 ? (h - l.head[r + 1][c]) * l.ky[r][c] / m.Dy(r, c)
                                             : 0.0;
    }
  });
}

// Turns the solved heads into volumes for one sub-step, positive into the cell. ComputeLayerFluxes
// must have run before, because its nodata marks decide which sides are present.
cell_exchange CellExchange(const gw_mesh& m, const gw_layer& l, grid top_storage,
                           grid leakage_above, bool has_below, int r, int c, double dt) {
  cell_exchange e;
  const double dx = m.Dx(r, c);
  const double dy = m.Dy(r, c);
  const double area = dx * dy;
  const double s0 = l.start[r][c];
  const double t = l.top[r][c];
  const double b = l.thickness[r][c];
  const double saturated = std::max(0.0, s0 >= t ? b : s0 - t + b);
  // Uses the start head, so this is the water held before the exchange. With top 10, thickness 5,
  // start head 7, storage 0.2 and 100 m², it is 40 m³.
  e.stored = top_storage[r][c] * area * saturated;
  const double h = l.head[r][c];
  if (r > 1 && m.IsCell(r - 1, c) && l.qy[r - 1][c] != m.nodata) {
    e.has_north = true;
    // Example: 1 m of head over 50 m, 1e-3 m²/s, a side 100 m wide and 3600 s give 7.2 m³.
    e.north = (l.head[r - 1][c] - h) / dy * l.ty[r - 1][c] * dx * dt;
  }
  if (c < m.ncols && m.IsCell(r, c + 1) && l.qx[r][c] != m.nodata) {
    e.has_east = true;
    e.east = (l.head[r][c + 1] - h) / dx * l.tx[r][c] * dy * dt;
  }
  if (r < m.nrows && m.IsCell(r + 1, c) && l.qy[r][c] != m.nodata) {
    e.has_south = true;
    e.south = (l.head[r + 1][c] - h) / dy * l.ty[r][c] * dx * dt;
  }
  if (c > 1 && m.IsCell(r, c - 1) && l.qx[r][c - 1] != m.nodata) {
    e.has_west = true;
    e.west = (l.head[r][c - 1] - h) / dx * l.tx[r][c - 1] * dy * dt;
  }
  // Upward leakage through the top leaves this cell, hence the minus sign; through the base it
  // arrives.
  if (leakage_above) e.above = -leakage_above[r][c] * area * dt;
  if (has_below) e.below = l.leakage[r][c] * area * dt;
  return e;
}

}  // namespace tavro
