/*
 * Runs commands through the shell and moves whole files between disk and strings. RunTavro and
 * HaveProgram quote their arguments and pass a command line to RunShell, which blocks until the
 * command ends. File and pipe errors throw; a failing command shows only in its exit code.
 */
#include "support/test_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tavro::test {

namespace {
// Single quotes stop all shell expansion; an inner quote closes the string, adds an escaped one
// and reopens it: it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}
}  // namespace

scratch_dir::scratch_dir() {
  static std::atomic<int> counter{0};
  // The process id separates test programs running at once, the counter the directories within one
  // process.
  path_ = std::filesystem::temp_directory_path() /
          ("tavro_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

scratch_dir::~scratch_dir() {
  // With an error_code a failed removal cannot throw out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

process_result RunShell(const std::string& command) {
  process_result result;
  // A command that reads standard input meets end of file instead of waiting.
  FILE* pipe = ::popen((command + " 2>&1 </dev/null").c_str(), "r");
  if (!pipe) throw std::runtime_error("popen failed: " + command);
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.output.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  // A shell killed by a signal has no exit status and yields -1.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

process_result RunTavro(const std::vector<std::string>& args, const std::filesystem::path& dir) {
  // After a failed cd the binary does not start, and cd's exit code is returned.
  std::string command = "cd " + Quote(dir.string()) + " && " + Quote(TAVRO_BINARY);
  for (const auto& a : args) command += " " + Quote(a);
  return RunShell(command);
}

std::string Mutated(std::string text, const text_mutation& m) {
  const std::size_t at = text.find(m.from);
  if (at == std::string::npos) return std::string();
  return text.replace(at, m.from.size(), m.to);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string DataPath(const std::string& relative) { return std::string(TAVRO_TEST_DATA) + "/" + relative; }

bool HaveProgram(const std::string& name) {
  return RunShell("command -v " + Quote(name) + " >/dev/null").exit_code == 0;
}

std::string TinyGrid(const std::vector<double>& values) {
  std::ostringstream out;
  out << "ncols 4\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 10\nNODATA_value -9999\n";
  for (int r = 0; r < 3; ++r) {
    // Row by row: r = 1, c = 2 takes values[6], so values needs at least 12 entries.
    for (int c = 0; c < 4; ++c) out << values[static_cast<std::size_t>(r * 4 + c)] << " ";
    out << "\n";
  }
  return out.str();
}

}  // namespace tavro::test
