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
// An element's values are read from its own text only, up to the next
// element keyword: a value missing there is not taken from the next
// element. Bounds of the values: docs/parameter-bounds.md.
#include "routing/abfluss.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstring>

#include "core/ctlread.h"
#include "core/diaglog.h"
#include "core/errcodes.h"
#include "core/gridstore.h"
#include "soil/riverflow.h"

namespace tavro {

namespace {

// Every keyword here makes a line part of a routing description in both passes, and
// ReadDescription then demands an integer of 0 or more behind each place where it occurs. A new
// entry is neither counted nor turned into an element by this table alone: the counts in FirstPass
// and the reading loops name their keywords themselves.
constexpr const char* kKeywords[] = {"TG", "OL", "SUMTRIB", "ZL", "AL", "SP"};
// Longest line of the section, without its line end.
constexpr std::size_t kMaxLine = 1199;
// Largest TG area factor: the routed area is the TG area divided by it.
constexpr double kMaxAreaFactor = 1000;
// Most passes the initial routing may run: each routes every description.
constexpr int kMaxInitialPasses = 100000;

// The search is case-sensitive and takes a hit at any place in the line. Both passes decide with
// this same test where the descriptions go on, so that the second pass sees the lines the first
// one counted.
bool HasKeyword(const std::string& line) {
  for (const char* k : kKeywords)
    if (line.find(k) != std::string::npos) return true;
  return false;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Gives text.size() when only blanks are left, so a caller has to test the result before it
// indexes. It knows nothing of element ends and can run past one; the ZL reading limits or tests
// the result for that reason.
std::size_t SkipBlanks(const std::string& text, std::size_t p) {
  while (p < text.size() && IsBlank(text[p])) ++p;
  return p;
}

// An integer at p (after blanks), wholly a whole number: its value and the
// position behind it.
bool IntegerAt(const std::string& text, std::size_t p, long& value, std::size_t& end) {
  // p is a copy, and value and end are written only on success, so after a refusal the caller
  // still holds its own values. The int bounds keep the casts to long here and to int in
  // ReadKeywordInteger free of loss.
  long long v = 0;
  if (!ReadElementInteger(text, p, INT_MIN, INT_MAX, v)) return false;
  value = static_cast<long>(v);
  end = p;
  return true;
}

// A line that begins like a routing description's line: its first word is
// an element keyword, alone or with its code ("TG", "OL12").
bool BeginsLikeElement(const std::string& line) {
  // Stricter than HasKeyword, because it judges free text behind the descriptions: the keyword
  // must open the line and only digits may follow it in that word. "OL12" leaves "12" and matches,
  // "TG" leaves nothing and matches too, while "SPEICHER" leaves "EICHER" and does not.
  const std::string_view word = FirstWord(line);
  for (const char* k : kKeywords) {
    const std::string_view key(k);
    if (word.substr(0, key.size()) != key) continue;
    const std::string_view rest = word.substr(key.size());
    if (std::all_of(rest.begin(), rest.end(),
                    [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }))
      return true;
  }
  return false;
}

// For counts and indices that are known to be 0 or more; a negative int would turn into a huge
// index.
std::size_t At(int i) { return static_cast<std::size_t>(i); }

}  // namespace

// The search goes on one character behind the start of the last hit, not behind its end, so
// overlapping hits count as well: "&&" is found twice in "&&&". For the keywords used here this
// makes no difference, as none overlaps itself.
int CountSubstring(const std::string& text, const std::string& pattern) {
  int count = 0;
  for (std::size_t p = text.find(pattern); p != std::string::npos; p = text.find(pattern, p + 1))
    ++count;
  return count;
}

// The whole set-up runs inside the function handed to ReadOwnParameters, and its steps build on
// each other. The arrays must exist before the settings fill observed_column_, the first pass
// gives the counts that bound and size what the second one reads, and the checks of order, travel
// time and unrouted subbasins need all descriptions. A failing step throws its error code.
abflussmodellklasse::abflussmodellklasse(int& error, const shared_run_values& values,
                                         statistics_registry* registry, int registry_capacity,
                                         const model_date& start, int tracer_count,
                                         tracer_entry* tracer_table, int readgrid)
    : teilmodellklasse(error, values), routing_start_(start) {
  // Set before the set-up starts, because CheckInitialPasses reads it in there to tell whether any
  // initial routing will run.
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
    // InitTracers hands its error back as a number. Throwing it ends the set-up here, before
    // tracer_count_ sizes the arrays below.
    int tracer_error = 0;
    InitTracers(tracer_error, tracer_count, tracer_table, registry, registry_capacity);
    if (tracer_error) throw tracer_error;
    const int n = zone_count_;
    // One row for each t from 0 to tracer_count_, each with a place for zone indices 0 to n. The
    // pointer tables filled below point into these rows, so neither store may be resized
    // afterwards.
    maxirrig_store_.assign(At(tracer_count_ + 1), std::vector<double>(At(n + 1), 0.0));
    maxirrig_res_store_ = maxirrig_store_;
    for (int t = 0; t <= tracer_count_; ++t) {
      maxirrig_.push_back(maxirrig_store_[At(t)].data());
      maxirrig_res_.push_back(maxirrig_res_store_[At(t)].data());
    }
    // Steps between the two passes may move the read position of the control file:
    // ReadDescriptions returns by itself to the offset the first pass noted.
    ReadLakeModelSection();
    ReadDescriptions();
    CheckLakeCodesNameLakes();
    // Can only be judged now: a subbasin may be named as a tributary in the very last description.
    WarnAboutUnroutedSubbasins();
    ReadElementRules();
    // Description numbers start at 1 and entry 0 of descriptions_ stays empty, so a loop from 0
    // would use a null pointer. The running maximum is passed into each call and comes back raised
    // or unchanged.
    for (std::size_t d = 1; d < descriptions_.size(); ++d)
      max_storage_elements_ = descriptions_[d]->MaxStorageElements(max_storage_elements_);
    CheckInitialPasses();
    for (std::size_t d = 1; d < descriptions_.size(); ++d) {
      descriptions_[d]->ComputeAreaShares(abfrel_);
      descriptions_[d]->WriteWQTables(zone_code_index_);
    }
    WarnAboutOrder();
    SetUpStatistics(registry, registry_capacity);
    CreateFlowArrays();
    OpenObserved();
    // Must stay the last step. The array getters return null and SetRiverflowTable does nothing
    // while this is false, so nobody gets pointers to arrays of a set-up that broke off.
    set_up_ = true;
  });
}

