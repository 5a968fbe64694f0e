// tracer_entry: one tracer of the tracer table ("[substance_transport]"),
// shared by every sub-model that carries tracers. Entry 0 of a table stays
// empty; entries 1..n are the tracers (tracer 0 of the runoff arrays is the
// water itself).
//
// Units: concentrations as given in the control file (the unit of max_conc
// is checked when read, not kept), half_time in days.
#pragma once

#include <string>

namespace tavro {

// At most nine tracers are transported at one time.
inline constexpr int kMaxTracers = 9;
// half_time of a tracer that does not decay.
inline constexpr double kNoHalfTime = -9999.0;

struct tracer_entry {
  char id[4] = {0, 0, 0, 0};  // three characters, lower case, '_'-padded
  int radioactive = 0;        // 1: decays with half_time
  int evaporating = 0;        // 1: stays behind when water evaporates
  double min_conc = 0;
  double max_conc = 0;
  double half_time = kNoHalfTime;  // days
  double gwini = 0;                // initial concentration in groundwater
  double soilini = 0;              // initial concentration in the soil
  // Left 0 by the table: every module keeps the factor of its own time
  // step in its tracer records (teilmodellklasse::InitTracers).
  double decay_factor = 0;
  std::string path;     // directory prefix of the tracer's output files
  std::string statext;  // extension of its statistics files
  std::string gridext;  // extension of its grid files
  int statcode = 0;
  int gridcode = 0;  // writecode of its grids
};

// Factor by which a radioactive tracer's concentration shrinks in one step
// of step_minutes: exp(-dt / (1.442695041111 * half_time)) with dt in days,
// 1.442695041111 being about 1 / ln 2. A half-life of 0 decays at once (0).
double TracerDecayFactor(double step_minutes, double half_time_days);

}  // namespace tavro
