// gif_reader: GIF decoding, bilinear resampling and index mapping (see gifread.h).
#include "core/gifread.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "core/gridfile.h"
#include "core/diaglog.h"
#include "core/errcodes.h"
#include "core/rowloop.h"

namespace tavro {

namespace {

constexpr std::uint8_t kTrailer = 0x3B;           // ';'
constexpr std::uint8_t kExtensionIntroducer = 0x21;  // '!'
constexpr std::uint8_t kImageSeparator = 0x2C;    // ','
constexpr std::uint8_t kPlainTextLabel = 0x01;
constexpr std::uint8_t kGraphicControlLabel = 0xF9;
constexpr std::uint8_t kCommentLabel = 0xFE;
constexpr std::uint8_t kApplicationLabel = 0xFF;
constexpr int kMaxCodes = 4096;  // LZW codes are at most 12 bits wide
constexpr int kMaxCodeWidth = 12;

// Upper case without leading zeros: 0x0A gives "A".
std::string Hex(unsigned value) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%X", value);
  return buffer;
}

// Serves both an unknown block introducer and an unknown extension label, so the message reads the
// same for either.
[[noreturn]] void InvalidBlock(std::uint8_t byte) {
  throw gif_error("invalid extension type ID \"0x" + Hex(byte) + "\" found");
}

// Sequential reader over the file's bytes; running past the end is the one
// way a truncated file shows, so every read checks it.
class byte_cursor {
 public:
  // Holds a view and no copy: the bytes must outlive the cursor.
  explicit byte_cursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::uint8_t Byte() {
    if (pos_ >= bytes_.size()) Truncated();
    return bytes_[pos_++];
  }
  // GIF stores 16-bit values little-endian.
  unsigned Word() {
    // The low byte is read in its own statement, which fixes the order of the two reads. Bytes 2C
    // 01 give 0x012C, or 300.
    const unsigned low = Byte();
    return low | (static_cast<unsigned>(Byte()) << 8);
  }
  void Skip(std::size_t n) {
    // Compares with what is left instead of adding to pos_, so a large n cannot overflow. pos_
    // never passes the size, so the subtraction cannot wrap.
    if (n > bytes_.size() - pos_) Truncated();
    pos_ += n;
  }
  // Data sub-blocks: a length byte and that many bytes, up to a zero length.
  void SkipSubBlocks() {
    // The zero length byte is consumed too, which leaves the cursor on the first byte after the
    // block.
    for (std::uint8_t n = Byte(); n != 0; n = Byte()) Skip(n);
  }

