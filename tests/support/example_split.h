// Copies of an example basin cut to a few days, and split runs: the same
// days run at once and as two runs, the second started from the state the
// first left (its storage content file and saved grids, read flag 1).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace tavro::test {

// Replaces the first match of `pattern` in the control text, which must have one.
inline void Edit(std::string& control, const std::string& pattern,
                 const std::string& replacement) {
  const std::regex re(pattern);
  ASSERT_TRUE(std::regex_search(control, re)) << pattern;
  control = std::regex_replace(control, re, replacement, std::regex_constants::format_first_only);
}

// A scratch copy of an example whose model time runs from hour 1 of the
// first day to hour 24 of the last day of `month` (0: the example's start
// month), set in its control file `ctl` (empty: <basin>.ctl).
inline std::filesystem::path ExampleCopy(const scratch_dir& dir, const std::string& basin,
                                         const std::string& name, int first_day, int last_day,
                                         int month = 0, std::string ctl = "") {
  if (ctl.empty()) ctl = basin + ".ctl";
  const std::filesystem::path target = dir.path() / name;
  std::filesystem::copy(DataPath("../../examples/" + basin), target,
                        std::filesystem::copy_options::recursive);
  std::filesystem::remove_all(target / "output");
  std::filesystem::create_directories(target / "output");
  std::string control = ReadFile(target / ctl);
  control = std::regex_replace(control, std::regex(R"(\n\d+(\s+end hour))"), "\n24$1");
  std::string month_text = std::to_string(month);
  if (month == 0) {
    std::smatch m;
    std::regex_search(control, m, std::regex(R"(\n(\d+)\s+start month)"));
    month_text = m[1].str();
  }
  control = std::regex_replace(control, std::regex(R"(\n\d+(\s+start hour))"), "\n1$1");
  control = std::regex_replace(control, std::regex(R"(\n\d+(\s+start day))"),
                               "\n" + std::to_string(first_day) + "$1");
  control = std::regex_replace(control, std::regex(R"(\n\d+(\s+start month))"),
                               "\n" + month_text + "$1");
  control = std::regex_replace(control, std::regex(R"(\n\d+(\s+end day))"),
                               "\n" + std::to_string(last_day) + "$1");
  control = std::regex_replace(control, std::regex(R"(\n\d+(\s+end month))"),
                               "\n" + month_text + "$1");
  WriteFile(target / ctl, control);
  return target;
}

// The variable grids that a run writes (writecode other than 0) read back
// with their readgrid 1: a restart continues them. One of writecode 0 keeps
// its readgrid: the first run leaves no file of it.
inline void ReadVariableGridsBack(std::string& control) {
  const std::size_t head = control.find("\n[variable_grids]\n");
  if (head == std::string::npos) return;
  std::size_t end = control.find("\n[", head + 1);
  if (end == std::string::npos) end = control.size();
  control.replace(head, end - head,
                  std::regex_replace(
                      control.substr(head, end - head),
                      std::regex(R"((\n[1-9]\d*\s+writecode[^\n]*)\n0(\s+readgrid))"), "$1\n1$2"));
}

// Three runs of an example with grids written as binary doubles (or as the
// example's ASCII grids, options.ascii_grids): days first_day..last_day at
// once ("whole", unless with_whole is false), first_day..split_day up to
// hour options.split_hour ("first"), and the rest ("second") started from
// the first run's storage content file and state grids (the soil model's
// read flag 1) and the variable grids it wrote (ReadVariableGridsBack).
// edit(control, restart) changes every control file; restart is true for
// the second run's. add_files(basin) adds files to every copy. A variant's
// control file (options.control) writes into output/ like the example's.
struct split_runs {
  std::filesystem::path whole, first, second;
};
struct split_options {
  int month = 0;  // 0: the example's start month
  bool with_whole = true;
  std::function<void(const std::filesystem::path&)> add_files;
  std::string control;       // the control file of the basin; empty: <basin>.ctl
  bool ascii_grids = false;  // the grids as "WriteAsciiGrids = 1" writes them
  int split_hour = 24;       // the first run's last hour of split_day
};
inline split_runs RunSplit(const scratch_dir& dir, const std::string& basin_name, int first_day,
                           int split_day, int last_day,
                           const std::function<void(std::string&, bool)>& edit,
                           const split_options& options = {}) {
  const std::string ctl = options.control.empty() ? basin_name + ".ctl" : options.control;
  const auto prepare = [&](const std::string& name, int from, int to,
                           const std::string& extra_keys, bool read_state) {
    const std::filesystem::path basin =
        ExampleCopy(dir, basin_name, name, from, to, options.month, ctl);
    if (options.add_files) options.add_files(basin);
    std::string control = ReadFile(basin / ctl);
    control = std::regex_replace(control, std::regex(R"(\nDefaultOutputDirectory = [^\n]*)"),
                                 "\nDefaultOutputDirectory = output/");
    Edit(control, "WriteAsciiGrids = [01]\n",
         (options.ascii_grids ? "WriteAsciiGrids = 1\n"
                              : "WriteAsciiGrids = 0\nWriteDoubleGrids = 1\n") +
             extra_keys);
    // A cut within split_day: the first run ends, the second starts there.
    if (options.split_hour != 24 && name == "first")
      Edit(control, R"(\n24(\s+end hour))", "\n" + std::to_string(options.split_hour) + "$1");
    if (options.split_hour != 24 && name == "second")
      Edit(control, R"(\n1(\s+start hour))",
           "\n" + std::to_string(options.split_hour + 1) + "$1");
    if (read_state) {
      Edit(control, R"(\n0(\s+read control parameter for storage grids))", "\n1$1");
      ReadVariableGridsBack(control);
    }
    edit(control, read_state);
    WriteFile(basin / ctl, control);
    return basin;
  };
  split_runs runs;
  if (options.with_whole) runs.whole = prepare("whole", first_day, last_day, "", false);
  runs.first = prepare("first", first_day, split_day, "", false);
  runs.second = prepare("second", options.split_hour == 24 ? split_day + 1 : split_day, last_day,
                        "InitialStateDirectory = " + (runs.first / "output").string() + "/\n",
                        true);
  for (const std::filesystem::path& basin : {runs.whole, runs.first, runs.second}) {
    if (basin.empty()) continue;
    // The restart reads every input from its initial-state folder: the
    // basin's files go there beside the state the first run left.
    if (basin == runs.second)
      for (const auto& entry : std::filesystem::directory_iterator(runs.first))
        if (entry.is_regular_file())
          std::filesystem::copy_file(entry.path(), runs.first / "output" / entry.path().filename(),
                                     std::filesystem::copy_options::skip_existing);
    const process_result r = RunTavro({ctl, "-diagfile:output/diag.xml"}, basin);
    EXPECT_EQ(r.exit_code, 0) << basin << "\n" << r.output;
  }
  return runs;
}

}  // namespace tavro::test
