// A column of the Ammer example (soil_6 of examples/ammer/ammer.ctl) in a
// night hour of 15 April 2013 of the cold start: no rain, the water table
// 2.6 m deep (in layer 9), the fine-pored layers 3 to 8 within a few per
// cent of saturation and their heads within centimetres of each other. The
// soil column's tests and benchmarks share it.
#pragma once

#include <string>
#include <vector>

namespace tavro::test {

inline std::string AmmerSoil6() {
  return "6 soil_6 {\n method = MultipleHorizons;\n layers = 1 1 1 1 1 1 1 1 1 1 1 1 1;\n"
         " thickness = 0.1 0.1 0.1 0.1 0.2 0.2 0.3 0.5 1 2 3 4 5;\n"
         " ksat = 0.001 0.00076 0.00052 0.00032 0.00011 0.00011 0.00015 0.00015 0.00011 0.00012 "
         "0.00012 0.0001 0.0001;\n"
         " theta_res = 0.05 0.05 0.09 0.09 0.08 0.08 0.065 0.065 0.055 0.055 0.055 0.05 0.05;\n"
         " theta_sat = 0.55 0.47 0.45 0.45 0.45 0.5 0.5 0.5 0.7 0.7 0.7 0.3 0.3;\n"
         " alpha = 0.931 0.321 0.121 0.11 0.11 0.11 0.171 0.171 0.174 0.174 0.12 0.12 0.12;\n"
         " Par_n = 1.98 1.95 1.91 1.91 1.93 1.93 1.99 1.99 1.99 1.89 1.89 1.89 1.89;\n}";
}

// Its water contents, layers 1..13.
inline std::vector<double> AmmerColumnContents() {
  return {0.19805862898048743, 0.33247307748340688, 0.42175671084904237, 0.42757066138327582,
          0.42887465541584247, 0.47869327592418104, 0.46032340798395655, 0.47013576116258793,
          0.67865179338475135, 0.7,                 0.7,                 0.3,
          0.3};
}

// Surface elevation (m), groundwater layer, table (m, negative below the
// surface), slope, cell size (m), inner step (s).
inline constexpr double kAmmerColumnSurface = 807;
inline constexpr int kAmmerColumnTableLayer = 9;
inline constexpr double kAmmerColumnTable = -2.6;
inline constexpr double kAmmerColumnSlope = 0.032;
inline constexpr double kAmmerColumnCellSize = 100;
inline constexpr double kAmmerColumnStep = 1800;

}  // namespace tavro::test