 private:
  [[noreturn]] void Truncated() const {
    throw gif_error("file truncated: it ends after " + std::to_string(bytes_.size()) +
                    " bytes, inside a block");
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

struct logical_screen {
  // Read from 16-bit fields, so at most 65535.
  long width = 0;
  long height = 0;
};

// Signature and logical screen descriptor; skips a global colour table.
logical_screen ReadScreen(byte_cursor& in) {
  in.Skip(6);  // "GIF87a" or "GIF89a"; the grid reader has checked "GIF8"
  logical_screen screen;
  screen.width = in.Word();
  screen.height = in.Word();
  // The top bit announces a global colour table and the low three bits give its size. With 0xF7
  // the skip is 3 << 8 = 768 bytes, or 256 colours of three bytes.
  const std::uint8_t packed = in.Byte();
  in.Skip(2);  // background colour index, pixel aspect ratio
  if (screen.width == 0 || screen.height == 0)
    throw gif_error("empty logical screen of " + std::to_string(screen.width) + " x " +
                    std::to_string(screen.height) + " pixels");
  // The palette's colours are never used: indices are the data.
  if (packed & 0x80) in.Skip(3u << ((packed & 0x07) + 1));
  return screen;
}

// Where the decoded indices of one image go: the image's rectangle on the
// screen raster, rows in interlace order when the image is interlaced.
class pixel_sink {
 public:
  // The rectangle must lie inside the raster; DecodeImage checks this before it builds the sink.
  // The raster is indexed from 1, while left and top count from 0, hence the + 1 in the row
  // pointers.
  pixel_sink(grid raster, long left, long top, long width, long height, bool interlaced)
      : raster_(raster), left_(left), top_(top), width_(width), height_(height),
        total_(width * height) {
    if (interlaced) {
      // Passes of rows 0, 8, 16, ...; 4, 12, ...; 2, 6, ...; 1, 3, 5, ...
      row_order_.reserve(static_cast<std::size_t>(height));
      // For a height of 10 the order is 0, 8, 4, 2, 6, 1, 3, 5, 7, 9. Apart from the first pass,
      // the step is twice the start row.
      for (long start : {0L, 4L, 2L, 1L}) {
        const long step = start == 0 ? 8 : start * 2;
        for (long r = start; r < height; r += step) row_order_.push_back(r);
      }
    }
    // An image without pixels has no first row, so row_ stays null. Put then throws at the first
    // value, before it uses the pointer.
    if (total_ > 0) row_ = raster_[top_ + 1 + ImageRow(0)] + left_ + 1;
  }

  void Put(const std::uint8_t* values, int n) {
    for (int k = 0; k < n; ++k) {
      // Tested before the write, so surplus data cannot run past the image's rectangle.
      if (count_ == total_)
        throw gif_error("more pixels than the image's " + std::to_string(width_) + " x " +
                        std::to_string(height_) + " in the LZW data");
      // Index 255 means nodata. The other indices are stored as numbers, since the index is the
      // data.
      row_[column_] = values[k] == 255 ? kGifNodata : static_cast<double>(values[k]);
      ++count_;
      if (++column_ == width_) {
        column_ = 0;
        // The row pointer moves on only while another row exists. After the last row it is stale,
        // but count_ then equals total_ and blocks further writes.
        if (++file_row_ < height_) row_ = raster_[top_ + 1 + ImageRow(file_row_)] + left_ + 1;
      }
    }
  }

 private:
  // Turns the position of a row in the file into its row in the image. An empty row_order_ means
  // that the two are the same.
  long ImageRow(long file_row) const {
    return row_order_.empty() ? file_row : row_order_[static_cast<std::size_t>(file_row)];
  }

  grid raster_;
  long left_, top_, width_, height_;
  long total_;
  long count_ = 0;
  long column_ = 0;
  long file_row_ = 0;
  double* row_ = nullptr;
  std::vector<long> row_order_;
};

// Variable-width LZW codes, least significant bit first, read across the
// data sub-blocks of one image.
class code_reader {
 public:
  explicit code_reader(byte_cursor& in) : in_(in) {}

  // False when a zero-length sub-block ends the data.
  bool Next(int width, int& code) {
    // A code may span bytes and sub-blocks. At most 11 bits are waiting when a byte is added, so
    // the buffer never holds more than 19 of its 32 bits.
    while (bits_ < width) {
      if (block_left_ == 0) {
        block_left_ = in_.Byte();
        if (block_left_ == 0) {
          terminated_ = true;
          return false;
        }
      }
      buffer_ |= static_cast<std::uint32_t>(in_.Byte()) << bits_;
      bits_ += 8;
      --block_left_;
    }
    // With width 3, the byte 0x8C gives code 4 from its lowest three bits, then code 1. The two
    // bits left over are completed from the next byte.
    code = static_cast<int>(buffer_ & ((1u << width) - 1));
    buffer_ >>= width;
    bits_ -= width;
    return true;
  }

  // Skips what is left of the image data up to its terminating sub-block.
  void Finish() {
    // Once the terminator has been read, skipping again would take the following block for image
    // data.
    if (terminated_) return;
    // Leaves the sub-block being read first, so that SkipSubBlocks starts on a length byte.
    in_.Skip(block_left_);
    in_.SkipSubBlocks();
  }

 private:
  byte_cursor& in_;
  std::uint32_t buffer_ = 0;
  int bits_ = 0;
  std::size_t block_left_ = 0;
  bool terminated_ = false;
};

// The LZW dictionary: entry = prefix entry + one last byte.
struct lzw_table {
  // Codes below the clear code are single bytes. A longer string is found by following prefix from
  // entry to entry.
  std::array<std::uint16_t, kMaxCodes> prefix{};
  std::array<std::uint8_t, kMaxCodes> last{};
  // Stored for each entry so that the first byte of a string is known without walking its chain.
  std::array<std::uint8_t, kMaxCodes> first{};
  // An entry is one byte longer than its prefix, which was defined earlier. No string can
  // therefore be longer than the table, and out has room for the longest.
  std::array<std::uint16_t, kMaxCodes> length{};
  std::array<std::uint8_t, kMaxCodes> out{};  // one string, written back to front

  // The prefix entry must already be defined, because its first byte and length are copied from
  // there.
  void Add(int code, int prefix_code, std::uint8_t byte) {
    prefix[code] = static_cast<std::uint16_t>(prefix_code);
    last[code] = byte;
    first[code] = first[prefix_code];
    length[code] = static_cast<std::uint16_t>(length[prefix_code] + 1);
  }

  void Emit(int code, pixel_sink& sink) {
    const int n = length[code];
    // The chain yields the last byte first, so out is filled from the back. After the final step
    // code is the prefix of a single byte, which is not used.
    for (int k = n - 1; k >= 0; --k) {
      out[k] = last[code];
      code = prefix[code];
    }
    sink.Put(out.data(), n);
  }
};

void DecodeImageData(byte_cursor& in, pixel_sink& sink, lzw_table& table) {
  const int code_size = in.Byte();
  // The upper limit of 8 keeps each single-byte code within a byte and the clear code at 256 or
  // less.
  if (code_size < 2 || code_size > 8)
    throw gif_error("LZW minimum code size " + std::to_string(code_size) + " outside 2..8");
  // GIF fixes the clear code at 2^(code size), whatever the colour count.
  const int clear = 1 << code_size;
  const int end = clear + 1;
  // The single-byte entries are set once per image. Add writes from clear + 2 upwards, so a clear
  // code need not restore them.
  for (int k = 0; k < clear; ++k) {
    table.prefix[k] = 0;
    table.last[k] = static_cast<std::uint8_t>(k);
    table.first[k] = static_cast<std::uint8_t>(k);
    table.length[k] = 1;
  }
  // One bit more than the code size, so that the clear and end codes fit. For code size 2, clear
  // is 4, end is 5, the first free entry is 6 and the width is 3.
  int width = code_size + 1;
  int next = clear + 2;
  // -1 means that there is no previous string: the first code after a start or a clear is put out
  // without defining an entry.
  int previous = -1;
  code_reader codes(in);
  int code = 0;
  while (codes.Next(width, code)) {
    if (code == clear) {
      width = code_size + 1;
      next = clear + 2;
      previous = -1;
      continue;
    }
    if (code == end) break;
    // A code may be at most the entry about to be defined, and that one only when a previous
    // string exists and the table has room. Otherwise Emit would read an entry not set since the
    // last clear, or beyond the table.
    if (code > next || (code == next && (previous < 0 || next == kMaxCodes)))
      throw gif_error("undefined LZW code " + std::to_string(code) + " (next free entry " +
                      std::to_string(next) + ")");
    if (previous < 0) {
      table.Emit(code, sink);
    } else if (next < kMaxCodes) {
      // code == next is the string just being defined: previous + its own
      // first byte. A full table adds nothing until the encoder clears it.
      table.Add(next, previous, code < next ? table.first[code] : table.first[previous]);
      table.Emit(code, sink);
      // The width grows as soon as the next free entry no longer fits: when next reaches 8 at
      // width 3, the following code has 4 bits. At 12 bits it stays, even when the table is full.
      if (++next == (1 << width) && width < kMaxCodeWidth) ++width;
    } else {
      table.Emit(code, sink);
    }
    previous = code;
  }
  // Data may remain after the end code. Skipping it puts the cursor on the next block introducer.
  codes.Finish();
}

void DecodeImage(byte_cursor& in, const logical_screen& screen, grid raster, lzw_table& table) {
  const long left = in.Word();
  const long top = in.Word();
  const long width = in.Word();
  const long height = in.Word();
  const std::uint8_t packed = in.Byte();
  if (packed & 0x80) in.Skip(3u << ((packed & 0x07) + 1));  // local colour table
  // Keeps the sink inside the raster, which has the size of the logical screen and not of the
  // single image.
  if (left + width > screen.width || top + height > screen.height)
    throw gif_error("image of " + std::to_string(width) + " x " + std::to_string(height) +
                    " pixels at column " + std::to_string(left) + ", row " + std::to_string(top) +
                    " exceeds the logical screen of " + std::to_string(screen.width) + " x " +
                    std::to_string(screen.height));
  pixel_sink sink(raster, left, top, width, height, (packed & 0x40) != 0);
  DecodeImageData(in, sink, table);
}

// Called with the introducer already consumed. Nothing in an extension influences the decoded
// values, so its content is only skipped.
void ReadExtension(byte_cursor& in) {
  const std::uint8_t label = in.Byte();
  switch (label) {
    case kPlainTextLabel:
    case kCommentLabel:
    case kApplicationLabel:
      in.SkipSubBlocks();
      return;
    case kGraphicControlLabel: {
      // A graphic control block has one size byte, its data and a zero byte. A second sub-block is
      // not accepted here, unlike in the other extensions.
      const std::uint8_t size = in.Byte();
      in.Skip(size);
      if (in.Byte() != 0x00)
        throw gif_error(
            "Graphics COntrol extension found, but block end not found as 0x00 after " +
            std::to_string(size) + " bytes");
      return;
    }
    default:
      InvalidBlock(label);
  }
}

}  // namespace

// Reads only the screen size, so that the caller can allocate the raster before DecodeGif fills
// it.
void ReadGifScreen(std::span<const std::uint8_t> bytes, int& width, int& height) {
  byte_cursor in(bytes);
  const logical_screen screen = ReadScreen(in);
  width = static_cast<int>(screen.width);
  height = static_cast<int>(screen.height);
}

// The raster must be indexed from 1 and cover the whole logical screen. Images are drawn in file
// order, so a later one overwrites the cells it shares with an earlier one.
void DecodeGif(std::span<const std::uint8_t> bytes, grid raster) {
  byte_cursor in(bytes);
  const logical_screen screen = ReadScreen(in);
  // One table on the heap serves all images of the file; its arrays take 28 KB, which stays off
  // the stack.
  auto table = std::make_unique<lzw_table>();
  for (;;) {
    const std::uint8_t introducer = in.Byte();
    // The trailer is the only normal way out. A file that ends without it runs the cursor past its
    // end, which throws.
    if (introducer == kTrailer) return;
    if (introducer == kExtensionIntroducer) ReadExtension(in);
    else if (introducer == kImageSeparator) DecodeImage(in, screen, raster, *table);
    else InvalidBlock(introducer);
  }
}

// Row 1 is the top row while y grows upwards, and the origin is the lower-left corner of the
// image. The result blends the four cells whose centres surround the point.
double BilinearGifSample(const double* const* raster, long width, long height, double x_origin,
                         double y_origin, double s, double x, double y) {
  // Clamping in floating point first keeps far-away points from overflowing.
  const auto clamp = [](double v, long hi) {
    return static_cast<long>(std::clamp(v, 1.0, static_cast<double>(hi)));
  };
  // Counts whole cells from the centre of the first column. With origin 0, s = 10 and x = 27 this
  // is floor(2.2) = 2, so j1 = 3 and j2 = 4, with centres at 25 and 35 and d = 0.2.
  const double column_steps = std::floor((x - (x_origin + 0.5 * s)) / s);
  const double row_steps = std::floor((y - (y_origin + 0.5 * s)) / s);
  const long j1 = clamp(1.0 + column_steps, width);
  const long j2 = clamp(2.0 + column_steps, width);
  // Rows are counted down from the height: with height 4 and y = 27, row_steps is 2, so i1 = 2
  // (centre at 25) and i2 = 1.
  const long i1 = clamp(static_cast<double>(height) - row_steps, height);        // below
  const long i2 = clamp(static_cast<double>(height) - row_steps - 1.0, height);  // above
  const double v11 = raster[i1][j1], v12 = raster[i1][j2];
  const double v21 = raster[i2][j1], v22 = raster[i2][j2];
  // One nodata neighbour makes the whole sample nodata, even where its weight would be zero.
  // Blending it in would give a false index.
  if (v11 <= kGifNodata || v12 <= kGifNodata || v21 <= kGifNodata || v22 <= kGifNodata)
    return kGifNodata;
  // Beyond the outermost centres both neighbours are the same edge cell; a
  // zero weight there keeps the edge value exact.
  const double d = j1 == j2 ? 0.0 : (x - (x_origin + (static_cast<double>(j1) - 0.5) * s)) / s;
  const double e =
      i1 == i2 ? 0.0 : (y - (y_origin + (static_cast<double>(height - i1) + 0.5) * s)) / s;
  // The four weights add up to 1, so the result stays within the range of the four neighbours.
  return (1.0 - d) * (1.0 - e) * v11 + d * (1.0 - e) * v12 + (1.0 - d) * e * v21 + d * e * v22;
}

// The order of the tests matters: nodata passes through first, and 0 stays exactly 0 instead of
// becoming f1. With threshold 100, f1 = 0.5 and x1 = 0.01, the value 50 maps to 0.5 * exp(0.5),
// about 0.824.
double MapGifIndex(double v, const gif_mapping& mapping) {
  if (v <= kGifNodata) return v;
  if (v == 0.0) return 0.0;
  if (v <= mapping.threshold) return mapping.f1 * std::exp(mapping.x1 * v);
  // The values are interpolated and may be fractional, so 250.4 already counts as nodata.
  if (v <= 250.0) return mapping.f2 * std::exp(mapping.x2 * v);
  return kGifNodata;
}

gif_reader::gif_reader(std::string file_name) : file_name_(std::move(file_name)) {}

// The bytes are already present, so Load returns at once and does not open the file by name.
gif_reader::gif_reader(std::string file_name, std::vector<std::uint8_t> bytes)
    : file_name_(std::move(file_name)), bytes_(std::move(bytes)), loaded_(true) {}

// ReadHeader and Decode both call this; the file is read on the first call and kept in memory for
// the next.
void gif_reader::Load() {
  if (loaded_) return;
  std::FILE* file = OpenInputFile(file_name_, "rb");
  if (!file) throw gif_error("file cannot be opened" + InputOpenFailure(file_name_));
  std::array<std::uint8_t, 65536> buffer;
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), file)) > 0)
    bytes_.insert(bytes_.end(), buffer.begin(), buffer.begin() + static_cast<long>(n));
  // The error flag has to be read before fclose, after which the stream may no longer be used.
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) throw gif_error("read error");
  loaded_ = true;
}

