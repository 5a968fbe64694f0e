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
// at set-up. A value the state cannot hold (not finite, a flow, outflow,
// concentration or reservoir volume below 0, a reservoir volume above the
// largest its table holds, a flood-plain share outside 0..1, a filled
// length outside the channel's window) ends the set-up with 71, naming
// file, line and value.
#include <cassert>
#include <cstdio>
#include <cstring>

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

// One block read through the section reader: values are refused there
// (file, line, value); a block that does not fit the routing descriptions
// is reported with the position p of the block (see ReadState).
class state_reader {
 public:
  explicit state_reader(storage_section_reader& in) : in_(in) {}

  [[noreturn]] void Fail(const std::string& what) {
    if (in_.Log())
      *in_.Log() << "FATAL: error reading " << what << " in file " << in_.Path() << " (position "
                 << p_ << ")" << kEndEntry;
    if (in_.Log())
      *in_.Log() << "FATAL: " << in_.Place() << ": the section was written for other routing "
                 << "descriptions (" << what << ")" << kEndEntry;
    throw kErrStorageContent;
  }
  // An integer read that must be expected: else Fail, naming both.
  void Expect(std::string_view what, long expected, const std::string& fail_what) {
    const long stored = Integer(what);
    if (stored == expected) return;
    if (in_.Log())
      *in_.Log() << "FATAL: error reading " << fail_what << " in file " << in_.Path()
                 << " (position " << p_ << ")" << kEndEntry;
    in_.RefuseMismatch(what, static_cast<double>(stored), static_cast<double>(expected));
  }
  long Integer(std::string_view what) {
    return static_cast<long>(in_.Integer(what, -2147483647LL, 2147483647LL));
  }
  // A value of a list whose length the routing descriptions decide: where
  // the list ends early (a label, or the end of the file, stands in its
  // place) the section was written for other descriptions.
  double ListValue(std::string_view what, const value_range& range, const std::string& list) {
    const std::string word = in_.Label();
    if (word.empty()) in_.Refuse(what, word, "");  // the file ends
    if (word[0] == '(') Fail(list);
    return in_.NumberIn(what, word, range);
  }
  double Number(std::string_view what, const value_range& range) { return in_.Number(what, range); }
  // The label after the values of a line, without the blanks around it.
  std::string LineLabel() { return in_.LineLabel(); }
  void SkipRestOfLine() { in_.RestOfLine(); }
  storage_section_reader& In() { return in_; }
  void Line() { ++p_; }

 private:
  storage_section_reader& in_;
  int p_ = 0;
};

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

// Water in mm per step and tracer concentrations alike never fall below 0.
const value_range kFlowRange = NotBelow(0);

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

