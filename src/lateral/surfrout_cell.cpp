// Cell kernels of surface routing (see surfrout_cell.h).
#include "lateral/surfrout_cell.h"

#include <algorithm>
#include <cmath>

namespace tavro {

namespace {

// Stands in for a neighbour outside the zone; it lies far below real drops, so such a neighbour
// wins only when no neighbour is left.
constexpr double kMissingDrop = -9999.0;

// Aspect from central differences of the surfaces; p the west-east and q the
// south-north gradient (m/m).
double AspectFromGradient(double p, double q) {
  // The result points downhill, clockwise from north: p = 0.1 and q = 0 (ground rising eastwards)
  // give 180 - 0 + 90 = 270, west, which is direction 7 in ComputeSlopes.
  if (p != 0) return 180.0 - std::atan(q / p) * kSlopeDegreesPerRadian + p / std::fabs(p) * 90.0;
  // Without a west-east gradient the quotient q / p does not exist; a higher north faces south,
  // and flat ground gets 0.
  return q > 0 ? 180.0 : 0.0;
}

// The largest drop and the first direction reaching it; ties counted.
struct steepest {
  double drop = kMissingDrop;
  int direction = 0;
  int count = 0;
};

steepest Steepest(const direction_values& drops) {
  steepest s;
  for (int k = 1; k <= 8; ++k) {
    // Testing for direction 0 accepts the first neighbour whatever its drop, so the direction ends
    // within 1..8 even when all drops are kMissingDrop.
    if (s.direction == 0 || drops[k] > s.drop) {
      s.drop = drops[k];
      s.direction = k;
      s.count = 1;
    } else if (drops[k] == s.drop) {
      ++s.count;
    }
  }
  return s;
}

}  // namespace

// Takes slope and aspect from the steepest neighbour and turns to central differences only when
// several neighbours share the largest drop. River cells return early with their type alone.
slope_result ComputeSlopes(const cell_neighbourhood& nb, double cellsize) {
  slope_result out;
  if (nb.river) {
    out.type = kRiverCell;
    return out;
  }
  bool interior = !nb.border;
  // One neighbour outside the zone is enough to make the cell kOtherCell, so the interior branches
  // below can read all eight surfaces unchecked.
  for (int k = 1; k <= 8 && interior; ++k) interior = nb.n_zone[k];
  out.type = interior ? kInteriorCell : kOtherCell;

  direction_values drops{};
  for (int k = 1; k <= 8; ++k) {
    if (!interior && !nb.n_zone[k]) {
      drops[k] = kMissingDrop;
      continue;
    }
    const double distance = IsDiagonal(k) ? cellsize * kDiagonalSlopeFactor : cellsize;
    drops[k] = (nb.surface - nb.n_surface[k]) / distance;
  }
  const steepest top = Steepest(drops);
  out.slope = top.drop;
  out.aspect = 45.0 * (top.direction - 1);
  // A single steepest neighbour settles the aspect as a multiple of 45 degrees. With a tie, the
  // first direction found would win merely by its number, so the gradient decides instead.
  if (top.count < 2) return out;

  if (interior) {
    const double p = (nb.n_surface[3] - nb.n_surface[7]) / (2 * cellsize);
    const double q = (nb.n_surface[1] - nb.n_surface[5]) / (2 * cellsize);
    out.aspect = AspectFromGradient(p, q);
    return out;
  }
  // A border cell mirrors a missing neighbour through the cell from the one
  // opposite, or takes the cell's own surface when that one is missing too.
  auto value = [&](int k) {
    if (nb.n_zone[k]) return nb.n_surface[k];
    const int o = OppositeDirection(k);
    return nb.n_zone[o] ? 2 * nb.surface - nb.n_elevation[o] : nb.surface;
  };
  const double p = (value(3) - value(7)) / (2 * cellsize);
  const double q = (value(1) - value(5)) / (2 * cellsize);
  if (p != 0 || q != 0) {
    out.slope = std::atan(std::sqrt(p * p + q * q)) * kSlopeDegreesPerRadian;
    out.aspect = AspectFromGradient(p, q);
  } else {
    out.slope = 0;
    out.aspect = 0;
  }
  return out;
}

// Interior cells with a slope spread water around the aspect; the others, and interior cells whose
// chosen targets all lie higher, use the drop rule. The weights sum to 1, or are all 0 for river
// cells and cells without a lower target.
flow_weights ComputeFlowWeights(const cell_neighbourhood& nb, int type, int method, double slope,
                                double aspect, double plan_curvature) {
  flow_weights out;
  out.type = type;
  if (type == kRiverCell) return out;
  const bool single = method == 2 || method == 4 || method == 5;

  if (type == kInteriorCell && slope != 0) {
    int d = static_cast<int>(std::floor((aspect + 22.5) / 45.0));
    // Wraps the sector into 1..8: an aspect of 350 gives floor(372.5 / 45) = 8, which wraps to
    // direction 1, and the delta of 350 becomes -10 below.
    d = ((d % 8) + 8) % 8 + 1;
    out.main_direction = d;
    double delta = aspect - 45.0 * (d - 1);
    if (delta > 22.5) delta -= 360.0;
    const double beta = 45.0 - std::fabs(delta);
    const double g0 = std::cos(delta * kRadiansPerDegree);
    const double cb = std::cos(beta * kRadiansPerDegree);
    const double sb = std::sin(beta * kRadiansPerDegree);
    double A = delta > 0 ? std::fabs(cb * g0) : std::fabs(sb * g0);
    double B = delta > 0 ? std::fabs(sb * g0) : std::fabs(cb * g0);
    double g = g0;
    if (A < 1e-4) A = 0;
    if (g < 1e-4) g = 0;
    if (B < 1e-4) B = 0;
    if (single) A = B = 0;
    // The main direction lies within 22.5 degrees of the aspect, so g is at least about 0.92 and s
    // cannot be 0, even with A and B cleared for a single target.
    const double s = A + g + B;
    const int left = d == 1 ? 8 : d - 1;
    const int right = d == 8 ? 1 : d + 1;
    out.weight[d] = g / s;
    // Positive plan curvature marks a hollow, where flow converges: only the main direction gets a
    // weight, and the rescaling below lifts it to 1.
    if (plan_curvature <= 0) {
      out.weight[left] = A / s;
      out.weight[right] = B / s;
    }
    double sum = 0;
    for (int k = 1; k <= 8; ++k) {
      // Water may not run to a higher surface. The shares of such neighbours are dropped and the
      // rest rescaled, so that no water is lost.
      if (out.weight[k] > 0 && nb.surface - nb.n_surface[k] < 0) out.weight[k] = 0;
      sum += out.weight[k];
    }
    if (sum > 0) {
      for (int k = 1; k <= 8; ++k) out.weight[k] /= sum;
      return out;
    }
    // None of the aspect's targets is usable. The changed type is returned with the weights, as
    // ComputeVelocityAndFlux takes the slope across the cell for interior cells only.
    out.type = kOtherCell;
  }

  // Drop rule: every lower neighbour by its drop per distance.
  direction_values raw{};
  // The aspect branch may have left a direction and weights behind, so both are cleared before the
  // drop rule fills them.
  out.main_direction = 0;
  double best = 0, sum = 0;
  for (int k = 1; k <= 8; ++k) {
    out.weight[k] = 0;
    if (!nb.n_target[k]) continue;
    const double drop = nb.surface - nb.n_surface[k];
    // Drops up to 1e-5 count as level. Straight neighbours 0.2 and 0.1 lower get weights of 2/3
    // and 1/3.
    if (drop > 1e-5) raw[k] = IsDiagonal(k) ? drop / kDiagonalFactor : drop;
    if (raw[k] > best) {
      best = raw[k];
      out.main_direction = k;
    }
    sum += raw[k];
  }
  // In a pit or on level ground sum is 0; returning here keeps the weights at 0 and avoids the
  // division.
  if (out.main_direction == 0) return out;
  if (single) {
    out.weight[out.main_direction] = 1;
  } else {
    for (int k = 1; k <= 8; ++k) out.weight[k] = raw[k] / sum;
  }
  return out;
}

// Returns 8 when no direction's weight moved by more than 0.01; slot 0 is not compared.
int CountSteadyWeights(const direction_values& before, const direction_values& after) {
  int n = 0;
  for (int k = 1; k <= 8; ++k)
    if (std::fabs(after[k] - before[k]) <= 0.01) ++n;
  return n;
}

namespace {

// Resistance of dense stems (nonconserving cultivation): the wake length
// A_NL and wake width A_NB behind the stems and the backwater of the stem
// rows give the friction factor lambda of the vegetation.
double StemFriction(const resistance_parameters& p, const surfrout_controls& ctl, double v,
                    double D, double s) {
  const double dp = p.stem_diameter;
  // A result of 0 means that the stems add no friction, and FlowResistance then falls back to the
  // bed coefficient. The test also keeps v and D out of the divisions below when they are 0.
  if (dp < 0.001 || D < ctl.min_crop_depth || v <= 0 || D <= 0) return 0;
  const double re = v * dp * 1000000.0;
  double cw;
  if (re < 800)
    cw = 3.07 * std::pow(re, -0.168);
  else if (re < 8000)
    cw = 1.0;
  else if (re < 10000)
    cw = 1.2;
  else
    cw = p.c_wr;
  double I = s;
  if (cw * s / (v * v) > 0.04) I = v * v / cw / 25.0;

  double anl = 50 * dp;
  // Fixed-point iteration for the wake length, starting from 50 stem diameters; wake_steps ends it
  // if the tolerance is not reached.
  if (anl > ctl.wake_tolerance && ctl.wake_steps > 0) {
    int n = 0;
    double previous;
    do {
      previous = anl;
      anl = 128.9 * cw * dp * std::pow(previous * 9.8159 * I / (0.5 * v * v) + 1, -2.14);
      ++n;
    } while (std::fabs(anl - previous) > ctl.wake_tolerance && n < ctl.wake_steps);
  }
  const double anb = 0.24 * std::pow(anl, 0.59) * std::pow(cw * dp, 0.41);
  const double X =
      1.15 * std::pow(anl / p.crop_dist_x, -0.48) + 0.5 * std::pow(anb / p.crop_dist_y, 1.1);

  // A row distance of at least 5 diameters keeps ay - dp above 0 and r at 1.25 or less.
  const double ay = p.crop_dist_y <= 5 * dp ? 5 * dp : p.crop_dist_y;
  const double r = ay / (ay - dp);
  double fr = v / std::sqrt(9.8159 * D);
  // Limits fr so that r cubed times fr stays at about 2/3; for r = 1.25 the cap is 2 / (3 * 1.953)
  // = 0.341.
  if (r * r * r * fr > 0.666) fr = 2.0 / (3.0 * r * r * r);
  double F, Z;
  if (fr < 0.05) {
    F = 0.05;
    // Equals 2 / (0.05 * 0.05), so Z does not jump where the lower bound of F takes over.
    Z = 799.9999999999999;
  } else {
    F = fr;
    Z = 2.0 / (fr * fr);
  }
  double C = 0.4;
  // Iterates delta from 0.6 and derives C from it; with wake_steps at 0 the fixed 0.4 holds.
  if (ctl.wake_steps > 0) {
    double delta = 0.6;
    double next = (delta - r) * 2 * F / (delta * delta - 1);
    int n = 1;
    while (std::fabs(delta - next) > 1e-4 && n < ctl.wake_steps) {
      delta = next;
      next = (delta - r) * 2 * F / (delta * delta - 1);
      ++n;
    }
    C = 1 - next;
  }
  return 4 * D * dp / (p.crop_dist_x * ay) * (1.31 * cw * X + Z * C);
}

}  // namespace

// Returns a Strickler coefficient, so a larger value means faster flow. Cultivation 1 uses the
// residue law, 2 adds stem friction to the bed, and other codes keep k_st.
double FlowResistance(const resistance_parameters& p, const surfrout_controls& ctl, double v,
                      double depth, double sqrt_slope) {
  const double k0 = p.k_st;
  if (p.cultivation == 1) {
    // Reynolds-number law of residue-covered soil; a cover of 0 (or a
    // Reynolds number of 0 with a negative exponent) leaves the law without
    // a finite value, and the bed coefficient SR_K_ST holds then instead of
    // an infinite velocity.
    const double re = v * 4000000.0 * depth;
    const auto& c = re < 20000 ? p.rough1 : p.rough2;
    const double below = c[0] * std::pow(100 * p.residue_cover, c[1]);
    const double k = std::pow(re, c[2]) / below;
    return below > 0 && std::isfinite(k) ? k : k0;
  }
  if (p.cultivation == 2) {
    const double lambda = StemFriction(p, ctl, v, depth, sqrt_slope);
    if (lambda == 0) return k0;
    const double d3 = std::pow(depth, 0.3333);
    // Converts k0 to a friction factor, adds lambda and converts back to a squared coefficient; a
    // lambda of 0 would return k0 squared.
    const double k = 78.5272 / (d3 * (78.5272 / (d3 * k0 * k0) + lambda));
    return k > 0 ? std::sqrt(k) : 0.001;
  }
  return k0;
}

// For each weighted direction, finds a depth and velocity that together carry the limited
// discharge, then multiplies them by the flow width W. A dry cell yields zeros.
velocity_result ComputeVelocityAndFlux(const cell_neighbourhood& nb, const velocity_input& in,
                                       const resistance_parameters& p,
                                       const surfrout_controls& ctl, double cellsize,
                                       const direction_values& start) {
  velocity_result out;
  const double h = nb.depth;
  const double c2 = cellsize * cellsize;
  const int steps = std::max(1, ctl.velocity_steps);
  const double tol = ctl.velocity_tolerance;
  double last_O = 0;
  for (int k = 1; k <= 8; ++k) {
    const double w = in.weight[k];
    if (!(w > 0 && h > 0)) continue;
    const bool diagonal = IsDiagonal(k);
    const double W = diagonal ? kDiagonalFactor * cellsize : cellsize;
    const double T = nb.n_surface[k];
    const double drop = nb.elevation + h - T;
    double S = drop / W;
    // Where the target surface is not below the cell's ground, the slope is measured from the
    // opposite neighbour to the target, over two cell distances.
    if (in.type == kInteriorCell && !(T < nb.elevation)) {
      S = (nb.n_surface[OppositeDirection(k)] - T) / (2 * cellsize);
      if (diagonal) S /= kDiagonalFactor;
    }
    const double s = S > 0 ? std::sqrt(S) : 0;
    const double O = drop * w * 2 * c2 / ctl.max_sub_step;
    // A target surface above the cell's own (an interior cell that takes
    // its slope across itself) makes the drop and O negative; a negative
    // limit would give a negative depth and a velocity of NaN, so no flow
    // is the limit then.
    const double qlim = std::max(0.0, std::min(O, c2 * w * h / ctl.max_sub_step));
    last_O = O;

    // The iteration divides by the velocity, so a direction without a positive start begins at 0.1
    // m/s.
    double v = start[k] > 0 ? start[k] : 0.1;
    double D = 0;
    double c = 1;
    if (ctl.method == 5) {
      // Method 5 needs no iteration: the whole depth h moves, at most W / (20 * min_sub_step)
      // fast, which is 0.5 m/s for W = 10 m and a 1 s minimum.
      v = std::min(W / (20 * ctl.min_sub_step), 10 * std::pow(h, 0.66667) * s);
      D = h;
    } else {
      double kk = p.k_st;
      double vp = v;
      // Manning-Strickler with k depending on v and D: a fixed point,
      // approached from the mean of the last two velocities.
      auto iterate = [&](double conc) {
        int n = 0;
        vp = v;
        // vp equals v on entry, so the test on n forces the first round.
        while ((std::fabs(vp - v) > tol || n == 0) && n < steps) {
          const double vm = 0.5 * (vp + v);
          D = qlim / vm / W * conc;
          kk = FlowResistance(p, ctl, vm, D, s);
          vp = v;
          v = s * std::pow(D, 0.66667) * kk;
          ++n;
        }
      };
      iterate(1);
      const double tau = 9815 * D * s * s;
      // Once the shear stress, scaled by the changed roughness, reaches the critical value, the
      // flow counts as loaded: its depth grows by the factor c, which the discharge below divides
      // out again.
      if (ctl.concentration > 1 && tau * std::pow(kk / p.k_st, 1.5) >= in.critical_shear) {
        c = ctl.concentration;
        iterate(c);
      }
      // The water part of the depth cannot exceed what stands on the cell. The depth is then fixed
      // at c * h and only the velocity is iterated.
      if (D / c > h) {
        D = c * h;
        int n = 0;
        do {
          vp = v;
          v = s * std::pow(D, 0.66667) * FlowResistance(p, ctl, v, D, s);
          ++n;
        } while (std::fabs(vp - v) > tol && n < steps);
      }
    }
    // A film thinner than 0.1 mm does not flow.
    if (D < 1e-4) {
      D = 0;
      v = 0;
    }
    out.velocity[k] = v;
    out.discharge[k] = v * W * D / c;
    out.discharge[0] += out.discharge[k];
  }
  if (ctl.method != 5 && out.discharge[0] > 0) {
    const double P = std::min(last_O, c2 * h / ctl.max_sub_step) / out.discharge[0];
    if (P < 1) {
      out.discharge[0] = 0;
      for (int k = 1; k <= 8; ++k) {
        if (out.discharge[k] > 0) out.discharge[k] *= P;
        out.discharge[0] += out.discharge[k];
      }
    }
  }
  // Slot 0 held the running sum for the scaling above; from here it carries MainDischarge's
  // result.
  out.discharge[0] = MainDischarge(out.discharge, in.main_direction);
  return out;
}

// The shortest time in which flow crosses one cell width: 10 m at 0.5 m/s gives 20 s. Without
// flow, kNoFlowStep remains.
double CellStableStep(const direction_values& weight, const direction_values& velocity,
                      double cellsize) {
  double best = kNoFlowStep;
  for (int k = 1; k <= 8; ++k)
    if (weight[k] > 1e-4 && velocity[k] > 1e-5) best = std::min(best, cellsize / velocity[k]);
  return best;
}

// Stretches the bound so that it divides the sub-step evenly: 3600 s with a bound of 700 s gives 5
// parts of 720 s. A bound longer than the sub-step stays as it is.
double FitSubStepBound(double dt_sub, double bound) {
  const double k = std::floor(dt_sub / bound);
  return k > 0 ? dt_sub / k : bound;
}

sub_step_choice ChooseSubStep(double dt_sub, double stable, double min_step, double max_step) {
  sub_step_choice out;
  // Adding 1 keeps the length below the stable step: 3600 s with 1000 s stable gives 3600 / 4 =
  // 900 s. The minimum applied next may exceed the stable step.
  out.length = dt_sub / (std::floor(dt_sub / stable) + 1);
  if (out.length < min_step)
    out.length = min_step;
  else if (out.length > max_step)
    out.length = max_step;
  out.passes = static_cast<int>(dt_sub / out.length) + 1;
  return out;
}

int NextFullUpdate(int G, int M, double dt_sub, double max_step) {
  return static_cast<int>(G + M / (dt_sub / max_step));
}

double PlanCurvature(const std::array<double, 9>& z, double c) {
  const double NW = z[0], N = z[1], NE = z[2], W = z[3], C = z[4], E = z[5], SW = z[6], S = z[7],
               SE = z[8];
  const double p = (E - W) / (2 * c);
  const double q = (N - S) / (2 * c);
  // Without a gradient there is no flow direction, and the quotient below would be 0 / 0.
  if (p == 0 && q == 0) return 0;
  const double r = ((N + S) / 2 - C) / (c * c);
  const double t = ((W + E) / 2 - C) / (c * c);
  const double s = (NE + SW - NW - SE) / (4 * c * c);
  // Positive in hollows: with c = 10, a centre at 10, W and E at 10.2, N at 10.5 and S at 9.5, t
  // is 0.002 and the result 0.004.
  return 2 * (r * p * p + t * q * q - s * p * q) / (p * p + q * q);
}

}  // namespace tavro
