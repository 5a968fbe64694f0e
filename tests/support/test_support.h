// Helpers shared by the test programs: scratch directories, running the
// built tavro binary and reading files.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tavro::test {

// A fresh directory under the system temp dir, removed on destruction.
class scratch_dir {
 public:
  scratch_dir();
  ~scratch_dir();
  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

struct process_result {
  int exit_code = -1;
  std::string output;  // standard output and standard error
};

// Runs the built tavro binary with the given arguments in directory dir.
process_result RunTavro(const std::vector<std::string>& args, const std::filesystem::path& dir);

// Runs a shell command, returning its exit code and output.
process_result RunShell(const std::string& command);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);

// Path of a file in tests/data.
std::string DataPath(const std::string& relative);

bool HaveProgram(const std::string& name);

// One mutation of a text (a control file or a table) for the tables of
// bad-input cases: the first occurrence of from becomes to, and fatal is a
// fragment of the FATAL entry the mutated input must end with.
struct text_mutation {
  const char* name;
  std::string from;
  std::string to;
  std::string fatal;
};
// text with the mutation made; empty when text holds no from (a broken case).
std::string Mutated(std::string text, const text_mutation& m);

// An ASCII grid of 3 rows x 4 columns of 10 m cells at the origin, nodata
// -9999, with the 12 values row by row.
std::string TinyGrid(const std::vector<double>& values);

}  // namespace tavro::test
