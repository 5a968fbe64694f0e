// diagnostics_log: console copy and XML diagnostics file (see diaglog.h).
#include "core/diaglog.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <iostream>
#include <sstream>

namespace tavro {

namespace {

// The diagnostics file could not be created.
constexpr int kDiagFileNotCreated = 320;

// Pairs a prefix text with the level it selects. The text includes the colon and the space, so
// removing text.size() characters leaves just the message.
struct level_prefix {
  std::string_view text;
  int level;
};

// Order matters only for lookup speed; a prefix is recognised at position 0.
constexpr level_prefix kPrefixes[] = {
    {"SKIP: ", kSkip},       {"DEBUG: ", kDebug}, {"INFO: ", kInfo},
    {"WARNING: ", kWarning}, {"ERROR: ", kError}, {"FATAL: ", kFatal},
};

// Compares case-sensitively, so "Error: " is not a prefix. A text shorter than a prefix makes
// substr return the whole text, which then compares unequal. The result points into the constant
// table and stays valid for the whole run.
const level_prefix* FindPrefix(std::string_view text) {
  for (const auto& p : kPrefixes)
    if (text.substr(0, p.text.size()) == p.text) return &p;
  return nullptr;
}

// Must stay the same text as kEndEntry in the header. If the two differed, entries would not be
// recognised as ended.
constexpr std::string_view kMarker = "[end-entry]";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Local time without a zone offset. The format yields 19 characters for a four-digit year, so the
// buffer has room to spare.
std::string TimeStamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &local);
  return buffer;
}

// Length of the valid UTF-8 sequence starting at s[i] that encodes a
// character XML 1.0 allows, or 0.
size_t ValidUtf8Length(std::string_view s, size_t i) {
  // The cast matters where char is signed: without it, bytes from 0x80 up would be negative and
  // fail the range tests below.
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  size_t len;
  unsigned int cp;
  if (b0 < 0x80) return 1;
  // 0xC0 and 0xC1 could only begin overlong forms, so they are refused here. That is why the
  // overlong test further down has no case for length 2.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is refused before its missing bytes are read.
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits. For E2 82 AC, cp goes from 0x2 to 0x82 and then to
    // 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  const bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
  const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
  // A lead byte 0xF4 can still go past the Unicode range: F4 90 80 80 decodes to 0x110000.
  const bool nonchar = cp == 0xFFFE || cp == 0xFFFF || cp > 0x10FFFF;
  return (overlong || surrogate || nonchar) ? 0 : len;
}

}  // namespace

// "SKIP" is not among the words, so it gives kDebug like any unknown word. A threshold from here
// is therefore at most 4, and entries at level 5 stay out of the file.
int ParseDiagLevel(std::string_view word) {
  std::string upper(word);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (upper == "FATAL") return kFatal;
  if (upper == "ERROR") return kError;
  if (upper == "WARNING") return kWarning;
  if (upper == "INFO") return kInfo;
  return kDebug;
}

std::string EscapeXmlText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  // Counts within one call only. A run of dashes split over two items is counted afresh in the
  // second.
  size_t dash_run = 0;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '-') {
      // Runs of three or more dashes are shortened to two.
      if (++dash_run <= 2) out += '-';
      ++i;
      continue;
    }
    dash_run = 0;
    const unsigned char u = static_cast<unsigned char>(c);
    switch (c) {
      case '&': out += "&amp;"; break;
      case '\n': out += ';'; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\'': out += "&apos;"; break;
      case '"': out += "&quot;"; break;
      default:
        // Tab and carriage return are the two control characters that pass through unchanged; the
        // line feed already has its own case above.
        if (u < 0x20 && c != '\t' && c != '\r') {
          out += kReplacement;  // not allowed anywhere in an XML 1.0 document
        } else if (u >= 0x80) {
          const size_t len = ValidUtf8Length(text, i);
          if (len == 0) {
            // Only the one bad byte is replaced, and decoding resumes at the next one: 41 FF 42
            // becomes A, U+FFFD, B.
            out += kReplacement;
          } else {
            out.append(text.substr(i, len));
            // The index has already moved past the whole sequence, so continue must skip the
            // increment at the end of the loop.
            i += len;
            continue;
          }
        } else {
          out += c;
        }
    }
    ++i;
  }
  return out;
}

diagnostics_log::diagnostics_log(const std::string& file_name, int threshold)
    : diagnostics_log(file_name, threshold, std::cout) {}

// The console is kept as a reference and is still used by Close from the destructor, so the stream
// must outlive this object.
diagnostics_log::diagnostics_log(const std::string& file_name, int threshold,
                                 std::ostream& console)
    : console_(console), threshold_(threshold) {
  Open(file_name.empty() ? std::string(kDefaultDiagFile) : file_name);
}

