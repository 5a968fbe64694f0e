// The storage content file's section reader and per-cell blocks (see
// storefile.h).
#include "core/storefile.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "core/calendar.h"
#include "core/gridfile.h"
#include "core/ctlread.h"
#include "core/diaglog.h"
#include "core/errcodes.h"

namespace tavro {

double RecordRainMm(double hours) { return 422 * std::pow(std::max(hours, 0.0), 0.475); }

double FreeFallSpeed(double height_m) {
  constexpr double kGravity = 9.81;  // m/s2
  return std::sqrt(2 * kGravity * std::max(height_m, 0.0));
}

double CenturyWaterMm() {
  return 2 * RecordRainMm(kCenturyHours) + kMeltCeilingMmPerDay * kCenturyHours / 24;
}

value_range NotBelow(double low) {
  value_range r;
  r.low = low;
  return r;
}

value_range Between(double low, double high) {
  value_range r;
  r.low = low;
  r.high = high;
  return r;
}

value_range OrNodata(value_range range, double nodata) {
  range.nodata_allowed = true;
  range.nodata = nodata;
  return range;
}

value_range BasedOn(value_range range, std::string basis) {
  range.basis = std::move(basis);
  return range;
}

value_range WithinTables(value_range range, double low, double high, std::string basis) {
  range.table_low = std::max(low, range.low);
  range.table_high = std::min(high, range.high);
  range.table_basis = std::move(basis);
  return range;
}

storage_section_reader::storage_section_reader(diagnostics_log* diag, std::string path,
                                               std::string section)
    : diag_(diag), path_(std::move(path)), section_(std::move(section)) {}

storage_section_reader::~storage_section_reader() {
  if (file_) std::fclose(file_);
  if (std::uncaught_exceptions() == 0) WarnBeyondTables();
}

void storage_section_reader::NoteBeyondTables(std::string_view what, const std::string& word,
                                              double value, const value_range& range) const {
  const bool below = value < range.table_low;
  // One WARNING for each kind of value: its name without the indices of
  // its subbasin or zone ("QDd[0][3]" is a "QDd"), and the side it lies on.
  std::string kind = below ? "-" : "+";
  int depth = 0;
  for (char ch : what) {
    depth += ch == '[' ? 1 : ch == ']' ? -1 : 0;
    if (depth == 0 && ch != ']') kind.push_back(ch);
  }
  for (beyond_tables& b : beyond_tables_)
    if (b.kind == kind) {
      ++b.count;
      return;
    }
  beyond_tables_.push_back({kind, Place(), std::string(what), word,
                            below ? "lies below " + RoundTripText(range.table_low)
                                  : "lies above " + RoundTripText(range.table_high),
                            range.table_basis, 1});
}

void storage_section_reader::WarnBeyondTables() {
  if (diag_)
    for (const beyond_tables& b : beyond_tables_)
      *diag_ << "WARNING: " << b.place << ": " << b.what << " \"" << b.word << "\" " << b.bound
             << " (" << b.basis << ")"
             << (b.count > 1 ? ", and so do " + std::to_string(b.count - 1) + " more values" : "")
             << ": the state was left by a run whose tables or grids gave "
             << (b.count > 1 ? "them" : "it")
             << ", so they changed since; the run goes on from the stored state" << kEndEntry;
  beyond_tables_.clear();
}

bool storage_section_reader::Open() {
  if (file_) std::fclose(file_);
  file_ = OpenInputFile(path_, "rt");
  line_ = 1;
  value_line_ = 0;
  glued_.clear();
  return file_ != nullptr;
}

int storage_section_reader::Get() {
  const int ch = std::fgetc(file_);
  if (ch == '\n') ++line_;
  return ch;
}

void storage_section_reader::Unget(int ch) {
  if (ch == EOF) return;
  if (ch == '\n') --line_;
  std::ungetc(ch, file_);
}

namespace {

std::string_view Trimmed(std::string_view text) {
  std::size_t a = 0;
  std::size_t b = text.size();
  while (a < b && std::isspace(static_cast<unsigned char>(text[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(text[b - 1]))) --b;
  return text.substr(a, b - a);
}

}  // namespace

bool storage_section_reader::NextLine(std::string& line) {
  line.clear();
  int ch = Get();
  if (ch == EOF) return false;
  for (; ch != EOF && ch != '\n'; ch = Get()) line.push_back(static_cast<char>(ch));
  return true;
}

bool storage_section_reader::FindLineContaining(std::string_view key) {
  const std::string record = "[" + std::string(kChecksumSection) + "]";
  std::string line;
  for (long at = line_; NextLine(line); at = line_) {
    if (Trimmed(line) == record) return false;
    if (line.find(key) != std::string::npos) {
      RefuseRepeatedSection(at);
      return true;
    }
  }
  return false;
}

bool storage_section_reader::FindSectionLine() {
  const std::string header = "[" + section_ + "]";
  std::string line;
  for (long at = line_; NextLine(line); at = line_)
    if (Trimmed(line) == header) {
      RefuseRepeatedSection(at);
      return true;
    }
  return false;
}

// A run writes each section once; a second copy (two files joined, a section
// pasted in) would be read by no module, so which state the run starts from
// would be a matter of order.
void storage_section_reader::RefuseRepeatedSection(long first_line) {
  const std::string header = "[" + section_ + "]";
  const long kept_line = line_;
  const long kept_offset = std::ftell(file_);
  std::string line;
  for (long at = line_; NextLine(line); at = line_) {
    if (Trimmed(line) != header) continue;
    if (diag_)
      *diag_ << "FATAL: storage content file " << path_ << ": the section " << header
             << " stands twice, at line " << first_line << " and at line " << at
             << "; a run writes each section once, and which copy holds the state to start "
                "from cannot be told"
             << kEndEntry;
    throw kErrStorageContent;
  }
  std::clearerr(file_);
  std::fseek(file_, kept_offset, SEEK_SET);
  line_ = kept_line;
}

bool storage_section_reader::OpenSectionOrWarn(std::string_view cold) {
  if (!Open()) {
    if (diag_)
      *diag_ << "WARNING: error opening storage content file " << path_ << std::string(cold)
             << kEndEntry;
    return false;
  }
  if (FindSectionLine()) return true;
  if (diag_)
    *diag_ << "WARNING: the storage content file " << path_ << " holds no section [" << section_
           << "] (an older version wrote the file, or the section was taken out)"
           << std::string(cold) << kEndEntry;
  return false;
}

std::string storage_section_reader::Word(std::string& whole) {
  glued_.clear();
  whole.clear();
  int ch = Get();
  while (ch != EOF && std::isspace(ch)) ch = Get();
  value_line_ = line_;
  for (; ch != EOF && !std::isspace(ch); ch = Get()) whole.push_back(static_cast<char>(ch));
  Unget(ch);
  const std::size_t comment = whole.find('(');
  if (comment == std::string::npos || comment == 0) return whole;
  glued_ = whole.substr(comment);
  return whole.substr(0, comment);
}

long long storage_section_reader::Integer(std::string_view what, long long low, long long high) {
  std::string whole;
  const std::string text = Word(whole);
  long long value = 0;
  const number_fault fault = ParseWholeInteger(text, low, high, value);
  if (fault != number_fault::kNone) Refuse(what, whole, NumberFaultText(fault, true, low, high));
  return value;
}

int storage_section_reader::Int(std::string_view what, int low, int high) {
  return static_cast<int>(Integer(what, low, high));
}

double storage_section_reader::Number(std::string_view what, const value_range& range) {
  std::string whole;
  Word(whole);
  return NumberIn(what, whole, range);
}

double storage_section_reader::NumberIn(std::string_view what, const std::string& word,
                                        const value_range& range) const {
  const std::size_t comment = word.find('(');
  const std::string_view text =
      comment == std::string::npos || comment == 0 ? std::string_view(word)
                                                   : std::string_view(word).substr(0, comment);
  double value = 0;
  const number_fault fault = ParseWholeNumber(text, value);
  if (fault != number_fault::kNone) Refuse(what, word, NumberFaultText(fault, false, 0, 0));
  if (range.nodata_allowed && value == range.nodata) return value;
  if (range.whole && value != std::floor(value)) {
    std::string why = "is no whole number";
    if (!range.basis.empty()) why += " (" + range.basis + ")";
    Refuse(what, word, why);
  }
  if (value < range.low || value > range.high) {
    std::string why;
    if (std::isinf(range.high))
      why = "lies below " + RoundTripText(range.low);
    else if (std::isinf(range.low))
      why = "lies above " + RoundTripText(range.high);
    else
      why = "lies outside " + RoundTripText(range.low) + " to " + RoundTripText(range.high);
    if (!range.basis.empty()) why += " (" + range.basis + ")";
    if (range.nodata_allowed)
      why += " and is not the nodata value " + RoundTripText(range.nodata);
    Refuse(what, word, why);
  }
  // Parameters blended between a table's values may miss its bounds in the
  // last bits.
  constexpr double kBlendRounding = 1e-9;
  if (value < range.table_low - kBlendRounding * std::fabs(range.table_low) ||
      value > range.table_high + kBlendRounding * std::fabs(range.table_high))
    NoteBeyondTables(what, word, value, range);
  return value;
}

std::string storage_section_reader::Label() {
  std::string whole;
  Word(whole);
  glued_.clear();
  return whole;
}

std::string storage_section_reader::RestOfLine() {
  std::string rest = glued_;
  glued_.clear();
  for (int ch = Get(); ch != EOF; ch = Get()) {
    rest.push_back(static_cast<char>(ch));
    if (ch == '\n') break;
  }
  return rest;
}

std::string storage_section_reader::LineLabel() {
  return std::string(Trimmed(RestOfLine()));
}

void storage_section_reader::Refuse(std::string_view what, std::string_view text,
                                    std::string_view why) const {
  if (diag_) {
    *diag_ << "FATAL: " << Place() << ": ";
    if (text.empty())
      *diag_ << std::string(what) << " is missing: the file ends before it";
    else
      *diag_ << std::string(what) << " \"" << std::string(text) << "\" " << std::string(why);
    *diag_ << "; the run does not start from a state it cannot hold" << kEndEntry;
  }
  throw kErrStorageContent;
}

std::string storage_section_reader::Place() const {
  return "storage content file " + path_ + ", section [" + section_ + "], line " +
         std::to_string(value_line_);
}

void storage_section_reader::RefuseMismatch(std::string_view what, double stored,
                                            double control) const {
  if (diag_)
    *diag_ << "FATAL: " << Place() << ": " << std::string(what) << " \"" << RoundTripText(stored)
           << "\" differs from this run's " << RoundTripText(control)
           << ": the file was written for another basin, control file or time step" << kEndEntry;
  throw kErrStorageContent;
}

// ---------------------------------------------------------------------------
// The time of the state

namespace {

constexpr const char* kTimeSection = "storage_time";

long long Minutes(const model_date& d) {
  return static_cast<long long>(DayNumber(d.year, static_cast<int>(d.month),
                                          static_cast<int>(d.day))) *
             1440 +
         d.hour * 60LL;
}

std::string StepText(const model_date& d) {
  return std::to_string(d.day) + "." + std::to_string(d.month) + "." + std::to_string(d.year) +
         ", " + std::to_string(d.hour) + " h";
}

}  // namespace

void WriteStorageTime(std::FILE* file, const model_date& last_step, double step_minutes) {
  if (!file) return;
  std::fprintf(file,
               "[%s]\n%ld %ld %ld %ld %s (year, month, day, hour and minutes of the last step: "
               "the state at its end)\n\n",
               kTimeSection, last_step.year, last_step.month, last_step.day, last_step.hour,
               RoundTripText(step_minutes).c_str());
}

namespace {

// Whether a is a whole multiple of step (minutes; steps are given in
// decimals, so to within a thousandth of a second).
bool WholeMultiple(double a, double step) {
  constexpr double kTolerance = 1e-5;
  const double rest = std::fmod(std::fabs(a), step);
  return rest < kTolerance || step - rest < kTolerance;
}

}  // namespace

state_time_fit FitStateTime(const model_date& last, double stored_minutes,
                            const model_date& start, double run_minutes,
                            double min_to_int_end) {
  if (!(run_minutes > 0)) return state_time_fit::kContinued;  // refused with the step
  const double shift = std::clamp(min_to_int_end / run_minutes, 0.0, 1.0);
  const double state_end = static_cast<double>(Minutes(last)) + shift * stored_minutes;
  const double first_end = static_cast<double>(Minutes(start)) + shift * run_minutes;
  const bool on_steps = WholeMultiple(stored_minutes, 60)
                            ? WholeMultiple(first_end - run_minutes - state_end, run_minutes)
                            : WholeMultiple(stored_minutes, run_minutes);
  if (!on_steps) return state_time_fit::kOffTheSteps;
  const double after = first_end - state_end;
  const double within = std::max(std::ceil(run_minutes / 60.0), 1.0) * 60;
  return after > 0 && after <= within ? state_time_fit::kContinued : state_time_fit::kOtherTime;
}

void CheckStorageTime(diagnostics_log* diag, const std::string& path, const model_date& start,
                      double run_minutes, double min_to_int_end) {
  storage_section_reader in(diag, path, kTimeSection);
  if (!in.Open()) return;
  if (!in.FindSectionLine()) {
    if (diag)
      *diag << "WARNING: the storage content file " << path << " does not say when its state "
            << "was left (no section [" << kTimeSection << "]: a file of an older version); "
            << "the run starting at " << StepText(start)
            << " takes it as the state before its first step" << kEndEntry;
    return;
  }
  model_date last;
  last.year = in.Int("the year of the last step", 1, 9999);
  last.month = in.Int("the month of the last step", 1, 12);
  last.day = in.Int("the day of the last step", 1, 31);
  last.hour = in.Int("the hour of the last step", 0, 24);
  if (!IsValidRecordDate(last.year, last.month, last.day, last.hour))
    in.Refuse("the date of the last step",
              std::to_string(last.year) + " " + std::to_string(last.month) + " " +
                  std::to_string(last.day) + " " + std::to_string(last.hour),
              "is no date of the calendar");
  const double step = in.Number("the length of the last step in minutes", Between(1, 527040));
  const state_time_fit fit = FitStateTime(last, step, start, run_minutes, min_to_int_end);
  if (fit == state_time_fit::kContinued || !diag) return;
  // A state between this run's step ends would have the run compute a part
  // of a step twice or not at all, unseen: said once, with the step lengths,
  // before the time (which a step length of its own cannot follow anyway).
  if (fit == state_time_fit::kOffTheSteps) {
    *diag << "WARNING: " << in.Place() << ": the last step's length \"" << RoundTripText(step)
          << "\" min does not fit this run's steps of " << RoundTripText(run_minutes)
          << " min: the state was left by a run of another step length, at the end of its step "
          << "of " << StepText(last);
    if (WholeMultiple(step, 60))
      *diag << ", which is no end of a step of this run (its first step is that of "
            << StepText(start) << ")";
    else
      *diag << ", and its steps end between the whole hours its dates give, where this run's "
               "steps do not end";
    *diag << "; the run starts from it as it stands" << kEndEntry;
    return;
  }
  *diag << "WARNING: the storage content file " << path << " holds the state at the end of the "
        << "step of " << StepText(last) << " (" << RoundTripText(step)
        << " min), but this run starts with the step of " << StepText(start)
        << ", which does not follow it: the run starts from a state of another time (a "
           "spin-up may mean this; a restart continues with the step after the last one)"
        << kEndEntry;
}

// ---------------------------------------------------------------------------
// The record of what the writing run wrote

namespace {

// A section of a storage content file: its name (without brackets) and its
// bytes from its header line to the next header line.
struct stored_section {
  std::string name;
  std::string_view text;
};

// A header line: "[name]" with blanks around it allowed, the name without
// blanks or brackets (the header lines of every section; no value line
// of a section looks like one).
bool HeaderName(std::string_view line, std::string& name) {
  const std::string_view t = Trimmed(line);
  if (t.size() < 3 || t.front() != '[' || t.back() != ']') return false;
  const std::string_view inner = t.substr(1, t.size() - 2);
  for (const char ch : inner)
    if (std::isspace(static_cast<unsigned char>(ch)) || ch == '[' || ch == ']') return false;
  name = std::string(inner);
  return true;
}

std::vector<stored_section> SplitSections(std::string_view text) {
  std::vector<std::pair<std::size_t, std::string>> heads;  // line start, name
  std::string name;
  for (std::size_t begin = 0; begin < text.size();) {
    std::size_t end = text.find('\n', begin);
    end = end == std::string_view::npos ? text.size() : end + 1;
    if (HeaderName(text.substr(begin, end - begin), name)) heads.emplace_back(begin, name);
    begin = end;
  }
  std::vector<stored_section> sections;
  for (std::size_t i = 0; i < heads.size(); ++i) {
    const std::size_t end = i + 1 < heads.size() ? heads[i + 1].first : text.size();
    sections.push_back({heads[i].second, text.substr(heads[i].first, end - heads[i].first)});
  }
  return sections;
}

// Regular files only: a state "file" that is a device (a full disk's
// /dev/full) or a pipe would never end.
bool ReadWholeFile(const std::string& path, std::string& bytes) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

std::string ChecksumText(std::uint64_t sum) {
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIx64, sum);
  return text;
}

// "the state at the end of the step of 5.1.2010, 13 h" from the section
// "[storage_time]" of the file's text, or what stands in its place.
std::string StateTimeText(const std::vector<stored_section>& sections) {
  for (const stored_section& s : sections) {
    if (s.name != kTimeSection) continue;
    std::istringstream in{std::string(s.text.substr(s.text.find('\n') + 1))};
    model_date d;
    if (in >> d.year >> d.month >> d.day >> d.hour)
      return "its state at the end of the step of " + StepText(d);
  }
  return "a file that does not say when its state was left";
}

}  // namespace

std::uint64_t ContentChecksum(std::string_view bytes) {
  std::uint64_t sum = 14695981039346656037ull;
  for (const char ch : bytes) {
    sum ^= static_cast<unsigned char>(ch);
    sum *= 1099511628211ull;
  }
  return sum;
}

void WriteStorageChecksums(std::FILE* file, const std::string& path,
                           const std::vector<state_file>& written) {
  if (!file || std::fflush(file) != 0) return;
  std::string text;
  if (!ReadWholeFile(path, text)) return;
  std::fprintf(file, "[%s]\n", kChecksumSection);
  for (const stored_section& s : SplitSections(text))
    if (s.name != kTimeSection && s.name != kChecksumSection)
      std::fprintf(file, "section %s %s\n", s.name.c_str(),
                   ChecksumText(ContentChecksum(s.text)).c_str());
  // By name: a run that wrote a state at a day end before its run end
  // lists it where the unbroken run does.
  std::vector<state_file> files = written;
  std::sort(files.begin(), files.end(),
            [](const state_file& a, const state_file& b) { return a.name < b.name; });
  std::string bytes;
  for (const state_file& f : files)
    if (ReadWholeFile(f.path, bytes))
      std::fprintf(file, "file %s %s\n", ChecksumText(ContentChecksum(bytes)).c_str(),
                   f.name.c_str());
  std::fprintf(file, "\n");
}

void CheckStorageChecksums(diagnostics_log* diag, const std::string& path,
                           const std::vector<state_file>& read,
                           const std::vector<std::string>& states) {
  std::string text;
  if (!diag || !ReadWholeFile(path, text)) return;
  const std::vector<stored_section> sections = SplitSections(text);
  const auto record = std::find_if(sections.begin(), sections.end(), [](const stored_section& s) {
    return s.name == kChecksumSection;
  });
  if (record == sections.end()) return;
  std::vector<std::pair<std::string, std::string>> recorded_sections;  // name, checksum
  std::vector<std::pair<std::string, std::string>> recorded_files;     // name, checksum
  // A file of the record that this run neither reads nor keeps as its state
  // (a record of another control file's run, or edited): "<name>" (line <n>).
  std::string foreign;
  const auto own = [&](const std::string& name) {
    return std::find(states.begin(), states.end(), name) != states.end() ||
           std::any_of(read.begin(), read.end(), [&](const state_file& f) { return f.name == name; });
  };
  std::istringstream lines{std::string(record->text)};
  std::string line;
  long number = 1 + std::count(text.cbegin(), text.cbegin() + (record->text.data() - text.data()), '\n');
  std::getline(lines, line);  // the header
  while (std::getline(lines, line)) {
    ++number;
    std::istringstream words(line);
    std::string kind, first, second;
    if (!(words >> kind >> first >> second)) continue;
    if (kind == "section") recorded_sections.emplace_back(first, second);
    if (kind == "file") {
      // The name is the rest of the line.
      std::string rest;
      std::getline(words, rest);
      recorded_files.emplace_back(second + rest, first);
      if (!own(recorded_files.back().first))
        foreign += (foreign.empty() ? "\"" : ", \"") + recorded_files.back().first +
                   "\" (line " + std::to_string(number) + ")";
    }
  }
  if (!foreign.empty())
    *diag << "WARNING: the section [" << kChecksumSection << "] of the storage content file "
          << path << " records state files that are none of this run's: " << foreign
          << ". The run neither reads nor writes them as its state: the storage content file "
             "was written by a run of another control file, or its record was edited"
          << kEndEntry;
  const std::string when = StateTimeText(sections);
  for (const stored_section& s : sections) {
    if (s.name == kTimeSection || s.name == kChecksumSection) continue;
    const auto entry = std::find_if(recorded_sections.begin(), recorded_sections.end(),
                                    [&](const auto& e) { return e.first == s.name; });
    if (entry == recorded_sections.end())
      *diag << "WARNING: the section [" << s.name << "] of the storage content file " << path
            << " was not written by the run that wrote the file (" << when
            << "): it was pasted in from another file, and the run starts from it as it stands"
            << kEndEntry;
    else if (entry->second != ChecksumText(ContentChecksum(s.text)))
      *diag << "WARNING: the section [" << s.name << "] of the storage content file " << path
            << " differs from the one the run that wrote the file left in it (" << when
            << "): it was taken from another file or another day, or edited, and the run "
               "starts from it as it stands"
            << kEndEntry;
  }
  std::string bytes;
  for (const auto& [name, checksum] : recorded_files)
    for (const state_file& f : read) {
      if (f.name != name || !ReadWholeFile(f.path, bytes)) continue;
      if (ChecksumText(ContentChecksum(bytes)) != checksum)
        *diag << "WARNING: the state file " << f.path << " that this run read differs from the "
              << name << " that the run which wrote the storage content file " << path
              << " left with it (" << when
              << "): it holds the state of another time or run, and the run starts from it as "
                 "it stands"
              << kEndEntry;
      break;
    }
}

// ---------------------------------------------------------------------------
// Per-cell blocks

namespace {

template <typename Visit>
void ForBlockCells(const storage_cells& cells, Visit&& visit) {
  for (int r = cells.first_row; r <= cells.last_row; ++r) {
    const int first = cells.ranges ? cells.ranges[r].first : 1;
    const int last = cells.ranges ? cells.ranges[r].last : cells.ncols;
    for (int c = first < 1 ? 1 : first; c <= last; ++c)
      if (!cells.holds || cells.holds(r, c)) visit(r, c);
  }
}

}  // namespace

void storage_cells::ForEach(const std::function<void(int, int)>& visit) const {
  ForBlockCells(*this, visit);
}

long storage_cells::Count() const {
  long count = 0;
  ForBlockCells(*this, [&](int, int) { ++count; });
  return count;
}

void WriteCellBlock(std::FILE* file, std::string_view label, std::string_view comment,
                    const storage_cells& cells, int levels,
                    const std::function<double(int, int, int)>& value) {
  std::fprintf(file, "%.*s %d %ld (%.*s)\n", static_cast<int>(label.size()), label.data(), levels,
               cells.Count(), static_cast<int>(comment.size()), comment.data());
  int row = -1;
  ForBlockCells(cells, [&](int r, int c) {
    if (r != row && row != -1) std::fputc('\n', file);
    row = r;
    for (int l = 0; l < levels; ++l) {
      std::fputs(RoundTripText(value(r, c, l)).c_str(), file);
      std::fputc(' ', file);
    }
  });
  if (row != -1) std::fputc('\n', file);
}

namespace {

// range_of(i, read) gives the range of the i-th value, by value or, for one
// range of the whole block, by reference: a range's basis text is not
// copied for each cell.
template <typename RangeOf>
std::vector<double> ReadBlockValues(storage_section_reader& in, std::string_view label,
                                    const storage_cells& cells, int levels,
                                    const RangeOf& range_of) {
  const std::string head = in.Label();
  if (head != label)
    in.Refuse("the per-cell block \"" + std::string(label) + "\"", head,
              "stands where the block should begin");
  const long count = cells.Count();
  const int stored_levels = in.Int(std::string(label) + ": its level count", 0);
  if (stored_levels != levels)
    in.Refuse(std::string(label) + ": the level count", std::to_string(stored_levels),
              "differs from the " + std::to_string(levels) + " levels of this run");
  const long long stored_cells = in.Integer(std::string(label) + ": its cell count", 0,
                                            std::numeric_limits<long>::max());
  if (stored_cells != count)
    in.Refuse(std::string(label) + ": the cell count", std::to_string(stored_cells),
              "differs from the " + std::to_string(count) +
                  " catchment cells of this run (the block was written for another grid)");
  in.RestOfLine();
  const std::size_t total = static_cast<std::size_t>(count) * static_cast<std::size_t>(levels);
  std::vector<double> values;
  values.reserve(total);
  for (std::size_t i = 0; i < total; ++i) values.push_back(in.Number(label, range_of(i, values)));
  return values;
}

}  // namespace

std::vector<double> ReadCellBlock(storage_section_reader& in, std::string_view label,
                                  const storage_cells& cells, int levels,
                                  const value_range& range) {
  return ReadBlockValues(in, label, cells, levels,
                         [&](std::size_t, const std::vector<double>&) -> const value_range& {
                           return range;
                         });
}

std::vector<double> ReadCellBlock(
    storage_section_reader& in, std::string_view label, const storage_cells& cells, int levels,
    const std::function<value_range(std::size_t, const std::vector<double>&)>& range_of) {
  return ReadBlockValues(in, label, cells, levels, range_of);
}

void PutCellBlock(const std::vector<double>& values, const storage_cells& cells, int levels,
                  const std::function<void(int, int, int, double)>& put) {
  std::size_t i = 0;
  ForBlockCells(cells, [&](int r, int c) {
    for (int l = 0; l < levels; ++l) put(r, c, l, values[i++]);
  });
}

}  // namespace tavro
