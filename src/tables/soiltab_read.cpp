// Soil table entries: the one-line and the block ("MultipleHorizons") parser
// of soil_entry, the expansion of horizon values to layers and the recession
// of ksat with depth (see soiltab.h).
//
// Block items are "key = values;" between "{" and "}". A key counts only as a
// whole word followed, after blanks, by "=": "ksat" never matches inside
// "ksat_topmodel", and a key word inside a value is no item. Scalars are read
// at the key's first item, lists at its last.
#include "tables/soiltab.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/ctlread.h"
#include "core/diaglog.h"
#include "core/modelobj.h"
#include "core/errcodes.h"
#include "core/strutil.h"
#include "tables/tabitem.h"

namespace tavro {

namespace {

// Layers of one soil type at most: far more than any profile is divided
// into, and few enough that the per-layer tables always fit in memory.
constexpr int kMaxSoilLayers = 10000;

// Unit of PMacroThresh and MacroCapacity: read in mm/h, held in m/s.
constexpr double kMmPerHourInMetresPerSecond = 3600000.0;

// Top layer of a one-line entry, m.
constexpr double kOneLineTopLayer = 0.05;
// Thinnest layer of a block entry, m.
constexpr double kThinnestLayer = 0.001;
// Depth (m) below which a one-line entry's ksat no longer recedes.
constexpr double kOneLineRecessionDepth = 2.0;

// Natural logarithm stored for a KMinFrozenSoil that is not above 0.
constexpr double kLogOfNoConductivity = -27.631;

// Saturated conductivity of a layer, as the Richards steps use it (after
// any recession with depth), m/s: from unfractured crystalline rock, the
// least permeable ground (about 1e-14 m/s, Freeze and Cherry 1979), to
// open gravel. Below it a conductivity is no soil's: 5e-324 and the like
// leave every flux 0 and turn all rain into infiltration excess.
constexpr value_bound kKsatBound{.low = 1e-14, .high = 1};
// Recession factor of ksat per metre of depth (block k_recession, one-line
// k): a millionfold fall or rise within a metre is beyond any profile, and
// a factor like 1e-300 is a typing error, not a soil.
constexpr value_bound kRecessionBound{.low = 1e-6, .high = 1e6};
// The largest ratio of the conductivities of neighbouring layers: a ratio
// of a larger to a smaller conductivity is 1 or more, and one below 1 would
// raise the smaller above the larger (5e-324 makes it infinite).
constexpr value_bound kMaxRatioBound{.low = 1};
// A pore range (theta_sat - theta_res) above 0 but below this stores less
// than a millimetre of water per metre of layer, and the suction table's
// slopes over it (150 m across the range) are beyond any soil's; a layer
// without pore range (rock) has theta_res = theta_sat.
constexpr double kLeastPoreRange = 0.001;
// Sand fraction of "GrainSizeDist": the silting-up model raises the sand
// percentage to powers down to -10, which a subnormal fraction overflows;
// a ten-thousandth is below what any grain size analysis resolves.
constexpr double kLeastSand = 0.0001;

bool IsBlank(char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; }

std::vector<std::string> Words(const std::string& text, const char* delimiters = " \t\r\n") {
  std::vector<std::string> words;
  Tokenize(text, delimiters, words);
  return words;
}

// The whole text must be one finite number.
bool ParseDouble(const std::string& word, double& value) {
  return ReadNumbers(word, &value, 1) == 1 && Words(word).size() == 1 && std::isfinite(value);
}
bool ParseInt(const std::string& word, int& value) {
  return ReadIntegers(word, &value, 1) == 1 && Words(word).size() == 1;
}

// van Genuchten m = 1 - 1/n, 0 where n is 0.
double DefaultParM(double n) { return n == 0 ? 0 : 1 - 1 / n; }

// The keys of a block entry (SU_PAR00..SU_PAR10 are made when needed).
const char* const kBlockKeys[] = {
    "method",          "layers",          "ksat",            "theta_sat",
    "theta_res",       "alpha",           "Par_n",           "thickness",
    "EvapMaxDepth",    "ThicknessScaling", "GrainSizeDist",  "Par_tau",
    "k_recession",     "PMacroThresh",    "MacroCapacity",   "CapacityRedu",
    "MacroDepth",      "DryHeatCapacity", "DryDensity",      "DryThermalConduct",
    "KMinFrozenSoil",  "maxratio",        "FCap",            "mSB",
    "ksat_topmodel",   "suction",         "Par_m",           "MaxInterflowDepth"};

std::string SuParKey(int i) {
  char key[16];
  std::snprintf(key, sizeof key, "SU_PAR%.02d", i);
  return key;
}

}  // namespace

bool IsSoilBlockKey(std::string_view key) {
  for (const char* known : kBlockKeys)
    if (key == known) return true;
  for (int i = 0; i <= 10; ++i)
    if (key == SuParKey(i)) return true;
  return false;
}

namespace {

// Reads the items of one block entry; every failure names the entry and
// ends with 29.
class block_reader {
 public:
  block_reader(diagnostics_log* diag, int code, std::string items, std::string echo,
               std::string file = {}, long items_line = 0)
      : diag_(diag),
        code_(code),
        items_(std::move(items)),
        echo_(std::move(echo)),
        file_(std::move(file)),
        items_line_(items_line) {}

