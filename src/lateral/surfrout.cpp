// surfaceroutingclass (see surfrout.h): construction, the grids of the
// module and the sub-step of overland flow.
#include "lateral/surfrout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>

#include "core/diaglog.h"
#include "core/errcodes.h"
#include "core/gridstore.h"
#include "core/rowloop.h"
#include "tables/landuse.h"
#include "tables/multilay.h"

namespace tavro {

// Routes surface water from cell to cell of a raster within one sub-step of the model and hands
// the water that reaches river cells back as direct runoff. Construction reads the control
// section, binds or allocates the grids and creates the zone tables; InitTracers then prepares
// tracers, runoff arrays and the water balance. RunStep first turns the soil's direct runoff into
// surface storage, then repeats passes over the grid and finally books zones. A pass computes
// weights, velocities and fluxes per cell, limits the fluxes to the water present and moves water
// with its tracers. The passes communicate through the weight, velocity and flux stacks and
// through the storage grids, so their order matters.
const std::array<grid_declaration, kSrGridRows> kSurfroutGridTable = {{
    {"SurfaceRoutingVelocity", "m/s", grid_kind::kState, 9},
    {"SurfaceRoutingFluxes", "m3/s", grid_kind::kFlux, 9},
    {"SurfaceRoutingWeights", "1", grid_kind::kFlux, 9},
    {"SurfaceRoutingTotalInput", "m", grid_kind::kState, 0},
    {"Plancurvature", "1/m", grid_kind::kParameter, 0},
    {"SurfaceRoutingQIn", "mm", grid_kind::kFlux, 0},
    {"SurfaceRoutingQOut", "mm", grid_kind::kFlux, 0},
    {"CriticalShearStress", "N/m2", grid_kind::kParameter, 0},
    // The cell balance of a time step (not registered).
    {"", "mm", grid_kind::kFlux, 0},
    {"", "mm", grid_kind::kFlux, 0},
    {"", "mm", grid_kind::kFlux, 0},
    {"", "mm", grid_kind::kFlux, 0},
}};

namespace {

constexpr const char* kSection = "SurfaceRoutingModel";
// Marks a land-use layer that is absent on a cell. It is a fixed value, compared separately from
// nodata_value_, which marks cells outside the zone grid.
constexpr double kLanduseNodata = -9999.0;
// Bed coefficient of a cell without any land use.
constexpr double kBareStrickler = 10.0;

// Bounds of "[SurfaceRoutingModel]" (docs/parameter-bounds.md).
// An iteration error as large as the quantity itself (a wake of metres, a
// velocity of metres per second on a hillslope) ends the iteration at its
// first step: the result is then the start value, not a solution.
constexpr value_bound kWakeToleranceBound{0, 1, true};
constexpr value_bound kVelocityToleranceBound{0, 1, true};
constexpr value_bound kWakeStepsBound{0};
constexpr value_bound kVelocityStepsBound{1};
// A sub-step below a second outruns no flow over a cell (a second of 1 m/s
// crosses a metre) and only multiplies the sub-steps of every cell: tens of
// thousands an hour would stall the run.
constexpr value_bound kSubStepBound{1, std::numeric_limits<double>::infinity()};
constexpr value_bound kCropDepthBound{0, 10};
constexpr value_bound kConcentrationBound{0, 100};

// The description is the text handed to ReadLineValues when the table's control line is read, the
// title goes into the header of the table, and decimals is passed to its zonalstatistic.
struct table_spec {
  const char* description;
  const char* title;
  int decimals;
};
// Indexed by the table constants, so the entries must stay in their order. The loop in ReadSection
// covers QDSR to QGSR; the surface storage line comes later in the section and is read there with
// its own description.
constexpr table_spec kTableSpec[kSurfroutTables] = {
    {"name of the statistics for direct runoff from surface routing (QDSR) ",
     "Direct_Discharge_Surface_Routing", 5},
    {"name of the statistics for interflow from surface routing (QISR) ",
     "Interflow_Surface_Routing", 5},
    {"name of the statistics for baseflow from surface routing (QBSR) ",
     "Baseflow_Surface_Routing", 5},
    {"name of the statistics for total runoff from surface routing (QGSR) ",
     "Total_Runoff_Surface_Routing", 6},
    {"", "Surface_Storage_in_SurfaceRouting_Module", 6},
};

}  // namespace

// Compares two zone lists that start at index 1 and returns the code at the first place where they
// differ, or -1 if they agree. With a different code at the same place the one of a is returned;
// where one list is longer, its extra entry is. Codes 1, 2, 5 against 1, 2 give 5, and 1, 2
// against 1, 4 give 2.
double FirstDifferentZoneCode(const zone_record* a, int n, const zone_record* b, int m) {
  for (int s = 1; s <= std::max(n, m); ++s) {
    if (s > n) return b[s].code;
    if (s > m || a[s].code != b[s].code) return a[s].code;
  }
  return -1;
}

// The setup runs as a callback of ReadOwnParameters, and its steps signal failure by throwing
// integer codes. The callback can also return early with the module switched off, in which case no
// grids or tables exist.
surfaceroutingclass::surfaceroutingclass(int& error, const shared_run_values& values,
                                         statistics_registry* registry, int registry_capacity)
    : teilmodellklasse(error, values) {
  // At least one sub-step, because ReadSection divides the time step by this number.
  sub_steps_ = std::max(1, values.sub_steps);
  ReadOwnParameters(error, [&] {
    *diag_ << "file surfrout, compiled at " << __DATE__ << ", " << __TIME__ << kEndEntry;
    if (response_units_) {
      // Overland flow needs every cell; response units compute one cell each.
      *diag_ << "WARNING: " << kSection
             << " is switched off: hydrologic response units ([SpinUp]) compute one master "
                "cell per unit, and overland flow needs every cell"
             << kEndEntry;
      // Zero is the off switch that RunStep, InitTracers, FlushBuffers, GetQg and the setters
      // test. The early return leaves grids and tables unmade, so a new entry point that uses them
      // needs the same test.
      header_.flow_control = 0;
      return;
    }
    // Either of the two glacier grids is enough to stop the setup. The test stands before the
    // module binds or allocates anything of its own.
    if (FindGrid("GlacierizedCells", true) > 0 || FindGrid("GlacierCodes", true) > 0) {
      *diag_ << "FATAL: error: Surface routing module cannot be used when glacier model is "
                "active. Remove grids for glacier codes and glaciated cell fractions from the "
                "grid list"
             << kEndEntry;
      throw kErrSurfaceRoutingGlacier;
    }
    elevation_ = Record(2) ? Record(2)->data : nullptr;
    layers_ = multilayer_table_ ? std::max(1, multilayer_table_[1].GetLayerCount()) : 1;
    // Layers count from 1, so the vectors get one entry more and index 0 stays null. Without a
    // multilayer table there is one layer and landuse1 alone is bound.
    landuse_.assign(static_cast<std::size_t>(layers_) + 1, nullptr);
    coverage_.assign(static_cast<std::size_t>(layers_) + 1, nullptr);
    for (int k = 1; k <= layers_; ++k) {
      landuse_[static_cast<std::size_t>(k)] =
          Record(RequireGrid("landuse" + std::to_string(k)))->data;
      coverage_[static_cast<std::size_t>(k)] =
          Record(RequireGrid("vegetation_coverage_degree" + std::to_string(k)))->data;
    }
    soil_types_ = Record(RequireGrid("soil_types"))->data;
    surface_storage_ = Record(RequireGrid("SurfStorSiltingUp"))->data;
    // Must precede the next two calls: MakeGrids copies file names and write codes out of config_,
    // and MakeStatistics takes the statistics files and codes from it.
    ReadSection(registry, registry_capacity);
    MakeGrids();
    MakeStatistics(registry, registry_capacity);
    BindInputs();
  });
  // FreeOwnData tests its pointers before using them, so it can clean up after a setup that
  // stopped at any of the steps above.
  if (error != 0) FreeOwnData();
}

surfaceroutingclass::~surfaceroutingclass() = default;

// Reads the section line by line, so the calls must keep the order of the lines in the control
// file. Afterwards the sub-step bounds are fitted to the sub-step length and the kernel settings
// are copied to controls_.
void surfaceroutingclass::ReadSection(statistics_registry*, int) {
  std::FILE* f = control_file_;
  surfrout_section& s = config_;
  ReadLineValues(f, "method for flowpath-calculation ", {&s.method});
  // The number steers more than the flow weights: from 3 upwards Neighbourhood adds the water
  // depth to the elevation, and 5 makes ComputeCellFluxes recompute every active cell in every
  // pass.
  if (s.method < 1 || s.method > 5) {
    *diag_ << "FATAL: \n-----------------error------------\nwrong method (" << s.method
           << ") read for " << kSection << "\n(" << ControlFilePlace(LastValueOffset()) << ")"
           << kEndEntry;
    throw kErrSurfaceRoutingMethod;
  }
  for (int t = kTableQDSR; t <= kTableQGSR; ++t) {
    const std::size_t k = static_cast<std::size_t>(t);
    ReadLineValues(f, kTableSpec[t].description, {&s.statistics_file[k], &s.statcode[k]});
  }
  ReadLineValues(f, "name of the surface-routing-velocity-stack, ", {&s.velocity_file});
  ReadLineValues(f, "Writegrid for surface-routing-velocity-stack, ", {&s.velocity_writecode});
  ReadLineValues(f, "name of the surface-routing-fluxes-stack, ", {&s.fluxes_file});
  ReadLineValues(f, "Writegrid for surface-routing-fluxes-stack, ", {&s.fluxes_writecode});
  const auto bounded = [&](auto& value, const char* description, const char* name,
                           const value_bound& bound, const char* note) {
    ReadLineValues(f, description, {&value});
    CheckValueBound(value, name, bound, note);
  };
  bounded(s.wake_tolerance, "maximum iteration error for A_NL [m] in ",
          "the iteration error for A_NL", kWakeToleranceBound, "m");
  // 0 steps is allowed: the wake length then keeps its start value.
  bounded(s.wake_steps, "maximum iteration steps for A_NL in ", "the iteration steps for A_NL",
          kWakeStepsBound, "0 keeps the start value 50 stem diameters");
  bounded(s.velocity_tolerance, "maximum iteration error [m/s] for velocity in ",
          "the iteration error for the velocity", kVelocityToleranceBound, "m/s");
  bounded(s.velocity_steps, "maximum iteration steps for velocity in ",
          "the iteration steps for the velocity", kVelocityStepsBound,
          "without a step the Strickler coefficient is undefined");
  bounded(s.min_sub_step, "minimum sub time step [s] in ", "the minimum sub time step",
          kSubStepBound, "s");
  // The lower limit is the minimum read just before, but not less than the general floor. A
  // minimum of 0.2 s, itself out of bounds, still leaves 1 s as the limit here; a minimum of 10 s
  // gives 10 s.
  bounded(s.max_sub_step, "maximum sub time step [s] in ", "the maximum sub time step",
          value_bound{std::max(s.min_sub_step, kSubStepBound.low),
                      std::numeric_limits<double>::infinity()},
          "s, not below the minimum sub time step");
  bounded(s.min_crop_depth,
          "minimum flow depth to take into account the roughness of the crops [m] in ",
          "the minimum flow depth for crop roughness", kCropDepthBound, "m");
  bounded(s.concentration, "Concentration factor [1/1] in ", "the Concentration factor",
          kConcentrationBound, "1 or less switches concentrated flow off");
  // Stands after the last bounded value and before the first use of them, so the fitting below
  // works on values within their bounds.
  FailOnBadValues();

  // Bounds that fit a whole number of times into the sub-step.
  dt_sub_ = header_.time_step / sub_steps_ * 60.0;
  // dt_sub_ is in seconds while the time step is in minutes: 60 minutes in 4 sub-steps give 60 / 4
  // * 60 = 900 s. The value read is kept to tell whether fitting changed it.
  const double max_read = s.max_sub_step;
  s.max_sub_step = FitSubStepBound(dt_sub_, max_read);
  if (s.max_sub_step != max_read)
    *diag_ << "INFO: longest allowed subtimestep changed from " << max_read << " to "
           << s.max_sub_step << ". Must be integer fraction of time step in seconds." << kEndEntry;
  const double min_read = s.min_sub_step;
  s.min_sub_step = FitSubStepBound(dt_sub_, min_read);
  if (s.min_sub_step != min_read)
    *diag_ << "WARNING: shortest allowed subtimestep changed from " << min_read << " to "
           << s.min_sub_step << ". Must be integer fraction of time step in seconds."
           << kEndEntry;

  ReadLineValues(f, "read control parameter for storage grids for ", {&s.readgrid});
  readgrid_ = s.readgrid;
  // The surface-storage statistics and the storage content file name: a
  // line missing here would take the next section's first line as a name.
  ReadLineValues(f, "name of the statistics for the surface storage of surface routing ",
                 {&s.statistics_file[kTableSurfaceStorage], &s.statcode[kTableSurfaceStorage]});
  std::string storage;
  const char* storage_description = "name of the storage content file ";
  ReadLineValues(f, storage_description, {&storage});
  ExpectSectionEnd(f, storage_description);
  // The process number keeps the processes of a parallel run from sharing one storage file: the
  // name "store" becomes "store_2" in process 2.
  s.storage_file = storage + "_" + std::to_string(ProcessNumber());

  // controls_ is what the velocity kernel gets. It is filled after the fitting, so it holds the
  // same sub-step bounds as config_, which RouteSubTimeSteps reads directly.
  controls_.method = s.method;
  controls_.velocity_tolerance = s.velocity_tolerance;
  controls_.velocity_steps = s.velocity_steps;
  controls_.wake_tolerance = s.wake_tolerance;
  controls_.wake_steps = s.wake_steps;
  controls_.min_sub_step = s.min_sub_step;
  controls_.max_sub_step = s.max_sub_step;
  controls_.min_crop_depth = s.min_crop_depth;
  controls_.concentration = s.concentration;
}

// A cell is computed here if it has a zone and, where a region grid is bound, belongs to this
// process. Neighbours are tested for their zone alone, so water can cross the edge between two
// regions.
bool surfaceroutingclass::IsActive(int r, int c) const {
  return zone_grid_[r][c] != nodata_value_ && (!regions_ || regions_[r][c] == ProcessNumber());
}

void surfaceroutingclass::MakeGrids() {
  grids_ = std::make_unique<grid_set>(kSurfroutGridTable);
  grids_->Binding(kSrVelocity).file_name = config_.velocity_file;
  grids_->Binding(kSrVelocity).writecode = config_.velocity_writecode;
  grids_->Binding(kSrFluxes).file_name = config_.fluxes_file;
  grids_->Binding(kSrFluxes).writecode = config_.fluxes_writecode;
  // A grid the store already holds is used as it is, neither written nor
  // released by this module.
  const int given_curvature = FindGrid("Plancurvature", true);
  const int given_qin = FindGrid("SurfaceRoutingQIn", true);
  const int given_qout = FindGrid("SurfaceRoutingQOut", true);
  const int given_shear = FindGrid("CriticalShearStress", true);
  grids_->Binding(kSrPlanCurvature).active = given_curvature == 0;
  grids_->Binding(kSrQIn).active = given_qin == 0;
  grids_->Binding(kSrQOut).active = given_qout == 0;
  grids_->Binding(kSrCriticalShear).active = given_shear == 0;
  grids_->Allocate(*this, first_row_, last_row_);

  // An index of 0 means the store has no such grid, and the module's own one is taken. Either way
  // the member is a borrowed pointer, which FreeOwnData sets to null without releasing it.
  auto pick = [&](int row, int given) { return given ? Record(given)->data : grids_->Grid(row); };
  total_input_ = grids_->Grid(kSrTotalInput);
  plan_curvature_ = pick(kSrPlanCurvature, given_curvature);
  q_in_ = pick(kSrQIn, given_qin);
  q_out_ = pick(kSrQOut, given_qout);
  critical_shear_ = pick(kSrCriticalShear, given_shear);
  step_in_ = grids_->Grid(kSrStepIn);
  step_out_ = grids_->Grid(kSrStepOut);
  step_lateral_in_ = grids_->Grid(kSrStepLateralIn);
  step_lateral_out_ = grids_->Grid(kSrStepLateralOut);

  stack weights = grids_->Stack(kSrWeights);
  for (int r = first_row_; r <= last_row_; ++r)
    for (int c = 1; c <= ncols_; ++c) {
      weights[r][c][8] = weights[r][c][9] = 0;
      // The default of 0.9 N/m2 goes only into a grid of this module and only where the cell has a
      // zone; a given grid keeps its values.
      if (!given_shear && zone_grid_[r][c] != nodata_value_) critical_shear_[r][c] = 0.9;
    }
  if (!given_curvature) ComputePlanCurvature();
}

// Works in two sweeps: first the curvature from complete 3 x 3 windows of elevation, then a fill
// for cells that have an elevation but lacked a complete window, such as those at the edge of the
// grid or beside nodata.
void surfaceroutingclass::ComputePlanCurvature() {
  grid pc = plan_curvature_;
  grid z = elevation_;
  const double nd = nodata_value_;
  for (int r = first_row_; r <= last_row_; ++r)
    for (int c = 1; c <= ncols_; ++c) pc[r][c] = nd;
  // Without elevations the field stays nodata throughout, which the loop above has already
  // written.
  if (!z) return;
  // The outermost rows and columns of the grid have no full window. Where the row range of the
  // process begins or ends inside the grid, the window reads one elevation row beyond that range.
  for (int r = std::max(2, first_row_); r <= std::min(nrows_ - 1, last_row_); ++r)
    for (int c = 2; c <= ncols_ - 1; ++c) {
      std::array<double, 9> w{};
      bool valid = true;
      for (int i = 0; i < 9 && valid; ++i) {
        // Fills the window row by row: i = 4 is the cell itself and i = 5 gives row r, column c +
        // 1. The first nodata value ends the loop, and the cell is left to the second sweep.
        w[static_cast<std::size_t>(i)] = z[r - 1 + i / 3][c - 1 + i % 3];
        valid = w[static_cast<std::size_t>(i)] != nd;
      }
      if (valid) pc[r][c] = PlanCurvature(w, cellsize_);
    }
  // Holes of the catchment take the mean of their valid neighbours, a value
  // filled counting for the cells after it.
  for (int r = first_row_; r <= last_row_; ++r)
    for (int c = 1; c <= ncols_; ++c) {
      if (z[r][c] == nd || pc[r][c] != nd) continue;
      if (regions_ && regions_[r][c] != ProcessNumber()) continue;
      double sum = 0;
      int n = 0;
      for (int k = 1; k <= 8; ++k) {
        const int rr = r + kDirectionRow[k], cc = c + kDirectionColumn[k];
        // Limited to the rows of this process, because the first sweep computed no curvature
        // outside them.
        if (rr < first_row_ || rr > last_row_ || cc < 1 || cc > ncols_) continue;
        if (pc[rr][cc] == nd) continue;
        sum += pc[rr][cc];
        ++n;
      }
      // A cell with no valid neighbour stays nodata. Two valid neighbours of 0.02 and 0.04 give
      // 0.03.
      if (n > 0) pc[r][c] = sum / n;
    }
}

// Creates one zone table per runoff kind and one for the surface storage. Each gets its own copy
// of the zone records, so the tables do not book into the same ones.
void surfaceroutingclass::MakeStatistics(statistics_registry* registry, int registry_capacity) {
  for (int t = 0; t < kSurfroutTables; ++t) {
    std::vector<zone_record>& zones = statistics_zones_[static_cast<std::size_t>(t)];
    try {
      zones.assign(static_cast<std::size_t>(zone_count_) + 1, zone_record{});
    } catch (const std::bad_alloc&) {
      *diag_ << "FATAL: memory allocation error in " << module_name_ << " (zone table)"
             << kEndEntry;
      throw kErrZoneTableMemory;
    }
    // Runs up to and including zone_count_, matching the vector's size of zone_count_ + 1. Code,
    // area share and second weighted cells are copied; the other fields keep the defaults of a new
    // record.
    for (int z = 0; z <= zone_count_; ++z) {
      zone_record& e = zones[static_cast<std::size_t>(z)];
      e.code = zone_table_[z].code;
      e.area_share = zone_table_[z].area_share;
      e.second_weighted_cells = zone_table_[z].second_weighted_cells;
    }
    int error = 0;
    auto table = std::make_unique<zonalstatistic>(
        error, diag_, rel_cell_area_, nrows_, ncols_, zones.data(), zone_count_,
        config_.statcode[static_cast<std::size_t>(t)], kTableSpec[t].decimals,
        config_.statistics_file[static_cast<std::size_t>(t)], output_directory_,
        output_list_count_, output_list_codes_, nodata_value_);
    // Until the move into tables_ the table belongs to the local pointer, which destroys it if
    // this throws. FreeOwnData therefore calls Release only on tables that were completely set up.
    if (error != 0) throw error;
    table->WriteHeader(kTableSpec[t].title, module_name_, registry, registry_capacity);
    tables_[static_cast<std::size_t>(t)] = std::move(table);
  }
}

void surfaceroutingclass::BindInputs() {
  directflow_ = Record(RequireGrid("directflow"))->data;
  interflow_ = Record(RequireGrid("interflow"))->data;
  river_depth_ = Record(RequireGrid("river_depth"))->data;
  river_width_ = Record(RequireGrid("river_width"))->data;
  river_links_ = Record(RequireGrid("river_links"))->data;
  const int ft = FindGrid("flow_times", true);
  flow_times_ = ft > 0 ? Record(ft)->data : nullptr;
  flow_times_file_ = ft > 0 ? Record(ft)->file_name : std::string();
  // Has to be bound before the count below, since IsActive reads regions_ to tell which cells
  // belong to this process.
  const int regions = FindGrid("MPIRegions", true);
  regions_ = regions > 0 ? Record(regions)->data : nullptr;
  const int glacier = FindGrid("ice_firn", true);
  glacier_ = glacier > 0 ? Record(glacier)->data : nullptr;

  // Cells without any land use flow as bare ground.
  cells_without_landuse_ = 0;
  for (int r = first_row_; r <= last_row_; ++r)
    for (int c = column_ranges_[r].first; c <= column_ranges_[r].last; ++c) {
      if (!IsActive(r, c)) continue;
      bool any = false;
      for (int k = 1; k <= layers_ && !any; ++k)
        any = landuse_[static_cast<std::size_t>(k)][r][c] != kLanduseNodata;
      if (!any) ++cells_without_landuse_;
    }
  if (cells_without_landuse_ > 0)
    *diag_ << "WARNING: " << cells_without_landuse_ << " cells of " << kSection
           << " have no land use in any layer; they flow with cultivation \"other\" and SR_K_ST "
           << kBareStrickler << kEndEntry;
  // One slot per row, indexed by the row number from 1. A worker writes only the slot of its own
  // row, so the row loops need no lock, and the slots can be evaluated in row order afterwards.
  row_faults_.assign(static_cast<std::size_t>(nrows_) + 2, vegetation_fault{});
  row_taken_.assign(static_cast<std::size_t>(nrows_) + 2, 0.0);
  row_stable_.assign(static_cast<std::size_t>(nrows_) + 2, kNoFlowStep);
}

// Can run twice, after a failed construction and again from ReleaseModule, because everything
// released is also reset or emptied. The tables go before the zone vectors, whose records they
// were given by pointer.
void surfaceroutingclass::FreeOwnData() {
  for (auto& t : tables_)
    if (t) {
      t->Release();
      t.reset();
    }
  for (auto& z : statistics_zones_) z.clear();
  balance_.reset();
  if (grids_) grids_->Free(*this);
  grids_.reset();
  total_input_ = plan_curvature_ = q_in_ = q_out_ = critical_shear_ = nullptr;
  step_in_ = step_out_ = step_lateral_in_ = step_lateral_out_ = nullptr;
  zones_.zoneFZT_QD.clear();
  zones_.zoneFZT_QI.clear();
  qd_.clear();
  qdd_.clear();
  qi_.clear();
  qii_.clear();
  qg_.clear();
  qg_pointers_.clear();
  zones_.maxzeit.clear();
}

// Like the three setters below, stores a borrowed pointer that this class does not release, and
// ignores the call while the module is switched off.
void surfaceroutingclass::SetQBb(double** qbb) {
  if (header_.flow_control != 0) qbb_ = qbb;
}
void surfaceroutingclass::SetGlacierRunoff(double** glacier_runoff) {
  if (header_.flow_control != 0) glacier_runoff_ = glacier_runoff;
}
void surfaceroutingclass::SetKelsqd(double* kelsqd) {
  if (header_.flow_control != 0) kelsqd_ = kelsqd;
}
void surfaceroutingclass::SetKelsqi(double* kelsqi) {
  if (header_.flow_control != 0) kelsqi_ = kelsqi;
}

// Returns null if the module is off and throws if the runoff arrays are not set up. The pointer
// refers to the storage of qg_pointers_, so it must not be used after FreeOwnData has cleared that
// vector.
double** surfaceroutingclass::GetQg() {
  if (header_.flow_control == 0) return nullptr;
  if (qg_pointers_.empty()) {
    *diag_ << "FATAL: Qg (surface routing) not initialized (may be, tracer module not linked? -> "
              "programmers error!)"
           << kEndEntry;
    throw kErrQgMissing;
  }
  if (!qg_pointers_[0]) {
    *diag_ << "FATAL: Qg[0] (surface routing) not initialized (may be, tracer module not "
              "linked? -> programmers error!)"
           << kEndEntry;
    throw kErrQgMissing;
  }
  return qg_pointers_.data();
}

// Reports failure through error: integer codes and failed allocations thrown by the steps are
// caught here. If the base class fails, nothing of this module's tracer setup is started.
void surfaceroutingclass::InitTracers(int& error, int tracer_count, tracer_entry* tracer_table,
                                      statistics_registry* registry, int registry_capacity) {
  error = 0;
  if (header_.flow_control == 0) return;
  try {
    teilmodellklasse::InitTracers(error, tracer_count, tracer_table, registry, registry_capacity);
    if (error != 0) return;
    tracer_entries_ = tracer_table;
    InitFlowTimeZones();
    BindTracerGrids();
    AllocateRunoffArrays();
    balance_ = std::make_unique<water_balance>(*this, first_row_, last_row_, ncols_,
                                               column_ranges_, zone_grid_, nodata_value_);
    // Hands over the present storage of the cells, so surface_storage_ must hold its start content
    // by the time of this call.
    balance_->Start([&](int r, int c) { return surface_storage_[r][c]; });
  } catch (int code) {
    error = code;
  } catch (const std::bad_alloc&) {
    *diag_ << "FATAL: memory allocation error in " << module_name_ << " (runoff arrays)"
           << kEndEntry;
    error = kErrZoneTableMemory;
  }
}

void surfaceroutingclass::ReleaseTracers() {
  if (header_.flow_control != 0) FreeTracerGrids();
  teilmodellklasse::ReleaseTracers();
}

void surfaceroutingclass::FlushBuffers() {
  if (header_.flow_control == 0) return;
  for (auto& t : tables_)
    if (t) t->FlushLines();
  for (int t = 1; t <= TracerCount(); ++t)
    if (Tracer(t).statistics) Tracer(t).statistics->FlushLines();
}

// The base class goes last, because releasing the tracer grids and the module's own grids still
// works through this object.
void surfaceroutingclass::ReleaseModule() {
  ReleaseTracers();
  FreeOwnData();
  teilmodellklasse::ReleaseModule();
}

// ---------------------------------------------------------------------------
// The sub-step

void surfaceroutingclass::RunStep(long, long, long, long) {
  // The order of the steps is fixed: TakeDirectRunoff supplies the depths on which the first pass
  // is based and clears directflow_, which the river cells then refill during routing. Zones are
  // booked from the finished state.
  if (header_.flow_control == 0) return;
  ++sub_step_of_step_;
  TakeDirectRunoff();
  RouteSubTimeSteps();
  BookZones();
  LogPendingFpeReport();
}

// Splits what stayed on a cell into a part that remains and a part that has gone to the soil, adds
// the new direct runoff and mixes the tracers accordingly. The direct runoff taken is also summed
// per row, weighted with the relative cell area or with 1 where there is no such grid.
void surfaceroutingclass::TakeDirectRunoff() {
  // Sub-steps 2..S with silting-up on: the soil model did not take up what
  // stayed on the cell (silting-up takes it in the next time step).
  const bool keep = silting_up_runoff_ && sub_step_of_step_ > 1;
  ForEachRow(first_row_, last_row_, ncols_, [&](int r) {
    double taken = 0;
    for (int c = column_ranges_[r].first; c <= column_ranges_[r].last; ++c) {
      if (!IsActive(r, c)) continue;
      // Otherwise what stayed on the cell went back to the soil model, which
      // took it up before this sub-step: the soil share 1 - g of it. On the
      // glacierized share no soil takes water up; it stays on the surface.
      const double g = GlacierShare(r, c);
      const double stayed = surface_storage_[r][c];
      // With g = 0.25 and 8 mm left on the cell, 2 mm are kept and 6 mm are booked as outflow to
      // the soil. A direct runoff of 4 mm then counts as 0.75 * 4 = 3 mm, which makes 5 mm of
      // storage. With keep set, all 8 mm remain and nothing is booked out.
      const double kept = keep ? stayed : g * stayed;
      step_out_[r][c] += stayed - kept;
      // The soil's direct runoff is a depth over its share of the cell.
      const double df = (1 - g) * directflow_[r][c];
      step_in_[r][c] += df;
      // The same water as surface_storage_, in metres instead of millimetres. ApplySubStep updates
      // both together as well; the slopes use this one, while the outflow limit uses the storage.
      total_input_[r][c] = (kept + df) / 1000.0;
      surface_storage_[r][c] = kept + df;
      // Cleared because the water now lies in the storage. Leaving it would count it twice once a
      // river cell adds its arrivals.
      directflow_[r][c] = 0;
      taken += (rel_cell_area_ ? rel_cell_area_[r][c] : 1.0) * df;
      for (int t = 1; t <= TracerCount(); ++t) {
        // The soil model decays what stays with it unless the silting-up
        // model keeps the stores; then the decay is this module's.
        const double decay = Tracer(t).decay_factor > 0 && !silt_flag_ ? Tracer(t).decay_factor : 1.0;
        const std::size_t u = static_cast<std::size_t>(t);
        const double incoming = conc_qd_[u][r][c] * decay;
        // Kept water brings the concentration it was left with.
        Tracer(t).store[r][c] =
            keep || kept > 0 ? tavro::WeightedMean(silt_[u][r][c], incoming, kept, df) : incoming;
        // Both source concentrations have passed into the store and are cleared, which also lets
        // conc_qd_ start from zero when river cells add to it.
        silt_[u][r][c] = 0;
        conc_qd_[u][r][c] = 0;
      }
    }
    row_taken_[static_cast<std::size_t>(r)] = taken;
  });
}

// Gathers what the slope and weight kernels need to know about a cell and its eight neighbours. It
// reads only grids that no worker changes while fluxes are being computed, so rows can call it in
// parallel.
cell_neighbourhood surfaceroutingclass::Neighbourhood(int r, int c) const {
  cell_neighbourhood nb;
  const bool water_surface = config_.method >= 3;
  const double nd = nodata_value_;
  nb.elevation = elevation_[r][c];
  nb.depth = total_input_[r][c];
  // From method 3 the slope follows the water surface: 100 m of elevation with 5 mm of water give
  // 100.005 m, while methods 1 and 2 use 100 m. Cells with a zone code of 0 or less count with
  // their bare elevation.
  nb.surface = nb.elevation + (water_surface && zone_grid_[r][c] > 0 ? nb.depth : 0);
  // ApplySubStep decides by the same test whether a cell hands its water to the river. The two
  // must agree, or a cell would be routed as one kind and emptied as the other.
  nb.river = river_depth_[r][c] > 0 && river_width_[r][c] > 0;
  nb.border = r == 1 || r == nrows_ || c == 1 || c == ncols_;
  for (int k = 1; k <= 8; ++k) {
    const int rr = r + kDirectionRow[k], cc = c + kDirectionColumn[k];
    // Checked against the whole grid, not the rows of this process, so neighbours in an adjoining
    // region are seen too. Skipped neighbours keep the defaults of the structure.
    if (rr < 1 || rr > nrows_ || cc < 1 || cc > ncols_) continue;
    const double zone = zone_grid_[rr][cc];
    if (zone == nd) continue;
    nb.n_target[k] = true;
    nb.n_zone[k] = zone > 0;
    nb.n_elevation[k] = elevation_[rr][cc];
    nb.n_surface[k] = nb.n_elevation[k] + (water_surface && zone > 0 ? total_input_[rr][cc] : 0);
  }
  return nb;
}

// Takes the land use of the highest layer that has one and collects the roughness values its
// cultivation needs. A failing lookup of a daily value leaves the default in place and reports
// through fault, which the caller keeps until the row loop is over.
resistance_parameters surfaceroutingclass::Resistance(int r, int c, int day_of_year,
                                                      vegetation_fault& fault) const {
  resistance_parameters p;
  int position = 0;
  // Searches from the top layer down. With three layers, nodata in layer 3 and 7 in layer 2, the
  // result is entry 7 and layer 1 is not looked at.
  for (int k = layers_; k >= 1 && position == 0; --k) {
    const double v = landuse_[static_cast<std::size_t>(k)][r][c];
    if (v != kLanduseNodata) position = static_cast<int>(v);
  }
  if (position <= 0 || !landuse_table_) {
    p.cultivation = 3;
    p.k_st = kBareStrickler;
    return p;
  }
  const landuse_entry& e = landuse_table_[position];
  p.cultivation = e.GetSRCultivation();
  p.k_st = e.GetSRKST();
  p.c_wr = e.GetSRCWR();
  p.crop_dist_x = e.GetSRCropDistX();
  p.crop_dist_y = e.GetSRCropDistY();
  const auto& a = e.GetSRRoughCoeff1List();
  const auto& b = e.GetSRRoughCoeff2List();
  p.rough1 = {a[1], a[2], a[3]};
  p.rough2 = {b[1], b[2], b[3]};
  const double altitude = elevation_[r][c];
  double value = 0;
  // Only cultivation 1 needs the residue cover and only 2 the stem diameter, so other cells skip
  // the lookup by day.
  if (p.cultivation == 1) {
    if (e.TryGetSRResidCovrgForDay(day_of_year, layers_, r, c, altitude, value, fault))
      p.residue_cover = value;
  } else if (p.cultivation == 2) {
    if (e.TryGetSRStemDiameterForDay(day_of_year, layers_, r, c, altitude, value, fault))
      p.stem_diameter = value;
  }
  return p;
}

// Renews weights, velocities and fluxes of one row. It writes only to row r of the three stacks
// and to that row's fault slot, which lets the rows run in parallel.
void surfaceroutingclass::ComputeCellFluxes(int r, int pass, int full_update_pass,
                                            int day_of_year) {
  stack W = grids_->Stack(kSrWeights);
  stack V = grids_->Stack(kSrVelocity);
  stack F = grids_->Stack(kSrFluxes);
  const double cs = cellsize_;
  for (int c = column_ranges_[r].first; c <= column_ranges_[r].last; ++c) {
    if (!IsActive(r, c)) continue;
    const cell_neighbourhood nb = Neighbourhood(r, c);
    const slope_result sl = ComputeSlopes(nb, cs);
    ReportFpe(r, c, sl.type, pass, sl.slope, sl.aspect, nb.depth, directflow_[r][c],
              surface_storage_[r][c]);
    // Slots 1 to 8 hold the directions. In the weights, slot 0 counts directions that did not
    // change since the last pass; in the velocities, slot 0 is the main direction and slot 9 the
    // water level in metres; in the fluxes, slot 0 is the discharge in the main direction.
    double* w = W[r][c];
    double* v = V[r][c];
    double* f = F[r][c];
    int type = sl.type;
    if (type != kRiverCell) {
      direction_values before{};
      // The old weights must be saved before they are overwritten below, as the count of steady
      // directions compares the two sets.
      for (int k = 1; k <= 8; ++k) before[k] = w[k];
      const flow_weights fw =
          ComputeFlowWeights(nb, type, config_.method, sl.slope, sl.aspect, plan_curvature_[r][c]);
      for (int k = 1; k <= 8; ++k) w[k] = fw.weight[k];
      v[0] = fw.main_direction;
      type = fw.type;
      v[9] = surface_storage_[r][c] / 1000.0 + nb.elevation;
      w[0] = pass > 0 ? CountSteadyWeights(before, fw.weight) : 0;
    }
    // The costly velocity kernel is skipped only if all eight weights were steady, the pass is
    // neither the first nor the scheduled full update, and the method is not 5. A single changed
    // direction, w[0] = 7, is enough to recompute the cell.
    const bool full =
        w[0] < 8 || pass == 0 || pass == full_update_pass || config_.method == 5;
    if (!full) {
      // The fluxes of the last pass are kept; just the main discharge is derived again, because
      // the main direction was renewed above.
      f[0] = MainDischarge(direction_values{f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8]},
                           static_cast<int>(v[0]));
      continue;
    }
    velocity_input in;
    in.type = type;
    in.main_direction = static_cast<int>(v[0]);
    direction_values start{};
    for (int k = 1; k <= 8; ++k) {
      in.weight[k] = w[k];
      start[k] = v[k];
    }
    in.critical_shear = critical_shear_[r][c];
    resistance_parameters p;
    // A dry cell skips the land-use lookup and goes to the kernel with default parameters, so a
    // bad table entry shows up only once there is water on the cell.
    if (nb.depth > 0) {
      vegetation_fault fault;
      p = Resistance(r, c, day_of_year, fault);
      // Keeps the first fault of the row, in column order. It is thrown later from the driver
      // thread, not from inside the row loop.
      vegetation_fault& kept = row_faults_[static_cast<std::size_t>(r)];
      if (fault.code != 0 && kept.code == 0) {
        kept = fault;
        // The report names the cell whatever the getter filled in.
        kept.row = r;
        kept.column = c;
        kept.layer = layers_;
        kept.altitude = nb.elevation;
        kept.cell = true;
      }
    }
    const velocity_result vr = ComputeVelocityAndFlux(nb, in, p, controls_, cs, start);
    // Starts at 1 to preserve the main direction in v[0] and the level in v[9]; the fluxes start
    // at 0 because the kernel supplies the main discharge too.
    for (int k = 1; k <= 8; ++k) v[k] = vr.velocity[k];
    for (int k = 0; k <= 8; ++k) f[k] = vr.discharge[k];
  }
}

