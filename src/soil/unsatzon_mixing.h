// Anderson mixing of the soil column's Richards iteration: the next input of
// a fixed-point iteration x -> g(x) from the last few inputs and outputs.
//
// Each iteration hands its input x and its output g = G(x); the next input
// is x + beta f - sum_i gamma_i (dX_i + beta dF_i), where f = g - x is the
// residual, dX_i, dF_i the differences of successive inputs and residuals
// (dX = dG - dF), beta the share of the residual a plain step takes, and
// gamma minimises
// |f - sum_i gamma_i dF_i| (least squares by the normal equations, whose
// matrix of products is kept from step to step; the oldest pairs are left
// out when they are nearly dependent on newer ones). It is a secant method
// on the residual (Anderson 1965; Walker and Ni 2011, SIAM J. Numer. Anal.
// 49(4), Algorithm AA with mixing parameter beta), used for the Picard
// iteration of variably saturated flow by Lott et al. (2012, Adv. Water
// Resour. 38). Its fixed points are those of G: only the way there changes.
//
// The work arrays are made once per worker and row (MakeMixingWork) and
// reused for every column; nothing is allocated per step.
#pragma once

#include <vector>

namespace tavro {

// Pairs of differences kept.
inline constexpr int kMixingDepth = 5;

struct anderson_mixing {
  int dim = 0;      // components of x in use
  int pairs = 0;    // difference pairs held (at most kMixingDepth)
  int newest = -1;  // slot of the newest pair in the ring
  bool has_previous = false;
  double beta = 1;  // mixing parameter: the share of the residual a step takes
  int capacity = 0;  // largest dim the arrays hold
  std::vector<double> x_in;                    // capacity: the input x as handed
  std::vector<double> f;                       // capacity: the residual g - x
  std::vector<double> g_previous, f_previous;  // capacity
  std::vector<double> dG, dF;                  // kMixingDepth x capacity
  std::vector<double> gram;    // kMixingDepth x kMixingDepth: products of the dF, by slot
  std::vector<double> factor;  // kMixingDepth x kMixingDepth: Cholesky factor in use
  std::vector<double> rhs;     // kMixingDepth
  std::vector<double> gamma;   // kMixingDepth
};

// Arrays for states of up to `capacity` components.
anderson_mixing MakeMixingWork(int capacity);

// Forgets the history: the next Mix starts a new iteration of `dim`
// components.
void ResetMixing(anderson_mixing& m, int dim);

// x (in) the input of the iteration just made, g its output; x (out) the
// input of the next iteration. The first call after a reset, and any call
// whose mixture is not finite, takes the plain step x + beta (g - x).
void Mix(anderson_mixing& m, double* x, const double* g);

}  // namespace tavro
