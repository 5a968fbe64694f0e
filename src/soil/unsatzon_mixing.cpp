// Anderson mixing of the soil column's Richards iteration (see
// unsatzon_mixing.h).
#include "soil/unsatzon_mixing.h"

#include <cmath>

namespace tavro {

namespace {

// A residual difference whose part independent of the newer ones has a
// squared length below this share of its own carries no new information:
// it is left out of the least squares, which keeps them well conditioned.
constexpr double kDependentShare = 1e-12;

double Dot(const double* a, const double* b, int n) {
  double s = 0;
  for (int i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
}

}  // namespace

anderson_mixing MakeMixingWork(int capacity) {
  anderson_mixing m;
  m.capacity = capacity;
  const std::size_t c = static_cast<std::size_t>(capacity);
  constexpr std::size_t d = kMixingDepth;
  m.f.assign(c, 0);
  m.x_in.assign(c, 0);
  m.g_previous.assign(c, 0);
  m.f_previous.assign(c, 0);
  m.dG.assign(d * c, 0);
  m.dF.assign(d * c, 0);
  m.gram.assign(d * d, 0);
  m.factor.assign(d * d, 0);
  m.rhs.assign(d, 0);
  m.gamma.assign(d, 0);
  return m;
}

void ResetMixing(anderson_mixing& m, int dim) {
  m.dim = dim;
  m.pairs = 0;
  m.newest = -1;
  m.has_previous = false;
}

void Mix(anderson_mixing& m, double* x, const double* g) {
  constexpr int D = kMixingDepth;
  const int n = m.dim;
  const int cap = m.capacity;
  double* f = m.f.data();
  double* x_in = m.x_in.data();
  for (int i = 0; i < n; ++i) x_in[i] = x[i];
  double* g_previous = m.g_previous.data();
  double* f_previous = m.f_previous.data();
  if (m.has_previous) {
    m.newest = (m.newest + 1) % D;
    if (m.pairs < D) ++m.pairs;
    const int s = m.newest;
    double* dg = m.dG.data() + s * cap;
    double* df = m.dF.data() + s * cap;
    for (int i = 0; i < n; ++i) {
      f[i] = g[i] - x[i];
      dg[i] = g[i] - g_previous[i];
      df[i] = f[i] - f_previous[i];
      g_previous[i] = g[i];
      f_previous[i] = f[i];
    }
    // The new difference's products with those held (slots of the ring).
    for (int age = 0; age < m.pairs; ++age) {
      const int t = (s - age + D) % D;
      const double p = Dot(df, m.dF.data() + t * cap, n);
      m.gram[static_cast<std::size_t>(s * D + t)] = m.gram[static_cast<std::size_t>(t * D + s)] = p;
    }
  } else {
    for (int i = 0; i < n; ++i) {
      f[i] = g[i] - x[i];
      g_previous[i] = g[i];
      f_previous[i] = f[i];
    }
  }
  m.has_previous = true;

  // Least squares |f - dF gamma| by the normal equations, factored
  // (Cholesky) newest difference first, so that an old one nearly dependent
  // on newer ones is the one left out.
  int slot_of[D];
  int used = 0;
  double* L = m.factor.data();  // lower triangle, used x used
  for (int age = 0; age < m.pairs; ++age) {
    const int s = (m.newest - age + D) % D;
    const double own = m.gram[static_cast<std::size_t>(s * D + s)];
    double row[D];
    double pivot = own;
    for (int j = 0; j < used; ++j) {
      double v = m.gram[static_cast<std::size_t>(s * D + slot_of[j])];
      for (int l = 0; l < j; ++l) v -= row[l] * L[j * D + l];
      row[j] = v / L[j * D + j];
      pivot -= row[j] * row[j];
    }
    if (!(pivot > kDependentShare * own)) continue;
    for (int j = 0; j < used; ++j) L[used * D + j] = row[j];
    L[used * D + used] = std::sqrt(pivot);
    m.rhs[static_cast<std::size_t>(used)] = Dot(m.dF.data() + s * cap, f, n);
    slot_of[used++] = s;
  }
  double* gamma = m.gamma.data();
  for (int j = 0; j < used; ++j) {  // L y = rhs
    double v = m.rhs[static_cast<std::size_t>(j)];
    for (int l = 0; l < j; ++l) v -= L[j * D + l] * gamma[l];
    gamma[j] = v / L[j * D + j];
  }
  for (int j = used - 1; j >= 0; --j) {  // L^T gamma = y
    double v = gamma[j];
    for (int l = j + 1; l < used; ++l) v -= L[l * D + j] * gamma[l];
    gamma[j] = v / L[j * D + j];
  }
  const double beta = m.beta;
  for (int i = 0; i < n; ++i) x[i] += beta * f[i];
  for (int j = 0; j < used; ++j) {
    const double* dg = m.dG.data() + slot_of[j] * cap;
    const double* df = m.dF.data() + slot_of[j] * cap;
    const double c = gamma[j];
    for (int i = 0; i < n; ++i) x[i] -= c * (dg[i] - (1 - beta) * df[i]);
  }
  bool finite = true;
  for (int i = 0; i < n; ++i) finite = finite && std::isfinite(x[i]);
  if (finite) return;
  // A mixture that overflowed: the plain step, and a fresh history.
  for (int i = 0; i < n; ++i) {
    x[i] = (1 - beta) * x_in[i] + beta * g[i];
    if (!std::isfinite(x[i])) x[i] = g[i];
  }
  m.pairs = 0;
  m.newest = -1;
}

}  // namespace tavro
