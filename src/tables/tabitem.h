// tabitem: the pieces the table readers share — the entry count and the
// entry lines and blocks of a table section, items of the form
// "key = value;" inside a block, numbers read from item values, and lists
// counted and read.
//
// A key is found as a whole word followed by '=' (FindItemValue of
// core/ctlread.h); only its first item counts. Its value runs from that '='
// to the next ';', exclusive. A key standing as a whole word without '='
// behind it, or a value without ";", is malformed.
//
// Stateless; the item and number readers are thread-safe and log nothing,
// the section readers log their FATAL entries on the driver thread.
#pragma once

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "core/ctlread.h"
#include "core/diaglog.h"
#include "core/errcodes.h"
#include "core/strutil.h"

namespace tavro {

class modelobject;

// --- sections ---------------------------------------------------------------------
// The entry count that opens a table section (an integer; the rest of its
// line is ignored). A negative count logs a FATAL naming table and throws
// error_code; an unreadable one is a control-file error (17).
int ReadEntryCount(modelobject& owner, const char* table, int error_code);

// table := count + 1 entries as constructed. A count the rest of file cannot
// hold: a FATAL naming table and count, error_code; no memory: code 1.
template <typename Entry>
void MakeTable(diagnostics_log& diag, std::vector<Entry>& table, int count, const char* name,
               std::FILE* file, int error_code) {
  // Every entry takes at least one byte of the control file: a count above
  // what follows is a typo, not a reason to allocate gigabytes.
  const long long left = BytesLeft(file);
  if (count > left) {
    diag << "FATAL: " << name << ": the number of entries is " << count << ", but only " << left
         << " bytes of the control file follow it" << kEndEntry;
    throw error_code;
  }
  try {
    table = std::vector<Entry>(static_cast<std::size_t>(count) + 1);
  } catch (const std::exception&) {
    diag << "FATAL: " << name << ": no memory for " << count << " entries" << kEndEntry;
    throw kErrNoMemory;
  }
}

// The first line of entry `entry` of `count`; the end of the file instead
// logs a FATAL naming table and the entry and throws error_code.
void ReadEntryLine(std::FILE* file, std::string& line, diagnostics_log& diag, const char* table,
                   int entry, int count, int error_code);

// Appends the following lines, each with its line end, to block until the
// text contains '}'; false when the file ends first.
bool CompleteBlock(std::FILE* file, std::string& block);

// --- items --------------------------------------------------------------------------

enum class item_state {
  kAbsent,     // the key does not occur
  kMalformed,  // the key occurs, but no '=' ... ';' value follows it
  kFound,
};

struct table_item {
  item_state state = item_state::kAbsent;
  std::string value;  // the value text when found
};

table_item FindTableItem(std::string_view text, std::string_view key);

// Number of non-empty fields of text split at blanks, tabs, line ends, ';'
// and ',' (the count that fixes the length of a day list).
int CountListFields(const std::string& text);

}  // namespace tavro
