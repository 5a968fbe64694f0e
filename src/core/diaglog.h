// diagnostics_log: the one message channel of the process.
//
// Every message goes to the console and, filtered by its level, to an XML
// diagnostics file in the PI diagnostics format (root "Diag", version 1.2).
// A message is a chain of items written with operator<< and ended by the
// marker text "[end-entry]"; its level comes from a prefix at the start of a
// text item ("FATAL: ", "ERROR: ", "WARNING: ", "INFO: ", "DEBUG: ", "SKIP: ").
// Not thread-safe: it is only written from the driver thread, never from
// inside an OpenMP parallel region.
//
// A file that stops taking writes (a full disk) is not passed over in
// silence: the first failed write or flush is reported on the console at
// once, the messages go on to the console only, and Close reports the file
// as incomplete, so that the program can end with kErrWriteFailed.
#pragma once

#include <fstream>
#include <iomanip>
#include <iosfwd>
#include <string>
#include <string_view>

namespace tavro {

// Levels of an entry; an entry is written to the file when level <= threshold.
enum diag_level : int {
  kFatal = 0,
  kError = 1,
  kWarning = 2,
  kInfo = 3,
  kDebug = 4,
  kSkip = 5,  // interactive prompts: console only
};

inline constexpr const char* kEndEntry = "[end-entry]";
inline constexpr const char* kDefaultDiagFile = "Tavro_Diag.xml";

// Threshold from a "-diaglevel:" word: FATAL 0, ERROR 1, WARNING 2, INFO 3,
// anything else 4. Letters a..z are compared in upper case.
int ParseDiagLevel(std::string_view word);

// The XML form of one text item: entity escaping, line breaks as ';', runs of
// three or more dashes shortened to "--", and anything that would make the
// document ill-formed (control characters, bytes that are not UTF-8) replaced
// by U+FFFD. The end marker is left in place.
std::string EscapeXmlText(std::string_view text);

class diagnostics_log {
 public:
  using setw_type = decltype(std::setw(0));

  // Opens the XML file (empty name: "Tavro_Diag.xml"), falling back to the
  // default name in the working directory; throws 320 when neither opens.
  diagnostics_log(const std::string& file_name, int threshold);
  diagnostics_log(const std::string& file_name, int threshold, std::ostream& console);
  // Closes the file (Close).
  ~diagnostics_log();

  diagnostics_log(const diagnostics_log&) = delete;
  diagnostics_log& operator=(const diagnostics_log&) = delete;

  diagnostics_log& operator<<(const char* text);
  diagnostics_log& operator<<(const std::string& text);
  diagnostics_log& operator<<(int value);
  diagnostics_log& operator<<(long value);
  diagnostics_log& operator<<(long long value);
  diagnostics_log& operator<<(unsigned int value);
  diagnostics_log& operator<<(unsigned long value);
  diagnostics_log& operator<<(double value);
  diagnostics_log& operator<<(float value);
  diagnostics_log& operator<<(char value);
  diagnostics_log& operator<<(const void* pointer);
  diagnostics_log& operator<<(setw_type width);

  const std::string& FileName() const { return file_name_; }
  int Threshold() const { return threshold_; }

  // Every write to the file so far has succeeded.
  bool Intact() const { return !write_failed_; }
  // Writes the open entry's end, the finish line and the closing tag, and
  // closes the file; a failed close is reported on the console. Returns true
  // when the whole file was written and closed. Later items go to the
  // console only; a second call only returns the result again.
  bool Close();

 private:
  void Open(const std::string& file_name);
  void WriteText(std::string_view text, bool strip_console_prefix);
  template <typename T>
  diagnostics_log& WriteNumber(const T& value);
  // Settles the entry level, opens/closes the line element and stores the
  // escaped text (empty for number items).
  void BuildXmlText(const std::string_view* text);
  bool FileGood() const { return file_.is_open() && file_.good(); }
  // After a flush: the first failure found is reported on the console.
  void CheckFile();

  int process_number_ = 0;
  std::ofstream file_;
  std::ostream& console_;
  bool entry_start_ = true;
  bool hidden_ = false;
  int entry_level_ = 0;
  std::string escaped_text_;
  std::string file_name_;
  int threshold_ = kDebug;
  int pending_file_width_ = 0;
  bool write_failed_ = false;
  bool closed_ = false;
};

}  // namespace tavro
