// teilmodellklasse: the tracer set-up of a module and its release — per
// tracer the module's decay factor, the concentration table of its zones and
// the concentration store and flux grids in the grid store.
//
// Units: time step in minutes, half_time in days, concentrations as in the
// tracer table.
#include <cmath>
#include <cstdio>
#include <vector>

#include "core/diaglog.h"
#include "core/errcodes.h"
#include "core/gridstore.h"
#include "core/teilmod.h"

namespace tavro {

namespace {

// Tracer file and grid names keep at most this many characters.
constexpr std::size_t kNameBytes = 1201;
// Tracer concentrations are written with six significant digits.
constexpr int kTracerPrecision = 99;

// The path is joined to the id without a separator, so it has to end in one itself. Id and
// extension are cut to three characters and the module name to five: path "out/", id "abc", module
// "snowmodel" and extension "grid" give "out/abcsnowm.gri". A name longer than the buffer is cut
// at its end.
std::string FormatTracerFileName(const tracer_entry& e, const std::string& module_name,
                                 const std::string& extension) {
  std::vector<char> name(kNameBytes);
  std::snprintf(name.data(), name.size(), "%s%.3s%.5s.%.3s", e.path.c_str(), e.id,
                module_name.c_str(), extension.c_str());
  return name.data();
}

}  // namespace

// The step is turned into days and the factor falls to about one half per half-time: 1440 minutes
// with a half-time of 1 day give exp(-1 / 1.4427), about 0.5, and 720 minutes about 0.71.
double TracerDecayFactor(double step_minutes, double half_time_days) {
  if (half_time_days <= 0) return 0.0;  // decays within any step
  return std::exp(-(step_minutes / 60.0 / 24.0) / (1.442695041111 * half_time_days));
}

// A count of 0 or below, or a null table, leaves the count at 0, so the loops over tracers do
// nothing. A code thrown during set-up ends in error, and the records finished until then stay in
// place until ReleaseTracers.
void teilmodellklasse::InitTracers(int& error, int tracer_count, tracer_entry* tracer_table,
                                   statistics_registry* registry, int registry_capacity) {
  error = 0;
  tracer_count_ = tracer_count;
  if (tracer_count <= 0 || !tracer_table) {
    tracer_count_ = 0;
    return;
  }
  tracer_table_ = tracer_table;
  CatchErrorCode(error, [&] {
    // Tracers count from 1, so element 0 stays an empty record. The vector gets its full size
    // before the loop because the set-up holds references to its elements.
    tracers_.resize(static_cast<std::size_t>(tracer_count) + 1);
    for (int i = 1; i <= tracer_count; ++i)
      SetUpTracer(i, tracer_table[i], registry, registry_capacity);
  });
}

std::vector<grid> teilmodellklasse::LinkTracerInputs(
    std::initializer_list<std::string_view> sources) {
  std::vector<grid> inputs(static_cast<std::size_t>(TracerCount()) + 1, nullptr);
  // Sized once and not grown afterwards: ids holds views into these strings, and a reallocation
  // could leave them dangling.
  std::vector<std::string> names(sources.size());
  std::vector<std::string_view> ids(sources.size());
  for (int i = 1; i <= TracerCount(); ++i) {
    const std::string base = "concflux_tracer_" + std::to_string(i) + "_";
    std::size_t k = 0;
    for (std::string_view source : sources) {
      // For tracer 2 and source "soil" this gives "concflux_tracer_2_soil". Each tracer overwrites
      // the names of the one before, so the views are set anew as well.
      names[k] = base + std::string(source);
      ids[k] = names[k];
      ++k;
    }
    inputs[static_cast<std::size_t>(i)] = Record(RequireFirstGrid(ids))->data;
  }
  return inputs;
}

// A module without a grid store is treated like one whose store is full, so callers get either a
// usable index or the exception.
int teilmodellklasse::TakeFreeGridIndex() {
  const int index = store_ ? store_->FirstFreeIndex() : grid_store::kSize;
  if (index >= grid_store::kSize) {
    if (diag_)
      *diag_ << "FATAL: no free grid left. Please contact the maintainers to set the number of "
                "available grids to a larger value "
             << grid_store::kSize << kEndEntry;
    throw kErrGridStoreFull;
  }
  return index;
}

std::string teilmodellklasse::TracerFileName(const tracer_entry& e,
                                             const std::string& extension) const {
  return FormatTracerFileName(e, module_name_, extension);
}

// Unlike InitTracers this catches nothing, so error codes reach the caller. Store and flux stay
// null with index 0, which makes FreeTracers pass over them.
void teilmodellklasse::MakeTracerTables(int tracer_count, tracer_entry* tracer_table,
                                        statistics_registry* registry, int registry_capacity) {
  tracer_count_ = tracer_count > 0 && tracer_table ? tracer_count : 0;
  if (tracer_count_ == 0) return;
  tracer_table_ = tracer_table;
  tracers_.resize(static_cast<std::size_t>(tracer_count_) + 1);
  for (int i = 1; i <= tracer_count_; ++i)
    SetUpTracerTable(i, tracer_table[i], registry, registry_capacity);
}

void teilmodellklasse::SetUpTracer(int i, const tracer_entry& e, statistics_registry* registry,
                                   int capacity) {
  // Has to come first, because it sets store_file, which the reading and both registrations below
  // use.
  SetUpTracerTable(i, e, registry, capacity);
  tracer_record& t = tracers_[static_cast<std::size_t>(i)];
  const std::string store_name = "concstor_tracer_" + std::to_string(i) + "_" + module_name_;
  const int store_index = TakeFreeGridIndex();
  if (readgrid_ == 1) {
    ReadGrid(t.store_file, t.store, kFillNeighbours, true, true, 0.0, true);
  } else {
    // A fresh start puts 0 on cells with a zone and nodata elsewhere; without a zone grid every
    // cell starts at 0.
    t.store = matrix(1, nrows_, 1, ncols_, 0);
    for (int r = 1; r <= nrows_; ++r)
      for (int c = 1; c <= ncols_; ++c)
        t.store[r][c] = zone_grid_ && zone_grid_[r][c] == nodata_value_ ? nodata_value_ : 0.0;
  }
  RegisterGrid(store_index, t.store_file, t.store, nullptr, 0, store_name, e.gridcode, 1, nrows_);
  MarkRestartState(store_index);  // read back with readgrid 1
  // Set only after the registration, so that a failure before it leaves 0 and the release touches
  // no record that this tracer does not own.
  t.store_index = store_index;

  // A free record of its own: the one behind the store grid may be taken.
  const std::string flux_name = "concflux_tracer_" + std::to_string(i) + "_" + module_name_;
  // The record holds the matrix before an index is sought: if no record is free, FreeTracers still
  // finds the matrix and frees it.
  t.flux = matrix(1, nrows_, 1, ncols_, 0);
  const int flux_index = TakeFreeGridIndex();
  RegisterGrid(flux_index, t.store_file, t.flux, nullptr, 0, flux_name, 0, 1, nrows_);
  t.flux_index = flux_index;
}

void teilmodellklasse::SetUpTracerTable(int i, const tracer_entry& e,
                                        statistics_registry* registry, int capacity) {
  tracer_record& t = tracers_[static_cast<std::size_t>(i)];
  // Each module decays by its own step; the shared table keeps no factor.
  t.decay_factor = e.radioactive ? TracerDecayFactor(header_.time_step, e.half_time) : 0.0;

  // One entry more than there are zones, since entry 0 holds the totals: 3 zones need entries
  // 0..3. The vector has its final size before its data pointer goes to the statistics below;
  // resizing it later could invalidate that pointer.
  t.zones.assign(static_cast<std::size_t>(zone_count_) + 1, zone_record{});
  if (zone_table_)
    for (int k = 0; k <= zone_count_; ++k) {
      t.zones[static_cast<std::size_t>(k)].code = zone_table_[k].code;
      t.zones[static_cast<std::size_t>(k)].area_share = zone_table_[k].area_share;
    }

  t.statistics_file = FormatTracerFileName(e, module_name_, e.statext);
  // The constructor reports failure through this variable; throwing the code passes it on to the
  // CatchErrorCode of InitTracers or to the caller of MakeTracerTables.
  int statistics_error = 0;
  t.statistics = std::make_unique<zonalstatistic>(
      statistics_error, diag_, rel_cell_area_, nrows_, ncols_, t.zones.data(), zone_count_,
      e.statcode, kTracerPrecision, t.statistics_file, output_directory_, output_list_count_,
      output_list_codes_);
  if (statistics_error != 0) throw statistics_error;
  char title[128];
  std::snprintf(title, sizeof title, "tracer concentration for tracer %d (%s) ", i, e.id);
  t.statistics->WriteHeader(title, module_name_, registry, capacity);
  t.store_file = FormatTracerFileName(e, module_name_, e.gridext);
}

void teilmodellklasse::ReleaseTracers() { FreeTracers(true); }

// A tracer whose set-up stopped early may have no statistics, hence the check.
void teilmodellklasse::BeginTracerStatistics() const {
  for (int i = 1; i <= tracer_count_; ++i)
    if (Tracer(i).statistics) Tracer(i).statistics->BeginStep();
}

void teilmodellklasse::FlushTracerStatistics() const {
  for (int i = 1; i <= tracer_count_; ++i)
    if (Tracer(i).statistics) Tracer(i).statistics->FlushLines();
}

// With release_records false only memory is freed: buffered statistics are not released through
// Release, and the grid store is left alone. Element 0 and half-built records pass through safely
// because each part is tested first.
void teilmodellklasse::FreeTracers(bool release_records) {
  for (tracer_record& t : tracers_) {
    if (t.statistics) {
      if (release_records) t.statistics->Release();  // writes what is buffered
      t.statistics.reset();
    }
    // The grid store record goes before its matrix is freed, so the store is not left pointing at
    // freed memory.
    if (release_records && t.store_index > 0) ReleaseGrid(t.store_index);
    if (release_records && t.flux_index > 0) ReleaseGrid(t.flux_index);
    if (t.store) FreeMatrix(t.store, 1, nrows_, 1, ncols_);
    if (t.flux) FreeMatrix(t.flux, 1, nrows_, 1, ncols_);
    // Clears the pointers and indices just released. With the vector emptied below, a second call
    // finds nothing to free.
    t = tracer_record{};
  }
  tracers_.clear();
  tracer_count_ = 0;
  tracer_table_ = nullptr;
}

}  // namespace tavro