void gif_reader::ReadHeader(int& width, int& height) {
  Load();
  ReadGifScreen(bytes_, width, height);
}

// Parses the bytes again from the start. The raster must have the width and height that ReadHeader
// returned.
void gif_reader::Decode(grid raster) {
  Load();
  DecodeGif(bytes_, raster);
}

// Fills target with interpolated indices, not yet with mapped values; MapValues has to follow.
// Each row call writes only its own row of target.
void gif_reader::Resample(grid raster, long width, long height, double x_origin,
                          double y_origin, double image_cell_size, double xllcorner,
                          double yllcorner, double cellsize, grid target, long ncols, long nrows,
                          grid mask) {
  // A bilinear sample per cell: some simple updates' worth.
  ForEachRow(1, static_cast<int>(nrows), 8 * ncols, [&](int r) {
    // Each model cell samples the image at its lower-left corner.
    const double y = yllcorner + static_cast<double>(nrows - r) * cellsize;
    for (long c = 1; c <= ncols; ++c) {
      // Cells that are nodata in the mask take over the mask's value without being sampled. A null
      // mask means that every cell is sampled.
      if (mask && mask[r][c] <= kGifNodata) {
        target[r][c] = mask[r][c];
        continue;
      }
      const double x = xllcorner + static_cast<double>(c - 1) * cellsize;
      target[r][c] =
          BilinearGifSample(raster, width, height, x_origin, y_origin, image_cell_size, x, y);
    }
  });
}

