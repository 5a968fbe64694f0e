// Discharge routing's coupling with irrigation: the river water the
// irrigation model may use in the next step, and its demand of this step
// taken from the rivers.
//
// Input: the irrigation model's per-subbasin river-water demand
// accumulators (zone_record: count, sum [mm], -, area share, weight), filled
// early in the step. Output: maxirrig[t][i] (water in mm per step over the
// subbasin's own area, then tracer concentrations), the runoff of each
// tributary and outlet lowered by its demand.
//
// Per step: the routing model turns each accumulator into the subbasin's
// mean demand less the water its reservoirs hold for it; each routing
// description, before routing its channels, makes the water of every
// tributary available and subtracts the tributary's demand from its runoff
// (a tributary that asks more than it carries routes a negative input);
// after routing it does the same at the outlet of its TG subbasin (floored
// at 0); the routing model finally carries the water of the tributaries
// down the chain of subbasins, each converted from its own area share to
// that of the subbasin downstream. Set-up passes take no part.
#include <algorithm>

#include "routing/abfluss.h"

namespace tavro {

namespace {
constexpr std::size_t At(int i) { return static_cast<std::size_t>(i); }
}  // namespace

void routingclass::WithdrawTributaryIrrigation() {
  if (!demand_ || !maxirrig_) return;
  const int K = a_.sub_intervals;
  const int T = a_.tracers;
  auto& sub = *a_.sub;
  for (std::size_t i = 1; i < channels_.size(); ++i) {
    const routing_channel& c = channels_[i];
    if (c.kind == channel_kind::kZL) continue;
    for (int p : c.inputs) {
      if (maxirrig_[0][p] != 0) continue;
      for (int t = 0; t <= T; ++t) maxirrig_[t][p] = sub[At(t)][At(1)][p];
      const double demand = demand_[p].cell_count;
      for (int k = 1; k <= K; ++k) sub[0][At(k)][p] -= demand;
    }
  }
}

void routingclass::TakeOutletIrrigation() {
  if (!demand_ || !maxirrig_ || maxirrig_[0][g_] != 0) return;
  const int K = a_.sub_intervals;
  const int T = a_.tracers;
  auto& sub = *a_.sub;
  const double share = demand_[g_].area_share;
  const double abfrel = a_.abfrel[0][g_];
  if (share <= 0 || abfrel <= 0) return;
  // The outlet's discharge is mm over the routed area A_TG / F_TG; the
  // irrigation model counts mm over the subbasin's own area.
  maxirrig_[0][g_] = abfrel / share * a_.discharge[0][g_] / tg_factor_;
  for (int t = 1; t <= T; ++t) maxirrig_[t][g_] = a_.discharge[t][g_];
  const double taken = share / abfrel * demand_[g_].cell_count * tg_factor_;
  for (int k = 1; k <= K; ++k) sub[0][At(k)][g_] = std::max(0.0, sub[0][At(k)][g_] - taken);
  a_.discharge[0][g_] = std::max(0.0, a_.discharge[0][g_] - taken);
}

void abflussmodellklasse::PrepareIrrigationDemand() {
  zone_record* d = irrigation_demand_;
  if (!d) return;
  const int n = zone_count_;
  for (int i = 1; i <= n; ++i) {
    for (int t = 0; t <= tracer_count_; ++t) maxirrig_[At(t)][i] = 0;
    d[i].cell_count = d[i].second_weighted_cells > 0 ? d[i].cell_count / d[i].second_weighted_cells
                                                     : 0.0;
  }
  for (int i = 1; i <= n; ++i)
    d[i].cell_count = std::max(0.0, d[i].cell_count - maxirrig_res_[0][At(i)]);
}

void abflussmodellklasse::AddTributaryIrrigation() {
  zone_record* d = irrigation_demand_;
  if (!d) return;
  const int n = zone_count_;
  double* available = maxirrig_[0];
  for (int e = 1; e <= n; ++e) {
    const int j = target_[0][e];
    if (j < 1) continue;
    double water = 0;
    if (target_[2][j] > 0) {
      water = std::max(0.0, d[j].cell_count);
    } else if (d[j].area_share > 0) {
      water = std::max(0.0, -discharge_[0][At(j)] * abfrel_[0][j] / d[j].area_share);
    }
    for (int x = target_[1][j], guard = 0; x > 0 && guard <= n; x = target_[1][x], ++guard)
      if (d[x].area_share > 0) available[x] += d[j].area_share * water / d[x].area_share;
  }
}

void abflussmodellklasse::SetIrrigationDemand(zone_record* demand) {
  if (!set_up_) return;
  irrigation_demand_ = demand;
  for (int i = 1; i <= DescriptionCount(); ++i) {
    descriptions_[At(i)]->SetIrrigationDemand(demand);
    descriptions_[At(i)]->SetMaxIrrigArrays(demand ? maxirrig_.data() : nullptr,
                                            demand ? maxirrig_res_.data() : nullptr);
  }
}

}  // namespace tavro
