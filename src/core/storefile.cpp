// The storage content file's section reader and per-cell blocks (see
// storefile.h).
#include "core/storefile.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <sstream>

#include "core/calendar.h"
#include "core/gridfile.h"
#include "core/ctlread.h"
#include "core/diaglog.h"
#include "core/errcodes.h"
#include "core/rowloop.h"

namespace tavro {

double RecordRainMm(double hours) { return 422 * std::pow(std::max(hours, 0.0), 0.475); }

double FreeFallSpeed(double height_m) {
  constexpr double kGravity = 9.81;  // m/s2
  return std::sqrt(2 * kGravity * std::max(height_m, 0.0));
}

double CenturyWaterMm() {
  return 2 * RecordRainMm(kCenturyHours) + kMeltCeilingMmPerDay * kCenturyHours / 24;
}

value_range ConcentrationRange(double low) {
  return BasedOn(Between(low, kMostConcentration),
                 "more than the molecules of a cubic metre of water: no concentration of any "
                 "run comes near it");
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
  // The file is read by one thread only, character by character (several
  // MB at a restart): the stream's lock per call would cost more than the
  // reading.
  const int ch = getc_unlocked(file_);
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
  // The section's own header wins: a label of another section that holds
  // the key ("concstor_tracer_1_unsatzon_model") may stand before it when
  // the sections are in another order.
  const long start_line = line_;
  const long start_offset = std::ftell(file_);
  if (FindSectionLine()) return true;
  std::clearerr(file_);
  std::fseek(file_, start_offset, SEEK_SET);
  line_ = start_line;
  // Else a header line that holds the key ("[unsatzon_model] (soil)"), the
  // rule of the older sections. Value lines and the record's lines, which
  // name the sections ("section unsatzon_model ..."), never begin with '['.
  std::string line;
  for (long at = line_; NextLine(line); at = line_) {
    const std::string_view t = Trimmed(line);
    if (!t.empty() && t.front() == '[' && t.find(key) != std::string_view::npos) {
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
           << "] (an older version wrote the file, or the section was taken out"
           << MissingSectionHint(false) << ")" << std::string(cold) << kEndEntry;
  return false;
}

std::string storage_section_reader::MissingSectionHint(bool list_headers) {
  if (!file_) return std::string();
  const std::string place = "storage content file " + path_;
  const std::string near = NearSectionHint(
      file_, "[" + section_ + "]",
      [&](long line) { return place + ", line " + std::to_string(line); });
  if (!near.empty() || !list_headers) return near;
  // Nothing comes near: the headers the file holds, so that one look shows
  // what it is.
  const long kept_line = line_;
  const long kept_offset = std::ftell(file_);
  std::rewind(file_);
  line_ = 1;
  std::string headers;
  std::string line;
  for (long at = line_; NextLine(line); at = line_) {
    const std::string_view t = Trimmed(line);
    if (t.size() > 2 && t.front() == '[' && t.back() == ']' && t.size() <= 200)
      headers += (headers.empty() ? "" : ", ") + std::string(t) + " (line " + std::to_string(at) +
                 ")";
  }
  std::clearerr(file_);
  std::fseek(file_, kept_offset, SEEK_SET);
  line_ = kept_line;
  return headers.empty() ? "; " + place + " holds no section header"
                         : "; " + place + " holds the sections " + headers;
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

double storage_section_reader::BlockNumber(std::string_view what, const value_range& range,
                                           double nodata) {
  std::string whole;
  Word(whole);
  const double value = Parsed(what, whole);
  if (value == nodata && !(range.nodata_allowed && range.nodata == nodata))
    Refuse(what, whole,
           "is the nodata value, in a cell of the catchment " +
               (range.nodata_refusal.empty()
                    ? std::string("where every run leaves a value: the file was broken or edited")
                    : range.nodata_refusal));
  CheckRange(what, whole, value, range);
  return value;
}

double storage_section_reader::Parsed(std::string_view what, const std::string& word) const {
  const std::size_t comment = word.find('(');
  const std::string_view text =
      comment == std::string::npos || comment == 0 ? std::string_view(word)
                                                   : std::string_view(word).substr(0, comment);
  double value = 0;
  const number_fault fault = ParseWholeNumber(text, value);
  if (fault != number_fault::kNone) Refuse(what, word, NumberFaultText(fault, false, 0, 0));
  return value;
}

double storage_section_reader::NumberIn(std::string_view what, const std::string& word,
                                        const value_range& range) const {
  const double value = Parsed(what, word);
  CheckRange(what, word, value, range);
  return value;
}

void storage_section_reader::CheckRange(std::string_view what, const std::string& word,
                                        double value, const value_range& range) const {
  if (range.nodata_allowed && value == range.nodata) return;
  if (range.whole && value != std::floor(value)) {
    std::string why = "is no whole number";
    if (!range.basis.empty()) why += " (" + range.basis + ")";
    Refuse(what, word, why);
  }
  if (value < range.low || value > range.high) {
    std::string why;
    if (range.low == range.high)
      why = "is not " + RoundTripText(range.low);
    else if (std::isinf(range.high))
      why = "lies below " + RoundTripText(range.low);
    else if (std::isinf(range.low))
      why = "lies above " + RoundTripText(range.high);
    else
      why = "lies outside " + RoundTripText(range.low) + " to " + RoundTripText(range.high);
    if (!range.basis.empty()) why += " (" + range.basis + ")";
    if (range.nodata_allowed && !(range.low == range.nodata && range.high == range.nodata))
      why += " and is not the nodata value " + RoundTripText(range.nodata);
    Refuse(what, word, why);
  }
  // Parameters blended between a table's values may miss its bounds in the
  // last bits.
  constexpr double kBlendRounding = 1e-9;
  if (value < range.table_low - kBlendRounding * std::fabs(range.table_low) ||
      value > range.table_high + kBlendRounding * std::fabs(range.table_high))
    NoteBeyondTables(what, word, value, range);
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
    if (block_row_ > 0)
      *diag_ << " (the cell at row " << block_row_ << ", column " << block_column_
             << (block_level_ >= 0 ? ", level " + std::to_string(block_level_) : std::string())
             << ")";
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
            << "was left (no section [" << kTimeSection << "]: a file of an older version"
            << in.MissingSectionHint(false) << "); "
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

constexpr std::uint64_t kFnvOffset = 14695981039346656037ull;
constexpr std::uint64_t kFnvPrime = 1099511628211ull;
inline void AddByte(std::uint64_t& sum, unsigned char ch) {
  sum ^= ch;
  sum *= kFnvPrime;
}
constexpr std::uint64_t kWordFactor = 0x9e3779b97f4a7c15ull;
inline std::uint64_t MixWord(std::uint64_t sum, std::uint64_t word) {
  return std::rotl((sum ^ word) * kWordFactor, 31);
}
inline std::uint64_t LoadWord(const char* bytes) {
  std::uint64_t word = 0;
  std::memcpy(&word, bytes, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}
// Files are hashed in blocks of this size: a state stack of a large basin
// never lies in memory twice.
constexpr std::size_t kHashBlockBytes = 1 << 16;
// Lines are kept whole up to this length only: a header line is short, and
// the longer rows of a per-cell block are hashed as they stream past.
constexpr std::size_t kKeptLineBytes = 1 << 12;

// The blanks a line may end with that do not change what it says.
bool IsTrailingBlank(char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\v' || ch == '\f'; }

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

// A section of a storage content file, from its header line to the next
// header line, and its checksum by lines without the blanks and CR they end
// with (what the record holds): a file that passed through an editor or
// another system's line ends still belongs to its run. For a record of an
// earlier version, also the FNV-1a checksums it may hold: of the lines as
// above, of the bytes as they stand, and of the bytes with CRLF line ends
// read as LF.
struct section_sums {
  std::string name;
  long line = 0;  // of its header
  word_checksum lines;
  std::uint64_t fnv_bytes = kFnvOffset;
  std::uint64_t fnv_lf_bytes = kFnvOffset;
  std::uint64_t fnv_lines = kFnvOffset;
  bool MatchesFnv(std::uint64_t recorded) const {
    return recorded == fnv_lines || recorded == fnv_bytes || recorded == fnv_lf_bytes;
  }
};

// A storage content file read block by block: its sections' checksums, the
// lines of its record and the date line of "[storage_time]". What is kept
// does not grow with the per-cell blocks.
class storage_text_scan {
 public:
  // with_fnv: the FNV-1a checksums of an earlier version's record too, a
  // few cycles a byte, where the record's own take a fraction of one.
  explicit storage_text_scan(bool with_fnv = false) : with_fnv_(with_fnv) {}
  // False when path is no regular file (a state "file" that is a device,
  // a full disk's /dev/full, or a pipe would never end) or cannot be read.
  bool Read(const std::string& path);

  std::vector<section_sums> sections;
  std::vector<std::pair<long, std::string>> record;  // line number, text (no line end)
  std::string time_values;  // the first line with words under "[storage_time]"

 private:
  void Feed(const char* bytes, std::size_t n);
  void EndLine();
  // Hashes a piece of a line into the current section; ends_line: the piece
  // ends with the line's LF.
  void Hash(const char* piece, std::size_t n, bool ends_line);
  void HashFnv(const char* piece, std::size_t n, std::size_t words_end, bool ends_line);
  void CloseSection();

  bool with_fnv_;
  std::string line_;
  bool streaming_ = false;  // the current line outgrew line_ and is hashed as it comes
  long line_number_ = 1;
  // The current section's hashing state.
  section_sums* current_ = nullptr;
  bool pending_cr_ = false;  // a piece ended with CR: a CRLF line end if LF follows
  std::string blanks_;  // blanks not yet hashed by lines: the line may end behind them
  bool line_has_words_ = false;
};

bool storage_text_scan::Read(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return false;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  std::vector<char> block(kHashBlockBytes);
  std::size_t got = 0;
  while ((got = std::fread(block.data(), 1, block.size(), file)) > 0) Feed(block.data(), got);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (!line_.empty()) EndLine();
  CloseSection();
  return !failed;
}

void storage_text_scan::Feed(const char* bytes, std::size_t n) {
  while (n > 0) {
    const char* lf = static_cast<const char*>(std::memchr(bytes, '\n', n));
    const std::size_t length = lf ? static_cast<std::size_t>(lf - bytes) + 1 : n;
    if (!streaming_ && line_.size() + length <= kKeptLineBytes) {
      line_.append(bytes, length);
      if (lf) EndLine();
    } else {
      if (!streaming_) {
        // No header line is this long; a record's line of this length is no
        // line the run writes and is kept cut.
        if (current_ && current_->name == kChecksumSection) record.emplace_back(line_number_, line_);
        Hash(line_.data(), line_.size(), false);
        line_.clear();
        streaming_ = true;
      }
      Hash(bytes, length, lf != nullptr);
      if (lf) {
        streaming_ = false;
        ++line_number_;
      }
    }
    bytes += length;
    n -= length;
  }
}

void storage_text_scan::EndLine() {
  std::string name;
  if (HeaderName(line_, name)) {
    CloseSection();
    current_ = &sections.emplace_back();
    current_->name = name;
    current_->line = line_number_;
  } else if (current_ && current_->name == kChecksumSection) {
    std::string_view text = line_;
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    record.emplace_back(line_number_, std::string(text));
  } else if (current_ && current_->name == kTimeSection && time_values.empty() &&
             !Trimmed(line_).empty()) {
    time_values = line_;
  }
  const bool ends_line = !line_.empty() && line_.back() == '\n';
  Hash(line_.data(), line_.size(), ends_line);
  line_.clear();
  ++line_number_;
}

void storage_text_scan::Hash(const char* piece, std::size_t n, bool ends_line) {
  if (!current_ || n == 0) return;
  const std::size_t body = ends_line ? n - 1 : n;
  std::size_t words_end = body;  // behind the piece's last character that is no blank
  while (words_end > 0 && IsTrailingBlank(piece[words_end - 1])) --words_end;
  if (words_end > 0) {
    // The blanks that a piece before left pending stand within the line.
    current_->lines.Add(blanks_);
    if (with_fnv_)
      for (const char b : blanks_) AddByte(current_->fnv_lines, static_cast<unsigned char>(b));
    blanks_.clear();
    line_has_words_ = true;
  }
  current_->lines.Add(piece, words_end);
  if (with_fnv_) HashFnv(piece, n, words_end, ends_line);
  if (ends_line) {
    current_->lines.Add("\n", 1);
    blanks_.clear();
    line_has_words_ = false;
  } else {
    blanks_.append(piece + words_end, body - words_end);
  }
}

void storage_text_scan::HashFnv(const char* piece, std::size_t n, std::size_t words_end,
                                bool ends_line) {
  std::uint64_t bytes = current_->fnv_bytes;
  std::uint64_t lf_bytes = current_->fnv_lf_bytes;
  std::uint64_t lines = current_->fnv_lines;
  if (pending_cr_ && piece[0] != '\n') AddByte(lf_bytes, '\r');
  pending_cr_ = false;
  // One pass feeds the three hashes: their chains of multiplications run
  // side by side.
  for (std::size_t i = 0; i < n; ++i) {
    const auto ch = static_cast<unsigned char>(piece[i]);
    AddByte(bytes, ch);
    if (ch != '\r')
      AddByte(lf_bytes, ch);
    else if (i + 1 == n)
      pending_cr_ = true;
    else if (piece[i + 1] != '\n')
      AddByte(lf_bytes, ch);
    if (i < words_end) AddByte(lines, ch);
  }
  if (ends_line) AddByte(lines, '\n');
  current_->fnv_bytes = bytes;
  current_->fnv_lf_bytes = lf_bytes;
  current_->fnv_lines = lines;
}

void storage_text_scan::CloseSection() {
  if (!current_) return;
  // A last line without its line end says what it says with one.
  if (line_has_words_) {
    current_->lines.Add("\n", 1);
    AddByte(current_->fnv_lines, '\n');
  }
  if (pending_cr_) AddByte(current_->fnv_lf_bytes, '\r');
  pending_cr_ = line_has_words_ = false;
  blanks_.clear();
  current_ = nullptr;
}

// The checksums a record may hold: the record's own, and that of earlier
// versions.
enum class checksum_kind { kWords, kFnv };

// The checksum of a file's bytes of kind, read in blocks; false when it is
// no regular file or cannot be read.
bool FileChecksum(const std::string& path, checksum_kind kind, std::uint64_t& sum) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return false;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  std::vector<char> block(kHashBlockBytes);
  word_checksum words;
  sum = kFnvOffset;
  std::size_t got = 0;
  while ((got = std::fread(block.data(), 1, block.size(), file)) > 0) {
    if (kind == checksum_kind::kWords)
      words.Add(block.data(), got);
    else
      for (std::size_t i = 0; i < got; ++i) AddByte(sum, static_cast<unsigned char>(block[i]));
  }
  if (kind == checksum_kind::kWords) sum = words.Value();
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  return !failed;
}

// The checksums of files, each of its kind as FileChecksum gives it (no
// value for a file that is no regular file or cannot be read). The files
// are hashed side by side: a restart's state is several files of some ten
// megabytes.
std::vector<std::optional<std::uint64_t>> FileChecksums(const std::vector<std::string>& paths,
                                                        const std::vector<checksum_kind>& kinds) {
  std::vector<std::optional<std::uint64_t>> sums(paths.size());
  // A file's work in simple updates: its share of the bytes, at least a block.
  std::uintmax_t bytes = 0;
  for (const std::string& path : paths) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (!error) bytes += size;
  }
  const long per_file = static_cast<long>(
      std::max<std::uintmax_t>(kHashBlockBytes, bytes / std::max<std::size_t>(paths.size(), 1)));
  ForEachRow(0, static_cast<int>(paths.size()) - 1, per_file, [&](int i) {
    const auto k = static_cast<std::size_t>(i);
    if (std::uint64_t sum = 0; FileChecksum(paths[k], kinds[k], sum)) sums[k] = sum;
  });
  return sums;
}

std::string ChecksumText(std::uint64_t sum) {
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIx64, sum);
  return text;
}

// A checksum as the record writes it: 16 hexadecimal digits (in either case).
bool ParseChecksum(std::string_view text, std::uint64_t& sum) {
  if (text.size() != 16) return false;
  for (const char ch : text)
    if (!std::isxdigit(static_cast<unsigned char>(ch))) return false;
  return std::from_chars(text.data(), text.data() + text.size(), sum, 16).ec == std::errc();
}

// "its state at the end of the step of 5.1.2010, 13 h" from the date line
// of "[storage_time]", or what stands in its place.
std::string StateTimeText(const std::string& time_values) {
  std::istringstream in(time_values);
  model_date d;
  if (in >> d.year >> d.month >> d.day >> d.hour)
    return "its state at the end of the step of " + StepText(d);
  return "a file that does not say when its state was left";
}

// The keywords of the record's lines: the record's own, and those of
// earlier versions, whose checksums are FNV-1a.
constexpr std::string_view kSectionWords = "section-w64";
constexpr std::string_view kFileWords = "file-w64";
constexpr std::string_view kSectionFnv = "section";
constexpr std::string_view kFileFnv = "file";

// The record's lines, read: "section-w64 <name> <checksum>" and "file-w64
// <checksum> <name>" (or "section" and "file" of an earlier version),
// blanks and CR around the words (an editor's, another system's line ends)
// passed over; the name of a file is the rest of its line, blanks within it
// kept. Any other line but an empty one is damaged (cut, or edited):
// "<text>" (line <n>).
struct recorded_sum {
  std::string name;
  std::uint64_t sum = 0;
  checksum_kind kind = checksum_kind::kWords;
  long line = 0;
};
struct checksum_record {
  std::vector<recorded_sum> sections;
  std::vector<recorded_sum> files;
  std::string damaged;
};

checksum_record ReadChecksumRecord(const std::vector<std::pair<long, std::string>>& lines) {
  checksum_record record;
  for (const auto& [number, text] : lines) {
    const std::string_view line = Trimmed(text);
    if (line.empty()) continue;
    std::size_t end = 0;
    const std::string_view kind = FirstWord(line, end);
    const std::string_view rest = Trimmed(line.substr(end));
    std::size_t second_end = 0;
    const std::string_view second = FirstWord(rest, second_end);
    const std::string_view tail = Trimmed(rest.substr(second_end));
    const bool section = kind == kSectionWords || kind == kSectionFnv;
    const bool file = kind == kFileWords || kind == kFileFnv;
    const checksum_kind hash =
        kind == kSectionWords || kind == kFileWords ? checksum_kind::kWords : checksum_kind::kFnv;
    std::uint64_t sum = 0;
    if (section && !tail.empty() && FirstWord(tail).size() == tail.size() &&
        ParseChecksum(tail, sum)) {
      record.sections.push_back({std::string(second), sum, hash, number});
    } else if (file && !tail.empty() && ParseChecksum(second, sum)) {
      record.files.push_back({std::string(tail), sum, hash, number});
    } else {
      record.damaged += (record.damaged.empty() ? "\"" : ", \"") +
                        ReadableText(line.substr(0, 80)) + (line.size() > 80 ? "...\"" : "\"") +
                        " (line " + std::to_string(number) + ")";
    }
  }
  return record;
}

}  // namespace

std::uint64_t ContentChecksum(std::string_view bytes) {
  std::uint64_t sum = kFnvOffset;
  for (const char ch : bytes) AddByte(sum, static_cast<unsigned char>(ch));
  return sum;
}

void word_checksum::Add(const char* bytes, std::size_t n) {
  length_ += n;
  if (carried_ > 0) {
    for (; carried_ < 8 && n > 0; --n, ++bytes, ++carried_)
      carry_ |= static_cast<std::uint64_t>(static_cast<unsigned char>(*bytes)) << (8 * carried_);
    if (carried_ < 8) return;
    hash_ = MixWord(hash_, carry_);
    carry_ = 0;
    carried_ = 0;
  }
  std::uint64_t sum = hash_;
  for (; n >= 8; n -= 8, bytes += 8) sum = MixWord(sum, LoadWord(bytes));
  hash_ = sum;
  for (; n > 0; --n, ++bytes, ++carried_)
    carry_ |= static_cast<std::uint64_t>(static_cast<unsigned char>(*bytes)) << (8 * carried_);
}

std::uint64_t word_checksum::Value() const { return MixWord(MixWord(hash_, carry_), length_); }

void WriteStorageChecksums(std::FILE* file, const std::string& path,
                           const std::vector<state_file>& written) {
  if (!file || std::fflush(file) != 0) return;
  storage_text_scan scan;
  if (!scan.Read(path)) return;
  std::fprintf(file, "[%s]\n", kChecksumSection);
  for (const section_sums& s : scan.sections)
    if (s.name != kTimeSection && s.name != kChecksumSection)
      std::fprintf(file, "%s %s %s\n", kSectionWords.data(), s.name.c_str(),
                   ChecksumText(s.lines.Value()).c_str());
  // By name: a run that wrote a state at a day end before its run end
  // lists it where the unbroken run does.
  std::vector<state_file> files = written;
  std::sort(files.begin(), files.end(),
            [](const state_file& a, const state_file& b) { return a.name < b.name; });
  std::vector<std::string> paths;
  for (const state_file& f : files) paths.push_back(f.path);
  const std::vector<std::optional<std::uint64_t>> sums =
      FileChecksums(paths, std::vector<checksum_kind>(paths.size(), checksum_kind::kWords));
  for (std::size_t i = 0; i < files.size(); ++i)
    if (sums[i])
      std::fprintf(file, "%s %s %s\n", kFileWords.data(), ChecksumText(*sums[i]).c_str(),
                   files[i].name.c_str());
  std::fprintf(file, "\n");
}

void CheckStorageChecksums(diagnostics_log* diag, const std::string& path,
                           const std::vector<state_file>& read,
                           const std::vector<std::string>& states) {
  if (!diag) return;
  storage_text_scan scan;
  if (!scan.Read(path)) return;
  if (std::none_of(scan.sections.begin(), scan.sections.end(),
                   [](const section_sums& s) { return s.name == kChecksumSection; }))
    return;
  const checksum_record record = ReadChecksumRecord(scan.record);
  // A record of an earlier version: its sections' checksums are byte-wise,
  // read once more.
  if (std::any_of(record.sections.begin(), record.sections.end(),
                  [](const recorded_sum& e) { return e.kind == checksum_kind::kFnv; })) {
    storage_text_scan fnv(true);
    if (!fnv.Read(path)) return;
    scan = std::move(fnv);
  }
  const std::string when = StateTimeText(scan.time_values);
  const std::string record_name = "the section [" + std::string(kChecksumSection) +
                                  "] of the storage content file " + path;
  if (!record.damaged.empty())
    *diag << "WARNING: " << record_name << " holds lines that are no checksum of a section or "
          << "a file: " << record.damaged
          << ". They are not read: the record was cut or edited" << kEndEntry;

  // A file of the record that this run neither reads nor keeps as its state
  // (a record of another control file's run, or edited): "<name>" (line <n>).
  const auto own = [&](const std::string& name) {
    return std::find(states.begin(), states.end(), name) != states.end() ||
           std::any_of(read.begin(), read.end(), [&](const state_file& f) { return f.name == name; });
  };
  std::string foreign;
  for (const recorded_sum& e : record.files)
    if (!own(e.name))
      foreign += (foreign.empty() ? "\"" : ", \"") + e.name + "\" (line " +
                 std::to_string(e.line) + ")";
  if (!foreign.empty())
    *diag << "WARNING: " << record_name << " records state files that are none of this run's: "
          << foreign
          << ". The run neither reads nor writes them as its state: the storage content file "
             "was written by a run of another control file, or its record was edited"
          << kEndEntry;

  for (const section_sums& s : scan.sections) {
    if (s.name == kTimeSection || s.name == kChecksumSection) continue;
    const auto entry = std::find_if(record.sections.begin(), record.sections.end(),
                                    [&](const recorded_sum& e) { return e.name == s.name; });
    if (entry == record.sections.end())
      *diag << "WARNING: the section [" << s.name << "] of the storage content file " << path
            << " was not written by the run that wrote the file (" << when
            << "): it was pasted in from another file, and the run starts from it as it stands"
            << kEndEntry;
    else if (entry->kind == checksum_kind::kWords ? entry->sum != s.lines.Value()
                                                  : !s.MatchesFnv(entry->sum))
      *diag << "WARNING: the section [" << s.name << "] of the storage content file " << path
            << " differs from the one the run that wrote the file left in it (" << when
            << "): it was taken from another file or another day, or edited, and the run "
               "starts from it as it stands"
            << kEndEntry;
  }

  // The state files this run read, each against its line of the record.
  std::string unrecorded;
  std::vector<const state_file*> checked;
  std::vector<std::uint64_t> recorded;
  std::vector<std::string> paths;
  std::vector<checksum_kind> kinds;
  for (const state_file& f : read) {
    if (std::find(states.begin(), states.end(), f.name) == states.end() ||
        std::any_of(checked.begin(), checked.end(),
                    [&](const state_file* c) { return c->name == f.name; }))
      continue;
    const auto entry = std::find_if(record.files.begin(), record.files.end(),
                                    [&](const recorded_sum& e) { return e.name == f.name; });
    if (entry == record.files.end()) {
      if (unrecorded.find("\"" + f.name + "\"") == std::string::npos)
        unrecorded += (unrecorded.empty() ? "\"" : ", \"") + f.name + "\"";
      continue;
    }
    checked.push_back(&f);
    recorded.push_back(entry->sum);
    paths.push_back(f.path);
    kinds.push_back(entry->kind);
  }
  const std::vector<std::optional<std::uint64_t>> sums = FileChecksums(paths, kinds);
  for (std::size_t i = 0; i < checked.size(); ++i)
    if (sums[i] && *sums[i] != recorded[i])
      *diag << "WARNING: the state file " << checked[i]->path << " that this run read differs "
            << "from the " << checked[i]->name << " that the run which wrote the storage "
            << "content file " << path << " left with it (" << when
            << "): it holds the state of another time or run, and the run starts from it as "
               "it stands"
            << kEndEntry;
  // A record without the line of a state the run read cannot vouch for it:
  // the record was cut before its file lines, or the writing run did not
  // leave that file (a stack of another run would pass unseen).
  if (!unrecorded.empty())
    *diag << "WARNING: " << record_name << " holds no checksum of the state files " << unrecorded
          << " that this run read (" << when
          << "): the record was cut, or the run that wrote it did not leave them, so whether "
             "they belong to its state cannot be told; the run starts from them as they stand"
          << kEndEntry;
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

// range_of(i, read, r, c, level) gives the range of the i-th value, of the
// cell (r, c), by value or, for ranges made once for the whole block, by
// reference: a range's basis text is not copied for each cell.
template <typename RangeOf>
std::vector<double> ReadBlockValues(storage_section_reader& in, std::string_view label,
                                    const storage_cells& cells, int levels,
                                    const RangeOf& range_of,
                                    std::string_view levels_basis = "of this run") {
  const std::string head = in.Label();
  if (head != label)
    in.Refuse("the per-cell block \"" + std::string(label) + "\"", head,
              "stands where the block should begin");
  const long count = cells.Count();
  const int stored_levels = in.Int(std::string(label) + ": its level count", 0);
  if (stored_levels != levels)
    in.Refuse(std::string(label) + ": the level count", std::to_string(stored_levels),
              "differs from the " + std::to_string(levels) + " levels " +
                  std::string(levels_basis));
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
  ForBlockCells(cells, [&](int r, int c) {
    for (int l = 0; l < levels; ++l) {
      in.SetBlockCell(r, c, levels > 1 ? l : -1);
      values.push_back(
          in.BlockNumber(label, range_of(values.size(), values, r, c, l), cells.nodata));
    }
  });
  in.SetBlockCell(0, 0, -1);
  return values;
}

}  // namespace

std::vector<double> ReadCellBlock(storage_section_reader& in, std::string_view label,
                                  const storage_cells& cells, int levels,
                                  const value_range& range) {
  return ReadBlockValues(
      in, label, cells, levels,
      [&](std::size_t, const std::vector<double>&, int, int, int) -> const value_range& {
        return range;
      });
}

std::vector<double> ReadCellBlock(
    storage_section_reader& in, std::string_view label, const storage_cells& cells, int levels,
    const std::function<const value_range&(int, int, int)>& range_at,
    std::string_view levels_basis) {
  return ReadBlockValues(
      in, label, cells, levels,
      [&](std::size_t, const std::vector<double>&, int r, int c, int l) -> const value_range& {
        return range_at(r, c, l);
      },
      levels_basis);
}

std::vector<double> ReadCellBlock(
    storage_section_reader& in, std::string_view label, const storage_cells& cells, int levels,
    const std::function<value_range(std::size_t, const std::vector<double>&)>& range_of) {
  return ReadBlockValues(in, label, cells, levels,
                         [&](std::size_t i, const std::vector<double>& read, int, int, int) {
                           return range_of(i, read);
                         });
}

void PutCellBlock(const std::vector<double>& values, const storage_cells& cells, int levels,
                  const std::function<void(int, int, int, double)>& put) {
  std::size_t i = 0;
  ForBlockCells(cells, [&](int r, int c) {
    for (int l = 0; l < levels; ++l) put(r, c, l, values[i++]);
  });
}

}  // namespace tavro
