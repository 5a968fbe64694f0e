// External groundwater table imposed on a soil column
// (unsatzonmodellklasse::ApplyExternalGroundwaterTable): layers that come
// to lie below the partner's table are saturated, layers above a falling
// table are drained to field capacity, and the water this takes or
// releases is reported in mm.
//
// Elevations in m (b(0) the surface, b(k) the bottom of layer k, decreasing
// downward), water contents in m3/m3, thicknesses in m.
#pragma once

namespace tavro {

// One column as the external table sees it; theta (1..n) is updated.
struct external_table_column {
  int n = 0;
  const double* b = nullptr;               // 0..n
  double* theta = nullptr;                 // 1..n
  const double* theta_sat = nullptr;       // 1..n
  const double* field_capacity = nullptr;  // 1..n, theta at 3.45 m suction
  const double* thickness = nullptr;       // 1..n
};

struct external_table_result {
  double balance_mm = 0;  // water added (positive) or drained (negative)
  int g = 1;              // new groundwater layer
  double table = 0;       // the table applied: E, or b(n) when E lay below it
};

// Moves the table of a column from T (its present elevation, in layer g)
// to E. Falling: the layers between drain (theta_sat - field capacity) per
// metre of fall; a table below the profile is held at its bottom b(n).
// Rising: within layer g, (theta_sat - theta) per metre of rise; into a
// higher layer v, every layer from g up to below v is saturated and v fills
// up to E (at most to saturation). The balance is the water the layers
// gained or lost, 1000 x sum of the content change x thickness.
external_table_result ApplyExternalTableToColumn(const external_table_column& col, int g, double T,
                                                 double E);

}  // namespace tavro
