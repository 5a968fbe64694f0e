// Abstraction ("AL") and reservoir ("SP") elements of the routing
// descriptions: reading them from a description's text, their rule sections,
// the pairing of internal abstractions with internal inflows, and their part
// of a routing step at the outlet of the TG subbasin.
//
// Input: the description's text (each element's keys are read from its own
// part of the text only), the sections "[abstraction_rule_reservoir_n]" and
// "[abstraction_rule_abstraction_n]", the outlet's routed discharge [mm per
// step over A_R = TG area / TG area factor]. Output: the outlet's discharge
// after the abstractions and the reservoirs, the internal inflows fed by
// abstractions [m³/s in their slot], the reservoir water irrigation may use
// in the next step [mm per step over the TG subbasin's own area], and the
// elements' output files.
//
// A step at the outlet: the abstractions of modes 3 to 7 take their water in
// text order (from the last reservoir's store when the description has
// reservoirs, else from the discharge); then every reservoir balances its
// store with the discharge as inflow and hands its outflow on, so reservoirs
// act in series and the last one's outflow leaves the description. The last
// reservoir gives up the irrigation water, the abstractions' water and that
// of the mode 8 abstractions, which only it evaluates.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <span>

#include "core/diaglog.h"
#include "routing/abfluss.h"

namespace tavro {

namespace {

std::size_t At(int i) { return static_cast<std::size_t>(i); }

// The element number after the keyword at p (the description's reading
// has made sure that one follows every keyword).
int ElementNumber(const std::string& text, std::size_t p, std::size_t keyword_length,
                  std::size_t& end) {
  end = p + keyword_length;
  long long value = 0;
  ReadElementInteger(text, end, INT_MIN, INT_MAX, value);
  return static_cast<int>(value);
}

bool FeedsInflow(const AL_class& al) {
  return al.mode == kModeIntern || al.mode == kModeInternWithRule;
}

constexpr const char* kPairingFatal =
    "FATAL: \n ---> Error in connecting internal abstractions with internal inflows:\n";

}  // namespace

// ---------------------------------------------------------------------------
// Set-up

void abflussmodellklasse::ClaimElementNumber(std::vector<std::pair<int, int>>& numbers,
                                             const char* keyword, int number, int tg_code,
                                             const std::string& place) const {
  for (const auto& [claimed, tg] : numbers) {
    if (claimed != number) continue;
    *diag_ << "FATAL: " << place << ": the routing description of subbasin " << tg_code << " holds \"" << keyword
           << " " << number << "\", but " << keyword << " " << number
           << " stands already in the description of subbasin " << tg
           << ": the number names one element (its rule section and output file), so it may "
              "be given once"
           << kEndEntry;
    throw kErrElementText;
  }
  numbers.emplace_back(number, tg_code);
}

void abflussmodellklasse::ReadElements(routingclass& description, const joined_description& d) {
  const std::string& text = d.text;
  const char* out_dir = output_directory_ ? output_directory_ : "";
  // Abstraction numbers within this description: across descriptions an
  // internal abstraction's number is checked by its pairing with its inflow.
  std::vector<std::pair<int, int>> abstraction_numbers;
  for (std::size_t p = text.find("AL"); p != std::string::npos; p = text.find("AL", p + 2)) {
    std::size_t q = 0;
    const int number = ElementNumber(text, p, 2, q);
    ClaimElementNumber(abstraction_numbers, "AL", number, description.TgCode(),
                       DescriptionPlace(d, p));
    AL_class al;
    al.Bind(diag_, tracer_table_, tracer_count_, description.TgCode(), description.TgArea(),
            description.TgFactor(), header_.time_step, out_dir);
    al.ParseDescription(number, ElementText(text, q), routing_start_.year,
                        static_cast<int>(routing_start_.month),
                        static_cast<int>(routing_start_.day),
                        static_cast<int>(routing_start_.hour),
                        [&](std::size_t at) { return DescriptionPlace(d, q + at); });
    description.AddAbstraction(std::move(al));
  }
  for (std::size_t p = text.find("SP"); p != std::string::npos; p = text.find("SP", p + 2)) {
    std::size_t q = 0;
    const int number = ElementNumber(text, p, 2, q);
    ClaimElementNumber(reservoir_numbers_, "SP", number, description.TgCode(),
                       DescriptionPlace(d, p));
    SP_class sp;
    sp.Bind(diag_, tracer_table_, tracer_count_, description.TgCode(), header_.time_step * 60.0,
            out_dir, decay_step_);
    sp.ParseDescription(number, ElementText(text, q),
                        [&](std::size_t at) { return DescriptionPlace(d, q + at); });
    if (lake_flag_ != 0) {
      // A lake: its cells, their box and its level-volume table (written to
      // the working directory, as the channel tables are).
      lake_grids grids;
      FillLakeGrids(grids);
      sp.InitLake(grids, "");
    }
    sp.CreateOutputFile();
    // A lake starts from its cells when the run starts from stored state,
    // else it levels its initial volume onto them; a plain reservoir has no
    // cells.
    if (routing_readgrid_ != 0)
      sp.ReadLakeLevelFromCells();
    else
      sp.WriteLakeLevelToCells(sp.state[0]);
    description.AddReservoir(std::move(sp));
  }
}

void abflussmodellklasse::ReadElementRules() {
  for (int d = 1; d <= DescriptionCount(); ++d) {
    descriptions_[At(d)]->ReadReservoirRules(control_file_, control_path_);
    descriptions_[At(d)]->ReadAbstractionRules(control_file_, control_path_);
  }
}

void routingclass::ReadReservoirRules(std::FILE* control, const std::string& control_name) {
  for (std::size_t s = 1; s < reservoirs_.size(); ++s) reservoirs_[s].ReadRules(control, control_name);
}

void routingclass::ReadAbstractionRules(std::FILE* control, const std::string& control_name) {
  for (std::size_t a = 1; a < abstractions_.size(); ++a)
    abstractions_[a].ReadRules(control, control_name);
}

// Every "intern" inflow is fed by exactly one internal abstraction of the
// same number in a description of another TG subbasin, and every internal
// abstraction feeds one.
void abflussmodellklasse::CheckInternalInflows() {
  *diag_ << "checking connection of internal inflows and abstractions" << kEndEntry;
  const int count = DescriptionCount();
  for (int i = 1; i <= count; ++i) {
    routingclass& target = *descriptions_[At(i)];
    for (std::size_t z = 1; z < target.Inflows().size(); ++z) {
      const inflow_element& in = target.Inflows()[z];
      if (in.mode != kInflowIntern) continue;
      const int m = in.number;
      int first_ol = 0;
      for (std::size_t c = 1; c < target.Channels().size(); ++c)
        if (target.Channels()[c].kind == channel_kind::kOL) {
          first_ol = target.Channels()[c].slot;
          break;
        }
      int connected_from = 0;
      for (int k = 1; k <= count; ++k) {
        routingclass& source = *descriptions_[At(k)];
        for (std::size_t a = 1; a < source.Abstractions().size(); ++a) {
          AL_class& al = source.Abstractions()[a];
          if (!al.Internal() || al.number != m) continue;
          if (source.TgCode() == target.TgCode()) {
            *diag_ << kPairingFatal << "Abstraction AL " << m << " from routing description " << k
                   << " and inflow ZL " << m
                   << " are both defined for the same routing-subbasin TG " << target.TgCode()
                   << ".\nthis is not allowed\n"
                   << kEndEntry;
            throw kInternalPairSameTg;
          }
          if (connected_from != 0) {
            *diag_ << kPairingFatal << "in routing description " << k << " for TG "
                   << source.TgCode() << ":\nInflow " << m
                   << " is already connected to an internal abstraction.\nEach abstaction "
                      "(AL-element) must be conencted to exactly one internal inflow(ZL-element)\n"
                   << kEndEntry;
            throw kInternalInflowTwice;
          }
          al.ConnectInflow(target.TgIndex(), first_ol, target.TgArea());
          connected_from = k;
        }
      }
      if (connected_from == 0) {
        *diag_ << kPairingFatal << "in routing description " << i << " for TG " << target.TgCode()
               << ":\nInternal Inflow ZL " << m
               << " has no conenction to an internal abstraction.\nthis is not allowed\n"
               << kEndEntry;
        throw kInternalInflowUnconnected;
      }
      // Descriptions are routed in file order: an inflow routed before the
      // abstraction that feeds it receives that water one step late.
      if (connected_from > i)
        *diag_ << "WARNING: internal inflow ZL " << m << " of routing description " << i
               << " (TG " << target.TgCode() << ") is fed by abstraction AL " << m
               << " of routing description " << connected_from
               << ", which is routed later: the inflow carries the abstraction's water of the "
                  "step before. Place description "
               << connected_from << " before description " << i << "." << kEndEntry;
    }
  }
  for (int k = 1; k <= count; ++k) {
    const routingclass& source = *descriptions_[At(k)];
    for (std::size_t a = 1; a < source.Abstractions().size(); ++a) {
      const AL_class& al = source.Abstractions()[a];
      if (!al.Internal() || al.target_index != -1) continue;
      *diag_ << kPairingFatal << "in routing description " << k << " for TG " << source.TgCode()
             << ":\nInternal abstraction AL " << al.number
             << " is not connected to any internal inflow.\n"
             << kEndEntry;
      throw kInternalAbstractionUnconnected;
    }
  }
}

void routingclass::FlushElementOutputs() {
  for (std::size_t a = 1; a < abstractions_.size(); ++a) abstractions_[a].FlushOutput(1);
  for (std::size_t s = 1; s < reservoirs_.size(); ++s) reservoirs_[s].FlushOutput(1);
}

// ---------------------------------------------------------------------------
// Step

void routingclass::ConvertInternalInflow(const routing_channel& c) {
  for (std::size_t z = 1; z < inflows_.size(); ++z) {
    if (inflows_[z].number != c.element_code || inflows_[z].mode != kInflowIntern) continue;
    auto& sub = *a_.sub;
    for (int k = 1; k <= a_.sub_intervals; ++k)
      sub[0][At(k)][c.slot] = M3sToMm(sub[0][At(k)][c.slot], c.tab.values.channel_area, a_.dt);
    return;
  }
}

void routingclass::FeedInternalInflow(const AL_class& al, double flow_m3s) {
  const int slot = a_.n + al.number;
  auto& sub = *a_.sub;
  for (int k = 1; k <= a_.sub_intervals; ++k) {
    sub[0][At(k)][slot] = flow_m3s;
    for (int t = 1; t <= a_.tracers; ++t) sub[At(t)][At(k)][slot] = a_.discharge[t][g_];
  }
  a_.discharge[0][slot] = flow_m3s;
}

void routingclass::RouteElements(long year, long month, long day, long hour, bool setup_pass) {
  abstraction_sum_ = 0;
  const int AL = static_cast<int>(abstractions_.size()) - 1;
  const int SP = static_cast<int>(reservoirs_.size()) - 1;
  if (AL == 0 && SP == 0) return;
  const int T = a_.tracers;
  const int K = a_.sub_intervals;
  const double dt = a_.dt;
  const double area = tg_area_ / tg_factor_;  // A_R, km²
  const int mo = static_cast<int>(month), d = static_cast<int>(day), h = static_cast<int>(hour);
  auto& sub = *a_.sub;
  double* flow = flow_record_.data();

  // The reservoir water the irrigation model counts on, in mm over the TG
  // subbasin's own area (as it reads it), as a volume.
  const bool irrigation = demand_ && maxirrig_res_ && !setup_pass && SP > 0;
  const double own_area = demand_ ? demand_[g_].area_share * a_.abfrel[0][0] : 0.0;
  const double irrigation_m3 =
      irrigation && own_area > 0 ? MmToM3s(maxirrig_res_[0][g_], own_area, dt) * dt * 60 : 0.0;

  if (AL > 0) {
    const double available =
        SP > 0 ? M3sToMm((reservoirs_[At(SP)].state[0] - irrigation_m3) / dt / 60, area, dt)
               : a_.discharge[0][g_];
    for (int i = 1; i <= AL; ++i) {
      AL_class& al = abstractions_[At(i)];
      if (al.mode == kModeInternFromReservoir) continue;
      const double target = al.target_channel > 0 ? a_.discharge[0][al.target_channel] : 0.0;
      const double x = al.ComputeAbstraction(abstraction_sum_, available, target, year, mo, d, h);
      flow[0] = MmToM3s(x, area, dt);
      for (int t = 1; t <= T; ++t)
        flow[t] = SP > 0 ? reservoirs_[At(SP)].state[At(t)] : a_.discharge[t][g_];
      if (!setup_pass) al.StoreOutputRow(year, mo, d, h, flow);
      if (SP == 0) {
        a_.discharge[0][g_] -= x;
        for (int k = 1; k <= K; ++k) sub[0][At(k)][g_] -= x;
      }
      if (FeedsInflow(al)) FeedInternalInflow(al, flow[0]);
    }
  }

  // The first sub-interval water [m³/s] of the channel a mode 8 abstraction
  // feeds, for its target cap; negative for no channel.
  const auto channel_water = [&](int channel) {
    if (channel <= 0) return -1.0;
    for (std::size_t a = 1; a < abstractions_.size(); ++a)
      if (abstractions_[a].target_channel == channel)
        return MmToM3s(sub[0][1][channel], abstractions_[a].target_area, dt);
    return -1.0;
  };
  const std::span<AL_class> elements(abstractions_.data() + 1, At(AL));
  for (int s = 1; s <= SP; ++s) {
    SP_class& res = reservoirs_[At(s)];
    const bool last = s == SP;
    flow[0] = MmToM3s(a_.discharge[0][g_], area, dt);
    for (int t = 1; t <= T; ++t) flow[t] = a_.discharge[t][g_];
    const double abstraction_m3 =
        last && !setup_pass ? MmToM3s(abstraction_sum_, area, dt) * dt * 60 : 0.0;
    res.WaterBalanceStep(flow, last ? irrigation_m3 : 0.0, abstraction_m3, year, mo, d, h,
                         elements, last, channel_water);
    if (last)
      for (AL_class& al : elements) {
        if (al.mode != kModeInternFromReservoir) continue;
        FeedInternalInflow(al, al.abstraction[0]);
        flow[0] = al.abstraction[0];
        for (int t = 1; t <= T; ++t) flow[t] = res.state[At(t)];
        if (!setup_pass) al.StoreOutputRow(year, mo, d, h, flow);
      }
    a_.discharge[0][g_] = M3sToMm(res.outflow, area, dt);
    for (int t = 1; t <= T; ++t) a_.discharge[t][g_] = res.state[At(t)];
    for (int k = 1; k <= K; ++k)
      for (int t = 0; t <= T; ++t) sub[At(t)][At(k)][g_] = a_.discharge[t][g_];
    if (setup_pass) continue;
    if (last && maxirrig_res_ && own_area > 0) {
      maxirrig_res_[0][g_] = M3sToMm(res.state[0] / 60 / dt, own_area, dt);
      for (int t = 1; t <= T; ++t) maxirrig_res_[t][g_] = res.state[At(t)];
    }
    res.StoreOutputRow(year, mo, d, h);
  }
}

}  // namespace tavro
