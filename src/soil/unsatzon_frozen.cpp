// Frozen layers of a soil column and the step of a frozen column (see
// unsatzon_frozen.h).
#include "soil/unsatzon_frozen.h"

#include <algorithm>
#include <cmath>

#include "tables/soiltab.h"

namespace tavro {

bool ColumnFrozen(const richards_column& col) {
  if (!col.unfrozen) return false;
  for (int j = 1; j <= col.n; ++j)
    if (col.unfrozen[j] < 1) return true;
  return false;
}

namespace {

// The frozen share of its water at which a layer follows the frozen rule of
// the saturation cap whole; between none and this share it takes that share
// of it (so that the cap does not jump where a layer passes 0 degrees C, and
// an unfrozen layer keeps the scheme's cap, its results as they were).
constexpr double kFrozenCapShare = 0.01;

}  // namespace

// An unfrozen layer's flux is cut to its free space. A frozen layer takes
// more where more than that leaves it in the step (through its top,
// flux_above > 0, and as lateral outflow): the flux that leaves it just
// saturated. Cut to its free space alone, the flux into a frozen layer,
// which the suction of its unfrozen water draws far beyond what the layer
// holds, fell from the one that fills the layer to that space where it grew
// past it, and the column's equations had two solutions.
double SaturationCap(const richards_column& col, int k, double space, double flux_above,
                     bool* fills) {
  if (fills) *fills = false;
  const double frozen = std::min(1.0, (1 - UnfrozenFactor(col, k)) / kFrozenCapShare);
  if (!(frozen > 0)) return space;
  const soil_column_work& w = *col.work;
  const double free =
      col.soil->layers[k].theta_sat >= w.theta_start[k] ? space : -space;
  const double fill = free + w.lateral_outflow[k] + flux_above;
  if (!(fill > space)) return space;
  if (frozen < 1) return space + frozen * (fill - space);
  if (fills) *fills = true;
  return fill;
}

// In a frozen column saturated layers are many, and the limiter's flux into
// a full layer, which the corrections undo in every iteration, kept the
// search from the state the iteration settles in.
bool HeldByCorrection(const richards_column& col, bool frozen, int k) {
  return frozen && k >= 1 && col.work->flux_role[k] == kFluxHeld;
}

namespace {

// Knots of its suction table a frozen layer whose unknown is its suction
// crosses at most in one Newton step.
constexpr int kFrozenStepKnots = 2;

// The knot interval k (1..29) of the suction table with s[k] <= psi <
// s[k + 1], psi within the table.
int SuctionKnot(const soil_hydraulic_tables& t, double psi) {
  int lo = 1, hi = kSoilTableSize;
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    (t.suction[mid] <= psi ? lo : hi) = mid;
  }
  return lo;
}

}  // namespace

// A frozen layer's unfrozen share often lies in the dry end of its table,
// where the suction's slope grows many times from one knot to the next: a
// step over more knots, taken along the slope of the first, overshot the
// content the balances had asked for many times.
double FrozenSuctionReach(const soil_hydraulic_tables& t, double psi, double step) {
  if (step == 0) return 1;
  const int knot = SuctionKnot(t, psi);
  const double bound = step > 0 ? t.suction[std::min(knot + kFrozenStepKnots, kSoilTableSize)]
                                : t.suction[std::max(knot + 1 - kFrozenStepKnots, 1)];
  const double reach = (bound - psi) / step;
  return reach > 0 ? std::min(1.0, reach) : 1;
}