  // "control file F, line N (...), section [soil_table]: " for the line of
  // key's item (the last one with last set); empty when the place is unknown.
  std::string Place(const std::string& key, bool last) const {
    if (file_.empty() || items_line_ < 1) return std::string();
    const std::size_t at = std::min(FindItemValue(items_, key, last), items_.size());
    const long line =
        items_line_ + static_cast<long>(std::count(items_.begin(),
                                                   items_.begin() + static_cast<long>(at), '\n'));
    return ControlLineName(file_, line) + ", section [soil_table]: ";
  }

  // Logs specific (when not empty) and the entry's "some values" entry,
  // then throws 29. Each names the line of key's item, or the entry's
  // first line, unless specific names its line itself.
  [[noreturn]] void Fail(const std::string& specific, const std::string& key = {},
                         bool last = true) const {
    const std::string place = key.empty() ? EntryPlace() : Place(key, last);
    if (diag_) {
      if (!specific.empty())
        *diag_ << "FATAL: " << (specific.rfind("control file ", 0) != 0 ? place : "")
               << specific << kEndEntry;
      *diag_ << "FATAL: " << place << "Soil table code " << code_
             << ": some values could not be read\n" << echo_ << kEndEntry;
    }
    throw kErrTableEntry;
  }
  // "control file F, line N, section [soil_table]: " of the entry's first
  // line (the line before the items); empty when unknown.
  std::string EntryPlace() const {
    if (file_.empty() || entry_line_ < 1) return std::string();
    return ControlLineName(file_, entry_line_) + ", section [soil_table]: ";
  }
  void SetEntryLine(long line) { entry_line_ = line; }
  std::string Named(const std::string& what) const {
    return "Soil table code " + std::to_string(code_) + ": " + what;
  }

  // The value text of key (up to the next ';', or the end of the block), or
  // false when the block has no such item.
  bool Value(const std::string& key, bool last, std::string& value) const {
    return ItemValue(items_, key, last, value);
  }

  // A scalar item: one number. False when absent.
  bool Scalar(const std::string& key, double& destination) const {
    std::string value;
    if (!Value(key, false, value)) return false;
    if (!ParseDouble(value, destination))
      Fail(Named("item \"" + key + "\" holds \"" + Trimmed(value) + "\", not one number"), key,
           false);
    return true;
  }

  // A list item: its numbers. False when absent.
  bool List(const std::string& key, std::vector<double>& numbers) const {
    std::string value;
    if (!Value(key, true, value)) return false;
    const int fields = CountListFields(value);
    numbers.assign(fields > 0 ? fields : 0, 0.0);
    if (fields < 1 || ReadNumbers(value, numbers.data(), fields) != fields ||
        !std::all_of(numbers.begin(), numbers.end(), [](double v) { return std::isfinite(v); }))
      Fail(Named("item \"" + key + "\" holds \"" + Trimmed(value) +
                 "\", not numbers separated by blanks"),
           key);
    return true;
  }

  const std::string& Echo() const { return echo_; }
  int Code() const { return code_; }

  static std::string Trimmed(const std::string& text) {
    std::size_t a = 0;
    std::size_t b = text.size();
    while (a < b && IsBlank(text[a])) ++a;
    while (b > a && IsBlank(text[b - 1])) --b;
    return text.substr(a, b - a);
  }

