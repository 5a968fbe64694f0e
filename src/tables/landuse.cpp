// Land-use entries and the land-use table reader (see landuse.h).
//
// Every failure of an entry logs a FATAL naming the entry and the item first,
// then the table's own entry "landuse table code C: some values could not be
// read" with the entry's text, and throws 29. No list is read past its end
// and no value is left unset: a list shorter than its fixpoint count, a day
// list separated by commas, an empty list, a block cut off by the end of the
// file and a one-line entry with fewer than its 37 fields are all rejected.
#include "tables/landuse.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <string_view>
#include <new>
#include <limits>
#include <sstream>

#include "core/calendar.h"
#include "core/ctlread.h"
#include "core/modelobj.h"
#include "core/diaglog.h"
#include "core/errcodes.h"
#include "settings/defltuzr.h"
#include "tables/tabitem.h"

namespace tavro {

namespace {

constexpr int kOneLineFields = 37;
constexpr int kOneLineFixpoints = 4;
constexpr int kMonthlyValues = 14;  // 0 December, 1..12, 13 January

// Block defaults of the optional lists and values.
constexpr double kDefaultRsInterception = 20;   // s/m
constexpr double kDefaultRsEvaporation = 200;   // s/m
constexpr double kDefaultStemDiameter = 0.01;   // m
constexpr double kDefaultResidueCoverage = 0.01;
constexpr double kDefaultCropDistance = 0.3;    // m
constexpr double kDefaultKST = 10;
constexpr double kDefaultCWR = 1.5;
constexpr int kDefaultCultivation = 3;  // "other"
constexpr std::array<double, 4> kDefaultRoughCoeff = {0, 0.0198, 0.712, 0.142};
constexpr int kNoTillageDay = -9999;
constexpr double kDefaultOffset1 = -3.4;
constexpr double kDefaultOffset2 = 12;

// Bounds of list values and of the stress parameters: fractions stay within
// 0..1, leaf area index (m2/m2) and root depth (m) within what any
// vegetation reaches, resistances (s/m) within a million (a closed canopy;
// a negative one is taken as 0 by the parameter grids, as stored tables may
// rely on), roughness lengths (m, raised to 0.01 m by the parameter grids)
// and stem diameters (m) within what any canopy has, the
// root shape above -1 (below it the root density turns negative in the
// lower half of the root zone), the dryness suction (m) below that of
// oven-dry soil, the interception capacity (mm; negative: the interception
// model's own) below 100; every other list value must at least be finite and
// far below what float grids hold.
struct list_range {
  const char* key;
  double low;
  double high;
};
constexpr double kLargestResistance = 1e6;
constexpr list_range kListRanges[] = {
    {"Albedo", 0, 1},
    {"VCF", 0, 1},
    {"LAI", 0, kLargestLeafAreaIndex},
    {"RootDepth", 0, kDeepestRoots},
    {"rsc", -kLargestResistance, kLargestResistance},
    {"rs_interception", -kLargestResistance, kLargestResistance},
    {"rs_evaporation", -kLargestResistance, kLargestResistance},
    {"Z0", -100, 100},
    {"SR_StemDiameter", 0, 10},
    {"SR_ResidCovrg", 0, 1},
    {"RootDist", -1, 100},
    {"TReduWet", 0, 1},
    {"LimitReduWet", 0, 1},
    {"HReduDry", 0, 1e5},
    {"IntercepCap", -1e30, kLargestInterceptionCapacity}};

// The bounds of a key of the table above, or null.
const list_range* RangeOf(std::string_view key) {
  for (const list_range& r : kListRanges)
    if (key == r.key) return &r;
  return nullptr;
}
constexpr double kLargestListValue = 1e30;

// What field f (1-based) of a one-line entry holds, for messages.
std::string OneLineFieldName(int f) {
  static const char* const kLists[] = {"JulDays", "LAI", "Z0", "VCF", "RootDepth"};
  if (f == 1) return "code";
  if (f == 2) return "name";
  if (f == 3) return "albedo";
  if (f <= 15) return "rsc of month " + std::to_string(f - 3);
  if (f <= 35) {
    const int k = f - 16;
    return std::string(kLists[k / 4]) + " of fixpoint " + std::to_string(k % 4 + 1);
  }
  return f == 36 ? "RootDist" : "HReduDry";
}

// "control file C, line N, section [landuse_table]: " of line of file;
// empty when the place is unknown.
std::string TablePlace(const std::string& file, long line) {
  if (file.empty() || line < 1) return std::string();
  return ControlLineName(file, line) + ", section [landuse_table]: ";
}

// The table's own closing entry of a failed entry, then the error code.
// place (TablePlace) goes in front of every entry that names none.
[[noreturn]] void FailEntry(diagnostics_log& diag, int code, const std::string& text,
                            const std::string& specific, const std::string& place) {
  const std::string fatal = "FATAL: ";
  if (!specific.empty()) {
    if (specific.rfind(fatal, 0) == 0 && specific.rfind(fatal + "control file ", 0) != 0)
      diag << fatal << place << specific.substr(fatal.size()) << kEndEntry;
    else
      diag << specific << kEndEntry;
  }
  diag << "FATAL: " << place << "landuse table code " << code
       << ": some values could not be read\n" << text << kEndEntry;
  throw kErrTableEntry;
}

// Reads the items of one block for one entry: every failure names the entry
// and the item.
class block_items {
 public:
  block_items(diagnostics_log& diag, const std::string& items, int code,
              const std::string& file = std::string(), long line = 0)
      : diag_(diag), items_(items), code_(code), file_(file), line_(line) {}

