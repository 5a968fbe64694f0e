// table_set: the land-use, multilayer land-use and soil tables of a run, as
// the settings object reaches them through table_services. The application
// creates one, hands it to the settings object (SetTableServices) and keeps
// it until the settings object is released.
//
// It owns the tables; the settings object and, through it, the sub-models
// get pointers to their first entry (entry 0, the header). It reads them in
// start-up step 3, checks the "landuse" grid's codes and makes the land-use
// layer grids "landuse1".."landuseN" in step 13, makes the land-use parameter
// grids in step 14 and updates them every time step.
#pragma once

#include <vector>

#include "settings/tablesvc.h"
#include "tables/landuse.h"
#include "tables/multilay.h"
#include "tables/vegrids.h"

namespace tavro {

// Error codes of the land-use code check.
inline constexpr int kUnknownMultilayerCode = 311;
inline constexpr int kUnknownLayerCode = 312;

class table_set : public table_services {
 public:
  void ReadMultilayerLanduseTable(defaultini& settings) override;
  void ReadLanduseTable(defaultini& settings) override;
  void ReadSoilTable(defaultini& settings) override;
  // Checks the codes of grid record landuse_index against the multilayer
  // table when there is one, else against the land-use table, and replaces
  // them by table positions; with a multilayer table also checks the layer
  // codes and replaces them by land-use table positions.
  void CheckLanduseCodes(defaultini& settings, int landuse_index) override;
  // The layer grids "landuse1".."landuseN" of the multilayer table.
  void MakeLanduseLayerGrids(defaultini& settings) override;
  // The land-use parameter grids of layers 1..layer_count (see vegrids.h).
  void generateMultiLayerParameterGrids(defaultini& settings, int layer_count) override;
  void UpdateLanduseParameters(defaultini& settings, long hour, long day, long month, long year,
                               int step_minutes) override;
  void check_SOIL_Codes(defaultini& settings, int soil_index) override;
  // The section "[landuse_parameter_grids]" of the storage content file.
  void WriteStorageSection(defaultini& settings, std::FILE* file) override;
  void ReadStorageSection(defaultini& settings, const std::string& path) override;
  // The land-use table positions of the layers of multilayer position
  // position (after the code check), for the rebuild of the layer grids.
  int MultilayerLayers(int position, const int*& layers) override;
  // Writes the end state of the cells' fixpoint days, frees the tables and
  // clears the settings object's pointers to them.
  void Release(defaultini& settings) override;

  const std::vector<landuse_entry>& LanduseEntries() const { return landuse_; }
  const std::vector<multilayer_landuse_entry>& MultilayerEntries() const { return multilayer_; }
  const vegetation_grids& Vegetation() const { return vegetation_; }

 private:
  std::vector<landuse_entry> landuse_;
  std::vector<multilayer_landuse_entry> multilayer_;
  vegetation_grids vegetation_;
};

}  // namespace tavro
