// gif_reader: GIF images whose palette indices are data values (radar-like
// precipitation products), read into a model grid.
//
// Input:  a GIF file (87a or 89a) of one or more images; the georeference of
//         the image raster (x and y origin of its lower-left corner and its
//         cell size, in the model's map units) and a mask grid; the five
//         mapping parameters f1, x1, threshold, f2, x2.
// Output: a model grid (rows 1..nrows, columns 1..ncols, row 1 northernmost)
//         of mapped values, -9999 where the image or the mask has no data.
// Steps:  Decode -> index raster (rows 1..height of the logical screen, row 1
//         at the top; index 255 stored as -9999), Resample (bilinear onto
//         the model cells' lower-left corners), MapValues (two exponential
//         branches, in place).
// The decoder is the project's own: LZW with variable code width, local and
// global colour tables, extensions, interlaced images, several frames. A
// failure is thrown as gif_error carrying a message text; ReadGifIntoGrid
// turns it into the FATAL entry and error code 22 of the grid reader.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/memhandl.h"

namespace tavro {

// A GIF that cannot be decoded; what() is the reason, without the file name.
class gif_error : public std::runtime_error {
 public:
  explicit gif_error(const std::string& message) : std::runtime_error(message) {}
};

// Where the image raster lies in map units, and which model cells carry data.
struct gif_georeference {
  double x_origin = 0.0;   // lower-left corner of the image raster
  double y_origin = 0.0;
  double cell_size = 0.0;  // image cell size; 0 = never set, no read possible
  grid mask = nullptr;     // model grid; cells <= -9999 stay nodata (may be null)
};

// Index v -> value: 0 -> 0; v <= threshold -> f1 e^(x1 v);
// threshold < v <= 250 -> f2 e^(x2 v); above 250 -> -9999 (nodata).
struct gif_mapping {
  double f1 = 0.0;
  double x1 = 0.0;
  int threshold = 0;
  double f2 = 0.0;
  double x2 = 0.0;
};

inline constexpr double kGifNodata = -9999.0;

class gif_reader {
 public:
  // No file access until ReadHeader or Decode.
  explicit gif_reader(std::string file_name);
  // A reader over bytes already in memory (file_name only names them).
  gif_reader(std::string file_name, std::vector<std::uint8_t> bytes);

  // Logical screen width and height (the size of the index raster).
  void ReadHeader(int& width, int& height);

  // Decodes every image of the file into raster (rows 1..height, columns
  // 1..width of the logical screen, as given by ReadHeader). Each image is
  // placed at its own position on the screen; a later image overwrites an
  // earlier one where they overlap, cells no image covers keep their value.
  // Throws gif_error.
  void Decode(grid raster);

  // Fills target (rows 1..nrows, columns 1..ncols, lower-left corner
  // xllcorner/yllcorner, cell size cellsize) by bilinear interpolation of
  // the raster (height x width, cell size image_cell_size, lower-left corner
  // x_origin/y_origin) at each model cell's lower-left corner. A mask cell
  // at or below -9999 is copied into the target instead.
  static void Resample(grid raster, long width, long height, double x_origin, double y_origin,
                       double image_cell_size, double xllcorner, double yllcorner,
                       double cellsize, grid target, long ncols, long nrows, grid mask);

  // Maps indices to values in place (cells at or below -9999 stay).
  static void MapValues(grid target, long ncols, long nrows, const gif_mapping& mapping);

  const std::string& FileName() const { return file_name_; }

 private:
  void Load();

  std::string file_name_;
  std::vector<std::uint8_t> bytes_;
  bool loaded_ = false;
};

// Decodes a whole GIF held in memory into raster (see gif_reader::Decode).
void DecodeGif(std::span<const std::uint8_t> bytes, grid raster);

// Logical screen width and height of a GIF held in memory.
void ReadGifScreen(std::span<const std::uint8_t> bytes, int& width, int& height);

// Kernels of the resampling and the mapping, on plain values.
//
// Bilinear value at map point (x, y) of a raster of height x width cells of
// size s whose lower-left corner is (x_origin, y_origin); indices outside the
// raster are clamped to its edge; -9999 when one of the four neighbours is
// at or below -9999.
double BilinearGifSample(const double* const* raster, long width, long height, double x_origin,
                         double y_origin, double s, double x, double y);
double MapGifIndex(double v, const gif_mapping& mapping);

// The grid reader's entry: decodes file_name (read through file when it is
// not null, from its start, else opened by name), resamples it onto target
// and maps the values. The index raster is allocated through memory. A
// missing georeference (cell size not above 0) or any decoding failure logs
// "FATAL: error reading GIF " + file_name + " (" + reason + ")" through
// memory.Log() and throws 22.
void ReadGifIntoGrid(memory_handling& memory, const std::string& file_name, std::FILE* file,
                     grid target, long nrows, long ncols, double xllcorner, double yllcorner,
                     double cellsize, const gif_georeference& georeference,
                     const gif_mapping& mapping);

}  // namespace tavro