namespace {

// A frozen column's step that has not settled after this many iterations
// (or max_iterations, where that is fewer) is taken again in two halves,
// each of which may be halved in turn, down to 1 / 2^kFinestPieceLevel of
// the step: where the frost is deep its equations over a whole step are
// too stiff for the Newton steps' search from the step's start, over a
// shorter piece they are not. The budget does not grow with
// max_iterations, so that the pieces a step is cut into, and with them its
// answer, do not move with the cap; only the finest pieces iterate up to
// max_iterations.
constexpr int kPieceIterations = 40;
// The search over the whole step from the state the pieces reached: its
// Newton steps, from so near, often take a few dozen plain steps more to
// settle, and a step whose search gives up too soon keeps the pieces'
// answer where the same step a hair warmer or colder settles whole. Like
// the pieces' own budget it does not grow with max_iterations (below
// kPieceIterations it is max_iterations).
constexpr int kWholeAfterPiecesIterations = 200;
constexpr int kFinestPieceLevel = 12;
// Where the search from no flux has not settled within its budget, the
// whole step is searched again from these fluxes, as shares of each
// interface's saturated conductivity (positive: rising), each within the
// same budget, before the step goes to pieces. In deep frost the search
// from no flux loses its way in steps whose equations have an answer it
// reaches from other starts: at -16 K over the Ammer's 15-16 April, 43,582
// column steps went to pieces and 1,682 kept their pieces' answer; with
// these starts 4,489 and 647, in fewer iterations. In the steps dumped and
// solved from several starts, every start that settled reached the same
// answer.
constexpr double kOtherStartShares[] = {0.5, -0.5};

void CopyColumn(const double* from, double* to, int n) { std::copy(from, from + n + 1, to); }

// Keeps the column's contents and heads as the state the next piece
// starts from.
void KeepPieceStart(richards_column& col) {
  soil_column_work& w = *col.work;
  CopyColumn(col.theta, w.piece_theta.data(), col.n);
  CopyColumn(col.heads, w.piece_heads.data(), col.n);
}

// Puts the kept state back into the column, its contents those a piece
// starts from, with no flux, as the model starts every step: from the
// fluxes the piece before left, the search of a deeply frozen piece of a
// few seconds circled where from none it settles within a few iterations.
void StartPiece(richards_column& col) {
  soil_column_work& w = *col.work;
  CopyColumn(w.piece_theta.data(), col.theta, col.n);
  CopyColumn(w.piece_heads.data(), col.heads, col.n);
  std::fill(col.q_down, col.q_down + col.n + 1, 0.0);
  std::fill(w.lateral_outflow.begin(), w.lateral_outflow.begin() + col.n + 1, 0.0);
  for (double* v : {w.theta_start.data(), w.theta_iterate.data(), w.theta_trial.data()})
    CopyColumn(col.theta, v, col.n);
}

// The step as the pieces took it: from the step's start, with the pieces'
// mean fluxes, lateral outflows and river exchange, to the contents the
// last piece left.
void SetStepMeans(richards_column& col) {
  soil_column_work& w = *col.work;
  CopyColumn(w.step_theta_start.data(), w.theta_start.data(), col.n);
  CopyColumn(col.theta, w.theta_iterate.data(), col.n);
  CopyColumn(col.theta, w.theta_trial.data(), col.n);
  CopyColumn(w.step_q_down.data(), col.q_down, col.n);
  CopyColumn(w.step_lateral.data(), w.lateral_outflow.data(), col.n);
  CopyColumn(w.step_river_inflow.data(), w.river_inflow.data(), col.n);
  CopyColumn(w.step_river_outflow.data(), w.river_outflow.data(), col.n);
}

// The tolerance max_error sets for an iteration that made `iterations`
// (five times max_error from the 21st iteration on, as IterateStep holds
// its own).
double ToleranceAfter(double max_error, int iterations) {
  return iterations >= 21 ? 5 * max_error : max_error;
}

}  // namespace

