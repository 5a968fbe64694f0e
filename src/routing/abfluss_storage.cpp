// abflussmodellklasse (see abfluss.h): the section "[routing_model]" of the
// storage content file, tracer set-up, flushing and the release at the run
// end.
//
// Section layout, one block per routing description in file order:
//   <TG code> (routing subbasin with tributaries <OL codes>)
//   per channel input and tracer: "<t> <slot> (tracer/flow index and ...)",
//     the input-history buffer (K + elements values, ten a line);
//   per sub-channel b: K outflows "(wqtab[local tributary l].Qaus[subchannel b][1..K])",
//     then "<qvzuq> (wqtab[local tributary l].qvzuq[subchannel b]) <fill_end>";
//   with river-flow records: flow_mm[0..T] and flowm3s, speed of each input;
//   "<count> (number of reservoirs)", then per reservoir its volume [m³] and
//   tracer concentrations "(reservoir m)".
// Then the section "[routing_irrigation]": "<T> <n> (tracers, subbasins)",
// and per index t = 0..T a line of the n subbasins' river water the
// irrigation model may take in the next step (t = 0 in mm per step over the
// subbasin's own area, then tracer concentrations) "(maxirrig t)", then
// the same of the reservoirs "(maxirrigFromReservoirs t)". A file without
// it (an older version) gives one WARNING: the first step finds no water
// for irrigation. Other counts are refused (71).
// With tracers, then the section "[routing_channel_tracers]": "<T>
// (tracers)", and per routing description, channel and sub-channel one
// line of the concentrations of tracers 1..T in the water its main-channel
// storage holds, then in its flood plains' storage, "(TG <code>, channel
// <l>, sub-channel <b>: main channel, then flood plains)"; with K > 1
// sub-intervals a storage is K tanks, one for each sub-interval, and the
// line lists the tanks of each storage in turn, K times T values, "(TG
// <code>, channel <l>, sub-channel <b>: main channel, then flood plains,
// each by sub-interval 1..<K>)". The tracer mass of a tank is that
// concentration times its water, which the outflows and flood-plain shares
// of "[routing_model]" give. A line of one value per tracer and storage
// under the first label (written while a storage was one tank) gives that
// value to each of the storage's tanks: the same mass, nothing lost. A
// file without the section (an older version) gives one WARNING, and every
// storage takes the concentrations of the water entering its channel at
// the start.
// Values are written so that they read back exactly. The labels after each
// group are checked on reading, so a section written for other channels,
// sub-channels, sub-intervals or tracers is refused (71), never misread. A
// qvzuq line without its fill_end (older files) keeps the position rebuilt
// at set-up. A value the state cannot hold (not finite, an outflow or
// reservoir volume below 0, a flood-plain share outside 0..1, a filled
// length outside the channel's window) ends the set-up with 71, naming
// file, line and value.
// Every other value has two bounds. Beyond the run's own tables and
// settings (the channel tables' qmax for water, 0 or what this run's
// irrigation and river exchange take below it, the tracer table's 0 and
// max_conc, the channel table's fastest velocity, a reservoir's table) a
// flood, a fill, or a run with other tables may have left it: the run goes
// on from it with one WARNING per kind of value, naming the first and the
// count. Beyond what a run can leave, the file is broken: 71, naming file,
// section, line, value and bound. Water: runoff above
// kMaxSpecificDischarge (more than any rain gives), or for a channel fed by
// an inflow, a routed outlet or observed discharge above
// kMaxRiverDischarge, and below 0 by more than that (no withdrawal takes
// more than the channel carried); a reservoir volume above what its table
// and the area routed to it gather in a century
// (routingclass::ReservoirVolumeLimit); a velocity above twice a free fall
// from kHighestRelief; a concentration beyond kMostConcentration either
// way (inflows, a reservoir's start and water taken below 0 mix into any
// other, but no run reaches it; beyond it masses overflow). The writer says
// when it leaves a value beyond these limits, which only an input beyond
// every bound of the run can bring.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "core/gridfile.h"
#include "core/ctlread.h"
#include "core/diaglog.h"
#include "core/storefile.h"
#include "core/gridstore.h"
#include "routing/abfluss.h"
#include "soil/riverflow.h"

