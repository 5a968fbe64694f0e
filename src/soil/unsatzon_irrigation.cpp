// unsatzonmodellklasse (see unsatzon.h): the soil's side of irrigation.
//
// Irrigation from groundwater adds its water to the cell's input before the
// soil model's sub-steps; the soil gives the same water up, or else it would
// come from nowhere. On the first sub-step of a step the column reads the
// amount the irrigation model left in "irrigation_amounts" (mm per step)
// for a cell whose rule takes groundwater, before the sub-step clears the
// grid, and keeps it in a grid of its own. Every inner step then withdraws
// its share from the layers below the table down to field capacity, as a
// positive baseflow does; what the layers cannot give is taken off the
// cell's "baseflow", the groundwater's outflow to the river.
//
// Also here: "Max_Pumping" [mm], the drainable water below the table that
// caps groundwater irrigation, after construction and after each step's
// sub-steps; "ETR2ETP" [-], the ratio of real to potential transpiration
// of a cell drier than its rule's upper content, which demand rules read.
#include "soil/unsatzon_irrigation.h"

#include <algorithm>

#include "core/gridnames.h"
#include "core/rowloop.h"
#include "settings/irrigtab.h"
#include "soil/unsatzon.h"
#include "soil/unsatzon_richards.h"
#include "tables/soiltab.h"

namespace tavro {

namespace {

// A rule's origin that pumps groundwater.
constexpr int kGroundwaterOrigin = 1;

// The soil's own copy of the step's groundwater irrigation: not stored, it
// lives from the first sub-step of a step to its last.
constexpr grid_declaration kIrrigationGridTable[] = {
    {"", "mm", grid_kind::kFlux},
};

}  // namespace

double MaxPumpingOfColumn(const soil_entry& soil, int n, int g) {
  g = std::clamp(g, 1, std::max(1, n));
  double sum = 0;
  for (int j = g; j <= n - 1; ++j)
    sum += 1000 * soil.thickness[j] *
           (soil.layers[j].theta_sat - soil.GetThetaFromSuction(j, kFieldCapacitySuction));
  return sum;
}

double DrainToFieldCapacity(const soil_entry& soil, int n, int& g, double rate, double dt,
                            double* theta, double* withdrawal) {
  const double* dz = soil.thickness.data();
  for (int j = g; j <= n && rate > 0; ++j) {
    const double field_capacity = soil.GetThetaFromSuction(j, kFieldCapacitySuction);
    if (theta[j] - rate * dt / dz[j] >= field_capacity) {
      theta[j] -= rate * dt / dz[j];
      withdrawal[j] += rate;
      return 0;
    }
    if (theta[j] > field_capacity) {
      const double share = (theta[j] - field_capacity) * dz[j] / dt;
      withdrawal[j] += share;
      theta[j] = field_capacity;
      rate -= share;
    }
    g = std::min(g + 1, n);
  }
  return std::max(0.0, rate);
}

void unsatzonmodellklasse::MakeIrrigationGrids() {
  irrigation_.amounts = ExchangeGrid(kExchangeIrrigation);
  if (!irrigation_.amounts || !irrigation_table_) return;
  irrigation_.codes = Bound("irrigation_codes", true);
  irrigation_.max_pumping = ExchangeGrid(kExchangeMaxPumping);
  irrigation_.etr2etp = Bound("ETR2ETP", false);
  irrigation_.sb1 = ExchangeGrid(kExchangeSb1);
  irrigation_.sbhigh = ExchangeGrid(kExchangeSbHigh);
  bool pumped = false;
  for (int t = 1; t <= irrigation_table_[0].code; ++t)
    pumped = pumped || irrigation_table_[t].origin == kGroundwaterOrigin;
  if (!pumped) return;
  irrigation_.grids = std::make_unique<grid_set>(kIrrigationGridTable);
  irrigation_.grids->Allocate(*this, first_row_, last_row_);
  irrigation_.pumped = irrigation_.grids->Grid(0);
  irrigation_.capture_pending = true;
}

void unsatzonmodellklasse::FreeIrrigationGrids() {
  if (irrigation_.grids) irrigation_.grids->Free(*this);
  irrigation_ = irrigation_grids{};
}

void unsatzonmodellklasse::BeginGroundwaterIrrigation() {
  irrigation_.capture = irrigation_.capture_pending && irrigation_.pumped;
  irrigation_.capture_pending = false;
}

double unsatzonmodellklasse::GroundwaterIrrigationOf(int r, int c) {
  grid pumped = irrigation_.pumped;
  if (!pumped) return 0;
  if (irrigation_.capture) {
    double amount = 0;
    const double code = irrigation_.codes[r][c];
    if (code != nodata_value_) {
      const int t = static_cast<int>(code);
      if (t >= 1 && t <= irrigation_table_[0].code &&
          irrigation_table_[t].origin == kGroundwaterOrigin)
        amount = std::max(0.0, irrigation_.amounts[r][c]);
    }
    pumped[r][c] = amount;
  }
  return pumped[r][c];
}

void unsatzonmodellklasse::SetTranspirationRatio(int r, int c) {
  grid ratio = irrigation_.etr2etp;
  if (!ratio || !irrigation_.amounts) return;
  double real = 0;
  double potential = 0;
  for (int v = 1; v <= vegetation_layers_; ++v) {
    const grid rt = column_.real_transpiration[static_cast<std::size_t>(v)];
    const grid pt = column_.pot_transpiration[static_cast<std::size_t>(v)];
    if (rt) real += rt[r][c];
    if (pt) potential += pt[r][c];
  }
  const bool drier = irrigation_.sbhigh && irrigation_.sb1 &&
                     irrigation_.sbhigh[r][c] > irrigation_.sb1[r][c];
  ratio[r][c] = drier && vegetation_layers_ > 0 && potential > 0 ? real / potential : 1;
}

void unsatzonmodellklasse::ComputeMaxPumping() {
  if (header_.flow_control == 0 || !irrigation_table_ || !state_) return;
  // The next sub-step begins a new step: it reads the step's amounts.
  irrigation_.capture_pending = true;
  grid max_pumping = irrigation_.max_pumping ? irrigation_.max_pumping
                                             : ExchangeGrid(kExchangeMaxPumping);
  if (!max_pumping) return;
  const grid level = StateGrid(kStateGwLevel);
  const int n = layers_;
  ForEachRow(first_row_, last_row_, static_cast<long>(ncols_) * n, [&](int r) {
    for (int c = 1; c <= ncols_; ++c) {
      if (!IsSoilCell(r, c)) {
        max_pumping[r][c] = nodata_value_;
        continue;
      }
      max_pumping[r][c] = MaxPumpingOfColumn(SoilOf(r, c), n, static_cast<int>(level[r][c]));
    }
  });
}

}  // namespace tavro
