// Flow-time zones and linear runoff storages per subbasin (see
// unsatzon_zones.h).
#include "soil/unsatzon_zones.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/diaglog.h"
#include "core/gridstore.h"
#include "core/storefile.h"
#include "soil/unsatzon.h"

namespace tavro {

// Turns the flow time of each cell into a time zone, counted in steps from 1, and keeps per
// subbasin queues of runoff that move one zone nearer to the outlet with each shift.
// InitFlowTimeZones finds the longest zone, allocates the queues, weighs the cells and lets
// DistributeFlowTimeZones form shares and starting weights. Queues are indexed by tracer (0 is the
// runoff), subbasin and zone, the last two from 1. The tables can be written to a storage file and
// read back in the same order, with StoredRunoffBounds supplying limits for the values read.
int FlowTimeZone(double seconds, double step_minutes) {
  const double zone = std::ceil(seconds / 60.0 / step_minutes);
  return zone >= 1 ? static_cast<int>(zone) : 1;
}

// Needs maxzeit filled first, as it sets the number of subbasins and the length of each queue.
// Every queue gets one entry more than its zones so that zone numbers index it directly; subbasin
// 0 stays empty.
void AllocateFlowTimeZones(flow_time_zones& z, int tracers) {
  const std::size_t subbasins = z.maxzeit.size();
  for (flow_time_queue* queue : {&z.zoneFZT_QD, &z.zoneFZT_QI}) {
    queue->assign(static_cast<std::size_t>(tracers) + 1,
                  std::vector<std::vector<flow_time_zone>>(subbasins));
    for (auto& tracer : *queue)
      for (std::size_t s = 1; s < subbasins; ++s)
        tracer[s].assign(static_cast<std::size_t>(z.maxzeit[s]) + 1, flow_time_zone{});
  }
}

// Throws the bare fault code after logging it; a fault with any other code returns quietly. It is
// kept apart from DistributeFlowTimeZones so that the caller can close its log file before the
// throw.
void ThrowFlowTimeFault(diagnostics_log& diag, const flow_time_fault& fault,
                        const std::string& flow_times_file, const zone_record* codes) {
  if (fault.code == kErrFlowTimesAllNodata) {
    diag << "FATAL: all cells in " << flow_times_file << ", subbasin "
         << static_cast<int>(codes[fault.subbasin].code) << " are NODATA!" << kEndEntry;
    throw fault.code;
  }
  if (fault.code == kErrFlowTimeZoneOneEmpty) {
    diag << "FATAL: in flow-travel-time grid: the first time zone of subbasin " << fault.subbasin
         << " has no cells!" << kEndEntry;
    throw fault.code;
  }
}

// Works in two passes: the first turns the cell weights of table 0 into shares, the second adds up
// the weights from the last zone to the first. A fault returns at once and leaves the remaining
// subbasins undone, so the queues must not be used after one. log may be null.
flow_time_fault DistributeFlowTimeZones(flow_time_zones& z, const zone_record* codes,
                                        std::FILE* log) {
  const int subbasins = static_cast<int>(z.maxzeit.size()) - 1;
  for (int s = 1; s <= subbasins; ++s) {
    const std::size_t si = static_cast<std::size_t>(s);
    const int m = static_cast<int>(z.maxzeit[si]);
    if (log) std::fprintf(log, "TG\t%4d\t(%3d\tZonen):", static_cast<int>(codes[s].code), m);
    std::vector<flow_time_zone>& qd = z.zoneFZT_QD[0][si];
    std::vector<flow_time_zone>& qi = z.zoneFZT_QI[0][si];
    double total = 0;
    for (int k = 1; k <= m; ++k) total += qd[static_cast<std::size_t>(k)].n;
    // Cells without a flow time add no weight, so a subbasin made up of them has one zone and a
    // total of 0, which would be the divisor of the shares below.
    if (m < 1 || total == 0) return {kErrFlowTimesAllNodata, s};
    for (int k = 1; k <= m; ++k) {
      const std::size_t ki = static_cast<std::size_t>(k);
      // Shares add up to 1 over the subbasin: weights 5, 3 and 2 give 0.5, 0.3 and 0.2.
      const double rel = qd[ki].n / total;
      qd[ki].rel = qi[ki].rel = rel;
      qd[ki].zonenwert = qi[ki].zonenwert = k;
      if (log) std::fprintf(log, "\t%5.3f", rel);
      // The negated test also catches a share that is not a number.
      if (k == 1 && !(rel > 0)) return {kErrFlowTimeZoneOneEmpty, s};
      qd[ki].n = 0;
    }
    for (std::size_t t = 1; t < z.zoneFZT_QD.size(); ++t)
      for (int k = 1; k <= m; ++k) {
        const std::size_t ki = static_cast<std::size_t>(k);
        for (flow_time_queue* queue : {&z.zoneFZT_QD, &z.zoneFZT_QI}) {
          (*queue)[t][si][ki].zonenwert = k;
          (*queue)[t][si][ki].rel = 0;
        }
      }
    if (log) std::fprintf(log, "\n");
  }
  for (int s = 1; s <= subbasins; ++s) {
    const std::size_t si = static_cast<std::size_t>(s);
    const int m = static_cast<int>(z.maxzeit[si]);
    for (flow_time_queue* queue : {&z.zoneFZT_QD, &z.zoneFZT_QI}) {
      std::vector<flow_time_zone>& q = (*queue)[0][si];
      // In a queue that has been running, zone k also holds the weight of runoff that entered
      // farther up and has since moved down, so it starts with the sum of zones k to m. RelCellSum
      // of 5, 3 and 2 becomes 10, 5 and 2. Going downward, each zone adds a neighbour that is
      // already summed.
      for (int k = m - 1; k >= 1; --k) {
        q[static_cast<std::size_t>(k)].n += q[static_cast<std::size_t>(k) + 1].n;
        q[static_cast<std::size_t>(k)].RelCellSum += q[static_cast<std::size_t>(k) + 1].RelCellSum;
      }
    }
  }
  return {};
}

// Moves the contents of each queue one zone down and empties the last zone. What zone 1 held is
// overwritten, so it must have been taken out before the call. zonenwert and rel belong to the
// place in the queue, not to the water, and stay.
void ShiftFlowTimeZones(flow_time_zones& z) {
  for (flow_time_queue* queue : {&z.zoneFZT_QD, &z.zoneFZT_QI})
    for (auto& tracer : *queue)
      for (std::size_t s = 1; s < tracer.size() && s < z.maxzeit.size(); ++s) {
        std::vector<flow_time_zone>& q = tracer[s];
        const int m = static_cast<int>(z.maxzeit[s]);
        // A subbasin without zones, or a queue too short for its maxzeit, is passed over, since
        // the accesses below would leave the vector.
        if (m < 1 || static_cast<int>(q.size()) <= m) continue;
        // The upward order matters: each zone is read before it is overwritten. With a single zone
        // the loop does nothing and the zone is just emptied.
        for (int k = 2; k <= m; ++k) {
          flow_time_zone& to = q[static_cast<std::size_t>(k) - 1];
          const flow_time_zone& from = q[static_cast<std::size_t>(k)];
          to.n = from.n;
          to.sx = from.sx;
          to.RelCellSum = from.RelCellSum;
        }
        flow_time_zone& last = q[static_cast<std::size_t>(m)];
        last.n = last.sx = last.RelCellSum = 0;
      }
}

// The share of a linear storage's content that is still there after one step; k_minutes must be
// positive. A step of 60 min with k = 120 min gives exp(-0.5), about 0.61.
double LinearStorageRecession(double step_minutes, double k_minutes) {
  return std::exp(-step_minutes / k_minutes);
}

// --- the soil model's zones ------------------------------------------------------

void unsatzonmodellklasse::InitFlowTimeZones() {
  *diag_ << "looking for longest flow travel time" << kEndEntry;
  // One entry more than the zones, because subbasin indices start at 1.
  const std::size_t n = static_cast<std::size_t>(zone_count_) + 1;
  // Drops whatever queues an earlier run of this method built.
  zones_ = flow_time_zones{};
  zones_.maxzeit.assign(n, 0.0);
  const double step = header_.time_step;
  const int flow_times_index = FindGrid("flow_times", false);
  const auto subbasin = [&](int r, int c) { return zone_code_index_[ZoneCodeOf(zone_grid_[r][c])]; };
  if (!flow_times_) {
    // Without a flow time grid each subbasin has a single zone, so its runoff leaves within the
    // step.
    for (std::size_t s = 1; s < n; ++s) zones_.maxzeit[s] = 1;
  } else {
    for (int r = first_row_; r <= last_row_; ++r)
      for (int c = column_ranges_[r].first; c <= column_ranges_[r].last; ++c) {
        if (!IsOwnCell(r, c)) continue;
        const double v = flow_times_[r][c];
        // A cell without a flow time counts as zone 1, so its subbasin gets at least one zone. The
        // grid itself is not changed in this first pass.
        const int zone = v == nodata_value_ ? 1 : FlowTimeZone(v, step);
        double& m = zones_.maxzeit[static_cast<std::size_t>(subbasin(r, c))];
        m = std::max(m, static_cast<double>(zone));
      }
  }
  // Must follow the search for the longest zones, which gives the queue lengths.
  AllocateFlowTimeZones(zones_, TracerCount());
  if (!flow_times_) {
    for (flow_time_queue* queue : {&zones_.zoneFZT_QD, &zones_.zoneFZT_QI})
      for (auto& tracer : *queue)
        for (std::size_t s = 1; s < n; ++s) tracer[s][1].rel = 1;
    // Only process 0 writes the run log, so the note appears once.
    if (ProcessNumber() == 0) {
      const std::string name = RunLogName();
      std::FILE* log = std::fopen(name.c_str(), "a");
      if (!log) {
        *diag_ << "WARNING: log file " << name << " could not be opened" << kEndEntry;
      } else {
        std::fputs(
            "flow time distribution will not be calculated since no flow time grid was provided\n",
            log);
        std::fclose(log);
      }
    }
    return;
  }

  // Zone numbers in place of the flow times. Each valid cell weighs S w: the
  // weight the sub-steps of one time step add to its zone, so that the
  // queue's starting weights are those of a step already booked.
  const double S = sub_steps_ > 0 ? sub_steps_ : 1;
  nodata_flow_times_ = 0;
  std::string dots;
  for (int r = first_row_; r <= last_row_; ++r) {
    dots += '.';
    for (int c = column_ranges_[r].first; c <= column_ranges_[r].last; ++c) {
      if (!IsOwnCell(r, c)) continue;
      // A reference, so the grid is overwritten: from here on flow_times_ holds zone numbers
      // instead of seconds. A second pass over the same grid would take the zone numbers for
      // seconds.
      double& v = flow_times_[r][c];
      if (v == nodata_value_) {
        // Such a cell is put in zone 1 and counted for the warning but adds no weight, so it has
        // no part in the shares.
        ++nodata_flow_times_;
        v = 1;
        continue;
      }
      // The same function and step as in the search for maxzeit, so the zone cannot lie beyond the
      // end of its queue.
      v = FlowTimeZone(v, step);
      const double w = S * RelativeAreaFactor(rel_cell_area_, nrows_, ncols_, r, c, nodata_value_);
      const std::size_t s = static_cast<std::size_t>(subbasin(r, c));
      const std::size_t z = static_cast<std::size_t>(v);
      // Both queues start with equal weights, as both kinds of runoff use the same zones.
      for (flow_time_queue* queue : {&zones_.zoneFZT_QD, &zones_.zoneFZT_QI}) {
        (*queue)[0][s][z].n += w;
        (*queue)[0][s][z].RelCellSum += w;
      }
    }
  }
  *diag_ << dots << kEndEntry;
  // The name is only used in messages; a grid without a record index is called by its plain name.
  const std::string flow_times_file =
      flow_times_index > 0 ? Record(flow_times_index)->file_name : std::string("flow_times");
  if (nodata_flow_times_ > 0)
    *diag_ << "WARNING: " << nodata_flow_times_ << " cells of the catchment have no flow time in "
           << flow_times_file << ": their runoff leaves the subbasin within its step (zone 1)"
           << kEndEntry;

  // Stays null on the other processes and when the file cannot be opened; the distribution is then
  // computed without log output.
  std::FILE* log = nullptr;
  const std::string name = RunLogName();
  if (ProcessNumber() == 0) {
    log = std::fopen(name.c_str(), "a");
    if (!log)
      *diag_ << "WARNING: error opening log-file " << name << kEndEntry;
    else
      std::fputs("flow time distribution:\n", log);
  }
  const flow_time_fault fault = DistributeFlowTimeZones(zones_, zone_table_, log);
  // Closed before the fault is thrown, as the throw would skip this line and leave the file open.
  if (log) std::fclose(log);
  ThrowFlowTimeFault(*diag_, fault, flow_times_file, zone_table_);
}

// ---------------------------------------------------------------------------
// The zones in a section of the storage content file

namespace {

// The order of the five numbers is the one ReadFlowTimeZoneTables expects. The bracket that opens
// the trailing note also tells the reader that no more numbers follow on the line.
std::string ZoneLine(const flow_time_zone& z, const char* table) {
  return RoundTripText(z.n) + " " + RoundTripText(z.sx) + " " + RoundTripText(z.zonenwert) + " " +
         RoundTripText(z.rel) + " " + RoundTripText(z.RelCellSum) + " (" + table +
         ".n/.sx/.zonenwert/.rel/.RelCellSum)\n";
}

std::string Indexed(const char* name, std::size_t t, std::size_t s) {
  return std::string(name) + "[" + std::to_string(t) + "][" + std::to_string(s) + "]";
}

}  // namespace

// Writes per table a header line, then per subbasin its zone count, a QD and a QI line for each
// zone and the two storage values. Returns the place and value of the first tracer concentration
// above kMostConcentration, or an empty text; finding one does not stop the writing.
std::string WriteFlowTimeZoneTables(std::FILE* file, const flow_time_zones& z,
                                    const runoff_table& qdd, const runoff_table& qii) {
  std::string beyond;
  const auto check = [&](const std::string& name, double concentration) {
    // Only the first find is kept, so later ones do not replace it.
    if (beyond.empty() && std::fabs(concentration) > kMostConcentration)
      beyond = name + " " + RoundTripText(concentration);
  };
  const std::size_t tables = z.zoneFZT_QD.size();
  for (std::size_t t = 0; t < tables; ++t) {
    std::fprintf(file, "%d (0=runoff, 1...9 = tracers)\n", static_cast<int>(t));
    for (std::size_t s = 1; s < z.maxzeit.size(); ++s) {
      const int m = static_cast<int>(z.maxzeit[s]);
      std::fprintf(file, "%d %d (zone %d and maxzeit)\n", static_cast<int>(s), m,
                   static_cast<int>(s));
      for (std::size_t k = 1; k <= static_cast<std::size_t>(m); ++k) {
        std::fputs(ZoneLine(z.zoneFZT_QD[t][s][k], "zoneFZT_QD").c_str(), file);
        std::fputs(ZoneLine(z.zoneFZT_QI[t][s][k], "zoneFZT_QI").c_str(), file);
        // Table 0 holds runoff, for which no concentration exists.
        if (t == 0) continue;
        // The limit is compared as a product, so a zone without water causes no division by zero;
        // for such a zone sx itself stands in for the ratio.
        for (const flow_time_zone* e : {&z.zoneFZT_QD[t][s][k], &z.zoneFZT_QI[t][s][k]})
          if (e->sx > kMostConcentration * e->RelCellSum)
            check(std::string(e == &z.zoneFZT_QD[t][s][k] ? "zoneFZT_QD" : "zoneFZT_QI") +
                      Indexed("", t, s) + "[" + std::to_string(k) + "].sx over its .RelCellSum",
                  e->RelCellSum > 0 ? e->sx / e->RelCellSum : e->sx);
      }
      std::fprintf(file, "%s (QDd[%d][%d])\n", RoundTripText(qdd[t][s]).c_str(),
                   static_cast<int>(t), static_cast<int>(s));
      std::fprintf(file, "%s (QIi[%d][%d])\n", RoundTripText(qii[t][s]).c_str(),
                   static_cast<int>(t), static_cast<int>(s));
      if (t == 0) continue;
      check(Indexed("QDd", t, s), qdd[t][s]);
      check(Indexed("QIi", t, s), qii[t][s]);
    }
  }
  return beyond;
}

// beyond is the text WriteFlowTimeZoneTables returned; an empty one logs nothing.
void WarnConcentrationBeyond(diagnostics_log& diag, const std::string& module,
                             const std::string& beyond) {
  // Only an input beyond every bound of the run brings it there: said once.
  if (!beyond.empty())
    diag << "WARNING: " << module << " ends the run holding the tracer concentration " << beyond
         << ", above " << RoundTripText(kMostConcentration)
         << ": a run that starts from this storage content file refuses it" << kEndEntry;
}

namespace {

// Rounded to whole millimetres for messages only; the bounds themselves keep their full value.
std::string Mm(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f mm", value);
  return text;
}

std::string Minutes(double value) { return RoundTripText(value) + " min"; }

}  // namespace

// Derives the highest values a stored zone or storage can plausibly hold, each with a text giving
// its reasoning for the messages of the reader. All rest on the water of the saturated column plus
// twice the record rain over the time in question.
stored_runoff_bounds StoredRunoffBounds(double column_mm, double weight_per_substep,
                                        double sub_steps, double step_minutes, double kd,
                                        double ki, bool routed, const std::string& column_text) {
  // Sums of the same weights in another order differ in their last bits.
  constexpr double kRounding = 1 + 1e-9;
  stored_runoff_bounds b;
  // Twice: a glacier share that changes between steps books a cell's
  // weight into two zones (its soil part and its glacier part).
  b.zone_weight = 2 * std::max(sub_steps, 1.0) * weight_per_substep;
  // RecordRainMm is given hours, hence the division by 60.
  const double wet = 2 * RecordRainMm(step_minutes / 60);
  b.step_runoff = (column_mm + wet) * kRounding;
  b.step_basis = "the most runoff a step of " + Minutes(step_minutes) +
                 " gives over the zone's cell weight: " + column_text + ", " +
                 Mm(column_mm) + " when saturated, and twice the world's record rain over the step, " +
                 Mm(wet);
  const auto release = [&](double k, const char* name, std::string& basis) {
    // A slow storage gathers rain over its whole constant k but releases only the share step / T
    // in one step. Routed runoff uses the step itself, so that share is 1.
    const double T = routed ? step_minutes : std::max(k, step_minutes);
    const double rain = 2 * RecordRainMm(T / 60);
    basis = "the most the storage releases in a step of " + Minutes(step_minutes) + ": " +
            Mm(column_mm) + " of " + column_text + " and " + Mm(rain) +
            ", twice the world's record rain over " + Minutes(T) +
            (routed ? std::string(" (surface routing routes the runoff)")
                    : std::string(", the longer of ") + name + " and the step") +
            ", times " + Minutes(step_minutes) + " / " + Minutes(T);
    // With 500 mm in the column, 300 mm from rain, a step of 60 min and k = 600 min, the limit is
    // 800 * 60 / 600 = 80 mm, widened slightly for rounding.
    return (column_mm + rain) * step_minutes / T * kRounding;
  };
  b.qdd = release(kd, "kelsqd", b.qdd_basis);
  b.qii = release(ki, "kelsqi", b.qii_basis);
  return b;
}

// Keeps the limits of any_soils and adds those of today beside them, so the reader can tell a
// value no soil allows from one that only the present soils do not give.
stored_runoff_bounds WithTodaysSoils(stored_runoff_bounds any_soils,
                                     const stored_runoff_bounds& today) {
  const auto soils = [](const std::string& basis) { return "today's soils give " + basis; };
  any_soils.step_runoff_today = today.step_runoff;
  any_soils.step_today_basis = soils(today.step_basis);
  any_soils.qdd_today = today.qdd;
  any_soils.qdd_today_basis = soils(today.qdd_basis);
  any_soils.qii_today = today.qii;
  any_soils.qii_today_basis = soils(today.qii_basis);
  return any_soils;
}

// z must already be allocated for this run: its table count and maxzeit drive the loops, and the
// file is compared against them, with differences passed to mismatch. Values go into z, qdd and
// qii as they are read, so reading that stops midway leaves them partly replaced. bounds is
// indexed by subbasin; one beyond its end is only checked for the general ranges.
void ReadFlowTimeZoneTables(storage_section_reader& in, flow_time_zones& z, runoff_table& qdd,
                            runoff_table& qii, const storage_mismatch& mismatch,
                            const std::vector<stored_runoff_bounds>& bounds) {
  const std::size_t tables = z.zoneFZT_QD.size();
  for (std::size_t t = 0; t < tables; ++t) {
    const int table = in.Int("the table number (0=runoff, 1...9 = tracers)", 0);
    if (table != static_cast<int>(t))
      mismatch("actual tracers(0=runoff)", static_cast<double>(t), table);
    in.RestOfLine();
    for (std::size_t s = 1; s < z.maxzeit.size(); ++s) {
      const int m = static_cast<int>(z.maxzeit[s]);
      const int number = in.Int("the subbasin number", 0);
      if (number != static_cast<int>(s)) mismatch("actual zone", static_cast<double>(s), number);
      const int zones = in.Int("the zone count (maxzeit) of subbasin " + std::to_string(s), 0);
      if (zones != m) mismatch("maxzeit of actual subbasin", m, zones);
      in.RestOfLine();
      // The fields' ranges, the same for every zone of the subbasin.
      value_range ranges[5] = {NotBelow(0), NotBelow(0), Between(0, m), Between(0, 1),
                               NotBelow(0)};
      // The weight and runoff limits hold for table 0 alone; in a tracer table sx is checked
      // against RelCellSum further down.
      if (t == 0 && s < bounds.size()) {
        const stored_runoff_bounds& b = bounds[s];
        ranges[0] = BasedOn(Between(0, b.zone_weight),
                            "twice the cell weight a zone gathers in a step: every cell of the "
                            "subbasin once per sub-step");
        // RelCellSum gathers the same cell weights as n, so it shares its limit.
        ranges[4] = ranges[0];
        // sx is runoff times cell weight, so its limit is the product of both: a weight of 400 and
        // a step runoff of 800 mm allow 320000.
        ranges[1] = BasedOn(Between(0, b.zone_weight * b.step_runoff),
                            "the most cell weight a zone gathers times " + b.step_basis);
        // The limit from today's soils is added only where it is the tighter of the two.
        if (b.step_runoff_today < b.step_runoff)
          ranges[1] = WithinTables(ranges[1], 0, b.zone_weight * b.step_runoff_today,
                                   "the most cell weight a zone gathers times what " +
                                       b.step_today_basis);
      }
      // QD comes before QI within each zone, as the writer puts them.
      for (std::size_t k = 1; k <= static_cast<std::size_t>(m); ++k)
        for (flow_time_queue* queue : {&z.zoneFZT_QD, &z.zoneFZT_QI}) {
          const bool direct = queue == &z.zoneFZT_QD;
          const std::string where = std::string(direct ? "zoneFZT_QD" : "zoneFZT_QI") + "[" +
                                    std::to_string(t) + "][" + std::to_string(s) + "][" +
                                    std::to_string(k) + "]";
          flow_time_zone& e = (*queue)[t][s][k];
          // Fields, names and ranges are matched by position and must keep the order in which
          // ZoneLine writes the numbers.
          double* fields[5] = {&e.n, &e.sx, &e.zonenwert, &e.rel, &e.RelCellSum};
          const char* names[5] = {".n", ".sx", ".zonenwert", ".rel", ".RelCellSum"};
          std::string sx_word;
          for (int f = 0; f < 5; ++f) {
            // A line that ends early (its comment, or the file's end, where
            // a number should stand) has fewer than five fields.
            const std::string word = in.Label();
            // f is the number of fields read so far, so a line that ends after .sx is reported as
            // 2 instead of 5.
            if (word.empty() || word[0] == '(')
              mismatch(direct ? "number of fields for zonal statistics QD"
                              : "number of fields for zonal statistics QI",
                       5, f);
            *fields[f] = in.NumberIn(where + names[f], word, ranges[f]);
            // The word is kept as it stands in the file, because sx can only be judged once
            // RelCellSum, the last field, has been read.
            if (f == 1) sx_word = word;
          }
          // A tracer table's sx is its water's tracer over RelCellSum, the
          // water: their ratio, the concentration the zone hands on, stays
          // below kMostConcentration as every concentration of a run.
          if (t > 0 && e.sx > kMostConcentration * e.RelCellSum * (1 + 1e-9))
            in.Refuse(where + ".sx", sx_word,
                      "lies above " + RoundTripText(kMostConcentration) +
                          " times the zone's .RelCellSum " + RoundTripText(e.RelCellSum) +
                          ", its water: the concentration it hands on would lie above " +
                          RoundTripText(kMostConcentration) + ", " + ConcentrationRange().basis);
          // Skips the note behind the numbers, so that the next label starts on a new line.
          in.RestOfLine();
        }
      // The QDd line comes before the QIi line, as written.
      for (auto* values : {&qdd, &qii}) {
        const bool direct = values == &qdd;
        // Table 0 holds runoff, which need only be non-negative when no bounds are given; the
        // other tables hold concentrations.
        value_range range = t == 0 ? NotBelow(0) : ConcentrationRange();
        if (t == 0 && s < bounds.size()) {
          const stored_runoff_bounds& b = bounds[s];
          range = BasedOn(Between(0, direct ? b.qdd : b.qii), direct ? b.qdd_basis : b.qii_basis);
          const double today = direct ? b.qdd_today : b.qii_today;
          // As for the zones, today's limit counts only where it is lower than the one already
          // set.
          if (today < range.high)
            range = WithinTables(range, 0, today, direct ? b.qdd_today_basis : b.qii_today_basis);
        }
        (*values)[t][s] = in.Number(Indexed(direct ? "QDd" : "QIi", t, s), range);
        in.RestOfLine();
      }
    }
  }
}

}  // namespace tavro
