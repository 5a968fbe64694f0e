// siltingupclass (see siltingup.h): construction and its section, tracers,
// flushing and the release. The time step is in siltingup_step.cpp.
#include "lateral/siltingup.h"
#include "lateral/siltingup_kernels.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "core/ctlread.h"
#include "core/diaglog.h"
#include "core/errcodes.h"
#include "core/gridnames.h"
#include "core/gridstore.h"
#include "core/storefile.h"
#include "lateral/expression.h"
#include "settings/stdgrids.h"
#include "soil/unsatzon.h"  // kErrSubbasinTable: the soil model's subbasin table code
#include "tables/landuse.h"
#include "tables/multilay.h"
#include "tables/soiltab.h"

namespace tavro {

namespace {

constexpr char kGridGlacierCodes[] = "GlacierCodes";
constexpr int kGridElevationRecord = 2;
constexpr char kKeyword[] = "SiltingUpExpressions";
constexpr std::size_t kKeywordLength = sizeof(kKeyword) - 1;

// Statistics tables are written with four decimals.
constexpr int kTablePrecision = 4;

constexpr const char* kStateIdentifier[siltingupclass::kGridRows] = {
    "SiltingUpDisposition", "RainPause", "KineticEnergy", "TimeSinceLastSoilTillage",
    "DirectRunoffSiltingUp", ""};
constexpr const char* kUnit[siltingupclass::kGridRows] = {"1/(J/m2)", "d", "J/m2", "d", "mm",
                                                          "mm"};
// Bounds of a state read back: a rain pause is a day count; the time since
// the last tillage lies within a year (the days of the year before count
// from the last tillage day less 366); the disposition and the kinetic
// energy follow the user's expressions (method 3), which may give any
// number, or the built-in formulas (RestoreBoundsOfMethod).
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kRestoredLowest[siltingupclass::kGridRows] = {-kInfinity, 0, -kInfinity,
                                                               0,          -kInfinity, -kInfinity};
constexpr double kRestoredHighest[siltingupclass::kGridRows] = {
    kInfinity, kLongestCountedDays, kInfinity, 366, kInfinity, kInfinity};
// The longest wet spell whose rain energy the kinetic energy sums (a rain
// pause of the subbasin's minimum restarts it): a century, hours.
constexpr double kLongestWetSpellHours = 100 * 365.25 * 24;

constexpr const char* kSdispDescription =
    "name of the statistics for silting disposition SDISP ";
constexpr const char* kQdsuDescription =
    "name of the statistics for direct runoff from silting up model (QDSU) ";
constexpr const char* kGridDescription[5][2] = {
    {"name of the silting-up-disposition-grid, ", "Writegrid for silting-up-disposition-grid, "},
    {"name of the RAINPAUSE-grid, ", "Writegrid for RAINPAUSE-grid, "},
    {"name of the EKIN-grid, ", "Writegrid for EKIN-grid, "},
    {"name of the TSBB-grid, ", "Writegrid for TSBB-grid, "},
    {"name of the QDSU-grid, ", "Writegrid for QDSU-grid, "}};
constexpr const char* kParameterDescription[8] = {
    "parameter A for method 2 (I_0) ",  "parameter B for method 2 (I_inf) ",
    "parameter C for method 2 (I_inf) ", "parameter D for method 2 (I_inf) ",
    "parameter E for method 2 (C_v) ",  "parameter F for method 2 (C_v) ",
    "parameter G for method 2 (C_v) ",  "parameter H for method 2 (C_v) "};

// Names, bounds and notes of the parameters A to H of method 2
// (docs/parameter-bounds.md): A the initial and B the final infiltration
// capacity, E the factor of the decay coefficient, the others exponents.
constexpr const char* kParameterName[8] = {"A", "B", "C", "D", "E", "F", "G", "H"};
// The exponents act on days since tillage, sand percentages and the rain's
// energy: beyond +-10 a power of such a base leaves the range of a number
// (and published fits stay within +-2).
constexpr value_bound kExponentBound{-10, 10};
constexpr value_bound kParameterBound[8] = {
    {0, 1000, true}, {0, 1000},     kExponentBound, kExponentBound,
    {0, kInfinity},  kExponentBound, kExponentBound, kExponentBound};
constexpr const char* kParameterNote[8] = {
    "I_0 in mm/h", "of I_inf, mm/h", "an exponent of I_inf", "an exponent of I_inf",
    "of the decay coefficient C_v", "an exponent of C_v", "an exponent of C_v",
    "an exponent of C_v"};
// The minimum rain pause of a subbasin, days.
constexpr value_bound kRainPauseBound{0};

constexpr const char* kSubbasinHint =
    "\npossible error by using the same parameters\nfor groups of subbasins:\nat least the first "
    "AND the last subbasin code have\nto be specified with all their parameters like this:\n(if "
    "the smallest code is 1 and the largest code is 8)\n1\t8\n3\t3\n8\t8\n14\t14\n0.4\t0.4\n0.01\t"
    "0.01\n0.1\t0.1\n..\t..\nThen, to all subcatchments with zone-codes ranging from 1 to 7 the "
    "\nparameters of subbasin 1 will be assigned!";
constexpr const char* kErrorHead = "FATAL: \n-----------------error------------\n";

// One line of the control file with its line end; false at the end of the
// file when nothing was read. ends_line: a line end closed it.
bool ReadRawLine(std::FILE* file, std::string& line, bool& ends_line) {
  line.clear();
  ends_line = false;
  int ch;
  while ((ch = std::fgetc(file)) != EOF) {
    line.push_back(static_cast<char>(ch));
    if (ch == '\n') {
      ends_line = true;
      return true;
    }
  }
  return !line.empty();
}

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string Layered(const char* base, int layer) { return base + std::to_string(layer); }

}  // namespace

siltingupclass::siltingupclass(int& error, const shared_run_values& values,
                               statistics_registry* registry, int registry_capacity)
    : teilmodellklasse(error, values) {
  ReadOwnParameters(error, [&] {
    *diag_ << "DEBUG: file siltingup, compiled at " << __DATE__ << ", " << __TIME__ << kEndEntry;
    BindInputs();
    ReadSection();
  });
  if (error != 0 || header_.flow_control == 0) return;
  CatchErrorCode(error, [&] {
    MakeTables(registry, registry_capacity);
    MakeGrids();
    balance_ = std::make_unique<water_balance>(*this, first_row_, last_row_, ncols_, column_ranges_,
                                               zone_grid_, nodata_value_);
    // The module stores no water between steps: what reaches the surface
    // leaves it in the same step, to the soil or as direct runoff.
    balance_->Start([](int, int) { return 0.0; });
    row_faults_.assign(static_cast<std::size_t>(nrows_) + 2, row_fault{});
  });
  if (error != 0) FreeAll();
}

// --- construction ------------------------------------------------------------------

void siltingupclass::BindInputs() {
  const auto data = [&](int index) { return Record(index)->data; };
  if (const int index = FindGrid(kGridMPIRegions, true); index > 0) regions_ = data(index);
  if (FindGrid(kGridGlacierizedCells, true) > 0 || FindGrid(kGridGlacierCodes, true) > 0) {
    *diag_ << "FATAL: error: Silting-Up module cannot be used when glacier model is active. "
              "Remove grids for glacier codes and glaciated cell fractions from the grid list"
           << kEndEntry;
    throw kErrSiltingUpWithGlacier;
  }
  if (Record(kGridElevationRecord)) elevation_ = data(kGridElevationRecord);
  layers_ = multilayer_table_ && multilayer_table_[0].GetCode() >= 1
                ? std::max(1, multilayer_table_[1].GetLayerCount())
                : 1;
  landuse_count_ = landuse_table_ ? landuse_table_[0].GetCode() : 0;
  soil_count_ = soil_table_ ? soil_table_[0].code : 0;
  WarnAboutDefaultGrainSizes();
  landuse_.assign(static_cast<std::size_t>(layers_) + 1, nullptr);
  vegetation_cover_.assign(static_cast<std::size_t>(layers_) + 1, nullptr);
  for (int k = 1; k <= layers_; ++k) {
    landuse_[static_cast<std::size_t>(k)] = data(RequireGrid(Layered(kGridLanduse, k)));
    vegetation_cover_[static_cast<std::size_t>(k)] =
        data(RequireGrid(Layered(kGridVegetationCoverage, k)));
  }
  soil_types_ = data(RequireGrid(kGridSoilTypes));
  surface_storage_ = data(RequireGrid(kGridSurfStorSiltingUp));
  if (response_units_ != 0) {
    hru_ = data(RequireGrid(kGridHydrologicResponseUnits));
    hru_master_ = data(RequireGrid(kGridMasterHydrologicResponseUnits));
  }
}

void siltingupclass::WarnAboutDefaultGrainSizes() const {
  std::string codes;
  int count = 0;
  for (int i = 1; i <= soil_count_; ++i) {
    if (soil_table_[i].grain_size_given) continue;
    codes += (count++ ? ", " : "") + std::to_string(soil_table_[i].code);
  }
  if (count == 0) return;
  *diag_ << "WARNING: " << module_name_ << ": " << (count == 1 ? "soil type " : "soil types ")
         << codes << " of [soil_table] " << (count == 1 ? "gives" : "give")
         << " no \"GrainSizeDist\": the crusts form from the default fractions (sand 0.3333, "
            "silt 0.3333, clay 0.3334)"
         << kEndEntry;
}

void siltingupclass::ReadSection() {
  silting_section& s = section_;
  std::FILE* f = control_file_;
  ReadMethodAndSdisp();
  ReadLineValues(f, kQdsuDescription, {&s.qdsu_file, &s.qdsu_statcode});
  for (int g = 0; g < 5; ++g) {
    ReadLineValues(f, kGridDescription[g][0], {&s.grid_file[g]});
    ReadLineValues(f, kGridDescription[g][1], {&s.writecode[g]});
  }
  ReadSubbasinTable();
  const char* readgrid = "read control parameter for storage grids for ";
  ReadLineValues(f, readgrid, {&s.readgrid});
  readgrid_ = s.readgrid;
  if (s.method == 2) {
    double* p[8] = {&s.parameters.A, &s.parameters.B, &s.parameters.C, &s.parameters.D,
                    &s.parameters.E, &s.parameters.F, &s.parameters.G, &s.parameters.H};
    for (int i = 0; i < 8; ++i) {
      ReadLineValues(f, kParameterDescription[i], {p[i]});
      CheckValueBound(*p[i], kParameterName[i], kParameterBound[i], kParameterNote[i]);
    }
    FailOnBadValues();
    ExpectSectionEnd(f, kParameterDescription[7]);
  } else if (s.method == 3) {
    ReadExpressions();
    ExpectSectionEnd(f, "the block of SiltingUpExpressions");
  } else {
    s.method = 1;
    ExpectSectionEnd(f, readgrid);
  }
}

// The method line is optional: a third line whose first word is a whole
// number gives the method, otherwise it is already the SDISP line.
void siltingupclass::ReadMethodAndSdisp() {
  silting_section& s = section_;
  std::FILE* f = control_file_;
  const long offset = std::ftell(f);
  control_line line;
  long long method = 0;
  const bool method_line = ReadWordLine(f, line) && !IsSectionLine(line) &&
                           ParseWholeInteger(line.words.front(), -2147483647LL, 2147483647LL,
                                             method) == number_fault::kNone;
  std::fseek(f, offset, SEEK_SET);
  s.method = 1;
  if (method_line) {
    ReadLineValues(f, "method for ", {&s.method});
    if (s.method < 1 || s.method > 3)
      *diag_ << "WARNING: " << ControlFilePlace(LastValueOffset()) << ": the method " << s.method
             << " of " << module_name_ << " is none of 1, 2 and 3; it runs as method 1"
             << kEndEntry;
  }
  // Without a method line this line itself is the SDISP line; a number that
  // is no whole number stands where neither may.
  ReadLineValues(f, kSdispDescription, {&s.sdisp_file, &s.sdisp_statcode});
}

[[noreturn]] void siltingupclass::ThrowSubbasinError(const std::string& text) {
  *diag_ << kErrorHead << text << kEndEntry;
  throw kErrSubbasinTable;
}

// Codes of the subbasins that carry a minimum rain pause, then the values;
// a subbasin between two listed codes takes the value of the code below.
void siltingupclass::ReadSubbasinTable() {
  std::FILE* f = control_file_;
  const int n = zone_count_;
  const int c0 = n >= 1 ? static_cast<int>(zone_table_[1].code) : 0;
  const int cmax = largest_zone_code_;
  subbasin_code_table_.assign(static_cast<std::size_t>(n) + 1, 0);
  min_rain_pause_.assign(static_cast<std::size_t>(n) + 1, 0.0);
  const std::string from = " (from " + control_path_ + ") for a subbasin in " + module_name_;
  int last = 0;       // the code last read
  int last_index = 0;  // its subbasin index
  bool first = true;
  while (true) {
    long offset = -1;
    const std::string word = ReadControlWord(f, &offset);
    // Where the word stands, so that a line missing before it is found.
    const std::string place = "\n(" + ControlFilePlace(offset) + ": \"" + word + "\")";
    // Wholly a whole number: "2,5" or "2abc" is no code 2.
    long long code_read = 0;
    if (ParseWholeInteger(word, INT_MIN, INT_MAX, code_read) != number_fault::kNone)
      ThrowSubbasinError("error reading code[" + std::to_string(last) + "] for " + module_name_ +
                         kSubbasinHint + place);
    const int code = static_cast<int>(code_read);
    const int index = code > 0 && code <= cmax ? zone_code_index_[code] : 0;
    if (index < 1)
      ThrowSubbasinError("error! there is no code " + std::to_string(code) + from + kSubbasinHint +
                         place);
    // The list must start with the smallest code and ascend; anything else
    // would leave subbasins with values of an unrelated code.
    if ((first && code != c0) || (!first && code <= last))
      ThrowSubbasinError("error! code " + std::to_string(code) + from +
                         (first ? " does not start the list with the smallest code " +
                                      std::to_string(c0)
                                : " does not ascend after code " + std::to_string(last)) +
                         kSubbasinHint + place);
    subbasin_code_table_[static_cast<std::size_t>(index)] = code;
    for (int i = last_index + 1; i < index; ++i) subbasin_code_table_[static_cast<std::size_t>(i)] = -1;
    last = code;
    last_index = index;
    first = false;
    if (code == cmax) break;
  }
  ReadRestOfLine(f, line_b_);
  for (int i = 1; i <= n; ++i) {
    const std::size_t k = static_cast<std::size_t>(i);
    if (subbasin_code_table_[k] < 1) {
      min_rain_pause_[k] = min_rain_pause_[k - 1];
      continue;
    }
    long offset = -1;
    const std::string word = ReadControlWord(f, &offset);
    value_offset_ = offset;
    double value = 0;
    // A value must be wholly a finite number: "nan" or "1.5d" is no pause.
    if (ParseWholeNumber(word, value) != number_fault::kNone)
      ThrowSubbasinError("error reading RainPause[" + std::to_string(subbasin_code_table_[k]) +
                         "] for " + module_name_ + " (minimum rainpause)" + kSubbasinHint +
                         "\n(" + ControlFilePlace(offset) + ": \"" + word + "\")");
    CheckValueBound(value, "the minimum rain pause of subbasin code " +
                               std::to_string(subbasin_code_table_[k]),
                    kRainPauseBound, "days");
    min_rain_pause_[k] = value;
  }
  // The rest of the value line is skipped, as that of the code line after
  // the largest code: one section may serve basins of fewer subbasins.
  ReadRestOfLine(f, line_b_);
  FailOnBadValues();
}

// The "SiltingUpExpressions" block: the keyword at the start of a line,
// "{", statements each ended by ";", "}".
void siltingupclass::ReadExpressions() {
  std::FILE* f = control_file_;
  std::vector<std::string>& list = section_.expressions;
  list.clear();
  const std::string quoted_path = "\"" + control_path_ + "\"";
  const auto bracket_error = [&](const char* which, const char* bracket, int code) {
    *diag_ << "FATAL: error looking for " << which << " bracket \"" << bracket << "\" after \""
           << kKeyword << "\" in control file " << quoted_path << kEndEntry;
    throw code;
  };
  std::string line;
  bool ends_line = false;
  while (true) {
    const long keyword_at = std::ftell(f);
    const bool got = ReadRawLine(f, line, ends_line);
    const bool keyword = got && line.compare(0, kKeywordLength, kKeyword) == 0;
    if (!keyword) {
      if (!got || !ends_line || line[0] == '\n') {
        *diag_ << "FATAL: no SiltingUpExpressios found (at least X, Y and Z must be initialized) "
                  "in control file "
               << quoted_path << kEndEntry;
        throw kErrNoExpressions;
      }
      continue;
    }
    std::string collected = line.substr(kKeywordLength);
    std::string inspected = collected;
    while (collected.find('{') == std::string::npos &&
           inspected.find_first_not_of(" \t\r\n") == std::string::npos) {
      if (!ReadRawLine(f, line, ends_line)) bracket_error("opening", "{", kErrNoOpeningBracket);
      collected += line;
      inspected = line;
    }
    const std::size_t open = collected.find('{');
    if (open == std::string::npos) bracket_error("opening", "{", kErrNoOpeningBracket);
    while (collected.find('}', open) == std::string::npos) {
      if (!ReadRawLine(f, line, ends_line)) bracket_error("closing", "}", kErrNoClosingBracket);
      collected += line;
    }
    const std::size_t close = collected.find('}', open);
    std::string content = collected.substr(open + 1, close - open - 1);
    if (content.find(';') == std::string::npos) continue;
    content += ' ';
    std::size_t start = 0;
    for (std::size_t semicolon = content.find(';'); semicolon != std::string::npos;
         semicolon = content.find(';', start)) {
      std::string statement;
      for (std::size_t i = start; i < semicolon; ++i)
        if (!IsWhite(content[i])) statement.push_back(content[i]);
      list.push_back(statement);
      start = semicolon + 1;
    }
    for (const std::string& statement : list)
      for (const std::string& number : expression_parser::PartlyReadNumbers(statement))
        *diag_ << "WARNING: " << ControlFilePlace(keyword_at) << ", block " << kKeyword
               << ": the number \"" << number << "\" of the statement \"" << statement
               << "\" is read as " << RoundTripText(std::strtod(number.c_str(), nullptr))
               << ", as far as it is a number (write it whole)" << kEndEntry;
    return;
  }
}

void siltingupclass::MakeTables(statistics_registry* registry, int registry_capacity) {
  const auto make = [&](std::unique_ptr<zonalstatistic>& table, std::vector<zone_record>& zones,
                        const std::string& file, int statcode, const char* title) {
    if (zone_table_)
      zones.assign(zone_table_, zone_table_ + zone_count_ + 1);
    else
      zones.assign(1, zone_record{});
    int error = 0;
    table = std::make_unique<zonalstatistic>(error, diag_, rel_cell_area_, nrows_, ncols_,
                                             zones.data(), zone_count_, statcode, kTablePrecision,
                                             file, output_directory_, output_list_count_,
                                             output_list_codes_, nodata_value_);
    if (error != 0) throw error;
    table->WriteHeader(title, module_name_, registry, registry_capacity);
  };
  make(sdisp_table_, sdisp_zones_, section_.sdisp_file, section_.sdisp_statcode,
       "Silting_up_disposition_");
  make(qdsu_table_, qdsu_zones_, section_.qdsu_file, section_.qdsu_statcode,
       "Direct_Discharge_Silting_Up");
}

void siltingupclass::MakeGrids() {
  TakeFreeGridIndex();  // none free: "no free grid left" and 12
  declarations_.clear();
  for (int g = 0; g < kGridRows; ++g) {
    identifiers_[g] = kStateIdentifier[g];
    const bool state = g < kDirectRunoff;
    declarations_.push_back({identifiers_[g], kUnit[g],
                             state ? grid_kind::kState : grid_kind::kFlux, 0, state,
                             grid_start::kZeroInCatchment, true, 0.0, kRestoredLowest[g],
                             kRestoredHighest[g]});
  }
  grids_ = std::make_unique<grid_set>(declarations_);
  for (int g = 0; g < 5; ++g) {
    grid_binding& b = grids_->Binding(g);
    b.file_name = section_.grid_file[g];
    b.writecode = section_.writecode[g];
  }
  RestoreBoundsOfMethod();
  grids_->Allocate(*this, first_row_, last_row_);
  if (section_.readgrid == 1) grids_->ReadSaved(*this);
}

// The built-in formulas (methods 1 and 2) give a decay coefficient C_v of
// E times powers of positive numbers (E is at least 0), and a kinetic
// energy that sums I W (1 - cover) dt / 60 over a wet spell: at most 28.33
// J/m2 per mm of water reaching the surface (Wischmeier and Smith 1978),
// and that water at most twice the world's record rain and the melt
// ceiling over the spell.
void siltingupclass::RestoreBoundsOfMethod() {
  if (section_.method == 3) return;
  grids_->Binding(kDisposition)
      .RestoreWithin(0, kInfinity, "the built-in decay coefficient of method " +
                                       std::to_string(section_.method) + " is never below 0");
  const double water = 2 * RecordRainMm(kLongestWetSpellHours) +
                       kMeltCeilingMmPerDay * kLongestWetSpellHours / 24;
  const double energy = KineticEnergyPerMm(kMaxEnergyIntensity) * water;
  grids_->Binding(kKineticEnergy)
      .RestoreWithin(0, energy,
                     "the energy of " + RoundTripText(KineticEnergyPerMm(kMaxEnergyIntensity)) +
                         " J/m2 per mm of water of method " + std::to_string(section_.method) +
                         " over a century of twice the world's record rain and a melt of " +
                         RoundTripText(kMeltCeilingMmPerDay) + " mm a day");
}

// --- set-up and stages ---------------------------------------------------------------

void siltingupclass::SetInterceptionFirst(int interception_first) {
  if (header_.flow_control == 0) return;
  SelectInputGrid(interception_first != 0);
}

void siltingupclass::SelectInputGrid(bool interception_first) {
  interception_first_ = interception_first;
  if (input_) return;
  const std::string throughfall = Layered(kGridThroughfall, 0);
  const int index = interception_first
                        ? RequireOneOfGrids(kGridSnowcoverOutflow, throughfall, kGridPrecipitation)
                        : RequireOneOfGrids(throughfall, kGridSnowcoverOutflow, kGridPrecipitation);
  input_ = Record(index)->data;
}

void siltingupclass::InitTracers(int& error, int tracer_count, tracer_entry* tracer_table,
                                 statistics_registry* registry, int registry_capacity) {
  error = 0;
  if (header_.flow_control == 0) return;
  teilmodellklasse::InitTracers(error, tracer_count, tracer_table, registry, registry_capacity);
  if (error != 0) return;
  CatchErrorCode(error, [&] {
    tracer_entries_ = tracer_table;
    tracer_input_ = LinkTracerInputs({"interception_model", "snow_model", "irrigation", "input"});
  });
}

void siltingupclass::ReleaseTracers() {
  if (header_.flow_control == 0) return;
  teilmodellklasse::ReleaseTracers();
  tracer_input_.clear();
  tracer_entries_ = nullptr;
}

void siltingupclass::FlushBuffers() {
  if (header_.flow_control == 0) return;
  if (sdisp_table_) sdisp_table_->FlushLines();
  if (qdsu_table_) qdsu_table_->FlushLines();
  FlushTracerStatistics();
}

void siltingupclass::ReleaseModule() {
  if (header_.flow_control != 0) FreeAll();
  teilmodellklasse::ReleaseModule();
}

void siltingupclass::FreeAll() {
  for (auto* table : {&sdisp_table_, &qdsu_table_}) {
    if (*table) (*table)->Release();  // writes what is buffered
    table->reset();
  }
  sdisp_zones_.clear();
  qdsu_zones_.clear();
  balance_.reset();
  if (grids_) grids_->Free(*this);
  min_rain_pause_.clear();
  subbasin_code_table_.clear();
  section_.expressions.clear();
  row_faults_.clear();
}

}  // namespace tavro
