// Multilayer land-use entries and their table reader (see multilay.h).
//
// Failures log a FATAL naming the entry and the item, then the table's own
// entry "multilayer_landuse_table code C: some parameters could not be read"
// with the block, and throw 110: a negative entry count, the end of the file
// before the last entry or inside a block, an unreadable code, an item
// without "= value;" and a layer list without any code. An entry line
// without "Landuse_Layers" ends with 112, differing layer counts with 111.
#include "tables/multilay.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sstream>

#include "core/ctlread.h"
#include "core/diaglog.h"
#include "core/strutil.h"
#include "settings/defltuzr.h"
#include "tables/tabitem.h"

namespace tavro {

namespace {

constexpr const char* kLayersKey = "Landuse_Layers";

[[noreturn]] void FailEntry(diagnostics_log& diag, int code, const std::string& block,
                            const std::string& specific) {
  if (!specific.empty()) diag << specific << kEndEntry;
  diag << "FATAL: multilayer_landuse_table code " << code << ": some parameters could not be read\n"
       << block << kEndEntry;
  throw kMultilayerEntryError;
}

[[noreturn]] void FailNoLayers(diagnostics_log& diag, const std::string& text) {
  diag << "FATAL: multiple landuse table: parameter Landuse_Layers not found " << text << kEndEntry;
  throw kMultilayerNoLayersError;
}

// One layer field read as "%d" reads it: white space skipped, digits taken as
// far as they go; false when no integer starts the field.
bool LayerCode(const std::string& field, int& code) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(field.c_str(), &end, 10);
  if (end == field.c_str() || errno == ERANGE || value > INT_MAX || value < INT_MIN) return false;
  code = static_cast<int>(value);
  return true;
}

// A layer field that is not wholly one land-use code is read as the format
// reads it, skipped or taken for the digits it begins with ("3 7" is code 3:
// blanks do not separate codes); either way the entry gets other layers
// than written, which a WARNING names.
void WarnAboutLayerFields(diagnostics_log& diag, const std::string& where,
                          const std::string& block) {
  const table_item item = FindTableItem(block, kLayersKey);
  if (item.state != item_state::kFound) return;
  std::vector<std::string> fields;
  Tokenize(item.value, ",;", fields);
  for (const std::string& field : fields) {
    const std::size_t first = field.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) continue;
    const std::string shown = field.substr(first, field.find_last_not_of(" \t\r\n") + 1 - first);
    long long whole = 0;
    if (ParseWholeInteger(shown, INT_MIN, INT_MAX, whole) == number_fault::kNone) continue;
    int code = 0;
    diag << "WARNING: " << where << ": the field \"" << shown << "\" of \"" << kLayersKey
         << "\" is not one land-use code (codes are whole numbers separated by commas): "
         << (LayerCode(field, code) ? "it is read as layer code " + std::to_string(code)
                                    : std::string("it is skipped, which leaves the entry a layer less"))
         << kEndEntry;
  }
}

}  // namespace

multilayer_landuse_entry::multilayer_landuse_entry() = default;

bool multilayer_landuse_entry::ReadLayerCodes(const std::string& block, const char* key,
                                              std::vector<int>& codes, int& count) {
  const table_item item = FindTableItem(block, key);
  if (item.state != item_state::kFound) return false;
  std::vector<std::string> fields;
  Tokenize(item.value, ",;", fields);
  codes.assign(1, 0);
  for (const std::string& field : fields) {
    int code = 0;
    if (LayerCode(field, code)) codes.push_back(code);
  }
  count = static_cast<int>(codes.size()) - 1;
  codes[0] = count;
  return true;
}