abflussmodellklasse::~abflussmodellklasse() = default;

void abflussmodellklasse::CreateArrays() {
  const int n = zone_count_;
  // Both rows start at 1.0 for every index; the next line replaces row 0 by the area shares of the
  // zone table, and row 1 keeps its 1.0 until ComputeAreaShares receives the arrays.
  abfrel_store_.assign(2, std::vector<double>(At(n + 1), 1.0));
  for (int i = 0; i <= n; ++i) abfrel_store_[0][At(i)] = zone_table_[i].area_share;
  abfrel_[0] = abfrel_store_[0].data();
  abfrel_[1] = abfrel_store_[1].data();
  // Row 0 is a list of tributary zone indices, filled from place 1 and ended by a 0. Row 1 gives
  // for a zone index the index of the outlet it drains into, row 2 the number of the description
  // whose TG subbasin it is; 0 means none in both. A zone enters the list at most once, so 2n+2
  // places always leave a closing 0.
  target_store_ = {std::vector<int>(At(2 * n + 2), 0), std::vector<int>(At(n + 1), 0),
                   std::vector<int>(At(n + 1), 0)};
  for (int i = 0; i < 3; ++i) target_[i] = target_store_[At(i)].data();
  // 0 stands for "not gauged", so a subbasin without a descriptor line needs no further treatment.
  observed_column_.assign(At(n + 1), 0);
}

// Header line 3 and the parameter lines up to the R-square offset.
void abflussmodellklasse::ReadSettings() {
  std::FILE* f = control_file_;
  // Each line holds exactly its values, then free text that does not begin
  // with a number: a line missing or repeated would shift every later one.
  double qmin = 0, qmax = 0, intervals = 0;
  int sub = 0;
  // The values are filled in the order of this list, which is the order on the line.
  ReadLineValues(f,
                 "values for min/max specific discharge and/or discharge and time interval "
                 "splitting (qmin, qmax, intervals, sub-intervals)",
                 {&qmin, &qmax, &intervals, &sub});
  // The number of intervals is a whole number, also when written as "30.0".
  // Each value is named as written, with its bound, in one entry.
  std::string faults;
  // Collects the complaints instead of throwing at the first one, so a user with several wrong
  // values on the line sees them all in one run.
  const auto fault = [&](const char* name, double value, const std::string& bound) {
    faults += std::string(faults.empty() ? "" : "; ") + name + " " + RoundTripText(value) + " " +
              bound;
  };
  // Written as a negation so that a value that is no number is refused too; "qmin <= 0" would let
  // it pass.
  if (!(qmin > 0)) fault("qmin", qmin, "is not above 0");
  // The two tests for qmax exclude each other, so it gets one complaint at most. With qmin 5 and
  // qmax 5 the second one applies, since equal bounds leave no range to divide into intervals.
  if (qmax > kMaxSpecificDischarge)
    fault("qmax", qmax,
          "lies above " + RoundTripText(kMaxSpecificDischarge) +
              " (l/s/km2; 1000 m3/s from every km2, more runoff than any rain gives)");
  else if (!(qmax > qmin))
    fault("qmax", qmax, "is not above qmin " + RoundTripText(qmin));
  // Refuses 30.5 by the comparison with its floor and 0 by the lower bound, and takes 30.0. After
  // this the cast to int below loses nothing.
  if (intervals != std::floor(intervals) || intervals < 1 || intervals > 100000)
    fault("discharge intervals", intervals, "is no whole number from 1 to 100000");
  if (sub < 1 || sub > 100000) fault("sub-intervals", sub, "lie outside 1 to 100000");
  if (!faults.empty()) {
    *diag_ << "FATAL: " << ControlFilePlace(LastValueOffset()) << ": " << faults
           << " (the line gives qmin > 0, qmax > qmin up to "
           << RoundTripText(kMaxSpecificDischarge)
           << " l/s/km2, 1 to 100000 discharge intervals and 1 to 100000 sub-intervals)"
           << kEndEntry;
    throw kErrControlFile;
  }
  // The order follows the members of the settings structure. It is filled only after the checks,
  // and it has to be complete before ReadDescriptions, because BuildChannel makes every discharge
  // table from it.
  settings_ = {qmin, qmax, static_cast<int>(intervals), sub, header_.time_step};
  ReadLineValues(f, "name of the Qstatfiles for ", {&table_name_, &table_code_});
  ReadLineValues(f, "name of spec.discharge files for ", {&observed_name_});
  // Has to be noted at once: LastValueOffset() refers to the latest read, and the next
  // ReadLineValues moves it on.
  observed_name_place_ = ControlFilePlace(LastValueOffset());
  ReadLineValues(f, "number column descriptors for", {&descriptor_count_});
  // 0 is allowed: no descriptor lines follow then, and no subbasin is gauged.
  if (descriptor_count_ < 0) {
    *diag_ << "FATAL: " << ControlFilePlace(LastValueOffset()) << ": the number of column "
           << "descriptors " << descriptor_count_ << " lies below 0" << kEndEntry;
    throw kErrControlFile;
  }
  CheckCountFitsFile(f, section_, "column descriptors", descriptor_count_);
  // One descriptor a line: a subbasin code and its column of the observed
  // discharge file (1 = the first value column, 0 = not gauged).
  for (int k = 0; k < descriptor_count_; ++k) {
    int code = 0, column = 0;
    ReadLineValues(f,
                   "a subbasin code and a column number for column indexing in routing model",
                   {&code, &column});
    if (column < 0) {
      *diag_ << "FATAL: " << ControlFilePlace(LastValueOffset()) << ": the column " << column
             << " of subbasin " << code << " lies below 0 (0: not gauged)" << kEndEntry;
      throw kErrControlFile;
    }
    // The range test comes first because the code is used as an index into a table of 0 to
    // largest_zone_code_; an entry of 0 there means that no zone has the code. An unknown code
    // costs only its comparison, so the run goes on with a warning. If a code is listed twice, the
    // later column replaces the earlier one.
    if (code >= 0 && code <= largest_zone_code_ && zone_code_index_[code] > 0)
      observed_column_[At(zone_code_index_[code])] = column;
    else
      *diag_ << "WARNING: " << ControlFilePlace(LastValueOffset()) << ": " << code
             << " is no subbasin code of the zone grid: its column " << column
             << " of the observed discharge file is not compared" << kEndEntry;
  }
  ReadLineValues(f, "Zeitoffset fuer Beginn der R-square-Berechnung fuer ", {&r_offset_});
  if (r_offset_ < 0) {
    *diag_ << "FATAL: " << ControlFilePlace(LastValueOffset()) << ": the R-square offset "
           << r_offset_ << " lies below 0 time steps" << kEndEntry;
    throw kErrControlFile;
  }
}

