// libFuzzer target over the GIF decoder: any input must end in a gif_error
// or a raster of palette indices, with nothing written outside the raster
// (ASan) and no undefined behaviour (UBSan).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/gifread.h"
#include "core/memhandl.h"

namespace {

constexpr double kSentinel = 12345.5;
constexpr long long kMaxCells = 1 << 18;  // larger screens only cost time

bool IsFrame(long r, long c, long height, long width) {
  return r == 0 || c == 0 || r == height + 1 || c == width + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  int width = 0;
  int height = 0;
  try {
    tavro::ReadGifScreen(bytes, width, height);
  } catch (const tavro::gif_error&) {
    return 0;
  }
  if (static_cast<long long>(width) * height > kMaxCells) return 0;
  tavro::memory_handling memory;
  // One frame of sentinel cells around the screen shows writes beside it even
  // where ASan would not (inside the same allocation).
  tavro::grid raster = memory.matrix(0, height + 1, 0, width + 1, 0);
  for (long r = 0; r <= height + 1; ++r)
    for (long c = 0; c <= width + 1; ++c) raster[r][c] = IsFrame(r, c, height, width) ? kSentinel : 0;
  bool decoded = true;
  try {
    tavro::DecodeGif(bytes, raster);
  } catch (const tavro::gif_error&) {
    decoded = false;
  }
  for (long r = 0; r <= height + 1; ++r)
    for (long c = 0; c <= width + 1; ++c) {
      const double v = raster[r][c];
      if (IsFrame(r, c, height, width)) {
        if (v != kSentinel) std::abort();
      } else if (decoded && v != tavro::kGifNodata && !(v >= 0 && v <= 254 && v == std::floor(v))) {
        std::abort();
      }
    }
  memory.FreeMatrix(raster, 0, height + 1, 0, width + 1);
  return 0;
}
