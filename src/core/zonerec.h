// zone_record: one entry of a zone (or region) table.
//
// Entries 1..n hold the zones in ascending code order; entry 0 holds the
// totals, with the catchment area in km² in its area_share field. A zone code
// index maps every code 0..kMaxZoneCode to its position in the table.
#pragma once

namespace tavro {

struct zone_record {
  double weighted_cells = 0;         // sum of the cells' weights ("RelCellArea")
  double cell_count = 0;             // number of cells
  double code = 0;                   // zone code
  double area_share = 0;             // share of the catchment area (entry 0: area in km²)
  double second_weighted_cells = 0;  // second weighted cell sum
};

// Largest zone or region code a code index can hold.
inline constexpr int kMaxZoneCode = 32767;

}  // namespace tavro
