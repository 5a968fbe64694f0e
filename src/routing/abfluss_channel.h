// Channels of discharge routing: the water level-discharge table (wqtab) of
// one channel and the kernels that route one time step of water through it.
//
// A channel carries the runoff of a tributary subbasin (or of an inflow) to
// the outlet of its routing subbasin. Its table holds, for specific
// discharges spaced logarithmically from qmin to qmax (l/s/km²), the
// Manning-Strickler velocity of a rectangular main channel with rectangular
// flood plains, the travel time through the channel (h) and the translation
// delay of one sub-channel (in sub-intervals of the time step). Routing is
// translation through S sub-channels in series, each followed by two
// parallel linear storages (main channel and flood plains).
//
// Units: discharge inside routing is water in mm per time step over the
// channel's catchment area; dt in minutes; storage constants in hours;
// widths, depths and lengths in m; areas in km²; velocities in m/s.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace tavro {

// The ten values of a channel element in their text order, after the
// defaults for values of 0 or below.
struct channel_values {
  double k_main = 0.01;         // storage constant of the main channel, h
  double k_flood = 0.01;        // storage constant of the flood plains, h
  double width_main = 0.1;      // m
  double width_flood = 0.1;     // m
  double depth_main = 0.1;      // bank-full depth, m
  double manning_main = 1.0;    // Strickler coefficient, m^(1/3)/s
  double manning_flood = 1.0;   // m^(1/3)/s
  double sqrt_slope = 0.0316;   // square root of the slope (m/m)
  double channel_length = 1.0;  // m
  double channel_area = 1e-6;   // km²
};

// The given values in text order (slope as given, not its root); each value
// of 0 or below takes its default.
channel_values ChannelValuesWithDefaults(const double given[10]);

// What the ten channel values mean, in text order, and the range a given
// value must lie in. 0 stands for the default of channel_values; a value
// below 0, not finite or beyond its range is refused: no river is wider than
// 100 km or narrower than a centimetre (a width of 1e-30 m is a typo, and
// routes the channel as one of no width), or longer than 1000 km between a
// tributary and its outlet, no slope
// steeper than 1 m/m, and a Strickler coefficient below 1 m^(1/3)/s is
// Manning's n written where its inverse is due.
struct channel_value_limit {
  const char* key;      // the name the examples write before its "="
  const char* meaning;
  const char* unit;
  double lowest;         // smallest value above 0 that is taken
  double highest;
  const char* low_hint;  // what a value between 0 and lowest usually is
};
inline constexpr channel_value_limit kChannelValueLimits[10] = {
    {"kh", "storage constant of the main channel", "h", 0.0, 8760.0, ""},
    {"kv", "storage constant of the flood plains", "h", 0.0, 8760.0, ""},
    {"Bh", "width of the main channel", "m", 0.01, 1e5, " (no channel is narrower than a centimetre)"},
    {"Bv", "width of the flood plains", "m", 0.01, 1e5, " (no flood plain is narrower than a centimetre)"},
    {"Th", "bank-full depth of the main channel", "m", 0.0, 500.0, ""},
    {"Mh", "Strickler coefficient of the main channel", "m^(1/3)/s", 1.0, 200.0,
     " (Strickler's coefficient is 1 / Manning's n)"},
    {"Mv", "Strickler coefficient of the flood plains", "m^(1/3)/s", 1.0, 200.0,
     " (Strickler's coefficient is 1 / Manning's n)"},
    {"I", "slope", "m/m", 0.0, 1.0, ""},
    {"L", "channel length", "m", 0.0, 1e6, ""},
    {"A", "catchment area of the channel", "km2", 0.0, 1e7, ""},
};

// Why given value k (0..9, text order) cannot be taken, e.g. "lies outside
// 0 (for the default) or above 0 up to 1000000 m"; empty when it can.
std::string ChannelValueFault(int k, double given);


// Settings shared by every channel: the header values of the routing
// section and the module's time step.
struct table_settings {
  double qmin = 1;        // l/s/km²
  double qmax = 1000;     // l/s/km²
  int intervals = 10;     // N: the table has N + 1 rows
  int sub_intervals = 1;  // K: sub-intervals of a time step
  double dt = 60;         // minutes
};

