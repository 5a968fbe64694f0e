// unsatzonmodellklasse (see unsatzon.h): the state grids and stacks and the
// initial soil state, read from the stored grids or derived from the soil
// table, the elevation model and the initial groundwater level, as the
// readgrid parameter says; the soil water lines of the run log at start.
//
// readgrid 1 or 3: the stacks "theta", "hydraulic_heads" and
// "geodetic_heads" (whose values are replaced by derived ones) and the
// groundwater grids, baseflow and ponding are read; 2: only the groundwater
// distance and ponding, the rest derived with the groundwater layer taken
// from the distance; any other value: a cold start.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "core/diaglog.h"
#include "core/errcodes.h"
#include "core/gridnames.h"
#include "core/gridstore.h"
#include "soil/unsatzon.h"
#include "tables/soiltab.h"

namespace tavro {

namespace {

// Bounds of a stored state, m: heads and groundwater distances beyond them
// are no state of a soil column (see ReadStoredState).
constexpr double kMaxStoredHead = 1e7;
constexpr double kMaxStoredGwDistance = 1e4;
// m3/m3 a stored water content may lie beyond its layer's theta_res and
// theta_sat: what the column's fluxes leave beyond the iteration's bounds.
constexpr double kStoredThetaSlack = 1e-6;

// The section's grid line of each state grid (-1: named after itself).
int SectionLine(soil_state_grid g) {
  switch (g) {
    case kStateTheta:
      return kOutTheta;
    case kStateGeodetic:
      return kOutGeodetic;
    case kStateHeads:
      return kOutHeads;
    case kStateGwDistance:
      return kOutGwDistance;
    case kStateGwLevel:
      return kOutGwLevel;
    case kStateThetaGw:
      return kOutGwTheta;
    case kStateBaseflow:
      return kOutBaseflow;
    case kStatePonding:
      return kOutPond;
    case kStateQdown:
      return kOutQdown;
    default:
      return -1;
  }
}

}  // namespace

grid unsatzonmodellklasse::StateGrid(soil_state_grid g) const {
  return state_ ? state_->Grid(SoilStateRow(state_stored_order_, g)) : nullptr;
}
stack unsatzonmodellklasse::StateStack(soil_state_grid g) const {
  return state_ ? state_->Stack(SoilStateRow(state_stored_order_, g)) : nullptr;
}
int unsatzonmodellklasse::StateStoreIndex(soil_state_grid g) const {
  return state_ ? state_->StoreIndex(SoilStateRow(state_stored_order_, g)) : 0;
}

void unsatzonmodellklasse::WriteStateGrids() const {
  if (state_) state_->WriteSaved(const_cast<unsatzonmodellklasse&>(*this));
  if (heat_grids_) heat_grids_->WriteSaved(const_cast<unsatzonmodellklasse&>(*this));
  WriteTracerStacks();
}

bool unsatzonmodellklasse::IsSoilCell(int r, int c) const {
  if (c < column_ranges_[r].first || c > column_ranges_[r].last) return false;
  return zone_grid_[r][c] != nodata_value_;
}

const soil_entry& unsatzonmodellklasse::SoilOf(int r, int c) const {
  return soil_table_[static_cast<int>(soil_types_[r][c])];
}

void unsatzonmodellklasse::MakeStateGrids() {
  // L: every soil type has the same layer count; the table's header entry
  // keeps it for the other readers.
  const int types = soil_table_ ? soil_table_[0].code : 0;
  layers_ = 0;
  for (int i = 1; i <= types; ++i) layers_ = std::max(layers_, soil_table_[i].layer_count);
  if (layers_ < 1) {
    *diag_ << "FATAL: the soil table holds no soil type with layers; " << module_name_
           << " needs one for every cell of \"" << kGridSoilTypes << "\"" << kEndEntry;
    throw kErrSoilTable;
  }
  soil_table_[0].layer_count = layers_;
  soil_types_ = Record(RequireGrid(kGridSoilTypes))->data;
  const grid_record* dem = Record(2);
  elevation_ = dem ? dem->data : nullptr;
  if (!elevation_) {
    *diag_ << "FATAL: no elevation model (grid store record 2) for " << module_name_ << kEndEntry;
    throw kErrGridMissing;
  }
  // Every soil cell needs a soil type of the table.
  int bad = 0;
  for (int r = first_row_; r <= last_row_; ++r)
    for (int c = column_ranges_[r].first; c <= column_ranges_[r].last; ++c) {
      if (!IsSoilCell(r, c)) continue;
      const double v = soil_types_[r][c];
      if (v >= 1 && v < types + 1) continue;
      if (bad++ < 10)
        *diag_ << "FATAL: the cell row " << r << ", column " << c << " of \"" << kGridSoilTypes
               << "\" holds " << v << ", which is no position 1.." << types
               << " of the soil table (" << module_name_ << ")" << kEndEntry;
    }
  if (bad > 0) throw kErrCodeNotInTable;

  const int flag = section_.readgrid;
  state_stored_order_ = flag == 1 || flag == 3;
  state_ = std::make_unique<grid_set>(state_stored_order_ ? std::span(kSoilStateStoredOrder)
                                                          : std::span(kSoilStateDerivedOrder));
  const auto& rows = SoilStateRowGrid(state_stored_order_);
  for (int row = 0; row < kSoilStateGrids; ++row) {
    const soil_state_grid g = rows[static_cast<std::size_t>(row)];
    grid_binding& b = state_->Binding(row);
    const int line = SectionLine(g);
    b.file_name = line >= 0 ? section_.grid_file[static_cast<std::size_t>(line)]
                            : std::string(state_->Declaration(row).identifier);
    b.writecode = line >= 0 ? section_.writecode[static_cast<std::size_t>(line)] : 0;
    b.levels = layers_;
    b.active = g != kStatePonding || section_.pond == 1;
  }
  state_->Allocate(*this, first_row_, last_row_);
  // "q_downext" is a plain grid registered with the layer count, as the
  // grid output expects of it.
  if (grid_record* r = Record(StateStoreIndex(kStateQdownext))) r->levels = layers_;
  if (state_stored_order_) {
    ReadStoredState();
  } else {
    if (flag == 2) ReadStoredState();
    DeriveState(flag != 2);
  }
}

void unsatzonmodellklasse::ReadStoredState() {
  const int flag = section_.readgrid;
  const bool stacks = flag == 1 || flag == 3;
  const auto file = [&](soil_state_grid g) {
    return state_->Binding(SoilStateRow(state_stored_order_, g)).file_name;
  };
  if (stacks) {
    for (soil_state_grid g : {kStateTheta, kStateGeodetic, kStateHeads})
      ReadLayerStack(file(g), StateStack(g));
  }
  for (soil_state_grid g :
       {kStateGwDistance, kStateGwLevel, kStateThetaGw, kStateBaseflow, kStatePonding}) {
    if (!stacks && g != kStateGwDistance && g != kStatePonding) continue;
    if (g == kStatePonding && section_.pond != 1) continue;
    grid target = StateGrid(g);
    ReadGrid(file(g), target, kFillNeighbours, false, true, 0, true);
  }
  // A stored state no run leaves: a water content outside 0..1 (m3/m3), a
  // table in no layer of the profile, a hydraulic head beyond 1e7 m (ten
  // times the suction of oven-dry soil) or a groundwater distance beyond
  // 10 km of the surface (deeper than any profile, higher than any head over
  // a surface), negative ponding water (m). Carried on, such a value would
  // go into every output of the run and into its own end state; the file
  // was edited, belongs to another basin or holds another quantity. The
  // first such cell of each grid is named, with the bound, then the run ends
  // with 22.
  const auto layer = [&](double v) {
    return v >= 0 && v <= layers_ && v == static_cast<double>(static_cast<int>(v));
  };
  bool refused = false;
  const auto check = [&](soil_state_grid g, bool levels, const stored_value_test& ok,
                         bool tables_changed = false) {
    refused = NameStoredValueBeyond(file(g), levels ? StateStack(g) : nullptr,
                                    levels ? nullptr : StateGrid(g), ok, tables_changed) ||
              refused;
  };
  // The column's iteration keeps every layer within theta_res..theta_sat,
  // its fluxes to within kStoredThetaSlack: no soil holds a content outside
  // 0..1.
  const stored_value_test any_content = [](int, int, int, double v) -> std::string {
    if (v >= -kStoredThetaSlack && v <= 1 + kStoredThetaSlack) return "";
    return "a water content within 0..1 (give or take " + RoundTripText(kStoredThetaSlack) + ")";
  };
  const auto within = [](double bound, const std::string& what) -> stored_value_test {
    return [bound, what](int, int, int, double v) {
      return std::fabs(v) <= bound ? std::string() : what;
    };
  };
  if (stacks) {
    check(kStateTheta, true, any_content);
    check(kStateGwLevel, false, [&](int, int, int, double v) {
      return layer(v) ? std::string()
                      : "the layer of the groundwater table, a whole number 0.." +
                            std::to_string(layers_);
    });
    check(kStateThetaGw, false, any_content);
    check(kStateHeads, true, within(kMaxStoredHead, "a hydraulic head within -1e7..1e7 m"));
  }
  check(kStateGwDistance, false,
        within(kMaxStoredGwDistance, "a groundwater distance within -10000..10000 m of the surface"));
  if (section_.pond == 1)
    check(kStatePonding, false, [](int, int, int, double v) {
      return v >= 0 ? std::string() : std::string("ponding water of at least 0 m");
    });
  if (refused) throw kErrGridFormat;
  if (!stacks) return;
  // A content within 0..1 but outside its layer's theta_res..theta_sat of
  // today's soil table: a run with another soil table (or soil type grid)
  // left it. Above theta_sat the layer cannot hold that water, below
  // theta_res its curves hold no such content: the run does not start from
  // it (71); a state of these tables, or a cold start, does.
  const stored_value_test content_of_layer = [&](int r, int c, int l, double v) -> std::string {
    const soil_layer_parameters& p = SoilOf(r, c).layers[static_cast<std::size_t>(std::max(l, 1))];
    if (v >= p.theta_res - kStoredThetaSlack && v <= p.theta_sat + kStoredThetaSlack) return "";
    return std::string(v > p.theta_sat ? "at most theta_sat " + RoundTripText(p.theta_sat)
                                       : "at least theta_res " + RoundTripText(p.theta_res)) +
           " (give or take " + RoundTripText(kStoredThetaSlack) + ") of layer " +
           std::to_string(std::max(l, 1)) + " of its soil type " +
           RoundTripText(soil_types_[r][c]);
  };
  // The content of some layer of the cell's profile.
  const stored_value_test content_of_profile = [&](int r, int c, int,
                                                   double v) -> std::string {
    double low = 1, high = 0;
    for (int k = 1; k <= layers_; ++k) {
      const soil_layer_parameters& p = SoilOf(r, c).layers[static_cast<std::size_t>(k)];
      low = std::min(low, p.theta_res);
      high = std::max(high, p.theta_sat);
    }
    if (v >= low - kStoredThetaSlack && v <= high + kStoredThetaSlack) return "";
    return "a water content of a layer of its soil type " + RoundTripText(soil_types_[r][c]) +
           ", within " + RoundTripText(low) + ".." + RoundTripText(high);
  };
  check(kStateTheta, true, content_of_layer, true);
  check(kStateThetaGw, false, content_of_profile, true);
  if (refused) throw kErrStorageContent;
  WarnAboutChangedLayers(file(kStateGeodetic));
  // The stored geodetic heads are not used: the elevation model and the
  // soil table give them.
  stack geodetic = StateStack(kStateGeodetic);
  for (int r = first_row_; r <= last_row_; ++r)
    for (int c = column_ranges_[r].first; c <= column_ranges_[r].last; ++c) {
      if (!IsSoilCell(r, c)) continue;
      const std::vector<double> g = GeodeticHeads(SoilOf(r, c), layers_, elevation_[r][c]);
      for (int l = 0; l <= layers_; ++l) geodetic[r][c][l] = g[static_cast<std::size_t>(l)];
    }
}

bool unsatzonmodellklasse::NameStoredValueBeyond(const std::string& file, stack levels,
                                                 grid one, const stored_value_test& ok,
                                                 bool tables_changed) const {
  if (!levels && !one) return false;
  for (int r = first_row_; r <= last_row_; ++r)
    for (int c = column_ranges_[r].first; c <= column_ranges_[r].last; ++c) {
      if (!IsSoilCell(r, c)) continue;
      // Level 0 is the surface node (theta_sat of layer 1, the surface
      // elevation as head): a column step starts from it as from the others.
      for (int l = 0; l <= (levels ? layers_ : 0); ++l) {
        const double v = levels ? levels[r][c][l] : one[r][c];
        const std::string allowed = ok(r, c, l, v);
        if (allowed.empty()) continue;
        *diag_ << "FATAL: the stored state " << file << " read by " << module_name_ << " holds "
               << RoundTripText(v) << " at row " << r << ", column " << c;
        if (levels) *diag_ << ", level " << l;
        if (tables_changed)
          *diag_ << ", where today's soil table allows " << allowed
                 << ": the soil table (or the grid \"" << kGridSoilTypes
                 << "\") changed since the state was left, and today's layer holds no such "
                    "water content; start from a state of today's soil table, or cold"
                 << kEndEntry;
        else
          *diag_ << ", where it must be " << allowed << kEndEntry;
        return true;
      }
    }
  return false;
}

// The thicknesses a state was left with stand in its geodetic heads. Their
// water contents taken into other thicknesses gain or lose water: a
// hydrologist may mean that (a profile refined or deepened after a
// spin-up, whose moisture profile is kept), but it must not pass unseen.
void unsatzonmodellklasse::WarnAboutChangedLayers(const std::string& file) {
  const stack stored = StateStack(kStateGeodetic);
  const stack theta = StateStack(kStateTheta);
  // A response unit's cells hold its master cell's column.
  const int master_index = response_units_ != 0
                               ? FindGrid(kGridMasterHydrologicResponseUnits, false)
                               : 0;
  const grid master = master_index > 0 ? Record(master_index)->data : nullptr;
  long cells = 0, changed = 0;
  double sum_mm = 0;
  stored_layers_change first, gain, loss;
  int first_row = 0, first_column = 0, gain_row = 0, gain_column = 0, loss_row = 0,
      loss_column = 0;
  for (int r = first_row_; r <= last_row_; ++r)
    for (int c = column_ranges_[r].first; c <= column_ranges_[r].last; ++c) {
      if (!IsSoilCell(r, c) || (master && master[r][c] == nodata_value_)) continue;
      const stored_layers_change d =
          CompareStoredLayers(stored[r][c], theta[r][c], SoilOf(r, c), layers_, nodata_value_);
      if (d.unknown) continue;
      ++cells;
      if (d.layer == 0) continue;
      sum_mm += d.water_mm;
      if (changed++ == 0) {
        first = d;
        first_row = r;
        first_column = c;
      }
      if (d.water_mm > gain.water_mm) {
        gain = d;
        gain_row = r;
        gain_column = c;
      }
      if (d.water_mm < loss.water_mm) {
        loss = d;
        loss_row = r;
        loss_column = c;
      }
    }
  if (changed == 0) return;
  const auto text = [](const char* format, double value) {
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, format, value);
    return std::string(buffer);
  };
  const auto at = [](int r, int c) {
    return " (row " + std::to_string(r) + ", column " + std::to_string(c) + ")";
  };
  const double mean = sum_mm / static_cast<double>(cells);
  *diag_ << "WARNING: the stored state " << file << " read by " << module_name_
         << " gives soil layers of other thicknesses than today's soil table in " << changed
         << " of its " << cells << " soil cells, the first at row " << first_row << ", column "
         << first_column << " (layer " << first.layer << ": " << text("%.4g", first.stored_thickness)
         << " m, today " << text("%.4g", first.thickness) << " m): the soil table (or the grid \""
         << kGridSoilTypes
         << "\") changed since the state was left. Its water contents are taken layer by layer "
            "into today's thicknesses: the profiles "
         << (mean >= 0 ? "gain " : "lose ") << text("%.1f", std::fabs(mean))
         << " mm of water on average over the " << cells << " soil cells";
  if (gain.layer != 0)
    *diag_ << "; the largest gain is " << text("%.1f", gain.water_mm) << " mm"
           << at(gain_row, gain_column);
  if (loss.layer != 0)
    *diag_ << "; the largest loss is " << text("%.1f", -loss.water_mm) << " mm"
           << at(loss_row, loss_column);
  *diag_ << ". Start from a state of today's soil table, or cold, unless this is meant"
         << kEndEntry;
}