// Runs on the driver thread after the row loop and throws the fault of the lowest row, so the
// reported cell does not depend on how the rows were shared among threads.
void surfaceroutingclass::ThrowVegetationFault() {
  for (int r = first_row_; r <= last_row_; ++r) {
    vegetation_fault& fault = row_faults_[static_cast<std::size_t>(r)];
    if (fault.code == 0) continue;
    // A copy, since fault refers into the vector that the next line clears. After clearing, the
    // same faults cannot be reported a second time.
    const vegetation_fault first = fault;
    for (auto& f : row_faults_) f = vegetation_fault{};
    int position = 0;
    // The same search from the top layer as in Resistance, so that the entry that logs the fault
    // is the one that raised it. Keep both in step.
    for (int k = layers_; k >= 1 && position == 0; --k) {
      const double v = landuse_[static_cast<std::size_t>(k)][first.row][first.column];
      if (v != kLanduseNodata) position = static_cast<int>(v);
    }
    if (landuse_table_ && position > 0) landuse_table_[position].LogFault(*diag_, first);
    throw first.code;
  }
}

// Returns the shortest stable step of the active cells, based on the weights and velocities just
// computed. Rows without an active cell contribute kNoFlowStep, the start value of the minimum.
double surfaceroutingclass::MaxStableSubStep() {
  stack W = grids_->Stack(kSrWeights);
  stack V = grids_->Stack(kSrVelocity);
  // A minimum per row, then over the rows: the same for any thread count.
  ForEachRow(first_row_, last_row_, ncols_, [&](int r) {
    double best = kNoFlowStep;
    for (int c = column_ranges_[r].first; c <= column_ranges_[r].last; ++c) {
      if (!IsActive(r, c)) continue;
      direction_values w{}, v{};
      for (int k = 1; k <= 8; ++k) {
        w[k] = W[r][c][k];
        v[k] = V[r][c][k];
      }
      best = std::min(best, CellStableStep(w, v, cellsize_));
    }
    row_stable_[static_cast<std::size_t>(r)] = best;
  });
  double best = kNoFlowStep;
  for (int r = first_row_; r <= last_row_; ++r)
    best = std::min(best, row_stable_[static_cast<std::size_t>(r)]);
  return best;
}

