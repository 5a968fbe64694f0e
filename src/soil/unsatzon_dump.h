// Soil dump files of unsatzonmodellklasse ("-dumpmode"): the plausibility
// checks of an inner step of a soil column and the binary file that keeps
// the column as it stood before the step's Richards iteration, so that the
// step can be examined or recomputed outside the run.
//
// File layout (machine byte order, no padding; n soil layers, m vegetation
// layers; every per-layer vector holds elements 0..n):
//   int32 root layer count; double mean suction (m); double infiltration
//   rate (m/s); double baseflow; double[m+1] real transpiration 0..m;
//   double[n+1] x 7: river inflow, river outflow, suction at the start,
//   theta at the start, theta iterate, hydraulic heads, geodetic heads;
//   double[n+1] x 6: q_down, lateral outflow, theta_sat, thickness, theta
//   trial, theta_res; double[n+1] theta;
//   with heat: double[n+1] x 7: unfrozen fraction (the freezing curve's;
//   the water flows with GetUnfrozenFractionForFlow of it), temperature,
//   conductivity, latent term, heat capacity, heat flux, working
//   temperature; double heat step length (s);
//   int32 soil table position; double[m] land use 1..m; int32 x 4 hour,
//   day, month, year; double inner steps U; double inner step length (s);
//   with heat: double heat steps of the sub-step; int32 heat steps per inner
//   step; double air temperature.
// Size: 184 + 16m + 112n bytes, or 268 + 16m + 168n with heat.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/modelobj.h"

namespace tavro {

// Which checks failed (bits).
enum soil_dump_trigger : unsigned {
  kDumpTemperature = 1,  // "h_"
  kDumpTheta = 2,        // "th_"
  kDumpBaseflow = 4,     // "dgw_"
};

// The checks after the iteration and heat steps of an inner step. theta and
// theta_sat per layer 1..n; T and T_old the new and the copied temperatures
// (null without heat), surface_T the air temperature times the n-factor.
unsigned SoilDumpChecks(int n, const double* theta, const double* theta_sat, double baseflow,
                        const double* T, const double* T_old, double surface_T);

// "h_th_dgw_" as they apply, then "dump_row_R_col_C_substep_S_YYYYMMDDHH.dmp".
std::string SoilDumpFileName(unsigned triggers, int row, int column, int inner_step,
                             const model_date& date);

// Number of per-layer vectors of the copy: 14, and 7 more with heat.
inline constexpr int kDumpWaterVectors = 14;
inline constexpr int kDumpHeatVectors = 7;

// The copy of one column at the start of an inner step (made per row, not
// per cell, and only in dump mode).
struct soil_dump_copy {
  int n = 0;
  int m = 0;
  bool heat = false;
  std::int32_t root_layers = 0;
  double mean_suction = 0;
  double infiltration_rate = 0;
  double baseflow = 0;
  std::vector<double> transpiration;  // 0..m
  // (14 or 21) x (n + 1) values, in file order; Vector(k) is the k-th.
  std::vector<double> vectors;
  double heat_step = 0;
  std::int32_t soil_position = 0;
  std::vector<double> landuse;  // 1..m (element 0 unused)
  model_date date;
  double inner_steps = 0;
  double dt = 0;
  double heat_steps = 0;
  std::int32_t heat_per_inner = 0;
  double air_temperature = 0;

  double* Vector(int k) { return vectors.data() + static_cast<std::size_t>(k) * (n + 1); }
  const double* Vector(int k) const {
    return vectors.data() + static_cast<std::size_t>(k) * (n + 1);
  }
};
soil_dump_copy MakeSoilDumpCopy(int layers, int vegetation_layers, bool heat);

// Bytes of a dump file.
inline long SoilDumpFileSize(int n, int m, bool heat) {
  return heat ? 268L + 16L * m + 168L * n : 184L + 16L * m + 112L * n;
}

// Writes the copy to path (created or truncated); false when the file could
// not be opened or written completely.
bool WriteSoilDumpFile(const std::string& path, const soil_dump_copy& copy);

}  // namespace tavro