namespace tavro {

namespace {

std::size_t At(int i) { return static_cast<std::size_t>(i); }

void Put(std::FILE* f, double v) { std::fprintf(f, "%s ", RoundTripText(v).c_str()); }

// Water in mm per step and tracer concentrations alike never fall below 0.
const value_range kFlowRange = NotBelow(0);

// The two levels of a stored value (water, a concentration, a velocity).
// Above `table` it lies beyond the run's own tables, as a flood leaves the
// channels above their tables' largest discharge: the run that left it went
// on from it, so a restart does too, with a WARNING. Above `limit` no basin
// holds or carries it: the file is broken, refused (71). Each text names
// its bound with its unit and reason.
struct stored_bound {
  double table = std::numeric_limits<double>::infinity();
  std::string table_text;
  double limit = std::numeric_limits<double>::infinity();
  std::string limit_text;
  // Below `low` no run leaves it: 0 but for a channel's water (WaterBound).
  double low = 0;
  std::string low_text = "0";
  // Below `table_low` (at least `low`) the run's own settings leave none: a
  // run of others (an irrigation table edited since) may have; warned.
  double table_low = 0;
  std::string table_low_text = "0";
};

// The water of a channel (history buffer, outflows, river-flow record), in
// mm per step. Its table ends at qmax; the heaviest rain ever measured gives
// less than kMaxSpecificDischarge, so no runoff of the basin exceeds it; a
// channel that inflows, a routed outlet or observed discharge feed may carry
// a river from beyond the basin, up to kMaxRiverDischarge over the smaller
// of the areas its water is given over.
stored_bound WaterBound(const table_settings& s, double outside_area,
                        const restart_limits& limits) {
  stored_bound b;
  b.table = SpecificToMm(s.qmax, s.dt);
  b.table_text = RoundTripText(b.table) + " mm per step (" + RoundTripText(s.qmax) +
                 " l/s/km2), the largest discharge of the channel tables";
  b.limit = SpecificToMm(kMaxSpecificDischarge, s.dt);
  b.limit_text = RoundTripText(b.limit) + " mm per step (" + RoundTripText(kMaxSpecificDischarge) +
                 " l/s/km2): no rain ever measured gives so much runoff";
  const double river = outside_area > 0 ? M3sToMm(kMaxRiverDischarge, outside_area, s.dt) : 0.0;
  if (river > b.limit) {
    b.limit = river;
    b.limit_text = RoundTripText(river) + " mm per step over " + RoundTripText(outside_area) +
                   " km2 (" +
                   RoundTripText(kMaxRiverDischarge) + " m3/s): no river carries so much";
  }
  // A step's withdrawal beyond its runoff routes a negative input, which
  // the channels' buffers and storages carry on (their outflows mix their
  // inputs): never further below 0 than one step's withdrawal. Today's
  // irrigation table and river exchange give how far; a run with others
  // may have taken more, but no withdrawal takes more than the soil's
  // river infiltration can, the channel's water of the step before.
  b.low = -b.limit;
  b.low_text = RoundTripText(b.low) +
               " mm per step: no withdrawal takes more than the soil's river infiltration can, "
               "the channel's water of the step before, whose bound is " +
               b.limit_text;
  if (limits.river_draw) {
    b.table_low = b.low;
    b.table_low_text = b.low_text;
  } else if (limits.withdrawn > 0) {
    b.table_low = -std::min(limits.withdrawn, b.limit);
    b.table_low_text = RoundTripText(b.table_low) + " mm per step: " + limits.withdrawn_text;
  } else {
    b.table_low_text =
        "0 mm per step: this run's irrigation table and soil take no water from the rivers";
  }
  return b;
}

// The same bound as discharge in m³/s over area km² (a river-flow record's).
stored_bound InM3s(const stored_bound& mm, double area, double dt) {
  stored_bound b;
  b.table = MmToM3s(mm.table, area, dt);
  b.table_text = RoundTripText(b.table) + " m3/s over " + RoundTripText(area) + " km2, " +
                 mm.table_text;
  b.limit = MmToM3s(mm.limit, area, dt);
  b.limit_text = RoundTripText(b.limit) + " m3/s over " + RoundTripText(area) + " km2, " +
                 mm.limit_text;
  b.low = MmToM3s(mm.low, area, dt);
  b.low_text = RoundTripText(b.low) + " m3/s over " + RoundTripText(area) + " km2, " + mm.low_text;
  b.table_low = MmToM3s(mm.table_low, area, dt);
  b.table_low_text = RoundTripText(b.table_low) + " m3/s over " + RoundTripText(area) + " km2, " +
                     mm.table_low_text;
  return b;
}

// Tracer t's concentration: within 0 and the tracer table's largest one
// where it gives one, as the soil leaves the water it releases. Routing
// mixes and decays what enters, but an inflow series may carry more, a
// reservoir start with more ("C0"), a lake's bed give its tracer to the
// first water that wets it, and water taken below 0 by irrigation mixes
// into any concentration: a run may leave such, so a restart goes on from
// it with a WARNING (and from one left under another tracer table). No run
// reaches kMostConcentration either way: beyond it the masses the routing
// forms (times a reservoir's volume) would overflow.
stored_bound ConcentrationBound(const restart_limits& limits, int t) {
  stored_bound b;
  const std::string most =
      RoundTripText(kMostConcentration) + ", " + ConcentrationRange().basis;
  b.limit = kMostConcentration;
  b.limit_text = most;
  b.low = -kMostConcentration;
  b.low_text = "-" + RoundTripText(kMostConcentration) +
               ": no concentration of any run lies so far below 0";
  b.table_low_text = "0, the least concentration of tracer " + std::to_string(t);
  const double largest = At(t) < limits.max_conc.size() ? limits.max_conc[At(t)] : 0.0;
  if (!(largest > 0)) return b;
  b.table = largest;
  b.table_text = RoundTripText(largest) + ", the largest concentration of tracer " +
                 std::to_string(t) + " in the tracer table";
  return b;
}

// A channel's velocity [m/s] is one of its table's: one above the table's
// fastest row comes from other channel values (edited since the state was
// left). No river flows faster than twice the speed of water falling
// freely from kHighestRelief.
stored_bound SpeedBound(const wqtab& tab) {
  double fastest = 0;
  for (int r = 1; r <= tab.Rows(); ++r) fastest = std::max(fastest, tab.v[At(r)]);
  stored_bound b;
  b.table = fastest;
  b.table_text = RoundTripText(fastest) + " m/s, the largest velocity of the channel's table";
  b.limit = 2 * FreeFallSpeed(kHighestRelief);
  b.limit_text = RoundTripText(b.limit) + " m/s, twice the speed of water falling freely from " +
                 RoundTripText(kHighestRelief) + " m: no river flows so fast";
  return b;
}

// One block read through the section reader: values are refused there
// (file, line, value); a block that does not fit the routing descriptions
// is reported with the position p of the block (see ReadState).
class state_reader {
 public:
  explicit state_reader(storage_section_reader& in) : in_(in) {}

