// Static glaciers and permafrost of the snow model (see snowmod_glacier.h):
// "[ice_firn]" and "[permafrost]", the glacier shares of the subbasins, the
// glacier statistics rows and the per-subbasin linear storages.
#include "snow/snowmod_glacier.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/diaglog.h"
#include "core/gridnames.h"
#include "settings/stdgrids.h"
#include "snow/snowmod.h"

namespace tavro {

namespace {

// A row is looked up by position: SetUpGlacierModel reads kGlacierTables[t] with the same t that
// indexes files, codes and zones. Inserting or moving a row without the matching change in
// glacier_table would give a table another table's title and decimals.
struct glacier_table_definition {
  const char* title;
  int precision;
};

// Titles and decimals of the glacier tables, in the order of glacier_table.
constexpr glacier_table_definition kGlacierTables[kGlacierTableCount] = {
    {"glacier_melt_from_firn_areas__", 5},
    {"glacier_melt_from_ice_areas__", 5},
    {"snow_melt_from_ice_areas__", 5},
    {"glacier_melt_total(firn+ice)__", 5},
    {"snow_storage_in_mm_WITHOUT_GLACIERS_", 3},
    {"WE_in_firn_[mm_per_subbasin]", 4},
    {"glacier_mass_balance_[mm_per_subbasin]", 5},
    {"glacier_mass_balance_[mm_GlacierPartOfSubbasin]", 5},
};

// Keeps g and 1 - g in AddGlacierStatistics both between 0 and 1. A negative entry in the glacier
// grid counts as no glacier, an entry above 1 as a fully glacierized cell;
// ComputeSubbasinGlacierShares applies the same two rules in its branches.
double GlacierFraction(double value) { return std::clamp(value, 0.0, 1.0); }

// Bounds of "[ice_firn]" and "[permafrost]" (docs/parameter-bounds.md).
constexpr value_bound kGlacierMeltFactorBound{0, 100};
constexpr value_bound kNotNegativeBound{0};
constexpr value_bound kStorageConstantBound{0, std::numeric_limits<double>::infinity(), true};
constexpr value_bound kConductivityBound{0, 1, true};

}  // namespace

// The tag goes in before the extension: if NameBeforeLastDot gives "qglac" for "qglac.stat", the
// result is "qglac_qsgl_.stat". Where the base is the whole name, the tag simply ends it. The base
// has to be a leading part of the name, because its length is used as the cut position.
std::string SnowOnIceTableName(std::string_view total_table_name) {
  const std::string base = NameBeforeLastDot(total_table_name);
  return base + "_qsgl_" + std::string(total_table_name.substr(base.size()));
}

// Adds up glacierized and free cell fractions for each subbasin. The result is indexed from 1 by
// the position that code_index gives for a subbasin code; entry 0 stays unused. Cells count
// equally here, without their relative area. Three cells of 0.25, 1 and a negative value give a
// glacier sum of 1.25 and a free sum of 1.75.
std::vector<subbasin_glacier_share> ComputeSubbasinGlacierShares(
    grid glacier, grid subbasins, const int* code_index, int largest_code, int count, int nrows,
    int ncols, const column_range* ranges, double nodata) {
  std::vector<subbasin_glacier_share> shares(static_cast<std::size_t>(count) + 1);
  for (int r = 1; r <= nrows; ++r) {
    // Without column ranges every column of the row is visited; with them, both ends are included.
    const int first = ranges ? ranges[r].first : 1;
    const int last = ranges ? ranges[r].last : ncols;
    for (int c = first; c <= last; ++c) {
      // Written as a negated comparison so that a NaN cell is skipped along with the nodata cells.
      if (!(subbasins[r][c] > nodata)) continue;
      const int code = ZoneCodeOf(subbasins[r][c]);
      // The code is tested before it indexes code_index, and the position found there before it
      // indexes shares. Codes outside the list are skipped silently.
      if (code < 0 || code > largest_code) continue;
      const int j = code_index[code];
      if (j < 1 || j > count) continue;
      subbasin_glacier_share& s = shares[static_cast<std::size_t>(j)];
      const double f = glacier[r][c];
      // A value above 1 counts as one full cell and a negative one as one free cell, so a cell
      // always adds exactly 1 to the two sums together. That keeps their total equal to the number
      // of cells counted.
      if (f > 1) {
        s.has_glacier = true;
        s.glacier_fraction_sum += 1;
      } else if (f < 0) {
        s.free_fraction_sum += 1;
      } else {
        s.has_glacier = s.has_glacier || f > 0;
        s.glacier_fraction_sum += f;
        s.free_fraction_sum += 1 - f;
      }
    }
  }
  return shares;
}

// One step of a linear storage: the old outflow fades by exp(-1/k) and the inflow fills the
// remaining share, so a constant inflow is approached as the final outflow. With outflow 2, inflow
// 4 and k 10 the recession is 0.905 and the new outflow 2.19. k counts time steps, so the same k
// means a different duration when the step length changes.
double RecedeLinearStorage(double outflow, double inflow, double k_steps) {
  const double recession = std::exp(-1.0 / k_steps);
  return outflow * recession + (1 - recession) * inflow;
}

// The three entries of inflow, k and outflow must share one order; the caller uses ice, firn,
// snow. outflow is both the state of the previous step and the result. With a share of 0.25, an
// inflow of 1 becomes 4 over the glacier; from empty storages with k 10 that yields 0.381 there
// and 0.095 over the subbasin.
double StepGlacierStorages(double glacier_share, const double inflow[3], const double k[3],
                           double outflow[3]) {
  // Without a glacier share the division below has no meaning. The state is set to zero too, so
  // nothing left in the storages runs off later.
  if (!(glacier_share > 0)) {
    outflow[0] = outflow[1] = outflow[2] = 0;
    return 0;
  }
  // Inflows are depths over the subbasin; the storages hold depths over
  // its glacierized part.
  for (int s = 0; s < 3; ++s)
    outflow[s] = RecedeLinearStorage(outflow[s], inflow[s] / glacier_share, k[s]);
  return (outflow[0] + outflow[1] + outflow[2]) * glacier_share;
}

// ---------------------------------------------------------------------------
// Construction

void schneemodellklasse::SetUpGlacierModel(statistics_registry* registry, int capacity) {
  // Either grid is enough to switch the glacier model on. Which of the two is then required
  // depends on the method read from the section.
  if (FindGrid("ice_firn", false) == 0 && FindGrid(kGridGlacierizedCells, false) == 0) return;
  // Has to come first: it sets the method, the file names, the codes and glacier_grid_, and
  // everything below depends on them.
  ReadIceFirnSection();
  const bool dynamic = glacier_.method > 10;
  if (!dynamic) {
    // The snow-on-ice table of the static methods takes the total table's
    // statcode and a name derived from its file name.
    glacier_files_[kTableSnowOnIce] = SnowOnIceTableName(glacier_files_[kTableGlacierTotal]);
    glacier_codes_[kTableSnowOnIce] = glacier_codes_[kTableGlacierTotal];
    // The static methods keep no snow apart from the glacier: that table
    // has no line and stays switched off.
    glacier_files_[kTableSnowWithoutGlaciers].clear();
    glacier_codes_[kTableSnowWithoutGlaciers] = 0;
  }
  const int made[] = {kTableGlacierFirn, kTableGlacierIce, kTableSnowOnIce, kTableGlacierTotal,
                      kTableSnowWithoutGlaciers};
  // The table without glaciers is kept per zone, the others per subbasin. AddGlacierStatistics
  // passes the matching index, a zone or a subbasin position, so both places must change together.
  auto make = [&](int t) {
    const std::size_t i = static_cast<std::size_t>(t);
    const bool subbasins = t != kTableSnowWithoutGlaciers;
    glacier_tables_[i] = MakeTable(subbasins ? subbasin_table_ : zone_table_,
                                   subbasins ? subbasin_count_ : zone_count_, glacier_codes_[i],
                                   kGlacierTables[t].precision, glacier_files_[i],
                                   kGlacierTables[t].title, glacier_zones_[i], registry, capacity);
  };
  for (int t : made) make(t);
  if (glacier_.method != 1 && glacier_.method != 11)
    glacier_radiation_ = GridOf(RequireOneOfGrids("global_radiation", "Ieff_max", "Ieff_max"));
  // Scans all rows of the grid, not just first_row_ to last_row_, so the shares describe whole
  // subbasins. It needs glacier_grid_, which ReadIceFirnSection has set by now.
  glacier_shares_ = ComputeSubbasinGlacierShares(glacier_grid_, subbasin_grid_, subbasin_index_,
                                                 largest_subbasin_code_, subbasin_count_, nrows_,
                                                 ncols_, column_ranges_, nodata_value_);
  // One entry more than there are subbasins, because positions start at 1.
  glacier_sums_.assign(static_cast<std::size_t>(subbasin_count_) + 1, glacier_sums{});
  if (dynamic)
    for (int t : {kTableFirn, kTableMassBalance, kTableMassBalanceGlacierPart}) make(t);
}

// Reads the section line by line, so the calls must stay in the order of the lines in the control
// file. After the section is read, the storages of each subbasin get their starting state.
void schneemodellklasse::ReadIceFirnSection() {
  ReadFurtherSection([&](std::FILE* f) {
    glacier_configuration& k = glacier_;
    FindSection("[ice_firn]", true);
    ReadValue(f, "%d", &k.method, "Glacier-Method for ", line_a_);
    const int m = k.method;
    // Only these five methods pass, so later tests such as m > 10 and m < 10 split them cleanly
    // into dynamic and static ones; 10 itself cannot occur.
    if (m != 1 && m != 2 && m != 11 && m != 12 && m != 13) {
      if (diag_)
        *diag_ << "FATAL: \n-----------Fatal Error:----------\nMethod for glacier melt must be "
                  "1(resp 11 for dynamic model; t-index)\n or 2 (resp. 12 for dynamic model; "
                  "t-index with correction by radiation) or 13 (dynamic glaciers with T-Index "
                  "for ice and firn and the melt method used for snow as in the snow model)"
               << "\n(" << ControlFilePlace(LastValueOffset()) << ": " << m << ")" << kEndEntry;
      throw kErrGlacierMethod;
    }
    debris_ = GridOf(FindGrid("debris_on_glaciers", false));
    // Both branches fill the same glacier_grid_, from different grids. Later code needs only this
    // one member and takes a null there to mean that there is no glacier model.
    if (m > 10) {
      // The dynamic model covers every row and reads its state grids whole.
      first_grid_row_ = 1;
      last_grid_row_ = nrows_;
      glacier_grid_ = GridOf(RequireGrid(kGridGlacierizedCells));
      CheckDynamicGlacierGrids();
    } else {
      glacier_grid_ = GridOf(RequireGrid("ice_firn"));
    }
    ReadParameterLine(k.DDFice, "DDFice  for ", "DDFice", kGlacierMeltFactorBound,
                      "mm per degree and day");
    ReadParameterLine(k.DDFfirn, "DDFfirn for ", "DDFfirn", kGlacierMeltFactorBound,
                      "mm per degree and day");
    ReadParameterLine(k.DDFsnow, "DDFsnow for ", "DDFsnow", kGlacierMeltFactorBound,
                      "mm per degree and day");
    ReadParameterLine(k.MF, "MF  for ", "MF", kGlacierMeltFactorBound, "mm per degree and day");
    const char* kSeasonal = "per unit of radiation, degree and step; the largest not below the "
                            "smallest";
    ReadParameterLine(k.Aice_min, "Aice_min for ", "Aice_min", kNotNegativeBound, kSeasonal);
    // The lower bound is the minimum just read, so Aice_min must be read before Aice_max. With
    // Aice_min 0.002, an Aice_max of 0.001 lies below its bound. The snow pair works the same way.
    ReadParameterLine(k.Aice_max, "Aice_max for ", "Aice_max", value_bound{k.Aice_min},
                      kSeasonal);
    ReadParameterLine(k.Asnow_min, "Asnow_min for ", "Asnow_min", kNotNegativeBound, kSeasonal);
    ReadParameterLine(k.Asnow_max, "Asnow_max for ", "Asnow_max", value_bound{k.Asnow_min},
                      kSeasonal);
    // The storages give exp(-1/k) of their content on: k 0 divides by 0,
    // a negative k makes a storage grow without input.
    const char* kSteps = "time steps of a linear storage";
    ReadParameterLine(k.kice_els, "kice_els for ", "kice_els", kStorageConstantBound, kSteps);
    ReadParameterLine(k.kfirn_els, "kfirn_els ", "kfirn_els", kStorageConstantBound, kSteps);
    ReadParameterLine(k.ksnow_els, "ksnow_els for ", "ksnow_els", kStorageConstantBound, kSteps);
    const char* kOutflow = "mm per step";
    ReadParameterLine(k.Qice_els, "initial Qice_els for ", "Qice_els", kNotNegativeBound,
                      kOutflow);
    ReadParameterLine(k.Qfirn_els, "initial Qfirn_els ", "Qfirn_els", kNotNegativeBound,
                      kOutflow);
    ReadParameterLine(k.Qsnow_els, "initial Qsnow_els for ", "Qsnow_els", kNotNegativeBound,
                      kOutflow);
    ReadGridLines(kGlacierFirnMelt, "name of the firn grid for ", "write code for firn grid for ");
    ReadLineValues(f, "name of the qfirn-statistic-file for ",
                   {&glacier_files_[kTableGlacierFirn], &glacier_codes_[kTableGlacierFirn]});
    ReadGridLines(kGlacierIceMelt, "name of the ice grid for ", "write code for ice grid for ");
    ReadLineValues(f, "name of the qice-statistic-file for ",
                   {&glacier_files_[kTableGlacierIce], &glacier_codes_[kTableGlacierIce]});
    const char* total = "name of the qglac-statistic-file for ";
    ReadLineValues(f, total,
                   {&glacier_files_[kTableGlacierTotal], &glacier_codes_[kTableGlacierTotal]});
    FailOnBadValues();
    // For the static methods the line of the total table is the last of the section. The dynamic
    // methods go on reading from the same position.
    if (m < 10) ExpectSectionEnd(f, total);
    if (m > 10) ReadDynamicGlacierLines(f);
  });
  CloseControlFile();
  // Every subbasin starts from the same outflows.
  const std::size_t n = static_cast<std::size_t>(subbasin_count_) + 1;
  // Ice, firn, snow: the order that StepGlacierStorages uses for the k values and
  // AddGlacierStatistics for the melt sums. These starting outflows are depths over the
  // glacierized part, so a Qice_els of 0.1 in a subbasin with a glacier share of 0.25 counts as
  // 0.025 over the subbasin before recession.
  const double start[3] = {glacier_.Qice_els, glacier_.Qfirn_els, glacier_.Qsnow_els};
  for (int s = 0; s < 3; ++s) {
    storage_outflow_[static_cast<std::size_t>(s)].assign(n, start[s]);
    storage_outflow_[static_cast<std::size_t>(s)][0] = 0;
    storage_inflow_[static_cast<std::size_t>(s)].assign(n, 0.0);
  }
}

void schneemodellklasse::SetUpPermafrost(statistics_registry* registry, int capacity) {
  // The snow-free day grid acts as the switch: without it the section is not read and the thaw
  // grids stay unrequested.
  if (!snow_free_days_) return;
  thaw_coefficient_ = GridOf(RequireGrid("ThawCoeffPermaFrost"));
  thaw_depth_ = GridOf(RequireGrid("PermafrostThawDepth"));
  root_depth1_ = GridOf(RequireGrid("root_depth1"));
  ReadFurtherSection([&](std::FILE* f) {
    permafrost_configuration& k = permafrost_;
    FindSection("[permafrost]", true);
    ReadLineValues(f, "Permafrost-Method for ", {&k.method});
    // Method 1 is the only one accepted; the check precedes the parameter lines, so another method
    // ends the setup before they are read.
    if (k.method != 1) {
      if (diag_)
        *diag_ << "FATAL: method for permafrost melt must be 1 (alpha*sqrt(time))\n("
               << ControlFilePlace(LastValueOffset()) << ": " << k.method << ")" << kEndEntry;
      throw kErrGlacierMethod;
    }
    ReadParameterLine(k.Min_Snow_Age_Refreeze, "Min_Snow_Age_Refreeze for ",
                      "Min_Snow_Age_Refreeze", kNotNegativeBound,
                      "days of snow cover after which the ground counts as refrozen");
    ReadParameterLine(k.Max_SWE_SnowFree, "Max_SWE_SnowFree for ", "Max_SWE_SnowFree",
                      kNotNegativeBound, "mm of snow water equivalent");
    ReadLineValues(f, "name of thaw depth statistics file ", {&thaw_file_, &thaw_code_});
    const char* k_sat = "reduced k_sat (in m/s)";
    ReadParameterLine(k.reduced_k_sat, k_sat, "the reduced k_sat", kConductivityBound, "m/s");
    ExpectSectionEnd(f, k_sat);
    FailOnBadValues();
  });
  thaw_table_ = MakeTable(zone_table_, zone_count_, thaw_code_, 4, thaw_file_, "thaw_depth_in_m_",
                          thaw_zones_, registry, capacity);
  CloseControlFile();
}

// ---------------------------------------------------------------------------
// Time step

void schneemodellklasse::FillGlacierContext() {
  snow_cell_context& k = cell_context_;
  snow_cell_grids& g = k.grids;
  // Method 0 tells the cell code that no glacier model is active, whatever glacier_.method holds.
  k.glacier.method = glacier_grid_ ? glacier_.method : 0;
  k.glacier.DDFice = glacier_.DDFice;
  k.glacier.DDFfirn = glacier_.DDFfirn;
  k.glacier.DDFsnow = glacier_.DDFsnow;
  k.glacier.MF = glacier_.MF;
  // These two come from the class and not from glacier_, which holds only their minimum and
  // maximum.
  k.glacier.Asnow = Asnow_;
  k.glacier.Aice = Aice_;
  k.glacier.debris_scaling_factor = glacier_.debris_scaling_factor;
  g.glacier = glacier_grid_;
  g.debris = debris_;
  g.glacier_radiation = glacier_radiation_;
  g.firn_melt = grids_.Grid(kGlacierFirnMelt);
  g.ice_melt = grids_.Grid(kGlacierIceMelt);
  k.glacier.firn_levels = glacier_.firn_levels;
  g.solid_glacier = grids_.Grid(kGlacierSolidSnow);
  g.liquid_glacier = grids_.Grid(kGlacierLiquidSnow);
  g.total_glacier = grids_.Grid(kGlacierTotalSnow);
  g.melt_glacier = grids_.Grid(kGlacierSnowMelt);
  g.pack_temperature_glacier = grids_.Grid(kGlacierPackTemperature);
  g.surface_temperature_glacier = grids_.Grid(kGlacierSurfaceTemperature);
  g.evaporation_glacier = grids_.Grid(kGlacierSnowEvaporation);
  g.glacier_old = grids_.Grid(kGlacierFractionOld);
  g.firn = grids_.Stack(kGlacierFirnStack);
  g.firn_total = grids_.Grid(kGlacierFirnTotal);
  k.permafrost.Min_Snow_Age_Refreeze = permafrost_.Min_Snow_Age_Refreeze;
  k.permafrost.Max_SWE_SnowFree = permafrost_.Max_SWE_SnowFree;
  g.snow_free_days = snow_free_days_;
  g.snow_cover_days = snow_cover_days_;
  g.thaw_coefficient = thaw_coefficient_;
  g.thaw_depth = thaw_depth_;
  g.root_depth = root_depth1_;
}

// The glacier rows of every catchment cell: the melt of a glacier cell
// weighs its glacier fraction g, its glacier-free part 1 - g adds 0. The
// static methods keep no firn total and no snow pack of the glacier part,
// so the snow-on-ice row is 0 and the firn row the firn melt alone; on a
// dynamic glacier the snow melt of the glacier's pack counts as firn melt
// where firn lies and as snow on ice elsewhere.
void schneemodellklasse::AddGlacierStatistics() {
  // Thaw depth is independent of the glaciers and must be added before the return below, which
  // leaves when there is no glacier grid.
  if (thaw_table_)
    thaw_table_->AddGrid(thaw_depth_, zone_grid_, nodata_value_, zone_code_index_, column_ranges_,
                         first_row_, last_row_, 1.0, mpi_regions_, process_number_);
  if (!glacier_grid_) return;
  // The sums belong to a single step. StepGlacierStorages reads them afterwards, so this method
  // has to run first in each step.
  for (glacier_sums& s : glacier_sums_) s = glacier_sums{};
  const grid firn = grids_.Grid(kGlacierFirnMelt);
  const grid ice = grids_.Grid(kGlacierIceMelt);
  zonalstatistic* tables[3] = {glacier_tables_[kTableGlacierIce].get(),
                               glacier_tables_[kTableGlacierFirn].get(),
                               glacier_tables_[kTableSnowOnIce].get()};
  zonalstatistic* without = glacier_tables_[kTableSnowWithoutGlaciers].get();
  for (int r = first_row_; r <= last_row_; ++r) {
    const int first = column_ranges_ ? column_ranges_[r].first : 1;
    const int last = column_ranges_ ? column_ranges_[r].last : ncols_;
    for (int c = first; c <= last; ++c) {
      if (zone_grid_[r][c] == nodata_value_) continue;
      // With a region grid, only cells of this process enter the tables and sums.
      if (mpi_regions_ && mpi_regions_[r][c] != process_number_) continue;
      const double g = GlacierFraction(glacier_grid_[r][c]);
      if (without) {
        const int zone = zone_code_index_[static_cast<int>(zone_grid_[r][c])];
        // The two calls carry weights that add up to 1, so a cell counts in full while its glacier
        // part contributes no snow. A storage of 40 with g 0.25 enters as 40 at weight 0.75 and 0
        // at weight 0.25.
        without->AddValue(r, c, zone, state_.solid[r][c] + state_.liquid[r][c], 1 - g);
        without->AddValue(r, c, zone, 0, g);
      }
      if (!(subbasin_grid_[r][c] > nodata_value_)) continue;
      const int code = ZoneCodeOf(subbasin_grid_[r][c]);
      if (code < 0 || code > largest_subbasin_code_) continue;
      const int j = subbasin_index_[code];
      if (j < 1 || j > subbasin_count_) continue;
      // Ice, firn, snow on ice, matching tables above. Both branches below replace the 0.0: the
      // dynamic one with the snow melt where no firn lies, the static one with the cell's outflow.
      double values[3] = {ice[r][c], firn[r][c], 0.0};
      if (glacier_.method > 10) {
        const double firn_total = grids_.Grid(kGlacierFirnTotal)[r][c];
        const double snow_melt = grids_.Grid(kGlacierSnowMelt)[r][c];
        // All or nothing per cell. With a firn melt of 2 and a snow melt of 3, a cell with firn
        // gives a firn value of 5 and snow on ice 0; a cell without firn gives 2 and 3.
        const double f = firn_total > 0 ? 1.0 : 0.0;
        values[1] += f * snow_melt;
        values[2] = (1 - f) * snow_melt;
        AddDynamicGlacierStatistics(r, c, j, g, firn_total);
      } else {
        // The static methods keep one pack for the whole cell: what leaves
        // its glacierized share runs off over the glacier, through the snow
        // storage; the soil takes only the share 1 - g (it computes no
        // column on a wholly glacierized cell).
        values[2] = fluxes_.outflow[r][c];
      }
      const double area = RelativeAreaFactor(rel_cell_area_, nrows_, ncols_, r, c, nodata_value_);
      glacier_sums& sum = glacier_sums_[static_cast<std::size_t>(j)];
      // Adds to the tables and to the sums for the storages in one go, so both see the same values
      // and weights. Only the sums are multiplied by the relative area here; the tables get the
      // cell position and the plain weight.
      auto add = [&](const double v[3], double weight) {
        sum.weight += weight;
        sum.area += area * weight;
        for (int s = 0; s < 3; ++s) {
          sum.value[s] += v[s] * area * weight;
          if (tables[s]) tables[s]->AddValue(r, c, j, v[s], weight);
        }
      };
      const double zero[3] = {0, 0, 0};
      // Either way the weights of a cell add up to 1, which makes value / area a mean over the
      // subbasin and not over the glacier. An ice melt of 10 on a single cell with g 0.3 gives a
      // mean of 3. StepGlacierStorages divides by the glacier share to undo this.
      if (g > 0) {
        add(values, g);
        add(zero, 1 - g);
      } else {
        add(zero, 1);
      }
    }
  }
}

// After the other tables have closed the step: the step's mean melt of each
// glacierized subbasin feeds its three storages, whose runoff goes into the
// total table and, once wired, into the subbasin's runoff.
void schneemodellklasse::StepGlacierStorages() {
  if (!glacier_grid_ || glacier_shares_.empty()) return;
  zonalstatistic* total = glacier_tables_[kTableGlacierTotal].get();
  std::vector<zone_record>& total_zones = glacier_zones_[kTableGlacierTotal];
  const double k[3] = {glacier_.kice_els, glacier_.kfirn_els, glacier_.ksnow_els};
  for (int j = 1; j <= subbasin_count_; ++j) {
    const std::size_t i = static_cast<std::size_t>(j);
    const subbasin_glacier_share& share = glacier_shares_[i];
    const glacier_sums& sum = glacier_sums_[i];
    double runoff = 0;
    if (share.has_glacier) {
      const double all = share.glacier_fraction_sum + share.free_fraction_sum;
      // Uses the fractions from the grid scan, not the sums of this step. A glacier sum of 1.25
      // and a free sum of 1.75 give 1.25 / 3, about 0.42.
      const double fG = all > 0 ? share.glacier_fraction_sum / all : 0;
      double inflow[3];
      double outflow[3];
      for (int s = 0; s < 3; ++s) {
        // If no cell was added for the subbasin, the inflow is 0 and the storages just recede.
        inflow[s] = sum.area > 0 ? sum.value[s] / sum.area : 0;
        storage_inflow_[static_cast<std::size_t>(s)][i] = inflow[s];
        // The state is stored per storage and then per subbasin, while the free function wants the
        // three values side by side; hence the copy here and the copy back after the call.
        outflow[s] = storage_outflow_[static_cast<std::size_t>(s)][i];
      }
      // The namespace is needed: inside this method the plain name finds the member function,
      // which hides the free function that does the calculation.
      runoff = tavro::StepGlacierStorages(fG, inflow, k, outflow);
      for (int s = 0; s < 3; ++s) storage_outflow_[static_cast<std::size_t>(s)][i] = outflow[s];
      // Divides the runoff by the mean relative area of the cells: 0.5 with a weight of 4 and an
      // area of 2 becomes 1.0. If all area factors are 1, it is passed on unchanged. Subbasins
      // without a glacier are left untouched here.
      if (qg_ && qg_[0] && sum.area > 0) qg_[0][j] = runoff * sum.weight / sum.area;
    }
    if (total && total->Active() && j < static_cast<int>(total_zones.size())) {
      // Writes the zone record directly instead of adding cell values, since the runoff exists
      // only per subbasin. Subbasins without a glacier are written as well, with runoff 0.
      zone_record& z = total_zones[i];
      z.weighted_cells = sum.weight;
      z.second_weighted_cells = sum.area;
      // Holds the runoff times the weight, not a number of cells; divided by weighted_cells it
      // gives the runoff again.
      z.cell_count = runoff * sum.weight;
    }
  }
}

}  // namespace tavro
