// surfaceroutingclass (see surfrout.h): the section "[SurfaceRoutingModel]"
// of the storage content file, holding the flow-time zones and the linear
// storage outflows QDd and QIi of every subbasin (text, one value group a
// line, each followed by a comment the reader skips).
#include <cstdio>
#include <string>

#include "core/diaglog.h"
#include "core/storefile.h"
#include "lateral/surfrout.h"

namespace tavro {

namespace {

constexpr const char* kSection = "SurfaceRoutingModel";
// The release from which the section exists.
constexpr const char* kSectionSince = "0.1";

}  // namespace

void surfaceroutingclass::WriteStorageSection(std::FILE* f) {
  if (header_.flow_control == 0 || !f) return;
  const int T = TracerCount();
  std::fprintf(f, "[SurfaceRoutingModel]\n");
  std::fprintf(f, "%d (number of subasins)\n", zone_count_);
  std::fprintf(f, "%d (number of tracers)\n", T);
  WriteFlowTimeZoneTables(f, zones_, qdd_, qii_);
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
  storage_section_reader in(diag_, path, kSection);
  if (!in.Open()) {
    *diag_ << "WARNING: error opening storage content file " << path << cold << kEndEntry;
    return;
  }
  if (!in.FindLineContaining(kSection)) {
    *diag_ << "WARNING: error locking for the section [" << kSection << "] in " << path << cold
           << kEndEntry;
    return;
  }
  // Read into copies: a section that fails part-way changes nothing.
  flow_time_zones zones = zones_;
  runoff_table qdd = qdd_;
  runoff_table qii = qii_;
  const int T = TracerCount();
  const auto mismatch = [&](const std::string& what, double expected, double stored) {
    Mismatch(diag_, what.c_str(), expected, stored);
  };
  const int count = in.Int("the number of subbasins", 0);
  in.RestOfLine();
  if (count != zone_count_) mismatch("number of subbasins", zone_count_, count);
  const int tracers = in.Int("the number of tracers", 0);
  in.RestOfLine();
  if (tracers != T) mismatch("number of tracers", T, tracers);
  ReadFlowTimeZoneTables(in, zones, qdd, qii, mismatch);
  zones_.zoneFZT_QD = std::move(zones.zoneFZT_QD);
  zones_.zoneFZT_QI = std::move(zones.zoneFZT_QI);
  qdd_ = std::move(qdd);
  qii_ = std::move(qii);
}

}  // namespace tavro