  // A value as written (word), checked against b: refused above its limit,
  // counted above its table (WarnAboveTables).
  double Checked(std::string_view what, const std::string& word, const stored_bound& b) {
    const double value = in_.NumberIn(what, word, kAnyFinite);
    if (value < b.low) in_.Refuse(what, word, "lies below " + b.low_text);
    if (value > b.limit) in_.Refuse(what, word, "lies above " + b.limit_text);
    const std::string beyond = value > b.table        ? "lies above " + b.table_text
                               : value < b.table_low ? "lies below " + b.table_low_text
                                                     : std::string();
    if (!beyond.empty()) {
      auto kind = std::find_if(above_.begin(), above_.end(),
                               [&](const above_table& a) { return a.bound == beyond; });
      if (kind == above_.end())
        above_.push_back({in_.Place(), std::string(what), word, beyond, 1});
      else
        ++kind->count;
    }
    return value;
  }
  // The next value, checked against b.
  double Bounded(std::string_view what, const stored_bound& b) {
    return Checked(what, in_.Label(), b);
  }
  // One WARNING for each kind of value that lay above its table, naming the
  // first and how many more of whose there were.
  void WarnAboveTables(const std::string& whose) const {
    if (!in_.Log()) return;
    for (const above_table& a : above_)
      *in_.Log() << "WARNING: " << a.place << ": " << a.what << " \"" << a.word << "\" "
                 << a.bound
                 << (a.count > 1 ? ", and so do " + std::to_string(a.count - 1) +
                                       " more values of " + whose
                                 : std::string())
                 << ": the run goes on from " << (a.count > 1 ? "them" : "it")
                 << ", as the run that left " << (a.count > 1 ? "them" : "it") << " would have"
                 << kEndEntry;
  }

  // One FATAL entry: the block p of the section does not fit the routing
  // descriptions at the value last read; what names what was due, found
  // what stands there.
  [[noreturn]] void Fail(const std::string& what, const std::string& found) {
    if (in_.Log())
      *in_.Log() << "FATAL: error reading " << what << " in file " << in_.Path() << " (position "
                 << p_ << "): " << in_.Place() << ": \"" << found << "\" stands where "
                 << what << " is due: the section was written for other routing descriptions, "
                 << "channels, sub-intervals or tracers (another basin, control file or variant)"
                 << kEndEntry;
    throw kErrStorageContent;
  }
  // An integer read that must be expected: else one FATAL entry naming the
  // block p, the line, the value found and the one expected.
  void Expect(std::string_view what, long expected, const std::string& fail_what) {
    const long stored = Integer(what);
    if (stored == expected) return;
    if (in_.Log())
      *in_.Log() << "FATAL: error reading " << fail_what << " in file " << in_.Path()
                 << " (position " << p_ << "): " << in_.Place() << ": " << std::string(what)
                 << " \"" << stored << "\" differs from this run's " << expected
                 << ": the section was written for other routing descriptions (another basin, "
                    "control file or variant)"
                 << kEndEntry;
    throw kErrStorageContent;
  }
  long Integer(std::string_view what) {
    return static_cast<long>(in_.Integer(what, -2147483647LL, 2147483647LL));
  }
  // A value of a list whose length the routing descriptions decide: where
  // the list ends early (a label, or the end of the file, stands in its
  // place) the section was written for other descriptions.
  double ListValue(std::string_view what, const stored_bound& bound, const std::string& list) {
    const std::string word = in_.Label();
    if (word.empty()) in_.Refuse(what, word, "");  // the file ends
    if (word[0] == '(') Fail(list, word);
    return Checked(what, word, bound);
  }
  // The label after the values of a line, without the blanks around it.
  std::string LineLabel() { return in_.LineLabel(); }
  void SkipRestOfLine() { in_.RestOfLine(); }
  storage_section_reader& In() { return in_; }
  void Line() { ++p_; }

