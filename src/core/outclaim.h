// output_claims: every file a run writes is claimed by one output only.
//
// Two outputs of one run given one file name (two statistics tables, a table
// and a grid, two grids whose date-stamped or summed names coincide, a point
// file and the storage content file, ...) would write into each other: the
// rows of two tables under one header, a grid overwritten by another, the
// other file missing. Each output therefore claims the files it will write
// when it is set up, and a file claimed twice ends the set-up with a FATAL
// naming both outputs (17: the control file names them).
//
// Names are compared as paths: relative to the working directory, with "./",
// "//" and "dir/../" taken out, so "output/a.stat", "output//a.stat" and
// "./output/a.stat" are one file. Outputs whose names carry the date of the
// step claim a pattern in which the date stands as "<date>" (or "<date4>"
// for a stack's name cut to four characters, "<yymm>", ...): two outputs
// that claim one pattern write the same files at the same steps.
//
// The claims live in the one open output_claims object (the application's,
// for the run); without one, claiming does nothing, so that components set
// up alone in tests write what they like. Used on the driver thread only.
#pragma once

#include <map>
#include <string>

namespace tavro {

class diagnostics_log;

class output_claims {
 public:
  explicit output_claims(diagnostics_log& diag);
  ~output_claims();
  output_claims(const output_claims&) = delete;
  output_claims& operator=(const output_claims&) = delete;

 private:
  friend void ClaimOutputFile(const std::string& path, const std::string& what);
  diagnostics_log& diag_;
  output_claims* outer_ = nullptr;
  std::map<std::string, std::string> claims_;  // normalised path -> what writes it
};

// The path as claims compare it: absolute, lexically normal.
std::string ClaimedPathOf(const std::string& path);

// Claims path (as the output opens it, output directory included) for what
// ("statistics table \"soil_qd\" of unsatzon_model", ...). The same output
// may claim a file again; another output's claim ends the set-up: FATAL
// "two outputs of this run write the file <path>: <first> and <what>", 17.
void ClaimOutputFile(const std::string& path, const std::string& what);

}  // namespace tavro
