// A model object on a small model grid for the tests of the model object base,
// the grid store and the grid and stack files: diagnostics captured in
// memory, a grid store, and a scratch directory that is also the working
// directory (the run log "modell_0.log" is written there).
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/diaglog.h"
#include "core/gridstore.h"
#include "core/modelobj.h"
#include "support/test_support.h"

namespace tavro::test {

struct model_measures {
  int ncols = 4;
  int nrows = 3;
  double xllcorner = 1000.0;
  double yllcorner = 2000.0;
  double cellsize = 25.0;
  double nodata = -9999.0;
};

// A model object that counts the grids and stacks it makes and frees, so
// that a test can tell that a reader which fails half-way keeps nothing.
class counting_model : public modelobject {
 public:
  using modelobject::modelobject;
  grid matrix(long first_row, long last_row, long first_column, long last_column,
              long capacity) override {
    ++grids_made;
    return modelobject::matrix(first_row, last_row, first_column, last_column, capacity);
  }
  void FreeMatrix(grid g, long first_row, long last_row, long first_column,
                  long last_column) override {
    if (g) ++grids_freed;
    modelobject::FreeMatrix(g, first_row, last_row, first_column, last_column);
  }
  stack AllocateMatrix3D(long first_row, long last_row, int first_column, long last_column,
                         long last_level, long capacity) override {
    ++stacks_made;
    return modelobject::AllocateMatrix3D(first_row, last_row, first_column, last_column,
                                         last_level, capacity);
  }
  void FreeMatrix3D(stack s, int first_row, long last_row) override {
    if (s) ++stacks_freed;
    modelobject::FreeMatrix3D(s, first_row, last_row);
  }
  int grids_made = 0;
  int grids_freed = 0;
  int stacks_made = 0;
  int stacks_freed = 0;
};

class model_fixture {
 public:
  explicit model_fixture(const model_measures& m = {}) {
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    directory_ = dir.path().string() + "/";
    diag = std::make_unique<diagnostics_log>(dir / "diag.xml", kDebug, console);
    modelobject_args args;
    args.diag = diag.get();
    args.control_file_path = dir / "control.$$$";
    args.input_directory = directory_.c_str();
    args.output_directory = directory_.c_str();
    auto counting = std::make_unique<counting_model>(args);
    counts = counting.get();
    model = std::move(counting);
    model->SetModuleName("testmodule");
    model->SetGridMeasures(m.ncols, m.nrows, m.xllcorner, m.yllcorner, m.cellsize, m.nodata);
    model->SetOwnRows(1, m.nrows);
    model->SetGridStore(&store);
  }
  ~model_fixture() {
    std::error_code ignored;
    std::filesystem::current_path(old_cwd_, ignored);
  }

  // A grid of the model's size, every cell set to value.
  grid NewGrid(double value = 0.0) {
    grid g = model->matrix(1, model->Nrows(), 1, model->Ncols(), model->Nrows());
    for (int r = 1; r <= model->Nrows(); ++r)
      for (int c = 1; c <= model->Ncols(); ++c) g[r][c] = value;
    return g;
  }
  void Free(grid& g) {
    model->FreeMatrix(g, 1, model->Nrows(), 1, model->Ncols());
    g = nullptr;
  }
  void Free(stack& s) {
    model->FreeMatrix3D(s, 1, model->Nrows());
    s = nullptr;
  }
  std::string Path(const std::string& name) const { return directory_ + name; }
  // The console copy of the log (level prefixes are not shown there).
  std::string Log() const { return console.str(); }
  // True when the diagnostics file holds an entry of this level whose text
  // starts with text (given without its level prefix).
  bool HasEntry(int level, const std::string& text) const {
    const std::string xml = ReadFile(dir / "diag.xml");
    return xml.find("level=\"" + std::to_string(level) + "\" description= \"" +
                    EscapeXmlText(text)) != std::string::npos;
  }
  // Entries of this level in the diagnostics file.
  std::size_t CountEntries(int level) const {
    const std::string xml = ReadFile(dir / "diag.xml");
    const std::string tag = "level=\"" + std::to_string(level) + "\" description= \"";
    std::size_t n = 0;
    for (std::size_t at = xml.find(tag); at != std::string::npos; at = xml.find(tag, at + 1)) ++n;
    return n;
  }
  void ClearLog() { console.str(""); }
  // Every grid and stack the model made is freed again.
  bool AllFreed() const {
    return counts->grids_made == counts->grids_freed && counts->stacks_made == counts->stacks_freed;
  }

  scratch_dir dir;
  std::ostringstream console;
  std::unique_ptr<diagnostics_log> diag;
  grid_store store;
  std::unique_ptr<modelobject> model;
  counting_model* counts = nullptr;  // the model, counting its grids and stacks

 private:
  std::filesystem::path old_cwd_;
  std::string directory_;
};

// --- files made and read without the model's code -------------------------

inline std::vector<unsigned char> Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A binary file of the given header and cell values in the width of T
// (the test hosts are little-endian, as the files are).
template <typename T>
std::vector<unsigned char> BinaryFile(const std::vector<double>& header,
                                      const std::vector<double>& cells) {
  std::vector<unsigned char> bytes;
  for (const auto* list : {&header, &cells})
    for (double v : *list) {
      const T t = static_cast<T>(v);
      const auto* p = reinterpret_cast<const unsigned char*>(&t);
      bytes.insert(bytes.end(), p, p + sizeof(T));
    }
  return bytes;
}

// Value number index of a binary file of width T.
template <typename T>
double ValueAt(const std::vector<unsigned char>& bytes, std::size_t index) {
  T t;
  std::memcpy(&t, bytes.data() + index * sizeof(T), sizeof(T));
  return static_cast<double>(t);
}

// What printf's "%g" makes of v, read back.
inline double G6(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", v);
  return std::strtod(text, nullptr);
}

inline double Float(double v) { return static_cast<double>(static_cast<float>(v)); }

// Runs f and returns the int error code it throws (0 when it returns).
template <typename F>
int ErrorCode(F&& f) {
  try {
    f();
  } catch (int code) {
    return code;
  }
  return 0;
}

}  // namespace tavro::test
