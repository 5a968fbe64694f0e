// multilayer_landuse_entry: one multilayer land-use type — the land-use
// codes of its vegetation layers, top to bottom, and two canopy parameters —
// and the reader of the optional section "[multilayer_landuse]".
//
// When the table exists the grid "landuse" holds multilayer codes; the
// start-up code check turns them into positions in this table and the layer
// codes into positions in the land-use table. All entries of one table have
// the same layer count, the number of vegetation layers of the run.
//
// Units: k_extinct and LAI_scale are dimensionless.
#pragma once

#include <string>
#include <vector>

namespace tavro {

class diagnostics_log;
class defaultini;

// Error codes of the multilayer land-use table.
inline constexpr int kMultilayerEntryError = 110;   // an entry cannot be read
inline constexpr int kMultilayerLayerCountError = 111;  // layer counts differ
inline constexpr int kMultilayerNoLayersError = 112;    // no "Landuse_Layers"

struct multilayer_landuse_entry {
 public:
  multilayer_landuse_entry();

  // Fills the entry from its block (code, name, "Landuse_Layers",
  // "k_extinct", "LAI_scale"). A block without "Landuse_Layers" ends with
  // 112; any other unreadable item with 110.
  void ReadBlockEntry(diagnostics_log& diag, const std::string& block);
  // The layer codes of key in block: the value split at ',' and ';' (blanks
  // do not split), each field read as an integer; a field that does not read
  // as one is skipped. codes gets count + 1 elements, codes[0] = count.
  // False when key is absent or has no "= value;".
  static bool ReadLayerCodes(const std::string& block, const char* key, std::vector<int>& codes,
                             int& count);

  // In entry 0 the number of entries.
  int GetCode() const { return code_; }
  void SetCode(int code) { code_ = code; }
  const std::string& GetName() const { return name_; }
  int GetLayerCount() const { return layer_count_; }
  // Element i the land-use code of layer i (after the start-up check its
  // land-use table position); element 0 the layer count.
  const int* GetLanduseLayers() const { return landuse_layers_.data(); }
  int* MutableLanduseLayers() { return landuse_layers_.data(); }
  // The layer codes and the code as the table gives them; never rewritten.
  const int* GetLayerCodesAsRead() const { return layer_codes_as_read_.data(); }
  int GetCodeAsRead() const { return code_as_read_; }
  double GetKExtinct() const { return k_extinct_; }
  double GetLAIScale() const { return lai_scale_; }

 private:
  std::string name_;
  int code_ = 0;
  std::vector<int> landuse_layers_;  // 0: count, 1..count: layers
  int layer_count_ = 1;
  std::vector<int> layer_codes_as_read_;
  int code_as_read_ = 0;
  double k_extinct_ = 0.3;  // extinction coefficient of the layered canopy
  double lai_scale_ = 10;   // leaf-area scaling of the layered canopy
};

// Reads "[multilayer_landuse]" of the settings object's open control file
// into table and hands it to the settings object; without the section the
// table is left empty and the settings object keeps none.
void ReadMultilayerSection(defaultini& settings, std::vector<multilayer_landuse_entry>& table);

}  // namespace tavro