void diagnostics_log::Open(const std::string& file_name) {
  file_name_ = file_name;
  file_.open(file_name_, std::ios::out | std::ios::trunc | std::ios::binary);
  if (!file_.is_open()) {
    // The failed open leaves the stream in a failed state, which is reset before the second
    // attempt.
    file_.clear();
    console_ << "(mpi-rank " << std::setw(2) << process_number_ << ") "
             << "\n ----- Warning -----\n error opening diagnostics output file " << file_name_
             << '\n';
    console_ << "(mpi-rank " << std::setw(2) << process_number_ << ") "
             << "\nusing default name " << kDefaultDiagFile
             << " in actual working directory\n -------------------\n\n"
             << '\n';
    file_name_ = kDefaultDiagFile;
    file_.open(file_name_, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!file_.is_open()) {
      console_ << "(mpi-rank " << std::setw(2) << process_number_ << ") "
               << "Error opening diagnostics output file " << file_name_ << '\n';
      console_.flush();
      // Thrown as a plain int, so a handler for int codes such as CatchErrorCode receives 320
      // itself.
      throw kDiagFileNotCreated;
    }
  }
  // The root element stays open until Close writes its end tag. The start line is written whatever
  // the threshold is.
  file_ << "<?xml version='1.0' encoding='UTF-8'?>\n"
        << "<Diag version=\"1.2\" xmlns=\"http://www.wldelft.nl/fews/PI\" \n"
        << "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" \n"
        << "xsi:schemaLocation=\"http://www.wldelft.nl/fews/PI "
           "http://fews.wldelft.nl/schemas/version1.0/pi-schemas/pi_diag.xsd\">\n"
        << "\t<line level=\"3\" description= \"Tavro start at " << TimeStamp() << "\"/>\n";
  file_.flush();
  CheckFile();
}

void diagnostics_log::CheckFile() {
  // write_failed_ makes the report appear once. The stream's error state is not cleared
  // afterwards, so FileGood stays false and later items skip the file.
  if (write_failed_ || !file_.is_open() || file_.good()) return;
  const int error = errno;  // of the failed write(2), the last call made
  write_failed_ = true;
  console_ << "\nFATAL: write error in diagnostics file " << file_name_ << " ("
           << std::strerror(error) << "): the file is incomplete, the messages go on to the "
           << "console only\n";
  console_.flush();
}

bool diagnostics_log::Close() {
  // Makes a repeated call harmless: the destructor calls Close again after an explicit one, and
  // the end lines are not written twice.
  if (closed_) return !write_failed_;
  closed_ = true;
  CheckFile();
  if (!FileGood()) {
    if (file_.is_open()) file_.close();
    return !write_failed_;
  }
  // entry_start_ false and hidden_ false mean that a line element was begun and its attribute
  // quote is still open.
  if (!entry_start_ && !hidden_) file_ << "\"/>\n";
  file_ << "\t<line level=\"3\" description= \"Tavro finished at " << TimeStamp() << "\"/>\n"
        << "</Diag>\n";
  file_.flush();
  CheckFile();
  // Cleared so that a nonzero value after the close comes from the close and not from an earlier
  // call.
  errno = 0;
  file_.close();
  if (file_.fail() && !write_failed_) {
    const int error = errno;
    write_failed_ = true;
    console_ << "\nFATAL: cannot close diagnostics file " << file_name_ << " ("
             << (error ? std::strerror(error) : "close failed") << "): the file is incomplete\n";
    console_.flush();
  }
  return !write_failed_;
}

diagnostics_log::~diagnostics_log() { Close(); }

// Runs before an item is written to the file, because it decides hidden_ and opens the element
// that the item goes into. A null pointer stands for a number, character or width item, which has
// neither prefix nor marker.
void diagnostics_log::BuildXmlText(const std::string_view* text) {
  std::string_view body = text ? *text : std::string_view{};
  const level_prefix* prefix = text ? FindPrefix(body) : nullptr;
  if (prefix) {
    entry_level_ = prefix->level;
    body.remove_prefix(prefix->text.size());
    // A prefix in the middle of an entry starts a new one, so the element still open is ended
    // first.
    if (!entry_start_ && !hidden_ && FileGood()) {
      file_ << "\"/>\n";
      file_.flush();
      CheckFile();
    }
    entry_start_ = true;
  } else if (entry_start_) {
    // An entry that begins without a prefix counts as kDebug. Later items without a prefix keep
    // the level already set.
    entry_level_ = kDebug;
  }
  // With threshold 2, an "INFO: " entry (3) is hidden and an "ERROR: " entry (1) is written.
  hidden_ = entry_level_ > threshold_;
  if (entry_start_) {
    if (FileGood() && !hidden_) file_ << "\t<line level=\"" << entry_level_ << "\" description= \"";
    entry_start_ = false;
  }
  escaped_text_.clear();
  if (!text) return;
  // The marker closes the line element; anything after it in the same item
  // would end up outside the attribute, so it is dropped.
  const size_t marker = body.find(kMarker);
  if (marker != std::string_view::npos) {
    escaped_text_ = EscapeXmlText(body.substr(0, marker));
    escaped_text_ += "\"/>";
  } else {
    escaped_text_ = EscapeXmlText(body);
  }
}

