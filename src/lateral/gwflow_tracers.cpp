// gwflowclass: tracers carried in the aquifer layers. Per tracer and layer a
// concentration grid "concstor_tracer_<t>_layer_<k>_<module>" (concentration
// for every tracer, also the non-evaporating ones: the mixing, the statistics
// and the soil model read it as one) and a zone statistic of the mean
// concentration; per tracer one mixing grid "concflux_tracer_<t>_<module>".
//
// Each sub-step a radioactive tracer decays at the start, and after a layer's
// water balance every cell mixes the water it held with the water it
// exchanged, each volume at the concentration of the cell it came from.
#include <cmath>
#include <cstdio>

#include "core/diaglog.h"
#include "core/gridstore.h"
#include "lateral/gwflow.h"

namespace tavro {

namespace {

constexpr std::size_t kNameBytes = 1201;
constexpr int kTracerPrecision = 99;

}  // namespace

void gwflowclass::InitTracers(int& error, int tracer_count, tracer_entry* tracer_table,
                              statistics_registry* registry, int registry_capacity) {
  error = 0;
  if (header_.flow_control == 0 || tracer_count <= 0 || !tracer_table) return;
  CatchErrorCode(error, [&] {
    gw_tracer_count_ = tracer_count;
    tracers_.resize(static_cast<std::size_t>(tracer_count) + 1);
    for (int t = 1; t <= tracer_count; ++t)
      SetUpLayerTracer(t, tracer_table[t], registry, registry_capacity);
  });
}

void gwflowclass::SetUpLayerTracer(int t, const tracer_entry& e, statistics_registry* registry,
                                   int capacity) {
  layer_tracer& tr = tracers_[static_cast<std::size_t>(t)];
  // The module's own factor for its sub-step; the shared table keeps none.
  tr.decay_factor =
      e.radioactive ? TracerDecayFactor(header_.time_step / sub_steps_, e.half_time) : 0.0;
  tr.evaporating = e.evaporating == 1;
  const std::size_t n = static_cast<std::size_t>(layer_count_) + 1;
  tr.zones.assign(n, {});
  tr.statistics.resize(n);
  tr.statistic_files.assign(n, std::string());
  tr.grid_files.assign(n, std::string());
  tr.concentration.assign(n, nullptr);
  tr.indices.assign(n, 0);
  char name[kNameBytes];
  for (int k = 1; k <= layer_count_; ++k) {
    const auto ks = static_cast<std::size_t>(k);
    tr.zones[ks].assign(static_cast<std::size_t>(zone_count_) + 1, zone_record{});
    if (zone_table_)
      for (int z = 0; z <= zone_count_; ++z) {
        tr.zones[ks][static_cast<std::size_t>(z)].code = zone_table_[z].code;
        tr.zones[ks][static_cast<std::size_t>(z)].area_share = zone_table_[z].area_share;
      }
    std::snprintf(name, sizeof name, "%s%.3s%.4s%.1d.%s", e.path.c_str(), e.id,
                  module_name_.c_str(), k, e.statext.c_str());
    tr.statistic_files[ks] = name;
    int statistics_error = 0;
    tr.statistics[ks] = std::make_unique<zonalstatistic>(
        statistics_error, diag_, rel_cell_area_, nrows_, ncols_, tr.zones[ks].data(), zone_count_,
        e.statcode, kTracerPrecision, tr.statistic_files[ks], output_directory_,
        output_list_count_, output_list_codes_);
    if (statistics_error != 0) throw statistics_error;
    char title[160];
    std::snprintf(title, sizeof title, "tracer concentration for tracer %d in layer %d (%s) ", t,
                  k, e.id);
    tr.statistics[ks]->WriteHeader(title, module_name_, registry, capacity);

    const int index = TakeFreeGridIndex();
    std::snprintf(name, sizeof name, "%s%.3s%.1d%.4s.%s", e.path.c_str(), e.id, k,
                  module_name_.c_str(), e.gridext.c_str());
    tr.grid_files[ks] = name;
    grid g = nullptr;
    if (readgrid_ == 1) {
      ReadGrid(tr.grid_files[ks], g, kFillNeighbours, true, true, 0.0, true);
    } else {
      g = matrix(1, nrows_, 1, ncols_, 0);
      for (int r = 1; r <= nrows_; ++r)
        for (int c = 1; c <= ncols_; ++c) g[r][c] = IsComputed(r, c) ? e.gwini : nodata_value_;
    }
    tr.concentration[ks] = g;
    RegisterGrid(index, tr.grid_files[ks], g, nullptr, 0,
                 "concstor_tracer_" + std::to_string(t) + "_layer_" + std::to_string(k) + "_" +
                     module_name_,
                 e.gridcode, 1, nrows_);
    MarkRestartState(index);  // read back with readgrid 1
    tr.indices[ks] = index;
  }
  tr.mixing = matrix(1, nrows_, 1, ncols_, 0);
  tr.mixing_index = TakeFreeGridIndex();
  RegisterGrid(tr.mixing_index, tr.grid_files[1], tr.mixing, nullptr, 0,
               "concflux_tracer_" + std::to_string(t) + "_" + module_name_, 0, 1, nrows_);
}

void gwflowclass::DecayTracers(int k) {
  const auto ks = static_cast<std::size_t>(k);
  for (std::size_t t = 1; t < tracers_.size(); ++t) {
    const layer_tracer& tr = tracers_[t];
    if (tr.decay_factor == 0) continue;
    grid conc = tr.concentration[ks];
    ForEachRow(first_row_, last_row_, ncols_, [&](int r) {
      for (int c = mesh_.RowFirst(r); c <= mesh_.RowLast(r); ++c)
        if (IsComputed(r, c) && mesh_.Glacier(r, c) < 1) conc[r][c] *= tr.decay_factor;
    });
  }
}

void gwflowclass::MixTracers(int k, int r, int c, const cell_exchange& e) {
  if (tracers_.size() < 2) return;
  const auto ks = static_cast<std::size_t>(k);
  const gw_layer& l = layers_[ks];
  const gw_layer* above = k > 1 ? &layers_[ks - 1] : nullptr;
  const double water = e.Total();
  for (std::size_t t = 1; t < tracers_.size(); ++t) {
    const layer_tracer& tr = tracers_[t];
    grid conc = tr.concentration[ks];
    const double own = conc[r][c];
    double mass = e.stored * own;
    // Each exchanged volume carries the concentration of the cell it leaves.
    if (e.has_north) mass += e.north * (l.qy[r - 1][c] > 0 ? conc[r - 1][c] : own);
    if (e.has_east) mass += e.east * (l.qx[r][c] > 0 ? own : conc[r][c + 1]);
    if (e.has_south) mass += e.south * (l.qy[r][c] > 0 ? own : conc[r + 1][c]);
    if (e.has_west) mass += e.west * (l.qx[r][c - 1] > 0 ? conc[r][c - 1] : own);
    if (above) mass += e.above * (above->leakage[r][c] < 0 ? tr.concentration[ks - 1][r][c] : own);
    if (k < layer_count_) mass += e.below * (l.leakage[r][c] < 0 ? own : tr.concentration[ks + 1][r][c]);
    tr.mixing[r][c] = water > 0 ? mass / water : 0.0;
  }
}

void gwflowclass::CopyBackTracers(int k) {
  const auto ks = static_cast<std::size_t>(k);
  for (std::size_t t = 1; t < tracers_.size(); ++t) {
    layer_tracer& tr = tracers_[t];
    grid conc = tr.concentration[ks];
    zonalstatistic* stat = tr.statistics[ks].get();
    // Row order: the zone sums are the same for every thread count.
    for (int r = first_row_; r <= last_row_; ++r)
      for (int c = mesh_.RowFirst(r); c <= mesh_.RowLast(r); ++c) {
        if (mesh_.zone[r][c] == nodata_value_) {
          conc[r][c] = nodata_value_;
          continue;
        }
        // A fully glaciated cell was not mixed: it keeps its concentration
        // (the mixing grid holds another layer's value there).
        if (mesh_.Glacier(r, c) >= 1) continue;
        conc[r][c] = tr.mixing[r][c];
        // The zone's mean concentration over its area: every mixed cell
        // counts with weight 1 (the statistic adds its "RelCellArea"), not
        // with its water volume W. A volume weight would only hide a zone
        // all of whose cells hold no water, whose concentration the mixing
        // already set to 0; an aquifer cell keeps stored water, so the
        // tables show the same means and never a gap.
        const int code = ZoneCodeOf(mesh_.zone[r][c]);
        if (stat && zone_code_index_ && code >= 0 && code <= largest_zone_code_)
          stat->AddValue(r, c, zone_code_index_[code], conc[r][c], 1.0);
      }
  }
}

void gwflowclass::ReleaseTracers() {
  if (header_.flow_control != 0) FreeLayerTracers(true);
}

void gwflowclass::FreeLayerTracers(bool release_records) {
  for (layer_tracer& tr : tracers_) {
    for (std::size_t k = 1; k < tr.concentration.size(); ++k) {
      if (tr.statistics[k]) {
        if (release_records) tr.statistics[k]->Release();
        tr.statistics[k].reset();
      }
      if (release_records && tr.indices[k] > 0) ReleaseGrid(tr.indices[k]);
      if (tr.concentration[k]) FreeMatrix(tr.concentration[k], 1, nrows_, 1, ncols_);
    }
    if (release_records && tr.mixing_index > 0) ReleaseGrid(tr.mixing_index);
    if (tr.mixing) FreeMatrix(tr.mixing, 1, nrows_, 1, ncols_);
    tr = layer_tracer{};
  }
  tracers_.clear();
  gw_tracer_count_ = 0;
}

}  // namespace tavro
