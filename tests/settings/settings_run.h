// A settings object taken through its whole start-up in a scratch directory
// (also the working directory), then stepped as the time loop steps it: the
// periodic update at the start of a step, the grid outputs and statistics at
// its end.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/calendar.h"
#include "core/gridstore.h"
#include "core/zonestat.h"
#include "settings/defltuzr.h"
#include "settings/tablesvc.h"
#include "support/diag_capture.h"
#include "support/no_tables.h"

namespace tavro::test {

// The general sections of a control file with the model time from start
// (hour 1) to end (hour 24), then the grid sections given; "[irrigation]" off.
inline std::string RunControl(const std::string& grids, const std::string& variable_grids,
                              const model_date& start, const model_date& end,
                              const std::string& extra_sections = "") {
  const auto date = [](const model_date& d) {
    return std::to_string(d.hour) + "\n" + std::to_string(d.day) + "\n" +
           std::to_string(d.month) + "\n" + std::to_string(d.year) + "\n";
  };
  return "[output_interval]\n24\n0\n0\n0\nWriteAsciiGrids = 1\n\n[output_list]\n0\n"
         "[coordinates]\n-2.9\n-79.2\n-75\n0\n[meteo_data_count]\n0\n[meteo_names]\n"
         "[model_time]\n" +
         date(start) + date(end) + "[radiation_correction]\n0\n[irrigation]\n0\n" + grids +
         "\n[variable_grids]\n" + variable_grids + "\n[region_transition_distance]\n30\n" +
         extra_sections;
}

// The hour after d (hours 1..24), across day, month and year ends.
inline model_date NextHour(model_date d) {
  if (++d.hour <= 24) return d;
  d.hour = 1;
  if (++d.day <= DaysInMonth(d.year, static_cast<int>(d.month))) return d;
  d.day = 1;
  if (++d.month <= 12) return d;
  d.month = 1;
  ++d.year;
  return d;
}

// Settings: defaultini, or a class derived from it with the same
// constructor.
template <typename Settings = defaultini>
struct settings_run {
  diag_capture diag;
  std::filesystem::path old_cwd = std::filesystem::current_path();
  grid_store store;
  grid_store* store_pointer = &store;
  std::vector<statistics_registry> registry =
      std::vector<statistics_registry>(kStatisticsRegistryRecords);
  no_tables plain_tables;
  int error = -1;
  std::unique_ptr<Settings> settings;

  // tables: the table services to install (none given: no tables).
  settings_run(const std::string& control, const std::map<std::string, std::string>& files,
               table_services* tables = nullptr, int soil_variant = 1) {
    std::filesystem::current_path(diag.dir().path());
    for (const auto& [name, content] : files) WriteFile(diag.dir() / name, content);
    WriteFile(diag.dir() / "run.ctl", control);
    settings = std::make_unique<Settings>(error, diag.log(), diag.dir() / "run.ctl",
                                          registry.data(), kStatisticsRegistryCapacity,
                                          soil_variant, store_pointer);
    settings->SetTableServices(tables ? tables : &plain_tables);
  }
  ~settings_run() {
    settings.reset();
    std::error_code ignored;
    std::filesystem::current_path(old_cwd, ignored);
  }

  // The whole start-up and the statistics tables; the thrown code or 0.
  int StartUp() {
    return ThrownCode([&] {
      bool done = false;
      while (!done) settings->RunInitStep(done);
      settings->CreateZonalStatistics();
      throw 0;
    });
  }
  // One step in the order of the time loop.
  void Step(const model_date& d) {
    settings->UpdatePeriodicGrids(d.hour, d.day, d.month, d.year, 60);
    settings->OutputStandardGrids(d.hour, d.day, d.month, d.year);
    settings->OutputVariableGrids(d.hour, d.day, d.month, d.year);
    settings->BeginStatisticsStep();
    settings->AccumulateStatistics();
    settings->EndStatisticsStep(d.hour, d.day, d.month, d.year);
  }
  grid_record& Grid(const char* identifier) {
    const int index = store.Find(identifier, true);
    if (index <= 0) throw std::string("no grid ") + identifier;
    return store[index];
  }
  std::string Path(const std::string& name) const { return diag.dir() / name; }
};

}  // namespace tavro::test
