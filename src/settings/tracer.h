// tracer_ini_class: the tracer table of "[substance_transport]" — up to nine
// dissolved substances carried with the water.
//
// Input: the compiled control file. The section holds the number of tracers
// (a decimal number; 0 or less: no tracers) followed by one line per tracer,
// which holds its whole definition with its keys in any order:
//   Chloride non_radioactive non_evaporating min_conc = 0 max_conc = 5 mg/l
//     soilini = 0.1 gwini = 0.2 statcode = 2001 gridcode = 0 path = out/
//     statext = tab gridext = asc
// (all on one line). Output: the tracer count and the table (entries 1..n,
// see core/tracerrec.h). Units: concentrations as given, half_time in days.
//
// Keys are searched as text and the first occurrence counts, so a key also
// matches inside a longer word; "non_radioactive" and "non_evaporating"
// decide where present, since they contain the positive forms.
#pragma once

#include <string>
#include <vector>

#include "core/modelobj.h"
#include "core/tracerrec.h"

namespace tavro {

// Error codes of the table.
inline constexpr int kTracerEntryError = 56;
inline constexpr int kTooManyTracers = 58;
inline constexpr int kDuplicateTracerId = 59;

// The outcome of reading one tracer line: code 0, or the FATAL message
// (without "FATAL: ") and its code.
struct tracer_line_result {
  int code = 0;
  std::string message;
  // For a value that is not wholly a number: "the KEY \"text\" why".
  std::string point;
};

// Reads tracer number index (1-based) from its line into entry. The id check
// against the earlier tracers is the caller's (TracerIdClash).
tracer_line_result ParseTracerLine(const std::string& line, int index, int tracer_count,
                                   tracer_entry& entry);

// The first three characters of the line's first word, lower case, padded
// with '_' ("N" gives "n__"); "___" for a line without a word.
std::string TracerId(const std::string& line);

// The message of code 59 when entry index shares its id with an earlier
// entry of table (entries 1..index-1), else an empty result.
tracer_line_result TracerIdClash(const std::vector<tracer_entry>& table, int index);

class tracer_ini_class : public modelobject {
 public:
  // Reads the table; failures go into error (other exceptions: 103) after
  // their FATAL entry, with count 0 and table null. table points into this
  // object and lives until ReleaseModule.
  tracer_ini_class(const modelobject_args& args, int& error, int& tracer_count,
                   tracer_entry*& table);
  void ReleaseModule() override;

  int TracerCount() const { return tracer_count_; }

 private:
  void ReadTable();

  int tracer_count_ = 0;
  std::vector<tracer_entry> table_;  // entries 0..n; entry 0 stays empty
};

}  // namespace tavro
