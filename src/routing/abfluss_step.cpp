// Routing descriptions (routingclass, see abfluss.h): channels, area shares,
// inflows, the flow arrays and one routing step; the routing model's
// InitRouting and RunStep.
//
// A step of a description: the TG subbasin's own runoff and every channel's
// routed outflow, weighted by their area shares, arrive at the TG outlet
// sub-interval by sub-interval; their mean is the outlet's discharge (mm per
// step over the area routed to the outlet, times the TG area factor), where
// a description downstream finds it as a tributary's runoff.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "core/calendar.h"
#include "core/gridfile.h"
#include "core/diaglog.h"
#include "core/outclaim.h"
#include "routing/abfluss.h"
#include "soil/riverflow.h"

namespace tavro {

namespace {
// Casts an int index for the vectors' unsigned subscripts. A negative index would wrap round to a
// huge one, so it has to be ruled out beforehand, as ObservedValue does with column < 1.
std::size_t At(int i) { return static_cast<std::size_t>(i); }
// Years up to 999 count from 1900: 85 becomes 1985 and 102 becomes 2002, while 1000 and above stay
// as they are.
int Year4(std::int32_t year) { return year <= 999 ? year + 1900 : year; }

// The inflow [m³/s] of the current record of an "extern" series. A missing
// value (-9998 and below) counts as 0; any other value below 0 would take
// water out of the channel, and one above what any river carries is a
// typing error: both end the run naming file, line and column (42).
double SeriesInflow(diagnostics_log* diag, const inflow_element& in, const table_file& r) {
  // Columns are counted from 1 with the date in front of the values, so column 5 is value 0.
  const double q = r.GetValue(in.column - 5);
  if (q <= -9998) return 0.0;
  // Both bounds are tested for the good case, so a NaN, which fails every comparison, falls
  // through to the FATAL entry too.
  if (q >= 0 && q <= kMaxRiverDischarge) return q;
  *diag << "FATAL: inflow series " << in.file_name << ", line "
        << static_cast<long long>(r.RecordLine()) << ", column " << in.column << " (inflow ZL "
        << in.number << "): " << RoundTripText(q) << " m3/s lies outside 0 to "
        << RoundTripText(kMaxRiverDischarge)
        << " m3/s, the discharges a river carries (a missing value is written as -9999)"
        << kEndEntry;
  throw kRoutingBadInflow;
}
}  // namespace

// The four element vectors start with one empty entry, so elements count from 1 and size() is the
// number the next one gets.
routingclass::routingclass(diagnostics_log* diag, int number, int tg_code, int tg_index,
                           double tg_area, double tg_factor)
    : diag_(diag), number_(number), tg_code_(tg_code), g_(tg_index), tg_area_(tg_area),
      tg_factor_(tg_factor), channels_(1), inflows_(1), abstractions_(1), reservoirs_(1) {}

// The channels of the inflows must be added last and in the inflows' order: the channel of inflow
// z is looked up at channels_.size() - inflows_.size() + z. With 5 channels and 2 inflows the
// sizes are 6 and 3, so z = 1 gives channel 4 and z = 2 gives channel 5.
void routingclass::AddChannel(routing_channel channel) { channels_.push_back(std::move(channel)); }

// For an "extern" series this leaves the reader standing on the record of the start date, whose
// discharge becomes setup_value. The first ReadInflowStep then compares and uses that same record.
// Other modes are stored as handed in.
void routingclass::SetInflow(inflow_element inflow, const model_date& start) {
  if (inflow.mode == kInflowExtern) {
    const int z = static_cast<int>(inflows_.size());
    inflow.reader = std::make_unique<table_file>(diag_);
    table_file& r = *inflow.reader;
    const int h = r.Open(inflow.file_name, 100000);
    if (r.State() == kTableNotFound) {
      *diag_ << "FATAL: error opening " << inflow.file_name << " for inflow " << z
             << InputOpenFailure(inflow.file_name) << kEndEntry;
      throw kErrElementFile;
    }
    const std::string which = " (inflow ZL " + std::to_string(inflow.number) + ")";
    if (r.State() == kTableReadError)
      FailSeriesLine(*diag_, "inflow series", r, which, "as -9999", kRoutingEndOfSection);
    // The row count starts from what Open returned: with h = 2 and start_row = 10, seven records
    // are passed and i ends at 9. A start_row of h + 1 or less passes none.
    int i = h;
    while (i < inflow.start_row - 1) {
      r.NextRecord();
      if (r.State() == kTableReadError)
        FailSeriesLine(*diag_, "inflow series", r, which, "as -9999", kRoutingEndOfSection);
      if (r.State() == kTablePastEnd) {
        *diag_ << "FATAL: error searching in " << inflow.file_name << " for row "
               << inflow.start_row << "\nactual reached row: " << i << kEndEntry;
        throw kRoutingEndOfSection;
      }
      ++i;
    }
    // The search below advances before it looks at a date; without this step back the record
    // reached here would never be compared.
    r.MoveCursor(-1);
    while (true) {
      r.NextRecord();
      if (r.State() == kTableReadError)
        FailSeriesLine(*diag_, "inflow series", r, which, "as -9999", kRoutingEndOfSection);
      if (r.State() == kTablePastEnd) {
        *diag_ << "FATAL: starting date " << start.day << "." << start.month << "." << start.year
               << ", " << start.hour << ". h in " << inflow.file_name
               << " not found (search started at row " << inflow.start_row << ")" << kEndEntry;
        throw kRoutingEndOfSection;
      }
      std::int32_t y, m, d, hh;
      r.GetDate(y, m, d, hh);
      if (Year4(y) == start.year && m == start.month && d == start.day && hh == start.hour) break;
    }
    // Tracers are read from the inflow's own arrays once they are bound; the
    // count is checked when the arrays are bound.
    inflow.setup_value = SeriesInflow(diag_, inflow, r);
  }
  inflows_.push_back(std::move(inflow));
}

// Passing one description's result as previous to the next gives the maximum over all of them; a
// description without channels returns previous unchanged.
int routingclass::MaxStorageElements(int previous) const {
  for (std::size_t i = 1; i < channels_.size(); ++i)
    previous = std::max(previous, channels_[i].tab.elements);
  return previous;
}

// Looks at row 1 of each channel's table alone and drops the fraction, so 7.9 counts as 7; 0 when
// there is no channel.
double routingclass::LongestTravelTime() const {
  double longest = 0;
  for (std::size_t i = 1; i < channels_.size(); ++i)
    longest = std::max(longest, std::trunc(channels_[i].tab.t[1]));
  return longest;
}

void routingclass::ComputeAreaShares(double** abfrel) {
  shares_.assign(channels_.size(), 0.0);
  shares_[0] = abfrel[0][g_];
  for (std::size_t j = 1; j < channels_.size(); ++j) {
    const routing_channel& c = channels_[j];
    if (c.kind == channel_kind::kZL) continue;
    // The TG's own area already stands in shares_[0]; counting it here would double it.
    for (int slot : c.inputs) shares_[j] += slot == g_ ? 0.0 : abfrel[0][slot];
  }
  double sum = 0;
  for (double s : shares_) sum += s;
  for (double& s : shares_) s = sum > 0 ? s / sum * tg_factor_ : 0.0;
  // From here on the TG's slot stands for the whole area routed to its outlet, which is what a
  // description downstream reads as its tributary's area.
  abfrel[0][g_] = sum;
  abfrel[1][g_] = tg_factor_;
  if (abfrel[0][0] > 0) {
    // abfrel[0][0] scales the relative areas to real ones. When it is 0 there is nothing to
    // compare with, and the area of the control file stays.
    const double zone_area = abfrel[0][0] * sum;
    if (tg_area_ < zone_area - 0.001 || tg_area_ > zone_area + 0.001) {
      *diag_ << "INFO: Basin " << tg_code_ << ": area in contr.file: " << tg_area_
             << " <-> zone-grid " << zone_area << " (adjusted to the latter)" << kEndEntry;
      tg_area_ = zone_area;
    }
  }
  // Comes after the adjustment above, so that the abstractions convert with the same area as the
  // channels.
  for (std::size_t a = 1; a < abstractions_.size(); ++a) abstractions_[a].SetArea(tg_area_);
}

void routingclass::WriteWQTables(const int* code_index) const {
  for (std::size_t i = 1; i < channels_.size(); ++i) {
    const routing_channel& c = channels_[i];
    char name[64];
    std::string title;
    char line[256];
    if (c.kind == channel_kind::kZL) {
      std::snprintf(name, sizeof name, "wq_tabZL.%.3d", c.element_code);
      std::snprintf(line, sizeof line,
                    "waterlevel-discharge-table for the channel of inflow %d to the outlet of "
                    "subbasin %d\n",
                    c.element_code, tg_code_);
      title = line;
    } else {
      // The file name takes the number from code_index, padded to three digits (7 gives 007),
      // whereas the title prints element_code itself.
      std::snprintf(name, sizeof name, "wq_table.%.3d", code_index[c.element_code]);
      if (c.kind == channel_kind::kOL || c.members.empty()) {
        std::snprintf(line, sizeof line,
                      "waterlevel-discharge-table for the channel of subbasin %d to the outlet "
                      "of subbasin %d\n",
                      c.element_code, tg_code_);
        title = line;
      } else {
        std::snprintf(line, sizeof line,
                      "waterlevel-discharge-table for the channel of subbasins %d",
                      c.element_code);
        title = line;
        // The last member is left to the "and" below: code 3 with members 5 and 8 reads "subbasins
        // 3, 5 and 8".
        for (std::size_t m = 0; m + 1 < c.members.size(); ++m)
          title += ", " + std::to_string(c.members[m]);
        std::snprintf(line, sizeof line, " and %d to the outlet of subbasin %d\n",
                      c.members.back(), tg_code_);
        title += line;
      }
    }
    // The title ends with a newline meant for the table file; the claim takes the text before it.
    ClaimOutputFile(name, "the " + title.substr(0, title.find('\n')));
    std::FILE* f = std::fopen(name, "wt");
    // A file that cannot be opened does not end the run: the entry is logged and the next
    // channel's table is tried.
    if (!f) {
      *diag_ << "FATAL: error opening file " << name << " (check user rights or disk space)"
             << kEndEntry;
      continue;
    }
    WriteWqTableFile(f, title, c.tab);
    std::fclose(f);
  }
}

// Sizes the work arrays as [tracer][sub-interval], where tracer 0 is the water and sub-intervals
// count from 1, and fills the channels' history. Channels and inflows must be complete by then,
// and the zones' discharges must already stand in a_.discharge, because the history is filled from
// them.
void routingclass::BindFlowArrays(const routing_arrays& arrays) {
  a_ = arrays;
  const int T = a_.tracers;
  const int K = a_.sub_intervals;
  tg_inflow_.assign(At(T + 1), std::vector<double>(At(K + 1), 0.0));
  input_.assign(At(T + 1), std::vector<double>(At(K + 1), 0.0));
  // The pointers lead into the vectors of input_, so they have to be collected anew whenever those
  // are assigned, and input_ must not be resized afterwards.
  input_pointers_.clear();
  for (auto& v : input_) input_pointers_.push_back(v.data());
  buffer_pointers_.assign(At(T + 1), nullptr);
  flow_record_.assign(At(T + 1), 0.0);
  for (std::size_t z = 1; z < inflows_.size(); ++z) {
    const inflow_element& in = inflows_[z];
    const routing_channel& c = channels_[channels_.size() - inflows_.size() + z];
    // The inflows' slots follow the n zones. The discharge is turned into a depth over the area of
    // the inflow's own channel, and AddToTgInflow later converts it from that area to the TG's.
    a_.discharge[0][a_.n + in.number] = M3sToMm(in.setup_value, c.tab.values.channel_area, a_.dt);
    if (in.reader) {
      // The water's value and T tracer values have to fit: column 5 with 2 tracers needs 3 values,
      // indices 0 to 2.
      const int needed = in.column + T - 4;
      if (in.reader->ValueCount() < needed) {
        *diag_ << "FATAL: there is not the required number of columns in " << in.file_name
               << " for reading ZL[" << z << "] and the follwoing " << T
               << " tracer values starting from column " << in.column << kEndEntry;
        throw kRoutingEndOfSection;
      }
    }
  }
  for (std::size_t i = 1; i < channels_.size(); ++i) {
    const routing_channel& c = channels_[i];
    for (int slot : c.inputs)
      for (int t = 0; t <= T; ++t) {
        std::vector<double>& b = (*a_.history)[At(t)][At(slot)];
        b.assign(At(c.tab.BufferLength()), 0.0);
        // The whole past of the channel is set to the present value, so routing starts as if the
        // flow had been steady. Entry 0 of the buffer is not used.
        double value = a_.discharge[t][slot];
        if (t == 0 && c.kind != channel_kind::kZL) {
          const double observed = ObservedValue(slot);
          if (observed >= 0) value = observed;
        }
        std::fill(b.begin() + 1, b.end(), value);
      }
  }
}

// A result below 0 means that there is no observation to use and the simulated value stands.
// Inflow slots, which lie above n, have none.
double routingclass::ObservedValue(int slot) const {
  if (!a_.observed_substitution || !a_.observed_row || slot > a_.n) return -1;
  const int column = (*a_.observed_column)[At(slot)];
  if (column < 1) return -1;
  const double observed = (*a_.observed_row)[At(column)];
  // A negative entry marks a gap and is returned before the conversion, whatever the unit.
  if (observed < 0 || !a_.observed_in_m3s) return observed;
  // The file holds the table's unit: m³/s of the water that the slot
  // carries in mm per step.
  const double area = SubbasinSlotArea(slot);
  return area > 0 ? M3sToMm(observed, area, a_.dt) : -1;
}

// Area behind the runoff of slot i, with the slot's area factor divided out again: a total of 200,
// a share of 0.1 and a factor of 0.5 give 40. The result 0 means that no area is known, and
// callers test for it before dividing.
double routingclass::SubbasinSlotArea(int i) const {
  if (!a_.abfrel || a_.abfrel[1][i] <= 0) return 0;
  return a_.abfrel[0][0] * a_.abfrel[0][i] / a_.abfrel[1][i];
}

// Needs the discharges that BindFlowArrays puts into the inflow slots, so it runs after the
// binding of all descriptions.
void routingclass::InitChannelStorage() {
  for (std::size_t i = 1; i < channels_.size(); ++i)
    InitChannelState(channels_[i].tab, a_.discharge[0][channels_[i].slot]);
  FillStorageTracers();
}

void routingclass::FillStorageTracers() {
  std::vector<double> entering(At(a_.tracers + 1), 0.0);
  for (std::size_t i = 1; i < channels_.size(); ++i) {
    for (int t = 1; t <= a_.tracers; ++t) entering[At(t)] = a_.discharge[t][channels_[i].slot];
    InitChannelTracers(channels_[i].tab, a_.tracers, entering.data());
  }
}

// Series and model advance in lockstep, one record per step: the current record must carry the
// step's date, is used, and then the reader moves on. A gap or a repeated record in the file
// therefore ends the run at the step where the dates part.
void routingclass::ReadInflowStep(long year, long month, long day, long hour) {
  for (std::size_t z = 1; z < inflows_.size(); ++z) {
    inflow_element& in = inflows_[z];
    if (in.mode != kInflowExtern) continue;
    table_file& r = *in.reader;
    // The state tested here was set by the NextRecord that closed the previous step. A series
    // whose last record is the last step of the run thus ends without an error.
    if (r.State() == kTableReadError)
      FailSeriesLine(*diag_, "inflow series", r, " (inflow ZL " + std::to_string(in.number) + ")",
                     "as -9999", kRoutingEndOfSection);
    if (r.State() == kTablePastEnd) {
      *diag_ << "FATAL: error reading from " << in.file_name << " (or from its buffer) for inflow "
             << in.number << "\nreached end of file!" << kEndEntry;
      throw kInflowEnded;
    }
    std::int32_t y, m, d, h;
    r.GetDate(y, m, d, h);
    if (Year4(y) != year || m != month || d != day || h != hour) {
      // A date off the calendar (month 13, 31 April) is named as such.
      const bool real = IsValidRecordDate(Year4(y), m, d, h);
      *diag_ << "FATAL: error comparing dates in " << in.file_name << ", line "
             << static_cast<long>(r.RecordLine()) << ":\n     read: " << Year4(y) << "." << m
             << "." << d << ", " << h << ". h" << (real ? "" : " (no date of the calendar)")
             << ",\nshould be: " << year << "." << month << "." << day << ", " << hour << ". h.\n"
             << kEndEntry;
      throw kInflowDateMismatch;
    }
    const routing_channel& c = channels_[channels_.size() - inflows_.size() + z];
    const int s = a_.n + in.number;
    a_.discharge[0][s] = M3sToMm(SeriesInflow(diag_, in, r), c.tab.values.channel_area, a_.dt);
    for (int t = 1; t <= a_.tracers; ++t) {
      // The tracers stand in the columns right after the discharge: with column 5, tracer 1 is
      // value 1. The missing mark counts as 0, as it does for the water.
      const double v = r.GetValue(in.column - 5 + t);
      a_.discharge[t][s] = v <= -9998 ? 0.0 : v;
    }
    r.NextRecord();
  }
}

// Puts the water and concentrations entering channel c into input_, and for a SUMTRIB channel also
// the mixture of its inputs into slot s. weight_sum is handed on to AddToTgInflow, which needs it
// for SUMTRIB channels; for the others it stays 0.
void routingclass::FillChannelInput(const routing_channel& c, bool setup_pass,
                                    double& weight_sum) {
  const int K = a_.sub_intervals;
  const int T = a_.tracers;
  auto& sub = *a_.sub;
  const int s = c.slot;
  if (c.kind == channel_kind::kZL) ConvertInternalInflow(c);
  if (riverflow_ && !setup_pass && c.kind != channel_kind::kZL)
    for (int p : c.inputs) {
      // The record's area is the one the subbasin's runoff is given over,
      // so the water leaves the channel input as it reached the soil.
      riverflow_table& rec = riverflow_[p];
      // The record changes from m³/s to mm in place, so this may happen once per step;
      // ExportRiverflow sets it back to 0 after the routing.
      rec.river_taken = rec.area > 0 ? M3sToMm(rec.river_taken, rec.area, a_.dt) : 0.0;
      // The full depth leaves each sub-interval because these values are mm per step, not portions
      // of it: taking 0.2 from all 4 lowers their mean by 0.2, not by 0.8.
      for (int k = 1; k <= K; ++k) sub[0][At(k)][p] -= rec.river_taken;
    }
  weight_sum = 0;
  if (c.kind == channel_kind::kSUMTRIB) {
    // A tributary weighs by its routed area with its own area factor divided out.
    for (int p : c.inputs) weight_sum += a_.abfrel[0][p] / a_.abfrel[1][p];
    for (int k = 1; k <= K; ++k) {
      double water = 0;
      for (int p : c.inputs) water += a_.abfrel[0][p] / a_.abfrel[1][p] * sub[0][At(k)][p];
      for (int t = 1; t <= T; ++t) {
        // Concentrations mix by the water that carries them. Weights 0.3 and 0.1 with 2 and 6 mm
        // at concentrations 10 and 30 give a mass of 6 + 18 = 24 in 1.2 of water, hence 20.
        double mass = 0, plain = 0;
        for (int p : c.inputs) {
          const double w = a_.abfrel[0][p] / a_.abfrel[1][p];
          mass += w * sub[0][At(k)][p] * sub[At(t)][At(k)][p];
          plain += w * sub[At(t)][At(k)][p];
        }
        // Without water the concentrations mix by area alone.
        sub[At(t)][At(k)][s] = water != 0 ? mass / water : plain / weight_sum;
      }
      // With the figures above, 1.2 / 0.4 = 3 mm. This is written after the tracers, since an
      // input that shares slot s would otherwise lose the water its concentrations are weighted
      // with.
      sub[0][At(k)][s] = weight_sum > 0 ? water / weight_sum : 0.0;
    }
  }
  // An observed discharge replaces the mixed or simulated water in all sub-intervals alike; the
  // concentrations stay the simulated ones.
  const double observed = ObservedValue(s);
  for (int k = 1; k <= K; ++k) {
    input_[0][At(k)] = observed >= 0 ? observed : sub[0][At(k)][s];
    for (int t = 1; t <= T; ++t) input_[At(t)][At(k)] = sub[At(t)][At(k)][s];
  }
}

// Here input_ is read as the outflow of channel c, so the call belongs between RouteChannelStep
// and the next channel's FillChannelInput, which overwrites it.
void routingclass::AddToTgInflow(const routing_channel& c, int i, double weight_sum) {
  const int K = a_.sub_intervals;
  for (int k = 1; k <= K; ++k) {
    const double out = input_[0][At(k)];
    double m = 0;
    // All three cases give a depth over the TG's routed area, times its factor. An inflow converts
    // by areas: 3 mm over 50 km² are 1 mm over 150 km². An OL share only has the tributary's
    // factor divided out, and SUMTRIB does the same through weight_sum, so with a single tributary
    // both formulas agree.
    if (c.kind == channel_kind::kZL)
      m = out * c.tab.values.channel_area / tg_area_ * tg_factor_;
    else if (c.kind == channel_kind::kOL)
      m = shares_[At(i)] / a_.abfrel[1][c.slot] * out;
    else
      m = out * tg_factor_ / a_.abfrel[0][g_] * weight_sum;
    // The mixing needs the water present before this channel's is added, which is why the water is
    // updated after the tracers.
    const double a = tg_inflow_[0][At(k)];
    for (int t = 1; t <= a_.tracers; ++t)
      tg_inflow_[At(t)][At(k)] =
          MixConcentration(tg_inflow_[At(t)][At(k)], input_[At(t)][At(k)], a, m);
    tg_inflow_[0][At(k)] = a + m;
  }
}

// A month of 0 or less marks an initial pass, in which irrigation is left out. The step gathers
// the outlet's water in tg_inflow_ and writes it to the TG's slot of sub and discharge once all
// channels are routed. Descriptions upstream must have run before, as their outlet slots are
// inputs here.
void routingclass::RouteStep(long year, long month, long day, long hour) {
  const bool setup_pass = month <= 0;
  const int K = a_.sub_intervals;
  const int T = a_.tracers;
  auto& sub = *a_.sub;
  if (!setup_pass) WithdrawTributaryIrrigation();
  for (int k = 1; k <= K; ++k) {
    // The water is scaled by the area share, the concentrations are not: they are weighted by that
    // water when the channels' outflows are mixed in.
    tg_inflow_[0][At(k)] = shares_[0] * sub[0][At(k)][g_];
    for (int t = 1; t <= T; ++t) tg_inflow_[At(t)][At(k)] = sub[At(t)][At(k)][g_];
  }
  for (std::size_t i = 1; i < channels_.size(); ++i) {
    routing_channel& c = channels_[i];
    double weight_sum = 0;
    FillChannelInput(c, setup_pass, weight_sum);
    for (int t = 0; t <= T; ++t) buffer_pointers_[At(t)] = (*a_.history)[At(t)][At(c.slot)].data();
    // The maximum is kept over the whole run, initial passes included, and read by
    // WarnAboutDischargesAboveTables.
    c.largest_discharge_mm =
        std::max(c.largest_discharge_mm, RouteChannelStep(c.tab, buffer_pointers_.data(),
                                                          input_pointers_.data(), T,
                                                          a_.decay->data()));
    AddToTgInflow(c, static_cast<int>(i), weight_sum);
  }
  double total = 0;
  for (int k = 1; k <= K; ++k) {
    // Written back per sub-interval, so a description downstream receives the course within the
    // step and not just the mean.
    for (int t = 0; t <= T; ++t) sub[At(t)][At(k)][g_] = tg_inflow_[At(t)][At(k)];
    total += tg_inflow_[0][At(k)];
  }
  // The values are rates in mm per step, so the step's discharge is their mean: 2, 2, 4 and 8 give
  // 4.
  a_.discharge[0][g_] = total / K;
  for (int t = 1; t <= T; ++t) {
    double c = 0;
    // Weighted by water: 1 and 3 mm at concentrations 8 and 4 give 0.25·8 + 0.75·4 = 5. An outlet
    // without water gets 0.
    if (total > 0)
      for (int k = 1; k <= K; ++k) c += tg_inflow_[0][At(k)] / total * tg_inflow_[At(t)][At(k)];
    a_.discharge[t][g_] = c;
  }
  if (!setup_pass) TakeOutletIrrigation();
  RouteElements(year, month, day, hour, setup_pass);
}

// Must follow BindFlowArrays, whose arrays give the areas and flows. A null table switches the
// coupling off, and the methods that use riverflow_ test for it.
void routingclass::BindRiverflowTable(riverflow_table* table) {
  riverflow_ = table;
  if (!table) return;
  for (std::size_t j = 1; j < channels_.size(); ++j) {
    const routing_channel& c = channels_[j];
    if (c.kind == channel_kind::kZL) continue;
    for (int p : c.inputs) {
      riverflow_table& rec = table[p];
      rec.description = number_;
      rec.channel = static_cast<int>(j);
      // m³/s and mm of the record convert over the area of the subbasin's
      // runoff (the channel's own area where the zone table has none).
      const double area = SubbasinSlotArea(p);
      rec.area = area > 0 ? area : c.tab.values.channel_area;
      rec.river_taken = 0;
      rec.reserved = 0;
    }
  }
  ExportRiverflow();
}

// Publishes the flow of each tributary slot and clears what was taken and reserved, which opens
// the account for the next step. It therefore has to wait until RouteStep has subtracted the
// withdrawals.
void routingclass::ExportRiverflow() {
  if (!riverflow_) return;
  for (std::size_t j = 1; j < channels_.size(); ++j) {
    const routing_channel& c = channels_[j];
    if (c.kind == channel_kind::kZL) continue;
    for (int p : c.inputs) {
      riverflow_table& rec = riverflow_[p];
      // At most ten entries are written to flow_mm, the water and nine tracers; further tracers
      // are not passed on.
      for (int t = 0; t <= a_.tracers && t < 10; ++t) rec.flow_mm[t] = a_.discharge[t][p];
      rec.flowm3s = MmToM3s(a_.discharge[0][p], rec.area, a_.dt);
      rec.speed = c.tab.v[At(TableRowOfDischarge(c.tab, a_.discharge[0][p]))];
      rec.river_taken = 0;
      rec.reserved = 0;
    }
  }
}

double routingclass::StoredWater() const {
  double sum = 0;
  for (std::size_t j = 1; j < channels_.size(); ++j) {
    const routing_channel& c = channels_[j];
    // The contents are depths over different channel areas, so they are multiplied by the area
    // before they are added.
    sum += ChannelWaterContent(c.tab, (*a_.history)[0][At(c.slot)].data()) *
           c.tab.values.channel_area;
  }
  return sum;
}

double routingclass::StoredTracer(int t) const {
  double sum = 0;
  for (std::size_t j = 1; j < channels_.size(); ++j) {
    const routing_channel& c = channels_[j];
    sum += ChannelTracerContent(c.tab, (*a_.history)[0][At(c.slot)].data(),
                                (*a_.history)[At(t)][At(c.slot)].data(), t) *
           c.tab.values.channel_area;
  }
  return sum;
}

namespace {

// A figure of a message: whole numbers from 1000 on, else four digits.
std::string Figure(double value) {
  char text[40];
  // 12.3456 prints as 12.35 and 1234.6 as 1235; from 1000 on, %.4g could switch to an exponent.
  std::snprintf(text, sizeof text, value >= 1000 ? "%.0f" : "%.4g", value);
  return text;
}

// value rounded up to three significant digits: a setting that holds it.
double RoundedUp(double value) {
  // The logarithm needs a value above 0; the negated test also returns a NaN unchanged.
  if (!(value > 0)) return value;
  // For 1234 the unit is 10 to the power 3 - 2, that is 10, and 123.4 units round up to 124,
  // giving 1240. Rounding to nearest could suggest a qmax just below the discharge it has to hold.
  const double unit = std::pow(10.0, std::floor(std::log10(value)) - 2);
  return std::ceil(value / unit) * unit;
}

}  // namespace

void routingclass::WarnAboutDischargesAboveTables() const {
  if (!diag_) return;
  for (std::size_t j = 1; j < channels_.size(); ++j) {
    const routing_channel& c = channels_[j];
    const wqtab& tab = c.tab;
    const double largest = SpecificDischarge(tab, c.largest_discharge_mm);
    // The comparison is made in the unit of qmax, a discharge per area; channels that stayed
    // within their table are passed over.
    if (!(largest > tab.settings.qmax)) continue;
    std::string name;
    if (c.kind == channel_kind::kZL) {
      name = "ZL " + std::to_string(c.element_code);
    } else {
      name = (c.kind == channel_kind::kOL ? "OL " : "SUMTRIB ") + std::to_string(c.element_code);
      for (int m : c.members) name += "&" + std::to_string(m);
    }
    // The figures in the table's own units: Q = q_spec / 1000 A.
    const double area = tab.values.channel_area;
    const double q_m3s = MmToM3s(c.largest_discharge_mm, area, a_.dt);
    // 5 m³/s over 20 km² are 250 l/s/km².
    const double q_spec = q_m3s / area * 1000;
    const double needed = RoundedUp(q_spec);
    *diag_ << "WARNING: routing description " << number_ << " (TG " << tg_code_ << "), channel "
           << name << ": the run routed up to " << Figure(q_m3s) << " m3/s (" << Figure(q_spec)
           << " l/s/km2 over its " << RoundTripText(area)
           << " km2) through it, above the largest discharge of its water level-discharge "
              "table, "
           << Figure(tab.Q[static_cast<std::size_t>(tab.Rows())]) << " m3/s (qmax "
           << RoundTripText(tab.settings.qmax)
           << " l/s/km2): every discharge above that took the top row of the table (travel "
              "time, delay, flood-plain share), so the channel was not routed as its table "
              "describes; ";
    // A qmax is suggested where the setting may take it; beyond the limit the message points to
    // the channel's area instead.
    if (needed <= kMaxSpecificDischarge)
      *diag_ << "raise qmax of [routing_model] to " << Figure(needed) << " l/s/km2";
    else
      *diag_ << "qmax of [routing_model] cannot hold it (at most "
             << RoundTripText(kMaxSpecificDischarge)
             << " l/s/km2): the catchment area A of the channel is too small for the water it "
                "carries";
    *diag_ << kEndEntry;
  }
}

// Builds a single log entry piece by piece; kEndEntry closes it after the last piece.
void routingclass::LogRelease() const {
  *diag_ << " free memory TG " << tg_code_;
  for (std::size_t j = 1; j < channels_.size(); ++j) {
    const routing_channel& c = channels_[j];
    if (c.kind == channel_kind::kZL) {
      *diag_ << ", (only ZL's)";
      continue;
    }
    *diag_ << ", OL " << static_cast<int>(j) << " (Subb. " << c.element_code;
    for (int m : c.members) *diag_ << ", " << m;
    *diag_ << ")";
  }
  if (inflows_.size() > 1) {
    *diag_ << ", --> ZLs...";
    for (std::size_t z = 1; z < inflows_.size(); ++z) *diag_ << " " << inflows_[z].number << ",";
  }
  *diag_ << " Rest... ok" << kEndEntry;
}

// ---------------------------------------------------------------------------
// The routing model's set-up and step.

void abflussmodellklasse::FillSubIntervals() {
  // The zones' slots come first and the inflows' after them. Each sub-interval receives the full
  // value of the step, not a K-th of it, because the values are rates whose mean must give the
  // step's discharge again.
  const int last = zone_count_ + total_zl_;
  for (int t = 0; t <= tracer_count_; ++t)
    for (int k = 1; k <= settings_.sub_intervals; ++k)
      std::copy(discharge_[At(t)].begin() + 1, discharge_[At(t)].begin() + last + 1,
                sub_[At(t)][At(k)] + 1);
}

// The order matters: all descriptions are bound first, which puts the inflows' setup discharges
// into discharge_, then these are spread over the sub-intervals, and then the channel storage is
// filled from them.
void abflussmodellklasse::InitRouting() {
  if (!set_up_ || !qg_) return;
  const int n = zone_count_;
  for (int t = 0; t <= tracer_count_; ++t) {
    for (int i = 1; i <= n; ++i) discharge_[At(t)][At(i)] = qg_[t][i];
    // Cleared here because binding sets just the water of the inflow slots; their tracers start at
    // 0.
    for (int z = 1; z <= total_zl_; ++z) discharge_[At(t)][At(n + z)] = 0;
  }
  routing_arrays arrays;
  arrays.n = n;
  arrays.tracers = tracer_count_;
  arrays.sub_intervals = settings_.sub_intervals;
  arrays.dt = header_.time_step;
  // The descriptions keep these pointers into the model's own arrays, so the arrays must stay
  // where they are for as long as the descriptions route.
  arrays.discharge = discharge_pointers_.data();
  arrays.sub = &sub_;
  arrays.history = &history_;
  arrays.abfrel = abfrel_;
  arrays.observed_row = observed_open_ ? &observed_current_ : nullptr;
  arrays.observed_column = &observed_column_;
  arrays.observed_substitution = observed_substitution_;
  arrays.observed_in_m3s = unit_code_ == 1;
  arrays.decay = &decay_sub_;
  for (int d = 1; d <= DescriptionCount(); ++d) descriptions_[At(d)]->BindFlowArrays(arrays);
  FillSubIntervals();
  CheckInternalInflows();
  for (int d = 1; d <= DescriptionCount(); ++d) descriptions_[At(d)]->InitChannelStorage();

  initial_passes_ = InitialPassCount();
  // With routing_readgrid_ set, the steady passes are skipped and the storage keeps the state set
  // above.
  if (routing_readgrid_ != 0) return;
  *diag_ << "routing the initialization discharges (" << initial_passes_ << " times)"
         << kEndEntry;
  const int last = n + total_zl_;
  for (int p = 0; p < initial_passes_; ++p) {
    // RouteStep overwrites the outlets' slots with routed discharge. The copy brings the zones'
    // own runoff back after the pass, so the next one starts from the same input; the inflow
    // slots, beyond n, keep what the pass left in them.
    for (int t = 0; t <= tracer_count_; ++t)
      std::copy(discharge_[At(t)].begin() + 1, discharge_[At(t)].begin() + last + 1,
                pass_copy_[At(t)].begin() + 1);
    FillSubIntervals();
    for (int d = 1; d <= DescriptionCount(); ++d) descriptions_[At(d)]->RouteStep(0, 0, 0, 0);
    *diag_ << ".";
    for (int t = 0; t <= tracer_count_; ++t)
      std::copy(pass_copy_[At(t)].begin() + 1, pass_copy_[At(t)].begin() + n + 1,
                discharge_[At(t)].begin() + 1);
  }
  *diag_ << kEndEntry;
}

// The arguments run from hour to year here but from year to hour in the descriptions' methods. All
// are long, so a mix-up would compile without a message.
void abflussmodellklasse::RunStep(long hour, long day, long month, long year) {
  if (!set_up_ || !qg_) return;
  teilmodellklasse::RunStep(hour, day, month, year);
  UpdatePrecOnLakes();
  const int n = zone_count_;
  PrepareIrrigationDemand();
  // Replaces the routed discharges that the previous step left in the outlets' slots by the new
  // runoff.
  for (int t = 0; t <= tracer_count_; ++t)
    for (int i = 1; i <= n; ++i) discharge_[At(t)][At(i)] = qg_[t][i];
  // All inflows are read before FillSubIntervals, which copies their slots along with the zones'.
  for (int d = 1; d <= DescriptionCount(); ++d)
    descriptions_[At(d)]->ReadInflowStep(year, month, day, hour);
  FillSubIntervals();
  // Descriptions run by rising number, so one whose outlet feeds another needs the lower number;
  // otherwise the other would take its unrouted runoff.
  for (int d = 1; d <= DescriptionCount(); ++d) {
    descriptions_[At(d)]->RouteStep(year, month, day, hour);
    if (riverflow_) descriptions_[At(d)]->ExportRiverflow();
  }
  AddTributaryIrrigation();
  if (observed_open_) {
    // The comparison uses the current observed record and so comes before the window moves on.
    CompareObserved(year, month, day, hour);
    MoveObservedWindow(year, month, day, hour);
  }
  WriteRoutedStatistics(year, month, day, hour);
  WriteTracerStatistics(year, month, day, hour);
}

}  // namespace tavro
