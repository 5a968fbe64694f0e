// schneemodellklasse (see snowmod.h): the switched-off module.
#include "snow/snowmod.h"

#include <cstdio>

#include "core/unbuilt.h"

namespace tavro {

schneemodellklasse::schneemodellklasse(int& error, const shared_run_values& values,
                                       statistics_registry* /*registry*/,
                                       int /*registry_capacity*/)
    : teilmodellklasse(error, values) {
  ReadOwnParameters(error, [&] { ThrowModuleNotInThisBuild(diag_, module_name_); });
}

// A module that is off binds nothing and has no grids.
void schneemodellklasse::SetRadiationCorrectionGrid(grid) {}
grid schneemodellklasse::GetSolidSnowStorageGrid() { return nullptr; }
int schneemodellklasse::GetSnowMethod() { return 0; }
void schneemodellklasse::SetInterceptionFirst(int) {}
void schneemodellklasse::InitLakeModel(const char*) {}
void schneemodellklasse::SetGlacierRunoffArray(double**) {}

// The section restores the outflows of the glacier model's linear storages;
// this build has no glacier model, so there is nothing to read.
void schneemodellklasse::ReadStorageSection(const std::string& storage_file_name,
                                            int readgrid) {
  if (storage_file_name.empty() || readgrid == 2 || readgrid == 4) return;
  storage_file_name_ = storage_file_name;
}

void schneemodellklasse::RunStep(long, long, long, long) {}

void schneemodellklasse::ReleaseModule() {
  grids_.Free(*this);
  teilmodellklasse::ReleaseModule();
}

// Without the glacier model the outflows are written as 0, the values of a
// run whose glacier model is off. n is the module's zone count.
void schneemodellklasse::WriteStorageSection(std::FILE* file) {
  if (storage_file_name_.empty()) return;
  const int n = ZoneCount();
  std::fprintf(file, "[snow_model]\n%d (number of subasins)\n", n);
  for (int i = 1; i <= n; ++i) {
    std::fprintf(file, "%d\t%lf(TG code and Qice_slr value)\n", i, 0.0);
    std::fprintf(file, "%d\t%lf(TG code and Qfirn_slr value)\n", i, 0.0);
    std::fprintf(file, "%d\t%lf(TG code and Qsnow_slr value)\n", i, 0.0);
  }
  std::fprintf(file, "\n");
}

}  // namespace tavro
