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
// Values are written so that they read back exactly. The labels after each
// group are checked on reading, so a section written for other channels,
// sub-channels, sub-intervals or tracers is refused (71), never misread. A
// qvzuq line without its fill_end (older files) keeps the position rebuilt
// at set-up.
#include <cstdio>
#include <cstring>

#include "core/ctlread.h"
#include "core/diaglog.h"
#include "core/gridstore.h"
#include "routing/abfluss.h"
#include "soil/riverflow.h"

namespace tavro {

namespace {

std::size_t At(int i) { return static_cast<std::size_t>(i); }

void Put(std::FILE* f, double v) { std::fprintf(f, "%s ", RoundTripText(v).c_str()); }

// Whitespace-separated reading of one block, with the position of the
// message.
class state_reader {
 public:
  state_reader(std::FILE* f, diagnostics_log* diag, const std::string& path)
      : f_(f), diag_(diag), path_(path) {}

  [[noreturn]] void Fail(const std::string& what) {
    *diag_ << "FATAL: error reading " << what << " in file " << path_ << " (position " << p_
           << ")" << kEndEntry;
    throw kErrStorageContent;
  }
  std::string Word() {
    std::string w;
    int c = std::getc(f_);
    while (c != EOF && std::isspace(c)) c = std::getc(f_);
    while (c != EOF && !std::isspace(c)) {
      w.push_back(static_cast<char>(c));
      c = std::getc(f_);
    }
    if (c != EOF) std::ungetc(c, f_);
    return w;
  }
  long Integer(const std::string& what) {
    long long v = 0;
    if (ParseWholeInteger(Word(), -2147483647LL, 2147483647LL, v) != number_fault::kNone)
      Fail(what);
    return static_cast<long>(v);
  }
  double Number(const std::string& what) {
    double v = 0;
    if (ParseWholeNumber(Word(), v) != number_fault::kNone) Fail(what);
    return v;
  }
  std::string RestOfLine() {
    std::string rest;
    ReadRestOfLine(f_, rest);
    return rest;
  }
  void Line() { ++p_; }
  int Position() const { return p_; }

 private:
  std::FILE* f_;
  diagnostics_log* diag_;
  std::string path_;
  int p_ = 0;
};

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
  for (int b = 1; b <= tab.subchannels; ++b) {
    for (int k = 1; k <= K; ++k) tab.Qaus(b, k) = in.Number("a channel outflow");
    int l2 = 0, b2 = 0, k2 = 0;
    const std::string label = in.RestOfLine();
    in.Line();
    if (std::sscanf(label.c_str(), " (wqtab[local tributary %d].Qaus[subchannel %d][1..%d])", &l2,
                    &b2, &k2) != 3 ||
        l2 != l || b2 != b || k2 != K)
      in.Fail("the outflows of channel " + std::to_string(l) + ", sub-channel " +
              std::to_string(b) + " with " + std::to_string(K) +
              " sub-intervals (the section was written for other channels; found \"" + label +
              "\")");
    tab.qvzuq[At(b)] = in.Number("a flood-plain share");
    const std::string label2 = in.RestOfLine();
    in.Line();
    int fill_end = 0;
    const int read = std::sscanf(label2.c_str(),
                                 " (wqtab[local tributary %d].qvzuq[subchannel %d]) %d", &l2, &b2,
                                 &fill_end);
    if (read < 2 || l2 != l || b2 != b)
      in.Fail("the flood-plain share of channel " + std::to_string(l) + ", sub-channel " +
              std::to_string(b) + " (found \"" + label2 + "\")");
    if (read == 3) {
      const int low = (b - 1) * tab.Span() + K;
      if (fill_end < low || fill_end > low + tab.max_delta)
        in.Fail("the filled length of channel " + std::to_string(l) + ", sub-channel " +
                std::to_string(b) + " (" + std::to_string(fill_end) + ")");
      tab.fill_end[At(b)] = fill_end;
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
    for (double v : reservoirs_[m].state) Put(f, v);
    std::fprintf(f, " (reservoir %d)\n", static_cast<int>(m));
  }
  std::fprintf(f, "\n\n");
}

void routingclass::ReadState(std::FILE* f, const std::string& path) {
  state_reader in(f, diag_, path);
  in.Line();
  if (in.Integer("subbasin code") != tg_code_) in.Fail("subbasin code");
  in.RestOfLine();
  const int T = a_.tracers;
  int z = 0;
  for (std::size_t l = 1; l < channels_.size(); ++l) {
    routing_channel& c = channels_[l];
    const bool inflow = c.kind == channel_kind::kZL;
    const int label = inflow ? ++z : static_cast<int>(l);
    for (int a : c.inputs) {
      for (int t = 0; t <= T; ++t) {
        in.Line();
        if (in.Integer("tracer code") != t) in.Fail("tracer code");
        if (in.Integer("tributary index") != a) in.Fail("tributary index");
        in.RestOfLine();
        std::vector<double>& b = (*a_.history)[At(t)][At(a)];
        for (std::size_t p = 1; p < b.size(); ++p) b[p] = in.Number("an input-history value");
      }
      ReadSubChannels(in, c.tab, label);
      if (riverflow_ && !inflow) {
        riverflow_table& rec = riverflow_[a];
        for (int t = 0; t <= T; ++t) rec.flow_mm[t] = in.Number("a river-flow record");
        in.RestOfLine();
        rec.flowm3s = in.Number("a river-flow record");
        rec.speed = in.Number("a river-flow record");
        in.RestOfLine();
        in.Line();
        in.Line();
      }
    }
  }
  in.Line();
  if (in.Integer("reservoir code") != static_cast<long>(reservoirs_.size()) - 1)
    in.Fail("reservoir code");
  in.RestOfLine();
  for (std::size_t m = 1; m < reservoirs_.size(); ++m) {
    for (double& v : reservoirs_[m].state) v = in.Number("a reservoir state");
    in.RestOfLine();
  }
}

void abflussmodellklasse::WriteStorageSection(std::FILE* f) {
  if (!set_up_ || !Initialised()) return;
  std::fprintf(f, "[routing_model]\n");
  for (int d = 1; d <= DescriptionCount(); ++d) Description(d).WriteState(f);
  std::fprintf(f, "\n");
}

void abflussmodellklasse::ReadStorageSection(const std::string& storage_file_name,
                                             int readgrid) {
  storage_file_name_ = storage_file_name;
  if (!set_up_ || storage_file_name.empty()) return;
  if (readgrid == 0 || readgrid == 2 || readgrid == 4) return;
  const std::string path = tavro::PrefixDirectory(input_directory_, std::string_view(storage_file_name));
  std::FILE* f = std::fopen(path.c_str(), "rt");
  if (!f) {
    *diag_ << "FATAL: error opening storage content file " << path << kEndEntry;
    throw kStorageFileNotOpened;
  }
  std::string line;
  bool found = false;
  while (!found && ReadControlLine(f, line)) found = line.find("routing_model") != std::string::npos;
  try {
    if (!found) {
      *diag_ << "FATAL: error looking for the section routing_model in " << path << kEndEntry;
      throw kErrStorageContent;
    }
    for (int d = 1; d <= DescriptionCount(); ++d) descriptions_[At(d)]->ReadState(f, path);
  } catch (...) {
    std::fclose(f);
    throw;
  }
  std::fclose(f);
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
