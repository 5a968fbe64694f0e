// tracer_ini_class (see tracer.h): the tracer table and the reading of one
// tracer line.
#include "settings/tracer.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/ctlread.h"
#include "core/diaglog.h"
#include "core/errcodes.h"

namespace tavro {

namespace {

// A tracer line keeps at most this many characters.
constexpr std::size_t kTracerLineChars = 1199;
constexpr std::size_t kTextChars = 299;

// Every key of a tracer line. A word after the max_conc value that begins
// with one of them is the next key, not a unit.
constexpr const char* kTracerKeys[] = {"radioactive", "non_radioactive", "evaporating",
                                       "non_evaporating", "half_time", "min_conc",
                                       "max_conc", "soilini", "gwini", "statcode",
                                       "gridcode", "path", "statext", "gridext"};

bool IsTracerKey(const char* word) {
  for (const char* key : kTracerKeys)
    if (std::strncmp(word, key, std::strlen(key)) == 0) return true;
  return false;
}

tracer_line_result Fail(std::string message) { return {kTracerEntryError, std::move(message), ""}; }

std::string Numbered(const char* head, int index, const char* tail = "") {
  return std::string(head) + std::to_string(index) + tail;
}

// The next whitespace-delimited word from *text on; *text moves behind it.
std::string NextWord(const char*& text) {
  while (*text && std::isspace(static_cast<unsigned char>(*text))) ++text;
  const char* start = text;
  while (*text && !std::isspace(static_cast<unsigned char>(*text))) ++text;
  return std::string(start, text);
}

// The value word of key at *text, which must be wholly a finite number (a
// value read by its leading characters would take "0.5x" for 0.5 and "nan"
// would fill every concentration grid). On failure result gets failure and,
// to point at the text, "the KEY \"word\" why".
// A unit among units written right behind the number ("1d", "5mg/l", as
// the old "%lf%s" read took them) comes back in attached_unit.
bool ReadNumberWord(const char*& text, const char* key, double& value, tracer_line_result& result,
                    tracer_line_result failure, std::initializer_list<std::string_view> units = {},
                    std::string* attached_unit = nullptr) {
  const std::string word = NextWord(text);
  std::string number = word;
  const std::string_view unit = CutAttachedUnit(number, units);
  if (attached_unit) *attached_unit = std::string(unit);
  const number_fault fault = ParseWholeNumber(number, value);
  if (fault == number_fault::kNone) return true;
  result = std::move(failure);
  if (!word.empty())
    result.point = std::string("the ") + key + " \"" + word + "\" " +
                   NumberFaultText(fault, false, 0, 0);
  return false;
}

// The text behind the first '=' after key, or null when key or '=' is absent.
// absent_key tells which of the two is missing.
const char* ValueAfterEquals(const std::string& line, const char* key, bool& absent_key) {
  const std::size_t at = line.find(key);
  absent_key = at == std::string::npos;
  if (absent_key) return nullptr;
  const char* equals = std::strchr(line.c_str() + at, '=');
  return equals ? equals + 1 : nullptr;
}

// min_conc, soilini, gwini: "KEY = value".
tracer_line_result ReadKeyValue(const std::string& line, const char* key, int index,
                                double& value, const char* unreadable_tail) {
  bool absent = false;
  const char* text = ValueAfterEquals(line, key, absent);
  if (absent)
    return Fail(Numbered("error reading parameters for tracer ", index) +
                ":\nneed a key word \"" + key + " = xxxx\"");
  if (!text)
    return Fail(std::string("error reading ") + key + " for tracer " + std::to_string(index) +
                ": no \"" + key + " =\" found!");
  tracer_line_result r;
  ReadNumberWord(text, key, value, r,
                 Fail(std::string("error reading ") + key + " for tracer " +
                      std::to_string(index) + unreadable_tail));
  return r;
}

// statcode, gridcode, path, statext, gridext: "KEY =" then the value.
template <typename Store>
tracer_line_result ReadKeyedItem(const std::string& line, const char* key, int index,
                                 Store&& store) {
  const std::string phrase = std::string(key) + " =";
  const std::size_t at = line.find(phrase);
  if (at == std::string::npos)
    return Fail(std::string("error reading ") + key + " for tracer " + std::to_string(index) +
                ":\nneed a key word \"" + key + " = xxxx\"");
  std::string point;
  if (!store(line.c_str() + at + phrase.size(), point)) {
    tracer_line_result r = Fail(std::string("error reading ") + key + " for tracer " +
                                std::to_string(index) + "!");
    r.point = std::move(point);
    return r;
  }
  return {};
}

// One of the two required switches: 1 for positive, 0 for "non_" + positive.
tracer_line_result ReadSwitch(const std::string& line, const char* positive, int index,
                              int tracer_count, const char* tail, int& value) {
  const std::string negative = std::string("non_") + positive;
  if (line.find(negative) != std::string::npos) {
    value = 0;
  } else if (line.find(positive) != std::string::npos) {
    value = 1;
  } else {
    return Fail(Numbered("error reading parameters for tracer ", index) +
                ":\n need a key word \"" + positive + "\" or \"" + negative +
                "\"\n(may be, the number of tracers (" + std::to_string(tracer_count) +
                ") is wrong?" + tail);
  }
  return {};
}

tracer_line_result ReadHalfTime(const std::string& line, int index, double& half_time) {
  const std::size_t at = line.find("half_time");
  if (at == std::string::npos)
    return Fail(Numbered("error in tracer_info_table tracer ", index) +
                ": need a \"half_time = xxxx d\" sequence!");
  const char* equals = std::strchr(line.c_str() + at, '=');
  if (!equals)
    return Fail(Numbered("error reading half_time for tracer ", index) +
                ": no \"half_time =\" found!");
  const char* text = equals + 1;
  tracer_line_result r;
  std::string unit;
  if (!ReadNumberWord(text, "half_time", half_time, r,
                      Fail(Numbered("error reading half_time for tracer ", index)), {"d"}, &unit))
    return r;
  if (unit.empty()) unit = NextWord(text);
  if (unit.empty()) return Fail(Numbered("error reading half_time for tracer ", index));
  if (unit != "d")
    return Fail(Numbered("error reading half_time for tracer ", index) +
                ": no \"d\" for measure found!");
  if (half_time < 0)
    return Fail(Numbered("error in half_time for tracer ", index) + ": must be greater than 0!");
  return {};
}

tracer_line_result ReadMaxConc(const std::string& line, int index, double& max_conc) {
  bool absent = false;
  const char* text = ValueAfterEquals(line, "max_conc", absent);
  if (absent)
    return Fail(Numbered("error reading parameters for tracer ", index) +
                ":\nneed a key word \"max_conc = xxxx\"");
  if (!text)
    return Fail(Numbered("error reading max_conc for tracer ", index) +
                ": no \"max_conc =\" found!");
  // A value that cannot be read is no limit at all.
  tracer_line_result r;
  std::string unit;
  if (!ReadNumberWord(text, "max_conc", max_conc, r,
                      Fail(Numbered("error reading max_conc for tracer ", index)),
                      {"mg/l", "g/l", "kg/kg", "Kg/Kg"}, &unit))
    return r;
  // The unit is one word of at most 299 characters.
  if (unit.empty()) unit = NextWord(text).substr(0, kTextChars);
  // No unit, or the next key right behind the value: kg/kg.
  if (unit.empty() || IsTracerKey(unit.c_str())) return {};
  for (const char* allowed : {"mg/l", "g/l", "kg/kg", "Kg/Kg"})
    if (unit == allowed) return {};
  return Fail(Numbered("error reading max_conc for tracer ", index) +
              ":\nwrong measure (only mg/l, g/l or kg/kg resp. no measure are allowed!)\n"
              "read here: " +
              unit);
}

bool ReadText(const char* text, std::string& destination) {
  char buffer[kTextChars + 1] = {};
  if (std::sscanf(text, "%299s", buffer) != 1) return false;
  destination = buffer;
  return true;
}

// A code is wholly a whole number within an int ("3x" is no code 3).
bool ReadInt(const char* text, const char* key, int& destination, std::string& point) {
  const std::string word = NextWord(text);
  long long value = 0;
  const number_fault fault = ParseWholeInteger(word, INT_MIN, INT_MAX, value);
  if (fault == number_fault::kNone) {
    destination = static_cast<int>(value);
    return true;
  }
  if (!word.empty())
    point = std::string("the ") + key + " \"" + word + "\" " +
            NumberFaultText(fault, true, INT_MIN, INT_MAX);
  return false;
}

}  // namespace

std::string TracerId(const std::string& line) {
  char word[4] = {};
  if (std::sscanf(line.c_str(), "%3s", word) != 1) word[0] = '\0';
  std::string id(word);
  for (char& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  id.resize(3, '_');
  return id;
}

namespace {

// A key given twice: only its first item would count (a switch: the non_
// form would decide), so the second, meant to change it, would change
// nothing.
tracer_line_result RepeatedKey(const std::string& line, int index) {
  std::string_view items = line;
  items.remove_prefix(std::min(items.size(), items.find_first_not_of(" \t")));
  items.remove_prefix(std::min(items.size(), items.find_first_of(" \t")));  // the name
  std::string key;
  for (const char* k : kTracerKeys)
    if (key.empty() && CountItems(items, k) > 1) key = k;
  for (const char* positive : {"radioactive", "evaporating"}) {
    const std::string negative = std::string("non_") + positive;
    int switches = 0;
    for (const char* text = items.data(); *text;) {
      const std::string word = NextWord(text);
      switches += word == positive || word == negative;
    }
    if (key.empty() && switches > 1) key = std::string(positive) + "\" or \"" + negative;
  }
  if (key.empty()) return {};
  tracer_line_result r =
      Fail(Numbered("error reading parameters for tracer ", index) + ":\nthe key \"" + key +
           "\" is given more than once");
  r.point = "the key \"" + key + "\" is given more than once: only the first would count";
  return r;
}

}  // namespace

tracer_line_result ParseTracerLine(const std::string& line, int index, int tracer_count,
                                   tracer_entry& e) {
  e = tracer_entry{};
  const std::string id = TracerId(line);
  std::memcpy(e.id, id.c_str(), 3);

  tracer_line_result r = RepeatedKey(line, index);
  if (r.code != 0) return r;
  const auto failed = [&r](tracer_line_result result) {
    r = std::move(result);
    return r.code != 0;
  };
  if (failed(ReadSwitch(line, "radioactive", index, tracer_count, "\n", e.radioactive)))
    return r;
  e.half_time = kNoHalfTime;
  if (e.radioactive && failed(ReadHalfTime(line, index, e.half_time))) return r;
  if (failed(ReadSwitch(line, "evaporating", index, tracer_count, "", e.evaporating))) return r;
  if (failed(ReadKeyValue(line, "min_conc", index, e.min_conc, ""))) return r;
  if (failed(ReadMaxConc(line, index, e.max_conc))) return r;
  if (failed(ReadKeyValue(line, "soilini", index, e.soilini, "!"))) return r;
  if (failed(ReadKeyValue(line, "gwini", index, e.gwini, "!"))) return r;
  if (failed(ReadKeyedItem(line, "statcode", index,
                           [&](const char* t, std::string& point) {
                             return ReadInt(t, "statcode", e.statcode, point);
                           })))
    return r;
  if (failed(ReadKeyedItem(line, "gridcode", index,
                           [&](const char* t, std::string& point) {
                             return ReadInt(t, "gridcode", e.gridcode, point);
                           })))
    return r;
  if (failed(ReadKeyedItem(line, "path", index,
                           [&](const char* t, std::string&) { return ReadText(t, e.path); })))
    return r;
  if (failed(ReadKeyedItem(line, "statext", index,
                           [&](const char* t, std::string&) { return ReadText(t, e.statext); })))
    return r;
  failed(ReadKeyedItem(line, "gridext", index,
                       [&](const char* t, std::string&) { return ReadText(t, e.gridext); }));
  return r;
}

tracer_line_result TracerIdClash(const std::vector<tracer_entry>& table, int index) {
  const tracer_entry& e = table[static_cast<std::size_t>(index)];
  for (int k = 1; k < index; ++k) {
    const tracer_entry& other = table[static_cast<std::size_t>(k)];
    if (std::strncmp(e.id, other.id, 3) != 0) continue;
    return {kDuplicateTracerId,
            "\n----------- ERROR in substance_transport ---------\n\nsubstance #" +
                std::to_string(index) + " and substance #" + std::to_string(k) +
                " have the same\nfirst 3 chars (lowercase) in its name (" + e.id + " <-> " +
                other.id + ")\n\n--------------------------------------------------\n", ""};
  }
  return {};
}

tracer_ini_class::tracer_ini_class(const modelobject_args& args, int& error, int& tracer_count,
                                   tracer_entry*& table)
    : modelobject(args) {
  SetModuleName("tracer_ini");
  error = 0;
  CatchErrorCode(error, [&] { ReadTable(); });
  if (control_file_) {
    std::fclose(control_file_);  // the error at hand is the one to report
    control_file_ = nullptr;
  }
  if (error != 0) {
    tracer_count_ = 0;
    table_.clear();
  }
  tracer_count = tracer_count_;
  table = tracer_count_ > 0 ? table_.data() : nullptr;
}

void tracer_ini_class::ReadTable() {
  control_file_ = std::fopen(control_path_.c_str(), "r");
  if (!control_file_) {
    if (diag_) *diag_ << "FATAL: error opening " << control_path_ << kEndEntry;
    throw kErrFileNotOpened;
  }
  FindSection("[substance_transport]", true);
  // Decimal: a leading 0 is no octal prefix ("08" is eight tracers).
  int count = 0;
  ReadValue(control_file_, "%d", &count, " number of tracers in ", line_a_);
  if (count > kMaxTracers) {
    if (diag_)
      *diag_ << "FATAL: not more than 9 tracer species are allowed at one time (they need a "
                "very lot of memory!)"
             << kEndEntry;
    throw kTooManyTracers;
  }
  // Below 0 reads no table, as 0 does; a minus typed by mistake would drop
  // every tracer line unseen.
  if (count < 0 && diag_)
    *diag_ << "WARNING: " << ControlFilePlace(value_offset_) << ": the number of tracers " << count
           << " is below 0: the run has no tracers and the lines behind it are not read (write 0 "
              "for no tracers)"
           << kEndEntry;
  if (count > 0) {
    table_.assign(static_cast<std::size_t>(count) + 1, tracer_entry{});
    std::vector<char> buffer(kTracerLineChars + 1);
    for (int i = 1; i <= count; ++i) {
      if (diag_) *diag_ << "reading parameters for tracer " << i << " ..." << kEndEntry;
      std::string line;
      const long line_start = std::ftell(control_file_);
      if (std::fgets(buffer.data(), static_cast<int>(buffer.size()), control_file_)) {
        line = buffer.data();
        // The tail of an over-long line is no tracer line of its own.
        if (line.back() != '\n')
          for (int ch = std::fgetc(control_file_); ch != EOF && ch != '\n';)
            ch = std::fgetc(control_file_);
      }
      tracer_line_result r = ParseTracerLine(line, i, count, table_[static_cast<std::size_t>(i)]);
      if (r.code == 0) r = TracerIdClash(table_, i);
      if (r.code != 0) {
        if (diag_) {
          *diag_ << "FATAL: " << r.message << kEndEntry;
          if (!r.point.empty())
            *diag_ << "FATAL: " << ControlFilePlace(line_start) << ": tracer "
                   << i << ": " << r.point << kEndEntry;
        }
        throw r.code;
      }
      if (diag_) *diag_ << "done." << kEndEntry;
    }
    tracer_count_ = count;
  }
  std::FILE* file = control_file_;
  control_file_ = nullptr;
  if (std::fclose(file) != 0) {
    if (diag_) *diag_ << "FATAL: error closing " << control_path_ << kEndEntry;
    throw kErrFileNotClosed;
  }
}

void tracer_ini_class::ReleaseModule() {
  tracer_count_ = 0;
  table_.clear();
  table_.shrink_to_fit();
  modelobject::ReleaseModule();
}

}  // namespace tavro