void ReadSubChannels(state_reader& in, wqtab& tab, int l) {
  const int K = tab.settings.sub_intervals;
  const std::string channel = "channel " + std::to_string(l);
  for (int b = 1; b <= tab.subchannels; ++b) {
    const std::string sub = channel + ", sub-channel " + std::to_string(b);
    const std::string prefix = "(wqtab[local tributary " + std::to_string(l) + "].";
    const std::string outflows = "the outflows of " + sub + " with " + std::to_string(K) +
                                 " sub-intervals (the section was written for other channels";
    for (int k = 1; k <= K; ++k)
      tab.Qaus(b, k) = in.ListValue("the outflow of " + sub, kFlowRange, outflows + ")");
    const std::string label = in.LineLabel();
    in.Line();
    if (label != prefix + "Qaus[subchannel " + std::to_string(b) + "][1.." + std::to_string(K) +
                     "])")
      in.Fail(outflows + "; found \"" + label + "\")");
    tab.qvzuq[At(b)] = in.Number("the flood-plain share of " + sub, Between(0, 1));
    const std::string label2 = in.LineLabel();
    in.Line();
    const std::string expected = prefix + "qvzuq[subchannel " + std::to_string(b) + "])";
    if (label2.compare(0, expected.size(), expected) != 0)
      in.Fail("the flood-plain share of " + sub + " (found \"" + label2 + "\")");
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

void routingclass::WriteState(std::FILE* f) const {
  std::fprintf(f, "%d (routing subbasin with tributaries", tg_code_);
  for (std::size_t j = 1; j < channels_.size(); ++j)
    if (channels_[j].kind == channel_kind::kOL) std::fprintf(f, " %d", channels_[j].element_code);
  std::fprintf(f, "\n");
  const int T = a_.tracers;
  int z = 0;
  for (std::size_t l = 1; l < channels_.size(); ++l) {
    const routing_channel& c = channels_[l];
    const bool inflow = c.kind == channel_kind::kZL;
    const int label = inflow ? ++z : static_cast<int>(l);
    for (int a : c.inputs) {
      for (int t = 0; t <= T; ++t) {
        std::fprintf(f, "%d %d (tracer/flow index and %s)\n", t, a,
                     inflow ? "external inflow" : "tributary subbasin");
        WriteHistory(f, (*a_.history)[At(t)][At(a)]);
        if (!inflow || t == T) std::fprintf(f, "\n");
      }
      WriteSubChannels(f, c.tab, label);
      if (riverflow_ && !inflow) {
        const riverflow_table& rec = riverflow_[a];
        for (int t = 0; t <= T; ++t) Put(f, rec.flow_mm[t]);
        std::fprintf(f, "(riverflow_table[%d].flow_mm[%d])\n", a, T + 1);
        std::fprintf(f, "%s %s (riverflow_table[%d].flowm3s/speed\n",
                     RoundTripText(rec.flowm3s).c_str(), RoundTripText(rec.speed).c_str(), a);
      }
    }
  }
  std::fprintf(f, "%d (number of reservoirs)\n", static_cast<int>(reservoirs_.size()) - 1);
  for (std::size_t m = 1; m < reservoirs_.size(); ++m) {
    const SP_class& sp = reservoirs_[m];
    for (double v : sp.state) Put(f, v);
    std::fprintf(f, " (reservoir %d)\n", static_cast<int>(m));
    // A cap below the inflow fills a reservoir beyond its table, a flood a
    // lake beyond its surface: say so, and whether a restart can go on.
    if (sp.state[0] > sp.LargestVolume())
      *diag_ << "WARNING: reservoir " << m << " (SP " << sp.number << ") of the routing "
             << "description of subbasin " << tg_code_ << " ends the run holding "
             << RoundTripText(sp.state[0]) << " m3, above "
             << RoundTripText(sp.LargestVolume()) << " m3, the largest volume of "
             << sp.LargestVolumeTable()
             << (sp.state[0] > sp.RestartVolumeLimit()
                     ? ": more than ten times that volume, which a run that starts from this "
                       "storage content file refuses"
                     : ": a run that starts from this storage content file goes on from it")
             << kEndEntry;
  }
  std::fprintf(f, "\n\n");
}

void routingclass::ReadState(storage_section_reader& reader) {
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
                                 std::to_string(b.size() - 1) +
                                 " values; the section was written for other channels)";
        for (std::size_t p = 1; p < b.size(); ++p) b[p] = in.ListValue(what, kFlowRange, list);
      }
      ReadSubChannels(in, c.tab, label);
      if (riverflow_ && !inflow) {
        riverflow_table& rec = riverflow_[a];
        const std::string what = "the river-flow record of subbasin " + std::to_string(a);
        for (int t = 0; t <= T; ++t) rec.flow_mm[t] = in.Number(what, kFlowRange);
        in.SkipRestOfLine();
        rec.flowm3s = in.Number(what, kFlowRange);
        rec.speed = in.Number(what, kFlowRange);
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
    if (sp.state[0] > sp.RestartVolumeLimit())
      in.In().Refuse(name, volume,
                     above + ", by more than ten times: no flood fills it so far beyond its "
                             "table");
    if (sp.state[0] > sp.LargestVolume() && diag_)
      *diag_ << "WARNING: " << in.In().Place() << ": " << name << " \"" << volume << "\" "
             << above << ": the run goes on from it, as the run that left it would have"
             << kEndEntry;
    for (std::size_t k = 1; k < sp.state.size(); ++k) sp.state[k] = in.Number(what, kFlowRange);
    in.SkipRestOfLine();
  }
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

void routingclass::ReadStorageTracers(storage_section_reader& in) {
  const int T = a_.tracers;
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
        values.push_back(in.NumberIn(what, word, kFlowRange));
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
}

void abflussmodellklasse::WriteStorageSection(std::FILE* f) {
  if (!set_up_ || !Initialised()) return;
  std::fprintf(f, "[routing_model]\n");
  for (int d = 1; d <= DescriptionCount(); ++d) Description(d).WriteState(f);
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
  for (int d = 1; d <= DescriptionCount(); ++d) descriptions_[At(d)]->ReadStorageTracers(in);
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
  // Read everything before anything is put in.
  std::vector<std::vector<double>> read;
  for (const char* label : {kRiverLabel, kReservoirLabel})
    for (int t = 0; t <= tracer_count_; ++t) {
      const std::string what = std::string(label) + " " + std::to_string(t);
      std::vector<double>& row = read.emplace_back(At(zone_count_ + 1), 0.0);
      for (int i = 1; i <= zone_count_; ++i) row[At(i)] = in.Number(what);
      const std::string closing = in.LineLabel();
      if (closing != "(" + what + ")") in.Refuse("the label of " + what, closing, "does not close its line");
    }
  std::size_t k = 0;
  for (auto* arrays : {&maxirrig_, &maxirrig_res_})
    for (int t = 0; t <= tracer_count_; ++t, ++k)
      for (int i = 1; i <= zone_count_; ++i) (*arrays)[At(t)][i] = read[k][At(i)];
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
    *diag_ << "FATAL: error looking for the section routing_model in " << path << kEndEntry;
    throw kErrStorageContent;
  }
  for (int d = 1; d <= DescriptionCount(); ++d) descriptions_[At(d)]->ReadState(in);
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