 private:
  struct above_table {
    std::string place, what, word, bound;
    long count = 0;
  };
  storage_section_reader& in_;
  int p_ = 0;
  std::vector<above_table> above_;
};

// The first value of values that lies beyond the limit of bound(i), as
// "<what> <value>, above <limit text>"; empty when none does.
template <typename Bound>
std::string FirstBeyondLimit(const std::string& what, const double* values, std::size_t first,
                             std::size_t end, Bound&& bound) {
  for (std::size_t i = first; i < end; ++i) {
    const stored_bound b = bound(i);
    if (values[i] > b.limit)
      return what + " " + RoundTripText(values[i]) + ", above " + b.limit_text;
    if (values[i] < b.low) return what + " " + RoundTripText(values[i]) + ", below " + b.low_text;
  }
  return {};
}

// The section with the water the rivers and reservoirs hold for the next
// step's irrigation, and the labels of its lines.
constexpr const char* kIrrigationSection = "routing_irrigation";
constexpr const char* kRiverLabel = "maxirrig";
constexpr const char* kReservoirLabel = "maxirrigFromReservoirs";
constexpr const char* kChannelTracerSection = "routing_channel_tracers";

// The label of a line of storage tracers: with one sub-interval a storage
// is one tank, with K each storage lists its K tanks.
std::string StorageTracerLabel(int tg_code, int channel, int subchannel, int sub_intervals) {
  return "(TG " + std::to_string(tg_code) + ", channel " + std::to_string(channel) +
         ", sub-channel " + std::to_string(subchannel) + ": main channel, then flood plains" +
         (sub_intervals > 1 ? ", each by sub-interval 1.." + std::to_string(sub_intervals) : "") +
         ")";
}

void WriteHistory(std::FILE* f, const std::vector<double>& b) {
  for (std::size_t p = 1; p < b.size(); ++p) {
    Put(f, b[p]);
    if (p % 10 == 0) std::fprintf(f, "\n");
  }
}

void WriteSubChannels(std::FILE* f, const wqtab& tab, int l) {
  const int K = tab.settings.sub_intervals;
  for (int b = 1; b <= tab.subchannels; ++b) {
    for (int k = 1; k <= K; ++k) Put(f, tab.Qaus(b, k));
    std::fprintf(f, " (wqtab[local tributary %d].Qaus[subchannel %d][1..%d])\n", l, b, K);
    std::fprintf(f, "%s (wqtab[local tributary %d].qvzuq[subchannel %d]) %d\n",
                 RoundTripText(tab.qvzuq[At(b)]).c_str(), l, b, tab.fill_end[At(b)]);
  }
}

void ReadSubChannels(state_reader& in, wqtab& tab, int l, const stored_bound& water) {
  const int K = tab.settings.sub_intervals;
  const std::string channel = "channel " + std::to_string(l);
  for (int b = 1; b <= tab.subchannels; ++b) {
    const std::string sub = channel + ", sub-channel " + std::to_string(b);
    const std::string prefix = "(wqtab[local tributary " + std::to_string(l) + "].";
    const std::string outflows = "the " + std::to_string(K) + " outflows of " + sub;
    for (int k = 1; k <= K; ++k)
      tab.Qaus(b, k) = in.ListValue("the outflow of " + sub, water, outflows);
    const std::string due = prefix + "Qaus[subchannel " + std::to_string(b) + "][1.." +
                            std::to_string(K) + "])";
    const std::string label = in.LineLabel();
    in.Line();
    if (label != due) in.Fail(outflows + " and their label " + due, label);
    tab.qvzuq[At(b)] = in.In().Number("the flood-plain share of " + sub, Between(0, 1));
    const std::string label2 = in.LineLabel();
    in.Line();
    const std::string expected = prefix + "qvzuq[subchannel " + std::to_string(b) + "])";
    if (label2.compare(0, expected.size(), expected) != 0)
      in.Fail("the label " + expected + " of the flood-plain share of " + sub, label2);
    const std::string fill = label2.substr(expected.size());
    if (fill.find_first_not_of(" \t") != std::string::npos) {
      // Files written before the filled length was saved lack it: the
      // position rebuilt at set-up stays.
      const int low = (b - 1) * tab.Span() + K;
      long long fill_end = 0;
      const number_fault fault = ParseWholeInteger(fill, low, low + tab.max_delta, fill_end);
      if (fault != number_fault::kNone)
        in.In().Refuse("the filled length of " + sub, fill.substr(fill.find_first_not_of(" \t")),
                       NumberFaultText(fault, true, low, low + tab.max_delta));
      tab.fill_end[At(b)] = static_cast<int>(fill_end);
    }
  }
}

}  // namespace

double routingclass::OutsideWaterArea(const routing_channel& c,
                                      const restart_limits& limits) const {
  bool outside = c.kind == channel_kind::kZL;
  double area = c.tab.values.channel_area;
  for (int p : c.inputs) {
    if (p > a_.n) continue;  // an inflow's slot: its channel's area
    outside = outside || (At(p) < limits.routed_outlet.size() && limits.routed_outlet[At(p)]) ||
              (a_.observed_substitution && a_.observed_column && (*a_.observed_column)[At(p)] > 0);
    if (SubbasinSlotArea(p) > 0) area = std::min(area, SubbasinSlotArea(p));
  }
  return outside ? area : 0.0;
}

double routingclass::ReservoirVolumeLimit(const SP_class& sp, const restart_limits& limits,
                                          std::string& basis) const {
  // A reservoir keeps what its rule does not release: one whose rule caps
  // its release below its inflow ("TargetCap") gathers most of it, far
  // beyond its table, and so does a lake in a flood. What it can hold is
  // its table's largest volume and all the water the area routed to it
  // gathers: the TG area over its area factor (km²), the most a surface
  // gathers in a century on each km² of it, and where a channel of the
  // description may carry water from beyond the basin, a river of
  // kMaxRiverDischarge over the same century.
  const double area_km2 = tg_factor_ > 0 ? tg_area_ / tg_factor_ : tg_area_;
  const double gathered = area_km2 * 1e6 * CenturyWaterMm() / 1000;
  bool outside = false;
  for (std::size_t l = 1; l < channels_.size(); ++l)
    outside = outside || OutsideWaterArea(channels_[l], limits) > 0;
  const double river = outside ? kMaxRiverDischarge * kCenturyHours * 3600 : 0.0;
  // Without a table nothing bounds its start ("V0"), nor what it holds.
  if (!std::isfinite(sp.LargestVolume())) {
    basis = "no table bounds it";
    return std::numeric_limits<double>::infinity();
  }
  const double table = sp.LargestVolume();
  char century[32];
  std::snprintf(century, sizeof century, "%.0f mm", CenturyWaterMm());
  basis = "the largest volume of " + sp.LargestVolumeTable() + ", " + RoundTripText(table) +
          " m3, and the water the " + RoundTripText(area_km2) +
          " km2 routed to it gather in a century (twice the world's record rain and a melt of " +
          RoundTripText(kMeltCeilingMmPerDay) + " mm a day, " + century + ")" +
          (outside ? " with a river of " + RoundTripText(kMaxRiverDischarge) +
                         " m3/s from beyond the basin over that century"
                   : std::string()) +
          ": no run fills it more";
  return table + gathered + river;
}

void routingclass::WriteState(std::FILE* f, const restart_limits& limits) const {
  std::fprintf(f, "%d (routing subbasin with tributaries", tg_code_);
  for (std::size_t j = 1; j < channels_.size(); ++j)
    if (channels_[j].kind == channel_kind::kOL) std::fprintf(f, " %d", channels_[j].element_code);
  std::fprintf(f, "\n");
  const int T = a_.tracers;
  // The first value a restart would refuse: a flow no basin carries comes
  // only from an input beyond every bound of the run (a rain or an inflow
  // series of its own), and the run says so once.
  std::string beyond;
  const auto check = [&](const std::string& found) {
    if (beyond.empty()) beyond = found;
  };
  int z = 0;
  for (std::size_t l = 1; l < channels_.size(); ++l) {
    const routing_channel& c = channels_[l];
    const bool inflow = c.kind == channel_kind::kZL;
    const int label = inflow ? ++z : static_cast<int>(l);
    const stored_bound water = WaterBound(c.tab.settings, OutsideWaterArea(c, limits), limits);
    for (int a : c.inputs) {
      for (int t = 0; t <= T; ++t) {
        std::fprintf(f, "%d %d (tracer/flow index and %s)\n", t, a,
                     inflow ? "external inflow" : "tributary subbasin");
        const std::vector<double>& b = (*a_.history)[At(t)][At(a)];
        WriteHistory(f, b);
        if (!inflow || t == T) std::fprintf(f, "\n");
        const stored_bound bound = t == 0 ? water : ConcentrationBound(limits, t);
        check(FirstBeyondLimit("the input history of tracer " + std::to_string(t) +
                                   " and input " + std::to_string(a) + " holds",
                               b.data(), 1, b.size(), [&](std::size_t) { return bound; }));
      }
      WriteSubChannels(f, c.tab, label);
      for (int j = 1; j <= c.tab.subchannels; ++j)
        check(FirstBeyondLimit("channel " + std::to_string(label) + ", sub-channel " +
                                   std::to_string(j) + " flows out with",
                               c.tab.qaus.data() + At(j * (c.tab.settings.sub_intervals + 2)),
                               1, At(c.tab.settings.sub_intervals + 1),
                               [&](std::size_t) { return water; }));
      if (riverflow_ && !inflow) {
        const riverflow_table& rec = riverflow_[a];
        for (int t = 0; t <= T; ++t) Put(f, rec.flow_mm[t]);
        std::fprintf(f, "(riverflow_table[%d].flow_mm[%d])\n", a, T + 1);
        std::fprintf(f, "%s %s (riverflow_table[%d].flowm3s/speed\n",
                     RoundTripText(rec.flowm3s).c_str(), RoundTripText(rec.speed).c_str(), a);
        const std::string record = "the river-flow record of subbasin " + std::to_string(a) +
                                   " holds";
        check(FirstBeyondLimit(record, rec.flow_mm, 0, At(T + 1), [&](std::size_t t) {
          return t == 0 ? water : ConcentrationBound(limits, static_cast<int>(t));
        }));
        check(FirstBeyondLimit(record, &rec.flowm3s, 0, 1, [&](std::size_t) {
          return InM3s(water, rec.area, a_.dt);
        }));
      }
    }
  }
  std::fprintf(f, "%d (number of reservoirs)\n", static_cast<int>(reservoirs_.size()) - 1);
  for (std::size_t m = 1; m < reservoirs_.size(); ++m) {
    const SP_class& sp = reservoirs_[m];
    for (double v : sp.state) Put(f, v);
    std::fprintf(f, " (reservoir %d)\n", static_cast<int>(m));
    check(FirstBeyondLimit("reservoir " + std::to_string(m) + " holds the concentration",
                           sp.state.data(), 1, sp.state.size(), [&](std::size_t t) {
                             return ConcentrationBound(limits, static_cast<int>(t));
                           }));
    // A cap below the inflow fills a reservoir beyond its table, a flood a
    // lake beyond its surface: say so, and whether a restart can go on.
    std::string basis;
    const double most = ReservoirVolumeLimit(sp, limits, basis);
    if (sp.state[0] > sp.LargestVolume())
      *diag_ << "WARNING: reservoir " << m << " (SP " << sp.number << ") of the routing "
             << "description of subbasin " << tg_code_ << " ends the run holding "
             << RoundTripText(sp.state[0]) << " m3, above "
             << RoundTripText(sp.LargestVolume()) << " m3, the largest volume of "
             << sp.LargestVolumeTable()
             << (sp.state[0] > most
                     ? ": above " + RoundTripText(most) + " m3 (" + basis +
                           "), which a run that starts from this storage content file refuses"
                     : std::string(
                           ": a run that starts from this storage content file goes on from it"))
             << kEndEntry;
  }
  std::fprintf(f, "\n\n");
  if (!beyond.empty() && diag_)
    *diag_ << "WARNING: the routing description of subbasin " << tg_code_
           << " ends the run in a state that a run starting from this storage content file "
              "refuses: "
           << beyond << kEndEntry;
}

void routingclass::ReadState(storage_section_reader& reader, const restart_limits& limits) {
  state_reader in(reader);
  in.Line();
  in.Expect("the subbasin code", tg_code_, "subbasin code");
  in.SkipRestOfLine();
  const int T = a_.tracers;
  int z = 0;
  for (std::size_t l = 1; l < channels_.size(); ++l) {
    routing_channel& c = channels_[l];
    const bool inflow = c.kind == channel_kind::kZL;
    const int label = inflow ? ++z : static_cast<int>(l);
    const stored_bound water = WaterBound(c.tab.settings, OutsideWaterArea(c, limits), limits);
    for (int a : c.inputs) {
      for (int t = 0; t <= T; ++t) {
        in.Line();
        in.Expect("the tracer code", t, "tracer code");
        in.Expect("the tributary index", a, "tributary index");
        in.SkipRestOfLine();
        std::vector<double>& b = (*a_.history)[At(t)][At(a)];
        const std::string what = "an input-history value of tracer " + std::to_string(t) +
                                 " and input " + std::to_string(a);
        const std::string list = "the input history of tracer " + std::to_string(t) +
                                 " and input " + std::to_string(a) + " (" +
                                 std::to_string(b.size() - 1) + " values)";
        const stored_bound bound = t == 0 ? water : ConcentrationBound(limits, t);
        for (std::size_t p = 1; p < b.size(); ++p) b[p] = in.ListValue(what, bound, list);
      }
      ReadSubChannels(in, c.tab, label, water);
      if (riverflow_ && !inflow) {
        riverflow_table& rec = riverflow_[a];
        const std::string what = "the river-flow record of subbasin " + std::to_string(a);
        for (int t = 0; t <= T; ++t)
          rec.flow_mm[t] = in.Bounded(what + ": flow_mm[" + std::to_string(t) + "]",
                                      t == 0 ? water : ConcentrationBound(limits, t));
        in.SkipRestOfLine();
        rec.flowm3s = in.Bounded(what + ": flowm3s", InM3s(water, rec.area, a_.dt));
        rec.speed = in.Bounded(what + ": speed", SpeedBound(c.tab));
        in.SkipRestOfLine();
        in.Line();
        in.Line();
      }
    }
  }
  in.Line();
  in.Expect("the reservoir count", static_cast<long>(reservoirs_.size()) - 1, "reservoir code");
  in.SkipRestOfLine();
  for (std::size_t m = 1; m < reservoirs_.size(); ++m) {
    // Volume [m³], then the tracer concentrations. A run may have filled
    // a reservoir above its table (a lake above its level-volume table at
    // its surface) and goes on from there, as the unbroken run would; far
    // beyond it, the file is broken.
    SP_class& sp = reservoirs_[m];
    const std::string what = "the state of reservoir " + std::to_string(m);
    const std::string volume = in.In().Label();
    sp.state[0] = in.In().NumberIn(what, volume, kFlowRange);
    const std::string name = "the volume (m3) of reservoir " + std::to_string(m) + " (SP " +
                             std::to_string(sp.number) + (sp.IsLake() ? ", a lake)" : ")");
    const std::string above = "lies above " + RoundTripText(sp.LargestVolume()) +
                              " m3, the largest volume of " + sp.LargestVolumeTable();
    std::string basis;
    const double most = ReservoirVolumeLimit(sp, limits, basis);
    if (sp.state[0] > most)
      in.In().Refuse(name, volume, "lies above " + RoundTripText(most) + " m3 (" + basis + ")");
    if (sp.state[0] > sp.LargestVolume() && diag_)
      *diag_ << "WARNING: " << in.In().Place() << ": " << name << " \"" << volume << "\" "
             << above << ": the run goes on from it, as the run that left it would have"
             << kEndEntry;
    for (std::size_t k = 1; k < sp.state.size(); ++k)
      sp.state[k] = in.Bounded(what + ": the concentration of tracer " + std::to_string(k),
                               ConcentrationBound(limits, static_cast<int>(k)));
    in.SkipRestOfLine();
  }
  in.WarnAboveTables("the routing description of subbasin " + std::to_string(tg_code_));
}

void routingclass::WriteStorageTracers(std::FILE* f) const {
  const int T = a_.tracers;
  for (std::size_t l = 1; l < channels_.size(); ++l) {
    const wqtab& tab = channels_[l].tab;
    const int K = tab.settings.sub_intervals;
    assert(tab.storage_tracers == T);
    for (int b = 1; b <= tab.subchannels; ++b) {
      for (int s = 0; s < 2; ++s)
        for (int k = 1; k <= K; ++k)
          for (int t = 1; t <= T; ++t) Put(f, tab.StorageConc(b, s, k, t));
      std::fprintf(f, "%s\n", StorageTracerLabel(tg_code_, static_cast<int>(l), b, K).c_str());
    }
  }
}

void routingclass::ReadStorageTracers(storage_section_reader& in,
                                      const restart_limits& limits) {
  const int T = a_.tracers;
  state_reader checked(in);
  std::vector<double> values;
  for (std::size_t l = 1; l < channels_.size(); ++l) {
    wqtab& tab = channels_[l].tab;
    const int K = tab.settings.sub_intervals;
    const std::size_t due = At(2 * K * T);
    for (int b = 1; b <= tab.subchannels; ++b) {
      const std::string label = StorageTracerLabel(tg_code_, static_cast<int>(l), b, K);
      const std::string what = "a storage concentration " + label;
      // A line ends early where the label stands in a value's place: files
      // written while a storage was one tank hold one value of each tracer
      // per storage.
      values.clear();
      std::string word;
      while (values.size() < due) {
        word = in.Label();
        if (word.empty()) in.Refuse(what, word, "");  // the file ends
        if (word[0] == '(') break;
        values.push_back(checked.Checked(
            what, word, ConcentrationBound(limits, static_cast<int>(values.size() % At(T)) + 1)));
      }
      const bool one_tank = K > 1 && values.size() == At(2 * T) && !word.empty() && word[0] == '(';
      if (values.size() < due && !one_tank)
        in.Refuse(what, word,
                  "stands where " + std::to_string(due) +
                      " concentrations are due (the section was written for other tracers or "
                      "sub-intervals)");
      const std::string expected = one_tank ? StorageTracerLabel(tg_code_, static_cast<int>(l), b, 1)
                                            : label;
      const std::string closing = one_tank ? word + " " + in.LineLabel() : in.LineLabel();
      if (closing != expected)
        in.Refuse("the label of a storage line", closing,
                  "is not \"" + expected +
                      "\" (the section was written for other descriptions, channels or tracers)");
      // A storage held as one tank: each of its tanks holds its mixture, so
      // the mass it held stays.
      for (int s = 0; s < 2; ++s)
        for (int k = 1; k <= K; ++k)
          for (int t = 1; t <= T; ++t)
            tab.StorageConc(b, s, k, t) =
                one_tank ? values[At(s * T + t - 1)] : values[At((s * K + k - 1) * T + t - 1)];
    }
  }
  checked.WarnAboveTables("the channel storages of the routing description of subbasin " +
                          std::to_string(tg_code_));
}

void abflussmodellklasse::WriteStorageSection(std::FILE* f) {
  if (!set_up_ || !Initialised()) return;
  std::fprintf(f, "[routing_model]\n");
  const restart_limits limits = RestartLimits();
  for (int d = 1; d <= DescriptionCount(); ++d) Description(d).WriteState(f, limits);
  std::fprintf(f, "\n");
  WriteIrrigationWater(f);
  WriteChannelTracers(f);
}

void abflussmodellklasse::WriteChannelTracers(std::FILE* f) const {
  if (tracer_count_ <= 0) return;
  std::fprintf(f, "[%s]\n%d (tracers)\n", kChannelTracerSection, tracer_count_);
  for (int d = 1; d <= DescriptionCount(); ++d) Description(d).WriteStorageTracers(f);
  std::fprintf(f, "\n");
}

void abflussmodellklasse::ReadChannelTracers(const std::string& path) {
  if (tracer_count_ <= 0) return;
  storage_section_reader in(diag_, path, kChannelTracerSection);
  if (!in.OpenSectionOrWarn(": the channels' storages hold the tracer concentrations of the "
                            "water entering the channels at the start")) {
    for (int d = 1; d <= DescriptionCount(); ++d) descriptions_[At(d)]->FillStorageTracers();
    return;
  }
  const int tracers = in.Int("the number of tracers", 0);
  in.RestOfLine();
  if (tracers != tracer_count_)
    in.Refuse("the number of tracers", std::to_string(tracers),
              "is not this run's " + std::to_string(tracer_count_));
  const restart_limits limits = RestartLimits();
  for (int d = 1; d <= DescriptionCount(); ++d)
    descriptions_[At(d)]->ReadStorageTracers(in, limits);
}

void abflussmodellklasse::WriteIrrigationWater(std::FILE* f) const {
  std::fprintf(f, "[%s]\n%d %d (tracers, subbasins)\n", kIrrigationSection, tracer_count_,
               zone_count_);
  for (const auto* arrays : {&maxirrig_, &maxirrig_res_})
    for (int t = 0; t <= tracer_count_; ++t) {
      for (int i = 1; i <= zone_count_; ++i) Put(f, (*arrays)[At(t)][i]);
      std::fprintf(f, "(%s %d)\n", arrays == &maxirrig_ ? kRiverLabel : kReservoirLabel, t);
    }
  std::fprintf(f, "\n");
}

void abflussmodellklasse::ReadIrrigationWater(const std::string& path) {
  storage_section_reader in(diag_, path, kIrrigationSection);
  if (!in.OpenSectionOrWarn(": the rivers and reservoirs hold no water for irrigation in the "
                            "first step"))
    return;
  const int tracers = in.Int("the number of tracers", 0);
  const int subbasins = in.Int("the number of subbasins", 0);
  in.RestOfLine();
  if (tracers != tracer_count_)
    in.Refuse("the number of tracers", std::to_string(tracers),
              "is not this run's " + std::to_string(tracer_count_));
  if (subbasins != zone_count_)
    in.Refuse("the number of subbasins", std::to_string(subbasins),
              "is not this run's " + std::to_string(zone_count_));
  // The water a subbasin's river or reservoir offers, in mm per step over
  // its own area: at most what all the basin's rain (below
  // kMaxSpecificDischarge) or a river (below kMaxRiverDischarge) brings to
  // it, or what the reservoir at its outlet holds within its restart limit.
  const restart_limits limits = RestartLimits();
  const double dt = settings_.dt;
  const double total_area = zone_table_[0].area_share;
  std::vector<stored_bound> river(At(zone_count_ + 1)), reservoir(At(zone_count_ + 1));
  for (int i = 1; i <= zone_count_; ++i) {
    const double own = zone_table_[i].area_share * total_area;
    if (!(own > 0)) continue;
    const double rain = SpecificToMm(kMaxSpecificDischarge, dt) * total_area / own;
    const double carried = M3sToMm(kMaxRiverDischarge, own, dt);
    river[At(i)].limit = std::max(rain, carried);
    river[At(i)].limit_text =
        RoundTripText(river[At(i)].limit) + " mm per step over subbasin " + std::to_string(i) +
        "'s " + RoundTripText(own) + " km2 (" +
        (rain > carried ? "the basin's " + RoundTripText(total_area) + " km2 at " +
                              RoundTripText(kMaxSpecificDischarge) +
                              " l/s/km2): no rain ever measured gives so much runoff"
                        : RoundTripText(kMaxRiverDischarge) + " m3/s): no river carries so much");
    reservoir[At(i)] = river[At(i)];
    // An outlet's river offers what its channel carried, which water taken
    // below 0 upstream may leave negative (warned about, as in a channel).
    river[At(i)].low = -river[At(i)].limit;
    river[At(i)].low_text = RoundTripText(river[At(i)].low) +
                            " mm per step: no withdrawal takes more than the river carried, "
                            "whose bound is " +
                            river[At(i)].limit_text;
  }
  for (int d = 1; d <= DescriptionCount(); ++d) {
    const routingclass& r = Description(d);
    const int g = r.TgIndex();
    const double own = zone_table_[g].area_share * total_area;
    if (r.Reservoirs().size() < 2 || !(own > 0)) continue;
    const SP_class& last = r.Reservoirs().back();
    std::string basis;
    const double held =
        M3sToMm(r.ReservoirVolumeLimit(last, limits, basis) / 60 / dt, own, dt);
    if (held <= reservoir[At(g)].limit) continue;
    reservoir[At(g)].limit = held;
    reservoir[At(g)].limit_text = RoundTripText(held) + " mm per step over subbasin " +
                                  std::to_string(g) + "'s " + RoundTripText(own) +
                                  " km2, the most its reservoir holds: " + basis;
  }
  // Read everything before anything is put in.
  state_reader checked(in);
  std::vector<std::vector<double>> read;
  for (const char* label : {kRiverLabel, kReservoirLabel})
    for (int t = 0; t <= tracer_count_; ++t) {
      const std::string what = std::string(label) + " " + std::to_string(t);
      std::vector<double>& row = read.emplace_back(At(zone_count_ + 1), 0.0);
      const std::vector<stored_bound>& water = label == kRiverLabel ? river : reservoir;
      for (int i = 1; i <= zone_count_; ++i)
        row[At(i)] = checked.Bounded(what + " of subbasin " + std::to_string(i),
                                     t == 0 ? water[At(i)] : ConcentrationBound(limits, t));
      const std::string closing = in.LineLabel();
      if (closing != "(" + what + ")") in.Refuse("the label of " + what, closing, "does not close its line");
    }
  checked.WarnAboveTables("the section [" + std::string(kIrrigationSection) + "]");
  std::size_t k = 0;
  for (auto* arrays : {&maxirrig_, &maxirrig_res_})
    for (int t = 0; t <= tracer_count_; ++t, ++k)
      for (int i = 1; i <= zone_count_; ++i) (*arrays)[At(t)][i] = read[k][At(i)];
}

restart_limits abflussmodellklasse::RestartLimits() const {
  restart_limits limits;
  limits.max_conc.assign(At(tracer_count_ + 1), 0.0);
  for (int t = 1; t <= tracer_count_ && tracer_table_; ++t)
    limits.max_conc[At(t)] = tracer_table_[t].max_conc;
  limits.routed_outlet.assign(At(zone_count_ + 1), 0);
  for (int d = 1; d <= DescriptionCount(); ++d)
    limits.routed_outlet[At(Description(d).TgIndex())] = 1;
  limits.withdrawn = irrigation_demand_ ? withdrawn_ : 0.0;
  limits.withdrawn_text = withdrawn_text_;
  limits.river_draw = river_draw_;
  return limits;
}

void abflussmodellklasse::ReadStorageSection(const std::string& storage_file_name,
                                             int readgrid) {
  storage_file_name_ = storage_file_name;
  if (!set_up_ || storage_file_name.empty()) return;
  if (readgrid == 0 || readgrid == 2 || readgrid == 4) return;
  const std::string path = tavro::PrefixDirectory(input_directory_, std::string_view(storage_file_name));
  storage_section_reader in(diag_, path, "routing_model");
  if (!in.Open()) {
    *diag_ << "FATAL: error opening storage content file " << path << InputOpenFailure(path)
           << kEndEntry;
    throw kStorageFileNotOpened;
  }
  if (!in.FindLineContaining("routing_model")) {
    *diag_ << "FATAL: error looking for the section [routing_model] in " << path
           << ": the file holds no such section" << in.MissingSectionHint() << kEndEntry;
    throw kErrStorageContent;
  }
  const restart_limits limits = RestartLimits();
  for (int d = 1; d <= DescriptionCount(); ++d) descriptions_[At(d)]->ReadState(in, limits);
  ReadIrrigationWater(path);
  ReadChannelTracers(path);
  // A lake that starts from the stored state holds the stored volume at its
  // level, as the run that wrote it left the cells after its last step: the
  // ponding grid was saved before that step's lake balance moved it.
  if (routing_readgrid_ != 0)
    for (int d = 1; d <= DescriptionCount(); ++d) {
      std::vector<SP_class>& reservoirs = descriptions_[At(d)]->Reservoirs();
      for (std::size_t m = 1; m < reservoirs.size(); ++m)
        if (reservoirs[m].IsLake()) reservoirs[m].WriteLakeLevelToCells(reservoirs[m].state[0]);
    }
}

// ---------------------------------------------------------------------------
// Tracers, flushing, release

void abflussmodellklasse::InitTracers(int& error, int tracer_count, tracer_entry* tracer_table,
                                      statistics_registry* registry, int registry_capacity) {
  error = 0;
  tracer_count_ = tracer_count > 0 ? tracer_count : 0;
  tracer_table_ = tracer_table;
  decay_step_.assign(At(tracer_count_ + 1), 1.0);
  decay_sub_.assign(At(tracer_count_ + 1), 1.0);
  tracer_zones_.assign(At(tracer_count_ + 1), {});
  tracer_tables_.clear();
  tracer_tables_.resize(At(tracer_count_ + 1));
  try {
    for (int t = 1; t <= tracer_count_; ++t) {
      const tracer_entry& e = tracer_table[t];
      if (e.radioactive == 1) {
        decay_step_[At(t)] = TracerDecayFactor(header_.time_step, e.half_time);
        decay_sub_[At(t)] =
            TracerDecayFactor(header_.time_step / settings_.sub_intervals, e.half_time);
      }
      std::vector<zone_record>& zones = tracer_zones_[At(t)];
      zones.assign(zone_table_, zone_table_ + zone_count_ + 1);
      for (zone_record& z : zones) z.weighted_cells = z.cell_count = 0;
      char name[1400];
      std::snprintf(name, sizeof name, "%s%.3s%.5s.%.3s", e.path.c_str(), e.id,
                    module_name_.c_str(), e.statext.c_str());
      int table_error = 0;
      tracer_tables_[At(t)] = std::make_unique<zonalstatistic>(
          table_error, diag_, nullptr, 1, 1, zones.data(), zone_count_, e.statcode, 99, name,
          output_directory_, output_list_count_, output_list_codes_);
      if (table_error) {
        error = table_error;
        return;
      }
      char title[200];
      std::snprintf(title, sizeof title, "tracer concentration for tracer %d (%s) ", t, e.id);
      tracer_tables_[At(t)]->WriteHeader(title, module_name_, registry, registry_capacity);
    }
  } catch (int code) {
    error = code;
  } catch (...) {
    error = kErrUncaughtException;
  }
}

void abflussmodellklasse::ReleaseTracers() {
  for (auto& table : tracer_tables_)
    if (table) table->Release();
  tracer_tables_.clear();
  tracer_zones_.clear();
}

void abflussmodellklasse::FlushBuffers() {
  if (!set_up_) return;
  if (table_) table_->FlushLines();
  for (auto& table : tracer_tables_)
    if (table) table->FlushLines();
  for (int d = 1; d <= DescriptionCount(); ++d)
    if (descriptions_[At(d)]) descriptions_[At(d)]->FlushElementOutputs();
}

void abflussmodellklasse::ReleaseModule() {
  if (GetFlowControl()) {
    set_up_ = false;
    ReleaseTracers();
    if (table_) {
      if (Initialised() && observed_open_)
        table_->WriteGoodnessOfFit(
            [&] {
              fit_pointers_linear_.clear();
              for (auto& row : fit_linear_) fit_pointers_linear_.push_back(row.data());
              return fit_pointers_linear_.data();
            }(),
            [&] {
              fit_pointers_log_.clear();
              for (auto& row : fit_log_) fit_pointers_log_.push_back(row.data());
              return fit_pointers_log_.data();
            }());
      table_->Release();
      table_.reset();
    }
    observed_.reset();
    observed_open_ = false;
    for (int d = 1; d <= DescriptionCount(); ++d)
      if (descriptions_[At(d)]) descriptions_[At(d)]->WarnAboutDischargesAboveTables();
    for (int d = 1; d <= DescriptionCount(); ++d)
      if (descriptions_[At(d)]) {
        descriptions_[At(d)]->FlushElementOutputs();
        Description(d).LogRelease();
      }
    descriptions_.clear();
    if (prec_on_lakes_index_ > 0) {
      ReleaseGrid(prec_on_lakes_index_);
      FreeMatrix(prec_on_lakes_, 1, nrows_, 1, ncols_);
      prec_on_lakes_index_ = 0;
    }
  }
  qg_ = nullptr;
  teilmodellklasse::ReleaseModule();
}

}  // namespace tavro
