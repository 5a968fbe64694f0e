// gwflowclass (see gwflow.h): set-up, sub-step, outputs and release. The
// cell and layer computations are the kernels of gwflow_sor.h; the tracers
// are in gwflow_tracers.cpp.
#include "lateral/gwflow.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <tuple>

#include "core/diaglog.h"
#include "core/outclaim.h"
#include "core/errcodes.h"
#include "core/gridnames.h"
#include "core/gridstore.h"
#include "core/outfail.h"
#include "core/sigguard.h"
#include "tables/soiltab.h"

namespace tavro {

namespace {

// These codes are thrown as plain int values, and the handlers in InitLakeModel catch that same
// type. A failure therefore carries nothing but its number, and the explanation has to be written
// to diag_ before the throw.
constexpr int kErrControlRow = 8;
constexpr int kErrControlColumn = 9;
constexpr int kErrPointFileCreate = 62;
constexpr int kErrPointFileWrite = 65;
constexpr int kErrLakeSection = 214;

// Bytes of the control point buffer; a record takes 48 L + 40 of them.
constexpr long kPointBufferBytes = 2097152;
// Neighbour value of the control point record where there is none.
constexpr double kNoNeighbour = -8888;

// "gw/heads.1.asc" -> "gw/heads.1_old.asc"; "heads" -> "heads_old". Only a
// dot of the file name itself counts, not one of a directory.
std::string StartHeadFileName(const std::string& name) {
  // The second test keeps a dot in a directory name from being taken for an extension. In
  // "run.1/heads" the dot is at 3 and the slash at 5, so the result is "run.1/heads_old" and the
  // directory stays as it was.
  const std::size_t slash = name.find_last_of('/');
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return name + "_old";
  return name.substr(0, dot) + "_old" + name.substr(dot);
}

// The number follows the prefix directly, so the separator belongs to the prefix: "gw_head_" with
// 2 gives "gw_head_2", while "gw_balance" gives "gw_balance2". These strings are identifiers under
// which grids are looked up, so a changed prefix breaks the match.
std::string Layered(const char* prefix, int k) { return prefix + std::to_string(k); }

}  // namespace

// Set-up runs in two stages. The control file section is read first, and grids are bound and
// created only when that left no error and the module is still switched on. A switched-off module
// owns no layer grids, which is why the later entry points test flow_control before touching
// anything.
gwflowclass::gwflowclass(int& error, const shared_run_values& values,
                         statistics_registry* /*registry*/, int /*registry_capacity*/,
                         irrigation_entry* /*irrigation_table*/)
    : teilmodellklasse(error, values) {
  // At least one sub-step, because RunStep and SolveLayers divide the time step by this number.
  sub_steps_ = std::max(1, values.sub_steps);
  if (error == 0 && header_.flow_control != 0 && response_units_) {
    // Response units copy one master cell's soil column to its unit: there
    // is no grid of aquifer cells to solve.
    if (diag_)
      *diag_ << "WARNING: " << module_name_
             << " is switched off in response-unit mode ([SpinUp]): groundwater flow needs "
                "the full grid"
             << kEndEntry;
    // Zero is the off state that RunStep, EndTimeStep, FlushBuffers and the setters test, so
    // clearing it here turns their calls into no-ops.
    header_.flow_control = 0;
  }
  ReadOwnParameters(error, [&] {
    if (diag_) *diag_ << "file gwflow, compiled at " << __DATE__ << ", " << __TIME__ << kEndEntry;
    ReadSettings();
    ReadPondFlag();
    ReadLayerLines();
  });
  if (error != 0 || header_.flow_control == 0) return;
  // The order matters. SetTopLayerThickness needs the bound grids and must precede
  // CreateLayerGrids, which derives transmissivities and layer tops from the thickness. The bounds
  // check comes before any value enters those products. The lake set-up depends on the pond flag
  // that was read with the section.
  CatchErrorCode(error, [&] {
    BindInputGrids();
    SetTopLayerThickness();
    CheckLayerGrids();
    CreateLayerGrids();
    CreateControlPoint();
    // ReleaseModule writes the remaining control point records only when this is nonzero, so a run
    // given up during set-up appends none.
    initialised_ = 0;
    InitLakeModel("[lake_model]");
  });
}

// Frees what ReleaseModule has not: that method empties owned_, so after a normal release this
// loop finds nothing. Input grids bound in BindInputGrids are not in owned_ and are left alone.
// The bounds passed to FreeMatrix must stay those NewGrid gives to matrix.
gwflowclass::~gwflowclass() {
  FreeLayerTracers(false);
  for (grid& g : owned_)
    if (g) FreeMatrix(g, 1, nrows_, 1, ncols_);
  owned_.clear();
}

// ---------------------------------------------------------------------------
// Construction

void gwflowclass::ReadSettings() {
  // The values are taken from the file one after the other, so the order of these calls is the
  // order of the lines in the section. Moving or adding a call shifts the meaning of the lines
  // after it.
  std::FILE* f = control_file_;
  ReadLineValues(f, "method in ", {&method_});
  ReadLineValues(f, "maxiter in ", {&maxiter_});
  CheckValueBound(maxiter_, "maxiter", {.low = 1, .high = 1e6},
                  "relaxation sweeps per layer and sub-step");
  ReadLineValues(f, "maxerror_allowed in ", {&maxerror_});
  // Heads of a few thousand metres are held to about 1e-12 m: a smaller
  // change is round-off, and a smaller bound may never be met.
  CheckValueBound(maxerror_, "maxerror_allowed", {.low = kSmallestHeadChange},
                  "m; a smaller change of a head is its round-off");
  ReadLineValues(f, "alpha in ", {&alpha_});
  CheckValueBound(alpha_, "alpha", {.low = 0, .high = 1},
                  "time weight of the current heads, 1 fully implicit");
  ReadLineValues(f, "sor-parameter in ", {&sor_parameter_});
  // Successive over-relaxation converges only for factors below 2.
  CheckValueBound(sor_parameter_, "sor-parameter", {.high = 2, .high_excluded = true},
                  "0 or below selects the adaptive factor");
  // This is why the check above sets no lower limit: 0 or a negative entry is a valid choice.
  // SolveLayers then passes 0.0 to the solver instead of the entered number.
  adaptive_sor_ = sor_parameter_ <= 0;
  ReadLineValues(f, "grid read parameter in ", {&readgrid_});
  ReadLineValues(f, "number of layers in ", {&layer_count_});
  // Every layer reads eight lines and makes eleven grids: a count below 1
  // has nothing to solve, and one the grid store cannot hold is a typo.
  if (layer_count_ < 1 || layer_count_ > 90)
    RefuseValue(std::to_string(layer_count_), "number of layers in ",
                "must lie between 1 and 90 (eleven grids a layer)");
  FailOnBadValues();
  ReadLineValues(f, "control_row/column for control point fluxes in ",
                 {&control_row_, &control_col_});
  ReadLineValues(f, "name of the control point file  ", {&control_file_name_});
  // Row 0 is accepted and means no control point, since CreateControlPoint returns for it without
  // opening a file.
  if (control_row_ < 0 || control_row_ > nrows_) {
    if (diag_)
      *diag_ << "FATAL: in modul " << module_name_ << ":\n"
             << "row index (" << control_row_ << ") for output-cell must be between " << 1
             << " and " << nrows_ << " (Input as row col) or 0 0 " << kEndEntry;
    throw kErrControlRow;
  }
  // Column 0 is valid only together with row 0. "0 0" passes and switches the output off, whereas
  // "5 0" is refused, because RecordControlPoint would otherwise index column 0 of the head grids.
  if (control_col_ < 0 || control_col_ > ncols_ || (control_row_ > 0 && control_col_ < 1)) {
    if (diag_)
      *diag_ << "FATAL: in modul " << module_name_ << ":\n"
             << "column index (" << control_col_ << ") for output-cell must be between " << 1
             << " and " << ncols_ << " (Input as row col) " << kEndEntry;
    throw kErrControlColumn;
  }
  PrefixDirectory(output_directory_, control_file_name_);
}

// The flag line is optional, so one character is read ahead to decide whether it is there. Without
// it the line belongs to the first layer and must be left for ReadLayerLines.
void gwflowclass::ReadPondFlag() {
  std::FILE* f = control_file_;
  const long line_start = std::ftell(f);
  const int first = std::fgetc(f);
  if (first == '1' || first == '0') {
    // A line that begins with 0 or 1 is the flag line: the flag is that one
    // word ("10" or "1heads.asc" is no flag), then free text.
    std::fseek(f, line_start, SEEK_SET);
    ReadLineValues(f, "Use-Pond-Flag in ", {&use_pond_flag_});
    if (use_pond_flag_ != 0 && use_pond_flag_ != 1)
      RefuseValue(std::to_string(use_pond_flag_), "Use-Pond-Flag in ", "must be 0 or 1");
  } else {
    // Puts the character back by returning to the start of the line. Otherwise the first head file
    // name would lose its first letter. The seek also clears an end-of-file mark that fgetc may
    // have set.
    std::fseek(f, line_start, SEEK_SET);
    use_pond_flag_ = 0;
    if (diag_)
      *diag_ << "INFO: in modul " << module_name_
             << ": no POND-Grid will be used because Use-Pond-Flag is not present" << kEndEntry;
    return;
  }
  if (use_pond_flag_ == 0) {
    if (diag_)
      *diag_ << "INFO: in modul " << module_name_ << ": Use-Pond-Flag is " << 0
             << "; --> no PONDs will be used in GW-Model" << kEndEntry;
    return;
  }
  // The flag and the grid are kept apart: with flag 1 and no ponding grid, use_pond_flag_ stays 1
  // while pond_active_ is false. StartHead goes by pond_active_, so it does not read a null grid;
  // InitLakeModel tests the flag first and then looks for the grid itself.
  ponding_ = OptionalGrid(kGridPondingStorage);
  pond_active_ = ponding_ != nullptr;
  if (diag_)
    *diag_ << "INFO: in modul " << module_name_ << ": Use-Pond-Flag is " << 1
           << (pond_active_ ? "\n POND-Grid was found --> PONDs will be used in GW-Model"
                            : "\n POND-Grid was not found --> no PONDs will be used in GW-Model")
           << kEndEntry;
}

void gwflowclass::ReadLayerLines() {
  // One element more than there are layers, because layers count from 1 and element 0 stays empty.
  // The same holds for layers_ and layer_first_position_.
  const std::size_t n = static_cast<std::size_t>(layer_count_) + 1;
  for (auto* v : {&head_files_, &start_files_, &flow_x_files_, &flow_y_files_, &balance_files_})
    v->assign(n, std::string());
  for (auto* v : {&head_codes_, &flow_x_codes_, &flow_y_codes_, &balance_codes_}) v->assign(n, 0);
  std::FILE* f = control_file_;
  for (std::size_t k = 1; k < n; ++k) {
    ReadLineValues(f, "name of grid with hydraulic heads in ", {&head_files_[k]});
    ReadLineValues(f, "Writegrid (hydraulic heads) in ", {&head_codes_[k]});
    ReadLineValues(f, "name of grid with x-transmissivities in ", {&flow_x_files_[k]});
    ReadLineValues(f, "Writegrid x-transmissivities in ", {&flow_x_codes_[k]});
    ReadLineValues(f, "name of grid with y-transmissivities in ", {&flow_y_files_[k]});
    ReadLineValues(f, "Writegrid y-transmissivities in ", {&flow_y_codes_[k]});
    ReadLineValues(f, "name of grid with balances in ", {&balance_files_[k]});
    ReadLineValues(f, "Writegrid balances in ", {&balance_codes_[k]});
    // The start head file has no line of its own. Its name follows from the head file, and
    // CreateLayerGrids uses the head's write code for both.
    start_files_[k] = StartHeadFileName(head_files_[k]);
  }
  // A layer's lines missing or repeated would shift unseen into the next
  // section otherwise.
  ExpectSectionEnd(f, "Writegrid balances in ");
}

// An index of 0 or below counts as not found and yields null, as does an index without a record.
// OptionalGrid builds on this, so its callers test the pointer rather than the index.
grid gwflowclass::GridAt(int index) const {
  const grid_record* record = index > 0 ? Record(index) : nullptr;
  return record ? record->data : nullptr;
}

grid gwflowclass::OptionalGrid(const std::string& identifier) {
  return GridAt(FindGrid(identifier, false));
}

void gwflowclass::BindInputGrids() {
  // The pointers taken here are borrowed from the grid records and must not be added to owned_, or
  // they would be freed here although other modules use them.
  elevation_ = GridAt(RequireGrid("[elevation_model]"));
  recharge_ = GridAt(RequireGrid("groundwater_recharge"));
  distance_ = GridAt(RequireGrid(kGridGroundwaterDistance));
  soil_types_ = GridAt(RequireGrid(kGridSoilTypes));
  baseflow_ = GridAt(RequireGrid(kGridBaseflow));

  mesh_.nrows = nrows_;
  mesh_.ncols = ncols_;
  mesh_.first_row = first_row_;
  mesh_.last_row = last_row_;
  mesh_.ranges = column_ranges_;
  mesh_.zone = GridAt(1);
  mesh_.nodata = nodata_value_;
  mesh_.cellsize = cellsize_;
  mesh_.zone_barrier = header_.flow_control == 3;
  // The cell sizes dx and dy are bound only when the relative cell area grid exists, and then both
  // are required together. The uniform cellsize is set in either case.
  if (FindGrid(kGridRelCellArea, false) > 0) {
    mesh_.dx = GridAt(RequireGrid(kGridCellSizeX));
    mesh_.dy = GridAt(RequireGrid(kGridCellSizeY));
  }
  mesh_.glacier = OptionalGrid(kGridGlacierizedCells);
  if (!mesh_.glacier) mesh_.glacier = OptionalGrid("ice_firn");

  layers_.assign(static_cast<std::size_t>(layer_count_) + 1, gw_layer{});
  for (int k = 1; k <= layer_count_; ++k) {
    gw_layer& l = layers_[static_cast<std::size_t>(k)];
    l.thickness = GridAt(RequireGrid(Layered("aquifer_thickness_", k)));
    l.kx = GridAt(RequireGrid(Layered("gw_k_x_", k)));
    l.ky = GridAt(RequireGrid(Layered("gw_k_y_", k)));
    l.storage = GridAt(RequireGrid(Layered("gw_storage_coeff_", k)));
    l.fix_h = GridAt(RequireGrid(Layered("gw_boundary_fix_h_", k)));
    l.fix_q = GridAt(RequireGrid(Layered("gw_boundary_fix_q_", k)));
    // The kolmation grid describes the contact between layer k and the one below it, so the lowest
    // layer has none and its pointer stays null. CheckLayerGrids and ComputeLeakage leave out the
    // last layer in the same way.
    if (k < layer_count_) l.kolmation = GridAt(RequireGrid(Layered("gw_kolmation_", k)));
  }

  // Two sources of a thaw depth, tried in this order. The first counts only if all three of its
  // grids exist; otherwise "ThawDepthTMod" is used, which also requires the grid of frozen soil.
  // With neither, no thaw grid is bound here.
  if (FindGrid("PermafrostThawDepth", false) > 0 && FindGrid("SnowFreeDaysGrid", false) > 0 &&
      FindGrid("ThawCoeffPermaFrost", false) > 0) {
    frost_.thaw = OptionalGrid("PermafrostThawDepth");
  } else if (FindGrid("ThawDepthTMod", false) > 0) {
    frost_.thaw = OptionalGrid("ThawDepthTMod");
    frost_.frozen = GridAt(RequireGrid("frozenSoilInGroundwater"));
  }
  // The silting-up storage is taken up only when the direct runoff grid of that model is absent.
  // StartHead uses it as the second choice, after an active ponding grid.
  if (FindGrid(kGridSurfStorSiltingUp, false) > 0 && FindGrid("DirectRunoffSiltingUp", false) == 0)
    surface_storage_ = OptionalGrid(kGridSurfStorSiltingUp);
}

// Writes into the registered thickness grid itself, not into a copy, so whoever reads that grid
// afterwards sees the soil depth as well.
void gwflowclass::SetTopLayerThickness() {
  // Layer 1 is the soil column: its thickness is the profile depth of the
  // cell's soil type, whatever the grid holds.
  grid b = layers_[1].thickness;
  // Entry 0 of the soil table carries the number of types in its code field, and the types
  // themselves start at 1. Without a table the count is 0, so a cell that has a soil type ends in
  // the error below.
  const int types = soil_table_ ? soil_table_[0].code : 0;
  for (int r = first_row_; r <= last_row_; ++r)
    for (int c = mesh_.RowFirst(r); c <= mesh_.RowLast(r); ++c) {
      if (!IsComputed(r, c)) continue;
      const double type = soil_types_[r][c];
      // Written as negated comparisons so that NaN is treated as missing too, since any comparison
      // with NaN is false. A cell that lacks either the thickness or the soil type becomes nodata.
      if (!(b[r][c] > nodata_value_) || !(type > nodata_value_)) {
        b[r][c] = nodata_value_;
        continue;
      }
      // The cast drops the fraction: 3.7 selects type 3, and 0.5 becomes 0, which the range check
      // refuses.
      const int t = static_cast<int>(type);
      if (t < 1 || t > types) {
        if (diag_)
          *diag_ << "FATAL: in modul " << module_name_ << ": the grid \"" << kGridSoilTypes
                 << "\" holds " << type << " at row " << r << ", column " << c
                 << ", which is no soil type of the soil table (1.." << types << ")"
                 << kEndEntry;
        throw kErrCodeNotInTable;
      }
      b[r][c] = soil_table_[t].total_depth;
    }
}

void gwflowclass::CheckLayerGrids() const {
  // A cell of a layer grid is the nodata value or a value an aquifer can
  // have. A fixed head lies within 1e5 m of sea level, a boundary inflow
  // within 1 m/s (a metre of water over the cell every second); conductivities
  // lie within 0..1 m/s (coarse gravel conducts about 1e-2), a storage
  // coefficient within 0..1, a thickness within 0..1e4 m and a leakance within
  // 0..1 1/s. Beyond them (a default of 1e30, a grid of another unit, a sign
  // typed wrong) every head and balance of the layer would be a number no
  // basin reaches, or the relaxation would not converge.
  struct layer_grid_bound {
    grid values;
    const char* name;
    double low, high;
    const char* unit;
  };
  for (int k = 1; k <= layer_count_; ++k) {
    const gw_layer& l = layers_[static_cast<std::size_t>(k)];
    const layer_grid_bound bounds[] = {
        {l.fix_h, "gw_boundary_fix_h_", -1e5, 1e5, " m"},
        {l.fix_q, "gw_boundary_fix_q_", -1, 1, " m/s"},
        {l.kx, "gw_k_x_", 0, 1, " m/s"},
        {l.ky, "gw_k_y_", 0, 1, " m/s"},
        {l.storage, "gw_storage_coeff_", 0, 1, ""},
        // Layer 1's thickness is the soil profile's (SetTopLayerThickness).
        {k > 1 ? l.thickness : nullptr, "aquifer_thickness_", 0, 1e4, " m"},
        {k < layer_count_ ? l.kolmation : nullptr, "gw_kolmation_", 0, 1, " 1/s"}};
    for (const layer_grid_bound& b : bounds) {
      // A null pointer in the table marks a grid that does not apply to this layer, such as the
      // thickness of layer 1 or the kolmation of the lowest layer.
      if (!b.values) continue;
      for (int r = first_row_; r <= last_row_; ++r)
        for (int c = mesh_.RowFirst(r); c <= mesh_.RowLast(r); ++c) {
          const double v = b.values[r][c];
          // Asks whether the value is acceptable rather than whether it is out of range, so NaN,
          // which fails both comparisons, is refused. A conductivity of 3 exceeds the limit 1 and
          // stops the set-up at the first such cell.
          if (!IsComputed(r, c) || v == nodata_value_ || (v >= b.low && v <= b.high)) continue;
          if (diag_)
            *diag_ << "FATAL: in modul " << module_name_ << ": the grid \"" << Layered(b.name, k)
                   << "\" holds " << v << " at row " << r << ", column " << c
                   << ", where it must be the nodata value " << nodata_value_ << " or lie within "
                   << b.low << ".." << b.high << b.unit << kEndEntry;
          throw kErrGridFormat;
        }
    }
  }
}

void gwflowclass::CheckStoredHeads(grid heads, const std::string& file) const {
  // A stored head lies where a fixed head may (within 1e5 m of sea level):
  // beyond it the file was edited or holds another quantity, and every
  // flow of the layer would follow from it.
  constexpr double kStoredHeadBound = 1e5;  // m
  for (int r = first_row_; r <= last_row_; ++r)
    for (int c = mesh_.RowFirst(r); c <= mesh_.RowLast(r); ++c) {
      const double v = heads[r][c];
      // NaN fails this comparison and is refused like a head that is too large. Nodata has no
      // exception of its own here: a nodata value of -9999 passes because its magnitude is below
      // 1e5.
      if (!IsComputed(r, c) || std::fabs(v) <= kStoredHeadBound) continue;
      if (diag_)
        *diag_ << "FATAL: the stored state " << file << " read by " << module_name_ << " holds "
               << RoundTripText(v) << " at row " << r << ", column " << c
               << ", where it must be a head within -1e5..1e5 m" << kEndEntry;
      throw kErrGridFormat;
    }
}

// The grid enters owned_ at once, so the destructor or ReleaseModule frees it even if a later step
// of the set-up throws. The fill value remains visible wherever CreateLayerGrids writes no cell,
// which is how cells outside the basin keep nodata.
grid gwflowclass::NewGrid(double outside) {
  grid g = matrix(1, nrows_, 1, ncols_, 0);
  owned_.push_back(g);
  for (int r = 1; r <= nrows_; ++r)
    for (int c = 0; c <= ncols_; ++c) g[r][c] = outside;
  return g;
}

int gwflowclass::Register(grid data, const std::string& file_name, const std::string& identifier,
                          int writecode) {
  const int index = TakeFreeGridIndex();
  RegisterGrid(index, file_name, data, nullptr, 0, identifier, writecode, 1, nrows_);
  // The position in registered_ is meaningful: EndTimeStep finds a layer's grids by their offset
  // from the layer's first entry. A new Register call in CreateLayerGrids therefore belongs after
  // the existing ones, or the offsets there must change too.
  registered_.push_back(index);
  return index;
}

// The groundwater distance is negative below the surface, so it is added: elevation 500 m and
// distance -2.5 m give a head of 497.5 m. Both the set-up and each sub-step's reset of layer 1 use
// this.
double gwflowclass::StartHead(int r, int c) const {
  const double d = distance_[r][c];
  double h = elevation_[r][c] + d;
  // Standing water raises the head only where the table is within 1 mm of the surface. The stores
  // are in mm, so 30 mm of ponding at distance 0 turns 500 m into 500.03 m. An active ponding grid
  // excludes the silting-up storage, even in cells where the pond is empty.
  if (std::fabs(d) < 0.001) {
    if (pond_active_)
      h += ponding_[r][c] / 1000.0;
    else if (surface_storage_ && surface_storage_[r][c] > 0)
      h += surface_storage_[r][c] / 1000.0;
  }
  return h;
}

// Layers are built from the top down because each one takes its upper limit from the layer above.
// Each layer registers eleven grids in a fixed order, whichever way its heads were obtained.
void gwflowclass::CreateLayerGrids() {
  const double nodata = nodata_value_;
  layer_first_position_.assign(static_cast<std::size_t>(layer_count_) + 1, 0);
  for (int k = 1; k <= layer_count_; ++k) {
    gw_layer& l = layers_[static_cast<std::size_t>(k)];
    const auto ks = static_cast<std::size_t>(k);
    // Taken before the layer's first Register call, so it is the index of the head grid. The other
    // offsets follow from the call order: 1 start heads, 2 and 3 the two work grids, 4 and 5
    // transmissivities, 6 and 7 flows, 8 balance, 9 leakage, 10 upper limit.
    layer_first_position_[ks] = registered_.size();
    if (readgrid_ == 1) {
      grid head = nullptr;
      ReadGrid(head_files_[ks], head, kFillNeighbours, true, true, 0.0, true);
      owned_.push_back(head);
      l.head = head;
      Register(head, head_files_[ks], Layered("gw_head_", k), head_codes_[ks]);
      grid start = nullptr;
      ReadGrid(start_files_[ks], start, kFillNeighbours, true, true, 0.0, true);
      owned_.push_back(start);
      l.start = start;
      Register(start, start_files_[ks], Layered("gw_head_old_", k), head_codes_[ks]);
      CheckStoredHeads(head, head_files_[ks]);
      CheckStoredHeads(start, start_files_[ks]);
    } else {
      l.head = NewGrid(nodata);
      l.start = NewGrid(nodata);
      for (int r = first_row_; r <= last_row_; ++r)
        for (int c = mesh_.RowFirst(r); c <= mesh_.RowLast(r); ++c)
          if (IsComputed(r, c)) l.head[r][c] = l.start[r][c] = StartHead(r, c);
      Register(l.head, head_files_[ks], Layered("gw_head_", k), head_codes_[ks]);
      Register(l.start, start_files_[ks], Layered("gw_head_old_", k), head_codes_[ks]);
    }
    // Both heads are read back with readgrid 1.
    for (std::size_t i = layer_first_position_[ks]; i < registered_.size(); ++i)
      MarkRestartState(registered_[i]);
    const std::string old_old = Layered("gw_head_old_old_", k);
    l.prev_start = NewGrid(nodata);
    Register(l.prev_start, old_old, old_old, 0);
    l.iterate = NewGrid(nodata);
    Register(l.iterate, old_old, old_old, 0);
    l.tx = NewGrid(nodata);
    Register(l.tx, Layered("gw_transmissivity_x_", k), Layered("gw_transmissivity_x_", k), 0);
    l.ty = NewGrid(nodata);
    Register(l.ty, Layered("gw_transmissivity_y_", k), Layered("gw_transmissivity_y_", k), 0);
    l.qx = NewGrid(nodata);
    Register(l.qx, flow_x_files_[ks], Layered("gw_flow_x_", k), flow_x_codes_[ks]);
    l.qy = NewGrid(nodata);
    Register(l.qy, flow_y_files_[ks], Layered("gw_flow_y_", k), flow_y_codes_[ks]);
    l.balance = NewGrid(nodata);
    Register(l.balance, balance_files_[ks], Layered("gw_balance", k), balance_codes_[ks]);
    l.leakage = NewGrid(nodata);
    Register(l.leakage, Layered("gw_leakage_", k), Layered("gw_leakage_", k), 0);
    l.top = NewGrid(nodata);
    Register(l.top, Layered("aquifer_upper_limit", k), Layered("aquifer_upper_limit", k), 0);
    const gw_layer* above = k > 1 ? &layers_[ks - 1] : nullptr;
    for (int r = first_row_; r <= last_row_; ++r)
      for (int c = mesh_.RowFirst(r); c <= mesh_.RowLast(r); ++c) {
        if (!IsComputed(r, c)) continue;
        // Copies the head so that the first sub-step starts with consistent older heads, whether
        // the heads were read from files or derived from the water table.
        l.prev_start[r][c] = l.iterate[r][c] = l.head[r][c];
        // The distance is negative below the surface and so reduces the thickness: 20 m with the
        // table at -2.5 m leaves 17.5 m, and with a conductivity of 1e-4 m/s the transmissivity is
        // 1.75e-3 m²/s. RunStep computes transmissivities again before each solve.
        const double saturated = l.thickness[r][c] + distance_[r][c];
        l.tx[r][c] = saturated * l.kx[r][c];
        l.ty[r][c] = saturated * l.ky[r][c];
        l.qx[r][c] = l.qy[r][c] = l.balance[r][c] = l.leakage[r][c] = 0;
        // The top of a layer is the bottom of the one above: with the surface at 500 m and a first
        // layer of 20 m, layer 2 starts at 480 m.
        l.top[r][c] = above ? above->top[r][c] - above->thickness[r][c] : elevation_[r][c];
      }
  }
  // One workspace serves all layers, which is possible because SolveLayers handles them one after
  // the other.
  work_ = std::make_unique<sor_workspace>(nrows_);
}

void gwflowclass::CreateControlPoint() {
  if (control_row_ <= 0) return;
  // A record holds six doubles per layer plus 40 bytes. With three layers that is 184 bytes, so
  // 2097152 / 184 gives room for 11397 records.
  point_capacity_ = static_cast<int>(std::max(1L, kPointBufferBytes / (48L * layer_count_ + 40)));
  point_records_.Shape(6 * static_cast<std::size_t>(layer_count_), point_capacity_);
  ClaimOutputFile(control_file_name_, "the control point file of [groundwater_flow]");
  // Mode "w" discards a file left by an earlier run and writes the header once; WritePointBuffer
  // later opens the same file for appending.
  std::FILE* f = std::fopen(control_file_name_.c_str(), "w");
  if (!f) {
    if (diag_)
      *diag_ << "FATAL: error opening file for gw-fluxes (single point) \n-> check disk space or "
                "user rights\n"
             << kEndEntry;
    throw kErrPointFileCreate;
  }
  std::fprintf(f, "YY\tMM\tDD\tHH\tcontrol_point_fluxes[%d][%d]", control_row_, control_col_);
  for (int k = 1; k <= layer_count_; ++k)
    std::fprintf(f, "[lr: %d, 1]\t[lr: %d, 2]\t[lr: %d, 3]\t[lr: %d, 4]\t[lr: %d, up]\t[lr: %d, down]\t",
                 k, k, k, k, k, k);
  std::fprintf(f, "\n");
  // The header may still sit in the stream's buffer, so a full disk can show up only at the close.
  // Its result is therefore checked as well as that of the open.
  if (std::fclose(f) != 0) {
    if (diag_)
      *diag_ << "FATAL: error opening file for gw-fluxes (single point) \n-> check disk space or "
                "user rights\n"
             << kEndEntry;
    throw kErrPointFileCreate;
  }
}

void gwflowclass::InitLakeModel(const char* section) {
  if (header_.flow_control == 0) return;
  lake_codes_ = OptionalGrid("lake_codes");
  if (!lake_codes_) {
    if (diag_)
      *diag_ << "INFO: no LAKE-grid was found in " << module_name_ << "\n"
             << "Lake modelling is switched off for " << module_name_ << ".\n" << kEndEntry;
    return;
  }
  // Reopens the control file by its path to reach a different section. From here until
  // CloseControlFile, each way out has to close the handle.
  control_file_ = std::fopen(control_path_.c_str(), "r");
  if (!control_file_) {
    if (diag_) *diag_ << "FATAL: error opening " << control_path_ << kEndEntry;
    throw kErrFileNotOpened;
  }
  // Closes the file and clears the member before throwing, so no stale handle is left behind. Use
  // it only while the file is open: the errors after CloseControlFile throw directly.
  auto fail = [&](int code) {
    std::fclose(control_file_);
    control_file_ = nullptr;
    throw code;
  };
  try {
    FindSection(section, true);
    ReadValue(control_file_, "%d", &lake_flag_, "flow control parameter for ", line_a_);
  } catch (int code) {
    fail(code);
  }
  if (lake_flag_ == 0) {
    CloseControlFile();
    return;
  }
  // Lakes work on ponded water, so a lake section that is switched on while the pond flag is 0 or
  // absent is an error, not a reason to go on without lakes.
  if (use_pond_flag_ == 0) {
    if (diag_)
      *diag_ << "FATAL: \n=======================================\n"
             << "!!!! ERROR !!!! \n\n"
             << "Error in initialization method for " << section << ".\n"
             << "pond_use must be set in " << module_name_ << "\n"
             << "for using the " << section << "\n\n=======================================\n"
             << kEndEntry;
    fail(kErrLakeSection);
  }
  try {
    ReadValue(control_file_, "%d", &lake_method_, "initialization method for ", line_a_);
  } catch (int code) {
    fail(code);
  }
  CloseControlFile();
  ponding_ = OptionalGrid(kGridPondingStorage);
  if (!ponding_) {
    if (diag_)
      *diag_ << "FATAL: \n=======================================\n"
             << "!!!! ERROR !!!! \n\n"
             << "\nLAKE-grid was found, but no POND-Grid. For using lakes,"
             << "\nboth grids must be present."
             << "\n\n=======================================\n"
             << kEndEntry;
    throw kErrFileNotOpened;
  }
  if (lake_method_ != 1 && lake_method_ != 2) {
    if (diag_)
      *diag_ << "FATAL: \n=======================================\n"
             << "!!!! ERROR !!!! \n\n "
             << "Error in initialization method for " << section << ".\n"
             << "Lake initialization method (" << lake_method_ << ") not valid.\n"
             << "Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\n"
             << "In either case, theta_soil will be set to saturation,\n"
             << "if the cell is marked as lake and POND is > 0. Also, the groudwater level\n"
             << "will be set to 0."
             << "\n\n=======================================\n"
             << kEndEntry;
    throw kErrLakeSection;
  }
}

// Keeps the pointer and copies nothing, so the caller's table has to outlive its use here. The
// call is ignored while the module is switched off.
void gwflowclass::SetRiverflowTable(riverflow_table* table) {
  if (header_.flow_control != 0) riverflow_ = table;
}

void gwflowclass::SetQg(double** qg) {
  if (header_.flow_control != 0) qg_ = qg;
}

// ---------------------------------------------------------------------------
// Sub-step

void gwflowclass::BeginTimeStep(long hour, long day, long month, long year) {
  if (header_.flow_control == 0) return;
  // The qualified name is needed because RunStep of this class has the same parameters and
  // performs a sub-step; an unqualified call would run the solver here.
  teilmodellklasse::RunStep(hour, day, month, year);
}

void gwflowclass::RunStep(long hour, long /*day*/, long /*month*/, long /*year*/) {
  if (header_.flow_control == 0) return;
  // The factor 60 turns minutes into seconds: a time step of 60 minutes with 4 sub-steps gives 900
  // s. SolveLayers computes the same length for its settings, so both expressions must change
  // together.
  const double dt = 60.0 * header_.time_step / sub_steps_;
  for (layer_tracer& t : tracers_)
    for (auto& s : t.statistics)
      if (s) s->BeginStep();
  // The order from here on carries the physics. Leakage uses the old heads, then the heads are
  // reset, and transmissivities follow from the reset heads. After the solve come flows, baseflow
  // and balance, which need the new heads. The control point is recorded last, once per sub-step.
  ComputeLeakage();
  for (int k = 1; k <= layer_count_; ++k) InitSubStepHeads(k);
  for (int k = 1; k <= layer_count_; ++k)
    ComputeLayerTransmissivities(mesh_, layers_[static_cast<std::size_t>(k)], k, frost_);
  SolveLayers(hour);
  for (int k = 1; k <= layer_count_; ++k) ComputeLayerFluxes(mesh_, layers_[static_cast<std::size_t>(k)]);
  ComputeBaseflow(dt);
  for (int k = 1; k <= layer_count_; ++k) ComputeBalanceAndTracers(k, dt);
  RecordControlPoint();
}

void gwflowclass::ComputeLeakage() {
  // From the heads the previous sub-step left, before layer 1 is reset.
  for (int k = 1; k < layer_count_; ++k)
    ComputeLayerLeakage(mesh_, layers_[static_cast<std::size_t>(k)],
                        layers_[static_cast<std::size_t>(k) + 1]);
}

void gwflowclass::InitSubStepHeads(int k) {
  const gw_layer& l = layers_[static_cast<std::size_t>(k)];
  // The body writes only cells of its own row, so the rows do not depend on each other's order.
  // Keep it that way when adding to it.
  ForEachRow(first_row_, last_row_, ncols_, [&](int r) {
    for (int c = mesh_.RowFirst(r); c <= mesh_.RowLast(r); ++c) {
      if (!IsComputed(r, c) || mesh_.Glacier(r, c) >= 1) continue;
      // Must come before the assignment below, which overwrites start: the head at the beginning
      // of the previous sub-step moves to prev_start first. Glacier cells are skipped above and
      // keep all four heads.
      l.prev_start[r][c] = l.start[r][c];
      // The soil model's water table overrides what the last sub-step
      // computed for the top layer.
      const double h = k == 1 ? StartHead(r, c) : l.head[r][c];
      l.head[r][c] = l.iterate[r][c] = l.start[r][c] = h;
    }
  });
  DecayTracers(k);
}

void gwflowclass::SolveLayers(long hour) {
  // The interval is tested before the remainder is taken, so an interval of 0 turns the progress
  // lines off instead of dividing by zero. With an interval of 24 and an hour sum of 48 a line is
  // written, at 49 none.
  const bool log = diag_ && progress_interval_ >= 1 &&
                   (hour + static_cast<long>(min_to_int_end_hours_)) % progress_interval_ == 0;
  const sor_settings settings{alpha_, adaptive_sor_ ? 0.0 : sor_parameter_,
                              60.0 * header_.time_step / sub_steps_};
  for (int k = 1; k <= layer_count_; ++k) {
    const gw_layer& l = layers_[static_cast<std::size_t>(k)];
    // The leakage between two layers is stored with the upper one, so layer k reads it from k - 1.
    // The top layer has nothing above it and passes null.
    grid above = k > 1 ? layers_[static_cast<std::size_t>(k) - 1].leakage : nullptr;
    const sor_solution s =
        SolveLayer(mesh_, l, layers_[1].storage, above, settings, maxerror_, maxiter_, *work_);
    // These members are overwritten for each layer, so after the loop they describe the lowest
    // one. The figures for the whole run are gathered in solves_.
    sor_steps_ = s.sweeps;
    last_error_ = s.last.max_change;
    ++solves_.all;
    // A solve that stops at the sweep limit does not end the run. It is counted with the largest
    // change left, and WarnUnsettledSolves reports the total at release.
    if (last_error_ > maxerror_) {
      ++solves_.unsettled;
      solves_.largest_left = std::max(solves_.largest_left, last_error_);
    }
    relax_sum_ = s.last.relax_sum;
    relax_count_ = s.last.relax_count;
    const oscillation_count osc = CountOscillations(mesh_, l, maxerror_);
    if (!log) continue;
    // With no cell relaxed in the last sweep the factor shown is 1.
    const double omega = adaptive_sor_ ? (relax_count_ > 0 ? relax_sum_ / relax_count_ : 1.0)
                                       : sor_parameter_;
    *diag_ << "GWlevel " << k << ", MPI-rank " << process_number_ << ", Steps " << sor_steps_
           << " err " << last_error_ << ", SOR " << omega << ", osc. at " << osc.count
           << " points (av: " << (osc.count > 0 ? osc.sum / static_cast<double>(osc.count) : 0.0)
           << ", max " << osc.max << ")" << kEndEntry;
  }
}

void gwflowclass::ComputeBaseflow(double dt) {
  const gw_layer& top = layers_[1];
  for (int r = first_row_; r <= last_row_; ++r)
    for (int c = mesh_.RowFirst(r); c <= mesh_.RowLast(r); ++c) {
      if (!IsComputed(r, c)) continue;
      // Relies on start still holding the head from the beginning of the sub-step while head holds
      // the solved one. Glacier cells get 0, so no rate from an earlier sub-step remains there.
      baseflow_[r][c] = mesh_.Glacier(r, c) < 1
                            ? BaseflowRate(top.start[r][c], top.head[r][c], top.storage[r][c], dt)
                            : 0.0;
    }
}

void gwflowclass::ComputeBalanceAndTracers(int k, double dt) {
  const gw_layer& l = layers_[static_cast<std::size_t>(k)];
  grid above = k > 1 ? layers_[static_cast<std::size_t>(k) - 1].leakage : nullptr;
  // The callback hands each cell's exchange to MixTracers while the balance is being computed,
  // which spares a second pass over the flows. CopyBackTracers follows once the whole layer has
  // been handled.
  ComputeLayerBalance(mesh_, l, layers_[1].storage, above, k < layer_count_, dt,
                      [&](int r, int c, const cell_exchange& e) { MixTracers(k, r, c, e); });
  CopyBackTracers(k);
  for (int r = first_row_; r <= last_row_; ++r)
    for (int c = mesh_.RowFirst(r); c <= mesh_.RowLast(r); ++c)
      if (mesh_.zone[r][c] == nodata_value_) l.head[r][c] = nodata_value_;
}

// ---------------------------------------------------------------------------
// Control point and outputs

void gwflowclass::RecordControlPoint() {
  if (point_capacity_ <= 0) return;
  const int r = control_row_;
  const int c = control_col_;
  const model_date& d = CurrentDate();
  // Append hands out the space for one record, six values per layer; the loop moves the pointer on
  // by six. The values are the cell itself, then its neighbours in the row above, the column to
  // the right, the row below and the column to the left, then the layer beneath.
  double* v = point_records_.Append(d.year, d.month, d.day, d.hour);
  for (int k = 1; k <= layer_count_; ++k, v += 6) {
    grid h = layers_[static_cast<std::size_t>(k)].head;
    v[0] = h[r][c];
    // Edge cells have fewer neighbours, and reading past the grid must be avoided: a control cell
    // in row 1 records -8888 here.
    v[1] = r > 1 ? h[r - 1][c] : kNoNeighbour;
    v[2] = c < ncols_ ? h[r][c + 1] : kNoNeighbour;
    v[3] = r < nrows_ ? h[r + 1][c] : kNoNeighbour;
    v[4] = c > 1 ? h[r][c - 1] : kNoNeighbour;
    v[5] = k < layer_count_ ? layers_[static_cast<std::size_t>(k) + 1].head[r][c] : kNoNeighbour;
  }
  // Emptying the buffer as soon as it is full guarantees room for the next Append.
  if (point_records_.Full()) WritePointBuffer();
}

void gwflowclass::WritePointBuffer() {
  const long count = point_records_.Count();
  if (count == 0) return;
  // The records leave the buffer whether the write succeeds or not: a failed
  // write never appends them twice.
  struct empty_after_write {
    line_buffer& records;
    ~empty_after_write() { records.Clear(); }
  } empty{point_records_};
  const bool routine = RoutineWrite();
  WriteOutputFile(control_file_name_, [&] {
    sigint_guard guard(sigint_after::kCtrlCHandler);
    if (diag_ && !routine) *diag_ << "write " << control_file_name_;
    std::FILE* f = std::fopen(control_file_name_.c_str(), "a+");
    if (!f) {
      if (diag_) *diag_ << "FATAL: error opening file " << control_file_name_ << kEndEntry;
      throw kErrPointFileWrite;
    }
    for (long i = 0; i < count; ++i) {
      const long* d = point_records_.Date(i);
      std::fprintf(f, "%ld\t%ld\t%ld\t%ld", d[0], d[1], d[2], d[3]);
      const double* v = point_records_.Values(i);
      for (int k = 1; k <= layer_count_; ++k, v += 6)
        std::fprintf(f, "\t%g\t%g\t%g\t%g\t%g\t%g", v[0], v[1], v[2], v[3], v[4], v[5]);
      std::fprintf(f, "\n");
    }
    // The error mark is read before the close because the stream must not be used afterwards. In
    // the next condition fclose stands first, so the file is closed even when a write has already
    // failed.
    const bool failed = std::ferror(f) != 0;
    if (std::fclose(f) != 0 || failed) {
      if (diag_) *diag_ << "FATAL: error writing file " << control_file_name_ << kEndEntry;
      throw kErrWriteFailed;
    }
    if (diag_ && !routine)
      *diag_ << "(" << (48L * layer_count_ + 40) * count << " of " << kPointBufferBytes
             << " buffer-bytes)" << kEndEntry;
  });
}

void gwflowclass::EndTimeStep(long hour, long day, long month, long year) {
  if (header_.flow_control == 0) return;
  SetCurrentDate(model_date{hour, day, month, year});
  WriteGridOutput(FindGrid(kGridBaseflow, false));
  for (int k = 1; k <= layer_count_; ++k) {
    // Heads, start heads, flows x and y, balance (grids 1, 2, 7, 8, 9).
    const std::size_t first = layer_first_position_[static_cast<std::size_t>(k)];
    // The offsets count from 0, whereas the numbers in the comment above count from 1. They match
    // the order of the Register calls in CreateLayerGrids, so offset 6 is the flow in x.
    for (std::size_t offset : {0, 1, 6, 7, 8}) WriteGridOutput(registered_[first + offset]);
    for (layer_tracer& t : tracers_) {
      // A tracer without grid indices has no grids to write, and indexing its empty list by layer
      // would read out of bounds.
      if (t.indices.empty()) continue;
      WriteGridOutput(t.indices[static_cast<std::size_t>(k)]);
      if (t.statistics[static_cast<std::size_t>(k)])
        t.statistics[static_cast<std::size_t>(k)]->EndStep(year, month, day, hour);
    }
  }
}

void gwflowclass::FlushBuffers() {
  if (header_.flow_control == 0) return;
  for (layer_tracer& t : tracers_)
    for (auto& s : t.statistics)
      if (s) s->FlushLines();
  // WritePointBuffer returns at once when no record is waiting, so repeated flushes do not touch
  // the file.
  if (control_row_ > 0) WritePointBuffer();
}

void gwflowclass::WarnUnsettledSolves() const {
  if (solves_.unsettled == 0 || !diag_) return;
  *diag_ << "WARNING: " << module_name_ << ": " << solves_.unsettled << " of " << solves_.all
         << " layer solves of the run stopped at maxiter (" << maxiter_
         << " sweeps) with the heads still changing by more than maxerror_allowed (" << maxerror_
         << " m); the largest change left was " << solves_.largest_left
         << " m; \"maxiter\" and \"maxerror_allowed\" of [groundwater_flow] set both limits"
         << kEndEntry;
}

void gwflowclass::ReleaseModule() {
  // What was buffered is written before its storage is freed. The grid records are released before
  // the matrices behind them, so no record is left pointing at freed memory, and layers_ is
  // cleared because its pointers are then invalid.
  if (header_.flow_control != 0) {
    WarnUnsettledSolves();
    if (point_capacity_ > 0 && initialised_) WritePointBuffer();
    point_records_.Free();
    // With a capacity of 0 RecordControlPoint returns at once, so a late call cannot append to the
    // freed buffer.
    point_capacity_ = 0;
    FreeLayerTracers(true);
    for (int index : registered_) ReleaseGrid(index);
    registered_.clear();
    for (grid& g : owned_)
      if (g) FreeMatrix(g, 1, nrows_, 1, ncols_);
    owned_.clear();
    layers_.clear();
  }
  teilmodellklasse::ReleaseModule();
}

}  // namespace tavro
