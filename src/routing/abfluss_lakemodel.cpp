// abflussmodellklasse's side of the lake model: whether lakes run for the
// routing model ("[lake_model]" with a grid "lake_codes"), the readgrid value
// that the lake settings may replace, the grid "PrecOnLakes" [mm per step]
// offered to the lake reservoirs, and the grids handed to every lake.
//
// A lake is a reservoir element whose water the soil model keeps as ponding
// water [mm] on the cells of "lake_codes" holding its number. Every step the
// routing model copies the lake input grid (the water reaching the ground:
// snowmelt output, throughfall or precipitation, in the order the snow and
// interception models run) into "PrecOnLakes" on the lake cells, where the
// lake's balance reports it as its precipitation. Its evaporation and its
// exchange with the ground are what the step adds to the soil model's
// "ponding_evaporation" and "ponding_exchange" on its cells [mm]: the water
// the ponding gave to evapotranspiration (the soil below a cell supplies
// the rest of its evapotranspiration, which never was the lake's water) and
// what it gained from the soil column, negative what it gave to it. Both
// grids sum since the run's start; they are kept at the step start.
#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <string>

#include "core/ctlread.h"
#include "core/diaglog.h"
#include "core/gridstore.h"
#include "core/rowloop.h"
#include "routing/abfluss.h"
#include "routing/abfluss_reservoir.h"

