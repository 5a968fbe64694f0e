// The Upper Ammer example for the snow model's program tests: its files
// and plain ASCII grid reading and writing for the grids a test derives
// from them.
#pragma once

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace tavro::test {

inline std::string Example(const std::string& name) {
  return DataPath("../../examples/" + name);
}

struct ascii_grid {
  std::vector<std::string> header;  // the six header lines
  std::vector<std::vector<double>> cells;
};

inline ascii_grid ReadAsciiGrid(const std::string& path) {
  ascii_grid g;
  std::istringstream in(ReadFile(path));
  std::string line;
  for (int i = 0; i < 6 && std::getline(in, line); ++i) g.header.push_back(line);
  while (std::getline(in, line)) {
    std::istringstream values(line);
    std::vector<double> row;
    double v = 0;
    while (values >> v) row.push_back(v);
    if (!row.empty()) g.cells.push_back(row);
  }
  return g;
}

inline void WriteAsciiGrid(const std::string& path, const ascii_grid& shape,
                           const std::function<std::string(std::size_t, std::size_t)>& value) {
  std::ofstream out(path);
  for (const std::string& line : shape.header) out << line << "\n";
  for (std::size_t r = 0; r < shape.cells.size(); ++r) {
    for (std::size_t c = 0; c < shape.cells[r].size(); ++c) out << value(r, c) << " ";
    out << "\n";
  }
}

}  // namespace tavro::test