void multilayer_landuse_entry::ReadBlockEntry(diagnostics_log& diag, const std::string& block) {
  if (block.find(kLayersKey) == std::string::npos) FailNoLayers(diag, block);
  const std::string entry = "FATAL: multilayer_landuse_table code ";

  std::istringstream head(block);
  int code = 0;
  std::string code_word;
  if (!(head >> code_word) || ReadIntegers(code_word, &code, 1) != 1)
    FailEntry(diag, code_, block,
              entry + std::to_string(code_) + ": the block does not begin with its code");
  std::string name;
  head >> name;
  code_ = code;
  code_as_read_ = code;
  name_ = name;

  std::vector<int> codes;
  int count = 0;
  if (!ReadLayerCodes(block, kLayersKey, codes, count))
    FailEntry(diag, code_, block,
              entry + std::to_string(code_) +
                  ": item \"Landuse_Layers\" has no value of the form \"Landuse_Layers = "
                  "code, code, ...;\"");
  if (count == 0)
    FailEntry(diag, code_, block,
              entry + std::to_string(code_) + ": \"Landuse_Layers\" holds no land-use code");
  landuse_layers_ = codes;
  layer_codes_as_read_ = codes;
  layer_count_ = count;

  const std::pair<const char*, double*> values[] = {{"k_extinct", &k_extinct_},
                                                    {"LAI_scale", &lai_scale_}};
  for (const auto& [key, destination] : values) {
    const table_item item = FindTableItem(block, key);
    if (item.state == item_state::kMalformed)
      FailEntry(diag, code_, block,
                entry + std::to_string(code_) + ": item \"" + key +
                    "\" has no value of the form \"" + key + " = value;\"");
    if (item.state == item_state::kFound &&
        ParseWholeNumber(item.value, *destination) != number_fault::kNone)
      FailEntry(diag, code_, block,
                entry + std::to_string(code_) + ": \"" + key + "\" = \"" + item.value +
                    "\" is not one finite number");
  }
}

void ReadMultilayerSection(defaultini& settings, std::vector<multilayer_landuse_entry>& table) {
  table.clear();
  settings.SetMultilayerTable(nullptr);
  if (!settings.FindSection("[multilayer_landuse]", false)) return;  // one layer per cell

  diagnostics_log& diag = *settings.Log();
  std::FILE* file = settings.ControlFile();
  const char* const name = "multilayer_landuse_table";
  const int count = ReadEntryCount(settings, name, kMultilayerEntryError);
  MakeTable(diag, table, count, name, file, kMultilayerEntryError);
  settings.SetMultilayerTable(table.data());
  for (int i = 1; i <= count; ++i) table[static_cast<std::size_t>(i)].SetCode(i);
  table[0].SetCode(count);

  std::string line;
  for (int i = 1; i <= count; ++i) {
    multilayer_landuse_entry& entry = table[static_cast<std::size_t>(i)];
    const long entry_offset = std::ftell(file);
    ReadEntryLine(file, line, diag, name, i, count, kMultilayerEntryError);
    // An entry whose line lacks the layer list could not be used by the
    // code check: it is an error, not an entry with defaults.
    if (line.find(kLayersKey) == std::string::npos) FailNoLayers(diag, line);
    std::string block = line + "\n";
    if (!CompleteBlock(file, block)) {
      std::istringstream head(block);
      int code = i;
      head >> code;
      FailEntry(diag, code, block,
                "FATAL: multilayer_landuse_table code " + std::to_string(code) +
                    ": the control file ends inside the entry's block (no \"}\")");
    }
    std::istringstream head(block);
    int code = i;
    head >> code;
    WarnAboutUnknownKeys(diag,
                         block_place{settings.ControlFilePath(), "[multilayer_landuse]",
                                     "multilayer land use " + std::to_string(code), file,
                                     entry_offset},
                         block, [](std::string_view key) {
                           return key == kLayersKey || key == "k_extinct" || key == "LAI_scale";
                         });
    entry.ReadBlockEntry(diag, block);
    WarnAboutLayerFields(diag,
                         ControlLineName(settings.ControlFilePath(), ControlLineAt(file, entry_offset)) +
                             ", section [multilayer_landuse], multilayer land use " +
                             std::to_string(entry.GetCode()),
                         block);
    if (i >= 2) {
      const multilayer_landuse_entry& previous = table[static_cast<std::size_t>(i - 1)];
      if (entry.GetLayerCount() != previous.GetLayerCount()) {
        diag << "FATAL: \nThe numbers of landuse layers has to be equal for all "
                "multilayer-landuse types\n(here: multilayer-landuse type "
             << entry.GetCode() << ": " << entry.GetLayerCount()
             << " layers, but multilayer-landuse type " << previous.GetCode() << ": "
             << previous.GetLayerCount() << " layers)\n\n"
             << kEndEntry;
        throw kMultilayerLayerCountError;
      }
    }
  }
}

}  // namespace tavro