// The table and the routing state of one channel. Per-row arrays run over
// rows 1..N+1 (entry 0 unused), per-sub-channel arrays over 1..S.
struct wqtab {
  channel_values values;
  table_settings settings;
  double log_step = 0;  // ln(qmax / qmin) / N
  // Recession factors of the two storages for one time step,
  // exp(-dt / (60 k)).
  double k_main_factor = 0;
  double k_flood_factor = 0;

  std::vector<double> q_spec, q_mm, Q, v, vm, vf, t, Rm, Rf, dm, df, flood_share;
  std::vector<int> delta;
  int subchannels = 1;  // S
  int max_delta = 0;    // largest delta of the table
  int elements = 0;     // (K + max_delta) S: buffer positions beyond the first K

  // State between steps.
  std::vector<int> fill_end;     // last valid buffer position of each sub-channel window
  std::vector<double> qvzuq;     // flood plains' share of each sub-channel's last step of outflow
  std::vector<double> qaus;      // (S + 2) x (K + 2): last outflow per sub-channel and sub-interval
  // Tracers held in the two storages of each sub-channel. The water of
  // sub-interval k leaves a storage from what sub-interval k of the last
  // step left there (Qaus), so each storage is K tanks, one for each
  // sub-interval, and so is its tracer: the concentration of the water each
  // tank holds (its mass over its water, StorageWater), for tracers
  // 1..storage_tracers. Storage s is 0 for the main channel, 1 for the
  // flood plains.
  int storage_tracers = 0;
  std::vector<double> storage_conc;  // (S + 2) x 2 x (K + 1) x (storage_tracers + 1)

  int Rows() const { return settings.intervals + 1; }
  int Span() const { return settings.sub_intervals + max_delta; }  // window step L
  double& Qaus(int j, int k) { return qaus[static_cast<std::size_t>(j * (settings.sub_intervals + 2) + k)]; }
  double Qaus(int j, int k) const {
    return qaus[static_cast<std::size_t>(j * (settings.sub_intervals + 2) + k)];
  }
  // Length of an input-history buffer: positions 0..K + elements.
  int BufferLength() const { return settings.sub_intervals + elements + 1; }
  // Tracer t in the tank of sub-interval k of storage s of sub-channel j.
  double& StorageConc(int j, int s, int k, int t) { return storage_conc[TankIndex(j, s, k, t)]; }
  double StorageConc(int j, int s, int k, int t) const {
    return storage_conc[TankIndex(j, s, k, t)];
  }
  std::size_t TankIndex(int j, int s, int k, int t) const {
    return static_cast<std::size_t>(((j * 2 + s) * (settings.sub_intervals + 1) + k) *
                                        (storage_tracers + 1) +
                                    t);
  }
};

// Water held in the two linear storages of sub-channel j, in mm over the
// channel area: a storage whose outflow keeps the factor c of its last
// value holds c / (1 - c) times its part of the last step's outflow (the
// main channel 1 - qvzuq, the flood plains qvzuq).
struct storage_water {
  double main = 0;
  double flood = 0;
};
storage_water StorageWater(const wqtab& tab, int j);
// The same for the tank of sub-interval k alone (the K tanks add up to the
// storage).
storage_water StorageWater(const wqtab& tab, int j, int k);

// Velocity of discharge Q (m³/s) in a rectangular channel of width B after
// Manning-Strickler, by fixed-point iteration from the velocity v passed in:
// A = Q/v, h = A/B, R = A/(2h + B), v = R^0.66667 M sqrt(I); ends after
// max_passes or once the velocity changes by at most tolerance. Leaves the
// depth h, hydraulic radius R and velocity v and returns v.
double ManningVelocity(double Q, double B, double& h, double& R, double& v, double M,
                       double sqrt_slope, double tolerance, int max_passes);

// Builds the table of a channel (rows, flood-plain split, travel times,
// sub-channels, delays, recession factors) and sizes its state. A channel
// that ChannelTableFault refuses is left unfinished, without sub-channels
// or state.
wqtab BuildWqTable(const channel_values& values, const table_settings& settings);

// Why the channel of a built table cannot be routed, or empty: a travel
// time at any discharge of the table that is not finite, above 8760 h (a
// year) or above 10000 time steps, or more than 10^7 storage elements
// (sub-channels times sub-intervals and delay). The translation buffers
// hold, and the initial routing passes run through, all of them.
std::string ChannelTableFault(const wqtab& tab);

