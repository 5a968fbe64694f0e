// A copy of the Ammer example (examples/ammer) in a test's scratch folder,
// run through the application with a test's module factory: the copy, the
// edits of its control file and the run from the copy's folder.
#pragma once

#include <filesystem>
#include <regex>
#include <string>

#include "core/modapuzr.h"
#include "snow/snowmod.h"
#include "support/diag_capture.h"

namespace tavro::test {

// Runs the control file control_name from the folder dir through the
// application with a test's module factory and returns its exit code (a
// code thrown by the set-up counts as one); the working directory is
// restored. When interception_first is given, it receives the order the
// application decided.
inline int RunApplicationIn(const std::filesystem::path& dir, const std::string& control_name,
                            diagnostics_log& log, module_factory& factory,
                            bool* interception_first = nullptr) {
  const std::filesystem::path old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  const char* argv[] = {"tavro", control_name.c_str()};
  int code = -1;
  try {
    ModellApplication app(log, 2, argv, 1, &factory);
    code = app.run();
    if (interception_first) *interception_first = app.InterceptionFirst();
    app.ClearMemory();
  } catch (int thrown) {
    code = thrown;
  }
  std::filesystem::current_path(old_cwd);
  return code;
}

class ammer_copy {
 public:
  // Copies the example folder into cap's scratch folder, with an empty
  // output folder (a run of the source tree's copy is not taken along).
  // The soil model is off in the copy unless soil_on: it costs most of a
  // run's time, and the tests of the other modules do not need it.
  // Discharge routing goes off with it: it has no runoff to route.
  explicit ammer_copy(diag_capture& cap, bool soil_on = false)
      : cap_(cap), basin_(cap.dir().path() / "ammer") {
    std::filesystem::copy(DataPath("../../examples/ammer"), basin_,
                          std::filesystem::copy_options::recursive);
    std::filesystem::remove_all(basin_ / "output");
    std::filesystem::create_directory(basin_ / "output");
    control = ReadFile((basin_ / "ammer.ctl").string());
    if (!soil_on) {
      control = std::regex_replace(control, std::regex(R"(\[unsatzon_model\]\n1 )"),
                                   "[unsatzon_model]\n0 ");
      control = std::regex_replace(control, std::regex(R"(\[routing_model\]\n1 )"),
                                   "[routing_model]\n0 ");
    }
  }

  // The model time ends at the end of that day (hour 24).
  void EndOn(int day, int month) {
    control = std::regex_replace(control, std::regex(R"(\n\d+(\s+end day))"),
                                 "\n" + std::to_string(day) + "$1");
    control = std::regex_replace(control, std::regex(R"(\n\d+(\s+end month))"),
                                 "\n" + std::to_string(month) + "$1");
  }

  // Writes the control file and runs it from the copy's folder; the
  // application's exit code.
  int Run(module_factory& factory) {
    WriteFile((basin_ / "ammer.ctl").string(), control);
    return RunApplicationIn(basin_, "ammer.ctl", cap_.log(), factory, &interception_first);
  }

  const std::filesystem::path& basin() const { return basin_; }

  std::string control;  // the copy's control file, written by Run
  bool interception_first = false;  // as the run's application decided

 private:
  diag_capture& cap_;
  std::filesystem::path basin_;
};

// A module factory whose snow model is a test's Model, constructed with the
// record it writes into.
template <class Model, class Record>
class snow_model_factory : public module_factory {
 public:
  explicit snow_model_factory(Record& record) : record_(record) {}
  std::unique_ptr<schneemodellklasse> MakeSnowModel(int& error, const shared_run_values& values,
                                                    statistics_registry* registry,
                                                    int capacity) override {
    return std::make_unique<Model>(record_, error, values, registry, capacity);
  }

 private:
  Record& record_;
};

}  // namespace tavro::test
