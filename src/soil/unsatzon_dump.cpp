// Soil dump files (see unsatzon_dump.h).
#include "soil/unsatzon_dump.h"

#include <cstdio>
#include <fstream>

#include "soil/unsatzon.h"
#include "tables/soiltab.h"

namespace tavro {

namespace {

// A strict local extremum by more than tolerance against every neighbour.
bool StrictExtremum(double v, const double* others, int count, double tolerance) {
  bool above = true;
  bool below = true;
  for (int i = 0; i < count; ++i) {
    above = above && v > others[i] + tolerance;
    below = below && v < others[i] - tolerance;
  }
  return above || below;
}

}  // namespace

unsigned SoilDumpChecks(int n, const double* theta, const double* theta_sat, double baseflow,
                        const double* T, const double* T_old, double surface_T) {
  unsigned triggers = 0;
  if (baseflow < -10 || baseflow > 10) triggers |= kDumpBaseflow;
  for (int j = 1; j <= n; ++j)
    if (theta[j] < 0 || theta[j] > theta_sat[j] + 0.001) {
      triggers |= kDumpTheta;
      break;
    }
  if (T && T_old) {
    for (int j = 1; j < n; ++j) {
      if (T[j] < -50 || T[j] > 50) {
        triggers |= kDumpTemperature;
        break;
      }
      const double up_old = j == 1 ? surface_T : T_old[j - 1];
      const double up_new = j == 1 ? surface_T : T[j - 1];
      const double others[5] = {T_old[j], up_old, up_new, T_old[j + 1], T[j + 1]};
      if (StrictExtremum(T[j], others, 5, 0.001)) {
        triggers |= kDumpTemperature;
        break;
      }
    }
  }
  return triggers;
}

std::string SoilDumpFileName(unsigned triggers, int row, int column, int inner_step,
                             const model_date& date) {
  std::string name;
  if (triggers & kDumpTemperature) name += "h_";
  if (triggers & kDumpTheta) name += "th_";
  if (triggers & kDumpBaseflow) name += "dgw_";
  char tail[96];
  std::snprintf(tail, sizeof tail, "dump_row_%d_col_%d_substep_%d_%ld%02ld%02ld%02ld.dmp", row,
                column, inner_step, date.year, date.month, date.day, date.hour);
  return name + tail;
}

soil_dump_copy MakeSoilDumpCopy(int layers, int vegetation_layers, bool heat) {
  soil_dump_copy copy;
  copy.n = layers;
  copy.m = vegetation_layers;
  copy.heat = heat;
  copy.transpiration.assign(static_cast<std::size_t>(vegetation_layers) + 1, 0.0);
  copy.landuse.assign(static_cast<std::size_t>(vegetation_layers) + 1, 0.0);
  const int vectors = kDumpWaterVectors + (heat ? kDumpHeatVectors : 0);
  copy.vectors.assign(static_cast<std::size_t>(vectors) * (static_cast<std::size_t>(layers) + 1),
                      0.0);
  return copy;
}

bool WriteSoilDumpFile(const std::string& path, const soil_dump_copy& copy) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  const auto put = [&](const auto& value) {
    out.write(reinterpret_cast<const char*>(&value), sizeof value);
  };
  const auto put_doubles = [&](const double* values, int count) {
    out.write(reinterpret_cast<const char*>(values),
              static_cast<std::streamsize>(sizeof(double)) * count);
  };
  const int layer_values = copy.n + 1;
  put(copy.root_layers);
  put(copy.mean_suction);
  put(copy.infiltration_rate);
  put(copy.baseflow);
  put_doubles(copy.transpiration.data(), copy.m + 1);
  put_doubles(copy.Vector(0), kDumpWaterVectors * layer_values);
  if (copy.heat) {
    put_doubles(copy.Vector(kDumpWaterVectors), kDumpHeatVectors * layer_values);
    put(copy.heat_step);
  }
  put(copy.soil_position);
  if (copy.m > 0) put_doubles(copy.landuse.data() + 1, copy.m);
  for (long part : {copy.date.hour, copy.date.day, copy.date.month, copy.date.year})
    put(static_cast<std::int32_t>(part));
  put(copy.inner_steps);
  put(copy.dt);
  if (copy.heat) {
    put(copy.heat_steps);
    put(copy.heat_per_inner);
    put(copy.air_temperature);
  }
  out.flush();
  return static_cast<bool>(out);
}

}  // namespace tavro

namespace tavro {

void unsatzonmodellklasse::CopyColumnForDump(int r, int c, const soil_entry& soil,
                                             const soil_inner_step& st, double baseflow,
                                             const double* T, soil_column_work& w) const {
  soil_dump_copy& d = w.dump;
  const int n = layers_;
  d.root_layers = st.root_layer_count;
  // Any mean suction of the column will do here: nothing reads it back.
  double suction = 0;
  for (int j = 1; j <= n; ++j) suction += w.suction_start[j];
  d.mean_suction = n > 0 ? suction / n : 0;
  d.infiltration_rate = st.infiltration_rate;
  d.baseflow = baseflow;
  for (int v = 0; v <= d.m; ++v) {
    const grid g = column_.real_transpiration[static_cast<std::size_t>(v)];
    d.transpiration[static_cast<std::size_t>(v)] = g ? g[r][c] : 0;
  }
  const double* theta = StateStack(kStateTheta)[r][c];
  const double* layer_vectors[kDumpWaterVectors] = {
      w.river_inflow.data(),    w.river_outflow.data(),      w.suction_start.data(),
      w.theta_start.data(),     w.theta_iterate.data(),      StateStack(kStateHeads)[r][c],
      StateStack(kStateGeodetic)[r][c], StateStack(kStateQdown)[r][c], w.lateral_outflow.data(),
      nullptr,                  soil.thickness.data(),       w.theta_trial.data(),
      nullptr,                  theta};
  for (int k = 0; k < kDumpWaterVectors; ++k) {
    double* out = d.Vector(k);
    for (int j = 0; j <= n; ++j) {
      if (k == 9)
        out[j] = soil.layers[static_cast<std::size_t>(j)].theta_sat;
      else if (k == 12)
        out[j] = soil.layers[static_cast<std::size_t>(j)].theta_res;
      else
        out[j] = layer_vectors[k][j];
    }
  }
  if (d.heat && T) {
    const soil_heat_work& h = w.heat;
    const double* heat_vectors[kDumpHeatVectors] = {h.q.data(), T,          h.lambda.data(),
                                                    h.s.data(), h.C.data(), h.F.data(),
                                                    h.T_work.data()};
    for (int k = 0; k < kDumpHeatVectors; ++k) {
      double* out = d.Vector(kDumpWaterVectors + k);
      for (int j = 0; j <= n; ++j) out[j] = heat_vectors[k][j];
    }
  }
  d.soil_position = static_cast<std::int32_t>(soil_types_[r][c]);
  for (int v = 1; v <= d.m; ++v)
    d.landuse[static_cast<std::size_t>(v)] = landuse_[static_cast<std::size_t>(v)][r][c];
}

}  // namespace tavro
