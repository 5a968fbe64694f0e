// Table block items and list reading (see tabitem.h).
#include "tables/tabitem.h"

#include <cctype>
#include <vector>

#include "core/ctlread.h"
#include "core/modelobj.h"
#include "core/strutil.h"

namespace tavro {

namespace {

// The cast matters: isalnum is undefined for a negative char, which a byte above 127 is where char
// is signed.
bool IsWordChar(char ch) { return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_'; }

}  // namespace

int ReadEntryCount(modelobject& owner, const char* table, int error_code) {
  std::string rest;
  int count = 0;
  owner.ReadValue(owner.ControlFile(), "%d", &count, table, rest);
  // MakeTable converts the count to std::size_t and compares it only with an upper bound, so a
  // negative one has to stop here.
  if (count < 0) {
    *owner.Log() << "FATAL: " << owner.ControlFilePlace(owner.LastValueOffset()) << ": " << table
                 << ": the number of entries is " << count
                 << ", it must not be negative" << kEndEntry;
    throw error_code;
  }
  return count;
}

void ReadEntryLine(std::FILE* file, std::string& line, diagnostics_log& diag, const char* table,
                   int entry, int count, int error_code) {
  if (ReadControlLine(file, line)) return;
  diag << "FATAL: " << table << ": the control file ends before entry " << entry << " of " << count
       << kEndEntry;
  throw error_code;
}

bool CompleteBlock(std::FILE* file, std::string& block) {
  std::string line;
  // A block already holding '}' reads nothing. Lines go in whole, so text behind the brace on its
  // line stays in block.
  while (block.find('}') == std::string::npos) {
    if (!ReadControlLine(file, line)) return false;
    block += line + "\n";
  }
  return true;
}

table_item FindTableItem(std::string_view text, std::string_view key) {
  table_item item;
  const std::size_t from = FindItemValue(text, key, false);
  if (from == std::string_view::npos) {
    // The key as a whole word opening an item, but without "=" behind it.
    for (std::size_t at = text.find(key); at != std::string_view::npos;
         at = text.find(key, at + 1)) {
      const std::size_t end = at + key.size();
      std::size_t before = at;
      while (before > 0 && std::isspace(static_cast<unsigned char>(text[before - 1]))) --before;
      const bool opens = before == 0 || text[before - 1] == '{' || text[before - 1] == ';';
      // The character behind the key must not continue the word: key "root" does not match in "{
      // rootdepth", but it does in "{ root ;", which is malformed.
      if (opens && (end >= text.size() || !IsWordChar(text[end]))) {
        item.state = item_state::kMalformed;
        break;
      }
    }
    return item;
  }
  const std::size_t end = text.find(';', from);
  // Without a closing ';' there is no telling where the value ends, so nothing is stored in value.
  if (end == std::string_view::npos) {
    item.state = item_state::kMalformed;
    return item;
  }
  item.state = item_state::kFound;
  item.value = std::string(text.substr(from, end - from));
  return item;
}

int CountListFields(const std::string& text) {
  std::vector<std::string> fields;
  // Only the count is wanted; the fields are dropped.
  return Tokenize(text, " \t\r\n;,", fields);
}

}  // namespace tavro
