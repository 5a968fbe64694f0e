// schneemodellklasse (see snowmod.h): the switched-off module.
#include "snow/snowmod.h"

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

void schneemodellklasse::ReadStorageSection(const std::string& storage_file_name,
                                            int /*readgrid*/) {
  storage_file_name_ = storage_file_name;
}

void schneemodellklasse::SetAppendToStorageFile(bool append) {
  append_to_storage_file_ = append;
}

void schneemodellklasse::RunStep(long, long, long, long) {}
void schneemodellklasse::FlushBuffers() {}
void schneemodellklasse::ReleaseTracers() { teilmodellklasse::ReleaseTracers(); }

// Off: there is no state to save.
void schneemodellklasse::ReleaseModule() { teilmodellklasse::ReleaseModule(); }

}  // namespace tavro