// Specific discharge [l/s/km²] of a discharge q in mm per time step, as the
// table's rows are looked up by it.
double SpecificDischarge(const wqtab& tab, double q_mm);
// Its inverse: discharge in mm per time step of dt minutes of a specific
// discharge q_spec [l/s/km²], as the table's rows hold it.
double SpecificToMm(double q_spec, double dt);

// Row of the table for a discharge q in mm per time step: 1 below qmin, N+1
// above qmax, else the row whose specific discharge is the largest one
// below it.
int TableRowOfDischarge(const wqtab& tab, double q_mm);

// Storage constant in hours that a recession factor for one step of dt
// minutes stands for: 0 for a factor of 1, -9999 for a factor of 0 or below.
double StorageConstantOfFactor(double factor, double dt);

// Writes the table file: the title line, the parameter block and one line
// per row.
void WriteWqTableFile(std::FILE* file, const std::string& title, const wqtab& tab);

// The routing state of a channel that carried discharge q (mm per step) for
// a long time: every sub-channel's last outflow q, no flood-plain share, and
// each window filled up to the delay of q.
void InitChannelState(wqtab& tab, double q_mm);

// Sizes the storages' tracers for tracers 1..tracers and gives every tank
// of every storage the concentration concentration[t] (the water entering
// the channel when nothing else is known of what the storages hold).
void InitChannelTracers(wqtab& tab, int tracers, const double* concentration);

// Factor by which a tracer decays over a delay of d sub-intervals, from its
// factor for one sub-interval: f^d (1 for no delay).
double DecayOverDelay(double sub_interval_factor, int delay);

// Spreads the series at positions first .. first + n_old - 1 of a
// translation line (line[0] water, line[1..tracers] concentrations) evenly
// over first .. first + n_new - 1, in place: new slot i takes the water of
// the old series between (i - 1) n_old / n_new and i n_old / n_new (in old
// slots), and concentrations mix by that water. The series keeps its volume
// and its order; n_old, n_new >= 1.
void RescaleTranslation(double* const* line, int first, int n_old, int n_new, int tracers);

// One time step of a channel. input[t][1..K] holds the channel input per
// tracer (t = 0 water, 1..tracers concentrations); on return it holds the
// channel outflow. buffer[t] is the channel's input-history buffer of tracer
// t (positions 1..K + elements); decay[t] (t = 1..tracers) the factor by
// which a concentration decays in one sub-interval. In every sub-channel the
// input enters its translation line behind the water already on its way and
// leaves after the delay of the input's largest value; when that delay
// differs from the last step's, the water on its way and the input are
// spread over the new delay together (RescaleTranslation), so translation
// neither makes nor loses water. Each translation slot carries its water's
// concentration. What leaves the line in sub-interval k fills the tanks of
// sub-interval k of the two storages: its tracer mixes with what each tank
// holds (which decayed there over the step since the tank's last
// sub-interval), and the outflow leaves at the tanks' concentrations, so a
// storage delays and spreads the tracer as it does its water. Where the
// flood plains' share of the outflow moves water between the tanks of a
// storage at the step's end (each tank's part of the storage follows its
// own outflow), the water given up carries its tank's concentration into
// the tanks that gain. Storages without tracers yet (storage_tracers
// differs) first take the input's concentrations of sub-interval 1.
// Returns the largest discharge (mm per step) whose row the step looked up:
// above the table's qmax every discharge takes the top row's travel time,
// delay and flood-plain share, so the channel is not routed as its table
// describes.
double RouteChannelStep(wqtab& tab, double* const* buffer, double* const* input, int tracers,
                        const double* decay);

// Water held in a channel at the end of a step, in mm per step over the
// channel area: the translation water waiting in every sub-channel window
// (positions above the K that leave this step, up to fill_end) plus each
// storage's content c/(1 - c) times its part of the last outflow. What
// enters minus what leaves in a step equals the change of this amount.
double ChannelWaterContent(const wqtab& tab, const double* water_buffer);

// Tracer t held in a channel at the end of a step, concentration times mm
// over the channel area: the water of every translation slot that
// ChannelWaterContent counts times its concentration (tracer_buffer), plus
// each storage tank's water times its concentration.
double ChannelTracerContent(const wqtab& tab, const double* water_buffer,
                            const double* tracer_buffer, int t);

}  // namespace tavro
