// The snow model's section "[snow_model]" of the storage content file: the
// outflows of the three glacier storages of every subbasin (mm per step),
// written at the run end and read back at the start of the next run. The
// snow cover itself comes back through the saved state grids.
//
// Format: "[snow_model]", the subbasin count n, then for each subbasin index
// i = 1..n three lines "i<TAB>value" (ice, firn, snow; "%lf", six decimals,
// so a value comes back rounded to 1e-6) each followed by its label, and an
// empty line. Without the glacier model every value is 0. A value that is
// not finite or below 0 ends the set-up (71), naming file, line and value.
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/diaglog.h"
#include "core/storefile.h"
#include "snow/snowmod.h"

namespace tavro {

namespace {

constexpr const char* kStorageLabels[3] = {"(TG code and Qice_slr value)\n",
                                           "(TG code and Qfirn_slr value)\n",
                                           "(TG code and Qsnow_slr value)\n"};
constexpr int kStorageLineLength = 1200;

}  // namespace

void schneemodellklasse::ReadStorageSection(const std::string& storage_file_name, int readgrid) {
  if (GetFlowControl() == 0) return;
  // Read flags 2 and 4 start this run apart from the file, and it keeps no
  // section of this run either.
  if (storage_file_name.empty() || readgrid == 2 || readgrid == 4) return;
  storage_file_name_ = storage_file_name.substr(0, kStorageLineLength);
  if (readgrid == 0 || storage_outflow_[0].empty()) return;
  const std::string path = tavro::PrefixDirectory(input_directory_, storage_file_name_);
  storage_section_reader in(diag_, path, "snow_model");
  auto cold_start = [&](const std::string& why) {
    if (diag_) {
      *diag_ << "WARNING: in snow/glacier model: " << why << path << kEndEntry;
      *diag_ << "WARNING: glacier model will be run with cold start initialization values"
             << kEndEntry;
    }
  };
  if (!in.Open()) {
    cold_start("error opening storage content file ");
    return;
  }
  if (!in.FindLineContaining("snow_model")) {
    cold_start("[snow_model] not found in storage content file ");
    return;
  }
  // Read into a copy: a section that fails part-way leaves the start values.
  std::array<std::vector<double>, 3> read = storage_outflow_;
  const char* names[3] = {"Qice_slr", "Qfirn_slr", "Qsnow_slr"};
  storage_reader_ = &in;
  try {
    const int n = in.Int("the number of subbasins", 0);
    in.RestOfLine();
    if (n != subbasin_count_) ReportStorageMismatch("number of subbasins", subbasin_count_, n);
    for (int i = 1; i <= subbasin_count_; ++i)
      for (std::size_t s = 0; s < 3; ++s) {
        const int code = in.Int("the subbasin number of " + std::string(names[s]));
        if (code != i) ReportStorageMismatch("subbasin code", i, code);
        // Outflows of linear storages, mm per step.
        read[s][static_cast<std::size_t>(i)] =
            in.Number(std::string(names[s]) + " of subbasin " + std::to_string(i), NotBelow(0));
        in.RestOfLine();
      }
  } catch (...) {
    storage_reader_ = nullptr;
    throw;
  }
  storage_reader_ = nullptr;
  storage_outflow_ = read;
}

void schneemodellklasse::ReportStorageMismatch(const std::string& what, double current,
                                               double stored) {
  if (diag_)
    *diag_ << "FATAL: (snow model) error in storage file content reading " << what
           << ":\nvalue in actual control is:   " << current
           << "\nbut value in storage file is: " << stored << "\nTavro throws..." << kEndEntry;
  throw kErrStorageContent;
}

void schneemodellklasse::CheckStoredValue(double expected, const std::string& what) {
  if (!storage_reader_) return;
  const double value = storage_reader_->Number(what);
  const bool differs = value != 0 ? std::fabs(value - expected) > 1e-5 * std::fabs(value)
                                  : expected != 0;
  if (differs) ReportStorageMismatch(what, expected, value);
}

void schneemodellklasse::WriteStorageSection(std::FILE* file) {
  if (GetFlowControl() == 0 || storage_file_name_.empty() || !file) return;
  const int n = subbasin_count_;
  std::fprintf(file, "[snow_model]\n%d (number of subasins)\n", n);
  for (int i = 1; i <= n; ++i)
    for (int s = 0; s < 3; ++s) {
      const std::vector<double>& outflow = storage_outflow_[static_cast<std::size_t>(s)];
      const double v = outflow.empty() ? 0.0 : outflow[static_cast<std::size_t>(i)];
      std::fprintf(file, "%d\t%lf%s", i, v, kStorageLabels[s]);
    }
  std::fprintf(file, "\n");
}

}  // namespace tavro