// Starts right behind the last settings line and only counts and checks the outline; no value of
// an element is read here. The counts have to be complete before the second pass, which needs the
// number of descriptions and the highest inflow number allowed.
void abflussmodellklasse::FirstPass(std::vector<std::string>& lines) {
  std::FILE* f = control_file_;
  std::string line;
  int descriptions = 0;
  // Always throws, so the code behind a call of it can rely on a line having been read.
  const auto eof = [&] {
    *diag_ << "FATAL: error reading a routing description from control file! (eof reached)."
           << kEndEntry;
    throw kRoutingEndOfSection;
  };
  const auto place = [&](long offset) {
    return ControlLineName(control_path_, ControlLineAt(f, offset)) + ", section " + section_;
  };
  // The start for the second pass, noted as a file offset so that it does not have to skip the
  // settings lines again.
  descriptions_offset_ = std::ftell(f);
  long offset = 0;
  while (true) {
    // Taken before the read, so it names the line being looked at. When the loop ends it belongs
    // to the line that closed the descriptions, which the message further down reports.
    offset = std::ftell(f);
    if (!ReadControlLine(f, line)) eof();
    if (!HasKeyword(line)) break;
    // Counts one description per line with "TG", however often the keyword stands in it.
    // ReadDescriptions starts a new description by the same test, which keeps both counts equal.
    if (line.find("TG") != std::string::npos) {
      ++descriptions;
    } else if (descriptions == 0) {
      // Elements before the first TG line belong to no outlet.
      *diag_ << "FATAL: " << place(offset) << ": \"" << line
             << "\" stands before the first TG line: every routing description begins with "
                "its TG line (\"TG <code> (AE = <area km2>, AF = <area factor>)\"), and its "
                "elements follow it"
             << kEndEntry;
      throw kRoutingBadCode;
    }
    // Each keyword hit counts, so several elements on one line are all included, also behind the
    // TG values. "SUMTRIB 12&13&14" adds 1 to total_sumtrib_ and 2 to total_amp_: three
    // tributaries that share one channel, hence the different sums in the log entries of the
    // constructor.
    total_ol_ += CountSubstring(line, "OL");
    total_amp_ += CountSubstring(line, "&");
    total_sumtrib_ += CountSubstring(line, "SUMTRIB");
    // This count is also the highest number a ZL element may carry, and it sets how many inflow
    // places CreateFlowArrays provides behind the zones.
    total_zl_ += CountSubstring(line, "ZL");
    total_al_ += CountSubstring(line, "AL");
    total_sp_ += CountSubstring(line, "SP");
    lines.push_back(line);
  }
  // One place more than there are descriptions, so that the description number is the index; place
  // 0 stays empty.
  descriptions_.resize(At(descriptions + 1));
  // A line without a keyword (an empty one too) ends the descriptions; a
  // description after it, within the section, would be left out unseen.
  const long end_offset = offset;
  std::string rest;
  // If the closing line is itself the header of the next section, nothing of this section is left
  // to search, and reading on would judge lines of another section.
  const bool next_section = FirstWord(line).substr(0, 1) == "[";
  // Reaching the end of the file is no error here; the section may be the last one. The offset is
  // taken anew before each read so that a message can name the line.
  for (long at = std::ftell(f); !next_section && ReadControlLine(f, rest); at = std::ftell(f)) {
    if (FirstWord(rest).substr(0, 1) == "[") break;
    // HasKeyword would be too wide at this point, because a remark behind the descriptions may
    // hold a keyword inside some word.
    if (!BeginsLikeElement(rest)) continue;
    *diag_ << "FATAL: " << place(at) << ": \"" << rest
           << "\" looks like a line of a routing description, but the descriptions ended at "
           << ControlLineName(control_path_, ControlLineAt(f, end_offset))
           << " (a line without any of TG, OL, SUMTRIB, ZL, AL, SP): every routing description "
              "must follow the one before it without such a line between them"
           << kEndEntry;
    throw kErrControlFile;
  }
}

