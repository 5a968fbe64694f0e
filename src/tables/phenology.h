// Dynamic phenology: the daily step of one cell's season for the land uses
// whose season starts by forcing units ("DynamicPhenology_1".."_4").
//
// Per cell and vegetation layer the state is the forcing sum F, the start
// day P (-1 = not started), the chilling sum C, the forcing threshold Fc
// and, for the methods with fixpoint days of their own, the day the cell
// reached each fixpoint. Forcing comes from the day's mean temperature
// (degrees C), chilling from the cold of the dormancy period; a drought
// stress from the mean soil water of the root zone may speed the forcing.
// Days are days of the year.
#pragma once

namespace tavro {

struct landuse_entry;

// Sigmoid forcing units of one day at mean temperature t above the base:
// 28.4 / (1 + exp(-0.185 (t - base - 18.4))), 0 at or below the base; 14.2
// at base + 18.4, never above 28.4.
double SigmoidForcingRate(double t, double base);

// Degree days of one day: t - base above the base (at the base too when
// inclusive), else 0.
double DegreeDayRate(double t, double base, bool inclusive);

// Chilling units of one day: a triangle rising from 0 at offset_1 to 1 at
// the optimum, falling back to 0 at offset_2; 0 outside.
double ChillingRate(double t, double offset_1, double optimum, double offset_2);

// Drought stress g within 0..1 from the root-zone value x: (x - h) / (150 -
// h) from h up, 0 below; 0 when h is 150 or above (no range to scale).
double DroughtStress(double x, double h_redu_dry);

// A forcing rate as added to the sum: (g s + 1) rate when the stress factor
// s is above 0, else the rate.
double StressedRate(double rate, double stress, double stress_factor);

// The weather of a cell's day.
struct phenology_weather {
  double t = 0;       // day's mean temperature, degrees C
  double t7 = 0;      // mean of the last seven days, degrees C
  double stress = 0;  // drought stress g, 0..1
};

// The state of one cell and layer, copied in and out of the grids.
struct phenology_state {
  double forcing = 0;        // F
  double start_day = -1;     // P, -1 = season not started
  double chilling = 0;       // C
  double threshold = 0;      // Fc
  double leaf_fall_day = 0;  // 0 = no leaf fall since the last reset
  double cold_days = 0;      // days in a row with a cold 7-day mean
  double* fixpoint_days = nullptr;  // q[0..n+1] of the cell, or null
};

// The phase of a cell with own fixpoint days on day d: 1 when d <= q[1] or
// q[1] <= 0; else the first m in 2..n with q[m] >= d or q[m] <= 0; else n.
int CellPhase(const double* q, int n, int d);

// At a season start on day d the phase's fixpoint moves to d and the next
// keeps its distance from it.
void AdvanceCellFixpointDays(const landuse_entry& entry, double* q, int d);

// One day d of a cell by the entry's method: method 3 and every entry whose
// start is forced use F* of the entry, method 4 chilling into an
// exponential threshold, method 5 degree days towards each fixpoint's own
// threshold, method 6 degree days, a chilling-day threshold and leaf fall.
void StepPhenology(const landuse_entry& entry, int d, const phenology_weather& weather,
                   phenology_state& state);

}  // namespace tavro