// Works in place, so it must run just once per grid: a second run would take mapped values for
// indices. Nodata cells keep their value.
void gif_reader::MapValues(grid target, long ncols, long nrows, const gif_mapping& mapping) {
  ForEachRow(1, static_cast<int>(nrows), ncols, [&](int r) {
    for (long c = 1; c <= ncols; ++c) target[r][c] = MapGifIndex(target[r][c], mapping);
  });
}

namespace {

// Starts from the beginning wherever the stream stands, because the decoder needs the signature
// too. The stream is left open for the caller.
std::vector<std::uint8_t> ReadWholeFile(std::FILE* file) {
  std::vector<std::uint8_t> bytes;
  if (std::fseek(file, 0, SEEK_SET) != 0) throw gif_error("cannot rewind the file");
  std::array<std::uint8_t, 65536> buffer;
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), file)) > 0)
    bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + static_cast<long>(n));
  if (std::ferror(file)) throw gif_error("read error");
  return bytes;
}

}  // namespace

// Runs the whole chain: header, raster, decoding, resampling to the model grid, mapping.
void ReadGifIntoGrid(memory_handling& memory, const std::string& file_name, std::FILE* file,
                     grid target, long nrows, long ncols, double xllcorner, double yllcorner,
                     double cellsize, const gif_georeference& georeference,
                     const gif_mapping& mapping) {
  // A gif_error from any step becomes one log entry and the code kErrGridFormat. Other exceptions
  // pass through unchanged.
  try {
    // Without a georeference every model cell would divide by a zero cell size.
    if (!(georeference.cell_size > 0.0))
      throw gif_error("no georeference set for GIF rasters (image cell size " +
                      std::to_string(georeference.cell_size) + ")");
    // An open stream is read from its start; without one, the reader opens the file by name at its
    // first use.
    gif_reader reader = file ? gif_reader(file_name, ReadWholeFile(file)) : gif_reader(file_name);
    int width = 0;
    int height = 0;
    reader.ReadHeader(width, height);
    // Sized by the logical screen and indexed from 1, as the decoder and the sampler expect.
    const owned_grid raster(memory, memory.matrix(1, height, 1, width, 0), 1, height, width);
    reader.Decode(raster.get());
    gif_reader::Resample(raster.get(), width, height, georeference.x_origin,
                         georeference.y_origin, georeference.cell_size, xllcorner, yllcorner,
                         cellsize, target, ncols, nrows, georeference.mask);
    gif_reader::MapValues(target, ncols, nrows, mapping);
  } catch (const gif_error& error) {
    // The log may be null; the error code is thrown either way.
    if (memory.Log())
      *memory.Log() << "FATAL: error reading GIF " << file_name << " (" << error.what() << ")"
                    << kEndEntry;
    throw kErrGridFormat;
  }
}

}  // namespace tavro
