// Flow-time zones and linear runoff storages per subbasin: the translation of
// the cells' direct runoff and interflow into the runoff of a subbasin.
// Shared by the soil model and surface routing.
//
// A subbasin's queue holds zones 1..maxzeit; zone z collects, during a time
// step, the water of the cells whose flow time to the outlet lies in
// ((z - 1) Δt, z Δt]. Each step the queue moves one zone toward the outlet
// (ShiftFlowTimeZones) and zone 1 leaves it. What leaves passes one linear
// storage (constant k in minutes): with m = exp(-Δt / k) the outflow of a
// step is Q = (1 - m) I + m Q_previous for an inflow I of the step, and the
// storage then holds Q m / (1 - m) (the discrete linear reservoir, whose
// content is the outflow times k over the step in the limit of small steps).
//
// Units: flow times in seconds, steps and storage constants in minutes,
// water in mm per time step (n and RelCellSum are cell weights, sx weighted
// water sums).
#pragma once

#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/zonerec.h"

namespace tavro {

class diagnostics_log;

// One zone of a queue. RunStep-like fillers add to n, sx and RelCellSum;
// zonenwert and rel are set once at set-up.
struct flow_time_zone {
  double n = 0;           // weight sum of the cells booked (tracer tables: water sum)
  double sx = 0;          // weighted sum of what entered the zone
  double zonenwert = 0;   // the zone's number
  double rel = 0;         // share of the subbasin's cell weight in this zone
  double RelCellSum = 0;  // area weight that sx is divided by
};

// Queues indexed [tracer 0..T][subbasin 1..n][zone 0..maxzeit]; subbasin 0
// and zone 0 exist and stay unused.
using flow_time_queue = std::vector<std::vector<std::vector<flow_time_zone>>>;

struct flow_time_zones {
  std::vector<double> maxzeit;  // zones per subbasin 1..n (whole numbers); index 0 unused
  flow_time_queue zoneFZT_QD;   // direct runoff
  flow_time_queue zoneFZT_QI;   // interflow
};

// Zone of a flow time: ceil(seconds / 60 / step_minutes). A flow time of 0
// or below reaches the outlet within the step: zone 1 (a zone below 1 would
// lie outside the queue, and its water would never leave it).
int FlowTimeZone(double seconds, double step_minutes);

// Zeroed queues for tracers 0..tracers and the zones 0..maxzeit[s] of every
// subbasin of z.maxzeit.
void AllocateFlowTimeZones(flow_time_zones& z, int tracers);

// Where the distribution failed: code 6 (no cell weight in any zone of the
// subbasin), 61 (zone 1 without cells), 0 none.
struct flow_time_fault {
  int code = 0;
  int subbasin = 0;  // index 1..n
};
inline constexpr int kErrFlowTimesAllNodata = 6;
inline constexpr int kErrFlowTimeZoneOneEmpty = 61;

// The distribution of a subbasin's cell weight over its zones, once the
// water tables hold each zone's weight in n and RelCellSum (the weight a
// zone receives in one time step). Per subbasin in table order: the line
// "TG\t%4d\t(%3d\tZonen):" with the code (codes[s].code) and maxzeit, then
// per zone rel = n / N (N the sum over the zones, "\t%5.3f" on the line),
// zonenwert = z; n of the direct-runoff water table is cleared, the tracer
// tables get zonenwert and rel 0. Then each zone takes the weight of every
// zone behind it, so that the queue starts as if every zone held the weight
// of all cells whose flow time is at least that long and the subbasin mean
// formed at the outlet covers the whole subbasin from the first step.
// log may be null. Stops at the first fault.
flow_time_fault DistributeFlowTimeZones(flow_time_zones& z, const zone_record* codes,
                                        std::FILE* log);

// A fault of DistributeFlowTimeZones ends the set-up: its FATAL entry names
// the flow-time grid file and the subbasin, then its code is thrown. No
// fault: nothing happens.
void ThrowFlowTimeFault(diagnostics_log& diag, const flow_time_fault& fault,
                        const std::string& flow_times_file, const zone_record* codes);

// One zone of the queue toward the outlet, for every tracer and subbasin of
// both queues: zone z - 1 takes n, sx and RelCellSum of zone z (zonenwert
// and rel stay), the last zone is emptied. With one zone this empties it.
void ShiftFlowTimeZones(flow_time_zones& z);

// Recession factor m = exp(-step_minutes / k_minutes) of a linear storage.
double LinearStorageRecession(double step_minutes, double k_minutes);

// Outflow of the step: (1 - m) inflow + m previous_outflow.
inline double LinearStorageOutflow(double inflow, double previous_outflow, double m) {
  return inflow * (1 - m) + m * previous_outflow;
}

// Concentration of the outflow, the inflow and the previous outflow mixed by
// their water; 0 when the new outflow is not above 0.
inline double LinearStorageConcentration(double inflow, double inflow_concentration,
                                         double previous_outflow, double previous_concentration,
                                         double m, double outflow) {
  if (!(outflow > 0)) return 0;
  return (inflow * inflow_concentration * (1 - m) +
          previous_outflow * previous_concentration * m) /
         outflow;
}

// Water held by the storage after a step with this outflow: outflow m / (1 - m).
inline double LinearStorageContent(double outflow, double m) {
  return m < 1 ? outflow * m / (1 - m) : 0;
}

// --- the zones in a section of the storage content file ---------------------------------
// Both the soil model's and surface routing's sections carry, for every
// tracer t = 0..T, the line "t (0=runoff, 1...9 = tracers)", then per
// subbasin s the line "s maxzeit (zone s and maxzeit)", per zone one line of
// the five fields of zoneFZT_QD and one of zoneFZT_QI, and the storage
// outflows QDd[t][s] and QIi[t][s], each on its line with a comment. Values
// are written in their shortest exact form, so a restarted run continues
// exactly; files with six significant digits read the same way.

class storage_section_reader;
// Per tracer t and subbasin s (both from 0; element [t][0] unused).
using runoff_table = std::vector<std::vector<double>>;

// Returns the first tracer value written that a restart refuses (a
// concentration beyond kMostConcentration, which only an input beyond every
// bound brings), as "<name> <value>", or an empty text.
std::string WriteFlowTimeZoneTables(std::FILE* file, const flow_time_zones& z,
                                    const runoff_table& qdd, const runoff_table& qii);

// One WARNING that module ends the run holding the concentration beyond
// (what WriteFlowTimeZoneTables returns), which a restart refuses; nothing
// when beyond is empty.
void WarnConcentrationBeyond(diagnostics_log& diag, const std::string& module,
                             const std::string& beyond);

// A section that does not fit the run: label, the run's value, the stored
// value (the module's FATAL, error 71; it does not return).
using storage_mismatch = std::function<void(const std::string&, double, double)>;

// What a subbasin's water queues and runoff storages can hold at most
// (tracer 0; the tracer tables are only kept from going below 0).
struct stored_runoff_bounds {
  // Cell weight a zone gathers (n and RelCellSum): every cell of the
  // subbasin adds its weight once per sub-step, into one zone only, and the
  // queue's starting weights are those of one step (twice that: a changing
  // glacier share splits a cell's weight between two zones).
  double zone_weight = std::numeric_limits<double>::infinity();
  // mm per step: the most runoff a cell can give in one step, so that a
  // zone's sx stays below zone_weight times it.
  double step_runoff = std::numeric_limits<double>::infinity();
  // mm per step: the most each storage releases in one step.
  double qdd = std::numeric_limits<double>::infinity();
  double qii = std::numeric_limits<double>::infinity();
  // Where the bounds of step_runoff, qdd and qii come from, for a refusal.
  std::string step_basis, qdd_basis, qii_basis;
  // The same three by today's soil table and grids, at most the ones above
  // (WithTodaysSoils): a value between was left by a run of other soils,
  // warned about, not refused. Infinite where none is given.
  double step_runoff_today = std::numeric_limits<double>::infinity();
  double qdd_today = std::numeric_limits<double>::infinity();
  double qii_today = std::numeric_limits<double>::infinity();
  std::string step_today_basis, qdd_today_basis, qii_today_basis;
};

// The bounds of a subbasin whose deepest soil column holds column_mm of
// water when saturated (its ponding allowance included), whose cells weigh
// weight_per_substep together (each at least 1), with sub_steps sub-steps a
// step of step_minutes and storage constants kd and ki (minutes; routed:
// surface routing routes the runoff, and the storages only pass the step's
// runoff on). Every water that runoff ever carries came from a soil column
// drained of all its pores at once or from rain and snowmelt, which over a
// time T stay below twice the record rain (RecordRainMm, storefile.h;
// meltwater adds far less than rain). A storage of constant k therefore
// holds at most C = column_mm + 2 RecordRainMm(T) with T = max(k, step),
// and releases at most C step / T in a step; a zone's runoff per step is
// that of T = step.
// column_text names the column in the bounds' texts.
stored_runoff_bounds StoredRunoffBounds(
    double column_mm, double weight_per_substep, double sub_steps, double step_minutes, double kd,
    double ki, bool routed, const std::string& column_text = "the subbasin's deepest soil column");
// The bounds any_soils (of the deepest column any soil table can give) with
// the water bounds of today (of today's soil table and grids) as the ones a
// value beyond is warned about.
stored_runoff_bounds WithTodaysSoils(stored_runoff_bounds any_soils,
                                     const stored_runoff_bounds& today);

// Reads what WriteFlowTimeZoneTables writes into z (whose maxzeit and table
// sizes are the run's), qdd and qii. A table, subbasin or zone count that
// differs, or a zone line with fewer than five numbers, goes to mismatch
// ("actual tracers(0=runoff)", "actual zone", "maxzeit of actual subbasin",
// "number of fields for zonal statistics QD" / "... QI"); a value that the
// state cannot hold is refused by the reader: n, sx and RelCellSum below 0,
// zonenwert outside 0..maxzeit, rel outside 0..1, a storage outflow (water
// or tracer concentration) below 0, anything not finite, a water value
// beyond the subbasin's bounds (bounds[s], s = 1..n; none when empty), a
// tracer concentration (a storage's, or a zone's sx over its RelCellSum)
// above kMostConcentration; one beyond the bounds of today's soils only is
// warned about.
void ReadFlowTimeZoneTables(storage_section_reader& in, flow_time_zones& z, runoff_table& qdd,
                            runoff_table& qii, const storage_mismatch& mismatch,
                            const std::vector<stored_runoff_bounds>& bounds = {});

}  // namespace tavro
