// RegionalSuperposition (see regsuper.h): the section with its blocks and
// the calls of the time loop, each handed on to every block.
#include "meteo/regsuper.h"

#include <climits>
#include <cstdio>
#include <string>

#include "core/ctlread.h"
#include "core/diaglog.h"
#include "core/errcodes.h"

namespace tavro {

// Turns the section's text into a list of superposition blocks and hands each later call of the
// time loop to them in file order. The constructor reads the blocks, RunStep computes them,
// WriteOutputs and FlushBuffers pass straight through, and ReleaseModule gives them up. Every
// block is built with a reference to this module, so the region values must be set before the
// section is read. After a failed set-up the list is empty and the later calls loop over nothing.
RegionalSuperposition::RegionalSuperposition(int& error, const shared_run_values& values,
                                             statistics_registry* registry,
                                             int registry_capacity, int region_count,
                                             const int* region_rank_table,
                                             int largest_region_code)
    : teilmodellklasse(error, values),
      registry_(registry),
      registry_capacity_(registry_capacity),
      rank_table_(region_rank_table) {
  region_count_ = region_count;
  largest_region_code_ = largest_region_code;
  ReadOwnParameters(error, [&] { ReadBlocks(); });
  // A failed section gives back what its earlier blocks made.
  if (error != 0) ReleaseBlocks();
}

RegionalSuperposition::~RegionalSuperposition() {
  // Blocks left by a failed set-up free their own grids only.
  blocks_.clear();
}

void RegionalSuperposition::ReadBlocks() {
  std::string line;
  // Taken before the read, so that an error message gives the place of this line and not of the
  // one after it.
  const long count_offset = std::ftell(control_file_);
  if (!ReadControlLine(control_file_, line) || line.find("NumberOfEntities") == std::string::npos) {
    *diag_ << "FATAL: could not read \"NumberOfEntities\" keyword in section [" << module_name_
           << "]\n\n" << kEndEntry;
    throw kErrNoNumberOfEntities;
  }
  const std::size_t equals = line.find('=');
  // A missing "=" makes semicolon npos too, so the one test below catches either missing sign.
  // From "NumberOfEntities = 3;" the parser gets " 3"; a count of 0 is valid and reads no blocks.
  const std::size_t semicolon = equals == std::string::npos ? equals : line.find(';', equals);
  long long n = -1;
  if (semicolon == std::string::npos ||
      ParseWholeInteger(std::string_view(line).substr(equals + 1, semicolon - equals - 1), 0,
                        INT_MAX, n) != number_fault::kNone) {
    *diag_ << "FATAL: " << ControlFilePlace(count_offset)
           << ": \"NumberOfEntities = <number of blocks>;\" needs a whole number from 0 on "
              "between \"=\" and \";\", read \""
           << line << "\"" << kEndEntry;
    throw kErrControlFile;
  }

  for (long long b = 1; b <= n; ++b) {
    const long offset = std::ftell(control_file_);
    std::string text;
    bool closed = false;
    // Lines are joined up to and including the first one with "}", so whatever follows the brace
    // on that line still belongs to this block.
    while (ReadControlLine(control_file_, line)) {
      // The next section's line: this one has ended.
      if (FirstWord(line).substr(0, 1) == "[") break;
      text += line;
      text += '\n';
      if (line.find('}') != std::string::npos) {
        closed = true;
        break;
      }
    }
    if (!closed) {
      *diag_ << "FATAL: " << ControlFilePlace(offset) << ": the section ends after " << b - 1
             << " of the " << n << " superposition blocks that \"NumberOfEntities\" announces"
             << (text.empty() ? "" : " (block " + std::to_string(b) + " lacks its \"}\")")
             << kEndEntry;
      throw kErrControlFile;
    }
    // Blocks enter the list one by one; if a later one throws, the constructor still finds the
    // earlier ones here to release.
    blocks_.push_back(std::make_unique<cSuperposition>(*this, text, offset));
  }
}

void RegionalSuperposition::RunStep(long hour, long day, long month, long year) {
  SetCurrentDate(model_date{hour, day, month, year});
  teilmodellklasse::RunStep(hour, day, month, year);
  for (auto& block : blocks_) block->Compute(hour, day, month, year);
}

void RegionalSuperposition::WriteOutputs() {
  for (auto& block : blocks_) block->WriteOutputs();
}

void RegionalSuperposition::FlushBuffers() {
  for (auto& block : blocks_) block->FlushBuffers();
}

// Release must come before clear, since destroying a block frees only its own grids. A second call
// finds an empty list and does nothing.
void RegionalSuperposition::ReleaseBlocks() {
  for (auto& block : blocks_) block->Release();
  blocks_.clear();
}

void RegionalSuperposition::ReleaseModule() {
  ReleaseBlocks();
  teilmodellklasse::ReleaseModule();
}

}  // namespace tavro
