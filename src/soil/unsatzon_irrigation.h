// The soil column's side of irrigation: how much water the layers below the
// groundwater table can give ("Max_Pumping"), and the walk that drains the
// layers from the table downward to field capacity, shared by a positive
// baseflow and by irrigation pumped from groundwater.
//
// Conventions of the column (unsatzon_richards.h): layers 1..n, dz the
// thickness (m), rates in m/s, amounts in mm; F = 1000 dt turns a rate into
// mm per inner step. Field capacity is the water content at 3.45 m suction.
//
// Plain functions on the caller's vectors; no allocation, no lock.
#pragma once

namespace tavro {

struct soil_entry;

// Drainable water (mm) below the groundwater table: the sum over layers
// g .. n-1 (the deepest layer does not count) of 1000 dz (theta_sat - field
// capacity); 0 when g is the deepest layer. g is clamped to 1..n.
double MaxPumpingOfColumn(const soil_entry& soil, int n, int g);

// Takes `rate` (m/s over dt) from the layers, starting at layer g: a layer
// that can give the whole rest and stay at or above field capacity gives it
// and the walk ends; otherwise a layer above field capacity is drained to it
// (a layer at or below gives nothing) and g moves one layer down (at most
// to n). What each layer gave is added to withdrawal[j] (m/s). Returns the
// rate no layer could give.
double DrainToFieldCapacity(const soil_entry& soil, int n, int& g, double rate, double dt,
                            double* theta, double* withdrawal);

}  // namespace tavro
