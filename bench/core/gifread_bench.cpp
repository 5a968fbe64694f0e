// GIF decoding of a large radar-like image, and its resampling and mapping
// onto a model grid of the same size.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/gifread.h"
#include "core/memhandl.h"

namespace {

using bytes = std::vector<std::uint8_t>;

// A radar-like field: smooth cells of rain, a little noise, nodata (255)
// outside the radar's circle.
bytes RadarImage(int n) {
  bytes pixels(static_cast<size_t>(n) * n);
  std::uint32_t seed = 12345;
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) {
      seed = seed * 1664525u + 1013904223u;
      const double dx = c - n / 2.0, dy = r - n / 2.0;
      double v = 0;
      if (dx * dx + dy * dy > 0.24 * n * n) {
        v = 255;
      } else {
        v = 110 + 90 * std::sin(c / 53.0) * std::cos(r / 71.0) + (seed >> 29);
        if (v < 60) v = 0;
      }
      pixels[static_cast<size_t>(r) * n + c] = static_cast<std::uint8_t>(v);
    }
  return pixels;
}

// A plain GIF encoder (8-bit codes, clear when the table is full) for the
// benchmark's input; its output is checked by decoding it once.
class lzw_encoder {
 public:
  explicit lzw_encoder(bytes& out) : out_(out), child_(4096 * 256) {}

  void Encode(const bytes& pixels) {
    Reset();
    Put(kClear);
    int prefix = pixels[0];
    for (size_t k = 1; k < pixels.size(); ++k) {
      const int c = pixels[k];
      const int known = child_[static_cast<size_t>(prefix) * 256 + c];
      if (known) {
        prefix = known;
        continue;
      }
      Put(prefix);
      if (next_ < 4096) {
        child_[static_cast<size_t>(prefix) * 256 + c] = static_cast<std::uint16_t>(next_++);
        // The decoder adds its entries one code later, so it widens one later.
        if (next_ > (1 << width_) && width_ < 12) ++width_;
      } else {
        Put(kClear);
        Reset();
      }
      prefix = c;
    }
    Put(prefix);
    Put(kClear + 1);
    if (bits_ > 0) block_.push_back(static_cast<std::uint8_t>(buffer_));
    Flush(true);
  }

 private:
  static constexpr int kClear = 256;
  void Reset() {
    std::fill(child_.begin(), child_.end(), 0);
    next_ = kClear + 2;
    width_ = 9;
  }
  void Put(int code) {
    buffer_ |= static_cast<std::uint32_t>(code) << bits_;
    bits_ += width_;
    while (bits_ >= 8) {
      block_.push_back(static_cast<std::uint8_t>(buffer_ & 0xFF));
      buffer_ >>= 8;
      bits_ -= 8;
    }
    Flush(false);
  }
  void Flush(bool all) {
    while (block_.size() >= 255 || (all && !block_.empty())) {
      const size_t n = std::min<size_t>(255, block_.size());
      out_.push_back(static_cast<std::uint8_t>(n));
      out_.insert(out_.end(), block_.begin(), block_.begin() + static_cast<long>(n));
      block_.erase(block_.begin(), block_.begin() + static_cast<long>(n));
    }
    if (all) out_.push_back(0);
  }

  bytes& out_;
  std::vector<std::uint16_t> child_;
  bytes block_;
  std::uint32_t buffer_ = 0;
  int bits_ = 0;
  int next_ = 0;
  int width_ = 9;
};

bytes EncodeGif(int n, const bytes& pixels) {
  bytes gif = {'G', 'I', 'F', '8', '9', 'a'};
  const auto word = [&](int v) {
    gif.push_back(static_cast<std::uint8_t>(v & 0xFF));
    gif.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  word(n);
  word(n);
  gif.insert(gif.end(), {0xF7, 0, 0});
  for (int k = 0; k < 256; ++k) gif.insert(gif.end(), {std::uint8_t(k), std::uint8_t(k), std::uint8_t(k)});
  gif.push_back(',');
  word(0);
  word(0);
  word(n);
  word(n);
  gif.insert(gif.end(), {0, 8});
  lzw_encoder(gif).Encode(pixels);
  gif.push_back(';');
  return gif;
}

constexpr int kSide = 2000;  // cells per side of image and model grid

void BM_DecodeGif(benchmark::State& state) {
  const int n = kSide;
  const bytes pixels = RadarImage(n);
  const bytes gif = EncodeGif(n, pixels);
  tavro::memory_handling memory;
  tavro::grid raster = memory.matrix(1, n, 1, n, 0);
  tavro::DecodeGif(gif, raster);
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) {
      const std::uint8_t p = pixels[static_cast<size_t>(r) * n + c];
      if (raster[r + 1][c + 1] != (p == 255 ? tavro::kGifNodata : p)) {
        state.SkipWithError("encoder and decoder disagree");
        memory.FreeMatrix(raster, 1, n, 1, n);
        return;
      }
    }
  for (auto _ : state) {
    tavro::DecodeGif(gif, raster);
    benchmark::ClobberMemory();
  }
  memory.FreeMatrix(raster, 1, n, 1, n);
  state.SetBytesProcessed(state.iterations() * static_cast<long long>(gif.size()));
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(n) * n);
  state.counters["gif_bytes"] = static_cast<double>(gif.size());
}
BENCHMARK(BM_DecodeGif)->Name("BM_DecodeGif/2000x2000")->Unit(benchmark::kMillisecond);

void BM_ResampleAndMap(benchmark::State& state) {
  const long n = kSide;
  tavro::memory_handling memory;
  tavro::grid raster = memory.matrix(1, n, 1, n, 0);
  tavro::grid target = memory.matrix(1, n, 1, n, 0);
  const bytes pixels = RadarImage(static_cast<int>(n));
  for (long r = 1; r <= n; ++r)
    for (long c = 1; c <= n; ++c) raster[r][c] = pixels[static_cast<size_t>((r - 1) * n + c - 1)];
  const tavro::gif_mapping mapping{8.916787e-5, 0.0767528404, 127, 6e-6, 0.098};
  // Model cells of 1 km on a 1 km image, offset by a third of a cell; one
  // pass before timing maps the target's pages.
  tavro::gif_reader::Resample(raster, n, n, 0, 0, 1000, 333, 333, 1000, target, n, n, nullptr);
  for (auto _ : state) {
    tavro::gif_reader::Resample(raster, n, n, 0, 0, 1000, 333, 333, 1000, target, n, n, nullptr);
    tavro::gif_reader::MapValues(target, n, n, mapping);
    benchmark::ClobberMemory();
  }
  memory.FreeMatrix(target, 1, n, 1, n);
  memory.FreeMatrix(raster, 1, n, 1, n);
  state.SetItemsProcessed(state.iterations() * n * n);
}
BENCHMARK(BM_ResampleAndMap)->Name("BM_ResampleAndMap/2000x2000")->Unit(benchmark::kMillisecond);

}  // namespace