void unsatzonmodellklasse::RefuseStackLevels(const std::string& file, long levels,
                                             const char* unit) const {
  *diag_ << "FATAL: wrong number of levels in stack " << file << " (there are " << levels << " "
         << unit << ", it must be " << layers_
         << "): the soil table (or the grid \"" << kGridSoilTypes
         << "\") changed since the state was left, whose soil had " << levels
         << " layers where today's has " << layers_
         << " (or the stack was written by another run); start from a state of today's soil "
            "table, or cold"
         << kEndEntry;
  throw kErrStorageContent;
}

void unsatzonmodellklasse::ReadLayerStack(const std::string& file, stack target) {
  stack raw = nullptr;
  const long levels = ReadStack(file, raw);
  const owned_stack read(*this, raw, 1, nrows_);
  if (levels != layers_) RefuseStackLevels(file, levels, "level");
  for (int r = first_row_; r <= last_row_; ++r)
    for (int c = 1; c <= ncols_; ++c)
      for (int l = 0; l <= layers_; ++l) target[r][c][l] = read.get()[r][c][l];
}

void unsatzonmodellklasse::DeriveState(bool cold_start) {
  stack theta = StateStack(kStateTheta);
  stack geodetic = StateStack(kStateGeodetic);
  stack heads = StateStack(kStateHeads);
  grid distance = StateGrid(kStateGwDistance);
  grid level = StateGrid(kStateGwLevel);
  grid theta_gw = StateGrid(kStateThetaGw);
  const groundwater_layer cold = ColdStartGroundwaterLayer(layers_, section_.ini_gw_level);
  if (cold_start && cold.bounded)
    *diag_ << "WARNING: ini_gw_level " << section_.ini_gw_level << " of " << module_name_
           << " puts the initial groundwater table at or below the bottom of the " << layers_
           << " soil layers: the table starts in layer " << layers_ << kEndEntry;
  long deep_cells = 0;
  double deepest = 0;
  for (int r = first_row_; r <= last_row_; ++r)
    for (int c = column_ranges_[r].first; c <= column_ranges_[r].last; ++c) {
      if (!IsSoilCell(r, c)) continue;
      const soil_entry& soil = SoilOf(r, c);
      int k_gw = cold.k_gw;
      if (!cold_start) {
        const std::vector<double> g = GeodeticHeads(soil, layers_, elevation_[r][c]);
        const groundwater_layer read =
            GroundwaterLayerFromDistance(g.data(), layers_, distance[r][c]);
        k_gw = read.k_gw;
        if (read.bounded) {
          if (deep_cells++ == 0 || distance[r][c] < deepest) deepest = distance[r][c];
        }
      }
      const soil_column_start s =
          DeriveColumnStart(soil, layers_, elevation_[r][c], k_gw, cold_start);
      for (int l = 0; l <= layers_; ++l) {
        const std::size_t li = static_cast<std::size_t>(l);
        theta[r][c][l] = s.theta[li];
        geodetic[r][c][l] = s.geodetic[li];
        heads[r][c][l] = s.heads[li];
      }
      if (cold_start) distance[r][c] = s.groundwater_distance;
      level[r][c] = s.groundwater_level;
      theta_gw[r][c] = s.theta_in_gwlevel;
    }
  if (deep_cells > 0)
    *diag_ << "WARNING: " << deep_cells << " cells of " << module_name_
           << " start with a groundwater distance at or below the bottom of their soil profile"
           << " (deepest " << deepest << " m): their table starts in layer " << layers_
           << kEndEntry;
}

