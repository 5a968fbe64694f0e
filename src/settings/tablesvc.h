// table_services: the land-use, multilayer land-use and soil tables as seen
// from the settings object.
//
// The tables belong to the subsystem above the settings, yet the settings
// object's start-up steps read and check them and its per-step update keeps
// the vegetation grids current. The application hands the tables' own
// implementation to the settings object (defaultini::SetTableServices), so
// the dependencies keep pointing downward. Without it, every table step ends
// with "not part of this build".
#pragma once

#include <cstdio>
#include <string>

namespace tavro {

class defaultini;
struct model_date;

class table_services {
 public:
  virtual ~table_services() = default;

  // Start-up steps (the settings object's control file is open and readable
  // through its FindSection/ReadValue primitives).
  virtual void ReadMultilayerLanduseTable(defaultini& settings) = 0;
  virtual void ReadLanduseTable(defaultini& settings) = 0;
  virtual void ReadSoilTable(defaultini& settings) = 0;
  virtual void CheckLanduseCodes(defaultini& settings, int landuse_index) = 0;
  virtual void MakeLanduseLayerGrids(defaultini& settings) = 0;
  virtual void generateMultiLayerParameterGrids(defaultini& settings, int layer_count) = 0;
  virtual void check_SOIL_Codes(defaultini& settings, int soil_index) = 0;

  // Every time step, after the periodic grids: keeps the land-use parameter
  // grids of generateMultiLayerParameterGrids in step with the date (hour,
  // day, month, year of the step; step_minutes the evapotranspiration
  // model's time step, not above 0 taken as a day). Services that make no
  // parameter grids have nothing to keep.
  virtual void UpdateLanduseParameters(defaultini& /*settings*/, long /*hour*/, long /*day*/,
                                       long /*month*/, long /*year*/, int /*step_minutes*/) {}

  // The state the land-use parameter grids carry from day to day, as a
  // section of the storage content file: written at the run end into the
  // open file, read at set-up from the file at path (the input directory
  // put in front). Services without parameter grids have none.
  virtual void WriteStorageSection(defaultini& /*settings*/, std::FILE* /*file*/) {}
  virtual void ReadStorageSection(defaultini& /*settings*/, const std::string& /*path*/) {}

  // During the run, for rebuilding the land-use layer grids after the grid
  // "landuse" was re-read: the layers of the multilayer table entry at
  // position (1-based, as the checked grid holds it). layers[n], n =
  // 1..count, is the land-use table position of layer n; returns count, or
  // -1 when position names no entry. Services that do not offer the layer
  // lists return kNoLayerLists.
  static constexpr int kNoLayerLists = -2;
  virtual int MultilayerLayers(int /*position*/, const int*& layers) {
    layers = nullptr;
    return kNoLayerLists;
  }

  // Releases the tables and everything made from them.
  virtual void Release(defaultini& settings) = 0;
};

}  // namespace tavro
