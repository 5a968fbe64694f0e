// Cell kernels of surface routing: slope and aspect of a cell's water
// surface, the shares of its outflow toward its eight neighbours, the
// Manning-Strickler velocity and discharge toward each of them with the
// land-use flow resistance, the plan curvature of the terrain and the
// choice of the sub-time step.
//
// Directions 1..8: 1 north (row - 1), 2 north-east, 3 east, 4 south-east,
// 5 south, 6 south-west, 7 west, 8 north-west; 2, 4, 6, 8 are diagonal.
// Arrays indexed by direction have 9 elements, element 0 free for a total or
// a count. Units: elevations, depths and cell size in m, velocities in m/s,
// discharges in m3/s, angles in degrees, times in s.
//
// Kernels take plain values and read nothing else, so the module's two
// parallel passes call them for any cell from any thread.
#pragma once

#include <array>

namespace tavro {

using direction_values = std::array<double, 9>;

// The four orthogonal directions are exact multiples of the cell size, the
// diagonal ones 1.414 (slope) or 1.4142135 (weights, flow width) times it:
// the two roundings are the model's own and both are kept.
inline constexpr double kDiagonalSlopeFactor = 1.414;
inline constexpr double kDiagonalFactor = 1.4142135;
// 180 / pi to the digits the slope rule uses (the solar geometry keeps its own
// rounding).
inline constexpr double kSlopeDegreesPerRadian = 57.29577951307855;
inline constexpr double kRadiansPerDegree = 0.017453;

inline bool IsDiagonal(int k) { return k % 2 == 0; }
// Row and column offsets of direction k.
inline constexpr int kDirectionRow[9] = {0, -1, -1, 0, 1, 1, 1, 0, -1};
inline constexpr int kDirectionColumn[9] = {0, 0, 1, 1, 1, 0, -1, -1, -1};
// The direction pointing back from neighbour k to the cell.
inline int OppositeDirection(int k) { return k > 4 ? k - 4 : k + 4; }

// Cell types.
inline constexpr int kRiverCell = 1;
inline constexpr int kInteriorCell = 2;
inline constexpr int kOtherCell = 3;

// A cell and its eight neighbours as one sub-time step sees them.
struct cell_neighbourhood {
  double elevation = 0;  // E of the cell
  double surface = 0;    // E + d of the cell (d only for the water-surface methods)
  double depth = 0;      // water depth on the cell (SurfaceRoutingTotalInput)
  direction_values n_elevation{};
  direction_values n_surface{};  // E + d of each neighbour
  // Inside the grid with a zone value that is not nodata: a target of the
  // drop rule.
  std::array<bool, 9> n_target{};
  // Inside the grid with a zone value above 0: counts for the cell type and
  // the slope of a border cell.
  std::array<bool, 9> n_zone{};
  bool river = false;   // river depth and width both above 0
  bool border = false;  // first or last row or column of the grid
};

struct slope_result {
  double slope = 0;   // degrees of drop per metre (largest drop) or degrees
  double aspect = 0;  // degrees, 0 north, 90 east
  int type = 0;
};

// Slope, aspect and type of a cell from the drops toward its neighbours.
slope_result ComputeSlopes(const cell_neighbourhood& nb, double cellsize);

struct flow_weights {
  direction_values weight{};  // 1..8, summing to 1 or all 0
  int main_direction = 0;     // 0: none
  int type = 0;               // may turn from interior to other
};

// Shares of the outflow (method 1..5): the aspect rule for interior sloping
// cells, the drop rule otherwise. A river cell gets nothing (type kept).
flow_weights ComputeFlowWeights(const cell_neighbourhood& nb, int type, int method, double slope,
                                double aspect, double plan_curvature);

// Number of directions whose weight moved by at most 0.01.
int CountSteadyWeights(const direction_values& before, const direction_values& after);

// Land-use parameters of the flow resistance of one cell.
struct resistance_parameters {
  int cultivation = 3;  // 1 conserving, 2 nonconserving, 3 other
  double k_st = 10;     // bed Strickler coefficient, m^(1/3)/s
  double c_wr = 0;      // drag coefficient of dense stems
  double crop_dist_x = 0;  // m, ax
  double crop_dist_y = 0;  // m, ay
  std::array<double, 3> rough1{};  // a, b, c below Re 20000
  std::array<double, 3> rough2{};  // a, b, c from Re 20000
  double residue_cover = 0;  // 0..1
  double stem_diameter = 0;  // m
};

// The numerical settings of the section.
struct surfrout_controls {
  int method = 1;
  double velocity_tolerance = 1e-4;  // m/s
  int velocity_steps = 10;           // below 1 counts as 1
  double wake_tolerance = 1e-4;      // m, A_NL
  int wake_steps = 10;
  double min_sub_step = 10;  // s
  double max_sub_step = 60;  // s
  double min_crop_depth = 0;  // m
  double concentration = 1;
};

// Strickler coefficient k for velocity v (m/s), depth D (m) and the square
// root of the slope.
double FlowResistance(const resistance_parameters& p, const surfrout_controls& ctl, double v,
                      double depth, double sqrt_slope);

// What ComputeVelocityAndFlux needs of the cell beyond its neighbourhood.
struct velocity_input {
  int type = 0;
  int main_direction = 0;
  direction_values weight{};
  double critical_shear = 0.9;  // N/m2
};

struct velocity_result {
  direction_values velocity{};   // 1..8
  direction_values discharge{};  // 1..8; 0: the main direction's (or the sum)
};

// A full velocity and discharge update of one cell (start velocities of
// the previous pass in `start`).
velocity_result ComputeVelocityAndFlux(const cell_neighbourhood& nb, const velocity_input& in,
                                       const resistance_parameters& p,
                                       const surfrout_controls& ctl, double cellsize,
                                       const direction_values& start);

// Discharge level 0 when the old velocities are kept: the main direction's.
inline double MainDischarge(const direction_values& discharge, int main_direction) {
  return main_direction > 0 ? discharge[static_cast<std::size_t>(main_direction)] : discharge[0];
}

// Longest stable sub-time step of a cell: cellsize / v over its flowing
// directions (weight above 1e-4, velocity above 1e-5); 1e36 without any.
double CellStableStep(const direction_values& weight, const direction_values& velocity,
                      double cellsize);
inline constexpr double kNoFlowStep = 1e36;

// A sub-time-step bound as a whole fraction of dt_sub: k = int(dt_sub /
// bound); k > 0 gives dt_sub / k, else the bound stays.
double FitSubStepBound(double dt_sub, double bound);

struct sub_step_choice {
  double length = 0;  // L, s
  int passes = 0;     // M
};
// L from the stable step s, clamped to the bounds, and M.
sub_step_choice ChooseSubStep(double dt_sub, double stable, double min_step, double max_step);
// The pass of the next full velocity update after G.
int NextFullUpdate(int G, int M, double dt_sub, double max_step);

// Plan curvature of a 3 x 3 window z (row-major, z[4] the cell) of
// elevations; the caller handles nodata.
double PlanCurvature(const std::array<double, 9>& z, double cellsize);

}  // namespace tavro
