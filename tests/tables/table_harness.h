// A settings object on a control file with a table_set attached, for the
// table tests: the tables are read and checked through the settings object's
// own start-up operations.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "core/gridstore.h"
#include "settings/defltuzr.h"
#include "support/diag_capture.h"
#include "tables/tableset.h"

namespace tavro::test {

inline std::string WithoutLevel(const std::string& message) {
  for (const char* prefix : {"FATAL: ", "ERROR: ", "WARNING: ", "INFO: ", "DEBUG: "}) {
    const std::string p(prefix);
    if (message.rfind(p, 0) == 0) return message.substr(p.size());
  }
  return message;
}

struct table_harness {
  diag_capture diag;
  grid_store store;
  grid_store* store_pointer = &store;
  int error = -1;
  table_set tables;
  std::unique_ptr<defaultini> settings;

  explicit table_harness(const std::string& control_text) {
    const std::string path = diag.dir() / "run.ctl";
    WriteFile(path, control_text);
    settings = std::make_unique<defaultini>(error, diag.log(), path, nullptr, 200, 2, store_pointer);
    settings->SetControlFile(std::fopen(path.c_str(), "r"));
    settings->SetTableServices(&tables);
  }
  ~table_harness() {
    tables.Release(*settings);
    for (int index = 1; index < grid_store::kSize; ++index) {
      grid_record& record = store[index];
      if (!record.in_use) continue;
      if (record.data)
        settings->FreeMatrix(record.data, record.first_row, record.last_row, 1, settings->Ncols());
      if (record.layers) settings->FreeMatrix3D(record.layers, record.first_row, record.last_row);
      record.data = nullptr;
      record.layers = nullptr;
      settings->ReleaseGrid(index);
    }
  }

  // Reads the multilayer and the land-use table as start-up step 3 does;
  // the thrown code, or 0.
  int ReadTables() {
    return ThrownCode([&] {
      settings->ReadMultilayerLanduseTable();
      settings->ReadLanduseTable();
      throw 0;
    });
  }

  // A grid of rows 1..nrows registered at index; values row by row.
  grid AddGrid(int index, const std::string& identifier, const std::vector<double>& values) {
    const int nrows = settings->Nrows();
    const int ncols = settings->Ncols();
    grid g = settings->matrix(1, nrows, 1, ncols, nrows);
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c)
        g[r][c] = values[static_cast<std::size_t>((r - 1) * ncols + c - 1)];
    settings->RegisterGrid(index, identifier + ".asc", g, nullptr, 1, identifier, 0, 1, nrows);
    return g;
  }

  // Entries of the level containing message; a level prefix at its start
  // is not part of the stored text and is dropped.
  std::size_t Count(int level, const std::string& message) const {
    return diag.Find(level, WithoutLevel(message)).size();
  }
  // The text of the first entry of the level, "" when there is none.
  std::string First(int level) const {
    const auto entries = diag.Find(level, "");
    return entries.empty() ? "" : entries.front().text;
  }

  const landuse_entry& Landuse(int position) const { return settings->LanduseTable()[position]; }
  const multilayer_landuse_entry& Multilayer(int position) const {
    return settings->MultilayerTable()[position];
  }
};

// The text of a control file holding the given sections only.
inline std::string Tables(const std::string& landuse, const std::string& multilayer = "") {
  std::string text = "[landuse_table]\n" + landuse;
  if (!multilayer.empty()) text += "\n[multilayer_landuse]\n" + multilayer;
  return text;
}

}  // namespace tavro::test
