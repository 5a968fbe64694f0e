// Soil table: reading "[soil_table]" entry by entry, the code check of the
// grid "soil_types", the table's release and the per-layer table builders
// (see soiltab.h). The entry parsers are in soiltab_read.cpp.
#include "tables/soiltab.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/ctlread.h"
#include "core/diaglog.h"
#include "core/errcodes.h"
#include "settings/codecheck.h"
#include "settings/defltuzr.h"
#include "tables/tabitem.h"

namespace tavro {

namespace {

constexpr int kSoilCodeMissing = 32;

bool IsBlankLine(const std::string& line) {
  return line.find_first_not_of(" \t\r\n") == std::string::npos;
}

// The entry's code as its first word gives it, else its position.
int LeadingCode(const std::string& text, int position) {
  int code = 0;
  return ReadIntegers(text, &code, 1) == 1 ? code : position;
}

}  // namespace

void soil_entry::BuildLayerTables(int j) { tavro::BuildLayerTables(layers[j], tables[j]); }

void soil_entry::BuildFreezingCurve(int j, double x) {
  tavro::BuildFreezingCurve(layers[j], x, freezing[j], freezing_t_min);
}

void ReadSoilTable(defaultini& settings) {
  diagnostics_log* diag = settings.Log();
  settings.FindSection("[soil_table]", true);
  std::FILE* file = settings.ControlFile();
  std::string rest;
  int count = 0;
  settings.ReadValue(file, "%d", &count, "number of soil types in [soil_table]", rest);
  if (count < 0) {
    if (diag)
      *diag << "FATAL: [soil_table]: the number of soil types must be 0 or more (here " << count
            << ")" << kEndEntry;
    throw kErrSoilTable;
  }

  // Every entry takes at least one byte of the file, so a count above the
  // bytes left cannot be met: the table is made only as large as the file
  // can fill (reading then stops at the file's end with the count's message)
  // instead of a count of two billion asking for all memory.
  const int capacity = static_cast<int>(std::min<long long>(count, BytesLeft(file)));
  // Owned here until every entry is read: a failure frees the partial table.
  std::unique_ptr<soil_entry[]> table(new soil_entry[static_cast<std::size_t>(capacity) + 1]);
  table[0].code = count;
  for (int i = 1; i <= capacity; ++i) table[i].code = i;

  // A bad entry is logged and reading goes on, so that one run shows every
  // bad entry; the first one's code ends the reading.
  int first_error = 0;
  int last_good = 0;  // position of the last entry read without fault
  std::string line;
  for (int i = 1; i <= count; ++i) {
    // Empty lines (comment lines of the control file) stand between entries.
    bool have_line = false;
    long entry_offset = std::ftell(file);
    while ((have_line = ReadControlLine(file, line)) && IsBlankLine(line))
      entry_offset = std::ftell(file);
    if (!have_line || i > capacity) {
      if (diag)
        *diag << "FATAL: [soil_table]: the control file ends after " << i - 1 << " of " << count
              << " soil types" << kEndEntry;
      throw first_error ? first_error : kErrSoilTable;
    }
    soil_entry& entry = table[i];
    const std::string first_line = line;
    const soil_entry_place place{settings.ControlFilePath(), ControlLineAt(file, entry_offset)};
    try {
      if (!StartsSoilBlock(line)) {
        entry.ReadOneLineEntry(diag, line, place);
      } else {
        std::string text = line + "\n";
        while (text.find('}') == std::string::npos) {
          if (!ReadControlLine(file, line)) {
            if (diag) {
              const int code = LeadingCode(text, i);
              *diag << "FATAL: Soil table code " << code
                    << ": the control file ends before the \"}\" that closes the entry"
                    << kEndEntry;
              *diag << "FATAL: Soil table code " << code << ": some values could not be read\n"
                    << text << kEndEntry;
            }
            throw kErrTableEntry;
          }
          text += line + "\n";
        }
        if (diag)
          WarnAboutUnknownKeys(*diag,
                               block_place{settings.ControlFilePath(), "[soil_table]",
                                           "soil type " + std::to_string(LeadingCode(text, i)),
                                           file, entry_offset},
                               text, IsSoilBlockKey);
        entry.ReadBlockEntry(diag, text, place);
      }
    } catch (const std::bad_alloc&) {
      // A layer count beyond memory (a typo such as 3000000000 layers).
      if (diag)
        *diag << "FATAL: Soil table code " << LeadingCode(first_line, i)
              << ": no memory for the layers of this soil type\n" << first_line << kEndEntry;
      if (!first_error) first_error = StartsSoilBlock(first_line) ? kErrTableEntry : kErrSoilTable;
      if (std::feof(file)) throw first_error;
      continue;
    } catch (int code) {
      if (!first_error) first_error = code;
      if (std::feof(file)) throw first_error;  // nothing more to read
      continue;
    }
    const soil_entry& before = table[last_good];
    if (last_good > 0 && entry.layer_count != before.layer_count) {
      if (diag)
        *diag << "FATAL: the numbers of soil layers has to be equal for all soil types\n(here: "
                 "soil type "
              << entry.code << ": " << entry.layer_count << " layers, but soil type "
              << before.code << ": " << before.layer_count << " layers)\n\n"
              << kEndEntry;
      if (!first_error) first_error = kErrSoilTable;
    }
    last_good = i;
  }
  if (first_error) throw first_error;
  // The header carries the common layer count too.
  table[0].layer_count = count > 0 ? table[1].layer_count : 0;

  ReleaseSoilTable(settings);
  settings.SetSoilTable(table.release());
}

void CheckSoilCodes(defaultini& settings, int soil_index) {
  const soil_entry* table = settings.SoilTable();
  const int entries = table ? table[0].code : 0;
  std::vector<int> codes(static_cast<std::size_t>(entries) + 1, 0);
  for (int k = 1; k <= entries; ++k) codes[k] = table[k].code;
  CheckAndReplaceCodes(settings, soil_index, codes,
                       {"1.: checking soil type codes", "2.:replacing soil type codes ",
                        "soil type ", "is not present in the control file "},
                       false, kSoilCodeMissing);
}

void ReleaseSoilTable(defaultini& settings) {
  delete[] settings.SoilTable();
  settings.SetSoilTable(nullptr);
}

}  // namespace tavro