// Joins the lines of each description into one text and hands it to ReadDescription. The loop
// always holds one line read ahead: the line that shows that a description has ended is also the
// first line of the next one.
void abflussmodellklasse::ReadDescriptions() {
  std::FILE* f = control_file_;
  FindSection("[routing_model]", true);
  std::string line;
  // Back to where the first pass found the descriptions (the header lines
  // may have blank lines between them).
  if (std::fseek(f, descriptions_offset_, SEEK_SET) != 0) {
    *diag_ << "FATAL: error searching the second time for routing descriptions\nthe first run "
              "was ok., but not the second"
           << kEndEntry;
    throw kRoutingEndOfSection;
  }
  // One set of sums for each shift and zone index, index 0 included; the logarithmic fit gets the
  // same shape by copying the still unused sums.
  fit_linear_.assign(At(kFitShifts), std::vector<fit_sums>(At(zone_count_ + 1)));
  fit_log_ = fit_linear_;
  long offset = std::ftell(f);
  if (!ReadControlLine(f, line)) {
    *diag_ << "FATAL: rerror reading routing description \n2nd run, (1st run: o.k.)" << kEndEntry;
    throw kRoutingEndOfSection;
  }
  int number = 0;
  // The second condition keeps the number within the places that FirstPass made in descriptions_.
  // If the loop ends early, the check behind it refuses the difference.
  while (line.find("TG") != std::string::npos && number < DescriptionCount()) {
    ++number;
    *diag_ << "reading routing description " << number << kEndEntry;
    joined_description d;
    bool more = true;
    while (more) {
      if (line.size() > kMaxLine) {
        *diag_ << "FATAL: string is too long (max. " << 1200 << " chars):\n" << line << kEndEntry;
        throw kRoutingLineTooLong;
      }
      // line_starts and line_offsets grow together, one entry a line, and the start is noted
      // before the line is appended. Lines of 60 and 70 characters give the starts 0 and 60.
      // DescriptionPlace needs both to turn a position in the joined text back into a line of the
      // file.
      d.line_starts.push_back(d.text.size());
      d.line_offsets.push_back(offset);
      d.text += line;
      // From here on offset belongs to the line read ahead, which is stored with it in the next
      // turn or as the first line of the next description.
      offset = std::ftell(f);
      if (!ReadControlLine(f, line)) {
        *diag_ << "FATAL: unexpected end of control file reached reading routing descriptions"
               << kEndEntry;
        throw kRoutingEndOfSection;
      }
      // A line with "TG" opens the next description even if it holds other keywords, and a line
      // without any keyword ends them all.
      more = line.find("TG") == std::string::npos && HasKeyword(line);
    }
    ReadDescription(number, d);
  }
  // Both passes see the same lines; a description left empty would be used
  // as one.
  if (number != DescriptionCount()) {
    *diag_ << "FATAL: control file " << control_path_ << ", section " << section_ << ": the second "
           << "reading found " << number << " of the " << DescriptionCount()
           << " routing descriptions of the first" << kEndEntry;
    throw kRoutingEndOfSection;
  }
}

std::string abflussmodellklasse::DescriptionPlace(const joined_description& d,
                                                  std::size_t pos) const {
  // The last line that begins at or before pos.
  const auto after = std::upper_bound(d.line_starts.begin(), d.line_starts.end(), pos);
  // With line starts 0, 60 and 130 and pos 75, upper_bound stops at 130, two places from the
  // front, and 2 - 1 = 1 is the second line. A position exactly on a start belongs to the line
  // that starts there.
  const auto k = static_cast<std::size_t>(std::max<std::ptrdiff_t>(
      0, std::distance(d.line_starts.begin(), after) - 1));
  return ControlLineName(control_path_, ControlLineAt(control_file_, d.line_offsets[k])) +
         ", section " + section_;
}

