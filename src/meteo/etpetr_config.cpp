// verdunstungsmodellklasse (see etpetr.h): the section "[evapotranspiration]",
// its checks, the input grids, the output grids and statistics tables, the
// lake settings and the release.
#include <cmath>
#include <iomanip>
#include <limits>
#include <span>
#include <sstream>

#include "core/ctlread.h"
#include "core/diaglog.h"
#include "core/gridstore.h"
#include "core/zonerec.h"
#include "meteo/etpetr.h"
#include "settings/stdgrids.h"
#include "tables/multilay.h"

namespace tavro {

namespace {

// Builds the evapotranspiration module's state from one control file section. The constructor
// reads the entries in file order, checks how they relate, finds the input grids the chosen method
// needs, then allocates the output grids and their statistics tables. Faults are written to the
// diagnostic log and thrown as integer codes, so a step relies on the ones before it. Output grids
// and tables share one row numbering, which the view methods at the end also use. The lake
// settings are read in a separate later call that opens the control file again, and ReleaseModule
// gives tables and grids back.
constexpr const char* kEtpErrorHead =
    "FATAL: \n---------------------- error in evapotranspiration model ------------------- \n";
// Header of the real transpiration table of index 0, which stands for the total; the numbered
// layers get "real_transpiration" with their number instead.
constexpr const char* kTotalRealHeader =
    "total_Evapotranspiration_as_sum_of_ETR1..n_EI1..n_EVAR_and_EVRS_";
constexpr const char* kRule =
    "\n\n-----------------------------------------------------------------------\n";

// Bounds of "[evapotranspiration]" (docs/parameter-bounds.md).
constexpr value_bound kPecBound{0, 100};
constexpr value_bound kFhBound{0, 5};
constexpr value_bound kFkBound{0, 10};
// The third member shuts out the lower end and the fourth leaves the upper end in: 1 passes, 0
// does not.
constexpr value_bound kTransmissivityBound{0, 1, true, false};
// No upper limit, but 0 is excluded because the scale is the divisor in exp(-z / scale).
constexpr value_bound kAmplitudeScaleBound{0, std::numeric_limits<double>::infinity(), true};
constexpr value_bound kAmplitudeBound{0, 50};
// Negative values are allowed, since the variability shifts the day share up or down.
constexpr value_bound kVariabilityBound{-1, 1};
constexpr value_bound kOpenWaterAlbedoBound{0, 1};
constexpr value_bound kOpenWaterRoughnessBound{0, 1, true};

// Entries 0 and 13 of a monthly table copy 12 and 1, so that interpolation
// across the turn of the year finds its neighbours.
void WrapMonths(std::array<double, 14>& table) {
  // Slot 0 takes December and slot 13 January, so months m - 1 and m + 1 can be indexed for m = 1
  // to 12 without a special case. Slots 1 to 12 must be filled before this runs.
  table[0] = table[12];
  table[13] = table[1];
}

}  // namespace

// The tag goes into the header of the potential transpiration tables, so the method can be read
// from the result file. The trailing underscore belongs to the header text.
const char* EtpMethodTag(int method) {
  switch (method) {
    case 1: return "(Penman/Monteith)_";
    case 2: return "(HAMON)_";
    case 3: return "(WENDLING)_";
    case 4: return "(HAUDE)_";
    default: return "(unknown_method)_";
  }
}

// Reading and checking run first under ReadOwnParameters. With an error or a flow control of 0 the
// constructor stops there: no grids are built and the view methods return null. Only then do the
// input and output steps run, in an order that matters, because FindInputGrids relies on the flags
// of SetInputFlags.
verdunstungsmodellklasse::verdunstungsmodellklasse(int& error, const shared_run_values& values,
                                                   statistics_registry* registry,
                                                   int registry_capacity)
    : teilmodellklasse(error, values) {
  ReadOwnParameters(error, [&] {
    if (diag_)
      *diag_ << "DEBUG: file etpetr, compiled at " << __DATE__ << ", " << __TIME__ << kEndEntry;
    // Must precede ReadSection, which refuses methods 2 to 4 when there is more than one layer.
    // Element 1 of the table is touched only if the code of element 0 is at least 1, and the count
    // is raised to at least 1 so that the layer loops run.
    if (values.multilayer_table && values.multilayer_table[0].GetCode() >= 1)
      layers_ = std::max(1, values.multilayer_table[1].GetLayerCount());
    ReadSection();
    CheckSection();
  });
  if (error != 0 || GetFlowControl() == 0) return;
  CatchErrorCode(error, [&] {
    SetInputFlags();
    FindInputGrids();
    MakeOutputGrids(registry, registry_capacity);
  });
}

verdunstungsmodellklasse::~verdunstungsmodellklasse() {
  // ReleaseModule sets this pointer to null after freeing it, so a released module is not freed a
  // second time here.
  if (ssd_last_lit_) FreeMatrix(ssd_last_lit_, first_row_, last_row_, 1, ncols_);
}

// --- section ---------------------------------------------------------------------

void verdunstungsmodellklasse::ReadMonthlyStream(std::array<double, 14>& table,
                                                 const char* which, const char* name,
                                                 const value_bound& bound, const char* note) {
  // Twelve numbers as one stream: they may span lines, but nothing else may
  // stand between them.
  for (int m = 1; m <= 12; ++m) {
    long offset = -1;
    const std::string word = ReadControlWord(control_file_, &offset);
    value_offset_ = offset;
    double& value = table[static_cast<std::size_t>(m)];
    // An empty word means the file has ended; it fails the parse like any other text, and the
    // second message tells the two cases apart. The first value that cannot be read ends the whole
    // section with kEtpMonthlyValues.
    if (ParseWholeNumber(word, value) != number_fault::kNone) {
      *diag_ << kEtpErrorHead << "there have to be 12 (monthly) values for the " << which
             << "-evaporation in the control file." << kRule << kEndEntry;
      *diag_ << "FATAL: " << ControlFilePlace(offset) << ": "
             << (word.empty() ? std::string("the control file ends")
                              : "\"" + word + "\" is no number")
             << " where value " << m << " of the 12 " << name << " values is due" << kEndEntry;
      throw kEtpMonthlyValues;
    }
    CheckValueBound(value, std::string(name) + " of month " + std::to_string(m), bound, note);
  }
  // Runs only once the twelve months are in place, since it copies months 12 and 1.
  WrapMonths(table);
}

// Reads exactly one line of count numbers into the caller's array and then tests each against the
// same bound. In messages the values are numbered from 1, so a[0] appears as "a 1"; a single value
// carries its name without a number.
void verdunstungsmodellklasse::ReadCoefficientLine(double* values, int count, const char* entry,
                                                   const char* name, const value_bound& bound,
                                                   const char* note) {
  ReadNumberLine(control_file_, entry, std::span<double>(values, static_cast<std::size_t>(count)));
  for (int i = 0; i < count; ++i)
    CheckValueBound(values[i], count == 1 ? std::string(name)
                                          : std::string(name) + " " + std::to_string(i + 1),
                    bound, note);
}

// Only the variability is bounded here; the day fraction itself is tested in CheckSection. With a
// fraction of 0.6 and a variability of 0.1, the day share is 0.7 and the night share 0.3.
void verdunstungsmodellklasse::ReadAmplitudeSplit() {
  etp_section& s = section_values_;
  double split[2] = {0, 0};
  // A reading fault arrives as an integer code and is replaced by kEtpBadCoefficients, so a caller
  // sees the same code as for a bad day fraction. Exceptions of another type pass through
  // unchanged.
  try {
    ReadNumberLine(control_file_, "day fraction of the temperature amplitude and its annual "
                                  "variability for ",
                   split);
  } catch (int) {
    *diag_ << "FATAL: error reading fraction for temperature amplitude for day/night\n"
           << "or the annual variability\n" << kEndEntry;
    throw kEtpBadCoefficients;
  }
  s.day_fraction = split[0];
  s.day_fraction_variability = split[1];
  // f + V and 1 - f - V share the amplitude between day and night.
  CheckValueBound(s.day_fraction_variability, "the annual variability of the day fraction",
                  kVariabilityBound, "of the amplitude's day share");
}

// The whole next line: a file name and a statcode when it holds at least 3
// characters; else (or at the end of the file) no cloudiness table. A
// section line is no such entry: the section ended before it. Returns
// whether the entry was read.
bool verdunstungsmodellklasse::ReadCloudinessEntry() {
  etp_section& s = section_values_;
  std::string line;
  // Taken before the line is read, so a message about this entry points to where it starts and not
  // behind it.
  const long offset = std::ftell(control_file_);
  if (!ReadControlLine(control_file_, line) || line.size() < 3) return false;
  std::istringstream words(line);
  std::string name;
  std::string code_text;
  std::string more;
  words >> name >> code_text >> more;
  // The line has already been consumed at this point. The false result therefore also tells
  // ReadSection not to look for the section end after it.
  if (!name.empty() && name.front() == '[') return false;
  value_offset_ = offset;
  // The limits given to the parser are symmetric and fit into an int, so the narrowing cast
  // further down cannot change the value.
  long long code = 0;
  // A number in first place suggests a line that belongs to another entry: "0.3 5" is refused,
  // while "cloud.stat 5" is accepted.
  if (IsNumberWord(name) ||
      ParseWholeInteger(code_text, -2147483647LL, 2147483647LL, code) != number_fault::kNone)
    RefuseValue(line, "Name of the cloudiness-stat.file for ",
                "is not a file name followed by a whole-number statcode");
  // Only a third word that is a number is refused; other text after the statcode is taken as a
  // remark.
  if (IsNumberWord(more))
    RefuseValue(line, "Name of the cloudiness-stat.file for ",
                "holds a further number after its file name and statcode: a value too many, or "
                "a line out of its place?");
  s.cloud_stat_file = name;
  s.cloud_statcode = static_cast<int>(code);
  return true;
}

// Entries are found by their position and not by a key, so the order of the calls below is the
// format of the section. Moving, adding or dropping one shifts the meaning of the entries after
// it. Values are stored in section_values_ for CheckSection and the grid steps.
void verdunstungsmodellklasse::ReadSection() {
  etp_section& s = section_values_;
  std::FILE* f = control_file_;
  ReadLineValues(f, "Methode fuer ", {&s.method});
  // Tested right after the method is read, while LastValueOffset still points at that entry and
  // the message can name its place. Only method 1 works with several layers.
  if (s.method > 1 && layers_ > 1) {
    *diag_ << kEtpErrorHead
           << "\nModelling evapotranspiration after HAMON, WENDLING or HAUDE is only possible\n"
              "for unlayered Vegetation. Actual parameters: method: "
           << s.method << ", number of layers: " << layers_ << kRule << "("
           << ControlFilePlace(LastValueOffset()) << ")" << kEndEntry;
    throw kEtpMethodNotPossible;
  }
  // A step of exactly 1440 minutes passes; method 3 with 60 minutes is refused. Method 1 has no
  // such limit.
  if (s.method > 1 && GetTimeStep() < 1440) {
    *diag_ << kEtpErrorHead
           << "\nModelling evapotranspiration after HAMON, WENDLING or HAUDE is only possible\n"
              "for daily time steps or larger. The actual time step is less than 1440 min.\n"
              "actual parameters: method: "
           << s.method << ", timestep: " << GetTimeStep() << " minutes" << kRule << "("
           << ControlFilePlace(LastValueOffset()) << ")" << kEndEntry;
    throw kEtpMethodNotPossible;
  }
  ReadMonthlyStream(s.pec, "PEC-parameter for \nHAMON", "PEC", kPecBound, "HAMON coefficient");
  ReadMonthlyStream(s.fh, "fh-parameter for \nHAUDE", "fh", kFhBound, "HAUDE factor, mm/hPa");
  // fk may follow the last fh value on its line, as the lists do not end
  // their lines; free text after it must not begin with a number.
  const char* fk = "fk - Coastfactor (WENDLING) for";
  // What follows fk on its line lands in line_a_, where a leading number is refused. Otherwise a
  // thirteenth fh value would be taken for fk, and the true fk would go unnoticed behind it.
  ReadValue(f, "%lf", &s.fk, fk, line_a_);
  if (IsNumberWord(FirstWord(line_a_)))
    RefuseValue(std::string(FirstWord(line_a_)), fk,
                "is a further number after fk: a value too many, or a line out of its place?");
  CheckValueBound(s.fk, "fk", kFkBound, "WENDLING coast factor");
  // Each output grid has three lines in a fixed order: grid file, write code, then statistics file
  // with its statcode. The lambda keeps that order the same for the six grids that use it; the
  // radiation table below has only the third line.
  const auto grid_lines = [&](std::string& file, const char* name, int& writecode,
                              const char* code, std::string& stat_file, const char* stat,
                              int& statcode) {
    ReadLineValues(f, name, {&file});
    ReadLineValues(f, code, {&writecode});
    ReadLineValues(f, stat, {&stat_file, &statcode});
  };
  grid_lines(s.etp_file, "Name of the ETP-Grids for ", s.etp_writecode, "Writegrid ETP for ",
             s.etp_stat_file, "Name of ETP-stat.file for ", s.etp_statcode);
  grid_lines(s.etr_file, "Name of the ETR-Grids for ", s.etr_writecode, "Writegrid ETR for    ",
             s.etr_stat_file, "Name of the ETR-stat.file for ", s.etr_statcode);
  grid_lines(s.evap_file, "Name of the evaporation_potential-grid for ", s.evap_writecode,
             "Writegrid EVAP for    ", s.evap_stat_file,
             "Name of the evaporation_potential-stat.files for ", s.evap_statcode);
  grid_lines(s.evar_file, "Name of the evaporation_real grid for ", s.evar_writecode,
             "Writegrid evaporation real for    ", s.evar_stat_file,
             "Name of the evaporation_real-stat.files for ", s.evar_statcode);
  grid_lines(s.snow_file, "Name of the snow evaporation grid for ", s.snow_writecode,
             "Writegrid snow evaporation for    ", s.snow_stat_file,
             "Name of the snow evaporation-stat.file for ", s.snow_statcode);
  grid_lines(s.eip_file, "Name of the EIP-Grids for ", s.eip_writecode, "Writegrid EIP for ",
             s.eip_stat_file, "Name of EIP-stat.file for ", s.eip_statcode);
  ReadLineValues(f, "Name of the RGEX-stat.file for ", {&s.rgex_stat_file, &s.rgex_statcode});
  // No range is given for the four coefficients here. What matters is a[0] and the sum, which
  // CheckSection tests; the CS coefficients are likewise judged there as a set.
  ReadCoefficientLine(s.a.data(), 4, "a0, a1, a2, a3 (global radiation from sunshine) for ", "a",
                      value_bound{}, "radiation ratio from relative sunshine");
  ReadCoefficientLine(s.cs.data(), 4, "CS[0..3] (sunshine from radiation) for ", "CS",
                      value_bound{}, "relative sunshine from the radiation ratio");
  // Mean and amplitude say little on their own, so the two extremes of the year are tested
  // instead. A mean of 0.7 with an amplitude of 0.05 gives 0.65 to 0.75 and passes; 0.9 with 0.2
  // reaches 1.1 and is refused. The absolute value lets the amplitude have either sign.
  double tau[2] = {0, 0};
  ReadCoefficientLine(tau, 2, "transmissivity mean and amplitude for ", "the transmissivity",
                      value_bound{}, "mean and annual amplitude");
  s.tau_mean = tau[0];
  s.tau_amplitude = tau[1];
  // The clear-sky transmissivity of every day of the year lies above 0 and
  // at most 1.
  CheckValueBound(s.tau_mean - std::fabs(s.tau_amplitude),
                  "the smallest transmissivity of the year (mean - |amplitude|)",
                  kTransmissivityBound, "of the clear sky");
  CheckValueBound(s.tau_mean + std::fabs(s.tau_amplitude),
                  "the largest transmissivity of the year (mean + |amplitude|)",
                  kTransmissivityBound, "of the clear sky");
  ReadCoefficientLine(&s.amplitude_scale, 1, "amplitude elevation scale for ",
                      "the amplitude elevation scale", kAmplitudeScaleBound,
                      "m; the amplitude falls by exp(-z / scale)");
  // Writing starts at slot 1 so that the index equals the month. Slots 0 and 13 are filled by
  // WrapMonths directly afterwards.
  ReadCoefficientLine(&s.amplitude[1], 12, "monthly temperature amplitudes for ",
                      "the daily temperature amplitude of month", kAmplitudeBound, "K");
  WrapMonths(s.amplitude);
  ReadAmplitudeSplit();
  // The section end is looked for only if a cloudiness entry was read. Otherwise the line just
  // consumed may itself be the next section's heading or the end of the file.
  if (ReadCloudinessEntry()) ExpectSectionEnd(f, "Name of the cloudiness-stat.file for ");
  // Stands after the last bound check and before the constructor goes on to CheckSection.
  FailOnBadValues();
}

// Holds the rules that need several values at once or have their own message; the first broken
// rule throws. Besides checking, it stores b0_, so it must run before anything that uses that
// threshold.
void verdunstungsmodellklasse::CheckSection() {
  const etp_section& s = section_values_;
  if (s.day_fraction < 0 || s.day_fraction > 1) {
    *diag_ << "FATAL: \n---------------------------- error in control file --------------------\n"
              "\nThe splitting of the temperature amplitude between day and night\n"
              "has to be done in a way that the fraction for the bright day is between 0..1\n"
              "read: amplitude_fraction_day: "
           << s.day_fraction << kRule << kEndEntry;
    throw kEtpBadCoefficients;
  }
  // Both limits are inclusive: 0.05 and 0.5 pass. The comparison in the message repeats the test
  // to choose between too small and too large.
  if (s.a[0] < 0.05 || s.a[0] > 0.5) {
    *diag_ << (s.a[0] < 0.05 ? "FATAL: fraction of diffuse radiation is too small: "
                             : "FATAL: fraction of diffuse radiation is too large: ")
           << s.a[0] << " (should be 0.05 ... 0.5)\n" << kEndEntry;
    throw kEtpBadCoefficients;
  }
  // The tolerance of 0.01 lets rounded coefficients through: 0.23 + 1.77 - 2.28 + 1.28 gives 1 and
  // passes, whereas a total of 0.98 is refused.
  const double sum = s.a[0] + s.a[1] + s.a[2] + s.a[3];
  if (std::fabs(sum - 1) > 0.01) {
    *diag_ << "FATAL: die Koeffizienten fuer die Modellierung der Globalstrahlung muessen in "
              "ihrer Summe 1 ergeben\n"
           << " derzeitige Summe: " << s.a[0] << " + " << s.a[1] << " + " << s.a[2] << " + "
           << s.a[3] << " = " << sum << kEndEntry;
    throw kEtpBadCoefficients;
  }
  // The threshold is worked out from the four CS coefficients together. Its value is used only
  // after both fault kinds have been ruled out, which is why b0_ is assigned last.
  const sunshine_threshold t = SunshineRatioThreshold(s.cs.data());
  std::ostringstream cs;
  cs << "CS[0]=" << s.cs[0] << ", CS[1]=" << s.cs[1] << ", CS[2]=" << s.cs[2]
     << ", CS[3]=" << s.cs[3];
  if (t.fault == sunshine_fit_fault::kNoRoot) {
    *diag_ << "FATAL: \n----------------------------!! Error !! -----------------------\n"
              "The coefficients for sunshine duration modelling are wrong!\n"
              "No null point (root) was found between 0 and 1!\n"
           << cs.str()
           << "\n\nuse e.g.: CS[0]=0.072, CS[1]=-0.808, CS[2]=1.749, CS[3]=-0.239\n"
              "----------------------------------------------------------------"
           << kEndEntry;
    throw kEtpBadCoefficients;
  }
  if (t.fault == sunshine_fit_fault::kNotLinear) {
    *diag_ << "FATAL: The coefficients for sunshine duration modelling are wrong!\n"
              "There must be at minimum a linear relationship\n"
              "between radiation and sunshine duration\n"
           << cs.str() << "\n\n" << kEndEntry;
    throw kEtpBadCoefficients;
  }
  b0_ = t.b0;
}

// --- inputs --------------------------------------------------------------------------

grid verdunstungsmodellklasse::GridOf(const char* identifier) const {
  // An index of 0 or less means that the store has no such grid. The result is then null, as it is
  // without a store, and callers use that to tell whether an optional input exists. Inputs that a
  // method cannot do without go through RequireGrid instead.
  const int index = store_ ? store_->Find(identifier, false) : 0;
  return index > 0 ? Record(index)->data : nullptr;
}

// Records which optional inputs exist and refuses a run whose method lacks a needed one.
// FindInputGrids fetches grids by these flags, so the identifiers used in both must stay the same.
void verdunstungsmodellklasse::SetInputFlags() {
  const int method = section_values_.method;
  has_pressure_ = GridOf("air_pressure") != nullptr;
  // Method 4 works with the grids whose identifiers end in "_14", so the ordinary humidity grid
  // does not count for it.
  has_humidity_ = GridOf(method == 4 ? "air_humidity_14" : "air_humidity") != nullptr;
  has_vapour_ = GridOf(method == 4 ? "vapor_pressure_14" : "vapor_pressure") != nullptr;
  // Methods 2 and 4 ask for no radiation or sunshine, so these flags keep their initial values and
  // FindInputGrids acts on those.
  if (method != 2 && method != 4) {
    net_radiation_given_ = GridOf("net_radiation") != nullptr;
    // Net radiation counts as a radiation input by itself; global radiation is looked up only
    // without it.
    has_radiation_ = net_radiation_given_ || GridOf("global_radiation") != nullptr;
    has_sunshine_ = GridOf("sunshine_duration") != nullptr;
  }
  // The section checks let a value such as 0 or 5 through, because they test only for methods
  // above 1. This is where it stops.
  const bool known = method >= 1 && method <= 4;
  if (!known) {
    // No method computes anything for such a value: it must not run as a
    // model without evapotranspiration.
    *diag_ << "FATAL: control file " << control_path_ << ", section [evapotranspiration], entry "
           << "\"Methode fuer \": method " << method << " is none of 1 (Penman/Monteith), "
           << "2 (HAMON), 3 (WENDLING), 4 (HAUDE)" << kEndEntry;
    throw kEtpInputMissing;
  }
  // One of the two inputs is enough. For example, method 3 with sunshine duration alone is
  // accepted.
  if ((method == 1 || method == 3) && !has_radiation_ && !has_sunshine_) {
    *diag_ << "FATAL: --------------------------- ERROR ----------------------------------------\n"
           << "Evapotranspiration requires at least one of the following entities\n"
           << "erlative sunshine duration (SSD, in 1/1)  or global radiation  (RG, in Wh/m^2).\n"
           << "or net radiation (RN, in Wh/m^2) (either RG or RN!)\n"
           << "-------------------------------------------------------------------\n"
           << kEndEntry;
    throw kEtpInputMissing;
  }
  // Methods 1 and 4 need the moisture of the air, and either form will do. Methods 2 and 3 may run
  // without both.
  if ((method == 1 || method == 4) && !has_humidity_ && !has_vapour_) {
    *diag_ << "FATAL: ---------------------------- ERROR ---------------------------------------\n"
           << "Evapotranspiration requires at least one of the following entities\n"
           << "vapor pressure (e, in mbar) or relative air humidity (RLF, in 1/1).\n"
           << "-------------------------------------------------------------------\n"
           << kEndEntry;
    throw kEtpInputMissing;
  }
}

grid verdunstungsmodellklasse::LayerGrid(const char* base, int n, bool required) {
  // The layer number is appended directly to the base name: "root_depth" and 2 give "root_depth2".
  const std::string id = base + std::to_string(n);
  if (required) return Record(RequireGrid(id))->data;
  return GridOf(id.c_str());
}

void verdunstungsmodellklasse::FindInputGrids() {
  const int method = section_values_.method;
  if (method == 4) {
    temperature_ = Record(RequireGrid("temperature_14"))->data;
  } else {
    // The corrected temperature takes precedence. The plain grid is required only if the corrected
    // one is not there.
    temperature_ = GridOf("corr_temperature");
    if (!temperature_) temperature_ = Record(RequireGrid("temperature"))->data;
  }
  // Day and night share one grid by default, so later code can read both pointers. Only method 1
  // with steps above 720 minutes, such as daily steps, needs a night temperature of its own.
  temperature_night_ = temperature_;
  if (method == 1 && GetTimeStep() > 720)
    temperature_night_ = Record(RequireGrid("temperature_night"))->data;
  // The elevation model is reached by its fixed record number 2 and not by an identifier.
  const grid_record* dem = Record(2);
  if (!dem || !dem->data) RequireGrid("[elevation_model]");
  elevation_ = Record(2)->data;
  if (layers_ > 1 || (multilayer_table_ && multilayer_table_[0].GetCode() >= 1))
    landuse_multi_ = Record(RequireGrid("landuse"))->data;
  // Layers count from 1, so the vectors have one slot more than there are layers and slot 0 stays
  // null. With two layers the size is 3.
  const std::size_t size = static_cast<std::size_t>(layers_) + 1;
  landuse_.assign(size, nullptr);
  for (int n = 1; n <= layers_; ++n)
    landuse_[static_cast<std::size_t>(n)] = LayerGrid("landuse", n, true);
  // Only Penman/Monteith needs wind and the resistances and plant properties of the layers. For
  // the other methods these members are not set here, so code that reads them must test the method
  // first.
  if (method == 1) {
    wind_ = Record(RequireGrid("wind_speed"))->data;
    for (auto* v : {&lai_, &root_depth_, &vcf_, &rsc_, &ri_, &z0_}) v->assign(size, nullptr);
    for (int n = 1; n <= layers_; ++n) {
      const std::size_t k = static_cast<std::size_t>(n);
      lai_[k] = LayerGrid("leaf_area_index", n, true);
      root_depth_[k] = LayerGrid("root_depth", n, true);
      vcf_[k] = LayerGrid("vegetation_coverage_degree", n, true);
      rsc_[k] = LayerGrid("SurfaceCanopyResistance", n, true);
      ri_[k] = LayerGrid("SurfaceIntercepResistance", n, true);
      z0_[k] = LayerGrid("RoughnessLength", n, true);
    }
    rse_ = Record(RequireGrid("SurfaceEvaporationResistance"))->data;
  }
  if (method == 1 || method == 3) albedo_ = Record(RequireGrid("albedo"))->data;
  // If both radiation grids exist, the net radiation is taken, and net_radiation_given_ tells how
  // the values are to be read.
  if (has_radiation_)
    radiation_input_ = net_radiation_given_ ? GridOf("net_radiation") : GridOf("global_radiation");
  if (has_sunshine_) sunshine_ = GridOf("sunshine_duration");
  if (has_vapour_) vapour_ = GridOf(method == 4 ? "vapor_pressure_14" : "vapor_pressure");
  if (has_humidity_) humidity_ = GridOf(method == 4 ? "air_humidity_14" : "air_humidity");
  if (has_pressure_) pressure_ = GridOf("air_pressure");
  // Glacier cover is optional under two identifiers; without either the pointer stays null.
  glacier_ = GridOf("GlacierizedCells");
  if (!glacier_) glacier_ = GridOf("ice_firn");
  if (response_units_) {
    hru_ = Record(RequireGrid("HydrologicResponseUnits"))->data;
    hru_master_ = Record(RequireGrid("MasterHydrologicResponseUnits"))->data;
  }
  mpi_regions_ = GridOf("MPIRegions");
  mpi_helper_ = GridOf("MPIHelper");
}

// --- outputs ---------------------------------------------------------------------------

void verdunstungsmodellklasse::MakeOutputGrids(statistics_registry* registry, int capacity) {
  const etp_section& s = section_values_;
  identifiers_.clear();
  // The order of these names defines the rows, and the RowOf functions must agree with it. Three
  // rows per index from 0 to layers_ come first, then six single grids. With two layers that makes
  // 9 + 6 = 15 rows.
  for (int n = 0; n <= layers_; ++n) {
    identifiers_.push_back("pot_transpiration" + std::to_string(n));
    identifiers_.push_back("real_transpiration" + std::to_string(n));
    identifiers_.push_back("potential_InterceptionEvap" + std::to_string(n));
  }
  for (const char* id : {"potential_evaporation", "real_evaporation", "snow_evaporation",
                         "AspectCorrectedGlobalRadiation", "cloudiness", "SSDTemp"})
    identifiers_.emplace_back(id);
  declarations_.clear();
  for (std::size_t i = 0; i < identifiers_.size(); ++i) {
    grid_declaration d;
    d.identifier = identifiers_[i];
    d.unit = "mm";
    d.kind = grid_kind::kFlux;
    declarations_.push_back(d);
  }
  // The loop gave each row the unit mm; radiation, cloudiness and sunshine are no water depths and
  // are corrected here by their place among the single grids.
  declarations_[static_cast<std::size_t>(RowOfSingle(3))].unit = "Wh/m2";
  declarations_[static_cast<std::size_t>(RowOfSingle(4))].unit = "1";
  declarations_[static_cast<std::size_t>(RowOfSingle(5))].unit = "1";
  grids_ = std::make_unique<grid_set>(declarations_);
  for (int n = 0; n <= layers_; ++n) {
    grid_binding& etp = grids_->Binding(RowOfPotentialTranspiration(n));
    etp.file_name = LayerFileName(s.etp_file, n);
    etp.writecode = s.etp_writecode;
    grid_binding& etr = grids_->Binding(RowOfRealTranspiration(n));
    etr.file_name = LayerFileName(s.etr_file, n);
    etr.writecode = s.etr_writecode;
    grid_binding& eip = grids_->Binding(RowOfInterception(n));
    eip.file_name = LayerFileName(s.eip_file, n);
    eip.writecode = s.eip_writecode;
  }
  // Same order as the single identifiers above, because position k picks the row. The last three
  // have no grid file entry in the section, so they get fixed names and write code 0.
  const std::pair<std::string, int> singles[6] = {
      {s.evap_file, s.evap_writecode}, {s.evar_file, s.evar_writecode},
      {s.snow_file, s.snow_writecode}, {"correctedradiation", 0},
      {"cloudiness", 0},               {"SSDTemp", 0}};
  for (int k = 0; k < 6; ++k) {
    grid_binding& b = grids_->Binding(RowOfSingle(k));
    b.file_name = singles[k].first;
    b.writecode = singles[k].second;
  }
  grids_->Allocate(*this, first_row_, last_row_);
  // Starting from empty views keeps the index of the push_back calls equal to n, with the total at
  // 0.
  out_ = output_views{};
  for (int n = 0; n <= layers_; ++n) {
    out_.pot.push_back(grids_->Grid(RowOfPotentialTranspiration(n)));
    out_.real.push_back(grids_->Grid(RowOfRealTranspiration(n)));
    out_.eip.push_back(grids_->Grid(RowOfInterception(n)));
  }
  out_.pevap = grids_->Grid(RowOfSingle(0));
  out_.evar = grids_->Grid(RowOfSingle(1));
  out_.snow = grids_->Grid(RowOfSingle(2));
  out_.rgex = grids_->Grid(RowOfSingle(3));
  out_.cloud = grids_->Grid(RowOfSingle(4));
  out_.ssd = grids_->Grid(RowOfSingle(5));

  // Relative sunshine starts at 0.5 in owned cells, also as the last lit
  // step's value of daily steps.
  ssd_last_lit_ = matrix(first_row_, last_row_, 1, ncols_, nrows_);
  const grid ssd = SunshineMemory();
  for (int r = first_row_; r <= last_row_; ++r)
    for (int c = 1; c <= ncols_; ++c) {
      // The helper matrix is filled for the whole block of rows, but the output grid only in owned
      // cells, so the other cells keep what the allocation gave them.
      ssd_last_lit_[r][c] = 0.5;
      if (OwnedCell(r, c)) ssd[r][c] = 0.5;
    }

  tables_.clear();
  // One slot per grid row, made before OpenTable indexes into it. The sunshine row opens no table,
  // so its slot stays empty and code that walks the rows must expect null.
  tables_.resize(static_cast<std::size_t>(grids_->Size()));
  const std::string module = module_name_;
  for (int n = 0; n <= layers_; ++n) {
    const std::string ns = std::to_string(n);
    // The water depths are set up with precision 5, radiation and cloudiness with 2.
    OpenTable(RowOfPotentialTranspiration(n), LayerFileName(s.etp_stat_file, n), s.etp_statcode, 5,
              "pot_transpiration" + ns + EtpMethodTag(s.method), module, registry, capacity);
    OpenTable(RowOfRealTranspiration(n), LayerFileName(s.etr_stat_file, n), s.etr_statcode, 5,
              n == 0 ? std::string(kTotalRealHeader) : "real_transpiration" + ns,
              module, registry, capacity);
    OpenTable(RowOfInterception(n), LayerFileName(s.eip_stat_file, n), s.eip_statcode, 5,
              "potential_InterceptionEvap" + ns, module, registry, capacity);
  }
  OpenTable(RowOfSingle(0), s.evap_stat_file, s.evap_statcode, 5, "potential_evaporation", "",
            registry, capacity);
  OpenTable(RowOfSingle(1), s.evar_stat_file, s.evar_statcode, 5, "real_evaporation", "",
            registry, capacity);
  OpenTable(RowOfSingle(2), s.snow_stat_file, s.snow_statcode, 5, "snow_evaporation", "",
            registry, capacity);
  OpenTable(RowOfSingle(3), s.rgex_stat_file, s.rgex_statcode, 2,
            "Global_Radiation_corrected_by_Exposition_", module, registry, capacity);
  OpenTable(RowOfSingle(4), s.cloud_stat_file, s.cloud_statcode, 2, "cloudiness", module,
            registry, capacity);
}

void verdunstungsmodellklasse::OpenTable(int row, const std::string& file, int statcode,
                                         int precision, const std::string& header,
                                         const std::string& module, statistics_registry* registry,
                                         int capacity) {
  table_slot& slot = tables_[static_cast<std::size_t>(row)];
  try {
    // Each table gets its own copy of the zone records, with one more than zone_count_ because the
    // copy includes index 0. The table receives a pointer to this copy, so the vector must not be
    // resized while the table exists. Without a zone table a single blank record stands in.
    if (zone_table_) slot.zones.assign(zone_table_, zone_table_ + zone_count_ + 1);
    else slot.zones.assign(1, zone_record{});
  } catch (const std::bad_alloc&) {
    *diag_ << "FATAL: memory allocation error in " << module_name_ << " (" << 1 << kEndEntry;
    throw kEtpNoMemory;
  }
  int error = 0;
  slot.table = std::make_unique<zonalstatistic>(
      error, diag_, rel_cell_area_, nrows_, ncols_, slot.zones.data(), zone_count_, statcode,
      precision, file, output_directory_, output_list_count_, output_list_codes_, nodata_value_);
  // The constructor of the table reports failure through a code; this turns it into an exception
  // before a header is written to a table that did not open.
  if (error != 0) throw error;
  slot.table->WriteHeader(header, module, registry, capacity);
}

// --- wiring -----------------------------------------------------------------------------

void verdunstungsmodellklasse::SetRadiationCorrectionGrid(grid correction) {
  // The pointer is borrowed: ReleaseModule only clears it and does not free it. A module that is
  // switched off ignores the call.
  if (GetFlowControl()) radiation_correction_ = correction;
}

void verdunstungsmodellklasse::SetSolidSnowStorageGrid(grid snow_storage) {
  if (GetFlowControl()) solid_snow_storage_ = snow_storage;
}

void verdunstungsmodellklasse::SetSnowMethod(int method) { snow_method_ = method; }

void verdunstungsmodellklasse::SetSubSteps(int count) { teilmodellklasse::SetSubSteps(count); }

int verdunstungsmodellklasse::SolveQuadratic(double a, double b, double& first, double& second) {
  return SolveQuadraticRoots(a, b, first, second);
}

double verdunstungsmodellklasse::ComputeSaturationVapourPressure(double t) {
  return SaturationVapourPressure(t);
}

// Reads the lake settings from their own section and switches the lake part on. Without a lake
// grid it leaves with an INFO entry before touching the control file, so a project without lakes
// needs no such section.
void verdunstungsmodellklasse::InitLakeModel(const char* section) {
  if (!store_ || store_->Find("lake_codes", false) <= 0) {
    if (diag_)
      *diag_ << "INFO: no LAKE-grid was found in " << module_name_ << "\n"
             << "Lake modelling is switched off for " << module_name_ << ".\n" << kEndEntry;
    return;
  }
  // The reading helpers work through the member control_file_, so the file is opened again into
  // it. On each way out below it is set back to null, which keeps a closed handle from being used.
  control_file_ = std::fopen(control_path_.c_str(), "rt");
  if (!control_file_) {
    *diag_ << "FATAL: error opening " << control_path_ << kEndEntry;
    throw kErrFileNotOpened;
  }
  int flow = 0;
  std::string method_place;
  try {
    FindSection(section, true);
    ReadLineValues(control_file_, "flow control parameter for ", {&flow});
    // With response units the lake part stays off whatever the section says, and its remaining
    // entries are not read.
    if (response_units_) flow = 0;
    if (flow != 0) {
      ReadLineValues(control_file_, "initialization method for ", {&lake_method_});
      // The place is noted now because the next reads move LastValueOffset on, while the fault
      // itself is reported only after the file has been closed.
      if (lake_method_ != 1 && lake_method_ != 2)
        method_place = ControlFilePlace(LastValueOffset());
      ReadLineValues(control_file_, "Albedo_OpenWater for ", {&albedo_open_water_});
      CheckValueBound(albedo_open_water_, "Albedo_OpenWater", kOpenWaterAlbedoBound,
                      "a fraction of the radiation");
      ReadLineValues(control_file_, "z0_OpenWater for ", {&z0_open_water_});
      // The open-water roughness length enters ln(20 / z0): it must be
      // positive.
      CheckValueBound(z0_open_water_, "z0_OpenWater", kOpenWaterRoughnessBound, "m");
      FailOnBadValues();
    }
  } catch (...) {
    // Faults from the reading or the checks pass through here, so the file is closed once and the
    // original exception goes on to the caller.
    std::fclose(control_file_);
    control_file_ = nullptr;
    throw;
  }
  // After a failed close the handle may not be used again either, so the pointer is cleared before
  // the error is thrown.
  if (std::fclose(control_file_) != 0) {
    control_file_ = nullptr;
    *diag_ << "FATAL: error closing " << control_path_
           << " after reading initialization method for " << section << kEndEntry;
    throw kErrFileNotClosed;
  }
  control_file_ = nullptr;
  if (flow == 0) return;
  lake_codes_ = GridOf("lake_codes");
  ponding_ = GridOf("ponding_storage");
  // The ponding storage may come under either identifier. A lake grid without one of them is an
  // error and not a reason to switch the lakes off.
  if (!ponding_) ponding_ = GridOf("ponding_storage_top");
  if (!ponding_) {
    *diag_ << "FATAL: \n=======================================\n"
           << "!!!! ERROR !!!! \n\n"
           << "\nLAKE-grid was found, but no POND-Grid. For using lakes,"
           << "\nboth grids as well as the MAXPOND grid must be present."
           << "\n\n=======================================\n" << kEndEntry;
    throw kErrFileNotOpened;
  }
  // Comes after the ponding test, so a project with both faults hears of the ponding grid first.
  if (lake_method_ != 1 && lake_method_ != 2) {
    *diag_ << "FATAL: \n=======================================\n"
           << "!!!! ERROR !!!! \n\n "
           << "Error in initialization method for " << section << ".\n"
           << "Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\n"
           << "In either case, theta_soil will be set to saturated, if the cell is marked as "
              "lake and POND is > 0."
           << "\n\n=======================================\n"
           << method_place << ": the initialization method " << lake_method_
           << " of the lakes is neither 1 (the grids as they are) nor 2 (under every lake cell "
              "the elevation model lowered by its maximum ponding, its slope 0, its drainage on)"
           << kEndEntry;
    throw kEtpLakeMethod;
  }
  // The local flow value belongs to the lake section, this one to the whole module: lakes run only
  // if both are on.
  lake_on_ = GetFlowControl() != 0;
}

// --- flush and release --------------------------------------------------------------------

void verdunstungsmodellklasse::FlushBuffers() {
  // A module that is switched off or already released has no tables to write out.
  if (!GetFlowControl() || tables_.empty()) return;
  auto flush = [&](int row) {
    if (zonalstatistic* t = TableAt(row)) t->FlushLines();
  };
  for (int n = 0; n <= layers_; ++n) flush(RowOfPotentialTranspiration(n));
  for (int n = 0; n <= layers_; ++n) flush(RowOfInterception(n));
  for (int n = 0; n <= layers_; ++n) flush(RowOfRealTranspiration(n));
  // The sunshine row, single 5, is left out because no table is opened for it.
  for (int k : {3, 4, 1, 0, 2}) flush(RowOfSingle(k));
}

// Tables go first, then the views, then the grids those views point into. Pointers are cleared on
// the way, so a second call finds nothing of its own left to free; the base class releases its
// part last.
void verdunstungsmodellklasse::ReleaseModule() {
  for (table_slot& slot : tables_)
    if (slot.table) {
      slot.table->Release();
      slot.table.reset();
    }
  tables_.clear();
  out_ = output_views{};
  if (grids_) grids_->Free(*this);
  if (ssd_last_lit_) {
    FreeMatrix(ssd_last_lit_, first_row_, last_row_, 1, ncols_);
    ssd_last_lit_ = nullptr;
  }
  // These two grids were handed in through the setters and belong to someone else, so they are
  // only forgotten.
  radiation_correction_ = solid_snow_storage_ = nullptr;
  teilmodellklasse::ReleaseModule();
}

// --- views --------------------------------------------------------------------------------

grid verdunstungsmodellklasse::PotentialTranspiration(int n) const {
  // Null until MakeOutputGrids has created the grid set, for instance when the module is switched
  // off. Index n runs from 0 to layers_; the other view methods follow the same pattern.
  return grids_ ? grids_->Grid(RowOfPotentialTranspiration(n)) : nullptr;
}
grid verdunstungsmodellklasse::RealTranspiration(int n) const {
  return grids_ ? grids_->Grid(RowOfRealTranspiration(n)) : nullptr;
}
grid verdunstungsmodellklasse::PotentialInterceptionEvaporation(int n) const {
  return grids_ ? grids_->Grid(RowOfInterception(n)) : nullptr;
}
grid verdunstungsmodellklasse::PotentialEvaporation() const {
  return grids_ ? grids_->Grid(RowOfSingle(0)) : nullptr;
}
grid verdunstungsmodellklasse::RealEvaporation() const {
  return grids_ ? grids_->Grid(RowOfSingle(1)) : nullptr;
}
grid verdunstungsmodellklasse::SnowEvaporation() const {
  return grids_ ? grids_->Grid(RowOfSingle(2)) : nullptr;
}
grid verdunstungsmodellklasse::CorrectedRadiation() const {
  return grids_ ? grids_->Grid(RowOfSingle(3)) : nullptr;
}
grid verdunstungsmodellklasse::Cloudiness() const {
  return grids_ ? grids_->Grid(RowOfSingle(4)) : nullptr;
}
grid verdunstungsmodellklasse::SunshineMemory() const {
  return grids_ ? grids_->Grid(RowOfSingle(5)) : nullptr;
}
const zonalstatistic* verdunstungsmodellklasse::StatisticsOf(int row) const {
  // Rows outside the table list give null, including any row after ReleaseModule has emptied it. A
  // row without a table gives null too, so callers must test the result. The module keeps
  // ownership of the table.
  if (row < 0 || row >= static_cast<int>(tables_.size())) return nullptr;
  return tables_[static_cast<std::size_t>(row)].table.get();
}

}  // namespace tavro
