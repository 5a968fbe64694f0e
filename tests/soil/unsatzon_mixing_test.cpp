// Anderson mixing of the Richards iteration: a linear fixed point, which the
// mixing reaches in about as many steps as the state has components even
// where the plain iteration runs away, and the degenerate histories it must
// survive.
#include "soil/unsatzon_mixing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tavro {
namespace {

constexpr int kDim = 5;

// G(x) = A x + b with a non-symmetric A whose eigenvalues include -3: the
// plain iteration x <- G(x) swings ever wider, as the Richards iteration
// does between limited and unlimited fluxes near saturation.
struct linear_map {
  double a[kDim][kDim] = {{-2.0, 1.0, 0.0, 0.3, 0.0},
                          {0.5, -1.5, 0.8, 0.0, 0.1},
                          {0.0, 0.7, 0.4, -0.6, 0.0},
                          {0.2, 0.0, -0.9, -2.5, 0.4},
                          {0.0, 0.3, 0.0, 0.5, 0.6}};
  double b[kDim] = {1.0, -2.0, 0.5, 3.0, -1.0};
  void Apply(const double* x, double* g) const {
    for (int i = 0; i < kDim; ++i) {
      g[i] = b[i];
      for (int j = 0; j < kDim; ++j) g[i] += a[i][j] * x[j];
    }
  }
  // The fixed point, (I - A) x = b, by Gaussian elimination with pivoting.
  std::vector<double> FixedPoint() const {
    double m[kDim][kDim + 1];
    for (int i = 0; i < kDim; ++i) {
      for (int j = 0; j < kDim; ++j) m[i][j] = (i == j ? 1.0 : 0.0) - a[i][j];
      m[i][kDim] = b[i];
    }
    for (int c = 0; c < kDim; ++c) {
      int p = c;
      for (int r = c + 1; r < kDim; ++r)
        if (std::fabs(m[r][c]) > std::fabs(m[p][c])) p = r;
      for (int j = 0; j <= kDim; ++j) std::swap(m[c][j], m[p][j]);
      for (int r = c + 1; r < kDim; ++r) {
        const double f = m[r][c] / m[c][c];
        for (int j = c; j <= kDim; ++j) m[r][j] -= f * m[c][j];
      }
    }
    std::vector<double> x(kDim);
    for (int i = kDim - 1; i >= 0; --i) {
      double s = m[i][kDim];
      for (int j = i + 1; j < kDim; ++j) s -= m[i][j] * x[static_cast<std::size_t>(j)];
      x[static_cast<std::size_t>(i)] = s / m[i][i];
    }
    return x;
  }
};

double Distance(const double* x, const std::vector<double>& y) {
  double d = 0;
  for (int i = 0; i < kDim; ++i) d = std::max(d, std::fabs(x[i] - y[static_cast<std::size_t>(i)]));
  return d;
}

TEST(anderson_mixing, ReachesALinearFixedPointThePlainIterationMisses) {
  static_assert(kMixingDepth >= kDim, "the history must span the state");
  const linear_map map;
  const std::vector<double> solution = map.FixedPoint();
  double plain[kDim] = {}, g[kDim];
  for (int i = 0; i < 20; ++i) {
    map.Apply(plain, g);
    for (int j = 0; j < kDim; ++j) plain[j] = g[j];
  }
  EXPECT_GT(Distance(plain, solution), 1e3);  // the plain iteration runs away

  anderson_mixing m = MakeMixingWork(2 * kDim);
  ResetMixing(m, kDim);
  double x[kDim] = {};
  int steps = 0;
  while (Distance(x, solution) > 1e-10 && steps < 3 * kDim) {
    map.Apply(x, g);
    Mix(m, x, g);
    ++steps;
  }
  // A secant method on a linear map: exact once the differences span it.
  EXPECT_LE(steps, kDim + 2);
  EXPECT_LE(Distance(x, solution), 1e-10);
}

// The first step after a reset is the plain one; an iteration that has
// stopped moving (all differences 0, every pair dependent) and one whose
// mixture overflows give the plain step, never a value that is not finite.
TEST(anderson_mixing, DegenerateHistoriesGiveThePlainStep) {
  anderson_mixing m = MakeMixingWork(4);
  ResetMixing(m, 3);
  double x[3] = {0.1, 0.2, 0.3};
  const double g[3] = {0.15, 0.25, 0.2};
  Mix(m, x, g);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(x[i], g[i]);
  for (int repeat = 0; repeat < 2 * kMixingDepth; ++repeat) {
    Mix(m, x, g);  // the same output again: x has settled at g
    for (int i = 0; i < 3; ++i) ASSERT_EQ(x[i], g[i]) << repeat;
  }
  const double huge[3] = {1e308, -1e308, 1e308};
  double y[3] = {-1e308, 1e308, -1e308};
  Mix(m, y, huge);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(std::isfinite(y[i]));
    EXPECT_EQ(y[i], huge[i]);
  }
}

}  // namespace
}  // namespace tavro
