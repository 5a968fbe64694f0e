// Soil table: the soil types of "[soil_table]", one soil_entry each.
//
// Inputs: the section "[soil_table]" of the settings object's open control
// file, in two entry formats that may be mixed: one line per soil type with a
// fixed column order and one set of van Genuchten parameters for all layers,
// or a block "code name { method = MultipleHorizons; key = values; ... }"
// with per-horizon value lists expanded to the layers. The grid "soil_types"
// for the code check.
// Outputs: the 1-based table of soil_entry records (entry 0 is a header whose
// code holds the number of entries), owned by the settings object; each entry
// carries its per-layer parameters and hydraulic lookup tables and the
// freezing tables the soil model fills. After CheckSoilCodes, "soil_types"
// holds table positions.
// Units: thickness and depths in m, suction in m of water, water content in
// m3/m3, alpha in 1/m, ksat in the unit the table gives (the soil model
// reads m/s), PMacroThresh and MacroCapacity read in mm/h and held in m/s,
// temperatures in degrees C.
//
// The lookups read only the entry and their arguments: they allocate nothing
// and take no lock, so the soil model calls them from its parallel cell
// loops. Reading, building and the code check run single-threaded. An entry
// holds no mutable state after it is built (every cell of a soil type shares
// it): a value the soil model wants to keep between lookups, such as a last
// conductivity, lives in the caller's own per-cell or per-thread variables.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tables/soiltab_lookup.h"

namespace tavro {

class defaultini;
class diagnostics_log;

// Value of a thermal parameter that the table did not give; the soil model
// puts its own defaults in place of it.
inline constexpr double kSoilValueNotGiven = -1;

// The thickest layer a soil table may give, m.
inline constexpr double kThickestSoilLayer = 100;

// Where a soil table entry stands, for its messages: the compiled control
// file and the line of the entry's first line (empty and 0: unknown).
struct soil_entry_place {
  std::string file;
  long line = 0;
};

// One soil type. Per-layer arrays run over elements 0..layer_count (element 0
// repeats layer 1, except thickness[0] of a one-line entry, which holds its
// thickness d).
struct soil_entry {
  std::string name;  // one word
  int code = 0;      // soil type code; in entry 0 the number of entries
  int method = 0;    // 1 one-line entry, 0 block entry
  double FCap = 0;
  double mSB = 0;
  double msb_fcap_scaled = 0;  // (mSB - FCap) * 0.01
  double ksat_topmodel = 0;
  double suction = 0;
  int theta_table_size = 0;    // points of the water content and conductivity tables (30)
  int suction_table_size = 0;  // points of the suction table (30)
  int layer_count = 0;         // equal for every entry of a table
  int horizon_count = 0;       // block entries; 0 for one-line entries
  std::vector<int> layers_per_horizon;  // 1..horizon_count; element 0 the layer count

  // Per layer 0..layer_count.
  std::vector<soil_layer_parameters> layers;  // theta_sat, theta_res, alpha, Par_n, Par_m,
                                              // Par_tau, ksat (as ksat below, after reading),
                                              // DryHeatCapacity, DryDensity, DryThermalConduct
  std::vector<soil_hydraulic_tables> tables;  // lookup tables of the layer
  std::vector<soil_freezing_curve> freezing;  // filled by BuildFreezingCurve
  std::vector<double> ksat;       // saturated conductivity after the recession with depth
  std::vector<double> thickness;  // m, after ThicknessScaling
  std::vector<double> k_recession;  // ksat recession factor of the layer's horizon (1: none)

  double k = 0;          // recession factor of a one-line entry
  double maxratio = 0;   // largest ratio of the conductivities of two neighbouring layers
  double EvapMaxDepth = 0.1;        // m
  double MaxInterflowDepth = 2;     // m, depth limit of the ksat recession
  double ThicknessScaling = 1;
  double total_depth = 0;           // m, sum of the thicknesses of layers 1..layer_count
  double PMacroThresh = 1.0;        // m/s (block entries: read in mm/h)
  double MacroCapacity = 0;         // m/s (block entries: read in mm/h)
  double MacroDepth = 0;            // m
  double CapacityRedu = 1.0;        // per m of depth
  double grain_size[7] = {0.3333, 0.3333, 0.3334, 0, 0, 0, 0};  // sand, silt, clay, stones1..4
  bool grain_size_given = false;    // "GrainSizeDist" stood in the entry
  double SU_PAR[11] = {};
  double KMinFrozenSoil = kSoilValueNotGiven;
  double log_KMinFrozenSoil = -20;  // natural logarithm of KMinFrozenSoil
  double freezing_t_min = kFreezingCurveTMin;  // degrees C, coldest point of the freezing curves
  int freezing_points = kFreezingCurvePoints;  // freezing tables hold elements 0..freezing_points

