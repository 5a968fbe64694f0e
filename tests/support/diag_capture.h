// A diagnostics log for the tests: writes its XML file into a
// scratch directory and gives the entries back with their levels.
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/diaglog.h"
#include "support/test_support.h"

namespace tavro::test {

struct diag_entry {
  int level;
  std::string text;  // as stored in the XML file (escaped)
};

class diag_capture {
 public:
  diag_capture() : log_(std::make_unique<diagnostics_log>(dir_ / "diag.xml", kDebug, console_)) {}

  diagnostics_log& log() { return *log_; }
  const scratch_dir& dir() const { return dir_; }

  // Every entry written so far (the file is flushed at each entry end).
  std::vector<diag_entry> Entries() const {
    std::vector<diag_entry> entries;
    std::istringstream in(ReadFile(dir_ / "diag.xml"));
    const std::string head = "\t<line level=\"";
    const std::string mid = "\" description= \"";
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind(head, 0) != 0) continue;
      const std::size_t m = line.find(mid);
      const std::string text = line.substr(m + mid.size(), line.size() - m - mid.size() - 3);
      if (text.rfind("Tavro start at", 0) == 0 || text.rfind("Tavro finished at", 0) == 0) continue;
      entries.push_back({std::stoi(line.substr(head.size(), m - head.size())), text});
    }
    return entries;
  }

  // Entries of one level whose text contains the (unescaped) fragment.
  std::vector<diag_entry> Find(int level, const std::string& fragment) const {
    std::vector<diag_entry> found;
    const std::string escaped = EscapeXmlText(fragment);
    for (const auto& e : Entries())
      if (e.level == level && e.text.find(escaped) != std::string::npos) found.push_back(e);
    return found;
  }

  // True when some entry of the level is exactly the (unescaped) message.
  bool Has(int level, const std::string& message) const {
    const std::string escaped = EscapeXmlText(message);
    for (const auto& e : Entries())
      if (e.level == level && e.text == escaped) return true;
    return false;
  }

  // True when some entry of the level has a line that is exactly the
  // (unescaped) message: a FATAL entry gives the format's text on its first
  // line and the place in the file on the next. The file keeps a line end
  // as ';', so a line is bounded by the entry's ends or a ';'.
  bool HasLine(int level, const std::string& message) const {
    const std::string escaped = EscapeXmlText(message);
    const std::string line_end = EscapeXmlText("\n");
    for (const auto& e : Entries()) {
      if (e.level != level) continue;
      const std::string text = line_end + e.text + line_end;
      if (text.find(line_end + escaped + line_end) != std::string::npos) return true;
    }
    return false;
  }

 private:
  scratch_dir dir_;
  std::ostringstream console_;
  std::unique_ptr<diagnostics_log> log_;
};

// Runs body, which must throw an int; returns the code (-1 when nothing was
// thrown).
template <typename Body>
int ThrownCode(Body&& body) {
  try {
    body();
  } catch (int code) {
    return code;
  }
  return -1;
}

}  // namespace tavro::test