void unsatzonmodellklasse::LogSoilWater(bool at_end) {
  if (ProcessNumber() != 0) return;
  stack theta = StateStack(kStateTheta);
  const int weights_index = FindGrid(kGridRelCellArea, false);
  const grid weights = weights_index > 0 ? Record(weights_index)->data : nullptr;
  std::FILE* log = std::fopen(RunLogName().c_str(), "a");
  if (!log) return;
  const auto column_water = [&](int r, int c) {
    const soil_entry& soil = SoilOf(r, c);
    double w = 0;
    for (int k = 1; k <= layers_; ++k)
      w += theta[r][c][k] * soil.thickness[static_cast<std::size_t>(k)];
    return w;
  };
  const int row = section_.control_row;
  const int col = section_.control_column;
  if (row > 0 && col > 0 && row >= first_row_ && row <= last_row_ && IsSoilCell(row, col)) {
    if (at_end)
      std::fprintf(log,
                   "(mpi_rank %d) soil water content (control point r=%d c=%d) at model-end: %lf "
                   "mm\n",
                   ProcessNumber(), row, col, column_water(row, col) * 1000);
    else
      std::fprintf(log,
                   "soil water content (for control point r=%d c=%d) at model-start: %lf mm\n",
                   row, col, column_water(row, col) * 1000);
  }
  // A glacier share holds its soil saturated: its water counts apart.
  double a = 0, b = 0, cw = 0, e = 0;
  for (int r = first_row_; r <= last_row_; ++r)
    for (int c = column_ranges_[r].first; c <= column_ranges_[r].last; ++c) {
      if (!IsSoilCell(r, c) || zone_grid_[r][c] <= 0) continue;
      const double g = GlacierShare(r, c);
      a += column_water(r, c) * (1 - g);
      if (g > 0) {
        const soil_entry& soil = SoilOf(r, c);
        for (int k = 1; k <= layers_; ++k)
          b += soil.thickness[static_cast<std::size_t>(k)] *
               soil.layers[static_cast<std::size_t>(k)].theta_sat * g;
      }
      const double rel = weights ? weights[r][c] : 1;
      cw += weights ? rel * (1 - g) + g : 1;
      e += weights ? (1 - g) + rel * g : 1;
    }
  const char* when = at_end ? "model-end" : "model-start";
  const double soil_part = cw > 0 ? a / cw : 0;
  const double glacier_part = e > 0 ? b / e : 0;
  std::fprintf(log, "mean soil water content for all cells at %s: %lf m^3/m^2\n", when,
               soil_part + glacier_part);
  std::fprintf(log,
               "mean soil water content for unglacierized or only partly unglacierized cells at "
               "%s: %lf m^3/m^2\n",
               when, soil_part);
  std::fprintf(log,
               "mean soil water content for partly or completely glacierized cells at "
               "%s: %lf m^3/m^2\n",
               when, glacier_part);
  std::fclose(log);
}

}  // namespace tavro