  // --- building (single-threaded) ---------------------------------------------
  // Parses a one-line entry (line without its line end) and builds its
  // tables; failures log a FATAL naming the entry (diag may be null) and
  // throw 30. Values nobody could mean (docs/parameter-bounds.md) are each
  // named, with the entry's line when place gives it.
  void ReadOneLineEntry(diagnostics_log* diag, const std::string& line,
                        const soil_entry_place& place = {});
  // Parses a block entry (its text from the entry's first line to the
  // closing "}") and builds its tables; failures log a FATAL naming the
  // entry and throw 29. Unknown keys are the table reader's to report
  // (IsSoilBlockKey). A list with fewer values than horizons (its last value
  // goes on) or with more (the surplus is ignored) costs one WARNING per
  // key; bounds as for one-line entries, named with the key's line.
  void ReadBlockEntry(diagnostics_log* diag, const std::string& text,
                      const soil_entry_place& place = {});
  // The four hydraulic tables of layer j (0..layer_count).
  void BuildLayerTables(int j);
  // Fills the freezing tables of layer j (1..layer_count); x turns a
  // temperature below 0 degrees C into a suction, psi = |x T| (m/K).
  void BuildFreezingCurve(int j, double x);

  // --- lookups of the soil model (thread-safe, no allocation) ----------------
  // Suction (m) of layer j at water content theta.
  double GetSuctionFromTheta(int j, double theta) const {
    return tavro::GetSuctionFromTheta(tables[j], theta);
  }
  double GetSuctionFromTheta(int j, double theta, int& segment) const {
    return tavro::GetSuctionFromTheta(tables[j], theta, segment);
  }
  // Water content of layer j at suction psi (m).
  double GetThetaFromSuction(int j, double psi) const {
    return tavro::GetThetaFromSuction(tables[j], psi);
  }
  // Relative conductivity of layer j at the smaller of theta_a and theta_b.
  double GetKRelFromTheta(int j, double theta_a, double theta_b) const {
    return tavro::GetKRelFromTheta(tables[j], theta_a, theta_b);
  }
  double GetKRelFromTheta(int j, double theta_a, double theta_b, int& segment) const {
    return tavro::GetKRelFromTheta(tables[j], theta_a, theta_b, segment);
  }
  // The suction with its slope, and the slope of the relative conductivity,
  // in water content (soiltab_lookup.h).
  double GetSuctionAndSlope(int j, double theta, int& segment, double& slope) const {
    return tavro::GetSuctionAndSlope(tables[j], theta, segment, slope);
  }
  double GetKRelSlope(int j, double theta_a, double theta_b, int& segment) const {
    return tavro::GetKRelSlope(tables[j], theta_a, theta_b, segment);
  }
  // The per-layer ksat array (elements 0..layer_count), not a copy.
  double* GetKsat() { return ksat.data(); }
  const double* GetKsat() const { return ksat.data(); }
  // Unfrozen water fraction of every layer 1..layer_count; arrays indexed by
  // layer. Nothing happens when temperature is null or there are no layers.
  void GetUnfrozenFraction(double* fraction, const double* temperature,
                           const double* theta) const {
    tavro::GetUnfrozenFraction(layer_count, layers.data(), freezing.data(), fraction,
                               temperature, theta);
  }
  // The unfrozen fraction the water of every layer flows with, given the
  // layers' unfrozen fractions (GetUnfrozenFractionForFlow).
  void GetUnfrozenFractionForFlow(double* flow, const double* fraction,
                                  const double* temperature, const double* theta) const {
    tavro::GetUnfrozenFractionForFlow(layer_count, layers.data(), freezing.data(), flow,
                                      fraction, temperature, theta);
  }
  // dU/dT (1/K) of every layer, same arguments.
  void GetUnfrozenFractionSlope(double* slope, const double* temperature,
                                const double* theta) const {
    tavro::GetUnfrozenFractionSlope(layer_count, layers.data(), freezing.data(), slope,
                                    temperature, theta);
  }
  // Volumetric heat capacity of every layer: theta rho (fu cw + (1 - fu)
  // ci(T)) + DryDensity DryHeatCapacity + additional term.
  void GetHeatCapacity(const double* temperature, double* heat_capacity,
                       const double* unfrozen_fraction, const double* additional_term,
                       const double* theta, double rho, double cw, double ci0,
                       double ci20) const {
    tavro::GetHeatCapacity(layer_count, layers.data(), temperature, heat_capacity,
                           unfrozen_fraction, additional_term, theta, rho, cw, ci0, ci20);
  }
};

// True when the first line of an entry starts a block entry: it holds
// "MultipleHorizons", "{", or the word "method" followed, after blanks, by
// "=" (a one-line entry whose name merely contains "method" does not).
bool StartsSoilBlock(const std::string& first_line);
// A key of a soil block entry.
bool IsSoilBlockKey(std::string_view key);

// Reads "[soil_table]" from the settings object's open control file into a
// new table of count + 1 entries, which becomes the settings object's soil
// table (a table it held before is released first). Every soil type must
// have the same number of layers. Every bad entry logs its FATAL entries and
// reading goes on with the next one; then the first fault's code is thrown:
// 17 (section or count missing), 29 (block entry) or 30 (one-line entry,
// count, layer counts, end of file before the count is reached). The partly
// read table is freed.
void ReadSoilTable(defaultini& settings);

// Checks the code of every catchment cell of the grid at soil_index (0: no
// grid, nothing to do) against the soil table and replaces every cell whose
// code is in the table by the position of its entry. A code is its value
// truncated toward zero in both passes, so 3.5 becomes the position of code
// 3. A catchment cell whose code is not in the table: FATAL, 32.
void CheckSoilCodes(defaultini& settings, int soil_index);

// Frees the settings object's soil table and clears its pointer.
void ReleaseSoilTable(defaultini& settings);

}  // namespace tavro
