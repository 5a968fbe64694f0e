// unsatzonmodellklasse (see unsatzon.h): the section "[unsatzon_model]" of
// the storage content file — the subbasin parameters the runoff was
// computed with (for comparison only), every flow-time zone of every tracer
// and subbasin, and the outflows QDd and QIi of the two linear storages.
// The soil state itself travels in the saved grids and stacks.
//
// Format, one item a line, each ending in a comment the reader skips:
//   [unsatzon_model]
//   n (number of subasins)
//   code<TAB>... (code)
//   six parameter lines, "%g" per subbasin (kelsqd and kelsqi in minutes)
//   T (number of tracers)
//   per tracer i = 0..T: "i (0=runoff, 1...9 = tracers)", then per
//   subbasin "s maxzeit (zone s and maxzeit)", per zone one QD and one QI
//   line of five fields (n, sx, zonenwert, rel, RelCellSum), then QDd and
//   QIi; an empty line ends the section.
// Zone fields, QDd and QIi are written in their shortest exact form, so a
// run restarted from the file continues exactly as an unbroken one; older
// files with six significant digits read the same way.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/diaglog.h"
#include "soil/unsatzon.h"

namespace tavro {

namespace {

constexpr int kLineLength = 1200;

void SkipLine(std::FILE* file) {
  int ch = 0;
  while ((ch = std::fgetc(file)) != EOF && ch != '\n') {
  }
}

}  // namespace

void unsatzonmodellklasse::ReportStorageMismatch(const std::string& label, double control,
                                                 double stored) {
  *diag_ << "FATAL: error in storage file content reading " << label
         << ":\nvalue in actual control is:   " << control
         << "\nbut value in storage file is: " << stored << "\nTavro throws..." << kEndEntry;
  throw kErrStorageContent;
}

// A stored a matches the control value b within 1e-5 of a; a stored 0 only
// an exact 0. A value that cannot be read never matches.
void unsatzonmodellklasse::CheckStoredValue(std::FILE* file, double control, const char* label) {
  double stored = 0;
  if (std::fscanf(file, "%lf", &stored) != 1) ReportStorageMismatch(label, control, NAN);
  const bool differs =
      stored != 0 ? std::fabs((stored - control) / stored) > 1e-5 : control != 0;
  if (differs) ReportStorageMismatch(label, control, stored);
}

void unsatzonmodellklasse::ReadStorageSection(const std::string& storage_file_name, int readgrid) {
  if (header_.flow_control == 0 || readgrid != 1 || storage_file_name.empty()) return;
  const std::string name = tavro::PrefixDirectory(input_directory_, storage_file_name);
  std::FILE* file = std::fopen(name.c_str(), "rt");
  if (!file) {
    *diag_ << "FATAL: error opening storage content file " << name << kEndEntry;
    throw kErrStorageFileOpen;
  }
  // Loaded into copies: a section that fails part-way leaves nothing half-read.
  flow_time_zones zones = zones_;
  auto QDd = runoff_[kRunoffQDd];
  auto QIi = runoff_[kRunoffQIi];
  try {
    char line[kLineLength + 1];
    bool found = false;
    while (std::fgets(line, sizeof line, file))
      if (std::strstr(line, "unsatzon_model")) {
        found = true;
        break;
      }
    if (!found) {
      *diag_ << "FATAL: error locking for the section [unsatzon_model] in " << name << kEndEntry;
      throw kErrStorageContent;
    }
    const int n = zone_count_;
    const auto read_int = [&](int& value) { return std::fscanf(file, "%d", &value) == 1; };
    int count = 0;
    if (!read_int(count) || count != n) ReportStorageMismatch("number of subbasins", n, count);
    SkipLine(file);
    for (int s = 1; s <= n; ++s) {
      int code = 0;
      const int control = static_cast<int>(zone_table_[s].code);
      if (!read_int(code) || code != control) ReportStorageMismatch("subbasin code", control, code);
    }
    SkipLine(file);
    const std::vector<double>* rows[6] = {&subbasins_.kelsqd,           &subbasins_.kelsqi,
                                          &subbasins_.flussdichte,      &subbasins_.inverse_kelsqlat,
                                          &subbasins_.Q0,               &subbasins_.SnowRunoff_fraction};
    const char* labels[6] = {"m", "kelsqi", "flussdichte", "kelsqlat", "Q0", "SR_Anteil"};
    for (int row = 0; row < 6; ++row) {
      for (int s = 1; s <= n; ++s)
        CheckStoredValue(file, (*rows[row])[static_cast<std::size_t>(s)], labels[row]);
      SkipLine(file);
    }
    const int tracers = static_cast<int>(zones.zoneFZT_QD.size()) - 1;
    if (!read_int(count) || count != tracers)
      ReportStorageMismatch("number of tracers", tracers, count);
    SkipLine(file);
    for (int i = 0; i <= tracers; ++i) {
      const std::size_t ii = static_cast<std::size_t>(i);
      if (!read_int(count) || count != i) ReportStorageMismatch("actual tracers(0=runoff)", i, count);
      SkipLine(file);
      for (int s = 1; s <= n; ++s) {
        const std::size_t si = static_cast<std::size_t>(s);
        int index = 0, stored_zones = 0;
        const int got = std::fscanf(file, "%d%d", &index, &stored_zones);
        if (got < 1 || index != s) ReportStorageMismatch("actual zone", s, index);
        const int m = static_cast<int>(zones.maxzeit[si]);
        if (got < 2 || stored_zones != m)
          ReportStorageMismatch("maxzeit of actual subbasin", m, stored_zones);
        SkipLine(file);
        for (int z = 1; z <= m; ++z)
          for (flow_time_queue* queue : {&zones.zoneFZT_QD, &zones.zoneFZT_QI}) {
            flow_time_zone& e = (*queue)[ii][si][static_cast<std::size_t>(z)];
            const int fields =
                std::fscanf(file, "%lf %lf %lf %lf %lf", &e.n, &e.sx, &e.zonenwert, &e.rel,
                            &e.RelCellSum);
            if (fields != 5)
              ReportStorageMismatch(queue == &zones.zoneFZT_QD
                                        ? "number of fields for zonal statistics QD"
                                        : "number of fields for zonal statistics QI",
                                    5, fields);
            SkipLine(file);
          }
        for (auto* array : {&QDd, &QIi}) {
          if (std::fscanf(file, "%lf", &(*array)[ii][si]) != 1)
            ReportStorageMismatch(array == &QDd ? "QDd" : "QIi", 1, 0);
          SkipLine(file);
        }
      }
    }
  } catch (...) {
    std::fclose(file);
    throw;
  }
  std::fclose(file);
  zones_ = std::move(zones);
  runoff_[kRunoffQDd] = std::move(QDd);
  runoff_[kRunoffQIi] = std::move(QIi);
  for (int a : {kRunoffQDd, kRunoffQIi})
    for (std::size_t t = 0; t < runoff_[a].size(); ++t) runoff_pointers_[a][t] = runoff_[a][t].data();
}

void unsatzonmodellklasse::WriteStorageSection(std::FILE* file) {
  if (header_.flow_control == 0 || !file || zones_.maxzeit.empty()) return;
  const int n = zone_count_;
  std::fprintf(file, "[unsatzon_model]\n%d (number of subasins)\n", n);
  for (int s = 1; s <= n; ++s) std::fprintf(file, "%.0f\t", zone_table_[s].code);
  std::fprintf(file, "(code)\n");
  const std::vector<double>* rows[6] = {&subbasins_.kelsqd,          &subbasins_.kelsqi,
                                        &subbasins_.flussdichte,     &subbasins_.inverse_kelsqlat,
                                        &subbasins_.Q0,              &subbasins_.SnowRunoff_fraction};
  const char* labels[6] = {
      "(kelsqd in min)\n", "(kelsqi in min)\n", "(drainage density)\n",
      "(inverse recession constant for baseflow [needed when using no groundwater model])\n",
      "(max. baseflow [needed when using no groundwater model])\n",
      "(surface runoff fraction of snowmelt)\n"};
  for (int row = 0; row < 6; ++row) {
    for (int s = 1; s <= n; ++s) {
      // A kelsqlat of 0 is kept as an infinite inverse: "inf", which reads back.
      std::fprintf(file, "%g ", (*rows[row])[static_cast<std::size_t>(s)]);
    }
    std::fputs(labels[row], file);
  }
  const int tracers = static_cast<int>(zones_.zoneFZT_QD.size()) - 1;
  std::fprintf(file, "%d (number of tracers)\n", tracers);
  for (int i = 0; i <= tracers; ++i) {
    const std::size_t ii = static_cast<std::size_t>(i);
    std::fprintf(file, "%d (0=runoff, 1...9 = tracers)\n", i);
    for (int s = 1; s <= n; ++s) {
      const std::size_t si = static_cast<std::size_t>(s);
      const int m = static_cast<int>(zones_.maxzeit[si]);
      std::fprintf(file, "%d %d (zone %d and maxzeit)\n", s, m, s);
      for (int z = 1; z <= m; ++z)
        for (const flow_time_queue* queue : {&zones_.zoneFZT_QD, &zones_.zoneFZT_QI}) {
          const flow_time_zone& e = (*queue)[ii][si][static_cast<std::size_t>(z)];
          const char* kind = queue == &zones_.zoneFZT_QD ? "QD" : "QI";
          std::fprintf(file, "%s %s %s %s %s (zoneFZT_%s.n/.sx/.zonenwert/.rel/.RelCellSum)\n",
                       RoundTripText(e.n).c_str(), RoundTripText(e.sx).c_str(),
                       RoundTripText(e.zonenwert).c_str(), RoundTripText(e.rel).c_str(),
                       RoundTripText(e.RelCellSum).c_str(), kind);
        }
      std::fprintf(file, "%s (QDd[%d][%d])\n", RoundTripText(runoff_[kRunoffQDd][ii][si]).c_str(),
                   i, s);
      std::fprintf(file, "%s (QIi[%d][%d])\n", RoundTripText(runoff_[kRunoffQIi][ii][si]).c_str(),
                   i, s);
    }
  }
  std::fprintf(file, "\n");
}

}  // namespace tavro
