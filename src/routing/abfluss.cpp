// abflussmodellklasse (see abfluss.h): construction from "[routing_model]":
// the header settings, the two passes over the routing descriptions and
// their grammar, the model-wide arrays, the lake settings and the getters.
//
// Grammar of a routing description (one or more lines, each holding a
// keyword; the lines are joined without separator):
//   TG <code> (... = <area km²>, ... = <area factor>)
//   OL <code> (<ten values, each after a "=">)
//   SUMTRIB <code>&<code>&... (<ten values>)
//   ZL <number> (... = constant <m³/s> | extern <file> <start row> <column> | intern,
//                <ten values>)
// Keywords are found by plain substring search, so a keyword inside another
// word counts; such a keyword is refused (41) unless an integer follows it.
#include "routing/abfluss.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/ctlread.h"
#include "core/diaglog.h"
#include "core/errcodes.h"
#include "core/gridstore.h"
#include "soil/riverflow.h"

namespace tavro {

namespace {

constexpr const char* kKeywords[] = {"TG", "OL", "SUMTRIB", "ZL", "AL", "SP"};
// Longest line of the section, without its line end.
constexpr std::size_t kMaxLine = 1199;

bool HasKeyword(const std::string& line) {
  for (const char* k : kKeywords)
    if (line.find(k) != std::string::npos) return true;
  return false;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::size_t SkipBlanks(const std::string& text, std::size_t p) {
  while (p < text.size() && IsBlank(text[p])) ++p;
  return p;
}

// An integer at p (after blanks): its value and the position behind it.
bool IntegerAt(const std::string& text, std::size_t p, long& value, std::size_t& end) {
  p = SkipBlanks(text, p);
  if (p >= text.size()) return false;
  const char* start = text.c_str() + p;
  char* stop = nullptr;
  errno = 0;
  value = std::strtol(start, &stop, 10);
  if (stop == start || errno == ERANGE) return false;
  end = p + static_cast<std::size_t>(stop - start);
  return true;
}

std::size_t At(int i) { return static_cast<std::size_t>(i); }

}  // namespace

int CountSubstring(const std::string& text, const std::string& pattern) {
  int count = 0;
  for (std::size_t p = text.find(pattern); p != std::string::npos; p = text.find(pattern, p + 1))
    ++count;
  return count;
}

abflussmodellklasse::abflussmodellklasse(int& error, const shared_run_values& values,
                                         statistics_registry* registry, int registry_capacity,
                                         const model_date& start, int tracer_count,
                                         tracer_entry* tracer_table, int readgrid)
    : teilmodellklasse(error, values), routing_start_(start) {
  routing_readgrid_ = readgrid;
  ReadOwnParameters(error, [&] {
    observed_substitution_ = header_.flow_control == 2 ? 1 : 0;
    CreateArrays();
    ReadSettings();
    std::vector<std::string> lines;
    FirstPass(lines);
    *diag_ << "number inbetween areas (routings)    : " << DescriptionCount() << kEndEntry;
    *diag_ << "number tributaries  total      (OL)  : " << total_ol_ + total_amp_ + total_sumtrib_
           << kEndEntry;
    *diag_ << " - flowing into another at the end   : " << total_ol_ << kEndEntry;
    *diag_ << " - flowing into another at the start : " << total_amp_ + total_sumtrib_
           << kEndEntry;
    *diag_ << "so the total of routingchannels is   : " << total_ol_ + total_sumtrib_ << kEndEntry;
    *diag_ << "number of inflows              (ZL)  : " << total_zl_ << kEndEntry;
    *diag_ << "number of abstractions         (AL)  : " << total_al_ << kEndEntry;
    *diag_ << "number reservoirs              (SP)  : " << total_sp_ << kEndEntry;
    int tracer_error = 0;
    InitTracers(tracer_error, tracer_count, tracer_table, registry, registry_capacity);
    if (tracer_error) throw tracer_error;
    const int n = zone_count_;
    maxirrig_store_.assign(At(tracer_count_ + 1), std::vector<double>(At(n + 1), 0.0));
    maxirrig_res_store_ = maxirrig_store_;
    for (int t = 0; t <= tracer_count_; ++t) {
      maxirrig_.push_back(maxirrig_store_[At(t)].data());
      maxirrig_res_.push_back(maxirrig_res_store_[At(t)].data());
    }
    ReadLakeModelSection();
    ReadDescriptions();
    ReadElementRules();
    for (std::size_t d = 1; d < descriptions_.size(); ++d)
      max_storage_elements_ = descriptions_[d]->MaxStorageElements(max_storage_elements_);
    for (std::size_t d = 1; d < descriptions_.size(); ++d) {
      descriptions_[d]->ComputeAreaShares(abfrel_);
      descriptions_[d]->WriteWQTables(zone_code_index_);
    }
    WarnAboutOrder();
    SetUpStatistics(registry, registry_capacity);
    CreateFlowArrays();
    OpenObserved();
    set_up_ = true;
  });
}

abflussmodellklasse::~abflussmodellklasse() = default;

void abflussmodellklasse::CreateArrays() {
  const int n = zone_count_;
  abfrel_store_.assign(2, std::vector<double>(At(n + 1), 1.0));
  for (int i = 0; i <= n; ++i) abfrel_store_[0][At(i)] = zone_table_[i].area_share;
  abfrel_[0] = abfrel_store_[0].data();
  abfrel_[1] = abfrel_store_[1].data();
  target_store_ = {std::vector<int>(At(2 * n + 2), 0), std::vector<int>(At(n + 1), 0),
                   std::vector<int>(At(n + 1), 0)};
  for (int i = 0; i < 3; ++i) target_[i] = target_store_[At(i)].data();
  observed_column_.assign(At(n + 1), 0);
}

// Header line 3 and the parameter lines up to the R-square offset.
void abflussmodellklasse::ReadSettings() {
  std::FILE* f = control_file_;
  std::string line;
  const long offset = std::ftell(f);
  if (!ReadControlLine(f, line))
    ThrowControlFileError("values for min/max specific discharge", section_);
  std::vector<std::string> words;
  for (std::size_t p = SkipBlanks(line, 0); p < line.size() && words.size() < 4;
       p = SkipBlanks(line, p)) {
    std::size_t q = p;
    while (q < line.size() && !IsBlank(line[q])) ++q;
    words.push_back(line.substr(p, q - p));
    p = q;
  }
  double qmin = 0, qmax = 0, intervals = 0;
  long long sub = 0;
  // The number of intervals is a whole number, also when written as "30.0".
  const bool read = words.size() == 4 && ParseWholeNumber(words[0], qmin) == number_fault::kNone &&
                    ParseWholeNumber(words[1], qmax) == number_fault::kNone &&
                    ParseWholeNumber(words[2], intervals) == number_fault::kNone &&
                    intervals == std::floor(intervals) && intervals >= 1 && intervals <= 100000 &&
                    ParseWholeInteger(words[3], 1, 100000, sub) == number_fault::kNone;
  if (!read || qmin <= 0 || qmax <= qmin) {
    *diag_ << "FATAL: values for min/max specific discharge and/or discharge and time interval "
              "splitting   \nnot found in control file"
           << kEndEntry;
    *diag_ << "FATAL: " << ControlLineName(control_path_, ControlLineAt(f, offset)) << ", section "
           << section_ << ": \"" << line
           << "\" must give qmin > 0, qmax > qmin (l/s/km2), at least 1 discharge interval and "
              "at least 1 sub-interval"
           << kEndEntry;
    throw kErrControlFile;
  }
  settings_ = {qmin, qmax, static_cast<int>(intervals), static_cast<int>(sub),
               header_.time_step};
  ReadValueWord(f, &table_name_, "name of the Qstatfiles for ");
  ReadValue(f, "%d", &table_code_, "name of the Qstatfiles for ", line_a_);
  ReadValue(f, "%s", &observed_name_, "name of spec.discharge files for ", line_a_);
  ReadValue(f, "%d", &descriptor_count_, "number column descriptors for", line_a_);
  CheckCountFitsFile(f, section_, "column descriptors", descriptor_count_);
  // One descriptor a line, in both passes.
  for (int k = 0; k < descriptor_count_; ++k) {
    if (!ReadControlLine(f, line)) line.clear();
    long code = 0, column = 0;
    std::size_t end = 0;
    if (!IntegerAt(line, 0, code, end)) {
      *diag_ << "FATAL: error reading a subbasin index for column indexing in routing model"
             << kEndEntry;
      throw kErrControlFile;
    }
    if (!IntegerAt(line, end, column, end)) {
      *diag_ << "FATAL: error reading a column number for column indexing in routing model"
             << kEndEntry;
      throw kErrControlFile;
    }
    if (code >= 0 && code <= largest_zone_code_ && zone_code_index_[code] > 0)
      observed_column_[At(zone_code_index_[code])] = static_cast<int>(column);
  }
  ReadValue(f, "%d", &r_offset_, "Zeitoffset fuer Beginn der R-square-Berechnung fuer ",
            line_a_);
}

void abflussmodellklasse::FirstPass(std::vector<std::string>& lines) {
  std::string line;
  int descriptions = 0;
  const auto eof = [&] {
    *diag_ << "FATAL: error reading a routing description from control file! (eof reached)."
           << kEndEntry;
    throw kRoutingEndOfSection;
  };
  while (true) {
    if (!ReadControlLine(control_file_, line)) eof();
    if (!HasKeyword(line)) break;
    if (line.find("TG") != std::string::npos) ++descriptions;
    total_ol_ += CountSubstring(line, "OL");
    total_amp_ += CountSubstring(line, "&");
    total_sumtrib_ += CountSubstring(line, "SUMTRIB");
    total_zl_ += CountSubstring(line, "ZL");
    total_al_ += CountSubstring(line, "AL");
    total_sp_ += CountSubstring(line, "SP");
    lines.push_back(line);
  }
  descriptions_.resize(At(descriptions + 1));
}

void abflussmodellklasse::ReadDescriptions() {
  std::FILE* f = control_file_;
  FindSection("[routing_model]", true);
  std::string line;
  for (int k = 0; k < descriptor_count_ + 7; ++k) {
    if (!ReadControlLine(f, line)) {
      *diag_ << "FATAL: error searching the second time for routing descriptions\nthe first run "
                "was ok., but not the second"
             << kEndEntry;
      throw kRoutingEndOfSection;
    }
  }
  fit_linear_.assign(At(kFitShifts), std::vector<fit_sums>(At(zone_count_ + 1)));
  fit_log_ = fit_linear_;
  if (!ReadControlLine(f, line)) {
    *diag_ << "FATAL: rerror reading routing description \n2nd run, (1st run: o.k.)" << kEndEntry;
    throw kRoutingEndOfSection;
  }
  int number = 0;
  while (line.find("TG") != std::string::npos && number < DescriptionCount()) {
    ++number;
    *diag_ << "reading routing description " << number << kEndEntry;
    std::string text;
    bool more = true;
    while (more) {
      if (line.size() > kMaxLine) {
        *diag_ << "FATAL: string is too long (max. " << 1200 << " chars):\n" << line << kEndEntry;
        throw kRoutingLineTooLong;
      }
      text += line;
      if (!ReadControlLine(f, line)) {
        *diag_ << "FATAL: unexpected end of control file reached reading routing descriptions"
               << kEndEntry;
        throw kRoutingEndOfSection;
      }
      more = line.find("TG") == std::string::npos && HasKeyword(line);
    }
    ReadDescription(number, text);
  }
}

int abflussmodellklasse::SubbasinIndexOrFail(int code, bool tributary, bool with_newline,
                                             int tg_code, int element) const {
  const int index =
      code >= 0 && code <= largest_zone_code_ ? zone_code_index_[code] : 0;
  const char* end = with_newline ? "\n" : "";
  if (index < 1 || index > zone_count_) {
    if (tributary)
      *diag_ << "FATAL: there cant be a tributary with code " << code
             << " for no subbasin (according to zones)" << end << kEndEntry;
    else
      *diag_ << "FATAL: there is no subbasin with code " << code << kEndEntry;
    throw kRoutingBadCode;
  }
  if (tributary && code == tg_code) {
    *diag_ << "FATAL: subbasin " << tg_code << ": code of tributary " << element << " (" << code
           << ") is equal to subbasin code!\nIt is not allowed to rout the outflow of a subbasin "
              "back into \nthe same subbasin. Use a reservoir instead."
           << end << kEndEntry;
    throw kRoutingBadCode;
  }
  return index;
}

// The integer after a keyword that ends at after.
int abflussmodellklasse::ReadKeywordInteger(const std::string& text, std::size_t after,
                                            int number, const char* keyword,
                                            std::size_t& end) const {
  long value = 0;
  if (!IntegerAt(text, after, value, end)) {
    *diag_ << "FATAL: routing description " << number << ": the keyword \"" << keyword
           << "\" (at character " << after - std::strlen(keyword) + 1
           << ") is not followed by a code or number; a keyword may not stand inside a word "
              "or a comment:\n"
           << text << kEndEntry;
    throw kRoutingBadCode;
  }
  return static_cast<int>(value);
}

// The ten numbers that follow, each right after the next "=".
void abflussmodellklasse::ReadChannelValues(const std::string& text, std::size_t& pos,
                                            int number, double values[10]) const {
  for (int v = 0; v < 10; ++v) {
    const std::size_t eq = text.find('=', pos);
    bool ok = eq != std::string::npos;
    if (ok) {
      const std::size_t p = SkipBlanks(text, eq + 1);
      const char* start = text.c_str() + p;
      char* stop = nullptr;
      values[v] = std::strtod(start, &stop);
      ok = stop != start && std::isfinite(values[v]);
      pos = p + static_cast<std::size_t>(stop - start);
    }
    if (!ok) {
      *diag_ << "FATAL: routing description " << number << ": channel value " << v + 1
             << " of 10 is missing or not a number (each value follows a \"=\"):\n"
             << text << kEndEntry;
      throw kErrControlFile;
    }
  }
}

void abflussmodellklasse::ReadDescription(int number, const std::string& text) {
  // Every keyword must introduce an element.
  for (const char* k : kKeywords)
    for (std::size_t p = text.find(k); p != std::string::npos; p = text.find(k, p + 1)) {
      std::size_t end = 0;
      ReadKeywordInteger(text, p + std::strlen(k), number, k, end);
    }

  std::size_t pos = text.find("TG");
  const int tg_code = ReadKeywordInteger(text, pos + 2, number, "TG", pos);
  const int g = SubbasinIndexOrFail(tg_code, false, false, tg_code, 0);
  double tg[2] = {0, 0};
  for (double& value : tg) {
    const std::size_t eq = text.find('=', pos);
    const char* start = eq == std::string::npos ? nullptr : text.c_str() + eq + 1;
    char* stop = nullptr;
    if (start) value = std::strtod(start, &stop);
    if (!start || stop == start || !std::isfinite(value)) {
      *diag_ << "FATAL: routing description " << number
             << ": the TG area (km2) and area factor must each follow a \"=\":\n"
             << text << kEndEntry;
      throw kErrControlFile;
    }
    pos = static_cast<std::size_t>(stop - text.c_str());
  }
  auto description = std::make_unique<routingclass>(diag_, number, tg_code, g, tg[0], tg[1]);
  target_[2][g] = number;
  int element = 0;
  const auto append_target = [&](int index) {
    int k = 1;
    while (target_[0][k] != 0 && k < 2 * zone_count_ + 1) ++k;
    target_[0][k] = index;
    target_[1][index] = g;
  };
  const auto channel_of = [&](channel_kind kind, int code, double values[10]) {
    routing_channel c;
    c.kind = kind;
    c.element_code = code;
    c.tab = BuildWqTable(ChannelValuesWithDefaults(values), settings_);
    return c;
  };

  // OL channels, after the TG values.
  for (std::size_t p = text.find("OL", pos); p != std::string::npos; p = text.find("OL", p)) {
    ++element;
    std::size_t q = 0;
    const int code = ReadKeywordInteger(text, p + 2, number, "OL", q);
    const int index = SubbasinIndexOrFail(code, true, true, tg_code, element);
    double values[10];
    ReadChannelValues(text, q, number, values);
    append_target(index);
    routing_channel c = channel_of(channel_kind::kOL, code, values);
    c.slot = index;
    c.inputs = {index};
    description->AddChannel(std::move(c));
    p = q;
  }
  // SUMTRIB channels: 12&13&14, the list ending at a blank, "(" or "k".
  for (std::size_t p = text.find("SUMTRIB"); p != std::string::npos;
       p = text.find("SUMTRIB", p)) {
    ++element;
    std::size_t q = 0;
    const int code = ReadKeywordInteger(text, p + 7, number, "SUMTRIB", q);
    const int index = SubbasinIndexOrFail(code, true, false, tg_code, element);
    append_target(index);
    routing_channel c;
    std::vector<int> member_slots;
    while (q < text.size() && text[q] == '&') {
      long member = 0;
      std::size_t r = 0;
      if (!IntegerAt(text, q + 1, member, r) || IsBlank(text[q + 1])) break;
      if (c.members.size() == 9) {
        *diag_ << "FATAL: routing description " << number << ": SUMTRIB " << code
               << " names more than 9 further subbasins" << kEndEntry;
        throw kRoutingBadCode;
      }
      const int m = static_cast<int>(member);
      member_slots.push_back(SubbasinIndexOrFail(m, true, false, tg_code, element));
      append_target(member_slots.back());
      c.members.push_back(m);
      q = r;
    }
    double values[10];
    ReadChannelValues(text, q, number, values);
    routing_channel built = channel_of(channel_kind::kSUMTRIB, code, values);
    built.members = c.members;
    built.slot = index;
    built.inputs = member_slots;
    built.inputs.push_back(index);
    description->AddChannel(std::move(built));
    p = q;
  }
  // ZL channels.
  for (std::size_t p = text.find("ZL"); p != std::string::npos; p = text.find("ZL", p)) {
    ++element;
    std::size_t q = 0;
    const int z = ReadKeywordInteger(text, p + 2, number, "ZL", q);
    if (z < 1 || z > total_zl_) {
      *diag_ << "FATAL: there is/are only " << total_zl_
             << " inflow(s) for the entire basin,\n but the codes ranges from 1 to at least " << z
             << "! in " << module_name_ << kEndEntry;
      throw kRoutingBadInflow;
    }
    inflow_element inflow;
    inflow.number = z;
    std::size_t eq = text.find('=', q);
    std::size_t w = eq == std::string::npos ? text.size() : SkipBlanks(text, eq + 1);
    std::size_t w_end = w;
    while (w_end < text.size() && std::isalpha(static_cast<unsigned char>(text[w_end]))) ++w_end;
    const std::string mode = text.substr(w, w_end - w);
    const auto bad_value = [&](const char* what) {
      *diag_ << "FATAL: routing description " << number << ": inflow ZL " << z << " (" << mode
             << ") needs " << what << ":\n"
             << text << kEndEntry;
      throw kRoutingBadInflow;
    };
    q = w_end;
    if (mode == "constant") {
      inflow.mode = kInflowConstant;
      const char* start = text.c_str() + q;
      char* stop = nullptr;
      inflow.setup_value = std::strtod(start, &stop);
      if (stop == start || !std::isfinite(inflow.setup_value)) bad_value("a discharge in m3/s");
      q += static_cast<std::size_t>(stop - start);
    } else if (mode == "extern") {
      inflow.mode = kInflowExtern;
      const std::size_t n0 = SkipBlanks(text, q);
      std::size_t n1 = n0;
      while (n1 < text.size() && !IsBlank(text[n1]) && text[n1] != ',') ++n1;
      inflow.file_name = text.substr(n0, n1 - n0);
      long row = 0, column = 0;
      if (inflow.file_name.empty() || !IntegerAt(text, n1, row, q) || !IntegerAt(text, q, column, q))
        bad_value("a file name, a start row and a column");
      inflow.start_row = static_cast<int>(row);
      inflow.column = static_cast<int>(column);
    } else if (mode == "intern") {
      inflow.mode = kInflowIntern;
    } else {
      *diag_ << "FATAL: the modus \"" << mode << "\" is not supported for inflow " << z
             << kEndEntry;
      throw kRoutingBadInflow;
    }
    double values[10];
    ReadChannelValues(text, q, number, values);
    routing_channel c = channel_of(channel_kind::kZL, z, values);
    c.slot = zone_count_ + z;
    c.inputs = {c.slot};
    description->AddChannel(std::move(c));
    description->SetInflow(std::move(inflow), routing_start_);
    p = q;
  }
  ReadElements(*description, text);
  descriptions_[At(number)] = std::move(description);
}

// A description that takes a tributary before the description routing to
// that tributary's outlet has run would route its unrouted runoff.
void abflussmodellklasse::WarnAboutOrder() const {
  for (int i = 1; i <= DescriptionCount(); ++i)
    for (const routing_channel& c : Description(i).Channels())
      for (int slot : c.inputs) {
        if (c.kind == channel_kind::kZL || slot > zone_count_) continue;
        const int upstream = target_[2][slot];
        if (upstream > i)
          *diag_ << "WARNING: routing description " << i << " (TG "
                 << Description(i).TgCode() << ") takes subbasin "
                 << Description(upstream).TgCode() << " as a tributary, but routing description "
                 << upstream << " (TG " << Description(upstream).TgCode()
                 << ") that routes to it comes later in [routing_model]: description " << i
                 << " routes that subbasin's own, unrouted runoff. Place description " << upstream
                 << " before description " << i << "." << kEndEntry;
      }
}

void abflussmodellklasse::CreateFlowArrays() {
  const int T = tracer_count_;
  const int K = settings_.sub_intervals;
  const int slots = zone_count_ + total_zl_ + total_al_ + 3;
  discharge_.assign(At(T + 1), std::vector<double>(At(slots), 0.0));
  discharge_pointers_.clear();
  for (auto& d : discharge_) discharge_pointers_.push_back(d.data());
  sub_store_.assign(At(T + 1),
                    std::vector<std::vector<double>>(At(K + 1), std::vector<double>(At(slots), 0.0)));
  sub_.assign(At(T + 1), std::vector<double*>(At(K + 1), nullptr));
  for (int t = 0; t <= T; ++t)
    for (int k = 0; k <= K; ++k) sub_[At(t)][At(k)] = sub_store_[At(t)][At(k)].data();
  history_.assign(At(T + 1), std::vector<std::vector<double>>(At(slots)));
  pass_copy_ = discharge_;
}

void abflussmodellklasse::SetDischargeArrays(double** qg) {
  if (!GetFlowControl()) return;
  if (!qg) {
    *diag_ << "FATAL: No valid discharges for discharge routing!\nYou have to run the model "
              "including at least precipitation interpolation and soil model\nif discharges "
              "are wished."
           << kEndEntry;
    throw kNoDischargesForRouting;
  }
  qg_ = qg;
}

void abflussmodellklasse::SetRiverflowTable(riverflow_table* table) {
  if (!set_up_) return;
  riverflow_ = table;
  for (int d = 1; d <= DescriptionCount(); ++d) descriptions_[At(d)]->BindRiverflowTable(table);
}

double** abflussmodellklasse::GetMaxIrrig() {
  return set_up_ ? maxirrig_.data() : nullptr;
}
double** abflussmodellklasse::GetMaxIrrigFromReservoirs() {
  return set_up_ ? maxirrig_res_.data() : nullptr;
}
int** abflussmodellklasse::GetRoutingTarget() { return set_up_ ? target_ : nullptr; }
double** abflussmodellklasse::GetAbfrel() { return set_up_ ? abfrel_ : nullptr; }

double abflussmodellklasse::StoredWater() const {
  double sum = 0;
  for (int d = 1; d <= DescriptionCount(); ++d) sum += Description(d).StoredWater();
  return sum;
}

}  // namespace tavro