// The console receives the raw text up to the marker, the file the escaped form. With
// strip_console_prefix the level prefix is left off the console copy.
void diagnostics_log::WriteText(std::string_view text, bool strip_console_prefix) {
  const size_t marker = text.find(kMarker);
  const bool ends_entry = marker != std::string_view::npos;
  std::string_view console_copy = ends_entry ? text.substr(0, marker) : text;
  if (strip_console_prefix) {
    if (const level_prefix* p = FindPrefix(console_copy)) console_copy.remove_prefix(p->text.size());
  }
  if (!console_copy.empty()) console_ << console_copy;
  BuildXmlText(&text);
  if (FileGood() && !hidden_) {
    // The width is held back until here so that it applies to the item itself and not to the
    // element's opening text.
    if (pending_file_width_ > 0) file_ << std::setw(pending_file_width_);
    file_ << escaped_text_;
    pending_file_width_ = 0;
  }
  if (ends_entry) {
    console_ << '\n';
    console_.flush();
    if (!hidden_ && FileGood()) {
      file_ << '\n';
      file_.flush();
    }
    CheckFile();  // also a write of this entry that failed before the flush
    // The next item, of whatever type, now opens a new entry and settles its level afresh.
    entry_start_ = true;
    hidden_ = false;
  }
}

diagnostics_log& diagnostics_log::operator<<(const char* text) {
  // A null pointer is treated as an empty text, which can still open an entry.
  WriteText(text ? std::string_view(text) : std::string_view{}, true);
  return *this;
}

diagnostics_log& diagnostics_log::operator<<(const std::string& text) {
  // Unlike a character literal, a std::string keeps its level prefix on the console.
  WriteText(text, false);
  return *this;
}

// Numbers go to the file unescaped, since their printed form has no character that needs it. They
// still pass through BuildXmlText, because a number may be the first item of an entry.
template <typename T>
diagnostics_log& diagnostics_log::WriteNumber(const T& value) {
  console_ << value;
  BuildXmlText(nullptr);
  if (FileGood() && !hidden_) {
    if (pending_file_width_ > 0) file_ << std::setw(pending_file_width_);
    file_ << value;
    pending_file_width_ = 0;
  }
  return *this;
}

diagnostics_log& diagnostics_log::operator<<(int value) { return WriteNumber(value); }
diagnostics_log& diagnostics_log::operator<<(long value) { return WriteNumber(value); }
diagnostics_log& diagnostics_log::operator<<(long long value) { return WriteNumber(value); }
diagnostics_log& diagnostics_log::operator<<(unsigned int value) { return WriteNumber(value); }
diagnostics_log& diagnostics_log::operator<<(unsigned long value) { return WriteNumber(value); }
diagnostics_log& diagnostics_log::operator<<(double value) { return WriteNumber(value); }
diagnostics_log& diagnostics_log::operator<<(float value) {
  return WriteNumber(static_cast<double>(value));
}
diagnostics_log& diagnostics_log::operator<<(const void* pointer) { return WriteNumber(pointer); }

diagnostics_log& diagnostics_log::operator<<(char value) {
  // A single character is a text item for escaping purposes, but it never
  // carries a level prefix or the end marker.
  console_ << value;
  BuildXmlText(nullptr);
  if (FileGood() && !hidden_) {
    if (pending_file_width_ > 0) file_ << std::setw(pending_file_width_);
    // Each character is judged alone, so a byte from 0x80 up is not a complete UTF-8 sequence and
    // becomes U+FFFD.
    file_ << EscapeXmlText(std::string_view(&value, 1));
    pending_file_width_ = 0;
  }
  return *this;
}

diagnostics_log& diagnostics_log::operator<<(setw_type width) {
  // The console stream keeps the width itself until its next output. For the file it is stored in
  // pending_file_width_.
  console_ << width;
  BuildXmlText(nullptr);
  if (FileGood() && !hidden_) {
    // Read the width back through a scratch stream: the manipulator type is
    // opaque.
    std::ostringstream probe;
    probe << width;
    pending_file_width_ = static_cast<int>(probe.width());
  }
  return *this;
}

}  // namespace tavro