 private:
  diagnostics_log* diag_;
  int code_;
  std::string items_;  // between "{" and "}"
  std::string echo_;   // the entry's text from "{", for the messages
  std::string file_;   // compiled control file, or empty
  long items_line_;    // line of the "{"
  long entry_line_ = 0;  // the entry's first line
};

// "GrainSizeDist": sand, silt, clay and stones 1..4 as fractions of 1; sand
// at least kLeastSand, the others 0 or more, together 1 within 0.0001.
void ReadGrainSizeDist(const block_reader& block, soil_entry& e) {
  static const double kDefault[7] = {0.3333, 0.3333, 0.3334, 0, 0, 0, 0};
  std::copy(kDefault, kDefault + 7, e.grain_size);
  e.grain_size_given = false;
  std::vector<double> f;
  if (!block.List("GrainSizeDist", f)) return;
  e.grain_size_given = true;
  if (f.size() != 7)
    block.Fail(block.Named("item \"GrainSizeDist\" needs 7 fractions (sand, silt, clay, "
                           "stones1..4), here " + std::to_string(f.size())));
  const std::string where = "\nsoil type: " + std::to_string(block.Code()) + "\n" + block.Echo();
  if (!(f[0] > 0)) block.Fail("Grainsize distribution: fraction of sand must be > 0 " + where);
  if (f[0] < kLeastSand)
    block.Fail(block.Named("the sand fraction " + RoundTripText(f[0]) + " of \"GrainSizeDist\" " +
                           "must be at least " + RoundTripText(kLeastSand) +
                           ": the silting-up model raises the sand percentage to negative powers"),
               "GrainSizeDist");
  for (std::size_t i = 1; i < 7; ++i)
    if (!(f[i] >= 0))
      block.Fail(
          "Grainsize distribution: all grain size fractions must be >= 0 (sand must be >0)" +
          where);
  double sum = 0;
  for (double v : f) sum += v;
  if (std::fabs(sum - 1) > 0.0001)
    block.Fail("Grainsize distribution: sum of all fractions (sand, silt, clay, stones1..4) "
               "must be 1.0\n soil type: " +
               std::to_string(block.Code()) + "\n" + block.Echo());
  std::copy(f.begin(), f.end(), e.grain_size);
}

// The per-layer arrays of an entry with layer_count layers.
void AllocateLayers(soil_entry& e, int layer_count) {
  const std::size_t n = static_cast<std::size_t>(layer_count) + 1;
  e.layer_count = layer_count;
  e.layers.assign(n, soil_layer_parameters{});
  e.ksat.assign(n, 0.0);
  e.thickness.assign(n, 0.0);
  e.k_recession.assign(n, 1.0);
}

// Hydraulic tables of layers 0..layer_count and the freezing tables, which
// the soil model fills with BuildFreezingCurve.
void BuildTables(soil_entry& e) {
  e.theta_table_size = kSoilTableSize;
  e.suction_table_size = kSoilTableSize;
  e.tables.assign(e.layers.size(), soil_hydraulic_tables{});
  for (int j = 0; j <= e.layer_count; ++j) e.BuildLayerTables(j);
  e.freezing.assign(e.layers.size(), soil_freezing_curve{});
  for (soil_freezing_curve& curve : e.freezing) curve.t_min = e.freezing_t_min;
  for (int j = 0; j <= e.layer_count; ++j) e.layers[j].ksat = e.ksat[j];
}

// A value of a layer parameter nobody could mean: the key, the layer and
// the value, and what it must be.
struct layer_fault {
  std::string key;
  std::string text;  // "theta_res 0.5 of layer 3 must be ..."
};

// The layer parameters of layers 1..layer_count outside their bounds, one
// fault per key (its first layer, and how many more layers share it). The
// bounds keep the van Genuchten-Mualem curves those of a soil, which the
// 30 knots of the suction table (0 to 150 m) resolve:
// - theta_sat from 0.001 (the porosity of dense crystalline rock, the least
//   of any ground) to 1; theta_res from 0 to theta_sat, see kLeastPoreRange;
// - alpha from 0.01 to 1000 1/m: 1/alpha, the suction about which the curve
//   turns, then lies between a millimetre (beyond any soil's largest pores;
//   larger values overflow the curve's powers) and 100 m, within the
//   table's 150 m. Clays, whose curves turn at the largest suctions, have
//   about 0.8 1/m (Carsel and Parrish 1988); at 1e-9 a layer stays
//   saturated over the whole table and drops to theta_res at its last knot;
// - n from 1.05 to 100 and m from 0.04 to 1: Mualem's conductivity
//   1 - (1 - Se^(1/m))^m is lost in rounding where Se^(1/m) falls below
//   about 1e-13, which for n = 1.05 (m = 0.048) happens below a relative
//   saturation of 0.24, and for n near 1 at once below saturation; clays,
//   the flattest curves measured, have n near 1.09 (Carsel and Parrish
//   1988). n at most 100 is a step far sharper than any measured curve; m
//   = 1 - 1/n lies below 1, and an m far above it drops the curve to
//   theta_res at the first suction;
// - Par_tau from -2 to 10: from -2 on the relative conductivity stays at
//   most 1 (below it, it grows without bound towards dry soil); above 10
//   Se^tau alone falls ten orders between Se 0.1 and 1, which no measured
//   curve does;
// - ksat, kKsatBound;
// - dry heat values, where given (a negative value is none): a heat
//   capacity from 100 J/(kg K) (soil minerals hold 700 to 900, organic
//   matter about 1900), a density from 10 kg/m3 (the lightest peat holds
//   some 20) and a conductivity from 0.01 W/(m K) (still air, which fills
//   the pores of dry soil, conducts 0.025).
std::vector<layer_fault> LayerBoundFaults(const soil_entry& e) {
  struct check {
    const char* key;
    double soil_layer_parameters::*field;
    value_bound bound;
    bool negative_is_none;
  };
  const check checks[] = {
      {"theta_sat", &soil_layer_parameters::theta_sat, {.low = 0.001, .high = 1}, false},
      {"alpha", &soil_layer_parameters::alpha, {.low = 0.01, .high = 1000}, false},
      {"Par_n", &soil_layer_parameters::Par_n, {.low = 1.05, .high = 100}, false},
      {"Par_m", &soil_layer_parameters::Par_m, {.low = 0.04, .high = 1}, false},
      {"Par_tau", &soil_layer_parameters::Par_tau, {.low = -2, .high = 10}, false},
      {"DryHeatCapacity", &soil_layer_parameters::DryHeatCapacity, {.low = 100, .high = 1e4}, true},
      {"DryDensity", &soil_layer_parameters::DryDensity, {.low = 10, .high = 1e4}, true},
      {"DryThermalConduct", &soil_layer_parameters::DryThermalConduct, {.low = 0.01, .high = 100},
       true},
  };
  std::vector<layer_fault> faults;
  // The first layer of 1..layer_count whose value fails, and the count of
  // further ones; a fault names the first and counts the rest.
  const auto report = [&](const char* key, auto&& fails, auto&& value, auto&& why) {
    int first = 0;
    int more = 0;
    for (int j = 1; j <= e.layer_count; ++j) {
      if (!fails(j)) continue;
      if (first == 0)
        first = j;
      else
        ++more;
    }
    if (first == 0) return;
    faults.push_back({key, std::string(key) + " " + RoundTripText(value(first)) + " of layer " +
                               std::to_string(first) + " " + why(first) +
                               (more > 0 ? " (and in " + std::to_string(more) + " more layers)"
                                         : std::string())});
  };
  for (const check& c : checks) {
    const auto value = [&](int j) { return e.layers[j].*c.field; };
    report(c.key,
           [&](int j) { return !(c.negative_is_none && value(j) < 0) && !WithinBound(value(j), c.bound); },
           value, [&](int) {
             return BoundText(c.bound) + (c.negative_is_none ? ", or below 0 for the default" : "");
           });
  }
  // theta_res = theta_sat stays allowed: a layer without pore range (rock)
  // is saturated, and nothing divides by the range.
  report("theta_res",
         [&](int j) {
           const double r = e.layers[j].theta_res, t = e.layers[j].theta_sat;
           return !(r >= 0 && (r == t || r <= t - kLeastPoreRange));
         },
         [&](int j) { return e.layers[j].theta_res; },
         [&](int j) {
           const double t = e.layers[j].theta_sat;
           return "must be at least 0 and at most theta_sat - " + RoundTripText(kLeastPoreRange) +
                  " (" + RoundTripText(t - kLeastPoreRange) + "), or theta_sat (" +
                  RoundTripText(t) + ") itself for a layer without pore range";
         });
  report("ksat", [&](int j) { return !WithinBound(e.ksat[j], kKsatBound); },
         [&](int j) { return e.ksat[j]; }, [&](int) { return BoundText(kKsatBound) + " m/s"; });
  return faults;
}

}  // namespace

bool StartsSoilBlock(const std::string& first_line) {
  return first_line.find("MultipleHorizons") != std::string::npos ||
         first_line.find('{') != std::string::npos ||
         FindItemValue(first_line, "method", false) != std::string::npos;
}

// ---------------------------------------------------------------------------
// One-line entries

void soil_entry::ReadOneLineEntry(diagnostics_log* diag, const std::string& line,
                                  const soil_entry_place& place) {
  method = 1;
  const std::string where =
      place.file.empty() || place.line < 1
          ? std::string()
          : ControlLineName(place.file, place.line) + ", section [soil_table]: ";
  const std::vector<std::string> f = Words(line);
  const auto fail = [&](const std::string& specific) {
    if (diag) {
      const std::string fatal = "FATAL: ";
      if (!specific.empty()) {
        if (specific.rfind(fatal, 0) == 0 && specific.rfind(fatal + "control file ", 0) != 0)
          *diag << fatal << where << specific.substr(fatal.size()) << kEndEntry;
        else
          *diag << specific << kEndEntry;
      }
      *diag << "FATAL: " << where << "soil table code " << code
            << ": some values could not be read\n" << line << kEndEntry;
    }
    throw kErrSoilTable;
  };
  const auto number = [&](std::size_t field, double& value) {
    if (field > f.size() || !ParseDouble(f[field - 1], value)) fail("");
  };
  const auto integer = [&](std::size_t field, int& value) {
    if (field > f.size() || !ParseInt(f[field - 1], value)) fail("");
  };

  integer(1, code);
  if (f.size() < 2) fail("");
  name = f[1];
  number(3, FCap);
  number(4, mSB);
  number(5, ksat_topmodel);
  number(6, suction);
  msb_fcap_scaled = (mSB - FCap) * 0.01;
  int method_read = 0;
  integer(7, method_read);
  if (method_read != 1)
    fail("FATAL: error reading soil parameters for soil type " + std::to_string(code) +
         ": only old method 1 (van-Genuchten Parameter) is supported in this version of "
         "Tavro.\nUse the new soil type table format instead.");
  double theta_sat = 0, theta_res = 0, alpha = 0, n = 0, d = 0;
  int count = 0;
  number(8, theta_sat);
  number(9, theta_res);
  number(10, alpha);
  number(11, n);
  integer(12, count);
  number(13, d);
  number(14, maxratio);
  number(15, k);

  std::ostringstream why;
  if (count > kMaxSoilLayers) {
    why << "FATAL: error soil type " << code << ": " << count << " layers, more than the "
        << kMaxSoilLayers << " a soil type may have";
    fail(why.str());
  }
  if (count < 2) {
    why << "FATAL: error soil type " << code
        << ": a soil type of one line needs at least two layers (here " << count << ")";
    fail(why.str());
  }
  // The base of every layer's ksat, the largest conductivity ratio and the
  // recession factor of ksat with depth.
  const struct {
    const char* key;
    double value;
    value_bound bound;
    const char* unit;
  } scalars[] = {{"ksat", ksat_topmodel, kKsatBound, " m/s"},
                 {"maxratio", maxratio, kMaxRatioBound, ""},
                 {"thickness", d, {.high = kThickestSoilLayer}, " m"},
                 {"recession factor k", k, kRecessionBound, " per m"}};
  int bad = 0;
  for (const auto& v : scalars)
    if (!WithinBound(v.value, v.bound) && diag && ++bad)
      *diag << "FATAL: " << where << "error soil type " << code << ": " << v.key << " "
            << RoundTripText(v.value) << " " << BoundText(v.bound) << v.unit << kEndEntry;
  if (bad > 0) fail("");
  if (d < 2 * kOneLineTopLayer) {
    if (diag) {
      *diag << "FATAL: \nerror soil type " << code << ":\nthickness of single layers (here " << d
            << " m)\nhas to be at minimum twice as thick as the\nthickness of the top layer "
               "(here "
            << kOneLineTopLayer << " m)" << kEndEntry;
    }
    fail("");
  }

  AllocateLayers(*this, count);
  horizon_count = 0;
  layers_per_horizon.assign(1, count);
  for (soil_layer_parameters& p : layers) {
    p.theta_sat = theta_sat;
    p.theta_res = theta_res;
    p.alpha = alpha;
    p.Par_n = n;
    p.Par_m = DefaultParM(n);
    p.Par_tau = 0.5;
    p.DryHeatCapacity = kSoilValueNotGiven;
    p.DryDensity = kSoilValueNotGiven;
    p.DryThermalConduct = kSoilValueNotGiven;
  }

  // A thin top layer, the rest of d below it, then layers of d.
  thickness[0] = d;
  thickness[1] = kOneLineTopLayer;
  thickness[2] = d - kOneLineTopLayer;
  for (int j = 3; j <= count; ++j) thickness[j] = d;
  total_depth = 0;
  for (int j = 1; j <= count; ++j) total_depth += thickness[j];

  // ksat recedes as K k^z. The exponent of layer 2 is d/2 (half the
  // thickness d, not its centre depth), that of layer i >= 3 is (i - 1.5) d
  // down to 2 m; deeper layers keep the ksat of the layer above.
  ksat[1] = ksat_topmodel * std::pow(k, kOneLineTopLayer / 2);
  ksat[2] = ksat_topmodel * std::pow(k, (kOneLineTopLayer + (d - kOneLineTopLayer)) / 2);
  bool receding = true;
  for (int j = 3; j <= count; ++j) {
    const double z = (j - 1.5) * d;
    if (z > kOneLineRecessionDepth) receding = false;
    ksat[j] = receding ? ksat_topmodel * std::pow(k, z) : ksat[j - 1];
  }
  ksat[0] = ksat[1];
  const std::vector<layer_fault> faults = LayerBoundFaults(*this);
  for (const layer_fault& f : faults)
    if (diag) *diag << "FATAL: " << where << "error soil type " << code << ": " << f.text << kEndEntry;
  if (!faults.empty()) fail("");
  BuildTables(*this);
}

// ---------------------------------------------------------------------------
// Block entries

void soil_entry::ReadBlockEntry(diagnostics_log* diag, const std::string& text,
                                const soil_entry_place& place) {
  method = 0;
  if (text.find("MultipleHorizons") == std::string::npos) {
    if (diag)
      *diag << "FATAL: "
            << (place.file.empty() || place.line < 1
                    ? std::string()
                    : ControlLineName(place.file, place.line) + ", section [soil_table]: ")
            << "soil table definition method unknown " << text << kEndEntry;
    throw kErrTableEntry;
  }
  const std::size_t open = text.find('{');
  const std::vector<std::string> head =
      Words(text.substr(0, open == std::string::npos ? text.size() : open));
  int code_read = 0;
  if (!head.empty() && ParseInt(head[0], code_read)) code = code_read;
  const std::string echo = open == std::string::npos ? text : text.substr(open);
  const std::size_t close =
      open == std::string::npos ? std::string::npos : text.find('}', open);
  const long items_line =
      place.line < 1 || open == std::string::npos
          ? 0
          : place.line + static_cast<long>(std::count(text.begin(),
                                                      text.begin() + static_cast<long>(open), '\n'));
  block_reader block(
      diag, code,
      close == std::string::npos ? std::string() : text.substr(open + 1, close - open - 1), echo,
      place.file, items_line);
  block.SetEntryLine(place.line);
  if (head.empty() || code_read != code)
    block.Fail("Soil table code " + std::to_string(code) +
               ": the entry does not begin with the soil type code");
  if (head.size() < 2) block.Fail(block.Named("the entry has no name"));
  name = head[1];
  if (close == std::string::npos)
    block.Fail(block.Named("the items must stand between \"{\" and \"}\""));

  // Layers per horizon.
  std::string value;
  if (!block.Value("layers", true, value)) block.Fail(block.Named("required item \"layers\" is missing"));
  layers_per_horizon.assign(1, 0);
  long long total = 0;  // summed wide: no count of horizons overflows it
  for (const std::string& word : Words(value, " \t\r\n;,")) {
    int layers_here = 0;
    if (!ParseInt(word, layers_here) || layers_here < 0)
      block.Fail(block.Named("item \"layers\" holds \"" + block_reader::Trimmed(value) +
                             "\", not layer counts (whole numbers, 0 or more)"),
                 "layers");
    layers_per_horizon.push_back(layers_here);
    total += layers_here;
  }
  if (total > kMaxSoilLayers)
    block.Fail(block.Named("item \"layers\" gives " + std::to_string(total) +
                           " layers, more than the " + std::to_string(kMaxSoilLayers) +
                           " a soil type may have"),
               "layers");
  const int count = static_cast<int>(total);
  horizon_count = static_cast<int>(layers_per_horizon.size()) - 1;
  layers_per_horizon[0] = count;
  if (count < 1) block.Fail(block.Named("item \"layers\" gives no layer"), "layers");
  // A horizon of 0 layers is allowed, but its values of every list are then
  // passed over: the horizons after it take the values a reader would give
  // the one before. Said once, so that a 0 typed for another count is seen.
  std::string empty_horizons;
  for (int h = 1; h <= horizon_count; ++h)
    if (layers_per_horizon[static_cast<std::size_t>(h)] == 0)
      empty_horizons += (empty_horizons.empty() ? "" : ", ") + std::to_string(h);
  if (!empty_horizons.empty() && diag)
    *diag << "WARNING: " << block.Place("layers", true)
          << block.Named("item \"layers\" gives horizon " + empty_horizons +
                         " no layer: the values of " +
                         (empty_horizons.find(',') == std::string::npos ? "that horizon"
                                                                        : "those horizons") +
                         " in every list are passed over")
          << kEndEntry;
  AllocateLayers(*this, count);

  // A list item expanded to the layers: the value of horizon h goes to every
  // layer of horizon h, the last value goes on for horizons without one,
  // surplus values are ignored; element 0 repeats layer 1. False when absent.
  const auto expand = [&](const std::string& key, auto&& store) {
    std::vector<double> values;
    if (!block.List(key, values)) return false;
    // A short list carries its last value on and surplus values are
    // ignored, as stored tables may rely on; but a list of another length
    // than the horizons may be a typo, so it is said once.
    const int given = static_cast<int>(values.size());
    if (given != horizon_count && diag)
      *diag << "WARNING: " << block.Place(key, true) << block.Named("\"" + key + "\" gives ")
            << given << (given == 1 ? " value" : " values") << " for " << horizon_count
            << " horizons: "
            << (given < horizon_count
                    ? "its last value goes on for horizons " + std::to_string(given + 1) + " to " +
                          std::to_string(horizon_count)
                    : "the values after the first " + std::to_string(horizon_count) +
                          " are ignored")
            << kEndEntry;
    int j = 1;
    for (int h = 1; h <= horizon_count; ++h) {
      const double v = values[std::min<std::size_t>(h, values.size()) - 1];
      for (int i = 0; i < layers_per_horizon[h]; ++i) store(j++, v);
    }
    return true;
  };
  const auto into_layers = [&](double soil_layer_parameters::*field) {
    return [this, field](int j, double v) { layers[j].*field = v; };
  };
  const auto into = [](std::vector<double>& array) {
    return [&array](int j, double v) { array[j] = v; };
  };
  const auto required = [&](const std::string& key, auto&& store) {
    if (!expand(key, store)) block.Fail(block.Named("required item \"" + key + "\" is missing"));
  };
  // Element 0 of every per-layer array repeats layer 1.
  const auto repeat_layer_one = [&] {
    layers[0] = layers[1];
    ksat[0] = ksat[1];
    thickness[0] = thickness[1];
    k_recession[0] = k_recession[1];
  };

  required("ksat", into(ksat));
  required("theta_sat", into_layers(&soil_layer_parameters::theta_sat));
  required("theta_res", into_layers(&soil_layer_parameters::theta_res));
  required("alpha", into_layers(&soil_layer_parameters::alpha));
  required("Par_n", into_layers(&soil_layer_parameters::Par_n));
  required("thickness", into(thickness));

  EvapMaxDepth = thickness[1];
  block.Scalar("EvapMaxDepth", EvapMaxDepth);
  ThicknessScaling = 1;
  block.Scalar("ThicknessScaling", ThicknessScaling);
  if (!(ThicknessScaling > 0)) {
    std::ostringstream why;
    why << "ThicknessScaling must be above 0 (here " << ThicknessScaling << ")";
    block.Fail(block.Named(why.str()));
  }
  if (ThicknessScaling != 1 && diag)
    *diag << "INFO: Soil layers for landuse " << code << " will be scaled by a factor of "
          << ThicknessScaling << kEndEntry;
  total_depth = 0;
  for (int j = 0; j <= count; ++j) {
    thickness[j] *= ThicknessScaling;
    // A layer thinner than a millimetre holds no water to speak of, and the
    // Richards steps over it would divide by next to nothing.
    if (j > 0 && !(thickness[j] >= kThinnestLayer && thickness[j] <= kThickestSoilLayer)) {
      std::ostringstream why;
      why << "the thickness of layer " << j << " must be at least " << kThinnestLayer
          << " m (1 mm) and at most " << kThickestSoilLayer << " m (here " << thickness[j] << " m)";
      block.Fail(block.Place("thickness", true) + block.Named(why.str()));
    }
    if (j > 0) total_depth += thickness[j];
  }

  ReadGrainSizeDist(block, *this);
  for (int i = 0; i <= 10; ++i) {
    SU_PAR[i] = 0;
    block.Scalar(SuParKey(i), SU_PAR[i]);
  }
  if (!expand("Par_tau", into_layers(&soil_layer_parameters::Par_tau)))
    for (soil_layer_parameters& p : layers) p.Par_tau = 0.5;
  if (!expand("k_recession", into(k_recession)))
    std::fill(k_recession.begin(), k_recession.end(), 1.0);
  PMacroThresh = 1000;
  MacroCapacity = 0;
  CapacityRedu = 1;
  MacroDepth = 1;
  block.Scalar("PMacroThresh", PMacroThresh);
  block.Scalar("MacroCapacity", MacroCapacity);
  block.Scalar("CapacityRedu", CapacityRedu);
  block.Scalar("MacroDepth", MacroDepth);
  for (auto field : {&soil_layer_parameters::DryHeatCapacity, &soil_layer_parameters::DryDensity,
                     &soil_layer_parameters::DryThermalConduct}) {
    const char* key = field == &soil_layer_parameters::DryHeatCapacity ? "DryHeatCapacity"
                      : field == &soil_layer_parameters::DryDensity    ? "DryDensity"
                                                                        : "DryThermalConduct";
    if (!expand(key, into_layers(field)))
      for (soil_layer_parameters& p : layers) p.*field = kSoilValueNotGiven;
  }
  KMinFrozenSoil = kSoilValueNotGiven;
  log_KMinFrozenSoil = -20;
  if (block.Scalar("KMinFrozenSoil", KMinFrozenSoil))
    log_KMinFrozenSoil = KMinFrozenSoil > 0 ? std::log(KMinFrozenSoil) : kLogOfNoConductivity;

  maxratio = 1000;
  FCap = 25;
  mSB = 35;
  ksat_topmodel = 0.00001;
  suction = 300;
  block.Scalar("maxratio", maxratio);
  block.Scalar("FCap", FCap);
  block.Scalar("mSB", mSB);
  block.Scalar("ksat_topmodel", ksat_topmodel);
  block.Scalar("suction", suction);
  msb_fcap_scaled = (mSB - FCap) * 0.01;

  if (!expand("Par_m", into_layers(&soil_layer_parameters::Par_m)))
    for (soil_layer_parameters& p : layers) p.Par_m = DefaultParM(p.Par_n);
  MaxInterflowDepth = 2;
  block.Scalar("MaxInterflowDepth", MaxInterflowDepth);
  repeat_layer_one();

  // Values nobody could mean, each named with its item's line; the
  // scalars' bounds are those of docs/parameter-bounds.md.
  std::vector<std::string> bad;
  for (const layer_fault& f : LayerBoundFaults(*this))
    bad.push_back(block.Place(f.key, true) + block.Named(f.text));
  // Depths, intensities and the capacity's reduction may be 0 (none);
  // any other value is at least a millimetre (the thinnest layer), a
  // thousandth of a millimetre an hour, or a millionfold reduction per
  // metre (as k_recession): 5e-324 is a typing error, not a soil.
  const struct {
    const char* key;
    double value;
    value_bound bound;
    const char* unit;
    double least_not_zero;
  } scalars[] = {
      {"EvapMaxDepth", EvapMaxDepth, {.low = 0}, " m", kThinnestLayer},
      {"MaxInterflowDepth", MaxInterflowDepth, {.low = 0}, " m", kThinnestLayer},
      {"PMacroThresh", PMacroThresh, {.low = 0}, " mm/h", 0.001},
      {"MacroCapacity", MacroCapacity, {.low = 0}, " mm/h", 0.001},
      {"CapacityRedu", CapacityRedu, {.low = 0}, "", kRecessionBound.low},
      {"MacroDepth", MacroDepth, {.low = 0}, " m", kThinnestLayer},
      {"maxratio", maxratio, kMaxRatioBound, "", 0}};
  for (const auto& v : scalars) {
    const bool too_small = v.value != 0 && v.value < v.least_not_zero;
    if (WithinBound(v.value, v.bound) && !too_small) continue;
    const std::string bound = v.least_not_zero > 0
                                  ? "must be 0 or at least " + RoundTripText(v.least_not_zero)
                                  : BoundText(v.bound);
    bad.push_back(block.Place(v.key, false) +
                  block.Named(std::string(v.key) + " " + RoundTripText(v.value) + " " + bound +
                              v.unit));
  }
  // A KMinFrozenSoil below 0 takes the soil model's default and 0 means
  // none, as stored tables use them; any other is a conductivity.
  if (KMinFrozenSoil > 0 && !WithinBound(KMinFrozenSoil, kKsatBound))
    bad.push_back(block.Place("KMinFrozenSoil", false) +
                  block.Named("KMinFrozenSoil " + RoundTripText(KMinFrozenSoil) + " " +
                              BoundText(kKsatBound) + " m/s, or 0, or below 0 for the default"));
  if (!bad.empty()) {
    for (std::size_t i = 0; i + 1 < bad.size(); ++i)
      if (diag) *diag << "FATAL: " << bad[i] << kEndEntry;
    block.Fail(bad.back());
  }
  // Checked as read (mm/h), held in m/s: a value that the division takes
  // below the doubles' range would otherwise pass as 0.
  PMacroThresh /= kMmPerHourInMetresPerSecond;
  MacroCapacity /= kMmPerHourInMetresPerSecond;
  for (int j = 1; j <= count; ++j)
    if (!WithinBound(k_recession[j], kRecessionBound))
      block.Fail(block.Named("k_recession " + RoundTripText(k_recession[j]) + " of layer " +
                             std::to_string(j) + " " + BoundText(kRecessionBound) + " per m"),
                 "k_recession");

  // Recession of ksat with depth, horizon by horizon: a layer's ksat is
  // multiplied by k_recession raised to the depth (m) of its centre below the
  // top of its horizon, down to MaxInterflowDepth below the surface (measured
  // at the centre); deeper layers keep their ksat.
  double centre = 0;  // D, below the surface
  int j = 1;
  bool receding = true;
  for (int h = 1; h <= horizon_count && receding; ++h) {
    double in_horizon = 0;  // O, below the top of the horizon
    for (int i = 0; i < layers_per_horizon[h]; ++i, ++j) {
      const double step = j == 1 ? thickness[1] / 2 : (thickness[j - 1] + thickness[j]) / 2;
      centre += step;
      in_horizon = i == 0 ? thickness[j] / 2 : in_horizon + step;
      if (centre > MaxInterflowDepth) {
        receding = false;
        break;
      }
      ksat[j] *= std::pow(k_recession[j], in_horizon);
    }
  }
  // The ksat the column uses is the receded one: the recession must leave
  // it a soil's, as the item's values were.
  for (int i = 1; i <= count; ++i)
    if (!WithinBound(ksat[i], kKsatBound))
      block.Fail(block.Named("the ksat of layer " + std::to_string(i) + " after its recession " +
                             "with depth (k_recession " + RoundTripText(k_recession[i]) + "), " +
                             RoundTripText(ksat[i]) + " m/s, " + BoundText(kKsatBound) + " m/s"),
                 "k_recession");
  ksat[0] = ksat[1];
  BuildTables(*this);
}

}  // namespace tavro
