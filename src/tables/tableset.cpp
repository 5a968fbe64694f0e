// The tables of a run behind table_services (see tableset.h).
#include "tables/tableset.h"

#include <string>

#include "core/diaglog.h"
#include "core/errcodes.h"
#include "core/gridnames.h"
#include "core/gridstore.h"
#include "core/rowloop.h"
#include "settings/codecheck.h"
#include "settings/defltuzr.h"
#include "tables/soiltab.h"

namespace tavro {

namespace {

// Layer value of a cell whose multilayer type has fewer layers: no land use.
constexpr double kNoLayer = -9999;

// Slot k holds the code of table entry k, so an index into the result is a table position. Slot 0
// stands for the header and stays 0; an empty table still gives that one slot. Entries with codes
// 5 and 9 give {0, 5, 9}.
template <typename Entry>
std::vector<int> CodesByPosition(const std::vector<Entry>& table) {
  std::vector<int> codes(table.empty() ? 1 : table.size(), 0);
  for (std::size_t k = 1; k < table.size(); ++k) codes[k] = table[k].GetCode();
  return codes;
}

bool Contains(const std::vector<int>& codes, int code) {
  // Starting at 1 keeps the 0 of the header slot from passing as a known code.
  for (std::size_t k = 1; k < codes.size(); ++k)
    if (codes[k] == code) return true;
  return false;
}

}  // namespace

void table_set::ReadMultilayerLanduseTable(defaultini& settings) {
  ReadMultilayerSection(settings, multilayer_);
}

void table_set::ReadLanduseTable(defaultini& settings) { ReadLanduseSection(settings, landuse_); }

// The qualifier is needed: unqualified, the name would find this member function first and the
// call would not reach the free function.
void table_set::ReadSoilTable(defaultini& settings) { tavro::ReadSoilTable(settings); }

void table_set::check_SOIL_Codes(defaultini& settings, int soil_index) {
  CheckSoilCodes(settings, soil_index);
}

void table_set::CheckLanduseCodes(defaultini& settings, int landuse_index) {
  if (landuse_index == 0) return;  // no grid "landuse"
  // Taken once up front: the check of the layer codes and their replacement below both work from
  // this copy.
  const std::vector<int> landuse_codes = CodesByPosition(landuse_);
  // Without a multilayer table the grid holds land-use codes itself, and no layer codes remain to
  // be handled.
  if (multilayer_.empty()) {
    CheckAndReplaceCodes(settings, landuse_index, landuse_codes,
                         {"1.: checking codes in land use grid",
                          "2.:replacing codes in land use grid ", "land use ",
                          "is not present in the land use table in the control file "},
                         false, kErrCodeNotInTable);
    return;
  }

  // The grid holds multilayer codes: they become multilayer positions.
  CheckAndReplaceCodes(settings, landuse_index, CodesByPosition(multilayer_),
                       {"1.: checking codes in land use grid",
                        "2.:replacing codes in land use grid ", "land use ",
                        "is not present in the multilayer-landuse-table in the control file "},
                       false, kUnknownMultilayerCode);

  // Every layer code must be a land-use code; layers below the first may be
  // empty (nodata or less).
  diagnostics_log& diag = *settings.Log();
  const double nodata = settings.NodataValue();
  for (std::size_t k = 1; k < multilayer_.size(); ++k) {
    const multilayer_landuse_entry& entry = multilayer_[k];
    const int* layers = entry.GetLayerCodesAsRead();
    for (int q = 1; q <= entry.GetLayerCount(); ++q) {
      const int code = layers[q];
      if (code > nodata) {
        if (Contains(landuse_codes, code)) continue;
        diag << "FATAL: \n" << kCodeCheckRule << "\nError: not all layer codes from landuse "
             << entry.GetCodeAsRead()
             << " from MultiLayer_Landuse-Table\nare present in the landuse-table in the control "
                "file: Here, code "
             << code << " is missing.\n" << kCodeCheckRule << "\n\n" << kEndEntry;
        throw kUnknownLayerCode;
      }
      // Reached only with a code at or below nodata, which layer 1 must not have; for q > 1 the
      // loop simply goes on.
      if (q == 1) {
        diag << "FATAL: \n\n" << kCodeCheckRule
             << "\nError: the first Layer code of each MultiLayer-Landuse Entry \nmust be a valid "
                "entry (not "
             << nodata << " or smaller):\nHere, line " << static_cast<int>(k) << " contains "
             << code << " as first layer code.\n" << kCodeCheckRule << "\n\n" << kEndEntry;
        throw kUnknownLayerCode;
      }
    }
  }

  // Layer codes become land-use positions, matched against the codes as
  // read so that swapped codes stay apart.
  for (std::size_t l = 1; l < landuse_.size(); ++l) {
    const int from = landuse_codes[l];
    const int to = static_cast<int>(l);
    if (from == to) continue;
    for (std::size_t k = 1; k < multilayer_.size(); ++k) {
      multilayer_landuse_entry& entry = multilayer_[k];
      const int* as_read = entry.GetLayerCodesAsRead();
      int* layers = entry.MutableLanduseLayers();
      for (int q = 1; q <= entry.GetLayerCount(); ++q) {
        // With land-use codes 2 and 1 at positions 1 and 2, layers read as {2, 1} become {1, 2}.
        // Matching the layers already changed would turn them into {1, 1} in the first pass and
        // {2, 2} in the second.
        if (as_read[q] != from) continue;
        layers[q] = to;
        diag << "Code replacement in MultiLayer-Landuse " << entry.GetCodeAsRead()
             << ": changed Layer-Code #" << q << " from " << from << " to " << to << kEndEntry;
      }
    }
  }
}

void table_set::MakeLanduseLayerGrids(defaultini& settings) {
  // Entry 1 sets the number of layer grids; a table with only its header, or none, gives 0 layers.
  const int layer_count = multilayer_.size() > 1 ? multilayer_[1].GetLayerCount() : 0;
  const int landuse_index = settings.FindGrid(kGridLanduse, false);
  const grid landuse = landuse_index ? settings.Record(landuse_index)->data : nullptr;
  std::vector<grid>& layers = settings.MutableLanduseLayers();
  layers.assign(static_cast<std::size_t>(layer_count) + 1, nullptr);
  layers[0] = landuse;
  settings.SetLanduseLayerCount(layer_count);
  // Count and list are already set here, so without a landuse grid the settings object still gets
  // a list of the right length, with null grids.
  if (!landuse) return;

  const double nodata = settings.NodataValue();
  for (int n = 1; n <= layer_count; ++n) {
    // The first free record each time: a record in use is never taken over.
    const int index = settings.GridStore()->FirstFreeIndex();
    if (index >= kGridStoreSize) {
      *settings.Log() << "FATAL: no free grid found in memory (at position " << kGridStoreSize
                      << ")\n" << kEndEntry;
      throw kErrGridStoreFull;
    }
    const std::string name = kGridLanduse + std::to_string(n);
    layers[static_cast<std::size_t>(n)] = settings.AddTableGrid(index, name, name.c_str(), nodata);
  }

  const grid zones = settings.Record(1)->data;
  const int regions_index = settings.FindGrid(kGridMPIRegions, false);
  const grid regions = regions_index ? settings.Record(regions_index)->data : nullptr;
  const double own_region = settings.ProcessNumber();
  const int nrows = settings.Nrows();
  const int ncols = settings.Ncols();
  const int types = static_cast<int>(multilayer_.size()) - 1;
  const multilayer_landuse_entry* table = multilayer_.data();
  // Each row writes only its own cells of the layer grids; the table and the other grids are only
  // read.
  ForEachRow(1, nrows, static_cast<long>(ncols) * layer_count, [&](int r) {
    for (int c = 1; c <= ncols; ++c) {
      // Written as a negation so that a NaN zone is skipped too. With a region grid, a process
      // fills just the cells that carry its own number.
      if (!(zones[r][c] > nodata) || (regions && regions[r][c] != own_region)) continue;
      int position = 0;
      // After the code check every catchment cell holds a position; any
      // other value is left nodata rather than read past the table.
      if (!TruncatedCode(landuse[r][c], position) || position < 1 || position > types) continue;
      const multilayer_landuse_entry& entry = table[position];
      // All layer grids get a value: with 3 grids, a type of 2 layers writes its two land-use
      // positions and then -9999 in the third.
      for (int n = 1; n <= layer_count; ++n)
        layers[static_cast<std::size_t>(n)][r][c] =
            n <= entry.GetLayerCount() ? entry.GetLanduseLayers()[n] : kNoLayer;
    }
  });
}

int table_set::MultilayerLayers(int position, const int*& layers) {
  layers = nullptr;
  // Position 0 is the header and counts as out of range, as does any position in an empty table;
  // the caller sees -1 and a null pointer.
  if (position < 1 || position >= static_cast<int>(multilayer_.size())) return -1;
  const multilayer_landuse_entry& entry = multilayer_[static_cast<std::size_t>(position)];
  // Points into the table itself, so it is good only until Release frees multilayer_.
  layers = entry.GetLanduseLayers();
  return entry.GetLayerCount();
}

void table_set::generateMultiLayerParameterGrids(defaultini& settings, int layer_count) {
  vegetation_.Generate(settings, landuse_, layer_count);
}

void table_set::UpdateLanduseParameters(defaultini& settings, long hour, long day, long month,
                                        long year, int step_minutes) {
  vegetation_.Update(settings, landuse_, hour, day, month, year, step_minutes);
}

void table_set::WriteStorageSection(defaultini& settings, std::FILE* file) {
  vegetation_.WriteStorageSection(settings, landuse_, file);
}

void table_set::ReadStorageSection(defaultini& settings, const std::string& path) {
  vegetation_.ReadStorageSection(settings, landuse_, path);
}

void table_set::Release(defaultini& settings) {
  // The grids go first because their release still takes landuse_. The settings object's pointers
  // are cleared before the tables are freed, so it is not left pointing to freed entries.
  vegetation_.Release(settings, landuse_);
  settings.SetLanduseTable(nullptr);
  settings.SetMultilayerTable(nullptr);
  // Swapping with an empty temporary gives the memory back; clear() would keep the capacity.
  std::vector<landuse_entry>().swap(landuse_);
  std::vector<multilayer_landuse_entry>().swap(multilayer_);
  ReleaseSoilTable(settings);
}

}  // namespace tavro
