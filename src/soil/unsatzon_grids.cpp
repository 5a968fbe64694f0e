// unsatzonmodellklasse (see unsatzon.h): the input grids it binds, the
// exchange and output grids it registers after its state, its statistics
// tables, the single-point files of the control point and the soil side of
// "[lake_model]".
//
// Units: "slope_angle" in degrees, "tangens_beta" in radians;
// "max_ponding_storage" read in m and held in mm; "drainage_depth" in m;
// "drainage_level" a layer index (0: no drainage).
#include <algorithm>
#include <cstdio>
#include <new>
#include <string>

#include "core/ctlread.h"
#include "core/diaglog.h"
#include "core/outclaim.h"
#include "core/errcodes.h"
#include "core/gridnames.h"
#include "core/gridstore.h"
#include "settings/irrigtab.h"
#include "soil/unsatzon.h"
#include "tables/landuse.h"
#include "tables/multilay.h"
#include "tables/soiltab.h"

namespace tavro {

namespace {

// Builds the name of a per-layer grid: base "landuse" with v = 2 gives "landuse2". The number
// follows the base directly, so the registered grid names must have that form.
std::string Layered(const char* base, int v) { return base + std::to_string(v); }

// One row describes one statistics table. A section_line of 0 or above is an index into
// statistics_file and statcode of the section; with -1 the switch in MakeStatistics has to supply
// the file and the code.
struct statistic_spec {
  int section_line;  // statistics line of the section (-1: another source)
  const char* title;
  int decimals;
};

// MakeStatistics indexes this array with the table number, so the rows must stand in the order of
// the kTable constants. The array size is fixed: a row left out would compile and leave a zeroed
// last row with a null title. The titles go into the file headers as they stand, trailing blanks
// included.
constexpr statistic_spec kStatisticSpec[kSoilStatistics] = {
    {kStatGwstand, "groundwater level [m below surface] (GWSTAND)", 5},
    {kStatGwn, "groundwater recharge per zone [mm] (GWN)", 5},
    {kStatSb1, "soil moisture theta 0..root depth [m3/m3 per zone] (SB_1)", 5},
    {kStatSb2, "soil water 0..profile depth [mm per zone] (SB_2)", 5},
    {kStatRoot, "root depth [mm per zone] ", 5},
    {kStatInfex, "Infiltration excess [mm per zone]  ", 5},
    {kStatQd, "direct discharge [mm per Zone] (QD)", 6},
    {kStatQi, "Interflow [mm per zone]", 6},
    {kStatQb, "base flow [mm per Zone]", 6},
    {kStatQg, "total runoff [mm per zone] (sum of QB, QI und QD)", 6},
    {kStatMacro, "macropore_infiltration_per_zone_[mm] ", 6},
    {kStatInfilt, "total_infiltration_per_zone_[mm] ", 6},
    {-1, "Number_of_Substeps_per_Time_Step[-] ", 6},
    {-1, "soil thaw depth [m] ", 5},
    {kStatQdrain, "drainage discharge [mm per zone] (QDRAIN)", 5},
    {kStatPond, "ponding water storage content [mm per zone]  ", 5},
    {-1, "immobilised or mobilised soil water by glacier resizing 0..profile depth [mm per zone] ", 5},
    {kStatGwin, "re-infiltration from rivers [mm per Zone]", 7},
    {kStatGwex, "base flow (exfiltration into rivers, only with gw-module active) [mm per Zone]", 7},
};

constexpr char kFlowTimesMissing[] =
    "INFO: \n------------------------------------------------------------------------\n\n"
    "Warning! There was no flow travel time grid for surface runoff read in\nAll surface runoof "
    "will be routed immediately to the outlet of the sub-basin\n(except the effects of a linear "
    "reservoir).\nA flow travel time grid may be created by a terrain analysis tool, writing "
    "the\nflow travel times for each grid cell to the sub basins outlet in secounds\nwhich are "
    "reclassified into model time steps in Tavro.\n\n"
    "------------------------------------------------------------------------\n";

}  // namespace

// Looks a grid up by name and returns its data, or null where the index is not positive. Callers
// that pass required = false must test the result before they use it.
grid unsatzonmodellklasse::Bound(std::string_view identifier, bool required) {
  const int index = required ? RequireGrid(identifier) : FindGrid(identifier, true);
  return index > 0 ? Record(index)->data : nullptr;
}

// Null until MakeExchangeGrids has created the set.
grid unsatzonmodellklasse::ExchangeGrid(int row) const {
  return exchange_ ? exchange_->Grid(row) : nullptr;
}

// Binds the inputs the later set-up steps rely on: MakeExchangeGrids reads slope_, root_depth_,
// landuse_ and drainage_depth_, MakePointFiles needs vegetation_layers_, and InitLakeModel changes
// slope_ and reads max_ponding_. Several calls drop the result of Bound because only the lookup
// itself matters here.
void unsatzonmodellklasse::BindInputs() {
  Bound(kGridMPIRegions, false);
  Bound("MPIHelper", false);
  // Entry 0 of the table is tested before entry 1 is read. The layer count of entry 1 then holds
  // for the whole model; without a table, or with a count below 1, there is one layer.
  vegetation_layers_ = multilayer_table_ && multilayer_table_[0].GetCode() >= 1
                           ? std::max(1, multilayer_table_[1].GetLayerCount())
                           : 1;
  const int v_count = vegetation_layers_;
  // One element more than there are layers, because the layers count from 1: two layers give three
  // elements, and element 0 stays null.
  landuse_.assign(static_cast<std::size_t>(v_count) + 1, nullptr);
  root_depth_.assign(static_cast<std::size_t>(v_count) + 1, nullptr);
  for (int v = 1; v <= v_count; ++v) {
    landuse_[static_cast<std::size_t>(v)] = Bound(Layered("landuse", v), true);
    root_depth_[static_cast<std::size_t>(v)] = Bound(Layered("root_depth", v), true);
    for (const char* name :
         {"vegetation_coverage_degree", "leaf_area_index", "SurfaceCanopyResistance",
          "SurfaceIntercepResistance", "RoughnessLength"})
      Bound(Layered(name, v), true);
  }
  // These names start at layer 0, unlike the grids above: with two vegetation layers
  // pot_transpiration0, 1 and 2 must all be there.
  for (int v = 0; v <= v_count; ++v) {
    Bound(Layered("pot_transpiration", v), true);
    Bound(Layered("real_transpiration", v), true);
  }
  for (const char* name :
       {"SurfaceEvaporationResistance", "albedo", "potential_evaporation", "real_evaporation"})
    Bound(name, true);
  slope_ = Bound("slope_angle", true);
  Bound(kGridSoilTypes, true);
  for (const char* name : {"gw_storage_coeff_1", "gw_k_x_1", "gw_k_y_1"}) Bound(name, false);
  // max_ponding_ is set only for a pond parameter of exactly 1. InitLakeModel insists on the same
  // value before it uses the grid.
  if (section_.pond == 1) {
    max_ponding_ = Bound("max_ponding_storage", true);
    // The grid gives metres; the soil model balances ponding in mm.
    if (ProcessNumber() == 0)
      for (int r = first_row_; r <= last_row_; ++r)
        for (int c = column_ranges_[r].first; c <= column_ranges_[r].last; ++c)
          if (IsSoilCell(r, c)) max_ponding_[r][c] *= 1000;
    // Must follow the scaling: process 0 alone converts, and the distribution hands its
    // millimetres on to the other processes. The conversion works in place on the registered grid,
    // so it may run only once per reading: 0.05 becomes 50, and a second pass would make it 50000.
    DistributeGrid(0, max_ponding_);
  }
  if (section_.drainage == 1) {
    drainage_depth_ = Bound("drainage_depth", true);
    Bound("drainage_distance", true);
  }
  if (section_.clay == 1) Bound("clay_depth", true);
  Bound("snowstorage_solid", false);
  // Optional: where it is absent the pointer stays null, the log gets the long notice and the run
  // goes on.
  flow_times_ = Bound("flow_times", false);
  if (!flow_times_) *diag_ << kFlowTimesMissing << kEndEntry;
}

// Makes the tables first to last, both included. The vectors are sized on the first call only, so
// the tables can be made in several calls with different ranges without losing the earlier ones.
void unsatzonmodellklasse::MakeStatistics(int first, int last) {
  if (statistics_.empty()) {
    statistics_.resize(kSoilStatistics);
    statistics_zones_.resize(kSoilStatistics);
  }
  // Both grids are needed for the table of soil water moved by glacier resizing; with one of them
  // alone that table is skipped.
  const bool glacier_grids =
      FindGrid(kGridGlacierizedCells, true) > 0 && FindGrid("GlacierMassBalance", true) > 0;
  for (int t = first; t <= last; ++t) {
    bool wanted = true;
    std::string file;
    int statcode = 0;
    const statistic_spec& spec = kStatisticSpec[t];
    if (spec.section_line >= 0) {
      file = section_.statistics_file[static_cast<std::size_t>(spec.section_line)];
      statcode = section_.statcode[static_cast<std::size_t>(spec.section_line)];
    }
    // Handles the tables that depend on a switch of the model or take their file and code from
    // elsewhere. A table without a case here is always made, from its section line.
    switch (t) {
      case kTableSubsteps:
        wanted = section_.method == 3;
        file = section_.substeps_statistics;
        statcode = section_.substeps_statcode;
        break;
      case kTableThaw:
        wanted = heat_.active > 0;
        file = heat_.thaw_statistics_file;
        statcode = heat_.thaw_statcode;
        break;
      case kTableQdrain:
        wanted = section_.drainage == 1;
        break;
      case kTablePond:
        wanted = section_.pond == 1;
        break;
      // Has no statistics line of its own: its file name is derived from that of the SB_2 table,
      // and it shares that table's statcode.
      case kTableGlacierWater:
        wanted = glacier_grids;
        file = ImmobilisedWaterFileName(section_.statistics_file[kStatSb2]);
        statcode = section_.statcode[kStatSb2];
        break;
      case kTableGwin:
      case kTableGwex:
        wanted = groundwater_active_;
        break;
      default:
        break;
    }
    // The slot of a skipped table stays empty, so code that uses statistics_ must test the pointer
    // first.
    if (!wanted) continue;
    // The records live in a member and not in a local, so that the pointer handed to the table
    // below stays valid after the loop. Resizing this vector while its table is in use would break
    // that.
    std::vector<zone_record>& zones = statistics_zones_[static_cast<std::size_t>(t)];
    try {
      zones.assign(static_cast<std::size_t>(zone_count_) + 1, zone_record{});
    } catch (const std::bad_alloc&) {
      *diag_ << "FATAL: memory allocation error in " << module_name_ << " (1)" << kEndEntry;
      throw kErrSubbasinMemory;
    }
    // Copies entry 0 along with the zones 1 to zone_count_, which is why the vector holds one
    // element more than there are zones.
    for (int z = 0; z <= zone_count_; ++z) {
      zones[static_cast<std::size_t>(z)].code = zone_table_[z].code;
      zones[static_cast<std::size_t>(z)].area_share = zone_table_[z].area_share;
    }
    int error = 0;
    auto table = std::make_unique<zonalstatistic>(
        error, diag_, rel_cell_area_, nrows_, ncols_, zones.data(), zone_count_, statcode,
        spec.decimals, file, output_directory_, output_list_count_, output_list_codes_,
        nodata_value_);
    // The constructor reports failure through error, which is thrown on as an integer code. The
    // table is stored only after this test and after its header is written, so a failed one never
    // reaches statistics_.
    if (error != 0) throw error;
    table->WriteHeader(spec.title, module_name_, registry_, registry_capacity_);
    statistics_[static_cast<std::size_t>(t)] = std::move(table);
  }
}

// Works in a fixed order: look up foreign grids, fill the bindings, allocate, then set start
// values. It needs the inputs from BindInputs and the theta and geodetic states already filled,
// since the start values are computed from them.
void unsatzonmodellklasse::MakeExchangeGrids() {
  // Silting-up: its direct runoff when it exists, else the water surface
  // routing left on the cells.
  silting_up_ = Bound("DirectRunoffSiltingUp", false);
  silting_up_is_storage_ = false;
  if (!silting_up_) {
    silting_up_ = Bound("SurfStorSiltingUp", false);
    silting_up_is_storage_ = silting_up_ != nullptr;
  }
  // Irrigation counts as on when entry 0 of the table, which holds the number of its positions, is
  // at least 1. Only then is "irrigation_codes" a required grid.
  const bool irrigation = irrigation_table_ && irrigation_table_[0].code >= 1;
  grid irrigation_codes = irrigation ? Bound("irrigation_codes", true) : nullptr;
  // Asked before Allocate, so the answer concerns a grid that existed ahead of this model's own
  // set. If there is one, the model's own row is left inactive below.
  const bool etr2etp_given = irrigation && FindGrid("ETR2ETP", true) > 0;
  exchange_ = std::make_unique<grid_set>(kSoilExchangeTable);
  // Gives an exchange row the file name and write code of an output line of the section. It
  // overwrites the default name set in the loop below, so its calls must come after that loop.
  const auto line = [&](int row, int section_line) {
    grid_binding& b = exchange_->Binding(row);
    b.file_name = section_.grid_file[static_cast<std::size_t>(section_line)];
    b.writecode = section_.writecode[static_cast<std::size_t>(section_line)];
  };
  for (int row = 0; row < kSoilExchangeGrids; ++row)
    exchange_->Binding(row).file_name =
        std::string(kSoilExchangeTable[static_cast<std::size_t>(row)].identifier);
  line(kExchangeSb1, kOutSb1);
  line(kExchangeIrrigation, kOutIrrigation);
  line(kExchangeSb2, kOutSb2);
  line(kExchangeMacropore, kOutMacropore);
  line(kExchangeRoot, kOutRoot);
  line(kExchangeGwRecharge, kOutGwRecharge);
  line(kExchangeUprise, kOutUprise);
  line(kExchangePercolation, kOutPercolation);
  line(kExchangeDirect, kOutDirect);
  line(kExchangeInterflow, kOutInterflow);
  line(kExchangeInfex, kOutInfex);
  line(kExchangeSaturation, kOutSaturation);
  line(kExchangeDrainageFlow, kOutDrainage);
  // Takes back the default file name the loop above gave this row.
  exchange_->Binding(kExchangeEtr2Etp).file_name.clear();
  exchange_->Binding(kExchangeSubsteps).file_name = section_.substeps_grid;
  exchange_->Binding(kExchangeSubsteps).writecode = section_.substeps_writecode;
  exchange_->Binding(kExchangeThawDepth).file_name = heat_.thaw_depth_file;
  exchange_->Binding(kExchangeThawDepth).writecode = heat_.thaw_depth_writecode;
  for (int row : {kExchangeIrrigation, kExchangeMaxPumping, kExchangeSbLow, kExchangeSbHigh})
    exchange_->Binding(row).active = irrigation;
  exchange_->Binding(kExchangeEtr2Etp).active = irrigation && !etr2etp_given;
  exchange_->Binding(kExchangeSubsteps).active = section_.method == 3;
  // Needs the soil heat model and both conductivity grids of the first aquifer layer; otherwise
  // the row is inactive and the fill further down is skipped.
  exchange_->Binding(kExchangeFrozenInGw).active =
      heat_.active > 0 && FindGrid("gw_k_x_1", true) > 0 && FindGrid("gw_k_y_1", true) > 0;
  exchange_->Binding(kExchangeThawDepth).active = heat_.active > 0;
  exchange_->Binding(kExchangeDrainageFlow).active = section_.drainage == 1;
  exchange_->Binding(kExchangeDrainageLevel).active = section_.drainage == 1;
  exchange_->Binding(kExchangePondEvaporation).active = section_.pond == 1;
  exchange_->Binding(kExchangePondExchange).active = section_.pond == 1;
  // All names, write codes and active flags must be set by now. The grids are fetched only after
  // this call, and the optional ones are tested for null or used only under the switch that
  // activated them.
  exchange_->Allocate(*this, first_row_, last_row_);

  // Filled on every cell of the own rows: the coupling writes any of them.
  for (int row : {kExchangeGwTableExtern, kExchangeBalance}) {
    grid g = exchange_->Grid(row);
    for (int r = first_row_; r <= last_row_; ++r)
      for (int c = 1; c <= ncols_; ++c) g[r][c] = 0;
  }
  // The frozen thickness below the table starts at the profile depth.
  if (grid frozen = exchange_->Grid(kExchangeFrozenInGw)) {
    // Index 0 is the top of the profile and index layers_ its bottom, so the difference of the two
    // heights is the profile depth: 412 and 402 give 10.
    stack z = StateStack(kStateGeodetic);
    for (int r = first_row_; r <= last_row_; ++r)
      for (int c = column_ranges_[r].first; c <= column_ranges_[r].last; ++c)
        if (IsSoilCell(r, c)) frozen[r][c] = z[r][c][0] - z[r][c][layers_];
  }
  grid drain = exchange_->Grid(kExchangeDrainageLevel);
  // Clears whole rows, cells without soil included. The loop over the soil cells below then enters
  // the layers.
  if (drain)
    for (int r = first_row_; r <= last_row_; ++r)
      for (int c = 1; c <= ncols_; ++c) drain[r][c] = 0;
  stack theta = StateStack(kStateTheta);
  stack geodetic = StateStack(kStateGeodetic);
  grid tangens = exchange_->Grid(kExchangeTangensBeta);
  grid sb1 = exchange_->Grid(kExchangeSb1);
  grid mean_suction = exchange_->Grid(kExchangeMeanThetaRoot);
  grid low = exchange_->Grid(kExchangeSbLow);
  grid high = exchange_->Grid(kExchangeSbHigh);
  grid etr2etp = exchange_->Grid(kExchangeEtr2Etp);
  const int threshold_layer = IrrigationThresholdLayer(layers_);
  // Reset here so that a repeated call does not add to an earlier count.
  drain_below_profile_ = 0;
  for (int r = first_row_; r <= last_row_; ++r)
    for (int c = column_ranges_[r].first; c <= column_ranges_[r].last; ++c) {
      if (!IsSoilCell(r, c)) continue;
      const soil_entry& soil = SoilOf(r, c);
      tangens[r][c] = SlopeRadians(slope_[r][c]);
      if (etr2etp) etr2etp[r][c] = 1;
      if (irrigation) {
        // Uses the root depth of the first vegetation layer only. The water content is needed at
        // once, for the suction on the next line, and is set here only with irrigation on.
        sb1[r][c] = RootZoneWaterContent(soil, layers_, theta[r][c], root_depth_[1][r][c]);
        // Stores a suction, read from the curve of layer 1 for the mean content of the root zone.
        mean_suction[r][c] = soil.GetSuctionFromTheta(1, sb1[r][c]);
        // Codes of 0 or below mark cells without irrigation, as the code
        // check of the settings lets them through.
        const double code = irrigation_codes[r][c];
        // The lower bound is 1 and not 0 because the code is cut to an integer afterwards: 0.5
        // would become position 0, the entry that holds the count. A code of 2.7 uses position 2.
        if (code != nodata_value_ && code >= 1) {
          const int position = static_cast<int>(code);
          // Stops the run before the table is read past its last position.
          if (position > irrigation_table_[0].code) {
            *diag_ << "FATAL: the cell row " << r << ", column " << c
                   << " of \"irrigation_codes\" holds " << code
                   << ", which is no position of the irrigation table (" << module_name_ << ")"
                   << kEndEntry;
            throw kErrCodeNotInTable;
          }
          const irrigation_entry& rule = irrigation_table_[position];
          // The table gives its thresholds as suctions; they are turned into water contents of one
          // common layer. A dry soil has the higher suction and so the lower content, which makes
          // psi_dry the low bound.
          low[r][c] = soil.GetThetaFromSuction(threshold_layer, rule.psi_dry);
          double wet = rule.psi_wet;
          // Method 4 takes the upper threshold from the land use of the first vegetation layer. A
          // land-use code outside 1 to the table's count, or a missing table, keeps the psi_wet of
          // the irrigation rule.
          if (rule.method == 4 && landuse_table_) {
            const int landuse = static_cast<int>(landuse_[1][r][c]);
            if (landuse >= 1 && landuse <= landuse_table_[0].GetCode())
              wet = landuse_table_[landuse].GetHReduDry();
          }
          high[r][c] = soil.GetThetaFromSuction(threshold_layer, wet);
        }
      }
      if (drain) {
        // Turns the drainage depth in metres into a layer index with the cell's own layer heights.
        // Cells whose drain lies below the profile are only counted here and reported once after
        // the loop, not cell by cell.
        const drain_layer d = DrainLayer(geodetic[r][c], layers_, drainage_depth_[r][c]);
        drain[r][c] = d.layer;
        if (d.below_profile) ++drain_below_profile_;
      }
    }
  if (drain_below_profile_ > 0)
    *diag_ << "WARNING: " << drain_below_profile_ << " cells of " << module_name_
           << " have a drainage depth below their soil profile: they are not drained" << kEndEntry;
}

// Chooses between two sources of the glacier cover: the glacierized-cells grids when a mass
// balance grid is there too, else "ice_firn". The members are cleared first, so an early return
// leaves no pointers from a former call.
void unsatzonmodellklasse::BindGlacierGrids() {
  glacier_fraction_ = nullptr;
  glacier_fraction_old_ = nullptr;
  glacier_shares_.clear();
  if (FindGrid("ice_firn", true) == 0 && FindGrid("GlacierMassBalance", true) == 0) return;
  if (FindGrid(kGridGlacierizedCells, true) > 0 && FindGrid("GlacierMassBalance", true) > 0) {
    glacier_fraction_ = Bound(kGridGlacierizedCells, true);
    glacier_fraction_old_ = Bound("GlacierizedCellsOld", true);
  } else {
    // With this source there is no old fraction: glacier_fraction_old_ stays null and must be
    // tested before use.
    glacier_fraction_ = Bound("ice_firn", true);
  }
  // The sums per zone are gathered on process 0 only; on the others glacier_shares_ stays empty.
  if (ProcessNumber() != 0) return;
  glacier_shares_.assign(static_cast<std::size_t>(zone_count_) + 1, glacier_share_record{});
  for (int r = first_row_; r <= last_row_; ++r)
    for (int c = 1; c <= ncols_; ++c) {
      const double code = zone_grid_[r][c];
      if (code == nodata_value_) continue;
      const int z = zone_code_index_[ZoneCodeOf(code)];
      glacier_share_record& s = glacier_shares_[static_cast<std::size_t>(z)];
      // The sums count in cells: a fraction of 0.25 adds 0.25 to the glacier part and 0.75 to the
      // rest, so the two parts together give the number of cells in the zone. A fraction of 0 or a
      // negative value counts as a whole cell without glacier.
      const double f = glacier_fraction_[r][c];
      if (f > 0) {
        s.has_glacier = 1;
        s.glacier += f;
        s.non_glacier += 1 - f;
      } else {
        s.non_glacier += 1;
      }
    }
}

// The clamp keeps the result within 0 to 1, so a negative nodata value reads as no glacier.
// Without a glacier grid the share is 0.
double unsatzonmodellklasse::GlacierShare(int r, int c) const {
  if (!glacier_fraction_) return 0;
  return std::clamp(glacier_fraction_[r][c], 0.0, 1.0);
}

// Creates the files with their header lines, then one buffer for each. Capacities and buffers are
// reset before the early returns, so a process without the control cell is left with no buffers.
void unsatzonmodellklasse::MakePointFiles() {
  point_capacity_ = 0;
  otherdata_capacity_ = 0;
  point_buffers_.clear();
  const int row = section_.control_row;
  if (row <= 0) return;
  const grid regions = Bound(kGridMPIRegions, false);
  const int col = section_.control_column;
  // Where the region grid exists, only the process that owns the control cell goes on; otherwise
  // several processes would create the same files. The column is tested first so that the grid is
  // not read at a column below 1.
  if (regions && col >= 1 && regions[row][col] != ProcessNumber()) return;
  const int layers = layers_;
  const int v_count = vegetation_layers_;
  point_capacity_ = PointBufferCapacity(layers + 1);
  // The other data have 18 fixed columns and 6 per vegetation layer, and one more place because
  // the values count from 1: two layers give 30 values and 31 places. A column added to the header
  // below changes this number and the range given to MakePointBuffer.
  otherdata_capacity_ = PointBufferCapacity(6 * v_count + 19);
  const auto create = [&](const std::string& file, const std::string& header,
                          const std::string& failure) {
    // The claim comes before the opening because mode "wt" empties an existing file at once.
    ClaimOutputFile(file, "the single-point file " + file + " of the soil model's control cell");
    std::FILE* f = std::fopen(file.c_str(), "wt");
    if (!f) {
      *diag_ << failure << kEndEntry;
      throw kErrPointFile;
    }
    std::fputs(header.c_str(), f);
    std::fclose(f);
  };
  const std::string date = "YY\tMM\tDD\tHH\t";
  const std::string cell = "[" + std::to_string(row) + "][" + std::to_string(col) + "]";
  // Writes the headings from layer `from` to the last one and ends the line: three layers from 1
  // give [1], [2] and [3], each followed by a tab. Only the evaporation file starts at 0.
  const auto layer_columns = [&](int from) {
    std::string text;
    for (int l = from; l <= layers; ++l) text += "[" + std::to_string(l) + "]\t";
    return text + "\n";
  };
  const std::string advice = " \n-> check disk space or user rights";
  const auto file = [&](int which) { return section_.point_file[static_cast<std::size_t>(which)]; };
  create(file(kPointHhyd), date + "hhyd" + cell + layer_columns(1),
         "FATAL: error opening file for hydraulic head (single point)" + advice);
  // No tab stands between the cell and "QD": the label shares the heading of the first value,
  // which keeps the headings in step with the columns. The layer files do the same, as in
  // "hhyd[12][7][1]".
  std::string other = date + "otherdata" + cell +
                      "QD\tQI\tDELTAGW/QB\tQINF\tGWIN\tGWEX\tGWN\tUPRISE\tPERCOL\tMACR\tQDRAIN\t"
                      "ACT_POND\tINFEX\tGWST\tGWLEVEL\tROOT\tAlbedo\tRSE";
  for (int v = 1; v <= v_count; ++v) {
    const std::string n = std::to_string(v);
    other +=
        "\tLAI_" + n + "\tVCF_" + n + "\tRSC_" + n + "\tRSI_" + n + "\tROOT_" + n + "\tZ0_" + n;
  }
  create(file(kPointOtherdata), other + "\n",
         "FATAL: error opening file for other detail data (single point)" + advice);
  create(file(kPointTheta), date + "theta" + cell + layer_columns(1),
         "FATAL: error opening file for soil theta (single point)" + advice);
  create(file(kPointQbottom), date + "q_bottom" + cell + layer_columns(1),
         "FATAL: error opening the file \"" + file(kPointQbottom) +
             "\" for the flux below each layer (single point)" + advice);
  create(
      file(kPointEtr),
      date + "etr" + cell + "(etr[0] is evaporation from first layer)" + layer_columns(0),
      "FATAL: error opening file for transpiration/evaporation per layer (single point)" + advice);
  create(file(kPointInterflow), date + "interflow_per_layer" + cell + layer_columns(1),
         "FATAL: error opening file for interflow (single point)" + advice);
  if (HeatOn())
    create(heat_.temperature_point_file, date + "temper" + cell + layer_columns(1),
           "FATAL: error opening file for soil temperatures (single point details)" + advice);
  // About 2 MiB each, written when full: no file is reopened every sub-step.
  for (int which = 0; which < kUnsatzonPointFiles; ++which) {
    // The buffers are added in the order of the kPoint constants, so a constant is also the index
    // of its buffer. The range of values starts at 0 for evaporation and at 1 for the rest.
    if (which == kPointOtherdata)
      point_buffers_.push_back(
          MakePointBuffer(file(which), otherdata_capacity_, 1, 6 * v_count + 18));
    else
      point_buffers_.push_back(
          MakePointBuffer(file(which), point_capacity_, which == kPointEtr ? 0 : 1, layers));
  }
  // Added last, so the temperature buffer has the index kUnsatzonPointFiles and exists only with
  // soil heat on.
  if (HeatOn())
    point_buffers_.push_back(
        MakePointBuffer(heat_.temperature_point_file, point_capacity_, 1, layers));
}

// Reads the lake settings and prepares the soil under lake cells. It changes elevation, slope,
// drainage and state grids in place, so it has to run after BindInputs and MakeExchangeGrids and
// once the state is filled. Each way out after ReopenControlFile closes the control file first.
void unsatzonmodellklasse::InitLakeModel(const char* section) {
  const int lake_index = FindGrid("lake_codes", true);
  if (lake_index == 0) {
    *diag_ << "INFO: no LAKE-grid was found in " << module_name_ << "\n"
           << "Lake modelling is switched off for " << module_name_ << "." << kEndEntry;
    return;
  }
  ReopenControlFile();
  FindSection(section, true);
  ReadValue(control_file_, "%d", &lake_flow_control_, "flow control parameter for ", line_);
  // The value is read all the same and then overruled: with response units there are no lakes.
  if (response_units_ != 0) lake_flow_control_ = 0;
  if (lake_flow_control_ == 0) {
    CloseControlFile();
    return;
  }
  // Lakes hold their water as ponding, which only a pond parameter of 1
  // switches on ("any other value = off"): a parameter of 2 leaves ponding
  // as off as 0 does, so it ends the run with the same 215 rather than
  // running lakes without ponds.
  if (section_.pond != 1) {
    // The blank after "ERROR:" makes the log file it as an error entry.
    *diag_ << "ERROR: \n\n=======================================\n"
           << "!!!! ERROR !!!! \n\n"
           << "Error in initialization method for " << section << ".\n"
           << "pond_use must be set in " << module_name_ << "\n"
           << "for using the " << section << "\n\n=======================================\n"
           << kEndEntry;
    CloseControlFile();
    throw kErrLakeSetting;
  }
  ReadValue(control_file_, "%d", &lake_method_, "initialization method for ", line_);
  // The place in the control file is noted now, because the reads below move on to later values
  // and the file is closed before the message is written.
  const std::string method_place =
      lake_method_ == 1 || lake_method_ == 2 ? std::string() : ControlFilePlace(LastValueOffset());
  // A run that reads the soil's stored state (readgrid 1 or 3) with lakes
  // that start from their stored volume ("readgrids for " not 0) continues
  // the run that left both: the soil under a lake is as that run left it.
  const int flag = section_.readgrid;
  int lake_readgrids = 0;
  if (flag == 1 || flag == 3) {
    // Albedo and roughness are read only to get past them: the values of the section are read in
    // sequence, and "readgrids for " comes after these two.
    double albedo = 0;
    double roughness = 0;
    ReadValue(control_file_, "%lf", &albedo, "Albedo_OpenWater for ", line_);
    ReadValue(control_file_, "%lf", &roughness, "z0_OpenWater for ", line_);
    ReadValue(control_file_, "%d", &lake_readgrids, "readgrids for ", line_);
  }
  CloseControlFile();
  if (lake_method_ != 1 && lake_method_ != 2) {
    *diag_ << "FATAL: \n\n=======================================\n"
           << "!!!! ERROR !!!! \n\n "
           << "Error in initialization method for " << section << ".\n"
           << "Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\n"
           << "In either case, theta_soil will be set to saturation,\n"
           << "if the cell is marked as lake and POND is > 0. Also, the groudwater level\n"
           << "will be set to 0."
           << "\n\n=======================================\n"
           << method_place << ": the initialization method " << lake_method_
           << " of the lakes is neither 1 (the grids as they are) nor 2 (under every lake cell "
              "the elevation model lowered by its maximum ponding, its slope 0, its drainage on)"
           << kEndEntry;
    throw kErrLakeSetting;
  }
  grid lakes = Record(lake_index)->data;
  // A lake that holds ponded water above this (mm) starts saturated when the
  // state was read; method 2 lowers the terrain by the ponding depth, so a
  // thinner film already marks open water.
  const double threshold = lake_method_ == 2 ? 0.3 : 1.0;
  // Continuing a run, the stored soil under a lake is kept as it is (its
  // top layers need not be saturated: roots and evaporation draw on them):
  // saturating it again would add water and make the restart differ from
  // the unbroken run. Method 2's lake cells are flat, drained and never
  // irrigated, every one of them, as from the cold start of that run.
  const bool continuing = lake_readgrids != 0 && (flag == 1 || flag == 3);
  grid distance = StateGrid(kStateGwDistance);
  grid level = StateGrid(kStateGwLevel);
  grid ponding = StateGrid(kStatePonding);
  stack theta = StateStack(kStateTheta);
  grid drain = exchange_ ? exchange_->Grid(kExchangeDrainageLevel) : nullptr;
  grid irrigation = exchange_ ? exchange_->Grid(kExchangeIrrigation) : nullptr;
  for (int r = first_row_; r <= last_row_; ++r)
    for (int c = column_ranges_[r].first; c <= column_ranges_[r].last; ++c) {
      // Codes of 0 and above count as lake cells; negative ones and nodata do not.
      if (!IsSoilCell(r, c) || lakes[r][c] == nodata_value_ || lakes[r][c] < 0) continue;
      // Ponding is held in mm and the elevation in m: a maximum of 2000 lowers the cell by 2. This
      // stands before the tests below, so every lake cell is lowered, whether or not its soil is
      // saturated.
      if (lake_method_ == 2) elevation_[r][c] -= max_ponding_[r][c] / 1000;
      // A cold start (0) saturates every lake cell, a negative flag none by this test. With a
      // state read, the ponding decides: 0.5 mm is enough under method 2 but not under method 1.
      const bool saturate = flag == 0 || (flag > 0 && ponding[r][c] > threshold);
      if (!saturate && !continuing) continue;
      if (lake_method_ == 2) {
        // Replaces the layer that MakeExchangeGrids entered with a value that is no layer index
        // and also differs from 0, which stands for no drainage.
        if (drain) drain[r][c] = -1;
        slope_[r][c] = 0;
        if (irrigation) irrigation[r][c] = 0;
      }
      if (continuing) continue;
      // The water table is put at the surface: distance 0, in layer 1.
      distance[r][c] = 0;
      level[r][c] = 1;
      const soil_entry& soil = SoilOf(r, c);
      // Fills layers 1 to layers_ - 1 to the saturation content of each; the lowest layer keeps
      // its content. With 10 layers, 1 to 9 are set.
      for (int k = 1; k <= layers_ - 1; ++k)
        theta[r][c][k] = soil.layers[static_cast<std::size_t>(k)].theta_sat;
    }
}

}  // namespace tavro
