// Static glaciers and permafrost of the snow model: the values of
// "[ice_firn]" and "[permafrost]", the glacier shares of the subbasins and
// the per-subbasin linear storages that turn glacier melt into runoff.
//
// Input: the grids "ice_firn" (1 ice, 2 firn; the glacier fraction of a cell
// is the value clamped to [0, 1]), "debris_on_glaciers" (factor of the ice
// melt, optional), "global_radiation" or "Ieff_max" (glacier method 2),
// "zonegrid_soilmodel"; "ThawCoeffPermaFrost" (m per sqrt(d)),
// "PermafrostThawDepth" (m), "root_depth1" (m).
// Output: "melt_from_firn", "melt_from_ice" (mm per step), "SnowFreeDaysGrid",
// "SnowCoverDaysGrid" (d), the glacier tables per subbasin (mm per step) and
// the thaw-depth table (m); the glacier runoff of each subbasin (mm per step
// over the subbasin) in the runoff array handed over by the soil model.
// Storage outflows in mm per step over the glacierized part, storage
// constants in time steps.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/memhandl.h"
#include "core/modelobj.h"
#include "snow/snowmod_glacier_list.h"

namespace tavro {

// The values of "[ice_firn]" the static methods use.
struct glacier_configuration {
  int method = 0;  // 0: no glacier model; 1 degree-day, 2 with radiation
  double DDFice = 0;  // mm/(K d)
  double DDFfirn = 0;
  double DDFsnow = 0;
  double MF = 0;  // mm/(K d)
  double Aice_min = 0;
  double Aice_max = 0;
  double Asnow_min = 0;
  double Asnow_max = 0;
  double kice_els = 0;  // time steps
  double kfirn_els = 0;
  double ksnow_els = 0;
  double Qice_els = 0;  // mm per step, start outflow of every subbasin
  double Qfirn_els = 0;
  double Qsnow_els = 0;
  double debris_scaling_factor = 1.0;  // not read by the static methods
  // Dynamic methods (11 to 13) only.
  int readgrid = 0;             // 1: the glacier state grids are read from their files
  int firn_levels = 0;          // firn layers (replaced by the levels of a read stack)
  double firn_base = 0;         // m: no firn below it at a cold start
  double deltafirnper100m = 0;  // mm per layer and metre above firn_base at a cold start
  int GMBEvalDay = 0;           // evaluation date of the yearly mass balance
  int GMBEvalMonth = 0;
  double VAscaling = 0;         // volume-area relation V = VAscaling A^VAexponent
  double VAexponent = 0;
  int numElevBands = 0;
  int extraWeightFactorBand0 = 0;
};

// Whether day and month name a date that occurs in some year (29 February
// included).
bool IsPossibleDayOfYear(int day, int month);

// Cold-start firn of one layer (mm) at elevation z (m): the product of the
// height above firn_base and deltafirnper100m, none below the base.
double ColdStartFirnLayer(double z, double firn_base, double deltafirnper100m);

// Whether a step with this hour stamp is the last of its day: the hour plus
// the step and the stamp's shift to the step end (both in hours) passes 24.
bool IsLastStepOfDay(long hour, double step_minutes, double min_to_int_end_hours);

// The values of "[permafrost]".
struct permafrost_configuration {
  int method = 0;  // 0: no permafrost model; 1: thaw depth = coefficient sqrt(snow-free days)
  double Min_Snow_Age_Refreeze = 0;  // d
  double Max_SWE_SnowFree = 0;       // mm
  double reduced_k_sat = 0;          // m/s, the soil model's
};

// Glacier share of one subbasin.
struct subbasin_glacier_share {
  bool has_glacier = false;
  double glacier_fraction_sum = 0;  // sum of the cells' glacier fractions
  double free_fraction_sum = 0;     // sum of 1 - fraction
};

// The glacier tables, in the order they are made.
enum glacier_table : int {
  kTableGlacierFirn,
  kTableGlacierIce,
  kTableSnowOnIce,
  kTableGlacierTotal,
  kTableSnowWithoutGlaciers,
  kTableFirn,                     // dynamic methods: firn total per subbasin
  kTableMassBalance,              // mass balance over the subbasin
  kTableMassBalanceGlacierPart,   // mass balance over the subbasin's glaciers
  kGlacierTableCount
};

// The snow-on-ice table of the static methods is named after the total
// glacier table: "_qsgl_" before the '.' of the file part, or at the end
// when the file part has none ("qglac.stat" gives "qglac_qsgl_.stat",
// "../out/qglac" gives "../out/qglac_qsgl_").
std::string SnowOnIceTableName(std::string_view total_table_name);

// Glacier shares of the subbasins 1..count (element 0 unused): every cell of
// rows 1..nrows within its row's columns whose subbasin value is above
// nodata counts its glacier fraction (above 1 counts 1, below 0 counts 0)
// and 1 minus it. code_index maps a subbasin code to its index.
std::vector<subbasin_glacier_share> ComputeSubbasinGlacierShares(
    grid glacier, grid subbasins, const int* code_index, int largest_code, int count, int nrows,
    int ncols, const column_range* ranges, double nodata);

// One step of a linear storage with constant k (time steps): the outflow
// recedes by exp(-1/k) and takes (1 - exp(-1/k)) of the inflow.
double RecedeLinearStorage(double outflow, double inflow, double k_steps);

// The three storages of one subbasin for one step. Inflows are depths over
// the whole subbasin; glacier_share fG the glacierized part of it. Returns
// the runoff (outflows times fG, mm over the subbasin); a subbasin without
// glacierized area empties its storages and gives none.
double StepGlacierStorages(double glacier_share, const double inflow[3], const double k[3],
                           double outflow[3]);

}  // namespace tavro
