// SpecialOutputClass (point output): time series of grid and stack values at points.
//
// Inputs: the optional control-file section "[special_output]": the module
// header, a line "numfiles = n;", then n blocks in braces, each with
// "header = <word>;", "filename = <name>;" and entities
// "entity { ID = <grid>; Symbol = <label>; Xcoords = x1, x2; Ycoords = y1, y2;
// Level = l1, l2; }" (Level optional); the grids and stacks of the grid store
// ("MPIRegions" marks the cells of this instance); the sub-step count of the
// soil, surface and groundwater loop.
// Outputs: one text file per block: three header lines (the points' columns
// and rows, the header text, their coordinates), then one line per time
// step: year, month, day, hour and the value at every point of every entity,
// in entity order; -9999 where a point has no value (no such grid, outside
// the catchment or the stack's levels).
// Units: coordinates in the model grid's map units; values in their grid's
// units. Fluxes of the sub-step loop are summed over the sub-steps of the
// step (amounts per step); every other grid gives its value at the step end.
//
// Lines are buffered within a budget of 2 MiB per file (32 bytes of date and
// 8 per point and line), the buffer growing with the lines held, and appended
// when the buffer is full, on Flush (every day's end, Ctrl-C menu, run end)
// and never from inside a parallel region.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/linebuf.h"
#include "core/teilmod.h"

namespace tavro {

// Buffer budget of one output file in bytes.
inline constexpr long kSpecialOutputBudget = 2097152;

// Lines of a file's buffer: the budget over 32 bytes of date and 8 per value
// (points + 1 values per line), at least 1.
long SpecialOutputLineCapacity(int points);

// Cell of a point, 1-based: column ceil((x - xllcorner) / cellsize), row
// nrows - floor((y - yllcorner) / cellsize). A point on a cell border belongs
// to the cell west of it or north of it, so x = xllcorner gives column 0.
int PointColumn(double x, double xllcorner, double cellsize);
int PointRow(double y, double yllcorner, double cellsize, int nrows);

// True when the identifier names a flux of the sub-step loop (it contains
// "groundwater_recharge", "interflow", "gw_flow_x_" ...): such grids are
// summed over the sub-steps.
bool IsSubStepFlux(std::string_view identifier);

// --- key statements of a block text ----------------------------------------------

enum class key_status {
  kAbsent,      // the key does not occur
  kUnreadable,  // it occurs, but its value is empty or not a number
  kFound,
};

// The value of key: the text from behind its '=' to the next ';' (or the end);
// the key is found as FindItemValue (core/ctlread.h) finds it, a whole word
// followed by '=', its first item counting (lists: its last).
// One integer (the value's first word, wholly a number).
key_status ParseIntKey(std::string_view text, std::string_view key, int& value);
// The value's first white-space-delimited word.
key_status ParseStringKey(std::string_view text, std::string_view key, std::string& value);
// Numbers separated by blanks, tabs, line breaks or ','; the last occurrence
// of the key counts. An empty value gives an empty list. A token that is not
// wholly a finite number gives kUnreadable and is returned in bad_token.
key_status ParseDoubleList(std::string_view text, std::string_view key,
                           std::vector<double>& list, std::string& bad_token);
key_status ParseIntList(std::string_view text, std::string_view key, std::vector<int>& list,
                        std::string& bad_token);

// Takes the entities out of a block text: every whole word "entity" (not a
// value behind '=') must be followed, after white space, by '{'; the text
// between that '{' and the next '}' is appended to entities and the entity,
// keyword to '}', is removed from text. Returns false at the first "entity"
// without '{' or without a closing '}' (entities then holds those before it).
bool CutEntityBlocks(std::string& text, std::vector<std::string>& entities);

// --- records ----------------------------------------------------------------------------

// One "entity" of a block: a grid and its points.
struct special_output_entity {
  std::string id;      // grid-store identifier ("ID")
  std::string symbol;  // label in the file headers ("Symbol")
  int grid_index = 0;  // grid-store record, 0 when no grid carries the identifier
  std::vector<double> x;        // map units
  std::vector<double> y;
  std::vector<int> levels;      // stack level of each point; empty: none
  std::vector<int> columns;     // cells of the points, 1-based
  std::vector<int> rows;
  bool sub_step_sum = false;    // summed over the sub-steps (aggregation mode 1)
};

// One output file (one block) with its line buffer.
struct special_output_file {
  std::string header;     // one word
  std::string file_name;  // output directory prefixed
  std::vector<special_output_entity> entities;
  int points = 0;         // over all entities
  line_buffer lines;      // points + 1 values per line; columns 1..points
  bool new_line = true;   // the next call starts a line
};

class SpecialOutputClass : public teilmodellklasse {
 public:
  // Reads the section "[special_output]" (optional: absent or flow control 0,
  // the module holds no file and every operation does nothing; the section
  // name and the optional flag of values are set here) with values.sub_steps
  // as the sub-step count, checks every block and entity, then creates the
  // files with their header lines. Errors go into error: 17 for a missing or
  // unreadable statement or a block that is not closed, 1006 for unequal
  // coordinate counts, 1007 for a level count that differs or a file that
  // cannot be created, 1008 for a point outside the model grid.
  SpecialOutputClass(int& error, const shared_run_values& values);
  ~SpecialOutputClass() override;

  // Called inside the sub-step loop with in_sub_step 1 and sub_step
  // 1, 2, ..., and once after the step's outputs with 0, 0. The first call of
  // a step starts and dates a line; sub-step fluxes are summed over the
  // sub-step calls, all other entities take their value in the final call,
  // which also writes a full buffer.
  void RecordStep(long hour, long day, long month, long year, int in_sub_step, int sub_step);
  // Appends the buffered lines of every file to it (Ctrl-C menu, run end).
  void Flush();
  // Drops the files; their lines were written by Flush before.
  void ReleaseModule() override;

  const std::vector<special_output_file>& Files() const { return files_; }

 private:
  void ReadSection();
  int ReadFileCount();
  std::string ReadBlock(int block, int count);
  special_output_file ParseFileBlock(int block, std::string text);
  special_output_entity ParseEntity(int block, int entity, const std::string& text);
  void LocatePoints(special_output_entity& e);
  // Warns of every key of text that known lacks, and of every known key
  // given more than once (the first item counts, the last for the lists).
  void WarnUnknownKeys(std::string_view text, const std::vector<std::string_view>& known,
                       const std::vector<std::string_view>& lists, const std::string& where);
  void CreateFile(const special_output_file& f);
  void WriteLines(special_output_file& f);
  bool PointValue(const special_output_entity& e, std::size_t point, double& value) const;
  // Keeps the first error code (its entry is already logged), so that the
  // whole section is checked and every fault reported before it fails.
  void Remember(int code);
  [[noreturn]] void FailNow(const std::string& message);

  std::vector<special_output_file> files_;
  grid regions_ = nullptr;  // "MPIRegions" when it exists
  int first_error_ = 0;
};

}  // namespace tavro
