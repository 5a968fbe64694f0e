// defaultini: constructor, the start-up sequence, the hand-over of the
// settings and the release (see defltuzr.h). The general sections are read
// in defltuzr_general.cpp.
#include "settings/defltuzr.h"

#include "settings/codecheck.h"
#include "settings/tablesvc.h"

#include <cerrno>
#include <cstring>
#include <map>

#include "core/ctlread.h"
#include "core/diaglog.h"
#include "core/errcodes.h"
#include "core/gridnames.h"
#include "core/gridstore.h"

namespace tavro {

// The body runs inside CatchErrorCode, which is given error to report a failure in; error is set
// to 0 first, so a construction that succeeds leaves 0 there.
defaultini::defaultini(int& error, diagnostics_log& diag, const std::string& control_path,
                       statistics_registry* registry, int registry_capacity, int soil_variant,
                       grid_store*& store)
    : modelobject(modelobject_args{&diag, control_path}),
      registry_(registry),
      registry_capacity_(registry_capacity),
      soil_variant_(soil_variant) {
  error = 0;
  CatchErrorCode(error, [&] {
    store_ = store;
    *diag_ << "file " << "defltuzr" << ", compiled at " << __DATE__ << ", " << __TIME__
           << kEndEntry;
    SetModuleName("defaults");
  });
}

// Two paths lead here. After ReleaseModule the flag registered_grids_freed_ is set and only the
// file check has any work; without it the block below repeats the release in the same order:
// coupling, statistics, grid state, registered grids.
defaultini::~defaultini() {
  // A run that ended inside the start-up may leave the control file open.
  if (control_file_) std::fclose(control_file_);
  control_file_ = nullptr;
  // An object destroyed without its release (a failed start-up) still owns
  // the grids it registered; the store outlives it.
  if (!registered_grids_freed_) {
    FreeCoupling();
    ReleaseStatistics(false);
    ReleaseGridState();  // before the grids: the wide "MPIHelper" rows and the saved copies
    FreeRegisteredGrids();
  }
}

// Both ReleaseModule and the destructor come through here. The flag is set before the loop, so the
// second call returns at once and no grid is freed twice.
void defaultini::FreeRegisteredGrids() {
  if (registered_grids_freed_) return;
  registered_grids_freed_ = true;
  // The grids the settings object registered: records 1 and 2 and the
  // grid_counter_ records behind them.
  for (int index = 1; index <= 2 + grid_counter_; ++index) {
    grid_record* record = Record(index);
    // The records end at the first missing one, as after a start-up that stopped early; with
    // grid_counter_ 3 the loop would otherwise visit records 1 to 5.
    if (!record) break;
    // The row bounds come from the record itself, because a grid may cover other rows than the
    // object's own range; columns run from 1 to ncols_.
    if (record->data) FreeMatrix(record->data, record->first_row, record->last_row, 1, ncols_);
    if (record->layers) FreeMatrix3D(record->layers, record->first_row, record->last_row);
    // The pointers are cleared before ReleaseGrid, so that the store is never handed a record that
    // still points to freed memory.
    record->data = nullptr;
    record->layers = nullptr;
    ReleaseGrid(index);
  }
}

// Does not return: it logs and throws. Its callers rely on this, since they have nothing behind
// the call. The step it quotes is the running one, because RunInitStep advances init_step_ only
// after the step has returned.
void defaultini::NoTableServices(const char* capability, const char* operation) {
  *diag_ << "FATAL: " << capability << " (" << operation << ", start-up step " << init_step_
         << ") needs the land-use and soil table services, which the program did not hand to "
            "the settings object"
         << kEndEntry;
  throw kErrUncaughtException;
}

// Closes a file that is still open before opening control_path_ from its start, so repeated calls
// leak no stream. The message is written directly in front of the path and must therefore end with
// a blank.
void defaultini::OpenControlFile(const char* opening_message) {
  if (control_file_) std::fclose(control_file_);
  control_file_ = std::fopen(control_path_.c_str(), "r");
  if (!control_file_) {
    *diag_ << "FATAL: " << opening_message << control_path_ << kEndEntry;
    throw kErrFileNotOpened;
  }
}

void defaultini::CloseControlFile() {
  if (!control_file_) return;
  std::FILE* file = control_file_;
  // Cleared before fclose because a stream may not be used again even when closing it fails;
  // otherwise the destructor would close it a second time after the throw below.
  control_file_ = nullptr;
  if (std::fclose(file) != 0) {
    *diag_ << "FATAL: error closing " << control_path_ << kEndEntry;
    throw kErrFileNotClosed;
  }
}

template <typename Work>
void defaultini::Named(const char* name, Work&& work) {
  *diag_ << name << "..." << kEndEntry;
  // If work throws, the "...ok" entry is skipped, so a log that ends with the name alone shows
  // which operation failed.
  work();
  *diag_ << "...ok" << kEndEntry;
}

// ---------------------------------------------------------------------------
// Start-up sequence

void defaultini::RunInitStep(bool& done) {
  // When the step throws, done stays false and init_step_ keeps its number, so the counter still
  // names the step that failed.
  done = false;
  const int step = init_step_;
  DoInitStep(step);
  // Steps 15, 17 and 21 name their successor themselves; it is always the
  // next number.
  init_step_ = step + 1;
  // True just for the call that ran kLastInitStep. A further call lands in the default branch and
  // reports false again, so the caller has to stop at the first true.
  done = step == kLastInitStep;
}

// The order of the cases is part of the contract: later steps use members that earlier ones set,
// such as the open control file of steps 1 to 5, the landuse_layers_ of step 13 and the
// irrigation_flag_ of step 5.
void defaultini::DoInitStep(int step) {
  switch (step) {
    case 0:
      // The name the user gave goes into CompileSymbols; afterwards both members hold the compiled
      // copy's name, so everything from here on reads the copy with its symbols replaced.
      control_name_copy_ = control_path_;
      control_path_ = CompileSymbols(control_name_copy_);
      control_name_copy_ = control_path_;
      ReadOutputSettings(control_path_, output_);
      SetMinToIntEnd(output_.min_to_int_end);
      SetGridFormat(output_.write_ascii_grids, output_.write_double_grids);
      // A directory that the control file does not set is passed as null, which keeps it distinct
      // from an empty string.
      SetDirectories(output_.input_directory ? output_.input_directory->c_str() : nullptr,
                     output_.output_directory ? output_.output_directory->c_str() : nullptr);
      break;
    case 1:
      OpenControlFile("error opening ");  // open until step 5
      ReadStandardGrids();
      break;
    case 2: {
      ReadModelTime();
      const model_date& end = EndDate();
      SetEndDate(end.year, end.month, end.day, end.hour);
      break;
    }
    case 3:
      ReadMultilayerLanduseTable();
      ReadLanduseTable();
      break;
    case 4:
      ReadSoilTable();
      break;
    case 5:
      // Must be set before the table is read: ReadIrrigationTable returns without touching the
      // flag for soil variants up to 1, and step 15 decides by it.
      irrigation_flag_ = 0;
      ReadIrrigationTable(soil_variant_);
      ReadRadiationCorrection();
      CloseControlFile();
      break;
    case 6:
      // The grid pointers are cleared before the zone grid is read, so that a grid the control
      // file lacks is seen as null and not as a leftover.
      zone_grid_ = soil_storage_grid_ = elevation_ = slope_ = aspect_ = ice_firn_ = nullptr;
      landuse_layers_.clear();
      ReadZoneGridHeader();
      ReadZoneGrid();
      MakeMPIRegions();
      break;
    case 7: {
      // Every cell weighs 1 here: the relative areas are taken up at step 9.
      RankZones(rel_cell_area_);
      DistributeGrid(1, zone_grid_);
      ExchangeBorderRows(1, zone_grid_);
      // The river links grid is optional. Index 0 means there is none, and the exchange is
      // skipped.
      if (const int links = FindGrid(kGridRiverLinks, false)) {
        DistributeGrid(links, Record(links)->data);
        ExchangeBorderRows(links, Record(links)->data);
      }
      break;
    }
    case 8:
      ReadRemainingStandardGrids();
      *diag_ << "before reading variable grids" << process_number_ << kEndEntry;
      ReadVariableGrids();
      WarnOutputOverwritesInput();
      CheckOutputListCodes();
      break;
    case 9: {
      const int index = FindGrid(kGridRelCellArea, false);
      // Null stands for a model without a grid of relative cell areas.
      rel_cell_area_ = index ? Record(index)->data : nullptr;
      break;
    }
    case 10:
      CheckCellSizes();
      break;
    case 11:
      MakeCoordinateGrids();
      break;
    case 12:
      elevation_ = Record(2) ? Record(2)->data : nullptr;
      max_elevation_ = GetGridMaximum(2);
      break;
    case 13:
      // The codes are checked before the layers are made, because without a multilayer table the
      // layer is the land-use grid itself and shares its data.
      CheckLanduseCodes(FindGrid(kGridLanduse, false));
      MakeLanduseLayers();
      break;
    case 14:
      // The list is empty when the model has no land-use grid; then there are no layers to make
      // parameter grids for.
      if (!landuse_layers_.empty())
        Named("generateMultiLayerParameterGrids",
              [&] { generateMultiLayerParameterGrids(landuse_layer_count_); });
      break;
    case 15:
      if (irrigation_flag_) {
        *diag_ << "check_irrig_Codes" << kEndEntry;
        check_irrig_Codes(FindGrid(kGridIrrigationCodes, false));
        *diag_ << "...ok" << kEndEntry;
      } else {
        // Clears the pointer when irrigation is off, so that ExportSettings hands over null.
        irrigation_table_ = nullptr;
      }
      break;
    case 16:
      Named("check_SOIL_Codes", [&] { check_SOIL_Codes(FindGrid(kGridSoilTypes, false)); });
      SaveStartUpCopies();  // every code grid holds table positions now
      break;
    case 17:  // serves another soil-model variant
      break;
    case 18:
      Named("make_Slope_and_Aspect", [&] { make_Slope_and_Aspect(); });
      break;
    case 19:
      Named("check_ice_firn_grid", [&] { check_ice_firn_grid(); });
      break;
    case 20:
      Named("MakeRegionWeightGrids", [&] { MakeRegionWeightGrids(); });
      break;
    case 21:
      break;
    case 22:
      Named("GetCouplingParameters", [&] { GetCouplingParameters(); });  // leaves the file open
      break;
    case kLastInitStep:
      CloseControlFile();
      SetProgressInterval(1);
      break;
    default:
      break;  // the sequence is complete; nothing more to do
  }
}

// Step 13: the land-use layers. Without a multilayer table the grid "landuse"
// itself is the one layer, under the identifier "landuse1".
void defaultini::MakeLanduseLayers() {
  const int index = FindGrid(kGridLanduse, false);
  if (!index) {
    landuse_layers_.clear();
    landuse_layer_count_ = 0;
    return;
  }
  if (multilayer_table_) {
    MakeLanduseLayerGrids();
    return;
  }
  grid_record* record = Record(index);
  // Layers count from 1, so two elements are needed for one layer; element 0 repeats the same
  // pointer. The data still belongs to the grid record and must not be freed through this list.
  landuse_layers_.assign(2, record->data);
  record->identifier += "1";
  landuse_layer_count_ = 1;
}

// ---------------------------------------------------------------------------
// Hand-over and release

settings_export defaultini::ExportSettings() {
  settings_export out;
  // The first call takes the copy and empties it. A second call falls back to control_path_, which
  // since step 0 holds the same compiled name.
  out.control_file = control_name_copy_.empty() ? control_path_ : control_name_copy_;
  control_name_copy_ = std::string();
  out.output_interval = output_.output_interval;
  out.station_warning = output_.station_warning;
  out.second_flag = output_.second_flag;
  out.min_to_int_end = output_.min_to_int_end;
  out.meteo_count = output_.meteo_count;
  out.latitude = output_.latitude;
  out.longitude = output_.longitude;
  out.reference_meridian = output_.reference_meridian;
  out.time_shift = output_.time_shift;
  // This address and the list pointer below refer to storage inside this object. The export must
  // not outlive it, nor be used after the lists have been changed.
  out.meteo_names = &output_.meteo_names;
  out.output_list_length = output_.OutputListLength();
  out.output_list_codes = output_.output_list.data();
  out.grid_counter = grid_counter_;
  out.zone_code_index = zone_code_index_;
  out.zone_table = zone_table_;
  out.column_ranges = column_ranges_;
  out.zone_count = zone_count_;
  out.largest_zone_code = largest_zone_code_;
  out.region_table = region_table_;
  out.region_count = region_count_;
  out.largest_region_code = largest_region_code_;
  out.region_code_index = region_code_index_;
  out.ncols = ncols_;
  out.nrows = nrows_;
  out.first_row = first_row_;
  out.last_row = last_row_;
  out.xllcorner = xllcorner_;
  out.yllcorner = yllcorner_;
  out.cellsize = cellsize_;
  out.nodata_value = nodata_value_;
  out.start = start_date_;
  out.end = end_date_;
  out.landuse_table = landuse_table_;
  out.soil_table = soil_table_;
  // The table is handed over for soil variant 2 alone, although ReadIrrigationTable reads it for
  // every variant above 1.
  out.irrigation_table = soil_variant_ == 2 ? irrigation_table_ : nullptr;
  out.multilayer_table = multilayer_table_;
  out.write_ascii_grids = write_ascii_grids_;
  out.write_double_grids = write_double_grids_;
  out.input_directory = input_directory_;
  out.output_directory = output_directory_;
  out.region_cell_counts = region_cell_counts_;
  out.region_list_a = region_list_a_;
  out.region_list_b = region_list_b_;
  return out;
}

void defaultini::ReleaseModule() {
  FreeCoupling();
  ReleaseStatistics();  // flushes what the tables still buffer
  if (tables_) tables_->Release(*this);
  // The pointer refers to the storage of irrigation_rules_, so it is dropped before the vector is
  // emptied.
  irrigation_table_ = nullptr;
  irrigation_rules_.clear();
  ReleaseGridState();
  landuse_layers_.clear();
  landuse_layer_count_ = 0;

  FreeRegisteredGrids();
  // These pointers are aliases of grid data, not owners; with the grids freed they would dangle.
  zone_grid_ = soil_storage_grid_ = elevation_ = slope_ = aspect_ = ice_firn_ = nullptr;
  rel_cell_area_ = nullptr;

  // Withdrawn before the strings are reset, because step 0 passed pointers into those very
  // strings.
  SetDirectories(nullptr, nullptr);
  output_.input_directory.reset();
  output_.output_directory.reset();
  if (control_file_) {
    std::fclose(control_file_);
    control_file_ = nullptr;
  }
  modelobject::ReleaseModule();
}

// ---------------------------------------------------------------------------
// Start-up operations of the table services. Without them (a settings object
// the application did not wire to its tables) each ends the run with 103 as
// soon as the control file needs it.

void defaultini::ReadMultilayerLanduseTable() {
  // The section is looked for before the services are asked for, so a control file without it
  // needs no table services here.
  if (!FindSection("[multilayer_landuse]", false)) return;  // one layer per cell
  if (tables_) return tables_->ReadMultilayerLanduseTable(*this);
  NoTableServices("the multilayer land-use table of [multilayer_landuse]",
                 "ReadMultilayerLanduseTable");
}

void defaultini::ReadLanduseTable() {
  if (tables_) return tables_->ReadLanduseTable(*this);
  NoTableServices("the land-use table of [landuse_table]", "ReadLanduseTable");
}

void defaultini::ReadSoilTable() {
  if (tables_) return tables_->ReadSoilTable(*this);
  NoTableServices("the soil table of [soil_table]", "ReadSoilTable");
}

void defaultini::ReadIrrigationTable(int soil_variant) {
  if (soil_variant <= 1) return;
  FindSection("[irrigation]", true);
  ReadValue(control_file_, "%d", &irrigation_flag_, "irrigation flag", line_a_);
  if (irrigation_flag_ == 0) return;  // irrigation off: no table
  FindSection("[irrigation_table]", true);
  int count = 0;
  ReadValue(control_file_, "%d", &count, "number of irrigation rules ", line_a_);
  // The table is sized by the count: no typo allocates it beyond the file.
  CheckCountFitsFile(control_file_, "[irrigation_table]", "number of irrigation rules", count);
  // Entry 0 carries the number of rules as its code and the rules follow from index 1: a count of
  // 3 gives four entries. A negative count is taken as 0 and leaves entry 0 alone.
  irrigation_rules_.assign(static_cast<std::size_t>(count > 0 ? count : 0) + 1, irrigation_entry{});
  irrigation_rules_[0].code = count > 0 ? count : 0;
  // Noted now, before further reading moves on, so that the message about surplus rules can quote
  // the line of the count.
  const long count_offset = LastValueOffset();
  const auto line_of = [&](long offset) {
    return ControlLineName(control_path_, ControlLineAt(control_file_, offset));
  };
  std::vector<long> starts(irrigation_rules_.size(), -1);
  std::map<int, int> rule_of_code;  // the first rule of each code
  for (int i = 1; i <= count; ++i) {
    const rule_read r =
        ReadIrrigationRule(control_file_, i, irrigation_rules_[static_cast<std::size_t>(i)]);
    starts[static_cast<std::size_t>(i)] = r.start;
    if (r.status == schedule_fault::kNone) {
      // Two rules of one code: the cells of that code would take the first,
      // and the second would never apply.
      if (const auto [first, fresh] = rule_of_code.emplace(irrigation_rules_[i].code, i); !fresh) {
        const int k = first->second;
        *diag_ << "FATAL: " << line_of(r.start) << ", section [irrigation_table]: the code "
               << irrigation_rules_[i].code << " of rule " << i << " is the code of rule " << k
               << " (" << line_of(starts[static_cast<std::size_t>(k)])
               << "): each rule needs a code of its own" << kEndEntry;
        throw kErrTableEntry;
      }
      continue;
    }
    if (!r.message.empty())
      *diag_ << "FATAL: " << r.message << kEndEntry;
    else if (r.status == schedule_fault::kNoToOrTimes)
      *diag_ << "FATAL: none of the keywords \"to\" or \"times\" could be found!\n" << kEndEntry;
    // A negative offset means that the file ended within the rule, so there is no text to quote.
    if (r.offset < 0)
      *diag_ << "FATAL: " << ControlFilePlace(-1) << ": the control file ends there" << kEndEntry;
    else
      *diag_ << "FATAL: " << ControlFilePlace(r.offset) << ": \"" << r.text << "\" " << r.why
             << kEndEntry;
    // A rule that brings its own message ends the run here; the other faults go on to
    // ReportIrrigationRuleError, which adds the help text for the rule and throws as well.
    if (!r.message.empty()) throw kErrTableEntry;
    ReportIrrigationRuleError(i);
  }
  // A rule behind the count would never be read: the cells of its code
  // would end the run far from here, or take no water without a word.
  long extra_offset = -1;
  // One word is read past the last rule. Nothing, or a word starting with '[', means the table
  // ended where its count says; with a count of 2 and three rules, the first word of the third is
  // caught here.
  if (const std::string extra = ReadControlWord(control_file_, &extra_offset);
      !extra.empty() && extra[0] != '[') {
    *diag_ << "FATAL: " << line_of(extra_offset) << ", section [irrigation_table]: \""
           << ControlLineText(control_file_, ControlLineAt(control_file_, extra_offset))
           << "\" stands behind the " << count << " rule" << (count == 1 ? "" : "s")
           << " that its count gives (" << line_of(count_offset)
           << "): the count must count every rule of the table" << kEndEntry;
    throw kErrTableEntry;
  }
  // Set only once the whole table has passed. It points into irrigation_rules_, which must not be
  // resized while the pointer is in use.
  irrigation_table_ = irrigation_rules_.data();
}

void defaultini::ReportIrrigationRuleError(int entry_number) {
  *diag_ << "FATAL: " << IrrigationRuleHelp(entry_number) << kEndEntry;
  throw kErrTableEntry;
}

void defaultini::CheckLanduseCodes(int landuse_index) {
  if (landuse_index == 0) return;  // no grid "landuse": nothing to check
  if (tables_) return tables_->CheckLanduseCodes(*this, landuse_index);
  NoTableServices("the land-use code check of the grid \"landuse\"", "CheckLanduseCodes");
}

void defaultini::MakeLanduseLayerGrids() {
  if (tables_) return tables_->MakeLanduseLayerGrids(*this);
  NoTableServices("the land-use layer grids of the multilayer land-use table",
                 "MakeLanduseLayerGrids");
}

void defaultini::generateMultiLayerParameterGrids(int layer_count) {
  if (tables_) return tables_->generateMultiLayerParameterGrids(*this, layer_count);
  NoTableServices("the land-use parameter grids", "generateMultiLayerParameterGrids");
}

void defaultini::UpdateLanduseParameters(long hour, long day, long month, long year,
                                         int step_minutes) {
  // Unlike the start-up operations, this one does nothing without table services instead of ending
  // the run.
  if (tables_) tables_->UpdateLanduseParameters(*this, hour, day, month, year, step_minutes);
}

// Irrigation codes of 0 or below mean no irrigation and are kept.
void defaultini::check_irrig_Codes(int irrigation_index) {
  // Entry 0 holds the number of rules; without a table the count is 0 and the code list has no
  // entries to match.
  const int entries = irrigation_table_ ? irrigation_table_[0].code : 0;
  std::vector<int> codes(static_cast<std::size_t>(entries) + 1, 0);
  // Each code is stored at its table position, which is what replaces it in the grid: with rules
  // of codes 7 and 12, a cell of code 12 becomes 2.
  for (int k = 1; k <= entries; ++k) codes[static_cast<std::size_t>(k)] = irrigation_table_[k].code;
  CheckAndReplaceCodes(*this, irrigation_index, codes,
                       {"1.: checking codes in irrigation grid",
                        "2.:replacing codes in irrigation grid ", "irrigation type ",
                        "is not present in the irrigation table in the control file "},
                       true, kErrCodeNotInTable);
}

void defaultini::check_SOIL_Codes(int soil_index) {
  if (tables_) return tables_->check_SOIL_Codes(*this, soil_index);
  NoTableServices("the soil code check of \"soil_types\"", "check_SOIL_Codes");
}


}  // namespace tavro