  // A failure of the item of key names its line, any other the entry's.
  [[noreturn]] void Fail(const std::string& specific, const char* key = nullptr) const {
    FailEntry(diag_, code_, items_, specific, key ? Place(key) : TablePlace(file_, line_));
  }
  [[noreturn]] void Missing(const char* key) const {
    Fail("FATAL: parameter \"" + std::string(key) + "\" not found for land use " +
         std::to_string(code_));
  }
  // The item; a key without a "= value;" after it fails.
  table_item Item(const char* key) const {
    table_item item = FindTableItem(items_, key);
    if (item.state == item_state::kMalformed)
      Fail("FATAL: landuse table code " + std::to_string(code_) + ": item \"" + key +
               "\" has no value of the form \"" + key + " = value;\"",
           key);
    return item;
  }
  void Required(const char* key, double& destination) const {
    const table_item item = Item(key);
    if (item.state == item_state::kAbsent) Missing(key);
    destination = Number(key, item.value);
  }
  void Required(const char* key, int& destination) const {
    const table_item item = Item(key);
    if (item.state == item_state::kAbsent) Missing(key);
    destination = Whole(key, item.value);
  }
  // False (destination = fallback) when the key is absent.
  bool Optional(const char* key, double& destination, double fallback) const {
    const table_item item = Item(key);
    destination = item.state == item_state::kFound ? Number(key, item.value) : fallback;
    return item.state == item_state::kFound;
  }
  bool Optional(const char* key, int& destination, int fallback) const {
    const table_item item = Item(key);
    destination = item.state == item_state::kFound ? Whole(key, item.value) : fallback;
    return item.state == item_state::kFound;
  }
  // The value must be wholly one finite number (one whole number).
  double Number(const char* key, const std::string& value) const {
    double number = 0;
    const number_fault fault = ParseWholeNumber(value, number);
    if (fault != number_fault::kNone) Refuse(key, value, NumberFaultText(fault, false, 0, 0));
    if (const list_range* range = RangeOf(key); range && !(number >= range->low && number <= range->high))
      Refuse(key, value, "lies outside " + RoundTripText(range->low) + " to " +
                             RoundTripText(range->high));
    return number;
  }
  int Whole(const char* key, const std::string& value) const {
    long long number = 0;
    const number_fault fault = ParseWholeInteger(value, INT_MIN, INT_MAX, number);
    if (fault != number_fault::kNone)
      Refuse(key, value, NumberFaultText(fault, true, INT_MIN, INT_MAX));
    return static_cast<int>(number);
  }
  [[noreturn]] void Refuse(const std::string& key, const std::string& value,
                           const std::string& why) const {
    std::string text = value;
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.erase(0, 1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    Fail("FATAL: " + Place(key) + "landuse table code " + std::to_string(code_) + ": \"" + key +
         "\" = \"" + text + "\" " + why);
  }
  // "control file F, line N, section [landuse_table]: " for the line of
  // key's item (items start on the entry's first line); empty when unknown.
  std::string Place(const std::string& key) const {
    if (file_.empty()) return std::string();
    const std::size_t at = std::min(FindItemValue(items_, key, false), items_.size());
    const long line = line_ + static_cast<long>(std::count(items_.begin(),
                                                           items_.begin() + static_cast<long>(at), '\n'));
    return ControlLineName(file_, line) + ", section [landuse_table]: ";
  }
  // The whole days of the list item of key in days[1..n], and in days[0]
  // the last one a year earlier; a list without a day, or with a field that
  // is no whole day, fails.
  std::vector<int> DayList(const char* key, const table_item& item) const {
    const int n = CountListFields(item.value);
    const std::string entry =
        "FATAL: landuse table code " + std::to_string(code_) + ": \"" + key + "\" holds ";
    if (n == 0) Fail(entry + "no day", key);
    std::vector<int> days(static_cast<std::size_t>(n) + 1);
    const int read = ReadIntegers(item.value, days.data() + 1, n);
    if (read < n)
      Fail(entry + std::to_string(n) + " fields, of which " + std::to_string(read) +
           " read as whole days (days are separated by blanks or tabs):" + item.value,
           key);
    days[0] = days[static_cast<std::size_t>(n)] - 366;
    return days;
  }
  void SetCode(int code) { code_ = code; }
  int Code() const { return code_; }

 private:
  diagnostics_log& diag_;
  const std::string& items_;
  int code_;
  std::string file_;  // compiled control file, or empty
  long line_;         // line of the entry's first line
};

int MethodOfKeyword(const std::string& keyword) {
  if (keyword == "VariableDayCount") return kMethodVariableDayCount;
  if (keyword == "DynamicPhenology_1") return kMethodDynamicPhenology1;
  if (keyword == "DynamicPhenology_2") return kMethodDynamicPhenology2;
  if (keyword == "DynamicPhenology_3") return kMethodDynamicPhenology3;
  if (keyword == "DynamicPhenology_4") return kMethodDynamicPhenology4;
  return 0;
}

// The method keyword of an entry's first line, empty for a one-line entry.
// The keyword tests run in method order; the first that holds wins.
std::string BlockKeyword(const std::string& line) {
  if (line.find("method") == std::string::npos || line.find('{') == std::string::npos) return "";
  for (const char* keyword : {"VariableDayCount", "DynamicPhenology_1", "DynamicPhenology_2",
                              "DynamicPhenology_3", "DynamicPhenology_4"})
    if (line.find(keyword) != std::string::npos) return keyword;
  return "";
}

// The cyclic element 0 of a fixpoint list of n values in 1..n.
void CloseCycle(std::vector<double>& values, int n) { values[0] = values[static_cast<std::size_t>(n)]; }

}  // namespace

bool IsLanduseBlockKey(std::string_view key) {
  static const char* const kKeys[] = {
      "method", "RootDist", "TReduWet", "useInternalParameters", "LimitReduWet", "HReduDry",
      "StartVegetationPeriodForBalance", "StopVegetationPeriodForBalance",
      "JDVegetationResetForBalance", "JDVegetationWriteForBalance", "IntercepCap",
      "StressFactorDynPhen", "JulDays", "F*", "DP1_t1_dorm", "DP1_T_Bf", "JDReset_TStart",
      "maxStartJDforDP1", "DP2_t0_dorm", "DP2_t1_dorm", "DP2_T_Bf", "DP2_T_Bc", "DP2_Par_a",
      "DP2_Par_b", "DP2_Offset_1", "DP2_Offset_2", "DP4_t0_dorm", "DP4_t1_dorm", "DP4_T0",
      "DP4_T1", "DP4_Par_a", "DP4_Par_b", "DP4_T_xylstop", "DP4_t_xs1", "DP4_SPSLF",
      "ForcingThreshold", "Albedo", "rsc", "LAI", "Z0", "VCF", "RootDepth", "AltDep",
      "rs_interception", "rs_evaporation", "SoilTillage", "SR_cultivation", "SR_CropDistX",
      "SR_CropDistY", "SR_K_ST", "SR_C_WR", "SR_rough_coeff1", "SR_rough_coeff2",
      "SR_StemDiameter", "SR_ResidCovrg", "n-factor", "nf_freezing", "nf_thawing"};
  for (const char* known : kKeys)
    if (key == known) return true;
  return false;
}

long LanduseDayOfYear(long day, long month, long year) {
  if (month < 1) return day;
  const int m = month > 12 ? 12 : static_cast<int>(month);
  return day + DayOfYear(year, m, 1) - 1;
}

int ParameterMask(const std::string& text) {
  int mask = 0;
  const std::size_t length = std::min<std::size_t>(text.size(), 8);
  for (std::size_t i = 0; i < length; ++i)
    if (text[i] == '1') mask |= 1 << (7 - i);
  return mask;
}

bool TableValueRange(const landuse_entry* table, int count, int bit, double& low, double& high) {
  low = std::numeric_limits<double>::infinity();
  high = -low;
  if (!table || count < 1) return false;
  for (int i = 1; i <= count; ++i) {
    const landuse_entry& e = table[i];
    // Fixpoints 0..n; the resistances of one-line entries monthly 0..13.
    const bool monthly = e.GetMethod() <= kMethodOneLine;
    int length = e.GetFixpointCount() + 1;
    const double* list = nullptr;
    switch (bit) {
      case kBitAlbedo: list = e.GetAlbedo(); break;
      case kBitEvaporation: list = e.GetRsEvaporation(); length = monthly ? 14 : length; break;
      case kBitCanopy: list = e.GetRsc(); length = monthly ? 14 : length; break;
      case kBitInterception: list = e.GetRsInterception(); length = monthly ? 14 : length; break;
      case kBitLAI: list = e.GetLAI(); break;
      case kBitCoverage: list = e.GetVCF(); break;
      case kBitRootDepth: list = e.GetRootDepth(); break;
      case kBitRoughness: list = e.GetZ0(); break;
      default: break;
    }
    if (!(e.GetParameterMask() & bit) || !list || length < 1) return false;
    for (int k = 0; k < length; ++k) {
      low = std::min(low, list[k]);
      high = std::max(high, list[k]);
    }
  }
  return true;
}

landuse_entry::landuse_entry() = default;

bool landuse_entry::TryGetDayOfYear(long day, long month, long year, int& day_of_year,
                                    vegetation_fault& fault) const {
  const long result = LanduseDayOfYear(day, month, year);
  if (result < 0 || result > 366) {
    fault = {.day = day, .month = month, .year = year, .result = result, .code = kDayOfYearError};
    return false;
  }
  day_of_year = static_cast<int>(result);
  return true;
}

int landuse_entry::GetDayOfYear(long day, long month, long year) const {
  int day_of_year = 0;
  vegetation_fault fault;
  if (!TryGetDayOfYear(day, month, year, day_of_year, fault)) {
    if (diag_) LogFault(*diag_, fault);
    throw fault.code;
  }
  return day_of_year;
}

double landuse_entry::GetForcingThreshold(int i) const {
  if (method_ != kMethodDynamicPhenology3 || forcing_threshold_.empty()) return -1;
  return forcing_threshold_[static_cast<std::size_t>(i)];
}

void landuse_entry::SetBlockDefaults(int n) {
  const std::size_t size = static_cast<std::size_t>(n) + 1;
  soil_tillage_count_ = 0;
  soil_tillage_.assign(1, kNoTillageDay);
  sr_cultivation_ = kDefaultCultivation;
  sr_crop_dist_x_ = kDefaultCropDistance;
  sr_crop_dist_y_ = kDefaultCropDistance;
  sr_k_st_ = kDefaultKST;
  sr_c_wr_ = kDefaultCWR;
  sr_rough_coeff1_ = kDefaultRoughCoeff;
  sr_rough_coeff2_ = kDefaultRoughCoeff;
  sr_stem_diameter_.assign(size, kDefaultStemDiameter);
  sr_resid_covrg_.assign(size, kDefaultResidueCoverage);
  n_factor_.assign(size, -1);
  nf_freezing_ = -1;
  nf_thawing_ = -1;
}

// ---------------------------------------------------------------------------
// One-line format

void landuse_entry::ReadOneLineEntry(diagnostics_log& diag, const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> fields;
  for (std::string field; in >> field && static_cast<int>(fields.size()) < kOneLineFields;)
    fields.push_back(field);

  int code = code_;  // the position until the code is read
  auto fail = [&](int f) {
    const std::string what =
        f > static_cast<int>(fields.size())
            ? " is missing (a one-line entry has " + std::to_string(kOneLineFields) + " fields)"
            : " \"" + fields[static_cast<std::size_t>(f - 1)] + "\" is not a number";
    FailEntry(diag, code, line,
              "FATAL: landuse table code " + std::to_string(code) + ": field " +
                  std::to_string(f) + " (" + OneLineFieldName(f) + ")" + what,
              TablePlace(place_file_, place_line_));
  };
  auto number = [&](int f) {
    double value = 0;
    if (f > static_cast<int>(fields.size())) fail(f);
    const number_fault fault = ParseWholeNumber(fields[static_cast<std::size_t>(f - 1)], value);
    if (fault == number_fault::kNotANumber) fail(f);
    if (fault != number_fault::kNone) value = std::numeric_limits<double>::quiet_NaN();
    // Every field keeps the bounds of its block key (albedo those of "Albedo").
    const std::string field = OneLineFieldName(f);
    double low = -kLargestListValue;
    double high = kLargestListValue;
    for (const auto& [bounded, from, to] : kListRanges)
      if (field.rfind(bounded, 0) == 0 || (f == 3 && std::string_view(bounded) == "Albedo")) {
        low = from;
        high = to;
      }
    if (!(value >= low && value <= high))
      FailEntry(diag, code, line,
                "FATAL: landuse table code " + std::to_string(code) + ": field " +
                    std::to_string(f) + " (" + field + ") \"" +
                    fields[static_cast<std::size_t>(f - 1)] + "\" " +
                    (fault != number_fault::kNone
                         ? NumberFaultText(fault, false, 0, 0)
                         : "lies outside " + RoundTripText(low) + " to " + RoundTripText(high)),
                TablePlace(place_file_, place_line_));
    return value;
  };
  auto integer = [&](int f) {
    int value = 0;
    if (f > static_cast<int>(fields.size()) ||
        ReadIntegers(fields[static_cast<std::size_t>(f - 1)], &value, 1) != 1)
      fail(f);
    return value;
  };

  code = integer(1);
  if (fields.size() < 2) fail(2);
  const double albedo = number(3);
  std::vector<double> rsc(kMonthlyValues);
  for (int m = 1; m <= 12; ++m) rsc[static_cast<std::size_t>(m)] = number(3 + m);
  rsc[0] = rsc[12];
  rsc[13] = rsc[1];
  const std::size_t size = kOneLineFixpoints + 1;
  std::vector<int> days(size);
  for (int i = 1; i <= kOneLineFixpoints; ++i) days[static_cast<std::size_t>(i)] = integer(15 + i);
  days[0] = days[kOneLineFixpoints] - 366;
  std::vector<double>* lists[] = {&lai_, &z0_, &vcf_, &root_depth_};
  std::vector<std::vector<double>> values(4, std::vector<double>(size));
  for (int k = 0; k < 4; ++k) {
    for (int i = 1; i <= kOneLineFixpoints; ++i)
      values[static_cast<std::size_t>(k)][static_cast<std::size_t>(i)] = number(19 + 4 * k + i);
    CloseCycle(values[static_cast<std::size_t>(k)], kOneLineFixpoints);
  }
  const double root_dist = number(36);
  const double h_redu_dry = number(37);

  // Every field read: fill the entry.
  code_ = code;
  name_ = fields[1];
  method_ = kMethodOneLine;
  fixpoint_count_ = kOneLineFixpoints;
  albedo_.assign(size, albedo);
  rsc_ = rsc;
  rs_evaporation_ = rsc;
  // The one-line format carries no interception resistance: the block
  // default, so that the interception model never reads an unset value.
  rs_interception_.assign(kMonthlyValues, kDefaultRsInterception);
  jul_days_ = days;
  days_in_use_ = days;
  for (int k = 0; k < 4; ++k) *lists[k] = values[static_cast<std::size_t>(k)];
  root_dist_ = root_dist;
  h_redu_dry_ = h_redu_dry;
  t_redu_wet_ = 0.95;
  limit_redu_wet_ = 0;
  // Spring fixpoints come later and autumn ones earlier with elevation.
  alt_dep_ = {-0.025, 0.025, 0.025, -0.025, -0.025};
  forcing_threshold_.clear();
  SetBlockDefaults(kOneLineFixpoints);
}

// ---------------------------------------------------------------------------
// Block format

bool landuse_entry::ReadValueList(diagnostics_log& diag, const std::string& items,
                                  const char* key, double* destination, int n) const {
  const block_items reader(diag, items, code_, place_file_, place_line_);
  const table_item item = reader.Item(key);
  if (item.state == item_state::kAbsent) return false;
  const int read = ReadNumbers(item.value, destination + 1, n);
  if (read < n) {
    // A number of a kind no table takes ("nan", "0x1p3", "1e400") is named
    // as such; anything else is no number at all.
    std::istringstream words(item.value);
    std::string word;
    for (int i = 0; i <= read && words >> word;) ++i;
    double ignored = 0;
    const number_fault fault = ParseWholeNumber(word, ignored);
    if (read < CountListFields(item.value) && fault != number_fault::kNotANumber)
      reader.Refuse(key, word, NumberFaultText(fault, false, 0, 0));
  }
  if (read < n)
    reader.Fail("FATAL: landuse table code " + std::to_string(code_) + ": \"" + key +
                    "\" holds " + std::to_string(read) + " of its " + std::to_string(n) +
                    " numbers (numbers are separated by blanks or tabs):" + item.value,
                key);
  const list_range* range = RangeOf(key);
  const double low = range ? range->low : -kLargestListValue;
  const double high = range ? range->high : kLargestListValue;
  for (int i = 1; i <= n; ++i)
    if (!(destination[i] >= low && destination[i] <= high))
      reader.Refuse(key, RoundTripText(destination[i]),
                    "lies outside " + RoundTripText(low) + " to " + RoundTripText(high));
  destination[0] = destination[n];
  return true;
}

void landuse_entry::ReadJulDays(diagnostics_log& diag, const std::string& items) {
  const block_items reader(diag, items, code_, place_file_, place_line_);
  const table_item item = reader.Item("JulDays");
  if (item.state == item_state::kAbsent) reader.Missing("JulDays");
  const std::vector<int> days = reader.DayList("JulDays", item);
  const int n = static_cast<int>(days.size()) - 1;
  if (method_ == kMethodDynamicPhenology3) {
    const std::string method = "FATAL: Error in Landuse Table (Code: " + std::to_string(code_) +
                               "): for Method DynamicPhenology_3 the ";
    if (days[1] != 1)
      reader.Fail(method + "first sample day (JulDay) must be 1 and not " + std::to_string(days[1]));
    if (days[static_cast<std::size_t>(n)] != 366)
      reader.Fail(method + "last sample day (JulDay) must be 366 and not " +
                  std::to_string(days[static_cast<std::size_t>(n)]));
  }
  fixpoint_count_ = n;
  jul_days_ = days;
  days_in_use_ = days;
}

void landuse_entry::ReadSoilTillage(diagnostics_log& diag, const std::string& items) {
  const block_items reader(diag, items, code_, place_file_, place_line_);
  const table_item item = reader.Item("SoilTillage");
  if (item.state == item_state::kAbsent) {
    soil_tillage_count_ = 0;
    soil_tillage_.assign(1, kNoTillageDay);
    return;
  }
  soil_tillage_ = reader.DayList("SoilTillage", item);
  soil_tillage_count_ = static_cast<int>(soil_tillage_.size()) - 1;
}

void landuse_entry::ReadBlockEntry(diagnostics_log& diag, const std::string& block,
                                   const std::string& keyword) {
  const int method = MethodOfKeyword(keyword);
  if (method == 0) {
    diag << "FATAL: landuse table method unknown " << block << kEndEntry;
    throw kErrTableEntry;
  }
  method_ = method;
  start_forced_ = false;
  default_start_day_ = -1;

  const std::size_t brace = block.find('{');
  const std::string items = brace == std::string::npos ? block : block.substr(brace);
  block_items reader(diag, items, code_, place_file_, place_line_);
  try {
    // Code and name open the first line.
    std::istringstream head(block);
    int code = 0;
    std::string name;
    std::string code_word;
    if (!(head >> code_word) || ReadIntegers(code_word, &code, 1) != 1)
      reader.Fail("FATAL: landuse table code " + std::to_string(code_) +
                  ": the block does not begin with its code");
    head >> name;
    code_ = code;
    name_ = name;
    reader.SetCode(code);

    reader.Required("RootDist", root_dist_);
    reader.Required("TReduWet", t_redu_wet_);
    const table_item mask = reader.Item("useInternalParameters");
    if (mask.state == item_state::kFound) {
      const std::size_t first = mask.value.find_first_of("01");
      if (first == std::string::npos)
        reader.Fail("FATAL: no valid value for parameter \"useInternalParameters\" for land use " +
                    std::to_string(code_));
      use_internal_parameters_ = mask.value.substr(first);
      parameter_mask_ = ParameterMask(use_internal_parameters_);
    }
    reader.Optional("LimitReduWet", limit_redu_wet_, 0.0);
    reader.Required("HReduDry", h_redu_dry_);
    reader.Optional("StartVegetationPeriodForBalance", start_vegetation_period_, 0);
    reader.Optional("StopVegetationPeriodForBalance", stop_vegetation_period_, 0);
    reader.Optional("JDVegetationResetForBalance", jd_vegetation_reset_, -1);
    reader.Optional("JDVegetationWriteForBalance", jd_vegetation_write_, -1);
    reader.Optional("IntercepCap", intercep_cap_, -1.0);
    reader.Optional("StressFactorDynPhen", stress_factor_dyn_phen_, 0.0);
    ReadJulDays(diag, items);
    const int n = fixpoint_count_;

    if (UsesDynamicStart(method_)) {
      t_start_ = -1;
      default_start_day_ = -1;
      reader.Required("F*", f_star_);
    }
    if (method_ >= kMethodDynamicPhenology1) {
      reader.Required("DP1_t1_dorm", dp1_t1_dorm_);
      reader.Required("DP1_T_Bf", dp1_t_bf_);
      reader.Required("JDReset_TStart", jd_reset_t_start_);
      reader.Required("maxStartJDforDP1", max_start_jd_for_dp1_);
    }
    if (UsesDynamicStart(method_)) {
      // The dynamic start replaces the first fixpoint marked by a negative
      // day; the last fixpoint never does.
      for (int i = 1; i < n; ++i)
        if (jul_days_[static_cast<std::size_t>(i)] < 0) {
          t_start_ = i;
          break;
        }
    }
    if (method_ == kMethodDynamicPhenology2) {
      reader.Required("DP2_t0_dorm", dp2_t0_dorm_);
      reader.Required("DP2_t1_dorm", dp2_t1_dorm_);
      reader.Required("DP2_T_Bf", dp2_t_bf_);
      reader.Required("DP2_T_Bc", dp2_t_bc_);
      reader.Required("DP2_Par_a", dp2_par_a_);
      reader.Required("DP2_Par_b", dp2_par_b_);
      if (!reader.Optional("DP2_Offset_1", dp2_offset_1_, kDefaultOffset1))
        diag << "INFO: parameter \"DP2_Offset_1\" not found for land use " << code_
             << "; Using default of " << kDefaultOffset1 << kEndEntry;
      if (!reader.Optional("DP2_Offset_2", dp2_offset_2_, kDefaultOffset2))
        diag << "INFO: parameter \"DP2_Offset_2\" not found for land use " << code_
             << "; Using default of " << kDefaultOffset2 << kEndEntry;
    }
    if (method_ == kMethodDynamicPhenology4) {
      reader.Required("DP4_t0_dorm", dp4_t0_dorm_);
      reader.Required("DP4_t1_dorm", dp4_t1_dorm_);
      reader.Required("DP4_T0", dp4_t0_);
      reader.Required("DP4_T1", dp4_t1_);
      reader.Required("DP4_Par_a", dp4_par_a_);
      reader.Required("DP4_Par_b", dp4_par_b_);
      reader.Required("DP4_T_xylstop", dp4_t_xylstop_);
      reader.Required("DP4_t_xs1", dp4_t_xs1_);
      reader.Required("DP4_SPSLF", dp4_spslf_);
      // The leaf-fall fixpoint moves the cell's day of that fixpoint and the
      // next: it must be one of the entry's fixpoints.
      if (dp4_spslf_ < 1 || dp4_spslf_ > n)
        reader.Fail("FATAL: landuse table code " + std::to_string(code_) + ": \"DP4_SPSLF\" = " +
                    std::to_string(dp4_spslf_) + " names no fixpoint (the entry has fixpoints 1 to " +
                    std::to_string(n) + ")");
    }

    const std::size_t size = static_cast<std::size_t>(n) + 1;
    for (auto* list : {&rsc_, &rs_interception_, &rs_evaporation_, &albedo_, &lai_, &z0_, &vcf_,
                       &root_depth_, &alt_dep_})
      list->assign(size, 0.0);
    SetBlockDefaults(n);
    forcing_threshold_.clear();
    if (method_ == kMethodDynamicPhenology3) {
      forcing_threshold_.assign(size, 0.0);
      if (!ReadValueList(diag, items, "ForcingThreshold", forcing_threshold_.data(), n))
        reader.Missing("ForcingThreshold");
    }
    const std::pair<const char*, std::vector<double>*> required_lists[] = {
        {"Albedo", &albedo_}, {"rsc", &rsc_},   {"LAI", &lai_},         {"Z0", &z0_},
        {"VCF", &vcf_},       {"RootDepth", &root_depth_}, {"AltDep", &alt_dep_}};
    for (const auto& [key, list] : required_lists)
      if (!ReadValueList(diag, items, key, list->data(), n)) reader.Missing(key);
    if (!ReadValueList(diag, items, "rs_interception", rs_interception_.data(), n))
      rs_interception_.assign(size, kDefaultRsInterception);
    if (!ReadValueList(diag, items, "rs_evaporation", rs_evaporation_.data(), n))
      rs_evaporation_.assign(size, kDefaultRsEvaporation);
    ReadSoilTillage(diag, items);
    const table_item cultivation = reader.Item("SR_cultivation");
    if (cultivation.state == item_state::kFound) {
      // "nonconserving" contains "conserving": test it first.
      const std::string& v = cultivation.value;
      if (v.find("other") != std::string::npos)
        sr_cultivation_ = 3;
      else if (v.find("nonconserving") != std::string::npos)
        sr_cultivation_ = 2;
      else if (v.find("conserving") != std::string::npos)
        sr_cultivation_ = 1;
      else
        reader.Fail("FATAL: no valid value for parameter \"SR_cultivation\" for land use " +
                    std::to_string(code_));
    }
    reader.Optional("SR_CropDistX", sr_crop_dist_x_, kDefaultCropDistance);
    reader.Optional("SR_CropDistY", sr_crop_dist_y_, kDefaultCropDistance);
    reader.Optional("SR_K_ST", sr_k_st_, kDefaultKST);
    reader.Optional("SR_C_WR", sr_c_wr_, kDefaultCWR);
    ReadValueList(diag, items, "SR_rough_coeff1", sr_rough_coeff1_.data(), 3);
    ReadValueList(diag, items, "SR_rough_coeff2", sr_rough_coeff2_.data(), 3);
    ReadValueList(diag, items, "SR_StemDiameter", sr_stem_diameter_.data(), n);
    ReadValueList(diag, items, "SR_ResidCovrg", sr_resid_covrg_.data(), n);
    ReadValueList(diag, items, "n-factor", n_factor_.data(), n);
    reader.Optional("nf_freezing", nf_freezing_, -1.0);
    reader.Optional("nf_thawing", nf_thawing_, -1.0);
  } catch (const std::bad_alloc&) {
    reader.Fail("FATAL: landuse table code " + std::to_string(code_) +
                ": no memory for the entry's lists");
  }
}

// ---------------------------------------------------------------------------
// The table

namespace {

// An item ("key = value;") standing after the last entry, before the next
// section: a line moved out of its block, or an entry count too small. Left
// there it would be read by no entry, and its entry would run on the key's
// default unseen. The file position is kept for the readers after the table.
void RefuseItemsAfterLastEntry(defaultini& settings, long line_number, int count) {
  std::FILE* file = settings.ControlFile();
  const long resume = std::ftell(file);
  std::string line;
  while (ReadControlLine(file, line)) {
    ++line_number;
    const std::size_t first = line.find_first_not_of(" \t\r");
    if (first != std::string::npos && line[first] == '[') break;
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos || line.find(';', equals) == std::string::npos) continue;
    const std::size_t last = line.find_last_not_of(" \t\r");
    *settings.Log() << "FATAL: " << ControlLineName(settings.ControlFilePath(), line_number)
                    << ", section [landuse_table]: \"" << line.substr(first, last - first + 1)
                    << "\" stands after the last of the table's " << count
                    << " entries: an item belongs inside its entry's block, before the \"}\" "
                       "(or is the entry count too small?)"
                    << kEndEntry;
    throw kErrTableEntry;
  }
  std::fseek(file, resume, SEEK_SET);
}

}  // namespace

void ReadLanduseSection(defaultini& settings, std::vector<landuse_entry>& table) {
  diagnostics_log& diag = *settings.Log();
  settings.FindSection("[landuse_table]", true);
  std::FILE* file = settings.ControlFile();
  const int count = ReadEntryCount(settings, "landuse table", kErrTableEntry);
  MakeTable(diag, table, count, "landuse table", file, kErrTableEntry);
  settings.SetLanduseTable(table.data());
  for (int i = 0; i <= count; ++i) {
    table[static_cast<std::size_t>(i)].SetCode(i);
    table[static_cast<std::size_t>(i)].SetLog(&diag);
  }
  table[0].SetCode(count);

  std::string line;
  // Lines are counted as they are read: every entry can name its line.
  long line_number = ControlLineAt(file, std::ftell(file)) - 1;
  for (int i = 1; i <= count; ++i) {
    landuse_entry& entry = table[static_cast<std::size_t>(i)];
    const long entry_offset = std::ftell(file);
    ReadEntryLine(file, line, diag, "landuse table", i, count, kErrTableEntry);
    const long entry_line = ++line_number;
    entry.SetPlace(settings.ControlFilePath(), entry_line);
    const std::string keyword = BlockKeyword(line);
    if (keyword.empty()) {
      entry.ReadOneLineEntry(diag, line);
      continue;
    }
    std::string block = line + "\n";
    if (!CompleteBlock(file, block)) {
      std::istringstream head(block);
      int code = i;
      head >> code;
      FailEntry(diag, code, block.substr(block.find('{')),
                "FATAL: landuse table code " + std::to_string(code) +
                    ": the control file ends inside the entry's block (no \"}\")",
                TablePlace(settings.ControlFilePath(), entry_line));
    }
    line_number += static_cast<long>(std::count(block.begin(), block.end(), '\n')) - 1;
    std::istringstream head(block);
    int code = i;
    head >> code;
    WarnAboutUnknownKeys(diag,
                         block_place{settings.ControlFilePath(), "[landuse_table]",
                                     "land use " + std::to_string(code), file, entry_offset},
                         block, IsLanduseBlockKey);
    entry.ReadBlockEntry(diag, block, keyword);
  }
  RefuseItemsAfterLastEntry(settings, line_number, count);

  // Table-wide balance days: the first positive value in table order.
  int reset_day = 1;
  int write_day = 365;
  for (int i = count; i >= 1; --i) {
    const landuse_entry& entry = table[static_cast<std::size_t>(i)];
    if (entry.GetJDVegetationResetForBalance() > 0) reset_day = entry.GetJDVegetationResetForBalance();
    if (entry.GetJDVegetationWriteForBalance() > 0) write_day = entry.GetJDVegetationWriteForBalance();
  }
  table[0].SetBalanceDays(reset_day, write_day);
}

}  // namespace tavro
