// The snow model's section "[snow_model]" of the storage content file: the
// outflows of the three glacier storages of every subbasin (mm per step),
// written at the run end and read back at the start of the next run. The
// snow cover itself comes back through the saved state grids.
//
// Format: "[snow_model]", the subbasin count n, then for each subbasin index
// i = 1..n three lines "i<TAB>value" (ice, firn, snow; "%lf", six decimals,
// so a value comes back rounded to 1e-6) each followed by its label, and an
// empty line. Without the glacier model every value is 0.
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/diaglog.h"
#include "snow/snowmod.h"

namespace tavro {

namespace {

constexpr const char* kStorageLabels[3] = {"(TG code and Qice_slr value)\n",
                                           "(TG code and Qfirn_slr value)\n",
                                           "(TG code and Qsnow_slr value)\n"};
constexpr int kStorageLineLength = 1200;

void SkipRestOfLine(std::FILE* file) {
  int ch = 0;
  while ((ch = std::fgetc(file)) != EOF && ch != '\n') {
  }
}

}  // namespace

void schneemodellklasse::ReadStorageSection(const std::string& storage_file_name, int readgrid) {
  if (GetFlowControl() == 0) return;
  // Read flags 2 and 4 start this run apart from the file, and it keeps no
  // section of this run either.
  if (storage_file_name.empty() || readgrid == 2 || readgrid == 4) return;
  storage_file_name_ = storage_file_name.substr(0, kStorageLineLength);
  if (readgrid == 0 || storage_outflow_[0].empty()) return;
  const std::string path = tavro::PrefixDirectory(input_directory_, storage_file_name_);
  std::FILE* file = std::fopen(path.c_str(), "r");
  auto cold_start = [&](const std::string& why) {
    if (diag_) {
      *diag_ << "WARNING: in snow/glacier model: " << why << path << kEndEntry;
      *diag_ << "WARNING: glacier model will be run with cold start initialization values"
             << kEndEntry;
    }
  };
  if (!file) {
    cold_start("error opening storage content file ");
    return;
  }
  char line[kStorageLineLength + 1];
  bool found = false;
  while (std::fgets(line, sizeof line, file)) {
    if (std::string(line).find("snow_model") != std::string::npos) {
      found = true;
      break;
    }
  }
  if (!found) {
    std::fclose(file);
    cold_start("[snow_model] not found in storage content file ");
    return;
  }
  // Read into a copy: a section that fails part-way leaves the start values.
  std::array<std::vector<double>, 3> read = storage_outflow_;
  storage_file_ = file;
  storage_path_ = path;
  try {
    const int n = ReadStoredInteger(file, path, "number of subbasins", 0);
    if (n != subbasin_count_) ReportStorageMismatch("number of subbasins", subbasin_count_, n);
    for (int i = 1; i <= subbasin_count_; ++i)
      for (int s = 0; s < 3; ++s) {
        const int code = ReadStoredInteger(file, path, "subbasin code", i);
        if (code != i) ReportStorageMismatch("subbasin code", i, code);
        read[static_cast<std::size_t>(s)][static_cast<std::size_t>(i)] =
            ReadStoredNumber(file, path, "storage outflow", i);
      }
  } catch (...) {
    std::fclose(file);
    storage_file_ = nullptr;
    throw;
  }
  std::fclose(file);
  storage_file_ = nullptr;
  storage_outflow_ = read;
}

int schneemodellklasse::ReadStoredInteger(std::FILE* file, const std::string& path,
                                          const char* what, int i) {
  int value = 0;
  if (std::fscanf(file, "%d", &value) != 1) FailStoredNumber(path, what, i);
  if (i == 0) SkipRestOfLine(file);
  return value;
}

double schneemodellklasse::ReadStoredNumber(std::FILE* file, const std::string& path,
                                            const char* what, int i) {
  double value = 0;
  if (std::fscanf(file, "%lf", &value) != 1 || !std::isfinite(value))
    FailStoredNumber(path, what, i);
  SkipRestOfLine(file);
  return value;
}

// A number that is missing (section cut short) or unreadable ends the run:
// a half-read section would restart some storages from the file and others
// from their start values without a word.
void schneemodellklasse::FailStoredNumber(const std::string& path, const char* what, int i) {
  if (diag_)
    *diag_ << "FATAL: (snow model) error in storage file content reading " << what
           << (i > 0 ? " of subbasin " + std::to_string(i) : std::string()) << ": the section "
           << "[snow_model] of " << path << " ends or holds no number here" << kEndEntry;
  throw kErrStorageContent;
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
  if (!storage_file_) return;
  double value = 0;
  if (std::fscanf(storage_file_, "%lf", &value) != 1) FailStoredNumber(storage_path_, what.c_str(), 0);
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