void surfaceroutingclass::LimitOutflowToWater() {
  // A cell never sends more than it holds: its neighbours collect its
  // fluxes in full, so a cut made only on the cell itself would make water.
  stack F = grids_->Stack(kSrFluxes);
  // Converts m3/s into millimetres over a cell for one pass: 60 s on a 100 m cell give 60 * 1000 /
  // 10000 = 6 mm per m3/s. It relies on sub_step_length_, which must be chosen before this call.
  const double to_mm = sub_step_length_ * 1000.0 / (cellsize_ * cellsize_);
  ForEachRow(first_row_, last_row_, ncols_, [&](int r) {
    for (int c = column_ranges_[r].first; c <= column_ranges_[r].last; ++c) {
      if (!IsActive(r, c)) continue;
      double* f = F[r][c];
      double out = 0;
      for (int k = 1; k <= 8; ++k)
        if (f[k] > 0) out += f[k];
      out *= to_mm;
      const double water = surface_storage_[r][c];
      if (out <= water) continue;
      // An outflow of 3 mm from a cell holding 1.5 mm gives 0.5, and an empty cell gives 0. All
      // directions and the main discharge are scaled alike, so the split between the neighbours
      // stays as computed.
      const double factor = water > 0 ? water / out : 0.0;
      for (int k = 0; k <= 8; ++k) f[k] *= factor;
    }
  });
}