// Turns a subbasin code into its zone index, which is always from 1 to zone_count_ on return.
// with_newline changes only the text of the tributary messages; element appears in one of them and
// has no other effect.
int abflussmodellklasse::SubbasinIndexOrFail(int code, bool tributary, bool with_newline,
                                             int tg_code, int element) const {
  // The code is tested against the table bounds before it is used as an index. Outside them the
  // result is 0, the same as for a code without a zone, so one test below covers both.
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
  // Only for tributaries: the TG call passes its own code as tg_code and would otherwise always be
  // refused.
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
int abflussmodellklasse::ReadKeywordInteger(const joined_description& d, std::size_t after,
                                            int number, const char* keyword,
                                            std::size_t& end) const {
  // after is the position just behind the keyword. The message counts characters from 1: for an
  // "OL" at position 10, after is 12 and 12 - 2 + 1 gives character 11.
  long value = 0;
  if (!IntegerAt(d.text, after, value, end)) {
    *diag_ << "FATAL: routing description " << number << ": the keyword \"" << keyword
           << "\" (at character " << after - std::strlen(keyword) + 1 << ", "
           << DescriptionPlace(d, after)
           << ") is not followed by a code or number; a keyword may not stand inside a word "
              "or a comment:\n"
           << d.text << kEndEntry;
    throw kRoutingBadCode;
  }
  return static_cast<int>(value);
}

abflussmodellklasse::element_span abflussmodellklasse::ElementSpan(const joined_description& d,
                                                                   std::size_t keyword,
                                                                   std::size_t begin, int number,
                                                                   int tg_code) const {
  // begin is the position behind the element's code or code list. The positions stay those of the
  // joined text, so they can be used with d.text and DescriptionPlace directly.
  element_span e;
  e.begin = begin;
  e.end = begin + ElementText(d.text, begin).size();
  // The element as written, from its keyword up to begin, for the messages: "OL 12", or "SUMTRIB
  // 12&13" with its members, because the caller has passed the whole list by then.
  std::string label = d.text.substr(keyword, begin - keyword);
  while (!label.empty() && IsBlank(label.back())) label.pop_back();
  e.where = DescriptionPlace(d, keyword) + ", routing description " + std::to_string(number) +
            " (TG " + std::to_string(tg_code) + "), " + label;
  return e;
}

double abflussmodellklasse::ElementValue(const joined_description& d, const element_span& e,
                                         std::size_t& pos, const std::string& what) const {
  // The view starts at the front of the joined text and not at e.begin. So pos keeps its meaning,
  // while the cut at e.end prevents a missing value from being taken from the next element.
  const std::string_view text(d.text.data(), e.end);
  const std::size_t eq = text.find('=', pos);
  // Without a "=" the read below is not tried at all, as the first condition decides already.
  std::size_t p = eq == std::string_view::npos ? e.end : eq + 1;
  double value = 0;
  if (eq == std::string_view::npos || !ReadElementNumber(text, p, value)) {
    *diag_ << "FATAL: " << e.where << ": " << what
           << " is missing or not a number (each value follows a \"=\" within the element's "
              "own text \""
           << d.text.substr(e.begin, e.end - e.begin) << "\")" << kEndEntry;
    throw kErrControlFile;
  }
  // Moved behind the number just read, so repeated calls deliver one value after the other. In
  // "(AE = 12.5, AF = 1)" the first call gives 12.5 and the second finds the "=" behind AF. On
  // failure pos keeps its old value.
  pos = p;
  return value;
}

void abflussmodellklasse::RefuseSurplusValues(const joined_description& d, const element_span& e,
                                              std::size_t pos, int count) const {
  // pos must stand behind the last expected value; each further "=" up to the element's end would
  // then be a value nobody reads.
  if (std::string_view(d.text.data(), e.end).find('=', pos) == std::string_view::npos) return;
  *diag_ << "FATAL: " << e.where << ": the element holds more than its " << count
         << " values (each after a \"=\"): \"" << d.text.substr(e.begin, e.end - e.begin)
         << "\"" << kEndEntry;
  throw kErrControlFile;
}

void abflussmodellklasse::ReadChannelValues(const joined_description& d, const element_span& e,
                                            std::size_t pos, double values[10]) const {
  // Values count by their position alone: the key written before a "=" is not compared with
  // limit.key, which serves the messages. The order of kChannelValueLimits therefore fixes what
  // each of the ten values means. pos is a copy, so the caller's position stays in front of them.
  for (int v = 0; v < 10; ++v) {
    const channel_value_limit& limit = kChannelValueLimits[v];
    const std::string what = "channel value " + std::to_string(v + 1) + " of 10 (" + limit.key +
                             ", " + limit.meaning + " in " + limit.unit + ")";
    values[v] = ElementValue(d, e, pos, what);
    const std::string fault = ChannelValueFault(v, values[v]);
    if (!fault.empty()) {
      *diag_ << "FATAL: " << e.where << ": channel value " << v + 1 << " of 10, " << limit.key
             << " = " << RoundTripText(values[v]) << " (" << limit.meaning << " in " << limit.unit
             << "), " << fault << kEndEntry;
      throw kErrControlFile;
    }
  }
  RefuseSurplusValues(d, e, pos, 10);
}

routing_channel abflussmodellklasse::BuildChannel(const element_span& e, channel_kind kind,
                                                  int code, const double values[10]) const {
  // Fills what follows from the values alone. slot, inputs and members depend on the kind of
  // element and have to be set by the caller before it adds the channel.
  routing_channel c;
  c.kind = kind;
  c.element_code = code;
  c.tab = BuildWqTable(ChannelValuesWithDefaults(values), settings_);
  // The table is judged once more as a whole, because ten values that each keep their own bounds
  // can still give an unusable channel together.
  const std::string fault = ChannelTableFault(c.tab);
  if (!fault.empty()) {
    // These are the values the table was built with, defaults filled in, and not the ones as
    // written. The slope is kept as its root, hence the square in the message.
    const channel_values& v = c.tab.values;
    *diag_ << "FATAL: " << e.where << ": the channel (L = " << v.channel_length
           << " m, I = " << v.sqrt_slope * v.sqrt_slope << ", Bh = " << v.width_main
           << " m, Th = " << v.depth_main << " m, Mh = " << v.manning_main
           << ", A = " << v.channel_area << " km2, qmin = " << settings_.qmin << " l/s/km2) "
           << fault
           << "; check its length L, slope I, width Bh, Strickler coefficient Mh and area A"
           << kEndEntry;
    throw kErrControlFile;
  }
  return c;
}

// Channels are added by kind, first OL, then SUMTRIB, then ZL, and not in the order in which they
// are written; element counts along the same way. target_ is filled while reading, so a failure
// leaves it half filled, but set_up_ is then still false and the getter does not hand it out.
void abflussmodellklasse::ReadDescription(int number, const joined_description& d) {
  const std::string& text = d.text;
  // Every keyword must introduce an element. Subbasin codes and element
  // numbers (a lake's number is its code in "lake_codes") are never
  // negative: "SP -5" would also hide the element inside the one before.
  for (const char* k : kKeywords)
    for (std::size_t p = text.find(k); p != std::string::npos; p = text.find(k, p + 1)) {
      std::size_t end = 0;
      const int value = ReadKeywordInteger(d, p + std::strlen(k), number, k, end);
      if (value >= 0) continue;
      *diag_ << "FATAL: routing description " << number << ": the keyword \"" << k
             << "\" (at character " << p + 1 << ", " << DescriptionPlace(d, p)
             << ") is followed by " << value
             << ": subbasin codes and element numbers (a lake's number is its code in "
                "\"lake_codes\") are whole numbers of 0 or more"
             << kEndEntry;
      throw kRoutingBadCode;
    }

  // Always found, because ReadDescriptions opens a description only with a line that contains
  // "TG".
  const std::size_t tg_at = text.find("TG");
  std::size_t pos = 0;
  const int tg_code = ReadKeywordInteger(d, tg_at + 2, number, "TG", pos);
  const int g = SubbasinIndexOrFail(tg_code, false, false, tg_code, 0);
  const element_span tg_element = ElementSpan(d, tg_at, pos, number, tg_code);
  // A second description of one outlet would route it twice.
  if (target_[2][g] != 0) {
    *diag_ << "FATAL: " << tg_element.where << ": subbasin " << tg_code
           << " is the TG subbasin of routing description " << target_[2][g]
           << " already: each outlet has one routing description" << kEndEntry;
    throw kRoutingBadCode;
  }
  // pos runs on from the TG code over AE to AF, so these two calls may not change places.
  const double tg_area = ElementValue(d, tg_element, pos, "the TG area AE (km2)");
  const double tg_factor = ElementValue(d, tg_element, pos, "the TG area factor AF");
  RefuseSurplusValues(d, tg_element, pos, 2);
  // The area is checked against the zone grid later; the factor divides
  // the routed area.
  if (tg_area < 0 || tg_area > kChannelValueLimits[9].highest || tg_factor <= 0 ||
      tg_factor > kMaxAreaFactor) {
    *diag_ << "FATAL: " << tg_element.where << ": AE = " << RoundTripText(tg_area)
           << " km2 and AF = " << RoundTripText(tg_factor) << " must lie within 0 to "
           << RoundTripText(kChannelValueLimits[9].highest) << " km2 and above 0 up to "
           << RoundTripText(kMaxAreaFactor) << kEndEntry;
    throw kErrControlFile;
  }
  // Created only after the TG values have passed their checks; it stays local until every element
  // has been read.
  auto description = std::make_unique<routingclass>(diag_, number, tg_code, g, tg_area, tg_factor);
  // Marks the outlet as taken for the check above in later descriptions. WarnAboutOrder compares
  // these same numbers to see which description runs first.
  target_[2][g] = number;
  int element = 0;
  // A subbasin drains into one outlet: a second element for it would route
  // its runoff twice.
  const auto append_target = [&](int index, int code, std::size_t at) {
    // Row 1 of target_ serves as the mark: 0 means that no description has taken the subbasin yet.
    // This covers repeats within one description and across all of them.
    if (target_[1][index] != 0) {
      *diag_ << "FATAL: " << DescriptionPlace(d, at) << ", routing description " << number
             << " (TG " << tg_code << "): subbasin " << code
             << " is a tributary of TG subbasin "
             << static_cast<int>(zone_table_[target_[1][index]].code)
             << " already: a subbasin drains into one outlet" << kEndEntry;
      throw kRoutingBadCode;
    }
    // Looks for the first free place and leaves place 0 unused. If zones 4 and 2 drain into zone
    // 7, row 0 becomes 0, 4, 2, 0 and so on, and row 1 holds 7 at the indices 4 and 2.
    int k = 1;
    while (target_[0][k] != 0 && k < 2 * zone_count_ + 1) ++k;
    target_[0][k] = index;
    target_[1][index] = g;
  };

  // OL channels, after the TG values.
  for (std::size_t p = text.find("OL", pos); p != std::string::npos; p = text.find("OL", p)) {
    ++element;
    std::size_t q = 0;
    const int code = ReadKeywordInteger(d, p + 2, number, "OL", q);
    const int index = SubbasinIndexOrFail(code, true, true, tg_code, element);
    const element_span e = ElementSpan(d, p, q, number, tg_code);
    double values[10];
    ReadChannelValues(d, e, q, values);
    append_target(index, code, p);
    routing_channel c = BuildChannel(e, channel_kind::kOL, code, values);
    // The slot is the channel's place in the flow arrays. An OL channel takes its water from the
    // place of its own tributary, so slot and the single input are the same zone index.
    c.slot = index;
    c.inputs = {index};
    description->AddChannel(std::move(c));
    // The search continues behind the element's own text. e.end lies behind the keyword, so the
    // loop always moves on.
    p = e.end;
  }
  // SUMTRIB channels: 12&13&14, the list ending at a blank, "(" or "k".
  for (std::size_t p = text.find("SUMTRIB"); p != std::string::npos;
       p = text.find("SUMTRIB", p)) {
    ++element;
    std::size_t q = 0;
    const int code = ReadKeywordInteger(d, p + 7, number, "SUMTRIB", q);
    const int index = SubbasinIndexOrFail(code, true, false, tg_code, element);
    append_target(index, code, p);
    std::vector<int> members;
    std::vector<int> member_slots;
    // q stands behind the code read last. For "12&13&14 (" it meets "&", reads 13, meets "&"
    // again, reads 14, and stops at the blank, which leaves two members besides the leading 12.
    while (q + 1 < text.size() && text[q] == '&' && !IsBlank(text[q + 1])) {
      std::size_t r = q + 1;
      long long member = 0;
      if (!ReadElementInteger(text, r, INT_MIN, INT_MAX, member)) {
        // A code cut at its slip ("2,5", "2x") would route another subbasin.
        *diag_ << "FATAL: " << DescriptionPlace(d, p) << ", routing description " << number
               << ": SUMTRIB " << code << ": the \"&\" at character " << q + 1
               << " is not followed by a subbasin code (a whole number): \""
               << ReadElementWord(text, r) << "\"" << kEndEntry;
        throw kRoutingBadCode;
      }
      // Tested before the next one is added, so nine members pass. With the leading code a SUMTRIB
      // channel joins ten subbasins at most.
      if (members.size() == 9) {
        *diag_ << "FATAL: " << DescriptionPlace(d, p) << ", routing description " << number
               << ": SUMTRIB " << code << " names more than 9 further subbasins" << kEndEntry;
        throw kRoutingBadCode;
      }
      const int m = static_cast<int>(member);
      // Each member goes through the same checks as the leading code. append_target also refuses a
      // code that appears twice in the list, since its first entry has marked it.
      member_slots.push_back(SubbasinIndexOrFail(m, true, false, tg_code, element));
      append_target(member_slots.back(), m, p);
      members.push_back(m);
      q = r;
    }
    // Only now, behind the whole list, so that the label of the messages shows all codes and the
    // values are searched from there.
    const element_span e = ElementSpan(d, p, q, number, tg_code);
    double values[10];
    ReadChannelValues(d, e, q, values);
    routing_channel c = BuildChannel(e, channel_kind::kSUMTRIB, code, values);
    c.members = members;
    // The joined channel uses the place of the leading subbasin. For "SUMTRIB 12&13&14" the inputs
    // are the zone indices of 13, 14 and then 12, which is appended last.
    c.slot = index;
    c.inputs = member_slots;
    c.inputs.push_back(index);
    description->AddChannel(std::move(c));
    p = e.end;
  }
  // ZL channels.
  for (std::size_t p = text.find("ZL"); p != std::string::npos; p = text.find("ZL", p)) {
    ++element;
    std::size_t q = 0;
    const int z = ReadKeywordInteger(d, p + 2, number, "ZL", q);
    // The number becomes a place behind the zones in the flow arrays. One above the count would
    // fall into places that are not meant for inflows, and 0 would hit the last zone.
    if (z < 1 || z > total_zl_) {
      *diag_ << "FATAL: there is/are only " << total_zl_
             << " inflow(s) for the entire basin,\n but the codes ranges from 1 to at least " << z
             << "! in " << module_name_ << " (" << DescriptionPlace(d, p) << ")" << kEndEntry;
      throw kRoutingBadInflow;
    }
    const element_span e = ElementSpan(d, p, q, number, tg_code);
    const std::string_view element_text(text.data(), e.end);
    inflow_element inflow;
    inflow.number = z;
    const std::size_t eq = element_text.find('=', q);
    // SkipBlanks works on the whole text, hence the limit at e.end. Without any "=" the word is
    // empty and ends in the message about an unsupported modus.
    const std::size_t w =
        eq == std::string_view::npos ? e.end : std::min(SkipBlanks(text, eq + 1), e.end);
    std::size_t w_end = w;
    while (w_end < e.end && std::isalpha(static_cast<unsigned char>(text[w_end]))) ++w_end;
    const std::string mode = text.substr(w, w_end - w);
    // Always throws, so the code behind a call of it needs no exit of its own.
    const auto bad_value = [&](const char* what) {
      *diag_ << "FATAL: " << e.where << ": inflow ZL " << z << " (" << mode << ") needs " << what
             << ": \"" << text.substr(e.begin, e.end - e.begin) << "\"" << kEndEntry;
      throw kRoutingBadInflow;
    };
    // What belongs to the modus follows the word directly, without a "=" of its own, so reading
    // goes on right behind it.
    q = w_end;
    if (mode == "constant") {
      inflow.mode = kInflowConstant;
      if (!ReadElementNumber(element_text, q, inflow.setup_value) || inflow.setup_value < 0)
        bad_value("a discharge of 0 m3/s or more");
      if (inflow.setup_value > kMaxRiverDischarge) {
        *diag_ << "FATAL: " << e.where << ": inflow ZL " << z << " (constant) "
               << RoundTripText(inflow.setup_value) << " m3/s lies above "
               << RoundTripText(kMaxRiverDischarge) << " m3/s, which no river carries"
               << kEndEntry;
        throw kRoutingBadInflow;
      }
    } else if (mode == "extern") {
      inflow.mode = kInflowExtern;
      // If only blanks follow, n0 may lie at or behind e.end. The loop below then does not run,
      // the file name stays empty, and the check refuses the element before a row or column is
      // read.
      const std::size_t n0 = SkipBlanks(text, q);
      std::size_t n1 = n0;
      while (n1 < e.end && !IsBlank(text[n1]) && text[n1] != ',') ++n1;
      inflow.file_name = text.substr(n0, n1 - n0);
      q = n1;
      long long row = 0, column = 0;
      // The column counts the file's columns from 1, the four of the date
      // included: the first value column is 5.
      if (inflow.file_name.empty() || !ReadElementInteger(element_text, q, 1, INT_MAX, row) ||
          !ReadElementInteger(element_text, q, 5, INT_MAX, column))
        bad_value("a file name, a start row (1 or more) and a column (5 or more; the four "
                  "date columns count)");
      inflow.start_row = static_cast<int>(row);
      inflow.column = static_cast<int>(column);
    } else if (mode == "intern") {
      inflow.mode = kInflowIntern;
    } else {
      *diag_ << "FATAL: the modus \"" << mode << "\" is not supported for inflow " << z << " ("
             << e.where << ")" << kEndEntry;
      throw kRoutingBadInflow;
    }
    double values[10];
    // q now lies behind the modus and what belongs to it, so the first "=" found is that of the
    // first channel value and not the one before the modus.
    ReadChannelValues(d, e, q, values);
    routing_channel c = BuildChannel(e, channel_kind::kZL, z, values);
    // Inflow places follow the zones: with 20 zones, ZL 1 to 3 use the places 21 to 23. That is
    // also why an inflow slot must never be used as an index into the zone tables.
    c.slot = zone_count_ + z;
    c.inputs = {c.slot};
    description->AddChannel(std::move(c));
    description->SetInflow(std::move(inflow), routing_start_);
    p = e.end;
  }
  ReadElements(*description, d);
  // Stored last, so a place in descriptions_ holds either a fully read description or nothing.
  descriptions_[At(number)] = std::move(description);
}

// A description that takes a tributary before the description routing to
// that tributary's outlet has run would route its unrouted runoff.
void abflussmodellklasse::WarnAboutOrder() const {
  for (int i = 1; i <= DescriptionCount(); ++i)
    for (const routing_channel& c : Description(i).Channels())
      for (int slot : c.inputs) {
        // Must come before the next line: row 2 of target_ ends at zone_count_, and an inflow slot
        // lies beyond it.
        if (c.kind == channel_kind::kZL || slot > zone_count_) continue;
        // 0 for a subbasin that is no outlet itself, which can never exceed i. If description 1
        // takes a subbasin whose own description is number 3, then 3 > 1 and the warning appears;
        // the run goes on all the same.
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

void abflussmodellklasse::WarnAboutUnroutedSubbasins() const {
  // With a single subbasin there is no other one it could drain into, so the warning would say
  // nothing.
  if (zone_count_ < 2) return;
  std::string codes;
  // A zone is named only if it is neither a tributary (row 1) nor an outlet (row 2). The last
  // outlet of the basin has an entry in row 2 and is therefore not listed.
  for (int i = 1; i <= zone_count_; ++i)
    if (target_[1][i] == 0 && target_[2][i] == 0)
      codes += (codes.empty() ? "" : ", ") + std::to_string(static_cast<int>(zone_table_[i].code));
  if (codes.empty()) return;
  *diag_ << "WARNING: control file " << control_path_ << ", section " << section_
         << ": subbasin(s) " << codes
         << " of the zone grid are neither the TG subbasin of a routing description nor a "
            "tributary (OL, SUMTRIB) of one: their runoff reaches no other subbasin's outlet, and "
            "their routed discharge is their own runoff. A subbasin that drains into another "
            "needs an element in that subbasin's routing description."
         << kEndEntry;
}

int abflussmodellklasse::InitialPassCount() const {
  // Adds the longest travel time of every description, as if all of them lay in one chain. That is
  // an upper bound for any real arrangement, so water from the farthest channel has time to
  // arrive.
  double hours = 0;
  for (int d = 1; d <= DescriptionCount(); ++d) hours += Description(d).LongestTravelTime();
  // The travel times are in hours and the time step is in minutes: 7.25 h at a step of 30 min
  // gives 14.5 and thus 15 passes.
  const double passes = std::ceil(hours / header_.time_step * 60);
  // At least one pass runs, also when there are no channels. The upper limit is applied before the
  // cast, because converting a double beyond the int range is undefined.
  return passes < 1 ? 1 : passes > INT_MAX ? INT_MAX : static_cast<int>(passes);
}

// Each channel's travel time is bounded; many descriptions of slow channels
// in a chain could still ask for more passes than a start should take.
void abflussmodellklasse::CheckInitialPasses() const {
  if (routing_readgrid_ != 0) return;  // the state is read, nothing is routed
  const int passes = InitialPassCount();
  if (passes <= kMaxInitialPasses) return;
  *diag_ << "FATAL: control file " << control_path_ << ", section " << section_
         << ": the longest travel times of the " << DescriptionCount()
         << " routing descriptions add up to " << passes << " time steps of "
         << header_.time_step << " min, so the initial routing would take as many passes, more "
         << "than " << kMaxInitialPasses
         << ": shorten the slowest channels (L, I, Mh) or start from a storage content file"
         << kEndEntry;
  throw kErrControlFile;
}

void abflussmodellklasse::CreateFlowArrays() {
  const int T = tracer_count_;
  const int K = settings_.sub_intervals;
  // Place 0 stays free, since zones count from 1; behind the zones come the inflows and further
  // places for the abstractions. Every slot given out in ReadDescription has to lie below this
  // number.
  const int slots = zone_count_ + total_zl_ + total_al_ + 3;
  discharge_.assign(At(T + 1), std::vector<double>(At(slots), 0.0));
  // The pointer tables here and for sub_ point into the vectors filled just before. Whoever
  // resizes discharge_ or sub_store_ later has to rebuild them as well.
  discharge_pointers_.clear();
  for (auto& d : discharge_) discharge_pointers_.push_back(d.data());
  // Indexed by t, then by sub-interval 0 to K, then by slot; the additional place for K is used by
  // the pointer loop below, which includes it.
  sub_store_.assign(At(T + 1),
                    std::vector<std::vector<double>>(At(K + 1), std::vector<double>(At(slots), 0.0)));
  sub_.assign(At(T + 1), std::vector<double*>(At(K + 1), nullptr));
  for (int t = 0; t <= T; ++t)
    for (int k = 0; k <= K; ++k) sub_[At(t)][At(k)] = sub_store_[At(t)][At(k)].data();
  history_.assign(At(T + 1), std::vector<std::vector<double>>(At(slots)));
  // Takes the shape of discharge_ with its zeros, so it must come after the assignment above.
  pass_copy_ = discharge_;
}

void abflussmodellklasse::SetDischargeArrays(double** qg) {
  // Without flow control nothing is routed, so missing discharges are accepted silently and qg_
  // stays as it was.
  if (!GetFlowControl()) return;
  if (!qg) {
    *diag_ << "FATAL: No valid discharges for discharge routing!\nYou have to run the model "
              "including at least precipitation interpolation and soil model\nif discharges "
              "are wished."
           << kEndEntry;
    throw kNoDischargesForRouting;
  }
  // Only the pointer is kept; the arrays belong to the caller and must live as long as the routing
  // uses them.
  qg_ = qg;
}

void abflussmodellklasse::SetRiverflowTable(riverflow_table* table) {
  // A call before the set-up is complete is dropped and not remembered, so the table has to be set
  // after construction. From then on every description holds the same pointer.
  if (!set_up_) return;
  riverflow_ = table;
  for (int d = 1; d <= DescriptionCount(); ++d) descriptions_[At(d)]->BindRiverflowTable(table);
}

// The rows belong to this object and end with it; callers may read and write them but not free
// them. Null tells that the set-up did not finish.
double** abflussmodellklasse::GetMaxIrrig() {
  return set_up_ ? maxirrig_.data() : nullptr;
}
double** abflussmodellklasse::GetMaxIrrigFromReservoirs() {
  return set_up_ ? maxirrig_res_.data() : nullptr;
}
// Three rows as laid out in CreateArrays: the tributary list, the outlet of each tributary, and
// the description number of each outlet. The first counts places, the other two are indexed by
// zone.
int** abflussmodellklasse::GetRoutingTarget() { return set_up_ ? target_ : nullptr; }
double** abflussmodellklasse::GetAbfrel() { return set_up_ ? abfrel_ : nullptr; }

// The sum over all descriptions at the moment of the call, nothing is cached; 0 when there are
// none.
double abflussmodellklasse::StoredWater() const {
  double sum = 0;
  for (int d = 1; d <= DescriptionCount(); ++d) sum += Description(d).StoredWater();
  return sum;
}

// t goes unchecked to every description, so it has to be an index that they know.
double abflussmodellklasse::StoredTracer(int t) const {
  double sum = 0;
  for (int d = 1; d <= DescriptionCount(); ++d) sum += Description(d).StoredTracer(t);
  return sum;
}

}  // namespace tavro