// The step is searched whole from its start, held to kFrozenSettledChange
// (or max_error where that is less) within kPieceIterations, and where it
// does not settle, again from each of kOtherStartShares. Where none
// settles, it is taken in pieces, each from the contents and heads the
// one before left (the first from the step's) with no flux; the step's
// fluxes, lateral outflows, river exchange and rates are the pieces'
// time-weighted means, so that the contents the last piece leaves are those
// the step's balance gives from theta_start. The whole step is then
// searched once more from the state the pieces reached (their mean fluxes),
// within kWholeAfterPiecesIterations: where it settles there, that is the
// step's answer, the solution of its own equations as of a step that
// settled from its start; else the pieces' answer, that of shorter implicit
// steps, is kept.
richards_result SolveFrozenStep(richards_column& col, double infiltration_rate, double dt,
                                double max_error, double max_iterations, richards_rates& rates) {
  soil_column_work& w = *col.work;
  const int n = col.n;
  const double settle = std::min(max_error, kFrozenSettledChange);
  const double budget = std::min<double>(max_iterations, kPieceIterations);
  KeepPieceStart(col);
  richards_result whole = IterateStep(col, infiltration_rate, dt, settle, budget, rates);
  if (whole.converged) return whole;
  int iterations = whole.iterations;
  for (const double share : kOtherStartShares) {
    StartPiece(col);
    for (int k = 1; k < n; ++k) col.q_down[k] = share * col.ksat[k];
    richards_rates start_rates;
    whole = IterateStep(col, infiltration_rate, dt, settle, budget, start_rates);
    iterations += whole.iterations;
    if (whole.converged) {
      whole.iterations = iterations;
      rates = start_rates;
      return whole;
    }
  }
  StartPiece(col);

  CopyColumn(w.theta_start.data(), w.step_theta_start.data(), n);
  for (double* v : {w.step_q_down.data(), w.step_lateral.data(), w.step_river_inflow.data(),
                    w.step_river_outflow.data()})
    std::fill(v, v + n + 1, 0.0);
  rates = richards_rates{};
  richards_result result;
  result.iterations = iterations;
  result.converged = true;
  result.in_pieces = true;
  // Positions and pieces count in the finest pieces.
  const int total = 1 << kFinestPieceLevel;
  int level = 1;
  for (int at = 0; at < total;) {
    const int piece = total >> level;
    const bool finest = level == kFinestPieceLevel;
    StartPiece(col);
    richards_rates piece_rates;
    const double piece_dt = dt * piece / total;
    richards_result r = IterateStep(col, infiltration_rate, piece_dt, settle, budget, piece_rates);
    result.iterations += r.iterations;
    if (!r.converged && !finest) {
      ++level;
      continue;
    }
    // A finest piece that has not settled keeps what its budget reached
    // where that lies within max_error (the state whose iteration changed
    // least, whatever the cap); only one that has not come that near
    // searches again, held to max_error up to max_iterations.
    if (!r.converged && r.error > ToleranceAfter(max_error, r.iterations)) {
      StartPiece(col);
      piece_rates = richards_rates{};
      r = IterateStep(col, infiltration_rate, piece_dt, max_error, max_iterations, piece_rates);
      result.iterations += r.iterations;
    }
    const double weight = static_cast<double>(piece) / total;
    for (int j = 0; j <= n; ++j) {
      w.step_q_down[j] += weight * col.q_down[j];
      w.step_lateral[j] += weight * w.lateral_outflow[j];
      w.step_river_inflow[j] += weight * w.river_inflow[j];
      w.step_river_outflow[j] += weight * w.river_outflow[j];
    }
    rates.drainage_rate += weight * piece_rates.drainage_rate;
    rates.river_infiltration_rate += weight * piece_rates.river_infiltration_rate;
    rates.exfiltration_rate += weight * piece_rates.exfiltration_rate;
    // A finest piece that stopped at max_iterations still met the step's
    // tolerance where its change lies within max_error. The step reports
    // its worst piece: the largest change left by one that missed
    // max_error, else the largest one accepted.
    const double tolerance = ToleranceAfter(max_error, r.iterations);
    const bool met = !(r.error > tolerance);
    if (met == result.converged ? r.error >= result.error : !met) {
      result.error = r.error;
      result.tolerance = tolerance;
      result.converged = met;
    }
    KeepPieceStart(col);
    at += piece;
    // After a settled piece the next may be as long as the pieces that end
    // on the same boundary.
    if (level > 1 && at % (2 * piece) == 0) --level;
  }
  SetStepMeans(col);
  KeepPieceStart(col);
  richards_rates whole_rates;
  const double after_pieces = budget < kPieceIterations ? budget : kWholeAfterPiecesIterations;
  whole = IterateStep(col, infiltration_rate, dt, settle, after_pieces, whole_rates);
  result.iterations += whole.iterations;
  if (whole.converged) {
    whole.iterations = result.iterations;
    whole.in_pieces = true;
    rates = whole_rates;
    return whole;
  }
  CopyColumn(w.piece_theta.data(), col.theta, n);
  CopyColumn(w.piece_heads.data(), col.heads, n);
  SetStepMeans(col);
  result.pieces_kept = true;
  return result;
}

}  // namespace tavro
