// surfaceroutingclass (see surfrout.h): the section "[SurfaceRoutingModel]"
// of the storage content file, holding the flow-time zones and the linear
// storage outflows QDd and QIi of every subbasin (text, one value group a
// line, each followed by a comment the reader skips).
#include <cstdio>
#include <string>

#include "core/diaglog.h"
#include "lateral/surfrout.h"

namespace tavro {

namespace {

constexpr const char* kSection = "SurfaceRoutingModel";
constexpr int kStorageLineLength = 1200;
// The release from which the section exists.
constexpr const char* kSectionSince = "0.1";

void SkipLine(std::FILE* f) {
  for (int ch = std::fgetc(f); ch != EOF && ch != '\n'; ch = std::fgetc(f)) {
  }
}

std::string ZoneLine(const flow_time_zone& z, const char* table) {
  return RoundTripText(z.n) + " " + RoundTripText(z.sx) + " " + RoundTripText(z.zonenwert) + " " +
         RoundTripText(z.rel) + " " + RoundTripText(z.RelCellSum) + " (" + table + ".n/.sx/.zonenwert/.rel/.RelCellSum)\n";
}

}  // namespace

void surfaceroutingclass::WriteStorageSection(std::FILE* f) {
  if (header_.flow_control == 0 || !f) return;
  const int T = TracerCount();
  std::fprintf(f, "[SurfaceRoutingModel]\n");
  std::fprintf(f, "%d (number of subasins)\n", zone_count_);
  std::fprintf(f, "%d (number of tracers)\n", T);
  for (int t = 0; t <= T; ++t) {
    const std::size_t ut = static_cast<std::size_t>(t);
    std::fprintf(f, "%d (0=runoff, 1...9 = tracers)\n", t);
    for (int s = 1; s <= zone_count_; ++s) {
      const std::size_t us = static_cast<std::size_t>(s);
      const int m = static_cast<int>(zones_.maxzeit[us]);
      std::fprintf(f, "%d %d (zone %d and maxzeit)\n", s, m, s);
      for (int k = 1; k <= m; ++k) {
        std::fputs(ZoneLine(zones_.zoneFZT_QD[ut][us][static_cast<std::size_t>(k)], "zoneFZT_QD").c_str(), f);
        std::fputs(ZoneLine(zones_.zoneFZT_QI[ut][us][static_cast<std::size_t>(k)], "zoneFZT_QI").c_str(), f);
      }
      std::fprintf(f, "%s (QDd[%d][%d])\n", RoundTripText(qdd_[ut][us]).c_str(), t, s);
      std::fprintf(f, "%s (QIi[%d][%d])\n", RoundTripText(qii_[ut][us]).c_str(), t, s);
    }
  }
  std::fprintf(f, "\n");
}

[[noreturn]] static void Mismatch(diagnostics_log* diag, const char* what, double expected,
                                  double stored) {
  *diag << "FATAL: error in storage file content reading " << what
        << ":\nvalue in actual control is:   " << expected
        << "\nbut value in storage file is: " << stored << "\nTavro throws..." << kEndEntry;
  throw kErrStorageContent;
}

void surfaceroutingclass::ReadStorageSection(const std::string& storage_file_name, int readgrid) {
  if (header_.flow_control == 0 || readgrid != 1) return;
  // The application writes every section into one file: the state is read
  // back from where it was written.
  const std::string name = storage_file_name.empty() ? config_.storage_file : storage_file_name;
  const std::string path = tavro::PrefixDirectory(input_directory_, name);
  const std::string cold = std::string(". This means that the actual model run will not "
                                       "initialize the flow travel time zones for direct runoff "
                                       "and interflow, as it was before version ") +
                           kSectionSince + ".";
  std::FILE* f = std::fopen(path.c_str(), "rt");
  if (!f) {
    *diag_ << "WARNING: error opening storage content file " << path << cold << kEndEntry;
    return;
  }
  char line[kStorageLineLength + 1];
  bool found = false;
  while (std::fgets(line, sizeof line, f))
    if (std::string(line).find(kSection) != std::string::npos) {
      found = true;
      break;
    }
  if (!found) {
    std::fclose(f);
    *diag_ << "WARNING: error locking for the section [" << kSection << "] in " << path << cold
           << kEndEntry;
    return;
  }
  // Read into copies: a section that fails part-way changes nothing.
  auto qd = zones_.zoneFZT_QD;
  auto qi = zones_.zoneFZT_QI;
  auto qdd = qdd_;
  auto qii = qii_;
  const int T = TracerCount();
  try {
    auto integer = [&](const char* what, int expected) {
      int v = 0;
      if (std::fscanf(f, "%d", &v) != 1) Mismatch(diag_, what, expected, 0);
      SkipLine(f);
      if (v != expected) Mismatch(diag_, what, expected, v);
    };
    integer("number of subbasins", zone_count_);
    integer("number of tracers", T);
    for (int t = 0; t <= T; ++t) {
      const std::size_t ut = static_cast<std::size_t>(t);
      integer("actual tracers(0=runoff)", t);
      for (int s = 1; s <= zone_count_; ++s) {
        const std::size_t us = static_cast<std::size_t>(s);
        const int m = static_cast<int>(zones_.maxzeit[us]);
        int number = 0, zones = 0;
        const int got = std::fscanf(f, "%d%d", &number, &zones);
        SkipLine(f);
        if (got < 1 || number != s) Mismatch(diag_, "actual zone", s, number);
        if (got < 2 || zones != m) Mismatch(diag_, "maxzeit of actual subbasin", m, zones);
        for (int k = 1; k <= m; ++k) {
          for (auto* tables : {&qd, &qi}) {
            flow_time_zone& z = (*tables)[ut][us][static_cast<std::size_t>(k)];
            const int n = std::fscanf(f, "%lf %lf %lf %lf %lf", &z.n, &z.sx, &z.zonenwert, &z.rel,
                                      &z.RelCellSum);
            SkipLine(f);
            if (n != 5)
              Mismatch(diag_,
                       tables == &qd ? "number of fields for zonal statistics QD"
                                     : "number of fields for zonal statistics QI",
                       5, n < 0 ? 0 : n);
          }
        }
        for (auto* values : {&qdd, &qii}) {
          if (std::fscanf(f, "%lf", &(*values)[ut][us]) != 1)
            Mismatch(diag_, values == &qdd ? "QDd" : "QIi", 1, 0);
          SkipLine(f);
        }
      }
    }
  } catch (...) {
    std::fclose(f);
    throw;
  }
  std::fclose(f);
  zones_.zoneFZT_QD = std::move(qd);
  zones_.zoneFZT_QI = std::move(qi);
  qdd_ = std::move(qdd);
  qii_ = std::move(qii);
}

}  // namespace tavro
