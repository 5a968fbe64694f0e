// interzeptionsmodellklasse (see interzep.h): construction, the time step
// and the release.
#include "snow/interzep.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "core/diaglog.h"
#include "core/errcodes.h"
#include "core/gridnames.h"
#include "core/gridstore.h"
#include "core/rowloop.h"
#include "settings/stdgrids.h"
#include "tables/landuse.h"
#include "tables/multilay.h"

namespace tavro {

namespace {

// The bound of hmax (docs/parameter-bounds.md).
constexpr value_bound kHmaxBound{0, 10};

constexpr char kGridInterceptionStorage[] = "interception_storage";          // + layer
constexpr char kGridInterceptionEvaporation[] = "interception_evaporation";  // + layer
constexpr char kGridPotTranspiration[] = "pot_transpiration";                // + layer
constexpr char kGridPotInterceptionEvap[] = "potential_InterceptionEvap";    // + layer
constexpr char kGridRealTranspiration[] = "real_transpiration";              // + layer
constexpr char kGridIceFirn[] = "ice_firn";

// A cell whose glacier share reaches this is wholly glacier: its leaves
// hold and evaporate nothing.
constexpr double kWholeGlacierShare = 0.99999;

// Statistics tables are written with five decimals.
constexpr int kTablePrecision = 5;

// Table titles of the outputs ("%s%d_" with the layer).
constexpr const char* kTableTitle[kInterceptionOutputs] = {"throughfall_in_mm_layer_",
                                                           "interception_evaporation_in_mm_layer_",
                                                           "interception_storage_in_mm_layer_"};
// The order in which a layer's tables are made and ended.
constexpr int kTableOrder[kInterceptionOutputs] = {kEvaporationOutput, kStorageOutput,
                                                   kThroughfallOutput};

std::string Layered(const char* base, int layer) { return base + std::to_string(layer); }

}  // namespace

interzeptionsmodellklasse::interzeptionsmodellklasse(int& error, const shared_run_values& values,
                                                     statistics_registry* registry,
                                                     int registry_capacity)
    : teilmodellklasse(error, values) {
  ReadOwnParameters(error, [&] { ReadSection(); });
  if (error != 0 || header_.flow_control == 0) return;
  CatchErrorCode(error, [&] {
    BindInputs();
    MakeGrids();
    MakeTables(registry, registry_capacity);
    balance_ = std::make_unique<water_balance>(*this, first_row_, last_row_, ncols_, column_ranges_,
                                               zone_grid_, nodata_value_);
    balance_->Start([&](int r, int c) { return storage_[0][r][c]; });
  });
  if (error != 0) FreeAll();
}

// --- construction ------------------------------------------------------------------

// A layer's storage never holds more than its capacity, the entry's
// interception capacity (or hmax) times the leaf area index: at most the
// largest capacity of the land-use table times its largest leaf area index
// (or the largest any vegetation reaches, where an entry leaves it to its
// grid). A state left before the table or hmax was edited may hold more:
// warned about, and the first step lets the water beyond the capacity fall
// through. No leaves hold more than the largest capacity any table or hmax
// may give times the largest leaf area index of any vegetation; layer 0
// holds the sum of the layers.
void interzeptionsmodellklasse::RestoreWithinCapacity() {
  if (landuse_count_ < 1) return;
  double capacity = 0;
  for (int i = 1; i <= landuse_count_; ++i) {
    const double cap = landuse_table_[i].GetIntercepCap();
    capacity = std::max(capacity, cap < 0 ? section_.hmax : cap);
  }
  double low = 0, lai = 0;
  const bool from_table = TableValueRange(landuse_table_, landuse_count_, kBitLAI, low, lai);
  if (!from_table) lai = kLargestLeafAreaIndex;
  const double layer = capacity * std::max(lai, 0.0);
  const std::string basis =
      "today's land-use table and hmax give the leaves a capacity of at most " +
      RoundTripText(capacity) + " mm per unit of leaf area, times the largest leaf area index " +
      (from_table ? "of the table, " : "any vegetation reaches, ") + RoundTripText(lai);
  const double most_layer =
      std::max(kLargestInterceptionCapacity, kHmaxBound.high) * kLargestLeafAreaIndex;
  const std::string most_basis =
      "the largest capacity any land-use table or hmax gives, " +
      RoundTripText(std::max(kLargestInterceptionCapacity, kHmaxBound.high)) +
      " mm per unit of leaf area, times the largest leaf area index of any vegetation, " +
      RoundTripText(kLargestLeafAreaIndex);
  for (int j = 0; j <= layers_; ++j) {
    const std::string layers =
        j == 0 ? ", for each of the " + std::to_string(layers_) + " layers" : std::string();
    grid_binding& b = grids_->Binding(3 * j);
    b.RestoreWithin(0, j == 0 ? layers_ * most_layer : most_layer, most_basis + layers);
    b.WithinTables(0, j == 0 ? layers_ * layer : layer, basis + layers);
  }
}

void interzeptionsmodellklasse::ReadSection() {
  interception_section& s = section_;
  std::FILE* f = control_file_;
  const auto read_output = [&](int o, const char* name, const char* writecode,
                               const char* statistics) {
    ReadLineValues(f, name, {&s.grid_file[o]});
    ReadLineValues(f, writecode, {&s.writecode[o]});
    ReadLineValues(f, statistics, {&s.statistics_file[o], &s.statcode[o]});
  };
  ReadLineValues(f, " method for ", {&s.method});
  read_output(kThroughfallOutput, "name outflow grid for ", "write code outflow grid for ",
              "name outflow statistics file for ");
  read_output(kEvaporationOutput, "name potential interception evaporation grid for ",
              "write code potential interception evaporation grid for ",
              "name potential interception statistics file for ");
  read_output(kStorageOutput, "name interception storage grid for ",
              "write code interception storage grid for ",
              "name interception storage statistics file for ");
  const char* hmax = "parameter interception storage maximum water layer thickness for ";
  ReadLineValues(f, hmax, {&s.hmax});
  // A negative thickness would make a negative capacity: water out of nothing.
  CheckValueBound(s.hmax, "hmax", kHmaxBound, "mm per unit of leaf area index");
  const char* readgrid = "readgrid parameter for ";
  ReadLineValues(f, readgrid, {&s.readgrid});
  ExpectSectionEnd(f, readgrid);
  FailOnBadValues();
  readgrid_ = s.readgrid;
  limit_ = InterceptionLimitOf(s.method);
}

void interzeptionsmodellklasse::BindInputs() {
  const auto data = [&](int index) { return Record(index)->data; };
  if (const int index = FindGrid(kGridMPIRegions, true); index > 0) regions_ = data(index);
  layers_ = multilayer_table_ && multilayer_table_[0].GetCode() >= 1
                ? std::max(1, multilayer_table_[1].GetLayerCount())
                : 1;
  landuse_count_ = landuse_table_ ? landuse_table_[0].GetCode() : 0;
  const std::size_t n = static_cast<std::size_t>(layers_) + 1;
  landuse_.assign(n, nullptr);
  leaf_area_.assign(n, nullptr);
  cover_.assign(n, nullptr);
  pot_transpiration_.assign(n, nullptr);
  pot_interception_.assign(n, nullptr);
  for (int k = 1; k <= layers_; ++k) {
    landuse_[k] = data(RequireGrid(Layered(kGridLanduse, k)));
    leaf_area_[k] = data(RequireGrid(Layered(kGridLeafAreaIndex, k)));
    cover_[k] = data(RequireGrid(Layered(kGridVegetationCoverage, k)));
  }
  for (int k = 0; k <= layers_; ++k) {
    pot_transpiration_[k] = data(RequireGrid(Layered(kGridPotTranspiration, k)));
    pot_interception_[k] = data(RequireGrid(Layered(kGridPotInterceptionEvap, k)));
    RequireGrid(Layered(kGridRealTranspiration, k));
  }
  // After snow (methods 1 and 2) the leaves receive what leaves the snow
  // cover; before it, the precipitation itself.
  int input = 0;
  if (section_.method == 1 || section_.method == 2) input = FindGrid(kGridSnowcoverOutflow, true);
  if (input == 0) input = RequireGrid(kGridPrecipitation);
  input_ = data(input);
  int glacier = FindGrid(kGridGlacierizedCells, true);
  if (glacier == 0) glacier = FindGrid(kGridIceFirn, true);
  if (glacier > 0) glacier_ = data(glacier);
  // Response units must exist when used, although every cell of a unit is
  // computed alike here.
  if (response_units_ != 0) {
    RequireGrid(kGridHydrologicResponseUnits);
    RequireGrid(kGridMasterHydrologicResponseUnits);
  }
}

void interzeptionsmodellklasse::MakeGrids() {
  TakeFreeGridIndex();  // none free: "no free grid left" and 12
  const int n = layers_;
  identifiers_.clear();
  for (int j = 0; j <= n; ++j) {
    identifiers_.push_back(Layered(kGridInterceptionStorage, j));
    identifiers_.push_back(Layered(kGridInterceptionEvaporation, j));
    identifiers_.push_back(Layered(kGridThroughfall, j));
  }
  // Views into identifiers_, which no longer changes.
  declarations_.clear();
  constexpr grid_start kZero = grid_start::kZeroInCatchment;
  for (int j = 0; j <= n; ++j) {
    const std::size_t i = 3 * static_cast<std::size_t>(j);
    // Water held on leaves is never below 0.
    declarations_.push_back({identifiers_[i], "mm", grid_kind::kState, 0, true, kZero, true, 0.0,
                             0.0, std::numeric_limits<double>::infinity()});
    declarations_.push_back(
        {identifiers_[i + 1], "mm", grid_kind::kFlux, 0, false, kZero, true, 0.0});
    declarations_.push_back(
        {identifiers_[i + 2], "mm", grid_kind::kFlux, 0, false, kZero, true, 0.0});
  }
  grids_ = std::make_unique<grid_set>(declarations_);
  constexpr int kOutputOfRow[3] = {kStorageOutput, kEvaporationOutput, kThroughfallOutput};
  for (int j = 0; j <= n; ++j)
    for (int k = 0; k < 3; ++k) {
      const int o = kOutputOfRow[k];
      grid_binding& b = grids_->Binding(3 * j + k);
      b.file_name = j == 0 ? section_.grid_file[o] : LayerFileName(section_.grid_file[o], j);
      b.writecode = section_.writecode[o];
    }
  RestoreWithinCapacity();
  grids_->Allocate(*this, first_row_, last_row_);
  if (section_.readgrid == 1) grids_->ReadSaved(*this);
  storage_.assign(static_cast<std::size_t>(n) + 1, nullptr);
  evaporation_.assign(static_cast<std::size_t>(n) + 1, nullptr);
  throughfall_.assign(static_cast<std::size_t>(n) + 1, nullptr);
  for (int j = 0; j <= n; ++j) {
    storage_[j] = grids_->Grid(3 * j);
    evaporation_[j] = grids_->Grid(3 * j + 1);
    throughfall_[j] = grids_->Grid(3 * j + 2);
  }
}

void interzeptionsmodellklasse::MakeTables(statistics_registry* registry, int registry_capacity) {
  const int n = layers_;
  for (auto& tables : tables_) {
    tables.clear();
    tables.resize(static_cast<std::size_t>(n) + 1);
  }
  table_zones_.assign(static_cast<std::size_t>(kInterceptionOutputs) * (n + 1), {});
  active_tables_.clear();
  for (int j = 0; j <= n; ++j)
    for (int o : kTableOrder) {
      std::vector<zone_record>& zones = table_zones_[static_cast<std::size_t>(j * 3 + o)];
      if (zone_table_)
        zones.assign(zone_table_, zone_table_ + zone_count_ + 1);
      else
        zones.assign(1, zone_record{});
      const std::string& file = section_.statistics_file[o];
      int error = 0;
      auto table = std::make_unique<zonalstatistic>(
          error, diag_, rel_cell_area_, nrows_, ncols_, zones.data(), zone_count_,
          section_.statcode[o], kTablePrecision, j == 0 ? file : LayerFileName(file, j),
          output_directory_, output_list_count_, output_list_codes_, nodata_value_);
      if (error != 0) throw error;
      table->WriteHeader(kTableTitle[o] + std::to_string(j) + "_", module_name_, registry,
                         registry_capacity);
      if (table->Active()) active_tables_.push_back(table.get());
      tables_[o][static_cast<std::size_t>(j)] = std::move(table);
    }
}

// --- set-up and stages ---------------------------------------------------------------

int interzeptionsmodellklasse::GetInterceptionMethod() {
  return header_.flow_control > 0 ? section_.method : 0;
}

void interzeptionsmodellklasse::InitTracers(int& error, int tracer_count,
                                            tracer_entry* tracer_table,
                                            statistics_registry* registry, int registry_capacity) {
  error = 0;
  if (header_.flow_control == 0) return;
  teilmodellklasse::InitTracers(error, tracer_count, tracer_table, registry, registry_capacity);
  if (error != 0) return;
  CatchErrorCode(error, [&] {
    tracer_entries_ = tracer_table;
    tracer_input_ = LinkTracerInputs({"snow_model", "irrigation", "input"});
  });
}

void interzeptionsmodellklasse::ReleaseTracers() {
  if (header_.flow_control == 0) return;
  teilmodellklasse::ReleaseTracers();
  tracer_input_.clear();
  tracer_entries_ = nullptr;
}

void interzeptionsmodellklasse::FlushBuffers() {
  if (header_.flow_control == 0) return;
  for (int j = 0; j <= layers_; ++j)
    for (int o : kTableOrder)
      if (tables_[o][static_cast<std::size_t>(j)])
        tables_[o][static_cast<std::size_t>(j)]->FlushLines();
  FlushTracerStatistics();
}

void interzeptionsmodellklasse::RunStep(long hour, long day, long month, long year) {
  if (header_.flow_control == 0) return;
  teilmodellklasse::RunStep(hour, day, month, year);
  for (zonalstatistic* table : active_tables_) table->BeginStep();
  BeginTracerStatistics();
  InterceptCells();
  AddStatisticsAndClearGlacierCells();
  WriteOutputs();
}

void interzeptionsmodellklasse::EndTimeStep(long, long, long, long) {
  if (header_.flow_control == 0 || !balance_) return;
  AddBalanceStep();
}

void interzeptionsmodellklasse::ReleaseModule() {
  if (header_.flow_control != 0) FreeAll();
  teilmodellklasse::ReleaseModule();
}

void interzeptionsmodellklasse::FreeAll() {
  for (auto& tables : tables_) {
    for (auto& table : tables)
      if (table) table->Release();  // writes what is buffered
    tables.clear();
  }
  active_tables_.clear();
  table_zones_.clear();
  balance_.reset();
  if (grids_) grids_->Free(*this);
  storage_.assign(storage_.size(), nullptr);
  evaporation_.assign(evaporation_.size(), nullptr);
  throughfall_.assign(throughfall_.size(), nullptr);
}

// --- the step -------------------------------------------------------------------------

double interzeptionsmodellklasse::GlacierShare(int r, int c) const {
  // fmax turns nodata and NaN into 0.
  return glacier_ ? std::fmin(std::fmax(glacier_[r][c], 0.0), 1.0) : 0.0;
}

bool interzeptionsmodellklasse::IsComputedCell(int r, int c) const {
  return zone_grid_[r][c] != nodata_value_ &&
         (!regions_ || regions_[r][c] == static_cast<double>(process_number_));
}

// Values that would corrupt the storage are read as no water and no
// leaves: a missing input (nodata) as 0 mm, a cover outside 0..1 clamped,
// a leaf area below 0 (or nodata) as 0.
double interzeptionsmodellklasse::WaterInput(int r, int c) const {
  const double w = input_[r][c];
  return w > nodata_value_ ? w : 0.0;
}

double interzeptionsmodellklasse::Cover(int k, int r, int c) const {
  return std::fmin(std::fmax(cover_[static_cast<std::size_t>(k)][r][c], 0.0), 1.0);
}

double interzeptionsmodellklasse::LeafArea(int k, int r, int c) const {
  return std::fmax(leaf_area_[static_cast<std::size_t>(k)][r][c], 0.0);
}

int interzeptionsmodellklasse::LanduseAt(int k, int r, int c) const {
  const double v = landuse_[static_cast<std::size_t>(k)][r][c];
  // Nodata, NaN and anything outside the table: no vegetation in this layer.
  if (!(v >= 1.0) || !(v < landuse_count_ + 1.0)) return 0;
  return static_cast<int>(v);
}

void interzeptionsmodellklasse::InterceptCells() {
  const long row_cost = static_cast<long>(ncols_) * 4 * layers_;
  const bool multi = layers_ > 1;
  ForEachRow(first_row_, last_row_, row_cost, [&](int r) {
    for (int c = column_ranges_[r].first; c <= column_ranges_[r].last; ++c) {
      if (!IsComputedCell(r, c)) {
        for (int k = 0; k <= layers_; ++k)
          evaporation_[k][r][c] = throughfall_[k][r][c] = nodata_value_;
        continue;
      }
      // A whole glacier has no leaves: only the glacier part (below) runs.
      if (GlacierShare(r, c) >= 1.0) continue;
      if (multi)
        InterceptMultiLayerCell(r, c);
      else
        InterceptSingleLayerCell(r, c);
    }
  });
}

void interzeptionsmodellklasse::InterceptMultiLayerCell(int r, int c) {
  double input = WaterInput(r, c);  // into the layer below
  double evaporation = 0;
  double storage = 0;
  double pot_transpiration = pot_transpiration_[0][r][c];
  for (int l = 1; l <= layers_; ++l) {
    const int lu = LanduseAt(l, r, c);
    if (lu == 0) {
      // A layer without land use holds nothing and lets the water from
      // above pass on unchanged.
      evaporation_[l][r][c] = throughfall_[l][r][c] = storage_[l][r][c] = 0.0;
      continue;
    }
    const double capacity =
        InterceptionCapacity(landuse_table_[lu].GetIntercepCap(), section_.hmax, LeafArea(l, r, c));
    const canopy_fill f = FillCanopy(storage_[l][r][c], input, Cover(l, r, c), capacity);
    const canopy_evaporation e =
        EvaporateCanopy(limit_, f.storage, pot_transpiration_[l][r][c], pot_interception_[l][r][c]);
    storage_[l][r][c] = e.storage;
    evaporation_[l][r][c] = e.evaporation;
    throughfall_[l][r][c] = f.throughfall;
    pot_transpiration_[l][r][c] = e.pot_transpiration;
    pot_transpiration -= e.reduction;
    evaporation += e.evaporation;
    storage += e.storage;
    input = f.throughfall;
  }
  pot_transpiration_[0][r][c] = pot_transpiration;
  evaporation_[0][r][c] = evaporation;
  storage_[0][r][c] = storage;
  throughfall_[0][r][c] = input;
}

void interzeptionsmodellklasse::InterceptSingleLayerCell(int r, int c) {
  const double input = WaterInput(r, c);
  const int lu = LanduseAt(1, r, c);
  if (lu == 0) {
    // No land use: the cell holds nothing and the input falls through,
    // tracers at the concentration they came with.
    storage_[1][r][c] = evaporation_[1][r][c] = 0.0;
    throughfall_[1][r][c] = input;
    for (int i = 1; i <= TracerCount(); ++i)
      Tracer(i).flux[r][c] = tracer_input_[static_cast<std::size_t>(i)][r][c];
  } else {
    const double capacity =
        InterceptionCapacity(landuse_table_[lu].GetIntercepCap(), section_.hmax, LeafArea(1, r, c));
    const double before = storage_[1][r][c];
    const double cover = Cover(1, r, c);
    const canopy_fill f = FillCanopy(before, input, cover, capacity);
    if (TracerCount() > 0) CarryTracers(r, c, before, cover * input, f);
    const canopy_evaporation e =
        EvaporateCanopy(limit_, f.storage, pot_transpiration_[1][r][c], pot_interception_[1][r][c]);
    storage_[1][r][c] = e.storage;
    evaporation_[1][r][c] = e.evaporation;
    throughfall_[1][r][c] = f.throughfall;
    pot_transpiration_[1][r][c] = e.pot_transpiration;
  }
  evaporation_[0][r][c] = evaporation_[1][r][c];
  pot_transpiration_[0][r][c] = pot_transpiration_[1][r][c];
  storage_[0][r][c] = storage_[1][r][c];
  throughfall_[0][r][c] = throughfall_[1][r][c];
}

// Tracer concentrations through the storage of a single layer: an
// evaporating tracer stays behind when water evaporates (the storage keeps a
// concentration mixed from what it held and what entered); another tracer
// is carried as a mass, and the overflow takes its share of the stored mass,
// at most max_conc times the overflowing water.
void interzeptionsmodellklasse::CarryTracers(int r, int c, double stored_before, double entering,
                                             const canopy_fill& f) {
  const double falling = f.throughfall - f.overflow;  // (1 - v) P
  const double filled = f.storage + f.overflow;       // S before the overflow
  for (int i = 1; i <= TracerCount(); ++i) {
    const tracer_record& t = Tracer(i);
    const tracer_entry& entry = tracer_entries_[i];
    const double in = tracer_input_[static_cast<std::size_t>(i)][r][c];
    double stored = t.store[r][c];
    if (entry.radioactive) stored *= t.decay_factor;
    double out = 0;
    if (entry.evaporating) {
      out = in;
      stored = tavro::WeightedMean(stored, in, stored_before, entering);
      if (f.overflow > 0) out = tavro::WeightedMean(stored, out, f.overflow, falling);
    } else {
      out = in * falling;
      stored += in * entering;
      if (f.overflow > 0) {
        const double cap = f.overflow * entry.max_conc;
        const double leaving =
            filled > 0 ? std::fmin(cap, f.overflow / filled * stored) : std::fmin(cap, 0.0);
        stored -= leaving;
        out += leaving;
      }
      out = f.throughfall > 0 ? out / f.throughfall : 0.0;
    }
    t.store[r][c] = stored;
    t.flux[r][c] = out;
  }
}

// The tables in the cells' row-major order, after the cell loop: the same
// sums on any number of threads. A cell with glacier share e gives its
// values the weight 1 - e and 0 the weight e; a cell that is wholly glacier
// has its storage and evaporation cleared after its values were counted.
void interzeptionsmodellklasse::AddStatisticsAndClearGlacierCells() {
  const bool tables = !active_tables_.empty();
  const bool single = layers_ == 1;
  const bool input_passes = section_.method > 10;
  const auto add_tracers = [&](int r, int c, int zone) {
    for (int i = 1; i <= TracerCount(); ++i) {
      const tracer_record& t = Tracer(i);
      if (!t.statistics || !t.statistics->Active()) continue;
      const double weight = tracer_entries_[i].evaporating ? storage_[0][r][c] : 1.0;
      t.statistics->AddValue(r, c, zone, t.store[r][c], weight);
    }
  };
  for (int r = first_row_; r <= last_row_; ++r)
    for (int c = column_ranges_[r].first; c <= column_ranges_[r].last; ++c) {
      if (!IsComputedCell(r, c)) continue;
      const double e = GlacierShare(r, c);
      if (e == 0 && !tables && TracerCount() == 0) continue;
      const int zone = zone_code_index_[static_cast<int>(zone_grid_[r][c])];
      if (e < 1.0) {
        const double weight = 1.0 - e;
        if (tables)
          for (int j = 0; j <= layers_; ++j) {
            const std::size_t l = static_cast<std::size_t>(j);
            tables_[kEvaporationOutput][l]->AddValue(r, c, zone, evaporation_[j][r][c], weight);
            tables_[kStorageOutput][l]->AddValue(r, c, zone, storage_[j][r][c], weight);
            tables_[kThroughfallOutput][l]->AddValue(r, c, zone, throughfall_[j][r][c], weight);
          }
        if (single) add_tracers(r, c, zone);
      }
      if (e > 0) {
        if (e >= kWholeGlacierShare) {
          for (int k = 0; k <= layers_; ++k) evaporation_[k][r][c] = storage_[k][r][c] = 0.0;
          // Before snow the glacier's snow model takes the throughfall as
          // its input: let the water pass. After snow the soil model leaves
          // these cells to the glacier.
          throughfall_[0][r][c] = input_passes ? WaterInput(r, c) : 0.0;
        }
        add_tracers(r, c, zone);
        for (zonalstatistic* table : active_tables_) table->AddValue(r, c, zone, 0.0, e);
      }
    }
}

void interzeptionsmodellklasse::WriteOutputs() {
  const model_date& d = current_date_;
  for (int j = 0; j <= layers_; ++j) {
    const std::size_t l = static_cast<std::size_t>(j);
    for (int o : kTableOrder) tables_[o][l]->EndStep(d.year, d.month, d.day, d.hour);
    for (int k : {2, 1, 0}) WriteGridOutput(grids_->StoreIndex(3 * j + k));
  }
  for (int i = 1; i <= TracerCount(); ++i) {
    const tracer_record& t = Tracer(i);
    if (t.statistics) t.statistics->EndStep(d.year, d.month, d.day, d.hour);
    WriteGridOutput(t.store_index);
  }
}

// The leaves' balance: W = ΔS0 + E0 + T0 on every cell; the water of a
// wholly glaciated cell after snow is the glacier's, not the leaves'.
void interzeptionsmodellklasse::AddBalanceStep() {
  const bool input_passes = section_.method > 10;
  balance_->AddStep([&](int r, int c) {
    if (!IsComputedCell(r, c)) return balance_cell_step{.storage = storage_[0][r][c]};
    const bool glacier = GlacierShare(r, c) >= kWholeGlacierShare;
    return balance_cell_step{.in = glacier && !input_passes ? 0.0 : WaterInput(r, c),
                             .out = evaporation_[0][r][c] + throughfall_[0][r][c],
                             .storage = storage_[0][r][c]};
  });
}

}  // namespace tavro