namespace tavro {

namespace {
std::string TracerStoreName(int t) {
  return "concstor_tracer_" + std::to_string(t) + "_unsatzon_model";
}
}  // namespace

void abflussmodellklasse::ReadLakeModelSection() {
  if (FindGrid("lake_codes", true) == 0) {
    *diag_ << "INFO: no LAKE-grid was found in " << module_name_ << "\n"
           << "Lake modelling is switched off for " << module_name_ << ".\n"
           << kEndEntry;
  } else {
    FindSection("[lake_model]", true);
    ReadValue(control_file_, "%d", &lake_flag_, "flow control parameter for ", line_a_);
    if (response_units_ != 0) lake_flag_ = 0;
    if (lake_flag_ == 0) {
      routing_readgrid_ = 0;
    } else {
      // Lines 2 to 4 belong to the soil and evapotranspiration models, which
      // pass blank lines over as every positional section does: counted
      // here as lines, a blank line among them would make another line the
      // readgrids line.
      control_line skipped;
      for (int k = 0; k < 3; ++k)
        if (!ReadWordLine(control_file_, skipped))
          ThrowControlFileError("readgrids for ", "[lake_model]");
      ReadValue(control_file_, "%d", &routing_readgrid_, "readgrids for ", line_a_);
    }
    if (lake_flag_ != 0) CheckLakeCodes();
  }
  // The grid the lake reservoirs take their input from; it stays 0 while
  // no lake model runs.
  prec_on_lakes_index_ = TakeFreeGridIndex();
  prec_on_lakes_ = matrix(1, nrows_, 1, ncols_, nrows_);
  RegisterGrid(prec_on_lakes_index_, "PrecOnLakes", prec_on_lakes_, nullptr, 1, "PrecOnLakes", 0,
               1, nrows_);
}

// A lake's cells are those holding its number, a whole number of 0 or more
// (nodata elsewhere): a cell of -5 or 5.5 would count as lake water for the
// soil, yet belong to no lake, or to another than meant. Every such cell of
// the catchment is refused; the first is named with its value.
void abflussmodellklasse::CheckLakeCodes() {
  const int index = FindGrid("lake_codes", true);
  const grid lakes = LakeGrid(index);
  const grid zones = zone_grid_ ? zone_grid_ : LakeGrid(RequireGrid("zonegrid_soilmodel"));
  if (!lakes || !zones) return;
  long bad = 0;
  int first_row = 0, first_col = 0;
  for (int r = 1; r <= nrows_; ++r)
    for (int c = column_ranges_[r].first; c <= column_ranges_[r].last; ++c) {
      const double code = lakes[r][c];
      if (zones[r][c] == nodata_value_ || code == nodata_value_) continue;
      if (code >= 0 && code == std::floor(code) && code <= INT_MAX) continue;
      if (bad++ == 0) {
        first_row = r;
        first_col = c;
      }
    }
  if (bad == 0) return;
  *diag_ << "FATAL: " << tavro::PrefixDirectory(input_directory_, Record(index)->file_name)
         << " (\"lake_codes\"), row " << first_row << ", column " << first_col << ": "
         << RoundTripText(lakes[first_row][first_col])
         << " is no lake code: a lake's cells hold its number, a whole number of 0 or more, "
            "and every other cell the nodata value "
         << RoundTripText(nodata_value_) << " (rows and columns count from 1 at the top left; "
         << bad << " catchment cell(s) hold no lake code)" << kEndEntry;
  throw kErrLakeSubbasin;
}

// A lake code that no lake element names is a cell of no lake: the soil
// model would keep it as lake water all the same (its soil saturated at the
// start, no macropores, its ponding evaporating as open water), yet no lake
// balances that water or releases it. It is a slip (6 for 5), or 0 filled
// in where no lake is, which would make every such cell a lake's: each such
// code is refused at its first cell, with its count, and the run fails once.
void abflussmodellklasse::CheckLakeCodesNameLakes() {
  if (lake_flag_ == 0) return;
  const int index = FindGrid("lake_codes", true);
  const grid lakes = LakeGrid(index);
  const grid zones = zone_grid_ ? zone_grid_ : LakeGrid(RequireGrid("zonegrid_soilmodel"));
  if (!lakes || !zones) return;
  std::vector<int> numbers = LakeNumbers();
  std::sort(numbers.begin(), numbers.end());
  struct stray_code {
    int row = 0, col = 0;
    long cells = 0;
  };
  std::map<int, stray_code> strays;  // by code, in rising order
  for (int r = 1; r <= nrows_; ++r)
    for (int c = column_ranges_[r].first; c <= column_ranges_[r].last; ++c) {
      if (zones[r][c] == nodata_value_ || lakes[r][c] == nodata_value_) continue;
      const int code = static_cast<int>(lakes[r][c]);  // a whole number (CheckLakeCodes)
      if (std::binary_search(numbers.begin(), numbers.end(), code)) continue;
      stray_code& stray = strays[code];
      if (stray.cells++ == 0) {
        stray.row = r;
        stray.col = c;
      }
    }
  if (strays.empty()) return;
  std::string held;
  for (int n : numbers) held += (held.empty() ? "SP " : ", SP ") + std::to_string(n);
  if (held.empty()) held = "none";
  const std::string file = tavro::PrefixDirectory(input_directory_, Record(index)->file_name);
  for (const auto& [code, stray] : strays)
    *diag_ << "FATAL: " << file << " (\"lake_codes\"), row " << stray.row << ", column "
           << stray.col << ": the lake code " << code
           << " names no lake: no routing description holds the element \"SP " << code
           << "\" (the lakes of the routing descriptions: " << held << "), and a lake's cells "
           << "hold its number, every other cell the nodata value " << RoundTripText(nodata_value_)
           << " (" << stray.cells << " catchment cell(s) hold " << code
           << "; rows and columns count from 1 at the top left)" << kEndEntry;
  throw kErrLakeSubbasin;
}

grid abflussmodellklasse::LakeGrid(int index) const {
  const grid_record* record = index > 0 ? Record(index) : nullptr;
  return record ? record->data : nullptr;
}

void abflussmodellklasse::FillLakeGrids(lake_grids& out) {
  const auto bind = [&](const char* identifier, grid& data, std::string& file) {
    const int index = RequireGrid(identifier);
    data = LakeGrid(index);
    file = tavro::PrefixDirectory(input_directory_, Record(index)->file_name);
  };
  bind("lake_codes", out.lake_codes, out.lake_codes_file);
  const int ponding = FindGrid("ponding_storage", true);
  out.ponding = LakeGrid(ponding > 0 ? ponding : RequireGrid("ponding_storage_top"));
  bind("max_ponding_storage", out.max_ponding, out.max_ponding_file);
  bind("zonegrid_soilmodel", out.zones, out.zones_file);
  bind("[elevation_model]", out.elevation, out.elevation_file);
  out.ponding_evaporation = LakeGrid(RequireGrid("ponding_evaporation"));
  out.ponding_exchange = LakeGrid(RequireGrid("ponding_exchange"));
  out.prec_on_lakes = prec_on_lakes_;
  out.tracer_conc.assign(static_cast<std::size_t>(tracer_count_) + 1, nullptr);
  for (int t = 1; t <= tracer_count_; ++t)
    out.tracer_conc[static_cast<std::size_t>(t)] = Record(RequireGrid(TracerStoreName(t)))->layers;
  out.nrows = nrows_;
  out.ncols = ncols_;
  out.cellsize = cellsize_;
  out.nodata = nodata_value_;
  out.ranges = column_ranges_;
  const int largest = largest_zone_code_;
  const int* index = zone_code_index_;
  out.subbasin_index = [largest, index](int code) {
    return code >= 0 && code <= largest ? index[code] : 0;
  };
}

void abflussmodellklasse::InitLakeModel(int interception_first) {
  if (!GetFlowControl() || lake_flag_ == 0) return;
  lake_cells_per_region_.assign(static_cast<std::size_t>(process_count_) + 1, 0);
  lake_codes_index_ = FindGrid("lake_codes", true);
  if (lake_codes_index_ == 0) return;
  RequireGrid("ponding_storage");
  RequireGrid("ponding_evaporation");
  RequireGrid("ponding_exchange");
  lake_input_index_ = interception_first
                          ? RequireOneOfGrids("snowcover_outflow", "throughfall0", "precipitation")
                          : RequireOneOfGrids("throughfall0", "snowcover_outflow", "precipitation");
  for (int t = 1; t <= tracer_count_; ++t) RequireGrid(TracerStoreName(t));
  const grid lakes = LakeGrid(lake_codes_index_);
  const grid zones = zone_grid_ ? zone_grid_ : LakeGrid(RequireGrid("zonegrid_soilmodel"));
  for (int r = first_row_; r <= last_row_; ++r)
    for (int c = column_ranges_[r].first; c <= column_ranges_[r].last; ++c) {
      const int region = mpi_regions_ ? static_cast<int>(mpi_regions_[r][c]) : 0;
      if (zones[r][c] > nodata_value_ && lakes[r][c] > nodata_value_ &&
          region == process_number_)
        ++lake_cells_per_region_[static_cast<std::size_t>(region)];
    }
  for (int r = 0; r < process_count_; ++r)
    *diag_ << "DEBUG: lakeCellsPerMPIRank[" << r << "] "
           << lake_cells_per_region_[static_cast<std::size_t>(r)] << kEndEntry;
}

std::vector<int> abflussmodellklasse::LakeNumbers() const {
  std::vector<int> numbers;
  if (!GetFlowControl() || lake_flag_ == 0) return numbers;
  for (int d = 1; d <= DescriptionCount(); ++d) {
    const std::vector<SP_class>& reservoirs = descriptions_[static_cast<std::size_t>(d)]->Reservoirs();
    for (std::size_t m = 1; m < reservoirs.size(); ++m)
      if (reservoirs[m].IsLake()) numbers.push_back(reservoirs[m].number);
  }
  return numbers;
}

void abflussmodellklasse::UpdatePrecOnLakes() {
  if (lake_flag_ == 0 || lake_codes_index_ == 0 || lake_input_index_ == 0) return;
  const grid lakes = LakeGrid(lake_codes_index_);
  const grid input = LakeGrid(lake_input_index_);
  if (!lakes || !input) return;
  grid out = prec_on_lakes_;
  const double nodata = nodata_value_;
  const column_range* ranges = column_ranges_;
  ForEachRow(1, nrows_, ncols_, [&](int r) {
    for (int c = ranges[r].first; c <= ranges[r].last; ++c)
      if (lakes[r][c] > nodata) out[r][c] = input[r][c];
  });
}

void abflussmodellklasse::BeginTimeStep(long, long, long, long) {
  if (!GetFlowControl() || lake_flag_ == 0) return;
  for (int d = 1; d <= DescriptionCount(); ++d) {
    std::vector<SP_class>& reservoirs = descriptions_[static_cast<std::size_t>(d)]->Reservoirs();
    for (std::size_t m = 1; m < reservoirs.size(); ++m)
      reservoirs[m].KeepLakeCellsAtStepStart();
  }
}

}  // namespace tavro
