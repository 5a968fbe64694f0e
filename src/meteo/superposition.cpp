// cSuperposition (see superposition.h): one block — reading its statements,
// its checks, the output grid with its statistics, and the cell sweep.
#include "meteo/superposition.h"

#include <climits>
#include <cmath>
#include <sstream>

#include "core/ctlread.h"
#include "core/diaglog.h"
#include "core/errcodes.h"
#include "core/gridnames.h"
#include "core/gridstore.h"
#include "core/rowloop.h"
#include "core/strutil.h"
#include "meteo/regsuper.h"

namespace tavro {

namespace {

// Turns one superposition block of the control file into a grid that mixes several input grids
// with weights per region. The constructor parses the block, looks up the inputs and region
// layers, registers the output grid and opens the statistics, in that order, since each stage uses
// what earlier ones stored. At each step Compute fills output_ and keeps the date, and
// WriteOutputs must follow it to write that grid and close the statistics step. Release hands
// everything back through the owner and has to run while the owner's grid store still exists.
constexpr const char* kLayerRegionGrids[3] = {kGridRegressionRegions, "regression_regions2",
                                              "regression_regions3"};
// Entry l belongs to entry l of the region grids: one layer is a region code and the share that
// region has in the cell.
constexpr const char* kLayerWeightGrids[3] = {"regression_weights1", "regression_weights2",
                                              "regression_weights3"};

// Table precision of the block statistics (values keep the inputs' unit).
constexpr int kStatisticsPrecision = 3;

// One statement "keyword = value;" (or "keyword=value;") found in a text.
struct statement {
  bool found = false;
  std::size_t key_begin = 0;    // offset of the keyword
  std::size_t value_begin = 0;  // offset behind "="
  std::size_t end = 0;          // offset behind the ";" (or the text's end)
  std::string_view value;       // between "=" and ";"
};

// The first statement of key at or after from in text.
statement FindStatement(std::string_view text, std::string_view key, std::size_t from) {
  // Offsets count from the start of text, not from the search position. In "regions = 1,2;" the
  // "=" is at 8, so value_begin is 9, the walk back over the blank leaves k = 7 and key_begin = 7
  // - 7 = 0; the value is " 1,2" and end is 14.
  statement s;
  // substr throws for a start beyond the end, so such a search counts as not found.
  if (from > text.size()) return s;
  const std::size_t at = FindItemValue(text.substr(from), key, false);
  if (at == std::string_view::npos) return s;
  s.found = true;
  s.value_begin = from + at;
  std::size_t k = s.value_begin - 1;  // the "="
  while (k > 0 && std::string_view(" \t\r\n").find(text[k - 1]) != std::string_view::npos) --k;
  s.key_begin = k - key.size();
  const std::size_t semicolon = text.find(';', s.value_begin);
  // Without a semicolon the value reaches to the end of the text, and may take in statements that
  // follow.
  const std::size_t value_end = semicolon == std::string_view::npos ? text.size() : semicolon;
  s.value = text.substr(s.value_begin, value_end - s.value_begin);
  s.end = semicolon == std::string_view::npos ? text.size() : semicolon + 1;
  return s;
}

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace

// Blanks, tabs, line breaks, commas and semicolons are equal separators, so both region and weight
// lists may be written with any of them.
std::vector<std::string> SplitListValue(std::string_view value) {
  std::vector<std::string> tokens;
  Tokenize(std::string(value), " \t\n\r;,", tokens);
  return tokens;
}

// ---------------------------------------------------------------------------
// Construction

cSuperposition::cSuperposition(RegionalSuperposition& owner, const std::string& block_text,
                               long offset)
    : owner_(owner), diag_(owner.Log()), module_name_(owner.ModuleName()) {
  ncols_ = owner.Ncols();
  nrows_ = owner.Nrows();
  first_row_ = owner.FirstRow();
  last_row_ = owner.LastRow();
  nodata_ = owner.NodataValue();
  ranges_ = owner.ColumnRanges();
  zone_code_index_ = owner.ZoneCodeIndex();
  zone_grid_ = owner.ZoneGrid();
  process_number_ = owner.ProcessNumber();
  region_count_ = owner.RegionCount();
  rank_table_ = owner.RegionRankTable();
  largest_region_code_ = owner.LargestRegionCode();
  // A cell can mix at most three regions, and never more than exist: 1 region gives 1 layer, 2
  // give 2, and 5 give 3.
  layers_ = region_count_ > 2 ? 3 : region_count_ > 1 ? 2 : 1;
  // Both process grids are optional; without the region grid IsOwnCell leaves out the process
  // test.
  if (const int i = owner.FindGrid(kGridMPIRegions, false); i > 0)
    mpi_regions_ = owner.Record(i)->data;
  if (const int i = owner.FindGrid(kGridMPIHelper, false); i > 0)
    mpi_helper_ = owner.Record(i)->data;
  // A constructor that throws never gets its destructor run, so the registered grid and the
  // statistics are released here before the error goes on to the caller.
  try {
    Parse(block_text, offset);
    FindInputGrids();
    BindLayers();
    MakeOutputGrid();
    MakeStatistics();
    // One slot per row, so that Compute can record its findings without a counter shared between
    // rows. An empty row range gives no slots.
    const std::size_t rows = static_cast<std::size_t>(std::max(0, last_row_ - first_row_ + 1));
    row_nodata_cells_.assign(rows, 0);
    row_faults_.assign(rows, cell_fault{});
  } catch (...) {
    Release();
    throw;
  }
}

// Release sets output_ to null, so after it there is nothing left to free here.
cSuperposition::~cSuperposition() {
  // The grid store may be gone by now: only the block's own grid.
  if (output_) owner_.FreeMatrix(output_, first_row_, last_row_, 1, ncols_);
}

// Ends construction with the given code. The message quotes name_, so this is of use only once
// Parse has read the name.
void cSuperposition::Refuse(const std::string& what, int code) {
  *diag_ << "FATAL: section [" << module_name_ << "], block " << Quoted(name_) << ": " << what
         << kEndEntry;
  throw code;
}

// Collects the faults of the whole block before giving up, so that one run reports them together.
// Only a block without braces or without a name stops at once, as nothing after that could be
// located.
void cSuperposition::Parse(const std::string& text, long offset) {
  const std::size_t brace = text.find('{');
  // The first closing brace behind the opening one ends the block; braces do not nest.
  const std::size_t close = text.find('}', brace == std::string::npos ? 0 : brace);
  if (brace == std::string::npos || close == std::string::npos) {
    *diag_ << "FATAL: " << owner_.ControlFilePlace(offset)
           << ": a superposition block needs its name, then \"{\", its statements and \"}\"; read "
           << Quoted(text) << kEndEntry;
    throw kErrControlFile;
  }
  name_ = std::string(FirstWord(std::string_view(text).substr(0, brace)));
  if (name_.empty()) {
    *diag_ << "FATAL: " << owner_.ControlFilePlace(offset)
           << ": a superposition block has no name before \"{\"" << kEndEntry;
    throw kErrControlFile;
  }
  const std::string_view body = std::string_view(text).substr(brace + 1, close - brace - 1);
  const std::size_t body_offset = brace + 1;

  std::vector<std::string> faults;
  int code = 0;
  // The first fault decides the code thrown at the end, whatever is found later. A bad region code
  // followed by a missing outputgrid ends with kErrSuperpositionRegions.
  const auto fault = [&](const std::string& message, int fault_code) {
    faults.push_back(message);
    if (code == 0) code = fault_code;
  };

  // Entities: each runs from its "entityinputgrid" to the next one; its
  // region and weight lists are looked for in that stretch only, so a
  // statement that is missing is never taken from the next entity.
  std::size_t position = 0;
  statement entity = FindStatement(body, "entityinputgrid", 0);
  while (entity.found) {
    superposition_entity e;
    const std::size_t faults_before = faults.size();
    e.begin = entity.key_begin;
    e.input_name = std::string(FirstWord(entity.value));
    const statement next = FindStatement(body, "entityinputgrid", entity.end);
    // Cut at the next entity's keyword, or at the end of the body for the last entity.
    const std::string_view stretch =
        body.substr(0, next.found ? next.key_begin : body.size());
    const std::string entity_name =
        "entity: " + name_ + ", inputgrid " + (e.input_name.empty() ? "(none)" : e.input_name);
    if (e.input_name.empty())
      fault("\nsection [" + module_name_ + "], block " + name_ +
                ": an \"entityinputgrid\" statement names no grid\n",
            kErrControlFile);

    const statement regions = FindStatement(stretch, "regions", entity.end);
    // Searched behind the regions statement, so weights written before regions are reported as
    // missing.
    const statement weights =
        FindStatement(stretch, "weights", regions.found ? regions.end : entity.end);
    // position follows the last statement found for this entity. After the loop it marks where the
    // closing statements may begin.
    position = entity.end;
    if (!regions.found) {
      fault("\nerror reading regions in " + module_name_ + " " + entity_name +
                "\nthe entity has no \"regions = ...;\" statement\n",
            kErrSuperpositionRegions);
    } else {
      position = regions.end;
      for (const std::string& t : SplitListValue(regions.value)) {
        long long v = 0;
        if (ParseWholeInteger(t, INT_MIN, INT_MAX, v) != number_fault::kNone) {
          // The bad code is left out of the list, but the recorded fault keeps CheckEntityLists
          // from also complaining about the count.
          fault("\nerror reading regions in " + module_name_ + " " + entity_name +
                    "\nthe region code " + Quoted(t) + " is not a whole number\n",
                kErrSuperpositionRegions);
          continue;
        }
        e.region_codes.push_back(static_cast<int>(v));
      }
    }
    if (!weights.found) {
      fault("\nerror reading weights for regions in " + module_name_ + " " + entity_name +
                "\nthe entity has no \"weights = ...;\" statement\n",
            kErrSuperpositionWeights);
    } else {
      position = weights.end;
      for (const std::string& t : SplitListValue(weights.value)) {
        double v = 0;
        if (ParseWholeNumber(t, v) != number_fault::kNone) {
          fault("\nerror reading weights for regions in " + module_name_ + " " + entity_name +
                    "\nthe weight " + Quoted(t) + " is not a finite number\n",
                kErrSuperpositionWeights);
          continue;
        }
        e.weights.push_back(v);
      }
    }
    e.end = position;
    // The lists are compared with the region table only if this entity was read without a fault;
    // faults of earlier entities do not matter.
    if (faults.size() == faults_before) {
      std::string message;
      const int c = CheckEntityLists(e, message);
      if (c != 0) fault(message, c);
    }
    entities_.push_back(std::move(e));
    entity = next;
  }
  // CheckWeightSums indexes each weight list up to the region count, which is certain only when no
  // entity had a fault. A block without entities gets here too and fails, as its sums are 0.
  if (faults.empty()) {
    std::string message;
    if (CheckWeightSums(message) != 0) fault(message, kErrSuperpositionWeights);
  }

  // The four statements after the last entity, in any order.
  const std::string_view tail = body.substr(position);
  // A missing statement and one with an empty value are the same fault. If a keyword occurs twice,
  // the first one counts.
  const auto text_value = [&](const char* key, std::string& out) {
    const statement s = FindStatement(tail, key, 0);
    out = s.found ? std::string(FirstWord(s.value)) : std::string();
    if (out.empty())
      fault("\nsection [" + module_name_ + "], block " + name_ + ": no file name in a \"" + key +
                " = <file>;\" statement after the last entity\n",
            kErrControlFile);
  };
  // On failure out keeps its former value; that does no harm, since the recorded fault ends Parse
  // with a throw.
  const auto integer_value = [&](const char* key, int& out) {
    const statement s = FindStatement(tail, key, 0);
    long long v = 0;
    const std::string word = s.found ? std::string(FirstWord(s.value)) : std::string();
    if (s.found && ParseWholeInteger(word, INT_MIN, INT_MAX, v) == number_fault::kNone) {
      out = static_cast<int>(v);
      return;
    }
    fault("\nsection [" + module_name_ + "], block " + name_ + ": " +
              (s.found ? "the " + std::string(key) + " " + Quoted(word) + " is not a whole number"
                       : "no \"" + std::string(key) + " = <integer>;\" statement after the last "
                                                      "entity") +
              "\n",
          kErrControlFile);
  };
  text_value("outputgrid", output_file_);
  integer_value("writecode", writecode_);
  text_value("outputtable", statistics_file_);
  integer_value("statcode", statcode_);

  if (!faults.empty()) {
    for (const std::string& f : faults) *diag_ << "FATAL: " << f << kEndEntry;
    throw code;
  }
  // Reached only by a valid block, so unknown statements lead to warnings and never hide an error.
  WarnAboutUnknownStatements(body, body_offset, offset);
}

// Weights are later taken by position, so position p of the list has to be the region of rank p.
// Returns 0 if the lists fit, else the error code with its text in message; only the first
// mismatch is described.
int cSuperposition::CheckEntityLists(const superposition_entity& e, std::string& message) const {
  const std::string head = "\nerror reading regions in " + module_name_ + " entity: " + name_ +
                           ", inputgrid " + e.input_name;
  std::ostringstream out;
  const int count = static_cast<int>(e.region_codes.size());
  if (count != region_count_) {
    out << head << "\nThe number of regions here (" << count << ") does not equal the number of"
        << "\nregions in the regiongrid (" << region_count_ << ")\n";
    message = out.str();
    return kErrSuperpositionRegions;
  }
  for (int p = 1; p <= count; ++p) {
    const int code = e.region_codes[static_cast<std::size_t>(p - 1)];
    const int rank = RegionRank(rank_table_, largest_region_code_, code);
    if (rank == p) continue;
    if (rank > 0) {
      // Searches the rank table backwards for the code that belongs at this position. With regions
      // 2, 5 and 9 and the list 2, 9, 5, position 2 holds code 9 of rank 3, and the message names
      // 5 as expected.
      int expected = -1;
      for (int k = 0; k <= largest_region_code_; ++k)
        if (rank_table_[k] == p) {
          expected = k;
          break;
        }
      out << head << "\nregion on position " << p << " in the region list should have value "
          << expected << "\nbut was read as " << code
          << "\nAll regions must be listet in ascending order here\n";
    } else {
      out << head << "\nregion on position " << p << " was read as " << code
          << "\nThere is now region with this code in the region grid\n"
          << "\nOnly the region codes from the region grid must be listet in ascending order "
             "here\n";
    }
    out << "regardless of their actual weight for this superposition instance\n";
    message = out.str();
    return kErrSuperpositionRegions;
  }
  const int weights = static_cast<int>(e.weights.size());
  if (weights != region_count_) {
    out << "\nerror reading weights for regions in " << module_name_ << " entity: " << name_
        << ", inputgrid " << e.input_name << "\nThe number of regions (" << region_count_
        << ") does not equal the number of weights (" << weights << ")\n";
    message = out.str();
    return kErrSuperpositionWeights;
  }
  return 0;
}

int cSuperposition::CheckWeightSums(std::string& message) const {
  for (int r = 1; r <= region_count_; ++r) {
    double sum = 0;
    for (const superposition_entity& e : entities_) sum += e.weights[static_cast<std::size_t>(r - 1)];
    // Decimal fractions do not add up exactly in binary, so a small deviation is accepted.
    if (std::fabs(sum - 1.0) <= kWeightSumTolerance) continue;
    std::ostringstream out;
    out << "\nerror reading weights for regions in " << module_name_ << "\nentity: " << name_
        << "\nregion " << r << ": The sum of all weights is not 1.0 but " << sum << " \n";
    message = out.str();
    return kErrSuperpositionWeights;
  }
  return 0;
}

// Cuts the body into stretches and checks each against the keywords allowed there. Between
// entities none is allowed, so a closing statement that Parse did not look at is reported.
void cSuperposition::WarnAboutUnknownStatements(std::string_view body, std::size_t body_offset,
                                                long offset) {
  block_place place;
  place.file = owner_.ControlFilePath();
  place.section = "[" + module_name_ + "]";
  place.entry = "block " + name_;
  place.stream = owner_.ControlFile();
  const auto check = [&](std::size_t from, std::size_t to,
                         std::initializer_list<std::string_view> keys) {
    if (to <= from) return;
    // Leads back to a place in the control file: a block at 200 with its body at 7 and a stretch
    // at 30 gives 237. A negative block offset means the place is unknown and is passed on as -1.
    place.offset = offset < 0 ? -1 : offset + static_cast<long>(body_offset + from);
    WarnAboutUnknownKeys(*diag_, place, body.substr(from, to - from), [&](std::string_view key) {
      for (std::string_view k : keys)
        if (key == k) return true;
      return false;
    });
  };
  std::size_t from = 0;
  for (const superposition_entity& e : entities_) {
    check(from, e.begin, {});
    check(e.begin, e.end, {"entityinputgrid", "regions", "weights"});
    from = e.end;
  }
  check(from, body.size(), {"outputgrid", "writecode", "outputtable", "statcode"});
}

// Keeps the data pointers side by side in entity order, the order in which the weights are stored
// too. The grids belong to the owner.
void cSuperposition::FindInputGrids() {
  const std::size_t count = entities_.size();
  inputs_.clear();
  for (superposition_entity& e : entities_) {
    e.input = owner_.Record(owner_.RequireGrid(e.input_name))->data;
    if (!e.input)
      Refuse("the input grid " + Quoted(e.input_name) + " holds no grid data", kErrGridMissing);
    inputs_.push_back(e.input);
  }
  // The weights of one rank lie next to each other, so Compute can pass a pointer to its row. With
  // 2 regions and 3 entities there are 9 slots, and rank 2, entity 1 is at 2 * 3 + 1 = 7. Row 0
  // stays unused because ranks start at 1.
  weights_by_rank_.assign((static_cast<std::size_t>(region_count_) + 1) * count, 0.0);
  for (int rank = 1; rank <= region_count_; ++rank)
    for (std::size_t e = 0; e < count; ++e)
      weights_by_rank_[static_cast<std::size_t>(rank) * count + e] =
          entities_[e].weights[static_cast<std::size_t>(rank - 1)];
}

// Each layer in use needs both its region grid and its weight grid; layers beyond layers_ are not
// looked up.
void cSuperposition::BindLayers() {
  for (int l = 0; l < layers_; ++l) {
    region_layers_[l] = owner_.Record(owner_.RequireGrid(kLayerRegionGrids[l]))->data;
    layer_weights_[l] = owner_.Record(owner_.RequireGrid(kLayerWeightGrids[l]))->data;
    if (!region_layers_[l] || !layer_weights_[l])
      Refuse(std::string("the region layer grid ") + Quoted(kLayerRegionGrids[l]) + " or " +
                 Quoted(kLayerWeightGrids[l]) + " holds no grid data",
             kErrGridMissing);
  }
}

void cSuperposition::MakeOutputGrid() {
  grid_store* store = owner_.GridStore();
  // Without a grid store the index is set to the limit, so this case ends in the same error as a
  // full store.
  const int index = store ? store->FirstFreeIndex() : kGridStoreSize;
  if (index < 1 || index >= kGridStoreSize) {
    *diag_ << "FATAL: no free grid anymore, allowed number of grids is " << kGridStoreSize << "!"
           << kEndEntry;
    throw kErrGridStoreFull;
  }
  if (owner_.FindGrid(name_, true) > 0)
    *diag_ << "WARNING: section [" << module_name_ << "], block " << Quoted(name_)
           << ": a grid of this name exists already; modules looking the name up find that one, "
              "not the block's output"
           << kEndEntry;
  output_ = owner_.matrix(first_row_, last_row_, 1, ncols_, nrows_);
  // Nodata goes to each cell first, then zero to the cells this process computes. Compute writes
  // only to those, so the others keep nodata for the whole run.
  for (int r = first_row_; r <= last_row_; ++r)
    for (int c = 1; c <= ncols_; ++c) output_[r][c] = nodata_;
  for (int r = first_row_; r <= last_row_; ++r)
    for (int c = ranges_[r].first; c <= ranges_[r].last; ++c)
      if (IsOwnCell(r, c)) output_[r][c] = 0.0;
  owner_.RegisterGrid(index, output_file_, output_, nullptr, 1, name_, writecode_, first_row_,
                      last_row_);
  // Set only after registration has returned, so Release gives back a slot only if one was taken.
  output_index_ = index;
}

void cSuperposition::MakeStatistics() {
  const zone_record* table = owner_.ZoneTable();
  const int zone_count = owner_.ZoneCount();
  // Entry 0 is copied along with the zones, hence zone_count + 1 records. The statistics object is
  // handed a pointer into this copy, so the vector must not be resized while that object is in
  // use.
  if (table) zones_.assign(table, table + zone_count + 1);
  else zones_.assign(1, zone_record{});
  int error = 0;
  statistics_ = std::make_unique<zonalstatistic>(
      error, diag_, owner_.RelCellArea(), nrows_, ncols_, zones_.data(), zone_count, statcode_,
      kStatisticsPrecision, statistics_file_, owner_.OutputDirectory(), owner_.OutputListCount(),
      owner_.OutputListCodes(), nodata_);
  // The constructor of the statistics reports failure through error; throwing here lets the
  // constructor of the block clean up.
  if (error != 0) throw error;
  statistics_->WriteHeader(name_, module_name_, owner_.Registry(), owner_.RegistryCapacity());
}

// Both tests apply only if their grid exists. A cell counts if its zone is not nodata and its
// process region is this process. MakeOutputGrid and Compute must use the same test, or cells
// would keep their starting value.
bool cSuperposition::IsOwnCell(int r, int c) const {
  if (zone_grid_ && zone_grid_[r][c] == nodata_) return false;
  if (mpi_regions_ && mpi_regions_[r][c] != process_number_) return false;
  return true;
}

// ---------------------------------------------------------------------------
// Step

void cSuperposition::Compute(long hour, long day, long month, long year) {
  date_ = model_date{hour, day, month, year};
  // Opens the statistics step that WriteOutputs closes with EndStep.
  if (statistics_) statistics_->BeginStep();
  if (!output_) return;

  const int count = static_cast<int>(inputs_.size());
  const grid* inputs = inputs_.data();
  const double* weights = weights_by_rank_.data();
  const double nodata = nodata_;
  // Size of the work in one row for the row loop: 100 columns, 4 entities and 3 layers give 100 *
  // (4 * 3 + 1) = 1300.
  const long row_cells = static_cast<long>(ncols_) * (static_cast<long>(count) * layers_ + 1);
  ForEachRow(first_row_, last_row_, row_cells, [&](int r) {
    // Counter and fault are local to the row and stored once at its end, so the result does not
    // depend on the order of the rows.
    long nodata_cells = 0;
    cell_fault fault;
    for (int c = ranges_[r].first; c <= ranges_[r].last; ++c) {
      if (!IsOwnCell(r, c)) continue;
      double out = 0;
      for (int l = 0; l < layers_; ++l) {
        const double value = region_layers_[l][r][c];
        const int code = RegionLayerCode(value);
        // The second and third layer may be empty in a cell, shown by a code of 0 or less. The
        // first layer has no such exception, and its code goes on to the rank test.
        if (l > 0 && code <= 0) continue;
        const int rank = RegionRank(rank_table_, largest_region_code_, code);
        if (rank < 1 || rank > region_count_) {
          // Keeps the first fault of the row only. Columns start at 1, so column 0 means that no
          // fault was found.
          if (fault.column == 0) fault = cell_fault{c, l + 1, value};
          continue;
        }
        // Adds the layer's share of the mix for its region. Shares of 0.75 and 0.25 with mixes of
        // 8 and 4 give 6 + 1 = 7.
        out += layer_weights_[l][r][c] *
               MixEntities(inputs, weights + static_cast<std::size_t>(rank) * count, count, r, c);
      }
      // The break counts a cell once, however many of its inputs are nodata. The value in out is
      // not changed by this.
      for (int e = 0; e < count; ++e)
        if (inputs[e][r][c] == nodata) {
          ++nodata_cells;
          break;
        }
      output_[r][c] = out;
    }
    row_nodata_cells_[static_cast<std::size_t>(r - first_row_)] = nodata_cells;
    row_faults_[static_cast<std::size_t>(r - first_row_)] = fault;
  });

  nodata_cells_ = 0;
  for (long n : row_nodata_cells_) nodata_cells_ += n;
  // Rows are searched from the first on, so the topmost faulty row is the one reported. By now the
  // sweep is complete and output_ already holds the values of this step, but the throw keeps the
  // caller from going on as usual.
  for (int r = first_row_; r <= last_row_; ++r) {
    const cell_fault& f = row_faults_[static_cast<std::size_t>(r - first_row_)];
    if (f.column == 0) continue;
    *diag_ << "FATAL: " << module_name_ << ", block " << name_ << ", " << day << "." << month
           << "." << year << " " << hour << ". h: the cell at row " << r << ", column "
           << f.column << " holds " << f.value << " in region layer " << f.layer << " ("
           << kLayerRegionGrids[f.layer - 1] << "), a code without region in "
           << kGridRegressionRegions << ": it has no weight to take" << kEndEntry;
    throw kErrSuperpositionRegions;
  }
  if (nodata_cells_ > 0)
    *diag_ << "WARNING: " << module_name_ << ", block " << name_ << " " << day << "." << month
           << "." << year << " " << hour << ". h: " << nodata_cells_
           << " cells where an input grid holds the nodata value " << nodata_
           << "; their inputs are combined as they are" << kEndEntry;
}

// Takes the date stored by the last Compute, so it belongs after that call and before the next
// one.
void cSuperposition::WriteOutputs() {
  if (!output_) return;
  owner_.WriteGridOutput(output_index_);
  if (!statistics_) return;
  // Zone statistics need both the zone grid and the code index. Without them no values are added,
  // but the step is still closed to match BeginStep.
  if (zone_grid_ && zone_code_index_)
    statistics_->AddGrid(output_, zone_grid_, nodata_, zone_code_index_, ranges_, first_row_,
                         last_row_, 1.0, mpi_regions_, process_number_);
  statistics_->EndStep(date_.year, date_.month, date_.day, date_.hour);
}

void cSuperposition::FlushBuffers() {
  if (statistics_) statistics_->FlushLines();
}

// Can be called again, since each part is reset once it is given back. The statistics go first
// because they were built on zones_ and the output, and the grid slot is returned before the
// grid's memory is freed.
void cSuperposition::Release() {
  if (statistics_) {
    statistics_->Release();
    statistics_.reset();
  }
  if (output_index_ > 0) {
    owner_.ReleaseGrid(output_index_);
    output_index_ = 0;
  }
  if (output_) {
    owner_.FreeMatrix(output_, first_row_, last_row_, 1, ncols_);
    output_ = nullptr;
  }
  zones_.clear();
}

}  // namespace tavro