// Moves the water of one pass for a row. Each cell collects what its neighbours send to it instead
// of pushing water out, so a worker writes only its own row while the flux stack stays unchanged.
void surfaceroutingclass::ApplySubStep(int r) {
  stack F = grids_->Stack(kSrFluxes);
  const double L = sub_step_length_;
  const double area = cellsize_ * cellsize_;
  const double to_mm = 1000.0 / area;
  const int T = TracerCount();
  std::array<double, 10> mass{};  // tracer inflow of the cell (T <= 9)
  for (int c = column_ranges_[r].first; c <= column_ranges_[r].last; ++c) {
    if (!IsActive(r, c)) continue;
    double qin = 0, qout = 0;
    for (int t = 1; t <= T; ++t) mass[static_cast<std::size_t>(t)] = 0;
    for (int k = 1; k <= 8; ++k) {
      const int rr = r + kDirectionRow[k], cc = c + kDirectionColumn[k];
      if (rr < 1 || rr > nrows_ || cc < 1 || cc > ncols_) continue;
      if (zone_grid_[rr][cc] == nodata_value_) continue;
      // The neighbour's flux in the opposite direction is the one that points at this cell.
      const double q = F[rr][cc][OppositeDirection(k)];
      qin += q;
      // The neighbour's concentration as the pass found it: the pass
      // rewrites it while this row reads it.
      for (int t = 1; t <= T; ++t)
        mass[static_cast<std::size_t>(t)] += q * store_copy_[static_cast<std::size_t>(t)][rr][cc];
    }
    for (int k = 1; k <= 8; ++k)
      if (F[r][c][k] > 0) qout += F[r][c][k];
    qin = qin * L * to_mm;
    qout = qout * L * to_mm;
    const double before = surface_storage_[r][c];
    for (int t = 1; t <= T; ++t) {
      double& conc = Tracer(t).store[r][c];
      // Cubic metres times 1000 are litres, and a litre per square metre is a millimetre. Divided
      // by the cell area, this becomes concentration times mm, like the other terms of the
      // balance.
      const double in = mass[static_cast<std::size_t>(t)] * 1000.0 * L;
      Tracer(t).flux[r][c] = in;
      // Until the division below, the store holds a load and not a concentration. With 4 mm at 10,
      // an inflow of 2 mm at 5 and an outflow of 1 mm, the load is 40 + 10 - 10 = 40; over the new
      // 5 mm this gives 8. The outflow leaves with the concentration from before the inflow.
      conc = before * conc + (in / area - conc * qout);  // concentration x mm
    }
    double s = before + qin - qout;
    // Takes a shortfall off the outflow, so that storage before plus inflow minus outflow still
    // equals the storage after, here 0.
    if (s < 0) {
      qout += s;
      s = 0;
    }
    for (int t = 1; t <= T; ++t) {
      double& conc = Tracer(t).store[r][c];
      // An empty cell gets concentration 0, which also avoids dividing by zero.
      conc = s > 0 ? conc / s : 0.0;
    }
    // q_in_ and q_out_ are overwritten and end up with the values of the last pass, whereas the
    // step grids add up over the passes.
    q_in_[r][c] = qin;
    q_out_[r][c] = qout;
    step_lateral_in_[r][c] += qin;
    step_lateral_out_[r][c] += qout;
    // A river cell keeps no surface water: whatever arrived goes to directflow_, which adds up
    // over the passes. conc_qd_ collects concentration times mm alongside it, so here it is a
    // load.
    if (river_depth_[r][c] > 0 && river_width_[r][c] > 0) {
      directflow_[r][c] += s;
      step_out_[r][c] += s;
      for (int t = 1; t <= T; ++t) {
        double& conc = Tracer(t).store[r][c];
        conc_qd_[static_cast<std::size_t>(t)][r][c] += conc * s;
        conc = 0;
      }
      surface_storage_[r][c] = 0;
      total_input_[r][c] = 0;
    } else {
      // Elsewhere the water stays on the cell and is the depth from which the next pass computes
      // its slopes; no direct runoff is passed on.
      directflow_[r][c] = 0;
      for (int t = 1; t <= T; ++t) conc_qd_[static_cast<std::size_t>(t)][r][c] = 0;
      surface_storage_[r][c] = s;
      total_input_[r][c] = s / 1000.0;
    }
  }
}

// Splits the sub-step into passes of equal length, chosen from the flow state of the first pass,
// and repeats them until the sub-step is covered.
void surfaceroutingclass::RouteSubTimeSteps() {
  const double min_step = config_.min_sub_step;
  // The same tolerance as in the loop condition: with 900 s and a minimum of 1 s the passes end at
  // 899.5 s, so a sum of 899.9999 through rounding starts no extra pass. The negated form also
  // returns if the value is not a number.
  if (!(dt_sub_ - 0.5 * min_step > 0)) return;
  const model_date& d = CurrentDate();
  // The day of the step is the same for every cell: found here, on the
  // driver thread, where its failure may be logged.
  int day_of_year = 0;
  // Entry 1 is asked only if the code of entry 0 is at least 1; otherwise the day stays 0.
  if (landuse_table_ && landuse_table_[0].GetCode() >= 1)
    day_of_year = landuse_table_[1].GetDayOfYear(d.day, d.month, d.year);
  // The kernels of a pass cost some tens of simple updates per cell.
  const long cost = static_cast<long>(ncols_) * 40;
  double elapsed = 0;
  // i is the number of the current pass, G the next pass with a full update and M the number of
  // passes planned. G starts at 0, so the first pass is a full one.
  int i = 0, G = 0, M = 0;
  do {
    ForEachRow(first_row_, last_row_, cost,
               [&](int r) { ComputeCellFluxes(r, i, G, day_of_year); });
    // Stands before any water is moved, so a fault ends the pass with the storage as the previous
    // pass left it.
    ThrowVegetationFault();
    // The length can be chosen only after the first flux computation, since it depends on
    // velocities, and it then holds for the rest of the sub-step.
    if (i == 0) {
      const sub_step_choice choice =
          ChooseSubStep(dt_sub_, MaxStableSubStep(), min_step, config_.max_sub_step);
      sub_step_length_ = choice.length;
      M = choice.passes;
    }
    // Needs M from the block above and must come before the increment, because G is compared with
    // the number of the pass just computed.
    if (i == G) G = NextFullUpdate(G, M, dt_sub_, config_.max_sub_step);
    ++i;
    LimitOutflowToWater();
    if (TracerCount() > 0)
      ForEachRow(first_row_, last_row_, ncols_, [&](int r) {
        for (int t = 1; t <= TracerCount(); ++t)
          for (int c = column_ranges_[r].first; c <= column_ranges_[r].last; ++c)
            store_copy_[static_cast<std::size_t>(t)][r][c] = Tracer(t).store[r][c];
      });
    // Starts only when the fluxes of all rows are limited and the concentrations copied, because
    // every cell reads both from its neighbours.
    ForEachRow(first_row_, last_row_, ncols_, [&](int r) { ApplySubStep(r); });
    elapsed += sub_step_length_;
  } while (elapsed < dt_sub_ - 0.5 * min_step);
  // Counts the passes made: 900 s in steps of 300 s give 3. The early return above leaves the
  // previous number in place.
  last_passes_ = i;
}

}  // namespace tavro
